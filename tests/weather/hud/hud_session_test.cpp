/*
 * Drives a HUD session through simulated frames and checks how pointer, wheel and key input is
 * shared between the HUD and the world. The fixture starts a shift, pauses it, installs a panel
 * with one button and records the button's centre. Tests then set game or HUD state, feed input,
 * run frames and read back the click tally, cursor, counters or input copies. State must be set
 * before the frame that should see it.
 */
#include "support/hud_session.h"
#include "support/log_watch.h"

#include <gtest/gtest.h>

// A running shift of case file 1 with one stand-in panel holding one button.
class HudSessionTest : public testing::Test {
  protected:
    void SetUp() override
    {
        s.game().start_request = 1;
        ASSERT_TRUE(s.run_until([&] { return s.game().phase == QV_PHASE_RUNNING; }, 30));
        s.game().paused = 1;
        // Capturing this lets each build read the current ignore_modal and add to clicks, so a
        // test changes behaviour by setting the field before its next frame.
        s.panels = [this](QvHudBuildContext *ctx) {
            UIElementDesc d{};
            d.id = qv_hud_id("QvHelp");
            d.floating.attach_to = LAYOUT_ATTACH_TO_ROOT;
            d.floating_offset[0] = 600;
            d.floating_offset[1] = 600;
            d.padding = LayoutPadding{10, 10, 10, 10};
            layout_open_element();
            ui_configure_element(&d);
            qv_hud_mark_panel(ctx, QV_PANEL_HELP);
            ctx->ignore_modal = ignore_modal;
            UIColor base{30, 58, 76, 245}, hover{60, 150, 94, 255}, label{255, 255, 255, 255};
            clicks += qv_hud_button(ctx, QV_BTN_SETTINGS, "SETTINGS", 120, 30, &base, &hover, &label, 12);
            // Reset so that the exemption covers just the button built above.
            ctx->ignore_modal = 0;
            layout_close_element();
        };
        // The button's box comes from layout, so frames must run before it is looked up.
        s.frame(2);
        QvHudRect b;
        ASSERT_TRUE(s.box(qv_hud_button_id(QV_BTN_SETTINGS), &b));
        bx = b.x + b.width / 2;
        by = b.y + b.height / 2;
        // Tests count from zero, whatever the set-up frames added.
        clicks = 0;
    }
    HudSession s{1};
    u32 clicks = 0, ignore_modal = 0;
    f32 bx = 0, by = 0;
};

TEST_F(HudSessionTest, PressMustBeginOverTheHud)
{
    // The press lands away from the panel, which floats at 600, 600; releasing over the button
    // must then not count.
    s.press(5, 5);
    s.move(bx, by);
    s.frame();
    s.release(bx, by);
    EXPECT_EQ(clicks, 0u);

    s.click(bx, by);
    EXPECT_EQ(clicks, 1u);
    // Further frames without input must not report the same click again.
    s.frame(5);
    EXPECT_EQ(clicks, 1u);
    EXPECT_EQ(s.hud().pointer.over, 1u);
}

TEST_F(HudSessionTest, ModalsBlockClicks)
{
    // Each modal page's open flag, in the part that keeps it.
    static u32 &(*const settings)(QvHudState &) = [](QvHudState &h) -> u32 & { return h.settings.open; };
    static u32 &(*const details)(QvHudState &) = [](QvHudState &h) -> u32 & { return h.details.open; };
    static u32 &(*const lost)(QvHudState &) = [](QvHudState &h) -> u32 & { return h.lost.open; };
    static u32 &(*const ledger)(QvHudState &) = [](QvHudState &h) -> u32 & { return h.ledger.open; };
    struct Case {
        u32 phase;
        u32 &(*flag)(QvHudState &);
        u32 ignore;
        u32 clicks;
    } cases[] = {
        {QV_PHASE_RUNNING, settings, 0, 0},
        {QV_PHASE_RUNNING, settings, 1, 1},
        {QV_PHASE_RUNNING, details, 0, 0},
        {QV_PHASE_RUNNING, lost, 0, 0},
        {QV_PHASE_CLOSED, lost, 0, 1},
        {QV_PHASE_BOARD, ledger, 0, 0},
        {QV_PHASE_RUNNING, ledger, 0, 1},
    };
    // An open flag blocks only in a matching phase: lost stops the click while RUNNING but not
    // when CLOSED, and ledger blocks in BOARD but not RUNNING.
    for (const Case &c : cases) {
        s.game().phase = c.phase;
        c.flag(s.hud()) = 1;
        ignore_modal = c.ignore;
        s.frame(2);
        clicks = 0;
        s.click(bx, by);
        EXPECT_EQ(clicks, c.clicks) << "phase " << c.phase << " ignore " << c.ignore;
        // One session serves every row, so a flag left set would carry into the next case.
        c.flag(s.hud()) = 0;
        s.move(5, 5);
    }
}

TEST_F(HudSessionTest, CursorFollowsToolAndButtons)
{
    s.move(5, 5);
    s.frame(2);
    EXPECT_EQ(hud_cursor_log().shape, (u32)QV_CURSOR_ARROW);
    s.game().preview_active = 1;
    s.frame();
    EXPECT_EQ(hud_cursor_log().shape, (u32)QV_CURSOR_CROSS);
    EXPECT_EQ(s.hud().pointer.cursor, (u32)QV_CURSOR_CROSS);
    // The preview is still active here, so the button's hand must win over the tool's cross.
    s.move(bx, by);
    s.frame(2);
    EXPECT_EQ(hud_cursor_log().shape, (u32)QV_CURSOR_HAND);
}

TEST_F(HudSessionTest, QuietFramesRaiseNoUiError)
{
    s.game().paused = 0;
    // Set-up has already run frames, so the count is compared relative to this value.
    u32 before = s.hud().counts.frames;
    LogWatch watch;
    s.frame(600);
    EXPECT_EQ(s.hud().counts.frames, before + 600);
    EXPECT_EQ(watch.count("layout:"), 0u);
    EXPECT_EQ(watch.count("ERROR"), 0u);
    EXPECT_EQ(watch.count("WARN"), 0u);
    EXPECT_EQ(s.ui()->duplicate_reported.count, 0u);
}

TEST_F(HudSessionTest, ModalKeepsCameraKeysFromTheWorld)
{
    s.hud().settings.open = 1;
    s.key_hold(JX_KEY_W);
    s.input().wheel_y = 3;
    s.frame();
    // The HUD's copy keeps the held key and wheel while the world's copy reads zero for both.
    EXPECT_EQ(s.hud().turns.modal_input.keys[JX_KEY_W].down, 1u);
    EXPECT_FLOAT_EQ(s.hud().turns.modal_input.wheel_y, 3);
    EXPECT_EQ(s.world_input().keys[JX_KEY_W].down, 0u);
    EXPECT_FLOAT_EQ(s.world_input().wheel_y, 0);
    EXPECT_EQ(s.hud().turns.modal_this_frame, 1u);
}
