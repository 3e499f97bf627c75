// qv_audio.h: the game's audio director. It owns one audio engine with a bank of 39 one-shot
// cues and 26 looping ambience and music layers, reads the simulated weather, the game and the
// HUD once a frame, and decides which clips play and how loud: cues on the player's actions and
// the world's events, ambience that follows the weather, the county's music with a score clock
// that puts cues on its beat, moods and ducking. It also keeps the player's four sound levels
// and mute flag ("audio_settings.jxt"). Main thread (lane 0) only; nothing reads the wall clock.
#pragma once

#include "engine/audio/audio.h"
#include "lib/base.h"
#include "lib/memory.h"
#include "lib/random.h"

struct AssetSystem;
struct JxInputState;
struct QvGame;
struct QvHudBuildContext;
struct QvHudState;
struct QvWorld;

enum { QV_AUDIO_MASTER = 0, QV_AUDIO_MUSIC = 1, QV_AUDIO_AMBIENCE = 2, QV_AUDIO_EFFECTS = 3 };

enum {
    QV_AUDIO_CUES = 39,
    QV_AUDIO_LAYERS = 26,
    QV_AUDIO_AMBIENCE_LAYERS = 17,  // rows 0..16; 17..25 are music
    QV_AUDIO_WORLD_SLOTS = 8,
    QV_AUDIO_QUEUE = 8,
    QV_AUDIO_DUCKS = 8,
    QV_AUDIO_SEEN_RECEIPTS = 12,
    QV_AUDIO_HOVERS = 46,  // the HUD's 40 buttons and 6 case cards
};

// Cue indices (the cue table's rows).
enum QvCue : u32 {
    QV_CUE_UI_CLICK, QV_CUE_UI_HOVER_0, QV_CUE_UI_HOVER_1, QV_CUE_UI_HOVER_2, QV_CUE_UI_PAPER,
    QV_CUE_TOOL_RAIN, QV_CUE_TOOL_WIND, QV_CUE_TOOL_SUN, QV_CUE_DENIED_BUDGET, QV_CUE_DENIED_TARGET,
    QV_CUE_DENIED_STATE, QV_CUE_BULLETIN_0, QV_CUE_BULLETIN_1, QV_CUE_BULLETIN_2, QV_CUE_RISK_WARNING,
    QV_CUE_DANGER_ALERT, QV_CUE_RESOURCE_NOTICE, QV_CUE_OBJECTIVE_MET, QV_CUE_STAMP_APPROVED,
    QV_CUE_STAMP_REVIEW, QV_CUE_DESK_TICK, QV_CUE_FLOOD_ONSET_0, QV_CUE_FLOOD_ONSET_1,
    QV_CUE_FLOOD_ONSET_2, QV_CUE_FIRE_IGNITE, QV_CUE_FIRE_DOUSE, QV_CUE_BRIDGE_CREAK, QV_CUE_RECOVERY,
    QV_CUE_RESULT_PASS, QV_CUE_RESULT_REVIEW, QV_CUE_TOWN_GREW, QV_CUE_NEW_COUNTY, QV_CUE_FOGHORN,
    QV_CUE_APPROVAL_LOST, QV_CUE_APPROVAL_FILED, QV_CUE_PREVENTED, QV_CUE_RESTART_ARM,
    QV_CUE_RESTART_CONFIRM, QV_CUE_FIRST_RAIN,
};

// Layer indices (the layer table's rows).
enum QvLayer : u32 {
    QV_LAYER_AMB_RAIN, QV_LAYER_AMB_RAIN_HEAVY, QV_LAYER_AMB_WIND, QV_LAYER_WIND_DIRECTION,
    QV_LAYER_AMB_LEAVES, QV_LAYER_AMB_WATER, QV_LAYER_AMB_RIVER_HIGH, QV_LAYER_AMB_FIRE,
    QV_LAYER_AMB_BIRDS, QV_LAYER_AMB_INSECTS, QV_LAYER_AMB_VILLAGE, QV_LAYER_AMB_ANIMALS,
    QV_LAYER_AMB_MARKET, QV_LAYER_AMB_SURF, QV_LAYER_AMB_GULLS, QV_LAYER_AMB_RIGGING,
    QV_LAYER_AMB_OFFICE, QV_LAYER_MUSIC_WILLOW, QV_LAYER_MUSIC_PARADE, QV_LAYER_MUSIC_FLOOD,
    QV_LAYER_MUSIC_EMBER, QV_LAYER_MUSIC_DRY, QV_LAYER_MUSIC_COAST, QV_LAYER_MUSIC_REFLECT,
    QV_LAYER_MUSIC_TENSION, QV_LAYER_MUSIC_EMERGENCY,
};

enum { QV_CUE_DESK = 0, QV_CUE_WORLD = 1, QV_CUE_STORY = 2 };
enum { QV_MOOD_CALM = 0, QV_MOOD_TENSION = 1, QV_MOOD_EMERGENCY = 2, QV_MOOD_REFLECTIVE = 3 };
enum { QV_DUCK_FLAG_MUSIC = 1, QV_DUCK_FLAG_EFFECTS = 3 }; // bit numbers

struct QvCueRow {
    const char *name;
    u32 category;
    f32 gain;
};

struct QvLayerRow {
    const char *name;
    f32 gain;
    f32 rise, fall; // smoothing time constants, seconds
};

struct QvDuckProfile {
    f32 music_db, ambience_db;
    f32 attack, hold, release;
};

// The row of cue i; "ui_click" with gain 0 outside the table.
QvCueRow qv_audio_cue_row(u32 i);
// The row of layer i; "amb_wind" with gain 0 and times 1 outside the table.
QvLayerRow qv_audio_layer_row(u32 i);
QvDuckProfile qv_audio_duck_profile(u32 i);

// The player's levels, as stored in the settings file.
struct QvAudioSettings {
    f32 master, music, ambience, effects; // 0..1
    u32 muted;
};
JX_TYPE_DECLARE(QvAudioSettings);

// The camera block of the game's state: orientation (x, y, z, w) and position (world units).
struct QvAudioCamera {
    f32 orientation[4];
    f32 position[3];
};

// What the director reads of the game's controls beside QvGame: the tool in hand (0 none, 1 Rain
// Release, 2 Wind Director, 3 Sunshine Lens) and the map-marks switch.
struct QvAudioControls {
    i32 tool;
    u32 map_marks;
};

// The weather as the director hears it, read fresh every frame.
struct QvAudioWeather {
    f32 rain;      // per second over the map
    f32 wind;      // base wind speed
    f32 gusts;     // summed active gust strength
    f32 wind_dir[2];
    f32 fire;      // summed fire of burning tiles
    u32 burning;
    u32 town_fire; // a burning tile damages the town
    f32 fire_centre[2]; // tiles
};

struct QvAudioLayerState {
    AudioSourceHandle source;
    AudioVoiceHandle voice;
    u32 live;
    f32 gain, target;
    f32 pan, target_pan;
};

struct QvAudioQueued {
    u32 cue;
    f32 due;  // director clock; <= 0 free
    f32 gain;
    u32 attempt;
};

// The previous frame's view of the game and the HUD.
struct QvAudioSnapshot {
    u32 seen;
    u32 phase, case_file, seed, speed, paused, map_marks, loss_card;
    f32 restart_window;
    i32 tool;
    u32 orders;
    f32 order_result_age;
    u32 board_cursor;
    u32 tick, timeline_count;
    f32 gauge, town_health, bridge_health;
    f32 cloud_water[8];
    u32 cloud_active[8];
};

struct QvAudioDirector {
    u32 ready;
    Arena *arena;
    Allocator allocator;
    AudioEngine engine;
    QvAudioSettings settings;
    Rng rng;
    AudioSourceHandle cue_source[QV_AUDIO_CUES];
    QvAudioLayerState layers[QV_AUDIO_LAYERS];

    // Voices kept by role.
    AudioVoiceHandle alert_voice;
    u32 alert_cue;
    AudioVoiceHandle story_voice;
    AudioVoiceHandle preview_voice;
    u32 preview_category;
    f32 preview_gain, preview_timer;
    AudioVoiceHandle world_voice[QV_AUDIO_WORLD_SLOTS];
    f32 world_gain[QV_AUDIO_WORLD_SLOTS]; // unscaled
    f32 world_effects_level;              // the effects level they were last scaled by
    AudioVoiceHandle douse_voice;
    AudioVoiceHandle averted_voice;
    AudioVoiceHandle loss_ack_voice;
    AudioVoiceHandle first_rain_voice;

    // Score clock, delayed cue, beat queue.
    f64 score_t;
    i64 beat;
    u32 grid_live;
    u32 score_mood;
    i32 pending_cue;
    f64 pending_cue_time;
    f64 pending_cue_last_played;
    QvAudioQueued queue[QV_AUDIO_QUEUE];
    u32 attempt;
    QvAudioSnapshot prev;

    f64 clock;

    // Time stamps (director clock); -100 at start.
    f64 last_hover, last_denial, last_bulletin, last_risk, last_danger, last_resource,
        last_desk_tick, last_recovery, last_averted, last_restart_confirm, last_preview;
    u32 risk_armed;

    // World-event detector.
    f32 det_bridge, det_fire;
    u32 det_burning;
    u32 det_burning_bits[8];
    u32 flood_armed;
    f32 douse_acc;
    f64 last_creak, last_ignite, last_strong_douse, last_final_douse;
    f64 douse_time;
    u32 last_douse_tiles;
    u32 goal_bits;  // goals met at the start and since

    // Preventions.
    u32 seen_receipts[QV_AUDIO_SEEN_RECEIPTS]; // id + 1
    u32 seen_write;
    u32 averted_cues, coalesced, verified_at_closing;
    f64 averted_start;
    AudioVoiceHandle watch_voice;
    f64 watch_cut_time;
    u32 watch_noted;
    f32 watch_ui_peak;

    // First rain.
    u32 first_rain_seq, first_rain_seq_valid, first_rain_cues;

    // Mood.
    u32 approval_lost;
    f32 calm_time;
    u32 mood;
    f32 mood_hold;
    u32 escalated;
    f32 closed_time;
    u32 loss_tick;

    // Ducks.
    f32 duck_env[QV_AUDIO_DUCKS];
    f32 duck_hold[QV_AUDIO_DUCKS];
    u32 duck_flags[QV_AUDIO_DUCKS];

    u32 town_stage;
    u32 county;
    f64 next_foghorn;

    i32 pending_stinger;
    f64 stinger_due;
    AudioVoiceHandle stinger_voice;

    // Statistics.
    f32 rain_level, wind_level;
    f32 stats_timer;
    f32 peak;
    u32 max_voices;
    f32 deepest_music_db, deepest_ambience_db;
    f64 sum_squares;
    u64 meter_frames;
    u32 bank_reported;
    u8 missing_reported[QV_AUDIO_CUES + QV_AUDIO_LAYERS]; // per clip (cues, then layers)

    f32 save_delay;
    // Frame-local notes the triggers share.
    f32 prev_hover[QV_AUDIO_HOVERS];
    u32 detector_primed;
    u32 frame_danger_played;
    u32 frame_restart_cue;
    u32 restart_confirmed_recent;
};

// Start-up, shutdown ------------------------------------------------------------------------

// Creates the engine (on device, or the platform's output when null), loads the settings and
// the 65 clips, and sets the bus gains.
void qv_audio_init(QvAudioDirector *audio, AssetSystem *assets);
void qv_audio_init_on_device(QvAudioDirector *audio, AssetSystem *assets, const struct AudioDevice *device);
// The game's shutdown: a pending save now, every bus stopped, the sources released.
void qv_audio_shutdown(QvAudioDirector *audio);
AudioSourceHandle qv_audio_load_clip(QvAudioDirector *audio, AssetSystem *assets, const char *name);
AudioVoiceHandle qv_audio_play_cue(QvAudioDirector *audio, u32 cue, f32 gain, f32 pitch);
f32 qv_audio_clip_seconds(QvAudioDirector *audio, AudioSourceHandle source);
void qv_audio_set_county(QvAudioDirector *audio, u32 county);
void qv_audio_set_town_stage(QvAudioDirector *audio, u32 stage);
void qv_audio_bank_check(QvAudioDirector *audio, AssetSystem *assets);

// Settings, previews, sliders ---------------------------------------------------------------

// 1 in a run that must write nothing (its arguments ask for scripted commands, no saving or no
// window). Asked afresh by every caller.
u32 qv_is_scripted_run(void);
// The same test over an argument list (argument 0, the program, is never matched).
u32 qv_args_are_scripted(i32 argc, const char *const *argv);

void qv_audio_load_settings(QvAudioSettings *settings);
void qv_audio_save_settings(const QvAudioSettings *settings);
// The settings file's path into buffer (capacity at least 512).
const char *qv_audio_settings_path(char *buffer, u32 capacity);
void qv_audio_apply_settings(QvAudioDirector *audio, const QvAudioSettings *settings);
void qv_audio_set_bus_gains(QvAudioDirector *audio);
void qv_audio_relevel_effects(QvAudioDirector *audio);
// Clamped to 0..1 and rounded to a whole percent; returns the level applied.
f32 qv_audio_set_level(QvAudioDirector *audio, u32 category, f32 level);
void qv_audio_preview(QvAudioDirector *audio, u32 category);
void qv_audio_cut_preview(QvAudioDirector *audio, f32 fade);
void qv_audio_settings_panel(QvHudBuildContext *ctx, u32 category, const char *label, f32 level);
// Per frame: the M key, the delayed save and the running preview.
void qv_audio_settings_frame(QvAudioDirector *audio, const JxInputState *input, f32 dt);

// Weather, mood, layers, ducks, score clock -------------------------------------------------

void qv_audio_read_weather(QvAudioWeather *out, const QvWorld *world);
void qv_audio_update_mood(QvAudioDirector *audio, const QvGame *game, const QvAudioWeather *w, f32 dt);
void qv_audio_layer_targets(QvAudioDirector *audio, const QvGame *game, const QvAudioWeather *w,
                            const QvAudioCamera *camera);
void qv_audio_mix_layers(QvAudioDirector *audio, f32 dt);
void qv_audio_duck(QvAudioDirector *audio, u32 profile, AudioVoiceHandle voice, u32 flag_bit);
void qv_audio_score_clock(QvAudioDirector *audio, f32 dt);
f32 qv_audio_next_beat(const QvAudioDirector *audio);

// Cue triggers ------------------------------------------------------------------------------

void qv_audio_queue_cue(QvAudioDirector *audio, u32 cue, f32 delay, f32 gain);
void qv_audio_run_queue(QvAudioDirector *audio);
void qv_audio_desk_cues(QvAudioDirector *audio, const QvGame *game, const QvHudState *hud,
                        const QvAudioControls *controls, u32 order_filed);
void qv_audio_world_cues(QvAudioDirector *audio, const QvGame *game, const QvAudioWeather *w, f32 dt);
void qv_audio_alert(QvAudioDirector *audio, u32 cue);
u32 qv_audio_check_preventions(QvAudioDirector *audio, const QvGame *game, u32 play);
void qv_audio_first_rain(QvAudioDirector *audio, const QvGame *game, u32 sequence, u32 play);
void qv_audio_approval_lost(QvAudioDirector *audio, const QvGame *game);
void qv_audio_verdict(QvAudioDirector *audio, const QvGame *game);
void qv_audio_session_change(QvAudioDirector *audio, const QvGame *game);
void qv_audio_phase_cues(QvAudioDirector *audio, const QvGame *game);
void qv_audio_pending_cue(QvAudioDirector *audio, const QvGame *game);
void qv_audio_desk_tick(QvAudioDirector *audio, const QvGame *game);
void qv_audio_cut_averted(QvAudioDirector *audio, f32 fade);
void qv_audio_cut_loss_ack(QvAudioDirector *audio, f32 fade);
void qv_audio_cut_first_rain(QvAudioDirector *audio, f32 fade);
void qv_audio_cut_stinger(QvAudioDirector *audio, f32 fade);
void qv_audio_cut_world_cues(QvAudioDirector *audio, f32 fade);
void qv_audio_story_stinger(QvAudioDirector *audio);
void qv_audio_reset_detector(QvAudioDirector *audio);

// Frame and meter ---------------------------------------------------------------------------

void qv_audio_frame(QvAudioDirector *audio, AssetSystem *assets, const QvGame *game,
                    const QvHudState *hud, const QvAudioCamera *camera,
                    const QvAudioControls *controls, const JxInputState *input, f32 dt);
void qv_audio_meter(QvAudioDirector *audio, const QvGame *game, const QvAudioWeather *w, f32 dt);
// The director's view of the HUD: the first-rain sequence number it reports.
u32 qv_audio_hud_first_rain(const QvHudState *hud);
