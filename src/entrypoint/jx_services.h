// jx_services.h: the diagnostics services the engine host starts at the end of start-up,
// pumps once a frame and stops at shutdown (telemetry, crash uploader, report uploader).
#pragma once

#include "app/build_info.h"
#include "lib/base.h"

// Starts the services with the build's key; an empty key starts no uploader.
void jx_services_start(const char *key, const JxBuildInfo *build);
// The per-frame step on the main thread.
void jx_services_pump(void);
// Stops them; the session end carries the run's exit code.
void jx_services_shutdown(u32 exit_code);
