// qv_audio.h: what the HUD uses of the game audio director: the player's four sound levels and
// the mute flag. The audio director owns and extends this header.
#pragma once

#include "lib/base.h"

struct QvHudBuildContext;

enum { QV_AUDIO_MASTER = 0, QV_AUDIO_MUSIC = 1, QV_AUDIO_AMBIENCE = 2, QV_AUDIO_EFFECTS = 3 };

struct QvAudioSettings {
    f32 master, music, ambience, effects; // 0..1
    u32 muted;
};

struct QvAudioDirector {
    i32 initialised;   // 1 once the director has its audio engine
    QvAudioSettings settings;
    f32 save_countdown; // seconds; armed to 0.5 after a change
};

// Clamped to 0..1 and rounded to a whole percent; returns the level applied.
f32 qv_audio_set_level(QvAudioDirector *audio, u32 category, f32 level);
void qv_audio_apply_settings(QvAudioDirector *audio, const QvAudioSettings *settings);
void qv_audio_settings_panel(QvHudBuildContext *ctx, u32 category, const char *label, f32 level);
void qv_audio_set_bus_gains(QvAudioDirector *audio);
void qv_audio_relevel_effects(QvAudioDirector *audio);
void qv_audio_save_settings(const QvAudioSettings *settings);
