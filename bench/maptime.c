/* vyr_bench_maptime: starts a program and reports how long after the exec its first top-level
 * window was mapped, seen as a MapNotify on the root window. Ends the program afterwards. */
#include "benchx.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

static void usage(void)
{
    fprintf(stderr,
        "usage: vyr_bench_maptime [--timeout-ms N] -- PROGRAM [ARGUMENTS...]\n"
        "Prints map_ms=<milliseconds from exec to the first MapNotify of a top-level\n"
        "window on the root>, then ends the program with SIGTERM.\n");
    exit(64);
}

static void end_child(pid_t child)
{
    /* SIGTERM first, then up to 200 checks 10 ms apart (about 2 s) before SIGKILL; each waitpid
       also reaps the child. */
    kill(child, SIGTERM);
    for (int i = 0; i < 200; ++i) {
        if (waitpid(child, NULL, WNOHANG) == child)
            return;
        bx_sleep_ms(10);
    }
    kill(child, SIGKILL);
    waitpid(child, NULL, 0);
}

int main(int argc, char **argv)
{
    long timeout_ms = 20000;
    int i = 1;
    for (; i < argc; ++i) {
        if (strcmp(argv[i], "--timeout-ms") == 0 && i + 1 < argc)
            timeout_ms = bx_option_long(argv, &i);
        else if (strcmp(argv[i], "--") == 0) {
            /* Everything after "--" is the program and its arguments, passed to execvp unchanged. */
            ++i;
            break;
        } else
            usage();
    }
    if (i >= argc)
        usage();

    Display *dpy = bx_open_display();
    Window root = DefaultRootWindow(dpy);
    /* SubstructureNotifyMask on the root brings a MapNotify for each child of the root, that is
       each top-level window. */
    XSelectInput(dpy, root, SubstructureNotifyMask);
    /* The selection must reach the server before fork, or a window mapped early by the child could
       go unseen. */
    XSync(dpy, False);
    int fd = ConnectionNumber(dpy);
    /* Keeps the X connection's socket from being inherited by the exec'd program. */
    fcntl(fd, F_SETFD, FD_CLOEXEC);

    /* Taken before fork, so map_ms includes the fork and exec themselves. */
    double start = bx_mono_ms();
    pid_t child = fork();
    if (child < 0) {
        perror("fork");
        return 71;
    }
    if (child == 0) {
        execvp(argv[i], argv + i);
        perror(argv[i]);
        _exit(127);
    }

    double end = start + timeout_ms;
    for (;;) {
        while (XPending(dpy)) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            if (ev.type == MapNotify && ev.xmap.event == root && !ev.xmap.override_redirect) {
                double mapped = bx_mono_ms();
                printf("map_ms=%.1f\n", mapped - start);
                fflush(stdout);
                end_child(child);
                XCloseDisplay(dpy);
                return 0;
            }
        }
        int status;
        /* A child that has already exited is reaped here and ends the run with status 1. */
        if (waitpid(child, &status, WNOHANG) == child) {
            fprintf(stderr, "%s ended before it mapped a window\n", argv[i]);
            return 1;
        }
        double left = end - bx_mono_ms();
        if (left <= 0) {
            fprintf(stderr, "%s mapped no window within %ld ms\n", argv[i], timeout_ms);
            end_child(child);
            return 2;
        }
        struct pollfd pfd = { fd, POLLIN, 0 };
        /* At most 50 ms per wait so child exit and the deadline are rechecked; the +1 keeps a
           sub-millisecond remainder from becoming a zero timeout. */
        poll(&pfd, 1, left < 50 ? (int)left + 1 : 50);
    }
}
