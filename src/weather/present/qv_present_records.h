// qv_present_records.h: the records the scene keeps of its staged builds and the town, apart
// from the town's interface so the scene state can hold them without the town's other names.
#pragma once

#include "engine/gameplay/mesh_builder/mesh_builder.h"
#include "lib/base.h"
#include "lib/memory.h"

enum {
    QV_MAP_LAYER_PARTS = 64,
    QV_TOWN_GROUPS = 11,
    QV_SCENE_MODELS = 17,
    QV_MAX_HERO_PROPS = 400,
    QV_TOWN_GLOW_GROUP = 10,
};

// Scene model slots.
enum {
    QV_MODEL_HOUSE_A = 0, QV_MODEL_HOUSE_B, QV_MODEL_HOUSE_C, QV_MODEL_BARN, QV_MODEL_BRIDGE,
    QV_MODEL_MILL, QV_MODEL_BOULDER, QV_MODEL_OFFICE, QV_MODEL_HOUSE_BLUE, QV_MODEL_HOUSE_RED,
    QV_MODEL_WINDMILL, QV_MODEL_STALL, QV_MODEL_FOUNTAIN, QV_MODEL_LIGHTHOUSE, QV_MODEL_PIER,
    QV_MODEL_BOAT, QV_MODEL_HARBOUR_HOUSE,
};

enum { QV_PROP_NO_CELL = -1, QV_PROP_BRIDGE_CELL = -2 };

// Town scar bits.
enum { QV_SCAR_FLOOD_MARKS = 1, QV_SCAR_BURNT_SLOPE = 2, QV_SCAR_BRIDGE_REPAIRED = 4, QV_SCAR_SANDBAGS = 8 };

// A renderer layer of at most 64 uploaded submeshes with one instance each.
struct QvMapLayer {
    u64 submesh[QV_MAP_LAYER_PARTS];
    u64 instance[QV_MAP_LAYER_PARTS];
    u32 part_count;
};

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

// The town's own records.
struct QvTownBuild {
    QvMapLayer groups[QV_TOWN_GROUPS];
    Arena *arena;          // of a running build, else null
    MeshBuilder builder;   // 11 slots
    u64 glow_material;     // group 10's, made on first use and kept
};
