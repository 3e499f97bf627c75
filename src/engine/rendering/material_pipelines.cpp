// material_pipelines.cpp: the shared pipeline records, the pipelines a material needs and the
// quality switch.
#include "engine/rendering/material.h"
#include "engine/rendering/renderer_internal.h"
#include "engine/rendering/renderer_pipelines.h"

#include "engine/assets/assets.h"
#include "lib/reflect.h"
#include "lib/string.h"
#include "lib/thread_context.h"
#include "os/os_log.h"

#include <stdio.h>
#include <string.h>

// Keeps the shared pipeline records and hands out indices into them. A caller fills a pipeline
// description; renderer_make_material_pipeline looks for a record with the same name hash, variant
// key and state key, and appends a new one when none matches. Scene pipelines also store their
// description from before the scene setup and the inputs of that setup, while motion pipelines
// have no such setup. Switching quality then moves materials between indices they already hold,
// once the pipelines behind them are ready.
enum : u32 { MATERIAL_MAX_VERTEX_SSBOS = 8 };

// ---- Pipeline records. ----

u64 material_pipeline_key(const GpuPipelineDesc *d, b32 transparent)
{
    // Besides name and variant, only the blend state and the eight words below tell records apart.
    // A field that must lead to a separate pipeline has to be hashed here.
    u64 h = material_fnv64_bytes(FNV1A64_BASIS, &d->blend, sizeof d->blend);
    u32 fields[8] = {d->cull_mode, (u32)d->depth_test, (u32)d->depth_write, d->depth_compare, (u32)transparent,
                     (u32)d->alpha_to_coverage, 0, 0};
    // The bias floats go in as raw bits. Converted to integers, 0.25 and 0.5 would both become 0
    // and share a key.
    memcpy(&fields[6], &d->depth_bias, 4);
    memcpy(&fields[7], &d->slope_scaled_depth_bias, 4);
    return material_fnv64_bytes(h, fields, sizeof fields);
}

static const char *const k_texture_semantic_names[] = {nullptr,       "scene_color", "scene_depth",    "final_color",
                                                       "grade_lut",   "final_depth", "final_velocity", "final_canvas"};

static u32 texture_semantic(u32 hash)
{
    // The index in the name table is the semantic itself, so the table must keep the order of the
    // MAT_TEX_ values: "scene_depth" gives 2, which is compared with MAT_TEX_SCENE_DEPTH later.
    // Entry 0 is null and must not be hashed.
    for (u32 s = 1; s < 8; s++) {
        if (fnv1a32(k_texture_semantic_names[s]) == hash) return s;
    }
    return MAT_TEX_NONE;
}

static GpuPipelineDesc *copy_desc(RendererState *r, const GpuPipelineDesc *d)
{
    // Callers build descriptions in scratch memory, so a record needs its own copy. The copy is
    // shallow: a pointer such as name still refers to the caller's string.
    GpuPipelineDesc *c = (GpuPipelineDesc *)r->allocator.alloc(r->allocator.user, sizeof(GpuPipelineDesc), 16, 0);
    JX_ASSERTF(c, "assert triggered: renderer: out of memory for a pipeline description");
    *c = *d;
    return c;
}

u32 renderer_make_material_pipeline(RendererState *r, u32 name_hash, u64 variant_key, GpuPipelineDesc *d,
                                    const GpuPipelineDesc *base, b32 transparent, MaterialDesc *material, bool create,
                                    const MaterialSceneSetup *setup)
{
    RendererMaterialState *ms = r->materials;
    u64 state_key = material_pipeline_key(d, transparent);
    // On a match the existing index is returned at once, and create, base, material and setup have
    // no effect.
    for (u32 i = 0; i < ms->pipeline_count; i++) {
        const MaterialPipelineRecord *p = &ms->pipelines[i];
        if (p->name_hash == name_hash && p->variant_key == variant_key && p->state_key == state_key) return i;
    }
    const char *name = d->name ? d->name : "?";
    u32 vertex_ssbos = 0;
    // Bit 0 of stage marks the vertex stage. Buffers with stages 1, 2 and 3 add 1, 0 and 1, giving
    // 2.
    for (u32 i = 0; i < d->srv_buffer_count; i++) vertex_ssbos += d->srv_buffers[i].stage & 1u;
    if (vertex_ssbos > MATERIAL_MAX_VERTEX_SSBOS) {
        JX_LOG_WARN("rendering",
                    "shader % binds % vertex-stage SSBOs; WebGPU floor is 8 \xE2\x80\x94 this pipeline will fail on wasm "
                    "until the shader is reworked",
                    name, vertex_ssbos);
    }
    // Too many uniform blocks are fatal, unlike surplus textures, which are cut off below.
    JX_ASSERTF(d->uniform_block_count <= MATERIAL_MAX_UB, "assert triggered: renderer: % uniform blocks, max %",
               d->uniform_block_count, (u32)MATERIAL_MAX_UB);

    MaterialPipelineRecord p{};
    p.name_hash = name_hash;
    snprintf(p.name, sizeof p.name, "%s", name);
    p.variant_key = variant_key;
    p.state_key = state_key;
    // Without create the record keeps a zeroed pipeline handle but is still found by later
    // lookups.
    if (create) p.pipeline = gpu_make_pipeline(d);
    p.uses_push_constants = d->push_constants_size >= 8;
    // Semantics are copied for the full array, while name hashes exist only for buffers the shader
    // declares.
    for (u32 i = 0; i < MATERIAL_MAX_SRV; i++) {
        p.srv_semantics[i] = material->srv_semantics[i];
        if (i < d->srv_buffer_count) {
            p.srv_name_hashes[i] = d->srv_buffers[i].name_hash;
            renderer_register_block_name(r, d->srv_names[i]);
        }
        // Ends as the last used slot plus one, so gaps count: semantics in slots 0 and 3 give 4.
        if (p.srv_semantics[i] != MAT_SRV_NONE) p.srv_slot_count = i + 1;
    }
    p.ub_count = d->uniform_block_count;
    for (u32 i = 0; i < p.ub_count; i++) {
        p.ub_semantics[i] = material->ub_semantics[i];
        p.ub_bindings[i] = d->uniform_blocks[i].binding;
        p.ub_name_hashes[i] = d->uniform_blocks[i].name_hash;
        p.ub_sizes[i] = d->uniform_blocks[i].size;
    }
    // Textures past MATERIAL_MAX_TEXTURES are left out of the record, so a scene depth binding
    // among them would not set reads_scene_depth.
    p.tex_count = d->texture_binding_count < MATERIAL_MAX_TEXTURES ? d->texture_binding_count : MATERIAL_MAX_TEXTURES;
    for (u32 i = 0; i < p.tex_count; i++) {
        const GpuTextureBindingDesc *t = &d->texture_bindings[i];
        p.tex_semantics[i] = texture_semantic(t->name_hash);
        p.tex_name_hashes[i] = t->name_hash;
        p.tex_bind_modes[i] = (u8)t->bind_mode;
        p.tex_depth[i] = (u8)t->is_depth;
        if (p.tex_semantics[i] == MAT_TEX_SCENE_DEPTH) p.reads_scene_depth = 1;
    }
    p.is_transparent = transparent;
    p.depth_test = d->depth_test;
    p.depth_write = d->depth_write;
    p.depth_compare = d->depth_compare;
    p.cull_mode = d->cull_mode;
    // With a base given, this keeps the description from before the scene setup; otherwise it
    // keeps the final one.
    p.base = copy_desc(r, base ? base : d);
    if (setup) {
        // When both pointers name the same description, one copy serves both fields. They then
        // alias, so changing or freeing it through one affects the other.
        p.pre_setup = setup->pre_setup == base ? p.base : copy_desc(r, setup->pre_setup);
        // Same order as the arguments of renderer_setup_scene_pipeline after the description; keep
        // the two in step.
        u32 inputs[5] = {setup->gbuffer, setup->taau, setup->transparent, setup->skips_prepass,
                         setup->transparent_depth_write};
        memcpy(p.setup_inputs, inputs, sizeof inputs);
    }
    p.override_capacity = 1;
    p.overrides = (MaterialPipelineOverride *)r->allocator.alloc(r->allocator.user, sizeof(MaterialPipelineOverride), 16, 0);

    // Growing may move the array, so hold record indices across this call, not pointers.
    if (ms->pipeline_count == ms->pipeline_capacity) {
        ms->pipelines = (MaterialPipelineRecord *)renderer_grow_array(&r->allocator, ms->pipelines,
                                                                      &ms->pipeline_capacity, ms->pipeline_count + 1, 0,
                                                                      sizeof(MaterialPipelineRecord));
    }
    ms->pipelines[ms->pipeline_count] = p;
    return ms->pipeline_count++;
}

// Sample count, alpha-to-coverage, blocks and asynchronous compiling: the part every scene
// variant of a material shares before its scene setup.
static void prepare_scene_desc(RendererState *r, GpuPipelineDesc *d, const MaterialDesc *m, MaterialDesc *blocks)
{
    d->sample_count = renderer_scene_sample_count(r);
    // The material's flag counts only in hardware coverage mode (1); in modes 0 and 2 it is forced
    // off.
    d->alpha_to_coverage = r->alpha_coverage == 1 ? m->alpha_to_coverage : 0;
    // blocks must be the description later passed to renderer_make_material_pipeline as material,
    // since the record copies its semantics from there.
    renderer_resolve_pipeline_blocks(r, blocks, d);
    d->compile_async = 1;
}

void material_make_base_pipelines(RendererState *r, MaterialDesc *m, u32 *out_base, u32 *out_fade)
{
    const char *name = m->pipeline.name;
    u32 name_hash = fnv1a32(name);
    // Cleared while the pipelines are made and restored at the end. An early return in between
    // would leave it cleared and the scratch scope open.
    u32 switching = r->sample_prepare_active;
    r->sample_prepare_active = 0;
    TempScope scope = temp_scope_begin(scratch_arena(nullptr));
    GpuPipelineDesc *d = (GpuPipelineDesc *)arena_alloc(scope.arena, sizeof(GpuPipelineDesc), 16, 0);
    GpuPipelineDesc *pre = (GpuPipelineDesc *)arena_alloc(scope.arena, sizeof(GpuPipelineDesc), 16, 0);
    *d = m->pipeline;
    prepare_scene_desc(r, d, m, m);
    *pre = *d;
    // Cutout materials are set up as skipping the depth prepass even when they do not ask for it.
    u32 skips = m->is_cutout || m->skips_depth_prepass;
    renderer_setup_scene_pipeline(r, d, m->is_gbuffer, m->is_taau, m->is_transparent, skips, m->transparent_depth_write);
    MaterialSceneSetup setup{pre, m->is_gbuffer, m->is_taau, m->is_transparent, skips, m->transparent_depth_write};
    *out_base = renderer_make_material_pipeline(r, name_hash, m->variant_hash, d, pre, m->is_transparent, m, true, &setup);

    *out_fade = MATERIAL_NONE;
    // Transparent materials get no fade pipeline, so *out_fade stays MATERIAL_NONE.
    if (m->lod_fade_variant && !m->is_transparent) {
        ShaderPipelineStateBlob state{(u8)m->pipeline.cull_mode, (u8)m->pipeline.depth_test,
                                      (u8)m->pipeline.depth_write, 0};
        renderer_pipeline_desc_from_variant(m->lod_fade_variant, name, &state, d);
        // GREATER leaves the compare that the variant's description brought; another value from
        // the material replaces it.
        if (m->pipeline.depth_compare != GPU_COMPARE_GREATER) d->depth_compare = m->pipeline.depth_compare;
        // An equal test cannot pass while the fade dithers depth: test and write instead.
        if (d->depth_compare == GPU_COMPARE_EQUAL) {
            d->depth_compare = GPU_COMPARE_GREATER_EQUAL;
            d->depth_write = 1;
        }
        // d was refilled from the fade variant, so the material's blend and bias have to be
        // applied again.
        d->blend = m->pipeline.blend;
        d->depth_bias = m->pipeline.depth_bias;
        d->slope_scaled_depth_bias = m->pipeline.slope_scaled_depth_bias;
        // Blocks are resolved on a copy, because the fade shader may lay them out differently and
        // m must keep the base shader's description.
        MaterialDesc *fade = (MaterialDesc *)arena_alloc(scope.arena, sizeof(MaterialDesc), 16, 0);
        *fade = *m;
        fade->pipeline = *d;
        prepare_scene_desc(r, d, m, fade);
        *pre = *d;
        renderer_setup_scene_pipeline(r, d, m->is_gbuffer, m->is_taau, 0, 1, 0);
        // Repeats the arguments of the setup call above: opaque, prepass skipped, no transparent
        // depth write. The fade record has the same name hash as the base, so its variant key is
        // XORed with a constant hash to keep the two apart.
        MaterialSceneSetup fade_setup{pre, m->is_gbuffer, m->is_taau, 0, 1, 0};
        *out_fade = renderer_make_material_pipeline(r, name_hash, fnv1a64("JX_RENDERER_LOD_FADE") ^ m->variant_hash, d,
                                                    pre, 0, fade, true, &fade_setup);
    }
    temp_scope_end(scope);
    r->sample_prepare_active = switching;
}

u32 material_make_motion_pipeline(RendererState *r, const ShaderVariantBlobAsset *variant, const char *name, u64 key,
                                  ShaderPipelineStateBlob state, u32 depth_compare, MaterialDesc *scratch)
{
    // Overwrites the pipeline in scratch, whose semantics then go into the record. The target is
    // fixed to one RGBA16F colour and D32 depth at one sample, whatever the scene uses. A
    // depth_compare of 0 keeps the variant's own.
    GpuPipelineDesc *d = &scratch->pipeline;
    renderer_pipeline_desc_from_variant(variant, name, &state, d);
    if (depth_compare) d->depth_compare = (GpuCompareFunc)depth_compare;
    d->color_attachment_count = 1;
    d->color_formats[0] = GPU_TEXTURE_FORMAT_RGBA16F;
    d->depth_format = GPU_DEPTH_FORMAT_D32_FLOAT;
    d->sample_count = 1;
    renderer_resolve_pipeline_blocks(r, scratch, d);
    renderer_apply_pipeline_view_count(r, d);
    return renderer_make_material_pipeline(r, fnv1a32(name), key, d, d, 0, scratch, true, nullptr);
}

// ---- Quality levels. ----

static u32 status_of(RendererState *r, u32 index)
{
    // A pipeline that is not there counts as ready, so a material without a fade variant can still
    // switch.
    if (index == MATERIAL_NONE) return 1;
    return gpu_pipeline_status(r->materials->pipelines[index].pipeline);
}

void renderer_apply_material_quality(RendererState *r)
{
    RendererMaterialState *ms = r->materials;
    u32 level = r->quality >= RENDERER_QUALITY_COUNT ? (u32)RENDERER_QUALITY_HIGH : (u32)r->quality;
    // switched_quality is set only when no material is left waiting, so repeated calls pick up
    // those whose pipelines were not ready before.
    if (level == ms->switched_quality) return;
    bool all_ready = true, switched = false;
    for (u32 d = 0; d < ms->records.count; d++) {
        RendererMaterial *m = &ms->records.items[d];
        u32 base = m->quality_pipeline[level], fade = m->quality_fade_pipeline[level];
        if (base == m->pipeline_index && fade == m->lod_fade_pipeline_index) continue;
        u32 sb = status_of(r, base), sf = status_of(r, fade);
        // Base and fade switch together. If either reports 0, the material keeps its old pair and
        // a later call tries again.
        if (sb == 0 || sf == 0) {
            all_ready = false;
            continue;
        }
        // A status other than 0 or 1 also keeps the old pair, but does not hold back the level:
        // the material is not retried once the level is recorded as switched.
        if (sb != 1 || sf != 1) continue;
        bool in_map = m->in_map;
        // Leaves the dedup map before its pipeline changes and returns under a hash of the new
        // content; changing it while inserted would leave the entry under an outdated hash.
        material_dedup_remove(r, d, m);
        m->pipeline_index = base;
        m->lod_fade_pipeline_index = fade;
        // base must be a real record index here; only fade may be MATERIAL_NONE.
        m->mat.pipeline = ms->pipelines[base].pipeline;
        // Texture slots belong to the pipeline record, so they are mapped again after
        // pipeline_index has changed.
        material_map_texture_bindings(r, m);
        if (in_map) material_dedup_insert(r, d, m, material_content_hash(r, m));
        switched = true;
    }
    if (switched) {
        for (u32 i = 0; i < ms->handles.count; i++) {
            MaterialHandleRecord *h = &ms->handles.items[i];
            const RendererMaterial *m = handle_array_get(&ms->records, h->data);
            if (h->first_instance == MATERIAL_NONE || !m) continue;
            const u32 *q = m->quality_pipeline;
            // Tests whether the levels differ, not whether this call switched the material.
            // Indices 3, 3, 5, 5 rebind; 3, 3, 3, 3 do not.
            if (q[0] != q[1] || q[1] != q[2] || q[2] != q[3]) material_rebind_instances(r, h);
        }
    }
    if (all_ready) ms->switched_quality = level;
}

void renderer_material_pipeline_state(MaterialPipelineState *out, RendererState *r, MaterialHandle handle)
{
    *out = MaterialPipelineState{};
    const RendererMaterial *m = renderer_material_record(r, handle);
    // An unknown handle leaves the result zeroed; a known one sets the first field to 1.
    if (!m) return;
    const MaterialPipelineRecord *p = &r->materials->pipelines[m->pipeline_index];
    *out = MaterialPipelineState{1, p->depth_test, p->depth_write, p->is_transparent, p->depth_compare, p->cull_mode,
                                 gpu_pipeline_status(p->pipeline)};
}
