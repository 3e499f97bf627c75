// The packed vertex layout (no device) and the geometry pool on lavapipe.
#include "../gpu/gpu_fixture.h"
#include "engine/rendering/geometry.h"
#include "engine/rendering/mesh_codec.h"
#include "mesh_fixture.h"
#include "support/death.h"
#include "support/lanes.h"
#include "support/log_watch.h"

#include <math.h>

namespace {

// Weights are divided by their sum, scaled to 255 and rounded, and any excess or shortfall goes to
// the largest one. For (0.1, 0.2, 0.3, 0.4) rounding gives 26, 51, 77 and 102, which is 256, so
// 102 becomes 101. A zero sum has to give all zeros, as there is nothing to divide by.
TEST(GeometryPack, joint_weights_sum_to_255_with_the_largest_corrected)
{
    struct Case {
        v4 w;
        u8 want[4];
    } cases[] = {
        {{0, 0, 0, 0}, {0, 0, 0, 0}},
        {{1, 1, 1, 0}, {85, 85, 85, 0}},
        {{0.5f, 0.5f, 0, 0}, {127, 128, 0, 0}}, // a tie: index 0 counts as largest
        {{0.1f, 0.2f, 0.3f, 0.4f}, {26, 51, 77, 101}}, // 256 before the correction
        {{-1, 0.5f, 0.5f, 0}, {0, 0, 0, 0}}, // sums to 0
    };
    for (const Case &c : cases) {
        u32 got = pack_joint_weights_u8(c.w);
        // Index 0 sits in the low byte. The cast matters for the last one: a u8 promotes to int,
        // and a weight of 128 or more shifted by 24 would run into the sign bit.
        u32 want = c.want[0] | c.want[1] << 8 | c.want[2] << 16 | (u32)c.want[3] << 24;
        EXPECT_EQ(got, want) << c.w.x << " " << c.w.y << " " << c.w.z << " " << c.w.w;
    }
}

// The normal is divided by |x| + |y| + |z|, and for negative z each coordinate becomes one minus
// the other's magnitude, with its own sign kept. So (0.5, -0.5, -1) has sum 2, gives (0.25,
// -0.25), and folds to (0.75, -0.75). The (0, 0, -1) case also pins zero as counting positive in
// the fold.
TEST(GeometryPack, octahedral_folds_below_the_equator_and_takes_a_zero_normal)
{
    struct Case {
        v3 n;
        v2 want;
    } cases[] = {
        {{0, 0, 1}, {0, 0}},
        {{0, 0, -1}, {1, 1}},       // folded
        {{0, 0, 0}, {0, 0}},        // no division by zero
        {{1, 0, 0}, {1, 0}},
        {{0.5f, -0.5f, -1}, {0.75f, -0.75f}},
    };
    for (const Case &c : cases) {
        v2 got = geometry_octahedral(c.n);
        EXPECT_FLOAT_EQ(got.x, c.want.x) << c.n.x << " " << c.n.y << " " << c.n.z;
        EXPECT_FLOAT_EQ(got.y, c.want.y) << c.n.x << " " << c.n.y << " " << c.n.z;
    }
}

// Too large a value becomes infinity (0x7C00), and so does NaN. 1e-5 is below the smallest normal
// half, about 6.1e-5, and is flushed to zero with its sign kept rather than stored as a subnormal.
// 65504 is the largest finite half and must survive.
TEST(GeometryPack, halves_truncate_and_saturate)
{
    struct Case {
        f32 v;
        u16 want;
    } cases[] = {{70000.0f, 0x7C00}, {1e-5f, 0}, {-1e-5f, 0x8000}, {1.0f, 0x3C00}, {-2.0f, 0xC000},
                 {65504.0f, 0x7BFF}, {NAN, 0x7C00}, {0.333333f, 0x3555}};
    for (const Case &c : cases) EXPECT_EQ(geometry_half(c.v), c.want) << c.v;
}

// Vertices packed in a batch come out as each packed alone, edge values included: below and
// above the quantisers' ranges, infinities, NaN, zero and folded normals, and a batch whose
// length leaves a tail of fewer than four.
TEST(GeometryPack, a_batch_packs_every_vertex_as_alone)
{
    const f32 edge[] = {0, -0.0f, 1, -1, 0.5f, 1.0000001f, -1.0000001f, 3e9f, -3e9f, INFINITY, -INFINITY, NAN};
    // Eleven vertices make two groups of four and a tail of three.
    const u32 n = 11, E = sizeof edge / sizeof edge[0];
    v3 p[n], nrm[n];
    v4 tan[n], w[n];
    v2 uv[n];
    u16 joints[4 * n] = {};
    for (u32 i = 0; i < n; i++) {
        // Both 5 and 7 are coprime with the 12 edge values. One vertex's twelve picks, k from 0 to
        // 11, therefore meet each edge value once, and a given component takes a different value
        // in each of the 11 vertices. Changing the length of edge can break this.
        auto e = [&](u32 k) { return edge[(i * 5 + k * 7) % E]; };
        p[i] = {e(0), e(1), e(2)};
        nrm[i] = {e(3), e(4), e(5)};
        tan[i] = {e(6), e(7), e(8), e(9)};
        uv[i] = {e(10), e(11)};
        w[i] = {e(1), e(3), e(5), e(7)};
    }
    for (bool optional : {false, true}) {
        MeshPackVerticesDesc d = {};
        d.vertex_count = n;
        d.positions = p;
        d.normals = nrm;
        d.tangents = optional ? tan : nullptr;
        d.uvs = optional ? uv : nullptr;
        d.joint_indices = optional ? joints : nullptr;
        d.joint_weights = optional ? w : nullptr;
        d.pos_min = {-1, 0, 0.25f};
        // The tiny y extent stands for a flat axis: dividing by it throws nearly any y far outside
        // the quantiser's range, so clamping is compared as well.
        d.pos_extent = {2, 1e-6f, 1};
        d.uv_min = {0, -1};
        d.uv_extent = {1, 3};
        // The stride counts u32 words, not bytes.
        const u32 stride = geometry_pack_stride(&d);
        // Twelve words is the widest layout, the "everything" row of the stride table in the next
        // test.
        u32 batch[12 * n], alone[12];
        geometry_pack_vertices(batch, &d);
        for (u32 i = 0; i < n; i++) {
            MeshPackVerticesDesc one = d;
            one.vertex_count = 1;
            one.positions = p + i;
            one.normals = nrm + i;
            // An absent stream must stay null. Adding i to a null pointer would make the stream
            // look present from the second vertex on.
            one.tangents = optional ? tan + i : nullptr;
            one.uvs = optional ? uv + i : nullptr;
            one.joint_indices = optional ? joints + 4 * i : nullptr;
            one.joint_weights = optional ? w + i : nullptr;
            geometry_pack_vertices(alone, &one);
            // Raw words are compared, so NaN and infinite inputs must also give the same bits on
            // both paths.
            for (u32 k = 0; k < stride; k++) EXPECT_EQ(batch[i * stride + k], alone[k]) << "vertex " << i << " word " << k;
        }
    }
}

// Every stream set gives its stride, and the words land where the layout puts them.
TEST(GeometryPack, strides_and_word_positions_by_stream_set)
{
    const v3 p[1] = {{1, 2, 3}}, n[1] = {{0, 0, 0}}, o[1] = {{0, 1, 0}};
    const v2 uv1[1] = {{0.25f, 1}};
    const v4 col[1] = {{1, 0, 0.5f, 1}}, w[1] = {{1, 0, 0, 0}};
    const u32 aux[1] = {0xDEADBEEF};
    const u16 joints[4] = {300, 2, 3, 4};
    // The base layout takes 4 words. uv1, rgba8 colours, aux and the outline normal add 1 each,
    // and half colours add 2. Joints add 2 with 8-bit indices and 3 with 16-bit ones, the weights
    // word included. "everything" is thus 4 + 1 + 2 + 1 + 1 + 3 = 12.
    struct Case {
        const char *name;
        bool uv1, colors, f16, aux, outline;
        u32 joint_bits; // 0 none
        u32 stride;
    } cases[] = {
        {"base", 0, 0, 0, 0, 0, 0, 4},          {"uv1", 1, 0, 0, 0, 0, 0, 5},
        {"rgba8", 0, 1, 0, 0, 0, 0, 5},         {"halves", 0, 1, 1, 0, 0, 0, 6},
        {"aux", 0, 0, 0, 1, 0, 0, 5},           {"outline", 0, 0, 0, 0, 1, 0, 5},
        {"joints8", 0, 0, 0, 0, 0, 8, 6},       {"joints16", 0, 0, 0, 0, 0, 16, 7},
        {"uv1 rgba8 aux", 1, 1, 0, 1, 0, 0, 7}, {"everything", 1, 1, 1, 1, 1, 16, 12},
        {"everything, joints8", 1, 1, 1, 1, 1, 8, 11},
    };
    for (const Case &c : cases) {
        MeshPackVerticesDesc d = {};
        d.vertex_count = 1;
        d.positions = p;
        d.normals = n;
        d.uvs1 = c.uv1 ? uv1 : nullptr;
        d.colors = c.colors ? col : nullptr;
        d.colors_f16 = c.f16;
        d.aux = c.aux ? aux : nullptr;
        d.outline_normals = c.outline ? o : nullptr;
        d.joint_indices = c.joint_bits ? joints : nullptr;
        d.joint_weights = c.joint_bits ? w : nullptr;
        d.joint_index_bits = c.joint_bits;
        // Chosen so that x and z land on their minimum and y = 2 of 4 on one half, which is
        // 32767.5 and rounds to 32768. The z extent is tiny, as for a flat mesh.
        d.pos_min = {1, 0, 3};
        d.pos_extent = {1, 4, 1e-6f};
        d.uv_extent = {1e-6f, 1e-6f};
        ASSERT_EQ(geometry_pack_stride(&d), c.stride) << c.name;
        // One word more than the widest stride, so that even the 12-word case has a filled guard
        // word behind it.
        u32 words[13];
        memset(words, 0xCD, sizeof words);
        geometry_pack_vertices(words, &d);
        EXPECT_EQ(words[c.stride], 0xCDCDCDCDu) << c.name << ": wrote past its stride";
        EXPECT_EQ(words[0], 0u | 32768u << 16) << c.name; // x at min, y at half the extent
        EXPECT_EQ(words[1], 0u) << c.name;                 // z at min, zero normal x
        // The y coordinate is stored with a bias in ten bits: -1 to 1 maps to 0 to 1023, so zero
        // is 511.5 and rounds to 512.
        EXPECT_EQ(words[2] & 1023u, 512u) << c.name;       // zero normal y as Q10
        EXPECT_EQ(words[2] >> 30, 3u) << c.name;           // the default tangent (1, 0, 0, 1)
        // Optional streams follow the four fixed words in the order checked below. k moves on just
        // for the streams present, so its final comparison with the stride shows that no word is
        // left unaccounted for.
        u32 k = 4;
        auto next_word = [&](u32 want) {
            EXPECT_EQ(words[k], want) << c.name << " word " << k;
            k++;
        };
        // 0.25 * 65535 = 16383.75 rounds to 16384. The result also shows that uv1 is not scaled by
        // uv_extent, which at 1e-6 would have saturated it.
        if (c.uv1) next_word(16384u | 65535u << 16);
        // Red is in the low byte: 255, 0, 128 (from 127.5) and 255.
        if (c.colors && !c.f16) next_word(0xFF8000FFu);
        if (c.colors && c.f16) {
            next_word(0x3C00u);
            next_word(0x3800u | 0x3C00u << 16);
        }
        if (c.aux) next_word(0xDEADBEEFu);
        // The outline normal (0, 1, 0) is octahedral (0, 1), stored as two signed 16-bit values
        // with 1 as 32767.
        if (c.outline) next_word(0u | 32767u << 16);
        if (c.joint_bits == 16) {
            next_word(300u | 2u << 16);
            next_word(3u | 4u << 16);
        } else if (c.joint_bits == 8) {
            // Joint 300 does not fit in eight bits, and the packer keeps its low byte, 44. A
            // caller has to ask for 16 bits when indices go past 255.
            next_word((300u & 0xFF) | 2u << 8 | 3u << 16 | 4u << 24);
        }
        if (c.joint_bits) next_word(255u);
        EXPECT_EQ(k, c.stride) << c.name;
    }
}

// ---- the pool on a device -----------------------------------------------------------------

struct Meshes {
    // Declared before shapes so that it is destroyed after them: the shapes are encoded with its
    // allocator.
    FixtureArena arena;
    std::vector<EncodedShape> shapes;
    Meshes(u32 n)
    {
        for (u32 i = 0; i < n; i++) {
            // The settings repeat with different periods (5, 2, 3 and 4), so a run of meshes mixes
            // layouts and sizes. The 1 + 0.1 * i term keeps two meshes of the same kind from being
            // equal.
            CookShape s = {(u32)(i % COOK_SHAPE_COUNT), {1, 1 + 0.1f * (f32)i, 1}, {}, 8 + i % 5, 4, i % 2, i % 3 == 0,
                           i % 4 == 1 ? 8u : i % 4 == 3 ? 16u : 0u, {}};
            shapes.push_back(encode_shape(s, 3, &arena.alloc));
        }
    }
};

class GeometryPoolTest : public GpuTest {
  protected:
    void SetUp() override
    {
        // The device has to be up before the pool is created, since the pool lives in GPU buffers.
        GpuTest::SetUp();
        init_headless();
        arena_ = arena_create(JX_MB(64), JX_KB(64), __FILE__, __LINE__);
        arena_allocator(&alloc_, arena_);
        GeometryPoolDesc d = {};
        d.vertex_initial_bytes = JX_MB(1);
        d.index_initial_bytes = JX_MB(1);
        d.vertex_reserve_bytes = JX_MB(64);
        d.index_reserve_bytes = JX_MB(32);
        pool_ = geometry_pool_create(&d, &alloc_);
    }
    void TearDown() override
    {
        // The pool was created with the arena's allocator, so it goes before the arena, and both
        // go before the device.
        geometry_pool_destroy(pool_);
        arena_destroy(arena_);
        GpuTest::TearDown();
    }
    // Runs one frame with the pool's retire step inside it. Delayed frees advance by these calls;
    // a test that never makes one keeps its freed ranges reserved.
    void retire_frame()
    {
        gpu_begin_frame();
        geometry_pool_retire_and_flush(pool_);
        gpu_end_frame();
    }
    void drain(u32 lanes)
    {
        Barrier b{};
        run_lanes(lanes, lanes, &b, nullptr, [&](ThreadContext *ctx) { geometry_pool_drain(pool_, ctx); });
    }
    // Reads the staged copy, so no GPU readback is needed. vertex_first counts u32 words and
    // index_first, below, counts u16 indices. Returning a copy lets a test free the range and
    // still compare its contents later.
    std::vector<u32> words_of(const GeometryRange &r)
    {
        const u32 *v = (const u32 *)gpu_staged_buffer_ptr(&pool_->vertices) + r.vertex_first;
        return std::vector<u32>(v, v + r.vertex_words);
    }
    std::vector<u16> indices_of(const GeometryRange &r)
    {
        const u16 *i = (const u16 *)gpu_staged_buffer_ptr(&pool_->indices) + r.index_first;
        return std::vector<u16>(i, i + r.index_count);
    }
    Arena *arena_ = nullptr;
    Allocator alloc_{};
    GeometryPool *pool_ = nullptr;
};

TEST_F(GeometryPoolTest, a_queued_upload_is_written_by_the_drain_as_an_immediate_one_would_be)
{
    // The last argument of geometry_pool_add_blob picks the path: 0 writes at once, 1 reserves the
    // range and leaves the writing to a drain. The same blob goes through both so that the results
    // can be compared.
    Meshes m(2);
    GeometryRange now = geometry_pool_add_blob(pool_, m.shapes[0].blob.get(), 0);
    GeometryRange later = geometry_pool_add_blob(pool_, m.shapes[0].blob.get(), 1);
    GeometryRange dropped = geometry_pool_add_blob(pool_, m.shapes[1].blob.get(), 1);
    EXPECT_EQ(pool_->queue.count, 2u);
    EXPECT_EQ(later.stride, now.stride);
    EXPECT_EQ(later.vertex_words, now.vertex_words);
    // The range is already reserved while its upload waits, so a pattern put there now shows
    // whether the drain still writes it after the free.
    u32 *twin = (u32 *)gpu_staged_buffer_ptr(&pool_->vertices) + dropped.vertex_first;
    for (u32 i = 0; i < dropped.vertex_words; i++) twin[i] = 0xA5A5A5A5u;
    geometry_pool_free(pool_, &dropped);
    EXPECT_EQ(pool_->queue.count, 1u);
    drain(1);
    EXPECT_EQ(pool_->queue.count, 0u);
    // A finished drain must hand the claim back, because adding and freeing are fatal while it is
    // held.
    EXPECT_EQ(pool_->claim, 0u);
    EXPECT_EQ(words_of(later), words_of(now));
    EXPECT_EQ(indices_of(later), indices_of(now));
    for (u32 i = 0; i < dropped.vertex_words; i++) ASSERT_EQ(twin[i], 0xA5A5A5A5u) << "the freed upload was written";
}

// A queued upload reserves what the header says before anything is decoded: a header that
// claims more triangles than its payload has bytes reserves no index space (50 M indices
// would be past the pool's reserve, a fatal report).
TEST_F(GeometryPoolTest, a_queued_header_cannot_reserve_more_than_its_payload_fills)
{
    Meshes m(1);
    const EncodedShape &s = m.shapes[0];
    SubMeshBlobAsset h = s.header;
    // A multiple of three (3 * 16,666,667), so the count cannot be turned down merely for leaving
    // a partial triangle.
    h.index_count = 50000001;
    SubmeshBlob blob = make_submesh_blob(h, s.indices, s.vertices);
    for (u32 defer : {1u, 0u}) {
        GeometryRange r = geometry_pool_add_blob(pool_, blob.get(), defer);
        EXPECT_EQ(r.index_count, 0u) << defer;
        EXPECT_EQ(r.index_alloc_count, 0u) << defer;
        EXPECT_EQ(r.vertex_count, s.header.vertex_count) << defer;
    }
    // The queued range now has vertices but no indices, and the drain must cope with that.
    drain(1);
}

TEST_F(GeometryPoolTest, a_free_is_released_three_frames_later)
{
    Meshes m(1);
    GeometryRange r = geometry_pool_add_blob(pool_, m.shapes[0].blob.get(), 0);
    u32 live = pool_->vertices.live_ranges;
    geometry_pool_free(pool_, &r);
    const u64 freed_at = gpu_get_frame_index();
    u32 frames = 0;
    // With the free at frame f, the retires of f, f + 1 and f + 2 leave the range alone and that
    // of f + 3 releases it. The frame index has moved on once more when the loop ends, hence the
    // minus one below. The limit of ten keeps a range that is never released from hanging the
    // test.
    while (pool_->vertices.live_ranges == live) {
        ASSERT_LT(frames, 10u);
        retire_frame();
        frames++;
    }
    // Released by the retire of the first frame whose index reaches freed_at + 3.
    EXPECT_EQ(gpu_get_frame_index() - 1 + 0, freed_at + GEOMETRY_FREE_DELAY);
    EXPECT_EQ(pool_->vertices.live_ranges, live - 1);
    EXPECT_EQ(pool_->frees.count, 0u);
}

TEST_F(GeometryPoolTest, reversed_copies_are_made_once_and_go_with_their_source)
{
    Meshes m(3);
    std::vector<GeometryRange> ranges;
    for (const EncodedShape &s : m.shapes) ranges.push_back(geometry_pool_add_blob(pool_, s.blob.get(), 0));
    const GeometryRange &r = ranges[1];
    u32 live = pool_->indices.live_ranges;
    u32 rev = geometry_pool_reverse_indices(pool_, r.index_first, r.index_count);
    // Copies are looked up by the source's first index, so a second request returns the same copy
    // and takes no new range.
    EXPECT_EQ(geometry_pool_reverse_indices(pool_, r.index_first, r.index_count), rev);
    EXPECT_EQ(pool_->indices.live_ranges, live + 1);
    EXPECT_EQ(geometry_pool_find_reversed(pool_, r.index_first), rev);
    std::vector<u16> src = indices_of(r);
    const u16 *copy = (const u16 *)gpu_staged_buffer_ptr(&pool_->indices) + rev;
    // Triangle (a, b, c) must come out as (a, c, b): swapping the last two flips the winding and
    // keeps the first vertex in place.
    for (u32 t = 0; t + 2 < r.index_count; t += 3) {
        EXPECT_EQ(copy[t], src[t]);
        EXPECT_EQ(copy[t + 1], src[t + 2]);
        EXPECT_EQ(copy[t + 2], src[t + 1]);
    }
    // Many copies grow the table; every one is still found after others leave.
    for (const GeometryRange &o : ranges) geometry_pool_reverse_indices(pool_, o.index_first, o.index_count);
    geometry_pool_free(pool_, &r);
    // The lookup forgets the copy at once, although its memory waits in the free list like the
    // source's.
    EXPECT_EQ(geometry_pool_find_reversed(pool_, r.index_first), GEOMETRY_NONE);
    EXPECT_NE(geometry_pool_find_reversed(pool_, ranges[0].index_first), GEOMETRY_NONE);
    EXPECT_NE(geometry_pool_find_reversed(pool_, ranges[2].index_first), GEOMETRY_NONE);
    EXPECT_EQ(pool_->frees.count, 2u); // the range and its copy
}

// A full index buffer refuses a mirrored copy as it refuses every other range: the caller is
// told (GEOMETRY_NONE, one ERROR for the pool) and leaves the mirrored draw out; with room
// again the copy is made.
TEST_F(GeometryPoolTest, a_full_index_buffer_refuses_a_reversed_copy)
{
    Meshes m(1);
    const GeometryRange r = geometry_pool_add_blob(pool_, m.shapes[0].blob.get(), 0);
    GpuStagedBuffer *ib = &pool_->indices;
    u32 first = 0;
    u64 filler = 0;
    // Takes all that is left in one block. That works because the buffer holds a single range so
    // far and its free space is not split up.
    ASSERT_TRUE(gpu_staged_buffer_try_alloc(ib, ib->ceiling - ib->in_use, &first, &filler));
    const u32 live = ib->live_ranges;
    LogWatch log;
    // Asked twice because the refusal is repeated for each call but logged once.
    for (u32 i = 0; i < 2; i++) EXPECT_EQ(geometry_pool_reverse_indices(pool_, r.index_first, r.index_count), GEOMETRY_NONE);
    EXPECT_EQ(geometry_pool_find_reversed(pool_, r.index_first), GEOMETRY_NONE);
    EXPECT_EQ(ib->live_ranges, live);
    EXPECT_EQ(log.count("renderer: the mirrored copy of " + std::to_string(r.index_count) +
                        " indices is refused: 'geometry indices' has no free range that large"),
              1u)
        << log.text();
    EXPECT_EQ(log.count("ERROR"), 1u) << log.text();
    // This frees straight in the buffer, without the pool's frame delay, so the retry can succeed
    // with no frame in between.
    gpu_staged_buffer_free(ib, filler);
    const u32 rev = geometry_pool_reverse_indices(pool_, r.index_first, r.index_count);
    EXPECT_NE(rev, GEOMETRY_NONE);
    EXPECT_EQ(geometry_pool_find_reversed(pool_, r.index_first), rev);
}

TEST_F(GeometryPoolTest, reversed_copies_survive_table_growth_and_deletes)
{
    Meshes m(1);
    std::vector<GeometryRange> ranges;
    for (u32 i = 0; i < 80; i++) ranges.push_back(geometry_pool_add_blob(pool_, m.shapes[0].blob.get(), 0));
    std::vector<u32> rev;
    for (const GeometryRange &r : ranges) rev.push_back(geometry_pool_reverse_indices(pool_, r.index_first, r.index_count));
    // The table keeps at least two slots per copy: 80 copies need 162 or more.
    EXPECT_GE(pool_->slot_count, 2 * 80u + 2);
    // Frees 27 of the 80. The gaps they leave must not cut off the search for copies that had been
    // placed past them.
    for (u32 i = 0; i < 80; i += 3) geometry_pool_free(pool_, &ranges[i]);
    for (u32 i = 0; i < 80; i++)
        EXPECT_EQ(geometry_pool_find_reversed(pool_, ranges[i].index_first), i % 3 == 0 ? GEOMETRY_NONE : rev[i]) << i;
}

TEST_F(GeometryPoolTest, reserves_clamp_to_the_device_limit_and_warn_only_when_asked_for)
{
    const u64 limit = gpu_max_resource_size();
    ASSERT_NE(limit, 0u);
    {
        LogWatch w;
        // Zero means the setting was not given, so the default in the second argument is used.
        // Lowering a default is silent; lowering a value the caller asked for logs a warning that
        // names the setting.
        EXPECT_EQ(geometry_pool_clamp_reserve(0, limit + 1, "RendererInitDesc.vertex_buffer_reserve"), limit);
        EXPECT_EQ(w.count("past the device's buffer limit"), 0u);
    }
    {
        LogWatch w;
        EXPECT_EQ(geometry_pool_clamp_reserve(limit + 4096, JX_GB(1), "RendererInitDesc.vertex_buffer_reserve"), limit);
        EXPECT_EQ(w.count("geometry pool: RendererInitDesc.vertex_buffer_reserve = "), 1u) << w.text();
        EXPECT_EQ(w.count("is past the device's buffer limit; using"), 1u) << w.text();
    }
    EXPECT_EQ(geometry_pool_clamp_reserve(4096, JX_GB(1), "k"), 4096u);
}

TEST_F(GeometryPoolTest, adding_or_freeing_during_a_drain_is_fatal)
{
    Meshes m(1);
    GeometryRange r = geometry_pool_add_blob(pool_, m.shapes[0].blob.get(), 0);
    // Stands in for a drain in progress without needing a second thread. The death tests run in a
    // child process, so this pool is unchanged apart from the claim, which is put back before
    // TearDown.
    pool_->claim = 1;
    EXPECT_DEATH(geometry_pool_add_blob(pool_, m.shapes[0].blob.get(), 1),
                 literal_regex("geometry_pool_add_blob: called while a drain claims the queue"));
    EXPECT_DEATH(geometry_pool_free(pool_, &r), literal_regex("geometry_pool_free: called while a drain claims the queue"));
    pool_->claim = 0;
}

TEST_F(GeometryPoolTest, drains_on_one_two_and_four_lanes_write_the_same_bytes)
{
    Meshes m(32);
    std::vector<std::vector<u32>> words[3];
    std::vector<std::vector<u16>> indices[3];
    const u32 lane_counts[3] = {1, 2, 4};
    for (u32 k = 0; k < 3; k++) {
        std::vector<GeometryRange> ranges;
        // No frame is run between rounds, so the ranges freed in one round are not released before
        // the next. Each lane count therefore writes to fresh space and cannot pass on bytes left
        // by an earlier one.
        for (const EncodedShape &s : m.shapes) ranges.push_back(geometry_pool_add_blob(pool_, s.blob.get(), 1));
        drain(lane_counts[k]);
        for (const GeometryRange &r : ranges) {
            words[k].push_back(words_of(r));
            indices[k].push_back(indices_of(r));
            geometry_pool_free(pool_, &r);
        }
    }
    for (u32 k = 1; k < 3; k++) {
        EXPECT_EQ(words[k], words[0]) << lane_counts[k] << " lanes";
        EXPECT_EQ(indices[k], indices[0]) << lane_counts[k] << " lanes";
    }
    // And the same as packing each blob at once.
    FixtureArena a;
    for (u32 i = 0; i < 32; i++) {
        // A reference that does not go through the pool, so an error shared by all three drains
        // would still show. It covers the vertex words.
        PackedSubmesh p = renderer_pack_mesh_blob(m.shapes[i].blob.get(), nullptr, &a.alloc);
        ASSERT_EQ(words[0][i], std::vector<u32>(p.vertices, p.vertices + p.stride * p.vertex_count)) << i;
    }
}

} // namespace
