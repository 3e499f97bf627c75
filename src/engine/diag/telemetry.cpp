// The telemetry service: ids, opt-out, coding-agent detection, session events and the pump
// with its back-off.
#include "engine/diag/telemetry.h"

#include "app/build_info.h"
#include "engine/diag/crash_header.h"
#include "engine/diag/diag_store.h"
#include "lib/fmt.h"
#include "lib/memory.h"
#include "os/os_env.h"
#include "os/os_file.h"
#include "os/os_http.h"
#include "os/os_init.h"
#include "os/os_log.h"

#include <string.h>

// Decides whether the service is active, sets its ids, records the session events and posts
// batches one at a time. Events go through telemetry_record into an open batch, telemetry_flush
// moves that batch to the spool or the memory ring, and telemetry_pump takes a batch into
// send_buffer and starts a request. send_done settles the outcome and sets last_try, wait_ms and
// interval_ms, which gate the next take. Nothing is sent unless the pump is called repeatedly
// after telemetry_create.
static const u32 BACKOFF_DOUBLE_BELOW_MS = 900000;
static const u32 BACKOFF_MAX_MS = 1800000;
static const u32 TIMEOUT_S = 10;
static const char MACHINE_SALT[] = "jx-telemetry-v1:";

// ---- build facts ------------------------------------------------------------------------

static const char *build_text(const char *JxBuildInfo::*field)
{
    // A missing build record or a null field becomes an empty string, so the getters below never
    // return null.
    const JxBuildInfo *b = jx_build_info();
    return b && b->*field ? b->*field : "";
}

const char *build_engine_version(void) { return build_text(&JxBuildInfo::version); }
const char *build_game_title(void) { return build_text(&JxBuildInfo::title); }
const char *build_bundle_id(void) { return build_text(&JxBuildInfo::bundle_id); }
u32 build_telemetry_disabled(void) { return 0; }

// ---- ids and the user's choice ----------------------------------------------------------

u64 telemetry_machine_id(void)
{
    char guid[128];
    u32 n = os_machine_guid(guid, sizeof guid);
    // The salt is hashed first and the guid continues the same running hash, so the result differs
    // from a plain hash of the guid. Machines without a guid all hash "unknown" and share one id.
    u64 h = diag_fnv1a64(DIAG_FNV_OFFSET, MACHINE_SALT, sizeof MACHINE_SALT - 1);
    if (n) return diag_fnv1a64(h, guid, n);
    return diag_fnv1a64(h, "unknown", 7);
}

static u64 new_session_id(void)
{
    u8 bytes[8];
    u64 id = 0;
    if (os_random_bytes(bytes, sizeof bytes)) memcpy(&id, bytes, 8);
    // Zero is left when no random bytes came, so the id is then mixed from the two clocks.
    if (id == 0) id = diag_now_ns() ^ (diag_now_ms() * 0x9E3779B97F4A7C15ull);
    return id;
}

int telemetry_opted_out(void)
{
    char value[256];
    u32 n = os_getenv("DO_NOT_TRACK", value, sizeof value);
    // The environment is checked before the store, so 2 wins when both opt out. The comparison is
    // exact: "0" and "false" fall through to the marker file, but "False" returns 2.
    if (n && strcmp(value, "0") != 0 && strcmp(value, "false") != 0) return 2;
    char root[DIAG_PATH_CAPACITY], marker[DIAG_PATH_CAPACITY + 16];
    if (!diag_store_root(root, sizeof root)) return 0;
    fmt_buf(marker, sizeof marker, "%/telemetry_off", root);
    return os_file_exists(marker) ? 1 : 0;
}

bool telemetry_allowed(bool force) { return force || telemetry_opted_out() == 0; }

u32 telemetry_getenv(void *, const char *name, char *buf, u32 capacity) { return os_getenv(name, buf, capacity); }

struct KnownAgent {
    const char *variable;
    const char *name;
};

// The first variable that is set decides, so order matters when one tool runs inside another. Only
// its presence counts, not its value.
static const KnownAgent KNOWN_AGENTS[] = {
    {"CODEX_THREAD_ID", "codex"}, {"CODEX_SESSION_ID", "codex"},   {"CODEX_CI", "codex"},
    {"CLAUDECODE", "claude-code"}, {"CLAUDE_CODE_CHILD_SESSION", "claude-code"},
    {"GEMINI_CLI", "gemini-cli"}, {"OPENCODE", "opencode"},        {"COPILOT_CLI", "copilot-cli"},
    {"CURSOR_AGENT", "cursor-agent"},
};

// Copies at most 31 bytes of text[0..n) into a 32-byte field.
static void set_field(char *field, const char *text, u32 n)
{
    cstr_copy_n(field, 32, text, n);
}

bool detect_coding_agent(TelemetryLookup lookup, void *context, char *scratch, u32 scratch_size,
                         TelemetryAgent *out)
{
    *out = TelemetryAgent{};
    if (!lookup || !scratch || scratch_size == 0) return false;
    const char *known = nullptr;
    for (const KnownAgent &a : KNOWN_AGENTS) {
        if (lookup(context, a.variable, scratch, scratch_size)) {
            known = a.name;
            break;
        }
    }
    // The name comes from the static table because scratch is overwritten by each lookup.
    if (known) set_field(out->agent_name, known, (u32)strlen(known));

    u32 n = lookup(context, "AI_AGENT", scratch, scratch_size);
    if (n) {
        // AI_AGENT is read as name_version_rest. "foo_1-2-3_x" gives name "foo" and version
        // "1.2.3"; without an underscore the whole text is the name and no version is set.
        const char *first = (const char *)memchr(scratch, '_', n);
        u32 head = first ? (u32)(first - scratch) : n;
        if (!known && head) set_field(out->agent_name, scratch, head);
        // A version is taken from AI_AGENT only when it names the agent already found, so one
        // tool's version is not attached to another tool's name.
        bool same = known && head == strlen(known) && memcmp(scratch, known, head) == 0;
        if ((!known || same) && first) {
            const char *v = first + 1;
            const char *second = (const char *)memchr(v, '_', (size_t)(scratch + n - v));
            u32 len = (u32)((second ? second : scratch + n) - v);
            set_field(out->agent_version, v, len);
            for (char *c = out->agent_version; *c; ++c)
                if (*c == '-') *c = '.';
        }
    }
    if (!known && !n) return false;
    if (known && !out->agent_version[0]) {
        if (strcmp(known, "codex") == 0) {
            u32 m = lookup(context, "CODEX_VERSION", scratch, scratch_size);
            if (m) set_field(out->agent_version, scratch, m);
        } else if (strcmp(known, "claude-code") == 0) {
            u32 m = lookup(context, "CLAUDE_CODE_EXECPATH", scratch, scratch_size);
            const char *name = m ? diag_file_name(scratch) : nullptr;
            u32 sep = name ? (u32)(name - scratch) : 0;
            // Accepts the last path part as the version only when its folder is "versions". For
            // "/opt/tool/versions/1.0.4" sep is 19, so the 8 bytes from index 10 are compared and
            // the version is "1.0.4".
            if (sep >= 9 && memcmp(scratch + sep - 9, "versions", 8) == 0)
                set_field(out->agent_version, name, (u32)strlen(name));
        }
    }
    return true;
}

// ---- the service ------------------------------------------------------------------------

Telemetry *telemetry_create(const TelemetryDesc *desc)
{
    TelemetryDesc d = desc ? *desc : TelemetryDesc{};
    Allocator al;
    Arena *arena = nullptr;
    Telemetry *t = (Telemetry *)diag_service_create(JX_MB(1), "telemetry", sizeof(Telemetry), &arena, &al);
    if (!t) return nullptr;
    t->arena = arena;
    const char *base = diag_base_url(d.base_url);
    t->active = d.enabled && diag_key_ok(d.api_key) && base ? 1 : 0;
    t->memory_mode = d.memory_only ? 1 : 0;
    t->spool_limit = d.spool_limit ? d.spool_limit : (u32)TELEMETRY_SPOOL_LIMIT;
    t->build_kind = d.build_kind;
    t->variant = d.variant;
    t->engine_hash = d.engine_hash;
    t->machine_id = d.anonymous ? 0 : telemetry_machine_id();
    t->session_id = new_session_id();
    // An inactive service stops here with its ids and build fields set, because
    // telemetry_session_start still puts them in the crash header.
    if (!t->active) return t;

    t->endpoint = (char *)fmt_alloc(&al, "%/v1/events", base).value;
    t->bearer = (char *)fmt_alloc(&al, "Bearer %", d.api_key).value;
    t->batch_buffer = (u8 *)al.alloc(al.user, TELEMETRY_BATCH_CAPACITY, 16, 0);
    t->send_buffer = (u8 *)al.alloc(al.user, TELEMETRY_READ_MAX, 16, 0);
    t->interval_ms = TELEMETRY_FIRST_WAIT_MS;
    t->last_try = diag_now_ns();
    // No wait at first, so the first pump may send a batch left by an earlier run; the 30 s
    // interval applies from the first failure.
    t->wait_ms = 0;

    if (!t->memory_mode) {
        char root[DIAG_PATH_CAPACITY];
        bool have_root = d.store_root ? strlen(d.store_root) < (u64)DIAG_PATH_CAPACITY &&
                                            diag_resolve_root(d.store_root, root, sizeof root)
                                      : diag_store_root(root, sizeof root) != 0;
        if (have_root) {
            telemetry_spool_paths(t, root);
            if (os_make_directory(t->spool_dir) && os_make_directory(t->sent_dir)) {
                t->claimed_path = (char *)al.alloc(al.user, TELEMETRY_PATH_CAPACITY, 16, 1);
                t->pending_path = (char *)al.alloc(al.user, TELEMETRY_PATH_CAPACITY, 16, 1);
                telemetry_spool_recover(t);
                return t;
            }
            // Logged before telemetry_memory_mode, which sets spool_dir to null.
            JX_LOG_WARN("lib", "telemetry: cannot create %; batches stay in memory", t->spool_dir);
        }
    }
    telemetry_memory_mode(t);
    return t;
}

u32 telemetry_enabled(const Telemetry *t) { return t ? t->active : 0; }

void telemetry_session_start(Telemetry *t, const JxSessionInfo *info)
{
    if (!t) return;
    CrashBuildInfo build = {t->build_kind, t->engine_hash, t->session_id, t->machine_id};
    // Must stay ahead of the active check: crash reports need these ids even when no events are
    // sent.
    crash_report_set_header(&build, info);
    if (!t->active) return;
    char scratch[1024];
    TelemetryAgent agent;
    detect_coding_agent(telemetry_getenv, nullptr, scratch, sizeof scratch, &agent);
    u8 payload[TELEMETRY_MAX_PAYLOAD];
    u32 n = telemetry_session_start_payload(info, &agent, payload, sizeof payload);
    if (n) {
        telemetry_record(t, TELEMETRY_SESSION_START, payload, n);
        // Flushed at once so the start event is ready for the next pump instead of waiting for the
        // batch to age 30 s.
        telemetry_flush(t);
    }
    t->session_started = diag_now_ns();
}

void telemetry_session_end(Telemetry *t, i32 exit_code)
{
    if (!t || !t->active || !t->session_started) return;
    u64 ms = (diag_now_ns() - t->session_started) / 1000000ull;
    // Durations over 32 bits of milliseconds, about 49.7 days, are held at the maximum instead of
    // wrapping.
    u32 duration = ms > 0xFFFFFFFFull ? 0xFFFFFFFFu : (u32)ms;
    u8 payload[8];
    memcpy(payload, &duration, 4);
    memcpy(payload + 4, &exit_code, 4);
    // This only appends to the open batch; a telemetry_flush or a later pump has to move it to the
    // spool or ring.
    telemetry_record(t, TELEMETRY_SESSION_END, payload, sizeof payload);
    // Zero marks that no session is running, so a second call without a new start records nothing.
    t->session_started = 0;
}

enum SendOutcome { SEND_DELIVERED, SEND_REFUSED, SEND_RETRY };

static void reset_wait(Telemetry *t)
{
    t->interval_ms = TELEMETRY_FIRST_WAIT_MS;
    t->last_try = diag_now_ns();
    t->wait_ms = 0;
}

static void send_done(Telemetry *t, SendOutcome outcome)
{
    // Read once up front, since claimed_path is emptied below after each outcome.
    bool claimed = !t->memory_mode && t->claimed_path && t->claimed_path[0];
    if (outcome == SEND_DELIVERED) {
        if (claimed) {
            diag_move_to_sent(t->claimed_path, t->sent_dir, diag_file_name(t->pending_path), 0);
            spool_prune(t->sent_dir, TELEMETRY_SENT_KEEP, TELEMETRY_SENT_BYTES);
        }
    } else if (outcome == SEND_REFUSED) {
        if (claimed) os_delete_file(t->claimed_path);
    } else if (claimed) {
        // Back in the spool, and tried first again after the wait.
        os_move_file(t->claimed_path, t->pending_path);
        // The list and cursor point past the returned batch, so both are dropped and the next take
        // starts from the oldest name.
        diag_keep_scan_cancel(t->take_scan);
        t->take_count = t->take_at = 0;
        t->take_after[0] = 0;
    } else if (t->memory_mode && t->ring_count < TELEMETRY_RING_SLOTS) {
        // Taking removed the batch from the ring, so it goes back in front of the head: head 0
        // becomes 3. If four newer batches have filled the ring meanwhile, this one is dropped.
        t->ring_head = (t->ring_head + TELEMETRY_RING_SLOTS - 1) % TELEMETRY_RING_SLOTS;
        memcpy(t->ring[t->ring_head], t->send_buffer, t->send_length);
        t->ring_length[t->ring_head] = t->send_length;
        ++t->ring_count;
    }
    if (claimed) t->claimed_path[0] = 0;
    if (outcome != SEND_RETRY) {
        reset_wait(t);
        return;
    }
    t->last_try = diag_now_ns();
    t->wait_ms = t->interval_ms;
    // The wait just set uses the old interval; this prepares the next one. Failures wait 30, 60,
    // 120, 240, 480 and 960 s, and since 960 s is not below 900 s the next waits are 1800 s.
    t->interval_ms = t->interval_ms < BACKOFF_DOUBLE_BELOW_MS ? t->interval_ms * 2 : BACKOFF_MAX_MS;
}

void telemetry_pump(Telemetry *t)
{
    if (!t || !t->active) return;
    u64 opened_ns = t->batch_open ? diag_now_ns() - t->batch_opened : 0;
    if (t->batch_open && opened_ns / 1000000ull >= TELEMETRY_FLUSH_AFTER_MS) telemetry_flush(t);
    if (t->request) {
        i32 status = diag_http_outcome(&t->request);
        if (status == DIAG_HTTP_RUNNING) return;
        if (status >= 200 && status <= 299) {
            send_done(t, SEND_DELIVERED);
        } else if (status >= 400 && status <= 499 && status != 408 && status != 429) {
            // A 4xx answer would be the same on a resend, so the batch is given up. 408 (timeout)
            // and 429 (too many requests) are temporary and go to the retry branch with every
            // other status.
            send_done(t, SEND_REFUSED);
        } else {
            send_done(t, SEND_RETRY);
            return;
        }
    }
    u64 now = diag_now_ns();
    u64 since_ms = now > t->last_try ? (now - t->last_try) / 1000000ull : 0;
    // After a delivery or refusal wait_ms is 0, so the same pump goes on to the next batch.
    if (since_ms < t->wait_ms) return;
    if (!telemetry_take_next(t)) {
        t->last_try = now;
        // An unfinished search of the spool continues on the next pump; an exhausted one is
        // repeated after 30 s.
        t->wait_ms = t->take_more ? 0 : TELEMETRY_FIRST_WAIT_MS;
        return;
    }
    OsHttpHeader headers[2] = {{"Authorization", t->bearer}, {"Content-Type", "application/octet-stream"}};
    OsHttpRequestDesc req = {};
    req.method = OS_HTTP_POST;
    req.url = t->endpoint;
    req.headers = headers;
    req.header_count = 2;
    req.body = t->send_buffer;
    req.body_size = t->send_length;
    req.connect_timeout_s = TIMEOUT_S;
    req.idle_timeout_s = TIMEOUT_S;
    t->request = os_http_start(&req);
    // A request that cannot start counts as a failed send, so the batch goes back and the wait
    // grows.
    if (!t->request) send_done(t, SEND_RETRY);
}

void telemetry_destroy(Telemetry *t)
{
    if (!t) return;
    if (t->request) {
        OsAsyncRead *no_read = nullptr;
        // The request is cancelled before the claimed file goes back and before the arena holding
        // send_buffer is freed.
        diag_io_cancel(&t->request, &no_read);
        if (!t->memory_mode && t->claimed_path && t->claimed_path[0]) os_move_file(t->claimed_path, t->pending_path);
    }
    diag_keep_scan_cancel(t->take_scan);
    arena_destroy(t->arena);
}
