// The host's calls for a program without a window or an engine: the renderer draws into an
// offscreen target of the demo's size.
#include "render_demo.h"

#include "entrypoint/jx_engine.h"

static JxWindowMetrics g_metrics{DEMO_WIDTH, DEMO_HEIGHT, 1.0f, 1.0f, 0, 0, 0, 0};

void demo_window_size(u32 width, u32 height)
{
    g_metrics.width = width;
    g_metrics.height = height;
}

JxWindowMetrics *jx_window_metrics(JxWindowMetrics *out)
{
    *out = g_metrics;
    return out;
}

JxEngineContext *jx_engine_context(void) { return nullptr; }

u32 jx_engine_system_register(JxEngineContext *, u32, void *) { return 0; }
