// TLS on OpenSSL 3 with memory BIOs: the network layer moves ciphertext, OpenSSL never touches
// a socket.
#include "os/os_tls.h"

#include "os/os_net.h"
#include "os/os_memory.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <string.h>

// Plaintext is read a record or more at a time; each read needs this much room committed.
static const u32 TLS_READ_STEP = 65536;
// Plaintext is encrypted in pieces of one record's payload.
static const u32 TLS_WRITE_PIECE = 16384;

// Process-wide client side: one SSL_CTX shared by every client connection, built on first use
// under the lock. The static mutex needs no init call.
struct TlsState {
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    SSL_CTX *client = nullptr;
};

static TlsState g_tls;

// Where handshake and record output goes: a client socket or a server connection.
struct TlsSink {
    // Either s and c are set and tcp is null, or the reverse. tls_flush picks the send function by
    // whether tcp is null, so the TLS code itself is the same for both sides.
    OsNetSocket *s;
    OsNetConn *c;
    OsTcpConn *tcp;
};

// These two pair up: a length or state stored with release is seen by an acquire load together
// with the bytes written before it.
static u32 load32(const u32 *p) { return __atomic_load_n(p, __ATOMIC_ACQUIRE); }
static void store32(u32 *p, u32 v) { __atomic_store_n(p, v, __ATOMIC_RELEASE); }

// Null when the context cannot be built. Nothing is cached in that case, so the next connection
// tries again.
static SSL_CTX *client_context(void)
{
    pthread_mutex_lock(&g_tls.lock);
    if (!g_tls.client) {
        SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
        bool ok = ctx && SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) == 1 &&
                  SSL_CTX_set_default_verify_paths(ctx) == 1;
        if (ok) {
            // Options and verification are set before the context is published in g_tls, so no
            // connection can be made from a half-configured one.
            SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION);
            SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
            g_tls.client = ctx;
        } else {
            SSL_CTX_free(ctx);
        }
    }
    SSL_CTX *ctx = g_tls.client;
    pthread_mutex_unlock(&g_tls.lock);
    return ctx;
}

// A state with its SSL object on two memory BIOs and the plaintext reservation.
static OsTlsState *state_create(SSL_CTX *ctx)
{
    if (!ctx) return nullptr;
    OsTlsState *t = (OsTlsState *)os_mem_alloc(sizeof(OsTlsState));
    if (!t) return nullptr;
    pthread_mutex_init(&t->lock, nullptr);
    t->plaintext = (u8 *)os_mem_reserve(OS_NET_BUFFER_RESERVE);
    t->plain_capacity = t->plaintext ? OS_NET_BUFFER_RESERVE : 0;
    t->ssl = SSL_new(ctx);
    BIO *in = BIO_new(BIO_s_mem());
    BIO *out = BIO_new(BIO_s_mem());
    // Until SSL_set_bio runs, the BIOs belong to this function and are freed by hand. After it the
    // SSL object owns both, and SSL_free in os_tls_state_free releases them.
    if (!t->plaintext || !t->ssl || !in || !out) {
        BIO_free(in);
        BIO_free(out);
        os_tls_state_free(t);
        return nullptr;
    }
    // An empty memory BIO reports "retry", not end of file.
    BIO_set_mem_eof_return(in, -1);
    SSL_set_bio(t->ssl, in, out);
    return t;
}

void os_tls_state_free(OsTlsState *t)
{
    if (!t) return;
    SSL_free(t->ssl);
    os_mem_release(t->plaintext);
    pthread_mutex_destroy(&t->lock);
    os_mem_release(t);
}

// Moves everything OpenSSL wrote into the send queue. False when queuing failed.
static bool tls_flush(OsTlsState *t, const TlsSink &sink)
{
    BIO *out = SSL_get_wbio(t->ssl);
    u8 piece[16384];
    // A memory BIO holds any amount of output, so it is drained in pieces until a read finds it
    // empty.
    for (;;) {
        int n = BIO_read(out, piece, (int)sizeof piece);
        if (n <= 0) return true;
        u32 ok = sink.tcp ? os_tcp_send(sink.tcp, piece, (u32)n)
                          : os_net_send(sink.s, sink.c, piece, (u32)n);
        if (!ok) return false;
    }
}

// Hands received ciphertext to OpenSSL; the receive buffer then starts over.
static bool tls_feed(OsTlsState *t, u8 *buf, u32 *received)
{
    u32 n = load32(received);
    // The memory BIO copies the bytes, which is why the receive buffer can be reused at once. On a
    // failed write the count is left as it was.
    if (n && BIO_write(SSL_get_rbio(t->ssl), buf, (int)n) != (int)n) return false;
    store32(received, 0);
    return true;
}

// Takes no lock itself. It reads the length, writes behind it and then stores the new one, so it
// must not overlap tls_advance on the same state.
u32 os_tls_append_plain(OsTlsState *t, const void *data, u32 count)
{
    u64 length = load32(&t->plain_length);
    // The sum is made in 64 bits, so a large count cannot wrap past the capacity check.
    if (length + count > t->plain_capacity ||
        !os_mem_grow(t->plaintext, t->plain_capacity, &t->plain_committed, length + count))
        return 0;
    memcpy(t->plaintext + length, data, count);
    store32(&t->plain_length, (u32)(length + count));
    return 1;
}

// WAIT: the handshake needs more bytes from the peer. DONE: established, and all complete records
// are decrypted. CLOSED: the peer sent close notify. FAILED: anything else, including output that
// could not be queued.
enum TlsStep { TLS_STEP_WAIT, TLS_STEP_DONE, TLS_STEP_CLOSED, TLS_STEP_FAILED };

// Runs the handshake while it lasts, then decrypts everything buffered into the plaintext.
static TlsStep tls_advance(OsTlsState *t, const TlsSink &sink, bool *completed_now)
{
    *completed_now = false;
    if (!t->established) {
        // SSL_get_error also looks at the thread's error queue, so an entry left by an earlier
        // call would turn a plain "want read" into a failure.
        ERR_clear_error();
        int r = SSL_do_handshake(t->ssl);
        int err = r == 1 ? SSL_ERROR_NONE : SSL_get_error(t->ssl, r);
        // Flush even on failure: the alert tells the peer why.
        bool sent = tls_flush(t, sink);
        if (err != SSL_ERROR_NONE && err != SSL_ERROR_WANT_READ) return TLS_STEP_FAILED;
        if (!sent) return TLS_STEP_FAILED;
        // WANT_READ here means the next handshake message has not fully arrived; the caller comes
        // back with more ciphertext.
        if (r != 1) return TLS_STEP_WAIT;
        t->established = 1;
        *completed_now = true;
    }
    // SSL_read returns at most one record's payload per call, so it repeats until OpenSSL wants
    // more input. Records that arrived along with the end of the handshake are decrypted in the
    // same call.
    for (;;) {
        u64 length = load32(&t->plain_length);
        u64 room = t->plain_capacity - length;
        // Caps each step so memory is committed gradually: with 100000 bytes held, this grows to
        // 165536, not to the whole reservation.
        if (room > TLS_READ_STEP) room = TLS_READ_STEP;
        if (room == 0 ||
            !os_mem_grow(t->plaintext, t->plain_capacity, &t->plain_committed, length + room))
            return TLS_STEP_FAILED;
        ERR_clear_error();
        int n = SSL_read(t->ssl, t->plaintext + length, (int)room);
        if (n > 0) {
            // The length is stored only after the bytes are in place, because os_tls_plaintext
            // reads it without the lock.
            store32(&t->plain_length, (u32)(length + (u64)n));
            continue;
        }
        int err = SSL_get_error(t->ssl, n);
        // Reading may have produced output (key updates, alerts).
        bool sent = tls_flush(t, sink);
        if (err == SSL_ERROR_WANT_READ) return sent ? TLS_STEP_DONE : TLS_STEP_FAILED;
        // Plaintext decrypted before the close notify is already counted in plain_length, so the
        // caller can still read it.
        if (err == SSL_ERROR_ZERO_RETURN) return TLS_STEP_CLOSED;
        return TLS_STEP_FAILED;
    }
}

u32 os_tls_client_start(OsNetSocket *s, OsNetConn *c)
{
    OsTlsState *t = state_create(client_context());
    if (!t) {
        os_net_fail(s, 0);
        return 0;
    }
    // From here the connection holds the state; the failure returns below leave it attached and do
    // not free it.
    c->tls = t;
    SSL *ssl = t->ssl;
    SSL_set_connect_state(ssl);
    bool ok = true;
    // Applies to this connection alone, as the shared context keeps SSL_VERIFY_PEER. The name
    // check and SNI are skipped with it.
    if (s->tls_no_verify) {
        SSL_set_verify(ssl, SSL_VERIFY_NONE, nullptr);
    } else {
        // Only the parse result matters. Sixteen bytes hold an address of either family.
        unsigned char probe[16];
        bool literal = inet_pton(AF_INET, s->host, probe) == 1 || inet_pton(AF_INET6, s->host, probe) == 1;
        if (literal) {
            ok = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), s->host) == 1;
        } else {
            // A wildcard must be a whole label: *.example.com can match, w*.example.com cannot.
            SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
            ok = SSL_set1_host(ssl, s->host) == 1 && SSL_set_tlsext_host_name(ssl, s->host) == 1;
        }
    }
    if (!ok) {
        os_net_fail(s, 0);
        return 0;
    }
    pthread_mutex_lock(&t->lock);
    bool completed;
    TlsSink sink{s, c, nullptr};
    // No server bytes exist yet, so this normally just produces the ClientHello, queues it and
    // returns WAIT. The receive posted below brings the answer to os_tls_client_on_recv.
    TlsStep step = tls_advance(t, sink, &completed);
    pthread_mutex_unlock(&t->lock);
    if (step == TLS_STEP_FAILED) {
        os_net_fail(s, 0);
        return 0;
    }
    return os_net_recv(s, c);
}

u32 os_tls_client_on_recv(OsNetSocket *s, OsNetConn *c)
{
    OsTlsState *t = c->tls;
    if (!t) return OS_TLS_FAILURE;
    pthread_mutex_lock(&t->lock);
    bool completed = false;
    // Stands when tls_feed refuses the bytes, so that case ends in the failure path below.
    TlsStep step = TLS_STEP_FAILED;
    if (tls_feed(t, c->recv_buf, &c->received)) step = tls_advance(t, TlsSink{s, c, nullptr}, &completed);
    pthread_mutex_unlock(&t->lock);
    switch (step) {
    case TLS_STEP_WAIT: return OS_TLS_CONTINUE;
    case TLS_STEP_DONE: return completed ? OS_TLS_COMPLETED : OS_TLS_ESTABLISHED;
    case TLS_STEP_CLOSED: return OS_TLS_PEER_CLOSED;
    case TLS_STEP_FAILED: break;
    }
    os_net_fail(s, 0);
    return OS_TLS_FAILURE;
}

// Encrypts in record-sized pieces, queuing each as it is made.
static bool tls_write(OsTlsState *t, const TlsSink &sink, const void *data, u32 count)
{
    if (!t->established) return false;
    const u8 *p = (const u8 *)data;
    // 40000 bytes go out as 16384, 16384 and 7232. A count of 0 sends nothing and succeeds.
    while (count) {
        u32 piece = count < TLS_WRITE_PIECE ? count : TLS_WRITE_PIECE;
        ERR_clear_error();
        // Memory BIOs accept all output, so a piece is either written whole or counts as a
        // failure. Pieces queued before it stay queued.
        if (SSL_write(t->ssl, p, (int)piece) != (int)piece) return false;
        if (!tls_flush(t, sink)) return false;
        p += piece;
        count -= piece;
    }
    return true;
}

u32 os_tls_send(OsNetSocket *s, OsNetConn *c, const void *data, u32 count)
{
    OsTlsState *t = c->tls;
    bool ok = false;
    if (t) {
        pthread_mutex_lock(&t->lock);
        ok = tls_write(t, TlsSink{s, c, nullptr}, data, count);
        pthread_mutex_unlock(&t->lock);
    }
    if (!ok) os_net_fail(s, 0);
    return ok ? 1 : 0;
}

const u8 *os_tls_plaintext(OsTlsState *t, u32 *length)
{
    *length = t ? load32(&t->plain_length) : 0;
    return t ? t->plaintext : nullptr;
}

void os_tls_plain_remove(OsTlsState *t, u32 offset, u32 count)
{
    pthread_mutex_lock(&t->lock);
    u32 length = load32(&t->plain_length);
    // Written as a subtraction so offset + count cannot wrap; a range outside the plaintext
    // changes nothing. With length 100, offset 10 and count 30, the 60 bytes from 40 on move to 10
    // and the length becomes 70.
    if (offset <= length && count <= length - offset) {
        memmove(t->plaintext + offset, t->plaintext + offset + count, length - offset - count);
        store32(&t->plain_length, length - count);
    }
    pthread_mutex_unlock(&t->lock);
}

void os_tls_plain_clear(OsTlsState *t)
{
    // Only the length is reset; the committed memory stays for the next response.
    if (t) store32(&t->plain_length, 0);
}

// ---- Server side ---------------------------------------------------------------------------

OsTlsServerCreds *os_tls_server_creds_load(const char *cert_pem_path, const char *key_pem_path)
{
    if (!cert_pem_path || !key_pem_path) return nullptr;
    SSL_CTX *ctx = SSL_CTX_new(TLS_server_method());
    bool ok = ctx && SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) == 1 &&
              SSL_CTX_use_certificate_chain_file(ctx, cert_pem_path) == 1 &&
              SSL_CTX_use_PrivateKey_file(ctx, key_pem_path, SSL_FILETYPE_PEM) == 1 &&
              SSL_CTX_check_private_key(ctx) == 1;
    // Failed loads leave entries in this thread's error queue, which would otherwise outlast this
    // call.
    ERR_clear_error();
    if (!ok) {
        SSL_CTX_free(ctx);
        return nullptr;
    }
    SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION);
    return (OsTlsServerCreds *)ctx;
}

// The key lives only in this process's memory, so freeing the context is all it takes for it
// not to outlive the listener.
void os_tls_server_creds_free(OsTlsServerCreds *creds) { SSL_CTX_free((SSL_CTX *)creds); }

OsTlsState *os_tls_server_state_create(OsTlsServerCreds *creds)
{
    OsTlsState *t = state_create((SSL_CTX *)creds);
    if (!t) return nullptr;
    // A plain pointer that holds no reference. The context outlives os_tls_server_creds_free
    // because SSL_new took its own reference to it.
    t->server_creds = creds;
    SSL_set_accept_state(t->ssl);
    return t;
}

// The connection must already have its tls_state. The lock covers only the TLS work; the state
// changes after it are atomic.
void os_tls_server_on_recv(OsTcpConn *c)
{
    OsTlsState *t = c->tls_state;
    pthread_mutex_lock(&t->lock);
    bool completed = false;
    TlsStep step = TLS_STEP_FAILED;
    if (tls_feed(t, c->recv_buf, &c->received)) step = tls_advance(t, TlsSink{nullptr, nullptr, c}, &completed);
    pthread_mutex_unlock(&t->lock);
    if (completed && step != TLS_STEP_FAILED) {
        // Only an open connection becomes established, so a state another thread set meanwhile,
        // such as a failed send, is not overwritten.
        u32 open = OS_TCP_OPEN;
        __atomic_compare_exchange_n(&c->state, &open, (u32)OS_TCP_TLS_ESTABLISHED, false,
                                    __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
    }
    if (step == TLS_STEP_CLOSED) {
        // The flag is stored before the state, so whoever sees the closed state also sees the
        // flag.
        store32(&c->peer_closed, 1);
        store32(&c->state, OS_TCP_PEER_CLOSED);
    } else if (step == TLS_STEP_FAILED) {
        store32(&c->state, OS_TCP_FAILED);
    }
}

u32 os_tls_server_send(OsTcpConn *c, const void *data, u32 count)
{
    OsTlsState *t = c->tls_state;
    pthread_mutex_lock(&t->lock);
    bool ok = tls_write(t, TlsSink{nullptr, nullptr, c}, data, count);
    pthread_mutex_unlock(&t->lock);
    if (!ok) store32(&c->state, OS_TCP_FAILED);
    return ok ? 1 : 0;
}
