// hud-shot --walk: the guided first shift as a player plays it, from the title card to the
// results, with the real simulation and the game's own frame (its turns of the input, the modal
// capture, the HUD's input, the planning camera, the tick, the cloud names before the build),
// doing what each card asks: keys, clicks on the clouds and the farms, the pointer left where the
// last click put it (the notes keep off that pointer only, as in the game). Every frame is held
// to what the guide promises: its card and the floating notes leave the cloud, its name, its tag
// and the aimed course its words name in view (and the card the desk pieces they name), no note
// lies on the card, and a goal's place name stands whenever its point is on screen clear of the
// panels, with no other label over it. Storm B's aim is tried every way in view until the guide
// calls one better, which must exist; the top bar keeps one height while the guide's desk stands
// at one stage; the shift must end with the river in its banks.
#include "hud_shot.h"

#include "fakes/hud_fakes.h"
#include "lib/thread_context.h"
#include "os/os_log.h"
#include "support/png_file.h"
#include "weather/hud/qv_hud_coach.h"
#include "weather/hud/qv_hud_desk.h"
#include "weather/hud/qv_hud_forecast.h"
#include "weather/hud/qv_hud_front.h"
#include "weather/hud/qv_hud_kit.h"
#include "weather/hud/qv_hud_note_place.h"
#include "weather/hud/qv_hud_overlay.h"
#include "weather/hud/qv_hud_play.h"
#include "weather/hud/qv_hud_results.h"
#include "entrypoint/jx_engine.h"
#include "weather/qv_app.h"
#include "weather/rules/qv_query.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <array>
#include <map>
#include <string>

void hud_shot_window_size(u32 width, u32 height);

namespace {

struct Walk {
    UISystem *ui;
    QvAppState *app; // the game's state block: its camera, game, HUD, scene and input
    Camera *camera;
    QvPresentCamera *block;
    QvGame *game;
    QvHudState *state;
    QvPresent *scene;
    JxInputState *in;
    f32 pointer[2]; // where the walk's pointer is
    QvHudPanelCall toast; // the game's toast, called after the walk's check (walk_toast)
    u32 width, height;
    f32 dt;
    ShotTarget *target; // pictures of the steps, or null
    const char *out;
    u32 pictures;
    // A picture of each step once it has stood a moment, and again once it holds an aimed order:
    // what was pictured, what the frame stands at and for how long, and what the next frame must
    // still stand at to be pictured.
    u32 pictured, standing, wanted;
    f32 standing_time;
    bool snap; // the next frame is drawn and written (a fault's)
    // Which districts' points lay under a panel as the build found the layout: the names are placed
    // against the panels as last laid out, and a sliding toast moves between the two.
    u32 covered_before;
    // Faults by their kind, with the first one's whole line and time, and how many frames; a fault
    // counts from its third frame running: a label reads where the names and panels stood in the
    // last build, and a card fading in moves a little every frame.
    std::map<std::string, u32> seen;
    std::vector<std::string> order, kinds;
    std::map<std::string, u32> running, this_frame;
    // The top bar's height at the guide's desk stage it was last seen at (a stage is ~0u before
    // the shift runs).
    u32 bar_stage;
    f32 bar_height;
};

LayoutElementId indexed(const char *name, u32 index)
{
    return layout_hash_string(LayoutString{0, (i32)strlen(name), name}, index, 0x9E3779B9u);
}

void write_picture(Walk *w)
{
    std::vector<u8> pixels = shot_read_pixels(w->target);
    char path[512];
    const QvGame *g = w->game;
    QvCoachStep step = g->phase == QV_PHASE_RUNNING ? w->state->coach.step : QV_COACH_STEP_NONE;
    snprintf(path, sizeof path, "%s/walk-%02u-%s.png", w->out, w->pictures++,
             g->phase == QV_PHASE_CLOSED ? "results" : qv_coach_row(step).name);
    if (pixels.empty() || !png_write(path, (int)w->width, (int)w->height, 4, pixels.data()))
        fprintf(stderr, "hud-shot: could not write %s\n", path);
}

// The county painted under the map's labels, for the pictures.
void painted_map_labels(QvHudBuildContext *ctx)
{
    shot_paint_county(ctx);
    qv_hud_map_labels(ctx);
}

// The step and whether it holds an aimed order, and the full desk's last form (RAIN AGAIN).
u32 picture_key(const Walk *w)
{
    const QvHudState *st = w->state;
    if (w->game->phase != QV_PHASE_RUNNING) return 0;
    bool late = qv_coach_rain_again_cloud(st) >= 0;
    return 2 * st->coach.step + (st->orders.pinned || late ? 1 : 0);
}

Walk *g_walk;

// The game's planning view, framed on the part of the window the HUD leaves free and steered by
// the guide, is the camera the HUD projects and picks with. Which goal places lie under a panel
// is read here, as the build finds the layout.
void walk_camera(QvPresent *scene, Camera *camera, const JxInputState *input, u32 captured, f32 dt, u32 width,
                 u32 height)
{
    qv_present_camera_update(scene, camera, input, captured, dt, width, height);
    hud_fake_use_camera(camera, width, height);
    Walk *w = g_walk;
    w->covered_before = 0;
    const QvHudLabels &labels = w->state->labels;
    for (u32 i = 0; i < labels.goal_place_count && i < JX_COUNTOF(labels.goal_place_points); i++) {
        const f32 *p = labels.goal_place_points[i];
        QvHudRect at{p[0] - 1, p[1] - 1, 2, 2};
        if (qv_hud_rect_over_panels(&at)) w->covered_before |= 1u << labels.goal_place_districts[i];
    }
}

void no_present(QvPresent *, const Camera *, const QvGame *, f32, f32) {}
void no_audio(QvAudioDirector *, AssetSystem *, const QvGame *, const QvHudState *, const QvAudioCamera *,
              const QvAudioControls *, const JxInputState *, f32)
{
}
u64 no_clock(void) { return 0; }

const QvFrameCalls k_walk_calls = {walk_camera,    qv_hud_input, qv_tick,      no_present, ui_begin_frame,
                                   qv_hud_panel_backdrops, qv_hud_frame, ui_end_frame, no_audio,   no_clock,
                                   ui_begin_turn};

// One frame as the game runs it (qv_app_game_frame); then the frame's key and click edges end.
void frame(Walk *w)
{
    TempScope scope = temp_scope_begin(scratch_arena(nullptr));
    gpu_begin_frame();
    g_walk = w;
    JxEngineContext ctx{};
    ctx.dt = w->dt;
    ctx.width = w->width;
    ctx.height = w->height;
    qv_app_game_frame(w->app, &ctx, 0, &k_walk_calls);
    // A step's picture is of that step: not of the next one a key of this frame began.
    bool wanted = w->target && w->wanted != ~0u && w->wanted == picture_key(w);
    bool snap = (w->snap && w->target) || wanted;
    if (snap) shot_draw(w->target, w->ui, w->camera);
    else shot_rasterise_glyphs(w->ui);
    gpu_end_frame();
    if (snap) write_picture(w);
    if (wanted) w->pictured = w->wanted;
    w->snap = false;
    w->wanted = ~0u;
    temp_scope_end(scope);
    for (JxKeyState &k : w->in->keys) {
        k.pressed = 0;
        k.presses = 0;
        k.released = 0;
    }
    w->in->press_order_count = 0;
}

void key(Walk *w, JxKey k)
{
    JxKeyState &s = w->in->keys[k];
    s.pressed = 1;
    s.presses = 1;
    s.down = 1;
    frame(w);
    s.down = 0;
    s.released = 1;
}

// The pointer arrives, the button goes down a frame later and up the frame after; it stays there,
// and rests there as each frame ends, as a player's pointer does.
void click(Walk *w, const f32 p[2])
{
    w->in->cursor_x = w->in->rest_x = w->pointer[0] = p[0];
    w->in->cursor_y = w->in->rest_y = w->pointer[1] = p[1];
    frame(w);
    JxKeyState &b = w->in->keys[JX_KEY_MOUSE_LEFT];
    b.pressed = 1;
    b.presses = 1;
    b.down = 1;
    w->in->press_order[w->in->press_order_count++] = JxClick{JX_KEY_MOUSE_LEFT, p[0], p[1], 0};
    frame(w);
    b.down = 0;
    b.released = 1;
    frame(w);
}

bool cloud_at(const Walk *w, i32 id, f32 out[2])
{
    const QvCloud *c = qv_cloud_by_id(&w->game->world, id);
    if (!c) return false;
    hud_fake_project(w->camera, vec3{8 * c->x, 30, 8 * c->y}, w->width, w->height, out);
    return out[0] >= 0 && out[1] >= 0 && out[0] < (f32)w->width && out[1] < (f32)w->height;
}

bool farms_at(const Walk *w, f32 out[2])
{
    f32 farms[2];
    if (!qv_tile_kind_centroid(w->game, QV_TILE_FARM, 0, 9, 4, farms)) return false;
    hud_fake_project(w->camera, qv_grid_to_world(w->game, farms, 0), w->width, w->height, out);
    return true;
}

// A fault of a moment (what a click did), noted at once; kind as for fault.
void fault_now(Walk *w, const std::string &kind, const std::string &line)
{
    auto it = w->seen.find(kind);
    if (it != w->seen.end()) {
        it->second++;
        return;
    }
    w->seen[kind] = 1;
    w->kinds.push_back(kind);
    w->snap = w->target != nullptr; // a picture of the fault's next frame
    const QvWorld &world = w->game->world;
    u32 length = world.shift_ticks ? world.shift_ticks : (u32)QV_SHIFT_TICKS;
    u32 left = world.tick < length ? (length - world.tick) / 10 : 0;
    char at[48];
    snprintf(at, sizeof at, " (first at %u:%02u left)", left / 60, left % 60);
    w->order.push_back(line + at);
}

// kind: the fault without its coordinates, which change by the pixel from frame to frame.
void fault(Walk *w, const std::string &kind, const std::string &line)
{
    if (w->this_frame.count(kind)) return;
    auto run = w->running.find(kind);
    u32 frames = w->this_frame[kind] = run == w->running.end() ? 1 : run->second + 1;
    if (frames >= 3) fault_now(w, kind, line);
}

// The game's toast, after a check that the pointers the notes keep off are where the walk's pointer
// is: notes kept off a pointer the player does not have are not placed as in the game.
void walk_toast(QvHudBuildContext *ctx)
{
    Walk *w = g_walk;
    f32 points[QV_NOTE_POINTS][2];
    u32 pointers = 0;
    qv_note_pointer_points(ctx, points, QV_NOTE_POINTS, &pointers);
    for (u32 i = 0; i < pointers; i++) {
        if (fabsf(points[i][0] - w->pointer[0]) < 0.5f && fabsf(points[i][1] - w->pointer[1]) < 0.5f) continue;
        char line[128];
        snprintf(line, sizeof line, "the notes keep off a pointer at (%.0f %.0f), where the pointer (%.0f %.0f) is not",
                 points[i][0], points[i][1], w->pointer[0], w->pointer[1]);
        fault_now(w, "notes off a pointer the player has not", line);
    }
    if (w->toast) w->toast(ctx);
}

bool meets(const QvHudRect &a, const QvHudRect &b)
{
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

// A goal's place name stands whenever its point is on screen clear of the panels and cards, and
// no other label (a tag, a cloud's name) lies on it.
void check_goal_names(Walk *w)
{
    const QvHudState *st = w->state;
    const QvHudLabels &labels = st->labels;
    for (u32 i = 0; i < labels.goal_place_count && i < JX_COUNTOF(labels.goal_place_points); i++) {
        const f32 *p = labels.goal_place_points[i];
        if (p[0] < 0 || p[1] < 0 || p[0] >= (f32)w->width || p[1] >= (f32)w->height) continue;
        QvHudRect at{p[0] - 1, p[1] - 1, 2, 2};
        u32 d = labels.goal_place_districts[i];
        if (qv_hud_rect_over_panels(&at) || ((w->covered_before >> d) & 1u)) continue;
        // Every spot a name may take by its point may lie under panels (a toast, a card beside it):
        // what is held here is that no label takes its place, so a name with a panel within its
        // reach may be gone.
        f32 s = qv_hud_scale(w->width, w->height, st->text_size).ui_scale;
        QvHudRect reach{p[0] - 90 * s, p[1] - 40 * s, 180 * s, 100 * s};
        QvHudRect name;
        bool name_drawn = qv_hud_box(indexed("QvWorldTag", d), &name) && name.width > 0;
        if (!name_drawn && qv_hud_rect_over_panels(&reach)) continue;
        char line[160];
        if (!name_drawn) {
            snprintf(line, sizeof line, "the name of goal place %u is not drawn though its point (%.0f %.0f) is in view",
                     d, p[0], p[1]);
            fault(w, "name " + std::to_string(d) + " not drawn", line);
            continue;
        }
        for (u32 k = 0; k < labels.mark_count && k < JX_COUNTOF(labels.marks); k++) {
            u32 rank = labels.marks[k].rank;
            if (rank == QV_LABEL_CLOUD_NAME || rank == QV_LABEL_FORECAST_END) continue; // the clouds' labels below
            const QvHudRect &t = labels.marks[k].box;
            if (fabsf(t.x - name.x) < 1 && fabsf(t.y - name.y) < 1) continue; // the name itself
            if (!meets(t, name)) continue;
            snprintf(line, sizeof line, "a map tag (%.0f %.0f %.0f x %.0f) lies on the name of goal place %u (%.0f %.0f)",
                     t.x, t.y, t.width, t.height, d, name.x, name.y);
            fault(w, "tag on name " + std::to_string(d), line);
        }
        for (u32 s = 0; s < QV_MAX_CLOUDS; s++) {
            QvHudRect b;
            if (!qv_hud_box(indexed("QvWorldLabel", 1000 + s), &b) || !(b.width > 0) || !meets(b, name)) continue;
            snprintf(line, sizeof line, "a cloud's name (%.0f %.0f %.0f x %.0f) lies on the name of goal place %u (%.0f %.0f)",
                     b.x, b.y, b.width, b.height, d, name.x, name.y);
            fault(w, "cloud name on name " + std::to_string(d), line);
        }
    }
}

// The guide's card, once it has stood a moment at its step, against what its words name.
void check_frame(Walk *w)
{
    if (w->game->phase != QV_PHASE_RUNNING) return;
    const QvHudState *st = w->state;
    // A card that waits (Storm B due's, its first second) is checked once it has stood a moment.
    if (st->coach.step_time >= qv_coach_step_row(st).card_after + 0.3f) {
        ShotGuide guide{};
        shot_read_guide(&guide, w->game, st, w->camera, w->width, w->height);
        std::vector<std::string> found;
        shot_check_guide(&found, guide);
        for (const std::string &f : found) {
            std::string kind;
            bool number = false;
            for (char c : f) {
                bool digit = (c >= '0' && c <= '9') || c == '-' || c == '.';
                if (!digit || !number) kind += digit ? '#' : c;
                number = digit;
            }
            fault(w, std::string("step ") + qv_coach_step_row(st).name + ": " + kind, f);
        }
    }
    check_goal_names(w);
    // The toast hides no button in view.
    QvHudRect toast;
    if (qv_hud_box(qv_hud_id("QvToast"), &toast) && toast.width > 0 && toast.height > 0)
        for (u32 i = 0; i < QV_HUD_BUTTON_COUNT; i++) {
            QvHudRect b;
            if (!qv_hud_box(qv_hud_button_id(i), &b) || !(b.width > 0) || !(b.height > 0) || !meets(toast, b)) continue;
            char line[192];
            snprintf(line, sizeof line, "the toast (%.0f %.0f %.0f x %.0f) lies on %s (%.0f %.0f %.0f x %.0f)", toast.x,
                     toast.y, toast.width, toast.height, qv_hud_button_name(i), b.x, b.y, b.width, b.height);
            fault(w, std::string("toast on ") + qv_hud_button_name(i), line);
        }
    QvHudRect bar;
    u32 stage = qv_coach_desk_stage(st);
    if (qv_hud_box(qv_hud_id("QvTopBar"), &bar)) {
        if (stage == w->bar_stage && fabsf(bar.height - w->bar_height) > 0.5f) {
            char line[120];
            snprintf(line, sizeof line, "the top bar went from %.1f to %.1f px high within the desk's stage %u",
                     w->bar_height, bar.height, stage);
            fault_now(w, "top bar height", line);
        }
        w->bar_stage = stage;
        w->bar_height = bar.height;
    }
    u32 key = picture_key(w);
    w->standing_time = key == w->standing ? w->standing_time + w->dt : 0;
    w->standing = key;
    if (w->target && w->standing_time >= 0.8f && key != w->pictured) w->wanted = key;
    w->running.swap(w->this_frame);
    w->this_frame.clear();
}

// Frames until pred holds, each checked; false past the limit.
template <class F> bool run_until(Walk *w, F pred, u32 frames)
{
    for (u32 i = 0; i < frames; i++) {
        if (pred()) return true;
        frame(w);
        check_frame(w);
    }
    return pred();
}

void run(Walk *w, f32 seconds)
{
    u32 n = (u32)(seconds / w->dt + 0.5f);
    for (u32 i = 0; i < n; i++) {
        frame(w);
        check_frame(w);
    }
}

bool forecast_ready(const Walk *w)
{
    const QvGame *g = w->game;
    return g->forecast_requested && qv_forecast_matches(g, &g->pending_order, 0) && qv_order_forecast_ready(g);
}

// The points a player may aim a gust from Storm B at (its middle at storm) as the desk stands:
// in each of 16 ways from it, at one, two and three halves of its disc's radius past its rim,
// those of the county that lie in the window, off the desk and off the guide's card as it stands
// and as it stood (before).
std::vector<std::array<f32, 2>> aim_ways(const Walk *w, const f32 storm[2], const QvHudRect &before)
{
    std::vector<std::array<f32, 2>> out;
    const QvCloud *c = qv_cloud_by_id(&w->game->world, 1);
    if (!c) return out;
    f32 rim[2];
    hud_fake_project(w->camera, vec3{8 * c->x + qv_cloud_body_radius(*c), 30, 8 * c->y}, w->width, w->height, rim);
    f32 r = hypotf(rim[0] - storm[0], rim[1] - storm[1]);
    QvHudRect card{};
    bool has_card = qv_hud_box(qv_hud_id("QvCoach"), &card) && card.width > 0;
    auto under = [](const QvHudRect &b, f32 x, f32 y) {
        return x >= b.x && x < b.x + b.width && y >= b.y && y < b.y + b.height;
    };
    for (f32 past : {0.5f, 1.0f, 1.5f})
        for (u32 way = 0; way < 16; way++) {
            f32 a = (f32)way * 0.39269908f;
            f32 x = storm[0] + cosf(a) * (1 + past) * r, y = storm[1] + sinf(a) * (1 + past) * r;
            f32 at[2] = {x, y}, cell[2];
            if (x < 0 || y < 0 || x >= (f32)w->width || y >= (f32)w->height || (has_card && under(card, x, y)) ||
                under(before, x, y) || qv_hud_pointer_over_panels(w->state, at) ||
                !qv_pick_ground_cell(w->scene, w->camera, x, y, w->width, w->height, cell))
                continue;
            out.push_back({x, y});
        }
    return out;
}

// Plays the guide's steps as its cards ask; false (with the step it stuck at) when a step does not
// end as the card says it will.
bool play(Walk *w, std::string *stuck)
{
    QvGame *g = w->game;
    QvHudState *st = w->state;
    auto step = [&] { return st->coach.step; };
    char line[96];
    for (u32 guard = 0; guard < 400 && g->phase != QV_PHASE_CLOSED; guard++) {
        QvCoachStep s = g->phase == QV_PHASE_RUNNING ? step() : QV_COACH_STEP_NONE;
        f32 p[2], q[2];
        switch (s) {
        case QV_COACH_STEP_NONE:
            if (g->phase == QV_PHASE_BOARD || g->phase == QV_PHASE_BRIEFING) key(w, JX_KEY_ENTER);
            run_until(w, [&] { return g->phase == QV_PHASE_RUNNING; }, 60);
            run(w, 0.5f);
            break;
        case QV_COACH_STEP_WELCOME:
        case QV_COACH_STEP_GRAB_WIND:
            run(w, 1);
            key(w, JX_KEY_2);
            break;
        case QV_COACH_STEP_AIM_GUST:
            run(w, 2); // the card as it stands before the player aims
            if (!cloud_at(w, 0, p) || !farms_at(w, q)) break;
            click(w, p);
            run(w, 0.3f);
            click(w, q);
            if (run_until(w, [&] { return st->orders.pinned && forecast_ready(w) && st->coach.eta_with >= 0; }, 100)) {
                run(w, 1); // the card and tags of the aimed gust, read
                key(w, JX_KEY_ENTER);
            } else {
                key(w, JX_KEY_ESCAPE);
                key(w, JX_KEY_ESCAPE);
            }
            run_until(w, [&] { return step() != QV_COACH_STEP_AIM_GUST || !st->orders.pinned; }, 60);
            break;
        case QV_COACH_STEP_WATCH_CLOUD_A:
        case QV_COACH_STEP_RAIN_FALLS:
        case QV_COACH_STEP_STORM_DUE: {
            bool storm = s == QV_COACH_STEP_STORM_DUE;
            // FAST-FORWARD  Enter, where the card offers it.
            if (storm && qv_coach_enter_key(st, g) != 0 && st->coach.step_time > 1.5f) key(w, JX_KEY_ENTER);
            run_until(w, [&] { return step() != s; }, storm ? 30 : 40);
            break;
        }
        case QV_COACH_STEP_TAKE_RAIN:
            run(w, 1);
            key(w, JX_KEY_1);
            break;
        case QV_COACH_STEP_CLICK_CLOUD_A:
            run(w, 1);
            if (cloud_at(w, 0, p)) click(w, p); // the pointer stays where the click left it
            run_until(w, [&] { return step() != QV_COACH_STEP_CLICK_CLOUD_A; }, 30);
            break;
        case QV_COACH_STEP_CHECK_RAIN:
            if (run_until(w, [&] { return step() != QV_COACH_STEP_CHECK_RAIN || forecast_ready(w); }, 100) &&
                step() == QV_COACH_STEP_CHECK_RAIN) {
                run(w, 1);
                QvGoalReadings none = g->near.end_readings, with = g->near_order.end_readings;
                if (with.farm_moisture - none.farm_moisture >= 1) key(w, JX_KEY_ENTER);
                else {
                    key(w, JX_KEY_ESCAPE); // "Esc to cancel and let it drift closer"
                    run(w, 2);
                }
            }
            run_until(w, [&] { return step() != QV_COACH_STEP_CHECK_RAIN; }, 60);
            break;
        case QV_COACH_STEP_FULL_DESK:
            run(w, 1.2f);
            key(w, JX_KEY_ENTER); // SHOW ALL  Enter
            // The last form, read once the guide's verdict on a second rain stands.
            run_until(w,
                      [&] {
                          return step() != QV_COACH_STEP_FULL_DESK ||
                                 (qv_coach_desk_filled(st) && st->coach.preview_state >= 2);
                      },
                      60);
            run(w, 1);
            key(w, JX_KEY_ENTER); // TO STORM B  Enter
            run_until(w, [&] { return step() != QV_COACH_STEP_FULL_DESK; }, 30);
            break;
        case QV_COACH_STEP_EXPERIMENT:
            // Before any key: the card as it first stands, under the pointer where the rain's click
            // left it.
            run(w, 2);
            key(w, JX_KEY_2);
            run(w, 0.5f);
            if (cloud_at(w, 1, p)) {
                click(w, p);
                run(w, 0.3f);
                // Where it should blow, as a player tries it: points of the county in view in 16 ways
                // from Storm B, past its rim, aimed at in turn until the guide calls the aim better.
                // In view: off the desk, and off the card as it stands while the player aims and as
                // it stands reading an aim. The step must leave one in view.
                std::vector<std::array<f32, 2>> ways = aim_ways(w, p, QvHudRect{});
                QvHudRect reading{};
                if (!ways.empty()) {
                    click(w, ways[0].data());
                    if (st->orders.pinned && run_until(w, [&] { return forecast_ready(w); }, 100)) run(w, 1);
                    qv_hud_box(qv_hud_id("QvCoach"), &reading);
                    key(w, JX_KEY_ESCAPE);
                    if (st->orders.pinned || g->preview_active != QV_TOOL_WIND) key(w, JX_KEY_2);
                    run(w, 0.3f);
                    click(w, p);
                    run(w, 0.3f);
                    ways = aim_ways(w, p, reading);
                }
                bool found = false, better = false;
                for (const auto &way : ways) {
                    q[0] = way[0];
                    q[1] = way[1];
                    if (!st->orders.wind_await_direction) {
                        // "Click Storm B again and aim another way."
                        key(w, JX_KEY_ESCAPE);
                        if (st->orders.pinned || g->preview_active != QV_TOOL_WIND) key(w, JX_KEY_2);
                        run(w, 0.3f);
                        click(w, p);
                        run(w, 0.3f);
                    }
                    click(w, q);
                    found = st->orders.pinned &&
                            run_until(w, [&] { return forecast_ready(w) && qv_closing_forecast_is_current(g); }, 200);
                    if (!found) continue;
                    run(w, 1);
                    better = qv_aim_reads_better(st, g);
                    if (better) break;
                }
                if (!better)
                    fault_now(w, "step experiment: no better aim in view",
                              "step experiment: no aim the guide calls better can be made in view (" +
                                  std::to_string(ways.size()) + " ways tried)");
                if (found && st->orders.pinned) {
                    // The toast asks for Enter or a click again: the click, where the pointer rests.
                    QvHudRect card;
                    if (qv_hud_box(qv_hud_id("QvCoach"), &card) && q[0] >= card.x && q[0] < card.x + card.width &&
                        q[1] >= card.y && q[1] < card.y + card.height)
                        fault_now(w, "step experiment: card under the pointer",
                                  "step experiment: the card came to rest under the pointer after the aim");
                    u32 filed = g->filings;
                    click(w, q);
                    if (g->filings != filed + 1 || step() == QV_COACH_STEP_ENDED)
                        fault_now(w, "step experiment: click again",
                                  "step experiment: the click again the toast asks for did not send the gust");
                }
            }
            run_until(w, [&] { return step() != QV_COACH_STEP_EXPERIMENT; }, 40);
            if (step() == QV_COACH_STEP_EXPERIMENT) {
                key(w, JX_KEY_ESCAPE);
                key(w, JX_KEY_ESCAPE);
                key(w, JX_KEY_ENTER); // I'LL HANDLE IT  Enter
            }
            break;
        case QV_COACH_STEP_CHANCE:
            run(w, 1);
            key(w, JX_KEY_1);
            run(w, 0.3f);
            if (cloud_at(w, st->coach.gap_cloud, p)) {
                click(w, p);
                if (run_until(w, [&] { return forecast_ready(w); }, 100)) {
                    run(w, 1);
                    key(w, JX_KEY_ENTER);
                }
            }
            run_until(w, [&] { return step() != QV_COACH_STEP_CHANCE; }, 40);
            if (step() == QV_COACH_STEP_CHANCE) {
                key(w, JX_KEY_ESCAPE);
                key(w, JX_KEY_ESCAPE);
            }
            break;
        case QV_COACH_STEP_WATCHING:
        case QV_COACH_STEP_ENDED:
        case QV_COACH_STEP_COUNT: // the desk is the player's: 4x to the end
            while (g->speed < 4) key(w, JX_KEY_EQUALS);
            if (g->paused) key(w, JX_KEY_SPACE);
            run(w, 2);
            break;
        }
        // The steps that wait on the clock (or are the player's) may stand for long.
        bool waits = s == QV_COACH_STEP_NONE || s == QV_COACH_STEP_WATCHING || s == QV_COACH_STEP_ENDED ||
                     s == QV_COACH_STEP_STORM_DUE || s == QV_COACH_STEP_WATCH_CLOUD_A || s == QV_COACH_STEP_RAIN_FALLS;
        if (g->phase == QV_PHASE_RUNNING && step() == s && !waits && guard > 300) {
            snprintf(line, sizeof line, "the walk stuck at step %s", qv_coach_row(s).name);
            *stuck = line;
            return false;
        }
    }
    if (g->phase != QV_PHASE_CLOSED) {
        snprintf(line, sizeof line, "the shift never closed (step %s)", qv_coach_row(step()).name);
        *stuck = line;
        return false;
    }
    return true;
}

} // namespace

u32 shot_walk(UISystem *ui, Camera *camera, QvPresentCamera *block, ShotTarget *target, u32 text_size,
              const char *out, std::vector<std::string> *faults)
{
    u32 walks = 0;
    i32 level = os_log_min_level();
    os_log_set_min_level(2); // the HUD's INFO lines of every frame are not the walk's report
    for (u32 k = 0; k < shot_size_count(); k++) {
        const ShotSize size = *shot_size_at(k);
        const u32 ts = size.text_size;
        if (target && (size.width != target->width || size.height != target->height || ts != text_size)) continue;
        Walk w{};
        w.target = target;
        w.out = out;
        w.pictured = w.standing = w.wanted = w.bar_stage = ~0u;
        w.ui = ui;
        w.block = block;
        w.width = size.width;
        w.height = size.height;
        w.dt = 0.1f;
        hud_shot_window_size(w.width, w.height);
        ui->width = w.width;
        ui->height = w.height;
        w.app = (QvAppState *)calloc(1, sizeof(QvAppState));
        if (!w.app) {
            faults->push_back("out of memory");
            return walks;
        }
        w.app->ui = ui;
        w.camera = &w.app->camera;
        w.game = &w.app->game;
        w.state = &w.app->hud;
        w.scene = &w.app->present;
        w.in = &w.app->input;
        hud_fake_camera(w.camera, block, w.width, w.height);
        w.scene->ready = 1;
        qv_present_camera_init(w.scene);
        w.scene->free_view_rect = qv_hud_free_view_rect;
        CameraDesc cd{}; // as the game starts it
        cd.position = vec3{80, 150, 200};
        cd.target = vec3{80, 0, 48};
        cd.fov = 35.0f;
        camera_init(w.camera, &cd);
        w.camera->near_plane = 0.5f;
        w.camera->far_plane = 1200.0f;
        qv_open_case_file(w.game, 0);
        w.game->scripted = 1; // nothing is saved
        w.game->phase = QV_PHASE_BOARD;
        qv_hud_init(w.state, ui, w.game, ts, 0);
        w.state->scripted = 1;
        qv_hud_game_panels(&qv_hud_panels);
        if (target) qv_hud_panels.map_labels = painted_map_labels;
        w.toast = qv_hud_panels.toast;
        qv_hud_panels.toast = walk_toast;
        w.in->cursor_x = w.in->cursor_y = w.in->rest_x = w.in->rest_y = w.pointer[0] = w.pointer[1] = -1000;
        w.in->last_device = JX_DEVICE_MOUSE_KEYBOARD;
        frame(&w);
        std::string stuck;
        bool played = play(&w, &stuck);
        if (target && w.game->phase == QV_PHASE_CLOSED) {
            for (u32 i = 0; i < 40; i++) frame(&w); // the review settles
            w.snap = true;
            frame(&w);
        }
        walks++;
        char where[64];
        snprintf(where, sizeof where, "walk %ux%u --text-size %u: ", w.width, w.height, ts);
        for (u32 i = 0; i < w.order.size(); i++) {
            char count[32];
            snprintf(count, sizeof count, ", %u frames", w.seen[w.kinds[i]] + 2);
            faults->push_back(where + w.order[i] + count);
        }
        // The guide's cards followed lead the shift through with the river kept in its banks.
        const QvWorld &world = w.game->world;
        if (played && world.stats.flood_ticks > 0)
            faults->push_back(std::string(where) + "the river flooded for " + std::to_string(world.stats.flood_ticks) +
                              " ticks (peak gauge " + std::to_string((i32)world.peak_gauge) + ")");
        if (!played) faults->push_back(where + stuck);
        else printf("hud-shot: %sclosed with outcome %d, %u orders filed\n", where, (int)w.game->world.outcome, w.game->filings);
        *camera = w.app->camera; // the tool's camera ends where the walk left it
        free(w.app);
    }
    os_log_set_min_level(level);
    return walks;
}
