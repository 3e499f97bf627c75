// Compressed submeshes: the cook's encoder against the engine's decoder, hand-made payloads,
// and damaged payloads that must decode without reading outside them.
#include "engine/rendering/mesh_codec.h"
#include "mesh_fixture.h"

#include <math.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

const bool g_lane = (::testing::AddGlobalTestEnvironment(new MeshLaneContext), true);

// Quantisation steps: half a step is the largest error a value may come back with.
f32 half_step(u32 bits, f32 extent) { return 0.5f * (extent > 1e-7f ? extent : 1e-7f) / (f32)((1u << bits) - 1) + 1e-6f; }

bool is_rotation(const u16 *got, const u16 *want)
{
    for (u32 r = 0; r < 3; r++)
        if (got[0] == want[r] && got[1] == want[(r + 1) % 3] && got[2] == want[(r + 2) % 3]) return true;
    return false;
}

// The decoded streams hold the input's values at the format's precision, the triangles are
// the input's (each possibly rotated) and match what the encoder says the decoder gives.
void expect_round_trip(const EncodedShape &s, const MeshEncodeInput &in, const char *name)
{
    FixtureArena out;
    SubMeshDesc d = mesh_codec_decode_submesh(s.blob.get(), &out.alloc);
    ASSERT_EQ(d.vertex_count, in.vertex_count) << name;
    ASSERT_EQ(d.index_count, in.index_count) << name;
    const u16 *idx = (const u16 *)d.indices;
    for (u32 t = 0; t < in.index_count / 3; t++) {
        ASSERT_TRUE(is_rotation(idx + 3 * t, in.indices + 3 * t)) << name << " triangle " << t;
        ASSERT_EQ(memcmp(idx + 3 * t, s.enc.indices + 3 * t, 6), 0) << name << " triangle " << t;
    }
    for (u32 k = in.index_count / 3 * 3; k < in.index_count; k++) EXPECT_EQ(idx[k], 0) << name << " trailing " << k;
    const v3 lo = s.enc.aabb_min, hi = s.enc.aabb_max;
    const f32 pe[3] = {half_step(11, hi.x - lo.x), half_step(11, hi.y - lo.y), half_step(11, hi.z - lo.z)};
    const f32 n8 = half_step(8, 2), c8 = half_step(8, 1), u12 = half_step(12, 1);
    for (u32 v = 0; v < in.vertex_count; v++) {
        for (u32 k = 0; k < 3; k++) {
            ASSERT_NEAR((&d.positions[v].x)[k], (&in.positions[v].x)[k], pe[k]) << name << " position " << v;
            ASSERT_NEAR((&d.normals[v].x)[k], (&in.normals[v].x)[k], n8) << name << " normal " << v;
        }
        const v4 t = in.tangents ? in.tangents[v] : v4{1, 0, 0, 1};
        for (u32 k = 0; k < 4; k++) ASSERT_NEAR((&d.tangents[v].x)[k], (&t.x)[k], n8) << name << " tangent " << v;
        if (in.uvs) {
            ASSERT_NEAR(d.uvs[v].x, in.uvs[v].x, half_step(12, s.enc.uv_extent.x)) << name << " uv " << v;
            ASSERT_NEAR(d.uvs[v].y, in.uvs[v].y, half_step(12, s.enc.uv_extent.y)) << name << " uv " << v;
        }
        ASSERT_EQ(d.uvs1 != nullptr, in.uvs1 != nullptr) << name;
        if (in.uvs1) {
            for (u32 k = 0; k < 2; k++) ASSERT_NEAR((&d.uvs1[v].x)[k], (&in.uvs1[v].x)[k], u12) << name << " uv1 " << v;
        }
        ASSERT_EQ(d.colors != nullptr, in.colors != nullptr) << name;
        if (in.colors) {
            for (u32 k = 0; k < 4; k++) ASSERT_NEAR((&d.colors[v].x)[k], (&in.colors[v].x)[k], c8) << name << " colour " << v;
        }
        ASSERT_EQ(d.joint_indices != nullptr, in.joint_bits != 0) << name;
        if (in.joint_bits) {
            for (u32 k = 0; k < 4; k++) {
                u16 want = in.joint_bits == 8 ? (u16)(in.joint_indices[4 * v + k] & 0xFF) : in.joint_indices[4 * v + k];
                ASSERT_EQ(d.joint_indices[4 * v + k], want) << name << " joint " << v;
                ASSERT_NEAR((&d.joint_weights[v].x)[k], (&in.joint_weights[v].x)[k], c8) << name << " weight " << v;
            }
        }
    }
}

struct ShapeCase {
    const char *name;
    CookShape shape;
    u32 joints;
};

TEST(MeshCodec, generated_shapes_round_trip_at_their_quantisation)
{
    const ShapeCase cases[] = {
        {"closed sphere", {COOK_SHAPE_SPHERE, {}, {}, 24, 12, 0, 0, 0, {}}, 0},
        {"open strip", {COOK_SHAPE_STRIP, {4, 1, 0.5f}, {}, 40, 0, 0, 0, 0, {}}, 0},
        {"box", {COOK_SHAPE_BOX, {2, 1, 3}, {1, 2, 3}, 0, 0, 0, 0, 0, {}}, 0},
        {"plane with second uvs", {COOK_SHAPE_PLANE, {}, {}, 8, 5, 1, 0, 0, {}}, 0},
        {"cylinder with colours", {COOK_SHAPE_CYLINDER, {}, {}, 16, 0, 0, 1, 0, {}}, 0},
        {"cone, 8-bit joints", {COOK_SHAPE_CONE, {}, {}, 16, 0, 0, 0, 8, {}}, 4},
        {"hemisphere, 16-bit joints and everything", {COOK_SHAPE_HEMISPHERE, {}, {}, 20, 6, 1, 1, 16, {}}, 6},
    };
    for (const ShapeCase &c : cases) {
        FixtureArena a;
        EncodedShape s = encode_shape(c.shape, c.joints, &a.alloc);
        expect_round_trip(s, input_of(s.shape), c.name);
    }
}

// The traversal's prediction: a closed mesh predicts nearly every vertex from a parallelogram;
// an open strip predicts along its length but falls back to deltas where a border starts it.
TEST(MeshCodec, closed_meshes_predict_by_parallelograms_and_borders_by_deltas)
{
    struct Case {
        const char *name;
        CookShape shape;
        f32 min_share, max_share;
    } cases[] = {
        {"closed sphere", {COOK_SHAPE_SPHERE, {}, {}, 32, 16, 0, 0, 0, {}}, 0.9f, 1.0f},
        {"open strip", {COOK_SHAPE_STRIP, {}, {}, 64, 0, 0, 0, 0, {}}, 0.5f, 0.99f},
    };
    for (const Case &c : cases) {
        FixtureArena a;
        EncodedShape s = encode_shape(c.shape, 0, &a.alloc);
        MeshCornerTable t;
        ASSERT_EQ(mesh_codec_bind_indices(&t, s.enc.indices, s.shape.index_count, s.shape.vertex_count, &a.alloc), 1u);
        std::vector<u32> order(s.shape.vertex_count), corner(s.shape.vertex_count);
        u32 n = mesh_codec_build_corner_table(&t, s.shape.vertex_count, order.data(), corner.data(), &a.alloc);
        ASSERT_EQ(n, s.shape.vertex_count) << c.name;
        u32 predicted = 0, o, nx, p;
        for (u32 j = 1; j < n; j++) predicted += mesh_codec_parallelogram(&t, order.data(), corner.data(), j, &o, &nx, &p);
        f32 share = (f32)predicted / (f32)(n - 1);
        EXPECT_GE(share, c.min_share) << c.name;
        EXPECT_LE(share, c.max_share) << c.name;
    }
}

// A quad with a degenerate triangle, an unreferenced vertex and two trailing indices.
TEST(MeshCodec, degenerate_triangles_unreferenced_vertices_and_trailing_indices)
{
    FixtureArena a;
    const v3 pos[5] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {5, 5, 5}};
    const v3 nrm[5] = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {1, 0, 0}};
    const v2 uv[5] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0.5f, 0.5f}};
    const u16 idx[11] = {0, 1, 2, 0, 2, 3, 1, 1, 2, 3, 1};
    MeshEncodeInput in = {5, 11, idx, pos, nrm, nullptr, uv, nullptr, nullptr, nullptr, nullptr, 0};
    EncodedShape s = encode_input(in, &a.alloc);
    expect_round_trip(s, in, "degenerate");
    // The degenerate triangle has no opposites and the unreferenced vertex still gets an order.
    MeshCornerTable t;
    ASSERT_EQ(mesh_codec_bind_indices(&t, s.enc.indices, 11, 5, &a.alloc), 1u);
    for (u32 c = 6; c < 9; c++) EXPECT_EQ(t.opposite[c], GEOMETRY_NONE) << c;
    u32 order[5], corner[5];
    EXPECT_EQ(mesh_codec_build_corner_table(&t, 5, order, corner, &a.alloc), 5u);
    EXPECT_EQ(order[4], 4u);
    EXPECT_EQ(corner[4], 0u);
}

// Where more than two triangles meet at an edge, a half-edge pairs with the oldest open one
// running the other way; the encoder's predictions depend on the same pairing.
TEST(MeshCodec, edges_shared_by_three_triangles_pair_the_oldest_open_half_edge)
{
    FixtureArena a;
    struct Case {
        const char *name;
        u16 idx[9];
        u32 opposite_2, opposite_5, opposite_8;
    } cases[] = {
        // 0->1, then 1->0 twice: the first reverse pairs, the second stays open.
        {"one reverse too many", {0, 1, 2, 1, 0, 3, 1, 0, 4}, 5, 2, GEOMETRY_NONE},
        // 0->1 twice, then 1->0: it pairs with the first of the two.
        {"two alike, then a reverse", {0, 1, 2, 0, 1, 3, 1, 0, 4}, 8, GEOMETRY_NONE, 2},
    };
    for (const Case &c : cases) {
        // Also with vertex 1 numbered 65535 among 65,536 vertices: the largest number a
        // 16-bit index holds.
        for (u32 high : {0u, 1u}) {
            u16 idx[9];
            for (u32 k = 0; k < 9; k++) idx[k] = high && c.idx[k] == 1 ? 0xFFFF : c.idx[k];
            MeshCornerTable t;
            ASSERT_EQ(mesh_codec_bind_indices(&t, idx, 9, high ? 65536 : 5, &a.alloc), 1u) << c.name;
            EXPECT_EQ(t.opposite[2], c.opposite_2) << c.name << " " << high;
            EXPECT_EQ(t.opposite[5], c.opposite_5) << c.name << " " << high;
            EXPECT_EQ(t.opposite[8], c.opposite_8) << c.name << " " << high;
        }
    }
}

// Written by hand from the format: a 0xFF triangle of three free indices (varints of zig-zag
// deltas), an edge with a new vertex, and an edge with last - 1.
TEST(MeshCodec, hand_written_index_payload)
{
    std::vector<u8> p = {0xE1, 0xFF, 0x00, 0x0D, 0xFF, 0x0A, 0x03, 0xD2, 0x04};
    p.resize(p.size() + 16, 0);
    u16 out[9];
    EXPECT_EQ(mesh_codec_decode_indices(p.data(), (u32)p.size(), 9, out), 1u);
    const u16 want[9] = {5, 3, 300, 5, 300, 0, 5, 0, 299};
    EXPECT_EQ(memcmp(out, want, sizeof want), 0);
    // Cut inside the last varint: refused whole.
    u16 refused[9];
    std::vector<u8> short_data = {0xE1, 0xFF, 0x00, 0x0D, 0xFF, 0x0A, 0x03, 0xD2};
    short_data.resize(short_data.size() + 16, 0x80); // every table byte continues a varint
    EXPECT_EQ(mesh_codec_decode_indices(short_data.data(), (u32)short_data.size(), 9, refused), 0u);
    for (u16 v : refused) EXPECT_EQ(v, 0);
}

TEST(MeshCodec, free_index_varints_stop_at_five_bytes_and_the_end)
{
    struct Case {
        std::vector<u8> bytes;
        u32 last, want, ok, used;
    } cases[] = {
        {{0x00}, 7, 7, 1, 1},
        {{0x01}, 7, 6, 1, 1},                              // zig-zag 1 = -1
        {{0x02}, 0xFFFFFFFF, 0, 1, 1},                     // wraps modulo 2^32
        {{0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, 0, 0x80000000u, 1, 5},
        {{0x80, 0x80, 0x80, 0x80, 0x80, 0x01}, 3, 3, 1, 5}, // the fifth byte ends it
        {{0x80, 0x80}, 3, 3, 0, 2},                         // runs off the end
    };
    for (const Case &c : cases) {
        const u8 *cur = c.bytes.data();
        u32 ok = 1;
        u32 got = mesh_codec_decode_free_index(&cur, c.bytes.data() + c.bytes.size(), c.last, &ok);
        EXPECT_EQ(ok, c.ok);
        if (c.ok) {
            EXPECT_EQ(got, c.want);
        }
        EXPECT_EQ((u32)(cur - c.bytes.data()), c.used);
    }
}

// Indices past the vertices would reach another submesh's words in the shared pool: the
// whole submesh decodes as zero, indices too, with or without a vertex payload.
TEST(MeshCodec, an_index_past_the_vertex_count_zeroes_indices_and_vertices)
{
    FixtureArena a;
    EncodedShape s = encode_shape({COOK_SHAPE_BOX, {}, {}, 0, 0, 0, 0, 0, {}}, 0, &a.alloc);
    SubMeshBlobAsset h = s.header;
    h.vertex_count = 20; // the box uses 24
    for (bool with_vertices : {true, false}) {
        SubmeshBlob blob = make_submesh_blob(h, s.indices, with_vertices ? s.vertices : std::vector<u8>{});
        SubMeshDesc d = mesh_codec_decode_submesh(blob.get(), &a.alloc);
        ASSERT_EQ(d.index_count, 36u);
        for (u32 i = 0; i < 36; i++) ASSERT_EQ(((const u16 *)d.indices)[i], 0) << with_vertices << " index " << i;
        for (u32 v = 0; v < 20; v++) EXPECT_EQ(d.positions[v].x, 0.0f);
        PackedSubmesh p = renderer_pack_mesh_blob(blob.get(), nullptr, &a.alloc);
        for (u32 i = 0; i < p.index_count; i++) ASSERT_LT(p.indices[i], p.vertex_count);
    }
}

// A header's index count is only believed when the index payload has a code byte for every
// whole triangle; otherwise the submesh has no indices, before anything is allocated for them.
TEST(MeshCodec, an_index_count_past_the_payload_decodes_as_no_indices)
{
    FixtureArena a;
    EncodedShape s = encode_shape({COOK_SHAPE_BOX, {}, {}, 0, 0, 0, 0, 0, {}}, 0, &a.alloc);
    const u32 room = (u32)s.indices.size() - 17; // code bytes the payload could hold
    struct Case {
        const char *name;
        u32 index_count;
        std::vector<u8> payload;
        u32 want;
    } cases[] = {
        {"the cooked count", 36, s.indices, 36},
        {"as many triangles as bytes, plus a trailing pair", 3 * room + 2, s.indices, 3 * room + 2},
        {"one triangle more than bytes", 3 * room + 3, s.indices, 0},
        {"50 M indices in a small record", 50000001, s.indices, 0},
        {"the largest count", 0xFFFFFFFFu, s.indices, 0},
        {"triangles without a payload", 36, {}, 0},
        {"a trailing pair without a payload", 2, {}, 2},
        {"a payload too short for its table", 3, std::vector<u8>(16, 0), 0},
    };
    for (const Case &c : cases) {
        TempScope scope = temp_scope_begin(a.arena);
        const u64 before = a.alloc.used(a.alloc.user);
        SubMeshBlobAsset h = s.header;
        h.index_count = c.index_count;
        SubmeshBlob blob = make_submesh_blob(h, c.payload, s.vertices);
        u32 V = 0, I = 0;
        mesh_codec_blob_counts(blob.get(), &V, &I);
        EXPECT_EQ(I, c.want) << c.name;
        EXPECT_EQ(V, 24u) << c.name;
        SubMeshDesc d = mesh_codec_decode_submesh(blob.get(), &a.alloc);
        EXPECT_EQ(d.index_count, c.want) << c.name;
        EXPECT_LT(a.alloc.used(a.alloc.user) - before, JX_MB(1)) << c.name;
        temp_scope_end(scope);
    }
}

// Pairing written out the slow way from its definition: each half-edge pairs with the oldest
// still open half-edge running the other way, else stays open.
std::vector<u32> reference_opposites(const std::vector<u16> &idx)
{
    std::vector<u32> opp(idx.size(), GEOMETRY_NONE);
    struct Open {
        u32 from, to, corner;
    };
    std::vector<Open> open;
    for (u32 t = 0; t < idx.size() / 3; t++) {
        const u32 c0 = 3 * t, a = idx[c0], b = idx[c0 + 1], c = idx[c0 + 2];
        if (a == b || b == c || a == c) continue;
        const u32 edges[3][3] = {{c0, b, c}, {c0 + 1, c, a}, {c0 + 2, a, b}};
        for (const auto &e : edges) {
            auto it = std::find_if(open.begin(), open.end(), [&](const Open &o) { return o.from == e[2] && o.to == e[1]; });
            if (it != open.end()) {
                opp[e[0]] = it->corner;
                opp[it->corner] = e[0];
                open.erase(it);
            } else {
                open.push_back({e[1], e[2], e[0]});
            }
        }
    }
    return opp;
}

// Meshes where many triangles share edges, both ways round: random soups over few vertices,
// and a fan of one triangle's copies in alternating windings.
TEST(MeshCodec, crowded_edges_pair_as_the_oldest_open_half_edge_rule_says)
{
    FixtureArena a;
    std::mt19937 rng(11);
    for (u32 round = 0; round < 40; round++) {
        const u32 vertices = 3 + rng() % 6, tris = 1 + rng() % 200;
        std::vector<u16> idx(3 * tris + round % 3);
        for (u16 &i : idx) i = (u16)(rng() % vertices);
        if (round % 4 == 0)
            for (u32 t = 0; t < tris; t++) idx[3 * t] = 0, idx[3 * t + 1] = (u16)(t & 1 ? 2 : 1), idx[3 * t + 2] = (u16)(t & 1 ? 1 : 2);
        TempScope scope = temp_scope_begin(a.arena);
        MeshCornerTable t;
        ASSERT_EQ(mesh_codec_bind_indices(&t, idx.data(), (u32)idx.size(), vertices, &a.alloc), 1u);
        const std::vector<u32> want = reference_opposites(idx);
        for (u32 c = 0; c < idx.size() / 3 * 3; c++) ASSERT_EQ(t.opposite[c], want[c]) << "round " << round << " corner " << c;
        temp_scope_end(scope);
    }
}

// 40,000 copies of one triangle in a 120 KB record: every half-edge runs the same way, so none
// pairs; the decode stays linear (timed by mesh_decode_bench) and gives the copies back.
TEST(MeshCodec, copies_of_one_triangle_decode_unpaired)
{
    FixtureArena a;
    const u32 copies = 40000;
    std::vector<u16> idx(3 * copies);
    for (u32 t = 0; t < copies; t++) idx[3 * t] = 0, idx[3 * t + 1] = 1, idx[3 * t + 2] = 2;
    const v3 pos[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    const v3 nrm[3] = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
    MeshEncodeInput in = {3, 3 * copies, idx.data(), pos, nrm, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0};
    EncodedShape s = encode_input(in, &a.alloc);
    EXPECT_LT(s.indices.size() + s.vertices.size(), 130000u);
    SubMeshDesc d = mesh_codec_decode_submesh(s.blob.get(), &a.alloc);
    ASSERT_EQ(d.index_count, 3 * copies);
    EXPECT_EQ(memcmp(d.indices, s.enc.indices, 6ull * copies), 0);
    EXPECT_NEAR(d.positions[1].x, 1.0f, 1e-3f);
    MeshCornerTable t;
    ASSERT_EQ(mesh_codec_bind_indices(&t, s.enc.indices, 3 * copies, 3, &a.alloc), 1u);
    for (u32 c = 0; c < 3 * copies; c++) ASSERT_EQ(t.opposite[c], GEOMETRY_NONE) << c;
}

// Payloads from files: every cut and random damage decode without reading outside (checked by
// the sanitizer tree); a cut vertex payload fails its size table and decodes to zeros.
TEST(MeshCodec, cut_and_damaged_payloads_stay_inside)
{
    FixtureArena a;
    EncodedShape s = encode_shape({COOK_SHAPE_SPHERE, {}, {}, 10, 5, 1, 1, 16, {}}, 4, &a.alloc);
    for (u32 len = 0; len < s.vertices.size(); len++) {
        TempScope scope = temp_scope_begin(a.arena);
        std::vector<u8> cut(s.vertices.begin(), s.vertices.begin() + len);
        SubmeshBlob blob = make_submesh_blob(s.header, s.indices, cut);
        SubMeshDesc d = mesh_codec_decode_submesh(blob.get(), &a.alloc);
        for (u32 v = 0; v < d.vertex_count; v++) ASSERT_EQ(d.positions[v].y, 0.0f) << len;
        temp_scope_end(scope);
    }
    for (u32 len = 0; len < s.indices.size(); len++) {
        TempScope scope = temp_scope_begin(a.arena);
        std::vector<u8> cut(s.indices.begin(), s.indices.begin() + len);
        SubmeshBlob blob = make_submesh_blob(s.header, cut, s.vertices, true);
        mesh_codec_decode_submesh(blob.get(), &a.alloc);
        temp_scope_end(scope);
    }
    std::mt19937 rng(7);
    for (u32 round = 0; round < 1500; round++) {
        TempScope scope = temp_scope_begin(a.arena);
        std::vector<u8> idx = s.indices, vtx = s.vertices;
        std::vector<u8> &target = round & 1 ? idx : vtx;
        for (u32 f = 1 + rng() % 4; f-- > 0;) target[rng() % target.size()] ^= (u8)(1u << (rng() % 8));
        SubmeshBlob blob = make_submesh_blob(s.header, idx, vtx, round & 1);
        SubMeshDesc d = mesh_codec_decode_submesh(blob.get(), &a.alloc);
        for (u32 i = 0; i < d.index_count; i++) ASSERT_LT(((const u16 *)d.indices)[i], 65536u);
        temp_scope_end(scope);
    }
}

TEST(MeshCodec, counts_no_submesh_can_have_decode_as_empty)
{
    FixtureArena a;
    SubMeshBlobAsset h = {};
    h.vertex_count = 70000;
    h.index_count = 0xFFFFFFF0u;
    SubmeshBlob blob = make_submesh_blob(h, {}, {});
    SubMeshDesc d = mesh_codec_decode_submesh(blob.get(), &a.alloc);
    EXPECT_EQ(d.vertex_count, 0u);
    EXPECT_EQ(d.index_count, 0u);
}

} // namespace
