#include "lib/wyhash.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// The published test vectors of wyhash final 4: each message is hashed with its index as the
// seed. They cover every length path (empty, 1..3, 4..16, 17..48, over 48).
TEST(wyhash, published_vectors)
{
    std::string eighty;
    for (int i = 0; i < 8; ++i) eighty += "1234567890";
    struct Case {
        std::string message;
        u64 seed;
        u64 hash;
    } cases[] = {
        {"", 0, 0x0409638ee2bde459ull},
        {"a", 1, 0xa8412d091b5fe0a9ull},
        {"abc", 2, 0x32dd92e4b2915153ull},
        {"message digest", 3, 0x8619124089a3a16bull},
        {"abcdefghijklmnopqrstuvwxyz", 4, 0x7a43afb61d7f5f40ull},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", 5, 0xff42329b90e50d58ull},
        {eighty, 6, 0xc39cab13b115aad3ull},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(wyhash(c.message.data(), c.message.size(), c.seed), c.hash) << '"' << c.message << '"';
    }
}

// Reads may not depend on alignment, and every byte and the seed must count.
TEST(wyhash, any_alignment_and_every_byte_counts)
{
    std::vector<u8> buf(300);
    for (size_t i = 0; i < buf.size(); ++i) buf[i] = (u8)(i * 7 + 1);
    for (u64 len : {0ull, 1ull, 3ull, 4ull, 8ull, 16ull, 17ull, 48ull, 49ull, 97ull, 200ull}) {
        u64 h = wyhash(buf.data() + 8, len, 0);
        std::vector<u8> shifted(buf.begin() + 8, buf.begin() + 8 + (long)len);
        shifted.insert(shifted.begin(), 3, 0);
        EXPECT_EQ(wyhash(shifted.data() + 3, len, 0), h) << "length " << len;
        EXPECT_NE(wyhash(buf.data() + 8, len, 1), h) << "the seed counts, length " << len;
        for (u64 at = 0; at < len; at += 1 + len / 8) {
            buf[8 + at] ^= 0x10;
            EXPECT_NE(wyhash(buf.data() + 8, len, 0), h) << "byte " << at << " of " << len;
            buf[8 + at] ^= 0x10;
        }
    }
}
