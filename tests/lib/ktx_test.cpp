#include "lib/ktx.h"

#include "lib/memory.h"
#include "lib/random.h"
#include "support/failing_allocator.h"
#include "support/log_watch.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

// Files are built byte by byte from the public KTX 1.1 layout: the 12-byte identifier, the
// endianness word, thirteen header words, key-value data, then per level a u32 imageSize
// and its data padded to 4 bytes.
struct KtxHeader {
    u32 gl_type = 0x1401; // UNSIGNED_BYTE
    u32 gl_type_size = 1;
    u32 gl_format = 0x1908; // RGBA
    u32 gl_internal_format = 0x8058;
    u32 gl_base_internal_format = 0x1908;
    u32 width = 1, height = 1, depth = 0;
    u32 array_elements = 0, faces = 1, mip_levels = 1;
    u32 key_value_bytes = 0;
};

struct KtxFile {
    std::vector<u8> bytes;
    bool big_endian = false;

    void u32w(u32 v)
    {
        for (u32 i = 0; i < 4; ++i) {
            u32 shift = big_endian ? 24 - 8 * i : 8 * i;
            bytes.push_back((u8)(v >> shift));
        }
    }
    void header(const KtxHeader &h)
    {
        const u8 id[12] = {0xAB, 0x4B, 0x54, 0x58, 0x20, 0x31, 0x31, 0xBB, 0x0D, 0x0A, 0x1A, 0x0A};
        bytes.assign(id, id + 12);
        u32w(0x04030201); // written in the file's own order, as a writer on that machine would
        for (u32 v : {h.gl_type, h.gl_type_size, h.gl_format, h.gl_internal_format,
                      h.gl_base_internal_format, h.width, h.height, h.depth, h.array_elements,
                      h.faces, h.mip_levels, h.key_value_bytes})
            u32w(v);
        for (u32 i = 0; i < h.key_value_bytes; ++i) bytes.push_back((u8)(0xC0 + i));
    }
    // One level: imageSize, then `chunks` pieces of image_size bytes each padded to 4.
    size_t level(u32 image_size, u32 chunks, u8 fill)
    {
        u32w(image_size);
        size_t at = bytes.size();
        for (u32 c = 0; c < chunks; ++c) {
            bytes.insert(bytes.end(), image_size, fill);
            while (bytes.size() % 4) bytes.push_back(0);
        }
        return at;
    }
};

struct KtxParse {
    FailingAllocator fa;
    KtxTexture tex;
    u32 ok;
    std::string log;
    explicit KtxParse(const std::vector<u8> &file, size_t length = ~(size_t)0)
    {
        Allocator *al = failing_allocator_init(&fa);
        memset(&tex, 0xCD, sizeof(tex));
        LogWatch watch;
        ok = ktx_parse(file.data(), (u32)(length == ~(size_t)0 ? file.size() : length), &tex, al);
        log = watch.text();
    }
    ~KtxParse()
    {
        if (ok) fa.allocator.free(fa.allocator.user, tex.levels);
    }
};

TEST(ktx, two_d_texture_with_mips_after_key_value_data)
{
    KtxHeader h;
    h.width = 16;
    h.height = 8;
    h.mip_levels = 5;
    h.key_value_bytes = 12;
    KtxFile f;
    f.header(h);
    size_t at[5];
    u32 w = 16, hh = 8;
    for (u32 i = 0; i < 5; ++i) {
        at[i] = f.level(w * hh * 4, 1, (u8)(i + 1));
        w = w > 1 ? w / 2 : 1;
        hh = hh > 1 ? hh / 2 : 1;
    }
    KtxParse p(f.bytes);
    ASSERT_EQ(p.ok, 1u) << p.log;
    EXPECT_EQ(p.tex.gl_internal_format, 0x8058u);
    EXPECT_EQ(p.tex.key_value_bytes, 12u);
    ASSERT_EQ(p.tex.level_count, 5u);
    const u32 dims[5][2] = {{16, 8}, {8, 4}, {4, 2}, {2, 1}, {1, 1}};
    for (u32 i = 0; i < 5; ++i) {
        const KtxMipLevel &l = p.tex.levels[i];
        EXPECT_EQ(l.data, f.bytes.data() + at[i]) << i;
        EXPECT_EQ(l.width, dims[i][0]) << i;
        EXPECT_EQ(l.height, dims[i][1]) << i;
        EXPECT_EQ(l.size, dims[i][0] * dims[i][1] * 4) << i;
        EXPECT_EQ(l.faces, 1u);
        EXPECT_EQ(l.data[0], i + 1);
    }
    EXPECT_EQ((u64)p.tex.levels % 16, 0u);
}

TEST(ktx, big_endian_header_is_swapped)
{
    KtxHeader h;
    h.gl_type_size = 1;
    h.width = 256;
    h.height = 64;
    h.mip_levels = 3;
    h.key_value_bytes = 4;
    KtxFile f;
    f.big_endian = true;
    f.header(h);
    EXPECT_EQ(f.bytes[12], 0x04); // the marker as a big-endian writer leaves it
    f.level(256 * 64, 1, 1);
    f.level(128 * 32, 1, 2);
    f.level(64 * 16, 1, 3);
    KtxParse p(f.bytes);
    ASSERT_EQ(p.ok, 1u) << p.log;
    EXPECT_EQ(p.tex.pixel_width, 256u);
    EXPECT_EQ(p.tex.gl_format, 0x1908u);
    ASSERT_EQ(p.tex.level_count, 3u);
    const u32 dims[3][2] = {{256, 64}, {128, 32}, {64, 16}};
    for (u32 i = 0; i < 3; ++i) {
        EXPECT_EQ(p.tex.levels[i].width, dims[i][0]);
        EXPECT_EQ(p.tex.levels[i].height, dims[i][1]);
        EXPECT_EQ(p.tex.levels[i].size, dims[i][0] * dims[i][1]);
        EXPECT_EQ(p.tex.levels[i].data[0], i + 1);
    }
}

// imageSize counts one face of a non-array cube map (each face padded to 4) and the whole
// level of everything else, cube-map arrays included.
TEST(ktx, level_sizes_of_cube_maps_and_arrays)
{
    struct Case {
        const char *name;
        u32 faces, array_elements, image_size, chunks, level_size;
    } cases[] = {
        {"cube map", 6, 0, 10, 6, 72},
        {"cube map array", 6, 2, 48, 1, 48},
        {"2D array", 1, 3, 30, 1, 32},
        {"faces stored as 0", 0, 0, 8, 1, 8},
    };
    for (const Case &c : cases) {
        KtxHeader h;
        h.width = 2;
        h.height = 2;
        h.faces = c.faces;
        h.array_elements = c.array_elements;
        h.mip_levels = 2;
        KtxFile f;
        f.header(h);
        size_t first = f.level(c.image_size, c.chunks, 0x11);
        size_t second = f.level(4, c.faces == 6 && c.array_elements == 0 ? 6 : 1, 0x22);
        KtxParse p(f.bytes);
        ASSERT_EQ(p.ok, 1u) << c.name << p.log;
        EXPECT_EQ(p.tex.levels[0].size, c.level_size) << c.name;
        EXPECT_EQ(p.tex.levels[0].image_size, c.image_size) << c.name;
        EXPECT_EQ(p.tex.levels[0].data, f.bytes.data() + first) << c.name;
        EXPECT_EQ(p.tex.levels[1].data, f.bytes.data() + second) << c.name;
        EXPECT_EQ(p.tex.levels[1].faces, c.faces ? c.faces : 1) << c.name;
    }
}

TEST(ktx, mip_count_zero_is_one_level)
{
    KtxHeader h;
    h.width = 4;
    h.height = 4;
    h.mip_levels = 0;
    KtxFile f;
    f.header(h);
    f.level(64, 1, 7);
    KtxParse p(f.bytes);
    ASSERT_EQ(p.ok, 1u) << p.log;
    EXPECT_EQ(p.tex.mip_level_count, 1u);
    EXPECT_EQ(p.tex.level_count, 1u);
    EXPECT_EQ(p.tex.levels[0].size, 64u);
}

// Every rejected file: the message, nothing written to the output, nothing allocated.
TEST(ktx, malformed_files_are_rejected_with_their_message)
{
    KtxHeader two_levels;
    two_levels.width = 4;
    two_levels.height = 4;
    two_levels.mip_levels = 2;
    KtxFile good;
    good.header(two_levels);
    good.level(64, 1, 1);
    good.level(16, 1, 2);
    ASSERT_EQ(KtxParse(good.bytes).ok, 1u);

    struct Case {
        const char *name;
        std::vector<u8> bytes;
        size_t length;
        const char *message;
    };
    std::vector<Case> cases;
    auto with = [&](const char *name, auto edit, const char *message, size_t length = ~(size_t)0) {
        Case c{name, good.bytes, length, message};
        edit(c.bytes);
        cases.push_back(c);
    };
    auto header_only = [](KtxHeader h) {
        KtxFile f;
        f.header(h);
        return f.bytes;
    };
    cases.push_back({"63 bytes", std::vector<u8>(good.bytes.begin(), good.bytes.begin() + 63),
                     ~(size_t)0, "KTX buffer too small: 63 bytes"});
    with("identifier", [](std::vector<u8> &b) { b[5] = '2'; }, "Invalid KTX identifier at byte 5");
    with("endianness", [](std::vector<u8> &b) { b[12] = 0x44, b[13] = 0x33, b[14] = 0x22, b[15] = 0x11; },
         "Invalid KTX endianness marker: 287454020");
    with("key-value past the end", [](std::vector<u8> &b) { b[60] = 0xFF; },
         "KTX key-value data extends beyond buffer");
    cases.push_back({"header only", header_only(two_levels), ~(size_t)0,
                     "KTX mipmap 0 size extends beyond buffer"});
    with("imageSize 0xFFFFFFFF", [](std::vector<u8> &b) { memset(&b[64], 0xFF, 4); },
         "KTX mipmap 0 data extends beyond buffer");
    with("second level cut short", [](std::vector<u8> &) {}, "KTX mipmap 1 data extends beyond buffer",
         good.bytes.size() - 1);
    with("second level size cut off", [](std::vector<u8> &) {}, "KTX mipmap 1 size extends beyond buffer",
         64 + 4 + 64 + 2);
    KtxHeader huge_faces = two_levels;
    huge_faces.faces = 0xFFFFFFFF;
    std::vector<u8> hf = header_only(huge_faces);
    hf.insert(hf.end(), good.bytes.begin() + 64, good.bytes.end());
    cases.push_back({"faces 0xFFFFFFFF", hf, ~(size_t)0, "KTX mipmap 0 data extends beyond buffer"});
    KtxHeader many = two_levels;
    many.mip_levels = 0xFFFFFFFF;
    std::vector<u8> ml = header_only(many);
    ml.insert(ml.end(), good.bytes.begin() + 64, good.bytes.end());
    cases.push_back({"level count 0xFFFFFFFF", ml, ~(size_t)0, "KTX mipmap level count 4294967295"});

    for (const Case &c : cases) {
        KtxParse p(c.bytes, c.length);
        EXPECT_EQ(p.ok, 0u) << c.name;
        EXPECT_NE(p.log.find(std::string("ERROR")), std::string::npos) << c.name << ": " << p.log;
        EXPECT_NE(p.log.find(c.message), std::string::npos) << c.name << ": " << p.log;
        EXPECT_EQ(p.fa.calls, 0u) << c.name;
        u8 untouched[sizeof(KtxTexture)];
        memset(untouched, 0xCD, sizeof(untouched));
        EXPECT_EQ(memcmp(&p.tex, untouched, sizeof(untouched)), 0) << c.name;
    }
}

TEST(ktx, failed_allocation_is_a_failed_parse)
{
    KtxHeader h;
    KtxFile f;
    f.header(h);
    f.level(4, 1, 1);
    FailingAllocator fa;
    Allocator *al = failing_allocator_init(&fa);
    fa.fail_from = 1;
    KtxTexture t = {};
    LogWatch watch;
    EXPECT_EQ(ktx_parse(f.bytes.data(), (u32)f.bytes.size(), &t, al), 0u);
    EXPECT_EQ(watch.count("KTX out of memory for 1 level records"), 1u) << watch.text();
    EXPECT_EQ(t.levels, nullptr);
}

// Thousands of damaged files: every parse either fails with its message or records levels
// that lie wholly inside the buffer, in order and without overlap. Each file is an exactly
// sized heap copy, and the levels' bytes are read, so a level one byte too long is a
// sanitizer error as well as a failed expectation.
TEST(ktx, damaged_files_never_point_outside_the_buffer)
{
    // A cube map with key-value data and a 2D array, three levels each, in both byte orders.
    struct SeedShape {
        u32 faces, array_elements, key_value_bytes, image_sizes[3], chunks;
    } shapes[] = {{6, 0, 8, {10, 6, 1}, 6}, {1, 3, 0, {96, 24, 6}, 1}};
    std::vector<std::vector<u8>> seeds;
    for (bool big : {false, true}) {
        for (const SeedShape &shape : shapes) {
            KtxHeader h;
            h.width = 8;
            h.height = 4;
            h.faces = shape.faces;
            h.array_elements = shape.array_elements;
            h.mip_levels = 3;
            h.key_value_bytes = shape.key_value_bytes;
            KtxFile f;
            f.big_endian = big;
            f.header(h);
            for (u32 i = 0; i < 3; i++) f.level(shape.image_sizes[i], shape.chunks, (u8)(i + 1));
            seeds.push_back(f.bytes);
        }
    }
    Rng rng;
    rng_init(&rng, 0x4B545831u);
    auto next = [&rng]() { return rng_next_u32(&rng); };
    const u32 words[] = {0, 1, 2, 3, 4, 6, 31, 32, 33, 64, 0x7FFFFFFF, 0xFFFFFFF8, 0xFFFFFFFC, 0xFFFFFFFF};
    u32 accepted = 0, rejected = 0;
    u64 level_bytes_sum = 0; // the levels' bytes are read, not just their bounds
    testing::internal::CaptureStderr();
    for (u32 round = 0; round < 4000; round++) {
        std::vector<u8> bytes = seeds[round % seeds.size()];
        u32 edits = 1 + next() % 3;
        for (u32 e = 0; e < edits; e++) {
            u32 n = (u32)bytes.size();
            if (n == 0) break;
            switch (next() % 4) {
            case 0: bytes[next() % n] ^= (u8)(1u << (next() % 8)); break;
            case 1: { // a header word or a level size word
                bool level_word = n >= 68 && next() % 2;
                u32 at = level_word ? 64 + 4 * (next() % ((n - 64) / 4)) : 16 + 4 * (next() % 12);
                u32 v = next() % 2 ? words[next() % JX_COUNTOF(words)] : next() % (2 * n);
                for (u32 i = 0; i < 4 && at + i < n; i++) bytes[at + i] = (u8)(v >> (8 * i));
                break;
            }
            case 2: bytes.resize(next() % n); break;
            default: bytes.insert(bytes.end(), next() % 40, (u8)next()); break;
            }
        }
        std::vector<u8> exact(bytes);
        KtxParse p(exact);
        if (!p.ok) {
            rejected++;
            EXPECT_NE(p.log.find("KTX"), std::string::npos) << p.log;
            continue;
        }
        accepted++;
        const u8 *begin = exact.data(), *end = exact.data() + exact.size();
        const u8 *prev_end = begin + 64;
        for (u32 i = 0; i < p.tex.level_count; i++) {
            const KtxMipLevel &l = p.tex.levels[i];
            ASSERT_GE(l.data, prev_end + 4) << "level " << i;
            ASSERT_LE((u64)l.size, (u64)(end - l.data)) << "level " << i;
            for (u32 k = 0; k < l.size; k++) level_bytes_sum += l.data[k];
            prev_end = l.data + l.size;
        }
    }
    testing::internal::GetCapturedStderr();
    EXPECT_GT(rejected, 1000u);
    EXPECT_GT(accepted, 100u);
    EXPECT_GT(level_bytes_sum, 0u);
}
