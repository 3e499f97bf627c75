// World points: the map grid, the 3D scene and the screen.
#include "weather/hud/qv_hud.h"

#include "engine/rendering/camera.h"

#include <math.h>

// Turns map positions into places the HUD can draw at: it averages cells of one kind into a grid
// point, lifts a grid point into the scene, and projects scene points and cloud balls to pixels.
// Grid points hold the column first and the row second, and one cell spans 8 world units. The
// cloud disc is built on the projection, so it too fails without a camera or when its centre is
// off screen.
bool qv_tile_kind_centroid(const QvGame *game, u32 kind, u32 first_column, u32 end_column, u32 min_count,
                           f32 out[2])
{
    if (end_column > QV_COLS) end_column = QV_COLS;
    f32 sum_c = 0, sum_r = 0;
    u32 n = 0;
    for (u32 r = 0; r < QV_ROWS; r++)
        for (u32 c = first_column; c < end_column; c++)
            if (game->world.cells.kind[r][c] == kind) {
                // The half moves from a cell's corner to its middle: a lone match at column 3, row
                // 5 gives (3.5, 5.5).
                sum_c += (f32)c + 0.5f;
                sum_r += (f32)r + 0.5f;
                n++;
            }
    // The second test guards the division below when min_count is 0.
    if (n < min_count || n == 0) return false;
    out[0] = sum_c / (f32)n;
    out[1] = sum_r / (f32)n;
    return true;
}

vec3 qv_grid_to_world(const QvGame *game, const f32 grid[2], f32 lift)
{
    i32 c = (i32)grid[0], r = (i32)grid[1];
    // Only the height lookup is clamped. The returned x and z keep the caller's grid values, so a
    // point off the map takes the height of the nearest edge cell.
    c = c < 0 ? 0 : c > QV_COLS - 1 ? QV_COLS - 1 : c;
    r = r < 0 ? 0 : r > QV_ROWS - 1 ? QV_ROWS - 1 : r;
    const QvTile t = qv_tile(&game->world, r, c);
    f32 h = (t.kind == QV_TILE_RIVER || t.kind == QV_TILE_BRIDGE) ? -2.4f : t.height;
    return vec3{grid[0] * 8.0f, h + lift, grid[1] * 8.0f};
}

bool qv_hud_world_to_screen(const QvHudBuildContext *ctx, vec3 p, f32 out[2])
{
    const QvPresentCamera *cam = ctx->frame->camera;
    if (!cam) return false;
    const f32 *m = cam->view_proj.m;
    f32 w = m[3] * p.x + m[7] * p.y + m[11] * p.z + m[15];
    // Rejects points at or behind the camera before the perspective divide; out is left untouched.
    if (w <= 0.01f) return false;
    f32 width = (f32)ctx->frame->width, height = (f32)ctx->frame->height;
    vec2 s;
    camera_world_to_screen(cam->view_proj, p, width, height, &s);
    // Written even when the point proves to be off screen and the result is false. The cloud disc
    // relies on this for edges beyond the window.
    out[0] = s.x;
    out[1] = s.y;
    return s.x > 0 && s.x < width && s.y > 0 && s.y < height;
}

bool qv_hud_cloud_disc(const QvHudBuildContext *ctx, i32 id, f32 out[3])
{
    for (u32 slot = 0; slot < QV_MAX_CLOUDS; slot++) {
        QvCloud c;
        if (!qv_cloud_display_state(ctx->game, slot, &c) || c.id != id) continue;
        vec3 centre{8 * c.x, QV_CLOUD_BODY_HEIGHT, 8 * c.y};
        if (!qv_hud_world_to_screen(ctx, centre, out)) return false;
        // The ball's widest reach on screen across the ground's plane: the view looks down on it,
        // so a vertical reach would stand for its depth, not its outline.
        f32 r = qv_cloud_body_radius(c), q = 0.70710678f * r;
        const vec3 edges[4] = {{centre.x + r, centre.y, centre.z}, {centre.x, centre.y, centre.z + r},
                               {centre.x + q, centre.y, centre.z + q}, {centre.x + q, centre.y, centre.z - q}};
        out[2] = 0;
        for (const vec3 &edge : edges) {
            // Starts at the centre, so an edge that cannot be projected adds a reach of 0.
            f32 at[2] = {out[0], out[1]};
            qv_hud_world_to_screen(ctx, edge, at);
            out[2] = fmaxf(out[2], hypotf(at[0] - out[0], at[1] - out[1]));
        }
        return true;
    }
    return false;
}
