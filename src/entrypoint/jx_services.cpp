// The diagnostics services as the engine host runs them.
#include "entrypoint/jx_services.h"

#include "app/app.h"
#include "engine/diag/crash_header.h"
#include "engine/diag/crash_upload.h"
#include "engine/diag/report_upload.h"
#include "engine/diag/telemetry.h"
#include "engine/gpu/gpu.h"
#include "entrypoint/jx_engine.h"

#include <math.h>

// Runs telemetry, the crash uploader and the report uploader, whose handles share this record; a
// null handle means that service is not running. Start creates telemetry first because the crash
// uploader may be given its pointer, and starts the uploaders only with both a key and a base
// address. Each pump advances what is running and drops an uploader once it has finished. Shutdown
// therefore ends the uploaders before telemetry.
static JxServices g_services;

static const char *text_or_empty(const char *text)
{
    return text ? text : "";
}

static u16 clamp_u16(u32 v)
{
    // Saturates instead of wrapping: 70000 becomes 65535, where a plain cast would give 4464.
    return v > 0xFFFFu ? (u16)0xFFFF : (u16)v;
}

void jx_services_start(const char *key, const JxBuildInfo *build)
{
    const JxAppConfig *cfg = &jx_app_config;
    const char *base_url = build ? text_or_empty(build->api_base_url) : "";
    u32 tool = cfg->app_kind == 1;
    // Both halves of the endpoint or nothing: a key without an address (or the reverse) must
    // not leave batches piling up in the spool.
    u32 configured = key && key[0] && base_url[0];

    // The user's opt-out holds for the game too.
    u32 enabled = telemetry_allowed(false) && (tool || build_telemetry_disabled() == 0);
    TelemetryDesc td = {
        .build_kind = 2,
        .variant = 0,
        .engine_hash = jx_engine_build_hash(build ? build->build_hash : nullptr),
        .api_key = configured ? key : "",
        .enabled = enabled && configured,
        .memory_only = 0,
        .anonymous = tool ? 0u : 1u,
        .base_url = base_url,
    };
    g_services.telemetry = telemetry_create(&td);

    // Stays zeroed when the run has no GPU, so the session then carries no adapter texts.
    GpuAdapterInfo gpu = {};
    if (jx_gpu_enabled()) gpu = gpu_adapter_info();
    JxWindowMetrics window;
    jx_window_metrics(&window);
    f32 ratio = window.render_dpr > 0.0f ? window.render_dpr : 1.0f;
    const char *title = build ? text_or_empty(build->title) : "";
    JxSessionInfo session = {
        .app_kind = (u8)(tool ? 1 : 3),
        .reserved = 0,
        .app_version = "",
        .engine_version = build ? build->version : "",
        .gpu_vendor = gpu.vendor,
        .gpu_name = gpu.name,
        .gpu_driver = gpu.driver,
        .window_width = clamp_u16(window.width),
        .window_height = clamp_u16(window.height),
        .display_scale = (i32)lroundf(ratio * 100.0f),
        .game_title = tool ? "" : title[0] ? title : cfg->name,
        .bundle_id = build ? build->bundle_id : "",
    };
    telemetry_session_start(g_services.telemetry, &session);

    if (!configured) return;
    // A key that fails this check stops only the crash uploader; the report uploader below still
    // starts.
    if (diag_key_ok(key)) {
        CrashUploaderDesc cd = {
            .base_url = base_url,
            .api_key = key,
            .telemetry = telemetry_enabled(g_services.telemetry) ? g_services.telemetry : nullptr,
        };
        g_services.crash = crash_report_start(&cd);
    }
    g_services.report = report_start(base_url, key, nullptr);
}

void jx_services_pump(void)
{
    if (!g_services.telemetry) return;
    telemetry_pump(g_services.telemetry);
    // The two pumps signal the end in opposite ways: nonzero here, zero for the report uploader.
    if (g_services.crash && crash_report_pump(g_services.crash) != 0) {
        crash_report_shutdown(g_services.crash);
        g_services.crash = nullptr;
    }
    if (g_services.report && !report_pump(g_services.report)) {
        report_shutdown(g_services.report);
        g_services.report = nullptr;
    }
}

void jx_services_shutdown(u32 exit_code)
{
    crash_report_shutdown(g_services.crash);
    g_services.crash = nullptr;
    report_shutdown(g_services.report);
    g_services.report = nullptr;
    if (g_services.telemetry) {
        // The exit code must be recorded before the flush, and the flush must come before the
        // handle is destroyed.
        telemetry_session_end(g_services.telemetry, (i32)exit_code);
        telemetry_flush(g_services.telemetry);
        telemetry_destroy(g_services.telemetry);
        g_services.telemetry = nullptr;
    }
}

const JxServices *jx_services(void)
{
    return &g_services;
}
