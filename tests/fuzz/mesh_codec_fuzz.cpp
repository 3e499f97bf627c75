// libFuzzer harness for the compressed submesh decoder: any bytes become a submesh record with
// its two payloads in one exact-size heap block (so the sanitizers see a read past either
// payload), then decode, pack and the header-only counts must agree and stay inside the
// vertices. Built in clang trees only (tests/fuzz/fuzz.cmake).
//
// Input: u32 flags, u32 index count, u32 vertex count, 10 floats (aabb min and max, uv min and
// extent), u32 index payload length, the index payload, the vertex payload (the rest).
// JX_FUZZ_SEEDS=<folder> writes cooked shapes in that layout as a starting corpus.
#include "engine/assets/asset_types.h"
#include "engine/rendering/mesh_codec.h"
#include "lib/memory.h"
#include "lib/thread_context.h"
#include "mesh_encode.h"
#include "mesh_generate.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

constexpr u32 HEAD = 56;

Arena *g_arena;

void put_u32(std::vector<u8> &out, u32 v) { out.insert(out.end(), (const u8 *)&v, (const u8 *)&v + 4); }

void write_seeds(const char *folder)
{
    Allocator a;
    arena_allocator(&a, g_arena);
    const CookShape shapes[] = {
        {COOK_SHAPE_BOX, {2, 1, 3}, {1, 2, 3}, 0, 0, 0, 0, 0, {}},
        {COOK_SHAPE_SPHERE, {}, {}, 8, 4, 1, 1, 16, {}},
        {COOK_SHAPE_CONE, {}, {}, 6, 0, 0, 0, 8, {}},
        {COOK_SHAPE_STRIP, {4, 1, 0.5f}, {}, 6, 0, 0, 0, 0, {}},
        {COOK_SHAPE_PLANE, {}, {}, 3, 2, 1, 0, 0, {}},
    };
    u32 n = 0;
    for (const CookShape &s : shapes) {
        const char *problem = nullptr;
        GeneratedShape g = cook_generate_shape(&s, 3, &a, &problem);
        if (!g.vertex_count) continue;
        MeshEncodeInput in = {g.vertex_count, g.index_count, g.indices,       g.positions,     g.normals,
                              g.tangents,     g.uvs,         g.uvs1,          g.colors,        g.joint_indices,
                              g.joint_weights, g.joint_bits};
        MeshEncoded e = mesh_encode_submesh(&in, &a);
        std::vector<u8> out;
        put_u32(out, e.flags);
        put_u32(out, g.index_count);
        put_u32(out, g.vertex_count);
        const f32 frame[10] = {e.aabb_min.x, e.aabb_min.y, e.aabb_min.z, e.aabb_max.x,  e.aabb_max.y,
                               e.aabb_max.z, e.uv_min.x,   e.uv_min.y,   e.uv_extent.x, e.uv_extent.y};
        out.insert(out.end(), (const u8 *)frame, (const u8 *)frame + sizeof frame);
        put_u32(out, e.index_size);
        out.insert(out.end(), e.index_bytes, e.index_bytes + e.index_size);
        out.insert(out.end(), e.vertex_bytes, e.vertex_bytes + e.vertex_size);
        std::string path = std::string(folder) + "/shape" + std::to_string(n++);
        if (FILE *f = fopen(path.c_str(), "wb")) {
            fwrite(out.data(), 1, out.size(), f);
            fclose(f);
        }
    }
    arena_reset(g_arena);
}

void point(SubMeshBlobAsset *s, BlobPtr *field, u64 at, u32 size)
{
    field->offset = size ? (i32)(at - (u64)((u8 *)field - (u8 *)s)) : 0;
    field->size = size;
    field->type_size = 1;
    field->typehash = fnv1a32("u8");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    static ThreadContext ctx;
    tctx_create(&ctx, 0, 1, nullptr, nullptr, JX_GB(1), JX_MB(1));
    tctx_bind(&ctx);
    g_arena = arena_create(JX_GB(2), JX_MB(1), __FILE__, __LINE__);
    if (const char *seeds = getenv("JX_FUZZ_SEEDS")) write_seeds(seeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8 *data, size_t size)
{
    if (size < HEAD) return 0;
    u32 head[3], index_size;
    f32 frame[10];
    memcpy(head, data, 12);
    memcpy(frame, data + 12, 40);
    memcpy(&index_size, data + 52, 4);
    const u64 rest = size - HEAD;
    if (index_size > rest) index_size = (u32)rest;
    const u32 vertex_size = (u32)(rest - index_size);

    // The record, then the two payloads, ending exactly where the block ends.
    const u64 total = sizeof(SubMeshBlobAsset) + rest;
    u8 *block = (u8 *)malloc(total);
    SubMeshBlobAsset *s = (SubMeshBlobAsset *)block;
    memset(s, 0, sizeof *s);
    s->flags = head[0] & 15;
    s->index_count = head[1];
    s->vertex_count = head[2];
    s->aabb_min = v3{frame[0], frame[1], frame[2]};
    s->aabb_max = v3{frame[3], frame[4], frame[5]};
    s->uv_min = v2{frame[6], frame[7]};
    s->uv_extent = v2{frame[8], frame[9]};
    memcpy(block + sizeof *s, data + HEAD, rest);
    point(s, &s->compressed_indices, sizeof *s, index_size);
    point(s, &s->compressed_vertices, sizeof *s + index_size, vertex_size);

    u32 V = 0, I = 0;
    mesh_codec_blob_counts(s, &V, &I);
    // A header may only claim what its payload can fill.
    if (I > 3ull * index_size + 2) __builtin_trap();
    Allocator a;
    arena_allocator(&a, g_arena);
    PackedSubmesh p = renderer_pack_mesh_blob(s, nullptr, &a);
    if (p.vertex_count != V || p.index_count != I) __builtin_trap();
    for (u32 i = 0; i < p.index_count; i++)
        if (p.indices[i] >= (p.vertex_count ? p.vertex_count : 1)) __builtin_trap();
    arena_reset(g_arena);
    free(block);
    return 0;
}
