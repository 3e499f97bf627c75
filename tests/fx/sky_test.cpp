// The sky feature against renderers on lavapipe: the ambient block without an environment, the
// source state machine (scene cubemap, atmosphere capture, clearing), the prefilter's output
// and its source chain, the skybox material rules and an environment asset that is not loaded.
#include "engine/rendering/features/sky.h"
#include "fx/fx_frame_fixture.h"
#include "lib/reflect.h"
#include "os/os_file.h"
#include "sky_env_generate.h"
#include "support/death.h"
#include "support/log_watch.h"
#include "support/temp_folder.h"

#include <stdio.h>
#include <unistd.h>

namespace {

// Follows an environment source from request to result. A scene cube or an asset is queued in
// `pending_source`, the next draws prefilter it into the IBL cube, and the ambient block then
// carries that cube's index and the intensities scaled by exposure. An atmosphere capture takes a
// shorter way and is prefiltered inside the call that sets it. `s` is the live sky state that
// `sky_renderer` fills in, so a test calls that before it reads `s`. The cubes a test makes are
// its own to destroy.
class SkyTest : public FxFrameTest {
  protected:
    // A cube of one colour on every face, as six RGBA8 faces.
    GpuTexture flat_cube(u8 red, u8 green, u8 blue, u32 size = 16)
    {
        // Six faces of size * size texels at four bytes each: 6144 bytes for the default size of
        // 16.
        std::vector<u8> px(6 * size * size * 4);
        for (u32 i = 0; i < 6 * size * size; i++) {
            px[i * 4] = red, px[i * 4 + 1] = green, px[i * 4 + 2] = blue, px[i * 4 + 3] = 255;
        }
        GpuCubemapDesc d{};
        d.data = px.data();
        d.data_size = (u32)px.size();
        d.data_type = 1;
        d.size = size;
        GpuTexture t = gpu_make_cubemap(&d);
        // Runs a frame before the cube is handed out, so the tests call this ahead of their own
        // `gpu_begin_frame`, not inside it.
        frames(1);
        return t;
    }
    // The default intensity equals the one the block holds without an environment, so a test that
    // must see the scene's own value passes another, such as 2.
    void scene_cube(RendererState *r, GpuTexture cube, f32 intensity = 39321.6f)
    {
        // This local hides the member `s`, the sky state, for the rest of the method.
        RendererSceneSettings s{};
        s.ambient = v4{1, 1, 1, 1};
        s.env_cubemap = cube;
        s.env_intensity = intensity;
        renderer_set_scene_settings(r, &s);
    }
    RendererState *sky_renderer()
    {
        RendererState *r = build();
        s = renderer_sky_state(r);
        EXPECT_NE(s, nullptr);
        // The tests expect a single draw to finish the prefilter, so the pipelines have to be
        // ready before the first one.
        wait_pipelines();
        return r;
    }
    SkyState *s = nullptr;
};

TEST_F(SkyTest, without_an_environment_the_block_has_no_index_and_no_skybox_draws)
{
    RendererState *r = sky_renderer();
    draw(r);
    const std::vector<u8> b = block(r, "_JxAmbientInput");
    ASSERT_EQ(b.size(), 32u);
    // The block starts with the environment index, followed by two intensities at 4 and 8. The
    // last 20 bytes must be zero.
    EXPECT_EQ(word<u32>(b, 0), SKY_NO_ENVIRONMENT);
    EXPECT_FLOAT_EQ(word<f32>(b, 4), renderer_exposure(r) * 39321.6f);
    EXPECT_FLOAT_EQ(word<f32>(b, 8), renderer_exposure(r) * 39321.6f);
    for (u32 o = 12; o < 32; o += 4) EXPECT_EQ(word<u32>(b, o), 0u) << o;
    // The default material is created with the feature but not selected, so its existence alone
    // draws no skybox.
    EXPECT_EQ(s->skybox_material, 0u);
    EXPECT_NE(s->default_skybox, 0u);
}

TEST_F(SkyTest, a_scene_cubemap_lights_without_a_skybox_and_clearing_unpublishes)
{
    RendererState *r = sky_renderer();
    const GpuTexture cube = flat_cube(200, 100, 50);
    scene_cube(r, cube, 2.0f);
    // The setter only queues the cube; the prefilter, the index and the published output follow in
    // the draw.
    EXPECT_EQ(s->pending_source.id, cube.id);
    draw(r);
    EXPECT_EQ(s->ibl_index, gpu_get_descriptor_index(s->ibl.ibl_cube));
    EXPECT_EQ(published(r, "jx_sky", "jx_env").id, s->ibl.ibl_cube.id);
    EXPECT_EQ(s->last_prefiltered.id, cube.id);
    EXPECT_EQ(s->pending_source.id, 0u);
    EXPECT_EQ(s->skybox_material, 0u);
    // Draws once more before reading, so that the block is one written after the new source took
    // effect.
    draw(r);
    EXPECT_FLOAT_EQ(word<f32>(block(r, "_JxAmbientInput"), 4), renderer_exposure(r) * 2.0f);
    // Nothing new: no more prefilter work.
    const u32 dispatches = s->ibl.dispatches;
    draw(r, 2);
    EXPECT_EQ(s->ibl.dispatches, dispatches);

    // Two nulls clear the environment and count as success. The index and the published output
    // empty at once, while the block follows with the next draw.
    EXPECT_EQ(renderer_set_environment(r, nullptr, nullptr), 1u);
    EXPECT_EQ(s->ibl_index, SKY_NO_ENVIRONMENT);
    EXPECT_EQ(published(r, "jx_sky", "jx_env").id, 0u);
    draw(r);
    EXPECT_EQ(word<u32>(block(r, "_JxAmbientInput"), 0), SKY_NO_ENVIRONMENT);
    gpu_destroy_texture(cube);
}

TEST_F(SkyTest, the_atmosphere_capture_takes_over_and_gives_the_last_source_back)
{
    RendererState *r = sky_renderer();
    const GpuTexture scene = flat_cube(50, 60, 70), capture = flat_cube(255, 255, 255);
    scene_cube(r, scene);
    draw(r);
    ASSERT_EQ(s->ibl.last_source.id, scene.id);
    // The capture is prefiltered during the call, not queued for a draw, so a GPU frame has to be
    // open around it.
    gpu_begin_frame();
    sky_set_atmosphere_environment(r, capture, 7.0f, 1);
    gpu_end_frame();
    EXPECT_EQ(s->ibl.last_source.id, capture.id);
    EXPECT_EQ(s->atmosphere_pending, 0u);
    draw(r);
    EXPECT_FLOAT_EQ(word<f32>(block(r, "_JxAmbientInput"), 8), renderer_exposure(r) * 7.0f);
    // The same capture again, not captured now: nothing to do.
    const u32 dispatches = s->ibl.dispatches;
    // No frame is open here, which works because the unchanged capture gives the call nothing to
    // dispatch.
    sky_set_atmosphere_environment(r, capture, 7.0f, 0);
    EXPECT_EQ(s->ibl.dispatches, dispatches);
    // Gone: the scene cube comes back at the next prepare.
    sky_set_atmosphere_environment(r, GpuTexture{}, 7.0f, 0);
    EXPECT_EQ(s->pending_source.id, scene.id);
    draw(r);
    EXPECT_EQ(s->ibl.last_source.id, scene.id);
    EXPECT_NE(s->ibl_index, SKY_NO_ENVIRONMENT);

    // With nothing to restore the environment empties.
    renderer_set_environment(r, nullptr, nullptr);
    gpu_begin_frame();
    sky_set_atmosphere_environment(r, capture, 7.0f, 1);
    gpu_end_frame();
    EXPECT_NE(s->ibl_index, SKY_NO_ENVIRONMENT);
    sky_set_atmosphere_environment(r, GpuTexture{}, 7.0f, 0);
    EXPECT_EQ(s->ibl_index, SKY_NO_ENVIRONMENT);
    EXPECT_EQ(published(r, "jx_sky", "jx_env").id, 0u);
    gpu_destroy_texture(scene);
    gpu_destroy_texture(capture);
}

TEST_F(SkyTest, a_flat_cube_prefilters_to_its_colour_in_every_mip)
{
    RendererState *r = sky_renderer();
    // With one colour in all directions any weighted average returns that colour, so a wrong
    // weight sum shows up as a shift in some mip.
    const GpuTexture cube = flat_cube(255, 128, 32);
    scene_cube(r, cube);
    draw(r);
    ASSERT_TRUE(s->ibl.done);
    const f32 want[3] = {1.0f, 128.0f / 255.0f, 32.0f / 255.0f};  // unorm faces
    for (u32 mip = 0; mip < 5; mip++) {
        // The step of 5 visits the first and the last face only.
        for (u32 face = 0; face < 6; face += 5) {
            const std::vector<u8> px = read_texture(s->ibl.ibl_cube, mip, face);
            // A texel is four half floats, 8 bytes, and the edge halves per mip: mip 4 is 16 by
            // 16, or 2048 bytes.
            ASSERT_EQ(px.size(), (u64)(256 >> mip) * (256 >> mip) * 8) << mip;
            // Reads one texel in 37. As 37 shares no factor with the power-of-two edges, the
            // samples wander across the columns instead of staying in one.
            for (u64 t = 0; t < px.size(); t += 8 * 37) {
                for (u32 c = 0; c < 3; c++) {
                    u16 h;
                    memcpy(&h, px.data() + t + c * 2, 2);
                    // The tolerance is one percent of the channel plus a small constant: about
                    // 0.0014 for the blue value of 0.1255.
                    EXPECT_NEAR(fx_half(h), want[c], want[c] * 0.01f + 1e-4f) << "mip " << mip << " face " << face;
                }
            }
        }
    }
    gpu_destroy_texture(cube);
}

TEST_F(SkyTest, a_cube_of_the_ibl_size_with_mips_from_an_asset_skips_the_source_chain)
{
    RendererState *r = sky_renderer();
    (void)r;
    // The cubes are never filled, since this test counts dispatches and does not look at pixels.
    auto storage_cube = [](u32 size, u32 mips) {
        GpuStorageTextureDesc d{};
        d.kind = GPU_TEXTURE_CUBE;
        d.format = GPU_TEXTURE_FORMAT_RGBA16F;
        d.width = d.height = size;
        d.depth = 1;
        d.layers = 6;
        d.mip_count = mips;
        d.label = "test cube";
        return gpu_make_storage_texture(&d);
    };
    // Nine mips are the full chain of a 256 cube, from 256 down to 1. The 512 cube has its base
    // level only.
    const GpuTexture direct = storage_cube(256, 9), large = storage_cube(512, 1);
    frames(1);
    LightingSkybox &ibl = s->ibl;
    // `sky_prefilter` is called directly here, without a draw, so the test opens the GPU frame
    // that its dispatches go into.
    gpu_begin_frame();
    u32 before = ibl.dispatches;
    ASSERT_TRUE(sky_prefilter(&ibl, direct, 1));
    EXPECT_EQ(ibl.dispatches - before, 5u);  // mip 0 and four roughness mips
    EXPECT_EQ(ibl.source_chain.id, 0u);
    before = ibl.dispatches;
    ASSERT_TRUE(sky_prefilter(&ibl, large, 1));
    EXPECT_EQ(ibl.dispatches - before, 9u + 5u);  // the chain's nine mips first
    EXPECT_NE(ibl.source_chain.id, 0u);
    // Nine levels mean that the chain starts at 256; a full chain from 512 would have ten.
    EXPECT_EQ(ibl.source_chain_mips, 9u);
    // Done with the same source: no work.
    before = ibl.dispatches;
    ASSERT_TRUE(sky_prefilter(&ibl, large, 1));
    EXPECT_EQ(ibl.dispatches, before);
    gpu_end_frame();
    gpu_destroy_texture(direct);
    gpu_destroy_texture(large);
}

TEST_F(SkyTest, an_environment_asset_that_is_not_loaded_changes_nothing)
{
    RendererState *r = sky_renderer();
    const GpuTexture cube = flat_cube(10, 20, 30);
    scene_cube(r, cube);
    draw(r);
    const u32 index = s->ibl_index;
    LogWatch log;
    // The handle comes from no load and no asset system is passed with it, so the call must return
    // 0, log once and leave the scene cube in place.
    const RendererEnvironmentRef ref{0x100000001ull, 0.0f};
    EXPECT_EQ(renderer_set_environment(r, nullptr, &ref), 0u);
    EXPECT_EQ(log.count("renderer_set_environment: environment asset not loaded; nothing changed"), 1u);
    EXPECT_EQ(s->asset, 0u);
    EXPECT_EQ(s->ibl_index, index);
    EXPECT_EQ(renderer_sky_environment(r), 0u);
    gpu_destroy_texture(cube);
}

TEST_F(SkyTest, skybox_materials_need_the_far_plane_test_or_none)
{
    RendererState *r = sky_renderer();
    // The default one tests against the far plane: it draws in the opaque stage.
    sky_set_skybox_material(r, s->default_skybox);
    EXPECT_EQ(s->far_skybox, 1u);
    sky_set_skybox_material(r, 0);
    EXPECT_EQ(s->far_skybox, 0u);
    EXPECT_EQ(s->skybox_material, 0u);
    // The gbuffer path's default draws behind everything, without a depth test.
    RendererInitDesc g{};
    g.gbuffer_enabled = 1;
    // A second renderer is built beside the first; `r` is still needed below for its lit material.
    RendererState *gr = build(g);
    SkyState *gs = renderer_sky_state(gr);
    ASSERT_NE(gs, nullptr);
    ASSERT_NE(gs->default_skybox, 0u);
    sky_set_skybox_material(gr, gs->default_skybox);
    // `far_skybox` tells which kind of material is set, not whether one is set: it is 0 here with
    // a skybox in use.
    EXPECT_EQ(gs->far_skybox, 0u);
    EXPECT_EQ(gs->skybox_material, gs->default_skybox);
    wait_pipelines();
    draw(gr);
    // A lit material writes depth.
    const MaterialHandle lit = r->output->builtin_materials[0];
    // A death test makes the call in a child process, so `r` in this process is not affected by
    // the abort.
    EXPECT_DEATH(sky_set_skybox_material(r, lit),
                 literal_regex("skybox material has depth write, cull or a depth test other than the far plane's"));
}

}  // namespace

// ---- Environment assets: the cook's procedural sky, loaded from a cooked folder. ----

namespace {

// Writes two procedural skies to a temporary folder and opens an asset system on them. The paths
// are relative, so the whole process works from that folder between SetUp and TearDown. The asset
// system has to outlive the renderers that hook into it, which fixes the order of the teardown.
class SkyAssetTest : public SkyTest {
  protected:
    void SetUp() override
    {
        SkyTest::SetUp();
        ASSERT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
        // Must come before any file is written, as the "cooked" paths below are relative to the
        // working directory.
        ASSERT_EQ(chdir(folder.path().c_str()), 0);
        // Static because the type table belongs to the process: a second test in the same run must
        // not register the types again.
        static bool types = false;
        if (!types) {
            jx_register_engine_types();
            type_table_finalize();
            types = true;
        }
        Arena *arena = arena_create(JX_MB(64), JX_KB(64), __FILE__, __LINE__);
        Allocator a;
        arena_allocator(&a, arena);
        os_make_directory("cooked");
        os_make_directory("cooked/sky");
        // The two skies cover both ways through the prefilter: 256 with nine mips is sampled
        // directly, 512 with one mip needs the source chain.
        const u32 sizes[2] = {256, 512}, mips[2] = {9, 1};
        for (u32 i = 0; i < 2; i++) {
            char name[64], path[96];
            snprintf(name, sizeof name, "sky/procedural_%u", sizes[i]);
            u32 n = 0;
            const u8 *ktx = sky_env_ktx(sizes[i], mips[i], &a, &n);
            snprintf(path, sizeof path, "cooked/%s.ktx", name);
            ASSERT_TRUE(ktx && os_write_file(path, ktx, n));
            // The blob is given the name without folder or ending, and the image and the asset
            // file share that name on disk.
            const u8 *blob = sky_env_blob(name, sizes[i], 39321.6f, arena, &a, &n);
            snprintf(path, sizeof path, "cooked/%s.jxa", name);
            ASSERT_TRUE(blob && os_write_file(path, blob, n));
        }
        // Both pairs of files are on disk by now, so the memory they were built in can go before
        // the asset system starts.
        arena_destroy(arena);
        AssetSystemCreateDesc d{};
        d.lane_reserve_size = JX_MB(64);
        assets = asset_system_create(&d);
    }
    void TearDown() override
    {
        if (g_gpu) destroy_made();  // the renderers' asset hooks go before the asset system
        if (assets) asset_system_destroy(assets);
        // Leaves the folder before the `folder` member is destroyed, and gives later tests the
        // directory they started in.
        EXPECT_EQ(chdir(old_cwd), 0);
        SkyTest::TearDown();
    }
    // Pumps the asset system by hand until the asset is ready or failed. It gives up after 2000
    // rounds of at least a millisecond and returns the handle in whatever state it is, so callers
    // check the state themselves.
    AssetHandle load(const char *path)
    {
        AssetLoadDesc d{};
        d.path = path;
        const AssetHandle h = asset_load(assets, &d);
        for (u32 i = 0; i < 2000 && asset_get_state(assets, h) != ASSET_STATE_READY &&
                        asset_get_state(assets, h) != ASSET_STATE_FAILED;
             i++) {
            asset_system_update(assets);
            // No frame loop runs here, so the temporary memory is reset after each update instead
            // of growing over the rounds.
            tctx_reset_temp_arenas();
            usleep(1000);
        }
        return h;
    }
    TempFolder folder;
    char old_cwd[4096];
    AssetSystem *assets = nullptr;
};

TEST_F(SkyAssetTest, an_asset_sets_the_default_skybox_and_applying_it_again_changes_only_intensities)
{
    RendererInitDesc d{};
    d.assets = assets;  // the renderer's release hooks
    RendererState *r = build(d);
    s = renderer_sky_state(r);
    ASSERT_NE(s, nullptr);
    const AssetHandle h = load("sky/procedural_256.jxa");
    ASSERT_EQ(asset_get_state(assets, h), (u32)ASSET_STATE_READY);
    // An intensity of 0 means the asset's own, the 39321.6 that SetUp wrote into the blob.
    RendererEnvironmentRef ref{h, 0.0f};
    ASSERT_EQ(renderer_set_environment(r, assets, &ref), 1u);
    EXPECT_EQ(renderer_sky_environment(r), h);
    EXPECT_EQ(s->pending_from_asset, 1u);
    EXPECT_FLOAT_EQ(s->diffuse_intensity, 39321.6f);  // the asset's
    // The asset's cube may need more than one draw. The loop stops after four, and the assertion
    // below catches a source still pending.
    for (u32 i = 0; i < 4 && s->pending_source.id; i++) draw(r);
    ASSERT_EQ(s->pending_source.id, 0u);
    EXPECT_EQ(s->skybox_material, s->default_skybox);
    EXPECT_EQ(s->far_skybox, 1u);
    EXPECT_EQ(s->ibl.source_chain.id, 0u);  // 256 with mips is sampled directly
    const GpuTexture cube = s->asset_cubemap;
    const u32 dispatches = s->ibl.dispatches;

    // Again at intensity 0: nothing changes.
    ASSERT_EQ(renderer_set_environment(r, assets, &ref), 1u);
    EXPECT_EQ(s->asset_cubemap.id, cube.id);
    EXPECT_EQ(s->pending_source.id, 0u);
    EXPECT_FLOAT_EQ(s->diffuse_intensity, 39321.6f);
    // Again at 2: only the intensities.
    ref.intensity = 2.0f;
    ASSERT_EQ(renderer_set_environment(r, assets, &ref), 1u);
    EXPECT_EQ(s->asset_cubemap.id, cube.id);
    EXPECT_EQ(s->pending_source.id, 0u);
    EXPECT_EQ(s->diffuse_intensity, 2.0f);
    EXPECT_EQ(s->specular_intensity, 2.0f);
    // A draw would run any queued prefilter, so the unchanged count proves that new intensities
    // cost no dispatch.
    draw(r);
    EXPECT_EQ(s->ibl.dispatches, dispatches);

    // The 512 one goes through the source chain.
    const AssetHandle big = load("sky/procedural_512.jxa");
    ASSERT_EQ(asset_get_state(assets, big), (u32)ASSET_STATE_READY);
    ref = RendererEnvironmentRef{big, 0.0f};
    ASSERT_EQ(renderer_set_environment(r, assets, &ref), 1u);
    for (u32 i = 0; i < 4 && s->pending_source.id; i++) draw(r);
    EXPECT_NE(s->ibl.source_chain.id, 0u);
    EXPECT_EQ(s->ibl.last_source.id, s->asset_cubemap.id);

    // A cube the GPU layer refuses: 0, and the environment stays as it was.
    {
        Arena *arena = arena_create(JX_MB(1), JX_KB(64), __FILE__, __LINE__);
        Allocator a;
        arena_allocator(&a, arena);
        u32 n = 0;
        // The blob itself is well formed and only its image is not. The asset therefore becomes
        // ready, and the refusal comes when the environment is set.
        const u8 *blob = sky_env_blob("sky/broken", 4, 1.0f, arena, &a, &n);
        ASSERT_TRUE(os_write_file("cooked/sky/broken.jxa", blob, n));
        // 17 is the length of the text without its terminating zero.
        ASSERT_TRUE(os_write_file("cooked/sky/broken.ktx", "not a cube at all", 17));
        arena_destroy(arena);
    }
    const AssetHandle broken = load("sky/broken.jxa");
    ASSERT_EQ(asset_get_state(assets, broken), (u32)ASSET_STATE_READY);
    const GpuTexture before = s->asset_cubemap;
    ref = RendererEnvironmentRef{broken, 0.0f};
    // Watches from here through the missing asset below. The count of 1 there shows that the
    // refused cube did not log the not-loaded message as well.
    LogWatch log;
    EXPECT_EQ(renderer_set_environment(r, assets, &ref), 0u);
    EXPECT_EQ(renderer_sky_environment(r), big);
    EXPECT_EQ(s->asset_cubemap.id, before.id);
    EXPECT_EQ(s->pending_source.id, 0u);

    // A file that is not there: the asset never loads, and applying it warns and changes nothing.
    const AssetHandle missing = load("sky/missing.jxa");
    EXPECT_EQ(asset_get_state(assets, missing), (u32)ASSET_STATE_FAILED);
    ref = RendererEnvironmentRef{missing, 1.0f};
    EXPECT_EQ(renderer_set_environment(r, assets, &ref), 0u);
    EXPECT_EQ(log.count("renderer_set_environment: environment asset not loaded; nothing changed"), 1u);
    EXPECT_EQ(renderer_sky_environment(r), big);

    // Releasing the asset clears the environment through the renderer's hook.
    asset_release(assets, big);
    // The state is empty right after the release, with no draw in between, so nothing goes on
    // using the released cube.
    EXPECT_EQ(renderer_sky_environment(r), 0u);
    EXPECT_EQ(s->skybox_material, 0u);
    EXPECT_EQ(s->ibl_index, SKY_NO_ENVIRONMENT);
}

}  // namespace
