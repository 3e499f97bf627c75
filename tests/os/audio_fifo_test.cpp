/*
 * Checks a bounded ring of integers and a byte FIFO that moves data in whole packets. The ring is
 * compared after each random step with a std::deque. Bytes written to the FIFO gather into
 * packets, and a read hands out full packets in the order they were filled, or nothing. A FIFO
 * must be initialised over caller-owned storage before use and destroyed before that storage goes
 * away. One test puts writer and reader on separate threads, and the fatal cases match the text of
 * the assertion.
 */
#include "os/audio_fifo.h"

#include "support/death.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <thread>
#include <vector>

namespace {

// A FIFO of packets of `packet_bytes` over storage of its own.
struct TestFifo {
    // The storage is declared first so that it exists when the constructor hands it to the FIFO.
    // It also outlives the destroy call, since a destructor's body runs before members are torn
    // down.
    std::vector<u8> storage;
    AudioFifo fifo{};
    TestFifo(i32 packet_bytes, i32 packets) : storage((size_t)(packet_bytes * packets))
    {
        os_audio_fifo_init(&fifo, packet_bytes, packets, storage.data());
    }
    ~TestFifo() { audio_fifo_destroy(&fifo); }
};

std::vector<u8> bytes_from(u8 first, size_t n)
{
    std::vector<u8> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = (u8)(first + i);
    return v;
}

} // namespace

// The ring against a plain queue, over random pushes and pops that wrap many times.
TEST(audio_ring, matches_a_queue_model)
{
    // With a capacity of 1 every accepted push fills the ring and every successful pop empties it,
    // so both limits are hit constantly.
    for (i32 capacity : {1, 5, 1023}) {
        AudioRing ring;
        audio_ring_init(&ring, capacity);
        std::deque<i32> model;
        // The fixed seed makes a failing step repeat on the next run.
        std::mt19937 rng(7);
        for (i32 step = 0; step < 20000; ++step) {
            if (rng() % 2) {
                b32 pushed = audio_ring_push(&ring, step);
                EXPECT_EQ(pushed, (b32)((i32)model.size() < capacity));
                if (pushed) model.push_back(step);
            } else {
                i32 v = -1;
                b32 popped = audio_ring_pop(&ring, &v);
                // Must stop the test on a mismatch, because front() on an empty deque is
                // undefined.
                ASSERT_EQ(popped, (b32)!model.empty());
                if (popped) {
                    EXPECT_EQ(v, model.front());
                    model.pop_front();
                }
            }
            ASSERT_EQ(audio_ring_count(&ring), (i32)model.size()) << "capacity " << capacity;
            ASSERT_EQ(audio_ring_full(&ring), (b32)((i32)model.size() == capacity));
            ASSERT_EQ(audio_ring_empty(&ring), (b32)model.empty());
        }
    }
}

TEST(audio_ring, capacity_past_the_slots_is_fatal)
{
    AudioRing ring;
    audio_ring_init(&ring, AUDIO_RING_MAX_SLOTS - 1);
    // The ring holds one slot more than its capacity, so the largest capacity is
    // AUDIO_RING_MAX_SLOTS - 1.
    EXPECT_EQ(ring.num, AUDIO_RING_MAX_SLOTS);
    EXPECT_DEATH(audio_ring_init(&ring, AUDIO_RING_MAX_SLOTS),
                 literal_regex("assert triggered: (num_slots + 1) <= AUDIO_RING_MAX_SLOTS"));
}

TEST(audio_fifo, partial_packet_waits_and_reads_keep_fill_order)
{
    TestFifo t(8, 4);
    std::vector<u8> a = bytes_from(1, 5), b = bytes_from(100, 11);
    std::vector<u8> out(16, 0xEE);

    EXPECT_EQ(audio_fifo_write(&t.fifo, a.data(), 5), 5);
    // Three untouched packets of 8 bytes plus the 3 bytes left in the started one: 27.
    EXPECT_EQ(audio_fifo_writable_bytes(&t.fifo), 3 * 8 + 3);
    EXPECT_EQ(audio_fifo_read(&t.fifo, out.data(), 8), 0) << "a partly filled packet is not readable";

    // Of these 11 bytes, 3 complete the first packet and 8 fill the second, so 16 become readable.
    EXPECT_EQ(audio_fifo_write(&t.fifo, b.data(), 11), 11);
    EXPECT_EQ(audio_fifo_read(&t.fifo, out.data(), 16), 16);
    std::vector<u8> want;
    for (const std::vector<u8> *part : {&a, &b})
        for (u8 x : *part) want.push_back(x);
    EXPECT_EQ(out, want);
    EXPECT_EQ(audio_fifo_writable_bytes(&t.fifo), 32);
}

TEST(audio_fifo, too_few_packets_takes_nothing)
{
    TestFifo t(4, 4);
    std::vector<u8> data = bytes_from(10, 12);
    ASSERT_EQ(audio_fifo_write(&t.fifo, data.data(), 12), 12);
    std::vector<u8> out(16, 0xEE);
    // Three packets are ready and four are asked for. A read is all or nothing, so it returns 0
    // rather than 12.
    EXPECT_EQ(audio_fifo_read(&t.fifo, out.data(), 16), 0);
    EXPECT_EQ(out, std::vector<u8>(16, 0xEE)) << "nothing copied";
    EXPECT_EQ(audio_fifo_read(&t.fifo, out.data(), 12), 12) << "the three packets are still there";
    EXPECT_EQ(std::vector<u8>(out.begin(), out.begin() + 12), data);
}

TEST(audio_fifo, full_fifo_takes_what_fits_then_nothing)
{
    TestFifo t(4, 3);
    std::vector<u8> data = bytes_from(0, 20);
    EXPECT_EQ(audio_fifo_write(&t.fifo, data.data(), 20), 12);
    EXPECT_EQ(audio_fifo_writable_bytes(&t.fifo), 0);
    EXPECT_EQ(audio_fifo_write(&t.fifo, data.data(), 4), 0);

    std::vector<u8> out(4);
    ASSERT_EQ(audio_fifo_read(&t.fifo, out.data(), 4), 4);
    EXPECT_EQ(audio_fifo_writable_bytes(&t.fifo), 4);
    // One packet was freed, so only bytes 12 to 15 of the 8 offered go in, and they queue behind
    // the two packets still waiting.
    EXPECT_EQ(audio_fifo_write(&t.fifo, data.data() + 12, 8), 4);
    std::vector<u8> rest(8);
    ASSERT_EQ(audio_fifo_read(&t.fifo, rest.data(), 8), 8);
    EXPECT_EQ(rest, std::vector<u8>(data.begin() + 4, data.begin() + 12));
}

TEST(audio_fifo, destroyed_fifo_reads_nothing)
{
    std::vector<u8> storage(16);
    AudioFifo fifo{};
    os_audio_fifo_init(&fifo, 4, 4, storage.data());
    u8 in[4] = {1, 2, 3, 4}, out[4] = {};
    // A full packet is ready before the destroy, so the 0 below cannot come from an empty FIFO.
    ASSERT_EQ(audio_fifo_write(&fifo, in, 4), 4);
    audio_fifo_destroy(&fifo);
    EXPECT_EQ(audio_fifo_read(&fifo, out, 4), 0);
}

TEST(audio_fifo, misuse_is_fatal)
{
    std::vector<u8> storage(64);
    AudioFifo fifo{};
    // EXPECT_DEATH runs its statement in a child process, so the FIFO here stays untouched until
    // the real init below.
    EXPECT_DEATH(os_audio_fifo_init(&fifo, 0, 4, storage.data()),
                 literal_regex("assert triggered: (packet_size > 0) && (num_packets > 0)"));
    EXPECT_DEATH(os_audio_fifo_init(&fifo, 16, 0, storage.data()),
                 literal_regex("assert triggered: (packet_size > 0) && (num_packets > 0)"));
    os_audio_fifo_init(&fifo, 16, 4, storage.data());
    u8 out[128];
    EXPECT_DEATH(audio_fifo_read(&fifo, out, 24),
                 literal_regex("assert triggered: 0 == (num_bytes % fifo->packet_size)"));
    // 80 is a multiple of 16 and passes the first check, but it exceeds the 64 bytes the FIFO can
    // ever hold.
    EXPECT_DEATH(audio_fifo_read(&fifo, out, 80),
                 literal_regex("assert triggered: num_bytes <= (fifo->packet_size * fifo->num_packets)"));
    audio_fifo_destroy(&fifo);
}

// A producer and a reader on two threads: every byte arrives once and in order.
TEST(audio_fifo, producer_and_reader_threads_keep_the_stream_intact)
{
    const i32 packet = 64, packets = 16, block = 4 * packet;
    // The stream is 3000 * 256 = 768000 bytes, exactly 12000 packets. A total that left the last
    // packet partly filled would keep the reader waiting forever.
    const u32 total_blocks = 3000;
    TestFifo t(packet, packets);
    std::thread producer([&] {
        u32 next = 0;
        const u32 total = total_blocks * (u32)block;
        // 97 is no multiple of the 64-byte packet, so writes keep straddling packet borders at
        // changing places.
        u8 chunk[97];
        while (next < total) {
            i32 n = (i32)std::min<u32>(sizeof chunk, total - next);
            // Each byte follows from its position in the stream, and since 31 is odd the values
            // repeat only every 256 positions.
            for (i32 i = 0; i < n; ++i) chunk[i] = (u8)((next + (u32)i) * 31u);
            i32 done = 0;
            while (done < n) {
                // A write may take only part of the chunk, so the rest is offered again once the
                // reader has made room.
                done += audio_fifo_write(&t.fifo, chunk + done, n - done);
                if (done < n) std::this_thread::yield();
            }
            next += (u32)n;
        }
    });
    std::vector<u8> out((size_t)block);
    u32 at = 0, bad = 0;
    // b advances only after a successful read; a read that returned 0 is simply tried again.
    for (u32 b = 0; b < total_blocks;) {
        if (audio_fifo_read(&t.fifo, out.data(), block) == 0) {
            std::this_thread::yield();
            continue;
        }
        for (i32 i = 0; i < block; ++i, ++at) bad += out[(size_t)i] != (u8)(at * 31u);
        ++b;
    }
    producer.join();
    EXPECT_EQ(bad, 0u);
}
