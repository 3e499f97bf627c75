// qv_present.h: the game's 3D scene, a read-only picture of the simulated county. All of its
// state is QvPresent, one fixed-size record in the zeroed game state block; two entry points
// drive it from the game's hooks on lane 0: qv_present_init once, qv_present_update every frame
// (after qv_present_camera_update, the HUD's input and the tick). The scene never writes the game.
// Renderer and asset handles that are stale or null are ignored by those services, so the
// per-frame steps only move, show, hide and recolour objects made during start-up.
#pragma once

#include "engine/assets/assets.h"
#include "engine/input.h"
#include "engine/rendering/camera.h"
#include "engine/rendering/renderer_output.h"
#include "lib/base.h"
#include "lib/math_types.h"
#include "lib/memory.h"
#include "weather/present/qv_present_land.h"
#include "weather/present/qv_present_records.h"
#include "weather/rules/qv_game.h"

struct RendererState;
struct GizmoSystem;
struct GpuTextureDesc;

enum {
    QV_PRESENT_SPRITES = 4,
    QV_PRESENT_LEGENDS = 9,
    QV_PRESENT_PANEL_RECTS = 12,
    QV_PRESENT_MATERIALS = 9,
    QV_PRESENT_MODELS = 17,
    QV_PERF_WINDOW = 1200,
    QV_PERF_RETAINED = 32,
    // 0.1 ms bins up to 2 s: a software GPU draws frames far past 100 ms.
    QV_PERF_BINS = 20000,
    QV_PERF_SPIKES = 24,
    QV_BUILD_KINDS = 6,
};

// What the staged build did in a frame.
enum QvBuildKind : u32 {
    QV_BUILD_NONE = 0,
    QV_BUILD_PERSISTENT = 1,
    QV_BUILD_MAP = 2,
    QV_BUILD_COUNTRYSIDE = 3,
    QV_BUILD_PROPS = 4,
    QV_BUILD_MODEL_UPLOAD = 5,
};

// A screen rectangle in pixels, y down.
struct QvHudRect {
    f32 x, y, width, height;
};

struct QvSceneViewRect {
    QvHudRect rect;
    u32 valid;
};

struct QvScenePanelRects {
    QvHudRect rects[QV_PRESENT_PANEL_RECTS];
    u32 ids[QV_PRESENT_PANEL_RECTS]; // the panel's element id, 0 when unknown
    u32 count;
    u32 valid;
};

// The free part of the window that the HUD leaves to the 3D view (pixels, y down).
typedef void (*QvFreeViewRectFn)(QvHudRect *out, f32 width, f32 height);

// The live sky and light mood; colours are sRGB 0..1.
struct QvSkyMood {
    f32 sun_direction[3];
    f32 light_color[4];
    f32 light_intensity;
    f32 ambient_color[4];
    f32 ambient_intensity;
    f32 horizon_color[4];
    f32 ground_tint[4];
    f32 dry_color[4];
    f32 haze, overcast, storm, warmth;
    f32 exposure_scale;
};

// One frame's timing record; times are milliseconds.
struct QvPerfFrame {
    u64 frame;
    f32 frame_ms;
    f32 present_ms;
    f32 assets_ms;
    f32 game_ms;
    f32 ui_audio_ms;
    f32 renderer_ms;
    f32 build_ms;
    f32 scene_ms;
    f32 clouds_ms;
    f32 effects_ms;
    f32 overlays_ms;
    f32 perf_log_ms;
    u32 build_kind;
    u32 build_step;
    i32 tool;
    i32 phase;
    f32 town_ms, mood_land_ms, tiles_ms, crops_ms;
};

struct QvPerfWindow {
    u64 frame;
    f32 p50, p95, p99, max;
    f32 present_max;
};

// One map cell's scene record, filled by the map build; zeroed by the map reset.
struct QvPresentCell {
    u64 material;      // MaterialHandle of the cell's own material; 0 until the map is built
    f32 shown_glow;    // fire glow last written to the material
    u64 instance;      // the crop or tree prop; 0: none
    f32 shown_color[4]; // sRGB last written to the material; (-1, -1, -1, 1): none yet
    f32 yaw;           // radians
    f32 lean[2];       // x, z
    f32 lean_velocity[2];
    u8 variant;        // prop variant 1..5, 0: none
    u8 crossing;       // river crossing: 0 north-south, 1 east-west, 2 bend or lone cell
    f32 growth;        // 0..1
};

// ---- Start-up resources, sky and clouds. ----
enum {
    QV_WORLD_MESHES = 20,
    QV_CLOUD_SLOTS = 8,
    QV_CLOUD_PUFFS = 30,
    QV_FX_BATCHES = 7,
    QV_FX_MATERIALS = 4,
    QV_POOL_MAX = 320,
    QV_FIRE_LIGHTS = 6,
    QV_BEAM_LIGHTS = 4,
    QV_LAND_PUFFS = 16,
    QV_PROP_PAIRS = 64,
    QV_FX_SCRATCH_ROWS = 2048,
    QV_JITTER_RECORDS = 1024,
};

// Instances made hidden at start-up; qv_pool_show shows a prefix of them.
struct QvInstancePool {
    u64 instances[QV_POOL_MAX];
    u32 size;
    u32 shown;
};

// The distance fog the sky writes, as last handed to the renderer.
struct QvFogDesc {
    u32 mode;
    f32 color[4];  // sRGB
    f32 density, start, end;
    u32 sky_unfogged;
};

// One local light's parameters (sRGB colour; cone_outer 0 for a point light).
struct QvLocalLightDesc {
    f32 position[3];
    f32 radius;
    f32 color[3];
    f32 intensity;
    f32 direction[3];
    f32 cone_outer, cone_inner;
    u32 kind;
};

struct QvPresent {
    // Post-processing base and the planning framing's east margin.
    PostProcessingParams post_base;
    u32 post_base_captured;
    f32 map_margin_east;

    // Services.
    RendererState *renderer;
    AssetSystem *assets;
    Allocator allocator;
    GizmoSystem *gizmos;
    QvFreeViewRectFn free_view_rect;  // null: the whole window is free

    // Camera views.
    f32 view_focus[3], view_yaw, view_pitch, view_distance;
    f32 goal_target[3], goal_yaw, goal_distance;
    f32 framed_distance, framed_target[3];
    f32 planning_distance, planning_target[3], planning_shift_x, planning_shift_y;
    f32 scenic_pitch, scenic_distance, scenic_shift_y, scenic_target[3];
    f32 lens_shift_x, lens_shift_y, view_fov;
    u32 scenic_toggle, view_scenic;
    f32 scenic_blend;
    u32 on_title_board, tool_armed;
    u32 auto_frame;
    u32 framed_width, framed_height;
    f32 framed_rect[4];
    u32 coach_hold;  // the tutorial coach holds the camera

    // Start-up.
    u32 ready;
    u32 startup_stage;
    u32 materials_failed_reported;  // bit i: material i's failure has been logged
    AssetHandle ground_mat_asset, water_mat_asset, cloud_mat_asset, fx_mat_asset, fx_solid_mat_asset;
    AssetHandle paint_mat_asset;
    AssetHandle model_asset[QV_PRESENT_MODELS];

    // ---- Map and build state read by this driver; the staged builds extend this group. ----
    u64 build_budget_ns;      // staged work a frame may take, set by the game; 0: one unit a frame
    u32 map_step;             // non-zero while a map build runs
    u32 map_build_count;
    u32 props_built_map;      // map_build_count the hero props were placed for
    u32 bridge_present;
    f32 bridge_x, bridge_z;
    f32 town_centre[2];       // world x, z; zero until the countryside build has run
    u32 tint_refresh_tick;
    f32 order_flash_age;      // -1: no filed-order flash
    u32 map_instance_count;   // live instances made for the map (cell props, layer parts)
    u32 map_material_count;   // live material instances made for the map
    // ---- end of the group ----

    // ---- Staged builds: map layers, scene models, countryside and hero props. ----
    u64 model_handle[QV_PRESENT_MODELS];
    f32 model_bounds[QV_PRESENT_MODELS][6]; // min x, y, z, max x, y, z; min y > max y: failed
    u32 model_refused; // bit per model: a placement was refused in this props build
    u32 stand_in_refused; // bit per model: a stand-in held to its share was refused in this build
    u32 props_again;      // the props build starts again, keeping the refusals it has made
    // Bits per model: its upload was refused for room others held in this props build, and in
    // the last one (tried first in the next, so the room given back goes to it).
    u32 model_waiting, model_waited;
    u32 map_target_version, map_target_scenario;
    u64 map_target_hash, map_built_hash;
    u32 map_built_version, map_built_scenario;
    Arena *map_arena;                       // of a running map build, else null
    MeshBuilder map_builder;
    QvMapLayer layers[3];
    f32 bridge_yaw;
    f32 river_east_west, river_north_south;
    u8 cell_water_distance[QV_ROWS][QV_COLS];
    u64 plain_material;                     // the scene's plain material, made on first use
    QvLand land;
    u32 land_step, land_built_map;
    u64 land_built_hash;
    f32 land_ms_total, land_ms_slowest;
    u32 land_ground_vertex_count, land_tree_count;
    f32 *land_grid_x, *land_grid_z;
    u16 land_grid_width, land_grid_depth;
    f32 *land_grid_positions, *land_grid_attributes;
    u64 land_ground_submesh, land_ground_instance, land_stream_submesh;
    QvMapLayer land_layers[2];              // 0 man-made parts, 1 trees
    MeshBuilder land_builder;
    Arena *land_builder_arena, *land_scratch_arena;
    QvHeroProp props[QV_MAX_HERO_PROPS];
    u32 prop_count, props_step;
    f32 props_ms_total, props_ms_slowest;
    u64 model_material[QV_PRESENT_MODELS];
    f32 office[4];                          // x, y, z of the office and its roof top
    QvTownBuild town;
    u32 town_build_step;

    // Sky mood and the frame's clear colour.
    QvSkyMood mood;
    u32 mood_ready;
    f32 sky_clear_color[4];

    QvPresentCell cells[QV_ROWS][QV_COLS];
    AssetHandle fx_add_mat_asset;

    // Wind vane.
    u32 vane_placed;
    f32 vane_position[3];
    f32 vane_yaw;
    f32 vane_time;
    u64 vane_instance;

    // Ground level of each cell as drawn (river and bridge cells at -2.4).
    f32 cell_ground_level[QV_ROWS][QV_COLS];
    f32 effects_density;

    // Perf windows.
    u64 perf_frame_counter;
    u64 perf_prev_start_ns;
    QvPerfFrame perf_current;
    f32 *perf_frame_ms;
    f32 *perf_present_ms;
    u32 perf_window_count;
    u64 perf_window_start_ns;  // start of the window's first record
    QvPerfFrame perf_window_worst;
    u64 perf_shadow_tris, perf_static_redraws;
    u32 perf_summary_enabled;
    u32 perf_retained_count;
    QvPerfWindow perf_retained[QV_PERF_RETAINED];
    QvPerfFrame perf_lifetime_worst;
    QvPerfFrame perf_kind_worst[QV_BUILD_KINDS];
    u32 *perf_bins;
    u64 perf_post_init_first;
    u64 perf_post_init_frames;
    u64 perf_post_init_ns;  // when the first frame with the county built began
    const char *perf_quality_name;  // the renderer's level at exit, set by the game's stop
    QvPerfFrame perf_spikes[QV_PERF_SPIKES];
    f32 perf_spike_seconds[QV_PERF_SPIKES];
    u32 perf_spikes_kept, perf_spikes_total;
    u64 perf_start_ns;

    // Map overlay: bit r set while the marks of map-key row r are drawn.
    u32 overlay_legend_mask;

    // Tool icons: 96 x 96 textures, present when the upper 32 bits are not zero.
    u64 sprites[QV_PRESENT_SPRITES];
    u32 sprites_ready;

    AssetHandle land_mat_asset, sky_mat_asset;

    // Written by the HUD outside phase 3.
    QvSceneViewRect scene_view_rect;
    QvScenePanelRects scene_panel_rects;

    // The town's look, written by the game's town sync; the scene shows and hides its groups
    // when the dirty flag is set.
    u32 town_stage;       // 0..4
    u32 town_scars;       // look bits
    u32 town_county;      // region when below 3, else 0
    u32 town_state_dirty;

    // Map-key swatches, 64 x 40, one per map-key row.
    u64 legends[QV_PRESENT_LEGENDS];
    u32 legends_ready;

    // ---- Start-up resources, sky and clouds (made once, never destroyed). ----
    u64 world_meshes[QV_WORLD_MESHES];
    u64 prop_material, tint_material, ground_material, water_material;
    u64 cloud_materials[QV_CLOUD_SLOTS];
    u64 cloud_base_material, storm_cloud_material, vane_material;
    u64 fx_base_material, fx_solid_base_material, fx_add_base_material;
    u64 batch_materials[QV_FX_BATCHES];
    u64 batches[QV_FX_BATCHES];
    u64 fx_materials[QV_FX_MATERIALS];  // A rain shafts, B flames, C soot, D sun beams
    u8 *ground_pixels, *info_pixels;    // 20 x 12 RGBA8 each
    u64 ground_tex, info_tex;
    u64 water_box;
    u64 cloud_puffs[QV_CLOUD_SLOTS][QV_CLOUD_PUFFS];
    QvInstancePool shaft_pool, flame_pool, soot_pool, plume_pool, beam_pool, steam_pool;
    u64 fire_lights[QV_FIRE_LIGHTS];
    u64 beam_lights[QV_BEAM_LIGHTS];
    f32 *fx_scratch;    // 2,048 rows of ten floats: position, rotation, scale
    f32 *jitter_table;  // 1,024 records of six floats
    f32 water_level;
    f32 ground_tint_cache[4];
    u64 land_material, sky_material, grid_material_a, grid_material_b;
    u64 land_plain_materials[2];  // the second follows the mood
    u64 bright_cloud_material, steam_cloud_material;
    u64 sky_dome, sea_plane;
    u64 land_puffs[QV_LAND_PUFFS];
    u64 prop_pairs[QV_PROP_PAIRS][2];
    u64 prop_single;
    // Written by the countryside build; read by the sky.
    u32 land_built_county;
    u64 land_stream_instance;
    // Clouds, per slot.
    i32 cloud_shown_id[QV_CLOUD_SLOTS];
    u32 cloud_visible[QV_CLOUD_SLOTS];
    f32 cloud_rain[QV_CLOUD_SLOTS];
    f32 cloud_opacity[QV_CLOUD_SLOTS];
    f32 cloud_sunbreak[QV_CLOUD_SLOTS];
    f32 cloud_color_cache[QV_CLOUD_SLOTS][3];
    f32 cloud_look_cache[QV_CLOUD_SLOTS][4];
    f32 cloud_hole_cache[QV_CLOUD_SLOTS][4];
    f32 cloud_layout[QV_CLOUD_SLOTS][QV_CLOUD_PUFFS][6];
    QvFogDesc fog;
    u32 fog_set;

    // ---- Weather on the map: tint, damage, water, flood and effects. ----
    u64 ground_tex_key, info_tex_key;
    f32 cell_flood[QV_ROWS][QV_COLS];
    u64 model_base_material[QV_PRESENT_MODELS];
    u64 model_damage_material[QV_PRESENT_MODELS];
    f32 flood_amount, high_water_mark, flood_residue;
    f32 smoulder[QV_ROWS][QV_COLS];
    f32 fire_light_strength[QV_FIRE_LIGHTS];
    f32 sun_presence[QV_MAX_LENSES];
    u32 rain_count, splash_count, spark_count, gust_count;  // batch counts last handed over
    u32 fire_light_count;
    f32 fire_candidates[QV_FIRE_LIGHTS][4];  // x, y, z, strength
    // Filed-order flash of the overlay (its age is order_flash_age).
    u32 order_flash_seen;
    QvOrder order_flash_order;
    f32 order_flash_point[3];
};

// The camera the HUD projects and picks with: the app's camera as the camera update left it.
typedef Camera QvPresentCamera;

struct QvDistrictLabel {
    u32 kind;
    u32 first_column, end_column;
    u32 min_count;
    const char *caption;
};

static inline bool qv_present_texture_ready(u64 handle) { return (handle >> 32) != 0; }

// ---- Frame driver. ----
// allocator is copied: the perf window takes its buffers from it.
void qv_present_init(QvPresent *present, RendererState *renderer, AssetSystem *assets, Allocator allocator);
// dt is already clamped by the caller to at most 0.1 s; time is the engine's time in seconds.
void qv_present_update(QvPresent *present, const Camera *camera, const QvGame *game, f32 dt, f32 time);
// 1 when each of the nine materials is ready or has failed; logs each failed one at ERROR, once
// per material. The start-up stages leave a failed material's things out.
i32 qv_present_materials_ready(QvPresent *present);
void qv_present_set_lights(QvPresent *present);
// The monotonic clock the driver and the perf windows read; tests replace it (null restores).
void qv_present_set_clock(u64 (*now_ns)(void));
u64 qv_present_now_ns(void);

// ---- Sky mood. ----
QvSkyMood *qv_sky_mood_preset(QvSkyMood *out, i32 scenario);
// 1 when the lights must be set again.
i32 qv_sky_mood_ease(QvPresent *present, u32 scenario, f32 dt);

// ---- Camera views. ----
void qv_present_camera_init(QvPresent *present);
void qv_present_camera_update(QvPresent *present, Camera *camera, const JxInputState *input, u32 captured,
                              f32 dt, u32 width, u32 height);
void qv_view_frame(QvPresent *present, const QvHudRect *free_rect, u32 width, u32 height);
void qv_view_apply_preset(QvPresent *present);
void qv_view_reset(QvPresent *present);

// ---- Picking and projection (pure queries). ----
bool qv_pick_ground_cell(const QvPresent *scene, const QvPresentCamera *camera, f32 x, f32 y, u32 width,
                         u32 height, f32 out_point[2]);
i32 qv_pick_cloud(const QvPresent *scene, const QvPresentCamera *camera, const QvGame *game, f32 x, f32 y,
                  u32 width, u32 height);
// A cloud's body as a click picks it: a ball this high over its centre, this many units across
// per cell of its radius (one cell at the least).
inline constexpr f32 QV_CLOUD_BODY_HEIGHT = 30.0f;
inline f32 qv_cloud_body_radius(const QvCloud &c) { return 8.5f * (c.radius > 1 ? c.radius : 1); }
bool qv_cloud_display_state(const QvGame *game, u32 slot, QvCloud *out);
f32 qv_tile_ground_height_at(const QvGame *game, f32 column, f32 row);
bool qv_project_to_screen(const QvPresentCamera *camera, const f32 world[3], u32 width, u32 height,
                          f32 out[2]);
bool qv_rect_list_overlap(const QvHudRect *rects, u32 count, const f32 centre[2], u32 chars, f32 size);

// ---- Perf windows. ----
void qv_perf_frame(QvPresent *present, u64 now_ns);
void qv_perf_summary(QvPresent *present);
f32 qv_perf_frame_time_percentile(const QvPresent *present, f32 fraction);
const char *qv_build_kind_label(u32 kind);

// Renderer figures the perf window reports; zero where the renderer keeps none.
struct QvRendererFigures {
    u64 shadow_tris, static_redraws;
    u32 instances, transparent, materials, ranges;
    u64 vertex_bytes;
    f32 gpu_ms;
    i32 quality;
};
void qv_present_renderer_figures(RendererState *renderer, QvRendererFigures *out);
// A texture on the device; 0 when it could not be made.
u64 qv_present_make_texture(const GpuTextureDesc *desc);

// ---- Map helpers the HUD reads (their Parts extend these). ----
f32 qv_tile_moisture_at(const QvWorld *world, f32 column, f32 row);
void qv_district_label(u32 district, QvDistrictLabel *out);

// ---- Steps of the other scene Parts; empty until those land. ----
void qv_present_world_meshes(QvPresent *present);
void qv_present_scene_resources(QvPresent *present, const QvGame *game);
void qv_present_bake_sprites(QvPresent *present);
void qv_present_land_sky_resources(QvPresent *present);
void qv_present_prop_pools(QvPresent *present);
// Paints map-key swatch kind (above 8: the tool target) as RGBA8; nothing without a buffer or size.
void qv_legend_swatch_paint(u32 kind, u32 width, u32 height, f32 scale, u8 *pixels);
// Staged build work for this frame: units while build_budget_ns lasts (at least one, at most 64).
void qv_present_staged_builds(QvPresent *present, const QvGame *game);
// The frame's build budget after a frame of last_frame_ns: half of it, from 4 ms to 100 ms, so a
// slow device builds the county in as few frames as a fast one and neither stalls for long.
u64 qv_build_budget_ns(u64 last_frame_ns);
void qv_present_town_state_apply(QvPresent *present);
void qv_present_cell_lean(QvPresent *present, const QvWorld *world, f32 dt, f32 time);
void qv_present_crop_update(QvPresent *present, const QvWorld *world, f32 dt);
void qv_present_sky_update(QvPresent *present, const Camera *camera, f32 time);
void qv_present_map_tint(QvPresent *present, const QvWorld *world);
void qv_present_water_update(QvPresent *present, const QvGame *game, f32 dt);
void qv_present_flood_debris(QvPresent *present, const QvWorld *world, f32 time);
void qv_present_clouds_update(QvPresent *present, const Camera *camera, const QvGame *game, f32 dt, f32 time);
void qv_present_weather_effects(QvPresent *present, const Camera *camera, const QvGame *game, f32 time, f32 dt);
void qv_present_overlay(QvPresent *present, const QvGame *game, f32 dt, f32 time);
