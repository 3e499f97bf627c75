/*
 * Checks which elements the pointer hits and how scroll containers react to wheel and drag, mostly
 * by reading the context's own state. A test declares a small tree between layout_begin and
 * layout_end, then asks what lies under a point or reads a scroll record. The pointer is tested
 * against the last finished layout, so hit tests set it after layout_end, while the scroll tests
 * set it before declaring the next layout. Scroll records live in the context and carry position
 * and momentum from one layout to the next, which is why many tests need a first layout before
 * their input has an effect.
 */
#include "ui/layout_fixture.h"

class LayoutPointer : public LayoutFixture {
  protected:
    // A vertical scroll list of `items` rows 20 high in a 50 x 30 box, at the root's top-left.
    static void list(const char *name, i32 items, f32 height = 30)
    {
        layout_open_element();
        // The call takes no id, so it has to run while this element is the open one. The
        // declaration below needs the result, which puts it between opening and configuring.
        LayoutVector2 offset = layout_get_scroll_offset();
        LayoutElementDeclaration d = named(name, box(fixed(50), fixed(height), LAYOUT_TOP_TO_BOTTOM));
        d.clip.vertical = 1;
        d.clip.child_offset = offset;
        layout_configure_open_element(d);
        for (i32 i = 0; i < items; i++)
            leaf(box(fixed(50), fixed(20)));
        close();
    }
    // One application frame in the order the context expects: the pointer is tested against the
    // previous layout, the scroll update uses that hit, and the new layout then reads the moved
    // offset. On a first frame there is no list to hit yet, so a wheel or a press takes effect
    // from the second frame on.
    void frame(LayoutVector2 pointer, bool down, LayoutVector2 wheel, bool drag = false)
    {
        layout_set_pointer_state(pointer, down);
        layout_update_scroll_containers(drag, wheel, 1.0f / 60);
        layout_begin();
        list("list", items);
        layout_end();
    }
    // Finds the scroll record by element id, or gives null when the container has none. The result
    // points into the context's array, and a scroll update can drop records, so callers look it up
    // again after a frame.
    LayoutScrollContainerDataInternal *record(const char *name)
    {
        for (i32 i = 0; i < context->scroll_container_datas.length; i++)
            if (context->scroll_container_datas.items[i].element_id == id(name).id)
                return &context->scroll_container_datas.items[i];
        return nullptr;
    }
    // With the default, the content is 40 x 20 = 800 high in a box of 30, so the scroll position
    // runs from 0 down to 30 - 800 = -770.
    i32 items = 40;
};

TEST_F(LayoutPointer, the_phase_follows_press_hold_and_release)
{
    // A change of the button gives a this-frame phase and a repeat settles it. The last two
    // entries are a press released on the very next call, which goes from pressed-this-frame to
    // released-this-frame without a held phase between. The first entry shows that a fresh context
    // told the button is up also reports a release.
    bool down[] = {false, false, true, true, false, false, true, false};
    i32 phase[] = {LAYOUT_POINTER_RELEASED_THIS_FRAME, LAYOUT_POINTER_RELEASED,
                   LAYOUT_POINTER_PRESSED_THIS_FRAME,  LAYOUT_POINTER_PRESSED,
                   LAYOUT_POINTER_RELEASED_THIS_FRAME, LAYOUT_POINTER_RELEASED,
                   LAYOUT_POINTER_PRESSED_THIS_FRAME,  LAYOUT_POINTER_RELEASED_THIS_FRAME};
    EXPECT_EQ(context->pointer_info.state, 0);
    for (size_t i = 0; i < JX_COUNTOF(down); i++) {
        layout_set_pointer_state({1, 1}, down[i]);
        EXPECT_EQ(context->pointer_info.state, phase[i]) << i;
    }
}

TEST_F(LayoutPointer, an_upper_root_that_captures_hides_the_lower_one)
{
    // Both boxes cover 0..50 in each axis, so the point (10, 10) lies in both, and the higher
    // z_index is asked first. With capture the search ends at the upper box; with passthrough it
    // goes on to the lower one.
    struct Case {
        i32 capture;
        i32 upperPointerMode;
        bool upperListed, lowerListed;
    } cases[] = {
        {LAYOUT_POINTER_CAPTURE, 0, true, false},
        {LAYOUT_POINTER_PASSTHROUGH, 0, true, true},
        {LAYOUT_POINTER_CAPTURE, 1, false, false}, // not listed, yet its root counts as hit
    };
    for (const Case &c : cases) {
        layout_begin();
        LayoutElementDeclaration low = named("low", box(fixed(50), fixed(50)));
        low.floating.attach_to = LAYOUT_ATTACH_TO_ROOT;
        low.floating.z_index = 1;
        leaf(low);
        LayoutElementDeclaration high = named("high", box(fixed(50), fixed(50)));
        high.floating.attach_to = LAYOUT_ATTACH_TO_ROOT;
        high.floating.z_index = 2;
        high.floating.pointer_capture_mode = c.capture;
        high.pointer_mode = c.upperPointerMode;
        leaf(high);
        layout_end();
        layout_set_pointer_state({10, 10}, false);
        EXPECT_EQ(layout_pointer_over(id("high")), c.upperListed) << c.capture << c.upperPointerMode;
        EXPECT_EQ(layout_pointer_over(id("low")), c.lowerListed) << c.capture << c.upperPointerMode;
        // The layout's own root spans the point too, but stays out of the list even when the upper
        // box lets the pointer through.
        EXPECT_FALSE(layout_pointer_over(layout_hash_string(LAYOUT_STRING("layout_root"), 0, 0)));
    }
}

// A note (passes the pointer and is not hit itself) holds a named body and a button: only the
// button takes the pointer; on the body the pointer reaches what lies under the note.
TEST_F(LayoutPointer, of_a_note_only_its_controls_take_the_pointer)
{
    layout_begin();
    LayoutElementDeclaration low = named("low", box(fixed(100), fixed(100)));
    low.floating.attach_to = LAYOUT_ATTACH_TO_ROOT;
    low.floating.z_index = 1;
    leaf(low);
    LayoutElementDeclaration note = named("note", box(fixed(100), fixed(100), LAYOUT_TOP_TO_BOTTOM));
    note.floating.attach_to = LAYOUT_ATTACH_TO_ROOT;
    note.floating.z_index = 2;
    // Two separate settings: passthrough lets the search go on to the roots below, and the pointer
    // mode keeps the note itself, and its plain body, from being listed.
    note.floating.pointer_capture_mode = LAYOUT_POINTER_PASSTHROUGH;
    note.pointer_mode = LAYOUT_POINTER_NONE;
    layout_open_element();
    layout_configure_open_element(note);
    leaf(named("body", box(fixed(100), fixed(50))));
    layout_open_element();
    layout_configure_open_element(named("button", box(fixed(100), fixed(50))));
    // Marks the element that is open at this moment, so it must come before the first close; after
    // it, the mark would go to the note.
    layout_mark_open_control();
    close();
    close();
    layout_end();
    struct Case {
        LayoutVector2 at;
        bool body, button, low, control;
        // The id expected on top at this point. The note is a column, so y 10 falls on the body
        // (0..50) and y 70 on the button (50..100).
        const char *on;
    } cases[] = {
        {{10, 10}, false, false, true, false, "low"},
        {{10, 70}, false, true, true, true, "button"},
    };
    for (const Case &c : cases) {
        layout_set_pointer_state(c.at, false);
        EXPECT_EQ(layout_pointer_over(id("body")), c.body) << c.on;
        EXPECT_EQ(layout_pointer_over(id("button")), c.button) << c.on;
        EXPECT_EQ(layout_pointer_over(id("low")), c.low) << c.on;
        EXPECT_FALSE(layout_pointer_over(id("note"))) << c.on;
        EXPECT_EQ(layout_pointer_on_control(c.at), c.control) << c.on;
        LayoutVector2 local;
        // At (10, 10) this gives the lower box, though that box was never marked and
        // layout_pointer_on_control says false there. A returned id therefore does not prove that
        // a marked control is under the point.
        EXPECT_EQ(layout_pointer_over_control(c.at, &local), id(c.on).id) << "the control on top at " << c.on;
    }
}

TEST_F(LayoutPointer, a_rotated_element_is_hit_where_drawn_and_a_scaled_one_at_its_layout_box)
{
    // Rotation moves the area that is hit, scale does not. The point (50, 40) is outside the 20
    // high layout box yet hits the turned element, while (120, 10) is past the layout width of 100
    // and misses, although the doubled drawing reaches it.
    struct Case {
        const char *what;
        LayoutMatrix2 matrix;
        LayoutVector2 scale;
        LayoutVector2 point;
        bool hit;
    } cases[] = {
        // 100 x 20 at the origin, turned about its centre (50, 10): it covers x 40..60, y -40..60.
        {"rotated, inside the drawing", {0, 1, -1, 0}, {1, 1}, {50, 40}, true},
        {"rotated, inside the layout box only", {0, 1, -1, 0}, {1, 1}, {90, 10}, false},
        {"scaled, inside the layout box", {}, {2, 2}, {90, 10}, true},
        {"scaled, inside the drawing only", {}, {2, 2}, {120, 10}, false},
    };
    for (const Case &c : cases) {
        layout_begin();
        LayoutElementDeclaration d = named("t", box(fixed(100), fixed(20)));
        d.transform_enabled = 1;
        d.matrix = c.matrix;
        d.scale = c.scale;
        leaf(d);
        layout_end();
        layout_set_pointer_state(c.point, false);
        EXPECT_EQ(layout_pointer_over(id("t")), c.hit) << c.what;
    }
}

TEST_F(LayoutPointer, clip_rectangles_and_clip_paths_limit_the_hit)
{
    // The declaration holds a pointer to the shape, and the points are tested after layout_end, so
    // the shape must outlive the layout. Its corners are fractions of the element's box, not
    // pixels.
    static LayoutClipShape triangle{3, {{0, 0}, {1, 0}, {0, 1}}, {}, {}};
    layout_begin();
    LayoutElementDeclaration clip = box(fixed(50), fixed(50));
    clip.clip.horizontal = 1;
    open(clip);
    leaf(named("wide", box(fixed(100), fixed(10))));
    close();
    LayoutElementDeclaration shaped = named("shaped", box(fixed(100), fixed(100)));
    shaped.clip_shape = &triangle;
    leaf(shaped);
    layout_end();
    // The shaped box follows the 50 wide clip box in the row, so it starts at x 50. The point (60,
    // 10) is (0.1, 0.1) in its fractions, and 0.1 + 0.1 is below 1, inside the triangle; (140, 90)
    // is (0.9, 0.9), whose sum of 1.8 lies beyond the slanted edge.
    struct Case {
        LayoutVector2 point;
        const char *name;
        bool hit;
    } cases[] = {
        {{40, 5}, "wide", true},
        {{70, 5}, "wide", false}, // outside the clipping parent
        {{60, 10}, "shaped", true},
        {{140, 90}, "shaped", false}, // in the box, outside the triangle
    };
    for (const Case &c : cases) {
        layout_set_pointer_state(c.point, false);
        EXPECT_EQ(layout_pointer_over(id(c.name)), c.hit) << c.name << " " << c.point.x;
    }
}

// Clipping panels before a button: whatever clip a panel pushed goes with it, whether its
// config was stored or not, so nothing clips the button and the pointer finds it.
TEST_F(LayoutPointer, a_button_after_many_clipping_panels_is_under_the_pointer)
{
    static int image, custom;
    struct Case {
        const char *what;
        // The cap is the element count given to init. In the second case 50 panels with six
        // configs ask for 300 slots under a cap of 64, so some of the configs find no place.
        i32 cap, panels;
        bool sixConfigs; // background, image, aspect, custom, clip and border
        bool twice; // each declaration applied twice
        // The shortage is reported once in a layout, however many configs are turned away, so the
        // second case expects 1.
        i32 configReports; // per layout
    } cases[] = {
        {"4,100 panels with a background and a clip", 8192, 4100, false, false, 0},
        {"panels that run the config slots out", 64, 50, true, false, 1},
        {"declarations applied twice", 64, 20, false, true, 0},
    };
    for (const Case &c : cases) {
        init(c.cap);
        // The second layout is hit-tested against the first, and must come out the same.
        for (i32 frame = 0; frame < 2; frame++) {
            // Cleared for each layout, so the counts below belong to this one alone and the second
            // layout has to give the same numbers as the first.
            rec().errors.clear();
            layout_begin();
            for (i32 p = 0; p < c.panels; p++) {
                // An empty box takes no room in the row. This keeps the button at x 0 however many
                // panels precede it, which the box check at the end relies on.
                LayoutElementDeclaration panel = box(fixed(0), fixed(0));
                panel.background_color = {1, 2, 3, 255};
                panel.clip.vertical = 1;
                if (c.sixConfigs) {
                    panel.image_data = &image;
                    panel.aspect_ratio = 1;
                    panel.custom_data = &custom;
                    panel.border.width = {1, 1, 1, 1, 0};
                    panel.border.overlay = 1; // the panels stay 0 x 0
                }
                // The panel is configured here for the first time; the optional call after it
                // applies the same declaration again while the element is still open, and one
                // close must undo both.
                open(panel);
                if (c.twice)
                    layout_configure_open_element(panel);
                close();
            }
            leaf(named("button", box(fixed(40), fixed(20))));
            layout_end();
            EXPECT_EQ(rec().countText("the element configs are full"), c.configReports) << c.what;
            // Internal errors are counted apart from the full-slots report, so a clip left open or
            // closed once too often cannot hide behind the expected shortage.
            EXPECT_EQ(rec().count(LAYOUT_ERROR_INTERNAL), 0) << c.what;
        }
        layout_set_pointer_state({20, 10}, false);
        EXPECT_TRUE(layout_pointer_over(id("button"))) << c.what;
        EXPECT_BOX(boxOf("button"), 0, 0, 40, 20);
    }
}

TEST_F(LayoutPointer, the_wheel_adds_momentum_that_decays_to_zero)
{
    // This frame builds the list, so the next one has something under the pointer to take the
    // wheel.
    frame({25, 15}, false, {0, 0});
    frame({25, 15}, false, {0, -10});
    LayoutScrollContainerDataInternal *r = record("list");
    ASSERT_NE(r, nullptr);
    // A wheel step of -10 becomes a momentum of -10 x 2.2 = -22. The position is still 0 after
    // this update; the momentum first moves it in the next one.
    EXPECT_FLOAT_EQ(r->scroll_momentum.y, -22);
    EXPECT_EQ(r->scroll_position.y, 0);
    f32 position = 0, momentum = -22;
    i32 updates = 0;
    // Follows the update step by step: the old momentum moves the position, then decays by 0.95,
    // and below 0.1 it becomes zero. From 22 that takes 106 updates, since 22 x 0.95^106 is the
    // first value under 0.1. The way covered is about 438, short of the end at 770, so no
    // spring-back disturbs the sums.
    while (momentum != 0) {
        position += momentum;
        momentum *= 0.95f;
        if (momentum > -0.1f && momentum < 0.1f)
            momentum = 0;
        frame({25, 15}, false, {0, 0});
        r = record("list");
        ASSERT_FLOAT_EQ(r->scroll_position.y, position) << updates;
        ASSERT_FLOAT_EQ(r->scroll_momentum.y, momentum) << updates;
        updates++;
    }
    EXPECT_GT(updates, 100);
    EXPECT_LT(updates, 110);
    EXPECT_EQ(layout_get_scroll_container_data(id("list")).content_dimensions.height, 800);
    // The offset reaches the children through the declaration.
    frame({25, 15}, false, {0, 0});
    // The rows have no names; the first one's id is the hash of its index 0 seeded with the list's
    // id. The list sits at y 0, so the row's y equals the scroll position.
    LayoutBoundingBox first = layout_get_element_data(layout_hash_number(0, id("list").id)).bounding_box;
    EXPECT_FLOAT_EQ(first.y, position);
}

TEST_F(LayoutPointer, a_position_past_either_end_springs_back_and_snaps)
{
    struct Case {
        f32 start;
        f32 end; // where it settles
    } cases[] = {{10, 0}, {-770 - 10, -770}};
    for (const Case &c : cases) {
        // The list must have been laid out once before its scroll data can be found. The pointer
        // stays at (500, 500), off the list, so neither hover nor wheel plays a part.
        frame({500, 500}, false, {0, 0});
        *layout_get_scroll_container_data(id("list")).scroll_position = {0, c.start};
        f32 expected = c.start;
        // The distance past the end shrinks by 0.82 in an update and snaps to zero under 0.5. From
        // 10 it goes 8.2, 6.724 and so on, and snaps at the 16th update, so 40 leave ample room.
        // The lower end does the same with the distance measured from -770.
        for (i32 i = 0; i < 40; i++) {
            frame({500, 500}, false, {0, 0});
            if (expected > 0) {
                expected *= 0.82f;
                if (expected < 0.5f)
                    expected = 0;
            } else if (expected < -770) {
                expected = -770 + (expected + 770) * 0.82f;
                if (expected + 770 > -0.5f)
                    expected = -770;
            }
            ASSERT_FLOAT_EQ(record("list")->scroll_position.y, expected) << c.start << " " << i;
        }
        EXPECT_EQ(record("list")->scroll_position.y, c.end);
    }
}

TEST_F(LayoutPointer, dragging_follows_the_pointer_within_the_content)
{
    items = 2; // content 40 in a box of 30: the position stays within -10..0
    // The press below is tested against the layout of these still frames; without them there would
    // be no list to grab.
    frame({25, 15}, false, {0, 0});
    frame({25, 15}, false, {0, 0});
    frame({25, 15}, true, {0, 0}, true); // press: the drag starts here
    EXPECT_EQ(record("list")->pointer_scroll_active, 1);
    frame({25, 10}, true, {0, 0}, true);
    EXPECT_FLOAT_EQ(record("list")->scroll_position.y, -5);
    // The pointer is 14 above the press point, which asks for -14, and the position is held at the
    // lower limit of -10.
    frame({25, 1}, true, {0, 0}, true);
    EXPECT_FLOAT_EQ(record("list")->scroll_position.y, -10);
    // Now 14 below the press point: the wanted +14 is held at 0. A drag stops at the ends, with no
    // overshoot to spring back from.
    frame({25, 29}, true, {0, 0}, true);
    EXPECT_FLOAT_EQ(record("list")->scroll_position.y, 0);
    frame({25, 29}, false, {0, 0}, true); // release ends the drag
    EXPECT_EQ(record("list")->pointer_scroll_active, 0);
}

TEST_F(LayoutPointer, only_the_innermost_hovered_container_scrolls)
{
    auto nested = [&](LayoutVector2 pointer, LayoutVector2 wheel) {
        layout_set_pointer_state(pointer, false);
        layout_update_scroll_containers(false, wheel, 1.0f / 60);
        layout_begin();
        layout_open_element();
        // Has to be read before the inner list is opened, while the outer container is still the
        // open element.
        LayoutVector2 offset = layout_get_scroll_offset();
        LayoutElementDeclaration outer = named("outer", box(fixed(50), fixed(100), LAYOUT_TOP_TO_BOTTOM));
        outer.clip.vertical = 1;
        outer.clip.child_offset = offset;
        layout_configure_open_element(outer);
        list("inner", 10, 40);
        leaf(box(fixed(50), fixed(200)));
        close();
        layout_end();
    };
    // Builds both containers first. The inner one fills y 0..40 and the outer one y 0..100, so y
    // 10 lies over both and y 60 over the outer one only.
    nested({25, 10}, {0, 0});
    nested({25, 10}, {0, -1}); // over the inner list
    EXPECT_FLOAT_EQ(record("inner")->scroll_momentum.y, -2.2f);
    EXPECT_EQ(record("outer")->scroll_momentum.y, 0);
    nested({25, 60}, {0, -1}); // below it, over the outer one only
    EXPECT_FLOAT_EQ(record("outer")->scroll_momentum.y, -2.2f);
}

TEST_F(LayoutPointer, a_container_not_declared_again_loses_its_record)
{
    frame({25, 15}, false, {0, 0});
    ASSERT_NE(record("list"), nullptr);
    // At this update the last layout still held the list, so the record stays. The empty layout
    // that follows leaves it undeclared, and the next update drops it.
    layout_update_scroll_containers(false, {0, 0}, 1.0f / 60);
    layout_begin();
    layout_end();
    layout_update_scroll_containers(false, {0, 0}, 1.0f / 60);
    EXPECT_EQ(record("list"), nullptr);
    EXPECT_FALSE(layout_get_scroll_container_data(id("list")).found);
}

TEST_F(LayoutPointer, too_many_elements_silence_the_pointer_queries)
{
    // Ten leaves are more than a count of 8 can hold, so the element opened after them has no
    // slot, and the queries must answer without one.
    init(8);
    layout_begin();
    for (i32 i = 0; i < 10; i++)
        leaf(box(fixed(1), fixed(1)));
    layout_open_element();
    EXPECT_FALSE(layout_open_element_hovered());
    LayoutVector2 offset = layout_get_scroll_offset();
    EXPECT_EQ(offset.x, 0);
    EXPECT_EQ(offset.y, 0);
    // Once the count is exceeded, a pointer update must leave the phase as it was, even when the
    // button goes down.
    i32 state = context->pointer_info.state;
    layout_set_pointer_state({0, 0}, true);
    EXPECT_EQ(context->pointer_info.state, state);
    layout_end();
}

// A layout built again within a frame moves drags but not momentum: a coasting list keeps its
// place and speed through it, and a drag started and ended in it flings nothing.
TEST_F(LayoutPointer, a_drag_update_moves_drags_and_leaves_momentum)
{
    frame({25, 15}, false, {0, 0});
    frame({25, 15}, false, {0, -10});
    // A copy rather than a pointer, because the updates below change the record in place.
    LayoutScrollContainerDataInternal before = *record("list");
    ASSERT_NE(before.scroll_momentum.y, 0.0f);
    // A frame without time or wheel: layout_update_scroll_drags takes just the drag switch, so
    // there is nothing to advance momentum by.
    auto again = [this](LayoutVector2 pointer, bool down) {
        layout_set_pointer_state(pointer, down);
        layout_update_scroll_drags(true);
        layout_begin();
        list("list", items);
        layout_end();
    };
    again({25, 15}, false);
    EXPECT_EQ(record("list")->scroll_position.y, before.scroll_position.y);
    EXPECT_EQ(record("list")->scroll_momentum.y, before.scroll_momentum.y);
    again({25, 20}, true);
    EXPECT_EQ(record("list")->pointer_scroll_active, 1);
    EXPECT_EQ(record("list")->scroll_momentum.y, 0.0f) << "a press stops the coast";
    // From the press at y 20 to y 5 is -15, added to the position the list had when it was
    // grabbed.
    again({25, 5}, true);
    EXPECT_FLOAT_EQ(record("list")->scroll_position.y, before.scroll_position.y - 15);
    again({25, 5}, false);
    EXPECT_EQ(record("list")->pointer_scroll_active, 0);
    EXPECT_EQ(record("list")->scroll_momentum.y, 0.0f) << "no time passed: no fling";
}

// What lies under a point, by the ids its elements were declared with: the anonymous rows of a
// named list may change, another named element there changes the key, and the pointer's own
// list stays as it was.
TEST_F(LayoutPointer, the_key_under_a_point_names_the_declared_elements_there)
{
    auto build = [](const char *name, i32 rows) {
        layout_begin();
        list(name, rows);
        layout_end();
    };
    build("list", 3);
    layout_set_pointer_state({25, 15}, false);
    // layout_pointer_over_key may look at any point, so it must not disturb the ids that
    // layout_set_pointer_state listed for the real pointer.
    i32 listed = context->pointer_over_ids.length;
    u64 key = layout_pointer_over_key({25, 15});
    EXPECT_EQ(context->pointer_over_ids.length, listed);
    EXPECT_NE(key, layout_pointer_over_key({200, 200})) << "nothing lies there";
    build("list", 5);
    EXPECT_EQ(layout_pointer_over_key({25, 15}), key);
    build("other", 3);
    EXPECT_NE(layout_pointer_over_key({25, 15}), key);
}
