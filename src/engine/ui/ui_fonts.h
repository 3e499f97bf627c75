// ui_fonts.h: the UI's fonts. A font slot holds one font index and what drawing from it needs:
// cooked fonts (an index asset whose glyph pages are page assets, loaded on demand, kept within
// a byte budget and retired least recently used first) and runtime fonts (a font runtime over
// a system face, which rasterises and owns its pages). Families resolve a style (weight,
// italic, stretch) to a slot, opening system faces as needed, and remember up to 16 styles.
//
// Slots and families live in two handle pools that never release an item while the UI lives,
// so pointers to items stay valid (page load contexts and asset user pointers rely on it).
// Each pool's arena is reserved for its largest size up front, so growth never moves items.
//
// Failure: a full pool logs one ERROR and the load returns 0; a machine without system fonts
// logs one WARN for the UI's life and text draws with the default font; a family style whose
// face does not open logs one ERROR and is not asked for again; an index whose records do not
// match this engine's sizes, or whose arrays leave the blob, logs one ERROR and the slot stays
// without an index; a page whose pixels are not width x height x 4 bytes logs one ERROR and is
// never drawn. Lane 0 only, except ui_update_font_runtimes.
#pragma once

#include "engine/assets/assets.h"
#include "engine/font/font_index.h"
#include "engine/gpu/gpu.h"
#include "lib/base.h"
#include "lib/handle.h"
#include "lib/string.h"

struct UISystem;
struct FontRuntime;
struct OsFont;
struct Arena;
struct UIFontSlot;

enum : u32 {
    UI_PAGE_NOT_WANTED = 0,
    UI_PAGE_WANTED = 1,
    UI_PAGE_LOADING = 2,
    UI_PAGE_RESIDENT = 3,
    UI_FAMILY_MAX_STYLES = 16,
    UI_FAMILY_MAX_FALLBACKS = 8,
    UI_FONT_POOL_MAX = 1024,
    UI_FONT_RETIRE_DELAY = 3,
};

struct UIFontPage {
    GpuTexture texture;
    AssetHandle asset;
    u32 state; // UI_PAGE_*
    u32 last_used; // UI frame
    u32 pinned;    // page 0: never retired, not counted against the budget
    u32 bytes;     // the resident texture's, from the page's own checked size
};

struct UIFontPageContext {
    UISystem *ui;
    UIFontSlot *slot;
    u32 page;
};

struct UIFontSlot {
    UISystem *ui;
    const char *path; // cooked fonts: the asset path, copied into the UI's memory
    const UIFontBlobAsset *index;
    u64 index_size;
    UIFontPage *pages;
    UIFontPageContext *page_contexts;
    u32 page_count;
    u32 pages_ready;
    FontRuntime *runtime;
    u64 os_font_hash;
    u64 family;        // the family through which the slot was first reached
    u32 family_style;  // that family style's packed style word
    AssetHandle asset; // the index asset
    u32 index_refused; // 1 once a bad index was reported
};

struct UIFallbackEntry {
    u64 slot;
    u8 candidate;
    u8 pad[3];
};

struct UIFamilyStyle {
    u16 weight; // 100..900
    u8 italic;
    u8 stretch; // 1..9
    AssetHandle font_asset;
    u64 font; // the style's primary slot handle; a zero generation means none
    u32 fallback_count;
    UIFallbackEntry fallbacks[UI_FAMILY_MAX_FALLBACKS];
    u8 next_candidate;
};

struct UIFontFamily {
    String64Bytes name;
    u32 style_count;
    UIFamilyStyle styles[UI_FAMILY_MAX_STYLES];
    AssetHandle asset;
    u32 os_backed;
    const char *face_name;    // null: the system's UI face
    u32 monospace;
    const char *cache_folder; // null: the UI's folder; "": no cache
    u32 fallback_name_count;
    const char *fallback_names[UI_FAMILY_MAX_FALLBACKS];
    u32 fallback_chosen;
    u32 fallback_settled;
    u32 fallback_family_count;
    u64 fallback_families[UI_FAMILY_MAX_FALLBACKS];
    // Styles whose face did not open, one bit per normalised style: each is said once
    // and not asked of the system again every frame.
    u64 missing_styles[3];
};

struct UIFontSlots {
    Arena *records;    // this record, the families', the retire list's and the text state's
    Arena *arena;      // the pool alone, so it grows in place
    Arena *data_arena; // path copies and page records
    Allocator allocator;
    HandleArray<UIFontSlot> pool;
    u32 no_system_font; // 1 once the WARN that the system gave no font was said
};

struct UIFontFamilies {
    Arena *arena;
    Allocator allocator;
    HandleArray<UIFontFamily> pool;
};

struct UIPageRetire {
    GpuTexture texture;
    AssetHandle asset;
    u32 release_frame;
};

struct UIPageRetireList {
    Arena *arena;
    UIPageRetire *items;
    u32 count;
    u32 capacity;
};

// Packed style word: weight in bits 0..15 (0 = 400), italic in 16..23, stretch in 24..31 (0 = 5).
inline u32 ui_style_word(u32 weight, u32 italic, u32 stretch)
{
    return (weight & 0xFFFF) | (italic ? 1u : 0u) << 16 | (stretch & 0xFF) << 24;
}

// The slot or family of a handle; null for 0, stale or foreign handles.
UIFontSlot *ui_font_slot_get(UISystem *ui, u64 handle);
UIFontFamily *ui_font_family_get(UISystem *ui, u64 handle);
// The handle of a slot or family record of this UI.
u64 ui_font_slot_handle(UISystem *ui, const UIFontSlot *slot);
u64 ui_font_family_handle(UISystem *ui, const UIFontFamily *family);
// The slot at a slot index (the low half of its handle); null when none lives there.
UIFontSlot *ui_font_slot_at(UISystem *ui, u32 slot_index);
u32 ui_font_slot_index(UISystem *ui, const UIFontSlot *slot);

// Room for one more slot or family; false after the pool-full ERROR.
bool ui_font_slots_ensure(UISystem *ui);
bool ui_font_families_ensure(UISystem *ui);

// A new runtime font over the face (takes over font and arena); 0 after an ERROR line.
u64 ui_load_font_runtime_os(UISystem *ui, OsFont *font, Arena *arena, const char *cache_folder, u64 key);
// The slot for a system face, sharing a runtime font of the same content hash.
u64 ui_font_slot_for_os_font(UISystem *ui, OsFont *font, Arena *arena, const char *cache_folder);

// An OS-backed family; 0 when no family slot is free. face_name and cache_folder are kept as
// given (callers pass text that outlives the UI).
u64 ui_family_create_os(UISystem *ui, const char *face_name, const char *cache_folder);
// The style entry for a packed style word, opening the face when needed; null when none.
UIFamilyStyle *ui_family_resolve(UISystem *ui, UIFontFamily *family, u32 style);
UIFamilyStyle *ui_family_style_font(UISystem *ui, UIFontFamily *family, u32 style);
// Normalises a style word as the style cache keys it: weight 100..900, italic 0/1, stretch 1..9.
// The folder a family's runtime fonts are cached in; null for none.
const char *ui_family_cache_folder(UISystem *ui, const UIFontFamily *family);
void ui_style_normalise(u32 style, u32 *weight, u32 *italic, u32 *stretch);

// Every lane, early in the frame: rasterisation of the runtime fonts' requested glyphs.
void ui_update_font_runtimes(UISystem *ui);

// Cooked fonts' page steps.
bool ui_font_index_records_ok(const void *data, u64 size);
void ui_font_prepare_pages(UISystem *ui, UIFontSlot *slot);
void ui_font_request_page(UISystem *ui, UIFontSlot *slot, u32 page);
GpuTexture ui_font_page_texture(const void *data, u64 size);
void ui_font_retire_pages(UISystem *ui);
// The page texture a group of glyphs draws with: the runtime's, or the resident page's.
GpuTexture ui_font_slot_page_texture(UIFontSlot *slot, u32 page);
