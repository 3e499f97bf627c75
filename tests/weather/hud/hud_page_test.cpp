/*
 * Checks the card, scroll body, footer, memo lines, focus ring and medal ladder of a HUD page. The
 * description helpers are first called directly on a bare context, where sizes follow from the
 * viewport and UI scale. The other tests install a panel callback through build(), run frames on
 * the session, then read back element boxes, texts and render commands. The callback runs while a
 * frame is built, so a change to a captured variable shows only after another frame.
 */
#include "support/hud_session.h"
#include "weather/hud/qv_hud_page.h"

#include <gtest/gtest.h>

#include <math.h>

#include <algorithm>
#include <string>

// A context over a frame of the given viewport and UI scale, for the description calls alone.
struct PageCtx {
    // ctx points at the frame member beside it, so a copied PageCtx would still refer to the
    // original's frame. Construct it where it is used.
    QvHudFrame frame{};
    QvHudBuildContext ctx{};
    PageCtx(u32 w, u32 h, f32 s)
    {
        frame.width = w;
        frame.height = h;
        ctx.frame = &frame;
        ctx.ui_scale = s;
        ctx.text_scale = 1;
    }
};

// The width is the smaller of width * s and viewport - 24 * s: 1000 * 0.765 = 765 fits in 1280,
// while 780 is cut to 600 - 24 = 576. The height fits its content up to h - 16 * s.
TEST(HudPageDecl, CardWidthHeightAndGaps)
{
    struct Case {
        u32 w, h;
        f32 s, width;
        f32 card_w, max_h;
        // The gap is 10 * s cut to whole pixels, not rounded: 7.65 gives 7 and 11.5 gives 11.
        u16 gap;
    } cases[] = {
        {1920, 1080, 1.0f, 780, 780, 1064, 10},
        {600, 800, 1.0f, 780, 576, 784, 10},          // narrow: viewport - 24s
        {1280, 720, 0.765f, 1000, 765, 720 - 16 * 0.765f, 7},
        {1920, 1080, 1.15f, 720, 828, 1080 - 16 * 1.15f, 11},
    };
    for (const Case &c : cases) {
        PageCtx p(c.w, c.h, c.s);
        // Left uninitialised, so the helper must write each field checked below, the zeros
        // included.
        UIElementDesc d;
        qv_hud_page_card_decl(&p.ctx, &d, qv_hud_id("QvLedger"), c.width);
        EXPECT_EQ(d.width.type, (u32)LAYOUT_SIZING_FIXED);
        EXPECT_FLOAT_EQ(d.width.size, c.card_w);
        EXPECT_FLOAT_EQ(d.width.max, c.card_w);
        EXPECT_EQ(d.height.type, (u32)LAYOUT_SIZING_FIT);
        EXPECT_FLOAT_EQ(d.height.max, c.max_h);
        EXPECT_EQ(d.child_gap, c.gap);
        EXPECT_EQ(d.clip.vertical, 1u);
        EXPECT_EQ(d.clip.horizontal, 0u);
        UIElementDesc f;
        qv_hud_page_footer_decl(&p.ctx, &f, qv_hud_id("QvLedgerFooter"));
        EXPECT_EQ(f.child_gap, c.gap);
        // The footer has a line along its top edge only, and its rounding is checked at the
        // bottom, where it meets the card's lower corners.
        EXPECT_FLOAT_EQ(f.border_width.top, 1.5f * c.s);
        EXPECT_FLOAT_EQ(f.border_width.bottom, 0);
        EXPECT_FLOAT_EQ(f.corner_radius.top_left, 0);
        EXPECT_FLOAT_EQ(f.corner_radius.bottom_right, 6 * c.s);
    }
}

// A ledger-like page: scrim, card, scrolling body with tall content, footer.
class HudPage : public testing::Test {
  protected:
    void SetUp() override { s.game().phase = QV_PHASE_BOARD; }
    // Only installs the panel; nothing is laid out until a frame runs. Both functions are copied
    // into the callback, but what they capture by reference must live until the last frame.
    // `inside` fills the scroll body, and `after` runs once the scrim is closed, outside the page.
    void build(std::function<void(QvHudBuildContext *)> inside, std::function<void(QvHudBuildContext *)> after = {})
    {
        s.panels = [this, inside, after](QvHudBuildContext *ctx) {
            UIElementDesc scrim{};
            scrim.id = qv_hud_id("QvTestScrim");
            scrim.width.type = LAYOUT_SIZING_GROW;
            scrim.height.type = LAYOUT_SIZING_GROW;
            scrim.align_x = LAYOUT_ALIGN_X_CENTER;
            scrim.align_y = LAYOUT_ALIGN_Y_CENTER;
            scrim.floating.attach_to = LAYOUT_ATTACH_TO_ROOT;
            // Each open needs its close, in nesting order: the scrim holds the card, and the card
            // holds the body and then the footer.
            layout_open_element();
            ui_configure_element(&scrim);
            // Only the body scrolls: the card's padding, gap and clipping go.
            UIElementDesc used = *qv_hud_page_card_decl(ctx, &card, qv_hud_id("QvLedger"), 720);
            // The edits go to a copy, so the card member keeps what the helper wrote for the tests
            // to read.
            used.padding = LayoutPadding{};
            used.child_gap = 0;
            used.clip = UIClip{};
            layout_open_element();
            ui_configure_element(&used);
            layout_open_element();
            ui_configure_element(qv_hud_page_scroll_body_decl(ctx, &body, qv_hud_id("QvLedgerBody")));
            inside(ctx);
            layout_close_element();
            layout_open_element();
            UIElementDesc footer;
            ui_configure_element(qv_hud_page_footer_decl(ctx, &footer, qv_hud_id("QvLedgerFooter")));
            UIColor c{52, 46, 40, 255};
            // Text is passed with its byte length: 6 for "FOOTER".
            qv_hud_text(ctx, "FOOTER", 6, 14, &c, 700);
            layout_close_element();
            layout_close_element();
            layout_close_element();
            // Calling an empty std::function throws, so the default must be skipped.
            if (after) after(ctx);
        };
    }
    std::vector<std::string> texts_starting(const char *prefix)
    {
        std::vector<std::string> out;
        for (const std::string &t : s.texts())
            if (t.rfind(prefix, 0) == 0) out.push_back(t);
        return out;
    }
    HudSession s{1};
    // Rewritten each time the panel is built, so they describe the latest frame and stay zero
    // before the first.
    UIElementDesc card{}, body{};
};

TEST_F(HudPage, BodyFollowsTheWheelFromZero)
{
    // The expected scale at this size is 0.85, which caps the card at 720 - 13.6 = 706.4.
    s.resize(1280, 720);
    build([](QvHudBuildContext *ctx) {
        UIColor c{52, 46, 40, 255};
        for (u32 i = 0; i < 80; i++) qv_hud_paragraph(ctx, "A line of the ledger that repeats.", 34, 14, &c, 0);
    });
    s.frame();
    // Nothing is known of the containers on the first frame.
    EXPECT_FLOAT_EQ(body.clip.child_offset_x, 0);
    EXPECT_FLOAT_EQ(body.clip.child_offset_y, 0);
    EXPECT_FLOAT_EQ(card.clip.child_offset_y, 0);
    QvHudRect b, c;
    ASSERT_TRUE(s.box(qv_hud_id("QvLedger"), &c));
    EXPECT_FLOAT_EQ(c.height, 720 - 16 * 0.85f); // capped: the content is taller
    ASSERT_TRUE(s.box(qv_hud_id("QvLedgerBody"), &b));
    // The pointer rests over the middle of the body for a frame before the wheel turns, so the
    // scroll has a container beneath it.
    s.move(b.x + b.width / 2, b.y + b.height / 2);
    s.frame();
    s.wheel(-3);
    // The offset is written into body during the build, so it can show the wheel's effect only in
    // frames after the input. A negative offset moves the content up; the distance is not checked.
    s.frame(5);
    EXPECT_LT(body.clip.child_offset_y, 0);
}

// The captions differ in length, yet both values must start 120 to the right of the caption's
// edge: a column of 110 and a gap of 10.
TEST_F(HudPage, MemoLinesShareTheirValueColumn)
{
    build([](QvHudBuildContext *ctx) {
        qv_hud_labelled_block(ctx, "TO:", "The county office");
        qv_hud_labelled_block(ctx, "DURATION:", "6:00 of weather");
        qv_hud_rule(ctx);
    });
    s.frame(2);
    // -1 stands for a text that was not drawn. Two missing values would compare equal, but the
    // last check still fails, since -1 minus a caption at 0 or more cannot be 120.
    f32 value_x[2] = {-1, -1}, caption_x = -1;
    for (i32 i = 0; i < s.ui()->commands.length; i++) {
        const LayoutRenderCommand &cmd = s.ui()->commands.internal_array[i];
        if (cmd.command_type != LAYOUT_COMMAND_TEXT) continue;
        // The command carries a pointer and a length, so the string is built from both and does
        // not rely on a terminator.
        std::string t(cmd.render_data.text.string_contents.chars, (size_t)cmd.render_data.text.string_contents.length);
        if (t == "The county office") value_x[0] = cmd.bounding_box.x;
        if (t == "6:00 of weather") value_x[1] = cmd.bounding_box.x;
        if (t == "TO:") caption_x = cmd.bounding_box.x;
    }
    ASSERT_GE(caption_x, 0);
    EXPECT_FLOAT_EQ(value_x[0], value_x[1]);
    EXPECT_FLOAT_EQ(value_x[0] - caption_x, 110 + 10);
}

TEST_F(HudPage, FocusRingFramesOnlyAKnownElement)
{
    LayoutElementId target = qv_hud_id("QvFocusTarget");
    // Captured by reference: assigning another id moves the focus at the next frame without a new
    // build() call.
    LayoutElementId focus = target;
    build(
        [&](QvHudBuildContext *) {
            UIElementDesc d{};
            d.id = target;
            d.width = UISizingAxis{100, 100, LAYOUT_SIZING_FIXED};
            d.height = UISizingAxis{40, 40, LAYOUT_SIZING_FIXED};
            layout_open_element();
            ui_configure_element(&d);
            layout_close_element();
        },
        [&](QvHudBuildContext *ctx) { qv_hud_focus_ring(ctx, focus); });
    // Counts the borders lying 5 outside the given box on every side, within 0.01. The 100 by 40
    // target needs one of 110 by 50.
    auto ring_count = [&](const QvHudRect &t) {
        u32 n = 0;
        for (i32 i = 0; i < s.ui()->commands.length; i++) {
            const LayoutRenderCommand &cmd = s.ui()->commands.internal_array[i];
            const LayoutBoundingBox &b = cmd.bounding_box;
            auto off = [](f32 a, f32 b) { return fabsf(a - b) > 0.01f; };
            if (cmd.command_type != LAYOUT_COMMAND_BORDER || off(b.x, t.x - 5) || off(b.y, t.y - 5) ||
                off(b.width, t.width + 10) || off(b.height, t.height + 10))
                continue;
            n++;
        }
        return n;
    };
    // By the second build the target already has a box from the first layout.
    s.frame(2);
    QvHudRect t;
    ASSERT_TRUE(s.box(target, &t));
    EXPECT_EQ(ring_count(t), 1u);
    focus = qv_hud_id("QvNoSuchControl");
    s.frame();
    // The target is still drawn in the same place, so its old box shows whether a ring was left
    // behind. A ring elsewhere would not be counted.
    EXPECT_EQ(ring_count(t), 0u);
}

TEST_F(HudPage, MedalLadderMarkers)
{
    u32 earned = 0;
    build([&](QvHudBuildContext *ctx) { qv_hud_medal_ladder(ctx, 1, earned); });
    // [x] marks an earned row, [>] the next to earn and [ ] a later one. From 2 up to 4, `earned`
    // ticks one row fewer than its value: 3 ticks two rows, and 4 ticks all three and leaves no
    // next row. 0 and 1 read alike.
    struct Case {
        u32 earned;
        const char *rows[3];
    } cases[] = {
        {0, {"[>] APPROVED", "[ ] COMMENDED", "[ ] DISTINGUISHED"}},
        {1, {"[>] APPROVED", "[ ] COMMENDED", "[ ] DISTINGUISHED"}},
        {2, {"[x] APPROVED", "[>] COMMENDED", "[ ] DISTINGUISHED"}},
        {3, {"[x] APPROVED", "[x] COMMENDED", "[>] DISTINGUISHED"}},
        {4, {"[x] APPROVED", "[x] COMMENDED", "[x] DISTINGUISHED"}},
        {9, {"[>] APPROVED", "[ ] COMMENDED", "[ ] DISTINGUISHED"}}, // not a tier: nothing earned
    };
    for (const Case &c : cases) {
        earned = c.earned;
        s.frame();
        // Narrow measures may wrap a row's head over two lines: read the run of texts.
        std::string all;
        for (const std::string &t : s.texts()) all += t + " ";
        size_t at = 0;
        for (const char *row : c.rows) {
            // The search goes on from the previous match, so the rows must also appear in ladder
            // order. After a miss, `at` is npos and the rows below it fail too.
            at = all.find(row, at);
            EXPECT_NE(at, std::string::npos) << c.earned << " " << row;
        }
    }
    // Still the frame drawn for 9, so the terms of a medal must be printed even with nothing
    // earned.
    std::string all;
    for (const std::string &t : s.texts()) all += t + " ";
    EXPECT_NE(all.find("Commended: approval and gauge never above 110 and bridge 90%+."), std::string::npos);
}
