// qv_app.h: the game's state block and the pieces of its hooks that are plain functions: the
// command-line switches, the modal capture of the input, the town-state sync and the game's
// reflected type table. Main thread (lane 0) only.
#pragma once

#include "engine/input.h"
#include "lib/memory.h"
#include "lib/reflect.h"
#include "weather/audio/qv_audio.h"
#include "weather/hud/qv_hud.h"
#include "weather/present/qv_present.h"
#include "weather/rules/qv_game.h"

// The town state last handed to the scene and the audio director.
struct QvTownSync {
    u32 stage;   // growth stage 0..4
    u32 look;    // 1 flood-marked houses, 2 burn scars, 4 bridge repaired, 8 sandbags
    u32 region;
    u32 valid;   // 0 until the first frame has handed them on
};

// The log level the arguments ask for: INFO with "--diagnostics" unless "--perf-summary" is
// also given, else WARN.
i32 qv_app_log_level(i32 argc, const char *const *argv);
// 1 when an argument from index 1 on equals text.
u32 qv_app_has_switch(i32 argc, const char *const *argv, const char *text);
// The start switches, one argument at a time in their order: "--review-coast" and
// "--replay-flash-flood-orders" only in a scripted run, "--replay-flash-flood" in any. A switch
// that opens a case file starts its shift at once and hides the title card.
void qv_app_start_switches(QvGame *game, QvHudState *hud, i32 argc, const char *const *argv, u32 scripted_run);

// While the settings or details page is open the HUD gets the whole input as it came and the
// world gets none of the camera's controls; the pointer-over flag is set when a page is open or
// the pointer is over a panel. Returns the modal flag.
u32 qv_app_modal_capture(QvHudState *hud, JxInputState *input);

// Hands a changed town state (stage, look, region) to the scene and the audio director; the
// director plays the town-grew or new-county stinger on its next beat for a later change.
void qv_town_sync(QvTownSync *sync, const QvGame *game, QvPresent *scene, QvAudioDirector *audio);

// The game's 33 reflected records in their registration order.
const TypeDesc *const *qv_app_types(u32 *count);
// Registers them with the type table.
void qv_register_types(void);
