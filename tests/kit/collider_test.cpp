// Collider bounds and the triangle-mesh collider blob.
#include "lib/collider.h"
#include "support/arena_fixture.h"
#include "weather/lane_zero.h"

#include "lib/random.h"

#include <gtest/gtest.h>

#include <math.h>
#include <string.h>
#include <vector>

// Checks collider bounds and the triangle-mesh blob by comparing built results with values worked
// out by hand. Most mesh tests make triangles with triangle_at, pass them to build, and read the
// blob's arrays back through read, which looks each one up by type name and element size. The blob
// returned by build lives in the fixture's single copy buffer, so the next build call in the same
// test invalidates the previous pointer. The last test needs no fixture, as it only looks at
// reflected type records.
class ColliderTest : public ArenaFixture {
  protected:
    // Builds from a flat list of triangles (three points each) and returns a copy of the blob
    // made at another address, the original wiped, so only self-relative offsets can work.
    const TriMeshCollider *build(const std::vector<v3> &points)
    {
        // No vertices are shared: triangle t uses points 3t, 3t + 1 and 3t + 2, so the index list
        // simply counts up.
        std::vector<i32> idx(points.size());
        for (size_t i = 0; i < idx.size(); i++) idx[i] = (i32)i;
        u64 before = arena->position;
        TriMeshCollider *blob =
            collider_build_triangle_mesh(points.data(), idx.data(), (i32)(points.size() / 3), &alloc);
        // Everything the arena handed out from the blob's start onward counts as blob. Measuring
        // from the blob rather than from the earlier position leaves out any alignment gap in
        // front of it.
        u64 size = arena->position - ((u8 *)blob - arena->buffer);
        EXPECT_GT(arena->position, before);
        copy.assign((u8 *)blob, (u8 *)blob + size);
        memset(blob, 0xCD, size);
        return (const TriMeshCollider *)copy.data();
    }
    // The element count comes from the view, and the elements are copied out, so the returned
    // vector stays valid after a later build replaces the blob.
    template <typename T> std::vector<T> read(const BlobPtr *p, const char *type)
    {
        BlobView v = blob_ptr_get(p, type, sizeof(T));
        return std::vector<T>((const T *)v.data, (const T *)v.data + v.count);
    }
    std::vector<u8> copy;
};

// The triangle spans x to x + width on the x axis and 0 to 1 on both y and z, so (-1, 0.5) gives
// an x range of -1 to -0.5.
static std::vector<v3> triangle_at(f32 x, f32 width = 1.0f)
{
    return {{x, 0, 0}, {x + width, 1, 0}, {x, 0, 1}};
}

TEST_F(ColliderTest, blob_root_and_arrays_read_back_after_a_copy)
{
    // The triangle with the higher x goes in first, so the builder has to reorder the two and the
    // source array can't pass as plain input order.
    std::vector<v3> pts = triangle_at(3.0f);
    std::vector<v3> more = triangle_at(-1.0f, 0.5f);
    pts.insert(pts.end(), more.begin(), more.end());
    const TriMeshCollider *m = build(pts);
    const u8 *bytes = (const u8 *)m;
    // The root's fields at their byte offsets.
    struct Field {
        // The six blob pointers sit 16 bytes apart. The bounds follow at 96 and 108, three floats
        // each, which ends the root at byte 120.
        u32 offset;
        const char *type;
        u32 element;
    } fields[] = {{0, "f32", 4}, {16, "f32", 4}, {32, "v4", 16}, {48, "IntervalTreeNode", 16},
                  {64, "TriangleCollider", 36}, {80, "i32", 4}};
    for (const Field &f : fields) {
        BlobPtr p;
        memcpy(&p, bytes + f.offset, sizeof p);
        // The size is in bytes, not elements: two triangles of 36 bytes give 72.
        EXPECT_EQ(p.size, 2 * f.element) << f.offset;
        EXPECT_EQ(p.type_size, f.element) << f.offset;
        EXPECT_EQ(p.typehash, fnv1a32(f.type)) << f.offset;
        // A pointer's offset counts from the pointer itself, so adding the field's own offset
        // gives the array's distance from the start of the blob.
        EXPECT_GE((i64)f.offset + p.offset, 120) << "arrays follow the 120-byte root";
    }
    f32 lowest[3], highest[3];
    memcpy(lowest, bytes + 96, 12);
    memcpy(highest, bytes + 108, 12);
    // The bounds cover both triangles: -1 comes from the second one and 4 from the first, 3 + 1.
    EXPECT_EQ(lowest[0], -1.0f);
    EXPECT_EQ(highest[0], 4.0f);
    EXPECT_EQ(highest[2], 1.0f);

    auto min_x = read<f32>(&m->min_x, "f32");
    auto max_x = read<f32>(&m->max_x, "f32");
    auto yz = read<v4>(&m->yz, "v4");
    auto tris = read<TriangleCollider>(&m->triangles, "TriangleCollider");
    auto source = read<i32>(&m->source, "i32");
    // Sorted by lowest x: the second input triangle comes first.
    EXPECT_EQ(min_x, (std::vector<f32>{-1.0f, 3.0f}));
    EXPECT_EQ(max_x, (std::vector<f32>{-0.5f, 4.0f}));
    EXPECT_EQ(source, (std::vector<i32>{1, 0}));
    EXPECT_EQ(tris[0].point_b.x, -0.5f);
    EXPECT_EQ(yz[1].x, 0.0f);  // lowest y
    EXPECT_EQ(yz[1].z, -1.0f); // negated highest y
    EXPECT_EQ(yz[1].w, -1.0f); // negated highest z
}

// Each case makes one triangle per listed x and names the input index expected at each sorted
// place. For {1, 0, 1, 0} the zeros are inputs 1 and 3 and the ones are inputs 0 and 2, giving {1,
// 3, 0, 2}.
TEST_F(ColliderTest, entries_follow_the_lowest_x_stably)
{
    struct Case {
        const char *what;
        std::vector<f32> xs;
        std::vector<i32> source;
    } cases[] = {
        {"one triangle", {2.0f}, {0}},
        {"decreasing comes out reversed", {5, 4, 3, 2, 1}, {4, 3, 2, 1, 0}},
        {"equal x keep input order", {1, 0, 1, 0}, {1, 3, 0, 2}},
        {"negative before zero", {0.0f, -2.0f, 1.5f}, {1, 0, 2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<v3> pts;
        for (f32 x : c.xs) {
            auto t = triangle_at(x);
            pts.insert(pts.end(), t.begin(), t.end());
        }
        const TriMeshCollider *m = build(pts);
        EXPECT_EQ(read<i32>(&m->source, "i32"), c.source);
    }
    // A single triangle: its node holds position 0 and its own highest x.
    const TriMeshCollider *one = build(triangle_at(2.0f, 3.0f));
    auto nodes = read<IntervalTreeNode>(&one->nodes, "IntervalTreeNode");
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0].position, 0u);
    EXPECT_EQ(nodes[0].lowest_x, 2.0f);
    EXPECT_EQ(nodes[0].subtree_highest_x, 5.0f);
}

TEST_F(ColliderTest, radix_keys_order_negative_zero_before_zero)
{
    // Zero stands before negative zero in the input. A stable sort that took them as equal would
    // leave index 1 ahead of index 2, so the expected 2, 1 shows that the sign bit counts.
    const f32 keys[] = {1.5f, 0.0f, -0.0f, -2.0f, 1e-30f, -1e30f};
    u32 idx[] = {0, 1, 2, 3, 4, 5};
    collider_radix_sort_by_key(keys, idx, 6, arena);
    EXPECT_EQ(std::vector<u32>(idx, idx + 6), (std::vector<u32>{5, 3, 2, 1, 4, 0}));
}

TEST_F(ColliderTest, no_triangles_and_degenerate_ones)
{
    const TriMeshCollider *empty = build({});
    for (const BlobPtr *p : {&empty->min_x, &empty->max_x, &empty->yz, &empty->nodes,
                             &empty->triangles, &empty->source})
        EXPECT_EQ(p->size, 0u);
    // With no points the bounds stay inverted, lowest at plus infinity and highest at minus
    // infinity, so they contain nothing.
    EXPECT_EQ(empty->lowest.x, INFINITY);
    EXPECT_EQ(empty->highest.z, -INFINITY);

    std::vector<v3> pts = triangle_at(0);
    pts.insert(pts.end(), {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}); // one point three times
    const TriMeshCollider *m = build(pts);
    // Dividing the byte size by the 4 bytes of an i32 gives the count: the triangle without area
    // is kept as an entry.
    EXPECT_EQ(m->source.size / 4, 2u);
}

TEST_F(ColliderTest, interval_tree_is_a_search_tree_with_subtree_maxima)
{
    Rng rng;
    // A fixed seed gives the same triangles on each run, so a failure can be repeated.
    rng_init(&rng, 1234);
    for (u32 n : {2u, 3u, 7u, 64u, 1000u}) {
        SCOPED_TRACE(n);
        std::vector<v3> pts;
        for (u32 t = 0; t < n; t++) {
            f32 x = rng_range_f32(&rng, -50.0f, 50.0f);
            f32 w = rng_range_f32(&rng, 0.0f, 10.0f);
            auto tri = triangle_at(x, w);
            pts.insert(pts.end(), tri.begin(), tri.end());
        }
        const TriMeshCollider *m = build(pts);
        auto nodes = read<IntervalTreeNode>(&m->nodes, "IntervalTreeNode");
        auto min_x = read<f32>(&m->min_x, "f32");
        ASSERT_EQ(nodes.size(), n);
        // Every node's subtree value is the maximum over its subtree.
        std::vector<f32> best(n);
        // Slot i has its children at 2i + 1 and 2i + 2. Going from the last slot down means both
        // children are final before their parent reads them.
        for (u32 i = n; i-- > 0;) {
            best[i] = nodes[i].highest_x;
            for (u32 c : {2 * i + 1, 2 * i + 2})
                if (c < n) best[i] = fmaxf(best[i], best[c]);
            ASSERT_EQ(nodes[i].subtree_highest_x, best[i]) << i;
        }
        // An in-order walk visits positions 0, 1, 2 ... with sorted lowest x.
        std::vector<u32> order;
        std::vector<u32> stack;
        u32 slot = 0;
        // Goes left as far as it can, takes the slot on top of the stack, then turns right. Three
        // nodes come out as slots 1, 0, 2.
        while (slot < n || !stack.empty()) {
            while (slot < n) {
                stack.push_back(slot);
                slot = 2 * slot + 1;
            }
            slot = stack.back();
            stack.pop_back();
            order.push_back(slot);
            slot = 2 * slot + 2;
        }
        for (u32 k = 0; k < n; k++) {
            ASSERT_EQ(nodes[order[k]].position, k);
            ASSERT_EQ(nodes[order[k]].lowest_x, min_x[k]);
            if (k) {
                ASSERT_LE(min_x[k - 1], min_x[k]);
            }
        }
    }
}

static void expect_bounds(const ColliderBounds &b, v3 lo, v3 hi)
{
    EXPECT_NEAR(b.lowest[0], lo.x, 1e-5f);
    EXPECT_NEAR(b.lowest[1], lo.y, 1e-5f);
    EXPECT_NEAR(b.lowest[2], lo.z, 1e-5f);
    EXPECT_NEAR(b.highest[0], hi.x, 1e-5f);
    EXPECT_NEAR(b.highest[1], hi.y, 1e-5f);
    EXPECT_NEAR(b.highest[2], hi.z, 1e-5f);
}

// The shape is scaled, then turned, then moved. The sphere's centre goes from (1, 0, 0) to (2, 2,
// 0) and its radius from 0.5 to 1, giving 1 to 3 on x and y.
TEST_F(ColliderTest, body_bounds_per_collider_type)
{
    const quat none{0, 0, 0, 1};
    const f32 s45 = sinf(0.3926991f), c45 = cosf(0.3926991f); // half of 45 degrees
    const quat turn{0, s45, 0, c45};
    const f32 r2 = sqrtf(2.0f);

    Collider sphere{};
    sphere.type = ColliderType_Sphere;
    sphere.sphere = SphereCollider{{1, 0, 0}, 0.5f};
    expect_bounds(collider_body_bounds(&sphere, v3{0, 2, 0}, none, 2.0f), v3{1, 1, -1}, v3{3, 3, 1});

    Collider capsule{};
    capsule.type = ColliderType_Capsule;
    capsule.capsule = CapsuleCollider{{0, -1, 0}, 0.25f, {0, 1, 0}};
    expect_bounds(collider_body_bounds(&capsule, v3{0, 0, 0}, none, 1.0f),
                  v3{-0.25f, -1.25f, -0.25f}, v3{0.25f, 1.25f, 0.25f});

    Collider box{};
    box.type = ColliderType_Box;
    box.box = BoxCollider{{0, 0, 0}, {1, 1, 1}};
    // Turned 45 degrees about y, the box's corners reach sqrt(2) along x and z, while y keeps its
    // half size of 1.
    expect_bounds(collider_body_bounds(&box, v3{5, 0, 0}, turn, 1.0f), v3{5 - r2, -1, -r2},
                  v3{5 + r2, 1, r2});

    Collider tri{};
    tri.type = ColliderType_Triangle;
    tri.triangle = TriangleCollider{{0, 0, 0}, {1, 0, 0}, {0, 2, 0}};
    expect_bounds(collider_body_bounds(&tri, v3{0, 0, 1}, none, 1.0f), v3{0, 0, 1}, v3{1, 2, 1});

    // Terrain: 2 x 3 cells of scale (2, 0.5, 1); heights from the patches when present.
    const i16 heights[12] = {0, 4, -2, 8, 1, 1, 1, 1, 1, 1, 1, 1};
    const TerrainPatch patches[2] = {{-10, 0}, {0, 20}};
    Collider terrain{};
    terrain.type = ColliderType_Terrain;
    terrain.terrain.heights = heights;
    terrain.terrain.rows = 2;
    terrain.terrain.cols = 3;
    terrain.terrain.scale = v3{2, 0.5f, 1};
    // The 12 samples are the corners of 2 x 3 cells, 3 times 4. Three columns of width 2 reach x =
    // 6, and heights -2 to 8 times 0.5 give -1 to 4.
    expect_bounds(collider_body_bounds(&terrain, v3{0, 0, 0}, none, 1.0f), v3{0, -1, 0}, v3{6, 4, 2});
    terrain.terrain.patches = patches;
    terrain.terrain.patch_rows = 1;
    terrain.terrain.patches_per_row = 2;
    // The patches range from -10 to 20, so a scale of 0.5 gives -5 to 10, wider than the samples
    // alone.
    expect_bounds(collider_body_bounds(&terrain, v3{0, 0, 0}, none, 1.0f), v3{0, -5, 0}, v3{6, 10, 2});

    // A triangle mesh: its blob's bounds as a box, scaled and moved.
    std::vector<v3> pts = triangle_at(1.0f);
    const TriMeshCollider *m = build(pts);
    Collider mesh{};
    mesh.type = ColliderType_TriMesh;
    mesh.trimesh = m;
    expect_bounds(collider_body_bounds(&mesh, v3{0, 10, 0}, none, 2.0f), v3{2, 10, 0}, v3{4, 12, 2});

    Collider unknown{};
    unknown.type = (ColliderType)9;
    // An unknown type gives a zero box at the origin; the body's position isn't added.
    expect_bounds(collider_body_bounds(&unknown, v3{1, 1, 1}, none, 1.0f), v3{0, 0, 0}, v3{0, 0, 0});
}

TEST(ColliderTypes, reflected_records_match_their_layouts)
{
    struct Case {
        const TypeDesc *type;
        u32 size, align;
    } cases[] = {
        {&jx_type_ColliderBody, 152, 8}, {&jx_type_Collider, 104, 8},
        {&jx_type_TriangleCollider, 36, 4}, {&jx_type_IntervalTreeNode, 16, 4},
        {&jx_type_PhysicsFilter, 12, 4}, {&jx_type_StaticBody, 1, 1},
        {&jx_type_TriMeshCollider, 120, 4},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.type->size, c.size) << c.type->name;
        EXPECT_EQ(c.type->align, c.align) << c.type->name;
        bool listed = false;
        // Compares addresses, so the list must hold this very descriptor and not merely one with
        // equal contents.
        for (u32 i = 0; i < jx_foundation_type_count; i++) listed |= jx_foundation_types[i] == c.type;
        EXPECT_TRUE(listed) << c.type->name;
    }
    // The shape union covers the record from its first member to the end.
    const FieldDesc &shape = jx_type_Collider.fields[1];
    EXPECT_EQ(shape.kind, FIELD_UNION);
    // Offset 8 plus 96 bytes makes 104, the whole record size checked above.
    EXPECT_EQ(shape.offset, 8u);
    EXPECT_EQ(shape.size, 96u);
    EXPECT_EQ(shape.union_desc->count, 6u);
}
