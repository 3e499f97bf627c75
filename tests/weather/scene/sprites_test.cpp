// The baked tool icons and map-key swatches: pixel rules of the distance shapes and the stroke
// painter, with a review sheet of all four icons and nine swatches.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>
#include <vector>

#include "fakes/fx_fake.h"
#include "support/png_file.h"
#include "weather/lane_zero.h"
#include "weather/present/qv_present_resources.h"

namespace {

std::vector<u8> icon(u32 sprite)
{
    std::vector<u8> px(96 * 96 * 4);
    qv_sprite_paint(sprite, px.data());
    return px;
}

const u8 *at(const std::vector<u8> &px, u32 x, u32 y, u32 width = 96) { return &px[(y * width + x) * 4]; }

std::vector<u8> swatch(u32 kind, u32 w = 64, u32 h = 40)
{
    std::vector<u8> px(w * h * 4, 0xAB);
    qv_legend_swatch_paint(kind, w, h, 4, px.data());
    return px;
}

// Pixels drawn (alpha 100 or more) in the colour 0xRRGGBB, alone or blended over the dark
// outline (#101820) that strokes are drawn on: the pixel lies on the line between the two,
// nearer the colour, within 3 steps a channel.
u32 pixels_of(const std::vector<u8> &px, u32 rgb)
{
    const f32 outline[3] = {0x10, 0x18, 0x20};
    const f32 key[3] = {(f32)(rgb >> 16), (f32)(rgb >> 8 & 0xFF), (f32)(rgb & 0xFF)};
    f32 along = 0;
    for (u32 c = 0; c < 3; c++) along += (key[c] - outline[c]) * (key[c] - outline[c]);
    u32 n = 0;
    for (size_t i = 0; i < px.size(); i += 4) {
        if (px[i + 3] < 100) continue;
        f32 t = 0;
        for (u32 c = 0; c < 3; c++) t += ((f32)px[i + c] - outline[c]) * (key[c] - outline[c]) / along;
        bool near = t >= 0.7f;
        for (u32 c = 0; c < 3; c++) near = near && fabsf((f32)px[i + c] - (outline[c] + t * (key[c] - outline[c]))) <= 3;
        n += near;
    }
    return n;
}

} // namespace

TEST(Sprites, FarPixelsAreClearAndTheHaloLiesOutsideTheEdge)
{
    std::vector<u8> sun = icon(2);
    const u8 *corner = at(sun, 0, 0);
    EXPECT_EQ(corner[0] | corner[1] | corner[2] | corner[3], 0);
    // Sun disc of radius 21 at (48, 48): its edge along +y is at y = 69 (the rays are at 45
    // degree steps, so straight down passes a ray: use a diagonal between rays instead).
    const f32 a = 3.14159265f / 8;  // between ray 0 and ray 1
    f32 r = 21 + 2;                 // 2 px outside the disc
    u32 x = (u32)(48 + r * cosf(a)), y = (u32)(48 + r * sinf(a));
    const f32 p[2] = {(f32)x + 0.5f, (f32)y + 0.5f};
    u32 rgb = 0;
    f32 d = qv_sprite_shape_distance(2, 1, p, &rgb);
    ASSERT_GT(d, 1.0f);
    ASSERT_LT(d, 3.0f);
    const u8 *halo = at(sun, x, y);
    EXPECT_GT(halo[3], 0);
    // Only the halo's colour (#0E1620), never the disc's.
    EXPECT_NEAR(halo[0], 0x0E, 2);
    EXPECT_NEAR(halo[1], 0x16, 2);
    EXPECT_NEAR(halo[2], 0x20, 2);
    const u8 *inside = at(sun, 48, 48);
    EXPECT_EQ(inside[0], 0xFF);
    EXPECT_EQ(inside[1], 0xD4);
    EXPECT_EQ(inside[2], 0x5A);
    EXPECT_EQ(inside[3], 255);
}

TEST(Sprites, CurlsAreOpenInTheirQuadrant)
{
    const f32 centre[2] = {58, 24};
    // On the ring radius in quadrant 2 (left, above): nothing from this curl.
    const f32 open[2] = {58 - 7.07f, 24 - 7.07f}, closed[2] = {58 + 7.07f, 24 - 7.07f};
    EXPECT_EQ(qv_sdf_open_ring(open, centre, 10, 4, 2), 1000000000.0f);
    EXPECT_LT(qv_sdf_open_ring(closed, centre, 10, 4, 2), 0.0f);
    // The quadrants by the sign of the offset, y down.
    const struct {
        f32 dx, dy;
        u32 quadrant;
    } cases[] = {{0, -1, 1}, {-1, -1, 2}, {-1, 0, 3}, {0, 0, 4}, {1, 1, 4}};
    for (auto c : cases) {
        const f32 p[2] = {58 + c.dx, 24 + c.dy};
        EXPECT_EQ(qv_sdf_open_ring(p, centre, 10, 4, c.quadrant), 1000000000.0f) << c.dx << "," << c.dy;
    }
}

TEST(Sprites, MissingPartsReturnTheSentinelAndKeepTheColour)
{
    const struct {
        u32 sprite, part;
    } missing[] = {{1, 1}, {0, 2}, {2, 2}, {3, 3}, {4, 0}};
    const f32 p[2] = {48, 48};
    for (auto m : missing) {
        u32 rgb = 0x123456;
        EXPECT_EQ(qv_sprite_shape_distance(m.sprite, m.part, p, &rgb), 1000000000.0f);
        EXPECT_EQ(rgb, 0x123456u);
    }
    const f32 a[2] = {0, 0}, b[2] = {0, 0};
    EXPECT_FLOAT_EQ(qv_sdf_capsule(p, a, b, 2), sqrtf(48 * 48 * 2) - 2);  // a point segment
}

TEST(Swatches, KindsAboveEightPaintTheToolTarget)
{
    EXPECT_EQ(swatch(9), swatch(8));
    EXPECT_EQ(swatch(200), swatch(8));
    EXPECT_NE(swatch(7), swatch(8));
    // The soft disc at the centre is the target's blue.
    std::vector<u8> t = swatch(8);
    const u8 *c = at(t, 32, 20, 64);
    EXPECT_EQ(c[0], 0x5D);
    EXPECT_EQ(c[2], 0xF5);
    EXPECT_EQ(c[3], (u8)(0.14f * 255 + 0.5f));
}

TEST(Swatches, NothingIsWrittenWithoutSizeOrBuffer)
{
    std::vector<u8> px(64 * 40 * 4, 0xAB);
    qv_legend_swatch_paint(0, 0, 40, 4, px.data());
    qv_legend_swatch_paint(0, 64, 0, 4, px.data());
    qv_legend_swatch_paint(0, 64, 40, 4, nullptr);
    for (u8 b : px) ASSERT_EQ(b, 0xAB);
}

TEST(Swatches, StrokesCoverTheirWidthAndFadeAtTheEdge)
{
    std::vector<f32> pixels(20 * 10 * 4, 0);
    QvSwatchCanvas c{pixels.data(), 20, 10, 1};
    const f32 a[2] = {2, 5}, b[2] = {18, 5}, white[4] = {1, 1, 1, 1};
    qv_canvas_line(&c, a, b, white, 2);
    // Row 4 and 5 centres are 0.5 from the line: full; row 3 is 1.5 away: none (h = 1).
    EXPECT_FLOAT_EQ(pixels[(4 * 20 + 10) * 4 + 3], 1.0f);
    EXPECT_FLOAT_EQ(pixels[(5 * 20 + 10) * 4 + 3], 1.0f);
    EXPECT_FLOAT_EQ(pixels[(3 * 20 + 10) * 4 + 3], 0.0f);
    // A stroke at the canvas edge is clipped, not written past it.
    const f32 edge_a[2] = {-5, -5}, edge_b[2] = {30, 30};
    qv_canvas_line(&c, edge_a, edge_b, white, 6);
    EXPECT_FLOAT_EQ(pixels[(9 * 20 + 9) * 4 + 3], 1.0f);
}

TEST(Swatches, ReviewSheetOfIconsAndSwatches)
{
    // Icons in a row on top, the nine swatches below, on a mid grey so halos show.
    const u32 W = 4 * 100, H = 100 + 3 * 44;
    std::vector<u8> sheet(W * H * 4);
    for (u32 i = 0; i < W * H; i++) sheet[4 * i] = sheet[4 * i + 1] = sheet[4 * i + 2] = 120, sheet[4 * i + 3] = 255;
    auto put = [&](const std::vector<u8> &px, u32 w, u32 h, u32 x0, u32 y0) {
        for (u32 y = 0; y < h; y++)
            for (u32 x = 0; x < w; x++) {
                const u8 *s = &px[(y * w + x) * 4];
                u8 *d = &sheet[((y0 + y) * W + x0 + x) * 4];
                for (u32 k = 0; k < 3; k++) d[k] = (u8)((s[k] * s[3] + d[k] * (255 - s[3])) / 255);
            }
    };
    // Each picture shows its own key colour (the map key's row, or the icon's main shape), and
    // no two pictures are alike.
    const u32 icon_colour[4] = {0xEEF4FA, 0xD6EEFF, 0xFFD45A, 0x1F8A8A};
    const u32 swatch_colour[9] = {0xBFE3FF, 0xFFB13B, 0xF1702E, 0xFFB02E, 0xFF3B2F,
                                  0x63D69C, 0xCFEFFF, 0xFFD45A, 0x7FD3FF};
    std::vector<std::vector<u8>> pictures;
    for (u32 i = 0; i < 4; i++) {
        pictures.push_back(icon(i));
        EXPECT_GE(pixels_of(pictures.back(), icon_colour[i]), 500u) << "icon " << i;
        put(pictures.back(), 96, 96, i * 100 + 2, 2);
    }
    for (u32 k = 0; k < 9; k++) {
        pictures.push_back(swatch(k));
        EXPECT_GE(pixels_of(pictures.back(), swatch_colour[k]), 50u) << "swatch " << k;
        put(pictures.back(), 64, 40, (k % 4) * 100 + 18, 100 + (k / 4) * 44);
    }
    for (size_t i = 0; i < pictures.size(); i++)
        for (size_t j = i + 1; j < pictures.size(); j++) EXPECT_NE(pictures[i], pictures[j]) << i << " and " << j;
    EXPECT_TRUE(png_write(test_output_dir() + "/scene/sprites.png", (int)W, (int)H, 4, sheet.data()));
}

TEST(Sprites, BakingMakesFourIconTexturesAndSetsTheFlag)
{
    fx_reset();
    static QvPresent p;
    qv_present_bake_sprites(&p);
    EXPECT_EQ(p.sprites_ready, 1u);
    for (u64 h : p.sprites) {
        const FxTexture &t = g_fx.textures.at(h);
        EXPECT_EQ(t.width, 96u);
        EXPECT_EQ(t.srgb, 1u);
        EXPECT_EQ(t.data.size(), 36864u);
    }
    EXPECT_EQ(g_fx.textures.at(p.sprites[2]).data, icon(2));
}
