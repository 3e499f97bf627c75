// ui_paint.h: element paints and backdrops. The post-layout pass, run by ui_end_frame after
// layout, turns gradients, paint layers and backdrop requests into 144-byte paint records,
// queues one backdrop job per blurred element and decides where the UI's pass must be split
// so that everything behind an element is in the target before it is copied. While the frame
// is drawn, each split copies the target, downsamples the jobs into the backdrop atlas and
// blurs them there; the element's quad then samples the atlas through its backdrop record.
//
// Failure: every limit draws the element without its backdrop and logs its warning once in
// the life of the system. Lane 0 only.
#pragma once

#include "engine/ui/ui_declare.h"
#include "engine/ui/ui_draw.h"
#include "lib/base.h"

struct UISystem;

// Warning bits of ui_backdrop_warn.
enum : u32 {
    UI_BACKDROP_WARN_PASS = 1,
    UI_BACKDROP_WARN_SWAPCHAIN = 4,
    UI_BACKDROP_WARN_COPY = 8,
    UI_BACKDROP_WARN_JOBS = 16,
    UI_BACKDROP_WARN_SPLITS = 32,
    UI_BACKDROP_WARN_ATLAS = 64,
    UI_BACKDROP_WARN_WIDE = 128,
    UI_BACKDROP_ATLAS_WIDTH = 2048,
    UI_BACKDROP_ATLAS_MAX_HEIGHT = 4096,
};

// A gradient as a record; scale is pixels per layout unit, hw and hh half the painted box.
UIPaintRecord ui_paint_from_gradient(const UIGradient *gradient, f32 scale, f32 hw, f32 hh);
// Appends the element's records (backdrop, then gradient or paint layers) and notes them in x.
void ui_make_element_paints(UISystem *ui, const LayoutRenderCommand *command, u32 index, UIElementExt *x);

// Shelf packer of the backdrop atlas.
struct UIAtlasPacker {
    u32 cursor_x, shelf_y, shelf_height;
};

// Places a w x h rectangle on the shelves of a width-wide atlas, each rectangle and shelf
// followed by one free texel; false (the shelves untouched) when it would pass max_height.
bool ui_atlas_place(UIAtlasPacker *packer, u32 w, u32 h, u32 width, u32 max_height, u32 *x, u32 *y);

f32 ui_shadow_overflow(const UIElementExt *x, f32 scale);
UIRect ui_command_draw_bounds(const UISystem *ui, const LayoutRenderCommand *command);
// 1 when a job was queued for the element, 0 when not (warned once where that is a limit).
u32 ui_queue_backdrop_job(UISystem *ui, const LayoutRenderCommand *command, u32 index, UIElementExt *x,
                          const UIRect *drawn, u32 drawn_count, u32 *first_since_split, UIAtlasPacker *packer,
                          u32 *needed_height);

// Logs "ui: backdrop-filter: text" unless bit was logged before.
void ui_backdrop_warn(UISystem *ui, u32 bit, const char *text);

// A caller's own pass, ended and begun again around a split when the UI does not draw as a
// renderer's feature (as the feature it splits the renderer's overlay pass and copies the
// renderer's output). suspend answers false when there is no pass to end; then the split is
// skipped. Without hooks nothing is split.
struct UIOverlayPass {
    bool (*suspend)(void *user);
    void (*resume)(void *user);
    void *user;
};
void ui_set_overlay_pass(const UIOverlayPass *pass);

// Runs split's backdrop jobs; split_pass ends and resumes the overlay pass around them and
// puts back scissor (x, y, width, height).
void ui_render_backdrop_filters(UISystem *ui, u32 split, bool split_pass, const f32 scissor[4]);
void ui_backdrop_blur_pass(UISystem *ui, u32 split, u32 direction);
// Makes or reuses the copy of a width x height target; false when it cannot be had.
bool ui_backdrop_copy_texture(UISystem *ui, GpuRenderTarget target, u32 width, u32 height);
