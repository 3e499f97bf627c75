// Requests and path look-ups: asset_load of a path that is already known (with the two
// existence checks its mapping makes), and a find in a loaded-path table at half load.
#include "asset/asset_fixture.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

static AssetSystem *bench_system(void)
{
    static bool started = false;
    if (!started) {
        os_init();
        started = true;
    }
    AssetSystemCreateDesc d{};
    d.skip_builtin_types = 1;
    d.lane_reserve_size = JX_MB(16);
    return asset_system_create(&d);
}

static void BM_asset_load_known_path(benchmark::State &state)
{
    AssetSystem *s = bench_system();
    AssetLoadDesc d{"props/never_cooked.jxa", nullptr, nullptr, nullptr, 0};
    asset_load(s, &d); // neither cooked/ nor assets/ holds it: both checks run every time
    for (auto _ : state) benchmark::DoNotOptimize(asset_load(s, &d));
    asset_system_destroy(s);
}
BENCHMARK(BM_asset_load_known_path);

static void BM_path_find_half_load(benchmark::State &state)
{
    AssetSystem *s = bench_system();
    std::vector<std::string> paths;
    std::vector<u32> hashes;
    for (u32 i = 0; i < 2047; i++) { // plus nothing else: 2047 of 4096 slots
        std::string p = "n" + std::to_string(i) + ".jxa";
        AssetLoadDesc d{p.c_str(), nullptr, nullptr, nullptr, 0};
        paths.push_back(asset_get_path(s, asset_load(s, &d)));
        hashes.push_back(asset_path_hash(paths.back().c_str()));
    }
    u32 i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(asset_path_find(s, paths[i].c_str(), hashes[i], 0));
        i = i + 1 == paths.size() ? 0 : i + 1;
    }
    asset_system_destroy(s);
}
BENCHMARK(BM_path_find_half_load);
