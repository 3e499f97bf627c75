// Drawing through the bindless set. This program runs without synchronization validation:
// the layer treats every descriptor of a runtime array as read by each draw, so the render
// target attachments that also sit in the set would read as hazards.
#include "gpu/canvas_fixture.h"
#include "gpu/texture_readback.h"
#include "gpu_bindless_test_shaders.h"

#include <string.h>

static const JxShaderCode *shader(const char *n) { return jx_shaders_gpu_bindless_test(n); }

using BindlessTest = CanvasTest;

// A destroyed texture's old bindless index samples nothing (a null descriptor), never freed memory.
TEST_F(BindlessTest, an_old_bindless_index_reads_zero)
{
    GpuPipelineDesc d = canvas_desc("bindless", shader("tri.vert"), shader("bindless.frag"));
    d.has_srv_heap = 1;
    d.texture_bindings[0] = {GPU_STAGE_FRAGMENT, 0, 0, 0, GPU_TEX_BIND_BINDLESS, 0, 0, 0};
    d.texture_binding_count = 1;
    d.sampler_bindings[0] = {GPU_STAGE_FRAGMENT, GPU_SAMPLER_NEAREST, 0, 0};
    d.sampler_binding_count = 1;
    d.push_constants_size = 4;
    d.push_constants_stage = GPU_STAGE_FRAGMENT;
    GpuPipeline p = gpu_make_pipeline(&d);
    ASSERT_NE(p.id, 0u);
    u8 white[4] = {255, 255, 255, 255};
    GpuTextureDesc td{};
    td.data = white;
    td.data_type = GPU_TEXTURE_DATA_RGBA8;
    td.width = td.height = 1;
    GpuTexture t = gpu_make_texture(&td);
    u32 index = gpu_get_descriptor_index(t);
    auto draw_index = [&] {
        begin_canvas(p);
        u32 words[64] = {index};
        gpu_set_push_constants(words, sizeof words);  // more than the 4-byte range: cut to it
        gpu_draw(3, 1);
        end_canvas();
        return pixel(read_texture(gpu_get_render_target_color(target, 0)), 1, 14);
    };
    EXPECT_EQ(draw_index(), 0xFFFFFFFFu) << "the live texture";
    gpu_destroy_texture(t);
    frames(3);  // the slot comes back with a null descriptor
    EXPECT_EQ(draw_index(), 0u) << "the old index";
    gpu_destroy_pipeline(p);
}

