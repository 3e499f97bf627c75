// material_blob.cpp: the cooked material formats' reflection, keyword lists and variant keys,
// cooked shader paths, quality drops and the shader sources of a material.
#include "engine/rendering/material_blob.h"

#include "engine/assets/assets.h"
#include "engine/rendering/renderer.h"
#include "engine/rendering/renderer_shader_blobs.h"
#include "lib/memory.h"
#include "lib/string.h"
#include "os/os_log.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>

// Works out which shader variants a material needs and describes the material blobs to the
// reflection system. material_variant_specs takes the passes from material_blob_collect_passes,
// builds a keyword list for a variant from blob entries plus renderer switches, and hashes the
// sorted list into the key that names the cooked file. The same set of keywords must therefore
// reach the hash in the same order wherever a key is computed. A quality drop is known by its
// position, which is its bit in a u32 mask, so drops past the 32nd are ignored. The functions keep
// no state between calls; lists and strings come from the caller's allocator and are not freed
// here.
enum : u32 { MATERIAL_MAX_DROPS = 32 };

// ---- Reflection. ----

JX_TYPE_DEFINE(GpuBlendState, JX_FIELD_BOOL(GpuBlendState, enabled), JX_FIELD_KIND(GpuBlendState, src_factor, FIELD_U32),
               JX_FIELD_KIND(GpuBlendState, dst_factor, FIELD_U32), JX_FIELD_KIND(GpuBlendState, op, FIELD_U32),
               JX_FIELD_KIND(GpuBlendState, src_factor_alpha, FIELD_U32),
               JX_FIELD_KIND(GpuBlendState, dst_factor_alpha, FIELD_U32),
               JX_FIELD_KIND(GpuBlendState, op_alpha, FIELD_U32));
JX_TYPE_DEFINE(MaterialKeywordBlob, JX_FIELD(MaterialKeywordBlob, name), JX_FIELD(MaterialKeywordBlob, value));
JX_TYPE_DEFINE(MaterialQualityDropBlob, JX_FIELD(MaterialQualityDropBlob, keyword),
               JX_FIELD(MaterialQualityDropBlob, below));

// The numbers are written by hand and must equal the enum's own values. material_shader_problem
// refuses types above MAT_PROP_UINT, so a type added after it needs that bound moved as well.
JX_ENUM_DEFINE(MaterialPropertyType, "MaterialPropertyType", {"MAT_PROP_FLOAT", 0}, {"MAT_PROP_VEC2", 1},
               {"MAT_PROP_VEC3", 2}, {"MAT_PROP_VEC4", 3}, {"MAT_PROP_MAT4", 4}, {"MAT_PROP_TEXTURE", 5},
               {"MAT_PROP_COLOR3", 6}, {"MAT_PROP_COLOR4", 7}, {"MAT_PROP_RENDER_TARGET", 8}, {"MAT_PROP_UINT", 9});
// A MAT_PROP_MAT4 value is described as a single 16-byte vec4, not a whole matrix, and
// MAT_PROP_COLOR3 takes four floats like MAT_PROP_COLOR4. Both texture kinds are asset references,
// but texture_listed in the dependency callbacks picks up MAT_PROP_TEXTURE only.
JX_UNION_DEFINE(MaterialPropertyValue, {"f", FIELD_F32, 4, nullptr, MAT_PROP_FLOAT},
                {"v2", FIELD_VEC2, 8, nullptr, MAT_PROP_VEC2}, {"v3", FIELD_VEC3, 12, nullptr, MAT_PROP_VEC3},
                {"v4", FIELD_VEC4, 16, nullptr, MAT_PROP_VEC4}, {"_temp_mat4", FIELD_VEC4, 16, nullptr, MAT_PROP_MAT4},
                {"texture", FIELD_ASSET_REF, 24, &jx_type_TextureBlobAsset, MAT_PROP_TEXTURE},
                {"c3", FIELD_VEC4, 16, nullptr, MAT_PROP_COLOR3}, {"c4", FIELD_VEC4, 16, nullptr, MAT_PROP_COLOR4},
                {"rt", FIELD_ASSET_REF, 24, &jx_type_TextureBlobAsset, MAT_PROP_RENDER_TARGET},
                {"u", FIELD_U32, 4, nullptr, MAT_PROP_UINT});
JX_TYPE_DEFINE(MaterialPropertyBlob, JX_FIELD(MaterialPropertyBlob, name),
               JX_FIELD_ENUM(MaterialPropertyBlob, type, jx_enum_MaterialPropertyType),
               JX_FIELD_UNION(MaterialPropertyBlob, value, jx_union_MaterialPropertyValue, 1));

JX_ENUM_DEFINE(RendererPhase, "RendererPhase", {"RENDERER_PHASE_SHADOW", 0}, {"RENDERER_PHASE_HDR_OPAQUE", 1},
               {"RENDERER_PHASE_BEFORE_TRANSPARENT", 2}, {"RENDERER_PHASE_HDR_TRANSPARENT", 3},
               {"RENDERER_PHASE_AFTER_RESOLVE", 4}, {"RENDERER_PHASE_OVERLAY", 5},
               {"RENDERER_PHASE_DEPTH_PREPASS", 6}, {"RENDERER_PHASE_AFTER_SHADOWS", 7},
               {"RENDERER_PHASE_AFTER_DEPTH_PREPASS", 8}, {"RENDERER_PHASE_BEFORE_RESOLVE", 9},
               {"RENDERER_PHASE_BEFORE_SHADOWS", 10}, {"RENDERER_PHASE_HDR_BACKGROUND", 11},
               {"RENDERER_PHASE_MOTION", 12});

// Handles are run-time state: never written as text, zero in a cooked file.
#define MATERIAL_HANDLE_FIELD(T, m) JX_NOT_IN_TEXT(JX_FIELD_KIND(T, m, FIELD_U64))

JX_TYPE_DEFINE(MaterialPassBlob, JX_FIELD(MaterialPassBlob, source),
               JX_FIELD_ENUM(MaterialPassBlob, phase, jx_enum_RendererPhase), JX_FIELD(MaterialPassBlob, order),
               JX_FIELD(MaterialPassBlob, state_mask), JX_FIELD(MaterialPassBlob, cull_mode),
               JX_FIELD(MaterialPassBlob, depth_compare), JX_FIELD_BOOL(MaterialPassBlob, depth_write),
               JX_FIELD(MaterialPassBlob, depth_bias), JX_FIELD(MaterialPassBlob, slope_scaled_depth_bias),
               JX_FIELD_STRUCT(MaterialPassBlob, blend, jx_type_GpuBlendState),
               MATERIAL_HANDLE_FIELD(MaterialPassBlob, material_shader_handle),
               MATERIAL_HANDLE_FIELD(MaterialPassBlob, variant_handle),
               JX_FIELD_BLOB_ARRAY(MaterialPassBlob, keywords, jx_type_MaterialKeywordBlob));

// shader_source.path names the shader source; the stem taken from it leads to the description and
// the cooked variants. asset_material_finish clears the four handles and then fills those that
// have a dependency, so a zero motion or fade handle means the material has no such variant.
JX_TYPE_DEFINE(MaterialBlobAsset, JX_FIELD(MaterialBlobAsset, header),
               JX_FIELD_ASSET_REF(MaterialBlobAsset, shader_source, &jx_type_ShaderVariantBlobAsset),
               MATERIAL_HANDLE_FIELD(MaterialBlobAsset, material_shader_handle),
               MATERIAL_HANDLE_FIELD(MaterialBlobAsset, variant_handle),
               MATERIAL_HANDLE_FIELD(MaterialBlobAsset, motion_variant_handle),
               MATERIAL_HANDLE_FIELD(MaterialBlobAsset, lod_fade_variant_handle),
               JX_FIELD_BOOL(MaterialBlobAsset, depth_test), JX_FIELD_BOOL(MaterialBlobAsset, depth_write),
               JX_FIELD(MaterialBlobAsset, depth_compare), JX_FIELD(MaterialBlobAsset, cull_mode),
               JX_FIELD_BOOL(MaterialBlobAsset, is_transparent), JX_FIELD_BOOL(MaterialBlobAsset, alpha_cutoff),
               JX_FIELD_BOOL(MaterialBlobAsset, alpha_to_coverage), JX_FIELD_BOOL(MaterialBlobAsset, lod_fade),
               JX_FIELD_STRUCT(MaterialBlobAsset, blend, jx_type_GpuBlendState),
               JX_FIELD(MaterialBlobAsset, depth_bias), JX_FIELD(MaterialBlobAsset, slope_scaled_depth_bias),
               JX_FIELD_BLOB_ARRAY(MaterialBlobAsset, properties, jx_type_MaterialPropertyBlob),
               JX_FIELD_BLOB_ARRAY(MaterialBlobAsset, keywords, jx_type_MaterialKeywordBlob),
               JX_FIELD_BLOB_ARRAY(MaterialBlobAsset, passes, jx_type_MaterialPassBlob),
               JX_FIELD_BLOB_ARRAY(MaterialBlobAsset, quality_drops, jx_type_MaterialQualityDropBlob));

// One source gives two variants here: the simulation one is cooked under the stem with "_cs"
// added, the render one under the stem itself.
JX_TYPE_DEFINE(ParticleMaterialBlobAsset, JX_FIELD(ParticleMaterialBlobAsset, header),
               JX_FIELD_ASSET_REF(ParticleMaterialBlobAsset, source, nullptr),
               MATERIAL_HANDLE_FIELD(ParticleMaterialBlobAsset, material_shader_handle),
               MATERIAL_HANDLE_FIELD(ParticleMaterialBlobAsset, sim_variant_handle),
               MATERIAL_HANDLE_FIELD(ParticleMaterialBlobAsset, render_variant_handle),
               JX_FIELD_BLOB_ARRAY(ParticleMaterialBlobAsset, properties, jx_type_MaterialPropertyBlob));

// The count below is taken from this array, so a new blob type needs only an entry here.
const TypeDesc *const jx_material_blob_types[] = {
    &jx_type_GpuBlendState,        &jx_type_MaterialKeywordBlob, &jx_type_MaterialQualityDropBlob,
    &jx_type_MaterialPropertyBlob, &jx_type_MaterialPassBlob,    &jx_type_MaterialBlobAsset,
    &jx_type_ParticleMaterialBlobAsset,
};
const u32 jx_material_blob_type_count = (u32)JX_COUNTOF(jx_material_blob_types);

// FNV-1a over the bytes, continuing from h, so several calls in a row hash like one call on the
// joined bytes. Start from FNV1A64_BASIS; a length of zero returns h unchanged.
u64 material_fnv64_bytes(u64 h, const void *data, u64 len)
{
    const u8 *p = (const u8 *)data;
    for (u64 i = 0; i < len; i++) h = (h ^ p[i]) * FNV1A64_PRIME;
    return h;
}

// ---- Keyword lists. ----

// The count comes from a cooked blob, so the sort stays O(n log n) however many there are.
// Keywords that compare equal are the same text, so their order cannot change a hash.
void material_keywords_sort(const char **list, u32 count)
{
    // strcmp compares plain bytes and takes no notice of locale, so the order, and with it the
    // key, is the same on every machine.
    std::sort(list, list + count, [](const char *a, const char *b) { return strcmp(a, b) < 0; });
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
    // The caller must have left room for one more pointer; nothing here checks it.
    list[count++] = keyword;
    return count;
}

// Sorting again after each addition means the list can be hashed after any of the add functions,
// in whatever order they ran.
static u32 add_sorted(const char **list, u32 count, const char *keyword)
{
    count = add_unique(list, count, keyword);
    material_keywords_sort(list, count);
    return count;
}

u32 material_keywords_add_renderer(const char **list, u32 count, u32 gbuffer, u32 taau, u32 view_modes, Allocator *)
{
    // TAAU implies the G-buffer keyword: taau alone adds both, and with gbuffer also set the
    // keyword still appears once.
    if (gbuffer || taau) count = add_unique(list, count, "JX_RENDERER_GBUFFER");
    if (taau) count = add_unique(list, count, "JX_RENDERER_TAAU");
    if (view_modes) count = add_unique(list, count, "JX_RENDERER_VIEW_MODES");
    material_keywords_sort(list, count);
    return count;
}

// Mode 0 adds nothing, 1 picks the hardware keyword and any other value the mask one.
// material_variant_keywords passes the G-buffer switch as skip, so a variant built with that
// switch on never carries either keyword.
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

// The G-buffer keyword is added whatever the renderer's own switch says, so a material has the
// same motion key with the G-buffer on or off. Only multiview changes it.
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
    // The extra 1 is for the underscore, and the terminator is added in the allocation: name
    // "BLEND" with value "2" gives n = 7, eight bytes, and the text "BLEND_2".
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

// Compares the name alone, so a drop removes the keyword whatever its value is.
static bool dropped(const MaterialKeywordBlob *e, const MaterialQualityDropBlob *drops, u32 drop_count, u32 mask)
{
    String name = blob_string_view(&e->name);
    // The bound of 32 also keeps the shift below within the width of the mask.
    for (u32 i = 0; i < drop_count && i < MATERIAL_MAX_DROPS; i++) {
        if (!(mask >> i & 1)) continue;
        String k = blob_string_view(&drops[i].keyword);
        // The lengths are compared first, so memcmp never reads past the shorter text and a name
        // that merely begins with the dropped keyword does not match.
        if (k.len == name.len && !memcmp(k.value, name.value, name.len)) return true;
    }
    return false;
}

// out needs room for entry_count pointers; the result may be shorter, since dropped and nameless
// entries are left out. An entry listed twice stays twice, and both copies count in the hash.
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
    // With a mask of 0 the drops are never looked at, so null is fine for them.
    return material_keywords_for_quality(entries, entry_count, nullptr, 0, 0, out, a);
}

// The list must be sorted already, because the order of the keywords changes the result.
u64 material_keywords_hash(const char *const *list, u32 count)
{
    // 0 stands for "no keywords": renderer_cooked_shader_path leaves the key out of the name when
    // it gets 0.
    if (!count) return 0;
    u64 h = FNV1A64_BASIS;
    for (u32 i = 0; i < count; i++) {
        // The separator keeps different lists apart: "AB","C" hashes as "AB|C" and "A","BC" as
        // "A|BC", where without it both would be "ABC".
        if (i) h = material_fnv64_bytes(h, "|", 1);
        h = material_fnv64_bytes(h, list[i], strlen(list[i]));
    }
    return h;
}

// Stem "rock" with key 0x1f gives "cooked/shaders/rock_1f_", then the backend name and ".jxa";
// with key 0 the "1f_" is missing. The key is lower-case hex without leading zeros. Returns null
// when the path does not fit the buffer or the allocation fails, so callers must be ready for
// null.
char *renderer_cooked_shader_path(const char *stem, u64 key, Allocator *a)
{
    char buf[512];
    int n = key ? snprintf(buf, sizeof buf, "cooked/shaders/%s_%llx_%s.jxa", stem, (unsigned long long)key,
                           ASSET_SHADER_BACKEND)
                : snprintf(buf, sizeof buf, "cooked/shaders/%s_%s.jxa", stem, ASSET_SHADER_BACKEND);
    // snprintf returns the length without the terminator, so a result of exactly 512 has already
    // been cut short.
    if (n < 0 || (u32)n >= sizeof buf) return nullptr;
    char *s = (char *)a->alloc(a->user, (u64)n + 1, 1, 0);
    if (s) memcpy(s, buf, (u64)n + 1);
    return s;
}

// Bit i is set when drop i applies at this level, that is when the level is lower than its below
// value. A below of 2 drops the keyword at levels 0 and 1 and keeps it from 2 up.
u32 material_quality_drop_mask(const MaterialQualityDropBlob *drops, u32 drop_count, u32 level)
{
    u32 mask = 0;
    for (u32 i = 0; i < drop_count && i < MATERIAL_MAX_DROPS; i++) {
        if (drops[i].below > (i32)level) mask |= 1u << i;
    }
    return mask;
}

// Returns a bit for each level that needs a variant of its own. With drops below 1 and below 3,
// levels 0 to 3 have masks 3, 2, 2 and 0: level 0 and level 1 get a bit, level 2 shares the
// variant of level 1, and level 3 uses the full one.
u32 material_quality_variant_mask(const MaterialQualityDropBlob *drops, u32 drop_count)
{
    u32 levels = 0, previous = 0;
    for (u32 q = RENDERER_QUALITY_LOW; q <= RENDERER_QUALITY_HIGH; q++) {
        u32 m = material_quality_drop_mask(drops, drop_count, q);
        // Comparing with the level just below is enough: a drop that applies at one level applies
        // at all lower ones, so equal masks are always neighbours.
        if (m && m != previous) levels |= 1u << q;
        previous = m;
    }
    return levels;
}

// ---- Passes. ----

const char *material_blob_text(const StringBlob *s) { return s->len ? (const char *)s + s->offset : ""; }

// Returns a terminated copy, as the path builders print it as a C string. An empty source gives an
// empty stem, not null.
const char *material_source_stem(const char *source, Allocator *a)
{
    String stem = path_stem(path_file_name(string_cstr(source)), a);
    char *out = (char *)a->alloc(a->user, (u64)stem.len + 1, 1, 0);
    JX_ASSERTF(out, "assert triggered: material keywords: out of memory");
    // An empty stem may come without a pointer, and memcpy must not be given null even for zero
    // bytes.
    if (stem.len) memcpy(out, stem.value, stem.len);
    out[stem.len] = 0;
    return out;
}

const MaterialKeywordBlob *material_blob_keywords(const BlobPtr *keywords, u32 *count)
{
    BlobView v = blob_ptr_get(keywords, "MaterialKeywordBlob", sizeof(MaterialKeywordBlob));
    *count = v.count;
    return (const MaterialKeywordBlob *)v.data;
}

const MaterialQualityDropBlob *material_blob_drops(const MaterialBlobAsset *blob, u32 *count)
{
    BlobView v = blob_ptr_get(&blob->quality_drops, "MaterialQualityDropBlob", sizeof(MaterialQualityDropBlob));
    *count = v.count;
    return (const MaterialQualityDropBlob *)v.data;
}

// The pointer is not const because texture_handles writes the loaded texture handles through it.
MaterialPropertyBlob *material_blob_properties(const BlobPtr *properties, u32 *count)
{
    BlobView v = blob_ptr_get(properties, "MaterialPropertyBlob", sizeof(MaterialPropertyBlob));
    *count = v.count;
    return (MaterialPropertyBlob *)v.data;
}

// Lists the base pass first, if the material has a source of its own, then the extra passes that
// name a source, in blob order. The entries point into the blob, so it must outlive them, and the
// handle pointers let asset_material_finish fill each pass in place. Passes beyond room are left
// out without a message.
u32 material_blob_collect_passes(MaterialBlobAsset *blob, MaterialPassSource *out, u32 room)
{
    u32 n = 0;
    if (blob->shader_source.path.len && n < room) {
        // The base pass gets the opaque phase even in a transparent material, so it is never taken
        // for a shadow pass and does get the renderer's keywords.
        out[n++] = MaterialPassSource{&blob->shader_source.path, &blob->keywords, RENDERER_PHASE_HDR_OPAQUE,
                                      MATERIAL_BASE_PASS, &blob->material_shader_handle, &blob->variant_handle, nullptr};
    }
    BlobView v = blob_ptr_get(&blob->passes, "MaterialPassBlob", sizeof(MaterialPassBlob));
    MaterialPassBlob *passes = (MaterialPassBlob *)v.data;
    for (u32 i = 0; i < v.count && n < room; i++) {
        MaterialPassBlob *p = &passes[i];
        if (!p->source.len) continue;
        // The index is the place in the blob's pass array, not in out, so skipped passes leave
        // gaps in the numbering.
        out[n++] = MaterialPassSource{&p->source, &p->keywords, p->phase, i, &p->material_shader_handle,
                                      &p->variant_handle, p};
    }
    return n;
}

// ---- Variants. ----

u32 material_variant_keywords(const BlobPtr *keywords, const MaterialBlobAsset *blob, u32 drop_mask,
                              const MaterialVariantConfig *c, const char ***out, Allocator *a)
{
    u32 count = 0;
    const MaterialKeywordBlob *entries = material_blob_keywords(blob ? &blob->keywords : keywords, &count);
    // The 8 spare slots are for the renderer's keywords. At most six are added: G-buffer, TAAU,
    // view modes, one alpha coverage keyword, LOD fade and multiview. Raise the number if more
    // than two further switches are added.
    const char **list = (const char **)a->alloc(a->user, ((u64)count + 8) * sizeof(const char *), 8, 0);
    JX_ASSERTF(list, "assert triggered: material keywords: out of memory");
    u32 n = 0;
    // With a blob, its own keywords are used with the drops taken out, and the keywords argument
    // is ignored; callers then pass null for it.
    if (blob) {
        u32 drop_count = 0;
        const MaterialQualityDropBlob *drops = material_blob_drops(blob, &drop_count);
        n = material_keywords_for_quality(entries, count, drops, drop_count, drop_mask, list, a);
    } else {
        n = material_keywords_from_blob(entries, count, list, a);
    }
    // A motion variant takes none of the TAAU, view mode, alpha coverage or fade keywords, so
    // those switches cannot change its key.
    if (c->motion) {
        n = material_keywords_add_motion(list, n, c->multiview, a);
    } else {
        n = material_keywords_add_renderer(list, n, c->gbuffer, c->taau, c->view_modes, a);
        n = material_keywords_add_alpha_coverage(list, n, c->gbuffer, c->alpha_mode, a);
        n = material_keywords_add_lod_fade(list, n, c->lod_fade, a);
        n = material_keywords_add_multiview(list, n, c->multiview, a);
    }
    *out = list;
    return n;
}

static MaterialVariantSpec variant_spec(const StringBlob *source, const BlobPtr *keywords,
                                        const MaterialBlobAsset *blob, u32 drop_mask, const MaterialVariantConfig *c,
                                        Allocator *a)
{
    MaterialVariantSpec s{};
    s.source = material_blob_text(source);
    s.stem = material_source_stem(s.source, a);
    s.keyword_count = material_variant_keywords(keywords, blob, drop_mask, c, &s.keywords, a);
    s.key = material_keywords_hash(s.keywords, s.keyword_count);
    return s;
}

// Writes the specs in a fixed order: passes, fade, each quality level with its fade twin, motion.
// asset_material_finish walks the loaded dependencies in that order, three per spec, so a change
// here must be made there too. Two passes, fade, one quality level and motion make 6 specs and 18
// dependencies: the fade handle comes from 7, the motion handle from 16, and textures start at 18.
// out needs room for the passes plus ten.
u32 material_variant_specs(MaterialBlobAsset *blob, const MaterialVariantConfig *renderer,
                           bool (*motion_exists)(const char *), MaterialVariantSpec *out, u32 *has_motion,
                           u32 *lod_fade, Allocator *a)
{
    MaterialPassSource src[MATERIAL_MAX_PASS_SOURCES];
    u32 n = material_blob_collect_passes(blob, src, MATERIAL_MAX_PASS_SOURCES);
    bool own = n > 0 && src[0].index == MATERIAL_BASE_PASS;
    MaterialVariantConfig full = *renderer;
    // Motion and fade are cleared because each is a separate variant, added below next to the
    // plain one.
    full.motion = 0;
    full.lod_fade = 0;
    // Alpha coverage counts only when the material asks for both coverage and a cutoff; otherwise
    // its key does not depend on the renderer's mode.
    full.alpha_mode = blob->alpha_to_coverage && blob->alpha_cutoff ? renderer->alpha_mode : 0;
    u32 count = 0;
    for (u32 i = 0; i < n; i++) {
        // Shadow passes take the empty config, so their key comes from their own keywords alone
        // and stays the same when renderer switches change.
        MaterialVariantConfig c = src[i].phase == RENDERER_PHASE_SHADOW ? MaterialVariantConfig{} : full;
        out[count++] = variant_spec(src[i].source, src[i].keywords, nullptr, 0, &c, a);
    }
    // asset_material_finish repeats this test to know whether fade entries are present; the two
    // must agree or every later handle is read from the wrong place.
    bool fade = blob->lod_fade && !blob->is_transparent && n > 0;
    if (fade) {
        MaterialVariantConfig c = full;
        c.lod_fade = 1;
        // src[0] is the base pass or, in a material without a source of its own, the first listed
        // pass.
        out[count++] = variant_spec(src[0].source, src[0].keywords, nullptr, 0, &c, a);
    }
    // Drops act on the material's own keywords, so there are no quality variants unless the base
    // pass exists.
    if (own) {
        u32 drop_count = 0;
        const MaterialQualityDropBlob *drops = material_blob_drops(blob, &drop_count);
        u32 levels = material_quality_variant_mask(drops, drop_count);
        for (u32 q = 0; q < 4; q++) {
            if (!(levels >> q & 1)) continue;
            u32 mask = material_quality_drop_mask(drops, drop_count, q);
            MaterialVariantConfig c = full;
            // Passing the blob in place of the keyword list is what makes the drops apply.
            out[count++] = variant_spec(src[0].source, nullptr, blob, mask, &c, a);
            if (!fade) continue;
            c.lod_fade = 1;
            out[count++] = variant_spec(src[0].source, nullptr, blob, mask, &c, a);
        }
    }
    *has_motion = 0;
    if (renderer->motion && !blob->is_transparent && own) {
        MaterialVariantConfig c{};
        c.motion = 1;
        c.multiview = renderer->multiview;
        MaterialVariantSpec m = variant_spec(src[0].source, src[0].keywords, nullptr, 0, &c, a);
        const char *path = renderer_cooked_shader_path(m.stem, m.key, a);
        // Without a callback the motion variant is always listed; asset_material_deps does that
        // for a remote asset. With one, a missing cooked file leaves the variant out, so the
        // material does not depend on a file that is not there. asset_material_finish notices by
        // count: exactly three dependencies must remain before the textures.
        if (!motion_exists || (path && motion_exists(path))) {
            out[count++] = m;
            *has_motion = 1;
        }
    }
    *lod_fade = fade;
    return count;
}
