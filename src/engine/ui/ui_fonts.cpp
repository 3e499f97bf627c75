// UI fonts: the slot and family pools, cooked and runtime font loading, family styles, and the
// residency of cooked glyph pages (requests, budget, retirement).
#include "engine/ui/ui_fonts.h"

#include "engine/font/font_runtime.h"
#include "engine/ui/ui_layout_internal.h"
#include "engine/ui/ui_stages.h"
#include "engine/ui/ui_system.h"
#include "engine/ui/ui_text.h"
#include "lib/reflect.h"
#include "os/os_font.h"
#include "os/os_log.h"

#include <string.h>

// Keeps fonts in handle pools and streams their glyph pages to the GPU under a byte budget. A
// cooked font gets its slot at once and its index later, through a load callback; ui_update_fonts
// then moves its pages from wanted to loading, and a second callback makes them resident. A
// runtime font wraps an opened OS face and has its index from the start. Families map a requested
// style to such a slot and remember styles that could not be opened. Load callbacks hold raw slot
// pointers, so slots must not move, and ui_font_slots_create must run before
// ui_font_families_create.
static const u32 k_retire_first = 16;

// ---- Pools -----------------------------------------------------------------------------------

template <typename T> static Arena *pool_create(HandleArray<T> *pool, Allocator *allocator, u32 count,
                                                const char *name)
{
    // The arena is sized for the largest capacity up front, while the array starts at count, so
    // that later growth can stay in place. A count above UI_FONT_POOL_MAX raises the ceiling
    // itself.
    u32 max = count > UI_FONT_POOL_MAX ? count : UI_FONT_POOL_MAX;
    Arena *arena = arena_create(handle_array_block_size(max, sizeof(T)) + JX_KB(64), JX_KB(4), __FILE__, __LINE__);
    JX_ASSERTF(arena, "assert triggered: ui: cannot make the % arena", name);
    arena_set_name(arena, name);
    arena_allocator(allocator, arena);
    handle_array_init(pool, allocator, count, max);
    return arena;
}

template <typename T> static bool pool_ensure(HandleArray<T> *pool, const char *moved, const char *full)
{
    // Growth happens just when no freed slot is waiting and the high-water mark has reached the
    // capacity; otherwise an insert has room already.
    if (pool->count < pool->max_capacity) {
        if (pool->free_head == HANDLE_SLOT_NONE && pool->slot_high_water >= pool->capacity) {
            T *before = pool->items;
            handle_array_grow(pool);
            // Pending loads keep the address of a slot as their user data, so a block that moved
            // would leave them writing through stale pointers. A pool that had no block yet may
            // get its first one.
            JX_ASSERTF(pool->items == before || before == nullptr, "%", moved);
        }
        return true;
    }
    // The message text comes from the caller and must hold one % for the capacity.
    JX_LOG_ERROR("ui", full, pool->max_capacity);
    return false;
}

void ui_font_slots_create(UISystem *ui, u32 count)
{
    // One small arena holds the slot, family and retire-list records. Fields not set here, such as
    // the retire list's count, rely on arena_alloc handing back zeroed memory.
    Arena *holder = arena_create(JX_KB(64), JX_KB(4), __FILE__, __LINE__);
    JX_ASSERTF(holder, "assert triggered: ui: cannot make the font pool records");
    UIFontSlots *s = (UIFontSlots *)arena_alloc(holder, sizeof(UIFontSlots), 16, 1);
    s->records = holder;
    s->arena = pool_create(&s->pool, &s->allocator, count, "ui: fonts");
    s->data_arena = arena_create(JX_MB(64), JX_KB(4), __FILE__, __LINE__);
    JX_ASSERTF(s->data_arena, "assert triggered: ui: cannot make the font data arena");
    arena_set_name(s->data_arena, "ui: font data");
    ui->font_slots = s;
    UIFontFamilies *f = (UIFontFamilies *)arena_alloc(holder, sizeof(UIFontFamilies), 16, 1);
    ui->font_families = f;
    // The retire entries have an arena to themselves, so growing the list does not compete with
    // other allocations.
    Arena *retire_arena = arena_create(JX_KB(16) + JX_KB(4), JX_KB(4), __FILE__, __LINE__);
    JX_ASSERTF(retire_arena, "assert triggered: ui: cannot make the font page retire arena");
    arena_set_name(retire_arena, "ui: font page retire");
    UIPageRetireList *r = (UIPageRetireList *)arena_alloc(holder, sizeof(UIPageRetireList), 16, 1);
    r->arena = retire_arena;
    r->items = (UIPageRetire *)arena_alloc(retire_arena, k_retire_first * sizeof(UIPageRetire), 16, 1);
    r->capacity = k_retire_first;
    ui->page_retire_list = r;
    ui_text_state_create(ui, holder);
}

void ui_font_families_create(UISystem *ui, u32 count)
{
    // Fills in the family record that ui_font_slots_create allocated.
    UIFontFamilies *f = ui->font_families;
    f->arena = pool_create(&f->pool, &f->allocator, count, "ui: font families");
}

bool ui_font_slots_ensure(UISystem *ui)
{
    return pool_ensure(&ui->font_slots->pool, "assert triggered: ui: font slots moved on growth",
                       "ui: all % font slots are in use; the font is not loaded");
}

bool ui_font_families_ensure(UISystem *ui)
{
    return pool_ensure(&ui->font_families->pool, "assert triggered: ui: font family slots moved on growth",
                       "ui: all % font family slots are in use; the family is not loaded");
}

UIFontSlot *ui_font_slot_get(UISystem *ui, u64 handle)
{
    return ui && ui->font_slots ? handle_array_get(&ui->font_slots->pool, handle) : nullptr;
}

UIFontFamily *ui_font_family_get(UISystem *ui, u64 handle)
{
    return ui && ui->font_families ? handle_array_get(&ui->font_families->pool, handle) : nullptr;
}

template <typename T> static u64 pool_handle(const HandleArray<T> *pool, const T *item)
{
    // Turns an item's address back into its handle by its position in the item array. Null, or an
    // address outside the live items, gives 0, the value used for no handle.
    if (!item || item < pool->items || item >= pool->items + pool->count) return 0;
    return handle_array_handle_at(pool, (u32)(item - pool->items));
}

u64 ui_font_slot_handle(UISystem *ui, const UIFontSlot *slot) { return pool_handle(&ui->font_slots->pool, slot); }
u64 ui_font_family_handle(UISystem *ui, const UIFontFamily *family)
{
    return pool_handle(&ui->font_families->pool, family);
}

UIFontSlot *ui_font_slot_at(UISystem *ui, u32 slot_index)
{
    HandleArray<UIFontSlot> *pool = &ui->font_slots->pool;
    // slot_index is the slot part of a handle, not a position in items. Slots at or past the
    // high-water mark have never been given out, so their generation is not read.
    if (slot_index >= pool->slot_high_water) return nullptr;
    return handle_array_get(pool, handle_make(slot_index, pool->slots[slot_index].generation));
}

u32 ui_font_slot_index(UISystem *ui, const UIFontSlot *slot)
{
    // The slot must belong to this pool: the result is a plain index, with no value set aside for
    // failure.
    return handle_slot(ui_font_slot_handle(ui, slot));
}

// ---- Cooked fonts ----------------------------------------------------------------------------

bool ui_font_index_records_ok(const void *data, u64 size)
{
    // font_index_check_records returns null for a good index and otherwise text saying what is
    // wrong, which font_index_ready puts in its log.
    return data && font_index_check_records(data, size) == nullptr;
}

static void font_index_ready(const AssetReadyInfo *info)
{
    UIFontSlot *slot = (UIFontSlot *)info->user;
    UISystem *ui = slot->ui;
    // The index is checked before any of it is kept. On refusal slot->index stays null, so
    // ui_update_fonts passes the slot over and no page is requested.
    if (!ui_font_index_records_ok(info->data, info->size)) {
        // found stays 0 when the data is too short to hold the header, and that case is reported
        // with the older-engine message.
        u32 found = 0;
        if (info->data && info->size >= sizeof(UIFontBlobAsset))
            found = ((const UIFontBlobAsset *)info->data)->kern_exceptions.type_size;
        // A kerning record of this engine's size means the file is damaged, not old.
        if (found == sizeof(MsdfKernException))
            JX_LOG_ERROR("ui", "ui: font index % is damaged (%); it is not used", slot->path,
                         font_index_check_records(info->data, info->size));
        else
            JX_LOG_ERROR("ui", "ui: font index cooked by an older engine (kerning record % bytes, this engine %); "
                         "recook it (%)", found, (u32)sizeof(MsdfKernException), slot->path);
        slot->index_refused = 1;
        return;
    }
    const UIFontBlobAsset *index = (const UIFontBlobAsset *)info->data;
    JX_LOG_INFO("ui", "Font index loaded. glyphs % pages %", index->glyphs.size / (u32)sizeof(MsdfGlyph),
                index->page_paths.size / (u32)sizeof(StringBlob));
    // The slot points into the asset's own data instead of copying it, so that data must stay
    // loaded for as long as the index is used.
    slot->index = index;
    slot->index_size = info->size;
    // Text measured before the index arrived has sizes that no longer hold, so the measure cache
    // is dropped. The current layout context is global: it is switched to this UI's and then put
    // back for whoever had set it.
    if (ui && ui->layout) {
        LayoutContext *saved = layout_current_context;
        layout_set_current_context(ui->layout);
        layout_clear_text_measure_cache();
        layout_set_current_context(saved);
    }
}

u64 ui_load_font(UISystem *ui, const char *path)
{
    JX_ASSERTF(ui->assets, "assert triggered: ui_load_font: pass an AssetSystem to ui_create to load cooked fonts");
    if (!path) return 0;
    HandleArray<UIFontSlot> *pool = &ui->font_slots->pool;
    // The same path gives the same handle, even when the first load is still running or its index
    // was refused. Runtime fonts have no path and are skipped.
    for (u32 d = 0; d < pool->count; d++) {
        const char *p = pool->items[d].path;
        if (p && (p == path || strcmp(p, path) == 0)) return handle_array_handle_at(pool, d);
    }
    if (!ui_font_slots_ensure(ui)) return 0;
    UIFontSlot s{};
    // The caller's text may be temporary: the slot keeps its own copy.
    Allocator data;
    arena_allocator(&data, ui->font_slots->data_arena);
    s.path = cstr_dup_n(&data, path, (u32)strlen(path));
    s.ui = ui;
    u64 handle = handle_array_insert(pool, s);
    // The callback needs the address of the pooled slot, not of the local copy, so the slot is
    // inserted and looked up before the load starts.
    UIFontSlot *slot = handle_array_get(pool, handle);
    AssetLoadDesc d{};
    d.path = slot->path;
    d.on_ready = font_index_ready;
    d.user = slot;
    slot->asset = asset_load(ui->assets, &d);
    // The handle is usable at once, but slot->index may still be null until font_index_ready has
    // run.
    return handle;
}

void ui_font_prepare_pages(UISystem *ui, UIFontSlot *slot)
{
    if (slot->pages_ready || !slot->index) return;
    u32 n = slot->index->page_paths.size / sizeof(StringBlob);
    // At least one page record is made so that pages[0] exists to be pinned. With an index that
    // lists no pages, ui_font_request_page still refuses page 0.
    if (n == 0) n = 1;
    slot->page_count = n;
    slot->pages = (UIFontPage *)arena_alloc(ui->font_slots->data_arena, (u64)n * sizeof(UIFontPage), 16, 1);
    slot->page_contexts =
        (UIFontPageContext *)arena_alloc(ui->font_slots->data_arena, (u64)n * sizeof(UIFontPageContext), 16, 1);
    // A pinned page is never chosen for retirement, and font_page_ready leaves its bytes out of
    // the budget count.
    slot->pages[0].pinned = 1;
    slot->pages_ready = 1;
}

GpuTexture ui_font_page_texture(const void *data, u64 size)
{
    if (!data || size < sizeof(UIFontPageBlobAsset)) return GpuTexture{};
    const UIFontPageBlobAsset *page = (const UIFontPageBlobAsset *)data;
    // Widened to 64 bits before multiplying, so that large sizes from the file cannot wrap: 65536
    // x 65536 x 4 is 17179869184, which would be 0 in 32 bits. A 1024 x 1024 page must hold
    // 4194304 bytes.
    u64 want = (u64)page->width * page->height * 4;
    if (page->header.asset_type_hash != type_hash32(FONT_PAGE_TYPE) ||
        !blob_array_in_bounds(data, size, &page->pixels, 1, type_hash32("u8")) || page->width == 0 ||
        page->height == 0 || page->pixels.size != want) {
        JX_LOG_ERROR("ui", "ui: font page % x % has % bytes of pixels, not width x height x 4; it is not drawn",
                     page->width, page->height, page->pixels.size);
        return GpuTexture{};
    }
    GpuTextureDesc d{};
    // The offset counts from the address of the pixels field itself, not from the start of the
    // blob.
    d.data = (const u8 *)&page->pixels + page->pixels.offset;
    d.data_size = page->pixels.size;
    d.data_type = GPU_TEXTURE_DATA_RGBA8;
    d.width = page->width;
    d.height = page->height;
    d.label = "ui: font page";
    return gpu_make_texture(&d);
}

static void font_page_ready(const AssetReadyInfo *info)
{
    UIFontPageContext *c = (UIFontPageContext *)info->user;
    UIFontPage *page = &c->slot->pages[c->page];
    page->texture = ui_font_page_texture(info->data, info->size);
    // The page's own size, which made the texture: the index's page size is a float from the
    // file, never checked against the pages.
    const UIFontPageBlobAsset *blob = (const UIFontPageBlobAsset *)info->data;
    // blob is read just when a texture was made, which proves that the data passed the checks; a
    // failed page counts 0 bytes.
    page->bytes = gpu_handle_generation(page->texture.id) ? (u32)blob->pixels.size : 0;
    // Set even when no texture could be made: ui_update_fonts requests wanted pages, so a bad page
    // is not loaded again every frame.
    page->state = UI_PAGE_RESIDENT;
    // Starts the page's age at its arrival, so that it is not retired before text has had a chance
    // to use it.
    page->last_used = c->ui->frame;
    if (!page->pinned) c->ui->resident_page_bytes += page->bytes;
}

void ui_font_request_page(UISystem *ui, UIFontSlot *slot, u32 page)
{
    // The page must be within both the index's path list and the allocated records, whose count
    // can be one higher when the list is empty.
    if (!slot->index || page >= slot->index->page_paths.size / sizeof(StringBlob) || page >= slot->page_count) return;
    // The context lives in the font data arena because the callback reads it after this function
    // may have returned.
    UIFontPageContext *c = &slot->page_contexts[page];
    *c = UIFontPageContext{ui, slot, page};
    // Set before asset_load, so that a callback run inside that call would not have its resident
    // state overwritten.
    slot->pages[page].state = UI_PAGE_LOADING;
    const StringBlob *names = (const StringBlob *)((const u8 *)&slot->index->page_paths + slot->index->page_paths.offset);
    AssetLoadDesc d{};
    // Each name's offset is relative to its own StringBlob record, so it is added to the address
    // of names[page].
    d.path = (const char *)&names[page] + names[page].offset;
    d.on_ready = font_page_ready;
    d.user = c;
    slot->pages[page].asset = asset_load(ui->assets, &d);
}

static void retire_push(UISystem *ui, UIPageRetire entry)
{
    UIPageRetireList *r = (UIPageRetireList *)ui->page_retire_list;
    // Doubles when full: 16 entries, then 32, then 64.
    if (r->count == r->capacity) {
        r->items = (UIPageRetire *)arena_realloc(r->arena, r->items, (u64)r->capacity * 2 * sizeof(UIPageRetire), 0);
        JX_ASSERTF(r->items, "assert triggered: ui: the font page retire list cannot grow");
        r->capacity *= 2;
    }
    r->items[r->count++] = entry;
}

void ui_font_retire_pages(UISystem *ui)
{
    HandleArray<UIFontSlot> *pool = &ui->font_slots->pool;
    // Each pass retires the least recently used page that is old enough, until the total fits the
    // budget. A retired page leaves the resident state, so the loop ends even when some pages
    // count 0 bytes.
    while (ui->resident_page_bytes > ui->font_page_budget) {
        UIFontPage *best = nullptr;
        for (u32 d = 0; d < pool->count; d++) {
            UIFontSlot *s = &pool->items[d];
            if (!s->pages_ready || s->runtime) continue;
            for (u32 p = 0; p < s->page_count; p++) {
                UIFontPage *pg = &s->pages[p];
                // A page qualifies once the frame number is past last_used + UI_FONT_RETIRE_DELAY,
                // so text drawn recently keeps its glyphs even when that leaves the total over
                // budget.
                if (pg->state != UI_PAGE_RESIDENT || pg->pinned || pg->last_used + UI_FONT_RETIRE_DELAY >= ui->frame)
                    continue;
                if (!best || pg->last_used < best->last_used) best = pg;
            }
        }
        if (!best) return; // every resident page is in use: it stays until it ages
        // The texture and asset are queued, not freed, since frames already submitted may still
        // read the texture. ui_update_fonts frees them UI_FONT_RETIRE_DELAY frames from now.
        retire_push(ui, UIPageRetire{best->texture, best->asset, ui->frame + UI_FONT_RETIRE_DELAY});
        u32 bytes = best->bytes;
        // The bytes leave the total now, before the texture is really freed; otherwise the loop
        // would go on retiring pages for memory already on its way out.
        ui->resident_page_bytes = ui->resident_page_bytes > bytes ? ui->resident_page_bytes - bytes : 0;
        best->bytes = 0;
        best->texture = GpuTexture{};
        best->asset = 0;
        // The page can be loaded again once something marks it wanted.
        best->state = UI_PAGE_NOT_WANTED;
    }
}

GpuTexture ui_font_slot_page_texture(UIFontSlot *slot, u32 page)
{
    // A runtime font keeps its own page textures. A cooked page that is not resident gives an
    // empty texture, which the caller must be ready for.
    if (slot->runtime) return font_runtime_page_texture(slot->runtime, page);
    if (slot->pages && page < slot->page_count && slot->pages[page].state == UI_PAGE_RESIDENT)
        return slot->pages[page].texture;
    return GpuTexture{};
}

void ui_update_fonts(UISystem *ui)
{
    ui_text_begin_frame(ui);
    UIPageRetireList *r = (UIPageRetireList *)ui->page_retire_list;
    u32 kept = 0;
    // Frees the entries that are due and packs the others to the front in their old order. kept
    // never passes i, so no entry is overwritten before it is read.
    for (u32 i = 0; i < r->count; i++) {
        UIPageRetire e = r->items[i];
        if (e.release_frame > ui->frame) {
            r->items[kept++] = e;
            continue;
        }
        // A page whose data was refused was retired with an empty texture, so there may be nothing
        // to destroy.
        if (gpu_handle_generation(e.texture.id)) gpu_destroy_texture(e.texture);
        // The generation sits in the upper 32 bits of a handle; a value without one names no asset
        // and is not released.
        if (ui->assets && e.asset > 0xFFFFFFFFull) asset_release(ui->assets, e.asset);
    }
    r->count = kept;
    HandleArray<UIFontSlot> *pool = &ui->font_slots->pool;
    for (u32 d = 0; d < pool->count; d++) {
        UIFontSlot *s = &pool->items[d];
        // Still loading, or refused by font_index_ready.
        if (!s->index) continue;
        if (s->runtime) {
            font_runtime_upload_glyphs(s->runtime);
            continue;
        }
        if (!ui->assets) continue;
        // The first frame with an index asks for page 0 without waiting for text to want it; as it
        // is pinned, it then stays.
        if (!s->pages_ready) {
            ui_font_prepare_pages(ui, s);
            s->pages[0].last_used = ui->frame;
            if (s->pages[0].state == UI_PAGE_NOT_WANTED) s->pages[0].state = UI_PAGE_WANTED;
        }
        // ui_font_request_page moves the page to loading, so one want starts one load.
        for (u32 p = 0; p < s->page_count; p++)
            if (s->pages[p].state == UI_PAGE_WANTED) ui_font_request_page(ui, s, p);
    }
    // Runs after the releases above, so a page retired here waits for a later frame to be freed.
    ui_font_retire_pages(ui);
}

void ui_update_font_runtimes(UISystem *ui)
{
    // Rasterizes the glyphs waiting in each runtime font; ui_update_fonts uploads them to the GPU
    // in its own pass.
    if (!ui || !ui->font_slots) return;
    HandleArray<UIFontSlot> *pool = &ui->font_slots->pool;
    for (u32 d = 0; d < pool->count; d++)
        if (pool->items[d].runtime) font_runtime_rasterize_pending(pool->items[d].runtime);
}

// ---- Runtime fonts ---------------------------------------------------------------------------

u64 ui_load_font_runtime_os(UISystem *ui, OsFont *font, Arena *arena, const char *cache_folder, u64 key)
{
    FontRuntime *rt = font_runtime_create_os(font, arena, cache_folder, key);
    if (!rt) {
        JX_LOG_ERROR("ui", "ui_load_font_runtime_os: failed to create OS font runtime");
        return 0;
    }
    if (!ui_font_slots_ensure(ui)) {
        // No slot will refer to the new runtime, so it is destroyed here rather than left without
        // an owner.
        font_runtime_destroy(rt);
        return 0;
    }
    // A runtime font has its index at once and no path, so ui_load_font never matches it.
    // os_font_hash stays 0 until ui_font_slot_for_os_font sets it.
    UIFontSlot s{};
    s.ui = ui;
    s.runtime = rt;
    s.index = font_runtime_index(rt);
    s.index_size = rt->index_size;
    return handle_array_insert(&ui->font_slots->pool, s);
}

u64 ui_font_slot_for_os_font(UISystem *ui, OsFont *font, Arena *arena, const char *cache_folder)
{
    // Takes over font and arena: when the same face is already loaded, both are disposed of here
    // and the existing handle is returned, so callers must not touch either afterwards.
    u64 key = os_font_hash(font);
    HandleArray<UIFontSlot> *pool = &ui->font_slots->pool;
    for (u32 d = 0; d < pool->count; d++) {
        // The runtime test comes first because cooked slots keep a hash of 0, which a key must not
        // match.
        if (pool->items[d].runtime && pool->items[d].os_font_hash == key) {
            os_font_close(font);
            if (arena) arena_destroy(arena);
            return handle_array_handle_at(pool, d);
        }
    }
    u64 handle = ui_load_font_runtime_os(ui, font, arena, cache_folder, key);
    // The lookup gives null when the load failed, so the hash is stored just for a real slot.
    if (UIFontSlot *s = ui_font_slot_get(ui, handle)) s->os_font_hash = key;
    return handle;
}

// Text then draws with the UI's default font, a cooked one: said once, however often the
// system face is asked for.
static void say_no_system_font(UISystem *ui)
{
    if (ui->font_slots->no_system_font) return;
    ui->font_slots->no_system_font = 1;
    JX_LOG_WARN("ui", "ui: the system has no font to give; text is drawn with the UI's own font");
}

u64 ui_load_platform_font(UISystem *ui, const char *cache_dir)
{
    Arena *arena = font_runtime_arena_create();
    if (!arena) return 0;
    // A description left at its defaults names no family, which asks for the system's own font.
    OsFontDesc d{};
    OsFont *font = os_font_open_system(&d, nullptr);
    if (!font) {
        arena_destroy(arena);
        say_no_system_font(ui);
        return 0;
    }
    return ui_font_slot_for_os_font(ui, font, arena, cache_dir);
}

// ---- Families --------------------------------------------------------------------------------

u64 ui_family_create_os(UISystem *ui, const char *face_name, const char *cache_folder)
{
    // Opens no face yet; ui_family_resolve does that for each style on first use. face_name and
    // cache_folder are kept as pointers, so their text must outlive the family.
    if (!ui_font_families_ensure(ui)) return 0;
    UIFontFamily f{};
    string64_from_cstr(&f.name, face_name ? face_name : "os-system");
    f.os_backed = 1;
    f.face_name = face_name;
    f.cache_folder = cache_folder;
    return handle_array_insert(&ui->font_families->pool, f);
}

void ui_style_normalise(u32 style, u32 *weight, u32 *italic, u32 *stretch)
{
    // style packs the weight in bits 0-15, italic in 16-23 and stretch in 24-31: 0x020102BC is
    // weight 700, italic, stretch 2. A style of 0 becomes 400, upright, stretch 5.
    u32 w = style & 0xFFFF;
    if (w == 0) w = 400;
    // Rounds to the nearest hundred before clamping: 449 gives 400, 450 gives 500, and 30 gives 0,
    // which is raised to 100.
    w = (w + 50) / 100 * 100;
    *weight = w < 100 ? 100 : w > 900 ? 900 : w;
    *italic = (style >> 16 & 0xFF) != 0;
    u32 s = style >> 24 & 0xFF;
    *stretch = s == 0 ? 5 : s > 9 ? 9 : s;
}

// The folder runtime fonts of the family are cached in; null for none.
const char *ui_family_cache_folder(UISystem *ui, const UIFontFamily *family)
{
    // An empty folder on the family differs from a null one: empty turns caching off for this
    // family, null falls back to the UI's folder.
    if (family->cache_folder) return family->cache_folder[0] ? family->cache_folder : nullptr;
    return ui->font_cache_dir[0] ? ui->font_cache_dir : nullptr;
}

static OsFont *open_face(const char *name, u32 weight, u32 italic, u32 stretch, u32 monospace)
{
    OsFontDesc d{};
    d.family = name;
    d.weight = (u16)weight;
    d.italic = (i32)italic;
    // Normal stretch, 5, is passed as 0, the field's unset value. A null name asks for the system
    // font.
    d.stretch = stretch == 5 ? 0 : (i32)stretch;
    d.bold = weight >= 600;
    d.monospace = (i32)monospace;
    return os_font_open_system(&d, nullptr);
}

// The style's bit in missing_styles: 9 weights x 2 x 9 stretches, 162 bits.
static u32 style_bit(u32 weight, u32 italic, u32 stretch)
{
    // Takes normalised values; a weight below 100 would wrap. Weight 700, italic, stretch 5 gives
    // (6 x 2 + 1) x 9 + 4 = 121, which is bit 57 of word 1. The highest is 161, for 900, italic,
    // 9.
    return ((weight / 100 - 1) * 2 + italic) * 9 + stretch - 1;
}

UIFamilyStyle *ui_family_resolve(UISystem *ui, UIFontFamily *family, u32 style)
{
    u32 w, italic, stretch;
    // Styles are compared after normalising, so requests for 390 and 400 share one entry and one
    // opened face.
    ui_style_normalise(style, &w, &italic, &stretch);
    for (u32 i = 0; i < family->style_count; i++) {
        UIFamilyStyle *s = &family->styles[i];
        if (s->weight == w && s->italic == italic && s->stretch == stretch) return s;
    }
    // Text asks every frame; the system's fonts do not change while the game runs.
    u32 bit = style_bit(w, italic, stretch);
    // A style that failed once is not tried again, which also keeps its error from being logged
    // every frame.
    if (family->missing_styles[bit / 64] >> (bit % 64) & 1) return nullptr;
    if (family->style_count >= UI_FAMILY_MAX_STYLES) {
        JX_LOG_ERROR("ui", "ui_family_resolve: os-backed family style cache full");
        return nullptr;
    }
    Arena *arena = font_runtime_arena_create();
    OsFont *face = arena ? open_face(family->face_name, w, italic, stretch, family->monospace) : nullptr;
    if (!face && arena) {
        arena_destroy(arena);
        arena = nullptr;
    }
    // The fallback list is walked once, for the first style that gets this far. Later styles use
    // the face_name settled then, so a family does not mix faces from different names.
    if (family->fallback_name_count > 0 && !family->fallback_settled) {
        u32 reached = 0;
        if (!face) {
            u32 n = family->fallback_name_count > UI_FAMILY_MAX_FALLBACKS ? UI_FAMILY_MAX_FALLBACKS
                                                                         : family->fallback_name_count;
            // Starts at 1 because face_name, tried above, takes the first place. The extra step i
            // == n passes a null name, the system font: with 3 names it tries names 1 and 2, then
            // the system.
            for (u32 i = 1; i <= n && !face; i++) {
                const char *name = i < n ? family->fallback_names[i] : nullptr;
                reached = i;
                arena = font_runtime_arena_create();
                face = arena ? open_face(name, w, italic, stretch, family->monospace) : nullptr;
                if (face) {
                    // Later styles open this name directly; null from the last step means the
                    // system font from here on.
                    family->face_name = name;
                } else if (arena) {
                    arena_destroy(arena);
                    arena = nullptr;
                }
            }
        }
        // Stays 0 when face_name opened; otherwise it is the last place tried, whether or not that
        // one opened.
        family->fallback_chosen = reached;
        family->fallback_settled = 1;
        JX_LOG_INFO("ui", "ui font-family: using %", family->face_name ? family->face_name : "<system>");
    }
    if (!face) {
        family->missing_styles[bit / 64] |= 1ull << (bit % 64);
        if (family->face_name)
            JX_LOG_ERROR("ui", "ui_family_resolve: os_font_open_system failed for family %", family->face_name);
        else
            say_no_system_font(ui);
        return nullptr;
    }
    // The face and arena now belong to the slot code, including when it finds the font already
    // loaded.
    u64 slot = ui_font_slot_for_os_font(ui, face, arena, ui_family_cache_folder(ui, family));
    if (handle_generation(slot) == 0) return nullptr;
    // The entry is counted after the slot exists, so a failed load leaves no half-filled style for
    // the search above to find.
    UIFamilyStyle *s = &family->styles[family->style_count++];
    *s = UIFamilyStyle{};
    s->weight = (u16)w;
    s->italic = (u8)italic;
    s->stretch = (u8)stretch;
    s->font = slot;
    return s;
}

UIFamilyStyle *ui_family_style_font(UISystem *ui, UIFontFamily *family, u32 style)
{
    // A null family, or one not backed by the OS, gives null, so callers need a font of their own
    // to fall back on.
    if (!family) return nullptr;
    if (family->os_backed) return ui_family_resolve(ui, family, style);
    return nullptr; // no operation here makes cooked families
}
