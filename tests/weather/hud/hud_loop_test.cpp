// The player's loop on the real pages, keys and clicks only: the title card, SHIFT 001 opened
// guided, the guide skipped, the shift run at 4x to its close without orders, the review, the
// board, the ledger and back to the title; the career is on disk afterwards unless the run is
// scripted, and a scripted run leaves the user's data folder untouched.
#include "support/front_session.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"

#include "lib/thread_context.h"
#include "weather/hud/qv_hud_desk.h"
#include "weather/hud/qv_hud_forecast.h"
#include "weather/hud/qv_hud_report.h"
#include "weather/hud/qv_hud_results.h"
#include "weather/rules/qv_progress.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>

namespace {

// Regular files below path.
u32 files_below(const std::string &path)
{
    u32 n = 0;
    DIR *d = opendir(path.c_str());
    if (!d) return 0;
    while (dirent *e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st;
        std::string full = path + "/" + name;
        if (stat(full.c_str(), &st) != 0) continue;
        n += S_ISDIR(st.st_mode) ? files_below(full) : 1;
    }
    closedir(d);
    return n;
}

std::string advice_text(QvGame *g, u32 code)
{
    TempScope scope = temp_scope_begin(scratch_arena(nullptr));
    Allocator a;
    arena_allocator(&a, scope.arena);
    String t = qv_next_attempt_advice_text(g, code, &a);
    std::string out(t.value, t.len);
    temp_scope_end(scope);
    return out;
}

class Loop : public ::testing::TestWithParam<u32> {
  protected:
    TempFolder data_;
    ScopedEnv data_home_{"XDG_DATA_HOME", data_.path().c_str()};
};

} // namespace

TEST_P(Loop, title_shift_review_board_ledger_title)
{
    u32 scripted = GetParam();
    FrontSession s(0);
    qv_hud_play_panels(&qv_hud_panels);
    qv_hud_desk_panels(&qv_hud_panels);
    qv_hud_forecast_panels(&qv_hud_panels);
    qv_hud_panels.results = qv_hud_results;
    QvGame &g = s.game();
    QvHudState &h = s.hud();
    g.scripted = scripted;
    h.scripted = scripted;
    s.to_board(1);
    ASSERT_TRUE(s.shows("TAKE THE DESK →"));

    s.key_press(JX_KEY_ENTER);
    ASSERT_TRUE(s.run_until([&] { return g.phase == QV_PHASE_RUNNING; }, 10));
    s.frame();
    EXPECT_EQ(g.scenario, 0u);
    EXPECT_EQ(h.coach.step, QV_COACH_STEP_WELCOME);
    // The guide's own SKIP GUIDE when the coach is on the desk; its end step otherwise.
    if (!s.click_id("QvCoachSkipBtn")) h.coach.step = QV_COACH_STEP_ENDED;
    if (g.paused) s.key_press(JX_KEY_SPACE);
    s.key_press(JX_KEY_EQUALS);
    s.key_press(JX_KEY_EQUALS);
    EXPECT_EQ(g.speed, 4u);

    s.dt = 0.1f;
    for (u32 i = 0; i < 3000 && g.phase == QV_PHASE_RUNNING; i++) {
        if (h.lost.open) s.key_press(JX_KEY_ESCAPE); // keep practising to the close
        if (g.paused && g.phase == QV_PHASE_RUNNING) s.key_press(JX_KEY_SPACE);
        s.frame();
    }
    ASSERT_EQ(g.phase, (u32)QV_PHASE_CLOSED);
    EXPECT_NE(g.world.outcome, QV_OUTCOME_APPROVED);
    s.dt = 1.0f / 60;
    ASSERT_TRUE(s.run_until([&] { return g.lesson.state != QV_LESSON_RUNNING; }, 3000));
    s.frame(2);
    EXPECT_TRUE(s.shows("NOT APPROVED"));
    EXPECT_EQ(g.results.advice, 1u);
    EXPECT_TRUE(s.shows(advice_text(&g, 1)));
    EXPECT_EQ(s.shows("(not saved)"), scripted == 1);

    s.key_press(JX_KEY_ESCAPE);
    s.frame();
    ASSERT_EQ(g.phase, (u32)QV_PHASE_BOARD);
    EXPECT_EQ(h.title.shown, 0u);
    i32 best = g.progress.shifts[0].best_attempt_score;
    EXPECT_TRUE(s.shows("Standard conditions: 1 filed, none approved (best score " + std::to_string(best) + ")."));
    EXPECT_TRUE(s.shows("CAREER HONOUR NONE YET"));

    s.key_press(JX_KEY_L);
    s.frame();
    EXPECT_TRUE(s.shows("0 of 6 case files approved · 1 shift filed."));
    EXPECT_TRUE(s.shows("Filing 1 - The Parade and the Harvest (Standard): not approved."));
    s.key_press(JX_KEY_ESCAPE);
    EXPECT_EQ(h.ledger.open, 0u);
    s.key_press(JX_KEY_ESCAPE);
    s.frame();
    EXPECT_EQ(h.title.shown, 1u);
    EXPECT_TRUE(s.shows("CONTINUE · SHIFT 001 →"));

    if (scripted) {
        EXPECT_EQ(files_below(data_.path()), 0u);
        return;
    }
    TempScope scope = temp_scope_begin(scratch_arena(nullptr));
    Allocator a;
    arena_allocator(&a, scope.arena);
    const char *path = qv_progress_path(&a, "");
    EXPECT_EQ(std::string(path).rfind(data_.path(), 0), 0u) << path;
    QvProgressRecord saved{};
    EXPECT_EQ(qv_progress_load(path, &saved), 1u);
    EXPECT_EQ(saved.shifts[0].attempts, 1u);
    EXPECT_EQ(saved.campaign.ledger_count, 1u);
    temp_scope_end(scope);
}

INSTANTIATE_TEST_SUITE_P(Front, Loop, ::testing::Values(0u, 1u),
                         [](const ::testing::TestParamInfo<u32> &i) { return i.param ? "scripted" : "saved"; });
