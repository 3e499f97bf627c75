// Drawing through the bindless set. This program runs without synchronization validation:
// the layer treats every descriptor of a runtime array as read by each draw, so the render
// target attachments that also sit in the set would read as hazards.
#include "gpu/canvas_fixture.h"
#include "gpu/texture_readback.h"
#include "gpu_bindless_test_shaders.h"

#include <string.h>

static const JxShaderCode *shader(const char *n) { return jx_shaders_gpu_bindless_test(n); }

struct BindlessTest : CanvasTest {
    void SetUp() override
    {
        CanvasTest::SetUp();
        GpuPipelineDesc d = canvas_desc("bindless", shader("tri.vert"), shader("bindless.frag"));
        d.has_srv_heap = 1;
        d.texture_bindings[0] = {GPU_STAGE_FRAGMENT, 0, 0, 0, GPU_TEX_BIND_BINDLESS, 0, 0, 0};
        d.texture_binding_count = 1;
        d.sampler_bindings[0] = {GPU_STAGE_FRAGMENT, GPU_SAMPLER_NEAREST, 0, 0};
        d.sampler_binding_count = 1;
        d.push_constants_size = 4;
        d.push_constants_stage = GPU_STAGE_FRAGMENT;
        pipeline = gpu_make_pipeline(&d);
        ASSERT_NE(pipeline.id, 0u);
    }
    void TearDown() override
    {
        if (g_gpu) gpu_destroy_pipeline(pipeline);
        CanvasTest::TearDown();
    }
    // One frame sampling bindless slot `index`; the canvas pixel it leaves.
    u32 draw_index(u32 index)
    {
        begin_canvas(pipeline);
        u32 words[64] = {index};
        gpu_set_push_constants(words, sizeof words);  // more than the 4-byte range: cut to it
        gpu_draw(3, 1);
        end_canvas();
        return pixel(read_texture(gpu_get_render_target_color(target, 0)), 1, 14);
    }
    GpuPipeline pipeline{};
};

static const u8 k_white[4] = {255, 255, 255, 255};

// A destroyed texture's old bindless index samples nothing (a null descriptor), never freed memory.
TEST_F(BindlessTest, an_old_bindless_index_reads_zero)
{
    GpuTextureDesc td{};
    td.data = k_white;
    td.data_type = GPU_TEXTURE_DATA_RGBA8;
    td.width = td.height = 1;
    GpuTexture t = gpu_make_texture(&td);
    u32 index = gpu_get_descriptor_index(t);
    EXPECT_EQ(draw_index(index), 0xFFFFFFFFu) << "the live texture";
    gpu_destroy_texture(t);
    frames(3);  // the slot comes back with a null descriptor
    EXPECT_EQ(draw_index(index), 0u) << "the old index";
}

// A texture whose copy-queue upload has not landed is read as nothing through its index (the
// validation layer would see the image in its copy layout otherwise), and as itself once landed.
// Whether the upload lands before the first draw's frame begins is the driver's timing, so that
// read may be either; the fixture's validation count is what catches a read of a busy image.
TEST_F(BindlessTest, an_index_reads_zero_until_its_upload_lands)
{
    GpuTextureMipsDesc md{};
    md.kind = GPU_TEXTURE_2D;
    md.format = GPU_TEXTURE_FORMAT_RGBA8;
    md.width = md.height = 1;
    md.data = k_white;
    md.data_size = sizeof k_white;
    GpuTexture t = gpu_make_texture_mips(&md);
    ASSERT_NE(t.id, 0u);
    ASSERT_FALSE(gpu_texture_ready(t));
    u32 index = gpu_get_descriptor_index(t);
    u32 first = draw_index(index);
    EXPECT_TRUE(first == 0u || first == 0xFFFFFFFFu) << "in flight: " << first;
    for (u32 i = 0; i < 3 && !gpu_texture_ready(t); i++) gpu_wait_idle(), frames(1);
    ASSERT_TRUE(gpu_texture_ready(t));
    EXPECT_EQ(draw_index(index), 0xFFFFFFFFu) << "landed";
    gpu_destroy_texture(t);
}
