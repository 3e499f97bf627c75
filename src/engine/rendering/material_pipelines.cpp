// material_pipelines.cpp: keyword sets and variant keys, cooked shader paths, quality drops,
// the shared pipeline records, the pipelines a material needs and the quality switch.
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

enum : u32 { MATERIAL_MAX_VERTEX_SSBOS = 8, MATERIAL_MAX_DROPS = 32 };

static const u64 k_fnv64_basis = 0xCBF29CE484222325ull;
static const u64 k_fnv64_prime = 0x100000001B3ull;

static u64 fnv64_bytes(u64 h, const void *data, u64 len)
{
    const u8 *p = (const u8 *)data;
    for (u64 i = 0; i < len; i++) h = (h ^ p[i]) * k_fnv64_prime;
    return h;
}

// ---- Keyword lists. ----

void material_keywords_sort(const char **list, u32 count)
{
    for (u32 i = 1; i < count; i++) {
        const char *k = list[i];
        u32 j = i;
        for (; j > 0 && strcmp(list[j - 1], k) > 0; j--) list[j] = list[j - 1];
        list[j] = k;
    }
}

bool material_keywords_contains(const char *const *list, u32 count, const char *keyword)
{
    for (u32 i = 0; i < count; i++) {
        if (!strcmp(list[i], keyword)) return true;
    }
    return false;
}

// Renderer keywords are added once; they are static strings, so the list only points at them.
static u32 add_unique(const char **list, u32 count, const char *keyword)
{
    if (material_keywords_contains(list, count, keyword)) return count;
    list[count++] = keyword;
    return count;
}

static u32 add_sorted(const char **list, u32 count, const char *keyword)
{
    count = add_unique(list, count, keyword);
    material_keywords_sort(list, count);
    return count;
}

u32 material_keywords_add_renderer(const char **list, u32 count, u32 gbuffer, u32 taau, u32 view_modes, Allocator *)
{
    if (gbuffer || taau) count = add_unique(list, count, "JX_RENDERER_GBUFFER");
    if (taau) count = add_unique(list, count, "JX_RENDERER_TAAU");
    if (view_modes) count = add_unique(list, count, "JX_RENDERER_VIEW_MODES");
    material_keywords_sort(list, count);
    return count;
}

u32 material_keywords_add_alpha_coverage(const char **list, u32 count, u32 skip, u32 mode, Allocator *)
{
    if (skip || !mode) return count;
    return add_sorted(list, count, mode == 1 ? "JX_RENDERER_ALPHA_COVERAGE_HW" : "JX_RENDERER_ALPHA_COVERAGE_MASK");
}

u32 material_keywords_add_lod_fade(const char **list, u32 count, u32 on, Allocator *)
{
    return on ? add_sorted(list, count, "JX_RENDERER_LOD_FADE") : count;
}

u32 material_keywords_add_multiview(const char **list, u32 count, u32 on, Allocator *)
{
    return on ? add_sorted(list, count, "JX_MULTIVIEW") : count;
}

u32 material_keywords_add_motion(const char **list, u32 count, u32 multiview, Allocator *)
{
    count = add_sorted(list, count, "JX_RENDERER_GBUFFER");
    count = add_sorted(list, count, "JX_RENDERER_MOTION");
    return multiview ? add_sorted(list, count, "JX_MULTIVIEW") : count;
}

// "name" or "name_value"; null for an entry without a name.
static const char *format_keyword(const MaterialKeywordBlob *e, Allocator *a)
{
    String name = blob_string_view(&e->name), value = blob_string_view(&e->value);
    if (!name.len) return nullptr;
    u32 n = name.len + (value.len ? 1 + value.len : 0);
    char *s = (char *)a->alloc(a->user, n + 1, 1, 0);
    JX_ASSERTF(s, "assert triggered: material keywords: out of memory");
    memcpy(s, name.value, name.len);
    if (value.len) {
        s[name.len] = '_';
        memcpy(s + name.len + 1, value.value, value.len);
    }
    s[n] = 0;
    return s;
}

static bool dropped(const MaterialKeywordBlob *e, const MaterialQualityDropBlob *drops, u32 drop_count, u32 mask)
{
    String name = blob_string_view(&e->name);
    for (u32 i = 0; i < drop_count && i < MATERIAL_MAX_DROPS; i++) {
        if (!(mask >> i & 1)) continue;
        String k = blob_string_view(&drops[i].keyword);
        if (k.len == name.len && !memcmp(k.value, name.value, name.len)) return true;
    }
    return false;
}

u32 material_keywords_for_quality(const MaterialKeywordBlob *entries, u32 entry_count,
                                  const MaterialQualityDropBlob *drops, u32 drop_count, u32 drop_mask,
                                  const char **out, Allocator *a)
{
    u32 n = 0;
    for (u32 i = 0; i < entry_count; i++) {
        if (drop_mask && dropped(&entries[i], drops, drop_count, drop_mask)) continue;
        const char *k = format_keyword(&entries[i], a);
        if (k) out[n++] = k;
    }
    material_keywords_sort(out, n);
    return n;
}

u32 material_keywords_from_blob(const MaterialKeywordBlob *entries, u32 entry_count, const char **out, Allocator *a)
{
    return material_keywords_for_quality(entries, entry_count, nullptr, 0, 0, out, a);
}

u64 material_keywords_hash(const char *const *list, u32 count)
{
    if (!count) return 0;
    u64 h = k_fnv64_basis;
    for (u32 i = 0; i < count; i++) {
        if (i) h = fnv64_bytes(h, "|", 1);
        h = fnv64_bytes(h, list[i], strlen(list[i]));
    }
    return h;
}

char *renderer_cooked_shader_path(const char *stem, u64 key, Allocator *a)
{
    char buf[512];
    int n = key ? snprintf(buf, sizeof buf, "cooked/shaders/%s_%llx_%s.jxa", stem, (unsigned long long)key,
                           ASSET_SHADER_BACKEND)
                : snprintf(buf, sizeof buf, "cooked/shaders/%s_%s.jxa", stem, ASSET_SHADER_BACKEND);
    if (n < 0 || (u32)n >= sizeof buf) return nullptr;
    char *s = (char *)a->alloc(a->user, (u64)n + 1, 1, 0);
    if (s) memcpy(s, buf, (u64)n + 1);
    return s;
}

u32 material_quality_drop_mask(const MaterialQualityDropBlob *drops, u32 drop_count, u32 level)
{
    u32 mask = 0;
    for (u32 i = 0; i < drop_count && i < MATERIAL_MAX_DROPS; i++) {
        if (drops[i].below > (i32)level) mask |= 1u << i;
    }
    return mask;
}

u32 material_quality_variant_mask(const MaterialQualityDropBlob *drops, u32 drop_count)
{
    u32 levels = 0, previous = 0;
    for (u32 q = RENDERER_QUALITY_LOW; q <= RENDERER_QUALITY_HIGH; q++) {
        u32 m = material_quality_drop_mask(drops, drop_count, q);
        if (m && m != previous) levels |= 1u << q;
        previous = m;
    }
    return levels;
}

// ---- Pipeline records. ----

u64 material_pipeline_key(const GpuPipelineDesc *d, b32 transparent)
{
    u64 h = fnv64_bytes(k_fnv64_basis, &d->blend, sizeof d->blend);
    u32 fields[8] = {d->cull_mode, (u32)d->depth_test, (u32)d->depth_write, d->depth_compare, (u32)transparent,
                     (u32)d->alpha_to_coverage, 0, 0};
    memcpy(&fields[6], &d->depth_bias, 4);
    memcpy(&fields[7], &d->slope_scaled_depth_bias, 4);
    return fnv64_bytes(h, fields, sizeof fields);
}

static const char *const k_texture_semantic_names[] = {nullptr,       "scene_color", "scene_depth",    "final_color",
                                                       "grade_lut",   "final_depth", "final_velocity", "final_canvas"};

static u32 texture_semantic(u32 hash)
{
    for (u32 s = 1; s < 8; s++) {
        if (fnv1a32(k_texture_semantic_names[s]) == hash) return s;
    }
    return MAT_TEX_NONE;
}

static GpuPipelineDesc *copy_desc(RendererState *r, const GpuPipelineDesc *d)
{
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
    for (u32 i = 0; i < ms->pipeline_count; i++) {
        const MaterialPipelineRecord *p = &ms->pipelines[i];
        if (p->name_hash == name_hash && p->variant_key == variant_key && p->state_key == state_key) return i;
    }
    const char *name = d->name ? d->name : "?";
    u32 vertex_ssbos = 0;
    for (u32 i = 0; i < d->srv_buffer_count; i++) vertex_ssbos += d->srv_buffers[i].stage & 1u;
    if (vertex_ssbos > MATERIAL_MAX_VERTEX_SSBOS) {
        JX_LOG_WARN("rendering",
                    "shader % binds % vertex-stage SSBOs; WebGPU floor is 8 \xE2\x80\x94 this pipeline will fail on wasm "
                    "until the shader is reworked",
                    name, vertex_ssbos);
    }
    JX_ASSERTF(d->uniform_block_count <= MATERIAL_MAX_UB, "assert triggered: renderer: % uniform blocks, max %",
               d->uniform_block_count, (u32)MATERIAL_MAX_UB);

    MaterialPipelineRecord p{};
    p.name_hash = name_hash;
    snprintf(p.name, sizeof p.name, "%s", name);
    p.variant_key = variant_key;
    p.state_key = state_key;
    if (create) p.pipeline = gpu_make_pipeline(d);
    p.uses_push_constants = d->push_constants_size >= 8;
    for (u32 i = 0; i < MATERIAL_MAX_SRV; i++) {
        p.srv_semantics[i] = material->srv_semantics[i];
        if (i < d->srv_buffer_count) {
            p.srv_name_hashes[i] = d->srv_buffers[i].name_hash;
            renderer_register_block_name(r, d->srv_names[i]);
        }
        if (p.srv_semantics[i] != MAT_SRV_NONE) p.srv_slot_count = i + 1;
    }
    p.ub_count = d->uniform_block_count;
    for (u32 i = 0; i < p.ub_count; i++) {
        p.ub_semantics[i] = material->ub_semantics[i];
        p.ub_bindings[i] = d->uniform_blocks[i].binding;
        p.ub_name_hashes[i] = d->uniform_blocks[i].name_hash;
        p.ub_sizes[i] = d->uniform_blocks[i].size;
    }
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
    p.base = copy_desc(r, base ? base : d);
    if (setup) {
        p.pre_setup = setup->pre_setup == base ? p.base : copy_desc(r, setup->pre_setup);
        u32 inputs[5] = {setup->gbuffer, setup->taau, setup->transparent, setup->skips_prepass,
                         setup->transparent_depth_write};
        memcpy(p.setup_inputs, inputs, sizeof inputs);
    }
    p.override_capacity = 1;
    p.overrides = (MaterialPipelineOverride *)r->allocator.alloc(r->allocator.user, sizeof(MaterialPipelineOverride), 16, 0);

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
    d->alpha_to_coverage = r->alpha_coverage == 1 ? m->alpha_to_coverage : 0;
    renderer_resolve_pipeline_blocks(r, blocks, d);
    d->compile_async = 1;
}

void material_make_base_pipelines(RendererState *r, MaterialDesc *m, u32 *out_base, u32 *out_fade)
{
    const char *name = m->pipeline.name;
    u32 name_hash = fnv1a32(name);
    u32 switching = r->sample_prepare_active;
    r->sample_prepare_active = 0;
    TempScope scope = temp_scope_begin(scratch_arena(nullptr));
    GpuPipelineDesc *d = (GpuPipelineDesc *)arena_alloc(scope.arena, sizeof(GpuPipelineDesc), 16, 0);
    GpuPipelineDesc *pre = (GpuPipelineDesc *)arena_alloc(scope.arena, sizeof(GpuPipelineDesc), 16, 0);
    *d = m->pipeline;
    prepare_scene_desc(r, d, m, m);
    *pre = *d;
    u32 skips = m->is_cutout || m->skips_depth_prepass;
    renderer_setup_scene_pipeline(r, d, m->is_gbuffer, m->is_taau, m->is_transparent, skips, m->transparent_depth_write);
    MaterialSceneSetup setup{pre, m->is_gbuffer, m->is_taau, m->is_transparent, skips, m->transparent_depth_write};
    *out_base = renderer_make_material_pipeline(r, name_hash, m->variant_hash, d, pre, m->is_transparent, m, true, &setup);

    *out_fade = MATERIAL_NONE;
    if (m->lod_fade_variant && !m->is_transparent) {
        ShaderPipelineStateBlob state{(u8)m->pipeline.cull_mode, (u8)m->pipeline.depth_test,
                                      (u8)m->pipeline.depth_write, 0};
        renderer_pipeline_desc_from_variant(m->lod_fade_variant, name, &state, d);
        if (m->pipeline.depth_compare != GPU_COMPARE_GREATER) d->depth_compare = m->pipeline.depth_compare;
        // An equal test cannot pass while the fade dithers depth: test and write instead.
        if (d->depth_compare == GPU_COMPARE_EQUAL) {
            d->depth_compare = GPU_COMPARE_GREATER_EQUAL;
            d->depth_write = 1;
        }
        d->blend = m->pipeline.blend;
        d->depth_bias = m->pipeline.depth_bias;
        d->slope_scaled_depth_bias = m->pipeline.slope_scaled_depth_bias;
        MaterialDesc *fade = (MaterialDesc *)arena_alloc(scope.arena, sizeof(MaterialDesc), 16, 0);
        *fade = *m;
        fade->pipeline = *d;
        prepare_scene_desc(r, d, m, fade);
        *pre = *d;
        renderer_setup_scene_pipeline(r, d, m->is_gbuffer, m->is_taau, 0, 1, 0);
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
    if (index == MATERIAL_NONE) return 1;
    return gpu_pipeline_status(r->materials->pipelines[index].pipeline);
}

void renderer_apply_material_quality(RendererState *r)
{
    RendererMaterialState *ms = r->materials;
    u32 level = r->quality >= RENDERER_QUALITY_COUNT ? (u32)RENDERER_QUALITY_HIGH : (u32)r->quality;
    if (level == ms->switched_quality) return;
    bool all_ready = true, switched = false;
    for (u32 d = 0; d < ms->records.count; d++) {
        RendererMaterial *m = &ms->records.items[d];
        u32 base = m->quality_pipeline[level], fade = m->quality_fade_pipeline[level];
        if (base == m->pipeline_index && fade == m->lod_fade_pipeline_index) continue;
        u32 sb = status_of(r, base), sf = status_of(r, fade);
        if (sb == 0 || sf == 0) {
            all_ready = false;
            continue;
        }
        if (sb != 1 || sf != 1) continue;
        bool in_map = m->in_map;
        material_dedup_remove(r, d, m);
        m->pipeline_index = base;
        m->lod_fade_pipeline_index = fade;
        m->mat.pipeline = ms->pipelines[base].pipeline;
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
            if (q[0] != q[1] || q[1] != q[2] || q[2] != q[3]) material_rebind_instances(r, h);
        }
    }
    if (all_ready) ms->switched_quality = level;
}

void renderer_material_pipeline_state(MaterialPipelineState *out, RendererState *r, MaterialHandle handle)
{
    *out = MaterialPipelineState{};
    const RendererMaterial *m = renderer_material_record(r, handle);
    if (!m) return;
    const MaterialPipelineRecord *p = &r->materials->pipelines[m->pipeline_index];
    *out = MaterialPipelineState{1, p->depth_test, p->depth_write, p->is_transparent, p->depth_compare, p->cull_mode,
                                 gpu_pipeline_status(p->pipeline)};
}
