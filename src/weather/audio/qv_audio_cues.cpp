// qv_audio_cues.cpp: when each cue plays. Desk cues answer the player, world cues mark the
// simulation's events, alerts and bulletins warn, the verdict closes a shift; several wait for
// the next beat of the score in an eight-entry queue. Every trigger compares this frame with the
// snapshot the director took at the end of the last one.
#include "weather/audio/qv_audio.h"

#include "os/os_log.h"
#include "weather/hud/qv_hud.h"
#include "weather/rules/qv_game.h"
#include "weather/rules/qv_goals.h"

#include <math.h>
#include <string.h>

// Decides which one-shot cues sound, by comparing the game and the HUD with the last frame's
// snapshot and with state kept in the director. A trigger plays its cue at once or holds it back,
// mostly in the beat queue, which qv_audio_run_queue empties as entries fall due. Voices are kept
// by role, so a later event can fade the alert, story, averted or first-rain voice it replaces.
// Stamps on the director's clock space repeats apart. A new session raises the attempt number,
// empties the queue and marks existing receipts as seen, which keeps the old attempt's cues out of
// the new one.
static bool playing(QvAudioDirector *audio, AudioVoiceHandle v)
{
    return v && audio_voice_is_playing(&audio->engine, v);
}

// Clears the handle even when the voice has already ended, so the role counts as free at once
// while the sound itself fades out.
static void fade(QvAudioDirector *audio, AudioVoiceHandle *v, f32 seconds)
{
    if (playing(audio, *v)) audio_voice_fade_out(&audio->engine, *v, seconds);
    *v = 0;
}

// Sets a duck with a hold of at least min_hold (some callers hold longer than the table).
static void duck_at_least(QvAudioDirector *audio, u32 profile, AudioVoiceHandle v, u32 flag_bit, f32 min_hold)
{
    if (!v) return;
    qv_audio_duck(audio, profile, v, flag_bit);
    // Raised after the duck is set, so this floor wins: the 4 s passed for a stamp still holds if
    // row 4 of the table is made shorter.
    audio->duck_hold[profile] = fmaxf(audio->duck_hold[profile], min_hold);
}

// Beat queue --------------------------------------------------------------------------------

void qv_audio_queue_cue(QvAudioDirector *audio, u32 cue, f32 delay, f32 gain)
{
    // Takes the first free entry; when all eight are in use the cue is dropped without a log line.
    // A due time of 0 or less means free, so clock plus delay must be above 0 for the entry to
    // count.
    for (u32 i = 0; i < QV_AUDIO_QUEUE; i++) {
        QvAudioQueued &q = audio->queue[i];
        if (q.due > 0.0f) continue;
        q = QvAudioQueued{cue, (f32)audio->clock + delay, gain, audio->attempt};
        return;
    }
}

static void empty_queue(QvAudioDirector *audio)
{
    for (u32 i = 0; i < QV_AUDIO_QUEUE; i++) audio->queue[i] = QvAudioQueued{};
}

static void watch_averted(QvAudioDirector *audio)
{
    if (!audio->watch_voice) return;
    f64 since = audio->clock - audio->watch_cut_time;
    bool on = playing(audio, audio->watch_voice);
    if (!on || since >= 3.0) {
        f32 peak = fmaxf(audio->watch_ui_peak, 1e-7f);
        JX_LOG_INFO("weather",
                    "audio: averted voice playing % at % s after its cut (frame %), voices %, UI bus peak 0.95-1.6 s "
                    "after cut % dB (t % s)",
                    (u32)on, since, on ? audio_voice_position(&audio->engine, audio->watch_voice) : 0ull,
                    audio->engine.voices.count, 20.0f * log10f(peak), audio->clock);
        audio->watch_voice = 0;
        return;
    }
    if (since >= 0.3 && !audio->watch_noted) {
        audio->watch_noted = 1;
        JX_LOG_INFO("weather", "audio: averted voice still playing 0.3 s after its cut, audible frame % (t % s)",
                    audio_voice_position(&audio->engine, audio->watch_voice), audio->clock);
    }
}

void qv_audio_run_queue(QvAudioDirector *audio)
{
    watch_averted(audio);
    for (u32 i = 0; i < QV_AUDIO_QUEUE; i++) {
        QvAudioQueued q = audio->queue[i];
        if (!(q.due > 0.0f)) continue;
        // Drops cues of an earlier attempt and cues more than 3 s late: one due at 10.0 that is
        // first looked at at 13.5 is thrown away, not played out of place.
        if (q.attempt != audio->attempt || audio->clock - (f64)q.due > 3.0) {
            audio->queue[i] = QvAudioQueued{};
            continue;
        }
        if (audio->clock < (f64)q.due) continue;
        // Freed whether or not the clip starts, so an entry gets a single try.
        audio->queue[i] = QvAudioQueued{};
        // Story cues share one voice, so the previous one is faded out before the next starts.
        // They play at gain 1 whatever gain was queued.
        if (qv_audio_cue_row(q.cue).category == QV_CUE_STORY) {
            if (q.cue == QV_CUE_RESULT_PASS || q.cue == QV_CUE_RESULT_REVIEW) qv_audio_cut_averted(audio, 0.3f);
            fade(audio, &audio->story_voice, 0.15f);
            audio->story_voice = qv_audio_play_cue(audio, q.cue, 1.0f, 1.0f);
            qv_audio_duck(audio, q.cue == QV_CUE_APPROVAL_LOST ? 6 : 4, audio->story_voice, QV_DUCK_FLAG_MUSIC);
            continue;
        }
        AudioVoiceHandle v = qv_audio_play_cue(audio, q.cue, q.gain, 1.0f);
        if (q.cue == QV_CUE_PREVENTED) {
            audio->averted_voice = v;
            audio->averted_start = audio->clock;
            JX_LOG_INFO("weather", "audio: averted voice live % (t % s)", (u32)playing(audio, v), audio->clock);
        } else if (q.cue == QV_CUE_FIRST_RAIN) {
            fade(audio, &audio->first_rain_voice, 0.05f);
            audio->first_rain_voice = v;
            duck_at_least(audio, 7, v, QV_DUCK_FLAG_EFFECTS, 1.2f);
        } else if (q.cue == QV_CUE_STAMP_APPROVED || q.cue == QV_CUE_STAMP_REVIEW) {
            duck_at_least(audio, 4, v, QV_DUCK_FLAG_EFFECTS, 4.0f);
        }
    }
}

// Cuts ----------------------------------------------------------------------------------------

void qv_audio_cut_averted(QvAudioDirector *audio, f32 seconds)
{
    // Does nothing to a voice that has ended. Otherwise the handle passes to watch_averted before
    // it is cleared below, and the peak starts again from 0 for the new watch.
    if (playing(audio, audio->averted_voice)) {
        JX_LOG_INFO("weather", "audio: averted voice audible frame % at its cut",
                    audio_voice_position(&audio->engine, audio->averted_voice));
        audio_voice_fade_out(&audio->engine, audio->averted_voice, seconds);
        audio->watch_voice = audio->averted_voice;
        audio->watch_cut_time = audio->clock;
        audio->watch_noted = 0;
        audio->watch_ui_peak = 0.0f;
        JX_LOG_INFO("weather", "audio: averted cue cut (attempt change or verdict) % s into its % s, fade % s (t % s)",
                    audio->clock - audio->averted_start,
                    qv_audio_clip_seconds(audio, audio->cue_source[QV_CUE_PREVENTED]), seconds, audio->clock);
    }
    audio->averted_voice = 0;
}

void qv_audio_cut_loss_ack(QvAudioDirector *audio, f32 seconds) { fade(audio, &audio->loss_ack_voice, seconds); }
void qv_audio_cut_first_rain(QvAudioDirector *audio, f32 seconds) { fade(audio, &audio->first_rain_voice, seconds); }
void qv_audio_cut_stinger(QvAudioDirector *audio, f32 seconds) { fade(audio, &audio->stinger_voice, seconds); }

void qv_audio_cut_world_cues(QvAudioDirector *audio, f32 seconds)
{
    for (u32 i = 0; i < QV_AUDIO_WORLD_SLOTS; i++) fade(audio, &audio->world_voice[i], seconds);
}

// Desk cues -----------------------------------------------------------------------------------

static bool refusal_posted(const QvHudState *hud) { return qv_toast_just_posted(hud); }

static f32 hover_of(const QvHudState *hud, u32 i)
{
    return i < QV_HUD_BUTTON_COUNT ? hud->buttons[i].hover : qv_board_card_hover(hud, i - QV_HUD_BUTTON_COUNT);
}

void qv_audio_desk_cues(QvAudioDirector *audio, const QvGame *game, const QvHudState *hud,
                        const QvAudioControls *controls, u32 order_filed)
{
    QvAudioSnapshot &prev = audio->prev;
    audio->frame_restart_cue = 0;
    // True only on the frame the loss card opens, which is when its own pause must not click.
    bool loss_card = hud && qv_lost_is_open(hud) && !prev.loss_card;
    i32 tool = controls ? controls->tool : 0;
    u32 marks = controls ? controls->map_marks : prev.map_marks;

    if (game->paused != prev.paused) {
        if (loss_card)
            JX_LOG_INFO("weather", "audio: game paused for the loss card at tick % (loss acknowledged at tick %): no click",
                        game->world.tick, audio->loss_tick);
        else qv_audio_play_cue(audio, QV_CUE_UI_CLICK, 1.0f, game->paused ? 0.92f : 1.0f);
    }
    if (loss_card) prev.tool = tool; // the card takes the tool away without a click
    if (game->speed != prev.speed)
        qv_audio_play_cue(audio, QV_CUE_UI_CLICK, 0.9f, game->speed > prev.speed ? 1.08f : 0.94f);
    if (marks != prev.map_marks) qv_audio_play_cue(audio, QV_CUE_UI_CLICK, 0.8f, marks ? 1.04f : 0.96f);
    if (tool != prev.tool && !order_filed && game->phase == QV_PHASE_RUNNING) {
        if (tool) qv_audio_play_cue(audio, QV_CUE_UI_CLICK, 1.0f, 1.0f);
        else qv_audio_play_cue(audio, QV_CUE_UI_CLICK, 0.6f, 0.9f);
    }
    if (hud && game->phase == QV_PHASE_BOARD && qv_board_cursor(hud) != prev.board_cursor &&
        audio->clock - audio->last_hover > 0.1) {
        // Neighbouring cases get different sounds: cursor 4 gives 4 % 3 = 1, the second hover
        // clip. The stamp that follows also stops the hover loop from adding a sound in this
        // frame.
        qv_audio_play_cue(audio, QV_CUE_UI_HOVER_0 + qv_board_cursor(hud) % 3, 1.4f, 1.0f);
        audio->last_hover = audio->clock;
    }
    if (hud) {
        for (u32 i = 0; i < QV_AUDIO_HOVERS; i++) {
            f32 h = hover_of(hud, i);
            // Sounds only as the value rises past 0.5, not while it stays there. The first hit
            // stamps last_hover, so two in one frame give one sound.
            if (h > 0.5f && audio->prev_hover[i] <= 0.5f && audio->clock - audio->last_hover > 0.1) {
                qv_audio_play_cue(audio, QV_CUE_UI_HOVER_0 + rng_next_u32(&audio->rng) % 3, 1.0f, 1.0f);
                audio->last_hover = audio->clock;
            }
            audio->prev_hover[i] = h;
        }
    }
    if (order_filed) {
        i32 kind = game->last_filed_order.kind;
        u32 cue = kind == QV_ORDER_RAIN ? QV_CUE_TOOL_RAIN : kind == QV_ORDER_GUST ? QV_CUE_TOOL_WIND : QV_CUE_TOOL_SUN;
        duck_at_least(audio, 0, qv_audio_play_cue(audio, cue, 1.0f, 1.0f), QV_DUCK_FLAG_EFFECTS, 0.7f);
    }
    if (hud) {
        bool opened = qv_desk_restart_left(hud) > 0.0f && !(prev.restart_window > 0.0f);
        bool closed = !(qv_desk_restart_left(hud) > 0.0f) && prev.restart_window > 0.0f;
        if (opened) {
            qv_audio_play_cue(audio, QV_CUE_RESTART_ARM, 1.0f, 1.0f);
            audio->frame_restart_cue = 1;
            // The window closing is not enough: without a retry request it just ran out, and that
            // makes no sound.
            JX_LOG_INFO("weather", "audio: restart % (neutral cue, not a refusal)", "armed");
        } else if (game->retry_request && closed) {
            qv_audio_play_cue(audio, QV_CUE_RESTART_CONFIRM, 1.0f, 1.0f);
            audio->frame_restart_cue = 1;
            audio->last_restart_confirm = audio->clock;
            JX_LOG_INFO("weather", "audio: restart % (neutral cue, not a refusal)", "confirmed");
        }
    }
    // A filed order or a restart cue in the same frame wins over the refusal sound, so one action
    // does not get two answers.
    if (hud && refusal_posted(hud) && !order_filed && !audio->frame_restart_cue &&
        audio->clock - audio->last_denial > 0.25) {
        u32 cue;
        // A result age that went down means a new order result arrived this frame, and its code
        // picks the cue: 1 budget, 2 or 6 target, the rest state. Otherwise the refusal came from
        // elsewhere and the toast's text or the phase decides.
        if (game->order_result_age < prev.order_result_age) {
            u32 r = game->order_result;
            cue = r == 1 ? QV_CUE_DENIED_BUDGET : (r == 2 || r == 6) ? QV_CUE_DENIED_TARGET : QV_CUE_DENIED_STATE;
        } else if (qv_toast_begins(hud, "Not enough")) {
            cue = QV_CUE_DENIED_BUDGET;
        } else {
            cue = game->phase == QV_PHASE_RUNNING ? QV_CUE_DENIED_TARGET : QV_CUE_DENIED_STATE;
        }
        duck_at_least(audio, 0, qv_audio_play_cue(audio, cue, 1.0f, 1.0f), QV_DUCK_FLAG_EFFECTS, 0.7f);
        audio->last_denial = audio->clock;
    }
}

// Alerts ------------------------------------------------------------------------------------

void qv_audio_alert(QvAudioDirector *audio, u32 cue)
{
    if (playing(audio, audio->alert_voice)) {
        // A risk warning does not interrupt a danger alert; in the other pairings the new alert
        // replaces the old with a short fade.
        if (cue == QV_CUE_RISK_WARNING && audio->alert_cue == QV_CUE_DANGER_ALERT) return;
        audio_voice_fade_out(&audio->engine, audio->alert_voice, 0.04f);
    }
    audio->alert_voice = qv_audio_play_cue(audio, cue, 1.0f, 1.0f);
    audio->alert_cue = cue;
    qv_audio_duck(audio, cue == QV_CUE_RISK_WARNING ? 2 : 3, audio->alert_voice, QV_DUCK_FLAG_EFFECTS);
    JX_LOG_INFO("weather", "audio: % alert", cue == QV_CUE_RISK_WARNING ? "risk" : "danger");
}

// World cues --------------------------------------------------------------------------------

static u32 goals_met(const QvGame *game)
{
    const QvWorld &w = game->world;
    u32 bits = 0, n = qv_count(w.goal_count, QV_MAX_GOALS);
    for (u32 i = 0; i < n; i++) {
        f32 v = qv_goal_metric(&w, (u32)w.goals[i].kind);
        bool met = w.goals[i].direction == QV_AT_LEAST ? v >= w.goals[i].threshold : v <= w.goals[i].threshold;
        if (met) bits |= 1u << i;
    }
    return bits;
}

// Clearing detector_primed makes the next qv_audio_world_cues call take a baseline instead of
// comparing against an old world. The goal bits are not touched here; session and phase changes
// set them.
static void reset_detector(QvAudioDirector *audio)
{
    audio->detector_primed = 0;
    audio->det_bridge = audio->det_fire = 0.0f;
    audio->det_burning = 0;
    memset(audio->det_burning_bits, 0, sizeof audio->det_burning_bits);
    audio->flood_armed = 1;
    audio->douse_acc = 0.0f;
    audio->last_creak = audio->last_ignite = audio->last_strong_douse = audio->last_final_douse = -100.0;
    audio->last_douse_tiles = 0;
}

void qv_audio_world_cues(QvAudioDirector *audio, const QvGame *game, const QvAudioWeather *w, f32 dt)
{
    const QvWorld &world = game->world;
    QvAudioSnapshot &prev = audio->prev;
    audio->frame_danger_played = 0;
    bool hurt = prev.seen && (world.town_health < prev.town_health - 0.0001f ||
                              world.bridge_health < prev.bridge_health - 0.0001f);
    audio->calm_time = hurt ? 0.0f : audio->calm_time + dt;

    // Event detector.
    u32 bits[8] = {};
    u32 burning = 0, doused = 0;
    bool rain_on_fire = false;
    f32 fire = 0.0f;
    for (u32 i = 0; i < QV_CELLS; i++) {
        const QvTile t = qv_tile(&world, i / QV_COLS, i % QV_COLS);
        // One bit per tile, 32 to a word: tile 70 is bit 6 of word 2. Eight words hold 256 tiles,
        // so QV_CELLS must not grow past that.
        bool was = audio->det_burning_bits[i >> 5] & (1u << (i & 31));
        if (t.fire > 0.0f) {
            bits[i >> 5] |= 1u << (i & 31);
            burning++;
            fire += t.fire;
            if (t.rain > 0.0f) rain_on_fire = true;
        } else if (was && t.rain > 0.0f) {
            doused++;
            rain_on_fire = true;
        }
    }
    if (!audio->detector_primed) {
        // The first running frame only takes the world's state.
        audio->detector_primed = 1;
        audio->det_bridge = world.bridge_health;
        audio->det_fire = fire;
        audio->det_burning = burning;
        memcpy(audio->det_burning_bits, bits, sizeof bits);
        // Goals already met here are recorded without a sound. The return below also skips alerts,
        // clouds and bulletins for this one frame.
        audio->goal_bits |= goals_met(game);
        return;
    }
    // Truncation makes steps of 20 points: health going from 61 to 59 turns 3 into 2 and creaks. A
    // step crossed within 6 s of the last creak is not made up later, as det_bridge moves on
    // regardless.
    if ((i32)(0.05f * world.bridge_health) < (i32)(0.05f * audio->det_bridge) && audio->clock - audio->last_creak > 6.0) {
        qv_audio_play_cue(audio, QV_CUE_BRIDGE_CREAK, 1.0f, 1.0f);
        audio->last_creak = audio->clock;
    }
    // Fires above 100 and re-arms below 95, so a gauge wavering around 100 gives one onset.
    if (audio->flood_armed && world.gauge > 100.0f) {
        audio->flood_armed = 0;
        qv_audio_play_cue(audio, QV_CUE_FLOOD_ONSET_0 + rng_next_u32(&audio->rng) % 3, 1.0f, 1.0f);
    } else if (world.gauge < 95.0f) {
        audio->flood_armed = 1;
    }
    // The first fire needs a 1 s gap and plays at full gain; spread to more tiles needs 6 s and
    // plays at 0.6.
    if (burning > audio->det_burning &&
        audio->clock - audio->last_ignite > (audio->det_burning == 0 ? 1.0 : 6.0)) {
        qv_audio_play_cue(audio, QV_CUE_FIRE_IGNITE, audio->det_burning == 0 ? 1.0f : 0.6f, 1.0f);
        audio->last_ignite = audio->clock;
    }
    // Collects fire strength lost under rain and leaks 2 a second. A steady loss of 7 a second
    // nets 5, so it passes 10 after about 2 s; a steady loss of 2 or less does not get there.
    if (rain_on_fire && fire < audio->det_fire) audio->douse_acc += audio->det_fire - fire;
    audio->douse_acc = fmaxf(audio->douse_acc - 2.0f * dt, 0.0f);
    // Tested before the strength douse, so putting out the last fire gives one sound. A strength
    // douse less than 1 s old is faded and replaced by the slightly lower final one.
    if (doused > 0 && burning == 0 && audio->det_burning > 0 && audio->clock - audio->last_final_douse > 0.5) {
        bool took_over = playing(audio, audio->douse_voice) && audio->clock - audio->douse_time < 1.0;
        if (took_over) audio_voice_fade_out(&audio->engine, audio->douse_voice, 0.08f);
        audio->douse_voice = qv_audio_play_cue(audio, QV_CUE_FIRE_DOUSE, 1.0f, 0.94f);
        audio->douse_time = audio->clock;
        audio->last_final_douse = audio->clock;
        audio->last_douse_tiles = doused;
        audio->douse_acc = 0.0f;
        JX_LOG_INFO("weather", "audio: last fire doused by rain (% tiles, took over a strength douse %)", doused,
                    (u32)took_over);
    } else if (audio->douse_acc > 10.0f && audio->clock - audio->last_strong_douse > 3.0) {
        audio->douse_acc = 0.0f;
        audio->last_strong_douse = audio->clock;
        audio->douse_voice = qv_audio_play_cue(audio, QV_CUE_FIRE_DOUSE, 1.0f, 1.0f);
        audio->douse_time = audio->clock;
    }
    audio->det_bridge = world.bridge_health;
    audio->det_fire = fire;
    audio->det_burning = burning;
    memcpy(audio->det_burning_bits, bits, sizeof bits);

    // Clouds that ran dry, or (Dry Spell) left the map with water.
    for (u32 i = 0; i < QV_MAX_CLOUDS; i++) {
        // The snapshot has eight cloud entries, so QV_MAX_CLOUDS must not exceed that. Losing a
        // cloud off the map counts only in scenario 3 and with more than 0.5 water left; running
        // dry counts in every scenario.
        const QvCloud &c = world.clouds[i];
        bool dried = prev.cloud_active[i] && c.active && prev.cloud_water[i] > 0.01f && c.water <= 0.01f;
        bool left = world.scenario == 3 && prev.cloud_active[i] && !c.active && prev.cloud_water[i] > 0.5f;
        if ((dried || left) && audio->clock - audio->last_resource > 2.0) {
            qv_audio_play_cue(audio, QV_CUE_RESOURCE_NOTICE, 1.0f, 1.0f);
            audio->last_resource = audio->clock;
        }
    }

    u32 met = goals_met(game);
    // With bits 001 known and 011 met, 010 is new. Bits are not cleared here, so a goal lost and
    // met again stays silent until the bits are set afresh.
    if (met & ~audio->goal_bits) {
        qv_audio_play_cue(audio, QV_CUE_OBJECTIVE_MET, 1.0f, 1.0f);
        JX_LOG_INFO("weather", "audio: objective met (bits %)", met & ~audio->goal_bits);
        audio->goal_bits |= met;
    }

    bool danger = w->town_fire || audio->calm_time < 1.5f || world.gauge > 112.0f;
    if (danger && !game->paused && audio->clock - audio->last_danger > (audio->approval_lost ? 30.0 : 12.0)) {
        qv_audio_alert(audio, QV_CUE_DANGER_ALERT);
        audio->last_danger = audio->clock;
        audio->frame_danger_played = 1;
    }
    bool hazard = (game->near.hazards & 0xF) != 0;
    if (hazard || world.gauge > 90.0f) {
        // One warning per approach: it re-arms only when the four hazard bits are clear and the
        // gauge is under 85, so hovering between 85 and 90 does not repeat it.
        if (audio->risk_armed && !danger && !audio->approval_lost && audio->clock - audio->last_risk > 10.0) {
            qv_audio_alert(audio, QV_CUE_RISK_WARNING);
            audio->last_risk = audio->clock;
            audio->risk_armed = 0;
        }
    } else if (world.gauge < 85.0f) {
        audio->risk_armed = 1;
    }

    i32 bulletin = -1;
    u32 from = prev.timeline_count, to = qv_count(world.timeline_next, QV_MAX_EVENTS);
    for (u32 i = from; i < to && i < QV_MAX_EVENTS; i++)
        if (world.timeline[i].kind == QV_EV_BULLETIN) bulletin = (i32)world.timeline[i].p0;

    if (audio->county == 1 && !game->paused && audio->clock >= audio->next_foghorn) {
        // The horn is skipped near a danger alert but rescheduled 45 to 90 s ahead all the same,
        // so it does not sound as soon as the alert is over.
        if (!audio->frame_danger_played && audio->clock - audio->last_danger > 4.0) {
            f32 pitch = rng_range_f32(&audio->rng, 0.97f, 1.02f);
            f32 gain = rng_range_f32(&audio->rng, 0.8f, 1.0f);
            qv_audio_play_cue(audio, QV_CUE_FOGHORN, gain, pitch);
        }
        audio->next_foghorn = audio->clock + (f64)rng_range_f32(&audio->rng, 45.0f, 90.0f);
    }
    // A danger alert in the same frame swallows the bulletin. Otherwise it replaces one still
    // waiting; number 4 maps to 4 % 3 = 1, the second clip.
    if (bulletin >= 0 && !audio->frame_danger_played) {
        audio->pending_cue = (i32)(QV_CUE_BULLETIN_0 + (u32)bulletin % 3);
        audio->pending_cue_time = audio->clock;
        JX_LOG_INFO("weather", "audio: bulletin % received", bulletin);
    }
}

void qv_audio_pending_cue(QvAudioDirector *audio, const QvGame *game)
{
    if (audio->pending_cue < 0) return;
    f64 age = audio->clock - audio->pending_cue_time;
    // A bulletin held back for over 3 s is old news and is dropped, as it is when the shift stops
    // running.
    if (age > 3.0 || game->phase != QV_PHASE_RUNNING) {
        audio->pending_cue = -1;
        return;
    }
    // All three waits must be over. With a danger alert at 10.0 and a bulletin at 10.2, the
    // bulletin sounds at 11.5 at the earliest.
    if (age < 0.3 || audio->clock - audio->pending_cue_last_played < 2.0 || audio->clock - audio->last_danger < 1.5)
        return;
    AudioVoiceHandle v = qv_audio_play_cue(audio, (u32)audio->pending_cue, 1.0f, 1.0f);
    qv_audio_duck(audio, 1, v, QV_DUCK_FLAG_EFFECTS);
    audio->pending_cue_last_played = audio->clock;
    audio->last_bulletin = audio->clock;
    audio->pending_cue = -1;
}

void qv_audio_desk_tick(QvAudioDirector *audio, const QvGame *game)
{
    if (game->phase != QV_PHASE_RUNNING || game->paused || audio->score_mood != QV_MOOD_TENSION) return;
    if (!audio->grid_live || audio->beat < 0 || audio->beat % 2 != 0) return;
    // A beat lasts 0.6 s, so many frames see the same even beat. A gap of 0.9 s blocks repeats
    // within it yet lets the next even beat, 1.2 s on, through.
    if (audio->clock - audio->last_desk_tick < 0.9) return;
    qv_audio_play_cue(audio, QV_CUE_DESK_TICK, 1.0f, 1.0f);
    audio->last_desk_tick = audio->clock;
}

// Preventions -------------------------------------------------------------------------------

static bool seen_receipt(QvAudioDirector *audio, u32 id)
{
    // Stored as id + 1, so receipt 0 differs from an empty entry.
    for (u32 i = 0; i < QV_AUDIO_SEEN_RECEIPTS; i++)
        if (audio->seen_receipts[i] == id + 1) return true;
    return false;
}

static void mark_seen(QvAudioDirector *audio, u32 id)
{
    // The oldest entry is overwritten once twelve are in use. The list has to cover the game's
    // receipt ring, or a receipt still in the ring could be judged twice.
    audio->seen_receipts[audio->seen_write % QV_AUDIO_SEEN_RECEIPTS] = id + 1;
    audio->seen_write++;
}

// The order made a measured difference against what the forecast without it showed.
static bool made_difference(const QvOrderReceipt *r)
{
    const QvGoalReadings &ref = r->without_order, &got = r->measured_readings;
    // A forecast peak of 104 against a measured 97 counts, as the order kept it under 100.
    if (r->measured_peak < 100.0f && r->peak_without >= 100.0f) return true;
    if (ref.burning > 0 && got.burning == 0) return true;
    return got.town_health >= ref.town_health + 2.0f || got.bridge_health >= ref.bridge_health + 2.0f ||
           got.forest_preserved >= ref.forest_preserved + 2.0f;
}

u32 qv_audio_check_preventions(QvAudioDirector *audio, const QvGame *game, u32 play)
{
    u32 n = qv_count(game->receipt_count, QV_RECEIPT_RING), fresh = 0;
    for (u32 k = 0; k < n; k++) {
        u32 id = game->receipt_count - 1 - k;
        const QvOrderReceipt *r = &game->receipts[id % QV_RECEIPT_RING];
        if (seen_receipt(audio, id)) continue;
        if (!r->active || !r->measured) continue; // looked at again once measured
        // Marked before the age test, so a receipt measured more than 120 ticks ago is passed over
        // for good.
        mark_seen(audio, id);
        if (game->world.tick > r->measured_tick + 120) continue;
        if (made_difference(r)) fresh++;
    }
    // The verdict passes play 0 to get only the count; the receipts are still marked seen.
    if (!play || fresh == 0) return fresh;
    if (audio->clock - audio->last_averted >= 2.0) {
        qv_audio_queue_cue(audio, QV_CUE_PREVENTED, qv_audio_next_beat(audio), 1.0f);
        audio->last_averted = audio->clock;
        audio->averted_cues++;
        JX_LOG_INFO("weather", "audio: prevention verified (% fresh receipt(s)): averted cue on the next beat", fresh);
    } else {
        // The stamp is not moved here, so a run of preventions cannot hold the next cue off for
        // longer than 2 s.
        audio->coalesced += fresh;
        JX_LOG_INFO("weather", "audio: % prevention(s) coalesced into the last averted cue", fresh);
    }
    return fresh;
}

// First rain, approval lost, verdict --------------------------------------------------------

void qv_audio_first_rain(QvAudioDirector *audio, const QvGame *game, u32 sequence, u32 play)
{
    // The first call only records the number. It is stored even when nothing may play, so a change
    // missed while silent is not announced later.
    bool changed = audio->first_rain_seq_valid && sequence != audio->first_rain_seq;
    audio->first_rain_seq = sequence;
    audio->first_rain_seq_valid = 1;
    if (!changed || !play || game->phase != QV_PHASE_RUNNING) return;
    for (u32 i = 0; i < QV_AUDIO_QUEUE; i++)
        if (audio->queue[i].due > 0.0f && audio->queue[i].cue == QV_CUE_FIRST_RAIN) audio->queue[i] = QvAudioQueued{};
    qv_audio_queue_cue(audio, QV_CUE_FIRST_RAIN, qv_audio_next_beat(audio), 1.0f);
    audio->first_rain_cues++;
    JX_LOG_INFO("weather", "audio: first rain delivered (seq %): stamp cue on the next beat", sequence);
}

static bool approval_is_lost(const QvGame *game)
{
    return game->world.stats.goal_fail_bits != 0 || game->world.outcome == QV_OUTCOME_CATASTROPHE;
}

void qv_audio_approval_lost(QvAudioDirector *audio, const QvGame *game)
{
    // The approval_lost latch keeps this from repeating within an attempt; qv_audio_session_change
    // sets it again from the game.
    if (audio->approval_lost || game->phase != QV_PHASE_RUNNING || !approval_is_lost(game)) return;
    audio->approval_lost = 1;
    fade(audio, &audio->alert_voice, 0.4f);
    audio->duck_hold[2] = audio->duck_hold[3] = 0.0f;
    // Must precede the queueing below, or it would erase the approval-lost cue as well.
    empty_queue(audio);
    audio->pending_cue = -1;
    if (playing(audio, audio->loss_ack_voice))
        JX_LOG_INFO("weather", "audio: loss acknowledgement cut with its attempt");
    fade(audio, &audio->loss_ack_voice, 0.1f);
    audio->loss_ack_voice = qv_audio_play_cue(audio, QV_CUE_APPROVAL_FILED, 1.0f, 1.0f);
    duck_at_least(audio, 6, audio->loss_ack_voice, QV_DUCK_FLAG_EFFECTS, 3.5f);
    qv_audio_queue_cue(audio, QV_CUE_APPROVAL_LOST, qv_audio_next_beat(audio), 1.0f);
    audio->mood = audio->score_mood = QV_MOOD_REFLECTIVE;
    audio->escalated = 0;
    audio->loss_tick = game->world.tick;
    JX_LOG_INFO("weather", "audio: approval lost (objectives lost bits %, outcome %): reflective score",
                game->world.stats.goal_fail_bits, game->world.outcome);
}

static const QvShiftRecord *case_record(const QvGame *game)
{
    u32 s = game->scenario < QV_RECORD_SLOTS ? game->scenario : 0;
    return game->seed ? &game->progress.variable_shifts[s] : &game->progress.shifts[s];
}

void qv_audio_verdict(QvAudioDirector *audio, const QvGame *game)
{
    // Preventions still waiting for their beat are counted before the queue is emptied, so they
    // can lead the verdict.
    u32 queued = 0;
    for (u32 i = 0; i < QV_AUDIO_QUEUE; i++)
        if (audio->queue[i].due > 0.0f && audio->queue[i].cue == QV_CUE_PREVENTED) queued++;
    empty_queue(audio);
    u32 fresh = qv_audio_check_preventions(audio, game, 0);
    bool lead = queued + fresh > 0;
    // With a prevention to report: averted cue at 0, stamp at 0.6, result at 1.3, flourish at 6.8
    // s. Without one the stamp plays at once, the result at 0.7 and the flourish at 6.2 s.
    f32 lead_s = lead ? 0.6f : 0.0f, result_s = lead ? 1.3f : 0.7f, flourish_s = lead ? 6.8f : 6.2f;
    fade(audio, &audio->alert_voice, 0.3f);
    fade(audio, &audio->story_voice, 0.3f);
    fade(audio, &audio->loss_ack_voice, 0.3f);
    bool approved = game->world.outcome == QV_OUTCOME_APPROVED;
    u32 stamp = approved ? QV_CUE_STAMP_APPROVED : QV_CUE_STAMP_REVIEW;
    if (lead) {
        qv_audio_cut_averted(audio, 0.05f);
        audio->averted_voice = qv_audio_play_cue(audio, QV_CUE_PREVENTED, 1.0f, 1.0f);
        audio->averted_start = audio->clock;
        audio->averted_cues++;
        audio->verified_at_closing += queued + fresh;
        JX_LOG_INFO("weather", "audio: % prevention(s) verified at closing (% queued): averted cue leads the verdict by one beat",
                    queued + fresh, queued);
        qv_audio_queue_cue(audio, stamp, lead_s, 1.0f);
    } else {
        duck_at_least(audio, 4, qv_audio_play_cue(audio, stamp, 1.0f, 1.0f), QV_DUCK_FLAG_EFFECTS, 4.0f);
    }
    qv_audio_queue_cue(audio, approved ? QV_CUE_RESULT_PASS : QV_CUE_RESULT_REVIEW, result_s, 1.0f);
    const QvShiftRecord *rec = case_record(game);
    // The record must already include this shift: passes of 1 then means the first pass. A first
    // attempt is trivially a best, so a new best needs more than one attempt to earn the flourish.
    bool unlocked = approved && game->scenario < 5 && rec->passes == 1;
    bool new_best = game->results.new_best_shown != 0;
    if (unlocked || (new_best && rec->attempts > 1)) qv_audio_queue_cue(audio, QV_CUE_OBJECTIVE_MET, flourish_s, 1.0f);
    audio->closed_time = 0.0f;
    JX_LOG_INFO("weather", "audio: results % (new best %, unlocked %)", approved ? "approved" : "review",
                (u32)new_best, (u32)unlocked);
}

// Phases and sessions -----------------------------------------------------------------------

void qv_audio_phase_cues(QvAudioDirector *audio, const QvGame *game)
{
    const QvAudioSnapshot &prev = audio->prev;
    u32 phase = game->phase;
    if (phase != prev.phase) {
        if (phase == QV_PHASE_BRIEFING && !audio->restart_confirmed_recent)
            qv_audio_play_cue(audio, QV_CUE_UI_PAPER, 1.0f, 1.0f);
        else if (phase == QV_PHASE_BOARD) qv_audio_play_cue(audio, QV_CUE_UI_CLICK, 1.0f, 0.95f);
        else if (phase == QV_PHASE_RUNNING && prev.phase == QV_PHASE_BRIEFING) {
            qv_audio_play_cue(audio, QV_CUE_UI_CLICK, 1.0f, 1.0f);
            // The opening bulletin goes through the pending cue, so it follows the click by at
            // least 0.3 s.
            audio->pending_cue = QV_CUE_BULLETIN_0;
            audio->pending_cue_time = audio->clock;
            audio->goal_bits = goals_met(game);
        } else if (phase == QV_PHASE_CLOSED) {
            qv_audio_verdict(audio, game);
        }
        return;
    }
    // A tick lower than last frame's with the shift still running means it started over without a
    // phase change.
    if (phase == QV_PHASE_RUNNING && game->world.tick < prev.tick && !audio->restart_confirmed_recent)
        qv_audio_play_cue(audio, QV_CUE_UI_PAPER, 0.8f, 1.05f);
}

void qv_audio_session_change(QvAudioDirector *audio, const QvGame *game)
{
    audio->attempt++;
    empty_queue(audio);
    if (playing(audio, audio->alert_voice)) JX_LOG_INFO("weather", "audio: alert cut on session change");
    fade(audio, &audio->alert_voice, 0.1f);
    audio->duck_hold[2] = audio->duck_hold[3] = 0.0f;
    fade(audio, &audio->story_voice, 0.25f);
    qv_audio_cut_loss_ack(audio, 0.25f);
    qv_audio_cut_averted(audio, 0.15f);
    qv_audio_cut_first_rain(audio, 0.15f);
    u32 cut = 0;
    for (u32 i = 0; i < QV_AUDIO_WORLD_SLOTS; i++) cut += playing(audio, audio->world_voice[i]);
    qv_audio_cut_world_cues(audio, 0.12f);
    if (cut) JX_LOG_INFO("weather", "audio: % world cue(s) cut on session change", cut);
    memset(audio->seen_receipts, 0, sizeof audio->seen_receipts);
    audio->seen_write = 0;
    u32 n = qv_count(game->receipt_count, QV_RECEIPT_RING);
    // Receipts that came with the session are marked, measured or not, so they raise no averted
    // cue.
    for (u32 k = 0; k < n; k++) mark_seen(audio, game->receipt_count - 1 - k);
    audio->mood = 0;
    audio->mood_hold = 0.0f;
    audio->escalated = 0;
    if (audio->score_mood == QV_MOOD_REFLECTIVE) audio->score_mood = 0;
    // A session that is already lost starts with the latch set, so the loss is not acknowledged
    // again.
    audio->approval_lost = approval_is_lost(game);
    audio->risk_armed = 1;
    audio->last_resource = audio->last_danger = audio->last_risk = -100.0;
    audio->calm_time = 100.0f;
    audio->closed_time = 0.0f;
    audio->pending_cue = -1;
    audio->goal_bits = goals_met(game);
    reset_detector(audio);
    audio->douse_voice = 0;
}

void qv_audio_story_stinger(QvAudioDirector *audio)
{
    if (audio->pending_stinger < 0 || audio->clock < audio->stinger_due) return;
    qv_audio_cut_stinger(audio, 0.15f);
    audio->stinger_voice = qv_audio_play_cue(audio, (u32)audio->pending_stinger, 1.0f, 1.0f);
    duck_at_least(audio, 5, audio->stinger_voice, QV_DUCK_FLAG_MUSIC, 5.0f);
    JX_LOG_INFO("weather", "audio: story stinger at score t % s (beat phase % s, grid live %)", audio->score_t,
                fmod(audio->score_t, 0.6), audio->grid_live);
    // Cleared even if the clip could not start, so a stinger gets one try.
    audio->pending_stinger = -1;
}

// Exposed for the frame: the detector is reset whenever the shift is not running.
void qv_audio_reset_detector(QvAudioDirector *audio) { reset_detector(audio); }
