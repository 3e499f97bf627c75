// qv_present_resources.h: what the scene makes once at start-up (the twenty world meshes, the
// materials, data textures, effect batches, pools and lights, the baked icons and map-key
// swatches) and the per-frame words over them: the pool show, the sky and the clouds.
//
// Start-up stages run once each on lane 0; nothing made here is ever destroyed. The frame driver
// reaches a stage once every material asset has loaded or failed; a failed one's material is 0
// and the instances and batches that need it are 0 (left out).
// Without the local-lights feature a light is handle 0 and the light calls do nothing.
#pragma once

#include "engine/gameplay/mesh_builder/mesh_builder.h"
#include "weather/present/qv_present.h"

enum {
    QV_SLOT_CUBE = 0,
    QV_SLOT_PUFF = 6,
    QV_SLOT_RING = 7,
    QV_SLOT_FLAME = 8,
    QV_SLOT_SPHERE = 11,
    QV_SLOT_VANE = 13,
    QV_SLOT_DAMAGE_HEAVY = 17,
    QV_SLOT_DAMAGE_LIGHT = 18,
    QV_SLOT_DAMAGE_BRIDGE = 19,
};

// Effect batch indices.
enum {
    QV_BATCH_RAIN = 0,
    QV_BATCH_SPLASH = 1,
    QV_BATCH_SPARKS = 2,
    QV_BATCH_GUSTS = 3,
    QV_BATCH_PLANKS = 4,
    QV_BATCH_RUBBLE = 5,
    QV_BATCH_BARRIER = 6,
};

// ---- World mesh set. ----
// Flame shapes: move one vertex of the unit sphere in place.
void qv_flame_deform_a(v3 *position, void *user);
void qv_flame_deform_b(v3 *position, void *user);
void qv_flame_deform_c(v3 *position, void *user);
// The three damage overlays into slots 17, 18 and 19 of a builder begun with at least 20 slots.
void qv_present_damage_meshes(MeshBuilder *builder);
u64 qv_present_puff_mesh(QvPresent *present);
u64 qv_present_ring_mesh(QvPresent *present);

// ---- Pools and lights. ----
// Shows instances 0..count-1 at transforms (ten floats each) and hides those past count that
// were shown; instances shown before are only moved. count must not exceed the pool's size.
void qv_pool_show(QvPresent *present, QvInstancePool *pool, const f32 *transforms, u32 count);
// Jitter record i from its five seeded draws.
void qv_jitter_record(u32 index, f32 out[6]);
// Light calls over the renderer's local lights; 0 and a log line without that feature.
u64 qv_present_light_create(QvPresent *present, const QvLocalLightDesc *desc);
void qv_present_light_update(QvPresent *present, u64 light, const QvLocalLightDesc *desc);
void qv_present_light_enabled(QvPresent *present, u64 light, u32 enabled);
void qv_present_fog_set(QvPresent *present, const QvFogDesc *fog);

// ---- Baked icons and swatches. ----
// An RGBA8 2-D texture of the pixels, sRGB or linear, not flipped; 0 when it could not be made.
u64 qv_present_rgba_texture(const u8 *pixels, u32 width, u32 height, u32 srgb);
struct QvSwatchCanvas {
    f32 *pixels;  // width x height x RGBA, premultiplied
    u32 width, height;
    f32 stroke_scale;
};
// Signed distance in icon pixels to part of icon sprite (colour to out_rgb); 1e9 with no part.
f32 qv_sprite_shape_distance(u32 sprite, u32 part, const f32 point[2], u32 *out_rgb);
f32 qv_sdf_capsule(const f32 p[2], const f32 a[2], const f32 b[2], f32 radius);
f32 qv_sdf_open_ring(const f32 p[2], const f32 centre[2], f32 radius, f32 half_width, u32 open_quadrant);
f32 qv_sdf_cloud(const f32 p[2], const f32 centre[2], f32 scale);
// One 96 x 96 icon as RGBA8 rows (36,864 bytes).
void qv_sprite_paint(u32 sprite, u8 *out);
void qv_canvas_line(QvSwatchCanvas *c, const f32 a[2], const f32 b[2], const f32 rgba[4], f32 width);
void qv_canvas_circle(QvSwatchCanvas *c, const f32 centre[2], f32 radius, u32 segments, u32 dashed,
                      const f32 rgba[4], f32 width);
void qv_canvas_arrowhead(QvSwatchCanvas *c, const f32 tip[2], const f32 direction[2], const f32 rgba[4],
                         f32 width, f32 size);
void qv_legend_square(QvSwatchCanvas *c, u32 kind);

// ---- Water, flood and effects. ----
// Hands scratch rows first_row.. to an effect batch; a count of 0 only sets the count.
void qv_present_hand_over(QvPresent *present, u32 batch, u32 first_row, u32 count);
// The damage a prop on a map cell shows: flood near it against the town's health, or its
// tile's own wear, whichever is larger (0 off the map).
f32 qv_prop_house_damage(const QvPresent *present, const QvWorld *world, const QvHeroProp &prop);

// Whether a point's clip position lies within the view grown by a margin (depth not tested).
bool qv_point_in_view(const Camera *camera, const f32 point[3], f32 margin);

// Map tint: the display colour of a tile (sRGB and alpha); returns out.
f32 *qv_tile_tint(f32 out[4], const QvTile *tile, const QvSkyMood *mood);
// Shows damage d on hero prop i: overlays, the damage material and visibility.
void qv_present_prop_damage(QvPresent *present, u32 prop, f32 d);
// Rewrites a whole RGBA8 texture.
void qv_present_upload_texture(u64 texture, u32 width, u32 height, const u8 *rgba);

// ---- Clouds. ----
// The 30 puffs of a cloud (x, y, z, size, shade, spin); the same id gives the same layout.
void qv_cloud_puff_layout(f32 out[QV_CLOUD_PUFFS][6], i32 id);
// sRGB component to linear.
f32 qv_srgb_channel_linear(f32 x);
