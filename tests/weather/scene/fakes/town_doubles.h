// Recording doubles of the mesh builder and the renderer calls the town and map builders make:
// every primitive with its slot, matrix, colour, shading and shape values, and every instance
// with its material, flags and visibility, so tests can read exact part tables.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "engine/gameplay/mesh_builder/mesh_builder.h"

enum RecPrim { REC_BOX, REC_ROUND_BOX, REC_SPHERE, REC_POLY, REC_TORUS, REC_CONE, REC_CYLINDER };

struct RecPart {
    RecPrim prim;
    u32 slot;
    m4 matrix;            // identity for cones and cylinders
    v4 color;
    f32 bottom, top;
    u32 flat;
    v3 size;              // box size; sphere/poly: (segments, rings, 0); torus: (radius, tube, segments)
    v3 from, to;          // cones and cylinders
    f32 r0, r1;           // radii (cone: r0)
    u32 sides;
    f32 extra;            // round box corner radius
};

struct RecInstance {
    u64 submesh, material;
    u32 static_shadow, casts_shadow, visible, destroyed;
};

struct RecordingWorld {
    std::vector<RecPart> parts;      // every primitive ever added
    size_t begun_at = 0;             // parts index at the last begin
    u32 begin_calls = 0;
    u32 finish_calls = 0;
    u64 next_handle = 1;
    std::map<u64, RecInstance> instances;
    std::vector<u64> destroyed_submeshes;
    std::map<u64, u32> model_visible;   // last value per model instance
    u32 model_visible_calls = 0;
    u32 instance_visible_calls = 0;
    std::map<std::pair<u64, std::string>, v4> material_values;
    u32 materials_made = 0;
    bool paint_loaded = true;
};

// The one recording; tests reset it with rec_reset().
RecordingWorld &rec();
void rec_reset();
// Parts of one slot since index from.
std::vector<RecPart> rec_slot(u32 slot, size_t from = 0);
// The translation column of a part's matrix.
v3 rec_position(const RecPart &p);
