// PNG files for images the tests write for review (stb_image_write).
#pragma once

#include <stdint.h>

#include <string>

// Writes width x height pixels of channels bytes each (1 grey, 3 RGB, 4 RGBA), first row at
// the top. Creates the folder of path. False when it cannot be written.
bool png_write(const std::string &path, int width, int height, int channels, const uint8_t *pixels);
// The build tree's test-output folder (JX_TEST_BINARY_DIR/test-output), or "test-output".
std::string test_output_dir();
