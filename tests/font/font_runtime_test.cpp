// Runtime fonts over DejaVu Sans on 1, 2 and 8 lanes, with the GPU's texture calls recorded.
#include "font/font_runtime_fixture.h"

#include "os/os_font.h"
#include "os/os_memory.h"
#include "support/font_files.h"
#include "support/gpu_record/gpu_texture_record.h"
#include "support/log_watch.h"
#include "support/png_file.h"
#include "support/sfnt_builder.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <string.h>
#include <sys/mman.h>

namespace {

// Takes fonts from opening through glyph requests, rasterising, upload and destruction, with
// recorded texture calls and file operations standing as evidence of what the runtime did. The
// helpers open DejaVu Sans or build altered font bytes. The tests hand the face to a runtime
// inside run_font_lanes, step it with frame or drain, and read its fields before destroying it.
// Results that must outlive the runtime are copied into variables outside the lambda and checked
// afterwards. The GPU record and the file hook are shared between tests, so one is reset in SetUp
// and the other removed after use.
u32 slot_of(const FontRuntime *rt, u32 code_point)
{
    for (u32 i = 0; i < rt->glyph_count; ++i)
        if (rt->glyphs[i].codepoint == code_point) return i;
    // The loop index stays below glyph_count, so this value means the face lacks the code point.
    // Callers index glyphs with the result directly, so they ask for characters that DejaVu Sans
    // maps.
    return ~0u;
}

// Slots of the first n glyphs that have an outline (code points from '!' on).
std::vector<u32> inked_slots(const FontRuntime *rt, u32 n)
{
    std::vector<u32> slots;
    for (u32 i = 0; i < rt->glyph_count && slots.size() < n; ++i) {
        u32 cp = rt->glyphs[i].codepoint;
        // Left out are the controls and the space, the no-break space, the soft hyphen, the
        // combining marks from 0x300 to 0x36F, and everything from 0x2000 on. Tests count one cell
        // per slot returned, so a blank glyph slipping in would upset their totals.
        if (cp > 0x20 && cp < 0x2000 && cp != 0xA0 && cp != 0xAD && !(cp >= 0x300 && cp < 0x370))
            slots.push_back(i);
    }
    // The list is shorter than n when the face runs out of matches, which is why tests that depend
    // on the number assert the size first.
    return slots;
}

// A null or empty folder leaves caching off. The font belongs to the runtime once it is passed on,
// so callers destroy the runtime and never close the font themselves.
FontRuntime *open_dejavu(const char *folder)
{
    OsFont *font = font_files_open("DejaVu Sans", false);
    if (!font) return nullptr;
    return font_runtime_create_os(font, nullptr, folder, os_font_hash(font));
}

// An OsFont block over test bytes, released by os_font_close like a system one.
OsFont *os_font_from_bytes(const std::string &bytes)
{
    u64 size = OS_FONT_HEADER_SIZE + bytes.size();
    // Header and font bytes share one allocation: data points just behind the header and is not a
    // block of its own, while alloc_size covers both parts.
    OsFont *f = (OsFont *)os_mem_alloc(size);
    f->source_kind = OS_FONT_SOURCE_BYTES;
    f->data = (u8 *)f + OS_FONT_HEADER_SIZE;
    f->size = (u32)bytes.size();
    f->alloc_size = size;
    f->path = "";
    memcpy(f->data, bytes.data(), bytes.size());
    f->hash = wyhash(bytes.data(), bytes.size(), 0);
    return f;
}

// msync fails with ENOMEM when the page it is given is not mapped. The address is first rounded
// down to a 4096-byte boundary, as msync demands, so 0x7010 becomes 0x7000. A later mapping at the
// same place would make this false, so ask straight after the release.
bool is_unmapped(const void *p) { return msync((void *)((uintptr_t)p & ~(uintptr_t)4095), 4096, MS_ASYNC) == -1 && errno == ENOMEM; }

// Returns a copy, so the bytes stay valid after the font is closed. font_files_install must have
// run first, because the opened font is read at once.
std::string dejavu_bytes()
{
    OsFont *font = font_files_open("DejaVu Sans", false);
    std::string s((const char *)font->data, font->size);
    os_font_close(font);
    return s;
}

// DejaVu Sans with one table's bytes replaced (tag absent: appended).
std::string dejavu_with_table(const std::string &tag, const std::string &bytes)
{
    std::string font = dejavu_bytes();
    const u8 *d = (const u8 *)font.data();
    // An sfnt file stores its table count as a big-endian u16 at byte 4, and its 16-byte table
    // records start at byte 12, so the second record is at byte 28. Within a record the tag comes
    // first, the offset is at byte 8 and the length at byte 12.
    u32 count = (u32)d[4] << 8 | d[5];
    std::vector<SfntTableBytes> tables;
    bool replaced = false;
    for (u32 i = 0; i < count; ++i) {
        const u8 *rec = d + 12 + 16 * i;
        std::string t((const char *)rec, 4);
        u32 off = (u32)rec[8] << 24 | (u32)rec[9] << 16 | (u32)rec[10] << 8 | rec[11];
        u32 len = (u32)rec[12] << 24 | (u32)rec[13] << 16 | (u32)rec[14] << 8 | rec[15];
        if (t == tag) {
            // The old offset and length are not carried over, so the replacement may be longer or
            // shorter than the table it replaces; sfnt_build gets just tags and contents.
            tables.push_back({t, bytes});
            replaced = true;
        } else {
            tables.push_back({t, font.substr(off, len)});
        }
    }
    if (!replaced) tables.push_back({tag, bytes});
    return sfnt_build(tables);
}

// The parameter is the number of lanes handed to run_font_lanes.
class FontRuntimeLanes : public ::testing::TestWithParam<u32> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(font_files_install());
        // The record outlives a single test. Without the reset, the update log and the count of
        // live textures would include what earlier tests left.
        gpu_record_reset();
    }
};

TEST_P(FontRuntimeLanes, requests_queue_once_and_batches_hold_64)
{
    run_font_lanes(GetParam(), [](FontFrames &frames) {
        FontRuntime *rt = open_dejavu(nullptr);
        ASSERT_NE(rt, nullptr);
        std::vector<u32> slots = inked_slots(rt, 100);
        ASSERT_EQ(slots.size(), 100u);
        font_runtime_request_glyph(rt, slots[0]);
        font_runtime_request_glyph(rt, slots[0]);
        font_runtime_request_glyph(rt, rt->glyph_count); // past the end
        // Three requests leave one entry: the repeat finds the glyph already queued, and the slot
        // equal to glyph_count is out of range.
        EXPECT_EQ(rt->queue_count, 1u);
        for (u32 s : slots) font_runtime_request_glyph(rt, s);
        // slots[0] is asked for a third time in the loop and still counts once, so this is 100 and
        // not 101.
        EXPECT_EQ(rt->queue_count, 100u);
        // drain gives the number of cells placed by each frame: a full batch of 64, then the
        // remaining 100 - 64 = 36.
        EXPECT_EQ(frames.drain(rt), (std::vector<u32>{64, 36}));
        for (u32 s : slots) {
            EXPECT_EQ(rt->glyph_state[s], 2);
            EXPECT_EQ(rt->glyphs[s].has_cell, 1u);
        }
        font_runtime_request_glyph(rt, slots[5]); // already has its cell
        EXPECT_EQ(rt->queue_count, 0u);

        u32 space = slot_of(rt, ' ');
        f32 advance = rt->glyphs[space].advance;
        u32 cells = rt->next_cell;
        font_runtime_request_glyph(rt, space);
        // The space has no outline, yet it takes a frame of its own that places no cell. It still
        // ends in state 2, so it is finished and not queued again.
        EXPECT_EQ(frames.drain(rt), (std::vector<u32>{0}));
        EXPECT_EQ(rt->glyph_state[space], 2);
        EXPECT_EQ(rt->glyphs[space].has_cell, 0u);
        EXPECT_GT(advance, 0.2f);
        // The advance was known before the glyph was requested, and rasterising must not change
        // it.
        EXPECT_EQ(rt->glyphs[space].advance, advance);
        EXPECT_EQ(rt->next_cell, cells);

        EXPECT_EQ(rt->caching, 0);
        for (u32 p = 0; p < rt->page_count; ++p) EXPECT_EQ(rt->page_copies[p], nullptr);

        // A full queue drops requests; the glyph stays unrequested, to be asked for again.
        u32 last = 0;
        // Glyphs already finished do not enter the queue, so the slot that fills it can lie well
        // beyond the queue's capacity. last remembers that slot.
        for (u32 i = 0; i < rt->glyph_count; ++i) {
            font_runtime_request_glyph(rt, i);
            last = i;
            if (rt->queue_count == FONT_RUNTIME_QUEUE_CAPACITY) break;
        }
        ASSERT_EQ(rt->queue_count, FONT_RUNTIME_QUEUE_CAPACITY);
        u32 next = last + 1;
        while (rt->glyph_state[next]) ++next;
        // This slot still has state 0, so the full queue is the one reason left for dropping the
        // request.
        font_runtime_request_glyph(rt, next);
        EXPECT_EQ(rt->queue_count, FONT_RUNTIME_QUEUE_CAPACITY);
        EXPECT_EQ(rt->glyph_state[next], 0);
        font_runtime_destroy(rt);
    });
    // The runtime was destroyed with a full queue, and its textures must be gone all the same.
    EXPECT_EQ(gpu_record_live_count(), 0u);
}

// The cell layout across the first page boundary, the immediate write of a full page, and
// page bytes that do not depend on how many lanes rasterised them.
std::vector<u8> g_reference_page;

TEST_P(FontRuntimeLanes, cells_fill_pages_in_order_and_bytes_match_every_lane_count)
{
    TempFolder folder;
    std::string base;
    run_font_lanes(GetParam(), [&](FontFrames &frames) {
        FontRuntime *rt = open_dejavu(folder.path().c_str());
        ASSERT_NE(rt, nullptr);
        // Copied because the name is needed for the cache check after the runtime has been
        // destroyed.
        base = rt->base_name;
        // A page of 1024 x 1024 texels holds 16 x 16 = 256 cells of 64 x 64, so the last of 257
        // glyphs opens the second page.
        std::vector<u32> slots = inked_slots(rt, 257);
        ASSERT_EQ(slots.size(), 257u);
        for (u32 s : slots) font_runtime_request_glyph(rt, s);
        // Four batches of 64 place exactly 256 cells, which fills page 0 and leaves one request
        // for the fifth frame.
        for (u32 f = 0; f < 4; ++f) frames.frame(rt);
        EXPECT_EQ(rt->next_cell, 256u);
        // Cell 255 was placed in this very upload: page 0's file is written, its copy gone.
        EXPECT_EQ(rt->page_copies[0], nullptr);
        EXPECT_EQ(rt->page_dirty[0], 0u);
        EXPECT_TRUE(os_file_exists((folder / rt->page_names[0].value).c_str()));
        frames.frame(rt);
        EXPECT_EQ(rt->next_cell, 257u);

        const auto &log = gpu_record().update_log;
        // There is one texture update per glyph, so an index into this log is also the cell
        // number.
        ASSERT_EQ(log.size(), 257u);
        EXPECT_EQ(log[0].x, 0u);
        // Cells start in the row with the highest y, 1024 - 64 = 960, and move down: cell 255 is
        // column 15 of the sixteenth row, at x = 15 * 64 = 960 and y = 0.
        EXPECT_EQ(log[0].y, 960u);
        EXPECT_EQ(log[255].id, rt->page_textures[0].id);
        EXPECT_EQ(log[255].x, 960u);
        EXPECT_EQ(log[255].y, 0u);
        EXPECT_EQ(log[256].id, rt->page_textures[1].id);
        EXPECT_EQ(log[256].x, 0u);
        EXPECT_EQ(log[256].y, 960u);
        const MsdfGlyph &last = rt->glyphs[slots[256]];
        EXPECT_EQ(last.page, 1u);
        // Cell 256 spans x from 0 to 64 and y from 960 to 1024 on its page. The glyph's left and
        // bottom edges must stay at least half a texel inside it.
        EXPECT_GE(last.atlas_left, 0.5f);
        EXPECT_LE(last.atlas_right, 64.0f);
        EXPECT_GE(last.atlas_bottom, 960.5f);

        const GpuRecordedTexture *page0 = gpu_record_texture(rt->page_textures[0]);
        ASSERT_NE(page0, nullptr);
        if (g_reference_page.empty()) {
            // The first lane count to run supplies the reference and later ones are compared with
            // it. When a single lane count is run by itself, the page is compared with its own
            // copy.
            g_reference_page = page0->texels;
            // For review: the colour channels, flipped so glyphs stand upright.
            std::vector<u8> rgb(1024 * 1024 * 3);
            for (u32 y = 0; y < 1024; ++y)
                for (u32 x = 0; x < 1024; ++x)
                    memcpy(&rgb[((1023 - y) * 1024 + x) * 3], &page0->texels[(y * 1024 + x) * 4], 3);
            png_write(test_output_dir() + "/font_runtime_page0.png", 1024, 1024, 3, rgb.data());
        }
        EXPECT_TRUE(page0->texels == g_reference_page) << "page 0 differs on " << GetParam() << " lanes";
        font_runtime_destroy(rt);
    });
    // Destroy wrote the open page and the index after it.
    EXPECT_EQ(cache_inconsistency(folder.path(), base), "");
}

TEST_P(FontRuntimeLanes, destroy_writes_dirty_pages_before_the_index)
{
    TempFolder folder;
    std::vector<std::string> ops;
    // The hook is a plain function without captures, so the list reaches it through the user
    // pointer.
    font_cache_set_file_hook([](void *u, const char *p) { ((std::vector<std::string> *)u)->push_back(p); }, &ops);
    run_font_lanes(GetParam(), [&](FontFrames &frames) {
        FontRuntime *rt = open_dejavu(folder.path().c_str());
        ASSERT_NE(rt, nullptr);
        for (u32 s : inked_slots(rt, 3)) font_runtime_request_glyph(rt, s);
        frames.drain(rt);
        EXPECT_TRUE(ops.empty()); // nothing written before an idle flush or destroy
        EXPECT_EQ(rt->cache_dirty, 1);
        font_runtime_destroy(rt);
    });
    // The hook is global and holds the address of a local, so it has to be removed before ops goes
    // out of scope.
    font_cache_set_file_hook(nullptr, nullptr);
    // Three glyphs fit on one page, so the list starts with that page's temporary file and its
    // final name. The index comes last, so it never names a page that is still to be written.
    ASSERT_EQ(ops.size(), 4u);
    EXPECT_NE(ops[0].find(".p000."), std::string::npos);
    EXPECT_NE(ops[0].find(".tmp"), std::string::npos);
    EXPECT_NE(ops[1].find(".p000."), std::string::npos);
    EXPECT_EQ(ops[3].substr(ops[3].size() - 4), ".jxa");
    EXPECT_EQ(ops[3].find(".p0"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Lanes, FontRuntimeLanes, ::testing::Values(1u, 2u, 8u),
                         [](const ::testing::TestParamInfo<u32> &i) { return std::to_string(i.param) + "_lanes"; });

TEST(FontRuntime, without_a_folder_nothing_touches_the_disk)
{
    ASSERT_TRUE(font_files_install());
    u32 ops = 0;
    font_cache_set_file_hook([](void *u, const char *) { ++*(u32 *)u; }, &ops);
    run_font_lanes(2, [](FontFrames &frames) {
        FontRuntime *rt = open_dejavu("");
        ASSERT_NE(rt, nullptr);
        EXPECT_EQ(rt->caching, 0);
        for (u32 s : inked_slots(rt, 70)) font_runtime_request_glyph(rt, s);
        frames.drain(rt);
        // Runs past the idle limit, where a runtime with caching on would have flushed.
        for (u32 f = 0; f < FONT_RUNTIME_IDLE_FLUSH + 2; ++f) frames.frame(rt);
        for (u32 p = 0; p < rt->page_count; ++p) EXPECT_EQ(rt->page_copies[p], nullptr);
        font_runtime_destroy(rt);
    });
    font_cache_set_file_hook(nullptr, nullptr);
    // Checked after destruction as well, since destroying a caching runtime also writes files.
    EXPECT_EQ(ops, 0u);
}

TEST(FontRuntime, idle_uploads_flush_a_dirty_cache_after_60_steps)
{
    ASSERT_TRUE(font_files_install());
    TempFolder folder;
    run_font_lanes(1, [&](FontFrames &frames) {
        FontRuntime *rt = open_dejavu(folder.path().c_str());
        ASSERT_NE(rt, nullptr);
        for (u32 s : inked_slots(rt, 5)) font_runtime_request_glyph(rt, s);
        frames.drain(rt);
        // drain stops with the last frame that had work, so the idle count starts here: one step
        // short of the limit the cache must still be dirty, and the next frame flushes it.
        for (u32 f = 0; f < FONT_RUNTIME_IDLE_FLUSH - 1; ++f) frames.frame(rt);
        EXPECT_EQ(rt->cache_dirty, 1);
        frames.frame(rt);
        EXPECT_EQ(rt->cache_dirty, 0);
        // Checked while the runtime is alive, so the files come from the idle flush and not from
        // destruction.
        EXPECT_EQ(cache_inconsistency(folder.path(), rt->base_name), "");
        EXPECT_TRUE(os_file_exists((folder / (std::string(rt->base_name) + ".jxa")).c_str()));
        font_runtime_destroy(rt);
    });
}

TEST(FontRuntime, a_long_cache_path_turns_caching_off)
{
    ASSERT_TRUE(font_files_install());
    TempFolder folder;
    // The last folder name alone is as long as the path capacity, so the path is too long wherever
    // the temporary folder lies.
    std::string deep = folder.path() + "/" + std::string(FONT_CACHE_PATH_CAPACITY, 'd');
    run_font_lanes(1, [&](FontFrames &) {
        LogWatch log;
        FontRuntime *rt = open_dejavu(deep.c_str());
        ASSERT_NE(rt, nullptr);
        EXPECT_EQ(rt->caching, 0);
        EXPECT_EQ(log.count("caching off"), 1u);
        font_runtime_destroy(rt);
    });
    EXPECT_FALSE(os_file_exists(deep.c_str()));
}

// Faces at the edges of the build: more code points than slots, and no units per em.
TEST(FontRuntime, faces_at_the_edges_of_the_build)
{
    ASSERT_TRUE(font_files_install());
    // The single group runs over 140,000 code points, more than the runtime has slots for.
    std::string wide = dejavu_with_table(
        "cmap", cmap_table({{3, 10, cmap_format12({{0x10000, 0x10000 + 140000}})}}));
    std::string head = dejavu_bytes();
    run_font_lanes(1, [&](FontFrames &) {
        FontRuntime *rt = font_runtime_create_os(os_font_from_bytes(wide), nullptr, nullptr, 1);
        ASSERT_NE(rt, nullptr);
        EXPECT_EQ(rt->glyph_count, FONT_RUNTIME_MAX_GLYPHS);
        // Slots follow the code points from 0x10000 up and are all taken, leaving no room for the
        // sentinel. In the unaltered face below, the sentinel holds the last slot.
        EXPECT_EQ(rt->glyphs[rt->glyph_count - 1].codepoint, 0x10000u + FONT_RUNTIME_MAX_GLYPHS - 1);
        EXPECT_EQ(rt->page_count, FONT_RUNTIME_MAX_GLYPHS / FONT_CELLS_PER_PAGE);
        font_runtime_destroy(rt);

        rt = open_dejavu(nullptr);
        ASSERT_NE(rt, nullptr);
        EXPECT_EQ(rt->glyphs[rt->glyph_count - 1].codepoint, MSDF_SENTINEL_CODEPOINT);
        EXPECT_EQ(rt->index->metrics[FONT_METRIC_EM_SIZE], 1.0f);
        font_runtime_destroy(rt);
    });
    // unitsPerEm is the big-endian u16 at byte 18 of 'head'.
    std::string font = dejavu_bytes();
    const u8 *d = (const u8 *)font.data();
    for (u32 i = 0, n = (u32)d[4] << 8 | d[5]; i < n; ++i) {
        const u8 *rec = d + 12 + 16 * i;
        if (memcmp(rec, "head", 4) != 0) continue;
        u32 off = (u32)rec[8] << 24 | (u32)rec[9] << 16 | (u32)rec[10] << 8 | rec[11];
        // Just these two bytes change and the table's checksum is left as it was; the face must
        // still open.
        font[off + 18] = font[off + 19] = 0;
    }
    run_font_lanes(1, [&](FontFrames &frames) {
        FontRuntime *rt = font_runtime_create_os(os_font_from_bytes(font), nullptr, nullptr, 2);
        ASSERT_NE(rt, nullptr);
        // With zero units per em there is nothing to divide by, so both scales fall back to 1
        // while the em size metric reports 0.
        EXPECT_EQ(rt->glyph_scale, 1.0);
        EXPECT_EQ(rt->index->metrics[FONT_METRIC_EM_SIZE], 0.0f);
        EXPECT_EQ(rt->index->kern_scale, 1.0f);
        // At one em per font unit the generator shrinks the glyph into its cell.
        font_runtime_request_glyph(rt, slot_of(rt, 'A'));
        frames.drain(rt);
        EXPECT_EQ(rt->glyphs[slot_of(rt, 'A')].has_cell, 1u);
        font_runtime_destroy(rt);
    });
}

TEST(FontRuntime, bad_face_bytes_release_the_font_and_the_arena)
{
    struct Case {
        const char *what;
        std::string bytes;
        const char *line;
    };
    std::string garbage(200, 'x');
    // Well formed as an sfnt, so it passes the table check and is turned down one step later, for
    // having no outlines.
    std::string no_outlines = sfnt_build({{"cmap", cmap_table({{3, 1, cmap_format4({{0x41, 0x5A}})}})},
                                          {"maxp", maxp_table(30)}});
    // A face whose cmap says it holds 32,767 encoding records: refused before stb_truetype
    // walks them past the end of the bytes.
    std::string head(54, '\0');
    // Makes the big-endian units per em 0x0400, which is 1024.
    head[18] = 0x04;
    std::string cmap = cmap_table({{3, 1, cmap_format4({{0x41, 0x5A}})}});
    cmap[2] = 0x7F;
    cmap[3] = (char)0xFF;
    std::string records_past_end = sfnt_build({{"cmap", cmap}, {"head", head}, {"hhea", hhea_table(800, -200, 0, 1)},
                                               {"maxp", maxp_table(2)}, {"loca", std::string(12, '\0')},
                                               {"glyf", std::string(4, '\0')}, {"hmtx", std::string(4, '\0')}});
    const Case cases[] = {
        {"not an sfnt", garbage, "font runtime: face 0 of 200 bytes is not an sfnt font (or a table lies past the end)"},
        {"no glyph tables", no_outlines, "font runtime: stb_truetype rejected face 0 (no cmap, glyf or CFF)"},
        {"cmap records past the end", records_past_end, "font runtime: stb_truetype rejected face 0 (no cmap, glyf or CFF)"},
    };
    for (const Case &c : cases) {
        OsFont *font = os_font_from_bytes(c.bytes);
        Arena *arena = font_runtime_arena_create();
        // Read before the call, because the arena itself must not be touched once creation has
        // failed.
        void *arena_memory = arena->buffer;
        LogWatch log;
        EXPECT_EQ(font_runtime_create_os(font, arena, nullptr, 3), nullptr) << c.what;
        EXPECT_EQ(log.count(c.line), 1u) << c.what << "\n" << log.text();
        // A failed creation still takes ownership of both the font and the arena. The pointers
        // serve here as addresses to probe and are not read through.
        EXPECT_TRUE(is_unmapped(font)) << c.what;
        EXPECT_TRUE(is_unmapped(arena_memory)) << c.what;
    }
}

} // namespace
