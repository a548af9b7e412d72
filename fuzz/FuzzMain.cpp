// libFuzzer entry point shared by every harness; VYR_FUZZ_HARNESS picks the check it runs.
//
// A broken property prints what broke and aborts, which libFuzzer reports as a finding and keeps
// as a crash file. The program's own log lines are dropped: they would swamp the fuzzer's output
// and slow every run down.
#include "FuzzChecks.h"

#include <QByteArray>
#include <QCoreApplication>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{

using Check = QString (*)(const QByteArray &);

#define VYR_FUZZ_STRINGIFY2(x) #x
#define VYR_FUZZ_STRINGIFY(x) VYR_FUZZ_STRINGIFY2(x)

Check harnessCheck()
{
    const char *const name = VYR_FUZZ_STRINGIFY(VYR_FUZZ_HARNESS);
    if (std::strcmp(name, "netaddress") == 0)
        return vyr::fuzz::checkNetAddress;
    if (std::strcmp(name, "state_vm") == 0)
        return vyr::fuzz::checkStateVariantMap;
    if (std::strcmp(name, "readers") == 0)
        return vyr::fuzz::checkReaders;
    return vyr::fuzz::checkClockLoop;
}

void dropMessage(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "fatal: %s\n", qPrintable(message));
        std::abort();
    }
}

Check g_check = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    // The client's loop runs on Qt's event loop; the application object lives for the whole run.
    static QCoreApplication *app = new QCoreApplication(*argc, *argv);
    Q_UNUSED(app);
    qInstallMessageHandler(dropMessage);
    g_check = harnessCheck();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input
        = QByteArray::fromRawData(reinterpret_cast<const char *>(data), static_cast<int>(size));
    const QString failure = g_check(input);
    if (!failure.isEmpty()) {
        std::fprintf(stderr, "property broken: %s\n", qPrintable(failure));
        std::abort();
    }
    return 0;
}
