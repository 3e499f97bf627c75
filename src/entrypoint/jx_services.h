// jx_services.h: the diagnostics services the engine host starts at the end of start-up,
// pumps once a frame and stops at shutdown (telemetry, crash uploader, report uploader).
//
// They send only when the build carries both the API base address and the key: with either
// one empty no uploader starts and telemetry stays inactive (nothing is spooled or sent).
// Telemetry also honours the user's opt-out (DO_NOT_TRACK, the store's telemetry_off marker).
// A service that cannot be made is simply absent. Main thread only.
#pragma once

#include "app/build_info.h"
#include "lib/base.h"

struct Telemetry;
struct CrashUploader;
struct ReportUploader;

// The running services; null where one was not started or has finished.
struct JxServices {
    Telemetry *telemetry;
    CrashUploader *crash;
    ReportUploader *report;
};

// Starts the services with the build's key (may be null) and the build's record.
void jx_services_start(const char *key, const JxBuildInfo *build);
// The per-frame step on the main thread: telemetry, then the crash uploader, then the report
// uploader; an uploader that has finished is shut down.
void jx_services_pump(void);
// Stops them; the session end carries the run's exit code.
void jx_services_shutdown(u32 exit_code);
const JxServices *jx_services(void);
