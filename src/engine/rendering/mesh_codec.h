// mesh_codec.h: decoding of compressed cooked submeshes.
//
// Index payload: a header byte, one code byte per triangle, data bytes (code-aux bytes and
// zig-zag varint free indices) and a 16-byte code-aux table at the end. Triangles are rebuilt
// from an edge FIFO and a vertex FIFO of 16 entries each.
//
// Vertex payload: u32 N, N u32 section sizes, then the sections: positions (3 x 11 bits),
// normals (3 x 8), tangents (4 x 8), uvs (2 x 12), then second uvs (2 x 12), colours (4 x 8),
// joint indices (4 x 8, or two byte planes of rANS streams for 16-bit indices) and joint weights
// (4 x 8) when the submesh's flags say so. Each predicted section is one rANS stream of
// residuals in traversal order: a parallelogram from the opposite triangle where its three
// vertices are known, else a delta from the previous vertex.
//
// Payloads come from files, so nothing is trusted: section sizes are checked against the
// payload, the index data cursor stays before the code-aux table, varints stop at the end and
// byte planes are checked. A truncated or corrupt payload gives zeroed streams (vertex) or
// zeroed triangles from the break on (index); nothing is read or written outside the payload
// and the outputs. Decoding is a pure function of the blob; any number of lanes may decode
// different blobs at once.
#pragma once

#include "engine/rendering/geometry.h"
#include "engine/rendering/renderer_submesh.h"

struct SubMeshBlobAsset;

struct MeshCornerTable {
    const u16 *indices;
    u32 *opposite;      // per corner; GEOMETRY_NONE for none
    u32 *vertex_corner; // per vertex: the last corner referencing it; GEOMETRY_NONE for none
    u32 index_count;
    u32 vertex_count;
};

constexpr u32 MESH_CODEC_FIFO = 16;
constexpr u32 MESH_CODEC_TABLE_BYTES = 16;

// Vertex sections' precision.
constexpr u32 MESH_BITS_POSITION = 11;
constexpr u32 MESH_BITS_NORMAL = 8;
constexpr u32 MESH_BITS_TANGENT = 8;
constexpr u32 MESH_BITS_UV = 12;
constexpr u32 MESH_BITS_COLOR = 8;
constexpr u32 MESH_BITS_JOINT = 8;
constexpr u32 MESH_BITS_WEIGHT = 8;

// The words one vertex of a blob takes once packed: what the geometry pool reserves per vertex.
u32 mesh_codec_blob_stride(u32 flags);
// Decodes and packs a blob; dst null allocates stride x V words from alloc.
PackedSubmesh renderer_pack_mesh_blob(const SubMeshBlobAsset *blob, u32 *dst, Allocator *alloc);
// The decoded streams; arrays from alloc. Indices at or past the vertex count are refused
// with the vertices: all of them decode as zero.
SubMeshDesc mesh_codec_decode_submesh(const SubMeshBlobAsset *blob, Allocator *alloc);
// The counts the decode of a blob gives, read from its header and payload sizes alone: a
// vertex count past what 16-bit indices address, or an index count with more whole triangles
// than the index payload has code bytes, is 0. What the geometry pool reserves for a queued
// decode, so a header cannot claim more than its payload can fill.
void mesh_codec_blob_counts(const SubMeshBlobAsset *blob, u32 *vertex_count, u32 *index_count);
// Decodes index_count / 3 whole triangles into out (the first 3 x (index_count / 3) entries).
// 1 when the payload held them all (or was empty: all zero); 0 when it was cut short or
// broke off, with every entry 0.
u32 mesh_codec_decode_indices(const u8 *payload, u32 length, u32 index_count, u16 *out);
// The index decoder's state: edge and vertex FIFOs, their offsets, the next new vertex and
// the last free index. The cook's encoder runs the same steps to stay in step with it.
struct MeshIndexDecoder {
    u32 edge_a[MESH_CODEC_FIFO], edge_b[MESH_CODEC_FIFO];
    u32 vertex[MESH_CODEC_FIFO];
    u32 eo, vo, next, last;
    const u8 *table; // the 16-byte code-aux table
};
void mesh_index_decoder_init(MeshIndexDecoder *s, const u8 *table);
// One triangle from its code byte and the data bytes at *data (before data_end); 0 when the
// data ran out.
u32 mesh_index_decoder_step(MeshIndexDecoder *s, u32 code, const u8 **data, const u8 *data_end, u32 out[3]);
// 1 with both tables built when every index is below the vertex count; else 0, nothing built.
u32 mesh_codec_bind_indices(MeshCornerTable *table, const u16 *indices, u32 index_count, u32 vertex_count,
                            Allocator *alloc);
// The traversal: order_of[v] per vertex, corner_of[i] per order number. Returns the count.
u32 mesh_codec_build_corner_table(const MeshCornerTable *table, u32 vertex_count, u32 *order_of, u32 *corner_of,
                                  Allocator *alloc);
// Codes (u32 per component per ordered vertex) from residuals.
void mesh_codec_decode_predicted(const i16 *residuals, u32 count, u32 components, u32 bits,
                                 const MeshCornerTable *table, const u32 *order_of, const u32 *corner_of, u32 *out);
// The parallelogram prediction of ordered vertex j, or 0 when none applies (delta instead).
u32 mesh_codec_parallelogram(const MeshCornerTable *table, const u32 *order_of, const u32 *corner_of, u32 j,
                             u32 *o, u32 *n, u32 *p);
f32 *mesh_codec_unorm_table(u32 bits, Allocator *alloc);
// A byte-plane section: u32 size0, u32 size1, two rANS streams of vertices x components
// bytes. 1 when it was sound; 0 leaves out zeroed.
u32 mesh_codec_decode_u16_planes(const u8 *section, u32 length, u32 vertex_count, u32 components, u16 *out,
                                 Allocator *alloc);
// Reads a zig-zag varint at *cursor (before end) and returns last + delta; *ok = 0 when the
// bytes ran out (the cursor then rests at end).
u32 mesh_codec_decode_free_index(const u8 **cursor, const u8 *end, u32 last, u32 *ok);

inline u32 mesh_corner_next(u32 c) { return c % 3 == 2 ? c - 2 : c + 1; }
inline u32 mesh_corner_prev(u32 c) { return c % 3 == 0 ? c + 2 : c - 1; }
