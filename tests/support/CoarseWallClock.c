// Linked into a test executable, this makes the process's wall clock move in steps of
// VYR_COARSE_WALL_CLOCK_STEP_MS milliseconds, which the build defines, as on a machine whose clock
// has a coarse resolution: two readings close together mostly give the same instant. The
// executable's own clock_gettime() and gettimeofday() come before the C library's for every
// library of the process, Qt's included. The monotonic clocks, which Qt's timers and
// QElapsedTimer read, are left as they are.
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#if !defined(VYR_COARSE_WALL_CLOCK_STEP_MS) || 1000 % VYR_COARSE_WALL_CLOCK_STEP_MS != 0
#error "VYR_COARSE_WALL_CLOCK_STEP_MS must be defined, in ms, and divide a second"
#endif

static void roundDown(struct timespec *ts)
{
    const long step_ns = VYR_COARSE_WALL_CLOCK_STEP_MS * 1000000L;
    ts->tv_nsec -= ts->tv_nsec % step_ns;
}

int clock_gettime(clockid_t clock_id, struct timespec *ts)
{
    // The kernel's clock itself: the C library's entry is the one this file replaces.
    const int result = (int)syscall(SYS_clock_gettime, clock_id, ts);
    if (result == 0 && (clock_id == CLOCK_REALTIME || clock_id == CLOCK_REALTIME_COARSE))
        roundDown(ts);
    return result;
}

int gettimeofday(struct timeval *restrict tv, void *restrict tz)
{
    (void)tz;
    struct timespec ts;
    const int result = clock_gettime(CLOCK_REALTIME, &ts);
    if (result == 0) {
        tv->tv_sec = ts.tv_sec;
        tv->tv_usec = ts.tv_nsec / 1000;
    }
    return result;
}
