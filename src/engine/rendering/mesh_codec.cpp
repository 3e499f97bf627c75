// Decoding of compressed submeshes into streams, and the pack of a blob into the GPU layout.
#include "engine/rendering/mesh_codec.h"

#include "engine/assets/asset_types.h"
#include "lib/blob_asset.h"
#include "lib/memory.h"
#include "lib/rans.h"
#include "lib/thread_context.h"

#include <emmintrin.h>
#include <string.h>

#include <algorithm>

// Turns a compressed submesh blob into vertex streams and 16-bit indices, then packs the vertices
// into words for the GPU. Indices come first, because the corner table built from them gives both
// the order in which vertices are stored and the earlier vertices that predict each one. The
// entropy-coded residuals are then decoded and added to those predictions in that order. Results
// come from the caller's allocator, while working tables live in a scratch scope that ends before
// the function returns. A payload refused by its size checks gives zeroed streams with the counts
// kept, not an error.
template <typename T> static T *alloc_array(Allocator *a, u64 count, u32 zero)
{
    // A zero count still asks for 16 bytes, so an empty mesh never makes a zero-sized request.
    return (T *)a->alloc(a->user, count ? count * sizeof(T) : 16, 16, zero);
}

// Copies the bytes because sections begin at arbitrary offsets in the payload, where a direct u32
// load could be misaligned.
static u32 read_u32(const u8 *p)
{
    u32 v;
    memcpy(&v, p, 4);
    return v;
}

// ---- indices ------------------------------------------------------------------------------

u32 mesh_codec_decode_free_index(const u8 **cursor, const u8 *end, u32 last, u32 *ok)
{
    const u8 *p = *cursor;
    u32 v = 0;
    // Reads at most five bytes of seven bits each, low bits first. The fifth ends the number even
    // if its top bit is set, and its bits beyond 32 are lost.
    for (u32 shift = 0; shift <= 28; shift += 7) {
        // Running out of bytes clears ok and returns last unchanged. ok is never set to 1 here, so
        // the caller must start it at 1 and can share it between several reads.
        if (p >= end) {
            *cursor = end;
            *ok = 0;
            return last;
        }
        u8 b = *p++;
        v |= (u32)(b & 0x7F) << shift;
        if (b < 128) break;
    }
    *cursor = p;
    // Undoes the zigzag form, in which the lowest bit carries the sign: 0, 1, 2, 3 become 0, -1,
    // 1, -2. The bytes 0x85 0x01 give v = 133 and so a delta of -67.
    u32 delta = (v >> 1) ^ (0u - (v & 1));
    return last + delta;
}

// Ring slots not yet written hold all ones. A code that refers to one yields 65535 once cut to 16
// bits, which the later range check rejects because a submesh has at most 65535 vertices. The
// table is kept by pointer and must outlive the decoder.
void mesh_index_decoder_init(MeshIndexDecoder *s, const u8 *table)
{
    memset(s->edge_a, 0xFF, sizeof s->edge_a);
    memset(s->edge_b, 0xFF, sizeof s->edge_b);
    memset(s->vertex, 0xFF, sizeof s->vertex);
    s->eo = s->vo = s->next = s->last = 0;
    s->table = table;
}

// Always writes the slot, but with advance 0 the ring position stays, so the next push overwrites
// it. Callers pass 0 for vertices that were themselves taken from the ring.
static void push_vertex(MeshIndexDecoder *s, u32 v, u32 advance)
{
    s->vertex[s->vo] = v;
    s->vo = (s->vo + advance) & 15;
}

static void push_edge(MeshIndexDecoder *s, u32 a, u32 b)
{
    s->edge_a[s->eo] = a;
    s->edge_b[s->eo] = b;
    s->eo = (s->eo + 1) & 15;
}

// Decodes one triangle from its code byte. Codes below 0xF0 reuse an edge from the ring of the
// last 16 and add one vertex; the others start a triangle without a known edge. Ring positions,
// next and last carry over between calls, so codes must be played strictly in order. Returns 0
// when the data bytes run out.
u32 mesh_index_decoder_step(MeshIndexDecoder *s, u32 c, const u8 **data, const u8 *data_end, u32 out[3])
{
    u32 ok = 1, a, b, third;
    if (c < 0xF0) {
        // The high nibble counts back from the newest edge and the low nibble picks the third
        // vertex. Code 0x20 takes the third newest edge and a brand-new vertex.
        u32 fe = c >> 4, fec = c & 15, e = (s->eo - 1 - fe) & 15;
        a = s->edge_a[e];
        b = s->edge_b[e];
        if (fec < 13) {
            // Here 1 to 12 mean fec + 1 places back, so 1 is the second newest vertex. In the
            // branch for codes from 0xF0 the nibble is the distance itself, and 1 is the newest.
            third = fec == 0 ? s->next : s->vertex[(s->vo - 1 - fec) & 15];
            if (fec == 0) s->next++;
            push_vertex(s, third, fec == 0);
        } else {
            // 13 is the vertex before last, 14 the one after it, and 15 reads a coded difference
            // from the data.
            third = fec == 15 ? mesh_codec_decode_free_index(data, data_end, s->last, &ok)
                              : s->last + (fec == 13 ? 0xFFFFFFFFu : 1u);
            s->last = third;
            push_vertex(s, third, 1);
        }
        // Edges are stored in the direction in which a neighbouring triangle runs them. The shared
        // edge a, b is not pushed again, so only the two new ones go in.
        push_edge(s, third, b);
        push_edge(s, a, third);
    } else {
        u32 aux;
        if (c < 0xFE) {
            // Codes 0xF0 to 0xFD find their pair of nibbles in the table, which saves the data
            // byte that 0xFE and 0xFF spend on it.
            aux = s->table[c & 15];
        } else {
            if (*data >= data_end) return 0;
            aux = *(*data)++;
            // A zero byte restarts the numbering of new vertices, so 0xFE followed by 0 gives the
            // triangle 0, 1, 2.
            if (aux == 0) s->next = 0;
        }
        u32 feb = aux >> 4, fec = aux & 15;
        // New vertices are numbered in the order a, b, third: with next at 10 and both nibbles 0
        // the triangle is 10, 11, 12. For 0xFF the 0 is a placeholder until the free index is
        // read.
        a = c == 0xFF ? 0 : s->next++;
        b = feb == 0 ? s->next++ : s->vertex[(s->vo - feb) & 15];
        third = fec == 0 ? s->next++ : s->vertex[(s->vo - fec) & 15];
        u32 free_b = 0, free_c = 0;
        if (c >= 0xFE) {
            // Free indices are read in the order a, b, third, and each is a difference from the
            // one before, because last is updated every time. A nibble of 15 means a free index
            // only for 0xFE and 0xFF; in table codes it stays a ring distance.
            if (c == 0xFF) a = s->last = mesh_codec_decode_free_index(data, data_end, s->last, &ok);
            if (feb == 15) b = s->last = mesh_codec_decode_free_index(data, data_end, s->last, &ok);
            if (fec == 15) third = s->last = mesh_codec_decode_free_index(data, data_end, s->last, &ok);
            free_b = feb == 15;
            free_c = fec == 15;
        }
        push_vertex(s, a, 1);
        push_vertex(s, b, feb == 0 || free_b);
        push_vertex(s, third, fec == 0 || free_c);
        push_edge(s, b, a);
        push_edge(s, third, b);
        push_edge(s, a, third);
    }
    out[0] = a;
    out[1] = b;
    out[2] = third;
    return ok;
}

// The payload is a header byte, one code byte per triangle, the variable-length data, and the
// table at the very end. With 300 indices the codes fill bytes 1 to 100 and the data starts at
// 101. Only whole triangles are written, so up to two trailing indices are left to the caller. An
// empty payload counts as success and gives zeros.
u32 mesh_codec_decode_indices(const u8 *payload, u32 length, u32 index_count, u16 *out)
{
    u32 tris = index_count / 3;
    memset(out, 0, (u64)tris * 3 * sizeof(u16));
    if (length == 0 || tris == 0) return 1;
    // Header, one code per triangle, the table: anything shorter cannot hold the triangles.
    if ((u64)length < 1ull + tris + MESH_CODEC_TABLE_BYTES) return 0;
    const u8 *codes = payload + 1;
    const u8 *data = payload + 1 + tris;
    // The table begins where the data ends, so this one pointer both limits the reads and serves
    // as the table.
    const u8 *data_end = payload + length - MESH_CODEC_TABLE_BYTES;
    MeshIndexDecoder s;
    mesh_index_decoder_init(&s, data_end);
    u32 ok = 1;
    for (u32 t = 0; t < tris && ok; t++) {
        u32 tri[3];
        ok = mesh_index_decoder_step(&s, codes[t], &data, data_end, tri);
        for (u32 k = 0; k < 3; k++) out[3 * t + k] = (u16)tri[k];
    }
    // A stream that breaks off is refused whole, like a bad entropy stream.
    if (!ok) memset(out, 0, (u64)tris * 3 * sizeof(u16));
    return ok;
}

// ---- corner table and traversal -----------------------------------------------------------

// Pairs each half-edge with the oldest open one running the other way. Whether two
// half-edges pair depends only on the order in which the half-edges of their undirected edge
// arrive, and they arrive in corner order. So every half-edge goes to the bucket of its edge's
// lower vertex as (higher vertex, corner, direction), each bucket is sorted, and each edge's
// run is played through a queue: only one direction can be waiting at a time (a half-edge the
// other way would have paired), oldest first. Linear in the corners apart from the sorts,
// which stay small for any mesh and O(n log n) where many triangles share a vertex.
static void pair_half_edges(MeshCornerTable *t, const u16 *indices, u32 index_count, u32 vertex_count,
                            Allocator *scratch)
{
    const u32 tris = index_count / 3;
    // Counts go one slot late, at lower vertex + 1, so the running sum below turns them into
    // bucket starts, with the total in the last slot.
    u32 *start = alloc_array<u32>(scratch, (u64)vertex_count + 1, 1);
    for (u32 tri = 0; tri < tris; tri++) {
        const u32 va = indices[3 * tri], vb = indices[3 * tri + 1], vc = indices[3 * tri + 2];
        if (va == vb || vb == vc || va == vc) continue;
        start[(va < vb ? va : vb) + 1]++;
        start[(vb < vc ? vb : vc) + 1]++;
        start[(va < vc ? va : vc) + 1]++;
    }
    u32 longest = 0;
    for (u32 v = 0; v < vertex_count; v++) {
        // Has to read the count before the next line turns it into an offset. The longest bucket
        // bounds the queue, as the half-edges of one edge all sit in one bucket.
        longest = start[v + 1] > longest ? start[v + 1] : longest;
        start[v + 1] += start[v];
    }
    // Entry: higher vertex << 33 | corner << 1 | runs from the lower vertex to the higher, so
    // a bucket sorts by edge, then by corner.
    u64 *entries = alloc_array<u64>(scratch, start[vertex_count], 0);
    u32 *fill = alloc_array<u32>(scratch, vertex_count, 0);
    // fill moves forward as entries are written, while start stays put to mark the bucket bounds.
    memcpy(fill, start, (u64)vertex_count * 4);
    for (u32 tri = 0; tri < tris; tri++) {
        const u32 c0 = 3 * tri, va = indices[c0], vb = indices[c0 + 1], vc = indices[c0 + 2];
        // Must skip exactly the triangles that the counting loop skipped, or entries would run
        // past their buckets. Corners of skipped triangles keep no opposite.
        if (va == vb || vb == vc || va == vc) continue;
        // Corner c is opposite the half-edge x -> y.
        const u32 edges[3][3] = {{c0, vb, vc}, {c0 + 1, vc, va}, {c0 + 2, va, vb}};
        for (const auto &e : edges) {
            const u32 c = e[0], x = e[1], y = e[2];
            const u32 lo = x < y ? x : y, hi = x < y ? y : x;
            // Half-edge 3 -> 5 facing corner 7 goes to bucket 3 as 5 << 33 | 14 | 1.
            entries[fill[lo]++] = (u64)hi << 33 | (u64)c << 1 | (x < y);
        }
    }
    u32 *queue = alloc_array<u32>(scratch, longest, 0);
    for (u32 v = 0; v < vertex_count; v++) {
        u64 *first = entries + start[v], *last = entries + start[v + 1];
        if (last - first > 1) std::sort(first, last);
        for (u64 *run = first; run < last;) {
            const u64 edge = *run >> 33;
            u32 head = 0, tail = 0, waiting = 0;
            for (; run < last && *run >> 33 == edge; run++) {
                // The cast to 32 bits drops the higher vertex, leaving the corner.
                const u32 c = (u32)(*run >> 1), dir = (u32)(*run & 1);
                // If corners 2 and 7 run one way and corner 10 the other, 10 pairs with 2 and 7
                // stays open. An edge shared by three triangles therefore still gives each corner
                // at most one opposite.
                if (head < tail && dir != waiting) {
                    const u32 partner = queue[head++];
                    t->opposite[c] = partner;
                    t->opposite[partner] = c;
                    continue;
                }
                if (head == tail) head = tail = 0, waiting = dir;
                queue[tail++] = c;
            }
        }
    }
}

// Returns 0 and leaves t untouched if any index is out of range, since the tables below are
// addressed by index. On success t keeps the caller's index pointer, so the indices must outlive
// it, along with the two arrays taken from alloc.
u32 mesh_codec_bind_indices(MeshCornerTable *t, const u16 *indices, u32 index_count, u32 vertex_count,
                            Allocator *alloc)
{
    for (u32 i = 0; i < index_count; i++)
        if (indices[i] >= vertex_count) return 0;
    // Rounded up to whole triangles so next() of a trailing corner stays inside (and has none).
    u32 padded = (index_count + 2) / 3 * 3;
    t->indices = indices;
    t->index_count = index_count;
    t->vertex_count = vertex_count;
    t->opposite = alloc_array<u32>(alloc, padded, 0);
    t->vertex_corner = alloc_array<u32>(alloc, vertex_count, 0);
    memset(t->opposite, 0xFF, (u64)padded * 4);
    memset(t->vertex_corner, 0xFF, (u64)vertex_count * 4);
    // A later corner overwrites an earlier one, so each vertex ends with its last corner, and an
    // unused vertex keeps GEOMETRY_NONE.
    for (u32 c = 0; c < index_count; c++) t->vertex_corner[indices[c]] = c;

    // The pairing buckets live only in this scope; opposite and vertex_corner came from alloc and
    // survive it.
    TempScope scope = temp_scope_begin(scratch_arena(alloc));
    Allocator scratch;
    arena_allocator(&scratch, scope.arena);
    pair_half_edges(t, indices, index_count, vertex_count, &scratch);
    temp_scope_end(scope);
    return 1;
}

// Whether the fan of corner f's vertex is closed (every edge around it has an opposite).
// step[c] is the next corner around c's vertex, or GEOMETRY_NONE at an open edge.
static bool fan_closed(const MeshCornerTable *t, const u32 *step, u32 f)
{
    u32 g = f;
    // The bound ends a walk that does not come back to f, which then counts as not closed.
    for (u32 steps = 0; steps <= t->index_count; steps++) {
        g = step[g];
        if (g == GEOMETRY_NONE) return false;
        if (g == f) return true;
    }
    return false;
}

// Numbers the vertices in the order a walk over neighbouring triangles meets them: order_of maps a
// vertex to its number, corner_of a number to the corner where it was met. Residuals are stored in
// this order, so any change to the walk would hand vertices the residuals of others. t must
// already be bound, both arrays need vertex_count entries, and the result is the count of numbers
// given out.
u32 mesh_codec_build_corner_table(const MeshCornerTable *t, u32 vertex_count, u32 *order_of, u32 *corner_of,
                                  Allocator *alloc)
{
    memset(order_of, 0xFF, (u64)vertex_count * 4);
    u32 tris = t->index_count / 3, i = 0;
    const u16 *idx = t->indices;
    TempScope scope = temp_scope_begin(scratch_arena(alloc));
    Allocator scratch;
    arena_allocator(&scratch, scope.arena);
    u8 *visited = alloc_array<u8>(&scratch, tris, 1);
    // A triangle enters the stack at most once per edge, plus the seed.
    u32 stack_cap = 3 * tris + 2, top = 0;
    u32 *stack = alloc_array<u32>(&scratch, stack_cap, 0);
    const u32 padded = (t->index_count + 2) / 3 * 3;
    u32 *step = alloc_array<u32>(&scratch, padded, 0);
    for (u32 c = 0; c < padded; c++) {
        // The edge facing next(c) touches c's vertex. Its partner runs the other way, so the
        // corner after the partner's lies on that same vertex, one triangle further round.
        u32 o = t->opposite[mesh_corner_next(c)];
        step[c] = o == GEOMETRY_NONE ? GEOMETRY_NONE : mesh_corner_next(o);
    }
    auto tri_free = [&](u32 c) { return c != GEOMETRY_NONE && !visited[c / 3]; };

    for (u32 tri = 0; tri < tris; tri++) {
        if (visited[tri]) continue;
        u32 c0 = 3 * tri;
        // A triangle with a repeated vertex has no paired edges to walk across, so it is only
        // marked. Its vertices are numbered by other triangles or by the final loop.
        if (idx[c0] == idx[c0 + 1] || idx[c0 + 1] == idx[c0 + 2] || idx[c0] == idx[c0 + 2]) {
            visited[tri] = 1;
            continue;
        }
        // The seed's second and third corners are numbered before the walk starts, and the walk
        // then numbers its first. In a fresh mesh starting with a proper triangle, corners 1, 2
        // and 0 get numbers 0, 1 and 2.
        for (u32 c = c0 + 1; c <= c0 + 2; c++) {
            if (order_of[idx[c]] != GEOMETRY_NONE) continue;
            order_of[idx[c]] = i;
            corner_of[i++] = c;
        }
        top = 0;
        stack[top++] = c0;
        while (top) {
            u32 e = stack[top - 1];
            // The entry may have been reached by another path since it was pushed, so it is
            // checked again here.
            if (visited[e / 3]) {
                top--;
                continue;
            }
            for (;;) {
                visited[e / 3] = 1;
                u32 v = idx[e];
                if (order_of[v] == GEOMETRY_NONE) {
                    bool closed = fan_closed(t, step, t->vertex_corner[v]);
                    order_of[v] = i;
                    corner_of[i++] = e;
                    // A newly met vertex with a closed fan sends the walk straight on across this
                    // edge, and the triangle on the other side is not stacked.
                    u32 across = t->opposite[mesh_corner_next(e)];
                    if (closed && across != GEOMETRY_NONE) {
                        e = across;
                        continue;
                    }
                }
                u32 r = t->opposite[mesh_corner_next(e)], l = t->opposite[mesh_corner_prev(e)];
                bool rf = tri_free(r), lf = tri_free(l);
                if (rf && lf) {
                    // The left triangle replaces the current entry and the right one goes on top,
                    // so everything reachable to the right is walked before the left.
                    stack[top - 1] = l;
                    if (top < stack_cap) stack[top++] = r;
                    break;
                }
                if (rf) {
                    e = r;
                } else if (lf) {
                    e = l;
                } else {
                    top--;
                    break;
                }
            }
        }
    }
    // Vertices that the walk did not reach take the remaining numbers in index order, with corner
    // 0 as a stand-by. This makes order_of a full permutation, which decode_sections needs in
    // order to invert it.
    for (u32 v = 0; v < vertex_count; v++) {
        if (order_of[v] != GEOMETRY_NONE) continue;
        order_of[v] = i;
        corner_of[i++] = 0;
    }
    temp_scope_end(scope);
    return i;
}

// ---- prediction ---------------------------------------------------------------------------

u32 mesh_codec_parallelogram(const MeshCornerTable *t, const u32 *order_of, const u32 *corner_of, u32 j, u32 *o,
                             u32 *n, u32 *p)
{
    // The predictor is the triangle across the edge facing this corner: n and p are the ends of
    // that edge and o is the far vertex. The new vertex is estimated as n + p - o.
    u32 c = corner_of[j];
    // In a mesh without indices, corner 0 would lie outside the table.
    if (c >= t->index_count) return 0;
    u32 oc = t->opposite[c];
    if (oc == GEOMETRY_NONE) return 0;
    u32 vo = order_of[t->indices[oc]], vn = order_of[t->indices[mesh_corner_next(oc)]],
        vp = order_of[t->indices[mesh_corner_prev(oc)]];
    // All three must come earlier in the order, since only earlier codes are known when vertex j
    // is decoded. The outputs are written only on success.
    if (vo >= j || vn >= j || vp >= j) return 0;
    *o = vo;
    *n = vn;
    *p = vp;
    return 1;
}

// The parallelogram triple of every ordered vertex (order numbers of o, next(o), prev(o)), or
// GEOMETRY_NONE in the first word for a delta: the same for every section, so built once.
static void prediction_plan(const MeshCornerTable *t, const u32 *order_of, const u32 *corner_of, u32 count,
                            u32 *plan)
{
    for (u32 j = 0; j < count; j++) {
        u32 *q = plan + 3 * (u64)j;
        // For a delta only the first word is set; the other two hold nothing usable, so readers
        // must test q[0] first.
        if (j == 0 || !mesh_codec_parallelogram(t, order_of, corner_of, j, &q[0], &q[1], &q[2])) q[0] = GEOMETRY_NONE;
    }
}

static void decode_planned(const i16 *residuals, u32 count, u32 components, u32 bits, const u32 *plan, u32 *out)
{
    if (count == 0) return;
    const i32 e = 1 << bits, mask = e - 1;
    // One step brings a sum back into the code range. With 8 bits, 250 + 10 = 260 becomes 4 and 1
    // - 3 = -2 becomes 254.
    auto wrap = [&](i32 m) { return m > mask ? m - e : m < 0 ? m + e : m; };
    // The first vertex has nothing before it, so its residual is the code itself.
    for (u32 k = 0; k < components; k++) out[k] = (u32)wrap(residuals[k]) & (u32)mask;
    for (u32 j = 1; j < count; j++) {
        const i16 *r = residuals + (u64)j * components;
        u32 *code = out + (u64)j * components;
        const u32 *q = plan + 3 * (u64)j;
        if (q[0] != GEOMETRY_NONE) {
            const u32 *co = out + (u64)q[0] * components, *cn = out + (u64)q[1] * components,
                      *cp = out + (u64)q[2] * components;
            for (u32 k = 0; k < components; k++) {
                // With n = 10, p = 14 and o = 8 the prediction is 16. The next line clamps it to
                // the code range before the residual is added.
                i32 pred = (i32)cn[k] + (i32)cp[k] - (i32)co[k];
                pred = pred < 0 ? 0 : pred > mask ? mask : pred;
                code[k] = (u32)wrap(r[k] + pred) & (u32)mask;
            }
        } else {
            const u32 *prev = code - components;
            // Without a parallelogram the prediction is the vertex just before in decoding order,
            // not in index order.
            for (u32 k = 0; k < components; k++) code[k] = (u32)wrap(r[k] + (i32)prev[k]) & (u32)mask;
        }
    }
}

// Scalar decoding of one section. out receives codes in decoding order, components side by side,
// so the caller still has to map them through order_of and scale them.
void mesh_codec_decode_predicted(const i16 *residuals, u32 count, u32 components, u32 bits,
                                 const MeshCornerTable *t, const u32 *order_of, const u32 *corner_of, u32 *out)
{
    TempScope scope = temp_scope_begin(scratch_arena(nullptr));
    // Three words, 12 bytes, per vertex; the extra 16 keep the request non-empty when count is 0.
    u32 *plan = (u32 *)arena_alloc(scope.arena, 12ull * count + 16, 16, 0);
    prediction_plan(t, order_of, corner_of, count, plan);
    decode_planned(residuals, count, components, bits, plan, out);
    temp_scope_end(scope);
}

// Entry i is i / (2^bits - 1), computed by multiplying with the inverse, as decode_sections does.
// bits must be at least 1, or the divisor would be 0.
f32 *mesh_codec_unorm_table(u32 bits, Allocator *alloc)
{
    u32 n = 1u << bits;
    f32 *table = alloc_array<f32>(alloc, n, 0);
    f32 inv = 1.0f / (f32)(n - 1);
    for (u32 i = 0; i < n; i++) table[i] = (f32)i * inv;
    return table;
}

// The section is two 32-bit stream sizes, then the stream of low bytes, then the stream of high
// bytes. On any failure it returns 0 and out is all zeros.
u32 mesh_codec_decode_u16_planes(const u8 *section, u32 length, u32 vertex_count, u32 components, u16 *out,
                                 Allocator *alloc)
{
    u64 n = (u64)vertex_count * components;
    memset(out, 0, n * 2);
    if (length < 8) return 0;
    u32 size0 = read_u32(section), size1 = read_u32(section + 4);
    // The 64-bit constant makes the whole sum 64-bit, so two huge sizes cannot wrap round and
    // pass.
    if (8ull + size0 + size1 > length) return 0;
    TempScope scope = temp_scope_begin(scratch_arena(alloc));
    Allocator scratch;
    arena_allocator(&scratch, scope.arena);
    u16 *low = alloc_array<u16>(&scratch, n, 0), *high = alloc_array<u16>(&scratch, n, 0);
    u32 ok = rans_decode_u16(section + 8, size0, low, (u32)n, &scratch) &
             rans_decode_u16(section + 8 + size0, size1, high, (u32)n, &scratch);
    if (ok)
        for (u64 i = 0; i < n; i++) out[i] = (u16)((low[i] & 0xFF) | (high[i] << 8));
    temp_scope_end(scope);
    return ok;
}

// ---- whole submeshes ----------------------------------------------------------------------

enum SectionKind { SECTION_POS, SECTION_NRM, SECTION_TAN, SECTION_UV, SECTION_UV1, SECTION_COL, SECTION_JNT, SECTION_WGT };

struct PredictedSection {
    u32 kind, components, bits;
    const i16 *residuals; // components per vertex, four readable past the last
};

// Arrays are indexed by vertex, not by decoding order. A pointer may be null if no section of its
// kind is passed, because it is touched only in that kind's case.
struct SectionOutputs {
    v3 *pos, *nrm;
    v4 *tan;
    v2 *uv, *uv1;
    v4 *col;
    u16 *joints;
    v4 *weights;
    v3 pos_min, pos_extent;
    v2 uv_min, uv_extent;
};

// Every predicted section in one pass over the decoding order, a section's components side by
// side in one vector: the sections' chains (each vertex waits on earlier codes) overlap. A
// code is (residual + prediction) mod 2^bits, the prediction clamped to the code range; lanes
// past a section's components stay zero. Each code becomes its vertex's value right away,
// with the same float operations in the same order as the scalar form (q / (2^bits - 1) times
// the extent, plus the minimum).
static void decode_sections(const PredictedSection *sections, u32 count, u32 V, const u32 *plan,
                            const u32 *order_of, const SectionOutputs *o, Allocator *scratch)
{
    if (count == 0 || V == 0) return;
    u32 *vertex_of = alloc_array<u32>(scratch, V, 0);
    // Inverts order_of, so that each code can be written to its vertex as soon as it is known.
    // Every slot gets filled only because order_of is a permutation.
    for (u32 v = 0; v < V; v++) vertex_of[order_of[v]] = v;
    // Codes kept as 16-bit lanes: half the memory the vertex pass streams through.
    static_assert(MESH_BITS_POSITION < 16 && MESH_BITS_UV < 16 && MESH_BITS_NORMAL < 16 && MESH_BITS_COLOR < 16,
                  "codes pack into signed 16-bit lanes");
    // One 64-bit word holds the four lanes of one section at one vertex, at j * count + s: with 4
    // sections, vertex 10 of section 2 is word 42.
    u64 *codes = alloc_array<u64>(scratch, (u64)count * V, 0);
    auto code_at = [&](u64 at) { return _mm_unpacklo_epi16(_mm_loadl_epi64((const __m128i *)(codes + at)), _mm_setzero_si128()); };
    __m128i mask[8];
    __m128 inv[8];
    for (u32 s = 0; s < count; s++) {
        const u32 m = (1u << sections[s].bits) - 1;
        const u32 c = sections[s].components;
        // Zero masks clear the lanes a section does not use. Four residuals are loaded regardless,
        // so for three components the fourth belongs to the next vertex.
        mask[s] = _mm_setr_epi32((i32)m, c > 1 ? (i32)m : 0, c > 2 ? (i32)m : 0, c > 3 ? (i32)m : 0);
        inv[s] = _mm_set1_ps(1.0f / (f32)m);
    }
    const __m128 two = _mm_set1_ps(2.0f), one = _mm_set1_ps(1.0f), j255 = _mm_set1_ps(255.0f),
                 half = _mm_set1_ps(0.5f);
    const __m128 pmin = _mm_setr_ps(o->pos_min.x, o->pos_min.y, o->pos_min.z, 0),
                 pext = _mm_setr_ps(o->pos_extent.x, o->pos_extent.y, o->pos_extent.z, 0),
                 umin = _mm_setr_ps(o->uv_min.x, o->uv_min.y, 0, 0),
                 uext = _mm_setr_ps(o->uv_extent.x, o->uv_extent.y, 0, 0);
    const __m128i zero = _mm_setzero_si128();
    alignas(16) f32 f[4];
    for (u32 j = 0; j < V; j++) {
        const u32 *q = plan + 3ull * j;
        const bool parallelogram = j > 0 && q[0] != GEOMETRY_NONE;
        const u32 v = vertex_of[j];
        const u64 at = (u64)j * count;
        for (u32 s = 0; s < count; s++) {
            const PredictedSection &sec = sections[s];
            // Near the end this points past the residuals; a prefetch is only a hint and does not
            // fault there.
            _mm_prefetch((const char *)(sec.residuals + (u64)(j + 64) * sec.components), _MM_HINT_T0);
            __m128i r = _mm_loadl_epi64((const __m128i *)(sec.residuals + (u64)j * sec.components));
            // Sign-extends to 32 bits with SSE2 alone: doubling each 16-bit value puts a copy in
            // the upper half, and the arithmetic shift brings it down with its sign.
            r = _mm_srai_epi32(_mm_unpacklo_epi16(r, r), 16);
            __m128i pred = zero;
            if (parallelogram) {
                // Done in 32-bit lanes because n + p - o can leave the 16-bit range before it is
                // clamped.
                pred = _mm_sub_epi32(_mm_add_epi32(code_at((u64)q[1] * count + s), code_at((u64)q[2] * count + s)),
                                     code_at((u64)q[0] * count + s));
                // Negative predictions become 0, and the next two lines replace those above the
                // mask by the mask. SSE2 has no 32-bit minimum or maximum, hence the compares.
                pred = _mm_andnot_si128(_mm_cmplt_epi32(pred, zero), pred);
                const __m128i over = _mm_cmpgt_epi32(pred, mask[s]);
                pred = _mm_or_si128(_mm_and_si128(over, mask[s]), _mm_andnot_si128(over, pred));
            } else if (j > 0) {
                pred = code_at(at - count + s);
            }
            // The mask performs the reduction mod 2^bits, for negative sums too: with 12 bits, -2
            // becomes 4094.
            const __m128i c = _mm_and_si128(_mm_add_epi32(r, pred), mask[s]);
            // Must be stored before the next vertex is handled, which may be predicted from it.
            // The pack saturates as signed, so codes below 2^15 pass unchanged.
            _mm_storel_epi64((__m128i *)(codes + at + s), _mm_packs_epi32(c, c));

            const __m128 t = _mm_mul_ps(_mm_cvtepi32_ps(c), inv[s]);
            switch (sec.kind) {
            // Goes through f because a 16-byte store would spill into the next vertex of the
            // 12-byte stream, which may already be written, as vertices are not visited in index
            // order.
            case SECTION_POS: _mm_store_ps(f, _mm_add_ps(pmin, _mm_mul_ps(t, pext))); memcpy(&o->pos[v], f, 12); break;
            case SECTION_NRM: _mm_store_ps(f, _mm_sub_ps(_mm_mul_ps(two, t), one)); memcpy(&o->nrm[v], f, 12); break;
            case SECTION_TAN: _mm_storeu_ps(&o->tan[v].x, _mm_sub_ps(_mm_mul_ps(two, t), one)); break;
            case SECTION_UV: _mm_store_ps(f, _mm_add_ps(umin, _mm_mul_ps(t, uext))); memcpy(&o->uv[v], f, 8); break;
            case SECTION_UV1: _mm_store_ps(f, t); memcpy(&o->uv1[v], f, 8); break;
            case SECTION_COL: _mm_storeu_ps(&o->col[v].x, t); break;
            case SECTION_WGT: _mm_storeu_ps(&o->weights[v].x, t); break;
            case SECTION_JNT: {
                // Scales back to 0..255 and adds a half before truncating, so that float error in
                // t cannot drop a joint index by one.
                const __m128i w = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(j255, t), half));
                _mm_storel_epi64((__m128i *)(o->joints + 4ull * v), _mm_packs_epi32(w, w));
                break;
            }
            }
        }
    }
}


// Gives the counts that decoding will really use, so storage sized from them matches its output.
// More than 65535 vertices gives 0 vertices, and an index payload too short for one code per
// triangle gives 0 indices.
void mesh_codec_blob_counts(const SubMeshBlobAsset *b, u32 *vertex_count, u32 *index_count)
{
    *vertex_count = b->vertex_count <= 65535 ? b->vertex_count : 0;
    BlobView ip = blob_ptr_get(&b->compressed_indices, "u8", 1);
    const u64 length = ip.data ? ip.count : 0;
    const u64 tris = b->index_count / 3;
    // Subtracts from length only after checking that it is large enough, so the unsigned
    // difference cannot wrap.
    const bool fits = tris == 0 || (length >= 1 + MESH_CODEC_TABLE_BYTES && tris <= length - 1 - MESH_CODEC_TABLE_BYTES);
    *index_count = fits ? b->index_count : 0;
}

static bool indices_below(const u16 *indices, u32 index_count, u32 vertex_count)
{
    for (u32 i = 0; i < index_count; i++)
        if (indices[i] >= vertex_count) return false;
    return true;
}

struct Section {
    u32 components, bits;
};

// The returned pointers come from alloc, and streams the flags do not name are null. There is no
// error result: refused payloads keep their vertex and index counts with zeroed vertex streams.
// The indices are settled first, because everything after them relies on their being in range.
SubMeshDesc mesh_codec_decode_submesh(const SubMeshBlobAsset *blob, Allocator *alloc)
{
    const u32 flags = blob->flags;
    u32 V, I;
    mesh_codec_blob_counts(blob, &V, &I);
    const bool skinned = flags & SUBMESH_FLAG_SKINNED, uv1 = flags & SUBMESH_FLAG_UV1,
               colors = flags & SUBMESH_FLAG_COLORS, planes = skinned && (flags & SUBMESH_FLAG_JOINTS16);
    SubMeshDesc d = {};
    d.vertex_count = V;
    d.index_count = I;
    d.index_format = (GpuIndexFormat)blob->index_format;
    d.bounds = aabb{blob->aabb_min, blob->aabb_max};

    u16 *indices = alloc_array<u16>(alloc, I, 0);
    // The decoder writes whole triangles only, so with I = 8 entries 6 and 7 are cleared here.
    for (u32 k = I / 3 * 3; k < I; k++) indices[k] = 0;
    BlobView ip = blob_ptr_get(&blob->compressed_indices, "u8", 1);
    mesh_codec_decode_indices((const u8 *)ip.data, ip.data ? ip.count : 0, I, indices);
    // Indices past the vertices would fetch another submesh's words from the shared pool.
    const bool in_range = indices_below(indices, I, V);
    // One bad index clears them all, leaving only triangles of zero area, and the vertex payload
    // is then refused as well.
    if (!in_range) memset(indices, 0, (u64)I * 2);
    d.indices = indices;

    // Every section writes every vertex; only a payload refused before the sections leaves
    // the streams zeroed.
    v3 *pos = alloc_array<v3>(alloc, V, 0), *nrm = alloc_array<v3>(alloc, V, 0);
    v4 *tan = alloc_array<v4>(alloc, V, 0);
    v2 *uv = alloc_array<v2>(alloc, V, 0);
    v2 *uv1s = uv1 ? alloc_array<v2>(alloc, V, 0) : nullptr;
    v4 *col = colors ? alloc_array<v4>(alloc, V, 0) : nullptr;
    u16 *joints = skinned ? alloc_array<u16>(alloc, 4ull * V, 0) : nullptr;
    v4 *weights = skinned ? alloc_array<v4>(alloc, V, 0) : nullptr;
    d.positions = pos;
    d.normals = nrm;
    d.tangents = tan;
    d.uvs = uv;
    d.uvs1 = uv1s;
    d.colors = col;
    d.joint_indices = joints;
    d.joint_weights = weights;

    auto refused = [&] {
        memset(pos, 0, 12ull * V), memset(nrm, 0, 12ull * V), memset(tan, 0, 16ull * V), memset(uv, 0, 8ull * V);
        if (uv1s) memset(uv1s, 0, 8ull * V);
        if (col) memset(col, 0, 16ull * V);
        if (joints) memset(joints, 0, 8ull * V), memset(weights, 0, 16ull * V);
        return d;
    };
    BlobView vp = blob_ptr_get(&blob->compressed_vertices, "u8", 1);
    const u8 *payload = (const u8 *)vp.data;
    const u32 L = payload ? vp.count : 0;
    if (L == 0 || V == 0 || !in_range) return refused();

    // Section table: present sections and their sizes, all inside the payload.
    const u32 count = 4 + uv1 + colors + (skinned ? 2 : 0);
    if (L < 4) return refused();
    u32 n = read_u32(payload);
    // The table may list more sections than the flags name. Data starts after all n sizes, at byte
    // 24 for n = 5, and the extra sections are not read.
    if (n < count || 4ull + 4ull * n > L) return refused();
    u64 offset[8], total = 4ull + 4ull * n;
    u32 size[8];
    for (u32 k = 0; k < count; k++) {
        size[k] = read_u32(payload + 4 + 4 * k);
        offset[k] = total;
        // The total is 64-bit, so large sizes cannot wrap, and checking it once after the loop
        // covers every section, as offsets only grow.
        total += size[k];
    }
    if (total > L) return refused();

    TempScope scope = temp_scope_begin(scratch_arena(alloc));
    Allocator scratch;
    arena_allocator(&scratch, scope.arena);
    MeshCornerTable table;
    if (!mesh_codec_bind_indices(&table, indices, I, V, &scratch)) {
        temp_scope_end(scope);
        return refused();
    }
    u32 *order_of = alloc_array<u32>(&scratch, V, 0), *corner_of = alloc_array<u32>(&scratch, V, 0);
    mesh_codec_build_corner_table(&table, V, order_of, corner_of, &scratch);
    u32 *plan = alloc_array<u32>(&scratch, 3ull * V, 0);
    prediction_plan(&table, order_of, corner_of, V, plan);

    const v3 pext = {blob->aabb_max.x - blob->aabb_min.x, blob->aabb_max.y - blob->aabb_min.y,
                     blob->aabb_max.z - blob->aabb_min.z};
    // Keeps the extent of a flat axis above zero. The packing step applies its own, larger floor
    // of 1e-6.
    auto floor7 = [](f32 x) { return x > 1e-7f ? x : 1e-7f; };
    const v3 pe = {floor7(pext.x), floor7(pext.y), floor7(pext.z)};
    const v2 ue = {floor7(blob->uv_extent.x), floor7(blob->uv_extent.y)};

    PredictedSection sections[8];
    u32 predicted = 0;
    u32 kinds[8];
    u32 k = 0;
    // This order is the order of sections in the payload: kinds[k] describes size[k] and
    // offset[k], so optional sections must be added in the same sequence.
    for (u32 kind : {SECTION_POS, SECTION_NRM, SECTION_TAN, SECTION_UV}) kinds[k++] = kind;
    if (uv1) kinds[k++] = SECTION_UV1;
    if (colors) kinds[k++] = SECTION_COL;
    if (skinned) kinds[k++] = SECTION_JNT, kinds[k++] = SECTION_WGT;
    // Indexed by SectionKind, so the rows must stay in the order of that enum.
    static const Section SECTIONS[] = {{3, MESH_BITS_POSITION}, {3, MESH_BITS_NORMAL}, {4, MESH_BITS_TANGENT},
                                       {2, MESH_BITS_UV},       {2, MESH_BITS_UV},     {4, MESH_BITS_COLOR},
                                       {4, MESH_BITS_JOINT},    {4, MESH_BITS_WEIGHT}};

    // Every section's entropy stream first, decoded together; the joints' byte planes are
    // two streams of their own.
    RansJob jobs[9];
    u16 *plane_low = nullptr, *plane_high = nullptr;
    u32 job_count = 0, plane_job = 0;
    bool plane_sizes_ok = false;
    for (u32 s = 0; s < count; s++) {
        const u8 *bytes = payload + offset[s];
        // Joints stored as byte planes are not predicted, so they get no entry in sections. If
        // their sizes do not fit, no job is added and the joints are zeroed further down.
        if (kinds[s] == SECTION_JNT && planes) {
            plane_low = alloc_array<u16>(&scratch, 4ull * V, 0);
            plane_high = alloc_array<u16>(&scratch, 4ull * V, 0);
            if (size[s] < 8) continue;
            u32 size0 = read_u32(bytes), size1 = read_u32(bytes + 4);
            // Summed in 64 bits, as in mesh_codec_decode_u16_planes, so oversized streams cannot
            // wrap past the check.
            if (8ull + size0 + size1 > size[s]) continue;
            plane_sizes_ok = true;
            plane_job = job_count;
            jobs[job_count++] = RansJob{bytes + 8, size0, plane_low, 4 * V, 0};
            jobs[job_count++] = RansJob{bytes + 8 + size0, size1, plane_high, 4 * V, 0};
            continue;
        }
        const Section sec = SECTIONS[kinds[s]];
        const u32 n = V * sec.components;
        // Four spare values: a vertex's residuals are loaded four at a time.
        u16 *residuals = alloc_array<u16>(&scratch, n + 4ull, 0);
        memset(residuals + n, 0, 8);
        jobs[job_count++] = RansJob{bytes, size[s], residuals, n, 0};
        PredictedSection &ps = sections[predicted++];
        ps.kind = kinds[s];
        ps.components = sec.components;
        ps.bits = sec.bits;
        ps.residuals = (const i16 *)residuals;
    }
    rans_decode_u16_many(jobs, job_count, &scratch);

    if (planes) {
        // plane_sizes_ok comes first because without it plane_job names some other section's job.
        // The planes follow decoding but need no order_of: they are already in vertex order.
        if (plane_sizes_ok && jobs[plane_job].ok && jobs[plane_job + 1].ok)
            for (u64 i = 0; i < 4ull * V; i++) joints[i] = (u16)((plane_low[i] & 0xFF) | (plane_high[i] << 8));
        else
            memset(joints, 0, 8ull * V);
    }
    SectionOutputs outs = {pos, nrm, tan, uv, uv1s, col, joints, weights, blob->aabb_min, pe, blob->uv_min, ue};
    // Must run before the scope ends, since the residuals, the plan and order_of all live in
    // scratch.
    decode_sections(sections, predicted, V, plan, order_of, &outs, &scratch);
    temp_scope_end(scope);
    return d;
}

// Words per packed vertex. Skinning with 16-bit joints and a second UV set gives 4 + 1 + 3 = 8;
// the 16-bit flag without the skinned flag adds nothing.
u32 mesh_codec_blob_stride(u32 flags)
{
    const u32 joints = !(flags & SUBMESH_FLAG_SKINNED) ? 0 : (flags & SUBMESH_FLAG_JOINTS16) ? 3 : 2;
    return 4 + !!(flags & SUBMESH_FLAG_UV1) + !!(flags & SUBMESH_FLAG_COLORS) + joints;
}

// Decodes the blob and packs its vertices into dst, or into memory from alloc when dst is null. A
// caller's dst must hold mesh_codec_blob_stride words for each vertex reported by
// mesh_codec_blob_counts. The indices always come from alloc.
PackedSubmesh renderer_pack_mesh_blob(const SubMeshBlobAsset *blob, u32 *dst, Allocator *alloc)
{
    SubMeshDesc d = mesh_codec_decode_submesh(blob, alloc);
    const u32 flags = blob->flags;
    PackedSubmesh p = {};
    p.joint_index_bits = !(flags & SUBMESH_FLAG_SKINNED) ? 0 : (flags & SUBMESH_FLAG_JOINTS16) ? 16 : 8;
    p.stride = mesh_codec_blob_stride(flags);
    if (!dst) dst = alloc_array<u32>(alloc, (u64)p.stride * d.vertex_count, 0);
    // Keeps the extents given to the packer above zero even where the mesh is flat.
    auto floor6 = [](f32 x) { return x > 1e-6f ? x : 1e-6f; };
    MeshPackVerticesDesc m = {};
    m.vertex_count = d.vertex_count;
    m.positions = d.positions;
    m.normals = d.normals;
    m.tangents = d.tangents;
    m.uvs = d.uvs;
    m.uvs1 = d.uvs1;
    m.colors = d.colors;
    m.joint_indices = d.joint_indices;
    m.joint_weights = d.joint_weights;
    m.joint_index_bits = p.joint_index_bits;
    m.pos_min = blob->aabb_min;
    m.pos_extent = v3{floor6(blob->aabb_max.x - blob->aabb_min.x), floor6(blob->aabb_max.y - blob->aabb_min.y),
                      floor6(blob->aabb_max.z - blob->aabb_min.z)};
    m.uv_min = blob->uv_min;
    m.uv_extent = v2{floor6(blob->uv_extent.x), floor6(blob->uv_extent.y)};
    geometry_pack_vertices(dst, &m);
    p.vertices = dst;
    p.indices = (u16 *)d.indices;
    p.vertex_count = d.vertex_count;
    p.index_count = d.index_count;
    p.has_uv1 = !!(flags & SUBMESH_FLAG_UV1);
    p.has_colors = !!(flags & SUBMESH_FLAG_COLORS);
    p.aabb_min = blob->aabb_min;
    p.aabb_max = blob->aabb_max;
    p.uv_min = blob->uv_min;
    // Reports the floored extent that the packer was given, not the blob's own, so unpacking with
    // it matches the stored values.
    p.uv_extent = m.uv_extent;
    return p;
}
