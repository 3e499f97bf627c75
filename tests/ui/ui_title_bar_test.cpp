// The engine-drawn title bar through whole frames: hit rectangles, button boxes and icons,
// colours by window state and pointer, and when the bar is declared at all.
#include "engine/ui/ui_title_bar.h"
#include "ui/ui_fixture.h"

// Each test changes chrome() and then runs a frame, which lays out the bar and reports its hit
// rectangles to the fake window. rects() and the layout queries show the latest frame, so they are
// read after it.
class UITitleBarTest : public UITest {
  protected:
    void SetUp() override
    {
        UITest::SetUp();
        // The window state is filled in before create(), so the UI starts with the bar switched
        // on.
        ui_window_fake().chrome = JxWindowChrome{.engine_title_bar = 1,
                                                 .caption_height = 32,
                                                 .minimize_shown = 1,
                                                 .maximize_shown = 1,
                                                 .app_active = 1,
                                                 .title = "Quorvane"};
        create();
    }
    JxWindowChrome &chrome() { return ui_window_fake().chrome; }
    const std::vector<JxTitleBarRect> &rects() { return ui_window_fake().rects; }
    // The background of the element's rectangle command, alpha -1 when it has none.
    LayoutColor fill_of(const char *name)
    {
        // The first match wins. An alpha of -1 cannot be a real colour, so a missing rectangle is
        // told apart from a black or transparent one.
        for (const LayoutRenderCommand &c : commands(LAYOUT_COMMAND_RECTANGLE))
            if (c.id == id(name).id) return c.render_data.rectangle.background_color;
        return LayoutColor{0, 0, 0, -1};
    }
    bool laid_out(const char *name) { return layout_get_element_data(id(name)).found; }
};

// Hit codes are 1 for the caption, 2 for minimize, 3 for maximize and 4 for close. y is fixed at 0
// because the bar sits at the top of the window.
static void expect_rect(const JxTitleBarRect &r, f32 x, f32 w, f32 h, u32 hit)
{
    EXPECT_EQ(r.x, x);
    EXPECT_EQ(r.y, 0.0f);
    EXPECT_EQ(r.width, w);
    EXPECT_EQ(r.height, h);
    EXPECT_EQ(r.hit, hit);
}

TEST_F(UITitleBarTest, hit_rectangles_at_width_800)
{
    empty_frame();
    ASSERT_EQ(rects().size(), 4u);
    // The caption covers the full width, including the part under the buttons. These are 46 wide
    // and placed from the right edge: 800 - 46 = 754 for close, then 708 and 662.
    expect_rect(rects()[0], 0, 800, 32, 1);
    expect_rect(rects()[1], 662, 46, 32, 2);
    expect_rect(rects()[2], 708, 46, 32, 3);
    expect_rect(rects()[3], 754, 46, 32, 4);
    // The declared buttons sit where their rectangles are.
    for (u32 i = 1; i < 4; i++) {
        const char *names[] = {"", "JxWindowMinimize", "JxWindowMaximize", "JxWindowClose"};
        LayoutElementData e = layout_get_element_data(id(names[i]));
        ASSERT_TRUE(e.found) << names[i];
        EXPECT_EQ(e.bounding_box.x, rects()[i].x) << names[i];
        EXPECT_EQ(e.bounding_box.width, 46.0f) << names[i];
        EXPECT_EQ(e.bounding_box.height, 32.0f) << names[i];
    }
    LayoutColor bar = fill_of("JxWindowTitleBar");
    EXPECT_EQ(bar.r, 32.0f);
    EXPECT_EQ(bar.a, 255.0f);
    EXPECT_TRUE(laid_out("JxWindowMaximizeGlyph"));
    EXPECT_FALSE(laid_out("JxWindowRestoreBack"));
    std::vector<LayoutRenderCommand> texts = commands(LAYOUT_COMMAND_TEXT);
    // The title is the one text command, so the button icons are not drawn as text.
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(text_of(texts[0]), "Quorvane");
    EXPECT_EQ(texts[0].render_data.text.text_color.r, 232.0f);
}

TEST_F(UITitleBarTest, buttons_shown_decide_the_rectangles)
{
    struct Case {
        const char *what;
        u32 minimize, maximize, no_buttons;
        std::vector<std::pair<f32, u32>> rects; // x and code after the caption
    } cases[] = {
        {"no buttons: caption only", 1, 1, 1, {}},
        {"close only", 0, 0, 0, {{754, 4}}},
        {"maximize and close", 0, 1, 0, {{708, 3}, {754, 4}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // All three flags are set on each pass, because chrome() keeps its values from the case
        // before.
        chrome().minimize_shown = c.minimize;
        chrome().maximize_shown = c.maximize;
        chrome().no_buttons = c.no_buttons;
        empty_frame();
        // One more than the listed buttons, for the caption. Hiding minimize leaves the others
        // where they were, since they are placed from the right.
        ASSERT_EQ(rects().size(), c.rects.size() + 1);
        expect_rect(rects()[0], 0, 800, 32, 1);
        for (size_t i = 0; i < c.rects.size(); i++) expect_rect(rects()[i + 1], c.rects[i].first, 46, 32, c.rects[i].second);
        // Close has no flag of its own: it goes only with no_buttons, which also overrides
        // minimize and maximize when they are 1.
        EXPECT_EQ(laid_out("JxWindowClose"), !c.no_buttons);
        EXPECT_EQ(laid_out("JxWindowMinimize"), !c.no_buttons && c.minimize);
    }
}

TEST_F(UITitleBarTest, maximized_window_shows_the_restore_icon)
{
    chrome().maximised = 1;
    empty_frame();
    EXPECT_TRUE(laid_out("JxWindowRestoreBack"));
    EXPECT_TRUE(laid_out("JxWindowRestoreFront"));
    EXPECT_FALSE(laid_out("JxWindowMaximizeGlyph"));
    ASSERT_EQ(rects().size(), 4u);
    // Restoring uses the same button and code 3 as maximizing; only the icon changes.
    expect_rect(rects()[2], 708, 46, 32, 3);
    // The front square is filled with the bar colour and offset from the back one.
    LayoutElementData back = layout_get_element_data(id("JxWindowRestoreBack"));
    LayoutElementData front = layout_get_element_data(id("JxWindowRestoreFront"));
    EXPECT_EQ(back.bounding_box.width, 8.0f);
    // The front square lies 3 to the left and 3 below. Its opaque bar colour hides the part of the
    // back square it overlaps, so the two read as stacked outlines.
    EXPECT_EQ(front.bounding_box.x - back.bounding_box.x, -3.0f);
    EXPECT_EQ(front.bounding_box.y - back.bounding_box.y, 3.0f);
    EXPECT_EQ(fill_of("JxWindowRestoreFront").r, 32.0f);
}

TEST_F(UITitleBarTest, inactive_window_colours_and_null_title)
{
    chrome().app_active = 0;
    chrome().title = nullptr;
    empty_frame();
    LayoutColor bar = fill_of("JxWindowTitleBar");
    EXPECT_EQ(bar.r, 44.0f);
    EXPECT_EQ(bar.g, 44.0f);
    EXPECT_EQ(bar.b, 46.0f);
    // A null title may give no text command or an empty one; the loop accepts both, but no other
    // text.
    for (const LayoutRenderCommand &c : commands(LAYOUT_COMMAND_TEXT)) EXPECT_EQ(text_of(c), "");
    EXPECT_EQ(fill_of("JxWindowMinimizeGlyph").r, 150.0f);

    chrome().title = "Shift 3";
    empty_frame();
    std::vector<LayoutRenderCommand> texts = commands(LAYOUT_COMMAND_TEXT);
    // The window is still inactive here, so the title takes the dimmed 150 instead of the active
    // 232.
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].render_data.text.text_color.r, 150.0f);
    EXPECT_EQ(texts[0].render_data.text.text_color.b, 155.0f);
}

TEST_F(UITitleBarTest, pointer_over_buttons_lights_them)
{
    // This frame gives the buttons their boxes before the pointer is put over one.
    empty_frame();
    // x 770 falls in close's span from 754 to 800; the false means no mouse button is down, so
    // this is hover alone.
    pointer(770, 10, false); // over close
    empty_frame();
    LayoutColor close = fill_of("JxWindowClose");
    EXPECT_EQ(close.r, 196.0f);
    EXPECT_EQ(close.a, 255.0f);
    EXPECT_EQ(fill_of("JxWindowCloseA").r, 255.0f);
    EXPECT_EQ(fill_of("JxWindowMinimize").a, -1.0f) << "transparent: no rectangle";

    pointer(680, 10, false); // over minimize
    empty_frame();
    // Minimize gets a faint overlay of alpha 24, while close is filled opaque. With the pointer
    // gone, the close icon is back at 232 in the very next frame, without a fade.
    EXPECT_EQ(fill_of("JxWindowMinimize").a, 24.0f);
    EXPECT_EQ(fill_of("JxWindowCloseA").r, 232.0f);
}

TEST_F(UITitleBarTest, bar_only_when_the_engine_draws_the_frame)
{
    chrome().engine_title_bar = 0;
    empty_frame();
    EXPECT_FALSE(laid_out("JxWindowTitleBar"));
    // With the engine's bar off, nothing is sent to the window, not even an empty list of
    // rectangles.
    EXPECT_EQ(ui_window_fake().rect_calls, 0u);

    // A null UI or a null chrome makes the call return without reporting rectangles.
    ui_window_title_bar(nullptr, &chrome());
    ui_window_title_bar(ui, nullptr);
    EXPECT_EQ(ui_window_fake().rect_calls, 0u);
}
