// The UI's deferred render-command walk on a 2,000-command frame without a device: quads with
// their content hashes, then the diff against the previous frame's hashes with one panel
// changed, as the layer cache runs it every frame.
#include "bench_lane_zero.h"
#include "engine/ui/ui_declare.h"
#include "engine/ui/ui_draw.h"
#include "engine/ui/ui_system.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

UISystem *bench_ui()
{
    static UISystem *ui = nullptr;
    if (!ui) {
        bench_bind_lane_zero();
        UIInitDesc desc{.font_cache_dir = ""};
        ui = ui_create(&desc, nullptr);
        ui->width = 1280;
        ui->height = 720;
        ui->pixel_ratio = 1.0f;
    }
    return ui;
}

// Panels with a border, a shadowed card every tenth, and a scissor around each row.
std::vector<LayoutRenderCommand> hud_commands(u32 count, UIElementExt *shadowed)
{
    std::vector<LayoutRenderCommand> cmds;
    for (u32 i = 0; cmds.size() < count; i++) {
        f32 x = (f32)(i % 20) * 62, y = (f32)(i / 20 % 12) * 58;
        LayoutRenderCommand c{};
        c.transform = LayoutAffine{1, 0, 0, 1, 0, 0};
        c.opacity = 1.0f;
        c.bounding_box = LayoutBoundingBox{x, y, 60, 56};
        if (i % 20 == 0) {
            c.command_type = LAYOUT_COMMAND_SCISSOR_START;
            cmds.push_back(c);
        }
        c.command_type = LAYOUT_COMMAND_RECTANGLE;
        c.render_data.rectangle = LayoutRectangleRenderData{{30, 34, 40, 230}, {6, 6, 6, 6}};
        c.user_data = i % 10 == 0 ? shadowed : nullptr;
        cmds.push_back(c);
        c.user_data = nullptr;
        c.command_type = LAYOUT_COMMAND_BORDER;
        c.render_data.border = LayoutBorderRenderData{{90, 100, 120, 255}, {6, 6, 6, 6}, {1, 1, 1, 1, 0}};
        cmds.push_back(c);
        if (i % 20 == 19) {
            c.command_type = LAYOUT_COMMAND_SCISSOR_END;
            cmds.push_back(c);
        }
    }
    cmds.resize(count);
    return cmds;
}

void BM_UiDeferredWalkAndDiff(benchmark::State &state)
{
    UISystem *ui = bench_ui();
    UIElementExt shadowed{};
    shadowed.tag = UI_ELEMENT_EXT_TAG;
    shadowed.command_index = -1;
    shadowed.backdrop_job = -1;
    shadowed.shadows[0] = UIShadow{{0, 0, 0, 160}, 0, 2, 8, 0, 0};
    shadowed.shadow_count = 1;
    std::vector<LayoutRenderCommand> cmds = hud_commands((u32)state.range(0), &shadowed);
    LayoutRenderCommandArray a{(i32)cmds.size(), (i32)cmds.size(), cmds.data()};
    // The previous frame's hashes, with one panel a different colour.
    arena_reset(ui->frame_arena);
    cmds[cmds.size() / 2].render_data.rectangle.background_color.r = 200;
    ui_render_commands(ui, &a, true);
    std::vector<UIContentHash> previous(ui->draw->hashes, ui->draw->hashes + ui->draw->hash_count);
    cmds[cmds.size() / 2].render_data.rectangle.background_color.r = 30;
    std::vector<u8> old_kept(previous.size()), new_kept;
    for (auto _ : state) {
        arena_reset(ui->frame_arena);
        ui_render_commands(ui, &a, true);
        UIDrawFrame *f = ui->draw;
        new_kept.assign(f->hash_count, 0);
        Allocator al;
        arena_allocator(&al, ui->frame_arena);
        bool found = ui_diff_hashes(previous.data(), (u32)previous.size(), f->hashes, f->hash_count, old_kept.data(),
                                    new_kept.data(), &al);
        benchmark::DoNotOptimize(found);
    }
    state.counters["quads"] = (double)ui->draw->quad_count;
}
BENCHMARK(BM_UiDeferredWalkAndDiff)->Arg(2000)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
