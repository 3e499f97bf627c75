/*
 * Writes test images as PNG and reads them back through the stb single-header libraries, whose
 * code is compiled here with internal linkage. Pixels are tightly packed rows with the top row
 * first, and what png_read returns can go straight into png_count_near.
 */
#include "support/png_file.h"

#include <stdlib.h>
#include <sys/stat.h>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

std::string test_output_dir()
{
    const char *binary = getenv("JX_TEST_BINARY_DIR");
    return binary ? std::string(binary) + "/test-output" : std::string("test-output");
}

bool png_write(const std::string &path, int width, int height, int channels, const uint8_t *pixels)
{
    size_t slash = path.rfind('/');
    if (slash != std::string::npos) {
        std::string dir = path.substr(0, slash);
        // mkdir makes one level, so each parent is made in turn: "a/b" makes "a", then "a/b". Its
        // result is ignored because an existing folder fails too; a folder that is really missing
        // makes the write below fail.
        for (size_t at = 1; at <= dir.size(); ++at) {
            if (at == dir.size() || dir[at] == '/') mkdir(dir.substr(0, at).c_str(), 0755);
        }
    }
    return stbi_write_png(path.c_str(), width, height, channels, pixels, width * channels) != 0;
}

std::vector<uint8_t> png_read(const std::string &path, int *width, int *height)
{
    int n = 0;
    *width = *height = 0;
    // The 4 asks for RGBA whatever the file holds; n only receives the file's own channel count.
    unsigned char *px = stbi_load(path.c_str(), width, height, &n, 4);
    if (!px) return {};
    std::vector<uint8_t> out(px, px + (size_t)*width * (size_t)*height * 4);
    stbi_image_free(px);
    return out;
}

unsigned png_count_near(const std::vector<uint8_t> &rgba, int r, int g, int b, int tolerance)
{
    unsigned n = 0;
    for (size_t i = 0; i + 3 < rgba.size(); i += 4)
        if (abs(rgba[i] - r) <= tolerance && abs(rgba[i + 1] - g) <= tolerance && abs(rgba[i + 2] - b) <= tolerance) n++;
    return n;
}
