// material_properties.cpp: typed properties written by name into a material's data slice, the
// texture indices in it, the binding hash and the cache of textures made from texture assets.
// Every setter writes only on a real change, so constant values may be set every frame.
#include "engine/rendering/material.h"
#include "engine/rendering/renderer_internal.h"

#include "lib/reflect.h"
#include "os/os_log.h"

#include <string.h>

// Setters look a property up by the hash of its name, compare the new 32-bit words with those in
// the material's slice of the shared staged buffer, and stop there if nothing differs. On a
// difference they take a writable record from renderer_material_for_write, store the words and
// mark that range dirty for the buffer. Property offsets count words from the start of the slice,
// which begins at buffer_view.first. Plain values pass through write_on_change; textures pass
// through material_bind_texture, and material_set_texture then refreshes binding_id, which depends
// on textures and extra buffers but not on constants.
static u32 *slice_words(RendererState *r, const RendererMaterial *m)
{
    return (u32 *)gpu_staged_buffer_ptr(&r->materials->buffer) + m->buffer_view.first;
}

static void mark_dirty(RendererState *r, const RendererMaterial *m, u32 word, u32 count)
{
    gpu_staged_buffer_mark_dirty(&r->materials->buffer, m->buffer_view.first + word, count);
}

// Compares hashes only, so of two properties with equal hashes the first one is found. A null name
// is looked up as the empty string, and -1 means no match.
static i32 find_index(const RendererMaterial *m, const char *name)
{
    u32 hash = fnv1a32(name ? name : "");
    for (u32 i = 0; i < m->mat.property_count; i++) {
        if (m->mat.properties[i].name_hash == hash) return (i32)i;
    }
    return -1;
}

// Either output pointer may be null, and neither is written on failure. The property pointer
// points into the record itself, not to a copy.
bool material_find_property(RendererState *r, MaterialHandle handle, const char *name, RendererMaterial **out_record,
                            MaterialProperty **out_property)
{
    RendererMaterial *m = renderer_material_record(r, handle);
    i32 i = m ? find_index(m, name) : -1;
    if (i < 0) return false;
    if (out_record) *out_record = m;
    if (out_property) *out_property = &m->mat.properties[i];
    return true;
}

// The common write-on-change step: n words at the property's offset + word, and (when value is
// set) the bytes kept in the property. Nothing happens when both already hold them.
static void write_on_change(RendererState *r, MaterialHandle handle, const RendererMaterial *m, u32 index, u32 word,
                            const u32 *w, u32 n, const void *value, u32 value_size)
{
    const MaterialProperty *p = &m->mat.properties[index];
    bool same_words = !memcmp(slice_words(r, m) + p->offset + word, w, 4ull * n);
    // The kept value needs its own test because it can change while the words do not:
    // material_set_color3 keeps the alpha but writes only three words.
    bool same_value = !value || !memcmp(p->value.bytes, value, value_size);
    if (same_words && same_value) return;
    // From here on the record returned by this call is used instead of m, so the property and the
    // slice are both looked up again through it.
    RendererMaterial *wm = renderer_material_for_write(r, handle);
    MaterialProperty *wp = &wm->mat.properties[index];
    if (value) memcpy(wp->value.bytes, value, value_size);
    memcpy(slice_words(r, wm) + wp->offset + word, w, 4ull * n);
    mark_dirty(r, wm, wp->offset + word, n);
}

// Fills *m even when the lookup fails, but *index only on success, so callers may read the index
// only after a true result.
static bool find_for_set(RendererState *r, MaterialHandle handle, const char *name, RendererMaterial **m, u32 *index)
{
    *m = renderer_material_record(r, handle);
    i32 i = *m ? find_index(*m, name) : -1;
    if (i < 0) return false;
    *index = (u32)i;
    return true;
}

void material_set_float(RendererState *r, MaterialHandle handle, const char *name, f32 value)
{
    RendererMaterial *m;
    u32 i;
    if (!find_for_set(r, handle, name, &m, &i)) return;
    JX_ASSERTF(m->mat.properties[i].type != MAT_PROP_UINT,
               "assert triggered: material_set_float called on uint property '%'. use material_set_uint", name);
    u32 w;
    // Copies the bit pattern rather than converting the number: 1.0f goes into the slice as
    // 0x3F800000.
    memcpy(&w, &value, 4);
    write_on_change(r, handle, m, i, 0, &w, 1, &value, 4);
}

void material_set_uint(RendererState *r, MaterialHandle handle, const char *name, u32 value)
{
    RendererMaterial *m;
    u32 i;
    if (!find_for_set(r, handle, name, &m, &i)) return;
    u32 type = m->mat.properties[i].type;
    JX_ASSERTF(type == MAT_PROP_UINT || type == MAT_PROP_TEXTURE,
               "assert triggered: material_set_uint called on non-uint property '%'", name);
    // On a texture property only the raw index is written; the kept texture stays.
    write_on_change(r, handle, m, i, 0, &value, 1, type == MAT_PROP_UINT ? &value : nullptr, 4);
}

// Takes n consecutive floats, at most the four that w holds. A null v is ignored, which is how the
// vec3 and vec4 setters pass on a null value.
static void set_vector(RendererState *r, MaterialHandle handle, const char *name, const f32 *v, u32 n)
{
    RendererMaterial *m;
    u32 i;
    if (!v || !find_for_set(r, handle, name, &m, &i)) return;
    u32 w[4];
    memcpy(w, v, 4ull * n);
    write_on_change(r, handle, m, i, 0, w, n, v, 4 * n);
}

void material_set_vec2(RendererState *r, MaterialHandle handle, const char *name, vec2 value)
{
    set_vector(r, handle, name, &value.x, 2);
}

void material_set_vec3(RendererState *r, MaterialHandle handle, const char *name, const vec3 *value)
{
    set_vector(r, handle, name, value ? &value->x : nullptr, 3);
}

void material_set_vec4(RendererState *r, MaterialHandle handle, const char *name, const vec4 *value)
{
    set_vector(r, handle, name, value ? &value->x : nullptr, 4);
}

// The index counts whole vec4 elements, so element 2 starts 8 words after the property's offset.
// Array elements live only in the slice; no value is kept in the property, hence the null passed
// on.
void material_set_vec4_array(RendererState *r, MaterialHandle handle, const char *name, u32 index, const vec4 *value)
{
    RendererMaterial *m;
    u32 i;
    if (!value || !find_for_set(r, handle, name, &m, &i)) return;
    JX_ASSERTF(index < m->mat.properties[i].array_count, "assert triggered: vec4 array index out of range");
    u32 w[4];
    memcpy(w, &value->x, 16);
    write_on_change(r, handle, m, i, 4 * index, w, 4, nullptr, 0);
}

static void set_color(RendererState *r, MaterialHandle handle, const char *name, const ColorF32 *c, u32 n)
{
    RendererMaterial *m;
    u32 i;
    if (!c || !find_for_set(r, handle, name, &m, &i)) return;
    // The slice receives linear red, green and blue with alpha unchanged, while the property keeps
    // the colour exactly as it was passed in. The two therefore hold different numbers for the
    // same colour.
    f32 linear[4] = {renderer_srgb_to_linear(c->r), renderer_srgb_to_linear(c->g), renderer_srgb_to_linear(c->b), c->a};
    u32 w[4];
    memcpy(w, linear, 16);
    write_on_change(r, handle, m, i, 0, w, n, c, sizeof(ColorF32));
}

void material_set_color3(RendererState *r, MaterialHandle handle, const char *name, const ColorF32 *color)
{
    set_color(r, handle, name, color, 3);
}

void material_set_color4(RendererState *r, MaterialHandle handle, const char *name, const ColorF32 *color)
{
    set_color(r, handle, name, color, 4);
}

// Property texture kinds (2D, cube, array, 3D) in the GPU layer's numbering.
static const u32 k_gpu_kind_of[4] = {GPU_TEXTURE_2D, GPU_TEXTURE_CUBE, GPU_TEXTURE_2D_ARRAY, GPU_TEXTURE_3D};

// The mask keeps the lookup inside the four-entry table whatever the stored kind is.
static u32 expected_gpu_kind(const MaterialProperty *p) { return k_gpu_kind_of[p->texture_kind & 3]; }

static bool texture_valid(GpuTexture t) { return gpu_handle_generation(t.id) != 0; }

// The getter is chosen by the property's kind, not the texture's, so the two must already agree.
// Kinds 0 and 1 share the plain descriptor index, and an invalid texture gives index 0.
static u32 shader_index(const MaterialProperty *p, GpuTexture t)
{
    if (!texture_valid(t)) return 0;
    if (p->texture_kind == 2) return gpu_get_texture_array_srv_index(t);
    if (p->texture_kind == 3) return gpu_get_texture_3d_srv_index(t);
    return gpu_get_descriptor_index(t);
}

// Writes a texture's shader index at the given element of the property, and with store set also
// keeps the texture in it. m must be a writable record and p one of its properties. binding_id is
// left alone, so a caller that stores a texture has to rehash.
void material_bind_texture(RendererState *r, RendererMaterial *m, MaterialProperty *p, u32 element, GpuTexture t,
                           bool store)
{
    if (texture_valid(t) && gpu_get_texture_kind(t) != expected_gpu_kind(p)) {
        JX_LOG_ERROR("rendering", "material: a % texture set on a % property", (u32)gpu_get_texture_kind(t),
                     expected_gpu_kind(p));
        t = renderer_default_texture(r, p->texture_kind, p->default_texture);
    }
    // After a kind mismatch this keeps the default texture, not the one passed in.
    if (store) p->value.tex.texture = t;
    u32 index = shader_index(p, t);
    // A material without a slice still keeps its texture; only the index write is skipped.
    if (!m->buffer_view.count) return;
    slice_words(r, m)[p->offset + element] = index;
    mark_dirty(r, m, p->offset + element, 1);
}

void material_set_texture(RendererState *r, MaterialHandle handle, const char *name, GpuTexture t)
{
    RendererMaterial *m;
    u32 i;
    if (!find_for_set(r, handle, name, &m, &i)) return;
    const MaterialProperty *p = &m->mat.properties[i];
    // Tested first because shader_index would otherwise use the getter of the property's kind on a
    // texture of another kind.
    bool wrong_kind = texture_valid(t) && gpu_get_texture_kind(t) != expected_gpu_kind(p);
    // Both tests are needed: material_set_uint can overwrite the index and leave the kept texture
    // as it was, so an equal id alone does not prove that the slice is current.
    if (!wrong_kind && slice_words(r, m)[p->offset] == shader_index(p, t) && p->value.tex.texture.id == t.id) return;
    RendererMaterial *wm = renderer_material_for_write(r, handle);
    material_bind_texture(r, wm, &wm->mat.properties[i], 0, t, true);
    // Has to follow the bind, since the hash reads the texture kept in the property.
    wm->binding_id = material_binding_hash(wm);
}

// Mixes texture properties and extra buffers in their stored order, so the same bindings in
// another order are mixed differently. Constants are left out, and materials that differ only in
// them get equal hashes.
u64 material_binding_hash(const RendererMaterial *m)
{
    u64 h = 0xCBF29CE484222325ull;
    for (u32 i = 0; i < m->mat.property_count; i++) {
        const MaterialProperty *p = &m->mat.properties[i];
        if (p->type != MAT_PROP_TEXTURE) continue;
        u64 id = p->value.tex.texture.id;
        h = material_mix(h, p->name_hash);
        h = material_mix(h, (u32)id);
        // An id with an empty upper half also mixes in the kind and default, so unset properties
        // with different defaults differ: kind 2 with default 3 adds 515.
        if (!(id >> 32)) h = material_mix(h, p->texture_kind * 256u + p->default_texture);
    }
    for (u32 i = 0; i < m->ext_buf_count; i++) {
        h = material_mix(h, m->ext_bufs[i].name_hash);
        h = material_mix(h, (u32)m->ext_bufs[i].buffer.id);
    }
    return h;
}

void material_map_texture_bindings(RendererState *r, RendererMaterial *m)
{
    const MaterialPipelineRecord *p = &r->materials->pipelines[m->pipeline_index];
    // Sets all bits of each entry, which marks a binding with no matching property.
    memset(m->tex_mat_prop, 0xFF, sizeof m->tex_mat_prop);
    for (u32 b = 0; b < p->tex_count && b < MATERIAL_MAX_TEXTURES; b++) {
        // Only bindings without a semantic are matched to properties by name.
        if (p->tex_semantics[b] != MAT_TEX_NONE) continue;
        for (u32 i = 0; i < m->mat.property_count; i++) {
            const MaterialProperty *prop = &m->mat.properties[i];
            if (prop->type == MAT_PROP_TEXTURE && prop->name_hash == p->tex_name_hashes[b]) {
                m->tex_mat_prop[b] = i;
                break;
            }
        }
    }
}

u32 material_property_word_count(const MaterialProperty *p)
{
    // Indexed by property type, in the same order as k_names below, so a new type must extend both
    // tables and both bounds of 10.
    static const u32 k_words[] = {1, 2, 3, 4, 16, 1, 3, 4, 1, 1};
    u32 n = p->type < 10 ? k_words[p->type] : 0;
    // An array_count of 0 means a single value; a vec4 array of 8 takes 4 * 8 = 32 words.
    return p->array_count ? n * p->array_count : n;
}

const char *material_property_type_name(u32 type)
{
    static const char *const k_names[] = {"MAT_PROP_FLOAT",   "MAT_PROP_VEC2",   "MAT_PROP_VEC3",
                                          "MAT_PROP_VEC4",    "MAT_PROP_MAT4",   "MAT_PROP_TEXTURE",
                                          "MAT_PROP_COLOR3",  "MAT_PROP_COLOR4", "MAT_PROP_RENDER_TARGET",
                                          "MAT_PROP_UINT"};
    return type < 10 ? k_names[type] : "MAT_PROP_UNKNOWN";
}
