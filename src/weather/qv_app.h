// qv_app.h: the game's state block and the pieces of its hooks that are plain functions: the
// command-line switches, the modal capture of the input, the town-state sync and the game's
// reflected type table. Main thread (lane 0) only.
#pragma once

#include "app/app.h"
#include "engine/input.h"
#include "engine/rendering/camera.h"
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

struct AssetSystem;
struct RendererState;
struct UISystem;
struct JxEngineContext;

// The game state block the engine allocates zeroed and hands to every hook.
struct QvAppState {
    Allocator allocator; // over the game's own arena
    AssetSystem *assets;
    RendererState *renderer;
    UISystem *ui;
    JxInputState input;  // this frame's snapshot
    Camera camera;
    QvGame game;
    QvPresent present;
    QvHudState hud;
    QvAudioDirector audio;
    QvTownSync town_sync;
};

// The calls the main lane's frame makes into the scene, the HUD, the rules, the UI and the
// director; tests and the benchmark put stand-ins in their place.
struct QvFrameCalls {
    void (*camera_update)(QvPresent *present, Camera *camera, const JxInputState *input, u32 captured, f32 dt,
                          u32 width, u32 height);
    void (*hud_input)(QvHudState *hud, QvHudFrame *frame);
    void (*tick)(QvGame *game, f32 dt);
    void (*present_update)(QvPresent *present, const Camera *camera, const QvGame *game, f32 dt, f32 time);
    void (*ui_begin)(UISystem *ui, const JxInputState *input, f32 dt);
    void (*panel_backdrops)(const QvPresent *scene, const QvGame *game);
    void (*hud_frame)(QvHudState *hud, QvHudFrame *frame);
    void (*ui_end)(UISystem *ui);
    void (*audio_frame)(QvAudioDirector *audio, AssetSystem *assets, const QvGame *game, const QvHudState *hud,
                        const QvAudioCamera *camera, const QvAudioControls *controls, const JxInputState *input,
                        f32 dt);
    u64 (*now_ns)(void);
    // The UI frame built again for one early turn of the frame's input.
    void (*ui_begin_turn)(UISystem *ui, const JxInputState *input);
};

// The main lane's game work of a frame, after the input snapshot is taken and before the
// renderer: requests, the frame's turns (each press and release settled by the HUD's rules, with
// its modal capture, HUD input and, for a left step, build), the last turn's HUD input, camera (without what a HUD page took), tick, town sync,
// scene, UI with the HUD (the world labels first), and the director. started_ns is the frame's reading after the asset step. The scene,
// the HUD and the tick get dt clamped to 0.1 s; the director gets it as it came.
void qv_app_game_frame(QvAppState *app, const JxEngineContext *ctx, u64 started_ns, const QvFrameCalls *calls);

// The shutdown: the scene's perf summary, then the director's stop (a pending settings save
// unless the run is scripted, the buses stopped, the sources released, not ready). The arena,
// the assets, the renderer and the UI stay.
void qv_app_stop(QvPresent *present, QvAudioDirector *audio);

// qv_app_log_level (a hook of app.h): INFO with "--diagnostics" unless "--perf-summary" is also
// given, else WARN.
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
// The frame's input as the world reads it after the HUD's turns: without a camera control that
// was pressed or let go under a modal page in its turn, and, when the last turn was under one,
// without the wheel and the camera controls that did not change this frame.
void qv_app_world_input(const QvHudState *hud, JxInputState *input);

// Hands a changed town state (stage, look, region) to the scene and the audio director; the
// director plays the town-grew or new-county stinger on its next beat for a later change.
void qv_town_sync(QvTownSync *sync, const QvGame *game, QvPresent *scene, QvAudioDirector *audio);

// The game's 33 reflected records in their registration order.
const TypeDesc *const *qv_app_types(u32 *count);
// Registers them with the type table.
void qv_register_types(void);
