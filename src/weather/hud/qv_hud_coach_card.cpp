// The guide's card: its words, its send and step buttons, and its pointers: rings round desk
// pieces, tags over clouds, the dotted trail and the gust's arrival tags, each as the step's row
// says. Where it stands is qv_hud_coach_place.cpp's.
#include "weather/hud/qv_hud_coach.h"

#include "lib/fmt.h"
#include "weather/hud/qv_hud_kit.h"
#include "weather/hud/qv_hud_overlay.h"
#include "weather/hud/qv_hud_play.h"
#include "weather/hud/qv_hud_turns.h"
#include "weather/rules/qv_query.h"

#include <math.h>
#include <string.h>

static const UIColor k_amber{240, 200, 112, 255}, k_red{188, 52, 42, 255}, k_dark{52, 46, 40, 255},
    k_tag_fill{20, 30, 40, 235}, k_hint_fill{20, 30, 40, 220}, k_orange{236, 152, 92, 255},
    k_arrive_text{200, 255, 210, 255}, k_arrive_fill{30, 90, 56, 240}, k_arrive_border{128, 212, 156, 255},
    k_miss_text{191, 227, 255, 255}, k_none{0, 0, 0, 0}, k_green{46, 120, 74, 255}, k_green_hover{60, 150, 94, 255},
    k_light{236, 238, 230, 255}, k_step{38, 70, 92, 255}, k_step_hover{56, 100, 128, 255}, k_paper{245, 238, 218, 255},
    k_skip{226, 216, 190, 255}, k_skip_hover{236, 228, 206, 255}, k_skip_text{96, 86, 74, 255},
    k_again{150, 140, 118, 255}, k_again_hover{170, 160, 138, 255};

enum { CLOUD_A = 0, STORM_B = 1 };

static void tag(QvHudBuildContext *ctx, u32 index, const f32 p[2], String text, const UIColor *color,
                const UIColor *fill, const UIColor *border, f32 size, u32 on_top, const f32 *clear_of = nullptr)
{
    qv_hud_world_tag(ctx, index, p, text.value, text.len, color, fill, border, size, on_top, clear_of);
}

void qv_hud_coach_ring(QvHudBuildContext *ctx, u32 index, LayoutElementId target)
{
    QvHudRect b;
    if (!qv_hud_box(target, &b)) return;
    f32 s = ctx->ui_scale, p = sinf(5 * ctx->state->coach.step_time);
    UIElementDesc d{};
    d.id = layout_hash_string(LayoutString{0, 11, "QvCoachRing"}, index, 0x9E3779B9u);
    d.width = qv_ui_grow();
    d.height = qv_ui_grow();
    d.floating.attach_to = LAYOUT_ATTACH_TO_ELEMENT_WITH_ID;
    d.floating.parent_id = target.id;
    d.floating.attach_element = 4;
    d.floating.attach_parent = 4;
    d.floating.z_index = 28;
    d.floating.pointer_capture = LAYOUT_POINTER_PASSTHROUGH;
    d.floating_expand[0] = d.floating_expand[1] = (2 * p + 8) * s;
    // Around the part of a panel its column shows, not over the column's scroll cue.
    f32 top, bottom;
    if (qv_hud_column_cut(&b, &top, &bottom)) {
        if (bottom - top <= 1) return;
        d.height = qv_ui_fixed(bottom - top);
        d.floating.attach_element = 0;
        d.floating.attach_parent = 0;
        d.floating_offset[1] = top - b.y;
    }
    d.pointer_mode = 1;
    d.corner_radius = qv_ui_radius(14 * s);
    d.border_color = UIColor{240, 200, 112, (f32)(i32)(202.5f + 52.5f * p)};
    d.border_width = qv_ui_border(3 * s);
    qv_ui_open(&d);
    layout_close_element();
}

void qv_hud_coach_cloud_tag(QvHudBuildContext *ctx, i32 id, const char *text)
{
    f32 p[2];
    if (!qv_coach_cloud_point(ctx, id, 39, p)) return;
    tag(ctx, (u32)(42 + id), p, string_cstr(text), &k_amber, &k_tag_fill, &k_amber, 15, 1);
}

QvHudRect qv_coach_cloud_tag_box(QvHudBuildContext *ctx, const f32 point[2], const char *text)
{
    u32 n = (u32)strlen(text);
    QvHudRect box;
    return qv_hud_world_tag_where(ctx, point, text, n, 15, &k_amber, QV_PANEL_COACH, &box)
               ? box
               : qv_hud_world_tag_box(ctx, point, text, n, 15, &k_amber);
}

void qv_hud_coach_trail(QvHudBuildContext *ctx)
{
    f32 c[2], f[2];
    if (!qv_coach_cloud_point(ctx, CLOUD_A, 30, c) || !qv_coach_farm_point(ctx, f)) return;
    f32 s = ctx->ui_scale, t = ctx->state->coach.step_time;
    f32 e = t * 0.8f - floorf(t * 0.8f);
    for (u32 i = 0; i < 14; i++) {
        f32 o = (f32)i + e, size = (4 + o * 2.0f / 7.0f) * s;
        UIElementDesc d{};
        d.id = layout_hash_string(LayoutString{0, 10, "QvCoachDot"}, i, 0x9E3779B9u);
        d.width = qv_ui_fixed(size);
        d.height = qv_ui_fixed(size);
        d.background = UIColor{240, 200, 112, (f32)(i32)(90 + o * 150.0f / 14.0f)};
        d.corner_radius = qv_ui_radius((2 + o / 7) * s);
        d.floating.attach_to = LAYOUT_ATTACH_TO_ROOT;
        d.floating.attach_element = 4;
        d.floating.z_index = 26;
        d.floating.pointer_capture = LAYOUT_POINTER_PASSTHROUGH;
        d.floating_offset[0] = c[0] + o / 14 * (f[0] - c[0]);
        d.floating_offset[1] = c[1] + o / 14 * (f[1] - c[1]);
        d.pointer_mode = 1;
        qv_ui_open(&d);
        layout_close_element();
    }
    const QvHudState *st = ctx->state;
    const JxInputState *in = ctx->frame->input;
    bool held = in && in->keys[JX_KEY_MOUSE_LEFT].down;
    f32 at_farms[2] = {f[0], f[1] + 40 * s}, at_cloud[2] = {c[0], c[1] + 52 * s};
    if (ctx->game->preview_details.wind_centre && held && !qv_order_awaits_direction(st)) {
        tag(ctx, 41, at_farms, string_cstr("RELEASE OVER THE FARMS"), &k_amber, &k_tag_fill, &k_amber, 15, 1);
    } else if (qv_order_awaits_direction(st)) {
        tag(ctx, 41, at_farms, string_cstr("CLICK THE FARMS TO AIM"), &k_amber, &k_tag_fill, &k_amber, 15, 1);
    } else {
        // It asks for a click on Cloud A: it leaves the cloud in view.
        f32 disc[3];
        bool seen = qv_hud_cloud_disc(ctx, CLOUD_A, disc);
        tag(ctx, 40, at_cloud, string_cstr("1  CLICK CLOUD A"), &k_amber, &k_tag_fill, &k_amber, 14, 1,
            seen ? disc : nullptr);
        tag(ctx, 41, at_farms, string_cstr("2  THEN CLICK THE FARMS"), &k_amber, &k_tag_fill, &k_amber, 14, 1);
    }
}

void qv_hud_coach_gust_tags(QvHudBuildContext *ctx)
{
    const QvGame *g = ctx->game;
    if (!g->forecast_requested || !qv_forecast_matches(g, &g->pending_order, 0)) return;
    f32 s = ctx->ui_scale;
    f32 grid[2], first[2];
    bool placed = false;
    // Where the arrival tag stands, once drawn: the miss tag stacks on it, not on its point.
    const QvHudState *st = ctx->state;
    QvHudRect arrival{};
    bool drawn = false;
    f32 e = qv_cloud_farm_eta(g, &g->near_order, CLOUD_A, grid);
    if (e >= 0 && qv_hud_world_to_screen(ctx, qv_grid_to_world(g, grid, 0.5f), first)) {
        String t = fmt_alloc(&ctx->scratch, "REACHES THE FARMS \xC2\xB7 % s", (u32)(e + 0.5f));
        tag(ctx, 40, first, t, &k_arrive_text, &k_arrive_fill, &k_arrive_border, 15, 1);
        placed = true;
        drawn = qv_hud_label_box(&st->labels, QV_LABEL_GUIDE_TAG, 40, &arrival);
    }
    i32 slot = qv_coach_cloud_slot(&g->world, CLOUD_A);
    const QvForecast &none = g->near;
    if (slot < 0 || !none.has_path[slot] || none.path_count[slot] < 1) return;
    if (qv_cloud_farm_eta(g, &none, CLOUD_A, nullptr) >= 0) return;
    u32 n = qv_count(none.path_count[slot], QV_PATH_SAMPLES);
    f32 last[2] = {none.paths[slot][n - 1][0], none.paths[slot][n - 1][1]}, p[2];
    if (!qv_hud_world_to_screen(ctx, qv_grid_to_world(g, last, 0.5f), p)) return;
    if (placed && fabsf(p[1] - first[1]) < 40 * s && fabsf(p[0] - first[0]) < 260 * s) {
        // On the arrival tag where it stands (it may have stepped aside of a name or a panel): the
        // miss tag rises above it, or drops below it where that is taken. Without it, above its
        // point.
        p[0] = drawn ? arrival.x + 0.5f * arrival.width : first[0];
        p[1] = drawn ? arrival.y + 0.5f * arrival.height : first[1] - 40 * s;
    }
    tag(ctx, 41, p, string_cstr("WITHOUT THE GUST \xC2\xB7 MISSES"), &k_miss_text, &k_tag_fill, &k_none, 12, 1);
}

static void storm_entry_tag(QvHudBuildContext *ctx)
{
    const QvGame *g = ctx->game;
    f32 cell[2];
    f32 e = qv_seconds_to_cloud_event(g, cell);
    if (e < 0) return;
    cell[0] = fminf(fmaxf(cell[0], 0.5f), 19.5f);
    cell[1] = fminf(fmaxf(cell[1], 0.5f), 11.5f);
    f32 p[2];
    if (!qv_hud_world_to_screen(ctx, qv_grid_to_world(g, cell, 4), p)) return;
    u32 speed = g->speed ? g->speed : 1;
    String t = fmt_alloc(&ctx->scratch, "STORM B ENTERS HERE \xC2\xB7 % s", (u32)(e / (f32)speed + 0.5f));
    tag(ctx, 54, p, t, &k_orange, &k_hint_fill, &k_orange, 13, 0);
}

i32 qv_coach_rain_again_cloud(const QvHudState *st)
{
    const QvCoachStepRow &row = qv_coach_step_row(st);
    if (!row.turned || !row.turned(st)) return -1;
    return st->coach.preview_state == 2 ? st->coach.preview_order.cloud : CLOUD_A;
}

const char *qv_coach_cloud_tag_text(const QvHudState *st, i32 *cloud)
{
    *cloud = qv_coach_step_cloud(st);
    return qv_coach_step_row(st).tag;
}

// ---- the card ----

void qv_coach_markers_aim_gust(QvHudBuildContext *ctx)
{
    const QvHudState *st = ctx->state;
    if (qv_order_pinned(st)) qv_hud_coach_gust_tags(ctx);
    else if (!qv_order_filing(st)) qv_hud_coach_trail(ctx);
}

// A ring on the part of the desk that came in last, until the desk has filled in.
void qv_coach_markers_full_desk(QvHudBuildContext *ctx)
{
    const QvHudState *st = ctx->state;
    if (qv_coach_desk_filled(st)) return;
    qv_hud_coach_ring(ctx, 0, qv_hud_id(st->coach.stage >= 4   ? "QvToolTray"
                                        : st->coach.stage == 3 ? "QvForecast"
                                                               : "QvObjectives"));
}

void qv_coach_markers_storm_due(QvHudBuildContext *ctx) { storm_entry_tag(ctx); }

static void step_markers(QvHudBuildContext *ctx)
{
    const QvHudState *st = ctx->state;
    const QvCoachStepRow &row = qv_coach_step_row(st);
    for (u32 i = 0; i < 2; i++)
        if (row.rings[i]) qv_hud_coach_ring(ctx, i, qv_hud_id(row.rings[i]));
    if (row.markers) row.markers(ctx);
    i32 cloud;
    if (const char *text = qv_coach_cloud_tag_text(st, &cloud)) qv_hud_coach_cloud_tag(ctx, cloud, text);
}

// The card offers to send only the gust its words say reaches the farms.
bool qv_coach_gust_worth_sending(const QvHudState *st, const QvGame *g)
{
    QvAimVerdict v;
    return g->preview_active == QV_TOOL_WIND && qv_aim_verdict(st, g, &v) && !v.misses_farms;
}

bool qv_coach_rain_worth_sending(const QvHudState *, const QvGame *g)
{
    return g->near_order.end_readings.farm_moisture - g->near.end_readings.farm_moisture >= 1;
}

// The step's send row, once the order it aims is pinned, its forecast read and worth sending.
static bool send_row_due(const QvHudBuildContext *ctx)
{
    const QvHudState *st = ctx->state;
    const QvGame *g = ctx->game;
    const QvCoachStepRow &row = qv_coach_step_row(st);
    if (!row.send || !qv_order_pinned(st) || !g->forecast_requested || !qv_forecast_matches(g, &g->pending_order, 0) ||
        qv_order_waits_forecast(st))
        return false;
    return row.send_ready && row.send_ready(st, g);
}

static void send_row(QvHudBuildContext *ctx)
{
    f32 s = ctx->ui_scale;
    UIElementDesc row{};
    row.width = qv_ui_grow();
    row.padding = LayoutPadding{0, 0, 4 * s, 0};
    row.align_x = LAYOUT_ALIGN_X_CENTER;
    qv_ui_open(&row);
    const char *what = qv_coach_step_row(ctx->state).send;
    String label = fmt_alloc(&ctx->scratch, "% \xC2\xB7 % IP   Enter%", what, qv_tool_cost((i32)ctx->game->preview_active), "");
    if (qv_hud_button(ctx, QV_BTN_COACH_SEND, label.value, 0, 38, &k_green, &k_green_hover, &k_light, 15))
        qv_hud_confirm_order(ctx->state, ctx->game);
    layout_close_element();
    qv_hud_coach_ring(ctx, 0, qv_hud_button_id(QV_BTN_COACH_SEND));
}

// SHOW ALL names its key while the desk still has parts to come; all in, the card turns by itself
// a moment later.
const char *qv_coach_button_full_desk(const QvHudState *st, const QvGame *, bool keyed, bool *green)
{
    *green = qv_coach_desk_filled(st);
    if (*green) return keyed ? "TO STORM B  Enter" : "TO STORM B";
    return keyed && st->coach.stage < 4 ? "SHOW ALL  Enter" : "SHOW ALL";
}

// While no skip ahead runs, nothing is in hand and Storm B is far enough off to be worth a skip.
const char *qv_coach_button_storm_due(const QvHudState *st, const QvGame *g, bool keyed, bool *)
{
    bool free = st->coach.saved_speed == 0 && g->preview_active == 0 && !qv_order_pinned(st);
    f32 e = qv_seconds_to_cloud_event(g, nullptr);
    u32 speed = g->speed ? g->speed : 1;
    bool far = e < 0 || e / (f32)speed > QV_COACH_SKIP_WORTH;
    if (!free || !far || qv_cloud_by_id(&g->world, STORM_B)) return nullptr;
    return keyed ? "FAST-FORWARD  Enter" : "FAST-FORWARD";
}

const char *qv_coach_button_handle_it(const QvHudState *, const QvGame *, bool keyed, bool *)
{
    return keyed ? "I'LL HANDLE IT  Enter" : "I'LL HANDLE IT";
}

// SKIP GUIDE on the left (RAIN AGAIN once the step has turned), the step button (or the action
// chip) on the right; on a card too narrow for both at the text size, the right one takes a row of
// its own.
static void bottom_row(QvHudBuildContext *ctx, const QvCoachCard *card, f32 inner)
{
    QvHudState *st = ctx->state;
    QvGame *g = ctx->game;
    f32 s = ctx->ui_scale;
    const QvCoachStepRow &step = qv_coach_step_row(st);
    bool turned = step.turned && step.turned(st);
    bool green = false;
    // Enter sends a pinned order: the step button then names no key. Nor does it while a key
    // would still do nothing on the card, new to the screen; its room is kept for the key.
    bool keyed = !qv_order_pinned(st);
    const char *named = step.step_button ? step.step_button(st, g, keyed, &green) : nullptr;
    bool live = qv_turns_card_live(&st->turns, qv_coach_enter_key(st, g));
    const char *label = named && keyed && !live ? step.step_button(st, g, false, &green) : named;
    // The send button above already names Enter: no chip saying it again.
    const char *action = send_row_due(ctx) ? nullptr : card->action;
    const char *again = "RAIN AGAIN  1", *skip = "SKIP GUIDE";
    f32 gap = 10 * s, left = turned ? 0 : qv_hud_button_width(ctx, skip, 12);
    f32 right = (turned ? qv_hud_button_width(ctx, again, 13) + gap : 0) +
                (label    ? qv_hud_button_width(ctx, named, 13)
                 : action ? qv_hud_text_width_z(ctx, action, 11, 700) + 14 * s + 2
                          : 0);
    bool split = left > 0 && right > 0 && left + gap + right > inner;
    UIElementDesc row{};
    row.width = qv_ui_grow();
    row.padding = LayoutPadding{0, 0, 2 * s, 0};
    row.child_gap = (u16)gap;
    row.align_y = LAYOUT_ALIGN_Y_CENTER;
    qv_ui_open(&row);
    if (!turned && qv_hud_button(ctx, QV_BTN_COACH_SKIP, skip, 0, 28, &k_skip, &k_skip_hover, &k_skip_text, 12))
        qv_coach_skip_guide(st, g);
    if (split) {
        layout_close_element();
        qv_ui_open(&row);
    }
    qv_hud_spacer(ctx);
    if (turned && qv_hud_button(ctx, QV_BTN_COACH_SEND, again, 0, 32, &k_again, &k_again_hover, &k_light, 13))
        qv_coach_begin_experiment(st, g, true);
    if (label) {
        f32 width = label == named ? 0 : qv_hud_button_width(ctx, named, 13) / s;
        if (qv_hud_button(ctx, QV_BTN_COACH_NEXT, label, width, 30, green ? &k_green : &k_step,
                          green ? &k_green_hover : &k_step_hover, &k_paper, 13))
            qv_coach_advance(st, g);
    } else if (action) {
        qv_hud_chip(ctx, action, &k_red);
    }
    layout_close_element();
}

// RAIN HERE? over the cloud the guide's verdict offers the rain on, outside the guided steps.
static void idle_hint(QvHudBuildContext *ctx)
{
    i32 id = qv_coach_rain_hint_cloud(ctx->state, ctx->game);
    i32 slot = id >= 0 ? qv_coach_cloud_slot(&ctx->game->world, id) : -1;
    QvCloud c;
    if (slot < 0 || !qv_cloud_display_state(ctx->game, (u32)slot, &c)) return;
    f32 p[2];
    if (!qv_hud_world_to_screen(ctx, vec3{8 * c.x, 39, 8 * c.y}, p)) return;
    tag(ctx, 50, p, string_cstr("OVER THE FARMS \xC2\xB7 RAIN HERE?"), &k_amber, &k_hint_fill, &k_amber, 13, 0);
}

void qv_hud_coach(QvHudBuildContext *ctx, QvWorldReadings readings)
{
    QvHudState *st = ctx->state;
    if (ctx->game->phase != QV_PHASE_RUNNING) return;
    const QvCoachStepRow &row = qv_coach_step_row(st);
    // While the guide watches for a chance its own forecast decides which cloud is worth raining
    // on (the chance step): no RAIN HERE? then.
    if (qv_coach_has(st, QV_COACH_HINTS_RAIN)) idle_hint(ctx);
    if (row.card == QV_COACH_CARD_NONE || st->coach.step_time < row.card_after) return;
    // The card Enter acts on is the one declared here, before a button of it may turn the step.
    qv_turns_card_built(&st->turns, qv_coach_enter_key(st, ctx->game));
    step_markers(ctx);
    QvCoachCard card;
    qv_coach_card_text(&card, ctx, readings.farm_moisture);
    LayoutElementId key = layout_hash_string(LayoutString{0, 9, "QvCoachIn"}, row.step, 0x9E3779B9u);
    f32 a = ui_animate(ctx->frame->ui, &key, 1);
    bool compact = row.card == QV_COACH_CARD_COMPACT;
    f32 s = ctx->ui_scale;
    f32 at[2], width;
    bool small = qv_coach_card_place(ctx, compact, at, &width);

    UIElementDesc d{};
    d.id = qv_hud_id("QvCoach");
    d.width = qv_ui_fixed(width);
    d.direction = LAYOUT_TOP_TO_BOTTOM;
    d.padding = LayoutPadding{16 * s, 16 * s, 10 * s, 10 * s};
    d.child_gap = (u16)(4 * s);
    d.background = UIColor{245, 238, 218, compact ? 230.0f : 255.0f};
    d.corner_radius = qv_ui_radius(8 * s);
    d.border_color = k_amber;
    d.border_width = qv_ui_border(2 * s);
    d.shadow = UIShadow{UIColor{0, 0, 0, 120}, 0, 6 * s, 20 * s, 0, 0};
    d.floating.attach_to = LAYOUT_ATTACH_TO_ROOT;
    d.floating.z_index = 24;
    // A note: only its buttons take the pointer; a click on the rest is meant for the map.
    d.floating.pointer_capture = LAYOUT_POINTER_PASSTHROUGH;
    d.pointer_mode = 1;
    d.floating_offset[0] = at[0];
    // It rises into place as it fades in: the margin below its lowest place takes the rise, where
    // a fall from above would cross a banner or panel it stands under.
    d.floating_offset[1] = at[1] + (1 - a) * 8 * s;
    d.opacity_enabled = 1;
    d.opacity = a;
    qv_ui_open(&d);
    qv_hud_mark_panel(ctx, QV_PANEL_COACH);
    if (card.title) qv_hud_text_z(ctx, card.title, 12, &k_red, 700);
    qv_hud_paragraph(ctx, card.headline.value, card.headline.len, compact ? 16 : 18, &k_dark, 700);
    if (st->coach.note_len > 0) qv_hud_paragraph(ctx, st->coach.note, st->coach.note_len, 14, &k_red, 600);
    if (small && card.next) qv_hud_paragraph(ctx, card.next, (u32)strlen(card.next), 14, &k_dark, 600);
    if (!small) {
        if (card.body.len > 0) qv_hud_paragraph(ctx, card.body.value, card.body.len, 14, &k_dark, 0);
        if (send_row_due(ctx)) send_row(ctx);
        bottom_row(ctx, &card, width - 32 * s);
    }
    layout_close_element();
}

void qv_hud_coach_panels(QvHudPanels *panels) { panels->coach = qv_hud_coach; }
