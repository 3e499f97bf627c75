/*
 * Decodes a picture through a private copy of stb_image and averages boxes of its pixels.
 */
#include "support/tool_picture.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

ToolPicture::ToolPicture(const std::string &path)
{
    // Asking for 4 channels makes every pixel four bytes whatever the file holds, which the
    // indexing in mean relies on.
    pixels = stbi_load(path.c_str(), &width, &height, nullptr, 4);
}

ToolPicture::~ToolPicture() { stbi_image_free(pixels); }

PictureRgb ToolPicture::mean(int x0, int y0, int x1, int y1) const
{
    PictureRgb s{0, 0, 0};
    for (int y = y0; y < y1; y++) {
        for (int x = x0; x < x1; x++) {
            const unsigned char *p = pixels + (y * width + x) * 4;
            s.r += p[0];
            s.g += p[1];
            s.b += p[2];
        }
    }
    // The box must not be empty, or this divides by zero.
    const double n = (double)(x1 - x0) * (y1 - y0);
    return PictureRgb{s.r / n, s.g / n, s.b / n};
}
