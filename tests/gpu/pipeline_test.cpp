// The binding model as layout records, the SPIR-V reader against hand tables, pipelines made
// from the test shaders on lavapipe, and the description rules (blend normalisation, views).
#include "gpu/gpu_fixture.h"
#include "gpu_pipeline_test_shaders.h"
#include "support/death.h"
#include "support/log_watch.h"

#include "engine/gpu/gpu_spirv.h"

#include <string.h>

// Checks pipeline descriptions at three depths. The layout tests turn a description into binding
// records without a device, the reader test compares what spirv_reflect finds in the embedded
// shaders with hand tables, and the fixture tests make real pipelines and look at their records in
// g_gpu. The helpers here fetch embedded code by name and fill a minimal description, which each
// test then changes in the one respect it is about. Refusals are recognised by a zero id or a
// false return together with the logged message.
static const JxShaderCode *shader(const char *name)
{
    const JxShaderCode *c = jx_shaders_gpu_pipeline_test(name);
    EXPECT_NE(c, nullptr) << name;
    return c;
}

// The rest stays zero, so a test sets only what it checks. The name 'test' is what the refusal
// messages quote, and the lengths are in bytes, not words.
static GpuPipelineDesc desc_with(const char *vs, const char *fs)
{
    GpuPipelineDesc d{};
    d.name = "test";
    d.vs_code = shader(vs)->words;
    d.vs_code_len = shader(vs)->size;
    d.fs_code = shader(fs)->words;
    d.fs_code_len = shader(fs)->size;
    return d;
}

static GpuComputePipelineDesc fill_desc() { return fill_compute_desc(shader("fill.comp")); }

// The defaults describe a single texture in space 0; callers name the mode or the space only where
// it matters.
static GpuTextureBindingDesc tex(GpuShaderStage stage, u32 reg, GpuTexBindMode mode = GPU_TEX_BIND_SINGLE,
                                 u32 space = 0)
{
    GpuTextureBindingDesc t{};
    t.stage = stage;
    t.texture_binding = reg;
    t.register_space = space;
    t.bind_mode = mode;
    return t;
}

// Visibility is the union over the whole texture list, not per texture: with one fragment and one
// vertex texture, both bindings are expected to carry both stage bits.
TEST(PipelineLayout, texture_visibility)
{
    struct Case {
        const char *what;
        std::vector<GpuShaderStage> stages;
        VkShaderStageFlags want;
    };
    const Case cases[] = {
        {"fragment only", {GPU_STAGE_FRAGMENT, GPU_STAGE_FRAGMENT}, VK_SHADER_STAGE_FRAGMENT_BIT},
        {"one vertex among fragment", {GPU_STAGE_FRAGMENT, GPU_STAGE_VERTEX},
         VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT},
        {"vertex only", {GPU_STAGE_VERTEX}, VK_SHADER_STAGE_VERTEX_BIT},
        {"vertex and fragment in one", {GPU_STAGE_VERTEX_FRAGMENT}, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT},
    };
    for (const Case &c : cases) {
        GpuPipelineDesc d{};
        // The texture's position in the list is its register, which the lookup below relies on.
        for (u32 i = 0; i < c.stages.size(); i++) d.texture_bindings[d.texture_binding_count++] = tex(c.stages[i], i);
        VulkanLayout l;
        ASSERT_TRUE(vulkan_build_layout(&d, &l)) << c.what;
        for (u32 i = 0; i < c.stages.size(); i++) {
            // A texture's binding number is its register plus VULKAN_BIND_TEXTURE, so registers of
            // other kinds do not collide with it.
            const VulkanLayoutBinding *b = vulkan_layout_find(&l, VULKAN_BIND_TEXTURE + i);
            ASSERT_NE(b, nullptr);
            EXPECT_EQ(b->stages, c.want) << c.what;
        }
    }
}

// One description is changed step by step and its layout rebuilt each time, so every step depends
// on what the earlier ones left in d.
TEST(PipelineLayout, samplers_and_the_bindless_set)
{
    GpuPipelineDesc d{};
    d.sampler_bindings[0] = {GPU_STAGE_FRAGMENT, GPU_SAMPLER_LINEAR, 1, 0};
    d.sampler_bindings[1] = {GPU_STAGE_FRAGMENT, GPU_SAMPLER_NEAREST, 1, 0};  // same register and space
    d.sampler_binding_count = 2;
    VulkanLayout l;
    ASSERT_TRUE(vulkan_build_layout(&d, &l));
    EXPECT_EQ(l.count, 1u);
    // Two samplers on the same register and space collapse into one binding, and the first one
    // listed decides the kind: LINEAR stays, NEAREST is dropped.
    EXPECT_EQ(vulkan_layout_find(&l, VULKAN_BIND_SAMPLER + 1)->sampler, (u32)GPU_SAMPLER_LINEAR);
    // Different spaces are two samplers, until the bindless heap moves both to space 2.
    d.sampler_bindings[1].register_space = 5;
    LogWatch log;
    EXPECT_FALSE(vulkan_build_layout(&d, &l)) << "two samplers on one binding";
    EXPECT_EQ(log.count("has two bindings on a sampler register 1; refused"), 1u) << log.text();
    d.has_srv_heap = 1;
    ASSERT_TRUE(vulkan_build_layout(&d, &l));
    EXPECT_EQ(l.count, 1u);
    // The heap flag alone does not bring in the bindless set; a texture binding in bindless mode
    // does, as the next step shows.
    EXPECT_FALSE(l.bindless);
    d.texture_bindings[0] = tex(GPU_STAGE_FRAGMENT, 0, GPU_TEX_BIND_BINDLESS);
    d.texture_binding_count = 1;
    ASSERT_TRUE(vulkan_build_layout(&d, &l));
    EXPECT_TRUE(l.bindless);

    GpuComputePipelineDesc c{};
    c.bindless_textures = 1;
    ASSERT_TRUE(vulkan_build_compute_layout(&c, &l));
    EXPECT_TRUE(l.bindless) << "the bindless set without any texture binding";
    c.sampler_bindings[0] = {GPU_STAGE_COMPUTE, GPU_SAMPLER_LINEAR, 0, 0};
    c.sampler_binding_count = 1;
    ASSERT_TRUE(vulkan_build_compute_layout(&c, &l));
    // The hash is compared across two layouts that differ in the sampler kind alone. Were the kind
    // left out of it, two pipelines with different samplers would share a key.
    u64 h1 = vulkan_layout_hash(&l);
    c.sampler_bindings[0].sampler_type = GPU_SAMPLER_LINEAR_CLAMP;
    ASSERT_TRUE(vulkan_build_compute_layout(&c, &l));
    EXPECT_NE(vulkan_layout_hash(&l), h1) << "a sampler kind changes the key";
}

// Breaks one rule at a time and repairs it before the next, so each message can be tied to a
// single cause.
TEST(PipelineLayout, outside_descriptions_are_checked)
{
    LogWatch log;
    GpuPipelineDesc d{};
    d.name = "cooked";
    d.uniform_blocks[0] = {GPU_STAGE_VERTEX, 16, 32, 0, 0};
    d.uniform_block_count = 1;
    VulkanLayout l;
    EXPECT_FALSE(vulkan_build_layout(&d, &l));
    EXPECT_EQ(log.count("gpu_make_pipeline: 'cooked' puts a uniform block at register 32 (31 at most); refused"), 1u);
    // Register 0 is in range again. Only the count says 33 now; a single entry is filled in, so
    // the refusal rests on the count.
    d.uniform_blocks[0].binding = 0;
    d.uniform_block_count = 33;
    EXPECT_FALSE(vulkan_build_layout(&d, &l));
    EXPECT_EQ(log.count("gpu_make_pipeline: 'cooked' lists 33 uniform blocks; 32 at most; refused"), 1u);
    d.uniform_block_count = 2;
    // Unlike samplers, which merge, two uniform blocks on one register are refused even when the
    // entries are identical.
    d.uniform_blocks[1] = d.uniform_blocks[0];
    EXPECT_FALSE(vulkan_build_layout(&d, &l));
    EXPECT_EQ(log.count("has two bindings on a uniform block register 0"), 1u);
}

// The model column holds SPIR-V execution models: 0 is vertex, 4 fragment and 5 compute. Bindings
// are the numbers in the module, not registers: the buffer at register 0 of fill.comp appears as
// binding 64, and the sampler at register 0 of bindless.frag as binding 160.
TEST(Spirv, the_reader_matches_hand_tables)
{
    struct Want {
        u32 set, binding;
        SpirvResourceKind kind;
        u32 count;
    };
    struct Case {
        const char *name;
        u32 model;
        std::vector<Want> resources;
        b32 push, view_index;
    };
    const Case cases[] = {
        {"triangle.vert", 0, {}, 0, 0},
        {"white.frag", 4, {}, 0, 0},
        {"flat.frag", 4, {{0, 0, SPIRV_UNIFORM_BUFFER, 1}}, 0, 0},
        {"bindless.frag", 4, {{1, 0, SPIRV_SAMPLED_IMAGE, 0}, {0, 160, SPIRV_SAMPLER, 1}}, 1, 0},
        {"multiview.vert", 0, {}, 0, 1},
        {"fill.comp", 5, {{0, 64, SPIRV_STORAGE_BUFFER, 1}}, 0, 0},
    };
    for (const Case &c : cases) {
        const JxShaderCode *code = shader(c.name);
        SpirvInterface si;
        ASSERT_TRUE(spirv_reflect(code->words, code->size, &si)) << c.name;
        EXPECT_TRUE(si.has_main);
        EXPECT_EQ(si.execution_model, c.model) << c.name;
        EXPECT_EQ(si.push_constants, c.push) << c.name;
        EXPECT_EQ(si.uses_view_index, c.view_index) << c.name;
        // Equal counts, with each wanted resource found below, also rule out extra ones. The
        // search leaves the reader free to list them in another order.
        ASSERT_EQ(si.resource_count, c.resources.size()) << c.name;
        for (const Want &w : c.resources) {
            bool found = false;
            for (u32 i = 0; i < si.resource_count; i++) {
                const SpirvResource &r = si.resources[i];
                found |= r.set == w.set && r.binding == w.binding && r.kind == w.kind && r.count == w.count;
            }
            EXPECT_TRUE(found) << c.name << " set " << w.set << " binding " << w.binding;
        }
    }
    // Truncated or foreign bytes read as nothing.
    const JxShaderCode *code = shader("flat.frag");
    SpirvInterface si;
    // 16 bytes are fewer than the five words (20 bytes) of a SPIR-V header.
    EXPECT_FALSE(spirv_reflect(code->words, 16, &si));
    // A copy, since the embedded words are const. Word 5 is the first after the header; the high
    // half of an instruction's first word is its length in words, so only the length is falsified
    // and the opcode stays.
    std::vector<u32> cut(code->words, code->words + code->size / 4);
    cut[5] = 0xFFFF0000u | (cut[5] & 0xFFFF);  // an instruction that runs past the end
    EXPECT_FALSE(spirv_reflect(cut.data(), cut.size() * 4, &si));
}

using PipelineTest = GpuTest;

// Makes one pipeline of each sort and keeps all five alive until the frame counter has been read.
// The records are looked up by handle to see which defaults were filled in.
TEST_F(PipelineTest, pipelines_from_the_test_shaders)
{
    init_headless();
    // Only its shaders set: triangles, GREATER, one target of the swapchain format, one sample.
    GpuPipelineDesc plain = desc_with("triangle.vert", "white.frag");
    GpuPipeline p = gpu_make_pipeline(&plain);
    ASSERT_NE(p.id, 0u);
    VulkanPipeline *rec = handle_array_get(&g_gpu->pipelines, p.id);
    EXPECT_EQ(rec->color_count, 1u);
    EXPECT_EQ(rec->color_formats[0], VK_FORMAT_B8G8R8A8_SRGB);
    EXPECT_EQ(rec->sample_count, 1u);
    EXPECT_EQ(rec->depth_format, VK_FORMAT_UNDEFINED);
    EXPECT_EQ(gpu_pipeline_status(p), 1u);

    GpuPipelineDesc flat = desc_with("triangle.vert", "flat.frag");
    flat.uniform_blocks[0] = {GPU_STAGE_FRAGMENT, 16, 0, 0, 0};
    flat.uniform_block_count = 1;
    // No depth format is named, yet with depth in use the record shows D32_SFLOAT, where the plain
    // pipeline above stayed UNDEFINED.
    flat.depth_test = 1;
    flat.depth_write = 1;
    flat.color_attachment_count = 2;
    flat.color_formats[0] = GPU_TEXTURE_FORMAT_RGBA16F;
    flat.color_formats[1] = GPU_TEXTURE_FORMAT_RGBA8;
    flat.sample_count = 4;
    GpuPipeline f = gpu_make_pipeline(&flat);
    ASSERT_NE(f.id, 0u);
    EXPECT_EQ(handle_array_get(&g_gpu->pipelines, f.id)->depth_format, VK_FORMAT_D32_SFLOAT);

    GpuPipelineDesc bl = desc_with("triangle.vert", "bindless.frag");
    bl.has_srv_heap = 1;
    bl.texture_bindings[0] = tex(GPU_STAGE_FRAGMENT, 0, GPU_TEX_BIND_BINDLESS);
    bl.texture_binding_count = 1;
    bl.sampler_bindings[0] = {GPU_STAGE_FRAGMENT, GPU_SAMPLER_LINEAR, 0, 0};
    bl.sampler_binding_count = 1;
    // bindless.frag has push constants, as the reader's table says, so the description has to give
    // their size and stage.
    bl.push_constants_size = 4;
    bl.push_constants_stage = GPU_STAGE_FRAGMENT;
    GpuPipeline b = gpu_make_pipeline(&bl);
    EXPECT_NE(b.id, 0u);

    GpuPipelineDesc mv = desc_with("triangle.vert", "white.frag");
    mv.multiview_vs_code = shader("multiview.vert")->words;
    mv.multiview_vs_code_len = shader("multiview.vert")->size;
    // The multiview code must be in place before this call: without it, a request for 2 views is
    // refused and the description stays as it was.
    ASSERT_TRUE(gpu_pipeline_desc_set_view_count(&mv, 2));
    GpuPipeline m = gpu_make_pipeline(&mv);
    ASSERT_NE(m.id, 0u);
    EXPECT_EQ(handle_array_get(&g_gpu->pipelines, m.id)->view_count, 2u);

    GpuComputePipelineDesc cd = fill_desc();
    GpuComputePipeline c = gpu_make_compute_pipeline(&cd);
    ASSERT_NE(c.id, 0u);
    EXPECT_EQ(gpu_compute_pipeline_status(c), 1u);

    gpu_begin_frame();
    gpu_end_frame();
    gpu_begin_frame();
    // Four graphics pipelines and one compute pipeline make 5.
    EXPECT_EQ(gpu_frame_counters().pipelines, 5u);
    gpu_end_frame();
    for (GpuPipeline x : {p, f, b, m}) gpu_destroy_pipeline(x);
    gpu_destroy_compute_pipeline(c);
    // Status 2 answers for a destroyed pipeline and for the zero handle alike; a usable pipeline
    // answered 1 above.
    EXPECT_EQ(gpu_pipeline_status(p), 2u);
    EXPECT_EQ(gpu_pipeline_status(GpuPipeline{}), 2u);
    gpu_begin_frame();
    EXPECT_EQ(gpu_frame_counters().pipelines, 0u);
    gpu_end_frame();
}

// Coverage adds a second colour output and a twin pipeline to the tile pipeline; without it there
// is one output and the twin handle stays null. The mode is 1 in both cases.
TEST_F(PipelineTest, tile_stage_zero_with_coverage_has_a_twin)
{
    init_headless();
    for (b32 coverage : {0, 1}) {
        GpuPipelineDesc d = desc_with("triangle.vert", "white.frag");
        d.tile_pass = 1;
        d.tile_format = GPU_TEXTURE_FORMAT_RGBA16F;
        d.tile_coverage = coverage;
        GpuPipeline p = gpu_make_pipeline(&d);
        ASSERT_NE(p.id, 0u);
        VulkanPipeline *r = handle_array_get(&g_gpu->pipelines, p.id);
        EXPECT_EQ(r->tile_mode, 1u);
        EXPECT_EQ(r->color_count, coverage ? 2u : 1u);
        EXPECT_EQ(r->twin != VK_NULL_HANDLE, (bool)coverage);
        gpu_destroy_pipeline(p);
    }
}

// Every refusal must come back as a zero id and a log line, with the program still running. One
// LogWatch spans the whole test, so the counts add up over its steps.
TEST_F(PipelineTest, refusals)
{
    init_headless();
    LogWatch log;
    // flat.frag reads a uniform buffer at set 0 binding 0, and the description must list whatever
    // the shader uses.
    GpuPipelineDesc missing = desc_with("triangle.vert", "flat.frag");  // no uniform block listed
    EXPECT_EQ(gpu_make_pipeline(&missing).id, 0u);
    EXPECT_EQ(log.count("gpu_make_pipeline: 'test' shader uses set 0 binding 0 (uniform buffer), which its "
                        "description lacks; refused"),
              1u)
        << log.text();

    std::vector<u32> bad(shader("white.frag")->words, shader("white.frag")->words + shader("white.frag")->size / 4);
    // Word 0 is the SPIR-V magic number; with another value the words are no module, though the
    // rest is intact.
    bad[0] = 0x12345678;
    struct Case {
        const void *code;
        u32 len;
    };
    // A wrong magic number, a length of 22 that is no multiple of 4, and an empty module: all
    // three end in the same message, hence the count of 3.
    const Case cases[] = {{bad.data(), (u32)bad.size() * 4}, {shader("white.frag")->words, 22},
                          {shader("white.frag")->words, 0}};
    for (const Case &c : cases) {
        GpuPipelineDesc d = desc_with("triangle.vert", "white.frag");
        d.fs_code = c.code;
        d.fs_code_len = c.len;
        EXPECT_EQ(gpu_make_pipeline(&d).id, 0u);
    }
    EXPECT_EQ(log.count("vulkan: pipeline shader bytecode is not a SPIR-V module"), 3u);

    GpuPipelineDesc five = desc_with("triangle.vert", "white.frag");
    // Set directly, because gpu_pipeline_desc_set_view_count would refuse it for lack of multiview
    // code and the count would never reach gpu_make_pipeline.
    five.view_count = 5;
    EXPECT_EQ(gpu_make_pipeline(&five).id, 0u);
    EXPECT_EQ(log.count("gpu_make_pipeline: 'test' asks for 5 views, gpu_max_view_count() is 4; refused"), 1u);
    // Lowers the device's limit by hand to stand for a device without multiview, and puts it back
    // to 4 afterwards. The message must quote the current limit.
    g_gpu->max_view_count = 1;
    five.view_count = 2;
    EXPECT_EQ(gpu_make_pipeline(&five).id, 0u);
    EXPECT_EQ(log.count("asks for 2 views, gpu_max_view_count() is 1; refused"), 1u);
    g_gpu->max_view_count = 4;
    gpu_begin_frame();
    EXPECT_EQ(gpu_frame_counters().pipelines, 0u) << "refusals count nothing";
    gpu_end_frame();
}

TEST(PipelineDesc, blend_normalisation)
{
    GpuPipelineDesc d{};
    d.color_attachment_count = 3;
    // The shader writes target 0 only. Targets 1 and 2 therefore end with mask 0x10, while target
    // 0 keeps its own 0x7.
    d.fs_output_mask = 0b001;
    d.blend = {1, GPU_BLEND_SRC_ALPHA, GPU_BLEND_ONE_MINUS_SRC_ALPHA, GPU_BLEND_OP_ADD, GPU_BLEND_ONE, GPU_BLEND_ZERO,
               GPU_BLEND_OP_ADD};
    d.color_write_mask[0] = 0x7;
    gpu_pipeline_desc_normalize_blend(&d);
    EXPECT_TRUE(d.independent_blend);
    for (u32 i = 0; i < 3; i++) EXPECT_EQ(memcmp(&d.blend_attachments[i], &d.blend, sizeof d.blend), 0) << i;
    EXPECT_EQ(d.color_write_mask[0], 0x7);
    EXPECT_EQ(d.color_write_mask[1], 0x10);
    EXPECT_EQ(d.color_write_mask[2], 0x10);

    GpuPipelineDesc keep{};
    // Source factor zero and destination factor one give 0 * source + 1 * destination, the
    // destination unchanged. The mask becomes 0x10 and not 0, which is what a description that
    // sets no mask holds. Target 0 is handled although the attachment count is 0.
    keep.blend = {1, GPU_BLEND_ZERO, GPU_BLEND_ONE, GPU_BLEND_OP_ADD, GPU_BLEND_ZERO, GPU_BLEND_ONE, GPU_BLEND_OP_ADD};
    GpuPipelineDesc off = keep;
    off.blend.enabled = 0;
    gpu_pipeline_desc_normalize_blend(&keep);
    EXPECT_EQ(keep.color_write_mask[0], 0x10) << "a blend that keeps the destination writes nothing";
    // Kept to compare the whole description, so that a change to any other field would show too.
    GpuPipelineDesc before = off;
    gpu_pipeline_desc_normalize_blend(&off);
    EXPECT_EQ(memcmp(&before, &off, sizeof off), 0) << "disabled: unchanged";
}

TEST(PipelineDesc, view_count_and_layered_swaps)
{
    static const u32 plain[1] = {1}, multi[1] = {2};
    GpuPipelineDesc d{};
    d.vs_code = plain;
    EXPECT_FALSE(gpu_pipeline_desc_set_view_count(&d, 2)) << "no multiview code";
    EXPECT_EQ(d.view_count, 0u);
    // An old count of 3 must not survive a request for one view, which is stored as 0.
    d.view_count = 3;
    EXPECT_TRUE(gpu_pipeline_desc_set_view_count(&d, 1));
    EXPECT_EQ(d.view_count, 0u);
    d.multiview_vs_code = multi;
    d.multiview_vs_code_len = 4;
    EXPECT_TRUE(gpu_pipeline_desc_set_view_count(&d, 2));
    EXPECT_EQ(d.vs_code, multi);
    EXPECT_TRUE(d.uses_view_index);
    // The first request failed for lack of multiview code. This one passes without it because the
    // swap has already been made.
    d.multiview_vs_code = nullptr;
    EXPECT_TRUE(gpu_pipeline_desc_set_view_count(&d, 4)) << "after the swap only the count changes";
    EXPECT_EQ(d.view_count, 4u);

    GpuComputePipelineDesc c{};
    c.code = plain;
    // Asking for the plain variant succeeds without multiview code; asking for the layered one
    // needs it until the swap is done.
    EXPECT_TRUE(gpu_compute_desc_select_multiview(&c, 0));
    EXPECT_FALSE(gpu_compute_desc_select_multiview(&c, 1));
    c.multiview_code = multi;
    c.multiview_code_len = 4;
    EXPECT_TRUE(gpu_compute_desc_select_multiview(&c, 1));
    EXPECT_EQ(c.code, multi);
    EXPECT_TRUE(gpu_compute_desc_select_multiview(&c, 1)) << "already swapped";
}

using PipelineDeathTest = GpuTest;

TEST_F(PipelineDeathTest, the_wrong_destroy_stops_and_a_stale_handle_warns)
{
    init_headless();
    GpuComputePipelineDesc cd = fill_desc();
    GpuComputePipeline c = gpu_make_compute_pipeline(&cd);
    ASSERT_NE(c.id, 0u);
    // Puts the compute pipeline's id into the other handle type; the id itself must give the
    // mix-up away. EXPECT_DEATH runs the call in a child process, so c is still alive here
    // afterwards.
    EXPECT_DEATH(gpu_destroy_pipeline(GpuPipeline{c.id}),
                 literal_regex("assert triggered: gpu_destroy_pipeline called with compute pipeline - use "
                               "gpu_destroy_compute_pipeline instead"));
    gpu_destroy_compute_pipeline(c);
    LogWatch log;
    // The handle is stale now. This is logged and the program goes on, unlike the wrong kind of
    // destroy above.
    gpu_destroy_compute_pipeline(c);
    EXPECT_EQ(log.count("gpu_destroy_compute_pipeline: invalid pipeline handle"), 1u);
}
