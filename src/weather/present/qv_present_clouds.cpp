// qv_present_clouds.cpp: the eight simulated clouds as clusters of 30 soft puffs: shape from the
// cloud's id, colour from its water and the mood, the Rain Release look, the sun hole of a
// Sunshine Lens, fading while the player aims, and each cloud's ground shadow. Material writes
// happen only when a cached value moves; the two per-frame vectors change with time anyway.
#include "weather/present/qv_present_resources.h"

#include <math.h>

#include "engine/rendering/material.h"
#include "engine/rendering/renderer_models.h"
#include "lib/random.h"

// Turns the simulated state of each cloud slot into puff transforms, material values and a ground
// shadow on each update. A slot's puff layout is rebuilt when it shows a different cloud id, while
// rain, opacity and sun hole strength are kept in QvPresent and eased towards their goals from
// call to call. Order matters within a slot: the eased rain feeds the look, and the eased hole
// strength feeds both the puffs and the shadow. An empty slot hides its puffs and clears its
// shadow, rain and hole strength.
static f32 clamp01(f32 x) { return x < 0 ? 0 : x > 1 ? 1 : x; }

// The generator state is local, so a value depends on its seed alone and not on how many draws
// came before.
static f32 draw(u32 seed)
{
    u32 state;
    rng_mulberry32_seed(&state, seed);
    return rng_mulberry32_f32(&state);
}

// Fills one row per puff: x, y, z, size, relative height from 0 to 1, and a spin angle. The id is
// the only input, so a cloud keeps its shape whichever slot holds it.
void qv_cloud_puff_layout(f32 out[QV_CLOUD_PUFFS][6], i32 id)
{
    const u32 a = (u32)id;
    const f32 two_pi = 6.28318531f;
    // One draw for the whole cloud, which shifts the upper ring and the crown along x so that the
    // top leans to one side.
    f32 b = draw((a * 906844735u + 147926525u) ^ 0x3B0BF2F6u);
    for (u32 j = 0; j < QV_CLOUD_PUFFS; j++) {
        f32 e = draw(((a * 7919u + 13u + j) * 2654435761u) ^ 0x3B0D2F64u);
        f32 h = draw((a * 320743257u + 991327389u) ^ (j * 2654435761u));
        f32 f = draw((a * 906844735u - 1731955402u) ^ (j * 40503u + 991286886u));
        f32 x, y, z, size;
        // Puffs 0 to 8 form a low ring in steps of 40 degrees, 9 to 11 a row of the largest ones
        // through the middle, 12 to 23 a tighter ring above, and 24 to 29 a crown climbing by 0.07
        // each. The bounds go with the offsets 10, 12 and 24 subtracted inside.
        if (j < 9) {
            f32 phi = (f32)j * 0.6981317f + 0.5f * e;
            x = cosf(phi) * (0.336f * h + 0.525f), y = 0.08f * f - 0.06f, z = sinf(phi) * (0.1984f * h + 0.31f);
            size = 0.14f * f + 0.42f;
        } else if (j < 12) {
            x = ((f32)j - 10) * 0.38f + 0.1f * (e - 0.5f), y = 0.06f * h + 0.02f, z = 0.2f * (f - 0.5f);
            size = 0.1f * h + 0.58f;
        } else if (j < 24) {
            f32 phi = ((f32)j - 12) * 0.5235988f + 0.8f * e;
            x = cosf(phi) * (0.3f * h + 0.22f) + 0.2f * (b - 0.5f), y = 0.16f * f + 0.2f;
            z = sinf(phi) * (0.18f * h + 0.132f);
            size = 0.12f * f + 0.36f;
        } else {
            x = 0.2f * h * cosf(two_pi * e) + 0.5f * (b - 0.5f) + 0.12f, y = ((f32)j - 24) * 0.07f + 0.44f + 0.08f * f;
            z = 0.14f * h * sinf(two_pi * e);
            size = 0.08f * f + 0.3f;
        }
        f32 *o = out[j];
        o[0] = x, o[1] = y, o[2] = z, o[3] = size;
        // y runs from -0.06 to 0.87, so this starts at about 0.13 and only the last crown puff can
        // pass 1 and be clamped.
        o[4] = clamp01((y + 0.2f) / 1.05f);
        o[5] = 6.2831f * e;
    }
}

static void set_vec4(QvPresent *p, u64 m, const char *name, f32 x, f32 y, f32 z, f32 w)
{
    vec4 v{x, y, z, w};
    material_set_vec4(p->renderer, m, name, &v);
}

// The two materials hold separate copies of the array, so both must be written for the shadow to
// agree on them.
static void set_shadow(QvPresent *p, u32 slot, f32 x, f32 y, f32 z, f32 w)
{
    vec4 v{x, y, z, w};
    material_set_vec4_array(p->renderer, p->ground_material, "qv_clouds", slot, &v);
    material_set_vec4_array(p->renderer, p->land_material, "qv_clouds", slot, &v);
}

// Gives clip x, clip y and clip w; the depth row of the matrix is skipped. The caller must check
// out[2] before dividing by it.
static void project(const Camera *camera, f32 x, f32 y, f32 z, f32 out[3])
{
    const f32 *m = camera->view_proj.m;
    out[0] = m[0] * x + m[4] * y + m[8] * z + m[12];
    out[1] = m[1] * x + m[5] * y + m[9] * z + m[13];
    out[2] = m[3] * x + m[7] * y + m[11] * z + m[15];
}

// Whether the cloud hides its own ground footprint on screen (planning view).
static bool covers_footprint(const Camera *camera, const QvGame *game, const QvCloud &c, f32 wx, f32 height,
                             f32 wz, f32 R, f32 vb)
{
    f32 a[3], g[3];
    project(camera, wx, height, wz, a);
    project(camera, wx, qv_tile_ground_height_at(game, c.x, c.y), wz, g);
    // Both points must lie in front of the camera, which also keeps the divisions below away from
    // zero.
    if (!(a[2] > 1 && g[2] > 1)) return false;
    f32 dx = a[0] / a[2] - g[0] / g[2], dy = a[1] / a[2] - g[1] / g[2];
    // Sum of the projected radii of cloud and footprint, compared with the screen distance of
    // their centres. The cloud's part is 10.88 * R * (0.6 + 0.4 * vb), the same view factor that
    // scales the puffs.
    f32 reach = (R * (4.352f * vb + 6.528f) / a[2] + 8 * c.radius / g[2]) * camera->proj.m[5];
    return reach > sqrtf(dx * dx + dy * dy);
}

static void cloud_colours(QvPresent *p, u32 i, f32 d, bool releasing)
{
    f32 t1 = clamp01(0.5f * d), t2 = clamp01(0.16f * p->mood.warmth), t3 = clamp01(d + 0.1f);
    const f32 base[3] = {0xCF / 255.0f, 0xD8 / 255.0f, 0xE5 / 255.0f}, belly0[3] = {0x98 / 255.0f, 0xA6 / 255.0f,
                                                                                    0xBE / 255.0f};
    const f32 cool[3] = {-7, -8, -9}, warm[3] = {39, -1, -49}, deep[3] = {74, 78, 86};
    const f32 rain_body[3] = {0x8C / 255.0f, 0x96 / 255.0f, 0xA6 / 255.0f}, rain_belly[3] = {0x26 / 255.0f, 0x2B / 255.0f,
                                                                                          0x33 / 255.0f};
    f32 body[3], belly[3];
    for (u32 k = 0; k < 3; k++) {
        body[k] = base[k] + lerp(t1 * cool[k], warm[k], t2) / 255.0f;
        // With d = 1, t3 is 1 and the belly's red falls from 152 to 78 of 255. A release then
        // pulls it three quarters of the way to 38, which gives 48.
        belly[k] = belly0[k] - t3 * deep[k] / 255.0f;
        if (releasing) body[k] = lerp(body[k], rain_body[k], 0.35f), belly[k] = lerp(belly[k], rain_belly[k], 0.75f);
    }
    f32 *cache = p->cloud_color_cache[i];
    // The cache keeps the values last written, not last computed, so a slow drift adds up until
    // the three channels together have moved by about two steps of 255.
    if (fabsf(body[0] - cache[0]) + fabsf(body[1] - cache[1]) + fabsf(body[2] - cache[2]) < 0.008f) return;
    cache[0] = body[0], cache[1] = body[1], cache[2] = body[2];
    ColorF32 cb{body[0], body[1], body[2], 1}, cl{belly[0], belly[1], belly[2], 1};
    material_set_color4(p->renderer, p->cloud_materials[i], "color", &cb);
    material_set_color4(p->renderer, p->cloud_materials[i], "belly", &cl);
}

void qv_present_clouds_update(QvPresent *p, const Camera *camera, const QvGame *game, f32 dt, f32 time)
{
    const QvWorld *world = &game->world;
    RendererState *r = p->renderer;
    const f32 *sun = p->mood.sun_direction;
    const f32 vb = p->scenic_blend;
    // Length along the sun ray for a drop of 30, the mean cloud height: a sun y of -0.5 gives 60.
    // Near the horizon it would grow without bound, so the offset is dropped.
    const f32 q = sun[1] < -0.05f ? -30.0f / sun[1] : 0.0f;
    const i32 preview_kind = game->preview_active ? game->pending_order.kind : 0;
    for (u32 i = 0; i < QV_CLOUD_SLOTS; i++) {
        QvCloud c;
        if (!qv_cloud_display_state(game, i, &c)) {
            if (p->cloud_visible[i])
                for (u32 j = 0; j < QV_CLOUD_PUFFS; j++) renderer_set_instance_visible(r, p->cloud_puffs[i][j], 0);
            p->cloud_visible[i] = 0;
            set_shadow(p, i, 0, 0, 1, 0);
            // The next cloud in this slot starts dry and without a hole, while its opacity carries
            // on from the old value.
            p->cloud_rain[i] = 0;
            p->cloud_sunbreak[i] = 0;
            continue;
        }
        if (c.id != p->cloud_shown_id[i]) {
            qv_cloud_puff_layout(p->cloud_layout[i], c.id);
            p->cloud_shown_id[i] = c.id;
        }
        const f32 R = fmaxf(c.radius, 1), w = clamp01(c.water / 1800.0f);

        // Rain spread over the footprint's area. The squared radius is floored at 0.25 so that a
        // tiny cloud cannot blow up the division.
        f32 target = c.rain > 0 ? c.rain * (30.0f / 3.14159265f) / fmaxf(c.radius * c.radius, 0.25f) * (5.0f / 3.0f) : 0;
        // The exponential makes the easing independent of frame rate: two steps of 0.05 close the
        // same 45 percent of the gap as one of 0.1.
        p->cloud_rain[i] += (target - p->cloud_rain[i]) * (1 - expf(-6 * dt));

        const f32 d = fminf(0.45f * p->mood.storm + 0.8f * w, 1);
        const bool releasing = c.boost > 0 && c.boost_until > world->tick;
        cloud_colours(p, i, d, releasing);

        const bool targeted = preview_kind == 1 && game->pending_order.cloud == c.id;
        f32 highlight = targeted ? 0.35f + 0.1f * sinf(5 * time) : 0;
        f32 look = clamp01(0.4f * p->cloud_rain[i] + (releasing ? 0.5f : 0));
        f32 *lc = p->cloud_look_cache[i];
        if (fabsf(look - lc[0]) + fabsf(highlight - lc[1]) + fabsf(p->mood.warmth - lc[2]) > 0.01f) {
            lc[0] = look, lc[1] = highlight, lc[2] = p->mood.warmth;
            set_vec4(p, p->cloud_materials[i], "qv_cloud", look, highlight, p->mood.warmth, (f32)(c.id % 13));
        }

        const f32 height = 30 + 0.35f * sinf(1.7f * (f32)i + 0.6f * time);
        const f32 wx = 8 * c.x, wz = 8 * c.y;
        f32 goal = preview_kind == 1 ? (targeted ? 0.62f : 0.45f) : 0.92f + 0.08f * w;
        // In the planning view any preview, or a cloud hiding its own footprint, caps the goal at
        // 0.3, or at 0.45 for the targeted cloud. fminf can lower the goal but not raise it.
        if (vb < 0.5f && (preview_kind != 0 || covers_footprint(camera, game, c, wx, height, wz, R, vb)))
            goal = fminf(goal, targeted ? 0.45f : 0.3f);
        p->cloud_opacity[i] += (goal - p->cloud_opacity[i]) * (1 - expf(-6 * dt));

        i32 winner = -1;
        f32 best = 0, win_p[2] = {0, 0};
        for (u32 k = 0; k < QV_MAX_LENSES; k++) {
            const QvLens &lens = world->lenses[k];
            if (!lens.active) continue;
            // Goes back up the sun ray from the lens to cloud height, so the hole opens where
            // light bound for the lens crosses the cloud.
            f32 px = 8 * lens.x - sun[0] * q, pz = 8 * lens.y - sun[2] * q;
            f32 dist = sqrtf((px - wx) * (px - wx) + (pz - wz) * (pz - wz));
            if (dist >= 8 * lens.radius + 8.84f * R) continue;
            // The nearest lens wins; at equal distance the lower index stays.
            if (winner < 0 || dist < best) winner = (i32)k, best = dist, win_p[0] = px, win_p[1] = pz;
        }
        f32 &sb = p->cloud_sunbreak[i];
        sb += ((winner >= 0 ? 1.0f : 0.0f) - sb) * (1 - expf(-2 * dt));
        f32 *hc = p->cloud_hole_cache[i];
        f32 hole[4];
        if (winner >= 0) hole[0] = win_p[0], hole[1] = win_p[1], hole[2] = 6 * world->lenses[winner].radius, hole[3] = sb;
        else hole[0] = hc[0], hole[1] = hc[1], hole[2] = hc[2], hole[3] = sb > 0.01f ? sb : 0;
        if (fabsf(hole[0] - hc[0]) + fabsf(hole[1] - hc[1]) + fabsf(hole[3] - hc[3]) > 0.005f) {
            for (u32 k = 0; k < 4; k++) hc[k] = hole[k];
            set_vec4(p, p->cloud_materials[i], "qv_sunbreak", hole[0], hole[1], hole[2], hole[3]);
        }

        const f32 lift = (0.816f + 0.544f * vb) * R;
        set_vec4(p, p->cloud_materials[i], "qv_cloud2", p->cloud_opacity[i], height - lift, (4.08f + 2.72f * vb) * R, 0);
        set_vec4(p, p->cloud_materials[i], "qv_centre", wx, height + lift, wz, 1);

        const f32 th = 1.3f * (f32)c.id, ct = cosf(th), st = sinf(th);
        const f32 s = sinf((f32)i + 0.9f * time);
        // The lift, these spreads, the vertical scale and the puff size share the factor 0.6 + 0.4
        // * vb, so at vb = 0 the cloud is drawn at 60 percent: 4.692 * R against 7.82 * R here.
        // Change them together to keep its proportions.
        const f32 hs = R * (4.692f + 3.128f * vb) * (1 + 0.03f * s), ds = R * (3.876f + 2.584f * vb) * (1 + 0.03f * s);
        const f32 vs = R * (5.78f + 1.7f * w) * (0.6f + 0.4f * vb);
        for (u32 j = 0; j < QV_CLOUD_PUFFS; j++) {
            const f32 *L = p->cloud_layout[i][j];
            const f32 spin = L[5];
            f32 lx = hs * L[0] + 0.34f * R * sinf(spin + 0.23f * time);
            f32 ly = vs * L[1] + 0.204f * R * sinf(1.7f * spin + 0.31f * time);
            f32 lz = ds * L[2];
            f32 pos[3] = {wx + lx * ct + lz * st, height + ly, wz - lx * st + lz * ct};
            f32 base = R * L[3] * (6.12f + 4.08f * vb);
            f32 size = base * (1 + 0.05f * sinf(spin + 0.5f * time)), fade = 1;
            if (sb > 0.01f) {
                f32 rh = base * (0.7f + 0.035f * sinf(spin + 0.5f * time)) + 1.5f * hole[2];
                f32 ex = pos[0] - hole[0], ez = pos[2] - hole[1];
                f32 delta = sqrtf(ex * ex + ez * ez);
                if (delta < rh) {
                    // Fallback direction for a puff at the very centre, where the division would
                    // be by almost zero.
                    f32 ux = 1, uz = 0;
                    if (delta > 0.001f) ux = ex / delta, uz = ez / delta;
                    // At full strength a puff halfway in, delta = rh / 2, is pushed by 0.75 * rh
                    // and lands at 1.25 * rh, outside the hole.
                    f32 push = 1.5f * (rh - delta) * sb, k = 1 - delta / rh;
                    pos[0] += ux * push, pos[2] += uz * push;
                    size *= 1 - 0.45f * sb * k;
                    fade = 1 - 0.9f * sb * sqrtf(k);
                }
            }
            f32 a = 0.0954943f * spin, b = 0.6f * L[4];
            // a and b are half angles, each at most 0.6, of a turn about x followed by one about
            // y; the product has unit length by construction. The fade travels as extra z scale, 1
            // percent at full and 0.1 percent at a fade of 0.1.
            LocalTransform t{v3{pos[0], pos[1], pos[2]},
                             quat{sinf(a) * cosf(b), cosf(a) * sinf(b), -sinf(a) * sinf(b), cosf(a) * cosf(b)},
                             v3{size, size, size * (1 + 0.01f * clamp01(fade))}};
            renderer_set_instance_transform(r, p->cloud_puffs[i][j], &t);
            if (!p->cloud_visible[i]) renderer_set_instance_visible(r, p->cloud_puffs[i][j], 1);
        }
        // Set after the loop, which shows puffs only while this is still 0; set earlier, a
        // returning cloud would stay hidden.
        p->cloud_visible[i] = 1;

        const f32 dim = 1 - 0.55f * sb;
        f32 strength = (releasing ? 0.57f : 0.42f) * dim + 0.3f * d * dim;
        // At vb = 0 the shadow lies straight below the cloud, and as vb nears 1 it slides along
        // the sun ray to where the light would cast it. A fully open hole cuts its strength to 45
        // percent.
        set_shadow(p, i, wx + vb * sun[0] * q, wz + vb * sun[2] * q, lerp(9.2f * c.radius, 7.82f * R, vb), strength);
    }
}
