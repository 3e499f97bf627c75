// The nine scene materials as the game gets them: the tree's cooked/ folder, loaded through the
// asset system, turned into renderer materials on lavapipe with every pipeline compiled, and
// each holding every parameter the scene writes by name, with the type it writes it as.
#include "cooked_folder.h"
#include "support/log_watch.h"
#include "support/material_renderer.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

// Loads nine cooked materials through the asset system, builds renderer materials from them and
// compares the result with the MATERIALS table, which drives all the tests here. The renderer
// tests go through run, which sets up one renderer configuration and hands a script the asset
// system, the renderer and a tick; the script ticks until its loads have settled and only then
// creates materials. The environment is registered while this constant is initialized, because
// GoogleTest needs it before the tests start; the comma expression just gives the constant a
// value.
const bool g_start = (::testing::AddGlobalTestEnvironment(new MaterialRendererStart), true);

// One parameter as the material must declare it. An array_count of 0 means a single value, not an
// array; the count is compared exactly, so 8 does not accept a longer array.
struct Param {
    const char *name;
    u32 type;
    u32 array_count;
};

// What one material must turn out to be. The two flags are separate because an opaque material
// need not cast a shadow: the sky has both set to false.
struct SceneMaterial {
    const char *path;
    bool transparent;
    bool casts_shadow;
    std::vector<Param> params;
};

// Parameters that several materials share are named once. They stand above MATERIALS because its
// lists copy them when the table is built.
const Param COLOR = {"color", MAT_PROP_COLOR4, 0};
const Param HOT = {"hot", MAT_PROP_COLOR4, 0};
const Param FX = {"qv_fx", MAT_PROP_VEC4, 0};
const Param FX2 = {"qv_fx2", MAT_PROP_VEC4, 0};
const Param GRID = {"qv_grid", MAT_PROP_VEC4, 0};
const Param INFO = {"qv_info_tex", MAT_PROP_TEXTURE, 0};
const Param GROUND_TEX = {"qv_ground_tex", MAT_PROP_TEXTURE, 0};
const Param MOOD = {"qv_mood", MAT_PROP_VEC4, 0};
const Param CLOUDS = {"qv_clouds", MAT_PROP_VEC4, 8};

// The compile test pairs entry i with handle i and has room for nine, so a tenth entry also needs
// the handle array and its loop enlarged.
const SceneMaterial MATERIALS[] = {
    {"weather/materials/qv_ground_mat.jxt", false, true,
     {GROUND_TEX, INFO, GRID, MOOD, {"qv_water", MAT_PROP_VEC4, 0}, {"qv_suns", MAT_PROP_VEC4, 8}, CLOUDS}},
    {"weather/materials/qv_water_mat.jxt", false, true,
     {INFO, GRID, {"qv_flow", MAT_PROP_VEC4, 0}, {"qv_tint", MAT_PROP_VEC4, 0}, {"qv_bridge", MAT_PROP_VEC4, 0}}},
    {"weather/materials/qv_cloud_mat.jxt", true, false,
     {COLOR,
      {"belly", MAT_PROP_COLOR4, 0},
      {"qv_cloud", MAT_PROP_VEC4, 0},
      {"qv_cloud2", MAT_PROP_VEC4, 0},
      {"qv_sunbreak", MAT_PROP_VEC4, 0},
      {"qv_centre", MAT_PROP_VEC4, 0}}},
    {"weather/materials/qv_fx_mat.jxt", true, false, {COLOR, HOT, FX, FX2}},
    {"weather/materials/qv_fx_solid_mat.jxt", false, true, {COLOR, HOT, FX, FX2}},
    {"weather/materials/qv_fx_add_mat.jxt", true, false, {COLOR, HOT, FX, FX2}},
    {"weather/materials/qv_land_mat.jxt", false, true,
     {GROUND_TEX,
      {"qv_meadow", MAT_PROP_VEC4, 0},
      {"qv_meadow_dry", MAT_PROP_VEC4, 0},
      {"qv_forest", MAT_PROP_VEC4, 0},
      {"qv_rock", MAT_PROP_VEC4, 0},
      {"qv_snow", MAT_PROP_VEC4, 0},
      {"qv_sand", MAT_PROP_VEC4, 0},
      {"qv_crops", MAT_PROP_VEC4, 4},
      {"qv_rect", MAT_PROP_VEC4, 0},
      {"qv_field", MAT_PROP_VEC4, 0},
      MOOD,
      CLOUDS}},
    {"weather/materials/qv_sky_mat.jxt", false, false,
     {{"qv_zenith", MAT_PROP_VEC4, 0},
      {"qv_horizon", MAT_PROP_VEC4, 0},
      {"qv_sun", MAT_PROP_VEC4, 0},
      {"qv_misc", MAT_PROP_VEC4, 0}}},
    {"weather/materials/qv_paint_mat.jxt", false, true,
     {COLOR,
      {"smoothness", MAT_PROP_FLOAT, 0},
      {"metallic", MAT_PROP_FLOAT, 0},
      {"emission_color", MAT_PROP_COLOR3, 0},
      {"emission_intensity", MAT_PROP_FLOAT, 0},
      {"qv_tone", MAT_PROP_VEC4, 0},
      {"qv_damage", MAT_PROP_VEC4, 0}}},
};

// Has to grow with each new case in run, or the compile test will not reach it.
const u32 SWITCH_COUNT = 3;

class SceneMaterials : public CookedFolderTest {
  protected:
    // Switches 0: forward mono; 1: gbuffer with TAAU; 2: stereo.
    static void run(u32 switches, const MaterialRendererScript &script)
    {
        RendererFixtureDesc rd{};
        rd.materials = 1;
        rd.max_submesh_instances = 8;
        // Only switch 2 draws two views. The gbuffer and TAAU are turned on together by switch 1,
        // so switch 0 leaves everything off.
        rd.view_count = switches == 2 ? 2 : 1;
        run_material_renderer(rd, [&](RendererState *r) {
            r->quality = RENDERER_QUALITY_COUNT;
            r->max_passes_per_instance = 2;
            r->gbuffer_enabled = switches == 1;
            r->taau_enabled = switches == 1;
        }, script);
    }
};

TEST_F(SceneMaterials, the_catalog_lists_all_nine)
{
    const std::string bytes = catalog();
    // Stops here on an empty catalog, which would otherwise be reported as nine separate missing
    // names.
    ASSERT_FALSE(bytes.empty());
    for (const SceneMaterial &m : MATERIALS) {
        std::string cooked = std::string("cooked/") + m.path;
        // Swaps the last four characters, so qv_sky_mat.jxt is looked up as qv_sky_mat.jxa. This
        // relies on each path ending in a three-letter extension.
        cooked.replace(cooked.size() - 4, 4, ".jxa");
        EXPECT_NE(bytes.find(cooked), std::string::npos) << cooked;
    }
}

// Forward mono, gbuffer with TAAU, and stereo: each asks the cook for other variants.
TEST_F(SceneMaterials, all_nine_load_and_compile_under_each_renderer_switch)
{
    for (u32 switches = 0; switches < SWITCH_COUNT; switches++) {
        run(switches, [&](AssetSystem *s, RendererState *r, const std::function<void()> &tick) {
            AssetHandle handles[9];
            u32 n = 0;
            for (const SceneMaterial &m : MATERIALS) {
                AssetLoadDesc ld{m.path, nullptr, "MaterialBlobAsset", nullptr, 0};
                // All nine are requested before the first tick, so the wait below covers them
                // together.
                handles[n++] = asset_load(s, &ld);
            }
            for (u32 i = 0; i < 200; i++) {
                bool all = true;
                // Any state from READY upward ends the wait, so a load that settles in a later
                // state does not use up all 200 ticks. The exact check further down then names the
                // material that is not READY.
                for (AssetHandle h : handles) all = all && asset_get_state(s, h) >= ASSET_STATE_READY;
                if (all) break;
                tick();
            }
            // Opened after the loads have settled, so it counts only what is logged while the
            // materials are created.
            LogWatch log;
            for (u32 i = 0; i < 9; i++) {
                const SceneMaterial &m = MATERIALS[i];
                ASSERT_EQ(asset_get_state(s, handles[i]), (u32)ASSET_STATE_READY) << m.path;
                MaterialBlobAsset *blob = (MaterialBlobAsset *)asset_get_data(s, handles[i]);
                MaterialHandle h = renderer_create_material_from_asset(r, s, blob);
                const RendererMaterial *rec = renderer_material_record(r, h);
                ASSERT_NE(rec, nullptr) << m.path;
                EXPECT_NE(rec->pipeline_index, (u32)MATERIAL_NONE) << m.path;
                // Compared as two booleans so it fails both ways: a caster without a shadow
                // pipeline, and a non-caster that has one.
                EXPECT_EQ(rec->shadow_pipeline_index != (u32)MATERIAL_NONE, m.casts_shadow) << m.path;
                EXPECT_EQ(blob->is_transparent != 0, m.transparent) << m.path;
            }
            EXPECT_EQ(log.count("is not loaded"), 0u) << log.text();
            EXPECT_EQ(log.count("mismatch"), 0u) << log.text();
        });
    }
}

// Every name the scene writes, with the type and array length its setter needs; a texture
// set by name lands in the material's words.
TEST_F(SceneMaterials, each_takes_every_parameter_by_name_and_type)
{
    run(0, [&](AssetSystem *s, RendererState *r, const std::function<void()> &tick) {
        // Four bytes a texel, 20 by 12, matching the size given below. The contents don't matter,
        // since the test compares only the texture's descriptor index.
        const u8 texels[20 * 12 * 4] = {};
        GpuTextureDesc td{};
        td.data = texels;
        td.data_size = sizeof texels;
        td.data_type = GPU_TEXTURE_DATA_RGBA8_LINEAR;
        td.width = 20;
        td.height = 12;
        GpuTexture data = gpu_make_texture(&td);
        for (const SceneMaterial &m : MATERIALS) {
            AssetLoadDesc ld{m.path, nullptr, "MaterialBlobAsset", nullptr, 0};
            AssetHandle a = asset_load(s, &ld);
            for (u32 i = 0; i < 200 && asset_get_state(s, a) < ASSET_STATE_READY; i++) tick();
            ASSERT_EQ(asset_get_state(s, a), (u32)ASSET_STATE_READY) << m.path;
            MaterialHandle h = renderer_create_material_from_asset(r, s, (MaterialBlobAsset *)asset_get_data(s, a));
            for (const Param &p : m.params) {
                RendererMaterial *rec = nullptr;
                MaterialProperty *prop = nullptr;
                // Has to stop the script on failure, because the lines below read through prop.
                ASSERT_TRUE(material_find_property(r, h, p.name, &rec, &prop)) << m.path << " " << p.name;
                EXPECT_EQ(prop->type, p.type) << m.path << " " << p.name;
                EXPECT_EQ(prop->array_count, p.array_count) << m.path << " " << p.name;
                if (p.type == MAT_PROP_TEXTURE) {
                    material_set_texture(r, h, p.name, data);
                    // Looked up again after the write, so the check does not lean on pointers
                    // fetched before it.
                    ASSERT_TRUE(material_find_property(r, h, p.name, &rec, &prop));
                    // Both offsets count 32-bit words, not bytes: with the material's view
                    // starting at word 64 and the property at offset 5, the index is read from
                    // word 69.
                    const u32 *words = (const u32 *)gpu_staged_buffer_ptr(&r->materials->buffer) + rec->buffer_view.first;
                    EXPECT_EQ(words[prop->offset], gpu_get_descriptor_index(data)) << m.path << " " << p.name;
                }
            }
        }
        // Destroyed only after the last material has been checked, as each one's words refer to it
        // by index.
        gpu_destroy_texture(data);
    });
}

} // namespace
