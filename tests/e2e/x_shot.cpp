// x-shot: writes what the X server shows as a PNG and says how many colours it holds, so a
// harness can tell a drawn frame from a flat (broken) one.
//   x-shot OUT.png                       the whole screen of DISPLAY
//   x-shot OUT.png WINDOW [X,Y,W,H ...]  the part of window WINDOW (an id, decimal or 0x hex)
//                                        on the screen, and its size; each region (window
//                                        coordinates, a negative X or Y counts from the right or
//                                        bottom edge) gets a line with its colour count and mean
// Exit codes: 0 written, 1 no display, no such window or no image, 2 bad arguments, 3 not
// writable.
#include "support/png_file.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <stdio.h>
#include <stdlib.h>

#include <unordered_set>
#include <vector>

struct ShotRegion {
    int x, y, w, h;
};

static bool parse_region(const char *text, ShotRegion *r)
{
    char tail = 0;
    return sscanf(text, "%d,%d,%d,%d%c", &r->x, &r->y, &r->w, &r->h, &tail) == 4 && r->w > 0 && r->h > 0 &&
           r->w <= 16384 && r->h <= 16384;
}

static int no_bad_match(Display *, XErrorEvent *) { return 0; }

int main(int argc, char **argv)
{
    if (argc < 2 || !argv[1][0]) {
        fprintf(stderr, "usage: x-shot OUT.png [WINDOW [X,Y,W,H ...]]\n");
        return 2;
    }
    unsigned long window = 0;
    std::vector<ShotRegion> regions;
    if (argc >= 3) {
        char *end = nullptr;
        window = strtoul(argv[2], &end, 0);
        if (!window || !end || *end) {
            fprintf(stderr, "x-shot: '%s' is not a window id\n", argv[2]);
            return 2;
        }
        for (int i = 3; i < argc; i++) {
            ShotRegion r;
            if (!parse_region(argv[i], &r)) {
                fprintf(stderr, "x-shot: '%s' is not a region X,Y,W,H\n", argv[i]);
                return 2;
            }
            regions.push_back(r);
        }
    }
    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        fprintf(stderr, "x-shot: cannot open the display\n");
        return 1;
    }
    XSetErrorHandler(no_bad_match);
    Window root = DefaultRootWindow(display);
    XWindowAttributes screen{};
    XGetWindowAttributes(display, root, &screen);
    // The window's rectangle on the screen, cut to the screen: the root's pixels there are what
    // the player sees (a window partly off the screen has no image of its own to read).
    int x0 = 0, y0 = 0, ww = screen.width, wh = screen.height;
    if (window) {
        XWindowAttributes attrs{};
        Window child;
        if (!XGetWindowAttributes(display, (Window)window, &attrs) ||
            !XTranslateCoordinates(display, (Window)window, root, 0, 0, &x0, &y0, &child)) {
            fprintf(stderr, "x-shot: no window %s\n", argv[2]);
            XCloseDisplay(display);
            return 1;
        }
        ww = attrs.width;
        wh = attrs.height;
    }
    const int left = x0 < 0 ? 0 : x0, top = y0 < 0 ? 0 : y0;
    const int right = x0 + ww > screen.width ? screen.width : x0 + ww;
    const int bottom = y0 + wh > screen.height ? screen.height : y0 + wh;
    if (right <= left || bottom <= top) {
        fprintf(stderr, "x-shot: window %s is off the screen\n", argv[2]);
        XCloseDisplay(display);
        return 1;
    }
    XSync(display, False);
    XImage *img = XGetImage(display, root, left, top, (unsigned)(right - left), (unsigned)(bottom - top), AllPlanes,
                            ZPixmap);
    if (!img) {
        fprintf(stderr, "x-shot: the screen gave no image\n");
        XCloseDisplay(display);
        return 1;
    }
    int w = right - left, h = bottom - top;
    std::vector<uint8_t> rgba((size_t)w * h * 4);
    std::unordered_set<unsigned long> colours;
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            unsigned long v = XGetPixel(img, x, y) & 0xFFFFFFul;
            if (colours.size() < 100000) colours.insert(v);
            uint8_t *o = &rgba[((size_t)y * w + x) * 4];
            o[0] = (uint8_t)(v >> 16), o[1] = (uint8_t)(v >> 8), o[2] = (uint8_t)v, o[3] = 255;
        }
    }
    XDestroyImage(img);
    XCloseDisplay(display);
    if (!png_write(argv[1], w, h, 4, rgba.data())) {
        fprintf(stderr, "x-shot: could not write %s\n", argv[1]);
        return 3;
    }
    printf("x-shot: %s %dx%d colours %zu\n", argv[1], w, h, colours.size());
    if (window) printf("window: %dx%d at %d,%d\n", ww, wh, x0, y0);
    for (const ShotRegion &r : regions) {
        // Window coordinates to image coordinates; the part of the region not on the screen is
        // left out of its figures.
        const int rx = (r.x < 0 ? ww + r.x : r.x) + x0 - left, ry = (r.y < 0 ? wh + r.y : r.y) + y0 - top;
        std::unordered_set<unsigned> seen;
        unsigned long long sum[3] = {};
        unsigned long long n = 0;
        for (int y = ry; y < ry + r.h; y++) {
            for (int x = rx; x < rx + r.w; x++) {
                if (x < 0 || y < 0 || x >= w || y >= h) continue;
                const uint8_t *p = &rgba[((size_t)y * w + x) * 4];
                seen.insert((unsigned)p[0] << 16 | (unsigned)p[1] << 8 | p[2]);
                for (int c = 0; c < 3; c++) sum[c] += p[c];
                n++;
            }
        }
        unsigned mean[3] = {};
        for (int c = 0; c < 3; c++) mean[c] = n ? (unsigned)(sum[c] / n) : 0;
        printf("region %d,%d,%d,%d: pixels %llu colours %zu mean %02x%02x%02x\n", r.x, r.y, r.w, r.h, n, seen.size(),
               mean[0], mean[1], mean[2]);
    }
    return 0;
}
