// Clicks through the game's own frame as the window reports them: every press and release acts
// once, in the order made, however the frames cut them; the layout sees each click where it was
// made; a click acts only on what was on screen; a key a HUD page takes is not the camera's.
#include "support/front_session.h"
#include "weather/hud/qv_hud_desk.h"
#include "weather/hud/qv_hud_play.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Place {
    char press, release; // the step letters of a press and a release here
    f32 x, y;
};

// One frame of the window from step letters: a place's press or release letter at its place.
JxPlatformInput steps(const std::string &letters, const std::vector<Place> &places)
{
    JxPlatformInput in{};
    in.cursor_x = 5;
    in.cursor_y = 5;
    for (char c : letters)
        for (const Place &p : places) {
            if (c == p.press) jx_platform_click(&in, JX_KEY_MOUSE_LEFT, p.x, p.y);
            if (c == p.release) jx_platform_unclick(&in, JX_KEY_MOUSE_LEFT, p.x, p.y);
        }
    return in;
}

QvHudRect box_of(HudSession &s, LayoutElementId id)
{
    QvHudRect b{};
    EXPECT_TRUE(s.box(id, &b));
    return b;
}

Place centre(const QvHudRect &b, char press)
{
    return Place{press, (char)(press - 'a' + 'A'), b.x + b.width / 2, b.y + b.height / 2};
}

// A desk column taller than a 1280x720 screen: the forecast's place holds 40 lines.
void tall_forecast(QvHudBuildContext *ctx)
{
    UIElementDesc d{};
    d.id = qv_hud_id("QvForecast");
    d.width = qv_ui_fixed(240 * ctx->ui_scale);
    d.direction = LAYOUT_TOP_TO_BOTTOM;
    qv_ui_open(&d);
    static const UIColor c{255, 255, 255, 255};
    for (u32 i = 0; i < 40; i++) qv_hud_text_z(ctx, "a line of the forecast", 14, &c, 0);
    layout_close_element();
}

class HudClicks : public testing::Test {
  protected:
    void SetUp() override
    {
        qv_hud_play_panels(&qv_hud_panels);
        qv_hud_desk_panels(&qv_hud_panels);
        s.key_press(JX_KEY_ENTER);
        ASSERT_EQ(s.game().phase, (u32)QV_PHASE_RUNNING);
        s.game().paused = 1;
        s.frame(2);
    }
    void TearDown() override { qv_hud_panels = QvHudPanels{}; }
    HudSession s{1};
};

} // namespace

// The speed buttons clicked with the frames cut anywhere: a press held over an edge acts on its
// release, whatever the next press of that frame does; a double-click acts twice.
TEST_F(HudClicks, EachPressAndReleaseActsOnceInOrderAcrossFrameEdges)
{
    // d, u: a press on SPEED DOWN or SPEED UP; D, U its release. One string a frame.
    const std::vector<Place> places = {centre(box_of(s, qv_hud_button_id(QV_BTN_SPEED_DOWN)), 'd'),
                                       centre(box_of(s, qv_hud_button_id(QV_BTN_SPEED_UP)), 'u')};
    struct Case {
        const char *note;
        std::vector<std::string> frames;
        u32 from, speed;
    };
    const Case cases[] = {
        {"- held over an edge, then + clicked", {"d", "DuU"}, 2, 2},
        {"- held over two edges", {"d", "", "D"}, 4, 2},
        {"a double-click on - in one frame", {"dDdD"}, 4, 1},
        // A double-click on - cut by edges in every place: each press and its release step down once.
        {"a double-click on - split by an edge", {"dDd", "D"}, 4, 1},
        {"a double-click on - over two frames", {"dD", "dD"}, 4, 1},
        {"a double-click on - after its first press", {"d", "DdD"}, 4, 1},
        {"a double-click on - in three frames, the second click whole", {"d", "D", "dD"}, 4, 1},
        {"a double-click on - in three frames, the second press with the first release", {"d", "Dd", "D"}, 4, 1},
        {"a double-click on - in three frames, the first click whole", {"dD", "d", "D"}, 4, 1},
        {"a double-click on - a step a frame", {"d", "D", "d", "D"}, 4, 1},
        {"a double-click on - with quiet frames between", {"d", "", "Dd", "", "D"}, 4, 1},
        {"- then + in one frame", {"dDuU"}, 2, 2},
    };
    for (const Case &c : cases) {
        s.game().speed = c.from;
        for (const std::string &f : c.frames) s.platform_frame(steps(f, places));
        s.frame(2);
        EXPECT_EQ(s.game().speed, c.speed) << c.note;
    }
}

// A double-click on - cut by frame edges while the button moves under it (the clock's row
// changes width: here the PAUSED chip comes in a frame that ends with the button held and goes in
// the next, as the time left's digits move it live): each release ends the click its press began
// on the button, and the second press (the window counts it the second of two) is the next click
// on that button, wherever the picture has it, however the window cut the frames.
TEST_F(HudClicks, ADoubleClickStepsDownTwiceThoughTheButtonMovesUnderIt)
{
    const std::vector<std::vector<std::string>> splits = {
        {"dDd", "D"}, {"d", "DdD"}, {"dD", "dD"}, {"d", "D", "dD"}, {"d", "Dd", "D"},
        {"dD", "d", "D"}, {"d", "D", "d", "D"},
    };
    for (const auto &frames : splits) {
        std::string note;
        for (const std::string &f : frames) note += f + "|";
        SCOPED_TRACE(note);
        s.game().paused = 0;
        s.game().speed = 4;
        s.frame(2);
        // Near the button's left edge, within the width the row gains.
        QvHudRect b = box_of(s, qv_hud_button_id(QV_BTN_SPEED_DOWN));
        const f32 x = b.x + 3, y = b.y + b.height / 2;
        u32 presses = 0;
        bool moved = false;
        for (const std::string &f : frames) {
            JxPlatformInput in{};
            in.cursor_x = x;
            in.cursor_y = y;
            for (char c : f) {
                if (c == 'd') jx_platform_click(&in, JX_KEY_MOUSE_LEFT, x, y, ++presses);
                else jx_platform_unclick(&in, JX_KEY_MOUSE_LEFT, x, y);
            }
            bool held = f.back() == 'd';
            if (held != moved) s.game().paused = !s.game().paused;
            moved = held;
            s.platform_frame(in);
        }
        s.frame(2);
        EXPECT_EQ(s.game().speed, 1u);
    }
}

// Two clicks of one frame in a scrolling desk column are two clicks: the column neither jumps
// by the distance between them nor coasts after them. And a frame of clicks passes as one frame
// of time: a column coasting from the wheel goes as far as in a frame without them, and the HUD
// and the UI count one frame.
TEST(HudClicksLayout, ClicksInAScrollingColumnNeitherDragNorSpeedItsCoast)
{
    auto session = [](HudSession &s) {
        qv_hud_panels = QvHudPanels{};
        qv_hud_panels.forecast = tall_forecast;
        s.game().paused = 1;
        s.frame(4);
    };
    HudSession s{1, 1280, 720};
    session(s);
    LayoutScrollContainerData column = layout_get_scroll_container_data(qv_hud_id("QvRightColumn"));
    ASSERT_TRUE(column.found) << "the column overflows";
    QvHudRect area = box_of(s, qv_hud_id("QvRightColumn"));
    const f32 x = area.x + area.width / 2, top = area.y + 60, low = area.y + area.height - 60;
    const std::vector<Place> places = {{'a', 'A', x, top}, {'b', 'B', x, low}};
    for (const char *frame : {"aAbB", "bBaA", "aAb"}) {
        s.platform_frame(steps(frame, places));
        EXPECT_EQ(column.scroll_position->y, 0.0f) << frame;
        s.frame(5);
        EXPECT_EQ(column.scroll_position->y, 0.0f) << frame << ": no coast after";
        s.platform_frame(steps(std::string(1, frame[2] - 'a' + 'A'), places)); // a held press let go
    }

    // The same wheel flick in two sessions; only one of them clicks in the next frame, off the
    // column on the empty map.
    HudSession t{1, 1280, 720};
    session(t);
    const std::vector<Place> map = {{'m', 'M', 640, 360}};
    for (HudSession *one : {&s, &t}) {
        one->move(x, top);
        one->wheel(-3);
    }
    LayoutScrollContainerData other = layout_get_scroll_container_data(qv_hud_id("QvRightColumn"));
    ASSERT_TRUE(other.found);
    u32 hud_frames = s.hud().counts.frames, ui_frames = s.ui()->frame;
    s.platform_frame(steps("mMmM", map));
    EXPECT_EQ(s.hud().counts.frames, hud_frames + 1);
    EXPECT_EQ(s.ui()->frame, ui_frames + 1);
    t.platform_frame(JxPlatformInput{});
    EXPECT_LT(column.scroll_position->y, 0.0f) << "the wheel moved the column";
    EXPECT_EQ(column.scroll_position->y, other.scroll_position->y) << "the clicks' frame coasts as far";
    qv_hud_panels = QvHudPanels{};
}

bool inside(const QvHudRect &r, const Place &p)
{
    return p.x > r.x && p.x < r.x + r.width && p.y > r.y && p.y < r.y + r.height;
}

// A click acts only on what was on screen when it was made: at a size where BEGIN SHIFT of the
// briefing lies under what opens the case file on the board (its card, or the board's open
// button), no double-click there, however the frames cut it, starts the shift the player has
// not seen; seen, the button starts it.
TEST(HudClicksPages, ADoubleClickThatOpensACaseFileNeverStartsTheShift)
{
    auto board = [](FrontSession &s) {
        s.to_board();
        s.hud().board.ready = 1;
        s.frame(2);
    };
    const u32 sizes[][2] = {{1280, 720}, {1920, 1080}, {1024, 768}, {800, 600}};
    Place begin{};
    u32 width = 0, height = 0;
    for (const auto &size : sizes) {
        QvHudRect card{}, row{}, open{}, start{};
        {
            FrontSession s{0, size[0], size[1]};
            board(s);
            ASSERT_TRUE(s.box(qv_hud_shift_card_id(0), &card) && s.box(qv_hud_id("QvSelectCards"), &row) &&
                        s.box(qv_hud_button_id(QV_BTN_SELECT_START), &open));
        }
        FrontSession s{0, size[0], size[1]};
        board(s);
        s.game().open_request = 1;
        s.frame(3);
        ASSERT_TRUE(s.box(qv_hud_button_id(QV_BTN_START), &start));
        Place p = centre(start, 'c');
        if ((inside(card, p) && inside(row, p)) || inside(open, p)) {
            begin = p;
            width = size[0];
            height = size[1];
            break;
        }
    }
    ASSERT_TRUE(begin.press) << "BEGIN SHIFT lies under no opener at any size";
    const std::vector<Place> places = {begin};
    const std::vector<std::vector<std::string>> cases = {
        {"cCcC"}, {"cC", "cC"}, {"cCc", "C"}, {"c", "CcC"}, {"cC", "cCcC"}, {"cC", "c", "C"},
    };
    for (const std::vector<std::string> &frames : cases) {
        FrontSession s{0, width, height};
        board(s);
        std::string note;
        for (const std::string &f : frames) {
            s.platform_frame(steps(f, places));
            note += f + "|";
        }
        s.frame(3);
        EXPECT_EQ(s.game().phase, (u32)QV_PHASE_BRIEFING) << note;
        s.platform_frame(steps("cC", places));
        s.frame(2);
        EXPECT_EQ(s.game().phase, (u32)QV_PHASE_RUNNING) << note;
    }
}

// O then a settings key in one frame: the settings page opens, but the key was pressed before
// it was drawn, so it moves no level (and saves none) and the camera never reads it; the key
// before O is the camera's. The same key a frame later, on the page drawn, moves the level.
TEST(HudClicksKeys, AKeyTheSettingsPageTakesIsNotTheCameras)
{
    for (JxKey k : {JX_KEY_PAGE_DOWN, JX_KEY_HOME}) {
        for (bool o_first : {true, false}) {
            HudSession s{1};
            s.key_press(JX_KEY_ENTER);
            ASSERT_EQ(s.game().phase, (u32)QV_PHASE_RUNNING);
            s.frame();
            JxPlatformInput in{};
            JxKey order[2] = {o_first ? JX_KEY_O : k, o_first ? k : JX_KEY_O};
            for (JxKey key : order) {
                jx_platform_key(&in, key, 1);
                jx_platform_key(&in, key, 0);
            }
            s.platform_frame(in);
            std::string note = std::to_string(k) + (o_first ? " after O" : " before O");
            EXPECT_EQ(s.hud().settings.open, 1u) << note;
            EXPECT_EQ(s.audio().settings.master, 1.0f) << note;
            EXPECT_EQ(s.world_input().keys[k].pressed != 0, !o_first) << note;
            s.frame();
            JxPlatformInput again{};
            jx_platform_key(&again, k, 1);
            jx_platform_key(&again, k, 0);
            s.platform_frame(again);
            EXPECT_LT(s.audio().settings.master, 1.0f) << note;
        }
    }
}

// A camera key pressed before O and let go after it in one frame: its press was made on the
// desk, so the camera reads it, and the settings page, open when it was let go, takes nothing.
TEST(HudClicksKeys, AKeyPressedBeforeOAndLetGoAfterIsTheCameras)
{
    for (JxKey k : {JX_KEY_HOME, JX_KEY_PAGE_UP, JX_KEY_W}) {
        HudSession s{1};
        s.key_press(JX_KEY_ENTER);
        ASSERT_EQ(s.game().phase, (u32)QV_PHASE_RUNNING);
        s.frame();
        JxPlatformInput in{};
        jx_platform_key(&in, k, 1);
        jx_platform_key(&in, JX_KEY_O, 1);
        jx_platform_key(&in, JX_KEY_O, 0);
        jx_platform_key(&in, k, 0);
        s.platform_frame(in);
        EXPECT_EQ(s.hud().settings.open, 1u) << k;
        EXPECT_EQ(s.world_input().keys[k].pressed, 1u) << k;
        EXPECT_EQ(s.audio().settings.master, 1.0f) << k;
    }
}

// A frame of more presses and releases than its step list holds: a key whose steps all fall
// past the list is read once, so one = steps the speed once and one R only asks to confirm the
// restart.
TEST_F(HudClicks, StepsPastTheFramesListActOnce)
{
    struct Case {
        const char *note;
        JxKey key;
    };
    const Case cases[] = {{"=", JX_KEY_EQUALS}, {"R", JX_KEY_R}};
    for (const Case &c : cases) {
        HudSession t{1};
        t.key_press(JX_KEY_ENTER);
        t.game().paused = 1;
        t.game().speed = 1;
        t.frame(2);
        JxPlatformInput in{};
        for (u32 i = 0; i < JX_INPUT_MAX_PRESSES / 2 + 1; i++) {
            jx_platform_key(&in, JX_KEY_J, 1);
            jx_platform_key(&in, JX_KEY_J, 0);
        }
        jx_platform_key(&in, c.key, 1);
        jx_platform_key(&in, c.key, 0);
        t.platform_frame(in);
        if (c.key == JX_KEY_EQUALS) {
            EXPECT_EQ(t.game().speed, 2u) << c.note;
        } else {
            EXPECT_EQ(t.game().retry_request, 0u) << c.note;
            EXPECT_GT(t.hud().desk.restart_window, 0.0f) << c.note;
        }
    }
}

// A panel button that steps 200 px to the right at each click, as the guide's card steps off a
// pointer: a stand-in for a control that an unseen build of a slow frame moves.
u32 g_mover_clicks;
// Opens an 80 by 40 px panel button with its top left at (x, y); the caller closes it.
static void open_panel_button(QvHudBuildContext *ctx, f32 x, f32 y)
{
    UIElementDesc d{};
    d.id = qv_hud_panel_id(QV_PANEL_TITLE);
    d.width = qv_ui_fixed(80);
    d.height = qv_ui_fixed(40);
    d.floating.attach_to = LAYOUT_ATTACH_TO_ROOT;
    d.floating.z_index = 60;
    d.floating_offset[0] = x;
    d.floating_offset[1] = y;
    d.background = UIColor{200, 200, 200, 255};
    qv_ui_open(&d);
    qv_hud_mark_panel(ctx, QV_PANEL_TITLE);
}
void mover(QvHudBuildContext *ctx)
{
    open_panel_button(ctx, 400.0f + 200.0f * (f32)(g_mover_clicks % 2), 500);
    if (layout_open_element_hovered() && qv_hud_click_released(ctx)) g_mover_clicks += 1;
    layout_close_element();
}

// A click acts on the control that was drawn where it was made: one a click before it in the
// same slow frame moved (in a build the player never saw) takes the click where it now
// stands; a click where nothing was drawn stays a click on nothing.
TEST_F(HudClicks, AClickActsOnTheControlDrawnWhereItWasMade)
{
    s.panels = mover;
    const std::vector<Place> places = {{'a', 'A', 440, 520}, {'b', 'B', 640, 520}, {'n', 'N', 440, 600}};
    struct Case {
        const char *frame;
        u32 clicks;
    };
    const Case cases[] = {
        {"aA", 1},    // the button, which then steps away
        {"aAaA", 2},  // twice where it was drawn: the second finds it moved
        {"aAbB", 1},  // where it moved to but was not drawn: that click meets nothing drawn
        {"aAnN", 1},  // below it: nothing
    };
    for (const Case &c : cases) {
        g_mover_clicks = 0;
        s.frame(3);
        s.platform_frame(steps(c.frame, places));
        s.frame(2);
        EXPECT_EQ(g_mover_clicks, c.clicks) << c.frame;
    }
    s.panels = nullptr;
}

// Holds the left button down from (x, y) and moves it up 160 px over four frames, then lets it
// go: the desk column's scroll after the drag.
static f32 drag_held_up(HudSession &s, f32 x, f32 y, const LayoutScrollContainerData &column)
{
    for (u32 i = 1; i <= 4; i++) {
        JxPlatformInput held{};
        held.cursor_x = x;
        held.cursor_y = y - 40.0f * (f32)i;
        s.platform_frame(held);
    }
    const f32 scrolled = column.scroll_position->y;
    s.platform_frame(steps("P", {{'p', 'P', x, y - 160}}));
    return scrolled;
}

// A press that acted on nothing (made on a page a click before it in the same frame closed)
// stays without effect while held: moved in the next frames, it drags no desk column.
TEST(HudClicksPages, AHeldPressThatActedOnNothingDragsNoColumn)
{
    FrontSession s{1, 1280, 720};
    s.key_press(JX_KEY_ENTER);
    ASSERT_EQ(s.game().phase, (u32)QV_PHASE_RUNNING);
    qv_hud_panels.forecast = tall_forecast;
    s.game().paused = 1;
    s.frame(4);
    LayoutScrollContainerData column = layout_get_scroll_container_data(qv_hud_id("QvRightColumn"));
    ASSERT_TRUE(column.found) << "the column overflows";
    QvHudRect area = box_of(s, qv_hud_id("QvRightColumn"));
    const f32 x = area.x + area.width / 2, y = area.y + area.height - 60;
    s.key_press(JX_KEY_O);
    s.frame(2);
    ASSERT_EQ(s.hud().settings.open, 1u);
    const Place done = centre(box_of(s, qv_hud_button_id(QV_BTN_SETTINGS_CLOSE)), 'd');
    s.platform_frame(steps("dDp", {done, {'p', 'P', x, y}}));
    ASSERT_EQ(s.hud().settings.open, 0u);
    EXPECT_EQ(drag_held_up(s, x, y, column), 0.0f);
    qv_hud_panels = QvHudPanels{};
}

// A panel button over the right desk column that is gone once pressed, as a card that closes.
bool g_closer_shown;
f32 g_closer_at[2];
void closer(QvHudBuildContext *ctx)
{
    if (!g_closer_shown) return;
    open_panel_button(ctx, g_closer_at[0] - 40, g_closer_at[1] - 20);
    if (layout_open_element_hovered() && ctx->frame->input->keys[JX_KEY_MOUSE_LEFT].pressed) g_closer_shown = false;
    layout_close_element();
}

// The same for a press made on a button that a click before it in the frame closed: it acted on
// nothing, and held and moved it drags no desk column.
TEST(HudClicksLayout, AHeldPressOnAClosedButtonDragsNoColumn)
{
    HudSession s{1, 1280, 720};
    qv_hud_panels = QvHudPanels{};
    qv_hud_panels.forecast = tall_forecast;
    qv_hud_panels.settings = closer;
    s.game().paused = 1;
    s.frame(4);
    LayoutScrollContainerData column = layout_get_scroll_container_data(qv_hud_id("QvRightColumn"));
    ASSERT_TRUE(column.found) << "the column overflows";
    QvHudRect area = box_of(s, qv_hud_id("QvRightColumn"));
    g_closer_at[0] = area.x + area.width / 2;
    g_closer_at[1] = area.y + area.height - 60;
    g_closer_shown = true;
    s.frame(2);
    const f32 x = g_closer_at[0], y = g_closer_at[1];
    s.platform_frame(steps("cCp", {{'c', 'C', x, y}, {'p', 'P', x, y}}));
    ASSERT_FALSE(g_closer_shown);
    EXPECT_EQ(drag_held_up(s, x, y, column), 0.0f);
    qv_hud_panels = QvHudPanels{};
}

// A '+' clicked where it stood while the clock was paused acts as '+' once the clock runs again:
// the bar's controls keep their places as PAUSED comes and goes, at each window and text size.
TEST(HudClicksLayout, APlusClickedWhereItStoodWhilePausedActsAsPlusOnceTheClockRuns)
{
    struct Case {
        u32 width, height, text_size;
    } cases[] = {{1280, 720, 1}, {1280, 720, 3}, {1920, 1080, 1}, {1920, 1080, 3}, {960, 540, 3}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " text size " << c.text_size);
        HudSession s{1, c.width, c.height};
        qv_hud_play_panels(&qv_hud_panels);
        qv_hud_desk_panels(&qv_hud_panels);
        s.hud().text_size = c.text_size;
        s.key_press(JX_KEY_ENTER);
        ASSERT_EQ(s.game().phase, (u32)QV_PHASE_RUNNING);
        s.game().speed = 1;
        s.game().paused = 1;
        s.frame(2);
        const QvHudRect plus = box_of(s, qv_hud_button_id(QV_BTN_SPEED_UP));
        s.key_press(JX_KEY_SPACE);
        s.frame(2);
        ASSERT_EQ(s.game().paused, 0u);
        s.click(plus.x + plus.width / 2, plus.y + plus.height / 2);
        EXPECT_EQ(s.game().speed, 2u);
        EXPECT_EQ(s.game().paused, 0u) << "the click paused the clock";
    }
}
