// HTTP responses on the network workers: completions of a request's socket operations, the
// response head, the body modes, redirects and downloads.
#include "os/os_http.h"

#include "lib/fmt.h"
#include "os/os_file.h"
#include "os/os_log.h"
#include "os/os_memory.h"
#include "os/os_tls.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

// Turns the socket completions of one HTTP request into its outcome. os_http_on_completion passes
// each operation to a connect, receive or send handler; received bytes, decrypted first under TLS,
// go to os_http_on_response_bytes, which parses the head once and then advances the body in the
// mode take_head chose. A redirect restarts the same request on a new connection, so handlers
// compare the connection they were given with the socket's current one. The outcome is one change
// of state away from running, and download files are guarded by file_lock and file_closed because
// closing may compete with writing.
static const u32 FILE_WRITE_PIECE = 262144;
// Content-Length values with more digits than this could overflow an i64.
static const u32 CONTENT_LENGTH_MAX_DIGITS = 18;

// Pairs with store32: a thread that loads a value stored there also sees the writes made before
// that store.
static u32 load32(const u32 *p) { return __atomic_load_n(p, __ATOMIC_ACQUIRE); }
static void store32(u32 *p, u32 v) { __atomic_store_n(p, v, __ATOMIC_RELEASE); }

static void fail(OsHttpRequest *r, u32 error) { os_net_fail(&r->sock, error); }

// The response is complete: done, unless a time-out or cancel got there first.
static void complete(OsHttpRequest *r, const u8 *body, u32 length)
{
    // Body and length are stored before the state changes, so a thread that reads the done state
    // with acquire order finds both filled in. If the state is no longer running, the exchange
    // fails and the earlier outcome stands.
    r->body = body;
    store32(&r->body_length, length);
    u32 running = OS_HTTP_RUNNING;
    __atomic_compare_exchange_n(&r->state, &running, (u32)OS_HTTP_DONE, false, __ATOMIC_ACQ_REL,
                                __ATOMIC_ACQUIRE);
}

static bool running(OsHttpRequest *r) { return load32(&r->state) == OS_HTTP_RUNNING; }

static bool name_is(const OsHttpHeaderRef &h, const char *name)
{
    u64 n = strlen(name);
    // The name in the buffer has no terminating NUL, so the lengths must match first; without that
    // test a header that merely begins with the name would pass.
    return h.name_len == n && strncasecmp(h.name, name, n) == 0;
}

// Case-insensitive search for a word inside a header value.
static bool value_contains(const OsHttpHeaderRef &h, const char *word)
{
    u64 n = strlen(word);
    // Writing the test as i + n keeps each comparison inside the value and also covers a word
    // longer than the value; value_len - n would wrap around in unsigned arithmetic there.
    for (u64 i = 0; i + n <= h.value_len; ++i)
        if (strncasecmp(h.value + i, word, n) == 0) return true;
    return false;
}

// ---- Downloads ------------------------------------------------------------------------------

// Writes body bytes to the part file; the body of a non-2xx answer is counted and dropped.
static bool write_file(OsHttpRequest *r, const u8 *data, u64 count)
{
    if (!r->write_enabled || !count) {
        // written_total advances here too, because the length mode in os_http_on_response_bytes
        // uses it to tell when the dropped body has ended.
        r->written_total += count;
        return true;
    }
    pthread_mutex_lock(&r->file_lock);
    bool ok = true;
    // file_closed is read under the lock because the part file may have been given up meanwhile.
    // The bytes are then dropped and the call still returns true, as whoever closed the file
    // settles the request.
    if (!r->file_closed) {
        while (count && ok) {
            // A body piece of 600000 bytes is written as 262144, 262144 and 75712. written_total
            // grows after each successful piece, so it counts what reached the file even when a
            // later piece fails.
            u64 piece = count < FILE_WRITE_PIECE ? count : FILE_WRITE_PIECE;
            ok = os_file_write_all(r->file, data, piece) != 0;
            data += piece;
            count -= piece;
            if (ok) r->written_total += piece;
        }
        if (!ok) JX_LOG_ERROR("os", "http: can't write % (os error %)", r->part_path, (u32)errno);
    }
    pthread_mutex_unlock(&r->file_lock);
    if (!ok) {
        // Must come after the unlock, since os_http_close_part takes file_lock itself.
        os_http_close_part(r);
        fail(r, OS_HTTP_ERROR_FILE);
    }
    return ok;
}

// Gives up the part file: closes it, deletes it and sets file_closed, after which write_file
// writes nothing more and finish_download returns early. Repeated calls do nothing, and for a
// request that is not a download it returns before touching the lock.
void os_http_close_part(OsHttpRequest *r)
{
    if (!r->is_download) return;
    pthread_mutex_lock(&r->file_lock);
    if (!r->file_closed) {
        r->file_closed = 1;
        if (r->file != OS_FILE_INVALID) close(r->file);
        r->file = OS_FILE_INVALID;
        os_delete_file(r->part_path);
    }
    pthread_mutex_unlock(&r->file_lock);
}

// Ends a download whose body is whole. Setting file_closed under the lock claims the file, so
// either this or os_http_close_part disposes of it, not both. If the other came first, this
// returns without completing the request. The file is closed before it is moved to dest_path, and
// the result is published only after the move, so a completed 2xx download is already in place.
static void finish_download(OsHttpRequest *r)
{
    pthread_mutex_lock(&r->file_lock);
    if (r->file_closed) {
        pthread_mutex_unlock(&r->file_lock);
        return;
    }
    r->file_closed = 1;
    bool ok = true;
    if (r->file != OS_FILE_INVALID) close(r->file);
    r->file = OS_FILE_INVALID;
    if (r->write_enabled) {
        if (!os_move_file(r->part_path, r->dest_path)) {
            JX_LOG_ERROR("os", "http: can't move % to % (os error %)", r->part_path, r->dest_path, (u32)errno);
            os_delete_file(r->part_path);
            ok = false;
        }
    } else {
        // A non-2xx answer leaves no file behind, yet the request still completes, so the caller
        // can read the status.
        os_delete_file(r->part_path);
    }
    pthread_mutex_unlock(&r->file_lock);
    if (ok) complete(r, nullptr, 0);
    else fail(r, OS_HTTP_ERROR_FILE);
}

// Also used on paths shared with in-memory requests, where os_http_close_part returns at once and
// only the failure remains.
static void fail_download(OsHttpRequest *r, u32 error)
{
    os_http_close_part(r);
    fail(r, error);
}

// Drops the body bytes already written or decoded from the buffer, keeping the head in front,
// so a download of any size fits the receive window.
static void compact_buffer(OsHttpRequest *r, OsNetConn *c)
{
    // Until the head is parsed, head_length covers at most interim answers, so there is no body
    // position to cut at.
    if (!r->head_parsed) return;
    // Each mode has its own mark of consumed bytes: chunked_fed counts raw bytes given to the
    // decoder, written_in_buffer counts bytes passed to write_file. With a 200-byte head, 700
    // bytes received and 500 consumed, received falls back to 200. The head stays where it was
    // because r->headers points into it.
    u64 drop = r->body_mode == OS_HTTP_BODY_CHUNKED ? r->chunked_fed : r->written_in_buffer;
    if (!drop) return;
    if (c->tls) {
        os_tls_plain_remove(c->tls, r->head_length, (u32)drop);
    } else {
        u32 received = load32(&c->received);
        u8 *body = c->recv_buf + r->head_length;
        memmove(body, body + drop, received - r->head_length - drop);
        store32(&c->received, received - (u32)drop);
    }
    // Both marks count from the start of the body in the buffer, so they return to zero once those
    // bytes are gone. written_total is left alone, as it spans the whole body.
    r->chunked_fed = 0;
    r->written_in_buffer = 0;
}

// ---- Redirects ------------------------------------------------------------------------------

static bool path_ok(const char *p)
{
    // A space or line break in the path would end the request target or the request line early, so
    // such a path is refused.
    for (; *p; ++p)
        if ((u8)*p <= 0x20 || (u8)*p == 0x7F) return false;
    return true;
}

// Resolves a Location value against the current URL. tls, host, port and path are both input and
// output: they hold the current URL on entry and the target on success. Returns 0 for a value that
// can't be used. follow_redirect passes copies, so a refusal leaves the request as it was.
u32 os_http_resolve_location(const char *location, u64 location_len, u32 *tls, char *host, u16 *port,
                             char *path)
{
    char value[OS_HTTP_PATH_MAX];
    u64 n = 0;
    while (n < location_len && location[n] != '#') ++n;
    // The fragment is cut off first, since it is not sent to a server. A value that was only a
    // fragment is refused like an empty one, and n must leave room for the terminating NUL.
    if (n == 0 || n >= sizeof value) return 0;
    memcpy(value, location, n);
    value[n] = 0;
    if (strncmp(value, "http://", 7) == 0 || strncmp(value, "https://", 8) == 0)
        return os_url_split(value, tls, host, OS_HTTP_HOST_MAX, port, path, OS_HTTP_PATH_MAX);
    const char *slash = strchr(value, '/');
    const char *colon = strchr(value, ':');
    // A colon before the first slash marks a scheme, so "mailto:x" is refused while "/a:b" goes on
    // as a path.
    if (colon && (!slash || colon < slash)) return 0; // another scheme
    // A value such as "//host/x" names a new host but keeps the current scheme, so it is completed
    // to a full URL before splitting.
    if (value[0] == '/' && value[1] == '/') {
        char url[OS_HTTP_PATH_MAX + 16];
        if (fmt_buf(url, sizeof url, "%://%", *tls ? "https" : "http", value + 2) >= sizeof url - 1) return 0;
        return os_url_split(url, tls, host, OS_HTTP_HOST_MAX, port, path, OS_HTTP_PATH_MAX);
    }
    if (!path_ok(value)) return 0;
    char merged[OS_HTTP_PATH_MAX];
    if (value[0] == '/') {
        memcpy(merged, value, n + 1);
    } else {
        // Relative to the current path without its query (RFC 3986 §5.2.3): a bare query
        // replaces the query, a name replaces the last segment.
        u64 base = strcspn(path, "?");
        // With the path "/a/b?x=1", base starts at 4. The value "?y=2" keeps it there and gives
        // "/a/b?y=2"; the value "c" moves it back to 3, just after the slash, and gives "/a/c".
        if (value[0] != '?')
            while (base > 0 && path[base - 1] != '/') --base;
        if (base + n >= sizeof merged) return 0;
        memcpy(merged, path, base);
        memcpy(merged + base, value, n + 1);
    }
    memcpy(path, merged, strlen(merged) + 1);
    return 1;
}

// Takes over a 3xx answer with a usable Location. Returns true when it did (a redirect was
// started, or the request failed).
static bool follow_redirect(OsHttpRequest *r)
{
    i32 st = r->status;
    // Only 301, 302, 303, 307 and 308 are followed. Other 3xx answers, 304 among them, are
    // delivered to the caller as they are.
    if ((st < 301 || st > 303) && st != 307 && st != 308) return false;
    const OsHttpHeaderRef *location = nullptr;
    for (u32 i = 0; i < r->header_count; ++i)
        if (name_is(r->headers[i], "location")) location = &r->headers[i];
    if (!location || location->value_len == 0) return false;

    u32 tls = r->tls;
    u16 port = r->port;
    char host[OS_HTTP_HOST_MAX];
    char path[OS_HTTP_PATH_MAX];
    memcpy(host, r->host, sizeof host);
    memcpy(path, r->path, sizeof path);
    if (!os_http_resolve_location(location->value, location->value_len, &tls, host, &port, path)) return false;
    // Leaving TLS would send the body and headers in the clear: the 3xx is the answer.
    if (r->tls && !tls) return false;
    if (r->redirect_count >= OS_HTTP_MAX_REDIRECTS) {
        fail(r, OS_HTTP_ERROR_REDIRECTS);
        return true;
    }
    r->redirect_count++;
    // Has to be worked out before the new host, port and tls are copied into the request below, or
    // it would compare the target with itself.
    bool cross = port != r->port || tls != r->tls || strcmp(host, r->host) != 0;
    // These cases repeat the request as a GET without its body, while 307 and 308 keep both method
    // and body. This must precede os_http_build_request_text, which takes the method and body from
    // here.
    if (st == 303 || ((st == 301 || st == 302) && r->method != OS_HTTP_GET && r->method != OS_HTTP_HEAD)) {
        r->method = OS_HTTP_GET;
        os_mem_release(r->body_copy);
        r->body_copy = nullptr;
        r->body_copy_size = 0;
    }
    memcpy(r->host, host, sizeof host);
    memcpy(r->path, path, sizeof path);
    r->port = port;
    r->tls = tls;
    if (!os_http_build_request_text(r, r->method, r->path, cross ? 0 : 1, r->body_copy, r->body_copy_size)) {
        fail(r, OS_HTTP_ERROR_PROTOCOL);
        return true;
    }
    OsNetSocket *s = &r->sock;
    memcpy(s->host, host, sizeof host);
    memcpy(s->lookup_host, host, sizeof host);
    fmt_buf(s->port_text, sizeof s->port_text, "%", (u32)port);
    s->tls = tls;
    // The next connection is a new one, so on_recv and on_send must not treat an early failure on
    // it as a reused connection gone stale.
    r->reused = r->retried = 0;
    store32(&r->retry_taken, 0);
    store32(&r->connected, 0);
    os_http_reset_response(r);
    os_http_stamp_progress(r);
    // The request text and socket names are already those of the target here. From this point the
    // connection that delivered the 3xx is no longer current, and callers must not go on using it.
    if (!os_net_socket_reset(s)) fail(r, OS_HTTP_ERROR_PROTOCOL);
    else if (!os_net_resolve_async(s)) fail(r, OS_HTTP_ERROR_RESOLVE);
    return true;
}

// ---- Response head and body -----------------------------------------------------------------

// Reads Content-Length. False when it has too many digits to be real.
static bool parse_content_length(const OsHttpHeaderRef &h, i64 *out)
{
    u64 i = 0;
    while (i < h.value_len && (h.value[i] == ' ' || h.value[i] == '\t')) ++i;
    // -1 stands for no digit read yet, so the first digit replaces it: "42" goes from -1 to 4 to
    // 42.
    i64 value = -1;
    u32 digits = 0;
    for (; i < h.value_len && h.value[i] >= '0' && h.value[i] <= '9'; ++i) {
        // Eighteen digits give at most 999999999999999999, which fits an i64. Leading zeros count
        // towards the limit as well.
        if (++digits > CONTENT_LENGTH_MAX_DIGITS) return false;
        value = (value < 0 ? 0 : value * 10) + (h.value[i] - '0');
    }
    *out = value;
    return true;
}

// Parses the head (skipping interim 1xx answers) and settles the body mode. False when the
// request was failed or taken over by a redirect.
static bool take_head(OsHttpRequest *r, u8 *bytes, u32 n, u32 closed)
{
    for (;;) {
        i32 minor = 0, status = 0;
        u32 count = OS_HTTP_MAX_HEADERS;
        // head_length doubles as the start of the next head. After a 25-byte "100 Continue" head
        // the loop parses again from offset 25, and the final head_length covers both heads, so
        // the body offset is right.
        u32 start = r->head_length;
        i64 rc = os_http_parse_response((const char *)bytes + start, n - start, r->head_scanned, &minor,
                                        &status, r->headers, &count);
        if (rc == OS_HTTP_PARSE_INCOMPLETE) {
            // Counted from start, not from the buffer's beginning, to match the length passed to
            // the parser. It must return to zero before an interim answer is skipped, because the
            // next head has not been scanned at all.
            r->head_scanned = n - start;
            if (closed) fail(r, OS_HTTP_ERROR_PROTOCOL);
            return false;
        }
        if (rc < 0) {
            fail(r, OS_HTTP_ERROR_PROTOCOL);
            return false;
        }
        r->head_scanned = 0;
        r->head_length = start + (u32)rc;
        // RFC 9110 §15.2: informational answers come before the real one; 101 is final.
        if (status >= 100 && status <= 199 && status != 101) continue;
        r->header_count = count;
        r->status = status;
        r->minor_version = minor;
        r->head_parsed = 1;
        break;
    }
    if (follow_redirect(r)) return false;

    if (r->is_download) {
        // Decided only after follow_redirect has declined, so a redirect that is followed creates
        // no part file.
        r->write_enabled = r->status >= 200 && r->status <= 299;
        if (r->write_enabled) {
            r->file = open(r->part_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (r->file == OS_FILE_INVALID) {
                JX_LOG_ERROR("os", "http: can't create % (os error %)", r->part_path, (u32)errno);
                fail_download(r, OS_HTTP_ERROR_FILE);
                return false;
            }
        }
    }
    bool chunked = false, close_seen = false, coded = false;
    for (u32 i = 0; i < r->header_count; ++i) {
        const OsHttpHeaderRef &h = r->headers[i];
        if (name_is(h, "transfer-encoding")) {
            coded = true;
            chunked = h.value_len >= 7 && value_contains(h, "chunked");
        } else if (name_is(h, "content-length")) {
            // Two different lengths leave the body's end to a guess (RFC 9112 §6.3).
            i64 length = -1;
            if (!parse_content_length(h, &length) || (r->content_length >= 0 && length != r->content_length)) {
                fail_download(r, OS_HTTP_ERROR_PROTOCOL);
                return false;
            }
            r->content_length = length;
        } else if (name_is(h, "connection")) {
            close_seen = close_seen || value_contains(h, "close");
        }
    }
    // A transfer coding overrides Content-Length (RFC 9112 §6.3); a peer that sends both may be
    // splitting responses, so its connection is not kept.
    if (coded && r->content_length >= 0) {
        r->content_length = -1;
        close_seen = true;
    }
    bool no_body = (r->status >= 100 && r->status <= 199) || r->status == 204 || r->status == 304 ||
                   r->method == OS_HTTP_HEAD;
    // After a 101 the connection speaks another protocol: it is never reused for HTTP.
    r->keep_alive = !(r->minor_version < 1 || close_seen || r->status == 101 ||
                      (!no_body && !chunked && r->content_length < 0));
    // Tested before the framing headers: an answer to HEAD may carry Content-Length or a chunked
    // coding for a body that never comes, and waiting for it would hang the request.
    if (no_body) {
        r->body_mode = OS_HTTP_BODY_NONE;
    } else if (chunked) {
        r->body_mode = OS_HTTP_BODY_CHUNKED;
        if (!r->is_download && !r->chunked_buf) {
            // Decoded data gets its own buffer, which body_chunked commits step by step as it
            // grows. Downloads need none, as they write each decoded piece straight to the file.
            r->chunked_buf = (u8 *)os_mem_reserve(OS_NET_BUFFER_RESERVE);
            r->chunked_capacity = r->chunked_buf ? OS_NET_BUFFER_RESERVE : 0;
            r->chunked_committed = 0;
            if (!r->chunked_buf) {
                fail(r, OS_HTTP_ERROR_PROTOCOL);
                return false;
            }
        }
    } else {
        r->body_mode = r->content_length >= 0 ? OS_HTTP_BODY_LENGTH : OS_HTTP_BODY_UNTIL_CLOSE;
    }
    return true;
}

static void body_chunked(OsHttpRequest *r, u8 *bytes, u32 n, u32 closed)
{
    u64 avail = n - r->head_length;
    // Decoding starts behind the raw bytes already fed, since the decoder keeps its own state
    // between calls. With 50 body bytes fed and 30 more arrived, raw starts at body offset 50 and
    // size is 30; feeding the first 50 again would corrupt the framing.
    u8 *raw = bytes + r->head_length + r->chunked_fed;
    u64 size = avail - r->chunked_fed;
    i64 rc = os_http_decode_chunked(&r->chunked, (char *)raw, &size);
    if (rc == OS_HTTP_PARSE_ERROR) {
        fail_download(r, OS_HTTP_ERROR_PROTOCOL);
        return;
    }
    r->chunked_fed = avail;
    if (r->is_download) {
        if (!write_file(r, raw, size)) return;
    } else if (size) {
        u64 needed = r->decoded_length + size;
        if (!os_mem_grow(r->chunked_buf, r->chunked_capacity, &r->chunked_committed, needed)) {
            fail(r, OS_HTTP_ERROR_TOO_LARGE);
            return;
        }
        memcpy(r->chunked_buf + r->decoded_length, raw, size);
        r->decoded_length = needed;
    }
    // A peer that closes right after the last chunk has said all it had to say.
    bool ended = rc >= 0 || (closed && os_http_chunked_last_seen(&r->chunked));
    if (ended) {
        // The trailer section never ended properly and the peer has closed, so the connection
        // can't serve another request.
        if (rc < 0) r->keep_alive = 0;
        if (r->is_download) finish_download(r);
        else complete(r, r->chunked_buf, (u32)r->decoded_length);
    } else if (closed) {
        fail_download(r, OS_HTTP_ERROR_PROTOCOL);
    }
}

// Called after each receive with everything in the buffer, not just the new bytes, so each mode
// works out what is fresh from its own marks. closed is 1 when no more bytes will come; a body
// that still lacks its end then fails, except in the mode where the close is the end.
void os_http_on_response_bytes(OsHttpRequest *r, u8 *bytes, u32 n, u32 closed)
{
    if (!r->head_parsed && !take_head(r, bytes, n, closed)) return;
    u8 *body = bytes + r->head_length;
    u64 avail = n - r->head_length;
    switch (r->body_mode) {
    case OS_HTTP_BODY_NONE:
        if (r->is_download) finish_download(r);
        else complete(r, body, 0);
        break;
    case OS_HTTP_BODY_LENGTH: {
        u64 length = (u64)r->content_length;
        if (!r->is_download) {
            // The body is handed out in place, pointing into the receive buffer rather than a
            // copy. The cast can't cut the length, because it is no larger than avail, which comes
            // from a u32.
            if (avail >= length) complete(r, body, (u32)length);
            else if (closed) fail(r, OS_HTTP_ERROR_PROTOCOL);
            break;
        }
        // written_total spans the whole download and written_in_buffer only what is still in the
        // buffer. With a length of 1000 and 500 bytes written and compacted away, 600 new bytes
        // give remaining 500, fresh 600 and take 500, so the surplus is not written. A length of
        // zero finishes at once with take and remaining both 0.
        u64 remaining = length - r->written_total;
        u64 fresh = avail - r->written_in_buffer;
        u64 take = fresh < remaining ? fresh : remaining;
        if (!write_file(r, body + r->written_in_buffer, take)) break;
        r->written_in_buffer += (u32)take;
        if (take == remaining) finish_download(r);
        else if (closed) fail_download(r, OS_HTTP_ERROR_PROTOCOL);
        break;
    }
    case OS_HTTP_BODY_UNTIL_CLOSE:
        if (!r->is_download) {
            if (closed) complete(r, body, (u32)avail);
            break;
        }
        if (!write_file(r, body + r->written_in_buffer, avail - r->written_in_buffer)) break;
        r->written_in_buffer = (u32)avail;
        if (closed) finish_download(r);
        break;
    case OS_HTTP_BODY_CHUNKED: body_chunked(r, bytes, n, closed); break;
    }
}

// ---- Completions ----------------------------------------------------------------------------

static void on_connect(OsHttpRequest *r, OsNetConn *c, OsNetOp *op)
{
    OsNetSocket *s = &r->sock;
    if (op->error) {
        fail(r, op->error == ETIMEDOUT ? OS_HTTP_ERROR_TIMEOUT : OS_HTTP_ERROR_CONNECT);
        return;
    }
    os_http_stamp_progress(r);
    // Under TLS the request is not sent yet; on_recv sends it and sets connected once the
    // handshake completes.
    if (r->tls) {
        if (!os_tls_client_start(s, c)) fail(r, OS_HTTP_ERROR_TLS);
        return;
    }
    store32(&r->connected, 1);
    os_net_send(s, c, r->request_text, r->request_length);
    if (!os_net_recv(s, c)) fail(r, OS_HTTP_ERROR_PROTOCOL);
}

static void on_recv(OsHttpRequest *r, OsNetConn *c, OsNetOp *op)
{
    OsNetSocket *s = &r->sock;
    // Read before any_received is set below. A kept connection may have been closed by the peer
    // while idle, so an error or close before its first byte leads to a retry on a fresh
    // connection instead of a failure.
    bool first_byte_pending = r->reused && !r->retried && !c->any_received;
    if (op->error) {
        if (first_byte_pending) os_http_retry_fresh(r);
        else fail(r, OS_HTTP_ERROR_PROTOCOL);
        return;
    }
    u32 closed = 0;
    if (op->bytes == 0) {
        if (first_byte_pending) {
            os_http_retry_fresh(r);
            return;
        }
        closed = 1;
    } else {
        os_http_stamp_progress(r);
        __atomic_add_fetch(&c->received, op->bytes, __ATOMIC_ACQ_REL);
        c->any_received = 1;
    }
    if (r->tls) {
        if (op->bytes) {
            u32 result = os_tls_client_on_recv(s, c);
            if (result == OS_TLS_FAILURE) {
                fail(r, OS_HTTP_ERROR_TLS);
                return;
            }
            if (result == OS_TLS_COMPLETED) {
                store32(&r->connected, 1);
                os_tls_send(s, c, r->request_text, r->request_length);
            }
            if (result == OS_TLS_PEER_CLOSED) closed = 1;
        }
        // This runs on a close too, even without new bytes: the plaintext already held is passed
        // again with closed set, which lets a body that ends at the close complete.
        if (c->tls && c->tls->established && !load32(&s->failed) && running(r)) {
            u32 length;
            u8 *plain = (u8 *)os_tls_plaintext(c->tls, &length);
            os_http_on_response_bytes(r, plain, length, closed);
        }
    } else if (running(r)) {
        os_http_on_response_bytes(r, c->recv_buf, load32(&c->received), closed);
    }
    if (c != __atomic_load_n(&s->conn, __ATOMIC_ACQUIRE)) return; // a redirect or retry took over
    if (load32(&s->failed)) return;
    if (!closed) {
        if (!running(r)) return;
        if (r->is_download) compact_buffer(r, c);
        // Another receive is posted only if a full window still fits, in the plaintext buffer as
        // well under TLS. In-memory responses are never compacted, so this is what bounds their
        // size; downloads were compacted just above.
        u64 room_needed = (u64)load32(&c->received) + OS_NET_RECV_WINDOW;
        bool room = room_needed <= c->recv_capacity;
        if (c->tls) room = room && (u64)load32(&c->tls->plain_length) + OS_NET_RECV_WINDOW <= c->tls->plain_capacity;
        if (!room) fail(r, OS_HTTP_ERROR_TOO_LARGE);
        else if (!os_net_recv(s, c)) fail(r, OS_HTTP_ERROR_PROTOCOL);
    } else if (running(r)) {
        // Reached when the close settled nothing, for example when it came before the TLS
        // handshake was finished and no response bytes were passed on.
        fail(r, OS_HTTP_ERROR_PROTOCOL);
    }
}

static void on_send(OsHttpRequest *r, OsNetConn *c, OsNetOp *op)
{
    if (op->error) {
        // The same test as in on_recv: once any byte of an answer has arrived, the request is not
        // repeated.
        if (r->reused && !r->retried && !c->any_received) os_http_retry_fresh(r);
        else fail(r, OS_HTTP_ERROR_PROTOCOL);
        return;
    }
    os_http_stamp_progress(r);
    if (!os_net_send_done(&r->sock, c, op->bytes)) fail(r, OS_HTTP_ERROR_PROTOCOL);
}

void os_http_on_completion(OsHttpRequest *r, OsNetOp *op)
{
    OsNetConn *c = (OsNetConn *)op->ctx;
    // Completions of a connection that a redirect or retry has replaced may still arrive; acting
    // on them would disturb the new attempt.
    if (c != __atomic_load_n(&r->sock.conn, __ATOMIC_ACQUIRE)) return;
    if (load32(&r->sock.cancelled)) return;
    switch (op->type) {
    case OS_NET_OP_CONNECT: on_connect(r, c, op); break;
    case OS_NET_OP_RECV: on_recv(r, c, op); break;
    case OS_NET_OP_SEND: on_send(r, c, op); break;
    default: break;
    }
}
