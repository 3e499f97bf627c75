// Mesh builder colliders: each adder checks the part's collider kind against its shape and
// records a world-space collider; finish turns the records into static collider entities.
#include "engine/gameplay/mesh_builder/mesh_builder.h"

#include "engine/ecs/ecs.h"
#include "lib/thread_context.h"
#include "lib/vec_math.h"
#include "os/os_log.h"

#include <math.h>

u32 mesh_builder_check_collider(const MeshBuilderPart *part, u32 accepted_kind, const char *name)
{
    if (part->collider == accepted_kind) return 1;
    if (part->collider == MESH_BUILDER_COLLIDER_NONE) return 0;
    JX_LOG_ERROR("mesh_builder", "mesh_builder_%: collider kind % does not fit the primitive", name,
                 part->collider);
    return 0;
}

void mesh_builder_decompose(const mat4 *placement, v3 *position, quat *rotation, v3 *scale)
{
    const f32 *m = placement->m;
    *position = v3{m[12], m[13], m[14]};
    v3 c[3] = {{m[0], m[1], m[2]}, {m[4], m[5], m[6]}, {m[8], m[9], m[10]}};
    f32 s[3];
    for (u32 i = 0; i < 3; i++) {
        s[i] = v3_length(c[i]);
        c[i] = s[i] > 0.0f ? v3_scale(c[i], 1.0f / s[i]) : v3{0.0f, 0.0f, 0.0f};
    }
    // A mirror: flip every axis so the rotation is proper.
    f32 det = v3_dot(c[0], v3_cross(c[1], c[2]));
    if (det < 0.0f) {
        for (u32 i = 0; i < 3; i++) {
            c[i] = v3_scale(c[i], -1.0f);
            s[i] = -s[i];
        }
    }
    // R[row][col]: column j is c[j].
    f32 R[3][3];
    for (u32 j = 0; j < 3; j++) {
        R[0][j] = c[j].x;
        R[1][j] = c[j].y;
        R[2][j] = c[j].z;
    }
    f32 t = R[0][0] + R[1][1] + R[2][2];
    quat q;
    if (t >= 0.0f) {
        f32 w = sqrtf(t + 1.0f) * 0.5f;
        q = quat{(R[2][1] - R[1][2]) / (4.0f * w), (R[0][2] - R[2][0]) / (4.0f * w),
                 (R[1][0] - R[0][1]) / (4.0f * w), w};
    } else if (R[0][0] >= R[1][1] && R[0][0] >= R[2][2]) {
        f32 x = sqrtf(1.0f + R[0][0] - R[1][1] - R[2][2]) * 0.5f;
        q = quat{x, (R[0][1] + R[1][0]) / (4.0f * x), (R[0][2] + R[2][0]) / (4.0f * x),
                 (R[2][1] - R[1][2]) / (4.0f * x)};
    } else if (R[1][1] >= R[2][2]) {
        f32 y = sqrtf(1.0f + R[1][1] - R[0][0] - R[2][2]) * 0.5f;
        q = quat{(R[0][1] + R[1][0]) / (4.0f * y), y, (R[1][2] + R[2][1]) / (4.0f * y),
                 (R[0][2] - R[2][0]) / (4.0f * y)};
    } else {
        f32 z = sqrtf(1.0f + R[2][2] - R[0][0] - R[1][1]) * 0.5f;
        q = quat{(R[0][2] + R[2][0]) / (4.0f * z), (R[1][2] + R[2][1]) / (4.0f * z), z,
                 (R[1][0] - R[0][1]) / (4.0f * z)};
    }
    f32 ql = sqrtf(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    *rotation = ql > 0.0f && ql == ql ? quat{q.x / ql, q.y / ql, q.z / ql, q.w / ql}
                                      : quat{0.0f, 0.0f, 0.0f, 1.0f};
    *scale = v3{fabsf(s[0]), fabsf(s[1]), fabsf(s[2])};
}

u32 mesh_builder_add_collider(MeshBuilder *builder, const MeshBuilderCollider *record)
{
    return grow_array_push(&builder->colliders, *record);
}

void mesh_builder_finish_colliders(MeshBuilder *builder, const MeshBuilderFinishDesc *desc)
{
    u32 n = builder->colliders.count;
    JX_ASSERTF(desc->world != nullptr,
               "assert triggered: mesh_builder_finish: % colliders were added but the finish desc "
               "has no world",
               n);
    // Scratch never on the arena the shapes go to: a finish allocator over the lane's first
    // temp arena would otherwise lose them when the scope ends.
    TempScope scope = temp_scope_begin(scratch_arena(desc->allocator));
    ColliderBody *bodies = (ColliderBody *)arena_alloc(scope.arena, (u64)n * sizeof(ColliderBody), 16, 1);
    const TriMeshCollider **cache =
        (const TriMeshCollider **)arena_alloc(scope.arena, (u64)n * sizeof(void *), 16, 1);
    const MeshBuilderCollider *records = builder->colliders.data;
    for (u32 j = 0; j < n; j++) {
        const MeshBuilderCollider *r = &records[j];
        ColliderBody *b = &bodies[j];
        b->collider.type = ColliderType_Sphere;
        b->pos = r->position;
        b->rot = quat{0.0f, 0.0f, 0.0f, 1.0f};
        b->scale = 1.0f;
        b->filter = desc->filter;
        switch (r->kind) {
        case MESH_BUILDER_COLLIDER_BOX:
            b->rot = r->rotation;
            b->collider.type = ColliderType_Box;
            b->collider.box = BoxCollider{{0.0f, 0.0f, 0.0f}, r->half_extents};
            break;
        case MESH_BUILDER_COLLIDER_SPHERE:
            b->collider.sphere = SphereCollider{{0.0f, 0.0f, 0.0f}, r->radius};
            break;
        case MESH_BUILDER_COLLIDER_CYLINDER: {
            b->rot = r->rotation;
            // Identical cylinders (compared exactly) share one shape.
            for (u32 k = 0; k < j && !cache[j]; k++) {
                const MeshBuilderCollider *o = &records[k];
                if (cache[k] && o->radius_top == r->radius_top &&
                    o->radius_bottom == r->radius_bottom && o->height == r->height &&
                    o->sides == r->sides)
                    cache[j] = cache[k];
            }
            if (!cache[j]) {
                PgMesh mesh;
                pg_mesh_init(&mesh, scope.arena, 64, 256);
                PgCylinderDesc d{};
                d.radius_top = r->radius_top;
                d.radius_bottom = r->radius_bottom;
                d.height = r->height;
                d.radial_segments = r->sides;
                d.height_segments = 1;
                pg_cylinder(&mesh, &d);
                u32 ic = mesh.indices.count;
                i32 *idx = (i32 *)arena_alloc(scope.arena, (u64)(ic ? ic : 1) * sizeof(i32), 16, 0);
                for (u32 i = 0; i < ic; i++) idx[i] = (i32)mesh.indices.data[i];
                cache[j] = collider_build_triangle_mesh(mesh.positions.data, idx, (i32)(ic / 3),
                                                        desc->allocator);
            }
            b->collider.type = ColliderType_TriMesh;
            b->collider.trimesh = cache[j];
            break;
        }
        default: break;
        }
    }
    u64 body_id = ecs_register_component(desc->world, sizeof(ColliderBody), alignof(ColliderBody),
                                         "ColliderBody");
    u64 static_id = ecs_register_component(desc->world, sizeof(StaticBody), alignof(StaticBody),
                                           "StaticBody");
    static const u8 zero_byte = 0;
    EcsSpawnComponent components[2] = {
        {body_id, bodies, 0, nullptr, nullptr},
        {static_id, &zero_byte, 1, nullptr, nullptr},
    };
    EcsSpawnDesc spawn{0, n, components, 2};
    ecs_spawn(desc->world, &spawn);
    temp_scope_end(scope);
}
