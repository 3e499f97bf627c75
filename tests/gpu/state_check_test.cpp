// The layer's own state check: at a pass begin or a bindless dispatch, a subresource of an image
// the bindless table reaches that rests in any layout but the one its descriptor names is one
// counted ERROR naming it, its state and the pass or dispatch; what the pass or dispatch itself
// binds, images moved back to sampling and images still uploading are not. And what the layer
// itself leaves: new images, both sides of a copy and every storage image a dispatch wrote rest
// readable.
#include "gpu/gpu_fixture.h"
#include "gpu_state_check_test_shaders.h"
#include "support/log_watch.h"

#include <string.h>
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
    // A compiled pipeline writing one storage image: "store" fills it, with or without the
    // bindless table; "mip" also samples the image it writes (level as a push constant).
    GpuComputePipeline compute(const char *name, bool bindless)
    {
        const std::string file = std::string(name) + ".comp";
        const JxShaderCode *code = jx_shaders_gpu_state_check_test(file.c_str());
        GpuComputePipelineDesc cd{};
        cd.name = name;
        cd.code = code->words;
        cd.code_len = code->size;
        cd.storage_images[0] = {0, GPU_TEXTURE_FORMAT_RGBA8, 0, 0, 0};
        cd.storage_image_count = 1;
        if (strcmp(name, "mip") == 0) {
            cd.texture_bindings[0] = {GPU_STAGE_COMPUTE, 0, 0, 0, {}, 0, 0, 0};
            cd.texture_binding_count = 1;
            cd.push_constants_size = 4;
            cd.push_constants_stage = GPU_STAGE_COMPUTE;
        }
        cd.bindless_textures = bindless;
        GpuComputePipeline c = gpu_make_compute_pipeline(&cd);
        for (u32 i = 0; i < 200 && gpu_compute_pipeline_status(c) == 0; i++) gpu_wait_idle(), frames(1);
        EXPECT_EQ(gpu_compute_pipeline_status(c), 1u) << name;
        return c;
    }
    static void dispatch(GpuTexture t, u32 mip)
    {
        GpuComputeBindings bind{};
        bind.storage_images[0] = {t, mip};
        bind.storage_image_count = 1;
        gpu_apply_compute_bindings(&bind);
        gpu_dispatch(1, 1, 1);
    }
    static const u32 *states(GpuTexture t) { return handle_array_get(&g_gpu->textures, t.id)->states; }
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
        // A copy puts both sides back to sampling itself.
        {"a whole-image copy", [](StateCheckTest *t) { gpu_copy_texture(t->a, t->b); }, {}},
        {"a storage texture left for writing",
         [](StateCheckTest *t) { gpu_texture_barrier(t->a, GPU_USAGE_STORAGE_WRITE); },
         {"image 'image a' is in UNORDERED_ACCESS (mip 0 layer 0) at pass 'probe'"}},
        // The pass writes its own attachments, whatever state it finds them in.
        {"the pass's own colour, left for copying",
         [](StateCheckTest *t) { gpu_texture_barrier(gpu_get_render_target_color(t->probe, 0), GPU_USAGE_COPY_SOURCE); },
         {}},
        // A pass leaves the depth it rendered into readable, as it does its colour.
        {"another target's depth after its pass",
         [](StateCheckTest *t) { pass(t->target("lit", true)); },
         {}},
        {"another target's colour after its pass, left for copying into",
         [](StateCheckTest *t) {
             GpuRenderTarget lit = t->target("lit", true);
             pass(lit);
             gpu_texture_barrier(gpu_get_render_target_color(lit, 0), GPU_USAGE_COPY_DEST);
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
        gpu_texture_barrier(b, GPU_USAGE_COPY_DEST);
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
    gpu_texture_barrier(b, GPU_USAGE_COPY_DEST);
    pass(probe);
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

// A dispatch whose pipeline binds the bindless table: its own storage target is its own, an
// image left for copying into is a break named for the dispatch.
TEST_F(StateCheckTest, a_bindless_dispatch_checks_all_but_its_storage_targets)
{
    GpuComputePipeline c = compute("store", true);
    ASSERT_EQ(gpu_compute_pipeline_status(c), 1u);
    const u32 before = vulkan_validation_errors();
    LogWatch log;
    gpu_begin_frame();
    gpu_texture_barrier(b, GPU_USAGE_COPY_DEST);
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
    gpu_destroy_compute_pipeline(c);
}

// Every layout but the read-only one the bindless descriptor names is a break, at the first
// subresource and at any other: undefined, general and attachment layouts as much as the write
// and copy ones. The states are set on the record alone; nothing is recorded in them.
TEST_F(StateCheckTest, every_layout_but_the_descriptors_is_a_break)
{
    GpuStorageTextureDesc d{GPU_TEXTURE_2D, GPU_TEXTURE_FORMAT_RGBA8, 8, 8, 0, 0, 2, "mips"};
    GpuTexture mips = gpu_make_storage_texture(&d);
    ASSERT_NE(mips.id, 0u);
    struct Case {
        u32 state;
        const char *name;  // null: readable
    } cases[] = {
        {VULKAN_STATE_COMMON, "COMMON"},
        {VULKAN_STATE_GENERIC_READ, nullptr},
        {VULKAN_STATE_UNORDERED_ACCESS, "UNORDERED_ACCESS"},
        {VULKAN_STATE_RENDER_TARGET, "RENDER_TARGET"},
        {VULKAN_STATE_DEPTH_WRITE, "DEPTH_WRITE"},
        {VULKAN_STATE_DEPTH_READ, nullptr},
        {VULKAN_STATE_SHADER_RESOURCE, nullptr},
        {VULKAN_STATE_INDIRECT_ARGUMENT, "INDIRECT_ARGUMENT"},
        {VULKAN_STATE_COPY_SOURCE, "COPY_SOURCE"},
        {VULKAN_STATE_COPY_DEST, "COPY_DEST"},
        {VULKAN_STATE_RESOLVE_SOURCE, "RESOLVE_SOURCE"},
        {VULKAN_STATE_RESOLVE_DEST, "RESOLVE_DEST"},
        {VULKAN_STATE_PRESENT, "PRESENT"},
        {VULKAN_STATE_SHADING_RATE_SOURCE, "SHADING_RATE_SOURCE"},
        {VULKAN_STATE_SHADER_READ_GENERAL, "SHADER_READ_GENERAL"},
        {VULKAN_STATE_RENDER_TARGET_GENERAL, "RENDER_TARGET_GENERAL"},
    };
    for (const Case &c : cases) {
        for (u32 mip = 0; mip < 2; mip++) {
            SCOPED_TRACE(std::string(c.name ? c.name : "readable") + " at mip " + std::to_string(mip));
            u32 *st = handle_array_get(&g_gpu->textures, mips.id)->states;
            const u32 before = vulkan_validation_errors();
            LogWatch log;
            st[mip] = c.state;
            gpu_begin_frame();
            pass(probe);
            gpu_end_frame();
            st[mip] = VULKAN_STATE_SHADER_RESOURCE;
            const u32 want = c.name ? 1u : 0u;
            EXPECT_EQ(log.count(k_tail), want) << log.text();
            if (c.name) {
                const std::string line = std::string("image 'mips' is in ") + c.name + " (mip " + std::to_string(mip) +
                                         " layer 0) at pass 'probe'";
                EXPECT_EQ(log.count(line), 1u) << line << "\n" << log.text();
            }
            EXPECT_EQ(vulkan_validation_errors() - before, want);
            expect_validation_errors();
            vulkan_state_check_reset();
        }
    }
    gpu_destroy_texture(mips);
}

// What no upload fills starts in the layout the descriptor names, every subresource of it: a
// shader may reach it through its slot before anything writes it.
TEST_F(StateCheckTest, images_no_upload_fills_start_readable)
{
    GpuRenderTargetDesc rd{};
    rd.name = "fresh";
    rd.width = rd.height = 8;
    rd.mip_levels = 3;
    rd.needs_depth = 1;
    GpuRenderTarget fresh = gpu_make_render_target(&rd);
    ASSERT_NE(fresh.id, 0u);
    extra.push_back(fresh);
    GpuTexture copy = gpu_make_target_copy_texture(probe, 8, 8);
    ASSERT_NE(copy.id, 0u);
    const struct {
        const char *what;
        GpuTexture texture;
    } cases[] = {
        {"render target colour", gpu_get_render_target_color(fresh, 0)},
        {"render target depth", gpu_get_render_target_depth(fresh)},
        {"target copy", copy},
        {"storage texture", a},
    };
    for (const auto &c : cases) {
        const VulkanTexture *t = handle_array_get(&g_gpu->textures, c.texture.id);
        ASSERT_NE(t, nullptr) << c.what;
        for (u32 sub = 0; sub < t->mips * t->layers; sub++) {
            EXPECT_EQ(t->states[sub], (u32)VULKAN_STATE_SHADER_RESOURCE) << c.what << " subresource " << sub;
        }
    }
    const u32 before = vulkan_validation_errors();
    LogWatch log;
    gpu_begin_frame();
    pass(probe);
    gpu_end_frame();
    EXPECT_EQ(log.count(k_tail), 0u) << log.text();
    EXPECT_EQ(vulkan_validation_errors(), before);
    gpu_destroy_texture(copy);
}

// A storage image's mips are held apart: a bindless dispatch writing mip 1 finds mip 0, written
// by the dispatch before, back in sampling, and another mip of its image left for writing after
// its bindings is a break it names; a dispatch that samples the other mips of the image it
// writes leaves them in the general layout only while it runs.
TEST_F(StateCheckTest, a_dispatch_holds_only_the_mips_it_binds)
{
    GpuComputePipeline store = compute("store", true), mip = compute("mip", false);
    GpuStorageTextureDesc d{GPU_TEXTURE_2D, GPU_TEXTURE_FORMAT_RGBA8, 8, 8, 0, 0, 2, "chain"};
    GpuTexture chain = gpu_make_storage_texture(&d);
    ASSERT_NE(chain.id, 0u);
    const u32 before = vulkan_validation_errors();
    LogWatch log;
    gpu_begin_frame();
    gpu_apply_compute_pipeline(store);
    dispatch(chain, 0);
    dispatch(chain, 1);
    EXPECT_EQ(states(chain)[0], (u32)VULKAN_STATE_SHADER_RESOURCE) << "written by the dispatch before";
    EXPECT_EQ(states(chain)[1], (u32)VULKAN_STATE_UNORDERED_ACCESS);
    GpuComputeBindings one{};
    one.storage_images[0] = {chain, 1};
    one.storage_image_count = 1;
    gpu_apply_compute_bindings(&one);
    gpu_texture_barrier_subresource(chain, 0, 1, GPU_USAGE_STORAGE_WRITE);  // not what it binds
    gpu_dispatch(1, 1, 1);
    EXPECT_EQ(log.count("image 'chain' is in UNORDERED_ACCESS (mip 0 layer 0) at dispatch 'store'"), 1u) << log.text();
    gpu_apply_compute_pipeline(mip);
    GpuComputeBindings bind{};
    bind.storage_images[0] = {chain, 1};
    bind.storage_image_count = 1;
    bind.textures[0] = chain;
    bind.texture_count = 1;
    gpu_apply_compute_bindings(&bind);
    const u32 level = 1;
    gpu_set_push_constants(&level, 4);
    gpu_dispatch(1, 1, 1);
    EXPECT_EQ(states(chain)[0], (u32)VULKAN_STATE_SHADER_READ_GENERAL);
    pass(probe);
    gpu_end_frame();
    for (u32 m = 0; m < 2; m++) EXPECT_EQ(states(chain)[m], (u32)VULKAN_STATE_SHADER_RESOURCE) << "mip " << m;
    EXPECT_EQ(log.count(k_tail), 1u) << log.text();
    EXPECT_EQ(vulkan_validation_errors() - before, 1u);
    expect_validation_errors();
    gpu_destroy_texture(chain);
    gpu_destroy_compute_pipeline(mip);
    gpu_destroy_compute_pipeline(store);
}

// However many storage images dispatches write before a pass, every one is back in sampling
// when it begins: more than the 64 the layer holds at once as well.
TEST_F(StateCheckTest, every_storage_image_written_before_a_pass_goes_back)
{
    GpuComputePipeline store = compute("store", false);
    std::vector<GpuTexture> images;
    for (u32 i = 0; i < 65; i++) images.push_back(storage("many"));
    const u32 before = vulkan_validation_errors();
    LogWatch log;
    gpu_begin_frame();
    gpu_apply_compute_pipeline(store);
    for (GpuTexture t : images) dispatch(t, 0);
    pass(probe);
    gpu_end_frame();
    for (u32 i = 0; i < images.size(); i++) EXPECT_EQ(states(images[i])[0], (u32)VULKAN_STATE_SHADER_RESOURCE) << i;
    EXPECT_EQ(log.count(k_tail), 0u) << log.text();
    EXPECT_EQ(vulkan_validation_errors(), before);
    for (GpuTexture t : images) gpu_destroy_texture(t);
    gpu_destroy_compute_pipeline(store);
}
