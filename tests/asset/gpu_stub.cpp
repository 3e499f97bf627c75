// The GPU layer's two calls as the asset tests need them: the compressed-format code of a
// texture format, and a pipeline destroy that must never be reached.
#include "engine/assets/asset_gpu.h"

#include "lib/base.h"

u32 gpu_get_native_bc_format(u32 format)
{
    switch (format) {
    case TEX_FORMAT_BC3: return 3;
    case TEX_FORMAT_BC5: return 4;
    case TEX_FORMAT_BC7: return 5;
    default: return 1;
    }
}

void gpu_destroy_compute_pipeline(GpuComputePipeline) { JX_ASSERT(false && "the loaders never make a pipeline"); }
