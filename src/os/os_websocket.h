// os_websocket.h: the RFC 6455 frame codec and a WebSocket client on the network workers.
//
// The workers send the opening handshake once the connection (and TLS, for wss) is up, check
// the server's answer (status 101 and the Sec-WebSocket-Accept value), decode incoming frames
// into whole text and binary messages kept in a queue, answer pings and closes, and send masked
// frames. Callers open a socket, poll its state, take messages, send, close and release.
//
// Every frame RFC 6455 forbids fails the connection with OS_WS_FAILURE_PROTOCOL: reserved bits
// (no extension is ever agreed), a reserved opcode (3-7, 11-15), a masked frame (§5.1), a control
// frame that is fragmented or longer than 125 bytes, a non-minimal length, a stray continuation,
// a message begun inside another, a text message or close reason that is not UTF-8 (§8.1; a
// code point split between fragments is whole), a close payload of one byte, and a close code
// no endpoint may send (below 1000, 1004-1006, 1015-2999, 5000 and above; §7.4). A frame header
// announcing more than OS_WS_MESSAGE_MAX for its message fails it at once with
// OS_WS_FAILURE_TOO_LARGE, before any of its payload is held. The server is told why by a close
// frame (1002, 1007 for text that is not UTF-8, 1009 for a message too large), and the
// connection goes once that is sent; nothing is logged.
//
// A socket that failed reads OS_WS_FAILED with its reason (the first one), one that closed
// reads OS_WS_CLOSED; either lets its TCP connection go, and only the record stays until the
// release. Only a close frame closes an open socket: a server whose connection ends without one
// (a FIN, the end of TLS, or a TCP reset, which a server sends when it closes with the client's
// bytes unread) has lost it, the abnormal closure RFC 6455 §7.1.5 numbers 1006, and the socket
// fails with OS_WS_FAILURE_LOST; a message it began and never finished is counted lost
// (os_ws_messages_lost), as is one the full queue could not hold. After os_ws_close any such
// end ends the close as its answer would: closed, no error. The whole open (lookup, connect,
// TLS and the upgrade) has the time the caller asked, and a close the time the caller gives
// os_ws_close for the server's answer: both are judged when the state, the error or the failure
// is read, so a caller waiting on the state never waits longer. Masking keys come from the
// system's random source; when it has none, the send fails with the error flag set. Received
// bytes are dropped as frames are decoded and taken messages leave the queue, so a long-lived
// connection is bounded only by its largest message and by what the caller leaves untaken: a
// message with no room left in the queue fails the socket (OS_WS_FAILURE_IO), never vanishes.
#pragma once

#include "lib/base.h"
#include "os/os_net.h"
#include "os/os_thread.h"

struct Allocator;

enum OsWsState : u32 {
    OS_WS_CONNECTING = 0,
    OS_WS_OPEN = 1,
    OS_WS_CLOSING = 2, // os_ws_close sent the close; messages still arrive until the answer
    OS_WS_CLOSED = 3,  // a close frame came; after os_ws_close, also a dropped connection or the answer's time
    OS_WS_FAILED = 4,  // the open failed or ran out of time, or the connection failed (os_ws_failure says why)
};

// Why a WebSocket failed: the first reason wins.
enum OsWsFailure : u32 {
    OS_WS_FAILURE_NONE = 0,
    OS_WS_FAILURE_RESOLVE = 1,   // the host name was not found
    OS_WS_FAILURE_CONNECT = 2,   // the connection was refused or could not be made
    OS_WS_FAILURE_TLS = 3,       // the TLS handshake failed (a refused certificate among others)
    OS_WS_FAILURE_HANDSHAKE = 4, // the answer was not a right 101 (status, headers, accept value)
    OS_WS_FAILURE_CLOSED = 5,    // the server closed (or reset) the connection before the handshake completed
    OS_WS_FAILURE_TIMEOUT = 6,   // not open within the time asked
    OS_WS_FAILURE_PROTOCOL = 7,  // once open: a frame RFC 6455 forbids
    OS_WS_FAILURE_IO = 8,        // a socket error other than a reset, a full buffer, or no random masking key
    OS_WS_FAILURE_TOO_LARGE = 9, // a frame announced a message above OS_WS_MESSAGE_MAX
    OS_WS_FAILURE_LOST = 10,     // once open: the connection ended with no close frame, a reset too (1006, never sent)
};

// The open's time when the caller asks for 0 seconds.
#define OS_WS_DEFAULT_TIMEOUT_S 30u
// The time a close frame the client sent has to be answered (or, for one that tells the server
// why the client failed, to be sent) when the caller gives none.
#define OS_WS_DEFAULT_CLOSE_TIMEOUT_MS 5000u

enum OsWsOpcode : u32 {
    WS_OP_CONTINUATION = 0,
    WS_OP_TEXT = 1,
    WS_OP_BINARY = 2,
    WS_OP_CLOSE = 8,
    WS_OP_PING = 9,
    WS_OP_PONG = 10,
};

// Header and masking key of a frame take at most this many bytes.
#define WS_FRAME_MAX_HEADER 14u
// The largest message the client takes, whole or in fragments: each of its frames then fits the
// 256 MiB receive buffer whole beside one receive's window, and its record fits the queue.
#define OS_WS_MESSAGE_MAX (OS_NET_BUFFER_RESERVE - OS_NET_RECV_WINDOW - WS_FRAME_MAX_HEADER)

// A decoded frame header; payload points into the decoded buffer (unmasked in place).
struct WsFrame {
    u8 fin;
    u8 opcode;
    u8 masked;
    u8 mask[4];
    u64 payload_length;
    u8 *payload;
};

// Encodes one frame into out (payload length + WS_FRAME_MAX_HEADER bytes); a null mask_key
// makes an unmasked frame. Returns the frame's length.
u64 ws_frame_encode(u8 *out, u32 fin, u32 opcode, const u8 *mask_key, const void *payload, u64 length);
// Reads the header (and masking key) of the frame at the start of buf into frame, payload left
// null: its length, 0 when more bytes are needed, -1 for a header RFC 6455 forbids (reserved bits
// or opcodes, a fragmented or long control frame, a non-minimal or 64-bit-wide length).
i64 ws_frame_header(const u8 *buf, u64 length, WsFrame *frame);
// Decodes the frame at the start of buf: its total length, 0 when more bytes are needed, -1 for
// a header ws_frame_header refuses. A masked payload is unmasked in place.
i64 ws_frame_decode(u8 *buf, u64 length, WsFrame *frame);
// The Sec-WebSocket-Accept value for a key (RFC 6455 §4.2.2): 28 characters and a NUL.
void ws_accept_value(const char *key, char out[29]);

struct OsWebSocket {
    OsEntity entity; // kind OS_ENTITY_WEBSOCKET
    u32 state;       // atomic OsWsState
    u32 handshake_done;
    char expected_accept[32];
    char *handshake_text; // OS memory
    u32 handshake_length;
    u32 head_scanned; // bytes of the server's head already searched for its empty line
    u32 close_sent;
    u32 released;
    u32 failure;     // atomic OsWsFailure
    u64 deadline_ns; // os_now_ns by which the open must be done; 0 = none
    u64 close_deadline_ns; // atomic; by when the close sent must be answered (or sent); 0 = none
    u32 connection_gone;   // atomic; the failed or closed socket let its connection go
    // Message assembly.
    u8 *assembly;
    u64 assembly_committed;
    u64 assembly_capacity;
    u32 assembled;
    u8 message_type;
    u32 in_message;
    u32 text_check; // utf8_check_feed's state over a text message's fragments
    u32 message_begun; // atomic; a message not yet queued has its first sound header here
    // Queue of whole messages: {u32 length (little-endian), u8 type, payload} back to back.
    u8 *queue;
    u64 queue_committed;
    u64 queue_capacity;
    u32 queued;
    u32 queue_head; // where the oldest untaken message starts
    pthread_mutex_t queue_lock; // the queue, and every change of state with its failure and error flag
    OsNetSocket sock; // its failed flag is the error flag
};
OS_ENTITY_CHECK_FITS(OsWebSocket);

// A received message taken from the queue.
struct OsWsMessage {
    u32 type; // WS_OP_TEXT or WS_OP_BINARY
    u32 size;
    u8 *data; // from the caller's allocator; null for an empty message
};

// Opens a ws:// or wss:// URL. connect_timeout_s (0 = OS_WS_DEFAULT_TIMEOUT_S) bounds the whole
// open, from the name lookup to the server's 101; it is judged when the state, the error or the
// failure is read: past it, a socket still connecting is closed and fails with
// OS_WS_FAILURE_TIMEOUT. Null for another scheme, a URL os_url_split refuses, no random key, a
// full entity pool or when the network cannot start.
OsWebSocket *os_ws_open(const char *url, u32 connect_timeout_s);
// OsWsState; OS_WS_FAILED for null. Judges the open's and the close's time (os_ws_judge).
u32 os_ws_state(OsWebSocket *ws);
// 1 when the error flag is set (also for null). A server that closes before the handshake
// completes fails the open without it (OS_WS_FAILURE_CLOSED).
u32 os_ws_error(OsWebSocket *ws);
// OsWsFailure: why the open failed or the open socket went wrong; NONE while all is well (and
// for null).
u32 os_ws_failure(OsWebSocket *ws);
// Messages the server began that will never be taken, once the socket is closed or failed: one
// still arriving at the end (the connection lost, a failure, a close frame or the close's time),
// or one the full queue could not hold. At most 1, since the socket goes at its first loss; a
// message refused for what it holds (text that is not UTF-8) is not lost. 0 for null.
u32 os_ws_messages_lost(OsWebSocket *ws);
// Sends a text or binary message as one frame. 1, or 0 when the socket is not open or the send
// failed (error flag set).
u32 os_ws_send(OsWebSocket *ws, u32 opcode, const void *data, u32 size);
// Takes the oldest queued message into memory from the allocator. 1 when one was taken; 0 when
// none waits, for null arguments, or when the copy cannot be allocated (the message stays).
u32 os_ws_take_message(OsWebSocket *ws, OsWsMessage *out, Allocator *allocator);
// Starts the closing handshake of an open socket: sends a close frame once and the state becomes
// OS_WS_CLOSING, then OS_WS_CLOSED when the server's close arrives, it drops the connection, or
// answer_timeout_ms (0 = OS_WS_DEFAULT_CLOSE_TIMEOUT_MS) pass without either.
void os_ws_close(OsWebSocket *ws, u32 answer_timeout_ms = 0);
// Gives up the handle; the connection is closed. A second release does nothing.
void os_ws_release(OsWebSocket *ws);

// Called by the network workers, and the steps they use.
void os_ws_on_completion(OsWebSocket *ws, OsNetOp *op);
// The reads' judgement of time at now_ns (os_now_ns's clock): an open past its time fails with
// OS_WS_FAILURE_TIMEOUT, a close past its time ends OS_WS_CLOSED; either lets the connection go.
void os_ws_judge(OsWebSocket *ws, u64 now_ns);
// The network layer's failure of the socket (os_net_fail): an OsHttpError kind, or 0 when the
// layer names none.
void os_ws_net_failed(OsWebSocket *ws, u32 http_error);
u32 os_ws_check_handshake(OsWebSocket *ws, const u8 *bytes, u32 count);
void os_ws_on_data(OsWebSocket *ws, u8 *bytes, u32 count);
u32 os_ws_send_frame(OsWebSocket *ws, u32 opcode, const void *payload, u32 length);
void os_ws_free(OsWebSocket *ws);
