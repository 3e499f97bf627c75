// The font runtime: backends over a system face, glyph requests, the per-frame rasterisation
// on all lanes and the upload into page textures.
#include "engine/font/font_runtime.h"

#include "engine/font/font_cells.h"
#include "lib/multicore_runtime.h"
#include "lib/thread_context.h"
#include "os/os_font.h"
#include "os/os_log.h"
#include "os/os_memory.h"

#include <string.h>

// Carries glyphs from a request to a texture page through a queue and one shared batch, over a
// face read from sfnt bytes or from platform outlines. The main thread moves queued slots into the
// batch, the lanes rasterise them into per-job texel buffers, and an upload gives those with
// texels the next free cells. The batch_ready flag passes the batch from rasterising to uploading
// and blocks a refill in between, so both steps must keep running. With caching on, uploads also
// update page copies in memory, written when a page fills, when uploads go idle or at destruction.
#define FONT_RUNTIME_ARENA_RESERVE JX_MB(64)
#define FONT_RUNTIME_ARENA_COMMIT JX_KB(64)

// ---- sfnt backend ----

// The cmap walk with its sort's scratch in a temp scope of the lane's scratch arena.
static u32 cmap_codepoints(OtfSlice cmap, OtfGlyphTest test, void *user, u32 *out, u32 capacity)
{
    // The code points go to the caller's out array, so the scope can close before the count is
    // returned.
    TempScope scope = temp_scope_begin(scratch_arena(nullptr));
    Allocator scratch;
    arena_allocator(&scratch, scope.arena);
    u32 n = otf_cmap_codepoints(cmap, test, user, out, capacity, &scratch);
    temp_scope_end(scope);
    return n;
}

static u32 sfnt_codepoints(FontRuntime *rt, u32 *out, u32 capacity)
{
    OtfSlice font = {rt->font_bytes, rt->font_size};
    OtfSlice cmap = otf_find_table(font, rt->face_offset, OTF_TAG('c', 'm', 'a', 'p'));
    return cmap_codepoints(cmap, sfnt_glyph_index, &rt->stb_face, out, capacity);
}

// Units per em come from the stb face, the vertical metrics from the font's tables. It reports
// success every time; the return value exists because the outline backend, which shares this
// signature, can fail.
static i32 sfnt_metrics(FontRuntime *rt, i32 *units_per_em, i32 *ascent, i32 *descent,
                        i32 *line_gap)
{
    OtfMetrics m = otf_metrics(rt->font_bytes, rt->font_size, rt->face_offset);
    *units_per_em = (i32)sfnt_units_per_em(&rt->stb_face);
    *ascent = m.ascent;
    *descent = m.descent;
    *line_gap = m.line_gap;
    return 1;
}

static OtfKernTables sfnt_kerning(FontRuntime *rt, const u32 *glyph_ids, u32 count,
                                  Allocator *allocator)
{
    return otf_kern_tables(rt->font_bytes, rt->font_size, rt->face_offset, glyph_ids, count,
                           allocator);
}

// ---- outline backend (platforms whose fonts come as outlines; never reached here) ----

struct OutlineSink {
    MsdfPathCommand *commands;
    u32 count;
    u32 cap;
    Allocator *allocator;
};

// Appends one path command, growing the array when it is full. Capacity runs 256, 512, 1024 and so
// on, which keeps the copying cheap for long outlines. The outgrown block is not freed here, so it
// lasts as long as the allocator's memory does.
static void sink_push(OutlineSink *s, i32 kind, f64 c1x, f64 c1y, f64 c2x, f64 c2y, f64 x, f64 y)
{
    if (s->count == s->cap) {
        u32 cap = s->cap ? s->cap * 2 : 256;
        MsdfPathCommand *grown = (MsdfPathCommand *)s->allocator->alloc(
            s->allocator->user, (u64)cap * sizeof(MsdfPathCommand), 16, 1);
        if (s->count) memcpy(grown, s->commands, (u64)s->count * sizeof(MsdfPathCommand));
        s->commands = grown;
        s->cap = cap;
    }
    s->commands[s->count++] = MsdfPathCommand{kind, c1x, c1y, c2x, c2y, x, y};
}

// Moves and lines have no control points and pass zeros for them; a quadratic curve fills the
// first pair, a cubic both.
static void sink_move(void *u, f32 x, f32 y) { sink_push((OutlineSink *)u, MSDF_CMD_MOVE, 0, 0, 0, 0, x, y); }
static void sink_line(void *u, f32 x, f32 y) { sink_push((OutlineSink *)u, MSDF_CMD_LINE, 0, 0, 0, 0, x, y); }
static void sink_quad(void *u, f32 cx, f32 cy, f32 x, f32 y)
{
    sink_push((OutlineSink *)u, MSDF_CMD_QUAD, cx, cy, 0, 0, x, y);
}
static void sink_cubic(void *u, f32 c1x, f32 c1y, f32 c2x, f32 c2y, f32 x, f32 y)
{
    sink_push((OutlineSink *)u, MSDF_CMD_CUBIC, c1x, c1y, c2x, c2y, x, y);
}

// Collects the platform's outline callbacks into a command list, then turns the list into a shape.
// The shape is reset first, so a glyph that fails leaves it empty instead of holding an earlier
// outline.
static i32 outline_glyph_outline(void *user, i32 glyph, MsdfShape *shape, Allocator *allocator)
{
    OutlineSink s{nullptr, 0, 0, allocator};
    OsFontOutlineSink sink{&s, sink_move, sink_line, sink_quad, sink_cubic};
    *shape = MsdfShape{};
    // The sign is tested before the cast, which would turn -1 into glyph 4294967295.
    if (glyph < 0 || !os_font_glyph_outline((const OsFont *)user, (u32)glyph, &sink)) return 0;
    return msdf_shape_from_path(shape, s.commands, s.count, allocator);
}

static i32 outline_glyph_index(void *user, u32 code_point)
{
    return (i32)os_font_glyph_index((const OsFont *)user, code_point);
}

static i32 outline_glyph_advance(void *user, i32 glyph)
{
    return glyph < 0 ? 0 : os_font_glyph_advance((const OsFont *)user, (u32)glyph);
}

static u32 outline_codepoints(FontRuntime *rt, u32 *out, u32 capacity)
{
    u32 size = 0;
    const u8 *cmap = os_font_cmap_table(rt->os_font, &size);
    // A missing cmap table becomes an empty slice, whatever size was reported.
    OtfSlice slice = {cmap, cmap ? size : 0};
    return cmap_codepoints(slice, outline_glyph_index, rt->os_font, out, capacity);
}

// Picks one set of vertical metrics: the typographic ones when the font asks for them, else the
// Windows ones, else those of hhea. The sums must be positive for the first two, so a table filled
// with zeros falls through to the next choice. Line gaps are held at 0 or more.
static i32 outline_metrics(FontRuntime *rt, i32 *units_per_em, i32 *ascent, i32 *descent,
                           i32 *line_gap)
{
    OsFontMetrics m{};
    if (!os_font_metrics(rt->os_font, &m)) return 0;
    *units_per_em = m.units_per_em;
    if (m.has_os2 && m.use_typo_metrics && m.typo_ascender - m.typo_descender > 0) {
        *ascent = m.typo_ascender;
        *descent = m.typo_descender;
        *line_gap = m.typo_line_gap > 0 ? m.typo_line_gap : 0;
    } else if (m.has_os2 && m.win_ascent + m.win_descent > 0) {
        *ascent = m.win_ascent;
        *descent = -m.win_descent;
        // Windows metrics have no gap of their own, so it is whatever the hhea line height has
        // beyond ascent plus descent: hhea 1900, -500, 200 against 1900 and 500 gives 2600 - 2400
        // = 200. win_descent counts downwards as positive, hence its sign change above.
        i32 gap = m.hhea_ascent - m.hhea_descent + m.hhea_line_gap - m.win_ascent - m.win_descent;
        *line_gap = gap > 0 ? gap : 0;
    } else {
        *ascent = m.hhea_ascent;
        *descent = m.hhea_descent;
        *line_gap = m.hhea_line_gap > 0 ? m.hhea_line_gap : 0;
    }
    return 1;
}

static OtfKernTables outline_kerning(FontRuntime *rt, const u32 *glyph_ids, u32 count,
                                     Allocator *allocator)
{
    u32 size = 0;
    const u8 *bytes = os_font_kern_tables(rt->os_font, &size);
    // An empty font reads as no kerning: every slot classless, row_offset {0}.
    return otf_kern_tables(bytes, bytes ? size : 0, 0, glyph_ids, count, allocator);
}

// ---- creation ----

Arena *font_runtime_arena_create(void)
{
    Arena *a = arena_create(FONT_RUNTIME_ARENA_RESERVE, FONT_RUNTIME_ARENA_COMMIT, __FILE__,
                            (u32)__LINE__);
    if (a) arena_set_name(a, "font: runtime");
    return a;
}

// Must run before the two functions below, which take rt->allocator as already set up.
Allocator *font_runtime_alloc(FontRuntime *rt) { return arena_allocator(&rt->allocator, rt->arena); }

// Sizes the per-page arrays for the font's whole life; place_glyph stops when these pages are
// full. A texture id of 0 or a null copy means that page has none at the moment, and both are made
// when a glyph first needs them.
void font_runtime_alloc_pages(FontRuntime *rt, u32 page_count)
{
    Allocator *a = &rt->allocator;
    rt->page_count = page_count;
    rt->page_textures = (GpuTexture *)a->alloc(a->user, (u64)page_count * sizeof(GpuTexture), 16, 1);
    rt->page_copies = (u8 **)a->alloc(a->user, (u64)page_count * sizeof(u8 *), 16, 1);
    rt->page_dirty = (u32 *)a->alloc(a->user, (u64)page_count * sizeof(u32), 16, 1);
    rt->page_names = (String64Bytes *)a->alloc(a->user, (u64)page_count * sizeof(String64Bytes), 16, 1);
    rt->page_names_written =
        (String64Bytes *)a->alloc(a->user, (u64)page_count * sizeof(String64Bytes), 16, 1);
}

void font_runtime_alloc_work(FontRuntime *rt)
{
    Allocator *a = &rt->allocator;
    // glyph_count must be set by now, since there is one state byte per slot. An empty font still
    // asks for one byte, not for a zero-sized block.
    rt->glyph_state = (u8 *)a->alloc(a->user, rt->glyph_count ? rt->glyph_count : 1, 16, 1);
    rt->queue = (u32 *)a->alloc(a->user, FONT_RUNTIME_QUEUE_CAPACITY * sizeof(u32), 16, 1);
    rt->batch = (FontGlyphJob *)a->alloc(a->user, FONT_RUNTIME_BATCH_SIZE * sizeof(FontGlyphJob), 16, 1);
}

// Finds the face's offset inside the bytes, then lets stb_truetype parse it from there. The offset
// stays in rt because the cmap, metrics and kerning readers start from it too, so this has to
// succeed before they run.
i32 font_runtime_validate_face(FontRuntime *rt, u32 face_index)
{
    if (!otf_locate_face(rt->font_bytes, rt->font_size, face_index, &rt->face_offset)) {
        JX_LOG_ERROR("font", "font runtime: face % of % bytes is not an sfnt font (or a table lies past the end)",
                     face_index, rt->font_size);
        return 0;
    }
    if (!sfnt_face_init(&rt->stb_face, rt->font_bytes, rt->font_size, rt->face_offset)) {
        JX_LOG_ERROR("font", "font runtime: stb_truetype rejected face % (no cmap, glyf or CFF)",
                     face_index);
        return 0;
    }
    return 1;
}

// Takes over both the font and the arena: the failure paths here close the font and destroy the
// arena, even one the caller passed in, so the caller must not use either after a null result.
FontRuntime *font_runtime_create_os(OsFont *font, Arena *arena, const char *cache_folder, u64 key)
{
    if (!arena) arena = font_runtime_arena_create();
    if (!arena) {
        os_font_close(font);
        return nullptr;
    }
    // The runtime lives inside the arena it owns, so destroying the arena frees the runtime as
    // well.
    FontRuntime *rt = (FontRuntime *)arena_alloc(arena, sizeof(FontRuntime), 16, 1);
    rt->arena = arena;
    font_runtime_alloc(rt);
    rt->os_font = font;

    FontGlyphOps ops{};
    FontCodepointsFunc codepoints;
    FontMetricsFunc metrics;
    FontKerningFunc kerning;
    if (os_font_source_kind(font) != OS_FONT_SOURCE_BYTES) {
        ops = FontGlyphOps{outline_glyph_outline, outline_glyph_index, outline_glyph_advance, font};
        codepoints = outline_codepoints;
        metrics = outline_metrics;
        kerning = outline_kerning;
    } else {
        u32 face_index = 0;
        // Bytes and size are stored first because the validation reads them from rt.
        rt->font_bytes = os_font_source_bytes(font, &rt->font_size, &face_index);
        if (!rt->font_bytes || !font_runtime_validate_face(rt, face_index)) {
            os_font_close(font);
            arena_destroy(arena);
            return nullptr;
        }
        // The operations point at the face inside rt, so rt must stay at this address while they
        // are in use.
        ops = sfnt_glyph_ops(&rt->stb_face);
        codepoints = sfnt_codepoints;
        metrics = sfnt_metrics;
        kerning = sfnt_kerning;
    }
    return font_runtime_build(rt, &ops, codepoints, metrics, kerning, cache_folder, key);
}

// The flush comes first, while the page copies it may have to write still exist. The arena goes
// last because rt and its arrays lie in it; reading rt after that line would touch freed memory.
void font_runtime_destroy(FontRuntime *rt)
{
    if (!rt) return;
    font_runtime_flush_cache(rt);
    for (u32 p = 0; p < rt->page_count; ++p) {
        if (rt->page_textures[p].id) gpu_destroy_texture(rt->page_textures[p]);
        font_page_copy_release(rt->page_copies[p]);
    }
    os_font_close(rt->os_font);
    arena_destroy(rt->arena);
}

const UIFontBlobAsset *font_runtime_index(const FontRuntime *rt) { return rt ? rt->index : nullptr; }

GpuTexture font_runtime_page_texture(const FontRuntime *rt, u32 page)
{
    // An id of 0 stands for no texture, which is also what a page without glyphs returns.
    if (!rt || page >= rt->page_count) return GpuTexture{0};
    return rt->page_textures[page];
}

// ---- requests and rasterisation ----

void font_runtime_request_glyph(FontRuntime *rt, u32 slot)
{
    // State 0 is a slot not asked for, 1 one that is queued or in the batch, and 2 one that an
    // upload has dealt with. A glyph drawn every frame is therefore queued once, and the jobs of a
    // batch have distinct slots.
    if (slot >= rt->glyph_count || rt->glyph_state[slot] != 0) return;
    if (rt->queue_count >= FONT_RUNTIME_QUEUE_CAPACITY) return; // asked again on a later frame
    rt->glyph_state[slot] = 1;
    rt->queue[rt->queue_count++] = slot;
}

// Moves the oldest requests into the batch, up to its size, and closes the gap in the queue; the
// ranges can overlap, hence memmove. While a rasterised batch awaits its upload it takes nothing,
// as refilling would change the slots under finished texels.
u32 font_runtime_take_pending(FontRuntime *rt)
{
    if (rt->batch_ready) return 0;
    u32 n = rt->queue_count < FONT_RUNTIME_BATCH_SIZE ? rt->queue_count : FONT_RUNTIME_BATCH_SIZE;
    for (u32 i = 0; i < n; ++i) rt->batch[i].slot = rt->queue[i];
    memmove(rt->queue, rt->queue + n, (u64)(rt->queue_count - n) * sizeof(u32));
    rt->queue_count -= n;
    rt->batch_count = n;
    return n;
}

// Rasterises one job with the calling lane's own scratch memory. It writes to its own job and
// reads the shared glyph table, so lanes can work on different jobs at once without a lock.
void font_runtime_rasterize_glyph(FontRuntime *rt, u32 job_index)
{
    FontGlyphJob *job = &rt->batch[job_index];
    TempScope scope = temp_scope_begin(scratch_arena(nullptr));
    Allocator scratch;
    arena_allocator(&scratch, scope.arena);
    u32 code_point = rt->glyphs[job->slot].codepoint;
    MsdfGlyphRaster raster{};
    u8 *pixels = nullptr;
    i32 ok = msdf_rasterize_glyph(&rt->glyph_ops, code_point, rt->glyph_scale, &raster, &pixels,
                                  &scratch);
    raster.shape = MsdfShape{}; // it pointed into the scope about to close
    job->raster = raster;
    // The size test guards the copy into the job's fixed texel buffer. A glyph without contours,
    // such as a space, ends up without a cell and keeps just its advance.
    if (ok && pixels && raster.width > 0 && raster.height > 0 &&
        raster.width <= (i32)MSDF_CELL_SIZE && raster.height <= (i32)MSDF_CELL_SIZE) {
        job->has_cell = 1;
        memcpy(job->texels, pixels, (u64)raster.width * (u64)raster.height * 4);
    } else {
        job->has_cell = 0;
    }
    // A failed glyph stays in the batch without a cell, so the upload marks it done and it is not
    // tried, or logged, again.
    if (!ok)
        JX_LOG_ERROR("font", "font runtime: glyph U+% does not fit % px cell", fmt_hex(code_point, 4),
                     MSDF_CELL_SIZE);
    temp_scope_end(scope);
}

// Every lane must call this in the same frame, since the syncs wait for all of them. The first
// sync publishes the main thread's batch count to the others.
void font_runtime_rasterize_pending(FontRuntime *rt)
{
    ThreadContext *ctx = tctx_get();
    if (is_main_thread()) rt->batch_taken = font_runtime_take_pending(rt);
    lane_sync(ctx);
    u32 taken = rt->batch_taken;
    // All lanes read the same count, so they leave together and none is left waiting at the second
    // sync.
    if (taken == 0) return;
    // The range is packed in one u64, with the first job in the low 32 bits and the end in the
    // high 32.
    u64 range = lane_range(ctx->lane, ctx->lane_count, taken);
    for (u32 j = (u32)range; j < (u32)(range >> 32); ++j) font_runtime_rasterize_glyph(rt, j);
    // No lane may still be writing texels when batch_ready is set, as that flag lets the upload
    // read them.
    lane_sync(ctx);
    if (is_main_thread()) rt->batch_ready = 1;
}

// ---- upload ----

u8 *font_page_copy_alloc(void)
{
    // A page copy is 1024 x 1024 x 4 bytes, or 4 MiB. It comes straight from the system and not
    // from the arena, so it can be given back as soon as its page is written.
    u8 *copy = (u8 *)os_mem_reserve(FONT_PAGE_BYTES);
    if (copy && !os_mem_commit(copy, FONT_PAGE_BYTES)) {
        os_mem_release(copy, FONT_PAGE_BYTES);
        copy = nullptr;
    }
    JX_ASSERTF(copy != nullptr, "assert triggered: font runtime: no memory for a % page copy",
               fmt_bytes(FONT_PAGE_BYTES));
    return copy;
}

// Accepts null, as pages without glyphs and pages already written have no copy.
void font_page_copy_release(u8 *copy)
{
    if (copy) os_mem_release(copy, FONT_PAGE_BYTES);
}

GpuTexture font_page_texture_make(const u8 *pixels)
{
    GpuTextureDesc d{};
    d.data = pixels;
    // Without pixels the texture is created with no initial data, and glyph cells are then
    // uploaded into it one region at a time.
    d.data_size = pixels ? FONT_PAGE_BYTES : 0;
    d.data_type = GPU_TEXTURE_DATA_RGBA8;
    d.width = FONT_PAGE_SIZE;
    d.height = FONT_PAGE_SIZE;
    // The texels hold distances, not colours, and an sRGB conversion on sampling would bend them
    // and shift the glyph edges.
    d.srgb = 0;
    d.label = "font: page";
    return gpu_make_texture(&d);
}

// Places one rasterised glyph in cell n. Returns false when the pages have no room.
static bool place_glyph(FontRuntime *rt, const FontGlyphJob *job, u8 *cell)
{
    u32 n = rt->next_cell;
    u32 page = n >> 8;
    if (page >= rt->page_count) {
        JX_LOG_ERROR("font", "font runtime: page capacity exhausted");
        return false;
    }
    // Cells are handed out in order and not taken back, so a page fills completely before the next
    // one starts.
    rt->next_cell = n + 1;
    if (!rt->page_textures[page].id) rt->page_textures[page] = font_page_texture_make(nullptr);

    u32 x = 0, y = 0;
    font_cell_origin(n, &x, &y);
    font_cell_fill(&job->raster, job->texels, cell);
    gpu_update_texture_region(rt->page_textures[page], x, y, FONT_CELL_SIZE, FONT_CELL_SIZE, cell);

    if (rt->caching) {
        if (!rt->page_copies[page]) rt->page_copies[page] = font_page_copy_alloc();
        font_cell_copy_to_page(n, cell, rt->page_copies[page]);
        rt->page_dirty[page] = 1;
        rt->cache_dirty = 1;
        // A full page never changes again: write it now and drop its copy.
        if ((n & 255) == 255 && font_cache_write_page(rt, page)) {
            font_page_copy_release(rt->page_copies[page]);
            rt->page_copies[page] = nullptr;
        }
    }
    // The record is written after the texels are uploaded, so has_cell does not point at a cell
    // that is still empty.
    font_cell_place(&job->raster, n, &rt->glyphs[job->slot]);
    return true;
}

// Places the finished batch and frees it for the next one, then decides whether the cache should
// be written. Returns how many glyphs got a cell, so blank glyphs are not counted.
u32 font_runtime_upload_glyphs(FontRuntime *rt)
{
    u32 placed = 0;
    if (rt->batch_ready) {
        TempScope scope = temp_scope_begin(scratch_arena(nullptr));
        u8 *cell = (u8 *)arena_alloc(scope.arena, FONT_CELL_SIZE * FONT_CELL_SIZE * 4, 16, 0);
        for (u32 j = 0; j < rt->batch_count; ++j) {
            const FontGlyphJob *job = &rt->batch[j];
            // Set before the cell test, so blank and failed glyphs also count as done and are not
            // requested again.
            rt->glyph_state[job->slot] = 2;
            if (!job->has_cell) continue; // no contours: only the advance
            if (!place_glyph(rt, job, cell)) break;
            ++placed;
        }
        rt->batch_count = 0;
        rt->batch_ready = 0;
        temp_scope_end(scope);
    }
    // Counts uploads in a row that placed nothing while cached pages are unsaved. Any new glyph
    // restarts the count, so a burst of new text is written once it settles and not on every
    // frame.
    if (rt->caching && rt->cache_dirty) {
        if (placed) {
            rt->idle_uploads = 0;
        } else if (++rt->idle_uploads >= FONT_RUNTIME_IDLE_FLUSH) {
            font_runtime_flush_cache(rt);
        }
    }
    return placed;
}
