// A runtime font's creation for DejaVu Sans: the index built from the face (code points,
// advances, kerning) against the same index loaded from a disk cache with two pages, which
// should cost little more than reading the files.
#include "engine/font/font_runtime.h"

#include "lib/multicore_runtime.h"
#include "lib/thread_context.h"
#include "os/os_file.h"
#include "os/os_font.h"
#include "os/os_log.h"

#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

// The barrier and the context are at namespace scope because the thread stays bound to them after
// lane_ready returns.
alignas(64) Barrier g_barrier;
ThreadContext g_ctx;

OsFont *open_dejavu()
{
    OsFontDesc d{};
    d.family = "DejaVu Sans";
    return os_font_open_system(&d, nullptr);
}

// Only the first call does any work: once a context is bound, tctx_get finds it and the set-up is
// skipped. The context is lane 0 of 1.
bool lane_ready()
{
    if (!tctx_get()) {
        tctx_create(&g_ctx, 0, 1, &g_barrier, nullptr, JX_MB(256), JX_KB(64));
        tctx_bind(&g_ctx);
        os_log_set_min_level(OS_LOG_WARN);
    }
    return true;
}

// Times opening the system font, creating the runtime and destroying it, all together. A null
// folder means no disk cache, so the index is built from the face; otherwise the runtime is given
// the folder to load from.
void create(benchmark::State &state, const char *folder)
{
    for (auto _ : state) {
        OsFont *font = open_dejavu();
        if (!font) {
            state.SkipWithError("DejaVu Sans is not installed");
            return;
        }
        FontRuntime *rt = font_runtime_create_os(font, nullptr, folder, os_font_hash(font));
        benchmark::DoNotOptimize(rt);
        font_runtime_destroy(rt);
        // Scratch memory used by one creation is released before the next, so it does not pile up
        // over the iterations.
        tctx_reset_temp_arenas();
    }
}

} // namespace

static void font_runtime_build_dejavu_sans(benchmark::State &state)
{
    lane_ready();
    create(state, nullptr);
}
BENCHMARK(font_runtime_build_dejavu_sans)->Unit(benchmark::kMillisecond);

static void font_runtime_load_cache_dejavu_sans(benchmark::State &state)
{
    lane_ready();
    char folder[] = "/tmp/font_runtime_bench_XXXXXX";
    if (!mkdtemp(folder)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    OsFont *font = open_dejavu();
    // This first runtime is there to fill the empty folder; it is not timed.
    FontRuntime *rt = font ? font_runtime_create_os(font, nullptr, folder, os_font_hash(font)) : nullptr;
    if (!rt) {
        state.SkipWithError("DejaVu Sans is not installed");
        return;
    }
    // Two pages: one full, one open.
    for (u32 i = 0, n = 0; i < rt->glyph_count && n < 300; ++i) {
        u32 cp = rt->glyphs[i].codepoint;
        // Skips controls and the space, the no-break space, the soft hyphen, the combining marks
        // U+0300 to U+036F, and everything from U+2000 up. Skipped glyphs do not count towards the
        // 300.
        if (cp <= 0x20 || cp >= 0x2000 || cp == 0xA0 || cp == 0xAD || (cp >= 0x300 && cp < 0x370)) continue;
        font_runtime_request_glyph(rt, i);
        ++n;
    }
    // One round may not empty the queue, so rasterising and uploading repeat until no request is
    // left.
    while (rt->queue_count) {
        font_runtime_rasterize_pending(rt);
        font_runtime_upload_glyphs(rt);
    }
    // The filling runtime must be gone before the timed part, so that each timed creation starts
    // from the files in the folder and not from a live runtime.
    font_runtime_destroy(rt);
    tctx_reset_temp_arenas();
    create(state, folder);
    Arena *a = arena_create_core(JX_MB(1), 0);
    Allocator al;
    OsPathList files = os_list_dir_suffix(folder, nullptr, arena_allocator(&al, a));
    // rmdir removes only an empty folder, so the cache files have to be deleted first. Their path
    // list lives in the small arena, which is destroyed after the loop has read it.
    for (u32 i = 0; i < files.count; ++i) os_delete_file(files.paths[i]);
    arena_destroy(a);
    rmdir(folder);
}
BENCHMARK(font_runtime_load_cache_dejavu_sans)->Unit(benchmark::kMillisecond);
