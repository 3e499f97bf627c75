// HTTP requests: the URL split, the request text, start, polling with time-outs, cancel,
// release and the keep-alive pool. What happens as bytes arrive is in os_http_response.cpp.
#include "os/os_http.h"

#include "lib/fmt.h"
#include "lib/memory.h"
#include "os/os_file.h"
#include "os/os_memory.h"
#include "os/os_time.h"
#include "os/os_tls.h"

#include <string.h>
#include <unistd.h>

// Carries a request from its description to its result. os_http_start_ex checks all input before
// it takes a record, then uses a parked one from g_pool or a new one, copies host, headers and
// body into it, builds the text, and either sends at once on the reused connection or starts a
// name lookup. The caller then polls, and time-outs are noticed only inside that poll. Release
// parks a finished record with its open connection or gives it up. Compare-and-swap on state,
// error and the one-time flags settles races between threads, while the pool's mutex guards the
// slots.
static const char *const METHOD_NAMES[] = {"GET", "POST", "PUT", "DELETE", "PATCH", "HEAD"};
// Ends with the blank line that closes the header block, so write_request puts it after the last
// header and directly before the body.
static const char REQUEST_TRAILER[] = "User-Agent: jx-engine/1.0\r\nAccept: */*\r\nConnection: keep-alive\r\n\r\n";

// A slot holds the released record itself, connection included. Host, port and tls together are
// the key: a connection serves only requests that agree on all three. The other fields mean
// nothing while in_use is 0.
struct HttpPoolSlot {
    u32 in_use;
    u16 port;
    u32 tls;
    u64 parked_ns;
    OsHttpRequest *request;
    char host[OS_HTTP_HOST_MAX];
};

struct HttpPool {
    // Guards the slots and idle_ms. Connections are closed only after it is unlocked, so a slow
    // close does not hold up other requests.
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    u32 idle_ms = OS_HTTP_POOL_IDLE_MS;
    HttpPoolSlot slots[OS_HTTP_POOL_SLOTS] = {};
};

static HttpPool g_pool;

static u32 load32(const u32 *p) { return __atomic_load_n(p, __ATOMIC_ACQUIRE); }
static void store32(u32 *p, u32 v) { __atomic_store_n(p, v, __ATOMIC_RELEASE); }
// from is a copy, so the value found on failure is lost: callers learn only whether they made the
// change.
static bool cas32(u32 *p, u32 from, u32 to)
{
    return __atomic_compare_exchange_n(p, &from, to, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
}

// ---- URL split and checks -------------------------------------------------------------------

// Bytes that may not appear in a URL as sent: controls, space and DEL.
static bool url_byte_ok(u8 c) { return c > 0x20 && c != 0x7F; }

static bool is_tchar(u8 c)
{
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    // strchr also finds the terminating NUL of its string, so a zero byte has to be ruled out
    // first.
    return c && strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

u32 os_url_split(const char *url, u32 *tls, char *host, u32 host_capacity, u16 *port, char *path,
                 u32 path_capacity)
{
    // The shortest path is "/" with its terminator, hence the 2.
    if (!url || !host || !path || host_capacity == 0 || path_capacity < 2) return 0;
    static const struct {
        const char *prefix;
        u32 tls;
        u16 port;
    } schemes[] = {{"https://", 1, 443}, {"http://", 0, 80}, {"wss://", 1, 443}, {"ws://", 0, 80}};
    const char *p = nullptr;
    for (const auto &s : schemes) {
        u64 n = strlen(s.prefix);
        if (strncmp(url, s.prefix, n) == 0) {
            p = url + n;
            *tls = s.tls;
            *port = s.port;
            break;
        }
    }
    if (!p) return 0;
    // Checks the whole URL, fragment included. Host and path are copied into the request text as
    // they are, so a space or line break here would change its structure.
    for (const char *q = url; *q; ++q)
        if (!url_byte_ok((u8)*q)) return 0;

    // Authority: up to '/', '?', '#' or the end; no user-info.
    u64 auth_len = strcspn(p, "/?#");
    const char *colon = (const char *)memchr(p, ':', auth_len);
    // A '@' after the authority, in the path or query, is allowed.
    if (memchr(p, '@', auth_len)) return 0;
    u64 host_len = colon ? (u64)(colon - p) : auth_len;
    if (host_len == 0 || host_len >= host_capacity) return 0;
    if (colon) {
        const char *digits = colon + 1;
        u64 n = auth_len - host_len - 1;
        // "host:" with no digits keeps the scheme's default port.
        if (n > 0) {
            u32 value = 0;
            for (u64 i = 0; i < n; ++i) {
                // Stopping at a sixth digit keeps value at 99999 or less, so it cannot wrap before
                // the range test below refuses 0 and anything above 65535.
                if (digits[i] < '0' || digits[i] > '9' || i >= 5) return 0;
                value = value * 10 + (u32)(digits[i] - '0');
            }
            if (value == 0 || value > 65535) return 0;
            *port = (u16)value;
        }
    }
    memcpy(host, p, host_len);
    host[host_len] = 0;

    // Path and query; the fragment is the client's own and is never sent.
    const char *rest = p + auth_len;
    u64 rest_len = strcspn(rest, "#");
    u64 at = 0;
    // A request target must begin with a slash: an empty rest becomes "/", and "?q" becomes "/?q".
    if (rest_len == 0 || rest[0] != '/') path[at++] = '/';
    // Equality fails too, because the terminator needs one more byte.
    if (at + rest_len >= path_capacity) return 0;
    memcpy(path + at, rest, rest_len);
    path[at + rest_len] = 0;
    return 1;
}

// Header names are tokens; values hold no control bytes but tab.
static bool header_ok(const OsHttpHeader &h)
{
    if (!h.name || !h.name[0]) return false;
    for (const char *c = h.name; *c; ++c)
        if (!is_tchar((u8)*c)) return false;
    // Refusing CR and LF keeps a value from ending its line and starting another header. A null
    // value counts as empty.
    for (const char *c = h.value ? h.value : ""; *c; ++c) {
        u8 b = (u8)*c;
        if ((b < 0x20 && b != '\t') || b == 0x7F) return false;
    }
    return true;
}

// ---- Request text ---------------------------------------------------------------------------

// Counts on the first pass (out null), writes on the second.
struct TextOut {
    char *out;
    u64 len;
};

// len advances in both passes, which is what makes the counted size match the written one.
static void put(TextOut *t, const char *bytes, u64 n)
{
    if (t->out) memcpy(t->out + t->len, bytes, n);
    t->len += n;
}

static void put_str(TextOut *t, const char *s) { put(t, s, strlen(s)); }

// Names the headers that carry credentials; write_request leaves them out when keep_auth is 0.
// Header names compare without regard to case.
static bool is_auth_header(const char *name)
{
    return strcasecmp(name, "authorization") == 0 || strcasecmp(name, "cookie") == 0 ||
           strcasecmp(name, "proxy-authorization") == 0;
}

// Runs twice for each text, so its output may depend only on the arguments and on fields of r that
// stay unchanged between the passes.
static void write_request(TextOut *t, OsHttpRequest *r, u32 method, const char *path, u32 keep_auth,
                          const void *body, u32 body_size)
{
    const char *name = method < JX_COUNTOF(METHOD_NAMES) ? METHOD_NAMES[method] : "GET";
    put_str(t, name);
    put(t, " ", 1);
    put_str(t, path);
    put_str(t, " HTTP/1.1\r\nHost: ");
    put_str(t, r->host);
    // RFC 9110 §7.2: the port goes with the host unless it is the scheme's default.
    if (r->port != (r->tls ? 443 : 80)) {
        // Room for the longest case, ":65535", with its terminator.
        char port[8];
        u64 n = fmt_buf(port, sizeof port, ":%", (u32)r->port);
        put(t, port, n);
    }
    put_str(t, "\r\n");
    // kept_headers is one block of name, NUL, value, NUL, repeated. For "A" with value "b", the
    // value starts at h + 2 and the next name at h + 4.
    const char *h = r->kept_headers;
    for (u32 i = 0; i < r->kept_header_count; ++i) {
        const char *value = h + strlen(h) + 1;
        if (keep_auth || !is_auth_header(h)) {
            put_str(t, h);
            put_str(t, ": ");
            put_str(t, value);
            put_str(t, "\r\n");
        }
        // Steps on for a skipped header as well, or the walk would lose its place.
        h = value + strlen(value) + 1;
    }
    if (body_size) {
        char line[40];
        u64 n = fmt_buf(line, sizeof line, "Content-Length: %\r\n", body_size);
        put(t, line, n);
    }
    put(t, REQUEST_TRAILER, sizeof REQUEST_TRAILER - 1);
    if (body_size) put(t, (const char *)body, body_size);
}

// Measures, allocates exactly that much, then writes. The text has no terminator, so
// request_length must always go with it. Returns 0 when the length does not fit a u32 or memory
// runs out, and the record then keeps its previous text.
u32 os_http_build_request_text(OsHttpRequest *r, u32 method, const char *path, u32 keep_auth,
                               const void *body, u32 body_size)
{
    TextOut count{nullptr, 0};
    write_request(&count, r, method, path, keep_auth, body, body_size);
    if (count.len > 0xFFFFFFFFull) return 0;
    char *text = (char *)os_mem_alloc(count.len);
    if (!text) return 0;
    TextOut out{text, 0};
    write_request(&out, r, method, path, keep_auth, body, body_size);
    // The old text goes only once the new one is complete.
    os_mem_release(r->request_text);
    r->request_text = text;
    r->request_length = (u32)out.len;
    return 1;
}

// ---- Record state ---------------------------------------------------------------------------

void os_http_set_error(OsHttpRequest *r, u32 error)
{
    // The first cause stays: a later error, often a consequence of the first, does not replace it.
    cas32(&r->error, OS_HTTP_ERROR_NONE, error);
}

void os_http_stamp_progress(OsHttpRequest *r)
{
    __atomic_store_n(&r->progress_ns, os_now_ns(), __ATOMIC_RELEASE);
}

// Forgets everything about the last response (a new one is coming on a new connection).
void os_http_reset_response(OsHttpRequest *r)
{
    // The same value os_http_status returns while there is no finished answer.
    r->status = -1;
    r->head_parsed = 0;
    r->head_length = 0;
    r->head_scanned = 0;
    r->minor_version = 0;
    r->body_mode = OS_HTTP_BODY_NONE;
    r->content_length = -1;
    memset(&r->chunked, 0, sizeof r->chunked);
    r->chunked_fed = 0;
    r->decoded_length = 0;
    r->body = nullptr;
    store32(&r->body_length, 0);
    r->header_count = 0;
    r->keep_alive = 0;
    r->written_in_buffer = 0;
}


// Returning the entity comes last because every step before it still reads fields of r, which must
// not be touched afterwards.
void os_http_free(OsHttpRequest *r)
{
    os_http_close_part(r);
    os_net_socket_destroy(&r->sock);
    os_mem_release(r->request_text);
    os_mem_release(r->chunked_buf);
    os_mem_release(r->body_copy);
    os_mem_release(r->kept_headers);
    pthread_mutex_destroy(&r->file_lock);
    os_entity_return(&r->entity);
}

// Stops all I/O of a request that is given up (cancel, time-out, release, discard).
static void stop_io(OsHttpRequest *r)
{
    // os_http_poll looks at this flag before the state, so the request already reads as failed
    // while its socket is being closed.
    store32(&r->sock.failed, 1);
    store32(&r->sock.cancelled, 1);
    os_net_socket_close(&r->sock);
}

// ---- Keep-alive pool ------------------------------------------------------------------------

static void pool_discard(OsHttpRequest *r)
{
    // Does what os_http_release does when it cannot park: the pool took over the caller's
    // reference at parking and gives it up here.
    store32(&r->sock.cancelled, 1);
    os_net_socket_close(&r->sock);
    os_net_owner_release(r);
}

// Takes over the record when it returns true; on false the caller must still close it. Only a
// finished, error-free answer whose connection may stay open qualifies.
static bool pool_park(OsHttpRequest *r)
{
    if (load32(&r->state) != OS_HTTP_DONE || load32(&r->sock.failed) || load32(&r->cancel_requested) ||
        !r->keep_alive || __atomic_load_n(&r->sock.socket, __ATOMIC_ACQUIRE) == OS_NET_INVALID_SOCKET)
        return false;
    OsHttpRequest *evicted = nullptr;
    pthread_mutex_lock(&g_pool.lock);
    HttpPoolSlot *slot = nullptr;
    // Takes the first free slot, otherwise the one parked longest: with times 50, 30 and 40 and no
    // free slot, the 30 is evicted.
    for (HttpPoolSlot &s : g_pool.slots) {
        if (!s.in_use) {
            slot = &s;
            break;
        }
        if (!slot || s.parked_ns < slot->parked_ns) slot = &s;
    }
    // Must be read before the slot is overwritten, or the evicted record would be lost with its
    // connection.
    if (slot->in_use) evicted = slot->request;
    slot->in_use = 1;
    slot->port = r->port;
    slot->tls = r->tls;
    slot->parked_ns = os_now_ns();
    slot->request = r;
    memcpy(slot->host, r->host, sizeof slot->host);
    r->parked = 1;
    pthread_mutex_unlock(&g_pool.lock);
    if (evicted) pool_discard(evicted);
    return true;
}

// A parked connection a request may take: no I/O of the last answer still holds it.
static bool pool_conn_free(const OsHttpRequest *r)
{
    const OsNetConn *c = __atomic_load_n(&r->sock.conn, __ATOMIC_ACQUIRE);
    return c && __atomic_load_n(&c->refcount, __ATOMIC_ACQUIRE) == 1;
}

// One pass removes every expired record and picks the first live match, which then belongs to the
// caller. If that match turns out unusable, no second one is sought and null makes the caller open
// a new connection.
static OsHttpRequest *pool_take(const char *host, u16 port, u32 tls)
{
    u64 now = os_now_ns();
    // One entry per slot, so the pass below cannot overrun it.
    OsHttpRequest *stale[OS_HTTP_POOL_SLOTS];
    u32 stale_count = 0;
    OsHttpRequest *found = nullptr;
    pthread_mutex_lock(&g_pool.lock);
    // Needs 64 bits: 5,000 ms is already 5,000,000,000 ns, more than a u32 holds.
    u64 idle_ns = (u64)g_pool.idle_ms * 1000000ull;
    for (HttpPoolSlot &s : g_pool.slots) {
        if (!s.in_use) continue;
        // Tested before the key, so an expired connection is dropped even when it matches.
        if (os_elapsed_ns(now, s.parked_ns) > idle_ns) {
            stale[stale_count++] = s.request;
            s.in_use = 0;
        } else if (!found && s.port == port && s.tls == tls && strcmp(s.host, host) == 0) {
            found = s.request;
            s.in_use = 0;
        }
    }
    pthread_mutex_unlock(&g_pool.lock);
    for (u32 i = 0; i < stale_count; ++i) pool_discard(stale[i]);
    // Runs without the lock: the record has left its slot, so no other thread can find it.
    if (found) {
        // Bytes after the last answer would be read as the next one's.
        if (!pool_conn_free(found) || !os_net_socket_no_stray_bytes(&found->sock)) {
            pool_discard(found);
            found = nullptr;
        }
    }
    return found;
}

// 0 restores the default. The limit is compared when a record is sought, so it also applies to
// those already parked.
void os_http_pool_set_idle_limit_ms(u32 ms)
{
    pthread_mutex_lock(&g_pool.lock);
    g_pool.idle_ms = ms ? ms : OS_HTTP_POOL_IDLE_MS;
    pthread_mutex_unlock(&g_pool.lock);
}

// Includes records past the idle limit, since they leave only when pool_take next runs, a slot is
// needed or the pool is cleared.
u32 os_http_pool_parked(void)
{
    u32 n = 0;
    pthread_mutex_lock(&g_pool.lock);
    for (const HttpPoolSlot &s : g_pool.slots) n += s.in_use;
    pthread_mutex_unlock(&g_pool.lock);
    return n;
}

u32 os_http_pool_idle(void)
{
    u32 n = 0;
    pthread_mutex_lock(&g_pool.lock);
    for (const HttpPoolSlot &s : g_pool.slots) {
        // A parked request holds its connection, so it is alive while the slot is in use.
        n += s.in_use && pool_conn_free(s.request);
    }
    pthread_mutex_unlock(&g_pool.lock);
    return n;
}

void os_http_pool_clear(void)
{
    // Records are gathered under the lock and closed after it, as in pool_take.
    OsHttpRequest *all[OS_HTTP_POOL_SLOTS];
    u32 n = 0;
    pthread_mutex_lock(&g_pool.lock);
    for (HttpPoolSlot &s : g_pool.slots) {
        if (s.in_use) all[n++] = s.request;
        s.in_use = 0;
    }
    pthread_mutex_unlock(&g_pool.lock);
    for (u32 i = 0; i < n; ++i) pool_discard(all[i]);
}

// ---- Start ----------------------------------------------------------------------------------

// Copies of the caller's body and headers, kept for redirects. False when out of memory.
static bool keep_copies(OsHttpRequest *r, const OsHttpRequestDesc *desc)
{
    // A reused record still holds the copies of its previous request.
    os_mem_release(r->body_copy);
    os_mem_release(r->kept_headers);
    r->body_copy = nullptr;
    r->body_copy_size = 0;
    r->kept_headers = nullptr;
    r->kept_header_count = 0;
    if (desc->body_size) {
        r->body_copy = (u8 *)os_mem_alloc(desc->body_size);
        if (!r->body_copy) return false;
        memcpy(r->body_copy, desc->body, desc->body_size);
        r->body_copy_size = desc->body_size;
    }
    u64 bytes = 0;
    for (u32 i = 0; i < desc->header_count; ++i) {
        const OsHttpHeader &h = desc->headers[i];
        bytes += strlen(h.name) + strlen(h.value ? h.value : "") + 2;
    }
    if (bytes) {
        char *block = (char *)os_mem_alloc(bytes);
        if (!block) return false;
        char *at = block;
        for (u32 i = 0; i < desc->header_count; ++i) {
            const OsHttpHeader &h = desc->headers[i];
            const char *value = h.value ? h.value : "";
            u64 n = strlen(h.name) + 1, m = strlen(value) + 1;
            memcpy(at, h.name, n);
            memcpy(at + n, value, m);
            at += n + m;
        }
        r->kept_headers = block;
        // Set together with the block, so write_request never walks headers that were not copied.
        r->kept_header_count = desc->header_count;
    }
    return true;
}

// Sends the request on a parked connection; a connection that cannot take it is replaced.
static void send_on_reused(OsHttpRequest *r)
{
    OsNetSocket *s = &r->sock;
    // The connection is known to exist here, because pool_take returns only records that passed
    // pool_conn_free.
    r->reused = 1;
    store32(&s->cancelled, 0);
    store32(&s->failed, 0);
    OsNetConn *c = __atomic_load_n(&s->conn, __ATOMIC_ACQUIRE);
    // Clears what the last answer left behind, so the next one is read from the start of the
    // buffer.
    store32(&c->received, 0);
    c->consumed = 0;
    c->any_received = 0;
    os_tls_plain_clear(c->tls);
    // Holds the connection through the send and the receive, because either may fail or finish on
    // another thread and drop the socket's own reference meanwhile.
    __atomic_add_fetch(&c->refcount, 1, __ATOMIC_ACQ_REL);
    bool sent = r->tls ? os_tls_send(s, c, r->request_text, r->request_length)
                       : os_net_send(s, c, r->request_text, r->request_length);
    // The server may have closed the connection while it was parked, so a failure here leads to a
    // new connection instead of an error.
    if (!sent || !os_net_recv(s, c)) os_http_retry_fresh(r);
    os_net_conn_release(c);
}

// Null means that nothing was started and nothing is left to release. Once a record is returned,
// later failures, even of the name lookup, show up through os_http_poll.
OsHttpRequest *os_http_start_ex(const OsHttpRequestDesc *desc, const char *destination_path)
{
    if (!desc || !desc->url || !desc->url[0]) return nullptr;
    if (desc->body_size && !desc->body) return nullptr;
    if (desc->header_count && !desc->headers) return nullptr;
    for (u32 i = 0; i < desc->header_count; ++i)
        if (!header_ok(desc->headers[i])) return nullptr;
    u32 tls = 0;
    u16 port = 0;
    char host[OS_HTTP_HOST_MAX];
    char path[OS_HTTP_PATH_MAX];
    if (!os_url_split(desc->url, &tls, host, sizeof host, &port, path, sizeof path)) return nullptr;
    if (destination_path && strlen(destination_path) >= OS_HTTP_FILE_PATH_MAX) return nullptr;
    if (!os_net_start()) return nullptr;

    OsHttpRequest *r = pool_take(host, port, tls);
    bool reused = r != nullptr;
    if (!r) {
        r = (OsHttpRequest *)os_entity_alloc(OS_ENTITY_HTTP_REQUEST);
        if (!r) return nullptr;
        // Only for a new record: a parked one still has its initialised mutex.
        pthread_mutex_init(&r->file_lock, nullptr);
        r->file = OS_FILE_INVALID;
    }

    os_http_reset_response(r);
    store32(&r->error, 0);
    store32(&r->connected, 0);
    r->is_download = 0;
    r->write_enabled = 0;
    r->file_closed = 0;
    r->file = OS_FILE_INVALID;
    r->written_total = 0;
    store32(&r->cancel_requested, 0);
    // Clearing released and retry_taken gives a reused record its one release and its one retry
    // again.
    r->reused = r->retried = r->parked = r->released = r->retry_taken = 0;
    r->redirect_count = 0;
    r->method = desc->method <= OS_HTTP_HEAD ? desc->method : OS_HTTP_GET;
    memcpy(r->path, path, sizeof path);
    bool ok = keep_copies(r, desc);

    if (ok && destination_path) {
        r->is_download = 1;
        fmt_buf(r->dest_path, sizeof r->dest_path, "%", destination_path);
        fmt_buf(r->part_path, sizeof r->part_path, "%.part", destination_path);
        // Removes a leftover part file of an earlier download to the same destination.
        os_delete_file(r->part_path);
    }
    memcpy(r->host, host, sizeof host);
    r->port = port;
    r->tls = tls;
    if (ok && !reused) {
        ok = os_net_socket_init(&r->sock, r) != 0;
        if (ok) {
            r->sock.tls = tls;
            r->sock.tls_no_verify = 0;
            memcpy(r->sock.host, host, sizeof host);
        }
    }
    ok = ok && os_http_build_request_text(r, r->method, r->path, 1, r->body_copy, r->body_copy_size);
    if (!ok) {
        // A reused record always has a socket; a new one has it only after os_net_socket_init set
        // the owner. Otherwise only the copies, the mutex and the entity need giving back, as the
        // request text is not built without a socket.
        if (reused || r->sock.owner) {
            // The record owns a socket now: the normal free path gives everything back.
            store32(&r->state, OS_HTTP_FAILED);
            // A new socket has no count yet, since the normal path sets it only just before the
            // lookup. The release below needs one reference to drop.
            r->sock.refcount = 1;
            r->is_download = 0; // no part file of this request exists to delete
            stop_io(r);
            os_net_owner_release(r);
        } else {
            os_mem_release(r->body_copy);
            os_mem_release(r->kept_headers);
            pthread_mutex_destroy(&r->file_lock);
            os_entity_return(&r->entity);
        }
        return nullptr;
    }

    r->connect_timeout_s = desc->connect_timeout_s;
    r->idle_timeout_s = desc->idle_timeout_s;
    // A reused connection skips the connect phase, so the idle limit applies from the start.
    store32(&r->connected, reused ? 1 : 0);
    os_http_stamp_progress(r);
    r->sock.connect_timeout_s = desc->connect_timeout_s;
    memcpy(r->sock.lookup_host, host, sizeof host);
    fmt_buf(r->sock.port_text, sizeof r->sock.port_text, "%", (u32)port);
    // Set before any I/O begins; stored later, it could overwrite the end state of a request that
    // finished quickly.
    store32(&r->state, OS_HTTP_RUNNING);

    if (reused) {
        send_on_reused(r);
    } else {
        // The reference that os_http_release or the pool gives up later.
        r->sock.refcount = 1;
        if (!os_net_resolve_async(&r->sock)) os_net_fail(&r->sock, OS_HTTP_ERROR_RESOLVE);
    }
    return r;
}

OsHttpRequest *os_http_start(const OsHttpRequestDesc *desc) { return os_http_start_ex(desc, nullptr); }

OsHttpRequest *os_http_get(const char *url)
{
    // All zero means GET, no headers or body, and the default time-outs.
    OsHttpRequestDesc desc{};
    desc.url = url;
    return os_http_start_ex(&desc, nullptr);
}

void os_http_retry_fresh(OsHttpRequest *r)
{
    // One retry per request: whoever comes second, on this or another thread, returns without
    // touching the record.
    if (!cas32(&r->retry_taken, 0, 1)) return;
    // Without this, os_http_poll would go on reporting the old connection's failure.
    store32(&r->sock.failed, 0);
    store32(&r->error, 0);
    r->retried = 1;
    r->reused = 0;
    os_http_reset_response(r);
    // Puts the connect limit back in force, counted from the new progress stamp.
    store32(&r->connected, 0);
    os_http_stamp_progress(r);
    if (!os_net_socket_reset(&r->sock) || !os_net_resolve_async(&r->sock))
        os_net_fail(&r->sock, OS_HTTP_ERROR_CONNECT);
}

// ---- Polling, results, cancel and release ---------------------------------------------------

u32 os_http_poll(OsHttpRequest *r)
{
    if (!r) return OS_HTTP_FAILED;
    if (load32(&r->sock.failed)) return OS_HTTP_FAILED;
    u32 state = load32(&r->state);
    if (state != OS_HTTP_RUNNING) return state;
    u32 limit_s = load32(&r->connected) ? r->idle_timeout_s : r->connect_timeout_s;
    if (!limit_s) limit_s = OS_HTTP_DEFAULT_TIMEOUT_S;
    u64 elapsed = os_elapsed_ns(os_now_ns(), __atomic_load_n(&r->progress_ns, __ATOMIC_ACQUIRE));
    // The limit itself still passes: with 30 s, 30,000 ms is in time and 30,001 ms is not. The
    // swap lets a request that finishes at this moment keep its result, and lets only one polling
    // thread do the stopping.
    if (elapsed / 1000000ull > (u64)limit_s * 1000ull && cas32(&r->state, OS_HTTP_RUNNING, OS_HTTP_FAILED)) {
        store32(&r->error, OS_HTTP_ERROR_TIMEOUT);
        stop_io(r);
        os_http_close_part(r);
    }
    // Read again, because the request may have ended on another thread since the first look.
    return load32(&r->sock.failed) ? OS_HTTP_FAILED : load32(&r->state);
}

i32 os_http_status(OsHttpRequest *r)
{
    if (!r || load32(&r->sock.failed) || load32(&r->state) != OS_HTTP_DONE) return -1;
    return r->status;
}

u32 os_http_error(OsHttpRequest *r)
{
    // Polls first, so asking for the error can itself bring about a time-out.
    if (!r || os_http_poll(r) != OS_HTTP_FAILED) return OS_HTTP_ERROR_NONE;
    return load32(&r->error);
}

// Before the request is done, and for downloads, returns 0 and leaves r with the caller. Once
// done, r is released whether or not the copy could be allocated, and must not be used again. An
// empty body succeeds with null data.
u32 os_http_take_body(OsHttpRequest *r, OsFileData *out, Allocator *allocator)
{
    if (!r || !out || !allocator || r->is_download || os_http_poll(r) != OS_HTTP_DONE) return 0;
    u32 length = load32(&r->body_length);
    u8 *data = nullptr;
    if (length) {
        data = (u8 *)allocator->alloc(allocator->user, length, 16, 1);
        if (!data) {
            *out = OsFileData{0, nullptr, 0};
            os_http_release(r);
            return 0;
        }
        // The copy must come before the release, after which another request may reuse the record
        // and its buffers.
        memcpy(data, r->body, length);
    }
    *out = OsFileData{length, data, 1};
    os_http_release(r);
    return 1;
}

void os_http_cancel(OsHttpRequest *r)
{
    if (!r || r->entity.kind != OS_ENTITY_HTTP_REQUEST || load32(&r->state) != OS_HTTP_RUNNING) return;
    // The flag stops a second cancel; the swap below it leaves an already finished request alone.
    // A cancelled request must still be released.
    if (!cas32(&r->cancel_requested, 0, 1)) return;
    if (!cas32(&r->state, OS_HTTP_RUNNING, OS_HTTP_FAILED)) return;
    store32(&r->error, OS_HTTP_ERROR_CANCELLED);
    stop_io(r);
    os_http_close_part(r);
}

void os_http_release(OsHttpRequest *r)
{
    // Only the first release counts; a second would otherwise park or drop the same record twice.
    if (!r || r->entity.kind != OS_ENTITY_HTTP_REQUEST || !cas32(&r->released, 0, 1)) return;
    if (pool_park(r)) return;
    store32(&r->sock.cancelled, 1);
    os_net_socket_close(&r->sock);
    os_net_owner_release(r);
}
