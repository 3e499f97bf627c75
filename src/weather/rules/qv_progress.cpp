// qv_progress.cpp: the progress file: layouts, conversion, validation, load and save.
#include "weather/rules/qv_progress.h"

#include "weather/rules/qv_campaign.h"

#include "lib/fmt.h"
#include "lib/jxtext.h"
#include "lib/memory.h"
#include "lib/string_builder.h"
#include "lib/thread_context.h"
#include "os/os_file.h"
#include "os/os_log.h"

#include <string.h>

#include <atomic>

JX_TYPE_DEFINE(QvShiftRecord, JX_FIELD(QvShiftRecord, attempts), JX_FIELD(QvShiftRecord, passes),
               JX_FIELD(QvShiftRecord, best_score), JX_FIELD(QvShiftRecord, best_medal),
               JX_FIELD(QvShiftRecord, best_approved_score), JX_FIELD(QvShiftRecord, best_attempt_score),
               JX_FIELD(QvShiftRecord, best_seed), JX_FIELD(QvShiftRecord, best_ip_left),
               JX_FIELD(QvShiftRecord, score_rules));
JX_TYPE_DEFINE(QvShiftRecordV2, JX_FIELD(QvShiftRecordV2, attempts), JX_FIELD(QvShiftRecordV2, passes),
               JX_FIELD(QvShiftRecordV2, best_score), JX_FIELD(QvShiftRecordV2, best_medal),
               JX_FIELD(QvShiftRecordV2, best_approved_score), JX_FIELD(QvShiftRecordV2, best_attempt_score),
               JX_FIELD(QvShiftRecordV2, best_seed), JX_FIELD(QvShiftRecordV2, best_ip_left));
JX_TYPE_DEFINE(QvShiftRecordV1, JX_FIELD(QvShiftRecordV1, attempts), JX_FIELD(QvShiftRecordV1, passes),
               JX_FIELD(QvShiftRecordV1, best_score), JX_FIELD(QvShiftRecordV1, best_medal));
JX_TYPE_DEFINE(QvLedgerEntry, JX_FIELD(QvLedgerEntry, filed_index), JX_FIELD(QvLedgerEntry, scenario),
               JX_FIELD(QvLedgerEntry, seed), JX_FIELD(QvLedgerEntry, outcome), JX_FIELD(QvLedgerEntry, medal),
               JX_FIELD(QvLedgerEntry, town_flood_damage), JX_FIELD(QvLedgerEntry, town_fire_damage),
               JX_FIELD(QvLedgerEntry, bridge_damage), JX_FIELD(QvLedgerEntry, forest_lost),
               JX_FIELD(QvLedgerEntry, events), JX_FIELD(QvLedgerEntry, stage_after));
JX_TYPE_DEFINE(QvCampaignSave, JX_FIELD(QvCampaignSave, filed), JX_FIELD(QvCampaignSave, flags),
               JX_FIELD(QvCampaignSave, flooded_houses), JX_FIELD(QvCampaignSave, burn_filed),
               JX_FIELD(QvCampaignSave, burnt_forest_pct), JX_FIELD(QvCampaignSave, stage),
               JX_FIELD_COUNTED(QvCampaignSave, "ledger", ledger_count, ledger, jx_type_QvLedgerEntry));
JX_TYPE_DEFINE(QvProgressSave,
               JX_FIELD_COUNTED(QvProgressSave, "shifts", shift_count, shifts, jx_type_QvShiftRecord),
               JX_FIELD_COUNTED(QvProgressSave, "variable_shifts", variable_count, variable_shifts,
                                jx_type_QvShiftRecord),
               JX_FIELD_STRUCT(QvProgressSave, campaign, jx_type_QvCampaignSave));
JX_TYPE_DEFINE(QvProgressSaveV2,
               JX_FIELD_COUNTED(QvProgressSaveV2, "shifts", shift_count, shifts, jx_type_QvShiftRecordV2),
               JX_FIELD_COUNTED(QvProgressSaveV2, "variable_shifts", variable_count, variable_shifts,
                                jx_type_QvShiftRecordV2));
JX_TYPE_DEFINE(QvProgressV1, JX_FIELD_ARRAY(QvProgressV1, shifts, jx_type_QvShiftRecordV1));

const TypeDesc *const qv_progress_types[] = {
    &jx_type_QvCampaignSave, &jx_type_QvLedgerEntry,   &jx_type_QvProgressSave, &jx_type_QvProgressSaveV2,
    &jx_type_QvProgressV1,   &jx_type_QvShiftRecord,   &jx_type_QvShiftRecordV1, &jx_type_QvShiftRecordV2,
};
const u32 qv_progress_type_count = (u32)JX_COUNTOF(qv_progress_types);

// Room for the resolved path of a symbolically linked career.
static const u32 TARGET_CAPACITY = 4096;

// ---------------------------------------------------------------------------------------
// Text helpers

// A scratch copy of text with every CRLF turned into LF.
static String normalise_newlines(String text, Arena *arena)
{
    char *out = (char *)arena_alloc(arena, (u64)text.len + 1, 1, 0);
    u32 n = 0;
    for (u32 i = 0; i < text.len; i++) {
        if (text.value[i] == '\r' && i + 1 < text.len && text.value[i + 1] == '\n') continue;
        out[n++] = text.value[i];
    }
    out[n] = 0;
    return String{out, n};
}

static bool starts_with(const char *p, const char *end, const char *prefix)
{
    size_t n = strlen(prefix);
    return (size_t)(end - p) >= n && memcmp(p, prefix, n) == 0;
}

// Decimal digits at p (up to a non-digit), saturating at 0xFFFFFFFF; false without any digit.
static bool read_number(const char *p, const char *end, u32 *out)
{
    u64 v = 0;
    const char *start = p;
    for (; p < end && *p >= '0' && *p <= '9'; p++) {
        v = v * 10 + (u64)(*p - '0');
        if (v > 0xFFFFFFFFull) v = 0xFFFFFFFFull;
    }
    *out = (u32)v;
    return p > start;
}

// The version of the header (the lines before the first line that begins with "---"): a
// line longer than 8 characters that begins with "version ". 0 when there is none.
static u32 header_version(String text)
{
    const char *p = text.value, *end = text.value + text.len;
    u32 version = 0;
    while (p < end) {
        const char *eol = (const char *)memchr(p, '\n', (size_t)(end - p));
        if (!eol) eol = end;
        if (starts_with(p, eol, "---")) break;
        if (eol - p > 8 && starts_with(p, eol, "version ") && version == 0) read_number(p + 8, eol, &version);
        p = eol < end ? eol + 1 : end;
    }
    return version;
}

// The count written on the first line whose key, after its indentation, is key; false when
// there is none. The reader keeps at most an array's length, so the written count is what
// tells an over-full array apart (a count too large for u32 reads as 0xFFFFFFFF).
static bool written_count(String text, const char *key, u32 *count)
{
    const char *p = text.value, *end = text.value + text.len;
    size_t klen = strlen(key);
    while (p < end) {
        const char *eol = (const char *)memchr(p, '\n', (size_t)(end - p));
        if (!eol) eol = end;
        const char *q = p;
        while (q < eol && (*q == ' ' || *q == '\t')) q++;
        if ((size_t)(eol - q) > klen && memcmp(q, key, klen) == 0 && q[klen] == ' ' &&
            read_number(q + klen + 1, eol, count))
            return true;
        p = eol < end ? eol + 1 : end;
    }
    return false;
}

// True when the array's count line is there and says exactly n.
static bool written_count_is(String text, const char *key, u32 n)
{
    u32 count;
    return written_count(text, key, &count) && count == n;
}

// The text with its first line replaced by line, when that first line is a "type" line (a
// document may begin with its version line, which must stay).
static String replace_type_line(String text, const char *line, Arena *arena)
{
    const char *end = text.value + text.len;
    const char *eol = (const char *)memchr(text.value, '\n', text.len);
    if (!eol) eol = end;
    if (!starts_with(text.value, eol, "type ")) return text;
    u32 rest = (u32)(end - eol);
    u32 n = (u32)strlen(line);
    char *out = (char *)arena_alloc(arena, (u64)n + rest + 1, 1, 0);
    memcpy(out, line, n);
    memcpy(out + n, eol, rest);
    out[n + rest] = 0;
    return String{out, n + rest};
}

// Version 1 files could hold more than 8 shift records; keep the first 8. The records are
// separated by empty lines; the scan stops at the end of the text when fewer are there.
static String trim_legacy_shift_count(String text, Arena *arena)
{
    const char *begin = text.value, *end = text.value + text.len;
    const char *line = nullptr;
    for (const char *p = begin; p + 8 <= end; p++) {
        if (memcmp(p, "\nshifts ", 8) == 0 && p + 8 < end && p[8] >= '0' && p[8] <= '9') {
            line = p;
            break;
        }
    }
    if (!line) return text;
    const char *num = line + 8, *after = num;
    u32 count;
    read_number(num, end, &count);
    while (after < end && *after >= '0' && *after <= '9') after++;
    if (count <= 8) return text;
    const char *stop = end;
    u32 seen = 0;
    for (const char *p = after; p + 1 < end; p++) {
        if (p[0] == '\n' && p[1] == '\n' && ++seen == 8) {
            stop = p;
            break;
        }
    }
    u64 size = (u64)(line - begin) + 9 + (u64)(stop - after) + 2;
    char *out = (char *)arena_alloc(arena, size, 1, 0);
    u32 n = 0;
    memcpy(out, begin, (size_t)(line - begin));
    n += (u32)(line - begin);
    memcpy(out + n, "\nshifts 8", 9);
    n += 9;
    memcpy(out + n, after, (size_t)(stop - after));
    n += (u32)(stop - after);
    out[n++] = '\n';
    out[n] = 0;
    return String{out, n};
}

// ---------------------------------------------------------------------------------------
// Validation

static bool record_impossible(const QvShiftRecord *s)
{
    if (s->passes > s->attempts) return true;
    if (s->best_medal >= 5 || s->score_rules > 2) return true;
    if (s->passes == 0 && s->best_medal > 1) return true;
    if (s->attempts > 0 && s->best_medal == 0) return true;
    if (s->attempts == 0 && (s->best_medal != 0 || s->best_score != 0 || s->best_approved_score != 0)) return true;
    if (s->best_score < -1000000 || s->best_score > 1000000) return true;
    if (s->best_attempt_score < -1000000 || s->best_attempt_score > 1000000) return true;
    if (s->best_approved_score < 0 || s->best_approved_score > 1000000) return true;
    if (s->best_ip_left < 0 || s->best_ip_left > 100) return true;
    return false;
}

static bool campaign_impossible(const QvProgressRecord *p)
{
    const QvCampaignSave *c = &p->campaign;
    if (c->flooded_houses > 6 || c->burn_filed > c->filed || c->burnt_forest_pct > 100) return true;
    if (c->stage >= 5 || (c->flags & ~0xFu) != 0) return true;
    if (c->ledger_count > QV_LEDGER_MAX || c->ledger_count > c->filed) return true;
    if ((c->flags & QV_CAMPAIGN_BRIDGE_DAMAGED) && (c->flags & QV_CAMPAIGN_BRIDGE_REPAIRED)) return true;
    if (c->burnt_forest_pct > 0 && c->burn_filed == 0) return true;
    for (u32 i = 0; i < c->ledger_count; i++) {
        const QvLedgerEntry *e = &c->ledger[i];
        if (e->filed_index == 0 || e->filed_index > c->filed) return true;
        if (i > 0 && e->filed_index <= c->ledger[i - 1].filed_index) return true;
        if (e->scenario >= 6 || e->outcome < 1 || e->outcome > 3 || e->medal < 1 || e->medal > 4) return true;
        if ((e->medal >= 2) != (e->outcome == 1)) return true;
        if (e->town_flood_damage > 100 || e->town_fire_damage > 100 || e->bridge_damage > 100 || e->forest_lost > 100)
            return true;
        if ((e->events & ~0x1FFu) != 0 || e->stage_after >= 5 || e->stage_after > c->stage) return true;
    }
    return !qv_campaign_consistent(p);
}

u32 qv_progress_validate(QvProgressRecord *r)
{
    // Records first: the campaign is then judged against the records as they will stand.
    u32 mask = 0;
    for (u32 k = 0; k < QV_RECORD_SLOTS; k++) {
        if (record_impossible(&r->shifts[k])) {
            memset(&r->shifts[k], 0, sizeof(QvShiftRecord));
            mask |= 1u << k;
        }
        if (record_impossible(&r->variable_shifts[k])) {
            memset(&r->variable_shifts[k], 0, sizeof(QvShiftRecord));
            mask |= 1u << (8 + k);
        }
    }
    if (campaign_impossible(r)) {
        qv_campaign_rebuild(r);
        mask |= QV_PROGRESS_MASK_CAMPAIGN;
    }
    return mask;
}

static u32 popcount(u32 v)
{
    u32 n = 0;
    for (; v; v &= v - 1) n++;
    return n;
}

// ---------------------------------------------------------------------------------------
// Reading

static u32 read_v1(String text, QvProgressRecord *r, Arena *arena, JxtextReadReport *report)
{
    text = replace_type_line(text, "type QvProgressV1", arena);
    text = trim_legacy_shift_count(text, arena);
    QvProgressV1 *v1 = (QvProgressV1 *)arena_alloc(arena, sizeof(QvProgressV1), 16, 1);
    u32 version = 0;
    if (!jxtext_parse_report(text, &jx_type_QvProgressV1, v1, &version, nullptr, report) || version != 1)
        return QV_PROGRESS_UNREADABLE;
    for (u32 k = 0; k < QV_RECORD_SLOTS; k++) {
        const QvShiftRecordV1 *o = &v1->shifts[k];
        QvShiftRecord *s = &r->shifts[k];
        s->attempts = o->attempts;
        s->passes = o->passes;
        s->best_score = o->best_score;
        s->best_medal = o->best_medal > 3 ? 3 : o->best_medal;
        if (o->passes > 0) s->best_approved_score = o->best_score > 0 ? o->best_score : 0;
        else s->best_attempt_score = o->best_score;
        s->score_rules = o->attempts > 0 ? 1 : 0;
    }
    qv_campaign_rebuild(r);
    return QV_PROGRESS_READ;
}

static u32 read_v2(String text, QvProgressRecord *r, Arena *arena, JxtextReadReport *report)
{
    text = replace_type_line(text, "type QvProgressSaveV2", arena);
    QvProgressSaveV2 *v2 = (QvProgressSaveV2 *)arena_alloc(arena, sizeof(QvProgressSaveV2), 16, 1);
    u32 version = 0;
    if (!jxtext_parse_report(text, &jx_type_QvProgressSaveV2, v2, &version, nullptr, report) || version != 2)
        return QV_PROGRESS_UNREADABLE;
    if (!written_count_is(text, "shifts", 8) || !written_count_is(text, "variable_shifts", 8)) return QV_PROGRESS_UNREADABLE;
    for (u32 half = 0; half < 2; half++) {
        for (u32 k = 0; k < QV_RECORD_SLOTS; k++) {
            const QvShiftRecordV2 *o = half ? &v2->variable_shifts[k] : &v2->shifts[k];
            QvShiftRecord *s = half ? &r->variable_shifts[k] : &r->shifts[k];
            memcpy(s, o, sizeof(*o));
            if (o->attempts == 0) s->score_rules = 0;
            else s->score_rules = (o->passes > 0 && o->best_approved_score < 1000) ? 1 : 2;
        }
    }
    qv_campaign_rebuild(r);
    return QV_PROGRESS_READ;
}

static u32 read_v3(String text, QvProgressRecord *r, Arena *arena, JxtextReadReport *report)
{
    QvProgressSave *save = (QvProgressSave *)arena_alloc(arena, sizeof(QvProgressSave), 16, 1);
    u32 version = 0;
    if (!jxtext_parse_report(text, &jx_type_QvProgressSave, save, &version, nullptr, report) ||
        version != QV_PROGRESS_VERSION)
        return version >= 4 ? (u32)QV_PROGRESS_NEWER : (u32)QV_PROGRESS_UNREADABLE;
    if (!written_count_is(text, "shifts", 8)) return QV_PROGRESS_UNREADABLE;
    // A file cut short before its variable records has none to count: the report says it was
    // cut, so what came before is read in part rather than lost with them.
    u32 variable;
    bool cut = report->short_array_line || report->missing_field_line || report->unknown_key_line;
    if (written_count(text, "variable_shifts", &variable) ? variable != 8 : !cut) return QV_PROGRESS_UNREADABLE;
    u32 ledger;
    if (written_count(text, "ledger", &ledger) && ledger > QV_LEDGER_MAX) return QV_PROGRESS_UNREADABLE;
    memcpy(r->shifts, save->shifts, sizeof(r->shifts));
    memcpy(r->variable_shifts, save->variable_shifts, sizeof(r->variable_shifts));
    r->campaign = save->campaign;
    return QV_PROGRESS_READ;
}

// The one warning of a document read only in part: its first damaged line.
static void warn_not_whole(const JxtextReadReport *report)
{
    if (report->unknown_key_line)
        JX_LOG_WARN("weather", "progress: reading stopped at line %; the file is not whole", report->unknown_key_line);
    else if (report->short_array_line)
        JX_LOG_WARN("weather", "progress: the array at line % holds fewer records than its count; the file is not whole",
                    report->short_array_line);
    else if (report->loose_value_line)
        JX_LOG_WARN("weather", "progress: line % is not its name and one whole value; the file is not whole",
                    report->loose_value_line);
    else
        JX_LOG_WARN("weather", "progress: the record ending at line % lacks fields the game writes; the file is not whole",
                    report->missing_field_line);
}

// Reads a document of any layout. A document whose reading stopped early (a key no record
// knows: a damaged name loses its value and everything after it) or whose arrays hold fewer
// records than their counts is not whole: it is unreadable, so the caller takes the backup
// whole instead of a career with holes. partial (may be null) then receives what could be
// read, validated, for when no backup is left. tell is false for a file the load has already
// warned about (the save's look at it): each damaged line is warned about once.
static u32 progress_read(String text, QvProgressRecord *r, u32 *mask, QvProgressRecord *partial,
                         bool *has_partial, QvCampaignSave *campaign_as_read = nullptr, bool tell = true)
{
    memset(r, 0, sizeof(*r));
    if (mask) *mask = 0;
    if (has_partial) *has_partial = false;
    TempScope scope = temp_scope_begin(scratch_arena(nullptr));
    String t = normalise_newlines(text, scope.arena);
    u32 version = header_version(t);
    JxtextReadReport report{};
    u32 result;
    if (version > QV_PROGRESS_VERSION) result = QV_PROGRESS_NEWER;
    else if (version == 1) result = read_v1(t, r, scope.arena, &report);
    else if (version == 2) result = read_v2(t, r, scope.arena, &report);
    else result = read_v3(t, r, scope.arena, &report);
    temp_scope_end(scope);
    // The writer writes every field of a version 3 career; older layouts may lack some.
    if (version == 1 || version == 2) report.missing_field_line = 0;
    if (result == QV_PROGRESS_READ && (report.unknown_key_line || report.short_array_line ||
                                       report.loose_value_line || report.missing_field_line)) {
        if (tell) warn_not_whole(&report);
        if (partial && has_partial) {
            *partial = *r;
            qv_progress_validate(partial);
            *has_partial = true;
        }
        result = QV_PROGRESS_UNREADABLE;
    }
    if (result != QV_PROGRESS_READ) {
        memset(r, 0, sizeof(*r));
        return result;
    }
    if (campaign_as_read) *campaign_as_read = r->campaign;
    u32 reset = qv_progress_validate(r);
    if (mask) *mask = reset;
    if (reset) {
        if (tell) JX_LOG_WARN("weather", "progress: % impossible records reset", popcount(reset));
        return QV_PROGRESS_REPAIRED;
    }
    return QV_PROGRESS_READ;
}

u32 qv_progress_from_text(String text, QvProgressRecord *r, u32 *mask)
{
    return progress_read(text, r, mask, nullptr, nullptr);
}

String qv_progress_to_text(const QvProgressRecord *r, Allocator *allocator)
{
    TempScope scope = temp_scope_begin(scratch_arena(allocator));
    QvProgressSave *save = (QvProgressSave *)arena_alloc(scope.arena, sizeof(QvProgressSave), 16, 1);
    save->shift_count = QV_RECORD_SLOTS;
    memcpy(save->shifts, r->shifts, sizeof(save->shifts));
    save->variable_count = QV_RECORD_SLOTS;
    memcpy(save->variable_shifts, r->variable_shifts, sizeof(save->variable_shifts));
    save->campaign = r->campaign;
    if (save->campaign.ledger_count > QV_LEDGER_MAX) save->campaign.ledger_count = QV_LEDGER_MAX;
    StringBuilder sb;
    sb_create(&sb, 4096, allocator);
    jxtext_write(&sb, &jx_type_QvProgressSave, save, QV_PROGRESS_VERSION);
    temp_scope_end(scope);
    return String{sb_data(&sb), (u32)sb_len(&sb)};
}

// ---------------------------------------------------------------------------------------
// Files

const char *qv_progress_path(Allocator *allocator, const char *suffix)
{
    char folder[1024];
    u32 n = os_app_data_dir(nullptr, folder, sizeof(folder));
    // Without its folder the career is looked for beside the game instead: the player is told
    // once, since the career they know is then not the one loaded or saved.
    static std::atomic<u32> told{0};
    if (!n && told.exchange(1) == 0)
        JX_LOG_WARN("weather", "progress: no per-user data folder (a file may stand in its way); the career is kept in "
                               "progress.jxt in the working folder");
    String s = n ? fmt_alloc(allocator, "%/progress.jxt%", (const char *)folder, suffix ? suffix : "")
                 : fmt_alloc(allocator, "progress.jxt%", suffix ? suffix : "");
    return s.value;
}

// path + suffix in the arena (path is a whole NUL-terminated text, so nothing can alias).
static const char *companion(Arena *arena, const char *path, const char *suffix)
{
    size_t a = strlen(path), b = strlen(suffix);
    char *out = (char *)arena_alloc(arena, a + b + 1, 1, 0);
    memcpy(out, path, a);
    memcpy(out + a, suffix, b + 1);
    return out;
}

// Reads a file of a sane size into the arena; ok 0 when it is missing, unreadable or too big.
static OsFileData read_small_file(const char *path, Arena *arena)
{
    OsFileData none{};
    OsFileInfo info = os_file_info(path);
    if (!info.exists || info.size > QV_PROGRESS_MAX_BYTES) return none;
    Allocator alloc;
    arena_allocator(&alloc, arena);
    return os_read_file(path, &alloc);
}

// Reads and parses a file; a missing, unreadable or oversized file counts as unreadable.
static u32 parse_path(Arena *arena, const char *path, QvProgressRecord *r, u32 *mask,
                      QvProgressRecord *partial = nullptr, bool *has_partial = nullptr,
                      QvCampaignSave *campaign_as_read = nullptr, bool tell = true)
{
    if (has_partial) *has_partial = false;
    OsFileData data = read_small_file(path, arena);
    if (data.ok)
        return progress_read(String{(const char *)data.data, data.size}, r, mask, partial, has_partial, campaign_as_read,
                             tell);
    memset(r, 0, sizeof(*r));
    if (mask) *mask = 0;
    return QV_PROGRESS_UNREADABLE;
}

// Copies a file through a temporary name, so the target is either the old or the new whole.
static u32 copy_whole(Arena *arena, const char *from, const char *to)
{
    const char *tmp = companion(arena, to, ".tmp");
    if (os_copy_file(from, tmp) && os_move_file(tmp, to)) return 1;
    // A copy cut short by a full disk leaves nothing behind either.
    os_delete_file(tmp);
    return 0;
}

// True when both files hold the same bytes; a file above the size cap is never compared.
static bool same_bytes(Arena *arena, const char *a, const char *b)
{
    if (os_file_info(a).size != os_file_info(b).size) return false;
    TempScope scope = temp_scope_begin(arena);
    OsFileData x = read_small_file(a, arena);
    OsFileData y = x.ok ? read_small_file(b, arena) : OsFileData{};
    bool same = x.ok && y.ok && x.size == y.size && memcmp(x.data, y.data, x.size) == 0;
    temp_scope_end(scope);
    return same;
}

// How set_aside keeps a file: the load copies it (the file stays for the save to replace),
// the save moves it.
enum { ASIDE_COPY = 0, ASIDE_MOVE = 1 };

// Keeps file's bytes under a set-aside name of kind: names_of + kind, then with ".2" and on up
// to QV_PROGRESS_SET_ASIDE_NAMES. An earlier copy may hold the only whole career, so none is
// ever overwritten; a name that already holds the same bytes (the load's copy, or a game started
// again before a save replaced the file) is the answer, so restarts never use the names up. Only
// a regular file of its own holds them: a link, or a second name of file itself, may show file's
// bytes now and the new career after the save, so it is a taken name like any other.
// Otherwise the first free name: a move is a rename alone (no room on the disk, nor the right to
// read the file, is needed; a copy only when the rename fails, as across file systems); a file
// too large to be a career is always moved. Returns the name, or null with the cause in why.
static const char *set_aside(Arena *arena, const char *file, const char *names_of, const char *kind, u32 how,
                             const char **why)
{
    const char *base = companion(arena, names_of, kind);
    Allocator alloc;
    arena_allocator(&alloc, arena);
    OsFileInfo info = os_file_info(file);
    bool oversized = info.exists && info.size > QV_PROGRESS_MAX_BYTES;
    const char *free_name = nullptr;
    for (u32 n = 1; n <= QV_PROGRESS_SET_ASIDE_NAMES; n++) {
        const char *name = n == 1 ? base : fmt_alloc(&alloc, "%.%", base, n).value;
        if (!os_file_exists(name)) {
            if (!free_name) free_name = name;
        } else if (!oversized && os_file_separate_regular(name, file) && same_bytes(arena, file, name)) {
            return name;
        }
    }
    if (!free_name) {
        *why = fmt_alloc(&alloc, "every name from % to %.% holds an earlier one", base, base,
                         (u32)QV_PROGRESS_SET_ASIDE_NAMES).value;
        return nullptr;
    }
    if (how == ASIDE_MOVE || oversized) {
        if (os_move_file(file, free_name) || copy_whole(arena, file, free_name)) return free_name;
        *why = fmt_alloc(&alloc, "it could not be renamed nor copied to %", free_name).value;
        return nullptr;
    }
    if (copy_whole(arena, file, free_name)) return free_name;
    *why = fmt_alloc(&alloc, "it could not be copied to % (unreadable, or no room)", free_name).value;
    return nullptr;
}

// The load's copy of a file that did not read cleanly, for the log: the name, or "nothing"
// and why. The name goes to the player's note too ("" when there is none).
static const char *keep_copy(Arena *arena, const char *path, const char *kind, char *note, u32 note_capacity)
{
    const char *why = "";
    const char *name = set_aside(arena, path, path, kind, ASIDE_COPY, &why);
    fmt_buf(note, note_capacity, "%", name ? name : "");
    if (name) return name;
    Allocator alloc;
    arena_allocator(&alloc, arena);
    return fmt_alloc(&alloc, "nothing (%)", why).value;
}

// Makes sure file's bytes are kept aside (names of names_of) before the caller replaces it.
// Something other than a regular file holds nothing to keep. False with why when file cannot
// be kept: it must not be replaced then.
static bool kept_before_replacing(Arena *arena, const char *file, const char *names_of, const char *kind,
                                  const char **why)
{
    OsFileAttributes attributes;
    if (!os_file_attributes(file, &attributes) || !(attributes.attributes & OS_FILE_ATTR_NORMAL)) return true;
    return set_aside(arena, file, names_of, kind, ASIDE_MOVE, why) != nullptr;
}

// The set-aside kind of a file that did not read cleanly (one from a newer version cannot be
// read here either).
static const char *kind_of(u32 result) { return result == QV_PROGRESS_REPAIRED ? ".repaired" : ".unreadable"; }

// Loads the backup after the file failed; 1 when it gave a record. A backup that cannot be
// read is set aside like the file, since the next save replaces it (damage notes where); what
// could be read of it goes to partial.
static u32 load_backup(Arena *arena, const char *path, QvProgressRecord *r, QvProgressRecord *partial,
                       bool *has_partial, QvProgressDamage *damage)
{
    memset(r, 0, sizeof(*r));
    const char *bak = companion(arena, path, ".bak");
    bool present = os_file_exists(bak);
    u32 result = parse_path(arena, bak, r, nullptr, partial, has_partial);
    if (result == QV_PROGRESS_READ || result == QV_PROGRESS_REPAIRED) {
        JX_LOG_WARN("weather", "progress recovered from the backup %", bak);
        return 1;
    }
    if (present && result == QV_PROGRESS_UNREADABLE) {
        const char *kept = keep_copy(arena, bak, ".unreadable", damage->kept_backup, sizeof damage->kept_backup);
        JX_LOG_WARN("weather", "progress backup % unreadable, kept as %", bak, kept);
        damage->kind = QV_DAMAGE_AFRESH; // until the caller finds something it could read
    }
    memset(r, 0, sizeof(*r));
    return 0;
}

// The file read with impossible records reset (mask); own is its campaign as written. Each
// reset record that is sound in the backup is restored from it. The campaign is then the
// file's own when it fits the restored records, else the backup's when that fits them; a
// campaign that fits neither would have to be rebuilt, which empties the town's ledger, so a
// backup that reads cleanly is loaded whole instead (it lacks only the filings since it was
// made). Returns 1 when the backup was loaded whole; *restored counts the records taken from it.
static u32 repair_from_backup(Arena *arena, const char *path, QvProgressRecord *r, u32 mask,
                              const QvCampaignSave *own, u32 *restored)
{
    *restored = 0;
    QvProgressRecord *bak = (QvProgressRecord *)arena_alloc(arena, sizeof(QvProgressRecord), 16, 1);
    u32 bak_mask = 0;
    u32 bak_result = parse_path(arena, companion(arena, path, ".bak"), bak, &bak_mask);
    bool bak_sound = bak_result == QV_PROGRESS_READ || bak_result == QV_PROGRESS_REPAIRED;
    if (bak_sound) {
        for (u32 k = 0; k < QV_RECORD_SLOTS; k++) {
            if ((mask & (1u << k)) && !(bak_mask & (1u << k))) {
                r->shifts[k] = bak->shifts[k];
                (*restored)++;
            }
            if ((mask & (1u << (8 + k))) && !(bak_mask & (1u << (8 + k)))) {
                r->variable_shifts[k] = bak->variable_shifts[k];
                (*restored)++;
            }
        }
    }
    if (mask & QV_PROGRESS_MASK_CAMPAIGN) {
        r->campaign = *own;
        if (campaign_impossible(r) && bak_sound && !(bak_mask & QV_PROGRESS_MASK_CAMPAIGN)) {
            r->campaign = bak->campaign;
            if (!campaign_impossible(r)) (*restored)++;
        }
    }
    if (campaign_impossible(r)) {
        if (bak_result == QV_PROGRESS_READ) {
            *r = *bak;
            return 1;
        }
        qv_campaign_rebuild(r);
    }
    return 0;
}

u32 qv_progress_load(const char *path, QvProgressRecord *r)
{
    QvProgressDamage damage;
    return qv_progress_load_told(path, r, &damage);
}

u32 qv_progress_load_told(const char *path, QvProgressRecord *r, QvProgressDamage *damage)
{
    memset(r, 0, sizeof(*r));
    memset(damage, 0, sizeof(*damage));
    if (!path) return 0;
    fmt_buf(damage->path, sizeof damage->path, "%", path);
    TempScope scope = temp_scope_begin(scratch_arena(nullptr));
    Arena *arena = scope.arena;
    u32 loaded = 0;
    bool try_backup = true;
    QvProgressRecord *partial = (QvProgressRecord *)arena_alloc(arena, sizeof(QvProgressRecord), 16, 1);
    bool has_partial = false;
    if (os_file_exists(path)) {
        u32 mask = 0;
        QvCampaignSave *own_campaign = (QvCampaignSave *)arena_alloc(arena, sizeof(QvCampaignSave), 16, 1);
        u32 result = parse_path(arena, path, r, &mask, partial, &has_partial, own_campaign);
        if (result == QV_PROGRESS_READ) {
            loaded = 1;
            try_backup = false;
        } else if (result == QV_PROGRESS_NEWER) {
            JX_LOG_WARN("weather", "progress file % is from a newer version; it will not be overwritten", path);
            memset(r, 0, sizeof(*r));
            try_backup = false;
        } else if (result == QV_PROGRESS_REPAIRED) {
            const char *kept = keep_copy(arena, path, ".repaired", damage->kept, sizeof damage->kept);
            u32 restored = 0;
            damage->kind = QV_DAMAGE_REPAIRED;
            if (repair_from_backup(arena, path, r, mask, own_campaign, &restored)) {
                JX_LOG_WARN("weather", "progress file % had impossible records (kept as %); its backup % was loaded whole",
                            path, kept, companion(arena, path, ".bak"));
                damage->backup_whole = 1;
            } else {
                JX_LOG_WARN("weather", "progress file % had impossible records (kept as %); % restored from the backup",
                            path, kept, restored);
                damage->restored = restored;
            }
            loaded = 1;
            try_backup = false;
        } else {
            const char *kept = keep_copy(arena, path, ".unreadable", damage->kept, sizeof damage->kept);
            JX_LOG_WARN("weather", "progress file % unreadable, kept as %; trying the backup", path, kept);
            damage->kind = QV_DAMAGE_AFRESH; // until the backup or a part of the file is loaded
        }
    }
    QvProgressRecord *bak_partial = (QvProgressRecord *)arena_alloc(arena, sizeof(QvProgressRecord), 16, 1);
    bool has_bak_partial = false;
    if (try_backup) {
        loaded = load_backup(arena, path, r, bak_partial, &has_bak_partial, damage);
        if (loaded && damage->kind != QV_DAMAGE_NONE) damage->kind = QV_DAMAGE_BACKUP;
    }
    if (!loaded && (has_partial || has_bak_partial)) {
        // No backup to take whole: what could be read beats an empty career (the file's first,
        // as the newer), and the damaged files were kept aside above.
        *r = has_partial ? *partial : *bak_partial;
        JX_LOG_WARN("weather", "progress: no usable backup; % loaded as far as it could be read",
                    has_partial ? path : companion(arena, path, ".bak"));
        loaded = 1;
        damage->kind = QV_DAMAGE_PART;
        damage->part_of_backup = has_partial ? 0u : 1u;
    }
    damage->approved = qv_records_approved(r);
    temp_scope_end(scope);
    return loaded;
}

// Why the last save failed, told to the player as it stands; empty after a save that worked.
static char g_save_problem[768];

enum SaveProblem { SAVE_CANNOT_WRITE, SAVE_NEWER_FILE, SAVE_NOT_PLAIN, SAVE_CANNOT_KEEP };

static void save_problem(const char *path, SaveProblem what)
{
    const char *slash = strrchr(path, '/');
    String folder = slash ? String{path, (u32)(slash - path)} : String{".", 1};
    if (what == SAVE_NEWER_FILE)
        fmt_buf(g_save_problem, sizeof g_save_problem,
                "the career in % was saved by a newer version of the game; play that version, or move progress.jxt "
                "out of that folder to start a new career here",
                folder);
    else if (what == SAVE_CANNOT_KEEP)
        fmt_buf(g_save_problem, sizeof g_save_problem,
                "the damaged career in % cannot be set aside; move the old progress.jxt.unreadable and .repaired "
                "files out of that folder",
                folder);
    else if (what == SAVE_NOT_PLAIN)
        fmt_buf(g_save_problem, sizeof g_save_problem,
                "progress.jxt in % is not a plain file; move it out of that folder", folder);
    else
        fmt_buf(g_save_problem, sizeof g_save_problem,
                "the career in % cannot be written; free some disk space or let this user write to that folder", folder);
}

const char *qv_progress_save_problem(void) { return g_save_problem; }

// What a save finds before it writes: whether a career is there and how it reads, and the file
// a save goes into. False, with the problem told, when no save may be made there.
struct SaveStart {
    bool present;
    u32 result;
    char *target;
};

static bool save_start(Arena *arena, const char *path, SaveStart *out)
{
    out->present = os_file_exists(path);
    out->result = QV_PROGRESS_READ;
    if (out->present) {
        QvProgressRecord *old = (QvProgressRecord *)arena_alloc(arena, sizeof(QvProgressRecord), 16, 1);
        // The load warned about this file's damage already: a save only needs how it reads.
        out->result = parse_path(arena, path, old, nullptr, nullptr, nullptr, nullptr, false);
        if (out->result == QV_PROGRESS_NEWER) {
            JX_LOG_WARN("weather", "progress not saved: % was written by a newer version", path);
            save_problem(path, SAVE_NEWER_FILE);
            return false;
        }
    }
    // A career reached through a symbolic link is saved into the link's file (the temporary
    // file beside it, for the rename), so the link stays.
    out->target = (char *)arena_alloc(arena, TARGET_CAPACITY, 1, 0);
    if (!os_save_target(path, out->target, TARGET_CAPACITY)) {
        JX_LOG_WARN("weather", "progress not saved: % is not a plain file nor a link to one", path);
        save_problem(path, SAVE_NOT_PLAIN);
        return false;
    }
    return true;
}

u32 qv_progress_save_check(const char *path, const QvProgressRecord *r)
{
    if (!path) return 1;
    g_save_problem[0] = 0;
    TempScope scope = temp_scope_begin(scratch_arena(nullptr));
    SaveStart start;
    u32 ok = 0;
    if (save_start(scope.arena, path, &start)) {
        // The career as it would be written, into the file a save writes first; the career's
        // own file is not touched.
        Allocator alloc;
        arena_allocator(&alloc, scope.arena);
        String text = qv_progress_to_text(r, &alloc);
        const char *tmp = companion(scope.arena, start.target, ".tmp");
        ok = os_write_temp_file(tmp, text.value, text.len) ? 1u : 0u;
        os_delete_file(tmp);
        // A folder where the career stands takes no rename: the save would fail at its last step.
        OsFileAttributes at{};
        bool folder = os_file_attributes(path, &at) && (at.attributes & OS_FILE_ATTR_DIRECTORY);
        if (!ok) {
            JX_LOG_WARN("weather", "progress cannot be saved: % cannot be written", tmp);
            save_problem(path, SAVE_CANNOT_WRITE);
        } else if (folder) {
            ok = 0;
            JX_LOG_WARN("weather", "progress cannot be saved: % is a folder", path);
            save_problem(path, SAVE_NOT_PLAIN);
        }
    }
    temp_scope_end(scope);
    return ok;
}

u32 qv_progress_save(const char *path, const QvProgressRecord *r)
{
    if (!path) return 0;
    g_save_problem[0] = 0;
    TempScope scope = temp_scope_begin(scratch_arena(nullptr));
    Arena *arena = scope.arena;
    u32 saved = 0;
    SaveStart start;
    if (!save_start(arena, path, &start)) {
        temp_scope_end(scope);
        return 0;
    }
    bool present = start.present;
    u32 result = start.result;
    bool sound = present && result == QV_PROGRESS_READ;
    char *target = start.target;
    Allocator alloc;
    arena_allocator(&alloc, arena);
    String text = qv_progress_to_text(r, &alloc);
    const char *tmp = companion(arena, target, ".tmp");
    const char *why = "";
    if (!os_write_temp_file(tmp, text.value, text.len)) {
        os_delete_file(tmp);
        JX_LOG_WARN("weather", "could not write progress file %", tmp);
        save_problem(path, SAVE_CANNOT_WRITE);
    } else if (present && !sound && !kept_before_replacing(arena, target, path, kind_of(result), &why)) {
        // A file that did not read cleanly may hold the only whole career: without a kept copy
        // it stays as it is.
        os_delete_file(tmp);
        JX_LOG_WARN("weather", "progress not saved: % did not read cleanly and could not be kept aside: %; it stays as "
                               "it is",
                    path, why);
        save_problem(path, SAVE_CANNOT_KEEP);
    } else {
        // Only a file that read cleanly becomes the backup; a backup it replaces that does not
        // read cleanly (newer, impossible records, unreadable) may hold the only other copy of
        // the career, so that is kept aside first, or else left as it is.
        if (sound) {
            const char *bak = companion(arena, path, ".bak");
            QvProgressRecord *old_bak = (QvProgressRecord *)arena_alloc(arena, sizeof(QvProgressRecord), 16, 1);
            u32 bak_result = os_file_exists(bak) ? parse_path(arena, bak, old_bak, nullptr) : (u32)QV_PROGRESS_READ;
            if (bak_result != QV_PROGRESS_READ && !kept_before_replacing(arena, bak, bak, kind_of(bak_result), &why))
                JX_LOG_WARN("weather", "could not back up progress file %: its backup % does not read cleanly and could "
                                       "not be kept aside: %",
                            path, bak, why);
            else if (!copy_whole(arena, path, bak))
                JX_LOG_WARN("weather", "could not back up progress file %", path);
        }
        if (os_move_file(tmp, target)) {
            saved = 1;
        } else {
            os_delete_file(tmp);
            JX_LOG_WARN("weather", "could not replace progress file % (the previous copy and the backup are intact)",
                        path);
            save_problem(path, SAVE_CANNOT_WRITE);
        }
    }
    temp_scope_end(scope);
    return saved;
}

// ---------------------------------------------------------------------------------------
// The career's lock

// Process-wide: the lock lives as long as the game, whoever asks about it.
static OsFileHandle g_career_lock = OS_FILE_INVALID;
static u32 g_career_busy;

u32 qv_career_lock(const char *lock_path)
{
    if (g_career_lock != OS_FILE_INVALID) return QV_CAREER_OURS;
    u32 r = os_file_lock(lock_path, &g_career_lock);
    if (r == OS_FILE_LOCK_TAKEN) return QV_CAREER_OURS;
    if (r == OS_FILE_LOCK_BUSY) {
        g_career_busy = 1;
        const char *slash = strrchr(lock_path, '/');
        String folder = slash ? String{lock_path, (u32)(slash - lock_path)} : String{".", 1};
        JX_LOG_WARN("weather", "career: another quorvane is playing the career in %; this one runs without saving",
                    folder);
        return QV_CAREER_BUSY;
    }
    JX_LOG_WARN("weather", "career: could not lock %; a second game on this career would not be kept from saving",
                lock_path);
    return QV_CAREER_UNGUARDED;
}

u32 qv_career_writable(void) { return g_career_busy ? 0u : 1u; }

void qv_career_release(void)
{
    os_handle_close(&g_career_lock);
    g_career_busy = 0;
}
