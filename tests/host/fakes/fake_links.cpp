// The asset system's and the diagnostics services' start-up calls as the host makes them:
// the asset calls only count; the progress channel writes the real record layout to the
// inherited descriptor, so a parent can read what the engine reports.
#include "entrypoint/jx_engine_links.h"
#include "fakes.h"

#include "app/build_info.h"
#include "os/os_env.h"
#include "os/os_log.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static FakeAssets g_assets;

FakeAssets *fake_assets(void)
{
    return &g_assets;
}

void jx_register_engine_types(void)
{
    g_assets.types_registered += 1;
}

void asset_loaders_init(void)
{
    g_assets.loaders_init += 1;
}

void asset_loaders_shutdown(void)
{
    g_assets.loaders_shutdown += 1;
}

bool crash_report_install(void)
{
    return false;
}

void crash_report_set_header(const CrashBuildInfo *build, const JxSessionInfo *session)
{
    (void)build;
    (void)session;
}

JxProgressChannel jx_progress_open(void)
{
    JxProgressChannel c = {};
    char value[32];
    if (!os_getenv("JX_PROGRESS", value, sizeof value)) return c;
    u64 handle = 0;
    for (const char *p = value; *p; ++p) {
        if (*p < '0' || *p > '9') {
            JX_LOG_ERROR("diag", "jx_progress_open: unparseable % value '%'", "JX_PROGRESS", value);
            return c;
        }
        handle = handle * 10 + (u64)(*p - '0');
    }
    char layout[4];
    c.handle = handle;
    c.open = 1;
    c.wide = os_getenv("JX_PROGRESS_LAYOUT", layout, sizeof layout) && strcmp(layout, "3") == 0;
    return c;
}

void jx_progress_send(JxProgressChannel *channel, u32 stage, u64 x, u64 y, i32 a, i32 b,
                      const char *text)
{
    if (!channel || !channel->open) return;
    u8 record[296] = {};
    u32 text_capacity = channel->wide ? 255 : 63;
    u32 magic = channel->wide ? 0x4a785003u : 0x4a785002u;
    memcpy(record, &magic, 4);
    memcpy(record + 4, &stage, 4);
    memcpy(record + 8, &a, 4);
    memcpy(record + 12, &b, 4);
    memcpy(record + 16, &x, 8);
    memcpy(record + 24, &y, 8);
    memcpy(record + 32, &a, 4);
    memcpy(record + 36, &b, 4);
    if (text) memcpy(record + 40, text, strnlen(text, text_capacity));
    ssize_t n = write((int)channel->handle, record, channel->wide ? 296 : 104);
    (void)n;
}

void jx_progress_close(JxProgressChannel *channel)
{
    if (!channel || !channel->open) return;
    close((int)channel->handle);
    channel->open = 0;
}

const char *build_engine_version(void)
{
    return jx_build_info()->version;
}

const char *build_game_title(void)
{
    return jx_build_info()->title;
}

const char *build_bundle_id(void)
{
    return jx_build_info()->bundle_id;
}

void fakes_configure_from_env(void)
{
    char v[32];
    if (os_getenv("JX_FAKE_GPU", v, sizeof v)) {
        if (strcmp(v, "none") == 0) fake_gpu()->no_device = 1;
        else if (strncmp(v, "lost:", 5) == 0) fake_gpu()->lose_at_frame = (u32)atoi(v + 5);
    }
    if (os_getenv("JX_FAKE_XR", v, sizeof v)) {
        if (strcmp(v, "session-fail") == 0) fake_xr()->session_fails = 1;
        else if (strcmp(v, "run") != 0) fake_xr()->fail_reason = atoi(v);
    }
}
