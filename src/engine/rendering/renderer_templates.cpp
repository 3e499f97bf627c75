// renderer_templates.cpp: reference-counted draw templates found again through an open-address
// hash that stays at most half full; deletion shifts entries back so no tombstones are left.
#include "engine/rendering/renderer_internal.h"
#include "engine/rendering/renderer_models.h"

#include <string.h>

// Shares one draw template among all callers that ask for the same state and index range, and
// hands out its u16 index. Acquiring looks the key up by hash and adds a reference or fills a
// slot; releasing drops a reference and, at zero, unlinks the hash entry and puts the index on a
// free list. Each hash entry packs the item index in its upper half and the full 32-bit hash in
// its lower half, so an upper half of all ones marks an empty entry.
static const u64 HASH_EMPTY = 0xFFFFFFFF00000000ull;

// Mixes the same seven fields that same_key compares. A field added to one must be added to the
// other, or equal keys could hash apart and be stored twice.
u32 renderer_draw_template_hash(const DrawTemplate *t)
{
    u32 h = t->pipeline;
    h = renderer_hash_mix(h, (u32)t->material);
    h = renderer_hash_mix(h, (u32)(t->material >> 32));
    h = renderer_hash_mix(h, t->shadow_pipeline);
    h = renderer_hash_mix(h, t->first_index);
    h = renderer_hash_mix(h, t->index_count);
    h = renderer_hash_mix(h, t->extra_passes);
    h = renderer_hash_mix(h, (u32)t->binding_id);
    h = renderer_hash_mix(h, (u32)(t->binding_id >> 32));
    return h;
}

static bool same_key(const DrawTemplate &a, const DrawTemplate &b)
{
    return a.material == b.material && a.binding_id == b.binding_id && a.pipeline == b.pipeline &&
           a.shadow_pipeline == b.shadow_pipeline && a.first_index == b.first_index && a.index_count == b.index_count &&
           a.extra_passes == b.extra_passes;
}

static bool is_empty(u64 e) { return (e & HASH_EMPTY) == HASH_EMPTY; }

// Puts the entry in the first empty place from its home onward. It looks for no duplicate, so the
// caller must know the key is absent, and the loop ends because the table is kept at most half
// full.
static void hash_insert(DrawTemplateTable *t, u32 h, u32 index)
{
    u32 i = h & t->hash_mask;
    while (!is_empty(t->hash[i])) i = (i + 1) & t->hash_mask;
    t->hash[i] = (u64)index << 32 | h;
}

// Drops the old entries without moving them, so the caller has to insert the live templates again.
// The size must be a power of two, because size - 1 serves as the mask.
static void hash_make(RendererState *r, DrawTemplateTable *t, u32 size)
{
    if (t->hash) r->allocator.free(r->allocator.user, t->hash);
    t->hash_size = size;
    t->hash_mask = size - 1;
    t->hash = (u64 *)r->allocator.alloc(r->allocator.user, (u64)size * 8, 16, 0);
    JX_ASSERTF(t->hash, "assert triggered: renderer: draw template hash out of memory (% entries)", size);
    memset(t->hash, 0xFF, (u64)size * 8);
}

static DrawTemplateTable *table(RendererState *r)
{
    DrawTemplateTable *t = &r->models->templates;
    if (!t->hash) hash_make(r, t, 256);
    return t;
}

u16 renderer_acquire_draw_template(RendererState *r, u64 material_data, const RendererMaterial *m, u32 first_index,
                                   u32 index_count)
{
    DrawTemplateTable *t = table(r);
    DrawTemplate key{};
    key.material = material_data;
    key.binding_id = m->ext_binding_id;
    key.pipeline = m->pipeline_index;
    key.shadow_pipeline = m->shadow_pipeline_index;
    key.first_index = first_index;
    key.index_count = index_count;
    key.extra_passes = (u8)m->extra_pass_count;
    key.writes_depth = m->transparent_writes_depth ? 1 : 0;
    const u32 h = renderer_draw_template_hash(&key);
    for (u32 i = h & t->hash_mask; !is_empty(t->hash[i]); i = (i + 1) & t->hash_mask) {
        // The stored hash is compared first, so items is read just for entries whose full 32 bits
        // agree.
        if ((u32)t->hash[i] != h) continue;
        DrawTemplate *e = &t->items[t->hash[i] >> 32];
        if (!same_key(*e, key)) continue;
        e->references++;
        return (u16)(t->hash[i] >> 32);
    }
    u32 index;
    if (t->free_count) {
        index = t->free_list[--t->free_count];
    } else {
        if (t->used >= DRAW_TEMPLATE_CEILING) {
            if (!t->ceiling_logged)
                JX_LOG_ERROR("rendering", "renderer: draw template ceiling (%) reached; those instances will not draw",
                             DRAW_TEMPLATE_CEILING);
            t->ceiling_logged = 1;
            return DRAW_TEMPLATE_NONE;
        }
        if (t->used == t->capacity)
            t->items = (DrawTemplate *)renderer_grow_array(&r->allocator, t->items, &t->capacity,
                                                           t->used < 64 ? 64 : t->used + 1, DRAW_TEMPLATE_CEILING,
                                                           sizeof(DrawTemplate));
        index = t->used++;
    }
    key.references = 1;
    t->items[index] = key;
    // live does not count the new template yet. At size 256 the 128th still fits (2 * 127 + 2 =
    // 256), and the 129th doubles the table to 512.
    if (t->hash_size < 2 * t->live + 2) {
        u32 size = t->hash_size * 2;
        hash_make(r, t, size);
        for (u32 i = 0; i < t->used; i++) {
            // Slots without references are on the free list, and the new one is inserted after the
            // loop, so both are skipped here.
            if (!t->items[i].references || i == index) continue;
            hash_insert(t, renderer_draw_template_hash(&t->items[i]), i);
        }
    }
    t->live++;
    hash_insert(t, h, index);
    return (u16)index;
}

// Returns the references left, 0 when the template is gone or was already free, and 0xFFFF for an
// index that names no slot.
u32 renderer_release_draw_template(RendererState *r, u16 index)
{
    DrawTemplateTable *t = table(r);
    if (index == DRAW_TEMPLATE_NONE || index >= t->used) return 0xFFFF;
    DrawTemplate *e = &t->items[index];
    if (!e->references) return 0;
    if (--e->references) return e->references;
    const u32 h = renderer_draw_template_hash(e);
    u32 hole = h & t->hash_mask;
    // The index is compared as well as the hash, since two different templates may share a hash.
    while (!is_empty(t->hash[hole]) && !((u32)t->hash[hole] == h && (t->hash[hole] >> 32) == index))
        hole = (hole + 1) & t->hash_mask;
    if (!is_empty(t->hash[hole])) {
        // With homes 5, 5, 6 in places 5, 6, 7, removing place 5 moves the other two down one each
        // and empties place 7.
        for (u32 i = (hole + 1) & t->hash_mask; !is_empty(t->hash[i]); i = (i + 1) & t->hash_mask) {
            const u32 home = (u32)t->hash[i] & t->hash_mask;
            // The entry stays when its home lies cyclically in (hole, i].
            const bool stays = hole <= i ? (home > hole && home <= i) : (home > hole || home <= i);
            if (stays) continue;
            t->hash[hole] = t->hash[i];
            hole = i;
        }
        t->hash[hole] = ~0ull;
    }
    t->live--;
    if (t->free_count == t->free_capacity)
        t->free_list = (u16 *)renderer_grow_array(&r->allocator, t->free_list, &t->free_capacity,
                                                  t->free_count < 64 ? 64 : t->free_count + 1, 0, sizeof(u16));
    t->free_list[t->free_count++] = index;
    return 0;
}
