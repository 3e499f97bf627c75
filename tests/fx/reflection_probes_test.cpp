// Reflection probes: the sizes the add derives and refuses, the roughness curve and sample
// counts, picking, face views and culling, the probe block, and on lavapipe a probe in a room
// of six coloured walls read back from its atlas tile and its SH, and a metal ball of the lit
// demo material reflecting that room through the probe.
#include "engine/rendering/features/fx_common.h"
#include "engine/rendering/features/reflection_probes.h"
#include "engine/rendering/features/sky.h"
#include "engine/rendering/mat4_ops.h"
#include "engine/rendering/renderer_models.h"
#include "engine/rendering/renderer_quality.h"
#include "fx/fx_frame_fixture.h"
#include "support/log_watch.h"
#include "support/png_file.h"
#include "support/probe_room.h"
#include "support/unit_cube.h"

#include <math.h>
#include <string.h>
#include <vector>

namespace {

// ---- Sizes. ----

TEST(ReflectionProbeSizes, derived_from_the_description)
{
    // Inputs come first, then the expected figures; a zero input asks for the default. A tile is
    // twice the size plus a border on both sides: 2 x 512 + 2 x 128 = 1280, of which 6 fit along
    // 8192, so 6 x 6 = 36 probes. At size 256 a tile is 768 and the row stops at 8, enough for 64
    // probes, although 10 would fit.
    struct Case {
        u32 size, probes, mips;
        u32 c, m, b, t, r, a, fitted, asked;
    } cases[] = {
        {0, 0, 0, 9, 8, 128, 768, 8, 6144, 64, 0},
        {512, 64, 0, 10, 8, 128, 1280, 6, 7680, 36, 64},
        {512, 0, 0, 10, 8, 128, 1280, 6, 7680, 36, 0},
        {0, 100, 0, 9, 8, 128, 768, 8, 6144, 64, 100},
        {4, 0, 0, 3, 3, 4, 16, 8, 128, 64, 0},
        {16, 1, 0, 5, 5, 16, 64, 1, 64, 1, 0},
    };
    for (const Case &c : cases) {
        const RendererReflectionProbesDesc d{c.size, c.probes, c.mips, 0, 0};
        ReflectionProbeSizes z{};
        // An assert, since the figures compared below mean nothing once a description has been
        // refused.
        ASSERT_TRUE(reflection_probe_sizes(&d, &z)) << c.size;
        EXPECT_EQ(z.cube_mips, c.c) << c.size;
        EXPECT_EQ(z.mips, c.m) << c.size;
        EXPECT_EQ(z.border, c.b) << c.size;
        EXPECT_EQ(z.tile_size, c.t) << c.size;
        EXPECT_EQ(z.tiles_per_row, c.r) << c.size << " " << c.probes;
        EXPECT_EQ(z.atlas_size, c.a) << c.size << " " << c.probes;
        EXPECT_EQ(z.max_probes, c.fitted) << c.size << " " << c.probes;
        // The request is kept beside the fitted count, so a caller can tell 64 asked from 36
        // fitted; 0 means that nothing particular was asked for.
        EXPECT_EQ(z.asked_probes, c.asked) << c.size << " " << c.probes;
        EXPECT_FALSE(z.tile_too_large);
    }
    ReflectionProbeSizes z{};
    // A null description counts as all defaults, the same as a zeroed one: size 256.
    EXPECT_TRUE(reflection_probe_sizes(nullptr, &z));
    EXPECT_EQ(z.size, 256u);
    // 100, 3 and 96 are not powers of two; 2 is one but lies below the smallest size, 4.
    for (u32 bad : {100u, 2u, 3u, 96u}) {
        const RendererReflectionProbesDesc d{bad, 0, 0, 0, 0};
        EXPECT_FALSE(reflection_probe_sizes(&d, &z)) << bad;
    }
    // A size that passes the power-of-two rule may still give a tile that no atlas holds: 2 x 4096
    // + 2 x 128 = 8448, above 8192. The derivation then succeeds and raises a flag, so the caller
    // has to look at both the result and tile_too_large.
    const RendererReflectionProbesDesc huge{4096, 0, 0, 0, 0};
    ASSERT_TRUE(reflection_probe_sizes(&huge, &z));
    EXPECT_TRUE(z.tile_too_large);
    EXPECT_EQ(z.tile_size, 8448u);
}

TEST(ReflectionProbeSizes, mip_roughness_and_sample_counts)
{
    EXPECT_EQ(renderer_mip_roughness(0, 8), 0.0f);
    EXPECT_FLOAT_EQ(renderer_mip_roughness(7, 8), 1.0f);
    // With one level there is no last level to divide by (count - 1 is 0), so the answer has to be
    // 0 whatever the index, even one past the range.
    for (u32 i : {0u, 1u, 5u}) EXPECT_EQ(renderer_mip_roughness(i, 1), 0.0f);
    for (u32 i = 0; i < 8; i++) {
        // The inverse of level / 7 = r (1.7 - 0.7 r), shared with the sky's cube.
        const f32 r = renderer_mip_roughness(i, 8);
        // For instance r = 0.5 gives 0.5 x (1.7 - 0.35) = 0.675, level 4.7 of 7: the smoother half
        // of the range gets most of the levels.
        EXPECT_NEAR(r * (1.7f - 0.7f * r), (f32)i / 7.0f, 1e-5f) << i;
        // Compared exactly, not within a tolerance: a surface must find the same roughness at a
        // given level in the sky's cube and in a probe.
        EXPECT_EQ(sky_mip_roughness(i, 8), r);
        EXPECT_EQ(reflection_probe_sample_count(32, r), r < 1.0f ? 64u : 128u) << i;
    }
    EXPECT_EQ(reflection_probe_sample_count(48, 1.0f), 192u);
    // 40 gives 128 rather than 4 x 40 = 160, while 48 gives exactly 4 x 48 = 192; from 64 on the
    // count stays at its ceiling of 256.
    EXPECT_EQ(reflection_probe_sample_count(40, 1.0f), 128u);
    EXPECT_EQ(reflection_probe_sample_count(64, 1.0f), 256u);
    EXPECT_EQ(reflection_probe_sample_count(1000, 1.0f), 256u);
}

// ---- Picking, faces, culling, the block (state only). ----

ReflectionProbesState state_with(u32 probes)
{
    // Figures that agree with each other for size 16: a tile of 2 x 16 + 2 x 16 = 64 and two tiles
    // along a 128 atlas. No device is needed, and no slot starts out active.
    ReflectionProbesState s{};
    s.max_probes = probes;
    s.size = 16;
    s.mips = 5;
    s.border = 16;
    s.tile_size = 64;
    s.tiles_per_row = 2;
    s.atlas_size = 128;
    return s;
}

TEST(ReflectionProbePick, in_progress_first_then_most_owed_then_lowest_slot)
{
    ReflectionProbesState s = state_with(8);
    // -1 stands for no probe to capture, so callers need a signed result.
    EXPECT_EQ(reflection_probe_pick(&s), -1);
    s.slots[1] = ReflectionProbeSlot{};
    s.slots[1].active = 1;
    s.slots[1].pending_captures = 1;
    s.slots[3].active = 1;
    s.slots[3].pending_captures = 2;
    EXPECT_EQ(reflection_probe_pick(&s), 3) << "owing two";
    s.slots[5].active = 1;
    s.slots[5].pending_captures = 2;
    EXPECT_EQ(reflection_probe_pick(&s), 3) << "ties go to the lower slot";
    // A non-zero face index marks a capture that has begun. Slot 1 owes one against two elsewhere,
    // yet it goes first, so that its cube is finished before another probe starts.
    s.slots[1].face_index = 2;
    EXPECT_EQ(reflection_probe_pick(&s), 1) << "a capture in progress";
    // The face index is still 2 here: the update mode rules the slot out before its progress is
    // looked at.
    s.slots[1].update_mode = RENDERER_REFLECTION_PROBE_UPDATE_ALWAYS;
    EXPECT_EQ(reflection_probe_pick(&s), 3) << "always-updated probes are not picked";
    s.slots[3].active = 0;
    EXPECT_EQ(reflection_probe_pick(&s), 5);
}

TEST(ReflectionProbeFaces, axes_look_down_each_cube_direction_and_far_covers_the_box)
{
    ReflectionProbeSlot slot{};
    // Position and origin offset add up to the capture point (1, 0.5, 0), which the points below
    // start from. The box stays centred on the position, so the point is 1.5 from one y side and
    // 2.5 from the other.
    slot.position[0] = 1.0f;
    slot.origin_offset[1] = 0.5f;
    slot.size[0] = slot.size[1] = slot.size[2] = 4.0f;
    slot.max_distance = 1.0f;
    const f32 dirs[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (u32 f = 0; f < 6; f++) {
        mat4 view, proj;
        // The far plane is the larger of max_distance and the farthest box side: max(1, |2 - 0.5|,
        // |0.5 + 2|) = 2.5. With max_distance alone the box's own walls would be cut off.
        const f32 far_plane = reflection_probe_face_matrices(&slot, f, &view, &proj);
        EXPECT_FLOAT_EQ(far_plane, 2.5f) << "|h - o| and |o + h| with the offset 0.5";
        // The capture point plus the face direction lands on the view's -z axis.
        const f32 p[3] = {1.0f + dirs[f][0], 0.5f + dirs[f][1], dirs[f][2]};
        f32 v[3];
        // Matrices are stored by columns, so row r takes elements r, 4 + r and 8 + r, and the
        // translation sits at 12 + r.
        for (u32 r = 0; r < 3; r++) v[r] = view.m[r] * p[0] + view.m[4 + r] * p[1] + view.m[8 + r] * p[2] + view.m[12 + r];
        EXPECT_NEAR(v[0], 0.0f, 1e-6f) << f;
        EXPECT_NEAR(v[1], 0.0f, 1e-6f) << f;
        // The sign matters: +1 would mean a face looking the opposite way, which the two zero
        // checks above would let through.
        EXPECT_NEAR(v[2], -1.0f, 1e-6f) << f;
        // Reversed depth: the near plane at 1, the far plane at 0.
        for (f32 z : {0.01f, far_plane}) {
            // The projected depth before the divide is m[10] times the view z, which is -z for a
            // point z ahead, plus m[14]; the divisor is z itself.
            const f32 d = (proj.m[10] * -z + proj.m[14]) / z;
            EXPECT_NEAR(d, z == 0.01f ? 1.0f : 0.0f, 1e-5f);
        }
    }
    // Now max_distance exceeds the 2.5 that the box needs and is taken unchanged.
    slot.max_distance = 9.0f;
    mat4 view, proj;
    EXPECT_EQ(reflection_probe_face_matrices(&slot, 0, &view, &proj), 9.0f);
}

TEST(ReflectionProbeBlock, records_by_box_volume_with_flags_and_linear_ambient)
{
    ReflectionProbesState s = state_with(4);
    // Cubes of volume 27, 1 and 8, so the records must come out as slots 1, 2, 0 and not in slot
    // order.
    const f32 sizes[3] = {3.0f, 1.0f, 2.0f};
    for (u32 i = 0; i < 3; i++) {
        ReflectionProbeSlot &p = s.slots[i];
        p.active = 1;
        p.position[0] = (f32)i;
        p.size[0] = p.size[1] = p.size[2] = sizes[i];
        p.intensity = 1.5f;
        p.origin_offset[2] = 0.25f;
    }
    s.slots[1].size[2] = -1.0f;  // the volume is taken unsigned
    s.slots[0].captured = 1;
    s.slots[0].box_projection = 1;
    s.slots[0].ambient_mode = RENDERER_REFLECTION_PROBE_AMBIENT_COLOR;
    s.slots[0].ambient_color[0] = 0.5f;
    s.slots[0].ambient_color_energy = 2.0f;
    // Just one axis is set. Its length is above 0, which is enough for all three axes to come from
    // the projection size.
    s.slots[0].projection_size[1] = 6.0f;
    s.slots[2].ambient_mode = RENDERER_REFLECTION_PROBE_AMBIENT_DISABLED;
    // With two sides left at 0 its volume is 0, so it would sort first if inactive slots were
    // taken; the count of 3 below shows that it is passed over.
    s.slots[3].size[0] = 0.1f;  // inactive
    std::vector<u8> b(REFLECTION_PROBE_BLOCK_SIZE);
    reflection_probes_fill_block(&s, 7, b.data());
    // The block is plain bytes, so values are copied out rather than read through a cast pointer,
    // which would break the aliasing rules.
    auto u = [&](u32 o) { u32 v; memcpy(&v, &b[o], 4); return v; };
    auto f = [&](u32 o) { f32 v; memcpy(&v, &b[o], 4); return v; };
    // The header takes 32 bytes: the count of active probes, then the index handed to the fill.
    // The rest follows state_with: 2 equals tiles_per_row, 4.0 equals mips - 1, 0.5 equals
    // tile_size / atlas_size and 0.25 equals border / tile_size.
    EXPECT_EQ(u(0), 3u);
    EXPECT_EQ(u(4), 7u);
    EXPECT_EQ(u(8), 2u);
    EXPECT_FLOAT_EQ(f(12), 4.0f);
    EXPECT_FLOAT_EQ(f(16), 0.5f);
    EXPECT_FLOAT_EQ(f(24), 0.25f);
    EXPECT_FLOAT_EQ(f(28), 0.5f);
    const u32 order[3] = {1, 2, 0};
    // Records are 96 bytes long and start after the header; the word at 76 carries the slot
    // number, which is how a sorted record is traced back to its slot.
    for (u32 k = 0; k < 3; k++) EXPECT_EQ(u(32 + 96 * k + 76), order[k]) << k;
    const u32 first = 32 + 96 * 2;  // slot 0, the largest
    // Bit 1 is the finished capture; 2 and 4 come from the box projection and the colour ambient
    // set on this slot.
    EXPECT_EQ(u(first + 60), 1u | 2u | 4u);
    EXPECT_FLOAT_EQ(f(first + 16), 1.5f);
    EXPECT_FLOAT_EQ(f(first + 48), 0.0f) << "the projection size, not the size, once its length is above 0";
    EXPECT_FLOAT_EQ(f(first + 52), 3.0f);
    EXPECT_FLOAT_EQ(f(first + 72), 0.25f) << "capture point z";
    // The colour is turned from sRGB to linear before the energy multiplies it: 0.5 becomes 0.214,
    // times 2 gives 0.428. Scaling first would give a different value, since the curve is not a
    // straight line.
    EXPECT_NEAR(f(first + 80), 0.2140411f * 2.0f, 1e-5f);
    // Slot 2 is the middle record. It has no capture, so the disabled ambient mode stands alone in
    // bit 8.
    EXPECT_EQ(u(32 + 96 * 1 + 60), 8u);
    EXPECT_FLOAT_EQ(f(32 + 96 + 48), 1.0f) << "no projection size: size / 2";
    // Records end at 32 + 3 x 96 = 320, and everything from there to the end of the block must be
    // zero.
    for (u32 o = 32 + 96 * 3; o < REFLECTION_PROBE_BLOCK_SIZE; o++) ASSERT_EQ(b[o], 0) << o;
}

// ---- On lavapipe. ----

class ProbeFrameTest : public FxFrameTest {
  protected:
    RendererState *with_probes(const RendererReflectionProbesDesc &desc)
    {
        RendererInitDesc d{};
        d.reflection_probes_enabled = 1;
        // The init description keeps the probe settings in a field of its own type, so they are
        // copied in as bytes.
        memcpy(d.reflection_probes, &desc, sizeof desc);
        RendererState *r = build(d);
        // Null when the add refused the sizes; tests check it before touching a slot. A second
        // call points s at the newer renderer's state.
        s = renderer_reflection_probes_state(r);
        return r;
    }
    // Six emissive walls around the origin (+X red, -X green, +Y blue, -Y yellow, +Z magenta,
    // -Z cyan) listed in layer 0, and slot 0 a 4 m interior probe at the origin owing a capture.
    std::vector<u64> room(RendererState *r);
    // Captures until slot 0 is done; the atlas's level 0 colour in a direction.
    void capture(RendererState *r);
    void atlas_colour(const std::vector<u8> &img, const f32 d[3], f32 out[3]) const;
    ReflectionProbesState *s = nullptr;
};

// Indexed like k_axes: wall w glows with colour w and stands along axis w. Each channel is lit on
// three of the six walls, which makes the room's mean 0.5 in all three.
const f32 k_wall_colours[6][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}, {1, 0, 1}, {0, 1, 1}};
const f32 k_axes[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};

TEST_F(ProbeFrameTest, refused_sizes_log_their_error_and_add_nothing)
{
    struct Case {
        RendererReflectionProbesDesc desc;
        const char *line;
    } cases[] = {
        {{100, 0, 0, 0, 0}, "renderer_reflection_probes_add: reflection_size 100 must be a power of two >= 4"},
        {{2, 0, 0, 0, 0}, "renderer_reflection_probes_add: reflection_size 2 must be a power of two >= 4"},
        {{4096, 0, 0, 0, 0}, "renderer_reflection_probes_add: one 8448 px tile exceeds the 8192 atlas"},
        {{512, 64, 0, 0, 0}, "renderer_reflection_probes_add: 36 probes of 64 fit an 8192 atlas at reflection_size 512"},
        {{0, 100, 0, 0, 0}, "renderer_reflection_probes_add: 64 probes of 100 fit an 8192 atlas at reflection_size 256"},
    };
    for (const Case &c : cases) {
        LogWatch log;
        RendererState *r = with_probes(c.desc);
        // Exactly one line: neither silence nor the same complaint repeated.
        EXPECT_EQ(log.count(c.line), 1u) << c.line;
        // Two kinds of outcome: a bad size or an oversized tile adds nothing, while too many
        // probes are cut down to what fits and the feature stays. The last two cases are of the
        // second kind.
        EXPECT_EQ(s != nullptr, c.desc.reflection_size == 512 || c.desc.max_probes == 100) << c.line;
        (void)r;
    }
    // The same 36 probes come out here, but the description named no count, so nothing was taken
    // away and nothing is logged.
    LogWatch quiet;
    with_probes(RendererReflectionProbesDesc{512, 0, 0, 0, 0});
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->max_probes, 36u);
    EXPECT_EQ(quiet.count("fit an 8192 atlas"), 0u);
}

TEST_F(ProbeFrameTest, without_an_active_slot_nothing_is_made_and_the_block_is_empty)
{
    RendererState *r = with_probes(RendererReflectionProbesDesc{16, 4, 0, 0, 0});
    ASSERT_NE(s, nullptr);
    draw(r, 3);
    // The atlas and the SH buffer wait for an active slot, so a program that enables probes and
    // places none pays no memory for them. Shaders still get a block, with a count and an atlas
    // index of 0.
    EXPECT_EQ(s->atlas.id, 0u);
    EXPECT_EQ(s->sh_buffer.id, 0u);
    EXPECT_EQ(published(r, "jx_reflection_probes", "jx_probes").id, 0u);
    const std::vector<u8> b = block(r, "_JxProbes");
    ASSERT_EQ(b.size(), (size_t)REFLECTION_PROBE_BLOCK_SIZE);
    EXPECT_EQ(word<u32>(b, 0), 0u);
    EXPECT_EQ(word<u32>(b, 4), 0u);
    EXPECT_EQ(s->uniforms_dirty, 0u);
}

// A brute-force check of the face culling: the farthest-corner test against all eight corners.
TEST_F(ProbeFrameTest, face_culling_agrees_with_every_corner_tested)
{
    RendererState *r = with_probes(RendererReflectionProbesDesc{16, 1, 0, 0, 0});
    ASSERT_NE(s, nullptr);
    const u64 mesh = upload_unit_cube(r);
    std::vector<u64> handles;
    u32 seed = 12345;
    // A fixed seed keeps the scene the same on each run. The product wraps at 32 bits; the upper
    // 24 bits over 2^24 give a value in [0, 1) that a float holds exactly.
    auto rnd = [&]() {
        seed = seed * 1664525u + 1013904223u;
        return (f32)(seed >> 8) / 16777216.0f;
    };
    for (u32 i = 0; i < 200; i++) {
        SubMeshInstanceDesc in{};
        in.submesh = mesh;
        in.material = r->models->builtin_static;
        const f32 k = 0.1f + rnd() * 0.6f;
        in.transform = LocalTransform{{rnd() * 12 - 6, rnd() * 12 - 6, rnd() * 12 - 6}, {0, 0, 0, 1}, {k, k, k}};
        handles.push_back(renderer_instantiate_submesh(r, &in, nullptr));
    }
    handles.push_back(handles[3]);  // listed twice: taken once
    // The layer points into the vector, so no handle may be added after this line.
    s->instance_layers[2] = ReflectionProbeLayer{handles.data(), (u32)handles.size()};
    ReflectionProbeSlot &slot = s->slots[0];
    slot.size[0] = slot.size[1] = slot.size[2] = 8.0f;
    slot.max_distance = 5.0f;
    for (u32 face = 0; face < 6; face++) {
        mat4 view, proj;
        reflection_probe_face_matrices(&slot, face, &view, &proj);
        const mat4 vp = m4_mul(proj, view);
        // The cull puts its list in this arena. The handles are copied into a vector before the
        // scope ends and the memory is given back.
        TempScope scope = temp_scope_begin(scratch_arena(nullptr));
        u64 *list = nullptr;
        const u32 n = reflection_probe_cull(r, s, &slot, &vp, scope.arena, &list);
        std::vector<u64> got(list, list + n), want;
        // Stops one short of the end, so that the repeated handle is expected once, at its first
        // place.
        for (u32 i = 0; i + 1 < handles.size(); i++) {
            const aabb &b = renderer_get_instance_record(r, handles[i])->world_bounds;
            bool inside = true;
            // Each row is tested against w from both sides. A box is out when even its best corner
            // falls short on one of them; a box that crosses an edge stays in.
            for (u32 row = 0; row < 3 && inside; row++) {
                for (f32 sgn : {1.0f, -1.0f}) {
                    f32 best = -INFINITY;
                    for (u32 c = 0; c < 8; c++) {
                        // The three bits of c choose min or max for each axis: c = 5 is max x, min
                        // y, max z.
                        const f32 x = c & 1 ? b.max.x : b.min.x, y = c & 2 ? b.max.y : b.min.y, z = c & 4 ? b.max.z : b.min.z;
                        const f32 w = vp.m[3] * x + vp.m[7] * y + vp.m[11] * z + vp.m[15];
                        const f32 a = vp.m[row] * x + vp.m[4 + row] * y + vp.m[8 + row] * z + vp.m[12 + row];
                        best = fmaxf(best, w + sgn * a);
                    }
                    // A little slack, so that rounding does not throw out a box that just touches
                    // a plane.
                    if (best < -1e-4f) inside = false;
                }
            }
            if (inside) want.push_back(handles[i]);
        }
        // Vectors are compared in order, so the cull must also keep the layer's order.
        EXPECT_EQ(got, want) << "face " << face;
        // With all or none of the cubes taken, the comparison above would prove little about the
        // planes.
        EXPECT_GT(n, 0u);
        EXPECT_LT(n, 200u);
        temp_scope_end(scope);
    }
    // The cubes are listed in layer 2, so a mask with bit 0 alone leaves nothing to draw.
    slot.cull_mask = 1u;  // layer 0 only: empty
    mat4 view, proj;
    reflection_probe_face_matrices(&slot, 0, &view, &proj);
    const mat4 vp = m4_mul(proj, view);
    TempScope scope = temp_scope_begin(scratch_arena(nullptr));
    u64 *list = nullptr;
    EXPECT_EQ(reflection_probe_cull(r, s, &slot, &vp, scope.arena, &list), 0u);
    temp_scope_end(scope);
}

// A GPU-written buffer's first bytes, copied on a one-off list after the device went idle.
bool read_gpu_buffer(GpuBuffer buffer, void *out, u32 size)
{
    VulkanDevice *d = g_gpu;
    // The buffer may still be written by frames in flight; its contents are settled once the
    // device is idle.
    gpu_wait_idle();
    const VulkanBuffer *b = handle_array_get(&d->buffers, buffer.id);
    if (!b || !b->buffer) return false;
    VkBuffer host;
    VkDeviceMemory memory;
    u8 *cpu;
    // Coherent memory, so the CPU can read the copy without invalidating a mapped range first.
    if (!vulkan_create_buffer(size, VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                              VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, &host,
                              &memory, &cpu, "test read")) {
        return false;
    }
    VulkanAllocator a = vulkan_acquire_allocator(VULKAN_LIST_DIRECT);
    VkCommandBufferBeginInfo bi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    vkBeginCommandBuffer(a.cmd, &bi);
    // Makes shader writes from earlier submissions visible to the copy. All stages are named
    // because the helper does not know which one wrote the buffer.
    VkMemoryBarrier2 mb{VK_STRUCTURE_TYPE_MEMORY_BARRIER_2};
    mb.srcStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
    mb.srcAccessMask = VK_ACCESS_2_MEMORY_WRITE_BIT;
    mb.dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
    mb.dstAccessMask = VK_ACCESS_2_MEMORY_READ_BIT;
    VkDependencyInfo di{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
    di.memoryBarrierCount = 1;
    di.pMemoryBarriers = &mb;
    vkCmdPipelineBarrier2(a.cmd, &di);
    const VkBufferCopy c{0, 0, size};
    vkCmdCopyBuffer(a.cmd, b->buffer, host, 1, &c);
    // Without this step the copied bytes need not be visible to the CPU, even after the queue has
    // finished.
    vulkan_host_read_barrier(a.cmd, host);
    vkEndCommandBuffer(a.cmd);
    vulkan_queue_submit(d->queue, a.cmd, VK_NULL_HANDLE, 0, VK_NULL_HANDLE, 0);
    // Stands in for a fence. The memcpy, the pool reset and the destruction below all rely on the
    // copy being over.
    vkQueueWaitIdle(d->queue);
    memcpy(out, cpu, size);
    // The pool is reset before it goes back, so whoever acquires it next starts with an empty one.
    vkResetCommandPool(d->device, a.pool, 0);
    vulkan_return_allocator(VULKAN_LIST_DIRECT, a);
    vkDestroyBuffer(d->device, host, nullptr);
    vkFreeMemory(d->device, memory, nullptr);
    return true;
}

// Emissive walls on black: the capture sees each wall's colour whatever the light.
MaterialHandle glowing(RendererState *r, const f32 rgb[3])
{
    const MaterialHandle m = renderer_create_material_instance(r, r->models->builtin_static);
    const ColorF32 black{0, 0, 0, 1}, glow{rgb[0], rgb[1], rgb[2], 1};
    material_set_color4(r, m, "color", &black);
    material_set_color4(r, m, "emission_color", &glow);
    material_set_float(r, m, "emission_intensity", 1.0f);
    return m;
}

std::vector<u64> ProbeFrameTest::room(RendererState *r)
{
    // No directional light: the walls' own glow has to be what the probe sees.
    renderer_set_directional_lights(r, nullptr, 0);
    const u64 mesh = upload_unit_cube(r);
    std::vector<u64> walls;
    for (u32 w = 0; w < 6; w++) {
        SubMeshInstanceDesc in{};
        in.submesh = mesh;
        in.material = glowing(r, k_wall_colours[w]);
        const f32 *d = k_axes[w];
        // For a cube reaching 1 each way, centre 2.1 and scale 0.1 put the inner face at 2.0, on
        // the side of the 4 m box. The 2.2 across makes neighbouring walls overlap at the edges,
        // so no sky shows through.
        v3 pos{d[0] * 2.1f, d[1] * 2.1f, d[2] * 2.1f};
        v3 scale{d[0] ? 0.1f : 2.2f, d[1] ? 0.1f : 2.2f, d[2] ? 0.1f : 2.2f};
        in.transform = LocalTransform{pos, {0, 0, 0, 1}, scale};
        walls.push_back(renderer_instantiate_submesh(r, &in, nullptr));
    }
    // The sky's first prefilter and the scene pipelines settle first: the capture frame stays light.
    draw(r, 2);
    wait_pipelines();
    ReflectionProbeSlot &p = s->slots[0];
    p.size[0] = p.size[1] = p.size[2] = 4.0f;
    p.intensity = 1.0f;
    p.interior = 1;
    p.max_distance = 10.0f;  // the walls stand on the box: the far plane goes past them
    // Activated after the settling frames above, so none of them can begin the capture.
    p.active = 1;
    p.pending_captures = 1;
    s->capture_all = 1;
    // The caller has to list these in a layer before capturing, and keep the vector alive, since
    // the layer holds a pointer to its data.
    return walls;
}

void ProbeFrameTest::capture(RendererState *r)
{
    // Bounded, so a capture that never completes ends in the caller's failed assert and not in an
    // endless loop.
    for (u32 i = 0; i < 20 && !s->slots[0].captured; i++) {
        draw(r);
        wait_pipelines();
    }
}

void ProbeFrameTest::atlas_colour(const std::vector<u8> &img, const f32 d[3], f32 out[3]) const
{
    // The octahedral point of the direction (z the pole), inside the tile's border; the map's
    // corners are the -z pole, so step in to land inside.
    const u32 a = s->atlas_size;
    const f32 l1 = fabsf(d[0]) + fabsf(d[1]) + fabsf(d[2]);
    f32 px = d[0] / l1, py = d[1] / l1;
    if (d[2] < 0) {
        // Both coordinates are worked out before either is replaced, since each needs the other's
        // old value. For -z, (0, 0) folds to (1, 1), a corner of the map.
        const f32 qx = (1.0f - fabsf(py)) * (px >= 0 ? 1.0f : -1.0f), qy = (1.0f - fabsf(px)) * (py >= 0 ? 1.0f : -1.0f);
        px = qx, py = qy;
    }
    const f32 u = fminf(fmaxf(px * 0.5f + 0.5f, 0.02f), 0.98f), v = fminf(fmaxf(py * 0.5f + 0.5f, 0.02f), 0.98f);
    const f32 inner = (f32)(s->tile_size - 2 * s->border);
    // No tile offset is added, so this reads the atlas's first tile, slot 0's. With a 64 tile and
    // a 16 border, +x gives u = 0.98 and v = 0.5, so x = 16 + 31.36, cut to 47, and y = 32.
    const u32 x = (u32)((f32)s->border + u * inner), y = (u32)((f32)s->border + v * inner);
    for (u32 c = 0; c < 3; c++) {
        // Four halves a texel, 8 bytes; the alpha is left out.
        u16 h;
        memcpy(&h, img.data() + ((y * a + x) * 4 + c) * 2, 2);
        out[c] = fx_half(h);
    }
}

TEST_F(ProbeFrameTest, a_probe_in_a_room_reads_each_wall_in_its_direction_and_their_mean_in_the_sh)
{
    RendererState *r = with_probes(RendererReflectionProbesDesc{16, 1, 0, 0, 0});
    ASSERT_NE(s, nullptr);
    const std::vector<u64> walls = room(r);
    // Points at the local vector, which lives to the end of the test and so outlasts the frames
    // drawn from it.
    s->instance_layers[0] = ReflectionProbeLayer{walls.data(), 6};
    ReflectionProbeSlot &p = s->slots[0];
    capture(r);
    ASSERT_TRUE(p.captured);
    EXPECT_EQ(p.pending_captures, 0u);
    EXPECT_EQ(s->capture_all, 0u);
    // Six and no more: no face was drawn twice, and none was added for a probe that owed nothing.
    EXPECT_EQ(s->faces_captured, 6u);
    // One more frame, so that the block read below was filled with the capture already finished.
    draw(r);
    const std::vector<u8> b = block(r, "_JxProbes");
    EXPECT_EQ(word<u32>(b, 0), 1u);
    EXPECT_EQ(word<u32>(b, 4), gpu_get_descriptor_index(s->atlas));
    EXPECT_EQ(word<u32>(b, 32 + 60), 1u) << "captured";

    const std::vector<u8> img = read_texture(s->atlas, 0);
    const u32 a = s->atlas_size;
    ASSERT_EQ(img.size(), (size_t)a * a * 8);
    auto texel = [&](u32 x, u32 y, u32 c) {
        u16 h;
        memcpy(&h, img.data() + ((y * a + x) * 4 + c) * 2, 2);
        return fx_half(h);
    };
    std::vector<u8> rgba(a * a * 4);
    for (u32 i = 0; i < a * a; i++) {
        // Values above 1 are clamped for the picture alone; the checks below read the halves
        // themselves.
        for (u32 c = 0; c < 4; c++) rgba[i * 4 + c] = (u8)(fminf(texel(i % a, i / a, c), 1.0f) * 255.0f + 0.5f);
    }
    png_write(test_output_dir() + "/probe_room_atlas.png", a, a, 4, rgba.data());
    for (u32 w = 0; w < 6; w++) {
        f32 got[3];
        atlas_colour(img, k_axes[w], got);
        for (u32 c = 0; c < 3; c++) EXPECT_NEAR(got[c], k_wall_colours[w][c], 0.08f) << "wall " << w << " channel " << c;
    }

    // Nine coefficients of four floats. The constant term is stored so that it reads directly as
    // the mean colour: three lit walls of six give 0.5.
    f32 sh[36] = {};
    ASSERT_TRUE(read_gpu_buffer(s->sh_buffer, sh, sizeof sh));
    for (u32 c = 0; c < 3; c++) EXPECT_NEAR(sh[c], 0.5f, 0.03f) << "the mean of the six walls, channel " << c;
    // The first-order x term: red (+x) against green (-x) on the red channel.
    EXPECT_GT(sh[3 * 4 + 0], 0.1f);
}

TEST_F(ProbeFrameTest, a_probe_with_a_source_cube_shows_only_the_source)
{
    RendererState *r = with_probes(RendererReflectionProbesDesc{16, 1, 0, 0, 0});
    ASSERT_NE(s, nullptr);
    const std::vector<u64> walls = room(r);
    // The walls stay listed on purpose: their colours would show in the atlas if the scene were
    // still drawn.
    s->instance_layers[0] = ReflectionProbeLayer{walls.data(), 6};
    std::vector<u8> px(6 * 16 * 16 * 4);
    // 51, 102 and 204 over 255 are 0.2, 0.4 and 0.8, the colour wanted below. The bytes are
    // therefore taken as linear, with no sRGB curve.
    for (u32 i = 0; i < 6 * 16 * 16; i++) px[i * 4] = 51, px[i * 4 + 1] = 102, px[i * 4 + 2] = 204, px[i * 4 + 3] = 255;
    GpuCubemapDesc cd{};
    cd.data = px.data();
    cd.data_size = (u32)px.size();
    cd.data_type = 1;
    cd.size = 16;
    ReflectionProbeSlot &p = s->slots[0];
    p.source = gpu_make_cubemap(&cd);
    // The inverse of the exposure, so that the two cancel and the atlas holds the source's own
    // values.
    p.source_intensity = 1.0f / renderer_exposure(r);
    capture(r);
    ASSERT_TRUE(p.captured);
    const std::vector<u8> img = read_texture(s->atlas, 0);
    ASSERT_EQ(img.size(), (size_t)s->atlas_size * s->atlas_size * 8);
    const f32 want[3] = {0.2f, 0.4f, 0.8f};
    for (u32 w = 0; w < 6; w++) {
        f32 got[3];
        atlas_colour(img, k_axes[w], got);
        for (u32 c = 0; c < 3; c++) EXPECT_NEAR(got[c], want[c], 0.03f) << "direction " << w << " channel " << c;
    }
    // The slot still names this cube, so it goes last, after the readback and with no further
    // frame drawn.
    gpu_destroy_texture(p.source);
}

} // namespace

namespace {

// Captures spread over frames: the face budget, the most-owed probe first, and probes updated
// every frame outside the budget.
TEST_F(ProbeFrameTest, the_face_budget_completes_one_probe_a_frame_and_always_probes_recapture)
{
    // The last figure is the face budget: six a frame, exactly one whole probe.
    RendererState *r = with_probes(RendererReflectionProbesDesc{16, 4, 0, 0, 6});
    ASSERT_NE(s, nullptr);
    draw(r, 2);
    wait_pipelines();
    for (u32 i = 0; i < 2; i++) {
        ReflectionProbeSlot &p = s->slots[i];
        p.size[0] = p.size[1] = p.size[2] = 2.0f;
        p.interior = 1;
        p.active = 1;
        // Slot 0 owes one capture and slot 1 two, so going by slot number alone would give a
        // different order from the one checked below.
        p.pending_captures = i + 1;
    }
    // The GPU objects come with the first prepare that sees an active slot.
    for (u32 i = 0; i < 10 && !s->pipelines_ready; i++) {
        draw(r);
        wait_pipelines();
    }
    const u32 before = s->faces_captured;
    // The frame that makes the pipelines ready may or may not have captured already. One more is
    // drawn if it has not, so that both cases reach the same count.
    if (before == 0) draw(r);
    ASSERT_EQ(s->faces_captured, 6u) << "one probe's six faces in the first capturing frame";
    EXPECT_EQ(s->slots[1].pending_captures, 1u) << "the probe owing two went first";
    EXPECT_EQ(s->slots[0].pending_captures, 1u);
    EXPECT_TRUE(s->slots[1].captured);
    draw(r);
    EXPECT_EQ(s->faces_captured, 12u);
    EXPECT_EQ(s->slots[0].pending_captures, 0u) << "then the lower slot of the two owing one";
    // Slot 1's second capture: 6 + 6 + 6 = 18 faces for the three captures owed.
    draw(r);
    EXPECT_EQ(s->slots[1].pending_captures, 0u);
    EXPECT_EQ(s->faces_captured, 18u);
    draw(r);
    EXPECT_EQ(s->faces_captured, 18u) << "nothing owed";

    // The copy owes nothing, so what gets it captured below is its update mode alone.
    s->slots[2] = s->slots[0];
    s->slots[2].update_mode = RENDERER_REFLECTION_PROBE_UPDATE_ALWAYS;
    s->slots[2].captured = 0;
    draw(r);
    EXPECT_EQ(s->faces_captured, 24u);
    EXPECT_TRUE(s->slots[2].captured);
    draw(r);
    EXPECT_EQ(s->faces_captured, 30u) << "again the next frame";
    // Back at 0: all six faces fit in the one frame, and no half-done capture is carried over.
    EXPECT_EQ(s->slots[2].face_index, 0u);
}

// Does nothing; what counts is that the feature has a quality function, which leaves a call
// pending.
void no_quality(RendererState *, RendererQuality, void *) {}

// A capture waits for every pipeline of the renderer, not only the probes' own.
TEST_F(ProbeFrameTest, no_face_is_captured_while_the_renderer_is_not_ready)
{
    RendererState *r = with_probes(RendererReflectionProbesDesc{16, 4, 0, 0, 6});
    ASSERT_NE(s, nullptr);
    s->slots[0].size[0] = s->slots[0].size[1] = s->slots[0].size[2] = 2.0f;
    s->slots[0].active = 1;
    s->slots[0].pending_captures = 1;
    for (u32 i = 0; i < 10 && !s->pipelines_ready; i++) {
        draw(r);
        wait_pipelines();
    }
    ASSERT_TRUE(s->pipelines_ready);
    // The entry lets the test run prepare and record by hand, without a whole frame that might
    // settle the pending call by itself.
    const RendererFeatureEntry *e = renderer_feature_entry(r, renderer_find_feature(r, "jx_reflection_probes"));
    ASSERT_NE(e, nullptr);
    // A feature whose quality call is still pending keeps the renderer not ready.
    renderer_set_quality(r, 1, 2);
    RendererFeatureDesc d{};
    d.name = "test_late";
    d.set_quality = no_quality;
    ASSERT_NE(renderer_add_feature(r, &d), 0u);
    const RendererPrepareContext pc{};
    // Takes back a readiness set earlier: the flag follows the renderer's present state and does
    // not stick.
    e->prepare(r, &pc, e->user);
    EXPECT_EQ(s->pipelines_ready, 0u);
    s->pipelines_ready = 1;  // as set before the renderer stopped being ready
    const u32 before = s->faces_captured;
    const RendererRecordContext rc{};
    // Record must check the renderer for itself and not rely on the flag, which has just been
    // forced to 1.
    e->record[RENDERER_PHASE_AFTER_SHADOWS](r, &rc, e->user);
    EXPECT_EQ(s->faces_captured, before);
    // Runs the pending call, after which the same prepare reports ready again.
    renderer_run_pending_quality(r);
    e->prepare(r, &pc, e->user);
    EXPECT_EQ(s->pipelines_ready, 1u);
}

// The lit demo material's probe term: seen from +z, ball points whose mirror direction leaves
// toward a wall take that wall's colour once the probe holds the room, and not without it.
TEST_F(ProbeFrameTest, a_metal_ball_takes_the_colour_of_the_wall_its_reflection_meets)
{
    constexpr u32 k_size = 96;
    // Unit normals (0.8² + 0.6² = 1) with the wall each one mirrors. Seen from +z, (0.8, 0, 0.6)
    // reflects to 2 x 0.6 x n - (0, 0, 1) = (0.96, 0, -0.28), mostly +x, so wall 0. The middle
    // sends the view straight back to wall 4, behind the camera.
    struct Case {
        const char *name;
        f32 normal[3];
        u32 wall;
    } cases[] = {
        {"right side", {0.8f, 0.0f, 0.6f}, 0}, {"left side", {-0.8f, 0.0f, 0.6f}, 1},
        {"top", {0.0f, 0.8f, 0.6f}, 2},        {"bottom", {0.0f, -0.8f, 0.6f}, 3},
        {"middle", {0.0f, 0.0f, 1.0f}, 4},
    };
    // The second round is the control: it shows that the colours come from the probe and not from
    // some other light in the room.
    for (const bool with_probe : {true, false}) {
        RendererInitDesc d{};
        if (with_probe) {
            d.reflection_probes_enabled = 1;
            const RendererReflectionProbesDesc probes{32, 1, 0, 0, 0};
            memcpy(d.reflection_probes, &probes, sizeof probes);
        }
        OutputShape shape;
        shape.width = shape.height = k_size;
        RendererState *r = build(d, shape);
        s = renderer_reflection_probes_state(r);
        ASSERT_EQ(s != nullptr, with_probe);
        ProbeRoom scene;
        ASSERT_TRUE(probe_room_build(r, &scene, with_probe));
        CameraDesc cd{};
        cd.position = v3{0, 0, 1.9f};
        cd.target = v3{0, 0, 0};
        camera_init(&camera, &cd);
        camera_update(&camera, k_size, k_size);
        draw(r, 2);
        wait_pipelines();
        // Without a probe s is null, so capture must not be called.
        if (with_probe) {
            capture(r);
            ASSERT_TRUE(s->slots[0].captured);
        }
        // The image has to come from frames drawn after the capture finished.
        draw(r, 2);
        const std::vector<u8> img = read_texture(gpu_get_render_target_color(r->output_target, 0));
        ASSERT_EQ(img.size(), (size_t)k_size * k_size * 4);
        png_write(test_output_dir() + (with_probe ? "/probe_ball.png" : "/probe_ball_without_probe.png"), k_size,
                  k_size, 4, img.data());
        for (const Case &c : cases) {
            // The ball is centred on the origin, so a surface point is its normal times the
            // radius.
            const v3 at{c.normal[0] * PROBE_ROOM_BALL, c.normal[1] * PROBE_ROOM_BALL, c.normal[2] * PROBE_ROOM_BALL};
            v2 px{};
            camera_world_to_screen(camera.view_proj, at, (f32)k_size, (f32)k_size, &px);
            const u8 *rgb = img.data() + ((u32)px.y * k_size + (u32)px.x) * 4;
            // The wall's lit channels against its dark ones.
            i32 lit = 255, dark = 0;
            // The weakest lit channel is held against the strongest dark one. For magenta at (200,
            // 40, 180), lit is 180 and dark 40, and 180 > 40 + 60 passes; a grey pixel fails.
            for (u32 ch = 0; ch < 3; ch++) {
                if (k_probe_room_colours[c.wall][ch] > 0) lit = lit < rgb[ch] ? lit : rgb[ch];
                else dark = dark > rgb[ch] ? dark : rgb[ch];
            }
            EXPECT_EQ(lit > dark + 60, with_probe)
                << c.name << (with_probe ? " with" : " without") << " the probe: " << (u32)rgb[0] << " "
                << (u32)rgb[1] << " " << (u32)rgb[2];
        }
    }
}

} // namespace
