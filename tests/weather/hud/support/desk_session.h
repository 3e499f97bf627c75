// desk_session.h: a running shift with the whole in-shift desk declared (the order flow's panels
// and the desk's), the first shift's guide off and the clock paused. The forecasts get one tick
// of work a frame, so the records a test writes stay as written.
#pragma once

#include "support/hud_session.h"
#include "weather/hud/qv_hud_desk.h"
#include "weather/hud/qv_hud_kit.h"
#include "weather/rules/qv_query.h"


#include <string>

// The last frame's text runs joined by spaces: a text wrapped into lines reads whole again.
inline std::string desk_joined(const HudSession &s)
{
    std::string out;
    for (const std::string &t : s.texts()) out += t + " ";
    return out;
}

inline bool desk_has(const HudSession &s, const std::string &t) { return desk_joined(s).find(t) != std::string::npos; }

inline std::string toast_text(HudSession &s) { return std::string(s.hud().toast.text, s.hud().toast.length); }

// An order of kind measured at tick measured, filed 300 ticks before it (or at 0), with the same
// plain readings with it, without it and measured: its result banner reports it.
inline QvOrderReceipt &desk_measured_receipt(QvGame &g, i32 kind, u32 measured)
{
    QvOrderReceipt &r = g.receipts[g.receipt_count++ % QV_RECEIPT_RING];
    r = QvOrderReceipt{};
    r.active = 1;
    r.order.kind = kind;
    r.filed_tick = measured > 300 ? measured - 300 : 0;
    r.apply_tick = r.filed_tick + 1;
    r.measure_tick = r.measured_tick = measured;
    r.measured = 1;
    QvGoalReadings plain{50, 60, 100, 100, 0, 100, {50, 50}, {4, 4}, 8};
    r.without_order = r.with_order = r.measured_readings = plain;
    return r;
}

// The forecast panel's place in the right column, empty: the free view and the card area are
// measured against it.
inline void desk_forecast_stand_in(QvHudBuildContext *ctx)
{
    UIElementDesc d;
    qv_hud_panel_decl(ctx, &d, qv_hud_id("QvForecast"), 252);
    d.height = UISizingAxis{300 * ctx->ui_scale, 300 * ctx->ui_scale, LAYOUT_SIZING_FIXED};
    layout_open_element();
    ui_configure_element(&d);
    qv_hud_mark_panel(ctx, QV_PANEL_FORECAST);
    layout_close_element();
}

// Starts the case file's shift in s: true once it runs with the desk up.
inline bool desk_start(HudSession &s)
{
    qv_hud_play_panels(&qv_hud_panels);
    qv_hud_desk_panels(&qv_hud_panels);
    qv_hud_panels.forecast = desk_forecast_stand_in;
    s.game().budget_override = 1;
    s.game().start_request = 1;
    if (!s.run_until([&] { return s.game().phase == QV_PHASE_RUNNING; }, 30)) return false;
    s.frame(); // the HUD sees the new phase (and starts the first shift's guide)
    s.hud().coach.step = QV_COACH_STEP_NONE;
    s.game().paused = 1;
    s.frame(2);
    return true;
}

// The 30-second pair marked current for the order, as if the forecasts had just come in.
inline void desk_pair_current(QvGame &g, const QvOrder &o)
{
    g.forecast_requested = 1;
    g.pending_order = o;
    for (QvForecast *f : {&g.near, &g.near_order}) {
        f->complete = 1;
        f->start_tick = g.world.tick;
    }
    g.near_order.has_order = 1;
    g.near_order.order = o;
    g.near_order_stamp = g.order_stamp;
}

// The closing pair marked current for the pending order, as if it had just come in.
inline void desk_closing_pair_current(QvGame &g)
{
    for (QvForecast *f : {&g.closing_free, &g.closing_order, &g.closing}) {
        f->complete = 1;
        f->start_tick = g.world.tick;
        f->fail_bits = f->goal_fail_bits = 0;
    }
    g.closing_order.has_order = 1;
    g.closing_order.order = g.pending_order;
    g.pair_published_stamp = g.order_stamp;
}

// The aimed order's forecasts as read, rewritten so that with it the peak gauge rises 5 higher
// and no goal moves: a verdict worse all round.
inline void desk_order_raises_peak(QvGame &g)
{
    for (u32 i = 0; i < QV_MAX_GOALS; i++) {
        g.near_order.goal_values[i] = g.near.goal_values[i];
        g.closing_order.goal_values[i] = g.closing_free.goal_values[i];
    }
    f32 so_far = g.world.peak_gauge > g.world.gauge ? g.world.peak_gauge : g.world.gauge;
    g.near_order.end_peak_gauge = (g.near.end_peak_gauge > so_far ? g.near.end_peak_gauge : so_far) + 5;
}

// Farm tiles all at one moisture: the mean farm reading.
inline void desk_set_farms(QvGame &g, f32 moisture)
{
    const u8 *kind = &g.world.cells.kind[0][0];
    f32 *cell_moisture = &g.world.cells.moisture[0][0];
    for (u32 i = 0; i < QV_CELLS; i++)
        if (kind[i] == QV_TILE_FARM) cell_moisture[i] = moisture;
}

inline void desk_goals(QvGame &g, std::initializer_list<QvObjective> list)
{
    g.world.goal_count = 0;
    for (const QvObjective &o : list) g.world.goals[g.world.goal_count++] = o;
}

// The world edited by hand: the standing closing forecast no longer tells its future and is made
// again, as after the guide's skip ahead.
inline void desk_world_edited(QvGame &g)
{
    g.closing.complete = 0;
    g.proj_closing.running = 0;
    g.closing_rebuild = 1;
}

// The cloud with this id (the first active one for -1) over the western farms with all its water,
// at least 2.5 cells wide; the standing closing forecast made again. Null when there is none.
inline QvCloud *desk_cloud_over_farms(QvGame &g, i32 id)
{
    f32 farms[2];
    QvCloud *a = nullptr;
    for (QvCloud &c : g.world.clouds)
        if (c.active && !a && (id < 0 || c.id == id)) a = &c;
    if (!a || !qv_tile_kind_centroid(&g, QV_TILE_FARM, 0, 9, 4, farms)) return nullptr;
    a->x = farms[0];
    a->y = farms[1];
    a->radius = a->radius > 2.5f ? a->radius : 2.5f;
    a->water = a->water_start;
    desk_world_edited(g);
    return a;
}

// A frame flooded with clicks (an auto-clicker, a bouncing button), made ready on a paused desk:
// a note posted with the pointer resting on its place, so it gave way and stands elsewhere, and
// in holding that pointer and 64 clicks (each press and release: 128 steps) on and around the
// note's place, beside and above it, off where it stands (want of them, at most 64). Returns the
// clicks; home and moved are the note's place and where it stands.
inline u32 desk_toast_flood(HudSession &s, const char *note, JxPlatformInput *in, QvHudRect *home, QvHudRect *moved,
                            u32 want = JX_INPUT_MAX_PRESSES / 2)
{
    s.game().paused = 1;
    qv_hud_post_toast_cstr(&s.hud(), note, 0, "FILED");
    s.frame(30);
    *home = s.hud().toast.home;
    *in = JxPlatformInput{};
    in->cursor_x = home->x + home->width / 2;
    in->cursor_y = home->y + home->height / 2;
    s.move(in->cursor_x, in->cursor_y);
    s.frame();
    qv_hud_post_toast_cstr(&s.hud(), note, 0, "FILED");
    s.frame(3);
    *moved = QvHudRect{};
    s.box(qv_hud_id("QvToast"), moved);
    u32 clicks = 0;
    for (u32 i = 0; clicks < want && clicks < JX_INPUT_MAX_PRESSES / 2 && i < 400; i++) {
        // The tool tray lies below the note's place: the clicks keep above its foot.
        f32 x = home->x - 40 + (f32)(i % 20) * (home->width + 80) / 19;
        f32 y = home->y - 40 + (f32)(i / 20) * (home->height + 39) / 19;
        if (qv_hud_rects_meet(QvHudRect{x - 12, y - 12, 24, 24}, *moved)) continue;
        jx_platform_click(in, JX_KEY_MOUSE_LEFT, x, y);
        jx_platform_unclick(in, JX_KEY_MOUSE_LEFT, x, y);
        clicks++;
    }
    return clicks;
}
