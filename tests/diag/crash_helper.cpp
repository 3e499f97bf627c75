// Arms crash capture through the diagnostics store, sets a header block and then faults:
// crash_helper [inactive]. With "inactive" the header comes from the session start of a
// telemetry service created disabled; its session id is printed first.
#include "engine/diag/crash_header.h"
#include "engine/diag/telemetry.h"
#include "os/os_init.h"
#include "os/os_log.h"

#include <stdio.h>
#include <string.h>

static volatile uintptr_t g_bad_address = 0x10;
static volatile int g_sink = 0;

extern "C" __attribute__((noinline)) void diag_helper_fault(void)
{
    *(volatile int *)g_bad_address = 1;
    g_sink = g_sink + 1;
}

int main(int argc, char **argv)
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
    if (argc > 1 && strcmp(argv[1], "inactive") == 0) {
        TelemetryDesc d = {};
        d.build_kind = 2;
        d.anonymous = 1;
        Telemetry *t = telemetry_create(&d);
        if (!t || telemetry_enabled(t)) return 4;
        printf("session %016llx\n", (unsigned long long)t->session_id);
        fflush(stdout);
        info.game_title = "inactive title";
        telemetry_session_start(t, &info);
    }
    JX_LOG_INFO("test", "diag crash helper: faulting");
    diag_helper_fault();
    return 1;
}
