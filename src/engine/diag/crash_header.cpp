// Crash capture arming, the header block and the two-pass record reader.
#include "engine/diag/crash_header.h"

#include "app/build_info.h"
#include "engine/diag/diag_store.h"
#include "lib/fmt.h"
#include "lib/memory.h"
#include "lib/string_builder.h"
#include "os/os_crash.h"
#include "os/os_init.h"

#include <string.h>

// Indexed by the kind's number, so the order is part of the meaning. The bounds in the two
// functions below are written as literals and have to change along with these lists.
static const char *const APP_KIND_NAMES[] = {"cli", "studio", "game_dev", "game_publish", "hook"};
static const char *const BUILD_KIND_NAMES[] = {"dev", "test", "publish"};
// Fixed room for rendering: the capture keeps 4,096 bytes, so anything past this is lost anyway.
static const u32 RENDER_ROOM = 2 * CRASH_HEADER_CAPACITY;

const char *jx_app_kind_name(u32 app_kind)
{
    return app_kind < 5 ? APP_KIND_NAMES[app_kind] : "unknown";
}

const char *jx_build_kind_name(u32 build_kind)
{
    return build_kind < 3 ? BUILD_KIND_NAMES[build_kind] : "unknown";
}

// Gives 0 when there is no build info; crash_header_render uses it when the session names no
// project.
u64 jx_default_project_hash(void)
{
    const JxBuildInfo *b = jx_build_info();
    return b ? b->default_project_hash : 0;
}

// ---- arming and the header --------------------------------------------------------------

bool crash_report_install(void)
{
    char root[DIAG_PATH_CAPACITY];
    if (!diag_store_root(root, sizeof root)) return false;
    // The extra 32 bytes hold the 16 characters of "/crashes/pending" even when the root fills its
    // own buffer.
    char folder[DIAG_PATH_CAPACITY + 32];
    fmt_buf(folder, sizeof folder, "%/crashes/pending", root);
    return os_crash_capture_install(folder) != 0;
}

void crash_report_set_header(const CrashBuildInfo *build, const JxSessionInfo *info)
{
    // Rendering into a stack buffer with a null allocator keeps crash_header_render from creating
    // a builder of its own. The block is handed over before the buffer goes out of scope.
    char room[RENDER_ROOM];
    StringBuilder sb;
    sb_init(&sb, room, sizeof room);
    String block = crash_header_render(&sb, build, info, nullptr);
    os_crash_set_header(block.value, block.len);
}

static bool present(const char *text) { return text && text[0]; }

// "<key> <value>\n" with control bytes as spaces; nothing when the value is absent.
static void append_text_line(StringBuilder *sb, const char *key, const char *value)
{
    if (!present(value)) return;
    sb_append_cstr(sb, key);
    sb_append_char(sb, ' ');
    u32 n = (u32)strlen(value);
    u32 from = 0;
    // Copies runs of ordinary bytes and puts a space for each control byte. A line feed inside a
    // value would otherwise end the line and let the rest pass for another field. The loop goes on
    // to i == n so that the last run is written too.
    for (u32 i = 0; i <= n; ++i) {
        // The cast to u8 keeps bytes from 0x80 up, as in UTF-8 text, from comparing as negative
        // and being taken for control bytes.
        bool control = i < n && ((u8)value[i] < 0x20 || (u8)value[i] == 0x7F);
        if (i < n && !control) continue;
        sb_append(sb, value + from, i - from);
        if (control) sb_append_char(sb, ' ');
        from = i + 1;
    }
    sb_append_char(sb, '\n');
}

void crash_header_append_hex(StringBuilder *sb, const char *key, u64 value)
{
    sb_appendf(sb, "% %\n", key, fmt_hex(value, 16));
}

// With an allocator the builder is created here; without one the caller must have initialised it.
// A null build or info is read as an empty one. The returned string points into the builder's data
// and lasts no longer than that.
String crash_header_render(StringBuilder *sb, const CrashBuildInfo *build, const JxSessionInfo *info,
                           Allocator *allocator)
{
    if (allocator) sb_create(sb, CRASH_HEADER_CAPACITY, allocator);
    CrashBuildInfo b = build ? *build : CrashBuildInfo{};
    JxSessionInfo s = info ? *info : JxSessionInfo{};
    append_text_line(sb, "app_kind", jx_app_kind_name(s.app_kind));
    append_text_line(sb, "build_kind", jx_build_kind_name(b.build_kind));
    append_text_line(sb, "app_version", s.app_version);
    append_text_line(sb, "engine_version", s.engine_version);
    append_text_line(sb, "cli_version", s.cli_version);
    append_text_line(sb, "command", s.command);
    crash_header_append_hex(sb, "engine_sha", b.engine_hash);
    crash_header_append_hex(sb, "session", b.session_id);
    crash_header_append_hex(sb, "machine", b.machine_id);
    // A project hash of 0 counts as not set and falls back to the build's default.
    crash_header_append_hex(sb, "project_hash", s.project_hash ? s.project_hash : jx_default_project_hash());
    append_text_line(sb, "game_title", s.game_title);
    append_text_line(sb, "bundle_id", s.bundle_id);
    const OsPlatformInfo *platform = os_platform_info();
    const OsCpuTopology *cpu = os_cpu_topology();
    append_text_line(sb, "os_name", platform->os_name);
    append_text_line(sb, "os_version", platform->os_version);
    append_text_line(sb, "cpu", cpu->name);
    // The shift by 20 turns bytes into units of 1,048,576 bytes.
    sb_appendf(sb, "cpu_cores %\nram_mb %\n", cpu->logical_count, platform->total_memory >> 20);
    append_text_line(sb, "gpu_vendor", s.gpu_vendor);
    append_text_line(sb, "gpu_name", s.gpu_name);
    append_text_line(sb, "gpu_driver", s.gpu_driver);
    return String{sb->data, (u32)sb->len};
}

// ---- the record reader ------------------------------------------------------------------

struct RecordLine {
    // Both strings point into the record text; nothing is copied or terminated, so their lengths
    // must be respected.
    String key;
    String value;
};

// The line at *at (to the next line feed or the end); *at moves past it.
static RecordLine next_line(const char *text, u32 length, u32 *at)
{
    u32 start = *at, end = start;
    while (end < length && text[end] != '\n') ++end;
    *at = end < length ? end + 1 : end;
    // Splits at the first space only, so a value may contain spaces itself. A line without a space
    // is all key, with an empty value.
    u32 space = start;
    while (space < end && text[space] != ' ') ++space;
    RecordLine line;
    line.key = String{text + start, space - start};
    line.value = space < end ? String{text + space + 1, end - space - 1} : String{text + end, 0};
    return line;
}

static bool key_is(String key, const char *name)
{
    // The length has to match as well, or "signal" would also accept a "signal_name" line.
    u32 n = (u32)strlen(name);
    return key.len == n && memcmp(key.value, name, n) == 0;
}

static i64 value_int(String v) { return diag_parse_int(v.value, v.len); }

// Reads hex digits up to the first other character, so "1f" gives 31 and an empty value 0. Capital
// letters end the run, and past 16 digits the highest ones are shifted out.
static u64 lower_hex_run(String v)
{
    u64 x = 0;
    for (u32 i = 0; i < v.len; ++i) {
        char c = v.value[i];
        if (c >= '0' && c <= '9') x = (x << 4) | (u64)(c - '0');
        else if (c >= 'a' && c <= 'f') x = (x << 4) | (u64)(c - 'a' + 10);
        else break;
    }
    return x;
}

// "base size identity path": split at single spaces; the path is the rest of the line.
static CrashModule parse_module(String v)
{
    CrashModule m = {};
    String parts[3] = {};
    u32 at = 0;
    // For "4096 8192 - /lib/a b.so" the three parts are "4096", "8192" and "-", and the path is
    // "/lib/a b.so", space included.
    for (u32 k = 0; k < 3 && at <= v.len; ++k) {
        u32 end = at;
        while (end < v.len && v.value[end] != ' ') ++end;
        parts[k] = String{v.value + at, end - at};
        at = end + 1;
    }
    m.base = (u64)value_int(parts[0]);
    m.size = (u64)value_int(parts[1]);
    // A lone "-" stands for no identity and leaves the field empty.
    if (!(parts[2].len == 1 && parts[2].value[0] == '-')) m.identity = parts[2];
    // When the line ends with the last part, at is one past v.len, and the path stays empty.
    if (at <= v.len) m.path = String{v.value + at, v.len - at};
    return m;
}

// Pairs a key with the record member its value goes to, so a plain text field needs only a row in
// the table below.
struct TextField {
    const char *key;
    String CrashRecord::*field;
};

static const TextField TEXT_FIELDS[] = {
    {"id", &CrashRecord::id},
    {"platform", &CrashRecord::platform},
    {"arch", &CrashRecord::arch},
    {"exe", &CrashRecord::exe},
    {"log_file", &CrashRecord::log_file},
    {"app_kind", &CrashRecord::app_kind},
    {"build_kind", &CrashRecord::build_kind},
    {"app_version", &CrashRecord::app_version},
    {"engine_version", &CrashRecord::engine_version},
    {"cli_version", &CrashRecord::cli_version},
    {"command", &CrashRecord::command},
    {"signal_name", &CrashRecord::signal_name},
    {"error", &CrashRecord::error},
};

// Pass 1 reads the fields and counts frames and modules; pass 2 fills the arrays.
static bool read_pass(const char *text, u32 length, u32 pass, CrashRecord *out, u32 *frames, u32 *modules)
{
    u32 at = 0;
    RecordLine first = next_line(text, length, &at);
    // The first line has to carry this key; its value is the version. Anything else is refused as
    // not being a record.
    if (!key_is(first.key, "jxcrash")) return false;
    out->version = (u32)value_int(first.value);
    while (at < length) {
        RecordLine line = next_line(text, length, &at);
        String k = line.key;
        if (key_is(k, "end")) {
            out->ended = 1;
            break;
        }
        if (key_is(k, "log_tail")) {
            // The value is a byte count, and that many raw bytes follow the line. Stepping over
            // them by count keeps log lines from being read as fields, even one that says "end".
            u64 n = (u64)value_int(line.value);
            u32 left = length - at;
            // A record cut short may promise more bytes than it has, so the count is limited to
            // what is left.
            u32 take = n < left ? (u32)n : left;
            out->log_tail = text + at;
            out->log_tail_length = take;
            at += take;
            if (at < length && text[at] == '\n') ++at;
            continue;
        }
        if (key_is(k, "frame")) {
            // Pass 1 only counts. Pass 2 uses the same counter as its index and checks it against
            // the size the array was allocated with.
            if (pass == 2 && *frames < out->frame_count) out->frames[*frames] = (u64)value_int(line.value);
            ++*frames;
            continue;
        }
        if (key_is(k, "module")) {
            if (pass == 2 && *modules < out->module_count) out->modules[*modules] = parse_module(line.value);
            ++*modules;
            continue;
        }
        // The remaining fields were stored by pass 1. In that pass a repeated key overwrites the
        // earlier value, and an unknown key is ignored.
        if (pass == 2) continue;
        bool done = false;
        for (const TextField &f : TEXT_FIELDS) {
            if (key_is(k, f.key)) {
                out->*f.field = line.value;
                done = true;
                break;
            }
        }
        if (done) continue;
        if (key_is(k, "time_ms")) out->time_ms = (u64)value_int(line.value);
        else if (key_is(k, "uptime_ms")) out->uptime_ms = (u64)value_int(line.value);
        else if (key_is(k, "fault_addr")) out->fault_addr = (u64)value_int(line.value);
        else if (key_is(k, "signal")) out->signal = (u32)value_int(line.value);
        else if (key_is(k, "code")) out->code = (u32)value_int(line.value);
        else if (key_is(k, "lane")) out->lane = (i32)value_int(line.value);
        else if (key_is(k, "project_hash")) out->project_hash = lower_hex_run(line.value);
    }
    return true;
}

// Runs read_pass twice, so the arrays can be allocated at their exact size in between. The strings
// and the log tail in out point into text, which must outlive the record.
bool crash_record_parse(const char *text, u32 length, Allocator *allocator, CrashRecord *out)
{
    if (!out) return false;
    *out = CrashRecord{};
    // Tells a record without a lane line from one that names lane 0.
    out->lane = -1;
    if (!text || length == 0 || !allocator) return false;
    u32 frames = 0, modules = 0;
    if (!read_pass(text, length, 1, out, &frames, &modules)) return false;
    out->frame_count = frames;
    out->module_count = modules;
    // At least one element is requested even when the record has no frames, so a null result can
    // be treated as a failed allocation.
    out->frames = (u64 *)allocator->alloc(allocator->user, (u64)(frames ? frames : 1) * sizeof(u64), 16, 1);
    out->modules = (CrashModule *)allocator->alloc(allocator->user,
                                                   (u64)(modules ? modules : 1) * sizeof(CrashModule), 16, 1);
    if (!out->frames || !out->modules) return false;
    // The counters become write positions in pass 2 and have to start from 0 again.
    frames = modules = 0;
    out->ended = 0;
    return read_pass(text, length, 2, out, &frames, &modules);
}
