// Arms crash capture through the diagnostics store, sets a header block and then faults.
#include "engine/diag/crash_header.h"
#include "os/os_init.h"
#include "os/os_log.h"

#include <stdio.h>

static volatile uintptr_t g_bad_address = 0x10;
static volatile int g_sink = 0;

extern "C" __attribute__((noinline)) void diag_helper_fault(void)
{
    *(volatile int *)g_bad_address = 1;
    g_sink = g_sink + 1;
}

int main(void)
{
    os_init();
    if (!crash_report_install()) {
        fprintf(stderr, "crash_report_install failed\n");
        return 3;
    }
    CrashBuildInfo build = {2, 0x1234ull, 0xfeedull, 0};
    JxSessionInfo info = {};
    info.app_kind = JX_APP_GAME_PUBLISH;
    info.engine_version = "0.6.4.002";
    info.game_title = "Quorvane\thelper";
    crash_report_set_header(&build, &info);
    JX_LOG_INFO("test", "diag crash helper: faulting");
    diag_helper_fault();
    return 1;
}
