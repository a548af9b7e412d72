/* vyr_bench_damage: watches the program's window through the X Damage extension for a number of
 * seconds and reports, for each whole wall-clock second, how long after the second's boundary
 * the window's content changed.
 *
 * Damage events that follow each other within --quiet-ms form one redraw; after each redraw the
 * window's pixels are read and hashed, and only a redraw that changed them counts. A second with
 * no change is counted as skipped, one with more than one change as repeated. */
#include "benchx.h"

#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <math.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void usage(void)
{
    fprintf(stderr,
        "usage: vyr_bench_damage --seconds N [--quiet-ms N] [--window-timeout-ms N]\n"
        "Prints one line: seconds, changes, skipped, repeated, and the lag after each\n"
        "second's boundary as p50_ms, p99_ms and max_ms.\n");
    exit(64);
}

/* FNV-1a over the visible pixels of the window. */
static uint64_t content_hash(Display *dpy, Window win)
{
    int w, h;
    if (!bx_window_size(dpy, win, &w, &h))
        return 0;
    XImage *img = XGetImage(dpy, win, 0, 0, (unsigned)w, (unsigned)h, AllPlanes, ZPixmap);
    if (!img)
        return 0;
    uint64_t hash = 1469598103934665603ull;
    int row_bytes = w * img->bits_per_pixel / 8;
    for (int y = 0; y < h; ++y) {
        const unsigned char *row = (const unsigned char *)img->data + (long)y * img->bytes_per_line;
        for (int x = 0; x < row_bytes; ++x) {
            hash ^= row[x];
            hash *= 1099511628211ull;
        }
    }
    XDestroyImage(img);
    return hash;
}

int main(int argc, char **argv)
{
    long seconds = -1, quiet_ms = 8, window_timeout_ms = 10000;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--seconds") == 0 && i + 1 < argc)
            seconds = bx_option_long(argv, &i);
        else if (strcmp(argv[i], "--quiet-ms") == 0 && i + 1 < argc)
            quiet_ms = bx_option_long(argv, &i);
        else if (strcmp(argv[i], "--window-timeout-ms") == 0 && i + 1 < argc)
            window_timeout_ms = bx_option_long(argv, &i);
        else
            usage();
    }
    if (seconds < 2)
        usage();

    Display *dpy = bx_open_display();
    const int damage_event = bx_damage_event_base(dpy);
    Window win = bx_find_window(dpy, (int)window_timeout_ms);
    if (win == None) {
        fprintf(stderr, "no mapped top-level window within %ld ms\n", window_timeout_ms);
        return 2;
    }
    Damage damage = XDamageCreate(dpy, win, XDamageReportNonEmpty);
    uint64_t last_hash = content_hash(dpy, win);
    XSync(dpy, False);

    double start = bx_real_s();
    double end = start + seconds;
    /* whole seconds inside the watch: the first boundary after the start to the last before the end
     */
    long first_second = (long)ceil(start);
    long second_count = (long)floor(end) - first_second;
    int *changes = calloc((size_t)second_count, sizeof *changes);
    double *lag_ms = calloc((size_t)second_count, sizeof *lag_ms);
    if (!changes || !lag_ms)
        return 71;
    long total_changes = 0;

    int fd = ConnectionNumber(dpy);
    for (;;) {
        double now = bx_real_s();
        if (now >= end)
            break;
        struct pollfd pfd = { fd, POLLIN, 0 };
        if (!XPending(dpy)) {
            double left_ms = (end - now) * 1e3;
            poll(&pfd, 1, left_ms < 100 ? (int)left_ms + 1 : 100);
            if (!XPending(dpy))
                continue;
        }
        /* a redraw starts with this event and lasts while more damage follows within quiet_ms */
        double redraw_start = -1;
        for (;;) {
            while (XPending(dpy)) {
                XEvent ev;
                XNextEvent(dpy, &ev);
                if (ev.type == damage_event + XDamageNotify) {
                    if (redraw_start < 0)
                        redraw_start = bx_real_s();
                    XDamageSubtract(dpy, damage, None, None);
                }
            }
            XFlush(dpy);
            if (redraw_start < 0 || poll(&pfd, 1, (int)quiet_ms) <= 0)
                break;
        }
        if (redraw_start < 0)
            continue;
        uint64_t hash = content_hash(dpy, win);
        if (hash == last_hash)
            continue;
        last_hash = hash;
        long second = (long)floor(redraw_start) - first_second;
        if (second < 0 || second >= second_count)
            continue;
        ++total_changes;
        if (changes[second]++ == 0)
            lag_ms[second] = (redraw_start - floor(redraw_start)) * 1e3;
    }

    int skipped = 0, repeated = 0, n = 0;
    double *lags = calloc((size_t)second_count + 1, sizeof *lags);
    for (long s = 0; s < second_count; ++s) {
        if (changes[s] == 0)
            ++skipped;
        else
            lags[n++] = lag_ms[s];
        if (changes[s] > 1)
            ++repeated;
    }
    double p50 = bx_percentile(lags, n, 50), p99 = bx_percentile(lags, n, 99);
    double max = n > 0 ? lags[n - 1] : 0;
    printf("seconds=%ld changes=%ld skipped=%d repeated=%d p50_ms=%.1f p99_ms=%.1f max_ms=%.1f\n",
        second_count, total_changes, skipped, repeated, p50, p99, max);
    XDamageDestroy(dpy, damage);
    XCloseDisplay(dpy);
    free(changes);
    free(lag_ms);
    free(lags);
    return 0;
}
