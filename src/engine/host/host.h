// host.h: the typed message channel to a program that embeds or drives the engine. The
// channel exists only when the game declares host messages; this game declares none.
//
// Records travel both ways in batches: a 24-byte little-endian header {tag, request id, flags
// (bit 0 reply, bit 1 error reply), payload size, blob size, reserved 0}, the payload, the
// blob, padded to 8 bytes. Every outbound frame buffer starts with the hello (tag 0, the
// schema hash as its 8-byte payload); the host must send its own hello first.
//
// The host's batches are a peer's bytes: each record is checked against what is left of the
// batch (sizes summed in 64 bits) and against the game's schema before anything reads it. A
// refused record logs one ERROR per batch; a cut or oversized record drops the rest of its
// batch. A hello with another schema hash refuses everything the host sends for the run.
//
// The host may submit batches and install its send callback from any thread; receive, flush,
// the game's writes and requests run on the main thread.
#pragma once

#include "app/app.h"
#include "lib/base.h"

struct JxHostChannel;
struct JxEngineContext;

typedef void (*JxHostSendFunc)(const void *data, u64 size, void *user);

enum {
    JX_HOST_HEADER_SIZE = 24,
    JX_HOST_HELLO_SIZE = 32,
    JX_HOST_FLAG_REPLY = 1,
    JX_HOST_FLAG_ERROR = 2,
    JX_HOST_TAG_HELLO = 0,
    JX_HOST_TAG_ERROR = 1, // an error reply under this tag needs no schema entry
};

// Request states.
enum {
    JX_HOST_REQUEST_WAITING = 0,
    JX_HOST_REQUEST_ANSWERED = 1,
    JX_HOST_REQUEST_FAILED = 2, // an error reply, or no reply within the time-out
    JX_HOST_REQUEST_UNKNOWN = 3, // no such request, or settled before the last receive
};

struct JxHostChannelDesc {
    u32 buffer_size; // outbound frame buffer; 0: 4 MiB
    u64 schema_hash;
    const JxHostSchemaEntry *schema; // kept as given
    u32 schema_count;
    JxHostSendFunc send;
    void *send_user;
    u64 (*clock_ms)(void *user); // request ages; null: the monotonic clock
    void *clock_user;
};

// A settled request's reply; payload and blob stay valid until the next receive.
struct JxHostReply {
    u32 tag;
    u32 flags;
    u32 payload_size;
    u32 blob_size;
    const void *payload;
    const void *blob;
};

struct JxHostChannelStats {
    u64 received;  // records taken: the hello, messages and replies
    u64 refused;
    u64 unmatched; // replies to no waiting request
    u32 hello_received;
    u32 schema_differs;
};

// No memory for the outbound buffer is fatal; null for a null desc.
JxHostChannel *jx_host_channel_create(const JxHostChannelDesc *desc);
void jx_host_channel_destroy(JxHostChannel *channel);
// Frame start: validates the host's batch and hands each accepted message to hook.
void jx_host_channel_receive(JxHostChannel *channel,
                             void (*hook)(JxEngineContext *, const JxHostMessage *),
                             JxEngineContext *context);
// Frame end: sends what the game wrote.
void jx_host_channel_flush(JxHostChannel *channel);

// ---- The host's side ----------------------------------------------------------------------

void jx_host_channel_set_send(JxHostChannel *channel, JxHostSendFunc send, void *user);
// Appends bytes to the batch the next receive takes. 0 when the batch would pass 64 MiB or
// memory runs out (the bytes are dropped).
u32 jx_host_channel_submit(JxHostChannel *channel, const void *bytes, u64 size);

// ---- The game's side ----------------------------------------------------------------------

// Appends one record to this frame's outbound buffer; 0 when it does not fit.
u32 jx_host_channel_write(JxHostChannel *channel, u32 tag, u32 request_id, u32 flags, const void *payload,
                          u32 payload_size, const void *blob, u32 blob_size);
// Writes a request and keeps it waiting for the host's reply; timeout_ms 0 waits forever.
// Returns its id, 0 when the record does not fit or too many requests wait.
u32 jx_host_channel_request(JxHostChannel *channel, u32 tag, const void *payload, u32 payload_size,
                            u32 timeout_ms);
// The request's state; out (may be null) receives the reply once one was applied.
u32 jx_host_channel_request_state(JxHostChannel *channel, u32 id, JxHostReply *out);
JxHostChannelStats jx_host_channel_stats(const JxHostChannel *channel);
