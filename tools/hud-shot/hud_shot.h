// hud_shot.h: the pieces of the HUD's snapshot tool. It runs the HUD's frame order over a named
// page with the real UI system and fonts, draws the frame through a renderer whose output is an
// offscreen target, on any Vulkan device (no window, no 3D scene: the renderer's clear colour
// stands behind the HUD) and writes the last frame as a PNG.
#pragma once

#include "hud_shot_steps.h"

#include "engine/gpu/gpu.h"
#include "weather/hud/qv_hud.h"

#include <stdio.h>

#include <string>
#include <vector>

struct ShotOptions {
    const char *page;
    u32 case_file;
    u32 width, height;
    u32 text_size;
    u32 frames;
    QvCoachStep coach_step; // --coach-step: the guide's step over the page, none to leave it
    const char *out;
    u32 check; // --check: the last frame's layout is held to the layout rules
    u32 help;  // --help: print the usage and draw nothing
    u32 sweep; // --sweep: the check over every page of the sweep at its sizes and text sizes
    u32 walk;  // --walk: the guided first shift played from the title at the sweep's sizes
};

// Parses the command line into options. False with the message (without the "hud-shot: "
// prefix) in error, which holds capacity bytes.
bool shot_parse_args(int argc, char **argv, ShotOptions *out, char *error, u32 capacity);
// The whole usage: every option and every page, never cut.
void shot_print_usage(FILE *f);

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
void shot_title_damaged_setup(QvGame *game, QvHudState *state);
void shot_board_setup(QvGame *game, QvHudState *state);
void shot_board_career_setup(QvGame *game, QvHudState *state);
void shot_board_locked_setup(QvGame *game, QvHudState *state);
void shot_board_locked_build(QvHudBuildContext *ctx);
void shot_ledger_setup(QvGame *game, QvHudState *state);
void shot_ledger_empty_setup(QvGame *game, QvHudState *state);
void shot_briefing_setup(QvGame *game, QvHudState *state);
void shot_settings_setup(QvGame *game, QvHudState *state);
void shot_front_build(QvHudBuildContext *ctx);
void shot_settings_build(QvHudBuildContext *ctx);
// The pages over the 3D view: labels, inspector and result card; the details panel.
void shot_view_setup(QvGame *game, QvHudState *state);
// A gust that kept the river under its flood mark, measured a moment ago: its result banner shows.
void shot_measured_gust(QvGame *game);
void shot_view_build(QvHudBuildContext *ctx);
void shot_details_setup(QvGame *game, QvHudState *state);
void shot_details_build(QvHudBuildContext *ctx);
// The guide at its gust lesson, at its experiment card, and over an order's result banner.
void shot_coach_setup(QvGame *game, QvHudState *state);
void shot_coach_experiment_setup(QvGame *game, QvHudState *state);
void shot_coach_banner_setup(QvGame *game, QvHudState *state);
void shot_coach_under_setup(QvGame *game, QvHudState *state);
void shot_coach_banner_build(QvHudBuildContext *ctx);
void shot_coach_build(QvHudBuildContext *ctx);
// The guide's card at a given step (a guided one, welcome..chance) over the desk of a coach page;
// returns the step time to hold it at.
f32 shot_coach_step(QvGame *game, QvHudState *state, QvCoachStep step);
// Keeps the guide at the step after each frame's input: the step's own rules would move on (the
// watch ends when Cloud A arrives, the rain step needs a pin) while the page settles.
void shot_coach_hold(QvHudState *state, QvCoachStep step, f32 time);
// "kit, paper" for messages.
const char *shot_page_names(void);
// Every page in table order; null past the count.
u32 shot_page_count(void);
const ShotPage *shot_page_at(u32 i);
// What --sweep checks: every page (each case file a page tells apart), and the guide at each of
// its steps. A coach step of none leaves the page as it is.
struct ShotSweepEntry {
    const char *page;
    u32 case_file;
    QvCoachStep coach_step;
};
u32 shot_sweep_count(void);
const ShotSweepEntry *shot_sweep_at(u32 i);
// The window sizes and text sizes the sweep and the walk play at: the two common windows at 100 %
// and 130 %, and the windows the large text sizes must shrink in (the smallest, a 4:3 one, two
// portrait ones).
struct ShotSize {
    u32 width, height, text_size;
};
u32 shot_size_count(void);
const ShotSize *shot_size_at(u32 i);

// A label's box and the point it labels.
struct QvHudTagMark {
    QvHudRect box;
    f32 point[2];
};

// The guide in the last frame of a page: its step and whether its card was laid out.
struct ShotGuide {
    QvCoachStep step;
    bool drawn;
    bool covers; // the guide found no free place of its card's size
    QvHudRect card;
    // What the step's card must leave in view (its named desk pieces and the banners), as laid out.
    const char *kept[8];
    QvHudRect kept_box[8];
    u32 kept_count;
    // The map points the step's words name (its cloud, the farms), where they lie on screen.
    const char *named[2];
    f32 named_at[2][2];
    u32 named_count;
    // The guide's tag over the named cloud is drawn (or the cloud is off screen).
    bool cloud_tag_due, cloud_tag_drawn;
    // The named cloud's name: due while the cloud's middle is in view clear of the desk, and where
    // it was drawn (width 0: not drawn).
    bool cloud_name_due;
    QvHudRect cloud_name;
    // The named cloud's disc on screen (x, y, radius; radius 0: none), its tag and where the aimed
    // order's course ends ("+30s"), as drawn (width 0: not drawn).
    f32 cloud_disc[3];
    QvHudRect cloud_tag, course_end;
    // The floating notes of the frame (the toast, the banners), which keep off all of those.
    const char *note[3];
    QvHudRect note_box[3];
    u32 note_count;
    // Every map tag of the frame and the point it labels.
    QvHudTagMark tags[QV_HUD_LABELS];
    u32 tag_count;
    // The gust aimed at its lesson: the tag where Cloud A reaches the farms, which its card names,
    // is due (its point in view clear of the desk) and drawn.
    bool arrival_tag_due, arrival_tag_drawn;
    // Every label on the map as laid out (place names, tags, the clouds' names), what it is, and
    // whether the HUD's tags know it only as laid out the frame before (a cloud's labels).
    QvHudRect labels[40];
    const char *label_what[40];
    bool label_late[40];
    u32 label_count;
};

void shot_read_guide(ShotGuide *guide, const QvGame *game, const QvHudState *state, const QvPresentCamera *camera,
                     u32 width, u32 height);
void shot_note_named(ShotGuide *guide, const QvGame *game, const QvHudState *state, const QvPresentCamera *camera,
                     u32 width, u32 height);
// The guide shows a card at every step but the first rain's watch, free play and its end; a card
// never covers what its step names (on the desk or on the map) nor a banner, and the tags it puts
// over its cloud and where the gust brings it are drawn. No map label lies on another. The step's
// row agrees with what its words name (shot_check_step_row).
void shot_check_guide(std::vector<std::string> *faults, const ShotGuide &guide);

// The county's tiles and clouds painted flat under the HUD, through the fake camera.
void shot_paint_county(QvHudBuildContext *ctx);
// The guided first shift played from the title to the results at 1280x720 and 1920x1080, text
// sizes 1 and 3, every frame checked; one line per fault in faults. Returns the walks played.
// With a target, only its size at text_size is played and a picture of every step (and of the
// results) is written into the folder out.
struct ShotTarget;
u32 shot_walk(UISystem *ui, Camera *camera, QvPresentCamera *block, ShotTarget *target, u32 text_size,
              const char *out, std::vector<std::string> *faults);

// The offscreen target, the renderer drawing into it and the readback.
struct RendererState;
struct Camera;
struct ShotTarget {
    GpuRenderTarget target;
    RendererState *renderer;
    u32 width, height;
};
// The target and a renderer on it as its output; false when the target cannot be made.
bool shot_target_create(ShotTarget *t, u32 width, u32 height);
// The UI as the renderer's feature; false when the renderer refuses it.
bool shot_attach_ui(ShotTarget *t, UISystem *ui);
// Inside a GPU frame: the renderer's frame over the clear colour, the UI's layers built before
// its shadows and drawn in its overlay.
void shot_draw(ShotTarget *t, UISystem *ui, const Camera *camera);
// A frame that is not drawn still rasterises the glyphs it asked for, for the next frame's upload.
void shot_rasterise_glyphs(UISystem *ui);
// The target's pixels, RGBA8 rows from the top; empty on failure.
std::vector<u8> shot_read_pixels(const ShotTarget *t);

// The layout rules over the last frame's layout (texts inside their boxes, panels apart, world
// labels off the panels and pages); one line per fault in out. ui_scale tells titles from labels.
// guide_covers: the guide's card found no free place of its size and may lie over a panel.
void shot_check_layout(std::vector<std::string> *out, u32 width, u32 height, f32 ui_scale, bool guide_covers,
                       Allocator *a);
