/*
 * Builds a closed room of six emissive slabs around a metal sphere and, when asked, sets up a
 * reflection probe to capture the slabs. The cube and ball meshes are uploaded once, and place()
 * then makes instances of them: the cube six times, the ball once. The walls come before the probe
 * setup, because the probe's layer points at the handles stored in the room.
 */
#include "support/probe_room.h"

#include "engine/rendering/features/reflection_probes.h"
#include "engine/rendering/material.h"
#include "engine/rendering/renderer_models.h"
#include "engine/rendering/renderer_submesh.h"
#include "support/fx_demo_lit.h"
#include "support/unit_cube.h"

#include <math.h>

// Both tables share one index: wall w stands along k_probe_room_axes[w] and glows in
// k_probe_room_colours[w].
const f32 k_probe_room_colours[6][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}, {1, 0, 1}, {0, 1, 1}};
const f32 k_probe_room_axes[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};

namespace {

// This gives 25 * 49 = 1225 vertices, which u16 indices can address; a finer ball must stay within
// 65535.
constexpr u32 RINGS = 24, SEGMENTS = 48;

u64 upload_ball(RendererState *r)
{
    static v3 pos[(RINGS + 1) * (SEGMENTS + 1)], nrm[(RINGS + 1) * (SEGMENTS + 1)];
    static u16 idx[RINGS * SEGMENTS * 6];
    u32 n = 0;
    for (u32 i = 0; i <= RINGS; i++) {
        const f32 t = 3.14159265f * (f32)i / RINGS;
        // The last column repeats the positions of the first, so the quads close the ball without
        // wrapping an index.
        for (u32 j = 0; j <= SEGMENTS; j++, n++) {
            const f32 p = 6.2831853f * (f32)j / SEGMENTS;
            nrm[n] = v3{sinf(t) * cosf(p), cosf(t), -sinf(t) * sinf(p)};
            pos[n] = v3{nrm[n].x * PROBE_ROOM_BALL, nrm[n].y * PROBE_ROOM_BALL, nrm[n].z * PROBE_ROOM_BALL};
        }
    }
    u32 k = 0;
    for (u32 i = 0; i < RINGS; i++) {
        for (u32 j = 0; j < SEGMENTS; j++) {
            // b lies one ring below a. For i = 0, j = 0 the quad is (0, 49, 1) and (1, 49, 50),
            // counter-clockwise from outside.
            const u16 a = (u16)(i * (SEGMENTS + 1) + j), b = (u16)(a + SEGMENTS + 1);
            const u16 quad[6] = {a, b, (u16)(a + 1), (u16)(a + 1), b, (u16)(b + 1)};
            for (u16 q : quad) idx[k++] = q;
        }
    }
    SubMeshDesc d{};
    d.vertex_count = n;
    d.index_count = k;
    d.index_format = GPU_INDEX_FORMAT_U16;
    d.indices = idx;
    d.positions = pos;
    d.normals = nrm;
    return renderer_upload_submesh(r, &d);
}

// half_extent is passed as the scale, so it is a true half extent only for a mesh spanning -1 to
// 1.
u64 place(RendererState *r, u64 mesh, MaterialHandle m, v3 at, v3 half_extent)
{
    SubMeshInstanceDesc in{};
    in.submesh = mesh;
    in.material = m;
    in.transform = LocalTransform{at, {0, 0, 0, 1}, half_extent};
    return renderer_instantiate_submesh(r, &in, nullptr);
}

}  // namespace

bool probe_room_build(RendererState *r, ProbeRoom *room, bool probe)
{
    *room = ProbeRoom{};
    renderer_set_directional_lights(r, nullptr, 0);
    const u64 cube = upload_unit_cube(r), ball = upload_ball(r);
    if (!cube || !ball) return false;
    // Emissive walls on black: the room looks the same whatever the light.
    for (u32 w = 0; w < 6; w++) {
        const MaterialHandle m = renderer_create_material_instance(r, r->models->builtin_static);
        if (!m) return false;
        const ColorF32 black{0, 0, 0, 1}, glow{k_probe_room_colours[w][0], k_probe_room_colours[w][1],
                                               k_probe_room_colours[w][2], 1};
        material_set_color4(r, m, "color", &black);
        material_set_color4(r, m, "emission_color", &glow);
        material_set_float(r, m, "emission_intensity", 1.0f);
        const f32 *a = k_probe_room_axes[w];
        const v3 at{a[0] * 2.1f, a[1] * 2.1f, a[2] * 2.1f};
        // The slab is thin along its own axis: the +X wall spans x 2.0 to 2.2 and reaches 2.2 both
        // ways in y and z, so neighbouring walls overlap at the edges and leave no gap.
        const v3 half{a[0] ? 0.1f : 2.2f, a[1] ? 0.1f : 2.2f, a[2] ? 0.1f : 2.2f};
        room->walls[w] = place(r, cube, m, at, half);
    }
    const MaterialHandle metal = fx_demo_lit_material(r);
    if (!metal) return false;
    const ColorF32 silver{0.95f, 0.95f, 0.95f, 1};
    material_set_color4(r, metal, "color", &silver);
    material_set_float(r, metal, "metallic", 1.0f);
    material_set_float(r, metal, "smoothness", 0.92f);
    room->ball = place(r, ball, metal, v3{0, 0, 0}, v3{1, 1, 1});
    // Returns before the probe state is asked for, so a room without a probe does not need the
    // feature.
    if (!probe) return true;

    ReflectionProbesState *s = renderer_reflection_probes_state(r);
    if (!s) return false;
    ReflectionProbeSlot &p = s->slots[0];
    p.size[0] = p.size[1] = p.size[2] = 4.0f;  // the walls' inner faces: the box projection lands on them
    p.intensity = 1.0f;
    p.interior = 1;
    p.box_projection = 1;
    p.max_distance = 10.0f;
    p.active = 1;
    p.pending_captures = 1;
    s->instance_layers[0] = ReflectionProbeLayer{room->walls, 6};
    s->capture_all = 1;
    return true;
}
