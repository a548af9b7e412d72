/* Small pieces shared by the benchmark's X helpers: clocks, the window under test, statistics. */
#ifndef VYR_BENCH_BENCHX_H
#define VYR_BENCH_BENCHX_H

#include <X11/Xlib.h>

/* Monotonic time in milliseconds, for intervals. */
double bx_mono_ms(void);

/* Wall-clock time in seconds since the Unix epoch, for placing events against second boundaries. */
double bx_real_s(void);

/* Sleeps for the given number of milliseconds (fractions allowed). */
void bx_sleep_ms(double ms);

/* The program's window on a private server: the largest mapped top-level window that is not
 * override-redirect. Polls until one appears or timeout_ms passes; None on time-out. */
Window bx_find_window(Display *dpy, int timeout_ms);

/* Width and height of the window; false when it is gone. */
int bx_window_size(Display *dpy, Window win, int *width, int *height);

/* Sorts values in place and returns the nearest-rank percentile p (0 < p <= 100); 0 when n is 0. */
double bx_percentile(double *values, int n, double p);

/* Opens the display named by DISPLAY, with an error handler that ignores errors about windows
 * that went away meanwhile; exits with a message when there is no display. */
Display *bx_open_display(void);

/* The first event code of the X Damage extension; exits with a message when the server has none. */
int bx_damage_event_base(Display *dpy);

/* Parses the value that follows the option at argv[*index] as a non-negative whole number and
 * steps *index past it; exits with a message when it is not one. */
long bx_option_long(char **argv, int *index);

#endif
