// qv_present_props.cpp: placing the scene models, the first placement and the prop steps.
#include "weather/present/qv_present_props.h"

#include "engine/rendering/material.h"
#include "engine/rendering/renderer_models.h"
#include "lib/fmt.h"
#include "lib/random.h"
#include "os/os_log.h"
#include "os/os_time.h"
#include "weather/present/qv_present_stages.h"
#include "weather/present/qv_present_town.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

static const f32 PI = 3.14159265f;
static const i32 NO_CELL = QV_PROP_NO_CELL, BRIDGE_CELL = QV_PROP_BRIDGE_CELL;
// Prop steps 0 to 10 place models, 11 to 16 go to the town build, and 17 reports that the work is
// done.
static const u32 TOWN_STEPS = 6, FIRST_TOWN_STEP = 11;

// Salts of the random decisions, one per decision, fixed so a map always gives the same county.
enum : u32 {
    // The values count up from this one, so a salt added in the middle would shift those after it
    // and change the county of every map. New ones belong at the end.
    SALT_BOULDER = 0x51A7B0u,
    SALT_BOULDER_YAW,
    SALT_HOUSE_PICK,
    SALT_HOUSE_YAW,
    SALT_SECOND_HOUSE,
    SALT_SECOND_PICK,
    SALT_SECOND_YAW,
    SALT_ROAD_HOUSE,
    SALT_ROAD_OFFSET,
    SALT_ROAD_PICK,
    SALT_ROAD_YAW,
    SALT_ROAD_STAGE,
    SALT_STALL_YAW,
    SALT_RING_SKIP,
    SALT_RING_RADIUS,
    SALT_RING_STAGE,
    SALT_RING_PICK,
    SALT_RING_YAW,
    SALT_HAMLET_RADIUS,
    SALT_HAMLET_PICK,
    SALT_FARM_ANGLE,
    SALT_FARM_REACH,
};

// A decision of the first placement: mulberry32 reseeded from the cell.
static f32 cell_unit(u32 column, u32 row, u32 salt)
{
    // The state is seeded anew on each call, so a cell's decision does not depend on which other
    // decisions were made before it.
    u32 state;
    rng_mulberry32_seed(&state, (row * QV_COLS + column) * 0x9E3779B1u ^ salt);
    return rng_mulberry32_f32(&state);
}

// A decision of a prop step: the step's own hash.
static f32 step_unit(u32 x, u32 salt) { return (f32)qv_prop_hash24(x, salt) / 16777215.0f; }

static bool uploaded(const QvPresent *p, u32 model) { return p->model_handle[model] != 0; }

// Uploaded and none of its placements refused in this build: a model that is not is not placed,
// and place_at puts its stand-in there.
static bool placeable(const QvPresent *p, u32 model) { return uploaded(p, model) && !(p->model_refused >> model & 1u); }

static u32 house_pick(f32 u)
{
    // The shares are 45 % blue, 27 % red, 14 % A and 14 % C.
    return u < 0.45f ? QV_MODEL_HOUSE_BLUE : u < 0.72f ? QV_MODEL_HOUSE_RED : u < 0.86f ? QV_MODEL_HOUSE_A : QV_MODEL_HOUSE_C;
}

static bool on_coast(const QvPresent *p) { return p->land.land_built_county == 1; }

u64 qv_present_instance_material(QvPresent *p, u64 model_instance)
{
    const RendererModelInstance *m = model_get_instance(p->renderer, model_instance);
    // The current row can lie outside the rows held, and a row or its first entry can be empty.
    // Each gives 0, which callers read as no material yet.
    if (!m || m->current_row >= m->row_count) return 0;
    const ModelInstanceRow &row = m->rows[m->current_row];
    if (!row.count || !row.entries[0].count) return 0;
    return renderer_get_instance_material(p->renderer, row.entries[0].instances[0]);
}

void qv_present_hero_props_clear(QvPresent *p)
{
    // The instances are destroyed before the count drops, since the list holds their handles. The
    // refusal bits are left alone here, because a build that starts again still needs them.
    for (u32 i = 0; i < p->prop_count; i++) model_destroy_instance(p->renderer, p->props[i].instance);
    p->prop_count = 0;
    p->vane_placed = 0;
}

// Places model held to the share of the model `account`: itself, or the one it stands in for
// (when that one has no upload, only the room above the floors, so the stand-in's own floor
// stays its own).
static QvHeroProp *place_prop(QvPresent *p, u32 model, u32 account, const f32 position[3], f32 yaw, f32 size,
                              f32 height_limit, i32 column, i32 row, u32 is_static, u32 min_stage)
{
    // Returning here sets no refusal bit. place_at relies on that to tell a full list from a model
    // the renderer refused.
    if (model >= QV_PRESENT_MODELS || !placeable(p, model) || p->prop_count >= QV_MAX_HERO_PROPS)
        return nullptr;
    const f32 *b = p->model_bounds[model];
    // The bounds hold the lowest x, y, z and then the highest. size is what the wider ground side
    // should measure, and the floor of 0.01 keeps a flat box from dividing by zero.
    const f32 extent = fmaxf(fmaxf(b[5] - b[2], b[3] - b[0]), 0.01f);
    f32 s = size / extent;
    // A height limit of 0 means none. A box 3 wide and 4 high at size 6 gets a scale of 2 and
    // stands 8 high; a limit of 7 brings the scale down to 1.75.
    if (height_limit > 0.0f && (b[4] - b[1]) * s > height_limit) s = height_limit / fmaxf(b[4] - b[1], 0.01f);
    // Half the angle, because the turn about the y axis is stored as a quaternion.
    const f32 sn = sinf(yaw * 0.5f), cs = cosf(yaw * 0.5f);
    // The box centre, scaled and turned, goes onto the point; the model stands on it.
    const f32 cx = 0.5f * (b[0] + b[3]) * s, cz = 0.5f * (b[2] + b[5]) * s;
    const f32 c = cosf(yaw), si = sinf(yaw);
    const f32 tx = cx * c + cz * si, tz = -cx * si + cz * c;
    // The slot is taken before the renderer is asked and given back if it refuses. The pointer
    // returned points into this list, so it does not outlast the next clear.
    QvHeroProp *prop = &p->props[p->prop_count++];
    memset(prop, 0, sizeof *prop);
    prop->position[0] = position[0] - tx;
    // Taking off the scaled lowest y puts the foot of the box, not its origin, at the given
    // height.
    prop->position[1] = position[1] - b[1] * s;
    prop->position[2] = position[2] - tz;
    prop->rotation[1] = sn, prop->rotation[3] = cs;
    prop->scale[0] = prop->scale[1] = prop->scale[2] = s;
    prop->column = (i16)column, prop->row = (i16)row;
    prop->model = model;
    prop->min_stage = (u8)min_stage;
    prop->visible = 1;
    ModelInstanceDesc d{};
    d.model = p->model_handle[model];
    d.transform = LocalTransform{v3{prop->position[0], prop->position[1], prop->position[2]}, quat{0, sn, 0, cs}, v3{s, s, s}};
    // One flag decides both: a prop that is not static casts no shadow either.
    d.static_shadow = is_static;
    d.casts_shadow = is_static;
    const bool stands_in = account != model;
    d.charged_to = stands_in ? p->model_handle[account] : 0;
    d.stands_in = stands_in;
    prop->instance = model_instantiate(p->renderer, &d);
    // The renderer said why it refused the model: the prop is not kept, and the model is not
    // tried again in this build (every placement of it is as large), but the next build tries it.
    // A stand-in refused for the share it is held to stops standing in; its own are still placed.
    if (!prop->instance) {
        p->prop_count--;
        if (stands_in) p->stand_in_refused |= 1u << account;
        else p->model_refused |= 1u << model;
        return nullptr;
    }
    // The material is looked up until one is found and then kept for the model, so the house tone
    // is set once and not for each house.
    if (!p->model_material[model]) {
        p->model_material[model] = qv_present_instance_material(p, prop->instance);
        if (p->model_material[model] && (model == QV_MODEL_HOUSE_BLUE || model == QV_MODEL_HOUSE_RED)) {
            const vec4 tone{0.6f, 0.28f, 0.9f, 0.0f};
            material_set_vec4(p->renderer, p->model_material[model], "qv_tone", &tone);
        }
    }
    return prop;
}

QvHeroProp *qv_present_place_hero_prop(QvPresent *p, u32 model, const f32 position[3], f32 yaw, f32 size,
                                       f32 height_limit, i32 column, i32 row, u32 is_static, u32 min_stage)
{
    return place_prop(p, model, model, position, yaw, size, height_limit, column, row, is_static, min_stage);
}

bool qv_map_find_open_cell(const QvWorld *world, u32 kind, const i32 avoid[2], f32 min_distance, i32 *out_column,
                           i32 *out_row)
{
    // Finds the plain cell with the most neighbours of the given kind. Starting at 0 with a strict
    // comparison means that at least one neighbour is needed, the first cell in row order wins a
    // tie, and the outputs stay untouched when nothing is found.
    i32 best = 0;
    // The range leaves out the border so that the 3 by 3 look around a cell stays inside the map,
    // which must have at least 12 rows and 20 columns.
    for (i32 r = 1; r <= 10; r++)
        for (i32 c = 1; c <= 18; c++) {
            if (world->cells.kind[r][c] != QV_TILE_PLAIN) continue;
            const f32 dc = (f32)(c - avoid[0]), dr = (f32)(r - avoid[1]);
            if (sqrtf(dc * dc + dr * dr) < min_distance) continue;
            i32 n = 0;
            for (i32 y = r - 1; y <= r + 1; y++)
                for (i32 x = c - 1; x <= c + 1; x++) n += world->cells.kind[y][x] == kind;
            if (n > best) best = n, *out_column = c, *out_row = r;
        }
    return best > 0;
}

static bool has_props(const QvPresent *p, u32 model)
{
    for (u32 i = 0; i < p->prop_count; i++)
        if (p->props[i].model == model) return true;
    return false;
}

// A placement refused is made with the stand-in, when one is given: HOUSE_A for a house, the
// mill for the windmill. The stand-in is held to the share of the model it stands in for, so
// its own placements keep their floor. A model refused after placements of its own would
// leave no room in its share for the stand-ins: the build starts again with it aside from
// the start, so that every one of its places is stood in for.
static void place_at(QvPresent *p, u32 model, f32 x, f32 y, f32 z, f32 yaw, f32 size, f32 limit, i32 column, i32 row,
                     u32 is_static, u32 stage, u32 stand_in = QV_PRESENT_MODELS)
{
    const f32 at[3] = {x, y, z};
    const bool stood_in = stand_in != model && stand_in < QV_PRESENT_MODELS;
    if (placeable(p, model)) {
        if (place_prop(p, model, model, at, yaw, size, limit, column, row, is_static, stage)) return;
        // Only a refusal starts again (a full prop list is not one), and the model refused stays
        // aside, so a build starts again at most once a model.
        if (stood_in && (p->model_refused >> model & 1u) && has_props(p, model)) p->props_again = 1;
    }
    if (!stood_in || p->props_again || (p->stand_in_refused >> model & 1u)) return;
    place_prop(p, stand_in, model, at, yaw, size, limit, column, row, is_static, stage);
}

void qv_present_first_props(QvPresent *p, const QvWorld *world)
{
    // The office cell: the town cell nearest the bridge (in cells).
    i32 oc = -1, orow = -1;
    // The office is chosen before the main loop because the cells beside it are laid out
    // differently. Squared distances are enough for a comparison.
    f32 best = 1e30f;
    for (u32 r = 0; r < QV_ROWS; r++)
        for (u32 c = 0; c < QV_COLS; c++) {
            if (world->cells.kind[r][c] != QV_TILE_TOWN) continue;
            const f32 dx = (f32)c + 0.5f - p->bridge_x / 8.0f, dz = (f32)r + 0.5f - p->bridge_z / 8.0f;
            const f32 d = dx * dx + dz * dz;
            if (d < best) best = d, oc = (i32)c, orow = (i32)r;
        }
    for (u32 r = 0; r < QV_ROWS; r++)
        for (u32 c = 0; c < QV_COLS; c++) {
            const QvTile tile = qv_tile(world, r, c), *t = &tile;
            const f32 x0 = 8.0f * (f32)c, z0 = 8.0f * (f32)r, y = t->height;
            if (t->kind == QV_TILE_HILLS && cell_unit(c, r, SALT_BOULDER) < 0.55f) {
                place_at(p, QV_MODEL_BOULDER, x0 + 6.2f, y, z0 + 2.2f, 6.0f * cell_unit(c, r, SALT_BOULDER_YAW), 2.6f, 0,
                         NO_CELL, NO_CELL, 1, 0);
            }
            if (t->kind != QV_TILE_TOWN) continue;
            if ((i32)c == oc && (i32)r == orow) {
                QvHeroProp *office = nullptr;
                const f32 at[3] = {x0 + 4.0f, y, z0 + 4.0f};
                office = qv_present_place_hero_prop(p, QV_MODEL_OFFICE, at, 1.9907963f, 9.8f, 19.0f, NO_CELL, NO_CELL, 1, 0);
                if (!office) continue;
                const f32 *b = p->model_bounds[QV_MODEL_OFFICE], s = office->scale[0];
                p->office[0] = office->position[0], p->office[1] = office->position[1], p->office[2] = office->position[2];
                // The height of the top of the scaled box, from which the vane is set.
                p->office[3] = office->position[1] + s * b[4];
                // The vane on the tower roof, turned with the office.
                const f32 lx = 0.42f * s * b[3], lz = 0.1f * s * b[2], yaw = 1.9907963f;
                // The offset is turned by the office's own yaw, so the two angles must stay equal.
                // The vane then sits 0.2 below the top of the box.
                p->vane_position[0] = office->position[0] + lx * cosf(yaw) + lz * sinf(yaw);
                p->vane_position[1] = p->office[3] - 0.2f;
                p->vane_position[2] = office->position[2] - lx * sinf(yaw) + lz * cosf(yaw);
                p->vane_placed = 1;
                continue;
            }
            // This covers the four side neighbours but not the diagonal ones. They get a single
            // house in the middle of the cell, while other town cells have theirs to one side to
            // leave room for a second.
            const bool next_to_office = oc >= 0 && abs((i32)c - oc) + abs((i32)r - orow) <= 1;
            const f32 u = cell_unit(c, r, SALT_HOUSE_YAW);
            // A turn of at most 0.06 radians either way.
            const f32 yaw = (u - 0.5f) * 0.12f;
            place_at(p, house_pick(cell_unit(c, r, SALT_HOUSE_PICK)), x0 + (next_to_office ? 4.0f : 2.1f), y, z0 + 3.8f,
                     yaw, 4.6f, 5.6f, (i32)c, (i32)r, 1, 0, QV_MODEL_HOUSE_A);
            if (!next_to_office && cell_unit(c, r, SALT_SECOND_HOUSE) < 0.8f) {
                place_at(p, house_pick(cell_unit(c, r, SALT_SECOND_PICK)), x0 + 6.0f, y, z0 + 4.1f,
                         yaw + (cell_unit(c, r, SALT_SECOND_YAW) - 0.5f) * 0.1f, 3.6f, 4.6f, (i32)c, (i32)r, 1, 0,
                         QV_MODEL_HOUSE_A);
            }
        }
    // A point far off the map with a distance of 0 rules out no cell.
    const i32 nowhere[2] = {-100, -100};
    i32 bc = 0, br = 0, mc = 0, mr = 0;
    const bool barn = qv_map_find_open_cell(world, QV_TILE_FARM, nowhere, 0.0f, &bc, &br);
    if (barn) {
        place_at(p, QV_MODEL_BARN, 8.0f * (f32)bc + 4.0f, world->cells.height[br][bc], 8.0f * (f32)br + 4.0f, 0.62f, 7.0f, 9.0f,
                 NO_CELL, NO_CELL, 1, 0);
    }
    // The windmill keeps 4 cells away from the barn. Without a barn the point lies far off the map
    // and excludes nothing.
    const i32 avoid[2] = {barn ? bc : -100, barn ? br : -100};
    if (qv_map_find_open_cell(world, QV_TILE_FARM, avoid, 4.0f, &mc, &mr)) {
        place_at(p, QV_MODEL_WINDMILL, 8.0f * (f32)mc + 4.0f,
                 world->cells.height[mr][mc], 8.0f * (f32)mr + 4.0f, -0.4f, 6.4f, 11.0f, NO_CELL, NO_CELL, 1, 0,
                 QV_MODEL_MILL);
    }
    // A bridge model deeper than wide is turned a further quarter; the map's own mark is left as
    // the map build wrote it, so placing the props again never turns it twice.
    const f32 *b = p->model_bounds[QV_MODEL_BRIDGE];
    const f32 turn = uploaded(p, QV_MODEL_BRIDGE) && b[5] - b[2] > b[3] - b[0] ? PI * 0.5f : 0.0f;
    if (p->bridge_present)
        place_at(p, QV_MODEL_BRIDGE, p->bridge_x, -0.6f, p->bridge_z, p->bridge_yaw + turn, 13.6f, 0, BRIDGE_CELL, BRIDGE_CELL,
                 1, 0);
}

static void road_houses(QvPresent *p, const QvWorld *world)
{
    // These instances are hidden before the road is looked up, so they go out of sight even when
    // there is none.
    for (auto &pair : p->prop_pairs)
        for (u64 i : pair) renderer_set_instance_visible(p->renderer, i, 0);
    renderer_set_instance_visible(p->renderer, p->prop_single, 0);
    const QvLandPath *road = qv_land_town_road(&p->land);
    if (!road) return;
    u32 k = 0;
    // Points 8, 19, 30 and so on up to 129 along the road, twelve at most, with a try on each
    // side.
    for (f32 a = 8.0f; a < 130.0f; a += 11.0f) {
        f32 at[2], dir[2], level;
        if (!qv_polyline_point_at(road, a, at, dir, &level)) break;
        // k also counts the places that are skipped, so each place keeps its own random decisions
        // whatever happens at the others.
        for (i32 side = -1; side <= 1; side += 2, k++) {
            // The hash has 24 bits, so the limit keeps 216 of 256 places, about 84 %.
            if (qv_prop_hash24(k, SALT_ROAD_HOUSE) >= 216u << 16) continue;
            const f32 off = 9.5f + (f32)(qv_prop_hash24(k, SALT_ROAD_OFFSET) & 3u);
            // Left of the heading is (-dz, dx).
            const f32 nx = -dir[1] * (f32)-side, nz = dir[0] * (f32)-side;
            const f32 x = at[0] + nx * off, z = at[1] + nz * off;
            f32 h;
            if (!qv_land_flat_spot(&p->land, world, x, z, 5.0f, &h, 0)) continue;
            // The negated normal points back at the road, so the houses face it.
            const f32 facing = atan2f(-nx, -nz);
            // Past 70 along the road the minimum stage is 3. Nearer in, a quarter of the houses
            // get 1 and the rest 0.
            const u32 stage = a > 70.0f ? 3 : step_unit(k, SALT_ROAD_STAGE) < 0.25f ? 1 : 0;
            place_at(p, house_pick(step_unit(k, SALT_ROAD_PICK)), x, h, z, facing + 0.15f * step_unit(k, SALT_ROAD_YAW) - 0.075f,
                     4.8f, 6.0f, NO_CELL, NO_CELL, 1, stage, QV_MODEL_HOUSE_A);
        }
    }
}

static void market(QvPresent *p, const QvWorld *world)
{
    u32 stalls = 0;
    i32 fc = -1, fr = -1;
    f32 nearest = 1e30f;
    for (u32 r = 0; r < QV_ROWS; r++)
        for (u32 c = 0; c < QV_COLS; c++) {
            const QvTile tile = qv_tile(world, r, c), *t = &tile;
            if (t->kind != QV_TILE_PLAIN || !(t->flags & 1u)) continue;
            // The column tests come first so that the look to either side stays inside the row.
            const bool beside_town = (c > 0 && world->cells.kind[r][c - 1] == QV_TILE_TOWN) ||
                                     (c + 1 < QV_COLS && world->cells.kind[r][c + 1] == QV_TILE_TOWN);
            if (!beside_town) continue;
            const f32 x0 = 8.0f * (f32)c, z0 = 8.0f * (f32)r;
            // Alternate cells in a chequerboard, four at most. The count rises even if the stall
            // was not placed.
            if (stalls < 4 && (c + r) % 2 == 0) {
                place_at(p, QV_MODEL_STALL, x0 + 4.6f, t->height, z0 + 4.0f,
                         (step_unit(r * QV_COLS + c, SALT_STALL_YAW) - 0.5f) * 0.3f - PI * 0.5f, 3.4f, 3.6f, NO_CELL,
                         NO_CELL, 1, 2);
                stalls++;
            }
            const f32 dx = x0 + 4.0f - p->office[0], dy = t->height - p->office[1], dz = z0 + 4.0f - p->office[2];
            const f32 d = sqrtf(dx * dx + dy * dy + dz * dz);
            // The fountain goes to the nearest such cell that is still 6 units or more from the
            // office, so that it does not stand in the building.
            if (d >= 6.0f && d < nearest) nearest = d, fc = (i32)c, fr = (i32)r;
        }
    if (fc >= 0)
        place_at(p, QV_MODEL_FOUNTAIN, 8.0f * (f32)fc + 4.0f, world->cells.height[fr][fc], 8.0f * (f32)fr + 4.0f, 0, 4.2f, 3.6f,
                 NO_CELL, NO_CELL, 1, 2);
}

static void town_ring(QvPresent *p, const QvWorld *world, u32 n)
{
    // n runs from 2 to 5, giving places 0 to 15, 16 to 31, 32 to 47 and 48 to 63. The work is
    // spread over four steps without repeating a place.
    for (u32 i = 16 * n - 32; i < 16 * n - 16; i++) {
        if (step_unit(i, SALT_RING_SKIP) < 0.45f) continue;
        // The fixed turn puts successive houses on different sides of the town, between 48 and 118
        // units from its centre.
        const f32 angle = 3.8831444f * (f32)i, r = 48.0f + 70.0f * step_unit(i, SALT_RING_RADIUS);
        const f32 x = p->land.town_centre[0] + cosf(angle) * r, z = p->land.town_centre[1] + sinf(angle) * r;
        f32 h;
        if (!qv_land_flat_spot(&p->land, world, x, z, 7.0f, &h, 0)) continue;
        const u32 stage = r > 95.0f ? 3 : step_unit(i, SALT_RING_STAGE) < 0.35f ? 1 : 0;
        place_at(p, house_pick(step_unit(i, SALT_RING_PICK)), x, h, z, angle + PI - 0.2f + 0.4f * step_unit(i, SALT_RING_YAW),
                 4.6f, 5.8f, NO_CELL, NO_CELL, 1, stage, QV_MODEL_HOUSE_A);
    }
}

static void hamlet(QvPresent *p, const QvWorld *world, u32 site)
{
    // The hamlet steps run for four sites whatever the land has, so a missing site simply places
    // nothing.
    if (site >= p->land.land_site_count) return;
    for (u32 k = 0; k < 9; k++) {
        // Adding the site number turns each hamlet's layout, so they do not all look alike.
        const f32 angle = 2.4f * (f32)k + (f32)site, r = 12.0f + 22.0f * step_unit(site * 9 + k, SALT_HAMLET_RADIUS);
        const f32 x = p->land.land_sites[site][0] + cosf(angle) * r, z = p->land.land_sites[site][1] + sinf(angle) * r;
        f32 h;
        if (!qv_land_flat_spot(&p->land, world, x, z, 4.0f, &h, 0)) continue;
        u32 model = house_pick(step_unit(site * 9 + k, SALT_HAMLET_PICK));
        // On the coast the first site is the harbour, the same one the pier is built from below.
        if (on_coast(p) && site == 0) model = QV_MODEL_HARBOUR_HOUSE;
        place_at(p, model, x, h, z, angle + PI, 6.0f, 7.0f, NO_CELL, NO_CELL, 0, 0, QV_MODEL_HOUSE_A);
    }
}

static void farmland_and_coast(QvPresent *p, const QvWorld *world)
{
    const u32 max_mills = on_coast(p) ? 1 : 4;
    u32 mills = 0, barns = 0;
    // Far enough away that the first mill passes the distance test.
    f32 last[2] = {1e9f, 1e9f};
    // The search ends as soon as both counts are met, or after 240 tries if the land offers too
    // few fields.
    for (u32 i = 0; i < 240 && (mills < max_mills || barns < 3); i++) {
        const f32 g = 2.0f * PI * step_unit(i, SALT_FARM_ANGLE), l = 250.0f * step_unit(i, SALT_FARM_REACH);
        // The places lie on a stretched ring round (80, 48), 140 to 390 units out along x and 110
        // to 360 along z.
        const f32 x = 80.0f + cosf(g) * (140.0f + l), z = 48.0f + sinf(g) * (110.0f + l);
        QvLandSample s;
        qv_land_height(&p->land, world, x, z, 1, &s);
        if (qv_land_cover(&p->land, x, z, &s).field < 0.5f) continue;
        f32 h;
        if (!qv_land_flat_spot(&p->land, world, x, z, 8.0f, &h, 0)) continue;
        const f32 dx = x - last[0], dz = z - last[1];
        // The distance is measured from the last mill tried, not from all of them. A spot too
        // close to it goes to a barn while barns are still wanted.
        if (mills < max_mills && dx * dx + dz * dz > 120.0f * 120.0f) {
            place_at(p, QV_MODEL_WINDMILL, x, h, z, g, 9.0f, 14.0f, NO_CELL, NO_CELL, 0, 0, QV_MODEL_MILL);
            last[0] = x, last[1] = z;
            mills++;
        } else if (barns < 3) {
            place_at(p, QV_MODEL_BARN, x, h, z, g, 10.0f, 11.0f, NO_CELL, NO_CELL, 0, 0);
            barns++;
        }
    }
    if (!on_coast(p) || p->land.land_site_count == 0) return;
    const f32 sx = p->land.land_sites[0][0], sz = p->land.land_sites[0][1];
    // Walks out from the harbour site in steps of 4 until the shore blend reaches 0.3. The pier
    // and its boats are set there once, and the walk ends.
    for (f32 x = sx; x <= sx + 260.0f; x += 4.0f) {
        if (qv_coast_shore_blend(&p->land, x, sz) < 0.3f) continue;
        place_at(p, QV_MODEL_PIER, x + 6.0f, -0.4f, sz, PI * 0.5f, 24.0f, 6.0f, NO_CELL, NO_CELL, 0, 0);
        // The boats lie at x + 14, 24 and 34, with the middle one on the other side of the pier.
        for (u32 k = 0; k < 3; k++)
            place_at(p, QV_MODEL_BOAT, x + 14.0f + 10.0f * (f32)k, -0.7f, sz + (k % 2 ? 10.0f : -11.0f), 0.3f * (f32)k, 8.0f,
                     7.0f, NO_CELL, NO_CELL, 0, 0);
        break;
    }
    for (f32 z = -10.0f; z > -388.0f; z -= 12.0f) {
        // In each row, the first x with the shore 30 units ahead is the one spot tried. If it is
        // not flat and above 5, the search moves to the next row, and the first success ends it.
        for (f32 x = sx - 40.0f; x < sx + 500.0f; x += 6.0f) {
            if (qv_coast_shore_blend(&p->land, x + 30.0f, z) < 0.3f) continue;
            f32 h;
            if (qv_land_flat_spot(&p->land, world, x, z, 4.0f, &h, 1) && h > 5.0f) {
                place_at(p, QV_MODEL_LIGHTHOUSE, x, h, z, -0.8f, 18.0f, 26.0f, NO_CELL, NO_CELL, 0, 0);
                return;
            }
            break;
        }
    }
}

static i32 town_step(QvPresent *p, const QvWorld *world, u32 step)
{
    QvTownContext ctx{};
    ctx.renderer = p->renderer;
    ctx.land = &p->land;
    ctx.props = p->props;
    ctx.prop_count = p->prop_count;
    memcpy(ctx.office, p->office, sizeof ctx.office);
    memcpy(ctx.vane_position, p->vane_position, sizeof ctx.vane_position);
    ctx.vane_placed = p->vane_placed;
    ctx.model_bounds = p->model_bounds;
    ctx.cell_water_distance = p->cell_water_distance;
    ctx.bridge = QvBridgeMark{p->bridge_present, p->bridge_x, p->bridge_z, p->bridge_yaw};
    ctx.river_east_west = p->river_east_west;
    ctx.river_north_south = p->river_north_south;
    ctx.prop_material = p->prop_material;
    QvPlainMaterial plain{p->assets, p->paint_mat_asset, p->plain_material};
    QvTownState state{p->town_stage, p->town_scars, p->town_county, p->town_state_dirty};
    // plain and state are local copies, so the material and the dirty mark are written back after
    // the call or the step's changes to them would be lost.
    const i32 done = qv_present_town_build_step(&p->town, &ctx, &plain, world, &state, step);
    p->plain_material = plain.material;
    p->town_state_dirty = state.dirty;
    return done;
}

i32 qv_present_prop_step(QvPresent *p, const QvWorld *world, u32 n)
{
    switch (n) {
    case 0: road_houses(p, world); return 0;
    case 1: market(p, world); return 0;
    case 2: case 3: case 4: case 5: town_ring(p, world, n); return 0;
    case 6: case 7: case 8: case 9: hamlet(p, world, n - 6); return 0;
    case 10: farmland_and_coast(p, world); return 0;
    // n is at least 11 here, so the unsigned subtraction cannot wrap. A nonzero result from the
    // town build ends the props early.
    default: return n - FIRST_TOWN_STEP < TOWN_STEPS ? town_step(p, world, n - FIRST_TOWN_STEP) : 1;
    }
}

// A model none of whose placements fitted gives its upload back for the rest of the county to
// use; the next props build uploads it again.
static void give_back_unplaced(QvPresent *p)
{
    for (u32 m = 0; m < QV_PRESENT_MODELS; m++) {
        // This must run after the last placement, as a refused model may still have props of its
        // own, and those need the upload.
        if (!(p->model_refused >> m & 1u) || !p->model_handle[m]) continue;
        bool placed = false;
        for (u32 i = 0; i < p->prop_count && !placed; i++) placed = p->props[i].model == m;
        if (placed) continue;
        renderer_destroy_mesh_record(p->renderer, p->model_handle[m]);
        // The zero handle makes uploaded() answer no, so nothing tries to place the model until it
        // has been uploaded again.
        p->model_handle[m] = 0;
        memset(p->model_bounds[m], 0, sizeof p->model_bounds[m]);
    }
}

// Does one step a call and returns 1 on the call that finishes the build. Step 0 makes the first
// placements, and step s runs prop step s - 1.
i32 qv_present_hero_props_step(QvPresent *p, const QvWorld *world)
{
    const u64 t0 = qv_present_now_ns();
    const u32 s = p->props_step;
    i32 done = 0;
    if (s == 0) {
        qv_present_hero_props_clear(p);
        // A build started again keeps its refusals: the models refused stand aside from the start.
        if (!p->props_again) p->model_refused = p->stand_in_refused = 0;
        p->props_again = 0;
        p->props_ms_total = p->props_ms_slowest = 0;
        qv_present_first_props(p, world);
    } else {
        done = qv_present_prop_step(p, world, s - 1);
    }
    const f32 ms = (f32)os_ns_to_ms(os_elapsed_ns(qv_present_now_ns(), t0));
    p->props_ms_total += ms;
    if (ms > p->props_ms_slowest) p->props_ms_slowest = ms;
    // The next call clears the list and begins at step 0, where the flag still being set is what
    // preserves the refusals.
    if (p->props_again) {
        p->props_step = 0;
        return 0;
    }
    if (!done) {
        p->props_step++;
        return 0;
    }
    p->props_built_map = p->map_build_count;
    give_back_unplaced(p);
    p->model_waited = p->model_waiting;
    p->model_waiting = 0;
    JX_LOG_INFO("weather", "qv_present: placed % hero props over % frames, % ms total, slowest step % ms", p->prop_count,
                s + 1, fmt_prec(p->props_ms_total, 2), fmt_prec(p->props_ms_slowest, 2));
    p->props_step = 0;
    // New props all start out visible, so the town state has to be applied to them again.
    p->town_state_dirty = 1;
    return 1;
}

void qv_present_town_state_apply(QvPresent *p)
{
    QvTownState state{p->town_stage, p->town_scars, p->town_county, p->town_state_dirty};
    qv_present_town_state_apply(&p->town, p->renderer, p->props, p->prop_count, &state);
    // Copied back because the call works on a local state and may change the mark.
    p->town_state_dirty = state.dirty;
}
