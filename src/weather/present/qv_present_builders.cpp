// qv_present_builders.cpp: houses, trees and the town builders. Seeds and constants are part of
// the look: the same map must always give the same props.
#include "weather/present/qv_present_builders.h"

#include <math.h>

// Turns positions, sizes and colours into boxes, spheres, cylinders and cones that are added to a
// MeshBuilder. Small wrappers near the top build the matrices and pass the pointers; the house,
// crown and conifer shapes stand on them, and the town builders mix those shapes with loose parts.
// Local offsets are turned by yawed or qrot and then added to a world position, while the matching
// rotation goes to the part itself. The functions share no changing state except the builder, and
// those that need a site, an office or a bridge return without adding parts when there is none.
static const u32 G1 = 0x9E3779B1u; // the golden-ratio multipliers the seeds are made of
static const u32 G2 = 0x9E37u;

static v3 V(f32 x, f32 y, f32 z) { return v3{x, y, z}; }

void qv_place(m4 *m, v3 p, quat q, v3 s)
{
    const f32 t[3] = {p.x, p.y, p.z}, r[4] = {q.x, q.y, q.z, q.w}, k[3] = {s.x, s.y, s.z};
    qv_trs_matrix(m, t, r, k);
}

static void place(m4 *m, v3 p, quat q, v3 s) { qv_place(m, p, q, s); }

// The product applies b first and a second when the result is used by qrot. So qv_quat_mul(q,
// tilt) tilts a part in its own frame and then yaws it; swapping the arguments would tilt about a
// world axis instead.
quat qv_quat_mul(quat a, quat b)
{
    return quat{a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
                a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

// A local (x, z) offset turned by a yaw.
static v3 yawed(f32 x, f32 y, f32 z, f32 yaw)
{
    // A positive yaw carries local +z towards world +x: at a quarter turn (0, 0, 1) becomes (1, 0,
    // 0), and local +x becomes -z. Parts placed by this offset also take qv_yaw_quat of the same
    // angle, so both must turn the same way or the parts drift from their building.
    f32 c = cosf(yaw), s = sinf(yaw);
    return V(x * c + z * s, y, -x * s + z * c);
}

// v rotated by the unit quaternion q.
static v3 qrot(quat q, v3 v)
{
    v3 u = V(q.x, q.y, q.z);
    // t is twice the cross product of the quaternion's vector part with v; adding w * t and the
    // cross product of u with t gives the rotation without building a matrix. This holds only for
    // unit length: any other length also distorts the result.
    v3 t = V(2.0f * (u.y * v.z - u.z * v.y), 2.0f * (u.z * v.x - u.x * v.z), 2.0f * (u.x * v.y - u.y * v.x));
    return V(v.x + q.w * t.x + (u.y * t.z - u.z * t.y), v.y + q.w * t.y + (u.z * t.x - u.x * t.z),
             v.z + q.w * t.z + (u.x * t.y - u.y * t.x));
}

static v3 add(v3 a, v3 b) { return V(a.x + b.x, a.y + b.y, a.z + b.z); }

void qv_part_box(MeshBuilder *b, const MeshBuilderPart *part, v3 p, quat q, v3 size)
{
    m4 m;
    // The matrix keeps scale 1 because the size goes to the builder separately; putting it in both
    // places would apply it twice.
    place(&m, p, q, V(1, 1, 1));
    mesh_builder_box(b, part, &m, &size);
}

void qv_part_sphere(MeshBuilder *b, const MeshBuilderPart *part, v3 p, quat q, v3 scale, u32 segments, u32 rings)
{
    m4 m;
    place(&m, p, q, scale);
    mesh_builder_sphere(b, part, &m, segments, rings);
}

static void box(MeshBuilder *b, const MeshBuilderPart *part, v3 p, quat q, v3 size) { qv_part_box(b, part, p, q, size); }
static void sphere(MeshBuilder *b, const MeshBuilderPart *part, v3 p, quat q, v3 scale, u32 segments, u32 rings)
{
    qv_part_sphere(b, part, p, q, scale, segments, rings);
}

static void cylinder(MeshBuilder *b, const MeshBuilderPart *part, v3 from, v3 to, f32 r0, f32 r1, u32 sides)
{
    mesh_builder_cylinder(b, part, &from, &to, r0, r1, sides);
}

static void cone(MeshBuilder *b, const MeshBuilderPart *part, v3 base, v3 tip, f32 r, u32 sides)
{
    mesh_builder_cone(b, part, &base, &tip, r, sides);
}

static const quat IDENTITY = {0, 0, 0, 1};

MeshBuilderPart qv_standard_part(u32 slot, u32 rgb)
{
    // Zeroing first leaves the fields not set here at zero, so callers may override single fields
    // afterwards, as the dead tree does with its gradient.
    MeshBuilderPart p{};
    p.slot = slot;
    p.color = mesh_builder_color_from_hex(rgb);
    p.gradient_bottom = 0.8f;
    p.gradient_top = 1.05f;
    p.flat = 1;
    return p;
}

// The walls are one box standing on base, and the roof is two slabs leaning together over a ridge
// along local x. The gable slopes therefore face local +z and -z, and size.z sets the roof's
// height as well as the house's depth.
void qv_town_house(MeshBuilder *b, u32 slot, v3 base, f32 yaw, v3 size, u32 wall_rgb, u32 roof_rgb)
{
    MeshBuilderPart wall = qv_standard_part(slot, wall_rgb), roof = qv_standard_part(slot, roof_rgb);
    quat q = qv_yaw_quat(yaw);
    box(b, &wall, add(base, V(0, size.y * 0.5f, 0)), q, size);
    for (i32 i = -1; i <= 1; i += 2) {
        f32 fi = (f32)i;
        // The slab centres sit 0.26 of the depth either side of the ridge. Each slab is 0.62 of
        // the depth long and reaches about 0.252 of it sideways once tilted, so the inner edges
        // almost meet and the outer ones end just past the walls.
        v3 c = add(base, yawed(0, size.y + 0.22f * size.z, 0.26f * fi * size.z, yaw));
        // A quaternion holds half the angle, so 0.31 here is a tilt of 0.62 radians, about 35
        // degrees. The sign of fi makes the outer edge of each slab the lower one.
        quat tilt = {sinf(0.31f * fi), 0, 0, cosf(0.31f * fi)};
        box(b, &roof, c, qv_quat_mul(q, tilt), V(size.x + 0.5f, 0.22f, 0.62f * size.z));
    }
}

// One darkened main blob is ringed by n smaller ones, the last of which is set near the middle as
// a cap. With n of 0 the loop never runs, so neither n - 1 nor the division by n is reached. segs
// must be well above 1, since satellites use segs - 1 rings and an unsigned 0 would wrap to a huge
// count.
void qv_prop_crown(MeshBuilder *b, const MeshBuilderPart *part, v3 centre, f32 s, u32 seed, u32 n, u32 segs)
{
    MeshBuilderPart main = *part;
    main.color.x *= 0.8f, main.color.y *= 0.86f, main.color.z *= 0.9f;
    f32 yaw = 2.0f * 3.14f * qv_unit((seed * G1) ^ 0x3B1E7D68u);
    sphere(b, &main, centre, qv_yaw_quat(yaw), V(s, 0.86f * s, s), segs + 2, segs);
    for (u32 i = 0; i < n; i++) {
        MeshBuilderPart sat = *part;
        f32 a = qv_unit((seed * G1 + 0xCC623A9Bu) ^ (i * G2 + 0x3B0B54BFu)) - 0.5f;
        // One draw drives all three channels, so a blob shifts as a whole between warm and cool:
        // at a = 0.5 red rises 15 percent, green 6, and blue falls 15.
        sat.color.x *= 1.0f + 0.3f * a, sat.color.y *= 1.0f + 0.12f * a, sat.color.z *= 1.0f - 0.3f * a;
        // Satellites are spread evenly round the circle and then pushed on by a seeded amount, so
        // they stay spread out without looking regular.
        f32 theta = 1.1f * qv_unit((i * G2 + 0x3B24AB8Eu) ^ (seed * G1)) + 6.2832f * (f32)i / (f32)n;
        f32 height, radial, size, vertical;
        if (i == n - 1) {
            height = 0.62f, radial = 0.12f, size = 0.66f, vertical = 0.5544f;
        } else {
            height = 0.18f + 0.32f * qv_unit((i * G1) ^ (seed * G2 + 0x3B0D2F64u));
            radial = 0.58f + 0.16f * qv_unit((seed * G1 + 0x538453D7u) ^ (i * G2 + 0x3B0B54BFu));
            f32 e = qv_unit((i * G2 + 0x3B2AD9B4u) ^ (seed * G1));
            // Both values come from the same e, which keeps the height at 0.84 of the width for
            // every size; the fixed cap keeps the same ratio, 0.5544 to 0.66.
            size = 0.5f + 0.16f * e, vertical = 0.42f + 0.1344f * e;
        }
        v3 p = add(centre, V(radial * s * cosf(theta), height * s, radial * s * sinf(theta)));
        sphere(b, &sat, p, qv_yaw_quat(theta), V(size * s, vertical * s, size * s), segs + 1, segs - 1);
    }
}

void qv_prop_conifer(MeshBuilder *b, const MeshBuilderPart *part, v3 base, f32 s, u32 seed, u32 tiers, u32 sides)
{
    for (u32 i = 0; i < tiers; i++) {
        f32 m = (f32)i / (f32)tiers;
        v3 foot = add(base, V(0, s * (0.7f + 2.6f * m), 0));
        v3 tip = add(base, V(s * 0.2f * (qv_unit((i * G2 + 0x3B0B54BFu) ^ (seed * G1)) - 0.5f), s * (2.9f + 1.7f * m),
                             s * 0.2f * (qv_unit((seed * G2 + 0x3B0B54BFu) ^ (i * G1)) - 0.5f)));
        cone(b, part, foot, tip, s * (1.45f - 0.75f * m), sides);
    }
}

// Picks a trunk with stacked cones or a trunk with a round crown. Both kinds leave flat at zero,
// unlike qv_standard_part, and no random draw is shared between the two branches.
void qv_prop_tree(MeshBuilder *b, u32 slot, v3 base, f32 s, u32 conifer, f32 mix, u32 seed)
{
    MeshBuilderPart trunk{};
    trunk.slot = slot;
    trunk.color = mesh_builder_color_from_hex(0x6E4B30);
    trunk.gradient_bottom = 0.7f, trunk.gradient_top = 1.0f;
    MeshBuilderPart leaf{};
    leaf.slot = slot;
    leaf.gradient_bottom = 0.55f;
    leaf.gradient_top = conifer ? 1.04f : 1.0f;
    v4 a = mesh_builder_color_from_hex(conifer ? 0x487A49 : 0x80A05E);
    v4 c = mesh_builder_color_from_hex(conifer ? 0x34613C : 0x5E7F45);
    // mix runs from the darker colour c at 0 to the lighter a at 1. It is not clamped, so a value
    // outside that range overshoots both colours.
    leaf.color = v4{c.x + mix * (a.x - c.x), c.y + mix * (a.y - c.y), c.z + mix * (a.z - c.z), 1.0f};
    if (conifer) {
        // The trunk ends at 0.9 * s, above the lowest cone's foot at 0.7 * s, so no gap shows
        // between them.
        cylinder(b, &trunk, base, add(base, V(0, 0.9f * s, 0)), 0.2f * s, 0.15f * s, 6);
        qv_prop_conifer(b, &leaf, base, s, seed, 3, 9);
        return;
    }
    v3 top = add(base, V((qv_unit((seed * G1) ^ 0x3B0BF2F6u) - 0.5f) * 0.5f * s, 1.4f * s,
                         (qv_unit((seed * G1) ^ 0x3B0C912Du) - 0.5f) * 0.5f * s));
    cylinder(b, &trunk, base, top, 0.22f * s, 0.14f * s, 6);
    // The crown takes x and z from the leaning trunk top but its height from the base, so the lean
    // moves it sideways and never up or down.
    qv_prop_crown(b, &leaf, V(top.x, base.y + 2.25f * s, top.z), 1.35f * s, seed, 4, 6);
}

void qv_prop_dead_tree(MeshBuilder *b, u32 slot, v3 base, f32 s, u32 seed)
{
    MeshBuilderPart part = qv_standard_part(slot, 0x2A2522);
    part.gradient_bottom = 0.7f, part.gradient_top = 1.0f;
    // The lean is not multiplied by s, so small and large dead trees lean by the same distance.
    f32 l = 0.4f * (qv_unit((seed * G1) ^ 0x3B0D2F64u) - 0.5f);
    cylinder(b, &part, base, add(base, V(l, 2.6f * s, 0)), 0.2f * s, 0.06f * s, 5);
    for (u32 i = 0; i < 3; i++) {
        // The feet lie at 0.45, 0.6 and 0.75 of the way up. Scaling both the lean and the height
        // by t keeps each foot on the slanted trunk's axis.
        f32 t = 0.45f + 0.15f * (f32)i;
        v3 foot = add(base, V(l * t, 2.6f * s * t, 0));
        // The 2.2 radian step is larger than the 0.8 span of the jitter, so the branches point in
        // clearly different directions.
        f32 angle = 0.8f * qv_unit((i * G2 + 0x3B0B54BFu) ^ (seed * G1)) + 2.2f * (f32)i;
        cylinder(b, &part, foot, add(foot, V(0.9f * s * cosf(angle), 0.7f * s, 0.9f * s * sinf(angle))), 0.07f * s,
                 0.02f * s, 4);
    }
}

void qv_town_garden(MeshBuilder *b, const QvHeroProp *prop)
{
    quat q = {prop->rotation[0], prop->rotation[1], prop->rotation[2], prop->rotation[3]};
    v3 p = V(prop->position[0], prop->position[1], prop->position[2]);
    // Offsets turn with the prop's full rotation, but its scale is not applied, so the garden
    // keeps one size whatever the prop's scale. The rotation must be a unit quaternion.
    auto at = [&](f32 x, f32 y, f32 z) { return add(p, qrot(q, V(x, y, z))); };
    MeshBuilderPart wall = qv_standard_part(0, 0xC9BFA8), shed = qv_standard_part(0, 0x8A6A48);
    MeshBuilderPart bed = qv_standard_part(0, 0x6B4E36), mound = qv_standard_part(0, 0x6CC04A);
    box(b, &wall, at(0, 0.4f, -6.5f), q, V(8, 0.8f, 0.4f));
    box(b, &shed, at(3.2f, 0.9f, -4.5f), q, V(1.8f, 1.8f, 1.6f));
    for (u32 i = 0; i < 3; i++) {
        // The beds sit at local x -2.5, -0.9 and 0.7; being 1.1 wide, they leave 0.5 between
        // neighbours.
        v3 c = at(1.6f * (f32)i - 2.5f, 0.15f, -4.2f);
        box(b, &bed, c, q, V(1.1f, 0.3f, 2.4f));
        sphere(b, &mound, add(c, V(0, 0.35f, 0)), q, V(0.5f, 0.3f, 1.0f), 5, 3);
    }
}

// P.y is the level the square is built up from, and f is where the plinth's side begins below it.
// Posts and stalls are placed by angle round P, and all the parts go into slot 1.
void qv_town_market_square(MeshBuilder *b, v3 P, f32 f)
{
    MeshBuilderPart plinth = qv_standard_part(1, 0xA89A80), paving = qv_standard_part(1, 0xD8CDB4);
    cylinder(b, &plinth, V(P.x, f, P.z), V(P.x, P.y + 0.1f, P.z), 15.5f, 15.5f, 28);
    // The paving's top is 0.04 above the plinth's, so the two faces do not flicker against each
    // other, and its smaller radius leaves a rim of 1 unit.
    cylinder(b, &paving, V(P.x, P.y + 0.02f, P.z), V(P.x, P.y + 0.14f, P.z), 14.5f, 14.5f, 28);
    MeshBuilderPart post = qv_standard_part(1, 0x2B3440), lamp = qv_standard_part(1, 0xFFE2A0);
    MeshBuilderPart banner = qv_standard_part(1, 0x24467E), emblem = qv_standard_part(1, 0xE8B83A);
    for (u32 i = 0; i < 6; i++) {
        // The step is a sixth of a turn. Stalls start at 1.02 instead of 0.5, about half a step
        // further round, so each stands between two posts.
        f32 a = 1.0471834f * (f32)i + 0.5f;
        f32 x = P.x + 13.0f * cosf(a), z = P.z + 13.0f * sinf(a);
        cylinder(b, &post, V(x, P.y, z), V(x, P.y + 3.6f, z), 0.1f, 0.08f, 6);
        box(b, &lamp, V(x, P.y + 3.75f, z), IDENTITY, V(0.4f, 0.5f, 0.4f));
        if (i % 2 == 0) {
            // The angle grows from +x to +z while a yaw turns +x towards -z, hence the minus sign.
            // Local x then points out from the centre, and the thin banner shows its broad face to
            // the square.
            box(b, &banner, V(x, P.y + 2.6f, z), qv_yaw_quat(-a), V(0.05f, 1.6f, 0.8f));
            // At 0.07 thick against the banner's 0.05, the emblem stands 0.01 proud on both sides.
            box(b, &emblem, V(x, P.y + 2.7f, z), qv_yaw_quat(-a), V(0.07f, 0.45f, 0.45f));
        }
    }
    MeshBuilderPart counter = qv_standard_part(1, 0x9A7048);
    MeshBuilderPart slats[2] = {qv_standard_part(1, 0xF7F2E6), qv_standard_part(1, 0xE24B3B)};
    for (u32 i = 0; i < 6; i++) {
        f32 bb = 1.0471834f * (f32)i + 1.02f;
        v3 S = V(P.x + 9.5f * cosf(bb), P.y, P.z + 9.5f * sinf(bb));
        quat q = qv_yaw_quat(-bb);
        box(b, &counter, V(S.x, P.y + 0.5f, S.z), q, V(1.2f, 1.0f, 2.6f));
        // This tilts the awning by -0.3 radians about its own z axis, so its outer edge is the low
        // one. The cosine needs no minus sign because it is even.
        quat tilt = qv_quat_mul(q, quat{0, 0, sinf(-0.15f), cosf(0.15f)});
        // The slats lie 0.73 apart and are 0.74 wide, so they overlap slightly and the striped
        // awning has no gaps.
        for (u32 j = 0; j < 4; j++)
            box(b, &slats[j % 2], add(S, yawed(0.2f, 2.3f, 0.73f * (f32)j - 1.1f, -bb)), tilt, V(2.2f, 0.08f, 0.74f));
    }
}

// Looks for flat ground along a line from the town centre and builds nothing if ten tries fail.
// The school house, its bell tower and the yard then share one yaw and the ground height g that
// was found.
void qv_town_school(const QvTownContext *ctx, const QvWorld *world, MeshBuilder *b)
{
    f32 x = ctx->land->town_centre[0] + 22.0f, z = ctx->land->town_centre[1] + 66.0f, g = 0.0f;
    bool found = false;
    for (u32 i = 0; i < 10 && !found; i++) {
        // The move comes at the start of each later try, so when a spot is found x and z still
        // hold that spot, and the first try uses the unmoved start.
        if (i > 0) x += 12.0f, z += 8.0f;
        found = qv_land_flat_spot(ctx->land, world, x, z, 8.0f, &g, 0);
    }
    if (!found) return;
    const f32 yaw = 0.2f;
    quat q = qv_yaw_quat(yaw);
    v3 site = V(x, g, z);
    qv_town_house(b, 2, site, yaw, V(13, 5, 7.5f), 0xC8684A, 0x3D6FB8);
    MeshBuilderPart white = qv_standard_part(2, 0xF4F0E4), gold = qv_standard_part(2, 0xE8B83A);
    MeshBuilderPart grass = qv_standard_part(2, 0x79C452);
    // The house ridge is about 0.4 * 7.5 = 3 above the 5 unit walls, so this box, from 6.9 to 8.7,
    // straddles it. The four-sided cone starts exactly on its top.
    box(b, &white, V(x, g + 7.8f, z), q, V(1.6f, 1.8f, 1.6f));
    sphere(b, &gold, V(x, g + 7.9f, z), IDENTITY, V(0.45f, 0.45f, 0.45f), 6, 4);
    cone(b, &gold, V(x, g + 8.7f, z), V(x, g + 10.2f, z), 1.2f, 4);
    box(b, &grass, add(site, yawed(0, 0.05f, 13, yaw)), q, V(18, 0.1f, 11));
    // Its top is 0.06 above the grass, enough to keep the centre line from being lost in the lawn.
    box(b, &white, add(site, yawed(0, 0.11f, 13, yaw)), q, V(0.2f, 0.1f, 11));
    for (i32 k = -1; k <= 1; k += 2) box(b, &white, add(site, yawed(8.6f * (f32)k, 0.95f, 13, yaw)), q, V(0.15f, 1.8f, 3));
}

// Hangs spans of 10 units along x, each with a pair of poles at its start and ten pennants after
// it. A span that begins before street_end is built in full, so flags can pass that limit.
void qv_town_bunting(const QvTownContext *ctx, const QvWorld *world, MeshBuilder *b, f32 street_end)
{
    const QvLandPath *road = qv_land_town_road(ctx->land);
    f32 Z = road ? road->points[0][1] : ctx->land->town_centre[1];
    f32 x0 = ctx->bridge.present ? ctx->bridge.x + 8.0f : ctx->land->town_centre[0] - 24.0f;
    MeshBuilderPart pole = qv_standard_part(3, 0x8A6A48);
    MeshBuilderPart flags[4] = {qv_standard_part(3, 0xE24B3B), qv_standard_part(3, 0xF2C53D),
                                qv_standard_part(3, 0x2F6FB0), qv_standard_part(3, 0xF7F2E6)};
    for (f32 x = x0; x < street_end; x += 10.0f) {
        f32 h = 0.6f;
        bool outside = x < 0.0f || x > 160.0f || Z < 0.0f || Z > 96.0f;
        // Inside the 160 by 96 map the height is fixed at 0.6; outside it the land is probed.
        // Resetting h after a failed probe keeps the span from using whatever the call left there.
        if (outside && !qv_land_flat_spot(ctx->land, world, x, Z + 6.0f, 0.0f, &h, 0)) h = 0.6f;
        for (i32 k = -1; k <= 1; k += 2) {
            f32 z = Z + 3.4f * (f32)k;
            cylinder(b, &pole, V(x, h, z), V(x, h + 4.2f, z), 0.09f, 0.07f, 5);
        }
        for (u32 j = 0; j < 10; j++) {
            f32 t = (f32)j + 0.5f;
            // The sine of pi * t / 10 is zero at both ends of the span and largest in the middle,
            // where the line sags 0.7. The z term weaves about twice across the street and stays
            // within the poles at 3.4.
            v3 base = V(x + t, h + 4.0f - 0.7f * sinf(0.31415927f * t), Z + 3.2f * sinf(1.2600001f * t));
            // x can be negative, and turning a negative float straight into an unsigned value is
            // undefined, so it goes through i32. The mask still gives 0 to 3: x = -14 starts at
            // colour 2.
            cone(b, &flags[((u32)(i32)x + j) & 3], base, V(base.x, base.y - 1.0f, base.z), 0.5f, 3);
        }
    }
}

void qv_town_office_annex(const QvTownContext *ctx, MeshBuilder *b)
{
    // Written as a negated test so that a value that is not a number also skips the annex.
    if (!(ctx->office[3] > 0.0f)) return;
    f32 ox = ctx->office[0], oy = ctx->office[1], oz = ctx->office[2];
    qv_town_house(b, 4, V(ox + 6.254015f, oy, oz + 5.4210057f), 1.9907963f, V(7, 4.2f, 5.2f), 0xEDE0C4, 0x3D6FB8);
    MeshBuilderPart pole = qv_standard_part(4, 0xDADADA), flag = qv_standard_part(4, 0x24467E);
    MeshBuilderPart emblem = qv_standard_part(4, 0xF2F4F7);
    cylinder(b, &pole, V(ox + 6.254015f, oy, oz + 9.421005f), V(ox + 6.254015f, oy + 9.0f, oz + 9.421005f), 0.1f,
             0.07f, 6);
    // The flag is 2.2 wide and centred 1.1 from the pole, so its edge meets the pole's axis.
    box(b, &flag, V(ox + 7.354015f, oy + 8.2f, oz + 9.421005f), IDENTITY, V(2.2f, 1.3f, 0.05f));
    sphere(b, &emblem, V(ox + 7.354015f, oy + 8.2f, oz + 9.461006f), IDENTITY, V(0.45f, 0.3f, 0.05f), 6, 4);
}

void qv_town_flood_marks(const QvTownContext *ctx, MeshBuilder *b)
{
    MeshBuilderPart band = qv_standard_part(5, 0x8E7656), line = qv_standard_part(5, 0x5E4A32);
    for (u32 i = 0; i < ctx->prop_count; i++) {
        const QvHeroProp *p = &ctx->props[i];
        // These checks must come before the lookups below, since row, column and model index fixed
        // tables directly.
        if (p->column < 0 || p->column >= QV_COLS || p->row < 0 || p->row >= QV_ROWS || p->model >= QV_SCENE_MODELS)
            continue;
        if (ctx->cell_water_distance[p->row][p->column] > 3) continue;
        const f32 *bx = ctx->model_bounds[p->model];
        f32 s = p->scale[0];
        f32 w = s * (bx[3] - bx[0]), d = s * (bx[5] - bx[2]);
        quat q = {p->rotation[0], p->rotation[1], p->rotation[2], p->rotation[3]};
        // model_bounds holds the minimum corner and then the maximum. The box centre is scaled and
        // turned before it is added, because a model's origin need not be its middle: bounds of -1
        // to 3 at scale 2 give a width of 8 and a centre 2 along local x.
        v3 c = add(V(p->position[0], p->position[1], p->position[2]),
                   qrot(q, V(s * 0.5f * (bx[0] + bx[3]), s * 0.5f * (bx[1] + bx[4]), s * 0.5f * (bx[2] + bx[5]))));
        f32 y = p->position[1];
        box(b, &band, V(c.x, y + 0.5f, c.z), q, V(0.8f * w + 0.06f, 1.0f, 0.8f * d + 0.06f));
        // The line straddles the top of the band and is 0.06 wider overall, so it stands out 0.03
        // on each side.
        box(b, &line, V(c.x, y + 1.0f, c.z), q, V(0.8f * w + 0.12f, 0.14f, 0.8f * d + 0.12f));
        cylinder(b, &line, V(c.x, y + 0.03f, c.z), V(c.x, y + 0.08f, c.z), 0.76f * w, 0.76f * w, 10);
    }
}

// Scatters up to 90 spots and gives every kept spot a charred stem, ash and two shoots in slot 6.
// Two spots in three also get a living tree in slot 7 on the same foot; there is no early continue
// after it, so the two sets overlap by position and are kept apart by slot.
void qv_town_burnt_slope(const QvTownContext *ctx, const QvWorld *world, MeshBuilder *b)
{
    QvCountyPalette pal = qv_county_palette(ctx->land->land_built_county);
    const f32 inv = 1.0f / 16777216.0f;
    MeshBuilderPart trunk7 = qv_standard_part(7, 0x7A5234), char6 = qv_standard_part(6, 0x2A2522);
    MeshBuilderPart ash = qv_standard_part(6, 0x3A332E), shoot = qv_standard_part(6, 0x8EDB4E);
    for (u32 i = 0; i < 90; i++) {
        // Radius by square root and a turn of the golden angle spread the spots evenly over a disc
        // of radius 40, without clumps or rows.
        f32 r = 40.0f * sqrtf((f32)i / 90.0f), a = 2.39996f * (f32)i;
        f32 x = 34.0f + r * cosf(a), z = -64.0f + r * sinf(a);
        QvLandSample s;
        qv_land_height(ctx->land, world, x, z, 1, &s);
        // Skipping a spot does not disturb the others, because every later value depends on i and
        // not on how many were kept.
        if (s.map_distance < 4.0f || s.stream_distance < 12.0f) continue;
        f32 g = s.height - 0.1f;
        // The 24-bit hash times 2 to the power -24 gives a value from 0 up to, but not including,
        // 1. L then sets the height and thickness of both the living and the burnt tree, so they
        // match.
        f32 L = (f32)qv_prop_hash24(i * 0x8DA6B343u, 0x55ACDD98u) * inv;
        if (i % 3 != 2) {
            MeshBuilderPart leaf{};
            leaf.slot = 7;
            // i % 3 is 0 or 1 here, so crowns take entry 10 or 11 and conifers, on odd i, take 13.
            // For example i = 4 gives 11.
            leaf.color = mesh_builder_color_from_hex(pal.colors[i % 2 ? 13 : 10 + i % 3]);
            leaf.gradient_bottom = 0.55f, leaf.gradient_top = 1.12f;
            if (i % 2)
                qv_prop_conifer(b, &leaf, V(x, g, z), 0.9f + 0.5f * L, i, 2, 7);
            else
                qv_prop_crown(b, &leaf, V(x, g + 2.52f + 1.4f * L, z), 1.62f + 0.9f * L, i, 3, 5);
            cylinder(b, &trunk7, V(x, g, z), V(x, g + 1.44f + 0.8f * L, z), 0.18f + 0.1f * L, 0.135f + 0.075f * L, 5);
        }
        f32 P = 0.6f * (f32)qv_prop_hash24(i * 0x8DA6B343u, 0x05F84D1Au) * inv;
        // The charred stem is twice the living trunk's height and 1.1 times its width at the foot.
        f32 N = 2.88f + 1.6f * L;
        cylinder(b, &char6, V(x, g, z), V(x - 0.3f + P, g + N, z), 0.198f + 0.11f * L, 0.045f + 0.025f * L, 5);
        // The branch starts 55 percent up the stem, with the lean scaled by the same share so that
        // it touches the wood.
        v3 foot = V(x + 0.55f * (P - 0.3f), g + 0.55f * N, z);
        cylinder(b, &char6, foot, add(foot, V(0.8f, 0.6f, 0.3f)), 0.07f, 0.02f, 4);
        // g was lowered by 0.1 to sink the trunks, so the ash disc lies 0.02 to 0.06 above the
        // sampled ground.
        cylinder(b, &ash, V(x, g + 0.12f, z), V(x, g + 0.16f, z), 2.8f, 2.8f, 8);
        for (u32 k = 0; k < 2; k++) {
            f32 sx = x - 2.0f + 4.0f * (f32)qv_prop_hash24((k * 0xD8163841u) ^ (i * 0x8DA6B343u), 0x23F04C17u) * inv;
            // The multipliers of k and i are swapped from the line above to give z its own draw
            // under the same salt.
            f32 sz = z - 2.0f + 4.0f * (f32)qv_prop_hash24((k * 0x8DA6B343u) ^ (i * 0xD8163841u), 0x23F04C17u) * inv;
            f32 tall = 1.0f + (f32)qv_prop_hash24((k * 0xD8163841u) ^ (i * 0x8DA6B343u), 0x2C6ACC7Cu) * inv;
            cone(b, &shoot, V(sx, g + 0.1f, sz), V(sx, g + 0.1f + tall, sz), 0.45f, 5);
        }
    }
}

// Lays broken parapets and a timber frame on the first usable bridge prop, and does nothing if the
// context or the prop list has no bridge. Heights are measured from T, the top of the bridge
// model's scaled bounds.
void qv_town_bridge_repairs(const QvTownContext *ctx, MeshBuilder *b)
{
    if (!ctx->bridge.present) return;
    const QvHeroProp *bridge = nullptr;
    for (u32 i = 0; i < ctx->prop_count && !bridge; i++)
        if (ctx->props[i].column == QV_PROP_BRIDGE_CELL && ctx->props[i].model < QV_SCENE_MODELS) bridge = &ctx->props[i];
    if (!bridge) return;
    f32 T = bridge->position[1] + bridge->scale[0] * ctx->model_bounds[bridge->model][4];
    f32 bx = ctx->bridge.x, bz = ctx->bridge.z, e = ctx->river_east_west, n = ctx->river_north_south;
    // This yaw turns local x to the direction (n, e) in x and z, which is the way the blocks step
    // along.
    quat q = qv_yaw_quat(atan2f(-e, n));
    MeshBuilderPart odd = qv_standard_part(8, 0xF0E2BC), even = qv_standard_part(8, 0xDCC898);
    for (i32 j = -1; j <= 1; j += 2)
        for (i32 k = -4; k <= 4; k++) {
            // Leaves out every third block: k = -2, 1 and 4 on one side and -4, -1 and 2 on the
            // other, so the gaps never face each other. Adding 21 keeps the sum positive, since %
            // of a negative number would be negative or zero.
            if ((k + 7 * j + 21) % 3 == 0) continue;
            f32 fk = (f32)k, fj = (f32)j;
            // Odd k drop by 0.34 and, at 0.36 high, overlap the even course by 0.02; they also
            // take the other colour.
            v3 p = V(bx + 1.25f * fk * n + 2.9f * fj * e, T - 0.2f - 0.34f * (f32)((k + 4) % 2),
                     bz + 1.25f * fk * e + 2.9f * fj * n);
            box(b, (k & 1) ? &odd : &even, p, q, V(1.15f, 0.36f, 0.6f));
        }
    MeshBuilderPart timber = qv_standard_part(8, 0xA77B4E);
    f32 gx = bx + 5.6f * n, gz = bz + 5.6f * e;
    for (i32 k = -1; k <= 1; k += 2)
        box(b, &timber, V(gx + 2.6f * (f32)k * e, T + 0.6f, gz + 2.6f * (f32)k * n), q, V(0.18f, 2.6f, 0.18f));
    // The posts end at T + 1.9, where this beam is centred; it runs 0.2 past each post's axis.
    box(b, &timber, V(gx, T + 1.9f, gz), q, V(0.18f, 0.18f, 5.6f));
}

// A bridge counts as water, so exposed tiles beside one get sandbags too.
static bool is_water(u8 kind) { return kind == QV_TILE_RIVER || kind == QV_TILE_BRIDGE; }

// Walks the grid and lines the east or west edge of exposed tiles that touch water there.
// Neighbours in other rows are not looked at, and a tile with water on both sides gets two walls.
void qv_town_sandbags(const QvWorld *world, MeshBuilder *b)
{
    MeshBuilderPart bag{};
    bag.slot = 9;
    bag.color = mesh_builder_color_from_hex(0xCDB78C);
    bag.gradient_bottom = 0.78f, bag.gradient_top = 1.05f;
    const v3 size = V(0.62f, 0.38f, 0.92f);
    for (i32 r = 0; r < QV_ROWS; r++)
        for (i32 c = 0; c < QV_COLS; c++) {
            const QvTile tile = qv_tile(world, r, c), *t = &tile;
            if (t->kind == QV_TILE_RIVER || t->kind == QV_TILE_ROAD || t->kind == QV_TILE_BRIDGE) continue;
            if (!(t->flags & QV_TILE_EXPOSED)) continue;
            for (i32 side = 0; side < 2; side++) {
                i32 nc = side == 0 ? c - 1 : c + 1;
                // The range check comes first so that tiles in the first and last columns do not
                // read outside the row.
                if (nc < 0 || nc >= QV_COLS || !is_water(world->cells.kind[r][nc])) continue;
                f32 x = 8.0f * (f32)c + (side == 0 ? 1.4f : 6.6f);
                for (u32 k = 0; k < 2; k++)
                    for (u32 m = 0; m < 8; m++) {
                        m4 mat;
                        // The upper layer moves 0.47 along, about half the 0.95 spacing, so its
                        // bags cover the joints below. Layers are 0.36 apart and bags 0.38 high,
                        // so they press into each other a little.
                        v3 p = V(x, t->height + 0.22f + 0.36f * (f32)k, 8.0f * (f32)r + 0.5f + 0.95f * (f32)m + 0.47f * (f32)k);
                        place(&mat, p, qv_yaw_quat(((f32)k - 1.0f) * 0.05f), V(1, 1, 1));
                        mesh_builder_round_box(b, &bag, &mat, &size, 0.15f);
                    }
            }
        }
}
