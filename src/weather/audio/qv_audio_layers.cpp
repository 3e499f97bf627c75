// qv_audio_layers.cpp: the continuous sound. The weather reading, the mood, the wanted gain and
// pan of each of the 26 layers, the ducks under important cues, the layer voices and the score
// clock locked to the playing music.
#include "weather/audio/qv_audio.h"

#include "os/os_log.h"
#include "weather/rules/qv_game.h"
#include "weather/rules/qv_goals.h"

#include <math.h>

// The comparisons are ordered so that a NaN input comes out as lo.
static f32 clampf(f32 v, f32 lo, f32 hi) { return v > lo ? (v < hi ? v : hi) : lo; }
// Gives the share of the remaining gap to close in dt for time constant tau, which keeps fades
// independent of frame rate. With dt equal to tau it is about 0.63.
static f32 ease(f32 dt, f32 tau) { return 1.0f - expf(-dt / tau); }

// Reduces the tile grid and gusts to a few totals, a unit wind direction and a fire centre in tile
// units.
void qv_audio_read_weather(QvAudioWeather *out, const QvWorld *world)
{
    *out = QvAudioWeather{};
    f32 rain = 0.0f, wx = world->wind_x, wy = world->wind_y, cx = 0.0f, cy = 0.0f;
    for (u32 r = 0; r < QV_ROWS; r++) {
        for (u32 c = 0; c < QV_COLS; c++) {
            const QvTile t = qv_tile(world, r, c);
            rain += t.rain;
            if (t.fire > 0.0f) {
                out->fire += t.fire;
                out->burning++;
                if (t.flags & QV_TILE_EXPOSED) out->town_fire = 1;
                // Tile centres are weighted by fire strength: two equal fires in columns 2 and 4
                // give a centre of 3.5.
                cx += t.fire * ((f32)c + 0.5f);
                cy += t.fire * ((f32)r + 0.5f);
            }
        }
    }
    out->rain = 10.0f * rain;
    out->wind = sqrtf(world->wind_x * world->wind_x + world->wind_y * world->wind_y);
    for (u32 i = 0; i < QV_MAX_GUSTS; i++) {
        const QvGust &g = world->gusts[i];
        if (!g.active) continue;
        // Strengths add up as plain numbers while directions add as vectors, so two opposing gusts
        // still count as strong wind although their directions cancel.
        out->gusts += g.strength;
        wx += g.dir_x * g.strength;
        wy += g.dir_y * g.strength;
    }
    f32 len = sqrtf(wx * wx + wy * wy);
    // With almost no net wind the direction falls back to +x, which avoids dividing by zero.
    if (len < 0.00001f) out->wind_dir[0] = 1.0f, out->wind_dir[1] = 0.0f;
    else out->wind_dir[0] = wx / len, out->wind_dir[1] = wy / len;
    if (out->fire > 0.0f) out->fire_centre[0] = cx / out->fire, out->fire_centre[1] = cy / out->fire;
}

// Mood --------------------------------------------------------------------------------------

static bool goal_short_near_end(const QvGame *g)
{
    const QvWorld &w = g->world;
    // A shift length of zero means the default length. Ticks count as 0.1 s, so 599 ticks left is
    // 59.9 s and passes the test below, while 600 does not. The comparison with length also keeps
    // the unsigned subtraction from wrapping.
    u32 length = w.shift_ticks ? w.shift_ticks : (u32)QV_SHIFT_TICKS;
    f32 left = w.tick < length ? (f32)(length - w.tick) * 0.1f : 0.0f;
    if (!(left < 60.0f)) return false;
    u32 n = qv_count(w.goal_count, QV_MAX_GOALS);
    for (u32 i = 0; i < n; i++) {
        if (w.goals[i].direction != QV_AT_LEAST) continue;
        if (qv_goal_metric(&w, (u32)w.goals[i].kind) < w.goals[i].threshold) return true;
    }
    return false;
}

// Raises the mood at once but lowers it only after the wanted mood has stayed below it for 5 s.
// Once approval is lost the mood is frozen.
void qv_audio_update_mood(QvAudioDirector *audio, const QvGame *game, const QvAudioWeather *w, f32 dt)
{
    if (audio->approval_lost) return;
    f32 gauge = game->world.gauge;
    bool damage = audio->calm_time < 1.5f;
    bool emergency = gauge > 100.0f || w->burning >= 2 || w->fire > 40.0f || damage || w->town_fire;
    // Looser than the emergency test, so the mood does not flicker at the limit. A gauge of 101
    // raises an emergency; at 97 it no longer would, but the countdown still restarts, and it can
    // run only from 95 down.
    bool hold = gauge > 95.0f || w->burning > 0 || damage;
    bool tension = gauge > 90.0f || (game->near.hazards & 0xF) || goal_short_near_end(game);
    u32 wanted = emergency ? QV_MOOD_EMERGENCY : tension ? QV_MOOD_TENSION : QV_MOOD_CALM;
    // Relies on the mood constants rising from calm through tension to emergency.
    if (wanted > audio->mood) {
        audio->mood = wanted;
        audio->mood_hold = 0.0f;
        if (wanted == QV_MOOD_EMERGENCY) audio->escalated = 1;
        JX_LOG_INFO("weather", "audio: mood -> %", wanted == QV_MOOD_EMERGENCY ? "emergency" : "tension");
        return;
    }
    if (wanted == audio->mood || (audio->mood == QV_MOOD_EMERGENCY && hold)) {
        audio->mood_hold = 0.0f;
        return;
    }
    audio->mood_hold += dt;
    if (audio->mood_hold < 5.0f) return;
    // The fall goes straight to whatever is wanted now, so an emergency can drop to calm without
    // passing through tension.
    audio->mood = wanted;
    audio->mood_hold = 0.0f;
    JX_LOG_INFO("weather", "audio: mood -> %", wanted == QV_MOOD_TENSION ? "tension" : "calm");
    // The recovery cue needs an emergency since the last one and over 20 s between cues. If it
    // comes too soon, escalated stays set and a later fall to calm can still play it.
    if (audio->escalated && wanted == QV_MOOD_CALM && audio->clock - audio->last_recovery > 20.0) {
        qv_audio_queue_cue(audio, QV_CUE_RECOVERY, qv_audio_next_beat(audio), 1.0f);
        audio->last_recovery = audio->clock;
        audio->escalated = 0;
    }
}

// Layer targets -----------------------------------------------------------------------------

void qv_audio_layer_targets(QvAudioDirector *audio, const QvGame *game, const QvAudioWeather *w,
                            const QvAudioCamera *camera)
{
    QvAudioLayerState *L = audio->layers;
    // Targets start at zero, so a layer not set below fades out in the mix.
    for (u32 i = 0; i < QV_AUDIO_LAYERS; i++) L[i].target = 0.0f;
    f32 r = clampf(w->rain / 18.0f, 0.0f, 1.0f);
    // Heavy rain blends in while r goes from 0.35 to 0.65.
    f32 e = clampf((r - 0.35f) * 3.3333335f, 0.0f, 1.0f);
    f32 h = clampf(w->gusts * 1.8f + w->wind * 5.0000005f, 0.0f, 1.0f);
    audio->rain_level = r;
    audio->wind_level = h;
    u32 phase = game->phase;

    if (phase != QV_PHASE_BOARD) {
        // Scales the outdoor layers: half when paused, a quarter in the briefing, and after
        // closing down to 0.35 over the first second.
        f32 c = 1.0f;
        if (phase == QV_PHASE_RUNNING) c = game->paused ? 0.5f : 1.0f;
        else if (phase == QV_PHASE_BRIEFING) c = 0.25f;
        else c = 1.0f - 0.65f * clampf(audio->closed_time, 0.0f, 1.0f);

        // Light rain rises to full at r = 0.35, then a smoothstep takes it down to 0.4 as the
        // heavy layer takes over. At r = 0.5, e is 0.5, so light rain gets 0.7 and heavy rain
        // 0.25.
        L[QV_LAYER_AMB_RAIN].target = (1.0f - (1.8f - 1.2f * e) * e * e) * clampf(r * 2.857143f, 0.0f, 1.0f);
        L[QV_LAYER_AMB_RAIN_HEAVY].target = r * e * e * (3.0f - 2.0f * e);
        f32 gust4 = clampf(w->gusts * 4.0f, 0.0f, 1.0f);
        L[QV_LAYER_AMB_WIND].target = h * 0.65f + 0.35f;
        L[QV_LAYER_WIND_DIRECTION].target = gust4 * 0.9f + h * 0.15f;
        L[QV_LAYER_AMB_LEAVES].target = (1.0f - (2.1f - 1.4f * e) * e * e) * (h * 0.8f + 0.2f);

        f32 g = game->world.gauge;
        // Water climbs from 0.3 at a gauge of 45 to 1 at 100; the high river layer takes over the
        // range from 95 to 125.
        L[QV_LAYER_AMB_WATER].target = clampf((g - 45.0f) * 0.018181818f, 0.0f, 1.0f) * 0.7f + 0.3f;
        L[QV_LAYER_AMB_RIVER_HIGH].target = clampf((g - 95.0f) * 0.033333335f, 0.0f, 1.0f);
        // One burning tile is enough for a level above 0.25, and a total fire of 120 reaches 1.
        L[QV_LAYER_AMB_FIRE].target = w->burning > 0 ? clampf(w->fire * 0.00625f + 0.25f, 0.0f, 1.0f) : 0.0f;

        bool fire = w->burning > 0;
        // Rain and fire both quieten living things: v runs from 1 to 0.2 with rain, or from 0.4 to
        // 0.08 when something burns. B cuts this further in an emergency.
        f32 v = fire ? 0.4f - 0.32f * r : 1.0f - 0.8f * r;
        f32 B = v * (audio->mood == QV_MOOD_EMERGENCY ? 0.35f : 1.0f);
        f32 b = 1.0f, in = 0.25f;
        switch (game->world.scenario) {
        case 1: b = 0.45f, in = 0.25f; break;
        case 2: b = 0.25f, in = 1.0f; break;
        case 3: b = 0.5f, in = 0.8f; break;
        default: break;
        }
        L[QV_LAYER_AMB_BIRDS].target = b * B;
        L[QV_LAYER_AMB_INSECTS].target = (1.0f - r) * in * (fire ? 0.5f : 1.0f);

        static const f32 village[4] = {1.0f, 1.3f, 1.45f, 1.6f};
        static const f32 animals[4] = {0.0f, 0.0f, 0.7f, 1.0f};
        // The clamp keeps the index inside the two four-entry tables.
        u32 stage = audio->town_stage < 3 ? audio->town_stage : 3;
        f32 base = game->world.scenario == 0 ? 0.625f : 0.375f;
        L[QV_LAYER_AMB_VILLAGE].target = base * village[stage] * B;
        L[QV_LAYER_AMB_ANIMALS].target = animals[stage] * B;
        L[QV_LAYER_AMB_MARKET].target = stage == 3 ? B : 0.0f;

        // County 1 replaces some of the targets set above, adds surf, gulls and rigging, and
        // silences leaves, birds and insects. It must come after the common values and before the
        // scaling by c.
        if (audio->county == 1) {
            L[QV_LAYER_AMB_WIND].target = h * 0.5f + 0.5f;
            L[QV_LAYER_WIND_DIRECTION].target = fminf(gust4 * 1.1f + h * 0.25f, 1.0f);
            L[QV_LAYER_AMB_SURF].target = h * 0.3f + 0.55f + r * 0.15f;
            // The 0.21 is 0.6 times the 0.35 already inside B, so in either mood this equals B *
            // (1 - 0.6 * h).
            L[QV_LAYER_AMB_GULLS].target = B - h * (audio->mood == QV_MOOD_EMERGENCY ? 0.21f : 0.6f) * v;
            f32 N = fminf((f32)stage * 0.5f, 1.0f);
            f32 Lg = fmaxf(gust4, h);
            // The four weights add up to 1, so the level stays within range when both N and Lg are
            // 1.
            L[QV_LAYER_AMB_RIGGING].target = N * Lg * 0.26f + N * 0.14f + Lg * 0.39f + 0.21f;
            L[QV_LAYER_AMB_LEAVES].target = 0.0f;
            L[QV_LAYER_AMB_BIRDS].target = 0.0f;
            L[QV_LAYER_AMB_INSECTS].target = 0.0f;
        }
        for (u32 i = 0; i <= QV_LAYER_AMB_RIGGING; i++) L[i].target *= c;

        // Pans from the camera's right axis on the ground.
        if (camera) {
            f32 qx = camera->orientation[0], qy = camera->orientation[1], qz = camera->orientation[2],
                qw = camera->orientation[3];
            f32 ql = sqrtf(qx * qx + qy * qy + qz * qz + qw * qw);
            // A zero quaternion becomes all zeros, which makes rl zero below and leaves the pans
            // at their previous targets.
            if (ql > 0.0f) qx /= ql, qy /= ql, qz /= ql, qw /= ql;
            else qx = qy = qz = qw = 0.0f;
            // These are the x and z parts of the camera's rotated x axis; the vertical part is
            // dropped and the rest normalised again.
            f32 rx = qw * qw + qx * qx - qy * qy - qz * qz, rz = 2.0f * (qx * qz - qy * qw);
            f32 rl = sqrtf(rx * rx + rz * rz);
            if (rl > 0.0001f) {
                rx /= rl, rz /= rl;
                L[QV_LAYER_WIND_DIRECTION].target_pan =
                    clampf(rx * w->wind_dir[0] + rz * w->wind_dir[1], -1.0f, 1.0f) * 0.55f;
                // Tiles are 8 world units wide. A fire centre 35 units to the right gives 35 / 70
                // = 0.5, which is also the limit.
                L[QV_LAYER_AMB_FIRE].target_pan =
                    w->burning > 0 ? clampf(((8.0f * w->fire_centre[0] - camera->position[0]) * rx +
                                             (8.0f * w->fire_centre[1] - camera->position[2]) * rz) / 70.0f,
                                            -0.5f, 0.5f)
                                   : 0.0f;
            }
        }
    }

    // After closing, the office stays silent for 2 s and then rises to 0.8 at 4 s, following the
    // outdoor fade. It is set after the scaling by c and so is not affected by it.
    f32 office = 0.0f;
    if (phase == QV_PHASE_BRIEFING) office = 0.8f;
    else if (phase == QV_PHASE_CLOSED) office = clampf((audio->closed_time - 2.0f) * 0.5f, 0.0f, 1.0f) * 0.8f;
    else if (phase == QV_PHASE_BOARD) office = 1.0f;
    L[QV_LAYER_AMB_OFFICE].target = office;
    // The other county's track keeps its zero target and fades out when the county changes.
    u32 music = audio->county == 1 ? QV_LAYER_MUSIC_COAST : QV_LAYER_MUSIC_WILLOW;
    L[music].target = phase == QV_PHASE_CLOSED ? 0.8f : 1.0f;
}

// Ducks and layer voices --------------------------------------------------------------------

void qv_audio_duck(QvAudioDirector *audio, u32 profile, AudioVoiceHandle voice, u32 flag_bit)
{
    // A zero voice means no cue is playing, so nothing is ducked for it.
    if (!voice || profile >= QV_AUDIO_DUCKS) return;
    // A new cue can lengthen a running hold but not shorten it. Flag bits gather until the hold
    // has run out; the mix reads bits 1 and 3.
    audio->duck_hold[profile] = fmaxf(audio->duck_hold[profile], qv_audio_duck_profile(profile).hold);
    audio->duck_flags[profile] |= 1u << flag_bit;
}

// Turns duck holds into ambience and music gains, then eases each layer and starts, updates or
// stops its voice.
void qv_audio_mix_layers(QvAudioDirector *audio, f32 dt)
{
    const QvAudioSettings &s = audio->settings;
    f32 M = 0.0f, A = 0.0f;
    for (u32 k = 0; k < QV_AUDIO_DUCKS; k++) {
        QvDuckProfile p = qv_audio_duck_profile(k);
        // The value before the subtraction decides whether the duck is active, so a hold shorter
        // than one frame still acts for that frame.
        f32 before = audio->duck_hold[k];
        audio->duck_hold[k] = fmaxf(before - dt, 0.0f);
        f32 target = 0.0f;
        if (before > 0.0f) {
            if (!s.muted) {
                // Duck depth follows the volume setting of the cue's kind, so a cue turned down to
                // 0.5 ducks half as far in dB and a muted one not at all.
                if (audio->duck_flags[k] & 8u) target = fmaxf(target, s.effects);
                if (audio->duck_flags[k] & 2u) target = fmaxf(target, s.music);
            }
        } else {
            audio->duck_flags[k] = 0;
        }
        f32 &env = audio->duck_env[k];
        env += ease(dt, env < target ? p.attack : p.release) * (target - env);
        // Ducks do not add up; the deepest wins. With -6 and -4 dB the result is -6 dB, a gain of
        // about 0.5.
        M = fminf(M, env * p.music_db);
        A = fminf(A, env * p.ambience_db);
    }
    audio->deepest_music_db = fminf(audio->deepest_music_db, M);
    audio->deepest_ambience_db = fminf(audio->deepest_ambience_db, A);
    f32 music_gain = powf(10.0f, M * 0.05f), amb_gain = powf(10.0f, A * 0.05f);
    f32 p = 1.0f - expf(-dt * 3.3333333f);

    for (u32 j = 0; j < QV_AUDIO_LAYERS; j++) {
        QvAudioLayerState &l = audio->layers[j];
        QvLayerRow row = qv_audio_layer_row(j);
        l.gain += ease(dt, l.gain < l.target ? row.rise : row.fall) * (l.target - l.gain);
        l.pan += (l.target_pan - l.pan) * p;
        bool ambience = j < QV_AUDIO_AMBIENCE_LAYERS;
        f32 V = l.gain * row.gain * (ambience ? amb_gain * s.ambience : music_gain);
        if (l.live) {
            // A layer keeps its voice while it is wanted or still audible, so a dropped target
            // fades first and stops later.
            if (l.target > 0.001f || V > 0.0008f) {
                audio_voice_set_volume(&audio->engine, l.voice, fmaxf(V, 0.0001f));
                audio_voice_set_pan(&audio->engine, l.voice, l.pan);
            } else {
                audio_voice_fade_out(&audio->engine, l.voice, 0.3f);
                l.voice = 0;
                l.live = 0;
                // Clearing the gain makes the next start rise from silence.
                l.gain = 0.0f;
            }
            continue;
        }
        if (!(l.target > 0.001f && V > 0.0005f)) continue;
        f32 length = qv_audio_clip_seconds(audio, l.source);
        // With no usable length yet, the start is tried again next frame.
        if (!(length > 0.0f)) continue;
        AudioVoiceParams vp{};
        vp.volume = V;
        vp.pan = l.pan;
        vp.loop = 1;
        vp.protected_ = 1;
        if (ambience) {
            // Ambience loops start at a random point in the first 90% of the clip; music keeps
            // offset zero.
            vp.start_offset_s = rng_range_f32(&audio->rng, 0.0f, 0.9f * length);
            vp.fade_in_s = 0.3f;
            vp.bus = AUDIO_BUS_SFX;
        } else {
            vp.bus = AUDIO_BUS_MUSIC;
        }
        l.voice = audio_play(&audio->engine, l.source, &vp);
        l.live = l.voice != 0;
        // A failed start leaves the layer not live, so a later frame can try again.
        if (!l.live) continue;
        if (!ambience)
            JX_LOG_INFO("weather", "audio: score layer % joins at % s (grid live %)", row.name, vp.start_offset_s,
                        audio->grid_live);
        else if (j >= QV_LAYER_AMB_VILLAGE && j <= QV_LAYER_AMB_RIGGING)
            JX_LOG_INFO("weather", "audio: town/county layer % joins (stage %, county %, target %)", row.name,
                        audio->town_stage, audio->county, l.target);
    }
}

// Score clock -------------------------------------------------------------------------------

f32 qv_audio_next_beat(const QvAudioDirector *audio)
{
    // Beats are 0.6 s apart: at a score time of 1.5 s the wait is 0.3 s. Exactly on a beat it
    // returns the full 0.6, and without a grid a short fixed delay.
    if (!audio->grid_live) return 0.02f;
    return (f32)(0.6 - fmod(audio->score_t, 0.6));
}

// Accepts a layer whose voice still resolves, has played some frames and has a positive clip
// length. The score clock relies on this when it uses the voice and divides by the length.
static bool layer_qualifies(QvAudioDirector *audio, u32 j, f32 best)
{
    const QvAudioLayerState &l = audio->layers[j];
    if (!l.live || !(l.gain > best) || !l.voice) return false;
    AudioVoice *v = handle_array_get(&audio->engine.voices, l.voice);
    if (!v || v->frames_played == 0) return false;
    return qv_audio_clip_seconds(audio, l.source) > 0.0f;
}

// Derives a continuous score time from the play position of one music layer. The loudest
// qualifying one leads, with ties going to the lower index, but a qualifying emergency layer takes
// over whatever its gain.
void qv_audio_score_clock(QvAudioDirector *audio, f32 dt)
{
    i32 clock_layer = -1;
    f32 best = 0.0f;
    for (u32 j = QV_LAYER_MUSIC_WILLOW; j <= QV_LAYER_MUSIC_TENSION; j++) {
        if (layer_qualifies(audio, j, best)) {
            clock_layer = (i32)j;
            best = audio->layers[j].gain;
        }
    }
    if (layer_qualifies(audio, QV_LAYER_MUSIC_EMERGENCY, 0.0f)) clock_layer = QV_LAYER_MUSIC_EMERGENCY;
    if (clock_layer < 0) {
        audio->grid_live = 0;
        audio->score_t = 0.0;
        // A beat of -1 makes the first beat after the grid returns count as a bar point.
        audio->beat = -1;
        audio->score_mood = audio->mood;
        return;
    }
    audio->grid_live = 1;
    const QvAudioLayerState &l = audio->layers[clock_layer];
    AudioVoice *v = handle_array_get(&audio->engine.voices, l.voice);
    AudioSource *src = handle_array_get(&audio->engine.sources, l.source);
    f64 rate = src && src->sample_rate ? (f64)src->sample_rate : 44100.0;
    f64 D = (f64)qv_audio_clip_seconds(audio, l.source);
    // The upper 32 bits of play_pos hold the whole sample frames.
    f64 P = fmod((f64)(v->play_pos >> 32) / rate, D);
    // Picks the loop count that brings the position closest to the expected time, so the score
    // runs on across the loop point. With D = 48, score_t = 47.9, dt = 0.1 and P = 0.2, one loop
    // is added and the result is 48.2.
    audio->score_t = floor(((f64)dt + audio->score_t - P) / D + 0.5) * D + P;
    i64 beat = (i64)floor(audio->score_t * 1.6666666666666667);
    if (beat == audio->beat) return;
    // The score mood changes on every fourth beat, on the first beat, or when the beat jumps back.
    // A slow frame that skips beat 8 leaves the change to a later bar.
    bool plain = (beat % 4) != 0 && audio->beat != -1 && beat > audio->beat;
    audio->beat = beat;
    if (plain) return;
    if (audio->score_mood != audio->mood) {
        JX_LOG_INFO("weather", "audio: score % -> % on bar % (t % s)", audio->score_mood, audio->mood, beat / 4,
                    audio->score_t);
        audio->score_mood = audio->mood;
    }
}
