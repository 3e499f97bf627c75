// qv_game.cpp: the parts of the game's hooks that are plain functions: switches and the type
// table.
#include "weather/qv_app.h"

#include "engine/rendering/renderer_shader_blobs.h"
#include "os/os_log.h"
#include "weather/hud/qv_hud_prefs.h"
#include "weather/rules/qv_campaign.h"
#include "weather/rules/qv_progress.h"

#include <string.h>

// Turns the command line into a log level and a starting game state, and holds the table of type
// descriptions the game registers. The log level comes from whole-line lookups, where the order of
// arguments does not matter; the start switches are acted on one by one as they are met, and those
// that open a case file share one helper. Nothing is remembered here between calls: the results
// land in the game and HUD blocks passed in. The empty records feed the constant type table, which
// is handed out for reading and registered along with the renderer's own types.
u32 qv_app_has_switch(i32 argc, const char *const *argv, const char *text)
{
    // Null entries are passed over because strcmp may not be given one. The whole argument must
    // match, so "--replay-flash-flood-orders" does not count as "--replay-flash-flood".
    for (i32 i = 1; i < argc; i++)
        if (argv[i] && strcmp(argv[i], text) == 0) return 1;
    return 0;
}

i32 qv_app_log_level(i32 argc, const char *const *argv)
{
    bool diagnostics = qv_app_has_switch(argc, argv, "--diagnostics");
    bool perf = qv_app_has_switch(argc, argv, "--perf-summary");
    return diagnostics && !perf ? OS_LOG_INFO : OS_LOG_WARN;
}

const char *qv_app_usage(void)
{
    // The switches are spelled again here by hand, so a renamed one must be changed both here and
    // where it is compared. The text is a literal, not to be freed.
    return "  --diagnostics                log INFO lines too (start-up, case files, orders, sound)\n"
           "  --perf-summary               log a summary of frame times at exit; the log stays at WARN\n"
           "  --replay-flash-flood         watch the known solution of \"Flash Flood Friday\" at 4x speed;\n"
           "                               nothing is saved\n"
           "  --no-save                    play without saving the career, text size, sound levels or\n"
           "                               window place\n"
           "  --review-coast               with --no-save or --headless: open \"Squall Line\" and start it\n"
           "  --replay-flash-flood-orders  with --no-save or --headless: the known solution's orders are\n"
           "                               filed when \"Flash Flood Friday\" is played\n";
}

// Opens a case file and skips its briefing. The HUD may be null; then no title card is hidden.
static void open_and_start(QvGame *game, QvHudState *hud, u32 case_file)
{
    // Both are set ahead of qv_open_case_file, so the opening already sees them.
    game->scripted = 1;
    game->variable_conditions = 0;
    qv_open_case_file(game, case_file);
    if (hud) qv_title_hide(hud);
    // Only a briefing is moved on to running; any other phase the opening leaves keeps its phase
    // and pause.
    if (game->phase == QV_PHASE_BRIEFING) {
        game->phase = QV_PHASE_RUNNING;
        game->paused = 0;
    }
    // Cleared whatever the phase, so no start request stays pending after the start made here.
    game->start_request = 0;
}

void qv_app_start_switches(QvGame *game, QvHudState *hud, i32 argc, const char *const *argv, u32 scripted_run)
{
    for (i32 i = 1; i < argc; i++) {
        const char *a = argv[i];
        if (!a) continue;
        if (strcmp(a, "--review-coast") == 0) {
            // Outside a scripted run the switch is recognised but does nothing.
            if (scripted_run) open_and_start(game, hud, 4);
        } else if (strcmp(a, "--replay-flash-flood-orders") == 0) {
            // Sets the flag alone: no case file is opened and the title card stays.
            if (scripted_run) game->solution_replay = 1;
        } else if (strcmp(a, "--replay-flash-flood") == 0) {
            // The replay turns on before the shift opens, so its first orders are not missed.
            game->solution_replay = 1;
            open_and_start(game, hud, 1);
            // Set after the opening, so 4 stands whatever speed the opening leaves.
            game->speed = 4;
            JX_LOG_INFO("weather", "Flash Flood solution replay: standard conditions, 4x speed, progress not saved");
        }
    }
}

// Records of gameplay components and run reports that the game registers and nothing reads.
#define QV_EMPTY_RECORD(name) JX_TYPE_DEFINE_EMPTY(name, #name, 4, 4)
// Each line defines the jx_type_ object whose address the table below takes, so a record removed
// here must leave the table too.
QV_EMPTY_RECORD(CameraFirstPerson);
QV_EMPTY_RECORD(CameraFollow);
QV_EMPTY_RECORD(CameraOrbit);
QV_EMPTY_RECORD(CameraShake);
QV_EMPTY_RECORD(CameraShakeTuning);
QV_EMPTY_RECORD(CharacterOneWay);
QV_EMPTY_RECORD(CharacterPassThrough);
QV_EMPTY_RECORD(CharacterSurface);
QV_EMPTY_RECORD(CharacterTuning);
QV_EMPTY_RECORD(DayNightCycle);
QV_EMPTY_RECORD(DayNightMood);
QV_EMPTY_RECORD(DayNightPalette);
QV_EMPTY_RECORD(SimRunBeatStat);
QV_EMPTY_RECORD(SimRunReportBlobAsset);
QV_EMPTY_RECORD(SimRunSeedStat);
QV_EMPTY_RECORD(StalkerSenses);
QV_EMPTY_RECORD(StaminaTuning);
QV_EMPTY_RECORD(SurfaceGui);
QV_EMPTY_RECORD(SurfaceGuiText);
QV_EMPTY_RECORD(TestClock);
QV_EMPTY_RECORD(WorldUi);
QV_EMPTY_RECORD(WorldUiLabel);
QV_EMPTY_RECORD(WorldUiPrompt);

// 23 empty records and 10 Qv ones, which together make the 33 asserted below.
static const TypeDesc *const k_types[] = {
    &jx_type_CameraFirstPerson, &jx_type_CameraFollow,       &jx_type_CameraOrbit,
    &jx_type_CameraShake,       &jx_type_CameraShakeTuning,  &jx_type_CharacterOneWay,
    &jx_type_CharacterPassThrough, &jx_type_CharacterSurface, &jx_type_CharacterTuning,
    &jx_type_DayNightCycle,     &jx_type_DayNightMood,       &jx_type_DayNightPalette,
    &jx_type_SimRunBeatStat,    &jx_type_SimRunReportBlobAsset, &jx_type_SimRunSeedStat,
    &jx_type_StalkerSenses,     &jx_type_StaminaTuning,      &jx_type_SurfaceGui,
    &jx_type_SurfaceGuiText,    &jx_type_TestClock,          &jx_type_QvAudioSettings,
    &jx_type_QvCampaignSave,    &jx_type_QvHudPrefs,         &jx_type_QvLedgerEntry,
    &jx_type_QvProgressSave,    &jx_type_QvProgressSaveV2,   &jx_type_QvProgressV1,
    &jx_type_QvShiftRecord,     &jx_type_QvShiftRecordV1,    &jx_type_QvShiftRecordV2,
    &jx_type_WorldUi,           &jx_type_WorldUiLabel,       &jx_type_WorldUiPrompt,
};
// Catches a changed count at build time, but not a swapped or repeated entry.
static_assert(JX_COUNTOF(k_types) == 33, "the game's type table");

const TypeDesc *const *qv_app_types(u32 *count)
{
    *count = JX_COUNTOF(k_types);
    // The table is static, so the caller never frees it.
    return k_types;
}

void qv_register_types(void)
{
    type_table_register(k_types, JX_COUNTOF(k_types));
    // The renderer's cooked formats (materials, material shaders, shader variants): the asset
    // tick checks a blob against its reflected record only when the record is registered, and
    // the material callbacks read what that check let through.
    type_table_register(jx_render_types, jx_render_type_count);
}
