// hud_shot.h: the pieces of the HUD's snapshot tool. It runs the HUD's frame order over a named
// page with the real UI system and fonts, draws the UI into an offscreen target on any Vulkan
// device (no window, no 3D scene: the clear colour stands behind the HUD) and writes the last
// frame as a PNG.
#pragma once

#include "engine/gpu/gpu.h"
#include "weather/hud/qv_hud.h"

#include <vector>

struct ShotOptions {
    const char *page;
    u32 case_file;
    u32 width, height;
    u32 text_size;
    u32 frames;
    const char *out;
};

// Parses the command line into options. False with the message (without the "hud-shot: "
// prefix) in error, which holds capacity bytes.
bool shot_parse_args(int argc, char **argv, ShotOptions *out, char *error, u32 capacity);

// A page of the script: prepares the game and HUD before the first frame, then declares its
// elements every frame from the HUD build.
struct ShotPage {
    const char *name;
    void (*setup)(QvGame *game, QvHudState *state);
    void (*build)(QvHudBuildContext *ctx);
};
const ShotPage *shot_find_page(const char *name);
// The pages around the shifts.
void shot_title_setup(QvGame *game, QvHudState *state);
void shot_board_setup(QvGame *game, QvHudState *state);
void shot_board_career_setup(QvGame *game, QvHudState *state);
void shot_ledger_setup(QvGame *game, QvHudState *state);
void shot_briefing_setup(QvGame *game, QvHudState *state);
void shot_settings_setup(QvGame *game, QvHudState *state);
void shot_front_build(QvHudBuildContext *ctx);
void shot_settings_build(QvHudBuildContext *ctx);
// The pages over the 3D view: labels, inspector and result card; the details panel.
void shot_view_setup(QvGame *game, QvHudState *state);
void shot_view_build(QvHudBuildContext *ctx);
void shot_details_setup(QvGame *game, QvHudState *state);
void shot_details_build(QvHudBuildContext *ctx);
// The guide at its gust lesson and at its experiment card.
void shot_coach_setup(QvGame *game, QvHudState *state);
void shot_coach_experiment_setup(QvGame *game, QvHudState *state);
void shot_coach_build(QvHudBuildContext *ctx);
// "kit, paper" for messages.
const char *shot_page_names(void);

// The offscreen target and its readback.
struct ShotTarget {
    GpuRenderTarget target;
    u32 width, height;
};
bool shot_target_create(ShotTarget *t, u32 width, u32 height);
// Inside a GPU frame: the UI's layers built, then drawn into the cleared target.
void shot_draw(ShotTarget *t, UISystem *ui);
// The target's pixels, RGBA8 rows from the top; empty on failure.
std::vector<u8> shot_read_pixels(const ShotTarget *t);
