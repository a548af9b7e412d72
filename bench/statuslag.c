/* vyr_bench_statuslag: changes the stand-in service's scenario through its command FIFO and
 * times how long the window's background pixel takes to change colour after each change.
 *
 * The changes alternate between --high (sent first) and --low, each after a pause that varies
 * from change to change so that the changes fall at different phases of the clock's polling. */
#include "benchx.h"

#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static void usage(void)
{
    fprintf(stderr,
        "usage: vyr_bench_statuslag --fifo PATH [--changes N] [--pixel X,Y]\n"
        "                           [--high TEXT] [--low TEXT] [--timeout-ms N]\n"
        "Writes TEXT lines to the FIFO and prints one line: changes, timeouts, changes that\n"
        "ended in another colour than the first of their kind, the two colours, and the time\n"
        "to the background pixel's change as p50_ms, p99_ms and max_ms.\n");
    exit(64);
}

static unsigned long pixel_at(Display *dpy, Window win, int x, int y)
{
    XImage *img = XGetImage(dpy, win, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!img)
        return (unsigned long)-1;
    unsigned long p = XGetPixel(img, 0, 0);
    XDestroyImage(img);
    return p;
}

int main(int argc, char **argv)
{
    const char *fifo = NULL, *high = "stratum 6", *low = "stratum 3";
    long changes = 20, timeout_ms = 5000;
    int px = 3, py = 3;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--fifo") == 0 && i + 1 < argc)
            fifo = argv[++i];
        else if (strcmp(argv[i], "--changes") == 0 && i + 1 < argc)
            changes = bx_option_long(argv, &i);
        else if (strcmp(argv[i], "--timeout-ms") == 0 && i + 1 < argc)
            timeout_ms = bx_option_long(argv, &i);
        else if (strcmp(argv[i], "--high") == 0 && i + 1 < argc)
            high = argv[++i];
        else if (strcmp(argv[i], "--low") == 0 && i + 1 < argc)
            low = argv[++i];
        else if (strcmp(argv[i], "--pixel") == 0 && i + 1 < argc) {
            if (sscanf(argv[++i], "%d,%d", &px, &py) != 2 || px < 0 || py < 0)
                usage();
        } else
            usage();
    }
    if (!fifo || changes < 1)
        usage();

    Display *dpy = bx_open_display();
    const int damage_event = bx_damage_event_base(dpy);
    Window win = bx_find_window(dpy, 10000);
    if (win == None) {
        fprintf(stderr, "no mapped top-level window\n");
        return 2;
    }
    Damage damage = XDamageCreate(dpy, win, XDamageReportNonEmpty);
    int out = open(fifo, O_WRONLY | O_CLOEXEC);
    if (out < 0) {
        perror(fifo);
        return 66;
    }

    double *lags = calloc((size_t)changes, sizeof *lags);
    if (!lags)
        return 71;
    int n = 0, timeouts = 0, inconsistent = 0;
    /* the colour that each kind of change led to the first time, to catch a window that changes
     * colour for some other reason (such as blinking while disconnected) */
    unsigned long colour_after[2] = { (unsigned long)-1, (unsigned long)-1 };
    unsigned lcg_state = 12345;
    int fd = ConnectionNumber(dpy);
    for (long c = 0; c < changes; ++c) {
        lcg_state = lcg_state * 1103515245u + 12345u;
        bx_sleep_ms(300 + (lcg_state >> 16) % 500);
        unsigned long before = pixel_at(dpy, win, px, py);
        char line[256];
        int len = snprintf(line, sizeof line, "%s\n", c % 2 == 0 ? high : low);
        double sent = bx_mono_ms();
        if (write(out, line, (size_t)len) != len) {
            perror("write to the scenario FIFO");
            return 74;
        }
        for (;;) {
            /* wait for drawing, but look at the pixel at least every 50 ms in case damage is late
             */
            struct pollfd pfd = { fd, POLLIN, 0 };
            if (!XPending(dpy))
                poll(&pfd, 1, 50);
            while (XPending(dpy)) {
                XEvent ev;
                XNextEvent(dpy, &ev);
                if (ev.type == damage_event + XDamageNotify)
                    XDamageSubtract(dpy, damage, None, None);
            }
            double now = bx_mono_ms();
            unsigned long after = pixel_at(dpy, win, px, py);
            if (after != before) {
                lags[n++] = now - sent;
                if (colour_after[c % 2] == (unsigned long)-1)
                    colour_after[c % 2] = after;
                else if (colour_after[c % 2] != after)
                    ++inconsistent;
                break;
            }
            if (now - sent > timeout_ms) {
                ++timeouts;
                break;
            }
        }
    }
    double p50 = bx_percentile(lags, n, 50), p99 = bx_percentile(lags, n, 99);
    double max = n > 0 ? lags[n - 1] : 0;
    printf("changes=%d timeouts=%d inconsistent=%d high=%06lx low=%06lx p50_ms=%.0f p99_ms=%.0f "
           "max_ms=%.0f\n",
        n, timeouts, inconsistent, colour_after[0] & 0xffffff, colour_after[1] & 0xffffff, p50, p99,
        max);
    close(out);
    XDamageDestroy(dpy, damage);
    XCloseDisplay(dpy);
    free(lags);
    return timeouts > 0 || inconsistent > 0 ? 1 : 0;
}
