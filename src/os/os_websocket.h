// os_websocket.h: the RFC 6455 frame codec and a WebSocket client on the network workers.
//
// The workers send the opening handshake once the connection (and TLS, for wss) is up, check
// the server's answer (status 101 and the Sec-WebSocket-Accept value), decode incoming frames
// into whole text and binary messages kept in a queue, answer pings and closes, and send masked
// frames. Callers open a socket, poll its state, take messages, send, close and release.
//
// Every protocol violation (reserved bits, control frames that are fragmented or longer than
// 125 bytes, non-minimal lengths, a stray continuation, a wrong status or accept value) and
// every I/O error sets the error flag and records its reason (the first one); nothing is
// logged. The whole open (lookup, connect, TLS and the upgrade) has the time the caller asked:
// an open that fails, or is not done in time, ends in OS_WS_FAILED with its reason, so a
// caller waiting on the state never waits longer. Masking keys come from the system's
// random source; when it has none, the send fails with the error flag set. Received bytes are
// dropped as frames are decoded and taken messages leave the queue, so a long-lived connection
// is bounded only by its largest message (256 MiB) and by what the caller leaves untaken: a
// message with no room left in the queue sets the error flag (OS_WS_FAILURE_IO), never vanishes.
#pragma once

#include "lib/base.h"
#include "os/os_net.h"
#include "os/os_thread.h"

struct Allocator;

enum OsWsState : u32 {
    OS_WS_CONNECTING = 0,
    OS_WS_OPEN = 1,
    OS_WS_CLOSING = 2, // never set here; treated like open
    OS_WS_CLOSED = 3,
    OS_WS_FAILED = 4, // the open failed or ran out of time (os_ws_failure says why)
};

// Why a WebSocket failed: the first reason wins.
enum OsWsFailure : u32 {
    OS_WS_FAILURE_NONE = 0,
    OS_WS_FAILURE_RESOLVE = 1,   // the host name was not found
    OS_WS_FAILURE_CONNECT = 2,   // the connection was refused or could not be made
    OS_WS_FAILURE_TLS = 3,       // the TLS handshake failed (a refused certificate among others)
    OS_WS_FAILURE_HANDSHAKE = 4, // the answer was not a right 101 (status, headers, accept value)
    OS_WS_FAILURE_CLOSED = 5,    // the server closed before the handshake completed
    OS_WS_FAILURE_TIMEOUT = 6,   // not open within the time asked
    OS_WS_FAILURE_PROTOCOL = 7,  // once open: a frame RFC 6455 forbids
    OS_WS_FAILURE_IO = 8,        // a socket error, a full buffer, or no random masking key
};

// The open's time when the caller asks for 0 seconds.
#define OS_WS_DEFAULT_TIMEOUT_S 30u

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
// Decodes the frame at the start of buf: its total length, 0 when more bytes are needed, -1 on
// a protocol error. A masked payload is unmasked in place.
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
    // Message assembly.
    u8 *assembly;
    u64 assembly_committed;
    u64 assembly_capacity;
    u32 assembled;
    u8 message_type;
    u32 in_message;
    // Queue of whole messages: {u32 length (little-endian), u8 type, payload} back to back.
    u8 *queue;
    u64 queue_committed;
    u64 queue_capacity;
    u32 queued;
    u32 queue_head; // where the oldest untaken message starts
    pthread_mutex_t queue_lock;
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
// OsWsState; OS_WS_FAILED for null.
u32 os_ws_state(OsWebSocket *ws);
// 1 when the error flag is set (also for null). A server that closes before the handshake
// completes fails the open without it (OS_WS_FAILURE_CLOSED).
u32 os_ws_error(OsWebSocket *ws);
// OsWsFailure: why the open failed or the open socket went wrong; NONE while all is well (and
// for null).
u32 os_ws_failure(OsWebSocket *ws);
// Sends a text or binary message as one frame. 1, or 0 when the socket is not open or the send
// failed (error flag set).
u32 os_ws_send(OsWebSocket *ws, u32 opcode, const void *data, u32 size);
// Takes the oldest queued message into memory from the allocator. 1 when one was taken; 0 when
// none waits, for null arguments, or when the copy cannot be allocated (the message stays).
u32 os_ws_take_message(OsWebSocket *ws, OsWsMessage *out, Allocator *allocator);
// Starts the closing handshake: sends a close frame once; the state becomes closed when the
// server's close arrives or it drops the connection.
void os_ws_close(OsWebSocket *ws);
// Gives up the handle; the connection is closed. A second release does nothing.
void os_ws_release(OsWebSocket *ws);

// Called by the network workers, and the steps they use.
void os_ws_on_completion(OsWebSocket *ws, OsNetOp *op);
// The network layer's failure of the socket (os_net_fail): an OsHttpError kind, or 0 when the
// layer names none.
void os_ws_net_failed(OsWebSocket *ws, u32 http_error);
u32 os_ws_check_handshake(OsWebSocket *ws, const u8 *bytes, u32 count);
void os_ws_on_data(OsWebSocket *ws, u8 *bytes, u32 count);
u32 os_ws_send_frame(OsWebSocket *ws, u32 opcode, const void *payload, u32 length);
void os_ws_free(OsWebSocket *ws);
