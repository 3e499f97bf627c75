// jx_engine_links.h: what the engine host calls of the asset system and the diagnostics
// services, declared here until those modules publish the same calls in their own headers.
// Each program links the real modules or the host tests' fakes.
#pragma once

#include "lib/base.h"

// ---- Asset system --------------------------------------------------------------------------

// Registers the engine's reflected types, before the game's and before finalising.
void jx_register_engine_types(void);
// Creates the texture and material loaders' locks once.
void asset_loaders_init(void);
// Frees the loaders' default GPU textures and their locks, while the device still exists.
void asset_loaders_shutdown(void);

// ---- Crash capture -------------------------------------------------------------------------

struct CrashBuildInfo {
    u8 build_kind;   // 0 dev, 1 test, 2 publish
    u64 engine_hash;
    u64 session_id;  // 0 before telemetry starts
    u64 machine_id;  // 0 when none is used
};

// Session facts for the crash header and the telemetry session start. Null or empty texts
// count as absent.
struct JxSessionInfo {
    u8 app_kind;  // 3: the game; 1: a tool
    u8 reserved;
    const char *app_version;
    const char *engine_version;
    const char *cli_version;
    const char *gpu_vendor;
    const char *gpu_name;
    const char *gpu_driver;
    u16 window_width;
    u16 window_height;
    i32 display_scale; // render pixel ratio in percent
    const char *game_title;
    const char *bundle_id;
    const char *command;
    u64 project_hash;  // 0: the build's default
};

// Arms the native crash capture; false without a store root or when it cannot be armed.
bool crash_report_install(void);
// Renders the crash header block and hands it to the crash capture.
void crash_report_set_header(const CrashBuildInfo *build, const JxSessionInfo *session);

// ---- Progress records to a parent process --------------------------------------------------

struct JxProgressChannel {
    u64 handle;
    u32 open; // 0: every send does nothing
    u32 wide; // 1: 296-byte records, else 104-byte
};

JxProgressChannel jx_progress_open(void);
void jx_progress_send(JxProgressChannel *channel, u32 stage, u64 x, u64 y, i32 a, i32 b,
                      const char *text);
void jx_progress_close(JxProgressChannel *channel);

// ---- Build values --------------------------------------------------------------------------

const char *build_engine_version(void);
const char *build_game_title(void);
const char *build_bundle_id(void);
