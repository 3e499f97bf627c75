// renderer_prepare.h: the frame's prepare step and what it hands the draw step.
//
// Every lane of the calling scope enters renderer_prepare_frame. The lanes split the model
// instances (LOD choice, cull size, transform propagation) and then the submesh instances
// (culling, shadow cascades, transform upload, draws) with lane_range shares, each filling
// its own bucket tables; the main lane then merges them in lane order into one sorted bucket
// table, the instance-index stream, the transparent list and the shadow buckets, and adds the
// instance batches. The merged result does not depend on the lane count.
//
// Nothing here stops the program on a full table or a short reserve: the draws past it are
// dropped for the frame with one ERROR (ceilings once per table for the renderer's life).
#pragma once

#include "engine/rendering/camera.h"
#include "engine/rendering/renderer_models.h"

// What the shadow provider's fit fills for one frame.
struct RendererShadowCascades {
    u32 count; // at most 4
    u32 atlas_size;
    mat4 view_proj[4];
    v4 frusta[4][6];
    f32 atlas_rect[4][4]; // x, y, w, h in texels
    f32 atlas_extra[2];
    v4 params[4];
    f32 extent[4];
    u32 texels[4];
    f32 texel_scale;
    mat4 light_space;
    u8 provider_data[16];
    f32 inner_rect[3][4]; // cascades 1..3: x0, y0, x1, y1 in light space
    u32 inner_mask;
    u32 keep_mask;        // K: cascades whose static cache is kept
    u32 rebuild_mask;     // R: cascades whose static cache is rebuilt
};

struct CullViewSet {
    u32 count;
    v4 planes[8][6];
};

// Lane form of a draw bucket.
struct DrawBucket {
    u32 pipeline;
    u32 first_index;  // bit 31: the reversed copy of the low 31 bits is still to be made
    u32 index_count;
    u64 material;
    u32 item_offset;
    i32 order;
    u32 kind;         // 0 main pass, 1 extra pass
    u32 *items;
    u32 item_count;
    u32 zero;
    u64 binding_id;
};

struct MergedBucket {
    u32 pipeline;
    u32 first_index;
    u32 index_count;
    u64 material;
    u32 offset;
    u32 instance_count;
    i32 order;
    u32 kind;
    u32 zero;
    u64 binding_id;
};

struct TransparentDraw {
    u64 key;
    u32 slot;
    u32 pipeline;
    u32 first_index;
    u32 index_count;
    u64 material;
    u64 binding_id;
};

struct ShadowBucket {
    u32 first_index;
    u32 index_count;
    u32 pipeline; // 0xFFFFFFFF: the default shadow pipeline
    u64 material;
    u64 binding_id;
    u32 is_static;
    u32 *items;
    u32 item_count;
    u32 item_offset;
};

struct MergedShadowBucket {
    u32 first_index;
    u32 index_count;
    u32 pipeline;
    u32 cascade; // always 0: the word carries the cascade
    u32 is_static;
    u32 offset;
    u32 instance_count;
    u64 material;
    u32 zero;
    u64 binding_id;
};

template <typename T> struct BucketTable {
    T *items;
    u32 count, capacity;
    u16 *index;
    u32 index_size;
    b32 ceiling_logged;
};

struct RendererLaneState {
    Arena *arena;
    Allocator alloc;
    BucketTable<DrawBucket> buckets;
    RendererList<u64> entries;
    RendererList<u32> items;
    RendererList<TransparentDraw> transparent;
    u32 dropped_transparent;
    b32 writes_depth;
    BucketTable<ShadowBucket> shadows;
    RendererList<u64> shadow_entries;
    RendererList<u32> shadow_items;
    RendererList<u64> mirrors;  // first index | count << 32
    RendererList<u32> faded;    // slots whose draw record took a new LOD fade
    u32 transform_lo, transform_hi;
    u32 static_changed;
    f32 rects[4][4];                 // min x, min y, max x, max y in atlas texels
};

struct RendererLodContext {
    f64 travel;
    v3 origin;
    f32 half_tangent;
    f32 lod_tangent;
    f32 cull_tangent;
    f32 cascade_factor[4];
    u32 cascade_count;
    u32 changed;
};

struct RendererInstanceBatch {
    u16 draw_template;
    u64 material;
    u32 capacity;
    u64 allocation;
    u32 first_slot;
    u32 first_word;
    u32 draw_count;
    u8 cascade_mask;
    b32 casts_shadow;
    b32 keep_previous;
    b32 previous_valid;
    u32 mirrored_count; // atomic
    b32 marked;
};

struct InstanceBatchDesc {
    u64 submesh;
    u64 material;
    u32 capacity;
    b32 casts_shadow;
    u8 cascade_mask;
    b32 keep_previous;
    b32 marked;
};

struct RendererPrepareDesc {
    u32 max_batch_instances;         // set from RendererModelsDesc.max_batch_instances
    u32 max_instance_batches;        // 64
    u32 max_visible_instances;       // max_submesh_instances
    u32 max_passes_per_instance;     // 1 + the extra passes a material may have
    u32 max_shadow_caster_instances; // max_submesh_instances
    u32 max_transparent_instances;   // max_submesh_instances / 16, at least 1024, at most 32768
};

struct RendererPrepareState {
    RendererPrepareDesc desc;
    RendererLaneState *lanes;
    u32 lane_count;
    CullViewSet main_views;
    CullViewSet cascade_views;
    RendererShadowCascades cascades;
    RendererLodContext lod;
    b32 lod_valid;
    u32 lod_layer_mask;
    f32 lod_scale[4], cull_scale[4];
    u8 layer_mask;                  // visible layers (1)
    b32 history;                    // previous transforms written this frame
    Camera camera;
    // Merged results.
    BucketTable<MergedBucket> merged;
    BucketTable<MergedShadowBucket> merged_shadows;
    RendererList<TransparentDraw> transparent;
    RendererList<u64> sort_keys, sort_tmp;
    RendererList<u16> transparent_order;
    u32 opaque_words;
    u32 shadow_words;
    b32 transparent_writes_depth;
    f32 caster_rects[4][4];
    GpuStreamBuffer instance_indices; // u32 words
    GpuStreamBuffer shadow_indices;
    u32 instance_reserve, shadow_reserve;
    // Batches.
    HandleArray<RendererInstanceBatch> batches;
    OffsetAllocator batch_pool;
    u32 batch_base_slot, batch_base_word;
    u8 *batch_mirrored;
    PackedTransform *batch_previous;
    // Timing zones of large buckets.
    RendererList<u64> zone_keys;
    RendererList<const char *> zone_names;
    Arena *arena;
    Allocator alloc;
};

// Sets the prepare step up (after renderer_models_init): lane states, the index streams, the
// batch block of the instance and transform buffers.
void renderer_prepare_init(RendererState *renderer, const RendererPrepareDesc *desc);
void renderer_prepare_shutdown(RendererState *renderer);

// Every lane of the calling scope; the main lane (lane 0) returns after the merge.
void renderer_prepare_frame(RendererState *renderer, const Camera *camera);

u32 renderer_cull_views(const CullViewSet *views, const aabb *box);
u32 renderer_lod_select(const f32 *thresholds, u32 count, f32 cull_size, u32 current, f32 lod_metric,
                        f32 cull_metric);
f32 renderer_lod_margin(const f32 *thresholds, u32 count, f32 cull_size, u32 current, f32 distance,
                        f32 lod_numerator, f32 cull_numerator);
// A transparent draw's sort key without its merged index.
u64 renderer_transparent_key(i16 priority, f32 view_depth);
const char *renderer_bucket_zone_name(RendererState *renderer, const MergedBucket *bucket);

// Adds an LOD row to a model instance: drawn while the LOD metric is at least threshold.
void model_add_lod_row(RendererState *renderer, u64 instance, u64 model, f32 threshold);

// ---- Instance batches. ----

u64 renderer_create_instance_batch(RendererState *renderer, const InstanceBatchDesc *desc);
void renderer_instance_batch_set_transforms(RendererState *renderer, u64 batch, u32 first,
                                            const LocalTransform *transforms, u32 count);
void renderer_instance_batch_set_count(RendererState *renderer, u64 batch, u32 count);
void renderer_refresh_batch_template(RendererState *renderer, RendererInstanceBatch *batch);
RendererInstanceBatch *renderer_get_instance_batch(RendererState *renderer, u64 batch);

// ---- The merge's pieces (renderer sources only). ----

u16 renderer_merged_bucket_insert(RendererState *renderer, u32 pipeline, u32 first, u32 count, u64 material,
                                  u64 binding, i32 order, u32 kind);
u16 renderer_merged_bucket_find(RendererState *renderer, u32 pipeline, u32 first, u32 count, u64 binding);
u16 renderer_merged_shadow_insert(RendererState *renderer, u32 first, u32 count, u32 pipeline, u32 is_static,
                                  u64 material, u64 binding);
u16 renderer_merged_shadow_find(RendererState *renderer, u32 first, u32 count, u32 pipeline, u32 is_static,
                                u64 binding);
void renderer_merge_batch_buckets(RendererState *renderer);
void renderer_merge_batch_words(RendererState *renderer, u32 *words);
void renderer_merge_batch_shadow_buckets(RendererState *renderer, u32 cascade_count, u32 keep_rebuild);
void renderer_merge_batch_shadow_words(RendererState *renderer, u32 *words, u32 cascade_count);
