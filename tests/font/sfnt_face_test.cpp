// The reader and the sfnt backend on installed fonts, checked against stb_truetype's own
// view of them, and on damaged copies of them.
#include "engine/font/msdf_shape.h"
#include "engine/font/otf_reader.h"
#include "engine/font/sfnt_face.h"

#include "font/font_face.h"
#include "lib/memory.h"
#include "lib/thread_context.h"
#include "support/font_crafted.h"
#include "support/kern_lookup.h"
#include "support/kern_reference.h"
#include "support/sfnt_builder.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

// Each test runs once per entry of kTestFonts, with the font opened two ways over the same bytes:
// face.sfnt is the backend under test and face.ref is the stb_truetype view it is compared with.
class FontFaceTest : public testing::TestWithParam<TestFont> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(face.open(GetParam())) << GetParam().name << " (fonts-dejavu-core, fonts-inter)";
        arena = arena_create(JX_GB(4), JX_MB(1), __FILE__, __LINE__);
        arena_allocator(&alloc, arena);
    }
    void TearDown() override { arena_destroy(arena); }

    // Enumerates the cmap with sfnt_glyph_index as the filter and the face as its context, so a
    // code point the cmap lists but maps to glyph 0 should not appear. The vector starts at full
    // capacity and is then cut to the count returned.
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
    // The walk covers all of Unicode except the surrogates and 0xFFFF, which format 4 subtables
    // use for their closing segment. It builds the list in ascending order, so the vector
    // comparison below also proves that the reader's output is sorted and free of duplicates.
    for (u32 cp = 0; cp <= 0x10FFFF; ++cp) {
        if ((cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFF) continue;
        if (face.ref.glyph_index(cp) != 0) want.push_back(cp);
    }
    EXPECT_GT(got.size(), 500u);
    EXPECT_EQ(got, want);
    // The lists above only show that a code point is mapped; this compares the glyph ids
    // themselves for A, é and an arrow.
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
            // The numbers are stb_truetype's vertex types: 1 move, 2 line, 3 quadratic, and
            // anything else is taken as cubic.
            i32 kind = v.type == 1 ? MSDF_CMD_MOVE : v.type == 2 ? MSDF_CMD_LINE : v.type == 3 ? MSDF_CMD_QUAD : MSDF_CMD_CUBIC;
            MsdfPathCommand c{kind, 0, 0, 0, 0, v.x, v.y};
            // Both curve kinds carry a first control point. The comparison relies on
            // MSDF_CMD_CUBIC being numbered above MSDF_CMD_QUAD; otherwise cubics would lose
            // theirs.
            if (kind >= MSDF_CMD_QUAD) c.c1x = v.cx, c.c1y = v.cy;
            if (kind == MSDF_CMD_CUBIC) c.c2x = v.cx1, c.c2y = v.cy1;
            cmds.push_back(c);
        }
        MsdfShape want{}, got{};
        // A glyph without vertices, such as a space, never reaches the builder: the expected
        // result is 0 with no contours, and the backend has to report the same.
        i32 want_ok = cmds.empty() ? 0 : msdf_shape_from_path(&want, cmds.data(), (u32)cmds.size(), &alloc);
        ASSERT_EQ(sfnt_glyph_outline(&face.sfnt, g, &got, &alloc), want_ok) << "glyph " << g;
        ASSERT_EQ(got.contour_count, want.contour_count) << "glyph " << g;
        for (u32 c = 0; c < got.contour_count; ++c) {
            const MsdfContour &a = got.contours[c], &b = want.contours[c];
            ASSERT_EQ(a.count, b.count) << "glyph " << g;
            for (u32 e = 0; e < a.count; ++e) {
                ASSERT_EQ(a.edges[e].degree, b.edges[e].degree);
                // An edge of degree d has d + 1 points, hence the inclusive bound: a line compares
                // p[0] and p[1], a cubic p[0] to p[3]. Coordinates must be exactly equal, with no
                // tolerance.
                for (int k = 0; k <= a.edges[e].degree; ++k) {
                    ASSERT_EQ(a.edges[e].p[k].x, b.edges[e].p[k].x) << "glyph " << g;
                    ASSERT_EQ(a.edges[e].p[k].y, b.edges[e].p[k].y) << "glyph " << g;
                }
                // Closed: every edge ends where the next begins.
                const MsdfEdge &cur = a.edges[e], &next = a.edges[(e + 1) % a.count];
                // The modulo wraps the last edge round: in a contour of 3 edges, edge 2 is checked
                // against edge (2 + 1) % 3 = 0.
                ASSERT_EQ(cur.p[cur.degree].x, next.p[0].x) << "glyph " << g;
                ASSERT_EQ(cur.p[cur.degree].y, next.p[0].y) << "glyph " << g;
            }
        }
        temp_scope_end(scope);
    }
    // An id past the glyph count gets the last glyph's advance, as hmtx lets every glyph beyond
    // the long metrics share the final one.
    EXPECT_EQ(sfnt_glyph_advance(&face.sfnt, glyphs + 1000), face.ref.advance(glyphs - 1));
    EXPECT_EQ(sfnt_units_per_em(&face.sfnt), (u32)face.ref.units_per_em());
}

TEST_P(FontFaceTest, kerning_tables_reproduce_every_pair)
{
    std::vector<u32> cps = codepoints();
    std::vector<u32> glyph_ids;
    // A slot is an index into this list, not a glyph id. Several code points can share a glyph, so
    // one glyph may own several slots.
    for (u32 cp : cps) glyph_ids.push_back((u32)sfnt_glyph_index(&face.sfnt, cp));
    glyph_ids.push_back(0); // the end sentinel
    u32 slots = (u32)glyph_ids.size();
    OtfKernPairs pairs = otf_kern_pairs(face.data, face.size, face.offset, glyph_ids.data(), slots, &alloc);
    OtfKernTables t = otf_kern_tables(face.data, face.size, face.offset, glyph_ids.data(), slots, &alloc);
    // Real faces stay far inside the work budget.
    EXPECT_FALSE(pairs.exhausted);
    // A quarter of the budget leaves room for larger fonts: a real face that came close to the
    // limit would risk losing kerning pairs.
    EXPECT_LT(pairs.steps, (OTF_KERN_WORK_BASE + (u64)OTF_KERN_WORK_PER_BYTE * face.size) / 4);
    EXPECT_GT(t.matrix_count, 0u);

    std::vector<bool> used(pairs.glyph_count);
    std::vector<std::vector<u32>> slots_of(pairs.glyph_count);
    for (u32 s = 0; s < slots; ++s) {
        // The two vectors are indexed by glyph id, so ids outside the face's glyph count have to
        // be skipped here.
        if (glyph_ids[s] >= pairs.glyph_count) continue;
        used[glyph_ids[s]] = true;
        slots_of[glyph_ids[s]].push_back(s);
    }
    std::map<u32, i32> reference = kern_reference_pairs(std::string((const char *)face.data, face.size), face.offset, used);
    ASSERT_GT(reference.size(), 1000u) << "a kerned font";
    std::map<std::pair<u32, u32>, i32> want;
    u64 checked = 0;
    // A key packs the left glyph into the high 16 bits and the right into the low 16: 0x00240037
    // is left 0x24, right 0x37.
    for (const auto &[key, value] : reference) {
        // The tables are looked up by slot, so each glyph pair is checked for every slot pair it
        // stands for: a left glyph with 2 slots and a right one with 3 give 6 lookups.
        for (u32 l : slots_of[key >> 16]) {
            for (u32 r : slots_of[key & 0xFFFF]) {
                ASSERT_EQ(kern_lookup(t, l, r), value) << "slots " << l << ", " << r;
                want[{l, r}] = value;
                ++checked;
            }
        }
    }
    EXPECT_GT(checked, 100u);
    std::mt19937 rng(7);
    std::uniform_int_distribution<u32> pick(0, slots - 1);
    u32 others = 0;
    // The loop above cannot notice kerning that should not exist. Random slot pairs outside the
    // reference must read 0, and the count afterwards makes sure that enough of them were really
    // tested.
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
    // The zeroed head selects the short loca format, two bytes per entry. Five glyphs need 5 + 1 =
    // 6 entries, so 12 bytes, and with all of them 0 each glyph starts where it ends and is empty.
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
    // Each long metric is an advance followed by a side bearing. 0xFFF6 is 65526, which reads as
    // 65526 - 65536 = -10 when signed.
    for (uint32_t v : {500u, 0u, 0xFFF6u, 0u}) sfnt_put16(two_metrics, v); // 500, then -10
    std::string short_hmtx;
    for (uint32_t v : {700u, 0u}) sfnt_put16(short_hmtx, v); // says 5 metrics, holds 1
    // With two long metrics, glyph 4 falls back to the last one and gets -10. With five declared
    // but 4 bytes present, glyph 3's entry would start at byte 12, so the answer is 0 rather than
    // a read past the end.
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
        // Starting from a wrong value shows that otf_locate_face really writes the offset; if it
        // did not, sfnt_face_init would look for the face at byte 1.
        u32 offset = 1;
        ASSERT_TRUE(otf_locate_face(bytes.data(), (u32)bytes.size(), 0, &offset)) << c.name;
        SfntFace face;
        ASSERT_TRUE(sfnt_face_init(&face, bytes.data(), (u32)bytes.size(), offset)) << c.name;
        EXPECT_EQ(sfnt_glyph_advance(&face, c.glyph), c.advance) << c.name;
        EXPECT_EQ(sfnt_units_per_em(&face), 1024u);
        // The segment 0x41 to 0x45 adds 1 to the code point, giving glyph 0x43 although the face
        // has only 5 glyphs: the lookup returns what the cmap says. 0x50 lies outside the segment
        // and gives 0.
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

// Stands in for a face's glyph lookup, where nonzero admits a code point, so the enumeration meets
// both accepted and rejected ones. It ignores its context, which is why the caller can pass null.
i32 admit_even(void *, u32 cp) { return (cp & 1) == 0; }

// Damaged copies of the test fonts through every reader call: the sanitizer tree catches any
// read outside the bytes (each copy sits in an allocation of exactly its size).
TEST(FontFuzz, damaged_fonts_never_read_outside_their_bytes)
{
    Arena *arena = arena_create(JX_GB(4), JX_MB(1), __FILE__, __LINE__);
    Allocator alloc;
    arena_allocator(&alloc, arena);
    // The fixed seed repeats the same damage on every run with the same standard library, so a
    // failure can be reproduced.
    std::mt19937 rng(2024);
    const u32 tags[] = {OTF_TAG('G', 'P', 'O', 'S'), OTF_TAG('k', 'e', 'r', 'n'), OTF_TAG('c', 'm', 'a', 'p'),
                        OTF_TAG('h', 'h', 'e', 'a'), OTF_TAG('O', 'S', '/', '2'), OTF_TAG('m', 'a', 'x', 'p')};
    std::vector<u32> slots;
    // 7 and 900 share no factor, so these are 300 distinct glyph ids below 900, and not in
    // ascending order: slot 128 holds 896 and slot 129 holds 903 - 900 = 3.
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
        // The first region is the 12-byte header and 20 directory records of 16 bytes, 332 bytes
        // in all. Regions are later picked with equal chance, so a small table is damaged as often
        // as a large one; tables the font lacks are left out.
        for (u32 tag : tags) {
            OtfSlice t = otf_find_table(whole, face.offset, tag);
            if (t.data) regions.push_back({(u32)(t.data - face.data), t.size});
        }
        for (int i = 0; i < 700; ++i) {
            std::string bytes = original;
            // Mode 0 truncates, mode 1 writes random bytes, and modes 2 and 3 both write the fixed
            // values, so about half the runs use those.
            std::uniform_int_distribution<int> how(0, 3);
            int mode = how(rng);
            if (mode == 0) {
                // Cut inside one of the tables.
                auto r = regions[rng() % regions.size()];
                // A region at 1000 of length 40 leaves between 1000 and 1039 bytes. The inner test
                // keeps an empty table from causing a modulo by zero.
                bytes.resize(r.first + rng() % (r.second ? r.second : 1));
            } else {
                int flips = 1 + (int)(rng() % 8);
                for (int k = 0; k < flips; ++k) {
                    auto r = regions[rng() % regions.size()];
                    u32 at = r.first + (u32)(rng() % (r.second ? r.second : 1));
                    // These values push big-endian fields to their limits: as a high byte, 0x7F
                    // gives the largest signed numbers, 0x80 the most negative and 0xFF small
                    // negative or very large unsigned ones.
                    static const u8 values[] = {0x00, 0xFF, 0x7F, 0x80, 0x01};
                    bytes[at] = (char)(mode == 1 ? (u8)rng() : values[rng() % 5]);
                }
            }
            // A string keeps its old capacity when it shrinks, so reads past a cut would still
            // land in allocated memory. The copy gives the sanitizer a real edge to watch.
            std::vector<u8> data(bytes.begin(), bytes.end());
            const u8 *p = data.data();
            u32 size = (u32)data.size();
            TempScope scope = temp_scope_begin(arena);
            u32 offset = 0;
            // A refusal does not end the run: the calls below go on with whatever offset is set,
            // so they have to cope with a face that was never located.
            i32 located = otf_locate_face(p, size, 0, &offset);
            OtfSlice font{p, size};
            for (u32 tag : tags) {
                OtfSlice t = otf_find_table(font, offset, tag);
                if (t.data) {
                    // The sum is taken in 64 bits, since an offset and a length near 4 GB would
                    // wrap in 32 and pass the check.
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
    // Three fonts with 700 copies each. Changing kTestFonts or the loop count means changing this
    // number.
    EXPECT_EQ(runs, 2100);
    arena_destroy(arena);
}

} // namespace

namespace {

// Overwrites two bytes in big-endian order, the order of every sfnt field, and drops bits above
// the low 16. The string never grows, so at + 1 must already lie inside it.
void put16_at(std::string &s, size_t at, uint32_t v)
{
    s[at] = (char)(v >> 8);
    s[at + 1] = (char)v;
}
void put32_at(std::string &s, size_t at, uint32_t v)
{
    put16_at(s, at, v >> 16);
    put16_at(s, at + 2, v & 0xFFFF);
}
// Without the casts, a byte of 0x80 or more would be sign-extended where char is signed and would
// corrupt the upper bits.
uint32_t get16_at(const std::string &s, size_t at) { return (uint8_t)s[at] << 8 | (uint8_t)s[at + 1]; }
uint32_t get32_at(const std::string &s, size_t at) { return get16_at(s, at) << 16 | get16_at(s, at + 2); }

// A face over bytes held in an allocation of exactly their size, for the sanitizer tree.
struct OpenedFace {
    // The face is opened over this buffer, so the buffer must not be resized or replaced while the
    // face is in use.
    std::vector<u8> bytes;
    SfntFace face{};
    u32 offset = 0;
    const char *why = nullptr;
    bool ok = false;

    explicit OpenedFace(const std::string &font) : bytes(font.begin(), font.end())
    {
        if (!otf_locate_face(bytes.data(), (u32)bytes.size(), 0, &offset)) return;
        // The check and the opening run independently. If the check finds nothing but opening
        // fails, why stays null while ok is false; if no face is located, both keep their
        // defaults.
        why = sfnt_face_check(bytes.data(), (u32)bytes.size(), offset);
        ok = sfnt_face_init(&face, bytes.data(), (u32)bytes.size(), offset);
    }
    i32 glyph(u32 cp) { return sfnt_glyph_index(&face, cp); }
};

// DejaVu Sans's glyph bytes through its long loca.
struct GlyfFace {
    // A private copy that is edited in place. The spans are computed once in the constructor, so a
    // change that alters the font's length would leave them pointing at the wrong bytes.
    std::string font;
    SfntTableSpan loca, glyf;
    explicit GlyfFace(std::string bytes) : font(std::move(bytes))
    {
        loca = sfnt_table_span(font, "loca");
        glyf = sfnt_table_span(font, "glyf");
    }
    // Long loca entries take 4 bytes. Entry g is the start of glyph g and entry g + 1 its end,
    // which is also the start of the next glyph.
    size_t loca_entry(i32 g) const { return loca.offset + 4 * (size_t)g; }
    size_t start(i32 g) const { return glyf.offset + get32_at(font, loca_entry(g)); }
    // A glyph begins with its contour count, and a negative one marks a composite. get16_at
    // returns an unsigned value, so 0xFFFF must be cast to become -1.
    bool composite(i32 g) const { return (int16_t)get16_at(font, start(g)) < 0; }
    // The first component's glyph id of a composite.
    void first_component(i32 g, u32 child) { put16_at(font, start(g) + 12, child); }
};

// A simple glyph of `points` on-curve points, one byte per coordinate.
std::string many_point_glyph(u32 points)
{
    std::string g;
    // One contour, then four zeros for the bounding box. The contour's end is stored as the last
    // point's index, so points must be at least 1.
    sfnt_put16(g, 1);
    for (int i = 0; i < 4; ++i) sfnt_put16(g, 0);
    sfnt_put16(g, points - 1);
    sfnt_put16(g, 0); // no instructions
    for (u32 left = points; left > 0;) {
        // A flag byte with the repeat bit is followed by a count of up to 255 further copies, so
        // two bytes cover 256 points. 5,000 points take 19 full runs and one of 136, whose repeat
        // byte is 135.
        u32 run = left < 256 ? left : 256;
        // On the curve (0x01), x and y stored in one byte each (0x02, 0x04), both deltas positive
        // (0x10, 0x20), and the repeat bit (0x08) when the run is longer than one point.
        g += (char)(0x01 | 0x02 | 0x04 | 0x10 | 0x20 | (run > 1 ? 0x08 : 0));
        if (run > 1) g += (char)(run - 1);
        left -= run;
    }
    // All x deltas come first, then all y deltas. They cycle through 1 to 5, so 5,000 points end
    // at 1,000 * 15 = 15,000 on each axis, within the signed 16-bit range.
    for (u32 i = 0; i < 2 * points; ++i) g += (char)(1 + i % 5);
    return g;
}

} // namespace

// Damaged copies of real faces, each either refused with the reason its check gives or
// opened with the damaged glyph drawn as the face's missing glyph, never read outside.
TEST(SfntDamaged, each_face_is_refused_or_draws_the_missing_glyph)
{
    std::string dejavu = font_file_bytes(FONT_CRAFTED_DEJAVU_PATH), inter = font_file_bytes(FONT_CRAFTED_INTER_PATH);
    ASSERT_FALSE(dejavu.empty() || inter.empty()) << "fonts-dejavu-core and fonts-inter";
    OpenedFace original(dejavu);
    ASSERT_TRUE(original.ok);
    GlyfFace base(dejavu);
    auto g = [&](u32 cp) { return original.glyph(cp); };
    std::vector<u32> comp; // code points of composite glyphs
    for (u32 cp = 0xC0; cp < 0x180 && comp.size() < 14; ++cp)
        if (g(cp) && base.composite(g(cp))) comp.push_back(cp);
    // The nesting case below reaches comp[13], so fewer than 14 composites would index past the
    // vector.
    ASSERT_EQ(comp.size(), 14u);

    struct Case {
        const char *name;
        std::string font;
        const char *face_refused; // the check's reason, or null when the face opens
        u32 code_point;           // the glyph drawn as the missing glyph
    };
    std::vector<Case> cases;
    // Every change starts from a fresh copy of DejaVu, so damage never adds up between cases. The
    // null reason means the face itself must still open.
    auto glyf_case = [&](const char *name, u32 cp, auto change) {
        GlyfFace f(dejavu);
        change(f);
        cases.push_back({name, f.font, nullptr, cp});
    };
    {
        std::string f = dejavu;
        // This is the count of encoding records. At 8 bytes each, 32,767 of them claim 262,136
        // bytes.
        put16_at(f, sfnt_table_span(f, "cmap").offset + 2, 0x7FFF);
        cases.push_back({"cmap records past the table", f, "cmap records", 0});
    }
    cases.push_back({"head cut short", sfnt_with_table(dejavu, "head", base.font.substr(sfnt_table_span(dejavu, "head").offset, 40)), "head", 0});
    // Four bytes hold only the version; the glyph count that follows it is missing.
    cases.push_back({"maxp cut short", sfnt_with_table(dejavu, "maxp", std::string(4, '\0')), "maxp", 0});
    glyf_case("loca past glyf", 'A', [&](GlyfFace &f) { put32_at(f.font, f.loca_entry(g('A') + 1), f.glyf.length + 1000); });
    // B's start is placed 4 bytes after its end, so an unsigned subtraction would give a huge
    // length instead of -4.
    glyf_case("loca running backwards", 'B', [&](GlyfFace &f) {
        put32_at(f.font, f.loca_entry(g('B')), get32_at(f.font, f.loca_entry(g('B') + 1)) + 4);
    });
    glyf_case("more points than the glyph's bytes hold", 'C', [&](GlyfFace &f) {
        u32 contours = get16_at(f.font, f.start(g('C')));
        // The array of contour end points starts after the 10-byte glyph header, and its last
        // entry fixes the point count: 3000 means 3,001 points.
        put16_at(f.font, f.start(g('C')) + 10 + 2 * (contours - 1), 3000);
    });
    glyf_case("instructions past the glyph", 'E', [&](GlyfFace &f) {
        u32 contours = get16_at(f.font, f.start(g('E')));
        // The instruction length sits right after the end points; here it claims 65,535 bytes.
        put16_at(f.font, f.start(g('E')) + 10 + 2 * contours, 0xFFFF);
    });
    // Following components without a limit would never finish here, nor in the next case, where
    // the cycle spans two glyphs.
    glyf_case("a composite naming itself", comp[0], [&](GlyfFace &f) { f.first_component(g(comp[0]), g(comp[0])); });
    glyf_case("two composites naming each other", comp[1], [&](GlyfFace &f) {
        f.first_component(g(comp[1]), g(comp[2]));
        f.first_component(g(comp[2]), g(comp[1]));
    });
    glyf_case("composites nested ten deep", comp[3], [&](GlyfFace &f) {
        // Ten links join eleven glyphs, comp[3] to comp[13]. Nothing loops, so it is the depth
        // alone that has to be refused.
        for (u32 i = 3; i < 13; ++i) f.first_component(g(comp[i]), g(comp[i + 1]));
    });
    {
        // 'D' becomes 5,000 sound points at the end of glyf.
        GlyfFace f(dejavu);
        std::string glyf = f.font.substr(f.glyf.offset, f.glyf.length), loca = f.font.substr(f.loca.offset, f.loca.length);
        i32 d = g('D');
        // D's start moves to the old end of glyf and the next entry to the new end, which gives D
        // exactly the appended bytes. That entry also starts the following glyph, which now runs
        // backwards, so it cannot serve as the healthy glyph checked later.
        put32_at(loca, 4 * (size_t)d, (u32)glyf.size());
        glyf += many_point_glyph(5000);
        put32_at(loca, 4 * (size_t)d + 4, (u32)glyf.size());
        cases.push_back({"5,000 points in one glyph", sfnt_with_table(sfnt_with_table(dejavu, "glyf", glyf), "loca", loca), nullptr, 'D'});
    }
    {
        // The directory says the CFF table is 100 bytes long: its INDEXes run past it.
        std::string f = inter;
        u32 count = get16_at(f, 4);
        // A directory record holds tag, checksum, offset and length, 4 bytes each, so the length
        // is at byte 12. Only this number changes; the CFF bytes stay in the file.
        for (u32 i = 0; i < count; ++i)
            if (f.compare(12 + 16 * i, 4, "CFF ") == 0) put32_at(f, 12 + 16 * i + 12, 100);
        cases.push_back({"CFF table cut short", f, "CFF INDEX", 0});
    }

    Arena *arena = arena_create(JX_GB(1), JX_MB(1), __FILE__, __LINE__);
    Allocator alloc;
    arena_allocator(&alloc, arena);
    for (const Case &c : cases) {
        OpenedFace face(c.font);
        if (c.face_refused) {
            EXPECT_FALSE(face.ok) << c.name;
            EXPECT_STREQ(face.why, c.face_refused) << c.name;
            continue;
        }
        ASSERT_TRUE(face.ok) << c.name << ": " << (face.why ? face.why : "stb_truetype");
        i32 glyph = face.glyph(c.code_point);
        // If the code point mapped to glyph 0, the comparison with the missing glyph below would
        // pass without testing anything.
        ASSERT_NE(glyph, 0) << c.name;
        EXPECT_EQ(sfnt_glyph_status(&face.face, glyph, &alloc), SFNT_GLYPH_REFUSED) << c.name;
        // Drawn as glyph 0; the face's other glyphs are untouched.
        MsdfShape got{}, missing{}, other{};
        EXPECT_TRUE(sfnt_glyph_outline(&face.face, glyph, &got, &alloc)) << c.name;
        ASSERT_TRUE(sfnt_glyph_outline(&face.face, 0, &missing, &alloc)) << c.name;
        ASSERT_EQ(got.contour_count, missing.contour_count) << c.name;
        for (u32 k = 0; k < got.contour_count; ++k) EXPECT_EQ(got.contours[k].count, missing.contours[k].count) << c.name;
        EXPECT_EQ(sfnt_glyph_status(&face.face, face.glyph('Z'), &alloc), SFNT_GLYPH_OUTLINE) << c.name;
        EXPECT_TRUE(sfnt_glyph_outline(&face.face, face.glyph('Z'), &other, &alloc)) << c.name;
        arena_reset(arena);
    }
    arena_destroy(arena);
}

// Faces crafted to make trusting walks quadratic or worse: each opens, enumerates its code
// points and extracts its kerning within the kerning budget and the exception bounds, its
// work no more than two steps per byte of the face plus one per pair record kept. The time
// they take is bench/font_worst_bench's.
TEST(SfntDamaged, worst_case_faces_keep_their_work_bounded)
{
    std::string dejavu = font_file_bytes(FONT_CRAFTED_DEJAVU_PATH);
    ASSERT_FALSE(dejavu.empty()) << "fonts-dejavu-core";
    Arena *arena = arena_create(JX_GB(4), JX_MB(1), __FILE__, __LINE__);
    Allocator alloc;
    arena_allocator(&alloc, arena);
    std::vector<u32> cps(131072);
    for (const CraftedFont &c : crafted_worst_fonts(dejavu)) {
        OpenedFace face(c.bytes);
        ASSERT_TRUE(face.ok) << c.name;
        OtfSlice font{face.bytes.data(), (u32)face.bytes.size()};
        OtfSlice cmap = otf_find_table(font, face.offset, OTF_TAG('c', 'm', 'a', 'p'));
        u32 n = otf_cmap_codepoints(cmap, sfnt_glyph_index, &face.face, cps.data(), (u32)cps.size(), &alloc);
        std::vector<u32> glyphs;
        for (u32 i = 0; i < n; ++i) {
            // Strictly ascending order also rules out a code point reported twice, for instance by
            // overlapping cmap segments.
            ASSERT_TRUE(i == 0 || cps[i - 1] < cps[i]) << c.name;
            glyphs.push_back((u32)sfnt_glyph_index(&face.face, cps[i]));
        }
        glyphs.push_back(0);
        OtfKernPairs pairs = otf_kern_pairs(font.data, font.size, face.offset, glyphs.data(), (u32)glyphs.size(), &alloc);
        OtfKernTables t = otf_kern_tables(font.data, font.size, face.offset, glyphs.data(), (u32)glyphs.size(), &alloc);
        EXPECT_LE(pairs.steps, OTF_KERN_WORK_BASE + (u64)OTF_KERN_WORK_PER_BYTE * font.size) << c.name;
        // Tighter than the budget above: work has to grow with the size of the file, not with the
        // product of the glyph lists it names.
        EXPECT_LE(pairs.steps, 2 * (u64)font.size + OTF_MAX_RAW_PAIRS) << c.name;
        EXPECT_LE(t.exception_count, OTF_MAX_KERN_EXCEPTIONS) << c.name;
        std::string name = c.name;
        if (std::string(c.name).find("of one glyph") != std::string::npos) {
            // One raw pair could spread to 4,000 * 4,000 = 16 million slot pairs when all code
            // points share a glyph. The limit on slots per glyph, applied on both sides, bounds
            // the exceptions instead.
            EXPECT_EQ(n, 4000u);
            EXPECT_EQ(pairs.count, 1u);
            EXPECT_EQ(t.exception_count, OTF_MAX_SLOTS_PER_GLYPH * OTF_MAX_SLOTS_PER_GLYPH);
        }
        if (std::string(c.name).find("descending") != std::string::npos) {
            // This is the full capacity of cps, so the enumeration stopped because the output was
            // full.
            EXPECT_EQ(n, 131072u);
        }
        if (std::string(c.name).find("rejected") != std::string::npos) {
            EXPECT_EQ(n, 26u);
        }
        // One cell over every glyph pair stays one cell, counted once per lookup listing it;
        // a second such cell in another lookup gives pairs up to the cap, with a WARN.
        auto every_pair = [&](i32 value) {
            EXPECT_EQ(pairs.count, 0u) << c.name;
            EXPECT_EQ(t.exception_count, 0u) << c.name;
            EXPECT_FALSE(pairs.exhausted) << c.name;
            EXPECT_LE(pairs.steps, (u64)font.size) << c.name; // no pair expanded from the cell
            // Slot n is the appended glyph 0 and n - 1 the last mapped code point, so both ends of
            // the slot list are sampled. With no exceptions present, the values have to come from
            // the class matrices.
            for (u32 l : {0u, 7u, n / 2, n})
                for (u32 r : {0u, 5u, n - 1})
                    EXPECT_EQ(kern_lookup(t, l, r), value) << c.name << ": slots " << l << ", " << r;
        };
        if (name == "one class cell naming every glyph pair") every_pair(-16);
        // The same cell is reached through two lookups, and their adjustments add up: -16 twice is
        // -32.
        if (name == "one class cell naming every glyph pair, in two lookups") every_pair(-32);
        if (name == "two class cells naming every glyph pair, one per lookup") {
            EXPECT_EQ(pairs.count, OTF_MAX_RAW_PAIRS) << c.name;
            EXPECT_TRUE(pairs.exhausted) << c.name;
            // The cap decides which pairs are kept, so the test takes its slots from the first
            // stored exception instead of naming fixed ones.
            EXPECT_EQ(kern_lookup(t, t.exceptions[0].left, t.exceptions[0].right), -48) << c.name;
        }
        arena_reset(arena);
    }
    arena_destroy(arena);
}
