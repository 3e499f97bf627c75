// asset_gpu.h: the GPU layer calls the loaders make (gpu_get_native_bc_format,
// gpu_destroy_compute_pipeline). Programs with a device link the GPU layer; the asset tests
// link a stub with the same two calls.
#pragma once

#include "engine/assets/asset_types.h"
#include "engine/gpu/gpu.h"
