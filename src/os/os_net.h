// os_net.h: the asynchronous socket layer under the HTTP and WebSocket clients.
//
// A lazily started set of network workers (1 to 4 threads) completes socket operations that
// callers post: one receive and one send at a time per connection, a connect, and accepts on a
// listener. Every completion goes to the record that posted it (its "owner", an OS entity of
// kind 5, 7, 8 or 9) on a worker thread; nothing here blocks the caller. Name lookups run on a
// lookup thread of their own (IPv4, first address only).
//
// The completion layer sits on epoll: every socket is registered under a generation-checked
// handle (never under its descriptor number), operations wait in per-socket lists and are
// re-armed one-shot; closing a socket under its lock completes every operation still pending
// with OS_NET_ERROR_ABORTED, exactly once, through a ready queue that a worker drains (never
// inline in the closing thread). A completion therefore always arrives for every posted
// operation, which is what lets reference counts reach 0.
//
// Connection buffers are 256 MiB reservations committed in 1 MiB steps. The only message
// logged here is the commit failure of os_mem_grow.
#pragma once

#include "lib/base.h"
#include "os/os_thread.h"

#include <pthread.h>

struct OsTlsState;
struct OsTlsServerCreds;

#define OS_NET_BUFFER_RESERVE (256ull * 1024 * 1024)
#define OS_NET_RECV_WINDOW 65536u
#define OS_NET_SEND_PIECE 65536u
#define OS_NET_COMMIT_STEP (1024ull * 1024)
#define OS_NET_INVALID_SOCKET (~0ull)
#define OS_NET_MAX_WORKERS 4u

// Completion error for an operation whose socket was closed or cancelled while it was pending.
#define OS_NET_ERROR_ABORTED 125u // ECANCELED

enum OsNetOpType : u32 {
    OS_NET_OP_RECV = 1,
    OS_NET_OP_SEND = 2,
    OS_NET_OP_CONNECT = 3,
    OS_NET_OP_ACCEPT = 4,
};

// One operation: what the worker hands back on completion. It lives inside the connection
// record (or the listener's accept slot) that posted it; `ctx` points back to that record.
struct OsNetOp {
    OsNetOp *next;   // the socket's pending list, then the ready queue
    void *owner;     // the entity that receives the completion
    void *ctx;       // OsNetConn, OsTcpConn or OsTcpAcceptSlot
    u64 socket;      // handle the operation was posted on
    u32 type;        // OsNetOpType
    u32 error;       // 0, an errno value, or OS_NET_ERROR_ABORTED
    u8 *buf;
    u32 len;
    u32 bytes;       // bytes moved (receive 0 = the peer closed)
    i32 accepted_fd; // accept: the new descriptor, -1 when none
    u32 pad;
};

// One connection attempt of a client socket, in OS memory, reference counted: one for the
// owning OsNetSocket, one per operation in flight.
struct OsNetConn {
    i32 refcount;
    u32 any_received; // a receive brought bytes since the connection was (re)used
    u8 *recv_buf;
    u64 recv_committed;
    u64 recv_capacity;
    u32 received; // atomic
    u32 consumed; // the WebSocket's frame position
    OsNetOp recv_op;
    OsNetOp connect_op;
    u8 *send_buf;
    u64 send_committed;
    u64 send_capacity;
    u32 queued;
    u32 sent;
    OsNetOp send_op;
    u32 send_in_progress;
    u32 pad1;
    OsTlsState *tls;
};

// The client socket embedded in an HTTP request or a WebSocket. `owner` is that record.
struct OsNetSocket {
    u64 socket; // OS_NET_INVALID_SOCKET when closed
    i32 refcount;
    u32 cancelled;
    u32 failed;
    u32 tls;
    u32 tls_no_verify;
    char host[260];
    pthread_mutex_t lock; // serialises sending and socket replacement
    OsNetConn *conn;      // atomic
    void *owner;
    // Name lookup (its queue link, the name and port text, the connect time-out it bounds).
    OsNetSocket *lookup_next;
    u32 lookup_pending;
    u32 connect_timeout_s;
    char lookup_host[256];
    char port_text[8];
};

// ---- Workers and lookups -----------------------------------------------------------------

// Starts the workers once; 1 when the network is running. A failed start is tried again on the
// next call.
u32 os_net_start(void);
// Number of workers started (0 before os_net_start): as many as the process may run on, 1..4.
u32 os_net_worker_count(void);
// Queues the socket's name lookup (lookup_host and port_text) on the lookup thread; takes a
// reference on the owner for it. 1 when queued, 0 when it could not be.
u32 os_net_resolve_async(OsNetSocket *s);

// Test hook: when set, lookups ask it instead of the system resolver. It returns 0 and the
// IPv4 address in network byte order, or nonzero for "not found"; it may block.
typedef i32 (*OsNetResolver)(const char *host, const char *port, u32 *ipv4_out, void *user);
void os_net_set_resolver(OsNetResolver resolver, void *user);

// ---- Client sockets ----------------------------------------------------------------------

// No socket, the lock, a fresh connection record; owner is the embedding record. 1 on success.
u32 os_net_socket_init(OsNetSocket *s, void *owner);
// A fresh connection record in place of the current one (the socket is closed, failed and
// cancelled are cleared). The new record, or null on failure.
OsNetConn *os_net_socket_reset(OsNetSocket *s);
// Closes the socket under its lock; pending operations complete as aborted.
void os_net_socket_close(OsNetSocket *s);
// 0 when bytes the owner never asked for wait on the socket (a parked connection that must not
// be reused), else 1.
u32 os_net_socket_no_stray_bytes(OsNetSocket *s);
// Closes the socket and destroys the lock and the connection record: the owner's free step.
void os_net_socket_destroy(OsNetSocket *s);

OsNetConn *os_net_conn_create(void);
void os_net_conn_release(OsNetConn *c);

// Posts one receive of OS_NET_RECV_WINDOW bytes at the end of the received data. 0 (and the
// failed flag) when the buffer cannot hold it or the post fails.
u32 os_net_recv(OsNetSocket *s, OsNetConn *c);
// Appends bytes to the send queue and starts sending when no send is in progress. 0 when the
// queue cannot grow (OS_HTTP_ERROR_TOO_LARGE for a request) or the send cannot be posted.
u32 os_net_send(OsNetSocket *s, OsNetConn *c, const void *data, u32 count);
// Posts the next piece (at most OS_NET_SEND_PIECE bytes) of the unsent bytes. 1 or 0.
u32 os_net_send_more(OsNetSocket *s, OsNetConn *c);
// A send of c completed with `bytes`: counts them, then posts the next piece or, when all is
// sent, clears send-in-progress and empties the queue. Takes the socket lock. 0 when the next
// piece could not be posted.
u32 os_net_send_done(OsNetSocket *s, OsNetConn *c, u32 bytes);
// Drops one reference of the HTTP request or WebSocket that embeds a socket; the last frees it.
void os_net_owner_release(void *owner);
// Sets the failed flag and, for an HTTP request, the error kind when none is set yet; a
// WebSocket takes it as its failure reason (os_ws_net_failed), which also fails its open.
void os_net_fail(OsNetSocket *s, u32 http_error);

// Commits a reservation up to `needed` bytes in OS_NET_COMMIT_STEP steps. 1 when at least that
// much is committed; 0 when the reservation is too small or a commit fails (logged).
u32 os_mem_grow(u8 *base, u64 reserved, u64 *committed, u64 needed);

// ---- Server side -------------------------------------------------------------------------
// Nothing in the engine opens a listener; the records, their completion steps and the calls
// below exist so that a server can be built on the same workers (the tests use them).

#define OS_TCP_ACCEPT_SLOTS 8u
#define OS_TCP_MAX_WAITING 64u

enum OsTcpState : u32 {
    OS_TCP_OPEN = 0,
    OS_TCP_TLS_ESTABLISHED = 1,
    OS_TCP_PEER_CLOSED = 2,
    OS_TCP_FAILED = 3,
};

struct OsTcpListener;

struct OsTcpAcceptSlot {
    OsNetOp op;
    OsTcpListener *listener;
};

struct OsTcpListener {
    OsEntity entity; // kind OS_ENTITY_TCP_LISTENER
    u64 socket;
    i32 refcount;
    u16 port;
    u16 pad;
    pthread_mutex_t lock; // the waiting sockets
    i32 waiting[OS_TCP_MAX_WAITING];
    u32 waiting_count;
    u32 closing;
    OsTcpAcceptSlot slots[OS_TCP_ACCEPT_SLOTS];
    OsTlsServerCreds *creds;
};

struct OsTcpConn {
    OsEntity entity; // kind OS_ENTITY_TCP_CONNECTION
    u32 state;       // OsTcpState, atomic
    u64 socket;
    i32 refcount;
    u8 *recv_buf;
    u64 recv_committed;
    u64 recv_capacity;
    u32 received; // atomic
    u32 peer_closed;
    OsNetOp recv_op;
    u32 closing;
    pthread_mutex_t send_lock;
    u8 *send_buf;
    u64 send_committed;
    u64 send_capacity;
    u32 queued;
    u32 sent;
    OsNetOp send_op;
    u32 send_in_progress;
    u32 shutdown_after_send;
    u32 tls;
    OsTlsState *tls_state;
};

// Listens on an IPv4 address (dotted text; null means 127.0.0.1) and port (0 picks one), with
// TLS when creds is not null (the listener then owns them, also when this fails). Null on
// failure.
OsTcpListener *os_tcp_listen(const char *ip, u16 port, OsTlsServerCreds *creds);
// Number of accepted sockets waiting to be taken.
u32 os_tcp_listener_waiting(OsTcpListener *l);
// Stops accepting and gives up the caller's reference; waiting sockets are closed.
void os_tcp_listener_close(OsTcpListener *l);
// Turns the oldest waiting socket into a connection (with a TLS server side when the listener
// has credentials) and starts receiving. Null when none waits or the entity pool is full.
OsTcpConn *os_tcp_take(OsTcpListener *l);
// OsTcpState of the connection.
u32 os_tcp_state(OsTcpConn *c);
// Bytes received so far (plaintext for TLS), from the start of the connection.
const u8 *os_tcp_received(OsTcpConn *c, u32 *count);
// Queues bytes (encrypted for TLS). 1, or 0 when the connection failed.
u32 os_tcp_write(OsTcpConn *c, const void *data, u32 count);
// Shuts the sending side once everything queued has gone out.
void os_tcp_shutdown_after_send(OsTcpConn *c);
// Closes the connection and gives up the caller's reference.
void os_tcp_close(OsTcpConn *c);

// Completion steps and reference drops of the server records (workers and the TLS layer).
u32 os_net_accept_post(OsTcpListener *l, u32 slot);
void os_net_listener_release(OsTcpListener *l);
u32 os_tcp_recv(OsTcpConn *c);
u32 os_tcp_send(OsTcpConn *c, const void *data, u32 count);
u32 os_tcp_send_more(OsTcpConn *c);
void os_tcp_release(OsTcpConn *c);
