// crash_header.h: the two ends of a crash record that belong to the diagnostics services:
// arming the platform's crash capture on the store with a pre-rendered header block of facts
// about the build, the run and the machine, and reading a ".jxcrash" record back.
//
// Rendering never happens inside a crash: the capture keeps the last block it was given (at
// most 4,096 bytes; a longer block is cut). Reading never fails on damaged content: only an
// empty text or a first key other than "jxcrash" fails; anything else leaves fields empty.
#pragma once

#include "lib/base.h"
#include "lib/string.h"

struct Allocator;
struct StringBuilder;

enum { CRASH_HEADER_CAPACITY = 4096 };

// App kinds of JxSessionInfo (5 and above render as "unknown").
enum { JX_APP_CLI = 0, JX_APP_STUDIO = 1, JX_APP_GAME_DEV = 2, JX_APP_GAME_PUBLISH = 3, JX_APP_HOOK = 4 };

struct CrashBuildInfo {
    u8 build_kind;   // 0 "dev", 1 "test", 2 "publish"; else "unknown"
    u64 engine_hash; // 0 when unknown
    u64 session_id;  // telemetry session id; 0 before telemetry starts
    u64 machine_id;  // 0 when anonymous
};

// Facts about the run. Text fields are NUL-terminated; null or empty counts as absent.
struct JxSessionInfo {
    u8 app_kind;
    u8 reserved;
    const char *app_version;
    const char *engine_version;
    const char *cli_version;
    const char *gpu_vendor;
    const char *gpu_name;
    const char *gpu_driver;
    u16 window_width;  // device-independent pixels
    u16 window_height;
    i32 display_scale; // percent
    const char *game_title;
    const char *bundle_id;
    const char *command;
    u64 project_hash;  // 0: the build's default project hash
};

struct CrashModule {
    u64 base;
    u64 size;
    String identity; // empty for "-"
    String path;
};

// A read record. Texts are views into the record's own bytes.
struct CrashRecord {
    u32 version;
    String id, platform, arch, exe, log_file, app_kind, build_kind, app_version, engine_version,
        cli_version, command, signal_name, error;
    u64 time_ms, uptime_ms, fault_addr, project_hash;
    u32 signal, code;
    i32 lane; // -1 when absent
    u64 *frames;
    u32 frame_count;
    CrashModule *modules;
    u32 module_count;
    const char *log_tail;
    u32 log_tail_length;
    u32 ended;
};

// The name of an app kind ("unknown" from 5 on) and of a build kind ("unknown" from 3 on).
const char *jx_app_kind_name(u32 app_kind);
const char *jx_build_kind_name(u32 build_kind);
// The build's default project hash (stands for a project hash of 0).
u64 jx_default_project_hash(void);

// Arms the platform's crash capture on "<store root>/crashes/pending". False without a store
// root or when capture cannot be armed.
bool crash_report_install(void);
// Renders the header block and hands it to the crash capture.
void crash_report_set_header(const CrashBuildInfo *build, const JxSessionInfo *info);
// Renders the block into sb: a growable builder from allocator when allocator is given, else
// the caller's builder as it stands. Returns a view of the builder's text.
String crash_header_render(StringBuilder *sb, const CrashBuildInfo *build, const JxSessionInfo *info,
                           Allocator *allocator);
// Appends "<key> <value as at least 16 lowercase hexadecimal digits>\n".
void crash_header_append_hex(StringBuilder *sb, const char *key, u64 value);
// Reads a record; frames and modules come from allocator, texts point into text.
bool crash_record_parse(const char *text, u32 length, Allocator *allocator, CrashRecord *out);
