// qv_present.cpp: the scene's init and frame driver: the start-up stages gated on the nine
// materials, the fixed order of the per-frame steps with their timing, the lights from the mood,
// and the small steps without a home of their own (wind vane, fire glow, effects density).
#include "weather/present/qv_present.h"
#include "weather/present/qv_present_resources.h"

#include "engine/gpu/gpu.h"
#include "engine/rendering/gizmos.h"
#include "engine/rendering/material.h"
#include "engine/rendering/renderer.h"
#include "engine/rendering/renderer_models.h"
#include "lib/thread_context.h"
#include "os/os_log.h"
#include "os/os_time.h"
#include "weather/rules/qv_query.h"

#include <math.h>
#include <string.h>

// Loads the scene's materials and models, builds the scene over several frames, then moves it each
// frame from a game state it only reads. qv_present_init has to come first, because it sets the
// services and the mood that later calls use. Each update then checks the materials, runs one
// start-up stage a frame until ready is set, and stops early while a map build is under way. After
// that the steps pass results on through QvPresent: the eased mood feeds the lights, the clear
// colour and the tint.
static const char *const k_material_paths[QV_PRESENT_MATERIALS] = {
    "weather/materials/qv_ground_mat.jxt",   "weather/materials/qv_water_mat.jxt",
    "weather/materials/qv_cloud_mat.jxt",    "weather/materials/qv_fx_mat.jxt",
    "weather/materials/qv_fx_solid_mat.jxt", "weather/materials/qv_fx_add_mat.jxt",
    "weather/materials/qv_land_mat.jxt",     "weather/materials/qv_sky_mat.jxt",
    "weather/materials/qv_paint_mat.jxt"};

// The position in this list is the model's index in model_asset, so reordering the names changes
// which model each slot holds.
static const char *const k_model_names[QV_PRESENT_MODELS] = {
    "house_a",    "house_b", "house_c", "barn",      "bridge",     "mill",     "boulder",
    "office",     "house_blue", "house_red", "windmill", "stall", "fountain", "lighthouse",
    "pier",       "boat",    "harbour_house"};

// QV_ASSET_FAILED is compared with the result of asset_get_state, so it has to match the asset
// system's own number for a failed load.
enum { QV_ASSET_FAILED = 5, QV_LEGEND_W = 64, QV_LEGEND_H = 40 };

static f32 ms_since(u64 now, u64 earlier) { return (f32)os_ns_to_ms(os_elapsed_ns(now, earlier)); }

// The material handles in the order of the start-up check.
static AssetHandle *material_slot(QvPresent *p, u32 i)
{
    // This order has to match k_material_paths: init loads path i into slot i, and bit i of
    // materials_failed_reported stands for the same material.
    AssetHandle *slots[QV_PRESENT_MATERIALS] = {&p->ground_mat_asset, &p->water_mat_asset,    &p->cloud_mat_asset,
                                                &p->fx_mat_asset,     &p->fx_solid_mat_asset, &p->fx_add_mat_asset,
                                                &p->land_mat_asset,   &p->sky_mat_asset,      &p->paint_mat_asset};
    return slots[i];
}

void qv_present_set_lights(QvPresent *p)
{
    const QvSkyMood &m = p->mood;
    RendererDirectionalLight sun{};
    sun.direction = v3{m.sun_direction[0], m.sun_direction[1], m.sun_direction[2]};
    sun.color = v4{m.light_color[0], m.light_color[1], m.light_color[2], 1.0f};
    sun.intensity = m.light_intensity;
    sun.cast_shadows = 1;
    renderer_set_directional_lights(p->renderer, &sun, 1);

    RendererSceneSettings s{};
    s.ambient = v4{m.ambient_color[0], m.ambient_color[1], m.ambient_color[2], m.ambient_color[3]};
    s.ambient_intensity = m.ambient_intensity;
    s.shadow_color = v4{0.16f, 0.19f, 0.27f, 1.0f};
    s.shadow_filter = 3;  // high
    // With cells 8 units wide, 0..160 by 0..96 holds 20 by 12 cells; the box adds 6 units on each
    // side.
    s.shadow_fit_bounds = aabb{v3{-6, -12, -6}, v3{166, 18, 102}};  // the map with a margin
    renderer_set_scene_settings(p->renderer, &s);

    // The base is captured once so repeated updates never compound.
    PostProcessingParams *current = renderer_post_processing(p->renderer);
    if (!current) return;
    if (!p->post_base_captured) {
        p->post_base = *current;
        p->post_base_captured = 1;
    }
    // Starts from the live settings so that changes made elsewhere survive; only the exposure is
    // replaced. With a base of 1.2 and a scale of 0.5 it is 0.6 on every call, not 0.3 on the
    // second.
    PostProcessingParams next = *current;
    next.exposure = m.exposure_scale * p->post_base.exposure;
    renderer_set_post_processing(p->renderer, &next);
}

void qv_present_init(QvPresent *p, RendererState *renderer, AssetSystem *assets, Allocator allocator)
{
    p->allocator = allocator;
    p->renderer = renderer;
    p->assets = assets;
    qv_present_camera_init(p);
    p->on_title_board = 1;
    // The state block starts zeroed, and 0 is not the value for "no flash", so it is set here.
    p->order_flash_age = -1;

    GizmoInitDesc g{};
    g.assets = assets;
    g.renderer = renderer;
    g.sample_count = 1;
    p->gizmos = gizmos_create(&g);
    if (p->gizmos) gizmos_attach_to_renderer(p->gizmos, renderer);

    // The preset has to be in place before the clear colour and the lights are taken from it.
    qv_sky_mood_preset(&p->mood, 0);
    memcpy(p->sky_clear_color, p->mood.horizon_color, sizeof p->sky_clear_color);
    qv_present_set_lights(p);

    for (u32 i = 0; i < QV_PRESENT_MATERIALS; i++) {
        AssetLoadDesc d{};
        d.path = k_material_paths[i];
        d.type_name = "MaterialBlobAsset";
        *material_slot(p, i) = asset_load(assets, &d);
    }
    for (u32 i = 0; i < QV_PRESENT_MODELS; i++) {
        char path[96];
        fmt_buf(path, sizeof path, "weather/models/%.glb", k_model_names[i]);
        AssetLoadDesc d{};
        d.path = path;
        d.type_name = "ModelBlobAsset";
        p->model_asset[i] = asset_load(assets, &d);
    }
}

i32 qv_present_materials_ready(QvPresent *p)
{
    i32 all = 1;
    for (u32 i = 0; i < QV_PRESENT_MATERIALS; i++) {
        AssetHandle h = *material_slot(p, i);
        if (asset_is_ready(p->assets, h)) continue;
        // A failure is final: start-up goes on without that material rather than wait for ever.
        if (asset_get_state(p->assets, h) != QV_ASSET_FAILED) {
            // The loop goes on past a material still loading, so a later one's failure is logged
            // in the same frame.
            all = 0;
            continue;
        }
        // Asked every frame, so it is said once.
        if (p->materials_failed_reported >> i & 1) continue;
        p->materials_failed_reported |= 1u << i;
        JX_LOG_ERROR("weather", "qv_present: material asset % failed to load", i);
    }
    return all;
}

static void bake_legends(QvPresent *p)
{
    TempScope scope = temp_scope_begin(scratch_arena(nullptr));
    u32 bytes = QV_LEGEND_W * QV_LEGEND_H * 4;
    // One buffer of 64 * 40 * 4 = 10240 bytes is painted over for each swatch and released at the
    // end, so no texture may go on reading from it.
    u8 *pixels = (u8 *)arena_alloc(scope.arena, bytes, 16, 1);
    for (u32 i = 0; i < QV_PRESENT_LEGENDS; i++) {
        qv_legend_swatch_paint(i, QV_LEGEND_W, QV_LEGEND_H, 4, pixels);
        p->legends[i] = qv_present_rgba_texture(pixels, QV_LEGEND_W, QV_LEGEND_H, 1);
    }
    temp_scope_end(scope);
    p->legends_ready = 1;
}

// The caller raises the stage after each call, so stages 0 to 5 run on successive frames, and the
// last sets ready. The full update first runs on the frame after that.
static void run_startup_stage(QvPresent *p, const QvGame *game, u32 stage)
{
    switch (stage) {
    case 0: qv_present_world_meshes(p); break;
    case 1: qv_present_scene_resources(p, game); break;
    case 2: qv_present_bake_sprites(p); break;
    case 3: qv_present_land_sky_resources(p); break;
    case 4: qv_present_prop_pools(p); break;
    default:
        bake_legends(p);
        p->ready = 1;
        break;
    }
}

static void wind_vane(QvPresent *p, const QvWorld *world, f32 dt)
{
    renderer_set_instance_visible(p->renderer, p->vane_instance, p->vane_placed ? 1 : 0);
    if (!p->vane_placed) return;
    f32 wx = 0, wy = 0;
    // Dividing by 8 turns world units into grid units: x = 84 is column 10.5.
    qv_wind_at(world, p->vane_position[0] / 8.0f, p->vane_position[2] / 8.0f, &wx, &wy);
    f32 s = sqrtf(wx * wx + wy * wy);
    // In still air there is no direction to follow, so the vane keeps its last heading.
    if (s > 0.0001f) {
        // Negating wx turns the vane's local +x into the wind: wind (1, 0) gives atan2(0, -1) =
        // pi, which faces -x.
        f32 d = atan2f(wy, -wx) - p->vane_yaw;
        // Whole turns are taken off so the vane goes the shorter way: a difference of 5 becomes 5
        // - 6.283 = -1.283. NaN fails both comparisons below and becomes 0 instead of staying in
        // vane_yaw for good.
        const f32 two_pi = 6.28318531f;
        // A broken heading difference counts as none.
        if (!(d <= 1000000.0f && d >= -1000000.0f)) d = 0;
        else d -= floorf(d / two_pi + 0.5f) * two_pi;
        // Exponential easing gives the same turn over a given time at any frame rate, and stronger
        // wind turns the vane faster. At s = 0.25 and dt = 0.1, k is exp(-0.5) = 0.61, so 39% of
        // the difference is closed.
        f32 k = expf((-2.5f - 10.0f * s) * dt);
        p->vane_yaw += (1 - k) * d;
    }
    p->vane_time += dt;
    f32 wobble = sinf((20 * s + 3) * p->vane_time) * fminf(s, 0.3f) * 0.125f;
    // A quaternion takes half the angle. The wobble is added after halving, so its peak of 0.3 *
    // 0.125 = 0.0375 swings the vane by 0.075 radians.
    f32 h = 0.5f * p->vane_yaw + wobble;
    LocalTransform t{};
    t.position = v3{p->vane_position[0], p->vane_position[1], p->vane_position[2]};
    t.rotation = quat{0, sinf(h), 0, cosf(h)};
    t.scale = v3{1.3f, 1.3f, 1.3f};
    renderer_set_instance_transform(p->renderer, p->vane_instance, &t);
}

static void fire_glow(QvPresent *p, const QvWorld *world, f32 time)
{
    static const ColorF32 ember{1.0f, 0.4784314f, 0.1333333f, 1.0f};  // #FF7A22
    for (u32 r = 0; r < QV_ROWS; r++) {
        for (u32 c = 0; c < QV_COLS; c++) {
            QvPresentCell &cell = p->cells[r][c];
            // A handle with an empty upper half means the cell has no material yet.
            if ((cell.material >> 32) == 0) continue;
            f32 f = world->cells.fire[r][c], glow = 0, intensity = 0;
            if (f > 0) {
                // Row and column shift the phase, so neighbouring cells do not flicker in step.
                f32 flicker = sinf((f32)r + 3.0f * (f32)c + 7.0f * time);
                // Strength grows with the fire and is full from 50 upwards, since 0.02 * 50 = 1.
                f32 g = fminf(fmaxf(0.02f * f, 0), 1);
                glow = (0.4f * flicker + 0.6f) * g;
                // This is glow times 19660.8, so testing the change in glow below also covers the
                // intensity.
                intensity = (7864.32f * flicker + 11796.48f) * g;
            } else if (cell.shown_glow == 0) {
                // Skips cells that are neither burning nor lit. One whose fire has just gone out
                // falls through with zeros, which turn its glow off.
                continue;
            }
            // Changes of up to 0.03 are not written, to spare material updates. Going out is
            // exempt, or a cell last shown at 0.02 would stay lit.
            if (!(fabsf(glow - cell.shown_glow) > 0.03f || (glow == 0 && cell.shown_glow != 0))) continue;
            cell.shown_glow = glow;
            material_set_color4(p->renderer, cell.material, "emission_color", &ember);
            material_set_float(p->renderer, cell.material, "emission_intensity", intensity);
        }
    }
}

static f32 density_for_quality(i32 level)
{
    if (level <= 0) return 0.45f;
    if (level == 1) return 0.7f;
    return 1.0f;  // also 4, before a level is chosen
}

void qv_present_update(QvPresent *p, const Camera *camera, const QvGame *game, f32 dt, f32 time)
{
    const QvWorld *world = &game->world;
    u64 t0 = qv_present_now_ns();
    // Runs before the counter, start time and record are overwritten below, so it still finds the
    // previous frame's values in them.
    qv_perf_frame(p, t0);
    QvPerfFrame &rec = p->perf_current;
    p->perf_frame_counter++;
    p->perf_prev_start_ns = t0;
    rec = QvPerfFrame{};
    rec.frame = p->perf_frame_counter;
    rec.tool = (i32)game->preview_active;  // the selected tool
    rec.phase = (i32)game->phase;
    u64 t1 = qv_present_now_ns();
    rec.perf_log_ms += ms_since(t1, t0);

    p->on_title_board = game->phase == QV_PHASE_BOARD ? 1 : 0;
    p->tool_armed = game->preview_active != 0 ? 1 : 0;

    if (!p->ready) {
        if (qv_present_materials_ready(p)) {
            rec.build_kind = QV_BUILD_PERSISTENT;
            rec.build_step = p->startup_stage;
            // At most one stage runs per frame, which spreads the start-up work out. The stage
            // number is recorded before it is raised.
            run_startup_stage(p, game, p->startup_stage++);
        }
        u64 now = qv_present_now_ns();
        rec.build_ms += ms_since(now, t1);
        rec.present_ms = ms_since(now, t0);
        return;
    }

    qv_present_staged_builds(p, game);
    u64 t2 = qv_present_now_ns();
    rec.build_ms += ms_since(t2, t1);
    // Nothing else is touched while the map's objects are half made.
    if (p->map_step != 0) {
        rec.present_ms = ms_since(qv_present_now_ns(), t0);
        return;
    }
    // The town's look is applied only when the hero props belong to the current map and no build
    // work was done this frame.
    if (p->props_built_map == p->map_build_count && rec.build_kind == QV_BUILD_NONE)
        qv_present_town_state_apply(p);
    qv_present_cell_lean(p, world, dt, time);
    wind_vane(p, world, dt);
    u64 t3 = qv_present_now_ns();
    rec.town_ms = ms_since(t3, t2);

    i32 lights = qv_sky_mood_ease(p, world->scenario, dt);
    if (lights) qv_present_set_lights(p);
    memcpy(p->sky_clear_color, p->mood.horizon_color, sizeof p->sky_clear_color);
    qv_present_sky_update(p, camera, time);
    QvRendererFigures fig{};
    qv_present_renderer_figures(p->renderer, &fig);
    p->effects_density = density_for_quality(fig.quality);
    u64 t4 = qv_present_now_ns();
    rec.mood_land_ms = ms_since(t4, t3);

    // The tint is redone once per simulation tick, or when the lights changed; frames between
    // ticks skip it.
    if (world->tick != p->tint_refresh_tick || lights) {
        p->tint_refresh_tick = world->tick;
        qv_present_map_tint(p, world);
    }
    u64 t5 = qv_present_now_ns();
    rec.tiles_ms = ms_since(t5, t4);
    qv_present_crop_update(p, world, dt);
    u64 t6 = qv_present_now_ns();
    rec.crops_ms = ms_since(t6, t5);
    // Spans everything since t2, so it contains the town, mood, tile and crop times rather than
    // adding to them.
    rec.scene_ms += ms_since(t6, t2);

    fire_glow(p, world, time);
    qv_present_water_update(p, game, dt);
    qv_present_flood_debris(p, world, time);
    u64 t7 = qv_present_now_ns();
    rec.effects_ms += ms_since(t7, t6);
    qv_present_clouds_update(p, camera, game, dt, time);
    u64 t8 = qv_present_now_ns();
    rec.clouds_ms += ms_since(t8, t7);
    qv_present_weather_effects(p, camera, game, time, dt);
    u64 t9 = qv_present_now_ns();
    // The second share of effects_ms: the clouds run between the two groups of effects and are
    // timed apart.
    rec.effects_ms += ms_since(t9, t8);
    qv_present_overlay(p, game, dt, time);
    u64 t10 = qv_present_now_ns();
    rec.overlays_ms += ms_since(t10, t9);
    rec.present_ms = ms_since(t10, t0);
}
