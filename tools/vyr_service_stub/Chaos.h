// The stub's hostile mode: good states whose stratum alternates between 3 and 6 every
// PERIOD_MS, and halfway through each period one bad input to every connected client, each kind
// in turn: garbage, an unrequested configuration of 1 MiB, an unknown id, a negative size, a size
// of 0x7fffffff, a truncated message then a close, text counts past the payload, a wrong
// handshake (the right one follows a second later), silence. Every step is logged on standard
// error.
#pragma once

#include <QObject>
#include <QTimer>

namespace vyr
{

class ServiceStub;

class Chaos : public QObject
{
public:
    static const int PERIOD_MS = 3000;
    static const int SILENCE_MS = 2500;

    // Starts at once; the stub must outlive it.
    explicit Chaos(ServiceStub *stub, QObject *parent = nullptr);

private:
    void nextPeriod();
    void misbehave();

    ServiceStub *const m_stub;
    QTimer m_period;
    int m_next_bad_input = 0;
};

} // namespace vyr
