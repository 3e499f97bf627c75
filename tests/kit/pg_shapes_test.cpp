// The shape generators: counts, winding, UVs and the edges of each shape.
#include "engine/procgen/pg_geo.h"
#include "support/arena_fixture.h"
#include "weather/lane_zero.h"

#include "lib/vec_math.h"

#include <gtest/gtest.h>

#include <functional>
#include <math.h>
#include <string>

class PgShapesTest : public ArenaFixture {
  protected:
    void SetUp() override
    {
        ArenaFixture::SetUp();
        pg_mesh_init(&mesh, arena, 0, 0);
    }
    PgMesh mesh;
};

// One generator call with the counts it must produce. The counts come from formulas in the helpers
// below, not from the generator, so the two can disagree.
struct ShapeCase {
    std::string name;
    std::function<void(PgMesh *)> make;
    u32 vertices;
    u32 triangles;
    bool torus; // outward from the tube centre (ring radius 2) instead of the origin
};

// The body is a grid with one extra column for the seam. A closed end with a radius adds nr + (nr
// + 1) vertices and nr triangles; an end of radius 0 has no cap and loses one body triangle per
// column. For 0/1 with 6x1: 14 + 13 vertices and 12 - 6 + 6 = 12 triangles.
static ShapeCase cylinder_case(f32 rt, f32 rb, u32 nr, u32 nh, u32 open)
{
    u32 body = (nr + 1) * (nh + 1);
    // The conditional covers the whole sum after the colon, so an open cylinder gets 0 for both
    // caps together.
    u32 caps = open ? 0 : (rt > 0 ? 2 * nr + 1 : 0) + (rb > 0 ? 2 * nr + 1 : 0);
    u32 tris = 2 * nr * nh - (rt > 0 ? 0 : nr) - (rb > 0 ? 0 : nr);
    u32 cap_tris = open ? 0 : (rt > 0 ? nr : 0) + (rb > 0 ? nr : 0);
    return {"cylinder " + std::to_string(rt) + "/" + std::to_string(rb) + " " +
                std::to_string(nr) + "x" + std::to_string(nh) + (open ? " open" : ""),
            [=](PgMesh *m) {
                PgCylinderDesc d{rt, rb, 2.0f, nr, nh, open, 0.0f, 0.0f};
                pg_cylinder(m, &d);
            },
            body + caps, tris + cap_tris, false};
}

// Each of the two pole rows collapses to a point and keeps one triangle per column instead of two.
// For 8x6: 9 * 7 = 63 vertices and 96 - 16 = 80 triangles.
static ShapeCase sphere_case(u32 nw, u32 nh)
{
    return {"sphere " + std::to_string(nw) + "x" + std::to_string(nh),
            [=](PgMesh *m) {
                PgSphereDesc d{1.5f, nw, nh, 0, 0, 0, 0};
                pg_sphere(m, &d);
            },
            (nw + 1) * (nh + 1), 2 * nw * nh - 2 * nw, false};
}

// A torus has no poles, so every grid cell keeps both triangles: 6x8 gives 7 * 9 = 63 vertices and
// 96 triangles.
static ShapeCase torus_case(u32 nr, u32 nt)
{
    return {"torus " + std::to_string(nr) + "x" + std::to_string(nt),
            [=](PgMesh *m) {
                // The ring radius 2 is repeated in the winding test, which needs it to find the
                // tube centre; change both together.
                PgTorusDesc d{2.0f, 0.5f, nr, nt, 0, 0, 0};
                pg_torus(m, &d);
            },
            (nr + 1) * (nt + 1), 2 * nr * nt, true};
}

// Each triangle of the base solid is cut into cols * cols smaller ones with three unshared
// vertices each. Kind 1 at detail 2: 8 * 9 = 72 triangles and 216 vertices. table_triangles must
// be the face count that belongs to kind.
static ShapeCase poly_case(u32 kind, u32 detail, u32 table_triangles)
{
    u32 cols = detail + 1;
    return {"polyhedron " + std::to_string(kind) + " detail " + std::to_string(detail),
            [=](PgMesh *m) { pg_polyhedron(m, kind, 1.25f, detail); },
            3 * table_triangles * cols * cols, table_triangles * cols * cols, false};
}

// Each of the six faces has a vertex grid of its own, since neighbouring faces need different
// normals at their shared edge. For 2, 3, 1: 2 * (8 + 6 + 12) = 52 vertices and 4 * (3 + 2 + 6) =
// 44 triangles.
static ShapeCase box_case(u32 sx, u32 sy, u32 sz)
{
    u32 v = 2 * ((sz + 1) * (sy + 1) + (sx + 1) * (sz + 1) + (sx + 1) * (sy + 1));
    u32 t = 2 * 2 * (sz * sy + sx * sz + sx * sy);
    return {"box " + std::to_string(sx) + std::to_string(sy) + std::to_string(sz),
            [=](PgMesh *m) {
                v3 size{2, 4, 6};
                pg_box(m, &size, sx, sy, sz);
            },
            v, t, false};
}

// A face is n by n cells with n = 2 * s + 1, and no vertex is shared. For s = 1: n = 3, so 6 * 9 *
// 2 = 108 triangles and 324 vertices.
static ShapeCase round_box_case(u32 s)
{
    u32 n = 2 * s + 1;
    return {"round box " + std::to_string(s),
            [=](PgMesh *m) {
                v3 size{2, 1, 3};
                pg_round_box(m, &size, s, 0.3f);
            },
            36 * n * n, 12 * n * n, false};
}

TEST_F(PgShapesTest, counts_follow_the_formulas_and_every_triangle_winds_outward)
{
    const ShapeCase cases[] = {
        box_case(1, 1, 1), box_case(2, 3, 1), box_case(4, 1, 5),
        cylinder_case(1, 1, 3, 1, 0), cylinder_case(0.5f, 1, 12, 4, 0),
        cylinder_case(1, 1, 7, 2, 1),
        cylinder_case(0, 1, 6, 1, 0), // cone: tip up
        cylinder_case(1, 0, 5, 3, 0), // cone: tip down
        sphere_case(3, 2), sphere_case(8, 6), sphere_case(24, 16),
        torus_case(6, 8), torus_case(8, 24),
        poly_case(0, 0, 4), poly_case(1, 2, 8), poly_case(2, 1, 20), poly_case(3, 0, 36),
        poly_case(3, 3, 36),
        round_box_case(1), round_box_case(3),
    };
    for (const ShapeCase &c : cases) {
        SCOPED_TRACE(c.name);
        // A new mesh for each case, because the part can only start at vertex 0 if nothing was
        // appended before it.
        PgMesh m;
        pg_mesh_init(&m, arena, 0, 0);
        c.make(&m);
        EXPECT_EQ(pg_mesh_vertex_count(&m), c.vertices);
        EXPECT_EQ(pg_mesh_triangle_count(&m), c.triangles);
        ASSERT_EQ(m.parts.count, 1u);
        EXPECT_EQ(m.parts.data[0].first_vertex, 0u);
        EXPECT_EQ(m.parts.data[0].vertex_count, c.vertices);
        u32 inward = 0;
        for (u32 t = 0; t < m.indices.count; t += 3) {
            v3 p0 = m.positions.data[m.indices.data[t]];
            v3 p1 = m.positions.data[m.indices.data[t + 1]];
            v3 p2 = m.positions.data[m.indices.data[t + 2]];
            // For a triangle that runs counter-clockwise seen from outside, this cross product
            // points outward; its length is twice the area.
            v3 n = v3_cross(v3_sub(p1, p0), v3_sub(p2, p0));
            // A sliver has no dependable direction, so it is left out of the winding check, though
            // it still counts in the triangle total above.
            if (v3_length(n) < 1e-9f) continue;
            v3 centroid = v3_scale(v3_add(v3_add(p0, p1), p2), 1.0f / 3.0f);
            v3 centre{0, 0, 0};
            // The origin works as the inner point for the other shapes, but not for the inner side
            // of a torus. There the point on the ring circle at the same angle is used: for a
            // centroid at (1.5, 0, 0) the centre is (2, 0, 0), so outward is towards the origin.
            if (c.torus) {
                f32 w = atan2f(centroid.y, centroid.x);
                centre = v3{2.0f * cosf(w), 2.0f * sinf(w), 0};
            }
            // A normal at a right angle to the outward direction counts as wrong too.
            if (v3_dot(n, v3_sub(centroid, centre)) <= 0.0f) inward++;
        }
        EXPECT_EQ(inward, 0u);
        for (u32 i = 0; i < m.normals.count; i++) {
            v3 n = m.normals.data[i];
            ASSERT_TRUE(std::isfinite(n.x) && std::isfinite(n.y) && std::isfinite(n.z)) << i;
        }
    }
}

TEST_F(PgShapesTest, box_segments_clamp_to_one_and_uvs_are_in_world_units)
{
    v3 size{2, 4, 6};
    // Zero segments on each axis give the plain box: 6 faces with 4 vertices and 2 triangles each.
    pg_box(&mesh, &size, 0, 0, 0);
    EXPECT_EQ(pg_mesh_vertex_count(&mesh), 24u);
    EXPECT_EQ(pg_mesh_triangle_count(&mesh), 12u);
    EXPECT_EQ(mesh.parts.count, 1u);
    // Face +X: the first four vertices; U runs along z (6), V along y (4).
    f32 umin = 1e9f, umax = -1e9f, vmin = 1e9f, vmax = -1e9f;
    // The extremes are gathered over all four corners, so the test does not depend on the order of
    // the corners within the face.
    for (u32 i = 0; i < 4; i++) {
        EXPECT_EQ(mesh.positions.data[i].x, 1.0f);
        EXPECT_EQ(mesh.normals.data[i].x, 1.0f);
        v2 uv = mesh.uvs.data[i];
        umin = fminf(umin, uv.x), umax = fmaxf(umax, uv.x);
        vmin = fminf(vmin, uv.y), vmax = fmaxf(vmax, uv.y);
    }
    EXPECT_EQ(umin, 0.0f);
    EXPECT_EQ(vmin, 0.0f);
    EXPECT_EQ(umax, 6.0f);
    EXPECT_EQ(vmax, 4.0f);
}

TEST_F(PgShapesTest, cylinder_edges)
{
    // Radial 2 is taken as 3.
    PgCylinderDesc two{1, 1, 1, 2, 1, 1, 0, 0};
    // Open and one row high, so there are no caps: 3 sides give (3 + 1) * 2 = 8 vertices, where 2
    // sides would give 6.
    pg_cylinder(&mesh, &two);
    EXPECT_EQ(pg_mesh_vertex_count(&mesh), 8u);

    // A 6-sided cone: 14 body vertices, 6 body triangles, a 6 + 7 vertex bottom cap.
    PgMesh cone;
    pg_mesh_init(&cone, arena, 0, 0);
    PgCylinderDesc c{0, 1, 2, 6, 1, 0, 0, 0};
    pg_cylinder(&cone, &c);
    EXPECT_EQ(pg_mesh_vertex_count(&cone), 14u + 13u);
    EXPECT_EQ(pg_mesh_triangle_count(&cone), 6u + 6u);
    // The cap's 13 vertices follow the 14 of the body and face straight down.
    for (u32 i = 14; i < 27; i++) EXPECT_EQ(cone.normals.data[i].y, -1.0f);

    // Full turn: the last column lies on the first.
    v3 first = cone.positions.data[0], last = cone.positions.data[6];
    // Near and not equal, because the sine and cosine of a full turn in floats need not match
    // those of angle 0.
    EXPECT_NEAR(first.x, last.x, 1e-5f);
    EXPECT_NEAR(first.z, last.z, 1e-5f);
}

TEST_F(PgShapesTest, zero_length_cylinder_keeps_finite_normals)
{
    // The radii differ while the height is 0, so a slope taken as radius difference over height
    // would be 0.5 / 0 and spoil the side normals.
    PgCylinderDesc d{0.5f, 1.0f, 0.0f, 8, 1, 0, 0, 0};
    pg_cylinder(&mesh, &d);
    for (u32 i = 0; i < mesh.normals.count; i++) {
        v3 n = mesh.normals.data[i];
        ASSERT_TRUE(std::isfinite(n.x) && std::isfinite(n.y) && std::isfinite(n.z)) << i;
        EXPECT_NEAR(v3_length(n), 1.0f, 1e-5f);
    }
}

TEST_F(PgShapesTest, sphere_edges)
{
    PgSphereDesc d{2.0f, 8, 6, 0, 0, 0, 0};
    pg_sphere(&mesh, &d);
    EXPECT_EQ(pg_mesh_vertex_count(&mesh), 63u);
    EXPECT_EQ(pg_mesh_triangle_count(&mesh), 80u);
    // The pole rows' UVs move half a cell: first row +0.5/8, last row -0.5/8 (of dphi * R).
    f32 dphi_r = 6.2831855f * 2.0f;
    // UVs are in world units, so one of the 8 cells is dphi_r / 8 wide. A row has 9 vertices:
    // index 0 starts the first row, 9 the second, which is not shifted, and 54 = 6 * 9 the last.
    EXPECT_FLOAT_EQ(mesh.uvs.data[0].x, 0.5f / 8.0f * dphi_r);
    EXPECT_FLOAT_EQ(mesh.uvs.data[9].x, 0.0f);
    EXPECT_FLOAT_EQ(mesh.uvs.data[54].x, -0.5f / 8.0f * dphi_r);

    // A band keeps both triangles in its first and last rows.
    PgMesh band;
    pg_mesh_init(&band, arena, 0, 0);
    PgSphereDesc b{1.0f, 8, 6, 0, 0, 0.5f, 1.0f};
    pg_sphere(&band, &b);
    // Neither end of the band reaches a pole, so no row collapses: 2 * 8 * 6 = 96 triangles, and
    // the half-cell shift of the UVs is gone as well.
    EXPECT_EQ(pg_mesh_triangle_count(&band), 96u);
    EXPECT_FLOAT_EQ(band.uvs.data[0].x, 0.0f);
}

TEST_F(PgShapesTest, polyhedron_edges)
{
    // Unknown kinds build the octahedron.
    pg_polyhedron(&mesh, 7, 1.0f, 0);
    EXPECT_EQ(pg_mesh_triangle_count(&mesh), 8u);
    // Detail 0 is flat: a triangle's three vertices share the face normal.
    for (u32 t = 0; t < 8; t++) {
        v3 a = mesh.normals.data[3 * t], b = mesh.normals.data[3 * t + 1];
        EXPECT_FLOAT_EQ(a.x, b.x);
        EXPECT_FLOAT_EQ(a.y, b.y);
        EXPECT_FLOAT_EQ(a.z, b.z);
        // An octahedron's faces have normals (±1, ±1, ±1) / sqrt(3), so each component has this
        // size.
        EXPECT_NEAR(fabsf(a.x), 1.0f / sqrtf(3.0f), 1e-5f);
    }
    // Detail 1 of a tetrahedron: 16 triangles, smooth normals along the positions.
    PgMesh tet;
    pg_mesh_init(&tet, arena, 0, 0);
    pg_polyhedron(&tet, PG_POLYHEDRON_TETRAHEDRON, 2.0f, 1);
    EXPECT_EQ(pg_mesh_triangle_count(&tet), 16u);
    // With smooth normals on a sphere of radius 2, the normal is the position divided by 2.
    for (u32 i = 0; i < tet.positions.count; i++) {
        v3 p = tet.positions.data[i], n = tet.normals.data[i];
        EXPECT_NEAR(v3_length(p), 2.0f, 1e-5f);
        EXPECT_NEAR(n.x * 2.0f, p.x, 1e-5f);
        EXPECT_NEAR(n.y * 2.0f, p.y, 1e-5f);
    }
}

TEST_F(PgShapesTest, round_box_edges)
{
    v3 size{2, 4, 6};
    pg_round_box(&mesh, &size, 0, 5.0f); // segments 0 = 2; radius cut to the half side 1
    // Two segments give n = 5 cells along each face side: 36 * 25 = 900 vertices and 12 * 25 = 300
    // triangles.
    EXPECT_EQ(pg_mesh_vertex_count(&mesh), 900u);
    EXPECT_EQ(pg_mesh_triangle_count(&mesh), 300u);
    aabb b = pg_mesh_bounds(&mesh);
    // Rounding cuts into the box and does not swell it, so the bounds remain half of 2, 4 and 6
    // even though a radius of 5 was asked for.
    EXPECT_NEAR(b.max.x, 1.0f, 1e-5f);
    EXPECT_NEAR(b.max.y, 2.0f, 1e-5f);
    EXPECT_NEAR(b.max.z, 3.0f, 1e-5f);
    for (u32 i = 0; i < mesh.uvs.count; i++)
        ASSERT_TRUE(std::isfinite(mesh.uvs.data[i].x) && std::isfinite(mesh.uvs.data[i].y));

    // No size and no rounding: no profile, but no NaN either.
    PgMesh flat;
    pg_mesh_init(&flat, arena, 0, 0);
    v3 zero{0, 0, 0};
    pg_round_box(&flat, &zero, 1, 0.0f);
    for (u32 i = 0; i < flat.uvs.count; i++)
        ASSERT_TRUE(std::isfinite(flat.uvs.data[i].x) && std::isfinite(flat.uvs.data[i].y));
}

TEST_F(PgShapesTest, every_generator_on_an_empty_mesh_leaves_one_part_from_zero)
{
    const std::function<void(PgMesh *)> makers[] = {
        [](PgMesh *m) { v3 s{1, 1, 1}; pg_box(m, &s, 1, 1, 1); },
        [](PgMesh *m) { PgCylinderDesc d{1, 1, 1, 8, 1, 0, 0, 0}; pg_cylinder(m, &d); },
        [](PgMesh *m) { PgSphereDesc d{1, 8, 6, 0, 0, 0, 0}; pg_sphere(m, &d); },
        [](PgMesh *m) { PgTorusDesc d{1, 0.2f, 6, 12, 0, 0, 0}; pg_torus(m, &d); },
        [](PgMesh *m) { pg_polyhedron(m, 2, 1, 1); },
        [](PgMesh *m) { v3 s{1, 1, 1}; pg_round_box(m, &s, 1, 0.2f); },
    };
    for (const auto &make : makers) {
        PgMesh m;
        pg_mesh_init(&m, arena, 0, 0);
        make(&m);
        // Shapes made of several faces or caps still close with a single part that spans all their
        // vertices.
        ASSERT_EQ(m.parts.count, 1u);
        EXPECT_EQ(m.parts.data[0].first_vertex, 0u);
        EXPECT_EQ(m.parts.data[0].vertex_count, m.positions.count);
    }
}
