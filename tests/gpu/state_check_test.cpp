// The layer's own state check: at a pass begin or a bindless dispatch, an image the bindless
// table reaches that a copy, a storage write or another pass left in its write state is one
// counted ERROR naming it, its state and the pass or dispatch; what the pass or dispatch itself
// writes, images moved back to sampling and images still uploading are not.
#include "gpu/gpu_fixture.h"
#include "gpu_state_check_test_shaders.h"
#include "support/log_watch.h"

#include <string>

struct StateCheckTest : GpuTest {
    void SetUp() override
    {
        GpuTest::SetUp();
        init_headless();
        vulkan_test_state_check(true);
        probe = target("probe", false);
        a = storage("image a");
        b = storage("image b");
    }
    void TearDown() override
    {
        if (g_gpu) {
            if (g_gpu->in_frame) gpu_end_frame();
            gpu_destroy_texture(a);
            gpu_destroy_texture(b);
            gpu_destroy_render_target(probe);
            for (GpuRenderTarget t : extra) gpu_destroy_render_target(t);
        }
        GpuTest::TearDown();
    }
    static GpuTexture storage(const char *name)
    {
        GpuStorageTextureDesc d{GPU_TEXTURE_2D, GPU_TEXTURE_FORMAT_RGBA8, 8, 8, 0, 0, 1, name};
        GpuTexture t = gpu_make_storage_texture(&d);
        EXPECT_NE(t.id, 0u) << name;
        return t;
    }
    GpuRenderTarget target(const char *name, bool depth)
    {
        GpuRenderTargetDesc d{};
        d.name = name;
        d.width = d.height = 8;
        d.needs_depth = depth;
        GpuRenderTarget t = gpu_make_render_target(&d);
        EXPECT_NE(t.id, 0u) << name;
        if (t.id && strcmp(name, "probe") != 0) extra.push_back(t);
        return t;
    }
    static void pass(GpuRenderTarget t)
    {
        GpuPassDesc p{};
        p.render_target = t;
        gpu_begin_pass(&p);
        gpu_end_pass();
    }
    GpuRenderTarget probe{};
    GpuTexture a{}, b{};
    std::vector<GpuRenderTarget> extra;
};

static const char *k_tail = "the shaders may sample it through the bindless table";

// Inside one frame, each case leaves images as its steps do and then begins a pass on the
// probe target: the ERROR lines it must give (one per image and state), and no others.
TEST_F(StateCheckTest, a_pass_begins_with_every_other_sampled_image_readable)
{
    struct Case {
        const char *name;
        void (*steps)(StateCheckTest *t);
        std::vector<std::string> errors;
    };
    const Case cases[] = {
        // Storage textures are made readable: a shader may sample one before its first dispatch.
        {"storage textures never written", [](StateCheckTest *) {}, {}},
        // A whole-image copy leaves both sides in their copy states.
        {"a copy left as it was",
         [](StateCheckTest *t) { gpu_copy_texture(t->a, t->b); },
         {"image 'image a' is in COPY_SOURCE (mip 0 layer 0) at pass 'probe'",
          "image 'image b' is in COPY_DEST (mip 0 layer 0) at pass 'probe'"}},
        {"a copy moved back to sampling",
         [](StateCheckTest *t) {
             gpu_copy_texture(t->a, t->b);
             gpu_texture_barrier(t->a, GPU_USAGE_SHADER_READ);
             gpu_texture_barrier(t->b, GPU_USAGE_SHADER_READ);
         },
         {}},
        {"a storage texture left for writing",
         [](StateCheckTest *t) { gpu_texture_barrier(t->a, GPU_USAGE_STORAGE_WRITE); },
         {"image 'image a' is in UNORDERED_ACCESS (mip 0 layer 0) at pass 'probe'"}},
        // The pass writes its own attachments, whatever state it finds them in.
        {"the pass's own colour, copied from",
         [](StateCheckTest *t) {
             gpu_copy_texture(gpu_get_render_target_color(t->probe, 0), t->a);
             gpu_texture_barrier(t->a, GPU_USAGE_SHADER_READ);
         },
         {}},
        // A pass leaves the depth it rendered into readable, as it does its colour.
        {"another target's depth after its pass",
         [](StateCheckTest *t) { pass(t->target("lit", true)); },
         {}},
        {"another target's colour before its pass, copied into",
         [](StateCheckTest *t) {
             GpuRenderTarget lit = t->target("lit", true);
             pass(lit);
             gpu_copy_texture(t->a, gpu_get_render_target_color(lit, 0));
             gpu_texture_barrier(t->a, GPU_USAGE_SHADER_READ);
         },
         {"image 'lit' (colour) is in COPY_DEST (mip 0 layer 0) at pass 'probe'"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const u32 before = vulkan_validation_errors();
        LogWatch log;
        gpu_begin_frame();
        pass(probe);  // what the case starts from
        c.steps(this);
        pass(probe);
        gpu_end_frame();
        EXPECT_EQ(vulkan_validation_errors() - before, (u32)c.errors.size());
        EXPECT_EQ(log.count(k_tail), (u32)c.errors.size()) << log.text();
        for (const std::string &e : c.errors) EXPECT_EQ(log.count(e), 1u) << e << "\n" << log.text();
        expect_validation_errors();
        // The next case starts from readable images.
        gpu_begin_frame();
        gpu_texture_barrier(a, GPU_USAGE_SHADER_READ);
        gpu_texture_barrier(b, GPU_USAGE_SHADER_READ);
        gpu_end_frame();
        vulkan_state_check_reset();
    }
}

// One break is said once however often it recurs; the same image at another pass is another.
TEST_F(StateCheckTest, a_break_is_said_once_per_image_state_and_pass)
{
    GpuRenderTarget other = target("other", false);
    const u32 before = vulkan_validation_errors();
    LogWatch log;
    for (u32 frame = 0; frame < 3; frame++) {
        gpu_begin_frame();
        gpu_copy_texture(a, b);
        gpu_texture_barrier(a, GPU_USAGE_SHADER_READ);
        pass(probe);
        pass(probe);
        pass(other);
        gpu_texture_barrier(b, GPU_USAGE_SHADER_READ);
        gpu_end_frame();
    }
    EXPECT_EQ(log.count("image 'image b' is in COPY_DEST (mip 0 layer 0) at pass 'probe'"), 1u) << log.text();
    EXPECT_EQ(log.count("image 'image b' is in COPY_DEST (mip 0 layer 0) at pass 'other'"), 1u) << log.text();
    EXPECT_EQ(vulkan_validation_errors() - before, 2u);
    expect_validation_errors();
}

// Off, it says and counts nothing; a texture whose upload has not landed has no descriptor yet.
TEST_F(StateCheckTest, off_or_uploading_nothing_is_said)
{
    const u32 before = vulkan_validation_errors();
    LogWatch log;
    vulkan_test_state_check(false);
    gpu_begin_frame();
    gpu_copy_texture(a, b);
    pass(probe);
    gpu_texture_barrier(a, GPU_USAGE_SHADER_READ);
    gpu_texture_barrier(b, GPU_USAGE_SHADER_READ);
    gpu_end_frame();
    vulkan_test_state_check(true);

    vulkan_test_stall_queues();
    const u8 white[4] = {255, 255, 255, 255};
    GpuTextureMipsDesc md{};
    md.kind = GPU_TEXTURE_2D;
    md.format = GPU_TEXTURE_FORMAT_RGBA8;
    md.width = md.height = 1;
    md.data = white;
    md.data_size = sizeof white;
    md.label = "uploading";
    GpuTexture up = gpu_make_texture_mips(&md);
    ASSERT_NE(up.id, 0u);
    gpu_begin_frame();
    EXPECT_FALSE(gpu_texture_ready(up));
    pass(probe);
    gpu_end_frame();
    vulkan_test_release_queues();
    gpu_wait_idle();
    gpu_destroy_texture(up);
    EXPECT_EQ(log.count(k_tail), 0u) << log.text();
    EXPECT_EQ(vulkan_validation_errors(), before);
}

// A dispatch whose pipeline binds the bindless table: its own storage target is its own, a copy
// left as it was is a break named for the dispatch.
TEST_F(StateCheckTest, a_bindless_dispatch_checks_all_but_its_storage_targets)
{
    const JxShaderCode *code = jx_shaders_gpu_state_check_test("store.comp");
    ASSERT_NE(code, nullptr);
    GpuComputePipelineDesc cd{};
    cd.name = "store";
    cd.code = code->words;
    cd.code_len = code->size;
    cd.storage_images[0] = {0, GPU_TEXTURE_FORMAT_RGBA8, 0, 0, 0};
    cd.storage_image_count = 1;
    cd.bindless_textures = 1;
    GpuComputePipeline c = gpu_make_compute_pipeline(&cd);
    ASSERT_NE(c.id, 0u);
    for (u32 i = 0; i < 200 && gpu_compute_pipeline_status(c) == 0; i++) gpu_wait_idle(), frames(1);
    ASSERT_EQ(gpu_compute_pipeline_status(c), 1u);
    GpuTexture src = storage("source");
    const u32 before = vulkan_validation_errors();
    LogWatch log;
    gpu_begin_frame();
    gpu_copy_texture(src, b);
    gpu_texture_barrier(src, GPU_USAGE_SHADER_READ);
    gpu_apply_compute_pipeline(c);
    GpuComputeBindings bind{};
    bind.storage_images[0] = {a, 0};
    bind.storage_image_count = 1;
    gpu_apply_compute_bindings(&bind);
    gpu_dispatch(1, 1, 1);
    gpu_dispatch(1, 1, 1);
    gpu_texture_barrier(b, GPU_USAGE_SHADER_READ);
    // What the dispatch wrote goes back to sampling by itself before the next pass.
    pass(probe);
    gpu_end_frame();
    EXPECT_EQ(log.count("image 'image b' is in COPY_DEST (mip 0 layer 0) at dispatch 'store'"), 1u) << log.text();
    EXPECT_EQ(log.count(k_tail), 1u) << log.text();
    EXPECT_EQ(handle_array_get(&g_gpu->textures, a.id)->states[0], (u32)VULKAN_STATE_SHADER_RESOURCE);
    EXPECT_EQ(vulkan_validation_errors() - before, 1u);
    expect_validation_errors();
    gpu_destroy_texture(src);
    gpu_destroy_compute_pipeline(c);
}
