// material.cpp: material records, handles, sharing by content and copy-on-write, the per-frame
// settle step and the lists that tie handles to instances.
#include "engine/rendering/material.h"
#include "engine/rendering/renderer_models.h"
#include "engine/rendering/renderer_pipelines.h"

#include "lib/reflect.h"
#include "lib/thread_context.h"
#include "lib/wyhash.h"
#include "os/os_log.h"

#include <string.h>

// Keeps materials in two tables: handle records, and the data records they name, where several
// handles may share one record. Creating or writing a material puts its handle on the dirty list
// with the current write stamp; the flush later settles handles left unwritten, which either joins
// them to an equal record or enters their own in an open-addressed hash map. A write takes the
// record out of that map, or clones it when it is shared. Map entries hold dense record indices,
// so removing a record must also repair the map. Submesh instances hang on their material in
// linked lists, which are walked to rebind them when the handle changes record.
enum : u32 { MATERIAL_DEFAULT_MAX = 1024, MATERIAL_BUFFER_WORDS = 1u << 14, MATERIAL_BUFFER_MAX_WORDS = 1u << 22 };

static const u8 k_default_fills[5][4] = {
    {255, 255, 255, 255}, {255, 255, 255, 255}, {128, 128, 0, 255}, {0, 0, 0, 255}, {255, 0, 255, 255}};

void renderer_init_default_textures(RendererState *r)
{
    for (u32 code = 0; code < 5; code++) {
        GpuTextureDesc d{};
        d.data = k_default_fills[code];
        d.data_size = 4;
        d.data_type = GPU_TEXTURE_DATA_RGBA8_LINEAR;
        d.width = d.height = 1;
        d.label = "renderer: default 2D";
        r->default_2d[code] = gpu_make_texture(&d);
        GpuTextureMipsDesc m{};
        m.format = GPU_TEXTURE_FORMAT_RGBA8;
        m.width = m.height = m.depth_or_layers = m.mip_count = 1;
        m.data = k_default_fills[code];
        m.data_size = 4;
        m.kind = GPU_TEXTURE_2D_ARRAY;
        m.label = "renderer: default 2D array";
        r->default_2d_array[code] = gpu_make_texture_mips(&m);
        // The same description serves the 3D texture: one layer and one slice are both a count of
        // 1, so only the kind and label change.
        m.kind = GPU_TEXTURE_3D;
        m.label = "renderer: default 3D";
        r->default_3d[code] = gpu_make_texture_mips(&m);
    }
}

void renderer_destroy_default_textures(RendererState *r)
{
    for (u32 code = 0; code < 5; code++) {
        GpuTexture *all[3] = {&r->default_2d[code], &r->default_2d_array[code], &r->default_3d[code]};
        for (GpuTexture *t : all) {
            // Clearing the id lets a second call, or one after a partial creation, pass over this
            // entry.
            if (t->id) gpu_destroy_texture(*t);
            *t = GpuTexture{0};
        }
    }
}

GpuTexture renderer_default_texture(RendererState *r, u32 kind, u32 code)
{
    // A code outside the table falls back to row 1, opaque white, so the index stays within the
    // five entries.
    u32 c = code > 4 ? 1 : code;
    if (kind == 2) return r->default_2d_array[c];
    if (kind == 3) return r->default_3d[c];
    // Every kind other than 2 and 3 ends here, cubes (1) included, for which no default is made;
    // renderer_create_material skips cube properties before asking.
    return r->default_2d[c];
}

// Running out of memory asserts here, so the callers use the result unchecked.
static void *alloc_zero(RendererState *r, u64 bytes)
{
    void *p = r->allocator.alloc(r->allocator.user, bytes, 16, 0);
    JX_ASSERTF(p, "assert triggered: renderer: out of memory for material tables (% bytes)", bytes);
    memset(p, 0, bytes);
    return p;
}

// Filling with 0xFF sets dense to MATERIAL_NONE, the empty mark. A map left at zero would look
// full of entries for record 0, and probes would find no end.
static void map_clear(RendererMaterialState *ms) { memset(ms->map, 0xFF, (u64)ms->map_capacity * sizeof(MaterialDedupEntry)); }

void renderer_init_materials(RendererState *r, u32 max_materials, u32 max_instances)
{
    RendererMaterialState *ms = (RendererMaterialState *)alloc_zero(r, sizeof(RendererMaterialState));
    r->materials = ms;
    ms->max_materials = max_materials ? max_materials : MATERIAL_DEFAULT_MAX;
    handle_array_init(&ms->handles, &r->allocator, ms->max_materials < 64 ? ms->max_materials : 64, ms->max_materials);
    handle_array_init(&ms->records, &r->allocator, ms->max_materials < 16 ? ms->max_materials : 16, ms->max_materials);
    // The capacity is a power of two so that the mask can replace a modulo, and at least twice the
    // material limit so that probes stay short. The default of 1024 materials gives 2048 slots.
    ms->map_capacity = 64;
    while (ms->map_capacity < 2 * ms->max_materials) ms->map_capacity *= 2;
    ms->map_mask = ms->map_capacity - 1;
    ms->map = (MaterialDedupEntry *)alloc_zero(r, (u64)ms->map_capacity * sizeof(MaterialDedupEntry));
    map_clear(ms);
    // One entry per possible handle is enough, because dirty_index keeps a handle from being
    // listed twice and release takes it off.
    ms->dirty = (MaterialHandle *)alloc_zero(r, (u64)ms->max_materials * sizeof(MaterialHandle));
    ms->assets = (MaterialHandle *)alloc_zero(r, (u64)ms->max_materials * sizeof(MaterialHandle));
    ms->instance_capacity = max_instances;
    if (max_instances) {
        ms->instance_material = (u64 *)alloc_zero(r, (u64)max_instances * 8);
        ms->instance_prev = (u32 *)alloc_zero(r, (u64)max_instances * 4);
        ms->instance_next = (u32 *)alloc_zero(r, (u64)max_instances * 4);
        // Slot 0 is a real instance, so the empty links must be MATERIAL_NONE and not the zeros
        // from alloc_zero.
        memset(ms->instance_prev, 0xFF, (u64)max_instances * 4);
        memset(ms->instance_next, 0xFF, (u64)max_instances * 4);
    }
    GpuStagedBufferDesc b{};
    b.type = GPU_BUFFER_STORAGE;
    b.stride = 4;
    b.initial_count = MATERIAL_BUFFER_WORDS;
    b.max_count = MATERIAL_BUFFER_MAX_WORDS;
    b.storage = 1;
    b.label = "renderer: material buffer";
    b.allocator = &r->allocator;
    gpu_staged_buffer_create(&ms->buffer, &b);
    ms->supplied[MAT_SRV_MATERIAL_DATA] = ms->buffer.gpu;
    ms->pipeline_capacity = 16;
    ms->pipelines = (MaterialPipelineRecord *)alloc_zero(r, ms->pipeline_capacity * sizeof(MaterialPipelineRecord));
    ms->texture_asset_capacity = 8;
    ms->texture_assets = (RendererTextureAsset *)alloc_zero(r, ms->texture_asset_capacity * sizeof(RendererTextureAsset));
    ms->switched_quality = RENDERER_QUALITY_COUNT;
}

void renderer_destroy_materials(RendererState *r)
{
    RendererMaterialState *ms = r->materials;
    if (!ms) return;
    for (u32 i = 0; i < ms->pipeline_count; i++) {
        if (ms->pipelines[i].pipeline.id) gpu_destroy_pipeline(ms->pipelines[i].pipeline);
    }
    for (u32 i = 0; i < ms->texture_asset_count; i++) gpu_destroy_texture(ms->texture_assets[i].texture);
    gpu_staged_buffer_destroy(&ms->buffer);
    // With the pointer cleared, handle lookups return null and a second destroy returns at once.
    r->materials = nullptr;
}

// ---- Lookups. ----

MaterialHandleRecord *renderer_material_handle_record(RendererState *r, MaterialHandle h)
{
    return r->materials ? handle_array_get(&r->materials->handles, h) : nullptr;
}

// Resolves in two steps, handle to handle record to data record, and gives null if either fails.
// The pointer leads into a dense array whose entries move on removal, so don't keep it across
// calls that create, clone, settle or release materials.
RendererMaterial *renderer_material_record(RendererState *r, MaterialHandle h)
{
    MaterialHandleRecord *hr = renderer_material_handle_record(r, h);
    return hr ? handle_array_get(&r->materials->records, hr->data) : nullptr;
}

// Turns a record handle into its present position in records.items. Nothing is checked here, so
// the handle must be live, and the result goes stale once a record is removed.
static u32 dense_of(RendererMaterialState *ms, u64 data) { return ms->records.slots[handle_slot(data)].index; }

static u32 *words(RendererState *r) { return (u32 *)gpu_staged_buffer_ptr(&r->materials->buffer); }

// ---- Hash and equality. ----

u32 material_content_hash(RendererState *r, const RendererMaterial *m)
{
    // The hash covers only part of what material_data_equal compares, so a match is merely a
    // candidate. What goes in here must also be compared there, or records that count as equal
    // could hash apart and never be shared.
    u64 seed = (((u64)m->pipeline_index << 32) | m->shadow_pipeline_index) ^
               ((u64)(m->ext_buf_count ^ (m->extra_pass_count << 8)) << 48) ^ m->binding_id;
    const u32 *data = m->buffer_view.count ? words(r) + m->buffer_view.first : nullptr;
    u64 h = wyhash(data, 4ull * m->buffer_view.count, seed);
    return (u32)(h ^ (h >> 32));
}

bool material_data_equal(RendererState *r, const RendererMaterial *a, const RendererMaterial *b)
{
    // The counts are compared first because the memcmp calls below use a's counts for both
    // records. Where the words start is left out, since two equal records normally own different
    // slices.
    if (a->pipeline_index != b->pipeline_index || a->shadow_pipeline_index != b->shadow_pipeline_index ||
        a->lod_fade_pipeline_index != b->lod_fade_pipeline_index ||
        memcmp(a->quality_pipeline, b->quality_pipeline, sizeof a->quality_pipeline) ||
        memcmp(a->quality_fade_pipeline, b->quality_fade_pipeline, sizeof a->quality_fade_pipeline) ||
        a->extra_pass_count != b->extra_pass_count || a->ext_buf_count != b->ext_buf_count ||
        a->binding_id != b->binding_id || a->skips_depth_prepass != b->skips_depth_prepass ||
        a->buffer_view.count != b->buffer_view.count || a->mat.property_count != b->mat.property_count ||
        a->mat.srv_slot_count != b->mat.srv_slot_count || a->mat.pipeline.id != b->mat.pipeline.id) {
        return false;
    }
    const u32 *w = words(r);
    if (a->buffer_view.count &&
        memcmp(w + a->buffer_view.first, w + b->buffer_view.first, 4ull * a->buffer_view.count)) {
        return false;
    }
    // Properties are compared as raw bytes, name pointer included, so equal names at different
    // addresses count as different. Such a mismatch only costs a chance to share.
    return !memcmp(a->extra_pipeline, b->extra_pipeline, 4ull * a->extra_pass_count) &&
           !memcmp(a->extra_order, b->extra_order, 4ull * a->extra_pass_count) &&
           !memcmp(a->ext_bufs, b->ext_bufs, sizeof(MaterialExtBuffer) * a->ext_buf_count) &&
           !memcmp(a->tex_mat_prop, b->tex_mat_prop, sizeof a->tex_mat_prop) &&
           !memcmp(a->mat.srv_slots, b->mat.srv_slots, 4ull * a->mat.srv_slot_count) &&
           !memcmp(a->mat.properties, b->mat.properties, sizeof(MaterialProperty) * a->mat.property_count);
}

// ---- The de-duplication map. ----

static void map_store(RendererMaterialState *ms, u32 hash, u32 dense)
{
    // Linear probing ends only at an empty slot; material_dedup_insert guarantees one by keeping
    // the map at most half full.
    u32 i = hash & ms->map_mask;
    while (ms->map[i].dense != MATERIAL_NONE) i = (i + 1) & ms->map_mask;
    ms->map[i] = MaterialDedupEntry{hash, dense};
}

static u32 map_find(RendererMaterialState *ms, u32 hash, u32 dense)
{
    // Several records can have the same hash, so the dense index must match too. The search stops
    // at the first empty slot, which is why removal has to close the gaps it makes.
    for (u32 i = hash & ms->map_mask; ms->map[i].dense != MATERIAL_NONE; i = (i + 1) & ms->map_mask) {
        if (ms->map[i].hash == hash && ms->map[i].dense == dense) return i;
    }
    return MATERIAL_NONE;
}

void material_dedup_insert(RendererState *r, u32 dense, RendererMaterial *m, u32 hash)
{
    RendererMaterialState *ms = r->materials;
    m->content_hash = hash;
    m->in_map = 1;
    ms->map_count++;
    // The count already includes the new entry: a map of 64 slots takes 32 entries and the 33rd
    // doubles it to 128.
    if (ms->map_capacity < 2 * ms->map_count) {
        u32 old = ms->map_capacity;
        ms->map_capacity *= 2;
        ms->map_mask = ms->map_capacity - 1;
        ms->map = (MaterialDedupEntry *)r->allocator.alloc(r->allocator.user,
                                                            (u64)ms->map_capacity * sizeof(MaterialDedupEntry), 16, 0);
        JX_ASSERTF(ms->map, "assert triggered: renderer: out of memory growing the material map to %", ms->map_capacity);
        (void)old;
        map_clear(ms);
        for (u32 d = 0; d < ms->records.count; d++) {
            const RendererMaterial *e = &ms->records.items[d];
            // The map is rebuilt from the records, not from the old table. m is left out because
            // in_map is already set on it and it is stored after the loop; otherwise it would be
            // entered twice.
            if (e->in_map && e != m) map_store(ms, e->content_hash, d);
        }
    }
    map_store(ms, hash, dense);
}

void material_dedup_remove(RendererState *r, u32 dense, RendererMaterial *m)
{
    RendererMaterialState *ms = r->materials;
    if (!m->in_map) return;
    // The lookup uses the hash saved at insertion, so the entry is still found after the record's
    // contents have changed. material_rehash depends on this.
    u32 gap = map_find(ms, m->content_hash, dense);
    if (gap != MATERIAL_NONE) {
        // Backward shift: an entry may move into the gap unless its home lies in (gap, entry].
        for (u32 i = (gap + 1) & ms->map_mask; ms->map[i].dense != MATERIAL_NONE; i = (i + 1) & ms->map_mask) {
            u32 home = ms->map[i].hash & ms->map_mask;
            // The second form covers a probe run that wraps past the end. With 64 slots, a gap at
            // 62 and an entry at 1, a home of 63 means the entry stays, while a home of 62 means
            // it moves into the gap.
            bool home_between = gap <= i ? (home > gap && home <= i) : (home > gap || home <= i);
            if (home_between) continue;
            ms->map[gap] = ms->map[i];
            gap = i;
        }
        ms->map[gap] = MaterialDedupEntry{0xFFFFFFFFu, MATERIAL_NONE};
    }
    ms->map_count--;
    m->in_map = 0;
}

void material_rehash(RendererState *r, RendererMaterial *m)
{
    // A record outside the map needs nothing now, as material_settle hashes it when it enters.
    // Rehashing doesn't look for an equal record to join.
    if (!m->in_map) return;
    // The subtraction gives the dense index only if m points into records.items; a local copy must
    // not be passed.
    u32 d = (u32)(m - r->materials->records.items);
    material_dedup_remove(r, d, m);
    material_dedup_insert(r, d, m, material_content_hash(r, m));
}

// ---- Lists. ----

static void list_remove(MaterialHandle *list, u32 *count, u32 index, RendererState *r, bool dirty)
{
    u32 last = --*count;
    if (index != last) {
        list[index] = list[last];
        // The last entry fills the hole, so its handle record must learn the new position, in
        // whichever index belongs to this list. A stale handle has no record to update.
        MaterialHandleRecord *moved = renderer_material_handle_record(r, list[index]);
        if (moved) (dirty ? moved->dirty_index : moved->asset_list_index) = index;
    }
}

void material_dirty_list_remove(RendererState *r, MaterialHandleRecord *h)
{
    if (h->dirty_index == MATERIAL_NONE) return;
    list_remove(r->materials->dirty, &r->materials->dirty_count, h->dirty_index, r, true);
    h->dirty_index = MATERIAL_NONE;
}

void material_asset_list_remove(RendererState *r, MaterialHandleRecord *h)
{
    if (h->asset_list_index == MATERIAL_NONE) return;
    list_remove(r->materials->assets, &r->materials->asset_count, h->asset_list_index, r, false);
    h->asset_list_index = MATERIAL_NONE;
}

void material_link_instance(RendererState *r, MaterialHandle handle, u32 instance)
{
    RendererMaterialState *ms = r->materials;
    MaterialHandleRecord *h = renderer_material_handle_record(r, handle);
    JX_ASSERTF(h && instance < ms->instance_capacity, "assert triggered: material_link_instance: invalid handle or slot %",
               instance);
    // The instance goes in at the head and must not be on a list already, as its old links are
    // overwritten. Adding 7 to the list 5, 2 sets next[7] = 5, prev[5] = 7 and first_instance = 7.
    ms->instance_material[instance] = handle;
    ms->instance_prev[instance] = MATERIAL_NONE;
    ms->instance_next[instance] = h->first_instance;
    if (h->first_instance != MATERIAL_NONE) ms->instance_prev[h->first_instance] = instance;
    h->first_instance = instance;
}

void material_unlink_instance(RendererState *r, u32 instance)
{
    RendererMaterialState *ms = r->materials;
    if (instance >= ms->instance_capacity) return;
    MaterialHandleRecord *h = renderer_material_handle_record(r, ms->instance_material[instance]);
    if (h) {
        u32 prev = ms->instance_prev[instance], next = ms->instance_next[instance];
        // No predecessor means the instance is the head, so the handle record has to be moved on
        // to the next one.
        if (prev != MATERIAL_NONE) ms->instance_next[prev] = next;
        else h->first_instance = next;
        if (next != MATERIAL_NONE) ms->instance_prev[next] = prev;
    }
    ms->instance_prev[instance] = ms->instance_next[instance] = MATERIAL_NONE;
    ms->instance_material[instance] = 0;
}

void material_rebind_instances(RendererState *r, MaterialHandleRecord *h)
{
    RendererMaterialState *ms = r->materials;
    // The next link is read after the rebind call, so rebinding must leave this list as it is.
    for (u32 i = h->first_instance; i != MATERIAL_NONE && i < ms->instance_capacity; i = ms->instance_next[i])
        renderer_rebind_instance(r, i);
}

// ---- Records. ----

u64 material_data_clone(RendererState *r, u64 data)
{
    RendererMaterialState *ms = r->materials;
    const RendererMaterial *src = handle_array_get(&ms->records, data);
    MaterialBufferView view{};
    if (src->buffer_view.count) {
        GpuStagedAlloc a = gpu_staged_buffer_alloc_data(&ms->buffer, nullptr, src->buffer_view.count);
        // The record and the word pointer are both fetched after the allocation, so the copy
        // doesn't rely on pointers taken before it.
        src = handle_array_get(&ms->records, data);
        u32 *w = words(r);
        memcpy(w + a.first, w + src->buffer_view.first, 4ull * a.count);
        gpu_staged_buffer_mark_dirty(&ms->buffer, a.first, a.count);
        view = MaterialBufferView{a.first, a.count, a.token};
    }
    RendererMaterial copy = *src;
    // The copy needs its own view: with the source's token in both records, releasing one would
    // free words the other still uses.
    copy.buffer_view = view;
    copy.share_count = 1;
    copy.content_hash = 0;
    // The source may be in the map, but no entry exists for the copy, and a set flag would make a
    // later removal miscount.
    copy.in_map = 0;
    return handle_array_insert(&ms->records, copy);
}

void material_data_release(RendererState *r, u64 data)
{
    RendererMaterialState *ms = r->materials;
    RendererMaterial *m = handle_array_get(&ms->records, data);
    // A handle that no longer resolves is ignored, and while other handles share the record only
    // the count drops.
    if (!m || --m->share_count) return;
    u32 d = dense_of(ms, data);
    material_dedup_remove(r, d, m);
    if (m->buffer_view.count) gpu_staged_buffer_free(&ms->buffer, m->buffer_view.token);
    u32 last = ms->records.count - 1;
    if (d != last) {
        RendererMaterial *moved = &ms->records.items[last];
        // Removal moves the last record into the freed position, so its map entry is renamed
        // first, while it can still be looked up under the old index. Releasing record 3 of 9
        // changes the entry for 8 to 3.
        if (moved->in_map) {
            u32 e = map_find(ms, moved->content_hash, last);
            if (e != MATERIAL_NONE) ms->map[e].dense = d;
        }
    }
    handle_array_remove(&ms->records, data);
}

void material_settle(RendererState *r, MaterialHandleRecord *h)
{
    RendererMaterialState *ms = r->materials;
    RendererMaterial *m = handle_array_get(&ms->records, h->data);
    // A record that is shared or already in the map has settled, so repeated calls cost nothing.
    if (!m || m->in_map || m->share_count > 1) return;
    u32 hash = material_content_hash(r, m);
    u32 own = dense_of(ms, h->data);
    for (u32 i = hash & ms->map_mask; ms->map[i].dense != MATERIAL_NONE; i = (i + 1) & ms->map_mask) {
        if (ms->map[i].hash != hash || ms->map[i].dense == own) continue;
        RendererMaterial *s = &ms->records.items[ms->map[i].dense];
        if (!material_data_equal(r, s, m)) continue;
        // The new share is taken, and the handle switched, before the old record is released. The
        // release can move records and shift map entries, so neither s nor i may be used after it.
        s->share_count++;
        u64 old = h->data;
        h->data = handle_array_handle_at(&ms->records, ms->map[i].dense);
        material_data_release(r, old);
        material_rebind_instances(r, h);
        return;
    }
    // No equal record exists, so this one enters the map for later materials to join.
    material_dedup_insert(r, own, m, hash);
}

RendererMaterial *renderer_material_for_write(RendererState *r, MaterialHandle handle)
{
    RendererMaterialState *ms = r->materials;
    MaterialHandleRecord *h = renderer_material_handle_record(r, handle);
    if (!h) return nullptr;
    RendererMaterial *m = handle_array_get(&ms->records, h->data);
    if (!m) return nullptr;
    // Other handles use this record too, so the write goes to a clone. The original keeps its map
    // entry, and its count can't reach zero here because it was at least 2.
    if (m->share_count >= 2) {
        u64 old = h->data;
        h->data = material_data_clone(r, old);
        handle_array_get(&ms->records, old)->share_count--;
        material_rebind_instances(r, h);
        // Inserting the clone may have moved the records, so the pointer is looked up again.
        m = handle_array_get(&ms->records, h->data);
    } else {
        // The sole owner writes in place, but the record leaves the map first; otherwise another
        // material could join it under a hash its contents no longer match.
        material_dedup_remove(r, dense_of(ms, h->data), m);
    }
    h->write_stamp = ms->write_stamp;
    if (h->dirty_index == MATERIAL_NONE) {
        h->dirty_index = ms->dirty_count;
        ms->dirty[ms->dirty_count++] = handle;
    }
    return m;
}

void renderer_flush_materials(RendererState *r)
{
    RendererMaterialState *ms = r->materials;
    // Handles written since the last flush carry the value from before this increment. One written
    // at stamp 7 is skipped by the flush that sees 7 and settled by the one that sees 8, so a
    // material written every frame is never hashed or cloned over and over.
    u32 c = ms->write_stamp++;
    for (u32 i = 0; i < ms->dirty_count;) {
        MaterialHandleRecord *h = renderer_material_handle_record(r, ms->dirty[i]);
        if (h && h->write_stamp == c) {
            i++;
            continue;
        }
        // The last entry moves here and is looked at next.
        if (h) material_dirty_list_remove(r, h);
        else list_remove(ms->dirty, &ms->dirty_count, i, r, true);
        // The handle leaves the dirty list before settling; settling changes data records only, so
        // h remains valid.
        if (h) material_settle(r, h);
    }
}

static u32 handle_limit(RendererMaterialState *ms)
{
    return ms->max_materials ? ms->max_materials : ms->handles.capacity;
}

static void material_fill_from_desc(RendererMaterial *m, const MaterialDesc *d, GpuPipeline pipeline)
{
    m->mat.pipeline = pipeline;
    // Properties past MATERIAL_MAX_PROPERTIES are dropped, which keeps the copy within the fixed
    // array.
    m->mat.property_count = d->property_count < MATERIAL_MAX_PROPERTIES ? d->property_count : MATERIAL_MAX_PROPERTIES;
    for (u32 i = 0; i < m->mat.property_count; i++) {
        const MaterialPropertyDesc *s = &d->properties[i];
        MaterialProperty *p = &m->mat.properties[i];
        *p = MaterialProperty{};
        p->name = s->name;
        p->name_hash = fnv1a32(s->name ? s->name : "");
        p->type = s->type;
        p->semantic = s->semantic;
        p->binding = s->binding;
        p->offset = s->offset;
        p->per_pass = s->per_pass;
        p->default_texture = s->default_texture;
        p->array_count = s->array_count;
        p->texture_kind = s->texture_kind;
    }
    m->mat.srv_slot_count = d->pipeline.srv_buffer_count < MATERIAL_MAX_SRV ? d->pipeline.srv_buffer_count : MATERIAL_MAX_SRV;
    memcpy(m->mat.srv_slots, d->srv_semantics, 4ull * m->mat.srv_slot_count);
}

static u64 ext_binding_hash(const RendererMaterial *m)
{
    if (!m->ext_buf_count) return 0;
    u64 h = 0xCBF29CE484222325ull;
    for (u32 i = 0; i < m->ext_buf_count; i++) {
        h = material_mix(h, m->ext_bufs[i].name_hash);
        // material_mix takes 32 bits at a time, so the buffer id goes in as two halves.
        h = material_mix(h, (u32)m->ext_bufs[i].buffer.id);
        h = material_mix(h, (u32)(m->ext_bufs[i].buffer.id >> 32));
    }
    // Setting the low bit keeps a material with external buffers from ever hashing to 0, the value
    // for having none.
    return h | 1;
}

MaterialHandle renderer_create_material(RendererState *r, MaterialDesc *d)
{
    RendererMaterialState *ms = r->materials;
    const char *name = d->pipeline.name;
    JX_ASSERTF(name, "assert triggered: material name cannot be null");
    if (d->alpha_to_coverage && !d->is_cutout) {
        JX_LOG_ERROR("rendering",
                     "renderer_create_material: '%' asks for alpha_to_coverage without a cutout (alpha_cutoff); ignored",
                     name);
        d->alpha_to_coverage = 0;
    }
    // This changes the caller's description, and it has to happen before the base pipelines are
    // made from it.
    if (d->is_gbuffer && r->taau_enabled) d->is_taau = 1;
    u32 base = 0, fade = MATERIAL_NONE;
    material_make_base_pipelines(r, d, &base, &fade);

    RendererMaterial m{};
    if (d->material_data_size) {
        GpuStagedAlloc a = gpu_staged_buffer_alloc_data(&ms->buffer, nullptr, d->material_data_size);
        // Cleared so that a property nobody sets reads as zero, and so that leftover words can't
        // make equal materials compare unequal.
        memset(words(r) + a.first, 0, 4ull * a.count);
        gpu_staged_buffer_mark_dirty(&ms->buffer, a.first, a.count);
        m.buffer_view = MaterialBufferView{a.first, a.count, a.token};
    }
    m.pipeline_index = base;
    m.shadow_pipeline_index = MATERIAL_NONE;
    m.motion_pipeline_index = MATERIAL_NONE;
    m.lod_fade_pipeline_index = fade;
    // Every quality level starts on the base pipelines, so a level without its own variant still
    // has something to draw with.
    for (u32 q = 0; q < 4; q++) {
        m.quality_pipeline[q] = base;
        m.quality_fade_pipeline[q] = fade;
    }
    m.skips_depth_prepass = d->is_cutout || d->skips_depth_prepass;

    if (r->motion_vectors_enabled && d->motion_variant && d->motion_variant->fs_output_mask == 1) {
        TempScope scope = temp_scope_begin(scratch_arena(nullptr));
        Allocator a;
        arena_allocator(&a, scope.arena);
        const char *list[4];
        u32 n = material_keywords_add_motion(list, 0, r->view_count > 1, &a);
        // The motion pipeline gets a copy to work in, which leaves d intact for the steps below.
        // It lives in scratch memory and is gone at temp_scope_end.
        MaterialDesc *copy = (MaterialDesc *)arena_alloc(scope.arena, sizeof(MaterialDesc), 16, 0);
        *copy = *d;
        ShaderPipelineStateBlob state{(u8)d->pipeline.cull_mode, (u8)d->pipeline.depth_test, (u8)d->pipeline.depth_write, 0};
        m.motion_pipeline_index = material_make_motion_pipeline(r, d->motion_variant, name,
                                                                material_keywords_hash(list, n) ^ d->variant_hash,
                                                                state, d->pipeline.depth_compare, copy);
        temp_scope_end(scope);
    }
    material_fill_from_desc(&m, d, ms->pipelines[base].pipeline);
    // Its pipeline writes depth, so the transparent pass must open the depth for writing.
    m.transparent_writes_depth = d->is_transparent && d->transparent_depth_write;
    material_map_texture_bindings(r, &m);
    for (u32 i = 0; i < m.mat.property_count; i++) {
        MaterialProperty *p = &m.mat.properties[i];
        if (p->type != MAT_PROP_TEXTURE || p->texture_kind == 1) continue;
        GpuTexture t = renderer_default_texture(r, p->texture_kind, p->default_texture);
        // An array count of 0 means a single texture, so one element is bound even then.
        u32 n = p->array_count ? p->array_count : 1;
        for (u32 e = 0; e < n; e++) material_bind_texture(r, &m, p, e, t, true);
    }
    renderer_bind_feature_outputs(r, &m);
    // Taken after the defaults and feature outputs are bound, since the id feeds both the content
    // hash and the equality test.
    m.binding_id = material_binding_hash(&m);
    m.ext_binding_id = ext_binding_hash(&m);
    m.share_count = 1;

    JX_ASSERTF(ms->handles.count < handle_limit(ms), "assert triggered: renderer: material count exceeds max_materials");
    u64 data = handle_array_insert(&ms->records, m);
    // dirty_index must equal the position the handle is stored at two lines below. Starting dirty
    // with the current stamp leaves time to set properties before the record is compared for
    // sharing.
    MaterialHandleRecord h{data, 0, 0, 1, MATERIAL_NONE, MATERIAL_NONE, ms->dirty_count, ms->write_stamp, 0};
    MaterialHandle handle = handle_array_insert(&ms->handles, h);
    ms->dirty[ms->dirty_count++] = handle;
    return handle;
}

MaterialHandle renderer_create_material_instance(RendererState *r, MaterialHandle source)
{
    RendererMaterialState *ms = r->materials;
    MaterialHandleRecord *src = renderer_material_handle_record(r, source);
    if (!src) return 0;
    JX_ASSERTF(ms->handles.count < handle_limit(ms), "assert triggered: renderer: material count exceeds max_materials");
    // Settling first puts the source's record in the map, or moves the source to an equal one, so
    // the new handle shares the final record. That is why src->data is read only afterwards.
    material_settle(r, src);
    handle_array_get(&ms->records, src->data)->share_count++;
    MaterialHandleRecord h = *src;
    h.ref_count = 1;
    // These describe the source's own place in its lists. Left in the copy, releasing the new
    // handle would take the source's entries out.
    h.first_instance = h.asset_list_index = h.dirty_index = MATERIAL_NONE;
    h.is_instance = 1;
    return handle_array_insert(&ms->handles, h);
}

void renderer_release_material(RendererState *r, MaterialHandle handle)
{
    MaterialHandleRecord *h = renderer_material_handle_record(r, handle);
    if (!h) return;
    if (h->ref_count > 1) {
        h->ref_count--;
        return;
    }
    // Both removals need the indices in h, and the data handle is read from it as well, so the
    // handle record itself goes last.
    material_dirty_list_remove(r, h);
    material_asset_list_remove(r, h);
    material_data_release(r, h->data);
    handle_array_remove(&r->materials->handles, handle);
}

// Either output may be null when the caller wants only the other.
void renderer_material_usage(RendererState *r, u32 *count, u32 *capacity)
{
    if (count) *count = r->materials->handles.count;
    if (capacity) *capacity = handle_limit(r->materials);
}

u32 renderer_material_count(RendererState *r) { return r->materials->handles.count; }
