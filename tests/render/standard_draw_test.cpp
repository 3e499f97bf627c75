// One instance of the standard lit forward variant drawn on lavapipe from hand-packed records:
// the triangle lands where its vertices say, and it is brighter facing the light than turned
// away from it. The frame is written as a PNG to look at.
#include "gpu/gpu_fixture.h"
#include "gpu/png_write.h"
#include "gpu/texture_readback.h"

#include "engine/rendering/features/shadows.h"
#include "engine/rendering/material_blob.h"
#include "engine/rendering/renderer_gpu_records.h"
#include "engine/rendering/renderer_shader_blobs.h"
#include "lib/memory.h"
#include "support/temp_folder.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <string>
#include <algorithm>
#include <array>
#include <vector>

namespace {

constexpr u32 k_size = 64;

f32 unpack_float(u32 bits, u32 mantissa_bits)
{
    u32 m = bits & ((1u << mantissa_bits) - 1), e = bits >> mantissa_bits;
    if (e == 0) return ldexpf((f32)m / (f32)(1u << mantissa_bits), -14);
    return ldexpf(1.0f + (f32)m / (f32)(1u << mantissa_bits), (int)e - 15);
}

struct Rgb {
    f32 r, g, b;
};

// R11G11B10F: red in bits 0-10, green 11-21, blue 22-31.
Rgb texel(const std::vector<u8> &img, u32 x, u32 y)
{
    u32 v;
    memcpy(&v, img.data() + (y * k_size + x) * 4, 4);
    return Rgb{unpack_float(v & 0x7FF, 6), unpack_float((v >> 11) & 0x7FF, 6), unpack_float(v >> 22, 5)};
}

u16 u16_unit(f32 t) { return (u16)(fminf(fmaxf(t, 0.0f), 1.0f) * 65535.0f + 0.5f); }
u32 q10(f32 t) { return (u32)(i32)(t * 511.5f + 512.0f) & 1023u; }

// The packed vertex: position in the (min, extent) frame, octahedral normal (0, 0, 1) and
// tangent (1, 0, 0, +1), uv 0.
PackedVertexHead pack(v3 p, v3 min, v3 extent)
{
    PackedVertexHead v{};
    v.pos_xy = u16_unit((p.x - min.x) / extent.x) | (u32)u16_unit((p.y - min.y) / extent.y) << 16;
    v.pos_z_normal_x = u16_unit((p.z - min.z) / extent.z);  // normal octahedral x = 0
    v.normal_y_tangent = q10(0.0f) | q10(1.0f) << 10 | q10(0.0f) << 20 | 1u << 30 | 1u << 31;
    v.uv = 0;
    return v;
}

struct StandardDrawTest : GpuTest {
    void SetUp() override
    {
        GpuTest::SetUp();
        init_headless();
        GpuRenderTargetDesc t{};
        t.name = "standard draw";
        t.width = t.height = k_size;
        t.color_formats[0] = GPU_TEXTURE_FORMAT_R11G11B10F;
        target = gpu_make_render_target(&t);

        GpuPipelineDesc d;
        ShaderPipelineStateBlob state{GPU_CULL_BACK, 0, 0, 0};
        renderer_pipeline_desc_from_variant(jx_embedded_standard_static_forward_mono(), "standard", &state, &d);
        d.color_attachment_count = 1;
        d.color_formats[0] = GPU_TEXTURE_FORMAT_R11G11B10F;
        d.no_depth = 1;
        pipeline = gpu_make_pipeline(&d);

        // White albedo, flat normal, and the neutral occlusion-roughness-metallic texel.
        const u8 white[4] = {255, 255, 255, 255}, flat[4] = {128, 128, 255, 255}, orm[4] = {255, 0, 255, 255};
        for (const u8 *px : {white, flat, orm}) {
            GpuTextureDesc td{};
            td.data = px;
            td.data_size = 4;
            td.data_type = GPU_TEXTURE_DATA_RGBA8_LINEAR;
            td.width = td.height = 1;
            textures.push_back(gpu_make_texture(&td));
        }
    }
    void TearDown() override
    {
        if (g_gpu) {
            for (GpuBuffer b : buffers) gpu_destroy_buffer(b);
            for (GpuTexture t : textures) gpu_destroy_texture(t);
            gpu_destroy_pipeline(pipeline);
            gpu_destroy_render_target(target);
        }
        GpuTest::TearDown();
    }

    GpuBuffer storage(const void *data, u32 size)
    {
        GpuBufferDesc b{};
        b.type = GPU_BUFFER_STORAGE;
        b.size = size;
        b.stride = 4;
        b.data = data;
        b.label = "standard draw";
        buffers.push_back(gpu_make_buffer(&b));
        return buffers.back();
    }

    // Draws the triangle turned by angle about +Y, lit by one white light shining down -Z
    // (from the camera), and reads the target back.
    // With a shadow atlas, _JxLighting is the given block and the atlas is cleared to depth
    // atlas_depth first.
    std::vector<u8> draw(f32 angle, const JxLighting *shadowed = nullptr, GpuRenderTarget atlas = {},
                         f32 atlas_depth = 0.0f)
    {
        const v3 min{-0.5f, -0.5f, 0.0f}, extent{1.0f, 1.0f, 1e-6f};
        PackedVertexHead verts[3] = {pack({-0.5f, -0.5f, 0}, min, extent), pack({0.5f, -0.5f, 0}, min, extent),
                                     pack({0.0f, 0.5f, 0}, min, extent)};
        RendererInstanceData draw{};
        draw.vertex_stride = 4;
        draw.bone_base = 0xFFFFFFFFu;
        draw.pos_min = min;
        draw.pos_extent = extent;
        draw.uv_extent = 0x3C003C00u;  // halves (1, 1)
        draw.bs_vertex_base = 0xFFFFFFFFu;
        draw.flags = draw_flags;
        const u32 instance_words[1] = {0};
        // Rotation about Y by angle: (0, sin a/2, 0, cos a/2), y as signed 16 bits; unit scale.
        PackedTransform xf{};
        i32 ry = (i32)(sinf(angle * 0.5f) * 32767.0f + 0.5f);
        xf.rot_xy = (u32)(u16)ry << 16;
        xf.scale_x_rot_z = 0x3C00u;
        xf.scale_yz = 0x3C003C00u;
        u32 material[14] = {};
        const f32 words[11] = {1.0f, 0.5f, 0.25f, alpha, 0.0f, 0.5f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
        memcpy(material, words, sizeof words);
        for (u32 i = 0; i < 3; i++) material[11 + i] = gpu_get_descriptor_index(textures[i]);
        const u32 zero[16] = {};

        GpuBindings b{};
        GpuBuffer order[8] = {storage(&draw, sizeof draw),   storage(instance_words, sizeof instance_words),
                              storage(verts, sizeof verts), storage(material, sizeof material),
                              storage(&xf, sizeof xf),      storage(zero, sizeof zero),
                              storage(zero, sizeof zero),   storage(zero, sizeof zero)};
        b.srv_buffer_count = 8;
        memcpy(b.srv_buffers, order, sizeof order);

        SceneParams scene{};
        // Clip x, y = world x, y; depth 0.5 + z / 4 keeps the turned triangle inside 0..1.
        for (u32 i = 0; i < 4; i++) scene.view_proj.m[i * 5] = 1.0f;
        scene.view_proj.m[10] = 0.25f;
        scene.view_proj.m[14] = 0.5f;
        scene.camera_pos = v3{0.0f, 0.0f, 5.0f};
        scene.light_count = 1;
        scene.lights[0] = SceneDirLight{{0.0f, 0.0f, -1.0f}, 0.0f, {1.0f, 1.0f, 1.0f}, 1.0f};
        static const JxLighting neutral{};
        const JxLighting &lighting = shadowed ? *shadowed : neutral;

        // Uploads land first: nothing checks bindless textures for a copy in flight.
        gpu_wait_idle();
        frames(2);
        gpu_begin_frame();
        // Bindless reads are not tracked per draw: the textures are made readable up front.
        for (GpuTexture t : textures) gpu_texture_barrier(t, GPU_USAGE_SHADER_READ);
        if (atlas.id) {
            GpuPassDesc clear{};
            clear.render_target = atlas;
            clear.clear_depth = atlas_depth;
            gpu_begin_pass(&clear);
            gpu_end_pass();
            gpu_texture_barrier(gpu_get_render_target_depth(atlas), GPU_USAGE_SHADER_READ);
        }
        GpuPassDesc pass{};
        pass.clear_color[3] = 1.0f;
        pass.render_target = target;
        gpu_begin_pass(&pass);
        gpu_apply_pipeline(pipeline);
        gpu_apply_bindings(&b);
        gpu_apply_uniform_data(0, &scene, sizeof scene);
        gpu_apply_uniform_data(1, &lighting, sizeof lighting);
        const u32 first_instance = 0;
        gpu_set_push_constants(&first_instance, 4);
        gpu_draw(3, 1);
        gpu_end_pass();
        gpu_end_frame();
        return read_texture(gpu_get_render_target_color(target, 0));
    }

    static void write_png(const std::vector<u8> &img, const char *name)
    {
        std::vector<u8> rgb(k_size * k_size * 3);
        for (u32 y = 0; y < k_size; y++) {
            for (u32 x = 0; x < k_size; x++) {
                Rgb c = texel(img, x, y);
                const f32 ch[3] = {c.r, c.g, c.b};
                for (u32 k = 0; k < 3; k++) {
                    rgb[(y * k_size + x) * 3 + k] = (u8)(powf(fminf(ch[k], 1.0f), 1.0f / 2.2f) * 255.0f + 0.5f);
                }
            }
        }
        const char *dir = getenv("JX_TEST_BINARY_DIR");
        std::string path = std::string(dir ? dir : ".") + "/" + name;
        stbi_write_png(path.c_str(), k_size, k_size, 3, rgb.data(), k_size * 3);
    }

    GpuRenderTarget target{};
    GpuPipeline pipeline{};
    u32 draw_flags = 0xFF000000u; // the top byte is the LOD fade
    f32 alpha = 1.0f;             // the material colour's alpha
    std::vector<GpuTexture> textures;
    std::vector<GpuBuffer> buffers;
};

TEST_F(StandardDrawTest, the_triangle_covers_its_pixels_and_faces_the_light)
{
    ASSERT_NE(pipeline.id, 0u);
    std::vector<u8> facing = draw(0.0f);
    ASSERT_EQ(facing.size(), k_size * k_size * 4u);
    write_png(facing, "render_standard_facing.png");

    // Clip y points up: the apex (0, 0.5) is near the top of the image, the base near the
    // bottom. Inside: the centre and near each corner; outside: the image corners and the
    // sides of the apex.
    const u32 inside[][2] = {{32, 36}, {18, 46}, {46, 46}, {32, 19}};
    const u32 outside[][2] = {{1, 1}, {62, 62}, {20, 20}, {44, 20}, {32, 52}};
    for (auto &p : inside) {
        Rgb c = texel(facing, p[0], p[1]);
        EXPECT_GT(c.r, 0.05f) << p[0] << "," << p[1];
        EXPECT_GT(c.r, c.g) << "the material colour (1, 0.5, 0.25) shows";
        EXPECT_GT(c.g, c.b);
    }
    for (auto &p : outside) {
        Rgb c = texel(facing, p[0], p[1]);
        EXPECT_EQ(c.r + c.g + c.b, 0.0f) << p[0] << "," << p[1];
    }

    // Turned 75 degrees away from the light the same pixel is darker, but still lit.
    std::vector<u8> turned = draw(75.0f * 3.14159265f / 180.0f);
    write_png(turned, "render_standard_turned.png");
    Rgb a = texel(facing, 32, 36), b = texel(turned, 32, 36);
    EXPECT_GT(b.r, 0.0f);
    EXPECT_GT(a.r, b.r * 2.0f);
    // The turned triangle is narrower: cos 75 of its width.
    EXPECT_EQ(texel(turned, 20, 46).r, 0.0f);
}

// One cascade over the image, its depth axis against the light: the atlas holds a caster at
// depth 0.5, so the half of the turned triangle that lies farther from the light is in shadow,
// darker and tinted by the shadow colour, in each filter mode.
TEST_F(StandardDrawTest, the_sun_cascade_shadows_the_far_half_with_its_colour)
{
    GpuRenderTargetDesc a{};
    a.name = "test shadow atlas";
    a.width = a.height = k_size;
    a.depth_only = 1;
    a.needs_depth = 1;
    a.depth_format = GPU_DEPTH_FORMAT_D16_UNORM;
    const GpuRenderTarget atlas = gpu_make_render_target(&a);
    for (u32 mode = 0; mode < 3; mode++) {
        SCOPED_TRACE(mode);
        ShadowInputBlock si{};
        // Clip x, y = world x, y; depth 0.5 + z grows toward the light, which travels down -Z.
        mat4 &m = si.sampling[0];
        m.m[0] = m.m[5] = m.m[10] = m.m[15] = 1.0f;
        m.m[14] = 0.5f;
        si.cascade_splits[0] = 100.0f;
        si.cascade_atlas_mul_add[0] = v4{1, 1, 0, 0};
        si.atlas_resolution_rcp[0] = si.atlas_resolution_rcp[1] = 1.0f / k_size;
        si.cascade_count = 1;
        si.atlas_index = gpu_get_render_target_srv_index(atlas);
        si.color[0] = 0.16f, si.color[1] = 0.19f, si.color[2] = 0.27f;
        si.strength = 1.0f;
        si.bias_scale = 2.0f;
        si.filter_mode = mode;
        JxLighting lighting{};
        memcpy(lighting.shadow_input, &si, sizeof si);
        // Turned 0.6 rad about +Y: world z = -x sin 0.6, so x > 0 lies behind the caster.
        const std::vector<u8> img = draw(0.6f, &lighting, atlas, 0.5f);
        if (mode == 1) write_png(img, "render_standard_shadowed.png");
        const Rgb lit = texel(img, 24, 44), shade = texel(img, 40, 44);
        EXPECT_GT(lit.r, 0.05f);
        EXPECT_LT(shade.r, lit.r * 0.75f) << "at least 25 % darker";
        EXPECT_GT(shade.b / fmaxf(shade.r, 1e-6f), lit.b / lit.r * 1.3f) << "and bluer";
        // No atlas sampled without cascades: the unshadowed picture.
        si.cascade_count = 0;
        memcpy(lighting.shadow_input, &si, sizeof si);
        const std::vector<u8> none = draw(0.6f, &lighting, atlas, 0.5f);
        EXPECT_NEAR(texel(none, 40, 44).r, lit.r, lit.r * 0.05f);
    }
    gpu_destroy_render_target(atlas);
}

// The standard lit shader cooked by jx-cook for a cutout with alpha-to-coverage and LOD fade:
// each keyword's variant is drawn as the triangle above, and what it keeps is counted.
class StandardKeywordTest : public StandardDrawTest {
  protected:
    void SetUp() override
    {
        if (!getenv("JX_COOK_TOOL")) GTEST_SKIP() << "a tree built without jx-cook";
        StandardDrawTest::SetUp();
        const std::string root = folder_.path();
        for (const char *dir : {"shaders", "assets"}) ASSERT_EQ(mkdir((folder_ / dir).c_str(), 0755), 0);
        ASSERT_TRUE(write_text_file(folder_ / "shaders/fixture.glsl",
                                    "#version 460\n#ifdef JX_STAGE_VERTEX\n#include \"standard_vs.glsl\"\n#else\n"
                                    "#include \"standard_fs.glsl\"\n#endif\n"));
        ASSERT_TRUE(write_text_file(folder_ / "shaders/fixture_material.jxt",
                                    "type MaterialShaderBlobAsset\nversion 1\n---\nmaterial_data_size 14\nproperties 0\n"));
        ASSERT_TRUE(write_text_file(folder_ / "assets/cutout.jxt",
                                    "type MaterialBlobAsset\nversion 1\n---\nshader_source \"shaders/fixture.glsl\"\n"
                                    "depth_test true\ndepth_write true\nalpha_cutoff true\nalpha_to_coverage true\n"
                                    "lod_fade true\n"));
        ASSERT_TRUE(write_text_file(folder_ / "assets/cook.jxt",
                                    "type CookManifest\nversion 1\n---\n"
                                    "descriptions 2 \"assets/cutout.jxt\" \"shaders/fixture_material.jxt\"\n"));
        auto env = [](const char *name) { return std::string(getenv(name) ? getenv(name) : ""); };
        const std::string out =
            run_command("cd '" + root + "' && '" + env("JX_COOK_TOOL") + "' --source . --out cooked --generated '" +
                        env("JX_TEST_SOURCE_DIR") + "' --glslc '" + env("JX_COOK_GLSLC") + "' --spirv-val '" +
                        env("JX_SPIRV_VAL") + "' 2>&1; echo \"#$?\"");
        ASSERT_NE(out.find("#0"), std::string::npos) << out;
    }
    void TearDown() override
    {
        if (!g_gpu) return; // skipped before the device
        for (GpuPipeline p : made) gpu_destroy_pipeline(p);
        StandardDrawTest::TearDown();
    }

    // The cooked variant of the keyword list (sorted, as the renderer names them), as a pipeline.
    GpuPipeline variant(std::vector<const char *> keywords)
    {
        const u64 key = material_keywords_hash(keywords.data(), (u32)keywords.size());
        Arena *arena = arena_create(JX_KB(64), JX_KB(64), __FILE__, __LINE__);
        Allocator a;
        const std::string path = folder_ / renderer_cooked_shader_path("fixture", key, arena_allocator(&a, arena));
        arena_destroy(arena);
        const std::string bytes = read_text_file(path);
        EXPECT_FALSE(bytes.empty()) << path;
        blobs.emplace_back((bytes.size() + 15) / 16);
        memcpy(blobs.back().data(), bytes.data(), bytes.size());
        const ShaderVariantBlobAsset *v = (const ShaderVariantBlobAsset *)blobs.back().data();
        GpuPipelineDesc d;
        ShaderPipelineStateBlob state{GPU_CULL_BACK, 0, 0, 0};
        renderer_pipeline_desc_from_variant(v, "standard keyword", &state, &d);
        d.color_attachment_count = 1;
        d.color_formats[0] = GPU_TEXTURE_FORMAT_R11G11B10F;
        d.no_depth = 1;
        made.push_back(gpu_make_pipeline(&d));
        return made.back();
    }

    // Which pixels the triangle lit, drawn with the pipeline, alpha and draw-record flags. The
    // fixture's own pipeline stays its own, for its teardown.
    std::vector<bool> lit_mask(GpuPipeline p, f32 a, u32 flags)
    {
        const GpuPipeline own = pipeline;
        pipeline = p;
        alpha = a;
        draw_flags = flags;
        const std::vector<u8> img = draw(0.0f);
        pipeline = own;
        std::vector<bool> lit(k_size * k_size);
        for (u32 y = 0; y < k_size; y++)
            for (u32 x = 0; x < k_size; x++) lit[y * k_size + x] = texel(img, x, y).r > 0.0f;
        return lit;
    }
    u32 lit_pixels(GpuPipeline p, f32 a, u32 fade)
    {
        const std::vector<bool> lit = lit_mask(p, a, fade << 24);
        return (u32)std::count(lit.begin(), lit.end(), true);
    }

    TempFolder folder_;
    std::vector<std::vector<std::array<u64, 2>>> blobs;
    std::vector<GpuPipeline> made;
};

TEST_F(StandardKeywordTest, coverage_and_lod_fade_variants_cut_what_their_keywords_say)
{
    const GpuPipeline base = pipeline;
    const u32 whole = lit_pixels(base, 1.0f, 255);
    ASSERT_GT(whole, 200u);
    struct Case {
        const char *name;
        std::vector<const char *> keywords;
        f32 alpha;
        u32 fade;
        f32 low, high; // share of the whole triangle kept
    };
    const Case cases[] = {
        // A cutout's flat alpha is a test at one half; one sample here, so the mask is all or none.
        {"hardware coverage, alpha below the cut", {"JX_RENDERER_ALPHA_COVERAGE_HW"}, 0.3f, 255, 0.0f, 0.0f},
        {"hardware coverage, alpha above the cut", {"JX_RENDERER_ALPHA_COVERAGE_HW"}, 0.7f, 255, 1.0f, 1.0f},
        {"shader mask, alpha below the cut", {"JX_RENDERER_ALPHA_COVERAGE_MASK"}, 0.3f, 255, 0.0f, 0.0f},
        {"shader mask, alpha above the cut", {"JX_RENDERER_ALPHA_COVERAGE_MASK"}, 0.7f, 255, 1.0f, 1.0f},
        // The fade byte keeps its share of the pixels in an even dither.
        {"LOD fade, whole", {"JX_RENDERER_LOD_FADE"}, 1.0f, 255, 1.0f, 1.0f},
        {"LOD fade, half", {"JX_RENDERER_LOD_FADE"}, 1.0f, 128, 0.4f, 0.6f},
        {"LOD fade, a quarter", {"JX_RENDERER_LOD_FADE"}, 1.0f, 64, 0.15f, 0.35f},
        {"LOD fade, gone", {"JX_RENDERER_LOD_FADE"}, 1.0f, 0, 0.0f, 0.0f},
        {"LOD fade with the mask", {"JX_RENDERER_ALPHA_COVERAGE_MASK", "JX_RENDERER_LOD_FADE"}, 0.3f, 128, 0.0f, 0.0f},
    };
    for (const Case &c : cases) {
        const f32 kept = (f32)lit_pixels(variant(c.keywords), c.alpha, c.fade) / (f32)whole;
        EXPECT_GE(kept, c.low) << c.name;
        EXPECT_LE(kept, c.high) << c.name;
    }
    // The base variant ignores both: a cutout alpha and a fade byte draw the whole triangle.
    EXPECT_EQ(lit_pixels(base, 0.3f, 128), whole);

    // A row fading in and the one fading out (flags bit 22) with complementary fades light
    // every pixel of the triangle exactly once.
    const GpuPipeline fade = variant({"JX_RENDERER_LOD_FADE"});
    const std::vector<bool> all = lit_mask(base, 1.0f, 0xFF000000u);
    for (u32 in : {15u, 100u, 200u}) {
        const std::vector<bool> a = lit_mask(fade, 1.0f, in << 24), b = lit_mask(fade, 1.0f, (255 - in) << 24 | 1u << 22);
        u32 both = 0, either = 0, lit = 0;
        for (u32 i = 0; i < all.size(); i++) {
            both += a[i] && b[i];
            either += (a[i] || b[i]) == all[i];
            lit += a[i];
        }
        EXPECT_EQ(both, 0u) << in;
        EXPECT_EQ(either, (u32)all.size()) << in;
        EXPECT_GT(lit, 0u) << in;
        EXPECT_LT(lit, whole) << in;
    }
}

} // namespace
