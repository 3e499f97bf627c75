// Compile threads (held by a test hook, so nothing depends on timing), the pending registry,
// orphaned jobs, and the pipeline cache file: its checks, merging, periodic and exit saves.
#include "gpu/gpu_fixture.h"
#include "gpu_cache_test_shaders.h"
#include "support/log_watch.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"

#include "engine/gpu/gpu_pipeline_cache.h"
#include "lib/memory.h"
#include "os/os_file.h"

#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

static const JxShaderCode *shader(const char *name) { return jx_shaders_gpu_cache_test(name); }

static GpuPipelineDesc white(b32 async)
{
    GpuPipelineDesc d{};
    d.name = "white";
    d.vs_code = shader("triangle.vert")->words;
    d.vs_code_len = shader("triangle.vert")->size;
    d.fs_code = shader("white.frag")->words;
    d.fs_code_len = shader("white.frag")->size;
    d.compile_async = async;
    return d;
}

struct CacheTest : GpuTest {
    void TearDown() override
    {
        vulkan_test_hold_compiles(false);
        GpuTest::TearDown();
    }
    // Each test gets a data folder of its own, so no cache file carries over.
    TempFolder folder_;
    ScopedEnv data_home_{"XDG_DATA_HOME", folder_.path().c_str()};
};

TEST_F(CacheTest, asynchronous_pipelines_go_from_compiling_to_ready)
{
    init_headless();
    vulkan_test_hold_compiles(true);
    GpuPipelineDesc d = white(1);
    GpuPipeline p = gpu_make_pipeline(&d);
    ASSERT_NE(p.id, 0u);
    EXPECT_EQ(gpu_pipeline_status(p), 0u);
    EXPECT_EQ(gpu_pipelines_pending(), 1u);

    GpuPipelineDesc bad = white(1);
    bad.name = "broken";
    std::vector<u32> junk(shader("white.frag")->words, shader("white.frag")->words + shader("white.frag")->size / 4);
    junk[0] = 0xDEADBEEF;
    bad.fs_code = junk.data();
    GpuPipeline b = gpu_make_pipeline(&bad);
    ASSERT_NE(b.id, 0u);
    EXPECT_EQ(gpu_pipelines_pending(), 2u);

    LogWatch log;
    vulkan_test_hold_compiles(false);
    while (gpu_pipelines_pending() > 0) frames(1);  // the worker finishes in its own time
    EXPECT_EQ(gpu_pipelines_pending(), 0u);
    EXPECT_EQ(gpu_pipeline_status(p), 1u);
    EXPECT_EQ(gpu_pipeline_status(b), 2u);
    EXPECT_EQ(log.count("gpu_make_pipeline: 'broken' failed to compile (VkResult 0x"), 1u) << log.text();
    EXPECT_EQ(log.count("vulkan: pipeline shader bytecode is not a SPIR-V module"), 1u);
    gpu_pipeline_status(b);
    EXPECT_EQ(log.count("failed to compile"), 1u) << "once";
    gpu_destroy_pipeline(p);
    gpu_destroy_pipeline(b);
}

TEST_F(CacheTest, a_pipeline_destroyed_while_compiling_leaves_nothing)
{
    init_headless();
    vulkan_test_hold_compiles(true);
    GpuPipelineDesc d = white(1);
    GpuPipeline p = gpu_make_pipeline(&d);
    u32 job = handle_array_get(&g_gpu->pipelines, p.id)->compile_job - 1;
    gpu_destroy_pipeline(p);
    EXPECT_EQ(gpu_pipelines_pending(), 0u) << "the registry lets go at once";
    EXPECT_TRUE(g_compile->jobs[job].orphaned.load());
    const u32 filed = g_cache->added_count;
    vulkan_test_hold_compiles(false);
    while (g_compile->jobs[job].in_use) frames(1);  // the worker finishes in its own time
    EXPECT_FALSE(g_compile->jobs[job].in_use) << "the slot is back after a frame begin";
    EXPECT_EQ(g_cache->added_count, filed) << "a job whose pipeline went before it started compiles nothing";
    // (Validation reports anything left at device destruction: the fixture checks that.)
}

// The registry keeps only compiling pipelines: entries of pipelines that finished (here:
// handles that name none) are swept whenever the array fills, so a flood of them never
// outgrows the registry's 1 MB arena, and the one pipeline still compiling stays counted.
TEST_F(CacheTest, the_pending_registry_stays_inside_its_arena)
{
    init_headless();
    vulkan_test_hold_compiles(true);
    GpuPipelineDesc d = white(1);
    GpuPipeline p = gpu_make_pipeline(&d);
    ASSERT_EQ(gpu_pipeline_status(p), 0u);
    for (u64 i = 0; i < 200000; i++) gpu_pending_pipeline_add(0xFFFFFFFF00000000ull | i, i & 1, 0);
    gpu_pending_pipeline_add(p.id, 0, 1);  // not compiling: not registered
    EXPECT_EQ(gpu_pipelines_pending(), 1u);
    u32 arenas = 0;
    for (u32 i = 0; i < mem_registry_slot_count(); i++) {
        MemRegistryEntry e;
        if (mem_registry_get(i, &e) && e.name && strcmp(e.name, "gpu: frame stats") == 0) arenas++;
    }
    EXPECT_EQ(arenas, 1u);
    vulkan_test_hold_compiles(false);
    gpu_destroy_pipeline(p);
    EXPECT_EQ(gpu_pipelines_pending(), 0u);
}

TEST_F(CacheTest, with_every_job_busy_a_request_compiles_at_once)
{
    init_headless();
    for (VulkanCompileJob &j : g_compile->jobs) j.in_use = 1;
    GpuPipelineDesc d = white(1);
    GpuPipeline p = gpu_make_pipeline(&d);
    EXPECT_EQ(gpu_pipeline_status(p), 1u);
    EXPECT_EQ(gpu_pipelines_pending(), 0u);
    for (VulkanCompileJob &j : g_compile->jobs) j.in_use = 0;
    gpu_destroy_pipeline(p);
}

TEST_F(CacheTest, the_next_device_loads_the_cache_and_hits_it)
{
    init_headless();
    GpuPipelineDesc a = white(0), b = white(1);
    b.cull_mode = GPU_CULL_NONE;
    b.color_attachment_count = 1;
    b.color_formats[0] = GPU_TEXTURE_FORMAT_RGBA16F;
    GpuPipeline pa = gpu_make_pipeline(&a), pb = gpu_make_pipeline(&b);
    while (gpu_pipelines_pending() > 0) frames(1);  // the worker finishes in its own time
    u32 entries = g_cache->added_count;
    EXPECT_EQ(entries, 2u);
    gpu_destroy_pipeline(pa);
    gpu_destroy_pipeline(pb);
    gpu_pipeline_cache_save();
    std::string path = g_cache->path;
    gpu_shutdown();
    EXPECT_GT(os_file_size(path.c_str()), 0u) << path;

    LogWatch log;
    init_headless();
    EXPECT_EQ(log.count("Vulkan: pipeline cache loaded from disk (2 entries)"), 1u) << log.text();
    pa = gpu_make_pipeline(&a);
    pb = gpu_make_pipeline(&b);
    while (gpu_pipelines_pending() > 0) frames(1);  // the worker finishes in its own time
    EXPECT_EQ(g_cache->hits, 2u);
    gpu_destroy_pipeline(pa);
    gpu_destroy_pipeline(pb);
}

static VulkanCacheIdentity fake_identity()
{
    VulkanCacheIdentity id{0x10005, 0x1234, 25, {}};
    for (u32 i = 0; i < 16; i++) id.uuid[i] = (u8)(i * 7);
    return id;
}

TEST(CacheFile, checks_reject_bad_files)
{
    VulkanCacheIdentity id = fake_identity();
    u8 b1[5] = {1, 2, 3, 4, 5}, b2[3] = {9, 9, 9};
    VulkanCacheEntry entries[2] = {{10, b1, 5}, {20, b2, 3}};
    u64 size = 0;
    u8 *good = vulkan_cache_build(&id, entries, 2, &size);
    ASSERT_NE(good, nullptr);
    const u8 *table, *data;
    ASSERT_EQ(vulkan_cache_parse(good, size, &id, &table, &data), 2);
    u64 off;
    memcpy(&off, table + 8, 4);
    off &= 0xFFFFFFFFull;
    EXPECT_EQ(memcmp(data + off, b1, 5), 0);

    struct Case {
        const char *what;
        u64 at;       // byte to change (UINT64_MAX: truncate)
        u32 value;    // written as u32 at 'at'
        VulkanCacheIdentity id;
    };
    VulkanCacheIdentity other_uuid = id, other_driver = id, other_vendor = id;
    other_uuid.uuid[3] ^= 1;
    other_driver.driver_version++;
    other_vendor.vendor_id = 0x8086;
    const Case cases[] = {
        {"truncated", UINT64_MAX, 0, id},
        {"keys out of order", 112 + 8, 30, id},                 // first key 30 > second 20
        {"offset + size wraps 32 bits", 112 + 8 + 8, 0xFFFFFFF0u, id},
        {"size past the data", 112 + 8 + 12, 1000, id},
        {"another back end", 56, 2, id},
        {"another UUID", 0, 0, other_uuid},
        {"another driver", 0, 0, other_driver},
        {"another vendor", 0, 0, other_vendor},
        {"wrong magic", 1, 0, id},
    };
    for (const Case &c : cases) {
        std::vector<u8> f(good, good + size);
        u64 len = size;
        if (c.at == UINT64_MAX) len -= 3;
        else if (c.at) memcpy(f.data() + c.at, &c.value, 4);
        EXPECT_EQ(vulkan_cache_parse(f.data(), len, &c.id, &table, &data), -1) << c.what;
    }
    free(good);
}

TEST_F(CacheTest, merging_and_saves)
{
    init_headless();
    ASSERT_TRUE(g_cache->enabled);
    // A loaded entry and a new one with one key: the new blob wins.
    u8 old_blob[4] = {1, 1, 1, 1}, new_blob[4] = {2, 2, 2, 2};
    VulkanCacheIdentity id{g_gpu->vendor_id, g_gpu->device_id, g_gpu->driver_version, {}};
    memcpy(id.uuid, g_gpu->pipeline_cache_uuid, 16);
    VulkanCacheEntry loaded{77, old_blob, 4};
    u64 size;
    u8 *file = vulkan_cache_build(&id, &loaded, 1, &size);
    i64 n = vulkan_cache_parse(file, size, &id, &g_cache->loaded_table, &g_cache->loaded_data);
    ASSERT_EQ(n, 1);
    g_cache->file = file;
    g_cache->loaded_count = 1;
    vulkan_pipeline_cache_add(77, new_blob, 4);
    u8 *merged = vulkan_pipeline_cache_build_merged(&size);
    const u8 *table, *data;
    ASSERT_EQ(vulkan_cache_parse(merged, size, &id, &table, &data), 1);
    u32 off;
    memcpy(&off, table + 8, 4);
    EXPECT_EQ(memcmp(data + off, new_blob, 4), 0);
    free(merged);

    // 15 new entries start no save; the 16th starts one at the next frame begin, and no
    // second one starts until the first has been collected.
    vulkan_test_hold_compiles(true);
    for (u64 k = 100; k < 115; k++) vulkan_pipeline_cache_add(k, new_blob, 4);
    frames(1);
    EXPECT_FALSE(g_cache->save_running.load());
    vulkan_pipeline_cache_add(115, new_blob, 4);
    frames(1);
    EXPECT_TRUE(g_cache->save_running.load());
    for (u64 k = 200; k < 216; k++) vulkan_pipeline_cache_add(k, new_blob, 4);
    u32 live = g_compile->live_jobs;
    frames(1);
    EXPECT_EQ(g_compile->live_jobs, live) << "no second save while the first runs";
    // The exit save waits (bounded) for a running save rather than race it.
    vulkan_test_set_wait_deadline(20);
    LogWatch log;
    gpu_pipeline_cache_save();
    EXPECT_EQ(log.count("a background save is still writing"), 1u);
    vulkan_test_set_wait_deadline(0);  // frames below must not meet a 20 ms deadline under load
    vulkan_test_hold_compiles(false);
    while (g_cache->save_running.load()) frames(1);  // the worker finishes in its own time
    EXPECT_FALSE(g_cache->save_running.load());
    EXPECT_TRUE(os_file_size(g_cache->path) > 0);
}

TEST_F(CacheTest, an_unwritable_cache_keeps_the_old_file)
{
    std::string path = folder_ / "blocked.jxa";
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0);  // a folder where the file would go
    LogWatch log;
    u8 *bytes = (u8 *)malloc(8);
    memset(bytes, 7, 8);
    gpu_pipeline_cache_write(path.c_str(), bytes, 8);
    EXPECT_EQ(log.count("pipeline cache: could not replace " + path +
                        "; the next launch compiles what it misses"),
              1u)
        << log.text();
    struct stat st;
    EXPECT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

// A folder where the cache file goes: the first save says so once, and the run saves no more
// (no whole cache written and refused again every few frames, no repeated warning).
TEST_F(CacheTest, a_cache_that_cannot_be_replaced_is_not_saved_again)
{
    init_headless();
    ASSERT_TRUE(g_cache->enabled);
    ASSERT_EQ(mkdir(g_cache->path, 0755), 0);
    const std::string path = g_cache->path;
    u8 blob[4] = {3, 3, 3, 3};
    LogWatch log;
    for (u64 k = 1; k <= 16; k++) vulkan_pipeline_cache_add(k, blob, 4);
    frames(1);
    while (g_cache->save_running.load()) frames(1);  // the worker finishes in its own time
    EXPECT_EQ(log.count("pipeline cache: could not replace " + path), 1u) << log.text();
    for (u64 k = 100; k <= 140; k++) vulkan_pipeline_cache_add(k, blob, 4);
    frames(2);
    EXPECT_FALSE(g_cache->save_running.load());
    gpu_pipeline_cache_save();
    EXPECT_EQ(log.count("pipeline cache: could not replace"), 1u) << log.text();
}

// A cache file grown far past what was written (a damaged size, a file filled with zeros) is
// judged by its header and never read whole.
TEST_F(CacheTest, a_grown_cache_file_is_not_read_whole)
{
    init_headless();
    const std::string path = g_cache->path;
    vulkan_pipeline_cache_shutdown();
    {
        FILE *f = fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fputs("not a cache header", f);
        fclose(f);
        ASSERT_EQ(truncate(path.c_str(), 512ll << 20), 0);  // sparse: no disk taken
    }
    struct rusage before, after;
    getrusage(RUSAGE_SELF, &before);
    vulkan_pipeline_cache_init();
    getrusage(RUSAGE_SELF, &after);
    EXPECT_TRUE(g_cache->enabled);
    EXPECT_EQ(g_cache->loaded_count, 0u);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64l << 10) << "KB of peak memory grown";
}

// A FIFO or a link where the temporary file goes: the write fails at once and writes into
// nothing else.
TEST_F(CacheTest, no_write_blocks_on_or_writes_through_its_temporary_name)
{
    std::string path = folder_ / "pipelines.jxa", victim = folder_ / "victim";
    std::string tmp = path + "." + std::to_string(getpid()) + ".tmp";
    for (Obstacle what : {Obstacle::fifo, Obstacle::link}) {
        ASSERT_TRUE(write_text_file(path, "old cache"));
        ASSERT_TRUE(write_text_file(victim, "not the game's"));
        ASSERT_TRUE(put_obstacle(what, tmp, victim));
        u8 *bytes = (u8 *)malloc(8);
        memset(bytes, 7, 8);
        LogWatch log;
        gpu_pipeline_cache_write(path.c_str(), bytes, 8);
        EXPECT_EQ(log.count("pipeline cache: could not replace " + path), 1u) << log.text();
        EXPECT_EQ(read_text_file(path), "old cache");
        EXPECT_EQ(read_text_file(victim), "not the game's");
        unlink(tmp.c_str());
    }
}

TEST_F(CacheTest, nvidia_adapters_keep_no_cache)
{
    init_headless();
    vulkan_pipeline_cache_shutdown();
    u32 vendor = g_gpu->vendor_id;
    g_gpu->vendor_id = 0x10DE;
    vulkan_pipeline_cache_init();
    EXPECT_FALSE(g_cache->enabled);
    vulkan_pipeline_cache_add(1, "abcd", 4);
    gpu_pipeline_cache_save();
    EXPECT_EQ(g_cache->added_count, 0u);
    g_gpu->vendor_id = vendor;
}
