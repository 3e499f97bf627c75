// The asset system without its tick: handles and reference counts, the loaded-path table,
// path mapping, the type registry and the built-in dependency and finish callbacks.
#include "asset/asset_fixture.h"

#include "lib/fmt.h"
#include "os/os_thread.h"
#include "support/log_watch.h"

#include <set>
#include <vector>

namespace {

// A namespace-scope initializer runs before main, so the environment is registered before any test
// starts. The comma expression throws the returned pointer away and yields true. GoogleTest owns
// the AssetTestStart object from here on, so it must not be deleted by hand.
const bool g_start = (::testing::AddGlobalTestEnvironment(new AssetTestStart), true);

// A system with no catalog request, made on a thread without a lane context (one lane).
struct BareSystem {
    // Owned by this struct and destroyed in its destructor. A copy of a BareSystem would destroy
    // the same system twice, so keep it a local and pass it by reference.
    AssetSystem *s;
    explicit BareSystem(u32 skip_mappings = 0)
    {
        AssetSystemCreateDesc d{};
        // With the built-in types left out the entry table starts empty, which lets the tests
        // below compare entries.count with exact numbers.
        d.skip_builtin_types = 1;
        d.skip_source_mappings = skip_mappings;
        d.lane_reserve_size = JX_MB(16);
        s = asset_system_create(&d);
    }
    ~BareSystem() { asset_system_destroy(s); }
    // Every call takes one reference, also when the path is already loaded. Nothing ticks the
    // system here, so an entry made this way stays queued until it is released.
    AssetHandle load(const char *path, const char *type = nullptr)
    {
        AssetLoadDesc d{};
        d.path = path;
        d.type_name = type;
        return asset_load(s, &d);
    }
    // Dereferences the entry without a check, so h must be live. After the last release use
    // asset_get_state instead, which answers 0 for a stale handle.
    u32 refs(AssetHandle h) { return asset_entry(s, h)->ref_count; }
};

// ---- handles ------------------------------------------------------------------------------

using AssetHandles = AssetFolderTest;

TEST_F(AssetHandles, references_count_and_the_last_release_frees)
{
    BareSystem b;
    AssetHandle h = b.load("things/a.jxa");
    // The second load finds the entry by its path and adds a reference instead of making another
    // entry, hence one handle with a count of 2.
    EXPECT_EQ(b.load("things/a.jxa"), h);
    EXPECT_EQ(b.refs(h), 2u);
    EXPECT_EQ(asset_get_state(b.s, h), (u32)ASSET_STATE_QUEUED);
    EXPECT_STREQ(asset_get_path(b.s, h), "cooked/things/a.jxa");
    EXPECT_EQ(asset_get_revision(b.s, h), 0u);

    asset_release(b.s, h);
    EXPECT_EQ(b.refs(h), 1u);
    asset_release(b.s, h);
    // The count went 2, 1, 0, and at 0 the entry is gone: state and path both read as nothing
    // through the old handle.
    EXPECT_EQ(asset_get_state(b.s, h), 0u);
    EXPECT_EQ(asset_get_path(b.s, h), nullptr);
    asset_release(b.s, h); // stale: nothing happens
    EXPECT_EQ(b.s->entries.count, 0u);

    // The path is loaded anew after the free and must get a different handle value. If the value
    // came back, a holder of the old handle would silently reach the new entry.
    AssetHandle again = b.load("things/a.jxa");
    EXPECT_NE(again, h);
    EXPECT_EQ(b.refs(again), 1u);
    EXPECT_EQ(asset_is_ready(b.s, h), 0u);
}

TEST_F(AssetHandles, leading_separator_names_the_same_entry_and_raw_is_apart)
{
    BareSystem b;
    AssetHandle h = b.load("x/y.jxa");
    // One leading '/' or '\' is dropped before the look-up, so all three spellings land on one
    // entry: one reference each, 3 in total.
    EXPECT_EQ(b.load("/x/y.jxa"), h);
    EXPECT_EQ(b.load("\\x/y.jxa"), h);
    EXPECT_EQ(b.refs(h), 3u);

    // asset_find_or_create is called directly here, below asset_load, so the test takes and gives
    // back the system lock itself.
    asset_lock(b.s);
    // The path is exactly what "x/y.jxa" was mapped to, so only the 1 after the hash sets this
    // request apart from h. The look-up has to compare that flag as well as the path, or it would
    // return h and leave created at 0.
    AssetRequest raw{"cooked/x/y.jxa", asset_path_hash("cooked/x/y.jxa"), 1, 0, 0, 0};
    u32 created = 0;
    AssetHandle r = asset_find_or_create(b.s, &raw, &created);
    asset_unlock(b.s);
    EXPECT_EQ(created, 1u);
    EXPECT_NE(r, h);
    EXPECT_EQ(b.s->entries.count, 2u);
}

TEST_F(AssetHandles, invalid_handles_read_as_nothing)
{
    BareSystem b;
    // The values cover the zero handle, a low half of all ones, a high half of 1 over a low half
    // of 0, and a high half of 3 over 4000. None was ever given out by this empty system.
    for (AssetHandle h : {0ull, 0xFFFFFFFFull, 0x100000000ull, 0x300000000ull | 4000}) {
        EXPECT_EQ(asset_get_state(b.s, h), 0u);
        EXPECT_EQ(asset_get_data(b.s, h), nullptr);
        EXPECT_EQ(asset_get_path(b.s, h), nullptr);
        // Release returns nothing to check. The point is that it leaves the system intact for a
        // handle that names no entry.
        asset_release(b.s, h);
    }
}

TEST_F(AssetHandles, lookup_by_path_of_a_queued_asset_warns_and_finds_nothing)
{
    BareSystem b;
    // The entry exists and holds a reference, but without a tick it never gets past queued, and
    // the look-up by path does not hand out such an entry.
    b.load("late.jxa");
    LogWatch log;
    EXPECT_EQ(asset_get_handle_by_path(b.s, "late.jxa"), 0u);
    EXPECT_EQ(log.count("asset_get_handle_by_path: not found: late.jxa"), 1u);
    EXPECT_EQ(asset_find_data_by_path(b.s, "late.jxa"), nullptr);
    EXPECT_EQ(log.count("not found"), 1u); // the data look-up is silent
}

// Passed to the hooks as their user pointer. The order of the strings is the only record of the
// order in which the hooks ran.
struct HookLog {
    std::vector<std::string> calls;
};

// Reads the path through the handle, so a released entry must still resolve while its hooks run.
// The user pointer must be a HookLog.
void hook_a(AssetSystem *s, AssetHandle h, void *user)
{
    ((HookLog *)user)->calls.push_back(std::string("a:") + asset_get_path(s, h));
}
// Reads deps[0] without looking at dep_count, so it may only be hooked to an owner that has at
// least one dependency.
void hook_b(AssetSystem *s, AssetHandle h, void *user)
{
    HookLog *log = (HookLog *)user;
    log->calls.push_back(std::string("b:") + asset_get_path(s, h));
    // The dependency is still held while the hooks run.
    AssetEntry *e = asset_entry(s, h);
    log->calls.push_back(std::string("dep state ") + std::to_string(asset_get_state(s, e->deps[0])));
}

TEST_F(AssetHandles, release_hooks_run_in_order_then_dependencies_go)
{
    BareSystem b;
    HookLog log;
    // A type id is the 32-bit FNV-1a hash of the type name, widened to 64 bits.
    u64 model = fnv1a32("ModelBlobAsset");
    EXPECT_EQ(asset_add_release_hook(b.s, model, hook_a, &log), 0u);
    // This hook sits between the two model hooks to show two things: indices run over one list for
    // all types, so the next call returns 2, and a hook of another type is not called. A call
    // would add a fourth string to the log.
    asset_add_release_hook(b.s, fnv1a32("Other"), hook_a, &log);
    EXPECT_EQ(asset_add_release_hook(b.s, model, hook_b, &log), 2u);

    AssetHandle owner = b.load("m.jxa");
    AssetHandle dep = b.load("mat.jxa");
    AssetEntry *e = asset_entry(b.s, owner);
    // Type and dependencies are filled in by hand, because nothing loads the file in this test.
    e->type_id = model;
    // The array comes from the system's own allocator and the test never frees it: it belongs to
    // the entry from here on.
    e->deps = (AssetHandle *)b.s->alloc.alloc(b.s->alloc.user, sizeof(AssetHandle), 16, 1);
    // The reference taken by loading dep passes to the owner. The test must not release dep
    // itself, or the count would drop once too often.
    e->deps[0] = dep;
    e->dep_count = 1;

    // This is the owner's last reference. The model hooks run in the order they were added, and
    // only then is the dependency released, so hook_b still sees dep in state 1 while the check
    // after the release reads 0.
    asset_release(b.s, owner);
    ASSERT_EQ(log.calls.size(), 3u);
    EXPECT_EQ(log.calls[0], "a:cooked/m.jxa");
    EXPECT_EQ(log.calls[1], "b:cooked/m.jxa");
    EXPECT_EQ(log.calls[2], "dep state 1");
    EXPECT_EQ(asset_get_state(b.s, dep), 0u); // its one reference was the owner's
}

// ---- the loaded-path table ----------------------------------------------------------------

// Plain names whose mapped form ("cooked/" + name) has its home in the given slot of a
// 4096-slot table.
std::vector<std::string> names_with_home(u32 home, u32 count, u32 salt)
{
    // Tries names with a rising number until enough of them hash to the wanted slot, on average
    // about 4096 tries for each. home must be below 4096 or the loop never ends. salt keeps the
    // names of separate calls apart, as in "p1_7" and "p2_7".
    std::vector<std::string> out;
    for (u32 i = 0; out.size() < count; i++) {
        std::string name = "p" + std::to_string(salt) + "_" + std::to_string(i);
        // The mapped form is hashed because that is the key the table stores. Masking with 4095
        // gives the home slot only while the table has its first size.
        if ((fnv1a32(("cooked/" + name).c_str()) & 4095u) == home) out.push_back(name);
    }
    return out;
}

TEST_F(AssetHandles, path_table_deletes_keep_wrapped_probe_chains_whole)
{
    BareSystem b;
    // Two names at home 4094 fill the last two slots, two at home 4095 wrap to slots 0 and 1,
    // and one at home 0 is pushed to slot 2.
    std::vector<std::string> names = names_with_home(4094, 2, 1);
    // The order of the names is the order of loading and decides who gets which slot, so these
    // must follow the names for 4094 and come before the one for 0.
    for (const std::string &n : names_with_home(4095, 2, 2)) names.push_back(n);
    names.push_back(names_with_home(0, 1, 3)[0]);
    std::vector<AssetHandle> handles;
    for (const std::string &n : names) handles.push_back(b.load(n.c_str()));
    // Slots 4094 and 4095 hold handles 0 and 1. Handle 2 has its home at 4095, finds it taken and
    // wraps to 0, handle 3 goes on to 1, and handle 4, at home in 0, ends up in 2.
    EXPECT_EQ(b.s->path_slots[0].handle, handles[2]);
    EXPECT_EQ(b.s->path_slots[1].handle, handles[3]);
    EXPECT_EQ(b.s->path_slots[2].handle, handles[4]);

    // Remove each one in turn (in a fresh table each time) and look every other one up.
    for (u32 gone = 0; gone < names.size(); gone++) {
        BareSystem t;
        std::vector<AssetHandle> hs;
        for (const std::string &n : names) hs.push_back(t.load(n.c_str()));
        // Each name was loaded once, so this removes it from the table. Merely emptying its slot
        // would cut the chain: with name 0 gone, a probe for name 1 would start at the empty slot
        // 4094 and stop there although name 1 was put in 4095.
        asset_release(t.s, hs[gone]);
        for (u32 i = 0; i < names.size(); i++) {
            if (i == gone) continue;
            // Loading serves as the look-up. A name that is still reachable gives its old handle,
            // while a lost one would get a new entry and so a different handle.
            EXPECT_EQ(t.load(names[i].c_str()), hs[i]) << "removed " << gone << ", lost " << i;
        }
        // Also shows that the look-ups above added no duplicates: four paths are left of five.
        EXPECT_EQ(t.s->path_count, names.size() - 1);
    }
}

TEST_F(AssetHandles, path_table_doubles_before_it_is_half_full)
{
    BareSystem b;
    std::vector<AssetHandle> hs;
    for (u32 i = 0; i < 2048; i++) hs.push_back(b.load(("n" + std::to_string(i)).c_str()));
    EXPECT_EQ(b.s->path_mask, 4095u); // 2048 of 4096: exactly half
    hs.push_back(b.load("one_more"));
    // Load number 2049 would take the table past half, so it grows from 4096 to 8192 slots.
    EXPECT_EQ(b.s->path_mask, 8191u);
    // Every path has to be found again after the move to the larger table. Each of these loads
    // adds a second reference.
    for (u32 i = 0; i < 2048; i++) ASSERT_EQ(b.load(("n" + std::to_string(i)).c_str()), hs[i]);
    // Two releases for each even entry, one for the first load and one for the look-up above. That
    // takes 1024 paths out, and the odd ones must survive the deletes around them.
    for (u32 i = 0; i < 2048; i += 2) {
        asset_release(b.s, hs[i]);
        asset_release(b.s, hs[i]);
    }
    for (u32 i = 1; i < 2048; i += 2) ASSERT_EQ(b.load(("n" + std::to_string(i)).c_str()), hs[i]);
}

// ---- paths --------------------------------------------------------------------------------

using AssetPaths = AssetFolderTest;

TEST_F(AssetPaths, mapping_table)
{
    // Only the existence of these files matters, not their content. Between them they cover cooked
    // only, source only and both; "tex/c.jxa" is left out on purpose for the case with neither.
    put_file("cooked/tex/a.jxa", "x");
    put_file("assets/tex/b.jxa", "x");
    put_file("cooked/both.jxa", "x");
    put_file("assets/both.jxa", "x");
    BareSystem b;
    // The mapped strings are allocated here through al, so the arena must outlive every comparison
    // that uses them.
    Arena *arena = arena_create(JX_MB(1), 0, __FILE__, __LINE__);
    Allocator al;
    arena_allocator(&al, arena);
    struct Case {
        const char *path;
        u32 http;
        // A path that already starts with assets/, cooked/ or shaders/ keeps its root, except that
        // over HTTP assets/ turns into cooked/. Other paths get a root according to which file
        // exists.
        const char *mapped;  // asset_map_path
        // A known source extension moves the path under cooked/ and becomes .jxa. Models also get
        // a folder of their own name, so "tree.glb" ends as "cooked/tree/tree.jxa", and shaders
        // get "_vulkan" added to the name. A path that matches no mapping comes back as it was.
        const char *cooked;  // then the source-extension mapping
    } cases[] = {
        {"tex/a.jxa", 0, "cooked/tex/a.jxa", "cooked/tex/a.jxa"},      // cooked file exists
        {"tex/b.jxa", 0, "assets/tex/b.jxa", "assets/tex/b.jxa"},      // only the source exists
        {"tex/c.jxa", 0, "cooked/tex/c.jxa", "cooked/tex/c.jxa"},      // neither: cooked form
        {"both.jxa", 0, "cooked/both.jxa", "cooked/both.jxa"},         // cooked wins
        {"tex/b.jxa", 1, "cooked/tex/b.jxa", "cooked/tex/b.jxa"},      // HTTP: never looks
        {"/tex/a.jxa", 0, "cooked/tex/a.jxa", "cooked/tex/a.jxa"},     // one leading '/'
        {"\\tex/a.jxa", 0, "cooked/tex/a.jxa", "cooked/tex/a.jxa"},    // or '\'
        {"assets/ui/logo.png", 1, "cooked/ui/logo.png", "cooked/ui/logo.jxa"},
        {"assets/ui/logo.png", 0, "assets/ui/logo.png", "cooked/ui/logo.jxa"},
        {"models/tree.gltf", 0, "cooked/models/tree.gltf", "cooked/models/tree/tree.jxa"},
        {"tree.glb", 0, "cooked/tree.glb", "cooked/tree/tree.jxa"},
        {"assets/chars/hero.vrm", 0, "assets/chars/hero.vrm", "cooked/chars/hero/hero.jxa"},
        {"shaders/sky.glsl", 0, "shaders/sky.glsl", "cooked/shaders/sky_vulkan.jxa"},
        {"shaders/sky.glsl", 1, "shaders/sky.glsl", "cooked/shaders/sky_vulkan.jxa"},
        {"ui/LOGO.PNG", 0, "cooked/ui/LOGO.PNG", "cooked/ui/LOGO.PNG"}, // case matters
        {"assets/ui/menu.jxt", 0, "assets/ui/menu.jxt", "cooked/ui/menu.jxa"},
        {"music/theme.wav", 0, "cooked/music/theme.wav", "cooked/music/theme.jxa"},
        {"cooked/noext", 0, "cooked/noext", "cooked/noext"},
        {"assets/", 0, "assets/", "assets/"},
    };
    for (const Case &c : cases) {
        char *mapped = asset_map_path(c.path, c.http, nullptr, &al);
        EXPECT_STREQ(mapped, c.mapped) << c.path << " http " << c.http;
        // The second step takes the result of the first and not the caller's path, as it does not
        // add a root to a path that matches no mapping.
        EXPECT_STREQ(asset_apply_source_mapping(b.s, mapped, &al), c.cooked) << c.path;
    }
    // Given this pointer, the mapping does not look at the disk. The same path gave
    // "assets/tex/b.jxa" in the table above, as only the source file exists, but here it gets the
    // cooked form and the flag comes back as 1.
    u32 unchecked = 0;
    EXPECT_STREQ(asset_map_path("tex/b.jxa", 0, &unchecked, &al), "cooked/tex/b.jxa");
    EXPECT_EQ(unchecked, 1u);

    // A bare root is left whole, since stripping it would leave an empty path. The slash is part
    // of the root, so "assetsx/y" is not touched.
    EXPECT_STREQ(asset_strip_source_root("assets/"), "assets/");
    EXPECT_STREQ(asset_strip_source_root("assets/x"), "x");
    EXPECT_STREQ(asset_strip_source_root("cooked/x"), "x");
    EXPECT_STREQ(asset_strip_source_root("assetsx/y"), "assetsx/y");
    // The suffix is appended to the full name, and only an assets/ root is changed to cooked/. A
    // path under shaders/ stays where it is.
    EXPECT_STREQ(asset_compressed_path("assets/anim/walk.jxa", ".zst", &al), "cooked/anim/walk.jxa.zst");
    EXPECT_STREQ(asset_compressed_path("cooked/anim/walk.jxa", ".zst", &al), "cooked/anim/walk.jxa.zst");
    EXPECT_STREQ(asset_compressed_path("shaders/x.glsl", ".zst", &al), "shaders/x.glsl.zst");
    arena_destroy(arena);

    BareSystem none(1); // without mappings a source path stays as it is
    EXPECT_STREQ(asset_get_path(none.s, none.load("assets/ui/logo.png")), "assets/ui/logo.png");
}

// ---- the registry -------------------------------------------------------------------------

TEST(AssetRegistry, builtin_rows_in_order_with_four_compressed)
{
    // No skip flag is set, so creation registers the built-in types and source mappings and
    // requests the catalog.
    AssetSystemCreateDesc d{};
    d.lane_reserve_size = JX_MB(16);
    AssetSystem *s = asset_system_create(&d);
    // Order matters: the checks below use positions in this list, so a type added in the middle
    // shifts the numbers 3, 10, 15 and 16.
    const char *names[] = {"ModelBlobAsset", "MaterialBlobAsset", "TextureBlobAsset", "AnimationBlobAsset",
                           "AssetCatalogBlob", "ClothAuthoringBlobAsset", "ExpressionSetBlobAsset",
                           "IkRigBlobAsset", "LipSyncProfileBlobAsset", "UIFontBlobAsset",
                           "UIFontPageBlobAsset", "UIFontFamilyBlobAsset", "AudioClipBlobAsset",
                           "SplatSceneBlobAsset", "SceneBlobAsset", "EntityChunkBlobAsset",
                           "PrefabBlobAsset", "MaterialShaderBlobAsset", "NnGraphBlobAsset",
                           "ParticleMaterialShaderBlobAsset", "ParticleMaterialBlobAsset",
                           "TerrainBlobAsset", "HdrEnvironmentBlobAsset", "VfxBlobAsset"};
    // An assertion and not an expectation, because the loop indexes 24 items and must not run past
    // a shorter table.
    ASSERT_EQ(s->types.count, 24u);
    for (u32 i = 0; i < 24; i++) {
        EXPECT_EQ(s->types.items[i].type_id, (u64)fnv1a32(names[i])) << names[i];
        // These are the animation, font page, entity chunk and prefab rows.
        bool compressed = i == 3 || i == 10 || i == 15 || i == 16;
        EXPECT_EQ(s->types.items[i].compressed, compressed ? 1u : 0u) << names[i];
        EXPECT_NE(s->types.items[i].finish, nullptr) << names[i];
    }
    // Entity chunks and prefabs share one dependency callback, which is why a prefab blob can be
    // passed to asset_entity_chunk_deps further down.
    EXPECT_EQ(s->types.items[15].deps, s->types.items[16].deps);
    EXPECT_EQ(s->mappings.count, 11u);
    // The catalog is requested at creation.
    EXPECT_STREQ(asset_get_path(s, s->catalog), "cooked/catalog.jxa");
    asset_system_destroy(s);
}

// ---- dependency and finish callbacks ------------------------------------------------------

class AssetCallbacks : public AssetFolderTest {
protected:
    // The allocator is set up in the body because it needs the arena, which the initializer list
    // has made by then.
    AssetCallbacks() : arena_(arena_create(JX_MB(4), 0, __FILE__, __LINE__)) { arena_allocator(&scratch_, arena_); }
    ~AssetCallbacks() override { arena_destroy(arena_); }
    // The callback's items as "path|raw|compressed|type".
    std::vector<std::string> list(AssetDepsFn fn, std::string &blob, u32 remote = 0)
    {
        // The callback gets an empty list and returns the one to read, so the loop below goes
        // through the returned pointer and not through out.
        AssetDependencyList out{};
        AssetDependencyList *l = fn(&out, (u8 *)blob.data(), (u32)blob.size(), remote, &scratch_);
        std::vector<std::string> items;
        for (u32 i = 0; i < l->count; i++) {
            const AssetDependency &d = l->items[i];
            // The entity chunk type is shown by a word to keep the expected strings readable. An
            // item without a set type shows as 0.
            std::string t = d.type_id == fnv1a32("EntityChunkBlobAsset") ? "chunk" : std::to_string(d.type_id);
            items.push_back(std::string(d.path) + "|" + std::to_string(d.raw) + "|" + std::to_string(d.compressed) + "|" + t);
        }
        return items;
    }
    // Runs a finish callback on the blob in place: handles are written into the string's own
    // bytes, so a test reads them back from the same string. deps must be in the order in which
    // the matching dependency callback listed its items.
    void *finish(AssetFinishFn fn, std::string &blob, std::vector<AssetHandle> deps)
    {
        AssetFinishContext ctx{};
        ctx.bytes = (u8 *)blob.data();
        ctx.size = (u32)blob.size();
        ctx.data = ctx.bytes;
        // data() of an empty vector need not be null, so the case without dependencies is made
        // explicit.
        ctx.deps = deps.empty() ? nullptr : deps.data();
        ctx.dep_count = (u32)deps.size();
        ctx.alloc = &scratch_;
        return fn(&ctx);
    }
    // The cast comes before the shift, as a 32-bit value cannot be shifted by 32. A high half of 1
    // and a low half of 3 give 0x100000003.
    static u64 handle_of(const BlobAssetRef4 &r) { return (u64)r.handle_hi << 32 | r.handle_lo; }
    // One maker builds many blobs in turn: begin starts the next one, and finish returns the bytes
    // as a string of its own.
    BlobMaker make_;
    Arena *arena_;
    Allocator scratch_;
};

// Takes one inner list for each mesh and one material path for each submesh, where "" stands for
// no material. root and ms are still used after later array calls, so this relies on the maker not
// moving its memory while a blob is being built.
std::string model_blob(BlobMaker &m, const std::vector<std::vector<const char *>> &meshes)
{
    ModelBlobAsset *root = m.begin<ModelBlobAsset>();
    MeshBlobAsset *ms = m.array<MeshBlobAsset>(&root->meshes, (u32)meshes.size(), "MeshBlobAsset");
    for (u32 i = 0; i < meshes.size(); i++) {
        SubMeshBlobAsset *subs = m.array<SubMeshBlobAsset>(&ms[i].submeshes, (u32)meshes[i].size(), "SubMeshBlobAsset");
        for (u32 k = 0; k < meshes[i].size(); k++) m.ref(&subs[k].material, meshes[i][k]);
    }
    return m.finish(&root->header, "ModelBlobAsset");
}

// Follows the blob's own pointers from the model to the mesh to the submesh. Neither index is
// checked, and the result points into the string, so it is good only while blob is alive and
// unchanged.
const SubMeshBlobAsset *submesh(const std::string &blob, u32 mesh, u32 sub)
{
    const ModelBlobAsset *m = (const ModelBlobAsset *)blob.data();
    const MeshBlobAsset *ms = (const MeshBlobAsset *)blob_ptr_get(&m->meshes, "MeshBlobAsset", 108).data;
    return (const SubMeshBlobAsset *)blob_ptr_get(&ms[mesh].submeshes, "SubMeshBlobAsset", 120).data + sub;
}

TEST_F(AssetCallbacks, model_lists_materials_mesh_by_mesh)
{
    std::string none = model_blob(make_, {{"", ""}});
    EXPECT_TRUE(list(asset_model_deps, none).empty());

    // "m/a.jxt" is used in both meshes and must be listed twice. Finish matches handles to
    // submeshes by position alone, so merging equal paths would shift every handle after the first
    // repeat.
    std::string blob = model_blob(make_, {{"m/a.jxt", "", "m/b.jxt"}, {"m/a.jxt"}});
    EXPECT_EQ(list(asset_model_deps, blob),
              (std::vector<std::string>{"m/a.jxt|0|0|0", "m/b.jxt|0|0|0", "m/a.jxt|0|0|0"}));
    AssetHandle a = 0x100000003ull, b = 0x100000005ull;
    // Three handles serve four submeshes. The one with the empty path takes none, so b goes to
    // submesh 2 and the second a to the next mesh. The returned pointer is the blob itself, not a
    // copy.
    EXPECT_EQ(finish(asset_model_finish, blob, {a, b, a}), blob.data());
    EXPECT_EQ(handle_of(submesh(blob, 0, 0)->material), a);
    EXPECT_EQ(handle_of(submesh(blob, 0, 1)->material), 0u); // empty path: untouched
    EXPECT_EQ(handle_of(submesh(blob, 0, 2)->material), b);
    EXPECT_EQ(handle_of(submesh(blob, 1, 0)->material), a);
}

// The image path carries no extension. The dependency callback derives the file name from it and
// from the format.
std::string texture_blob(BlobMaker &m, const char *image, u32 format)
{
    TextureBlobAsset *t = m.begin<TextureBlobAsset>();
    m.ref(&t->image, image);
    t->format = format;
    return m.finish(&t->header, "TextureBlobAsset");
}

TEST_F(AssetCallbacks, texture_looks_for_its_image_in_order)
{
    struct Case {
        u32 format;
        // The only image files on disk for the case. A name is looked for under both roots before
        // the next name is tried: in the row with both raw files, rock.r16 in assets/ beats
        // rock.raw in cooked/.
        std::vector<const char *> files;
        // When set, the first candidate name is listed without a look at the disk, so those rows
        // need no files.
        u32 remote;
        const char *expect; // null: nothing listed
    } cases[] = {
        {TEX_FORMAT_BC7, {"cooked/textures/rock_bc7.ktx", "assets/textures/rock.png"}, 0, "/textures/rock_bc7.ktx"},
        {TEX_FORMAT_BC7, {"assets/textures/rock.png"}, 0, "/textures/rock.png"},
        {TEX_FORMAT_BC7, {"cooked/textures/rock.jpg"}, 0, "/textures/rock.jpg"},
        {TEX_FORMAT_BC7, {"cooked/textures/rock.png", "cooked/textures/rock.jpg"}, 0, "/textures/rock.png"},
        {TEX_FORMAT_ETC2, {"cooked/textures/rock_bc1.ktx"}, 0, "/textures/rock_bc1.ktx"},
        {TEX_FORMAT_ASTC, {"assets/textures/rock_bc1.ktx"}, 0, "/textures/rock_bc1.ktx"},
        {TEX_FORMAT_BC3, {}, 1, "/textures/rock_bc3.ktx"},
        {TEX_FORMAT_RGBA8, {}, 0, "/textures/rock_rgba8.ktx"},
        {TEX_FORMAT_RAW_R16, {}, 1, "/textures/rock.r16"},
        {TEX_FORMAT_RAW_R16, {"cooked/textures/rock.raw"}, 0, "/textures/rock.raw"},
        {TEX_FORMAT_RAW_R16, {"cooked/textures/rock.raw", "assets/textures/rock.r16"}, 0, "/textures/rock.r16"},
        {TEX_FORMAT_BC5, {"cooked/textures/rock_bc7.ktx"}, 0, nullptr},
    };
    for (const Case &c : cases) {
        // Files from the case before must go first. The rock_bc7.ktx of the first row would
        // otherwise answer the second row, which expects the png.
        remove_tree(folder_ / "cooked");
        remove_tree(folder_ / "assets");
        for (const char *f : c.files) put_file(f, "img");
        std::string blob = texture_blob(make_, "/textures/rock", c.format);
        LogWatch log;
        std::vector<std::string> items = list(asset_texture_deps, blob, c.remote);
        if (!c.expect) {
            EXPECT_TRUE(items.empty());
            EXPECT_EQ(log.count("texture dep: no image found for /textures/rock"), 1u);
            // expect is null here, and a std::string must not be built from null, so the case ends
            // before the comparison below.
            continue;
        }
        // The listed path keeps the blob's own form without cooked/ or assets/, and the item is
        // marked both raw and compressed.
        EXPECT_EQ(items, std::vector<std::string>{std::string(c.expect) + "|1|1|0"}) << c.format;
    }
    std::string blob = texture_blob(make_, "/textures/rock", TEX_FORMAT_BC7);
    EXPECT_EQ(finish(asset_first_dependency_finish, blob, {0x700000009ull}), blob.data());
    EXPECT_EQ(handle_of(((TextureBlobAsset *)blob.data())->image), 0x700000009ull);
    std::string kept = texture_blob(make_, "/textures/rock", TEX_FORMAT_BC7);
    // With no dependency there is no first handle to store, so the callback must leave the
    // reference at 0 and not read through the null array.
    finish(asset_first_dependency_finish, kept, {});
    EXPECT_EQ(handle_of(((TextureBlobAsset *)kept.data())->image), 0u);
    // 0 and 8 lie just outside the formats that have a name.
    EXPECT_STREQ(asset_compressed_format_name(0), "unknown");
    EXPECT_STREQ(asset_compressed_format_name(8), "unknown");
}

TEST_F(AssetCallbacks, clips_environments_and_splats_name_their_file)
{
    put_file("cooked/sfx/bell.qoa", "q");
    put_file("assets/sfx/rain.wav", "w");
    // Captures the fixture's maker through this. Like textures, clips store a path without an
    // extension, and the callback chooses the extension.
    auto clip = [&](const char *path, u32 format) {
        AudioClipBlobAsset *c = make_.begin<AudioClipBlobAsset>();
        make_.ref(&c->audio, path);
        c->file_format = format;
        return make_.finish(&c->header, "AudioClipBlobAsset");
    };
    std::string qoa = clip("/sfx/bell", AUDIO_FORMAT_QOA);
    // Both clips are raw items, but only the wav is marked compressed.
    EXPECT_EQ(list(asset_audio_clip_deps, qoa), std::vector<std::string>{"/sfx/bell.qoa|1|0|0"});
    std::string wav = clip("/sfx/rain", AUDIO_FORMAT_WAV);
    EXPECT_EQ(list(asset_audio_clip_deps, wav), std::vector<std::string>{"/sfx/rain.wav|1|1|0"});
    std::string ogg = clip("/sfx/wind", AUDIO_FORMAT_OGG);
    LogWatch log;
    EXPECT_TRUE(list(asset_audio_clip_deps, ogg).empty());
    EXPECT_EQ(log.count("audio clip dep: no audio file found for /sfx/wind"), 1u);
    // The same blob that found nothing on disk lists one item when remote is set, since no file is
    // looked for then. The name it gives ends in .wav although the clip's format is OGG.
    EXPECT_EQ(list(asset_audio_clip_deps, ogg, 1), std::vector<std::string>{"/sfx/wind.wav|1|1|0"});

    HdrEnvironmentBlobAsset *e = make_.begin<HdrEnvironmentBlobAsset>();
    std::string empty_env = make_.finish(&e->header, "HdrEnvironmentBlobAsset");
    EXPECT_TRUE(list(asset_environment_deps, empty_env).empty());
    e = make_.begin<HdrEnvironmentBlobAsset>();
    make_.ref(&e->cubemap, "sky/day");
    std::string env = make_.finish(&e->header, "HdrEnvironmentBlobAsset");
    EXPECT_EQ(list(asset_environment_deps, env), std::vector<std::string>{"sky/day.ktx|1|0|0"});

    SplatSceneBlobAsset *sp = make_.begin<SplatSceneBlobAsset>();
    std::string splat = make_.finish(&sp->header, "SplatSceneBlobAsset");
    // The extension is added even to an empty path, so a splat scene without a file still lists
    // one item, unlike the environment without a cubemap above.
    EXPECT_EQ(list(asset_splat_scene_deps, splat), std::vector<std::string>{".splatbin|1|0|0"});
}

TEST_F(AssetCallbacks, terrain_lists_in_its_fixed_order_and_finish_puts_handles_back)
{
    TerrainBlobAsset *t = make_.begin<TerrainBlobAsset>();
    make_.ref(&t->heightmap, "t/height.png");
    TerrainSplatmapBlob *sp = make_.array<TerrainSplatmapBlob>(&t->splatmaps, 2, "TerrainSplatmapBlob");
    make_.ref(&sp[0].texture, "t/splat0.png");
    make_.ref(&sp[1].texture, "t/splat1.png");
    TerrainLayerBlob *layers = make_.array<TerrainLayerBlob>(&t->layers, 2, "TerrainLayerBlob");
    // The layers are walked three times, for albedo, then normal, then mask. Layer 0 has albedo
    // and mask and layer 1 only a normal, which gives grass_albedo, rock_normal, grass_mask and
    // not an order by layer.
    make_.ref(&layers[0].albedo, "t/grass_albedo.png");
    make_.ref(&layers[0].mask, "t/grass_mask.png");
    make_.ref(&layers[1].normal, "t/rock_normal.png"); // no albedo: skipped in that pass only
    TerrainGrassTypeBlob *grass = make_.array<TerrainGrassTypeBlob>(&t->grass_types, 1, "TerrainGrassTypeBlob");
    make_.ref(&grass[0].density_map, "t/density.png");
    TerrainGrassLodBlob *lods = make_.array<TerrainGrassLodBlob>(&grass[0].lods, 2, "TerrainGrassLodBlob");
    make_.ref(&lods[0].model, "t/lod0.glb");
    // A level of detail with this flag set is left out of the list even though it has a model
    // path, so only lod1.glb is expected.
    lods[0].generate_billboard = 1;
    make_.ref(&lods[1].model, "t/lod1.glb");
    std::string blob = make_.finish(&t->header, "TerrainBlobAsset");

    std::vector<std::string> want = {"t/height.png", "t/splat0.png", "t/splat1.png", "t/grass_albedo.png",
                                     "t/rock_normal.png", "t/grass_mask.png", "t/density.png", "t/lod1.glb"};
    std::vector<std::string> items = list(asset_terrain_deps, blob);
    ASSERT_EQ(items.size(), want.size());
    for (u32 i = 0; i < want.size(); i++) EXPECT_EQ(items[i], want[i] + "|0|0|0");

    std::vector<AssetHandle> hs;
    // Every handle is different (0x100000001, 0x100000003 and so on), so two swapped fields cannot
    // go unnoticed.
    for (u32 i = 0; i < want.size(); i++) hs.push_back(0x100000001ull + 2 * i);
    finish(asset_terrain_finish, blob, hs);
    TerrainBlobAsset *r = (TerrainBlobAsset *)blob.data();
    const TerrainSplatmapBlob *rs = (const TerrainSplatmapBlob *)blob_ptr_get(&r->splatmaps, "TerrainSplatmapBlob", 24).data;
    const TerrainLayerBlob *rl = (const TerrainLayerBlob *)blob_ptr_get(&r->layers, "TerrainLayerBlob", 76).data;
    const TerrainGrassTypeBlob *rg = (const TerrainGrassTypeBlob *)blob_ptr_get(&r->grass_types, "TerrainGrassTypeBlob", 116).data;
    const TerrainGrassLodBlob *rd = (const TerrainGrassLodBlob *)blob_ptr_get(&rg->lods, "TerrainGrassLodBlob", 72).data;
    // The fields in the order of want, so that index i ties together the path, the handle and the
    // place where the handle must end up.
    const BlobAssetRef4 *order[] = {&r->heightmap, &rs[0].texture, &rs[1].texture, &rl[0].albedo,
                                    &rl[1].normal, &rl[0].mask, &rg[0].density_map, &rd[1].model};
    for (u32 i = 0; i < want.size(); i++) EXPECT_EQ(handle_of(*order[i]), hs[i]) << want[i];
    // Four of these have no path, and the model of level 0 is skipped for its billboard flag.
    // Finish has to skip exactly what the listing skipped: one difference would put every later
    // handle into the wrong field.
    for (const BlobAssetRef4 *untouched : {&rl[1].albedo, &rl[0].normal, &rl[1].mask, &rg[0].albedo, &rd[0].model})
        EXPECT_EQ(handle_of(*untouched), 0u);
}

TEST_F(AssetCallbacks, vfx_scene_chunk_and_font_family_lists)
{
    VfxBlobAsset *v = make_.begin<VfxBlobAsset>();
    VfxElemBlob *els = make_.array<VfxElemBlob>(&v->elements, 2, "VfxElemBlob");
    // Within an element the texture comes before the material. Element 0 has no texture, so the
    // first handle must go to its material and the second to the texture of element 1.
    make_.ref(&els[0].material, "fx/spark.jxt");
    make_.ref(&els[1].texture, "fx/smoke.png");
    make_.ref(&els[1].material, "fx/smoke.jxt");
    std::string vfx = make_.finish(&v->header, "VfxBlobAsset");
    EXPECT_EQ(list(asset_vfx_deps, vfx),
              (std::vector<std::string>{"fx/spark.jxt|0|0|0", "fx/smoke.png|0|0|0", "fx/smoke.jxt|0|0|0"}));
    finish(asset_vfx_finish, vfx, {0x100000001ull, 0x100000003ull, 0x100000005ull});
    const VfxElemBlob *re = (const VfxElemBlob *)blob_ptr_get(&((VfxBlobAsset *)vfx.data())->elements, "VfxElemBlob", 392).data;
    EXPECT_EQ(handle_of(re[0].texture), 0u);
    EXPECT_EQ(handle_of(re[0].material), 0x100000001ull);
    EXPECT_EQ(handle_of(re[1].texture), 0x100000003ull);
    EXPECT_EQ(handle_of(re[1].material), 0x100000005ull);

    SceneBlobAsset *sc = make_.begin<SceneBlobAsset>();
    // The middle chunk gets no path on purpose. It still takes a place in the list, so item i
    // always belongs to chunk i.
    SceneChunkRef *chunks = make_.array<SceneChunkRef>(&sc->chunks, 3, "SceneChunkRef");
    make_.ref(&chunks[0].chunk, "s/a.jxa");
    make_.ref(&chunks[2].chunk, "s/c.jxa"); // an empty path is listed too
    std::string scene = make_.finish(&sc->header, "SceneBlobAsset");
    EXPECT_EQ(list(asset_scene_deps, scene),
              (std::vector<std::string>{"s/a.jxa|0|0|chunk", "|0|0|chunk", "s/c.jxa|0|0|chunk"}));

    // Begun as a prefab but held as an entity chunk, and only the header is used through this
    // pointer. With no dependencies set, the list is empty.
    EntityChunkBlobAsset *pre = (EntityChunkBlobAsset *)make_.begin<PrefabBlobAsset>();
    std::string prefab = make_.finish(&pre->header, "PrefabBlobAsset");
    EXPECT_TRUE(list(asset_entity_chunk_deps, prefab).empty());
    EntityChunkBlobAsset *ch = make_.begin<EntityChunkBlobAsset>();
    // Chunks keep their dependencies as plain strings in the header and not as references with
    // room for a handle.
    StringBlob *ds = make_.array<StringBlob>(&ch->header.dependencies, 2, "StringBlob");
    make_.str(&ds[0], "e/a.jxa");
    make_.str(&ds[1], "e/b.png");
    std::string chunk = make_.finish(&ch->header, "EntityChunkBlobAsset");
    EXPECT_EQ(list(asset_entity_chunk_deps, chunk), (std::vector<std::string>{"e/a.jxa|0|0|0", "e/b.png|0|0|0"}));

    UIFontFamilyBlobAsset *fam = make_.begin<UIFontFamilyBlobAsset>();
    FontStyleEntry *styles = make_.array<FontStyleEntry>(&fam->styles, 4, "FontStyleEntry");
    const char *fonts[] = {"f/r.ttf", "f/b.ttf", "f/i.ttf", "f/bi.ttf"};
    for (u32 i = 0; i < 4; i++) make_.ref(&styles[i].font, fonts[i]);
    std::string family = make_.finish(&fam->header, "UIFontFamilyBlobAsset");
    EXPECT_EQ(list(asset_font_family_deps, family).size(), 4u);
    // Two handles for four styles: finish has to stop at dep_count. The last two styles stay 0
    // instead of taking values from beyond the array.
    finish(asset_font_family_finish, family, {0x100000001ull, 0x100000003ull});
    const FontStyleEntry *rf = (const FontStyleEntry *)blob_ptr_get(&((UIFontFamilyBlobAsset *)family.data())->styles, "FontStyleEntry", 28).data;
    EXPECT_EQ(handle_of(rf[0].font), 0x100000001ull);
    EXPECT_EQ(handle_of(rf[1].font), 0x100000003ull);
    EXPECT_EQ(handle_of(rf[2].font), 0u);
    EXPECT_EQ(handle_of(rf[3].font), 0u);
}

// The loaders' two locks are OS entities: a second init must not make two more, and a
// shutdown without init (or a second one) must not give any back.
TEST(AssetLoaders, init_twice_and_shutdown_without_init_are_harmless)
{
    // Other parts of the process may hold OS entities already, so the test compares with this
    // count and not with 0. It needs the loaders to be down at this point, or the first shutdown
    // would give two entities back.
    const u32 before = os_entity_in_use();
    asset_loaders_shutdown();
    EXPECT_EQ(os_entity_in_use(), before);
    asset_loaders_init();
    EXPECT_EQ(os_entity_in_use(), before + 2);
    asset_loaders_init();
    EXPECT_EQ(os_entity_in_use(), before + 2);
    asset_loaders_shutdown();
    EXPECT_EQ(os_entity_in_use(), before);
    asset_loaders_shutdown();
    EXPECT_EQ(os_entity_in_use(), before);
    // A later start makes them again.
    asset_loaders_init();
    EXPECT_EQ(os_entity_in_use(), before + 2);
    // Leaves the loaders down, as they were at the start, so the count returns to the one taken
    // first.
    asset_loaders_shutdown();
    EXPECT_EQ(os_entity_in_use(), before);
}

} // namespace
