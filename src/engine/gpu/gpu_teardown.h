// Teardown of objects that may never have been made (tests and tools taking a system apart):
// destroys what the handle names, if anything, and clears it, so a second teardown does nothing.
#pragma once

#include "engine/gpu/gpu.h"

inline void gpu_destroy_and_clear(GpuBuffer *b)
{
    if (gpu_handle_generation(b->id)) gpu_destroy_buffer(*b);
    *b = GpuBuffer{};
}

inline void gpu_destroy_and_clear(GpuTexture *t)
{
    if (gpu_handle_generation(t->id)) gpu_destroy_texture(*t);
    *t = GpuTexture{};
}

inline void gpu_destroy_and_clear(GpuRenderTarget *t)
{
    if (gpu_handle_generation(t->id)) gpu_destroy_render_target(*t);
    *t = GpuRenderTarget{};
}

inline void gpu_destroy_and_clear(GpuPipeline *p)
{
    if (gpu_handle_generation(p->id)) gpu_destroy_pipeline(*p);
    *p = GpuPipeline{};
}
