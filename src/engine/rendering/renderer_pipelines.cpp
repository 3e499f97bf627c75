// renderer_pipelines.cpp: pass-shaped pipeline fields, block semantics and their binding.
#include "engine/rendering/renderer_pipelines.h"
#include "engine/rendering/renderer_internal.h"

#include "lib/reflect.h"
#include "os/os_log.h"

#include <string.h>

// Shapes a pipeline description to the pass it will draw in, reports the matching pass format, and
// binds a material's pipeline, blocks and buffers at draw time. Scene, final and phase setup share
// the output, coverage and view-count helpers, which overwrite pass-shaped fields and leave the
// rest of the description as it came. Block names are first resolved by hash to semantics; the
// binding functions later switch on those semantics. Feature outputs reach materials through
// texture properties matched by name hash and kind, after which the binding hash is recomputed.
enum : u32 { SCENE_PARAMS_VIEW_BYTES = 880 };

// Internal mode 1 covers both output-pass modes, so direct_output is what separates tile output
// from direct output.
static bool tile_output(RendererState *r) { return r->internal_output_mode == 1 && !r->direct_output; }

// While a sample-count change is being prepared, the pending count wins, so pipelines set up in
// that time fit the coming targets. With sample_count 4 and 1 pending the result is 1; with 0
// pending it stays 4. A zero count is returned as 1.
u32 renderer_scene_sample_count(RendererState *r)
{
    u32 n = r->sample_prepare_active && r->pending_sample_count ? r->pending_sample_count : r->sample_count;
    return n ? n : 1;
}

// The order is the attachment order of the scene pass. Plain output uses the first entry, the
// gbuffer the first three, and TAAU all six.
static const GpuTextureFormat k_gbuffer_formats[6] = {
    GPU_TEXTURE_FORMAT_R11G11B10F, GPU_TEXTURE_FORMAT_RG16F, GPU_TEXTURE_FORMAT_RGBA8,
    GPU_TEXTURE_FORMAT_R32F,       GPU_TEXTURE_FORMAT_R8,    GPU_TEXTURE_FORMAT_R11G11B10F,
};

static GpuTextureFormat scene_format(u32 i, u32 taau)
{
    // Under TAAU attachment 2 narrows from RGBA8 to RG8, so it has no alpha channel there. That is
    // why transparent blending treats the two layouts differently.
    return i == 2 && taau ? GPU_TEXTURE_FORMAT_RG8 : k_gbuffer_formats[i];
}

static bool vertex_stage(u32 stage) { return stage & 1u; }

// Sets the flag when a texture binding is visible to the vertex stage and never clears it, so a
// flag already set in the description survives.
static void mark_vertex_bindless(GpuPipelineDesc *d)
{
    for (u32 i = 0; i < d->texture_binding_count; i++) {
        if (vertex_stage(d->texture_bindings[i].stage)) d->vs_uses_bindless = 1;
    }
}

static bool is_scene_params(u32 hash) { return hash == fnv1a32("_SceneParams") || hash == fnv1a32("_SceneParamsFS"); }

// Sets the view count and makes the shader fit it. A mono pass stores 0, not 1. For two or more
// views, a description carrying multiview code is switched to it and its scene block is enlarged;
// one without such code is checked and a mismatch is logged, but the description keeps the view
// count.
void renderer_apply_pipeline_view_count(RendererState *r, GpuPipelineDesc *d)
{
    u32 views = r->view_count;
    d->view_count = views >= 2 ? views : 0;
    // A shader that already uses the view index keeps its code and block sizes, so neither the
    // switch nor the check below applies.
    if (views < 2 || d->uses_view_index) return;
    if (d->multiview_vs_code || d->multiview_fs_code) {
        gpu_pipeline_desc_set_view_count(d, views);
        for (u32 i = 0; i < d->uniform_block_count; i++) {
            // The scene block holds one 880-byte record per view, so two views need 1760 bytes.
            if (is_scene_params(d->uniform_blocks[i].name_hash)) d->uniform_blocks[i].size = views * SCENE_PARAMS_VIEW_BYTES;
        }
        return;
    }
    for (u32 i = 0; i < d->uniform_block_count; i++) {
        // A block of 880 bytes in a two-view pass falls short of 1760 and is reported. The return
        // after the log keeps it to one message per call.
        if (is_scene_params(d->uniform_blocks[i].name_hash) && d->uniform_blocks[i].size < views * SCENE_PARAMS_VIEW_BYTES) {
            JX_LOG_ERROR("rendering",
                         "renderer: pipeline % draws in a % view pass with a mono _SceneParams (load its JX_MULTIVIEW "
                         "variant)",
                         d->name ? d->name : "?", views);
            return;
        }
    }
}

// Shapes a pipeline for the output pass, with a single colour attachment in the output format.
// Scene pipelines pass tile_stage 0; the final pass and the overlay pass 1. Direct output clears
// the tile fields and stops there, since it reads nothing back from tile memory.
void renderer_setup_output_pipeline(RendererState *r, GpuPipelineDesc *d, u32 tile_stage)
{
    d->color_attachment_count = 1;
    d->color_formats[0] = r->output_format;
    // With MSAA the pass is the multisampled tile target resolved into the output.
    const u32 scene = renderer_scene_sample_count(r);
    // A multisampled scene decides the count; otherwise the output's own count applies, and zero
    // becomes 1. A scene count of 4 gives 4 whatever the output has; a scene count of 1 with an
    // output count of 2 gives 2. This replaces any count the caller set earlier.
    d->sample_count = scene > 1 ? scene : r->output_sample_count ? r->output_sample_count : 1;
    d->density_map = 0;
    if (r->direct_output) {
        d->tile_pass = 0;
        d->tile_stage = 0;
        return;
    }
    d->tile_pass = 1;
    d->tile_stage = tile_stage;
    d->tile_format = GPU_TEXTURE_FORMAT_R11G11B10F;
    d->tile_resolve = r->tile_resolve;
    d->tile_coverage = r->output_coverage;
}

static GpuBlendState blend(GpuBlendFactor src, GpuBlendFactor dst, GpuBlendFactor src_a, GpuBlendFactor dst_a)
{
    return GpuBlendState{1, src, dst, GPU_BLEND_OP_ADD, src_a, dst_a, GPU_BLEND_OP_ADD};
}

// Sets up attachment 1, which collects coverage beside the colour in tile output. It reads
// tile_pass and tile_stage, so it must run after renderer_setup_output_pipeline. Pipelines of the
// later tile stage and those that read tile input are left alone.
static void apply_output_coverage(RendererState *r, GpuPipelineDesc *d)
{
    if (!tile_output(r) || !r->output_coverage || !d->tile_pass || d->tile_stage || d->tile_input) return;
    // Attachment 1 needs a blend state of its own. The shared state is copied to attachment 0
    // first, so that colour blending stays as it was.
    if (!d->independent_blend) {
        d->independent_blend = 1;
        d->blend_attachments[0] = d->blend;
    }
    const GpuBlendState b0 = d->blend_attachments[0];
    // Blended surfaces accumulate coverage with the "over" rule: new coverage plus old coverage
    // times one minus source alpha. Coverage 0.25 with alpha 0.25 over an existing 0.5 gives 0.25
    // + 0.5 * 0.75 = 0.625. Unblended surfaces replace it.
    d->blend_attachments[1] = b0.enabled ? blend(GPU_BLEND_ONE, GPU_BLEND_ONE_MINUS_SRC_ALPHA, GPU_BLEND_ONE,
                                                 GPU_BLEND_ONE_MINUS_SRC_ALPHA)
                                         : GpuBlendState{};
    // A destination factor of one means the colour is added on top of what is there, so such a
    // draw hides nothing and must not raise coverage.
    bool additive = b0.enabled && b0.dst_factor == GPU_BLEND_ONE;
    bool writes_coverage = d->fs_output_mask & 2u;
    if (!additive && writes_coverage) {
        // Zero does not block writes here: this is the branch in which the shader's second output
        // reaches the coverage attachment. The value that blocks them is 0x10 below.
        d->color_write_mask[1] = 0;
        return;
    }
    d->color_write_mask[1] = 0x10;
    // Additive draws leave coverage alone by design, so the warning is kept for other pipelines
    // that do write colour.
    if (!additive && !d->color_write_disabled) {
        JX_LOG_WARN("rendering", "renderer: '%' writes no coverage: it adds to the passthrough instead of covering it",
                    d->name ? d->name : "unnamed");
    }
}

// Gives a scene pipeline its attachments, then view count, coverage and depth state, in that
// order. The caller sets the sample count beforehand, though output mode 1 replaces it. The two
// depth-write arguments apply under different conditions: one when depth is primed, the other for
// transparent pipelines, which has the last word.
void renderer_setup_scene_pipeline(RendererState *r, GpuPipelineDesc *d, u32 gbuffer, u32 taau, u32 transparent,
                                   u32 prepass_depth_write, u32 transparent_depth_write)
{
    if (gbuffer) {
        u32 n = taau ? 6 : 3;
        d->color_attachment_count = n;
        for (u32 i = 0; i < n; i++) d->color_formats[i] = scene_format(i, taau);
        if (transparent) {
            d->independent_blend = 1;
            // With independent blending each attachment reads its own entry, so the material's
            // blend has to be copied to the colour attachment or it would be lost.
            d->blend_attachments[0] = d->blend;
            // Source times zero plus destination times one: whatever the shader outputs, the
            // attachment keeps what the opaque surface behind wrote.
            const GpuBlendState keep = blend(GPU_BLEND_ZERO, GPU_BLEND_ONE, GPU_BLEND_ZERO, GPU_BLEND_ONE);
            if (taau) {
                static const u32 kept[4] = {1, 2, 3, 5};
                for (u32 i : kept) d->blend_attachments[i] = keep;
                // Attachment 4 adds up what the transparent layers write, while the other
                // auxiliary attachments keep their contents.
                d->blend_attachments[4] = blend(GPU_BLEND_ONE, GPU_BLEND_ONE, GPU_BLEND_ONE, GPU_BLEND_ONE);
            } else {
                // Without TAAU attachment 2 is RGBA8: its colour is kept and the source alpha is
                // added to the stored alpha.
                d->blend_attachments[2] = blend(GPU_BLEND_ZERO, GPU_BLEND_ONE, GPU_BLEND_ONE, GPU_BLEND_ONE);
            }
        }
    } else if (r->internal_output_mode == 1) {
        renderer_setup_output_pipeline(r, d, 0);
    } else {
        d->color_attachment_count = 1;
        d->color_formats[0] = GPU_TEXTURE_FORMAT_R11G11B10F;
    }
    renderer_apply_pipeline_view_count(r, d);
    apply_output_coverage(r, d);
    // Follows the same pending rule as renderer_scene_sample_count, so depth state and sample
    // count describe the same coming configuration.
    const u32 primed = r->sample_prepare_active && r->pending_sample_count ? r->sample_pending.depth_primed : r->depth_prepass;
    if (primed) {
        d->depth_write = prepass_depth_write;
        // The pre-pass has already stored the depth of the visible surface. Redrawing that surface
        // yields an equal value, which a strict greater test would reject, leaving it unshaded.
        d->depth_compare = GPU_COMPARE_GREATER_EQUAL;
    }
    // Must come after the primed block, which would otherwise put the pre-pass write setting on a
    // transparent pipeline.
    if (transparent) d->depth_write = transparent_depth_write;
    mark_vertex_bindless(d);
}

// Shapes the full-screen final pass, which has no culling and no depth. In mode 1 it becomes a
// second-stage pipeline of the output pass. Otherwise an explicit output target supplies the
// colour format; without one the description's colour fields stay as they are.
void renderer_setup_final_pipeline(RendererState *r, GpuPipelineDesc *d)
{
    d->cull_mode = GPU_CULL_NONE;
    d->depth_test = 0;
    d->depth_write = 0;
    // Holds outside mode 1; the output setup below picks the count again.
    d->sample_count = 1;
    if (r->internal_output_mode == 1) {
        renderer_setup_output_pipeline(r, d, 1);
    } else {
        d->no_depth = renderer_target_lacks_depth(r->output_target);
        if (r->output_target.id) {
            d->color_attachment_count = 1;
            d->color_formats[0] = r->output_format;
            d->density_map = 0;
        }
    }
    renderer_apply_pipeline_view_count(r, d);
}

// Depth is reversed, so a larger value is nearer and the test is greater, not less.
static void depth_on(GpuPipelineDesc *d)
{
    d->depth_test = 1;
    d->depth_write = 1;
    d->depth_compare = GPU_COMPARE_GREATER;
}

// Rewrites the pass-shaped fields of a description for one phase; shader, vertex layout and the
// like stay untouched. Several cases set fields again after the shared scene setup, so the order
// inside a case matters. An unlisted phase changes nothing but the bindless flag.
void renderer_setup_phase_pipeline(RendererState *r, RendererPhase phase, GpuPipelineDesc *d)
{
    switch (phase) {
    case RENDERER_PHASE_SHADOW:
        d->color_attachment_count = 0;
        d->color_write_disabled = 1;
        d->sample_count = 1;
        depth_on(d);
        // Casters outside the light's depth range are clamped to it instead of clipped away, so
        // one in front of the near plane still casts a shadow.
        d->depth_clip_disable = 1;
        d->depth_format = (GpuDepthFormat)r->shadow_depth_format;
        break;
    case RENDERER_PHASE_HDR_OPAQUE:
        d->sample_count = renderer_scene_sample_count(r);
        renderer_setup_scene_pipeline(r, d, r->gbuffer_enabled, r->taau_enabled, 0, d->depth_write, 0);
        break;
    case RENDERER_PHASE_HDR_TRANSPARENT:
        d->sample_count = renderer_scene_sample_count(r);
        renderer_setup_scene_pipeline(r, d, r->gbuffer_enabled, r->taau_enabled, 1, d->depth_write, 0);
        // Transparent surfaces test against scene depth but do not write it, so a near layer
        // cannot reject a farther one drawn later.
        d->depth_write = 0;
        break;
    case RENDERER_PHASE_HDR_BACKGROUND:
        d->sample_count = renderer_scene_sample_count(r);
        renderer_setup_scene_pipeline(r, d, r->gbuffer_enabled, r->taau_enabled, 0, d->depth_write, 0);
        // With the test off, a background draw covers whatever is already in its pixels, so the
        // result depends on when it is drawn.
        d->depth_test = 0;
        d->depth_write = 0;
        d->cull_mode = GPU_CULL_NONE;
        break;
    case RENDERER_PHASE_DEPTH_PREPASS:
        // With normals the pre-pass is a separate single-sample pass with one RGBA8 target.
        // Without them it takes the scene's attachments and sample count, and masks colour writes
        // so that only depth lands.
        if (r->prepass_normals) {
            d->sample_count = 1;
            d->color_attachment_count = 1;
            d->color_formats[0] = GPU_TEXTURE_FORMAT_RGBA8;
            d->color_write_disabled = 0;
            renderer_apply_pipeline_view_count(r, d);
        } else {
            d->sample_count = renderer_scene_sample_count(r);
            renderer_setup_scene_pipeline(r, d, r->gbuffer_enabled, r->taau_enabled, 0, 1, 0);
            d->color_write_disabled = 1;
        }
        // Runs last because the scene setup may have chosen greater-or-equal for primed depth; the
        // pass that lays that depth down needs the strict test and depth writes.
        depth_on(d);
        break;
    case RENDERER_PHASE_OVERLAY:
        if (r->output_target.id) {
            d->color_attachment_count = 1;
            d->color_formats[0] = r->output_format;
            d->density_map = 0;
        }
        // In mode 1 the output setup below replaces this count, as it does for the final pass.
        d->sample_count = 1;
        d->depth_test = 0;
        d->depth_write = 0;
        if (r->internal_output_mode == 1) renderer_setup_output_pipeline(r, d, 1);
        else d->no_depth = renderer_target_lacks_depth(r->output_target);
        renderer_apply_pipeline_view_count(r, d);
        break;
    case RENDERER_PHASE_MOTION:
        d->color_attachment_count = 1;
        d->color_formats[0] = GPU_TEXTURE_FORMAT_RGBA16F;
        d->color_write_disabled = 0;
        d->depth_format = GPU_DEPTH_FORMAT_D32_FLOAT;
        d->sample_count = 1;
        depth_on(d);
        renderer_apply_pipeline_view_count(r, d);
        break;
    default:
        break;
    }
    mark_vertex_bindless(d);
}

// Describes the pass a phase draws in, as the counterpart of renderer_setup_phase_pipeline. A
// change to attachments, formats or sample counts in one has to be carried to the other, since a
// pipeline must match its pass. An unlisted phase returns an all-zero record, without even a view
// count.
RendererPassFormat renderer_phase_pass_format(RendererState *r, RendererPhase phase)
{
    RendererPassFormat f{};
    switch (phase) {
    case RENDERER_PHASE_SHADOW:
        f.has_depth = 1;
        f.sample_count = 1;
        f.depth_format = r->shadow_depth_format;
        break;
    case RENDERER_PHASE_HDR_OPAQUE:
    case RENDERER_PHASE_HDR_TRANSPARENT:
    case RENDERER_PHASE_HDR_BACKGROUND:
    case RENDERER_PHASE_DEPTH_PREPASS:
        if (phase == RENDERER_PHASE_DEPTH_PREPASS && r->prepass_normals) {
            f.color_count = 1;
            f.color_formats[0] = GPU_TEXTURE_FORMAT_RGBA8;
            f.sample_count = 1;
            f.has_depth = 1;
            f.structure_pass = 1;
            break;
        }
        if (r->internal_output_mode == 1) {
            f.color_count = 1;
            f.color_formats[0] = r->output_format;
            f.tile_pass = r->direct_output ? 0 : 1;
            f.tile_format = GPU_TEXTURE_FORMAT_R11G11B10F;
        } else {
            f.color_count = r->taau_enabled ? 6 : r->gbuffer_enabled ? 3 : 1;
            // All six formats are filled whatever the count, so readers must go by color_count:
            // with the gbuffer alone it is 3, and entries 3 to 5 mean nothing.
            for (u32 i = 0; i < 6; i++) f.color_formats[i] = scene_format(i, r->taau_enabled);
        }
        f.sample_count = renderer_scene_sample_count(r);
        // The pre-pass phase has depth only if the pre-pass is switched on; the other scene phases
        // always have it.
        f.has_depth = phase != RENDERER_PHASE_DEPTH_PREPASS || r->depth_prepass;
        f.depth_read_only = phase == RENDERER_PHASE_HDR_TRANSPARENT;
        break;
    case RENDERER_PHASE_OVERLAY:
        f.color_count = 1;
        // Zero stands for no explicit output target, where the format is not the renderer's to
        // choose.
        f.color_formats[0] = r->output_target.id ? (u32)r->output_format : 0u;
        f.sample_count = 1;
        // In mode 1 the scene is drawn into the output pass itself, so the overlay is described
        // with that pass's depth and scene sample count.
        if (r->internal_output_mode == 1) {
            f.sample_count = renderer_scene_sample_count(r);
            f.has_depth = 1;
            f.tile_pass = r->direct_output ? 0 : 1;
            f.tile_stage = r->direct_output ? 0 : 1;
            f.tile_format = GPU_TEXTURE_FORMAT_R11G11B10F;
        }
        break;
    case RENDERER_PHASE_MOTION:
        f.color_count = 1;
        f.color_formats[0] = GPU_TEXTURE_FORMAT_RGBA16F;
        f.has_depth = 1;
        f.sample_count = 1;
        break;
    default:
        return f;
    }
    f.view_count = r->view_count;
    return f;
}

struct NamedSemantic {
    const char *name;
    u32 semantic;
};

// Two names may share a semantic, as the vertex and fragment names of the material data do.
// renderer_fill_storage_bindings also scans this table to learn which semantics it must fill, so a
// new entry needs a supplied buffer as well.
static const NamedSemantic k_storage_semantics[] = {
    {"_VertexData", MAT_SRV_VERTEX_DATA},       {"_DrawData", MAT_SRV_DRAW_DATA},
    {"_InstanceIndices", MAT_SRV_INSTANCE_INDICES}, {"_Transforms", MAT_SRV_TRANSFORMS},
    {"_BonePalette", MAT_SRV_BONE_DATA},        {"_BSData", MAT_SRV_BS_DATA},
    {"_BSWeights", MAT_SRV_BS_WEIGHTS},         {"_MaterialData", MAT_SRV_MATERIAL_DATA},
    {"_MaterialDataFS", MAT_SRV_MATERIAL_DATA}, {"_ShadowIndices", MAT_SRV_SHADOW_INDICES},
    {"_ShadowDrawBuffer", MAT_SRV_SHADOW_INDICES},
};

static const NamedSemantic k_uniform_semantics[] = {
    {"_SceneParams", MAT_UB_SCENE},           {"_SceneParamsFS", MAT_UB_SCENE}, {"_ShadowPassParams", MAT_UB_SHADOW_PASS},
    {"_DrawParams", MAT_UB_DRAW_PARAMS},      {"_FinalParams", MAT_UB_FINAL},   {"_JxLighting", MAT_UB_LIGHTING},
};

// Returns the caller's fallback when no name hashes to the value. The tables are short enough for
// a linear scan.
template <u64 N> static u32 semantic_of(const NamedSemantic (&table)[N], u32 hash, u32 otherwise)
{
    for (const NamedSemantic &s : table) {
        if (fnv1a32(s.name) == hash) return s.semantic;
    }
    return otherwise;
}

// Turns the reflected block names into semantics once, so binding need not compare names. Slots
// past the block counts are zeroed and blocks past the material limits are ignored. An unknown
// storage block becomes external and must be supplied by a material or feature; an unknown uniform
// block becomes a named block held by the renderer.
void renderer_resolve_pipeline_blocks(RendererState *, MaterialDesc *out, const GpuPipelineDesc *d)
{
    memset(out->srv_semantics, 0, sizeof out->srv_semantics);
    memset(out->ub_semantics, 0, sizeof out->ub_semantics);
    for (u32 i = 0; i < d->srv_buffer_count && i < MATERIAL_MAX_SRV; i++) {
        out->srv_semantics[i] = semantic_of(k_storage_semantics, d->srv_buffers[i].name_hash, MAT_SRV_EXTERNAL);
    }
    for (u32 i = 0; i < d->uniform_block_count && i < MATERIAL_MAX_UB; i++) {
        out->ub_semantics[i] = semantic_of(k_uniform_semantics, d->uniform_blocks[i].name_hash, MAT_UB_NAMED);
    }
}

void renderer_apply_named_block(RendererState *r, const MaterialPipelineRecord *p, u32 i)
{
    RendererBlockRecord *b = renderer_named_uniform_block(r, p->ub_name_hashes[i], p->ub_sizes[i]);
    u32 size = 0;
    const void *bytes = renderer_block_bytes(r, b, &size);
    gpu_apply_uniform_data(p->ub_bindings[i], bytes, size);
}

// Applies the scene, lighting and named blocks. The pipeline has to be applied before this, as
// renderer_bind_material does.
void renderer_bind_uniform_blocks(RendererState *r, const MaterialPipelineRecord *p)
{
    for (u32 i = 0; i < p->ub_count; i++) {
        switch (p->ub_semantics[i]) {
        case MAT_UB_SCENE: {
            GpuUniformAlloc a = renderer_scene_params(r);
            gpu_apply_uniforms(p->ub_bindings[i], &a);
        } break;
        case MAT_UB_NAMED:
            renderer_apply_named_block(r, p, i);
            break;
        case MAT_UB_LIGHTING: {
            GpuUniformAlloc a = renderer_lighting_uniforms(r);
            gpu_apply_uniforms(p->ub_bindings[i], &a);
        } break;
        // Draw, shadow-pass and final parameters depend on the draw or pass, so their owners apply
        // them; renderer_bind_material handles the draw parameters itself.
        default:
            break;
        }
    }
}

// Null when the name was never registered; the missing-buffer message then falls back to slot and
// hash.
static const char *block_name(RendererState *r, u32 hash)
{
    for (u32 i = 0; i < r->block_name_count; i++) {
        if (r->block_names[i].hash == hash) return r->block_names[i].name;
    }
    return nullptr;
}

static GpuBuffer supplied_buffer(RendererState *r, u32 semantic)
{
    GpuBuffer b = r->materials ? r->materials->supplied[semantic] : GpuBuffer{0};
    // Without a blendshape system any valid storage buffer stands in.
    if (!b.id && (semantic == MAT_SRV_BS_DATA || semantic == MAT_SRV_BS_WEIGHTS)) b = r->neutral_storage;
    return b;
}

// Fills the storage slots of out without applying them. For an external block the material's own
// buffer comes first, then one published by a feature; finding neither is an assertion. A null
// material is allowed and goes straight to the published buffers.
void renderer_fill_storage_bindings(RendererState *r, const MaterialPipelineRecord *p, const RendererMaterial *m,
                                    GpuBindings *out)
{
    out->srv_buffer_count = p->srv_slot_count;
    for (u32 i = 0; i < p->srv_slot_count; i++) {
        u32 sem = p->srv_semantics[i];
        if (sem == MAT_SRV_EXTERNAL) {
            u32 hash = p->srv_name_hashes[i];
            GpuBuffer found{0};
            for (u32 k = 0; m && k < m->ext_buf_count; k++) {
                // There is no early exit, so if a name occurs twice in the list the later entry
                // wins.
                if (m->ext_bufs[k].name_hash == hash) found = m->ext_bufs[k].buffer;
            }
            if (!found.id) found = renderer_find_published_buffer(r, hash);
            if (!found.id) {
                const char *name = block_name(r, hash);
                if (name) {
                    JX_ASSERTF(false,
                               "assert triggered: renderer: shader '%' reads SSBO block '%' and nothing supplied it -- "
                               "call material_set_buffer(r, mat, \"%\", buf) or publish it from a feature",
                               p->name, name, name);
                }
                JX_ASSERTF(false,
                           "assert triggered: renderer: shader '%' reads an SSBO block (slot %, name hash %) and "
                           "nothing supplied it -- call material_set_buffer(r, mat, \"<block>\", buf) or publish it "
                           "from a feature",
                           p->name, i, hash);
            }
            out->srv_buffers[i] = found;
        } else {
            // Semantics the name table never produces stay as the caller set them.
            bool from_table = false;
            for (const NamedSemantic &s : k_storage_semantics) from_table |= s.semantic == sem;
            if (from_table) out->srv_buffers[i] = supplied_buffer(r, sem);
        }
    }
}

// Keeps the readable name behind a hash, so that a missing buffer can be reported by name. Null
// and empty names are ignored.
void renderer_register_block_name(RendererState *r, const char *name)
{
    if (!name || !name[0]) return;
    renderer_note_block_name(r, fnv1a32(name), name);
}

// Binds a texture to each property of the material that matches in name and kind, and returns 1 if
// there was one, even if the texture is the same as before. It does not refresh binding_id; both
// callers do that afterwards.
static u32 set_output_on(RendererState *r, RendererMaterial *m, u32 hash, u32 kind, GpuTexture texture, bool fallback)
{
    u32 changed = 0;
    for (u32 i = 0; i < m->mat.property_count; i++) {
        MaterialProperty *p = &m->mat.properties[i];
        if (p->type != MAT_PROP_TEXTURE || p->name_hash != hash || p->texture_kind != kind) continue;
        GpuTexture t = texture;
        // A handle of generation zero refers to no texture, so the property's own default takes
        // its place.
        if (fallback && !gpu_handle_generation(t.id)) t = renderer_default_texture(r, p->texture_kind, p->default_texture);
        material_bind_texture(r, m, p, 0, t, true);
        changed = 1;
    }
    return changed;
}

// Brings one material up to date with the outputs of all features in use. An output with nothing
// bound gets the default texture for its kind and fill. The hash is recomputed once at the end,
// however many properties changed.
void renderer_bind_feature_outputs(RendererState *r, RendererMaterial *m)
{
    const RendererFeatureRegistry *reg = &r->features;
    u32 changed = 0;
    for (u32 slot = 0; slot < reg->count; slot++) {
        const RendererFeatureEntry *e = &reg->entries[slot];
        if (!e->in_use) continue;
        for (u32 i = 0; i < e->output_count; i++) {
            const RendererFeatureOutputSlot *o = &e->outputs[i];
            GpuTexture t = o->bound.id ? o->bound : renderer_default_texture(r, o->kind, o->fill);
            changed |= set_output_on(r, m, o->hash, o->kind, t, false);
        }
    }
    if (changed) m->binding_id = material_binding_hash(m);
}

void renderer_rebind_feature_output(RendererState *r, u32 hash, u32 kind, GpuTexture texture)
{
    if (!r->materials) return;
    HandleArray<RendererMaterial> *records = &r->materials->records;
    for (u32 d = 0; d < records->count; d++) {
        RendererMaterial *m = &records->items[d];
        // Read before the removal, so the decision to reinsert does not hang on what removal does
        // to the record.
        bool in_map = m->in_map;
        // The texture is part of what identifies a material, so the record leaves the dedup map
        // while its content is still the old one and returns below under its new hash. Changing it
        // in place would leave it filed under a stale hash.
        if (in_map) material_dedup_remove(r, d, m);
        if (set_output_on(r, m, hash, kind, texture, true)) m->binding_id = material_binding_hash(m);
        if (in_map) material_dedup_insert(r, d, m, material_content_hash(r, m));
    }
}

// Answers whether a feature was already reported, and records it if not: the first call for a
// sequence number returns false, later ones true. It therefore changes state and should be called
// only when a message will follow.
static bool prepass_warned(RendererState *r, u32 sequence)
{
    RendererMaterialState *ms = r->materials;
    for (u32 i = 0; i < ms->prepass_warned_count; i++) {
        if (ms->prepass_warned[i] == sequence) return true;
    }
    ms->prepass_warned = (u32 *)renderer_grow_array(&r->allocator, ms->prepass_warned, &ms->prepass_warned_capacity,
                                                    ms->prepass_warned_count + 1, 0, sizeof(u32));
    ms->prepass_warned[ms->prepass_warned_count++] = sequence;
    return false;
}

// Binds what a material needs for a draw and returns 1; storage buffers go into out for the caller
// to apply. A handle with no record returns 0 before any GPU state is touched.
u32 renderer_bind_material(RendererState *r, MaterialHandle handle, GpuBindings *out)
{
    RendererMaterial *m = renderer_material_record(r, handle);
    if (!m) return 0;
    const MaterialPipelineRecord *p = &r->materials->pipelines[m->pipeline_index];
    const RendererFeatureRegistry *reg = &r->features;
    // With the pre-pass on, opaque draws expect their depth to be there already. A feature that
    // draws in the opaque phase without recording the pre-pass breaks that, unless the material
    // opts out.
    if (r->depth_prepass && reg->current_feature != RENDERER_NO_FEATURE &&
        reg->current_phase == RENDERER_PHASE_HDR_OPAQUE && !p->is_transparent && !m->skips_depth_prepass) {
        const RendererFeatureEntry *e = &reg->entries[reg->current_feature];
        // prepass_warned stands last so that short-circuiting keeps features that do record the
        // pre-pass out of the warned list.
        if (!e->record[RENDERER_PHASE_DEPTH_PREPASS] && !prepass_warned(r, e->sequence)) {
            JX_LOG_ERROR("rendering",
                         "renderer: feature % draws an opaque material with the depth pre-pass on but records no "
                         "DEPTH_PREPASS: its depth is missing (record DEPTH_PREPASS, or create the material "
                         "skips_depth_prepass)",
                         e->name);
        }
    }
    gpu_apply_pipeline(p->pipeline);
    renderer_bind_uniform_blocks(r, p);
    for (u32 i = 0; i < p->ub_count; i++) {
        if (p->ub_semantics[i] != MAT_UB_DRAW_PARAMS) continue;
        // The first word is the start of the material's range in the material buffer; the other
        // three pad the block to 16 bytes.
        u32 words[4] = {m->buffer_view.first, 0, 0, 0};
        gpu_apply_uniform_data(p->ub_bindings[i], words, sizeof words);
    }
    renderer_fill_storage_bindings(r, p, m, out);
    // Resets the first push-constant word, so a value left by an earlier draw does not carry over
    // into this material's draws.
    const u32 zero = 0;
    gpu_set_push_constants(&zero, 4);
    return 1;
}
