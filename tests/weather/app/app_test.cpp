// The game's hooks as plain functions: the switches, the modal capture, the town-state sync
// with its stingers, and the type table.
#include "director_fixture.h"

#include "weather/qv_app.h"
#include "weather/rules/qv_campaign.h"
#include "weather/rules/qv_progress.h"

#include <string.h>

namespace {

struct Args {
    std::vector<const char *> v;
    Args(std::initializer_list<const char *> a) : v{"quorvane"} { v.insert(v.end(), a); }
    i32 argc() const { return (i32)v.size(); }
    const char *const *argv() const { return v.data(); }
};

} // namespace

TEST(AppSwitches, log_level_rows)
{
    struct Case { Args args; i32 level; } cases[] = {
        {{}, OS_LOG_WARN},
        {{"--diagnostics"}, OS_LOG_INFO},
        {{"--diagnostics", "--perf-summary"}, OS_LOG_WARN},
        {{"--perf-summary"}, OS_LOG_WARN},
        {{"--diagnostics=1"}, OS_LOG_WARN},
    };
    for (const Case &c : cases) EXPECT_EQ(qv_app_log_level(c.args.argc(), c.args.argv()), c.level);
}

class AppStart : public testing::Test {
  protected:
    void SetUp() override
    {
        game.reset(new QvGame{});
        hud.reset(new QvHudState{});
        qv_reset(game.get(), 0);
        game->phase = QV_PHASE_BOARD;
        game->speed = 1;
        hud->title_shown = 1;
    }
    std::unique_ptr<QvGame> game;
    std::unique_ptr<QvHudState> hud;
};

TEST_F(AppStart, review_coast_needs_a_scripted_run)
{
    Args a{"--review-coast"};
    qv_app_start_switches(game.get(), hud.get(), a.argc(), a.argv(), 0);
    EXPECT_EQ(game->phase, (u32)QV_PHASE_BOARD);
    EXPECT_EQ(hud->title_shown, 1u);
    qv_app_start_switches(game.get(), hud.get(), a.argc(), a.argv(), 1);
    EXPECT_EQ(game->scenario, 4u);
    EXPECT_EQ(game->seed, 0u);
    EXPECT_EQ(game->phase, (u32)QV_PHASE_RUNNING);
    EXPECT_EQ(game->paused, 0u);
    EXPECT_EQ(game->scripted, 1u);
    EXPECT_EQ(hud->title_shown, 0u);
}

TEST_F(AppStart, replay_flash_flood_in_any_run)
{
    Args a{"--replay-flash-flood"};
    LogWatch log;
    qv_app_start_switches(game.get(), hud.get(), a.argc(), a.argv(), 0);
    EXPECT_EQ(game->scenario, 1u);
    EXPECT_EQ(game->speed, 4u);
    EXPECT_EQ(game->solution_replay, 1u);
    EXPECT_EQ(game->scripted, 1u); // no progress saved, though the run itself is not scripted
    EXPECT_EQ(game->phase, (u32)QV_PHASE_RUNNING);
    EXPECT_EQ(log.count("Flash Flood solution replay: standard conditions, 4x speed, progress not saved"), 1u);
    EXPECT_EQ(qv_args_are_scripted(a.argc(), a.argv()), 0u);
}

TEST_F(AppStart, replay_orders_only_when_scripted)
{
    Args a{"--replay-flash-flood-orders"};
    qv_app_start_switches(game.get(), hud.get(), a.argc(), a.argv(), 0);
    EXPECT_EQ(game->solution_replay, 0u);
    qv_app_start_switches(game.get(), hud.get(), a.argc(), a.argv(), 1);
    EXPECT_EQ(game->solution_replay, 1u);
    EXPECT_EQ(game->phase, (u32)QV_PHASE_BOARD); // the player opens the case file
}

TEST(AppModal, a_modal_page_keeps_the_camera_controls_from_the_world)
{
    std::unique_ptr<QvHudState> hud(new QvHudState{});
    JxInputState input{};
    input.wheel_y = 2;
    input.keys[JX_KEY_W] = JxKeyState{1, 1, 0};
    input.keys[JX_KEY_MOUSE_MIDDLE] = JxKeyState{1, 0, 0};
    input.keys[JX_KEY_SPACE] = JxKeyState{1, 1, 0};
    JxInputState before = input;

    EXPECT_EQ(qv_app_modal_capture(hud.get(), &input), 0u);
    EXPECT_EQ(memcmp(&input, &before, sizeof input), 0);

    hud->settings_open = 1;
    EXPECT_EQ(qv_app_modal_capture(hud.get(), &input), 1u);
    EXPECT_EQ(hud->pointer_over_hud, 1u);
    EXPECT_EQ(memcmp(&hud->modal_input, &before, sizeof before), 0);
    EXPECT_EQ(input.wheel_y, 0.0f);
    EXPECT_EQ(input.keys[JX_KEY_W].down, 0u);
    EXPECT_EQ(input.keys[JX_KEY_MOUSE_MIDDLE].down, 0u);
    EXPECT_EQ(input.keys[JX_KEY_SPACE].down, 1u); // not a camera control
}

class AppTownSync : public DirectorTest {};

TEST_F(AppTownSync, first_hand_over_then_stingers_on_the_beat)
{
    start();
    std::unique_ptr<QvPresent> scene(new QvPresent{});
    QvTownSync sync{};
    LogWatch log;
    qv_town_sync(&sync, game.get(), scene.get(), audio.get());
    EXPECT_EQ(sync.valid, 1u);
    EXPECT_EQ(audio->pending_stinger, -1); // the first hand-over plays nothing
    // A stage rise: the town-grew stinger on the next beat (0.02 s ahead with the grid off).
    game->progress.shifts[0].passes = 1; // one approved case file: stage 1
    QvTownState s;
    qv_town_state(&s, game.get());
    ASSERT_EQ(s.stage, 1u);
    audio->clock = 10;
    qv_town_sync(&sync, game.get(), scene.get(), audio.get());
    EXPECT_EQ(audio->pending_stinger, (i32)QV_CUE_TOWN_GREW);
    EXPECT_NEAR(audio->stinger_due, 10.02, 1e-6);
    EXPECT_EQ(scene->town_state_dirty, 1u);
    EXPECT_EQ(scene->town_stage, s.stage < 4 ? s.stage : 4);
    // Unchanged: nothing.
    audio->pending_stinger = -1;
    qv_town_sync(&sync, game.get(), scene.get(), audio.get());
    EXPECT_EQ(audio->pending_stinger, -1);
    // The stinger plays when due.
    audio->pending_stinger = QV_CUE_TOWN_GREW;
    audio->stinger_due = audio->clock;
    qv_audio_story_stinger(audio.get());
    EXPECT_EQ(log.count("audio: story stinger at score t"), 1u);
    EXPECT_EQ(audio->pending_stinger, -1);
}

TEST_F(AppTownSync, a_fall_queues_nothing_and_an_unready_director_nothing)
{
    start();
    QvTownSync sync{2, 0, 0, 1};
    qv_town_sync(&sync, game.get(), nullptr, audio.get()); // stage 0 now: a fall
    EXPECT_EQ(audio->pending_stinger, -1);
    sync = QvTownSync{0, 0, 1, 1};
    audio->ready = 0;
    qv_town_sync(&sync, game.get(), nullptr, audio.get()); // region changed, director not ready
    EXPECT_EQ(audio->pending_stinger, -1);
    audio->ready = 1;
    sync = QvTownSync{0, 0, 1, 1};
    qv_town_sync(&sync, game.get(), nullptr, audio.get());
    EXPECT_EQ(audio->pending_stinger, (i32)QV_CUE_NEW_COUNTY);
}

TEST(AppTypes, the_33_names_in_order)
{
    static const char *names[] = {
        "CameraFirstPerson", "CameraFollow", "CameraOrbit", "CameraShake", "CameraShakeTuning",
        "CharacterOneWay", "CharacterPassThrough", "CharacterSurface", "CharacterTuning", "DayNightCycle",
        "DayNightMood", "DayNightPalette", "SimRunBeatStat", "SimRunReportBlobAsset", "SimRunSeedStat",
        "StalkerSenses", "StaminaTuning", "SurfaceGui", "SurfaceGuiText", "TestClock", "QvAudioSettings",
        "QvCampaignSave", "QvHudPrefs", "QvLedgerEntry", "QvProgressSave", "QvProgressSaveV2", "QvProgressV1",
        "QvShiftRecord", "QvShiftRecordV1", "QvShiftRecordV2", "WorldUi", "WorldUiLabel", "WorldUiPrompt"};
    u32 n = 0;
    const TypeDesc *const *types = qv_app_types(&n);
    ASSERT_EQ(n, 33u);
    for (u32 i = 0; i < n; i++) EXPECT_STREQ(types[i]->name, names[i]) << i;
}
