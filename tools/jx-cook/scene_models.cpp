// The scene models: one generator per model over the mesh builder's shapes, then the slot moved
// onto the model origin and written as a one-submesh model. Fronts face +z.
#include "scene_models.h"

#include "mesh_encode.h"
#include "mesh_generate.h"

#include "engine/gameplay/mesh_builder/mesh_builder.h"
#include "lib/memory.h"

#include <string.h>

static const char *const k_names[SCENE_MODEL_COUNT] = {
    "house_a", "house_b",   "house_c", "barn",     "bridge",     "mill", "boulder", "office",       "house_blue",
    "house_red", "windmill", "stall",  "fountain", "lighthouse", "pier", "boat",    "harbour_house"};

// sin(k x 15 degrees): every turn a generator makes is a multiple of 15 degrees read from here,
// never from the maths library.
static const f32 k_sin15[24] = {0.0f,          0.258819045f,  0.5f,          0.707106781f,  0.866025404f,
                                0.965925826f,  1.0f,          0.965925826f,  0.866025404f,  0.707106781f,
                                0.5f,          0.258819045f,  0.0f,          -0.258819045f, -0.5f,
                                -0.707106781f, -0.866025404f, -0.965925826f, -1.0f,         -0.965925826f,
                                -0.866025404f, -0.707106781f, -0.5f,         -0.258819045f};

static f32 tsin(i32 k) { return k_sin15[((k % 24) + 24) % 24]; }
static f32 tcos(i32 k) { return tsin(k + 6); }

// Colours shared by several models.
constexpr u32 TIMBER = 0x8A6A48, DARK_TIMBER = 0x6B4E33, GLASS = 0x41556B, WARM_GLASS = 0xF2C46B,
              WHITE_TRIM = 0xF7F2E6, DARK_ROOF = 0x3A3F47, STONE = 0x9C968A, CREAM = 0xEDE0C4;

struct Gen {
    MeshBuilder *b;
    Arena *arena;
};

static v3 V(f32 x, f32 y, f32 z) { return v3{x, y, z}; }

static MeshBuilderPart paint(u32 rgb)
{
    MeshBuilderPart p{};
    p.color = mesh_builder_color_from_hex(rgb);
    p.gradient_bottom = 0.8f;
    p.gradient_top = 1.05f;
    p.flat = 1;
    return p;
}

// A turn of k x 15 degrees about axis (0 x, 1 y, 2 z), then a move to at.
static mat4 turned(v3 at, u32 axis, i32 k)
{
    const f32 c = tcos(k), s = tsin(k);
    mat4 m{};
    if (axis == 0) {
        const f32 e[16] = {1, 0, 0, 0, 0, c, s, 0, 0, -s, c, 0, at.x, at.y, at.z, 1};
        memcpy(m.m, e, sizeof e);
    } else if (axis == 1) {
        const f32 e[16] = {c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, at.x, at.y, at.z, 1};
        memcpy(m.m, e, sizeof e);
    } else {
        const f32 e[16] = {c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, at.x, at.y, at.z, 1};
        memcpy(m.m, e, sizeof e);
    }
    return m;
}

static void box_turned(Gen *g, u32 rgb, v3 centre, v3 size, u32 axis, i32 k)
{
    MeshBuilderPart p = paint(rgb);
    mat4 m = turned(centre, axis, k);
    mesh_builder_box(g->b, &p, &m, &size);
}

static void box(Gen *g, u32 rgb, v3 centre, v3 size) { box_turned(g, rgb, centre, size, 1, 0); }

// A box given by its low and high corners.
static void span(Gen *g, u32 rgb, v3 lo, v3 hi)
{
    box(g, rgb, V((lo.x + hi.x) * 0.5f, (lo.y + hi.y) * 0.5f, (lo.z + hi.z) * 0.5f),
        V(hi.x - lo.x, hi.y - lo.y, hi.z - lo.z));
}

static void cylinder(Gen *g, u32 rgb, v3 from, v3 to, f32 r0, f32 r1, u32 sides)
{
    MeshBuilderPart p = paint(rgb);
    mesh_builder_cylinder(g->b, &p, &from, &to, r0, r1, sides);
}

static void rock(Gen *g, u32 rgb, v3 centre, v3 scale, i32 turn)
{
    MeshBuilderPart p = paint(rgb);
    mat4 m = turned(centre, 1, turn);
    for (u32 c = 0; c < 3; c++)
        for (u32 r = 0; r < 3; r++) m.m[c * 4 + r] *= (&scale.x)[c];
    mesh_builder_polyhedron(g->b, &p, &m, PG_POLYHEDRON_ICOSAHEDRON, 0);
}

// A ring in the y-z plane (a wheel turned to face x) or, with flat set, lying in x-z.
static void ring(Gen *g, u32 rgb, v3 centre, f32 radius, f32 tube, bool flat)
{
    MeshBuilderPart p = paint(rgb);
    PgTorusDesc t{};
    t.radius = radius;
    t.tube = tube;
    t.radial_segments = 4;
    t.tubular_segments = 16;
    mat4 m = flat ? turned(centre, 0, 6) : turned(centre, 1, 6);
    mesh_builder_torus(g->b, &p, &m, &t);
}

// ---- convex solids --------------------------------------------------------------------------

struct Face {
    u32 n;
    u8 v[8];
};

// A convex solid from its corners and faces; each face is wound outward from the corners'
// centre, so callers list corners in either order.
static void solid(Gen *g, u32 rgb, const v3 *pts, u32 point_count, const Face *faces, u32 face_count)
{
    v3 c{0, 0, 0};
    for (u32 i = 0; i < point_count; i++) c = V(c.x + pts[i].x, c.y + pts[i].y, c.z + pts[i].z);
    const f32 inv = 1.0f / (f32)point_count;
    c = V(c.x * inv, c.y * inv, c.z * inv);
    PgMesh mesh;
    pg_mesh_init(&mesh, g->arena, 64, 192);
    for (u32 f = 0; f < face_count; f++) {
        const Face &face = faces[f];
        // Newell's normal against the direction from the centre to the face.
        v3 n{0, 0, 0}, fc{0, 0, 0};
        for (u32 i = 0; i < face.n; i++) {
            const v3 a = pts[face.v[i]], b = pts[face.v[(i + 1) % face.n]];
            n = V(n.x + (a.y - b.y) * (a.z + b.z), n.y + (a.z - b.z) * (a.x + b.x), n.z + (a.x - b.x) * (a.y + b.y));
            fc = V(fc.x + a.x, fc.y + a.y, fc.z + a.z);
        }
        const f32 k = 1.0f / (f32)face.n;
        const v3 out = V(fc.x * k - c.x, fc.y * k - c.y, fc.z * k - c.z);
        const bool flip = n.x * out.x + n.y * out.y + n.z * out.z < 0.0f;
        const u32 base = mesh.positions.count;
        for (u32 i = 0; i < face.n; i++) {
            const v3 p = pts[face.v[flip ? face.n - 1 - i : i]];
            const v3 up{0, 1, 0};
            pg_mesh_add_vertex(&mesh, &p, &up, v2{p.x, p.z});
        }
        for (u32 i = 1; i + 1 < face.n; i++) pg_mesh_add_triangle(&mesh, base, base + i, base + i + 1);
    }
    MeshBuilderPart p = paint(rgb);
    const mat4 id = turned(V(0, 0, 0), 1, 0);
    mesh_builder_append(g->b, &p, &id, &mesh);
}

// A gable roof over a base of w (x) by d (z) centred on (cx, y, cz), ridge h above it, running
// along x (or along z).
static void gable(Gen *g, u32 rgb, v3 base, f32 w, f32 d, f32 h, bool along_z)
{
    const f32 hw = w * 0.5f, hd = d * 0.5f;
    v3 p[6];
    if (!along_z) {
        p[0] = V(-hw, 0, -hd), p[1] = V(hw, 0, -hd), p[2] = V(hw, 0, hd), p[3] = V(-hw, 0, hd);
        p[4] = V(-hw, h, 0), p[5] = V(hw, h, 0);
    } else {
        p[0] = V(-hw, 0, -hd), p[1] = V(-hw, 0, hd), p[2] = V(hw, 0, hd), p[3] = V(hw, 0, -hd);
        p[4] = V(0, h, -hd), p[5] = V(0, h, hd);
    }
    for (v3 &q : p) q = V(q.x + base.x, q.y + base.y, q.z + base.z);
    const Face f[5] = {{4, {0, 1, 2, 3}}, {4, {0, 1, 5, 4}}, {4, {3, 2, 5, 4}}, {3, {0, 3, 4}}, {3, {1, 2, 5}}};
    solid(g, rgb, p, 6, f, 5);
}

// A convex outline in x-z (at most 8 corners) raised from y0 to y1.
static void extrude(Gen *g, u32 rgb, const v2 *outline, u32 n, f32 y0, f32 y1)
{
    v3 p[16];
    for (u32 i = 0; i < n; i++) {
        p[i] = V(outline[i].x, y0, outline[i].y);
        p[n + i] = V(outline[i].x, y1, outline[i].y);
    }
    Face f[10];
    f[0].n = f[1].n = n;
    for (u32 i = 0; i < n; i++) {
        f[0].v[i] = (u8)i;
        f[1].v[i] = (u8)(n + i);
        const u32 j = (i + 1) % n;
        f[2 + i] = Face{4, {(u8)i, (u8)j, (u8)(n + j), (u8)(n + i)}};
    }
    solid(g, rgb, p, 2 * n, f, n + 2);
}

// ---- houses ---------------------------------------------------------------------------------

struct Cottage {
    f32 w, d, wall_h; // the walls' box, centred on (x, z)
    f32 roof_h, overhang;
    f32 x, z;
    u32 wall, roof, trim;
    u32 storeys;     // window rows on the front and back
    u32 wide;        // windows each side of the door: 1 or 2
    f32 chimney_x;   // in walls' widths from the centre; 0: none
    bool corners;    // boards of the trim colour on the corners
};

// A window (or, with door set, a door) on the face at z = face (sign gives the side).
static void opening(Gen *g, const Cottage *c, f32 x, f32 y, f32 face, bool door)
{
    const f32 sgn = face < 0 ? -1.0f : 1.0f;
    const f32 w = door ? 0.15f : 0.13f, h = door ? 0.27f : 0.14f;
    box(g, c->trim, V(x, y, face + sgn * 0.006f), V(w + 0.04f, h + 0.04f, 0.02f));
    box(g, door ? DARK_TIMBER : GLASS, V(x, y, face + sgn * 0.014f), V(w, h, 0.02f));
}

static void cottage(Gen *g, const Cottage *c)
{
    span(g, c->wall, V(c->x - c->w * 0.5f, 0, c->z - c->d * 0.5f), V(c->x + c->w * 0.5f, c->wall_h, c->z + c->d * 0.5f));
    gable(g, c->roof, V(c->x, c->wall_h, c->z), c->w + 2 * c->overhang, c->d + 2 * c->overhang, c->roof_h, false);
    if (c->chimney_x != 0.0f) {
        const f32 cx = c->x + c->chimney_x * c->w;
        span(g, 0x8A4B3A, V(cx - 0.05f, c->wall_h, c->z - 0.14f), V(cx + 0.05f, c->wall_h + c->roof_h + 0.12f, c->z - 0.04f));
    }
    if (c->corners)
        for (i32 i = 0; i < 4; i++) {
            const f32 sx = i & 1 ? 1.0f : -1.0f, sz = i & 2 ? 1.0f : -1.0f;
            box(g, c->trim, V(c->x + sx * c->w * 0.5f, c->wall_h * 0.5f, c->z + sz * c->d * 0.5f), V(0.05f, c->wall_h, 0.05f));
        }
    const f32 storey = c->wall_h / (f32)c->storeys;
    for (u32 side = 0; side < 2; side++) {
        const f32 face = c->z + (side ? -1.0f : 1.0f) * c->d * 0.5f;
        for (u32 r = 0; r < c->storeys; r++) {
            const f32 y = storey * ((f32)r + 0.58f);
            for (u32 k = 1; k <= c->wide; k++) {
                const f32 dx = c->w * (c->wide == 1 ? 0.28f : 0.17f * (f32)k);
                opening(g, c, c->x - dx, y, face, false);
                opening(g, c, c->x + dx, y, face, false);
            }
            if (r == 0 && side == 0) opening(g, c, c->x, 0.15f, face, true);
            else if (r > 0) opening(g, c, c->x, y, face, false);
        }
    }
}

static void house_a(Gen *g)
{
    Cottage c{0.84f, 0.64f, 0.6f, 0.38f, 0.08f, 0, 0, CREAM, 0xA0523D, WHITE_TRIM, 1, 1, 0.3f, false};
    cottage(g, &c);
}

static void house_b(Gen *g)
{
    Cottage c{0.62f, 0.64f, 0.9f, 0.36f, 0.08f, 0, 0, 0xD9B26A, 0x4A5563, WHITE_TRIM, 2, 1, -0.28f, false};
    cottage(g, &c);
    span(g, WHITE_TRIM, V(-0.32f, 0.44f, -0.33f), V(0.32f, 0.48f, 0.33f)); // the belt between the storeys
}

static void house_c(Gen *g)
{
    Cottage c{0.92f, 0.42f, 0.45f, 0.26f, 0.04f, 0, -0.07f, 0xF2EEE2, 0x4E7A4A, 0xD8D2C0, 1, 2, 0.32f, false};
    cottage(g, &c);
    // The porch: a floor, two posts and a lean-to roof over the door.
    span(g, DARK_TIMBER, V(-0.22f, 0, 0.14f), V(0.22f, 0.04f, 0.3f));
    for (i32 i = -1; i <= 1; i += 2) span(g, 0xF2EEE2, V(0.2f * (f32)i - 0.02f, 0.04f, 0.26f), V(0.2f * (f32)i + 0.02f, 0.34f, 0.3f));
    box_turned(g, 0x4E7A4A, V(0, 0.36f, 0.22f), V(0.5f, 0.03f, 0.2f), 0, 1);
}

static void painted_house(Gen *g, u32 wall)
{
    Cottage c{0.84f, 0.62f, 0.62f, 0.36f, 0.07f, 0, 0, wall, DARK_ROOF, 0xFAFAF5, 1, 1, -0.3f, true};
    cottage(g, &c);
    span(g, 0xFAFAF5, V(-0.43f, 0.59f, -0.32f), V(0.43f, 0.63f, 0.32f)); // the eaves band
}

static void house_blue(Gen *g) { painted_house(g, 0x3F6FB0); }
static void house_red(Gen *g) { painted_house(g, 0xC8584A); }

static void harbour_house(Gen *g)
{
    Cottage c{0.66f, 0.62f, 0.52f, 0.32f, 0.06f, 0.12f, 0, 0x7D8288, 0xB0503C, 0xD8DCE0, 1, 1, 0.25f, false};
    cottage(g, &c);
    // Planks: darker boards across the walls.
    for (u32 i = 1; i < 4; i++) span(g, 0x686D73, V(-0.22f, 0.13f * (f32)i, -0.315f), V(0.46f, 0.13f * (f32)i + 0.015f, 0.315f));
    // The net shed on the -x side under a lean-to roof, a net hung on its front.
    span(g, 0x6B6F74, V(-0.48f, 0, -0.26f), V(-0.21f, 0.38f, 0.26f));
    box_turned(g, 0xB0503C, V(-0.34f, 0.42f, 0), V(0.34f, 0.03f, 0.6f), 2, 1);
    span(g, 0x5E6B4A, V(-0.44f, 0.1f, 0.26f), V(-0.26f, 0.3f, 0.28f));
    span(g, DARK_TIMBER, V(-0.5f, 0, 0.3f), V(-0.2f, 0.05f, 0.4f)); // a crate
}

// ---- farm and village -----------------------------------------------------------------------

static void barn(Gen *g)
{
    span(g, 0xA8553A, V(-0.45f, 0, -0.3f), V(0.45f, 0.5f, 0.3f));
    gable(g, 0x6F6A64, V(0, 0.5f, 0), 0.98f, 0.7f, 0.4f, false);
    // Plank seams and the big doors with their cross braces.
    for (i32 i = -3; i <= 3; i += 2) span(g, 0x8E4630, V(0.12f * (f32)i - 0.01f, 0, 0.3f), V(0.12f * (f32)i + 0.01f, 0.5f, 0.305f));
    span(g, CREAM, V(-0.19f, 0, 0.3f), V(0.19f, 0.42f, 0.31f));
    span(g, 0x7A3A28, V(-0.17f, 0, 0.305f), V(0.17f, 0.4f, 0.318f));
    box_turned(g, CREAM, V(-0.085f, 0.2f, 0.32f), V(0.025f, 0.44f, 0.01f), 2, 2);
    box_turned(g, CREAM, V(0.085f, 0.2f, 0.32f), V(0.025f, 0.44f, 0.01f), 2, -2);
    box(g, CREAM, V(0, 0.2f, 0.321f), V(0.01f, 0.4f, 0.012f));
    span(g, CREAM, V(-0.06f, 0.58f, 0.345f), V(0.06f, 0.7f, 0.355f)); // the loft hatch
    span(g, 0x5A2E20, V(-0.045f, 0.59f, 0.35f), V(0.045f, 0.69f, 0.36f));
}

static void mill(Gen *g)
{
    span(g, STONE, V(-0.36f, 0, -0.34f), V(0.36f, 0.45f, 0.34f));
    span(g, TIMBER, V(-0.37f, 0.45f, -0.35f), V(0.37f, 0.8f, 0.35f));
    gable(g, 0x5B4A3C, V(0, 0.8f, 0), 0.84f, 0.9f, 0.4f, true);
    span(g, DARK_TIMBER, V(-0.08f, 0, 0.34f), V(0.08f, 0.3f, 0.355f));
    for (i32 i = -1; i <= 1; i += 2) {
        span(g, WHITE_TRIM, V(0.2f * (f32)i - 0.07f, 0.55f, 0.35f), V(0.2f * (f32)i + 0.07f, 0.69f, 0.36f));
        span(g, GLASS, V(0.2f * (f32)i - 0.05f, 0.57f, 0.355f), V(0.2f * (f32)i + 0.05f, 0.67f, 0.365f));
    }
    // The wheel on the +x side: rim, hub, axle and eight paddles.
    const v3 hub = V(0.45f, 0.36f, 0);
    ring(g, DARK_TIMBER, hub, 0.3f, 0.03f, false);
    cylinder(g, 0x3E342C, V(0.36f, hub.y, 0), V(0.52f, hub.y, 0), 0.05f, 0.05f, 8);
    for (i32 k = 0; k < 24; k += 3) {
        const v3 c = V(hub.x, hub.y + 0.22f * tsin(k), 0.22f * tcos(k));
        box_turned(g, TIMBER, c, V(0.12f, 0.02f, 0.16f), 0, 6 - k);
    }
    span(g, 0x5DB8F5, V(0.3f, 0, -0.3f), V(0.6f, 0.04f, 0.3f)); // the race under the wheel
}

static void windmill(Gen *g)
{
    cylinder(g, CREAM, V(0, 0, 0), V(0, 1.0f, 0), 0.22f, 0.14f, 8);
    span(g, DARK_TIMBER, V(-0.06f, 0, 0.2f), V(0.06f, 0.22f, 0.215f));
    for (i32 i = 0; i < 2; i++) span(g, GLASS, V(-0.04f, 0.45f + 0.25f * (f32)i, 0.17f), V(0.04f, 0.55f + 0.25f * (f32)i, 0.19f));
    cylinder(g, 0x4A4440, V(0, 0.98f, 0), V(0, 1.08f, 0), 0.17f, 0.17f, 8);
    cylinder(g, 0x4A4440, V(0, 1.08f, 0), V(0, 1.24f, 0), 0.17f, 0.02f, 8);
    // Four lattice sails in the x-y plane in front of the cap: a stock, two rails and bars.
    const v3 hub = V(0, 1.06f, 0.22f);
    cylinder(g, 0x3E342C, V(0, hub.y, 0.1f), V(0, hub.y, 0.25f), 0.035f, 0.035f, 6);
    for (i32 arm = 0; arm < 4; arm++) {
        const i32 k = 2 + 6 * arm; // the sails stand 30 degrees past the cross
        const v3 dir = V(tcos(k), tsin(k), 0), side = V(-tsin(k), tcos(k), 0);
        auto at = [&](f32 along, f32 across, f32 dz) {
            return V(hub.x + dir.x * along + side.x * across, hub.y + dir.y * along + side.y * across, hub.z + dz);
        };
        box_turned(g, DARK_TIMBER, at(0.27f, 0, 0.01f), V(0.54f, 0.025f, 0.02f), 2, k);
        box_turned(g, 0xE9E2D0, at(0.31f, 0.07f, 0), V(0.42f, 0.012f, 0.012f), 2, k);
        box_turned(g, 0xE9E2D0, at(0.31f, 0.13f, 0), V(0.42f, 0.012f, 0.012f), 2, k);
        for (u32 bar = 0; bar < 5; bar++)
            box_turned(g, 0xE9E2D0, at(0.12f + 0.095f * (f32)bar, 0.07f, 0), V(0.012f, 0.14f, 0.012f), 2, k);
    }
}

static void stall(Gen *g)
{
    span(g, 0x9A7048, V(-0.45f, 0, 0.02f), V(0.45f, 0.38f, 0.28f));
    span(g, 0xB58A5C, V(-0.47f, 0.38f, 0), V(0.47f, 0.41f, 0.3f)); // the counter top
    for (u32 i = 0; i < 5; i++) // goods on the counter
        box(g, i % 2 ? 0xD9A441 : 0x7FA24A, V(-0.34f + 0.17f * (f32)i, 0.45f, 0.15f), V(0.12f, 0.08f, 0.1f));
    for (i32 i = 0; i < 4; i++) {
        const f32 x = i & 1 ? 0.44f : -0.44f, z = i & 2 ? 0.27f : -0.27f;
        span(g, DARK_TIMBER, V(x - 0.02f, 0, z - 0.02f), V(x + 0.02f, i & 2 ? 0.84f : 0.94f, z + 0.02f));
    }
    // The striped awning, sloping down to the front.
    for (u32 s = 0; s < 6; s++)
        box_turned(g, s % 2 ? 0xF7F2E6 : 0xE24B3B, V(-0.4583f + 0.1667f * (f32)s, 0.9f, 0), V(0.1667f, 0.025f, 0.62f), 0, 1);
    for (u32 s = 0; s < 6; s++) // the valance
        span(g, s % 2 ? 0xF7F2E6 : 0xE24B3B, V(-0.5f + 0.1667f * (f32)s, 0.76f, 0.295f), V(-0.3333f + 0.1667f * (f32)s, 0.83f, 0.305f));
}

static void fountain(Gen *g)
{
    cylinder(g, 0xA89A80, V(0, 0, 0), V(0, 0.18f, 0), 0.5f, 0.5f, 16);
    ring(g, 0xB8AA90, V(0, 0.2f, 0), 0.46f, 0.045f, true);
    cylinder(g, 0x5DB8F5, V(0, 0.18f, 0), V(0, 0.2f, 0), 0.44f, 0.44f, 16);
    cylinder(g, 0xA89A80, V(0, 0.2f, 0), V(0, 0.56f, 0), 0.07f, 0.06f, 8);
    cylinder(g, 0xA89A80, V(0, 0.54f, 0), V(0, 0.68f, 0), 0.08f, 0.26f, 12);
    cylinder(g, 0x5DB8F5, V(0, 0.68f, 0), V(0, 0.69f, 0), 0.23f, 0.23f, 12);
    cylinder(g, 0xB8AA90, V(0, 0.68f, 0), V(0, 0.8f, 0), 0.04f, 0.03f, 8);
    cylinder(g, 0xB8AA90, V(0, 0.8f, 0), V(0, 0.85f, 0), 0.05f, 0.0f, 8);
}

// ---- the county's landmarks -----------------------------------------------------------------

static void office(Gen *g)
{
    const u32 teal = 0x1F8A8A, walls = CREAM;
    span(g, walls, V(-0.5f, 0, -0.3f), V(0.5f, 0.8f, 0.3f));
    gable(g, 0x4A5563, V(0, 0.8f, 0), 1.06f, 0.7f, 0.3f, false);
    span(g, teal, V(-0.51f, 0, -0.31f), V(0.51f, 0.06f, 0.31f));     // the plinth
    span(g, teal, V(-0.51f, 0.39f, -0.31f), V(0.51f, 0.43f, 0.31f)); // between the storeys
    span(g, teal, V(-0.51f, 0.77f, -0.31f), V(0.51f, 0.81f, 0.31f)); // the eaves
    // Windows on both storeys, front and back; the door under a teal hood.
    for (u32 side = 0; side < 2; side++) {
        const f32 face = side ? -0.3f : 0.3f, sgn = side ? -1.0f : 1.0f;
        for (u32 r = 0; r < 2; r++)
            for (i32 i = -2; i <= 2; i++) {
                if (r == 0 && side == 0 && i == 0) continue;
                const f32 x = 0.19f * (f32)i, y = 0.23f + 0.38f * (f32)r;
                box(g, teal, V(x, y, face + sgn * 0.006f), V(0.12f, 0.17f, 0.02f));
                box(g, GLASS, V(x, y, face + sgn * 0.014f), V(0.08f, 0.13f, 0.02f));
            }
    }
    span(g, teal, V(-0.09f, 0.06f, 0.3f), V(0.09f, 0.34f, 0.315f));
    span(g, DARK_TIMBER, V(-0.07f, 0.06f, 0.31f), V(0.07f, 0.31f, 0.322f));
    span(g, teal, V(-0.13f, 0.35f, 0.3f), V(0.13f, 0.38f, 0.4f));
    // The tower at the +x end; its flat roof is the highest point, where the vane stands.
    const f32 tx = 0.21f, tz = -0.03f, th = 0.14f;
    span(g, walls, V(tx - th, 0.8f, tz - th), V(tx + th, 1.38f, tz + th));
    span(g, teal, V(tx - th - 0.01f, 1.2f, tz - th - 0.01f), V(tx + th + 0.01f, 1.24f, tz + th + 0.01f));
    for (u32 k = 0; k < 4; k++) { // a window on each face
        const f32 dx = k == 0 ? th : k == 1 ? -th : 0, dz = k == 2 ? th : k == 3 ? -th : 0;
        const v3 size = dx != 0 ? V(0.02f, 0.12f, 0.09f) : V(0.09f, 0.12f, 0.02f);
        box(g, GLASS, V(tx + dx * 1.07f, 1.07f, tz + dz * 1.07f), size);
    }
    span(g, teal, V(tx - th - 0.03f, 1.38f, tz - th - 0.03f), V(tx + th + 0.03f, 1.5f, tz + th + 0.03f));
}

static void boulder(Gen *g)
{
    rock(g, 0x9A958B, V(0, 0.28f, 0), V(0.36f, 0.3f, 0.32f), 1);
    rock(g, 0x8E897F, V(0.27f, 0.17f, 0.12f), V(0.24f, 0.19f, 0.22f), 5);
    rock(g, 0xA29D93, V(-0.28f, 0.14f, -0.1f), V(0.22f, 0.16f, 0.26f), 9);
    rock(g, 0x948F85, V(0.05f, 0.09f, 0.27f), V(0.15f, 0.1f, 0.13f), 14);
}

static void bridge(Gen *g)
{
    const u32 stone = 0xB9B2A4, dark = 0x5E5A52;
    // The body of spandrel walls, the deck and its low parapets at the top.
    span(g, stone, V(-6.8f, 0, -2.6f), V(6.8f, 2.4f, 2.6f));
    span(g, 0xA39C8E, V(-6.8f, 2.4f, -2.6f), V(6.8f, 2.6f, 2.6f));
    for (i32 s = -1; s <= 1; s += 2) {
        span(g, stone, V(-6.8f, 2.2f, 2.6f * (f32)s - 0.2f), V(6.8f, 3.0f, 2.6f * (f32)s + 0.2f));
        span(g, 0xCFC8BA, V(-6.8f, 2.95f, 2.6f * (f32)s - 0.22f), V(6.8f, 3.0f, 2.6f * (f32)s + 0.22f));
    }
    // Three dark arches through it, each under a ring of voussoirs; cutwaters at the piers.
    const f32 ax[3] = {-4.4f, 0.0f, 4.4f}, ar[3] = {1.35f, 1.85f, 1.35f};
    for (u32 a = 0; a < 3; a++) {
        PgMesh half;
        pg_mesh_init(&half, g->arena, 64, 192);
        PgCylinderDesc d{};
        d.radius_top = d.radius_bottom = ar[a];
        d.height = 5.3f;
        d.radial_segments = 8;
        d.theta_start = -1.57079633f;
        d.theta_length = 3.14159265f;
        pg_cylinder(&half, &d);
        MeshBuilderPart p = paint(dark);
        const mat4 m = turned(V(ax[a], 0, 0), 0, -6); // the half above the water
        mesh_builder_append(g->b, &p, &m, &half);
        for (i32 s = -1; s <= 1; s += 2) {
            PgTorusDesc t{};
            t.radius = ar[a] + 0.12f;
            t.tube = 0.14f;
            t.radial_segments = 4;
            t.tubular_segments = 8;
            t.arc = 3.14159265f;
            MeshBuilderPart r = paint(0xA9A294);
            const mat4 tm = turned(V(ax[a], 0, 2.6f * (f32)s), 1, 0);
            mesh_builder_torus(g->b, &r, &tm, &t);
        }
    }
    for (i32 pier = -1; pier <= 1; pier += 2)
        for (i32 s = -1; s <= 1; s += 2) {
            const f32 x = 2.2f * (f32)pier, z = 2.6f * (f32)s;
            const v2 nose[3] = {{x - 0.55f, z}, {x + 0.55f, z}, {x, z + 0.7f * (f32)s}};
            extrude(g, stone, nose, 3, 0, 1.6f);
        }
}

static void pier(Gen *g)
{
    // Piles in pairs every 3 units, cross beams on them, then the deck of planks at the top.
    for (i32 i = 0; i < 8; i++) {
        const f32 x = -10.5f + 3.0f * (f32)i;
        for (i32 s = -1; s <= 1; s += 2)
            cylinder(g, DARK_TIMBER, V(x, 0, 1.45f * (f32)s), V(x, 1.75f, 1.45f * (f32)s), 0.16f, 0.14f, 6);
        span(g, DARK_TIMBER, V(x - 0.15f, 1.5f, -2.0f), V(x + 0.15f, 1.75f, 2.0f));
    }
    for (u32 k = 0; k < 12; k++) // planks in two tones
        span(g, k % 2 ? TIMBER : 0x94724F, V(-12.0f + 2.0f * (f32)k, 1.75f, -1.6f), V(-10.02f + 2.0f * (f32)k, 2.0f, 1.6f));
}

static void boat(Gen *g)
{
    const v2 hull[5] = {{-0.5f, -0.15f}, {0.22f, -0.175f}, {0.5f, 0}, {0.22f, 0.175f}, {-0.5f, 0.15f}};
    const v2 keel[5] = {{-0.44f, -0.07f}, {0.16f, -0.08f}, {0.38f, 0}, {0.16f, 0.08f}, {-0.44f, 0.07f}};
    extrude(g, 0x24507E, keel, 5, 0, 0.08f);
    extrude(g, 0x2F6FB0, hull, 5, 0.08f, 0.24f);
    v2 stripe[5];
    for (u32 i = 0; i < 5; i++) stripe[i] = v2{hull[i].x * 1.01f, hull[i].y * 1.04f};
    extrude(g, 0xF7F5EE, stripe, 5, 0.24f, 0.28f);
    extrude(g, 0x2F6FB0, hull, 5, 0.28f, 0.31f);
    span(g, 0xF2EEE2, V(-0.38f, 0.31f, -0.1f), V(-0.12f, 0.5f, 0.1f)); // the cabin
    span(g, GLASS, V(-0.125f, 0.38f, -0.07f), V(-0.11f, 0.46f, 0.07f));
    span(g, DARK_ROOF, V(-0.4f, 0.5f, -0.12f), V(-0.1f, 0.53f, 0.12f));
    cylinder(g, 0x5A4634, V(0.1f, 0.31f, 0), V(0.1f, 0.9f, 0), 0.016f, 0.012f, 6);
    cylinder(g, 0x5A4634, V(0.1f, 0.42f, 0), V(0.38f, 0.42f, 0), 0.01f, 0.01f, 6); // the boom
    span(g, 0xD9A441, V(0.2f, 0.31f, -0.06f), V(0.32f, 0.37f, 0.06f)); // a crate of the catch
}

static void lighthouse(Gen *g)
{
    const u32 red = 0xC8584A, white = 0xF2F0EA;
    rock(g, 0x8C877E, V(0, 0.1f, 0), V(0.42f, 0.16f, 0.38f), 3);
    rock(g, 0x7F7A71, V(0.3f, 0.08f, 0.2f), V(0.22f, 0.12f, 0.28f), 7);
    rock(g, 0x96918A, V(-0.3f, 0.07f, -0.2f), V(0.24f, 0.11f, 0.26f), 11);
    cylinder(g, white, V(0, 0.12f, 0), V(0, 1.1f, 0), 0.2f, 0.14f, 12);
    // Red bands: short frustums just proud of the tower.
    const f32 bands[2][2] = {{0.42f, 0.56f}, {0.76f, 0.9f}};
    for (const auto &bd : bands) {
        const f32 r0 = 0.2f - 0.06f * (bd[0] - 0.12f) / 0.98f + 0.006f, r1 = 0.2f - 0.06f * (bd[1] - 0.12f) / 0.98f + 0.006f;
        cylinder(g, red, V(0, bd[0], 0), V(0, bd[1], 0), r0, r1, 12);
    }
    span(g, DARK_TIMBER, V(-0.04f, 0.12f, 0.17f), V(0.04f, 0.3f, 0.21f)); // the door
    cylinder(g, DARK_ROOF, V(0, 1.1f, 0), V(0, 1.14f, 0), 0.2f, 0.2f, 12); // the gallery
    cylinder(g, WARM_GLASS, V(0, 1.14f, 0), V(0, 1.3f, 0), 0.12f, 0.12f, 8); // the lantern's warm window
    for (i32 k = 0; k < 24; k += 6) { // its dark frame
        const v3 c = V(0.122f * tcos(k + 3), 1.22f, 0.122f * tsin(k + 3));
        box(g, 0x2E3338, c, V(0.025f, 0.16f, 0.025f));
    }
    cylinder(g, 0x2E3338, V(0, 1.3f, 0), V(0, 1.42f, 0), 0.15f, 0.02f, 8);
    cylinder(g, 0x2E3338, V(0, 1.41f, 0), V(0, 1.45f, 0), 0.02f, 0.0f, 6);
    // The keeper's hut on the rock.
    span(g, white, V(0.16f, 0.12f, 0.08f), V(0.46f, 0.32f, 0.34f));
    gable(g, red, V(0.31f, 0.32f, 0.21f), 0.36f, 0.32f, 0.13f, false);
    span(g, GLASS, V(0.25f, 0.2f, 0.34f), V(0.33f, 0.27f, 0.35f));
}

typedef void (*Generator)(Gen *);
static const Generator k_generators[SCENE_MODEL_COUNT] = {
    house_a, house_b, house_c, barn, bridge, mill, boulder, office, house_blue,
    house_red, windmill, stall, fountain, lighthouse, pier, boat, harbour_house};

// ---- public ---------------------------------------------------------------------------------

const char *scene_model_name(u32 index) { return index < SCENE_MODEL_COUNT ? k_names[index] : nullptr; }

i32 scene_model_find(const char *name)
{
    for (u32 i = 0; i < SCENE_MODEL_COUNT; i++)
        if (strcmp(k_names[i], name) == 0) return (i32)i;
    return -1;
}

bool scene_model_generate(u32 index, Arena *arena, SceneModelMesh *out)
{
    memset(out, 0, sizeof *out);
    if (index >= SCENE_MODEL_COUNT) return false;
    MeshBuilder b;
    MeshBuilderDesc d{};
    d.slot_count = 1;
    d.vertex_capacity = 4096;
    d.index_capacity = 8192;
    mesh_builder_begin(&b, arena, &d);
    Gen g{&b, arena};
    k_generators[index](&g);
    const PgMesh *m = &b.slots[0];
    const u32 n = m->positions.count, ni = m->indices.count / 3 * 3;
    if (n == 0 || n > 65535) return false;
    aabb box = pg_mesh_bounds(m);
    // Onto the model origin: base at y 0, centred on x and z.
    const v3 shift = V(-(box.min.x + box.max.x) * 0.5f, -box.min.y, -(box.min.z + box.max.z) * 0.5f);
    Allocator al;
    arena_allocator(&al, arena);
    out->positions = (v3 *)al.alloc(al.user, (u64)n * sizeof(v3), 16, 0);
    out->normals = (v3 *)al.alloc(al.user, (u64)n * sizeof(v3), 16, 0);
    out->uvs = (v2 *)al.alloc(al.user, (u64)n * sizeof(v2), 16, 0);
    out->colors = (v4 *)al.alloc(al.user, (u64)n * sizeof(v4), 16, 0);
    out->indices = (u16 *)al.alloc(al.user, (u64)(ni ? ni : 1) * sizeof(u16), 16, 0);
    for (u32 v = 0; v < n; v++) {
        const v3 p = m->positions.data[v];
        out->positions[v] = V(p.x + shift.x, p.y + shift.y, p.z + shift.z);
        out->normals[v] = m->normals.data[v];
        out->uvs[v] = m->uvs.data[v];
        v4 c = m->colors.data[v];
        c = v4{c.x < 1.0f ? c.x : 1.0f, c.y < 1.0f ? c.y : 1.0f, c.z < 1.0f ? c.z : 1.0f, 1.0f};
        out->colors[v] = c;
    }
    for (u32 i = 0; i < ni; i++) out->indices[i] = (u16)m->indices.data[i];
    out->vertex_count = n;
    out->index_count = ni;
    out->bounds = aabb{V(box.min.x + shift.x, 0, box.min.z + shift.z), V(box.max.x + shift.x, box.max.y + shift.y, box.max.z + shift.z)};
    return true;
}

void *scene_model_blob(u32 index, const char *material_path, Allocator *alloc, u32 *out_size)
{
    Arena *arena = arena_create(JX_MB(256), JX_MB(1), __FILE__, __LINE__);
    SceneModelMesh mesh;
    void *blob = nullptr;
    if (scene_model_generate(index, arena, &mesh)) {
        MeshEncodeInput in{};
        in.vertex_count = mesh.vertex_count;
        in.index_count = mesh.index_count;
        in.indices = mesh.indices;
        in.positions = mesh.positions;
        in.normals = mesh.normals;
        in.uvs = mesh.uvs;
        in.colors = mesh.colors;
        blob = cook_single_mesh_blob(k_names[index], &in, material_path, alloc, out_size);
    }
    arena_destroy(arena);
    return blob;
}
