// Drawing and dispatching on lavapipe: a triangle coloured through uniforms read back pixel by
// pixel (and written as a PNG to look at), culling, compute writes, the barriers between
// dispatches, counters and the refusals.
#include "gpu/canvas_fixture.h"
#include "gpu/texture_readback.h"
#include "gpu_draw_test_shaders.h"
#include "support/death.h"
#include "support/log_watch.h"

#include "gpu/png_write.h"

#include <stdlib.h>
#include <string.h>
#include <string>

// Callers read words and size from the result without a null check, so the name must be one of the
// shaders built for this test.
static const JxShaderCode *shader(const char *n) { return jx_shaders_gpu_draw_test(n); }

struct DrawTest : CanvasTest {
    // Builds a pipeline for the canvas whose fragment shader takes one colour as uniform data. The
    // vertex shader's name is also the pipeline's label, which is why log lines in these tests
    // quote 'tri.vert'. With 2 or more views the multiview module is filled in as well. The caller
    // destroys the pipeline.
    GpuPipeline flat(const char *vs, GpuCullMode cull = GPU_CULL_NONE, u32 views = 0)
    {
        GpuPipelineDesc d = canvas_desc(vs, shader(vs), shader("flat.frag"));
        // The block holds 16 bytes, four f32 of colour. The last field is 0 here; the test of
        // registered blocks puts the block's registered id there.
        d.uniform_blocks[0] = {GPU_STAGE_FRAGMENT, 16, 0, 0, 0};
        d.uniform_block_count = 1;
        d.cull_mode = cull;
        d.view_count = views;
        if (views >= 2) {
            d.multiview_vs_code = shader("multiview.vert")->words;
            d.multiview_vs_code_len = shader("multiview.vert")->size;
        }
        return gpu_make_pipeline(&d);
    }
    // One frame: clear the canvas black and draw 3 vertices with the pipeline in red.
    void draw(GpuPipeline p)
    {
        begin_canvas(p);
        const f32 red[4] = {1.0f, 0.0f, 0.0f, 1.0f};
        gpu_apply_uniform_data(0, red, sizeof red);
        gpu_draw(3, 1);
        end_canvas();
    }
};

// pixel() returns little-endian RGBA, so red is the lowest byte and alpha the highest: 0xFF0000FF
// is alpha 255, blue 0, green 0, red 255.
static const u32 k_red = 0xFF0000FFu, k_black = 0xFF000000u;

TEST_F(DrawTest, a_triangle_coloured_by_uniforms)
{
    GpuPipeline p = flat("tri.vert");
    ASSERT_NE(p.id, 0u);
    draw(p);
    std::vector<u8> img = read_texture(gpu_get_render_target_color(target, 0));
    ASSERT_EQ(img.size(), 16u * 16 * 4);
    const char *dir = getenv("JX_TEST_BINARY_DIR");
    std::string png = std::string(dir ? dir : ".") + "/gpu_draw_triangle.png";
    // The last argument is the row stride, 16 pixels of 4 bytes = 64. The result is not checked:
    // the picture is for a person to look at, and the pixel checks decide the test.
    stbi_write_png(png.c_str(), 16, 16, 4, img.data(), 64);
    // y up: the triangle's right angle is at the bottom left of the image.
    EXPECT_EQ(pixel(img, 0, 15), k_red);
    // The hypotenuse runs along the pixels where x equals y, and the triangle covers those with y
    // greater than x. So (2, 10) is red, while (12, 3) on the other side keeps the clear colour.
    EXPECT_EQ(pixel(img, 2, 10), k_red);
    EXPECT_EQ(pixel(img, 15, 0), k_black);
    EXPECT_EQ(pixel(img, 12, 3), k_black);
    gpu_destroy_pipeline(p);
}

// Uniforms changed between two draws of one pipeline: each draw takes the bytes applied before
// it, although the writes to the set wait for the draw.
TEST_F(DrawTest, each_draw_takes_the_uniforms_applied_before_it)
{
    GpuPipeline p = flat("tri.vert");
    begin_canvas(p);
    // The counter runs for the life of the device, so the test works with the difference from this
    // value.
    const u64 pushes = g_gpu->descriptor_pushes;
    const f32 red[4] = {1.0f, 0.0f, 0.0f, 1.0f}, green[4] = {0.0f, 1.0f, 0.0f, 1.0f};
    gpu_apply_uniform_data(0, green, sizeof green);
    gpu_apply_uniform_data(0, red, sizeof red);  // replaces green before any draw
    gpu_draw(3, 1);
    // The second draw is limited to columns 0 to 3. The first draw's red must survive in the rest
    // of the triangle, which makes both draws visible in one image.
    gpu_set_scissor(0, 0, 4, 16);
    gpu_apply_uniform_data(0, green, sizeof green);
    gpu_draw(3, 1);
    // There were three uniform calls but two draws. The green replaced before the first draw must
    // not cost a push of its own.
    EXPECT_EQ(g_gpu->descriptor_pushes - pushes, 2u) << "one push a draw";
    end_canvas();
    std::vector<u8> img = read_texture(gpu_get_render_target_color(target, 0));
    EXPECT_EQ(pixel(img, 2, 10), 0xFF00FF00u) << "inside the scissor: the second draw";
    EXPECT_EQ(pixel(img, 6, 14), k_red) << "outside it: the first draw";
    EXPECT_EQ(pixel(img, 15, 0), k_black);
    gpu_destroy_pipeline(p);
}

TEST_F(DrawTest, back_faces_are_culled)
{
    struct Case {
        const char *vs;
        u32 want;
    };
    // Both pipelines cull back faces. Black at (1, 14), a pixel the first triangle covers, means
    // that the second one was dropped and the clear colour was left.
    const Case cases[] = {{"tri.vert", k_red}, {"tri_cw.vert", k_black}};
    for (const Case &c : cases) {
        GpuPipeline p = flat(c.vs, GPU_CULL_BACK);
        draw(p);
        EXPECT_EQ(pixel(read_texture(gpu_get_render_target_color(target, 0)), 1, 14), c.want) << c.vs;
        gpu_destroy_pipeline(p);
    }
}

// Instance 1 drawn through an index buffer, with and without the base instance also pushed:
// the shader adds the push constant itself, so the draw must not add it again.
TEST_F(DrawTest, an_indexed_draw_counts_its_first_instance_once)
{
    const u16 indices[3] = {0, 1, 2};
    GpuBufferDesc bd{};
    bd.type = GPU_BUFFER_INDEX;
    bd.size = sizeof indices;
    bd.data = indices;
    GpuBuffer ib = gpu_make_buffer(&bd);
    struct Case {
        b32 pushed;  // push_constants_base_instance
        u32 push;    // the value pushed
        u32 want;
    };
    // The shader has to arrive at instance 1 either way, 1 + 0 or 0 + 1. If the base were counted
    // twice, the first case would arrive at 1 + 1 = 2.
    const Case cases[] = {
        {1, 1, k_red},    // pushed base 1 + instance index 0
        {0, 0, k_red},    // base from the draw alone: 0 + instance index 1
    };
    for (const Case &c : cases) {
        GpuPipelineDesc d = canvas_desc("instance.vert", shader("instance.vert"), shader("flat.frag"));
        d.uniform_blocks[0] = {GPU_STAGE_FRAGMENT, 16, 0, 0, 0};
        d.uniform_block_count = 1;
        d.push_constants_size = 4;
        d.push_constants_stage = GPU_STAGE_VERTEX;
        d.push_constants_base_instance = c.pushed;
        GpuPipeline p = gpu_make_pipeline(&d);
        ASSERT_NE(p.id, 0u);
        begin_canvas(p);
        GpuBindings b{};
        b.index_buffer = ib;
        b.index_format = GPU_INDEX_FORMAT_U16;
        gpu_apply_bindings(&b);
        const f32 red[4] = {1.0f, 0.0f, 0.0f, 1.0f};
        gpu_apply_uniform_data(0, red, sizeof red);
        gpu_set_push_constants(&c.push, 4);
        // The arguments ask for 3 indices, 1 instance, first index 0 and first instance 1. The
        // call is the same in both cases; push_constants_base_instance decides whether the first
        // instance also reaches the GPU's draw.
        gpu_draw_indexed(3, 1, 0, 1);
        end_canvas();
        EXPECT_EQ(pixel(read_texture(gpu_get_render_target_color(target, 0)), 1, 14), c.want) << c.pushed;
        gpu_destroy_pipeline(p);
    }
    gpu_destroy_buffer(ib);
}

TEST_F(DrawTest, counters_scissors_and_refusals)
{
    GpuPipeline p = flat("tri.vert");
    // This pipeline has the same label as the first one, so the refusal looked for below names
    // 'tri.vert' although it is about the 2-view pipeline.
    GpuPipeline two = flat("tri.vert", GPU_CULL_NONE, 2);
    LogWatch log;
    gpu_begin_frame();
    GpuPassDesc pass{};
    pass.render_target = target;
    gpu_begin_pass(&pass);
    gpu_apply_pipeline(two);  // 2 views in a 1-view pass
    // The same refused pipeline is applied twice, yet one log line is expected, so a mistake
    // repeated every draw does not flood the log.
    gpu_apply_pipeline(two);
    // This draw follows a refused pipeline and records nothing, but it still goes into the
    // counters as one call and one triangle.
    gpu_draw(3, 1);
    gpu_apply_pipeline(p);
    const f32 red[4] = {1.0f, 0.0f, 0.0f, 1.0f};
    gpu_apply_uniform_data(0, red, sizeof red);
    // 7 vertices make 2 whole triangles and the odd vertex is ignored; 2 instances double that to
    // 4.
    gpu_draw(7, 2);         // 4 triangles
    gpu_set_scissor(0, 0, 0, 16);
    gpu_draw(3, 1);         // suppressed, still counted
    GpuViewport vp{0, 0, 16, 16, 0, 1};
    gpu_set_viewports(&vp, 1);
    u32 big[64] = {};
    gpu_set_push_constants(big, sizeof big);  // no push range: nothing
    gpu_draw(3, 1);
    gpu_end_pass();
    gpu_end_frame();
    EXPECT_EQ(log.count("gpu_apply_pipeline 'tri.vert': 2 views, 1 samples"), 1u) << log.text();
    gpu_begin_frame();
    // The counters are read inside the next frame because they describe the frame that ended
    // before it.
    GpuFrameStats s = gpu_frame_counters();
    // The four calls are the draw after the refusal, the one with 7 vertices, the one under the
    // empty scissor and the last one. Their triangles add up to 1 + 4 + 1 + 1 = 7.
    EXPECT_EQ(s.draw_calls, 4u);
    EXPECT_EQ(s.triangles, 1u + 4u + 1u + 1u);
    gpu_end_frame();
    gpu_destroy_pipeline(p);
    gpu_destroy_pipeline(two);
}

// An empty scissor drops the draws while it is set; the next scissor with room draws again
// (a page's clip scrolled off the screen must not take the rest of the page with it).
TEST_F(DrawTest, a_scissor_with_room_draws_again_after_an_empty_one)
{
    GpuPipeline p = flat("tri.vert");
    const f32 red[4] = {1.0f, 0.0f, 0.0f, 1.0f};
    // Each rectangle misses the 16 x 16 canvas in its own way: no width, no height, starting below
    // the bottom edge at y = 40, and ending left of it at x = -20 + 10 = -10. The last two have a
    // size of their own and become empty only when cut to the target.
    struct Case {
        i32 x, y, w, h; // the empty scissor
    } cases[] = {{0, 0, 0, 16}, {0, 0, 16, 0}, {0, 40, 16, 0}, {-20, 0, 10, 16}};
    for (const Case &c : cases) {
        begin_canvas(p);
        // The colour is applied once, ahead of the dropped draw. The second draw must still get
        // it, so dropping a draw may not lose uniform data that is waiting.
        gpu_apply_uniform_data(0, red, sizeof red);
        gpu_set_scissor(c.x, c.y, c.w, c.h);
        gpu_draw(3, 1);                    // dropped
        gpu_set_scissor(0, 8, 16, 8);      // the lower half
        gpu_draw(3, 1);
        end_canvas();
        std::vector<u8> img = read_texture(gpu_get_render_target_color(target, 0));
        ASSERT_EQ(img.size(), 16u * 16 * 4);
        EXPECT_EQ(pixel(img, 0, 15), k_red) << c.x << " " << c.y << " " << c.w << " " << c.h;
        // Pixel (0, 2) lies inside the triangle but above row 8, so black here is the work of the
        // scissor and not of the triangle's shape.
        EXPECT_EQ(pixel(img, 0, 2), k_black) << "outside the scissor";
    }
    gpu_destroy_pipeline(p);
}

TEST_F(DrawTest, pipelines_must_match_the_pass_formats)
{
    // The fragment shader is white.frag, which needs no uniforms, so the attachment format is the
    // one thing that can stop this draw.
    GpuPipelineDesc d = canvas_desc("hdr", shader("tri.vert"), shader("white.frag"));
    d.color_formats[0] = GPU_TEXTURE_FORMAT_RGBA16F;  // the canvas is RGBA8
    GpuPipeline p = gpu_make_pipeline(&d);
    LogWatch log;
    gpu_begin_frame();
    GpuPassDesc pass{};
    pass.render_target = target;
    gpu_begin_pass(&pass);
    gpu_apply_pipeline(p);
    gpu_draw(3, 1);
    gpu_end_pass();
    gpu_end_frame();
    EXPECT_EQ(log.count("gpu_apply_pipeline 'hdr': attachment formats differ from the pass's; draws skipped"), 1u);
    // The pass sets no clear colour, so an untouched pixel is 0 in all four channels, alpha too,
    // and not the opaque black of begin_canvas.
    EXPECT_EQ(pixel(read_texture(gpu_get_render_target_color(target, 0)), 1, 14), 0u) << "nothing drawn";
    gpu_destroy_pipeline(p);
}

TEST_F(DrawTest, compute_writes_and_orders_its_dispatches)
{
    GpuComputePipelineDesc cd = fill_compute_desc(shader("fill.comp"));
    GpuComputePipeline c = gpu_make_compute_pipeline(&cd);
    ASSERT_NE(c.id, 0u);
    GpuBufferDesc bd{};
    bd.type = GPU_BUFFER_STORAGE;
    bd.usage = GPU_BUFFER_GPU_WRITE;
    bd.size = 64 * 4;
    // The buffer is made with allow_readback because its contents are queued for reading within
    // the frame and fetched by the CPU afterwards.
    bd.allow_readback = 1;
    GpuBuffer out = gpu_make_buffer(&bd);
    gpu_begin_frame();
    gpu_apply_compute_pipeline(c);
    GpuComputeBindings b{};
    b.uav_buffers[0] = out;
    b.uav_buffer_count = 1;
    gpu_apply_compute_bindings(&b);
    // The counters are copied after the bindings are applied, so a barrier made while binding
    // would not be mistaken for one between dispatches.
    VulkanBarrierStats s0 = g_vulkan_barrier_stats;
    gpu_dispatch(1, 1, 1);
    EXPECT_EQ(g_vulkan_barrier_stats.uav, s0.uav) << "the first dispatch needs no barrier";
    gpu_dispatch(1, 1, 1);
    EXPECT_EQ(g_vulkan_barrier_stats.uav, s0.uav + 1) << "the second sees the first one's writes";
    gpu_dispatch(0, 1, 1);  // counted, not recorded
    gpu_queue_buffer_read(out);
    gpu_end_frame();
    // The read was queued inside the frame, so its data is there only once the GPU has finished.
    // Without the wait gpu_get_buffer_read could find nothing ready.
    gpu_wait_idle();
    u32 values[64];
    ASSERT_TRUE(gpu_get_buffer_read(out, 0, values, sizeof values));
    for (u32 i = 0; i < 64; i++) EXPECT_EQ(values[i], i);
    gpu_begin_frame();
    // Three dispatches are counted: the two that ran and the one with 0 groups in x.
    EXPECT_EQ(gpu_frame_counters().dispatches, 3u);
    gpu_end_frame();
    gpu_destroy_buffer(out);
    gpu_destroy_compute_pipeline(c);
}

// The mip-chain compute shader: writes one mip of a storage image, reading the others
// through the sampled view of the same image.
static GpuComputePipeline mip_pipeline()
{
    GpuComputePipelineDesc cd{};
    cd.name = "mip";
    cd.code = shader("mip.comp")->words;
    cd.code_len = shader("mip.comp")->size;
    cd.storage_images[0] = {0, GPU_TEXTURE_FORMAT_RGBA8, 0, 0, 0};
    cd.storage_image_count = 1;
    cd.texture_bindings[0] = {GPU_STAGE_COMPUTE, 0, 0, 0, {}, 0, 0, 0};
    cd.texture_binding_count = 1;
    // The 4 bytes hold the mip level to write. The test pushes the same number as it binds for the
    // storage image, and the two must agree.
    cd.push_constants_size = 4;
    cd.push_constants_stage = GPU_STAGE_COMPUTE;
    return gpu_make_compute_pipeline(&cd);
}

// Mip 0 written as storage, then mip 1 written from mip 0 sampled through the same image's
// view: both read back exactly, and a storage image written by two dispatches of one binding
// gets the barrier between them.
TEST_F(DrawTest, compute_writes_storage_images_and_reads_their_other_mips)
{
    GpuComputePipeline c = mip_pipeline();
    ASSERT_NE(c.id, 0u);
    GpuStorageTextureDesc td{GPU_TEXTURE_2D, GPU_TEXTURE_FORMAT_RGBA8, 8, 8, 0, 0, 2, "mips"};
    GpuTexture tex = gpu_make_storage_texture(&td);
    ASSERT_NE(tex.id, 0u);
    gpu_begin_frame();
    gpu_apply_compute_pipeline(c);
    // Level 0 must come first, since level 1 is computed from it. Both levels bind the whole
    // texture for sampling and one mip of it for writing.
    for (u32 level = 0; level < 2; level++) {
        GpuComputeBindings b{};
        b.storage_images[0] = {tex, level};
        b.storage_image_count = 1;
        b.textures[0] = tex;
        b.texture_count = 1;
        gpu_apply_compute_bindings(&b);
        gpu_set_push_constants(&level, 4);
        VulkanBarrierStats s0 = g_vulkan_barrier_stats;
        gpu_dispatch(1, 1, 1);
        // This holds for level 1 too, although it samples what level 0 wrote. The uav count goes
        // up when one binding is dispatched again, not when a new binding changes which mip is
        // written.
        EXPECT_EQ(g_vulkan_barrier_stats.uav, s0.uav) << level;
        if (level == 0) {
            gpu_dispatch(1, 1, 1);  // writes the same values again, after the first
            EXPECT_EQ(g_vulkan_barrier_stats.uav, s0.uav + 1) << "the second dispatch waits for the first";
        }
    }
    gpu_end_frame();
    gpu_wait_idle();
    std::vector<u8> mip0 = read_texture(tex, 0), mip1 = read_texture(tex, 1);
    ASSERT_EQ(mip0.size(), 8u * 8u * 4u);
    ASSERT_EQ(mip1.size(), 4u * 4u * 4u);
    for (u32 y = 0; y < 8; y++) {
        for (u32 x = 0; x < 8; x++) {
            const u8 *px = &mip0[(y * 8 + x) * 4];
            // The pattern runs in steps of 32, so the largest value is 7 * 32 = 224 and still fits
            // a byte.
            EXPECT_EQ(px[0], x * 32) << x << "," << y;
            EXPECT_EQ(px[1], y * 32) << x << "," << y;
            EXPECT_EQ(px[2], 255);
        }
    }
    for (u32 y = 0; y < 4; y++) {
        for (u32 x = 0; x < 4; x++) {
            const u8 *px = &mip1[(y * 4 + x) * 4];
            // Each texel of mip 1 is the mean of 2 x 2 texels of mip 0. For x = 1 these are
            // columns 2 and 3, with values 64 and 96, whose mean is 80 = 1 * 64 + 16. A stale or
            // unfinished mip 0 would give other numbers.
            EXPECT_EQ(px[0], x * 64 + 16) << x << "," << y;
            EXPECT_EQ(px[1], y * 64 + 16) << x << "," << y;
            EXPECT_EQ(px[2], 255);
        }
    }
    gpu_destroy_texture(tex);
    gpu_destroy_compute_pipeline(c);
}

// A pass renders mip 1 of a target while sampling mip 0 of the same target.
TEST_F(DrawTest, a_pass_samples_the_other_mips_of_its_own_target)
{
    GpuRenderTargetDesc rd{};
    rd.name = "chain";
    rd.width = rd.height = 16;
    rd.mip_levels = 2;
    GpuRenderTarget rt = gpu_make_render_target(&rd);
    GpuPipelineDesc pd = canvas_desc("down", shader("triangle.vert"), shader("mip_down.frag"));
    pd.texture_bindings[0] = {GPU_STAGE_FRAGMENT, 0, 0, 0, {}, 0, 0, 0};
    pd.texture_binding_count = 1;
    GpuPipeline p = gpu_make_pipeline(&pd);
    ASSERT_NE(p.id, 0u);
    GpuTexture colour = gpu_get_render_target_color(rt, 0);
    gpu_begin_frame();
    const u64 pushes = g_gpu->descriptor_pushes;
    GpuPassDesc top{};
    top.render_target = rt;
    top.clear_color[0] = top.clear_color[3] = 1.0f;
    gpu_begin_pass(&top);
    // The pass has no draws. Its clear alone fills mip 0 with red, so there is a known colour to
    // sample.
    gpu_end_pass();
    GpuPassDesc down{};
    down.render_target = rt;
    down.mip_level = 1;
    // Mip 1 is cleared to black, so any red found in it must have come through the shader from mip
    // 0.
    down.clear_color[3] = 1.0f;
    gpu_begin_pass(&down);
    gpu_apply_pipeline(p);
    GpuBindings b{};
    b.textures[0] = colour;
    b.texture_count = 1;
    gpu_apply_bindings(&b);
    gpu_draw(3, 1);
    // The pipeline's sampler and the bindings' texture go down as one push at the draw: a
    // software device makes a descriptor set for every push.
    EXPECT_EQ(g_gpu->descriptor_pushes - pushes, 1u);
    gpu_end_pass();
    gpu_end_frame();
    gpu_wait_idle();
    for (u32 mip = 0; mip < 2; mip++) {
        std::vector<u8> img = read_texture(colour, mip);
        ASSERT_EQ(img.size(), (16u >> mip) * (16u >> mip) * 4u);
        u32 red;
        // Half the byte size is the start of the middle row: byte 512 is row 8 of mip 0, and byte
        // 128 is row 4 of the 8 x 8 mip 1.
        memcpy(&red, &img[img.size() / 2], 4);
        EXPECT_EQ(red, k_red) << "mip " << mip;
    }
    gpu_destroy_pipeline(p);
    gpu_destroy_render_target(rt);
}

// A triangle at depth 0 over a 4x MSAA depth cleared to 1: pixels the edge halves keep two
// samples of each, and their resolved depth is the largest (1), not a mean.
TEST_F(DrawTest, the_depth_resolve_of_an_edge_takes_the_largest_sample)
{
    GpuRenderTargetDesc rd{};
    rd.name = "msaa depth";
    rd.width = rd.height = 4;
    rd.sample_count = 4;
    rd.needs_depth = 1;
    GpuRenderTarget rt = gpu_make_render_target(&rd);
    GpuPipelineDesc pd = canvas_desc("edge", shader("tri.vert"), shader("flat.frag"));
    pd.uniform_blocks[0] = {GPU_STAGE_FRAGMENT, 16, 0, 0, 0};
    pd.uniform_block_count = 1;
    pd.sample_count = 4;
    pd.depth_test = 1;
    pd.depth_write = 1;
    // With ALWAYS the triangle's depth is written whatever the clear value is, so the samples hold
    // 0 where it covers them and 1 elsewhere.
    pd.depth_compare = GPU_COMPARE_ALWAYS;
    pd.depth_format = GPU_DEPTH_FORMAT_D32_FLOAT;
    GpuPipeline p = gpu_make_pipeline(&pd);
    ASSERT_NE(p.id, 0u);
    gpu_begin_frame();
    GpuPassDesc pass{};
    pass.render_target = rt;
    // The far value is 1, so at an edge the largest sample is the cleared one.
    pass.clear_depth = 1.0f;
    gpu_begin_pass(&pass);
    gpu_apply_pipeline(p);
    const f32 red[4] = {1, 0, 0, 1};
    gpu_apply_uniform_data(0, red, sizeof red);
    gpu_draw(3, 1);
    gpu_end_pass();
    gpu_end_frame();
    gpu_wait_idle();
    std::vector<u8> img = read_texture(gpu_get_render_target_depth(rt));
    ASSERT_EQ(img.size(), 16u * 4u);
    u32 near = 0, far = 0;
    for (u32 i = 0; i < 16; i++) {
        f32 z;
        memcpy(&z, &img[i * 4], 4);
        // Exact comparison is right here, because 0 and 1 are stored exactly in a 32-bit float. A
        // resolve that took the mean would give 0.5 on the edge and count in neither sum.
        near += z == 0.0f;
        far += z == 1.0f;
    }
    // Of the 4 x 4 pixels, 3 + 2 + 1 = 6 lie below the diagonal, 4 on it and 6 above it. The
    // diagonal resolves to 1, so the far count is 6 + 4 = 10.
    EXPECT_EQ(near, 6u) << "pixels wholly inside the triangle";
    EXPECT_EQ(far, 10u) << "outside, and the four halved by the edge";
    gpu_destroy_pipeline(p);
    gpu_destroy_render_target(rt);
}

// A tile pass: stage 0 draws the lower-left half into the in-tile and coverage surfaces
// (cleared to green and to the clear alpha 0), stage 1 writes the target from what they hold.
TEST_F(DrawTest, tile_stage_1_reads_what_stage_0_wrote)
{
    // The stage-0 pipeline states the same tile format and coverage flag as the pass below. The
    // refusal text shows that the coverage flag is among the things compared with the pass.
    GpuPipelineDesc d0 = canvas_desc("tile0", shader("tri.vert"), shader("tile0.frag"));
    d0.uniform_blocks[0] = {GPU_STAGE_FRAGMENT, 16, 0, 0, 0};
    d0.uniform_block_count = 1;
    d0.tile_pass = 1;
    d0.tile_format = GPU_TEXTURE_FORMAT_RGBA8;
    d0.tile_coverage = 1;
    GpuPipeline stage0 = gpu_make_pipeline(&d0);
    GpuPipelineDesc d1 = canvas_desc("tile1", shader("triangle.vert"), shader("tile1.frag"));
    d1.tile_input = 1 | 4;
    d1.tile_coverage = 1;
    GpuPipeline stage1 = gpu_make_pipeline(&d1);
    ASSERT_NE(stage0.id, 0u);
    ASSERT_NE(stage1.id, 0u);
    gpu_begin_frame();
    GpuPassDesc pass{};
    pass.render_target = target;
    pass.tile_stage = 1;
    pass.tile_format = GPU_TEXTURE_FORMAT_RGBA8;
    pass.tile_coverage = 1;
    pass.clear_color[1] = 1.0f;
    gpu_begin_pass(&pass);
    LogWatch log;
    // The wrong pipeline is applied first on purpose. The refusal must leave the pass open and
    // usable, which the stage-0 pipeline applied next shows.
    gpu_apply_pipeline(stage1);
    EXPECT_FALSE(g_gpu->draws_usable) << "a stage-1 pipeline in stage 0";
    gpu_apply_pipeline(stage0);
    EXPECT_TRUE(g_gpu->draws_usable);
    const f32 red[4] = {1, 0, 0, 1};
    gpu_apply_uniform_data(0, red, sizeof red);
    gpu_draw(3, 1);
    // The surfaces written so far become readable from here on. The pipeline has to be applied
    // again after this call even if a fitting one was set before it.
    gpu_next_stage();
    EXPECT_FALSE(g_gpu->draws_usable) << "stage 1 forgets the stage-0 pipeline";
    gpu_apply_pipeline(stage1);
    EXPECT_TRUE(g_gpu->draws_usable);
    gpu_draw(3, 1);
    gpu_end_pass();
    gpu_end_frame();
    // The log counts tile stages from 1, because 0 stands for no tile pass: the pipeline's "tile
    // stage 2" is stage 1, and the pass's "tile stage 1" is stage 0.
    EXPECT_EQ(log.count("gpu_apply_pipeline 'tile1': 1 views, 1 samples, tile stage 2 (0 = none), tile_coverage 1; "
                        "the pass renders 1 views, 1 samples, tile stage 1, tile_coverage 1; draws skipped"),
              1u)
        << log.text();
    std::vector<u8> img = read_texture(gpu_get_render_target_color(target, 0));
    // The expected values show how the shader packs its output: red and green come from the
    // in-tile colour, and coverage goes to blue. 0xFFFF00FF is red 255, green 0, blue 255, while
    // the cleared corner, 0xFF00FF00, has green 255 and blue 0.
    EXPECT_EQ(pixel(img, 0, 15), 0xFFFF00FFu) << "drawn: red, full coverage (bottom left)";
    EXPECT_EQ(pixel(img, 15, 0), 0xFF00FF00u) << "cleared: green, coverage 0 (top right)";
    gpu_destroy_pipeline(stage0);
    gpu_destroy_pipeline(stage1);
}

// The in-tile surface is kept for its format, replaced for another, and dropped by a resize;
// stage misuse is reported.
TEST_F(DrawTest, tile_surfaces_and_stage_misuse)
{
    VulkanRenderTarget *t = handle_array_get(&g_gpu->render_targets, target.id);
    // A target starts without an in-tile surface. The first tile pass makes one, so targets that
    // are never used that way do not pay for it.
    EXPECT_EQ(t->tile.image, VK_NULL_HANDLE);
    // The three passes use RGBA8, RGBA8 again and then RGBA16F, which gives the cases made, kept
    // and replaced.
    const GpuTextureFormat formats[] = {GPU_TEXTURE_FORMAT_RGBA8, GPU_TEXTURE_FORMAT_RGBA8, GPU_TEXTURE_FORMAT_RGBA16F};
    VkImage previous = VK_NULL_HANDLE;
    for (u32 i = 0; i < 3; i++) {
        // Each pass gets its own watch, so the count checked at the end covers this pass alone.
        LogWatch log;
        gpu_begin_frame();
        GpuPassDesc pass{};
        pass.render_target = target;
        pass.tile_stage = 1;
        pass.tile_format = formats[i];
        gpu_begin_pass(&pass);
        t = handle_array_get(&g_gpu->render_targets, target.id);
        if (i == 1) {
            EXPECT_EQ(t->tile.image, previous) << "same format: kept";
        } else if (i == 2) {
            EXPECT_NE(t->tile.image, previous) << "another format: replaced";
        }
        previous = t->tile.image;
        // Only the first pass moves on to stage 1. The other two end in stage 0, and each must log
        // its own line.
        if (i == 0) gpu_next_stage();
        gpu_end_pass();
        gpu_end_frame();
        EXPECT_EQ(log.count("gpu_end_pass: a tile pass ended in stage 0 (no gpu_next_stage); its output is undefined"),
                  i == 0 ? 0u : 1u);
    }
    gpu_resize_render_target(target, 8, 8);
    t = handle_array_get(&g_gpu->render_targets, target.id);
    EXPECT_EQ(t->tile.image, VK_NULL_HANDLE) << "none until the next tile pass";
    LogWatch log;
    gpu_begin_frame();
    GpuPassDesc plain{};
    plain.render_target = target;
    gpu_begin_pass(&plain);
    // This pass is no tile pass, so the call is a mistake and is logged. The pass itself goes on
    // and is ended as usual.
    gpu_next_stage();
    gpu_end_pass();
    GpuPassDesc refused{};
    refused.render_target = target;
    refused.tile_stage = 1;
    // Tile passes take mip 0 only, so this pass is skipped. The calls up to gpu_end_pass must
    // still be accepted, because a caller does not learn of the refusal.
    refused.mip_level = 1;
    gpu_begin_pass(&refused);
    gpu_next_stage();  // silent in a skipped pass
    gpu_end_pass();
    gpu_end_frame();
    // Two wrong gpu_next_stage calls but one line: the call in the skipped pass adds nothing to
    // the refusal already logged.
    EXPECT_EQ(log.count("gpu_next_stage: not in stage 0 of a tile pass; ignored"), 1u) << log.text();
    EXPECT_EQ(log.count("gpu_begin_pass: tile_stage: a tile pass renders mip 0 only; pass skipped"), 1u);
}

// 4x MSAA: pixels the triangle's edge halves resolve to the mean of their samples.
TEST_F(DrawTest, a_multisampled_edge_resolves_to_the_mean)
{
    GpuRenderTargetDesc rd{};
    rd.name = "msaa";
    rd.width = rd.height = 16;
    rd.sample_count = 4;
    GpuRenderTarget rt = gpu_make_render_target(&rd);
    GpuPipelineDesc pd = canvas_desc("edge", shader("tri.vert"), shader("flat.frag"));
    pd.uniform_blocks[0] = {GPU_STAGE_FRAGMENT, 16, 0, 0, 0};
    pd.uniform_block_count = 1;
    // The pipeline's sample count has to equal the target's, since a pipeline that differs from
    // its pass is refused and its draws are skipped.
    pd.sample_count = 4;
    GpuPipeline p = gpu_make_pipeline(&pd);
    gpu_begin_frame();
    GpuPassDesc pass{};
    pass.render_target = rt;
    pass.clear_color[3] = 1.0f;
    gpu_begin_pass(&pass);
    gpu_apply_pipeline(p);
    const f32 red[4] = {1, 0, 0, 1};
    gpu_apply_uniform_data(0, red, sizeof red);
    gpu_draw(3, 1);
    gpu_end_pass();
    gpu_end_frame();
    std::vector<u8> img = read_texture(gpu_get_render_target_color(rt, 0));
    EXPECT_EQ(pixel(img, 0, 15), k_red);
    EXPECT_EQ(pixel(img, 15, 0), k_black);
    for (u32 k = 0; k < 16; k++) {
        // The hypotenuse runs through pixel (k, k) corner to corner: 2 of 4 samples inside.
        EXPECT_NEAR(img[(k * 16 + k) * 4], 128, 1) << k;
        // The triangle and the clear colour both have alpha 1, so the mean stays at 255 although
        // red is halved.
        EXPECT_EQ(img[(k * 16 + k) * 4 + 3], 255) << k;
    }
    gpu_destroy_pipeline(p);
    gpu_destroy_render_target(rt);
}

// A 2-view pipeline in a 2-view pass: view i lands in layer i (view 1 is shifted right by a
// quarter of the width).
TEST_F(DrawTest, each_view_writes_its_own_layer)
{
    GpuRenderTargetDesc rd{};
    rd.name = "stereo";
    rd.width = rd.height = 16;
    rd.view_count = 2;
    GpuRenderTarget rt = gpu_make_render_target(&rd);
    GpuPipelineDesc pd = canvas_desc("stereo", shader("triangle.vert"), shader("flat.frag"));
    pd.uniform_blocks[0] = {GPU_STAGE_FRAGMENT, 16, 0, 0, 0};
    pd.uniform_block_count = 1;
    // The description carries both vertex modules, the plain one from canvas_desc and this one for
    // several views.
    pd.multiview_vs_code = shader("multiview.vert")->words;
    pd.multiview_vs_code_len = shader("multiview.vert")->size;
    ASSERT_TRUE(gpu_pipeline_desc_set_view_count(&pd, 2));
    GpuPipeline p = gpu_make_pipeline(&pd);
    ASSERT_NE(p.id, 0u);
    gpu_begin_frame();
    GpuPassDesc pass{};
    pass.render_target = rt;
    pass.clear_color[3] = 1.0f;
    gpu_begin_pass(&pass);
    gpu_apply_pipeline(p);
    const f32 red[4] = {1, 0, 0, 1};
    gpu_apply_uniform_data(0, red, sizeof red);
    gpu_draw(3, 1);
    gpu_end_pass();
    gpu_end_frame();
    // The last argument of read_texture is the layer: 0 is the first view, 1 the second.
    std::vector<u8> left = read_texture(gpu_get_render_target_color(rt, 0), 0, 0);
    std::vector<u8> right = read_texture(gpu_get_render_target_color(rt, 0), 0, 1);
    // A quarter of 16 pixels is 4, so columns 3 and 4 lie on either side of the shifted edge in
    // view 1, and 0 and 15 are the ends of the row. View 0 is red in all four.
    for (u32 x : {0u, 3u, 4u, 15u}) {
        EXPECT_EQ(pixel(left, x, 8), k_red) << x;
        EXPECT_EQ(pixel(right, x, 8), x < 4 ? k_black : k_red) << x;
    }
    gpu_destroy_pipeline(p);
    gpu_destroy_render_target(rt);
}

TEST_F(DrawTest, registered_blocks_upload_equal_bytes_once_a_frame)
{
    // The id is registered with a size of 64 bytes, and the pipeline's block names the same id
    // below. That is what lets equal data be found again.
    gpu_register_frame_uniform_block(0xB10C, 64);
    GpuPipelineDesc d = canvas_desc("cached", shader("tri.vert"), shader("flat.frag"));
    d.uniform_blocks[0] = {GPU_STAGE_FRAGMENT, 16, 0, 0, 0xB10C};
    d.uniform_block_count = 1;
    GpuPipeline p = gpu_make_pipeline(&d);
    const f32 red[4] = {1, 0, 0, 1}, green[4] = {0, 1, 0, 1};
    u8 big[128] = {};
    // The second frame shows that nothing is reused across frames: the same red must be uploaded
    // again.
    for (u32 frame = 0; frame < 2; frame++) {
        gpu_begin_frame();
        GpuPassDesc pass{};
        pass.render_target = target;
        gpu_begin_pass(&pass);
        gpu_apply_pipeline(p);
        gpu_apply_uniform_data(0, red, sizeof red);
        // uniform_offset moves forward with each upload, so comparing it before and after a call
        // tells whether bytes were written.
        u32 after_first = g_gpu->uniform_offset;
        EXPECT_GT(after_first, 0u) << "each frame uploads the first time";
        gpu_apply_uniform_data(0, red, sizeof red);
        EXPECT_EQ(g_gpu->uniform_offset, after_first) << "equal bytes bind the same upload";
        gpu_apply_uniform_data(0, green, sizeof green);
        EXPECT_GT(g_gpu->uniform_offset, after_first);
        u32 before_big = g_gpu->uniform_offset;
        gpu_apply_uniform_data(0, big, sizeof big);  // larger than the registered 64 bytes
        gpu_apply_uniform_data(0, big, sizeof big);
        // Uploads start 256 bytes apart. Two blocks of 128 bytes then take at least 256 + 128 =
        // 384 bytes, while a single shared upload would take only 128.
        EXPECT_GE(g_gpu->uniform_offset, before_big + 256 + 128) << "too large to cache: every time";
        gpu_draw(3, 1);
        gpu_end_pass();
        gpu_end_frame();
    }
    gpu_destroy_pipeline(p);
}

// Images made inside an open pass: each is zeroed and readable on a list of its own, so the
// pass's scope stays open between its draws (no store and reload of the canvas); the pass's
// own target cannot be resized under it.
TEST_F(DrawTest, textures_made_inside_a_pass_leave_its_scope_open)
{
    // The makers below are plain function pointers and can capture nothing, so all they need or
    // create travels in this struct. It also keeps the handles until the checks and the clean-up
    // at the end.
    struct Made {
        GpuRenderTarget canvas, resized;
        std::vector<GpuRenderTarget> targets;  // new ones: their attachments are checked
        std::vector<GpuTexture> textures;
    } made{target, {}, {}, {}};
    GpuRenderTargetDesc rd{};
    rd.name = "resized";
    rd.width = rd.height = 4;
    rd.needs_depth = 1;
    // This target is made before the pass opens, because the case that uses it is about resizing
    // an existing target that the pass does not render to.
    made.resized = gpu_make_render_target(&rd);
    ASSERT_NE(made.resized.id, 0u);
    const struct {
        const char *what;
        void (*make)(Made *m);
    } cases[] = {
        {"a render target with mips and depth",
         [](Made *m) {
             GpuRenderTargetDesc d{};
             d.name = "made";
             d.width = d.height = 4;
             d.mip_levels = 2;
             d.needs_depth = 1;
             m->targets.push_back(gpu_make_render_target(&d));
         }},
        {"a resized render target", [](Made *m) { gpu_resize_render_target(m->resized, 8, 8); }},
        {"storage textures: 2D with mips, cube, volume",
         [](Made *m) {
             const GpuStorageTextureDesc descs[] = {
                 {GPU_TEXTURE_2D, GPU_TEXTURE_FORMAT_RGBA16F, 8, 8, 0, 0, 3, "mips"},
                 {GPU_TEXTURE_CUBE, GPU_TEXTURE_FORMAT_RGBA8, 4, 4, 0, 0, 1, "cube"},
                 {GPU_TEXTURE_3D, GPU_TEXTURE_FORMAT_R32F, 4, 4, 4, 0, 1, "volume"},
             };
             for (const GpuStorageTextureDesc &d : descs) m->textures.push_back(gpu_make_storage_texture(&d));
         }},
        {"textures with no data",
         [](Made *m) {
             GpuTextureDesc d{};
             d.data_type = GPU_TEXTURE_DATA_RGBA8;
             d.width = d.height = 4;
             m->textures.push_back(gpu_make_texture(&d));
             m->textures.push_back(gpu_make_texture_rgba_float(4, 4, nullptr, 1));
             m->textures.push_back(gpu_make_target_copy_texture(m->canvas, 16, 16));
         }},
    };
    GpuPipeline p = flat("tri.vert");
    begin_canvas(p);
    const f32 red[4] = {1.0f, 0.0f, 0.0f, 1.0f}, green[4] = {0.0f, 1.0f, 0.0f, 1.0f};
    gpu_apply_uniform_data(0, red, sizeof red);
    gpu_draw(3, 1);
    for (const auto &c : cases) {
        c.make(&made);
        // The flag is checked after each maker, so a failure names the one that closed the
        // rendering scope.
        EXPECT_TRUE(g_gpu->rendering) << c.what << " ended the pass's scope";
    }
    {
        LogWatch log;
        // Unlike the other target, this one is attached to the open pass. The resize must be
        // refused with a line, and the pass must go on.
        gpu_resize_render_target(target, 8, 8);
        EXPECT_EQ(log.count("gpu_resize_render_target: 'canvas' is rendered by the open pass; refused"), 1u)
            << log.text();
    }
    gpu_set_scissor(0, 0, 4, 16);
    gpu_apply_uniform_data(0, green, sizeof green);
    // No pipeline is applied again after the makers. This draw works only if their own recording
    // left the pass's state alone.
    gpu_draw(3, 1);
    end_canvas();
    std::vector<u8> img = read_texture(gpu_get_render_target_color(target, 0));
    ASSERT_EQ(img.size(), 16u * 16 * 4) << "the canvas keeps its size";
    EXPECT_EQ(pixel(img, 2, 10), 0xFF00FF00u) << "the draw after the makers";
    EXPECT_EQ(pixel(img, 6, 14), k_red) << "the draw before them";
    EXPECT_EQ(pixel(img, 15, 0), k_black);
    std::vector<GpuTexture> check = made.textures;
    // The resized target joins the new ones here, so it goes through the same checks and is
    // destroyed with them in the last loop.
    made.targets.push_back(made.resized);
    for (GpuRenderTarget t : made.targets) {
        check.push_back(gpu_get_render_target_color(t, 0));
        check.push_back(gpu_get_render_target_depth(t));
    }
    for (GpuTexture t : check) {
        const VulkanTexture *rec = handle_array_get(&g_gpu->textures, t.id);
        ASSERT_NE(rec, nullptr);
        const std::string label = rec->label;
        const u32 mips = rec->mips, layers = rec->layers;
        // There is one state per mip and layer, so three mips in one layer make 3 entries. The
        // states are checked before read_texture is called, so the readback cannot have changed
        // them.
        for (u32 sub = 0; sub < mips * layers; sub++) {
            EXPECT_EQ(rec->states[sub], (u32)VULKAN_STATE_SHADER_RESOURCE) << label << " subresource " << sub;
        }
        for (u32 layer = 0; layer < layers; layer++) {
            for (u32 mip = 0; mip < mips; mip++) {
                std::vector<u8> texels = read_texture(t, mip, layer);
                ASSERT_FALSE(texels.empty()) << label;
                // Nothing was ever written to these images, so every byte must be 0. This covers
                // the mips and layers that a single clear of mip 0 would miss.
                EXPECT_EQ(texels, std::vector<u8>(texels.size(), 0)) << label << " mip " << mip << " layer " << layer;
            }
        }
    }
    for (GpuTexture t : made.textures) gpu_destroy_texture(t);
    for (GpuRenderTarget t : made.targets) gpu_destroy_render_target(t);
    gpu_destroy_pipeline(p);
}

using DrawDeathTest = DrawTest;

TEST_F(DrawDeathTest, misuse_stops)
{
    GpuViewport nine[9] = {};
    gpu_begin_frame();
    // The child process that dies inherits the open frame. The parent never runs the call, so its
    // own frame is intact and has to be ended.
    EXPECT_DEATH(gpu_set_viewports(nine, 9), literal_regex("assert triggered: too many viewports"));
    gpu_end_frame();
}

// Storage-image descriptors come from a window of 4,096 per frame.
TEST_F(DrawDeathTest, the_storage_image_window_holds_4096_a_frame)
{
    GpuComputePipeline c = mip_pipeline();
    GpuStorageTextureDesc td{GPU_TEXTURE_2D, GPU_TEXTURE_FORMAT_RGBA8, 8, 8, 0, 0, 1, "window"};
    GpuTexture tex = gpu_make_storage_texture(&td);
    GpuComputeBindings b{};
    b.storage_images[0] = {tex, 0};
    b.storage_image_count = 1;
    b.textures[0] = tex;
    b.texture_count = 1;
    // The first frame uses up the whole window. Filling it again in the second frame works only if
    // the window starts empty with each frame.
    for (u32 frame = 0; frame < 2; frame++) {
        gpu_begin_frame();
        gpu_apply_compute_pipeline(c);
        // Each call binds one storage image and takes one descriptor, even though the bindings are
        // the same every time.
        for (u32 i = 0; i < GPU_STORAGE_IMAGE_WINDOW; i++) gpu_apply_compute_bindings(&b);
        EXPECT_TRUE(g_gpu->dispatch_usable) << "4,096 fit, every frame";
        if (frame == 1) {
            // The bind that goes over the limit, 4,096 + 1 = 4,097, happens in the child process
            // only. The parent stays at 4,096 and can end the frame and free its objects.
            EXPECT_DEATH(gpu_apply_compute_bindings(&b),
                         literal_regex("assert triggered: vulkan: 4097 compute image binds this frame, the "
                                       "per-frame window is 4096"));
        }
        gpu_end_frame();
    }
    gpu_destroy_texture(tex);
    gpu_destroy_compute_pipeline(c);
}
