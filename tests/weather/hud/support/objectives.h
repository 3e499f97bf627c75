// Goals the HUD tests file into their case files.
#pragma once

#include "weather/rules/qv_world.h"

inline const QvObjective k_farms60{QV_GOAL_FARM, QV_AT_LEAST, 60}, k_town80{QV_GOAL_TOWN, QV_AT_LEAST, 80},
    k_bridge60{QV_GOAL_BRIDGE, QV_AT_LEAST, 60}, k_peak125{QV_GOAL_PEAK_GAUGE, QV_AT_MOST, 125},
    k_forest50{QV_GOAL_FOREST, QV_AT_LEAST, 50};
