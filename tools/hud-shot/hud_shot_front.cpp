// The pages around the shifts for hud-shot: the title card, the case-file board (fresh and mid
// career), the briefing (a county file, or a coast file under variable conditions), the town
// ledger with 16 entries or none and the settings page over a running shift.
#include "hud_shot.h"

#include "support/front_fixture.h"
#include "lib/fmt.h"
#include "weather/hud/qv_hud_desk.h"
#include "weather/hud/qv_hud_front.h"
#include "weather/hud/qv_hud_overlay.h"

// The page's build hook holds the settings slot; the real settings page is called from it.
static void front_panels(void)
{
    QvHudPanelCall hook = qv_hud_panels.settings;
    qv_hud_front_panels(&qv_hud_panels);
    qv_hud_panels.settings = hook;
}

static void to_board(QvGame *game, QvHudState *state, u32 title)
{
    front_panels();
    game->phase = QV_PHASE_BOARD;
    state->title.shown = title;
}

void shot_title_setup(QvGame *game, QvHudState *state)
{
    to_board(game, state, 1);
    state->title.time = 4;
}

// A start on a career whose file and backup were both damaged: the longest word of the damage.
void shot_title_damaged_setup(QvGame *game, QvHudState *state)
{
    shot_title_setup(game, state);
    QvProgressDamage *d = &game->career_damage;
    *d = QvProgressDamage{};
    d->kind = QV_DAMAGE_PART;
    d->part_of_backup = 1;
    d->approved = 2;
    fmt_buf(d->path, sizeof d->path, "/home/forecaster/.local/share/quorvane/progress.jxt");
    fmt_buf(d->kept, sizeof d->kept, "%.unreadable", (const char *)d->path);
    fmt_buf(d->kept_backup, sizeof d->kept_backup, "%.bak.unreadable", (const char *)d->path);
}

void shot_board_setup(QvGame *game, QvHudState *state) { to_board(game, state, 0); }

// A click on the first locked file a moment ago: the card answers why nothing opened.
void shot_board_locked_setup(QvGame *game, QvHudState *state)
{
    to_board(game, state, 0);
    state->board.locked_click = 2;
}

void shot_board_locked_build(QvHudBuildContext *ctx)
{
    ctx->state->board.locked_age = 0; // the answer stays up however long the page settles
    shot_front_build(ctx);
}

void shot_board_career_setup(QvGame *game, QvHudState *state)
{
    front_mid_career(&game->progress);
    to_board(game, state, 0);
}

void shot_ledger_setup(QvGame *game, QvHudState *state)
{
    front_full_ledger(&game->progress);
    to_board(game, state, 0);
    state->ledger.open = 1;
}

// A first start: nothing filed yet.
void shot_ledger_empty_setup(QvGame *game, QvHudState *state)
{
    to_board(game, state, 0);
    state->ledger.open = 1;
}

// Case file 4 is dealt under variable conditions with an odd seed after a county filing.
void shot_briefing_setup(QvGame *game, QvHudState *state)
{
    (void)state;
    front_panels();
    if (game->scenario != 4) return;
    front_mid_career(&game->progress);
    game->variable_conditions = 1;
    for (u32 i = 0; i < QV_SEEDS_PER_CASE; i++)
        if (qv_seed_of(4, i) % 2 == 1) {
            qv_reset(game, qv_seed_of(4, i));
            break;
        }
}

void shot_settings_setup(QvGame *game, QvHudState *state)
{
    front_panels();
    qv_hud_desk_panels(&qv_hud_panels);
    game->phase = QV_PHASE_RUNNING;
    game->paused = 1;
    state->settings.open = 1;
    state->settings.paused = 1;
    state->settings.resume = 1;
    state->settings.focus_shown = 1;
    state->settings.focus = 6;
}

// The game draws its map labels under every page: so does the shot, to hold them to the pages.
void shot_front_build(QvHudBuildContext *ctx)
{
    QvPresent *scene = ctx->frame->scene;
    if (!scene) return;
    scene->ready = 1;
    qv_hud_panel_backdrops(scene, ctx->game);
}

// Distinct levels for the sound rows (the page loads them on its first frame).
void shot_settings_build(QvHudBuildContext *ctx)
{
    QvAudioDirector *audio = ctx->frame->audio;
    if (audio && audio->settings.master == 0) audio->settings = QvAudioSettings{1.0f, 0.7f, 0.45f, 0.8f, 0};
    qv_hud_settings(ctx);
}
