// qv_present_meshes.cpp: the twenty small meshes everything the scene multiplies is an instance
// of, built once in local space. Every random value comes from fixed seeds, so two builds are
// byte-identical; the flame shapes are baked into sphere vertices here, never per frame.
#include "weather/present/qv_present_resources.h"

#include <math.h>

#include "engine/rendering/renderer_submesh.h"
#include "os/os_log.h"
#include "lib/thread_context.h"
#include "weather/present/qv_present_builders.h"

// Builds the geometry of the scene's instanced meshes in local space and stores the renderer
// handles by slot in world_meshes. qv_present_world_meshes begins a MeshBuilder, lets the shape
// functions append parts to their slots, then finishes the builder once and copies the handles
// out; the puff and ring go through upload() instead. Variation comes from qv_unit on seeds mixed
// from loop indices, these two factors and fixed salts, so changing any of them reshapes the
// meshes that use it.
static const u32 G1 = 0x9E3779B1u;
static const u32 G2 = 0x9E37u;

static v3 V(f32 x, f32 y, f32 z) { return v3{x, y, z}; }
static quat Q(f32 x, f32 y, f32 z, f32 w) { return quat{x, y, z, w}; }
static const quat QI = {0, 0, 0, 1};

static void place(m4 *m, v3 p, quat q, v3 s) { qv_place(m, p, q, s); }
static quat qmul(quat a, quat b) { return qv_quat_mul(a, b); }
// A quaternion stores the half angle: a = 1.5708 gives z and w of 0.7071, a quarter turn.
static quat about_z(f32 a) { return Q(0, 0, sinf(0.5f * a), cosf(0.5f * a)); }

static void box(MeshBuilder *b, const MeshBuilderPart *part, v3 p, quat q, v3 size) { qv_part_box(b, part, p, q, size); }
static void sphere(MeshBuilder *b, const MeshBuilderPart *part, v3 p, quat q, v3 scale, u32 seg, u32 rings)
{
    qv_part_sphere(b, part, p, q, scale, seg, rings);
}

static void cylinder(MeshBuilder *b, const MeshBuilderPart *part, v3 from, v3 to, f32 r0, f32 r1, u32 sides)
{
    mesh_builder_cylinder(b, part, &from, &to, r0, r1, sides);
}

static void rubble(MeshBuilder *b, const MeshBuilderPart *part, v3 p, f32 yaw, v3 scale)
{
    m4 m;
    place(&m, p, qv_yaw_quat(yaw), scale);
    mesh_builder_polyhedron(b, part, &m, 2, 0);
}

// A flat part of an sRGB colour; shade 0 leaves it unshaded.
static MeshBuilderPart flat_part(u32 slot, u32 rgb, f32 bottom, f32 top)
{
    MeshBuilderPart p{};
    p.slot = slot;
    p.color = mesh_builder_color_from_hex(rgb);
    p.gradient_bottom = bottom;
    p.gradient_top = top;
    p.flat = 1;
    return p;
}

// ---- Flames. ----

void qv_flame_deform_a(v3 *v, void *)
{
    // The lower half of the sphere is only flattened into a shallow base; the shaping below
    // applies to the upper half.
    if (v->y <= 0) {
        v->y *= 0.45f;
        return;
    }
    // t is capped at 1 because rounding can put a pole vertex just above it, and powf of a
    // negative base with a fractional exponent returns NaN.
    f32 phi = atan2f(v->z, v->x), t = fminf(v->y, 1.0f);
    // k closes the flame at t = 1 and pinches it across z: at phi = 90 degrees the first factor is
    // 1 - 0.55 t, while along x it stays 1. This parts the flame into two tongues.
    f32 k = (1 - 0.55f * t * fmaxf(-cosf(2 * phi), 0)) * powf(1 - t, 0.7f);
    // The side is read before x is overwritten because the height needs it too. The sides lean
    // apart by up to 0.32 and differ in height; the pole (0, 1, 0) ends at (0.32, 1.85, 0).
    bool east = v->x >= 0;
    v->x = (east ? 0.32f : -0.32f) * t * t + k * v->x;
    v->z = 0.8f * k * v->z;
    v->y = (0.2f * sinf(3 * phi) + (east ? 1.85f : 1.35f)) * v->y;
}

void qv_flame_deform_b(v3 *v, void *)
{
    // Widened before the halves are told apart, so both get the same width, and phi is measured on
    // the stretched shape.
    v->x *= 1.5f;
    if (v->y <= 0) {
        v->y *= 0.4f;
        return;
    }
    f32 phi = atan2f(v->z, v->x), t = fminf(v->y, 1.0f);
    f32 k = powf(1 - t, 0.6f);
    v->x = k * v->x;
    v->z = 0.7f * k * v->z;
    // The two waves keep this factor between 0.34 and 1.51, so the jagged crest never dips below
    // the base.
    v->y = (0.40499997f * sinf(5 * phi + 1.3f) + 0.92499995f + 0.17999999f * sinf(9 * phi)) * v->y;
}

void qv_flame_deform_c(v3 *v, void *)
{
    if (v->y <= 0) {
        v->y *= 0.5f;
        return;
    }
    f32 phi = atan2f(v->z, v->x), t = fminf(v->y, 1.0f);
    // Adding 5 t to the angle turns the three lobes with height, which twists the flame. The t
    // squared lean below leaves the foot in place and shifts the tip by 0.28.
    f32 g = (1 + 0.24f * t * sinf(3 * phi + 5 * t)) * powf(1 - t, 0.8f);
    v->z = g * v->z;
    v->x = 0.28f * t * t + g * v->x;
    v->y = (0.35f * sinf(2 * phi + 0.7f) + 1.6f) * v->y;
}

// ---- Slots. ----

static void crop_beds(MeshBuilder *b)
{
    MeshBuilderPart a = flat_part(1, 0xFFFFFF, 0.58f, 1.05f);
    MeshBuilderPart s = flat_part(2, 0xFFFFFF, 0.55f, 1.0f);
    MeshBuilderPart soil{};
    soil.slot = 2;
    soil.color = v4{0.62f, 0.5f, 0.38f, 1};
    soil.flat = 1;
    // Five beds 1.45 apart, centred on z = 0. Slot 1 gets the raised beds and their plants, slot 2
    // the soil with tilted sticks and low lumps.
    for (u32 w = 0; w < 5; w++) {
        f32 z = 1.45f * (f32)w - 2.9f;
        box(b, &a, V(0, 0.12f, z), QI, V(7.2f, 0.24f, 0.8f));
        box(b, &soil, V(0, 0.08f, z), QI, V(7.2f, 0.16f, 0.7f));
        for (u32 c = 0; c < 9; c++) {
            // The jitter is at most 0.1 either way, far below the 0.82 spacing, so the plants keep
            // their order. Each property mixes its seed differently; sharing one would tie size or
            // yaw to position.
            f32 x = 0.82f * (f32)c - 3.3f + 0.2f * (qv_unit((c * G2 + 0x3B0B54BFu) ^ (w * G1)) - 0.5f);
            f32 v = qv_unit((w * G2 + 0x3B12211Cu) ^ (c * G1));
            f32 yaw = 3 * qv_unit((w * G1 + 0xDAA66D13u) ^ (c * G2 + 0x3B0B54BFu));
            f32 r = 0.38f + 0.14f * v;
            sphere(b, &a, V(x, 0.42f, z), qv_yaw_quat(yaw), V(r, 0.722f + 0.266f * v, r), 5, 3);
            // Only slot 2 parts follow, so this drops the stick and lump at roughly 38 percent of
            // the places, while the slot 1 plant has already been added.
            if (qv_unit((c * G1 + 0xB8AB03A8u) ^ (w * G2 + 0x3B0B54BFu)) >= 0.62f) continue;
            f32 stake_yaw = 6 * qv_unit((c * G2 + 0x3B0FA840u) ^ (w * G1));
            f32 tilt = 0.7f + 0.4f * qv_unit((c * G1) ^ (w * G2 + 0x3B0B54BFu));
            box(b, &s, V(x, 0.3f, z), qmul(qv_yaw_quat(stake_yaw), about_z(tilt)), V(0.12f, 0.75f, 0.12f));
            sphere(b, &s, V(x + 0.2f, 0.32f, z), QI, V(0.2f, 0.12f, 0.2f), 5, 3);
        }
    }
}

static void clumps(MeshBuilder *b)
{
    for (u32 i = 0; i < 3; i++) {
        for (u32 j = 0; j < 7; j++) {
            // 0.8975980 is a seventh of a turn and the jitter stays within 0.6, so the trees keep
            // their order around the ring. Tree 0 stands near the middle, the others at 2 to 3.
            f32 angle = 0.6f * qv_unit((j * G2 + 0x3B0B54BFu) ^ (i * G1)) + 0.8975980f * (f32)j;
            f32 radius = j == 0 ? 0.3f : 2 + qv_unit((j * G1) ^ (i * G2 + 0x3B0FA840u));
            v3 at = V(radius * cosf(angle), 0, radius * sinf(angle));
            f32 size = 0.8f + 0.4f * qv_unit((i * G2 + 0x3B0B54BFu) ^ (j * G1 + 0x17156075u));
            if (i == 2) {
                qv_prop_dead_tree(b, 5, at, size, 13 * j + 1);
                continue;
            }
            // Clump 0 gets five conifers out of seven (j = 0, 2, 3, 5, 6) and clump 1 three (j =
            // 0, 3, 6).
            u32 conifer = i == 0 ? j % 3 != 1 : j % 3 == 0;
            f32 mix = qv_unit((j * G2 + 0x3B0B54BFu) ^ (i * G1 + 0x8FF34739u));
            qv_prop_tree(b, 3 + i, at, size, conifer, mix, 7 * j + i);
        }
    }
}

static void flames_and_shapes(MeshBuilder *b)
{
    // The array order decides which flame slot gets which shape: QV_SLOT_FLAME itself holds shape
    // c. segments and rings share the index, so reorder all three together.
    static const MeshBuilderDeformFn deform[3] = {qv_flame_deform_c, qv_flame_deform_a, qv_flame_deform_b};
    static const u32 segments[3] = {16, 16, 18}, rings[3] = {10, 10, 8};
    m4 identity;
    place(&identity, V(0, 0, 0), QI, V(1, 1, 1));
    for (u32 k = 0; k < 3; k++) {
        MeshBuilderPart f{};
        f.slot = QV_SLOT_FLAME + k;
        f.deform_fn = deform[k];
        mesh_builder_sphere(b, &f, &identity, segments[k], rings[k]);
    }
    MeshBuilderPart s{};
    s.slot = QV_SLOT_SPHERE;
    mesh_builder_sphere(b, &s, &identity, 10, 7);
    s.slot = 12;
    cylinder(b, &s, V(0, 0, 0), V(0, 0.1f, 0), 1, 1, 16);
}

static void wind_vane_mesh(MeshBuilder *b)
{
    MeshBuilderPart gold = flat_part(QV_SLOT_VANE, 0xE2B23C, 0.75f, 1.1f);
    MeshBuilderPart teal = flat_part(QV_SLOT_VANE, 0x1F8A8A, 0, 0);
    MeshBuilderPart slate = flat_part(QV_SLOT_VANE, 0x2B3440, 0, 0);
    cylinder(b, &slate, V(0, 0, 0), V(0, 2.6f, 0), 0.07f, 0.05f, 8);
    sphere(b, &gold, V(0, 2.6f, 0), QI, V(0.16f, 0.16f, 0.16f), 8, 6);
    cylinder(b, &teal, V(0, 0.9f, 0), V(0, 1.05f, 0), 0.42f, 0.42f, 18);
    cylinder(b, &gold, V(0, 1.05f, 0), V(0, 1.12f, 0), 0.3f, 0.3f, 18);
    box(b, &gold, V(0, 2.85f, 0), QI, V(1.6f, 0.06f, 0.06f));
    // The pointer lies along +x with the fin at the back, so an instance without rotation points
    // to +x.
    v3 base = V(0.8f, 2.85f, 0), tip = V(1.15f, 2.85f, 0);
    mesh_builder_cone(b, &gold, &base, &tip, 0.16f, 6);
    box(b, &teal, V(-0.75f, 2.85f, 0), QI, V(0.4f, 0.36f, 0.04f));
    for (u32 k = 0; k < 4; k++) {
        f32 a = (f32)k * 1.5707964f;
        // Each arm is 0.5 long and centred 0.25 out, so it starts at the pole's axis; the yaw of
        // -a turns its long side to (cos a, sin a).
        box(b, &slate, V(0.25f * cosf(a), 2.35f, 0.25f * sinf(a)), qv_yaw_quat(-a), V(0.5f, 0.04f, 0.04f));
    }
}

static void heavy_damage(MeshBuilder *b)
{
    MeshBuilderPart cream = flat_part(QV_SLOT_DAMAGE_HEAVY, 0xE4D6B8, 0.7f, 1.05f);
    MeshBuilderPart dark = flat_part(QV_SLOT_DAMAGE_HEAVY, 0x3A322C, 0, 0);
    MeshBuilderPart charred = flat_part(QV_SLOT_DAMAGE_HEAVY, 0x4A3424, 0, 0);
    MeshBuilderPart grey = flat_part(QV_SLOT_DAMAGE_HEAVY, 0x9C9184, 0.7f, 1.05f);
    MeshBuilderPart blue = flat_part(QV_SLOT_DAMAGE_HEAVY, 0x3F5F96, 0, 0);
    // Four sides of a unit cell: 0 and 2 at z = 0.47 and -0.47, 1 and 3 at x = 0.47 and -0.47.
    // Five boards 0.2 wide, centred from -0.4 to 0.4, fill each side without gaps.
    for (u32 s = 0; s < 4; s++) {
        for (u32 bd = 0; bd < 5; bd++) {
            f32 a = 0.2f * (f32)bd - 0.4f, h;
            if (s == 2) h = 0.12f + 0.15f * qv_unit((bd * G1) ^ (s * G2 + 0x3B0B54BFu));
            else if (s == 1 && bd == 2) h = 0.95f;
            else h = 0.25f + 0.55f * qv_unit((bd * G1 + 0xDAA66D13u) ^ (s * G2 + 0x3B0FA840u));
            const MeshBuilderPart *board = bd % 2 == 0 ? &dark : &cream;
            if (s == 0 || s == 2) {
                f32 z = s == 0 ? 0.47f : -0.47f;
                box(b, board, V(a, h / 2, z), QI, V(0.2f, h, 0.06f));
                box(b, &charred, V(a, h, z), QI, V(0.21f, h + 0.03f, 0.07f));
            } else {
                f32 x = s == 1 ? 0.47f : -0.47f;
                box(b, board, V(x, h / 2, a), QI, V(0.06f, h, 0.2f));
                box(b, &charred, V(x, h, a), QI, V(0.07f, h + 0.03f, 0.21f));
            }
        }
    }
    // The five beams end at the same height of 0.05, while their upper ends step down from 0.55 to
    // 0.27.
    for (u32 p = 0; p < 5; p++) {
        f32 fp = (f32)p;
        cylinder(b, &charred, V(-0.42f, 0.55f - 0.07f * fp, 0.18f * fp - 0.35f), V(0.25f, 0.05f, 0.18f * fp - 0.25f),
                 0.025f, 0.02f, 4);
    }
    for (u32 i = 0; i < 9; i++) {
        f32 u1 = qv_unit((i * G1) ^ 0x3B1E7D68u), u2 = qv_unit((i * G2 + 0x3B0B54BFu) ^ 0x28B7BC6Fu);
        // 2.4 radians is close to the golden angle, so successive pieces spread around the middle
        // without lining up. r stays within 0.12 to 0.34, inside the boards.
        f32 r = 0.12f + 0.22f * u1, k = 0.12f + 0.1f * u2, a = 2.4f * (f32)i;
        rubble(b, i % 3 == 0 ? &blue : &grey, V(r * cosf(a), 0.048f + 0.04f * u2, r * sinf(a)), a,
               V(1.3f * k, k, k));
    }
}

static void light_damage(MeshBuilder *b)
{
    MeshBuilderPart brown = flat_part(QV_SLOT_DAMAGE_LIGHT, 0x5A3E28, 0, 0);
    MeshBuilderPart blue = flat_part(QV_SLOT_DAMAGE_LIGHT, 0x2F79C8, 0, 0);
    MeshBuilderPart dark = flat_part(QV_SLOT_DAMAGE_LIGHT, 0x241C16, 0, 0);
    box(b, &brown, V(0, 0.98f, 0), QI, V(1.04f, 0.05f, 0.05f));
    // The quaternion is a turn of -0.75 radians about x, stored as the sine and cosine of half
    // that angle. The blue sheet below turns 0.72 the other way.
    box(b, &dark, V(0.12f, 0.5f, 0.2f), Q(-0.3662725f, 0, 0, 0.9305076f), V(0.62f, 0.02f, 0.5f));
    for (u32 p = 0; p < 6; p++) {
        f32 x = 0.19f * (f32)p - 0.48f;
        for (i32 k = -1; k <= 1; k += 2)
            cylinder(b, &brown, V(x, 1.0f, 0), V(x, 0.05f, 0.55f * (f32)k), 0.022f, 0.022f, 4);
    }
    box(b, &blue, V(-0.3f, 0.55f, -0.24f), Q(0.3522742f, 0, 0, 0.9358968f), V(0.4f, 0.015f, 0.42f));
}

static void bridge_damage(MeshBuilder *b)
{
    MeshBuilderPart stone = flat_part(QV_SLOT_DAMAGE_BRIDGE, 0x9E978A, 0.7f, 1.05f);
    MeshBuilderPart dark = flat_part(QV_SLOT_DAMAGE_BRIDGE, 0x5E5A52, 0, 0);
    MeshBuilderPart timber = flat_part(QV_SLOT_DAMAGE_BRIDGE, 0x6B4E33, 0, 0);
    // k is -1 or 1 and mirrors both x and the turns about z, so one body builds the two broken
    // halves.
    for (i32 k = -1; k <= 1; k += 2) {
        f32 fk = (f32)k;
        box(b, &stone, V(0.44f * fk, 0.45f, 0), QI, V(0.12f, 0.9f, 0.86f));
        for (u32 bl = 0; bl < 5; bl++) {
            // The stones curve inward and up but stop short of the middle: the fifth has a = 0.88
            // and its centre at x = 0.246, y = 0.80.
            f32 a = 0.22f * (f32)bl;
            box(b, bl % 2 == 0 ? &dark : &stone,
                V((0.4f - 0.2f * sinf(a)) * fk, 0.3f + 0.08f * (f32)bl + 0.5f * (1 - cosf(a)), 0), about_z(a * fk),
                V(0.08f, 0.12f, 0.8f - 0.06f * (f32)bl));
        }
        box(b, &stone, V(0.39f * fk, 0.92f, 0), QI, V(0.22f, 0.1f, 0.9f));
        for (u32 j = 0; j < 4; j++) {
            // For k = -1 the cast gives 0xFFFFFFFF and the product wraps, which is well defined
            // for unsigned values, so each side gets its own seeds.
            f32 v = qv_unit((j * G1) ^ ((u32)k * G2 + 0x3B0C912Du));
            box(b, &stone, V((0.27f - 0.03f * (f32)j) * fk, 0.9f - 0.06f * (f32)(j % 2), 0.24f * (f32)j - 0.36f), QI,
                V(0.04f + 0.05f * v, 0.14f, 0.2f));
        }
        box(b, &timber, V(0.12f * fk, 0.62f, 0.1f), about_z(0.9f * fk), V(0.24f, 0.03f, 0.18f));
    }
    for (u32 i = 0; i < 8; i++) {
        f32 u1 = qv_unit((i * G1) ^ 0x3B3AEB4Au), u2 = qv_unit((i * G1) ^ 0x3B0E6BD2u);
        f32 u3 = qv_unit((i * G2 + 0x3B0B54BFu) ^ 0x17156075u);
        f32 k = 0.08f + 0.06f * u1;
        rubble(b, i % 2 == 0 ? &dark : &stone, V(0.36f * (u2 - 0.5f), 0.05f, 0.9f * (u3 - 0.5f)), (f32)i,
               V(1.4f * k, k, 1.2f * k));
    }
}

// Appends the three damage meshes to a builder that the caller has already begun and must finish.
void qv_present_damage_meshes(MeshBuilder *b)
{
    heavy_damage(b);
    light_damage(b);
    bridge_damage(b);
}

// ---- Hand-made meshes. ----

// Uploads positions and u16 triangles, every normal the same, from a temp scope.
static u64 upload(QvPresent *p, u32 vertices, u32 indices, void (*fill)(v3 *pos, u16 *idx), v3 normal)
{
    // The arrays live only until temp_scope_end, so the renderer has to be done with them when the
    // upload call returns.
    TempScope scope = temp_scope_begin(scratch_arena(nullptr));
    v3 *pos = (v3 *)arena_alloc(scope.arena, vertices * sizeof(v3), 16, 1);
    v3 *nrm = (v3 *)arena_alloc(scope.arena, vertices * sizeof(v3), 16, 1);
    u16 *idx = (u16 *)arena_alloc(scope.arena, indices * sizeof(u16), 16, 1);
    // fill has to write exactly the two counts passed in, because the arrays are sized from them
    // and handed over whole.
    fill(pos, idx);
    for (u32 i = 0; i < vertices; i++) nrm[i] = normal;
    SubMeshDesc d{};
    d.vertex_count = vertices;
    d.index_count = indices;
    d.index_format = GPU_INDEX_FORMAT_U16;
    d.indices = idx;
    d.positions = pos;
    d.normals = nrm;
    u64 h = renderer_upload_submesh(p->renderer, &d);
    temp_scope_end(scope);
    return h;
}

static void fill_puff(v3 *pos, u16 *idx)
{
    static const v3 corners[6] = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}, {0, 0, -1}, {0, 0, 1}};
    static const u16 tris[6] = {0, 1, 2, 0, 2, 3};
    // One loop serves both arrays only because there are six corners and six indices.
    for (u32 i = 0; i < 6; i++) pos[i] = corners[i], idx[i] = tris[i];
}

static void fill_ring(v3 *pos, u16 *idx)
{
    for (u32 i = 0; i < 20; i++) {
        f32 a = (f32)i * 0.31415927f;
        pos[2 * i] = V(0.82f * cosf(a), 0, 0.82f * sinf(a));
        pos[2 * i + 1] = V(cosf(a), 0, sinf(a));
        // The modulo joins the last segment to the first: i = 19 gives n = 0 and the indices 38,
        // 0, 39, 39, 0, 1. Their order makes the triangles face +y, like the normal.
        u16 n = (u16)((i + 1) % 20), a0 = (u16)(2 * i);
        const u16 t[6] = {a0, (u16)(2 * n), (u16)(a0 + 1), (u16)(a0 + 1), (u16)(2 * n), (u16)(2 * n + 1)};
        for (u32 k = 0; k < 6; k++) idx[6 * i + k] = t[k];
    }
}

// The puff card: a 2 x 2 quad whose two loose vertices make its box a cube, so a card the
// material turns to the camera is never culled.
u64 qv_present_puff_mesh(QvPresent *p) { return upload(p, 6, 6, fill_puff, V(0, 0, 1)); }

// A flat annulus of radius 0.82 to 1 facing up.
u64 qv_present_ring_mesh(QvPresent *p) { return upload(p, 40, 120, fill_ring, V(0, 1, 0)); }

void qv_present_world_meshes(QvPresent *p)
{
    Arena *arena = arena_create(JX_MB(64), JX_MB(1), __FILE__, (u32)__LINE__);
    MeshBuilder b;
    MeshBuilderDesc desc{};
    desc.slot_count = QV_WORLD_MESHES;
    mesh_builder_begin(&b, arena, &desc);

    // A zeroed part has slot 0, so the plain unit cube becomes mesh 0.
    MeshBuilderPart cube{};
    m4 identity;
    place(&identity, V(0, 0, 0), QI, V(1, 1, 1));
    v3 unit = V(1, 1, 1);
    mesh_builder_box(&b, &cube, &identity, &unit);
    crop_beds(&b);
    clumps(&b);
    flames_and_shapes(&b);
    wind_vane_mesh(&b);
    qv_present_damage_meshes(&b);

    TempScope scope = temp_scope_begin(scratch_arena(nullptr));
    Allocator allocator;
    MeshBuilderFinishDesc fd{};
    fd.renderer = p->renderer;
    // The result arrays come from the scratch scope, so the handles must be copied out before
    // temp_scope_end.
    fd.allocator = arena_allocator(&allocator, scope.arena);
    MeshBuilderResult result{};
    mesh_builder_finish(&result, &b, &fd);
    for (u32 s = 0; s < QV_WORLD_MESHES && s < result.slot_count; s++) {
        // The puff and ring are uploaded after the loop, and entries 14 to 16 are left as they
        // are.
        if (s == QV_SLOT_PUFF || s == QV_SLOT_RING || (s >= 14 && s <= 16)) continue;
        const MeshBuilderSlotResult &r = result.slots[s];
        JX_ASSERTF(r.submesh_count <= 1, "assert triggered: qv_present: every mesh slot must be one part");
        p->world_meshes[s] = r.submesh_count == 1 ? r.submeshes[0] : 0;
    }
    temp_scope_end(scope);
    arena_destroy(arena);
    p->world_meshes[QV_SLOT_PUFF] = qv_present_puff_mesh(p);
    p->world_meshes[QV_SLOT_RING] = qv_present_ring_mesh(p);
}
