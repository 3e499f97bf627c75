// Telemetry batches: the "JXTL" format, the event writer, the payloads, the spool (names,
// limits, recovery) and the memory ring.
#include "engine/diag/telemetry.h"

#include "engine/diag/crash_header.h"
#include "engine/diag/diag_store.h"
#include "lib/fmt.h"
#include "lib/memory.h"
#include "lib/thread_context.h"
#include "os/os_file.h"
#include "os/os_init.h"
#include "os/os_log.h"

#include <stdlib.h>
#include <string.h>

// Builds event batches in memory, stores them and hands them back for sending. telemetry_record
// opens a batch when needed and appends to batch_buffer; telemetry_flush writes the event count
// and passes the bytes to telemetry_spool_batch, which uses a file or a ring slot.
// telemetry_take_next later copies the oldest available batch into send_buffer, and spooled files
// must pass telemetry_batch_validate first. The writer and the validator share one byte layout and
// have to change together. Spool files carry their start time in the name, and pruning, recovery
// and the choice of the next batch all rely on it.
static const u16 BATCH_VERSION = 1;

// ---- little-endian writing --------------------------------------------------------------

struct ByteWriter {
    // Writes run forward from at, and overflow is sticky, so a caller can write all its fields and
    // check once at the end.
    u8 *out;
    u32 capacity;
    u32 at;
    bool overflow;
};

static void put_bytes(ByteWriter *w, const void *p, u32 n)
{
    // The sum is taken in 64 bits so that it cannot wrap. After one field fails, later ones are
    // refused too, even if they would fit, so a payload never has a gap in the middle.
    if (w->overflow || (u64)w->at + n > w->capacity) {
        w->overflow = true;
        return;
    }
    // The length check also covers put_counted with a null text, where p is null.
    if (n) memcpy(w->out + w->at, p, n);
    w->at += n;
}

static void put_u8(ByteWriter *w, u8 v) { put_bytes(w, &v, 1); }
// These copy the value's bytes as they lie in memory, so the output is little-endian only on a
// little-endian host.
static void put_u16(ByteWriter *w, u16 v) { put_bytes(w, &v, 2); }
static void put_u32(ByteWriter *w, u32 v) { put_bytes(w, &v, 4); }
static void put_u64(ByteWriter *w, u64 v) { put_bytes(w, &v, 8); }

// One byte n (cut to 255) and n bytes; an absent text is the single byte 0.
static void put_counted(ByteWriter *w, const char *text, u32 length)
{
    if (!text) length = 0;
    u32 n = length > 255 ? 255 : length;
    put_u8(w, (u8)n);
    put_bytes(w, text, n);
}

static void put_text(ByteWriter *w, const char *text) { put_counted(w, text, text ? (u32)strlen(text) : 0); }

static u16 get_u16(const u8 *p)
{
    // Copied rather than read through a cast, because an event after an odd-length payload starts
    // at an unaligned address.
    u16 v;
    memcpy(&v, p, 2);
    return v;
}

static u64 get_u64(const u8 *p)
{
    u64 v;
    memcpy(&v, p, 8);
    return v;
}

// ---- payloads ---------------------------------------------------------------------------

u32 telemetry_session_start_payload(const JxSessionInfo *info, const TelemetryAgent *agent, u8 *out,
                                    u32 capacity)
{
    // A null info or agent is replaced by an empty record, so the layout stays the same with zeros
    // and empty texts.
    JxSessionInfo s = info ? *info : JxSessionInfo{};
    TelemetryAgent a = agent ? *agent : TelemetryAgent{};
    const OsCpuTopology *cpu = os_cpu_topology();
    const OsPlatformInfo *platform = os_platform_info();
    ByteWriter w = {out, capacity, 0, false};
    put_u8(&w, s.app_kind);
    put_u8(&w, 0);
    put_u64(&w, s.project_hash ? s.project_hash : jx_default_project_hash());
    put_u64(&w, 0);
    // Larger counts are held at 65535 instead of wrapping to a small number.
    put_u16(&w, cpu->logical_count > 0xFFFF ? (u16)0xFFFF : (u16)cpu->logical_count);
    // Bytes become MiB: 16 GiB is written as 16384.
    put_u32(&w, (u32)(platform->total_memory >> 20));
    put_u16(&w, s.window_width);
    put_u16(&w, s.window_height);
    put_u16(&w, (u16)(s.display_scale & 0xFFFF));
    put_text(&w, s.app_version);
    put_text(&w, s.engine_version);
    put_text(&w, s.cli_version);
    put_text(&w, platform->os_name);
    put_text(&w, platform->os_version);
    put_text(&w, cpu->name);
    put_text(&w, s.gpu_vendor);
    put_text(&w, s.gpu_name);
    put_text(&w, s.gpu_driver);
    put_text(&w, a.agent_name);
    put_text(&w, a.agent_version);
    // An empty text still takes its one zero byte, which keeps the later texts in their positions.
    put_text(&w, nullptr);
    put_text(&w, s.game_title);
    put_text(&w, s.bundle_id);
    // The fixed fields take 30 bytes and the 14 texts at most 256 each, 3614 in all, so the
    // payload fits TELEMETRY_MAX_PAYLOAD. Adding fields must keep it under 4096.
    return w.overflow ? 0 : w.at;
}

u32 telemetry_crash_payload(u8 app_kind_index, u32 signal, u64 fault_addr, u64 signature, u32 uptime_ms,
                            u64 project_hash, const char *id, u32 id_len, const char *top_frame,
                            u32 top_len, const char *app_version, u32 version_len, u8 *out, u32 capacity)
{
    ByteWriter w = {out, capacity, 0, false};
    put_u8(&w, app_kind_index);
    put_u32(&w, signal);
    put_u64(&w, fault_addr);
    put_u64(&w, signature);
    put_u32(&w, uptime_ms);
    put_u64(&w, project_hash);
    put_counted(&w, id, id_len);
    put_counted(&w, top_frame, top_len);
    put_counted(&w, app_version, version_len);
    // At most 33 fixed bytes and three texts of 256, so 801 bytes are always enough.
    return w.overflow ? 0 : w.at;
}

// ---- the batch --------------------------------------------------------------------------

bool telemetry_batch_begin(Telemetry *t, u8 *buffer, u32 capacity)
{
    if (!buffer || capacity < TELEMETRY_HEADER_SIZE) {
        t->batch_overflow = 1;
        return false;
    }
    ByteWriter w = {buffer, capacity, 0, false};
    // The field order fixes the offsets read by telemetry_batch_validate: build kind at 6, variant
    // at 7, five 64-bit values from 8, event count at 48 and a zero at 50. batch_start_ms has to
    // be set before this call.
    put_bytes(&w, "JXTL", 4);
    put_u16(&w, BATCH_VERSION);
    put_u8(&w, t->build_kind);
    put_u8(&w, t->variant);
    put_u64(&w, 0);
    put_u64(&w, t->machine_id);
    put_u64(&w, t->session_id);
    put_u64(&w, t->engine_hash);
    put_u64(&w, t->batch_start_ms);
    put_u16(&w, 0);
    put_u16(&w, 0);
    t->batch_used = TELEMETRY_HEADER_SIZE;
    t->batch_events = 0;
    return true;
}

bool telemetry_batch_validate(const u8 *bytes, u32 length, TelemetryBatchHeader *out)
{
    if (!bytes || length < TELEMETRY_HEADER_SIZE || length > TELEMETRY_READ_MAX) return false;
    // Another version is rejected, so after a change of BATCH_VERSION telemetry_take_next deletes
    // the batches spooled in the old format.
    if (memcmp(bytes, "JXTL", 4) != 0 || get_u16(bytes + 4) != BATCH_VERSION) return false;
    if (bytes[6] > 2 || bytes[7] > 5 || get_u16(bytes + 50) != 0) return false;
    u32 count = get_u16(bytes + 48);
    if (count > TELEMETRY_MAX_EVENTS) return false;
    u64 at = TELEMETRY_HEADER_SIZE;
    // Each event is an 8-byte header, with the payload length at offset 2, followed by the
    // payload. Both bounds are checked before moving on, so no read passes length.
    for (u32 i = 0; i < count; ++i) {
        if (at + TELEMETRY_EVENT_HEADER_SIZE > length) return false;
        u32 n = get_u16(bytes + at + 2);
        if (n > TELEMETRY_MAX_PAYLOAD) return false;
        at += TELEMETRY_EVENT_HEADER_SIZE + n;
        if (at > length) return false;
    }
    // The events must end exactly at length. One session-end event gives 52 + 8 + 8 = 68 bytes; a
    // file of 67 or 69 bytes with that content fails.
    if (at != length) return false;
    if (out) {
        out->build_kind = bytes[6];
        out->variant = bytes[7];
        out->reserved = get_u64(bytes + 8);
        out->machine_id = get_u64(bytes + 16);
        out->session_id = get_u64(bytes + 24);
        out->engine_hash = get_u64(bytes + 32);
        out->batch_start_ms = get_u64(bytes + 40);
        out->event_count = count;
        // Points into the caller's bytes, so the header is usable only while they live.
        out->events = bytes + TELEMETRY_HEADER_SIZE;
        out->events_length = length - TELEMETRY_HEADER_SIZE;
    }
    return true;
}

// The event and its payload fit both the buffer and the largest batch a reader takes.
static bool event_fits(const Telemetry *t, u32 n)
{
    // With 61440 bytes used, a 4096-byte payload would end at 65544, over 65536, so the batch is
    // flushed first.
    u64 end = (u64)t->batch_used + TELEMETRY_EVENT_HEADER_SIZE + n;
    return end <= TELEMETRY_BATCH_CAPACITY && end <= TELEMETRY_READ_MAX;
}

void telemetry_record(Telemetry *t, u16 kind, const void *payload, u32 length)
{
    if (!t || !t->active || length > TELEMETRY_MAX_PAYLOAD || (length && !payload)) return;
    if (t->batch_open && (t->batch_overflow || t->batch_events > TELEMETRY_MAX_EVENTS - 1 || !event_fits(t, length)))
        telemetry_flush(t);
    if (!t->batch_open) {
        // The wall clock goes into the header and the file name; the monotonic one measures the
        // batch's age in telemetry_pump, where clock changes must not matter.
        t->batch_start_ms = diag_now_ms();
        t->batch_opened = diag_now_ns();
        t->batch_overflow = 0;
        telemetry_batch_begin(t, t->batch_buffer, TELEMETRY_BATCH_CAPACITY);
        t->batch_open = 1;
    }
    // A fresh batch has room for the largest payload, so this is reached only when
    // telemetry_batch_begin failed. The event is dropped and the mark makes the next flush discard
    // the batch.
    if (t->batch_overflow || t->batch_events >= TELEMETRY_MAX_EVENTS || !event_fits(t, length)) {
        t->batch_overflow = 1;
        return;
    }
    u64 now = diag_now_ms();
    // If the wall clock was set back since the batch opened, the offset is 0 instead of a huge
    // unsigned difference.
    u64 since = now < t->batch_start_ms ? 0 : now - t->batch_start_ms;
    ByteWriter w = {t->batch_buffer, TELEMETRY_BATCH_CAPACITY, t->batch_used, false};
    put_u16(&w, kind);
    put_u16(&w, (u16)length);
    put_u32(&w, since > 0xFFFFFFFFull ? 0xFFFFFFFFu : (u32)since);
    put_bytes(&w, payload, length);
    t->batch_used = w.at;
    t->batch_events = (u16)(t->batch_events + 1);
}

void telemetry_flush(Telemetry *t)
{
    if (!t || !t->active || !t->batch_open) return;
    // Closed before the checks, so a dropped batch is also closed and the next event opens a new
    // one.
    t->batch_open = 0;
    if (t->batch_events == 0 || t->batch_overflow) return;
    // The count was written as 0 at the start and is only known now; 48 is its offset in the
    // header.
    memcpy(t->batch_buffer + 48, &t->batch_events, 2);
    telemetry_spool_batch(t, t->batch_buffer, t->batch_used);
}

// ---- spool and ring ---------------------------------------------------------------------

void telemetry_memory_mode(Telemetry *t)
{
    Allocator al;
    arena_allocator(&al, t->arena);
    for (u32 i = 0; i < TELEMETRY_RING_SLOTS; ++i) {
        // Slots are as large as batch_buffer, so any flushed batch fits. Slots that already exist
        // are kept.
        if (!t->ring[i]) t->ring[i] = (u8 *)al.alloc(al.user, TELEMETRY_BATCH_CAPACITY, 16, 0);
        t->ring_length[i] = 0;
    }
    t->ring_head = t->ring_count = 0;
    t->memory_mode = 1;
    // Null folders make the spool functions return early.
    t->spool_dir = t->sent_dir = nullptr;
}

void telemetry_spool_paths(Telemetry *t, const char *root)
{
    Allocator al;
    arena_allocator(&al, t->arena);
    // Only builds the two paths; telemetry_create makes the folders.
    t->spool_dir = (char *)fmt_alloc(&al, "%/telemetry/spool", root).value;
    t->sent_dir = (char *)fmt_alloc(&al, "%/telemetry/sent", root).value;
}

// The spool holds at most the service's limit after each prune, but other runs or programs may
// have left any number of files: every pass over it walks the folder once in fixed memory.

u32 spool_prune(const char *folder, u32 max_files, u64 max_bytes)
{
    // Names are the batches' times, so the newest max_files by name stay, less the oldest of
    // them while their sizes exceed max_bytes.
    Arena *arena = arena_create_core((u64)max_files * sizeof(DiagKeptFile) + JX_KB(64), 0);
    if (!arena) return 0;
    DiagKeptFile *kept =
        max_files ? (DiagKeptFile *)arena_alloc(arena, (u64)max_files * sizeof(DiagKeptFile), 16, 0) : nullptr;
    // The walk itself deletes the files beyond max_files, so the loop below only has to deal with
    // the total size.
    DiagWalkDesc d = {.suffix = ".tlm", .order = DIAG_BY_NAME, .newest = 1, .delete_others = 1,
                      .with_size = 1};
    u32 left = diag_walk_keep(folder, &d, kept, max_files, nullptr);
    u64 total = 0;
    for (u32 i = 0; i < left; ++i) total += kept[i].size;
    char path[TELEMETRY_PATH_CAPACITY + 256];
    // n keeps the starting count because left shrinks in the loop. Sizes 100, 200 and 300 with a
    // limit of 450 total 600: deleting the first leaves 500, deleting the second leaves 300, and 1
    // is returned.
    for (u32 i = 0, n = left; i < n && total > max_bytes; ++i) {
        fmt_buf(path, sizeof path, "%/%", folder, (const char *)kept[i].name);
        os_delete_file(path);
        total -= kept[i].size;
        --left;
    }
    arena_destroy(arena);
    return left;
}

void telemetry_spool_batch(Telemetry *t, const u8 *bytes, u32 length)
{
    if (t->memory_mode) {
        if (t->ring_count == TELEMETRY_RING_SLOTS) {
            // A full ring gives up its oldest batch. With head 1 and count 4, head becomes 2 and
            // count 3, so the new batch goes to slot (2 + 3) % 4 = 1, the one just freed.
            t->ring_head = (t->ring_head + 1) % TELEMETRY_RING_SLOTS;
            t->ring_count = TELEMETRY_RING_SLOTS - 1;
        }
        u32 slot = (t->ring_head + t->ring_count) % TELEMETRY_RING_SLOTS;
        memcpy(t->ring[slot], bytes, length);
        t->ring_length[slot] = length;
        ++t->ring_count;
        return;
    }
    if (!t->spool_dir) return;
    // Room is made for the new file before it is written: one less than the limit, and its length
    // off the byte limit.
    spool_prune(t->spool_dir, t->spool_limit - 1, TELEMETRY_SPOOL_BYTES - (u64)length);
    char path[TELEMETRY_PATH_CAPACITY], temp[TELEMETRY_PATH_CAPACITY + 8];
    // The start time comes first so that name order is time order; session id and sequence keep
    // batches with the same time apart.
    fmt_buf(path, sizeof path, "%/%-%-%.tlm", t->spool_dir, fmt_width(t->batch_start_ms, 13),
            fmt_hex(t->session_id, 16), fmt_width(t->spool_sequence++, 6));
    fmt_buf(temp, sizeof temp, "%.tmp", path);
    // Written under ".tmp" and then renamed, so a walk for ".tlm" never meets a half-written
    // batch.
    if (!os_write_temp_file(temp, bytes, length) || !os_move_file(temp, path)) {
        os_delete_file(temp);
        JX_LOG_WARN("lib", "telemetry: could not spool a batch into %", t->spool_dir);
    }
}

static bool ends_with(const char *s, u64 n, const char *suffix)
{
    u64 m = strlen(suffix);
    return n >= m && memcmp(s + n - m, suffix, m) == 0;
}

struct RecoverWalk {
    const char *folder;
    u64 now;
    char path[TELEMETRY_PATH_CAPACITY + 256];
};

static u32 recover_visit(void *user, const char *name, u32 length, u32 attributes)
{
    RecoverWalk *w = (RecoverWalk *)user;
    if (attributes & OS_FILE_ATTR_DIRECTORY) return 1;
    // Claims are recognised before the suffix tests, as they are handed to diag_recover_claim
    // instead of being aged here.
    bool claim = diag_claim_split(name, nullptr, nullptr) != 0;
    u64 limit = DIAG_EXPIRE_MS;
    if (!claim && !ends_with(name, length, ".tlm")) {
        if (!ends_with(name, length, ".tmp")) return 1;
        limit = DIAG_CLAIM_RECOVER_MS;
    }
    u32 cut = 0;
    fmt_format(w->path, sizeof w->path, "%/%", fmt_args(w->folder, name).args(), &cut);
    // A cut path could name a different file, so such an entry is left alone.
    if (cut) return 1;
    if (claim) {
        diag_recover_claim(w->path, w->now, 1);
        return 1;
    }
    // The age comes from the time at the front of the name. A time in the future is kept, and the
    // first test also stops the subtraction from wrapping.
    u64 time = diag_leading_decimal(name);
    if (time <= w->now && w->now - time >= limit) os_delete_file(w->path);
    return 1;
}

void telemetry_spool_recover(Telemetry *t)
{
    if (!t->spool_dir) return;
    RecoverWalk w = {t->spool_dir, diag_now_ms(), {}};
    diag_walk(t->spool_dir, recover_visit, &w);
}

bool telemetry_take_next(Telemetry *t)
{
    if (t->memory_mode) {
        if (!t->ring_count) return false;
        u32 slot = t->ring_head;
        memcpy(t->send_buffer, t->ring[slot], t->ring_length[slot]);
        t->send_length = t->ring_length[slot];
        // The slot is released at once; send_done puts the batch back if the send fails.
        t->ring_head = (t->ring_head + 1) % TELEMETRY_RING_SLOTS;
        --t->ring_count;
        return true;
    }
    t->take_more = 0;
    if (!t->spool_dir) return false;
    // The oldest names after the last one tried, a list at a time: a batch that cannot be
    // claimed stays behind the cursor, so newer ones are tried after it; a full pass ends when
    // no name is left after the cursor, and the next starts again from the oldest.
    if (t->take_at >= t->take_count) {
        if (!t->take_list) {
            Allocator al;
            arena_allocator(&al, t->arena);
            t->take_list = (DiagKeptFile *)al.alloc(al.user, TELEMETRY_TAKE_LIST * sizeof(DiagKeptFile), 16, 0);
            t->take_scan = diag_keep_scan_create(&al);
            if (!t->take_list || !t->take_scan) return false;
        }
        // A scan still running from an earlier take is continued, not restarted. Walking 10000
        // entries at 4096 a take needs at least three takes.
        if (!diag_keep_scan_running(t->take_scan)) {
            DiagWalkDesc d = {.suffix = ".tlm", .order = DIAG_BY_NAME, .newest = 0, .delete_others = 0,
                              .with_size = 0, .after = t->take_after};
            t->take_count = t->take_at = 0;
            if (!diag_keep_scan_begin(t->take_scan, t->spool_dir, &d, t->take_list, TELEMETRY_TAKE_LIST)) return false;
        }
        u32 count = 0;
        if (!diag_keep_scan_step(t->take_scan, TELEMETRY_TAKE_WALK, &count, nullptr)) {
            t->take_more = 1;
            return false;
        }
        t->take_count = count;
        t->take_at = 0;
        if (!count) {
            // No name is left after the cursor, so it is cleared and the next pass starts from the
            // oldest. take_more stays 0, which lets the pump wait.
            t->take_after[0] = 0;
            return false;
        }
    }
    Arena *scratch = scratch_arena(nullptr);
    Allocator al;
    arena_allocator(&al, scratch);
    char p[TELEMETRY_PATH_CAPACITY];
    for (u32 tries = 0; tries < TELEMETRY_TAKE_TRIES && t->take_at < t->take_count; ++tries) {
        const char *name = t->take_list[t->take_at++].name;
        // The cursor moves before the claim is tried, so a file that cannot be claimed does not
        // block the ones after it.
        cstr_copy(t->take_after, name, sizeof t->take_after);
        u32 cut = 0;
        fmt_format(p, sizeof p, "%/%", fmt_args(t->spool_dir, name).args(), &cut);
        if (cut || !diag_claim(p, diag_now_ms(), 1, t->claimed_path, TELEMETRY_PATH_CAPACITY)) continue;
        u64 size = os_file_size(t->claimed_path);
        TempScope read_scope = temp_scope_begin(scratch);
        OsFileData data = {};
        // Empty and oversized files are not read; data.ok stays false and they are deleted like
        // malformed ones.
        if (size >= 1 && size <= TELEMETRY_READ_MAX) data = os_read_file(t->claimed_path, &al);
        bool found = data.ok && telemetry_batch_validate(data.data, data.size, nullptr);
        if (found) {
            // Copied out before the scope ends, because the file's bytes lie in scratch memory
            // that temp_scope_end releases.
            memcpy(t->send_buffer, data.data, data.size);
            t->send_length = data.size;
            // The original path is kept for putting the batch back after a failed send and for its
            // name in the sent folder.
            cstr_copy(t->pending_path, p, TELEMETRY_PATH_CAPACITY);
        } else {
            os_delete_file(t->claimed_path);
            t->claimed_path[0] = 0;
        }
        temp_scope_end(read_scope);
        if (found) return true;
    }
    // The tries or the list ran out without a usable batch, but later names may exist, so the pump
    // asks again without waiting.
    t->take_more = 1;
    return false;
}
