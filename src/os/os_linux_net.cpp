// Network workers on epoll, the lookup thread, client sockets and the server side.
//
// The completion layer: a socket is registered once (EPOLLONESHOT) under a handle made of a
// slot index and a generation, so an event that arrives after the socket was closed (and its
// descriptor number reused) finds another generation and is dropped. Every system call on a
// descriptor runs under its slot's lock, and closing happens under the same lock, so no call
// can reach a reused descriptor. Operations wait in the slot's list; an event tries each of
// them without blocking and re-arms the slot for what is still pending. Closing moves every
// pending operation to the ready queue as aborted; the ready queue wakes a worker through an
// eventfd, so a completion is never delivered inside the thread that posted or closed.
#include "os/os_net.h"

#include "os/os_http.h"
#include "os/os_log.h"
#include "os/os_memory.h"
#include "os/os_time.h"
#include "os/os_tls.h"
#include "os/os_websocket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

// Shared by client sockets, listeners and accepted connections. When every slot is taken, io_open
// hands back the invalid handle and the caller keeps its descriptor.
static const u32 NET_IO_SLOTS = 4096;
static const u32 NET_EVENTS_PER_WAIT = 32;
// The eventfd's epoll key; socket handles are never 0 (their index part starts at 1).
static const u64 NET_READY_KEY = 0;

// The slot's own lock guards generation, fd and pending, while next_free belongs to g_net.io_lock.
// The two locks are taken one after the other, not nested.
struct NetIo {
    pthread_mutex_t lock;
    // Raised by io_open and again by io_close, so a handle stops matching as soon as its socket
    // closes, not just when the slot is reused.
    u32 generation;
    i32 fd; // -1 when free or closed
    // Chained through OsNetOp::next, the same link the ready queue uses, so an operation can sit
    // in one list at a time.
    OsNetOp *pending;
    NetIo *next_free;
};

// One per process. Each group of fields has its own lock, so a slow lookup or a burst of closes
// does not hold up the others.
struct NetState {
    pthread_mutex_t start_lock = PTHREAD_MUTEX_INITIALIZER;
    u32 started = 0; // atomic
    // Written under start_lock before started is set, and not changed after that.
    u32 workers = 0;
    i32 epoll_fd = -1;
    i32 ready_fd = -1;

    // Socket slots.
    pthread_mutex_t io_lock = PTHREAD_MUTEX_INITIALIZER;
    NetIo *io_free = nullptr;
    // Slots below this mark have been handed out at least once and come back through io_free;
    // those above it are untouched.
    u32 io_used = 0;

    // Ready queue: completions made outside an epoll event (aborts, immediate connects).
    pthread_mutex_t ready_lock = PTHREAD_MUTEX_INITIALIZER;
    OsNetOp *ready_head = nullptr;
    OsNetOp *ready_tail = nullptr;

    // Lookup thread and its queue.
    pthread_mutex_t lookup_lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t lookup_cond = PTHREAD_COND_INITIALIZER;
    u32 lookup_started = 0;
    OsNetSocket *lookup_head = nullptr;
    OsNetSocket *lookup_tail = nullptr;
    OsNetResolver resolver = nullptr; // atomic
    void *resolver_user = nullptr;
};

static NetState g_net;
static NetIo g_io[NET_IO_SLOTS];

// ---- Small helpers -------------------------------------------------------------------------

static u32 load32(const u32 *p) { return __atomic_load_n(p, __ATOMIC_ACQUIRE); }
// Pairs with load32: a thread that sees the new value also sees what was written before it. The
// failed, closing and state flags depend on this.
static void store32(u32 *p, u32 v) { __atomic_store_n(p, v, __ATOMIC_RELEASE); }

// Returns the count after the change, so the caller that gets 0 has dropped the last reference and
// must free the object.
static i32 ref_add(i32 *p, i32 d) { return __atomic_add_fetch(p, d, __ATOMIC_ACQ_REL); }

static u64 socket_load(const u64 *p) { return __atomic_load_n(p, __ATOMIC_ACQUIRE); }
static void socket_store(u64 *p, u64 v) { __atomic_store_n(p, v, __ATOMIC_RELEASE); }

// Slot 4 at generation 3 gives 0x0000000300000005: the generation in the high half, index + 1 in
// the low half. io_lock takes it apart again.
static u64 io_handle(u32 index, u32 generation) { return ((u64)generation << 32) | (index + 1); }

// ---- Ready queue ---------------------------------------------------------------------------

static void ready_push(OsNetOp *first)
{
    if (!first) return;
    // The chain still belongs to the caller, so its end can be found before the lock is taken. A
    // whole list from io_close goes in with one lock and one wake.
    OsNetOp *last = first;
    while (last->next) last = last->next;
    pthread_mutex_lock(&g_net.ready_lock);
    if (g_net.ready_tail) g_net.ready_tail->next = first;
    else g_net.ready_head = first;
    g_net.ready_tail = last;
    pthread_mutex_unlock(&g_net.ready_lock);
    u64 one = 1;
    // Written after the operations are linked in, so a worker woken by it finds them in the queue.
    ssize_t w = write(g_net.ready_fd, &one, sizeof one);
    (void)w; // a full counter still wakes the workers
}

static OsNetOp *ready_take_all(void)
{
    u64 count;
    // The counter is reset before the list is taken. The other way round, a push landing between
    // the two steps would have its wake-up swallowed and its operations left in the queue.
    ssize_t r = read(g_net.ready_fd, &count, sizeof count);
    (void)r; // EAGAIN when another worker drained it first
    pthread_mutex_lock(&g_net.ready_lock);
    OsNetOp *all = g_net.ready_head;
    // The whole list moves to the calling worker, which then walks it without a lock.
    g_net.ready_head = g_net.ready_tail = nullptr;
    pthread_mutex_unlock(&g_net.ready_lock);
    return all;
}

// ---- Socket slots --------------------------------------------------------------------------

// Registers a descriptor; the invalid handle when no slot is free or epoll refuses it.
static u64 io_open(i32 fd)
{
    pthread_mutex_lock(&g_net.io_lock);
    NetIo *io = g_net.io_free;
    // Released slots are used first; a fresh one is taken from the array when the free list is
    // empty.
    if (io) g_net.io_free = io->next_free;
    else if (g_net.io_used < NET_IO_SLOTS) io = &g_io[g_net.io_used++];
    pthread_mutex_unlock(&g_net.io_lock);
    if (!io) return OS_NET_INVALID_SOCKET;

    u32 index = (u32)(io - g_io);
    pthread_mutex_lock(&io->lock);
    // Handles from the slot's earlier use stop matching before the new descriptor is visible in
    // it.
    io->generation++;
    io->fd = fd;
    io->pending = nullptr;
    u64 h = io_handle(index, io->generation);
    epoll_event ev{};
    // No read or write interest yet; io_arm adds that once an operation waits. Epoll reports
    // errors and hang-ups regardless, so an event can still arrive before the first operation.
    ev.events = EPOLLONESHOT;
    ev.data.u64 = h;
    bool ok = epoll_ctl(g_net.epoll_fd, EPOLL_CTL_ADD, fd, &ev) == 0;
    // The slot goes back to the free list, but the descriptor stays open and remains the caller's
    // to close.
    if (!ok) io->fd = -1;
    pthread_mutex_unlock(&io->lock);
    if (!ok) {
        pthread_mutex_lock(&g_net.io_lock);
        io->next_free = g_net.io_free;
        g_net.io_free = io;
        pthread_mutex_unlock(&g_net.io_lock);
        return OS_NET_INVALID_SOCKET;
    }
    return h;
}

// The slot of a live handle, locked; null for a stale or invalid handle.
static NetIo *io_lock(u64 h)
{
    u64 index = (h & 0xFFFFFFFFu);
    // Index 0 is the ready queue's key and the upper bound keeps the array access in range, so
    // both are checked before the slot is touched.
    if (h == OS_NET_INVALID_SOCKET || index == 0 || index > NET_IO_SLOTS) return nullptr;
    NetIo *io = &g_io[index - 1];
    pthread_mutex_lock(&io->lock);
    // Checked after locking, because the socket may have closed while this thread waited. A handle
    // for slot 4, generation 3 fails here once io_close has moved the slot to generation 4.
    if (io->fd < 0 || io->generation != (u32)(h >> 32)) {
        pthread_mutex_unlock(&io->lock);
        return nullptr;
    }
    return io;
}

// Arms the slot for what its pending operations wait on. Called with the slot locked.
static bool io_arm(NetIo *io, u64 h)
{
    // The mask covers the whole list because EPOLL_CTL_MOD replaces the old one: arming for a new
    // send alone would make a waiting receive miss its event.
    u32 events = 0;
    for (OsNetOp *op = io->pending; op; op = op->next) {
        if (op->type == OS_NET_OP_RECV || op->type == OS_NET_OP_ACCEPT) events |= EPOLLIN;
        else events |= EPOLLOUT;
    }
    // An idle slot stays disarmed; the next io_post arms it.
    if (!events) return true;
    epoll_event ev{};
    ev.events = events | EPOLLONESHOT;
    ev.data.u64 = h;
    // EPOLL_CTL_MOD checks readiness afresh, so data that came in while the slot was disarmed
    // still raises an event.
    return epoll_ctl(g_net.epoll_fd, EPOLL_CTL_MOD, io->fd, &ev) == 0;
}

// Adds an operation to the slot's pending list and arms it. 0 when the handle is stale.
static u32 io_post(OsNetOp *op)
{
    // The caller must take its references before posting: once the slot is unlocked, a worker may
    // complete the operation and drop them before this function returns.
    NetIo *io = io_lock(op->socket);
    if (!io) return 0;
    op->next = nullptr;
    OsNetOp **tail = &io->pending;
    while (*tail) tail = &(*tail)->next;
    *tail = op;
    bool ok = io_arm(io, op->socket);
    // The operation is last in the list, so clearing its link removes it and leaves the others
    // pending. It is the caller's again, with no completion to come.
    if (!ok) *tail = nullptr;
    pthread_mutex_unlock(&io->lock);
    return ok ? 1 : 0;
}

// Starts a non-blocking connect. 1 when it is pending or done (its completion will come),
// 0 with errno when it failed at once.
static u32 io_connect(OsNetOp *op, const sockaddr_in *to)
{
    NetIo *io = io_lock(op->socket);
    if (!io) {
        errno = EBADF;
        return 0;
    }
    int r;
    do r = connect(io->fd, (const sockaddr *)to, sizeof *to);
    while (r != 0 && errno == EINTR);
    u32 result = 1;
    if (r == 0) {
        // Connected at once, so no epoll event will finish this operation. It goes through the
        // ready queue because connect_start still holds the socket's lock here.
        op->next = nullptr;
        op->error = 0;
        pthread_mutex_unlock(&io->lock);
        ready_push(op);
        return 1;
    }
    if (errno == EINPROGRESS) {
        // Put at the head, so a failure to arm is undone by restoring the old head.
        op->next = io->pending;
        io->pending = op;
        if (!io_arm(io, op->socket)) {
            io->pending = op->next;
            result = 0;
        }
    } else {
        result = 0;
    }
    // Unlocking may change errno, which is part of this function's result.
    int saved = errno;
    pthread_mutex_unlock(&io->lock);
    errno = saved;
    return result;
}

// Closes the descriptor; every pending operation completes as aborted.
static void io_close(u64 h)
{
    NetIo *io = io_lock(h);
    // A second close of the same handle ends here. os_tcp_close followed by os_tcp_release depends
    // on that, as does closing a listener.
    if (!io) return;
    epoll_ctl(g_net.epoll_fd, EPOLL_CTL_DEL, io->fd, nullptr);
    close(io->fd);
    io->fd = -1;
    // Events a worker has already fetched still carry the old handle; this makes io_lock turn them
    // away. It must happen before the slot reaches the free list.
    io->generation++;
    // Once detached under the lock, the list belongs to this thread alone and can be marked
    // without it.
    OsNetOp *aborted = io->pending;
    io->pending = nullptr;
    pthread_mutex_unlock(&io->lock);

    pthread_mutex_lock(&g_net.io_lock);
    io->next_free = g_net.io_free;
    g_net.io_free = io;
    pthread_mutex_unlock(&g_net.io_lock);

    for (OsNetOp *op = aborted; op; op = op->next) {
        op->error = OS_NET_ERROR_ABORTED;
        op->bytes = 0;
        // Tells listener_on_accept that there is no descriptor to close.
        op->accepted_fd = -1;
    }
    ready_push(aborted);
}

// Ends the sending direction only: the peer reads end of stream, while receives on this side go
// on. A stale handle is ignored.
static void io_shutdown_send(u64 h)
{
    NetIo *io = io_lock(h);
    if (!io) return;
    shutdown(io->fd, SHUT_WR);
    pthread_mutex_unlock(&io->lock);
}

// Tries one pending operation. True when it completed (result in op).
static bool io_try(NetIo *io, OsNetOp *op, u32 revents)
{
    // Goes round again after an interrupted call or an aborted incoming connection; other outcomes
    // return.
    for (;;) {
        ssize_t n;
        switch (op->type) {
        case OS_NET_OP_RECV: n = recv(io->fd, op->buf, op->len, MSG_DONTWAIT); break;
        // MSG_NOSIGNAL turns a send to a closed peer into an EPIPE result instead of a SIGPIPE
        // that could end the process.
        case OS_NET_OP_SEND: n = send(io->fd, op->buf, op->len, MSG_DONTWAIT | MSG_NOSIGNAL); break;
        case OS_NET_OP_ACCEPT:
            // Accepted descriptors start out non-blocking, as the sockets made in connect_start
            // are.
            n = accept4(io->fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (n >= 0) {
                op->accepted_fd = (i32)n;
                op->error = 0;
                return true;
            }
            // That client left before it was accepted; the next one in the backlog may be fine.
            // The continue restarts the outer loop, while the break below goes on to the shared
            // error handling.
            if (errno == ECONNABORTED) continue;
            break;
        case OS_NET_OP_CONNECT: {
            if (!(revents & (EPOLLOUT | EPOLLERR | EPOLLHUP))) return false;
            int err = 0;
            socklen_t len = sizeof err;
            // A non-blocking connect leaves its outcome in SO_ERROR, where 0 means no error so
            // far.
            if (getsockopt(io->fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
            if (err == 0) {
                // The event may predate the connect (a fresh socket polls as hung up): only a
                // peer address says the handshake is done.
                sockaddr_in peer;
                socklen_t peer_len = sizeof peer;
                if (getpeername(io->fd, (sockaddr *)&peer, &peer_len) != 0) {
                    // Still connecting: the operation stays pending and io_event arms the slot for
                    // it again.
                    if (errno == ENOTCONN) return false;
                    err = errno;
                }
            }
            op->error = (u32)err;
            return true;
        }
        default: return false;
        }
        // Zero counts as completed. For a receive it means the peer closed its side, and the
        // owners tell that case from data by bytes being 0.
        if (n >= 0) {
            op->bytes = (u32)n;
            op->error = 0;
            return true;
        }
        if (errno == EINTR) continue;
        // Nothing to do yet, so the operation keeps its place in the list until the next event.
        if (errno == EAGAIN || errno == EWOULDBLOCK) return false;
        op->error = (u32)errno;
        op->bytes = 0;
        return true;
    }
}

static void net_dispatch(OsNetOp *op);

// One epoll event: complete what can complete, re-arm for the rest, then deliver.
static void io_event(u64 h, u32 revents)
{
    NetIo *io = io_lock(h);
    if (!io) return;
    // Finished operations are appended, so they are delivered in the order they were posted.
    OsNetOp *done = nullptr, **done_tail = &done;
    // Points at the link rather than the operation, so taking one out needs no special case for
    // the head.
    OsNetOp **link = &io->pending;
    while (*link) {
        OsNetOp *op = *link;
        if (io_try(io, op, revents)) {
            *link = op->next;
            op->next = nullptr;
            *done_tail = op;
            done_tail = &op->next;
        } else {
            link = &op->next;
        }
    }
    if (!io_arm(io, h)) {
        // Cannot wait any more: finish the rest with the error rather than strand them.
        int err = errno;
        // The remaining operations join the done list whole. Left pending on a disarmed slot, they
        // would never complete and their references would never be dropped.
        for (OsNetOp *op = io->pending; op; op = op->next) op->error = (u32)(err ? err : EIO);
        *done_tail = io->pending;
        io->pending = nullptr;
    }
    pthread_mutex_unlock(&io->lock);
    // Delivered with the slot unlocked, because the handlers post follow-up operations on the same
    // socket and would block on its lock.
    while (done) {
        // Read before dispatch: the handler may post this operation again, which rewrites next, or
        // drop the last reference to the memory that holds it.
        OsNetOp *next = done->next;
        done->next = nullptr;
        net_dispatch(done);
        done = next;
    }
}

// ---- Workers -------------------------------------------------------------------------------

static void listener_on_accept(OsTcpListener *l, OsNetOp *op);
static void tcp_on_completion(OsTcpConn *c, OsNetOp *op);

// Completion is where the references taken at posting end. For HTTP and WebSocket owners they are
// dropped here, after the handler; the listener and TCP handlers drop their own.
static void net_dispatch(OsNetOp *op)
{
    OsEntity *e = (OsEntity *)op->owner;
    switch (e->kind) {
    case OS_ENTITY_HTTP_REQUEST:
        os_http_on_completion((OsHttpRequest *)e, op);
        // The operation lives inside this connection record and may be freed with it, so the owner
        // is released through e and op is not read again.
        os_net_conn_release((OsNetConn *)op->ctx);
        os_net_owner_release(e);
        break;
    case OS_ENTITY_WEBSOCKET:
        os_ws_on_completion((OsWebSocket *)e, op);
        os_net_conn_release((OsNetConn *)op->ctx);
        os_net_owner_release(e);
        break;
    case OS_ENTITY_TCP_LISTENER: listener_on_accept((OsTcpListener *)e, op); break;
    case OS_ENTITY_TCP_CONNECTION: tcp_on_completion((OsTcpConn *)e, op); break;
    default: JX_ASSERTF(false, "assert triggered: net completion for entity kind %", e->kind);
    }
}

// Every worker runs this loop on the one epoll set. EPOLLONESHOT gives a socket's event to a
// single worker, and the slot stays quiet until io_arm runs again.
static void *net_worker(void *)
{
    epoll_event events[NET_EVENTS_PER_WAIT];
    for (;;) {
        int n = epoll_wait(g_net.epoll_fd, events, (int)NET_EVENTS_PER_WAIT, -1);
        if (n < 0) continue; // EINTR
        for (int i = 0; i < n; ++i) {
            if (events[i].data.u64 == NET_READY_KEY) {
                // Several workers may wake for one push; those that come late get an empty list.
                OsNetOp *op = ready_take_all();
                while (op) {
                    OsNetOp *next = op->next;
                    op->next = nullptr;
                    net_dispatch(op);
                    op = next;
                }
            } else {
                io_event(events[i].data.u64, events[i].events);
            }
        }
    }
    return nullptr;
}

// One worker per CPU this process may run on, capped at OS_NET_MAX_WORKERS: pinned to 2 CPUs of a
// 16-CPU machine, it asks for at most 2. If the affinity cannot be read, it asks for 1.
static u32 worker_target(void)
{
    cpu_set_t set;
    u32 cpus = 1;
    if (sched_getaffinity(0, sizeof set, &set) == 0) cpus = (u32)CPU_COUNT(&set);
    if (cpus < 1) cpus = 1;
    return cpus < OS_NET_MAX_WORKERS ? cpus : OS_NET_MAX_WORKERS;
}

static bool start_thread(void *(*fn)(void *), const char *name)
{
    pthread_t t;
    if (pthread_create(&t, nullptr, fn, nullptr) != 0) return false;
    pthread_setname_np(t, name);
    // Nothing joins these threads, so the system reclaims their resources if they end.
    pthread_detach(t);
    return true;
}

u32 os_net_start(void)
{
    if (load32(&g_net.started)) return 1;
    os_time_init(); // time-outs read the clock; a no-op after os_init
    pthread_mutex_lock(&g_net.start_lock);
    // Looked at again under the lock, since another thread may have finished starting while this
    // one waited.
    if (!g_net.started) {
        // Descriptors that were made survive a failed start, so a later call creates just what is
        // still missing.
        if (g_net.epoll_fd < 0) g_net.epoll_fd = epoll_create1(EPOLL_CLOEXEC);
        if (g_net.ready_fd < 0 && g_net.epoll_fd >= 0) {
            g_net.ready_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
            if (g_net.ready_fd >= 0) {
                epoll_event ev{};
                ev.events = EPOLLIN;
                // Registered without EPOLLONESHOT, so the eventfd keeps waking workers until one
                // of them reads it.
                ev.data.u64 = NET_READY_KEY;
                if (epoll_ctl(g_net.epoll_fd, EPOLL_CTL_ADD, g_net.ready_fd, &ev) != 0) {
                    close(g_net.ready_fd);
                    g_net.ready_fd = -1;
                }
            }
        }
        if (g_net.epoll_fd >= 0 && g_net.ready_fd >= 0) {
            // Fewer threads than the target still count as a start, as long as there is one.
            u32 target = worker_target();
            while (g_net.workers < target && start_thread(net_worker, "jx-net")) g_net.workers++;
            if (g_net.workers > 0) store32(&g_net.started, 1);
        }
    }
    u32 started = g_net.started;
    pthread_mutex_unlock(&g_net.start_lock);
    return started;
}

// workers is read only after started is seen set, so a half-finished start reports 0 instead of a
// partial count.
u32 os_net_worker_count(void) { return load32(&g_net.started) ? g_net.workers : 0; }

// ---- Owners --------------------------------------------------------------------------------

static OsNetSocket *owner_socket(void *owner)
{
    OsEntity *e = (OsEntity *)owner;
    if (e->kind == OS_ENTITY_HTTP_REQUEST) return &((OsHttpRequest *)e)->sock;
    // Whatever is not an HTTP request is taken for a WebSocket, so owners of other kinds must not
    // be passed in.
    return &((OsWebSocket *)e)->sock;
}

// Each posted operation and each queued lookup holds one reference, so the owner outlives them
// even if its user lets go first. The caller must not touch the owner afterwards.
void os_net_owner_release(void *owner)
{
    OsNetSocket *s = owner_socket(owner);
    if (ref_add(&s->refcount, -1) != 0) return;
    if (((OsEntity *)owner)->kind == OS_ENTITY_HTTP_REQUEST) os_http_free((OsHttpRequest *)owner);
    else os_ws_free((OsWebSocket *)owner);
}

// A WebSocket handles its own failure. For an HTTP request, http_error 0 marks the failure without
// setting an error code, as os_net_recv does.
void os_net_fail(OsNetSocket *s, u32 http_error)
{
    if (((OsEntity *)s->owner)->kind == OS_ENTITY_WEBSOCKET) {
        os_ws_net_failed((OsWebSocket *)s->owner, http_error);
        return;
    }
    if (http_error) os_http_set_error((OsHttpRequest *)s->owner, http_error);
    // Set after the error, so a thread that sees the flag also finds the code.
    store32(&s->failed, 1);
}

// ---- Lookups -------------------------------------------------------------------------------

void os_net_set_resolver(OsNetResolver resolver, void *user)
{
    // The callback and its user pointer change together, so a lookup cannot pair one callback with
    // another's pointer.
    pthread_mutex_lock(&g_net.lookup_lock);
    g_net.resolver = resolver;
    g_net.resolver_user = user;
    pthread_mutex_unlock(&g_net.lookup_lock);
}

static bool lookup_name(OsNetSocket *s, sockaddr_in *out)
{
    pthread_mutex_lock(&g_net.lookup_lock);
    OsNetResolver resolver = g_net.resolver;
    void *user = g_net.resolver_user;
    // Released before the lookup, which may block for a long time, while os_net_resolve_async
    // needs this lock to queue more work.
    pthread_mutex_unlock(&g_net.lookup_lock);

    memset(out, 0, sizeof *out);
    out->sin_family = AF_INET;
    if (resolver) {
        u32 addr = 0;
        // The callback returns 0 on success and must supply the address in network byte order,
        // since it is stored unchanged. The port is converted here.
        if (resolver(s->lookup_host, s->port_text, &addr, user) != 0) return false;
        out->sin_addr.s_addr = addr;
        out->sin_port = htons((u16)strtoul(s->port_text, nullptr, 10));
        return true;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo *result = nullptr;
    if (getaddrinfo(s->lookup_host, s->port_text, &hints, &result) != 0 || !result) return false;
    // Just the first result is used; the others are not tried if the connect fails.
    bool ok = result->ai_addrlen >= sizeof *out && result->ai_addr->sa_family == AF_INET;
    if (ok) memcpy(out, result->ai_addr, sizeof *out);
    freeaddrinfo(result);
    return ok;
}

// Makes the socket and starts the connect to the looked-up address.
static void connect_start(OsNetSocket *s, const sockaddr_in *to)
{
    // Runs on the lookup thread, whose queued reference keeps s and its owner alive throughout.
    OsNetConn *c = __atomic_load_n(&s->conn, __ATOMIC_ACQUIRE);
    i32 fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0 || !c) {
        if (fd >= 0) close(fd);
        os_net_fail(s, OS_HTTP_ERROR_CONNECT);
        store32(&s->cancelled, 1);
        return;
    }
    if (s->connect_timeout_s) {
        // The option takes milliseconds, so 5 seconds becomes 5000. Zero seconds skips it and
        // keeps the system's own limit.
        u32 ms = s->connect_timeout_s * 1000u;
        setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &ms, sizeof ms);
    }
    // Held until the connect has started. os_net_socket_close takes the same lock, so it runs
    // either before the handle is published or when there is a started connect to abort.
    pthread_mutex_lock(&s->lock);
    if (load32(&s->cancelled)) { // cancelled while the lookup ran: nothing to connect
        pthread_mutex_unlock(&s->lock);
        close(fd);
        return;
    }
    u64 h = io_open(fd);
    if (h == OS_NET_INVALID_SOCKET) {
        pthread_mutex_unlock(&s->lock);
        close(fd);
        os_net_fail(s, OS_HTTP_ERROR_CONNECT);
        store32(&s->cancelled, 1);
        return;
    }
    socket_store(&s->socket, h);
    OsNetOp *op = &c->connect_op;
    memset(op, 0, sizeof *op);
    op->type = OS_NET_OP_CONNECT;
    op->owner = s->owner;
    op->ctx = c;
    op->socket = h;
    op->accepted_fd = -1;
    // Taken before the connect, because a worker may deliver the completion and drop both before
    // io_connect returns.
    ref_add(&s->refcount, 1);
    ref_add(&c->refcount, 1);
    u32 ok = io_connect(op, to);
    pthread_mutex_unlock(&s->lock);
    // No completion will come, so the two references are given back here.
    if (!ok) {
        ref_add(&c->refcount, -1);
        ref_add(&s->refcount, -1); // the lookup still holds one
        os_net_fail(s, OS_HTTP_ERROR_CONNECT);
        store32(&s->cancelled, 1);
    }
}

static void lookup_run(OsNetSocket *s)
{
    if (!load32(&s->cancelled)) {
        sockaddr_in to;
        bool found = lookup_name(s, &to);
        // Cleared before the result is acted on, so the lookup no longer counts as pending while
        // the connect is being started.
        store32(&s->lookup_pending, 0);
        if (load32(&s->cancelled)) {
            // given up while the lookup ran
        } else if (!found) {
            os_net_fail(s, OS_HTTP_ERROR_RESOLVE);
        } else {
            connect_start(s, &to);
        }
    } else {
        store32(&s->lookup_pending, 0);
    }
    // Drops the reference from os_net_resolve_async on every path. It comes last because it may
    // free s.
    os_net_owner_release(s->owner);
}

// One thread serves the queue in order, so a slow name delays the lookups behind it.
static void *lookup_thread(void *)
{
    for (;;) {
        pthread_mutex_lock(&g_net.lookup_lock);
        while (!g_net.lookup_head) pthread_cond_wait(&g_net.lookup_cond, &g_net.lookup_lock);
        OsNetSocket *s = g_net.lookup_head;
        g_net.lookup_head = s->lookup_next;
        // An empty queue needs a null tail as well, or the next request would be linked behind an
        // entry that has already left.
        if (!g_net.lookup_head) g_net.lookup_tail = nullptr;
        s->lookup_next = nullptr;
        pthread_mutex_unlock(&g_net.lookup_lock);
        lookup_run(s);
    }
    return nullptr;
}

u32 os_net_resolve_async(OsNetSocket *s)
{
    pthread_mutex_lock(&g_net.lookup_lock);
    // The thread starts with the first lookup. If that fails, the flag stays 0 and the next call
    // tries again.
    if (!g_net.lookup_started && start_thread(lookup_thread, "jx-lookup")) g_net.lookup_started = 1;
    // On 0 nothing was queued and no reference was taken, so the caller has nothing to undo.
    u32 ok = g_net.lookup_started;
    if (ok) {
        ref_add(&s->refcount, 1);
        store32(&s->lookup_pending, 1);
        s->lookup_next = nullptr;
        if (g_net.lookup_tail) g_net.lookup_tail->lookup_next = s;
        else g_net.lookup_head = s;
        g_net.lookup_tail = s;
        pthread_cond_signal(&g_net.lookup_cond);
    }
    pthread_mutex_unlock(&g_net.lookup_lock);
    return ok;
}

// ---- Buffers and connection records --------------------------------------------------------

u32 os_mem_grow(u8 *base, u64 reserved, u64 *committed, u64 needed)
{
    // Makes at least needed bytes usable from base without moving them, so pointers into the
    // buffer stay valid as it grows.
    if (needed > reserved) return 0;
    while (*committed < needed) {
        // Grows in steps of at most OS_NET_COMMIT_STEP, the last one cut to what is left of the
        // reservation. Needing one byte more than a step commits two. The count moves only after a
        // commit succeeds, so a failure leaves it correct.
        u64 step = reserved - *committed;
        if (step > OS_NET_COMMIT_STEP) step = OS_NET_COMMIT_STEP;
        if (!os_mem_commit(base + *committed, step)) return 0; // logged by the commit
        *committed += step;
    }
    return 1;
}

OsNetConn *os_net_conn_create(void)
{
    // Freshly mapped memory reads as zero, so the counters, the TLS pointer and the flags not set
    // below start at 0.
    OsNetConn *c = (OsNetConn *)os_mem_alloc(sizeof(OsNetConn));
    if (!c) return nullptr;
    c->recv_buf = (u8 *)os_mem_reserve(OS_NET_BUFFER_RESERVE);
    c->send_buf = c->recv_buf ? (u8 *)os_mem_reserve(OS_NET_BUFFER_RESERVE) : nullptr;
    if (!c->send_buf) {
        // recv_buf may be null here, which os_mem_release accepts.
        os_mem_release(c->recv_buf);
        os_mem_release(c);
        return nullptr;
    }
    c->recv_capacity = OS_NET_BUFFER_RESERVE;
    c->send_capacity = OS_NET_BUFFER_RESERVE;
    c->recv_op.ctx = c;
    c->connect_op.ctx = c;
    c->send_op.ctx = c;
    // This first reference belongs to the socket's conn field; each posted operation adds another.
    c->refcount = 1;
    return c;
}

void os_net_conn_release(OsNetConn *c)
{
    // Pending operations point into these buffers, so the memory goes only when the last of them
    // has completed.
    if (!c || ref_add(&c->refcount, -1) != 0) return;
    os_tls_state_free(c->tls);
    os_mem_release(c->recv_buf);
    os_mem_release(c->send_buf);
    os_mem_release(c);
}

// ---- Client sockets ------------------------------------------------------------------------

u32 os_net_socket_init(OsNetSocket *s, void *owner)
{
    OsNetConn *c = os_net_conn_create();
    if (!c) return 0;
    if (pthread_mutex_init(&s->lock, nullptr) != 0) {
        os_net_conn_release(c);
        return 0;
    }
    s->socket = OS_NET_INVALID_SOCKET;
    s->owner = owner;
    s->cancelled = 0;
    s->failed = 0;
    __atomic_store_n(&s->conn, c, __ATOMIC_RELEASE);
    return 1;
}

void os_net_socket_close(OsNetSocket *s)
{
    pthread_mutex_lock(&s->lock);
    u64 h = socket_load(&s->socket);
    socket_store(&s->socket, OS_NET_INVALID_SOCKET);
    // Lock order is the socket's lock, then the slot's. io_event lets go of the slot before it
    // runs a handler, so it does not take them the other way round.
    if (h != OS_NET_INVALID_SOCKET) io_close(h);
    pthread_mutex_unlock(&s->lock);
}

u32 os_net_socket_no_stray_bytes(OsNetSocket *s)
{
    pthread_mutex_lock(&s->lock);
    u32 clean = 1;
    NetIo *io = io_lock(socket_load(&s->socket));
    if (io) {
        u8 byte;
        ssize_t n;
        // MSG_PEEK leaves the byte in the stream. A result above 0 means the peer sent something
        // nobody asked for, so the connection should not be used for another exchange.
        do n = recv(io->fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        while (n < 0 && errno == EINTR);
        clean = n > 0 ? 0 : 1; // a close or an error is left to the retry on first use
        pthread_mutex_unlock(&io->lock);
    }
    pthread_mutex_unlock(&s->lock);
    return clean;
}

OsNetConn *os_net_socket_reset(OsNetSocket *s)
{
    // Made first, so running out of memory leaves the socket and its old connection as they were.
    OsNetConn *fresh = os_net_conn_create();
    if (!fresh) return nullptr;
    pthread_mutex_lock(&s->lock);
    u64 h = socket_load(&s->socket);
    socket_store(&s->socket, OS_NET_INVALID_SOCKET);
    if (h != OS_NET_INVALID_SOCKET) io_close(h);
    // Aborted operations still hold references to the old record, so their late completions touch
    // the old buffers and not the fresh ones.
    OsNetConn *old = __atomic_exchange_n(&s->conn, fresh, __ATOMIC_ACQ_REL);
    store32(&s->failed, 0);
    store32(&s->cancelled, 0);
    pthread_mutex_unlock(&s->lock);
    os_net_conn_release(old);
    return fresh;
}

void os_net_socket_destroy(OsNetSocket *s)
{
    os_net_socket_close(s);
    // Completions still in flight keep the record alive through their own references; only the
    // socket's is dropped here. The lock is destroyed next, so no other thread may be using s.
    OsNetConn *c = __atomic_exchange_n(&s->conn, (OsNetConn *)nullptr, __ATOMIC_ACQ_REL);
    os_net_conn_release(c);
    pthread_mutex_destroy(&s->lock);
}

// Fills in every field except ctx, which whoever set up the record has already stored. The
// operation must not be pending, because this overwrites its list link.
static void op_prepare(OsNetOp *op, void *owner, u64 socket, u32 type, u8 *buf, u32 len)
{
    op->next = nullptr;
    op->owner = owner;
    op->socket = socket;
    op->type = type;
    op->error = 0;
    op->buf = buf;
    op->len = len;
    op->bytes = 0;
    op->accepted_fd = -1;
}

u32 os_net_recv(OsNetSocket *s, OsNetConn *c)
{
    u64 received = load32(&c->received);
    // There must be room for a full window after the bytes already held. Received data is not
    // moved down here, so a stream that nears the reservation's end fails instead of overwriting.
    u64 needed = received + OS_NET_RECV_WINDOW;
    if (needed <= c->recv_capacity &&
        os_mem_grow(c->recv_buf, c->recv_capacity, &c->recv_committed, needed)) {
        OsNetOp *op = &c->recv_op;
        op_prepare(op, s->owner, socket_load(&s->socket), OS_NET_OP_RECV, c->recv_buf + received,
                   OS_NET_RECV_WINDOW);
        // A pending operation keeps both its owner and its connection alive. If posting fails, the
        // two counts are taken back.
        ref_add(&s->refcount, 1);
        ref_add(&c->refcount, 1);
        if (io_post(op)) return 1;
        ref_add(&c->refcount, -1);
        ref_add(&s->refcount, -1); // the caller holds another
    }
    os_net_fail(s, 0);
    return 0;
}

// Called with the socket's lock held. With 10 bytes queued and 4 sent, it posts up to 6 from
// offset 4; anything past OS_NET_SEND_PIECE waits for the next completion.
u32 os_net_send_more(OsNetSocket *s, OsNetConn *c)
{
    u32 unsent = c->queued - c->sent;
    u32 piece = unsent < OS_NET_SEND_PIECE ? unsent : OS_NET_SEND_PIECE;
    OsNetOp *op = &c->send_op;
    op_prepare(op, s->owner, socket_load(&s->socket), OS_NET_OP_SEND, c->send_buf + c->sent, piece);
    ref_add(&s->refcount, 1);
    ref_add(&c->refcount, 1);
    if (io_post(op)) return 1;
    ref_add(&c->refcount, -1);
    ref_add(&s->refcount, -1);
    return 0;
}

u32 os_net_send(OsNetSocket *s, OsNetConn *c, const void *data, u32 count)
{
    pthread_mutex_lock(&s->lock);
    // The queue restarts at the front only when idle: a send in flight is still reading from the
    // buffer.
    if (!c->send_in_progress && c->sent == c->queued) c->sent = c->queued = 0;
    // Added in 64 bits, so a large count cannot wrap past the capacity check.
    u64 needed = (u64)c->queued + count;
    u32 result = 0;
    if (needed > c->send_capacity ||
        !os_mem_grow(c->send_buf, c->send_capacity, &c->send_committed, needed)) {
        os_net_fail(s, OS_HTTP_ERROR_TOO_LARGE);
    } else {
        memcpy(c->send_buf + c->queued, data, count);
        c->queued += count;
        result = 1;
        // At most one send is in flight per connection, which keeps the bytes in order. Data added
        // meanwhile is picked up by os_net_send_done.
        if (!c->send_in_progress && c->queued > c->sent) {
            c->send_in_progress = 1;
            if (!os_net_send_more(s, c)) {
                c->send_in_progress = 0;
                os_net_fail(s, OS_HTTP_ERROR_PROTOCOL);
                result = 0;
            }
        }
    }
    pthread_mutex_unlock(&s->lock);
    return result;
}

u32 os_net_send_done(OsNetSocket *s, OsNetConn *c, u32 bytes)
{
    pthread_mutex_lock(&s->lock);
    u32 ok = 1;
    // The kernel may take less than was offered: 4 of 10 bytes leaves sent at 4, and the other 6
    // are posted again.
    c->sent += bytes;
    if (c->sent >= c->queued) {
        c->send_in_progress = 0;
        c->sent = c->queued = 0; // all gone: the queue starts over
    } else if (!os_net_send_more(s, c)) {
        c->send_in_progress = 0;
        ok = 0;
    }
    pthread_mutex_unlock(&s->lock);
    return ok;
}

// ---- Server side ---------------------------------------------------------------------------

OsTcpListener *os_tcp_listen(const char *ip, u16 port, OsTlsServerCreds *creds)
{
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    // A null ip listens on loopback only. This function owns creds from the start and frees them
    // on failure too.
    if (inet_pton(AF_INET, ip ? ip : "127.0.0.1", &at.sin_addr) != 1 || !os_net_start()) {
        os_tls_server_creds_free(creds);
        return nullptr;
    }
    OsTcpListener *l = (OsTcpListener *)os_entity_alloc(OS_ENTITY_TCP_LISTENER);
    if (!l) {
        os_tls_server_creds_free(creds);
        return nullptr;
    }
    l->socket = OS_NET_INVALID_SOCKET;
    l->creds = creds;
    pthread_mutex_init(&l->lock, nullptr);
    i32 fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    int one = 1;
    socklen_t len = sizeof at;
    // getsockname comes last because port 0 lets the system choose; the number it picked is what
    // l->port reports.
    bool ok = fd >= 0 && setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == 0 &&
              bind(fd, (sockaddr *)&at, sizeof at) == 0 && listen(fd, SOMAXCONN) == 0 &&
              getsockname(fd, (sockaddr *)&at, &len) == 0;
    if (ok) {
        l->socket = io_open(fd);
        ok = l->socket != OS_NET_INVALID_SOCKET;
    }
    if (!ok) {
        if (fd >= 0) close(fd);
        // With one reference set, the normal release path tears down the half-built listener,
        // creds included. The descriptor was closed above because no slot owns it.
        l->refcount = 1;
        os_net_listener_release(l);
        return nullptr;
    }
    l->port = ntohs(at.sin_port);
    // The caller's reference, set before the accepts add theirs and dropped by
    // os_tcp_listener_close.
    l->refcount = 1;
    for (u32 i = 0; i < OS_TCP_ACCEPT_SLOTS; ++i) {
        l->slots[i].listener = l;
        l->slots[i].op.ctx = &l->slots[i];
        os_net_accept_post(l, i);
    }
    return l;
}

u32 os_net_accept_post(OsTcpListener *l, u32 slot)
{
    OsNetOp *op = &l->slots[slot].op;
    op_prepare(op, l, l->socket, OS_NET_OP_ACCEPT, nullptr, 0);
    ref_add(&l->refcount, 1);
    if (io_post(op)) return 1;
    ref_add(&l->refcount, -1);
    return 0;
}

static void listener_on_accept(OsTcpListener *l, OsNetOp *op)
{
    i32 fd = op->accepted_fd;
    bool closing = load32(&l->closing) != 0;
    if (!closing && op->error == 0 && fd >= 0) {
        pthread_mutex_lock(&l->lock);
        // When the waiting list is full, the new connection is closed below, so clients nobody
        // takes cannot pile up without limit.
        if (l->waiting_count < OS_TCP_MAX_WAITING) {
            l->waiting[l->waiting_count++] = fd;
            // The list owns the descriptor now, so the close below must skip it.
            fd = -1;
        }
        pthread_mutex_unlock(&l->lock);
    }
    if (fd >= 0) close(fd);
    // Posted again before the release below, while the finished accept's reference still keeps the
    // listener alive. The slot number comes from the distance between the slot and the start of
    // the array.
    if (!closing) os_net_accept_post(l, (u32)((OsTcpAcceptSlot *)op->ctx - l->slots));
    os_net_listener_release(l);
}

void os_net_listener_release(OsTcpListener *l)
{
    if (ref_add(&l->refcount, -1) != 0) return;
    io_close(l->socket);
    // Connections accepted but never taken still belong to the listener.
    for (u32 i = 0; i < l->waiting_count; ++i) close(l->waiting[i]);
    l->waiting_count = 0;
    os_tls_server_creds_free(l->creds);
    pthread_mutex_destroy(&l->lock);
    os_entity_return(&l->entity);
}

u32 os_tcp_listener_waiting(OsTcpListener *l)
{
    if (!l) return 0;
    pthread_mutex_lock(&l->lock);
    u32 n = l->waiting_count;
    pthread_mutex_unlock(&l->lock);
    return n;
}

void os_tcp_listener_close(OsTcpListener *l)
{
    if (!l) return;
    // Set before the close, so the accepts that the close aborts are not posted again.
    store32(&l->closing, 1);
    io_close(l->socket);
    // Drops the caller's reference. The listener itself goes once the aborted accepts have been
    // delivered.
    os_net_listener_release(l);
}

OsTcpConn *os_tcp_take(OsTcpListener *l)
{
    if (!l) return nullptr;
    pthread_mutex_lock(&l->lock);
    i32 fd = -1;
    if (l->waiting_count) {
        // Oldest first: with 7, 9 and 12 waiting, 7 is taken and two entries move down, leaving 9
        // and 12.
        fd = l->waiting[0];
        l->waiting_count--;
        memmove(l->waiting, l->waiting + 1, l->waiting_count * sizeof(i32));
    }
    pthread_mutex_unlock(&l->lock);
    if (fd < 0) return nullptr;

    OsTcpConn *c = (OsTcpConn *)os_entity_alloc(OS_ENTITY_TCP_CONNECTION);
    if (!c) {
        close(fd);
        return nullptr;
    }
    pthread_mutex_init(&c->send_lock, nullptr);
    c->refcount = 1;
    c->socket = io_open(fd);
    c->recv_buf = (u8 *)os_mem_reserve(OS_NET_BUFFER_RESERVE);
    c->send_buf = (u8 *)os_mem_reserve(OS_NET_BUFFER_RESERVE);
    c->recv_capacity = c->recv_buf ? OS_NET_BUFFER_RESERVE : 0;
    c->send_capacity = c->send_buf ? OS_NET_BUFFER_RESERVE : 0;
    c->recv_op.ctx = c;
    c->send_op.ctx = c;
    c->tls = l->creds != nullptr;
    bool ok = c->socket != OS_NET_INVALID_SOCKET && c->recv_buf && c->send_buf;
    // Without a slot, nothing else would close the descriptor; with one, os_tcp_release does.
    if (c->socket == OS_NET_INVALID_SOCKET) close(fd);
    if (ok && c->tls) {
        c->tls_state = os_tls_server_state_create(l->creds);
        ok = c->tls_state != nullptr;
    }
    if (!ok) {
        os_tcp_release(c);
        return nullptr;
    }
    // Starts the receive chain; from here each completion posts the next one.
    os_tcp_recv(c);
    return c;
}

u32 os_tcp_recv(OsTcpConn *c)
{
    u64 needed = (u64)load32(&c->received) + OS_NET_RECV_WINDOW;
    if (needed <= c->recv_capacity &&
        os_mem_grow(c->recv_buf, c->recv_capacity, &c->recv_committed, needed)) {
        op_prepare(&c->recv_op, c, c->socket, OS_NET_OP_RECV, c->recv_buf + load32(&c->received),
                   OS_NET_RECV_WINDOW);
        ref_add(&c->refcount, 1);
        if (io_post(&c->recv_op)) return 1;
        ref_add(&c->refcount, -1);
    }
    // Reached both when the buffer is full and when the post fails. Either way the chain of
    // receives stops.
    store32(&c->state, OS_TCP_FAILED);
    return 0;
}

// Called with send_lock held, by os_tcp_send for the first piece and by the completion for what is
// left.
u32 os_tcp_send_more(OsTcpConn *c)
{
    op_prepare(&c->send_op, c, c->socket, OS_NET_OP_SEND, c->send_buf + c->sent, c->queued - c->sent);
    ref_add(&c->refcount, 1);
    if (io_post(&c->send_op)) return 1;
    ref_add(&c->refcount, -1);
    return 0;
}

u32 os_tcp_send(OsTcpConn *c, const void *data, u32 count)
{
    pthread_mutex_lock(&c->send_lock);
    if (!c->send_in_progress && c->sent == c->queued) c->sent = c->queued = 0;
    u64 needed = (u64)c->queued + count;
    u32 ok = 0;
    if (needed <= c->send_capacity &&
        os_mem_grow(c->send_buf, c->send_capacity, &c->send_committed, needed)) {
        memcpy(c->send_buf + c->queued, data, count);
        c->queued += count;
        ok = 1;
        if (!c->send_in_progress && c->queued > c->sent) {
            c->send_in_progress = 1;
            // A completion that arrives at once waits for send_lock, so it sees send_in_progress
            // already set.
            if (!os_tcp_send_more(c)) {
                c->send_in_progress = 0;
                ok = 0;
            }
        }
    }
    pthread_mutex_unlock(&c->send_lock);
    if (!ok) store32(&c->state, OS_TCP_FAILED);
    return ok;
}

static void tcp_on_completion(OsTcpConn *c, OsNetOp *op)
{
    if (op->type == OS_NET_OP_RECV) {
        // After a close the result no longer matters; only the reference at the end is dropped.
        if (!load32(&c->closing)) {
            if (op->error) {
                store32(&c->state, OS_TCP_FAILED);
            } else if (op->bytes) {
                // Raised after the bytes are in the buffer, so a reader that sees the new count
                // can read up to it.
                __atomic_add_fetch(&c->received, op->bytes, __ATOMIC_ACQ_REL);
                if (c->tls) {
                    os_tls_server_on_recv(c);
                    u32 st = load32(&c->state);
                    // Handling the TLS data may itself have ended the connection, and then no
                    // further receive is posted.
                    if (st != OS_TCP_PEER_CLOSED && st != OS_TCP_FAILED) os_tcp_recv(c);
                } else {
                    os_tcp_recv(c);
                }
            } else {
                // End of stream: bytes already received stay readable, and no new receive is
                // posted.
                store32(&c->peer_closed, 1);
                store32(&c->state, OS_TCP_PEER_CLOSED);
            }
        }
    } else if (op->type == OS_NET_OP_SEND) {
        bool shut = false;
        pthread_mutex_lock(&c->send_lock);
        if (!load32(&c->closing)) {
            if (op->error) {
                store32(&c->state, OS_TCP_FAILED);
            } else {
                c->sent += op->bytes;
                if (c->sent >= c->queued) {
                    c->send_in_progress = 0;
                    c->sent = c->queued = 0;
                    // Noted under the lock and carried out after it is released. The end of stream
                    // goes out only once the queue is empty.
                    shut = c->shutdown_after_send != 0;
                } else if (!os_tcp_send_more(c)) {
                    c->send_in_progress = 0;
                    store32(&c->state, OS_TCP_FAILED);
                }
            }
        }
        pthread_mutex_unlock(&c->send_lock);
        if (shut) io_shutdown_send(c->socket);
    }
    // Drops the reference the finished operation held. It must come last, since c may be gone
    // afterwards.
    os_tcp_release(c);
}

void os_tcp_release(OsTcpConn *c)
{
    if (ref_add(&c->refcount, -1) != 0) return;
    os_tls_state_free(c->tls_state);
    // Pending operations hold references, so none can be left here. After os_tcp_close the handle
    // is already stale and this does nothing.
    io_close(c->socket);
    os_mem_release(c->recv_buf);
    os_mem_release(c->send_buf);
    pthread_mutex_destroy(&c->send_lock);
    os_entity_return(&c->entity);
}

u32 os_tcp_state(OsTcpConn *c) { return c ? load32(&c->state) : OS_TCP_FAILED; }

const u8 *os_tcp_received(OsTcpConn *c, u32 *count)
{
    if (!c) {
        *count = 0;
        return nullptr;
    }
    if (c->tls) return os_tls_plaintext(c->tls_state, count);
    *count = load32(&c->received);
    // The buffer grows in place, so the pointer stays valid while the caller holds its reference,
    // even as more data arrives.
    return c->recv_buf;
}

u32 os_tcp_write(OsTcpConn *c, const void *data, u32 count)
{
    if (!c || load32(&c->state) == OS_TCP_FAILED) return 0;
    // Tested after the state, so an empty write on a failed connection still returns 0.
    if (count == 0) return 1;
    return c->tls ? os_tls_server_send(c, data, count) : os_tcp_send(c, data, count);
}

void os_tcp_shutdown_after_send(OsTcpConn *c)
{
    if (!c) return;
    pthread_mutex_lock(&c->send_lock);
    // Decided under send_lock: either nothing is in flight and the shutdown happens here, or the
    // last send's completion sees the flag and does it.
    bool now = !c->send_in_progress;
    c->shutdown_after_send = 1;
    pthread_mutex_unlock(&c->send_lock);
    if (now) io_shutdown_send(c->socket);
}

void os_tcp_close(OsTcpConn *c)
{
    if (!c) return;
    // Set before the close, so the aborted operations leave the state alone and start nothing new.
    // c must not be used after this call.
    store32(&c->closing, 1);
    io_close(c->socket);
    os_tcp_release(c);
}
