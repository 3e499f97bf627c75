// material_asset_deps.cpp: the asset system's callbacks for material assets. The dependency
// callback lists, for every variant the renderer will draw a material with, its material shader
// description, its cooked variant and its shader source, then the textures its properties
// name; the finish callback writes the loaded handles back into the blob.
//
// The renderer is found through the engine system registry; without one every switch reads 0.
// Callbacks run on any lane during the tick, reading only their blob, their scratch and the
// renderer's switches (which do not change during the tick). The asset tick has checked each
// blob's structure before they read it; what they still refuse (a dependency of the wrong
// kind, a shader the renderer cannot take) they log as the tick logs a damaged file.
#include "engine/rendering/material.h"

#include "engine/assets/asset_internal.h"
#include "entrypoint/jx_engine.h"
#include "engine/rendering/renderer_shader_blobs.h"
#include "lib/fmt.h"
#include "os/os_log.h"
#include "os/os_file.h"

#include <atomic>
#include <string.h>

// Where the engine system registry is read from; set with the callbacks.
static std::atomic<JxEngineContext *(*)(void)> g_engine_context{nullptr};

// The registry slot last found; every lane computes the same value, so a plain store is enough.
static std::atomic<i32> g_renderer_slot{-1};
static const u32 k_renderer_hash = fnv1a32("RendererState");

static RendererState *registered_renderer(void)
{
    JxEngineContext *(*context)(void) = g_engine_context.load(std::memory_order_acquire);
    JxEngineContext *ctx = context ? context() : nullptr;
    if (!ctx) return nullptr;
    i32 slot = g_renderer_slot.load(std::memory_order_relaxed);
    if (slot < 0 || (u32)slot >= ctx->system_count || ctx->systems[slot].hash != k_renderer_hash) {
        slot = -1;
        for (u32 i = 0; i < ctx->system_count && slot < 0; i++)
            if (ctx->systems[i].hash == k_renderer_hash) slot = (i32)i;
        g_renderer_slot.store(slot, std::memory_order_relaxed);
        if (slot < 0) return nullptr;
    }
    return (RendererState *)ctx->systems[slot].system;
}

static MaterialVariantConfig renderer_config(void)
{
    MaterialVariantConfig c{};
    RendererState *r = registered_renderer();
    if (!r) return c;
    c.gbuffer = renderer_gbuffer_enabled(r);
    c.taau = renderer_taau_enabled(r);
    c.view_modes = renderer_view_modes_enabled(r);
    c.multiview = renderer_view_count(r) > 1;
    c.alpha_mode = renderer_alpha_coverage_mode(r);
    c.motion = renderer_motion_vectors_enabled(r);
    return c;
}

static bool cooked_file_exists(const char *path) { return os_file_exists(path); }

static AssetDependency *alloc_items(Allocator *scratch, u32 count)
{
    return (AssetDependency *)scratch->alloc(scratch->user, (u64)count * sizeof(AssetDependency), 16, 1);
}

static const char *shader_description_path(const char *stem, Allocator *scratch)
{
    return fmt_alloc(scratch, "/shaders/%_material.jxt", stem).value;
}

// The three items of one variant at items[first..first+2].
static void variant_items(AssetDependency *items, u32 first, const MaterialVariantSpec *s, Allocator *scratch)
{
    items[first].path = shader_description_path(s->stem, scratch);
    items[first + 1].path = renderer_cooked_shader_path(s->stem, s->key, scratch);
    items[first + 2].path = s->source;
}

u32 asset_material_variant_deps(AssetDependency *items, u32 first, const StringBlob *source, const BlobPtr *keywords,
                                u32 gbuffer, u32 taau, u32 view_modes, u32 alpha_mode, u32 multiview, u32 motion,
                                u32 lod_fade, const MaterialBlobAsset *blob, u32 drop_mask, Allocator *scratch)
{
    MaterialVariantConfig c{gbuffer, taau, view_modes, multiview, alpha_mode, motion, lod_fade};
    MaterialVariantSpec s{};
    s.source = material_blob_text(source);
    s.stem = material_source_stem(s.source, scratch);
    s.keyword_count = material_variant_keywords(keywords, blob, drop_mask, &c, &s.keywords, scratch);
    s.key = material_keywords_hash(s.keywords, s.keyword_count);
    variant_items(items, first, &s, scratch);
    return 3;
}

static bool texture_listed(const MaterialPropertyBlob *p) { return p->type == MAT_PROP_TEXTURE && p->value.texture.path.len; }

static u32 texture_count(const BlobPtr *properties)
{
    u32 count = 0, t = 0;
    const MaterialPropertyBlob *props = material_blob_properties(properties, &count);
    for (u32 i = 0; i < count; i++) t += texture_listed(&props[i]);
    return t;
}

static void texture_items(AssetDependency *items, u32 at, const BlobPtr *properties)
{
    u32 count = 0;
    const MaterialPropertyBlob *props = material_blob_properties(properties, &count);
    for (u32 i = 0; i < count; i++)
        if (texture_listed(&props[i])) items[at++].path = material_blob_text(&props[i].value.texture.path);
}

static u32 texture_handles(const AssetFinishContext *ctx, u32 b, const BlobPtr *properties)
{
    u32 count = 0;
    MaterialPropertyBlob *props = material_blob_properties(properties, &count);
    for (u32 i = 0; i < count && b < ctx->dep_count; i++) {
        if (!texture_listed(&props[i])) continue;
        props[i].value.texture.handle_lo = (u32)ctx->deps[b];
        props[i].value.texture.handle_hi = (u32)(ctx->deps[b] >> 32);
        b++;
    }
    return b;
}

static AssetDependencyList *empty_list(AssetDependencyList *out)
{
    *out = AssetDependencyList{};
    return out;
}

AssetDependencyList *asset_material_deps(AssetDependencyList *out, u8 *bytes, u32, u32 remote, Allocator *scratch)
{
    MaterialBlobAsset *blob = (MaterialBlobAsset *)bytes;
    u32 textures = texture_count(&blob->properties);
    MaterialVariantConfig config = renderer_config();
    MaterialVariantSpec specs[MATERIAL_MAX_VARIANT_SPECS];
    u32 has_motion = 0, lod_fade = 0;
    u32 n = material_variant_specs(blob, &config, remote ? nullptr : cooked_file_exists, specs, &has_motion, &lod_fade,
                                   scratch);
    u32 count = textures + 3 * n;
    if (!count) return empty_list(out);
    out->items = alloc_items(scratch, count);
    out->count = count;
    for (u32 i = 0; i < n; i++) variant_items(out->items, 3 * i, &specs[i], scratch);
    texture_items(out->items, 3 * n, &blob->properties);
    return out;
}

// A dependency whose file holds another kind of blob (its type damaged, or the wrong file)
// fails the material here: creation casts each one to the kind it asked for.
static bool dependency_is(const AssetFinishContext *ctx, u32 i, const char *type_name)
{
    AssetEntry *e = asset_entry(ctx->system, ctx->deps[i]);
    if (e && (u32)e->type_id == fnv1a32(type_name)) return true;
    JX_LOG_ERROR("assets", "invalid asset: %. it is not a % (needed by %)", e ? e->path : "<missing>", type_name,
                 ctx->path);
    return false;
}

// Each variant's three items (description, variant, source variant), then the textures.
static bool dependencies_are_kinds(const AssetFinishContext *ctx, u32 textures)
{
    u32 variants = ctx->dep_count >= textures ? ctx->dep_count - textures : 0;
    for (u32 i = 0; i < ctx->dep_count; i++) {
        const char *kind = i >= variants ? "TextureBlobAsset"
                           : i % 3 == 0  ? "MaterialShaderBlobAsset"
                                         : "ShaderVariantBlobAsset";
        if (!dependency_is(ctx, i, kind)) return false;
    }
    return true;
}

void *asset_material_finish(AssetFinishContext *ctx)
{
    MaterialBlobAsset *blob = (MaterialBlobAsset *)ctx->bytes;
    MaterialPassSource src[MATERIAL_MAX_PASS_SOURCES];
    u32 n = material_blob_collect_passes(blob, src, MATERIAL_MAX_PASS_SOURCES);
    // Handles are never taken from the file: a field no dependency fills reads as none.
    asset_handle4_set(&blob->material_shader_handle, 0);
    asset_handle4_set(&blob->variant_handle, 0);
    BlobView pv = blob_ptr_get(&blob->passes, "MaterialPassBlob", sizeof(MaterialPassBlob));
    MaterialPassBlob *passes = (MaterialPassBlob *)pv.data;
    for (u32 i = 0; i < pv.count; i++) {
        asset_handle4_set(&passes[i].material_shader_handle, 0);
        asset_handle4_set(&passes[i].variant_handle, 0);
    }
    u32 b = 0;
    for (u32 i = 0; i < n && b + 3 <= ctx->dep_count; i++, b += 3) {
        asset_handle4_set(src[i].material_shader_handle, ctx->deps[b]);
        asset_handle4_set(src[i].variant_handle, ctx->deps[b + 1]);
    }
    asset_handle4_set(&blob->lod_fade_variant_handle, 0);
    bool fade = blob->lod_fade && !blob->is_transparent && n > 0;
    if (fade && b + 3 <= ctx->dep_count) {
        asset_handle4_set(&blob->lod_fade_variant_handle, ctx->deps[b + 1]);
        b += 3;
    }
    if (n > 0 && src[0].index == MATERIAL_BASE_PASS) {
        u32 drop_count = 0;
        const MaterialQualityDropBlob *drops = material_blob_drops(blob, &drop_count);
        u32 levels = material_quality_variant_mask(drops, drop_count);
        for (u32 q = 0; q < 4; q++)
            if (levels >> q & 1) b += fade ? 6 : 3;
    }
    asset_handle4_set(&blob->motion_variant_handle, 0);
    u32 textures = texture_count(&blob->properties);
    if (textures + b + 3 == ctx->dep_count) {
        asset_handle4_set(&blob->motion_variant_handle, ctx->deps[b + 1]);
        b += 3;
    }
    texture_handles(ctx, b, &blob->properties);
    return ctx->bytes;
}

AssetDependencyList *asset_particle_material_deps(AssetDependencyList *out, u8 *bytes, u32, u32,
                                                  Allocator *scratch)
{
    ParticleMaterialBlobAsset *blob = (ParticleMaterialBlobAsset *)bytes;
    u32 textures = texture_count(&blob->properties);
    u32 with_source = blob->source.path.len ? 4 : 0;
    u32 count = textures + with_source;
    if (!count) return empty_list(out);
    out->items = alloc_items(scratch, count);
    out->count = count;
    if (with_source) {
        const char *source = material_blob_text(&blob->source.path);
        const char *stem = material_source_stem(source, scratch);
        RendererState *r = registered_renderer();
        const char *multiview = "JX_MULTIVIEW";
        u64 key = r && renderer_view_count(r) > 1 ? material_keywords_hash(&multiview, 1) : 0;
        out->items[0].path = shader_description_path(stem, scratch);
        out->items[1].path = renderer_cooked_shader_path(fmt_alloc(scratch, "%_cs", stem).value, 0, scratch);
        out->items[2].path = renderer_cooked_shader_path(stem, key, scratch);
        out->items[3].path = source;
    }
    texture_items(out->items, with_source, &blob->properties);
    return out;
}

void *asset_particle_material_finish(AssetFinishContext *ctx)
{
    ParticleMaterialBlobAsset *blob = (ParticleMaterialBlobAsset *)ctx->bytes;
    u32 b = 0;
    if (blob->source.path.len && ctx->dep_count > 3) {
        asset_handle4_set(&blob->material_shader_handle, ctx->deps[0]);
        asset_handle4_set(&blob->sim_variant_handle, ctx->deps[1]);
        asset_handle4_set(&blob->render_variant_handle, ctx->deps[2]);
        b = 4;
    }
    texture_handles(ctx, b, &blob->properties);
    return ctx->bytes;
}

// A blob that passed the tick's structural check can still hold values the renderer cannot
// take: a module that is not SPIR-V, more blocks than a pipeline record holds, a property
// outside its material's data slice. These say why, or return null when it is fine.
enum : u32 {
    SHADER_VARIANT_MAX_UNIFORM_BLOCKS = MATERIAL_MAX_UB, // the pipeline record's block slots
    MATERIAL_SHADER_MAX_DATA_WORDS = 1u << 16,
};

// SPIR-V's header is five words, the first of them the magic number.
static bool spirv_header_ok(const BlobPtr *code)
{
    BlobView v = blob_ptr_get(code, "u8", 1);
    if (v.count < 20 || v.count % 4 != 0) return false;
    u32 magic;
    memcpy(&magic, v.data, 4);
    return magic == 0x07230203u;
}

static const char *shader_variant_problem(const ShaderVariantBlobAsset *v)
{
    if (v->has_vs && !spirv_header_ok(&v->vs_bytecode)) return "its vertex code is not a SPIR-V module";
    if (v->has_fs && !spirv_header_ok(&v->fs_bytecode)) return "its fragment code is not a SPIR-V module";
    if (v->has_cs && !spirv_header_ok(&v->cs_bytecode)) return "its compute code is not a SPIR-V module";
    if (v->uniform_blocks.size / sizeof(GpuUniformBlockDesc) > SHADER_VARIANT_MAX_UNIFORM_BLOCKS)
        return "it declares more uniform blocks than a pipeline holds";
    return nullptr;
}

static const char *material_shader_problem(const MaterialShaderBlobAsset *shader)
{
    if (shader->material_data_size > MATERIAL_SHADER_MAX_DATA_WORDS) return "its material data size is too large";
    BlobView v = blob_ptr_get(&shader->properties, "MaterialShaderPropertyBlob", sizeof(MaterialShaderPropertyBlob));
    const MaterialShaderPropertyBlob *props = (const MaterialShaderPropertyBlob *)v.data;
    // Every kind keeps its words (a texture its index) in the material's slice.
    for (u32 i = 0; i < v.count; i++) {
        const MaterialShaderPropertyBlob *p = &props[i];
        if (p->type > MAT_PROP_UINT) return "a property has an unknown type";
        if (p->texture_kind > 3) return "a texture property has an unknown kind";
        MaterialProperty m{};
        m.type = p->type;
        m.array_count = p->array_count;
        if ((u64)p->offset + material_property_word_count(&m) > shader->material_data_size)
            return "a property lies outside the material data";
    }
    return nullptr;
}

static void *refused(const AssetFinishContext *ctx, const char *why)
{
    JX_LOG_ERROR("assets", "invalid asset: %. %", ctx->path, why);
    return nullptr;
}

// What the registry runs for a material: the kinds of its loaded dependencies, then the finish.
static void *material_finish_checked(AssetFinishContext *ctx)
{
    MaterialBlobAsset *blob = (MaterialBlobAsset *)ctx->bytes;
    if (!dependencies_are_kinds(ctx, texture_count(&blob->properties))) return nullptr;
    return asset_material_finish(ctx);
}

void *asset_shader_variant_finish(AssetFinishContext *ctx)
{
    const char *why = shader_variant_problem((const ShaderVariantBlobAsset *)ctx->bytes);
    return why ? refused(ctx, why) : ctx->bytes;
}

void *asset_material_shader_finish(AssetFinishContext *ctx)
{
    const char *why = material_shader_problem((const MaterialShaderBlobAsset *)ctx->bytes);
    return why ? refused(ctx, why) : ctx->bytes;
}

void renderer_register_material_asset_types(AssetSystem *assets, JxEngineContext *(*engine_context)(void))
{
    g_engine_context.store(engine_context, std::memory_order_release);
    g_renderer_slot.store(-1, std::memory_order_relaxed);
    asset_register_type(assets, "MaterialBlobAsset", material_finish_checked, asset_material_deps);
    asset_register_type(assets, "ParticleMaterialBlobAsset", asset_particle_material_finish,
                        asset_particle_material_deps);
    asset_register_type(assets, "ShaderVariantBlobAsset", asset_shader_variant_finish, nullptr);
    asset_register_type(assets, "MaterialShaderBlobAsset", asset_material_shader_finish, nullptr);
}
