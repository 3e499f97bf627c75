// The mesh builder: slots, placement, colour recipes, callbacks and finish.
#include "engine/gameplay/mesh_builder/mesh_builder.h"
#include "support/arena_fixture.h"
#include "support/death.h"
#include "support/renderer_stub.h"
#include "weather/lane_zero.h"

#include "lib/vec_math.h"

#include <gtest/gtest.h>

#include <math.h>
#include <vector>

// Builds small meshes through the mesh builder and compares the resulting vertex streams with
// values worked out by hand. The fixture resets the renderer stub, begins a builder with three
// slots, and after each test requires that the stub recorded no violations. Most tests add parts
// and read the slot's PgMesh directly; the last two go on to finish and check the result's counts
// and the uploads seen by the stub. Many expectations rest on a box having 24 vertices, four for
// each of its six faces.
static mat4 identity()
{
    mat4 m{};
    m.m[0] = m.m[5] = m.m[10] = m.m[15] = 1.0f;
    return m;
}

class MeshBuilderTest : public ArenaFixture {
  protected:
    void SetUp() override
    {
        ArenaFixture::SetUp();
        // The stub's records outlive a test, so they are cleared before anything here can upload.
        renderer_stub_reset();
        MeshBuilderDesc d{};
        d.slot_count = 3;
        mesh_builder_begin(&b, arena, &d);
    }
    void TearDown() override
    {
        EXPECT_TRUE(renderer_stub_violations().empty());
        ArenaFixture::TearDown();
    }
    // Sets no world, which is allowed as the parts finished through it ask for no collider. A null
    // renderer is a valid argument too.
    MeshBuilderResult finish(RendererState *renderer)
    {
        MeshBuilderFinishDesc f{};
        f.renderer = renderer;
        f.allocator = &alloc;
        MeshBuilderResult r;
        mesh_builder_finish(&r, &b, &f);
        return r;
    }
    MeshBuilder b;
    mat4 id = identity();
    v3 unit{1, 1, 1};
};

// Depending on the arguments it stops in one of two places: a count of 0 in the begin call, a bad
// slot only when the box is added. With 2 slots the valid indices are 0 and 1, so 2 is the first
// one refused.
static void begin_with_slots(u32 slots, u32 box_slot)
{
    Arena *a = arena_create(JX_MB(1), 0, __FILE__, __LINE__);
    MeshBuilder b;
    MeshBuilderDesc d{};
    d.slot_count = slots;
    mesh_builder_begin(&b, a, &d);
    MeshBuilderPart p{};
    p.slot = box_slot;
    mat4 m = identity();
    v3 s{1, 1, 1};
    mesh_builder_box(&b, &p, &m, &s);
}

TEST(MeshBuilderDeath, slot_count_zero_and_a_slot_past_the_count_stop)
{
    EXPECT_DEATH(begin_with_slots(0, 0), literal_regex("mesh_builder_begin: slot_count is 0"));
    EXPECT_DEATH(begin_with_slots(2, 2),
                 literal_regex("mesh_builder: slot 2 past the 2 the builder was begun with"));
}

TEST_F(MeshBuilderTest, alpha_zero_colour_adds_no_stream_and_stays_white)
{
    MeshBuilderPart p{};
    // Alpha 0 means no colour was asked for, so the red is ignored.
    p.color = v4{1, 0, 0, 0};
    mesh_builder_box(&b, &p, &id, &unit);
    EXPECT_EQ(b.slots[0].flags & PG_MESH_COLORS, 0u);

    MeshBuilderPart red{};
    red.color = v4{1, 0, 0, 1};
    // The first coloured part switches the stream on for the whole slot. The 24 vertices already
    // there are filled with white, so colours stay in step with positions and index 24 is this
    // box's first vertex.
    mesh_builder_box(&b, &red, &id, &unit);
    PgMesh *s = &b.slots[0];
    ASSERT_TRUE(s->flags & PG_MESH_COLORS);
    EXPECT_EQ(s->colors.data[0].y, 1.0f); // the first box: white
    EXPECT_EQ(s->colors.data[24].y, 0.0f);
    EXPECT_EQ(s->colors.data[24].x, 1.0f);
}

TEST_F(MeshBuilderTest, gradient_runs_from_the_lowest_to_the_highest_vertex)
{
    MeshBuilderPart p{};
    p.color = v4{0.5f, 0.5f, 0.5f, 1};
    p.gradient_bottom = 0.58f;
    p.gradient_top = 1.05f;
    // The box is centred on the origin, so its vertices lie at y = -1 or +1 and the sign alone
    // picks the factor: 0.58 * 0.5 = 0.29 below, 1.05 * 0.5 = 0.525 above.
    v3 size{1, 2, 1};
    mesh_builder_box(&b, &p, &id, &size);
    PgMesh *s = &b.slots[0];
    for (u32 i = 0; i < s->positions.count; i++) {
        f32 expect = s->positions.data[i].y < 0 ? 0.58f * 0.5f : 1.05f * 0.5f;
        EXPECT_FLOAT_EQ(s->colors.data[i].x, expect);
        // The gradient scales the colour but leaves alpha alone.
        EXPECT_EQ(s->colors.data[i].w, 1.0f);
    }
    // All vertices at one height: the top factor everywhere.
    MeshBuilderPart flat = p;
    // A slot of its own lets the loop below check from vertex 0 without meeting the first box.
    flat.slot = 1;
    v3 thin{1, 0, 1};
    mesh_builder_box(&b, &flat, &id, &thin);
    for (u32 i = 0; i < b.slots[1].colors.count; i++)
        EXPECT_FLOAT_EQ(b.slots[1].colors.data[i].x, 1.05f * 0.5f);
}

TEST_F(MeshBuilderTest, flat_parts_give_each_triangle_its_own_vertices)
{
    MeshBuilderPart p{};
    p.flat = 1;
    mesh_builder_sphere(&b, &p, &id, 8, 6);
    PgMesh *s = &b.slots[0];
    // A sphere of 8 by 6 has 8 triangles at each pole and 16 in each of the four rows between, 80
    // in all. Without sharing that takes 80 * 3 = 240 vertices.
    EXPECT_EQ(pg_mesh_vertex_count(s), 240u);
    EXPECT_EQ(pg_mesh_triangle_count(s), 80u);
    // The scratch mesh is empty again.
    EXPECT_EQ(b.scratch.positions.count, 0u);
    EXPECT_EQ(b.scratch.indices.count, 0u);
    EXPECT_EQ(b.scratch.parts.count, 0u);
}

TEST_F(MeshBuilderTest, cones_point_from_base_to_tip)
{
    struct Case {
        // Straight down is the delicate direction: it is opposite to +Y, so the cross product of
        // the two is zero and gives no rotation axis.
        v3 to;
    } cases[] = {{{0, -2, 0}}, {{0, 2, 0}}, {{3, 0, 0}}};
    for (const Case &c : cases) {
        // A new builder for each case keeps the cone's first vertex at index 0.
        MeshBuilder cb;
        MeshBuilderDesc d{};
        d.slot_count = 1;
        mesh_builder_begin(&cb, arena, &d);
        MeshBuilderPart p{};
        v3 from{0, 0, 0};
        mesh_builder_cone(&cb, &p, &from, &c.to, 0.5f, 0);
        // The body's first row is the tip, its second the base.
        PgMesh *s = &cb.slots[0];
        v3 tip = s->positions.data[0];
        EXPECT_NEAR(tip.x, c.to.x, 1e-5f);
        EXPECT_NEAR(tip.y, c.to.y, 1e-5f);
        EXPECT_NEAR(tip.z, c.to.z, 1e-5f);
        // A row holds 7 vertices, six segments plus the repeated seam, so index 7 starts the base.
        // The base is centred on the origin, which makes a vertex's length the radius.
        v3 base = s->positions.data[7];
        EXPECT_NEAR(v3_length(base), 0.5f, 1e-5f);
    }
    // Up needs no rotation.
    v3 from{0, 0, 0}, up{0, 2, 0};
    // The transform is placed at the segment's midpoint, here y = 1. The last argument may be
    // null.
    mat4 m = mesh_builder_segment_transform(&from, &up, nullptr);
    EXPECT_EQ(m.m[0], 1.0f);
    EXPECT_EQ(m.m[5], 1.0f);
    EXPECT_EQ(m.m[13], 1.0f);
}

TEST_F(MeshBuilderTest, zero_length_cylinder_keeps_finite_normals)
{
    MeshBuilderPart p{};
    v3 at{1, 1, 1};
    // Both ends coincide, so the direction has no length and plain normalising would divide by
    // zero, spreading NaN into the normals.
    mesh_builder_cylinder(&b, &p, &at, &at, 0.5f, 0.5f, 0);
    mesh_builder_cone(&b, &p, &at, &at, 0.5f, 0);
    PgMesh *s = &b.slots[0];
    for (u32 i = 0; i < s->normals.count; i++)
        ASSERT_TRUE(std::isfinite(s->normals.data[i].x) && std::isfinite(s->normals.data[i].y) &&
                    std::isfinite(s->normals.data[i].z));
}

TEST_F(MeshBuilderTest, color_from_hex_decodes_srgb)
{
    struct Case {
        u32 hex;
        v4 expect;
    } cases[] = {
        {0xFFFFFF, {1, 1, 1, 1}},
        {0x000000, {0, 0, 0, 1}},
        {0x0A0A0A, {10.0f / 255.0f / 12.92f, 10.0f / 255.0f / 12.92f, 10.0f / 255.0f / 12.92f, 1}},
        {0xFF0000, {1, 0, 0, 1}},
    };
    for (const Case &c : cases) {
        v4 v = mesh_builder_color_from_hex(c.hex);
        EXPECT_FLOAT_EQ(v.x, c.expect.x) << std::hex << c.hex;
        EXPECT_FLOAT_EQ(v.y, c.expect.y) << std::hex << c.hex;
        EXPECT_FLOAT_EQ(v.z, c.expect.z) << std::hex << c.hex;
        EXPECT_EQ(v.w, 1.0f);
    }
    // The power branch: 128 / 255 is about 0.502, and ((0.502 + 0.055) / 1.055) ^ 2.4 gives about
    // 0.216.
    EXPECT_NEAR(mesh_builder_color_from_hex(0x808080).x, 0.2158605f, 1e-6f);
}

TEST_F(MeshBuilderTest, sheared_placement_keeps_normals_perpendicular_to_faces)
{
    mat4 m = identity();
    m.m[0] = 2.0f;  // scale x
    m.m[5] = 0.5f;  // scale y
    // With shear or uneven scale, normals multiplied by the placement itself would tilt off their
    // faces; they need its inverse transpose.
    m.m[4] = 0.7f;  // shear: x += 0.7 y
    m.m[9] = -0.3f; // shear: y += -0.3 z
    m.m[12] = 4.0f;
    MeshBuilderPart p{};
    mesh_builder_box(&b, &p, &m, &unit);
    PgMesh *s = &b.slots[0];
    for (u32 t = 0; t < s->indices.count; t += 3) {
        u32 i0 = s->indices.data[t], i1 = s->indices.data[t + 1], i2 = s->indices.data[t + 2];
        // The face normal comes from the winding, so a dot product of 1 shows both that the stored
        // normal is perpendicular and that it points to the side the winding faces.
        v3 face = v3_normalize_or_zero(v3_cross(v3_sub(s->positions.data[i1], s->positions.data[i0]),
                                                v3_sub(s->positions.data[i2], s->positions.data[i0])));
        for (u32 i : {i0, i1, i2}) EXPECT_NEAR(v3_dot(face, s->normals.data[i]), 1.0f, 1e-5f);
    }
}

struct Seen {
    std::vector<v3> positions;
};

// Stores the position before moving it, so Seen keeps what the callback was given while the mesh
// receives the raised one.
static void record_deform(v3 *p, void *user)
{
    ((Seen *)user)->positions.push_back(*p);
    p->y += 10.0f;
}
static f32 weight_two(const v3 *, const v3 *, void *) { return 2.0f; }
static f32 weight_negative(const v3 *, const v3 *, void *) { return -1.0f; }
// Tells whether it runs after the deform: the box's heights of -0.5 and 0.5 pass 10 only once 10
// has been added, giving 9.5 and 10.5, hence aux 7 and 8.
static u32 aux_from_height(const v3 *p, const v3 *, u32 aux, void *) { return aux + (p->y > 10.0f ? 1 : 0); }

TEST_F(MeshBuilderTest, callbacks_see_placed_vertices_and_their_results_are_kept)
{
    mat4 m = identity();
    m.m[12] = 5.0f;
    Seen seen;
    MeshBuilderPart p{};
    p.deform_fn = record_deform;
    p.user = &seen;
    p.color = v4{1, 0, 0, 1};
    p.alt_color = v4{0, 0, 1, 0.5f};
    p.color_fn = weight_two; // clamped to 1: the alternative colour
    p.aux = 7;
    p.aux_fn = aux_from_height; // wins over aux
    mesh_builder_box(&b, &p, &m, &unit);
    PgMesh *s = &b.slots[0];
    ASSERT_EQ(seen.positions.size(), 24u);
    for (u32 i = 0; i < 24; i++) {
        // The box is moved to x = 5, so seeing 4.5 or 5.5 means the placement is applied before
        // the deform callback.
        EXPECT_NEAR(fabsf(seen.positions[i].x - 5.0f), 0.5f, 1e-6f);
        EXPECT_EQ(s->positions.data[i].y, seen.positions[i].y + 10.0f);
        EXPECT_EQ(s->colors.data[i].z, 1.0f);
        EXPECT_EQ(s->colors.data[i].x, 0.0f);
        // Alpha is blended along with the colour, so full weight also takes the alternative's 0.5.
        EXPECT_EQ(s->colors.data[i].w, 0.5f);
        EXPECT_EQ(s->aux.data[i], s->positions.data[i].y > 10.0f ? 8u : 7u);
    }

    MeshBuilderPart q{};
    q.slot = 1;
    q.color = v4{1, 0, 0, 1};
    q.alt_color = v4{0, 0, 1, 1};
    q.color_fn = weight_negative; // clamped to 0: the part's colour
    q.aux = 3;
    mesh_builder_box(&b, &q, &id, &unit);
    EXPECT_EQ(b.slots[1].colors.data[0].x, 1.0f);
    EXPECT_EQ(b.slots[1].aux.data[0], 3u);
}

TEST_F(MeshBuilderTest, finish_without_a_renderer_fills_bounds_and_counts_only)
{
    MeshBuilderPart p{};
    // Slots 0 and 1 stay empty, yet the result still has an entry for each of the three slots.
    p.slot = 2;
    v3 size{2, 4, 6};
    mesh_builder_box(&b, &p, &id, &size);
    MeshBuilderResult r = finish(nullptr);
    EXPECT_EQ(r.slot_count, 3u);
    EXPECT_EQ(r.vertex_total, 24u);
    EXPECT_EQ(r.submesh_total, 0u);
    EXPECT_EQ(r.slots[0].vertex_count, 0u);
    EXPECT_EQ(r.slots[2].vertex_count, 24u);
    EXPECT_EQ(r.slots[2].triangle_count, 12u);
    EXPECT_EQ(r.slots[2].bounds.max.z, 3.0f);
    EXPECT_EQ(r.slots[2].submeshes, nullptr);
    EXPECT_TRUE(renderer_stub_uploads().empty());
}

TEST_F(MeshBuilderTest, finish_uploads_every_used_slot_with_scaled_uvs)
{
    MeshBuilderPart p{};
    mesh_builder_box(&b, &p, &id, &unit);
    p.slot = 1;
    mesh_builder_sphere(&b, &p, &id, 0, 0);
    PgTorusDesc t{1.0f, 0.25f, 6, 12, 0, 0, 0};
    // The sphere and the torus share slot 1, so three parts lead to only two uploads; the unused
    // slot 2 sends none.
    mesh_builder_torus(&b, &p, &id, &t);
    MeshBuilderFinishDesc f{};
    f.renderer = renderer_stub_renderer();
    f.allocator = &alloc;
    f.uv_scale = 0.5f;
    MeshBuilderResult r;
    mesh_builder_finish(&r, &b, &f);
    EXPECT_EQ(r.submesh_total, 2u);
    // The seam repeats a vertex in each wrapped direction: the default sphere has 9 * 7 = 63 and
    // the 6 by 12 torus 7 * 13 = 91, for a total of 178.
    EXPECT_EQ(r.vertex_total, 24u + 63u + 7u * 13u);
    const auto &sent = renderer_stub_uploads();
    ASSERT_EQ(sent.size(), 2u);
    ASSERT_EQ(r.slots[1].submesh_count, 1u);
    EXPECT_EQ(r.slots[1].submeshes[0], sent[1].handle);
    EXPECT_EQ(sent[0].uvs[3].x, 0.5f); // a unit box face spans one unit, halved
}
