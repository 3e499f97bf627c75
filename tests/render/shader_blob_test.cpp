// The embedded shader blobs and built-in pipelines: headers and layouts, each variant read back
// against the interface tables the renderer's binding rules rely on, the reader's ordering of
// storage buffers, and every variant and description made into a pipeline on lavapipe.
#include "gpu/gpu_fixture.h"

#include "engine/gpu/gpu_spirv.h"
#include "engine/rendering/renderer_shader_blobs.h"
#include "lib/memory.h"
#include "lib/string.h"
#include "support/wait.h"

#include <string.h>
#include <string>
#include <vector>

namespace {

// Finds a blob by its accessor name without the "jx_embedded_" prefix, so "final_mono" looks for
// "jx_embedded_final_mono". The cast is made without looking at the blob's type, so the name has
// to be that of a shader variant: a material shader or the tier table would be read with the wrong
// layout. An unknown name gives null.
const ShaderVariantBlobAsset *variant(const char *accessor)
{
    u32 n;
    const EmbeddedBlob *blobs = renderer_embedded_blobs(&n);
    std::string want = std::string("jx_embedded_") + accessor;
    for (u32 i = 0; i < n; i++) {
        if (want == blobs[i].accessor) return (const ShaderVariantBlobAsset *)blobs[i].data;
    }
    return nullptr;
}

TEST(EmbeddedBlobs, every_blob_has_a_sound_header_and_layout)
{
    u32 n;
    const EmbeddedBlob *blobs = renderer_embedded_blobs(&n);
    // The sum of the `want` column below, 5 + 66 + 1. Adding or dropping an embedded blob means
    // changing this number and the row of its type together, or one of the two checks fails.
    ASSERT_EQ(n, 72u); // with the demo water material and the lit demo variants
    // One row per blob type: the name whose hash the header carries, the layout description to
    // validate against, the expected number of blobs and the number met so far.
    struct Kind {
        const char *type;
        const TypeDesc *desc;
        u32 want;
        u32 seen;
    } kinds[] = {
        {"MaterialShaderBlobAsset", &jx_type_MaterialShaderBlobAsset, 5, 0},
        {"ShaderVariantBlobAsset", &jx_type_ShaderVariantBlobAsset, 66, 0},
        {"GpuTierTableBlob", &jx_type_GpuTierTableBlob, 1, 0},
    };
    for (u32 i = 0; i < n; i++) {
        const BlobAssetHeader *h = (const BlobAssetHeader *)blobs[i].data;
        // The blobs are used in place by casting their address to the asset types, with no copy to
        // an aligned buffer, so the embedded bytes themselves must start on a 16-byte boundary.
        EXPECT_EQ((uintptr_t)blobs[i].data % 16, 0u) << blobs[i].accessor;
        EXPECT_EQ(h->magic, BLOB_MAGIC) << blobs[i].accessor;
        EXPECT_EQ(h->version, 23u) << blobs[i].accessor;
        // The header's own size has to equal the size in the list, so neither trailing bytes nor a
        // cut-off blob goes unnoticed.
        EXPECT_EQ(h->asset_size, blobs[i].size) << blobs[i].accessor;
        EXPECT_EQ(h->flags, 0u) << blobs[i].accessor;
        EXPECT_EQ(h->layout_hash, 0u) << blobs[i].accessor;
        EXPECT_EQ(h->dependencies.size, 0u) << blobs[i].accessor;
        // The header stores only a hash of the type name, so the type is found by hashing each
        // candidate. The assertion stops the test on an unknown hash, as the lines after it use
        // the row through the pointer.
        Kind *k = nullptr;
        for (Kind &c : kinds) {
            if (h->asset_type_hash == fnv1a32(c.type)) k = &c;
        }
        ASSERT_NE(k, nullptr) << blobs[i].accessor << ": unknown type hash";
        k->seen++;
        EXPECT_EQ(blob_validate(blobs[i].data, blobs[i].size, k->desc), 1u) << blobs[i].accessor;
    }
    for (const Kind &k : kinds) EXPECT_EQ(k.seen, k.want) << k.type;
    // The accessors reach the same bytes as the list.
    EXPECT_EQ((const void *)jx_embedded_standard_static_forward_mono(), (const void *)variant("standard_static_forward_mono"));
    EXPECT_EQ(jx_embedded_gpu_tier_table()->header.asset_type_hash, fnv1a32("GpuTierTableBlob"));
}

// ---- The interface tables, written out independently of the build step. ----

enum Family { LIT, FINAL, ATMOSPHERE, SKYBOX };

// One shader variant and the parameters from which the expected_* functions below derive its whole
// interface. Family and view count settle most of it; the remaining fields hold what differs
// inside a family.
struct Expect {
    const char *accessor;
    Family family;
    u32 views;
    // Bit i stands for fragment output i: 0x1 is one colour output, 0x3 two, 0x7 three and 0x3F
    // six.
    u32 mask;
    // Expected tile_input: 0 for no tile read, 1 for the one-sample form and 2 for the
    // multisampled one. The _cov rows have 4 added to these, giving 5 and 6.
    u32 tile;
    // Each character is one binding number, looked up with strchr, so only single-digit bindings
    // can be written this way. Read for the LIT family only.
    const char *extra_buffers;  // e.g. "5" skinned, "67" blendshape
    bool array_table;           // the bindless 2D-array table
};

// These 59 rows are part of the 66 variant blobs counted above; a variant without a row gets the
// header and layout checks but neither the interface check nor the compile test. A new row also
// needs the count asserted in read_back_they_match_the_interface_tables.
const Expect k_expect[] = {
    {"standard_static_forward_mono", LIT, 1, 0x1, 0, "", false},
    {"standard_static_gbuffer_mono", LIT, 1, 0x7, 0, "", false},
    {"standard_static_gbuffer_mono_taau", LIT, 1, 0x3F, 0, "", false},
    {"standard_static_forward_multiview", LIT, 2, 0x3, 0, "", false},
    {"standard_static_gbuffer_multiview", LIT, 2, 0x7, 0, "", true},
    {"standard_static_gbuffer_multiview_taau", LIT, 2, 0x3F, 0, "", true},
    {"standard_skinned_forward_mono", LIT, 1, 0x1, 0, "5", false},
    {"standard_skinned_gbuffer_mono", LIT, 1, 0x7, 0, "5", false},
    {"standard_skinned_gbuffer_mono_taau", LIT, 1, 0x3F, 0, "5", false},
    {"standard_skinned_forward_multiview", LIT, 2, 0x3, 0, "5", false},
    {"standard_skinned_gbuffer_multiview", LIT, 2, 0x7, 0, "5", true},
    {"standard_skinned_gbuffer_multiview_taau", LIT, 2, 0x3F, 0, "5", true},
    {"standard_blendshape_forward_mono", LIT, 1, 0x1, 0, "67", false},
    {"standard_blendshape_gbuffer_mono", LIT, 1, 0x7, 0, "67", false},
    {"standard_blendshape_gbuffer_mono_taau", LIT, 1, 0x3F, 0, "67", false},
    {"standard_blendshape_forward_multiview", LIT, 2, 0x3, 0, "67", false},
    {"standard_blendshape_gbuffer_multiview", LIT, 2, 0x7, 0, "67", true},
    {"standard_blendshape_gbuffer_multiview_taau", LIT, 2, 0x3F, 0, "67", true},
    {"final_mono", FINAL, 1, 0x1, 0, "", false},
    {"final_multiview", FINAL, 2, 0x1, 0, "", true},
    {"final_tile_mono", FINAL, 1, 0x1, 1, "", false},
    {"final_tile_multiview", FINAL, 2, 0x1, 1, "", true},
    {"final_tile_ms_mono", FINAL, 1, 0x1, 2, "", false},
    {"final_tile_ms_multiview", FINAL, 2, 0x1, 2, "", true},
    {"final_tile_cov_mono", FINAL, 1, 0x1, 5, "", false},
    {"final_tile_cov_multiview", FINAL, 2, 0x1, 5, "", true},
    {"final_tile_cov_ms_mono", FINAL, 1, 0x1, 6, "", false},
    {"final_tile_cov_ms_multiview", FINAL, 2, 0x1, 6, "", true},
    {"final_fx_mono", FINAL, 1, 0x1, 0, "", true},
    {"final_fx_multiview", FINAL, 2, 0x1, 0, "", true},
    {"final_fx_source_plain", FINAL, 1, 0x1, 0, "", false},
    {"final_fx_source_cas", FINAL, 1, 0x1, 0, "", false},
    {"final_fx_source_rcas", FINAL, 1, 0x1, 0, "", false},
    {"final_fx_display", FINAL, 1, 0x1, 0, "", false},
    {"final_fx_source_display_plain", FINAL, 1, 0x1, 0, "", false},
    {"final_fx_source_display_cas", FINAL, 1, 0x1, 0, "", false},
    {"final_fx_source_display_rcas", FINAL, 1, 0x1, 0, "", false},
    {"final_fx_noise", FINAL, 1, 0x1, 0, "", false},
    {"final_fx_source_noise_plain", FINAL, 1, 0x1, 0, "", false},
    {"final_fx_source_noise_cas", FINAL, 1, 0x1, 0, "", false},
    {"final_fx_source_noise_rcas", FINAL, 1, 0x1, 0, "", false},
    {"final_fx_display_noise", FINAL, 1, 0x1, 0, "", false},
    {"final_fx_source_display_noise_plain", FINAL, 1, 0x1, 0, "", false},
    {"final_fx_source_display_noise_cas", FINAL, 1, 0x1, 0, "", false},
    {"final_fx_source_display_noise_rcas", FINAL, 1, 0x1, 0, "", false},
    {"final_split", FINAL, 1, 0x1, 0, "", false},
    {"final_split_source", FINAL, 1, 0x1, 0, "", false},
    {"final_split_display", FINAL, 1, 0x1, 0, "", false},
    {"final_split_source_display", FINAL, 1, 0x1, 0, "", false},
    {"sky_atmosphere_mono", ATMOSPHERE, 1, 0x7, 0, "", false},
    {"sky_atmosphere_mono_taau", ATMOSPHERE, 1, 0x3F, 0, "", false},
    {"sky_atmosphere_multiview", ATMOSPHERE, 2, 0x7, 0, "", false},
    {"sky_atmosphere_multiview_taau", ATMOSPHERE, 2, 0x3F, 0, "", false},
    {"skybox_gbuffer_mono", SKYBOX, 1, 0x7, 0, "", false},
    {"skybox_forward_mono", SKYBOX, 1, 0x1, 0, "", false},
    {"skybox_gbuffer_mono_taau", SKYBOX, 1, 0x3F, 0, "", false},
    {"skybox_forward_multiview", SKYBOX, 2, 0x3, 0, "", false},
    {"skybox_gbuffer_multiview", SKYBOX, 2, 0x7, 0, "", false},
    {"skybox_gbuffer_multiview_taau", SKYBOX, 2, 0x3F, 0, "", false},
};

struct Block {
    const char *name;
    GpuShaderStage stage;
    u32 size;
    u32 binding;
};

// The uniform blocks in the order the reader must return them, since the test compares by index.
// The switch covers all four families; the empty list after it would be caught by the block count
// check.
std::vector<Block> expected_blocks(const Expect &e)
{
    // The scene block holds 880 bytes for each view, so 880 in a mono variant and 1760 in a stereo
    // one. The other blocks keep one size for both.
    u32 scene = 880 * e.views;
    switch (e.family) {
    case LIT: return {{"_SceneParams", GPU_STAGE_VERTEX_FRAGMENT, scene, 0}, {"_JxLighting", GPU_STAGE_FRAGMENT, 1296, 1}};
    case FINAL:
        return {{"_SceneParams", GPU_STAGE_VERTEX, scene, 0},
                {"_FinalParams", GPU_STAGE_FRAGMENT, 240, 1},
                {"_JxLighting", GPU_STAGE_FRAGMENT, 1296, 2}};
    case ATMOSPHERE:
        return {{"_SceneParams", GPU_STAGE_VERTEX_FRAGMENT, scene, 0},
                {"_JxAtmosphere", GPU_STAGE_VERTEX_FRAGMENT, 224, 1},
                {"_DrawParams", GPU_STAGE_VERTEX_FRAGMENT, 16, 2},
                {"_JxLighting", GPU_STAGE_FRAGMENT, 1296, 3}};
    case SKYBOX:
        return {{"_SceneParams", GPU_STAGE_VERTEX_FRAGMENT, scene, 0},
                {"_DrawParams", GPU_STAGE_VERTEX_FRAGMENT, 16, 1},
                {"_JxLighting", GPU_STAGE_FRAGMENT, 1296, 2}};
    }
    return {};
}

// One storage buffer the variant must declare. With `fragment` true the stage has to be exactly
// the fragment stage; false leaves the stage unchecked instead of demanding the vertex stage.
struct Buffer {
    const char *name;
    u32 binding;
    u32 stride;  // 0: not fixed by the tables
    bool fragment;
};

// Builds the list in rising binding order, the order the reader sorts into, so a new buffer has to
// be pushed at its place by number. A skinned variant gives 0 to 5, 9, 10, 15, nine buffers; a
// blendshape one gives 0 to 4, 6, 7, 9, 10, 15, ten buffers.
std::vector<Buffer> expected_buffers(const Expect &e)
{
    std::vector<Buffer> b = {{"_DrawData", 0, 64, false},
                             {"_InstanceIndices", 1, 0, false},
                             {"_VertexData", 2, 0, false},
                             {"_MaterialDataFS", 3, 0, true},
                             {"_Transforms", 4, 0, false}};
    if (e.family == LIT) {
        if (strchr(e.extra_buffers, '5')) b.push_back({"_BonePalette", 5, 48, false});
        if (strchr(e.extra_buffers, '6')) b.push_back({"_BSData", 6, 0, false});
        if (strchr(e.extra_buffers, '7')) b.push_back({"_BSWeights", 7, 0, false});
        b.push_back({"_ClusterLights", 9, 48, true});
        b.push_back({"_ClusterBitmask", 10, 0, true});
        b.push_back({"_JxSkySh", 15, 0, true});
    } else if (e.family == FINAL) {
        // The final pass takes the exposure buffer at 14 and has no _JxSkySh, while the other
        // three families all end with _JxSkySh at 15.
        b.push_back({"_JxExposureState", 14, 0, true});
    } else {
        b.push_back({"_JxSkySh", 15, 0, true});
    }
    return b;
}

struct Table {
    u32 reg;
    u32 space;
    GpuTexBindMode mode;
};

std::vector<Table> expected_tables(const Expect &e)
{
    // The 2D table and the cube table are present in every family, each in its own register space;
    // the cube registers start at 32768, the 2D ones at 0.
    std::vector<Table> t = {{0, 2, GPU_TEX_BIND_BINDLESS}, {32768, 3, GPU_TEX_BIND_CUBE}};
    if (e.family != FINAL) t.push_back({1, 5, GPU_TEX_BIND_BINDLESS_3D});
    // The 3D table uses register 1. The final family has no 3D table, so its array table sits at
    // 1; in the lit variants, where the 3D table is present, it moves to 2.
    if (e.array_table) t.push_back({e.family == FINAL ? 1u : 2u, 4, GPU_TEX_BIND_BINDLESS_ARRAY});
    return t;
}

// Sampler type and binding, in the order the reader returns them. Bindings have gaps: the lit
// family uses 0 and 4, the final family 0 and 6.
std::vector<std::pair<GpuSamplerType, u32>> expected_samplers(const Expect &e)
{
    if (e.family == LIT) return {{GPU_SAMPLER_LINEAR, 0}, {GPU_SAMPLER_DEPTH, 4}};
    if (e.family == FINAL) return {{GPU_SAMPLER_LINEAR, 0}, {GPU_SAMPLER_LINEAR_CLAMP, 6}};
    return {{GPU_SAMPLER_LINEAR, 0}};
}

// The draw constant belongs to the vertex stage and takes the first binding after the blocks that
// stage sees. The atmosphere has three such blocks at 0 to 2, so 3; the skybox has two, so 2. The
// final family's block at binding 1 is fragment only, so its draw constant can use 1 as well.
u32 expected_push_binding(Family f) { return f == ATMOSPHERE ? 3 : (f == SKYBOX ? 2 : 1); }

TEST(EmbeddedVariants, read_back_they_match_the_interface_tables)
{
    ASSERT_EQ(JX_COUNTOF(k_expect), 59u);
    for (const Expect &e : k_expect) {
        SCOPED_TRACE(e.accessor);
        const ShaderVariantBlobAsset *v = variant(e.accessor);
        ASSERT_NE(v, nullptr);
        GpuPipelineDesc d;
        // The state isn't part of the variant; the caller supplies it and the reader copies it
        // into the description. Cull mode is the field checked below to see that it arrived.
        ShaderPipelineStateBlob state{GPU_CULL_BACK, 1, 1, 0};
        renderer_pipeline_desc_from_variant(v, e.accessor, &state, &d);

        EXPECT_STREQ(d.name, e.accessor);
        EXPECT_GT(d.vs_code_len, 20u);
        EXPECT_GT(d.fs_code_len, 20u);
        EXPECT_EQ(v->has_cs, 0u);
        EXPECT_EQ(d.cull_mode, GPU_CULL_BACK);
        // No vertex attributes at all: vertices are fetched from the _VertexData storage buffer,
        // so a non-empty layout would mean the shader declares inputs that nothing feeds.
        EXPECT_EQ(d.vertex_layout.stride, 0u);
        EXPECT_EQ(d.vertex_layout.attr_count, 0u);

        std::vector<Block> blocks = expected_blocks(e);
        // This count and those of the buffers, tables and samplers below are assertions, because
        // each loop indexes the description with the length of the expected list. An expectation
        // would carry on and read entries the reader never filled.
        ASSERT_EQ(d.uniform_block_count, blocks.size());
        for (u32 i = 0; i < blocks.size(); i++) {
            EXPECT_EQ(d.uniform_blocks[i].name_hash, fnv1a32(blocks[i].name)) << blocks[i].name;
            EXPECT_EQ(d.uniform_blocks[i].stage, blocks[i].stage) << blocks[i].name;
            EXPECT_EQ(d.uniform_blocks[i].size, blocks[i].size) << blocks[i].name;
            EXPECT_EQ(d.uniform_blocks[i].binding, blocks[i].binding) << blocks[i].name;
        }

        std::vector<Buffer> buffers = expected_buffers(e);
        ASSERT_EQ(d.srv_buffer_count, buffers.size());
        for (u32 i = 0; i < buffers.size(); i++) {
            // The names live in an array beside the buffers, so checking the string and the hash
            // at one index shows that both arrays were put into the same order.
            EXPECT_STREQ(d.srv_names[i], buffers[i].name);
            EXPECT_EQ(d.srv_buffers[i].name_hash, fnv1a32(buffers[i].name)) << buffers[i].name;
            EXPECT_EQ(d.srv_buffers[i].binding, buffers[i].binding) << buffers[i].name;
            EXPECT_TRUE(d.srv_buffers[i].readonly) << buffers[i].name;
            if (buffers[i].stride) {
                EXPECT_EQ(d.srv_buffers[i].element_stride, buffers[i].stride) << buffers[i].name;
            }
            if (buffers[i].fragment) {
                EXPECT_EQ(d.srv_buffers[i].stage, GPU_STAGE_FRAGMENT) << buffers[i].name;
            }
        }

        std::vector<Table> tables = expected_tables(e);
        ASSERT_EQ(d.texture_binding_count, tables.size());
        for (u32 i = 0; i < tables.size(); i++) {
            EXPECT_EQ(d.texture_bindings[i].texture_binding, tables[i].reg);
            EXPECT_EQ(d.texture_bindings[i].register_space, tables[i].space);
            EXPECT_EQ(d.texture_bindings[i].bind_mode, tables[i].mode);
        }
        auto samplers = expected_samplers(e);
        ASSERT_EQ(d.sampler_binding_count, samplers.size());
        for (u32 i = 0; i < samplers.size(); i++) {
            EXPECT_EQ(d.sampler_bindings[i].sampler_type, samplers[i].first);
            EXPECT_EQ(d.sampler_bindings[i].binding, samplers[i].second);
        }

        EXPECT_EQ(d.push_constants_size, 4u);
        EXPECT_EQ(d.push_constants_stage, GPU_STAGE_VERTEX);
        EXPECT_EQ(d.push_constants_binding, expected_push_binding(e.family));
        EXPECT_TRUE(d.push_constants_base_instance);
        EXPECT_TRUE(d.has_srv_heap);
        EXPECT_EQ(d.fs_output_mask, e.mask);
        EXPECT_EQ(d.tile_input, e.tile);
        EXPECT_EQ(d.uses_view_index, e.views == 2 ? 1u : 0u);

        // Stereo code really reads the view index; mono code never does.
        SpirvInterface vs, fs;
        // The flag checked above comes from the data stored with the blob. Here the SPIR-V itself
        // is read, so a stored flag that disagrees with the code is caught. It's enough that one
        // of the two stages reads the index.
        ASSERT_TRUE(spirv_reflect((const u32 *)d.vs_code, d.vs_code_len, &vs));
        ASSERT_TRUE(spirv_reflect((const u32 *)d.fs_code, d.fs_code_len, &fs));
        EXPECT_EQ(vs.uses_view_index || fs.uses_view_index, e.views == 2);
    }
}

TEST(EmbeddedMaterialShaders, property_tables)
{
    // One expected material property. Offsets count words, not bytes: a vec4 takes four, a float
    // or a texture one. In the standard shader color fills 0 to 3, metallic is 4, smoothness 5,
    // emission_color 6 to 9, emission_intensity 10 and the three textures 11 to 13, which makes
    // the 14 words of the case.
    struct Prop {
        const char *name;
        u8 type, offset, default_texture, texture_kind;
    };
    struct Case {
        const MaterialShaderBlobAsset *blob;
        u32 words;
        std::vector<Prop> props;
    };
    const Case cases[] = {
        {jx_embedded_standard_shader(), 14,
         {{"color", MAT_PROP_VEC4, 0, 0, 0},
          {"metallic", MAT_PROP_FLOAT, 4, 0, 0},
          {"smoothness", MAT_PROP_FLOAT, 5, 0, 0},
          {"emission_color", MAT_PROP_VEC4, 6, 0, 0},
          {"emission_intensity", MAT_PROP_FLOAT, 10, 0, 0},
          {"albedo", MAT_PROP_TEXTURE, 11, 1, 0},
          {"normal_map", MAT_PROP_TEXTURE, 12, 2, 0},
          {"orm_map", MAT_PROP_TEXTURE, 13, 4, 0}}},
        {jx_embedded_final_shader(), 0, {}},
        {jx_embedded_sky_atmosphere_shader(), 2,
         {{"jx_sky_view_lut", MAT_PROP_TEXTURE, 0, 3, 0}, {"jx_sky_transmittance_lut", MAT_PROP_TEXTURE, 1, 1, 0}}},
        {jx_embedded_skybox_shader(), 6,
         {{"tint", MAT_PROP_VEC4, 0, 0, 0}, {"intensity", MAT_PROP_FLOAT, 4, 0, 0}, {"cubemap", MAT_PROP_TEXTURE, 5, 0, 1}}},
    };
    for (const Case &c : cases) {
        ASSERT_NE(c.blob, nullptr);
        EXPECT_EQ(c.blob->header.asset_type_hash, fnv1a32("MaterialShaderBlobAsset"));
        EXPECT_EQ(c.blob->material_data_size, c.words);
        BlobView v = blob_ptr_get(&c.blob->properties, "MaterialShaderPropertyBlob", sizeof(MaterialShaderPropertyBlob));
        // Has to hold before the loop, which indexes the expected list by the blob's count. The
        // final shader has no properties and no words, so for it the loop body never runs.
        ASSERT_EQ(v.count, c.props.size());
        const MaterialShaderPropertyBlob *p = (const MaterialShaderPropertyBlob *)v.data;
        for (u32 i = 0; i < v.count; i++) {
            // Blob strings come as pointer and length. The std::string is built from both, so the
            // comparison doesn't depend on a terminator.
            String name = blob_string_view(&p[i].name);
            EXPECT_EQ(std::string(name.value, name.len), c.props[i].name);
            EXPECT_EQ(p[i].type, c.props[i].type) << c.props[i].name;
            EXPECT_EQ(p[i].offset, c.props[i].offset) << c.props[i].name;
            EXPECT_EQ(p[i].default_texture, c.props[i].default_texture) << c.props[i].name;
            EXPECT_EQ(p[i].texture_kind, c.props[i].texture_kind) << c.props[i].name;
            EXPECT_EQ(p[i].array_count, 0u) << c.props[i].name;
        }
    }
}

TEST(EmbeddedTierTable, the_named_rows_sorted_by_mobile_then_model)
{
    const GpuTierTableBlob *t = jx_embedded_gpu_tier_table();
    BlobView v = blob_ptr_get(&t->entries, "GpuTierEntryBlob", sizeof(GpuTierEntryBlob));
    ASSERT_EQ(v.count, 5u);
    const GpuTierEntryBlob *rows = (const GpuTierEntryBlob *)v.data;
    // The rows in stored order. Models compare as text and not as numbers, so "3060" comes before
    // "620" because '3' is below '6', and "xe" follows all the digits.
    struct Row {
        const char *name, *model;
        f32 fps;
    } want[] = {
        {"nvidia geforce gtx 1060", "1060", 145.5f}, {"nvidia geforce rtx 3060", "3060", 693.0f},
        {"intel uhd graphics 620", "620", 58.0f},    {"nvidia geforce 9600m gt", "9600", 0.0f},
        {"intel iris xe", "xe", 149.0f},
    };
    for (u32 i = 0; i < v.count; i++) {
        String name = blob_string_view(&rows[i].name), model = blob_string_view(&rows[i].model);
        EXPECT_EQ(std::string(name.value, name.len), want[i].name);
        EXPECT_EQ(std::string(model.value, model.len), want[i].model);
        // Exact comparison works because each of these values, 145.5 included, can be represented
        // exactly in a float.
        EXPECT_EQ(rows[i].fps_1080p, want[i].fps);
        EXPECT_EQ(rows[i].mobile, 0u);
        if (i) {
            String prev = blob_string_view(&rows[i - 1].model);
            // Strictly less, so two rows with the same model fail as well. All rows have mobile 0,
            // so the model alone decides the order here.
            EXPECT_LT(std::string(prev.value, prev.len), std::string(model.value, model.len));
        }
    }
}

// The built-in descriptions against their table: code and multiview code, blocks (size,
// binding), storage bindings, texture tables, samplers, the draw constant and the fixed state.
TEST(BuiltinPipelines, descriptions_match_their_table)
{
    // One built-in description as the table wants it. Lists are compared by index, so their order
    // counts as well as their contents.
    struct Case {
        const char *name;
        bool multiview;
        u32 mask;
        std::vector<std::pair<u32, u32>> blocks;  // size, binding
        std::vector<u32> buffers;                 // bindings
        u32 tables;                               // texture bindings
        std::vector<std::pair<GpuSamplerType, u32>> samplers;
        // 0 can mean "none" because each row with a draw constant has a uniform block at binding
        // 0, which pushes the constant to 1 or higher.
        u32 push_binding;                         // 0: no draw constant
    };
    // The depth and motion descriptions take bindings 0 to 7 in a single pipeline, while the lit
    // variants split 5 and 6, 7 between separate blobs. The view_* descriptions stop at 5.
    const std::vector<u32> depth_buffers = {0, 1, 2, 3, 4, 5, 6, 7}, view_buffers = {0, 1, 2, 3, 4, 5};
    const Case cases[] = {
        {"standard_static_depth", true, 0, {{880, 0}}, depth_buffers, 2, {{GPU_SAMPLER_LINEAR, 0}}, 1},
        {"standard_static_depth_normal", true, 0x1, {{880, 0}}, depth_buffers, 2, {{GPU_SAMPLER_LINEAR, 0}}, 1},
        {"motion_vectors", true, 0x1, {{880, 0}}, depth_buffers, 2, {{GPU_SAMPLER_LINEAR, 0}}, 1},
        {"standard_shadow", false, 0, {{880, 0}, {352, 1}}, {0, 1, 2, 3, 4, 5, 9}, 2, {}, 2},
        {"shadow_clear", false, 0, {}, {}, 0, {}, 0},
        {"shadow_restore", false, 0, {{64, 0}}, {}, 1, {{GPU_SAMPLER_NEAREST, 1}}, 0},
        {"blit_simple", true, 0x1, {}, {}, 1, {{GPU_SAMPLER_LINEAR, 1}}, 0},
        {"final_rcas", false, 0x1, {{16, 0}}, {}, 1, {{GPU_SAMPLER_LINEAR, 1}}, 0},
        {"final_upscale_bilinear", false, 0x1, {{48, 0}}, {}, 1, {{GPU_SAMPLER_LINEAR_CLAMP, 1}}, 0},
        {"final_upscale_gsr1", false, 0x1, {{48, 0}}, {}, 1, {{GPU_SAMPLER_LINEAR_CLAMP, 1}}, 0},
        {"final_depth_out", true, 0, {{16, 0}}, {}, 1, {}, 0},
        {"view_overdraw", true, 0x1, {{880, 0}}, view_buffers, 2, {{GPU_SAMPLER_LINEAR, 0}}, 1},
        {"view_wireframe", true, 0x1, {{880, 0}}, view_buffers, 2, {{GPU_SAMPLER_LINEAR, 0}}, 1},
        {"view_surface", true, 0x1, {{880, 0}}, view_buffers, 3, {{GPU_SAMPLER_LINEAR, 0}}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const GpuPipelineDesc *d = renderer_builtin_pipeline(c.name);
        ASSERT_NE(d, nullptr);
        EXPECT_TRUE(d->vs_code && d->fs_code);
        EXPECT_EQ(d->multiview_vs_code != nullptr, c.multiview);
        EXPECT_EQ(d->fs_output_mask, c.mask);
        // All rows must carry the same fixed state, even full-screen ones such as blit_simple that
        // have no use for depth. The description is a starting point: a user copies it and sets
        // targets and depth for its own pass, as the compile test below does.
        EXPECT_EQ(d->cull_mode, GPU_CULL_BACK);
        EXPECT_TRUE(d->depth_test && d->depth_write);
        ASSERT_EQ(d->uniform_block_count, c.blocks.size());
        for (u32 i = 0; i < c.blocks.size(); i++) {
            EXPECT_EQ(d->uniform_blocks[i].size, c.blocks[i].first);
            EXPECT_EQ(d->uniform_blocks[i].binding, c.blocks[i].second);
        }
        ASSERT_EQ(d->srv_buffer_count, c.buffers.size());
        for (u32 i = 0; i < c.buffers.size(); i++) EXPECT_EQ(d->srv_buffers[i].binding, c.buffers[i]);
        EXPECT_EQ(d->texture_binding_count, c.tables);
        ASSERT_EQ(d->sampler_binding_count, c.samplers.size());
        for (u32 i = 0; i < c.samplers.size(); i++) {
            EXPECT_EQ(d->sampler_bindings[i].sampler_type, c.samplers[i].first);
            EXPECT_EQ(d->sampler_bindings[i].binding, c.samplers[i].second);
        }
        // Size, binding and base-instance flag have to agree: either all three describe a 4-byte
        // constant or all three are zero.
        EXPECT_EQ(d->push_constants_size, c.push_binding ? 4u : 0u);
        EXPECT_EQ(d->push_constants_binding, c.push_binding);
        EXPECT_EQ(d->push_constants_base_instance, c.push_binding ? 1u : 0u);
    }
    const GpuComputePipelineDesc *grade = renderer_builtin_compute_pipeline("grade_lut_bake");
    ASSERT_NE(grade, nullptr);
    EXPECT_EQ(grade->uniform_blocks[0].size, 224u);
    EXPECT_EQ(grade->storage_images[0].format, GPU_TEXTURE_FORMAT_RGBA32F);
    // Both lines ask for a group size of 8: 1024 / 128 across and 32 / 4 down.
    EXPECT_EQ(grade->group_size_x * 128, 1024u);
    EXPECT_EQ(grade->group_size_y * 4, 32u);
}

// A hand-built variant whose storage buffers are out of binding order: the reader sorts them
// stably and the names move with them; empty names read as null.
TEST(VariantReader, sorts_storage_buffers_and_keeps_names_with_them)
{
    Arena *arena = arena_create_core(JX_MB(1), 0);
    BlobBuilder b;
    blob_builder_begin(&b, arena);
    // `root`, `bufs` and `names` are written to after further allocations from the builder, so
    // this relies on the builder not moving what it has handed out.
    auto *root = (ShaderVariantBlobAsset *)blob_builder_alloc(&b, sizeof(ShaderVariantBlobAsset), 8).ptr;
    struct In {
        u32 binding;
        // Two entries share binding 1 to show that the sort is stable, and the one with binding 9
        // has an empty name.
        const char *name;
    } in[] = {{4, "_Four"}, {1, "_OneA"}, {9, ""}, {1, "_OneB"}, {0, "_Zero"}};
    auto *bufs = (GpuStructuredBufferDesc *)blob_builder_array(&b, &root->srv_buffers, 5, sizeof(GpuStructuredBufferDesc),
                                                                4, fnv1a32("GpuStructuredBufferDesc"));
    auto *names = (StringBlob *)blob_builder_array(&b, &root->srv_names, 5, sizeof(StringBlob), 4, fnv1a32("StringBlob"));
    for (u32 i = 0; i < 5; i++) {
        // The last field is the name hash. It holds the input index here instead of a real hash,
        // so after sorting each buffer still tells where it came from.
        bufs[i] = GpuStructuredBufferDesc{GPU_STAGE_VERTEX, in[i].binding, 1, 4, i};
        blob_builder_string(&b, &names[i], in[i].name, (u32)strlen(in[i].name));
    }
    root->fs_output_mask = 0x3;
    root->push_constants_stage = GPU_STAGE_VERTEX;
    root->push_constants_size = 4;
    Allocator al;
    arena_allocator(&al, arena);
    u32 size;
    // The finished blob is allocated from the same arena through the allocator adapter, so nothing
    // read from it may be used once the arena is destroyed.
    auto *blob = (ShaderVariantBlobAsset *)blob_builder_finish(&b, &root->header, "ShaderVariantBlobAsset", &al, &size);
    ASSERT_EQ(blob_validate(blob, size, &jx_type_ShaderVariantBlobAsset), 1u);

    GpuPipelineDesc d;
    // A null state is allowed, for callers that have no fixed state to apply.
    renderer_pipeline_desc_from_variant(blob, "hand", nullptr, &d);
    // The input bindings are 4, 1, 9, 1, 0. Sorted they are 0, 1, 1, 4, 9, from inputs 4, 1, 3, 0,
    // 2. Inputs 1 and 3 tie at binding 1 and keep their order, so _OneA stays ahead of _OneB.
    const u32 order[] = {4, 1, 3, 0, 2};  // input positions in sorted order
    ASSERT_EQ(d.srv_buffer_count, 5u);
    for (u32 i = 0; i < 5; i++) {
        EXPECT_EQ(d.srv_buffers[i].name_hash, order[i]) << i;
        if (*in[order[i]].name) {
            EXPECT_STREQ(d.srv_names[i], in[order[i]].name);
        } else {
            EXPECT_EQ(d.srv_names[i], nullptr);
        }
    }
    // No shader code was put into the blob, and the reader gives null for it rather than a pointer
    // to zero bytes.
    EXPECT_EQ(d.vs_code, nullptr);
    EXPECT_EQ(d.fs_output_mask, 0x3u);
    EXPECT_EQ(d.push_constants_stage, GPU_STAGE_VERTEX);
    arena_destroy(arena);
}

// ---- On lavapipe. ----

class EmbeddedPipelines : public GpuTest {
  protected:
    // Colour targets for every output the code writes; depth for the scene passes.
    static void target(GpuPipelineDesc *d, u32 mask, bool depth)
    {
        // Counts up to the highest bit set: 0x1 gives 1, 0x7 gives 3, 0x3F gives 6, and 0 gives 0.
        // A gap in the mask would still get a target, since attachments are numbered without
        // holes.
        u32 n = 0;
        while (mask >> n) n++;
        d->color_attachment_count = n;
        for (u32 i = 0; i < n; i++) d->color_formats[i] = i == 0 ? GPU_TEXTURE_FORMAT_R11G11B10F : GPU_TEXTURE_FORMAT_RGBA16F;
        // A depth-only pipeline writes no colour output, so with no attachments the colour writes
        // are switched off as well.
        d->color_write_disabled = n == 0;
        d->depth_format = GPU_DEPTH_FORMAT_D32_FLOAT;
        // The depth format is filled in either way; this flag is what says whether the pass has a
        // depth target.
        d->no_depth = !depth;
        d->sample_count = 1;
    }
};

TEST_F(EmbeddedPipelines, every_variant_and_builtin_compiles_without_validation_errors)
{
    init_headless();
    std::vector<GpuPipeline> made;
    for (const Expect &e : k_expect) {
        GpuPipelineDesc d;
        ShaderPipelineStateBlob state{GPU_CULL_BACK, e.family != FINAL, e.family == LIT, 0};
        renderer_pipeline_desc_from_variant(variant(e.accessor), e.accessor, &state, &d);
        target(&d, d.fs_output_mask, e.family != FINAL);
        // Mono is passed as 0 here, not 1; only the stereo variants name a view count.
        d.view_count = e.views == 2 ? 2 : 0;
        // Compiling in the background means the handle comes back before the result is known. A
        // non-zero id shows only that the pipeline was accepted; whether it compiled is checked by
        // status once nothing is pending.
        d.compile_async = 1;
        GpuPipeline p = gpu_make_pipeline(&d);
        EXPECT_NE(p.id, 0u) << e.accessor;
        made.push_back(p);
    }
    u32 n;
    const char *const *names = renderer_builtin_pipeline_names(&n);
    EXPECT_EQ(n, 36u); // the renderer's 14, the 6 gizmo pipelines, bloom's 4, the TAA's and the TAAU's 4,
                       // the light shafts' 5, the lens flare's quads, the probes' background and the
                       // forward atmosphere sky
    for (u32 i = 0; i < n; i++) {
        const GpuPipelineDesc *src = renderer_builtin_pipeline(names[i]);
        ASSERT_NE(src, nullptr) << names[i];
        for (u32 views : {1u, 2u}) {
            // A description with neither stereo vertex nor stereo fragment code exists for one
            // view only, so its second round is skipped.
            if (views == 2 && !src->multiview_vs_code && !src->multiview_fs_code) continue;
            // A copy, because the built-in description is shared and const while targets, view
            // count and block sizes change for each round.
            GpuPipelineDesc d = *src;
            target(&d, d.fs_output_mask, d.depth_test);
            if (views == 2) {
                ASSERT_TRUE(gpu_pipeline_desc_set_view_count(&d, 2)) << names[i];
            }
            // The built-in description sizes _SceneParams for one view, 880 bytes. A two-view
            // pipeline reads one entry per view, so the block is raised to 1760; other blocks keep
            // their size.
            for (u32 b = 0; b < d.uniform_block_count && views == 2; b++) {
                if (d.uniform_blocks[b].name_hash == fnv1a32("_SceneParams")) d.uniform_blocks[b].size = 880 * views;
            }
            d.compile_async = 1;
            GpuPipeline p = gpu_make_pipeline(&d);
            EXPECT_NE(p.id, 0u) << names[i] << " views " << views;
            made.push_back(p);
        }
    }
    GpuComputePipelineDesc grade = *renderer_builtin_compute_pipeline("grade_lut_bake");
    grade.compile_async = 1;
    GpuComputePipeline cp = gpu_make_compute_pipeline(&grade);
    EXPECT_NE(cp.id, 0u);
    std::vector<GpuComputePipeline> effects;
    // These compute descriptions get no interface check here; they only have to exist under their
    // names and compile.
    for (const char *name : {"env_mip_downsample", "env_prefilter_uav", "fog_froxel", "sky_transmittance_lut",
                             "sky_multi_scattering_lut", "sky_view_lut", "sky_aerial_lut", "sky_sh_project",
                             "sky_cube_capture"}) {
        const GpuComputePipelineDesc *src = renderer_builtin_compute_pipeline(name);
        ASSERT_NE(src, nullptr) << name;
        GpuComputePipelineDesc c = *src;
        c.compile_async = 1;
        effects.push_back(gpu_make_compute_pipeline(&c));
        EXPECT_NE(effects.back().id, 0u) << name;
    }
    // An unknown name gives null, which is what lets the lookups above detect a missing pipeline.
    EXPECT_EQ(renderer_builtin_pipeline("no such pipeline"), nullptr);

    // Two compile threads share the work; the frames keep the device turning while they run.
    pump_until([&] { frames(1); }, [] { return !gpu_pipelines_pending(); });
    // Status 1 is ready. The made list keeps no names, so a failure prints the handle's slot,
    // which follows the order of creation only loosely.
    for (GpuPipeline p : made) EXPECT_EQ(gpu_pipeline_status(p), 1u) << gpu_handle_slot(p.id);
    EXPECT_EQ(gpu_compute_pipeline_status(cp), 1u);
    for (GpuComputePipeline e : effects) EXPECT_EQ(gpu_compute_pipeline_status(e), 1u);
    // Destroyed only now, after the pump has seen nothing pending, so no handle is released while
    // its compile is still running.
    for (GpuPipeline p : made) gpu_destroy_pipeline(p);
    gpu_destroy_compute_pipeline(cp);
    for (GpuComputePipeline e : effects) gpu_destroy_compute_pipeline(e);
}

} // namespace
