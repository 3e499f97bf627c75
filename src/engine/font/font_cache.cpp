// The runtime's font index and its disk cache: the build from a backend, the load with every
// check a file from disk must pass, the discard, and the write protocol.
#include "engine/font/font_runtime.h"

#include "engine/font/font_index_build.h"
#include "lib/fmt.h"
#include "lib/reflect.h"
#include "lib/thread_context.h"
#include "lib/wyhash.h"
#include "os/os_file.h"
#include "os/os_font.h"
#include "os/os_log.h"
#include "os/os_time.h"

#include <string.h>

// Keeps a font's index and glyph pages on disk between runs and builds them afresh when the disk
// copy is absent or fails a check. A build with a usable cache folder tries the load first; the
// load checks the index, then its glyph cells, then its page files, and changes the runtime only
// once all of them pass. A flush goes the other way: changed pages first, the index after them, so
// an index on disk names pages that were written before it. A page's file name carries the hash of
// its texels, which ties the index to exact page contents. The file hook below is shared by all
// runtimes; the remaining state lives in FontRuntime.
static FontCacheFileHook g_file_hook;
static void *g_file_hook_user;

// Replaces the hook set before; null turns reporting off. The hook gets a path after a write, move
// or delete has succeeded. Such paths often sit in stack buffers, so a hook that keeps one must
// copy the text. The two variables are set without a lock.
void font_cache_set_file_hook(FontCacheFileHook hook, void *user)
{
    g_file_hook = hook;
    g_file_hook_user = user;
}

static void file_done(const char *path)
{
    if (g_file_hook) g_file_hook(g_file_hook_user, path);
}

static void delete_file(const char *path)
{
    if (os_delete_file(path)) file_done(path);
}

// Far above any index a face can give (131,072 glyphs and their kerning).
#define FONT_CACHE_MAX_INDEX_BYTES JX_MB(256)
// A page is its 88-byte root and 4 MiB of texels; the cap leaves room for other layouts.
#define FONT_CACHE_MAX_PAGE_BYTES JX_MB(8)

// Longest name a cache file can take: a 63-byte page name plus ".tmp".
#define FONT_CACHE_LONGEST_NAME (63u + 4u)

// ---- blob checks ----

bool blob_array_in_bounds(const void *blob, u64 blob_size, const BlobPtr *field, u32 type_size,
                          u32 typehash)
{
    // An empty array passes with its type and offset unread, so a caller that needs data must test
    // the size itself.
    if (field->size == 0) return true;
    if (field->type_size != type_size || field->typehash != typehash) return false;
    if (type_size == 0 || field->size % type_size != 0) return false;
    // The offset counts from the field's own address, not from the start of the blob, so the field
    // must be passed where it lies in the blob and never as a copy.
    i64 start = (i64)((const u8 *)field - (const u8 *)blob) + field->offset;
    // The sign is tested before the cast: a start of -4 with 8 bytes would wrap to an end of 4 as
    // unsigned and seem to fit.
    return start >= 0 && (u64)start + field->size <= blob_size;
}

// The element's start offset inside the blob; the array passed blob_array_in_bounds.
static u64 array_start(const void *blob, const BlobPtr *field)
{
    return (u64)((i64)((const u8 *)field - (const u8 *)blob) + field->offset);
}

// Typed reads need the natural alignment; files this cache writes always have it.
static bool array_aligned(const void *blob, const BlobPtr *field, u32 alignment)
{
    return field->size == 0 || array_start(blob, field) % alignment == 0;
}

// Returns null when the records can be read, else a short reason for the log. It checks structure
// only; font_runtime_validate_index adds the version, layout and size tests that tie a file to
// this cache.
const char *font_index_check_records(const void *bytes, u64 size)
{
    if (size < sizeof(UIFontBlobAsset)) return "index truncated";
    UIFontBlobAsset root;
    memcpy(&root, bytes, sizeof root);
    if (root.header.asset_type_hash != type_hash32(FONT_INDEX_TYPE)) return "index header";
    // Values are read from the aligned copy in root, but field addresses must come from the blob
    // itself, because array offsets are relative to them.
    const UIFontBlobAsset *in = (const UIFontBlobAsset *)bytes;
    struct {
        const BlobPtr *field;
        u32 size;
        const char *type;
    } arrays[] = {{&in->glyphs, sizeof(MsdfGlyph), "MsdfGlyph"},
                  {&in->kern_row_offset, 4, "u32"},
                  {&in->kern_matrix, sizeof(MsdfKernMatrixEntry), "MsdfKernMatrixEntry"},
                  {&in->kern_exceptions, sizeof(MsdfKernException), "MsdfKernException"},
                  {&in->page_paths, sizeof(StringBlob), "StringBlob"}};
    // Typed reads need the natural alignment; files the engine writes always have it.
    for (const auto &a : arrays)
        if (!blob_array_in_bounds(bytes, size, a.field, a.size, type_hash32(a.type)) || !array_aligned(bytes, a.field, 4))
            return "index array bounds";
    // Kerning reads a row's entries from its offset to the next one's.
    const u8 *base = (const u8 *)bytes;
    // With 2 first classes there must be 3 offsets. Offsets 0, 3, 5 over 5 entries give row 0 the
    // entries 0 to 2 and row 1 the entries 3 and 4. A falling offset, or one past the entry count,
    // would send a row's reads outside the matrix.
    if (root.kern_class1_count) {
        u32 rows = root.kern_row_offset.size / 4;
        if (rows != (u32)root.kern_class1_count + 1) return "kerning rows";
        const u8 *offsets = base + array_start(bytes, &in->kern_row_offset);
        u32 entries = root.kern_matrix.size / sizeof(MsdfKernMatrixEntry), previous = 0;
        for (u32 r = 0; r < rows; ++r) {
            u32 at;
            memcpy(&at, offsets + 4 * (u64)r, 4);
            if (at > entries || at < previous) return "kerning rows";
            previous = at;
        }
    }
    // Page paths are read as NUL-terminated text inside the blob.
    u64 paths = array_start(bytes, &in->page_paths);
    for (u32 p = 0; p < root.page_paths.size / sizeof(StringBlob); ++p) {
        u64 at = paths + (u64)p * sizeof(StringBlob);
        StringBlob s;
        memcpy(&s, base + at, sizeof s);
        i64 start = (i64)at + s.offset;
        // The tests run in this order so that the terminator is read only once its position is
        // known to be inside the blob. The extra 1 is the NUL, which a zero-length name needs as
        // well.
        if (start < 0 || (u64)start + s.len + 1 > size || base[start + s.len] != 0) return "page name";
    }
    return nullptr;
}

// The full check for an index from disk: null when it passes, else the reason. The header comes
// first, then the record checks, since the later loops read page names through offsets those
// checks have bounded.
const char *font_runtime_validate_index(const void *bytes, u64 size)
{
    if (size < sizeof(UIFontBlobAsset)) return "index truncated";
    UIFontBlobAsset root;
    memcpy(&root, bytes, sizeof root);
    // The flags field holds the cache version, so raising FONT_CACHE_VERSION makes older files
    // fail here and be rebuilt. The stored size must equal the bytes read, which catches a file
    // cut short or extended.
    if (root.header.magic != BLOB_MAGIC || root.header.version != BLOB_VERSION ||
        root.header.layout_hash != FONT_CACHE_LAYOUT_HASH || root.header.flags != FONT_CACHE_VERSION ||
        root.header.asset_size != size)
        return "index header";
    if (const char *why = font_index_check_records(bytes, size)) return why;
    // Unlike the record check, this also holds for a font without kerning classes: zero classes
    // still need exactly one row offset.
    if (root.kern_row_offset.size / 4 != (u32)root.kern_class1_count + 1) return "kerning rows";
    u32 glyphs = root.glyphs.size / sizeof(MsdfGlyph);
    u32 pages = root.page_paths.size / sizeof(StringBlob);
    // The page count is the glyph count divided by the cells of a page, rounded up: one glyph more
    // than a full page needs two. Pages that have no file yet are counted too, with an empty name.
    if (glyphs == 0 || pages != (glyphs + FONT_CELLS_PER_PAGE - 1) / FONT_CELLS_PER_PAGE)
        return "page count";
    const u8 *base = (const u8 *)bytes;
    u64 paths = array_start(bytes, &((const UIFontBlobAsset *)bytes)->page_paths);
    for (u32 p = 0; p < pages; ++p) {
        u64 at = paths + (u64)p * sizeof(StringBlob);
        StringBlob s;
        memcpy(&s, base + at, sizeof s);
        // 63 bytes and a NUL fill the 64-byte name buffers used by the runtime and the delete
        // pass. Length 0 is allowed and marks a page without a file.
        if (s.len > 63) return "page name";
        // The name is joined to the cache folder: it must stay a plain file name inside it.
        const u8 *name = base + at + s.offset;
        for (u32 i = 0; i < s.len; ++i) {
            u8 c = name[i];
            // A NUL inside the name would end the C string early, so the path opened would differ
            // from the name whose hash is compared. Refusing a leading dot also rules out "..".
            if (c == 0 || c == '/' || c == '\\' || (i == 0 && c == '.')) return "page name";
        }
    }
    return nullptr;
}

// Reads exactly FONT_PAGE_BYTES, so the caller must have checked the length. The writer puts this
// value in the file name and the loader compares against it; a change to the hash or its seed
// makes existing page files fail to load.
u64 font_page_hash(const u8 *pixels) { return wyhash(pixels, FONT_PAGE_BYTES, 0); }

// Returns a pointer to the texels inside bytes, or null when a check fails. It is valid only while
// the caller keeps the file's memory.
const u8 *font_cache_check_page(const void *bytes, u64 size, u64 expected_hash)
{
    if (size < sizeof(UIFontPageBlobAsset)) return nullptr;
    const UIFontPageBlobAsset *page = (const UIFontPageBlobAsset *)bytes;
    UIFontPageBlobAsset root;
    memcpy(&root, bytes, sizeof root);
    if (root.header.magic != BLOB_MAGIC || root.header.version != BLOB_VERSION ||
        root.header.layout_hash != FONT_CACHE_LAYOUT_HASH ||
        root.header.asset_type_hash != type_hash32(FONT_PAGE_TYPE) || root.header.asset_size != size)
        return nullptr;
    // The exact size test is needed beside the bounds test: an empty array passes the latter, and
    // the hash below reads a full page.
    if (!blob_array_in_bounds(bytes, size, &page->pixels, 1, type_hash32("u8")) ||
        root.pixels.size != FONT_PAGE_BYTES)
        return nullptr;
    const u8 *pixels = (const u8 *)bytes + array_start(bytes, &page->pixels);
    return font_page_hash(pixels) == expected_hash ? pixels : nullptr;
}

// The hash a page name carries: 16 lower-case hex digits before ".jxa", else 0.
static u64 name_hash(const char *name, u32 len)
{
    // The 20 is 16 digits plus the 4 characters of ".jxa"; a name no longer than that has no base
    // in front. A result of 0 is compared like any other hash, so a page with a malformed name
    // fails unless its texels really hash to 0.
    if (len <= 20) return 0;
    u64 h = 0;
    for (u32 i = len - 20; i < len - 4; ++i) {
        char c = name[i];
        u32 d;
        if (c >= '0' && c <= '9') d = (u32)(c - '0');
        else if (c >= 'a' && c <= 'f') d = (u32)(c - 'a' + 10);
        else return 0;
        // Each digit shifts the value by 4 bits: '1' then 'f' gives 1, then 16 + 15 = 31. Sixteen
        // digits fill the 64 bits exactly.
        h = h << 4 | d;
    }
    return h;
}

// ---- names and paths ----

bool font_cache_path(const FontRuntime *rt, const char *name, const char *suffix, char *out,
                     u32 capacity)
{
    u32 truncated = 0;
    fmt_format(out, capacity, "%/%%", fmt_args(rt->cache_folder, name, suffix ? suffix : "").args(),
               &truncated);
    // A cut-off path could name a different file, so it is emptied and false is returned. Callers
    // must test the result before they touch the disk.
    if (truncated && capacity) out[0] = 0;
    return !truncated;
}

// The key alone decides the name, so a later run with the same key finds the same files. The index
// is this base plus ".jxa", and page names start with it.
void font_cache_base_name(u64 key, char *out, u32 capacity)
{
    fmt_buf(out, capacity, "font_%", key);
}

// New texels give a new name, so a changed page goes to a new file while the index on disk still
// names the old one. name_hash depends on the hash being the last 16 characters before the ending.
void font_cache_page_name(const char *base_name, u32 page, u64 hash, char *out, u32 capacity)
{
    fmt_buf(out, capacity, "%.p%.%.jxa", base_name, fmt_width(page, 3), fmt_hex(hash, 16));
}

// The bytes go to "<path>.tmp" and get the final name only by a move after the write has
// succeeded, so a write that stops halfway never leaves a partial file under the final name.
// Returns false on failure, with the temporary file deleted.
bool font_cache_write_file(const char *path, const void *bytes, u64 size)
{
    // The 8 spare bytes take the ".tmp" added to a path that already fits its own buffer.
    char tmp[FONT_CACHE_PATH_CAPACITY + 8];
    fmt_buf(tmp, sizeof tmp, "%.tmp", path);
    bool written = os_write_temp_file(tmp, bytes, size);
    if (written) file_done(tmp);
    if (written && os_move_file(tmp, path)) {
        file_done(path);
        return true;
    }
    // Reached when the write failed, perhaps with part of the file on disk, or when the move
    // failed.
    delete_file(tmp);
    return false;
}

static const u32 SWEEP_QUERY_BUFFER = 64 * 1024;

// State for one folder walk. base_len must be the length of the runtime's base name, and path is
// reused for each matching entry.
struct SweepWalk {
    FontRuntime *rt;
    u32 base_len;
    char path[FONT_CACHE_PATH_CAPACITY];
};

// Every file of this face's: "<base>." and anything after it.
static u32 sweep_visit(void *user, const char *name, u32, u32 attributes)
{
    SweepWalk *w = (SweepWalk *)user;
    if (attributes & OS_FILE_ATTR_DIRECTORY) return 1;
    // The dot after the base keeps other fonts' files: "font_12" is a prefix of "font_123.jxa",
    // but the next character there is '3'. Reading name[base_len] is in range because the
    // comparison before it matched that many characters.
    if (strncmp(name, w->rt->base_name, w->base_len) != 0 || name[w->base_len] != '.') return 1;
    if (font_cache_path(w->rt, name, nullptr, w->path, sizeof w->path)) delete_file(w->path);
    return 1;
}

// Deletes the pages an index names, then the index, then whatever else in the folder starts with
// this base, such as leftover temporary files or pages no index names. page_paths may be null when
// count is 0; the sweep then finds the pages.
void font_cache_delete_files(FontRuntime *rt, const StringBlob *page_paths, u32 count)
{
    char path[FONT_CACHE_PATH_CAPACITY];
    for (u32 p = 0; p < count; ++p) {
        String name = blob_string_view(&page_paths[p]);
        if (name.len == 0) continue;
        char name_z[64];
        cstr_copy_n(name_z, sizeof name_z, name.value, name.len);
        if (font_cache_path(rt, name_z, nullptr, path, sizeof path)) delete_file(path);
    }
    if (font_cache_path(rt, rt->base_name, ".jxa", path, sizeof path)) delete_file(path);

    // The folder is walked, not listed: it may hold any number of other files.
    TempScope scope = temp_scope_begin(scratch_arena(nullptr));
    SweepWalk w = {rt, (u32)strlen(rt->base_name), {}};
    void *query = arena_alloc(scope.arena, SWEEP_QUERY_BUFFER, 16, 0);
    os_dir_walk(rt->cache_folder, query, SWEEP_QUERY_BUFFER, sweep_visit, &w);
    temp_scope_end(scope);
}

// ---- writes ----

i32 font_cache_write_page(FontRuntime *rt, u32 page)
{
    TempScope scope = temp_scope_begin(scratch_arena(nullptr));
    Allocator scratch;
    arena_allocator(&scratch, scope.arena);
    BlobBuilder b;
    blob_builder_begin(&b, scope.arena);
    // Sized so that the root and the texels fit in the builder's first block.
    b.first_block_size = (u32)sizeof(UIFontPageBlobAsset) + FONT_PAGE_BYTES;
    UIFontPageBlobAsset *root =
        (UIFontPageBlobAsset *)blob_builder_alloc(&b, sizeof(UIFontPageBlobAsset), 16).ptr;
    root->page_index = page;
    root->width = FONT_PAGE_SIZE;
    root->height = FONT_PAGE_SIZE;
    root->header.layout_hash = FONT_CACHE_LAYOUT_HASH;
    u8 *pixels = (u8 *)blob_builder_array(&b, &root->pixels, FONT_PAGE_BYTES, 1, 1, type_hash32("u8"));
    memcpy(pixels, rt->page_copies[page], FONT_PAGE_BYTES);
    u32 size = 0;
    void *blob = blob_builder_finish(&b, &root->header, FONT_PAGE_TYPE, &scratch, &size);

    char name[64], path[FONT_CACHE_PATH_CAPACITY];
    font_cache_page_name(rt->base_name, page, font_page_hash(rt->page_copies[page]), name, sizeof name);
    bool ok = font_cache_path(rt, name, nullptr, path, sizeof path) &&
              font_cache_write_file(path, blob, size);
    temp_scope_end(scope);
    if (!ok) {
        JX_LOG_WARN("font", "font cache: could not write % (kept in memory, retried at the next flush)", path);
        return 0;
    }
    String64Bytes *current = &rt->page_names[page];
    const String64Bytes *written = &rt->page_names_written[page];
    // The replaced file is deleted only if the index on disk does not name it. Say that index
    // names A. Writing B keeps A; writing C before the next index write deletes B and still keeps
    // A. font_cache_write_index removes A once the new index is in place. The first comparison
    // stops an unchanged page from deleting the file just written.
    if (current->len && !cstr_equal(current->value, name) && !cstr_equal(current->value, written->value)) {
        char old[FONT_CACHE_PATH_CAPACITY];
        if (font_cache_path(rt, current->value, nullptr, old, sizeof old)) delete_file(old);
    }
    string64_from_cstr(current, name);
    rt->page_dirty[page] = 0;
    return 1;
}

// Builds a new index from the one in memory, the current glyph table and the current page names,
// then swaps the file. The pages must be written first, as flush does, or the index would name
// contents that are not on disk.
i32 font_cache_write_index(FontRuntime *rt)
{
    const UIFontBlobAsset *src = rt->index;
    BlobView rows = blob_ptr_get(&src->kern_row_offset, "u32", 4);
    BlobView matrix = blob_ptr_get(&src->kern_matrix, "MsdfKernMatrixEntry", sizeof(MsdfKernMatrixEntry));
    BlobView exceptions =
        blob_ptr_get(&src->kern_exceptions, "MsdfKernException", sizeof(MsdfKernException));

    TempScope scope = temp_scope_begin(scratch_arena(nullptr));
    Allocator scratch;
    arena_allocator(&scratch, scope.arena);
    BlobBuilder b;
    blob_builder_begin(&b, scope.arena);
    // An estimate in 4-byte words: 52 bytes a glyph, 12 an exception, 4 a matrix entry or row
    // offset, 8 a page record and 4,288 fixed. The loop below adds each name's length plus 8
    // bytes. It sets only the first block's size; the arrays take theirs from sizeof.
    u64 first = 4ull * (3ull * exceptions.count + 13ull * rt->glyph_count + matrix.count +
                        2ull * rt->page_count + rows.count + 1072);
    for (u32 p = 0; p < rt->page_count; ++p) first += rt->page_names[p].len + 8;
    b.first_block_size = (u32)first;
    UIFontBlobAsset *root = (UIFontBlobAsset *)blob_builder_alloc(&b, sizeof(UIFontBlobAsset), 16).ptr;
    memcpy(root->atlas, src->atlas, sizeof root->atlas);
    memcpy(root->metrics, src->metrics, sizeof root->metrics);
    root->kern_scale = src->kern_scale;
    root->kern_class1_count = src->kern_class1_count;
    root->kern_class2_count = src->kern_class2_count;
    root->header.layout_hash = FONT_CACHE_LAYOUT_HASH;
    root->header.flags = FONT_CACHE_VERSION;
    void *g = blob_builder_array(&b, &root->glyphs, rt->glyph_count, sizeof(MsdfGlyph), 4,
                                 type_hash32("MsdfGlyph"));
    memcpy(g, rt->glyphs, (u64)rt->glyph_count * sizeof(MsdfGlyph));
    void *r = blob_builder_array(&b, &root->kern_row_offset, rows.count, 4, 4, type_hash32("u32"));
    // The count is tested because an empty array may have no data pointer, and memcpy must not be
    // given null even for zero bytes.
    if (rows.count) memcpy(r, rows.data, (u64)rows.count * 4);
    void *m = blob_builder_array(&b, &root->kern_matrix, matrix.count, sizeof(MsdfKernMatrixEntry), 4,
                                 type_hash32("MsdfKernMatrixEntry"));
    if (matrix.count) memcpy(m, matrix.data, (u64)matrix.count * sizeof(MsdfKernMatrixEntry));
    void *e = blob_builder_array(&b, &root->kern_exceptions, exceptions.count,
                                 sizeof(MsdfKernException), 4, type_hash32("MsdfKernException"));
    if (exceptions.count) memcpy(e, exceptions.data, (u64)exceptions.count * sizeof(MsdfKernException));
    StringBlob *names = (StringBlob *)blob_builder_array(&b, &root->page_paths, rt->page_count,
                                                         sizeof(StringBlob), 4, type_hash32("StringBlob"));
    // A page that was never written has an empty name here, and the loader passes over it.
    for (u32 p = 0; p < rt->page_count; ++p)
        blob_builder_string(&b, &names[p], rt->page_names[p].value, rt->page_names[p].len);
    u32 size = 0;
    void *blob = blob_builder_finish(&b, &root->header, FONT_INDEX_TYPE, &scratch, &size);

    char path[FONT_CACHE_PATH_CAPACITY];
    bool ok = font_cache_path(rt, rt->base_name, ".jxa", path, sizeof path) &&
              font_cache_write_file(path, blob, size);
    temp_scope_end(scope);
    if (!ok) {
        JX_LOG_WARN("font", "font cache: could not write % (retried at the next flush)", path);
        return 0;
    }
    // Old page files go only now, after the new index is in place. Deleted earlier, they would
    // leave the index on disk naming missing files if the program stopped in between. The names
    // just stored then become the ones the next page write must keep.
    for (u32 p = 0; p < rt->page_count; ++p) {
        String64Bytes *last = &rt->page_names_written[p];
        if (last->len && !cstr_equal(last->value, rt->page_names[p].value)) {
            char old[FONT_CACHE_PATH_CAPACITY];
            if (font_cache_path(rt, last->value, nullptr, old, sizeof old)) delete_file(old);
        }
        *last = rt->page_names[p];
    }
    return 1;
}

// Writes what has changed, pages before index. Work that fails stays marked dirty, so calling this
// again resumes it.
void font_runtime_flush_cache(FontRuntime *rt)
{
    // Reset even when there is nothing to write or caching is off.
    rt->idle_uploads = 0;
    if (!rt->caching || !rt->cache_dirty) return;
    // The first page that fails ends the flush before the index is written. Pages already done
    // have lost their dirty mark, so the next flush does not write them again. A dirty page
    // without a copy in memory is passed over.
    for (u32 p = 0; p < rt->page_count; ++p)
        if (rt->page_dirty[p] && rt->page_copies[p] && !font_cache_write_page(rt, p)) return;
    if (font_cache_write_index(rt)) rt->cache_dirty = 0;
}

// ---- load ----

struct LoadedPages {
    // Two arrays indexed by page, which must start zeroed: a texture id of 0 or a null copy means
    // none was made. On success the runtime takes over the contents; on failure
    // font_runtime_load_cache releases them.
    GpuTexture *textures;
    u8 **copies;
};

// Steps 3 to 5 of the load over a validated index: null on success, else the reason. The
// textures and copies made so far are in pages either way.
static const char *load_glyphs_and_pages(FontRuntime *rt, const u8 *bytes, u64 size,
                                         LoadedPages *pages, u32 *resident, Arena *scratch)
{
    UIFontBlobAsset root;
    memcpy(&root, bytes, sizeof root);
    u32 glyph_count = root.glyphs.size / sizeof(MsdfGlyph);
    u32 page_count = root.page_paths.size / sizeof(StringBlob);
    const u8 *glyph_bytes = bytes + array_start(bytes, &((const UIFontBlobAsset *)bytes)->glyphs);
    const StringBlob *names =
        (const StringBlob *)(bytes + array_start(bytes, &((const UIFontBlobAsset *)bytes)->page_paths));
    // One byte for each cell of all pages, zero until a glyph claims it.
    u8 *claimed = (u8 *)arena_alloc(scratch, (u64)page_count * FONT_CELLS_PER_PAGE, 16, 1);
    u32 r = 0;
    for (u32 i = 0; i < glyph_count; ++i) {
        MsdfGlyph g;
        memcpy(&g, glyph_bytes + (u64)i * sizeof g, sizeof g);
        if (i > 0) {
            u32 prev;
            // Reads the previous glyph's codepoint, the first 4 bytes of its record. Codepoints
            // must rise strictly, so a duplicate is refused as well.
            memcpy(&prev, glyph_bytes + (u64)(i - 1) * sizeof g, 4);
            if (g.codepoint <= prev) return "glyph order";
        }
        if (!g.has_cell) continue;
        // Every corner inside the page (NaN fails each test) before the cell becomes an integer.
        if (g.page >= page_count || !(g.atlas_left >= 0) || !(g.atlas_bottom >= 0) ||
            !(g.atlas_left < (f32)FONT_PAGE_SIZE) || !(g.atlas_bottom < (f32)FONT_PAGE_SIZE) ||
            !(g.atlas_right <= (f32)FONT_PAGE_SIZE) || !(g.atlas_top <= (f32)FONT_PAGE_SIZE))
            return "glyph cell";
        u32 col = (u32)(g.atlas_left / FONT_CELL_SIZE);
        u32 row = (u32)(g.atlas_bottom / FONT_CELL_SIZE);
        // The right and top edges may pass the cell's border by up to half a texel.
        if (!(g.atlas_right - 0.5f <= (f32)((col + 1) * FONT_CELL_SIZE)) ||
            !(g.atlas_top - 0.5f <= (f32)((row + 1) * FONT_CELL_SIZE)))
            return "glyph cell";
        // Rows are measured from the page's bottom but cells are numbered from the top: row 15,
        // column 0 is the page's cell 0, and row 0, column 0 is cell 15 * FONT_CELLS_PER_ROW.
        u32 cell = g.page * FONT_CELLS_PER_PAGE + (15 - row) * FONT_CELLS_PER_ROW + col;
        // Two glyphs may not share a cell, and a glyph may not lie on a page that has no file.
        if (claimed[cell] || names[g.page].len == 0) return "glyph cell";
        claimed[cell] = 1;
        ++r;
    }
    // The r claimed cells must be exactly 0 to r - 1, because the runtime continues at cell r.
    // Glyphs in cells 0, 1 and 3 give r = 3 with cell 2 unclaimed, which is a gap.
    for (u32 c = 0; c < r; ++c)
        if (!claimed[c]) return "cell gap";
    *resident = r;

    // The page that is only partly filled, if there is one. When r is an exact multiple of the
    // cells per page, the value matches no page. Only this page keeps a copy in memory, since
    // later glyphs go into it and a page file is written from such a copy.
    u32 open_page = (r % FONT_CELLS_PER_PAGE) ? r / FONT_CELLS_PER_PAGE : 0xFFFFFFFFu;
    Allocator alloc;
    arena_allocator(&alloc, scratch);
    for (u32 p = 0; p < page_count; ++p) {
        String name = blob_string_view(&names[p]);
        if (name.len == 0) continue;
        char path[FONT_CACHE_PATH_CAPACITY];
        if (!font_cache_path(rt, name.value, nullptr, path, sizeof path)) return "page file";
        // Each page file is freed before the next is read, so scratch memory holds one at a time.
        // That is why the open page's texels are copied out.
        TempScope file_scope = temp_scope_begin(scratch);
        OsFileData file{};
        // A file over the cap is not read; file.ok stays false and the page is refused below.
        if (os_file_size(path) <= FONT_CACHE_MAX_PAGE_BYTES) file = os_read_file(path, &alloc);
        const u8 *pixels = file.ok ? font_cache_check_page(file.data, file.size, name_hash(name.value, name.len))
                                   : nullptr;
        if (pixels) {
            pages->textures[p] = font_page_texture_make(pixels);
            if (p == open_page) {
                pages->copies[p] = font_page_copy_alloc();
                memcpy(pages->copies[p], pixels, FONT_PAGE_BYTES);
            }
        }
        temp_scope_end(file_scope);
        if (!pixels) return "page file";
    }
    (void)size;
    return nullptr;
}

// The runtime's arena bytes a loaded index takes: its copy, the glyph work arrays and the page
// tables, with alignment slack for each allocation. The index was built in that arena, so one
// that does not fit it came from elsewhere, and copying it would run the arena out of memory.
static u64 index_footprint(u64 index_size, u64 glyph_count, u64 page_count)
{
    u64 per_page = sizeof(GpuTexture) + sizeof(u8 *) + sizeof(u32) + 2 * sizeof(String64Bytes);
    return index_size + glyph_count + FONT_RUNTIME_QUEUE_CAPACITY * sizeof(u32) +
           FONT_RUNTIME_BATCH_SIZE * sizeof(FontGlyphJob) + page_count * per_page + 8 * 16;
}

static u64 arena_room(const FontRuntime *rt)
{
    const Arena *a = rt->arena;
    // Tested before subtracting, since the unsigned difference would wrap to a huge value if the
    // position had passed the end.
    return a && a->reserved > a->position ? a->reserved - a->position : 0;
}

// Returns 1 with the runtime filled from disk, or 0 when the caller must build. An index that
// cannot be read gives 0 without a log line or a delete; one that is refused is logged and this
// font's files are deleted. The runtime's index and tables are set only after every check.
i32 font_runtime_load_cache(FontRuntime *rt)
{
    char path[FONT_CACHE_PATH_CAPACITY];
    if (!font_cache_path(rt, rt->base_name, ".jxa", path, sizeof path)) return 0;
    TempScope scope = temp_scope_begin(scratch_arena(&rt->allocator));
    Allocator scratch;
    arena_allocator(&scratch, scope.arena);
    // A file no index can reach is refused before it is read into scratch memory.
    OsFileData file{};
    const char *reason = nullptr;
    u64 file_size = os_file_size(path);
    if (file_size > FONT_CACHE_MAX_INDEX_BYTES) {
        reason = "index header";
    } else if (index_footprint(file_size, 0, 0) > arena_room(rt)) {
        // The counts are not known yet, so this tests the least the index could need. The test
        // with the real counts follows once the index has passed validation.
        reason = "index too large";
    } else {
        file = os_read_file(path, &scratch);
        if (!file.ok) {
            temp_scope_end(scope);
            return 0;
        }
        reason = font_runtime_validate_index(file.data, file.size);
    }
    if (!reason) {
        const UIFontBlobAsset *in = (const UIFontBlobAsset *)file.data;
        u64 glyphs = in->glyphs.size / sizeof(MsdfGlyph), pages = in->page_paths.size / sizeof(StringBlob);
        if (glyphs > FONT_RUNTIME_MAX_GLYPHS || index_footprint(file.size, glyphs, pages) > arena_room(rt))
            reason = "index too large";
    }
    u32 page_count = 0, resident = 0;
    LoadedPages pages{};
    if (!reason) {
        page_count = ((const UIFontBlobAsset *)file.data)->page_paths.size / sizeof(StringBlob);
        pages.textures = (GpuTexture *)arena_alloc(scope.arena, (u64)page_count * sizeof(GpuTexture), 16, 1);
        pages.copies = (u8 **)arena_alloc(scope.arena, (u64)page_count * sizeof(u8 *), 16, 1);
        reason = load_glyphs_and_pages(rt, file.data, file.size, &pages, &resident, scope.arena);
    }
    if (reason) {
        // page_count is still 0 when the index itself was refused, so its names are not used and
        // the delete relies on the sweep. After validation the names can be read, and they point
        // into the file's memory, so the delete must come before the scope ends.
        const StringBlob *names = nullptr;
        if (page_count) {
            for (u32 p = 0; p < page_count; ++p) {
                if (pages.textures[p].id) gpu_destroy_texture(pages.textures[p]);
                font_page_copy_release(pages.copies[p]);
            }
            const UIFontBlobAsset *in = (const UIFontBlobAsset *)file.data;
            names = (const StringBlob *)(file.data + array_start(file.data, &in->page_paths));
        }
        JX_LOG_WARN("font", "font cache: discarding % (%), rebuilding", path, reason);
        font_cache_delete_files(rt, names, page_count);
        temp_scope_end(scope);
        return 0;
    }

    Allocator *a = &rt->allocator;
    // The file's memory ends with the scope, so the index moves to the runtime's allocator. A
    // plain copy of the bytes keeps its arrays valid because their offsets are relative to the
    // fields.
    rt->index = (UIFontBlobAsset *)a->alloc(a->user, file.size, 16, 0);
    memcpy(rt->index, file.data, file.size);
    rt->index_size = file.size;
    BlobView glyphs = blob_ptr_get(&rt->index->glyphs, "MsdfGlyph", sizeof(MsdfGlyph));
    rt->glyphs = (MsdfGlyph *)glyphs.data;
    rt->glyph_count = glyphs.count;
    // glyph_count must be set before this call, as the build path does too.
    font_runtime_alloc_work(rt);
    // State 2 marks a glyph whose cell is already in a loaded page; 0 marks one that has none yet.
    for (u32 i = 0; i < rt->glyph_count; ++i) rt->glyph_state[i] = rt->glyphs[i].has_cell ? 2 : 0;
    rt->next_cell = resident;
    font_runtime_alloc_pages(rt, page_count);
    BlobView names = blob_ptr_get(&rt->index->page_paths, "StringBlob", sizeof(StringBlob));
    u32 named = 0;
    for (u32 p = 0; p < page_count; ++p) {
        rt->page_textures[p] = pages.textures[p];
        rt->page_copies[p] = pages.copies[p];
        String name = blob_string_view(&((const StringBlob *)names.data)[p]);
        if (name.len == 0) continue;
        string64_from_bytes(&rt->page_names[p], name.value, name.len);
        // The loaded index is the one on disk, so its names count as written. A later page write
        // then keeps these files until a new index replaces it.
        rt->page_names_written[p] = rt->page_names[p];
        ++named;
    }
    temp_scope_end(scope);
    JX_LOG_INFO("font", "font runtime: loaded cache (% glyphs, % resident, % pages)", rt->glyph_count,
                resident, named);
    return 1;
}

// ---- build ----

FontRuntime *font_runtime_build(FontRuntime *rt, const FontGlyphOps *ops,
                                FontCodepointsFunc codepoints, FontMetricsFunc metrics,
                                FontKerningFunc kerning, const char *cache_folder, u64 key)
{
    // Expects a runtime whose font, arena and allocator are already set up. When the metrics fail,
    // the font is closed and the arena destroyed before null is returned, so the caller must not
    // release them again.
    rt->glyph_ops = *ops;
    i32 upem_raw = 0, ascent = 0, descent = 0, line_gap = 0;
    if (!metrics(rt, &upem_raw, &ascent, &descent, &line_gap)) {
        os_font_close(rt->os_font);
        arena_destroy(rt->arena);
        return nullptr;
    }
    // A units-per-em value of zero or less becomes 1, which keeps the divisions below defined.
    f64 upem = upem_raw > 0 ? upem_raw : 1;
    rt->glyph_scale = 1.0 / upem;
    // Descent is subtracted, so it is expected to be negative below the baseline: 900, -200 and a
    // gap of 100 at 1000 units per em give 1200 / 1000 = 1.2.
    f32 line_height = (f32)((ascent - descent + line_gap) / upem);
    f32 ascender = (f32)(ascent / upem), descender = (f32)(descent / upem);

    if (cache_folder && cache_folder[0]) {
        u64 folder_len = strlen(cache_folder);
        // Counts the folder, a slash and the longest file name; >= leaves a byte for the NUL.
        // Testing once here turns caching off at the start, where otherwise each write would fail.
        if (folder_len + 1 + FONT_CACHE_LONGEST_NAME >= FONT_CACHE_PATH_CAPACITY) {
            JX_LOG_WARN("font", "font cache: folder path of % bytes does not fit % bytes; caching off",
                        folder_len, FONT_CACHE_PATH_CAPACITY);
        } else {
            os_make_directory(cache_folder);
            rt->cache_folder = cstr_dup_n(&rt->allocator, cache_folder, (u32)folder_len);
            font_cache_base_name(key, rt->base_name, sizeof rt->base_name);
            // Set before the load and left on when it fails, so that the index built below can be
            // written by a later flush.
            rt->caching = 1;
            if (font_runtime_load_cache(rt)) {
                // The line metrics come from the backend even after a load, replacing those stored
                // in the file.
                rt->index->metrics[FONT_METRIC_LINE_HEIGHT] = line_height;
                rt->index->metrics[FONT_METRIC_ASCENDER] = ascender;
                rt->index->metrics[FONT_METRIC_DESCENDER] = descender;
                return rt;
            }
        }
    }

    u64 start_ns = os_now_ns();
    TempScope scope = temp_scope_begin(scratch_arena(&rt->allocator));
    Allocator scratch;
    arena_allocator(&scratch, scope.arena);
    u32 *cps = (u32 *)arena_alloc(scope.arena, (FONT_RUNTIME_MAX_GLYPHS + 1) * sizeof(u32), 16, 1);
    u32 n = codepoints(rt, cps, FONT_RUNTIME_MAX_GLYPHS);
    if (n > FONT_RUNTIME_MAX_GLYPHS) n = FONT_RUNTIME_MAX_GLYPHS;
    // The sentinel is added only if there is room; a list already at the limit goes without it.
    if (n < FONT_RUNTIME_MAX_GLYPHS) cps[n++] = MSDF_SENTINEL_CODEPOINT;
    rt->glyph_count = n;
    font_runtime_alloc_work(rt);

    u32 *ids = (u32 *)arena_alloc(scope.arena, (u64)n * sizeof(u32), 16, 1);
    for (u32 i = 0; i < n; ++i) {
        // The sentinel has no glyph in the font, so the backend is not asked for it. Zero and
        // negative results both become glyph 0.
        i32 id = cps[i] == MSDF_SENTINEL_CODEPOINT ? 0 : ops->glyph_index(ops->user, cps[i]);
        ids[i] = id > 0 ? (u32)id : 0;
    }
    OtfKernTables kern = kerning(rt, ids, n, &scratch);
    FontIndexSource src{cps, ids, n, ops, upem_raw, ascent, descent, line_gap, &kern, nullptr, 0};
    u32 size = 0;
    // Must run before the scope ends, because the codepoints, glyph ids and kerning tables it
    // reads may live in scratch memory. The index goes to the runtime's allocator and outlives
    // them.
    rt->index = font_index_build(&src, scope.arena, &rt->allocator, &size);
    rt->index_size = size;
    rt->glyphs = (MsdfGlyph *)blob_ptr_get(&rt->index->glyphs, "MsdfGlyph", sizeof(MsdfGlyph)).data;
    // Room for every glyph to have a cell, rounded up to whole pages. This is the count
    // font_runtime_validate_index demands when the index is read back.
    font_runtime_alloc_pages(rt, n > FONT_CELLS_PER_PAGE ? (n + FONT_CELLS_PER_PAGE - 1) / FONT_CELLS_PER_PAGE : 1);
    temp_scope_end(scope);

    f64 ms = (f64)(os_now_ns() - start_ns) / 1e6;
    JX_LOG_INFO("font", "font runtime: % glyphs, % kern classes, % matrix, % exceptions (create % ms)", n,
                kern.class1_count, kern.matrix_count, kern.exception_count, ms);
    return rt;
}
