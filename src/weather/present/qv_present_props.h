// qv_present_props.h: the records of the placed scene models (hero props) and the bridge mark,
// shared by the scene's state and the town, damage and debris code that reads them.
#pragma once

#include "lib/base.h"

enum { QV_MAX_HERO_PROPS = 400 };

enum { QV_PROP_NO_CELL = -1, QV_PROP_BRIDGE_CELL = -2 };

// One placed scene model.
struct QvHeroProp {
    u64 instance;
    f32 position[3];
    f32 rotation[4]; // quaternion about the vertical axis
    f32 scale[3];    // all three equal
    i16 column, row; // map cell; QV_PROP_NO_CELL, or QV_PROP_BRIDGE_CELL for the bridge
    u32 model;       // scene model slot
    f32 shown_damage;
    u8 min_stage;    // the town stage from which it is shown
    u8 visible;
    u8 damage;       // 0 intact, 1 damaged, 2 ruined
};

struct QvBridgeMark {
    u32 present;
    f32 x, z, yaw;
};
