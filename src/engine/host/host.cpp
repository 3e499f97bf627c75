// The host message channel: batch validation, pending requests, the frame's accepted
// messages and the outbound frame buffer.
#include "engine/host/host.h"

#include "lib/memory.h"
#include "os/os_log.h"
#include "os/os_memory.h"
#include "os/os_thread.h"
#include "os/os_time.h"

#include <string.h>

// Carries tagged binary records between the game and its host. The host appends bytes with
// jx_host_channel_submit; jx_host_channel_receive swaps the two inbound buffers, walks the batch
// record by record, and either settles a pending request or queues a message for the hook.
// Outgoing writes and requests gather in one fixed buffer that jx_host_channel_flush passes to the
// send callback. Nothing but a matching hello opens the inbound side. Message and reply pointers
// hold only until the next receive, which recycles the memory behind them.
static const u32 HOST_BUFFER_DEFAULT = 4u << 20;
// Limits what one inbound buffer can gather between two receives.
static const u64 HOST_INBOUND_MAX = 64ull << 20;
// Room for a whole batch of the smallest records (40-byte entries for every 24 bytes, grown by
// doubling) and the reply copies, so no batch a host can submit runs the frame arena out.
static const u64 HOST_FRAME_RESERVE = 1ull << 30;
static const u64 HOST_INBOUND_FIRST = 64ull << 10;
// Settled requests count against this too, until the next receive drops them.
static const u32 HOST_MAX_PENDING = 1024;

struct HostInbound {
    u8 *bytes;
    u64 size;
    u64 capacity;
};

struct HostPending {
    u32 id;
    u32 state;
    u64 sent_ms;
    // Zero means the request never times out.
    u32 timeout_ms;
    // Its payload and blob point into the frame arena, so they die at the next receive.
    JxHostReply reply;
};

struct JxHostChannel {
    Arena *arena;       // the channel and its request table
    Arena *frame_arena; // this frame's accepted messages and reply copies
    u64 schema_hash;
    // Only the pointer is kept: the table must outlive the channel.
    const JxHostSchemaEntry *schema;
    u32 schema_count;
    u64 (*clock_ms)(void *user);
    void *clock_user;

    OsMutex *inbound_lock; // also guards the send callback
    // One buffer fills under the lock while the other is read without it.
    HostInbound inbound[2];
    u32 filling; // the buffer the host appends to
    JxHostSendFunc send;
    void *send_user;

    // The first JX_HOST_HELLO_SIZE bytes hold the hello for the channel's whole life; frame
    // records start after it.
    u8 *outbound;
    u32 outbound_size;
    u32 write_position;
    u32 hello_sent;

    OsMutex *request_lock;
    HostPending *pending;
    u32 pending_count;
    u32 next_request_id;

    JxHostMessage *messages;
    u32 message_count;
    u32 message_capacity;

    JxHostChannelStats stats;
};

// Copied byte for byte to and from the stream, so field order, widths and byte order are the wire
// format.
struct HostRecord {
    u32 tag, request_id, flags, payload_size, blob_size, reserved;
};

static u32 read_u32(const u8 *p)
{
    // Copied rather than dereferenced because p may be unaligned.
    u32 v;
    memcpy(&v, p, 4);
    return v;
}

static u64 channel_now_ms(const JxHostChannel *ch)
{
    return ch->clock_ms ? ch->clock_ms(ch->clock_user) : os_now_ns() / 1000000ull;
}

static u64 round_up8(u64 v)
{
    return (v + 7) & ~7ull;
}

static const JxHostSchemaEntry *schema_find(const JxHostChannel *ch, u32 tag)
{
    for (u32 i = 0; i < ch->schema_count; ++i)
        if (ch->schema[i].tag == tag) return &ch->schema[i];
    return nullptr;
}

// ---- Outbound ------------------------------------------------------------------------------

static u32 outbound_append(JxHostChannel *ch, const HostRecord *h, const void *payload, const void *blob)
{
    // Appends the whole record or nothing. The sum is in 64 bits so large sizes cannot wrap past
    // the space check. A 5-byte payload after the 24-byte header uses 29 bytes, rounded to 32.
    u64 size = round_up8((u64)JX_HOST_HEADER_SIZE + h->payload_size + h->blob_size);
    if (size > (u64)ch->outbound_size - ch->write_position) return 0;
    u8 *p = ch->outbound + ch->write_position;
    memcpy(p, h, JX_HOST_HEADER_SIZE);
    if (h->payload_size) memcpy(p + JX_HOST_HEADER_SIZE, payload, h->payload_size);
    if (h->blob_size) memcpy(p + JX_HOST_HEADER_SIZE + h->payload_size, blob, h->blob_size);
    u64 used = (u64)JX_HOST_HEADER_SIZE + h->payload_size + h->blob_size;
    // Zeroes the padding (3 bytes in that case) so no bytes of an earlier frame go out with it.
    memset(p + used, 0, size - used);
    ch->write_position += (u32)size;
    return 1;
}

// ---- Public: life --------------------------------------------------------------------------

JxHostChannel *jx_host_channel_create(const JxHostChannelDesc *desc)
{
    if (!desc) return nullptr;
    u32 buffer_size = desc->buffer_size ? desc->buffer_size : HOST_BUFFER_DEFAULT;
    // The hello must always fit.
    if (buffer_size < JX_HOST_HELLO_SIZE) buffer_size = JX_HOST_HELLO_SIZE;
    Arena *arena = arena_create(256ull << 20, 256ull << 10, __FILE__, __LINE__);
    Arena *frame_arena = arena_create(HOST_FRAME_RESERVE, 256ull << 10, __FILE__, __LINE__);
    JX_ASSERTF(arena && frame_arena, "assert triggered: host channel: no memory for its arenas");
    arena_set_name(arena, "jx: host channel");
    arena_set_name(frame_arena, "jx: host channel frame");
    JxHostChannel *ch = (JxHostChannel *)arena_alloc(arena, sizeof(JxHostChannel), alignof(JxHostChannel), 1);
    ch->arena = arena;
    ch->frame_arena = frame_arena;
    ch->schema_hash = desc->schema_hash;
    ch->schema = desc->schema;
    // Without a table the count is forced to 0, so schema_find never reads through the null
    // pointer.
    ch->schema_count = desc->schema ? desc->schema_count : 0;
    ch->clock_ms = desc->clock_ms;
    ch->clock_user = desc->clock_user;
    ch->send = desc->send;
    ch->send_user = desc->send_user;
    ch->inbound_lock = os_mutex_create();
    ch->request_lock = os_mutex_create();
    ch->pending = (HostPending *)arena_alloc(arena, sizeof(HostPending) * HOST_MAX_PENDING, alignof(HostPending), 1);
    // Ids start at 1 because jx_host_channel_request returns 0 for failure.
    ch->next_request_id = 1;

    ch->outbound = (u8 *)os_mem_alloc(buffer_size);
    JX_ASSERTF(ch->outbound != nullptr, "assert triggered: host channel: no memory for its % outbound frame buffer",
               fmt_bytes(buffer_size));
    ch->outbound_size = buffer_size;
    HostRecord hello = {.tag = JX_HOST_TAG_HELLO, .payload_size = 8};
    // Written once, at the front; jx_host_channel_flush rewinds to just behind it.
    outbound_append(ch, &hello, &ch->schema_hash, nullptr);
    return ch;
}

void jx_host_channel_destroy(JxHostChannel *ch)
{
    if (!ch) return;
    for (HostInbound &in : ch->inbound) os_mem_release(in.bytes);
    os_mem_release(ch->outbound);
    os_mutex_destroy(ch->inbound_lock);
    os_mutex_destroy(ch->request_lock);
    arena_destroy(ch->frame_arena);
    // The channel itself lives in this arena, so it has to go last.
    arena_destroy(ch->arena);
}

// ---- Public: the host's side ---------------------------------------------------------------

void jx_host_channel_set_send(JxHostChannel *ch, JxHostSendFunc send, void *user)
{
    if (!ch) return;
    // Function and user pointer change together under the lock, so a flush cannot pair one with
    // the other's predecessor.
    os_mutex_lock(ch->inbound_lock);
    ch->send = send;
    ch->send_user = user;
    os_mutex_unlock(ch->inbound_lock);
}

u32 jx_host_channel_submit(JxHostChannel *ch, const void *bytes, u64 size)
{
    // An empty submit is accepted even with a null pointer.
    if (!ch || (size && !bytes)) return 0;
    os_mutex_lock(ch->inbound_lock);
    HostInbound *in = &ch->inbound[ch->filling];
    // The stored size never exceeds the limit, so the subtraction cannot wrap. A refused submit
    // adds nothing and leaves earlier bytes in place.
    u32 ok = size <= HOST_INBOUND_MAX - in->size;
    if (ok && in->size + size > in->capacity) {
        // Doubles from 64 KiB: a first submit of 100 KiB allocates 128 KiB.
        u64 capacity = in->capacity ? in->capacity : HOST_INBOUND_FIRST;
        while (capacity < in->size + size) capacity *= 2;
        // The old buffer is released only after the copy, so a failed allocation loses nothing
        // already submitted.
        u8 *grown = (u8 *)os_mem_alloc(capacity);
        if (grown) {
            if (in->size) memcpy(grown, in->bytes, in->size);
            os_mem_release(in->bytes);
            in->bytes = grown;
            in->capacity = capacity;
        } else {
            ok = 0;
        }
    }
    if (ok && size) {
        memcpy(in->bytes + in->size, bytes, size);
        in->size += size;
    }
    os_mutex_unlock(ch->inbound_lock);
    return ok;
}

// ---- Receive -------------------------------------------------------------------------------

// Drops the requests that settled before this receive (their copies go with the frame arena)
// and times out the waiting ones.
static void requests_begin_frame(JxHostChannel *ch)
{
    os_mutex_lock(ch->request_lock);
    // Resetting and dropping settled entries share one lock hold; otherwise
    // jx_host_channel_request_state could hand out a reply whose bytes are gone.
    arena_reset(ch->frame_arena);
    u32 kept = 0;
    for (u32 i = 0; i < ch->pending_count; ++i)
        if (ch->pending[i].state == JX_HOST_REQUEST_WAITING) ch->pending[kept++] = ch->pending[i];
    ch->pending_count = kept;
    u64 now = channel_now_ms(ch);
    for (u32 i = 0; i < kept; ++i) {
        HostPending *p = &ch->pending[i];
        // The now > sent_ms test keeps a clock that stepped back from wrapping the unsigned
        // difference. A 1000 ms timeout sent at 5000 fails from 6001 on. This runs after the
        // compaction, so the failed state stays visible until the next receive.
        if (p->timeout_ms > 0 && now > p->sent_ms && now - p->sent_ms > p->timeout_ms) p->state = JX_HOST_REQUEST_FAILED;
    }
    os_mutex_unlock(ch->request_lock);
}

static void *frame_copy(JxHostChannel *ch, const void *bytes, u32 size)
{
    if (!size) return nullptr;
    // The copy is 8-byte aligned, which a blob in the batch need not be, since it directly follows
    // its payload.
    void *copy = arena_alloc(ch->frame_arena, size, 8, 0);
    memcpy(copy, bytes, size);
    return copy;
}

static void apply_reply(JxHostChannel *ch, const HostRecord *h, const u8 *payload, const u8 *blob)
{
    os_mutex_lock(ch->request_lock);
    HostPending *match = nullptr;
    // Newest first, and only waiting entries match: a second reply, or one arriving after the
    // timeout, counts as unmatched.
    for (u32 i = ch->pending_count; i-- > 0 && !match;)
        if (ch->pending[i].id == h->request_id && ch->pending[i].state == JX_HOST_REQUEST_WAITING)
            match = &ch->pending[i];
    if (match) {
        match->reply = JxHostReply{
            .tag = h->tag,
            .flags = h->flags,
            .payload_size = h->payload_size,
            .blob_size = h->blob_size,
            .payload = frame_copy(ch, payload, h->payload_size),
            .blob = frame_copy(ch, blob, h->blob_size),
        };
        // An error reply fails the request but keeps its payload and blob for the caller to read.
        match->state = (h->flags & JX_HOST_FLAG_ERROR) ? JX_HOST_REQUEST_FAILED : JX_HOST_REQUEST_ANSWERED;
    }
    os_mutex_unlock(ch->request_lock);
    // Outside the lock match serves only as a yes or no; the entry is not touched.
    if (match) {
        ch->stats.received += 1;
        return;
    }
    ch->stats.unmatched += 1;
    JX_LOG_ERROR("host", "host messages: a reply to request % matches no pending request", h->request_id);
}

static void append_message(JxHostChannel *ch, const HostRecord *h, const u8 *payload, const u8 *blob)
{
    if (ch->message_count == ch->message_capacity) {
        // Outgrown arrays stay in the frame arena until its next reset, so growing from 64 to 256
        // messages holds 64 + 128 + 256 entries.
        u32 capacity = ch->message_capacity ? ch->message_capacity * 2 : 64;
        JxHostMessage *grown =
            (JxHostMessage *)arena_alloc(ch->frame_arena, sizeof(JxHostMessage) * capacity, alignof(JxHostMessage), 0);
        if (ch->message_count) memcpy(grown, ch->messages, sizeof(JxHostMessage) * ch->message_count);
        ch->messages = grown;
        ch->message_capacity = capacity;
    }
    // Payload and blob are not copied; they point into the batch buffer, which is not refilled
    // before the next receive.
    ch->messages[ch->message_count++] = JxHostMessage{
        .tag = h->tag,
        .request_id = h->request_id,
        .flags = h->flags,
        .payload_size = h->payload_size,
        .payload = payload,
        .blob = blob,
        .blob_size = h->blob_size,
    };
    ch->stats.received += 1;
}

// The hello's verdict: received, or a schema that differs for the rest of the run.
static void take_hello(JxHostChannel *ch, const HostRecord *h, const u8 *payload)
{
    u64 theirs = 0;
    // A longer payload still yields a hash for the log, but only one of exactly 8 bytes can be
    // accepted.
    if (h->payload_size >= 8) memcpy(&theirs, payload, 8);
    if (h->payload_size == 8 && theirs == ch->schema_hash) {
        ch->stats.hello_received = 1;
        ch->stats.received += 1;
        return;
    }
    ch->stats.schema_differs = 1;
    // Counted here because take_record returns null for a hello it has judged, so walk_batch does
    // not count it.
    ch->stats.refused += 1;
    // A payload too short to hold a hash has none to show.
    if (h->payload_size >= 8)
        JX_LOG_ERROR("host",
                     "host messages: the host was generated from another schema (hash % here, % from the "
                     "host): rebuild both; everything it sends is refused",
                     fmt_hex(ch->schema_hash, 16), fmt_hex(theirs, 16));
    else
        JX_LOG_ERROR("host",
                     "host messages: the host was generated from another schema (hash % here, none from the "
                     "host): rebuild both; everything it sends is refused",
                     fmt_hex(ch->schema_hash, 16));
}

// Why a record after the hello is refused, or null when it is taken.
static const char *take_record(JxHostChannel *ch, const HostRecord *h, const u8 *payload, const u8 *blob)
{
    if (h->tag == JX_HOST_TAG_HELLO) {
        // The first hello settles the matter either way; a later one cannot repair a schema
        // mismatch.
        if (ch->stats.hello_received || ch->stats.schema_differs) return "a second hello";
        take_hello(ch, h, payload);
        return nullptr;
    }
    if (ch->stats.schema_differs) return "the host's schema differs";
    if (!ch->stats.hello_received) return "no hello came first";
    const JxHostSchemaEntry *entry = schema_find(ch, h->tag);
    if (h->flags & JX_HOST_FLAG_REPLY) {
        // An error reply with the error tag needs no schema entry and may have any payload size.
        bool error_reply = (h->flags & JX_HOST_FLAG_ERROR) && h->tag == JX_HOST_TAG_ERROR;
        if (!error_reply && !(entry && entry->from_host && entry->payload_size == h->payload_size))
            return "a reply that is no FROM_HOST message of this size";
        apply_reply(ch, h, payload, blob);
        return nullptr;
    }
    if (!entry) return "an unknown tag";
    // The payload size must match the schema exactly; the blob size is not checked against it.
    if (!entry->from_host || entry->payload_size != h->payload_size)
        return "a TO_HOST message or the wrong payload size";
    append_message(ch, h, payload, blob);
    return nullptr;
}

static void walk_batch(JxHostChannel *ch, const u8 *bytes, u64 size)
{
    // Each refused record is counted, but only the first in a batch is logged, so a bad batch
    // cannot flood the log.
    u32 logged = 0;
    u64 at = 0;
    while (at < size) {
        u64 left = size - at;
        const u8 *p = bytes + at;
        const char *reason = nullptr;
        bool stop = false;
        HostRecord h = {};
        if (left < JX_HOST_HEADER_SIZE) {
            // Four bytes are enough to name the tag in the log; with fewer it stays 0.
            if (left >= 4) h.tag = read_u32(p);
            reason = "a truncated header ends the batch";
            stop = true;
        } else {
            memcpy(&h, p, JX_HOST_HEADER_SIZE);
            // In 64 bits: a peer's sizes near 2^32 must not wrap past this check.
            u64 body = (u64)h.payload_size + (u64)h.blob_size;
            // left is at least a header here, so the subtraction cannot wrap. With sizes that
            // cannot be believed the start of the next record is unknown, hence the stop.
            if (body > left - JX_HOST_HEADER_SIZE || h.reserved != 0) {
                reason = "a record's sizes run past the batch (the rest of the batch is dropped)";
                stop = true;
            } else {
                const u8 *payload = p + JX_HOST_HEADER_SIZE;
                reason = take_record(ch, &h, payload, payload + h.payload_size);
            }
        }
        if (reason) {
            ch->stats.refused += 1;
            if (!logged) JX_LOG_ERROR("host", "host messages: refused a received record (tag %): %", h.tag, reason);
            logged = 1;
        }
        if (stop) break;
        u64 rounded = round_up8((u64)JX_HOST_HEADER_SIZE + h.payload_size + h.blob_size);
        // The last record may come without its padding: with 29 bytes left, the rounded 32 is cut
        // to 29 and the loop ends.
        at += rounded < left ? rounded : left;
    }
}

void jx_host_channel_receive(JxHostChannel *ch, void (*hook)(JxEngineContext *, const JxHostMessage *),
                             JxEngineContext *context)
{
    if (!ch) return;
    os_mutex_lock(ch->inbound_lock);
    // Takes the filled buffer and points the host at the other one, emptied but with its capacity
    // kept. After the unlock the batch is read without the lock, so receives must not overlap.
    HostInbound *batch = &ch->inbound[ch->filling];
    ch->filling ^= 1;
    ch->inbound[ch->filling].size = 0;
    os_mutex_unlock(ch->inbound_lock);

    requests_begin_frame(ch);
    // The old array lay in the frame arena that was just reset; keeping the pointer would let
    // append_message write into reused memory.
    ch->messages = nullptr;
    ch->message_count = 0;
    ch->message_capacity = 0;
    walk_batch(ch, batch->bytes, batch->size);
    // Hooks run after the whole batch is walked, so replies anywhere in it are already settled and
    // the message array no longer moves.
    for (u32 i = 0; hook && i < ch->message_count; ++i) hook(context, &ch->messages[i]);
}

// ---- Flush and the game's side -------------------------------------------------------------

void jx_host_channel_flush(JxHostChannel *ch)
{
    if (!ch) return;
    os_mutex_lock(ch->inbound_lock);
    // Copied out so the callback runs without the lock and may itself submit or replace the
    // callback.
    JxHostSendFunc send = ch->send;
    void *user = ch->send_user;
    os_mutex_unlock(ch->inbound_lock);
    // The first flush with a callback sends from byte 0, hello included; later ones start after
    // the hello and are skipped when no record was written.
    if (send && (ch->write_position > JX_HOST_HELLO_SIZE || !ch->hello_sent)) {
        u32 from = ch->hello_sent ? (u32)JX_HOST_HELLO_SIZE : 0u;
        send(ch->outbound + from, ch->write_position - from, user);
        ch->hello_sent = 1;
    }
    // Rewinds even when no callback is set, so that frame's records are dropped while the hello
    // stays for later.
    ch->write_position = JX_HOST_HELLO_SIZE;
}

u32 jx_host_channel_write(JxHostChannel *ch, u32 tag, u32 request_id, u32 flags, const void *payload,
                          u32 payload_size, const void *blob, u32 blob_size)
{
    // A size with a null pointer is refused; a return of 0 also means the record did not fit in
    // this frame's buffer.
    if (!ch || (payload_size && !payload) || (blob_size && !blob)) return 0;
    HostRecord h = {tag, request_id, flags, payload_size, blob_size, 0};
    return outbound_append(ch, &h, payload, blob);
}

u32 jx_host_channel_request(JxHostChannel *ch, u32 tag, const void *payload, u32 payload_size, u32 timeout_ms)
{
    if (!ch) return 0;
    os_mutex_lock(ch->request_lock);
    u32 id = 0;
    if (ch->pending_count < HOST_MAX_PENDING) {
        id = ch->next_request_id;
        // The id and table entry are taken only once the record is in the buffer, so a failed
        // write uses up neither.
        if (jx_host_channel_write(ch, tag, id, 0, payload, payload_size, nullptr, 0)) {
            // Wraps from 0xFFFFFFFF to 1, skipping the failure value 0.
            ch->next_request_id = id == 0xFFFFFFFFu ? 1 : id + 1;
            ch->pending[ch->pending_count++] = HostPending{
                .id = id,
                .state = JX_HOST_REQUEST_WAITING,
                .sent_ms = channel_now_ms(ch),
                .timeout_ms = timeout_ms,
                .reply = {},
            };
        } else {
            id = 0;
        }
    }
    os_mutex_unlock(ch->request_lock);
    return id;
}

u32 jx_host_channel_request_state(JxHostChannel *ch, u32 id, JxHostReply *out)
{
    if (!ch) return JX_HOST_REQUEST_UNKNOWN;
    os_mutex_lock(ch->request_lock);
    u32 state = JX_HOST_REQUEST_UNKNOWN;
    // Searches newest first. A settled request reports its state until the next receive drops it,
    // after which the id is unknown.
    for (u32 i = ch->pending_count; i-- > 0 && state == JX_HOST_REQUEST_UNKNOWN;) {
        if (ch->pending[i].id != id) continue;
        state = ch->pending[i].state;
        if (out) *out = ch->pending[i].reply;
    }
    os_mutex_unlock(ch->request_lock);
    return state;
}

JxHostChannelStats jx_host_channel_stats(const JxHostChannel *ch)
{
    return ch ? ch->stats : JxHostChannelStats{};
}
