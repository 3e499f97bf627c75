// qv_present_town.cpp: the staged town build and the town state apply. Even steps generate
// meshes into the town builder, odd steps upload them into the groups, invisible until the
// apply decides what the town state shows.
#include "weather/present/qv_present_town.h"

#include <math.h>

#include "engine/rendering/material.h"
#include "engine/rendering/renderer_models.h"
#include "lib/thread_context.h"
#include "os/os_log.h"
#include "weather/present/qv_present_builders.h"

// Builds the town's meshes over six numbered steps and decides which of them show.
// qv_present_town_build_step must be called with steps 0 to 5 in order: step 0 clears the groups
// and creates the arena, each even step refills the one builder in it, and the odd step after it
// moves the result into the groups. Step 5 destroys the arena and sets the state's dirty flag,
// which makes qv_present_town_state_apply set visibility from stage, scars and prop damage. The
// helpers before them find places along the land's paths and make materials.
static const f32 QV_PI = 3.14159265f;

// Writes a column-major matrix: each of the first three columns is a rotated axis times its scale,
// and the last is the translation. A zero quaternion gives s = 0, so no rotation. A quarter turn
// about Y sends X to -Z: m[0] becomes 0 and m[2] becomes -1.
void qv_trs_matrix(m4 *out, const f32 t[3], const f32 q[4], const f32 scale[3])
{
    f32 x = q[0], y = q[1], z = q[2], w = q[3];
    f32 len2 = x * x + y * y + z * z + w * w;
    // 2 / |q|^2, not 2 / |q|: the same for unit quaternions, and still a rotation for others.
    f32 s = len2 > 0.0f ? 2.0f / len2 : 0.0f;
    f32 *m = out->m;
    m[0] = (1.0f - s * (y * y + z * z)) * scale[0];
    m[1] = s * (x * y + w * z) * scale[0];
    m[2] = s * (x * z - w * y) * scale[0];
    m[3] = 0.0f;
    m[4] = s * (x * y - w * z) * scale[1];
    m[5] = (1.0f - s * (x * x + z * z)) * scale[1];
    m[6] = s * (y * z + w * x) * scale[1];
    m[7] = 0.0f;
    m[8] = s * (x * z + w * y) * scale[2];
    m[9] = s * (y * z - w * x) * scale[2];
    m[10] = (1.0f - s * (x * x + y * y)) * scale[2];
    m[11] = 0.0f;
    m[12] = t[0], m[13] = t[1], m[14] = t[2], m[15] = 1.0f;
}

quat qv_yaw_quat(f32 yaw) { return quat{0.0f, sinf(yaw * 0.5f), 0.0f, cosf(yaw * 0.5f)}; }

// Walks the segments, adding up lengths, and interpolates in the one that holds distance. For
// points (0,0), (10,0), (10,20) and distance 18, the second segment is hit with t = 0.4, giving
// (10,8) and direction (0,1). Returns 0 with the outputs untouched when the path is shorter than
// distance or has under two points; each output may be null.
i32 qv_polyline_point_at(const QvLandPath *path, f32 distance, f32 position[2], f32 direction[2], f32 *level)
{
    u32 count = qv_count(path->count, QV_LAND_PATH_POINTS);
    f32 before = 0.0f;
    for (u32 j = 0; j + 1 < count; j++) {
        f32 dx = path->points[j + 1][0] - path->points[j][0], dz = path->points[j + 1][1] - path->points[j][1];
        f32 L = sqrtf(dx * dx + dz * dz);
        // Skipping near-zero segments avoids dividing by their length. A negative distance matches
        // the first usable segment and extends it backwards.
        if (L > 0.0001f && distance <= before + L) {
            f32 t = (distance - before) / L;
            if (position) position[0] = path->points[j][0] + t * dx, position[1] = path->points[j][1] + t * dz;
            if (direction) direction[0] = dx / L, direction[1] = dz / L;
            if (level) *level = path->level[j] + t * (path->level[j + 1] - path->level[j]);
            return 1;
        }
        before += L;
    }
    return 0;
}

// Returns the first road whose first point lies within 70 units of the town centre (4900 is 70
// squared), or null. A road that only ends at the town does not match.
const QvLandPath *qv_land_town_road(const QvLand *land)
{
    u32 n = qv_count(land->land_path_count, QV_LAND_PATHS);
    for (u32 i = 0; i < n; i++) {
        const QvLandPath *p = &land->land_paths[i];
        if (p->kind != QV_PATH_ROAD) continue;
        f32 dx = p->points[0][0] - land->town_centre[0], dz = p->points[0][1] - land->town_centre[1];
        if (dx * dx + dz * dz < 4900.0f) return p;
    }
    return nullptr;
}

// The shared base material is made on the first call that finds the asset loaded; until then the
// result is 0 and the next call tries again. Each success returns a new instance, so callers
// should keep theirs instead of asking every frame.
u64 qv_present_plain_material(RendererState *renderer, QvPlainMaterial *plain, const ColorF32 *srgb, f32 smoothness)
{
    if (!plain->material) {
        MaterialBlobAsset *blob = (MaterialBlobAsset *)asset_get_data_as(plain->assets, plain->paint_asset, "MaterialBlobAsset");
        if (!blob) return 0;
        plain->material = renderer_create_material_from_asset(renderer, plain->assets, blob);
        if (!plain->material) return 0;
    }
    u64 m = renderer_create_material_instance(renderer, plain->material);
    material_set_color4(renderer, m, "color", srgb);
    material_set_float(renderer, m, "smoothness", smoothness);
    material_set_float(renderer, m, "metallic", 0.0f);
    return m;
}

// Stage groups are cumulative, while scar groups follow single bits. Groups 6 and 7 are opposites,
// so exactly one of them shows. At stage 3 with no scars, groups 0, 1, 2 and 7 show, along with
// those that reach the default.
bool qv_town_group_shown(u32 g, u32 stage, u32 scars)
{
    switch (g) {
    case 0: return stage >= 1;
    case 1: return stage >= 2;
    case 2: return stage >= 3;
    case 3:
    case 4: return stage >= 4;
    case 5: return (scars & QV_SCAR_FLOOD_MARKS) != 0;
    case 6: return (scars & QV_SCAR_BURNT_SLOPE) != 0;
    case 7: return (scars & QV_SCAR_BURNT_SLOPE) == 0;
    case 8: return (scars & QV_SCAR_BRIDGE_REPAIRED) != 0;
    case 9: return (scars & QV_SCAR_SANDBAGS) != 0;
    default: return true;
    }
}

// Each mesh-making step starts over on the pages the step before it used: what that step built
// is uploaded by then, and pages touched once cost nothing to fill again.
static void begin_builder(QvTownBuild *town)
{
    // The reset discards whatever the previous builder held here, so the upload step in between
    // must have run first.
    if (town->arena) arena_reset(town->arena);
    MeshBuilderDesc desc{};
    desc.slot_count = QV_TOWN_GROUPS;
    mesh_builder_begin(&town->builder, town->arena, &desc);
}

// The market square's place: along the town road, or fixed; on the coast on a fixed headland
// whose plinth must reach the lowest ground around it.
static void town_anchor(const QvTownContext *ctx, const QvWorld *world, v3 *at, f32 *low, f32 *high)
{
    const QvLand *land = ctx->land;
    f32 x = 176.0f, z = land->town_centre[1], h = 0.5f;
    if (const QvLandPath *road = qv_land_town_road(land)) {
        f32 p[2], d[2], level;
        // Takes the point 18 units along the road. With no road, or one shorter than that, the
        // fixed place and level above remain.
        if (qv_polyline_point_at(road, 18.0f, p, d, &level)) x = p[0], z = p[1], h = level;
    }
    *low = *high = h;
    // County 1 replaces the road's answer altogether. The centre and 16 points on a circle of
    // radius 15.5 are sampled for the lowest and highest ground.
    if (land->land_built_county == 1) {
        x = 136.0f, z = 118.0f;
        QvLandSample s;
        qv_land_height(land, world, x, z, 1, &s);
        f32 lo = s.height, hi = s.height;
        for (u32 i = 0; i < 16; i++) {
            f32 a = (f32)i * QV_PI / 8.0f;
            qv_land_height(land, world, 136.0f + 15.5f * cosf(a), 118.0f + 15.5f * sinf(a), 1, &s);
            lo = fminf(lo, s.height), hi = fmaxf(hi, s.height);
        }
        *low = lo - 0.1f, *high = hi + 0.1f;
    }
    *at = v3{x, *high, z};
}

static void upload(QvTownBuild *town, const QvTownContext *ctx, QvPlainMaterial *plain)
{
    RendererState *r = ctx->renderer;
    // Made once and kept for later uploads and rebuilds; step 0 does not release it.
    if (!town->glow_material) {
        ColorF32 glow = {0x9F / 255.0f, 0xF4 / 255.0f, 1.0f, 1.0f};
        town->glow_material = qv_present_plain_material(r, plain, &glow, 0.6f);
        ColorF32 emission = {0x6F / 255.0f, 0xE8 / 255.0f, 1.0f, 1.0f};
        material_set_color4(r, town->glow_material, "emission_color", &emission);
        material_set_float(r, town->glow_material, "emission_intensity", 86507.52f);
    }
    // The result arrays live in this temporary scope, so the submesh handles are copied into the
    // groups before it ends.
    Arena *scratch = scratch_arena(nullptr);
    TempScope scope = temp_scope_begin(scratch);
    Allocator allocator;
    MeshBuilderFinishDesc desc{};
    desc.renderer = r;
    desc.allocator = arena_allocator(&allocator, scratch);
    MeshBuilderResult result{};
    mesh_builder_finish(&result, &town->builder, &desc);
    for (u32 g = 0; g < QV_TOWN_GROUPS && g < result.slot_count; g++) {
        QvMapLayer *group = &town->groups[g];
        const MeshBuilderSlotResult *slot = &result.slots[g];
        for (u32 i = 0; i < slot->submesh_count; i++) {
            u64 submesh = slot->submeshes[i];
            // part_count carries over between the three uploads, so a group may be filled by
            // several steps. A submesh past the limit has no slot to record it and is destroyed
            // here, or nothing could free it later.
            if (group->part_count >= QV_MAP_LAYER_PARTS) {
                renderer_destroy_submesh(r, submesh);
                continue;
            }
            bool glow = g == QV_TOWN_GLOW_GROUP;
            SubMeshInstanceDesc inst{};
            inst.submesh = submesh;
            inst.material = glow ? town->glow_material : ctx->prop_material;
            inst.transform.rotation = quat{0, 0, 0, 1};
            inst.transform.scale = v3{1, 1, 1};
            inst.static_shadow = glow ? 0 : 1;
            inst.casts_shadow = glow ? 0 : 1;
            // Without a material there is no instance, but the submesh is still recorded so that
            // the next step 0 can destroy it.
            u64 instance = inst.material ? renderer_instantiate_submesh(r, &inst, nullptr) : 0;
            renderer_set_instance_visible(r, instance, 0);
            group->submesh[group->part_count] = submesh;
            group->instance[group->part_count] = instance;
            group->part_count++;
        }
    }
    temp_scope_end(scope);
}

// Returns 1 only when step 5 completes and 0 for all other steps, so the caller advances step
// itself. Starting again at step 0 is allowed in the middle of a build.
i32 qv_present_town_build_step(QvTownBuild *town, const QvTownContext *ctx, QvPlainMaterial *plain,
                               const QvWorld *world, QvTownState *state, u32 step)
{
    RendererState *r = ctx->renderer;
    switch (step) {
    case 0: {
        for (u32 g = 0; g < QV_TOWN_GROUPS; g++) {
            QvMapLayer *group = &town->groups[g];
            for (u32 i = 0; i < group->part_count && i < QV_MAP_LAYER_PARTS; i++) {
                // Instances go before the submeshes they draw.
                renderer_destroy_instance(r, group->instance[i]);
                renderer_destroy_submesh(r, group->submesh[i]);
            }
            group->part_count = 0;
        }
        // An arena is still here only if an earlier build stopped before step 5.
        if (town->arena) arena_destroy(town->arena);
        town->arena = arena_create(64ull << 20, 1ull << 20, __FILE__, (u32)__LINE__);
        begin_builder(town);
        v3 anchor;
        f32 low, high;
        town_anchor(ctx, world, &anchor, &low, &high);
        for (u32 i = 0; i < ctx->prop_count; i++)
            if (ctx->props[i].min_stage == 1) qv_town_garden(&town->builder, &ctx->props[i]);
        // Top and base are both raised by 0.06, so the height of the plinth stays high - low.
        qv_town_market_square(&town->builder, v3{anchor.x, high + 0.06f, anchor.z}, low + 0.06f);
        qv_town_school(ctx, world, &town->builder);
        qv_town_bunting(ctx, world, &town->builder, anchor.x + 26.0f);
        qv_town_office_annex(ctx, &town->builder);
        return 0;
    }
    case 2: {
        begin_builder(town);
        qv_town_flood_marks(ctx, &town->builder);
        qv_town_bridge_repairs(ctx, &town->builder);
        qv_town_sandbags(world, &town->builder);
        // The two rings hang 3.4 and 4.3 above the vane, so they are made only once it has a
        // position. They go to the glow group, which upload gives its own material and no shadows.
        if (ctx->vane_placed) {
            MeshBuilderPart ring{};
            ring.slot = QV_TOWN_GLOW_GROUP;
            ring.color = v4{1, 1, 1, 1};
            const f32 rise[2] = {3.4f, 4.3f};
            const PgTorusDesc tori[2] = {{3.6f, 0.16f, 6, 48, 0, 0, 0}, {2.3f, 0.11f, 6, 40, 0, 0, 0}};
            for (u32 i = 0; i < 2; i++) {
                const f32 t[3] = {ctx->vane_position[0], ctx->vane_position[1] + rise[i], ctx->vane_position[2]};
                const f32 q[4] = {0, 0, 0, 1}, s[3] = {1, 1, 1};
                m4 m;
                qv_trs_matrix(&m, t, q, s);
                mesh_builder_torus(&town->builder, &ring, &m, &tori[i]);
            }
        }
        return 0;
    }
    case 4:
        begin_builder(town);
        qv_town_burnt_slope(ctx, world, &town->builder);
        return 0;
    case 1:
    case 3:
    case 5:
        if (!town->arena) return 0; // no step 0 ran: nothing to upload
        upload(town, ctx, plain);
        if (step < 5) return 0;
        // Clearing the pointer makes a repeated odd step return 0 instead of finishing a builder
        // whose memory is gone.
        arena_destroy(town->arena);
        town->arena = nullptr;
        // The new instances are all hidden; without this flag the apply would return early and
        // leave them so.
        state->dirty = 1;
        return 1;
    default: return 0;
    }
}

void qv_present_town_state_apply(QvTownBuild *town, RendererState *renderer, QvHeroProp *props, u32 prop_count,
                                 QvTownState *state)
{
    // Code that changes the stage or scars must set dirty, or nothing here follows the change.
    if (!state->dirty) return;
    state->dirty = 0;
    for (u32 i = 0; i < prop_count; i++) {
        QvHeroProp *p = &props[i];
        u8 visible = state->stage >= p->min_stage && p->damage < 2 ? 1 : 0;
        // Props skip the renderer call when nothing changed. The groups below keep no such record
        // and are set each time, which also reaches instances made since the last apply.
        if (visible == p->visible) continue;
        p->visible = visible;
        model_set_visible(renderer, p->instance, visible);
    }
    for (u32 g = 0; g < QV_TOWN_GROUPS; g++) {
        b32 shown = qv_town_group_shown(g, state->stage, state->scars) ? 1 : 0;
        const QvMapLayer *group = &town->groups[g];
        for (u32 i = 0; i < group->part_count && i < QV_MAP_LAYER_PARTS; i++)
            renderer_set_instance_visible(renderer, group->instance[i], shown);
    }
    JX_LOG_INFO("weather", "qv_present: town state stage % scars % county %", state->stage, state->scars,
                state->county);
}
