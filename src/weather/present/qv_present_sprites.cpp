// qv_present_sprites.cpp: the four tool icons (signed-distance shapes with a dark halo) and the
// nine map-key swatches (an anti-aliased stroke painter), painted on the CPU at start-up and
// uploaded as sRGB textures. Scratch memory comes from temp scopes and is gone after each stage.
#include "weather/present/qv_present_resources.h"

#include <math.h>
#include <string.h>

#include "engine/gpu/gpu.h"
#include "lib/thread_context.h"

// Paints small pictures on the CPU, one pixel at a time, from distances to simple shapes. Icons
// layer filled parts with halos straight into RGBA8, while swatches blend strokes into a
// premultiplied float canvas that is converted once at the end. Both take coverage from the
// distance at the pixel centre and share the capsule distance and store_pixel. In either path the
// drawing order is the layering order: what is painted later covers what came before.
enum { QV_SPRITE_SIZE = 96 };

// Stands for no shape here. As the start value of a fminf chain it loses to a real distance, and
// qv_sprite_paint takes anything above 1e8 as the end of the parts.
static const f32 k_none = 1000000000.0f;
static const f32 k_pi = 3.14159265f;

static f32 clamp01(f32 x) { return x < 0 ? 0 : x > 1 ? 1 : x; }
static f32 len2(f32 x, f32 y) { return sqrtf(x * x + y * y); }

// Premultiplied float RGBA to RGBA8 straight alpha, rounding as + 0.5 then truncation.
static void store_pixel(u8 *out, f32 r, f32 g, f32 b, f32 a)
{
    f32 c[3] = {0, 0, 0};
    // Nearly clear pixels stay black instead of dividing by an alpha close to 0. Otherwise
    // premultiplied 0.25 at alpha 0.5 becomes 0.5, stored as 128.
    if (a > 0.0001f) c[0] = r / a, c[1] = g / a, c[2] = b / a;
    for (u32 k = 0; k < 3; k++) out[k] = (u8)(clamp01(c[k]) * 255.0f + 0.5f);
    out[3] = (u8)(clamp01(a) * 255.0f + 0.5f);
}

// ---- Distances. ----

f32 qv_sdf_capsule(const f32 p[2], const f32 a[2], const f32 b[2], f32 radius)
{
    f32 px = p[0] - a[0], py = p[1] - a[1], bx = b[0] - a[0], by = b[1] - a[1];
    // Projects p on the segment and clamps to its ends, which rounds the caps. The floor on the
    // divisor lets a equal b: t is then 0 and the shape is a disc, which the dotted swatch relies
    // on.
    f32 t = clamp01((px * bx + py * by) / fmaxf(bx * bx + by * by, 0.000001f));
    return len2(px - t * bx, py - t * by) - radius;
}

f32 qv_sdf_open_ring(const f32 p[2], const f32 centre[2], f32 radius, f32 half_width, u32 open_quadrant)
{
    f32 dx = p[0] - centre[0], dy = p[1] - centre[1];
    // Quadrants with y growing down the rows: 1 is upper right, 2 upper left, 3 lower left, 4
    // lower right. The open one returns k_none, so the ring is cut straight along the axes there,
    // without rounded ends.
    u32 q = dy < 0 ? (dx >= 0 ? 1 : 2) : (dx < 0 ? 3 : 4);
    if (q == open_quadrant) return k_none;
    return fabsf(len2(dx, dy) - radius) - half_width;
}

f32 qv_sdf_cloud(const f32 p[2], const f32 c[2], f32 s)
{
    // Offsets and radii for scale 1, joined by taking the smallest distance. The capsule below
    // them gives the flat base, whose lower edge lies 12 + 9 = 21 scaled units under the centre.
    const f32 discs[3][3] = {{-12, 2, 15}, {6, -6, 19}, {22, 6, 12}};
    f32 d = k_none;
    for (u32 i = 0; i < 3; i++)
        d = fminf(d, len2(p[0] - (c[0] + discs[i][0] * s), p[1] - (c[1] + discs[i][1] * s)) - discs[i][2] * s);
    const f32 a[2] = {c[0] - 16 * s, c[1] + 12 * s}, b[2] = {c[0] + 24 * s, c[1] + 12 * s};
    return fminf(d, qv_sdf_capsule(p, a, b, 9 * s));
}

static f32 capsule(const f32 p[2], f32 ax, f32 ay, f32 bx, f32 by, f32 r)
{
    const f32 a[2] = {ax, ay}, b[2] = {bx, by};
    return qv_sdf_capsule(p, a, b, r);
}

// Parts of a sprite must be numbered from 0 without a gap, because the painter stops at the first
// number that has no shape. Lower parts lie underneath, and out_rgb is left unwritten when there
// is none.
f32 qv_sprite_shape_distance(u32 sprite, u32 part, const f32 p[2], u32 *out_rgb)
{
    f32 d = k_none;
    u32 c = 0;
    if (sprite == 0 && part == 0) {
        const f32 centre[2] = {48, 38};
        d = qv_sdf_cloud(p, centre, 1.15f), c = 0xEEF4FA;
    } else if (sprite == 0 && part == 1) {
        d = fminf(fminf(capsule(p, 50, 68, 45, 86, 3.6f), capsule(p, 32, 66, 27, 80, 3.6f)),
                  capsule(p, 68, 66, 63, 80, 3.6f));
        c = 0x5DB8F5;
    } else if (sprite == 1 && part == 0) {
        // Each stroke runs into its ring: (58, 34) and (74, 52) are the lowest points of the first
        // two rings, and (52, 70) is the top of the third. The open quadrant is the one on the
        // stroke's side away from it, so the line seems to curl.
        const f32 r1[2] = {58, 24}, r2[2] = {74, 42}, r3[2] = {52, 80};
        d = fminf(fminf(capsule(p, 12, 34, 58, 34, 4), capsule(p, 8, 52, 74, 52, 4)), capsule(p, 18, 70, 52, 70, 4));
        d = fminf(d, qv_sdf_open_ring(p, r1, 10, 4, 2));
        d = fminf(d, qv_sdf_open_ring(p, r2, 10, 4, 2));
        d = fminf(d, qv_sdf_open_ring(p, r3, 10, 4, 3));
        c = 0xD6EEFF;
    } else if (sprite == 2 && part == 0) {
        for (u32 j = 0; j < 8; j++) {
            f32 a = (f32)j * k_pi / 4, cs = cosf(a), sn = sinf(a);
            // Rays start at radius 29 with caps of 4, so they reach in to 25 and leave a gap of 4
            // pixels around the disc of radius 21.
            d = fminf(d, capsule(p, 48 + 29 * cs, 48 + 29 * sn, 48 + 40 * cs, 48 + 40 * sn, 4));
        }
        c = 0xFFB13B;
    } else if (sprite == 2 && part == 1) {
        d = len2(p[0] - 48, p[1] - 48) - 21, c = 0xFFD45A;
    } else if (sprite == 3 && part == 0) {
        // The outer edge is at 39 + 4.5 = 43.5, which leaves 4.5 pixels to the border of the icon,
        // enough for the 3-pixel halo.
        d = fabsf(len2(p[0] - 48, p[1] - 48) - 39) - 4.5f, c = 0x1F8A8A;
    } else if (sprite == 3 && part == 1) {
        const f32 centre[2] = {48, 60};
        d = qv_sdf_cloud(p, centre, 0.8f), c = 0xEEF4FA;
    } else if (sprite == 3 && part == 2) {
        d = fminf(fminf(capsule(p, 74, 32, 63, 23, 3.4f), capsule(p, 22, 32, 72, 32, 3.4f)),
                  fminf(capsule(p, 74, 32, 63, 41, 3.4f), capsule(p, 22, 32, 28, 22, 3)));
        c = 0xE2B23C;
    } else {
        return k_none;
    }
    *out_rgb = c;
    return d;
}

void qv_sprite_paint(u32 sprite, u8 *out)
{
    for (u32 y = 0; y < QV_SPRITE_SIZE; y++) {
        for (u32 x = 0; x < QV_SPRITE_SIZE; x++) {
            const f32 point[2] = {(f32)x + 0.5f, (f32)y + 0.5f};
            f32 C[3] = {0, 0, 0}, A = 0;
            for (u32 k = 0; k < 4; k++) {
                u32 rgb = 0;
                f32 d = qv_sprite_shape_distance(sprite, k, point, &rgb);
                if (d > 100000000.0f) break;
                const f32 col[3] = {(f32)((rgb >> 16) & 0xFF) / 255.0f, (f32)((rgb >> 8) & 0xFF) / 255.0f,
                                    (f32)(rgb & 0xFF) / 255.0f};
                const f32 halo[3] = {0.0467f, 0.0733f, 0.1067f};
                // f is the fill, whole from half a pixel inside and gone half a pixel outside. g
                // is the halo, whole up to 2 pixels outside and gone at 3.
                f32 f = clamp01(0.5f - d), g = clamp01(3 - d);
                // The halo goes over the earlier parts first, then the fill over both, so an upper
                // part also darkens the rim of what it overlaps. The halo colour is already
                // multiplied by its 0.85 alpha, which keeps C premultiplied: at d = 1 on an empty
                // pixel C is the halo and A is 0.85.
                for (u32 i = 0; i < 3; i++) C[i] = (1 - f) * (C[i] * (1 - 0.85f * g) + g * halo[i]) + f * col[i];
                A = (1 - f) * (A * (1 - 0.85f * g) + 0.85f * g) + f;
            }
            store_pixel(out + (y * QV_SPRITE_SIZE + x) * 4, C[0], C[1], C[2], A);
        }
    }
}

u64 qv_present_rgba_texture(const u8 *pixels, u32 width, u32 height, u32 srgb)
{
    GpuTextureDesc d{};
    d.data = pixels;
    d.data_size = width * height * 4;
    d.data_type = GPU_TEXTURE_DATA_RGBA8;
    d.width = width;
    d.height = height;
    d.srgb = srgb;
    return qv_present_make_texture(&d);
}

void qv_present_bake_sprites(QvPresent *p)
{
    for (u32 i = 0; i < QV_PRESENT_SPRITES; i++) {
        TempScope scope = temp_scope_begin(scratch_arena(nullptr));
        u8 *pixels = (u8 *)arena_alloc(scope.arena, QV_SPRITE_SIZE * QV_SPRITE_SIZE * 4, 16, 0);
        qv_sprite_paint(i, pixels);
        p->sprites[i] = qv_present_rgba_texture(pixels, QV_SPRITE_SIZE, QV_SPRITE_SIZE, 1);
        temp_scope_end(scope);
    }
    // Set even if a texture could not be made; such an icon stays 0 in sprites.
    p->sprites_ready = 1;
}

// ---- Stroke painter. ----

static void blend(QvSwatchCanvas *c, u32 x, u32 y, const f32 rgba[4], f32 coverage)
{
    // rgba carries straight alpha while the canvas is premultiplied, so the colour is scaled by a
    // here. x and y are not checked; callers keep them on the canvas.
    f32 a = clamp01(rgba[3] * coverage);
    if (a <= 0) return;
    f32 *px = c->pixels + ((u64)y * c->width + x) * 4;
    for (u32 k = 0; k < 3; k++) px[k] = px[k] * (1 - a) + rgba[k] * a;
    px[3] = px[3] * (1 - a) + a;
}

void qv_canvas_line(QvSwatchCanvas *c, const f32 a[2], const f32 b[2], const f32 rgba[4], f32 width)
{
    // Only the width is scaled; end points are already in canvas pixels. The box grows by h + 1 to
    // take in the soft edge, and clamping it to the canvas leaves an empty loop for a stroke
    // wholly outside.
    f32 h = width * c->stroke_scale * 0.5f;
    i32 x0 = (i32)floorf(fminf(a[0], b[0]) - h - 1), x1 = (i32)ceilf(fmaxf(a[0], b[0]) + h + 1);
    i32 y0 = (i32)floorf(fminf(a[1], b[1]) - h - 1), y1 = (i32)ceilf(fmaxf(a[1], b[1]) + h + 1);
    if (x0 < 0) x0 = 0;
    if (y0 < 0) y0 = 0;
    if (x1 > (i32)c->width - 1) x1 = (i32)c->width - 1;
    if (y1 > (i32)c->height - 1) y1 = (i32)c->height - 1;
    for (i32 y = y0; y <= y1; y++) {
        for (i32 x = x0; x <= x1; x++) {
            const f32 p[2] = {(f32)x + 0.5f, (f32)y + 0.5f};
            f32 d = qv_sdf_capsule(p, a, b, 0);
            // A width of 3 at stroke_scale 0.25 gives h = 0.375, so a pixel on the line gets 0.875
            // coverage and one half a pixel away 0.375.
            f32 cov = clamp01(h + 0.5f - d);
            if (cov > 0) blend(c, (u32)x, (u32)y, rgba, cov);
        }
    }
}

void qv_canvas_circle(QvSwatchCanvas *c, const f32 centre[2], f32 radius, u32 segments, u32 dashed,
                      const f32 rgba[4], f32 width)
{
    if (segments == 0) return;
    // Dashing skips every second chord: 24 segments leave 12 strokes of 15 degrees with equal
    // gaps. A count of 0 has to return above, as the angles divide by it.
    for (u32 j = 0; j < segments; j += dashed ? 2 : 1) {
        f32 t0 = (f32)j * 6.2831f / (f32)segments, t1 = (f32)(j + 1) * 6.2831f / (f32)segments;
        const f32 a[2] = {centre[0] + radius * cosf(t0), centre[1] + radius * sinf(t0)};
        const f32 b[2] = {centre[0] + radius * cosf(t1), centre[1] + radius * sinf(t1)};
        qv_canvas_line(c, a, b, rgba, width);
    }
}

static const f32 k_outline_rgb[3] = {0x10 / 255.0f, 0x18 / 255.0f, 0x20 / 255.0f};

static void outline_of(const f32 rgba[4], f32 out[4])
{
    out[0] = k_outline_rgb[0], out[1] = k_outline_rgb[1], out[2] = k_outline_rgb[2], out[3] = 0.5f * rgba[3];
}

// A stroke under its dark outline.
static void outlined_line(QvSwatchCanvas *c, const f32 a[2], const f32 b[2], const f32 rgba[4], f32 width,
                          f32 outline_width)
{
    f32 o[4];
    outline_of(rgba, o);
    // The wider dark line goes down first and the stroke covers its middle, so half the difference
    // in width shows on each side: 1.25 for widths 2.5 and 5, before stroke_scale.
    qv_canvas_line(c, a, b, o, outline_width);
    qv_canvas_line(c, a, b, rgba, width);
}

void qv_canvas_arrowhead(QvSwatchCanvas *c, const f32 tip[2], const f32 u[2], const f32 rgba[4], f32 width,
                         f32 size)
{
    // u must have length 1 for size to be in pixels. Tip (50, 20), u (1, 0) and size 10 give barbs
    // ending at (40, 26) and (40, 14).
    const f32 back[2] = {tip[0] - size * u[0], tip[1] - size * u[1]};
    const f32 side[2] = {-0.6f * size * u[1], 0.6f * size * u[0]};
    for (i32 s = 1; s >= -1; s -= 2) {
        const f32 end[2] = {back[0] + (f32)s * side[0], back[1] + (f32)s * side[1]};
        outlined_line(c, tip, end, rgba, width, width + 2.5f);
    }
}

static void rgba_of(u32 rgb, f32 alpha, f32 out[4])
{
    out[0] = (f32)((rgb >> 16) & 0xFF) / 255.0f;
    out[1] = (f32)((rgb >> 8) & 0xFF) / 255.0f;
    out[2] = (f32)(rgb & 0xFF) / 255.0f;
    out[3] = alpha;
}

void qv_legend_square(QvSwatchCanvas *c, u32 kind)
{
    f32 W = (f32)c->width, H = (f32)c->height, cx = W / 2, cy = H / 2;
    f32 col[4], width;
    switch (kind) {
    case 2: col[0] = 0.9459f, col[1] = 0.4384f, col[2] = 0.1804f, col[3] = 0.91f, width = 2.5f; break;
    case 3: rgba_of(0xFFB02E, 0.45f, col), width = 1.5f; break;
    case 4: rgba_of(0xFF3B2F, 1, col), width = 3.5f; break;
    default: rgba_of(0x63D69C, 0.95f, col), width = 2.5f; break;
    }
    // The horizontal extent also comes from the height, which keeps the shape square on a wide
    // canvas.
    f32 l = cx - 0.39f * H, t = cy - 0.39f * H, s = 0.78f * H;
    const f32 corners[5][2] = {{l, t}, {l + s, t}, {l + s, t + s}, {l, t + s}, {l, t}};
    for (u32 e = 0; e < 4; e++) {
        const f32 *a = corners[e], *b = corners[e + 1];
        for (u32 k = 0; k < (kind == 5 ? 3u : 1u); k++) {
            f32 t0 = 0, t1 = 1;
            // Three dashes a side, each half of its third and shifted by 0.08: 0.08 to 0.247,
            // 0.413 to 0.58 and 0.747 to 0.913. The corners stay open.
            if (kind == 5) t0 = (f32)k / 3 + 0.08f, t1 = ((f32)k + 0.5f) / 3 + 0.08f;
            const f32 p0[2] = {a[0] + t0 * (b[0] - a[0]), a[1] + t0 * (b[1] - a[1])};
            const f32 p1[2] = {a[0] + t1 * (b[0] - a[0]), a[1] + t1 * (b[1] - a[1])};
            if (kind == 3) qv_canvas_line(c, p0, p1, col, width);
            else outlined_line(c, p0, p1, col, width, width + 2.5f);
        }
    }
    // Insets of 15 and 85 percent of the side, since 0.117 / 0.78 = 0.15, so the diagonals stop
    // short of the frame.
    f32 ma = 0.117f * H, mb = 0.663f * H;
    const f32 p_ab[2] = {l + ma, t + mb}, p_ba[2] = {l + mb, t + ma}, p_aa[2] = {l + ma, t + ma},
              p_bb[2] = {l + mb, t + mb};
    f32 m[4];
    if (kind == 2) {
        rgba_of(0xE8452E, 0.51f, m);
        qv_canvas_line(c, p_ab, p_ba, m, 1.5f);
    } else if (kind == 4) {
        rgba_of(0xFF3B2F, 0.66f, m);
        qv_canvas_line(c, p_ab, p_ba, m, 1.5f);
        qv_canvas_line(c, p_aa, p_bb, m, 1.5f);
    } else if (kind == 5) {
        rgba_of(0x63D69C, 0.8f, m);
        const f32 centre[2] = {cx, cy};
        qv_canvas_circle(c, centre, 0.08775f * H, 16, 0, m, 2);
    }
}

static void paint_path_swatch(QvSwatchCanvas *c, u32 kind)
{
    f32 W = (f32)c->width, H = (f32)c->height, cy = H / 2;
    // The end point leaves room for the circle of radius 0.16 H around it. For 200 x 50 the path
    // runs from 22 to 169 and the circle reaches 177, just inside the right margin at 178.
    f32 x0 = W / 2 - 0.39f * W, xe = 0.89f * W - 0.18f * H;
    f32 col[4], o[4];
    const f32 end[2] = {xe, cy}, dir[2] = {1, 0};
    if (kind == 0) {
        rgba_of(0xBFE3FF, 0.95f, col);
        outline_of(col, o);
        for (u32 j = 0; j < 6; j++) {
            const f32 dot[2] = {x0 + (f32)j / 6 * (xe - x0), cy};
            // A line with equal ends draws a round dot. The last one sits at 5/6 of the path,
            // clear of the end point.
            qv_canvas_line(c, dot, dot, o, 9);
            qv_canvas_line(c, dot, dot, col, 6);
        }
        qv_canvas_arrowhead(c, end, dir, col, 2.5f, 0.2f * H);
        // The whole dark ring is painted before the light one; outlining chord by chord would let
        // each new outline cover the end of the chord before.
        qv_canvas_circle(c, end, 0.16f * H, 24, 0, o, 5.5f);
        qv_canvas_circle(c, end, 0.16f * H, 24, 0, col, 2.5f);
        return;
    }
    rgba_of(0xFFB13B, 1, col);
    outline_of(col, o);
    for (u32 i = 0; i < 3; i++) {
        for (u32 j = 0; j < 2; j++) {
            f32 m = (f32)i / 3 + (f32)j / 6;
            const f32 a[2] = {x0 + m * (xe - x0), cy}, b[2] = {x0 + (m + 0.1f) * (xe - x0), cy};
            outlined_line(c, a, b, col, 3.2f, 5.7f);
        }
    }
    qv_canvas_arrowhead(c, end, dir, col, 3.2f, 0.2f * H);
    qv_canvas_circle(c, end, 0.16f * H, 24, 0, o, 6.2f);
    qv_canvas_circle(c, end, 0.16f * H, 24, 0, col, 3.2f);
}

static void paint_gust_swatch(QvSwatchCanvas *c)
{
    f32 W = (f32)c->width, H = (f32)c->height, cx = W / 2, cy = H / 2, x0 = cx - 0.39f * W;
    f32 col[4];
    const f32 centre[2] = {cx, cy};
    rgba_of(0x9FD8FF, 0.5f, col);
    qv_canvas_circle(c, centre, 0.44f * H, 40, 0, col, 1.5f);
    for (i32 r = -1; r <= 1; r++) {
        f32 y = cy + (f32)r * 0.22f * H;
        for (u32 j = 0; j < 6; j++) {
            f32 fj = (f32)j;
            // The opacity swells along the row: about 0.11 for the first dash, 0.84 for the fourth
            // and 0.33 for the sixth.
            rgba_of(0xCFEFFF, 0.85f * sinf(fj * k_pi / 6 + 0.1257f), col);
            const f32 a[2] = {x0 + 0.13f * W * fj, y + 0.05f * H * sinf(fj)};
            // Each dash covers 0.09 of the span out of a step of 1/6. The wave's phase is 6 times
            // the position, so 0.09 adds 0.54 and all dashes lie on one curve.
            const f32 b[2] = {x0 + 0.78f * W * (fj / 6 + 0.09f), y + 0.05f * H * sinf(fj + 0.54f)};
            qv_canvas_line(c, a, b, col, 3);
        }
        rgba_of(0xCFEFFF, 0.85f, col);
        const f32 tip[2] = {x0 + 0.78f * W, y};
        for (i32 s = -1; s <= 1; s += 2) {
            const f32 barb[2] = {x0 + 0.78f * W - 0.12f * H, y + (f32)s * 0.08f * H};
            qv_canvas_line(c, tip, barb, col, 3);
        }
    }
}

static void paint_target_swatch(QvSwatchCanvas *c)
{
    f32 W = (f32)c->width, H = (f32)c->height, cx = W / 2, cy = H / 2, r = 0.42f * H;
    f32 col[4];
    rgba_of(0x5DB8F5, 0.14f, col);
    for (u32 y = 0; y < c->height; y++) {
        for (u32 x = 0; x < c->width; x++) {
            f32 d = len2((f32)x + 0.5f - cx, (f32)y + 0.5f - cy);
            // Coverage is still 0.5 where d reaches r and the fill stops; the ring drawn
            // afterwards runs along that edge.
            if (d <= r) blend(c, x, y, col, clamp01(r - d + 0.5f));
        }
    }
    rgba_of(0x7FD3FF, 0.95f, col);
    const f32 centre[2] = {cx, cy};
    qv_canvas_circle(c, centre, r, 48, 0, col, 3);
}

void qv_legend_swatch_paint(u32 kind, u32 width, u32 height, f32 scale, u8 *out)
{
    // Returns with out unwritten. Otherwise out must hold width x height x 4 bytes.
    if (!out || width == 0 || height == 0) return;
    TempScope scope = temp_scope_begin(scratch_arena(nullptr));
    QvSwatchCanvas c{};
    c.width = width;
    c.height = height;
    // Scale 4 draws strokes at their stated widths; at 1 or below they stay at a quarter of them.
    c.stroke_scale = fmaxf(0.25f * scale, 0.25f);
    // Strokes blend with what the canvas already holds, so it has to start out as transparent
    // zeros.
    c.pixels = (f32 *)arena_alloc(scope.arena, (u64)width * height * 4 * sizeof(f32), 16, 1);
    f32 col[4];
    const f32 centre[2] = {(f32)width / 2, (f32)height / 2};
    switch (kind) {
    case 0:
    case 1: paint_path_swatch(&c, kind); break;
    case 2:
    case 3:
    case 4:
    case 5: qv_legend_square(&c, kind); break;
    case 6: paint_gust_swatch(&c); break;
    case 7:
        rgba_of(0xFFD45A, 0.9f, col);
        qv_canvas_circle(&c, centre, 0.4f * (f32)height, 24, 1, col, 1.5f);
        break;
    default: paint_target_swatch(&c); break;
    }
    for (u64 i = 0; i < (u64)width * height; i++)
        store_pixel(out + 4 * i, c.pixels[4 * i], c.pixels[4 * i + 1], c.pixels[4 * i + 2], c.pixels[4 * i + 3]);
    temp_scope_end(scope);
}
