// Colliders asked for by mesh builder parts: the kind check, the records and the entities
// spawned at finish.
#include "engine/ecs/ecs.h"
#include "engine/gameplay/mesh_builder/mesh_builder.h"
#include "support/arena_fixture.h"
#include "support/death.h"
#include "support/log_watch.h"
#include "weather/lane_zero.h"

#include "lib/thread_context.h"
#include "lib/vec_math.h"

#include <gtest/gtest.h>

#include <math.h>

// Adds primitives to a mesh builder and checks what becomes of the colliders they ask for. Each
// add call puts geometry in a slot and, when the kind fits, appends a record to b.colliders, which
// the first tests read directly. The finish tests then turn the records into table rows holding a
// ColliderBody and a StaticBody. The fixture begins a one-slot builder and creates a world for
// each test, while the death test builds its own state and leaves the world out. Matrices keep the
// scale on the diagonal and the translation in elements 12 to 14.
static mat4 scale_matrix(v3 s)
{
    mat4 m{};
    m.m[0] = s.x;
    m.m[5] = s.y;
    m.m[10] = s.z;
    m.m[15] = 1.0f;
    return m;
}

class BuilderColliderTest : public ArenaFixture {
  protected:
    // The base set-up has to run first, because the builder and the world are created from the
    // arena and allocator it prepares.
    void SetUp() override
    {
        ArenaFixture::SetUp();
        MeshBuilderDesc d{};
        d.slot_count = 1;
        mesh_builder_begin(&b, arena, &d);
        world = ecs_world_create(&alloc, 1);
    }
    // Reverse order of SetUp: the world was created with the fixture's allocator, so it goes
    // before the base is torn down.
    void TearDown() override
    {
        ecs_world_destroy(world);
        ArenaFixture::TearDown();
    }
    // Everything but the kind stays zero. The kind is a plain u32 so that a test can also pass one
    // the primitive does not accept.
    MeshBuilderPart part(u32 kind)
    {
        MeshBuilderPart p{};
        p.collider = kind;
        return p;
    }
    // Needs at least one record, since the index is count - 1. It is looked up anew on each call,
    // so after an add it refers to the newest record.
    const MeshBuilderCollider &last() { return b.colliders.data[b.colliders.count - 1]; }
    MeshBuilder b;
    EcsWorld *world = nullptr;
    mat4 id = scale_matrix(v3{1, 1, 1});
};

TEST_F(BuilderColliderTest, kinds_that_do_not_fit_are_reported_and_skipped)
{
    // The lambdas capture nothing, which lets them convert to plain function pointers, so each
    // builds its own matrix and sizes. A cone goes through the cylinder's check: it accepts kind
    // 4, and a refusal carries the name mesh_builder_cylinder.
    struct Case {
        const char *what;
        void (*add)(MeshBuilder *, const MeshBuilderPart *);
        u32 kind;
        const char *message; // null: silent
        u32 records;
    } cases[] = {
        {"box asked for a sphere",
         [](MeshBuilder *mb, const MeshBuilderPart *p) { mat4 m = scale_matrix(v3{1, 1, 1}); v3 s{1, 1, 1}; mesh_builder_box(mb, p, &m, &s); },
         2, "mesh_builder_box: collider kind 2 does not fit the primitive", 0},
        {"box without a collider",
         [](MeshBuilder *mb, const MeshBuilderPart *p) { mat4 m = scale_matrix(v3{1, 1, 1}); v3 s{1, 1, 1}; mesh_builder_box(mb, p, &m, &s); },
         0, nullptr, 0},
        {"round box asked for a capsule",
         [](MeshBuilder *mb, const MeshBuilderPart *p) { mat4 m = scale_matrix(v3{1, 1, 1}); v3 s{1, 1, 1}; mesh_builder_round_box(mb, p, &m, &s, 0.1f); },
         3, "mesh_builder_round_box: collider kind 3 does not fit the primitive", 0},
        {"cone asked for a cylinder",
         [](MeshBuilder *mb, const MeshBuilderPart *p) { v3 f{0, 0, 0}, t{0, 1, 0}; mesh_builder_cone(mb, p, &f, &t, 1, 0); },
         4, nullptr, 1},
        {"cone asked for a box",
         [](MeshBuilder *mb, const MeshBuilderPart *p) { v3 f{0, 0, 0}, t{0, 1, 0}; mesh_builder_cone(mb, p, &f, &t, 1, 0); },
         1, "mesh_builder_cylinder: collider kind 1 does not fit the primitive", 0},
        {"polyhedron asked for a box",
         [](MeshBuilder *mb, const MeshBuilderPart *p) { mat4 m = scale_matrix(v3{1, 1, 1}); mesh_builder_polyhedron(mb, p, &m, 0, 0); },
         1, "mesh_builder_polyhedron: collider kind 1 does not fit the primitive", 0},
        {"torus ignores any kind",
         [](MeshBuilder *mb, const MeshBuilderPart *p) { mat4 m = scale_matrix(v3{1, 1, 1}); PgTorusDesc t{1, 0.2f, 4, 8, 0, 0, 0}; mesh_builder_torus(mb, p, &m, &t); },
         2, nullptr, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // All cases add to the same builder and slot, so the checks compare growth since this
        // point and not totals.
        u32 before = b.colliders.count;
        u32 vertices = b.slots[0].positions.count;
        MeshBuilderPart p = part(c.kind);
        // Created anew for each case, just before the add, so a message from an earlier case is
        // not counted here.
        LogWatch log;
        c.add(&b, &p);
        EXPECT_EQ(b.colliders.count - before, c.records);
        EXPECT_GT(b.slots[0].positions.count, vertices); // the geometry stays regardless
        if (c.message) EXPECT_EQ(log.count(c.message), 1u) << log.text();
        else EXPECT_EQ(log.count("does not fit"), 0u);
    }
}

TEST_F(BuilderColliderTest, records_carry_the_placement)
{
    MeshBuilderPart box = part(MESH_BUILDER_COLLIDER_BOX);
    mat4 m = scale_matrix(v3{2, 1, 1});
    // Element 12 is the x translation, expected back as position.x.
    m.m[12] = 7.0f;
    v3 size{2, 4, 6};
    mesh_builder_box(&b, &box, &m, &size);
    // Half extents are scale times size over two: 2 * 2 / 2 = 2, 1 * 4 / 2 = 2 and 1 * 6 / 2 = 3.
    EXPECT_EQ(last().half_extents.x, 2.0f);
    EXPECT_EQ(last().half_extents.y, 2.0f);
    EXPECT_EQ(last().half_extents.z, 3.0f);
    EXPECT_EQ(last().position.x, 7.0f);
    EXPECT_EQ(last().rotation.w, 1.0f);

    MeshBuilderPart sphere = part(MESH_BUILDER_COLLIDER_SPHERE);
    // A sphere collider has a single radius, so uneven scales (1, 3, 2) give the largest, 3.
    mat4 s = scale_matrix(v3{1, 3, 2});
    mesh_builder_sphere(&b, &sphere, &s, 0, 0);
    EXPECT_EQ(last().radius, 3.0f);
    EXPECT_EQ(last().kind, (u32)MESH_BUILDER_COLLIDER_SPHERE);

    MeshBuilderPart cyl = part(MESH_BUILDER_COLLIDER_CYLINDER);
    // The collider's side count is set apart from the drawn segments, which are passed as 0 in the
    // call below.
    cyl.collider_segments = 12;
    // The segment runs 3 along z, so the height is 3 and the position is its midpoint, z = 1.5.
    v3 from{1, 0, 0}, to{1, 0, 3};
    mesh_builder_cylinder(&b, &cyl, &from, &to, 0.5f, 0.25f, 0);
    EXPECT_FLOAT_EQ(last().radius_bottom, 0.5f);
    EXPECT_FLOAT_EQ(last().radius_top, 0.25f);
    EXPECT_FLOAT_EQ(last().height, 3.0f);
    EXPECT_EQ(last().sides, 12u);
    EXPECT_FLOAT_EQ(last().position.z, 1.5f);
    // The rotation takes +Y onto the segment.
    v3 axis = quat_rotate(last().rotation, v3{0, 1, 0});
    EXPECT_NEAR(axis.z, 1.0f, 1e-6f);
}

TEST_F(BuilderColliderTest, a_mirror_decomposes_into_a_proper_rotation)
{
    // One negative scale or three make the determinant negative, which no rotation can express.
    // The last case has no mirror and serves as the ordinary one.
    struct Case {
        v3 scale;
    } cases[] = {{{-1, 1, 1}}, {{2, -3, 1}}, {{-1, -1, -1}}, {{1, 2, 3}}};
    for (const Case &c : cases) {
        mat4 m = scale_matrix(c.scale);
        v3 pos, s;
        quat q;
        mesh_builder_decompose(&m, &pos, &q, &s);
        // The returned scale holds axis lengths, so a sign is dropped: -3 comes back as 3.
        EXPECT_EQ(s.x, fabsf(c.scale.x));
        EXPECT_EQ(s.y, fabsf(c.scale.y));
        EXPECT_EQ(s.z, fabsf(c.scale.z));
        EXPECT_NEAR(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w, 1.0f, 1e-6f);
        // Rotation columns times the signed scales give the placement back, up to the
        // mirror's sign: R * (sign * s) reproduces the axes with det(R) = +1.
        v3 x = quat_rotate(q, v3{1, 0, 0}), y = quat_rotate(q, v3{0, 1, 0}), z = quat_rotate(q, v3{0, 0, 1});
        // The triple product of the rotated axes is the determinant: +1 for a right-handed set, -1
        // for a mirrored one.
        EXPECT_NEAR(v3_dot(x, v3_cross(y, z)), 1.0f, 1e-5f);
    }
}

TEST_F(BuilderColliderTest, finish_spawns_static_collider_entities)
{
    MeshBuilderPart box = part(MESH_BUILDER_COLLIDER_BOX);
    v3 size{2, 2, 2};
    mat4 m = id;
    m.m[13] = 4.0f;
    mesh_builder_box(&b, &box, &m, &size);
    MeshBuilderPart cyl = part(MESH_BUILDER_COLLIDER_CYLINDER);
    v3 from{0, 0, 0}, to{0, 2, 0}, tall{0, 3, 0};
    // Identical cylinders, which the finish is expected to serve with one shared shape. The next
    // one differs only in height, 3 against 2.
    for (u32 i = 0; i < 3; i++) mesh_builder_cylinder(&b, &cyl, &from, &to, 1, 1, 0);
    mesh_builder_cylinder(&b, &cyl, &from, &tall, 1, 1, 0);
    MeshBuilderPart sphere = part(MESH_BUILDER_COLLIDER_SPHERE);
    mesh_builder_sphere(&b, &sphere, &id, 0, 0);

    MeshBuilderFinishDesc f{};
    f.world = world;
    f.allocator = &alloc;
    f.filter = PhysicsFilter{1, 0xFF, -2};
    MeshBuilderResult r;
    mesh_builder_finish(&r, &b, &f);
    // One box, three equal cylinders, the tall one and the sphere make 6. The rows checked below
    // keep that order: 0 box, 1 to 4 cylinders, 5 sphere.
    EXPECT_EQ(r.collider_count, 6u);

    // Registering by name here supplies the ids for the column lookups, which find the data only
    // if the finish used the same ids.
    u64 body_id = ecs_register_component(world, 152, 8, "ColliderBody");
    u64 static_id = ecs_register_component(world, 1, 1, "StaticBody");
    // An assertion, because table 0 is fetched next. Entities with the same two components share
    // one table.
    ASSERT_EQ(world->table_count, 1);
    EcsTable *t = ecs_table_at(world, 0);
    EXPECT_EQ(t->rows, 6);
    EXPECT_EQ(t->id_count, 2);
    const ColliderBody *bodies = (const ColliderBody *)ecs_table_column(t, body_id);
    const u8 *statics = (const u8 *)ecs_table_column(t, static_id);
    ASSERT_NE(bodies, nullptr);
    ASSERT_NE(statics, nullptr);
    EXPECT_EQ(bodies[0].collider.type, ColliderType_Box);
    EXPECT_EQ(bodies[0].collider.box.half_size.x, 1.0f);
    EXPECT_EQ(bodies[0].pos.y, 4.0f);
    EXPECT_EQ(bodies[0].filter.group, -2);
    EXPECT_EQ(bodies[0].scale, 1.0f);
    // Equal cylinders share one triangle-mesh shape; the taller one has its own.
    for (u32 i = 1; i <= 4; i++) EXPECT_EQ(bodies[i].collider.type, ColliderType_TriMesh);
    EXPECT_EQ(bodies[1].collider.trimesh, bodies[2].collider.trimesh);
    EXPECT_EQ(bodies[1].collider.trimesh, bodies[3].collider.trimesh);
    EXPECT_NE(bodies[1].collider.trimesh, bodies[4].collider.trimesh);
    // An 8-sided closed cylinder: 8 x 2 body and 8 x 2 cap triangles.
    EXPECT_EQ(bodies[1].collider.trimesh->source.size / 4, 32u);
    // The shape is centred on its own origin, so a height of 3 puts its top at 1.5. The placement
    // lives in the body's position.
    EXPECT_NEAR(bodies[4].collider.trimesh->highest.y, 1.5f, 1e-6f);
    EXPECT_EQ(bodies[5].collider.type, ColliderType_Sphere);
    EXPECT_EQ(bodies[5].collider.sphere.radius, 1.0f);
    EXPECT_EQ(bodies[5].rot.w, 1.0f);
    for (u32 i = 0; i < 6; i++) EXPECT_EQ(statics[i], 0);
}

TEST_F(BuilderColliderTest, shapes_survive_a_finish_into_the_lanes_temp_allocator)
{
    MeshBuilderPart cyl = part(MESH_BUILDER_COLLIDER_CYLINDER);
    v3 from{0, 0, 0}, to{0, 2, 0};
    // Six segments here lead to 6 * 2 side and 6 * 2 cap triangles in the shape, the 24 expected
    // below.
    mesh_builder_cylinder(&b, &cyl, &from, &to, 1, 1, 6);
    Arena *temp = tctx_get()->temp[0];
    // Opened before the finish and closed after the last read, because the shape is allocated from
    // this arena and ending the scope gives its memory back.
    TempScope frame = temp_scope_begin(temp);
    Allocator frame_alloc;
    arena_allocator(&frame_alloc, temp);
    MeshBuilderFinishDesc f{};
    f.world = world;
    f.allocator = &frame_alloc;
    MeshBuilderResult r;
    mesh_builder_finish(&r, &b, &f);
    // Later scratch work on the same arena must not land on the shape.
    void *later = arena_alloc(temp, 4096, 16, 0);
    // Overwrites the next 4096 bytes handed out. Had the shape been left in scratch space that the
    // finish released, this would destroy the values read below.
    memset(later, 0xEE, 4096);
    u64 body_id = ecs_register_component(world, 152, 8, "ColliderBody");
    const ColliderBody *body = (const ColliderBody *)ecs_table_column(ecs_table_at(world, 0), body_id);
    const TriMeshCollider *shape = body->collider.trimesh;
    EXPECT_NEAR(shape->highest.y, 1.0f, 1e-6f);
    EXPECT_EQ(shape->source.size / 4, 24u);
    temp_scope_end(frame);
}

// Makes its own arena and builder, so the death test can run it as one statement without a
// fixture. The desc's world stays null, and the two boxes account for the 2 in the expected
// message.
static void finish_without_world()
{
    Arena *a = arena_create(JX_MB(16), 0, __FILE__, __LINE__);
    Allocator al;
    arena_allocator(&al, a);
    MeshBuilder mb;
    MeshBuilderDesc d{};
    d.slot_count = 1;
    mesh_builder_begin(&mb, a, &d);
    MeshBuilderPart p{};
    p.collider = MESH_BUILDER_COLLIDER_BOX;
    mat4 m = scale_matrix(v3{1, 1, 1});
    v3 s{1, 1, 1};
    mesh_builder_box(&mb, &p, &m, &s);
    mesh_builder_box(&mb, &p, &m, &s);
    MeshBuilderFinishDesc f{};
    f.allocator = &al;
    MeshBuilderResult r;
    mesh_builder_finish(&r, &mb, &f);
}

TEST(BuilderColliderDeath, colliders_without_a_world_stop_the_finish)
{
    EXPECT_DEATH(finish_without_world(),
                 literal_regex("mesh_builder_finish: 2 colliders were added but the finish desc has no world"));
}
