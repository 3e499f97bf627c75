// quality_sample.h: a quiet frame as the quality controller's step sees it (active, content
// drawn, nothing compiling or loading, a 1920 x 1080 display), for scripted controller runs.
#pragma once

#include "engine/rendering/renderer_quality.h"

inline RendererQualitySample quality_sample(f64 now, f32 gpu, f32 cpu = 4.0f, f32 interval = 16.0f)
{
    RendererQualitySample s{};
    s.now = now;
    s.frame_interval = interval;
    s.cpu_time = cpu;
    s.gpu_time = gpu;
    s.app_active = 1;
    s.has_content = 1;
    s.pipelines_ready = 1;
    s.display_width = 1920;
    s.display_height = 1080;
    return s;
}
