// Builds an address record in one expression, for the tests' tables.
#pragma once

#include <vyr_types/NetAddressData.h>

inline vyr::NetAddressData address(const QString &host, int port)
{
    vyr::NetAddressData a;
    a.setHost(host);
    a.setPort(port);
    return a;
}
