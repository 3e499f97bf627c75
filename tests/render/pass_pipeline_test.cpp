// Pass pipelines without a device: the scene formats per path, the per-stage rules, block
// semantics by name, the stereo _SceneParams check, output coverage in TILE and the messages
// for storage blocks nothing supplies.
#include "support/death.h"
#include "support/log_watch.h"
#include "support/renderer_fixture.h"

#include "engine/rendering/renderer_pipelines.h"
#include "lib/reflect.h"

#include <gtest/gtest.h>

#include <string.h>

namespace {

using PassPipelineTest = RendererTest;
using PassPipelineDeathTest = RendererTest;

// The formats are checked on both sides: in the pipeline description and in the pass format the
// renderer reports for the opaque phase. A pipeline must match the targets of the pass it is used
// in, so a change to one side alone fails here.
TEST_F(PassPipelineTest, the_scene_passes_take_one_three_or_six_targets_by_path)
{
    // count is the number of targets expected and also bounds the comparison. Slots of formats
    // past it are zero from the initialiser and are not compared.
    struct Case {
        u32 gbuffer, taau, count;
        GpuTextureFormat formats[6];
    } cases[] = {
        {0, 0, 1, {GPU_TEXTURE_FORMAT_R11G11B10F}},
        {1, 0, 3, {GPU_TEXTURE_FORMAT_R11G11B10F, GPU_TEXTURE_FORMAT_RG16F, GPU_TEXTURE_FORMAT_RGBA8}},
        {1, 1, 6,
         {GPU_TEXTURE_FORMAT_R11G11B10F, GPU_TEXTURE_FORMAT_RG16F, GPU_TEXTURE_FORMAT_RG8, GPU_TEXTURE_FORMAT_R32F,
          GPU_TEXTURE_FORMAT_R8, GPU_TEXTURE_FORMAT_R11G11B10F}},
    };
    make();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.count);
        // The flags go into the renderer as well as into the setup call below, because
        // renderer_phase_pass_format takes just the renderer and a phase.
        r->gbuffer_enabled = c.gbuffer;
        r->taau_enabled = c.taau;
        GpuPipelineDesc d{};
        renderer_setup_scene_pipeline(r, &d, c.gbuffer, c.taau, 0, 0, 0);
        RendererPassFormat f = renderer_phase_pass_format(r, RENDERER_PHASE_HDR_OPAQUE);
        ASSERT_EQ(d.color_attachment_count, c.count);
        EXPECT_EQ(f.color_count, c.count);
        for (u32 i = 0; i < c.count; i++) {
            EXPECT_EQ(d.color_formats[i], c.formats[i]) << i;
            EXPECT_EQ(f.color_formats[i], (u32)c.formats[i]) << i;
        }
        EXPECT_EQ(f.has_depth, 1u);
        EXPECT_EQ(f.sample_count, 1u);
    }
}

TEST_F(PassPipelineTest, stage_rules_override_what_the_material_asks)
{
    make();
    r->sample_count = 4;
    GpuPipelineDesc d{};
    // The inputs are the opposite of what the background stage must end with, so a setup that left
    // the fields alone would fail.
    d.depth_test = d.depth_write = 1;
    d.cull_mode = GPU_CULL_BACK;
    renderer_setup_phase_pipeline(r, RENDERER_PHASE_HDR_BACKGROUND, &d);
    EXPECT_FALSE(d.depth_test);
    EXPECT_FALSE(d.depth_write);
    EXPECT_EQ(d.cull_mode, GPU_CULL_NONE);
    EXPECT_EQ(d.sample_count, 4u);

    // Two sides of one rule: the transparent pipeline loses its depth write, and the pass declares
    // its depth read-only. A pipeline that still wrote depth would not fit that pass.
    GpuPipelineDesc t{};
    t.depth_write = 1;
    renderer_setup_phase_pipeline(r, RENDERER_PHASE_HDR_TRANSPARENT, &t);
    EXPECT_FALSE(t.depth_write);
    EXPECT_EQ(renderer_phase_pass_format(r, RENDERER_PHASE_HDR_TRANSPARENT).depth_read_only, 1u);

    // A switch being prepared builds for its candidate count.
    r->pending_sample_count = 2;
    // The active count is still 4 here, so getting 2 shows that the pending count wins while the
    // switch is prepared.
    r->sample_prepare_active = 1;
    GpuPipelineDesc o{};
    renderer_setup_phase_pipeline(r, RENDERER_PHASE_HDR_OPAQUE, &o);
    EXPECT_EQ(o.sample_count, 2u);

    GpuPipelineDesc s{};
    s.texture_binding_count = 1;
    // The texture binding is visible to the vertex stage too, which goes with the vs_uses_bindless
    // check below.
    s.texture_bindings[0].stage = GPU_STAGE_VERTEX_FRAGMENT;
    renderer_setup_phase_pipeline(r, RENDERER_PHASE_SHADOW, &s);
    EXPECT_EQ(s.color_attachment_count, 0u);
    EXPECT_TRUE(s.depth_clip_disable);
    EXPECT_TRUE(s.vs_uses_bindless);
    EXPECT_EQ(renderer_phase_pass_format(r, RENDERER_PHASE_AFTER_RESOLVE).color_count, 0u);
}

TEST_F(PassPipelineTest, the_depth_prepass_lays_depth_so_scene_pipelines_test_greater_equal)
{
    make();
    r->depth_prepass = 1;
    GpuPipelineDesc d{};
    // Depth write is asked for and must come back off, since the prepass has already stored this
    // depth. The compare has to accept equality, or the surface that laid the depth would fail
    // against its own value.
    d.depth_write = 1;
    renderer_setup_scene_pipeline(r, &d, 0, 0, 0, 0, 0);
    EXPECT_FALSE(d.depth_write);
    EXPECT_EQ(d.depth_compare, GPU_COMPARE_GREATER_EQUAL);
    GpuPipelineDesc t{};
    // This description starts with depth_write 0, so the setup itself has to turn the write on for
    // these arguments, even with the prepass enabled.
    renderer_setup_scene_pipeline(r, &t, 0, 0, 1, 0, 1);
    EXPECT_TRUE(t.depth_write);
}

TEST_F(PassPipelineTest, blocks_resolve_by_their_exact_names)
{
    make();
    // The lookup goes by the hash of the whole name, case included: _JxLighting is the lighting
    // block, while _jxLighting differs by one letter and falls back to a plain named block. _Wind
    // is not a built-in storage name and so becomes external.
    struct Case {
        const char *name;
        bool storage;
        u32 semantic;
    } cases[] = {
        {"_MaterialData", true, MAT_SRV_MATERIAL_DATA}, {"_MaterialDataFS", true, MAT_SRV_MATERIAL_DATA},
        {"_ShadowDrawBuffer", true, MAT_SRV_SHADOW_INDICES}, {"_Wind", true, MAT_SRV_EXTERNAL},
        {"_JxLighting", false, MAT_UB_LIGHTING},  {"_jxLighting", false, MAT_UB_NAMED},
        {"_SceneParamsFS", false, MAT_UB_SCENE},  {"_DrawParams", false, MAT_UB_DRAW_PARAMS},
    };
    GpuPipelineDesc d{};
    // Storage and uniform names go to separate lists in table order. The check loop walks the same
    // table with one counter per list, s and u, to find each result again.
    for (const Case &c : cases) {
        if (c.storage) d.srv_buffers[d.srv_buffer_count++].name_hash = fnv1a32(c.name);
        else d.uniform_blocks[d.uniform_block_count++].name_hash = fnv1a32(c.name);
    }
    MaterialDesc m{};
    // The garbage fill makes slots the resolver leaves untouched visible.
    memset(m.srv_semantics, 0xEE, sizeof m.srv_semantics);
    renderer_resolve_pipeline_blocks(r, &m, &d);
    u32 s = 0, u = 0;
    for (const Case &c : cases) {
        EXPECT_EQ(c.storage ? m.srv_semantics[s++] : m.ub_semantics[u++], c.semantic) << c.name;
    }
    // s has counted the 4 storage names by now, so this reads the first slot past them. It must be
    // cleared to none instead of keeping the 0xEE fill.
    EXPECT_EQ(m.srv_semantics[s], (u32)MAT_SRV_NONE);
}

TEST_F(PassPipelineTest, a_stereo_pass_needs_a_scene_block_per_view)
{
    make({.view_count = 2});
    LogWatch log;
    GpuPipelineDesc mono{};
    mono.name = "clouds";
    mono.uniform_block_count = 1;
    mono.uniform_blocks[0] = GpuUniformBlockDesc{GPU_STAGE_VERTEX_FRAGMENT, 880, 0, 0, fnv1a32("_SceneParams")};
    renderer_apply_pipeline_view_count(r, &mono);
    EXPECT_EQ(log.count("renderer: pipeline clouds draws in a 2 view pass with a mono _SceneParams (load its "
                        "JX_MULTIVIEW variant)"),
              1u);
    // The mismatch is reported but not repaired: the block stays at its mono size of 880 bytes
    // while the view count still becomes 2.
    EXPECT_EQ(mono.uniform_blocks[0].size, 880u);
    EXPECT_EQ(mono.view_count, 2u);

    static const u32 code[1] = {0x07230203};
    // The copy already carries view_count 2 and the 880 byte block from the first call. What
    // differs is the multiview vertex code, which must replace vs_code and grow the block to one
    // copy per view: 2 x 880 = 1760.
    GpuPipelineDesc multi = mono;
    multi.multiview_vs_code = code;
    multi.multiview_vs_code_len = 4;
    renderer_apply_pipeline_view_count(r, &multi);
    EXPECT_EQ(multi.uniform_blocks[0].size, 1760u);
    EXPECT_EQ(multi.vs_code, (const void *)code);
    // The count is still 1 from the mono call, so the multiview pipeline added no warning.
    EXPECT_EQ(log.count("mono _SceneParams"), 1u);
}

TEST_F(PassPipelineTest, tile_output_coverage_is_written_unless_the_material_adds)
{
    // fs_output_mask has a bit per shader output: 1 is output 0 alone, 3 is outputs 0 and 1. mask1
    // is the write mask expected on attachment 1. The first two cases write the same outputs, but
    // the one that adds to its target gets no warning.
    struct Case {
        const char *name;
        b32 blend;
        GpuBlendFactor dst;
        u32 fs_output_mask;
        u8 mask1;
        u32 warnings;
    } cases[] = {
        {"additive", 1, GPU_BLEND_ONE, 1, 0x10, 0},
        {"opaque_no_coverage", 0, GPU_BLEND_ZERO, 1, 0x10, 1},
        {"opaque_with_coverage", 0, GPU_BLEND_ZERO, 3, 0, 0},
    };
    make({.internal_output_mode = 1});
    r->output_coverage = 1;
    r->output_format = GPU_TEXTURE_FORMAT_RGBA8;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new watch per case keeps the counts apart.
        LogWatch log;
        GpuPipelineDesc d{};
        d.name = c.name;
        d.blend = GpuBlendState{c.blend, GPU_BLEND_ONE, c.dst, GPU_BLEND_OP_ADD, GPU_BLEND_ONE, c.dst, GPU_BLEND_OP_ADD};
        d.fs_output_mask = c.fs_output_mask;
        renderer_setup_scene_pipeline(r, &d, 0, 0, 0, 0, 0);
        EXPECT_TRUE(d.tile_pass);
        EXPECT_TRUE(d.independent_blend);
        EXPECT_EQ(d.color_write_mask[1], c.mask1);
        EXPECT_EQ(d.blend_attachments[1].enabled, c.blend);
        EXPECT_EQ(log.count(std::string("renderer: '") + c.name + "' writes no coverage"), c.warnings);
    }
}

TEST_F(PassPipelineDeathTest, a_feature_block_smaller_than_a_pipeline_declares_stops)
{
    make();
    RendererFeatureDesc fd{};
    fd.name = "wind";
    RendererFeatureHandle h = renderer_add_feature(r, &fd);
    // 64 bytes are set and 128 are asked for below. Setting the short block must succeed, because
    // the size is judged when a pipeline's declared size is known.
    const u8 bytes[64] = {1};
    renderer_set_uniforms(r, h, "_Wind", bytes, sizeof bytes);
    // The lookup passes a hash, so the name in the message has to come from the earlier
    // renderer_set_uniforms call.
    EXPECT_DEATH(renderer_named_uniform_block(r, fnv1a32("_Wind"), 128),
                 literal_regex("renderer: named uniform block _Wind set with 64 bytes, pipeline declares 128"));
}

// Builds a record with two storage slots, the second one external. It stores the hash of the block
// name and not the text, so a message can name the block just when the renderer has learned the
// name elsewhere.
MaterialPipelineRecord external_record(const char *block)
{
    MaterialPipelineRecord p{};
    strcpy(p.name, "water");
    p.srv_slot_count = 2;
    p.srv_semantics[0] = MAT_SRV_BS_DATA;
    p.srv_semantics[1] = MAT_SRV_EXTERNAL;
    p.srv_name_hashes[1] = fnv1a32(block);
    return p;
}

TEST_F(PassPipelineDeathTest, an_unsupplied_storage_block_stops_with_its_name_when_known)
{
    make();
    // Registers _Waves and leaves _Foam unknown. The first message can then print the name, while
    // the second falls back to the slot and the hash.
    renderer_register_block_name(r, "_Waves");
    MaterialPipelineRecord known = external_record("_Waves");
    // Both death checks can use the same bindings, since the dying statement runs in a child
    // process and leaves this copy unchanged.
    GpuBindings b{};
    EXPECT_DEATH(renderer_fill_storage_bindings(r, &known, nullptr, &b),
                 literal_regex("renderer: shader 'water' reads SSBO block '_Waves' and nothing supplied it -- call "
                               "material_set_buffer(r, mat, \"_Waves\", buf) or publish it from a feature"));
    MaterialPipelineRecord unknown = external_record("_Foam");
    EXPECT_DEATH(renderer_fill_storage_bindings(r, &unknown, nullptr, &b),
                 literal_regex("renderer: shader 'water' reads an SSBO block (slot 1, name hash " +
                               std::to_string(fnv1a32("_Foam")) +
                               ") and nothing supplied it -- call material_set_buffer(r, mat, \"<block>\", buf) or "
                               "publish it from a feature"));
}

TEST_F(PassPipelineTest, a_material_buffer_or_a_published_one_supplies_an_external_block)
{
    make();
    RendererFeatureDesc fd{};
    fd.name = "waves";
    RendererFeatureHandle h = renderer_add_feature(r, &fd);
    // The published buffer and the material's own get different ids, so the checks below tell
    // which source was used.
    renderer_feature_publish_buffer(r, h, "_Waves", GpuBuffer{(3ull << 32) | 7});
    MaterialPipelineRecord p = external_record("_Waves");
    GpuBindings b{};
    // With no material given, the external slot falls back to what the feature published under the
    // same name hash.
    renderer_fill_storage_bindings(r, &p, nullptr, &b);
    EXPECT_EQ(b.srv_buffer_count, 2u);
    EXPECT_EQ(b.srv_buffers[1].id, (3ull << 32) | 7);
    RendererMaterial m{};
    m.ext_buf_count = 1;
    m.ext_bufs[0].name_hash = fnv1a32("_Waves");
    m.ext_bufs[0].buffer = GpuBuffer{(5ull << 32) | 1};
    // Both sources now offer _Waves and the material's buffer wins. Filling the same bindings
    // again replaces slot 1.
    renderer_fill_storage_bindings(r, &p, &m, &b);
    EXPECT_EQ(b.srv_buffers[1].id, (5ull << 32) | 1);
}

}  // namespace
