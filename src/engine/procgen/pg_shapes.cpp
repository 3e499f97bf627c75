// The shape generators: each appends straight into the mesh's streams, with no scratch memory,
// and closes with one part from the vertex count it started at.
#include "engine/procgen/pg_geo.h"

#include "lib/vec_math.h"

#include <math.h>

static const f32 PG_PI = 3.1415927f;
static const f32 PG_HALF_PI = 1.5707964f;
static const f32 PG_TWO_PI = 6.2831855f;

// The faces of the box and the rounded box: U and V run along the face, W across it.
struct PgBoxFace {
    // Axis numbers as v3_get and v3_set take them, 0 for x up to 2 for z; su, sv and sw are the
    // directions along those axes.
    u32 u, v, w;
    f32 su, sv, sw;
};
// The signs make V crossed with U point out of the box in all six rows, so one winding order
// serves every face: for +X, -y crossed with -z is +x. ROUND_UV is read by the same row number, so
// both tables must keep one order.
static const PgBoxFace PG_BOX_FACES[6] = {
    {2, 1, 0, -1.0f, -1.0f, +1.0f}, // +X
    {2, 1, 0, +1.0f, -1.0f, -1.0f}, // -X
    {0, 2, 1, +1.0f, +1.0f, +1.0f}, // +Y
    {0, 2, 1, +1.0f, -1.0f, -1.0f}, // -Y
    {0, 1, 2, +1.0f, -1.0f, +1.0f}, // +Z
    {0, 1, 2, -1.0f, -1.0f, -1.0f}, // -Z
};

// Each face has its own grid of vertices, which keeps the edges hard: one segment per axis gives
// 24 vertices and 12 triangles. UVs are in units of length, so faces of different size share one
// texture density.
void pg_box(PgMesh *mesh, const v3 *size, u32 segments_x, u32 segments_y, u32 segments_z)
{
    u32 start = mesh->positions.count;
    u32 segs[3] = {segments_x ? segments_x : 1, segments_y ? segments_y : 1,
                   segments_z ? segments_z : 1};
    for (const PgBoxFace &f : PG_BOX_FACES) {
        u32 nu = segs[f.u], nv = segs[f.v];
        f32 su = v3_get(*size, f.u), sv = v3_get(*size, f.v), sw = v3_get(*size, f.w);
        v3 normal{0.0f, 0.0f, 0.0f};
        v3_set(&normal, f.w, f.sw);
        u32 base = mesh->positions.count;
        for (u32 j = 0; j <= nv; j++) {
            for (u32 i = 0; i <= nu; i++) {
                v3 p{};
                v3_set(&p, f.u, (su / (f32)nu * (f32)i - su * 0.5f) * f.su);
                v3_set(&p, f.v, (sv / (f32)nv * (f32)j - sv * 0.5f) * f.sv);
                v3_set(&p, f.w, sw * f.sw * 0.5f);
                v2 uv{(f32)i / (f32)nu * su, (1.0f - (f32)j / (f32)nv) * sv};
                pg_mesh_add_vertex(mesh, &p, &normal, uv);
            }
        }
        for (u32 j = 0; j < nv; j++) {
            for (u32 i = 0; i < nu; i++) {
                u32 a = base + j * (nu + 1) + i, b = a + nu + 1, c = a + 1, d = b + 1;
                pg_mesh_add_triangle(mesh, a, b, c);
                pg_mesh_add_triangle(mesh, b, d, c);
            }
        }
    }
    pg_mesh_add_part(mesh, start);
}

// The rim is repeated rather than shared with the wall, because the cap's normal points straight
// along y. Each wedge has its own centre vertex, so a cap adds nr + (nr + 1) vertices.
static void cylinder_cap(PgMesh *mesh, bool top, f32 radius, f32 height, u32 nr, f32 theta0,
                         f32 dtheta)
{
    f32 s = top ? 1.0f : -1.0f;
    f32 y = s * height * 0.5f;
    v3 normal{0.0f, s, 0.0f};
    v3 centre{0.0f, y, 0.0f};
    u32 first_centre = mesh->positions.count;
    for (u32 x = 0; x < nr; x++) pg_mesh_add_vertex(mesh, &centre, &normal, v2{0.0f, 0.0f});
    u32 first_ring = mesh->positions.count;
    for (u32 x = 0; x <= nr; x++) {
        f32 angle = (f32)x / (f32)nr * dtheta + theta0;
        f32 sn = sinf(angle), cs = cosf(angle);
        v3 p{sn * radius, y, cs * radius};
        // The sign change keeps the mapping from being mirrored when the bottom is seen from
        // outside.
        v2 uv{cs * radius, (top ? sn : -sn) * radius};
        pg_mesh_add_vertex(mesh, &p, &normal, uv);
    }
    for (u32 x = 0; x < nr; x++) {
        u32 c = first_centre + x, k = first_ring + x;
        if (top) pg_mesh_add_triangle(mesh, k, k + 1, c);
        else pg_mesh_add_triangle(mesh, k + 1, k, c);
    }
}

// The wall is a grid of rows from the top down. On a full turn the last column repeats the place
// of the first, so that u can reach umax without jumping back to zero.
void pg_cylinder(PgMesh *mesh, const PgCylinderDesc *desc)
{
    u32 start = mesh->positions.count;
    f32 rt = desc->radius_top, rb = desc->radius_bottom, h = desc->height;
    u32 nr = desc->radial_segments < 3 ? 3 : desc->radial_segments;
    u32 nh = desc->height_segments < 1 ? 1 : desc->height_segments;
    f32 theta0 = desc->theta_start;
    f32 dtheta = desc->theta_length == 0.0f ? PG_TWO_PI : desc->theta_length;
    // A zero-length shape would divide by zero and give NaN normals: no slope instead.
    f32 slope = fabsf(h) < 1e-6f ? 0.0f : (rb - rt) / h;
    // The wider rim sets u for every row. Radii 1 and 2 with a full turn give about 12.57, so a
    // texture is squeezed towards the narrow end.
    f32 umax = (rt > rb ? rt : rb) * dtheta;

    for (u32 j = 0; j <= nh; j++) {
        f32 t = (f32)j / (f32)nh;
        f32 y = h * 0.5f - t * h;
        f32 radius = rt + (rb - rt) * t;
        for (u32 i = 0; i <= nr; i++) {
            f32 angle = (f32)i / (f32)nr * dtheta + theta0;
            f32 sn = sinf(angle), cs = cosf(angle);
            v3 p{sn * radius, y, cs * radius};
            // A wider bottom tilts the normal up: radii 0 and 1 over a height of 1 give slope 1,
            // which is 45 degrees.
            v3 n = v3_normalize_or_zero(v3{sn, slope, cs});
            v2 uv{(f32)i / (f32)nr * umax, (1.0f - t) * h};
            pg_mesh_add_vertex(mesh, &p, &n, uv);
        }
    }
    for (u32 i = 0; i < nr; i++) {
        for (u32 j = 0; j < nh; j++) {
            u32 a = start + j * (nr + 1) + i, b = a + nr + 1, c = b + 1, d = a + 1;
            // A cone keeps no degenerate triangle at its tip.
            if (!(rt <= 0.0f && j == 0)) pg_mesh_add_triangle(mesh, a, b, d);
            if (!(rb <= 0.0f && j == nh - 1)) pg_mesh_add_triangle(mesh, b, c, d);
        }
    }
    if (!desc->open_ended) {
        if (rt > 0.0f) cylinder_cap(mesh, true, rt, h, nr, theta0, dtheta);
        if (rb > 0.0f) cylinder_cap(mesh, false, rb, h, nr, theta0, dtheta);
    }
    pg_mesh_add_part(mesh, start);
}

void pg_sphere(PgMesh *mesh, const PgSphereDesc *desc)
{
    u32 start = mesh->positions.count;
    f32 R = desc->radius;
    u32 nw = desc->width_segments < 3 ? 3 : desc->width_segments;
    u32 nh = desc->height_segments < 2 ? 2 : desc->height_segments;
    f32 phi0 = desc->phi_start;
    f32 dphi = desc->phi_length == 0.0f ? PG_TWO_PI : desc->phi_length;
    f32 theta0 = desc->theta_start;
    f32 dtheta = desc->theta_length == 0.0f ? PG_PI : desc->theta_length;
    f32 theta_end = theta0 + dtheta < PG_PI ? theta0 + dtheta : PG_PI;

    for (u32 iy = 0; iy <= nh; iy++) {
        f32 v = (f32)iy / (f32)nh;
        f32 y = R * cosf(theta0 + v * dtheta);
        // The row's circle follows from y by Pythagoras. Near a pole rounding can leave this just
        // below zero, which sqrtf would turn into NaN.
        f32 rr = R * R - y * y;
        f32 ring = sqrtf(rr > 0.0f ? rr : 0.0f);
        // The pole rows' UVs sit in the middle of their cells.
        f32 u_offset = 0.0f;
        // The triangle kept at the top pole uses its cell's left pole vertex, so u moves right by
        // half a cell; at the bottom pole it uses the right one, so u moves left. With nw = 4 the
        // first top vertex lands at 0.125, midway between 0 and 0.25.
        if (iy == 0 && theta0 == 0.0f) u_offset = 0.5f / (f32)nw;
        else if (iy == nh && theta_end == PG_PI) u_offset = -0.5f / (f32)nw;
        for (u32 ix = 0; ix <= nw; ix++) {
            f32 u = (f32)ix / (f32)nw;
            f32 phi = u * dphi + phi0;
            v3 p{-cosf(phi) * ring, y, sinf(phi) * ring};
            f32 len = v3_length(p);
            v3 n = len > 0.0f ? v3_scale(p, 1.0f / len)
                              : (y >= 0.0f ? v3{0.0f, 1.0f, 0.0f} : v3{0.0f, -1.0f, 0.0f});
            v2 uv{(u + u_offset) * dphi * R, (1.0f - v) * dtheta * R};
            pg_mesh_add_vertex(mesh, &p, &n, uv);
        }
    }
    for (u32 iy = 0; iy < nh; iy++) {
        for (u32 ix = 0; ix < nw; ix++) {
            u32 a = start + iy * (nw + 1) + ix + 1;
            u32 b = start + iy * (nw + 1) + ix;
            u32 c = start + (iy + 1) * (nw + 1) + ix;
            u32 d = c + 1;
            // At the top pole a and b are one point, at the bottom pole c and d are, so the
            // triangle holding both is left out. A sphere cut short of a pole keeps both triangles
            // there.
            if (!(iy == 0 && theta0 <= 0.0f)) pg_mesh_add_triangle(mesh, a, b, d);
            if (!(iy == nh - 1 && theta_end >= PG_PI)) pg_mesh_add_triangle(mesh, b, c, d);
        }
    }
    pg_mesh_add_part(mesh, start);
}

// The ring lies in the xy plane. radial_segments divides psi, the turn around the tube, while
// tubular_segments divides omega, the way around the ring.
void pg_torus(PgMesh *mesh, const PgTorusDesc *desc)
{
    u32 start = mesh->positions.count;
    f32 Rr = desc->radius, Rt = desc->tube;
    u32 nr = desc->radial_segments < 3 ? 3 : desc->radial_segments;
    u32 nt = desc->tubular_segments < 3 ? 3 : desc->tubular_segments;
    f32 arc = desc->arc == 0.0f ? PG_TWO_PI : desc->arc;
    f32 psi0 = desc->radial_start;
    f32 dpsi = desc->radial_length == 0.0f ? PG_TWO_PI : desc->radial_length;

    for (u32 j = 0; j <= nr; j++) {
        f32 psi = (f32)j / (f32)nr * dpsi + psi0;
        for (u32 i = 0; i <= nt; i++) {
            f32 omega = (f32)i / (f32)nt * arc;
            f32 co = cosf(omega), so = sinf(omega);
            f32 ring = Rr + Rt * cosf(psi);
            v3 p{ring * co, ring * so, Rt * sinf(psi)};
            // The normal points away from the tube's centre circle at the same omega, not from the
            // origin.
            v3 n = v3_normalize_or_zero(v3_sub(p, v3{Rr * co, Rr * so, 0.0f}));
            v2 uv{Rr * (f32)i / (f32)nt * arc, Rt * (f32)j / (f32)nr * dpsi};
            pg_mesh_add_vertex(mesh, &p, &n, uv);
        }
    }
    for (u32 j = 1; j <= nr; j++) {
        for (u32 i = 1; i <= nt; i++) {
            u32 a = start + (nt + 1) * j + i - 1;
            u32 b = start + (nt + 1) * (j - 1) + i - 1;
            u32 c = start + (nt + 1) * (j - 1) + i;
            u32 d = start + (nt + 1) * j + i;
            pg_mesh_add_triangle(mesh, a, b, d);
            pg_mesh_add_triangle(mesh, b, c, d);
        }
    }
    pg_mesh_add_part(mesh, start);
}

// Polyhedron tables --------------------------------------------------------------------------

static const f32 PG_T = 1.618034f;
// PG_T is the golden ratio and this is its reciprocal; the icosahedron and dodecahedron corners
// are built from them.
static const f32 PG_R = 0.618034f;

// Only the directions of the table corners matter, since poly_corner scales them to the radius.
// The index lists hold three entries per triangle, and poly_table's counts must match them.
static const v3 TETRA_V[] = {{1, 1, 1}, {-1, -1, 1}, {-1, 1, -1}, {1, -1, -1}};
static const u8 TETRA_T[] = {2, 1, 0, 0, 3, 2, 1, 3, 0, 2, 3, 1};
static const v3 OCTA_V[] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
static const u8 OCTA_T[] = {0, 2, 4, 0, 4, 3, 0, 3, 5, 0, 5, 2, 1, 2, 5, 1, 5, 3, 1, 3, 4, 1, 4, 2};
static const v3 ICOSA_V[] = {{-1, PG_T, 0}, {1, PG_T, 0},  {-1, -PG_T, 0}, {1, -PG_T, 0},
                             {0, -1, PG_T}, {0, 1, PG_T},  {0, -1, -PG_T}, {0, 1, -PG_T},
                             {PG_T, 0, -1}, {PG_T, 0, 1},  {-PG_T, 0, -1}, {-PG_T, 0, 1}};
static const u8 ICOSA_T[] = {0, 11, 5, 0, 5,  1, 0, 1, 7, 0, 7,  10, 0, 10, 11, 1, 5, 9, 5, 11,
                             4, 11, 10, 2, 10, 7, 6, 7, 1, 8, 3,  9, 4,  3,  4, 2, 3, 2, 6,
                             3, 6,  8,  3, 8,  9, 4, 9, 5, 2, 4,  11, 6, 2,  10, 8, 6, 7, 9, 8, 1};
static const v3 DODECA_V[] = {
    {-1, -1, -1},     {-1, -1, 1},       {-1, 1, -1},      {-1, 1, 1},       {1, -1, -1},
    {1, -1, 1},       {1, 1, -1},        {1, 1, 1},        {0, -PG_R, -PG_T}, {0, -PG_R, PG_T},
    {0, PG_R, -PG_T}, {0, PG_R, PG_T},   {-PG_R, -PG_T, 0}, {-PG_R, PG_T, 0}, {PG_R, -PG_T, 0},
    {PG_R, PG_T, 0},  {-PG_T, 0, -PG_R}, {PG_T, 0, -PG_R}, {-PG_T, 0, PG_R}, {PG_T, 0, PG_R}};
// Each pentagon is a fan of three triangles from one corner, the first being 3, 11, 7, 15, 13, so
// 12 faces make 36 triangles.
static const u8 DODECA_T[] = {
    3,  11, 7,  3,  7,  15, 3,  15, 13, 7,  19, 17, 7,  17, 6,  7,  6, 15, 17, 4,  8,
    17, 8,  10, 17, 10, 6,  8,  0,  16, 8,  16, 2,  8,  2,  10, 0,  12, 1,  0,  1,  18,
    0,  18, 16, 6,  10, 2,  6,  2,  13, 6,  13, 15, 2,  16, 18, 2,  18, 3,  2,  3,  13,
    18, 1,  9,  18, 9,  11, 18, 11, 3,  4,  14, 12, 4,  12, 0,  4,  0,  8,  11, 9,  5,
    11, 5,  19, 11, 19, 7,  19, 5,  14, 19, 14, 4,  19, 4,  17, 1,  12, 14, 1,  14, 5,
    1,  5,  9};

struct PgPolyTable {
    const v3 *vertices;
    const u8 *triangles;
    u32 triangle_count;
};

static PgPolyTable poly_table(u32 kind)
{
    switch (kind) {
    case PG_POLYHEDRON_TETRAHEDRON: return {TETRA_V, TETRA_T, 4};
    case PG_POLYHEDRON_ICOSAHEDRON: return {ICOSA_V, ICOSA_T, 20};
    case PG_POLYHEDRON_DODECAHEDRON: return {DODECA_V, DODECA_T, 36};
    default: return {OCTA_V, OCTA_T, 8};
    }
}

// Row k lies k / cols of the way from edge AB to C, and m steps along it from the AC side to the
// BC side. With cols = 2, k = 1 and m = 1 the result is the middle of BC. Row cols is the point C
// alone, and the early return avoids dividing by cols - k = 0 there.
static v3 lattice_point(v3 A, v3 B, v3 C, u32 cols, u32 k, u32 m)
{
    v3 aj = v3_add(A, v3_scale(v3_sub(C, A), (f32)k / (f32)cols));
    if (k == cols) return aj;
    v3 bj = v3_add(B, v3_scale(v3_sub(C, B), (f32)k / (f32)cols));
    return v3_add(aj, v3_scale(v3_sub(bj, aj), (f32)m / (f32)(cols - k)));
}

// Pushes a flat lattice point out onto the sphere. The UVs are longitude and latitude times R: u
// runs from 0 to a full circumference, v from 0 at the bottom to PG_PI * R at the top.
static void poly_corner(PgMesh *mesh, v3 corner, f32 R)
{
    v3 p = v3_scale(v3_normalize_or_zero(corner), R);
    v3 n = v3_normalize_or_zero(p);
    v2 uv{(atan2f(p.z, -p.x) + PG_PI) * R,
          (PG_HALF_PI - atan2f(-p.y, sqrtf(p.x * p.x + p.z * p.z))) * R};
    pg_mesh_add_vertex(mesh, &p, &n, uv);
}

// Each table triangle is cut into (detail + 1) squared smaller ones, and none of them share
// vertices. An octahedron with detail 1 gives 8 * 4 = 32 triangles and 96 vertices.
void pg_polyhedron(PgMesh *mesh, u32 kind, f32 radius, u32 detail)
{
    u32 start = mesh->positions.count;
    PgPolyTable table = poly_table(kind);
    u32 cols = detail + 1;
    for (u32 t = 0; t < table.triangle_count; t++) {
        v3 A = table.vertices[table.triangles[3 * t]];
        v3 B = table.vertices[table.triangles[3 * t + 1]];
        v3 C = table.vertices[table.triangles[3 * t + 2]];
        for (u32 k = 0; k < cols; k++) {
            // Row k holds 2 * (cols - k) - 1 triangles: with cols = 2 that is 3, then 1. Even m
            // has two corners on row k and one on row k + 1; odd m fills the gap between with the
            // reverse.
            for (u32 m = 0; m + 2 <= 2 * (cols - k); m++) {
                u32 h = m / 2;
                v3 c0, c1, c2;
                if ((m & 1) == 0) {
                    c0 = lattice_point(A, B, C, cols, k, h + 1);
                    c1 = lattice_point(A, B, C, cols, k + 1, h);
                    c2 = lattice_point(A, B, C, cols, k, h);
                } else {
                    c0 = lattice_point(A, B, C, cols, k, h + 1);
                    c1 = lattice_point(A, B, C, cols, k + 1, h + 1);
                    c2 = lattice_point(A, B, C, cols, k + 1, h);
                }
                u32 v = mesh->positions.count;
                poly_corner(mesh, c0, radius);
                poly_corner(mesh, c1, radius);
                poly_corner(mesh, c2, radius);
                pg_mesh_add_triangle(mesh, v, v + 1, v + 2);
            }
        }
    }
    // poly_corner gave sphere normals, which suit a subdivided shape. Undivided faces take theirs
    // from the triangles instead, so this has to follow the last triangle.
    if (detail == 0) pg_mesh_compute_normals(mesh, start);
    pg_mesh_add_part(mesh, start);
}

// Rounded box ---------------------------------------------------------------------------------

static f32 sign_of(f32 x) { return x > 0.0f ? 1.0f : (x < 0.0f ? -1.0f : 0.0f); }

// One UV coordinate of the rounded box: the distance along the face's arc-and-flat profile.
static f32 arc_uv(v3 D, v3 m, u32 ua, u32 pa, f32 r, f32 side, bool flip)
{
    v3 w = m;
    v3_set(&w, pa, 0.0f);
    w = v3_normalize_or_zero(w);
    f32 denom = sqrtf(v3_dot(w, w) * v3_dot(D, D));
    f32 angle = PG_HALF_PI;
    if (denom != 0.0f) {
        f32 c = v3_dot(w, D) / denom;
        // Rounding can push the cosine just past 1, where acosf gives NaN.
        angle = acosf(c < -1.0f ? -1.0f : (c > 1.0f ? 1.0f : c));
    }
    f32 centre = side - 2.0f * r > 0.0f ? side - 2.0f * r : 0.0f;
    f32 half_arc = r * PG_PI / 4.0f;
    f32 total = r * PG_HALF_PI + centre;
    // A box with no size and no rounding has no profile to measure along.
    if (total == 0.0f) return 0.0f;
    f32 ratio = half_arc / total;
    f32 value = v3_get(w, ua) > 0.0f ? (1.0f - angle * 1.2732395f) * ratio
                                     : (half_arc + centre) / total + angle * 1.2732395f * ratio;
    return (flip ? 1.0f - value : value) * total;
}

// The first entry of a ROUND_UV row makes u, the second v. ua is the axis measured along, pa the
// one ignored, and side_axis picks the box size for the profile.
struct PgRoundUv {
    u32 ua, pa, side_axis;
    bool flip;
};
static const PgRoundUv ROUND_UV[6][2] = {
    {{2, 1, 2, false}, {1, 2, 1, true}}, // +X
    {{2, 1, 2, true}, {1, 2, 1, true}},  // -X
    {{0, 2, 0, true}, {2, 0, 2, false}}, // +Y
    {{0, 2, 0, true}, {2, 0, 2, true}},  // -Y
    {{0, 1, 0, true}, {1, 0, 1, true}},  // +Z
    {{0, 1, 0, false}, {1, 0, 1, true}}, // -Z
};

// One grid corner of a rounded-box face: its place on the rounded surface, normal and UV.
struct PgRoundCorner {
    v3 pos, m;
    v2 uv;
};

// Starts from a grid on a unit cube, pulls each point towards the centre by e on every axis and
// normalises it to get m. The position is m scaled to the radius, placed at the centre of the
// nearest corner sphere. With size 2 and r 0.25 those centres are at 0.75, so the middle of +X
// reaches x = 0.75 + 0.25 = 1.
static PgRoundCorner round_corner(u32 fi, u32 gi, u32 gj, u32 n, f32 e, f32 r, v3 S, v3 H)
{
    const PgBoxFace &f = PG_BOX_FACES[fi];
    v3 D{0.0f, 0.0f, 0.0f};
    v3_set(&D, f.w, f.sw);
    v3 p{};
    v3_set(&p, f.u, ((f32)gi / (f32)n - 0.5f) * f.su);
    v3_set(&p, f.v, ((f32)gj / (f32)n - 0.5f) * f.sv);
    v3_set(&p, f.w, 0.5f * f.sw);
    v3 sg{sign_of(p.x), sign_of(p.y), sign_of(p.z)};
    PgRoundCorner c;
    c.m = v3_normalize_or_zero(v3_sub(p, v3_scale(sg, e)));
    c.pos = v3_add(v3_scale(c.m, r), v3_mul(sg, v3_sub(H, v3{r, r, r})));
    const PgRoundUv &cu = ROUND_UV[fi][0];
    const PgRoundUv &cv = ROUND_UV[fi][1];
    c.uv = v2{arc_uv(D, c.m, cu.ua, cu.pa, r, v3_get(S, cu.side_axis), cu.flip),
              arc_uv(D, c.m, cv.ua, cv.pa, r, v3_get(S, cv.side_axis), cv.flip)};
    return c;
}

void pg_round_box(PgMesh *mesh, const v3 *size, u32 segments, f32 radius)
{
    u32 start = mesh->positions.count;
    if (segments == 0) segments = 2;
    v3 S = *size;
    v3 H = v3_scale(S, 0.5f);
    f32 r = H.x;
    if (H.y < r) r = H.y;
    if (H.z < r) r = H.z;
    // A radius above half the smallest side would put the corner spheres past each other, so it is
    // cut to that half.
    if (radius < r) r = radius;
    // n must be odd so that no grid point falls on an axis, where sign_of would give 0. e is half
    // a cell, which makes the middle cell the flat part. With 2 segments n is 5 and e is 0.1: the
    // points -0.5, -0.3, -0.1, 0.1, 0.3, 0.5 become about -0.4, -0.2, 0, 0, 0.2, 0.4, so both
    // sides of the middle cell share the face's own direction.
    u32 n = 2 * segments + 1;
    f32 e = 0.5f / (f32)n;
    static const u8 DU[6] = {0, 0, 1, 0, 1, 1};
    static const u8 DV[6] = {0, 1, 0, 1, 1, 0};
    // Six faces of n * n cells with six unshared vertices each: 900 for n = 5.
    pg_mesh_reserve(mesh, 36 * n * n, 36 * n * n);

    // Every corner is shared by up to four quads: the two rows a row of quads spans are worked
    // out once (the arc measure is the costly part), unless a face is too finely divided to hold.
    enum { ROW_ROOM = 64 };
    PgRoundCorner rows[2][ROW_ROOM];
    // This holds up to 31 segments, where n + 1 is exactly 64. Beyond that each corner is worked
    // out on its own, with the same result.
    const bool cached = n + 1 <= ROW_ROOM;
    for (u32 fi = 0; fi < 6; fi++) {
        for (u32 j = 0; j < n; j++) {
            if (cached) {
                for (u32 gi = 0; gi <= n; gi++) {
                    // The lower row of the last pass becomes the upper one, so it must be copied
                    // before the next line overwrites it. At j = 0 the stored row still belongs to
                    // the previous face and is not used.
                    rows[0][gi] = j ? rows[1][gi] : round_corner(fi, gi, j, n, e, r, S, H);
                    rows[1][gi] = round_corner(fi, gi, j + 1, n, e, r, S, H);
                }
            }
            for (u32 i = 0; i < n; i++) {
                for (u32 k = 0; k < 6; k++) {
                    const PgRoundCorner c = cached ? rows[DV[k]][i + DU[k]] : round_corner(fi, i + DU[k], j + DV[k], n, e, r, S, H);
                    pg_mesh_add_vertex(mesh, &c.pos, &c.m, c.uv);
                }
                u32 v = mesh->positions.count;
                pg_mesh_add_triangle(mesh, v - 6, v - 5, v - 4);
                pg_mesh_add_triangle(mesh, v - 3, v - 2, v - 1);
            }
        }
    }
    pg_mesh_add_part(mesh, start);
}
