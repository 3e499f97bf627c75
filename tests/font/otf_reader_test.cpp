// The OpenType reader on small files built byte by byte.
#include "engine/font/otf_reader.h"

#include "lib/memory.h"
#include "support/arena_fixture.h"
#include "support/death.h"
#include "support/font_fixture.h"
#include "support/kern_lookup.h"
#include "support/sfnt_builder.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

// The pointer borrows the string's storage, so the string has to outlive it and stay unchanged
// meanwhile.
const u8 *bytes_of(const std::string &s) { return (const u8 *)s.data(); }

// The base font that the tests extend. Its hhea values 800, -200 and 90 are the ones the metrics
// test expects whenever OS/2 is passed over.
std::string small_font(const std::vector<SfntTableBytes> &extra = {})
{
    std::vector<SfntTableBytes> tables{{"maxp", maxp_table(20)}, {"hhea", hhea_table(800, -200, 90, 1)}};
    tables.insert(tables.end(), extra.begin(), extra.end());
    return sfnt_build(tables);
}

TEST(OtfFace, located_only_when_every_table_lies_inside)
{
    std::string font = small_font();
    std::string collection = font_make_collection({font, font});
    std::string past_end = font;
    // The second table's length grows by one: it now ends one byte past the file.
    size_t rec = 12 + 16 + 12;
    // Numbers are big-endian. The 12-byte header and the first 16-byte record come before the
    // second record, whose offset field is at byte 36 and length field at byte 40. The u8 casts
    // stop bytes of 0x80 and above from being sign-extended.
    u32 len = (u8)past_end[rec] << 24 | (u8)past_end[rec + 1] << 16 | (u8)past_end[rec + 2] << 8 | (u8)past_end[rec + 3];
    // Holds the table's offset; adding len gives its end.
    u32 end = (u8)past_end[rec - 4] << 24 | (u8)past_end[rec - 3] << 16 | (u8)past_end[rec - 2] << 8 | (u8)past_end[rec - 1];
    // Cuts off whatever follows the second table, such as padding, so that its last byte is the
    // last byte of the file.
    std::string exact = past_end.substr(0, end + len);
    std::string beyond = exact;
    // Only the lowest length byte is rewritten, which is enough while that byte is below 255.
    beyond[rec + 3] = (char)(len + 1);
    std::string bad_version = font;
    bad_version[0] = 'x';
    std::string no_tables = font;
    // Bytes 4 and 5 hold the number of tables.
    no_tables[4] = no_tables[5] = 0;

    struct Case {
        const char *name;
        std::string bytes;
        u32 face;
        i32 ok;
        u32 offset;
    } cases[] = {
        {"plain face 0", font, 0, 1, 0},
        {"plain face 1 does not exist", font, 1, 0, 0},
        {"collection face 1", collection, 1, 1, 0},
        {"collection face index = numFonts", collection, 2, 0, 0},
        {"a table that ends exactly at the end", exact, 0, 1, 0},
        {"a table one byte past the end", beyond, 0, 0, 0},
        {"unknown sfnt version", bad_version, 0, 0, 0},
        {"no tables", no_tables, 0, 0, 0},
        {"header cut short", font.substr(0, 11), 0, 0, 0},
        {"directory cut short", font.substr(0, 12 + 16 + 8), 0, 0, 0},
        {"collection header cut short", collection.substr(0, 11), 0, 0, 0},
        {"empty", std::string(), 0, 0, 0},
    };
    // The cut cases stop at telling places: 11 bytes is one short of either header, and 12 + 16 +
    // 8 ends halfway through the second directory record.
    for (const Case &c : cases) {
        u32 offset = 12345;
        EXPECT_EQ(otf_locate_face(bytes_of(c.bytes), (u32)c.bytes.size(), c.face, &offset), c.ok) << c.name;
        if (c.ok) {
            // A face inside a collection starts after the collection's own header, while a plain
            // file's face starts at its beginning. The offset is looked at only on success.
            EXPECT_EQ(offset > 12, c.bytes.substr(0, 4) == "ttcf") << c.name;
        }
    }
}

TEST(OtfFace, tables_found_by_tag_and_checked_against_the_bytes)
{
    std::string font = small_font({{"OS/2", os2_table(96, 0, 0, 0, 0, 0, 0)}});
    OtfSlice f{bytes_of(font), (u32)font.size()};
    OtfSlice hhea = otf_find_table(f, 0, OTF_TAG('h', 'h', 'e', 'a'));
    EXPECT_EQ(hhea.size, 36u);
    // The offset counts from the start of the file, as does the slice that find returns.
    EXPECT_EQ(otf_table_offset(f, 0, OTF_TAG('h', 'h', 'e', 'a')), (u32)(hhea.data - f.data));
    EXPECT_EQ(otf_find_table(f, 0, OTF_TAG('G', 'P', 'O', 'S')).data, nullptr);
    // 0 can mean "not found" because the file header sits there and no table can.
    EXPECT_EQ(otf_table_offset(f, 0, OTF_TAG('G', 'P', 'O', 'S')), 0u);
    // The OS/2 table cut by the end of the bytes: absent for find, still located by offset.
    OtfSlice cut{f.data, (u32)font.size() - 10};
    // Finding a table checks that its bytes are present, while asking for its offset reads only
    // the directory. The directory survives the cut, so the two answers differ.
    EXPECT_EQ(otf_find_table(cut, 0, OTF_TAG('O', 'S', '/', '2')).data, nullptr);
    EXPECT_NE(otf_table_offset(cut, 0, OTF_TAG('O', 'S', '/', '2')), 0u);
    // Five bytes do not even hold the table count, so the lookup must give up before it reads the
    // directory.
    OtfSlice tiny{f.data, 5};
    EXPECT_EQ(otf_find_table(tiny, 0, OTF_TAG('h', 'h', 'e', 'a')).data, nullptr);
}

// Glyph tests handed to the cmap reader, which asks them whether to keep a code point. The first
// argument is the caller's context; these ignore it and the tests pass null.
i32 admit_all(void *, u32) { return 1; }
i32 admit_capitals(void *, u32 cp) { return cp >= 'A' && cp <= 'C'; }

// Runs the reader with a throwaway arena and returns what it wrote. The results land in the vector
// and not in the arena, so destroying the arena before returning is fine.
std::vector<u32> codepoints(const std::string &cmap, OtfGlyphTest test, u32 capacity = 1000)
{
    std::vector<u32> out(capacity);
    Arena *arena = arena_create(JX_MB(8), 0, __FILE__, __LINE__);
    Allocator alloc;
    arena_allocator(&alloc, arena);
    u32 n = otf_cmap_codepoints({bytes_of(cmap), (u32)cmap.size()}, test, nullptr, out.data(), capacity, &alloc);
    arena_destroy(arena);
    // The vector starts at full capacity to give the reader room; this drops the entries it did
    // not fill.
    out.resize(n);
    return out;
}

// Both ends are included. last must stay below the largest u32, or the counter would wrap and
// never pass it.
std::vector<u32> range(u32 first, u32 last)
{
    std::vector<u32> v;
    for (u32 c = first; c <= last; ++c) v.push_back(c);
    return v;
}

TEST(OtfCmap, subtable_choice_and_limits)
{
    std::string f4 = cmap_format4({{0x41, 0x45}});
    std::string f12 = cmap_format12({{0x41, 0x42}, {0x1F600, 0x1F601}});
    std::vector<u32> from12{0x41, 0x42, 0x1F600, 0x1F601};
    // Each entry is platform, encoding, subtable. 3, 1 is Windows with 16-bit code points and 3,
    // 10 is Windows with the full Unicode range, which is preferred in either order.
    std::string both = cmap_table({{3, 1, f4}, {3, 10, f12}});
    std::string twelve_first = cmap_table({{3, 10, f12}, {3, 1, f4}});
    std::string unicode_platform = cmap_table({{0, 3, f4}});
    std::string mac_only = cmap_table({{1, 0, f4}});
    // The group spans the surrogates 0xD800 to 0xDFFF, which are no characters; two code points
    // remain on each side.
    std::string surrogates = cmap_table({{3, 10, cmap_format12({{0xD7FE, 0xE001}})}});
    std::string top = cmap_table({{3, 1, cmap_format4({{0xFFF0, 0xFFFF}})}});
    // The claimed end is far above Unicode's last code point, 0x10FFFF. Without the limit, one
    // small group would ask for about two billion steps.
    std::string past_max = cmap_table({{3, 10, cmap_format12({{0x10FFFE, 0x7FFFFFFF}})}});
    // The groups come out of order and share 0x50 and 0x51, so this needs both sorting and removal
    // of duplicates.
    std::string overlapping = cmap_table({{3, 10, cmap_format12({{0x50, 0x52}, {0x41, 0x51}})}});
    std::string truncated12 = both.substr(0, both.size() - 4); // the second group is cut
    // Differs from having no usable subtable: an empty format 12 is an answer in itself, so no
    // scan follows. With admit_all a scan would have returned a full list.
    std::string no_groups = cmap_table({{3, 10, cmap_format12({})}});

    struct Case {
        const char *name;
        std::string cmap;
        OtfGlyphTest test;
        std::vector<u32> want;
    } cases[] = {
        {"format 4 then format 12: format 12", both, admit_all, from12},
        {"format 12 first stays", twelve_first, admit_all, from12},
        {"platform 0 accepted", unicode_platform, admit_all, range(0x41, 0x45)},
        {"only Macintosh: scan", mac_only, admit_capitals, {0x41, 0x42, 0x43}},
        {"no cmap: scan", std::string(), admit_capitals, {0x41, 0x42, 0x43}},
        {"cmap under 4 bytes: scan", std::string("\0\0\0", 3), admit_capitals, {0x41, 0x42, 0x43}},
        {"surrogates skipped", surrogates, admit_all, {0xD7FE, 0xD7FF, 0xE000, 0xE001}},
        {"U+FFFF never", top, admit_all, range(0xFFF0, 0xFFFE)},
        {"groups end at U+10FFFF", past_max, admit_all, {0x10FFFE, 0x10FFFF}},
        {"overlaps sorted and unique", overlapping, admit_all, range(0x41, 0x52)},
        {"the glyph test filters", both, admit_capitals, {0x41, 0x42}},
        {"a cut group is not read", truncated12, admit_all, {0x41, 0x42}},
        {"format 12 without groups: nothing", no_groups, admit_all, {}},
    };
    // The scan cases use admit_capitals, since a scan finds whatever the glyph test admits, and
    // that keeps the expected list to three entries.
    for (const Case &c : cases) EXPECT_EQ(codepoints(c.cmap, c.test), c.want) << c.name;
}

TEST(OtfCmap, capacity_keeps_the_first_code_points_met)
{
    // 131,072 code points in the first group; the lower second group is never reached.
    std::string cmap = cmap_table({{3, 10, cmap_format12({{0x20000, 0x3FFFF}, {0x100, 0x1FF}})}});
    // The capacity equals the size of the first group: 0x3FFFF - 0x20000 + 1 = 131072.
    std::vector<u32> got = codepoints(cmap, admit_all, 131072);
    ASSERT_EQ(got.size(), 131072u);
    // Had the reader sorted everything before cutting to capacity, 0x100 would be in front.
    EXPECT_EQ(got.front(), 0x20000u);
    EXPECT_EQ(got.back(), 0x3FFFFu);
    EXPECT_EQ(codepoints(cmap, admit_all, 0).size(), 0u);
}

TEST(OtfMetrics, typographic_windows_or_hhea_values)
{
    // The OS/2 arguments are table size, selection flags, typographic ascender, descender and gap,
    // then Windows ascent and descent. Flag 0x80 is the bit that asks for typographic values. The
    // Windows descent is stored as a positive number, so 250 is reported as -250.
    struct Case {
        const char *name;
        std::string os2;
        OtfMetrics want;
    } cases[] = {
        {"typographic values when asked for", os2_table(96, 0x80, 700, -300, 50, 900, 250), {700, -300, 50}},
        {"negative typographic gap reads 0", os2_table(96, 0x80, 700, -300, -5, 900, 250), {700, -300, 0}},
        {"ascender = descender falls to Windows", os2_table(96, 0x80, 100, 100, 50, 900, 250), {900, -250, 0}},
        {"Windows values with the hhea gap left over", os2_table(78, 0, 700, -300, 50, 850, 200), {850, -200, 40}},
        {"a 77-byte OS/2 is ignored", os2_table(77, 0x80, 700, -300, 50, 900, 250), {800, -200, 90}},
        {"no Windows values: hhea", os2_table(96, 0, 0, 0, 0, 0, 0), {800, -200, 90}},
    };
    // The Windows gap is what remains of the hhea height, 800 + 200 + 90 = 1090. With 850 + 200 =
    // 1050 that leaves 40; with 900 + 250 = 1150 it would be -60, so it becomes 0. The Windows
    // fields end at byte 78, which is why 77 bytes are too few.
    for (const Case &c : cases) {
        std::string font = small_font({{"OS/2", c.os2}});
        OtfMetrics m = otf_metrics(bytes_of(font), (u32)font.size(), 0);
        EXPECT_EQ(m.ascent, c.want.ascent) << c.name;
        EXPECT_EQ(m.descent, c.want.descent) << c.name;
        EXPECT_EQ(m.line_gap, c.want.line_gap) << c.name;
    }
    // Without OS/2 the hhea values are used directly, and a negative gap is still raised to 0.
    std::string negative_gap = sfnt_build({{"hhea", hhea_table(800, -200, -20, 1)}});
    EXPECT_EQ(otf_metrics(bytes_of(negative_gap), (u32)negative_gap.size(), 0).line_gap, 0);
    // With neither hhea nor OS/2 there is nothing to read, and the metrics come back as zeros.
    std::string none = sfnt_build({{"maxp", maxp_table(3)}});
    OtfMetrics zero = otf_metrics(bytes_of(none), (u32)none.size(), 0);
    EXPECT_EQ(zero.ascent, 0);
    EXPECT_EQ(zero.descent, 0);
}

// Shared setup for the kerning tests. Tables are keyed by slot and not by glyph, so the doubled
// glyph 2 shows whether a pair is repeated for each slot that displays it.
class OtfKern : public ArenaFixture {
protected:
    // Slot i shows glyph i, except slot 10, which shows glyph 2 again (two code points, one glyph).
    std::vector<u32> slots{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 2};

    // The result is allocated through the fixture's allocator, so it must not be read after the
    // arena is reset.
    OtfKernTables tables(const std::string &font)
    {
        return otf_kern_tables(bytes_of(font), (u32)font.size(), 0, slots.data(), (u32)slots.size(), &alloc);
    }
    // Every slot pair looks up to the glyph pair's value in want (0 when absent).
    void expect_kerning(const OtfKernTables &t, std::map<std::pair<u32, u32>, i32> want, const char *name)
    {
        // Checks all 11 * 11 = 121 slot pairs, so a kern value that turns up where none was
        // expected fails as well.
        for (u32 l = 0; l < slots.size(); ++l) {
            for (u32 r = 0; r < slots.size(); ++r) {
                // Uses find and not the index operator, which would insert a zero entry for each
                // absent pair.
                auto it = want.find({slots[l], slots[r]});
                i32 expected = it == want.end() ? 0 : it->second;
                EXPECT_EQ(kern_lookup(t, l, r), expected) << name << ": slots " << l << ", " << r;
            }
        }
        EXPECT_EQ(t.row_offset[0], 0u) << name;
        // Exceptions must be ordered by left slot, then right slot. Equal neighbours are allowed,
        // because a legacy kern table may list a pair twice. Starting at 1 also covers tables with
        // no exception or only one.
        for (u32 i = 1; i < t.exception_count; ++i) {
            const OtfKernException &a = t.exceptions[i - 1], &b = t.exceptions[i];
            EXPECT_TRUE(a.left < b.left || (a.left == b.left && a.right <= b.right)) << name;
        }
    }
};

TEST_F(OtfKern, gpos_pairs_sum_across_lookups_not_within)
{
    struct Case {
        const char *name;
        std::string gpos;
        std::map<std::pair<u32, u32>, i32> want;
    } cases[] = {
        {"two lookups add", gpos_table({{pairpos_format1({{1, 2, -50}})}, {pairpos_format1({{1, 2, -50}})}}),
         {{{1, 2}, -100}}},
        {"two subtables of one lookup: the first counts",
         gpos_table({{pairpos_format1({{1, 2, -50}}), pairpos_format1({{1, 2, -30}, {3, 4, 20}})}}),
         {{{1, 2}, -50}, {{3, 4}, 20}}},
        {"unused glyphs give nothing", gpos_table({{pairpos_format1({{15, 16, -50}, {1, 3, -7}})}}),
         {{{1, 3}, -7}}},
    };
    for (const Case &c : cases) {
        OtfKernTables t = tables(small_font({{"GPOS", c.gpos}}));
        expect_kerning(t, c.want, c.name);
        // Glyph-pair subtables alone produce only exceptions; class counts and matrix stay empty.
        EXPECT_EQ(t.class1_count, 0) << c.name;
        EXPECT_EQ(t.matrix_count, 0u) << c.name;
    }
}

TEST_F(OtfKern, class_matrix_with_exceptions)
{
    PairPosClasses classes;
    // The pairs are glyph and class. Glyphs 1 and 2 share a left class and 3 has its own; 4 and 5
    // share a right class and 6 has its own.
    classes.class1 = {{1, 1}, {2, 1}, {3, 2}};
    classes.class2 = {{4, 1}, {5, 1}, {6, 2}};
    classes.coverage = {1, 2, 3};
    // Rows are left classes and columns right classes: class 1 against 1 gives -60, class 2
    // against 2 gives 25.
    classes.values = {{0, 0, 0}, {0, -60, 0}, {0, 0, 25}};
    // A second lookup cancels (1, 4) and adds to (3, 6); a third gives (2, 5) its own value.
    std::string gpos = gpos_table({{pairpos_format2(classes)},
                                   {pairpos_format1({{1, 4, 60}, {3, 6, 5}})},
                                   {pairpos_format1({{2, 5, -1}})}});
    OtfKernTables t = tables(small_font({{"GPOS", gpos}}));
    // One more than the subtable's three classes, as the reader keeps its class 0 for glyphs
    // without a row or column. Of the 4 * 4 cells, only the two with a value are stored.
    EXPECT_EQ(t.class1_count, 4);
    EXPECT_EQ(t.class2_count, 4);
    EXPECT_EQ(t.matrix_count, 2u);
    // Each total is the cell plus the later lookups: (2, 5) is -60 - 1 = -61 and (3, 6) is 25 + 5
    // = 30. (1, 4) comes to -60 + 60 = 0 and is therefore absent here.
    expect_kerning(t,
                   {{{1, 5}, -60}, {{2, 4}, -60}, {{2, 5}, -61}, {{3, 6}, 30}},
                   "class matrix");
    // (1, 4) is kerned by the matrix but cancelled by the face: an exception of 0.
    bool cancelled = false;
    // The lookup above cannot tell a stored 0 from a missing pair with no kerning, so the
    // exception itself is searched for.
    for (u32 i = 0; i < t.exception_count; ++i) {
        if (t.exceptions[i].left == 1 && t.exceptions[i].right == 4) cancelled = t.exceptions[i].value == 0;
    }
    EXPECT_TRUE(cancelled);
}

TEST_F(OtfKern, sums_past_sixteen_bits_are_clamped)
{
    PairPosClasses classes;
    classes.class1 = {{1, 1}};
    classes.class2 = {{2, 1}};
    classes.coverage = {1};
    // -40000 does not fit one 16-bit value, which is why it is split over the two records of the
    // pair.
    classes.values = {{0, 0}, {0, -40000}};
    classes.split = true; // -20000 in each value record
    // (3, 4) sums past 16 bits over two lookups: an exception, clamped.
    std::string gpos = gpos_table({{pairpos_format2(classes)}, {pairpos_format1({{3, 4, 30000}})},
                                   {pairpos_format1({{3, 4, 30000}})}});
    OtfKernTables t = tables(small_font({{"GPOS", gpos}}));
    ASSERT_EQ(t.matrix_count, 1u);
    // -20000 - 20000 = -40000 is held at the lowest 16-bit value; wrapping would have turned it
    // into +25536.
    EXPECT_EQ(t.matrix[0].value, -32768);
    expect_kerning(t, {{{1, 2}, -32768}, {{3, 4}, 32767}}, "clamped");
    // Glyphs 3 and 4 have one slot each, so the pair makes one exception: 30000 + 30000 = 60000,
    // held at 32767.
    ASSERT_EQ(t.exception_count, 1u);
    EXPECT_EQ(t.exceptions[0].value, 32767);
    EXPECT_EQ(t.exceptions[0].spare, 0);
}

// The class subtable is never expanded into pairs: its cells meet the other subtables' records
// only where those name a pair, and every lookup that lists it adds its cells once more.
TEST_F(OtfKern, class_cells_count_once_per_lookup_that_lists_them)
{
    PairPosClasses classes;
    classes.class1 = {{1, 1}, {2, 1}};
    classes.class2 = {{5, 1}, {6, 2}};
    classes.coverage = {1, 2};
    // The only cell with a value is left class 1 against right class 1, so glyphs 1 and 2 kern
    // with 5 but get 0 with 6.
    classes.values = {{0, 0, 0}, {0, -10, 0}};
    std::string cells = pairpos_format2(classes);
    struct Case {
        const char *name;
        std::vector<std::string> subtables; // the class subtable is index 0
        // One list per lookup, holding indices into subtables in the order they are tried.
        std::vector<std::vector<uint32_t>> lookups;
        std::map<std::pair<u32, u32>, i32> want;
        // Counted per slot pair: an exception for (1, 5) counts once, while one for (2, 5) counts
        // twice, for slots 2 and 10.
        u32 exceptions; // glyph 2 shows in two slots
    } cases[] = {
        {"listed by two lookups: twice the cell, no exceptions", {cells}, {{0}, {0}}, {{{1, 5}, -20}, {{2, 5}, -20}}, 0},
        {"listed twice by one lookup: once", {cells}, {{0, 0}}, {{{1, 5}, -10}, {{2, 5}, -10}}, 0},
        {"listed twice by its second lookup: once there", {cells}, {{0}, {0, 0}}, {{{1, 5}, -20}, {{2, 5}, -20}}, 0},
        {"a record ahead of it in one lookup takes the pair there",
         {cells, pairpos_format1({{1, 5, -3}})}, {{1, 0}, {0}}, {{{1, 5}, -13}, {{2, 5}, -20}}, 1},
        {"a record behind it is hidden where the cell kerns, counts where it does not",
         {cells, pairpos_format1({{1, 5, -100}, {1, 6, -4}})}, {{0, 1}}, {{{1, 5}, -10}, {{2, 5}, -10}, {{1, 6}, -4}}, 1},
        {"another lookup cancels a cell: an exception of 0",
         {cells, pairpos_format1({{2, 5, 10}})}, {{0}, {1}}, {{{1, 5}, -10}}, 2},
    };
    // Within a lookup the first value wins, and lookups add up. With the record ahead, (1, 5) is
    // -3 from the first lookup and -10 from the second, so -13. With it behind, -100 is hidden by
    // the cell's -10, but the cell for (1, 6) is 0, so -4 counts.
    for (const Case &c : cases) {
        OtfKernTables t = tables(small_font({{"GPOS", gpos_table_shared(c.subtables, c.lookups)}}));
        expect_kerning(t, c.want, c.name);
        // Being listed again changes the value of the one cell and does not add another.
        EXPECT_EQ(t.matrix_count, 1u) << c.name;
        EXPECT_EQ(t.exception_count, c.exceptions) << c.name;
        // Releases this case's tables; t must not be used past this point.
        arena_reset(arena);
    }
}

TEST_F(OtfKern, legacy_kern_table_only_when_gpos_gives_nothing)
{
    // GPOS is present here, but its single pair has value 0, and that counts as giving nothing.
    std::string zero_gpos = gpos_table({{pairpos_format1({{1, 2, 0}})}});
    // Glyph 30 is in no slot, so its pair must vanish.
    std::string kern = kern_table({{{1, 2, -40}, {3, 4, 10}, {3, 4, 10}, {30, 1, -5}}});
    OtfKernTables t = tables(small_font({{"GPOS", zero_gpos}, {"kern", kern}}));
    // The repeated pair (3, 4) looks up as 10 and not 20: the duplicates are kept as separate
    // entries and not summed.
    expect_kerning(t, {{{1, 2}, -40}, {{3, 4}, 10}}, "kern fallback");
    u32 twice = 0;
    for (u32 i = 0; i < t.exception_count; ++i) twice += t.exceptions[i].left == 3 && t.exceptions[i].right == 4;
    EXPECT_EQ(twice, 2u); // listed twice in the table, twice here

    std::string real_gpos = gpos_table({{pairpos_format1({{5, 6, -9}})}});
    t = tables(small_font({{"GPOS", real_gpos}, {"kern", kern}}));
    // One GPOS value is enough to set the whole kern table aside, so (1, 2) and (3, 4) now give 0.
    expect_kerning(t, {{{5, 6}, -9}}, "GPOS wins");
}

TEST_F(OtfKern, a_kern_subtable_too_short_to_lead_anywhere_ends_the_walk)
{
    // The first subtable claims length 0: walking on by its length would read it again and
    // again; the walk stops after it instead.
    std::string kern = kern_table({{{1, 2, -40}}, {{3, 4, 10}}});
    // The table header takes 4 bytes, and the length sits 2 bytes into the subtable that follows.
    kern[4 + 2] = kern[4 + 3] = 0;
    OtfKernTables t = tables(small_font({{"kern", kern}}));
    expect_kerning(t, {{{1, 2}, -40}}, "length 0");
    // Reading the first subtable once for each of the two announced would leave 4 exceptions.
    EXPECT_EQ(t.exception_count, 2u); // read once (slots 2 and 10 show glyph 2), not once per nTables
}

TEST_F(OtfKern, classes_past_the_subtable_counts_get_no_row_or_column)
{
    // Glyph 3's first class and glyph 6's second class lie past Class1Count and Class2Count:
    // they must not index past the matrix, and the subtable gives their pairs nothing.
    PairPosClasses classes;
    classes.class1 = {{1, 1}, {3, 7}};
    classes.class2 = {{4, 1}, {6, 9}};
    classes.coverage = {1, 3};
    classes.values = {{0, 0}, {0, -60}};
    OtfKernTables t = tables(small_font({{"GPOS", gpos_table({{pairpos_format2(classes)}})}}));
    // Two classes in the subtable plus the reader's own class 0; the stray classes 7 and 9 do not
    // enlarge the matrix.
    EXPECT_EQ(t.class1_count, 3);
    // left_class and right_class are indexed by slot, and here slot and glyph numbers agree.
    EXPECT_EQ(t.left_class[3], 0);
    EXPECT_EQ(t.right_class[6], 0);
    expect_kerning(t, {{{1, 4}, -60}}, "out-of-range classes");
}

TEST_F(OtfKern, no_kerning_gives_empty_tables)
{
    // The second font lacks maxp as well, so the reader also has to cope without that table.
    for (const std::string &font : {small_font(), sfnt_build({{"hhea", hhea_table(1, 1, 1, 1)}})}) {
        OtfKernTables t = tables(font);
        EXPECT_EQ(t.class1_count, 0);
        EXPECT_EQ(t.class2_count, 0);
        // The offset array exists even without any rows, so a lookup can read it with no special
        // case.
        EXPECT_EQ(t.row_offset[0], 0u);
        EXPECT_EQ(t.matrix_count, 0u);
        EXPECT_EQ(t.exception_count, 0u);
    }
}

TEST_F(OtfKern, too_many_slots_stop_the_program)
{
    std::string font = small_font();
    // One slot above the limit of 2097152, which is 2 to the power 21. The glyph numbers do not
    // matter, so they are all 0.
    std::vector<u32> many(OTF_MAX_KERN_SLOTS + 1, 0);
    // The call runs in a child process, so stopping there does not end the test run; the message
    // is matched as literal text.
    EXPECT_DEATH(otf_kern_tables(bytes_of(font), (u32)font.size(), 0, many.data(), (u32)many.size(), &alloc),
                 literal_regex("assert triggered: otf kern: 2097153 glyph slots exceed the key width"));
}

TEST_F(OtfKern, radix_sort_is_stable_on_the_low_48_bits)
{
    std::vector<OtfSortRecord> r;
    // The middle bits take each of 1000 values three times, at i, i + 1000 and i + 2000. The bits
    // from 60 up must be ignored: for i = 0, 1000 and 2000 they are 0, 6 and 5, so sorting by them
    // would put 2000 before 1000. The value records the input position.
    for (u32 i = 0; i < 3000; ++i) r.push_back({(u64)(i % 7) << 60 | ((u64)(i * 7919 % 1000) << 30), (i32)i});
    otf_radix_sort_keys48(r.data(), (u32)r.size(), &alloc);
    for (size_t i = 1; i < r.size(); ++i) {
        // Keeps the low 48 bits, the part of the key that the order depends on.
        u64 a = r[i - 1].key & 0xFFFFFFFFFFFFull, b = r[i].key & 0xFFFFFFFFFFFFull;
        ASSERT_LE(a, b);
        // Records with equal keys must still be in input order, which shows as rising values.
        ASSERT_TRUE(a < b || r[i - 1].value < r[i].value);
    }
}

} // namespace
