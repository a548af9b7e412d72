// A QProcess whose child cannot outlive the test that started it. A check that fails returns
// through ~QProcess, which kills the child, but a test can also end without running a destructor:
// exit() from Xlib's default error handler, a crash, or CTest's time-out. A clock or a stand-in
// service left behind that way keeps using the service port and the X server, and breaks the
// tests that come after it. So the child asks the kernel for SIGKILL when its parent goes.
//
// Start it from the thread that lives as long as the child should: the kernel watches the thread
// that forked, not the whole process. Tests start their children from the main thread.
#pragma once

#include <QProcess>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

class ChildProcess : public QProcess
{
public:
    using QProcess::QProcess;

protected:
    // Runs in the child, between fork and exec.
    void setupChildProcess() override
    {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The parent may have gone before the request took hold.
        if (getppid() != m_parent)
            _exit(127);
    }

private:
    const pid_t m_parent = getpid();
};
