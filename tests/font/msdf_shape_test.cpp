/*
 * Checks the shape code behind distance-field glyphs: path commands become closed contours,
 * contours are normalized and coloured, and edges and shapes answer questions about distance,
 * bounds and fill. Small helpers build outlines whose answers can be worked out by hand. Where
 * that is not practical, brute-force helpers flatten the curves into short segments and the engine
 * has to agree with them within a tolerance. A shape is built before it is normalized, coloured or
 * scanned, and a scanline is allocated for its shape before rows are read into it.
 */
#include "engine/font/msdf_shape.h"

#include "lib/memory.h"
#include "support/arena_fixture.h"

#include <gtest/gtest.h>
#include <math.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

using Path = std::vector<MsdfPathCommand>;

// In these builders the end point fills the last two fields; a move or line leaves both control
// pairs at zero and a quadratic fills only the first pair.
MsdfPathCommand mv(f64 x, f64 y) { return {MSDF_CMD_MOVE, 0, 0, 0, 0, x, y}; }
MsdfPathCommand ln(f64 x, f64 y) { return {MSDF_CMD_LINE, 0, 0, 0, 0, x, y}; }
MsdfPathCommand qd(f64 cx, f64 cy, f64 x, f64 y) { return {MSDF_CMD_QUAD, cx, cy, 0, 0, x, y}; }
MsdfPathCommand cb(f64 c1x, f64 c1y, f64 c2x, f64 c2y, f64 x, f64 y)
{
    return {MSDF_CMD_CUBIC, c1x, c1y, c2x, c2y, x, y};
}

// A closed polygon as path commands.
Path polygon(const std::vector<MsdfPoint> &pts)
{
    // Reads pts[0] unchecked, so the list must hold at least one point.
    Path p{mv(pts[0].x, pts[0].y)};
    for (size_t i = 1; i < pts.size(); ++i) p.push_back(ln(pts[i].x, pts[i].y));
    // The explicit line back to the start closes the outline, so n distinct points give exactly n
    // edges and no closing edge is added.
    p.push_back(ln(pts[0].x, pts[0].y));
    return p;
}

// A circle of four cubic arcs: smooth everywhere, so it has no corner.
void add_circle(Path &p, f64 cx, f64 cy, f64 r)
{
    // 0.5522847498 is 4/3 * (sqrt(2) - 1), the usual handle length for a cubic quarter circle. The
    // handles are tangent at the four axis points, so neighbouring arcs meet in the same
    // direction. The arcs run from the right over the top, which is counter-clockwise with y up.
    const f64 k = 0.5522847498 * r;
    p.push_back(mv(cx + r, cy));
    p.push_back(cb(cx + r, cy + k, cx + k, cy + r, cx, cy + r));
    p.push_back(cb(cx - k, cy + r, cx - r, cy + k, cx - r, cy));
    p.push_back(cb(cx - r, cy - k, cx - k, cy - r, cx, cy - r));
    p.push_back(cb(cx + k, cy - r, cx + r, cy - k, cx + r, cy));
}

// Compares each axis on its own and includes the limit, so an eps of 0 asks for exactly equal
// coordinates.
bool near_point(MsdfPoint a, MsdfPoint b, f64 eps = 1e-9)
{
    return fabs(a.x - b.x) <= eps && fabs(a.y - b.y) <= eps;
}

class ShapeTest : public ArenaFixture {};

TEST_F(ShapeTest, path_commands_build_closed_contours)
{
    struct Case {
        const char *name;
        Path path;
        // 1 once the path has opened a contour, 0 when it holds no move at all.
        i32 result;
        std::vector<u32> edges; // per contour
    } cases[] = {
        {"a line before the first move adds nothing", {ln(1, 1), mv(0, 0), ln(10, 0), ln(10, 10)}, 1, {3}},
        {"a move right after a move leaves an empty contour",
         {mv(0, 0), mv(5, 5), ln(6, 5), ln(6, 6)}, 1, {0, 3}},
        {"a contour ending at its start gets no closing line",
         {mv(0, 0), ln(10, 0), ln(10, 10), ln(0, 0)}, 1, {3}},
        {"an open contour is closed", {mv(0, 0), ln(10, 0), ln(10, 10)}, 1, {3}},
        {"zero-length lines and quadratics are dropped",
         {mv(0, 0), ln(0, 0), ln(10, 0), qd(20, 20, 10, 0), ln(10, 10)}, 1, {3}},
        {"a cubic loop with collinear controls is dropped",
         {mv(0, 0), ln(10, 0), cb(12, 0, 14, 0, 10, 0), ln(10, 10)}, 1, {3}},
        {"a cubic loop with a real bulge stays",
         {mv(0, 0), ln(10, 0), cb(12, 2, 14, -2, 10, 0), ln(10, 10)}, 1, {4}},
        {"no move, no contour", {ln(1, 1), ln(2, 2)}, 0, {}},
    };
    // In the zero-length case the line to (0, 0) and the quadratic back to (10, 0) vanish; two
    // lines and the closing edge remain, so 3. The bulging cubic also ends where it starts, but it
    // encloses something, so it stays and the count is 4.
    for (const Case &c : cases) {
        MsdfShape shape;
        EXPECT_EQ(msdf_shape_from_path(&shape, c.path.data(), (u32)c.path.size(), &alloc), c.result) << c.name;
        // Stops the test on a mismatch, because the loop below indexes c.edges by contour number.
        ASSERT_EQ(shape.contour_count, c.edges.size()) << c.name;
        for (u32 i = 0; i < shape.contour_count; ++i) {
            const MsdfContour &ct = shape.contours[i];
            EXPECT_EQ(ct.count, c.edges[i]) << c.name << " contour " << i;
            EXPECT_LE(ct.count, ct.cap) << c.name;
            for (u32 e = 0; e < ct.count; ++e) {
                // The modulo pairs the last edge with the first, so the closing joint is checked
                // like the others. An empty contour never enters this loop, which keeps the modulo
                // away from zero.
                const MsdfEdge &a = ct.edges[e], &b = ct.edges[(e + 1) % ct.count];
                // The degree is also the index of the last control point: p[1] for a line, p[2]
                // for a quadratic, p[3] for a cubic. Neighbours must share the joint exactly, not
                // just nearly.
                EXPECT_TRUE(near_point(a.p[a.degree], b.p[0], 0)) << c.name << " edge " << e;
                EXPECT_EQ(a.color, MSDF_WHITE);
            }
        }
    }
}

TEST_F(ShapeTest, missing_glyph_box_is_a_hollow_box_centred_in_the_advance)
{
    struct Case {
        f64 advance, left, right;
    } cases[] = {
        {500, 50, 450},  // 400 wide (0.8 of the advance)
        {0, 50, 550},    // no advance: 600 units, box of half an em
        {1000, 250, 750},
    };
    // The side gaps follow from centring: (500 - 400) / 2 = 50, (600 - 500) / 2 = 50 and (1000 -
    // 500) / 2 = 250.
    for (const Case &c : cases) {
        MsdfShape shape;
        // With 1/1000 here an em is 1000 units, so half an em is 500 and the expected numbers
        // below are in those units.
        ASSERT_TRUE(msdf_missing_glyph_box(&shape, c.advance, 1.0 / 1000, &alloc));
        ASSERT_EQ(shape.contour_count, 2u);
        // msdf_edge_bounds only widens the box it is given, so each box has to start empty.
        // Contour 0 is expected to be the outer rectangle and contour 1 the hole.
        MsdfBox outer = MSDF_EMPTY_BOX, inner = MSDF_EMPTY_BOX;
        for (u32 i = 0; i < 4; ++i) msdf_edge_bounds(&shape.contours[0].edges[i], &outer);
        for (u32 i = 0; i < 4; ++i) msdf_edge_bounds(&shape.contours[1].edges[i], &inner);
        EXPECT_DOUBLE_EQ(outer.left, c.left);
        EXPECT_DOUBLE_EQ(outer.right, c.right);
        EXPECT_DOUBLE_EQ(outer.bottom, 0);
        EXPECT_DOUBLE_EQ(outer.top, 700);
        // The wall is 70 thick on all four sides: the hole starts 70 in from each side and spans
        // 70 to 700 - 70 = 630 in height.
        EXPECT_NEAR(inner.left - outer.left, 70, 1e-9);
        EXPECT_NEAR(outer.right - inner.right, 70, 1e-9);
        EXPECT_NEAR(inner.bottom, 70, 1e-9);
        EXPECT_NEAR(inner.top, 630, 1e-9);
        // The two contours run opposite ways, so the wall is filled and the middle is not.
        EXPECT_EQ(msdf_contour_winding(&shape.contours[0]), -msdf_contour_winding(&shape.contours[1]));
    }
}

TEST_F(ShapeTest, one_edge_contour_becomes_three_exact_thirds)
{
    Path p{mv(0, 0), cb(100, 100, -100, 100, 0, 0)}; // a loop of one cubic
    MsdfShape shape;
    ASSERT_TRUE(msdf_shape_from_path(&shape, p.data(), (u32)p.size(), &alloc));
    ASSERT_EQ(shape.contours[0].count, 1u);
    // Copied by value, because normalizing replaces this one edge with three and the pieces are
    // compared with the curve as it was.
    MsdfEdge original = shape.contours[0].edges[0];
    msdf_shape_normalize(&shape, &alloc);
    const MsdfContour &c = shape.contours[0];
    ASSERT_EQ(c.count, 3u);
    for (u32 part = 0; part < 3; ++part) {
        EXPECT_EQ(c.edges[part].degree, 3);
        for (f64 t : {0.0, 0.3, 0.5, 1.0}) {
            // Piece `part` covers the original's parameters from part/3 to (part + 1)/3. For part
            // 1 and t 0.5 that is 1.5 / 3 = 0.5, the middle of the loop.
            MsdfPoint want = msdf_edge_point(&original, (part + t) / 3.0);
            EXPECT_TRUE(near_point(msdf_edge_point(&c.edges[part], t), want, 1e-9)) << part << " " << t;
        }
    }
}

TEST_F(ShapeTest, convergent_corner_is_opened_slightly)
{
    // A spike: two quadratics meet at (50, 100) running back the way they came.
    Path p{mv(0, 0), qd(50, 50, 50, 100), qd(50, 50, 100, 0), ln(0, 0)};
    MsdfShape shape;
    ASSERT_TRUE(msdf_shape_from_path(&shape, p.data(), (u32)p.size(), &alloc));
    msdf_shape_normalize(&shape, &alloc);
    const MsdfContour &c = shape.contours[0];
    ASSERT_EQ(c.count, 3u);
    // Both quadratics come back as cubics, since opening the corner moves control points that a
    // quadratic does not have to spare; the line keeps its degree.
    EXPECT_EQ(c.edges[0].degree, 3);
    EXPECT_EQ(c.edges[1].degree, 3);
    EXPECT_EQ(c.edges[2].degree, 1);
    // The incoming tangent is taken at the end of edge 0 and the outgoing one at the start of edge
    // 1. Before normalizing they are straight up and straight down.
    MsdfPoint a = msdf_edge_direction(&c.edges[0], 1), b = msdf_edge_direction(&c.edges[1], 0);
    // Cosine of the angle between the tangents; an exact reversal gives -1. The two limits below
    // put the corner between roughly 0.0014 and 0.0045 radians away from that.
    f64 dot = (a.x * b.x + a.y * b.y) / (hypot(a.x, a.y) * hypot(b.x, b.y));
    EXPECT_GT(dot, -0.999999);
    EXPECT_LT(dot, -0.99999); // only nudged
    // End points do not move.
    EXPECT_TRUE(near_point(c.edges[0].p[3], {50, 100}, 0));
    EXPECT_TRUE(near_point(c.edges[1].p[0], {50, 100}, 0));
}

// Lists the colours in edge order, so one comparison covers both the number of edges and their
// colours.
std::vector<i32> colors_of(const MsdfContour &c)
{
    std::vector<i32> out;
    for (u32 i = 0; i < c.count; ++i) out.push_back(c.edges[i].color);
    return out;
}

TEST_F(ShapeTest, smooth_contours_take_magenta_yellow_cyan_in_turn)
{
    Path p;
    add_circle(p, 0, 0, 10);
    add_circle(p, 30, 0, 10);
    add_circle(p, 60, 0, 10);
    MsdfShape shape;
    ASSERT_TRUE(msdf_shape_from_path(&shape, p.data(), (u32)p.size(), &alloc));
    // The threshold is an angle in radians. The arcs of a circle join without a turn, so no corner
    // is found, and all four edges of a contour share one colour.
    msdf_edge_coloring(&shape, 3, 0, &alloc);
    EXPECT_EQ(colors_of(shape.contours[0]), std::vector<i32>(4, MSDF_MAGENTA));
    EXPECT_EQ(colors_of(shape.contours[1]), std::vector<i32>(4, MSDF_YELLOW));
    EXPECT_EQ(colors_of(shape.contours[2]), std::vector<i32>(4, MSDF_CYAN));
}

TEST_F(ShapeTest, teardrop_colours_from_its_one_corner)
{
    // Five lines turning 60 degrees four times and 120 once; at a threshold of 90 degrees only
    // the sharp turn is a corner. The contour starts two edges before it.
    const f64 s = sqrt(3.0) / 2;
    std::vector<MsdfPoint> pts{{0, 0}, {2, 0}, {2.5, s}, {2, 2 * s}, {1, 2 * s}};
    // Starting at pts[2] makes the edges 2-3, 3-4, 4-0, 0-1 and 1-2, which puts the corner at
    // pts[0] in the middle of the list. Colouring that simply began at edge 0 would fail here.
    std::vector<MsdfPoint> rotated{pts[2], pts[3], pts[4], pts[0], pts[1]};
    Path p = polygon(rotated);
    MsdfShape shape;
    ASSERT_TRUE(msdf_shape_from_path(&shape, p.data(), (u32)p.size(), &alloc));
    ASSERT_EQ(shape.contours[0].count, 5u);
    msdf_edge_coloring(&shape, M_PI / 2, 0, &alloc);
    // Corner at edge 3 (the edge from pts[0]): c0 c0 white c2 c2 from there.
    std::vector<i32> want{MSDF_WHITE, MSDF_YELLOW, MSDF_YELLOW, MSDF_MAGENTA, MSDF_MAGENTA};
    EXPECT_EQ(colors_of(shape.contours[0]), want);
}

TEST_F(ShapeTest, small_teardrops_are_split_before_colouring)
{
    // Two quadratics joined smoothly at (100, 100) and in a corner at the origin: six thirds
    // coloured c0 c0 white white c2 c2 from the corner's edge on.
    Path two{mv(0, 0), qd(100, 0, 100, 100), qd(100, 200, 0, 0)};
    MsdfShape shape;
    ASSERT_TRUE(msdf_shape_from_path(&shape, two.data(), (u32)two.size(), &alloc));
    // The contour has a single corner but only two edges, too few for three colours, so each edge
    // is cut into thirds. At (100, 100) both tangents point straight up, so that joint is no
    // corner.
    msdf_edge_coloring(&shape, 3, 0, &alloc);
    const MsdfContour &c = shape.contours[0];
    std::vector<i32> colors = colors_of(c);
    // The size is tested first because the loop reads six edges by index.
    if (colors.size() == 6) {
        EXPECT_EQ(colors, (std::vector<i32>{MSDF_MAGENTA, MSDF_MAGENTA, MSDF_WHITE, MSDF_WHITE,
                                            MSDF_YELLOW, MSDF_YELLOW}));
        for (u32 i = 0; i < 6; ++i) {
            // A small tolerance is allowed, because the joints between thirds are computed points
            // and not copied input.
            EXPECT_TRUE(near_point(c.edges[i].p[c.edges[i].degree], c.edges[(i + 1) % 6].p[0], 1e-9));
        }
    } else {
        ADD_FAILURE() << "two corners found where one was meant: " << colors.size();
    }
}

TEST_F(ShapeTest, corners_always_separate_their_edges_colours)
{
    // A square: four major corners, the last one banned from the first one's colour.
    Path sq = polygon({{0, 0}, {0, 10}, {10, 10}, {10, 0}});
    MsdfShape shape;
    ASSERT_TRUE(msdf_shape_from_path(&shape, sq.data(), (u32)sq.size(), &alloc));
    msdf_edge_coloring(&shape, 3, 0, &alloc);
    // Edge 3 lies between cyan on edge 2 and magenta on edge 0. Yellow is the one colour of the
    // three that differs from both.
    EXPECT_EQ(colors_of(shape.contours[0]),
              (std::vector<i32>{MSDF_MAGENTA, MSDF_YELLOW, MSDF_CYAN, MSDF_YELLOW}));

    // Many corners with one short side between two long ones: that short side's corner is minor.
    Path notch = polygon({{0, 0}, {0, 100}, {100, 100}, {100, 1}, {99, 0}});
    ASSERT_TRUE(msdf_shape_from_path(&shape, notch.data(), (u32)notch.size(), &alloc));
    msdf_edge_coloring(&shape, 3, 0, &alloc);
    const MsdfContour &c = shape.contours[0];
    // The short side runs from (100, 1) to (99, 0), about 1.4 long between two sides of 99. Exact
    // colours are left open here; only the rules between neighbours are checked.
    for (u32 i = 0; i < c.count; ++i) {
        // Adding count before subtracting 1 keeps the unsigned index from wrapping at i = 0, where
        // the previous edge is the last one.
        i32 a = c.edges[(i + c.count - 1) % c.count].color, b = c.edges[i].color;
        EXPECT_NE(a, b) << i;
        // Colours are bit masks of channels. Neighbours must differ, yet keep at least one channel
        // in common across the corner.
        EXPECT_NE(a & b, 0) << i;
        EXPECT_NE(b, MSDF_BLACK);
    }
}

TEST(ShapeSolvers, known_roots)
{
    // Coefficients of ax^2 + bx + c. A count of -1 means every x solves it; r0 and r1 are compared
    // only as far as the count reaches, so the other entries are fillers.
    struct Quad {
        f64 a, b, c;
        i32 count;
        f64 r0, r1;
    } quads[] = {
        {1, -3, 2, 2, 2, 1},   // (x-1)(x-2), larger root first
        {0, 2, -4, 1, 2, 0},   // linear
        {0, 0, 0, -1, 0, 0},   // every x
        {0, 0, 1, 0, 0, 0},    // none
        {1, 2, 1, 1, -1, 0},   // double root
        {1, 0, 1, 0, 0, 0},    // complex
        {1e-14, 1, -2, 1, 2, 0}, // b dwarfs a: treated as linear
    };
    for (const Quad &q : quads) {
        f64 r[2];
        // In the 1e-14 row the second root would lie near -1e14; only the root near 2 is to be
        // reported.
        i32 n = msdf_solve_quadratic(r, q.a, q.b, q.c);
        ASSERT_EQ(n, q.count) << q.a << " " << q.b << " " << q.c;
        if (n >= 1) {
            EXPECT_NEAR(r[0], q.r0, 1e-12);
        }
        if (n >= 2) {
            EXPECT_NEAR(r[1], q.r1, 1e-12);
        }
    }
    // Coefficients of x^3 + ax^2 + bx + c, with the leading 1 left out: -6, 11, -6 is (x - 1)(x -
    // 2)(x - 3). A double root is listed once, so x^3 - 3x + 2 has two entries.
    struct Cubic {
        f64 a, b, c;
        std::vector<f64> roots;
    } cubics[] = {
        {-6, 11, -6, {1, 2, 3}},
        {0, -3, 2, {-2, 1}}, // double root at 1
        {0, 1, 1, {-0.6823278038280193}},
        {0, 0, -8, {2}},
    };
    for (const Cubic &c : cubics) {
        f64 r[3];
        i32 n = msdf_solve_cubic_normed(r, c.a, c.b, c.c);
        ASSERT_EQ(n, (i32)c.roots.size());
        std::vector<f64> got(r, r + n);
        // The expected roots are in ascending order; the order in which the solver returns them is
        // not part of this check.
        std::sort(got.begin(), got.end());
        for (i32 i = 0; i < n; ++i) EXPECT_NEAR(got[i], c.roots[i], 1e-9);
    }
}

// Nearest point on a densely flattened edge: the brute-force answer.
f64 brute_distance(const MsdfEdge &e, MsdfPoint p, f64 *t_out, int steps = 4000)
{
    f64 best = 1e300;
    MsdfPoint prev = msdf_edge_point(&e, 0);
    for (int i = 1; i <= steps; ++i) {
        MsdfPoint cur = msdf_edge_point(&e, (f64)i / steps);
        f64 dx = cur.x - prev.x, dy = cur.y - prev.y, len2 = dx * dx + dy * dy;
        // Projects p onto the segment as a fraction u of its length and clamps it to the ends. A
        // segment of zero length uses its start, which avoids dividing by zero.
        f64 u = len2 > 0 ? ((p.x - prev.x) * dx + (p.y - prev.y) * dy) / len2 : 0;
        u = u < 0 ? 0 : u > 1 ? 1 : u;
        f64 d = hypot(prev.x + u * dx - p.x, prev.y + u * dy - p.y);
        // The strict comparison keeps the earliest parameter on a tie. The parameter is the whole
        // steps passed plus u: step 3 with u = 0.5 of 4000 gives 2.5 / 4000.
        if (d < best) {
            best = d;
            *t_out = (i - 1 + u) / steps;
        }
        prev = cur;
    }
    return best;
}

TEST(ShapeDistances, agree_with_dense_sampling)
{
    // A fixed seed makes a failure repeatable. Three degrees, 60 edges each and 20 points per edge
    // give 3600 comparisons.
    std::mt19937 rng(42);
    std::uniform_real_distribution<f64> uniform(-100, 100);
    auto coord = [&]() { return uniform(rng); };
    int checked_signs = 0;
    for (int degree = 1; degree <= 3; ++degree) {
        for (int n = 0; n < 60; ++n) {
            MsdfEdge e{};
            e.degree = degree;
            for (int k = 0; k <= degree; ++k) e.p[k] = {coord(), coord()};
            for (int m = 0; m < 20; ++m) {
                MsdfPoint p{coord(), coord()};
                f64 param, t_brute;
                MsdfSignedDistance d = msdf_edge_signed_distance(&e, p, &param);
                f64 want = brute_distance(e, p, &t_brute);
                // The flattened curve is itself slightly off, so the allowance grows with
                // distance: at 50 units it is 0.001 + 0.005 = 0.006.
                EXPECT_NEAR(fabs(d.distance), want, 1e-3 + want * 1e-4) << "degree " << degree;
                // Sign and parameter are compared only where the nearest point is inside the edge
                // and p is clearly off it. Past an end, the side of the tangent need not settle
                // the sign, and close to the curve sampling error could flip it.
                if (t_brute > 0.01 && t_brute < 0.99 && want > 0.5) {
                    // Positive on the right of the direction of travel.
                    MsdfPoint b = msdf_edge_point(&e, t_brute), dir = msdf_edge_direction(&e, t_brute);
                    // Cross product of the offset and the direction. Travelling along (1, 0) with
                    // p one unit below gives 0 * 0 - (-1) * 1 = 1, which is positive and on the
                    // right.
                    f64 side = (p.x - b.x) * dir.y - (p.y - b.y) * dir.x;
                    EXPECT_EQ(d.distance > 0, side > 0) << "degree " << degree;
                    EXPECT_NEAR(param, t_brute, 1e-2);
                    ++checked_signs;
                }
            }
        }
    }
    // Guards against the condition above filtering out nearly everything and the sign checks
    // passing unused.
    EXPECT_GT(checked_signs, 500);
}

// Winding number at p of the shape flattened into short segments.
int brute_winding(const MsdfShape &shape, MsdfPoint p)
{
    // Counts the crossings on the row through p at or left of it: +1 for an upward segment, -1 for
    // a downward one.
    int w = 0;
    for (u32 ci = 0; ci < shape.contour_count; ++ci) {
        const MsdfContour &c = shape.contours[ci];
        for (u32 i = 0; i < c.count; ++i) {
            const int steps = 256;
            MsdfPoint a = msdf_edge_point(&c.edges[i], 0);
            for (int s = 1; s <= steps; ++s) {
                MsdfPoint b = msdf_edge_point(&c.edges[i], (f64)s / steps);
                // A point exactly on the row counts as below it. A joint on the row is therefore
                // not counted twice, horizontal segments are skipped, and b.y - a.y cannot be zero
                // in the division.
                if ((a.y <= p.y) != (b.y <= p.y)) {
                    f64 x = a.x + (p.y - a.y) / (b.y - a.y) * (b.x - a.x);
                    if (x <= p.x) w += b.y > a.y ? 1 : -1;
                }
                a = b;
            }
        }
    }
    return w;
}

// Nearest distance over all contours. It uses 200 steps per edge instead of 4000 because it runs
// for each sample point, and it serves only to skip points near the outline.
f64 outline_distance(const MsdfShape &shape, MsdfPoint p)
{
    f64 best = 1e300;
    for (u32 ci = 0; ci < shape.contour_count; ++ci) {
        for (u32 i = 0; i < shape.contours[ci].count; ++i) {
            f64 t;
            best = fmin(best, brute_distance(shape.contours[ci].edges[i], p, &t, 200));
        }
    }
    return best;
}

TEST_F(ShapeTest, scanline_fill_agrees_with_the_winding_number)
{
    // Curves with flat tops and bottoms exactly on the sampled rows, a hole, a loop and a
    // cubic that touches a row at its end point.
    std::vector<Path> paths;
    Path ring;
    add_circle(ring, 50, 50, 40);
    add_circle(ring, 50, 50, 20); // same direction: winding 2 inside the inner circle
    paths.push_back(ring);
    paths.push_back({mv(0, 0), qd(50, 100, 100, 0), qd(50, 50, 0, 0)});
    paths.push_back({mv(0, 0), cb(0, 100, 100, 100, 100, 0), cb(100, -50, 0, -50, 0, 0)});
    paths.push_back({mv(10, 10), cb(90, 10, 90, 90, 50, 50), cb(10, 90, 10, 10, 10, 10)});
    paths.push_back({mv(0, 20), qd(20, 20, 40, 40), qd(60, 60, 80, 20), ln(40, 0)});
    for (size_t pi = 0; pi < paths.size(); ++pi) {
        MsdfShape shape;
        ASSERT_TRUE(msdf_shape_from_path(&shape, paths[pi].data(), (u32)paths[pi].size(), &alloc));
        std::vector<f64> rows;
        for (u32 ci = 0; ci < shape.contour_count; ++ci) {
            for (u32 i = 0; i < shape.contours[ci].count; ++i) {
                // Control points count too, so rows fall exactly on ends and on flat extremes,
                // such as y = 90 at the top of the larger circle.
                for (const MsdfPoint &q : shape.contours[ci].edges[i].p) rows.push_back(q.y);
            }
        }
        // These rows end in .25 or .75 and so fall between the whole-numbered coordinates of the
        // paths.
        for (f64 y = -30.25; y < 110; y += 3.5) rows.push_back(y);
        MsdfScanline line;
        // Allocated once per shape and refilled for each row below.
        msdf_scanline_alloc(&line, &shape, &alloc);
        for (f64 y : rows) {
            msdf_shape_scanline(&line, &shape, y);
            for (f64 x = -20.125; x < 120; x += 1.5) {
                // Within 0.1 of the outline the flattened curves may fall on the other side of the
                // true one, so the brute-force answer is not a fair judge there.
                if (outline_distance(shape, {x, y}) < 0.1) continue;
                // Nonzero rule: the winding of 2 inside the ring's inner circle counts as filled,
                // where an even-odd rule would leave a hole.
                bool want = brute_winding(shape, {x, y}) != 0;
                EXPECT_EQ(msdf_scanline_filled(&line, x), want) << "path " << pi << " at " << x << ", " << y;
            }
        }
    }
}

TEST_F(ShapeTest, bound_miters_reach_past_convex_corners)
{
    Path sq = polygon({{0, 0}, {0, 10}, {10, 10}, {10, 0}}); // clockwise, y up
    MsdfShape shape;
    ASSERT_TRUE(msdf_shape_from_path(&shape, sq.data(), (u32)sq.size(), &alloc));
    // Starts as the plain bounds of the square, which the call may only push outwards.
    MsdfBox box{0, 0, 10, 10};
    msdf_shape_bound_miters(&box, &shape, 1, 1, 1);
    // The corner tips are expected 1 unit out along the diagonal, which is sqrt(0.5), about 0.707,
    // on each axis.
    const f64 r = sqrt(0.5);
    EXPECT_NEAR(box.left, -r, 1e-12);
    EXPECT_NEAR(box.bottom, -r, 1e-12);
    EXPECT_NEAR(box.right, 10 + r, 1e-12);
    EXPECT_NEAR(box.top, 10 + r, 1e-12);
    MsdfBox inner{0, 0, 10, 10};
    // With -1 as the last argument the tips fall inside the square, so the box keeps its sides.
    msdf_shape_bound_miters(&inner, &shape, 1, 1, -1);
    EXPECT_EQ(inner.left, 0);
    EXPECT_EQ(inner.right, 10);
}

TEST_F(ShapeTest, edge_bounds_include_curve_extremes)
{
    // The top is at t = 0.5: 2 * 0.5 * 0.5 * 100 = 50, half the height of the control point. The
    // fourth point is unused by a quadratic.
    MsdfEdge q{2, MSDF_WHITE, {{0, 0}, {50, 100}, {100, 0}, {0, 0}}};
    MsdfBox box = MSDF_EMPTY_BOX;
    msdf_edge_bounds(&q, &box);
    EXPECT_DOUBLE_EQ(box.top, 50);
    MsdfEdge c{3, MSDF_WHITE, {{0, 0}, {-30, 60}, {130, 60}, {100, 0}}};
    box = MSDF_EMPTY_BOX;
    msdf_edge_bounds(&c, &box);
    MsdfBox sampled = MSDF_EMPTY_BOX;
    for (int i = 0; i <= 100000; ++i) {
        MsdfPoint p = msdf_edge_point(&c, i / 100000.0);
        sampled = {fmin(sampled.left, p.x), fmin(sampled.bottom, p.y), fmax(sampled.right, p.x),
                   fmax(sampled.top, p.y)};
    }
    // At t = 0.5 the two inner points weigh 3/8 each: 0.75 * 60 = 45. The side extremes have no
    // such round value, so they are compared with dense samples.
    EXPECT_NEAR(box.top, 45, 1e-9);
    EXPECT_NEAR(box.left, sampled.left, 1e-6);
    EXPECT_NEAR(box.right, sampled.right, 1e-6);
    EXPECT_LT(box.left, 0);
    // A degree outside 1 to 3 must leave the box as it was and give the empty distance, without
    // reading further points.
    MsdfEdge bad{7, MSDF_WHITE, {}};
    box = MSDF_EMPTY_BOX;
    msdf_edge_bounds(&bad, &box);
    EXPECT_EQ(box.left, MSDF_EMPTY_BOX.left);
    f64 t;
    EXPECT_EQ(msdf_edge_signed_distance(&bad, {0, 0}, &t).distance, MSDF_EMPTY_DISTANCE.distance);
}

} // namespace
