// The order flow: tools, aiming, the preview pin, the confirm wait against a current forecast,
// filing and its toasts.
#include "weather/hud/qv_hud_play.h"

#include "lib/fmt.h"
#include "lib/string_builder.h"
#include "lib/thread_context.h"
#include "weather/hud/qv_hud_coach.h"
#include "weather/hud/qv_hud_text.h"
#include "weather/rules/qv_casefile.h"
#include "weather/rules/qv_goals.h"
#include "weather/rules/qv_query.h"

#include <math.h>
#include <string.h>

// ---- shared steps ----

static const char k_outside_county[] = "That spot is outside the county. Nothing was spent.";

static void toast_string(QvHudState *s, String text, u32 style, const char *caption)
{
    qv_hud_post_toast(s, text.value, text.len, style, caption);
}

// qv_hud_order_feedback passes an order's kind here and to qv_tool_cost, so the tool and order
// numbering must agree for the kinds it prints.
const char *qv_tool_name(i32 tool)
{
    switch (tool) {
    case QV_TOOL_RAIN: return "Rain Release";
    case QV_TOOL_WIND: return "Wind Director";
    case QV_TOOL_SUN: return "Sunshine Lens";
    default: return "No tool";
    }
}

// Tool 0 and unknown values cost 0, which is how putting a tool down passes the points check in
// qv_hud_select_tool. The rain and gust toasts in qv_hud_order_feedback print 2 and 1 as literals:
// change them together with these.
i32 qv_tool_cost(i32 tool) { return tool == QV_TOOL_RAIN ? 2 : tool == QV_TOOL_WIND || tool == QV_TOOL_SUN ? 1 : 0; }

// A pinned, filing, waiting or direction-seeking order counts through qv_order_in_hand; a preview
// that merely follows the pointer does not.
u32 qv_hud_blocking(const QvHudState *s)
{
    return qv_settings_is_open(s) || qv_details_is_open(s) || qv_lost_is_open(s) || qv_coach_sets_pace(s) ||
                   qv_order_in_hand(s)
               ? 1
               : 0;
}

void qv_hud_stop_advance(QvGame *g)
{
    if (g->advancing) qv_stop_advance(g, QV_STOP_PLAYER);
}

// Strings made with this live in the thread's scratch arena, so they are for use at once, not for
// keeping in the HUD state.
static Allocator frame_scratch()
{
    Allocator a;
    arena_allocator(&a, scratch_arena(nullptr));
    return a;
}

// Withdraws the preview and the request for its forecast, but leaves the tool (preview_active) and
// the pin alone: callers that want those gone clear them too.
void qv_hud_drop_aim(QvGame *g)
{
    g->preview_details.aim_target = 0;
    g->preview_details.wind_centre = 0;
    g->forecast_requested = 0;
    // -1 stands for no cloud, since 0 is an id a cloud can have (record_route looks for it).
    g->aimed_cloud = -1;
    // record_route reads this flag, so qv_hud_file_order has to record the route before it drops
    // the aim.
    g->near_order.complete = 0;
}

// pending_order and forecast_requested go together: the confirm and filing steps trust the pending
// order only while the request is set.
static void preview(QvGame *g, const QvOrder &o)
{
    g->pending_order = o;
    g->forecast_requested = 1;
}

static f32 distance(f32 ax, f32 ay, f32 bx, f32 by) { return sqrtf((ax - bx) * (ax - bx) + (ay - by) * (ay - by)); }

// The hold and click radius: max(16 px at 1080 lines, 8 px).
static f32 hold_radius(const QvHudFrame *f) { return fmaxf((f32)f->height * 16.0f / 1080.0f, 8.0f); }

// Ends the confirm wait in whatever state it is. The clock starts again only if the hold itself
// stopped it (resume_after_hold) and the shift still runs, so a clock the player had paused stays
// paused. Both flags are cleared, which makes a second call harmless.
void qv_hud_release_confirm(QvHudState *s, QvGame *g)
{
    if (g->revision_hold && g->resume_after_hold && g->phase == QV_PHASE_RUNNING) g->paused = 0;
    g->revision_hold = 0;
    g->resume_after_hold = 0;
    s->orders.confirm = QvConfirmWait{};
}

// ---- what the other parts ask of the order flow ----

bool qv_order_pinned(const QvHudState *s) { return s->orders.pinned != 0; }

bool qv_order_awaits_direction(const QvHudState *s) { return s->orders.wind_await_direction != 0; }

const char *qv_order_aim_outside_county(const QvHudState *s)
{
    return s->orders.aim_outside_county ? "That spot is outside the county. Nothing would be spent." : nullptr;
}

// A revised forecast does not count as waiting: then it is the player who has to confirm again.
// qv_order_in_hand covers both states.
bool qv_order_waits_forecast(const QvHudState *s) { return s->orders.confirm.state == QV_CONFIRM_WAITING; }

bool qv_order_filing(const QvHudState *s) { return s->orders.confirming.pending != 0; }

bool qv_order_in_hand(const QvHudState *s)
{
    const QvHudOrders &o = s->orders;
    return o.pinned || o.confirming.pending || o.confirm.state != QV_CONFIRM_IDLE || o.wind_await_direction;
}

const QvOrderRoute *qv_order_route(const QvHudState *s) { return &s->orders.route; }

const QvClosingSnapshot *qv_order_closing_snapshot(const QvHudState *s) { return &s->orders.closing_snapshot; }

// Leaves *label untouched when the cloud is not found. rain_ring_count goes on counting past the
// eight slots, because qv_hud_order_feedback wraps its writes, hence the bound of 8 on the loop.
bool qv_order_rain_ring_label(const QvHudState *s, i32 cloud, i32 *label)
{
    const QvHudOrders &o = s->orders;
    for (u32 i = 0; i < qv_count(o.rain_ring_count, 8); i++)
        if (o.rain_ring[i] == cloud) {
            *label = o.rain_ring_labels[i];
            return true;
        }
    return false;
}

// Does not end a confirm wait or the wait for a gust's direction itself: with the pin gone
// qv_hud_confirm_wait_check releases the first, and aim_once clears the second once the tool is
// not the wind.
void qv_hud_put_down(QvHudState *s, QvGame *g)
{
    s->orders.pinned = 0;
    qv_hud_drop_aim(g);
    g->preview_active = 0;
}

// The pin falls on a change either way. The rings of released clouds are emptied on entering the
// running phase, so they outlast the end of a shift, while a half-set gust ends on leaving it.
void qv_order_phase_changed(QvHudState *s, const QvGame *g)
{
    s->orders.pinned = 0;
    if (g->phase == QV_PHASE_RUNNING) s->orders.rain_ring_count = 0;
    if (g->phase != QV_PHASE_RUNNING) s->orders.wind_await_direction = 0;
}

void qv_order_input_begin(QvHudState *s, const QvGame *g, bool modal)
{
    QvHoverHold &h = s->orders.hover;
    // A cloud held from earlier frames must not carry over to another tool, a modal or a phase
    // without aiming. last_tool is the tool of the previous call, so the hold is emptied once per
    // change and can build up again after it.
    if (g->phase != QV_PHASE_RUNNING || modal || (i32)g->preview_active != s->orders.last_tool ||
        qv_inspect_filing_unseen(s, g)) {
        h.cloud = -1;
        h.x = h.y = 0;
        h.age = 0;
    }
    s->orders.last_tool = (i32)g->preview_active;
}

void qv_order_track_filings(QvHudState *s, QvGame *g)
{
    // Filings that went down are only noted. When they grew, the closing forecast was made without
    // the new order: it is marked incomplete, its run is stopped and a rebuild is asked for.
    if (g->filings == s->orders.filed_orders_seen) return;
    bool grew = g->filings > s->orders.filed_orders_seen;
    s->orders.filed_orders_seen = g->filings;
    if (grew) {
        g->closing.complete = 0;
        g->proj_closing.running = 0;
        g->closing_rebuild = 1;
    }
}

// ---- tools and the pin ----

void qv_hud_select_tool(QvHudState *s, QvGame *g, i32 tool)
{
    s->orders.wind_await_direction = 0;
    // Choosing the tool already in hand puts it down.
    if (tool == (i32)g->preview_active) {
        s->orders.pinned = 0;
        qv_hud_drop_aim(g);
        g->preview_active = 0;
        return;
    }
    i32 cost = qv_tool_cost(tool), left = qv_ip_left(g);
    if (left >= cost) {
        s->orders.pinned = 0;
        // Taking up a tool stops a running advance; putting one down (tool 0) does not.
        if (tool != 0) qv_hud_stop_advance(g);
        qv_hud_drop_aim(g);
        // Anything outside 0..3 ends up as no tool.
        g->preview_active = tool > 3 || tool < 0 ? 0 : (u32)tool;
        return;
    }
    Allocator a = frame_scratch();
    toast_string(s, fmt_alloc(&a, "Not enough Intervention Points: % needs % IP, you have %.", qv_tool_name(tool), cost, left),
                 1, "! DECLINED");
}

// Also called every frame for an order already pinned, which renews its forecast request. The pin
// holds the order as it was clicked, not where the pointer is now.
void qv_hud_pin_order(QvHudState *s, QvGame *g, const QvOrder *o)
{
    QvOrder order = *o; // o may be the pinned order itself
    const QvOrder &p = s->orders.pinned_order;
    // Exact float comparison is enough: a renewed pin passes back the very values stored.
    bool same = p.kind == order.kind && p.cloud == order.cloud && p.aim_x == order.aim_x && p.aim_y == order.aim_y &&
                p.dir_x == order.dir_x && p.dir_y == order.dir_y;
    // Only a different order, or a first pin, ends a confirm wait. If renewing the same pin
    // released it too, the wait would be over on the next frame's aim, before its forecast could
    // come in.
    if (!s->orders.pinned || !same) qv_hud_release_confirm(s, g);
    s->orders.pinned_order = order;
    s->orders.pinned = 1;
    qv_hud_stop_advance(g);
    preview(g, order);
    g->preview_details.aim_target = 1;
}

// Unlike qv_hud_put_down this keeps the tool in hand, so the player can aim again straight away,
// and it releases the confirm wait at once.
void qv_hud_cancel_aim(QvHudState *s, QvGame *g)
{
    s->orders.pinned = 0;
    s->orders.wind_await_direction = 0;
    qv_hud_drop_aim(g);
    qv_hud_release_confirm(s, g);
}

// ---- the hovered cloud ----

i32 qv_hud_hovered_cloud(QvHudState *s, const QvHudFrame *f)
{
    QvHoverHold &h = s->orders.hover;
    // One pick per build, shared by all callers. The stamp is the build count plus one: a pick at
    // count 41 stamps 42, so a second call in that build returns the stored result, and the next
    // build, at count 42, finds the hold unbroken. At 43 the stamp would be stale and the hold is
    // emptied.
    if (h.stamp == s->counts.builds + 1) return h.result;
    auto empty = [&h]() {
        h.cloud = -1;
        h.x = h.y = 0;
        h.age = 0;
    };
    if (h.stamp != s->counts.builds) empty(); // a build went by without a pick
    h.stamp = s->counts.builds + 1;
    // While a modal has the frame, the input to read is the one kept in turns, not the frame's
    // own.
    const JxInputState *in = s->turns.modal_this_frame ? &s->turns.modal_input : f->input;
    f32 px = in ? in->cursor_x : 0, py = in ? in->cursor_y : 0;
    // A panel under the pointer ends the hold outright, so leaving the panel does not bring the
    // old cloud back.
    if (s->pointer.over) {
        empty();
        h.result = -1;
        return -1;
    }
    i32 id = qv_pick_cloud(f->scene, f->camera, f->game, px, py, f->width, f->height);
    if (id != -1) {
        h.cloud = id;
        h.x = px;
        h.y = py;
        h.age = 0;
    } else if (h.cloud != -1) {
        // Off every cloud the last one stays hovered for a moment: until the summed dt passes 0.6,
        // or the pointer is farther than the hold radius from where it last hit. The radius is 16
        // px at 1080 lines and 21.3 px at 1440.
        h.age += f->dt;
        if (h.age > 0.6f || distance(px, py, h.x, h.y) > hold_radius(f)) empty();
    }
    // A held cloud may have gone from the world meanwhile; callers get -1 rather than its old id.
    if (h.cloud != -1 && !qv_cloud_by_id(&f->game->world, h.cloud)) empty();
    h.result = h.cloud;
    return h.result;
}

// ---- aiming ----

struct AimInput {
    f32 px, py;
    // click is a left press of this frame off the panels; cell_hit is set only off the panels too.
    bool click, cell_hit, over; // over: the pointer is on a panel
    // Meaningful only when cell_hit is set.
    f32 point[2];               // the pointed map point
};

// Whether a click at the pointer would be declined as outside the county, with the tool in hand:
// in the window, off the map and off the panels, and for a gust's new centre off every cloud too.
// The click and the word before it both ask this.
static bool outside_county(const QvHudState *s, const QvHudFrame *f, const AimInput &in)
{
    bool in_window = in.px >= 0 && in.py >= 0 && in.px < (f32)f->width && in.py < (f32)f->height;
    if (in.cell_hit || in.over || !in_window) return false;
    const QvGame *g = f->game;
    // With a lens pinned, aim_sun ignores a click off the map, so there is nothing to warn of.
    // Rain does not get a warning here at all: what it needs is a cloud, not a map point.
    if (g->preview_active == QV_TOOL_SUN) return !s->orders.pinned;
    // While the button holds a new gust centre, the release decides, not a click.
    if (g->preview_active != QV_TOOL_WIND || g->preview_details.wind_centre) return false;
    if (s->orders.wind_await_direction) return true;
    // A cloud can be under the pointer where no ground cell is, and a centre may be set on it.
    // With a gust pinned the click is declined without a word.
    return !s->orders.pinned && qv_pick_cloud(f->scene, f->camera, g, in.px, in.py, f->width, f->height) == -1;
}

// Unpinned, the hovered cloud is previewed and a click pins it. Pinned, a click on the same cloud
// confirms, a click on another moves the pin there, and a click on none confirms only close to the
// last click.
static void aim_rain(QvHudState *s, QvHudFrame *f, const AimInput &in)
{
    QvGame *g = f->game;
    i32 h = qv_hud_hovered_cloud(s, f);
    if (s->orders.pinned) {
        // The world can lose the cloud while its order is pinned; this has to come before the pin
        // is renewed for a cloud that no longer exists.
        if (!qv_cloud_by_id(&g->world, s->orders.pinned_order.cloud)) {
            qv_hud_cancel_aim(s, g);
            qv_hud_post_toast_cstr(s, "That cloud left the county. The preview was cleared; nothing was spent.", 1, "NOTED");
            return;
        }
        qv_hud_pin_order(s, g, &s->orders.pinned_order);
        g->aimed_cloud = h != -1 ? h : s->orders.pinned_order.cloud;
        if (!in.click) return;
        if (h == s->orders.pinned_order.cloud) {
            qv_hud_confirm_order(s, g);
        } else if (h == -1) {
            // The cloud may have moved from under the pointer since it was clicked, so a second
            // click on the same spot still confirms. Farther off, a click on no cloud does
            // nothing.
            if (distance(in.px, in.py, s->orders.rain_click_at[0], s->orders.rain_click_at[1]) <= hold_radius(f)) qv_hud_confirm_order(s, g);
        } else {
            // The new click spot becomes the one a repeat click is measured from. Moving the pin
            // files nothing.
            s->orders.rain_click_at[0] = in.px;
            s->orders.rain_click_at[1] = in.py;
            QvOrder o{QV_ORDER_RAIN, h, 0, 0, 0, 0};
            qv_hud_pin_order(s, g, &o);
        }
        return;
    }
    g->aimed_cloud = h;
    g->preview_details.aim_target = h != -1;
    if (h != -1) {
        qv_hud_stop_advance(g);
        preview(g, QvOrder{QV_ORDER_RAIN, h, 0, 0, 0, 0}); // hovering previews
    } else {
        g->forecast_requested = 0;
    }
    if (!in.click) return;
    s->orders.rain_click_at[0] = in.px;
    s->orders.rain_click_at[1] = in.py;
    // Set or cleared just above from this frame's hover, so when it is set the pending order is
    // the one for the cloud clicked.
    if (g->forecast_requested) {
        QvOrder o = g->pending_order;
        qv_hud_pin_order(s, g, &o);
    } else {
        qv_hud_post_toast_cstr(s, "Rain Release needs a cloud: hover one, then click.", 1, "! DECLINED");
    }
}

// A click that places the gust centre on the cloud under the pointer or on the map.
static void wind_new_centre(QvHudState *s, QvHudFrame *f, const AimInput &in)
{
    QvGame *g = f->game;
    // Takes the cloud truly under the pointer, not the held one of qv_hud_hovered_cloud: a near
    // miss places the centre on the ground.
    i32 id = qv_pick_cloud(f->scene, f->camera, g, in.px, in.py, f->width, f->height);
    const QvCloud *c = id != -1 ? qv_cloud_by_id(&g->world, id) : nullptr;
    f32 cx, cy;
    u32 cloud = 0;
    if (c) {
        cx = c->x;
        cy = c->y;
        // Keeps the label folded to 0..25, plus 1, so that 0 can mean no cloud. Label 27 gives 2,
        // and label -1 gives 26. Readers subtract the 1 again before asking for the name.
        cloud = (u32)(((c->label % 26) + 26) % 26) + 1;
    } else if (in.cell_hit) {
        cx = in.point[0];
        cy = in.point[1];
    } else {
        if (outside_county(s, f, in)) qv_hud_post_toast_cstr(s, k_outside_county, 1, "! DECLINED");
        return;
    }
    // Only once a centre is found does the earlier pin give way; a declined click leaves it as it
    // was.
    s->orders.pinned = 0;
    qv_hud_release_confirm(s, g);
    g->preview_details.wind_centre = 1;
    g->preview_details.gust_x = cx;
    g->preview_details.gust_y = cy;
    // The pointed point starts on the centre, so the aim has no length on this frame, even when a
    // cloud's position differs from the ground seen under the pointer.
    g->preview_details.point_x = cx;
    g->preview_details.point_y = cy;
    s->orders.wind_dragged = 0;
    s->orders.wind_press[0] = in.px;
    s->orders.wind_press[1] = in.py;
    g->forecast_requested = 0;
    s->orders.wind_cloud = cloud;
}

// A gust takes two points, by either of two ways. Press, drag and release sets centre and
// direction in one go; a plain click sets the centre (wind_centre while the button is held), then
// wind_await_direction waits for a second click. Both end in a pin, which a click near the
// direction point confirms and a click elsewhere replaces with a new centre.
static void aim_wind(QvHudState *s, QvHudFrame *f, const AimInput &in)
{
    QvGame *g = f->game;
    QvPreviewDetails &pd = g->preview_details;
    const JxKeyState &left = (s->turns.modal_this_frame ? &s->turns.modal_input : f->input)->keys[JX_KEY_MOUSE_LEFT];
    if (!pd.wind_centre && !s->orders.wind_await_direction) {
        if (s->orders.pinned) {
            qv_hud_pin_order(s, g, &s->orders.pinned_order);
            if (!in.click) return;
            // The confirming click is measured from the point that gave the direction, not from
            // the centre: within 1.6 map units of it sends the gust.
            if (in.cell_hit && distance(pd.point_x, pd.point_y, s->orders.gust_direction_point[0], s->orders.gust_direction_point[1]) < 1.6f) {
                qv_hud_confirm_order(s, g);
                return;
            }
        } else {
            pd.aim_target = in.cell_hit;
            g->forecast_requested = 0;
            if (!in.click) return;
        }
        wind_new_centre(s, f, in);
        // Released in the same frame: the release happened here, wherever the pointer is by the
        // next frame.
        if (!pd.wind_centre || !left.released) return;
    }

    pd.aim_target = 1;
    // From the centre to the last pointed map point, which stays where it was while the pointer is
    // off the map.
    f32 vx = pd.point_x - pd.gust_x, vy = pd.point_y - pd.gust_y, len = sqrtf(vx * vx + vy * vy);
    // Latched for the whole press: once the pointer has gone 6 px from where it was pressed,
    // coming back does not undo the drag.
    if (distance(in.px, in.py, s->orders.wind_press[0], s->orders.wind_press[1]) >= 6.0f) s->orders.wind_dragged = 1;
    // Length alone is not enough. On a cloud, the ground under a still pointer can lie well away
    // from the cloud's own position, so a plain click would pass for an aim; the pointer has to
    // have moved, or the second click be awaited.
    if (len >= 0.35f && (s->orders.wind_await_direction || s->orders.wind_dragged)) {
        qv_hud_stop_advance(g);
        // The direction is stored with length 1: a centre at (10, 10) and a point at (13, 14) give
        // a length of 5 and the direction (0.6, 0.8). The 0.35 minimum keeps the division away
        // from zero.
        preview(g, QvOrder{QV_ORDER_GUST, 0, pd.gust_x, pd.gust_y, vx / len, vy / len});
    } else {
        g->forecast_requested = 0;
    }
    // Remembers the direction point for the confirming click, then pins the order previewed above.
    auto aimed = [&]() {
        s->orders.gust_direction_point[0] = pd.point_x;
        s->orders.gust_direction_point[1] = pd.point_y;
        QvOrder o = g->pending_order;
        qv_hud_pin_order(s, g, &o);
    };
    if (!s->orders.wind_await_direction) {
        if (left.down && !left.released) return; // dragging
        // The button is up, so the press is over. gust_x and gust_y keep the centre, which the
        // wait for a direction still measures from.
        pd.wind_centre = 0;
        if (g->forecast_requested) {
            aimed();
            if (!qv_coach_teaches_gust(s))
                qv_hud_post_toast_cstr(s, "Gust aimed. Check the amber path, then send it (Enter or click again) or Esc.", 0,
                                       "PREVIEW");
        } else {
            // Released without a usable drag: the centre stands and the next click gives the
            // direction.
            s->orders.wind_await_direction = 1;
            Allocator a = frame_scratch();
            if (s->orders.wind_cloud)
                toast_string(s, fmt_alloc(&a, "Gust centred on %. Now click where it should blow.",
                                          qv_cloud_name(&g->world, (i32)s->orders.wind_cloud - 1, &a)),
                             0, "AIM");
            else
                qv_hud_post_toast_cstr(s, "Gust centre set. Point the way the wind should blow and click again.", 0, "AIM");
        }
        return;
    }
    // Until that click the code above goes on previewing the course towards the pointer.
    if (!in.click) return;
    // Has to be asked before the wait is cleared on the next line, as outside_county decides by
    // that flag.
    bool outside = outside_county(s, f, in);
    s->orders.wind_await_direction = 0;
    // Off the county the pointed map point is where the pointer last was on it: a preview of it
    // is not what this click asked for.
    if (g->forecast_requested && in.cell_hit) {
        aimed();
        if (qv_coach_teaches_gust(s)) qv_toast_dismiss(s);
        else qv_hud_post_toast_cstr(s, "Gust aimed. Check the new course, then send it (Enter or click again).", 0, "PREVIEW");
    } else {
        // A refused direction drops the centre as well, but not the tool: the next click sets a
        // new centre.
        qv_hud_drop_aim(g);
        qv_hud_post_toast_cstr(s,
                               outside ? k_outside_county
                                       : "Click a little away from the gust centre to set its direction.",
                               1, "! DECLINED");
    }
}

// Works as aim_rain does, with a map point in place of a cloud: the point under the pointer is
// previewed, a click pins it, and a second click close by confirms it.
static void aim_sun(QvHudState *s, QvHudFrame *f, const AimInput &in)
{
    QvGame *g = f->game;
    if (s->orders.pinned) {
        qv_hud_pin_order(s, g, &s->orders.pinned_order);
        if (!in.click || !in.cell_hit) return;
        f32 dx = in.point[0] - s->orders.pinned_order.aim_x, dy = in.point[1] - s->orders.pinned_order.aim_y;
        // Less than one map unit from the pinned point confirms. Pinned at (5, 5), a click at
        // (5.6, 5.6) has a squared distance of 0.72 and confirms; one at (6, 5) gives exactly 1
        // and moves the pin instead.
        if (dx * dx + dy * dy < 1.0f) {
            qv_hud_confirm_order(s, g);
        } else {
            QvOrder o{QV_ORDER_SUN, 0, in.point[0], in.point[1], 0, 0};
            qv_hud_pin_order(s, g, &o);
        }
        return;
    }
    g->preview_details.aim_target = in.cell_hit;
    if (in.cell_hit) {
        qv_hud_stop_advance(g);
        preview(g, QvOrder{QV_ORDER_SUN, 0, in.point[0], in.point[1], 0, 0});
    } else {
        g->forecast_requested = 0;
    }
    if (!in.click) return;
    if (g->forecast_requested) {
        QvOrder o = g->pending_order;
        qv_hud_pin_order(s, g, &o);
    } else {
        qv_hud_post_toast_cstr(s, k_outside_county, 1, "! DECLINED");
    }
}

// Acts on one click at most. It gathers what the pointer is on, hands that to the aim of the tool
// in hand, and then works out the outside-the-county word for the state the click left.
static void aim_once(QvHudState *s, QvHudFrame *f, const JxInputState *input)
{
    QvGame *g = f->game;
    AimInput in{};
    in.px = input->cursor_x;
    in.py = input->cursor_y;
    bool over = s->pointer.over != 0;
    if (!over && qv_pick_ground_cell(f->scene, f->camera, in.px, in.py, f->width, f->height, in.point)) {
        // Written only on a hit, so off the map or over a panel the last pointed map point stays.
        g->preview_details.point_x = in.point[0];
        g->preview_details.point_y = in.point[1];
        in.cell_hit = true;
    }
    in.over = over;
    in.click = input->keys[JX_KEY_MOUSE_LEFT].pressed && !over;
    // Only the wind tool has a second click to wait for; any other tool in hand ends that wait.
    if (g->preview_active != QV_TOOL_WIND) s->orders.wind_await_direction = 0;
    switch (g->preview_active) {
    case QV_TOOL_RAIN: aim_rain(s, f, in); break;
    case QV_TOOL_WIND: aim_wind(s, f, in); break;
    case QV_TOOL_SUN: aim_sun(s, f, in); break;
    default: break;
    }
    // Once the click acted: the word answers for the next click at the pointer.
    s->orders.aim_outside_county = outside_county(s, f, in) ? 1 : 0;
}

void qv_hud_aim(QvHudState *s, QvHudFrame *f)
{
    const JxInputState *input = s->turns.modal_this_frame ? &s->turns.modal_input : f->input;
    if (!input) return;
    u32 lefts = jx_input_left_clicks(input);
    if (lefts <= 1) {
        aim_once(s, f, input);
        return;
    }
    // A slow frame's clicks each act where they were pressed, in order, as if each had a frame
    // of its own: every one but the last was let go before the next.
    JxInputState *one = (JxInputState *)arena_alloc(scratch_arena(nullptr), sizeof *one, alignof(JxInputState), 0);
    *one = *input;
    QvHudFrame at = *f;
    at.input = one;
    u32 modal = s->turns.modal_this_frame, over = s->pointer.over;
    // The aiming code takes the modal's input while this flag is set. Cleared, it reads the
    // single-click copy through at.input; left set, it would see the whole frame's input for each
    // click. The flag and pointer.over are put back after the loop.
    s->turns.modal_this_frame = 0;
    u32 seen = 0;
    for (u32 i = 0; i < input->press_order_count; i++) {
        const JxClick &c = input->press_order[i];
        // The press order holds releases and other keys as well; only left presses are replayed.
        if (c.key != JX_KEY_MOUSE_LEFT || c.up) continue;
        seen += 1;
        one->cursor_x = c.x;
        one->cursor_y = c.y;
        JxKeyState &left = one->keys[JX_KEY_MOUSE_LEFT];
        // Each click but the last counts as released in its own turn. The last takes the frame's
        // real release flag, so a drag still held at the end of the frame goes on into the next.
        left = JxKeyState{1, 1, seen < lefts ? 1u : input->keys[JX_KEY_MOUSE_LEFT].released, 1};
        f32 point[2] = {c.x, c.y};
        // The panels are tested at the click's own spot: one click of the frame may be on a panel
        // and the next on the map.
        s->pointer.over = qv_hud_pointer_over_panels(s, point);
        s->orders.hover.stamp = s->counts.builds; // the cloud under this click, picked afresh
        aim_once(s, &at, one);
    }
    s->turns.modal_this_frame = modal;
    s->pointer.over = over;
}

// ---- confirming and filing ----

static void snapshot_shown(QvForecastShown *out, const QvForecast &f)
{
    out->metrics = f.end_readings;
    out->peak = f.end_peak_gauge;
    out->hazards = f.hazards;
    out->outcome = f.outcome;
    out->fail_bits = f.fail_bits;
    out->goal_fail_bits = f.goal_fail_bits;
}

// Files at once when the forecast is for the current moment. When it is slightly old it holds the
// clock and leaves the filing to qv_hud_confirm_wait_check. When there is none for this order it
// only says so and keeps the pin.
void qv_hud_confirm_order(QvHudState *s, QvGame *g)
{
    // Without a pin, confirming takes the previewed order and pins it first, as the wait is
    // released as soon as no pin stands.
    if (!s->orders.pinned) {
        QvOrder o = g->pending_order;
        qv_hud_pin_order(s, g, &o);
    }
    bool exact = g->forecast_requested && qv_forecast_matches(g, &g->pending_order, 1);
    bool near = g->forecast_requested && qv_forecast_matches(g, &g->pending_order, 0);
    // Confirming again during the wait changes nothing: the numbers first confirmed stay the ones
    // compared.
    if (s->orders.confirm.state == QV_CONFIRM_WAITING) return;
    if (near && exact) {
        s->orders.confirm.state = QV_CONFIRM_IDLE;
        qv_hud_file_order(s, g);
    } else if (near) {
        // Shown up to 10 ticks ago: hold the clock and file against a pair made now.
        s->orders.confirm.state = QV_CONFIRM_WAITING;
        snapshot_shown(&s->orders.confirm.shown, g->near_order);
        // A hold may still stand from a revised forecast. Taking it again would read the clock as
        // paused, and the clock would then stay stopped after the order is filed.
        if (!g->revision_hold) {
            // Read before the hold pauses the clock; it is what qv_hud_release_confirm later
            // restores.
            u32 was_running = !g->paused;
            qv_hud_stop_advance(g);
            g->revision_hold = 1;
            g->resume_after_hold = was_running;
            g->paused = 1;
            // Throws the older forecast away, so that the wait ends only on one made with the
            // clock held.
            g->near_order.complete = 0;
            g->near_pending = 0;
        }
    } else {
        qv_hud_post_toast_cstr(s, "Its forecast is still updating. Nothing was filed: confirm once the numbers show.", 0,
                               "NOT YET");
    }
}

// Settles a confirm wait once a forecast for the held moment is in: files if it says what the
// player saw, otherwise keeps the clock held and asks for a second confirm.
void qv_hud_confirm_wait_check(QvHudState *s, QvGame *g)
{
    if (s->orders.confirm.state == QV_CONFIRM_IDLE) return;
    // Also catches a pin or phase that went away elsewhere, as in qv_hud_put_down, so that the
    // clock is not left held.
    if (!s->orders.pinned || g->phase != QV_PHASE_RUNNING) {
        qv_hud_release_confirm(s, g);
        return;
    }
    bool ready = g->forecast_requested && qv_forecast_matches(g, &g->pending_order, 1);
    // In the revised state nothing more happens here: the hold lasts until the player confirms
    // again or the order is dropped.
    if (s->orders.confirm.state != QV_CONFIRM_WAITING || !ready) return;
    const QvForecast &f = g->near_order;
    const QvForecastShown &w = s->orders.confirm.shown;
    bool same = f.outcome == w.outcome && f.fail_bits == w.fail_bits && f.goal_fail_bits == w.goal_fail_bits &&
                !qv_forecast_moved(g, &w.metrics, w.peak, w.hazards, &f.end_readings, f.end_peak_gauge, f.hazards);
    if (same) {
        s->orders.confirm.state = QV_CONFIRM_IDLE;
        qv_hud_file_order(s, g);
        return;
    }
    // Despite the name, revised keeps the numbers the player saw before. The new ones are in
    // near_order, and qv_forecast_revision_text prints the two side by side.
    s->orders.confirm.revised = w.metrics;
    s->orders.confirm.revised_peak = w.peak;
    s->orders.confirm.state = QV_CONFIRM_REVISED;
    qv_hud_post_toast_cstr(s, "The forecast moved since you looked. Nothing was filed: check the new numbers, then confirm again.",
                           0, "REVISED");
}

// The six compared metrics are the goal kinds 0..5 (farms, town, bridge, forest, peak, driest).
static f32 metric_of(const QvGoalReadings *r, f32 peak, u32 kind) { return qv_metric_of_record(r, peak, kind); }

static bool verdict_flips(i32 kind, i32 direction, f32 threshold, const QvGoalReadings *shown, f32 shown_peak,
                          const QvGoalReadings *current, f32 current_peak)
{
    // Kinds past the six compared metrics cannot be read from these records, so they count as
    // unchanged.
    if (kind < 0 || kind > QV_GOAL_DRIEST_DISTRICT) return false;
    QvObjective o{kind, direction, threshold};
    return qv_goal_met(&o, metric_of(shown, shown_peak, (u32)kind)) !=
           qv_goal_met(&o, metric_of(current, current_peak, (u32)kind));
}

// Whether two forecasts differ enough to ask the player again: another set of hazards, a metric
// changed by 1 or more, or a smaller change that crosses a goal's or medal's threshold. A reading
// going from 41.2 to 42.1 moves by only 0.9, yet it counts if a goal sits at 42.
bool qv_forecast_moved(const QvGame *g, const QvGoalReadings *shown, f32 shown_peak, u32 shown_hazards,
                       const QvGoalReadings *current, f32 current_peak, u32 current_hazards)
{
    if (shown_hazards != current_hazards) return true;
    for (u32 k = 0; k <= QV_GOAL_DRIEST_DISTRICT; k++)
        if (fabsf(metric_of(current, current_peak, k) - metric_of(shown, shown_peak, k)) >= 1.0f) return true;
    const QvWorld &w = g->world;
    for (u32 i = 0; i < qv_count(w.goal_count, QV_MAX_GOALS); i++) {
        const QvObjective &o = w.goals[i];
        if (verdict_flips(o.kind, o.direction, o.threshold, shown, shown_peak, current, current_peak)) return true;
    }
    for (u32 tier = QV_MEDAL_COMMENDED; tier <= QV_MEDAL_DISTINGUISHED; tier++) {
        QvMedalCriteria m;
        qv_medal_criteria(&m, w.scenario, tier);
        for (i32 i = 0; i < m.count && i < 3; i++) {
            const QvMedalCriterion &c = m.criteria[i];
            if (verdict_flips(c.kind, c.direction, c.threshold, shown, shown_peak, current, current_peak)) return true;
        }
    }
    return false;
}

// Covers the refusals an order check can give. Codes 7 (forecast not ready) and 8 (filing on its
// own once the forecast is in) are dealt with in qv_hud_file_order and would get an empty text
// here.
const char *qv_order_refusal_text(u32 code, i32 kind)
{
    switch (code) {
    case 1: return "Not enough Intervention Points for that order. Nothing was spent.";
    case 2:
        return kind == QV_ORDER_RAIN ? "Rain Release needs a cloud: hover one, then click." : k_outside_county;
    case 3: return "Pick a tool first (1 Rain, 2 Wind, 3 Sun).";
    case 4: return "The shift is over: no more orders are accepted.";
    case 5: return "The dispatch queue is full. Resume the clock to process orders.";
    case 6: return "That cloud has no moisture left to release.";
    default: return "";
    }
}

static void record_route(QvHudState *s, const QvGame *g, i32 kind)
{
    // The comparison needs both forecasts, without the order (near) and with it (near_order);
    // lacking either, the record is marked unusable by its leading 0.
    if (!g->near.complete || !g->near_order.complete) {
        s->orders.route = QvOrderRoute{0, kind, 0, 0, 0};
        return;
    }
    // Moisture and gauge are with the order minus without it. The path change starts at 0 and
    // stays so when there is no such cloud or no farm to measure to.
    s->orders.route = QvOrderRoute{1, kind, g->near_order.end_readings.farm_moisture - g->near.end_readings.farm_moisture, 0,
                            g->near_order.peak_gauge - g->near.peak_gauge};
    i32 slot = -1;
    for (u32 i = 0; i < QV_MAX_CLOUDS; i++)
        if (g->world.clouds[i].active && g->world.clouds[i].id == 0) {
            slot = (i32)i;
            break;
        }
    f32 target[2];
    // Taken the other way round from the two above, without minus with, so that positive means the
    // order brings the path nearer: 6.0 without and 4.5 with gives 1.5.
    if (slot >= 0 && qv_tile_kind_centroid(g, QV_TILE_FARM, 0, 9, 4, target))
        s->orders.route.path_change = qv_cloud_path_distance(&g->near, (u32)slot, target) -
                               qv_cloud_path_distance(&g->near_order, (u32)slot, target);
}

static void record_closing(QvHudState *s, const QvGame *g)
{
    QvClosingSnapshot &c = s->orders.closing_snapshot;
    // When not valid the other fields keep what an earlier filing left, so readers must look at
    // valid first.
    c.valid = qv_closing_forecast_is_current(g) ? 1 : 0;
    if (!c.valid) return;
    c.tick = (i32)g->world.tick;
    memcpy(c.without_order, g->closing_free.goal_values, sizeof c.without_order);
    memcpy(c.with_order, g->closing_order.goal_values, sizeof c.with_order);
    c.missed_without = g->closing_free.fail_bits | g->closing_free.goal_fail_bits;
    c.missed_with = g->closing_order.fail_bits | g->closing_order.goal_fail_bits;
}

// Turns the pending order into a result code and then settles the HUD by it: 0 filed, 7 forecast
// not ready, 8 handed to auto_file to go out when its forecast is in, and the rest refusals. The
// toast for a filed order comes from qv_hud_order_feedback.
void qv_hud_file_order(QvHudState *s, QvGame *g)
{
    QvOrder o = g->pending_order;
    // Both records describe the forecasts the player decided on, so they are taken before the
    // order is filed and before the aim is dropped.
    record_route(s, g, o.kind);
    record_closing(s, g);
    u32 code;
    // Taken before filing: qv_hud_order_feedback knows a delayed order went through by the count
    // having passed this.
    u32 count = g->filings;
    if (!g->forecast_requested) {
        code = 3;
        g->order_result = 3;
    } else if (g->auto_file) {
        // One order waits for its forecast already: this one is not filed (nor named as filed).
        code = 7;
        g->order_result = 7;
    } else if (qv_forecast_matches(g, &o, 1)) {
        code = qv_file_order(g, &o);
    } else if (qv_forecast_matches(g, &o, 0)) {
        // Only an older forecast is at hand. The order is checked now, so a refusal shows at once
        // instead of after the wait.
        code = qv_order_check(g, &o);
        if (code == 0) {
            g->auto_file_order = o;
            g->auto_file = 1;
            code = 8;
        } else {
            g->order_result = code;
        }
    } else {
        code = 7;
        g->order_result = 7;
    }

    if (code == 7) {
        qv_hud_post_toast_cstr(s, "The forecast for this order is still updating. Nothing was spent.", 0, "WAIT");
        // The pin and the tool stay, so the player can confirm again when the numbers are in.
        qv_hud_release_confirm(s, g);
    } else if (code == 8) {
        s->orders.confirming = QvOrderFeedback{1, o, count};
        s->orders.pinned = 0;
        s->orders.wind_await_direction = 0;
        qv_hud_drop_aim(g);
        g->preview_active = 0;
        qv_hud_release_confirm(s, g);
        qv_hud_post_toast_cstr(s, "Confirming against the current forecast...", 0, "CONFIRMING");
    } else if (code == 0) {
        s->orders.filed = QvOrderFeedback{1, o, count};
        // wind_cloud is left as it is: the toast that follows names the gust's cloud from it.
        s->orders.pinned = 0;
        s->orders.wind_await_direction = 0;
        g->preview_active = 0;
        qv_hud_drop_aim(g);
        qv_hud_release_confirm(s, g);
    } else {
        qv_hud_post_toast_cstr(s, qv_order_refusal_text(code, o.kind), 1, "! DECLINED");
        qv_hud_drop_aim(g);
        qv_hud_release_confirm(s, g);
    }
}

// Turns the toast about an aimed course into a warning while the pinned order is judged worse, and
// takes the warning back when that ends. It acts only while a PREVIEW or WORSE toast shows, so it
// does not replace other news.
void qv_order_verdict_note(QvHudState *s, const QvGame *g)
{
    bool worse_shows = qv_toast_shows(s, "WORSE");
    if (!worse_shows && !qv_toast_shows(s, "PREVIEW")) return;
    QvAimVerdict v;
    // The order matters: v is filled only by qv_aim_verdict, and is read only when that succeeded.
    bool worse = qv_order_pinned(s) && qv_aim_verdict(s, g, &v) && qv_aim_verdict_worse(&v);
    if (!worse) {
        // A course no longer previewed, or no longer called worse, is not the toast's to name.
        if (worse_shows || !qv_order_pinned(s)) qv_toast_dismiss(s);
        return;
    }
    Allocator a = frame_scratch();
    StringBuilder sb;
    sb_create(&sb, 192, &a);
    qv_aim_append_worse(&sb, &v);
    if (s->orders.wind_cloud)
        sb_appendf(&sb, ". Click % again and aim another way, or Esc.",
                   qv_cloud_name(&g->world, (i32)s->orders.wind_cloud - 1, &a));
    else
        sb_append_cstr(&sb, ". Aim it another way, or Esc.");
    // The same warning already up is left standing rather than posted again on each call.
    if (worse_shows && s->toast.length == sb.len && !memcmp(s->toast.text, sb.data, sb.len)) return;
    qv_hud_post_toast(s, sb.data, (u32)sb.len, 1, "WORSE");
}

// Reports what became of the orders sent. A delayed one, once auto_file has let go of it, is
// either passed on to the filed step below in the same call or reported as not filed.
void qv_hud_order_feedback(QvHudState *s, QvGame *g)
{
    qv_toast_follows_clock(s, g);
    if (s->orders.confirming.pending && !g->auto_file) {
        s->orders.confirming.pending = 0;
        // With 3 filings when it was confirmed, 4 or more now means it went through.
        if (g->filings > s->orders.confirming.order_count) {
            s->orders.filed = QvOrderFeedback{1, s->orders.confirming.order, s->orders.confirming.order_count};
        } else {
            qv_hud_post_toast_cstr(s, "The order could not be filed at this moment. Nothing was spent.", 1, "NOTED");
        }
    }
    if (!s->orders.filed.pending) return;
    // Cleared first, so each filing is told once.
    s->orders.filed.pending = 0;
    const QvOrder &o = s->orders.filed.order;
    const char *suffix = g->paused ? " \xC2\xB7 starts when the clock resumes (Space)" : "";
    Allocator a = frame_scratch();
    String text;
    if (o.kind == QV_ORDER_RAIN) {
        // The cloud may be gone by now: the toast then falls back to label 0, and no ring is
        // recorded.
        const QvCloud *c = qv_cloud_by_id(&g->world, o.cloud);
        text = fmt_alloc(&a, "Rain released on % (-% IP)%", qv_cloud_name(&g->world, c ? c->label : 0, &a), 2, suffix);
        if (c) {
            // The ninth release goes to slot 0 again, over the oldest one.
            u32 slot = s->orders.rain_ring_count % 8;
            s->orders.rain_ring[slot] = c->id;
            s->orders.rain_ring_labels[slot] = c->label;
            s->orders.rain_ring_count += 1;
        }
    } else if (o.kind == QV_ORDER_GUST && s->orders.wind_cloud) {
        text = fmt_alloc(&a, "Gust filed on % (-% IP)%", qv_cloud_name(&g->world, (i32)s->orders.wind_cloud - 1, &a), 1, suffix);
    } else {
        text = fmt_alloc(&a, "Order filed: % % (-% IP)%", qv_tool_name(o.kind),
                         qv_place_phrase(&g->world, floorf(o.aim_x), floorf(o.aim_y)), qv_tool_cost(o.kind), suffix);
    }
    toast_string(s, text, 0, "FILED");
    qv_toast_paused_tail(s, suffix);
}

// Lists the metrics that changed since the player looked, old reading first. The text lives in the
// build's scratch memory and is for this build only.
String qv_forecast_revision_text(QvHudBuildContext *ctx)
{
    const QvGame *g = ctx->game;
    const QvConfirmWait &c = ctx->state->orders.confirm;
    const QvForecast &now = g->near_order;
    f32 p = fmaxf(g->world.peak_gauge, g->world.gauge);
    StringBuilder sb;
    sb_create(&sb, 192, &ctx->scratch);
    for (u32 k = 0; k <= QV_GOAL_DRIEST_DISTRICT; k++) {
        f32 before = metric_of(&c.revised, c.revised_peak, k), after = metric_of(&now.end_readings, now.end_peak_gauge, k);
        if (k == QV_GOAL_PEAK_GAUGE) {
            // A peak cannot end below the one already reached, so both sides are raised to it.
            // With 50 reached, forecasts of 48 and 49.5 both read 50 and are not listed as a
            // change.
            before = fmaxf(c.revised_peak, p);
            after = fmaxf(now.end_peak_gauge, p);
        }
        // The same limit of 1 that qv_forecast_moved applies to a metric.
        if (fabsf(after - before) < 1.0f) continue;
        // The two readings as the goals panel prints them beside the goal of their kind.
        const QvObjective *goal = qv_find_objective(&g->world, k);
        auto shown = [&](f32 v) {
            return goal ? qv_format_goal_value_near(g->world.scenario, goal, v, &ctx->scratch)
                        : qv_format_metric(&ctx->scratch, k, v);
        };
        sb_appendf(&sb, "%% % \xE2\x86\x92 %", sb_len(&sb) ? "; " : "", qv_goal_short_label(g->world.scenario, k),
                   shown(before), shown(after));
    }
    // Nothing is listed when only a hazard changed or a smaller shift crossed a threshold, so the
    // reason is given in words.
    if (!sb_len(&sb)) sb_append_cstr(&sb, "A goal, medal tier or hazard it predicts changed");
    return String{sb_data(&sb), (u32)sb_len(&sb)};
}
