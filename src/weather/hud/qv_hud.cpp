// The HUD's spine: scale, dispatch, the in-shift root, the publication of the free view and the
// panel rectangles to the scene, and the small queries other code asks of the HUD.
#include "weather/hud/qv_hud.h"

#include "engine/ui/ui_layout_internal.h"
#include "engine/ui/ui_text.h"
#include "entrypoint/entrypoint_linux.h"
#include "lib/thread_context.h"
#include "os/os_log.h"
#include "weather/hud/qv_hud_coach.h"
#include "weather/hud/qv_hud_kit.h"
#include "weather/hud/qv_hud_overlay.h"
#include "weather/hud/qv_hud_results.h"

#include <math.h>
#include <string.h>

static const char *const k_panel_names[QV_HUD_PANEL_COUNT] = {
    "QvTopBar",        "QvObjectives",  "QvForecast",   "QvNotices", "QvToolTray",     "QvToolHint",
    "QvHelp",          "QvToast",       "QvBriefingScrim", "QvResultsScrim", "QvSelectScrim", "QvCoach",
    "QvTitleScrim",    "QvSettingsScrim", "QvLost",     "QvEmergency", "QvDetails",
};

struct ScenePanel {
    const char *name;
    u32 bit;
};
static const ScenePanel k_scene_panels[QV_HUD_SCENE_PANELS] = {
    {"QvTopBar", 0}, {"QvObjectives", 1}, {"QvLiveStrip", 1}, {"QvForecast", 2}, {"QvNotices", 3},
    {"QvLost", 14},  {"QvEmergency", 15}, {"QvToolTray", 4},  {"QvHelp", 6},     {"QvToolHint", 5},
    {"QvCoach", 11},
};
enum { SCENE_ENTRY_LIVE_STRIP = 2 };

QvHudPanels qv_hud_panels;

LayoutElementId qv_hud_id(const char *name)
{
    return layout_hash_string(LayoutString{0, (i32)strlen(name), name}, 0, 0);
}

// The layout keeps the entries of its last two layouts; only the last finished one counts here,
// so a panel hidden a frame ago is absent. Inside a build that layout's entries carry the
// context's generation (one more once declared again); between frames one more.
bool qv_hud_box(LayoutElementId id, QvHudRect *out)
{
    LayoutContext *context = layout_current_context;
    if (!context) return false;
    LayoutElementHashMapItem *item = layout_find_element_by_id(id.id);
    if (layout_is_default_hash_map_item(item)) return false;
    u32 last = context->open_layout_element_stack.length > 0 ? context->generation : context->generation + 1;
    if (item->generation < last) return false;
    const LayoutBoundingBox &b = item->bounding_box;
    *out = QvHudRect{b.x, b.y, b.width, b.height};
    return true;
}

LayoutElementId qv_hud_panel_id(u32 value)
{
    return qv_hud_id(value < QV_HUD_PANEL_COUNT ? k_panel_names[value] : "QvResultsScrim");
}

LayoutElementId qv_hud_scene_panel_id(u32 entry, u32 *out_bit)
{
    const ScenePanel &p = k_scene_panels[entry > 9 ? 10 : entry];
    if (out_bit) *out_bit = p.bit;
    return qv_hud_id(p.name);
}

// The toast and the guide's card are notes (see layout_mark_open_control): over them only their
// controls take the pointer; the rest of them lets it through to what lies under it.
static bool takes_pointer(u32 panel) { return panel != QV_PANEL_TOAST && panel != QV_PANEL_COACH; }

void qv_hud_mark_panel(QvHudBuildContext *ctx, u32 panel)
{
    ctx->state->panel_mask |= 1u << panel;
    if (takes_pointer(panel) && layout_open_element_hovered()) ctx->state->pointer.over_build = 1;
}

bool qv_hud_modal_blocks(const QvHudBuildContext *ctx)
{
    if (ctx->ignore_modal) return false;
    const QvHudState *s = ctx->state;
    u32 phase = ctx->game ? ctx->game->phase : (u32)QV_PHASE_BOARD;
    return qv_settings_is_open(s) || qv_details_is_open(s) || (qv_lost_is_open(s) && phase == QV_PHASE_RUNNING) ||
           (qv_ledger_is_open(s) && phase == QV_PHASE_BOARD);
}

// Every character the HUD's own words use, in every weight it sets them in: asked for ahead of
// the pages (the game's title frames), so no page waits for its letters.
u32 qv_hud_warm_glyphs(UISystem *ui)
{
    static char text[128];
    static u32 length;
    if (!length) {
        for (char c = 32; c < 127; c++) text[length++] = c; // the space too: it is rasterised as well
        static const char extra[] = "\xC2\xB7\xE2\x86\x92\xE2\x86\x93\xE2\x86\x91\xE2\x80\xA6";
        memcpy(text + length, extra, sizeof extra - 1);
        length += sizeof extra - 1;
    }
    static const u16 weights[] = {0, 600, 700};
    u32 pending = 0;
    for (u16 w : weights) {
        UITextDesc d{};
        d.size = 16;
        d.weight = w;
        pending += ui_text_warm(ui, &d, text, length);
    }
    return pending;
}

void qv_hud_init(QvHudState *state, UISystem *ui, const QvGame *game, u32 text_size, u32 scripted_replay)
{
    memset(state, 0, sizeof *state);
    state->ui = ui;
    state->toast.age = 100.0f;
    state->title.shown = scripted_replay ? 0 : 1;
    state->last_phase = -1;
    state->orders.hover.cloud = -1;
    state->log.hovered_cloud = -1;
    state->scripted = game ? game->scripted : 0;
    state->text_size = text_size;
}

QvHudScale qv_hud_scale(u32 width, u32 height, u32 text_size)
{
    QvHudScale s{};
    s.text_scale = text_size == 0 ? 0.9f : text_size == 2 ? 1.15f : text_size == 3 ? 1.3f : 1.0f;
    f32 fit = fminf((f32)width / 1920.0f, (f32)height / 1080.0f);
    if (fit < 0.85f) fit = 0.85f;
    if (fit > 2.0f) fit = 2.0f;
    s.ui_scale = fit * s.text_scale;
    // The desk fits the smallest window at 100 % (scale 0.85): a window holds as many design
    // pixels at least, so the text sizes above 100 % shrink to that in a small window, never below
    // 100 % (a smaller window than the game allows keeps it). At 1280 x 720 and above the cap lies
    // above every text size's scale.
    f32 cap = 0.85f * fminf((f32)width / (f32)QV_WINDOW_MIN_WIDTH, (f32)height / (f32)QV_WINDOW_MIN_HEIGHT);
    if (width && height && s.ui_scale > cap) { // a minimised window keeps the plain rule
        s.text_scale = fmaxf(cap / fit, fminf(s.text_scale, 1.0f));
        s.ui_scale = fit * s.text_scale;
    }
    s.compact = (f32)height / s.ui_scale < 760.0f;
    return s;
}

void qv_world_readings(QvWorldReadings *out, const QvWorld *w)
{
    f32 moisture = 0, fuel_forest = 0, fuel_total = 0;
    u32 farms = 0, forests = 0;
    for (u32 r = 0; r < QV_ROWS; r++)
        for (u32 c = 0; c < QV_COLS; c++) {
            const QvTile t = qv_tile(w, r, c);
            fuel_total += t.fuel;
            if (t.kind == QV_TILE_FARM) {
                moisture += t.moisture;
                farms++;
            } else if (t.kind == QV_TILE_FOREST) {
                fuel_forest += t.fuel;
                forests++;
            }
        }
    out->farm_moisture = farms ? moisture / (f32)farms : 0.0f;
    out->gauge = w->gauge;
    out->town_health = w->town_health;
    out->bridge_health = w->bridge_health;
    if (fuel_total > 0) out->forest = w->readings.forest_preserved;
    else out->forest = forests ? fuel_forest / (f32)forests : 100.0f;
}

// The cards that float over the view besides the panels: labels keep off them too.
static const char *const k_label_free[] = {"QvLiveStrip", "QvInspect", "QvOrderResult", "QvFirstRain", "QvLedgerScrim"};

bool qv_hud_rect_panel_met(const QvHudRect *r, QvHudRect *met) { return qv_hud_rect_panel_met_but(r, met, ~0u); }

bool qv_hud_rect_panel_met_but(const QvHudRect *r, QvHudRect *met, u32 skip)
{
    QvHudRect b;
    for (u32 v = 0; v < QV_HUD_PANEL_COUNT; v++)
        if (v != skip && qv_hud_box(qv_hud_panel_id(v), &b) && b.width > 0 && qv_hud_rects_meet(*r, b)) {
            if (met) *met = b;
            return true;
        }
    for (const char *name : k_label_free)
        if (qv_hud_box(qv_hud_id(name), &b) && b.width > 0 && qv_hud_rects_meet(*r, b)) {
            if (met) *met = b;
            return true;
        }
    return false;
}

bool qv_hud_rect_over_panels(const QvHudRect *r) { return qv_hud_rect_panel_met(r, nullptr); }

bool qv_hud_pointer_over_panels(const QvHudState *state, const f32 point[2])
{
    for (u32 v = 0; v < QV_HUD_PANEL_COUNT; v++) {
        if (!takes_pointer(v) || !(state->panel_mask_prev & (1u << v))) continue;
        QvHudRect b;
        if (!qv_hud_box(qv_hud_panel_id(v), &b)) continue;
        if (point[0] >= b.x && point[0] < b.x + b.width && point[1] >= b.y && point[1] < b.y + b.height) return true;
    }
    return ui_pointer_on_control(state->ui, point[0], point[1]);
}

void qv_hud_free_view_rect(QvHudRect *out, f32 width, f32 height)
{
    QvHudRect b;
    f32 left = qv_hud_box(qv_hud_id("QvObjectives"), &b) && b.width > 0 ? b.x + b.width : 0.22f * width;
    f32 top = qv_hud_box(qv_hud_id("QvTopBar"), &b) && b.height > 0 ? b.y + b.height : 0.18f * height;
    f32 right = qv_hud_box(qv_hud_id("QvForecast"), &b) && b.width > 0 ? b.x : 0.76f * width;
    f32 bottom = qv_hud_box(qv_hud_id("QvToolTray"), &b) && b.height > 0 ? b.y : 0.84f * height;
    *out = QvHudRect{left + 10, top + 10, fmaxf(right - left - 20, 0.3f * width),
                     fmaxf(bottom - top - 20, 0.3f * height)};
}

void qv_hud_card_area(QvHudRect *out, const QvHudBuildContext *ctx)
{
    const QvHudState *s = ctx->state;
    f32 m = 10.0f * ctx->ui_scale;
    *out = s->layout.view_rect;
    QvHudRect b;
    if (qv_hud_box(qv_hud_id("QvForecast"), &b) && b.width > 0 && (s->panel_mask_prev & (1u << QV_PANEL_FORECAST)))
        out->width = fminf(out->width, b.x - m - out->x);
    if (qv_hud_box(qv_hud_id("QvObjectives"), &b) && b.width > 0 &&
        (s->panel_mask_prev & (1u << QV_PANEL_OBJECTIVES))) {
        f32 x = fmaxf(b.x + b.width + m, out->x);
        out->width -= x - out->x;
        out->x = x;
    }
}

static void publish_view(QvHudBuildContext *ctx)
{
    QvHudState *s = ctx->state;
    QvHudRect top{}, goals{}, forecast{}, tray{};
    bool has_top = qv_hud_box(qv_hud_id("QvTopBar"), &top);
    bool has_goals = qv_hud_box(qv_hud_id("QvObjectives"), &goals);
    bool has_forecast = qv_hud_box(qv_hud_id("QvForecast"), &forecast);
    bool has_tray = qv_hud_box(qv_hud_id("QvToolTray"), &tray);
    if (!has_top || !has_tray || !((has_goals && has_forecast) || qv_desk_clear_view(s))) return;
    f32 sc = ctx->ui_scale, width = (f32)ctx->frame->width, height = (f32)ctx->frame->height;
    f32 m = 10.0f * sc, e = 12.0f * sc, left, right;
    if (ctx->more_off) {
        left = 262.0f * sc + e;
        right = width - e - 252.0f * sc - m;
    } else {
        // Without the boxes (clear view) the edges are replaced below.
        left = has_goals ? goals.x + goals.width : 0.0f;
        right = has_forecast ? forecast.x - m : width;
    }
    f32 x = left + m;
    if (qv_desk_clear_view(s)) {
        x = e;
        right = width - e;
    }
    f32 y = top.y + top.height + m;
    f32 w = fmaxf(right - x, 0.3f * width);
    f32 h = fmaxf(tray.y - m - y, 0.3f * height);
    const QvHudRect &v = s->layout.view_rect;
    if (fabsf(x - v.x) + fabsf(y - v.y) + fabsf(w - v.width) + fabsf(h - v.height) <= 1.0f) return;
    s->layout.view_rect = QvHudRect{x, y, w, h};
    if (ctx->frame->scene) {
        ctx->frame->scene->scene_view_rect.rect = s->layout.view_rect;
        ctx->frame->scene->scene_view_rect.valid = w > 0 && h > 0;
    }
}

static void publish_panels(QvHudBuildContext *ctx)
{
    QvPresent *scene = ctx->frame->scene;
    if (!scene) return;
    QvHudRect *rects = (QvHudRect *)ctx->scratch.alloc(ctx->scratch.user, sizeof(QvHudRect) * QV_PRESENT_PANEL_RECTS,
                                                       alignof(QvHudRect), 1);
    u32 ids[QV_PRESENT_PANEL_RECTS] = {};
    u32 taken = 0;
    for (u32 i = 0; i < QV_HUD_SCENE_PANELS && taken < QV_PRESENT_PANEL_RECTS; i++) {
        u32 bit;
        LayoutElementId id = qv_hud_scene_panel_id(i, &bit);
        if (!(ctx->state->panel_mask & (1u << bit))) continue;
        if (i == SCENE_ENTRY_LIVE_STRIP && !ctx->state->layout.live_strip_on) continue;
        QvHudRect b;
        if (!qv_hud_box(id, &b) || b.width <= 1 || b.height <= 1) continue;
        ids[taken] = id.id;
        rects[taken++] = b;
    }
    memcpy(scene->scene_panel_rects.rects, rects, sizeof(QvHudRect) * QV_PRESENT_PANEL_RECTS);
    memcpy(scene->scene_panel_rects.ids, ids, sizeof ids);
    scene->scene_panel_rects.count = taken;
    scene->scene_panel_rects.valid = 1;
}

// A container of the root: grows as asked, flows in direction.
static void open_box(LayoutElementId id, i32 wtype, i32 htype, u32 direction, u16 gap)
{
    UIElementDesc d{};
    d.id = id;
    d.width.type = (u32)wtype;
    d.height.type = (u32)htype;
    d.direction = direction;
    d.child_gap = gap;
    d.pointer_mode = 1; // a wrapper: only what it holds takes the pointer
    layout_open_element();
    ui_configure_element(&d);
}

static LayoutElementId cue_id(u32 column) { return layout_hash_string(LayoutString{0, 11, "QvScrollCue"}, column, 0x9E3779B9u); }

// The top of the first line of text (or small mark: an icon, a chip) that the bottom edge would
// cut in the column's clip, in the frame's commands (every wrapped line is its own); 0 when it
// cuts none. above: the lowest end of what ends above the edge.
static f32 first_cut_line(const LayoutRenderCommandArray &a, LayoutElementId column, f32 bottom, f32 small, f32 *above)
{
    u32 depth = 0; // scissors open from the column's own on
    f32 cut = 0;
    *above = 0;
    for (i32 i = 0; i < a.length; i++) {
        const LayoutRenderCommand &c = a.internal_array[i];
        if (c.command_type == LAYOUT_COMMAND_SCISSOR_START) {
            if (depth > 0 || c.id == column.id) depth++;
        } else if (c.command_type == LAYOUT_COMMAND_SCISSOR_END) {
            if (depth > 0) depth--;
        } else if (depth > 0 && (c.command_type == LAYOUT_COMMAND_TEXT || c.bounding_box.height < small)) {
            const LayoutBoundingBox &b = c.bounding_box;
            f32 end = b.y + b.height;
            if (b.y < bottom - 0.5f && end > bottom + 0.5f && (cut == 0 || b.y < cut)) cut = b.y;
            else if (end <= bottom + 0.5f) *above = fmaxf(*above, end);
        }
    }
    return cut;
}

// A scroll view ends above the first line its full height would cut, so no half line shows over
// what lies below it: the height it may take, 0 for all it can grow to. bottom is where the full
// height ends, read from boxes the answer does not move, so it does not feed back into itself.
static f32 whole_lines_height(const LayoutRenderCommandArray &a, f32 scale, LayoutElementId id, f32 bottom)
{
    QvHudRect view;
    if (!qv_hud_box(id, &view)) return 0;
    // A line cut away may share its row with a taller one that the new edge cuts in turn. The
    // edge then keeps a little below the last whole line, so the chips and boxes around the cut
    // line's top stay out of the shown part too.
    f32 above = 0, end = 0;
    for (u32 pass = 0; pass < 8; pass++) {
        f32 cut = first_cut_line(a, id, bottom, 32 * scale, &above);
        if (cut == 0) break;
        end = bottom = cut;
    }
    if (end > 0) end = fmaxf(fminf(end, above + 2 * scale), end - 4 * scale);
    return end > view.y + 1 ? end - view.y : 0;
}

// A desk column's full height is the stack's less the cue.
static f32 column_whole_lines(const LayoutRenderCommandArray &a, f32 scale, const char *column_name,
                              const char *stack_name, u32 cue)
{
    QvHudRect stack, band;
    if (!qv_hud_box(qv_hud_id(stack_name), &stack)) return 0;
    f32 bottom = stack.y + stack.height;
    if (qv_hud_box(cue_id(cue), &band)) bottom -= band.height + (f32)(u16)(6 * scale);
    return whole_lines_height(a, scale, qv_hud_id(column_name), bottom);
}

void qv_hud_note_layout(QvHudState *state, const UISystem *ui)
{
    if (!state || !ui || !layout_current_context) return;
    f32 scale = qv_hud_scale(ui->width, ui->height, state->text_size).ui_scale;
    state->layout.column_max[0] = column_whole_lines(ui->commands, scale, "QvLeftColumn", "QvLeftStack", 0);
    state->layout.column_max[1] = column_whole_lines(ui->commands, scale, "QvRightColumn", "QvRightStack", 1);
    // The review's body reaches down to its footer, which stays put while the body is held short.
    // Scrolled to its end it is let go: its last line is whole there, and a hold would lengthen
    // the scroll range and keep the end a line out of reach.
    QvHudRect footer;
    state->layout.results_body_max = qv_hud_results_more_below() && qv_hud_box(qv_hud_id("QvResultsFooter"), &footer)
                                  ? whole_lines_height(ui->commands, scale, qv_hud_id("QvResultsBody"), footer.y)
                                  : 0;
}

void qv_hud_scroll_cue(QvHudBuildContext *ctx, bool show, u32 column)
{
    if (!show) return;
    f32 s = ctx->ui_scale;
    UIElementDesc d{};
    d.id = cue_id(column);
    d.width.type = LAYOUT_SIZING_GROW;
    d.padding = LayoutPadding{8 * s, 8 * s, 3 * s, 3 * s};
    d.align_x = LAYOUT_ALIGN_X_CENTER;
    d.background = UIColor{14, 30, 44, 240};
    d.corner_radius = LayoutCornerRadius{6 * s, 6 * s, 6 * s, 6 * s};
    d.border_color = UIColor{240, 200, 112, 255};
    d.border_width = LayoutBorderWidth{1, 1, 1, 1, 0};
    layout_open_element();
    ui_configure_element(&d);
    static const char text[] = "MORE BELOW \xC2\xB7 SCROLL";
    UIColor c{240, 200, 112, 255};
    qv_hud_text(ctx, text, sizeof text - 1, 11, &c, 700);
    layout_close_element();
}

void qv_hud_root(QvHudBuildContext *ctx, QvWorldReadings readings)
{
    const QvHudPanels &p = qv_hud_panels;
    QvHudState *st = ctx->state;
    f32 s = ctx->ui_scale;
    UIElementDesc d{};
    d.id = qv_hud_id("QvHudRoot");
    d.width.type = LAYOUT_SIZING_GROW;
    d.height.type = LAYOUT_SIZING_GROW;
    d.padding = LayoutPadding{12 * s, 12 * s, 10 * s, 10 * s};
    d.child_gap = (u16)(10 * s);
    d.direction = LAYOUT_TOP_TO_BOTTOM;
    d.pointer_mode = 1; // the screen itself is the view, not the HUD
    layout_open_element();
    ui_configure_element(&d);
    if (p.top_bar) p.top_bar(ctx);

    open_box(LayoutElementId{}, LAYOUT_SIZING_GROW, LAYOUT_SIZING_GROW, LAYOUT_LEFT_TO_RIGHT, 0);
    QvHudRect column, panel, strip;
    f32 overflow_left = 0;
    if (qv_hud_box(qv_hud_id("QvLeftColumn"), &column) && qv_hud_box(qv_hud_id("QvObjectives"), &panel))
        overflow_left = (panel.y + panel.height) - (column.y + column.height);
    if (qv_coach_desk_stage(st) < 2 || ctx->more_off) {
        st->layout.live_strip_on = 0;
    } else if (!st->layout.live_strip_on) {
        if (overflow_left > 2) st->layout.live_strip_on = 1;
    } else if (qv_hud_box(qv_hud_id("QvLiveStrip"), &strip) && overflow_left < -strip.height - 16 * s) {
        st->layout.live_strip_on = 0;
    }

    open_box(qv_hud_id("QvLeftStack"), LAYOUT_SIZING_FIT, LAYOUT_SIZING_GROW, LAYOUT_TOP_TO_BOTTOM, (u16)(6 * s));
    if (st->layout.live_strip_on && p.live_strip) p.live_strip(ctx, readings);
    {
        UIElementDesc c{};
        c.id = qv_hud_id("QvLeftColumn");
        c.height.type = LAYOUT_SIZING_GROW;
        c.height.max = st->layout.column_max[0];
        c.direction = LAYOUT_TOP_TO_BOTTOM;
        layout_open_element();
        c.clip.vertical = 1;
        LayoutVector2 scroll = layout_get_scroll_offset();
        c.clip.child_offset_x = scroll.x;
        c.clip.child_offset_y = scroll.y;
        ui_configure_element(&c);
        QvHudReadingsCall goals = ctx->more_off ? p.goals : p.live_conditions;
        if (!qv_desk_clear_view(st) && goals) goals(ctx, readings);
        layout_close_element();
    }
    qv_hud_scroll_cue(ctx, overflow_left > 2 && !qv_desk_clear_view(st), 0);
    layout_close_element();

    qv_hud_spacer(ctx);

    f32 overflow_right = 0;
    if (qv_hud_box(qv_hud_id("QvRightColumn"), &column) && qv_hud_box(qv_hud_id("QvForecast"), &panel))
        overflow_right = (panel.y + panel.height) - (column.y + column.height);
    open_box(qv_hud_id("QvRightStack"), LAYOUT_SIZING_FIT, LAYOUT_SIZING_GROW, LAYOUT_TOP_TO_BOTTOM, (u16)(6 * s));
    {
        UIElementDesc c{};
        c.id = qv_hud_id("QvRightColumn");
        c.height.type = LAYOUT_SIZING_GROW;
        c.height.max = st->layout.column_max[1];
        c.child_gap = (u16)(12 * s);
        c.direction = LAYOUT_TOP_TO_BOTTOM;
        layout_open_element();
        c.clip.vertical = 1;
        LayoutVector2 scroll = layout_get_scroll_offset();
        c.clip.child_offset_x = scroll.x;
        c.clip.child_offset_y = scroll.y;
        ui_configure_element(&c);
        if (p.lost) p.lost(ctx);
        if (p.emergency) p.emergency(ctx);
        bool hidden = qv_desk_clear_view(st) && !ctx->game->preview_active && !qv_order_pinned(st);
        if (!hidden) {
            if (qv_coach_desk_stage(st) >= 4 && p.notices) p.notices(ctx, readings);
            if (p.forecast) p.forecast(ctx);
        }
        layout_close_element();
    }
    qv_hud_scroll_cue(ctx, overflow_right > 2, 1);
    layout_close_element();
    layout_close_element(); // the row

    if (p.tool_hint) p.tool_hint(ctx);
    UIElementDesc bottom{};
    bottom.width.type = LAYOUT_SIZING_GROW;
    bottom.align_y = LAYOUT_ALIGN_Y_BOTTOM;
    bottom.pointer_mode = 1;
    layout_open_element();
    ui_configure_element(&bottom);
    qv_hud_spacer(ctx);
    if (p.tool_tray) p.tool_tray(ctx);
    UIElementDesc help{};
    help.width.type = LAYOUT_SIZING_GROW;
    help.align_x = LAYOUT_ALIGN_X_RIGHT;
    help.pointer_mode = 1;
    layout_open_element();
    ui_configure_element(&help);
    if (qv_coach_desk_stage(st) != 0 && p.help) p.help(ctx);
    layout_close_element();
    layout_close_element();

    layout_close_element(); // the root
}

void qv_hud_frame(QvHudState *state, QvHudFrame *frame)
{
    QvHudBuildContext ctx{};
    ctx.state = state;
    ctx.frame = frame;
    ctx.game = frame->game;
    arena_allocator(&ctx.scratch, scratch_arena(nullptr));
    QvHudScale sc = qv_hud_scale(frame->width, frame->height, state->text_size);
    ctx.ui_scale = sc.ui_scale;
    ctx.text_scale = sc.text_scale;
    ctx.compact = sc.compact;
    ctx.more_off = !qv_desk_more_view(state);

    if (!state->glyphs_warm && qv_hud_warm_glyphs(frame->ui) == 0) state->glyphs_warm = 1;
    state->pointer.over_build = 0;
    state->panel_mask = 0;
    qv_turns_card_built(&state->turns, 0); // the guide's card names itself once it is declared
    qv_hud_labels_begin(&state->labels);
    state->enter.claim_prev = state->enter.claim;
    state->enter.claim = 0;
    qv_inspect_begin(state);
    qv_hud_reveal_timer(state, ctx.game, frame->dt);
    qv_coach_read_aim(state, ctx.game);
    state->pointer.cursor = ctx.game->preview_active ? QV_CURSOR_CROSS : QV_CURSOR_ARROW;

    QvWorldReadings readings;
    qv_world_readings(&readings, &ctx.game->world);
    u32 phase = ctx.game->phase;
    bool modal = qv_settings_is_open(state) || qv_details_is_open(state);
    const QvHudPanels &p = qv_hud_panels;
    if (phase != QV_PHASE_BOARD) {
        if (!modal && p.map_labels) p.map_labels(&ctx);
        qv_hud_root(&ctx, readings);
        if (!modal) {
            if (p.order_result) p.order_result(&ctx);
            if (p.first_rain) p.first_rain(&ctx, readings);
            if (p.coach) p.coach(&ctx, readings);
            if (p.fast_forward) p.fast_forward(&ctx);
            if (p.inspect) p.inspect(&ctx);
        }
        if (!qv_settings_is_open(state) && p.details) p.details(&ctx);
    }
    // After every panel that may act on the order, so the toast says what the others said.
    qv_order_verdict_note(state, ctx.game);
    if (!modal && p.toast) p.toast(&ctx);
    if (phase == QV_PHASE_BOARD) {
        if (qv_title_is_shown(state)) {
            if (p.title_card) p.title_card(&ctx);
        } else {
            if (p.select_board) p.select_board(&ctx);
            if (p.ledger) p.ledger(&ctx);
        }
    } else if (ctx.game->phase == QV_PHASE_BRIEFING) {
        if (p.briefing) p.briefing(&ctx);
    } else if (ctx.game->phase == QV_PHASE_CLOSED) {
        if (p.results) p.results(&ctx, readings);
    }
    if (p.settings) p.settings(&ctx);
    qv_hud_labels_end(&ctx);
    if (phase != QV_PHASE_BOARD) {
        publish_view(&ctx);
        publish_panels(&ctx);
    }
    state->panel_mask_prev = state->panel_mask;
    state->pointer.over = state->pointer.over_build;
    // The page as this build leaves it (a button of the build may have opened one) is what it
    // shows.
    qv_turns_built(&state->turns, qv_hud_page_key(state, ctx.game));
    qv_hud_log_state(state, frame);
    jx_window_set_cursor(state->pointer.cursor);
}

u32 qv_hud_page_key(const QvHudState *s, const QvGame *g)
{
    return QV_HUD_PAGE_SET | (g->phase & QV_HUD_PAGE_PHASE) | (qv_title_is_shown(s) ? QV_HUD_PAGE_TITLE : 0u) |
           (qv_ledger_is_open(s) ? QV_HUD_PAGE_LEDGER : 0u) | (qv_settings_is_open(s) ? QV_HUD_PAGE_SETTINGS : 0u) |
           (qv_details_is_open(s) ? QV_HUD_PAGE_DETAILS : 0u) | (qv_lost_is_open(s) ? QV_HUD_PAGE_LOST : 0u);
}

void qv_hud_log_state(QvHudState *state, const QvHudFrame *frame)
{
    state->counts.builds += 1;
    if (!frame->turn) state->counts.frames += 1;
    const QvGame *g = frame->game;
    if (g->phase != QV_PHASE_RUNNING) return;
    u32 pair = g->forecast_requested && qv_forecast_matches(g, &g->pending_order, 0);
    QvHudRect fc;
    u32 fc_h = qv_hud_box(qv_hud_id("QvForecast"), &fc) ? (u32)fc.height : 0;
    // Every listed value but the pointer and the frame count; a hash, as they outgrow 64 bits.
    u32 inspect = qv_inspect_shown(state), pinned = qv_order_pinned(state), aim = qv_order_awaits_direction(state);
    const u32 parts[] = {state->pointer.over, g->preview_active, (u32)g->aimed_cloud,
                         g->preview_details.aim_target, g->forecast_requested, pair, inspect,
                         (u32)state->log.hovered_cloud, pinned, g->preview_details.wind_centre,
                         aim, fc_h, state->panel_mask};
    u64 key = qv_fnv1a64(QV_FNV64_BASIS, parts, sizeof parts);
    if (key == state->log.key) return;
    state->log.key = key;
    const JxInputState *in = frame->input;
    f32 px = in ? in->cursor_x : 0.0f, py = in ? in->cursor_y : 0.0f;
    JX_LOG_INFO("weather",
                "hover f% mouse %,% over_ui % tool % hover_cloud % target % prop % pair % inspect %/% pinned % "
                "drag % aim % fc_h % mask %",
                state->counts.frames, px, py, state->pointer.over, g->preview_active, g->aimed_cloud,
                g->preview_details.aim_target, g->forecast_requested, pair, inspect,
                state->log.hovered_cloud, pinned, g->preview_details.wind_centre,
                aim, fc_h, state->panel_mask);
}
