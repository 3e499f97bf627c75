// hud-shot: draws a HUD page to a PNG, headless on any Vulkan device.
//     hud-shot --page NAME [--case N] [--size WxH] [--text-size I] [--frames N] [--coach-step STEP] [--check]
//              --out FILE
//     hud-shot --sweep
//     hud-shot --help
// Exit codes: 0 written, 1 the device, the UI or the file failed (or the validation layer
// reported errors), 2 a bad command line (nothing written), 3 --check or --sweep found layout
// faults (each on stderr; the PNG is written).
#include "hud_shot.h"

#include "weather/hud/qv_hud_coach.h"
#include "weather/hud/qv_hud_overlay.h"
#include "weather/hud/qv_hud_play.h"

#include "engine/gpu/gpu_vulkan.h"
#include "fakes/hud_fakes.h"
#include "lib/multicore_runtime.h"
#include "lib/thread_context.h"
#include "support/png_file.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>


void hud_shot_window_size(u32 width, u32 height);

static const ShotPage *g_page;
static void build_page(QvHudBuildContext *ctx) { g_page->build(ctx); }
// The guide's step held through the page's frames (none: not held) and its step time.
static QvCoachStep g_hold_step;
static f32 g_hold_time;

// Every spring the last frame moved has come to rest: fades and slides are over.
static bool springs_at_rest(const UISystem *ui)
{
    const UIAnimTable &t = ui->anim;
    for (u32 i = 0; i < t.count; i++)
        if (t.slots[i].key && t.slots[i].last_frame == t.frame && t.slots[i].velocity != 0) return false;
    return true;
}

// A page as the game shows it: set up, then frames until the requested count has run and every
// fade-in has ended (a picture mid-fade is one no player reads), at most k_settle_frames more.
static const u32 k_settle_frames = 600;

// Frame n (from 1) of a page in the game's frame order as far as the HUD takes part: requests,
// the pointer test, the tick, the UI frame around the HUD build, then the GPU frame. Returns
// whether it is the page's last. With a target only the last is drawn: no earlier frame is read,
// and drawing them all cost most of a picture on a software device. Without one, the layout alone
// is checked.
static bool run_frame(QvGame *game, QvHudState *state, QvHudFrame *frame, ShotTarget *target, Camera *camera,
                      u32 n, u32 frames)
{
    // Where the guide holds the game's view the page's camera looks down on the point it holds.
    const QvPresent *scene = frame->scene;
    if (scene && scene->coach_hold)
        hud_fake_camera_over(camera, frame->camera, frame->width, frame->height, scene->goal_target[0],
                             scene->goal_target[2]);
    TempScope scope = temp_scope_begin(scratch_arena(nullptr));
    // The UI uploads glyph pages while its frame begins: inside the GPU frame, as in the game.
    gpu_begin_frame();
    qv_apply_requests(game);
    f32 point[2] = {frame->input->cursor_x, frame->input->cursor_y};
    state->pointer.over = qv_hud_pointer_over_panels(state, point);
    qv_hud_input(state, frame);
    if (g_hold_step != QV_COACH_STEP_NONE) shot_coach_hold(state, g_hold_step, g_hold_time);
    qv_tick(game, frame->dt);
    ui_begin_frame(frame->ui, frame->input, frame->dt);
    qv_hud_frame(state, frame);
    ui_end_frame(frame->ui);
    qv_hud_note_layout(state, frame->ui);
    bool last = n >= frames && (springs_at_rest(frame->ui) || n >= frames + k_settle_frames);
    if (target && last) shot_draw(target, frame->ui, camera);
    else if (target) shot_rasterise_glyphs(frame->ui);
    gpu_end_frame();
    temp_scope_end(scope);
    return last;
}

struct ShotRun {
    UISystem *ui;
    ShotTarget *target; // null: layout only
    Camera *camera;
    QvPresentCamera *camera_block;
};

// Desk pieces a step's words read, which its card leaves in view whatever the guide's own list
// holds: aiming the gust sends the player to the forecast's Cloud A row, under its head.
struct StepDesk {
    QvCoachStep step;
    const char *piece;
};
static const StepDesk k_step_desk[] = {{QV_COACH_STEP_AIM_GUST, "QvForecastHead"},
                                       {QV_COACH_STEP_AIM_GUST, "QvRouteBlock"}};

// Where the step's cloud and farms lie on screen, as the guide sees them: under a desk panel, not
// under the floating notes, which keep off them.
static bool under_desk_panel(const QvHudState *state, const f32 p[2])
{
    for (u32 v = 0; v < QV_HUD_PANEL_COUNT; v++) {
        QvHudRect b;
        if (v == QV_PANEL_COACH || v == QV_PANEL_TOAST || !(state->panel_mask_prev & (1u << v)) || !qv_hud_box(qv_hud_panel_id(v), &b)) continue;
        if (p[0] >= b.x && p[0] < b.x + b.width && p[1] >= b.y && p[1] < b.y + b.height) return true;
    }
    return false;
}

void shot_note_named(ShotGuide *guide, const QvGame *game, const QvHudState *state, const QvPresentCamera *camera,
                       u32 width, u32 height)
{
    guide->named_count = 0;
    guide->cloud_tag_due = guide->cloud_tag_drawn = false;
    guide->cloud_name_due = false;
    guide->cloud_name = QvHudRect{};
    guide->cloud_disc[2] = 0;
    guide->cloud_tag = guide->course_end = QvHudRect{};
    guide->arrival_tag_due = guide->arrival_tag_drawn = false;
    // What the step's words ask the player to click or read on the map, as the checks' own list
    // names it (not the guide's row, whose traits the card's placement reads): its cloud (RAIN
    // AGAIN's is the cloud the guide's verdict names, else Cloud A again), the farms, and whether
    // it tags the cloud.
    const ShotStepNames names = shot_step_names(guide->step);
    const bool tagged = names.tag, named_farms = names.farms;
    i32 id = names.cloud == QV_COACH_CLOUD_A         ? 0
             : names.cloud == QV_COACH_CLOUD_STORM_B ? 1
             : names.cloud == QV_COACH_CLOUD_GAP     ? state->coach.gap_cloud
             : names.cloud == QV_COACH_CLOUD_RAIN_AGAIN ? qv_coach_rain_again_cloud(state)
                                                        : -1;
    if (names.cloud != QV_COACH_CLOUD_NONE) {
        i32 slot = qv_coach_cloud_slot(&game->world, id);
        QvCloud c;
        f32 p[2];
        if (slot >= 0 && qv_cloud_display_state(game, (u32)slot, &c)) {
            f32 at[3] = {8 * c.x, 30, 8 * c.y};
            bool hidden = false;
            if (qv_project_to_screen(camera, at, width, height, p)) {
                hidden = under_desk_panel(state, p);
                guide->named[guide->named_count] = id == 1 ? "Storm B" : "its cloud";
                guide->named_at[guide->named_count][0] = p[0];
                guide->named_at[guide->named_count++][1] = p[1];
                guide->cloud_name_due = !hidden;
                QvHudRect b;
                if (qv_hud_box(layout_hash_string(LayoutString{0, 12, "QvWorldLabel"}, 1000 + (u32)slot, 0x9E3779B9u), &b) &&
                    b.width > 0)
                    guide->cloud_name = b;
                if (qv_hud_box(layout_hash_string(LayoutString{0, 12, "QvWorldLabel"}, 2000 + (u32)slot, 0x9E3779B9u), &b) &&
                    b.width > 0)
                    guide->course_end = b;
                // The disc a click on the cloud picks: its widest reach on screen across the ground.
                f32 rim[3] = {8 * c.x + qv_cloud_body_radius(c), 30, 8 * c.y}, e[2];
                if (!hidden && qv_project_to_screen(camera, rim, width, height, e)) {
                    guide->cloud_disc[0] = p[0];
                    guide->cloud_disc[1] = p[1];
                    guide->cloud_disc[2] = hypotf(e[0] - p[0], e[1] - p[1]);
                }
            }
            f32 top[3] = {8 * c.x, 39, 8 * c.y};
            // A cloud whose middle a desk panel hides has no place for its tag by it.
            if (tagged && !hidden && qv_project_to_screen(camera, top, width, height, p)) {
                guide->cloud_tag_due = true;
                QvHudRect b;
                guide->cloud_tag_drawn =
                    qv_hud_box(layout_hash_string(LayoutString{0, 10, "QvWorldTag"}, (u32)(42 + id), 0x9E3779B9u), &b) &&
                    b.width > 0;
                if (guide->cloud_tag_drawn) guide->cloud_tag = b;
            }
        }
        f32 farms[2];
        // Once the gust is aimed the card reads where Cloud A now reaches the farms: its tag there.
        if (guide->step == QV_COACH_STEP_AIM_GUST && state->orders.pinned && game->forecast_requested &&
            qv_forecast_matches(game, &game->pending_order, 0) && qv_cloud_farm_eta(game, &game->near_order, 0, farms) >= 0) {
            vec3 w = qv_grid_to_world(game, farms, 0.5f);
            f32 at[3] = {w.x, w.y, w.z};
            if (qv_project_to_screen(camera, at, width, height, p) && !under_desk_panel(state, p)) {
                guide->arrival_tag_due = true;
                QvHudRect b;
                guide->arrival_tag_drawn =
                    qv_hud_box(layout_hash_string(LayoutString{0, 10, "QvWorldTag"}, 40, 0x9E3779B9u), &b) && b.width > 0;
            }
        }
        if (named_farms && qv_tile_kind_centroid(game, QV_TILE_FARM, 0, 9, 4, farms)) {
            vec3 w = qv_grid_to_world(game, farms, 0.5f);
            f32 at[3] = {w.x, w.y, w.z};
            if (qv_project_to_screen(camera, at, width, height, p)) {
                guide->named[guide->named_count] = "the farms";
                guide->named_at[guide->named_count][0] = p[0];
                guide->named_at[guide->named_count++][1] = p[1];
            }
        }
    }
}

void shot_read_guide(ShotGuide *guide, const QvGame *game, const QvHudState *state, const QvPresentCamera *camera,
                     u32 width, u32 height)
{
    QvHudRect card;
    guide->step = game->phase == QV_PHASE_RUNNING ? state->coach.step : QV_COACH_STEP_NONE;
    guide->drawn = qv_hud_box(qv_hud_id("QvCoach"), &card) && card.width > 0;
    guide->covers = state->coach.card.covers != 0;
    guide->card = card;
    const char *names[8];
    u32 n = qv_coach_kept_clear(state, names, 8);
    guide->kept_count = 0;
    for (u32 i = 0; i < n; i++) {
        QvHudRect b;
        if (!qv_hud_box(qv_hud_id(names[i]), &b) || b.width <= 0 || b.height <= 0) continue;
        guide->kept[guide->kept_count] = names[i];
        guide->kept_box[guide->kept_count++] = b;
    }
    for (const StepDesk &d : k_step_desk) {
        bool listed = false;
        for (u32 i = 0; i < guide->kept_count; i++) listed = listed || strcmp(guide->kept[i], d.piece) == 0;
        QvHudRect b;
        if (d.step != guide->step || listed || guide->kept_count >= 8 || !qv_hud_box(qv_hud_id(d.piece), &b) ||
            b.width <= 0 || b.height <= 0)
            continue;
        guide->kept[guide->kept_count] = d.piece;
        guide->kept_box[guide->kept_count++] = b;
    }
    shot_note_named(guide, game, state, camera, width, height);
    guide->note_count = 0;
    for (const char *name : {"QvToast", "QvOrderResult", "QvFirstRain"}) {
        QvHudRect b;
        if (!qv_hud_box(qv_hud_id(name), &b) || !(b.width > 0) || !(b.height > 0)) continue;
        guide->note[guide->note_count] = name;
        guide->note_box[guide->note_count++] = b;
    }
    const QvHudLabels &labels = state->labels;
    guide->tag_count = 0;
    for (u32 i = 0; i < labels.mark_count && i < JX_COUNTOF(labels.marks) && guide->tag_count < JX_COUNTOF(guide->tags); i++)
        guide->tags[guide->tag_count++] = QvHudTagMark{labels.marks[i].box, {labels.marks[i].point[0], labels.marks[i].point[1]}};
    guide->label_count = 0;
    auto note = [&](const char *name, u32 index, const char *what, bool late) {
        QvHudRect b;
        if (guide->label_count >= 40 ||
            !qv_hud_box(layout_hash_string(LayoutString{0, (i32)strlen(name), name}, index, 0x9E3779B9u), &b) ||
            !(b.width > 0))
            return;
        guide->labels[guide->label_count] = b;
        guide->label_late[guide->label_count] = late;
        guide->label_what[guide->label_count++] = what;
    };
    for (u32 i = 0; i < 64; i++)
        note("QvWorldTag", i,
             i < 6                ? "a place name"
             : i == 53            ? "the farms' moisture label"
             : i >= 40 && i < 50  ? "a guide's tag"
                                  : "a map tag",
             false);
    for (u32 s = 0; s < QV_MAX_CLOUDS; s++) {
        note("QvWorldLabel", 1000 + s, "a cloud's name", true);
        note("QvWorldLabel", 2000 + s, "a cloud's forecast end", true);
    }
}

static bool play_page(const ShotRun &run, const ShotPage *page, u32 case_file, QvCoachStep coach_step, u32 width,
                      u32 height, u32 text_size, u32 frames, ShotGuide *guide)
{
    g_page = page;
    hud_shot_window_size(width, height);
    run.ui->width = width; // the layout's size: the sweep lays out every size on one target
    run.ui->height = height;
    hud_fake_camera(run.camera, run.camera_block, width, height);
    QvGame *game = (QvGame *)calloc(1, sizeof(QvGame));
    QvHudState *state = (QvHudState *)calloc(1, sizeof(QvHudState));
    QvPresent *scene = (QvPresent *)calloc(1, sizeof(QvPresent));
    bool ok = game && state && scene;
    if (ok) {
        // The planning view the guide steers from is the page's camera.
        scene->planning_target[0] = 80, scene->planning_target[2] = 48;
        scene->planning_distance = 160;
        qv_open_case_file(game, case_file);
        game->scripted = 1;
        qv_hud_init(state, run.ui, game, text_size, 1);
        // The page's set-up may put panels into the table.
        qv_hud_panels = QvHudPanels{};
        qv_hud_play_panels(&qv_hud_panels);
        qv_hud_panels.settings = build_page;
        page->setup(game, state);
        g_hold_step = QV_COACH_STEP_NONE;
        if (coach_step != QV_COACH_STEP_NONE) {
            g_hold_time = shot_coach_step(game, state, coach_step);
            g_hold_step = coach_step;
        }

        QvAudioDirector audio{};
        JxInputState input{};
        input.cursor_x = input.cursor_y = -1000; // away from every control
        QvHudFrame frame{run.ui, &input, game, scene, &audio, run.camera_block, width, height, 1.0f / 60};
        for (u32 n = 1; !run_frame(game, state, &frame, run.target, run.camera, n, frames); n++) {
        }
        shot_read_guide(guide, game, state, run.camera_block, width, height);
        g_hold_step = QV_COACH_STEP_NONE;
    }
    free(scene);
    free(state);
    free(game);
    return ok;
}

// Every map tag stands at the point it labels, and no map label lies on another: one of them
// would be hidden.
static void check_tags(std::vector<std::string> *faults, const ShotGuide &guide)
{
    char line[192];
    for (u32 i = 0; i < guide.label_count; i++)
        for (u32 j = i + 1; j < guide.label_count; j++) {
            // The HUD's tags keep off a cloud's labels as laid out a frame before: while the
            // camera glides they meet by that frame's glide, which at the game's frame rate is a
            // pixel or two and at the walk's tenth of a second up to 8 (within the two labels'
            // padding and leading, no letter hidden). Labels of one build keep strictly apart.
            const f32 e = guide.label_late[i] || guide.label_late[j] ? 8 : 1;
            const QvHudRect &a = guide.labels[i], &b = guide.labels[j];
            if (!(a.x + e < b.x + b.width && b.x + e < a.x + a.width && a.y + e < b.y + b.height && b.y + e < a.y + a.height))
                continue;
            snprintf(line, sizeof line, "%s (%.0f %.0f %.0f x %.0f) and %s (%.0f %.0f %.0f x %.0f) lie on one another",
                     guide.label_what[i], a.x, a.y, a.width, a.height, guide.label_what[j], b.x, b.y, b.width, b.height);
            faults->push_back(line);
        }
    for (u32 i = 0; i < guide.tag_count; i++) {
        const QvHudTagMark &t = guide.tags[i];
        if (qv_hud_tag_at_point(t.box, t.point)) continue;
        snprintf(line, sizeof line, "a map tag (%.0f %.0f %.0f x %.0f) stands away from its point (%.0f %.0f)", t.box.x,
                 t.box.y, t.box.width, t.box.height, t.point[0], t.point[1]);
        faults->push_back(line);
    }
}

// The guide shows a card at every step but the first rain's watch, free play and its end; a card
// never covers what its step names (on the desk or on the map) nor a banner, even where it found
// no free place, and the tag it puts over its cloud is drawn.
void shot_check_guide(std::vector<std::string> *faults, const ShotGuide &guide)
{
    const char *step = qv_coach_row(guide.step).name;
    char line[192];
    shot_check_step_row(faults, qv_coach_row(guide.step));
    check_tags(faults, guide);
    if (qv_coach_row(guide.step).card == QV_COACH_CARD_NONE) return;
    if (!guide.drawn) {
        snprintf(line, sizeof line, "the guide's card is not drawn at step %s", step);
        faults->push_back(line);
        return;
    }
    const QvHudRect &c = guide.card;
    for (u32 i = 0; i < guide.kept_count; i++) {
        const QvHudRect &k = guide.kept_box[i];
        if (!(c.x < k.x + k.width && k.x < c.x + c.width && c.y < k.y + k.height && k.y < c.y + c.height)) continue;
        snprintf(line, sizeof line, "the guide's card (%.0f %.0f %.0f x %.0f) at step %s covers %s, which it must leave in view",
                 c.x, c.y, c.width, c.height, step, guide.kept[i]);
        faults->push_back(line);
    }
    for (u32 i = 0; i < guide.named_count; i++) {
        const f32 *p = guide.named_at[i];
        if (!(p[0] >= c.x && p[0] < c.x + c.width && p[1] >= c.y && p[1] < c.y + c.height)) continue;
        snprintf(line, sizeof line, "the guide's card (%.0f %.0f %.0f x %.0f) at step %s lies on %s (%.0f %.0f), which its words name",
                 c.x, c.y, c.width, c.height, step, guide.named[i], p[0], p[1]);
        faults->push_back(line);
    }
    const QvHudRect &n = guide.cloud_name;
    if (guide.cloud_name_due && !(n.width > 0)) {
        snprintf(line, sizeof line, "the name of the cloud step %s names is not drawn", step);
        faults->push_back(line);
    } else if (guide.cloud_name_due && c.x < n.x + n.width && n.x < c.x + c.width && c.y < n.y + n.height &&
               n.y < c.y + c.height) {
        snprintf(line, sizeof line, "the guide's card (%.0f %.0f %.0f x %.0f) at step %s lies on the name of the cloud its words name",
                 c.x, c.y, c.width, c.height, step);
        faults->push_back(line);
    }
    // No floating note and no card lies on what the step names: its cloud's disc, its name, its
    // tag, and where the aimed course ends.
    auto meets = [](const QvHudRect &a, const QvHudRect &b) {
        return b.width > 0 && a.x + 1 < b.x + b.width && b.x + 1 < a.x + a.width && a.y + 1 < b.y + b.height &&
               b.y + 1 < a.y + a.height;
    };
    // The card, with no room beside the whole disc, may lie on its rim.
    auto on_disc = [&](const QvHudRect &a, f32 part) {
        const f32 *d = guide.cloud_disc;
        f32 dx = fmaxf(fmaxf(a.x - d[0], d[0] - (a.x + a.width)), 0), dy = fmaxf(fmaxf(a.y - d[1], d[1] - (a.y + a.height)), 0);
        return d[2] > 0 && dx * dx + dy * dy < part * d[2] * part * d[2];
    };
    for (u32 i = 0; i <= guide.note_count; i++) {
        const QvHudRect &b = i < guide.note_count ? guide.note_box[i] : c;
        const char *what = i < guide.note_count ? guide.note[i] : "the guide's card";
        const char *named = on_disc(b, i < guide.note_count ? 1.0f : QV_COACH_DISC_CLEAR)                                              ? "the disc of the cloud it names"
                            : guide.cloud_name_due && meets(b, guide.cloud_name) ? "the name of the cloud it names"
                            : meets(b, guide.cloud_tag)                          ? "the tag over the cloud it names"
                            : meets(b, guide.course_end)                         ? "where the aimed course ends"
                                                                                 : nullptr;
        // A note on the card hides its words or its buttons.
        if (!named && i < guide.note_count && meets(b, c)) named = "the guide's card";
        if (!named) continue;
        snprintf(line, sizeof line, "%s (%.0f %.0f %.0f x %.0f) at step %s lies on %s", what, b.x, b.y, b.width, b.height,
                 step, named);
        faults->push_back(line);
    }
    if (guide.cloud_tag_due && !guide.cloud_tag_drawn) {
        snprintf(line, sizeof line, "the guide's tag over its cloud is not drawn at step %s", step);
        faults->push_back(line);
    }
    if (guide.arrival_tag_due && !guide.arrival_tag_drawn) {
        snprintf(line, sizeof line, "the guide's tag where the gust brings Cloud A to the farms is not drawn at step %s",
                 step);
        faults->push_back(line);
    }
}

// The layout check of the last frame. The frame's own texts stay in the first scratch arena, whose
// scope has ended: the check allocates in the second, so it never writes over what it reads.
static void check_last_frame(std::vector<std::string> *faults, u32 width, u32 height, u32 text_size,
                             const ShotGuide &guide)
{
    Allocator frame;
    arena_allocator(&frame, scratch_arena(nullptr));
    TempScope scope = temp_scope_begin(scratch_arena(&frame));
    Allocator a;
    arena_allocator(&a, scope.arena);
    shot_check_layout(faults, width, height, qv_hud_scale(width, height, text_size).ui_scale, guide.covers, &a);
    temp_scope_end(scope);
}

// The check over every page of the sweep, each at the sweep's window and text sizes; a fault line
// names its page. Layout only: nothing is drawn.
static u32 sweep(const ShotRun &run, std::vector<std::string> *faults)
{
    u32 n = 0;
    for (u32 i = 0; i < shot_sweep_count(); i++) {
        const ShotSweepEntry *e = shot_sweep_at(i);
        for (u32 k = 0; k < shot_size_count(); k++) {
            const ShotSize z = *shot_size_at(k);
            ShotGuide guide{};
            if (!play_page(run, shot_find_page(e->page), e->case_file, e->coach_step, z.width, z.height, z.text_size,
                           12, &guide)) {
                faults->push_back("out of memory");
                return n;
            }
            n++;
            std::vector<std::string> found;
            check_last_frame(&found, z.width, z.height, z.text_size, guide);
            shot_check_guide(&found, guide);
            char where[96];
            bool held = e->coach_step != QV_COACH_STEP_NONE;
            snprintf(where, sizeof where, "%s --case %u%s%s %ux%u --text-size %u: ", e->page, e->case_file,
                     held ? " --coach-step " : "", held ? qv_coach_row(e->coach_step).name : "", z.width, z.height,
                     z.text_size);
            for (const std::string &f : found) faults->push_back(where + f);
        }
    }
    return n;
}

int main(int argc, char **argv)
{
    ShotOptions o;
    char error[512]; // room for the page list a refusal names
    if (!shot_parse_args(argc, argv, &o, error, sizeof error)) {
        fprintf(stderr, "hud-shot: %s\n", error);
        shot_print_usage(stderr);
        return 2;
    }
    if (o.help) {
        shot_print_usage(stdout);
        return 0;
    }

    static ThreadContext tctx;
    alignas(64) static Barrier barrier{};
    tctx_create(&tctx, 0, 1, nullptr, nullptr, JX_MB(256), JX_MB(1));
    tctx.barrier = &barrier; // the font runtimes rasterise on the lanes: here the one lane
    tctx_bind(&tctx);
    GpuInitDesc gd{};
    if (!gpu_init(&gd)) {
        fprintf(stderr, "hud-shot: no Vulkan device\n");
        return 1;
    }
    ShotTarget target{};
    if (!shot_target_create(&target, o.width, o.height)) {
        fprintf(stderr, "hud-shot: could not make a %ux%u target\n", o.width, o.height);
        return 1;
    }
    hud_shot_window_size(o.width, o.height);
    UIInitDesc ud{};
    ud.render_target = target.target;
    ud.font_cache_dir = ""; // a snapshot leaves nothing in the user's folders
    ud.max_glyphs = 16384; // the game's glyph buffer: a full page draws from its first frame
    ud.initial_glyphs = 8192;
    UISystem *ui = ui_create(&ud, nullptr);
    if (!ui || !ui->initialised || !shot_attach_ui(&target, ui)) {
        fprintf(stderr, "hud-shot: the UI system did not start\n");
        return 1;
    }

    Camera camera{};
    QvPresentCamera camera_block{};
    hud_fake_camera(&camera, &camera_block, o.width, o.height);
    // Start-up, as the game's title frames: the HUD's glyphs are rasterised and uploaded before the
    // page's first frame.
    for (u32 i = 0; i < 64; i++) {
        gpu_begin_frame();
        JxInputState idle{};
        ui_begin_frame(ui, &idle, 1.0f / 60);
        u32 pending = qv_hud_warm_glyphs(ui);
        ui_end_frame(ui);
        shot_rasterise_glyphs(ui);
        gpu_end_frame();
        if (!pending) break;
    }

    if (o.sweep) {
        std::vector<std::string> faults;
        u32 n = sweep(ShotRun{ui, nullptr, &camera, &camera_block}, &faults);
        for (const std::string &f : faults) fprintf(stderr, "hud-shot: check: %s\n", f.c_str());
        printf("hud-shot: sweep: %u pages checked, %zu faults\n", n, faults.size());
        return faults.empty() ? 0 : 3;
    }

    if (o.walk) {
        std::vector<std::string> faults;
        u32 n = shot_walk(ui, &camera, &camera_block, o.out ? &target : nullptr, o.text_size, o.out, &faults);
        for (const std::string &f : faults) fprintf(stderr, "hud-shot: check: %s\n", f.c_str());
        printf("hud-shot: walk: %u shifts played, %zu faults\n", n, faults.size());
        return faults.empty() ? 0 : 3;
    }

    ShotGuide guide{};
    if (!play_page(ShotRun{ui, &target, &camera, &camera_block}, shot_find_page(o.page), o.case_file, o.coach_step, o.width,
                   o.height, o.text_size, o.frames, &guide)) {
        fprintf(stderr, "hud-shot: out of memory\n");
        return 1;
    }
    std::vector<std::string> faults;
    if (o.check) {
        check_last_frame(&faults, o.width, o.height, o.text_size, guide);
        shot_check_guide(&faults, guide);
        for (const std::string &f : faults) fprintf(stderr, "hud-shot: check: %s\n", f.c_str());
    }
    std::vector<u8> pixels = shot_read_pixels(&target);
    if (pixels.empty() || !png_write(o.out, (int)o.width, (int)o.height, 4, pixels.data())) {
        fprintf(stderr, "hud-shot: could not write %s\n", o.out);
        return 1;
    }
    u32 errors = vulkan_validation_errors();
    if (errors) {
        fprintf(stderr, "hud-shot: %u validation errors (%s written)\n", errors, o.out);
        return 1;
    }
    printf("hud-shot: %s %ux%u -> %s\n", o.page, o.width, o.height, o.out);
    return faults.empty() ? 0 : 3;
}
