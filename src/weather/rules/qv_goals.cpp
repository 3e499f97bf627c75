// qv_goals.cpp: goal metrics over a world or a stored readings block.
#include "weather/rules/qv_goals.h"

// Turns a goal kind into one number and judges that number against a goal's threshold. Live worlds
// and stored readings go through the same switch, with qv_goal_metric passing in the world's own
// readings and peak gauge, so a forecast value and a live value of one kind can be compared
// directly. These functions only read what they are given and keep no state.
f32 qv_driest_farm_value(const QvGoalReadings *r)
{
    f32 v = 1e9f;
    for (int d = 0; d < 2; d++) {
        if (r->district_farms[d] == 0) continue;
        // A NaN moisture fails this comparison and becomes 1e9, so it cannot win the minimum:
        // districts at NaN and 40 give 40.
        f32 m = r->district_moisture[d] < 1e9f ? r->district_moisture[d] : 1e9f;
        if (m < v) v = m;
    }
    return v >= 1e8f ? 0.0f : v;
}

f32 qv_metric_of_record(const QvGoalReadings *r, f32 peak, u32 kind)
{
    switch (kind) {
    case QV_GOAL_FARM: return r->farm_moisture;
    case QV_GOAL_TOWN: return r->town_health;
    case QV_GOAL_BRIDGE: return r->bridge_health;
    case QV_GOAL_FOREST: return r->forest_preserved;
    case QV_GOAL_PEAK_GAUGE: return peak;
    case QV_GOAL_DRIEST_DISTRICT: return qv_driest_farm_value(r);
    default: return 0.0f;
    }
}

f32 qv_goal_metric(const QvWorld *w, u32 kind)
{
    return qv_metric_of_record(&w->readings, w->peak_gauge, kind);
}

const QvObjective *qv_find_objective(const QvWorld *w, u32 kind)
{
    u32 n = qv_count(w->goal_count, QV_MAX_GOALS);
    for (u32 i = 0; i < n; i++)
        if (w->goals[i].kind == (i32)kind) return &w->goals[i];
    return nullptr;
}

u32 qv_farm_district_of(const QvWorld *w, u32 column, u32 row)
{
    if (column >= QV_COLS || row >= QV_ROWS) return 2;
    if (w->cells.kind[row][column] != QV_TILE_FARM) return 2;
    u32 split = w->map_kind == 5 ? 5 : 9;
    return column >= split ? 1 : 0;
}

b32 qv_goal_met(const QvObjective *g, f32 reading)
{
    return g->direction == QV_AT_MOST ? reading <= g->threshold : reading >= g->threshold;
}
