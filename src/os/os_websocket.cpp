// WebSocket frames (RFC 6455 §5.2) and the client on the network workers.
#include "os/os_websocket.h"

#include "lib/fmt.h"
#include "lib/memory.h"
#include "lib/utf.h"
#include "os/os_http.h"
#include "os/os_memory.h"
#include "os/os_time.h"
#include "os/os_tls.h"

#include <errno.h>
#include <openssl/evp.h>
#include <string.h>
#include <strings.h>
#include <sys/random.h>

static const char WS_GUID[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
static const u64 WS_BUFFER_RESERVE = OS_NET_BUFFER_RESERVE;
static const u32 WS_RECORD_HEADER = 5; // u32 length, u8 type
// Close codes that tell the server why the client failed the connection (RFC 6455 §7.4.1).
static const u16 WS_CLOSE_PROTOCOL = 1002;
static const u16 WS_CLOSE_NOT_UTF8 = 1007;
static const u16 WS_CLOSE_TOO_LARGE = 1009;

static u32 load32(const u32 *p) { return __atomic_load_n(p, __ATOMIC_ACQUIRE); }
static void store32(u32 *p, u32 v) { __atomic_store_n(p, v, __ATOMIC_RELEASE); }
static bool cas32(u32 *p, u32 from, u32 to)
{
    return __atomic_compare_exchange_n(p, &from, to, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
}
// A closed or failed socket: neither state ever changes again.
static bool ended(u32 state) { return state == OS_WS_CLOSED || state == OS_WS_FAILED; }

// Every change of state is made under the WebSocket's lock, with its reason and the error flag
// written before the state: whoever reads the state sees why, and a change decided on the
// state read (a drop racing os_ws_close, a failure racing the close's end) is never made on a
// state that moved meanwhile. The *_locked steps are called with the lock held.

// Sets the error flag with its reason (the first one stays) and fails the socket, unless it
// closed cleanly before: a clean close is final.
static void fail_locked(OsWebSocket *ws, u32 reason)
{
    u32 st = load32(&ws->state);
    if (st == OS_WS_CLOSED) return;
    cas32(&ws->failure, OS_WS_FAILURE_NONE, reason);
    store32(&ws->sock.failed, 1);
    if (st != OS_WS_FAILED) store32(&ws->state, OS_WS_FAILED);
}

static void fail(OsWebSocket *ws, u32 reason)
{
    pthread_mutex_lock(&ws->queue_lock);
    fail_locked(ws, reason);
    pthread_mutex_unlock(&ws->queue_lock);
}

// An open or closing socket is closed, unless the client already named a failure for it
// (fail_frame names it before its close frame goes): that failure stands. One that ended
// stays as it is.
static void end_closed_locked(OsWebSocket *ws)
{
    u32 st = load32(&ws->state);
    if (st != OS_WS_OPEN && st != OS_WS_CLOSING) return;
    u32 named = load32(&ws->failure);
    if (named) fail_locked(ws, named);
    else store32(&ws->state, OS_WS_CLOSED);
}

static void end_closed(OsWebSocket *ws)
{
    pthread_mutex_lock(&ws->queue_lock);
    end_closed_locked(ws);
    pthread_mutex_unlock(&ws->queue_lock);
}

// The server ended the connection with no close frame: a FIN, the end of TLS, or a reset.
// Before the 101 the open failed; once open the connection was lost (RFC 6455 §7.1.5); once
// the client asked to close it is the close's end, as its answer would be.
static void closed_by_peer(OsWebSocket *ws)
{
    pthread_mutex_lock(&ws->queue_lock);
    u32 st = load32(&ws->state);
    if (st == OS_WS_CONNECTING) {
        cas32(&ws->failure, OS_WS_FAILURE_NONE, OS_WS_FAILURE_CLOSED);
        store32(&ws->state, OS_WS_FAILED);
    } else if (st == OS_WS_OPEN) {
        fail_locked(ws, OS_WS_FAILURE_LOST);
    } else {
        end_closed_locked(ws);
    }
    pthread_mutex_unlock(&ws->queue_lock);
}

// A receive or a send the socket refused. A reset (ECONNRESET, or EPIPE once it has shut the
// socket) is how a server ends a connection with the client's bytes still unread in it: the
// same end with no close frame as a FIN. TLS records travel the same receives and sends. Any
// other error is a failure of I/O.
static void socket_error(OsWebSocket *ws, u32 error)
{
    if (error == ECONNRESET || error == EPIPE) closed_by_peer(ws);
    else fail(ws, OS_WS_FAILURE_IO);
}

// The close frame the client sent has until then to be answered (or, when it tells why the
// client failed, to go out). The first close's time stands.
static void start_close_time(OsWebSocket *ws, u32 timeout_ms)
{
    u64 none = 0, by = os_now_ns() + (u64)(timeout_ms ? timeout_ms : OS_WS_DEFAULT_CLOSE_TIMEOUT_MS) * 1000000ull;
    __atomic_compare_exchange_n(&ws->close_deadline_ns, &none, by, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
}

// A socket that failed or closed lets its connection go: at once when nothing it queued is
// still being sent, else when its last send completes (so its close frame goes out), and by
// force once the close's time is up. It is cancelled first, so what completes afterwards is
// ignored and no late frame changes what the caller reads.
static void let_go(OsWebSocket *ws, bool force)
{
    u32 st = load32(&ws->state);
    if (!ended(st) || load32(&ws->connection_gone)) return;
    OsNetSocket *s = &ws->sock;
    OsNetConn *c = __atomic_load_n(&s->conn, __ATOMIC_ACQUIRE);
    pthread_mutex_lock(&s->lock);
    bool sending = c && c->send_in_progress;
    pthread_mutex_unlock(&s->lock);
    if (sending && !force) return;
    store32(&ws->connection_gone, 1);
    store32(&s->cancelled, 1);
    os_net_socket_close(s);
}

// Fills out with bytes from the system's random source. False when it has none to give.
static bool random_bytes(void *out, u32 n)
{
    u8 *p = (u8 *)out;
    while (n) {
        ssize_t got = getrandom(p, n, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        p += got;
        n -= (u32)got;
    }
    return true;
}

// ---- Frames ---------------------------------------------------------------------------------

u64 ws_frame_encode(u8 *out, u32 fin, u32 opcode, const u8 *mask_key, const void *payload, u64 length)
{
    u8 mask_bit = mask_key ? 0x80 : 0;
    out[0] = (u8)((fin ? 0x80 : 0) | (opcode & 0x0F));
    u64 at;
    if (length <= 125) {
        out[1] = (u8)(mask_bit | length);
        at = 2;
    } else if (length <= 0xFFFF) {
        out[1] = mask_bit | 126;
        out[2] = (u8)(length >> 8);
        out[3] = (u8)length;
        at = 4;
    } else {
        out[1] = mask_bit | 127;
        for (u32 i = 0; i < 8; ++i) out[2 + i] = (u8)(length >> (56 - 8 * i));
        at = 10;
    }
    const u8 *src = (const u8 *)payload;
    if (mask_key) {
        memcpy(out + at, mask_key, 4);
        at += 4;
        for (u64 i = 0; i < length; ++i) out[at + i] = src[i] ^ mask_key[i & 3];
    } else if (length) {
        memcpy(out + at, src, length);
    }
    return at + length;
}

i64 ws_frame_header(const u8 *buf, u64 length, WsFrame *frame)
{
    if (length < 2) return 0;
    if (buf[0] & 0x70) return -1; // RSV1-3: no extension is ever agreed
    u8 opcode = buf[0] & 0x0F;
    if ((opcode > WS_OP_BINARY && opcode < WS_OP_CLOSE) || opcode > WS_OP_PONG) return -1; // reserved
    u8 code = buf[1] & 0x7F;
    if (opcode >= 8 && (!(buf[0] & 0x80) || code > 125)) return -1;
    u64 at = 2, payload = code;
    if (code == 126) {
        if (length < 4) return 0;
        payload = ((u64)buf[2] << 8) | buf[3];
        if (payload < 126) return -1;
        at = 4;
    } else if (code == 127) {
        if (length < 10) return 0;
        payload = 0;
        for (u32 i = 0; i < 8; ++i) payload = (payload << 8) | buf[2 + i];
        if (payload < 65536 || (payload >> 63)) return -1;
        at = 10;
    }
    u8 masked = (buf[1] & 0x80) ? 1 : 0;
    if (masked) {
        if (length < at + 4) return 0;
        memcpy(frame->mask, buf + at, 4);
        at += 4;
    }
    frame->fin = (buf[0] & 0x80) ? 1 : 0;
    frame->opcode = opcode;
    frame->masked = masked;
    frame->payload_length = payload;
    frame->payload = nullptr;
    return (i64)at;
}

i64 ws_frame_decode(u8 *buf, u64 length, WsFrame *frame)
{
    i64 head = ws_frame_header(buf, length, frame);
    if (head <= 0) return head;
    if (length - (u64)head < frame->payload_length) return 0;
    u8 *data = buf + head;
    if (frame->masked)
        for (u64 i = 0; i < frame->payload_length; ++i) data[i] ^= frame->mask[i & 3];
    frame->payload = data;
    return head + (i64)frame->payload_length;
}

void ws_accept_value(const char *key, char out[29])
{
    u8 input[128];
    u64 n = strlen(key);
    if (n > sizeof input - (sizeof WS_GUID - 1)) n = sizeof input - (sizeof WS_GUID - 1);
    memcpy(input, key, n);
    memcpy(input + n, WS_GUID, sizeof WS_GUID - 1);
    u8 digest[EVP_MAX_MD_SIZE];
    unsigned int digest_len = 0;
    EVP_Digest(input, n + sizeof WS_GUID - 1, digest, &digest_len, EVP_sha1(), nullptr);
    EVP_EncodeBlock((unsigned char *)out, digest, (int)digest_len); // 20 bytes -> 28 + NUL
}

// ---- Sending --------------------------------------------------------------------------------

u32 os_ws_send_frame(OsWebSocket *ws, u32 opcode, const void *payload, u32 length)
{
    OsNetSocket *s = &ws->sock;
    u8 key[4];
    if (!random_bytes(key, sizeof key)) {
        fail(ws, OS_WS_FAILURE_IO);
        return 0;
    }
    OsNetConn *c = __atomic_load_n(&s->conn, __ATOMIC_ACQUIRE);
    u64 frame_max = (u64)length + WS_FRAME_MAX_HEADER;
    // A frame must fit the 32-bit send counts; cutting its length would put a corrupt frame
    // on the wire.
    if (frame_max > UINT32_MAX) {
        fail(ws, OS_WS_FAILURE_IO);
        return 0;
    }
    if (s->tls) {
        u8 *frame = (u8 *)os_mem_alloc(frame_max);
        if (!frame) {
            fail(ws, OS_WS_FAILURE_IO);
            return 0;
        }
        u64 n = ws_frame_encode(frame, 1, opcode, key, payload, length);
        u32 ok = os_tls_send(s, c, frame, (u32)n);
        os_mem_release(frame);
        return ok;
    }
    pthread_mutex_lock(&s->lock);
    if (!c->send_in_progress && c->sent == c->queued) c->sent = c->queued = 0;
    u64 needed = (u64)c->queued + frame_max;
    u32 ok = 0;
    if (needed <= c->send_capacity && os_mem_grow(c->send_buf, c->send_capacity, &c->send_committed, needed)) {
        c->queued += (u32)ws_frame_encode(c->send_buf + c->queued, 1, opcode, key, payload, length);
        ok = 1;
        if (!c->send_in_progress) {
            c->send_in_progress = 1;
            if (!os_net_send_more(s, c)) {
                c->send_in_progress = 0;
                ok = 0;
            }
        }
    }
    pthread_mutex_unlock(&s->lock);
    if (!ok) fail(ws, OS_WS_FAILURE_IO);
    return ok;
}

// ---- Receiving ------------------------------------------------------------------------------

// The trimmed value of header `name` ("name:" in lowercase) in the head text[0..end), or null.
static const char *handshake_header(const char *text, u32 end, const char *name, u32 *value_len)
{
    const u32 name_len = (u32)strlen(name);
    for (u32 line = 0; line < end;) {
        const char *lf = (const char *)memchr(text + line, '\n', end - line);
        u32 line_end = lf ? (u32)(lf - text) : end;
        if (line_end - line > name_len && strncasecmp(text + line, name, name_len) == 0) {
            u32 v = line + name_len, v_end = line_end;
            while (v < v_end && (text[v] == ' ' || text[v] == '\t')) ++v;
            while (v_end > v && (text[v_end - 1] == '\r' || text[v_end - 1] == ' ' || text[v_end - 1] == '\t')) --v_end;
            *value_len = v_end - v;
            return text + v;
        }
        line = line_end + 1;
    }
    return nullptr;
}

u32 os_ws_check_handshake(OsWebSocket *ws, const u8 *bytes, u32 count)
{
    const char *text = (const char *)bytes;
    // The head arrives in pieces: search only what is new, plus the three bytes before it that
    // may begin the empty line, so a long head costs linear time in all.
    u32 from = ws->head_scanned > 3 ? ws->head_scanned - 3 : 0;
    u32 end = 0;
    for (u32 i = from; i + 3 < count; ++i) {
        const char *cr = (const char *)memchr(text + i, '\r', count - 3 - i);
        if (!cr) break;
        i = (u32)(cr - text);
        if (memcmp(cr, "\r\n\r\n", 4) == 0) {
            end = i + 4;
            break;
        }
    }
    if (!end) {
        if (count > ws->head_scanned) ws->head_scanned = count;
        return 0;
    }
    // RFC 6455 §4.1: status 101, Upgrade "websocket", Connection naming "upgrade" and the
    // accept value of our key; anything else fails the connection.
    static const char status[] = "HTTP/1.1 101";
    const u32 status_len = sizeof status - 1;
    bool ok = end > status_len + 1 && memcmp(text, status, status_len) == 0 &&
              (text[status_len] == ' ' || text[status_len] == '\r');
    u32 n = 0;
    const char *upgrade = ok ? handshake_header(text, end, "upgrade:", &n) : nullptr;
    ok = upgrade && n == 9 && strncasecmp(upgrade, "websocket", 9) == 0;
    const char *connection = ok ? handshake_header(text, end, "connection:", &n) : nullptr;
    ok = false;
    for (u32 i = 0; connection && i + 7 <= n && !ok; ++i) ok = strncasecmp(connection + i, "upgrade", 7) == 0;
    const char *accept = ok ? handshake_header(text, end, "sec-websocket-accept:", &n) : nullptr;
    u32 expected_len = (u32)strlen(ws->expected_accept);
    if (!accept || n != expected_len || memcmp(accept, ws->expected_accept, expected_len) != 0) {
        fail(ws, OS_WS_FAILURE_HANDSHAKE);
        return 1;
    }
    // An open that ran out of time while the answer was on its way stays failed.
    pthread_mutex_lock(&ws->queue_lock);
    bool opened = load32(&ws->state) == OS_WS_CONNECTING;
    if (opened) store32(&ws->state, OS_WS_OPEN);
    pthread_mutex_unlock(&ws->queue_lock);
    if (!opened) return 1;
    __atomic_load_n(&ws->sock.conn, __ATOMIC_ACQUIRE)->consumed = end;
    ws->handshake_done = 1;
    return 1;
}

// Appends a finished message to the queue. The bytes of taken messages before queue_head are
// dropped before more memory is committed, so a take never moves the whole queue and what is
// committed stays that of the untaken messages. A message the queue cannot hold (the caller
// left its room untaken) fails the socket and is the last one decoded: a lost message is never
// passed over in silence, nor followed by later ones. One finished after the socket ended
// elsewhere (a send that failed, the close's time) is lost too: under the lock, so that
// os_ws_messages_lost and the queue never disagree. False when it was not kept.
static bool queue_message(OsWebSocket *ws)
{
    pthread_mutex_lock(&ws->queue_lock);
    if (ended(load32(&ws->state))) {
        pthread_mutex_unlock(&ws->queue_lock);
        return false;
    }
    u64 needed = (u64)ws->queued + WS_RECORD_HEADER + ws->assembled;
    if (needed > ws->queue_committed && ws->queue_head) {
        memmove(ws->queue, ws->queue + ws->queue_head, ws->queued - ws->queue_head);
        ws->queued -= ws->queue_head;
        ws->queue_head = 0;
        needed = (u64)ws->queued + WS_RECORD_HEADER + ws->assembled;
    }
    bool kept = false;
    if (needed <= ws->queue_capacity && os_mem_grow(ws->queue, ws->queue_capacity, &ws->queue_committed, needed)) {
        u8 *at = ws->queue + ws->queued;
        u32 n = ws->assembled;
        at[0] = (u8)n;
        at[1] = (u8)(n >> 8);
        at[2] = (u8)(n >> 16);
        at[3] = (u8)(n >> 24);
        at[4] = ws->message_type;
        memcpy(at + WS_RECORD_HEADER, ws->assembly, n);
        ws->queued = (u32)needed;
        store32(&ws->message_begun, 0);
        kept = true;
    }
    pthread_mutex_unlock(&ws->queue_lock);
    if (!kept) fail(ws, OS_WS_FAILURE_IO);
    return kept;
}

// Fails the connection for what the server sent: a close frame naming why goes out first
// (RFC 6455 §7.1.7), and the connection is let go once it is sent. The reason is named before
// the send, whose own failure would name I/O, unless the socket closed meanwhile.
static void fail_frame(OsWebSocket *ws, u32 reason, u16 close_code)
{
    pthread_mutex_lock(&ws->queue_lock);
    if (load32(&ws->state) != OS_WS_CLOSED) cas32(&ws->failure, OS_WS_FAILURE_NONE, reason);
    pthread_mutex_unlock(&ws->queue_lock);
    if (cas32(&ws->close_sent, 0, 1)) {
        const u8 payload[2] = {(u8)(close_code >> 8), (u8)close_code};
        start_close_time(ws, 0);
        os_ws_send_frame(ws, WS_OP_CLOSE, payload, sizeof payload);
    }
    fail(ws, reason);
}

// Fails the connection for what the message being received holds: refused, so not lost.
static void refuse_message(OsWebSocket *ws, u32 reason, u16 close_code)
{
    store32(&ws->message_begun, 0);
    fail_frame(ws, reason, close_code);
}

// A code an endpoint may put in a close frame (RFC 6455 §7.4): the assigned ones and those
// for libraries (3000-3999) and applications (4000-4999). 1005, 1006 and 1015 only ever stand
// for a close that carried no code.
static bool close_code_may_be_sent(u32 code)
{
    return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) || (code >= 3000 && code <= 4999);
}

// The server's close: a code and reason it may send close the socket, answered once; any
// other fails it.
static void on_close(OsWebSocket *ws, const u8 *payload, u64 length)
{
    if (length >= 2) {
        u32 text = 0;
        if (!close_code_may_be_sent(((u32)payload[0] << 8) | payload[1])) {
            fail_frame(ws, OS_WS_FAILURE_PROTOCOL, WS_CLOSE_PROTOCOL);
            return;
        }
        if (!utf8_check_feed(&text, (const char *)payload + 2, length - 2) || text) {
            fail_frame(ws, OS_WS_FAILURE_PROTOCOL, WS_CLOSE_NOT_UTF8);
            return;
        }
    }
    if (cas32(&ws->close_sent, 0, 1)) {
        start_close_time(ws, 0);
        os_ws_send_frame(ws, WS_OP_CLOSE, nullptr, 0);
    }
    end_closed(ws);
}

// Appends a data frame's payload to the message it belongs to and queues the message when the
// frame ends it. False when the socket failed.
static bool on_message_frame(OsWebSocket *ws, const WsFrame &f)
{
    if (f.opcode != WS_OP_CONTINUATION) {
        ws->in_message = 1;
        ws->message_type = f.opcode;
        ws->assembled = 0;
        ws->text_check = 0;
    }
    u64 needed = (u64)ws->assembled + f.payload_length;
    if (needed > ws->assembly_capacity ||
        !os_mem_grow(ws->assembly, ws->assembly_capacity, &ws->assembly_committed, needed)) {
        fail(ws, OS_WS_FAILURE_IO);
        return false;
    }
    if (ws->message_type == WS_OP_TEXT &&
        (!utf8_check_feed(&ws->text_check, (const char *)f.payload, f.payload_length) || (f.fin && ws->text_check))) {
        refuse_message(ws, OS_WS_FAILURE_PROTOCOL, WS_CLOSE_NOT_UTF8);
        return false;
    }
    memcpy(ws->assembly + ws->assembled, f.payload, f.payload_length);
    ws->assembled = (u32)needed;
    if (f.fin) {
        if (!queue_message(ws)) return false;
        ws->in_message = 0;
        ws->assembled = 0;
    }
    return true;
}

// What a frame's header alone shows to be wrong: a header RFC 6455 forbids, a masked frame
// (§5.1), a continuation outside a message or a message begun inside one (§5.4), a close
// payload of one byte (§5.5.1), and a message longer than the client takes. Judged before any
// of the payload is waited for. False when the socket failed.
static bool header_sound(OsWebSocket *ws, i64 head, const WsFrame &f)
{
    bool data = f.opcode <= WS_OP_BINARY;
    bool continuation = f.opcode == WS_OP_CONTINUATION;
    if (head < 0 || f.masked || (data && continuation != (ws->in_message != 0)) ||
        (f.opcode == WS_OP_CLOSE && f.payload_length == 1)) {
        fail_frame(ws, OS_WS_FAILURE_PROTOCOL, WS_CLOSE_PROTOCOL);
        return false;
    }
    if (data && (continuation ? ws->assembled : 0) + f.payload_length > OS_WS_MESSAGE_MAX) {
        refuse_message(ws, OS_WS_FAILURE_TOO_LARGE, WS_CLOSE_TOO_LARGE);
        return false;
    }
    return true;
}

void os_ws_on_data(OsWebSocket *ws, u8 *bytes, u32 count)
{
    OsNetConn *c = __atomic_load_n(&ws->sock.conn, __ATOMIC_ACQUIRE);
    while (c->consumed < count) {
        u32 state = load32(&ws->state);
        if (state != OS_WS_OPEN && state != OS_WS_CLOSING) return; // nothing after a close or a failure
        WsFrame f{};
        u8 *at = bytes + c->consumed;
        u64 left = count - c->consumed;
        i64 head = ws_frame_header(at, left, &f);
        if (head == 0) return;
        if (!header_sound(ws, head, f)) return;
        // From its first sound header a message is the server's to finish: one the socket ends
        // inside is lost, even while that frame's payload is still on its way.
        if (f.opcode <= WS_OP_BINARY) store32(&ws->message_begun, 1);
        if (left - (u64)head < f.payload_length) return;
        f.payload = at + head;
        c->consumed += (u32)((u64)head + f.payload_length);
        switch (f.opcode) {
        case WS_OP_TEXT:
        case WS_OP_BINARY:
        case WS_OP_CONTINUATION:
            if (!on_message_frame(ws, f)) return;
            break;
        case WS_OP_PING: os_ws_send_frame(ws, WS_OP_PONG, f.payload, (u32)f.payload_length); break;
        case WS_OP_CLOSE: on_close(ws, f.payload, f.payload_length); return;
        default: break; // pongs
        }
    }
}

// Drops the bytes already decoded, so the receive buffer never fills on a long connection.
static void compact_received(OsNetConn *c)
{
    u32 drop = c->consumed;
    if (!drop) return;
    if (c->tls) {
        os_tls_plain_remove(c->tls, 0, drop);
    } else {
        u32 received = load32(&c->received);
        memmove(c->recv_buf, c->recv_buf + drop, received - drop);
        store32(&c->received, received - drop);
    }
    c->consumed = 0;
}

static void on_recv(OsWebSocket *ws, OsNetConn *c, OsNetOp *op)
{
    OsNetSocket *s = &ws->sock;
    if (op->error) {
        socket_error(ws, op->error);
        return;
    }
    if (op->bytes == 0) {
        closed_by_peer(ws);
        return;
    }
    __atomic_add_fetch(&c->received, op->bytes, __ATOMIC_ACQ_REL);
    if (s->tls) {
        u32 result = os_tls_client_on_recv(s, c);
        if (result == OS_TLS_FAILURE) return;
        if (result == OS_TLS_COMPLETED) os_tls_send(s, c, ws->handshake_text, ws->handshake_length);
        if (c->tls && c->tls->established && !load32(&s->failed)) {
            u32 length;
            u8 *plain = (u8 *)os_tls_plaintext(c->tls, &length);
            if (ws->handshake_done) os_ws_on_data(ws, plain, length);
            else if (os_ws_check_handshake(ws, plain, length) && load32(&ws->state) == OS_WS_OPEN)
                os_ws_on_data(ws, plain, length);
        }
        // What came before the end of TLS is decoded first: a close frame in it closes cleanly.
        if (result == OS_TLS_PEER_CLOSED) closed_by_peer(ws);
    } else {
        u32 received = load32(&c->received);
        if (!ws->handshake_done) {
            if (!os_ws_check_handshake(ws, c->recv_buf, received)) {
                os_net_recv(s, c);
                return;
            }
            if (load32(&ws->state) != OS_WS_OPEN) return;
        }
        os_ws_on_data(ws, c->recv_buf, received);
    }
    if (ws->handshake_done) compact_received(c);
    if (!load32(&s->failed) && load32(&ws->state) <= OS_WS_CLOSING) os_net_recv(s, c);
}

void os_ws_on_completion(OsWebSocket *ws, OsNetOp *op)
{
    OsNetSocket *s = &ws->sock;
    OsNetConn *c = (OsNetConn *)op->ctx;
    if (c != __atomic_load_n(&s->conn, __ATOMIC_ACQUIRE) || load32(&s->cancelled)) return;
    switch (op->type) {
    case OS_NET_OP_CONNECT:
        if (op->error) {
            fail(ws, OS_WS_FAILURE_CONNECT);
        } else if (s->tls) {
            os_tls_client_start(s, c);
        } else {
            os_net_send(s, c, ws->handshake_text, ws->handshake_length);
            os_net_recv(s, c);
        }
        break;
    case OS_NET_OP_RECV: on_recv(ws, c, op); break;
    case OS_NET_OP_SEND:
        if (op->error) {
            // A send that failed is over: let_go has nothing in flight to wait for.
            pthread_mutex_lock(&s->lock);
            c->send_in_progress = 0;
            pthread_mutex_unlock(&s->lock);
            socket_error(ws, op->error);
        } else if (!os_net_send_done(s, c, op->bytes)) {
            fail(ws, OS_WS_FAILURE_IO);
        }
        break;
    default: break;
    }
    let_go(ws, false);
}

// ---- Opening, reading and closing -----------------------------------------------------------

void os_ws_free(OsWebSocket *ws)
{
    os_net_socket_destroy(&ws->sock);
    os_mem_release(ws->assembly);
    os_mem_release(ws->queue);
    os_mem_release(ws->handshake_text);
    pthread_mutex_destroy(&ws->queue_lock);
    os_entity_return(&ws->entity);
}

OsWebSocket *os_ws_open(const char *url, u32 connect_timeout_s)
{
    if (!url || (strncmp(url, "ws://", 5) != 0 && strncmp(url, "wss://", 6) != 0)) return nullptr;
    u32 tls = 0;
    u16 port = 0;
    char host[OS_HTTP_HOST_MAX];
    char path[OS_HTTP_PATH_MAX];
    if (!os_url_split(url, &tls, host, sizeof host, &port, path, sizeof path)) return nullptr;
    u8 nonce[16];
    if (!random_bytes(nonce, sizeof nonce) || !os_net_start()) return nullptr;
    OsWebSocket *ws = (OsWebSocket *)os_entity_alloc(OS_ENTITY_WEBSOCKET);
    if (!ws) return nullptr;
    pthread_mutex_init(&ws->queue_lock, nullptr);

    char key[32];
    EVP_EncodeBlock((unsigned char *)key, nonce, sizeof nonce); // 24 characters
    ws_accept_value(key, ws->expected_accept);
    char host_field[OS_HTTP_HOST_MAX + 8];
    if (port == (tls ? 443 : 80)) fmt_buf(host_field, sizeof host_field, "%", host);
    else fmt_buf(host_field, sizeof host_field, "%:%", host, (u32)port);
    static const char format[] = "GET % HTTP/1.1\r\nHost: %\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                 "Sec-WebSocket-Key: %\r\nSec-WebSocket-Version: 13\r\n\r\n";
    u64 text_max = sizeof format + strlen(path) + strlen(host_field) + strlen(key);
    ws->handshake_text = (char *)os_mem_alloc(text_max);
    ws->assembly = (u8 *)os_mem_reserve(WS_BUFFER_RESERVE);
    ws->queue = (u8 *)os_mem_reserve(WS_BUFFER_RESERVE);
    bool ok = ws->handshake_text && ws->assembly && ws->queue && os_net_socket_init(&ws->sock, ws);
    if (!ok) {
        os_mem_release(ws->handshake_text);
        os_mem_release(ws->assembly);
        os_mem_release(ws->queue);
        if (ws->sock.owner) os_net_socket_destroy(&ws->sock);
        pthread_mutex_destroy(&ws->queue_lock);
        os_entity_return(&ws->entity);
        return nullptr;
    }
    ws->handshake_length = (u32)fmt_buf(ws->handshake_text, text_max, format, path, host_field, key);
    ws->assembly_capacity = WS_BUFFER_RESERVE;
    ws->queue_capacity = WS_BUFFER_RESERVE;
    OsNetSocket *s = &ws->sock;
    s->tls = tls;
    s->tls_no_verify = 0;
    memcpy(s->host, host, sizeof host);
    memcpy(s->lookup_host, host, sizeof host);
    fmt_buf(s->port_text, sizeof s->port_text, "%", (u32)port);
    s->connect_timeout_s = connect_timeout_s;
    s->refcount = 1;
    u32 limit_s = connect_timeout_s ? connect_timeout_s : OS_WS_DEFAULT_TIMEOUT_S;
    ws->deadline_ns = os_now_ns() + (u64)limit_s * 1000000000ull;
    store32(&ws->state, OS_WS_CONNECTING);
    if (!os_net_resolve_async(s)) fail(ws, OS_WS_FAILURE_IO);
    return ws;
}

// What the caller reads is settled here. An open or a close past its time ends on the caller's
// thread, as a release would: the socket is cancelled and closed, so the server holds nothing
// of it and no late answer changes it. One that opened, closed or failed meanwhile keeps what
// it has.
void os_ws_judge(OsWebSocket *ws, u64 now_ns)
{
    bool past = false;
    pthread_mutex_lock(&ws->queue_lock);
    if (load32(&ws->state) == OS_WS_CONNECTING) {
        past = ws->deadline_ns && now_ns >= ws->deadline_ns;
        if (past) fail_locked(ws, OS_WS_FAILURE_TIMEOUT);
    } else {
        u64 close_by = __atomic_load_n(&ws->close_deadline_ns, __ATOMIC_ACQUIRE);
        past = close_by && now_ns >= close_by && !load32(&ws->connection_gone);
        if (past && load32(&ws->state) == OS_WS_CLOSING) end_closed_locked(ws);
    }
    pthread_mutex_unlock(&ws->queue_lock);
    if (past) let_go(ws, true);
}

u32 os_ws_state(OsWebSocket *ws)
{
    if (!ws) return OS_WS_FAILED;
    os_ws_judge(ws, os_now_ns());
    return load32(&ws->state);
}

u32 os_ws_error(OsWebSocket *ws)
{
    if (!ws) return 1;
    os_ws_judge(ws, os_now_ns());
    return load32(&ws->sock.failed);
}

u32 os_ws_failure(OsWebSocket *ws)
{
    if (!ws) return OS_WS_FAILURE_NONE;
    os_ws_judge(ws, os_now_ns());
    return load32(&ws->failure);
}

void os_ws_net_failed(OsWebSocket *ws, u32 http_error)
{
    u32 reason = OS_WS_FAILURE_IO;
    if (http_error == OS_HTTP_ERROR_RESOLVE) reason = OS_WS_FAILURE_RESOLVE;
    else if (http_error == OS_HTTP_ERROR_CONNECT) reason = OS_WS_FAILURE_CONNECT;
    else if (http_error == OS_HTTP_ERROR_TLS) reason = OS_WS_FAILURE_TLS;
    else if (http_error == OS_HTTP_ERROR_NONE && ws->sock.tls) {
        // The TLS layer names no kind: before it is established, its handshake is what failed.
        OsNetConn *c = __atomic_load_n(&ws->sock.conn, __ATOMIC_ACQUIRE);
        if (c && (!c->tls || !c->tls->established)) reason = OS_WS_FAILURE_TLS;
    }
    fail(ws, reason);
}

u32 os_ws_messages_lost(OsWebSocket *ws)
{
    if (!ws) return 0;
    os_ws_judge(ws, os_now_ns());
    pthread_mutex_lock(&ws->queue_lock);
    u32 lost = ended(load32(&ws->state)) && load32(&ws->message_begun) ? 1 : 0;
    pthread_mutex_unlock(&ws->queue_lock);
    return lost;
}

u32 os_ws_send(OsWebSocket *ws, u32 opcode, const void *data, u32 size)
{
    if (!ws || (opcode != WS_OP_TEXT && opcode != WS_OP_BINARY) || (size && !data)) return 0;
    if (load32(&ws->state) != OS_WS_OPEN || load32(&ws->close_sent) || load32(&ws->sock.failed)) return 0;
    u32 sent = os_ws_send_frame(ws, opcode, data, size);
    if (!sent) let_go(ws, false);
    return sent;
}

u32 os_ws_take_message(OsWebSocket *ws, OsWsMessage *out, Allocator *allocator)
{
    if (!ws || !out || !allocator) return 0;
    pthread_mutex_lock(&ws->queue_lock);
    u32 taken = 0;
    if (ws->queued - ws->queue_head >= WS_RECORD_HEADER) {
        const u8 *at = ws->queue + ws->queue_head;
        u32 n = (u32)at[0] | ((u32)at[1] << 8) | ((u32)at[2] << 16) | ((u32)at[3] << 24);
        u8 *data = n ? (u8 *)allocator->alloc(allocator->user, n, 16, 0) : nullptr;
        if (!n || data) {
            if (n) memcpy(data, at + WS_RECORD_HEADER, n);
            *out = OsWsMessage{at[4], n, data};
            ws->queue_head += WS_RECORD_HEADER + n;
            if (ws->queue_head == ws->queued) ws->queued = ws->queue_head = 0;
            taken = 1;
        }
    }
    pthread_mutex_unlock(&ws->queue_lock);
    return taken;
}

void os_ws_close(OsWebSocket *ws, u32 answer_timeout_ms)
{
    if (!ws) return;
    pthread_mutex_lock(&ws->queue_lock);
    bool asked = load32(&ws->state) == OS_WS_OPEN;
    if (asked) {
        start_close_time(ws, answer_timeout_ms);
        store32(&ws->state, OS_WS_CLOSING);
    }
    pthread_mutex_unlock(&ws->queue_lock);
    if (!asked) return;
    if (cas32(&ws->close_sent, 0, 1)) os_ws_send_frame(ws, WS_OP_CLOSE, nullptr, 0);
    let_go(ws, false);
}

void os_ws_release(OsWebSocket *ws)
{
    if (!ws || ws->entity.kind != OS_ENTITY_WEBSOCKET || !cas32(&ws->released, 0, 1)) return;
    store32(&ws->sock.cancelled, 1);
    os_net_socket_close(&ws->sock);
    os_net_owner_release(ws);
}
