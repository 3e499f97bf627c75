// qv_audio.cpp: the director's tables, start-up and shutdown, the cue player, the county and
// town-stage setters and the bank report.
#include "weather/audio/qv_audio.h"

#include "engine/assets/assets.h"
#include "lib/fmt.h"
#include "os/os_log.h"

#include <string.h>

// Turns table rows into loaded clips and playing voices. Start-up clears the director, builds the
// engine on an arena, loads a source for each cue and layer row and then sets ready, which the cue
// player, the setters, the bank report and shutdown test first. A cue index picks its row, and the
// row's category picks the bus and whether the effects level scales the volume. World voices are
// remembered so that they can be cut later. Rows are matched to the QvCue and QvLayer enums by
// position alone, so table and enum must change together.
static const QvCueRow CUES[QV_AUDIO_CUES] = {
    {"ui_click", 0, 0.3f},        {"ui_hover_0", 0, 0.1f},       {"ui_hover_1", 0, 0.1f},
    {"ui_hover_2", 0, 0.1f},      {"ui_paper", 0, 0.45f},        {"tool_rain", 0, 0.85f},
    {"tool_wind", 0, 0.95f},      {"tool_sun", 0, 1.35f},        {"denied_budget", 0, 0.45f},
    {"denied_target", 0, 0.5f},   {"denied_state", 0, 0.5f},     {"bulletin_0", 0, 0.6f},
    {"bulletin_1", 0, 0.45f},     {"bulletin_2", 0, 0.52f},      {"risk_warning", 0, 0.6f},
    {"danger_alert", 0, 0.55f},   {"resource_notice", 0, 0.55f}, {"objective_met", 0, 0.45f},
    {"stamp_approved", 0, 0.8f},  {"stamp_review", 0, 0.8f},     {"desk_tick", 0, 0.16f},
    {"flood_onset_0", 1, 0.4f},   {"flood_onset_1", 1, 0.4f},    {"flood_onset_2", 1, 0.4f},
    {"fire_ignite", 1, 0.45f},    {"fire_douse", 1, 0.65f},      {"bridge_creak", 1, 0.8f},
    {"recovery", 2, 0.5f},        {"result_pass", 2, 0.55f},     {"result_review", 2, 0.55f},
    {"town_grew", 2, 0.55f},      {"new_county", 2, 0.55f},      {"foghorn", 1, 0.45f},
    {"approval_lost", 2, 0.7f},   {"approval_filed", 0, 0.75f},  {"prevented", 0, 0.8f},
    {"restart_arm", 0, 0.55f},    {"restart_confirm", 0, 0.6f},  {"first_rain", 0, 0.7f},
};

static const QvLayerRow LAYERS[QV_AUDIO_LAYERS] = {
    {"amb_rain", 1.0f, 0.25f, 1.5f},       {"amb_rain_heavy", 1.0f, 0.25f, 1.5f},
    {"amb_wind", 0.8f, 0.8f, 1.5f},        {"wind_direction", 0.6f, 0.5f, 1.5f},
    {"amb_leaves", 0.7f, 1.0f, 2.0f},      {"amb_water", 0.8f, 1.5f, 2.0f},
    {"amb_river_high", 1.0f, 1.0f, 2.5f},  {"amb_fire", 0.9f, 0.6f, 1.5f},
    {"amb_birds", 0.6f, 3.0f, 2.0f},       {"amb_insects", 0.3f, 3.0f, 2.0f},
    {"amb_village", 0.4f, 3.0f, 2.0f},     {"amb_animals", 0.3f, 3.0f, 2.0f},
    {"amb_market", 0.4f, 3.0f, 2.0f},      {"amb_surf", 0.8f, 2.0f, 2.0f},
    {"amb_gulls", 0.45f, 3.0f, 2.0f},      {"amb_rigging", 1.0f, 2.0f, 2.0f},
    {"amb_office", 0.8f, 1.0f, 1.0f},      {"music_willow", 0.6f, 1.5f, 1.5f},
    {"music_parade", 0.75f, 1.5f, 1.5f},   {"music_flood", 0.75f, 1.5f, 1.5f},
    {"music_ember", 0.75f, 1.5f, 1.5f},    {"music_dry", 0.75f, 1.5f, 1.5f},
    {"music_coast", 0.6f, 1.5f, 2.0f},     {"music_reflect", 0.7f, 2.5f, 1.5f},
    {"music_tension", 0.55f, 0.5f, 1.2f},  {"music_emergency", 0.6f, 0.3f, 1.5f},
};

// Callers name these rows by plain number: 0 filed orders and refusals, 1 bulletins, 2 risk and 3
// danger alerts, 4 stamps and results, 5 story stingers, 6 lost approval, 7 first rain. Reordering
// them would silently swap the ducking. A value of -10 dB scales amplitude to about 0.32.
static const QvDuckProfile DUCKS[QV_AUDIO_DUCKS] = {
    {-5, -3, 0.03f, 0.7f, 0.3f},   {-5, -4, 0.05f, 1.0f, 0.6f}, {-7, -6, 0.03f, 1.0f, 0.7f},
    {-10, -8, 0.03f, 1.0f, 0.8f},  {-9, -3, 0.05f, 4.0f, 1.0f}, {-9, -3, 0.05f, 5.0f, 1.0f},
    {-9, -6, 0.25f, 3.5f, 2.0f},   {-3, -1.5f, 0.05f, 1.2f, 0.6f},
};

QvCueRow qv_audio_cue_row(u32 i) { return i < QV_AUDIO_CUES ? CUES[i] : QvCueRow{"ui_click", 0, 0.0f}; }

QvLayerRow qv_audio_layer_row(u32 i)
{
    return i < QV_AUDIO_LAYERS ? LAYERS[i] : QvLayerRow{"amb_wind", 0.0f, 1.0f, 1.0f};
}

QvDuckProfile qv_audio_duck_profile(u32 i) { return i < QV_AUDIO_DUCKS ? DUCKS[i] : QvDuckProfile{}; }

AudioSourceHandle qv_audio_load_clip(QvAudioDirector *audio, AssetSystem *assets, const char *name)
{
    char path[256];
    fmt_buf(path, sizeof path, "weather/audio/%.wav%", name, '\0');
    AudioSourceHandle h = audio_load_source(&audio->engine, assets, path);
    if (!h) JX_LOG_WARN("weather", "audio: missing %", name);
    return h;
}

static AudioSource *live_source(QvAudioDirector *audio, AudioSourceHandle h)
{
    if (!h) return nullptr;
    return handle_array_get(&audio->engine.sources, h);
}

// Zero covers several cases: no handle, one that no longer resolves, a clip not ready yet or a
// source without a sample rate. The cue player relies on that to refuse a clip it cannot play.
f32 qv_audio_clip_seconds(QvAudioDirector *audio, AudioSourceHandle source)
{
    AudioSource *s = live_source(audio, source);
    if (!s || !s->ready || s->sample_rate == 0) return 0.0f;
    return (f32)s->frames / (f32)s->sample_rate;
}

static void start_up(QvAudioDirector *audio, AssetSystem *assets, const AudioDevice *device, bool on_device)
{
    // Clearing comes first because the later steps fill in fields; running this on a live director
    // would lose its arena pointer.
    memset(audio, 0, sizeof *audio);
    audio->arena = arena_create(64ull << 20, 64u << 10, __FILE__, __LINE__);
    arena_allocator(&audio->allocator, audio->arena);
    AudioInitDesc desc{64, 32, 96};
    if (on_device) audio_init_on_device(&audio->engine, audio->allocator, &desc, device);
    else audio_init(&audio->engine, audio->allocator, &desc);
    rng_init(&audio->rng, 1592593021u);
    qv_audio_load_settings(&audio->settings);
    for (u32 i = 0; i < QV_AUDIO_CUES; i++) audio->cue_source[i] = qv_audio_load_clip(audio, assets, CUES[i].name);
    for (u32 i = 0; i < QV_AUDIO_LAYERS; i++)
        audio->layers[i].source = qv_audio_load_clip(audio, assets, LAYERS[i].name);
    audio_bus_set_capture(&audio->engine, AUDIO_BUS_SFX, 1);
    audio_bus_set_capture(&audio->engine, AUDIO_BUS_MUSIC, 1);
    audio_bus_set_capture(&audio->engine, AUDIO_BUS_UI, 1);

    audio->risk_armed = 1;
    // At clock 0 a stamp of -100 reads as 100 seconds ago, longer than the widest gap the cue code
    // asks for (30 s), so a first cue is not held back.
    f64 *stamps[] = {&audio->last_hover,   &audio->last_denial,    &audio->last_bulletin,
                     &audio->last_risk,    &audio->last_danger,    &audio->last_resource,
                     &audio->last_desk_tick, &audio->last_recovery, &audio->last_averted,
                     &audio->last_restart_confirm, &audio->last_preview, &audio->last_creak,
                     &audio->last_ignite,  &audio->last_strong_douse, &audio->last_final_douse,
                     &audio->pending_cue_last_played, &audio->douse_time};
    for (f64 *s : stamps) *s = -100.0;
    audio->world_effects_level = audio->settings.effects;
    // A small value would count as recent damage and raise a danger alert as soon as a shift runs.
    audio->calm_time = 100.0f;
    audio->pending_cue = -1;
    audio->pending_stinger = -1;
    audio->beat = -1;
    audio->flood_armed = 1;
    audio->ready = 1;
    qv_audio_set_bus_gains(audio);
    JX_LOG_INFO("weather", "audio: director ready (% cues, % layers, master %, muted %)", (u32)QV_AUDIO_CUES,
                (u32)QV_AUDIO_LAYERS, audio->settings.master, audio->settings.muted);
}

void qv_audio_init(QvAudioDirector *audio, AssetSystem *assets) { start_up(audio, assets, nullptr, false); }

void qv_audio_init_on_device(QvAudioDirector *audio, AssetSystem *assets, const AudioDevice *device)
{
    start_up(audio, assets, device, true);
}

void qv_audio_shutdown(QvAudioDirector *audio)
{
    if (!audio->ready) return;
    // A settings change still waiting out its delay would be lost with the director, so it is
    // written now.
    if (audio->save_delay > 0.0f) {
        audio->save_delay = 0.0f;
        qv_audio_save_settings(&audio->settings);
    }
    // The order matters: voices stop before their sources go, and the engine closes before the
    // arena that holds its memory is destroyed.
    for (u32 bus = 0; bus < AUDIO_BUS_COUNT; bus++) audio_stop_bus(&audio->engine, bus);
    for (u32 i = 0; i < QV_AUDIO_CUES; i++)
        if (audio->cue_source[i]) audio_release_source(&audio->engine, audio->cue_source[i]);
    for (u32 i = 0; i < QV_AUDIO_LAYERS; i++)
        if (audio->layers[i].source) audio_release_source(&audio->engine, audio->layers[i].source);
    audio_shutdown(&audio->engine);
    audio->ready = 0;
    arena_destroy(audio->arena);
    audio->arena = nullptr;
}

AudioVoiceHandle qv_audio_play_cue(QvAudioDirector *audio, u32 cue, f32 gain, f32 pitch)
{
    if (!audio->ready || cue >= QV_AUDIO_CUES) return 0;
    // Clips may still be loading when a cue fires; such a cue is dropped, not postponed. The
    // negated test also refuses NaN.
    if (!(qv_audio_clip_seconds(audio, audio->cue_source[cue]) > 0.0f)) return 0;
    const QvCueRow &row = CUES[cue];
    u32 bus = AUDIO_BUS_UI;
    f32 level = 1.0f;
    if (row.category == QV_CUE_WORLD) {
        bus = AUDIO_BUS_SFX;
        // World cues carry the effects level in their own volume; desk and story cues leave level
        // at 1.
        level = audio->settings.effects;
    } else if (row.category == QV_CUE_STORY) {
        bus = AUDIO_BUS_MUSIC;
    }
    // A spreading fire at gain 0.6 with effects at 0.5 plays at 0.5 * 0.6 * 0.45 = 0.135.
    f32 volume = level * gain * row.gain;
    if (!(volume > 0.0005f)) return 0;
    bool quiet = cue == QV_CUE_DESK_TICK || cue == QV_CUE_UI_HOVER_0 || cue == QV_CUE_UI_HOVER_1 ||
                 cue == QV_CUE_UI_HOVER_2;
    if (!quiet) JX_LOG_INFO("weather", "audio: cue % (t % s)", row.name, audio->clock);
    AudioVoiceParams p{};
    p.volume = volume;
    p.pitch = pitch > 0.0f ? pitch : 1.0f;
    p.bus = bus;
    p.protected_ = row.category != QV_CUE_WORLD;
    AudioVoiceHandle v = audio_play(&audio->engine, audio->cue_source[cue], &p);
    if (v && row.category == QV_CUE_WORLD) {
        // The first slot that is empty or has finished is reused. With all eight sounding, slot
        // stays 0 and the new voice takes over that record.
        u32 slot = 0;
        for (u32 i = 0; i < QV_AUDIO_WORLD_SLOTS; i++) {
            if (!audio->world_voice[i] || !audio_voice_is_playing(&audio->engine, audio->world_voice[i])) {
                slot = i;
                break;
            }
        }
        audio->world_voice[slot] = v;
        // Stored without the effects level, so a later change can multiply by the new level
        // instead of compounding the old one.
        audio->world_gain[slot] = gain * row.gain;
    }
    return v;
}

void qv_audio_set_county(QvAudioDirector *audio, u32 county)
{
    if (!audio->ready) return;
    if (county > 1) {
        JX_LOG_WARN("weather", "audio: unknown county %, using Willow County", county);
        county = 0;
    }
    if (county == audio->county) return;
    JX_LOG_INFO("weather", "audio: county % -> %", audio->county, county);
    audio->county = county;
    // Without a fresh time, an old one already in the past would sound the horn at once. A switch
    // at clock 300 puts it between 312 and 325.
    audio->next_foghorn = audio->clock + (f64)rng_range_f32(&audio->rng, 12.0f, 25.0f);
}

void qv_audio_set_town_stage(QvAudioDirector *audio, u32 stage)
{
    if (!audio->ready) return;
    if (stage > 3) stage = 3;
    if (stage == audio->town_stage) return;
    JX_LOG_INFO("weather", "audio: town stage % -> %", audio->town_stage, stage);
    audio->town_stage = stage;
}

// A source that will never become ready: its clip failed, or loaded without playable data.
static bool source_failed(AssetSystem *assets, const AudioSource *s)
{
    if (s->ready) return false;
    // Nothing can be told without a clip or an asset system, so the source counts as still loading
    // and the bank report keeps waiting.
    if (!s->clip || !assets) return false;
    u32 state = asset_get_state(assets, s->clip);
    return state == ASSET_STATE_FAILED || state == ASSET_STATE_READY;
}

// Meant to be called repeatedly: it rescans the bank until every source still counted is ready,
// logs the total once and then returns early.
void qv_audio_bank_check(QvAudioDirector *audio, AssetSystem *assets)
{
    if (!audio->ready || audio->bank_reported) return;
    u32 n = 0, k = 0;
    u64 bytes = 0;
    for (u32 i = 0; i < QV_AUDIO_CUES + QV_AUDIO_LAYERS; i++) {
        // Cues take 0..38 and layers follow, so i = 41 is layer 2; missing_reported uses the same
        // numbering.
        AudioSourceHandle h = i < QV_AUDIO_CUES ? audio->cue_source[i] : audio->layers[i - QV_AUDIO_CUES].source;
        if (!h) continue;
        AudioSource *s = live_source(audio, h);
        // A failed clip is settled: it is left out of both counts rather than waited for.
        if (!s || source_failed(assets, s)) {
            if (!audio->missing_reported[i]) {
                audio->missing_reported[i] = 1;
                JX_LOG_WARN("weather", "audio: missing %",
                            i < QV_AUDIO_CUES ? CUES[i].name : LAYERS[i - QV_AUDIO_CUES].name);
            }
            continue;
        }
        n++;
        if (!s->ready) continue;
        k++;
        // Sources of other kinds are counted at two bytes a sample: 48000 stereo frames come to
        // 192000 bytes.
        bytes += s->kind == AUDIO_SOURCE_QOA ? (u64)s->qoa_size : (u64)s->frames * s->channels * 2u;
    }
    if (k != n) return;
    JX_LOG_INFO("weather", "audio: bank ready, % sources resident %", k, fmt_bytes(bytes));
    audio->bank_reported = 1;
}
