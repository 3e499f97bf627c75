// qv_present_figures.cpp: renderer counts the scene's log lines report.
#include "weather/present/qv_present_stages.h"

#include "engine/rendering/renderer_internal.h"
#include "engine/rendering/renderer_models.h"

u32 qv_present_geometry_ranges(RendererState *renderer)
{
    return renderer && renderer->models ? renderer->models->submeshes.count : 0;
}
