// The diagnostics store helpers: root, clocks, numbers, SHA-512 (OpenSSL), redaction and the
// spool discipline the crash, report and telemetry services share.
#include "engine/diag/diag_store.h"

#include "app/build_info.h"
#include "lib/fmt.h"
#include "lib/memory.h"
#include "lib/thread_context.h"
#include "os/os_async_read.h"
#include "os/os_crash.h"
#include "os/os_file.h"
#include "os/os_http.h"
#include "os/os_time.h"

#include <openssl/evp.h>
#include <stdlib.h>
#include <string.h>

// A file is claimed by renaming it: the mark and a millisecond time are appended to its path, so
// "a.rec" becomes "a.rec.claim-1700". diag_claim spells the mark again inside its format string
// while diag_claim_split searches for this one, so the two must stay equal or claimed files could
// not be put back.
static const char CLAIM_MARK[] = ".claim-";
// sizeof counts the terminating zero, so 1 is taken off: 7 characters.
static const u32 CLAIM_MARK_LEN = sizeof CLAIM_MARK - 1;
// Longest user name, in bytes, that windows_user_dir_end takes. Names may hold spaces, so without
// a bound ordinary text after a path could be swallowed.
static const u32 WINDOWS_NAME_MAX = 64;

struct DiagState {
    DiagClock clock;
};

// Starts zeroed, so both times come from the platform until diag_clock_set installs something
// else.
static DiagState g_diag;

// ---- clocks -----------------------------------------------------------------------------

void diag_clock_set(const DiagClock *clock)
{
    // The clock is copied, so the caller's struct may go away, but what its user pointer refers to
    // must live as long as the clock is set. Null goes back to the platform clocks.
    g_diag.clock = clock ? *clock : DiagClock{};
}

// Each clock function is tested on its own, so a caller may replace wall time and leave monotonic
// time alone, or the reverse.
u64 diag_now_ms(void)
{
    if (g_diag.clock.unix_ms) return g_diag.clock.unix_ms(g_diag.clock.user);
    return os_unix_time_ms();
}

u64 diag_now_ns(void)
{
    if (g_diag.clock.monotonic_ns) return g_diag.clock.monotonic_ns(g_diag.clock.user);
    return os_now_ns();
}

// ---- store root and files ---------------------------------------------------------------

u32 diag_store_root(char *buffer, u32 capacity)
{
    return os_crash_store_root(buffer, capacity) ? 1 : 0;
}

// Null asks the platform for the root; an empty given string yields 0 and does not fall back to
// it. A given root is held to DIAG_PATH_CAPACITY even when the buffer is larger.
u32 diag_resolve_root(const char *given, char *buffer, u32 capacity)
{
    if (!buffer || capacity == 0) return 0;
    buffer[0] = 0;
    if (!given) return diag_store_root(buffer, capacity);
    u32 cap = capacity < (u32)DIAG_PATH_CAPACITY ? capacity : (u32)DIAG_PATH_CAPACITY;
    cstr_copy(buffer, given, cap);
    return buffer[0] ? 1 : 0;
}

// A missing file gives 0, which makes it the oldest in a walk ordered by time.
u64 file_mtime_ms(const char *path)
{
    OsFileInfo info = os_file_info(path);
    if (!info.exists) return 0;
    return info.mtime_us / 1000;
}

// Points into path, no copy is made: "a/b\c.txt" gives "c.txt", and a path that ends in a
// separator gives an empty string. path must not be null.
const char *diag_file_name(const char *path)
{
    const char *name = path;
    for (const char *p = path; *p; ++p)
        if (*p == '/' || *p == '\\') name = p + 1;
    return name;
}

char *diag_strdup(Allocator *allocator, const char *text)
{
    if (!text) text = "";
    return cstr_dup_n(allocator, text, (u32)strlen(text));
}

// ---- numbers and hashes -----------------------------------------------------------------

static i32 hex_digit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Parsing stops at the first character that is no digit, so "12ab" gives 12 and text without
// digits gives 0. The text needs no terminator.
i64 diag_parse_int(const char *text, u32 length)
{
    if (!text || length == 0) return 0;
    u64 v = 0;
    // Three characters are needed for hex, so a bare "0x" falls through to decimal and gives 0,
    // while "0x1F" gives 31.
    if (length >= 3 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        for (u32 i = 2; i < length; ++i) {
            i32 d = hex_digit(text[i]);
            if (d < 0) break;
            v = (v << 4) | (u64)d;
        }
        return (i64)v;
    }
    u32 i = 0;
    bool negative = text[0] == '-';
    if (negative) i = 1;
    for (; i < length && text[i] >= '0' && text[i] <= '9'; ++i) v = v * 10 + (u64)(text[i] - '0');
    // The negation is done unsigned, where it wraps, so "-9223372036854775808" gives the smallest
    // i64 without a signed overflow.
    return negative ? (i64)(0 - v) : (i64)v;
}

u64 diag_leading_decimal(const char *text)
{
    u64 v = 0;
    for (; text && *text >= '0' && *text <= '9'; ++text) v = v * 10 + (u64)(*text - '0');
    return v;
}

// The running hash is passed in and returned, so data may come in pieces: hashing "a" and then "b"
// with the first result equals hashing "ab". The first call supplies the starting value.
u64 diag_fnv1a64(u64 hash, const void *data, u64 length)
{
    const u8 *p = (const u8 *)data;
    for (u64 i = 0; i < length; ++i) hash = (hash ^ p[i]) * DIAG_FNV_PRIME;
    return hash;
}

// out needs 2 * n + 1 bytes; the high half of each byte comes first, so 0xAF is written as "af".
static void hex_of(const u8 *bytes, u32 n, char *out)
{
    static const char digits[] = "0123456789abcdef";
    for (u32 i = 0; i < n; ++i) {
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 15];
    }
    out[2 * n] = 0;
}

// out takes 129 bytes: 128 hex digits and the terminator. There is no error return; a digest that
// fails is written as 128 zeros.
void sha512_hex(const void *data, u64 length, char *out)
{
    u8 md[64];
    unsigned int n = 0;
    // With length 0 the data pointer is not used, so it may be null.
    if (!EVP_Digest(length ? data : "", (size_t)length, md, &n, EVP_sha512(), nullptr) || n != 64)
        memset(md, 0, sizeof md);
    hex_of(md, 64, out);
}

// Frees any context left in s first, so s must be zeroed before its first use; a stray ctx value
// would be passed to the free.
u32 diag_sha512_begin(DiagSha512 *s)
{
    diag_sha512_abort(s);
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    if (!ctx) return 0;
    if (!EVP_DigestInit_ex(ctx, EVP_sha512(), nullptr)) {
        EVP_MD_CTX_free(ctx);
        return 0;
    }
    s->ctx = ctx;
    return 1;
}

// Does nothing without a context, so a begin that failed shows up in diag_sha512_finish as a
// digest of zeros.
void diag_sha512_update(DiagSha512 *s, const void *data, u64 length)
{
    if (s->ctx && length) EVP_DigestUpdate((EVP_MD_CTX *)s->ctx, data, (size_t)length);
}

// Writes 129 bytes to out and frees the context in every case; hashing again needs a new
// diag_sha512_begin.
void diag_sha512_finish(DiagSha512 *s, char *out)
{
    u8 md[64] = {};
    unsigned int n = 0;
    if (!s->ctx || !EVP_DigestFinal_ex((EVP_MD_CTX *)s->ctx, md, &n) || n != 64)
        memset(md, 0, sizeof md);
    hex_of(md, 64, out);
    diag_sha512_abort(s);
}

// Clearing ctx makes a second call harmless, which lets begin and finish both call this
// unconditionally.
void diag_sha512_abort(DiagSha512 *s)
{
    if (s && s->ctx) EVP_MD_CTX_free((EVP_MD_CTX *)s->ctx);
    if (s) s->ctx = nullptr;
}

// ---- redaction --------------------------------------------------------------------------

static inline u8 fold(u8 c) { return c >= 'A' && c <= 'Z' ? (u8)(c + 32) : c; }

// Serves two tests: which bytes a unix user name may hold, and whether the byte before a drive
// letter makes it part of a longer word.
static inline bool is_word_char(u8 c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_';
}

// Bytes from 0x80 up belong to non-ASCII characters, so a name such as "josé" is replaced whole
// and not cut at the accent.
static inline bool is_name_char(u8 c) { return is_word_char(c) || c >= 0x80; }

static inline bool is_letter(u8 c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// 1 when the lower-case word stands at text[at..] (letters folded).
static bool matches_folded(const char *text, u32 length, u32 at, const char *word, u32 n)
{
    // Added as u64, so a position near the top of the u32 range cannot wrap past the check.
    if ((u64)at + n > length) return false;
    for (u32 i = 0; i < n; ++i)
        if (fold((u8)text[at + i]) != (u8)word[i]) return false;
    return true;
}

// One slash, one backslash or two backslashes at text[at]: the position after it, or 0.
static u32 separator_end(const char *text, u32 length, u32 at)
{
    if (at >= length) return 0;
    if (text[at] == '/') return at + 1;
    if (text[at] != '\\') return 0;
    // Escaped text, such as JSON, writes a path as "C:\\Users\\ann"; the pair counts as one
    // separator.
    if (at + 1 < length && text[at + 1] == '\\') return at + 2;
    return at + 1;
}

// Control bytes are included so that a name cannot run over the end of a line. A space is not:
// windows_user_dir_end decides about spaces by what follows the name.
static bool ends_windows_name(u8 c)
{
    if (c < 0x20) return true;
    switch (c) {
    case '*': case '+': case ',': case '/': case ':': case ';': case '<': case '=': case '>':
    case '?': case '[': case ']': case '|': case '\\': case '"':
        return true;
    default:
        return false;
    }
}

// Returns the position just after the user name, or 0 when no such folder starts here. For
// "C:\Users\ann\x" at position 0, "users" is matched at 3, the name starts at 9 and the result is
// 12, so the separator and the rest of the path survive.
u32 windows_user_dir_end(const char *text, u32 length, u32 position)
{
    if (!text || (u64)position + 2 > length) return 0;
    if (!is_letter((u8)text[position]) || text[position + 1] != ':') return 0;
    u32 at = separator_end(text, length, position + 2);
    if (!at || !matches_folded(text, length, at, "users", 5)) return 0;
    at = separator_end(text, length, at + 5);
    if (!at) return 0;
    u32 name = at, end = at;
    while (end < length && end - name < WINDOWS_NAME_MAX && !ends_windows_name((u8)text[end])) ++end;
    bool at_separator = end < length && (text[end] == '/' || text[end] == '\\');
    // A separator after the name proves that spaces belong to it, as in "C:\Users\Ann Lee\x".
    // Without one the following words may be plain text, so "C:\Users\ann was here" is cut at the
    // first space and only "ann" counts as the name.
    if (!at_separator) {
        for (u32 i = name; i < end; ++i) {
            if (text[i] == ' ') {
                end = i;
                break;
            }
        }
    }
    // An empty name is no match, so "C:\Users\" alone is left as it is.
    return end > name ? end : 0;
}

// The end of "/users/<name>" or "/home/<name>" at text[i], or 0.
static u32 unix_user_dir_end(const char *text, u32 length, u32 i)
{
    u32 prefix = 0;
    if (matches_folded(text, length, i, "/users/", 7) && i + 7 < length && is_name_char((u8)text[i + 7]))
        prefix = 7;
    else if (matches_folded(text, length, i, "/home/", 6) && i + 6 < length && is_name_char((u8)text[i + 6]))
        prefix = 6;
    if (!prefix) return 0;
    // In "/home/ann/x" the prefix is 6 and the scan stops at 9, before the slash. The prefix tests
    // have already seen one name character, so end always lies beyond the prefix.
    u32 end = i + prefix;
    while (end < length && is_name_char((u8)text[end])) ++end;
    return end;
}

// Works in place and returns the new length without writing a terminator: "C:\Users\ann\a.log"
// becomes "~\a.log". Each match shrinks to one byte, so out never overtakes i and unread text is
// not overwritten.
u32 redact_user_paths(char *text, u32 length)
{
    if (!text) return 0;
    u32 out = 0, i = 0;
    u8 prev = 0; // the byte before i as it stood before rewriting
    bool has_prev = false;
    while (i < length) {
        u8 c = (u8)text[i];
        u32 end = 0;
        if (c == '/') {
            end = unix_user_dir_end(text, length, i);
        } else if (is_letter(c) && i + 1 < length && text[i + 1] == ':' && !(has_prev && is_word_char(prev))) {
            // A letter right after a word character ends a longer word and is no drive: the "c" in
            // "abc:/users/x" is copied, and the slash that follows is then matched as a unix path,
            // giving "abc:~".
            end = windows_user_dir_end(text, length, i);
        }
        if (end) {
            // Taken from the original name and not from the "~" written for it, so the drive
            // letter test judges the text as it was.
            prev = (u8)text[end - 1];
            has_prev = true;
            text[out++] = '~';
            i = end;
            continue;
        }
        prev = c;
        has_prev = true;
        text[out++] = (char)c;
        ++i;
    }
    return out;
}

// A tail cut at a byte count can begin inside a path, where the user name would no longer be
// recognised, so everything up to the first line feed is dropped: "nn/x\nok\n" leaves "ok\n".
// Without a line feed nothing can be kept and the result is 0.
u32 redact_log_tail(char *text, u32 length)
{
    if (!text) return 0;
    const char *lf = (const char *)memchr(text, '\n', length);
    if (!lf) return 0;
    u32 start = (u32)(lf - text) + 1;
    u32 rest = length - start;
    // The ranges overlap, so memcpy would not do.
    memmove(text, text + start, rest);
    return redact_user_paths(text, rest);
}

// ---- upload conventions -----------------------------------------------------------------

static bool starts_with(const char *s, const char *prefix)
{
    return strncmp(s, prefix, strlen(prefix)) == 0;
}

// The host of an http URL is a loopback one.
static bool loopback_http(const char *url)
{
    const char *host = url + 7;
    u32 n = 0;
    while (host[n] && host[n] != '/' && host[n] != '?' && host[n] != '#') ++n;
    String authority = {host, n};
    // After the 5 characters of "[::1]" the host must end or a port must follow, so a longer name
    // that merely begins this way does not match.
    if (n && host[0] == '[') return string_starts_with(authority, string_cstr("[::1]")) &&
                                     (n == 5 || host[5] == ':');
    // h stops at the port, so "localhost:8080" is compared as "localhost".
    u32 h = 0;
    while (h < n && host[h] != ':') ++h;
    if (h == 9 && strncmp(host, "localhost", 9) == 0) return true;
    if (h < 4 || strncmp(host, "127.", 4) != 0) return false;
    // Only digits and dots may follow "127.", because a name such as "127.example.com" could
    // resolve to a remote host.
    for (u32 i = 4; i < h; ++i)
        if (!((host[i] >= '0' && host[i] <= '9') || host[i] == '.')) return false;
    return true;
}

// A given URL replaces the build's even when it is empty or refused; there is no fallback then.
// https needs at least one character after the scheme, and plain http is accepted only for
// loopback hosts. The schemes are matched in lower case. The result is the same pointer, not a
// copy.
const char *diag_base_url(const char *given)
{
    const char *url = given;
    if (!url) {
        const JxBuildInfo *b = jx_build_info();
        url = b ? b->api_base_url : nullptr;
    }
    if (!url || !url[0]) return nullptr;
    if (starts_with(url, "https://") && url[8]) return url;
    if (starts_with(url, "http://") && loopback_http(url)) return url;
    return nullptr;
}

u32 diag_key_ok(const char *key)
{
    return key && strlen(key) == DIAG_API_KEY_LENGTH ? 1 : 0;
}

// ---- services ---------------------------------------------------------------------------

void *diag_service_create(u64 reserve, const char *name, u64 size, Arena **arena, Allocator *allocator)
{
    Arena *a = arena_create(reserve, JX_KB(64), __FILE__, __LINE__);
    if (!a) return nullptr;
    arena_set_name(a, name);
    arena_allocator(allocator, a);
    *arena = a;
    // The service block lives inside the arena handed out through *arena, so destroying that arena
    // frees the block too.
    return arena_alloc(a, size, 16, 1);
}

Arena *diag_work_arena(u64 reserve, const char *name, Allocator *allocator)
{
    Arena *a = arena_create(reserve, JX_MB(1), __FILE__, __LINE__);
    if (!a) return nullptr;
    arena_set_name(a, name);
    arena_allocator(allocator, a);
    return a;
}

// While the request runs it is left alone. Any other outcome releases it and clears the pointer,
// so the status can be collected only once; -1 means the request ended without completing.
i32 diag_http_outcome(OsHttpRequest **request)
{
    u32 state = os_http_poll(*request);
    if (state == OS_HTTP_RUNNING) return DIAG_HTTP_RUNNING;
    // The status must be read before the release below.
    i32 status = state == OS_HTTP_DONE ? os_http_status(*request) : -1;
    os_http_release(*request);
    *request = nullptr;
    return status;
}

// Clears each pointer it releases, so it can be called again and with nothing in flight.
void diag_io_cancel(OsHttpRequest **request, OsAsyncRead **read)
{
    if (*request) {
        os_http_cancel(*request);
        os_http_release(*request);
        *request = nullptr;
    }
    if (*read) {
        os_async_read_release(*read);
        *read = nullptr;
    }
}

// ---- spool discipline -------------------------------------------------------------------

u32 diag_claim(const char *path, u64 now_ms, u32 digits13, char *claimed, u32 capacity)
{
    if (!path || !claimed || capacity == 0) return 0;
    u32 cut = 0;
    fmt_format(claimed, capacity, "%.claim-%", fmt_args(path, fmt_width(now_ms, digits13 ? 13 : 0)).args(),
               &cut);
    // A path that was cut is never used as a target, since the file would land under a wrong name.
    // The move itself decides who owns the file: a second claimer finds the source gone and fails.
    // claimed is emptied on failure so that it reads as nothing claimed.
    if (cut || !os_move_file(path, claimed)) {
        claimed[0] = 0;
        return 0;
    }
    return 1;
}

// For "p/a.rec.claim-1700" the pending length is 7 and the time 1700. The first mark in the whole
// path counts, so folder names must not contain it. Either output may be null.
u32 diag_claim_split(const char *path, u32 *pending_length, u64 *claim_ms)
{
    const char *mark = path ? strstr(path, CLAIM_MARK) : nullptr;
    if (!mark) return 0;
    if (pending_length) *pending_length = (u32)(mark - path);
    if (claim_ms) *claim_ms = diag_leading_decimal(mark + CLAIM_MARK_LEN);
    return 1;
}

u32 diag_unclaim_path(const char *claimed_path)
{
    u32 n = 0;
    // The pending path and its terminator must fit the buffer below, so a length equal to its size
    // is refused too.
    if (!diag_claim_split(claimed_path, &n, nullptr) || n == 0 || n >= DIAG_PATH_CAPACITY + 256) return 0;
    char pending[DIAG_PATH_CAPACITY + 256];
    memcpy(pending, claimed_path, n);
    pending[n] = 0;
    return os_move_file(claimed_path, pending);
}

// Puts a claim back only once it is at least DIAG_CLAIM_RECOVER_MS old, so that a file still being
// worked on is not taken from its claimer. The age comes from the time in the name or from the
// file's modification time, as from_name says.
u32 diag_recover_claim(const char *claimed_path, u64 now_ms, u32 from_name)
{
    u64 claim_ms = 0;
    if (!diag_claim_split(claimed_path, nullptr, &claim_ms)) return 0;
    if (from_name) {
        // A claim stamped later than now, as after the clock was set back, is left alone; the
        // first test also keeps the subtraction from wrapping.
        if (now_ms < claim_ms || now_ms - claim_ms < DIAG_CLAIM_RECOVER_MS) return 0;
    } else if (now_ms - file_mtime_ms(claimed_path) < DIAG_CLAIM_RECOVER_MS) {
        return 0;
    }
    return diag_unclaim_path(claimed_path);
}

// An older file of the same name is replaced. When the target path does not fit or the move fails,
// the claimed file is deleted, so it is not picked up and sent again; 0 then means that no copy
// was kept.
u32 diag_move_to_sent(const char *claimed, const char *sent_dir, const char *name, u64 set_mtime_ms)
{
    char target[DIAG_PATH_CAPACITY + 256];
    u32 cut = 0;
    fmt_format(target, sizeof target, "%/%", fmt_args(sent_dir, name).args(), &cut);
    if (!cut) {
        if (os_file_exists(target)) os_delete_file(target);
        if (os_move_file(claimed, target)) {
            // Milliseconds to microseconds; 0 leaves the time as it is.
            if (set_mtime_ms) os_set_file_mtime(target, set_mtime_ms * 1000);
            return 1;
        }
    }
    os_delete_file(claimed);
    return 0;
}

// ---- bounded folder walks ---------------------------------------------------------------

static const u32 WALK_QUERY_BUFFER = 64 * 1024;

// State of one walk that keeps at most capacity files however many the folder holds. keep_start
// fills it, keep_visit handles each entry, and keep_finish turns the heap into a sorted list.
struct KeepWalk {
    const char *folder;
    DiagWalkDesc desc;
    u64 suffix_len;
    DiagKeptFile *files; // a heap whose root is the file to let go first
    u32 capacity;
    u32 count;
    // Counts each file that passes the filters, kept or not, so a value above count tells that the
    // folder held more.
    u32 matched;
    DiagKeptFile next;
    // Scratch for walk_path, overwritten by each call.
    char path[DIAG_PATH_CAPACITY + 256];
};

static bool older(const KeepWalk *w, const DiagKeptFile &a, const DiagKeptFile &b)
{
    if (w->desc.order == DIAG_BY_NAME) {
        int c = strcmp(a.name, b.name);
        if (c) return c < 0;
    } else if (a.mtime_ms != b.mtime_ms) {
        return a.mtime_ms < b.mtime_ms;
    }
    // The listing number is unique within a walk, so files with equal times still have a definite
    // order.
    return a.listed < b.listed;
}

// a goes before b: the older when the newest are kept, the newer when the oldest are.
static bool goes_first(const KeepWalk *w, const DiagKeptFile &a, const DiagKeptFile &b)
{
    return w->desc.newest ? older(w, a, b) : older(w, b, a);
}

static void swap_files(DiagKeptFile *a, DiagKeptFile *b)
{
    DiagKeptFile t = *a;
    *a = *b;
    *b = t;
}

// The children of slot i are 2i + 1 and 2i + 2. The entry at "at" changes places with whichever
// child goes first until neither does, which restores the heap after its root was replaced.
static void sift_down(const KeepWalk *w, DiagKeptFile *heap, u32 count, u32 at)
{
    for (;;) {
        u32 first = at, l = 2 * at + 1, r = l + 1;
        if (l < count && goes_first(w, heap[l], heap[first])) first = l;
        if (r < count && goes_first(w, heap[r], heap[first])) first = r;
        if (first == at) return;
        swap_files(&heap[at], &heap[first]);
        at = first;
    }
}

// Null when the path was cut, so that no other file is examined or deleted by a shortened name.
// The result is valid until the next call.
static const char *walk_path(KeepWalk *w, const char *name)
{
    u32 cut = 0;
    fmt_format(w->path, sizeof w->path, "%/%", fmt_args(w->folder, name).args(), &cut);
    return cut ? nullptr : w->path;
}

static void let_go(KeepWalk *w, const char *name)
{
    if (!w->desc.delete_others) return;
    if (const char *p = walk_path(w, name)) os_delete_file(p);
}

// Returns 1 in every case, so one skipped entry does not stop the walk.
static u32 keep_visit(void *user, const char *name, u32 length, u32 attributes)
{
    KeepWalk *w = (KeepWalk *)user;
    if (attributes & OS_FILE_ATTR_DIRECTORY) return 1;
    if (length < w->suffix_len || memcmp(name + length - w->suffix_len, w->desc.suffix, w->suffix_len) != 0)
        return 1;
    // A name that does not fit with its terminator is skipped entirely: neither counted nor
    // deleted.
    if (length >= sizeof w->next.name) return 1;
    // Names up to and including "after" are passed over, so a caller can continue behind the last
    // name it handled.
    if (w->desc.order == DIAG_BY_NAME && w->desc.after && strcmp(name, w->desc.after) <= 0) return 1;
    DiagKeptFile &f = w->next;
    memcpy(f.name, name, (u64)length + 1);
    f.listed = w->matched++;
    f.mtime_ms = 0;
    f.size = 0;
    // Times are looked up only when they decide the order, which spares a file query per entry in
    // walks by name.
    if (w->desc.order == DIAG_BY_MTIME) {
        const char *p = walk_path(w, name);
        f.mtime_ms = p ? file_mtime_ms(p) : 0;
    }
    if (w->count < w->capacity) {
        // Sift up.
        u32 at = w->count++;
        w->files[at] = f;
        // Sift up: the new entry climbs past each parent it goes before, so the file to let go
        // first stays at the root.
        while (at > 0 && goes_first(w, w->files[at], w->files[(at - 1) / 2])) {
            swap_files(&w->files[at], &w->files[(at - 1) / 2]);
            at = (at - 1) / 2;
        }
        return 1;
    }
    // Keeping the newest 2 with times 10 and 20, the root is 10: a file of time 5 is let go at
    // once, while one of 15 replaces 10. The capacity is tested first because files may be null
    // when it is 0.
    if (w->capacity == 0 || goes_first(w, f, w->files[0])) {
        let_go(w, f.name);
        return 1;
    }
    // Must come before the overwrite, which loses the old name.
    let_go(w, w->files[0].name);
    w->files[0] = f;
    sift_down(w, w->files, w->count, 0);
    return 1;
}

u32 diag_walk(const char *folder, u32 (*visit)(void *user, const char *name, u32 length, u32 attributes),
              void *user)
{
    Arena *arena = arena_create_core(WALK_QUERY_BUFFER + JX_KB(4), 0);
    if (!arena) return 0;
    void *query = arena_alloc(arena, WALK_QUERY_BUFFER, 16, 0);
    u32 walked = os_dir_walk(folder, query, WALK_QUERY_BUFFER, visit, user);
    arena_destroy(arena);
    return walked;
}

static void keep_start(KeepWalk *w, const char *folder, const DiagWalkDesc *desc, DiagKeptFile *files, u32 capacity)
{
    *w = KeepWalk{};
    w->folder = folder;
    // The desc is copied, but its strings and the folder are only pointed to, so they must outlive
    // the walk, including one done in steps.
    w->desc = *desc;
    // An empty suffix matches every name.
    if (!w->desc.suffix) w->desc.suffix = "";
    w->suffix_len = strlen(w->desc.suffix);
    w->files = files;
    w->capacity = capacity;
}

// The kept files in order once the walk is over; none when it failed.
static u32 keep_finish(KeepWalk *w, u32 walked, u32 *matched)
{
    DiagKeptFile *files = w->files;
    // Heap sort: each pass moves the file to let go first to the end.
    for (u32 n = w->count; n > 1; --n) {
        swap_files(&files[0], &files[n - 1]);
        // Only the first n - 1 slots are still a heap; those behind are already in place.
        sift_down(w, files, n - 1, 0);
    }
    // Now the file to let go first is last: oldest first means reversed when keeping the newest.
    if (w->desc.newest)
        for (u32 i = 0, j = w->count; i + 1 < j; ++i, --j) swap_files(&files[i], &files[j - 1]);
    // A failed walk may have seen just part of the folder, so its list is withheld. Files it
    // already deleted stay deleted.
    u32 count = walked ? w->count : 0;
    if (matched) *matched = walked ? w->matched : 0;
    // Sizes are queried after the walk, for the kept files only.
    if (w->desc.with_size)
        for (u32 i = 0; i < count; ++i) {
            const char *p = walk_path(w, files[i].name);
            files[i].size = p ? os_file_size(p) : 0;
        }
    return count;
}

u32 diag_walk_keep(const char *folder, const DiagWalkDesc *desc, DiagKeptFile *files, u32 capacity,
                   u32 *matched)
{
    if (matched) *matched = 0;
    if (!folder || !desc || (capacity && !files)) return 0;
    KeepWalk walk;
    keep_start(&walk, folder, desc, files, capacity);
    return keep_finish(&walk, diag_walk(folder, keep_visit, &walk), matched);
}

// The same walk spread over several steps. The stream is opened on the buffer inside this struct,
// so the struct must stay in place while a scan runs.
struct DiagKeepScan {
    KeepWalk walk;
    OsDirStream stream;
    u8 query[WALK_QUERY_BUFFER];
};

DiagKeepScan *diag_keep_scan_create(Allocator *allocator)
{
    DiagKeepScan *s = (DiagKeepScan *)allocator->alloc(allocator->user, sizeof(DiagKeepScan), 16, 0);
    // -1 marks the stream as closed. The first diag_keep_scan_begin closes it before opening, and
    // diag_keep_scan_running counts 0 as open.
    if (s) s->stream.fd = -1;
    return s;
}

u32 diag_keep_scan_begin(DiagKeepScan *s, const char *folder, const DiagWalkDesc *desc, DiagKeptFile *files,
                         u32 capacity)
{
    // Starting again drops a scan still under way.
    os_dir_stream_close(&s->stream);
    if (!folder || !desc || (capacity && !files)) return 0;
    keep_start(&s->walk, folder, desc, files, capacity);
    if (os_dir_stream_open(&s->stream, folder, s->query, sizeof s->query)) return 1;
    os_dir_stream_close(&s->stream);
    return 0;
}

// 0 means call again; count and matched are not set yet and files is still an unsorted heap. 1
// means the scan is over and its stream closed; a failed scan also ends this way, with a count of
// 0.
u32 diag_keep_scan_step(DiagKeepScan *s, u32 budget, u32 *count, u32 *matched)
{
    OsDirStep step = os_dir_stream_next(&s->stream, budget, keep_visit, &s->walk);
    if (step == OS_DIR_MORE) return 0;
    os_dir_stream_close(&s->stream);
    *count = keep_finish(&s->walk, step != OS_DIR_FAILED, matched);
    return 1;
}

u32 diag_keep_scan_running(const DiagKeepScan *s) { return s && s->stream.fd >= 0; }

void diag_keep_scan_cancel(DiagKeepScan *s)
{
    if (s) os_dir_stream_close(&s->stream);
}

// Keeps the newest files by modification time, deletes the others and returns how many remain.
// With keep 0 every file in the folder is let go; subfolders are not touched.
u32 diag_prune_oldest(const char *folder, u32 keep)
{
    Arena *arena = arena_create_core((u64)keep * sizeof(DiagKeptFile) + JX_KB(64), 0);
    if (!arena) return 0;
    DiagKeptFile *files =
        keep ? (DiagKeptFile *)arena_alloc(arena, (u64)keep * sizeof(DiagKeptFile), 16, 0) : nullptr;
    DiagWalkDesc d = {.suffix = nullptr, .order = DIAG_BY_MTIME, .newest = 1, .delete_others = 1,
                      .with_size = 0};
    u32 left = diag_walk_keep(folder, &d, files, keep, nullptr);
    arena_destroy(arena);
    return left;
}
