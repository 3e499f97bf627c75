// The host's calls for a program without a window or an engine: the renderer draws offscreen,
// so the metrics are the shot's size, the chrome, title bar and cursor go nowhere and there is
// no engine context to register the renderer with.
#include "entrypoint/entrypoint_linux.h"
#include "entrypoint/jx_engine.h"

static JxWindowMetrics g_metrics{1920, 1080, 1.0f, 1.0f, 0, 0, 0, 0};

void hud_shot_window_size(u32 width, u32 height)
{
    g_metrics.width = width;
    g_metrics.height = height;
}

JxWindowMetrics *jx_window_metrics(JxWindowMetrics *out)
{
    *out = g_metrics;
    return out;
}

JxWindowChrome *jx_window_chrome(JxWindowChrome *out)
{
    *out = JxWindowChrome{};
    return out;
}

void jx_window_set_title_bar_rects(const JxTitleBarRect *, u32) {}

void jx_window_set_cursor(u32) {}

JxEngineContext *jx_engine_context(void) { return nullptr; }

u32 jx_engine_system_register(JxEngineContext *, u32, void *) { return 0; }
