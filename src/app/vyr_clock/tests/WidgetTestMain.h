// The main() of the window's tests: the window's settings in a folder of the test's own, the
// program's organisation and application names, and none of the client's lines about the service
// it cannot reach.
#pragma once

#include <QApplication>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTest>

template <class Test> int runWidgetTest(int argc, char **argv)
{
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Huvo"));
    QCoreApplication::setApplicationName(QStringLiteral("VYR Clock"));
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false\ndefault.info=false"));
    Test test;
    return QTest::qExec(&test, argc, argv);
}
