// The feature "jx_decals": its own arena, the binning after the depth prepass, the _JxDecals
// block and the published buffers and texture arrays.
#include "engine/rendering/decals.h"
#include "engine/rendering/render_effects.h"

#include "os/os_log.h"

// Drives a DecalSystem from the renderer's callbacks, with the system as the shared user pointer.
// Prepare flushes pending work and publishes texture arrays that changed; the record callback then
// dispatches the binning and publishes the block and buffers that shaders read. A resize renews
// the bitmask between frames. The system is allocated in the arena it also uses for its own
// memory, so both end together.
DecalSystem *renderer_decals_state(RendererState *r)
{
    return (DecalSystem *)renderer_feature_state(r, renderer_find_feature(r, "jx_decals"));
}

static void decals_record(RendererState *r, const RendererRecordContext *ctx, void *user)
{
    DecalSystem *s = (DecalSystem *)user;
    const u32 views = renderer_view_count(r);
    if (views < 2) {
        // With one view the frame's camera fills both camera arguments and the depth texture is
        // passed along. With several views the first stereo view and the count are passed instead,
        // with an empty depth texture.
        decal_dispatch(s, ctx->camera, ctx->camera, 1, ctx->depth);
    } else {
        decal_dispatch(s, ctx->camera, renderer_stereo_view(r, 0), views, GpuTexture{0});
    }
    DecalsBlock block;
    // Read after the dispatch, so the block describes the state which that dispatch left behind.
    decal_block(s, &block);
    renderer_set_uniforms(r, s->feature, "_JxDecals", &block, sizeof block);
    renderer_feature_publish_buffer(r, s->feature, "_DecalRecords", gpu_stream_buffer_gpu_buffer(&s->records));
    renderer_feature_publish_buffer(r, s->feature, "_DecalImages", s->images.gpu);
    renderer_feature_publish_buffer(r, s->feature, "_DecalBitmask", s->bitmask);
}

static void decals_prepare(RendererState *r, const RendererPrepareContext *, void *user)
{
    DecalSystem *s = (DecalSystem *)user;
    // The flush comes before the comparison, so an array it replaces is published in this same
    // prepare.
    decal_flush(s);
    static const char *const names[2] = {"_DecalTex", "_DecalTexSrgb"};
    for (u32 i = 0; i < 2; i++) {
        // Compares ids with those last published, so an array is published once per replacement
        // and not on each prepare.
        if (s->arrays[i].id == s->published[i].id) continue;
        renderer_feature_publish(r, s->feature, names[i], s->arrays[i]);
        s->published[i] = s->arrays[i];
    }
}

static void decals_resize(RendererState *r, const RendererResizeInfo *info, void *user)
{
    DecalSystem *s = (DecalSystem *)user;
    decal_system_resize(s, info->render_width, info->render_height);
    // The bitmask may be a new buffer after the resize, so the published handle is renewed here
    // without waiting for the next record.
    renderer_feature_publish_buffer(r, s->feature, "_DecalBitmask", s->bitmask);
}

static void release(DecalSystem *s)
{
    // The system must be destroyed first, since the arena holds both the DecalSystem and the
    // allocator it was given.
    decal_system_destroy(s);
    arena_destroy(s->arena);
}

static void decals_destroy(RendererState *, void *user) { release((DecalSystem *)user); }

RendererFeatureHandle renderer_decals_add(RendererState *r, u32 max_decals, AssetSystem *assets)
{
    Arena *arena = arena_create(JX_MB(4), 4096, __FILE__, __LINE__);
    if (!arena) return 0;
    arena_set_name(arena, "renderer: jx_decals");
    DecalSystem *s = (DecalSystem *)arena_alloc(arena, sizeof(DecalSystem), 16, 1);
    // Set up inside the state because the description passes its address on, and it has to outlive
    // this function.
    arena_allocator(&s->arena_allocator, arena);
    s->arena = arena;
    DecalSystemDesc d{};
    d.allocator = &s->arena_allocator;
    d.assets = assets;
    renderer_get_render_size(r, &d.width, &d.height);
    d.max_decals = (i32)max_decals;
    d.view_count = renderer_view_count(r);
    decal_system_init(s, &d);

    RendererFeatureDesc f{};
    f.name = "jx_decals";
    f.user = s;
    f.flags = renderer_output_mode(r) == 0 ? 1 : 0;
    f.record[RENDERER_PHASE_AFTER_DEPTH_PREPASS] = decals_record;
    f.prepare = decals_prepare;
    f.resize = decals_resize;
    f.destroy = decals_destroy;
    f.outputs[0] = RendererFeatureOutput{"_DecalTex", 2, 1};
    f.outputs[1] = RendererFeatureOutput{"_DecalTexSrgb", 2, 1};
    f.order = -1000000;
    s->feature = renderer_add_feature_checked(r, &f);
    if (!s->feature) {
        // The renderer did not take the feature, so its destroy callback cannot be relied on and
        // the state is released here.
        release(s);
        return 0;
    }
    return s->feature;
}
