/*
 * Helpers shared by the X benchmarks: monotonic and wall clocks, a sleep that resumes after
 * signals, finding the window under test by largest viewable area, nearest-rank percentiles, and
 * option and display setup that exits with a message on failure. The window search polls with
 * short sleeps until a deadline on the monotonic clock.
 */
#include "benchx.h"

#include <X11/extensions/Xdamage.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

double bx_mono_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    /* Whole milliseconds plus a fraction: 2 s and 500000 ns give 2000.5. */
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

double bx_real_s(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

void bx_sleep_ms(double ms)
{
    struct timespec ts;
    ts.tv_sec = (time_t)(ms / 1e3);
    /* The remainder after whole seconds: 1500.25 ms gives tv_sec 1 and tv_nsec 500250000. */
    ts.tv_nsec = (long)((ms - ts.tv_sec * 1e3) * 1e6);
    /* nanosleep writes the unslept time back into ts, so each retry after a signal sleeps only
       what is left. */
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) { }
}

static Window largest_top_level(Display *dpy)
{
    Window root_ret, parent_ret, *children = NULL;
    unsigned int count = 0;
    Window best = None;
    long best_area = 0;
    if (!XQueryTree(dpy, DefaultRootWindow(dpy), &root_ret, &parent_ret, &children, &count))
        return None;
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes wa;
        if (!XGetWindowAttributes(dpy, children[i], &wa))
            continue;
        /* Unmapped, override-redirect and InputOnly children never count as the program's window. */
        if (wa.map_state != IsViewable || wa.override_redirect || wa.class != InputOutput)
            continue;
        /* Widened to long before multiplying so a large width times height cannot overflow int. */
        long area = (long)wa.width * wa.height;
        if (area > best_area) {
            best_area = area;
            best = children[i];
        }
    }
    /* XQueryTree can leave children NULL when there are none. */
    if (children)
        XFree(children);
    return best;
}

Window bx_find_window(Display *dpy, int timeout_ms)
{
    double end = bx_mono_ms() + timeout_ms;
    for (;;) {
        Window win = largest_top_level(dpy);
        /* The window is looked for before the deadline is checked, so even a timeout of 0 gets one
           attempt. */
        if (win != None || bx_mono_ms() >= end)
            return win;
        bx_sleep_ms(20);
    }
}

int bx_window_size(Display *dpy, Window win, int *width, int *height)
{
    XWindowAttributes wa;
    if (!XGetWindowAttributes(dpy, win, &wa))
        return 0;
    *width = wa.width;
    *height = wa.height;
    return 1;
}

static int compare_doubles(const void *a, const void *b)
{
    double x = *(const double *)a, y = *(const double *)b;
    return (x > y) - (x < y);
}

double bx_percentile(double *values, int n, double p)
{
    if (n <= 0)
        return 0.0;
    qsort(values, (size_t)n, sizeof *values, compare_doubles);
    /* nearest rank: the smallest value with at least p percent of the values at or below it */
    int rank = (int)((p / 100.0) * n + 0.999999);
    if (rank < 1)
        rank = 1;
    if (rank > n)
        rank = n;
    return values[rank - 1];
}

long bx_option_long(char **argv, int *index)
{
    const char *option = argv[*index];
    /* Steps *index onto the value; at the end of argv this reads the terminating NULL, which is
       reported as an error. */
    const char *text = argv[++*index];
    char *end = NULL;
    errno = 0;
    long v = text ? strtol(text, &end, 10) : -1;
    /* Rejects a missing or empty value, trailing characters, out-of-range numbers (errno set by
       strtol) and negatives. */
    if (!text || errno != 0 || end == text || *end != '\0' || v < 0) {
        fprintf(
            stderr, "%s needs a non-negative whole number, got \"%s\"\n", option, text ? text : "");
        exit(64);
    }
    return v;
}

static int ignore_errors(Display *dpy, XErrorEvent *ev)
{
    (void)dpy;
    (void)ev;
    /* Returning from the handler lets Xlib carry on instead of running its default handler, which
       ends the process. */
    return 0;
}

Display *bx_open_display(void)
{
    Display *dpy = XOpenDisplay(NULL);
    if (!dpy) {
        const char *name = getenv("DISPLAY");
        fprintf(stderr, "cannot open display \"%s\"\n", name ? name : "");
        exit(69);
    }
    XSetErrorHandler(ignore_errors);
    return dpy;
}

int bx_damage_event_base(Display *dpy)
{
    int event_base, error_base;
    if (!XDamageQueryExtension(dpy, &event_base, &error_base)) {
        fprintf(stderr, "the X server has no Damage extension\n");
        exit(69);
    }
    return event_base;
}
