// x-shot: writes what the X server's root window shows as a PNG and says how many colours it
// holds, so a harness can tell a drawn frame from a flat (broken) one.
//   x-shot OUT.png   (the display from DISPLAY)
// Exit codes: 0 written, 1 no display or no image, 2 bad arguments, 3 not writable.
#include "support/png_file.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <stdio.h>

#include <unordered_set>
#include <vector>

int main(int argc, char **argv)
{
    if (argc != 2 || !argv[1][0]) {
        fprintf(stderr, "usage: x-shot OUT.png\n");
        return 2;
    }
    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        fprintf(stderr, "x-shot: cannot open the display\n");
        return 1;
    }
    Window root = DefaultRootWindow(display);
    XWindowAttributes attrs{};
    XGetWindowAttributes(display, root, &attrs);
    XSync(display, False);
    XImage *img = XGetImage(display, root, 0, 0, (unsigned)attrs.width, (unsigned)attrs.height, AllPlanes, ZPixmap);
    if (!img) {
        fprintf(stderr, "x-shot: the root window gave no image\n");
        XCloseDisplay(display);
        return 1;
    }
    int w = attrs.width, h = attrs.height;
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
    return 0;
}
