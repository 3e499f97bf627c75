// The tick: an idle tick on 1 to 8 lanes, 2,000 local 16 KiB blobs loaded in one tick on 1
// and 8 lanes (warm page cache), and a tick while 256 downloads are in flight on 1 and 8 lanes.
#include "asset/asset_fixture.h"

#include "support/net_server.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

// Every benchmark calls this first, and the static flag lets only the first call through, so the
// platform and type table are set up once per process. Engine types are registered before
// type_table_finalize closes the sequence.
static void start_once(void)
{
    static bool started = false;
    if (started) return;
    os_init();
    jx_register_engine_types();
    type_table_finalize();
    started = true;
}

// Gives a fresh descriptor by value, so a benchmark can change its own copy, as the download one
// does, without touching the others.
static AssetSystemCreateDesc bench_desc(void)
{
    AssetSystemCreateDesc d{};
    d.skip_builtin_types = 1;
    d.lane_reserve_size = JX_MB(64);
    return d;
}

static void BM_idle_tick(benchmark::State &state)
{
    start_once();
    AssetSystemCreateDesc d = bench_desc();
    run_asset_lanes((u32)state.range(0), &d, [&](AssetLanes &l) {
        for (auto _ : state) l.tick();
    });
}
// The ticks are spread over lanes, so wall time is what counts: the library's default CPU time
// covers only the benchmark's own thread and would miss work done on the other lanes.
BENCHMARK(BM_idle_tick)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseRealTime();

static void BM_local_2000_blobs(benchmark::State &state)
{
    start_once();
    TempFolder folder;
    char old[4096];
    // Blobs are written and looked up under relative paths such as cooked/b/0.jxa, so the process
    // moves into the temporary folder and goes back to the saved one at the end.
    if (!getcwd(old, sizeof old) || chdir(folder.path().c_str()) != 0) return;
    BlobMaker make;
    std::string blob = make.bare("MaterialBlobAsset", 16 * 1024 - 56);
    std::vector<std::string> paths;
    for (u32 i = 0; i < 2000; i++) {
        paths.push_back("b/" + std::to_string(i) + ".jxa");
        put_file("cooked/" + paths.back(), blob);
    }
    AssetSystemCreateDesc d = bench_desc();
    u32 lanes = (u32)state.range(0);
    run_asset_lanes(lanes, &d, [&](AssetLanes &l) {
        std::vector<AssetHandle> hs(paths.size());
        for (auto _ : state) {
            for (u32 i = 0; i < paths.size(); i++) {
                AssetLoadDesc ld{paths[i].c_str(), nullptr, nullptr, nullptr, 0};
                hs[i] = asset_load(l.system, &ld);
            }
            // The timed part is 2,000 requests plus this single tick, which has to bring every
            // blob to ready; the check below turns anything less into a benchmark error.
            l.tick();
            state.PauseTiming();
            for (AssetHandle h : hs) {
                if (!asset_is_ready(l.system, h)) state.SkipWithError("not ready after one tick");
                // Each handle taken in the timed part is given back here, untimed, so loads and
                // releases stay balanced however many iterations run.
                asset_release(l.system, h);
            }
            state.ResumeTiming();
        }
    });
    if (chdir(old) != 0) return;
}
BENCHMARK(BM_local_2000_blobs)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_tick_with_256_downloads(benchmark::State &state)
{
    start_once();
    net_test_setup();
    TestServer server;
    TestServerOptions o;
    // More than the 256 downloads need, so the server's connection limit is not what holds them
    // back.
    o.max_connections = 300;
    o.deadline_ms = 60000;
    // The handler reads the request and sends no reply, then waits up to 60 seconds for the client
    // to close. That keeps each download in flight while the ticks are measured.
    server.start([](TestConn &c) {
        std::string req;
        if (c.read_request(req, 5000)) c.wait_closed(60000);
    }, o);
    std::string url = server.url("/");
    AssetSystemCreateDesc d = bench_desc();
    d.http_base_url = url.c_str();
    d.max_in_flight_per_lane = 256; // one lane must hold all of them; eight share them
    run_asset_lanes((u32)state.range(0), &d, [&](AssetLanes &l) {
        std::vector<AssetHandle> hs;
        for (u32 i = 0; i < 256; i++) {
            std::string p = "dl/" + std::to_string(i) + ".jxa";
            AssetLoadDesc ld{p.c_str(), nullptr, nullptr, nullptr, 0};
            hs.push_back(asset_load(l.system, &ld));
        }
        // This untimed tick starts the downloads, so the loop measures only ticks over requests
        // already waiting. The count must be exactly 256 or the figure would describe another
        // load.
        l.tick();
        if (l.system->http_in_flight != 256) state.SkipWithError("downloads did not start");
        for (auto _ : state) l.tick();
        for (AssetHandle h : hs) asset_release(l.system, h);
        l.tick();
    });
    server.stop();
}
BENCHMARK(BM_tick_with_256_downloads)->Arg(1)->Arg(8)->UseRealTime();
