// The mesh builder's main-thread half: the slots uploaded to the renderer and the colliders
// spawned into the ECS world. Kept apart so the builder's shapes link without either.
#include "engine/gameplay/mesh_builder/mesh_builder.h"

#include "engine/ecs/ecs.h"
#include "lib/thread_context.h"
#include "os/os_log.h"

#include <string.h>

// Turns what a mesh builder has gathered into engine objects: one renderer upload per filled slot,
// and one static ECS entity per recorded collider. mesh_builder_finish fills in the result slot by
// slot, then calls mesh_builder_finish_colliders if there are colliders. That step turns each
// record into a ColliderBody in scratch memory and spawns them as a single batch. Whatever must
// outlive the call, such as slot records, submesh handles and cylinder shapes, comes from the
// desc's allocator.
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
    // One entry per record, null unless that record is a cylinder. Entries must start null,
    // because the search below tests cache[j] before anything is stored in it.
    const TriMeshCollider **cache =
        (const TriMeshCollider **)arena_alloc(scope.arena, (u64)n * sizeof(void *), 16, 1);
    const MeshBuilderCollider *records = builder->colliders.data;
    for (u32 j = 0; j < n; j++) {
        const MeshBuilderCollider *r = &records[j];
        ColliderBody *b = &bodies[j];
        // Defaults for every kind; the cases override only what differs. A sphere keeps the
        // identity rotation, since turning it changes nothing.
        b->collider.type = ColliderType_Sphere;
        b->pos = r->position;
        b->rot = quat{0.0f, 0.0f, 0.0f, 1.0f};
        b->scale = 1.0f;
        b->filter = desc->filter;
        switch (r->kind) {
        case MESH_BUILDER_COLLIDER_BOX:
            b->rot = r->rotation;
            b->collider.type = ColliderType_Box;
            // The shape is centred on its local origin because the body's pos and rot already
            // carry the placement.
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
                // A null cache[k] rules out boxes and spheres. With records box, cylinder A,
                // cylinder A, j = 2 skips k = 0 and takes the shape from k = 1.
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
                // Asks for at least one element, so an empty mesh never makes a zero-size request.
                i32 *idx = (i32 *)arena_alloc(scope.arena, (u64)(ic ? ic : 1) * sizeof(i32), 16, 0);
                for (u32 i = 0; i < ic; i++) idx[i] = (i32)mesh.indices.data[i];
                // Built with the desc's allocator, not scratch, because the spawned bodies keep
                // this pointer. Several bodies may hold the same one, so it must not be freed per
                // body. The count is in triangles: 36 indices give 12.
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
    // Must follow the spawn, which reads bodies from this scope.
    temp_scope_end(scope);
}

// The result's arrays belong to desc->allocator, while the collider entities live in desc->world.
void mesh_builder_finish(MeshBuilderResult *result, MeshBuilder *builder,
                         const MeshBuilderFinishDesc *desc)
{
    // Uploads go to the renderer, which lives on the main thread.
    JX_ASSERT(is_main_thread());
    Allocator *al = desc->allocator;
    // The totals below are summed from this zero. Arrays from an earlier finish are overwritten,
    // not released.
    memset(result, 0, sizeof *result);
    result->slot_count = builder->slot_count;
    result->collider_count = builder->colliders.count;
    // Indexed like the builder's slots. Unused slots are skipped below, so their records must
    // start zeroed.
    result->slots = (MeshBuilderSlotResult *)al->alloc(
        al->user, (u64)builder->slot_count * sizeof(MeshBuilderSlotResult), 16, 1);
    // Zero, negative or NaN becomes 1, so a zeroed desc leaves UVs unscaled.
    f32 uv_scale = desc->uv_scale > 0.0f ? desc->uv_scale : 1.0f;
    for (u32 s = 0; s < builder->slot_count; s++) {
        if (!builder->slot_used[s]) continue;
        const PgMesh *mesh = &builder->slots[s];
        MeshBuilderSlotResult *r = &result->slots[s];
        r->bounds = pg_mesh_bounds(mesh);
        r->vertex_count = pg_mesh_vertex_count(mesh);
        r->triangle_count = pg_mesh_triangle_count(mesh);
        if (r->vertex_count == 0) continue;
        result->vertex_total += r->vertex_count;
        // Without a renderer, bounds, counts and vertex_total are still filled in; submeshes stays
        // null.
        if (!desc->renderer) continue;
        PgMeshUpload up = pg_mesh_upload(desc->renderer, mesh, uv_scale);
        if (up.count) {
            r->submeshes = (u64 *)al->alloc(al->user, (u64)up.count * sizeof(u64), 16, 0);
            memcpy(r->submeshes, up.handles, (u64)up.count * sizeof(u64));
        }
        r->submesh_count = up.count;
        result->submesh_total += up.count;
    }
    // With no colliders the call is skipped, so desc->world may then be null.
    if (builder->colliders.count) mesh_builder_finish_colliders(builder, desc);
}
