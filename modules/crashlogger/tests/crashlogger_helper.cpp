// Arms the crash logger and then fails in the way its argument names; tst_crashlogger runs it and
// reads the report. Each failing function is kept out of line so the report can name it.
#include <crashlogger.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#define NOINLINE __attribute__((noinline))

namespace
{

// Volatile, so the compiler can prove nothing about the values and keeps each fault as written.
int *volatile nullTarget = nullptr;
volatile int zero = 0;
volatile int dividend = 7;
volatile int sink = 0;
volatile bool keepRecursing = true;

} // namespace

namespace probe
{
// A namespaced exception type: the report must name it qualified.
class ProbeError : public std::exception
{
public:
    const char *what() const noexcept override { return "probe failed"; }
};

// External linkage, so the debug information carries the mangled name with its parameter
// list. Names long enough that the demangled form of the function below exceeds 511 characters.
struct AParameterTypeWhoseNameIsLongEnoughToMakeTheDemangledFrameNameGrowPastTheBufferOne {
};
struct AParameterTypeWhoseNameIsLongEnoughToMakeTheDemangledFrameNameGrowPastTheBufferTwo {
};
struct AParameterTypeWhoseNameIsLongEnoughToMakeTheDemangledFrameNameGrowPastTheBufferThree {
};
struct AParameterTypeWhoseNameIsLongEnoughToMakeTheDemangledFrameNameGrowPastTheBufferFour {
};
struct AParameterTypeWhoseNameIsLongEnoughToMakeTheDemangledFrameNameGrowPastTheBufferFive {
};
struct AParameterTypeWhoseNameIsLongEnoughToMakeTheDemangledFrameNameGrowPastTheBufferSix {
};

NOINLINE void crashWithLongName(
    AParameterTypeWhoseNameIsLongEnoughToMakeTheDemangledFrameNameGrowPastTheBufferOne,
    AParameterTypeWhoseNameIsLongEnoughToMakeTheDemangledFrameNameGrowPastTheBufferTwo,
    AParameterTypeWhoseNameIsLongEnoughToMakeTheDemangledFrameNameGrowPastTheBufferThree,
    AParameterTypeWhoseNameIsLongEnoughToMakeTheDemangledFrameNameGrowPastTheBufferFour,
    AParameterTypeWhoseNameIsLongEnoughToMakeTheDemangledFrameNameGrowPastTheBufferFive,
    AParameterTypeWhoseNameIsLongEnoughToMakeTheDemangledFrameNameGrowPastTheBufferSix)
{
    *nullTarget = 2;
}

} // namespace probe

namespace
{

NOINLINE void crashNullWrite() { *nullTarget = 1; }

NOINLINE void crashDivideByZero() { sink = dividend / zero; }

NOINLINE void crashAbort() { abort(); }

NOINLINE void crashThrowStdException() { throw probe::ProbeError(); }

NOINLINE void crashThrowInt() { throw 42; }

// A text of 2000 characters, longer than the report's reason can hold.
NOINLINE void crashThrowLongText() { throw std::runtime_error(std::string(2000, 'x')); }

NOINLINE void crashTerminate() { std::terminate(); }

// Not a tail call: the volatile frame is written after the call returns.
NOINLINE int recurseThenFault(int depth)
{
    volatile int frame[4] = { depth, 0, 0, 0 };
    if (depth == 0) {
        crashNullWrite();
        return 0;
    }
    frame[1] = recurseThenFault(depth - 1);
    return frame[1] + frame[0];
}

NOINLINE int overflowStack(int depth)
{
    volatile char frame[256];
    frame[0] = static_cast<char>(depth);
    if (keepRecursing) {
        frame[1] = static_cast<char>(overflowStack(depth + 1));
    }
    return frame[0] + frame[1];
}

NOINLINE void workerThrows() { throw std::runtime_error("worker failed"); }

void crashInWorkerThread()
{
    std::thread worker(workerThrows);
    worker.join();
}

NOINLINE void callWithLongName()
{
    probe::crashWithLongName({}, {}, {}, {}, {}, {});
    sink = 0;
}

__attribute__((always_inline)) inline void inlinedFault() { *nullTarget = 3; }

NOINLINE void crashInInlinedFrame()
{
    inlinedFault();
    sink = 0;
}

// Two threads fault as close together as a spin barrier gets them: one report, not two.
void crashInTwoThreads()
{
    std::atomic<int> ready { 0 };
    auto failTogether = [&ready] {
        ++ready;
        while (ready < 2) { }
        crashNullWrite();
    };
    std::thread first(failTogether);
    std::thread second(failTogether);
    first.join();
    second.join();
}

// Another thread holds standard error's lock for good, so the report blocks at its first line.
void crashWithStderrLocked()
{
    std::atomic<bool> locked { false };
    std::thread holder([&locked] {
        flockfile(stderr);
        locked = true;
        for (;;) {
            pause();
        }
    });
    holder.detach();
    while (!locked) {
        std::this_thread::yield();
    }
    crashNullWrite();
}

// Standard error is a pipe that nobody reads: fill it with dots until it takes no more, so the
// report blocks at its first line. Anything else would take the dots without end.
void crashWithStderrFull()
{
    struct stat target = {};
    if (fstat(STDERR_FILENO, &target) != 0 || !S_ISFIFO(target.st_mode)) {
        return;
    }
    const int flags = fcntl(STDERR_FILENO, F_GETFL);
    fcntl(STDERR_FILENO, F_SETFL, flags | O_NONBLOCK);
    while (write(STDERR_FILENO, ".", 1) == 1) { }
    fcntl(STDERR_FILENO, F_SETFL, flags);
    crashNullWrite();
}

// Starts this program anew on helperCase with SIGSEGV, SIGABRT and SIGFPE blocked, the mask a
// parent that blocked them would hand down; the crash logger has to unblock them again.
void restartWithFatalSignalsBlocked(const char *helperCase)
{
    sigset_t fatal;
    sigemptyset(&fatal);
    sigaddset(&fatal, SIGSEGV);
    sigaddset(&fatal, SIGABRT);
    sigaddset(&fatal, SIGFPE);
    sigprocmask(SIG_BLOCK, &fatal, nullptr);
    char name[] = "crashlogger_helper";
    char *const args[] = { name, const_cast<char *>(helperCase), nullptr };
    execv("/proc/self/exe", args);
}

struct Case {
    const char *name;
    void (*run)();
};

const Case cases[] = {
    { "null-write", crashNullWrite },
    { "divide-by-zero", crashDivideByZero },
    { "abort", crashAbort },
    { "std-exception", crashThrowStdException },
    { "int-exception", crashThrowInt },
    { "long-exception-text", crashThrowLongText },
    { "terminate", crashTerminate },
    { "deep-recursion", [] { sink = recurseThenFault(150); } },
    { "stack-overflow", [] { sink = overflowStack(0); } },
    { "thread-exception", crashInWorkerThread },
    { "long-name", callWithLongName },
    { "inlined-frame", crashInInlinedFrame },
    { "two-threads", crashInTwoThreads },
    { "stderr-locked", crashWithStderrLocked },
    { "stderr-full", crashWithStderrFull },
    { "blocked-null-write", [] { restartWithFatalSignalsBlocked("null-write"); } },
    { "blocked-divide-by-zero", [] { restartWithFatalSignalsBlocked("divide-by-zero"); } },
};

} // namespace

int main(int argc, char **argv)
{
    // No core files from the failures we cause on purpose.
    const rlimit noCore { 0, 0 };
    setrlimit(RLIMIT_CORE, &noCore);

    initCrashlogger();
    if (argc == 2) {
        for (const Case &c : cases) {
            if (strcmp(argv[1], c.name) == 0) {
                c.run();
                return 0; // only reached when the failure did not happen
            }
        }
    }
    fprintf(stderr, "usage: %s <case>; cases:", argv[0]);
    for (const Case &c : cases) {
        fprintf(stderr, " %s", c.name);
    }
    fputc('\n', stderr);
    return 2;
}
