// Materials from cooked assets, end to end on lavapipe: jx-cook cooks a fixture material (its
// shaders, their descriptions and every variant it can ask for) into a temp folder, the asset
// system loads it with its dependencies, and the renderer turns it into a material whose passes,
// quality levels and property values are checked, and whose pipelines all compile.
#include "gpu/pipelines_wait.h"
#include "support/log_watch.h"
#include "support/material_renderer.h"
#include "support/png_file.h"

#include <math.h>
#include <stdlib.h>

namespace {

// The comma expression registers the environment while statics initialise, which is before gtest
// runs any test; the bool exists only to give that call a place to run. gtest takes ownership of
// the pointer, so nothing here deletes it.
const bool g_start = (::testing::AddGlobalTestEnvironment(new MaterialRendererStart), true);

// An unset variable comes back as an empty string, because building a std::string from a null
// pointer is undefined. In the cook command it then shows up as an empty quoted argument.
std::string env(const char *name)
{
    const char *v = getenv(name);
    return v ? v : "";
}

// A shader source whose stages come from the standard lit shader; the shadow one draws depth.
const char *const LIT_SOURCE = "#version 460\n#ifdef JX_STAGE_VERTEX\n#include \"standard_vs.glsl\"\n#else\n"
                               "#include \"standard_fs.glsl\"\n#endif\n";
// The fragment stage has an empty main and so writes no colour output, which matches the zero
// colour attachments expected of the shadow pipeline.
const char *const SHADOW_SOURCE = "#version 460\n#ifdef JX_STAGE_VERTEX\n#include \"standard_vs.glsl\"\n#else\n"
                                  "void main() {}\n#endif\n";

// Builds the text of a shader's material description. The property count is taken from the vector,
// so it cannot drift from the entries that follow it; words is the size of the material's data in
// 32-bit words.
std::string shader_description(u32 words, const std::vector<std::string> &props)
{
    std::string s = "type MaterialShaderBlobAsset\nversion 1\n---\nmaterial_data_size " + std::to_string(words) +
                    "\nproperties " + std::to_string(props.size()) + "\n";
    for (const std::string &p : props) s += p;
    return s;
}

// One property entry for shader_description. The offset counts 32-bit words, not bytes:
// emission_color at 6 is read back from words 6, 7 and 8.
std::string prop(const char *name, u32 type, u32 offset, u32 default_texture = 0)
{
    return std::string("  name \"") + name + "\"\n  type " + std::to_string(type) + "\n  offset " +
           std::to_string(offset) + "\n  default_texture " + std::to_string(default_texture) +
           "\n  array_count 0\n  texture_kind 0\n";
}

std::string keyword(const char *name) { return std::string("  name \"") + name + "\"\n  value \"\"\n"; }

// One entry of a material's passes list. The caller writes the count in front of the list by hand,
// so adding a pass means raising that number too. The order is signed and may be negative.
std::string pass(const char *source, const char *phase, i32 order)
{
    return std::string("  source \"") + source + "\"\n  phase " + phase + "\n  order " + std::to_string(order) +
           "\n  keywords 0\n";
}

// The material's shader path, which is also the name the renderer's log lines give the material,
// so the expected messages below depend on it.
const char *const MATERIAL = "shaders/fixture.glsl";

// gtest builds a new fixture for each test, so every test writes its sources and cooks them again.
// A test may therefore delete cooked files without disturbing the others.
class MaterialAssetTest : public AssetFolderTest {
  protected:
    // All sources, the texture and the manifest have to be on disk before the cook command at the
    // end runs, since it reads them from the current folder.
    void SetUp() override
    {
        AssetFolderTest::SetUp();
        put_file("shaders/fixture.glsl", LIT_SOURCE);
        put_file("shaders/fixture_glass.glsl", LIT_SOURCE);
        put_file("shaders/fixture_shadow.glsl", SHADOW_SOURCE);
        // Of the 14 words, color fills 0 to 3, emission_color 6 to 8 and albedo the single word
        // 11. The gaps mean a value written at the wrong offset does not simply land where the
        // next property starts.
        put_file("shaders/fixture_material.jxt",
                 shader_description(14, {prop("color", MAT_PROP_VEC4, 0), prop("emission_color", MAT_PROP_VEC3, 6),
                                         prop("albedo", MAT_PROP_TEXTURE, 11, 1)}));
        put_file("shaders/fixture_glass_material.jxt", shader_description(14, {prop("color", MAT_PROP_VEC4, 0)}));
        put_file("shaders/fixture_shadow_material.jxt", shader_description(0, {}));
        // Two properties are odd on purpose: emission_color is a COLOR3 where the shader declares
        // a VEC3, and bogus is a MAT4 the shader does not declare. Both quality drops say below 2,
        // so levels 0 and 1 lose FIXTURE_FOG and FIXTURE_RIM and keep only FIXTURE_BASE, while
        // levels 2 and 3 keep all three.
        put_file("assets/material.jxt",
                 std::string("type MaterialBlobAsset\nversion 1\n---\nshader_source \"") + MATERIAL + "\"\n"
                 "depth_test true\ndepth_write true\ncull_mode 1\n"
                 "properties 4\n"
                 "  name \"color\"\n  type MAT_PROP_VEC4\n  v4 1 0.5 0.25 1\n"
                 "  name \"emission_color\"\n  type MAT_PROP_COLOR3\n  c3 0.5 0.25 1 0\n"
                 "  name \"albedo\"\n  type MAT_PROP_TEXTURE\n  texture \"assets/albedo.png\" TextureBlobAsset\n"
                 "  name \"bogus\"\n  type MAT_PROP_MAT4\n  _temp_mat4 1 0 0 0\n"
                 "keywords 3\n" + keyword("FIXTURE_BASE") + keyword("FIXTURE_FOG") + keyword("FIXTURE_RIM") +
                 "passes 2\n" + pass("shaders/fixture_shadow.glsl", "RENDERER_PHASE_SHADOW", 0) +
                 pass("shaders/fixture_glass.glsl", "RENDERER_PHASE_HDR_TRANSPARENT", 1) +
                 "quality_drops 2\n  keyword \"FIXTURE_FOG\"\n  below 2\n  keyword \"FIXTURE_RIM\"\n  below 2\n");
        // Three passes share one shader and phase and differ only in order, listed as 5, -1, 0 so
        // that the list order is not the draw order.
        put_file("assets/ordered.jxt",
                 std::string("type MaterialBlobAsset\nversion 1\n---\nshader_source \"") + MATERIAL + "\"\n"
                 "depth_test true\ncull_mode 1\nis_transparent true\n"
                 "passes 3\n" + pass("shaders/fixture_glass.glsl", "RENDERER_PHASE_HDR_TRANSPARENT", 5) +
                 pass("shaders/fixture_glass.glsl", "RENDERER_PHASE_HDR_TRANSPARENT", -1) +
                 pass("shaders/fixture_glass.glsl", "RENDERER_PHASE_HDR_TRANSPARENT", 0));
        const u8 pixels[4 * 4] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
        ASSERT_TRUE(png_write("assets/albedo.png", 2, 2, 4, pixels));
        put_file("assets/cook.jxt",
                 "type CookManifest\nversion 1\n---\n"
                 "descriptions 5 \"assets/material.jxt\" \"assets/ordered.jxt\" \"shaders/fixture_material.jxt\" "
                 "\"shaders/fixture_glass_material.jxt\" \"shaders/fixture_shadow_material.jxt\"\n"
                 "textures 1 \"assets/albedo.png\"\n");
        // The shell merges stderr into stdout so compiler messages reach the failure text, and the
        // echo appends the exit status: a successful cook ends in #0, a failing one in, say, #1.
        std::string out = run_command("'" + env("JX_COOK_TOOL") + "' --source . --out cooked --generated '" +
                                      env("JX_TEST_SOURCE_DIR") + "' --glslc '" + env("JX_COOK_GLSLC") +
                                      "' --spirv-val '" + env("JX_SPIRV_VAL") + "' 2>&1; echo \"#$?\"");
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a
        // failed cook.
        ASSERT_NE(out.find("#0"), std::string::npos) << out;
    }

    // A device and a renderer registered where the material callbacks look, then script.
    void run(const MaterialRendererScript &script)
    {
        RendererFixtureDesc rd{};
        rd.materials = 1;
        rd.max_submesh_instances = 8;
        // The limit of two passes per instance is what the tests count warnings against: the main
        // draw plus one extra pass fits, the main draw plus three does not.
        run_material_renderer(rd, [](RendererState *r) {
            r->quality = RENDERER_QUALITY_COUNT;
            r->max_passes_per_instance = 2;
        }, script);
    }

    // Ticks at most 100 times, stopping at READY or any state numbered above it; the check
    // afterwards tells the two apart. It has to be an EXPECT, since gtest's ASSERT macros cannot
    // be used in a function that returns a value, so callers assert on the pointer themselves.
    static MaterialBlobAsset *load(AssetSystem *s, const std::function<void()> &tick, const char *path)
    {
        AssetLoadDesc ld{path, nullptr, "MaterialBlobAsset", nullptr, 0};
        AssetHandle h = asset_load(s, &ld);
        for (u32 i = 0; i < 100 && asset_get_state(s, h) < ASSET_STATE_READY; i++) tick();
        EXPECT_EQ(asset_get_state(s, h), (u32)ASSET_STATE_READY) << path;
        return (MaterialBlobAsset *)asset_get_data(s, h);
    }
};

// Reads word i of the material's slice in the buffer shared by the materials. The view's first is
// itself in words, hence the addition on a u32 pointer, and memcpy reinterprets the bits without
// an aliasing violation. The index is not checked against the slice's size.
f32 word_f(RendererState *r, const RendererMaterial *m, u32 i)
{
    f32 f;
    memcpy(&f, (const u32 *)gpu_staged_buffer_ptr(&r->materials->buffer) + m->buffer_view.first + i, 4);
    return f;
}

TEST_F(MaterialAssetTest, a_cooked_material_becomes_a_material_with_its_passes_levels_and_values)
{
    run([&](AssetSystem *s, RendererState *r, const std::function<void()> &tick) {
        MaterialBlobAsset *blob = load(s, tick, "assets/material.jxt");
        ASSERT_NE(blob, nullptr);
        LogWatch log;
        MaterialHandle h = renderer_create_material_from_asset(r, s, blob);
        const RendererMaterial *m = renderer_material_record(r, h);
        ASSERT_NE(m, nullptr);
        const MaterialPipelineRecord *pipes = r->materials->pipelines;

        // This must be a fatal check, because the index is used on the pipeline table right after
        // it.
        ASSERT_NE(m->shadow_pipeline_index, (u32)MATERIAL_NONE);
        EXPECT_FLOAT_EQ(pipes[m->shadow_pipeline_index].base->slope_scaled_depth_bias, -3.4f);
        EXPECT_EQ(pipes[m->shadow_pipeline_index].cull_mode, (u32)GPU_CULL_NONE);
        EXPECT_EQ(pipes[m->shadow_pipeline_index].base->color_attachment_count, 0u);
        EXPECT_TRUE(pipes[m->shadow_pipeline_index].base->color_write_disabled);
        // The asset lists two passes, but the shadow one became the shadow pipeline above, so only
        // the glass pass counts as extra, with its order of 1.
        EXPECT_EQ(m->extra_pass_count, 1u);
        EXPECT_EQ(m->extra_order[0], 1);

        // Both drops are below HIGH: LOW has its own pipelines, MEDIUM shares them.
        EXPECT_NE(m->quality_pipeline[RENDERER_QUALITY_LOW], m->pipeline_index);
        // Levels 0 and 1 are both left with FIXTURE_BASE alone, so they resolve to the same
        // variant and the same pipeline.
        EXPECT_EQ(m->quality_pipeline[RENDERER_QUALITY_MEDIUM], m->quality_pipeline[RENDERER_QUALITY_LOW]);
        EXPECT_EQ(m->quality_pipeline[RENDERER_QUALITY_HIGH], m->pipeline_index);
        EXPECT_EQ(m->quality_pipeline[RENDERER_QUALITY_ULTRA], m->pipeline_index);

        // The texture's table index sits in its word; the COLOR3 given for a VEC3 took the colour
        // path (sRGB to linear); the MAT4 was dropped with its line.
        AssetHandle tex = asset_get_handle_by_path(s, "assets/albedo.png");
        GpuTexture t = renderer_texture_for_asset(r, s, tex);
        ASSERT_NE(t.id, 0u);
        const u32 *words = (const u32 *)gpu_staged_buffer_ptr(&r->materials->buffer) + m->buffer_view.first;
        EXPECT_EQ(words[11], gpu_get_descriptor_index(t));
        const MaterialProperty *emission = nullptr;
        // The property is searched by name, so the test does not depend on the order the material
        // stores them in.
        for (u32 i = 0; i < m->mat.property_count; i++)
            if (!strcmp(m->mat.properties[i].name, "emission_color")) emission = &m->mat.properties[i];
        ASSERT_NE(emission, nullptr);
        // The stored property keeps the type the asset gave, not the shader's VEC3. Its alpha
        // reads 1 although the asset wrote 0 as the fourth number.
        EXPECT_EQ(emission->type, (u32)MAT_PROP_COLOR3);
        EXPECT_FLOAT_EQ(emission->value.c3.a, 1.0f);
        // Under the standard sRGB curve 0.5 becomes about 0.214 and 0.25 about 0.051, while 1
        // stays 1, so only the first two words can reveal a skipped conversion.
        EXPECT_NEAR(word_f(r, m, 6), renderer_srgb_to_linear(0.5f), 1e-6f);
        EXPECT_NEAR(word_f(r, m, 7), renderer_srgb_to_linear(0.25f), 1e-6f);
        EXPECT_NEAR(word_f(r, m, 8), 1.0f, 1e-6f);
        // color is a VEC4, not a colour type, so its 0.5 arrives unconverted and can be compared
        // exactly.
        EXPECT_EQ(word_f(r, m, 1), 0.5f);
        EXPECT_EQ(log.count("material 'shaders/fixture.glsl': property 'bogus' has type MAT_PROP_MAT4 which cannot be "
                            "applied from an asset \xE2\x80\x94 value dropped"),
                  1u);
        EXPECT_EQ(log.count("is not loaded"), 0u);
        EXPECT_EQ(log.count("max_passes_per_instance"), 0u);
    });
}

TEST_F(MaterialAssetTest, extra_passes_of_a_transparent_material_draw_in_their_order)
{
    run([&](AssetSystem *s, RendererState *r, const std::function<void()> &tick) {
        MaterialBlobAsset *blob = load(s, tick, "assets/ordered.jxt");
        ASSERT_NE(blob, nullptr);
        LogWatch log;
        const RendererMaterial *m = renderer_material_record(r, renderer_create_material_from_asset(r, s, blob));
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(m->extra_pass_count, 3u);
        // Entry 0 is the main draw and 1 to 3 are the extra passes in asset order, with orders 5,
        // -1 and 0. The negative one goes before the main draw, order 0 after it and 5 last,
        // giving 2, 0, 3, 1.
        const u8 expected[4] = {2, 0, 3, 1};
        EXPECT_EQ(memcmp(m->transparent_pass_seq, expected, 4), 0)
            << (int)m->transparent_pass_seq[0] << (int)m->transparent_pass_seq[1] << (int)m->transparent_pass_seq[2]
            << (int)m->transparent_pass_seq[3];
        // Four draws per instance where the renderer allows two: one line per pass beyond it.
        EXPECT_EQ(log.count("but the renderer was created with max_passes_per_instance=2"), 2u);
    });
}

// With motion vectors on, the cook's motion variant writes the one output a motion pipeline
// draws into the motion target with: the material gets its own motion pipeline, and nothing warns.
TEST_F(MaterialAssetTest, the_motion_variant_writes_one_output_and_becomes_the_motion_pipeline)
{
    run([&](AssetSystem *s, RendererState *r, const std::function<void()> &tick) {
        // Set before the material is created, since creation is where the motion pipeline is
        // expected to be made.
        r->motion_vectors_enabled = 1;
        MaterialBlobAsset *blob = load(s, tick, "assets/material.jxt");
        ASSERT_NE(blob, nullptr);
        const ShaderVariantBlobAsset *variant =
            (const ShaderVariantBlobAsset *)asset_get_data(s, asset_handle4_get(&blob->motion_variant_handle));
        ASSERT_NE(variant, nullptr);
        // A mask of 1 has only bit 0 set: the fragment shader writes output 0 and no other.
        EXPECT_EQ(variant->fs_output_mask, 1u);
        LogWatch log;
        const RendererMaterial *m = renderer_material_record(r, renderer_create_material_from_asset(r, s, blob));
        ASSERT_NE(m, nullptr);
        ASSERT_NE(m->motion_pipeline_index, (u32)MATERIAL_NONE);
        const MaterialPipelineRecord &p = r->materials->pipelines[m->motion_pipeline_index];
        EXPECT_EQ(p.base->color_attachment_count, 1u);
        EXPECT_EQ(p.base->color_formats[0], GPU_TEXTURE_FORMAT_RGBA16F);
        EXPECT_EQ(p.base->fs_output_mask, 1u);
        EXPECT_EQ(p.base->depth_format, GPU_DEPTH_FORMAT_D32_FLOAT);
        // Pipelines may still be compiling when creation returns, so the status is read only after
        // waiting for them.
        wait_for_pipelines();
        EXPECT_EQ(gpu_pipeline_status(p.pipeline), 1u) << "the motion pipeline compiles";
        EXPECT_EQ(log.count("has no usable motion variant"), 0u);
    });
}

// A quality variant the asset system never loaded (its file removed): LOW says so, MEDIUM looks
// the same variant up again and says so too, and both draw with the base pipelines.
TEST_F(MaterialAssetTest, a_missing_quality_variant_leaves_its_levels_on_the_base)
{
    run([&](AssetSystem *s, RendererState *r, const std::function<void()> &tick) {
        Arena *arena = arena_create(JX_MB(16), 0, __FILE__, __LINE__);
        Allocator fa;
        arena_allocator(&fa, arena);
        // The cooked file is read straight from disk instead of through asset_load, so the asset
        // system does not load its dependencies. The blob lives in this arena, which must outlast
        // every use of it.
        OsFileData f = os_read_file("cooked/material.jxa", &fa);
        ASSERT_TRUE(f.ok);
        MaterialBlobAsset *blob = (MaterialBlobAsset *)f.data;
        TempScope scope = temp_scope_begin(scratch_arena(nullptr));
        Allocator a;
        arena_allocator(&a, scope.arena);
        const char *low_keyword = "FIXTURE_BASE";
        // The low path hashes the one keyword left after both drops, and the base path further
        // down hashes all three. Both results are copied into std::string, so they remain valid
        // once the scratch scope ends.
        std::string low = renderer_cooked_shader_path("fixture", material_keywords_hash(&low_keyword, 1), &a);
        const char *base_keywords[3] = {"FIXTURE_BASE", "FIXTURE_FOG", "FIXTURE_RIM"};
        std::string base = renderer_cooked_shader_path("fixture", material_keywords_hash(base_keywords, 3), &a);
        temp_scope_end(scope);
        ASSERT_TRUE(os_delete_file(low.c_str())) << low;

        AssetLoadDesc ld{"/shaders/fixture_material.jxt", nullptr, nullptr, nullptr, 0};
        AssetHandle shader = asset_load(s, &ld);
        ld.path = base.c_str();
        AssetHandle variant = asset_load(s, &ld);
        // Both assets must be ready before their handles go into the blob; the limit of 100 ticks
        // turns a load that never finishes into a failed assertion instead of a hang.
        for (u32 i = 0; i < 100 && !(asset_is_ready(s, shader) && asset_is_ready(s, variant)); i++) tick();
        ASSERT_TRUE(asset_is_ready(s, shader) && asset_is_ready(s, variant));
        // With the blob read by hand, the shader and base variant handles are filled in here. The
        // low variant is left without one, which is the case under test.
        asset_handle4_set(&blob->material_shader_handle, shader);
        asset_handle4_set(&blob->variant_handle, variant);

        LogWatch log;
        const RendererMaterial *m = renderer_material_record(r, renderer_create_material_from_asset(r, s, blob));
        ASSERT_NE(m, nullptr);
        const std::string line = "material 'shaders/fixture.glsl': its quality level % variant is not loaded (" + low +
                                 "); that level draws the full shader";
        for (const char *level : {"0", "1"}) {
            // Each level gets a fresh copy of the template. The first % is the placeholder,
            // because it stands before the path in the line.
            std::string l = line;
            l.replace(l.find('%'), 1, level);
            EXPECT_EQ(log.count(l), 1u) << l << "\n" << log.text();
        }
        // LOW and MEDIUM fall back to the base pipeline, and HIGH and ULTRA use it anyway, so all
        // four levels match.
        for (u32 q = 0; q < 4; q++) EXPECT_EQ(m->quality_pipeline[q], m->pipeline_index) << q;
        // Released last, since the blob's memory belongs to this arena.
        arena_destroy(arena);
    });
}

} // namespace
