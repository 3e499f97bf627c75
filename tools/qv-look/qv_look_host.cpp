// The host's calls for a program without a window or an engine: a fixed output size and a
// system registry where the renderer and the material callbacks find each other.
#include "qv_look.h"

#include "entrypoint/jx_engine.h"

static JxWindowMetrics g_metrics{LOOK_PANEL_WIDTH, LOOK_PANEL_HEIGHT, 1.0f, 1.0f, 0, 0, 0, 0};
static JxEngineContext g_context{};

void look_set_window_size(u32 width, u32 height)
{
    g_metrics.width = width;
    g_metrics.height = height;
}

JxWindowMetrics *jx_window_metrics(JxWindowMetrics *out)
{
    *out = g_metrics;
    return out;
}

JxEngineContext *jx_engine_context(void)
{
    g_context.headless = 1;
    return &g_context;
}

u32 jx_engine_system_register(JxEngineContext *ctx, u32 hash, void *system)
{
    for (u32 i = 0; i < ctx->system_count; ++i) {
        if (ctx->systems[i].hash != hash) continue;
        ctx->systems[i].system = system;
        return i;
    }
    if (ctx->system_count == JX_ENGINE_SYSTEM_SLOTS) return JX_ENGINE_SYSTEM_SLOTS;
    u32 i = ctx->system_count++;
    ctx->systems[i] = JxEngineSystemSlot{hash, 0, system};
    return i;
}
