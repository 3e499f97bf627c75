// Pictures a tool wrote, read back for checks by region (stb_image, RGBA8).
#pragma once

#include <string>

struct PictureRgb {
    double r, g, b;
    double luma() const { return 0.2126 * r + 0.7152 * g + 0.0722 * b; }
};

struct ToolPicture {
    int width = 0, height = 0;
    unsigned char *pixels = nullptr; // null when the file did not decode

    explicit ToolPicture(const std::string &path);
    ~ToolPicture();
    ToolPicture(const ToolPicture &) = delete;
    ToolPicture &operator=(const ToolPicture &) = delete;

    // The mean colour of the box [x0, x1) x [y0, y1), which must lie inside the picture.
    PictureRgb mean(int x0, int y0, int x1, int y1) const;
};
