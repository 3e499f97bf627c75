// renderer_destroy.cpp: taking a renderer apart for tests and tools that make renderers and end
// with the device alive and its leak report clean. The game never calls it: its renderer lives
// until the process ends and the device's shutdown releases the rest.
//
// Order matters: features first (their destroy callbacks read the renderer's tables), then the
// frame's tables, the models over the geometry pool, the materials, and the arena last (the
// state itself lives in it).
#include "engine/gpu/gpu_teardown.h"
#include "engine/rendering/blendshapes.h"
#include "engine/rendering/geometry.h"
#include "engine/rendering/material.h"
#include "engine/rendering/renderer_frame.h"
#include "engine/rendering/renderer_internal.h"
#include "engine/rendering/renderer_models.h"
#include "engine/rendering/renderer_output.h"
#include "engine/rendering/renderer_prepare.h"
#include "engine/rendering/renderer_stats.h"
#include "engine/rendering/renderer_view_pass.h"

#include "engine/assets/assets.h"
#include "engine/jx_command_registry.h"
#include "entrypoint/jx_engine.h"
#include "lib/reflect.h"

#include <initializer_list>

static void destroy_variants(MaterialPipelineOverride *v, u32 count)
{
    for (u32 i = 0; i < count; i++) gpu_destroy_and_clear(&v[i].pipeline);
}

static void remove_features(RendererState *r)
{
    RendererFeatureRegistry *reg = &r->features;
    for (u32 slot = reg->count; slot-- > 0;) {
        const RendererFeatureEntry &e = reg->entries[slot];
        if (e.in_use) renderer_remove_feature(r, ((RendererFeatureHandle)e.generation << 16) | (slot + 1));
    }
}

static void destroy_frame(RendererState *r)
{
    RendererFrameState *f = r->frame;
    if (!f) return;
    for (u32 i = 0; i < f->transient_count; i++) gpu_destroy_and_clear(&f->transient[i].target);
    f->transient_count = 0;
    gpu_destroy_and_clear(&f->scene_copy);
    gpu_destroy_and_clear(&f->opaque_depth_copy);
    for (u32 i = 0; i < f->depth_out_count; i++) gpu_destroy_and_clear(&f->depth_out[i].pipeline);
    f->depth_out_count = 0;
}

static void destroy_output(RendererState *r)
{
    if (RendererFinalState *f = r->final_pass) {
        for (u32 i = 0; i < f->output_variant_count; i++) gpu_destroy_and_clear(&f->output_variants[i].pipeline);
        for (u32 i = 0; i < f->upscaler_count; i++) gpu_destroy_and_clear(&f->upscalers[i].pipeline);
        f->output_variant_count = f->upscaler_count = 0;
    }
    if (RendererGradeTable *g = r->grade) {
        if (g->table.id) gpu_destroy_texture(g->table);
        if (g->bake.id) gpu_destroy_compute_pipeline(g->bake);
        *g = RendererGradeTable{};
    }
    if (RendererViewPassState *v = r->view_pass) {
        destroy_variants(v->depth_variants, v->depth_variant_count);
        v->depth_variant_count = 0;
        gpu_destroy_and_clear(&v->view_mode_blit);  // the overrides are material records' own
        gpu_destroy_and_clear(&v->identity);
    }
    if (RendererOutputState *o = r->output) {
        for (GpuRenderTarget *t : {&o->hdr_target, &o->structure_target, &o->tile_msaa, &o->default_shadow_depth,
                                   &o->stereo_neutral}) {
            gpu_destroy_and_clear(t);
        }
        for (GpuPipeline *p : {&o->depth_prepass_pipeline, &o->blit_simple, &o->final_rcas, &o->motion_vectors}) {
            gpu_destroy_and_clear(p);
        }
        for (GpuPipeline &p : o->shadow_pipelines) gpu_destroy_and_clear(&p);
    }
}

// Pipelines the material records grew for sample counts and view passes; the records' own
// pipelines go with the material tables.
static void destroy_material_variants(RendererState *r)
{
    RendererMaterialState *ms = r->materials;
    if (!ms) return;
    for (u32 i = 0; i < ms->pipeline_count; i++) {
        MaterialPipelineRecord &p = ms->pipelines[i];
        destroy_variants(p.overrides, p.override_count);
        destroy_variants(p.view_variants, p.view_variant_count);
        p.override_count = p.view_variant_count = 0;
    }
}

// What outlives the renderer must not call back into it.
static void unhook(RendererState *r)
{
    if (r->assets) asset_remove_release_hooks(r->assets, r);
    JxEngineContext *ctx = jx_engine_context();
    if (ctx && jx_engine_system_find(ctx, fnv1a32("RendererState")) == r) {
        jx_engine_system_register(ctx, fnv1a32("RendererState"), nullptr);
    }
    JxCommandDesc cmd{};
    if (jx_command_find("rperf", &cmd) && cmd.user == r) jx_command_register("rperf", cmd.handler, nullptr);
}

void renderer_destroy(RendererState *r)
{
    if (!r) return;
    JX_ASSERTF(!r->features.in_draw, "assert triggered: renderer_destroy: must not be called during draw_frame");
    unhook(r);
    renderer_cancel_sample_count(r);
    // Nothing asks for a new sample count while the features go.
    r->sample_count_request = nullptr;
    remove_features(r);
    destroy_frame(r);
    destroy_output(r);
    renderer_prepare_shutdown(r);
    renderer_models_shutdown(r);
    destroy_material_variants(r);
    renderer_destroy_materials(r);
    renderer_destroy_default_textures(r);
    gpu_destroy_and_clear(&r->neutral_storage);
    geometry_pool_destroy(r->geometry);
    r->geometry = nullptr;
    if (BlendshapeSystem *bs = r->blendshapes) {
        blendshapes_destroy(bs);
        r->blendshapes = nullptr;
        arena_destroy((Arena *)bs->alloc.user);  // made in an arena of its own, the system inside
    }
    arena_destroy(r->arena);
}
