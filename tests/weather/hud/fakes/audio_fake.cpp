/*
 * Keeps audio settings working without any sound: levels are clamped into the caller's director,
 * and most calls append an entry to one shared list that tests read back. The county, town stage
 * and beat functions do nothing and leave no entry. Nothing here empties the list, so entries
 * build up across calls until a caller clears it.
 */
#include "fakes/hud_fakes.h"
#include "weather/hud/qv_hud_kit.h"

#include <math.h>
#include <string.h>

std::vector<HudAudioCall> &hud_audio_calls(void)
{
    static std::vector<HudAudioCall> calls;
    return calls;
}

static f32 clamp_level(f32 v) { return v < 0 ? 0 : v > 1 ? 1 : v; }

f32 qv_audio_set_level(QvAudioDirector *audio, u32 category, f32 level)
{
    // Clamping comes before rounding to whole hundredths: 0.427 is stored, logged and returned as
    // 0.43, and 1.7 as 1.
    f32 v = roundf(clamp_level(level) * 100.0f) / 100.0f;
    f32 *slot[4] = {&audio->settings.master, &audio->settings.music, &audio->settings.ambience,
                    &audio->settings.effects};
    // A category of 4 or more changes no setting but is still logged, and its level is returned.
    if (category < 4) *slot[category] = v;
    hud_audio_calls().push_back({"set_level", category, v});
    return v;
}

void qv_audio_apply_settings(QvAudioDirector *audio, const QvAudioSettings *s)
{
    audio->settings = *s;
    // The four levels are clamped here but, unlike in qv_audio_set_level, not rounded.
    audio->settings.master = clamp_level(s->master);
    audio->settings.music = clamp_level(s->music);
    audio->settings.ambience = clamp_level(s->ambience);
    audio->settings.effects = clamp_level(s->effects);
    audio->save_delay = 0.5f;
    hud_audio_calls().push_back({"apply_settings", 0, 0});
}

void qv_audio_settings_panel(QvHudBuildContext *ctx, u32 category, const char *label, f32 level)
{
    UIElementDesc d{};
    d.id = layout_hash_string(LayoutString{0, 11, "QvSliderRow"}, category, 0);
    d.width.type = LAYOUT_SIZING_GROW;
    layout_open_element();
    ui_configure_element(&d);
    UIColor c{236, 238, 230, 255};
    qv_hud_text(ctx, label, (u32)strlen(label), 14, &c, 600);
    layout_close_element();
    hud_audio_calls().push_back({"settings_panel", category, level});
}

void qv_audio_set_bus_gains(QvAudioDirector *) { hud_audio_calls().push_back({"set_bus_gains", 0, 0}); }
void qv_audio_relevel_effects(QvAudioDirector *) { hud_audio_calls().push_back({"relevel_effects", 0, 0}); }
void qv_audio_save_settings(const QvAudioSettings *) { hud_audio_calls().push_back({"save_settings", 0, 0}); }
// The frame's town sync hands the town to the director.
void qv_audio_set_county(QvAudioDirector *, u32) {}
void qv_audio_set_town_stage(QvAudioDirector *, u32) {}
f32 qv_audio_next_beat(const QvAudioDirector *) { return 0; }
