// os_tls.h: TLS on OpenSSL for the network layer, over the connection buffers of os_net.h.
//
// Client side: one context per process with the system's trusted certificates (OpenSSL's
// default paths, so SSL_CERT_FILE and SSL_CERT_DIR apply), peer verification, the host name
// checked (or the address, for an IP literal), SNI for DNS names, TLS 1.2 at least, no
// renegotiation. Server side: credentials loaded from PEM files. Ciphertext is handed to
// OpenSSL through memory BIOs and handshake and record output goes out through the same send
// path as data. Plaintext collects in a 256 MiB reservation committed on demand.
//
// Nothing here logs. Client failures set the socket's failed flag (the HTTP client reports
// OS_HTTP_ERROR_TLS); server failures set the connection's state to OS_TCP_FAILED.
#pragma once

#include "lib/base.h"

#include <pthread.h>

struct OsNetSocket;
struct OsNetConn;
struct OsTcpConn;
struct ssl_st;

// Server credentials: the certificate chain and its private key (an OpenSSL server context).
struct OsTlsServerCreds;

struct OsTlsState {
    OsTlsServerCreds *server_creds; // server side: the listener's credentials
    ssl_st *ssl;
    pthread_mutex_t lock; // serialises handshake, decryption and encryption
    u32 established;
    u32 pad;
    u8 *plaintext; // OS_NET_BUFFER_RESERVE bytes reserved
    u64 plain_committed;
    u64 plain_capacity;
    u32 plain_length; // atomic: the owner reads it outside the lock
    u32 pad2;
};

enum OsTlsResult : u32 {
    OS_TLS_CONTINUE = 0,    // handshake still running
    OS_TLS_COMPLETED = 1,   // handshake completed in this call (data may have come with it)
    OS_TLS_ESTABLISHED = 2, // established; any data decrypted
    OS_TLS_PEER_CLOSED = 3, // the peer ended TLS (close notify)
    OS_TLS_FAILURE = 4,     // failed; the socket's failed flag is set
};

// Creates the state after the TCP connect, attaches it to the connection, sends the first
// handshake message and posts a receive. 0 (failed flag set) on failure.
u32 os_tls_client_start(OsNetSocket *s, OsNetConn *c);
// Takes the bytes received on the connection (and drops them from its receive buffer), runs the
// handshake or decrypts. An OsTlsResult.
u32 os_tls_client_on_recv(OsNetSocket *s, OsNetConn *c);
// Encrypts plaintext and queues it. 1, or 0 with the failed flag set.
u32 os_tls_send(OsNetSocket *s, OsNetConn *c, const void *data, u32 count);
// Appends bytes to the plaintext. 0 when the reservation is full.
u32 os_tls_append_plain(OsTlsState *t, const void *data, u32 count);
// The plaintext received so far and its length.
const u8 *os_tls_plaintext(OsTlsState *t, u32 *length);
// Removes count plaintext bytes at offset (downloads drop what they have written), or all of
// them with os_tls_plain_clear (a reused connection starts over).
void os_tls_plain_remove(OsTlsState *t, u32 offset, u32 count);
void os_tls_plain_clear(OsTlsState *t);
// Frees the state (null is allowed).
void os_tls_state_free(OsTlsState *t);

// Loads a certificate chain and its key from PEM files. Null when either cannot be loaded or
// they do not match.
OsTlsServerCreds *os_tls_server_creds_load(const char *cert_pem_path, const char *key_pem_path);
// Frees the credentials (null is allowed). Connections made with them keep working.
void os_tls_server_creds_free(OsTlsServerCreds *creds);
// The server side of one accepted connection. Null on failure.
OsTlsState *os_tls_server_state_create(OsTlsServerCreds *creds);
// Takes the bytes received on the connection, runs the handshake or decrypts, and updates the
// connection's state (1 established, 2 peer closed, 3 failed).
void os_tls_server_on_recv(OsTcpConn *c);
// Encrypts and queues bytes on a server connection. 1, or 0 (state 3).
u32 os_tls_server_send(OsTcpConn *c, const void *data, u32 count);
