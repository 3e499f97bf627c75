// The game's own cooked content, damaged the ways a disk or an attacker damages files, through
// the real load path: the asset tick with the game's type registration and the renderer's
// material callbacks. Every blob the cook wrote is damaged at once, one damage per run: each
// must fail with an ERROR that names it, and nothing may crash, assert or ask for unbounded
// memory. Runs again with the content hash cleared (a file from before the cook wrote one), so
// the structural checks alone must hold; a flipped value they cannot see may then load.
#include "engine/assets/asset_internal.h"
#include "engine/assets/asset_types.h"
#include "engine/font/font_index.h"
#include "engine/rendering/gizmos.h"
#include "engine/rendering/material.h"
#include "engine/rendering/renderer_shader_blobs.h"
#include "lib/blob_asset.h"
#include "lib/reflect.h"
#include "os/os_file.h"
#include "os/os_init.h"
#include "support/lanes.h"
#include "support/log_watch.h"
#include "support/temp_folder.h"

#include "asset/asset_fixture.h"

#include "asset/material/render_types_start.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

const bool g_start = (::testing::AddGlobalTestEnvironment(new RenderTypesStart), true);

enum Damage { FLIP, CUT, HUGE_COUNT };
const char *const k_damage_names[] = {"flip", "cut", "huge count"};

void list_blobs(const std::string &root, const std::string &rel, std::vector<std::string> *out)
{
    DIR *d = opendir((root + "/" + rel).c_str());
    if (!d) return;
    while (dirent *e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        std::string child = rel.empty() ? name : rel + "/" + name;
        struct stat st;
        if (stat((root + "/" + child).c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) list_blobs(root, child, out);
        else if (name.size() > 4 && name.compare(name.size() - 4, 4, ".jxa") == 0) out->push_back(child);
    }
    closedir(d);
}

// Sixteen bytes past the header, spread by a fixed sequence so every run damages the same.
void flip(std::string *b)
{
    u32 x = 2463534242u;
    for (u32 i = 0; i < 16; i++) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        (*b)[56 + x % (b->size() - 56)] ^= (char)0xFF;
    }
}

// Every array field of the root record that holds something claims 2 GB of elements; a root
// without arrays (an environment: a reference first) gets a 2 GB path length instead.
void huge_counts(std::string *b)
{
    u32 changed = 0;
    u64 end = b->size() < 512 ? b->size() : 512;
    for (u64 at = sizeof(BlobAssetHeader); at + sizeof(BlobPtr) <= end; at += 4) {
        BlobPtr p;
        memcpy(&p, b->data() + at, sizeof p);
        if (!p.size || !p.type_size || p.type_size > 256 || p.size % p.type_size) continue;
        if ((u64)(p.offset < 0 ? -(i64)p.offset : p.offset) >= b->size()) continue;
        p.size = 0x7FFFFFF0u / p.type_size * p.type_size;
        memcpy(b->data() + at, &p, sizeof p);
        changed++;
    }
    if (changed) return;
    StringBlob first;
    memcpy(&first, b->data() + sizeof(BlobAssetHeader), sizeof first);
    first.len = 0x7FFFFFF0u;
    memcpy(b->data() + sizeof(BlobAssetHeader), &first, sizeof first);
}

std::string damaged(std::string b, Damage how, bool clear_hash)
{
    if (how == FLIP) flip(&b);
    if (how == HUGE_COUNT) huge_counts(&b);
    if (clear_hash) memset(b.data() + offsetof(BlobAssetHeader, content_hash), 0, 4);
    if (how == CUT) b.resize(b.size() * 2 / 3);
    return b;
}

class CookedDamage : public AssetFolderTest {
protected:
    void SetUp() override
    {
        const char *bin = getenv("JX_TEST_BINARY_DIR");
        ASSERT_NE(bin, nullptr);
        cooked_ = std::string(bin) + "/cooked";
        list_blobs(cooked_, "", &blobs_);
        ASSERT_GT(blobs_.size(), 100u) << "the cooked content in " << cooked_;
        AssetFolderTest::SetUp();
        // The raw files the blobs name (sound, images) stay whole: they have no header.
        run_command("cp -r '" + cooked_ + "' cooked");
    }

    // Damages every blob, then loads them in batches (one system each, so one batch's lines
    // fit the log ring); returns each blob's final state and the log text of its batch.
    void load_all(Damage how, bool clear_hash)
    {
        for (const std::string &rel : blobs_)
            put_file("cooked/" + rel, damaged(read_text_file(cooked_ + "/" + rel), how, clear_hash));
        states_.assign(blobs_.size(), 0);
        logs_.assign(blobs_.size(), std::string());
        font_indexes_ready_ = font_indexes_refused_ = 0;
        for (size_t first = 0; first < blobs_.size(); first += 40) {
            size_t last = first + 40 < blobs_.size() ? first + 40 : blobs_.size();
            LogWatch log;
            run_asset_lanes(2, nullptr, [&](AssetLanes &l) {
                renderer_register_material_asset_types(l.system, nullptr);
                std::vector<AssetHandle> handles;
                for (size_t i = first; i < last; i++) {
                    std::string path = "cooked/" + blobs_[i];
                    AssetLoadDesc d{};
                    d.path = path.c_str();
                    handles.push_back(asset_load(l.system, &d));
                }
                for (u32 t = 0; t < 400 && asset_system_busy(l.system); t++) l.tick();
                l.tick();
                for (size_t i = first; i < last; i++) {
                    AssetHandle h = handles[i - first];
                    states_[i] = asset_get_state(l.system, h);
                    // What the UI checks before it reads a font index it was handed.
                    const void *data = asset_get_data(l.system, h);
                    AssetEntry *e = asset_entry(l.system, h);
                    if (!data || !e || (u32)e->type_id != fnv1a32("UIFontBlobAsset")) continue;
                    font_indexes_ready_++;
                    font_indexes_refused_ += font_index_check_records(data, e->size) != nullptr;
                }
            });
            std::string text = log.text();
            for (size_t i = first; i < last; i++) logs_[i] = text;
        }
    }

    std::string cooked_;
    std::vector<std::string> blobs_;
    std::vector<u32> states_;
    std::vector<std::string> logs_;
    u32 font_indexes_ready_ = 0, font_indexes_refused_ = 0;
    BlobMaker make_;
};

// With the hash the cook wrote, every damage of every blob is found and named.
TEST_F(CookedDamage, every_damaged_blob_fails_with_an_error_naming_it)
{
    for (Damage how : {FLIP, CUT, HUGE_COUNT}) {
        load_all(how, false);
        for (size_t i = 0; i < blobs_.size(); i++) {
            EXPECT_EQ(states_[i], (u32)ASSET_STATE_FAILED) << k_damage_names[how] << ": " << blobs_[i];
            EXPECT_NE(logs_[i].find("invalid asset: cooked/" + blobs_[i] + "."), std::string::npos)
                << k_damage_names[how] << ": no ERROR names " << blobs_[i];
        }
    }
}

// Without a hash, cut and huge counts are still refused by the structural checks (a font's by
// the font index check, as the tick does not know its type); a flip may load, nothing crashes.
TEST_F(CookedDamage, without_the_hash_the_structure_checks_still_hold)
{
    for (Damage how : {FLIP, CUT, HUGE_COUNT}) {
        load_all(how, true);
        for (size_t i = 0; i < blobs_.size(); i++) {
            bool font = blobs_[i].rfind("engine/fonts/", 0) == 0;
            if (states_[i] == ASSET_STATE_FAILED) {
                EXPECT_NE(logs_[i].find("cooked/" + blobs_[i]), std::string::npos)
                    << k_damage_names[how] << ": no ERROR names " << blobs_[i];
            } else if (how != FLIP && !font) {
                ADD_FAILURE() << k_damage_names[how] << ": " << blobs_[i] << " loaded (state " << states_[i] << ")";
            }
        }
        if (how == HUGE_COUNT) {
            EXPECT_EQ(font_indexes_refused_, font_indexes_ready_);
        }
    }
}

// Crafted, not damaged: a sound blob whose words say what only the loaders may write. Handles
// in a file name nothing in this process (or a live entry of another kind); a blob of another
// type is never read as the one its reader wanted, and one of a type without a reflected
// record (never checked whole) is never read as a record.
TEST_F(CookedDamage, handles_and_types_from_a_file_never_reach_a_reader)
{
    const std::string water = "cooked/weather/materials/qv_water_mat.jxa";
    const std::string whole = read_text_file(cooked_ + "/weather/materials/qv_water_mat.jxa");
    ASSERT_GT(whole.size(), sizeof(MaterialBlobAsset));
    u32 live[2] = {}; // the catalog's entry, loaded first
    auto crafted = [&](bool other_type) {
        std::string b = whole;
        memset(&b[offsetof(BlobAssetHeader, content_hash)], 0, 4);
        if (other_type) {
            const u64 type = fnv1a32("UIFontBlobAsset");
            memcpy(&b[offsetof(BlobAssetHeader, asset_type_hash)], &type, 8);
        }
        for (u32 at = offsetof(MaterialBlobAsset, material_shader_handle); at < offsetof(MaterialBlobAsset, depth_test);
             at += 8)
            memcpy(&b[at], live, 8);
        // The first property becomes a texture without a path whose handle words name the entry.
        BlobPtr props;
        memcpy(&props, &b[offsetof(MaterialBlobAsset, properties)], sizeof props);
        EXPECT_GE(props.size, sizeof(MaterialPropertyBlob));
        MaterialPropertyBlob *p = (MaterialPropertyBlob *)&b[offsetof(MaterialBlobAsset, properties) + props.offset];
        p->type = MAT_PROP_TEXTURE;
        memset(&p->value, 0, sizeof p->value);
        p->value.texture.typehash = fnv1a32("TextureBlobAsset");
        p->value.texture.handle_lo = live[0];
        p->value.texture.handle_hi = live[1];
        return b;
    };
    for (bool callbacks : {false, true}) {
        SCOPED_TRACE(callbacks ? "with the renderer's material callbacks" : "finished in place");
        LogWatch log;
        run_asset_lanes(1, nullptr, [&](AssetLanes &l) {
            live[0] = handle_slot(l.system->catalog);
            live[1] = handle_generation(l.system->catalog);
            put_file(water, crafted(false));
            put_file("cooked/weather/materials/qv_other.jxa", crafted(true));
            if (callbacks) renderer_register_material_asset_types(l.system, nullptr);
            AssetLoadDesc d{"weather/materials/qv_water_mat.jxt", nullptr, "MaterialBlobAsset", nullptr, 0};
            AssetHandle h = asset_load(l.system, &d);
            d.path = "cooked/weather/materials/qv_other.jxa";
            AssetHandle other = asset_load(l.system, &d);
            for (u32 t = 0; t < 400 && asset_system_busy(l.system); t++) l.tick();
            l.tick();
            ASSERT_EQ(asset_get_state(l.system, (u64)live[1] << 32 | live[0]), (u32)ASSET_STATE_READY);

            // The material's handles are its dependencies' or none, never the file's.
            MaterialBlobAsset *m = (MaterialBlobAsset *)asset_get_data_as(l.system, h, "MaterialBlobAsset");
            ASSERT_NE(m, nullptr) << log.text();
            const u64 file_handle = (u64)live[1] << 32 | live[0];
            for (const AssetHandle4 *x : {&m->material_shader_handle, &m->variant_handle, &m->motion_variant_handle,
                                          &m->lod_fade_variant_handle})
                EXPECT_NE(asset_handle4_get(x), file_handle);
            u32 n = 0;
            const MaterialPropertyBlob *props = material_blob_properties(&m->properties, &n);
            ASSERT_GE(n, 1u);
            EXPECT_EQ(props[0].value.texture.handle_lo | props[0].value.texture.handle_hi, 0u);

            // Loaded as another type: ready, but nobody reads it as a material, nor as itself.
            ASSERT_EQ(asset_get_state(l.system, other), (u32)ASSET_STATE_READY);
            for (u32 i = 0; i < 3; i++) {
                EXPECT_EQ(asset_get_data_as(l.system, other, "MaterialBlobAsset"), nullptr);
                EXPECT_EQ(asset_find_data_by_path_as(l.system, "cooked/weather/materials/qv_other.jxa",
                                                     "MaterialBlobAsset"),
                          nullptr);
            }
            EXPECT_EQ(asset_get_data_as(l.system, other, "UIFontBlobAsset"), nullptr);
        });
        EXPECT_EQ(log.count("invalid asset: cooked/weather/materials/qv_other.jxa. it holds a <unknown> (type " +
                            std::to_string(fnv1a32("UIFontBlobAsset")) + "), not a MaterialBlobAsset"),
                  1u)
            << log.text();
        EXPECT_EQ(log.count("qv_other.jxa"), 1u) << log.text();
    }
}

// A gizmo primitive is read as a model only when it is one with a mesh; else gizmos draw nothing.
TEST_F(CookedDamage, a_gizmo_primitive_that_is_no_usable_model_gives_no_submesh)
{
    const std::string cube = read_text_file(cooked_ + "/engine/primitives/cube/cube.jxa");
    std::string other = read_text_file(cooked_ + "/weather/materials/qv_water_mat.jxa");
    memset(&other[offsetof(BlobAssetHeader, content_hash)], 0, 4);
    const u64 model = fnv1a32("ModelBlobAsset");
    std::string meshless = make_.bare("ModelBlobAsset", sizeof(ModelBlobAsset) - sizeof(BlobAssetHeader));
    put_file("cooked/p/cube.jxa", cube);
    put_file("cooked/p/material.jxa", other);
    put_file("cooked/p/meshless.jxa", meshless);
    memcpy(&other[offsetof(BlobAssetHeader, asset_type_hash)], &model, 8); // a material's bytes as a model
    put_file("cooked/p/posing.jxa", other);
    run_asset_lanes(1, nullptr, [&](AssetLanes &l) {
        struct {
            const char *path;
            bool usable;
        } cases[] = {{"cooked/p/cube.jxa", true},
                     {"cooked/p/material.jxa", false},
                     {"cooked/p/meshless.jxa", false},
                     {"cooked/p/posing.jxa", false}};
        AssetHandle h[4];
        for (u32 i = 0; i < 4; i++) {
            AssetLoadDesc d{cases[i].path, nullptr, "ModelBlobAsset", nullptr, 0};
            h[i] = asset_load(l.system, &d);
        }
        for (u32 t = 0; t < 400 && asset_system_busy(l.system); t++) l.tick();
        l.tick();
        for (u32 i = 0; i < 4; i++) {
            if (asset_get_state(l.system, h[i]) != ASSET_STATE_READY) {
                EXPECT_FALSE(cases[i].usable) << cases[i].path;
                continue;
            }
            EXPECT_EQ(gizmos_primitive_submesh(l.system, h[i]) != nullptr, cases[i].usable) << cases[i].path;
        }
    });
}

} // namespace
