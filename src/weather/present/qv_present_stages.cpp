// qv_present_stages.cpp: the staged-build driver, the map's change keys and the five-step map
// build into three layers and the cell records.
#include "weather/present/qv_present_stages.h"

#include "engine/rendering/material.h"
#include "engine/rendering/renderer_models.h"
#include "lib/fmt.h"
#include "lib/thread_context.h"
#include "os/os_log.h"
#include "os/os_time.h"
#include "weather/present/qv_present_cells.h"
#include "weather/present/qv_present_crops.h"
#include "weather/present/qv_present_town.h"

#include <string.h>

// Rebuilds the scene in small units over several frames: first the map, then the countryside, then
// the props, each waiting for the one before. Hashes of the tiles decide whether a stage is still
// good, so a change that leaves the layout alone costs no meshes. map_build_count ties the stages
// together: it rises with each finished map, and land and props compare the number they were built
// for with it. Step fields in QvPresent hold the place between calls, and 0 means no build is
// running there.
static const u64 FNV_BASIS = 0x14650FB0739D0383ull, FNV_PRIME = 0x100000001B3ull;
// The largest 32-bit value. While tint_refresh_tick holds it, a lower world tick fails the quick
// test in qv_present_map_layers_step and the layout hash is compared instead.
static const u32 TINT_NOW = 0xFFFFFFFFu;
static const f32 RIVER_LEVEL = -2.4f;

static u64 fnv_mix(u64 h, u64 v) { return (h ^ v) * FNV_PRIME; }

static bool is_water(u8 kind) { return kind == QV_TILE_RIVER || kind == QV_TILE_BRIDGE; }

u64 qv_map_layout_hash(const QvWorld *world)
{
    u64 h = FNV_BASIS;
    for (u32 r = 0; r < QV_ROWS; r++)
        for (u32 c = 0; c < QV_COLS; c++) {
            const QvTile t = qv_tile(world, r, c);
            h = fnv_mix(h, t.kind);
            // Only bit 0 of the flags counts; changes in the other bits do not rebuild the map.
            h = fnv_mix(h, t.flags & 1u);
            // Heights count in steps of 1/64, so 0.5 gives 32 and a smaller change can go
            // unnoticed. The cast through i32 keeps negative heights defined, which a direct cast
            // to unsigned would not.
            h = fnv_mix(h, (u32)(i32)(t.height * 64.0f));
        }
    return h;
}

// The height, the cell and the kind each keep bits of their own: the height x 16 as a 32-bit
// field, the cell index and the kind beside it.
u64 qv_land_hash(const QvWorld *world, u32 county)
{
    u64 h = FNV_BASIS ^ (u64)county;
    for (u32 r = 0; r < QV_ROWS; r++)
        for (u32 c = 0; c < QV_COLS; c++) {
            const QvTile t = qv_tile(world, r, c);
            const bool border = r == 0 || r == QV_ROWS - 1 || c == 0 || c == QV_COLS - 1;
            // Inner cells other than town are left out, so changes there keep the countryside as
            // it stands.
            if (!border && t.kind != QV_TILE_TOWN) continue;
            const u64 height = (u64)(u32)(i32)(t.height * 16.0f);
            const u64 v = height << 32 | (u64)(r * QV_COLS + c) << 16 | (u64)t.kind << 8;
            h = fnv_mix(h, v);
        }
    return h;
}

u64 qv_present_scene_plain_material(QvPresent *p, const f32 srgb[4], f32 smoothness)
{
    QvPlainMaterial plain{p->assets, p->paint_mat_asset, p->plain_material};
    const ColorF32 c{srgb[0], srgb[1], srgb[2], srgb[3]};
    const u64 m = qv_present_plain_material(p->renderer, &plain, &c, smoothness);
    // The call may change the material held in plain, so it is copied back for the next call to
    // start from.
    p->plain_material = plain.material;
    return m;
}

u32 qv_layer_take(RendererState *renderer, QvMapLayer *layer, const MeshBuilderSlotResult *slot)
{
    // The layer must be empty on entry, since its old handles are overwritten. Submeshes past the
    // limit are destroyed here because nothing would hold their handles afterwards; the return
    // value is how many were dropped.
    const u32 n = slot->submesh_count, keep = n < (u32)QV_MAP_LAYER_PARTS ? n : (u32)QV_MAP_LAYER_PARTS;
    layer->part_count = keep;
    for (u32 i = 0; i < n; i++) {
        if (i < keep) layer->submesh[i] = slot->submeshes[i];
        else renderer_destroy_submesh(renderer, slot->submeshes[i]);
    }
    return n - keep;
}

void qv_present_layer_split(QvPresent *p, u32 layer, const MeshBuilderSlotResult *slot)
{
    if (qv_layer_take(p->renderer, &p->layers[layer], slot))
        JX_LOG_ERROR("weather", "qv_present: layer % split into % parts, drawing %", layer, slot->submesh_count,
                     (u32)QV_MAP_LAYER_PARTS);
}

void qv_present_map_layers_reset(QvPresent *p)
{
    RendererState *r = p->renderer;
    for (u32 row = 0; row < QV_ROWS; row++)
        for (u32 c = 0; c < QV_COLS; c++) {
            QvPresentCell *cell = &p->cells[row][c];
            // Instances go before the materials and submeshes they draw with. The counters fall
            // only for handles that were really there, and clearing the record makes a second
            // reset harmless.
            if (cell->instance) {
                renderer_destroy_instance(r, cell->instance);
                p->map_instance_count--;
            }
            if (cell->material) {
                renderer_release_material(r, cell->material);
                p->map_material_count--;
            }
            memset(cell, 0, sizeof *cell);
        }
    for (QvMapLayer &layer : p->layers) {
        for (u32 i = 0; i < layer.part_count; i++) {
            if (layer.instance[i]) {
                renderer_destroy_instance(r, layer.instance[i]);
                p->map_instance_count--;
            }
            renderer_destroy_submesh(r, layer.submesh[i]);
        }
        memset(&layer, 0, sizeof layer);
    }
    for (u32 i = 0; i < p->prop_count; i++) model_destroy_instance(r, p->props[i].instance);
    p->prop_count = 0;
    // A finished map has a count of at least 1, so 0 can never match and the props are placed
    // again.
    p->props_built_map = 0;
    p->props_step = 0;
    p->vane_placed = 0;
    p->bridge_present = 0;
}

static void start_map_build(QvPresent *p, const QvWorld *world)
{
    qv_present_map_layers_reset(p);
    p->map_built_hash = 0;
    // The version, scenario and hash are noted at the start so that later frames can tell whether
    // the rows already built still describe the world.
    p->map_target_version = world->map_kind;
    p->map_target_scenario = world->scenario;
    p->map_target_hash = qv_map_layout_hash(world);
    // The builder lives across frames, so it gets an arena of its own instead of scratch memory.
    // drop_map_arena frees it at the finish or when the build is abandoned.
    p->map_arena = arena_create(JX_MB(64), JX_MB(1), __FILE__, __LINE__);
    MeshBuilderDesc d{};
    d.slot_count = 20;
    mesh_builder_begin(&p->map_builder, p->map_arena, &d);
    p->map_step = 1;
}

static void drop_map_arena(QvPresent *p)
{
    if (p->map_arena) arena_destroy(p->map_arena);
    p->map_arena = nullptr;
}

void qv_present_finish_builder(QvPresent *p, MeshBuilder *builder, Arena *temp, MeshBuilderResult *out)
{
    Allocator al;
    arena_allocator(&al, temp);
    MeshBuilderFinishDesc fd{};
    fd.renderer = p->renderer;
    fd.allocator = &al;
    // The result is allocated from temp, so callers must use it before they close that scope.
    mesh_builder_finish(out, builder, &fd);
}

static void finish_map_builder(QvPresent *p)
{
    TempScope scope = temp_scope_begin(scratch_arena(nullptr));
    MeshBuilderResult result;
    qv_present_finish_builder(p, &p->map_builder, scope.arena, &result);
    // Moves the handles into the layers while the result is still alive; the scratch scope and the
    // builder's arena can go only after that.
    for (u32 l = 0; l < 3; l++) qv_present_layer_split(p, l, &result.slots[QV_CELL_SLOT_PROPS + l]);
    temp_scope_end(scope);
    drop_map_arena(p);
}

// One step of a running build: rows 0-3, 4-7 and 8-11, the finish, the instances and records.
static void map_step(QvPresent *p, const QvWorld *world)
{
    const u32 s = p->map_step;
    if (s <= 3) {
        const u32 end = 4 * s < (u32)QV_ROWS ? 4 * s : (u32)QV_ROWS;
        // Step 1 covers rows 0 up to 4, step 2 rows 4 up to 8; the end is cut to QV_ROWS.
        qv_present_map_rows(&p->map_builder, world, 4 * (s - 1), end);
        p->map_step++;
    } else if (s == 4) {
        finish_map_builder(p);
        p->map_step = 5;
    } else {
        qv_present_map_build(p, world);
        p->map_step = 0;
    }
}

i32 qv_present_map_layers_step(QvPresent *p, const QvWorld *world)
{
    if (p->map_step != 0) {
        // The world may change between frames, and mixing rows of two layouts would give a broken
        // map. A mismatch drops the arena; submeshes already in the layers are destroyed by the
        // reset when the next build starts.
        const bool valid = world->map_kind == p->map_target_version && world->scenario == p->map_target_scenario &&
                           qv_map_layout_hash(world) == p->map_target_hash;
        if (valid) {
            map_step(p, world);
            return 1;
        }
        drop_map_arena(p);
        p->map_step = 0;
    }
    if (p->map_build_count != 0) {
        // The cheap way out, without hashing the tiles: same map and scenario, and the tick has
        // reached tint_refresh_tick.
        if (world->map_kind == p->map_built_version && world->scenario == p->map_built_scenario &&
            world->tick >= p->tint_refresh_tick)
            return 0;
        // A new scenario on the same layout keeps the meshes and only asks for fresh tints.
        if (world->map_kind == p->map_built_version && qv_map_layout_hash(world) == p->map_built_hash) {
            p->map_built_scenario = world->scenario;
            p->tint_refresh_tick = TINT_NOW;
            return 0;
        }
    }
    // A new build runs its first step in the frame that starts it: five frames in all.
    start_map_build(p, world);
    map_step(p, world);
    return 1;
}

// Crossing code of a river or bridge cell: 0 north-south, 1 east-west, 2 otherwise.
static u8 crossing(const QvWorld *world, u32 row, u32 c)
{
    // The row and column tests come first so that border cells do not read outside the grid. A
    // bend, with water both ways, and a lone cell both end up as 2.
    const bool v = (row > 0 && is_water(world->cells.kind[row - 1][c])) ||
                   (row + 1 < QV_ROWS && is_water(world->cells.kind[row + 1][c]));
    const bool h = (c > 0 && is_water(world->cells.kind[row][c - 1])) ||
                   (c + 1 < QV_COLS && is_water(world->cells.kind[row][c + 1]));
    return v && !h ? 0 : h && !v ? 1 : 2;
}

static void water_distances(QvPresent *p, const QvWorld *world)
{
    for (i32 r = 0; r < QV_ROWS; r++)
        for (i32 c = 0; c < QV_COLS; c++) {
            // 9 means no water within 8 cells. The distance is the larger of the row and column
            // offsets, so 2 rows and 5 columns away is 5, and a water cell itself gets 0.
            u8 best = 9;
            for (i32 dr = -8; dr <= 8; dr++)
                for (i32 dc = -8; dc <= 8; dc++) {
                    const i32 rr = r + dr, cc = c + dc;
                    if (rr < 0 || rr >= QV_ROWS || cc < 0 || cc >= QV_COLS || !is_water(world->cells.kind[rr][cc])) continue;
                    const i32 d = (dr < 0 ? -dr : dr) > (dc < 0 ? -dc : dc) ? (dr < 0 ? -dr : dr) : (dc < 0 ? -dc : dc);
                    if (d < best) best = (u8)d;
                }
            p->cell_water_distance[r][c] = best;
        }
}

void qv_present_map_build(QvPresent *p, const QvWorld *world)
{
    RendererState *r = p->renderer;
    // In the order of the three builder slots from QV_CELL_SLOT_PROPS on, which finish_map_builder
    // put into layers 0 to 2.
    const u64 layer_materials[3] = {p->prop_material, p->tint_material, p->ground_material};
    for (u32 l = 0; l < 3; l++) {
        QvMapLayer &layer = p->layers[l];
        for (u32 i = 0; i < layer.part_count; i++) {
            SubMeshInstanceDesc d{};
            d.submesh = layer.submesh[i];
            d.material = layer_materials[l];
            d.transform = LocalTransform{v3{0, 0, 0}, quat{0, 0, 0, 1}, v3{1, 1, 1}};
            d.static_shadow = 1;
            d.casts_shadow = 1;
            layer.instance[i] = d.material ? renderer_instantiate_submesh(r, &d, nullptr) : 0;
            p->map_instance_count += layer.instance[i] != 0;
        }
    }
    u32 north_south = 0, east_west = 0;
    for (u32 row = 0; row < QV_ROWS; row++)
        for (u32 c = 0; c < QV_COLS; c++) {
            const QvTile tile = qv_tile(world, row, c), *t = &tile;
            QvPresentCell *cell = &p->cells[row][c];
            // Water cells take the fixed river level whatever their tile height says.
            const f32 ground = is_water(t->kind) ? RIVER_LEVEL : t->height;
            p->cell_ground_level[row][c] = ground;
            // No display colour is negative, so -1 marks the cell as not yet coloured.
            cell->shown_color[0] = cell->shown_color[1] = cell->shown_color[2] = -1.0f;
            cell->shown_color[3] = 1.0f;
            cell->growth = t->kind == QV_TILE_FARM ? qv_crop_target_growth(t) : 1.0f;
            // Quarter turns picked from the position, so neighbours differ but a rebuild repeats
            // them: column 1, row 1 gives 10 % 4 = 2, half a turn. Farms stay unturned.
            cell->yaw = t->kind == QV_TILE_FARM ? 0.0f : (f32)((7 * c + 3 * row) % 4) * 1.5707964f;
            if (t->kind == QV_TILE_FARM || t->kind == QV_TILE_FOREST) {
                const u32 variant = t->kind == QV_TILE_FARM
                                        ? (cell->growth < 0.3f ? QV_PROP_CROPS_POOR : QV_PROP_CROPS_HEALTHY)
                                        : qv_cell_prop_variant(t, c, row);
                const f32 white[4] = {1, 1, 1, 1};
                p->map_material_count++;
                cell->material = qv_present_scene_plain_material(p, white, 0.18f);
                qv_cell_prop_place(p, c, row, variant, ground);
            }
            if (is_water(t->kind)) {
                cell->crossing = crossing(world, row, c);
                north_south += cell->crossing == 0;
                east_west += cell->crossing == 1;
            }
            if (t->kind == QV_TILE_BRIDGE) {
                // With several bridge cells the last in row order wins. Cells are 8 units wide, so
                // column 3 has its centre at x = 28.
                p->bridge_present = 1;
                p->bridge_x = 8.0f * (f32)c + 4.0f;
                p->bridge_z = 8.0f * (f32)row + 4.0f;
                p->bridge_yaw = cell->crossing == 1 ? 1.5707964f : 0.0f;
            }
        }
    // Bends count for neither direction, and a tie goes to north-south.
    p->river_east_west = east_west > north_south ? 1.0f : 0.0f;
    p->river_north_south = 1.0f - p->river_east_west;
    water_distances(p, world);
    // The last component tells whether there is a bridge; without one, x and z may still be those
    // of an earlier map.
    const vec4 bridge{p->bridge_x, p->bridge_z, 2.8f, p->bridge_present ? 1.0f : 0.0f};
    material_set_vec4(r, p->water_material, "qv_bridge", &bridge);
    p->ground_tint_cache[0] = p->ground_tint_cache[1] = p->ground_tint_cache[2] = -1.0f;
    p->ground_tint_cache[3] = 1.0f;
    p->tint_refresh_tick = TINT_NOW;
    p->map_built_hash = qv_map_layout_hash(world);
    p->map_built_version = world->map_kind;
    // Raising the count makes the countryside and the props stale, which starts their checks in
    // staged_unit.
    p->map_build_count++;
    p->map_built_scenario = world->scenario;
    u32 live = 0, capacity = 0;
    renderer_material_usage(r, &live, &capacity);
    JX_LOG_INFO("weather",
                "qv_present: map build #% (scenario %, map_version %): % map instances, % map materials, % renderer "
                "materials (budget %/%), % geometry ranges",
                p->map_build_count, world->scenario, world->map_kind, p->map_instance_count, p->map_material_count,
                renderer_material_count(r), live, capacity, qv_present_geometry_ranges(r));
}

void qv_present_model_failed(QvPresent *p, u32 model)
{
    // A lowest y of 1 above a highest y of -1 cannot come from real bounds, so models_ready reads
    // it as the mark of a failed slot.
    const f32 failed[6] = {0, 1, 0, 0, -1, 0};
    p->model_handle[model] = 0;
    memcpy(p->model_bounds[model], failed, sizeof failed);
}

// Brings the scene models up, one upload a frame; 1 when every slot is uploaded or failed.
// Uploads at most one pending model a call (uploaded says whether it did); true once none is
// pending. The models that waited for room in the last build are tried first.
static bool models_ready(QvPresent *p, bool *uploaded)
{
    bool pending = false;
    *uploaded = false;
    // Goes through the slots twice: the first round takes only those with their model_waited bit
    // set, the second only the others.
    for (u32 n = 0; n < 2 * QV_PRESENT_MODELS; n++) {
        const u32 i = n % QV_PRESENT_MODELS;
        if ((n < QV_PRESENT_MODELS) != ((p->model_waited >> i & 1u) != 0)) continue;
        f32 *b = p->model_bounds[i];
        // Settled slots are passed over: uploaded, failed, or waiting for room. A waiting one does
        // not count as pending, so it cannot hold up the props.
        if (p->model_handle[i] || b[1] > b[4] || (p->model_waiting >> i & 1u)) continue;
        const u32 state = asset_get_state(p->assets, p->model_asset[i]);
        // Once this call has tried an upload, other slots still to be done only keep pending true.
        if ((state != ASSET_STATE_READY && state != ASSET_STATE_FAILED) || *uploaded) {
            pending = true;
            continue;
        }
        // A slot whose file or upload failed is marked so and never tried again: the renderer
        // said why once, and the props place without it. One refused only for room others hold
        // waits for the next build.
        if (state == ASSET_STATE_FAILED) {
            qv_present_model_failed(p, i);
            continue;
        }
        p->model_handle[i] = renderer_upload_model(p->renderer, p->assets, p->model_asset[i]);
        const RendererModel *m = renderer_get_mesh(p->renderer, p->model_handle[i]);
        if (!m && renderer_model_refusal_waits(p->renderer)) {
            p->model_waiting |= 1u << i;
        } else if (!m) {
            qv_present_model_failed(p, i);
        } else {
            const f32 got[6] = {m->bounds.min.x, m->bounds.min.y, m->bounds.min.z, m->bounds.max.x, m->bounds.max.y, m->bounds.max.z};
            memcpy(b, got, sizeof got);
        }
        p->perf_current.build_kind = QV_BUILD_MODEL_UPLOAD;
        p->perf_current.build_step = i;
        *uploaded = pending = true;
    }
    return !pending;
}

static void countryside_step(QvPresent *p, const QvWorld *world)
{
    p->perf_current.build_kind = QV_BUILD_COUNTRYSIDE;
    p->perf_current.build_step = p->land_step;
    if (!qv_land_build_step(p, world)) return;
    // Reached only when the last step is done. The props stood on the old land, so they are placed
    // again.
    p->land_built_hash = qv_land_hash(world, p->town_county);
    p->props_built_map = 0;
    p->props_step = 0;
    p->framed_width = p->framed_height = 0; // frame the views again on the new land
}

// One unit of staged work; false when nothing is left, or what is left waits for its assets.
static bool staged_unit(QvPresent *p, const QvWorld *world)
{
    if (qv_present_map_layers_step(p, world)) {
        p->perf_current.build_kind = QV_BUILD_MAP;
        // Read after the step, so the closing step of a build is recorded as 0.
        p->perf_current.build_step = p->map_step;
        return true;
    }
    if (p->land_step == 0) {
        if (p->land_built_map != p->map_build_count) {
            // A new map with the same border and town tiles keeps its countryside; only the build
            // number is brought up to date. The county is part of the hash, so a change of county
            // does not pass here.
            if (qv_land_hash(world, p->town_county) == p->land_built_hash) {
                p->land_built_map = p->map_build_count;
                return true;
            }
            countryside_step(p, world);
            return true;
        }
        if (p->land_built_county != p->town_county) {
            countryside_step(p, world);
            return true;
        }
        if (p->props_built_map == p->map_build_count) return false;
        if (p->props_step == 0) {
            bool uploaded;
            // False when only loading assets are left, which ends the loop for this frame instead
            // of spinning on them.
            if (!models_ready(p, &uploaded)) return uploaded;
        }
        p->perf_current.build_kind = QV_BUILD_PROPS;
        p->perf_current.build_step = p->props_step;
        if (qv_present_hero_props_step(p, world)) p->tint_refresh_tick = TINT_NOW;
        return true;
    }
    countryside_step(p, world);
    return true;
}

u64 qv_build_budget_ns(u64 last_frame_ns)
{
    // Half the last frame, held between 4 and 100 ms: 16 ms gives 8, 5 ms gives 4 and 300 ms gives
    // 100.
    const u64 least = 4000000, most = 100000000, half = last_frame_ns / 2;
    return half < least ? least : half > most ? most : half;
}

// Units follow each other until the frame's budget is spent: a CPU-drawn frame of 300 ms may
// build for longer than a 16 ms one, and the county stands in seconds either way. The count
// cap keeps a stopped clock from running the whole build in one frame.
void qv_present_staged_builds(QvPresent *p, const QvGame *game)
{
    static const u32 k_max_units = 64;
    const u64 start = qv_present_now_ns();
    // The clock is read after each unit, so a frame does at least one when there is work, even on
    // a budget of 0, and a long unit may overrun it.
    for (u32 i = 0; i < k_max_units && staged_unit(p, &game->world); i++)
        if (os_elapsed_ns(qv_present_now_ns(), start) >= p->build_budget_ns) return;
}
