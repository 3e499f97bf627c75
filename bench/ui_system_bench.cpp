// One UI frame of HUD-like declarations (panels with a shadow and a border style, each with a
// line of text) from ui_begin_frame to ui_end_frame, without a device; and a table of springs
// stepped as the widgets do at 60 frames a second. Texts measure with a fixed-size stand-in,
// so the figures are the declarations, the layout and the end-of-frame copies.
#include "bench_lane_zero.h"
#include "engine/ui/ui_declare.h"
#include "engine/ui/ui_system.h"
#include "engine/ui/ui_widgets.h"

#include <benchmark/benchmark.h>

namespace {

LayoutDimensions *fixed_measure(LayoutDimensions *out, LayoutStringSlice *text, LayoutTextElementConfig *config, void *)
{
    *out = LayoutDimensions{config->font_size * 0.5f * (f32)text->length, config->font_size * 1.25f, config->font_size};
    return out;
}

UISystem *bench_ui()
{
    static UISystem *ui = nullptr;
    if (!ui) {
        bench_bind_lane_zero();
        UIInitDesc desc{.max_glyphs = 16384, .initial_glyphs = 8192, .font_cache_dir = ""};
        ui = ui_create(&desc, nullptr);
        layout_set_measure_text_function(fixed_measure, ui);
    }
    return ui;
}

void BM_UiFrame_Panels(benchmark::State &state)
{
    UISystem *ui = bench_ui();
    const u32 panels = (u32)state.range(0);
    UIElementDesc column{.width = {0, 0, LAYOUT_SIZING_GROW}, .direction = LAYOUT_TOP_TO_BOTTOM};
    UIElementDesc panel{.width = {220, 220, LAYOUT_SIZING_FIXED},
                        .padding = {8, 8, 4, 4},
                        .background = {30, 34, 40, 230},
                        .border_style = 1,
                        .shadow = {{0, 0, 0, 120}, 0, 2, 6, 0, 0}};
    UITextDesc text{.size = 14, .color = {230, 230, 235, 255}};
    for (auto _ : state) {
        ui_begin_frame(ui, nullptr, 1.0f / 60);
        layout_open_element();
        ui_configure_element(&column);
        for (u32 i = 0; i < panels; i++) {
            panel.id = layout_hash_string(LAYOUT_STRING("panel"), i, 0x9E3779B9u);
            layout_open_element();
            ui_configure_element(&panel);
            ui_text_element(String{"Pressure 1013 hPa", 17}, &text);
            layout_close_element();
        }
        layout_close_element();
        ui_end_frame(ui);
        benchmark::DoNotOptimize(ui->commands.length);
    }
    state.SetItemsProcessed((i64)state.iterations() * panels);
}
BENCHMARK(BM_UiFrame_Panels)->Arg(64)->Arg(512)->Unit(benchmark::kMicrosecond);

void BM_UiSprings(benchmark::State &state)
{
    static UIAnimSlot slots[1024];
    UIAnimTable table{slots, 1024, 1};
    f32 sum = 0;
    u32 frame = 0;
    for (auto _ : state) {
        table.frame++;
        for (u32 k = 1; k <= 256; k++) sum += ui_anim_spring(&table, k * 0x9E3779B1u, (frame / 30) & 1 ? 1.0f : 0.0f, 320, 34, 1.0f / 60);
        frame++;
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed((i64)state.iterations() * 256);
}
BENCHMARK(BM_UiSprings);

} // namespace
