// The procedural mesh container: streams, appends, normals, outline normals, bounds.
#include "engine/procgen/pg_geo.h"
#include "support/arena_fixture.h"
#include "weather/lane_zero.h"

#include <gtest/gtest.h>

#include <math.h>

class PgMeshTest : public ArenaFixture {
  protected:
    void SetUp() override
    {
        // The base fixture is set up first because pg_mesh_init takes its arena.
        ArenaFixture::SetUp();
        pg_mesh_init(&mesh, arena, 0, 0);
    }
    // Returns whatever pg_mesh_add_vertex returns. The normal defaults to +y and the UV is fixed
    // at (0, 0), so a test about normals has to pass its own.
    u32 vertex(v3 p, v3 n = {0, 1, 0}) { return pg_mesh_add_vertex(&mesh, &p, &n, v2{0, 0}); }
    PgMesh mesh;
};

TEST_F(PgMeshTest, streams_start_at_eight_and_grow_by_doubling)
{
    // pg_mesh_init got zeros for both size arguments, so these are the capacities a mesh falls
    // back to; the part list starts larger than the vertex streams.
    EXPECT_EQ(mesh.positions.capacity, 8u);
    EXPECT_EQ(mesh.normals.capacity, 8u);
    EXPECT_EQ(mesh.uvs.capacity, 8u);
    EXPECT_EQ(mesh.indices.capacity, 8u);
    EXPECT_EQ(mesh.parts.capacity, 16u);
    EXPECT_EQ(mesh.flags, 0u);
    // Nine is the first count that no longer fits in 8, so exactly one doubling to 16 happens.
    // Each x holds the vertex number, which shows a lost or misplaced element after the move.
    for (u32 i = 0; i < 9; i++) vertex(v3{(f32)i, 0, 0});
    EXPECT_EQ(mesh.positions.capacity, 16u);
    // Growing kept every earlier vertex.
    for (u32 i = 0; i < 9; i++) EXPECT_EQ(mesh.positions.data[i].x, (f32)i);
}

TEST_F(PgMeshTest, parts_cover_only_appended_vertices)
{
    pg_mesh_add_part(&mesh, 0); // no vertex yet: nothing
    EXPECT_EQ(mesh.parts.count, 0u);
    vertex(v3{0, 0, 0});
    vertex(v3{1, 0, 0});
    pg_mesh_add_part(&mesh, 2); // at the vertex count: nothing
    EXPECT_EQ(mesh.parts.count, 0u);
    // The part runs from the given first vertex to the current count: 2 - 0 = 2 vertices. A start
    // of 2 would have left an empty range, which is why the call above added nothing.
    pg_mesh_add_part(&mesh, 0);
    ASSERT_EQ(mesh.parts.count, 1u);
    EXPECT_EQ(mesh.parts.data[0].first_vertex, 0u);
    EXPECT_EQ(mesh.parts.data[0].vertex_count, 2u);
}

TEST_F(PgMeshTest, optional_streams_take_defaults_and_are_made_once)
{
    // The vertices exist before the stream does, so enabling it has to fill in five elements and
    // not merely start counting from here.
    for (u32 i = 0; i < 5; i++) vertex(v3{(f32)i, 0, 0}, v3{0, 0, 1});
    pg_mesh_enable_streams(&mesh, PG_MESH_COLORS);
    ASSERT_EQ(mesh.colors.count, 5u);
    // A value other than the default 1 marks the element; a second enable that filled the stream
    // again would turn it back to 1.
    mesh.colors.data[2] = v4{0.5f, 0, 0, 1};
    pg_mesh_enable_streams(&mesh, PG_MESH_COLORS); // again: untouched
    EXPECT_EQ(mesh.colors.count, 5u);
    EXPECT_EQ(mesh.colors.data[2].x, 0.5f);
    EXPECT_EQ(mesh.colors.data[4].x, 1.0f);
    EXPECT_EQ(mesh.colors.data[4].w, 1.0f);

    pg_mesh_enable_streams(&mesh, PG_MESH_OUTLINE_NORMALS);
    EXPECT_EQ(mesh.outline_normals.data[3].z, 1.0f); // a copy of the normal
    // Flags add up: enabling the second stream keeps the bit of the first.
    EXPECT_EQ(mesh.flags, (u32)(PG_MESH_COLORS | PG_MESH_OUTLINE_NORMALS));
}

TEST_F(PgMeshTest, a_vertex_fills_only_the_streams_present)
{
    pg_mesh_enable_streams(&mesh, PG_MESH_AUX);
    vertex(v3{1, 2, 3});
    EXPECT_EQ(mesh.aux.count, 1u);
    EXPECT_EQ(mesh.aux.data[0], 0u);
    EXPECT_EQ(mesh.colors.count, 0u);
    EXPECT_EQ(mesh.outline_normals.count, 0u);
}

TEST_F(PgMeshTest, computed_normals_weigh_by_area_and_default_to_up)
{
    vertex(v3{9, 9, 9}, v3{1, 0, 0}); // below the first vertex: kept as it is
    // Vertex 1 is shared by a large triangle facing +z and a small one facing +x.
    vertex(v3{0, 0, 0}, v3{0, 0, -1});
    // The old normals point to -z, opposite to the large triangle, so a result that still
    // contained them would show up in the checks below.
    vertex(v3{2, 0, 0}, v3{0, 0, -1});
    vertex(v3{0, 2, 0}, v3{0, 0, -1});
    vertex(v3{0, 0, -1}, v3{0, 0, -1});
    vertex(v3{0, 1, 0}, v3{0, 0, -1});
    vertex(v3{5, 5, 5}, v3{0, 0, -1}); // in no triangle
    // The edges (2, 0, 0) and (0, 2, 0) have the cross product (0, 0, 4); those of the small
    // triangle give (1, 0, 0). The sum at vertex 1 is (1, 0, 4), about (0.24, 0, 0.97) once
    // normalised.
    pg_mesh_add_triangle(&mesh, 1, 2, 3);
    pg_mesh_add_triangle(&mesh, 1, 4, 5);
    pg_mesh_compute_normals(&mesh, 1);

    EXPECT_EQ(mesh.normals.data[0].x, 1.0f);
    v3 shared = mesh.normals.data[1];
    EXPECT_GT(shared.z, shared.x); // area 2 outweighs area 0.5
    EXPECT_GT(shared.x, 0.0f);
    EXPECT_NEAR(shared.x * shared.x + shared.z * shared.z, 1.0f, 1e-6f);
    EXPECT_FLOAT_EQ(mesh.normals.data[2].z, 1.0f);
    // Vertex 6 gathers a zero sum, which cannot be normalised, so it gets +y instead.
    EXPECT_EQ(mesh.normals.data[6].x, 0.0f);
    EXPECT_EQ(mesh.normals.data[6].y, 1.0f);
    EXPECT_EQ(mesh.normals.data[6].z, 0.0f);
}

TEST_F(PgMeshTest, outline_normals_group_positions_within_the_tolerance)
{
    // Opposite normals at one position cancel: each keeps its own.
    vertex(v3{5, 0, 0}, v3{0, 1, 0});
    vertex(v3{5, 0, 0}, v3{0, -1, 0});
    // Greedy in x order: 0 and 0.8e-4 group, 1.6e-4 is too far from the seed at 0.
    vertex(v3{1.6e-4f, 0, 0}, v3{0, 0, 1});
    // Added out of x order on purpose: the grouping has to sort first. The vertex at 1.6e-4 is
    // only 0.8e-4 from its neighbour, so measuring from the neighbour and not from the seed would
    // chain all three together.
    vertex(v3{0, 0, 0}, v3{1, 0, 0});
    vertex(v3{0.8e-4f, 0, 0}, v3{0, 1, 0});
    pg_mesh_outline_normals(&mesh, 0, 1e-4f);

    ASSERT_TRUE(mesh.flags & PG_MESH_OUTLINE_NORMALS);
    const v3 *o = mesh.outline_normals.data;
    EXPECT_EQ(o[0].y, 1.0f);
    EXPECT_EQ(o[1].y, -1.0f);
    // The group sums (1, 0, 0) and (0, 1, 0) to (1, 1, 0), whose normalised parts are 1 / sqrt(2).
    f32 h = 1.0f / sqrtf(2.0f);
    EXPECT_FLOAT_EQ(o[3].x, h);
    EXPECT_FLOAT_EQ(o[3].y, h);
    EXPECT_FLOAT_EQ(o[4].x, h);
    EXPECT_FLOAT_EQ(o[4].y, h);
    EXPECT_EQ(o[2].z, 1.0f);
    EXPECT_EQ(o[2].x, 0.0f);
}

TEST_F(PgMeshTest, outline_normals_leave_vertices_before_the_first)
{
    vertex(v3{0, 0, 0}, v3{1, 0, 0});
    vertex(v3{0, 0, 0}, v3{0, 1, 0});
    // Both vertices share one position. Were vertex 0 taken into the group, both results would be
    // the diagonal; starting at 1 leaves vertex 1 alone with its own normal.
    pg_mesh_outline_normals(&mesh, 1, 0.0f); // tolerance 0 means 1e-4
    EXPECT_EQ(mesh.outline_normals.data[0].x, 1.0f);
    EXPECT_EQ(mesh.outline_normals.data[1].y, 1.0f);
}

TEST_F(PgMeshTest, bounds_and_counts)
{
    // An empty mesh gives an inside-out box, so the first point that is merged in replaces both
    // ends.
    aabb empty = pg_mesh_bounds(&mesh);
    EXPECT_EQ(empty.min.x, 3.4028235e38f);
    EXPECT_EQ(empty.min.z, 3.4028235e38f);
    EXPECT_EQ(empty.max.y, -3.4028235e38f);
    vertex(v3{1, -2, 3});
    vertex(v3{-1, 2, 0});
    aabb b = pg_mesh_bounds(&mesh);
    EXPECT_EQ(b.min.x, -1.0f);
    EXPECT_EQ(b.min.y, -2.0f);
    EXPECT_EQ(b.max.z, 3.0f);
    // Seven indices make 7 / 3 = 2 whole triangles; the odd one is ignored.
    for (u32 i = 0; i < 7; i++) grow_array_push(&mesh.indices, 0u);
    EXPECT_EQ(pg_mesh_triangle_count(&mesh), 2u);
    EXPECT_EQ(pg_mesh_vertex_count(&mesh), 2u);
}
