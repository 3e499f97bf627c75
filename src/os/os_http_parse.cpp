// Response heads and chunked bodies, per RFC 9112 (status line §4, field lines §5, chunked
// transfer coding §7.1).
#include "os/os_http_parse.h"

#include <string.h>

// tchar of RFC 9110 §5.6.2.
static bool is_tchar(u8 c)
{
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    return c && strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

// Field value and reason phrase bytes: VCHAR, obs-text, SP and HTAB.
static bool is_text(u8 c) { return c == '\t' || (c >= 0x20 && c != 0x7F); }

static bool is_ws(u8 c) { return c == ' ' || c == '\t'; }

// Offset just past the empty line that ends the head, or 0 when it has not arrived.
static u64 find_head_end(const char *buf, u64 len, u64 last_len)
{
    // A line end found before last_len was already seen not to be followed by an empty line,
    // unless the bytes that decide it are new: start a few bytes back.
    u64 i = last_len > 3 ? last_len - 3 : 0;
    for (; i < len; ++i) {
        if (buf[i] != '\n') continue;
        if (i + 1 < len && buf[i + 1] == '\n') return i + 2;
        if (i + 2 < len && buf[i + 1] == '\r' && buf[i + 2] == '\n') return i + 3;
    }
    return 0;
}

// Reads a line end at *p: CRLF or a bare LF. False for anything else (a lone CR among it).
static bool eat_eol(const char *buf, u64 end, u64 *p)
{
    if (*p < end && buf[*p] == '\r') {
        if (*p + 1 < end && buf[*p + 1] == '\n') {
            *p += 2;
            return true;
        }
        return false;
    }
    if (*p < end && buf[*p] == '\n') {
        *p += 1;
        return true;
    }
    return false;
}

i64 os_http_parse_response(const char *buf, u64 len, u64 last_len, i32 *minor_version, i32 *status,
                           OsHttpHeaderRef *headers, u32 *header_count)
{
    u32 capacity = *header_count;
    *header_count = 0;
    // Refuse a wrong start at once instead of waiting for a head that never ends.
    static const char prefix[] = "HTTP/1.";
    u64 check = len < 7 ? len : 7;
    if (check && memcmp(buf, prefix, check) != 0) return OS_HTTP_PARSE_ERROR;
    u64 end = find_head_end(buf, len, last_len);
    if (!end) return OS_HTTP_PARSE_INCOMPLETE;

    // Status line: HTTP/1.<digit> SP 3DIGIT [SP reason] EOL
    const u8 *u = (const u8 *)buf;
    u64 p = 7;
    if (p + 5 > end || u[p] < '0' || u[p] > '9' || u[p + 1] != ' ') return OS_HTTP_PARSE_ERROR;
    *minor_version = u[p] - '0';
    p += 2;
    i32 code = 0;
    for (u32 k = 0; k < 3; ++k, ++p) {
        if (p >= end || u[p] < '0' || u[p] > '9') return OS_HTTP_PARSE_ERROR;
        code = code * 10 + (u[p] - '0');
    }
    if (code < 100) return OS_HTTP_PARSE_ERROR;
    *status = code;
    if (p < end && u[p] == ' ') {
        ++p;
        while (p < end && u[p] != '\r' && u[p] != '\n') {
            if (!is_text(u[p])) return OS_HTTP_PARSE_ERROR;
            ++p;
        }
    }
    if (!eat_eol(buf, end, &p)) return OS_HTTP_PARSE_ERROR;

    // Field lines up to the empty line.
    u32 count = 0;
    for (;;) {
        if (p >= end) return OS_HTTP_PARSE_ERROR;
        if (u[p] == '\r' || u[p] == '\n') {
            if (!eat_eol(buf, end, &p) || p != end) return OS_HTTP_PARSE_ERROR;
            break;
        }
        // A name must start the line: a leading space or tab is obsolete folding.
        u64 name = p;
        while (p < end && is_tchar(u[p])) ++p;
        if (p == name || p >= end || u[p] != ':') return OS_HTTP_PARSE_ERROR;
        u64 name_len = p - name;
        ++p;
        while (p < end && is_ws(u[p])) ++p;
        u64 value = p;
        while (p < end && u[p] != '\r' && u[p] != '\n') {
            if (!is_text(u[p])) return OS_HTTP_PARSE_ERROR;
            ++p;
        }
        u64 value_end = p;
        while (value_end > value && is_ws(u[value_end - 1])) --value_end;
        if (!eat_eol(buf, end, &p)) return OS_HTTP_PARSE_ERROR;
        if (count == capacity) return OS_HTTP_PARSE_ERROR;
        headers[count].name = buf + name;
        headers[count].name_len = name_len;
        headers[count].value = buf + value;
        headers[count].value_len = value_end - value;
        ++count;
    }
    *header_count = count;
    return (i64)end;
}

// ---- Chunked transfer coding --------------------------------------------------------------

enum ChunkState : u32 {
    CHUNK_SIZE = 0,     // hex digits of the size
    CHUNK_SIZE_WS,      // spaces or tabs after the size
    CHUNK_EXT,          // a chunk extension, up to the line end
    CHUNK_SIZE_LF,      // LF after the CR that ends the size line
    CHUNK_DATA,
    CHUNK_DATA_CR,      // the line end after the data
    CHUNK_DATA_LF,
    CHUNK_TRAILER_START, // start of a trailer line or of the final empty line
    CHUNK_TRAILER_LINE,
    CHUNK_TRAILER_LF,   // LF after a trailer line's CR
    CHUNK_END_LF,       // LF after the final empty line's CR
    CHUNK_DONE,
};

static const u32 CHUNK_MAX_SIZE_DIGITS = 16;

static i32 hex_value(u8 c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The size line has ended: a data chunk, or the last chunk and its trailers.
static u32 after_size_line(OsHttpChunkedDecoder *d)
{
    return d->chunk_left ? CHUNK_DATA : CHUNK_TRAILER_START;
}

i64 os_http_decode_chunked(OsHttpChunkedDecoder *d, char *buf, u64 *size)
{
    u8 *b = (u8 *)buf;
    u64 n = *size, src = 0, dst = 0;
    while (src < n && d->state != CHUNK_DONE) {
        if (d->state == CHUNK_DATA) {
            u64 take = n - src < d->chunk_left ? n - src : d->chunk_left;
            if (dst != src) memmove(b + dst, b + src, take);
            dst += take;
            src += take;
            d->chunk_left -= take;
            if (!d->chunk_left) d->state = CHUNK_DATA_CR;
            continue;
        }
        u8 c = b[src++];
        switch (d->state) {
        case CHUNK_SIZE: {
            i32 v = hex_value(c);
            if (v >= 0) {
                if (++d->size_digits > CHUNK_MAX_SIZE_DIGITS) return OS_HTTP_PARSE_ERROR;
                d->chunk_left = (d->chunk_left << 4) | (u64)v;
                break;
            }
            if (d->size_digits == 0) return OS_HTTP_PARSE_ERROR;
            if (is_ws(c)) d->state = CHUNK_SIZE_WS;
            else if (c == ';') d->state = CHUNK_EXT;
            else if (c == '\r') d->state = CHUNK_SIZE_LF;
            else if (c == '\n') d->state = after_size_line(d);
            else return OS_HTTP_PARSE_ERROR;
            break;
        }
        case CHUNK_SIZE_WS:
            if (c == ';') d->state = CHUNK_EXT;
            else if (c == '\r') d->state = CHUNK_SIZE_LF;
            else if (c == '\n') d->state = after_size_line(d);
            else if (!is_ws(c)) return OS_HTTP_PARSE_ERROR;
            break;
        case CHUNK_EXT:
            if (c == '\r') d->state = CHUNK_SIZE_LF;
            else if (c == '\n') d->state = after_size_line(d);
            else if (!is_text(c)) return OS_HTTP_PARSE_ERROR;
            break;
        case CHUNK_SIZE_LF:
            if (c != '\n') return OS_HTTP_PARSE_ERROR;
            d->state = after_size_line(d);
            break;
        case CHUNK_DATA_CR:
            if (c == '\r') d->state = CHUNK_DATA_LF;
            else if (c == '\n') d->state = CHUNK_SIZE;
            else return OS_HTTP_PARSE_ERROR;
            d->size_digits = 0;
            break;
        case CHUNK_DATA_LF:
            if (c != '\n') return OS_HTTP_PARSE_ERROR;
            d->state = CHUNK_SIZE;
            d->size_digits = 0;
            break;
        case CHUNK_TRAILER_START:
            if (c == '\r') d->state = CHUNK_END_LF;
            else if (c == '\n') d->state = CHUNK_DONE;
            else if (is_tchar(c)) d->state = CHUNK_TRAILER_LINE;
            else return OS_HTTP_PARSE_ERROR;
            break;
        case CHUNK_TRAILER_LINE:
            if (c == '\r') d->state = CHUNK_TRAILER_LF;
            else if (c == '\n') d->state = CHUNK_TRAILER_START;
            else if (!is_text(c)) return OS_HTTP_PARSE_ERROR;
            break;
        case CHUNK_TRAILER_LF:
            if (c != '\n') return OS_HTTP_PARSE_ERROR;
            d->state = CHUNK_TRAILER_START;
            break;
        case CHUNK_END_LF:
            if (c != '\n') return OS_HTTP_PARSE_ERROR;
            d->state = CHUNK_DONE;
            break;
        default: return OS_HTTP_PARSE_ERROR;
        }
    }
    *size = dst;
    if (d->state != CHUNK_DONE) return OS_HTTP_PARSE_INCOMPLETE;
    if (n > src) memmove(b + dst, b + src, n - src);
    return (i64)(n - src);
}

u32 os_http_chunked_last_seen(const OsHttpChunkedDecoder *d)
{
    return d->state >= CHUNK_TRAILER_START ? 1 : 0;
}
