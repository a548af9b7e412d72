#include <crashlogger.h>

#include <backtrace.h>
#include <cxxabi.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <typeinfo>

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

namespace
{

bool useAnsiColor = false;

// Shared output buffer of every demangling call; __cxa_demangle reallocates it when a name does
// not fit and reports the new size, so both change together.
char *demangleBuffer = nullptr;
size_t demangleBufferSize = 0;

// Highest frame number printed: frames 0 to 100.
const int stackFramesLimit = 100;

// One alternate stack for the arming thread; every handler of that thread runs on it (a thread
// has a single alternate stack). The report is heavy: stdio, libbacktrace reading the debug
// information, and __cxa_demangle at about 90 bytes of stack per character of a mangled name.
// Measured here: about 15 KiB for a plain report, 50 KiB for a frame whose mangled name has 530
// characters, the same under the sanitizers; a quarter megabyte leaves room for the long
// template names of real programs and costs nothing until touched.
constexpr size_t alternateStackSize = 256 * 1024;
alignas(16) char alternateStack[alternateStackSize];

// A report that blocks (the allocator's lock or standard error's lock held by another thread,
// or by the failing code itself) is cut short after this long so the process still ends.
constexpr unsigned watchdogSeconds = 3;

const char closingLine[] = "\n > the process will be aborted (core dump)\n\n";

// Set by the first thread that starts a report; the statics serve that one report only.
std::atomic<bool> reportStarted { false };
thread_local bool inOwnReport = false;

// Context of one walk, handed to every libbacktrace call of the walk.
struct btData {
    backtrace_state *state;
    int level; // program counters handled so far: the frame number printed
};

void restoreDefaultDispositions()
{
    signal(SIGSEGV, SIG_DFL);
    signal(SIGABRT, SIG_DFL);
    signal(SIGFPE, SIG_DFL);
}

// Ends the process from wherever a report got stuck or failed again; async-signal-safe only.
// Standard error itself may be what the report is stuck on (a pipe nobody reads, a stopped
// terminal), so the closing line is tried once without waiting and the abort follows whatever
// the write returns. O_NONBLOCK belongs to the open file, which other processes may share: it is
// set for this one write only.
[[noreturn]] void abandonReport()
{
    restoreDefaultDispositions();
    const int flags = fcntl(STDERR_FILENO, F_GETFL);
    fcntl(STDERR_FILENO, F_SETFL, flags | O_NONBLOCK);
    ssize_t written = write(STDERR_FILENO, closingLine, sizeof closingLine - 1);
    (void)written;
    fcntl(STDERR_FILENO, F_SETFL, flags);
    abort();
}

// Registers handler for sig on the alternate stack (where the thread has one), with nothing else
// blocked and no other flag, then unblocks sig in this thread so an inherited mask cannot keep
// the handler from running; threads started later inherit the unblocked mask.
void handleOnAlternateStack(int sig, void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_ONSTACK;
    sigaction(sig, &action, nullptr);

    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
}

void watchdogHandler(int) { abandonReport(); }

// Called first by every handler: claims the report for this thread and arms the watchdog.
// Returns only to the thread that owns the report.
void beginReport()
{
    if (inOwnReport) {
        abandonReport(); // the report itself failed
    }
    if (reportStarted.exchange(true)) {
        // Another thread's report is under way and ends the process (or its watchdog does).
        for (;;) {
            pause();
        }
    }
    inOwnReport = true;

    handleOnAlternateStack(SIGALRM, watchdogHandler);
    alarm(watchdogSeconds);
}

// Returns the demangled form of name, valid until the next call, or name itself when it does
// not demangle.
const char *demangle(const char *name)
{
    int status = -1;
    char *result = abi::__cxa_demangle(name, demangleBuffer, &demangleBufferSize, &status);
    if (status != 0 || result == nullptr) {
        return name;
    }
    demangleBuffer = result;
    return result[0] != '\0' ? result : name;
}

void printBacktraceLine(int level, const char *symbol, uintptr_t offset, const char *file, int line)
{
    fprintf(stderr, useAnsiColor ? " %3d: \033[1m%s\033[0m [\033[36m%lx\033[0m]" : " %3d: %s [%lx]",
        level, symbol, static_cast<unsigned long>(offset));
    if (file != nullptr) {
        fprintf(stderr, useAnsiColor ? " in \033[35m%s\033[0m:\033[35;1m%d\033[0m" : " in %s:%d",
            file, line);
    }
    fputc('\n', stderr);
}

// An error from creating the lookup state has no walk and so no frame number: it shows "-".
void errorCallback(void *data, const char *msg, int errnum)
{
    const auto *walk = static_cast<const btData *>(data);
    if (walk != nullptr) {
        fprintf(stderr,
            useAnsiColor ? " %3d: \033[31;1mERROR: \033[0;1m%s (%d)\033[0m\n"
                         : " %3d: ERROR: %s (%d)\n",
            walk->level, msg, errnum);
    } else {
        fprintf(stderr,
            useAnsiColor ? " %3s: \033[31;1mERROR: \033[0;1m%s (%d)\033[0m\n"
                         : " %3s: ERROR: %s (%d)\n",
            "-", msg, errnum);
    }
}

void syminfoCallback(void *data, uintptr_t pc, const char *symname, uintptr_t, uintptr_t)
{
    const auto *walk = static_cast<const btData *>(data);
    printBacktraceLine(
        walk->level, symname != nullptr ? demangle(symname) : "<unknown>", pc, nullptr, 0);
}

int fullCallback(void *data, uintptr_t pc, const char *filename, int lineno, const char *function)
{
    const auto *walk = static_cast<const btData *>(data);
    if (function == nullptr) {
        backtrace_syminfo(walk->state, pc, syminfoCallback, errorCallback, data);
        return 0;
    }
    printBacktraceLine(
        walk->level, demangle(function), pc, filename != nullptr ? filename : "<unknown>", lineno);
    return 0;
}

int simpleCallback(void *data, uintptr_t pc)
{
    auto *walk = static_cast<btData *>(data);
    // libbacktrace ends the walk with an all-ones program counter: not a frame.
    if (walk->level > stackFramesLimit || pc == UINTPTR_MAX) {
        return 1;
    }
    backtrace_pcinfo(walk->state, pc, fullCallback, errorCallback, data);
    ++walk->level;
    return 0;
}

// Kept out of line: the number of frames to skip counts this function's own frame.
[[noreturn]] __attribute__((noinline)) void writeCrashLog(const char *why, int stackFramesToIgnore)
{
    char path[256];
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    path[length > 0 ? length : 0] = '\0';
    fprintf(stderr, "\n*** process %s (%d) crashed ***\n\n > why: %s\n", path,
        static_cast<int>(getpid()), why);

    backtrace_state *state = backtrace_create_state(nullptr, 1, errorCallback, nullptr);
    fprintf(stderr, "\n > backtrace:\n");
    if (state != nullptr) {
        btData data { state, 0 };
        backtrace_simple(state, stackFramesToIgnore, simpleCallback, errorCallback, &data);
    } else {
        errorCallback(nullptr, "no lookup state, no backtrace", 0);
    }

    fprintf(stderr, "%s", closingLine);
    restoreDefaultDispositions();
    abort();
}

void sigHandler(int sig)
{
    beginReport();
    static char buffer[256];
    const char *description = sigdescr_np(sig);
    snprintf(buffer, sizeof buffer, "uncaught signal %d (%s)", sig,
        description != nullptr ? description : "unknown signal");
    writeCrashLog(buffer, 3);
}

void terminateHandler()
{
    beginReport();
    static char buffer[1024];
    const std::type_info *type = abi::__cxa_current_exception_type();
    if (type == nullptr) {
        writeCrashLog("terminate was called although no exception was thrown", 3);
    }
    const char *typeName = demangle(type->name());
    try {
        throw;
    } catch (const std::exception &e) {
        snprintf(buffer, sizeof buffer, "uncaught exception of type %s (%s)", typeName, e.what());
    } catch (...) {
        snprintf(buffer, sizeof buffer, "uncaught exception of type %s", typeName);
    }
    writeCrashLog(buffer, 4);
}

} // namespace

void initCrashlogger()
{
    useAnsiColor = isatty(STDERR_FILENO) == 1;

    demangleBufferSize = 512;
    demangleBuffer = static_cast<char *>(malloc(demangleBufferSize));

    stack_t stack = {};
    stack.ss_sp = alternateStack;
    stack.ss_size = alternateStackSize;
    stack.ss_flags = 0;
    sigaltstack(&stack, nullptr);

    handleOnAlternateStack(SIGSEGV, sigHandler);
    handleOnAlternateStack(SIGABRT, sigHandler);
    handleOnAlternateStack(SIGFPE, sigHandler);

    std::set_terminate(terminateHandler);
}
