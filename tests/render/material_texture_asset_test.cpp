// Textures made from texture assets: one GPU texture per asset however often it is asked for,
// and a raw R16 image whose byte count does not match its size is refused with its message.
#include "asset/asset_fixture.h"
#include "gpu/gpu_fixture.h"
#include "support/log_watch.h"
#include "support/renderer_fixture.h"

#include "engine/assets/asset_types.h"

#include <string>

#include <zstd.h>

namespace {

const bool g_start = (::testing::AddGlobalTestEnvironment(new AssetTestStart), true);

class TextureAssetTest : public AssetFolderTest {
  protected:
    // A 64x64 R16 texture asset whose image file holds `bytes` bytes.
    void put_texture(const char *name, u32 bytes)
    {
        TextureBlobAsset *t = make_.begin<TextureBlobAsset>();
        std::string image = std::string("/tex/") + name;
        make_.ref(&t->image, image.c_str());
        t->format = TEX_FORMAT_RAW_R16;
        t->width = t->height = 64;
        put_file(std::string("cooked/tex/") + name + ".jxa", make_.finish(&t->header, "TextureBlobAsset"));
        // Raw images are read from their compressed variant.
        std::string raw(bytes, '\x10'), packed(ZSTD_compressBound(bytes), '\0');
        packed.resize(ZSTD_compress(packed.data(), packed.size(), raw.data(), raw.size(), 1));
        put_file(std::string("cooked/tex/") + name + ".r16", raw);
        put_file(std::string("cooked/tex/") + name + ".r16.zst", packed);
    }
    BlobMaker make_;
};

TEST_F(TextureAssetTest, one_asset_gives_one_texture_and_a_short_r16_image_none)
{
    put_texture("height", 8192);
    put_texture("short", 8191);
    AssetSystemCreateDesc d{};
    d.lane_reserve_size = JX_MB(32);
    d.reserve_size = JX_MB(32);
    run_asset_lanes(1, &d, [&](AssetLanes &l) {
        GpuInitDesc gd{};
        ASSERT_NE(gpu_init(&gd), nullptr);
        RendererFixtureDesc rd{};
        rd.materials = 1;
        RendererState *r = renderer_fixture_create(rd);
        AssetLoadDesc ld{"/tex/height.jxa", nullptr, nullptr, nullptr, 0};
        AssetHandle height = asset_load(l.system, &ld);
        ld.path = "/tex/short.jxa";
        AssetHandle shorter = asset_load(l.system, &ld);
        EXPECT_EQ(renderer_texture_for_asset(r, l.system, height).id, 0u);  // not loaded yet
        l.tick();
        ASSERT_EQ(asset_get_state(l.system, height), (u32)ASSET_STATE_READY);
        GpuTexture t = renderer_texture_for_asset(r, l.system, height);
        EXPECT_NE(t.id, 0u);
        EXPECT_EQ(renderer_texture_for_asset(r, l.system, height).id, t.id);
        EXPECT_EQ(r->materials->texture_asset_count, 1u);
        LogWatch log;
        EXPECT_EQ(renderer_texture_for_asset(r, l.system, shorter).id, 0u);
        EXPECT_EQ(log.count("renderer: R16 texture is 8191 bytes, expected 64x64"), 1u);
        renderer_fixture_destroy(r);
        gpu_shutdown();
    });
}

}  // namespace
