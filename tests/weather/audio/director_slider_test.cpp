// The four sound rows on a test page of the HUD session (the settings page's stand-in): a drag of
// the music knob applies levels as it moves, writes the file once half a second after release
// and previews on release; the rows' ids are hashed with the row.
#include "director_fixture.h"
#include "support/hud_session.h"
#include "weather/hud/qv_hud_front.h"

#include "engine/ui/ui_declare.h"

#include <string.h>

namespace {

LayoutElementId row_id(const char *name, u32 row)
{
    return layout_hash_string(LayoutString{0, (i32)strlen(name), name}, row, 0x9E3779B9u);
}

// The page: the four rows in one column, the sliders taking the director's levels once.
void sound_page(QvHudBuildContext *ctx)
{
    QvAudioDirector *audio = ctx->frame->audio;
    QvHudState *hud = ctx->state;
    const f32 levels[4] = {audio->settings.master, audio->settings.music, audio->settings.ambience,
                           audio->settings.effects};
    if (!hud->settings.volumes_loaded) {
        for (u32 r = 0; r < 4; r++) hud->settings.sliders[r].slider.value = levels[r] * 100.0f;
        hud->settings.volumes_loaded = 1;
    }
    UIElementDesc d{};
    d.id = layout_hash_string(LayoutString{0, 11, "QvTestSound"}, 0, 0);
    d.direction = LAYOUT_TOP_TO_BOTTOM;
    d.floating.attach_to = LAYOUT_ATTACH_TO_ROOT;
    d.floating_offset[0] = 200;
    d.floating_offset[1] = 200;
    layout_open_element();
    ui_configure_element(&d);
    static const char *labels[4] = {"Master", "Music", "Ambience", "Effects"};
    for (u32 r = 0; r < 4; r++) qv_audio_settings_panel(ctx, r, labels[r], levels[r]);
    layout_close_element();
}

// The session's director on the fake device, every clip a short tone.
void start_director(HudSession *s, AssetSystem *assets, FakeAudioDevice *device)
{
    static const std::vector<u8> clip = director_tone(2.0f);
    for (u32 i = 0; i < QV_AUDIO_CUES + QV_AUDIO_LAYERS; i++) {
        const char *n = i < QV_AUDIO_CUES ? qv_audio_cue_row(i).name : qv_audio_layer_row(i - QV_AUDIO_CUES).name;
        fake_asset_add(assets, std::string("weather/audio/") + n + ".wav", AUDIO_FORMAT_WAV, clip);
    }
    AudioDevice dev = fake_audio_device(device);
    qv_audio_init_on_device(&s->audio(), assets, &dev);
}

} // namespace

TEST(DirectorSliders, dragging_the_music_knob_applies_saves_once_and_previews)
{
    TempFolder data;
    ScopedEnv data_home("XDG_DATA_HOME", data.path().c_str());
    HudSession s(1);
    s.game().phase = QV_PHASE_BOARD;
    AssetSystem assets;
    FakeAudioDevice device;
    start_director(&s, &assets, &device);
    s.panels = sound_page;
    auto step = [&](u32 n) {
        for (u32 i = 0; i < n; i++) {
            s.frame();
            qv_audio_settings_frame(&s.audio(), nullptr, s.dt);
        }
    };
    step(2);

    QvHudRect row{}, track{}, knob{};
    ASSERT_TRUE(s.box(row_id("QvSliderRow", 1), &row));
    ASSERT_TRUE(s.box(row_id("QvSliderTrack", 1), &track));
    ASSERT_TRUE(s.box(row_id("QvSlider", 1), &knob));
    EXPECT_EQ(knob.width, 20.0f);
    EXPECT_EQ(track.width, 260.0f);
    EXPECT_NEAR(knob.x - track.x, 240.0f, 0.5f); // music at 100 %

    char path[640];
    qv_audio_settings_path(path, sizeof path);
    LogWatch log;
    f32 x = knob.x + 10, y = knob.y + 10;
    s.press(x, y);
    qv_audio_settings_frame(&s.audio(), nullptr, s.dt);
    std::vector<f32> seen;
    for (u32 i = 1; i <= 6; i++) {
        s.move(x - 20.0f * (f32)i, y);
        step(1);
        seen.push_back(s.audio().settings.music);
    }
    for (size_t i = 1; i < seen.size(); i++) EXPECT_LT(seen[i], seen[i - 1]) << i; // applied while moving
    EXPECT_EQ(read_text_file(path), "");
    s.release(x - 120.0f, y);
    qv_audio_settings_frame(&s.audio(), nullptr, s.dt);
    EXPECT_EQ(log.count("audio: preview category 1"), 1u) << log.text();
    EXPECT_NEAR(s.audio().settings.music, 0.5f, 0.02f);
    step(20); // 0.33 s
    EXPECT_EQ(read_text_file(path), "");
    step(20);
    std::string text = read_text_file(path);
    EXPECT_NE(text.find("music"), std::string::npos) << text;
    qv_audio_shutdown(&s.audio());
}

TEST(DirectorSliders, each_row_shows_its_own_level)
{
    HudSession s(1);
    s.game().phase = QV_PHASE_BOARD;
    s.hud().title.shown = 0;
    s.audio().ready = 0;
    s.audio().settings = QvAudioSettings{1.0f, 0.6f, 0.45f, 0.2f, 0};
    s.panels = sound_page;
    s.frame(2);
    std::string shown;
    for (const std::string &t : s.texts())
        if (!t.empty() && t.back() == '%') shown += t + " ";
    EXPECT_EQ(shown, "100% 60% 45% 20% ");
}

// The settings page over a live director: a level stepped with the keys stays as stepped while
// the rows are drawn again (the rows take the shown level, not a stale drag value).
TEST(DirectorSliders, the_settings_page_keeps_a_level_stepped_by_key)
{
    TempFolder data;
    ScopedEnv data_home("XDG_DATA_HOME", data.path().c_str());
    HudSession s(1);
    s.game().phase = QV_PHASE_BOARD;
    s.hud().title.shown = 0;
    AssetSystem assets;
    FakeAudioDevice device;
    start_director(&s, &assets, &device);
    QvAudioSettings start = s.audio().settings;
    start.music = 0.5f;
    qv_audio_apply_settings(&s.audio(), &start);
    s.panels = qv_hud_settings;
    s.key_press(JX_KEY_O);
    s.frame(2);
    s.key_press(JX_KEY_DOWN); // shows the focus on the master row
    s.key_press(JX_KEY_DOWN); // music
    s.key_press(JX_KEY_RIGHT);
    s.frame(5);
    EXPECT_NEAR(s.audio().settings.music, 0.55f, 1e-4f);
    EXPECT_NEAR(s.hud().settings.sliders[1].shown_percent, 55.0f, 1e-3f);
    qv_audio_shutdown(&s.audio());
}
