// The content cook end to end: jx-cook on the fixture project, every cooked blob loaded through
// the asset system, the same bytes from every run, and bad input that leaves the output alone.
#include "asset/asset_fixture.h"

#include "lib/blob_asset.h"

#include <zstd.h>

#include <filesystem>
#include <map>
#include <stdlib.h>
#include <sys/stat.h>

namespace {

// Drives the cook tool as a child process inside a scratch test folder and judges it by exit code,
// printed text and the files it leaves. The helpers turn a run into a code plus text, and a folder
// into a map of names to bytes, so whole outputs can be compared at once. One test then feeds the
// cooked folder to a live asset system, ticking it until loads settle before it reads any data.
// The damage tests copy the fixture project first and edit the copy, so the fixture stays as it
// was. The initializer below registers the shared environment before main runs; the comma operator
// yields true, and gtest owns the object.
const bool g_start = (::testing::AddGlobalTestEnvironment(new AssetTestStart), true);

namespace fs = std::filesystem;
// Comparing two of these with == checks names and bytes together, so a missing, extra or changed
// file all show up in one EXPECT_EQ.
typedef std::map<std::string, std::string> Tree; // relative path → bytes

// An unset variable gives an empty string, since building a std::string from the null that getenv
// returns is undefined.
std::string env(const char *name)
{
    const char *v = getenv(name);
    return v ? v : "";
}

std::string fixture_dir() { return env("JX_TEST_SOURCE_DIR") + "/tests/fixtures/cook"; }

// The code is the tool's own exit status, or -1 when the shell's status mark was not found in the
// text.
struct CookRun {
    int code;
    std::string output; // stdout and stderr
};

// The source and output paths are single-quoted for the shell, so they may hold spaces but no
// single quote. The extra text goes in unquoted and may therefore hold several arguments, such as
// an option and its value.
CookRun cook(const std::string &source, const std::string &out, const std::string &extra = "")
{
    // The shell prints the tool's exit status after a '#', because run_command hands back only
    // text. A run that prints "x" and exits with 1 gives "x\n#1\n", which is split into code 1 and
    // output "x\n".
    std::string cmd = "'" + env("JX_COOK_TOOL") + "' --source '" + source + "' --out '" + out + "' " + extra +
                      " 2>&1; echo \"#$?\"";
    std::string text = run_command(cmd);
    // Searches from the end, as the tool's own messages may contain a '#' too. The status is
    // always the last one.
    size_t mark = text.rfind('#');
    if (mark == std::string::npos) return {-1, text};
    return {atoi(text.c_str() + mark + 1), text.substr(0, mark)};
}

// A folder that does not exist gives an empty tree. Only regular files are recorded, so an empty
// directory makes no difference to a comparison, and the map's sorting hides the order in which
// the disk lists them.
Tree read_tree(const std::string &root)
{
    Tree t;
    std::error_code ec;
    // The overloads that take an error code end the walk on a failure where the others would
    // throw.
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file()) t[fs::relative(it->path(), root).string()] = read_text_file(it->path().string());
    return t;
}

// Reports through had_size whether the frame states its content size, separately from the bytes,
// so a caller can tell a frame without a size from one that unpacks wrongly.
std::string unzstd(const std::string &packed, bool *had_size)
{
    unsigned long long n = ZSTD_getFrameContentSize(packed.data(), packed.size());
    *had_size = n != ZSTD_CONTENTSIZE_UNKNOWN && n != ZSTD_CONTENTSIZE_ERROR;
    // Must come before the buffer is made: the two special values are near the top of the 64-bit
    // range, and allocating that many bytes would throw.
    if (!*had_size) return "";
    std::string out(n, '\0');
    size_t got = ZSTD_decompress(out.data(), out.size(), packed.data(), packed.size());
    // A decode error or a short result becomes a marker text, so the caller's comparison with the
    // plain file fails.
    return ZSTD_isError(got) || got != n ? std::string("<damaged>") : out;
}

class AssetCook : public AssetFolderTest {
protected:
    // Ticks until every handle has settled (ready or failed); no clock involved.
    static void settle(AssetLanes &l, const std::vector<AssetHandle> &handles)
    {
        // The limit of 200 ticks keeps a load that never ends from hanging the test. Running out
        // of ticks is not reported here, so callers check the states themselves afterwards.
        for (u32 tick = 0; tick < 200; tick++) {
            // Waits for the catalog's index as well as for the handles, because a ready catalog
            // entry alone does not say that the index can be searched.
            bool busy = !l.system->catalog_index.built;
            for (AssetHandle h : handles) {
                u32 st = asset_get_state(l.system, h);
                // A failed handle counts as settled, so one bad blob does not use up the remaining
                // ticks.
                busy |= st != ASSET_STATE_READY && st != ASSET_STATE_FAILED;
            }
            if (!busy) return;
            l.tick();
        }
    }
};

TEST_F(AssetCook, help_lists_the_options_and_bad_command_lines_are_refused)
{
    std::string text = run_command("'" + env("JX_COOK_TOOL") + "' --help");
    for (const char *option : {"--source", "--manifest", "--out", "--depfile", "--stamp", "--progress"})
        EXPECT_NE(text.find(option), std::string::npos) << option;

    struct Case {
        const char *args;
        const char *line;
    } cases[] = {
        {"--bogus", "jx-cook: unknown option '--bogus'"},
        {"--out", "jx-cook: --out needs a value"},
        {"--depfile x.d", "jx-cook: --depfile needs --stamp"},
        {"--manifest none.jxt", "jx-cook: none.jxt:0: the manifest does not exist or cannot be read"},
    };
    for (const Case &c : cases) {
        // Built by hand because cook() always passes a value for both --source and --out, which
        // would hide the mistakes tested here.
        std::string out = run_command("'" + env("JX_COOK_TOOL") + "' " + c.args + " 2>&1; echo \"#$?\"");
        EXPECT_NE(out.find(c.line), std::string::npos) << out;
        EXPECT_NE(out.find("#1"), std::string::npos) << out;
    }
    // None of the refused command lines may have started writing to an output folder.
    EXPECT_FALSE(file_there("cooked"));
}

TEST_F(AssetCook, every_cooked_blob_loads_and_references_resolve)
{
    CookRun run = cook(fixture_dir(), "cooked");
    ASSERT_EQ(run.code, 0) << run.output;

    // Each twin is the zstd frame of its plain file, with the content size the loader needs.
    Tree tree = read_tree("cooked");
    u32 twins = 0;
    for (const auto &[name, bytes] : tree) {
        if (name.size() < 4 || name.compare(name.size() - 4, 4, ".zst") != 0) continue;
        twins++;
        bool had_size = false;
        std::string plain = name.substr(0, name.size() - 4);
        // Checked before the lookup below, as operator[] on a missing name would add an empty
        // entry to the tree and compare against that.
        ASSERT_TRUE(tree.count(plain)) << name;
        EXPECT_EQ(unzstd(bytes, &had_size), tree[plain]) << name;
        EXPECT_TRUE(had_size) << name;
    }
    EXPECT_EQ(twins, 3u); // the image, the heightmap and the sound

    AssetSystemCreateDesc d{};
    d.reserve_size = JX_MB(32);
    d.lane_reserve_size = JX_MB(32);
    run_asset_lanes(2, &d, [&](AssetLanes &l) {
        AssetSystem *s = l.system;
        // The catalog has to settle first: the rows, the index and the expected paths below are
        // all checked through it.
        settle(l, {s->catalog});
        ASSERT_EQ(asset_get_state(s, s->catalog), (u32)ASSET_STATE_READY);
        ASSERT_TRUE(s->catalog_index.built);
        const AssetCatalogBlob *cat = (const AssetCatalogBlob *)asset_get_data(s, s->catalog);
        BlobView rows = blob_ptr_get(&cat->entries, "AssetCatalogEntryBlob", sizeof(AssetCatalogEntryBlob));
        const AssetCatalogEntryBlob *row = (const AssetCatalogEntryBlob *)rows.data;

        struct Expect {
            const char *path;
            const char *type;
            const char *source;
        } expected[] = {
            {"cooked/sounds/chime.jxa", "AudioClipBlobAsset", "assets/sounds/chime.wav"},
            {"cooked/terrain/field.jxa", "TerrainBlobAsset", "assets/terrain/field.jxt"},
            {"cooked/terrain/height.jxa", "TextureBlobAsset", "assets/terrain/height.png"},
            {"cooked/textures/rock.jxa", "TextureBlobAsset", "assets/textures/rock.png"},
        };
        // Stops the test on a different count, since the loop uses the row number to index the
        // expected table.
        ASSERT_EQ(rows.count, JX_COUNTOF(expected)); // sorted by path
        std::map<std::string, AssetHandle> loaded;
        for (u32 i = 0; i < rows.count; i++) {
            std::string path(blob_string_view(&row[i].path).value, row[i].path.len);
            EXPECT_EQ(path, expected[i].path);
            EXPECT_EQ(row[i].type_id, fnv1a32(expected[i].type)) << path;
            EXPECT_EQ(std::string(blob_string_view(&row[i].source_path).value, row[i].source_path.len), expected[i].source);

            // The index holds the row under its path's key.
            const AssetCatalogIndex *ix = &s->catalog_index;
            // Repeats the index's linear probing: start at the key's low bits, step by one and
            // wrap with the mask. With a mask of 7, a key ending in binary 111 starts at slot 7
            // and goes on to slot 0. A key of 0 marks an empty slot, so a row that is not in the
            // index ends the loop there and fails the key check below.
            u32 key = fnv1a32(path.c_str()), slot = key & ix->mask;
            while (ix->keys[slot] && ix->rows[slot] != i) slot = (slot + 1) & ix->mask;
            EXPECT_EQ(ix->keys[slot], key) << path;
            EXPECT_EQ(ix->type_ids[slot], row[i].type_id) << path;

            AssetLoadDesc load{path.c_str(), nullptr, expected[i].type, nullptr, 0};
            loaded[path] = asset_load(s, &load);
        }
        std::vector<AssetHandle> handles;
        for (const auto &[path, h] : loaded) handles.push_back(h);
        // The loads were all requested before this wait, so they are in flight together, and a
        // blob may be asked for before the ones it refers to.
        settle(l, handles);
        for (const auto &[path, h] : loaded) EXPECT_EQ(asset_get_state(s, h), (u32)ASSET_STATE_READY) << path;

        // Each plain-file reference reaches the file, read through its twin.
        struct FileRef {
            const char *blob;
            const char *file;
        } refs[] = {{"cooked/textures/rock.jxa", "cooked/textures/rock.png"},
                    {"cooked/terrain/height.jxa", "cooked/terrain/height.r16"},
                    {"cooked/sounds/chime.jxa", "cooked/sounds/chime.wav"}};
        for (const FileRef &r : refs) {
            const u8 *blob = (const u8 *)asset_get_data(s, loaded[r.blob]);
            ASSERT_NE(blob, nullptr) << r.blob;
            u32 size = 0;
            // In each of these three blobs the file reference is the first field after the header,
            // so one offset serves both textures and the sound.
            const BlobAssetRef *ref = (const BlobAssetRef *)(blob + sizeof(BlobAssetHeader));
            const char *bytes = (const char *)asset_ref_bytes(s, ref, &size);
            ASSERT_NE(bytes, nullptr) << r.blob;
            EXPECT_EQ(std::string(bytes, size), read_text_file(r.file)) << r.blob;
            u64 file_handle;
            // The cook writes handles as 0, so a handle that leads to an entry here was filled in
            // by the loader. It is copied out bytewise, which needs no alignment.
            memcpy(&file_handle, blob + sizeof(BlobAssetHeader) + offsetof(BlobAssetRef, handle), 8);
            const AssetEntry *e = asset_entry(s, file_handle);
            ASSERT_NE(e, nullptr) << r.blob;
            // The entry keeps the plain file's name even though its bytes came from the compressed
            // twin.
            EXPECT_STREQ(e->path, r.file);
            EXPECT_TRUE(e->raw && e->compressed) << r.file;
        }

        const TextureBlobAsset *rock = (const TextureBlobAsset *)asset_get_data(s, loaded["cooked/textures/rock.jxa"]);
        // The stored image path is the source path without its leading "assets" and its extension:
        // "assets/textures/rock.png" becomes "/textures/rock".
        EXPECT_EQ(std::string(blob_string_view(&rock->image.path).value, rock->image.path.len), "/textures/rock");
        EXPECT_EQ(rock->format, (u32)TEX_FORMAT_RAW);
        EXPECT_EQ(rock->width, 8u);
        EXPECT_EQ(rock->height, 8u);
        EXPECT_TRUE(rock->has_alpha && rock->is_srgb);
        const TextureBlobAsset *height = (const TextureBlobAsset *)asset_get_data(s, loaded["cooked/terrain/height.jxa"]);
        EXPECT_EQ(height->format, (u32)TEX_FORMAT_RAW_R16);
        // Eight by eight texels of two bytes each, 128 bytes, with no header in front.
        EXPECT_EQ(read_text_file("cooked/terrain/height.r16").size(), 8u * 8u * 2u);
        EXPECT_FALSE(height->is_srgb);

        // The terrain's heightmap (a source path) and its layer (a plain path) both resolve to
        // the texture's entry.
        const TerrainBlobAsset *field = (const TerrainBlobAsset *)asset_get_data(s, loaded["cooked/terrain/field.jxa"]);
        AssetHandle texture = loaded["cooked/textures/rock.jxa"];
        // The high half is widened before the shift, as shifting a 32-bit value by 32 is
        // undefined. Equality with the handle loaded by path shows that the reference shares that
        // entry and did not make a second one.
        EXPECT_EQ(((u64)field->heightmap.handle_hi << 32 | field->heightmap.handle_lo), texture);
        BlobView layers = blob_ptr_get(&field->layers, "TerrainLayerBlob", sizeof(TerrainLayerBlob));
        ASSERT_EQ(layers.count, 1u);
        const BlobAssetRef4 *albedo = &((const TerrainLayerBlob *)layers.data)->albedo;
        EXPECT_EQ(((u64)albedo->handle_hi << 32 | albedo->handle_lo), texture);

        // Released inside the callback, while the asset system is still there.
        for (const auto &[path, h] : loaded) asset_release(s, h);
    });
}

TEST_F(AssetCook, cooking_again_gives_the_same_bytes_and_rewrites_nothing)
{
    // The two runs write to different folders, so an output path that leaked into the cooked bytes
    // would show as a difference.
    ASSERT_EQ(cook(fixture_dir(), "a/cooked").code, 0);
    // The progress file a build reads while the cook runs ends whole, and changes nothing cooked.
    ASSERT_EQ(cook(fixture_dir(), "b/cooked", "--progress b/progress.txt").code, 0);
    EXPECT_EQ(read_text_file("b/progress.txt"), "1000 1000 written\n");
    EXPECT_FALSE(file_there("b/progress.txt.tmp"));
    Tree a = read_tree("a/cooked");
    // The catalog, four blobs, three plain files and their three compressed twins: 1 + 4 + 3 + 3 =
    // 11. The progress file lies beside the cooked folder and is not counted.
    EXPECT_EQ(a.size(), 11u);
    EXPECT_EQ(a, read_tree("b/cooked"));

    // Cooked handle fields are 0 in every blob: a loader must not trust them.
    const std::string &field = a["terrain/field.jxa"];
    const TerrainBlobAsset *t = (const TerrainBlobAsset *)field.data();
    EXPECT_EQ(t->heightmap.handle_lo | t->heightmap.handle_hi, 0u);

    // A file whose bytes are unchanged keeps its inode: it was not replaced.
    struct stat before, after;
    ASSERT_EQ(stat("a/cooked/catalog.jxa", &before), 0);
    // This run cooks over an output that is already complete, unlike the two above, which each
    // began with none.
    ASSERT_EQ(cook(fixture_dir(), "a/cooked").code, 0);
    ASSERT_EQ(stat("a/cooked/catalog.jxa", &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_FALSE(file_there("a/cooked/catalog.jxa.tmp"));
}

// Copies the fixture project into src/ of the test folder, for a test to damage.
void copy_fixture()
{
    std::error_code ec;
    // Without the recursive option only the top-level files would be copied. The target must not
    // hold an earlier copy, because existing files make the call report an error; the caller
    // removes src first.
    fs::copy(fixture_dir(), "src", fs::copy_options::recursive, ec);
    ASSERT_FALSE(ec) << ec.message();
}

// Changes only the first match. Text that is not found fails the test, so an edit to the fixture
// cannot quietly turn a damage case into one that damages nothing.
void replace_in(const std::string &path, const std::string &from, const std::string &to)
{
    std::string text = read_text_file(path);
    size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
    ASSERT_TRUE(write_text_file(path, text));
}

// A material description named by the manifest.
void add_material(const std::string &body)
{
    ASSERT_TRUE(write_text_file("src/assets/mat.jxt", "type MaterialBlobAsset\nversion 1\n---\n" + body));
    // The list states its own length, so the count goes up together with the added path, which
    // lands in front of the entry already there.
    replace_in("src/assets/cook.jxt", "descriptions 1", "descriptions 2 \"assets/mat.jxt\"");
}

TEST_F(AssetCook, bad_input_reports_its_line_and_leaves_the_output_alone)
{
    struct Case {
        const char *name;
        std::function<void()> damage;
        const char *line;
    } cases[] = {
        {"a key the type does not have",
         [] { replace_in("src/assets/terrain/field.jxt", "layers 1", "layerz 1"); },
         "jx-cook: assets/terrain/field.jxt:5: unknown key ('layerz' in a TerrainBlobAsset document)"},
        {"a field out of declaration order",
         [] { replace_in("src/assets/terrain/field.jxt", "layers 1\n  albedo \"textures/rock.png\"\n", "");
              replace_in("src/assets/terrain/field.jxt", "---\n", "---\nlayers 0\n"); },
         "jx-cook: assets/terrain/field.jxt:5: field out of declaration order ('heightmap' in a TerrainBlobAsset document)"},
        {"a missing source",
         [] { fs::remove("src/assets/sounds/chime.wav"); },
         "jx-cook: assets/cook.jxt:7: assets/sounds/chime.wav does not exist or cannot be read"},
        {"an unknown type",
         [] { replace_in("src/assets/terrain/field.jxt", "TerrainBlobAsset", "TerrainBlob"); },
         "jx-cook: assets/terrain/field.jxt:1: unknown type 'TerrainBlob'"},
        {"a type that is no blob",
         [] { replace_in("src/assets/terrain/field.jxt", "TerrainBlobAsset", "TerrainLayerBlob"); },
         "jx-cook: assets/terrain/field.jxt:1: type 'TerrainLayerBlob' is not a blob asset type"},
        {"a header without its end",
         [] { replace_in("src/assets/terrain/field.jxt", "---\n", ""); },
         "jx-cook: assets/terrain/field.jxt:5: no '---' line ends the header"},
        {"a truncated PNG",
         [] {
             std::string png = read_text_file("src/assets/textures/rock.png");
             ASSERT_TRUE(write_text_file("src/assets/textures/rock.png", png.substr(0, png.size() / 2)));
         },
         "jx-cook: assets/cook.jxt:5: assets/textures/rock.png: the image does not decode"},
        {"a WAV that is not one",
         [] { ASSERT_TRUE(write_text_file("src/assets/sounds/chime.wav", "RIFF....AVI LIST")); },
         "jx-cook: assets/cook.jxt:7: assets/sounds/chime.wav: not a RIFF WAVE file"},
        {"a path that climbs out of the project",
         [] { replace_in("src/assets/cook.jxt", "\"assets/sounds/chime.wav\"", "\"assets/../../secret.wav\""); },
         "jx-cook: assets/cook.jxt:7: 'assets/../../secret.wav' is a path with a '.' or '..' part"},
        {"an absolute path",
         [] { replace_in("src/assets/cook.jxt", "\"assets/sounds/chime.wav\"", "\"/etc/passwd\""); },
         "jx-cook: assets/cook.jxt:7: '/etc/passwd' is a path outside assets/ and shaders/"},
        {"an empty raw file, whose twin the loader would refuse",
         [] {
             ASSERT_TRUE(write_text_file("src/assets/empty.bin", ""));
             replace_in("src/assets/cook.jxt", "chime.wav\"\n", "chime.wav\"\nraw_files 1 \"assets/empty.bin\"\n");
         },
         "jx-cook: assets/cook.jxt:8: assets/empty.bin is empty"},
        {"a material whose shader lies outside shaders/",
         [] { add_material("shader_source \"assets/lit.glsl\"\n"); },
         "jx-cook: assets/mat.jxt:0: its shader 'assets/lit.glsl' is a path outside shaders/"},
        {"a material texture written without its type, which the renderer asserts",
         [] {
             add_material("shader_source \"shaders/lit.glsl\"\nproperties 1\n  name \"albedo\"\n"
                          "  type MAT_PROP_TEXTURE\n  texture \"assets/textures/rock.png\"\n");
         },
         "jx-cook: assets/mat.jxt:0: property 'albedo' names a texture without its type"},
        {"a material without the shader compiler to cook its variants",
         [] { add_material("shader_source \"shaders/lit.glsl\"\n"); },
         "jx-cook: assets/cook.jxt:0: shaders are cooked, and no --glslc and --spirv-val were given"},
        {"two sources that cook to one name",
         [] {
             // The picture's bytes do not matter here. Only the extension differs, and the cooked
             // name drops it, so rock.png and rock.jpg both want textures/rock.jxa.
             fs::copy_file("src/assets/textures/rock.png", "src/assets/textures/rock.jpg");
             replace_in("src/assets/cook.jxt", "textures 1", "textures 2 \"assets/textures/rock.jpg\"");
         },
         "both cook to textures/rock.jxa"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Both folders are removed for every case, otherwise the damage of the previous one would
        // still be in the sources.
        fs::remove_all("src");
        fs::remove_all("cooked");
        copy_fixture();
        // A good cook comes first. It proves that the undamaged copy is accepted, so the later
        // refusal is due to the damage, and it gives the failing run an output that it could
        // spoil.
        ASSERT_EQ(cook("src", "cooked").code, 0);
        Tree before = read_tree("cooked");
        c.damage();
        CookRun run = cook("src", "cooked");
        // Exactly 1, the code of a reported error. A crash reaches the shell as 128 plus the
        // signal number, such as 139, and must not pass as a refusal.
        EXPECT_EQ(run.code, 1) << run.output;
        EXPECT_NE(run.output.find(c.line), std::string::npos) << run.output;
        // Compares the whole folder, so a partly updated blob, a removed file or a leftover
        // temporary file fails the case as well.
        EXPECT_EQ(read_tree("cooked"), before);
    }
}

} // namespace
