/*
 * Answers the HUD's picking and projection queries with real camera mathematics but simplified
 * scene geometry. The camera setters keep a file-wide copy of the camera and its viewport size,
 * and both pickers cast their rays through that copy, ignoring the camera block they are given.
 * Projection uses the block's own matrix instead. A test must therefore set the camera before it
 * picks, and hand it over again after moving it.
 */
#include "fakes/hud_fakes.h"

#include <math.h>
#include <string.h>

static Camera g_camera;
static u32 g_width = 1920, g_height = 1080;

void hud_fake_camera(Camera *camera, QvPresentCamera *block, u32 width, u32 height)
{
    // At 8 world units a cell, (80, 48) is column 10, row 6.
    hud_fake_camera_over(camera, block, width, height, 80, 48);
}

void hud_fake_camera_over(Camera *camera, QvPresentCamera *block, u32 width, u32 height, f32 x, f32 z)
{
    CameraDesc d{};
    d.position = vec3{x, 160, z};
    d.euler = vec3{-1.5707963f, 0, 0};
    d.use_euler = 1;
    d.fov = 60;
    camera_init(camera, &d);
    camera_update_matrices(camera, width, height);
    *block = QvPresentCamera{};
    // Only the matrix is filled in; the rest of the block stays zeroed.
    block->view_proj = camera->view_proj;
    g_camera = *camera;
    g_width = width;
    g_height = height;
}

void hud_fake_use_camera(const Camera *camera, u32 width, u32 height)
{
    g_camera = *camera;
    g_width = width;
    g_height = height;
}

void hud_fake_project(const QvPresentCamera *block, vec3 world, u32 width, u32 height, f32 out[2])
{
    vec2 s;
    camera_world_to_screen(block->view_proj, world, (f32)width, (f32)height, &s);
    out[0] = s.x;
    out[1] = s.y;
}

static void ray(f32 x, f32 y, u32 width, u32 height, vec3 *origin, vec3 *dir)
{
    if (width != g_width || height != g_height) camera_update_matrices(&g_camera, width, height);
    camera_screen_to_ray(&g_camera, x, y, width, height, origin, dir);
}

static f32 ground_at(const QvPresent *scene, f32 wx, f32 wz, bool *on_grid)
{
    // Off the grid the level is 0, which a real cell may also have, so on_grid tells the two
    // apart. The level array is indexed row first.
    f32 c = wx / 8.0f, r = wz / 8.0f;
    *on_grid = c >= 0 && r >= 0 && c < (f32)QV_COLS && r < (f32)QV_ROWS;
    return *on_grid ? scene->cell_ground_level[(u32)r][(u32)c] : 0.0f;
}

bool qv_pick_ground_cell(const QvPresent *scene, const QvPresentCamera *, f32 x, f32 y, u32 width, u32 height,
                         f32 out_point[2])
{
    vec3 o, d;
    ray(x, y, width, height, &o, &d);
    // A level or rising ray is refused, which also keeps the divisions by d.y below from dividing
    // by zero.
    if (d.y >= 0) return false;
    // March from height 6 down to -4 in steps of 0.5, then refine by halving.
    f32 t0 = (6.0f - o.y) / d.y, t1 = (-4.0f - o.y) / d.y;
    // The step is the ray length that loses 0.5 of height: with d.y at -0.8 it is 0.625.
    f32 step = 0.5f / -d.y, prev = t0;
    for (f32 t = t0; t <= t1; t += step) {
        bool grid;
        f32 py = o.y + d.y * t;
        if (py <= ground_at(scene, o.x + d.x * t, o.z + d.z * t, &grid) && grid) {
            // The surface was crossed between the last two samples. Five halvings narrow that half
            // unit of height to 1/64, and hi stays at or below the ground throughout.
            f32 lo = prev, hi = t;
            for (u32 i = 0; i < 5; i++) {
                f32 mid = 0.5f * (lo + hi);
                bool g2;
                if (o.y + d.y * mid <= ground_at(scene, o.x + d.x * mid, o.z + d.z * mid, &g2)) hi = mid;
                else lo = mid;
            }
            // The result is in fractional cells: world x 84 gives column 10.5.
            out_point[0] = (o.x + d.x * hi) / 8.0f;
            out_point[1] = (o.z + d.z * hi) / 8.0f;
            return true;
        }
        prev = t;
    }
    return false;
}

i32 qv_pick_cloud(const QvPresent *, const QvPresentCamera *, const QvGame *game, f32 x, f32 y, u32 width,
                  u32 height)
{
    vec3 o, d;
    ray(x, y, width, height, &o, &d);
    f32 len = sqrtf(d.x * d.x + d.y * d.y + d.z * d.z);
    // With unit length, the dot product below is a distance in world units and q is the true
    // perpendicular offset from the ray.
    d = vec3{d.x / len, d.y / len, d.z / len};
    i32 best = -1;
    // The lowest score wins. A hit on the body scores 0 to 1 and a hit on the ground disc 1 to 2,
    // so a body hit at half reach (0.5) beats a disc hit at a quarter of its radius (1.25).
    f32 best_score = 1e30f;
    for (u32 i = 0; i < QV_MAX_CLOUDS; i++) {
        QvCloud c;
        if (!qv_cloud_display_state(game, i, &c) || !c.active) continue;
        vec3 p{c.x * 8.0f, QV_CLOUD_BODY_HEIGHT, c.y * 8.0f};
        vec3 v{p.x - o.x, p.y - o.y, p.z - o.z};
        f32 along = v.x * d.x + v.y * d.y + v.z * d.z;
        f32 reach = qv_cloud_body_radius(c);
        f32 score = -1;
        if (along > 0) {
            vec3 q{v.x - d.x * along, v.y - d.y * along, v.z - d.z * along};
            f32 dist = sqrtf(q.x * q.x + q.y * q.y + q.z * q.z);
            if (dist <= reach) score = dist / reach;
        }
        // When the ray misses the body, the point where it meets height 0 is tried against the
        // cloud's radius, converted from cells to world units.
        if (score < 0 && d.y < 0) {
            f32 t = -o.y / d.y;
            f32 gx = o.x + d.x * t - p.x, gz = o.z + d.z * t - p.z;
            f32 dist = sqrtf(gx * gx + gz * gz);
            if (dist <= 8.0f * c.radius) score = 1 + dist / (8.0f * c.radius);
        }
        // The strict comparison leaves a tie with the lower slot. The value returned is the
        // cloud's id, not its slot, or -1 when nothing is hit.
        if (score >= 0 && score < best_score) {
            best_score = score;
            best = c.id;
        }
    }
    return best;
}

bool qv_cloud_display_state(const QvGame *game, u32 slot, QvCloud *out)
{
    if (slot >= QV_MAX_CLOUDS) return false;
    const QvCloud &c = game->world.clouds[slot];
    // An inactive cloud that once held water is still reported, so callers wanting live clouds
    // must test active themselves, as qv_pick_cloud does.
    if (!c.active && c.water_start <= 0) return false;
    *out = c; // the fake shows current positions, so tests aim where the rules are
    return true;
}

bool qv_project_to_screen(const QvPresentCamera *camera, const f32 world[3], u32 width, u32 height, f32 out[2])
{
    const f32 *m = camera->view_proj.m;
    // This is the clip-space w. At or near zero, or negative, the point is not in front of the
    // camera and the perspective divide would give a meaningless pixel.
    f32 w = m[3] * world[0] + m[7] * world[1] + m[11] * world[2] + m[15];
    if (w <= 0.01f) return false;
    hud_fake_project(camera, vec3{world[0], world[1], world[2]}, width, height, out);
    // Points up to 50 pixels outside the viewport still count as visible. On this path out is
    // written even when the answer is false.
    return !(out[0] <= -50 || out[1] <= -50 || out[0] >= (f32)width + 50 || out[1] >= (f32)height + 50);
}

bool qv_rect_list_overlap(const QvHudRect *rects, u32 count, const f32 centre[2], u32 chars, f32 size)
{
    // Half extents estimated from the text length: 10 characters at size 20 give 68 across and 15
    // down.
    f32 hw = 0.3f * (f32)chars * size + 0.4f * size, hh = 0.75f * size;
    for (u32 i = 0; i < count; i++) {
        const QvHudRect &r = rects[i];
        if (centre[0] - hw < r.x + r.width && centre[0] + hw > r.x && centre[1] - hh < r.y + r.height &&
            centre[1] + hh > r.y)
            return true;
    }
    return false;
}

f32 qv_tile_moisture_at(const QvWorld *world, f32 column, f32 row)
{
    // The bounds are tested before the casts, since converting a negative float to unsigned is
    // undefined.
    if (column < 0 || row < 0 || column >= (f32)QV_COLS || row >= (f32)QV_ROWS) return 0;
    const QvTile t = qv_tile(world, (u32)row, (u32)column);
    if (t.kind == QV_TILE_RIVER || t.kind == QV_TILE_BRIDGE) return 0;
    return t.height > 0 ? t.height : 0;
}

void qv_district_label(u32 district, QvDistrictLabel *out)
{
    // A district of 6 or more gets the first entry.
    static const QvDistrictLabel k[6] = {
        {QV_TILE_FARM, 0, 9, 4, "WESTERN FARMS"}, {QV_TILE_FARM, 9, 14, 3, "RIVERSIDE FIELDS"},
        {QV_TILE_TOWN, 0, 20, 3, "TOWN"},         {QV_TILE_BRIDGE, 0, 20, 1, "BRIDGE"},
        {QV_TILE_FOREST, 0, 14, 4, "NORTH FOREST"}, {QV_TILE_FOREST, 14, 20, 4, "EASTWOOD"},
    };
    *out = k[district < 6 ? district : 0];
}
