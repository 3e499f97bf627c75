// decals.h: clustered decals. Oriented boxes kept in a handle table; each frame the visible
// ones are culled, ordered by priority, packed into 64-byte GPU records and binned into screen
// tiles by two compute passes (tile depth bounds, then one bit per decal per tile it touches).
#pragma once

#include "engine/rendering/camera.h"
#include "engine/gpu/gpu.h"
#include "lib/handle.h"

struct AssetSystem;

struct RendererDecal {
    v3 position;
    quat rotation;
    v3 size;                 // full extents
    f32 color[4];            // sRGB r, g, b; a linear
    f32 emission_intensity;
    f32 fade_upper, fade_lower;
    f32 normal_fade, normal_strength;
    u8 layers;
    u8 priority;             // 255 first
    f32 sort_value;          // larger first within a priority (non-negative values)
    u32 active;              // 0: skipped
    u16 image[3];            // albedo, normal, orm; 0 none
    u8 flag;
    u8 reserved;
};

struct DecalGpuRecord {
    v4 planes[3];
    u32 images_layers;
    u32 color;
    u32 fades;
    u32 emission_images;
};
static_assert(sizeof(DecalGpuRecord) == 64);

struct DecalTilesParams {
    u32 tiles_x, tiles_y, words_per_tile, width, height;
    f32 near_plane, far_plane;
    u32 has_depth, bitmask_offset, tile_offset;
    u32 zero[2];
};
static_assert(sizeof(DecalTilesParams) == 48);

struct DecalScatterParams {
    mat4 view, view_proj, inv_view_proj;
    u32 tiles_x, tiles_y, words_in_use, visible_count, width, height;
    f32 near_plane, far_plane;
    u32 bitmask_offset, tile_offset;
    u32 zero[2];
};
static_assert(sizeof(DecalScatterParams) == 240);

struct DecalsBlock {
    u32 tiles_x, tiles_y, words_in_use, visible_count, bitmask_stride;
    u32 zero[3];
};
static_assert(sizeof(DecalsBlock) == 32);

struct DecalSystemDesc {
    Allocator *allocator;
    AssetSystem *assets;
    u32 width, height;
    i32 max_decals;   // 0: 256
    u32 tile_size;    // 0: 32
    u32 view_count;   // 0: 1
};

enum : u32 { DECAL_MAX_IMAGES = 1024 };

struct DecalSystem {
    Allocator *allocator;
    AssetSystem *assets;
    GpuStreamBuffer records;
    GpuStagedBuffer images;
    GpuBuffer tile_meta, bitmask, debug_counts;
    GpuRenderTarget placeholder_depth;
    GpuTexture image_table[DECAL_MAX_IMAGES];
    u32 image_count;
    GpuTexture arrays[2];  // linear, sRGB
    GpuComputePipeline tiles_pipeline, scatter_pipeline;
    u32 words_per_tile;
    HandleArray<RendererDecal> table;
    u32 max_decals;
    Handle *visible;
    u32 visible_count, words_in_use;
    u32 tile_size, tiles_x, tiles_y, width, height, view_count;
    u32 binned_views;  // views binned by the last dispatch
    // The feature part.
    Allocator arena_allocator;
    Arena *arena;
    u32 feature;
    GpuTexture published[2];
};

// Packing (pure).
u16 decal_half_truncate(f32 v);
void decal_planes(const RendererDecal *d, v4 out[3]);
void decal_pack_gpu_record(const RendererDecal *d, DecalGpuRecord *out);
// Orders count decals (dense indices in table order) by priority, then sort value; ties keep
// table order. keys is scratch of count u64.
void decal_sort(const RendererDecal *decals, u32 *order, u32 count);

void decal_system_init(DecalSystem *s, const DecalSystemDesc *desc);
void decal_system_destroy(DecalSystem *s);
// True when the tile buffers were made again.
bool decal_system_resize(DecalSystem *s, u32 width, u32 height);
void decal_flush(DecalSystem *s);
// The CPU half of a dispatch: the active decals inside the camera's frustum, in order, packed
// into out (room for the table's count; order is scratch of as many u32). Returns the count.
u32 decal_cull_and_pack(DecalSystem *s, const Camera *culling, u32 *order, DecalGpuRecord *out);
// Culls with culling_camera, packs, and bins view_count consecutive cameras of views.
void decal_dispatch(DecalSystem *s, const Camera *culling_camera, const Camera *views, u32 view_count,
                    GpuTexture scene_depth);
void decal_bin_view(DecalSystem *s, const Camera *camera, GpuTexture scene_depth, u32 view);
void decal_block(const DecalSystem *s, DecalsBlock *out);

DecalSystem *renderer_decals_state(struct RendererState *r);
