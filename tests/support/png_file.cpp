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
        for (size_t at = 1; at <= dir.size(); ++at) {
            if (at == dir.size() || dir[at] == '/') mkdir(dir.substr(0, at).c_str(), 0755);
        }
    }
    return stbi_write_png(path.c_str(), width, height, channels, pixels, width * channels) != 0;
}
