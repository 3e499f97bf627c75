// msdf_shape.h: glyph shapes for the multi-channel distance field generator.
//
// A shape is a list of closed contours of line, quadratic and cubic edges in font units
// (y up). This module builds shapes from outline path commands, cleans them (one-edge
// contours split, convergent corners nudged apart), measures edges (points, directions,
// bounds, signed distances, scanline crossings) and colours the edges with the channel sets
// that the distance field uses to keep corners sharp.
//
// Memory: everything comes from the caller's Allocator (16-byte aligned, zeroed) and is never
// freed piece by piece; callers run each glyph inside a temp scope. Degenerate input never
// fails: zero-length edges are dropped, zero directions stay zero. The capacity assertions of
// the builder cannot trigger, since capacities are counted before anything is added.
#pragma once

#include "lib/base.h"

struct Allocator;

// Edge colours: 3-bit channel sets.
enum {
    MSDF_BLACK = 0,
    MSDF_RED = 1,
    MSDF_GREEN = 2,
    MSDF_YELLOW = 3,
    MSDF_BLUE = 4,
    MSDF_MAGENTA = 5,
    MSDF_CYAN = 6,
    MSDF_WHITE = 7,
};

enum {
    MSDF_CMD_MOVE = 0,
    MSDF_CMD_LINE = 1,
    MSDF_CMD_QUAD = 2,
    MSDF_CMD_CUBIC = 3,
};

struct MsdfPoint {
    f64 x, y;
};

// One outline command; a quadratic uses control 1, a cubic both controls.
struct MsdfPathCommand {
    i32 kind; // MSDF_CMD_*
    f64 c1x, c1y;
    f64 c2x, c2y;
    f64 x, y;
};

// degree 1 line (p0, p1), 2 quadratic (p0..p2), 3 cubic (p0..p3); 0 only on working copies.
struct MsdfEdge {
    i32 degree;
    i32 color; // MSDF_WHITE when made
    MsdfPoint p[4];
};

// Closed: the last edge ends where the first begins.
struct MsdfContour {
    MsdfEdge *edges;
    u32 count;
    u32 cap;
};

struct MsdfShape {
    MsdfContour *contours;
    u32 contour_count;
    u32 contour_cap;
};

// Positive inside a correctly oriented shape; orthogonality (0..1) only breaks ties.
struct MsdfSignedDistance {
    f64 distance;
    f64 orthogonality;
};

#define MSDF_HUGE 1e240
static constexpr MsdfSignedDistance MSDF_EMPTY_DISTANCE = {-MSDF_HUGE, 1.0};

struct MsdfBox {
    f64 left, bottom, right, top;
};
static constexpr MsdfBox MSDF_EMPTY_BOX = {MSDF_HUGE, MSDF_HUGE, -MSDF_HUGE, -MSDF_HUGE};

// A crossing of a horizontal line: direction +1 where the outline moves up through it.
struct MsdfCrossing {
    f64 x;
    i32 direction;
};

// Crossings of one scanline; msdf_scanline_alloc sizes it for a shape.
struct MsdfScanline {
    MsdfCrossing *crossings;
    u32 count;
    u32 cap;
};

// A closer than B: smaller magnitude, or equal magnitude and smaller orthogonality.
static inline bool msdf_distance_closer(MsdfSignedDistance a, MsdfSignedDistance b)
{
    f64 ma = a.distance < 0 ? -a.distance : a.distance;
    f64 mb = b.distance < 0 ? -b.distance : b.distance;
    return ma < mb || (ma == mb && a.orthogonality < b.orthogonality);
}

// Builds a shape from path commands (contours start at moves, open contours are closed with
// a line). Nonzero when the shape has at least one contour; empty contours may remain.
i32 msdf_shape_from_path(MsdfShape *shape, const MsdfPathCommand *commands, u32 count,
                         Allocator *allocator);
// The hollow box drawn for a missing glyph, from the advance and 1 / unitsPerEm.
i32 msdf_missing_glyph_box(MsdfShape *shape, f64 advance, f64 em_scale, Allocator *allocator);
// Splits one-edge contours into thirds and nudges the control points at convergent corners.
void msdf_shape_normalize(MsdfShape *shape, Allocator *allocator);

MsdfPoint msdf_edge_point(const MsdfEdge *edge, f64 t);
MsdfPoint msdf_edge_direction(const MsdfEdge *edge, f64 t);
// Widens box by the edge's extent.
void msdf_edge_bounds(const MsdfEdge *edge, MsdfBox *box);
// The signed distance from point to the edge; *param receives the nearest parameter, which
// lies outside 0..1 when an end point is nearest. Unknown degrees give the empty distance.
MsdfSignedDistance msdf_edge_signed_distance(const MsdfEdge *edge, MsdfPoint point, f64 *param);
// The exact sub-curves over thirds of the parameter range, same degree and colour.
void msdf_edge_split_thirds(const MsdfEdge *edge, MsdfEdge out[3]);
// 1 clockwise (y up), -1 counter-clockwise, 0 flat or empty.
i32 msdf_contour_winding(const MsdfContour *contour);

// Gives every edge a channel set; the generator uses threshold 3 radians and seed 0.
void msdf_edge_coloring(MsdfShape *shape, f64 angle_threshold, u64 seed, Allocator *allocator);

// Room for three crossings per edge plus 16.
void msdf_scanline_alloc(MsdfScanline *line, const MsdfShape *shape, Allocator *allocator);
// Crossings of the shape with the line at y, sorted by x, directions replaced by running sums.
void msdf_shape_scanline(MsdfScanline *line, const MsdfShape *shape, f64 y);
// Nonzero fill at x on a line filled by msdf_shape_scanline.
bool msdf_scanline_filled(const MsdfScanline *line, f64 x);
// Crossings of one edge with the line at y (at most the degree). Returns their count.
u32 msdf_edge_scanline(const MsdfEdge *edge, f64 y, MsdfCrossing out[3]);

// Widens box by the miters of every corner, border units out, length capped at miter_limit.
void msdf_shape_bound_miters(MsdfBox *box, const MsdfShape *shape, f64 border, f64 miter_limit,
                             i32 polarity);

// a x^2 + b x + c = 0: root count (-1: every x).
i32 msdf_solve_quadratic(f64 roots[2], f64 a, f64 b, f64 c);
// x^3 + a x^2 + b x + c = 0: root count.
i32 msdf_solve_cubic_normed(f64 roots[3], f64 a, f64 b, f64 c);
