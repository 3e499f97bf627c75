// Mesh builder colliders: each adder checks the part's collider kind against its shape and
// records a world-space collider; finish turns the records into static collider entities.
#include "engine/gameplay/mesh_builder/mesh_builder.h"

#include "lib/thread_context.h"
#include "lib/vec_math.h"
#include "os/os_log.h"

#include <math.h>

// Decides whether an adder records a collider. It runs after the geometry is appended, so a
// refusal costs only the collider.
u32 mesh_builder_check_collider(const MeshBuilderPart *part, u32 accepted_kind, const char *name)
{
    if (part->collider == accepted_kind) return 1;
    if (part->collider == MESH_BUILDER_COLLIDER_NONE) return 0;
    JX_LOG_ERROR("mesh_builder", "mesh_builder_%: collider kind % does not fit the primitive", name,
                 part->collider);
    return 0;
}

// Takes the column lengths as scale and turns the unit columns into a quaternion. Shear has no
// place in the three outputs and is not reported.
void mesh_builder_decompose(const mat4 *placement, v3 *position, quat *rotation, v3 *scale)
{
    const f32 *m = placement->m;
    *position = v3{m[12], m[13], m[14]};
    v3 c[3] = {{m[0], m[1], m[2]}, {m[4], m[5], m[6]}, {m[8], m[9], m[10]}};
    f32 s[3];
    for (u32 i = 0; i < 3; i++) {
        s[i] = v3_length(c[i]);
        // A collapsed axis stays zero instead of dividing by its zero length.
        c[i] = s[i] > 0.0f ? v3_scale(c[i], 1.0f / s[i]) : v3{0.0f, 0.0f, 0.0f};
    }
    // A mirror: flip every axis so the rotation is proper.
    f32 det = v3_dot(c[0], v3_cross(c[1], c[2]));
    // Negating three columns flips the determinant's sign. Scale (-2, 1, 1) becomes a half turn
    // about X with scale (2, 1, 1).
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
    // Each branch solves first for a component that cannot be near zero, as the others are divided
    // by it. A half turn about X has trace -1, so it takes the next branch with x = 1.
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
    // Renormalises what rounding or shear left off unit length. The ql == ql test fails for NaN,
    // which then gives the identity.
    f32 ql = sqrtf(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    *rotation = ql > 0.0f && ql == ql ? quat{q.x / ql, q.y / ql, q.z / ql, q.w / ql}
                                      : quat{0.0f, 0.0f, 0.0f, 1.0f};
    *scale = v3{fabsf(s[0]), fabsf(s[1]), fabsf(s[2])};
}

u32 mesh_builder_add_collider(MeshBuilder *builder, const MeshBuilderCollider *record)
{
    return grow_array_push(&builder->colliders, *record);
}

