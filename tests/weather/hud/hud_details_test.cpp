// The F1 details panel: who owns the pause, the clock note, and the phases it never shows in.
#include "support/desk_session.h"
#include "weather/hud/qv_hud_overlay.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Opens the details panel in a desk session, by F1 or by setting its open flag, then judges it by
// the text drawn and by its bit in panel_mask. The flag alone doesn't prove the panel is up, since
// the phase can hide it while open stays 1. Text and mask belong to the last frame built, so each
// change of state needs a new frame before they are read.
class Details : public testing::Test {
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(desk_start(s));
        qv_hud_overlay_panels(&qv_hud_panels);
        s.move(-1000, -1000);
    }
    QvGame &g() { return s.game(); }
    QvHudState &h() { return s.hud(); }
    bool shown() { return desk_has(s, "DETAILS \xC2\xB7 TOOLS, KEYS, MAP KEY"); }
    HudSession s{1};
};

} // namespace

TEST_F(Details, CloseRestoresTheClockItFound)
{
    for (u32 was_paused : {1u, 0u}) {
        // Both starts are needed: from 1, a close that left the pause on would pass, and from 0,
        // one that merely cleared it would.
        g().paused = was_paused;
        s.key_press(JX_KEY_F1);
        s.frame();
        ASSERT_TRUE(shown()) << was_paused;
        EXPECT_EQ(g().paused, 1u);
        EXPECT_TRUE(h().panel_mask & (1u << QV_PANEL_DETAILS));
        ASSERT_TRUE(s.click_element(qv_hud_button_id(QV_BTN_DETAILS_CLOSE))) << was_paused;
        EXPECT_EQ(h().details.open, 0u);
        EXPECT_EQ(g().paused, was_paused) << was_paused;
        s.frame();
        EXPECT_FALSE(shown());
    }
}

TEST_F(Details, ClockNoteTellsWhetherAPreviewIsKept)
{
    h().details.open = 1;
    s.frame();
    EXPECT_TRUE(desk_has(s, "SHIFT PAUSED Nothing runs while you read. Keys here never touch the shift."));
    // Only this flag changes between the two frames, so it alone accounts for the note's new
    // wording.
    h().orders.pinned = 1;
    s.frame();
    EXPECT_TRUE(desk_has(s, "Your preview is kept and nothing is filed while you read. Keys here never touch the shift."));
    for (const char *t : {"Rain Release (1) \xC2\xB7 2 IP", "Wind Director (2) \xC2\xB7 1 IP", "Sunshine Lens (3) \xC2\xB7 1 IP",
                          "Z district close-up \xC2\xB7 V scenic view \xC2\xB7 Home reset view",
                          "MAP KEY \xC2\xB7 marks on the county now"})
        EXPECT_TRUE(desk_has(s, t)) << t;
}

TEST_F(Details, NeverOutsideARunningShift)
{
    struct Case {
        u32 phase;
        u32 title;
    } cases[] = {{QV_PHASE_BRIEFING, 0}, {QV_PHASE_CLOSED, 0}, {QV_PHASE_BOARD, 1}};
    for (const Case &c : cases) {
        QvHudFrame f{s.ui(), &s.input(), &g(), &s.scene(), &s.audio(), &s.camera(), s.width(), s.height(), 0.0f};
        g().phase = c.phase;
        h().title.shown = c.title;
        // Set anew in each case, so a missing panel comes from the phase or title card, not from a
        // closed flag.
        h().details.open = 1;
        // The build alone, so no input closes the panel first.
        ui_begin_frame(s.ui(), &s.input(), 0);
        qv_hud_frame(&h(), &f);
        ui_end_frame(s.ui());
        EXPECT_FALSE(shown()) << c.phase;
        EXPECT_FALSE(h().panel_mask & (1u << QV_PANEL_DETAILS)) << c.phase;
    }
}
