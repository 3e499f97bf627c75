// qv-look --models end to end: the contact sheet drawn on lavapipe with the validation layer,
// one line per cell, and the painted houses drawn in their own colours (the cooked models reach
// the renderer with the materials their blobs name).
#include "support/png_file.h"
#include "support/tool_picture.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string>

namespace {

struct Sheet {
    int status = -1;
    std::string out;
    ToolPicture *picture = nullptr;
};

const Sheet &sheet()
{
    static Sheet s;
    if (s.picture) return s;
    const char *tool = getenv("JX_QV_LOOK");
    const char *root = getenv("JX_LOOK_ROOT");
    const std::string path = test_output_dir() + "/models.png";
    if (tool && root) {
        const std::string command = std::string("cd '") + root + "' && '" + tool + "' --models --out '" + path + "'";
        if (FILE *f = popen(command.c_str(), "r")) {
            char line[512];
            while (fgets(line, sizeof line, f)) s.out += line;
            s.status = pclose(f);
        }
    }
    s.picture = new ToolPicture(path);
    return s;
}

// Pixels of sheet cell at (6 x 4 grid of 212 x 179 with one-pixel gutters) that pass a test.
template <typename Test> int count_in_cell(const ToolPicture &p, int cell, Test test)
{
    int n = 0;
    const int x0 = (cell % 6) * 213, y0 = (cell / 6) * 180;
    for (int y = y0; y < y0 + 179; y++)
        for (int x = x0; x < x0 + 212; x++) {
            const unsigned char *px = p.pixels + 4 * (y * p.width + x);
            n += test(px[0], px[1], px[2]);
        }
    return n;
}

TEST(LookModels, every_cell_is_drawn_and_reported)
{
    const Sheet &s = sheet();
    ASSERT_EQ(s.status, 0) << "qv-look failed (or the validation layer reported errors)\n" << s.out;
    ASSERT_NE(s.picture->pixels, nullptr);
    EXPECT_EQ(s.picture->width, 1280);
    EXPECT_EQ(s.picture->height, 720);
    const char *names[] = {"house_a", "house_b",    "house_c",   "barn",     "bridge", "mill",
                           "boulder", "office",     "house_blue", "house_red", "windmill", "stall",
                           "fountain", "lighthouse", "pier",      "boat",      "harbour_house"};
    for (int i = 0; i < 17; i++)
        EXPECT_NE(s.out.find("qv-look: cell " + std::to_string(i) + " " + names[i] + " box ("), std::string::npos) << names[i];
    for (const char *look : {"cell 18 house_blue toned", "cell 19 house_red toned", "cell 20 house_a damaged"})
        EXPECT_NE(s.out.find(look), std::string::npos) << look;
}

TEST(LookModels, painted_houses_show_their_own_colours)
{
    const Sheet &s = sheet();
    ASSERT_NE(s.picture->pixels, nullptr);
    auto red = [](int r, int g, int b) { return r > g + 50 && r > b + 50; };
    auto blue = [](int r, int g, int b) { return b > r + 50 && b > g + 15; };
    EXPECT_GT(count_in_cell(*s.picture, 9, red), 1000) << "house_red";
    EXPECT_GT(count_in_cell(*s.picture, 8, blue), 1000) << "house_blue";
    EXPECT_LT(count_in_cell(*s.picture, 8, red), 200);
    EXPECT_EQ(count_in_cell(*s.picture, 17, red), 0) << "the empty cell";
}

} // namespace
