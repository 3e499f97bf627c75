// A game that counts the hooks the engine calls on each lane and reports the counts at
// shutdown, so a test can see init once per lane, frames in lockstep and shutdown once; it
// declares one host message and keeps what arrives.
#include "app/app.h"
#include "entrypoint/jx_engine.h"
#include "fakes.h"
#include "lib/thread_context.h"
#include "os/os_env.h"
#include "os/os_log.h"
#include "os/os_time.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

const JxAppConfig jx_app_config = {
    .tick_ms = 10.0f,
    .headless_switch = "--no-window",
};

static std::atomic<u32> g_init[JX_MAX_LANES];
static std::atomic<u32> g_frames[JX_MAX_LANES];
static u32 g_quit_after;

// Everything is logged, as the host tests read the engine's own lines; "--quiet" asks for WARN.
i32 qv_app_log_level(i32 argc, const char *const *argv)
{
    for (i32 i = 1; i < argc; ++i)
        if (argv[i] && strcmp(argv[i], "--quiet") == 0) return OS_LOG_WARN;
    return OS_LOG_VERBOSE;
}

const char *qv_app_usage(void)
{
    return "  --quiet                      log at WARN\n";
}

void qv_register_types(void)
{
    char v[16];
    if (os_getenv("JX_STUB_QUIT_AFTER", v, sizeof v)) g_quit_after = (u32)atoi(v);
}

// One message the host may send, so that the engine makes its host channel.
static const JxHostSchemaEntry STUB_SCHEMA[] = {{STUB_HOST_TAG, 4, 1}};
static StubHostLog g_host_log;

StubHostLog *stub_host_log(void)
{
    return &g_host_log;
}

const JxHostSchemaEntry *qv_host_schema(u32 *count)
{
    *count = 1;
    return STUB_SCHEMA;
}

u64 qv_host_schema_hash(void)
{
    return STUB_HOST_HASH;
}

void qv_host_message(JxEngineContext *ctx, const JxHostMessage *message)
{
    (void)ctx;
    g_host_log.count += 1;
    g_host_log.last_tag = message->tag;
    memcpy(&g_host_log.last_payload, message->payload, 4);
}

u64 qv_app_state_size(void)
{
    return 4096;
}

void qv_app_init(JxEngineContext *ctx)
{
    (void)ctx;
    g_init[tctx_get()->home_lane].fetch_add(1);
}

void qv_app_frame(JxEngineContext *ctx)
{
    u32 lane = tctx_get()->home_lane;
    u32 n = g_frames[lane].fetch_add(1) + 1;
    if (lane == 0 && n == 1) JX_LOG_WARN("stub", "stub game: first frame");
    if (lane == 0 && g_quit_after && n == g_quit_after) jx_request_quit();
    (void)ctx;
}

static void append_counts(char *out, u64 cap, std::atomic<u32> *counts, u32 lanes)
{
    u64 len = strlen(out);
    for (u32 i = 0; i < lanes && len < cap; ++i)
        len += (u64)snprintf(out + len, cap - len, i ? ",%u" : "%u", counts[i].load());
}

void qv_app_shutdown(JxEngineContext *ctx)
{
    u32 lanes = tctx_get()->lane_count;
    char init[512] = "", frames[512] = "";
    append_counts(init, sizeof init, g_init, lanes);
    append_counts(frames, sizeof frames, g_frames, lanes);
    JX_LOG_WARN("stub", "stub game: shutdown; init per lane %; frames per lane %; frame index %",
                init, frames, ctx->frame_index);
    char v[4];
    if (os_getenv("JX_STUB_HANG_AT_SHUTDOWN", v, sizeof v)) {
        JX_LOG_WARN("stub", "stub game: hanging in shutdown");
        for (;;) os_sleep_us(1000000);
    }
}
