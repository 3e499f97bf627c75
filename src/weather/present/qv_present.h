// qv_present.h: what the HUD uses of the scene presentation: the scene state's textures, flags
// and screen rectangles, the camera block, the world picks, the eased cloud positions and a few
// map helpers. The scene owns and extends this header; the HUD only reads and writes the fields
// below.
#pragma once

#include "lib/base.h"
#include "lib/math_types.h"
#include "weather/rules/qv_game.h"

enum { QV_PRESENT_SPRITES = 4, QV_PRESENT_LEGENDS = 9, QV_PRESENT_PANEL_RECTS = 12 };

// A screen rectangle in pixels.
struct QvHudRect {
    f32 x, y, width, height;
};

struct QvSceneViewRect {
    QvHudRect rect;
    u32 valid;
};

struct QvScenePanelRects {
    QvHudRect rects[QV_PRESENT_PANEL_RECTS];
    u32 count;
    u32 valid;
};

struct QvPresent {
    u32 ready;                         // the start-up stages are done
    f32 ground_height[QV_ROWS][QV_COLS];
    u64 sprites[QV_PRESENT_SPRITES];   // 96 x 96; present when the upper 32 bits are not zero
    u32 sprites_ready;
    u64 legends[QV_PRESENT_LEGENDS];   // 64 x 40, one per map-key row
    u32 legends_ready;
    u32 map_marks;                     // bit r: the marks of map-key row r are drawn
    QvSceneViewRect scene_view_rect;   // written by the HUD outside phase 3
    QvScenePanelRects scene_panel_rects;
    // The town's look, written by the game's town sync; the scene shows and hides its groups
    // when the dirty flag is set.
    u32 town_stage;       // 0..4
    u32 town_scars;       // look bits
    u32 town_county;      // region when below 3, else 0
    u32 town_state_dirty;
};

// The scene's camera block.
struct QvPresentCamera {
    mat4 view_proj;
    f32 focus_goal[3];
    f32 distance_goal;
    u32 follow_planning;  // the scene copies the planning view into the goals every frame
    u32 coach_hold;       // the map marks leave some marks out
    f32 planning_focus[3];
    f32 planning_distance;
};

struct QvDistrictLabel {
    u32 kind;
    u32 first_column, end_column;
    u32 min_count;
    const char *caption;
};

static inline bool qv_present_texture_ready(u64 handle) { return (handle >> 32) != 0; }

bool qv_pick_ground_cell(const QvPresent *scene, const QvPresentCamera *camera, f32 x, f32 y, u32 width,
                         u32 height, f32 out_point[2]);
i32 qv_pick_cloud(const QvPresent *scene, const QvPresentCamera *camera, const QvGame *game, f32 x, f32 y,
                  u32 width, u32 height);
bool qv_cloud_display_state(const QvGame *game, u32 slot, QvCloud *out);
bool qv_project_to_screen(const QvPresentCamera *camera, const f32 world[3], u32 width, u32 height,
                          f32 out[2]);
bool qv_rect_list_overlap(const QvHudRect *rects, u32 count, const f32 centre[2], u32 chars, f32 size);
f32 qv_tile_moisture_at(const QvWorld *world, f32 column, f32 row);
void qv_district_label(u32 district, QvDistrictLabel *out);
