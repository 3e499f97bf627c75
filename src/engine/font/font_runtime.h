// font_runtime.h: runtime fonts. A system face becomes a font the UI draws like a cooked one.
//
// Creation picks a backend for the face, then builds the font index in memory (every mapped
// code point, up to 131,072, plus an end sentinel for the missing glyph) or loads it from the
// disk cache. Text staging requests glyphs that have no cell; once per frame every lane
// rasterises up to 64 of them into 64 x 64 MTSDF cells, and lane 0 copies them into 1024 x 1024
// page textures, completes their records and keeps the disk cache current.
//
// The disk cache (font_cache.cpp) keeps the index as "font_<key>.jxa" and each written page as
// "font_<key>.p<page>.<hash>.jxa" in the cache folder. Files are written as "<name>.tmp" and
// moved over the target; a page file is deleted only when neither the page nor the last index
// written names it, so an index on disk always names page files that exist and match. A cache
// that fails any check is discarded with one WARN line and rebuilt.
//
// Threads: font_runtime_rasterize_pending is called by every lane (it meets at two all-lane
// barriers); everything else runs on lane 0, outside the rasterisation step. GPU textures come
// from gpu_make_texture / gpu_update_texture_region / gpu_destroy_texture.
//
// Failure: creation returns null after one ERROR line and releases the font and the arena;
// glyphs that do not fit a cell draw as nothing; cache writes that fail are retried at the next
// flush. Running out of memory for a page copy is fatal.
#pragma once

#include "engine/font/font_glyph_ops.h"
#include "engine/font/font_index.h"
#include "engine/font/msdf_glyph.h"
#include "engine/font/otf_reader.h"
#include "engine/font/sfnt_face.h"
#include "engine/gpu/gpu.h"
#include "lib/memory.h"
#include "lib/string.h"

struct OsFont;
struct FontRuntime;

#define FONT_RUNTIME_QUEUE_CAPACITY 4096u
#define FONT_RUNTIME_BATCH_SIZE 64u
// Code points kept from a face; a face that maps more has no sentinel slot.
#define FONT_RUNTIME_MAX_GLYPHS 131072u
// Upload steps in a row without a new glyph before a dirty cache is written.
#define FONT_RUNTIME_IDLE_FLUSH 60u
#define FONT_CACHE_PATH_CAPACITY 640u
// Raised whenever the glyph generator or the file formats change: a cache index carries it in
// its header's flags word, and one written by other code is discarded, so cells made by older
// code are never reused.
#define FONT_CACHE_VERSION 1u

// One glyph of the rasterisation batch.
struct FontGlyphJob {
    u32 slot;
    i32 has_cell; // 1 when texels were produced
    MsdfGlyphRaster raster; // numbers only; its shape pointers are cleared after the copy
    u8 texels[MSDF_CELL_SIZE * MSDF_CELL_SIZE * 4]; // width x height RGBA8, packed, bottom row first
};

// Build callbacks of a backend.
typedef u32 (*FontCodepointsFunc)(FontRuntime *rt, u32 *out, u32 capacity);
typedef i32 (*FontMetricsFunc)(FontRuntime *rt, i32 *units_per_em, i32 *ascent, i32 *descent,
                               i32 *line_gap);
typedef OtfKernTables (*FontKerningFunc)(FontRuntime *rt, const u32 *glyph_ids, u32 count,
                                         Allocator *allocator);

struct FontRuntime {
    Arena *arena; // holds the runtime and everything it allocates
    Allocator allocator;
    const u8 *font_bytes; // sfnt backend
    u32 font_size;
    u32 face_offset;
    SfntFace stb_face;
    OsFont *os_font; // closed at destroy
    FontGlyphOps glyph_ops;
    f64 glyph_scale; // em per font unit

    UIFontBlobAsset *index;
    u32 index_size;
    MsdfGlyph *glyphs; // the index's glyph array
    u32 glyph_count;
    u8 *glyph_state; // 0 never requested, 1 queued or in a batch, 2 done
    u32 *queue;      // slots, oldest first
    u32 queue_count;
    FontGlyphJob *batch;
    u32 batch_count;
    u32 batch_taken; // jobs taken this frame, read by every lane between the barriers
    i32 batch_ready;

    GpuTexture *page_textures;
    u32 page_count;
    u32 next_cell;

    i32 caching;
    char *cache_folder;
    char base_name[64];
    u8 **page_copies; // 4 MiB CPU copies while caching, else null
    u32 *page_dirty;
    String64Bytes *page_names;
    String64Bytes *page_names_written;
    i32 cache_dirty;
    u32 idle_uploads;
};

// A new arena "font: runtime": 64 MiB reserved, committed in 64 KB steps.
Arena *font_runtime_arena_create(void);
// A runtime over a system face, or null (after an ERROR line). Takes over the arena (a new one
// when null) and the font in every case. cache_folder null or "" turns caching off; key names
// the cache files (the face's os_font_hash).
FontRuntime *font_runtime_create_os(OsFont *font, Arena *arena, const char *cache_folder, u64 key);
// Flushes the cache, releases the textures, page copies, font and arena. Null does nothing.
void font_runtime_destroy(FontRuntime *rt);
const UIFontBlobAsset *font_runtime_index(const FontRuntime *rt);
// The page's texture; the invalid handle when page is not below page_count.
GpuTexture font_runtime_page_texture(const FontRuntime *rt, u32 page);
// Queues a glyph slot for rasterisation once; out-of-range slots, slots already requested and
// requests to a full queue are ignored.
void font_runtime_request_glyph(FontRuntime *rt, u32 slot);
// Every lane, once per frame: rasterises up to 64 queued glyphs.
void font_runtime_rasterize_pending(FontRuntime *rt);
// Lane 0, after the rasterisation step: places the batch in pages; returns the glyphs placed.
u32 font_runtime_upload_glyphs(FontRuntime *rt);

// ---- Internal steps, exposed for the cache and for tests. ----

Allocator *font_runtime_alloc(FontRuntime *rt);
void font_runtime_alloc_pages(FontRuntime *rt, u32 page_count);
i32 font_runtime_validate_face(FontRuntime *rt, u32 face_index);
u32 font_runtime_take_pending(FontRuntime *rt);
void font_runtime_rasterize_glyph(FontRuntime *rt, u32 job_index);
// 4 MiB of zeroed memory; fatal when it cannot be had.
u8 *font_page_copy_alloc(void);
void font_page_copy_release(u8 *copy);
// A 1024 x 1024 RGBA8 linear page texture, from FONT_PAGE_BYTES of texels or empty (null).
GpuTexture font_page_texture_make(const u8 *pixels);
// Allocates the glyph states, queue and batch for rt->glyph_count slots.
void font_runtime_alloc_work(FontRuntime *rt);

// ---- Index build and disk cache (font_cache.cpp). ----

// Builds (or loads from the cache) the runtime's index. Null when metrics fails; the runtime
// is then gone (its font closed, its arena destroyed).
FontRuntime *font_runtime_build(FontRuntime *rt, const FontGlyphOps *ops,
                                FontCodepointsFunc codepoints, FontMetricsFunc metrics,
                                FontKerningFunc kerning, const char *cache_folder, u64 key);
// 1 when the cache under the runtime's base name was valid and is now its index. An index
// with more glyphs than a face gives, or larger than the runtime's arena has room for, is
// discarded ("index too large") and rebuilt, as any other unusable index.
i32 font_runtime_load_cache(FontRuntime *rt);
// Null when the bytes form a usable cache index, else the reason.
const char *font_runtime_validate_index(const void *bytes, u64 size);
// The page's texels inside the file bytes, or null when the file is not a sound page whose
// content hash is expected_hash.
const u8 *font_cache_check_page(const void *bytes, u64 size, u64 expected_hash);
// The content hash of a page's texels (wyhash, seed 0).
u64 font_page_hash(const u8 *pixels);
// The page file name for a page index and content hash: "<base>.p<007>.<16 hex>.jxa".
void font_cache_page_name(const char *base_name, u32 page, u64 hash, char *out, u32 capacity);
i32 font_cache_write_page(FontRuntime *rt, u32 page);
i32 font_cache_write_index(FontRuntime *rt);
void font_runtime_flush_cache(FontRuntime *rt);
// Writes bytes to path + ".tmp" and moves it over path. False (the .tmp deleted) on failure.
bool font_cache_write_file(const char *path, const void *bytes, u64 size);
// Deletes the named pages, the index and every file of the folder whose name begins with the
// base name and ".".
void font_cache_delete_files(FontRuntime *rt, const StringBlob *page_paths, u32 count);
// folder + "/" + name + suffix; false (empty output) when it does not fit.
bool font_cache_path(const FontRuntime *rt, const char *name, const char *suffix, char *out,
                     u32 capacity);

// "font_" and the decimal digits of the key (the face's content hash).
void font_cache_base_name(u64 key, char *out, u32 capacity);

// Called after every file the cache writes, moves or deletes, with its path (tests stop a
// session there).
typedef void (*FontCacheFileHook)(void *user, const char *path);
void font_cache_set_file_hook(FontCacheFileHook hook, void *user);
