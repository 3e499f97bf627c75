// os_websocket.h: the RFC 6455 frame codec and a WebSocket client on the network workers.
//
// The workers send the opening handshake once the connection (and TLS, for wss) is up, check
// the server's answer (status 101 and the Sec-WebSocket-Accept value), decode incoming frames
// into whole text and binary messages kept in a queue, answer pings and closes, and send masked
// frames. Callers open a socket, poll its state, take messages, send, close and release.
//
// Every protocol violation (reserved bits, control frames that are fragmented or longer than
// 125 bytes, non-minimal lengths, a stray continuation, a wrong status or accept value) and
// every I/O error sets the error flag; nothing is logged. Masking keys come from the system's
// random source; when it has none, the send fails with the error flag set. Received bytes are
// dropped as frames are decoded and taken messages leave the queue, so a long-lived connection
// is bounded only by its largest message (256 MiB) and by what the caller leaves untaken.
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
    OS_WS_FAILED = 4, // the peer closed before the handshake completed
};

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

// Opens a ws:// or wss:// URL (the connect time-out is in seconds, 0 = 30). Null for another
// scheme, a URL os_url_split refuses, no random key, a full entity pool or when the network
// cannot start.
OsWebSocket *os_ws_open(const char *url, u32 connect_timeout_s);
// OsWsState; OS_WS_FAILED for null.
u32 os_ws_state(OsWebSocket *ws);
// 1 when the error flag is set (also for null).
u32 os_ws_error(OsWebSocket *ws);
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
u32 os_ws_check_handshake(OsWebSocket *ws, const u8 *bytes, u32 count);
void os_ws_on_data(OsWebSocket *ws, u8 *bytes, u32 count);
u32 os_ws_send_frame(OsWebSocket *ws, u32 opcode, const void *payload, u32 length);
void os_ws_free(OsWebSocket *ws);
