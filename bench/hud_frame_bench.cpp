// The HUD's share of a frame: the in-shift root with a desk of stand-in panels, the pointer
// test, the publication to the scene and the UI frame around it (device-less, fixed-advance
// text). The frame build allocates from the lane's scratch arena only.
#include "support/hud_session.h"

#include <benchmark/benchmark.h>

#include <string.h>

static void declare_desk(QvHudBuildContext *ctx)
{
    struct Box {
        const char *name;
        u32 bit;
        QvHudRect r;
    } boxes[] = {
        {"QvTopBar", QV_PANEL_TOP_BAR, {12, 10, 1896, 60}},   {"QvObjectives", QV_PANEL_OBJECTIVES, {12, 80, 290, 400}},
        {"QvForecast", QV_PANEL_FORECAST, {1600, 80, 308, 500}}, {"QvNotices", QV_PANEL_NOTICES, {1600, 600, 308, 200}},
        {"QvToolTray", QV_PANEL_TOOL_TRAY, {700, 960, 520, 110}}, {"QvHelp", QV_PANEL_HELP, {1300, 1030, 600, 40}},
    };
    UIColor base{30, 58, 76, 245}, hover{60, 150, 94, 255}, white{255, 255, 255, 255};
    for (const Box &b : boxes) {
        UIElementDesc d{};
        qv_hud_panel_decl(ctx, &d, qv_hud_id(b.name), b.r.width);
        d.floating.attach_to = LAYOUT_ATTACH_TO_ROOT;
        d.floating_offset[0] = b.r.x;
        d.floating_offset[1] = b.r.y;
        Layout__OpenElement();
        ui_configure_element(&d);
        qv_hud_mark_panel(ctx, b.bit);
        qv_hud_text(ctx, b.name, (u32)strlen(b.name), 14, &white, 600);
        qv_hud_button(ctx, QV_BTN_FORECAST + b.bit, "OPEN", 0, 30, &base, &hover, &white, 12);
        Layout__CloseElement();
    }
    qv_hud_panel_backdrop(ctx->frame->scene, nullptr, 0);
}

static void BM_HudFrame(benchmark::State &state)
{
    HudSession s(1);
    s.game().phase = QV_PHASE_RUNNING;
    s.game().paused = 1;
    s.panels = declare_desk;
    s.move(960, 500);
    s.frame(3);
    for (auto _ : state) s.frame();
    state.counters["elements"] = (f64)s.ui()->commands.length;
}
BENCHMARK(BM_HudFrame)->Unit(benchmark::kMicrosecond);
