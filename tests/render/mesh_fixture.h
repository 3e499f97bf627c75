// mesh_fixture.h: cooked submeshes for the geometry tests, made with the cook's generators and
// encoder. A fixture blob is one exact-size heap block (the record, then its payloads), so the
// sanitizer tree catches any read past a payload's end.
#pragma once

#include "engine/assets/asset_types.h"
#include "lib/memory.h"
#include "lib/thread_context.h"
#include "mesh_encode.h"
#include "mesh_generate.h"

#include <gtest/gtest.h>
#include <string.h>

#include <vector>

// Binds a lane 0 context (made once) on the calling thread: decoding takes scratch from its
// temp arenas.
class MeshLaneContext : public ::testing::Environment {
public:
    void SetUp() override
    {
        static ThreadContext ctx;
        static bool made = (tctx_create(&ctx, 0, 1, nullptr, nullptr, JX_MB(256), JX_KB(64)), true);
        (void)made;
        tctx_bind(&ctx);
    }
};

// An arena that lives as long as the fixture.
struct FixtureArena {
    Arena *arena = arena_create(JX_GB(1), JX_MB(1), __FILE__, __LINE__);
    Allocator alloc;
    FixtureArena() { arena_allocator(&alloc, arena); }
    ~FixtureArena() { arena_destroy(arena); }
};

// A SubMeshBlobAsset with its payloads after it; the one named last ends the block.
struct SubmeshBlob {
    std::vector<u8> bytes;
    const SubMeshBlobAsset *get() const { return (const SubMeshBlobAsset *)bytes.data(); }
};

inline void point_array(SubMeshBlobAsset *s, BlobPtr *field, u32 at, u32 size)
{
    field->offset = size ? (i32)(at - (u32)((u8 *)field - (u8 *)s)) : 0;
    field->size = size;
    field->type_size = 1;
    field->typehash = fnv1a32("u8");
}

inline SubmeshBlob make_submesh_blob(const SubMeshBlobAsset &header, const std::vector<u8> &indices,
                                     const std::vector<u8> &vertices, bool indices_last = false)
{
    SubmeshBlob b;
    b.bytes.resize(sizeof(SubMeshBlobAsset) + indices.size() + vertices.size());
    SubMeshBlobAsset *s = (SubMeshBlobAsset *)b.bytes.data();
    *s = header;
    u32 at = sizeof(SubMeshBlobAsset);
    const std::vector<u8> &first = indices_last ? vertices : indices, &second = indices_last ? indices : vertices;
    u32 first_at = at, second_at = at + (u32)first.size();
    if (!first.empty()) memcpy(b.bytes.data() + first_at, first.data(), first.size());
    if (!second.empty()) memcpy(b.bytes.data() + second_at, second.data(), second.size());
    point_array(s, &s->compressed_indices, indices_last ? second_at : first_at, (u32)indices.size());
    point_array(s, &s->compressed_vertices, indices_last ? first_at : second_at, (u32)vertices.size());
    return b;
}

// A generated shape and its encoding.
struct EncodedShape {
    GeneratedShape shape;
    MeshEncoded enc;
    SubMeshBlobAsset header;
    std::vector<u8> indices, vertices;
    SubmeshBlob blob;
};

inline SubMeshBlobAsset header_of(const MeshEncodeInput &in, const MeshEncoded &e)
{
    SubMeshBlobAsset h = {};
    h.index_count = in.index_count;
    h.vertex_count = in.vertex_count;
    h.aabb_min = e.aabb_min;
    h.aabb_max = e.aabb_max;
    h.uv_min = e.uv_min;
    h.uv_extent = e.uv_extent;
    h.flags = e.flags;
    return h;
}

inline MeshEncodeInput input_of(const GeneratedShape &g)
{
    return MeshEncodeInput{g.vertex_count, g.index_count, g.indices, g.positions, g.normals,
                           g.tangents,     g.uvs,         g.uvs1,    g.colors,    g.joint_indices,
                           g.joint_weights, g.joint_bits};
}

inline EncodedShape encode_input(const MeshEncodeInput &in, Allocator *a)
{
    EncodedShape s = {};
    s.enc = mesh_encode_submesh(&in, a);
    s.header = header_of(in, s.enc);
    s.indices.assign(s.enc.index_bytes, s.enc.index_bytes + s.enc.index_size);
    if (s.enc.vertex_size) s.vertices.assign(s.enc.vertex_bytes, s.enc.vertex_bytes + s.enc.vertex_size);
    s.blob = make_submesh_blob(s.header, s.indices, s.vertices);
    return s;
}

inline EncodedShape encode_shape(const CookShape &shape, u32 joints, Allocator *a)
{
    const char *problem = nullptr;
    GeneratedShape g = cook_generate_shape(&shape, joints, a, &problem);
    EXPECT_NE(g.vertex_count, 0u) << (problem ? problem : "");
    EncodedShape s = encode_input(input_of(g), a);
    s.shape = g;
    return s;
}
