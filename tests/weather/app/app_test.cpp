// The game's hooks as plain functions: the switches, the modal capture, the town-state sync
// with its stingers, and the type table.
#include "director_fixture.h"

#include "entrypoint/jx_engine.h"
#include "weather/qv_app.h"
#include "weather/rules/qv_campaign.h"
#include "weather/rules/qv_progress.h"

#include <stdio.h>
#include <string.h>

#include <string>

namespace {

// An argument list as main would get it: the program name goes in at index 0, so the given
// switches start at index 1 and v is never empty. It holds bare pointers, so the strings must
// outlive it.
struct Args {
    std::vector<const char *> v;
    Args(std::initializer_list<const char *> a) : v{"quorvane"} { v.insert(v.end(), a); }
    i32 argc() const { return (i32)v.size(); }
    const char *const *argv() const { return v.data(); }
};

} // namespace

TEST(AppSwitches, log_level_rows)
{
    // The level rises to info for the exact switch --diagnostics alone. With --perf-summary beside
    // it the level stays at warn, and --diagnostics=1 is no match, so a value after the switch has
    // no effect.
    struct Case { Args args; i32 level; } cases[] = {
        {{}, OS_LOG_WARN},
        {{"--diagnostics"}, OS_LOG_INFO},
        {{"--diagnostics", "--perf-summary"}, OS_LOG_WARN},
        {{"--perf-summary"}, OS_LOG_WARN},
        {{"--diagnostics=1"}, OS_LOG_WARN},
    };
    for (const Case &c : cases) EXPECT_EQ(qv_app_log_level(c.args.argc(), c.args.argv()), c.level);
}

// A game on the board with the title page up, the state the start switches act on. Each test
// chooses the last argument of qv_app_start_switches itself: 1 for a scripted run, 0 for a played
// one.
class AppStart : public testing::Test {
  protected:
    void SetUp() override
    {
        game.reset(new QvGame{});
        hud.reset(new QvHudState{});
        qv_reset(game.get(), 0);
        game->phase = QV_PHASE_BOARD;
        game->speed = 1;
        hud->title.shown = 1;
    }
    std::unique_ptr<QvGame> game;
    std::unique_ptr<QvHudState> hud;
};

TEST_F(AppStart, review_coast_needs_a_scripted_run)
{
    Args a{"--review-coast"};
    // The same game takes both calls: the unscripted one must leave the board and title as they
    // were, so the changes checked below come from the second call alone.
    qv_app_start_switches(game.get(), hud.get(), a.argc(), a.argv(), 0);
    EXPECT_EQ(game->phase, (u32)QV_PHASE_BOARD);
    EXPECT_EQ(hud->title.shown, 1u);
    qv_app_start_switches(game.get(), hud.get(), a.argc(), a.argv(), 1);
    EXPECT_EQ(game->scenario, 4u);
    EXPECT_EQ(game->seed, 0u);
    EXPECT_EQ(game->phase, (u32)QV_PHASE_RUNNING);
    EXPECT_EQ(game->paused, 0u);
    EXPECT_EQ(game->scripted, 1u);
    EXPECT_EQ(hud->title.shown, 0u);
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
    // Refused on a played run: no replay is set. The scripted call then sets the replay but leaves
    // the phase on the board, where --replay-flash-flood goes straight to running.
    EXPECT_EQ(game->solution_replay, 0u);
    qv_app_start_switches(game.get(), hud.get(), a.argc(), a.argv(), 1);
    EXPECT_EQ(game->solution_replay, 1u);
    EXPECT_EQ(game->phase, (u32)QV_PHASE_BOARD); // the player opens the case file
}

TEST(AppSwitches, what_makes_a_scripted_run)
{
    // Apart from --commands, which counts with or without a value, a switch must match in full:
    // --no-save=1 and the single-dash -headless leave the run unscripted. Starting a replay does
    // not make it scripted either.
    struct Case { Args args; u32 scripted; } cases[] = {
        {{}, 0},
        {{"--commands=x"}, 1},
        {{"--commands"}, 1},
        {{"--no-save"}, 1},
        {{"--headless"}, 1},
        {{"--replay-flash-flood"}, 0},
        {{"--no-save=1"}, 0},
        {{"-headless"}, 0},
    };
    for (const Case &c : cases) EXPECT_EQ(qv_args_are_scripted(c.args.argc(), c.args.argv()), c.scripted) << c.args.v.back();
}

TEST_F(AppStart, review_coast_with_headless_runs_case_file_4_from_the_first_frame)
{
    Args a{"--headless", "--review-coast"};
    // --headless makes qv_args_are_scripted return 1, and that value is what lets --review-coast
    // through; on its own the switch would be refused, as review_coast_needs_a_scripted_run shows.
    qv_app_start_switches(game.get(), hud.get(), a.argc(), a.argv(), qv_args_are_scripted(a.argc(), a.argv()));
    EXPECT_EQ(game->scenario, 4u);
    EXPECT_EQ(game->phase, (u32)QV_PHASE_RUNNING);
    EXPECT_EQ(game->speed, 1u);
}

// Argument order decides the case file when both start switches are given.
TEST_F(AppStart, the_last_opening_switch_decides_the_case_file)
{
    Args a{"--replay-flash-flood", "--review-coast"};
    qv_app_start_switches(game.get(), hud.get(), a.argc(), a.argv(), 1);
    EXPECT_EQ(game->scenario, 4u);
    EXPECT_EQ(game->solution_replay, 1u);
}

// The main lane's frame with every call into another subsystem replaced by a recorder.
namespace {

// What the recorders below saw: a letter in order for each recorded call and, at the same index,
// its time step in dt. captured and seen come from the camera call, and clock feeds rec_now.
struct FrameRecord {
    std::string order;
    std::vector<f32> dt;
    u32 captured;
    JxInputState seen; // the snapshot the camera got
    u64 clock;
};
FrameRecord g_rec;

// Grows dt and order together so that order[i] and dt[i] describe the same call. Recorders that
// get no time step pass 0, which shows up as a 0 in the expected list.
void note(char step, f32 dt)
{
    g_rec.dt.push_back(dt);
    g_rec.order += step;
}
void rec_camera(QvPresent *, Camera *, const JxInputState *input, u32 captured, f32 dt, u32, u32)
{
    g_rec.captured = captured;
    g_rec.seen = *input;
    note('c', dt);
}
void rec_hud_input(QvHudState *, QvHudFrame *frame) { note('i', frame->dt); }
void rec_tick(QvGame *, f32 dt) { note('t', dt); }
void rec_present(QvPresent *, const Camera *, const QvGame *, f32 dt, f32) { note('p', dt); }
void rec_ui_begin(UISystem *, const JxInputState *, f32 dt) { note('u', dt); }
void rec_labels(const QvPresent *, const QvGame *) { note('l', 0); }
void rec_hud_frame(QvHudState *, QvHudFrame *frame) { note('h', frame->dt); }
void rec_ui_end(UISystem *) { note('e', 0); }
void rec_ui_turn(UISystem *, const JxInputState *) { note('b', 0); }
void rec_audio(QvAudioDirector *, AssetSystem *, const QvGame *, const QvHudState *, const QvAudioCamera *,
               const QvAudioControls *, const JxInputState *, f32 dt)
{
    note('a', dt);
}
// The clock moves only when it is read, so a span timed by one reading at each end measures
// exactly 1 ms and the perf checks do not depend on real time.
u64 rec_now(void) { return g_rec.clock += 1000000; } // 1 ms a reading

// The initialisers are positional and must follow the field order of QvFrameCalls, which is not
// the calling order: the camera comes first here, but the frame takes the HUD input before it.
const QvFrameCalls k_recorder = {rec_camera,    rec_hud_input, rec_tick,   rec_present, rec_ui_begin,
                                 rec_labels,    rec_hud_frame, rec_ui_end, rec_audio,   rec_now,
                                 rec_ui_turn};

class AppFrame : public testing::Test {
  protected:
    void SetUp() override
    {
        // g_rec is shared by the tests, so order, dt and the clock start afresh for each one.
        g_rec = FrameRecord{};
        app.reset(new QvAppState{});
        qv_reset(&app->game, 0);
        app->game.phase = QV_PHASE_BOARD;
        ctx.width = 1280;
        ctx.height = 720;
        ctx.dt = 1.0f / 60;
    }
    void frame() { qv_app_game_frame(app.get(), &ctx, 0, &k_recorder); }
    std::unique_ptr<QvAppState> app;
    JxEngineContext ctx{};
};

} // namespace

TEST_F(AppFrame, a_long_frame_reaches_the_world_clamped_and_the_director_whole)
{
    // 0.5 s is five times the 0.1 s limit. Letter by letter, i, c, t, p, u and h get 0.1, l and e
    // carry no time step and read 0, and a gets the whole 0.5.
    ctx.dt = 0.5f;
    frame();
    ASSERT_EQ(g_rec.order, "ictpulhea");
    const std::vector<f32> want = {0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0, 0.1f, 0, 0.5f};
    EXPECT_EQ(g_rec.dt, want);
    // Two timings of the perf record: input and tick, then UI and sound.
    EXPECT_FLOAT_EQ(app->present.perf_current.game_ms, 1.0f);
    EXPECT_FLOAT_EQ(app->present.perf_current.ui_audio_ms, 1.0f);
}

TEST_F(AppFrame, only_the_title_request_applies_and_all_four_clear)
{
    qv_open_case_file(&app->game, 2);
    app->game.phase = QV_PHASE_RUNNING;
    // Four requests are raised at once. The title one wins and returns the game to the board; the
    // others must be dropped, not left for the next frame, where open_request could still open
    // another case file.
    app->game.title_request = 1;
    app->game.open_request = 4;
    app->game.new_conditions_request = 1;
    app->game.retry_request = 1;
    frame();
    EXPECT_EQ(app->game.phase, (u32)QV_PHASE_BOARD);
    EXPECT_EQ(app->game.scenario, 2u); // not case file 3
    EXPECT_EQ(app->game.title_request + app->game.open_request + app->game.new_conditions_request +
                  app->game.retry_request,
              0u);
}

TEST_F(AppFrame, under_a_modal_page_the_camera_sees_none_of_its_controls)
{
    app->input.keys[JX_KEY_W] = JxKeyState{1, 1, 0, 1};
    app->input.keys[JX_KEY_PAGE_DOWN] = JxKeyState{1, 0, 0};
    app->input.keys[JX_KEY_MOUSE_MIDDLE] = JxKeyState{1, 1, 0, 1};
    app->input.wheel_y = -3;
    // Kept from before the frame: the HUD must get this input byte for byte in modal_input, while
    // the camera gets a version with its controls taken out.
    JxInputState before = app->input;
    app->hud.details.open = 1;
    frame();
    EXPECT_EQ(g_rec.captured, 1u);
    for (JxKey k : {JX_KEY_W, JX_KEY_PAGE_DOWN, JX_KEY_MOUSE_MIDDLE}) EXPECT_EQ(g_rec.seen.keys[k].down, 0u) << k;
    EXPECT_EQ(g_rec.seen.wheel_y, 0.0f);
    EXPECT_EQ(memcmp(&app->hud.turns.modal_input, &before, sizeof before), 0);
    EXPECT_EQ(app->hud.turns.modal_this_frame, 1u);

    // The same keys again with the page closed, so the page is the only difference between the two
    // frames.
    app->hud.details.open = 0;
    app->input = before;
    frame();
    EXPECT_EQ(g_rec.seen.keys[JX_KEY_W].down, 1u);
    EXPECT_EQ(g_rec.seen.wheel_y, -3.0f);
    EXPECT_EQ(app->hud.turns.modal_this_frame, 0u);
}

TEST_F(AppFrame, the_town_sync_runs_every_frame_after_the_tick)
{
    // The first frame just makes the sync valid. The pass added next raises the town to stage 1,
    // and the second frame hands that to the scene.
    frame();
    EXPECT_EQ(app->town_sync.valid, 1u);
    app->game.progress.shifts[0].passes = 1;
    frame();
    EXPECT_EQ(app->present.town_stage, 1u);
    EXPECT_EQ(app->present.town_state_dirty, 1u);
}

TEST(AppModal, a_modal_page_keeps_the_camera_controls_from_the_world)
{
    std::unique_ptr<QvHudState> hud(new QvHudState{});
    JxInputState input{};
    input.wheel_y = 2;
    input.keys[JX_KEY_W] = JxKeyState{1, 1, 0, 1};
    input.keys[JX_KEY_MOUSE_MIDDLE] = JxKeyState{1, 0, 0};
    input.keys[JX_KEY_SPACE] = JxKeyState{1, 1, 0, 1};
    JxInputState before = input;

    EXPECT_EQ(qv_app_modal_capture(hud.get(), &input), 0u);
    EXPECT_EQ(memcmp(&input, &before, sizeof input), 0);

    hud->settings.open = 1;
    EXPECT_EQ(qv_app_modal_capture(hud.get(), &input), 1u);
    EXPECT_EQ(hud->pointer.over, 1u);
    EXPECT_EQ(memcmp(&hud->turns.modal_input, &before, sizeof before), 0);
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
    // Due exactly now: a due time equal to the clock is enough to play the stinger, and playing it
    // sets pending_stinger back to -1.
    audio->stinger_due = audio->clock;
    qv_audio_story_stinger(audio.get());
    EXPECT_EQ(log.count("audio: story stinger at score t"), 1u);
    EXPECT_EQ(audio->pending_stinger, -1);
}

TEST_F(AppTownSync, a_fall_queues_nothing_and_an_unready_director_nothing)
{
    start();
    // The sync holds stage 2 while the game's town is at 0. Passing no scene keeps the check on
    // the sound side alone.
    QvTownSync sync{2, 0, 0, 1};
    qv_town_sync(&sync, game.get(), nullptr, audio.get()); // stage 0 now: a fall
    EXPECT_EQ(audio->pending_stinger, -1);
    sync = QvTownSync{0, 0, 1, 1};
    audio->ready = 0;
    qv_town_sync(&sync, game.get(), nullptr, audio.get()); // region changed, director not ready
    EXPECT_EQ(audio->pending_stinger, -1);
    // The same region change with the director ready does queue the cue, so the silence before it
    // came from ready being 0.
    audio->ready = 1;
    sync = QvTownSync{0, 0, 1, 1};
    qv_town_sync(&sync, game.get(), nullptr, audio.get());
    EXPECT_EQ(audio->pending_stinger, (i32)QV_CUE_NEW_COUNTY);
}

// The scene's summary, recorded: the shutdown prints it before the director stops.
static u32 g_summaries, g_ready_at_summary;
static QvAudioDirector *g_director;
// Takes the place of the scene's function at link time. It notes whether the director was still
// ready when the summary came, which is how the test sees the order of the two; with no director
// set it notes 0.
void qv_perf_summary(QvPresent *)
{
    g_summaries++;
    g_ready_at_summary = g_director ? g_director->ready : 0;
}

class AppStop : public DirectorTest {};

// Run a second time by CTest with "--no-save", where the pending save must not be written.
TEST_F(AppStop, the_summary_then_the_pending_save_and_the_director_stops)
{
    start();
    g_director = audio.get();
    g_summaries = 0;
    running();
    frames(3);
    ASSERT_GT(audio->engine.voices.count, 0u);
    qv_audio_set_level(audio.get(), 1, 0.35f); // the save waits half a second
    ASSERT_GT(audio->save_delay, 0.0f);
    std::unique_ptr<QvPresent> scene(new QvPresent{});
    // Stopping must write the pending level at once instead of waiting out the half second, since
    // no later frame would do it.
    qv_app_stop(scene.get(), audio.get());
    // qv_app_stop has already shut the director down; clearing started keeps TearDown from doing
    // it a second time, and g_director must not outlive the fixture's object.
    started = false;
    g_director = nullptr;
    EXPECT_EQ(g_summaries, 1u);
    EXPECT_EQ(g_ready_at_summary, 1u);
    EXPECT_EQ(audio->ready, 0u);
    EXPECT_EQ(device.closes, 1u);
    char path[640];
    std::string text = read_text_file(qv_audio_settings_path(path, sizeof path));
    if (qv_is_scripted_run()) EXPECT_EQ(text, "");
    else EXPECT_NE(text.find("0.35"), std::string::npos) << text;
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
    // Stops the test on another count, so the loop below stays inside the 33 entries of names.
    ASSERT_EQ(n, 33u);
    for (u32 i = 0; i < n; i++) EXPECT_STREQ(types[i]->name, names[i]) << i;
}
