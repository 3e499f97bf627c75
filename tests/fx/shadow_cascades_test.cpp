// The shadow cascades' maths and the static cache's bookkeeping, without a device.
#include "engine/rendering/features/shadows.h"
#include "lib/vec_math.h"
#include "support/log_watch.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <random>

namespace {

// Goes through shadow_state_init, so the tests start from the same parameters a renderer would,
// then hands back a copy that each test is free to change. The most argument becomes the requested
// cascade count.
ShadowCascadeParams params(u32 most = 4, f32 distance = 200)
{
    ShadowsState s{};
    RendererShadowDesc d{};
    d.cascade_count = (i32)most;
    d.max_distance = distance;
    shadow_state_init(&s, &d);
    // One cascade gets a 1 x 1 tile grid, two get 2 x 1, and three or four get 2 x 2.
    s.params.columns = most < 2 ? 1 : 2;
    s.params.rows = most < 3 ? 1 : 2;
    return s.params;
}

// A view looking from pos toward target, 16:9, vertical field of view fov degrees.
RendererView view_at(v3 pos, v3 target, f32 fov = 50, f32 near_plane = 0.5f, f32 far_plane = 1000,
                     const i32 origin[3] = nullptr)
{
    RendererView v{};
    // A null origin leaves the zeroed one, so pos is then relative to origin 0, 0, 0.
    if (origin) memcpy(v.origin, origin, sizeof v.origin);
    v.pos = pos;
    v.forward = v3_normalize_or_zero(v3_sub(target, pos));
    // World up is the reference here, so target must not lie straight above or below pos: the
    // cross product would be zero, and right and up with it.
    v.right = v3_normalize_or_zero(v3_cross(v.forward, v3{0, 1, 0}));
    v.up = v3_cross(v.right, v.forward);
    const f32 t = tanf(fov * 0.5f * 3.14159265f / 180.0f);
    // Signed tangents of the half angles, with left and bottom negative. At 50 degrees t is tan 25
    // = 0.466, so the sides are at 0.466 x 16 / 9 = 0.829.
    v.tan_top = t, v.tan_bottom = -t, v.tan_right = t * 16.0f / 9.0f, v.tan_left = -t * 16.0f / 9.0f;
    v.near_plane = near_plane;
    v.far_plane = far_plane;
    return v;
}

// Not unit length (about 0.94), so the code under test has to normalise the direction itself.
const v3 kSun{-0.4f, -0.8f, -0.3f};

// ---- Splits. ----

TEST(ShadowSplits, log_fraction_and_refused_fractions)
{
    struct Case {
        const char *what;
        u32 most;
        v3 fractions;
        f32 explicit_far[4];
        f32 want[4];
        u32 warnings;
    };
    // The log split over 1..200: far i is 200 to the power (i + 1) / 4, which gives about 3.76,
    // 14.1, 53.2 and 200.
    const f32 lg[4] = {powf(200, 0.25f), powf(200, 0.5f), powf(200, 0.75f), 200};
    // A fraction is multiplied by the distance 200, so 0.1 gives 20. Three cascades read just the
    // first two fractions and the last one ends at 200. Explicit distances win over both kinds of
    // split, yet bad fractions beside them still warn.
    const Case cases[] = {
        {"log", 4, {0, 0, 0}, {}, {lg[0], lg[1], lg[2], lg[3]}, 0},
        {"fractions, four", 4, {0.1f, 0.3f, 0.6f}, {}, {20, 60, 120, 200}, 0},
        {"fractions, three", 3, {0.1f, 0.3f, 0.6f}, {}, {20, 60, 200, 0}, 0},
        {"falling fractions", 4, {0.3f, 0.2f, 0.6f}, {}, {lg[0], lg[1], lg[2], lg[3]}, 1},
        {"fraction of one", 4, {0.3f, 0.5f, 1.0f}, {}, {lg[0], lg[1], lg[2], lg[3]}, 1},
        {"NaN fraction", 4, {0.3f, NAN, 0.6f}, {}, {lg[0], lg[1], lg[2], lg[3]}, 1},
        {"explicit kept", 4, {0, 0, 0}, {10, 30, 90, 150}, {10, 30, 90, 150}, 0},
        {"explicit after bad fractions", 4, {0.5f, 0.2f, 0.6f}, {10, 30, 90, 150}, {10, 30, 90, 150}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ShadowsState s{};
        // max_distance stays zero, which selects the default of 200 that the expected splits end
        // at.
        RendererShadowDesc d{};
        d.cascade_count = (i32)c.most;
        memcpy(d.cascade_distances, c.explicit_far, sizeof d.cascade_distances);
        shadow_state_init(&s, &d);
        // A new watch for each case, made after the init, so the count covers the messages of this
        // one shadow_set_cascades call.
        LogWatch log;
        shadow_set_cascades(&s.params, c.most, &c.fractions);
        EXPECT_EQ(log.count("shadows: cascade splits must increase strictly inside (0,1); using log split"), c.warnings);
        for (u32 i = 0; i < c.most; i++) EXPECT_NEAR(s.params.far[i], c.want[i], 1e-3f) << i;
        // Refused fractions must also be cleared, or a later recompute would pick them up again.
        // Testing the sum is enough because no case has a negative fraction, and a NaN left behind
        // would fail the comparison.
        if (c.warnings) {
            EXPECT_EQ(s.params.fractions[0] + s.params.fractions[1] + s.params.fractions[2], 0.0f);
        }
    }
}

TEST(ShadowSplits, count_is_capped_by_quality_and_the_most_cascades)
{
    ShadowCascadeParams p = params(3);
    EXPECT_EQ(shadow_effective_cascade_count(&p), 3u);
    // Asking for 9 is clamped to 4, but the 3 given at init still caps the effective count: the
    // request and the cap are kept apart.
    shadow_set_cascades(&p, 9, nullptr);
    EXPECT_EQ(p.requested, 4u);
    EXPECT_EQ(shadow_effective_cascade_count(&p), 3u);
    p.quality_cap = 2;
    EXPECT_EQ(shadow_effective_cascade_count(&p), 2u);
    // A negative distance is refused and the old one stays.
    shadow_set_max_distance(&p, -5);
    EXPECT_EQ(p.max_distance, 200.0f);
    shadow_set_max_distance(&p, 100);
    // The split follows the effective count of 2, not the requested 4: 100 to the power 1/2 is 10,
    // then 100.
    shadow_recompute_splits(&p);
    EXPECT_NEAR(p.far[0], 10.0f, 1e-4f);
    EXPECT_NEAR(p.far[1], 100.0f, 1e-4f);
}

// ---- Basis and projection. ----

TEST(ShadowBasis, is_orthonormal_and_a_straight_down_light_takes_x_as_reference)
{
    // The two vertical directions are parallel to world up, where a basis built from up alone
    // would collapse. The last one is nearly vertical and checks the neighbourhood of the switch
    // to the other reference.
    const v3 dirs[] = {{0, -1, 0}, {0, 1, 0}, kSun, {1, 0, 0}, {0.0f, -0.995f, 0.0998f}};
    for (v3 d : dirs) {
        const mat4 m = shadow_light_basis(d);
        // Matrices are stored by column, so a row of the rotation is read with a stride of four.
        const v3 rows[3] = {{m.m[0], m.m[4], m.m[8]}, {m.m[1], m.m[5], m.m[9]}, {m.m[2], m.m[6], m.m[10]}};
        for (u32 i = 0; i < 3; i++)
            for (u32 j = 0; j < 3; j++) EXPECT_NEAR(v3_dot(rows[i], rows[j]), i == j ? 1.0f : 0.0f, 1e-5f);
        const v3 f = v3_normalize_or_zero(d);
        // The third row points back towards the light, so depth along the light's travel grows
        // towards negative z in light space.
        EXPECT_NEAR(v3_dot(rows[2], f), -1.0f, 1e-6f);
        EXPECT_EQ(m.m[15], 1.0f);
    }
    const mat4 down = shadow_light_basis(v3{0, -1, 0});
    // right = normalise(-Y x +X) = +Z
    EXPECT_NEAR(down.m[8], 1.0f, 1e-6f);
}

TEST(ShadowFit, a_sub_texel_camera_move_keeps_the_sampling_matrix_and_a_texel_move_shifts_it_one_texel)
{
    ShadowCascadeParams p = params(1);
    p.static_mask = 1; // snapped depth and radius
    const mat4 v = shadow_light_basis(kSun);
    const v3 lr{v.m[0], v.m[4], v.m[8]};
    // The look direction is the same offset from each pos, so two fits differ by the camera's
    // translation alone.
    auto fit_at = [&](v3 pos) {
        ShadowFit f{};
        RendererView view = view_at(pos, v3_add(pos, v3{0.3f, -0.5f, -1}));
        shadow_fit_view(&p, kSun, &view, 1, &f);
        return f.cascades[0];
    };
    v3 pos{37.3f, 20.0f, 11.9f};
    ShadowFittedCascade a = fit_at(pos);
    const f32 t = a.key.texel_size;
    // Put the cascade's corner in the middle of a texel.
    const v3 c = {a.centre.x, a.centre.y, a.centre.z};
    // The cascade's left edge along the light's right axis, in texels, less its snapped grid
    // index: what remains is the position inside the texel. It is done in f64 because the
    // subtraction cancels most of the digits.
    const f64 frac = ((f64)v3_dot(lr, c) - a.radius) / t - a.key.grid_x;
    // With frac at 0.8 this moves the camera by -0.3 texel. From the middle, a further 0.3 texel
    // stays in the same cell at 0.8, while a whole texel reaches 1.5 and raises grid_x by one.
    pos = v3_add(pos, v3_scale(lr, (f32)((0.5 - frac) * t)));
    a = fit_at(pos);
    const ShadowFittedCascade b = fit_at(v3_add(pos, v3_scale(lr, 0.3f * t)));
    EXPECT_EQ(memcmp(&a.sampling, &b.sampling, sizeof a.sampling), 0);
    EXPECT_EQ(memcmp(&a.key, &b.key, sizeof a.key), 0);
    // The window moves along +right, so a fixed world point moves the other way in clip space;
    // hence the minus sign in the expected shift.
    const ShadowFittedCascade d = fit_at(v3_add(pos, v3_scale(lr, t)));
    EXPECT_EQ(d.key.grid_x, a.key.grid_x + 1);
    // One texel is 2 / size in clip x.
    EXPECT_NEAR(d.sampling.m[12] - a.sampling.m[12], -2.0f / (f32)a.size, 1e-4f);
}

TEST(ShadowFit, box_fit_of_the_game_and_of_a_flat_box)
{
    ShadowCascadeParams p = params(1);
    p.tile_size = 2048;
    for (u32 &s : p.cascade_sizes) s = 2048;
    const aabb game{{-6, -12, -6}, {166, 18, 102}};
    ShadowFit f{};
    shadow_fit_box(&p, kSun, game, 4.0f, 0.0f, &f);
    ASSERT_EQ(f.count, 1u);
    const ShadowFittedCascade &c = f.cascades[0];
    // Every box corner lands inside the tile, at least three texels from its edges (snapping takes up to one of the four), and inside depth 0..1.
    for (u32 k = 0; k < 8; k++) {
        // The bits of k choose the corner: k = 5 takes max x, min y and max z.
        const v3 q{(k & 1) ? game.max.x : game.min.x, (k & 2) ? game.max.y : game.min.y, (k & 4) ? game.max.z : game.min.z};
        const f32 *m = c.sampling.m;
        const f32 x = m[0] * q.x + m[4] * q.y + m[8] * q.z + m[12];
        const f32 y = m[1] * q.x + m[5] * q.y + m[9] * q.z + m[13];
        const f32 z = m[2] * q.x + m[6] * q.y + m[10] * q.z + m[14];
        // Clip space is 2 wide over 2048 texels, so this limit lies 2.9 texels inside the edge,
        // about 0.9972. The 0.1 below three texels is room for rounding.
        EXPECT_LE(fabsf(x), 1.0f - 2.0f * 2.9f / 2048.0f) << k;
        EXPECT_LE(fabsf(y), 1.0f - 2.0f * 2.9f / 2048.0f) << k;
        EXPECT_GE(z, 0.0f);
        EXPECT_LE(z, 1.0f);
    }
    // The radius is a whole number of sixteenths, so tiny changes in the fit don't change the
    // texel size.
    EXPECT_EQ(c.radius * 16.0f, floorf(c.radius * 16.0f));
    EXPECT_GT(c.blocker_ref, 0.5f);
    EXPECT_LE(c.blocker_ref, 1.0f);
    // A single cascade has no finer one to cover part of it, so there is no window in which
    // casters could be skipped.
    EXPECT_EQ(f.window_mask, 0u);

    // A point box: half depth 0.001 keeps the radius positive and finite.
    ShadowFit g{};
    shadow_fit_box(&p, v3{0, -1, 0}, aabb{{5, 5, 5}, {5, 5, 5}}, 4.0f, 0.0f, &g);
    // One sixteenth, the smallest step of the radius: the tiny extent is rounded up to it and not
    // down to zero, which would make the matrix divide by zero.
    EXPECT_EQ(g.cascades[0].radius, 0.0625f);
    for (f32 x : g.cascades[0].sampling.m) EXPECT_TRUE(isfinite(x));
}

// ---- Sticky cascades. ----

struct StickyRun {
    ShadowCascadeParams p = params(4);
    StickyRun()
    {
        // Cascades 1 to 3 are sticky and cached; cascade 0 follows the camera.
        p.sticky_mask = p.static_mask = 0b1110;
    }
    // One frame: fit, then keep what the fit moved as apply does.
    ShadowFit frame(v3 pos, const i32 origin[3], v3 dir = kSun)
    {
        ShadowFit f{};
        RendererView view = view_at(pos, v3_add(pos, v3{0.2f, -0.6f, -1}), 50, 0.5f, 1000, origin);
        shadow_fit_view(&p, dir, &view, 4, &f);
        // The centres are relative to the origin they were fitted at, so both must be carried to
        // the next frame together. Without this copy a cascade could not hold its place from one
        // frame to the next.
        memcpy(p.sticky_centres, f.sticky_centres, sizeof p.sticky_centres);
        memcpy(p.sticky_origin, f.sticky_origin, sizeof p.sticky_origin);
        return f;
    }
};

// Keys are compared bytewise over successive frames of one StickyRun, so the order of the frame
// calls matters: each starts from the centres the previous one left.
TEST(ShadowSticky, a_key_holds_while_the_camera_stays_near_its_centre_across_origin_changes)
{
    StickyRun run;
    // The origin moves by 32 in x and -16 in z, so the camera's local position must change by -32
    // and +16 to stay put: 1000 + 10 equals 1032 - 22.
    const i32 o0[3] = {1000, 0, -2000}, o1[3] = {1032, 0, -2016};
    const ShadowFit first = run.frame(v3{10, 30, 20}, o0);
    // The same world place seen from the next origin, plus a step well inside 0.25 x far.
    const f32 step = 0.2f * run.p.far[1] * 0.25f;
    const ShadowFit moved = run.frame(v3{10 - 32 + step, 30, 20 + 16}, o1);
    for (u32 j = 1; j < 4; j++)
        EXPECT_EQ(memcmp(&first.cascades[j].key, &moved.cascades[j].key, sizeof(ShadowPlacementKey)), 0) << j;
    EXPECT_NE(memcmp(&first.cascades[0].key, &moved.cascades[0].key, sizeof(ShadowPlacementKey)), 0);

    // Past 0.25 x far of cascade 1 (but not of 3) only cascade 1 re-centres.
    const f32 away = 0.3f * run.p.far[1];
    const ShadowFit far_move = run.frame(v3{10 - 32 + away, 30, 20 + 16}, o1);
    EXPECT_NE(memcmp(&first.cascades[1].key, &far_move.cascades[1].key, sizeof(ShadowPlacementKey)), 0);
    EXPECT_EQ(memcmp(&first.cascades[3].key, &far_move.cascades[3].key, sizeof(ShadowPlacementKey)), 0);
    // The new centre is stored relative to the current origin o1, not the one of the first frame.
    EXPECT_NEAR(far_move.sticky_centres[1].x, 10 - 32 + away, 1e-4f);

    // A new light direction changes every key.
    const ShadowFit turned = run.frame(v3{10 - 32 + away, 30, 20 + 16}, o1, v3{-0.5f, -0.8f, -0.2f});
    for (u32 j = 0; j < 4; j++)
        EXPECT_NE(memcmp(&far_move.cascades[j].key, &turned.cascades[j].key, sizeof(ShadowPlacementKey)), 0) << j;
}

// ---- Caster-skip windows. ----

// The lit shader's choice: the cascade of the view distance, then any finer cascade whose
// inner 80 % and depth range hold the point.
u32 picked_cascade(const ShadowFit &f, v3 p, f32 distance)
{
    // Beyond the last far distance j stays at the last cascade.
    u32 j = 0;
    while (j + 1 < f.count && distance > f.cascades[j].far_distance) j++;
    // The walk stops at the first finer cascade that doesn't hold the point, even if a still finer
    // one would.
    while (j > 0) {
        const f32 *m = f.cascades[j - 1].sampling.m;
        const f32 x = m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12];
        const f32 y = m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13];
        const f32 z = m[2] * p.x + m[6] * p.y + m[10] * p.z + m[14];
        if (fabsf(x) > 0.8f || fabsf(y) > 0.8f || z < 0.0f || z > 1.0f) break;
        j--;
    }
    return j;
}

// A window marks where cascade j may leave out casters. A receiver under it that still samples j
// would lose its shadow, so random views, lights and points look for one.
TEST(ShadowWindows, no_receiver_that_samples_cascade_j_lies_under_window_j)
{
    // The fixed seed repeats the same trials, so a reported trial number can be run again.
    std::mt19937 rng(7);
    std::uniform_real_distribution<f32> u(0.0f, 1.0f);
    u32 windows = 0, checked = 0;
    for (u32 trial = 0; trial < 200; trial++) {
        ShadowCascadeParams p = params(4, 120 + 200 * u(rng));
        p.filter_mode = trial % 3;
        // Odd trials use sticky cascades, whose centres may lag behind the view. Together with the
        // three filter modes the combinations repeat every six trials.
        if (trial & 1) p.sticky_mask = p.static_mask = 0b1110;
        const v3 pos{200 * u(rng) - 100, 1 + 60 * u(rng), 200 * u(rng) - 100};
        const v3 look{u(rng) - 0.5f, -u(rng) * 0.9f, u(rng) - 0.5f};
        const v3 dir{u(rng) - 0.5f, -0.2f - u(rng), u(rng) - 0.5f};
        RendererView view = view_at(pos, v3_add(pos, look), 30 + 50 * u(rng), 0.3f + u(rng), 150 + 800 * u(rng));
        ShadowFit f{};
        shadow_fit_view(&p, dir, &view, 4, &f);
        windows += __builtin_popcount(f.window_mask);
        const mat4 &v = f.light_view;
        for (u32 s = 0; s < 400; s++) {
            // A random depth between the near plane and the last cascade's end. The sideways
            // offsets below are scaled by it, which keeps the point inside the frustum.
            const f32 d = view.near_plane + (p.far[3] - view.near_plane) * u(rng);
            const f32 a = u(rng), b = u(rng);
            const f32 tx = view.tan_left + (view.tan_right - view.tan_left) * a;
            const f32 ty = view.tan_bottom + (view.tan_top - view.tan_bottom) * b;
            const v3 q = v3_add(view.pos, v3_add(v3_scale(view.forward, d),
                                                 v3_add(v3_scale(view.right, d * tx), v3_scale(view.up, d * ty))));
            const u32 j = picked_cascade(f, q, d);
            if (j == 0 || !(f.window_mask & (1u << j))) continue;
            // Windows are in light space after rotation alone, so no translation is added. They
            // hold min x, min y, max x, max y, and a point exactly on an edge counts as outside.
            const f32 lx = v.m[0] * q.x + v.m[4] * q.y + v.m[8] * q.z;
            const f32 ly = v.m[1] * q.x + v.m[5] * q.y + v.m[9] * q.z;
            const v4 w = f.windows[j];
            checked++;
            EXPECT_FALSE(lx > w.x && lx < w.z && ly > w.y && ly < w.w) << "trial " << trial << " cascade " << j;
        }
    }
    // Guards against an empty pass: without enough windows and tested points the loop above would
    // prove nothing.
    EXPECT_GT(windows, 50u);
    EXPECT_GT(checked, 1000u);
}

TEST(ShadowWindows, clipping_keeps_the_inside_and_adds_the_crossings)
{
    const v3 square[4] = {{0, 0, 1}, {2, 0, 2}, {2, 2, 3}, {0, 2, 4}};
    // Cutting a convex quad with one plane yields five points at most.
    v3 out[5];
    // The last number is the side to keep: +1 keeps x >= 1, -1 keeps values below the limit. Two
    // corners survive and the crossings at z 1.5 and 3.5 join them, making four.
    ASSERT_EQ(clip_polygon_axis(square, 4, 0, 1.0f, 1.0f, out), 4u);
    for (u32 i = 0; i < 4; i++) EXPECT_GE(out[i].x, 1.0f);
    EXPECT_EQ(clip_polygon_axis(square, 4, 0, 3.0f, 1.0f, out), 0u);
    EXPECT_EQ(clip_polygon_axis(square, 4, 1, 3.0f, -1.0f, out), 4u);

    v3 box[8];
    // The corners go round each face in order, near face first, so that every face is a proper
    // loop for the clipper.
    for (u32 k = 0; k < 8; k++) box[k] = v3{(k == 1 || k == 2 || k == 5 || k == 6) ? 4.0f : 0.0f,
                                           (k % 4 >= 2) ? 4.0f : 0.0f, k < 4 ? -1.0f : -9.0f};
    f32 lo, hi;
    // The inside rectangle holds no corner of the box, so its depth range must come from clipping
    // the faces; looking at corners alone would find nothing.
    const f32 inside[4] = {1, 1, 2, 2}, outside[4] = {5, 5, 6, 6};
    ASSERT_TRUE(shadow_slice_depth_range(box, inside, &lo, &hi));
    EXPECT_EQ(lo, -9.0f);
    EXPECT_EQ(hi, -1.0f);
    EXPECT_FALSE(shadow_slice_depth_range(box, outside, &lo, &hi));
}

// ---- Static cache. ----

struct CacheCase : testing::Test {
    ShadowStaticCache cache{};
    ShadowFit fit{};
    void SetUp() override
    {
        ShadowCascadeParams p = params(4);
        p.static_mask = 0b1110;
        RendererView view = view_at(v3{0, 20, 0}, v3{0, 0, -40});
        shadow_fit_view(&p, kSun, &view, 4, &fit);
        // The same bits as static_mask above, so cascade 0 is never planned or cached.
        shadow_cache_set_mask(&cache, 0b1110, 1);
    }
};

TEST_F(CacheCase, invalid_cascades_refresh_past_the_budget_and_commit_as_valid)
{
    // Nothing is valid yet, so there is no old content to serve and all three refresh at once,
    // although stale cascades are limited to one a frame.
    EXPECT_EQ(shadow_cache_plan(&cache, &fit, 4), 0b1110u);
    shadow_cache_commit(&cache, &fit, 4, 0b1110);
    EXPECT_EQ(cache.valid, 0b1110u);
    EXPECT_EQ(shadow_cache_plan(&cache, &fit, 4), 0u);
}

TEST_F(CacheCase, of_two_stale_cascades_one_refreshes_and_one_is_served_at_its_cached_placement)
{
    shadow_cache_commit(&cache, &fit, 4, 0b1110);
    const ShadowFittedCascade cached2 = fit.cascades[2];
    ShadowFit moved = fit;
    for (u32 j = 1; j < 3; j++) {
        moved.cascades[j].key.grid_x += 3;
        moved.cascades[j].sampling.m[12] += 0.25f;
    }
    // The plan also edits the fit: cascade 2 is put back to its cached placement, so that sampling
    // matches the depth still stored there, while cascade 1 keeps its new one.
    EXPECT_EQ(shadow_cache_plan(&cache, &moved, 4), 0b0010u);
    EXPECT_EQ(memcmp(&moved.cascades[2], &cached2, sizeof cached2), 0);
    EXPECT_NE(moved.cascades[1].sampling.m[12], fit.cascades[1].sampling.m[12]);
    shadow_cache_commit(&cache, &moved, 4, 0b0010);
    // Next frame the other one.
    ShadowFit again = fit;
    // Cascade 1 now equals what was committed, which leaves cascade 2 as the only stale one.
    again.cascades[1] = moved.cascades[1];
    again.cascades[2].key.grid_x += 3;
    EXPECT_EQ(shadow_cache_plan(&cache, &again, 4), 0b0100u);
}

TEST_F(CacheCase, a_count_change_or_a_new_mask_clears_valid)
{
    shadow_cache_commit(&cache, &fit, 4, 0b1110);
    // With a count of 3 the mask's bit for cascade 3 drops out, and the earlier content of 1 and 2
    // no longer counts.
    EXPECT_EQ(shadow_cache_plan(&cache, &fit, 3), 0b0110u);
    shadow_cache_commit(&cache, &fit, 3, 0);
    EXPECT_EQ(cache.valid, 0u);
    shadow_cache_commit(&cache, &fit, 3, 0b0110);
    // Cascade 1 is in both masks and still loses its valid bit: a new mask drops everything.
    shadow_cache_set_mask(&cache, 0b0010, 1);
    EXPECT_EQ(cache.valid, 0u);
}

TEST_F(CacheCase, a_box_dirties_only_the_cascades_it_touches)
{
    shadow_cache_commit(&cache, &fit, 4, 0b1110);
    // Far beyond cascade 2's reach but inside cascade 3's.
    const v4 &c3 = fit.cascades[3].centre;
    const f32 r2 = fit.cascades[2].radius;
    const v3 far_point = v3_add(v3{fit.cascades[2].centre.x, fit.cascades[2].centre.y, fit.cascades[2].centre.z},
                                v3_scale(v3_normalize_or_zero(v3_sub(v3{c3.x, c3.y, c3.z},
                                                                     v3{fit.cascades[2].centre.x, 0, fit.cascades[2].centre.z})),
                                         r2 * 1.6f));
    // Makes sure the chosen distance can be outside cascade 2 and still within cascade 3;
    // otherwise the checks below would mean nothing.
    ASSERT_LT(r2 * 1.6f, fit.cascades[3].radius);
    const aabb b{v3_sub(far_point, v3{0.5f, 0.5f, 0.5f}), v3_add(far_point, v3{0.5f, 0.5f, 0.5f})};
    shadow_cache_invalidate_box(&cache, &b);
    EXPECT_EQ(cache.dirty & 0b0110, 0u);
    EXPECT_EQ(cache.dirty & 0b1000, 0b1000u);
    // A box at cascade 1's centre touches 1, 2 and 3.
    cache.dirty = 0;
    const v4 &c1 = fit.cascades[1].centre;
    const aabb near_box{{c1.x - 0.1f, c1.y - 0.1f, c1.z - 0.1f}, {c1.x + 0.1f, c1.y + 0.1f, c1.z + 0.1f}};
    shadow_cache_invalidate_box(&cache, &near_box);
    EXPECT_EQ(cache.dirty, 0b1110u);
    // Dirty or invalid cascades are left alone.
    cache.valid = 0b0010;
    cache.dirty = 0;
    // Cascades 2 and 3 are invalid here and will be redrawn anyway, so cascade 1 alone is marked.
    shadow_cache_invalidate_box(&cache, &near_box);
    EXPECT_EQ(cache.dirty, 0b0010u);
}

// ---- Depth format. ----

u32 g_filterable = 0; // bit per GpuDepthFormat
// The callback gets just the format, so the device's abilities come from the global, which has to
// be set before each choice.
b32 fake_filterable(GpuDepthFormat f) { return (g_filterable >> (u32)f) & 1; }

TEST(ShadowDepthFormat, the_request_or_the_first_filterable_or_the_request_with_an_error)
{
    struct Case {
        GpuDepthFormat requested;
        u32 filterable;
        GpuDepthFormat want;
        u32 info, error;
    };
    const u32 d16 = 1u << GPU_DEPTH_FORMAT_D16_UNORM, d24 = 1u << GPU_DEPTH_FORMAT_D24_UNORM_S8_UINT,
              d32 = 1u << GPU_DEPTH_FORMAT_D32_FLOAT;
    // The fourth case fixes the fallback order: with D24 and D32 both filterable, D24 is taken.
    // With none filterable the request is kept and an error is logged.
    const Case cases[] = {
        {GPU_DEPTH_FORMAT_D16_UNORM, d16 | d32, GPU_DEPTH_FORMAT_D16_UNORM, 0, 0},
        {GPU_DEPTH_FORMAT_D32_FLOAT, d16 | d32, GPU_DEPTH_FORMAT_D32_FLOAT, 0, 0},
        {GPU_DEPTH_FORMAT_D32_FLOAT, d16, GPU_DEPTH_FORMAT_D16_UNORM, 1, 0}, // the line names both
        {GPU_DEPTH_FORMAT_D16_UNORM, d24 | d32, GPU_DEPTH_FORMAT_D24_UNORM_S8_UINT, 1, 0},
        {GPU_DEPTH_FORMAT_D32_FLOAT, 0, GPU_DEPTH_FORMAT_D32_FLOAT, 0, 1},
    };
    for (const Case &c : cases) {
        g_filterable = c.filterable;
        LogWatch log;
        EXPECT_EQ(shadow_choose_depth_format(c.requested, fake_filterable), c.want);
        EXPECT_EQ(log.count("is not filterable here; the atlas uses"), c.info);
        if (c.requested == GPU_DEPTH_FORMAT_D32_FLOAT && c.info) {
            EXPECT_EQ(log.count("shadows: depth format D32_FLOAT is not filterable here; the atlas uses D16_UNORM"), 1u);
        }
        EXPECT_EQ(log.count("shadows: no depth format this device can filter; the atlas keeps"), c.error);
    }
}

} // namespace
