// The perspective camera: defaults, rotations, tangents, lens shift, planes, the singular
// case and the screen mapping, under both y directions of clip space.
#include "engine/rendering/camera.h"
#include "engine/rendering/renderer_shader_blobs.h"

#include <gtest/gtest.h>
#include <math.h>

namespace {

constexpr u64 k_y_up = (u64)1 << 32;            // zero-to-one depth, no y-flip
constexpr u64 k_y_flip = ((u64)1 << 32) | 1u;  // zero-to-one depth, y-flip

f32 at(const mat4 &m, u32 row, u32 col) { return m.m[4 * col + row]; }

Camera updated(Camera c, u32 w, u32 h, u64 conv)
{
    camera_update_matrices_for(&c, w, h, conv);
    camera_update_frustum(&c, &c.frustum);
    return c;
}

class CameraTest : public testing::TestWithParam<u64> {};

TEST_P(CameraTest, default_camera)
{
    Camera c;
    camera_init(&c, nullptr);
    c = updated(c, 16, 9, GetParam());
    EXPECT_FLOAT_EQ(c.pos.z, 3.0f);
    EXPECT_FLOAT_EQ(c.rot.w, 1.0f);
    EXPECT_FLOAT_EQ(c.rot.x * c.rot.x + c.rot.y * c.rot.y + c.rot.z * c.rot.z, 0.0f);
    EXPECT_FLOAT_EQ(c.fov, 60.0f);
    EXPECT_FLOAT_EQ(c.near_plane, 0.3f);
    EXPECT_FLOAT_EQ(c.far_plane, 10000.0f);
    EXPECT_FLOAT_EQ(c.aspect, 16.0f / 9.0f);
    f32 t[4];
    camera_frustum_tangents(&c, c.aspect, t);
    f32 tan30 = tanf(3.14159265f / 6.0f);
    EXPECT_NEAR(t[3], tan30, 1e-6);
    EXPECT_NEAR(t[2], -tan30, 1e-6);
    EXPECT_NEAR(t[1], tan30 * 16.0f / 9.0f, 1e-6);
    EXPECT_NEAR(t[0], -tan30 * 16.0f / 9.0f, 1e-6);
    // The y-flip mirrors only the y row of the projection.
    f32 m11 = 2.0f / (2.0f * tan30);
    EXPECT_NEAR(at(c.proj, 1, 1), GetParam() == k_y_flip ? -m11 : m11, 1e-5);
}

TEST_P(CameraTest, planes_of_the_default_camera)
{
    Camera c;
    camera_init(&c, nullptr);
    c = updated(c, 16, 9, GetParam());
    const f32 expected[6][4] = {
        {0.69784f, 0.0f, -0.71626f, 2.14878f}, {-0.69784f, 0.0f, -0.71626f, 2.14878f},
        {0.0f, 0.86603f, -0.5f, 1.5f},         {0.0f, -0.86603f, -0.5f, 1.5f},
        {0.0f, 0.0f, -1.0f, 3.3f},             {0.0f, 0.0f, -1.0f, 2.69998f},
    };
    // The y-flip swaps which row-sum bounds the bottom and which the top.
    const u32 order[6] = {0, 1, GetParam() == k_y_flip ? 3u : 2u, GetParam() == k_y_flip ? 2u : 3u, 4, 5};
    for (u32 i = 0; i < 6; i++) {
        const v4 &p = c.frustum.planes[i];
        const f32 *e = expected[order[i]];
        EXPECT_NEAR(p.x, e[0], 1e-4) << "plane " << i;
        EXPECT_NEAR(p.y, e[1], 1e-4) << "plane " << i;
        EXPECT_NEAR(p.z, e[2], 1e-4) << "plane " << i;
        EXPECT_NEAR(p.w, e[3], 1e-4) << "plane " << i;
        // Nothing bounds the far side.
        EXPECT_GE(p.x * 0.0f + p.y * 0.0f + p.z * -1000000.0f + p.w, 0.0f) << "plane " << i;
    }
}

TEST_P(CameraTest, description_defaults_and_euler)
{
    struct Case {
        const char *what;
        CameraDesc desc;
        f32 fov;
        quaternion rot;
    };
    const f32 h = sqrtf(0.5f);
    const Case cases[] = {
        {"fov 0 gives 60, a zero position stays zero", {{0, 0, 0}, {0, 0, -1}, {}, 0, 0.0f}, 60.0f, {0, 0, 0, 1}},
        {"negative fov gives 60", {{0, 0, 5}, {0, 0, 0}, {}, 0, -10.0f}, 60.0f, {0, 0, 0, 1}},
        {"euler (pi/2, 0, 0)", {{1, 2, 3}, {}, {1.5707964f, 0, 0}, 1, 45.0f}, 45.0f, {h, 0, 0, h}},
    };
    for (const Case &k : cases) {
        Camera c;
        camera_init(&c, &k.desc);
        c = updated(c, 4, 4, GetParam());
        EXPECT_FLOAT_EQ(c.fov, k.fov) << k.what;
        EXPECT_FLOAT_EQ(c.pos.x, k.desc.position.x) << k.what;
        EXPECT_FLOAT_EQ(c.pos.z, k.desc.position.z) << k.what;
        EXPECT_NEAR(c.rot.x, k.rot.x, 1e-6) << k.what;
        EXPECT_NEAR(c.rot.y, k.rot.y, 1e-6) << k.what;
        EXPECT_NEAR(c.rot.z, k.rot.z, 1e-6) << k.what;
        EXPECT_NEAR(c.rot.w, k.rot.w, 1e-6) << k.what;
    }
}

TEST_P(CameraTest, explicit_tangents_and_lens_shift)
{
    Camera c;
    camera_init(&c, nullptr);
    // One nonzero tangent takes all four as they stand.
    c.tan_top = 0.5f;
    f32 t[4];
    camera_frustum_tangents(&c, 2.0f, t);
    EXPECT_EQ(t[0], 0.0f);
    EXPECT_EQ(t[1], 0.0f);
    EXPECT_EQ(t[2], 0.0f);
    EXPECT_EQ(t[3], 0.5f);

    c.tan_left = -1.0f, c.tan_right = 1.0f, c.tan_bottom = -0.5f;
    camera_set_lens_shift(&c, 1.0f, 0.0f);
    camera_frustum_tangents(&c, 2.0f, t);
    EXPECT_FLOAT_EQ(t[0], 0.0f);  // l + (r - l) / 2
    EXPECT_FLOAT_EQ(t[1], 2.0f);
    EXPECT_FLOAT_EQ(t[2], -0.5f);
    EXPECT_FLOAT_EQ(t[3], 0.5f);

    c = updated(c, 2, 1, GetParam());
    EXPECT_FLOAT_EQ(at(c.proj, 0, 0), 1.0f);
    EXPECT_FLOAT_EQ(at(c.proj, 0, 2), 1.0f);  // (l + r) / (r - l): the window moved right
}

TEST_P(CameraTest, near_plane_defaults_are_stored)
{
    Camera c;
    camera_init(&c, nullptr);
    c.near_plane = -1.0f;
    c.far_plane = 0.0f;
    c = updated(c, 16, 9, GetParam());
    EXPECT_FLOAT_EQ(c.near_plane, 0.3f);
    EXPECT_FLOAT_EQ(c.far_plane, 10000.0f);
    c = updated(c, 16, 9, GetParam());
    EXPECT_FLOAT_EQ(c.near_plane, 0.3f);
}

TEST_P(CameraTest, reversed_depth_in_zero_to_one)
{
    Camera c;
    camera_init(&c, nullptr);
    c = updated(c, 16, 9, GetParam());
    auto depth = [&](f32 d) {
        const mat4 &m = c.view_proj;
        f32 z = 3.0f - d;
        f32 cz = at(m, 2, 2) * z + at(m, 2, 3);
        f32 cw = at(m, 3, 2) * z + at(m, 3, 3);
        return cz / cw;
    };
    f32 n = 0.3f, f = 10000.0f;
    EXPECT_NEAR(depth(n), (f + n) / (f - n), 1e-4);
    EXPECT_NEAR(depth(f), 2.0f * n / (f - n), 1e-6);
    EXPECT_GT(depth(1.0f), depth(10.0f));
}

TEST_P(CameraTest, singular_view_projection)
{
    Camera c;
    camera_init(&c, nullptr);
    c.rot = quaternion{0, 0, 0, 0};
    c = updated(c, 16, 9, GetParam());
    for (f32 v : c.inv_view_proj.m) EXPECT_EQ(v, 0.0f);
    // No ray rather than a division by zero.
    vec3 p, d;
    camera_screen_to_ray_for(&c, 8, 4, 16, 9, &p, &d, GetParam());
    EXPECT_FLOAT_EQ(p.z, 3.0f);
    EXPECT_EQ(d.x, 0.0f);
    EXPECT_EQ(d.y, 0.0f);
    EXPECT_EQ(d.z, 0.0f);
}

TEST_P(CameraTest, screen_mapping_round_trip)
{
    Camera c;
    camera_init(&c, nullptr);
    c.pos = vec3{1.0f, 2.0f, 5.0f};
    camera_look_at(&c, vec3{0.0f, 0.0f, 0.0f});
    c = updated(c, 320, 180, GetParam());

    vec2 eye;
    camera_world_to_screen_for(c.view_proj, c.pos, 320, 180, &eye, GetParam());
    EXPECT_FLOAT_EQ(eye.x, 160.0f);
    EXPECT_FLOAT_EQ(eye.y, 90.0f);

    // The target is straight ahead; a point above it lands above the centre (y grows down).
    vec2 target, above;
    camera_world_to_screen_for(c.view_proj, vec3{0, 0, 0}, 320, 180, &target, GetParam());
    camera_world_to_screen_for(c.view_proj, vec3{0, 0.5f, 0}, 320, 180, &above, GetParam());
    EXPECT_NEAR(target.x, 160.0f, 1e-2);
    EXPECT_NEAR(target.y, 90.0f, 1e-2);
    EXPECT_LT(above.y, target.y);

    // A ray through a pixel passes through the world point that maps to it.
    vec3 p, d;
    camera_screen_to_ray_for(&c, above.x, above.y, 320, 180, &p, &d, GetParam());
    vec3 to{0.0f - c.pos.x, 0.5f - c.pos.y, 0.0f - c.pos.z};
    f32 len = sqrtf(to.x * to.x + to.y * to.y + to.z * to.z);
    EXPECT_NEAR(d.x, to.x / len, 1e-4);
    EXPECT_NEAR(d.y, to.y / len, 1e-4);
    EXPECT_NEAR(d.z, to.z / len, 1e-4);
}

INSTANTIATE_TEST_SUITE_P(ClipConventions, CameraTest, testing::Values(k_y_up, k_y_flip),
                         [](const testing::TestParamInfo<u64> &i) { return i.param == k_y_flip ? "y_flip" : "y_up"; });

TEST(Camera, look_at_straight_up_and_down)
{
    struct Case {
        vec3 target;
        quaternion rot;
    };
    const Case cases[] = {
        {{0, -10, 0}, {-0.5f, 0, 0, 0.5f}},
        {{0, 10, 0}, {0.5f, 0, 0, 0.5f}},
        {{0, 0, 0}, {0, 0, 0, 0.5f}},
    };
    for (const Case &k : cases) {
        Camera c;
        camera_init(&c, nullptr);
        c.pos = vec3{0, 0, 0};
        camera_look_at(&c, k.target);
        EXPECT_FLOAT_EQ(c.rot.x, k.rot.x);
        EXPECT_FLOAT_EQ(c.rot.y, k.rot.y);
        EXPECT_FLOAT_EQ(c.rot.z, k.rot.z);
        EXPECT_FLOAT_EQ(c.rot.w, k.rot.w);
        // The matrices normalise the rotation: looking down, the camera's back axis (row 2 of
        // the view) is world +Y.
        camera_update_matrices_for(&c, 1, 1, k_y_up);
        if (k.target.y < 0) {
            EXPECT_NEAR(at(c.view, 2, 1), 1.0f, 1e-6);
        }
    }
}

// The renderer's table registers beside the foundation's without a name clash, and its
// records are found by name with their sizes.
TEST(RendererTypes, register_and_resolve_by_name)
{
    // The table is the process's and refuses tables once finalised: a repeated run only looks up.
    static bool registered = false;
    if (!registered) {
        type_table_register(jx_foundation_types, jx_foundation_type_count);
        type_table_register(jx_render_types, jx_render_type_count);
        registered = true;
    }
    type_table_finalize();
    const struct {
        const char *name;
        u32 size;
    } want[] = {{"Camera", sizeof(Camera)},
                {"ShaderVariantBlobAsset", sizeof(ShaderVariantBlobAsset)},
                {"MaterialShaderBlobAsset", 80},
                {"GpuTierTableBlob", 72},
                {"GpuUniformBlockDesc", 20},
                {"GpuTextureBindingDesc", 32},
                {"InterleavedVertex", 48},
                {"SkinnedInterleavedVertex", 68}};
    for (const auto &w : want) {
        const TypeDesc *t = type_table_find_by_name(w.name);
        ASSERT_NE(t, nullptr) << w.name;
        EXPECT_EQ(t->size, w.size) << w.name;
    }
}

} // namespace
