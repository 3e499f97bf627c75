// The asset tick on 1, 2 and 8 lanes: local reads, checks, dependencies, .zst variants,
// ready callbacks, downloads from a loopback server, and the catalog with its source roots.
#include "asset/asset_fixture.h"

#include "lib/fmt.h"
#include "support/log_watch.h"
#include "os/os_http.h"
#include "os/os_time.h"
#include "support/net_server.h"

#include <zstd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <vector>

namespace {

// The comma expression registers the environment while this constant is initialised, before gtest
// runs a test, and yields true merely to give the constant a value. gtest takes ownership of the
// object, so nothing here deletes it.
const bool g_start = (::testing::AddGlobalTestEnvironment(new AssetTestStart), true);

// Compresses in one call into a buffer of the worst-case size, then trims it to the length
// actually written. With with_size false the frame header omits the decompressed length, which a
// reader would otherwise use to size its destination.
std::string zst(const std::string &bytes, bool with_size = true)
{
    ZSTD_CCtx *c = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(c, ZSTD_c_contentSizeFlag, with_size ? 1 : 0);
    std::string out(ZSTD_compressBound(bytes.size()), '\0');
    size_t n = ZSTD_compress2(c, out.data(), out.size(), bytes.data(), bytes.size());
    ZSTD_freeCCtx(c);
    out.resize(n);
    return out;
}

// The parameter is the number of lanes that run the tick. Each test instance gets a fresh fixture,
// so the 1, 2 and 8 lane runs of one test start in separate empty folders.
class AssetTick : public AssetFolderTest, public ::testing::WithParamInterface<u32> {
protected:
    // Starts from a zeroed description and sets 32 MiB for both heaps; tests override single
    // fields afterwards. base_url is kept as a bare pointer, so callers hold the URL string in a
    // local that outlives the lanes.
    AssetSystemCreateDesc desc(const char *base_url = nullptr, u32 http_only = 0)
    {
        AssetSystemCreateDesc d{};
        d.lane_reserve_size = JX_MB(32);
        d.reserve_size = JX_MB(32);
        d.http_base_url = base_url;
        d.http_only = http_only;
        return d;
    }
    // AssetLoadDesc is filled by position, with the callback before the type, while this helper
    // takes the type first. Swapping its initialisers to match the parameters would break the
    // call.
    static AssetHandle load(AssetSystem *s, const char *path, const char *type = nullptr,
                            AssetReadyFn fn = nullptr, void *user = nullptr)
    {
        AssetLoadDesc d{path, fn, type, user, 0};
        return asset_load(s, &d);
    }
    // The 16 bytes after the header make this blob's length differ from the 24-byte variant that
    // the http_only test serves, so entry sizes can tell the two apart.
    std::string material() { return make_.bare("MaterialBlobAsset", 16); }
    // Builds a model with one mesh and one submesh per listed material, in list order, which is
    // also the order of the entry's deps. An empty string leaves that submesh's reference without
    // a path, and an empty list gives a model with no dependencies.
    std::string model(const std::vector<const char *> &materials)
    {
        ModelBlobAsset *root = make_.begin<ModelBlobAsset>();
        MeshBlobAsset *mesh = make_.array<MeshBlobAsset>(&root->meshes, 1, "MeshBlobAsset");
        SubMeshBlobAsset *subs = make_.array<SubMeshBlobAsset>(&mesh->submeshes, (u32)materials.size(), "SubMeshBlobAsset");
        for (u32 i = 0; i < materials.size(); i++) make_.ref(&subs[i].material, materials[i]);
        return make_.finish(&root->header, "ModelBlobAsset");
    }
    // Holds the state of one build at a time, so a blob has to be finished before material(),
    // model() or another begin is called.
    BlobMaker make_;
};

INSTANTIATE_TEST_SUITE_P(Lanes, AssetTick, ::testing::Values(1u, 2u, 8u));

// Each file breaks one thing and is otherwise well formed where possible, so each failure can be
// pinned to its own log line. All the loads are queued first and a single tick has to bring every
// one to the failed state.
TEST_P(AssetTick, broken_files_fail_in_the_tick_that_reads_them)
{
    // 40 bytes is less than the 56-byte header, so the length check has to reject the file before
    // any header field is read.
    put_file("cooked/short.jxa", std::string(40, 'x'));
    // A valid blob is built first and its version then set to 22, one below the expected 23, which
    // leaves the version as the sole difference.
    std::string old = make_.bare("MaterialBlobAsset");
    ((BlobAssetHeader *)old.data())->version = 22;
    put_file("cooked/old.jxa", old);
    // The header now claims 8 bytes more than the file holds. The log check below rebuilds both
    // figures from big.size(), so it survives a change of the header's size.
    std::string big = make_.bare("MaterialBlobAsset");
    ((BlobAssetHeader *)big.data())->asset_size += 8;
    put_file("cooked/big.jxa", big);
    // Byte 1 lies inside the magic at the start of the blob; changing it leaves the length and the
    // other header fields intact.
    std::string magic = make_.bare("MaterialBlobAsset");
    magic[1] = 'X';
    put_file("cooked/magic.jxa", magic);
    // The header stays valid here, so the file passes the checks above and has to be caught by the
    // bounds check on its mesh array.
    std::string past = model({"m/a.jxa"});
    ((ModelBlobAsset *)past.data())->meshes.offset += 4096; // points past the blob
    put_file("cooked/past.jxa", past);

    // Neither fits a lane heap of 1 MiB: one is read whole into it, the other decompressed.
    std::string huge = make_.bare("AnimationBlobAsset", 2 << 20);
    put_file("cooked/huge.jxa", huge);
    // No plain file lies beside this one. The load below names AnimationBlobAsset up front, which
    // is what lets the request pick the .zst variant.
    put_file("cooked/anim/huge.jxa.zst", zst(huge));

    AssetSystemCreateDesc d = desc();
    d.lane_reserve_size = JX_MB(1);
    d.commit_size = JX_KB(64);
    // Declared outside the lanes so that it also catches messages from creating and destroying the
    // system; the counts are read once the lanes have ended.
    LogWatch log;
    run_asset_lanes(GetParam(), &d, [&](AssetLanes &l) {
        std::vector<AssetHandle> hs;
        for (const char *p : {"missing.jxa", "short.jxa", "old.jxa", "big.jxa", "magic.jxa", "past.jxa", "huge.jxa"})
            hs.push_back(load(l.system, p));
        hs.push_back(load(l.system, "anim/huge.jxa", "AnimationBlobAsset"));
        l.tick();
        for (AssetHandle h : hs) EXPECT_EQ(asset_get_state(l.system, h), (u32)ASSET_STATE_FAILED) << asset_get_path(l.system, h);
    });
    EXPECT_EQ(log.count("failed to start loading asset: cooked/missing.jxa"), 1u);
    EXPECT_EQ(log.count("invalid asset: cooked/short.jxa. buffer len (40)< sizeof(BlobAssetHeader) (56)"), 1u);
    EXPECT_EQ(log.count("invalid asset: cooked/old.jxa. version mismatch. got 22 expected 23"), 1u);
    EXPECT_EQ(log.count("invalid asset: cooked/big.jxa. size mismatch. got " + std::to_string(big.size() + 8) +
                        " expected " + std::to_string(big.size())), 1u);
    EXPECT_EQ(log.count("invalid asset: cooked/magic.jxa. magic mismatch"), 1u);
    EXPECT_EQ(log.count("invalid asset: cooked/past.jxa. array outside the blob"), 1u);
    // The system requests its catalog by itself, and this folder has none, so one more failure is
    // logged than there are loads in the script.
    EXPECT_EQ(log.count("failed to start loading asset: cooked/catalog.jxa"), 1u);
    EXPECT_EQ(log.count("file read error for asset: cooked/huge.jxa"), 1u);
    // The message is matched by two fixed fragments, this one for the path and the next for the
    // reason and the setting to raise.
    EXPECT_EQ(log.count("asset cooked/anim/huge.jxa: "), 1u);
    EXPECT_EQ(log.count("does not fit this lane's file heap (AssetSystemCreateDesc.lane_reserve_size, "), 1u);
}

// m/b.jxa is deliberately not written. The model, its three materials and the verdict on the model
// must all be settled within one tick, and the failure of b must not drag a or c down.
TEST_P(AssetTick, one_missing_dependency_fails_its_owner_in_the_same_commit)
{
    put_file("cooked/m/a.jxa", material());
    put_file("cooked/m/c.jxa", material());
    put_file("cooked/model.jxa", model({"m/a.jxa", "m/b.jxa", "m/c.jxa"}));
    AssetSystemCreateDesc d = desc();
    LogWatch log;
    run_asset_lanes(GetParam(), &d, [&](AssetLanes &l) {
        AssetHandle h = load(l.system, "model.jxa", "ModelBlobAsset");
        l.tick();
        EXPECT_EQ(asset_get_state(l.system, h), (u32)ASSET_STATE_FAILED);
        AssetEntry *e = asset_entry(l.system, h);
        // A failed ASSERT returns from the script only; run_asset_lanes then still releases the
        // other lanes and destroys the system. It has to be fatal because the lines below index
        // deps up to 2.
        ASSERT_EQ(e->dep_count, 3u);
        EXPECT_EQ(asset_get_state(l.system, e->deps[0]), (u32)ASSET_STATE_READY);
        EXPECT_EQ(asset_get_state(l.system, e->deps[1]), (u32)ASSET_STATE_FAILED);
        EXPECT_EQ(asset_get_state(l.system, e->deps[2]), (u32)ASSET_STATE_READY);
    });
    // The index in the message is the position in deps, so b, second of three, is dep[1]. Its type
    // is unknown because neither the reference nor a file header supplied one.
    EXPECT_EQ(log.count("dependency failed for asset 'cooked/model.jxa' (type='ModelBlobAsset', 2/3 deps ready): "
                        "dep[1]='cooked/m/b.jxa' (type='<unknown>')"), 1u);
}

// Collects what callbacks report. The callbacks append under the lock; the tests read without it,
// after a tick has returned and the other lanes are past its closing barrier.
struct Calls {
    std::mutex lock;
    std::vector<AssetReadyInfo> ready;
    // Needed by request_again alone, which starts a load from inside a callback; requested carries
    // the resulting handle back to the test.
    AssetSystem *system = nullptr;
    AssetHandle requested = 0;
};

// Expects user to point to a Calls that is still alive. The record is copied, so its fields can be
// checked after the callback has returned, while the data pointer in it still refers to the
// system's memory.
void on_ready(const AssetReadyInfo *info)
{
    Calls *c = (Calls *)info->user;
    std::lock_guard<std::mutex> g(c->lock);
    c->ready.push_back(*info);
}

// Dependencies are discovered only when their owner's blob has been read, so readiness after one
// tick shows that the tick goes on to read what it finds instead of leaving it for the next.
TEST_P(AssetTick, a_model_tree_on_disk_is_ready_after_one_tick)
{
    put_file("cooked/m/stone.jxa", material());
    put_file("cooked/rock.jxa", model({"m/stone.jxa", "m/stone.jxa"}));
    put_file("cooked/bare.jxa", model({}));
    // A handle left in a file names nothing in this process: it reads as 0 after loading.
    std::string junk = model({""});
    SubMeshBlobAsset *js = (SubMeshBlobAsset *)blob_ptr_get(
        &((const MeshBlobAsset *)blob_ptr_get(&((ModelBlobAsset *)junk.data())->meshes, "MeshBlobAsset", 108).data)->submeshes,
        "SubMeshBlobAsset", 120).data;
    // Both halves get a nonzero value, so the OR of the two after loading is 0 only if each was
    // cleared.
    js->material.handle_lo = 0xDEAD;
    js->material.handle_hi = 0xBEEF;
    put_file("cooked/junk.jxa", junk);
    // The texture names its image without an extension. The image is thus a second file, reached
    // through the reference after the blob itself has loaded.
    TextureBlobAsset *t = make_.begin<TextureBlobAsset>();
    make_.ref(&t->image, "/tex/rock");
    t->format = TEX_FORMAT_BC7;
    put_file("cooked/tex/rock.jxa", make_.finish(&t->header, "TextureBlobAsset"));
    put_file("cooked/tex/rock.png", "png bytes");
    put_file("cooked/tex/rock.png.zst", zst("png bytes"));

    AssetSystemCreateDesc d = desc();
    Calls calls;
    run_asset_lanes(GetParam(), &d, [&](AssetLanes &l) {
        AssetHandle rock = load(l.system, "rock.jxa", nullptr, on_ready, &calls);
        AssetHandle bare = load(l.system, "bare.jxa", nullptr, on_ready, &calls);
        AssetHandle tex = load(l.system, "/tex/rock.png"); // the texture's cooked blob
        AssetHandle junk_model = load(l.system, "junk.jxa");
        l.tick();
        ASSERT_EQ(asset_get_state(l.system, junk_model), (u32)ASSET_STATE_READY);
        const SubMeshBlobAsset *jr = (const SubMeshBlobAsset *)blob_ptr_get(
            &((const MeshBlobAsset *)blob_ptr_get(&((ModelBlobAsset *)asset_get_data(l.system, junk_model))->meshes, "MeshBlobAsset", 108).data)->submeshes,
            "SubMeshBlobAsset", 120).data;
        EXPECT_EQ(jr->material.handle_lo | jr->material.handle_hi, 0u);
        ASSERT_EQ(asset_get_state(l.system, rock), (u32)ASSET_STATE_READY);
        EXPECT_EQ(asset_get_state(l.system, bare), (u32)ASSET_STATE_READY);
        ASSERT_EQ(asset_get_state(l.system, tex), (u32)ASSET_STATE_READY);
        // Two of the four requests passed a callback, and both share one Calls, so exactly two
        // records are expected.
        EXPECT_EQ(calls.ready.size(), 2u);

        // Both submeshes name one material: one entry, one reference per item.
        AssetEntry *e = asset_entry(l.system, rock);
        // The dependency list is not deduplicated: two submeshes give two items with the same
        // handle, and each item holds its own reference. This is why the material's ref_count is 2
        // although it has one entry.
        ASSERT_EQ(e->dep_count, 2u);
        EXPECT_EQ(e->deps[0], e->deps[1]);
        EXPECT_EQ(asset_entry(l.system, e->deps[0])->ref_count, 2u);
        const SubMeshBlobAsset *subs = (const SubMeshBlobAsset *)blob_ptr_get(
            &((const MeshBlobAsset *)blob_ptr_get(&((ModelBlobAsset *)asset_get_data(l.system, rock))->meshes, "MeshBlobAsset", 108).data)->submeshes,
            "SubMeshBlobAsset", 120).data;
        // The 64-bit handle is stored in the blob as two 32-bit halves. Shift binds tighter than
        // OR, so the high half is moved up before the low one is merged in.
        EXPECT_EQ((u64)subs[1].material.handle_hi << 32 | subs[1].material.handle_lo, e->deps[0]);
        BlobAssetRef ref;
        // The blob stores a BlobAssetRef4 while the lookups take a BlobAssetRef, so the bytes are
        // copied across instead of casting the pointer.
        memcpy(&ref, &subs[0].material, sizeof ref);
        EXPECT_EQ(asset_ref_data(l.system, &ref), asset_get_data(l.system, e->deps[0]));

        // The texture's image is read from its .zst variant and reached through the reference.
        TextureBlobAsset *tb = (TextureBlobAsset *)asset_get_data(l.system, tex);
        memcpy(&ref, &tb->image, sizeof ref);
        u32 size = 0;
        const char *bytes = (const char *)asset_ref_bytes(l.system, &ref, &size);
        EXPECT_EQ(std::string(bytes, size), "png bytes");

        // A ready path calls a new callback before asset_load returns.
        Calls later;
        // This returns the existing handle but also counts as a second reference on the model,
        // which is why two releases are needed further down. The lookups by path after it add
        // none.
        EXPECT_EQ(load(l.system, "rock.jxa", nullptr, on_ready, &later), rock);
        ASSERT_EQ(later.ready.size(), 1u);
        EXPECT_EQ(later.ready[0].handle, rock);
        EXPECT_EQ(later.ready[0].data, asset_get_data(l.system, rock));
        EXPECT_EQ(asset_get_handle_by_path(l.system, "rock.jxa"), rock);
        EXPECT_EQ(asset_find_data_by_path(l.system, "m/stone.jxa"), asset_get_data(l.system, e->deps[0]));

        // Releasing the model gives its two references on the material back.
        AssetHandle mat = e->deps[0];
        // The first release leaves the reference taken by the other load; the second removes the
        // model at once, without a tick, and its dependencies with it. The material's handle was
        // saved beforehand because e points into the entry being released. State 0 is what a
        // handle without an entry reads as.
        asset_release(l.system, rock);
        asset_release(l.system, rock);
        EXPECT_EQ(asset_get_state(l.system, mat), 0u);
    });
}

TEST_P(AssetTick, more_requests_than_slots_are_all_ready_after_one_tick)
{
    std::string blob = material();
    for (u32 i = 0; i < 300; i++) put_file("cooked/many/" + std::to_string(i) + ".jxa", blob);
    AssetSystemCreateDesc d = desc();
    // With 16 slots a lane, one lane must fill its slots at least 19 times for 300 files, and
    // eight lanes with 128 slots at least 3 times. The tick therefore has to reuse slots as they
    // empty.
    d.max_in_flight_per_lane = 16;
    run_asset_lanes(GetParam(), &d, [&](AssetLanes &l) {
        std::vector<AssetHandle> hs;
        for (u32 i = 0; i < 300; i++) hs.push_back(load(l.system, ("many/" + std::to_string(i) + ".jxa").c_str()));
        l.tick();
        for (AssetHandle h : hs) ASSERT_EQ(asset_get_state(l.system, h), (u32)ASSET_STATE_READY);
        EXPECT_EQ(l.system->pending, 0u);
        for (AssetHandle h : hs) asset_release(l.system, h);
        EXPECT_EQ(l.system->entries.count, 1u); // the catalog's failed entry
    });
}

TEST_P(AssetTick, headers_decide_type_and_variants)
{
    // The header's type is unknown and differs from the requested one, yet the load must succeed
    // and hand out the file's bytes from their start.
    put_file("cooked/radar.jxa", make_.bare("WeatherRadarBlob", 8)); // no such type anywhere
    std::string plain = make_.bare("AnimationBlobAsset");
    // The 32 extra bytes make the compressed content longer than the plain file, so the entry's
    // size shows which of the two was read.
    std::string packed = make_.bare("AnimationBlobAsset", 32);
    put_file("cooked/anim/walk.jxa", plain);
    put_file("cooked/anim/walk.jxa.zst", zst(packed));
    put_file("cooked/anim/run.jxa", plain);
    put_file("cooked/anim/run.jxa.zst", zst(packed));
    put_file("cooked/anim/nosize.jxa.zst", zst(packed, false));

    AssetSystemCreateDesc d = desc();
    LogWatch log;
    run_asset_lanes(GetParam(), &d, [&](AssetLanes &l) {
        AssetHandle radar = load(l.system, "radar.jxa", "WhateverItIs");
        // The first request for a path fixes the variant. walk names its type at once and gets the
        // .zst file, while run first comes without a type and gets the plain one. The second
        // request for each joins the existing entry and must not change that choice.
        AssetHandle walk = load(l.system, "anim/walk.jxa", "AnimationBlobAsset");
        AssetHandle walk2 = load(l.system, "anim/walk.jxa");
        AssetHandle run = load(l.system, "anim/run.jxa");
        AssetHandle run2 = load(l.system, "anim/run.jxa", "AnimationBlobAsset");
        AssetHandle nosize = load(l.system, "anim/nosize.jxa", "AnimationBlobAsset");
        EXPECT_EQ(walk, walk2);
        EXPECT_EQ(run, run2);
        l.tick();
        ASSERT_EQ(asset_get_state(l.system, radar), (u32)ASSET_STATE_READY);
        EXPECT_EQ(asset_get_data(l.system, radar), asset_entry(l.system, radar)->bytes);
        EXPECT_EQ(asset_entry(l.system, walk)->size, packed.size()); // first request had the type
        EXPECT_EQ(asset_entry(l.system, run)->size, plain.size());   // first request had none
        EXPECT_EQ(asset_get_state(l.system, nosize), (u32)ASSET_STATE_FAILED);
    });
    EXPECT_EQ(log.count("asset cooked/anim/nosize.jxa: zstd frame without a content size"), 1u);
}

// Passes on_ready and not itself for the second load, so the chain ends there. on_ready has
// already released the lock when asset_load runs; this matters because a path that is already
// ready calls its callback before asset_load returns, and the mutex is not recursive.
void request_again(const AssetReadyInfo *info)
{
    Calls *c = (Calls *)info->user;
    on_ready(info);
    AssetLoadDesc d{"second.jxa", on_ready, nullptr, c, 0};
    c->requested = asset_load(c->system, &d);
}

// A load requested from a callback is still queued when that tick ends and is served by the next
// one, so a callback cannot prolong the tick it runs in.
TEST_P(AssetTick, callbacks_run_once_ready_and_requests_from_them_wait_a_tick)
{
    put_file("cooked/first.jxa", material());
    put_file("cooked/second.jxa", material());
    AssetSystemCreateDesc d = desc();
    run_asset_lanes(GetParam(), &d, [&](AssetLanes &l) {
        // Three separate collectors tell apart the callback that must run, the one whose load
        // fails, and the one added to a path that is already queued. Only the first may receive
        // records.
        Calls calls, failed, loading;
        calls.system = l.system;
        AssetHandle first = load(l.system, "first.jxa", nullptr, request_again, &calls);
        load(l.system, "first.jxa", nullptr, on_ready, &loading); // queued: never called
        AssetHandle gone = load(l.system, "gone.jxa", nullptr, on_ready, &failed);
        l.tick();
        EXPECT_EQ(asset_get_state(l.system, first), (u32)ASSET_STATE_READY);
        ASSERT_EQ(calls.ready.size(), 1u);
        EXPECT_EQ(asset_get_state(l.system, calls.requested), (u32)ASSET_STATE_QUEUED);
        l.tick();
        EXPECT_EQ(asset_get_state(l.system, calls.requested), (u32)ASSET_STATE_READY);
        EXPECT_EQ(calls.ready.size(), 2u);
        EXPECT_EQ(asset_get_state(l.system, gone), (u32)ASSET_STATE_FAILED);
        EXPECT_TRUE(failed.ready.empty());
        EXPECT_TRUE(loading.ready.empty());
        l.tick(); // an idle tick changes nothing
        EXPECT_EQ(calls.ready.size(), 2u);
    });
}

// ---- downloads ----------------------------------------------------------------------------

// Serves files by path over keep-alive connections; 404 for anything else.
class FileServer {
public:
    // With hold set, the server accepts requests but does not answer them, which keeps a download
    // open for as long as a test needs.
    explicit FileServer(std::map<std::string, std::string> files, bool hold = false)
        : files_(std::move(files)), hold_(hold)
    {
        net_test_setup();
        TestServerOptions o;
        o.max_connections = 64;
        EXPECT_TRUE(server_.start([this](TestConn &c) { serve(c); }, o));
    }
    // stop may already have been called by the test, as the download test does, so it has to
    // tolerate a second call.
    ~FileServer() { stop(); }
    std::string url() const { return server_.url("/"); }
    // Parked connections would keep the scripts waiting for another request.
    void stop()
    {
        os_http_pool_clear();
        server_.stop();
    }
    // Read by a test's lane while the server's connections are adding to it, hence the atomic.
    u32 requests() const { return requests_.load(); }

private:
    void serve(TestConn &c)
    {
        std::string req;
        while (c.read_request(req)) {
            // Counted before the request is answered or held, so a test can wait until a held
            // request has arrived.
            requests_++;
            if (hold_) {
                c.wait_closed();
                return;
            }
            // Skips the 5 characters of "GET /" and takes the rest up to the next space: in "GET
            // /cooked/a.jxa HTTP/1.1" the space is at 17, giving 12 characters. The path is not
            // normalised, so a key containing ".." matches literally.
            std::string path = req.substr(5, req.find(' ', 5) - 5);
            auto it = files_.find(path);
            std::string body = it == files_.end() ? "" : it->second;
            std::string head = it == files_.end() ? "HTTP/1.1 404 Not Found\r\n" : "HTTP/1.1 200 OK\r\n";
            // The exact Content-Length marks the end of the body, which lets the client keep the
            // connection for its next request. A failed write ends the script.
            if (!c.write(head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body)) return;
            req.clear();
        }
    }
    std::map<std::string, std::string> files_;
    bool hold_;
    std::atomic<u32> requests_{0};
    // Declared last so that it is constructed after, and destroyed before, the members that serve
    // reads.
    TestServer server_;
};

// Ticks until pred holds (downloads finish on the network thread), for up to a minute.
bool tick_until(AssetLanes &l, const std::function<bool()> &pred)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(TEST_WAIT_MS);
    while (std::chrono::steady_clock::now() < end) {
        // Tested before ticking, so a condition that already holds costs no tick.
        if (pred()) return true;
        l.tick();
        os_sleep_us(1000);
    }
    // The last tick may have met the condition just as the time ran out, so it is tested once
    // more.
    return pred();
}

// The first run fills cooked/ from the server. The second has an address where nothing is expected
// to answer and must get the same tree ready in one tick, which it can do only from the saved
// files.
TEST_P(AssetTick, downloads_are_cached_under_cooked_and_read_back_later)
{
    std::string mat = material();
    // The server offers even the path outside cooked/, so evil.jxa fails because the client
    // refuses to write that dependency, not because of a 404.
    std::map<std::string, std::string> files = {{"cooked/m/a.jxa", mat},
                                                {"cooked/tree.jxa", model({"m/a.jxa"})},
                                                {"cooked/evil.jxa", model({"../x.jxa"})},
                                                {"cooked/../x.jxa", mat}};
    {
        FileServer server(files);
        std::string url = server.url();
        AssetSystemCreateDesc d = desc(url.c_str());
        LogWatch log;
        run_asset_lanes(GetParam(), &d, [&](AssetLanes &l) {
            AssetHandle tree = load(l.system, "tree.jxa");
            AssetHandle evil = load(l.system, "evil.jxa");
            // Both outcomes, ready and failed, compare at or above ASSET_STATE_READY, so this
            // waits until each load is settled and leaves the verdict to the checks below.
            ASSERT_TRUE(tick_until(l, [&] {
                return asset_get_state(l.system, tree) >= ASSET_STATE_READY &&
                       asset_get_state(l.system, evil) >= ASSET_STATE_READY;
            }));
            EXPECT_EQ(asset_get_state(l.system, tree), (u32)ASSET_STATE_READY);
            EXPECT_EQ(asset_get_state(l.system, evil), (u32)ASSET_STATE_FAILED);
        });
        EXPECT_EQ(log.count("http load: refusing to write cooked/../x.jxa outside cooked/"), 1u);
        // cooked/../x.jxa would resolve to x.jxa in the working directory, so that is where a
        // stray write would show.
        EXPECT_FALSE(file_there("x.jxa"));
        EXPECT_EQ(read_text_file(folder_ / "cooked/tree.jxa"), files["cooked/tree.jxa"]);
        EXPECT_EQ(read_text_file(folder_ / "cooked/m/a.jxa"), mat);
        server.stop();
    }
    // The server is gone: the local copies serve the next run.
    AssetSystemCreateDesc d = desc("http://127.0.0.1:1/");
    run_asset_lanes(GetParam(), &d, [&](AssetLanes &l) {
        AssetHandle tree = load(l.system, "tree.jxa");
        l.tick();
        EXPECT_EQ(asset_get_state(l.system, tree), (u32)ASSET_STATE_READY);
    });
}

TEST_P(AssetTick, http_only_neither_reads_nor_writes_local_files)
{
    // 24 extra bytes against the 16 of the local copy: the entry's size proves that the served
    // blob was used.
    std::string served = make_.bare("MaterialBlobAsset", 24);
    put_file("cooked/local.jxa", material()); // a different, local copy
    // A body larger than a lane's scratch (4 MiB in these lanes) fails its asset, not the program.
    FileServer server({{"cooked/local.jxa", served}, {"cooked/huge.jxa", std::string(5 << 20, 'h')}});
    std::string url = server.url();
    AssetSystemCreateDesc d = desc(url.c_str(), 1);
    LogWatch log;
    run_asset_lanes(GetParam(), &d, [&](AssetLanes &l) {
        AssetHandle h = load(l.system, "local.jxa");
        AssetHandle fresh = load(l.system, "fresh.jxa");
        AssetHandle huge = load(l.system, "huge.jxa");
        ASSERT_TRUE(tick_until(l, [&] {
            return asset_get_state(l.system, h) >= ASSET_STATE_READY && asset_get_state(l.system, fresh) >= ASSET_STATE_READY &&
                   asset_get_state(l.system, huge) >= ASSET_STATE_READY;
        }));
        EXPECT_EQ(asset_entry(l.system, h)->size, served.size());
        EXPECT_EQ(asset_get_state(l.system, fresh), (u32)ASSET_STATE_FAILED); // 404
        EXPECT_EQ(asset_get_state(l.system, huge), (u32)ASSET_STATE_FAILED);
    });
    EXPECT_EQ(log.count("http load failed for asset: cooked/huge.jxa"), 1u);
    EXPECT_FALSE(file_there("cooked/fresh.jxa"));
    // The blob is built afresh for the comparison; a download written to disk would have replaced
    // it with the longer served one.
    EXPECT_EQ(read_text_file(folder_ / "cooked/local.jxa"), material());
}

// Follows one request through queued, downloading and released. The server holds its answer, so
// the download cannot finish on its own and has to be dropped by the tick after the release.
TEST_P(AssetTick, releasing_during_a_download_drops_the_request_next_tick)
{
    FileServer server({}, true);
    std::string url = server.url();
    AssetSystemCreateDesc d = desc(url.c_str());
    d.skip_builtin_types = 1; // no catalog download held beside ours
    run_asset_lanes(GetParam(), &d, [&](AssetLanes &l) {
        EXPECT_EQ(asset_system_busy(l.system), 0u);
        AssetHandle h = load(l.system, "slow.jxa");
        EXPECT_EQ(asset_system_busy(l.system), 1u) << "queued";
        l.tick();
        // Waits without ticking: the request already started by the tick reaches the server from
        // the network side. From here on the load is known to be in progress.
        ASSERT_TRUE(wait_until([&] { return server.requests() >= 1; }, TEST_WAIT_MS));
        EXPECT_EQ(asset_get_state(l.system, h), (u32)ASSET_STATE_LOADING);
        EXPECT_EQ(asset_system_busy(l.system), 1u) << "downloading";
        asset_release(l.system, h);
        l.tick();
        EXPECT_EQ(l.system->http_in_flight, 0u);
        EXPECT_EQ(asset_system_busy(l.system), 0u);
        // A download may have been taken up by whichever lane was free, so the slots of all lanes
        // are checked.
        for (u32 i = 0; i < l.system->lane_count; i++) EXPECT_EQ(l.system->lanes[i].slot_count, 0u);
        EXPECT_EQ(asset_get_state(l.system, h), 0u);
    });
}

// ---- catalog and source roots -------------------------------------------------------------

std::string catalog(BlobMaker &m, const std::vector<std::string> &paths)
{
    // Row i gets type id 100 + i, which lets a test recognise a row by its id. Uses the caller's
    // maker, so no other build may be open on it.
    AssetCatalogBlob *c = m.begin<AssetCatalogBlob>();
    AssetCatalogEntryBlob *rows = m.array<AssetCatalogEntryBlob>(&c->entries, (u32)paths.size(), "AssetCatalogEntryBlob");
    for (u32 i = 0; i < paths.size(); i++) {
        m.str(&rows[i].path, paths[i].c_str());
        rows[i].type_id = 100 + i;
    }
    return m.finish(&c->header, "AssetCatalogBlob");
}

// A path whose FNV-1a 32 is 0: a prefix hashing to b (1..255) followed by the byte b.
std::string path_hashing_to_zero()
{
    char buf[32];
    for (u32 i = 0;; i++) {
        u32 n = (u32)fmt_buf(buf, sizeof buf, "c/%", fmt_hex(i));
        // FNV-1a XORs a byte into the hash and then multiplies. If the prefix hashes to b, XOR
        // with b gives 0, and 0 times the prime stays 0.
        u32 h = fnv1a32(buf);
        // A hash of 0 would need a zero byte, which would end the string, and one above 255 does
        // not fit a byte. About one prefix in 16.8 million qualifies, so the search runs long but
        // needs no table.
        if (h == 0 || h > 255) continue;
        buf[n] = (char)h;
        buf[n + 1] = 0;
        return std::string(buf);
    }
}

// The expected sizes are powers of two, at least 16 and at least twice the rows: 8 rows fit 16
// slots exactly, 9 would need 18 and get 32. Key 0 marks an empty slot, so a path that hashes to 0
// has to be stored under key 1.
TEST_P(AssetTick, catalog_index_sizes_and_zero_keys)
{
    std::string zero = path_hashing_to_zero();
    ASSERT_EQ(fnv1a32(zero.c_str()), 0u);
    struct Case {
        u32 rows;
        u32 slots;
    } cases[] = {{0, 16}, {8, 16}, {9, 32}};
    for (const Case &c : cases) {
        std::vector<std::string> paths;
        // Row 0 is the path with hash 0, so every case with rows exercises the replaced key.
        for (u32 i = 0; i < c.rows; i++) paths.push_back(i == 0 ? zero : "cooked/a" + std::to_string(i) + ".jxa");
        put_file("cooked/catalog.jxa", catalog(make_, paths));
        put_file("sdk/jxsdk.jxt", "---\n");
        AssetSystemCreateDesc d = desc();
        run_asset_lanes(GetParam(), &d, [&](AssetLanes &l) {
            l.tick();
            AssetCatalogIndex *ix = &l.system->catalog_index;
            ASSERT_EQ(ix->built, 1u);
            EXPECT_EQ(ix->mask + 1, c.slots) << c.rows;
            u32 used = 0;
            for (u32 i = 0; i <= ix->mask; i++) used += ix->keys[i] != 0;
            // Had the zero hash been stored as it is, its slot would look empty and this count
            // would be one short.
            EXPECT_EQ(used, c.rows);
            if (c.rows) {
                // Repeats the index's lookup: start at key & mask, which is 1, and step to the
                // next slot with wrap-around. Without rows no slot holds key 1 and the loop would
                // not end, hence the condition.
                u32 k = 1 & ix->mask;
                while (ix->keys[k] != 1) k = (k + 1) & ix->mask;
                EXPECT_EQ(ix->rows[k], 0u);
                EXPECT_EQ(ix->type_ids[k], 100u);
            }
            // The roots step ran with the catalog, empty or not.
            ASSERT_EQ(l.system->roots.count, 1u);
            EXPECT_STREQ(l.system->roots.items[0].alias, "@engine");
            EXPECT_STREQ(l.system->roots.items[0].path, "./sdk");
        });
    }
}

// The row count is the file's: a catalog whose index does not fit the asset heap is left
// unindexed with an error naming the setting, and the system goes on.
TEST_P(AssetTick, a_catalog_too_large_for_the_heap_is_not_indexed)
{
    std::vector<std::string> paths;
    for (u32 i = 0; i < 200000; i++) paths.push_back("c/" + std::to_string(i));
    put_file("cooked/catalog.jxa", catalog(make_, paths));
    put_file("sdk/jxsdk.jxt", "---\n");
    AssetSystemCreateDesc d = desc();
    // 200,000 rows call for 524,288 slots, the first power of two above 400,000. A 4 MiB heap
    // leaves 8 bytes a slot for key, row and type id, with nothing over for other data.
    d.reserve_size = JX_MB(4);
    LogWatch log;
    run_asset_lanes(GetParam(), &d, [&](AssetLanes &l) {
        // Reading a file of this size may take more than one tick, so the loop allows up to 50 and
        // stops once the index step is done.
        for (u32 tick = 0; tick < 50 && !l.system->catalog_index.built; tick++) l.tick();
        // built says that the step is over, not that an index exists; keys stays null in this
        // case. Marking it done keeps the step from being repeated, and the error from being
        // logged again, on later ticks.
        EXPECT_EQ(l.system->catalog_index.built, 1u);
        EXPECT_EQ(l.system->catalog_index.keys, nullptr);
    });
    EXPECT_EQ(log.count("catalog rows does not fit the asset heap (AssetSystemCreateDesc.reserve_size"), 1u);
}

TEST_P(AssetTick, a_catalog_with_foreign_rows_fails_at_load_and_is_never_indexed)
{
    AssetCatalogBlob *c = make_.begin<AssetCatalogBlob>();
    // The rows have the right layout, but the array is tagged with another type name, so the
    // element type hash is the one thing wrong with the file.
    AssetCatalogEntryBlob *rows = make_.array<AssetCatalogEntryBlob>(&c->entries, 2, "SomethingElse");
    make_.str(&rows[0].path, "cooked/a.jxa");
    make_.str(&rows[1].path, "cooked/b.jxa");
    put_file("cooked/catalog.jxa", make_.finish(&c->header, "AssetCatalogBlob"));
    AssetSystemCreateDesc d = desc();
    LogWatch log;
    run_asset_lanes(GetParam(), &d, [&](AssetLanes &l) {
        l.tick();
        // The second tick gives the index step a chance to act on the catalog that has already
        // failed. built stays 0 here, unlike for the catalog that was too large.
        l.tick();
        EXPECT_EQ(asset_get_state(l.system, l.system->catalog), (u32)ASSET_STATE_FAILED);
        EXPECT_EQ(l.system->catalog_index.built, 0u);
        EXPECT_EQ(l.system->roots.count, 0u);
    });
    EXPECT_EQ(log.count("invalid asset: cooked/catalog.jxa. array element type differs"), 1u);
}

using AssetRoots = AssetFolderTest;

// Calls the roots builder directly, without an asset system. Each root is compared as
// "alias=path": trailing slashes are dropped, an engine at "." adds no root, and a module without
// a name takes its folder's. A project that does not parse gives the same root as no project, plus
// one error.
TEST_F(AssetRoots, source_roots_from_project_and_module_files)
{
    struct Case {
        const char *name;
        const char *project; // null: no project file
        std::vector<std::string> expect;
    } cases[] = {
        {"sdk subfolder", nullptr, {"@engine=./sdk"}},
        {"engine dot", "---\nengine \"./\"\n", {}},
        {"engine named", "---\nengine \"eng//\"\n", {"@engine=eng"}},
        {"modules", "---\nengine \".\"\nmodules 2 \"mods/rain/\" \"mods/town\"\n",
         {"@module:rain=mods/rain", "@module:Harbour Town=mods/town"}},
        {"does not parse", "---\nengine \"unterminated\nmodules 99999999 \"a\"\n", {"@engine=./sdk"}},
    };
    put_file("sdk/jxsdk.jxt", "---\n");
    put_file("mods/rain/module.jxt", "---\n");
    put_file("mods/town/module.jxt", "---\nname \"Harbour Town\"\n");
    for (const Case &c : cases) {
        // The project file is the one thing that changes between cases, so a case without it has
        // to remove what an earlier one may have left.
        if (c.project) put_file("jxproject.jxt", c.project);
        else os_delete_file("jxproject.jxt");
        LogWatch log;
        std::vector<std::string> got;
        run_lanes(1, 1, nullptr, nullptr, [&](ThreadContext *) {
            Arena *a = arena_create(JX_MB(1), 0, __FILE__, __LINE__);
            Allocator al;
            arena_allocator(&al, a);
            AssetSourceRoots r = asset_source_roots_build("jxproject.jxt", &al);
            // Copied into std::string because the roots are built with the arena's allocator and
            // the arena is destroyed right after.
            for (u32 i = 0; i < r.count; i++) got.push_back(std::string(r.items[i].alias) + "=" + r.items[i].path);
            arena_destroy(a);
        });
        EXPECT_EQ(got, c.expect) << c.name;
        u32 errors = log.count("assets: jxproject.jxt does not parse; catalog sources under the engine and modules will not resolve");
        EXPECT_EQ(errors, std::string(c.name) == "does not parse" ? 1u : 0u) << c.name;
    }
    // With src/engine present and no project, no engine root is searched for.
    os_delete_file("jxproject.jxt");
    // sdk/jxsdk.jxt is still there from above, so the new folder is what makes the result differ
    // from the first case.
    os_make_directory("src/engine");
    // Starts at a value the builder would not return here, so the 0 checked below must come from
    // the call.
    u32 count = 99;
    run_lanes(1, 1, nullptr, nullptr, [&](ThreadContext *) {
        Arena *a = arena_create(JX_MB(1), 0, __FILE__, __LINE__);
        Allocator al;
        arena_allocator(&al, a);
        count = asset_source_roots_build("jxproject.jxt", &al).count;
        arena_destroy(a);
    });
    EXPECT_EQ(count, 0u);
}

} // namespace
