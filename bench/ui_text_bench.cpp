// Text runs in DejaVu Sans with kerning, caches warm: measuring and staging 1,000 glyphs of
// mixed Latin text on one core, and recording their passes (two narrow shadows, an outline and
// the fill) as layer items with content hashes. Glyph cells are made before timing, on a headless device
// (lavapipe in CI) so their page textures are ready and every glyph stages.
#include "engine/font/font_runtime.h"
#include "engine/gpu/gpu.h"
#include "engine/ui/ui_declare.h"
#include "engine/ui/ui_draw.h"
#include "engine/ui/ui_fonts.h"
#include "engine/ui/ui_stages.h"
#include "engine/ui/ui_system.h"
#include "engine/ui/ui_text.h"
#include "lib/thread_context.h"
#include "lib/utf.h"
#include "os/os_init.h"
#include "support/font_files.h"

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <string>
#include <vector>

// One instance is shared by all three benchmarks. The glyph count is in code points, not bytes,
// and serves as the number of items per pass.
struct TextBench {
    UISystem *ui = nullptr;
    UIResolvedFont font{};
    std::string text;
    u32 glyphs = 0;
};

// Accents, a dash and curly quotes take several bytes each in UTF-8, so the text has more bytes
// than glyphs.
static const char *k_sample = "The forecast: Winds — AVATAR, Wave, Type, Yacht été ça über 42 km/h, Törn, Fjørd; “quoted” text. ";

static TextBench *bench_text(void)
{
    static TextBench b;
    static bool made = false;
    if (made) return b.ui ? &b : nullptr;
    // The flag is raised before any step that can fail, so the set-up runs at most once per
    // process.
    made = true;
    static ThreadContext ctx{};
    // The last argument keeps a value already present in the environment, so validation can still
    // be turned on from outside. It is set ahead of gpu_init.
    setenv("JX_GPU_VALIDATION", "0", 0);
    os_init();
    tctx_create(&ctx, 0, 1, nullptr, nullptr, JX_MB(256), JX_KB(64));
    tctx_bind(&ctx);
    if (!font_files_install()) return nullptr;
    GpuInitDesc gd{};
    if (!gpu_init(&gd)) return nullptr;
    UIInitDesc desc{};
    desc.font_cache_dir = "";
    b.ui = ui_create(&desc, nullptr);
    u64 slot = ui_load_platform_font(b.ui, nullptr);
    if (!slot) return nullptr;
    b.font = ui_resolve_text_font(b.ui, (u16)handle_slot(slot), nullptr);
    // Whole samples are appended and the entire text is counted again each time. One sample has 97
    // code points, so the loop stops at 11 copies with 1,067 glyphs.
    while (b.glyphs < 1000) {
        b.text += k_sample;
        b.glyphs = 0;
        for (u32 pos = 0, cp = 0; pos < b.text.size(); b.glyphs++) pos += utf8_decode_one(b.text.data(), (u32)b.text.size(), pos, &cp);
    }
    // Warm the cells: request every glyph, rasterise on this thread, upload, and let the device
    // finish the page uploads.
    std::vector<u32> keys(32768);
    FontRuntime *rt = b.font.slot->runtime;
    for (u32 round = 0; round < 8; round++) {
        ui_stage_glyphs(b.ui, &b.font, b.text.data(), (u32)b.text.size(), 0, 20, 16, 16, 0, 0, keys.data(), nullptr);
        gpu_begin_frame();
        // Pending glyphs come in batches until none are left. Each batch is rasterised in full
        // before it is marked ready and uploaded, and the uploads stay between the begin and the
        // end of a GPU frame.
        while (u32 n = font_runtime_take_pending(rt)) {
            for (u32 j = 0; j < n; j++) font_runtime_rasterize_glyph(rt, j);
            rt->batch_ready = 1;
            font_runtime_upload_glyphs(rt);
        }
        gpu_end_frame();
    }
    return &b;
}

static void BM_measure_1000_glyphs(benchmark::State &state)
{
    TextBench *b = bench_text();
    // Without a device or the font the benchmark reports an error and returns before its timed
    // loop.
    if (!b) {
        state.SkipWithError("no device or no DejaVu Sans");
        return;
    }
    for (auto _ : state) {
        f32 w = ui_measure_run(b->ui, &b->font, b->text.data(), (u32)b->text.size(), 16, 0, nullptr, nullptr);
        benchmark::DoNotOptimize(w);
    }
    // Counting glyphs rather than passes makes the reported rate glyphs per second.
    state.SetItemsProcessed((i64)state.iterations() * b->glyphs);
}
BENCHMARK(BM_measure_1000_glyphs)->Unit(benchmark::kMicrosecond);

static void BM_stage_1000_glyphs(benchmark::State &state)
{
    TextBench *b = bench_text();
    if (!b) {
        state.SkipWithError("no device or no DejaVu Sans");
        return;
    }
    // The buffer is made once outside the loop, so its allocation is not timed, and it has far
    // more room than the 1,067 glyphs need.
    std::vector<u32> keys(32768);
    u32 staged = 0;
    for (auto _ : state) {
        staged = ui_stage_glyphs(b->ui, &b->font, b->text.data(), (u32)b->text.size(), 0, 20, 16, 16, 0, 0, keys.data(),
                                 nullptr);
        benchmark::DoNotOptimize(staged);
    }
    // The last pass's count is shown beside the time, so a fall in staged glyphs can be seen and
    // is not mistaken for a speed-up.
    state.counters["staged"] = staged;
    state.SetItemsProcessed((i64)state.iterations() * b->glyphs);
}
BENCHMARK(BM_stage_1000_glyphs)->Unit(benchmark::kMicrosecond);

static void BM_record_text_passes_1000_glyphs(benchmark::State &state)
{
    TextBench *b = bench_text();
    if (!b) {
        state.SkipWithError("no device or no DejaVu Sans");
        return;
    }
    UISystem *ui = b->ui;
    // This benchmark never calls ui_begin_frame, so it sets the size and the pixel ratio by hand.
    ui->width = 1280;
    ui->height = 720;
    ui->pixel_ratio = 1.0f;
    UITextExt x{};
    x.tag = UI_TEXT_EXT_TAG;
    x.shadows[0] = UITextShadow{{0, 0, 0, 200}, 1, 1, 1};
    x.shadows[1] = UITextShadow{{0, 0, 0, 120}, 2, 2, 1};
    // The count must match the shadow entries filled above.
    x.shadow_count = 2;
    LayoutRenderCommand c{};
    c.command_type = LAYOUT_COMMAND_TEXT;
    // The box is wide enough for a single long line, with nearly 15 units for each of the 1,067
    // glyphs at size 16.
    c.bounding_box = LayoutBoundingBox{0, 0, 16000, 20};
    c.transform = LayoutAffine{1, 0, 0, 1, 0, 0};
    c.opacity = 1.0f;
    c.user_data = &x;
    LayoutTextRenderData &t = c.render_data.text;
    // The length is in bytes, and the slice points into the shared text, which outlives the
    // command.
    t.string_contents = LayoutStringSlice{(i32)b->text.size(), b->text.data(), b->text.data()};
    t.text_color = LayoutColor{255, 255, 255, 255};
    t.font_id = (u16)ui_font_slot_index(ui, b->font.slot);
    t.font_size = 16;
    t.text_padding = 1;
    t.element_box = c.bounding_box;
    t.baseline = 15;
    LayoutRenderCommandArray commands{1, 1, &c};
    u32 items = 0;
    for (auto _ : state) {
        // The frame arena is emptied and the text frame restarted before the command is recorded
        // again, so every pass starts alike and memory does not grow with the iterations.
        arena_reset(ui->frame_arena);
        ui_text_begin_frame(ui);
        ui_render_commands(ui, &commands, true);
        items = ui->draw->item_count;
        benchmark::DoNotOptimize(items);
    }
    state.counters["items"] = items;
    state.SetItemsProcessed((i64)state.iterations() * b->glyphs);
}
BENCHMARK(BM_record_text_passes_1000_glyphs)->Unit(benchmark::kMicrosecond);
