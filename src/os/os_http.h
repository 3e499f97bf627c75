// os_http.h: the HTTP/1.1 client over the network workers (os_net.h) and TLS (os_tls.h).
//
// Callers fill an OsHttpRequestDesc, start a request and poll it from their own thread; name
// lookup, connect, TLS, sending, receiving, parsing, redirects (at most 5) and downloads run on
// the network workers and are never awaited by the caller. Calling order: start, poll until the
// state is not OS_HTTP_RUNNING, then os_http_status and os_http_take_body (or os_http_release).
// Every request that a start call returned is released exactly once (a successful take_body
// releases it).
//
// Network errors are not logged: they become the request's error kind (the first one wins;
// cancel and time-out overwrite it) and a failed state. Only download file errors are logged.
// Finished connections that allow it are parked for reuse by the next request to the same
// origin for up to 30 s (at most 64 parked).
//
// Start refuses (returns null) what cannot be sent as given: an unknown scheme, a user-info
// part, a port above 65,535, a path over OS_HTTP_PATH_MAX - 1 bytes, a destination path that
// does not fit, and control bytes (below 0x20 except tab in header values, and 0x7F) or spaces
// in the URL, header names or header values, so that outside input cannot add a header or
// split a request.
#pragma once

#include "lib/base.h"
#include "os/os_http_parse.h"
#include "os/os_net.h"
#include "os/os_thread.h"

struct Allocator;
struct OsFileData;

enum OsHttpMethod : u32 {
    OS_HTTP_GET = 0,
    OS_HTTP_POST = 1,
    OS_HTTP_PUT = 2,
    OS_HTTP_DELETE = 3,
    OS_HTTP_PATCH = 4,
    OS_HTTP_HEAD = 5,
};

enum OsHttpState : u32 {
    OS_HTTP_RUNNING = 1,
    OS_HTTP_DONE = 2,
    OS_HTTP_FAILED = 3,
};

enum OsHttpError : u32 {
    OS_HTTP_ERROR_NONE = 0,
    OS_HTTP_ERROR_RESOLVE = 1,
    OS_HTTP_ERROR_TLS = 2,
    OS_HTTP_ERROR_TIMEOUT = 3,
    OS_HTTP_ERROR_CONNECT = 4,
    OS_HTTP_ERROR_PROTOCOL = 5,
    OS_HTTP_ERROR_CANCELLED = 6,
    OS_HTTP_ERROR_REDIRECTS = 7,
    OS_HTTP_ERROR_TOO_LARGE = 8,
    OS_HTTP_ERROR_FILE = 9,
};

enum OsHttpBodyMode : u32 {
    OS_HTTP_BODY_NONE = 0,
    OS_HTTP_BODY_LENGTH = 1,
    OS_HTTP_BODY_CHUNKED = 2,
    OS_HTTP_BODY_UNTIL_CLOSE = 3,
};

#define OS_HTTP_MAX_HEADERS 64u
#define OS_HTTP_HOST_MAX 256u
#define OS_HTTP_PATH_MAX 4096u
#define OS_HTTP_FILE_PATH_MAX 1024u
#define OS_HTTP_MAX_REDIRECTS 5u
#define OS_HTTP_POOL_SLOTS 64u
#define OS_HTTP_POOL_IDLE_MS 30000u
#define OS_HTTP_DEFAULT_TIMEOUT_S 30u

struct OsHttpHeader {
    const char *name;
    const char *value;
};

// Read only during the start call; zero fields mean the defaults.
struct OsHttpRequestDesc {
    u32 method;                 // OsHttpMethod; any other value sends GET
    const char *url;            // http://, https://, ws:// (as http) or wss:// (as https)
    const OsHttpHeader *headers;
    u32 header_count;           // all are sent, and all are kept for redirects
    const void *body;
    u32 body_size;              // 0 = no body
    u32 connect_timeout_s;      // seconds without progress before connected; 0 = 30
    u32 idle_timeout_s;         // seconds without progress once connected; 0 = 30
};

// A running request: an OS entity owned by the network workers until the caller releases it.
struct OsHttpRequest {
    OsEntity entity; // kind OS_ENTITY_HTTP_REQUEST
    u32 state;       // atomic: 0, then OsHttpState
    i32 status;      // -1 until a response head has been parsed
    u32 error;       // OsHttpError; first one wins
    char *request_text; // OS memory: head and body as they go on the wire
    u32 request_length;
    u32 connect_timeout_s;
    u32 idle_timeout_s;
    u64 progress_ns; // atomic
    u32 connected;   // atomic: the request can be (or was) sent; selects the time-out

    // Response.
    u32 head_parsed;
    u32 head_length;
    u32 head_scanned; // bytes the head parser has already looked at
    i32 minor_version;
    u32 body_mode;
    i64 content_length; // -1 unknown
    OsHttpChunkedDecoder chunked;
    u64 chunked_fed;    // raw body bytes given to the decoder
    u8 *chunked_buf;    // 256 MiB reservation for an in-memory chunked body
    u64 chunked_committed;
    u64 chunked_capacity;
    u64 decoded_length;
    const u8 *body;
    u32 body_length; // atomic
    u32 header_count;
    OsHttpHeaderRef headers[OS_HTTP_MAX_HEADERS];

    // Download.
    u32 is_download;
    u32 write_enabled;
    u32 file_closed;
    u32 cancel_requested;
    i32 file;
    u32 written_in_buffer; // bytes of the current buffer's body already written
    u64 written_total;
    char dest_path[OS_HTTP_FILE_PATH_MAX];
    char part_path[OS_HTTP_FILE_PATH_MAX + 8];
    pthread_mutex_t file_lock;

    // Flags.
    u32 keep_alive;
    u32 reused;
    u32 retried;
    u32 parked;
    u32 released;
    u32 retry_taken;

    // Target, and what a redirect needs to rebuild the request.
    char host[OS_HTTP_HOST_MAX];
    u16 port;
    u32 tls;
    char path[OS_HTTP_PATH_MAX];
    u32 method;
    u32 redirect_count;
    u8 *body_copy;
    u32 body_copy_size;
    char *kept_headers; // OS memory: every caller header as "name\0value\0"
    u32 kept_header_count;

    OsNetSocket sock;
};
OS_ENTITY_CHECK_FITS(OsHttpRequest);

// Splits an http, https, ws or wss URL. host needs host_capacity bytes, path path_capacity.
// 1 on success; 0 for another scheme, an empty host, a user-info part ('@' in the authority),
// a port that is not 1..65,535 digits-only, or a host or path that does not fit. An empty
// port (":" with no digits) means the scheme's default; the authority ends at '/', '?' or '#';
// the path is "/" when nothing follows the authority, and begins with "/" otherwise.
u32 os_url_split(const char *url, u32 *tls, char *host, u32 host_capacity, u16 *port, char *path,
                 u32 path_capacity);

// Starts a request; null for a null description, a null or empty URL, a refused URL or header
// (see the top), a full entity pool or when the network cannot start.
OsHttpRequest *os_http_start(const OsHttpRequestDesc *desc);
// A GET of url with all other fields zero.
OsHttpRequest *os_http_get(const char *url);
// As os_http_start; with a destination path the body of a 2xx response goes to that file
// (through "<destination>.part", moved over the destination once complete) instead of memory.
OsHttpRequest *os_http_start_ex(const OsHttpRequestDesc *desc, const char *destination_path);
// OS_HTTP_RUNNING, OS_HTTP_DONE or OS_HTTP_FAILED (also for null). Enforces the time-outs.
u32 os_http_poll(OsHttpRequest *r);
// The status once done, else -1 (also for null).
i32 os_http_status(OsHttpRequest *r);
// The error kind (OsHttpError) of a failed request; 0 otherwise.
u32 os_http_error(OsHttpRequest *r);
// Copies the body of a done in-memory request into a block from the allocator (zeroed,
// aligned to 16; data null for an empty body), releases the request and returns 1. Returns 0
// and releases nothing for null arguments, a download or a request that is not done. When the
// copy cannot be allocated it fills ok 0 and size 0, still releases the request, and returns 0.
u32 os_http_take_body(OsHttpRequest *r, OsFileData *out, Allocator *allocator);
// Stops a running request: it fails with OS_HTTP_ERROR_CANCELLED. Nothing for a finished one.
void os_http_cancel(OsHttpRequest *r);
// Gives up the handle. A second release does nothing.
void os_http_release(OsHttpRequest *r);

// Test hooks for the keep-alive pool: the idle limit (0 restores 30 s), the number of parked
// connections, how many of them a request could take now (the network thread has let go of the
// last answer's I/O: until then a take discards the connection), and discarding them all.
void os_http_pool_set_idle_limit_ms(u32 ms);
u32 os_http_pool_parked(void);
u32 os_http_pool_idle(void);
void os_http_pool_clear(void);

// Called by the network workers and the network layer.
void os_http_on_completion(OsHttpRequest *r, OsNetOp *op);
void os_http_free(OsHttpRequest *r);
void os_http_set_error(OsHttpRequest *r, u32 error);
// Response processing and its helpers (os_http_response.cpp).
void os_http_on_response_bytes(OsHttpRequest *r, u8 *bytes, u32 count, u32 closed);
u32 os_http_resolve_location(const char *location, u64 location_len, u32 *tls, char *host, u16 *port,
                             char *path);
void os_http_close_part(OsHttpRequest *r);
// Internal to the client: rebuilding the request text, the retry on a dead parked connection.
u32 os_http_build_request_text(OsHttpRequest *r, u32 method, const char *path, u32 keep_auth,
                               const void *body, u32 body_size);
void os_http_retry_fresh(OsHttpRequest *r);
// Forgets the last response: status -1, head, body mode, decoder, body (a new one is coming).
void os_http_reset_response(OsHttpRequest *r);
void os_http_stamp_progress(OsHttpRequest *r);
