// material_asset.cpp: materials made from cooked material assets (base pipeline, quality
// levels, shadow and extra passes, motion pipeline, property values) and from a bare shader.
// The asset system has loaded every variant the material can ask for before this runs (its
// dependency callback lists them); a level whose variant is missing draws with the base.
#include "engine/rendering/material.h"
#include "engine/rendering/renderer_internal.h"
#include "engine/rendering/renderer_output.h"
#include "engine/rendering/renderer_pipelines.h"

#include "engine/assets/assets.h"
#include "lib/thread_context.h"
#include "os/os_log.h"

#include <string.h>

// Turns a cooked material blob, or a bare shader with its state, into a live material record. For
// a blob, the base pipeline and the record come first, because quality levels, shadow and extra
// passes and the motion pipeline are then written into that record through its handle, and
// property values are set last. Pipelines are identified by a hash of the keyword list that the
// renderer's current switches produce, so those switches decide which variant is used.
// Descriptions and keyword lists live in a scratch arena that is released when creation ends.
static const f32 SHADOW_SLOPE_BIAS_DEFAULT = -3.4f;
// What a material's loaded handles name, read only when the asset is of that kind.
static const char *const k_shader = "MaterialShaderBlobAsset";
static const char *const k_variant = "ShaderVariantBlobAsset";

// The coverage mode a material draws with: the renderer's, only for cutouts that ask for it.
static u32 coverage_mode(RendererState *r, const MaterialBlobAsset *b)
{
    // Gives 0 unless the material is both a cutout and asks for coverage, so the renderer's mode
    // never reaches the keywords of other materials.
    return b->alpha_to_coverage && b->alpha_cutoff ? r->alpha_coverage : 0;
}

// Collects the renderer switches that choose a shader variant. The fields feed the keyword list
// and through it the hash, so changing one here changes which variant is looked for. The LOD fade
// and motion switches stay zero; callers that want them turn them on.
static MaterialVariantConfig scene_config(RendererState *r, u32 coverage)
{
    MaterialVariantConfig c{};
    c.gbuffer = r->gbuffer_enabled;
    c.taau = r->taau_enabled;
    c.view_modes = r->view_modes_enabled;
    c.multiview = r->view_count > 1;
    c.alpha_mode = coverage;
    return c;
}

// The blob's fixed-function state over a description made from a variant.
static void apply_blob_state(GpuPipelineDesc *d, const MaterialBlobAsset *b)
{
    d->depth_test = b->depth_test;
    d->depth_write = b->depth_write;
    d->cull_mode = (GpuCullMode)b->cull_mode;
    // Zero stands for no choice in the blob, so the compare function already in the description is
    // kept.
    if (b->depth_compare) d->depth_compare = (GpuCompareFunc)b->depth_compare;
    d->blend = b->blend;
    d->depth_bias = b->depth_bias;
    d->slope_scaled_depth_bias = b->slope_scaled_depth_bias;
}

// Fills a description from a variant with depth test and depth write both on. These are only
// starting values: the callers here overwrite them afterwards, with the blob's state or with the
// fixed shadow state.
static void desc_from_variant(GpuPipelineDesc *d, const ShaderVariantBlobAsset *v, const char *name, u8 cull)
{
    ShaderPipelineStateBlob state{cull, 1, 1, 0};
    renderer_pipeline_desc_from_variant(v, name, &state, d);
}

// Copies the shader's property table and data size into the description. Properties past
// MATERIAL_MAX_PROPERTIES are left out without a message, so the fixed array cannot be overrun.
void material_shader_props_from_blob(MaterialDesc *desc, const MaterialShaderBlobAsset *shader)
{
    desc->material_data_size = shader->material_data_size;
    BlobView v = blob_ptr_get(&shader->properties, "MaterialShaderPropertyBlob", sizeof(MaterialShaderPropertyBlob));
    const MaterialShaderPropertyBlob *props = (const MaterialShaderPropertyBlob *)v.data;
    desc->property_count = v.count < MATERIAL_MAX_PROPERTIES ? v.count : MATERIAL_MAX_PROPERTIES;
    for (u32 i = 0; i < desc->property_count; i++) {
        const MaterialShaderPropertyBlob *p = &props[i];
        // Resets the whole entry first, so a field not assigned below holds its default whatever
        // the caller's memory contained.
        desc->properties[i] = MaterialPropertyDesc{};
        desc->properties[i].name = material_blob_text(&p->name);
        desc->properties[i].type = p->type;
        desc->properties[i].offset = p->offset;
        desc->properties[i].default_texture = p->default_texture;
        desc->properties[i].array_count = p->array_count;
        desc->properties[i].texture_kind = p->texture_kind;
    }
}

// Fills in just the type and array count of a temporary property, so that the size in words comes
// from the same function that live material properties use.
static u32 shader_prop_words(const MaterialShaderPropertyBlob *p)
{
    MaterialProperty m{};
    m.type = p->type;
    m.array_count = p->array_count;
    return material_property_word_count(&m);
}

// Checks that each property of the pass shader exists in the base shader with the same name,
// offset and word count. The base may declare more than the pass; that is no mismatch. The first
// property that fails is described in out, and on success out stays empty.
bool material_pass_layout_matches(const MaterialShaderBlobAsset *base, const MaterialShaderBlobAsset *pass,
                                  MaterialLayoutMismatch *out)
{
    *out = MaterialLayoutMismatch{};
    // With one side absent there is nothing to compare, which counts as a match.
    if (!base || !pass) return true;
    BlobView bv = blob_ptr_get(&base->properties, "MaterialShaderPropertyBlob", sizeof(MaterialShaderPropertyBlob));
    BlobView pv = blob_ptr_get(&pass->properties, "MaterialShaderPropertyBlob", sizeof(MaterialShaderPropertyBlob));
    const MaterialShaderPropertyBlob *bp = (const MaterialShaderPropertyBlob *)bv.data;
    const MaterialShaderPropertyBlob *pp = (const MaterialShaderPropertyBlob *)pv.data;
    for (u32 i = 0; i < pv.count; i++) {
        String name = blob_string_view(&pp[i].name);
        const MaterialShaderPropertyBlob *match = nullptr;
        for (u32 j = 0; j < bv.count && !match; j++)
            if (string_equal(blob_string_view(&bp[j].name), name)) match = &bp[j];
        u32 words = shader_prop_words(&pp[i]);
        // Size is compared as well as position: a property at offset 4 with 3 words in the pass
        // fails against one at offset 4 with 4 words in the base. Types are compared only through
        // their word count.
        if (match && match->offset == pp[i].offset && shader_prop_words(match) == words) continue;
        *out = MaterialLayoutMismatch{material_blob_text(&pp[i].name), pp[i].offset, words,
                                      match ? match->offset : 0u, match ? shader_prop_words(match) : 0u, !match};
        return false;
    }
    return true;
}

// ---- Quality levels. ----

void material_make_quality_variants(RendererState *r, AssetSystem *assets, MaterialBlobAsset *blob,
                                    MaterialHandle handle, const MaterialDesc *base, u32 coverage)
{
    u32 drop_count = 0;
    const MaterialQualityDropBlob *drops = material_blob_drops(blob, &drop_count);
    // Without drops the quality levels need no pipelines of their own, and the record stays as it
    // was created.
    if (!drop_count) return;
    RendererMaterial *m = renderer_material_for_write(r, handle);
    if (!m) return;
    const char *name = material_blob_text(&blob->shader_source.path);
    TempScope scope = temp_scope_begin(scratch_arena(nullptr));
    Allocator a;
    arena_allocator(&a, scope.arena);
    const char *stem = material_source_stem(name, &a);
    // Fading applies to opaque materials only, so a transparent one never needs a fade variant
    // here.
    bool wants_fade = blob->lod_fade && !blob->is_transparent;
    // Left uncleared, since each level that builds pipelines first overwrites the whole struct
    // with the base description.
    MaterialDesc *d = (MaterialDesc *)arena_alloc(scope.arena, sizeof(MaterialDesc), 16, 0);
    u32 previous = 0;
    for (u32 q = RENDERER_QUALITY_LOW; q <= RENDERER_QUALITY_ULTRA; q++) {
        u32 mask = material_quality_drop_mask(drops, drop_count, q);
        // A level that drops nothing keeps the pipeline entries it had before this call.
        if (!mask) continue;
        // Neighbouring levels with the same drops share pipelines: masks 3, 3, 1 build two sets,
        // with the second level copying the first and the third building its own.
        if (mask == previous) {
            m->quality_pipeline[q] = m->quality_pipeline[q - 1];
            m->quality_fade_pipeline[q] = m->quality_fade_pipeline[q - 1];
            continue;
        }
        MaterialVariantConfig c = scene_config(r, coverage);
        const char **list = nullptr;
        u32 n = material_variant_keywords(nullptr, blob, mask, &c, &list, &a);
        // The hash is taken before the list is rebuilt for fading below, so key and path keep
        // naming the plain variant.
        u64 key = material_keywords_hash(list, n);
        const char *path = renderer_cooked_shader_path(stem, key, &a);
        const ShaderVariantBlobAsset *variant =
            path ? (const ShaderVariantBlobAsset *)asset_find_data_by_path_as(assets, path, k_variant) : nullptr;
        const ShaderVariantBlobAsset *fade = nullptr;
        bool fade_missing = false;
        if (wants_fade) {
            // The fade variant has the same drops plus the fade switch, which gives it another
            // keyword list and so another hash and path.
            c.lod_fade = 1;
            n = material_variant_keywords(nullptr, blob, mask, &c, &list, &a);
            const char *fade_path = renderer_cooked_shader_path(stem, material_keywords_hash(list, n), &a);
            fade = fade_path ? (const ShaderVariantBlobAsset *)asset_find_data_by_path_as(assets, fade_path, k_variant) : nullptr;
            fade_missing = !fade;
        }
        // A level is built with all the variants it needs or not at all. With a plain pipeline
        // from this level and a fade pipeline from the base, an object would change its look while
        // fading.
        if (!variant || fade_missing) {
            JX_LOG_ERROR("rendering", "material '%': its quality level % variant is not loaded (%); that level draws "
                         "the full shader", name, q, path ? path : stem);
            // Zero can't equal a mask that gets this far, so the next level looks up its own
            // variant instead of copying from the one that failed.
            previous = 0;
            continue;
        }
        previous = mask;
        *d = *base;
        desc_from_variant(&d->pipeline, variant, name, GPU_CULL_BACK);
        // Must follow the variant step, which has just put default cull and depth state into the
        // description.
        apply_blob_state(&d->pipeline, blob);
        d->variant_hash = key;
        d->lod_fade_variant = fade;
        material_make_base_pipelines(r, d, &m->quality_pipeline[q], &m->quality_fade_pipeline[q]);
    }
    // An out-of-range quality setting is read as HIGH, which keeps the index inside the per-level
    // arrays.
    u32 level = r->quality >= RENDERER_QUALITY_COUNT ? (u32)RENDERER_QUALITY_HIGH : (u32)r->quality;
    // Makes the current level's pipelines the active ones. The pipeline handle in mat is taken
    // from the same index, and the texture bindings are mapped again because the pipeline they
    // belong to may have changed.
    m->pipeline_index = m->quality_pipeline[level];
    m->lod_fade_pipeline_index = m->quality_fade_pipeline[level];
    m->mat.pipeline = r->materials->pipelines[m->pipeline_index].pipeline;
    material_map_texture_bindings(r, m);
    temp_scope_end(scope);
}

// ---- Property values. ----

static const u32 k_texture_type = fnv1a32("TextureBlobAsset");

// Treats a colour and a vector of the same length as one kind: COLOR3 pairs with VEC3 and COLOR4
// with VEC4, while VEC3 against VEC4 or FLOAT against UINT is refused.
static bool kinds_compatible(u32 a, u32 b)
{
    auto pair = [](u32 x) { return x == MAT_PROP_COLOR3 ? (u32)MAT_PROP_VEC3 : x == MAT_PROP_COLOR4 ? (u32)MAT_PROP_VEC4 : x; };
    return pair(a) == pair(b);
}

static void apply_texture(RendererState *r, MaterialHandle h, AssetSystem *assets, const char *prop,
                          const BlobAssetRef4 *ref)
{
    // A reference with neither a path nor a handle means that no texture was chosen, so this is
    // not reported as an error.
    if (!assets || (!ref->path.len && !ref->handle_hi)) return;
    // A stored handle wins over the path. Its halves are joined into 64 bits: high 1 and low 2
    // give 0x100000002. The cast has to come before the shift, since shifting a 32-bit value by 32
    // is undefined.
    AssetHandle asset = ref->handle_hi ? ((u64)ref->handle_hi << 32 | ref->handle_lo)
                                       : asset_get_handle_by_path(assets, material_blob_text(&ref->path));
    if (!asset || !asset_is_ready(assets, asset)) return;
    // The reference comes from the file: a damaged one leaves the property at its default.
    if (ref->typehash != k_texture_type) {
        const TypeDesc *t = type_table_find_by_hash(ref->typehash);
        JX_LOG_ERROR("rendering", "material property '%': BlobAssetRef type mismatch. Expected %, Got %; not applied",
                     prop, "TextureBlobAsset", t ? t->name : "unknown type");
        return;
    }
    // The type hash only says what the reference claims to be; this asks for the loaded asset
    // under the texture type too.
    if (!asset_get_data_as(assets, asset, "TextureBlobAsset")) return;
    GpuTexture texture = renderer_texture_for_asset(r, assets, asset);
    // Generation zero marks a handle that refers to no texture, and the property is then left
    // alone.
    if (gpu_handle_generation(texture.id)) material_set_texture(r, h, prop, texture);
}

// Writes the asset's property values into the material through the typed setters. A bad entry is
// logged and skipped, and the rest are still applied. A null asset system is accepted, but texture
// properties are then not set.
void material_apply_property_blobs(RendererState *r, MaterialHandle h, AssetSystem *assets,
                                   const MaterialBlobAsset *blob)
{
    const char *material = material_blob_text(&blob->shader_source.path);
    u32 count = 0;
    const MaterialPropertyBlob *props = material_blob_properties(&blob->properties, &count);
    for (u32 i = 0; i < count; i++) {
        const MaterialPropertyBlob *p = &props[i];
        const char *name = material_blob_text(&p->name);
        MaterialProperty *declared = nullptr;
        // Only names the shader declares can be checked here; an unknown name goes straight on to
        // the setter below.
        if (material_find_property(r, h, name, nullptr, &declared) && declared->type != p->type) {
            if (!kinds_compatible(declared->type, p->type)) {
                JX_LOG_ERROR("rendering", "material '%': property '%' declared % by the shader but the material asset "
                             "sets it as % \xE2\x80\x94 value ignored", material, name,
                             material_property_type_name(declared->type), material_property_type_name(p->type));
                continue;
            }
            MaterialProperty *w = nullptr;
            RendererMaterial *record = renderer_material_for_write(r, h);
            // The types differ but are compatible, such as VEC3 and COLOR3. The record takes the
            // asset's type, so that it agrees with the setter the switch picks from that same
            // type.
            if (record && material_find_property(r, h, name, nullptr, &w)) w->type = p->type;
        }
        const f32 *f = p->value.v4;
        switch (p->type) {
        case MAT_PROP_FLOAT: material_set_float(r, h, name, p->value.f); break;
        case MAT_PROP_VEC2: material_set_vec2(r, h, name, vec2{f[0], f[1]}); break;
        case MAT_PROP_VEC3: {
            vec3 v{f[0], f[1], f[2]};
            material_set_vec3(r, h, name, &v);
            break;
        }
        case MAT_PROP_VEC4: {
            vec4 v{f[0], f[1], f[2], f[3]};
            material_set_vec4(r, h, name, &v);
            break;
        }
        case MAT_PROP_COLOR3: {
            // The three-component colour has no alpha of its own, so it is passed on as opaque.
            ColorF32 c{p->value.c3.r, p->value.c3.g, p->value.c3.b, 1.0f};
            material_set_color3(r, h, name, &c);
            break;
        }
        case MAT_PROP_COLOR4: material_set_color4(r, h, name, &p->value.c4); break;
        case MAT_PROP_UINT: material_set_uint(r, h, name, p->value.u); break;
        case MAT_PROP_TEXTURE: apply_texture(r, h, assets, name, &p->value.texture); break;
        default:
            JX_LOG_ERROR("rendering", "material '%': property '%' has type % which cannot be applied from an asset "
                         "\xE2\x80\x94 value dropped", material, name, material_property_type_name(p->type));
            break;
        }
    }
}

// ---- Passes. ----

// One shadow or extra pass; its pipeline index, or MATERIAL_NONE when its assets are not loaded.
static u32 make_pass_pipeline(RendererState *r, AssetSystem *assets, const MaterialBlobAsset *blob,
                              const MaterialShaderBlobAsset *base_shader, const MaterialPassSource *src,
                              u32 coverage, u32 *out_writes_depth, Allocator *a)
{
    const char *name = material_blob_text(&blob->shader_source.path);
    const char *source = material_blob_text(src->source);
    const MaterialShaderBlobAsset *shader =
        (const MaterialShaderBlobAsset *)asset_get_data_as(assets, asset_handle4_get(src->material_shader_handle), k_shader);
    const ShaderVariantBlobAsset *variant =
        (const ShaderVariantBlobAsset *)asset_get_data_as(assets, asset_handle4_get(src->variant_handle), k_variant);
    // Returns without a message; the caller skips the pass and goes on with the others.
    if (!shader || !variant) return MATERIAL_NONE;
    // Both shaders come from files: a pass that does not fit the base's slice is left out.
    MaterialLayoutMismatch miss;
    if (!material_pass_layout_matches(base_shader, shader, &miss)) {
        if (miss.missing_in_base) {
            JX_LOG_ERROR("rendering", "material '%': pass shader '%' declares @material property '%' the base shader "
                         "does not have \xE2\x80\x94 all passes share one data slice; the pass is left out", name,
                         source, miss.name);
        } else {
            JX_LOG_ERROR("rendering", "material '%': pass shader '%' @material property '%' is at u32 offset % (% u32s) "
                         "but the base shader has it at % (% u32s) \xE2\x80\x94 layouts must match, all passes share "
                         "one slice; the pass is left out", name, source, miss.name, miss.pass_offset, miss.pass_words,
                         miss.base_offset, miss.base_words);
        }
        return MATERIAL_NONE;
    }
    bool shadow = src->phase == RENDERER_PHASE_SHADOW;
    // A shadow pass uses an all-zero configuration, so G-buffer, TAAU, multiview and coverage
    // settings do not alter its keywords or its key.
    MaterialVariantConfig c = shadow ? MaterialVariantConfig{} : scene_config(r, coverage);
    const char **list = nullptr;
    u32 n = material_variant_keywords(src->keywords, nullptr, 0, &c, &list, a);
    // The variant was already found through its handle; this hash serves as part of the pipeline's
    // identity, next to the hash of the source name.
    u64 key = material_keywords_hash(list, n);

    // Sample preparation is switched off while this pass is built, and the former value is put
    // back near the end. A return added in between would have to restore it too.
    u32 switching = r->sample_prepare_active;
    r->sample_prepare_active = 0;
    MaterialDesc *md = (MaterialDesc *)a->alloc(a->user, sizeof(MaterialDesc), 16, 1);
    GpuPipelineDesc *d = &md->pipeline;
    desc_from_variant(d, variant, source, shadow ? (u8)GPU_CULL_NONE : (u8)blob->cull_mode);
    material_shader_props_from_blob(md, shader);
    // Needs no clearing, because both branches below assign the whole struct.
    GpuPipelineDesc *pre = (GpuPipelineDesc *)a->alloc(a->user, sizeof(GpuPipelineDesc), 16, 0);
    u32 transparent = 0, writes_depth = 0;
    if (!shadow) {
        apply_blob_state(d, blob);
        const MaterialPassBlob *p = src->pass;
        // A pass overrides just the states whose mask bits are set. With only the blend bit set,
        // cull, depth compare, depth write and bias remain those of the material applied above.
        if (p->state_mask & MATERIAL_PASS_STATE_CULL) d->cull_mode = (GpuCullMode)p->cull_mode;
        if (p->state_mask & MATERIAL_PASS_STATE_DEPTH_COMPARE) d->depth_compare = (GpuCompareFunc)p->depth_compare;
        if (p->state_mask & MATERIAL_PASS_STATE_DEPTH_WRITE) d->depth_write = p->depth_write;
        if (p->state_mask & MATERIAL_PASS_STATE_DEPTH_BIAS) {
            d->depth_bias = p->depth_bias;
            d->slope_scaled_depth_bias = p->slope_scaled_depth_bias;
        }
        if (p->state_mask & MATERIAL_PASS_STATE_BLEND) d->blend = p->blend;
        md->is_gbuffer = r->gbuffer_enabled;
        md->is_taau = r->taau_enabled;
        renderer_resolve_pipeline_blocks(r, md, d);
        d->sample_count = renderer_scene_sample_count(r);
        d->alpha_to_coverage = coverage == 1;
        *pre = *d;
        transparent = blob->is_transparent;
        // Reported only for a transparent pass that really writes depth after its overrides; the
        // caller marks the whole material from it.
        writes_depth = transparent && d->depth_write;
        renderer_setup_scene_pipeline(r, d, md->is_gbuffer, md->is_taau, transparent, 0, writes_depth);
    } else {
        // Depth only: without the write switch the GPU layer gives the pipeline a swapchain colour
        // target, and the shadow pass (which has none) refuses its draws.
        d->color_attachment_count = 0;
        d->color_write_disabled = 1;
        d->cull_mode = GPU_CULL_NONE;
        d->depth_test = 1;
        d->depth_write = 1;
        d->depth_bias = blob->depth_bias;
        // A slope bias of 0 in the blob can't be told from one left unset, so it becomes -3.4; any
        // other value is used as it is.
        d->slope_scaled_depth_bias = blob->slope_scaled_depth_bias ? blob->slope_scaled_depth_bias
                                                                   : SHADOW_SLOPE_BIAS_DEFAULT;
        d->depth_clip_disable = 1;
        d->sample_count = 1;
        d->depth_format = (GpuDepthFormat)r->shadow_depth_format;
        renderer_resolve_pipeline_blocks(r, md, d);
        *pre = *d;
    }
    d->compile_async = 1;
    // Bundles the untouched description with the flags given to scene setup above. A shadow pass
    // went through no scene setup and hands over null instead.
    MaterialSceneSetup setup{pre, md->is_gbuffer, md->is_taau, transparent, 0, writes_depth};
    u32 index = renderer_make_material_pipeline(r, fnv1a32(source), key, d, pre, transparent, md, true,
                                                shadow ? nullptr : &setup);
    r->sample_prepare_active = switching;
    *out_writes_depth = writes_depth;
    return index;
}

// The base first, then the extra passes by their order; the base counts as order 0 and an
// extra pass of equal order draws after what is already placed.
static void order_transparent_passes(RendererMaterial *m)
{
    // Entry 0 stands for the base and i + 1 for extra pass i. This is an insertion sort: extra
    // orders 1, -1, 0 give first 0 1, then 2 0 1, and finally 2 0 3 1.
    u32 count = 1;
    m->transparent_pass_seq[0] = 0;
    for (u32 i = 0; i < m->extra_pass_count; i++) {
        i32 order = m->extra_order[i];
        u32 at = count;
        while (at > 0) {
            u8 prev = m->transparent_pass_seq[at - 1];
            i32 prev_order = prev ? m->extra_order[prev - 1] : 0;
            // Stopping on equality keeps passes of equal order in the sequence they were declared;
            // a strict comparison would reverse them.
            if (prev_order <= order) break;
            m->transparent_pass_seq[at] = prev;
            at--;
        }
        m->transparent_pass_seq[at] = (u8)(i + 1);
        count++;
    }
}

// ---- Creation. ----

MaterialHandle renderer_create_material_from_asset(RendererState *r, AssetSystem *assets, MaterialBlobAsset *blob)
{
    const MaterialShaderBlobAsset *base_shader =
        (const MaterialShaderBlobAsset *)asset_get_data_as(assets, asset_handle4_get(&blob->material_shader_handle), k_shader);
    const ShaderVariantBlobAsset *base_variant =
        (const ShaderVariantBlobAsset *)asset_get_data_as(assets, asset_handle4_get(&blob->variant_handle), k_variant);
    // A material whose file names no own shader (or whose shader failed) has nothing to draw with.
    if (!base_shader || !base_variant) {
        JX_LOG_ERROR("rendering", "material '%': its shader or variant is not loaded; no material is made",
                     material_blob_text(&blob->shader_source.path));
        // Leaves before the scratch scope is opened, so there is nothing to release. The caller
        // gets a zero handle.
        return MaterialHandle{};
    }
    const char *name = material_blob_text(&blob->shader_source.path);
    TempScope scope = temp_scope_begin(scratch_arena(nullptr));
    Allocator a;
    arena_allocator(&a, scope.arena);
    u32 coverage = coverage_mode(r, blob);

    MaterialVariantConfig c = scene_config(r, coverage);
    const char **list = nullptr;
    u32 n = material_variant_keywords(&blob->keywords, nullptr, 0, &c, &list, &a);
    u64 key = material_keywords_hash(list, n);

    // Cleared memory matters here, as only some fields are set below and the others are expected
    // to be zero.
    MaterialDesc *d = (MaterialDesc *)arena_alloc(scope.arena, sizeof(MaterialDesc), 16, 1);
    desc_from_variant(&d->pipeline, base_variant, name, GPU_CULL_BACK);
    apply_blob_state(&d->pipeline, blob);
    d->variant_hash = key;
    d->is_transparent = blob->is_transparent;
    // Read from the pipeline description, so it must come after the blob's state has been applied.
    d->transparent_depth_write = blob->is_transparent && d->pipeline.depth_write;
    d->is_cutout = blob->alpha_cutoff;
    d->alpha_to_coverage = blob->alpha_to_coverage;
    d->is_gbuffer = r->gbuffer_enabled;
    d->is_taau = r->taau_enabled;
    if (blob->lod_fade && !blob->is_transparent) {
        d->lod_fade_variant = (const ShaderVariantBlobAsset *)asset_get_data_as(
            assets, asset_handle4_get(&blob->lod_fade_variant_handle), k_variant);
    }
    material_shader_props_from_blob(d, base_shader);
    // The record has to exist before the steps below, which all reach it through this handle.
    MaterialHandle h = renderer_create_material(r, d);

    material_make_quality_variants(r, assets, blob, h, d, coverage);

    MaterialPassSource sources[MATERIAL_MAX_PASS_SOURCES];
    u32 source_count = material_blob_collect_passes(blob, sources, MATERIAL_MAX_PASS_SOURCES);
    // A limit of zero is taken as one, which leaves room for the base pass alone.
    u32 max_passes = r->max_passes_per_instance ? r->max_passes_per_instance : 1;
    for (u32 i = 0; i < source_count; i++) {
        const MaterialPassSource *src = &sources[i];
        // The base pass is listed among the sources but was already built with the material.
        if (src->index == MATERIAL_BASE_PASS) continue;
        u32 writes_depth = 0;
        u32 index = make_pass_pipeline(r, assets, blob, base_shader, src, coverage, &writes_depth, &a);
        if (index == MATERIAL_NONE) continue;
        // The record is looked up again for each pass, after its pipeline has been made, rather
        // than held as a pointer across those calls.
        RendererMaterial *m = renderer_material_for_write(r, h);
        if (src->phase == RENDERER_PHASE_SHADOW) {
            // There is one shadow slot, so a later shadow source replaces an earlier one.
            m->shadow_pipeline_index = index;
            continue;
        }
        if (m->extra_pass_count >= MATERIAL_MAX_EXTRA_PASSES) continue;
        const MaterialPassBlob *p = src->pass;
        m->extra_pipeline[m->extra_pass_count] = index;
        m->extra_order[m->extra_pass_count] = p->order;
        m->extra_pass_count++;
        if (writes_depth) m->transparent_writes_depth = 1;
        // The base counts as one pass: with a limit of 2, the first extra pass fits and the second
        // gives 3 and logs. The pass is still recorded, so this only warns.
        if (1 + m->extra_pass_count > max_passes) {
            JX_LOG_ERROR("rendering", "renderer: material '%' declares % extra pass(es) but the renderer was created "
                         "with max_passes_per_instance=% \xE2\x80\x94 raise it or the extra draws are dropped once the "
                         "instance index buffer fills", name, m->extra_pass_count, max_passes);
        }
    }
    if (blob->is_transparent) {
        RendererMaterial *m = renderer_material_for_write(r, h);
        // Runs after the loop because it sorts all the recorded extra passes at once.
        order_transparent_passes(m);
    }

    if (r->motion_vectors_enabled) {
        const ShaderVariantBlobAsset *motion = (const ShaderVariantBlobAsset *)asset_get_data_as(
            assets, asset_handle4_get(&blob->motion_variant_handle), k_variant);
        // Only a variant whose output mask is exactly 1, a single output in slot 0, is accepted
        // for the motion pipeline.
        if (motion && motion->fs_output_mask == 1) {
            // Motion uses its own configuration with only the motion and multiview switches, so
            // the scene's G-buffer, TAAU and coverage settings stay out of its key.
            MaterialVariantConfig mc{};
            mc.motion = 1;
            mc.multiview = r->view_count > 1;
            n = material_variant_keywords(&blob->keywords, nullptr, 0, &mc, &list, &a);
            MaterialDesc *md = (MaterialDesc *)arena_alloc(scope.arena, sizeof(MaterialDesc), 16, 1);
            material_shader_props_from_blob(md, base_shader);
            ShaderPipelineStateBlob state{(u8)blob->cull_mode, (u8)blob->depth_test, (u8)blob->depth_write, 0};
            u32 index = material_make_motion_pipeline(r, motion, name, material_keywords_hash(list, n), state,
                                                      blob->depth_compare, md);
            renderer_material_for_write(r, h)->motion_pipeline_index = index;
        } else if (!blob->is_transparent && !r->materials->motion_warned) {
            r->materials->motion_warned = 1;
            JX_LOG_WARN("rendering", "renderer: '%' has no usable motion variant (cooked %, fs_output_mask %); frame "
                        "synthesis draws it with the generic motion pipeline (cook with xr_frame_synthesis; a shader "
                        "writing its own outputs needs a MOTION block)", name, motion ? 1u : 0u,
                        motion ? motion->fs_output_mask : 0u);
        }
    }

    // Values go in last, once the record has its properties from the shader and its pipelines from
    // the steps above.
    material_apply_property_blobs(r, h, assets, blob);
    temp_scope_end(scope);
    return h;
}

// Fills only the pipeline, the two renderer flags and the properties. Everything else in d is left
// as it was, so the caller must pass in a cleared description.
void renderer_material_desc_from_shader(RendererState *r, const char *name, const ShaderVariantBlobAsset *variant,
                                        const MaterialShaderBlobAsset *shader, const ShaderPipelineStateBlob *state,
                                        MaterialDesc *d)
{
    renderer_pipeline_desc_from_variant(variant, name, state, &d->pipeline);
    d->is_gbuffer = r->gbuffer_enabled;
    d->is_taau = r->taau_enabled;
    material_shader_props_from_blob(d, shader);
}

// The short route without a material blob: pipeline state comes from the caller, and no quality
// levels, extra passes, motion pipeline or property values are set up here. The variant, shader
// and state are used without a null check.
MaterialHandle renderer_create_material_from_shader(RendererState *r, const char *name,
                                                    const ShaderVariantBlobAsset *variant,
                                                    const MaterialShaderBlobAsset *shader,
                                                    const ShaderPipelineStateBlob *state)
{
    TempScope scope = temp_scope_begin(scratch_arena(nullptr));
    // Cleared because the helper sets only part of the description. It lives in scratch memory, so
    // the scope may end only after the material has been created.
    MaterialDesc *d = (MaterialDesc *)arena_alloc(scope.arena, sizeof(MaterialDesc), 16, 1);
    renderer_material_desc_from_shader(r, name, variant, shader, state, d);
    MaterialHandle h = renderer_create_material(r, d);
    temp_scope_end(scope);
    return h;
}
