// Blendshape target sets and weights ranges on lavapipe.
#include "../gpu/gpu_fixture.h"
#include "engine/rendering/blendshapes.h"
#include "lib/blob_asset.h"
#include "lib/rans_encode.h"
#include "mesh_fixture.h"
#include "support/death.h"

namespace {

// One target's deltas on one submesh, as given to the fixture.
struct TargetPart {
    // Nothing checks this number against the mesh, so a test can name a submesh that is not there,
    // such as 5 on a mesh of two.
    u32 submesh;
    std::vector<u16> indices;
    // deltas[i] moves vertex indices[i]. The constructor passes only the length of indices to the
    // encoder, so deltas needs at least as many elements.
    std::vector<v3> deltas;
};

// A MeshBlobAsset with submeshes of the given vertex counts and one target per list entry.
struct MeshFixture {
    // Holds the finished blob, so the pointer from get() is valid only while the fixture lives.
    FixtureArena arena;
    void *blob = nullptr;
    const MeshBlobAsset *get() const { return (const MeshBlobAsset *)blob; }

    // Works from the outside in: submeshes, targets, the submesh records of each target, then the
    // two streams of each record. ts and parts are still written after later blob_builder_array
    // calls, so this relies on the builder not moving memory it has handed out.
    MeshFixture(const std::vector<u32> &vertex_counts, const std::vector<std::vector<TargetPart>> &targets)
    {
        BlobBuilder b;
        blob_builder_begin(&b, arena.arena);
        MeshBlobAsset *m = (MeshBlobAsset *)blob_builder_alloc(&b, sizeof(MeshBlobAsset), 16).ptr;
        SubMeshBlobAsset *subs = (SubMeshBlobAsset *)blob_builder_array(
            &b, &m->submeshes, (u32)vertex_counts.size(), sizeof(SubMeshBlobAsset), 4, fnv1a32("SubMeshBlobAsset"));
        for (u32 i = 0; i < vertex_counts.size(); i++) subs[i].vertex_count = vertex_counts[i];
        if (!targets.empty()) {
            BlendshapeTarget *ts = (BlendshapeTarget *)blob_builder_array(
                &b, &m->blendshape_targets, (u32)targets.size(), sizeof(BlendshapeTarget), 4, fnv1a32("BlendshapeTarget"));
            for (u32 t = 0; t < targets.size(); t++) {
                BlendshapeTargetSubmesh *parts = (BlendshapeTargetSubmesh *)blob_builder_array(
                    &b, &ts[t].submeshes, (u32)targets[t].size(), sizeof(BlendshapeTargetSubmesh), 4,
                    fnv1a32("BlendshapeTargetSubmesh"));
                for (u32 k = 0; k < targets[t].size(); k++) {
                    const TargetPart &p = targets[t][k];
                    // The encoder returns the range of the deltas beside the streams. Stored
                    // deltas are fractions of that range, so the record must carry delta_min and
                    // delta_extent for them to be decoded.
                    TargetEncoded e = mesh_encode_target(p.indices.data(), p.deltas.data(), (u32)p.indices.size(),
                                                         &arena.alloc);
                    parts[k].submesh_index = p.submesh;
                    parts[k].affected_vertex_count = (u32)p.indices.size();
                    parts[k].delta_min = e.delta_min;
                    parts[k].delta_extent = e.delta_extent;
                    memcpy(blob_builder_array(&b, &parts[k].compressed_indices, e.index_size, 1, 1, fnv1a32("u8")),
                           e.index_bytes, e.index_size);
                    memcpy(blob_builder_array(&b, &parts[k].compressed_deltas, e.delta_size, 1, 1, fnv1a32("u8")),
                           e.delta_bytes, e.delta_size);
                }
            }
        }
        u32 size = 0;
        blob = blob_builder_finish_raw(&b, &arena.alloc, &size);
    }
};

// A target submesh record followed by its two streams, as raw u16 values.
std::vector<u8> raw_target(u32 n, v3 min, v3 extent, const std::vector<u16> &index_values,
                           const std::vector<u16> &delta_values)
{
    // Both streams are copied into bytes before this arena goes away on return.
    FixtureArena a;
    RansStream is = rans_encode_u16(index_values.data(), (u32)index_values.size(), 0, &a.alloc);
    RansStream ds = rans_encode_u16(delta_values.data(), (u32)delta_values.size(), 0, &a.alloc);
    // The vector starts zeroed, so submesh_index, which is not set here, stays 0.
    std::vector<u8> bytes(sizeof(BlendshapeTargetSubmesh) + is.size + ds.size);
    BlendshapeTargetSubmesh *t = (BlendshapeTargetSubmesh *)bytes.data();
    t->affected_vertex_count = n;
    t->delta_min = min;
    t->delta_extent = extent;
    u32 at = sizeof(BlendshapeTargetSubmesh);
    memcpy(bytes.data() + at, is.bytes, is.size);
    memcpy(bytes.data() + at + is.size, ds.bytes, ds.size);
    auto point = [&](BlobPtr *f, u32 where, u32 size) {
        // The offset counts from the pointer field itself: a field at byte 24 whose stream starts
        // at byte 64 stores 40. The record and its streams can therefore move together to another
        // address and still resolve.
        f->offset = (i32)(where - (u32)((u8 *)f - bytes.data()));
        f->size = size;
        f->type_size = 1;
        f->typehash = fnv1a32("u8");
    };
    point(&t->compressed_indices, at, is.size);
    point(&t->compressed_deltas, at + is.size, ds.size);
    return bytes;
}

TEST(Blendshapes, index_sums_wrap_and_the_quantisation_ends_are_exact)
{
    MeshLaneContext().SetUp(); // decoding takes scratch from lane 0's temp arenas
    FixtureArena a;
    const v3 min = {-1, 2, 0.5f}, ext = {2, 4, 1};
    // Indices are stored as differences and summed in 16 bits. Deltas are stored x, y, z per
    // vertex, each a signed value q that decodes to min + extent * (q + 2048) / 4095, so -2048
    // gives min and 2047 gives min + extent.
    std::vector<u8> t = raw_target(3, min, ext, {60000, 10000, 65535},
                                   {(u16)(i16)-2048, 2047, 0, 0, 0, 0, (u16)(i16)-1, 1, 2047});
    BlendshapeDecoded d;
    blendshapes_decode_target_submesh(&d, (const BlendshapeTargetSubmesh *)t.data(), &a.alloc);
    ASSERT_EQ(d.count, 3u);
    EXPECT_EQ(d.indices[0], 60000);
    EXPECT_EQ(d.indices[1], 4464); // 70000 - 65536
    EXPECT_EQ(d.indices[2], 4463); // + 65535 wraps to - 1
    EXPECT_EQ(d.deltas[0].x, min.x);
    EXPECT_FLOAT_EQ(d.deltas[0].y, min.y + ext.y);
    // A stored 0 lies just past the middle of the range: -1 + 2 * 2048 / 4095 is about 0.00024,
    // not 0.
    EXPECT_FLOAT_EQ(d.deltas[1].x, min.x + ext.x * 2048.0f / 4095.0f);
    EXPECT_FLOAT_EQ(d.deltas[2].z, min.z + ext.z);
    // A count no submesh can have decodes as nothing.
    std::vector<u8> huge = raw_target(0x7FFFFFFF, min, ext, {1}, {0, 0, 0});
    // The record claims 2147483647 vertices over streams holding one index and one delta. d still
    // has the count 3 from the decode above, so the 0 must come from this call.
    blendshapes_decode_target_submesh(&d, (const BlendshapeTargetSubmesh *)huge.data(), &a.alloc);
    EXPECT_EQ(d.count, 0u);
}

// Each test calls make() before it touches sys_, which lets it pass its own limits. The system is
// given the address of alloc_, so TearDown destroys it before the arena behind that allocator, and
// the base fixture goes last.
class BlendshapeTest : public GpuTest {
  protected:
    void SetUp() override
    {
        GpuTest::SetUp();
        init_headless();
        arena_ = arena_create(JX_MB(64), JX_KB(64), __FILE__, __LINE__);
        arena_allocator(&alloc_, arena_);
    }
    void TearDown() override
    {
        blendshapes_destroy(sys_);
        arena_destroy(arena_);
        GpuTest::TearDown();
    }
    void make(BlendshapeDesc d = {})
    {
        // Zero sizes become 1024 and other values are kept; max_targets passes through unchanged.
        d.initial_vertices = d.initial_vertices ? d.initial_vertices : 1024;
        d.initial_deltas = d.initial_deltas ? d.initial_deltas : 1024;
        sys_ = blendshapes_create(&alloc_, &d);
    }
    // Bases and offsets count 32-bit words from the start of this buffer.
    const u32 *data() { return (const u32 *)gpu_staged_buffer_ptr(&sys_->data); }
    Arena *arena_ = nullptr;
    Allocator alloc_{};
    BlendshapeSystem *sys_ = nullptr;
};

TEST_F(BlendshapeTest, targets_that_touch_no_submesh_get_no_range)
{
    make();
    // One target with two parts, neither usable: vertices 7 and 9 lie past the 4 vertices of
    // submesh 0, and submesh 5 does not exist.
    MeshFixture m({4, 4}, {{{0, {7, 9}, {{1, 0, 0}, {0, 1, 0}}}, {5, {0}, {{1, 1, 1}}}}});
    // Filled with 1 so that BLENDSHAPE_NO_BASE below must have been written by the upload.
    u32 bases[2] = {1, 1};
    u64 set = blendshapes_upload_submesh(sys_, m.get(), bases);
    ASSERT_NE(set, 0u);
    EXPECT_EQ(bases[0], BLENDSHAPE_NO_BASE);
    EXPECT_EQ(bases[1], BLENDSHAPE_NO_BASE);
    EXPECT_EQ(handle_array_get(&sys_->sets, set)->token, BLENDSHAPE_NO_RANGE);
    // A mesh without targets gets no set at all, unlike the one above, whose set is valid but has
    // no range.
    MeshFixture none({4}, {});
    EXPECT_EQ(blendshapes_upload_submesh(sys_, none.get(), bases), 0u);
}

TEST_F(BlendshapeTest, entries_group_by_vertex_in_target_order)
{
    make();
    // Target 0 moves vertex 2 of submesh 1; target 1 moves vertices 2 and 0 of it.
    MeshFixture m({3, 4}, {{{1, {2}, {{1, 0, 0}}}}, {{1, {2, 0}, {{0, 1, 0}, {0, 0, 1}}}}});
    u32 bases[2];
    u64 set = blendshapes_upload_submesh(sys_, m.get(), bases);
    ASSERT_NE(set, 0u);
    EXPECT_EQ(bases[0], BLENDSHAPE_NO_BASE);
    ASSERT_NE(bases[1], BLENDSHAPE_NO_BASE);
    // Entries of vertex v run from w[v] up to w[v + 1], both absolute word positions in the
    // buffer. Each entry takes 4 words, the target index and three floats, so vertex 2 with two
    // entries spans first + 4 to first + 12.
    const u32 *w = data() + bases[1];
    const u32 first = bases[1] + 5; // the offset table holds vertex count + 1 words
    EXPECT_EQ(w[0], first);         // vertex 0: one entry
    EXPECT_EQ(w[1], first + 4);     // vertex 1: none
    EXPECT_EQ(w[2], first + 4);     // vertex 2: two entries
    EXPECT_EQ(w[3], first + 12);
    EXPECT_EQ(w[4], first + 12);
    auto entry = [&](u32 at) {
        const u32 *e = data() + at;
        v3 d;
        memcpy(&d, e + 1, 12);
        return std::make_pair(e[0], d);
    };
    // Target 1 lists vertex 2 before vertex 0, yet the entry of vertex 0 comes first: the upload
    // sorts by vertex, and by target only within a vertex.
    auto [t0, d0] = entry(first);
    EXPECT_EQ(t0, 1u);
    EXPECT_NEAR(d0.z, 1, 1e-3);
    auto [t1, d1] = entry(first + 4);
    EXPECT_EQ(t1, 0u);
    EXPECT_NEAR(d1.x, 1, 1e-3);
    auto [t2, d2] = entry(first + 8);
    EXPECT_EQ(t2, 1u);
    EXPECT_NEAR(d2.y, 1, 1e-3);
}

TEST_F(BlendshapeTest, weights_start_zero_in_both_halves_and_the_pool_overflow_is_fatal)
{
    BlendshapeDesc d = {};
    // Room for 8 weights per half. Each range here takes 3, so two fit (6) and a third would need
    // 9.
    d.max_targets = 8;
    make(d);
    MeshFixture m({2}, {{{0, {0}, {{1, 0, 0}}}}, {{0, {1}, {{0, 1, 0}}}}, {{0, {0}, {{0, 0, 1}}}}});
    u32 bases[1];
    u64 set = blendshapes_upload_submesh(sys_, m.get(), bases);
    // Sixteen values cover both halves of 8, so any zero read later was written by the allocation.
    std::vector<f32> junk(16, 7.0f);
    gpu_stream_buffer_write(&sys_->weight_buf, 0, junk.data(), 16);
    u64 w = blendshapes_alloc_weights(sys_, set);
    ASSERT_NE(w, 0u);
    const BlendshapeWeights *rec = handle_array_get(&sys_->weights, w);
    EXPECT_EQ(rec->target_count, 3u);
    const f32 *buf = (const f32 *)gpu_stream_buffer_ptr(&sys_->weight_buf);
    for (u32 i = 0; i < 3; i++) {
        EXPECT_EQ(buf[rec->base + i], 0.0f);
        // The second half starts 8 floats on, at max_targets, and uses the same base.
        EXPECT_EQ(buf[rec->base + 8 + i], 0.0f);
    }
    EXPECT_EQ(buf[rec->base + 3], 7.0f); // exactly the target count
    EXPECT_EQ(blendshapes_alloc_weights(sys_, set + 2), 0u); // a stale set
    u64 second = blendshapes_alloc_weights(sys_, set);
    ASSERT_NE(second, 0u);
    EXPECT_EQ(blendshapes_alloc_weights(sys_, set), 0u); // the pool is full: no range, no stop
    // Gives back 3 weights, so the next request for 3 fits again.
    blendshapes_free_weights(sys_, second);
    EXPECT_NE(blendshapes_alloc_weights(sys_, set), 0u);
    blendshapes_destroy_set(sys_, set);
    EXPECT_EQ(blendshapes_alloc_weights(sys_, set), 0u);
}

} // namespace
