/*
 * Builds decal records and inserts them until the table holds max_decals.
 */
#include "support/decal_fill.h"

#include <math.h>

Handle decal_fill_add(DecalSystem *s, const RendererDecal *decal)
{
    if (s->table.count >= s->max_decals) return 0;
    return handle_array_insert(&s->table, *decal);
}

RendererDecal decal_fill_box(v3 position, v3 size, f32 angle, f32 r, f32 g, f32 b, u8 priority)
{
    RendererDecal d{};
    d.position = position;
    // A quaternion holds half the turn: an angle of pi gives about (0, 1, 0, 0).
    d.rotation = quat{0.0f, sinf(angle * 0.5f), 0.0f, cosf(angle * 0.5f)};
    d.size = size;
    d.color[0] = r, d.color[1] = g, d.color[2] = b, d.color[3] = 1.0f;
    d.priority = priority;
    d.active = 1;
    return d;
}
