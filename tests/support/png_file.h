// PNG files for images the tests write for review (stb_image_write).
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

// Writes width x height pixels of channels bytes each (1 grey, 3 RGB, 4 RGBA), first row at
// the top. Creates the folder of path. False when it cannot be written.
bool png_write(const std::string &path, int width, int height, int channels, const uint8_t *pixels);
// The RGBA pixels of a PNG (rows from the top) and its size; empty when it cannot be read.
std::vector<uint8_t> png_read(const std::string &path, int *width, int *height);
// How many RGBA pixels lie within tolerance of (r, g, b) on every channel.
unsigned png_count_near(const std::vector<uint8_t> &rgba, int r, int g, int b, int tolerance = 3);
// The build tree's test-output folder (JX_TEST_BINARY_DIR/test-output), or "test-output".
std::string test_output_dir();
