// qv_query.h: small read-only questions about a world that the shift driver, orders, forecasts
// and the HUD ask every frame. They scan the fixed arrays and never allocate.
#pragma once

#include "weather/rules/qv_world.h"

// The first active cloud slot whose id equals id, or null (a cloud that left is not found).
const QvCloud *qv_cloud_by_id(const QvWorld *w, i32 id);
QvCloud *qv_cloud_by_id(QvWorld *w, i32 id);
// The first active slot whose label equals label, -1 when none.
i32 qv_cloud_slot_of(const QvWorld *w, i32 label);
// Farm cells whose centre lies strictly within 0.8 x radius of the cloud's centre. The cloud
// may be a moved copy.
u32 qv_cloud_farm_tiles(const QvWorld *w, const QvCloud *c);
// Sum over the farm cells of the cloud's rain box of max(0, 1 - d / radius); 0 for an empty box.
f32 qv_cloud_farm_weight(const QvWorld *w, const QvCloud *c);
// True for a cloud of the world that came in on a storm bulletin (a storm front, the next storm
// of a train): its name is "Storm B", not "Cloud B". Clouds of the set-up and those placed by
// hand count as clouds.
bool qv_cloud_is_storm(const QvWorld *w, i32 label);
// Kind and cloud equal and the four floats equal as numbers.
bool qv_order_equal(const QvOrder *a, const QvOrder *b);
// The wind at a point: the base wind plus every active gust that reaches it.
void qv_wind_at(const QvWorld *w, f32 x, f32 y, f32 *out_x, f32 *out_y);

// Floor of v as an integer, with values far off the grid (and NaN) pinned to -1e6 / 1e6, so
// box bounds built from it are always safe to compare.
i32 qv_floor_cell(f32 v);

// The cells a cloud rains on: its square box of half-width radius, clamped to the grid.
// Returns false when nothing of the box lies on the grid.
struct QvCellBox {
    i32 c0, c1, r0, r1;
};
bool qv_cloud_box(const QvCloud *c, QvCellBox *out);
