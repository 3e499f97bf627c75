// The reader and the sfnt backend on installed fonts, checked against stb_truetype's own
// view of them, and on damaged copies of them.
#include "engine/font/msdf_shape.h"
#include "engine/font/otf_reader.h"
#include "engine/font/sfnt_face.h"

#include "font/font_face.h"
#include "lib/memory.h"
#include "lib/thread_context.h"
#include "support/kern_lookup.h"
#include "support/sfnt_builder.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

class FontFaceTest : public testing::TestWithParam<TestFont> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(face.open(GetParam())) << GetParam().name << " (fonts-dejavu-core, fonts-inter)";
        arena = arena_create(JX_GB(4), JX_MB(1), __FILE__, __LINE__);
        arena_allocator(&alloc, arena);
    }
    void TearDown() override { arena_destroy(arena); }

    std::vector<u32> codepoints()
    {
        std::vector<u32> out(131072);
        OtfSlice font{face.data, face.size};
        u32 n = otf_cmap_codepoints(otf_find_table(font, face.offset, OTF_TAG('c', 'm', 'a', 'p')),
                                    sfnt_glyph_index, &face.sfnt, out.data(), (u32)out.size(), &alloc);
        out.resize(n);
        return out;
    }

    TestFace face;
    Arena *arena = nullptr;
    Allocator alloc{};
};

TEST_P(FontFaceTest, code_points_are_those_the_reference_maps)
{
    std::vector<u32> got = codepoints();
    std::vector<u32> want;
    for (u32 cp = 0; cp <= 0x10FFFF; ++cp) {
        if ((cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFF) continue;
        if (face.ref.glyph_index(cp) != 0) want.push_back(cp);
    }
    EXPECT_GT(got.size(), 500u);
    EXPECT_EQ(got, want);
    for (u32 cp : {0x41u, 0xE9u, 0x2192u}) EXPECT_EQ(sfnt_glyph_index(&face.sfnt, cp), face.ref.glyph_index(cp));
}

TEST_P(FontFaceTest, advances_and_outlines_match_the_reference)
{
    int glyphs = face.ref.glyph_count();
    ASSERT_GT(glyphs, 100);
    for (int g = 0; g < glyphs; ++g) {
        ASSERT_EQ(sfnt_glyph_advance(&face.sfnt, g), face.ref.advance(g)) << "glyph " << g;
        TempScope scope = temp_scope_begin(arena);
        // The reference's vertices turned into commands here, one for one.
        std::vector<MsdfPathCommand> cmds;
        for (const GlyphReferenceVertex &v : face.ref.shape(g)) {
            i32 kind = v.type == 1 ? MSDF_CMD_MOVE : v.type == 2 ? MSDF_CMD_LINE : v.type == 3 ? MSDF_CMD_QUAD : MSDF_CMD_CUBIC;
            MsdfPathCommand c{kind, 0, 0, 0, 0, v.x, v.y};
            if (kind >= MSDF_CMD_QUAD) c.c1x = v.cx, c.c1y = v.cy;
            if (kind == MSDF_CMD_CUBIC) c.c2x = v.cx1, c.c2y = v.cy1;
            cmds.push_back(c);
        }
        MsdfShape want{}, got{};
        i32 want_ok = cmds.empty() ? 0 : msdf_shape_from_path(&want, cmds.data(), (u32)cmds.size(), &alloc);
        ASSERT_EQ(sfnt_glyph_outline(&face.sfnt, g, &got, &alloc), want_ok) << "glyph " << g;
        ASSERT_EQ(got.contour_count, want.contour_count) << "glyph " << g;
        for (u32 c = 0; c < got.contour_count; ++c) {
            const MsdfContour &a = got.contours[c], &b = want.contours[c];
            ASSERT_EQ(a.count, b.count) << "glyph " << g;
            for (u32 e = 0; e < a.count; ++e) {
                ASSERT_EQ(a.edges[e].degree, b.edges[e].degree);
                for (int k = 0; k <= a.edges[e].degree; ++k) {
                    ASSERT_EQ(a.edges[e].p[k].x, b.edges[e].p[k].x) << "glyph " << g;
                    ASSERT_EQ(a.edges[e].p[k].y, b.edges[e].p[k].y) << "glyph " << g;
                }
                // Closed: every edge ends where the next begins.
                const MsdfEdge &cur = a.edges[e], &next = a.edges[(e + 1) % a.count];
                ASSERT_EQ(cur.p[cur.degree].x, next.p[0].x) << "glyph " << g;
                ASSERT_EQ(cur.p[cur.degree].y, next.p[0].y) << "glyph " << g;
            }
        }
        temp_scope_end(scope);
    }
    EXPECT_EQ(sfnt_glyph_advance(&face.sfnt, glyphs + 1000), face.ref.advance(glyphs - 1));
    EXPECT_EQ(sfnt_units_per_em(&face.sfnt), (u32)face.ref.units_per_em());
}

TEST_P(FontFaceTest, kerning_tables_reproduce_every_pair)
{
    std::vector<u32> cps = codepoints();
    std::vector<u32> glyph_ids;
    for (u32 cp : cps) glyph_ids.push_back((u32)sfnt_glyph_index(&face.sfnt, cp));
    glyph_ids.push_back(0); // the end sentinel
    u32 slots = (u32)glyph_ids.size();
    OtfKernPairs pairs = otf_kern_pairs(face.data, face.size, face.offset, glyph_ids.data(), slots, &alloc);
    OtfKernTables t = otf_kern_tables(face.data, face.size, face.offset, glyph_ids.data(), slots, &alloc);
    ASSERT_GT(pairs.count, 100u) << "a kerned font";
    // Real faces stay far inside the work budget.
    EXPECT_FALSE(pairs.exhausted);
    EXPECT_LT(pairs.steps, (OTF_KERN_WORK_BASE + (u64)OTF_KERN_WORK_PER_BYTE * face.size) / 4);
    if (GetParam().family == std::string("Inter")) {
        EXPECT_GT(t.matrix_count, 0u);
    }

    std::map<std::pair<u32, u32>, i32> want;
    std::vector<std::vector<u32>> slots_of(pairs.glyph_count);
    for (u32 s = 0; s < slots; ++s) {
        if (glyph_ids[s] < pairs.glyph_count) slots_of[glyph_ids[s]].push_back(s);
    }
    u64 checked = 0;
    for (u32 i = 0; i < pairs.count; ++i) {
        u32 first = pairs.pairs[i].key >> 16, second = pairs.pairs[i].key & 0xFFFF;
        ASSERT_NE(pairs.pairs[i].value, 0);
        for (u32 l : slots_of[first]) {
            for (u32 r : slots_of[second]) {
                ASSERT_EQ(kern_lookup(t, l, r), pairs.pairs[i].value) << "slots " << l << ", " << r;
                want[{l, r}] = pairs.pairs[i].value;
                ++checked;
            }
        }
    }
    EXPECT_GT(checked, 100u);
    std::mt19937 rng(7);
    std::uniform_int_distribution<u32> pick(0, slots - 1);
    u32 others = 0;
    for (int i = 0; i < 200000; ++i) {
        u32 l = pick(rng), r = pick(rng);
        if (want.count({l, r})) continue;
        ASSERT_EQ(kern_lookup(t, l, r), 0) << "slots " << l << ", " << r;
        ++others;
    }
    EXPECT_GT(others, 100000u);
}

INSTANTIATE_TEST_SUITE_P(Fonts, FontFaceTest, testing::ValuesIn(kTestFonts),
                         [](const testing::TestParamInfo<TestFont> &info) { return test_font_name(info.param); });

// A TrueType face stb_truetype accepts, with empty glyphs and the hmtx table last.
std::string crafted_face(uint16_t long_metrics, const std::string &hmtx)
{
    std::string head(54, '\0');
    head[18] = 0x04; // unitsPerEm 1024
    std::string loca(12, '\0');
    return sfnt_build({{"cmap", cmap_table({{3, 1, cmap_format4({{0x41, 0x45}})}})},
                       {"head", head},
                       {"hhea", hhea_table(800, -200, 0, long_metrics)},
                       {"maxp", maxp_table(5)},
                       {"loca", loca},
                       {"glyf", std::string(4, '\0')},
                       {"hmtx", hmtx}});
}

TEST(SfntFace, advances_read_inside_the_bytes_only)
{
    std::string two_metrics;
    for (uint32_t v : {500u, 0u, 0xFFF6u, 0u}) sfnt_put16(two_metrics, v); // 500, then -10
    std::string short_hmtx;
    for (uint32_t v : {700u, 0u}) sfnt_put16(short_hmtx, v); // says 5 metrics, holds 1
    struct Case {
        const char *name;
        std::string font;
        i32 glyph, advance;
    } cases[] = {
        {"own long metric", crafted_face(2, two_metrics), 0, 500},
        {"signed advance", crafted_face(2, two_metrics), 1, -10},
        {"past the long metrics: the last one", crafted_face(2, two_metrics), 4, -10},
        {"entry past the end of the bytes", crafted_face(5, short_hmtx), 3, 0},
        {"entry inside", crafted_face(5, short_hmtx), 0, 700},
        {"no long metrics", crafted_face(0, short_hmtx), 0, 0},
    };
    for (const Case &c : cases) {
        std::vector<u8> bytes(c.font.begin(), c.font.end()); // exactly sized for the sanitizer
        u32 offset = 1;
        ASSERT_TRUE(otf_locate_face(bytes.data(), (u32)bytes.size(), 0, &offset)) << c.name;
        SfntFace face;
        ASSERT_TRUE(sfnt_face_init(&face, bytes.data(), (u32)bytes.size(), offset)) << c.name;
        EXPECT_EQ(sfnt_glyph_advance(&face, c.glyph), c.advance) << c.name;
        EXPECT_EQ(sfnt_units_per_em(&face), 1024u);
        EXPECT_EQ(sfnt_glyph_index(&face, 0x42), 0x43) << c.name; // idDelta 1
        EXPECT_EQ(sfnt_glyph_index(&face, 0x50), 0) << c.name;
        Arena *arena = arena_create(JX_MB(1), 0, __FILE__, __LINE__);
        Allocator alloc;
        arena_allocator(&alloc, arena);
        MsdfShape shape;
        EXPECT_EQ(sfnt_glyph_outline(&face, 2, &shape, &alloc), 0) << c.name; // an empty glyph
        EXPECT_EQ(shape.contour_count, 0u);
        arena_destroy(arena);
    }
    // A face the reader accepts but stb_truetype does not (no cmap, no outlines).
    std::string bare = sfnt_build({{"maxp", maxp_table(3)}, {"hhea", hhea_table(1, 1, 1, 1)}});
    u32 offset = 0;
    ASSERT_TRUE(otf_locate_face((const u8 *)bare.data(), (u32)bare.size(), 0, &offset));
    SfntFace face;
    EXPECT_FALSE(sfnt_face_init(&face, (const u8 *)bare.data(), (u32)bare.size(), offset));
}

i32 admit_even(void *, u32 cp) { return (cp & 1) == 0; }

// Damaged copies of the test fonts through every reader call: the sanitizer tree catches any
// read outside the bytes (each copy sits in an allocation of exactly its size).
TEST(FontFuzz, damaged_fonts_never_read_outside_their_bytes)
{
    Arena *arena = arena_create(JX_GB(4), JX_MB(1), __FILE__, __LINE__);
    Allocator alloc;
    arena_allocator(&alloc, arena);
    std::mt19937 rng(2024);
    const u32 tags[] = {OTF_TAG('G', 'P', 'O', 'S'), OTF_TAG('k', 'e', 'r', 'n'), OTF_TAG('c', 'm', 'a', 'p'),
                        OTF_TAG('h', 'h', 'e', 'a'), OTF_TAG('O', 'S', '/', '2'), OTF_TAG('m', 'a', 'x', 'p')};
    std::vector<u32> slots;
    for (u32 g = 0; g < 300; ++g) slots.push_back(g * 7 % 900);
    std::vector<u32> cps(4096);
    int runs = 0;
    for (const TestFont &tf : kTestFonts) {
        TestFace face;
        ASSERT_TRUE(face.open(tf));
        std::string original((const char *)face.data, face.size);
        OtfSlice whole{face.data, face.size};
        // Where the interesting bytes are: the directory and the tables the reader walks.
        std::vector<std::pair<u32, u32>> regions{{face.offset, 12 + 16 * 20}};
        for (u32 tag : tags) {
            OtfSlice t = otf_find_table(whole, face.offset, tag);
            if (t.data) regions.push_back({(u32)(t.data - face.data), t.size});
        }
        for (int i = 0; i < 700; ++i) {
            std::string bytes = original;
            std::uniform_int_distribution<int> how(0, 3);
            int mode = how(rng);
            if (mode == 0) {
                // Cut inside one of the tables.
                auto r = regions[rng() % regions.size()];
                bytes.resize(r.first + rng() % (r.second ? r.second : 1));
            } else {
                int flips = 1 + (int)(rng() % 8);
                for (int k = 0; k < flips; ++k) {
                    auto r = regions[rng() % regions.size()];
                    u32 at = r.first + (u32)(rng() % (r.second ? r.second : 1));
                    static const u8 values[] = {0x00, 0xFF, 0x7F, 0x80, 0x01};
                    bytes[at] = (char)(mode == 1 ? (u8)rng() : values[rng() % 5]);
                }
            }
            std::vector<u8> data(bytes.begin(), bytes.end());
            const u8 *p = data.data();
            u32 size = (u32)data.size();
            TempScope scope = temp_scope_begin(arena);
            u32 offset = 0;
            i32 located = otf_locate_face(p, size, 0, &offset);
            OtfSlice font{p, size};
            for (u32 tag : tags) {
                OtfSlice t = otf_find_table(font, offset, tag);
                if (t.data) {
                    ASSERT_LE((u64)(t.data - p) + t.size, size);
                }
                otf_table_offset(font, offset, tag);
            }
            OtfSlice cmap = otf_find_table(font, offset, OTF_TAG('c', 'm', 'a', 'p'));
            // A cmap slice that runs to the end of the bytes, as a damaged length would give.
            if (cmap.data) cmap.size = (u32)(size - (cmap.data - p));
            otf_cmap_codepoints(cmap, admit_even, nullptr, cps.data(), (u32)cps.size(), &alloc);
            otf_metrics(p, size, offset);
            otf_kern_tables(p, size, offset, slots.data(), (u32)slots.size(), &alloc);
            temp_scope_end(scope);
            if (located) {
                ASSERT_LT(offset, size);
            }
            ++runs;
        }
    }
    EXPECT_EQ(runs, 2100);
    arena_destroy(arena);
}

} // namespace
