// The audio director: its tables and cue player, the settings file, the layers and mood, the
// cue triggers and the frame with its statistics line.
#include "director_fixture.h"

#include "os/os_file.h"
#include "support/temp_folder.h"
#include "weather/rules/qv_progress.h"

#include <math.h>
#include <unistd.h>
#include <set>
#include <string>

// Tables and player ---------------------------------------------------------------------------

TEST(DirectorTables, rows_names_and_out_of_range)
{
    // A set drops duplicates, so 65 names from 39 cues and 26 layers also prove that no two clips
    // share a name.
    std::set<std::string> names;
    for (u32 i = 0; i < QV_AUDIO_CUES; i++) names.insert(qv_audio_cue_row(i).name);
    for (u32 i = 0; i < QV_AUDIO_LAYERS; i++) names.insert(qv_audio_layer_row(i).name);
    EXPECT_EQ(names.size(), 65u);
    // The last two rows lie past the table: indexes 39 and 1000 give the first row's name and
    // category with gain 0, so an unknown cue is silent instead of reading beyond the array.
    struct CueCase { u32 i; const char *name; u32 cat; f32 gain; } cues[] = {
        {0, "ui_click", 0, 0.3f}, {7, "tool_sun", 0, 1.35f}, {20, "desk_tick", 0, 0.16f},
        {26, "bridge_creak", 1, 0.8f}, {27, "recovery", 2, 0.5f}, {32, "foghorn", 1, 0.45f},
        {38, "first_rain", 0, 0.7f}, {39, "ui_click", 0, 0.0f}, {1000, "ui_click", 0, 0.0f}};
    for (const CueCase &c : cues) {
        QvCueRow r = qv_audio_cue_row(c.i);
        EXPECT_STREQ(r.name, c.name) << c.i;
        EXPECT_EQ(r.category, c.cat) << c.i;
        EXPECT_FLOAT_EQ(r.gain, c.gain) << c.i;
    }
    // Layer 26 is one past the last. Its fallback row has gain 0 but a rise and fall of 1, so the
    // time constants stay nonzero.
    QvLayerRow coast = qv_audio_layer_row(22), none = qv_audio_layer_row(26);
    EXPECT_STREQ(coast.name, "music_coast");
    EXPECT_FLOAT_EQ(coast.fall, 2.0f);
    EXPECT_STREQ(none.name, "amb_wind");
    EXPECT_EQ(none.gain, 0.0f);
    EXPECT_EQ(none.rise, 1.0f);
    EXPECT_EQ(none.fall, 1.0f);
}

TEST_F(DirectorTest, start_up_reports_missing_clips_and_a_bank_without_failed_ones)
{
    LogWatch log;
    // 65 clips less one that is not registered and one whose load fails leave the 63 of the bank
    // line. Both are reported as missing.
    start({"first_rain"}, {"amb_gulls"});
    EXPECT_EQ(log.count("audio: director ready (39 cues, 26 layers, master 1, muted 0)"), 1u);
    frames(3);
    EXPECT_EQ(log.count("audio: missing first_rain"), 1u);
    EXPECT_EQ(log.count("audio: missing amb_gulls"), 1u);
    // The failed clip is settled rather than waited for; the line comes once.
    EXPECT_EQ(log.count("audio: bank ready, 63 sources resident"), 1u) << log.text();
    EXPECT_EQ(qv_audio_play_cue(audio.get(), QV_CUE_FIRST_RAIN, 1, 1), 0u);
}

TEST_F(DirectorTest, cue_player_volumes_slots_and_silence)
{
    start();
    {
        LogWatch log;
        EXPECT_EQ(qv_audio_play_cue(audio.get(), QV_CUE_UI_CLICK, 0.0016f, 1), 0u); // 0.3 x 0.0016 = 0.00048
        EXPECT_EQ(log.count("audio: cue"), 0u);
    }
    // Gains above 1 are kept: the voice gets the row's 1.35 unclamped. This cue's voice is
    // protected, the world cue's below is not.
    AudioVoiceHandle sun = qv_audio_play_cue(audio.get(), QV_CUE_TOOL_SUN, 1, 1);
    ASSERT_NE(sun, 0u);
    EXPECT_FLOAT_EQ(voice(sun)->volume, 1.35f);
    EXPECT_TRUE(voice(sun)->protected_);

    // World cues take eight slots in turn, so the ninth goes back to slot 0. The slot's gain is
    // the call's 0.5 times the row's 0.45, or 0.225.
    AudioVoiceHandle first[8];
    for (u32 i = 0; i < 8; i++) first[i] = qv_audio_play_cue(audio.get(), QV_CUE_BRIDGE_CREAK, 1, 1);
    for (u32 i = 0; i < 8; i++) EXPECT_EQ(audio->world_voice[i], first[i]);
    EXPECT_FALSE(voice(first[0])->protected_);
    AudioVoiceHandle ninth = qv_audio_play_cue(audio.get(), QV_CUE_FIRE_IGNITE, 0.5f, 1);
    EXPECT_EQ(audio->world_voice[0], ninth);
    EXPECT_FLOAT_EQ(audio->world_gain[0], 0.5f * 0.45f);
    EXPECT_TRUE(audio_voice_is_playing(&audio->engine, first[0])); // still plays, no longer re-levelled
}

TEST_F(DirectorTest, county_and_town_stage_setters)
{
    start();
    {
        LogWatch log;
        // County 5 falls back to 0, which is already set, so the warning comes without a change
        // line.
        qv_audio_set_county(audio.get(), 5);
        EXPECT_EQ(log.count("audio: unknown county 5, using Willow County"), 1u);
        EXPECT_EQ(log.count("audio: county"), 0u);
        EXPECT_EQ(audio->county, 0u);
    }
    // The first foghorn falls 12 to 25 s after the county is set: from clock 50 that is 62 to 75.
    audio->clock = 50;
    qv_audio_set_county(audio.get(), 1);
    EXPECT_GE(audio->next_foghorn, 62.0);
    EXPECT_LT(audio->next_foghorn, 75.0);
    qv_audio_set_town_stage(audio.get(), 2);
    LogWatch log;
    // 7 is clamped to stage 3 and logged as 2 -> 3; 9 clamps to the same 3, so no second line
    // comes.
    qv_audio_set_town_stage(audio.get(), 7);
    EXPECT_EQ(audio->town_stage, 3u);
    EXPECT_EQ(log.count("audio: town stage 2 -> 3"), 1u);
    qv_audio_set_town_stage(audio.get(), 9);
    EXPECT_EQ(log.count("audio: town stage"), 1u);
}

// Settings ------------------------------------------------------------------------------------

TEST(DirectorScripted, argument_rows)
{
    struct Case { std::vector<const char *> args; u32 scripted; } cases[] = {
        {{"quorvane"}, 0},
        {{"quorvane", "--diagnostics"}, 0},
        {{"quorvane", "--commands=x"}, 1},
        {{"quorvane", "--commands"}, 1},
        {{"quorvane", "--no-save"}, 1},
        {{"quorvane", "--headless"}, 1},
        {{"--headless"}, 0},  // the program itself is never matched
        {{"quorvane", "--no-save-x"}, 0},
        {{"quorvane", "--replay-flash-flood"}, 0},
    };
    for (const Case &c : cases) EXPECT_EQ(qv_args_are_scripted((i32)c.args.size(), c.args.data()), c.scripted);
}

static std::string settings_text()
{
    char path[640];
    return read_text_file(qv_audio_settings_path(path, sizeof path));
}

TEST_F(DirectorTest, levels_are_clamped_and_rounded)
{
    start();
    // Levels are held to 0..1 and rounded to two decimals: 0.456 becomes 0.46, 0.125 rounds up to
    // 0.13, 1.7 becomes 1 and -1 becomes 0. The value returned must equal the one stored.
    struct Case { u32 category; f32 value, expect; } cases[] = {{2, 0.456f, 0.46f}, {1, 1.7f, 1.0f}, {3, -1.0f, 0.0f},
                                                               {0, 0.125f, 0.13f}};
    for (const Case &c : cases) {
        EXPECT_FLOAT_EQ(qv_audio_set_level(audio.get(), c.category, c.value), c.expect);
        f32 *levels[] = {&audio->settings.master, &audio->settings.music, &audio->settings.ambience,
                         &audio->settings.effects};
        EXPECT_FLOAT_EQ(*levels[c.category], c.expect);
    }
}

TEST_F(DirectorTest, a_run_of_changes_is_written_once_after_the_last)
{
    start();
    EXPECT_EQ(settings_text(), "");
    QvAudioSettings s = audio->settings;
    // Each change restarts the half-second wait. The ten changes take 0.4 s; the last one sets
    // 0.59, and its own frame plus four more make 0.44 s, still short. The next frame brings 0.54
    // s and the one write.
    for (u32 i = 0; i < 10; i++) {
        s.music = 0.5f + 0.01f * (f32)i;
        qv_audio_apply_settings(audio.get(), &s);
        frame(0.04f);
        EXPECT_EQ(settings_text(), "") << i;
    }
    frames(4, 0.1f); // 0.4 s after the last change: still waiting
    EXPECT_EQ(settings_text(), "");
    frame(0.1f);
    std::string text = settings_text();
    EXPECT_NE(text.find("QvAudioSettings"), std::string::npos) << text;
    EXPECT_NE(text.find("0.59"), std::string::npos) << text;
}

// A second game on a career another game holds writes none of its settings.
TEST_F(DirectorTest, settings_stay_unwritten_while_another_game_holds_the_career)
{
    std::string lock = data / "progress.jxt.lock";
    OsFileHandle first = OS_FILE_INVALID;
    ASSERT_EQ(os_file_lock(lock.c_str(), &first), (u32)OS_FILE_LOCK_TAKEN);
    // Undoes both locks when the test leaves, also through a failed ASSERT, which returns early,
    // so the career is not left held for later tests in the process.
    struct Release {
        OsFileHandle *first;
        ~Release() { qv_career_release(); os_handle_close(first); }
    } release{&first};
    ASSERT_EQ(qv_career_lock(lock.c_str()), (u32)QV_CAREER_BUSY);
    start();
    QvAudioSettings s = audio->settings;
    s.music = 0.42f;
    qv_audio_apply_settings(audio.get(), &s);
    // 2 s, far past the half-second wait, and then a direct save: both ways to the file must hold
    // back.
    frames(20);
    qv_audio_save_settings(&s);
    EXPECT_EQ(settings_text(), "");
}

TEST_F(DirectorTest, mute_silences_the_master_bus_and_keeps_the_levels)
{
    start();
    qv_audio_set_level(audio.get(), 1, 0.3f);
    // One key press. frame() clears pressed after the first frame, so mute toggles once, and the
    // eight frames are 0.8 s, enough for the delayed write that is read back below.
    input.keys[JX_KEY_M] = JxKeyState{1, 1, 0, 1};
    LogWatch log;
    frames(8);
    EXPECT_EQ(log.count("audio: muted 1"), 1u);
    EXPECT_EQ(audio->engine.bus_target[AUDIO_BUS_MASTER] , 0.0f);
    QvAudioSettings back{};
    qv_audio_load_settings(&back);
    EXPECT_EQ(back.muted, 1u);
    EXPECT_FLOAT_EQ(back.music, 0.3f);
    EXPECT_FLOAT_EQ(back.master, 1.0f);
}

TEST_F(DirectorTest, settings_file_is_clamped_and_an_unreadable_one_falls_back)
{
    char path[640];
    qv_audio_settings_path(path, sizeof path);
    // The save writes these numbers as they are and the load clamps them: 3.5 reads back as 1 and
    // -2 as 0, while 0.25 passes through.
    QvAudioSettings loud{3.5f, 0.5f, -2.0f, 0.25f, 1};
    // The writer's own text with out-of-range values.
    qv_audio_save_settings(&loud);
    QvAudioSettings s{};
    qv_audio_load_settings(&s);
    EXPECT_FLOAT_EQ(s.master, 1.0f);
    EXPECT_FLOAT_EQ(s.ambience, 0.0f);
    EXPECT_FLOAT_EQ(s.effects, 0.25f);
    EXPECT_EQ(s.muted, 1u);

    ASSERT_TRUE(write_text_file(path, "this is not a settings file\n"));
    LogWatch log;
    start();
    EXPECT_EQ(log.count("unreadable, using defaults"), 1u);
    EXPECT_FLOAT_EQ(audio->settings.master, 1.0f);
    frames(10);
    EXPECT_EQ(read_text_file(path), "this is not a settings file\n"); // nothing written until a change

    // A file cut short or with a damaged key lost levels that would read as silence: it falls
    // back to the defaults as a whole.
    const std::string whole = "type QvAudioSettings\nversion 1\n---\nmaster 0.5\nmusic 0.25\nambience 0.75\n"
                              "effects 0.625\nmuted 0\n";
    // One file ends before the music line, one lacks its last nine characters, which take the
    // muted line and the newline before it, and one has its key ambience turned into amxience.
    const std::string damaged[] = {whole.substr(0, whole.find("music")), whole.substr(0, whole.size() - 9),
                                   whole.substr(0, whole.find("ambience") + 2) + "x" + whole.substr(whole.find("ambience") + 3)};
    for (const std::string &text : damaged) {
        ASSERT_TRUE(write_text_file(path, text));
        LogWatch damaged_log;
        QvAudioSettings s2{};
        // The defaults must replace the levels that were still readable too: effects stood at
        // 0.625 in the second file and must come back as 1.
        qv_audio_load_settings(&s2);
        EXPECT_EQ(damaged_log.count("unreadable, using defaults"), 1u) << text;
        EXPECT_FLOAT_EQ(s2.music, 1.0f) << text;
        EXPECT_FLOAT_EQ(s2.effects, 1.0f) << text;
    }
    ASSERT_TRUE(write_text_file(path, whole));
    QvAudioSettings s3{};
    qv_audio_load_settings(&s3);
    EXPECT_FLOAT_EQ(s3.ambience, 0.75f);
}

// A FIFO or a link where the temporary file goes: the save fails at once and writes into
// nothing else.
TEST_F(DirectorTest, no_settings_save_blocks_on_or_writes_through_its_temporary_name)
{
    char path[640];
    qv_audio_settings_path(path, sizeof path);
    // The save goes through path.tmp; victim is the file the link there leads to, and it must keep
    // its text.
    std::string tmp = std::string(path) + ".tmp", victim = std::string(path) + ".victim";
    for (Obstacle what : {Obstacle::fifo, Obstacle::link}) {
        ASSERT_TRUE(write_text_file(path, "kept\n"));
        ASSERT_TRUE(write_text_file(victim, "not the game's"));
        ASSERT_TRUE(put_obstacle(what, tmp, victim));
        QvAudioSettings s{0.5f, 0.5f, 0.5f, 0.5f, 0};
        LogWatch log;
        qv_audio_save_settings(&s);
        EXPECT_EQ(log.count("could not write audio settings"), 1u) << log.text();
        EXPECT_EQ(read_text_file(path), "kept\n");
        EXPECT_EQ(read_text_file(victim), "not the game's");
        unlink(tmp.c_str());
    }
}

TEST_F(DirectorTest, previews_are_spaced_and_music_waits_for_a_silent_score)
{
    start();
    // At 10.2 the second request comes 0.2 s after the first and is dropped, so the voice stays
    // the same and no second line is logged.
    audio->clock = 10;
    LogWatch log;
    qv_audio_preview(audio.get(), QV_AUDIO_EFFECTS);
    AudioVoiceHandle first = audio->preview_voice;
    EXPECT_NE(first, 0u);
    audio->clock = 10.2;
    qv_audio_preview(audio.get(), QV_AUDIO_AMBIENCE);
    EXPECT_EQ(audio->preview_voice, first);
    EXPECT_EQ(log.count("audio: preview category"), 1u);

    audio->clock = 11;
    // By clock 11 the spacing is over, so what refuses the music preview is the live score grid;
    // with the grid off the same request at the same clock plays.
    audio->grid_live = 1;
    qv_audio_preview(audio.get(), QV_AUDIO_MUSIC);
    EXPECT_EQ(log.count("audio: preview category"), 1u);
    EXPECT_EQ(audio->preview_voice, first);

    audio->grid_live = 0;
    qv_audio_preview(audio.get(), QV_AUDIO_MUSIC);
    EXPECT_EQ(log.count("audio: preview category 1 at volume 0.6"), 1u);
    EXPECT_FLOAT_EQ(audio->preview_timer, 1.2f);
}

// Layers, mood, score -------------------------------------------------------------------------

static void rain_everywhere(QvWorld *w, f32 per_second)
{
    for (u32 r = 0; r < QV_ROWS; r++)
        for (u32 c = 0; c < QV_COLS; c++) w->cells.rain[r][c] = per_second / 10.0f / (f32)QV_CELLS;
}

TEST_F(DirectorTest, layer_targets_follow_rain_gauge_phase_and_pause)
{
    start();
    running();
    QvAudioWeather w;
    // A pause halves the ambience targets: the same rain of 18 gives 0.4 and 1.0 running, 0.2 and
    // 0.5 paused. The willow music stays at 1 in all three rows, paused or not.
    struct Case { f32 rain, gauge; u32 paused; f32 amb_rain, heavy, water, river; } cases[] = {
        {18.0f, 45.0f, 0, 0.4f, 1.0f, 0.3f, 0.0f},
        {6.3f, 100.0f, 0, 1.0f, 0.0f, 1.0f, 0.16666667f},
        {18.0f, 125.0f, 1, 0.2f, 0.5f, 0.5f, 0.5f},
    };
    for (const Case &c : cases) {
        rain_everywhere(&game->world, c.rain);
        game->world.gauge = c.gauge;
        game->paused = c.paused;
        qv_audio_read_weather(&w, &game->world);
        qv_audio_layer_targets(audio.get(), game.get(), &w, &camera);
        EXPECT_NEAR(audio->layers[QV_LAYER_AMB_RAIN].target, c.amb_rain, 1e-4f) << c.rain;
        EXPECT_NEAR(audio->layers[QV_LAYER_AMB_RAIN_HEAVY].target, c.heavy, 1e-4f) << c.rain;
        EXPECT_NEAR(audio->layers[QV_LAYER_AMB_WATER].target, c.water, 1e-4f) << c.gauge;
        EXPECT_NEAR(audio->layers[QV_LAYER_AMB_RIVER_HIGH].target, c.river, 1e-4f) << c.gauge;
        EXPECT_EQ(audio->layers[QV_LAYER_AMB_OFFICE].target, 0.0f);
        EXPECT_EQ(audio->layers[QV_LAYER_MUSIC_WILLOW].target, 1.0f);
    }
    // On the board the weather still in w counts for nothing: the office and the county's music
    // are at 1 and each other layer at 0.
    game->phase = QV_PHASE_BOARD;
    qv_audio_layer_targets(audio.get(), game.get(), &w, &camera);
    for (u32 j = 0; j < QV_AUDIO_LAYERS; j++) {
        f32 want = j == QV_LAYER_AMB_OFFICE || j == QV_LAYER_MUSIC_WILLOW ? 1.0f : 0.0f;
        EXPECT_EQ(audio->layers[j].target, want) << qv_audio_layer_row(j).name;
    }
}

TEST_F(DirectorTest, coast_layers_and_the_fire_pan_follow_the_camera)
{
    start();
    running();
    qv_audio_set_county(audio.get(), 1);
    game->world.cells.fire[5][17] = 30.0f;
    QvAudioWeather w;
    qv_audio_read_weather(&w, &game->world);
    // Identity orientation: right is +x, and the fire lies east of the camera.
    qv_audio_layer_targets(audio.get(), game.get(), &w, &camera);
    EXPECT_GT(audio->layers[QV_LAYER_AMB_SURF].target, 0.5f);
    EXPECT_EQ(audio->layers[QV_LAYER_AMB_BIRDS].target, 0.0f);
    EXPECT_EQ(audio->layers[QV_LAYER_MUSIC_COAST].target, 1.0f);
    EXPECT_EQ(audio->layers[QV_LAYER_MUSIC_WILLOW].target, 0.0f);
    EXPECT_NEAR(audio->layers[QV_LAYER_AMB_FIRE].target_pan, 0.5f, 1e-5f);
    // Turned half way round about y: right is -x.
    QvAudioCamera back{{0, 1, 0, 0}, {80, 20, 48}};
    qv_audio_layer_targets(audio.get(), game.get(), &w, &back);
    EXPECT_NEAR(audio->layers[QV_LAYER_AMB_FIRE].target_pan, -0.5f, 1e-5f);
    // A degenerate orientation keeps the last pans.
    QvAudioCamera none{{0, 0, 0, 0}, {0, 0, 0}};
    // A quaternion of zeros gives no right direction to pan by, so the value from the call before
    // must stand.
    qv_audio_layer_targets(audio.get(), game.get(), &w, &none);
    EXPECT_NEAR(audio->layers[QV_LAYER_AMB_FIRE].target_pan, -0.5f, 1e-5f);
}

TEST_F(DirectorTest, fire_makes_an_emergency_that_holds_while_anything_burns)
{
    start();
    running();
    frames(2);
    game->world.cells.fire[3][3] = 10;
    game->world.cells.fire[3][4] = 10;
    LogWatch log;
    frame();
    EXPECT_EQ(audio->mood, (u32)QV_MOOD_EMERGENCY);
    EXPECT_EQ(log.count("audio: mood -> emergency"), 1u);
    game->world.cells.fire[3][4] = 0;
    frames(80);
    EXPECT_EQ(audio->mood, (u32)QV_MOOD_EMERGENCY); // one tile still burns
    game->world.cells.fire[3][3] = 0;
    // The mood outlasts the last flame by about 5 s: 49 frames are 4.9 s and still an emergency,
    // two more pass the limit and it is calm.
    frames(49);
    EXPECT_EQ(audio->mood, (u32)QV_MOOD_EMERGENCY);
    frames(2);
    EXPECT_EQ(audio->mood, (u32)QV_MOOD_CALM);
    EXPECT_EQ(log.count("audio: mood -> calm"), 1u);
}

TEST_F(DirectorTest, music_starts_the_score_clock_and_moods_change_on_bar_lines)
{
    start();
    running();
    // 3 s let the willow layer start; the beat grid is live by then, with the next beat at most
    // 0.6 s away.
    frames(30);
    ASSERT_TRUE(audio->layers[QV_LAYER_MUSIC_WILLOW].live);
    ASSERT_TRUE(audio->grid_live);
    EXPECT_GT(audio->score_t, 0.0);
    EXPECT_LT(qv_audio_next_beat(audio.get()), 0.6f + 1e-4f);
    // A mood change mid-bar reaches the score only at the next bar line.
    while (audio->beat % 4 != 1) frame(0.05f);
    // Set by hand just after a bar line. Steps of 0.05 s are far shorter than a beat, so the loops
    // cannot jump over the one they wait for.
    audio->mood = QV_MOOD_TENSION;
    audio->approval_lost = 1; // keeps the mood where the test put it
    LogWatch log;
    frame(0.05f);
    EXPECT_NE(audio->score_mood, (u32)QV_MOOD_TENSION);
    while (audio->beat % 4 != 0) frame(0.05f);
    EXPECT_EQ(audio->score_mood, (u32)QV_MOOD_TENSION);
    EXPECT_EQ(log.count("audio: score 0 -> 1 on bar"), 1u);
}

TEST_F(DirectorTest, with_every_clip_missing_nothing_starts)
{
    std::vector<std::string> all;
    // The layers alone are left out and the cues still load. With no music layer there is no beat
    // grid, so the next beat is a fixed 0.02 s away.
    for (u32 i = 0; i < QV_AUDIO_LAYERS; i++) all.push_back(qv_audio_layer_row(i).name);
    start(all);
    running();
    frames(40);
    for (u32 j = 0; j < QV_AUDIO_LAYERS; j++) EXPECT_FALSE(audio->layers[j].live);
    EXPECT_FALSE(audio->grid_live);
    EXPECT_FLOAT_EQ(qv_audio_next_beat(audio.get()), 0.02f);
}

// Triggers ------------------------------------------------------------------------------------

TEST_F(DirectorTest, alerts_risk_never_interrupts_danger)
{
    start();
    // Danger outranks risk: a risk warning leaves a sounding danger alert alone, without even
    // starting a fade, while danger replaces a risk warning and fades it out over 0.04 s.
    qv_audio_alert(audio.get(), QV_CUE_DANGER_ALERT);
    AudioVoiceHandle danger = audio->alert_voice;
    qv_audio_alert(audio.get(), QV_CUE_RISK_WARNING);
    EXPECT_EQ(audio->alert_voice, danger);
    EXPECT_EQ(voice(danger)->fade.active, 0u);

    frames(30); // the danger clip has ended
    qv_audio_alert(audio.get(), QV_CUE_RISK_WARNING);
    AudioVoiceHandle risk = audio->alert_voice;
    qv_audio_alert(audio.get(), QV_CUE_DANGER_ALERT);
    EXPECT_NE(audio->alert_voice, risk);
    ASSERT_NE(voice(risk), nullptr);
    EXPECT_TRUE(voice(risk)->fade.active);
    EXPECT_NEAR(voice(risk)->fade.end - voice(risk)->fade.start, 0.04, 1e-3);
    EXPECT_GT(audio->duck_hold[3], 0.0f);
}

TEST_F(DirectorTest, beat_queue_drops_the_ninth_stale_and_overdue_entries)
{
    start();
    audio->clock = 20;
    // Due times run from 21 to 29 in steps of 1, but there are eight slots: the last one holds 28
    // and the ninth request is lost.
    for (u32 i = 0; i < 9; i++) qv_audio_queue_cue(audio.get(), QV_CUE_UI_CLICK, 1.0f + (f32)i, 1);
    u32 used = 0;
    for (const QvAudioQueued &q : audio->queue) used += q.due > 0;
    EXPECT_EQ(used, 8u);
    EXPECT_FLOAT_EQ(audio->queue[7].due, 28.0f);
    for (QvAudioQueued &q : audio->queue) q = QvAudioQueued{};

    qv_audio_queue_cue(audio.get(), QV_CUE_BULLETIN_0, 0.5f, 1);   // an earlier attempt's
    audio->attempt++;
    qv_audio_queue_cue(audio.get(), QV_CUE_BULLETIN_1, -3.5f, 1);  // long overdue
    qv_audio_queue_cue(audio.get(), QV_CUE_BULLETIN_2, 0.5f, 1);
    // At 21 bulletin_1, due at 16.5, is 4.5 s late and dropped, while bulletin_2, due at 20.5, is
    // 0.5 s late and still plays.
    audio->clock = 21;
    LogWatch log;
    qv_audio_run_queue(audio.get());
    EXPECT_EQ(log.count("audio: cue bulletin_0"), 0u);
    EXPECT_EQ(log.count("audio: cue bulletin_1"), 0u);
    EXPECT_EQ(log.count("audio: cue bulletin_2"), 1u);
    for (const QvAudioQueued &q : audio->queue) EXPECT_LE(q.due, 0.0f);
}

TEST_F(DirectorTest, desk_cues_for_filing_and_refusals)
{
    start();
    running();
    frames(2);
    // With an order attempt the result code picks the cue: 1 gives the budget cue, 2 and 6 the
    // target cue, 4 the state cue. Without one the notice text decides, except in the briefing,
    // where the same "Pick a cloud" gives denied_state.
    struct Case { u32 result; bool attempt; const char *notice; u32 phase; const char *cue; } cases[] = {
        {1, true, "Not enough IP", QV_PHASE_RUNNING, "denied_budget"},
        {2, true, "No target", QV_PHASE_RUNNING, "denied_target"},
        {6, true, "That cloud is dry", QV_PHASE_RUNNING, "denied_target"},
        {4, true, "The shift is over", QV_PHASE_RUNNING, "denied_state"},
        {0, false, "Not enough water", QV_PHASE_RUNNING, "denied_budget"},
        {0, false, "Pick a cloud", QV_PHASE_RUNNING, "denied_target"},
        {0, false, "Pick a cloud", QV_PHASE_BRIEFING, "denied_state"},
    };
    for (const Case &c : cases) {
        // Lets the director see an old result first, so the drop of the age to 0 counts as a new
        // one; the five frames also put 0.5 s between refusals.
        game->order_result_age = 50.0f;
        frames(5);
        game->order_result = c.result;
        game->order_result_age = c.attempt ? 0.0f : 50.0f;
        game->phase = c.phase;
        snprintf(hud->toast.text, sizeof hud->toast.text, "%s", c.notice);
        hud->toast.length = (u32)strlen(c.notice);
        hud->toast.age = 0;
        LogWatch log;
        qv_audio_desk_cues(audio.get(), game.get(), hud.get(), &controls, 0);
        EXPECT_EQ(log.count(std::string("audio: cue ") + c.cue), 1u) << c.notice << log.text();
        hud->toast.age = 1;
        game->phase = QV_PHASE_RUNNING;
    }
    // Filed and refused in one frame: only the tool cue.
    frames(5);
    game->last_filed_order.kind = QV_ORDER_GUST;
    hud->toast.age = 0;
    LogWatch log;
    qv_audio_desk_cues(audio.get(), game.get(), hud.get(), &controls, 1);
    EXPECT_EQ(log.count("audio: cue tool_wind"), 1u);
    EXPECT_EQ(log.count("audio: cue denied"), 0u);
}

TEST_F(DirectorTest, foghorn_only_on_the_coast_after_its_first_chance)
{
    start();
    running();
    LogWatch log;
    frames(300);
    EXPECT_EQ(log.count("audio: cue foghorn"), 0u);
    qv_audio_set_county(audio.get(), 1);
    f64 first = audio->next_foghorn - audio->clock;
    EXPECT_GE(first, 12.0);
    EXPECT_LT(first, 25.0);
    // The cast cuts the fraction off and the 2 makes up for it: 12.34 s gives 123 + 2 frames, or
    // 12.5 s.
    frames((u32)(first * 10.0) + 2);
    EXPECT_EQ(log.count("audio: cue foghorn"), 1u);
}

TEST_F(DirectorTest, preventions_within_two_seconds_coalesce)
{
    start();
    running();
    frames(2);
    // Adds one measured receipt to the ring: the slot is receipt_count modulo QV_RECEIPT_RING, so
    // old receipts are overwritten while the count itself goes on growing.
    auto add = [&](f32 peak_without, f32 peak) {
        QvOrderReceipt &r = game->receipts[game->receipt_count % QV_RECEIPT_RING];
        r = QvOrderReceipt{};
        r.active = 1;
        r.measured = 1;
        r.measured_tick = game->world.tick;
        r.peak_without = peak_without;
        r.measured_peak = peak;
        game->receipt_count++;
    };
    LogWatch log;
    // The first receipt gets the cue. A frame later two more come: 90 against 80 is not counted,
    // and 110 against 92 falls inside the two seconds and is only logged as coalesced. After 3 s
    // the next one is cued again.
    add(104, 96);
    frame();
    add(90, 80);  // measured, made no difference
    add(110, 92);
    frame();
    EXPECT_EQ(log.count("audio: prevention verified (1 fresh receipt(s))"), 1u);
    EXPECT_EQ(log.count("audio: 1 prevention(s) coalesced into the last averted cue"), 1u);
    frames(30);
    add(101, 99);
    frame();
    EXPECT_EQ(log.count("audio: prevention verified"), 2u);
}

TEST_F(DirectorTest, verdict_timing_with_and_without_preventions)
{
    for (bool lead : {false, true}) {
        // Each pass starts a director again and registers the clips anew, hence the emptied asset
        // system here and the shutdown at the end; started is cleared so that TearDown does not
        // shut down twice.
        assets = AssetSystem{};
        start();
        running();
        frames(2);
        // A queued prevention cue makes the verdict wait: the stamp comes at 0.6 s and the result
        // at 1.3 s instead of 0.7 s.
        if (lead) qv_audio_queue_cue(audio.get(), QV_CUE_PREVENTED, 5.0f, 1);
        game->world.outcome = QV_OUTCOME_APPROVED;
        f64 t0 = audio->clock;
        qv_audio_verdict(audio.get(), game.get());
        f32 result = 0, flourish = 0, stamp = -1;
        for (const QvAudioQueued &q : audio->queue) {
            if (q.cue == QV_CUE_RESULT_PASS) result = q.due - (f32)t0;
            if (q.cue == QV_CUE_STAMP_APPROVED) stamp = q.due - (f32)t0;
            if (q.cue == QV_CUE_OBJECTIVE_MET) flourish = q.due - (f32)t0;
        }
        EXPECT_NEAR(result, lead ? 1.3f : 0.7f, 1e-3f);
        EXPECT_NEAR(stamp, lead ? 0.6f : -1.0f, 1e-3f);
        EXPECT_EQ(flourish, 0.0f); // no progress record counts a pass here
        qv_audio_shutdown(audio.get());
        started = false;
    }
}

TEST_F(DirectorTest, a_retry_plays_paper_and_resets_the_attempt_in_the_same_frame)
{
    start();
    running();
    frames(5);
    u32 attempt = audio->attempt;
    // A tick lower than the one before, 100 down to 20, is how the director can tell that the
    // shift began again.
    game->world.tick = 20;
    LogWatch log;
    frame();
    EXPECT_EQ(log.count("audio: cue ui_paper"), 1u);
    EXPECT_EQ(audio->attempt, attempt + 1);
}

// Frame and meter -----------------------------------------------------------------------------

TEST_F(DirectorTest, a_long_frame_advances_the_clock_but_smooths_a_tenth)
{
    start();
    running();
    frame();
    f64 clock = audio->clock;
    f32 office_gain = audio->layers[QV_LAYER_MUSIC_WILLOW].gain;
    frame(0.5f);
    EXPECT_DOUBLE_EQ(audio->clock, clock + 0.5);
    // The clock takes the whole 0.5 s but the smoothing step is held to 0.1 s: the gain closes 1 -
    // exp(-0.1 / 1.5), about 6.4 %, of its distance to 1, where 0.5 s would close about 28 %.
    f32 expect = office_gain + (1.0f - expf(-0.1f / 1.5f)) * (1.0f - office_gain);
    EXPECT_NEAR(audio->layers[QV_LAYER_MUSIC_WILLOW].gain, expect, 1e-5f);
}

TEST_F(DirectorTest, with_the_output_off_the_statistics_line_still_comes)
{
    // The device is made to fail, so frame() has nothing to drain. The meter then reports -120 dB,
    // and 51 frames pass the 5 s between lines.
    device.fail = 1;
    start();
    LogWatch log;
    frames(51);
    EXPECT_EQ(log.count("master rms -120 dB peak -120 dB"), 1u) << log.text();
}

TEST_F(DirectorTest, with_nothing_playing_the_line_reports_no_voices_and_no_ducks)
{
    std::vector<std::string> all;
    for (u32 i = 0; i < QV_AUDIO_LAYERS; i++) all.push_back(qv_audio_layer_row(i).name);
    start(all);
    LogWatch log;
    frames(51);
    EXPECT_EQ(log.count("voices 0 (max 0)"), 1u) << log.text();
    EXPECT_EQ(log.count("deepest duck music 0 amb 0 dB"), 1u) << log.text();
}

// Run a second time by CTest with "--no-save" on the command line (skipped otherwise).
TEST_F(DirectorTest, a_scripted_run_never_writes_the_settings)
{
    if (!qv_is_scripted_run()) GTEST_SKIP() << "needs --no-save on the command line";
    start();
    qv_audio_set_level(audio.get(), 1, 0.2f);
    // 1 s is past the delay, and the shutdown is the other moment a pending level is written;
    // neither may touch the file.
    frames(10);
    qv_audio_shutdown(audio.get());
    started = false;
    EXPECT_EQ(settings_text(), "");
}
