// The font disk cache: crafted index and page files for every load check, the write protocol
// under failures and interruptions, names and the page hash.
#include "font/font_runtime_fixture.h"

#include "lib/random.h"
#include "lib/reflect.h"
#include "os/os_font.h"
#include "support/font_files.h"
#include "support/gpu_record/gpu_texture_record.h"
#include "support/log_watch.h"
#include "support/many_files.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <math.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

namespace {

// A cache described field by field, written with the blob builder like the runtime writes it.
struct CacheSpec {
    std::vector<MsdfGlyph> glyphs;
    std::vector<std::string> names; // one per page
    u16 class1_count = 0;
    std::vector<u32> rows = {0};
};

MsdfGlyph glyph_in_cell(u32 code_point, u32 cell)
{
    MsdfGlyph g{};
    g.codepoint = code_point;
    g.advance = 0.5f;
    g.has_cell = 1;
    g.page = cell >> 8;
    u32 c = cell & 255;
    f32 x = (f32)((c & 15) * 64), y = (f32)((15 - c / 16) * 64);
    g.atlas_left = x + 0.5f;
    g.atlas_bottom = y + 0.5f;
    g.atlas_right = x + 40.5f;
    g.atlas_top = y + 50.5f;
    return g;
}

// count glyphs, the first `resident` in cells 0, 1, 2, ...
CacheSpec cache_spec(u32 count, u32 resident)
{
    CacheSpec s;
    for (u32 i = 0; i < count; ++i) {
        MsdfGlyph g = glyph_in_cell(0x20 + i, i);
        if (i >= resident) g = MsdfGlyph{0x20 + i, 0.5f};
        s.glyphs.push_back(g);
    }
    s.names.resize((count + 255) / 256);
    return s;
}

std::string build_index(const CacheSpec &s)
{
    Arena *arena = arena_create_core(JX_MB(64), 0);
    Allocator out;
    arena_allocator(&out, arena);
    BlobBuilder b;
    blob_builder_begin(&b, arena);
    UIFontBlobAsset *root = (UIFontBlobAsset *)blob_builder_alloc(&b, sizeof(UIFontBlobAsset), 16).ptr;
    root->header.layout_hash = FONT_CACHE_LAYOUT_HASH;
    root->header.flags = FONT_CACHE_VERSION;
    root->kern_class1_count = s.class1_count;
    root->kern_scale = 1.0f / 2048;
    void *g = blob_builder_array(&b, &root->glyphs, (u32)s.glyphs.size(), 52, 4, type_hash32("MsdfGlyph"));
    if (!s.glyphs.empty()) memcpy(g, s.glyphs.data(), s.glyphs.size() * 52);
    void *r = blob_builder_array(&b, &root->kern_row_offset, (u32)s.rows.size(), 4, 4, type_hash32("u32"));
    memcpy(r, s.rows.data(), s.rows.size() * 4);
    blob_builder_array(&b, &root->kern_matrix, 0, 4, 4, type_hash32("MsdfKernMatrixEntry"));
    blob_builder_array(&b, &root->kern_exceptions, 0, 12, 4, type_hash32("MsdfKernException"));
    StringBlob *names = (StringBlob *)blob_builder_array(&b, &root->page_paths, (u32)s.names.size(), 8, 4,
                                                         type_hash32("StringBlob"));
    for (size_t p = 0; p < s.names.size(); ++p)
        blob_builder_string(&b, &names[p], s.names[p].data(), (u32)s.names[p].size());
    u32 size = 0;
    void *blob = blob_builder_finish(&b, &root->header, FONT_INDEX_TYPE, &out, &size);
    std::string bytes((const char *)blob, size);
    arena_destroy(arena);
    return bytes;
}

std::string build_page(u32 page, const std::vector<u8> &pixels)
{
    Arena *arena = arena_create_core(JX_MB(64), 0);
    Allocator out;
    arena_allocator(&out, arena);
    BlobBuilder b;
    blob_builder_begin(&b, arena);
    UIFontPageBlobAsset *root =
        (UIFontPageBlobAsset *)blob_builder_alloc(&b, sizeof(UIFontPageBlobAsset), 16).ptr;
    root->header.layout_hash = FONT_CACHE_LAYOUT_HASH;
    root->page_index = page;
    root->width = root->height = 1024;
    u8 *px = (u8 *)blob_builder_array(&b, &root->pixels, FONT_PAGE_BYTES, 1, 1, type_hash32("u8"));
    memcpy(px, pixels.data(), FONT_PAGE_BYTES);
    u32 size = 0;
    void *blob = blob_builder_finish(&b, &root->header, FONT_PAGE_TYPE, &out, &size);
    std::string bytes((const char *)blob, size);
    arena_destroy(arena);
    return bytes;
}

std::vector<u8> page_pixels(u32 seed)
{
    std::vector<u8> px(FONT_PAGE_BYTES);
    for (size_t i = 0; i < px.size(); ++i) px[i] = (u8)(i * 31 + seed * 7 + (i >> 12));
    return px;
}

// Writes a page file for every page the cache description holds and names each one in it.
void write_pages(const std::string &folder, const std::string &base, CacheSpec &s)
{
    for (u32 p = 0; p < s.names.size(); ++p) {
        std::vector<u8> px = page_pixels(p);
        char name[64];
        font_cache_page_name(base.c_str(), p, font_page_hash(px.data()), name, sizeof name);
        s.names[p] = name;
        ASSERT_TRUE(write_bytes(folder + "/" + name, build_page(p, px)));
    }
}

// Opens DejaVu Sans over the folder on one lane; returns what the log said.
std::string open_and_close(const std::string &folder, bool *loaded = nullptr, u32 *resident = nullptr)
{
    std::string text;
    run_font_lanes(1, [&](FontFrames &) {
        LogWatch log;
        OsFont *font = font_files_open("DejaVu Sans", false);
        FontRuntime *rt = font_runtime_create_os(font, nullptr, folder.c_str(), os_font_hash(font));
        ASSERT_NE(rt, nullptr);
        if (loaded) *loaded = log.count("font runtime: loaded cache") == 1;
        if (resident) *resident = rt->next_cell;
        font_runtime_destroy(rt);
        text = log.text();
    });
    return text;
}

// A face's cache files are named by its content hash in decimal.
std::string dejavu_base()
{
    OsFont *font = font_files_open("DejaVu Sans", false);
    std::string base = "font_" + std::to_string(os_font_hash(font));
    os_font_close(font);
    return base;
}

class FontCache : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(font_files_install());
        gpu_record_reset();
        base_ = dejavu_base();
    }
    std::string base_;
};

TEST_F(FontCache, a_sound_cache_loads_with_its_pages)
{
    TempFolder folder;
    CacheSpec s = cache_spec(300, 257);
    write_pages(folder.path(), base_, s);
    ASSERT_TRUE(write_bytes(folder / (base_ + ".jxa"), build_index(s)));
    bool loaded = false;
    u32 resident = 0;
    std::string log = open_and_close(folder.path(), &loaded, &resident);
    EXPECT_TRUE(loaded) << log;
    EXPECT_EQ(resident, 257u);
    EXPECT_NE(log.find("font runtime: loaded cache (300 glyphs, 257 resident, 2 pages)"), std::string::npos) << log;
    EXPECT_EQ(gpu_record().makes, 2u);
    EXPECT_EQ(gpu_record().textures[0].texels, page_pixels(0));
}

// Every reason a cache is discarded, each from one crafted change to a sound cache.
TEST_F(FontCache, each_bad_cache_is_discarded_with_its_reason)
{
    using Index = std::string;
    struct Case {
        const char *reason;
        std::function<void(CacheSpec &)> spec; // applied before the files are written
        std::function<void(Index &, const std::string &folder, const CacheSpec &)> after;
        u64 sparse_size = 0; // the index file grown to this size, without writing the bytes
    };
    auto root_of = [](Index &i) { return (UIFontBlobAsset *)i.data(); };
    const Case cases[] = {
        {"index truncated", nullptr, [](Index &i, auto &, auto &) { i.resize(191); }},
        {"index header", nullptr, [](Index &i, auto &, auto &) { i.push_back(0); }},
        {"index header", nullptr, [&](Index &i, auto &, auto &) { root_of(i)->header.layout_hash = 0; }},
        // Cells made by another version of the glyph generator are not reused.
        {"index header", nullptr, [&](Index &i, auto &, auto &) { root_of(i)->header.flags = 0; }},
        {"index header", nullptr, [&](Index &i, auto &, auto &) { root_of(i)->header.flags = FONT_CACHE_VERSION + 1; }},
        {"index array bounds", nullptr, [&](Index &i, auto &, auto &) { root_of(i)->glyphs.size += 52 * 1000; }},
        {"index array bounds", nullptr, [&](Index &i, auto &, auto &) { root_of(i)->kern_matrix.offset = -200; root_of(i)->kern_matrix.size = 4; }},
        // Typed reads need aligned arrays.
        {"index array bounds", nullptr, [&](Index &i, auto &, auto &) { root_of(i)->kern_row_offset.offset += 2; }},
        {"kerning rows", nullptr, [&](Index &i, auto &, auto &) { root_of(i)->kern_class1_count = 1; }},
        // The right number of rows, but row 1 ends past the (empty) matrix: kerning would
        // read past it. The cooked-font check refuses the same index.
        {"kerning rows", [](CacheSpec &s) {
             s.class1_count = 2;
             s.rows = {0, 0, 7};
         }, nullptr},
        {"page count", [](CacheSpec &s) { s.names.resize(1); }, nullptr},
        {"page count", [](CacheSpec &s) { s.names.resize(3); }, nullptr},
        {"page name", [](CacheSpec &s) { s.names[1] = std::string(64, 'n'); }, nullptr},
        {"page name", [](CacheSpec &s) { s.names[1] = "../escape.jxa"; }, nullptr},
        {"page name", nullptr, [](Index &i, auto &, auto &) {
             // The last string is the last bytes of the file: its NUL would lie past the end.
             i.resize(i.size() - 4);
             ((UIFontBlobAsset *)i.data())->header.asset_size = i.size();
         }},
        {"glyph order", [](CacheSpec &s) { std::swap(s.glyphs[3].codepoint, s.glyphs[4].codepoint); }, nullptr},
        {"glyph cell", [](CacheSpec &s) { s.glyphs[5] = glyph_in_cell(s.glyphs[5].codepoint, 4); }, nullptr},
        {"glyph cell", [](CacheSpec &s) { s.glyphs[6].atlas_right = s.glyphs[6].atlas_left - 0.5f + 64.6f; }, nullptr},
        {"glyph cell", [](CacheSpec &s) { s.glyphs[7].page = 2; }, nullptr},
        // On the top edge the row number would be 16, a cell past the page.
        {"glyph cell", [](CacheSpec &s) {
             s.glyphs[8].atlas_bottom = s.glyphs[8].atlas_top = 1024.0f;
         }, nullptr},
        {"glyph cell", [](CacheSpec &s) { s.glyphs[9].atlas_left = 0.0f / 0.0f; }, nullptr},
        // Corners past the page's float range: glyph 240 lies in the bottom row and glyph 0 in
        // the first column, where an unchecked conversion's 0 would land them in their own cells.
        {"glyph cell", [](CacheSpec &s) { s.glyphs[240].atlas_bottom = 2.7e36f; }, nullptr},
        {"glyph cell", [](CacheSpec &s) { s.glyphs[0].atlas_left = INFINITY; }, nullptr},
        {"glyph cell", [](CacheSpec &s) { s.names[1].clear(); }, nullptr},
        {"cell gap", [](CacheSpec &s) {
             for (u32 i = 0; i < s.glyphs.size(); ++i) s.glyphs[i] = MsdfGlyph{0x20 + i, 0.5f};
             s.glyphs[0] = glyph_in_cell(0x20, 0);
             s.glyphs[1] = glyph_in_cell(0x21, 1);
             s.glyphs[2] = glyph_in_cell(0x22, 3);
         }, nullptr},
        // Huge files are refused before they are read; a page one byte longer than it says.
        {"index header", nullptr, nullptr, 300u << 20},
        // Sound indexes the runtime's arena cannot hold: more glyphs than a face gives (5 MB,
        // refused after reading), and one larger than the arena (refused before reading).
        {"index too large", [](CacheSpec &s) {
             for (u32 i = (u32)s.glyphs.size(); i <= FONT_RUNTIME_MAX_GLYPHS; ++i) s.glyphs.push_back(MsdfGlyph{0x20 + i, 0.5f});
             s.names.resize((s.glyphs.size() + 255) / 256);
         }, nullptr},
        {"index too large", nullptr, [&](Index &i, auto &, auto &) { root_of(i)->header.asset_size = JX_MB(70); },
         JX_MB(70)},
        {"page file", nullptr, [](Index &, const std::string &folder, const CacheSpec &s) {
             EXPECT_EQ(truncate((folder + "/" + s.names[1]).c_str(), 300 << 20), 0);
         }},
        {"page file", nullptr, [](Index &, const std::string &folder, const CacheSpec &s) {
             std::string page = read_bytes(folder + "/" + s.names[1]);
             write_bytes(folder + "/" + s.names[1], page + "x");
         }},
        {"page file", nullptr, [](Index &, const std::string &folder, const CacheSpec &s) {
             std::string page = read_bytes(folder + "/" + s.names[0]);
             page[88 + 5000] ^= 1;
             write_bytes(folder + "/" + s.names[0], page);
         }},
        {"page file", nullptr, [](Index &, const std::string &folder, const CacheSpec &s) {
             write_bytes(folder + "/" + s.names[0], read_bytes(folder + "/" + s.names[1]));
         }},
    };
    for (const Case &c : cases) {
        TempFolder folder;
        CacheSpec s = cache_spec(300, 257);
        write_pages(folder.path(), base_, s);
        if (c.spec) c.spec(s);
        Index index = build_index(s);
        if (c.after) c.after(index, folder.path(), s);
        ASSERT_TRUE(write_bytes(folder / (base_ + ".jxa"), index));
        if (c.sparse_size) {
            ASSERT_EQ(truncate((folder / (base_ + ".jxa")).c_str(), (off_t)c.sparse_size), 0);
        }
        // Files of other fonts and a leftover of this one.
        write_bytes(folder / "font_12345.jxa", "other");
        write_bytes(folder / "font_12345.p000.0000000000000000.jxa", "other");
        write_bytes(folder / (base_ + "x.jxa"), "other");
        write_bytes(folder / (base_ + ".p009.0123456789abcdef.jxa.tmp"), "stale");

        bool loaded = true;
        std::string log = open_and_close(folder.path(), &loaded);
        EXPECT_FALSE(loaded) << c.reason;
        std::string line = "font cache: discarding " + folder.path() + "/" + base_ + ".jxa (" + c.reason + "), rebuilding";
        EXPECT_NE(log.find(line), std::string::npos) << c.reason << "\n" << log;
        std::vector<std::string> left = folder_files(folder.path());
        std::sort(left.begin(), left.end());
        std::vector<std::string> kept = {base_ + "x.jxa", "font_12345.jxa",
                                         "font_12345.p000.0000000000000000.jxa"};
        std::sort(kept.begin(), kept.end());
        EXPECT_EQ(left, kept) << c.reason;
        EXPECT_EQ(gpu_record_live_count(), 0u) << c.reason;
    }
}

TEST_F(FontCache, a_missing_index_rebuilds_quietly)
{
    TempFolder folder;
    write_bytes(folder / (base_ + ".p000.0123456789abcdef.jxa"), "kept");
    std::string log = open_and_close(folder.path());
    EXPECT_EQ(log.find("font cache:"), std::string::npos) << log;
    EXPECT_TRUE(os_file_exists((folder / (base_ + ".p000.0123456789abcdef.jxa")).c_str()));
}

// Discarding one face's cache walks the folder in fixed memory, however many other files it
// holds (20,000 hard links here), and deletes that face's files only.
TEST(FontCacheDelete, a_folder_of_20000_other_files_is_walked_in_fixed_memory)
{
    ManyFilesFolder folder;
    const std::string &dir = folder.path();
    ASSERT_TRUE(write_bytes(dir + "/source", "x"));
    ASSERT_TRUE(folder.link_many(dir + "/source", "font_%010u.p000.0123456789abcdef.jxa", 20000));
    const char *gone[] = {"font_42.jxa", "font_42.p000.0123456789abcdef.jxa", "font_42.p001.jxa.tmp"};
    const char *kept[] = {"font_420.jxa", "font_4.jxa", "font_42"};
    for (const char *n : gone) ASSERT_TRUE(write_bytes(dir + "/" + n, "x"));
    for (const char *n : kept) ASSERT_TRUE(write_bytes(dir + "/" + n, "x"));
    auto rt = std::make_unique<FontRuntime>();
    rt->cache_folder = (char *)dir.c_str();
    cstr_copy(rt->base_name, "font_42", sizeof rt->base_name);
    u64 scratch = 0;
    run_font_lanes(1, [&](FontFrames &) {
        scratch = scratch_committed_by([&] { font_cache_delete_files(rt.get(), nullptr, 0); });
    });
    EXPECT_LT(scratch, JX_MB(1));
    for (const char *n : gone) EXPECT_FALSE(os_file_exists((dir + "/" + n).c_str())) << n;
    for (const char *n : kept) EXPECT_TRUE(os_file_exists((dir + "/" + n).c_str())) << n;
    EXPECT_EQ(folder_names(dir).size(), 20000u + 1 + 3);
}

TEST(FontCacheIndex, page_count_follows_the_glyph_count)
{
    struct Case {
        u32 glyphs, pages;
        const char *reason;
    } cases[] = {{256, 1, nullptr}, {256, 2, "page count"}, {257, 2, nullptr}, {257, 1, "page count"},
                 {1, 1, nullptr}, {0, 0, "page count"}};
    for (const Case &c : cases) {
        CacheSpec s = cache_spec(c.glyphs, 0);
        s.names.assign(c.pages, "");
        std::string index = build_index(s);
        const char *why = font_runtime_validate_index(index.data(), index.size());
        EXPECT_STREQ(why, c.reason) << c.glyphs << " glyphs, " << c.pages << " pages";
    }
}

TEST(FontCacheNames, page_numbers_and_hashes_in_file_names)
{
    struct Case {
        u64 key;
        const char *base;
    } bases[] = {{0, "font_0"}, {42, "font_42"}, {~0ull, "font_18446744073709551615"}};
    for (const Case &c : bases) {
        char base[64];
        font_cache_base_name(c.key, base, sizeof base);
        EXPECT_STREQ(base, c.base);
    }
    char name[64];
    font_cache_page_name("font_42", 7, 0xabcull, name, sizeof name);
    EXPECT_STREQ(name, "font_42.p007.0000000000000abc.jxa");
    font_cache_page_name("font_42", 1234, ~0ull, name, sizeof name);
    EXPECT_STREQ(name, "font_42.p1234.ffffffffffffffff.jxa");
}

// The page hash is the published wyhash for an input of 4 MiB, step by step.
TEST(FontCacheNames, page_hash_follows_the_published_steps)
{
    std::vector<u8> px = page_pixels(3);
    auto r = [&](u64 k) { u64 v; memcpy(&v, px.data() + k, 8); return v; };
    auto mum = [](u64 &a, u64 &b) { unsigned __int128 m = (unsigned __int128)a * b; a = (u64)m; b = (u64)(m >> 64); };
    auto mix = [&](u64 a, u64 b) { mum(a, b); return a ^ b; };
    const u64 p0 = 0xa0761d6478bd642full, p1 = 0xe7037ed1a0b428dbull, p2 = 0x8ebc6af09c88c6e3ull,
              p3 = 0x589965cc75374cc3ull;
    u64 seed = mix(p0, p1), see1 = seed, see2 = seed;
    for (u64 b = 0; b + 48 <= FONT_PAGE_BYTES; b += 48) {
        seed = mix(r(b) ^ p1, r(b + 8) ^ seed);
        see1 = mix(r(b + 16) ^ p2, r(b + 24) ^ see1);
        see2 = mix(r(b + 32) ^ p3, r(b + 40) ^ see2);
    }
    seed ^= see1 ^ see2;
    u64 a = r(4194288) ^ p1, b = r(4194296) ^ seed;
    mum(a, b);
    EXPECT_EQ(font_page_hash(px.data()), mix(a ^ p0 ^ 4194304ull, b ^ p1));
}

// A session that fills pages and flushes often: wherever it stops after a file operation, the
// index on disk names pages that exist with the content their names carry.
TEST_F(FontCache, every_stop_leaves_a_consistent_cache)
{
    TempFolder folder;
    struct Watch {
        std::string folder, base;
        u32 ops = 0;
        std::vector<std::string> faults;
    } watch{folder.path(), base_};
    font_cache_set_file_hook([](void *u, const char *) {
        Watch *w = (Watch *)u;
        ++w->ops;
        std::string why = cache_inconsistency(w->folder, w->base);
        if (!why.empty()) w->faults.push_back(why);
    }, &watch);
    for (u32 session = 0; session < 2; ++session) {
        run_font_lanes(2, [&](FontFrames &frames) {
            OsFont *font = font_files_open("DejaVu Sans", false);
            FontRuntime *rt = font_runtime_create_os(font, nullptr, folder.path().c_str(), os_font_hash(font));
            ASSERT_NE(rt, nullptr);
            u32 start = rt->next_cell;
            u32 requested = 0;
            for (u32 i = 0; i < rt->glyph_count && requested < 180; ++i) {
                u32 cp = rt->glyphs[i].codepoint;
                if (rt->glyph_state[i] || cp <= 0x20 || cp >= 0x2000 || cp == 0xA0 || cp == 0xAD || (cp >= 0x300 && cp < 0x370)) continue;
                font_runtime_request_glyph(rt, i);
                ++requested;
                if (requested % 50 == 0) {
                    frames.drain(rt);
                    for (u32 f = 0; f < FONT_RUNTIME_IDLE_FLUSH; ++f) frames.frame(rt);
                }
            }
            frames.drain(rt);
            EXPECT_EQ(rt->next_cell, start + 180);
            font_runtime_destroy(rt);
        });
    }
    font_cache_set_file_hook(nullptr, nullptr);
    EXPECT_GT(watch.ops, 20u);
    EXPECT_TRUE(watch.faults.empty()) << watch.faults.size() << " faults, first: " << watch.faults[0];
    bool loaded = false;
    u32 resident = 0;
    open_and_close(folder.path(), &loaded, &resident);
    EXPECT_TRUE(loaded);
    EXPECT_EQ(resident, 360u);
    // Only the index and the two pages' current files remain.
    EXPECT_EQ(folder_files(folder.path()).size(), 3u);
}

// A FIFO or a link where a cache file's temporary goes: the write fails at once and writes
// into nothing else.
TEST(FontCacheWrite, no_write_blocks_on_or_writes_through_its_temporary_name)
{
    for (Obstacle what : {Obstacle::fifo, Obstacle::link}) {
        TempFolder folder;
        std::string path = folder / "font_1.jxa", victim = folder / "victim";
        ASSERT_TRUE(write_bytes(path, "old index"));
        ASSERT_TRUE(write_bytes(victim, "not the game's"));
        ASSERT_TRUE(put_obstacle(what, path + ".tmp", victim));
        testing::internal::CaptureStderr();
        EXPECT_FALSE(font_cache_write_file(path.c_str(), "new index", 9));
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(read_bytes(path), "old index");
        EXPECT_EQ(read_bytes(victim), "not the game's");
    }
}

// A failed index write keeps the previous index and every page it names.
TEST_F(FontCache, a_failed_index_write_keeps_the_previous_cache)
{
    TempFolder folder;
    auto session = [&](u32 glyphs, bool expect_write_failure) {
        run_font_lanes(1, [&](FontFrames &frames) {
            OsFont *font = font_files_open("DejaVu Sans", false);
            FontRuntime *rt = font_runtime_create_os(font, nullptr, folder.path().c_str(), os_font_hash(font));
            ASSERT_NE(rt, nullptr);
            u32 requested = 0;
            for (u32 i = 0; i < rt->glyph_count && requested < glyphs; ++i) {
                u32 cp = rt->glyphs[i].codepoint;
                if (rt->glyph_state[i] || cp <= 0x20 || cp >= 0x80) continue;
                font_runtime_request_glyph(rt, i);
                ++requested;
            }
            frames.drain(rt);
            LogWatch log;
            font_runtime_destroy(rt);
            EXPECT_EQ(log.count("font cache: could not write " + folder.path() + "/" + base_ +
                                ".jxa (retried at the next flush)"),
                      expect_write_failure ? 1u : 0u);
        });
    };
    session(10, false);
    std::string before = read_bytes(folder / (base_ + ".jxa"));
    ASSERT_FALSE(before.empty());
    // Tests run as root: a folder in the way is what makes the write fail.
    ASSERT_EQ(mkdir((folder / (base_ + ".jxa.tmp")).c_str(), 0755), 0);
    session(10, true);
    EXPECT_EQ(read_bytes(folder / (base_ + ".jxa")), before);
    EXPECT_EQ(cache_inconsistency(folder.path(), base_), "");
    bool loaded = false;
    u32 resident = 0;
    rmdir((folder / (base_ + ".jxa.tmp")).c_str());
    open_and_close(folder.path(), &loaded, &resident);
    EXPECT_TRUE(loaded);
    EXPECT_EQ(resident, 10u);
}

} // namespace
