// sky_env_generate.h: the cook's procedural sky environment: zenith blue fading to a white
// horizon, a darker ground half and a small bright sun disc, as a six-face RGBA16F KTX cube
// and the HdrEnvironmentBlobAsset that names it.
//     jx-cook sky-env --out DIR
// writes DIR/sky/procedural_256.{ktx,jxa} (with mips) and DIR/sky/procedural_512.{ktx,jxa}
// (one level).
#pragma once

#include "lib/base.h"

struct Allocator;
struct Arena;

// The cube's KTX bytes (faces +X, -X, +Y, -Y, +Z, -Z), from a; null when a is out of room.
u8 *sky_env_ktx(u32 size, u32 mips, Allocator *a, u32 *out_size);
// The asset naming cube_path (without ".ktx"), built on scratch and copied into a.
u8 *sky_env_blob(const char *cube_path, u32 size, f32 intensity, Arena *scratch, Allocator *a, u32 *out_size);
int sky_env_main(int argc, char **argv);
