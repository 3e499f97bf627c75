// Springs, buttons, drags and sliders, driven through whole UI frames with a fake pointer.
#include "engine/ui/ui_widgets.h"
#include "ui/ui_fixture.h"

#include <math.h>

static UIAnimTable table_of(std::vector<UIAnimSlot> &slots)
{
    // The table only borrows the vector's storage, so the vector must outlive it and must not be
    // resized. Tests also use this to read and change slots directly.
    return UIAnimTable{slots.data(), (u32)slots.size(), 1};
}

TEST(UISpring, sixtieth_of_a_second_is_four_240th_steps_and_snaps_exactly)
{
    std::vector<UIAnimSlot> a(64), b(64);
    UIAnimTable ta = table_of(a), tb = table_of(b);
    f32 prev = 0;
    u32 snapped_at = 0;
    for (u32 frame = 1; frame <= 240 && !snapped_at; frame++) {
        f32 v = ui_anim_spring(&ta, 7, 1, 320, 34, 1.0f / 60);
        f32 w = 0;
        // Both tables must agree bit for bit, which holds only if a longer frame is cut into the
        // same 240th steps instead of being integrated in one go.
        for (u32 i = 0; i < 4; i++) w = ui_anim_spring(&tb, 7, 1, 320, 34, 1.0f / 240);
        ASSERT_EQ(v, w) << "frame " << frame;
        if (frame == 1) {
            EXPECT_GT(v, 0.0f);
        }
        if (v == 1.0f) {
            snapped_at = frame;
        } else {
            // Until it snaps, the value has to move in each frame; a spring that stalls short of
            // the target would fail here.
            EXPECT_NE(v, prev);
        }
        prev = v;
    }
    ASSERT_GT(snapped_at, 1u);
    // Key 7 in a table of 64 has its home at index 7, so the slot can be read directly. Snapping
    // also clears the velocity, or the next frame would push the value off the target again.
    EXPECT_EQ(a[7].velocity, 0.0f);
    EXPECT_EQ(ui_anim_spring(&ta, 7, 1, 320, 34, 1.0f / 60), 1.0f) << "stays at the target";
}

TEST(UISpring, long_and_zero_steps)
{
    std::vector<UIAnimSlot> a(64), b(64), c(64);
    UIAnimTable ta = table_of(a), tb = table_of(b), tc = table_of(c);
    // dt 0.5 is treated as 0.1: 24 steps, the same as six frames of four steps up to rounding.
    f32 half = ui_anim_spring(&ta, 9, 1, 320, 34, 0.5f);
    EXPECT_EQ(half, ui_anim_spring(&tb, 9, 1, 320, 34, 0.1f));
    f32 six = 0;
    for (u32 i = 0; i < 6; i++) six = ui_anim_spring(&tc, 9, 1, 320, 34, 1.0f / 60);
    EXPECT_NEAR(half, six, 1e-5);

    // dt 0 leaves the value, but snaps when it is close and still.
    c[9].value = 0.4f;
    c[9].velocity = 0;
    // 0.4 is too far from the target 1 to snap, so with no time passing it stays. 0.995 at rest is
    // close enough, and the snapped 1 is also written back to the slot.
    EXPECT_EQ(ui_anim_spring(&tc, 9, 1, 320, 34, 0), 0.4f);
    c[9].value = 0.995f;
    EXPECT_EQ(ui_anim_spring(&tc, 9, 1, 320, 34, 0), 1.0f);
    EXPECT_EQ(c[9].value, 1.0f);
}

TEST(UISpring, no_animation_answers_the_target)
{
    std::vector<UIAnimSlot> full(4);
    // Keys 100 to 103 fill the four slots, so key 3 finds neither its own slot nor a free one and
    // gets the target at once.
    for (u32 i = 0; i < 4; i++) full[i] = UIAnimSlot{100 + i, 1, 0.5f, 0};
    UIAnimTable t = table_of(full);
    EXPECT_EQ(ui_anim_spring(&t, 3, 0.7f, 320, 34, 0.016f), 0.7f) << "every slot holds another key";
    EXPECT_EQ(ui_anim_spring(&t, 0, 0.7f, 320, 34, 0.016f), 0.7f) << "key 0";
    EXPECT_EQ(ui_anim_spring(nullptr, 3, 0.7f, 320, 34, 0.016f), 0.7f);
    LayoutElementId any{5, 0, 0, {}};
    EXPECT_EQ(ui_animate(nullptr, &any, 0.3f), 0.3f);
    // Probing wraps: a key whose home is the last slot takes the first free one after it.
    full[1].key = 0;
    EXPECT_NE(ui_anim_spring(&t, 7, 1, 320, 34, 0.016f), 1.0f);
    EXPECT_EQ(full[1].key, 7u);
}

class UIWidgetTest : public UITest {
  protected:
    void SetUp() override
    {
        UITest::SetUp();
        create();
        empty_frame();
    }
    // One frame with a 100 x 40 button at the origin; the state asked while it is open.
    UIButtonState button_frame()
    {
        UIButtonState s{};
        begin();
        LayoutElementId b = id("ok");
        UIElementDesc d{.id = b, .width = {100, 100, LAYOUT_SIZING_FIXED}, .height = {40, 40, LAYOUT_SIZING_FIXED}};
        layout_open_element();
        ui_configure_element(&d);
        // Asked while the button is still open, so the box it is tested against comes from an
        // earlier frame. A test therefore lays the button out once before it expects a hit.
        ui_button_state(&s, ui, &b, &input);
        layout_close_element();
        ui_end_frame(ui);
        return s;
    }
    // One frame with a 200 x 20 track whose 20 x 20 knob sits at the slider's offset.
    f32 slider_frame(UISlider *s, f32 minimum, f32 maximum)
    {
        begin();
        UIElementDesc track{.id = id("track"), .width = {200, 200, LAYOUT_SIZING_FIXED}, .height = {20, 20, LAYOUT_SIZING_FIXED}};
        layout_open_element();
        ui_configure_element(&track);
        // The knob is placed from the offset stored by the previous frame; the drag below then
        // computes a new one, which shows in the next frame.
        UIElementDesc knob{.id = id("knob"),
                           .width = {20, 20, LAYOUT_SIZING_FIXED},
                           .height = {20, 20, LAYOUT_SIZING_FIXED},
                           .floating_offset = {s->knob_offset, 0},
                           .floating = {.attach_to = LAYOUT_ATTACH_TO_PARENT}};
        layout_open_element();
        ui_configure_element(&knob);
        // Has to run while the knob is the open element, since the drag belongs to the knob and
        // not to the track.
        f32 offset = ui_slider_drag(s, minimum, maximum, 200, 20, &input);
        layout_close_element();
        layout_close_element();
        ui_end_frame(ui);
        return offset;
    }
};

TEST_F(UIWidgetTest, button_press_needs_the_pointer_on_the_button)
{
    button_frame(); // lay the button out once
    struct Step {
        const char *what;
        f32 x, y;
        bool down;
        u32 clicked, held;
    } steps[] = {
        {"pressed off the button", 300, 300, true, 0, 0},
        {"moved on while down", 50, 20, true, 0, 1},
        {"released on it", 50, 20, false, 0, 0},
        {"pressed on it", 50, 20, true, 1, 1},
        {"held on it", 50, 20, true, 0, 1},
    };
    // The steps depend on each other, because a click needs the pointer to have been up in the
    // step before. clicked is set in the frame of the press, not the release; held only needs the
    // pointer down over the button, even if it was pressed elsewhere.
    for (const Step &s : steps) {
        pointer(s.x, s.y, s.down);
        UIButtonState state = button_frame();
        EXPECT_EQ(state.clicked, s.clicked) << s.what;
        EXPECT_EQ(state.held, s.held) << s.what;
    }
    UIButtonState none{};
    LayoutElementId b = id("ok");
    EXPECT_EQ(ui_button_state(&none, ui, &b, nullptr)->hover, 0.0f) << "no input: all zero";
}

TEST_F(UIWidgetTest, hover_and_press_amounts_spring_towards_their_state)
{
    button_frame();
    pointer(50, 20, false);
    UIButtonState s = button_frame();
    EXPECT_GT(s.hover, 0.0f);
    EXPECT_LT(s.hover, 1.0f);
    EXPECT_EQ(s.press, 0.0f);
    // Enough frames for the spring to settle and snap, so the comparison with 1 can be exact.
    for (u32 i = 0; i < 120; i++) s = button_frame();
    EXPECT_EQ(s.hover, 1.0f);
}

TEST_F(UIWidgetTest, slider_follows_a_knob_drag)
{
    UISlider s{};
    slider_frame(&s, 0, 1); // lay out
    // (10, 10) lies on the 20 x 20 knob at offset 0, so the press starts a drag.
    pointer(10, 10, true);
    slider_frame(&s, 0, 1);
    EXPECT_TRUE(s.drag.started);
    pointer(60, 10, true);
    slider_frame(&s, 0, 1);
    // The knob can travel 200 - 20 = 180, so a move of 50 gives 50 / 180, about 0.278; the offset
    // is that fraction times 180, again 50.
    EXPECT_NEAR(s.value, 50.0f / 180, 1e-6);
    EXPECT_TRUE(s.changed);
    EXPECT_NEAR(s.knob_offset, 50, 1e-4);
    EXPECT_NEAR(s.drag.total_x, 50, 1e-6);

    // The pointer has moved 390 from the press, more than twice the travel, so value and fraction
    // stop at 1.
    pointer(400, 10, true); // beyond the end: clamped
    slider_frame(&s, 0, 1);
    EXPECT_EQ(s.value, 1.0f);
    EXPECT_EQ(s.fraction, 1.0f);

    // Releasing in place ends the drag but leaves the value alone, so changed is false.
    pointer(400, 10, false);
    slider_frame(&s, 0, 1);
    EXPECT_TRUE(s.drag.ended);
    EXPECT_FALSE(s.drag.active);
    EXPECT_FALSE(s.changed);

    pointer(150, 300, true); // pressed again off the knob: no new drag
    slider_frame(&s, 0, 1);
    EXPECT_FALSE(s.drag.active);
    EXPECT_FALSE(s.drag.started);
}

TEST_F(UIWidgetTest, empty_range_reports_fraction_zero)
{
    UISlider s{.value = 3};
    // With equal bounds there is no span to divide by, so fraction and offset are 0, and the
    // starting value 3 is pulled to the only allowed value, 2.
    EXPECT_EQ(slider_frame(&s, 2, 2), 0.0f);
    EXPECT_EQ(s.fraction, 0.0f);
    EXPECT_EQ(s.value, 2.0f);
}
