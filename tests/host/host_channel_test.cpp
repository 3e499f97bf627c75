// The host message channel against batches a host could send: the hello, the schema checks,
// cut and oversized records, replies and requests, and what a flush sends.
#include "engine/host/host.h"

#include "support/log_watch.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

const u64 HASH = 0x1122334455667788ull;

// Tag 5 comes from the host with 4 bytes; tag 6 goes to the host; tag 7 is the host's reply.
const JxHostSchemaEntry SCHEMA[] = {
    {5, 4, 1},
    {6, 8, 0},
    {7, 4, 1},
};

struct Batch {
    std::vector<u8> bytes;

    Batch &record(u32 tag, u32 id, u32 flags, const std::string &payload, const std::string &blob = "",
                  u32 reserved = 0)
    {
        return raw(tag, id, flags, (u32)payload.size(), (u32)blob.size(), reserved, payload + blob);
    }
    // A header with any sizes, followed by body and padded to 8 bytes.
    Batch &raw(u32 tag, u32 id, u32 flags, u32 payload_size, u32 blob_size, u32 reserved, const std::string &body)
    {
        u32 h[6] = {tag, id, flags, payload_size, blob_size, reserved};
        const u8 *p = (const u8 *)h;
        bytes.insert(bytes.end(), p, p + sizeof h);
        bytes.insert(bytes.end(), body.begin(), body.end());
        while (bytes.size() % 8) bytes.push_back(0);
        return *this;
    }
    Batch &hello(u64 hash = HASH)
    {
        return record(JX_HOST_TAG_HELLO, 0, 0, std::string((const char *)&hash, 8));
    }
};

struct Seen {
    std::vector<JxHostMessage> messages;
    std::vector<std::string> payloads, blobs;
};

void remember(JxEngineContext *context, const JxHostMessage *m)
{
    Seen *seen = (Seen *)(void *)context;
    seen->messages.push_back(*m);
    seen->payloads.emplace_back((const char *)m->payload, m->payload_size);
    seen->blobs.emplace_back((const char *)m->blob, m->blob ? m->blob_size : 0);
}

struct Sent {
    std::vector<std::string> flushes;
};

void record_send(const void *data, u64 size, void *user)
{
    ((Sent *)user)->flushes.emplace_back((const char *)data, size);
}

u64 g_now_ms;
u64 test_clock(void *)
{
    return g_now_ms;
}

struct host_channel : ::testing::Test {
    JxHostChannel *ch = nullptr;
    Sent sent;

    void SetUp() override
    {
        g_now_ms = 1000;
        JxHostChannelDesc desc = {.buffer_size = 4096, .schema_hash = HASH, .schema = SCHEMA, .schema_count = 3,
                                  .clock_ms = test_clock};
        ch = jx_host_channel_create(&desc);
        ASSERT_NE(ch, nullptr);
    }
    void TearDown() override { jx_host_channel_destroy(ch); }

    Seen receive(const Batch &b)
    {
        EXPECT_EQ(jx_host_channel_submit(ch, b.bytes.data(), b.bytes.size()), 1u);
        Seen seen;
        jx_host_channel_receive(ch, remember, (JxEngineContext *)(void *)&seen);
        return seen;
    }
};

const char REFUSED[] = "host messages: refused a received record (tag ";

TEST_F(host_channel, validation_table)
{
    struct Case {
        const char *note;
        Batch batch;
        u32 delivered;      // messages handed to the hook
        const char *logged; // the one refusal line's end; null: none
        u64 refused;
    };
    const std::string four = "abcd";
    Case cases[] = {
        {"no hello first", Batch().record(5, 0, 0, four), 0, "5): no hello came first", 1},
        {"hello, then a message with a blob", Batch().hello().record(5, 0, 0, four, "blob!"), 1, nullptr, 0},
        {"a second hello", Batch().hello().hello().record(5, 0, 0, four), 1, "0): a second hello", 1},
        {"a cut second record: the first is delivered, the rest dropped",
         Batch().hello().record(5, 0, 0, four).raw(5, 0, 0, 4, 0, 0, ""), 1,
         "5): a record's sizes run past the batch (the rest of the batch is dropped)", 1},
        {"a truncated header",
         [] {
             Batch b = Batch().hello();
             b.bytes.insert(b.bytes.end(), {5, 0, 0, 0, 0, 0, 0, 0});
             return b;
         }(),
         0, "5): a truncated header ends the batch", 1},
        {"reserved not 0 drops the rest",
         Batch().hello().record(5, 0, 0, four, "", 1).record(5, 0, 0, four), 0,
         "5): a record's sizes run past the batch (the rest of the batch is dropped)", 1},
        // 0xFFFFFFF8 + 0x10 wraps to 8 in 32 bits, which the 8-byte body would satisfy.
        {"payload + blob near 2^32", Batch().hello().raw(5, 0, 0, 0xFFFFFFF8u, 0x10u, 0, "12345678"), 0,
         "5): a record's sizes run past the batch (the rest of the batch is dropped)", 1},
        {"an unknown tag", Batch().hello().record(9, 0, 0, four).record(5, 0, 0, four), 1, "9): an unknown tag", 1},
        {"a TO_HOST tag", Batch().hello().record(6, 0, 0, "12345678"), 0,
         "6): a TO_HOST message or the wrong payload size", 1},
        {"the wrong payload size, only the first refusal logged",
         Batch().hello().record(5, 0, 0, "abc").record(9, 0, 0, four), 0,
         "5): a TO_HOST message or the wrong payload size", 2},
        {"a reply under a TO_HOST tag", Batch().hello().record(6, 3, JX_HOST_FLAG_REPLY, "12345678"), 0,
         "6): a reply that is no FROM_HOST message of this size", 1},
    };
    for (Case &c : cases) {
        TearDown(); // a fresh channel per case
        SetUp();
        LogWatch watch;
        Seen seen = receive(c.batch);
        EXPECT_EQ(seen.messages.size(), c.delivered) << c.note;
        EXPECT_EQ(jx_host_channel_stats(ch).refused, c.refused) << c.note;
        if (c.logged) {
            EXPECT_EQ(watch.count(REFUSED), 1u) << c.note << "\n" << watch.text();
            EXPECT_EQ(watch.count(c.logged), 1u) << c.note << "\n" << watch.text();
        } else {
            EXPECT_EQ(watch.text(), "") << c.note;
        }
    }
}

TEST_F(host_channel, messages_arrive_in_order_with_payload_and_blob)
{
    Seen seen = receive(Batch().hello().record(5, 0, 0, "one!", "first blob").record(5, 0, 0, "two!"));
    ASSERT_EQ(seen.messages.size(), 2u);
    EXPECT_EQ(seen.payloads[0], "one!");
    EXPECT_EQ(seen.blobs[0], "first blob");
    EXPECT_EQ(seen.messages[0].blob_size, 10u);
    EXPECT_EQ(seen.payloads[1], "two!");
    EXPECT_EQ(seen.messages[1].blob_size, 0u);
    // Batches submitted in pieces are one batch.
    Batch b = Batch().record(5, 0, 0, "3rd!");
    jx_host_channel_submit(ch, b.bytes.data(), 10);
    Seen split = receive(Batch{std::vector<u8>(b.bytes.begin() + 10, b.bytes.end())});
    ASSERT_EQ(split.messages.size(), 1u);
    EXPECT_EQ(split.payloads[0], "3rd!");
    EXPECT_EQ(receive(Batch()).messages.size(), 0u); // nothing new
}

TEST_F(host_channel, a_hello_with_another_hash_refuses_everything_for_the_run)
{
    LogWatch watch;
    receive(Batch().hello(0x99).record(5, 0, 0, "abcd"));
    EXPECT_EQ(watch.count("host messages: the host was generated from another schema (hash 1122334455667788 here, "
                          "0000000000000099 from the host): rebuild both; everything it sends is refused"),
              1u)
        << watch.text();
    EXPECT_EQ(watch.count("5): the host's schema differs"), 1u);
    EXPECT_EQ(jx_host_channel_stats(ch).schema_differs, 1u);
    // The right hello later changes nothing.
    LogWatch later;
    Seen seen = receive(Batch().hello().record(5, 0, 0, "abcd"));
    EXPECT_EQ(seen.messages.size(), 0u);
    EXPECT_EQ(later.count("0): a second hello"), 1u) << later.text();
    EXPECT_EQ(jx_host_channel_stats(ch).refused, 4u);
}

TEST_F(host_channel, a_short_hello_shows_no_hash_of_the_host)
{
    LogWatch watch;
    receive(Batch().record(JX_HOST_TAG_HELLO, 0, 0, "abc"));
    EXPECT_EQ(watch.count("(hash 1122334455667788 here, none from the host)"), 1u) << watch.text();
    EXPECT_EQ(jx_host_channel_stats(ch).schema_differs, 1u);
}

TEST_F(host_channel, requests_are_answered_failed_or_timed_out)
{
    receive(Batch().hello());
    u32 answered = jx_host_channel_request(ch, 6, "12345678", 8, 0);
    u32 failed = jx_host_channel_request(ch, 6, "12345678", 8, 0);
    u32 error = jx_host_channel_request(ch, 6, "12345678", 8, 0);
    u32 slow = jx_host_channel_request(ch, 6, "12345678", 8, 500);
    u32 patient = jx_host_channel_request(ch, 6, "12345678", 8, 0);
    ASSERT_NE(answered, 0u);
    EXPECT_NE(answered, failed);

    g_now_ms += 501;
    LogWatch watch;
    Seen seen = receive(Batch()
                            .record(7, answered, JX_HOST_FLAG_REPLY, "done", "reply blob")
                            .record(7, failed, JX_HOST_FLAG_REPLY | JX_HOST_FLAG_ERROR, "nope")
                            .record(JX_HOST_TAG_ERROR, error, JX_HOST_FLAG_REPLY | JX_HOST_FLAG_ERROR, "any size")
                            .record(7, 4242, JX_HOST_FLAG_REPLY, "lost"));
    EXPECT_EQ(seen.messages.size(), 0u); // replies are no messages
    EXPECT_EQ(watch.count("host messages: a reply to request 4242 matches no pending request"), 1u) << watch.text();
    EXPECT_EQ(jx_host_channel_stats(ch).unmatched, 1u);

    JxHostReply reply = {};
    ASSERT_EQ(jx_host_channel_request_state(ch, answered, &reply), (u32)JX_HOST_REQUEST_ANSWERED);
    EXPECT_EQ(std::string((const char *)reply.payload, reply.payload_size), "done");
    EXPECT_EQ(std::string((const char *)reply.blob, reply.blob_size), "reply blob");
    EXPECT_EQ(jx_host_channel_request_state(ch, failed, nullptr), (u32)JX_HOST_REQUEST_FAILED);
    EXPECT_EQ(jx_host_channel_request_state(ch, error, nullptr), (u32)JX_HOST_REQUEST_FAILED);
    EXPECT_EQ(jx_host_channel_request_state(ch, slow, nullptr), (u32)JX_HOST_REQUEST_FAILED);
    EXPECT_EQ(jx_host_channel_request_state(ch, patient, nullptr), (u32)JX_HOST_REQUEST_WAITING);

    // A reply to a request that already timed out matches nothing; settled requests are gone
    // after the next receive.
    LogWatch late;
    receive(Batch().record(7, slow, JX_HOST_FLAG_REPLY, "late"));
    EXPECT_EQ(late.count("a reply to request " + std::to_string(slow) + " matches no pending request"), 1u);
    EXPECT_EQ(jx_host_channel_request_state(ch, answered, nullptr), (u32)JX_HOST_REQUEST_UNKNOWN);
    EXPECT_EQ(jx_host_channel_request_state(ch, patient, nullptr), (u32)JX_HOST_REQUEST_WAITING);
}

TEST_F(host_channel, the_first_flush_sends_the_hello_and_later_ones_start_after_it)
{
    jx_host_channel_flush(ch); // no callback yet: nothing to send to
    jx_host_channel_set_send(ch, record_send, &sent);
    jx_host_channel_flush(ch);
    ASSERT_EQ(sent.flushes.size(), 1u);
    ASSERT_EQ(sent.flushes[0].size(), (size_t)JX_HOST_HELLO_SIZE);
    u32 header[6];
    u64 hash;
    memcpy(header, sent.flushes[0].data(), 24);
    memcpy(&hash, sent.flushes[0].data() + 24, 8);
    EXPECT_EQ(header[0], 0u);
    EXPECT_EQ(header[3], 8u);
    EXPECT_EQ(hash, HASH);

    jx_host_channel_flush(ch); // nothing after the hello: nothing sent
    EXPECT_EQ(sent.flushes.size(), 1u);

    ASSERT_EQ(jx_host_channel_write(ch, 6, 0, 0, "12345678", 8, "xyz", 3), 1u);
    jx_host_channel_flush(ch);
    ASSERT_EQ(sent.flushes.size(), 2u);
    ASSERT_EQ(sent.flushes[1].size(), 40u); // 24 + 8 + 3, padded to 8
    memcpy(header, sent.flushes[1].data(), 24);
    EXPECT_EQ(header[0], 6u);
    EXPECT_EQ(header[3], 8u);
    EXPECT_EQ(header[4], 3u);
    EXPECT_EQ(sent.flushes[1].substr(24, 11), "12345678xyz");
    EXPECT_EQ(sent.flushes[1].substr(35), std::string(5, '\0'));
}

TEST_F(host_channel, a_full_outbound_buffer_refuses_the_write)
{
    std::string big(4096 - JX_HOST_HELLO_SIZE - JX_HOST_HEADER_SIZE, 'x');
    EXPECT_EQ(jx_host_channel_write(ch, 6, 0, 0, big.data(), (u32)big.size(), nullptr, 0), 1u);
    EXPECT_EQ(jx_host_channel_write(ch, 6, 0, 0, "1", 1, nullptr, 0), 0u);
    EXPECT_EQ(jx_host_channel_request(ch, 6, "1", 1, 0), 0u);
    jx_host_channel_flush(ch);
    EXPECT_EQ(jx_host_channel_write(ch, 6, 0, 0, "1", 1, nullptr, 0), 1u);
}

TEST_F(host_channel, a_batch_past_64_mib_is_refused_whole)
{
    std::vector<u8> half((32u << 20), 0);
    EXPECT_EQ(jx_host_channel_submit(ch, half.data(), half.size()), 1u);
    EXPECT_EQ(jx_host_channel_submit(ch, half.data(), half.size()), 1u);
    EXPECT_EQ(jx_host_channel_submit(ch, half.data(), 1), 0u);
    // What was taken arrives: zeros read as a hello with no payload, refused once.
    Seen seen = receive(Batch());
    EXPECT_EQ(seen.messages.size(), 0u);
    EXPECT_EQ(jx_host_channel_stats(ch).schema_differs, 1u);
    EXPECT_EQ(jx_host_channel_submit(ch, half.data(), 1), 1u); // the next batch starts empty
}

// The reply whose copy would read 4 GiB past the batch if its sizes wrapped in 32 bits.
TEST_F(host_channel, an_error_reply_with_sizes_near_2_32_is_never_copied)
{
    receive(Batch().hello());
    u32 id = jx_host_channel_request(ch, 6, "12345678", 8, 0);
    LogWatch watch;
    receive(Batch().raw(JX_HOST_TAG_ERROR, id, JX_HOST_FLAG_REPLY | JX_HOST_FLAG_ERROR, 0xFFFFFFF8u, 0x10u, 0,
                        "12345678"));
    EXPECT_EQ(watch.count("1): a record's sizes run past the batch"), 1u) << watch.text();
    EXPECT_EQ(jx_host_channel_request_state(ch, id, nullptr), (u32)JX_HOST_REQUEST_WAITING);
}

} // namespace
