// The submesh encoder. Every triangle's code is chosen against a simulation of the decoder
// (the engine's own step function), so the stream decodes to exactly what was meant.
#include "mesh_encode.h"

#include "engine/rendering/mesh_codec.h"
#include "lib/memory.h"
#include "lib/rans_encode.h"

#include <math.h>
#include <string.h>

// A count of zero still asks for 16 bytes. Nothing in this encoder gives memory back, so outputs
// and scratch alike last as long as the allocator keeps them.
template <typename T> static T *make(Allocator *a, u64 n, u32 zero = 1)
{
    return (T *)a->alloc(a->user, n ? n * sizeof(T) : 16, 16, zero);
}

// A growing byte array: size never exceeds capacity, and data stays null until the first put.
struct ByteList {
    u8 *data;
    u32 size, capacity;
    Allocator *alloc;
};

static void put(ByteList *b, u8 v)
{
    if (b->size == b->capacity) {
        // Capacity doubles from 1024, so appending stays cheap on average. The old block is copied
        // and then left to the allocator, so a pointer taken from data goes stale once the list
        // grows.
        u32 cap = b->capacity ? b->capacity * 2 : 1024;
        u8 *n = make<u8>(b->alloc, cap, 0);
        if (b->size) memcpy(n, b->data, b->size);
        b->data = n;
        b->capacity = cap;
    }
    b->data[b->size++] = v;
}

static void put_bytes(ByteList *b, const u8 *p, u32 n)
{
    for (u32 i = 0; i < n; i++) put(b, p[i]);
}

// Lowest byte first whatever the host's byte order: 0x01020304 is written as 04 03 02 01.
static void put_u32(ByteList *b, u32 v)
{
    for (u32 k = 0; k < 4; k++) put(b, (u8)(v >> (8 * k)));
}

// Seven bits per byte, lowest first, with the top bit set while more follow: 300 becomes AC 02.
// Zero still takes one byte and a full 32-bit value takes five, which is what the buffers of the
// callers are sized for.
static u32 varint(u8 *out, u32 v)
{
    u32 n = 0;
    do {
        u8 byte = v & 0x7F;
        v >>= 7;
        out[n++] = v ? (u8)(byte | 0x80) : byte;
    } while (v);
    return n;
}

// Writes the signed distance from last, folded so that small steps either way stay short: from 10
// to 7 is -3, stored as 5; from 10 to 13 is +3, stored as 6. Distances from -64 to 63 fit in one
// byte.
static u32 free_bytes(u32 last, u32 value, u8 *out)
{
    i32 delta = (i32)(value - last);
    return varint(out, ((u32)delta << 1) ^ (u32)(delta >> 31));
}

// Aux values the table codes stand for; the rest go through 0xFE with an aux byte.
static const u8 AUX_TABLE[MESH_CODEC_TABLE_BYTES] = {0x00, 0x01, 0x10, 0x02, 0x20, 0x03, 0x30, 0x11,
                                                     0x21, 0x12, 0x13, 0x31, 0x22, 0x04, 0x40, 0x05};

// One candidate coding of a triangle. The worst case is the code, an aux byte and three varints of
// five bytes. data_len leaves out the code byte, while cost counts it.
struct Choice {
    u8 bytes[1 + 1 + 3 * 5]; // code, then data bytes
    u32 data_len;
    u32 cost;
};

// The vertex FIFO position k (1..14) holding v, counted as the decoder reads it; 0 when none.
static u32 fifo_find(const MeshIndexDecoder *s, u32 v, u32 back)
{
    // Positions stop at 14 because in a four-bit field 0 means a new vertex and 15 a free index.
    // back skips extra slots: edge codes pass 1, fresh codes 0.
    for (u32 k = 1; k <= 14; k++)
        if (s->vertex[(s->vo - k - back) & 15] == v) return k;
    return 0;
}

// Codes for triangle (x, y, z) through an edge of the FIFO; false when no edge matches.
static bool try_edge(const MeshIndexDecoder *s, u32 x, u32 y, u32 z, Choice *c)
{
    // fe stops at 14 because a high nibble of 15 marks the codes made by code_fresh. fe 0 is the
    // slot just before eo.
    for (u32 fe = 0; fe < 15; fe++) {
        u32 e = (s->eo - 1 - fe) & 15;
        // The edge must match in direction too; a stored (y, x) does not count.
        if (s->edge_a[e] != x || s->edge_b[e] != y) continue;
        u32 fec, n = 0;
        u8 data[5];
        if (z == s->next) {
            fec = 0;
        } else if (u32 k = fifo_find(s, z, 1); k && k <= 12) {
            // Positions 13 and 14 cannot be used here, since those two values mean one below and
            // one above the last free index.
            fec = k;
        } else if (z == s->last - 1) {
            // With last at 0 the subtraction wraps to 0xFFFFFFFF, which no 16-bit index equals, so
            // the case is simply not taken.
            fec = 13;
        } else if (z == s->last + 1) {
            fec = 14;
        } else {
            fec = 15;
            n = free_bytes(s->last, z, data);
        }
        // Edge in the high nibble, third vertex in the low one: fe 2 with fec 13 gives 0x2D. The
        // first matching edge is good enough, because the cost depends on z alone.
        c->bytes[0] = (u8)(fe << 4 | fec);
        memcpy(c->bytes + 1, data, n);
        c->data_len = n;
        c->cost = 1 + n;
        return true;
    }
    return false;
}

// Codes for (x, y, z) without an edge: x new (0xFE or a table code) or free (0xFF).
static void code_fresh(const MeshIndexDecoder *s, u32 x, u32 y, u32 z, Choice *c)
{
    bool x_new = x == s->next;
    // A local copy of the numbering: each corner found to be new moves it on, so x, y and z can be
    // next, next + 1 and next + 2. The decoder state itself is left alone, as this is only a
    // trial.
    u32 next = x_new ? s->next + 1 : s->next;
    u32 feb, fec;
    if (y == next) feb = 0, next++;
    else if (u32 k = fifo_find(s, y, 0)) feb = k;
    else feb = 15;
    if (z == next) fec = 0;
    else if (u32 k = fifo_find(s, z, 0)) fec = k;
    else fec = 15;
    u32 aux = feb << 4 | fec;
    u32 code = x_new ? 0xFE : 0xFF;
    // aux 0 after 0xFE/0xFF restarts the numbering; only a table code says "three new" here.
    if (aux == 0 && !x_new) fec = 15, aux = feb << 4 | fec;
    if (x_new)
        for (u32 i = 0; i < MESH_CODEC_TABLE_BYTES; i++)
            if (AUX_TABLE[i] == aux && feb != 15 && fec != 15) code = 0xF0 | i;
    u32 n = 0;
    u8 *d = c->bytes + 1;
    if (code >= 0xFE) d[n++] = (u8)aux;
    // Free corners are written in the order x, y, z, each as a distance from the free one before
    // it. With last at 10, x = 12 and y = 9 give +2 and -3, stored as 4 and 5.
    u32 last = s->last;
    if (code == 0xFF) n += free_bytes(last, x, d + n), last = x;
    if (code >= 0xFE && feb == 15) n += free_bytes(last, y, d + n), last = y;
    if (code >= 0xFE && fec == 15) n += free_bytes(last, z, d + n), last = z;
    c->bytes[0] = (u8)code;
    c->data_len = n;
    c->cost = 1 + n;
}

// Greedy: each triangle takes its cheapest code given the decoder state so far, then the real step
// moves that state on. The trials only read the state, so their order affects nothing but ties,
// where the earlier candidate stays.
u8 *mesh_encode_indices(const u16 *indices, u32 index_count, u16 *out_indices, u32 *out_size, Allocator *alloc)
{
    u32 tris = index_count / 3;
    ByteList codes = {nullptr, 0, 0, alloc}, data = {nullptr, 0, 0, alloc};
    MeshIndexDecoder s;
    mesh_index_decoder_init(&s, AUX_TABLE);
    for (u32 t = 0; t < tris; t++) {
        const u32 v[3] = {indices[3 * t], indices[3 * t + 1], indices[3 * t + 2]};
        Choice best = {}, c = {};
        best.cost = ~0u;
        // The three rotations of a triangle keep its winding: (5, 6, 7) may be sent as (6, 7, 5)
        // or (7, 5, 6), but never mirrored.
        for (u32 r = 0; r < 3; r++) {
            u32 x = v[r], y = v[(r + 1) % 3], z = v[(r + 2) % 3];
            if (try_edge(&s, x, y, z, &c) && c.cost < best.cost) best = c;
            code_fresh(&s, x, y, z, &c);
            if (c.cost < best.cost) best = c;
        }
        const u8 *cursor = best.bytes + 1;
        u32 got[3];
        mesh_index_decoder_step(&s, best.bytes[0], &cursor, best.bytes + 1 + best.data_len, got);
        // The corner order the decoder returns is kept, rotated or not, because the corner table
        // for the vertices is built from these indices and not from the input.
        for (u32 k = 0; k < 3; k++) out_indices[3 * t + k] = (u16)got[k];
        put(&codes, best.bytes[0]);
        put_bytes(&data, best.bytes + 1, best.data_len);
    }
    // One or two indices left over after the last whole triangle are not encoded and read as 0: of
    // 8 indices, the last two.
    for (u32 k = tris * 3; k < index_count; k++) out_indices[k] = 0;
    ByteList out = {nullptr, 0, 0, alloc};
    put(&out, 0xE1); // header byte: not read by the decoder
    // After the header come one code byte per triangle, then the data bytes of the triangles in
    // the same order, then the aux table.
    put_bytes(&out, codes.data, codes.size);
    put_bytes(&out, data.data, data.size);
    put_bytes(&out, AUX_TABLE, MESH_CODEC_TABLE_BYTES);
    *out_size = out.size;
    return out.data;
}

// ---- vertices -----------------------------------------------------------------------------

static u32 quantise(f32 t, u32 bits)
{
    f32 m = (f32)((1u << bits) - 1);
    f32 v = t * m + 0.5f;
    // Rounds to nearest and clamps. At 8 bits 0.5 becomes 128, 1 becomes 255, and a negative or
    // NaN input becomes 0.
    return v > 0 ? (v < m ? (u32)v : (u32)m) : 0;
}

// Residuals along the traversal: the same prediction the decoder makes, the smallest of the
// three differences that wrap to the code.
static RansStream predicted_section(const u32 *codes_by_vertex, u32 components, u32 bits, const MeshCornerTable *t,
                                    const u32 *order_of, const u32 *corner_of, u32 count, Allocator *alloc)
{
    const i32 e = 1 << bits, mask = e - 1;
    // The codes are moved from vertex order to traversal order, so the neighbours o, n and p found
    // below are traversal positions as well.
    u32 *codes = make<u32>(alloc, (u64)count * components);
    for (u32 v = 0; v < count; v++)
        memcpy(codes + (u64)order_of[v] * components, codes_by_vertex + (u64)v * components, components * 4);
    u16 *residuals = make<u16>(alloc, (u64)count * components);
    for (u32 j = 0; j < count; j++) {
        for (u32 k = 0; k < components; k++) {
            i32 pred = 0;
            u32 o, n, p;
            if (j == 0) {
                pred = 0;
            } else if (mesh_codec_parallelogram(t, order_of, corner_of, j, &o, &n, &p)) {
                // The new corner is guessed to complete a parallelogram: n = 10, p = 12, o = 9
                // predicts 13. The clamp keeps the guess within the code range, so the wrap below
                // needs at most one step.
                pred = (i32)codes[n * components + k] + (i32)codes[p * components + k] - (i32)codes[o * components + k];
                pred = pred < 0 ? 0 : pred > mask ? mask : pred;
            } else {
                pred = (i32)codes[(j - 1) * components + k];
            }
            // At 8 bits, code 250 with prediction 5 differs by 245, which is stored as -11; 5 - 11
            // = -6 is 250 again modulo 256.
            i32 r = (i32)codes[(u64)j * components + k] - pred;
            if (r > e / 2) r -= e;
            else if (r < -e / 2) r += e;
            residuals[(u64)j * components + k] = (u16)(i16)r;
        }
    }
    return rans_encode_u16(residuals, count * components, 0, alloc);
}

// Keeps the divisor above zero: on a flat axis the difference is 0, so the result is code 0 and
// not a division of zero by zero.
static f32 floor7(f32 x) { return x > 1e-7f ? x : 1e-7f; }

MeshEncoded mesh_encode_submesh(const MeshEncodeInput *in, Allocator *alloc)
{
    MeshEncoded out = {};
    const u32 V = in->vertex_count;
    out.indices = make<u16>(alloc, in->index_count);
    // Comes before the vertex work, because the traversal follows the re-ordered indices written
    // here.
    out.index_bytes = mesh_encode_indices(in->indices, in->index_count, out.indices, &out.index_size, alloc);
    out.flags = (in->uvs1 ? SUBMESH_FLAG_UV1 : 0) | (in->colors ? SUBMESH_FLAG_COLORS : 0) |
                (in->joint_bits ? SUBMESH_FLAG_SKINNED : 0) | (in->joint_bits == 16 ? SUBMESH_FLAG_JOINTS16 : 0);
    // The bounds below start from the first vertex, so an empty submesh leaves with its indices
    // and flags alone.
    if (V == 0) return out;

    v3 lo = in->positions[0], hi = lo;
    for (u32 v = 1; v < V; v++) {
        const v3 p = in->positions[v];
        lo = v3{fminf(lo.x, p.x), fminf(lo.y, p.y), fminf(lo.z, p.z)};
        hi = v3{fmaxf(hi.x, p.x), fmaxf(hi.y, p.y), fmaxf(hi.z, p.z)};
    }
    out.aabb_min = lo;
    out.aabb_max = hi;
    v2 ulo = {0, 0}, uhi = {0, 0};
    if (in->uvs) {
        ulo = uhi = in->uvs[0];
        for (u32 v = 1; v < V; v++) {
            ulo = v2{fminf(ulo.x, in->uvs[v].x), fminf(ulo.y, in->uvs[v].y)};
            uhi = v2{fmaxf(uhi.x, in->uvs[v].x), fmaxf(uhi.y, in->uvs[v].y)};
        }
    }
    out.uv_min = ulo;
    out.uv_extent = v2{uhi.x - ulo.x, uhi.y - ulo.y};

    MeshCornerTable table;
    // If the indices cannot be bound, the result has indices, flags and bounds but no vertex
    // bytes, and vertex_size stays 0.
    if (!mesh_codec_bind_indices(&table, out.indices, in->index_count, V, alloc)) return out;
    u32 *order_of = make<u32>(alloc, V), *corner_of = make<u32>(alloc, V);
    mesh_codec_build_corner_table(&table, V, order_of, corner_of, alloc);

    const v3 pe = {floor7(hi.x - lo.x), floor7(hi.y - lo.y), floor7(hi.z - lo.z)};
    const v2 ue = {floor7(out.uv_extent.x), floor7(out.uv_extent.y)};
    // Shared by the sections and sized for four components, the widest of them. predicted_section
    // copies the codes out before the next section overwrites them.
    u32 *codes = make<u32>(alloc, 4ull * V);
    // Eight is the most that can be written: position, normal, tangent, UV, second UV, colour,
    // joints and weights. A further section needs a larger array.
    RansStream sections[8];
    u32 count = 0;
    // Sections carry no tag, so the order of these calls is part of the format, and the flags tell
    // which optional ones are present.
    auto section = [&](u32 components, u32 bits, auto &&value) {
        for (u32 v = 0; v < V; v++)
            for (u32 k = 0; k < components; k++) codes[v * components + k] = quantise(value(v, k), bits);
        sections[count++] = predicted_section(codes, components, bits, &table, order_of, corner_of, V, alloc);
    };
    const f32 plo[3] = {lo.x, lo.y, lo.z}, pex[3] = {pe.x, pe.y, pe.z};
    section(3, MESH_BITS_POSITION, [&](u32 v, u32 k) { return ((&in->positions[v].x)[k] - plo[k]) / pex[k]; });
    section(3, MESH_BITS_NORMAL, [&](u32 v, u32 k) { return ((&in->normals[v].x)[k] + 1) * 0.5f; });
    section(4, MESH_BITS_TANGENT, [&](u32 v, u32 k) {
        // Missing tangents, like missing UVs below, still produce a section, filled with a
        // constant, so the first four sections keep their places.
        const v4 t = in->tangents ? in->tangents[v] : v4{1, 0, 0, 1};
        return ((&t.x)[k] + 1) * 0.5f;
    });
    section(2, MESH_BITS_UV, [&](u32 v, u32 k) {
        if (!in->uvs) return 0.0f;
        return k == 0 ? (in->uvs[v].x - ulo.x) / ue.x : (in->uvs[v].y - ulo.y) / ue.y;
    });
    // Second UVs and colours are not scaled by any bounds, so quantise clamps values outside 0 to
    // 1.
    if (in->uvs1) section(2, MESH_BITS_UV, [&](u32 v, u32 k) { return (&in->uvs1[v].x)[k]; });
    if (in->colors) section(4, MESH_BITS_COLOR, [&](u32 v, u32 k) { return (&in->colors[v].x)[k]; });
    if (in->joint_bits == 8) {
        section(4, MESH_BITS_JOINT, [&](u32 v, u32 k) { return (f32)(in->joint_indices[4 * v + k] & 0xFF) / 255.0f; });
    } else if (in->joint_bits == 16) {
        // Wide joint indices are split into byte planes, 0x0123 into 0x23 and 0x01, without
        // prediction and in input vertex order. The section holds both plane sizes, then the low
        // plane, then the high one.
        u16 *low = make<u16>(alloc, 4ull * V), *high = make<u16>(alloc, 4ull * V);
        for (u32 i = 0; i < 4 * V; i++) {
            low[i] = in->joint_indices[i] & 0xFF;
            high[i] = in->joint_indices[i] >> 8;
        }
        RansStream l = rans_encode_u16(low, 4 * V, 0, alloc), h = rans_encode_u16(high, 4 * V, 0, alloc);
        ByteList planes = {nullptr, 0, 0, alloc};
        put_u32(&planes, l.size);
        put_u32(&planes, h.size);
        put_bytes(&planes, l.bytes, l.size);
        put_bytes(&planes, h.bytes, h.size);
        sections[count++] = RansStream{planes.data, planes.size};
    }
    if (in->joint_bits) section(4, MESH_BITS_WEIGHT, [&](u32 v, u32 k) { return (&in->joint_weights[v].x)[k]; });

    // Section count, section sizes, then the bytes back to back. A section's start is found by
    // adding the sizes before it; with four sections the first begins at byte 20.
    ByteList payload = {nullptr, 0, 0, alloc};
    put_u32(&payload, count);
    for (u32 k = 0; k < count; k++) put_u32(&payload, sections[k].size);
    for (u32 k = 0; k < count; k++) put_bytes(&payload, sections[k].bytes, sections[k].size);
    out.vertex_bytes = payload.data;
    out.vertex_size = payload.size;
    return out;
}

// ---- blendshape targets -------------------------------------------------------------------

TargetEncoded mesh_encode_target(const u16 *indices, const v3 *deltas, u32 count, Allocator *alloc)
{
    TargetEncoded out = {};
    if (count == 0) return out;
    v3 lo = deltas[0], hi = lo;
    for (u32 i = 1; i < count; i++) {
        lo = v3{fminf(lo.x, deltas[i].x), fminf(lo.y, deltas[i].y), fminf(lo.z, deltas[i].z)};
        hi = v3{fmaxf(hi.x, deltas[i].x), fmaxf(hi.y, deltas[i].y), fmaxf(hi.z, deltas[i].z)};
    }
    out.delta_min = lo;
    out.delta_extent = v3{hi.x - lo.x, hi.y - lo.y, hi.z - lo.z};
    u16 *diff = make<u16>(alloc, count), *q = make<u16>(alloc, 3ull * count);
    u16 prev = 0;
    for (u32 i = 0; i < count; i++) {
        // The difference wraps at 16 bits, so the indices need not be sorted: 5, 9, 7 is stored as
        // 5, 4, 0xFFFE, and adding up modulo 65536 restores them.
        diff[i] = (u16)(indices[i] - prev);
        prev = indices[i];
    }
    const f32 l[3] = {lo.x, lo.y, lo.z}, ex[3] = {out.delta_extent.x, out.delta_extent.y, out.delta_extent.z};
    for (u32 i = 0; i < count; i++)
        for (u32 k = 0; k < 3; k++) {
            // An axis on which the deltas are equal has extent 0; t is then 0 and the division is
            // avoided.
            f32 t = ex[k] > 0 ? ((&deltas[i].x)[k] - l[k]) / ex[k] : 0;
            // Maps 0 to 1 onto the signed 12-bit range: t = 0 gives -2048 and t = 1 gives 2047.
            i32 v = (i32)lrintf(t * 4095.0f) - 2048;
            q[3 * i + k] = (u16)(i16)(v < -2048 ? -2048 : v > 2047 ? 2047 : v);
        }
    RansStream a = rans_encode_u16(diff, count, 0, alloc), b = rans_encode_u16(q, 3 * count, 0, alloc);
    out.index_bytes = a.bytes;
    out.index_size = a.size;
    out.delta_bytes = b.bytes;
    out.delta_size = b.size;
    return out;
}
