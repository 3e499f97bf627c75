// probe_room.h: a metal ball in a closed room of six glowing walls, each its own colour, with
// an optional reflection probe capturing the walls; the render-demo's "probes" scene and the
// probe lighting checks draw it.
#pragma once

#include "engine/rendering/renderer.h"

// +X red, -X green, +Y blue, -Y yellow, +Z magenta, -Z cyan; the inner faces stand 2 m from the
// origin, where the ball (radius PROBE_ROOM_BALL) sits.
extern const f32 k_probe_room_colours[6][3];
extern const f32 k_probe_room_axes[6][3];
constexpr f32 PROBE_ROOM_BALL = 0.7f;

struct ProbeRoom {
    u64 walls[6];  // the probe's instance layer 0 points here: keep the room alive
    u64 ball;
};

// Builds the room into r with no lights. With probe, slot 0 of the reflection probes becomes a
// box-projected interior probe over the room owing one capture of the walls (the feature must be
// on). False when a mesh, the material or the feature was missing.
bool probe_room_build(RendererState *r, ProbeRoom *room, bool probe);
