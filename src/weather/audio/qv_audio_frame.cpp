// qv_audio_frame.cpp: the director's frame, which runs every other part in a fixed order, the
// snapshot it keeps between frames, and the meter with its statistics line every 5 s.
#include "weather/audio/qv_audio.h"

#include "engine/input.h"
#include "os/os_log.h"
#include "weather/hud/qv_hud.h"
#include "weather/rules/qv_game.h"

#include <math.h>

// A null HUD reads as a count of zero, so callers can pass the pointer on unchecked.
u32 qv_audio_hud_first_rain(const QvHudState *hud) { return hud ? qv_first_rain_count(hud) : 0; }

// Records the values that the next frame compares against to find changes. With a null HUD or null
// controls the fields read from them are stored as zero.
static void take_snapshot(QvAudioDirector *audio, const QvGame *game, const QvHudState *hud,
                          const QvAudioControls *controls)
{
    QvAudioSnapshot &s = audio->prev;
    s.seen = 1;
    s.phase = game->phase;
    s.case_file = game->scenario;
    s.seed = game->seed;
    s.speed = game->speed;
    s.paused = game->paused;
    s.map_marks = controls ? controls->map_marks : 0;
    s.loss_card = hud ? qv_lost_is_open(hud) : 0;
    s.restart_window = hud ? qv_desk_restart_left(hud) : 0.0f;
    s.tool = controls ? controls->tool : 0;
    s.orders = game->filings;
    s.order_result_age = game->order_result_age;
    s.board_cursor = hud ? qv_board_cursor(hud) : 0;
    const QvWorld &w = game->world;
    s.tick = w.tick;
    s.timeline_count = qv_count(w.timeline_next, QV_MAX_EVENTS);
    s.gauge = w.gauge;
    s.town_health = w.town_health;
    s.bridge_health = w.bridge_health;
    for (u32 i = 0; i < QV_MAX_CLOUDS; i++) {
        s.cloud_water[i] = w.clouds[i].water;
        s.cloud_active[i] = w.clouds[i].active != 0;
    }
}

// Runs one frame of the director. The order matters: weather is read first, cues and mood compare
// the game with the last snapshot, layer targets use the resulting mood, and the mix eases towards
// those targets. Until the director is ready nothing runs, not even the clock.
void qv_audio_frame(QvAudioDirector *audio, AssetSystem *assets, const QvGame *game,
                    const QvHudState *hud, const QvAudioCamera *camera,
                    const QvAudioControls *controls, const JxInputState *input, f32 dt)
{
    if (!audio->ready) return;
    // Eases and hold timers get a step of at most 0.1 s, while the clock and the engine get the
    // full one. A 0.5 s hitch moves the clock by 0.5 but the mood countdown by 0.1.
    f32 dtc = dt < 0.1f ? dt : 0.1f;
    audio->clock += dt;
    audio_poll_sources(&audio->engine, assets);
    qv_audio_bank_check(audio, assets);
    qv_audio_settings_frame(audio, input, dt);
    qv_audio_relevel_effects(audio);
    qv_audio_score_clock(audio, dtc);
    QvAudioWeather weather;
    qv_audio_read_weather(&weather, &game->world);

    const QvAudioSnapshot &prev = audio->prev;
    u32 phase = game->phase;
    // A session continues while case and seed match and the tick has not gone back. A change of
    // phase is allowed unless it leads to the briefing or the board, so running to closed is still
    // the same session, while a restart that lowers the tick is not.
    bool same = prev.seen && game->scenario == prev.case_file && game->seed == prev.seed &&
                game->world.tick >= prev.tick &&
                (phase == prev.phase || (phase != QV_PHASE_BRIEFING && phase != QV_PHASE_BOARD));
    audio->restart_confirmed_recent = audio->clock - audio->last_restart_confirm < 0.5;
    // On leaving the closed phase a story voice that still plays is faded out over 0.4 s, and the
    // handle is dropped even if it had already ended.
    if (prev.seen && prev.phase == QV_PHASE_CLOSED && phase != QV_PHASE_CLOSED) {
        if (audio->story_voice && audio_voice_is_playing(&audio->engine, audio->story_voice)) {
            audio_voice_fade_out(&audio->engine, audio->story_voice, 0.4f);
            JX_LOG_INFO("weather", "audio: stinger cut");
        }
        audio->story_voice = 0;
    }
    if (prev.seen) qv_audio_phase_cues(audio, game);

    u32 sequence = qv_audio_hud_first_rain(hud);
    // Exactly one of the two first-rain calls runs per frame: this one with 0, or the one below
    // with 1 when the same session is running.
    if (phase != QV_PHASE_RUNNING || !same) qv_audio_first_rain(audio, game, sequence, 0);
    if (!same) {
        qv_audio_session_change(audio, game);
    } else {
        // This is a flag, not a count: several filings since the last snapshot still give 1.
        u32 filed = game->filings > prev.orders;
        if (phase == QV_PHASE_RUNNING && !audio->approval_lost) qv_audio_approval_lost(audio, game);
        qv_audio_desk_cues(audio, game, hud, controls, filed);
        // Outside the running phase the mood drops to 0 at once, without the hold time that
        // qv_audio_update_mood applies.
        if (phase != QV_PHASE_RUNNING) {
            qv_audio_reset_detector(audio);
            audio->mood = 0;
        } else {
            qv_audio_world_cues(audio, game, &weather, dtc);
            qv_audio_check_preventions(audio, game, 1);
            qv_audio_first_rain(audio, game, sequence, 1);
            qv_audio_update_mood(audio, game, &weather, dtc);
            qv_audio_desk_tick(audio, game);
        }
    }
    if (phase == QV_PHASE_CLOSED) audio->closed_time += dtc;
    qv_audio_run_queue(audio);
    qv_audio_story_stinger(audio);
    qv_audio_pending_cue(audio, game);
    qv_audio_layer_targets(audio, game, &weather, camera);
    qv_audio_mix_layers(audio, dtc);
    // prev refers to this same snapshot, so it must be overwritten after the comparisons above;
    // taken earlier, the frame would be compared with itself.
    take_snapshot(audio, game, hud, controls);
    audio_update(&audio->engine, dt);
    qv_audio_meter(audio, game, &weather, dtc);
}

// Rebuilds the master level from the captured buses, adding to a running sum of squares and a peak
// on each call. The log line and the reset come once 5 s of the clamped step have built up.
void qv_audio_meter(QvAudioDirector *audio, const QvGame *game, const QvAudioWeather *w, f32 dt)
{
    AudioEngine *e = &audio->engine;
    u32 a = 0, b = 0, c = 0;
    const f32 *s1 = audio_bus_captured(e, AUDIO_BUS_SFX, &a);
    const f32 *s2 = audio_bus_captured(e, AUDIO_BUS_MUSIC, &b);
    const f32 *s3 = audio_bus_captured(e, AUDIO_BUS_UI, &c);
    f32 m = audio->settings.muted ? 0.0f : audio->settings.master;
    f32 g1 = e->bus_gain[AUDIO_BUS_SFX], g2 = e->bus_gain[AUDIO_BUS_MUSIC], g3 = e->bus_gain[AUDIO_BUS_UI];
    // The longest capture sets the loop length; a shorter or absent bus adds zero beyond its end.
    u32 frames = a > b ? a : b;
    if (c > frames) frames = c;
    f64 since_cut = audio->clock - audio->watch_cut_time;
    // The UI peak is tracked from 0.95 to 1.6 s after the watched cut, and is not cleared with the
    // statistics below.
    bool watch = audio->watch_voice && since_cut >= 0.95 && since_cut <= 1.6;
    for (u32 i = 0; i < 2 * frames; i++) {
        f32 x1 = s1 && i < 2 * a ? s1[i] * g1 : 0.0f;
        f32 x2 = s2 && i < 2 * b ? s2[i] * g2 : 0.0f;
        f32 x3 = s3 && i < 2 * c ? s3[i] * g3 : 0.0f;
        f32 x = (x1 + x2 + x3) * m;
        audio->sum_squares += (f64)x * (f64)x;
        audio->peak = fmaxf(audio->peak, fabsf(x));
        if (watch) audio->watch_ui_peak = fmaxf(audio->watch_ui_peak, fabsf(x3 * m));
    }
    audio->stats_timer += dt;
    audio->meter_frames += frames;
    if (e->voices.count > audio->max_voices) audio->max_voices = e->voices.count;
    if (audio->stats_timer < 5.0f) return;
    // Each frame holds two samples, hence the factor 2. An rms of 0.1 logs as -20 dB, and the
    // 0.000001 floor keeps log10 away from zero, so silence logs as -120 dB.
    f64 rms = audio->meter_frames ? sqrt(audio->sum_squares / (2.0 * (f64)audio->meter_frames)) : 0.0;
    u32 live = 0;
    for (u32 j = 0; j < QV_AUDIO_LAYERS; j++) live += audio->layers[j].live;
    JX_LOG_INFO("weather",
                "audio: phase % mood % rain % (%/s) wind % gauge % burning % town % | layers % voices % (max %) | "
                "master rms % dB peak % dB | deepest duck music % amb % dB",
                game->phase, audio->mood, audio->rain_level, w->rain, audio->wind_level, game->world.gauge, w->burning,
                audio->town_stage, live, e->voices.count, audio->max_voices, 20.0 * log10(fmax(rms, 0.000001)),
                20.0 * log10(fmax((f64)audio->peak, 0.000001)), audio->deepest_music_db, audio->deepest_ambience_db);
    // Zero dB means no duck; qv_audio_mix_layers lowers these again with fminf.
    audio->deepest_music_db = audio->deepest_ambience_db = 0.0f;
    audio->stats_timer = 0.0f;
    audio->peak = 0.0f;
    audio->sum_squares = 0.0;
    audio->meter_frames = 0;
    audio->max_voices = 0;
}
