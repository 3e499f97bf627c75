// A recording stand-in for the GPU layer's texture calls (gpu_make_texture,
// gpu_update_texture_region, gpu_destroy_texture), for tests of code that fills textures on the
// CPU without a device. Each live texture keeps its RGBA8 texels, so a test can compare what
// reached the "GPU" byte for byte. Link the jx_gpu_texture_record library in place of jx_gpu;
// main thread only, like the real calls.
#pragma once

#include "engine/gpu/gpu.h"

#include <vector>

struct GpuRecordedTexture {
    u32 width = 0, height = 0;
    bool live = false;
    std::vector<u8> texels; // width x height x 4, kept after destroy
};

struct GpuTextureRecord {
    u32 makes = 0;
    u32 updates = 0;
    u32 destroys = 0;
    struct Update {
        u64 id;
        u32 x, y, width, height;
    };
    std::vector<Update> update_log;
    std::vector<GpuRecordedTexture> textures; // slot = handle slot - 1
};

// Forgets every texture and count.
void gpu_record_reset(void);
const GpuTextureRecord &gpu_record(void);
// The texture behind a handle, or null for an invalid or destroyed one.
const GpuRecordedTexture *gpu_record_texture(GpuTexture texture);
// Live textures now.
u32 gpu_record_live_count(void);
