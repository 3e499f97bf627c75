/*
 * Checks the layout's memory, the sizes elements get when they close, and how ids are hashed and
 * stored. The fixture's init builds a context for a given element count; layout_begin then sets up
 * the per-layout arrays, while the id map and the word cache last across layouts. Tests of closing
 * sizes read element(i), numbered in order of declaration with the root at 0, before layout_end.
 * Tests of final boxes and ids ask after it.
 */
#include "ui/layout_fixture.h"

// --- memory ----------------------------------------------------------------------------------

TEST_F(LayoutFixture, required_size_is_enough_for_initialise_and_every_begin)
{
    // 1040 is the first count for which the clip path nodes go past 64, so a size computed with
    // the wrong rounding would show here.
    for (i32 n : {64, 1024, 1040, 8192}) {
        init(n);
        ASSERT_NE(context, nullptr) << n;
        // Repeated begins must reuse the same room; memory that grew with every layout would run
        // past the arena within these rounds.
        for (i32 frame = 0; frame < 20; frame++) {
            layout_begin();
            leaf(box(fixed(10), fixed(10)));
            layout_end();
        }
        EXPECT_EQ(rec().count(LAYOUT_ERROR_ARENA_CAPACITY_EXCEEDED), 0) << n;
        // The buffer need not start on a 64-byte line, so the remainder of its address is added to
        // the bytes handed out, and the sum still has to fit the required size.
        EXPECT_LE(context->internal_arena.next_allocation + (u64)((uintptr_t)memory % 64), (u64)size) << n;
    }
}

TEST_F(LayoutFixture, an_arena_smaller_than_the_context_gives_null_without_a_report)
{
    init(64);
    // Aligned by hand, so the lack of room comes from the 256 bytes alone and not from bytes
    // skipped for alignment.
    alignas(64) static char small[256];
    LayoutArena arena = layout_create_arena_with_capacity_and_memory(sizeof small, small);
    LayoutErrorHandler handler{layout_record_error, nullptr};
    LayoutDimensions dims{100, 100, 0};
    EXPECT_EQ(layout_initialize(&arena, &dims, &handler), nullptr);
    // A capacity of 1 MiB does not help when there is no memory behind it: this too has to give
    // null, and again without a report.
    LayoutArena none = layout_create_arena_with_capacity_and_memory(1 << 20, nullptr);
    EXPECT_EQ(layout_initialize(&none, &dims, &handler), nullptr);
    EXPECT_TRUE(rec().errors.empty());
}

TEST_F(LayoutFixture, a_huge_element_count_fails_the_arena_check_instead_of_wrapping)
{
    init(64);
    // 0x40000001 four-byte items wrap to 4 bytes in 32 bits.
    layout_set_max_element_count(0x40000001);
    // The new count takes hold here, at the begin, so the failed arena check shows up now and not
    // when the count is set.
    layout_begin();
    leaf(box(fixed(10), fixed(10)));
    LayoutRenderCommandArray out = layout_end();
    EXPECT_GT(rec().count(LAYOUT_ERROR_ARENA_CAPACITY_EXCEEDED), 0);
    EXPECT_EQ(out.length, 0);
    // Back to a size that fits: the next layout works again.
    layout_set_max_element_count(64);
    rec().errors.clear();
    layout_begin();
    leaf(named("a", box(fixed(10), fixed(10))));
    layout_end();
    EXPECT_TRUE(rec().errors.empty());
    EXPECT_TRUE(layout_get_element_data(id("a")).found);
}

TEST_F(LayoutFixture, degenerate_element_counts_give_an_empty_layout)
{
    // One slot stays unused, so a count of 2 holds the root alone and both the leaf and the text
    // are too many. Opening, closing and pointer calls must still be harmless.
    for (i32 n : {0, 1, 2}) {
        init(n);
        ASSERT_NE(context, nullptr) << n;
        layout_set_pointer_state({1, 1}, true);
        layout_begin();
        leaf(box(fixed(10), fixed(10)));
        text("abc");
        // Only with two slots is there room for the error text (one slot stays unused).
        EXPECT_EQ(layout_end().length, n == 2 ? 1 : 0) << n;
        EXPECT_FALSE(layout_get_element_data(id("x")).found);
    }
}

TEST_F(LayoutFixture, element_counts_before_and_on_a_context)
{
    init(300);
    EXPECT_EQ(context->max_element_count, 300);
    EXPECT_EQ(context->max_measure_text_cache_word_count, 600); // doubled into the word count
    EXPECT_EQ(context->measured_words.capacity, 600);

    // On a context: persistent arrays keep their size, per-layout ones change at the next begin.
    layout_set_max_element_count(100);
    // The count is already 100, but the element array keeps its 300 slots until the next begin
    // sets it up anew.
    EXPECT_EQ(context->layout_elements.capacity, 300);
    layout_begin();
    EXPECT_EQ(context->layout_elements.capacity, 100);
    EXPECT_EQ(context->layout_elements_hash_map_internal.capacity, 300);
    EXPECT_EQ(context->max_measure_text_cache_word_count, 600);
    layout_end();
}

TEST_F(LayoutFixture, clip_path_node_capacity_follows_the_element_count)
{
    // One node for 16 elements, rounded down: 1039 / 16 gives 64 and 1040 / 16 gives 65.
    struct Case {
        i32 n, nodes;
    } cases[] = {{1024, 64}, {1039, 64}, {1040, 65}, {2048, 128}};
    for (const Case &c : cases) {
        init(c.n);
        EXPECT_EQ(context->clip_path_nodes.capacity, c.nodes) << c.n;
    }
}

// --- closing sizes ---------------------------------------------------------------------------

TEST_F(LayoutFixture, a_padded_childless_element_closes_at_its_padding_along_its_direction)
{
    // Padding is 8 on each side, so 8 + 8 = 16 along the direction and 0 across it; a stack counts
    // it on both axes. The last case compares 16 with the minimum of 40 and keeps the larger.
    struct Case {
        i32 direction;
        f32 min_width;
        f32 width, height;
    } cases[] = {
        {LAYOUT_LEFT_TO_RIGHT, 0, 16, 0},
        {LAYOUT_TOP_TO_BOTTOM, 0, 0, 16},
        {LAYOUT_STACK, 0, 16, 16},
        {LAYOUT_LEFT_TO_RIGHT, 40, 40, 0}, // the sizing minimum wins
    };
    for (const Case &c : cases) {
        layout_begin();
        LayoutElementDeclaration d = box(fit(c.min_width), fit(), c.direction);
        d.layout.padding = {8, 8, 8, 8};
        leaf(d);
        EXPECT_EQ(element(1)->dimensions.width, c.width) << c.direction;
        EXPECT_EQ(element(1)->dimensions.height, c.height) << c.direction;
        layout_end();
    }
}

TEST_F(LayoutFixture, a_row_sums_children_and_gaps_and_a_wrap_row_takes_the_largest_minimum)
{
    // The children are 10, 20 and 30 wide, with two gaps of 5: 60 + 10 = 70. A wrap row can break
    // between children, so it may shrink to its widest child of 30. A clipping row can shrink past
    // its content, so its minimum stays 0.
    struct Case {
        i32 direction;
        u8 clip_x;
        u16 gap;
        f32 width, min_width;
    } cases[] = {
        {LAYOUT_LEFT_TO_RIGHT, 0, 5, 70, 70},
        {LAYOUT_WRAP, 0, 5, 70, 30},       // widest child minimum, not the sum
        {LAYOUT_LEFT_TO_RIGHT, 1, 0, 60, 0}, // a clipping parent's minimum is not raised
    };
    for (const Case &c : cases) {
        layout_begin();
        LayoutElementDeclaration row = box(fit(), fit(), c.direction);
        row.layout.child_gap = c.gap;
        row.clip.horizontal = c.clip_x;
        open(row);
        for (f32 w : {10.0f, 20.0f, 30.0f})
            leaf(box(fixed(w), fixed(5)));
        close();
        EXPECT_EQ(element(1)->dimensions.width, c.width) << c.direction << " clip " << (int)c.clip_x;
        EXPECT_EQ(element(1)->min_dimensions.width, c.min_width) << c.direction << " clip " << (int)c.clip_x;
        EXPECT_EQ(element(1)->dimensions.height, 5);
        layout_end();
    }
}

TEST_F(LayoutFixture, a_floating_child_is_not_counted_in_its_parent)
{
    layout_begin();
    open(box(fit(), fit()));
    leaf(box(fixed(10), fixed(10)));
    LayoutElementDeclaration floating = box(fixed(50), fixed(50));
    floating.floating.attach_to = LAYOUT_ATTACH_TO_PARENT;
    leaf(floating);
    close();
    EXPECT_EQ(element(1)->child_count, 1);
    EXPECT_EQ(element(1)->dimensions.width, 10);
    // The floating child starts a tree of its own beside the layout's root, so there are two
    // roots, and the parent keeps one child and a width of 10.
    EXPECT_EQ(context->layout_element_tree_roots.length, 2);
    layout_end();
}

// Counts and gaps past 16 bits and past the int range need a context wider than the default.
static const i32 k_wide_element_cap = 100010;

TEST_F(LayoutFixture, a_parent_keeps_every_child_past_sixteen_bits)
{
    // The largest case needs 100,004 elements: the root, two parents, 100,000 children and one
    // leaf. The count must stay above that, with one slot left unused.
    init(k_wide_element_cap);
    // The largest count a u16 held, the first one it wrapped, and far beyond.
    for (i32 n : {65535, 65536, 100000}) {
        rec().errors.clear();
        layout_begin();
        open(named("many", box(fit(), fit())));
        LayoutElementDeclaration child = box(fixed(1), fixed(1));
        // A background makes each child emit one rectangle. The parents have none, so the number
        // of commands equals the number of children.
        child.background_color = {1, 1, 1, 255};
        for (i32 i = 0; i < n; i++)
            leaf(child);
        close();
        // The next parent to close takes its own child and nothing left over.
        open(named("next", box(fit(), fit())));
        leaf(box(fixed(7), fixed(3)));
        close();
        LayoutRenderCommandArray out = layout_end();
        EXPECT_TRUE(rec().errors.empty()) << n << ": " << rec().errors.size() << " reports";
        EXPECT_EQ(element(0)->child_count, 2) << n;
        EXPECT_EQ(element(1)->child_count, n);
        // The root is 0, the first parent 1 and its children 2 to n + 1, so the second parent is n
        // + 2.
        EXPECT_EQ(element(n + 2)->child_count, 1) << n;
        EXPECT_BOX(boxOf("many"), 0, 0, n, 1);
        EXPECT_BOX(boxOf("next"), n, 0, 7, 3);
        ASSERT_EQ(out.length, n); // one rectangle per child, in order
        EXPECT_EQ(out.internal_array[n - 1].bounding_box.x, (f32)(n - 1)) << n;
    }
}

TEST_F(LayoutFixture, gaps_past_the_int_range_add_up_along_rows_and_columns)
{
    init(k_wide_element_cap);
    const i32 n = 40000;
    // 40,000 children of 1 and 39,999 gaps of 65,535, computed in f64. The sum passes
    // 2,147,483,647, the largest i32, so a gap total kept in an int would overflow.
    const f64 along = n + 65535.0 * (n - 1); // 2,621,374,465
    for (i32 direction : {LAYOUT_LEFT_TO_RIGHT, LAYOUT_TOP_TO_BOTTOM}) {
        layout_begin();
        LayoutElementDeclaration parent = named("gaps", box(fit(), fit(), direction));
        parent.layout.child_gap = 65535;
        open(parent);
        for (i32 i = 0; i < n; i++)
            leaf(box(fixed(1), fixed(1)));
        close();
        layout_end();
        const LayoutBoundingBox b = boxOf("gaps");
        bool row = direction == LAYOUT_LEFT_TO_RIGHT;
        // An f32 of this size moves in steps of 256, so the exact sum cannot be expected; one
        // millionth allows about 2,621.
        EXPECT_NEAR(row ? b.width : b.height, along, along * 1e-6) << direction;
        EXPECT_EQ(row ? b.height : b.width, 1) << direction;
    }
}

TEST_F(LayoutFixture, too_many_elements_end_in_one_red_error_text)
{
    init(16, 800, 600);
    layout_begin();
    for (i32 i = 0; i < 20; i++)
        leaf(box(fixed(1), fixed(1)));
    std::vector<std::string> lines = end();
    // The message takes the place of everything else. At 50 x 16 = 800 it is as wide as the
    // layout, so centring puts it at x 0, and y 300 is half the height.
    ASSERT_EQ(lines.size(), 1u);
    // Centred on its measured width: 50 bytes at 16 px each in the fake measure.
    EXPECT_EQ(lines[0], "text 0 300 0 0 'layout: too many elements; raise the element count'");
    const LayoutRenderCommand &c = commands.internal_array[0];
    EXPECT_EQ(c.render_data.text.text_color.r, 255);
    EXPECT_EQ(c.render_data.text.text_color.g, 0);
    EXPECT_EQ(c.render_data.text.text_color.a, 255);
    EXPECT_EQ(c.render_data.text.font_size, 16);
    EXPECT_EQ(c.opacity, 1);
    // Several elements were too many, but the layout reports the shortage just once.
    EXPECT_EQ(rec().count(LAYOUT_ERROR_CAPACITY_EXCEEDED), 1);
    EXPECT_EQ(rec().errors[0].text.size(), (size_t)50);

    // Without a measure function it is centred on the message's width in the UI's face.
    layout_set_measure_text_function(nullptr, nullptr);
    layout_begin();
    for (i32 i = 0; i < 20; i++)
        leaf(box(fixed(1), fixed(1)));
    ASSERT_EQ(end().size(), 1u);
    // Half the width of 800 less 190 means the message is taken to be 380 wide when nothing can
    // measure it.
    EXPECT_EQ(commands.internal_array[0].bounding_box.x, 400 - 190);
    // The measure function stays set across layouts, so the fake one has to come back before the
    // texts below.
    layout_set_measure_text_function(layout_fake_measure, nullptr);

    // Text elements count too, and the next layout starts clean.
    rec().errors.clear();
    layout_begin();
    for (i32 i = 0; i < 14; i++) // with the root: N - 1 elements, still fine
        text("x");
    EXPECT_EQ(context->elements_exceeded, 0);
    text("x");
    EXPECT_EQ(end().size(), 1u);
    // The exceeded state ends with the new begin. The leaf has no background, so an empty command
    // list shows that the error text is gone.
    layout_begin();
    leaf(box(fixed(1), fixed(1)));
    EXPECT_EQ(end().size(), 0u);
}

// --- ids -------------------------------------------------------------------------------------

TEST(LayoutIds, string_hashes)
{
    struct Case {
        const char *s;
        u32 offset, seed;
        u32 id, base_id;
    } cases[] = {
        {"", 0, 0, 1, 1},
        {"abc", 0, 0, 1024147617u, 3977453404u},
        {"abc", 1, 0, 113202186u, 3977453404u}, // indexed ids share their base id
    };
    for (const Case &c : cases) {
        LayoutElementId id = layout_hash_string(LayoutString{1, (i32)strlen(c.s), c.s}, c.offset, c.seed);
        EXPECT_EQ(id.id, c.id) << c.s << " " << c.offset;
        EXPECT_EQ(id.base_id, c.base_id) << c.s << " " << c.offset;
        EXPECT_EQ(id.offset, c.offset);
    }
    // Bytes above 0x7F count as negative.
    LayoutElementId high = layout_hash_string(LayoutString{1, 1, "\xC3"}, 0, 0);
    // The byte 0xC3 is 195 unsigned and -61 as a signed char. The hash is worked out by hand here:
    // times 1025 is h + (h << 10), times 9 is g + (g << 3), and times 32769 is g + (g << 15), all
    // wrapping in 32 bits. The second round, for the offset of 0, adds nothing before it mixes.
    u32 h = (u32)-61 * 1025;
    h ^= h >> 6;
    u32 g = h * 1025;
    g ^= g >> 6;
    g *= 9;
    g ^= g >> 11;
    g *= 32769;
    EXPECT_EQ(high.id, g + 1);
    // Hashing a number keeps the seed unchanged as the base id.
    EXPECT_EQ(layout_hash_number(3, 77).base_id, 77u);
}

TEST_F(LayoutFixture, a_duplicate_id_reports_once_and_keeps_the_first_box)
{
    layout_begin();
    leaf(named("dup", box(fixed(10), fixed(10))));
    leaf(named("dup", box(fixed(30), fixed(30))));
    layout_end();
    EXPECT_EQ(rec().count(LAYOUT_ERROR_DUPLICATE_ID), 1);
    // Both ids in the report are the same, since the clash is between two declarations of one id.
    // The box that stays is the first, at x 0; the second was laid out at x 10.
    EXPECT_EQ(rec().errors[0].element_id, id("dup").id);
    EXPECT_EQ(rec().errors[0].previousId, id("dup").id);
    EXPECT_BOX(boxOf("dup"), 0, 0, 10, 10);
}

TEST_F(LayoutFixture, an_id_not_declared_again_keeps_its_old_box)
{
    layout_begin();
    leaf(box(fixed(5), fixed(5)));
    leaf(named("old", box(fixed(10), fixed(20))));
    layout_end();
    // An empty layout does not clear the map. The entry keeps the box of the layout that last
    // declared it, so a found id may belong to an element that is no longer there.
    layout_begin();
    layout_end();
    LayoutElementData data = layout_get_element_data(id("old"));
    EXPECT_TRUE(data.found);
    EXPECT_BOX(data.bounding_box, 5, 0, 10, 20);
    EXPECT_FALSE(layout_get_element_data(id("never")).found);
}

TEST_F(LayoutFixture, compaction_at_three_quarters_keeps_the_last_two_layouts)
{
    init(64);
    auto declare = [&](char prefix) {
        layout_begin();
        for (i32 i = 0; i < 20; i++) {
            std::string name = std::string(1, prefix) + std::to_string(i);
            leaf(named(name.c_str(), box(fixed(1), fixed(1))));
        }
        layout_end();
    };
    declare('a');
    declare('b');
    declare('c');
    // The root is shared, so three layouts of 20 names make 1 + 60 = 61 entries. Before the third
    // begin there were 41, under the limit of 48, so nothing had been dropped yet. A fourth set
    // would need 81 and fits only once the names of the first are gone.
    EXPECT_EQ(context->layout_elements_hash_map_internal.length, 61);
    declare('d'); // the map reached 48 of 64: compaction runs at this begin
    EXPECT_FALSE(layout_get_element_data(id("a0")).found);
    EXPECT_TRUE(layout_get_element_data(id("b19")).found);
    EXPECT_TRUE(layout_get_element_data(id("c0")).found);
    EXPECT_TRUE(layout_get_element_data(id("d7")).found);
    EXPECT_TRUE(rec().errors.empty());
}

TEST_F(LayoutFixture, an_anonymous_id_taken_before_the_declaration_survives_as_alias)
{
    u32 anonymous = 0;
    for (i32 frame = 0; frame < 2; frame++) {
        // Set before the layout, so the first round has nothing to hit and the second sees the
        // boxes of the first. That is why the element counts as hovered in round 1 only.
        layout_set_pointer_state({15, 5}, false);
        layout_begin();
        leaf(box(fixed(10), fixed(10)));
        layout_open_element();
        bool hovered = layout_open_element_hovered(); // gives the element an anonymous id
        EXPECT_EQ(hovered, frame == 1);
        // Must be read before the declaration below gives the element its named id.
        anonymous = layout_get_open_layout_element()->id;
        layout_configure_open_element(named("late", box(fixed(10), fixed(10))));
        close();
        layout_end();
    }
    // The anonymous id is the hash of the element's place among its siblings, 1 here, seeded with
    // the parent's id. After the naming, both ids must lead to the same box and the same hit.
    EXPECT_EQ(anonymous, layout_hash_number(1, context->layout_elements.items[0].id).id);
    EXPECT_TRUE(layout_pointer_over(id("late")));
    EXPECT_TRUE(layout_pointer_over(LayoutElementId{anonymous, 0, 0, {}}));
    EXPECT_BOX(layout_get_element_data(LayoutElementId{anonymous, 0, 0, {}}).bounding_box, 10, 0, 10, 10);
}

TEST_F(LayoutFixture, a_text_id_counts_the_siblings_before_it)
{
    layout_begin();
    open(named("parent", box(fit(), fit())));
    leaf(box(fixed(1), fixed(1)));
    leaf(box(fixed(1), fixed(1)));
    text("hi");
    close();
    layout_end();
    // In order of declaration the text is number 4, after the root, the parent and two leaves. The
    // 2 in its id is the count of siblings before it, not its place in the element array.
    EXPECT_EQ(element(4)->id, layout_hash_number(2, id("parent").id).id);
    EXPECT_TRUE(layout_get_element_data(layout_hash_number(2, id("parent").id)).found);
}

TEST_F(LayoutFixture, a_full_element_map_still_refreshes_the_ids_it_holds)
{
    init(16); // the map holds 15 entries: the root and 14 named elements fill it
    for (i32 frame = 0; frame < 3; frame++) {
        layout_begin();
        // An unnamed first box as wide as the round's number pushes e0 to x 0, 1 and 2. If a full
        // map turned away ids it already holds, e0 would keep the x of an earlier round.
        leaf(box(fixed((f32)frame), fixed(1)));
        for (i32 i = 0; i < 13; i++) {
            std::string name = "e" + std::to_string(i);
            leaf(named(name.c_str(), box(fixed(1), fixed(1))));
        }
        layout_end();
        LayoutElementData data = layout_get_element_data(id("e0"));
        EXPECT_TRUE(data.found) << frame;
        EXPECT_EQ(data.bounding_box.x, (f32)frame) << frame; // moved with the first box
    }
    EXPECT_TRUE(rec().errors.empty());
}
