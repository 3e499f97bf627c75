// The HUD's keys as scripted sessions on case file 1 at 1920x1080: the clock, skip-ahead
// interruption, the two-press restart, the modals, the phase keys, the title and the board, and
// the settings keys.
#include "support/hud_session.h"
#include "support/log_watch.h"
#include "weather/hud/qv_hud_play.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// The toast's length, not its text, decides what is read, so a test that sets length to 0 sees an
// empty toast until a new one is posted.
std::string toast_of(HudSession &s) { return std::string(s.hud().toast.text, s.hud().toast.length); }

// Takes a session from the briefing to a running shift. The ASSERT ends only this helper, not the
// calling test, so after a failed start the caller runs on and reports further failures of its
// own.
void start(HudSession &s)
{
    s.key_press(JX_KEY_ENTER);
    ASSERT_EQ(s.game().phase, (u32)QV_PHASE_RUNNING);
}

// Puts the clock straight into a skip-ahead without going through its button. Paused and the stop
// reason are cleared too, so whatever a test finds in them afterwards was set by the input it
// sent.
void advance(HudSession &s)
{
    s.game().advancing = 1;
    s.game().paused = 0;
    s.game().advance_stop = 0;
}

} // namespace

TEST(HudClock, SpeedKeysAndSpace)
{
    HudSession s{1};
    start(s);
    s.game().speed = 1;
    // Each press doubles the speed from 1; the third press must leave it at the top speed, 4.
    const u32 up[] = {2, 4, 4};
    for (u32 want : up) {
        s.key_press(JX_KEY_EQUALS);
        EXPECT_EQ(s.game().speed, want);
    }
    // Halves from the 4 reached above, and the last press must stay at 1 rather than reach 0.
    const u32 down[] = {2, 1, 1};
    for (u32 want : down) {
        s.key_press(JX_KEY_MINUS);
        EXPECT_EQ(s.game().speed, want);
    }
    // Either speed key stops an advance: reason 6, paused.
    for (JxKey k : {JX_KEY_EQUALS, JX_KEY_MINUS}) {
        // Armed again for each key, because the key before it has already ended the advance and
        // left the clock paused.
        advance(s);
        s.key_press(k);
        EXPECT_EQ(s.game().advancing, 0u);
        EXPECT_EQ(s.game().advance_stop, (u32)QV_STOP_PLAYER);
        EXPECT_EQ(s.game().paused, 1u);
    }
    advance(s);
    // During an advance Space acts as a stop and leaves the clock paused. It does not toggle a
    // clock that was running, so a second Space is needed to resume, and that one also clears the
    // stop reason.
    s.key_press(JX_KEY_SPACE);
    EXPECT_EQ(s.game().advancing, 0u);
    EXPECT_EQ(s.game().paused, 1u);
    EXPECT_EQ(s.game().advance_stop, (u32)QV_STOP_PLAYER);
    s.key_press(JX_KEY_SPACE);
    EXPECT_EQ(s.game().paused, 0u);
    EXPECT_EQ(s.game().advance_stop, (u32)QV_STOP_NONE);
}

TEST(HudClock, RestartNeedsTwoPressesWithinThreeSeconds)
{
    HudSession s{1};
    start(s);
    s.key_press(JX_KEY_R);
    EXPECT_EQ(toast_of(s), "Restart this shift? Press R or RESTART again within 3 s. This attempt is discarded.");
    EXPECT_STREQ(s.hud().toast.caption, "CONFIRM");
    EXPECT_EQ(s.hud().toast.style, 1u);
    EXPECT_EQ(s.game().retry_request, 0u);
    s.dt = 0.1f;
    // 15 frames of 0.1 s are 1.5 s, well inside the 3 s window, so the second R counts as the
    // confirmation.
    s.frame(15);
    s.key_press(JX_KEY_R);
    EXPECT_EQ(s.game().retry_request, 1u);

    HudSession t{1};
    start(t);
    t.key_press(JX_KEY_R);
    t.dt = 0.1f; // a frame counts for at most 0.1 s
    t.frame(30); // 3 s: the window closed
    // The first press left the same message in the toast. Emptying it here means the text checked
    // below can only come from the second R, which has to ask again instead of restarting.
    t.hud().toast.length = 0;
    t.key_press(JX_KEY_R);
    EXPECT_EQ(t.game().retry_request, 0u);
    EXPECT_EQ(toast_of(t), "Restart this shift? Press R or RESTART again within 3 s. This attempt is discarded.");
}

// Runs each input against its own advancing shift and expects the player's stop reason. Held keys
// and mouse buttons are followed by an explicit frame, since the hold has to be seen by a frame
// before its effect can be checked.
TEST(HudClock, AnyInputStopsAnAdvanceButTheClockButtonsDoNot)
{
    struct Case {
        const char *name;
        std::function<void(HudSession &)> act;
    } cases[] = {
        {"1", [](HudSession &s) { s.key_press(JX_KEY_1); }},
        {"2", [](HudSession &s) { s.key_press(JX_KEY_2); }},
        {"3", [](HudSession &s) { s.key_press(JX_KEY_3); }},
        {"O", [](HudSession &s) { s.key_press(JX_KEY_O); }},
        {"F1", [](HudSession &s) { s.key_press(JX_KEY_F1); }},
        {"Escape", [](HudSession &s) { s.key_press(JX_KEY_ESCAPE); }},
        {"Enter", [](HudSession &s) { s.key_press(JX_KEY_ENTER); }},
        {"R", [](HudSession &s) { s.key_press(JX_KEY_R); }},
        {"Home", [](HudSession &s) { s.key_press(JX_KEY_HOME); }},
        {"V", [](HudSession &s) { s.key_press(JX_KEY_V); }},
        {"Z", [](HudSession &s) { s.key_press(JX_KEY_Z); }},
        {"Tab", [](HudSession &s) { s.key_press(JX_KEY_TAB); }},
        {"C", [](HudSession &s) { s.key_press(JX_KEY_C); }},
        {"W held", [](HudSession &s) { s.key_hold(JX_KEY_W); s.frame(); }},
        {"Page Down held", [](HudSession &s) { s.key_hold(JX_KEY_PAGE_DOWN); s.frame(); }},
        {"right button", [](HudSession &s) { s.key_hold(JX_KEY_MOUSE_RIGHT); s.frame(); }},
        {"middle button", [](HudSession &s) { s.key_hold(JX_KEY_MOUSE_MIDDLE); s.frame(); }},
        {"wheel", [](HudSession &s) { s.wheel(-1); }},
        {"left click off the controls", [](HudSession &s) { s.press(700, 500); }},
    };
    for (const Case &c : cases) {
        // A new session for each input: several of these keys open a page or change the view, and
        // that must not carry over into the next case.
        HudSession s{1};
        start(s);
        advance(s);
        c.act(s);
        EXPECT_EQ(s.game().advancing, 0u) << c.name;
        EXPECT_EQ(s.game().advance_stop, (u32)QV_STOP_PLAYER) << c.name;
    }

    // A press on the pause button's box is the button's business, not an interruption.
    HudSession s{1};
    start(s);
    // Builds a bare element under the pause button's id, so the test knows exactly where the box
    // is: x 900 to 960 and y 20 to 50, with the press at its centre, 930, 35.
    s.panels = [](QvHudBuildContext *) {
        UIElementDesc d{};
        d.id = qv_hud_id("QvPauseBtn");
        d.width = UISizingAxis{60, 60, LAYOUT_SIZING_FIXED};
        d.height = UISizingAxis{30, 30, LAYOUT_SIZING_FIXED};
        d.floating.attach_to = LAYOUT_ATTACH_TO_ROOT;
        d.floating_offset[0] = 900;
        d.floating_offset[1] = 20;
        layout_open_element();
        ui_configure_element(&d);
        layout_close_element();
    };
    // The box must have been laid out, and the pointer must rest on it, before the press. The
    // advance is started after that, so the press is the first input it meets.
    s.frame(2);
    s.move(930, 35);
    s.frame();
    advance(s);
    s.press(930, 35);
    // Only the player's stop reason is ruled out; whether the advance goes on is not checked here.
    EXPECT_NE(s.game().advance_stop, (u32)QV_STOP_PLAYER);
}

// The settings page pauses a running clock and resumes it on closing, but only if the page did the
// pausing. While it is open, gameplay keys are swallowed and counted.
TEST(HudModals, SettingsPauseOwnershipAndSwallowedKeys)
{
    HudSession s{1};
    start(s);
    ASSERT_EQ(s.game().paused, 0u);
    s.key_press(JX_KEY_O);
    EXPECT_EQ(s.hud().settings.open, 1u);
    EXPECT_EQ(s.game().paused, 1u);
    {
        // Three keys are swallowed in turn, and the log's running count is checked at the first
        // and the third. Each line must appear exactly once, with the clock still paused in both.
        LogWatch log;
        s.key_press(JX_KEY_ENTER);
        s.key_press(JX_KEY_1);
        s.key_press(JX_KEY_SPACE);
        EXPECT_EQ(log.count("hud: modal consumed gameplay input (1 so far) | ip 6 commits 0 paused 1 pinned 0 tool 0"), 1u);
        EXPECT_EQ(log.count("hud: modal consumed gameplay input (3 so far) | ip 6 commits 0 paused 1 pinned 0 tool 0"), 1u);
    }
    EXPECT_EQ(s.game().preview_active, 0u) << "1 was swallowed";
    EXPECT_EQ(s.game().paused, 1u) << "Space was swallowed";
    s.key_press(JX_KEY_O);
    EXPECT_EQ(s.hud().settings.open, 0u);
    EXPECT_EQ(s.game().paused, 0u) << "the page paused the clock, so its close resumes it";

    // Here the player pauses first, so the page finds the clock already stopped and its close must
    // not start it.
    s.key_press(JX_KEY_SPACE);
    ASSERT_EQ(s.game().paused, 1u);
    s.key_press(JX_KEY_O);
    s.key_press(JX_KEY_O);
    EXPECT_EQ(s.game().paused, 1u) << "opened while paused: stays paused";
}

// F1 opens the details in a running shift, pausing it, and any of three keys closes them and
// resumes. In the other phases, and under the lost panel, F1 must do nothing.
TEST(HudModals, DetailsOnlyInARunningShift)
{
    for (JxKey closer : {JX_KEY_F1, JX_KEY_ESCAPE, JX_KEY_ENTER}) {
        HudSession s{1};
        start(s);
        s.key_press(JX_KEY_F1);
        EXPECT_EQ(s.hud().details.open, 1u);
        EXPECT_EQ(s.game().paused, 1u);
        s.key_press(closer);
        EXPECT_EQ(s.hud().details.open, 0u);
        EXPECT_EQ(s.game().paused, 0u);
    }
    struct Case {
        const char *name;
        std::function<void(HudSession &)> setup;
    } cases[] = {
        {"briefing", [](HudSession &) {}},
        {"results", [](HudSession &s) { s.game().phase = QV_PHASE_CLOSED; }},
        {"board", [](HudSession &s) { s.game().phase = QV_PHASE_BOARD; }},
        {"lost panel", [](HudSession &s) { start(s); s.hud().lost.noted = s.hud().lost.open = 1; }},
    };
    for (const Case &c : cases) {
        HudSession s{1};
        c.setup(s);
        // One frame with the new state before the key, so that F1 is judged by the phase or panel
        // set up above. The briefing case needs no setup, as a new session begins there.
        s.frame();
        s.key_press(JX_KEY_F1);
        EXPECT_EQ(s.hud().details.open, 0u) << c.name;
    }
}

TEST(HudPhases, BriefingKeys)
{
    HudSession s{1};
    s.key_press(JX_KEY_G);
    EXPECT_EQ(s.hud().coach.requested, 0u) << "guidance only on the first case file";
    s.key_press(JX_KEY_ESCAPE);
    EXPECT_EQ(s.game().title_request, 1u);
    // Cleared by hand so that the request seen after Backspace is Backspace's own and not left
    // over from Escape.
    s.game().title_request = 0;
    s.key_press(JX_KEY_BACKSPACE);
    EXPECT_EQ(s.game().title_request, 1u);

    HudSession first{0};
    // File 0 differs from file 1 above: its briefing arms the coach by itself, so the first G
    // turns guidance off and the second turns it on again.
    first.frame();
    EXPECT_EQ(first.hud().coach.requested, 1u) << "a first briefing with no attempt arms the coach";
    first.key_press(JX_KEY_G);
    EXPECT_EQ(first.hud().coach.requested, 0u);
    first.key_press(JX_KEY_G);
    EXPECT_EQ(first.hud().coach.requested, 1u);
    first.key_press(JX_KEY_ENTER);
    EXPECT_EQ(first.game().phase, (u32)QV_PHASE_RUNNING);
}

TEST(HudPhases, ResultsKeys)
{
    // The numbers after the key are the requests expected from it. Open is the file's index plus
    // one, with 0 for no request: approval on file 1 asks for file 2, which reads 3. File 5 has no
    // successor, so Enter there retries even after approval.
    struct Case {
        const char *name;
        u32 case_file, outcome, variable;
        JxKey key;
        u32 open, retry, auto_start, coach, conditions, title;
    } cases[] = {
        {"Enter after approval: the next briefing", 1, QV_OUTCOME_APPROVED, 0, JX_KEY_ENTER, 3, 0, 0, 0, 0, 0},
        {"Enter after a miss: retry", 1, QV_OUTCOME_MISSED, 0, JX_KEY_ENTER, 0, 1, 1, 0, 0, 0},
        {"Enter on the last file: retry", 5, QV_OUTCOME_APPROVED, 0, JX_KEY_ENTER, 0, 1, 1, 0, 0, 0},
        {"R", 1, QV_OUTCOME_APPROVED, 0, JX_KEY_R, 0, 1, 1, 0, 0, 0},
        {"G on file 0", 0, QV_OUTCOME_MISSED, 0, JX_KEY_G, 0, 1, 1, 1, 0, 0},
        {"G elsewhere", 1, QV_OUTCOME_MISSED, 0, JX_KEY_G, 0, 0, 0, 0, 0, 0},
        {"N standard", 1, QV_OUTCOME_MISSED, 0, JX_KEY_N, 0, 0, 0, 0, 0, 0},
        {"N variable", 1, QV_OUTCOME_MISSED, 1, JX_KEY_N, 0, 0, 0, 0, 1, 0},
        {"Escape", 1, QV_OUTCOME_MISSED, 0, JX_KEY_ESCAPE, 0, 0, 0, 0, 0, 1},
        {"C", 1, QV_OUTCOME_MISSED, 0, JX_KEY_C, 0, 0, 0, 0, 0, 1},
    };
    for (const Case &c : cases) {
        HudSession s{c.case_file};
        s.game().phase = QV_PHASE_CLOSED;
        s.game().world.outcome = (i32)c.outcome;
        s.game().variable_conditions = c.variable;
        s.frame();
        // Cleared after the frame and just before the key, so that a coach request found below
        // comes from the key alone.
        s.hud().coach.requested = 0;
        s.key_press(c.key);
        EXPECT_EQ(s.game().open_request, c.open) << c.name;
        EXPECT_EQ(s.game().retry_request, c.retry) << c.name;
        EXPECT_EQ(s.hud().auto_start, c.auto_start) << c.name;
        EXPECT_EQ(s.hud().coach.requested, c.coach) << c.name;
        EXPECT_EQ(s.game().new_conditions_request, c.conditions) << c.name;
        EXPECT_EQ(s.game().title_request, c.title) << c.name;
    }
}

TEST(HudPhases, TitleTakesTheDeskAndRunsItsWeather)
{
    HudSession s{1};
    s.game().phase = QV_PHASE_BOARD;
    s.hud().title.shown = 1;
    s.dt = 0.1f;
    u32 tick = s.game().world.tick;
    // Five frames of 0.1 s are half a second. The shift's clock runs 10 ticks a second, so double
    // speed gives 10 ticks here, not 5.
    s.frame(5);
    EXPECT_EQ(s.game().world.tick, tick + 10) << "double speed";
    EXPECT_NEAR(s.hud().title.time, 0.5f, 1e-4f);
    // It stops 10 ticks before the shift's end.
    s.game().world.tick = s.game().world.shift_ticks - 14;
    // Ten frames would run 20 ticks, but only 4 remain before the stopping point, so the tick goes
    // from 14 before the end to 10 before it and holds there.
    s.frame(10);
    EXPECT_EQ(s.game().world.tick, s.game().world.shift_ticks - 10);

    s.key_press(JX_KEY_ENTER);
    EXPECT_EQ(s.game().open_request, 1u); // a fresh profile starts at file 0
    EXPECT_EQ(s.hud().auto_start, 1u);
    EXPECT_EQ(s.hud().coach.requested, 1u);
    EXPECT_EQ(s.hud().title.shown, 0u);

    HudSession t{1};
    t.game().phase = QV_PHASE_BOARD;
    t.hud().title.shown = 1;
    t.frame();
    // C leaves the title for the board behind it without asking for a case file, unlike Enter
    // above.
    t.key_press(JX_KEY_C);
    EXPECT_EQ(t.hud().title.shown, 0u);
    EXPECT_EQ(t.game().open_request, 0u);
}

// The cursor moves among open files only, Enter asks for the file under it, and the ledger takes
// the closing keys for itself while it is open.
TEST(HudPhases, BoardCursorAndLedger)
{
    HudSession s{1};
    QvGame &g = s.game();
    g.phase = QV_PHASE_BOARD;
    s.hud().title.shown = 0;
    g.progress.shifts[0].passes = 1; // files 0 and 1 open, 2.. locked
    s.frame();
    s.hud().board.ready = 1;
    s.key_press(JX_KEY_UP);
    EXPECT_EQ(s.hud().board.cursor, 0u);
    EXPECT_EQ(s.hud().board.focus_shown, 0u) << "Up from 0 shows nothing";
    s.key_press(JX_KEY_DOWN);
    EXPECT_EQ(s.hud().board.cursor, 1u);
    EXPECT_EQ(s.hud().board.focus_shown, 1u);
    s.key_press(JX_KEY_DOWN);
    EXPECT_EQ(s.hud().board.cursor, 1u) << "the last open file keeps the cursor";
    s.key_press(JX_KEY_ENTER);
    // Again index plus one: the cursor on file 1 asks for 2.
    EXPECT_EQ(g.open_request, 2u);
    g.open_request = 0;
    // Set directly, because Down stops at the last open file and could not bring the cursor here.
    // Enter must check the lock itself.
    s.hud().board.cursor = 3; // locked
    s.key_press(JX_KEY_ENTER);
    EXPECT_EQ(g.open_request, 0u);

    for (JxKey closer : {JX_KEY_L, JX_KEY_ESCAPE, JX_KEY_ENTER}) {
        s.key_press(JX_KEY_L);
        ASSERT_EQ(s.hud().ledger.open, 1u);
        // Even L, which closes a shown ledger, is ignored until a frame has drawn it.
        s.key_press(closer); // pressed in the frame the ledger opened: it showed nothing yet
        ASSERT_EQ(s.hud().ledger.open, 1u);
        s.frame();
        s.key_press(closer);
        // The closing key is used up by the ledger: Escape must not go on to the title, as it does
        // below once the ledger is closed.
        EXPECT_EQ(s.hud().ledger.open, 0u);
        EXPECT_EQ(s.hud().title.shown, 0u);
        EXPECT_EQ(g.open_request, 0u);
    }
    s.key_press(JX_KEY_ESCAPE);
    EXPECT_EQ(s.hud().title.shown, 1u);
    EXPECT_FLOAT_EQ(s.hud().title.time, 10.0f);
}

// Return twice in one slow frame's time: the first opens the case file, the second was pressed
// before the briefing showed and must not start the shift unseen.
// The same with the second frame holding two presses, taken in turn: neither acts on the briefing.
TEST(HudPhases, APressThatOpensAPageDoesNotActOnIt)
{
    for (u32 taps : {1u, 2u}) {
        HudSession s{1};
        QvGame &g = s.game();
        g.phase = QV_PHASE_BOARD;
        s.hud().title.shown = 0;
        s.frame();
        s.hud().board.ready = 1;
        s.key_press(JX_KEY_ENTER);
        // Presses are fed as raw down and up pairs into one platform frame, because key_press
        // could not put two of them in the same frame.
        JxPlatformInput in{};
        for (u32 i = 0; i < taps; i++) {
            jx_platform_key(&in, JX_KEY_ENTER, 1);
            jx_platform_key(&in, JX_KEY_ENTER, 0);
        }
        s.platform_frame(in);
        // Gives any press still waiting time to act, so that remaining on the briefing shows the
        // extra ones were dropped and not merely delayed.
        s.frame(2);
        ASSERT_EQ(g.phase, (u32)QV_PHASE_BRIEFING) << taps;
        // Pressed with the briefing on screen, the same key does start the shift, so Enter was not
        // blocked for good.
        s.key_press(JX_KEY_ENTER);
        s.frame();
        EXPECT_EQ(g.phase, (u32)QV_PHASE_RUNNING) << taps;
    }
}

TEST(HudSettingsKeys, FocusLevelsAndTextSize)
{
    HudSession s{1};
    start(s);
    s.key_press(JX_KEY_O);
    ASSERT_EQ(s.hud().settings.open, 1u);
    s.key_press(JX_KEY_DOWN);
    EXPECT_EQ(s.hud().settings.focus, 0u) << "the first move only shows the focus";
    EXPECT_EQ(s.hud().settings.focus_shown, 1u);
    s.key_press(JX_KEY_DOWN);
    EXPECT_EQ(s.hud().settings.focus, 1u); // music at 0.8
    // The steps run on from one another: arrows move the level by 0.05, Page Up and Page Down by
    // 0.25, Home and End go to the limits. The last Page Up starts at 1.0 and must stay there. The
    // slider's shown percentage has to follow each time.
    struct Step {
        JxKey key;
        f32 level;
    } steps[] = {{JX_KEY_RIGHT, 0.85f}, {JX_KEY_LEFT, 0.8f}, {JX_KEY_PAGE_DOWN, 0.55f}, {JX_KEY_PAGE_UP, 0.8f},
                 {JX_KEY_HOME, 0.0f},   {JX_KEY_END, 1.0f},  {JX_KEY_PAGE_UP, 1.0f}};
    for (const Step &st : steps) {
        s.key_press(st.key);
        EXPECT_NEAR(s.audio().settings.music, st.level, 1e-5f);
        EXPECT_NEAR(s.hud().settings.sliders[1].shown_percent, 100 * st.level, 1e-3f);
    }
    // Up wraps from 0 to the close item; Shift+Tab goes back.
    s.hud().settings.focus = 0;
    s.key_press(JX_KEY_UP);
    EXPECT_EQ(s.hud().settings.focus, 6u);
    s.key_hold(JX_KEY_LEFT_SHIFT);
    s.key_press(JX_KEY_TAB);
    s.key_release(JX_KEY_LEFT_SHIFT);
    EXPECT_EQ(s.hud().settings.focus, 5u); // text size
    // Sizes run from 0 to 3. End goes to the largest, the arrows stop at either end, and only
    // Enter wraps round.
    s.key_press(JX_KEY_END);
    EXPECT_EQ(s.hud().text_size, 3u);
    s.key_press(JX_KEY_RIGHT);
    EXPECT_EQ(s.hud().text_size, 3u) << "clamped";
    s.key_press(JX_KEY_ENTER);
    EXPECT_EQ(s.hud().text_size, 0u) << "Enter cycles 130 -> 90";
    s.key_press(JX_KEY_LEFT);
    EXPECT_EQ(s.hud().text_size, 0u);

    // Muting must set its flag and leave the four levels as they were, so that they are still
    // there when the sound is turned on again.
    QvAudioSettings before = s.audio().settings;
    s.hud().settings.focus = 4;
    s.key_press(JX_KEY_ENTER);
    EXPECT_EQ(s.audio().settings.muted, 1u);
    EXPECT_EQ(s.audio().settings.master, before.master);
    EXPECT_EQ(s.audio().settings.music, before.music);
    EXPECT_EQ(s.audio().settings.ambience, before.ambience);
    EXPECT_EQ(s.audio().settings.effects, before.effects);

    // Item 6 closes the page, and as the page itself paused the shift, the clock runs again.
    s.hud().settings.focus = 6;
    s.key_press(JX_KEY_ENTER);
    EXPECT_EQ(s.hud().settings.open, 0u);
    EXPECT_EQ(s.game().paused, 0u);
}

// With no focus shown yet, Enter does not act on an item the player cannot see: it only puts the
// visible focus on the close item. Escape closes the page whatever the focus.
TEST(HudSettingsKeys, EnterFirstShowsTheFocusOnClose)
{
    HudSession s{1};
    start(s);
    s.key_press(JX_KEY_O);
    s.key_press(JX_KEY_ENTER);
    EXPECT_EQ(s.hud().settings.focus_shown, 1u);
    EXPECT_EQ(s.hud().settings.focus, 6u);
    EXPECT_EQ(s.hud().settings.open, 1u);
    s.key_press(JX_KEY_ESCAPE);
    EXPECT_EQ(s.hud().settings.open, 0u);
}
