// os_http_parse.h: the HTTP/1.x response head parser and the chunked body decoder (RFC 9112).
//
// Both work on untrusted bytes straight from the network and never read outside the given
// length. The parser is strict where laxness lets a peer smuggle or split messages: a field
// name is a token directly followed by ':', obsolete line folding and control bytes are
// refused, the version is HTTP/1.x. A bare LF is accepted as a line end (RFC 9112 §2.2).
#pragma once

#include "lib/base.h"

// A parsed header line; the pointers point into the parsed buffer.
struct OsHttpHeaderRef {
    const char *name;
    u64 name_len;
    const char *value; // without leading or trailing spaces and tabs
    u64 value_len;
};

enum {
    OS_HTTP_PARSE_ERROR = -1,
    OS_HTTP_PARSE_INCOMPLETE = -2,
};

// Parses a response head from buf[0..len). Returns the head's length (the body starts there),
// OS_HTTP_PARSE_INCOMPLETE while the empty line that ends it has not arrived, or
// OS_HTTP_PARSE_ERROR when it is malformed or has more than *header_count headers.
// last_len is the length given to the previous call on the same bytes (0 for the first), so a
// head arriving in pieces is scanned once. On success *header_count is the number parsed.
i64 os_http_parse_response(const char *buf, u64 len, u64 last_len, i32 *minor_version, i32 *status,
                           OsHttpHeaderRef *headers, u32 *header_count);

// Chunked body decoder; zero it before the first call.
struct OsHttpChunkedDecoder {
    u64 chunk_left;  // data bytes left in the current chunk
    u32 state;
    u32 size_digits; // hex digits read of the current chunk size
};

// Decodes buf[0..*size) in place: the decoded data moves to the front and *size becomes its
// length. Returns OS_HTTP_PARSE_INCOMPLETE when the body goes on, OS_HTTP_PARSE_ERROR for bad
// framing (a chunk size of more than 16 hex digits among it), or, once the last chunk and the
// trailer section have ended, the number of raw bytes that followed the end (they were left in
// place behind the decoded data).
i64 os_http_decode_chunked(OsHttpChunkedDecoder *d, char *buf, u64 *size);
// 1 once the zero-size last chunk has been read (only trailers may follow).
u32 os_http_chunked_last_seen(const OsHttpChunkedDecoder *d);
