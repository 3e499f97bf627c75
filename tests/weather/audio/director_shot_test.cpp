// The four sound rows drawn by hud-shot on lavapipe at UI scale 1 (1920x1080) and 2 (3840x2160):
// the track, its filled part and the knobs in their tabled colours, with 0 validation errors.
#include "support/png_file.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <string>

TEST(DirectorShot, slider_rows_at_ui_scale_1_and_2)
{
    struct Case { const char *size, *file; unsigned scale; } cases[] = {
        {"1920x1080", "audio_sliders.png", 1}, {"3840x2160", "audio_sliders_2x.png", 2}};
    mkdir(test_output_dir().c_str(), 0755);
    for (const Case &c : cases) {
        std::string out = test_output_dir() + "/" + c.file;
        remove(out.c_str());
        std::string cmd = std::string(HUD_SHOT_EXE) + " --page sliders --size " + c.size + " --out " + out + " >/dev/null";
        int status = system(cmd.c_str());
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << cmd;
        int w = 0, h = 0;
        std::vector<uint8_t> px = png_read(out, &w, &h);
        ASSERT_FALSE(px.empty()) << out;
        unsigned area = c.scale * c.scale;
        // Three rows show some track (the muted one all of it), three some fill, four knobs.
        EXPECT_GE(png_count_near(px, 48, 76, 92), 1500u * area) << out;
        EXPECT_GE(png_count_near(px, 112, 176, 232), 2500u * area) << out;
        EXPECT_GE(png_count_near(px, 236, 238, 230), 800u * area) << out;
    }
}
