// qv_goals.h: the readings a shift's goals are judged on. The goal step of the simulation,
// filing, the forecast and the HUD all read a goal's current value through these queries.
// Kinds: 0 farm moisture, 1 town health, 2 bridge health, 3 forest preserved, 4 peak gauge,
// 5 driest farm district; any other kind reads 0.
#pragma once

#include "weather/rules/qv_world.h"

// The current value of a goal metric of the world (kind 4 reads the peak gauge so far).
f32 qv_goal_metric(const QvWorld *w, u32 kind);
// The lower moisture of the farm districts that exist; 0 when neither exists.
f32 qv_driest_farm_value(const QvGoalReadings *r);
// The same choice from a stored readings block, kind 4 taking the given peak.
f32 qv_metric_of_record(const QvGoalReadings *r, f32 peak, u32 kind);
// The first goal of a kind, or null.
const QvObjective *qv_find_objective(const QvWorld *w, u32 kind);
// 0 or 1 for a farm cell by its district (split at column 9, column 5 on the coast map),
// 2 for any other cell or a cell off the grid.
u32 qv_farm_district_of(const QvWorld *w, u32 column, u32 row);
// 1 when the reading meets the goal (at least / at most, both inclusive).
b32 qv_goal_met(const QvObjective *g, f32 reading);
