// asset_gpu.h: the two GPU layer calls the loaders make. The GPU layer defines them; this
// header only declares them so the asset system builds without it (replace it with the GPU
// layer's header once both are in one tree).
#pragma once

#include "engine/assets/asset_types.h"

// The GPU layer's compressed-format code of a cooked texture format: BC3 3, BC5 4, BC7 5,
// anything else 1.
u32 gpu_get_native_bc_format(TextureFormat format);
// Destroys a compute pipeline; the loaders never make one, so their handles stay 0.
void gpu_destroy_compute_pipeline(u64 pipeline);
