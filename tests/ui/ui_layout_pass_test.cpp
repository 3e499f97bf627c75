/*
 * Builds small element trees, runs them through the layout engine and compares the resulting boxes
 * and render commands with numbers worked out by hand. Elements are declared between layout_begin
 * and the end of the layout, where open is matched by close and leaf stands alone. Geometry checks
 * finish with layout_end and read boxes by name through boxOf; checks on drawing mostly finish
 * with end(), which returns the commands as short strings and leaves them in commands for a closer
 * look. The context lives on between the cases of a table unless init is called again, and the
 * expected error counts depend on that.
 */
#include "ui/layout_fixture.h"

#include <float.h>
#include <math.h>

// --- sizing ----------------------------------------------------------------------------------

TEST_F(LayoutFixture, grow_children_share_the_free_space_up_to_their_maximum)
{
    struct Case {
        // 0 means no maximum. The minimums 10, 20 and 30 leave 60 of 120 free, and growing evens
        // out the widths instead of adding 20 to each child: all three end at 40. With a maximum
        // of 35 the first stops there and the other two split the remaining 85 into 42.5 each.
        f32 firstMax;
        f32 widths[3];
    } cases[] = {{0, {40, 40, 40}}, {35, {35, 42.5f, 42.5f}}};
    for (const Case &c : cases) {
        layout_begin();
        open(box(fixed(120), fixed(10)));
        leaf(named("g0", box({10, c.firstMax, LAYOUT_SIZING_GROW}, fixed(10))));
        leaf(named("g1", box({20, 0, LAYOUT_SIZING_GROW}, fixed(10))));
        leaf(named("g2", box({30, 0, LAYOUT_SIZING_GROW}, fixed(10))));
        close();
        layout_end();
        EXPECT_NEAR(boxOf("g0").width, c.widths[0], 1e-3) << c.firstMax;
        EXPECT_NEAR(boxOf("g1").width, c.widths[1], 1e-3) << c.firstMax;
        EXPECT_NEAR(boxOf("g2").width, c.widths[2], 1e-3) << c.firstMax;
        // The row has no gap or padding, so the third child starts where the first two widths end.
        EXPECT_NEAR(boxOf("g2").x, c.widths[0] + c.widths[1], 1e-3);
    }
}

TEST_F(LayoutFixture, fitting_children_shrink_to_their_minimum_unless_the_row_scrolls)
{
    struct Case {
        const char *what;
        // Both children prefer 60, the full text of 6 bytes at 10 each, which is 20 more than the
        // row has. The loss is shared, 10 each, until a minimum stops one child: with a at 55, b
        // gives up the other 15 and ends at 45.
        f32 firstMin;
        u8 clip, no_scroll;
        f32 first, second;
    } cases[] = {
        {"plain", 0, 0, 0, 50, 50},
        {"first at least 55", 55, 0, 0, 55, 45},
        {"clipping row scrolls instead", 0, 1, 0, 60, 60},
        {"clipping row without horizontal scroll", 0, 1, 1, 50, 50},
    };
    for (const Case &c : cases) {
        layout_begin();
        LayoutElementDeclaration row = box(fixed(100), fixed(100));
        // A row that clips and may scroll lets its children overflow at their preferred 60.
        // Setting no_scroll_horizontal takes that licence away, so the children shrink to 50 as in
        // a plain row, although the row still clips.
        row.clip.horizontal = c.clip;
        row.clip.no_scroll_horizontal = c.no_scroll;
        open(row);
        // Each child holds a 60-wide text of two words, so it may shrink to 30.
        open(named("a", box(fit(c.firstMin), fit())));
        text("aaa aa");
        close();
        open(named("b", box(fit(), fit())));
        text("bbb bb");
        close();
        close();
        layout_end();
        EXPECT_NEAR(boxOf("a").width, c.first, 1e-3) << c.what;
        EXPECT_NEAR(boxOf("b").width, c.second, 1e-3) << c.what;
    }
}

TEST_F(LayoutFixture, a_wrap_row_moves_children_that_do_not_fit_to_the_next_row)
{
    layout_begin();
    LayoutElementDeclaration row = named("row", box(fixed(100), fit(), LAYOUT_WRAP));
    // The gap counts both along a row and between rows. Two children need 40 + 10 + 40 = 90 of
    // 100; a third would need 140, so it wraps.
    row.layout.child_gap = 10;
    open(row);
    leaf(named("w0", box(fixed(40), fixed(20))));
    leaf(named("w1", box(fixed(40), fixed(30))));
    leaf(named("w2", box(fixed(40), fixed(20))));
    close();
    layout_end();
    EXPECT_BOX(boxOf("w0"), 0, 0, 40, 20);
    EXPECT_BOX(boxOf("w1"), 50, 0, 40, 30);
    EXPECT_BOX(boxOf("w2"), 0, 40, 40, 20); // below the taller child plus the gap
    // The fitted height is the sum of the wrapped rows, each as high as its tallest child: 30 + 10
    // gap + 20 = 60.
    EXPECT_BOX(boxOf("row"), 0, 0, 100, 60);
}

TEST_F(LayoutFixture, a_percent_child_takes_its_share_after_padding_and_gaps)
{
    layout_begin();
    LayoutElementDeclaration row = box(fixed(200), fixed(20));
    row.layout.padding = {10, 10, 0, 0};
    row.layout.child_gap = 5;
    open(row);
    leaf(box(fixed(10), fixed(10)));
    leaf(named("half", box(percent(0.5f), fixed(10))));
    close();
    layout_end();
    // The share is taken from 200 - 20 padding - 5 gap = 175, of which half is 87.5; the fixed
    // sibling's 10 is not subtracted first. The box starts after padding, sibling and gap: 10 + 10
    // + 5 = 25.
    EXPECT_BOX(boxOf("half"), 25, 0, 87.5f, 10);
}

TEST_F(LayoutFixture, truncated_text_keeps_the_longest_part_beside_the_ellipsis)
{
    // The fake font advances 10 per byte; the ellipsis is 3 bytes, 30 wide.
    struct Case {
        // Some literals are split in two before an "a", because a is a hex digit and would
        // otherwise be read as part of the preceding \x escape.
        const char *text;
        i32 mode;
        f32 width;
        // What remains of the text, without the ellipsis. At width 65 the ellipsis leaves 35, room
        // for 3 bytes of 10; at 55 it leaves 25, room for 2, which is cut back to 1 where the
        // second byte is half of a two-byte character. An empty string means that no text command
        // is expected.
        const char *kept;
    } cases[] = {
        {"abcdefghij", LAYOUT_TEXT_TRUNCATE_END, 65, "abc"},
        {"abcdefghij", LAYOUT_TEXT_TRUNCATE_START, 65, "hij"},
        {"a\xC3\xA9\xC3\xA9xx", LAYOUT_TEXT_TRUNCATE_END, 55, "a"}, // 2 bytes would fit but split the é
        {"xx\xC3\xA9\xC3\xA9" "a", LAYOUT_TEXT_TRUNCATE_START, 55, "a"},
        {"\xC3\xA9\xC3\xA9", LAYOUT_TEXT_TRUNCATE_START, 39, ""},   // nothing fits
        {"abc", LAYOUT_TEXT_TRUNCATE_END, 100, "abc"},                 // fits whole: not truncated
    };
    for (const Case &c : cases) {
        layout_begin();
        open(box(fixed(c.width), fixed(20)));
        LayoutTextElementConfig config{};
        config.wrap_mode = c.mode;
        text(c.text, config);
        close();
        std::vector<std::string> lines = end();
        // At width 39 the ellipsis leaves 9, less than one byte. The list is then empty, so the
        // checks below, which read the first command, have to be skipped.
        if (!*c.kept) {
            EXPECT_TRUE(lines.empty()) << c.text;
            continue;
        }
        ASSERT_EQ(lines.size(), 1u) << c.text;
        const LayoutTextRenderData &t = commands.internal_array[0].render_data.text;
        // The contents are a pointer with a length into a longer string, not terminated at the
        // cut, so the length is needed to build the copy.
        EXPECT_EQ(std::string(t.string_contents.chars, (size_t)t.string_contents.length), c.kept) << c.text;
        bool truncated = c.width < 10.0f * (f32)strlen(c.text);
        EXPECT_EQ(t.truncated, truncated) << c.text;
        EXPECT_EQ(t.ellipsis_at_start, truncated && c.mode == LAYOUT_TEXT_TRUNCATE_START) << c.text;
        // base_chars stays at the start of the whole source text. Text cut at its start keeps a
        // suffix, so chars lies further in: for "hij" out of 10 bytes the offset is 10 - 3 = 7.
        // Text cut at its end keeps a prefix, with offset 0.
        EXPECT_EQ(t.string_contents.base_chars, t.string_contents.chars - (c.mode == LAYOUT_TEXT_TRUNCATE_START
                                                                            ? strlen(c.text) - strlen(c.kept)
                                                                            : 0));
    }
}

TEST_F(LayoutFixture, words_wrap_into_lines_and_a_leading_newline_makes_an_empty_line)
{
    struct Case {
        const char *text;
        f32 width;
        // Each entry reads as x, y, width, height and content. Lines are 20 high. "aa bb" takes 50
        // of 60, and adding " cc" would make 80, so the break falls there and the space at the
        // break is not counted in the width. An empty line produces no entry but still moves the
        // next one down by 20.
        std::vector<std::string> lines;
    } cases[] = {
        {"aa bb cc", 60, {"text 0 0 50 20 'aa bb'", "text 0 20 20 20 'cc'"}},
        {"\nab", 100, {"text 0 20 20 20 'ab'"}},
        {"a\nb\nc", 100, {"text 0 0 10 20 'a'", "text 0 20 10 20 'b'", "text 0 40 10 20 'c'"}},
        {"aa\n\nbb", 100, {"text 0 0 20 20 'aa'", "text 0 40 20 20 'bb'"}},
        {"abcdefgh x", 40, {"text 0 0 80 20 'abcdefgh'", "text 0 20 10 20 'x'"}}, // no narrower than its widest word
    };
    for (const Case &c : cases) {
        layout_begin();
        open(box(fixed(c.width), fit(), LAYOUT_TOP_TO_BOTTOM));
        text(c.text);
        close();
        EXPECT_EQ(end(), c.lines) << c.text;
    }
    // Line commands carry ids numbered by line, empty lines included.
    layout_begin();
    open(box(fixed(100), fit(), LAYOUT_TOP_TO_BOTTOM));
    text("aa\n\nbb");
    close();
    end();
    // Elements are indexed in the order they were opened: 0 is the root made by layout_begin, 1
    // the column, 2 the text.
    u32 textId = element(2)->id;
    ASSERT_EQ(commands.length, 2);
    EXPECT_EQ(commands.internal_array[0].id, layout_hash_number(0, textId).id);
    // The second command is the third line. Numbering by line rather than by command gives it 2,
    // because the empty line between used up 1.
    EXPECT_EQ(commands.internal_array[1].id, layout_hash_number(2, textId).id);
    // Three lines of 20, the empty one included, though two commands were emitted.
    EXPECT_EQ(element(1)->dimensions.height, 60);
}

TEST_F(LayoutFixture, a_baseline_row_lines_up_two_font_sizes)
{
    layout_begin();
    LayoutElementDeclaration row = named("row", box(fit(), fit()));
    row.layout.child_alignment.y = LAYOUT_ALIGN_Y_BASELINE;
    open(row);
    LayoutTextElementConfig small{}, large{};
    small.font_size = 10; // 20 high, baseline 15
    large.font_size = 20; // 40 high, baseline 30
    text("a", small);
    text("b", large);
    close();
    // The row's baseline is the deepest one, 30. The small text has its own at 15, so it moves
    // down by 30 - 15 = 15, while the large one stays at the top.
    EXPECT_EQ(end(), std::vector<std::string>({"text 0 15 10 20 'a'", "text 10 0 20 40 'b'"}));
    // The shifted small text ends at 15 + 20 = 35, still inside the large one's 40, so the shift
    // does not make the row higher.
    EXPECT_EQ(boxOf("row").height, 40);
}

// --- placement -------------------------------------------------------------------------------

TEST_F(LayoutFixture, alignment_places_children_inside_the_padding)
{
    layout_begin();
    LayoutElementDeclaration row = box(fixed(100), fixed(40));
    row.layout.padding = {5, 5, 5, 5};
    // The children take 60 together and are moved as a group: the first starts at 100 - 5 - 60 =
    // 35, and the second ends at the right padding.
    row.layout.child_alignment.x = LAYOUT_ALIGN_X_RIGHT;
    open(row);
    leaf(named("r0", box(fixed(30), fixed(10))));
    leaf(named("r1", box(fixed(30), fixed(10))));
    close();
    // The column is a second child of the root, which lays its children out from left to right, so
    // it starts at x = 100. Centring adds (50 - 20) / 2 = 15, and the bottom position is 100 - 20
    // = 80.
    LayoutElementDeclaration column = box(fixed(50), fixed(100), LAYOUT_TOP_TO_BOTTOM);
    column.layout.child_alignment = {LAYOUT_ALIGN_X_CENTER, LAYOUT_ALIGN_Y_BASELINE};
    open(column);
    leaf(named("c0", box(fixed(20), fixed(20))));
    close();
    layout_end();
    EXPECT_BOX(boxOf("r0"), 35, 5, 30, 10);
    EXPECT_BOX(boxOf("r1"), 65, 5, 30, 10);
    EXPECT_BOX(boxOf("c0"), 115, 80, 20, 20); // baseline in a column acts as bottom
}

TEST_F(LayoutFixture, margins_shrink_the_recorded_box)
{
    struct Case {
        // The same 50 means two things. For fit it is the outer size, from which 4 on each side is
        // taken: 50 - 8 = 42. For fixed it is the size of the box itself, and the element takes 58
        // in its parent.
        LayoutSizingAxis sizing;
        f32 size;
    } cases[] = {{fit(50), 42}, {fixed(50), 50}}; // fixed sizes grow by the margins
    for (const Case &c : cases) {
        layout_begin();
        // A sibling of width 10 shows that the margin also moves the box: x is 10 + 4 = 14, while
        // y is the margin alone.
        leaf(box(fixed(10), fixed(10)));
        LayoutElementDeclaration d = named("m", box(c.sizing, c.sizing));
        d.layout.margin = {4, 4, 4, 4};
        leaf(d);
        layout_end();
        EXPECT_BOX(boxOf("m"), 14, 4, c.size, c.size);
    }
}

TEST_F(LayoutFixture, floating_elements_attach_by_their_points_and_stay_inside_when_asked)
{
    struct Case {
        const char *what;
        f32 parentX;
        f32 width;
        // The parent is 40 x 40 with its top at 100. Element point 8 on parent point 0 gives 100 -
        // 20 = 80 and 100 - 10 = 90. Element point 0 on parent point 6 puts the box at the
        // parent's right edge, level with its top: x = parentX + 40, y = 100.
        i32 elementPoint, parentPoint;
        i32 constrain;
        // In a layout 400 wide, the box of 300 would run from 290 to 590, over by 190. Flipped, it
        // ends at the parent's left edge 250 and starts at -50, over by 50, so the flip wins and a
        // push brings it to 0. The box of 350 is over by 90 as placed but by 250 when flipped, so
        // it stays on its side and is pushed to 400 - 350 = 50.
        f32 x, y;
    } cases[] = {
        {"bottom-right on the parent's top-left", 100, 20, 8, 0, 0, 80, 90},
        {"fits as placed", 0, 100, 0, 6, 1, 40, 100},
        {"flips to the other side, then is pushed inside", 250, 300, 0, 6, 1, 0, 100},
        {"a flip would overflow more: only pushed", 100, 350, 0, 6, 1, 50, 100},
        {"unconstrained overflow stays", 250, 300, 0, 6, 0, 290, 100},
    };
    for (const Case &c : cases) {
        // The expected positions depend on this layout size, so it is set here instead of taken
        // from the fixture.
        init(LAYOUT_DEFAULT_MAX_ELEMENT_COUNT, 400, 300);
        layout_begin();
        LayoutElementDeclaration anchor = named("anchor", box(fixed(40), fixed(40)));
        anchor.floating.attach_to = LAYOUT_ATTACH_TO_ROOT;
        anchor.floating.offset = {c.parentX, 100};
        open(anchor);
        LayoutElementDeclaration f = named("f", box(fixed(c.width), fixed(10)));
        f.floating.attach_to = LAYOUT_ATTACH_TO_PARENT;
        f.floating.attach_points = {c.elementPoint, c.parentPoint};
        f.floating.constrain_to_layout = c.constrain;
        leaf(f);
        close();
        layout_end();
        SCOPED_TRACE(c.what);
        EXPECT_BOX(boxOf("f"), c.x, c.y, c.width, 10);
    }
}

TEST_F(LayoutFixture, a_rotated_parent_turns_its_children_and_a_scaled_one_keeps_their_hit_box)
{
    struct Case {
        const char *what;
        LayoutMatrix2 matrix;
        LayoutVector2 scale;
        // The transform maps x to a * x + c * y + tx and y to b * x + d * y + ty. Both cases turn
        // or scale about the parent's centre (50, 50), which therefore maps to itself: -50 + 100 =
        // 50 for the rotation, 2 * 50 - 50 = 50 for the scale.
        LayoutAffine world;
        // Set for the rotation and clear for the pure scale.
        u8 has_hit_inverse;
    } cases[] = {
        {"90 degrees", {0, 1, -1, 0}, {1, 1}, {0, 1, -1, 0, 100, 0}, 1},
        {"scale 2", {0, 0, 0, 0}, {2, 2}, {2, 0, 0, 2, -50, -50}, 0},
    };
    for (const Case &c : cases) {
        layout_begin();
        LayoutElementDeclaration parent = box(fixed(100), fixed(100));
        parent.transform_enabled = 1;
        // The scale case passes a matrix of zeros and still expects a plain scale of 2, so such a
        // matrix counts as unset rather than collapsing the element to a point.
        parent.matrix = c.matrix;
        parent.scale = c.scale;
        open(parent);
        LayoutElementDeclaration child = named("child", box(fixed(10), fixed(10)));
        child.background_color = {0, 0, 0, 255};
        leaf(child);
        close();
        end();
        // The parent has no background and draws nothing, so the single command belongs to the
        // child and carries the transform inherited from the parent.
        ASSERT_EQ(commands.length, 1) << c.what;
        const LayoutAffine &t = commands.internal_array[0].transform;
        EXPECT_NEAR(t.a, c.world.a, 1e-5) << c.what;
        EXPECT_NEAR(t.b, c.world.b, 1e-5) << c.what;
        EXPECT_NEAR(t.c, c.world.c, 1e-5) << c.what;
        EXPECT_NEAR(t.d, c.world.d, 1e-5) << c.what;
        EXPECT_NEAR(t.tx, c.world.tx, 1e-4) << c.what;
        EXPECT_NEAR(t.ty, c.world.ty, 1e-4) << c.what;
        EXPECT_EQ(layout_find_element_by_id(id("child").id)->has_hit_inverse, c.has_hit_inverse) << c.what;
    }
}

TEST_F(LayoutFixture, an_offscreen_element_keeps_background_and_scissors_and_its_children_are_walked)
{
    static int image;
    layout_begin();
    // The default layout is 800 wide, so this leaf pushes the next sibling past the right edge.
    leaf(box(fixed(850), fixed(10)));
    LayoutElementDeclaration off = box(fixed(50), fixed(50), LAYOUT_TOP_TO_BOTTOM);
    off.background_color = {1, 1, 1, 255};
    off.border = {{9, 9, 9, 255}, {1, 1, 1, 1, 0}, 1};
    off.clip.vertical = 1;
    open(off);
    text("gone");
    LayoutElementDeclaration inner = named("inner", box(fixed(10), fixed(10)));
    inner.background_color = {2, 2, 2, 255};
    leaf(inner);
    LayoutElementDeclaration picture = box(fixed(10), fixed(10));
    picture.image_data = &image;
    picture.background_color = {3, 3, 3, 255};
    leaf(picture);
    close();
    // The text, the border and the picture give no command, and the picture's background colour
    // does not come back as a rectangle either. They still take up space: inner sits at y = 20,
    // below the undrawn line of text.
    EXPECT_EQ(end(), std::vector<std::string>({"scissor+ 850 0 50 50", "rect 850 0 50 50", "rect 850 20 10 10",
                                               "scissor-"}));
    // Culling affects drawing, not lookup: the element can still be found by id.
    EXPECT_TRUE(layout_get_element_data(id("inner")).found);
}

// --- commands --------------------------------------------------------------------------------

TEST_F(LayoutFixture, an_image_replaces_the_background_and_carries_its_colour)
{
    static int image;
    layout_begin();
    LayoutElementDeclaration d = box(fixed(20), fixed(20));
    d.image_data = &image;
    d.background_color = {10, 20, 30, 40};
    d.corner_radius = {1, 2, 3, 4};
    leaf(d);
    // The full list is compared, so a separate rectangle for the background beside the image would
    // fail here. Colour and corner radii have to travel in the image command instead.
    EXPECT_EQ(end(), std::vector<std::string>({"image 0 0 20 20"}));
    const LayoutImageRenderData &i = commands.internal_array[0].render_data.image;
    EXPECT_EQ(i.image_data, &image);
    EXPECT_EQ(i.background_color.b, 30);
    EXPECT_EQ(i.corner_radius.bottom_right, 4);
}

TEST_F(LayoutFixture, a_border_between_children_draws_dividers_in_the_gaps)
{
    layout_begin();
    LayoutElementDeclaration row = named("row", box(fit(), fixed(10)));
    row.layout.child_gap = 4;
    // The four sides are 0 and between_children is 1. The border command is emitted even so, and
    // the dividers are rectangles of their own that take the border's colour.
    row.border = {{200, 0, 0, 255}, {0, 0, 0, 0, 1}, 0};
    open(row);
    for (i32 i = 0; i < 3; i++)
        leaf(box(fixed(10), fixed(10)));
    close();
    // The row is 3 * 10 + 2 * 4 = 38 wide. Its gaps run from 10 to 14 and from 24 to 28, and the
    // dividers are listed at 12 and 26.
    EXPECT_EQ(end(), std::vector<std::string>({"border 0 0 38 10", "rect 12 0 1 10", "rect 26 0 1 10"}));
    u32 rowId = id("row").id;
    // Border and dividers belong to one element, so their ids are hashed from the row's id with
    // different numbers, which keeps them distinct within the frame.
    EXPECT_EQ(commands.internal_array[0].id, layout_hash_number(3, rowId).id);
    EXPECT_EQ(commands.internal_array[1].id, layout_hash_number(5, rowId).id);
    EXPECT_EQ(commands.internal_array[2].id, layout_hash_number(6, rowId).id);
    EXPECT_EQ(commands.internal_array[1].render_data.rectangle.background_color.r, 200);
}

TEST_F(LayoutFixture, a_scroll_container_wraps_its_commands_in_a_scissor_pair)
{
    // The second frame scrolls by 15 on the same context, so the container is met again under the
    // same id.
    for (i32 frame = 0; frame < 2; frame++) {
        layout_begin();
        LayoutElementDeclaration list = named("list", box(fixed(50), fixed(30), LAYOUT_TOP_TO_BOTTOM));
        list.clip.vertical = 1;
        list.clip.child_offset = {0, frame == 0 ? 0.0f : -15.0f};
        list.background_color = {1, 1, 1, 255};
        list.border = {{5, 5, 5, 255}, {1, 1, 1, 1, 0}, 1};
        open(list);
        for (i32 i = 0; i < 3; i++) {
            LayoutElementDeclaration item = box(fixed(50), fixed(20));
            item.background_color = {2, 2, 2, 255};
            leaf(item);
        }
        close();
        f32 y = frame == 0 ? 0 : -15;
        auto row = [](f32 top) { return "rect 0 " + std::to_string((int)top) + " 50 20"; };
        // The offset moves the children to -15, 5 and 25 but leaves the container's own boxes
        // alone. Children keep their full size in the commands; cutting them is left to the
        // scissor. The border comes after the children, so it is painted over them, and still
        // inside the scissor pair. Its width does not push the children inwards.
        EXPECT_EQ(end(), std::vector<std::string>({"scissor+ 0 0 50 30", "rect 0 0 50 30", row(y), row(y + 20),
                                                   row(y + 40), "border 0 0 50 30", "scissor-"}));
        // The scissor start comes first and has the element's own id.
        EXPECT_EQ(commands.internal_array[0].id, id("list").id);
        // The scissor end needs another id. It is hashed with the child count of the element at
        // index 0 plus 11; the list is that element's single child, which makes 12.
        EXPECT_EQ(commands.internal_array[6].id,
                  layout_hash_number(context->layout_elements.items[0].child_count + 11, id("list").id).id);
        LayoutScrollContainerData data = layout_get_scroll_container_data(id("list"));
        EXPECT_TRUE(data.found);
        // Three items of 20. The value is the same in both frames, so the scroll offset does not
        // enter into the content size.
        EXPECT_EQ(data.content_dimensions.height, 60);
        EXPECT_EQ(data.scroll_container_dimensions.height, 30);
    }
}

TEST_F(LayoutFixture, the_command_list_keeps_scissors_paired_and_drops_what_does_not_fit)
{
    // Twelve elements fit well within 32, but each emits a scissor start, a rectangle and a
    // scissor end. The 36 commands overflow the list, not the element array.
    init(32);
    layout_begin();
    for (i32 i = 0; i < 12; i++) {
        LayoutElementDeclaration d = box(fixed(10), fixed(10));
        d.clip.horizontal = 1;
        d.background_color = {1, 1, 1, 255};
        leaf(d);
    }
    std::vector<std::string> lines = end();
    EXPECT_EQ(lines.size(), 31u); // one slot stays unused
    // Several commands are dropped but one error is recorded, so the reader of errors[0] below
    // gets the right message. The comparison covers its first 40 characters, leaving the rest of
    // the text open.
    EXPECT_EQ(rec().count(LAYOUT_ERROR_CAPACITY_EXCEEDED), 1);
    EXPECT_EQ(rec().errors[0].text.substr(0, 40), "layout: the render-command list is full ");
}

TEST_F(LayoutFixture, clip_path_nodes_run_out_at_capacity_and_fall_back_to_the_parent)
{
    init(1024);
    // The points are fractions of the element's box, so one shape can serve boxes of different
    // sizes.
    static LayoutClipShape triangle{3, {{0, 0}, {1, 0}, {0, 1}}, {}, {}};
    layout_begin();
    // The outer element takes the first node. It has no background and emits no command, so
    // command i belongs to child i.
    LayoutElementDeclaration outer = box(fixed(400), fixed(400));
    outer.clip_shape = &triangle;
    open(outer);
    for (i32 i = 0; i < 64; i++) {
        LayoutElementDeclaration d = box(fixed(4), fixed(4));
        d.clip_shape = &triangle;
        d.background_color = {1, 1, 1, 255};
        leaf(d);
    }
    close();
    end();
    LayoutClipPathNodeArray nodes = layout_get_clip_path_nodes();
    // The outer element and 64 children ask for 65 nodes. Children 0 to 62 get nodes 2 to 64, and
    // the last child finds none left.
    EXPECT_EQ(nodes.length, 64);
    EXPECT_EQ(rec().count(LAYOUT_ERROR_CAPACITY_EXCEEDED), 1);
    EXPECT_EQ(rec().errors[0].text, "layout: the clip-path nodes are full; the element is drawn unclipped");
    EXPECT_EQ(commands.internal_array[62].clip_path_node, 64);
    EXPECT_EQ(commands.internal_array[63].clip_path_node, 1); // the 65th request: the parent's node
    // Commands refer to nodes by number from 1, with 0 for none, so index 1 of the array is node
    // 2, the first child's. Its parent is node 1, the outer shape.
    EXPECT_EQ(nodes.internal_array[1].parent_node, 1);
    EXPECT_EQ(nodes.internal_array[1].point_count, 3u);
    // The shape's second point (1, 0) is scaled by the child's width: 1 * 4 = 4.
    EXPECT_EQ(nodes.internal_array[1].points[1].x, 4);
}

TEST_F(LayoutFixture, a_rotated_clip_gives_its_children_a_rectangle_node)
{
    layout_begin();
    LayoutElementDeclaration clip = box(fixed(100), fixed(50));
    clip.clip.horizontal = 1;
    clip.transform_enabled = 1;
    // A scissor is an upright rectangle and can't describe a turned box, so the clip is also
    // passed on as a path node for the children.
    clip.matrix = {0, 1, -1, 0};
    clip.scale = {1, 1};
    open(clip);
    LayoutElementDeclaration child = box(fixed(10), fixed(10));
    child.background_color = {1, 1, 1, 255};
    leaf(child);
    close();
    end();
    LayoutClipPathNodeArray nodes = layout_get_clip_path_nodes();
    ASSERT_EQ(nodes.length, 1);
    EXPECT_EQ(nodes.internal_array[0].point_count, 4u);
    // The corner opposite the origin is stored as (100, 50), before rotation. Turning it about the
    // box's centre (50, 25) would give (25, 75), so the rotation is kept apart from the points.
    EXPECT_EQ(nodes.internal_array[0].points[2].x, 100);
    EXPECT_EQ(nodes.internal_array[0].points[2].y, 50);
    EXPECT_EQ(nodes.internal_array[0].has_hit_inverse, 1);
    EXPECT_EQ(commands.internal_array[0].clip_path_node, 0); // the clip's own scissor start
    EXPECT_EQ(commands.internal_array[1].clip_path_node, 1);
}

TEST_F(LayoutFixture, reading_past_the_command_list_gives_the_zero_command)
{
    layout_begin();
    LayoutElementDeclaration d = box(fixed(5), fixed(5));
    d.background_color = {1, 1, 1, 255};
    leaf(d);
    LayoutRenderCommandArray out = layout_end();
    EXPECT_EQ(layout_render_command_array_get(&out, 0)->command_type, LAYOUT_COMMAND_RECTANGLE);
    // The index equal to the length is the first one out of range. The result can be read without
    // a null check.
    LayoutRenderCommand *past = layout_render_command_array_get(&out, out.length);
    EXPECT_EQ(past->command_type, LAYOUT_COMMAND_NONE);
    EXPECT_EQ(past->bounding_box.width, 0);
    EXPECT_EQ(layout_render_command_array_get(&out, -1)->command_type, LAYOUT_COMMAND_NONE);
    // One report for each of the two reads out of range; the read at index 0 adds none.
    EXPECT_EQ(rec().count(LAYOUT_ERROR_INTERNAL), 2);
}

TEST_F(LayoutFixture, opacity_and_z_order_follow_the_tree_roots)
{
    layout_begin();
    LayoutElementDeclaration faded = box(fixed(100), fixed(100));
    faded.opacity_enabled = 1;
    faded.opacity = 0.5f;
    open(faded);
    LayoutElementDeclaration top = box(fixed(10), fixed(10));
    // A floating element starts a tree of its own, so z_index orders it against the other trees,
    // whatever its place in the declarations.
    top.floating.attach_to = LAYOUT_ATTACH_TO_PARENT;
    top.floating.z_index = 2;
    top.background_color = {1, 1, 1, 255};
    top.opacity_enabled = 1;
    top.opacity = 0.5f;
    leaf(top);
    LayoutElementDeclaration under = box(fixed(20), fixed(20));
    // Attaching to the root changes what the position is measured from, not the inheritance:
    // declared inside faded, this element still takes over its opacity.
    under.floating.attach_to = LAYOUT_ATTACH_TO_ROOT;
    under.floating.z_index = -1;
    under.background_color = {2, 2, 2, 255};
    leaf(under);
    close();
    // under is declared last but comes first, as -1 sorts before 2. faded has no background and
    // adds no command.
    EXPECT_EQ(end(), std::vector<std::string>({"rect 0 0 20 20", "rect 0 0 10 10"}));
    EXPECT_EQ(commands.internal_array[0].z_index, -1);
    EXPECT_EQ(commands.internal_array[1].z_index, 2);
    // Opacities multiply down the tree, 0.5 * 0.5 = 0.25. The other element sets none of its own
    // and gets the plain 0.5.
    EXPECT_FLOAT_EQ(commands.internal_array[1].opacity, 0.25f);
    EXPECT_FLOAT_EQ(commands.internal_array[0].opacity, 0.5f);
}

TEST_F(LayoutFixture, aspect_ratios_fill_the_missing_axis)
{
    struct Case {
        LayoutSizingAxis width, height;
        f32 w, h;
    } cases[] = {
        {fixed(100), fit(), 100, 50},
        {fit(), fixed(40), 80, 40},
        {grow(), fit(), 800, 400}, // the grown width decides the height
    };
    for (const Case &c : cases) {
        layout_begin();
        LayoutElementDeclaration d = named("a", box(c.width, c.height));
        // Width divided by height: a width of 100 gives a height of 50, and a height of 40 gives a
        // width of 80. The growing case starts from the default layout width of 800.
        d.aspect_ratio = 2;
        leaf(d);
        layout_end();
        EXPECT_BOX(boxOf("a"), 0, 0, c.w, c.h);
    }
}

TEST_F(LayoutFixture, a_floating_element_clipped_to_its_parent_gets_a_root_scissor)
{
    layout_begin();
    LayoutElementDeclaration frame = named("frame", box(fixed(100), fixed(50)));
    // Left and top padding put inner at (10, 10). The tip attaches to it there, so its offset
    // leads to 10 + 25 = 35 and 10 + 5 = 15.
    frame.layout.padding = {10, 0, 10, 0};
    frame.clip.horizontal = 1;
    frame.clip.vertical = 1;
    open(frame);
    LayoutElementDeclaration inner = named("inner", box(fixed(30), fixed(30)));
    inner.clip.vertical = 1;
    open(inner);
    LayoutElementDeclaration tip = named("tip", box(fixed(40), fixed(20)));
    tip.floating.attach_to = LAYOUT_ATTACH_TO_PARENT;
    tip.floating.clip_to = 1;
    tip.floating.offset = {25, 5};
    tip.background_color = {1, 1, 1, 255};
    leaf(tip);
    close();
    close();
    // The tip's scissor is the intersection of both clipping ancestors.
    EXPECT_EQ(end(), std::vector<std::string>({"scissor+ 0 0 100 50", "scissor+ 10 10 30 30", "scissor-", "scissor-",
                                               "scissor+ 10 10 30 30", "rect 35 15 40 20", "scissor-"}));
    const LayoutRenderCommand &start = commands.internal_array[4];
    // The tip is drawn as a separate tree, after the scissors of frame and inner have closed, so
    // it needs its own pair. Both ids derive from the tip's id, with different numbers for start
    // and end.
    EXPECT_EQ(start.id, layout_hash_number(10, id("tip").id).id);
    EXPECT_EQ(commands.internal_array[6].id, layout_hash_number(11, id("tip").id).id);
}

// Sizes from callers' arithmetic: infinite, NaN and huge sizes on text, fixed, fit and grow
// children of a row that has to shrink or grow. Each layout ends; the row keeps its size and
// the other child keeps a width between its shortest and longest line.
TEST_F(LayoutFixture, infinite_nan_and_huge_sizes_end_the_layout)
{
    const f32 inf = INFINITY, nan = NAN;
    const f32 third = nextafterf(1e20f / 3, 0); // three of them leave less than a float step of 1e20
    struct Case {
        const char *what;
        f32 rowWidth;
        LayoutSizingAxis child;
        // At the scale seen in the baseline test, a byte is as wide as the font size. Nine bytes
        // at 1e38 exceed the largest f32, about 3.4e38, and become infinite; at 1e37 they make
        // 9e37 and stay finite.
        f32 font_size; // > 0: the child holds a text of this size
        u32 children;
    } cases[] = {
        {"text of infinite size", 100, fit(), inf, 1}, // the shrink found no largest child and spun
        {"text of NaN size", 100, fit(), nan, 1},
        {"text past the float range", 100, fit(), 1e38f, 1},
        {"huge text", 100, fit(), 1e37f, 1},
        {"fixed infinite", 100, fixed(inf), 0, 1},
        {"fixed NaN", 100, fixed(nan), 0, 1},
        {"fixed huge", 100, fixed(1e38f), 0, 1},
        {"fit with an infinite minimum", 100, fit(inf), 0, 1},
        {"fit with a NaN minimum", 100, fit(nan), 0, 1},
        {"fit with an infinite minimum and maximum", 100, fit(inf, inf), 0, 1}, // spun too
        {"grow with an infinite minimum", 100, {inf, 0, LAYOUT_SIZING_GROW}, 0, 1},
        {"grow with a NaN minimum", 100, {nan, 0, LAYOUT_SIZING_GROW}, 0, 1},
        {"grow in an infinite row", inf, grow(), 0, 3},
        {"grow steps below a float step", 1e20f, {third, 0, LAYOUT_SIZING_GROW}, 0, 3}, // added nothing, forever
    };
    // The main thing tested is that each layout returns: a sizing loop that makes no progress
    // would hang here rather than fail a check.
    for (const Case &c : cases) {
        layout_begin();
        open(named("row", box(fixed(c.rowWidth), fixed(20))));
        for (u32 k = 0; k < c.children; k++) {
            open(box(c.child, fit()));
            // The test is for inequality because NaN > 0 is false, which would silently skip the
            // NaN text; NaN != 0 is true.
            if (c.font_size != 0) {
                LayoutTextElementConfig big{};
                big.font_size = c.font_size;
                // One text can wrap at its space and the other can't, so the child has both a
                // preferred and a shortest width to work with.
                text("aaaa aaaa", big);
                text("aaaa", big);
            }
            close();
        }
        open(named("other", box(fit(), fit())));
        text("bbb bb");
        close();
        close();
        layout_end();
        // Exact equality also holds for the infinite row, since infinity equals itself.
        EXPECT_EQ(boxOf("row").width, c.rowWidth) << c.what;
        EXPECT_EQ(boxOf("row").height, 20.0f) << c.what;
        const LayoutBoundingBox other = boxOf("other");
        // 30 is the longest word "bbb" and 60 the whole line. A NaN width makes both comparisons
        // false and fails the check.
        EXPECT_TRUE(other.width >= 30 && other.width <= 60) << c.what << ": " << other.width;
    }
}

// Hostile sizes, offsets, paddings and borders in a row "a b c" whose last box holds a floating
// tip: positions are sums of them, so one bad value moves every later sibling. After the walk
// every command's box is finite (positions clamped like sizes) and each case is reported once,
// also when the bad box lands at infinity and draws nothing.
TEST_F(LayoutFixture, hostile_sizes_and_offsets_leave_every_command_finite_and_are_reported_once)
{
    // Static, so that the lambdas below can use them without a capture. A lambda with a capture
    // would not convert to the plain function pointer in Case.
    static const f32 inf = INFINITY, nan = NAN;
    struct Scene {
        LayoutElementDeclaration row, a, b, c, tip;
        f32 textSize = 0; // > 0: b holds a text of this size instead
        f32 line_height = 0;
    };
    struct Case {
        const char *what;
        // Changes a sound scene in place, so each case states just the value that differs.
        void (*hostile)(Scene &);
        // One report is the default even when a bad value spoils several boxes. The first case is
        // the control: it expects none, so the scene itself adds no report.
        i32 reports = 1;
    } cases[] = {
        {"a sound row", [](Scene &) {}, 0},
        {"a NaN fixed width", [](Scene &s) { s.b.layout.sizing.width = fixed(nan); }},
        {"an infinite fixed width", [](Scene &s) { s.b.layout.sizing.width = fixed(inf); }},
        {"a NaN percent", [](Scene &s) { s.b.layout.sizing.width = percent(nan); }},
        {"widths whose sum leaves the float range", [](Scene &s) {
             // Each width is finite, but 3e38 + 3e38 passes the f32 maximum of about 3.4e38, so
             // the position of c is what overflows.
             s.a.layout.sizing.width = s.b.layout.sizing.width = fixed(3e38f);
         }},
        {"a grow with an infinite minimum", [](Scene &s) { s.b.layout.sizing.width = {inf, 0, LAYOUT_SIZING_GROW}; }},
        {"a grow with a NaN minimum", [](Scene &s) { s.b.layout.sizing.width = {nan, 0, LAYOUT_SIZING_GROW}; }},
        {"a fit with an infinite minimum", [](Scene &s) { s.b.layout.sizing.width = fit(inf); }},
        {"an infinite aspect ratio", [](Scene &s) { s.b.aspect_ratio = inf; }},
        {"a text of infinite size", [](Scene &s) { s.textSize = inf; }},
        // Read as unset, as 0 is: the line is as high as measured.
        {"a text of NaN line height", [](Scene &s) {
             s.textSize = 10;
             s.line_height = nan;
         }, 0},
        {"a NaN height in a column", [](Scene &s) {
             s.row.layout.layout_direction = LAYOUT_TOP_TO_BOTTOM;
             s.b.layout.sizing.height = fixed(nan);
         }},
        {"centred after an infinite width", [](Scene &s) {
             s.row.layout.child_alignment.x = LAYOUT_ALIGN_X_CENTER;
             s.b.layout.sizing.width = fixed(inf);
         }},
        {"a NaN floating offset", [](Scene &s) { s.tip.floating.offset = {nan, nan}; }},
        {"an infinite floating offset (nothing drawn there)", [](Scene &s) { s.tip.floating.offset = {inf, 0}; }},
        {"a NaN floating expansion", [](Scene &s) { s.tip.floating.expand = {nan, nan, 0}; }},
        {"an infinite padding", [](Scene &s) { s.row.layout.padding.left = inf; }},
        {"a NaN padding", [](Scene &s) { s.row.layout.padding.top = nan; }},
        {"an infinite border", [](Scene &s) {
             s.row.border.color = {0, 0, 0, 255};
             s.row.border.width.left = inf;
         }},
        {"an infinite border between children", [](Scene &s) {
             s.row.border.color = {0, 0, 0, 255};
             s.row.border.width.between_children = inf;
         }},
        {"a NaN scroll offset", [](Scene &s) {
             s.row.clip.horizontal = 1;
             s.row.clip.child_offset = {nan, 0};
         }},
    };
    const LayoutColor white{255, 255, 255, 255};
    for (const Case &c : cases) {
        // The error is reported once per context, so every case needs a new one. Cases that expect
        // 0 follow cases that reported, which works because the recorded errors start afresh as
        // well.
        init(LAYOUT_DEFAULT_MAX_ELEMENT_COUNT);
        Scene s;
        s.row = named("row", box(fixed(300), fixed(100)));
        s.a = named("a", box(fixed(10), fixed(10)));
        s.b = named("b", box(fixed(20), fixed(10)));
        s.c = named("c", box(fixed(10), fixed(10)));
        s.tip = named("tip", box(fixed(8), fixed(8)));
        s.tip.floating.attach_to = LAYOUT_ATTACH_TO_PARENT;
        s.tip.floating.offset = {5, 5};
        // A background gives each element something to draw, so a bad box has a command in which
        // it can be seen.
        for (LayoutElementDeclaration *d : {&s.row, &s.a, &s.b, &s.c, &s.tip})
            d->background_color = white;
        // Has to come after the defaults, which would overwrite the change, and before the
        // declarations are passed to open and leaf.
        c.hostile(s);
        layout_begin();
        open(s.row);
        leaf(s.a);
        open(s.b);
        if (s.textSize != 0) {
            LayoutTextElementConfig t{};
            t.font_size = s.textSize;
            t.line_height = s.line_height;
            text("ab cd", t);
        }
        close();
        open(s.c);
        leaf(s.tip);
        close();
        close();
        LayoutRenderCommandArray out = layout_end();
        // With an empty list the loop below would check nothing and pass.
        ASSERT_GT(out.length, 0) << c.what;
        for (i32 i = 0; i < out.length; i++) {
            const LayoutRenderCommand &command = out.internal_array[i];
            // A text command carries a second box, that of its element, which has to meet the same
            // limits.
            std::vector<LayoutBoundingBox> boxes = {command.bounding_box};
            if (command.command_type == LAYOUT_COMMAND_TEXT)
                boxes.push_back(command.render_data.text.element_box);
            for (const LayoutBoundingBox &b : boxes) {
                EXPECT_TRUE(std::isfinite(b.x) && std::isfinite(b.y)) << c.what << ": command " << i << " at " << b.x
                                                                      << ", " << b.y;
                // The lower bound rejects negative sizes and the upper one infinity. NaN fails
                // both, as comparisons with it are false.
                EXPECT_TRUE(b.width >= 0 && b.width <= FLT_MAX && b.height >= 0 && b.height <= FLT_MAX)
                    << c.what << ": command " << i << " of " << b.width << " x " << b.height;
            }
        }
        EXPECT_EQ(rec().count(LAYOUT_ERROR_INVALID_SIZE), c.reports) << c.what;
    }
}

// Sizes from callers' arithmetic reach the commands clamped like any size: NaN and negative
// ones to 0, infinite ones to the largest finite f32. The first is reported, once per context.
TEST_F(LayoutFixture, nan_infinite_and_negative_command_sizes_are_clamped_and_reported_once)
{
    struct Case {
        const char *what;
        LayoutSizingAxis width;
        u16 margin; // left and right
        f32 font_size; // > 0: a text of this size instead of a rectangle
        f32 width_, height_; // of the command
        // The count is cumulative because the table runs on one context. The sound case has to
        // stay first: after the NaN percent has been reported, the total remains 1 for the rest,
        // so another order would need other numbers.
        i32 reports; // in all, after this case
    } cases[] = {
        {"a sound box", fixed(10), 0, 0, 10, 10, 0},
        {"a NaN percent", percent(NAN), 0, 0, 0, 10, 1},
        {"an infinite fixed width", fixed(INFINITY), 0, 0, FLT_MAX, 10, 1},
        {"margins wider than a percent box", percent(0.01f), 10, 0, 0, 10, 1}, // 8 - 20
        {"a text of infinite size", fit(), 0, INFINITY, FLT_MAX, FLT_MAX, 1},
    };
    // No init in this loop, unlike the test above; calling it would start the reports again for
    // each case.
    for (const Case &c : cases) {
        layout_begin();
        LayoutElementDeclaration d = box(c.width, fixed(10));
        // Margins are subtracted from the recorded box. One percent of the default width 800 is 8,
        // and 8 - 20 = -12 is clamped to 0.
        d.layout.margin = {c.margin, c.margin, 0, 0};
        if (c.font_size > 0) {
            open(d);
            LayoutTextElementConfig big{};
            big.font_size = c.font_size;
            text("ab", big);
            close();
        } else {
            d.background_color = {1, 1, 1, 255};
            leaf(d);
        }
        LayoutRenderCommandArray out = layout_end();
        // A box clamped to width 0 still emits its command, so there is one to inspect in each
        // case.
        ASSERT_EQ(out.length, 1) << c.what;
        const LayoutRenderCommand &command = out.internal_array[0];
        EXPECT_EQ(command.bounding_box.width, c.width_) << c.what;
        EXPECT_EQ(command.bounding_box.height, c.height_) << c.what;
        if (command.command_type == LAYOUT_COMMAND_TEXT) {
            // The element's box is clamped separately from the command's box, so both are checked.
            EXPECT_EQ(command.render_data.text.element_box.width, FLT_MAX) << c.what;
            EXPECT_EQ(command.render_data.text.element_box.height, FLT_MAX) << c.what;
        }
        EXPECT_EQ(rec().count(LAYOUT_ERROR_INVALID_SIZE), c.reports) << c.what;
    }
}
