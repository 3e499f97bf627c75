// Upload of procedural meshes through the recording renderer stub.
#include "engine/procgen/pg_geo.h"
#include "support/log_watch.h"
#include "support/renderer_stub.h"
#include "weather/lane_zero.h"

#include "lib/vec_math.h"

#include <gtest/gtest.h>

class PgUploadTest : public testing::Test {
  protected:
    void SetUp() override
    {
        // This fixture owns its arena, so TearDown has to destroy it; the meshes built in the
        // tests take their memory from it.
        arena = arena_create(JX_MB(256), 0, __FILE__, __LINE__);
        pg_mesh_init(&mesh, arena, 0, 0);
        // The stub's recording is reached through free functions and outlives a test, so it is
        // emptied before each one.
        renderer_stub_reset();
    }
    void TearDown() override
    {
        // Every submesh handed over met the renderer's requirements.
        EXPECT_TRUE(renderer_stub_violations().empty());
        arena_destroy(arena);
    }
    // count vertices in unshared triangles (a trailing one or two stay loose).
    void loose_triangles(u32 count)
    {
        v3 n{0, 1, 0};
        for (u32 i = 0; i < count; i++) {
            v3 p{(f32)(i % 1000), 0, (f32)(i / 1000)};
            // U carries the vertex number, which lets a test tell from an uploaded chunk which
            // source vertex landed where. Floats hold whole numbers of this size exactly.
            pg_mesh_add_vertex(&mesh, &p, &n, v2{(f32)i, 0});
        }
        // The bound i + 3 <= count stops before an incomplete triangle, so no index reaches past
        // the last vertex.
        for (u32 i = 0; i + 3 <= count; i += 3) pg_mesh_add_triangle(&mesh, i, i + 1, i + 2);
    }
    Arena *arena = nullptr;
    PgMesh mesh;
};

TEST_F(PgUploadTest, the_u16_limit_decides_between_one_part_and_a_split)
{
    // 65,535 is 3 * 21,845, so no vertex is loose and the highest index is 65,534.
    loose_triangles(65535);
    PgMeshUpload one = pg_mesh_upload(renderer_stub_renderer(), &mesh, 1.0f);
    ASSERT_EQ(one.count, 1u);
    EXPECT_EQ(one.handles[0], renderer_stub_uploads().back().handle);
    EXPECT_EQ(renderer_stub_uploads().back().desc.vertex_count, 65535u);

    // Only the recording is emptied. The mesh keeps its 65,535 vertices, and one more takes it
    // past the limit.
    renderer_stub_reset();
    v3 p{0, 0, 0}, n{0, 1, 0};
    pg_mesh_add_vertex(&mesh, &p, &n, v2{0, 0}); // 65,536: split, the loose vertex dropped
    LogWatch log;
    PgMeshUpload split = pg_mesh_upload(renderer_stub_renderer(), &mesh, 1.0f);
    // The split collects vertices through the triangles that use them. The added vertex is in
    // none, so everything still fits one chunk, and the log reports a split into 1.
    EXPECT_EQ(split.count, 1u);
    EXPECT_EQ(log.count("pg_mesh: 65536 verts exceeded the u16 limit, split into 1 submeshes"), 1u);
}

TEST_F(PgUploadTest, a_large_mesh_splits_at_whole_triangles)
{
    loose_triangles(99999);
    LogWatch log;
    PgMeshUpload up = pg_mesh_upload(renderer_stub_renderer(), &mesh, 1.0f);
    ASSERT_EQ(up.count, 2u);
    const auto &sent = renderer_stub_uploads();
    ASSERT_EQ(sent.size(), 2u);
    // The first chunk is filled to the limit with 21,845 triangles. Of the 33,333 in all, 11,488
    // remain, which makes 34,464 vertices for the second.
    EXPECT_EQ(sent[0].desc.vertex_count, 65535u);
    EXPECT_EQ(sent[0].desc.index_count, 3u * 21845u);
    EXPECT_EQ(sent[1].desc.vertex_count, 34464u);
    EXPECT_EQ(sent[1].desc.index_count, 3u * 11488u);
    EXPECT_EQ(up.handles[0], sent[0].handle);
    EXPECT_EQ(up.handles[1], sent[1].handle);
    EXPECT_EQ(log.count("pg_mesh: 99999 verts exceeded the u16 limit, split into 2 submeshes"), 1u);
    // Chunks carry their source vertices in order; a chunk has no part, so 0 charts.
    EXPECT_EQ(sent[1].uvs[0].x, 65535.0f);
    // Local vertex 34,463 of the second chunk is source vertex 65,535 + 34,463 = 99,998.
    EXPECT_EQ(sent[1].uvs[34463].x, 99998.0f);
    EXPECT_EQ(log.count("charts 0"), 2u);
}

TEST_F(PgUploadTest, a_straddling_triangle_moves_whole_to_the_next_chunk)
{
    // A strip: each triangle after the first adds one vertex, until 65,534 are in the chunk;
    // then a triangle with one known corner and two new ones (65,536 > 65,535).
    v3 n{0, 1, 0};
    for (u32 i = 0; i < 65536; i++) {
        v3 p{(f32)i, (f32)(i & 1), 0};
        // Alternating y between 0 and 1 makes a zigzag, so the strip's triangles have an area.
        pg_mesh_add_vertex(&mesh, &p, &n, v2{(f32)i, 0});
    }
    // The last i is 65,531, so the strip uses vertices 0 to 65,533, which is 65,534 of them.
    for (u32 i = 0; i + 2 < 65534; i++) pg_mesh_add_triangle(&mesh, i, i + 1, i + 2);
    pg_mesh_add_triangle(&mesh, 65533, 65534, 65535);

    // Without a renderer or a handle array the split only counts its chunks, so a caller can learn
    // how many handles to make room for.
    EXPECT_EQ(pg_mesh_split(&mesh, nullptr, 1.0f, nullptr, 0), 2u);
    u64 handles[2];
    ASSERT_EQ(pg_mesh_split(&mesh, renderer_stub_renderer(), 1.0f, handles, 2), 2u);
    const auto &sent = renderer_stub_uploads();
    EXPECT_EQ(sent[0].desc.vertex_count, 65534u);
    ASSERT_EQ(sent[1].desc.vertex_count, 3u);
    // Vertex 65,533 is in both chunks: a corner shared across the cut is copied, since a chunk can
    // only index its own vertices.
    EXPECT_EQ(sent[1].positions[0].x, 65533.0f);
    EXPECT_EQ(sent[1].positions[1].x, 65534.0f);
    EXPECT_EQ(sent[1].positions[2].x, 65535.0f);
    // Indices are renumbered from 0 within each chunk.
    EXPECT_EQ(sent[1].indices16, (std::vector<u16>{0, 1, 2}));
}

TEST_F(PgUploadTest, uv_scale_applies_to_the_upload_not_to_the_log)
{
    v3 n{0, 1, 0};
    v3 a{0, 0, 0}, b{1, 0, 0}, c{0, 0, 1};
    pg_mesh_add_vertex(&mesh, &a, &n, v2{0, 0});
    pg_mesh_add_vertex(&mesh, &b, &n, v2{1.5f, 0});
    pg_mesh_add_vertex(&mesh, &c, &n, v2{0, 3});
    // The order 0, 2, 1 makes the face point up: (0, 0, 1) x (1, 0, 0) = (0, 1, 0), the same as
    // the vertex normals.
    pg_mesh_add_triangle(&mesh, 0, 2, 1);
    pg_mesh_add_part(&mesh, 0);
    LogWatch log;
    pg_mesh_upload(renderer_stub_renderer(), &mesh, 2.0f);
    const RecordedSubMesh &r = renderer_stub_uploads().back();
    EXPECT_EQ(r.uvs[1].x, 3.0f);
    EXPECT_EQ(r.uvs[2].y, 6.0f);
    // The scale of 2 turns 1.5 into 3 and 3 into 6 in the upload, while the log line gives the UV
    // range as stored in the mesh.
    EXPECT_EQ(log.count("pg_mesh: 3 verts 1 tris  uv u[0 .. 1.5] v[0 .. 3]  charts 1"), 1u)
        << log.text();
    // The upload hands over 16-bit indices in order and the mesh's bounds.
    EXPECT_EQ(r.desc.index_format, GPU_INDEX_FORMAT_U16);
    EXPECT_EQ(r.indices16, (std::vector<u16>{0, 2, 1}));
    EXPECT_EQ(r.desc.bounds.max.x, 1.0f);
    EXPECT_EQ(r.desc.bounds.max.z, 1.0f);
    // UVs along +x and +z on an upward face: tangent +x.
    EXPECT_NEAR(r.tangents[0].x, 1.0f, 1e-6f);
}

TEST_F(PgUploadTest, equal_uvs_take_the_tangent_from_the_reference_axis)
{
    // The expected tangents are the cross products worked out: (1, 0, 0) x (0, 1, 0) = (0, 0, 1)
    // and (0, 1, 0) x (1, 0, 0) = (0, 0, -1). The switch of axis keeps the reference from being
    // parallel to the normal, where the product would be zero.
    struct Case {
        v3 normal;
        v4 tangent;
    } cases[] = {
        {{0, 1, 0}, {0, 0, 1, 1}},  // |n.y| >= 0.9: (1, 0, 0) x n
        {{1, 0, 0}, {0, 0, -1, 1}}, // otherwise: (0, 1, 0) x n
    };
    for (const Case &c : cases) {
        PgMesh m;
        pg_mesh_init(&m, arena, 0, 0);
        v3 a{0, 0, 0}, b{1, 1, 0}, d{0, 1, 1};
        pg_mesh_add_vertex(&m, &a, &c.normal, v2{0.5f, 0.5f});
        // One UV for all three corners leaves no UV direction to derive a tangent from. The
        // positions do span a triangle, so only the UVs bring about the fallback.
        pg_mesh_add_vertex(&m, &b, &c.normal, v2{0.5f, 0.5f});
        pg_mesh_add_vertex(&m, &d, &c.normal, v2{0.5f, 0.5f});
        pg_mesh_add_triangle(&m, 0, 1, 2);
        pg_mesh_upload_part(renderer_stub_renderer(), &m, 1.0f);
        v4 t = renderer_stub_uploads().back().tangents[0];
        EXPECT_FLOAT_EQ(t.x, c.tangent.x);
        EXPECT_FLOAT_EQ(t.y, c.tangent.y);
        EXPECT_FLOAT_EQ(t.z, c.tangent.z);
        EXPECT_EQ(t.w, c.tangent.w);
    }
}

TEST_F(PgUploadTest, optional_streams_pass_through_only_when_present)
{
    v3 size{1, 1, 1};
    pg_box(&mesh, &size, 1, 1, 1);
    pg_mesh_upload(renderer_stub_renderer(), &mesh, 1.0f);
    // This refers into the recorded list, so all of its checks come before the next upload adds to
    // that list.
    const RecordedSubMesh &plain = renderer_stub_uploads().back();
    EXPECT_FALSE(plain.has_colors);
    EXPECT_FALSE(plain.has_aux);
    EXPECT_FALSE(plain.has_outline_normals);
    EXPECT_EQ(plain.desc.colors_f16, 0u);
    EXPECT_FALSE(plain.has_uvs1 || plain.has_joints || plain.has_material);
    EXPECT_TRUE(plain.has_tangents && plain.has_uvs);

    // The box is already built, so its 24 vertices get default values in the new streams; only
    // then is there an element 3 to write to.
    pg_mesh_enable_streams(&mesh, PG_MESH_COLORS | PG_MESH_AUX | PG_MESH_OUTLINE_NORMALS);
    mesh.aux.data[3] = 77;
    pg_mesh_upload(renderer_stub_renderer(), &mesh, 1.0f);
    const RecordedSubMesh &full = renderer_stub_uploads().back();
    EXPECT_TRUE(full.has_colors && full.has_aux && full.has_outline_normals);
    EXPECT_EQ(full.desc.colors_f16, 1u);
    EXPECT_EQ(full.aux[3], 77u);
}

TEST_F(PgUploadTest, meshes_without_a_triangle_are_not_handed_to_the_renderer)
{
    LogWatch log;
    PgMeshUpload none = pg_mesh_upload(renderer_stub_renderer(), &mesh, 1.0f);
    EXPECT_EQ(none.count, 0u);
    EXPECT_EQ(log.count("pg_mesh_upload: this part has no geometry, so the model is built without it"), 1u);

    // Both radii 0: vertices but no triangle.
    PgCylinderDesc d{0, 0, 1, 6, 1, 0, 0, 0};
    // A radius of 0 at each end takes 6 triangles from the 12 of the body and leaves none, while
    // the body's vertices are still appended.
    pg_cylinder(&mesh, &d);
    ASSERT_GT(pg_mesh_vertex_count(&mesh), 0u);
    ASSERT_EQ(pg_mesh_triangle_count(&mesh), 0u);
    PgMeshUpload up = pg_mesh_upload(renderer_stub_renderer(), &mesh, 1.0f);
    EXPECT_EQ(up.count, 0u);
    EXPECT_EQ(pg_mesh_upload_part(renderer_stub_renderer(), &mesh, 1.0f), 0u);
    // Twice, because pg_mesh_upload and pg_mesh_upload_part each reported it once.
    EXPECT_EQ(log.count("pg_mesh_upload: this part has no triangle, so the model is built without it"), 2u);
    EXPECT_TRUE(renderer_stub_uploads().empty());

    // Past the limit with no triangle: no chunk at all.
    PgMesh big;
    pg_mesh_init(&big, arena, 70000, 0);
    v3 p{0, 0, 0}, n{0, 1, 0};
    for (u32 i = 0; i < 70000; i++) pg_mesh_add_vertex(&big, &p, &n, v2{0, 0});
    // Chunks are opened by triangles, so any number of vertices alone gives 0 submeshes and
    // nothing is sent.
    EXPECT_EQ(pg_mesh_upload(renderer_stub_renderer(), &big, 1.0f).count, 0u);
    EXPECT_EQ(log.count("pg_mesh: 70000 verts exceeded the u16 limit, split into 0 submeshes"), 1u);
    EXPECT_TRUE(renderer_stub_uploads().empty());
}
