// qv_present_pick.cpp: pointer picking of map points and clouds, projection to the screen, the
// label-overlap test, and the two world readers the scene shares. Pure queries: nothing here
// writes the scene or the game.
#include "weather/present/qv_present.h"

#include <math.h>

// Answers what lies under a screen point and where a world point falls on the screen. Both picks
// turn the pointer into a ray: the ground pick marches it down against the level of each cell it
// crosses, and the cloud pick scores how near it passes to each active cloud. Clouds are taken at
// a position blended between the previous and the current state. Map positions are in cells and
// the ray is in world units, 8 to a cell, which explains the factors of 8.
bool qv_cloud_display_state(const QvGame *game, u32 slot, QvCloud *out)
{
    if (slot >= QV_MAX_CLOUDS) return false;
    const QvCloud &c = game->world.clouds[slot];
    if (!c.active) return false;
    *out = c;
    const QvCloud &p = game->prev_clouds[slot];
    // A new cloud, or another cloud in a reused slot, is shown where it is.
    if (p.active && p.id == c.id) {
        // Clamped so that a cloud never runs past either state: from x 10 to 14, a blend of 0.25
        // gives 11.
        f32 b = game->blend < 0 ? 0 : game->blend > 1 ? 1 : game->blend;
        out->x = p.x + (c.x - p.x) * b;
        out->y = p.y + (c.y - p.y) * b;
        out->radius = p.radius + (c.radius - p.radius) * b;
    }
    return true;
}

f32 qv_tile_moisture_at(const QvWorld *world, f32 column, f32 row)
{
    // The negated tests also turn NaN away before the casts below.
    if (!(column >= 0) || !(row >= 0) || column >= (f32)QV_COLS || row >= (f32)QV_ROWS) return 0;
    u32 c = (u32)column, r = (u32)row;
    if (c > QV_COLS - 1) c = QV_COLS - 1;
    if (r > QV_ROWS - 1) r = QV_ROWS - 1;
    const QvTile t = qv_tile(world, r, c);
    if (t.kind == QV_TILE_RIVER || t.kind == QV_TILE_BRIDGE) return 0;
    return t.height > 0 ? t.height : 0;
}

f32 qv_tile_ground_height_at(const QvGame *game, f32 column, f32 row)
{
    return qv_tile_moisture_at(&game->world, column, row);
}

static bool ground_hit(const QvPresent *scene, vec3 o, vec3 d, f32 t)
{
    // A point off the map is no hit, so a ray that starts outside can still march in over the
    // edge.
    f32 column = (o.x + d.x * t) / 8.0f, row = (o.z + d.z * t) / 8.0f;
    if (!(column >= 0) || !(row >= 0) || column >= (f32)QV_COLS || row >= (f32)QV_ROWS) return false;
    return o.y + d.y * t <= scene->cell_ground_level[(u32)row][(u32)column];
}

bool qv_pick_ground_cell(const QvPresent *scene, const QvPresentCamera *camera, f32 x, f32 y, u32 width,
                         u32 height, f32 out_point[2])
{
    vec3 o, d;
    camera_screen_to_ray(camera, x, y, width, height, &o, &d);
    if (!(d.y <= -0.0001f)) return false;
    // Only the stretch between heights 6 and -4 is searched. From a height of 46 with d.y = -0.8,
    // that is t from 50 to 62.5.
    f32 t0 = (6.0f - o.y) / d.y, t1 = (-4.0f - o.y) / d.y;
    if (t0 < 0) t0 = 0;
    if (!(t0 <= t1)) return false;
    f32 t = t0;
    while (!ground_hit(scene, o, d, t)) {
        if (t + 0.5f > t1) return false;
        t += 0.5f;
    }
    f32 first = t;
    f32 miss = t > t0 ? t - 0.5f : t0, hit = t;
    // Ten halvings narrow the 0.5 step to about 0.0005. The hit end is always a point that tested
    // as ground.
    for (u32 i = 0; i < 10; i++) {
        f32 mid = 0.5f * (miss + hit);
        if (ground_hit(scene, o, d, mid)) hit = mid;
        else miss = mid;
    }
    f32 column = (o.x + d.x * hit) / 8.0f, row = (o.z + d.z * hit) / 8.0f;
    if (!(column >= 0) || !(row >= 0) || column >= (f32)QV_COLS || row >= (f32)QV_ROWS) {
        column = (o.x + d.x * first) / 8.0f;
        row = (o.z + d.z * first) / 8.0f;
    }
    // The result is in cells with a fraction, not in world units.
    out_point[0] = column;
    out_point[1] = row;
    return true;
}

i32 qv_pick_cloud(const QvPresent *, const QvPresentCamera *camera, const QvGame *game, f32 x, f32 y, u32 width,
                  u32 height)
{
    vec3 o, d;
    camera_screen_to_ray(camera, x, y, width, height, &o, &d);
    f32 best = 1e30f;
    i32 result = -1;
    for (u32 slot = 0; slot < QV_MAX_CLOUDS; slot++) {
        QvCloud c;
        if (!qv_cloud_display_state(game, slot, &c)) continue;
        f32 cx = 8.0f * c.x, cy = QV_CLOUD_BODY_HEIGHT, cz = 8.0f * c.y;
        // This is the nearest point of the ray to the cloud's centre only if d has unit length.
        f32 t = (cx - o.x) * d.x + (cy - o.y) * d.y + (cz - o.z) * d.z;
        if (t <= 0) continue;
        f32 bx = o.x + t * d.x - cx, by = o.y + t * d.y - cy, bz = o.z + t * d.z - cz;
        f32 b = sqrtf(bx * bx + by * by + bz * bz);
        // A body hit scores below 1 and a footprint hit from 1 up to 2, so a body always wins.
        // Passing at 2 with a reach of 4 scores 0.5.
        f32 reach = qv_cloud_body_radius(c), score = 1e30f;
        if (b < reach) {
            score = b / reach;
        } else {
            // No body hit: fall back to the footprint on the ground.
            f32 dy = fabsf(d.y) > 0.00001f ? d.y : -0.00001f;
            f32 gx = o.x - (o.y / dy) * d.x, gz = o.z - (o.y / dy) * d.z;
            f32 l = sqrtf((gx - cx) * (gx - cx) + (gz - cz) * (gz - cz));
            if (l < 8.0f * c.radius) score = 1.0f + l / (8.0f * c.radius);
        }
        if (score < best) {
            best = score;
            result = c.id;
        }
    }
    return result;
}

bool qv_project_to_screen(const QvPresentCamera *camera, const f32 world[3], u32 width, u32 height, f32 out[2])
{
    const mat4 &m = camera->view_proj;
    // At or behind the eye, w is not positive and the division would mirror the point. In that
    // case out is left unwritten.
    f32 w = m.m[3] * world[0] + m.m[7] * world[1] + m.m[11] * world[2] + m.m[15];
    if (!(w > 0.01f)) return false;
    vec2 s;
    camera_world_to_screen(m, vec3{world[0], world[1], world[2]}, (f32)width, (f32)height, &s);
    out[0] = s.x;
    out[1] = s.y;
    return s.x > -50 && s.y > -50 && s.x < (f32)width + 50 && s.y < (f32)height + 50;
}

bool qv_rect_list_overlap(const QvHudRect *rects, u32 count, const f32 centre[2], u32 chars, f32 size)
{
    // Half the label's width and height, at 0.6 of the size per character: 10 characters at size
    // 20 give 68 and 15.
    f32 e = 0.3f * (f32)chars * size + 0.4f * size, g = 0.75f * size;
    for (u32 i = 0; i < count; i++) {
        const QvHudRect &r = rects[i];
        if (centre[0] + e > r.x && centre[0] - e < r.x + r.width && centre[1] + g > r.y &&
            centre[1] - g < r.y + r.height)
            return true;
    }
    return false;
}
