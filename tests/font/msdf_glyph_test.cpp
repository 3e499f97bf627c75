// Glyph cells: framing and the field's corrections on made-up shapes, and the cells of the
// installed fonts against stb_truetype's rasteriser on the same pixel grid.
#include "engine/font/msdf_glyph.h"

#include "font/font_face.h"
#include "lib/memory.h"
#include "support/arena_fixture.h"
#include "support/png_file.h"

#include <gtest/gtest.h>
#include <math.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace {

// A backend of one made-up glyph: the path for every code point but the space.
struct FakeFace {
    // Left empty, it means that no glyph has an outline, glyph zero included.
    std::vector<MsdfPathCommand> path;
    // In font units: at a scale of 1/1000 the default of 600 becomes an advance of 0.6 em.
    i32 advance = 600;
};

// Glyph 1 alone carries the path. Any other index clears the shape and returns 0, the answer for a
// glyph without outline, so a stale shape cannot be mistaken for a result.
i32 fake_outline(void *user, i32 glyph, MsdfShape *shape, Allocator *allocator)
{
    FakeFace *f = (FakeFace *)user;
    if (glyph != 1 || f->path.empty()) {
        *shape = MsdfShape{};
        return 0;
    }
    return msdf_shape_from_path(shape, f->path.data(), (u32)f->path.size(), allocator);
}
// The space gets glyph 2, which has no outline, and any other code point gets glyph 1. Glyph 0 is
// never returned, so it is reached only by code that asks for it directly.
i32 fake_index(void *, u32 cp) { return cp == ' ' ? 2 : 1; }
i32 fake_advance(void *user, i32) { return ((FakeFace *)user)->advance; }

// The returned ops hold the address of f, so the face must outlive them. Changes to its path or
// advance take effect on the next call.
FontGlyphOps fake_ops(FakeFace *f) { return FontGlyphOps{fake_outline, fake_index, fake_advance, f}; }

// Goes up the left side, across the top, down the right side and back, which is clockwise with y
// pointing up. msdf_contour_winding reports 1 for this direction, the one that measures positive
// inside. The last line returns to the start and closes the contour.
std::vector<MsdfPathCommand> rectangle(f64 l, f64 b, f64 r, f64 t)
{
    return {{MSDF_CMD_MOVE, 0, 0, 0, 0, l, b},
            {MSDF_CMD_LINE, 0, 0, 0, 0, l, t},
            {MSDF_CMD_LINE, 0, 0, 0, 0, r, t},
            {MSDF_CMD_LINE, 0, 0, 0, 0, r, b},
            {MSDF_CMD_LINE, 0, 0, 0, 0, l, b}};
}

class GlyphCellTest : public ArenaFixture {};

TEST_F(GlyphCellTest, a_glyph_without_outline_keeps_only_its_advance)
{
    FakeFace face;
    face.path = rectangle(0, 0, 100, 100);
    FontGlyphOps ops = fake_ops(&face);
    MsdfGlyphRaster r{};
    // A value that is neither null nor usable, so the null check below proves that the call wrote
    // the pointer.
    u8 *pixels = (u8 *)1;
    // Having no outline is not a failure: the call returns 1 and the record still carries the
    // advance and the code point.
    ASSERT_EQ(msdf_rasterize_glyph(&ops, ' ', 1.0 / 1000, &r, &pixels, &alloc), 1);
    EXPECT_EQ(r.width, 0);
    EXPECT_EQ(r.height, 0);
    EXPECT_EQ(r.has_shape, 0);
    EXPECT_DOUBLE_EQ(r.advance, 0.6);
    EXPECT_EQ(r.codepoint, (u32)' ');
    EXPECT_EQ(pixels, nullptr);
}

TEST_F(GlyphCellTest, the_sentinel_without_glyph_zero_outline_draws_the_hollow_box)
{
    FakeFace face; // no outline at all
    face.advance = 500;
    FontGlyphOps ops = fake_ops(&face);
    MsdfGlyphRaster r{};
    u8 *pixels = nullptr;
    ASSERT_EQ(msdf_rasterize_glyph(&ops, MSDF_SENTINEL_CODEPOINT, 1.0 / 1000, &r, &pixels, &alloc), 1);
    EXPECT_EQ(r.has_shape, 1);
    EXPECT_EQ(r.shape.contour_count, 2u);
    // The box leaves a tenth of the advance free on either side: 50 and 450 for an advance of 500.
    EXPECT_DOUBLE_EQ(r.bounds.left, 50);
    EXPECT_DOUBLE_EQ(r.bounds.right, 450);
    ASSERT_NE(pixels, nullptr);
    // The middle of the box is outside, its wall inside.
    auto median_at = [&](f64 fx, f64 fy) {
        // A point in font units is moved by translate and then scaled to pixels. Row 0 is the
        // bottom of the cell, so y needs no flip.
        i32 x = (i32)((fx + r.translate.x) * r.scale), y = (i32)((fy + r.translate.y) * r.scale);
        const u8 *p = pixels + 4 * (y * r.width + x);
        return std::max(std::min(p[0], p[1]), std::min(std::max(p[0], p[1]), p[2]));
    };
    // x = 250 is the centre of the hole, and x = 85 lies 35 units in from the left edge, within
    // the wall. Byte 128 stands for 0.5, the value on the outline.
    EXPECT_LT(median_at(250, 350), 128);
    EXPECT_GE(median_at(85, 350), 128);
    // A normal code point without outline is no shape at all.
    ASSERT_EQ(msdf_rasterize_glyph(&ops, 'x', 1.0 / 1000, &r, &pixels, &alloc), 1);
    // The record is the one that just held the box, so this also shows that has_shape is cleared
    // again.
    EXPECT_EQ(r.has_shape, 0);
}

TEST_F(GlyphCellTest, a_frame_too_tall_for_the_cell_is_shrunk)
{
    // 2062.5 units tall at 1000 units per em: 80 pixels at 32 pixels per em.
    FakeFace face;
    face.path = rectangle(0, 0, 100, 2062.5);
    FontGlyphOps ops = fake_ops(&face);
    MsdfGlyphRaster r{};
    ASSERT_TRUE(msdf_load_glyph_shape(&r, &ops, 'I', 1.0 / 1000, &alloc));
    // The shape takes 2062.5 * 32 / 1000 = 66 pixels and the distance range adds 12 more, so 78 of
    // the 80 rows are spoken for before the frame is rounded out.
    msdf_glyph_frame(&r, 32, 12, 1, 0);
    ASSERT_EQ(r.height, 80);
    // The range stays 12 pixels wide when the glyph shrinks. At 24.8 pixels per em the shape takes
    // 51.15 rows, and with the range and the spare pixel that makes 64.15, just over the cell.
    msdf_glyph_frame(&r, 32 * 62.0 / 80, 12, 1, 0); // the first retry, at 24.8
    i32 second = std::max(r.width, r.height);
    ASSERT_GT(second, 64); // still too tall: a second shrink follows
    u8 *pixels = nullptr;
    ASSERT_EQ(msdf_rasterize_glyph(&ops, 'I', 1.0 / 1000, &r, &pixels, &alloc), 1);
    EXPECT_LE(r.height, 64);
    EXPECT_LE(r.width, 64);
    // The expected scale repeats both shrinks, each aiming at 62 pixels: first from 80, then from
    // the size measured above. The division by 1000 turns pixels per em into pixels per font unit.
    EXPECT_NEAR(r.scale, 32 * 62.0 / 80 * 62.0 / second / 1000, 1e-15);
    EXPECT_NE(pixels, nullptr);
}

TEST_F(GlyphCellTest, a_glyph_that_never_fits_gives_no_cell)
{
    // Coordinates far past anything a cell can hold: four shrinks are not enough, and the
    // sizes must not overflow on the way.
    struct Case {
        const char *name;
        f64 right, top;
    } cases[] = {
        {"wide", 1e300, 100},
        {"tall", 100, 1e300},
        {"past float range", INFINITY, 100},
    };
    for (const Case &c : cases) {
        FakeFace face;
        face.path = rectangle(0, 0, c.right, c.top);
        FontGlyphOps ops = fake_ops(&face);
        MsdfGlyphRaster r{};
        u8 *pixels = (u8 *)1;
        // Zero means that no cell was made, unlike the space, which returns 1 with null pixels.
        EXPECT_EQ(msdf_rasterize_glyph(&ops, 'W', 1.0 / 1000, &r, &pixels, &alloc), 0) << c.name;
        EXPECT_EQ(pixels, nullptr) << c.name;
        EXPECT_GT(std::max(r.width, r.height), 64) << c.name; // the record keeps the last frame
    }
}

TEST_F(GlyphCellTest, a_texel_on_the_outline_flips_only_when_most_neighbours_were_inverted)
{
    // A 3 x 3 image wholly inside a big square: every texel should read inside.
    std::vector<MsdfPathCommand> path = rectangle(-10, -10, 10, 10);
    MsdfShape shape;
    ASSERT_TRUE(msdf_shape_from_path(&shape, path.data(), (u32)path.size(), &alloc));
    // The contour already runs in the direction that is positive inside, so the correction
    // compares the image with a known fill.
    ASSERT_EQ(msdf_contour_winding(&shape.contours[0]), 1);
    struct Case {
        const char *name;
        int inverted; // of the four neighbours, the rest matching
        bool flipped;
    } cases[] = {
        {"no neighbour inverted", 0, false},
        {"two of four inverted: a tie keeps the values", 2, false},
        {"three of four inverted", 3, true},
    };
    for (const Case &c : cases) {
        // Nine texels of four channels, all starting at 0.8 and so reading as inside.
        std::vector<f32> image(9 * 4, 0.8f);
        // The texels that share an edge with the centre, index 4: one row down, left, right, and
        // one row up.
        const int neighbours[4] = {1, 3, 5, 7};
        for (int i = 0; i < c.inverted; ++i) {
            // At 0.2 these texels read as outside although the square covers them, so the
            // correction has to invert them. The fourth channel keeps its 0.8.
            for (int k = 0; k < 3; ++k) image[4 * neighbours[i] + k] = 0.2f;
        }
        f32 *centre = &image[4 * 4];
        // The median of 0.3, 0.5 and 0.7 is exactly 0.5, so the colour channels cannot say which
        // side this texel is on and its neighbours have to decide.
        centre[0] = 0.3f, centre[1] = 0.5f, centre[2] = 0.7f, centre[3] = 0.1f;
        msdf_correct_sign(image.data(), 3, 3, &shape, {1, 1}, {1.5, 1.5}, -1, 1, &alloc);
        // A flip replaces v by 1 - v, which swaps 0.3 and 0.7 and leaves 0.5 where it was. Three
        // inverted neighbours out of four cause it; two do not.
        EXPECT_FLOAT_EQ(centre[0], c.flipped ? 0.7f : 0.3f) << c.name;
        EXPECT_FLOAT_EQ(centre[1], 0.5f) << c.name;
        EXPECT_FLOAT_EQ(centre[2], c.flipped ? 0.3f : 0.7f) << c.name;
        EXPECT_FLOAT_EQ(centre[3], 0.9f) << c.name; // the true distance follows the fill
        // The inverted neighbours come back as 1 - 0.2 = 0.8 and the others were right from the
        // start, so all four end up equal.
        for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(image[4 * neighbours[i]], 0.8f) << c.name;
    }
}

TEST(GlyphCellBytes, values_to_bytes)
{
    struct Case {
        f32 v;
        u8 b;
    } cases[] = {{1.0f, 255}, {0.5f, 128}, {-0.1f, 0}, {0.0f, 0}, {0.999f, 255},
                 {0.25f, 64}, {2.0f, 255}, {0.4999f, 127}, {NAN, 0}};
    // 0.5 gives 128 and 0.4999 gives 127, so testing a byte for >= 128 asks the same question as
    // testing its value for >= 0.5. Values outside 0 to 1 are clamped, and NaN becomes 0.
    for (const Case &c : cases) EXPECT_EQ(msdf_value_to_byte(c.v), c.b) << c.v;
}

// ---- Installed fonts ------------------------------------------------------------------------

std::vector<u32> glyph_set()
{
    // The two ranges give 94 code points each and the list below adds 10, for 198 entries. 0xB7
    // and 0xD7 are in the second range as well and so are drawn twice.
    std::vector<u32> cps;
    for (u32 c = 0x21; c <= 0x7E; ++c) cps.push_back(c);
    for (u32 c = 0xA1; c <= 0xFF; ++c) {
        if (c != 0xAD) cps.push_back(c); // the soft hyphen has no visible glyph
    }
    for (u32 c : {0xB7u, 0xD7u, 0x2212u, 0x2192u, 0x2265u, 0x2264u, 0x2191u, 0x2193u, 0x2248u, 0x2026u}) {
        cps.push_back(c);
    }
    return cps;
}

// The middle one of three values without sorting: for 10, 200 and 90 the inner terms are 10 and
// min(200, 90) = 90, and the larger of them is 90.
f64 median_byte(const u8 *p) { return std::max(std::min(p[0], p[1]), std::min(std::max(p[0], p[1]), p[2])); }

// One cell sampled at 4x: bilinear per channel (texel centres at +0.5, clamped at the edges),
// then the median; and the same for the true-distance channel.
struct Magnified {
    // Size in fine pixels, four times the cell's width and height.
    int w, h;
    std::vector<f32> median, true_distance;
};

Magnified magnify(const u8 *cell, int w, int h)
{
    Magnified m{4 * w, 4 * h, {}, {}};
    m.median.resize((size_t)m.w * m.h);
    m.true_distance.resize((size_t)m.w * m.h);
    auto texel = [&](int x, int y, int k) {
        x = std::clamp(x, 0, w - 1), y = std::clamp(y, 0, h - 1);
        return cell[4 * (y * w + x) + k] / 255.0f;
    };
    for (int y = 0; y < m.h; ++y) {
        for (int x = 0; x < m.w; ++x) {
            // Converts the centre of a fine pixel to cell texels, measured from texel centres.
            // Fine pixel 0 lands at -0.375 and fine pixel 2 at 0.125.
            f32 u = (x + 0.5f) / 4 - 0.5f, v = (y + 0.5f) / 4 - 0.5f;
            // floorf matters left of the first centre: -0.375 must go to texel -1 with weight
            // 0.625, whereas a plain cast would give 0 and a negative weight. The clamp in texel
            // then reads texel 0 for both.
            int x0 = (int)floorf(u), y0 = (int)floorf(v);
            f32 fu = u - x0, fv = v - y0;
            f32 c[4];
            for (int k = 0; k < 4; ++k) {
                c[k] = (texel(x0, y0, k) * (1 - fu) + texel(x0 + 1, y0, k) * fu) * (1 - fv) +
                       (texel(x0, y0 + 1, k) * (1 - fu) + texel(x0 + 1, y0 + 1, k) * fu) * fv;
            }
            // The channels are interpolated separately and the median is taken last. Taking it per
            // texel first would round off the corners that the three channels exist to keep.
            m.median[(size_t)y * m.w + x] = std::max(std::min(c[0], c[1]), std::min(std::max(c[0], c[1]), c[2]));
            m.true_distance[(size_t)y * m.w + x] = c[3];
        }
    }
    return m;
}

// Where the reference is sure (coverage outside 0.25..0.75), inside must agree.
struct Agreement {
    u64 texels = 0, agree = 0;
    // A glyph without texels counts as full agreement, which also avoids dividing by zero.
    f64 rate() const { return texels ? (f64)agree / texels : 1; }
};

void count(Agreement *a, f32 coverage, bool inside)
{
    ++a->texels;
    // An unsure texel counts as agreeing whatever the cell says: coverage 0.6 passes either way,
    // while 0.8 passes only with inside set. The rate is therefore taken over the whole image,
    // background included.
    if ((coverage >= 0.25f && coverage <= 0.75f) || (coverage >= 0.5f) == inside) ++a->agree;
}

// A disagreement farther than radius fine pixels from any change of the reference's side.
bool far_from_outline(const std::vector<f32> &ref, int w, int h, int x, int y, int radius)
{
    bool side = ref[(size_t)y * w + x] >= 0.5f;
    for (int dy = -radius; dy <= radius; ++dy) {
        for (int dx = -radius; dx <= radius; ++dx) {
            // Keeps the search round: with radius 4, an offset of (3, 3) has a squared length of
            // 18, more than 16, and is skipped.
            if (dx * dx + dy * dy > radius * radius) continue;
            int px = x + dx, py = y + dy;
            if (px < 0 || py < 0 || px >= w || py >= h) continue;
            // One pixel of the other side within the radius is enough to put the outline nearby,
            // and a disagreement there is not an artifact.
            if ((ref[(size_t)py * w + px] >= 0.5f) != side) return false;
        }
    }
    return true;
}

// The review sheets: raw cells (colour channels, then the true distance in grey), and each
// glyph's 4x reconstruction beside the reference.
struct Sheets {
    static const int kColumns = 16;
    // Each glyph takes 128 pixels across, 64 for the colour channels and 64 for the true distance,
    // so a row of 16 is 2048 wide.
    int cells_w = kColumns * 64 * 2, cells_h = 0;
    std::vector<u8> cells;
    int mag_w = 8 * 512, mag_h = 0;
    std::vector<u8> mag;

    void add(int index, const u8 *cell, int w, int h, const Magnified &m, const std::vector<f32> &ref4)
    {
        int row = index / kColumns, col = index % kColumns;
        if ((row + 1) * 64 > cells_h) {
            cells_h = (row + 1) * 64;
            // The sheet grows downwards at a fixed width, so rows already drawn stay in place when
            // the buffer is resized.
            cells.resize((size_t)cells_w * cells_h * 3, 0);
        }
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const u8 *p = cell + 4 * (y * w + x);
                // Cell rows run from the bottom up and image rows from the top down, so row 0 goes
                // to the last line of its 64-pixel slot. Cells must be no larger than 64 x 64,
                // which the caller asserts.
                u8 *out = &cells[3 * ((size_t)(row * 64 + 63 - y) * cells_w + col * 128 + x)];
                out[0] = p[0], out[1] = p[1], out[2] = p[2];
                u8 *grey = out + 3 * 64;
                grey[0] = grey[1] = grey[2] = p[3];
            }
        }
        int mrow = index / 8, mcol = index % 8;
        if ((mrow + 1) * 256 > mag_h) {
            mag_h = (mrow + 1) * 256;
            // Filled with dark grey so that the area around a glyph smaller than its slot stands
            // apart from the black of its own background.
            mag.resize((size_t)mag_w * mag_h * 3, 40);
        }
        for (int y = 0; y < m.h; ++y) {
            for (int x = 0; x < m.w; ++x) {
                // Screen-space antialiasing: the distance in fine pixels, from 12 cell texels of range.
                f32 d = (m.median[(size_t)y * m.w + x] - 0.5f) * 12 * 4;
                u8 a = (u8)(std::clamp(d + 0.5f, 0.0f, 1.0f) * 255);
                u8 r = (u8)(ref4[(size_t)y * m.w + x] * 255);
                size_t at = 3 * ((size_t)(mrow * 256 + 255 - y) * mag_w + mcol * 512 + x);
                mag[at] = mag[at + 1] = mag[at + 2] = a;
                // The reference goes 256 pixels to the right of the reconstruction, in the second
                // half of the slot.
                mag[at + 3 * 256] = mag[at + 3 * 256 + 1] = mag[at + 3 * 256 + 2] = r;
            }
        }
    }
};

class GlyphQualityTest : public testing::TestWithParam<TestFont> {};

TEST_P(GlyphQualityTest, cells_match_the_reference_rasteriser)
{
    TestFace face;
    ASSERT_TRUE(face.open(GetParam()));
    FontGlyphOps ops = sfnt_glyph_ops(&face.sfnt);
    f64 em_scale = 1.0 / sfnt_units_per_em(&face.sfnt);
    Arena *arena = arena_create(JX_MB(256), 0, __FILE__, __LINE__);
    Allocator alloc;
    arena_allocator(&alloc, arena);
    Sheets sheets;
    int index = 0;
    for (u32 cp : glyph_set()) {
        int glyph = face.ref.glyph_index(cp);
        // A font need not have every character of the set. Missing ones are skipped without using
        // up a place on the sheets.
        if (glyph == 0) continue;
        // Frees the previous glyph's shape and pixels, so nothing from an earlier round may be
        // used after this. The sheets hold copies.
        arena_reset(arena);
        MsdfGlyphRaster r{};
        u8 *pixels = nullptr;
        ASSERT_EQ(msdf_rasterize_glyph(&ops, cp, em_scale, &r, &pixels, &alloc), 1) << std::hex << cp;
        ASSERT_GT(r.width, 0) << std::hex << cp;
        ASSERT_LE(r.width, 64);
        ASSERT_LE(r.height, 64);
        // At least a pixel wider than the shape and its range; the baseline on a row boundary.
        EXPECT_GE(r.width, (r.bounds.right - r.bounds.left) * r.scale + 12 + 1 - 1e-9) << std::hex << cp;
        EXPECT_NEAR(r.translate.y * r.scale, round(r.translate.y * r.scale), 1e-9) << std::hex << cp;

        // Rendered with the cell's own scale and offset, so entry i of the coverage and texel i of
        // the cell cover the same square.
        std::vector<f32> ref = face.ref.coverage(glyph, r.scale, r.translate.x, r.translate.y, r.width, r.height);
        Agreement cell, cell_true, fine, fine_true;
        for (int i = 0; i < r.width * r.height; ++i) {
            count(&cell, ref[i], median_byte(pixels + 4 * i) >= 128);
            count(&cell_true, ref[i], pixels[4 * i + 3] >= 128);
        }
        Magnified m = magnify(pixels, r.width, r.height);
        // Only the scale is multiplied by 4. The offset is in font units, is applied before
        // scaling, and so stays the same.
        std::vector<f32> ref4 = face.ref.coverage(glyph, 4 * r.scale, r.translate.x, r.translate.y, m.w, m.h);
        int artifacts = 0;
        for (int y = 0; y < m.h; ++y) {
            for (int x = 0; x < m.w; ++x) {
                size_t i = (size_t)y * m.w + x;
                bool inside = m.median[i] >= 0.5f;
                u64 before = fine.agree;
                count(&fine, ref4[i], inside);
                count(&fine_true, ref4[i], m.true_distance[i] >= 0.5f);
                // The count of agreements did not move, so this pixel disagrees, and only then is
                // the costly search done. Four fine pixels make one cell texel, the distance
                // within which a disagreement is put down to the outline.
                if (fine.agree == before && far_from_outline(ref4, m.w, m.h, x, y, 4)) ++artifacts;
            }
        }
        EXPECT_GE(cell.rate(), 0.99) << "U+" << std::hex << cp;
        EXPECT_GE(cell_true.rate(), 0.99) << "U+" << std::hex << cp;
        EXPECT_GE(fine.rate(), 0.99) << "U+" << std::hex << cp;
        EXPECT_GE(fine_true.rate(), 0.99) << "U+" << std::hex << cp;
        EXPECT_EQ(artifacts, 0) << "U+" << std::hex << cp;
        sheets.add(index++, pixels, r.width, r.height, m, ref4);
    }
    // Guards against passing on a font that lacks most of the set; of the 198 entries up to 17 may
    // be missing.
    EXPECT_GT(index, 180);
    std::string base = test_output_dir() + "/font_" + test_font_name(GetParam());
    EXPECT_TRUE(png_write(base + "_cells.png", sheets.cells_w, sheets.cells_h, 3, sheets.cells.data()));
    EXPECT_TRUE(png_write(base + "_4x.png", sheets.mag_w, sheets.mag_h, 3, sheets.mag.data()));
    arena_destroy(arena);
}

TEST_P(GlyphQualityTest, cff_outlines_are_turned_to_measure_positive_inside)
{
    TestFace face;
    ASSERT_TRUE(face.open(GetParam()));
    Arena *arena = arena_create(JX_MB(16), 0, __FILE__, __LINE__);
    Allocator alloc;
    arena_allocator(&alloc, arena);
    FontGlyphOps ops = sfnt_glyph_ops(&face.sfnt);
    MsdfShape raw;
    // Read straight from the font, before the rasteriser has had a chance to turn the contour.
    ASSERT_TRUE(sfnt_glyph_outline(&face.sfnt, sfnt_glyph_index(&face.sfnt, 'l'), &raw, &alloc));
    ASSERT_EQ(raw.contour_count, 1u);
    // CFF outlines run the opposite way round from TrueType ones, so the raw winding is -1 for
    // Inter and 1 for the other fonts.
    bool cff = GetParam().family == std::string("Inter");
    EXPECT_EQ(msdf_contour_winding(&raw.contours[0]), cff ? -1 : 1);
    MsdfGlyphRaster r{};
    u8 *pixels = nullptr;
    ASSERT_EQ(msdf_rasterize_glyph(&ops, 'l', 1.0 / sfnt_units_per_em(&face.sfnt), &r, &pixels, &alloc), 1);
    // Whatever the raw direction was, the shape kept in the record has been turned to 1, which the
    // positive distance inside depends on.
    EXPECT_EQ(msdf_contour_winding(&r.shape.contours[0]), 1);
    // The stem's middle is inside.
    f64 mx = (r.bounds.left + r.bounds.right) / 2, my = (r.bounds.bottom + r.bounds.top) / 2;
    int x = (int)((mx + r.translate.x) * r.scale), y = (int)((my + r.translate.y) * r.scale);
    EXPECT_GT(median_byte(pixels + 4 * (y * r.width + x)), 128);
    arena_destroy(arena);
}

INSTANTIATE_TEST_SUITE_P(Fonts, GlyphQualityTest, testing::ValuesIn(kTestFonts),
                         [](const testing::TestParamInfo<TestFont> &info) { return test_font_name(info.param); });

TEST(GlyphDeterminism, eight_threads_give_the_same_bytes)
{
    TestFace face;
    ASSERT_TRUE(face.open(kTestFonts[0]));
    FontGlyphOps ops = sfnt_glyph_ops(&face.sfnt);
    f64 em_scale = 1.0 / sfnt_units_per_em(&face.sfnt);
    std::vector<u32> cps;
    // Collects the first 200 code points from '!' upwards that the font maps, passing over the
    // gaps.
    for (u32 c = 0x21; cps.size() < 200; ++c) {
        if (sfnt_glyph_index(&face.sfnt, c)) cps.push_back(c);
    }
    auto rasterise_all = [&](std::vector<std::vector<u8>> *out) {
        // Every call makes its own arena, so the threads share just the face, the ops and the list
        // of code points, which this lambda only reads.
        Arena *arena = arena_create(JX_MB(64), 0, __FILE__, __LINE__);
        Allocator alloc;
        arena_allocator(&alloc, arena);
        for (u32 cp : cps) {
            arena_reset(arena);
            MsdfGlyphRaster r{};
            u8 *pixels = nullptr;
            msdf_rasterize_glyph(&ops, cp, em_scale, &r, &pixels, &alloc);
            // The bytes are copied out before the next reset reclaims them. Null pixels give an
            // empty entry, so a glyph without a cell still keeps its place in the list.
            out->emplace_back(pixels, pixels + (pixels ? 4 * r.width * r.height : 0));
        }
        arena_destroy(arena);
    };
    std::vector<std::vector<u8>> alone;
    rasterise_all(&alone);
    // Sized before the threads start, so the address handed to each one stays valid and no two
    // threads write to the same element.
    std::vector<std::vector<std::vector<u8>>> results(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) threads.emplace_back(rasterise_all, &results[t]);
    // The threads use locals of this test by reference, so they must have finished before the
    // results are compared and the test returns.
    for (std::thread &t : threads) t.join();
    for (int t = 0; t < 8; ++t) EXPECT_TRUE(results[t] == alone) << "thread " << t;
}

} // namespace
