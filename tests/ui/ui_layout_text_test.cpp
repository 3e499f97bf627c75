/*
 * Checks the layout engine from element declarations to render commands, and the cache that keeps
 * the measured words of texts. Apart from the hash test, each test opens a layout with
 * layout_begin, declares elements, and closes it with layout_end or end. Expectations read the
 * context's own arrays, where element(0) is the root and declared elements follow from index 1. A
 * recorder collects reported errors and measured strings across layouts, so loops clear it or call
 * init where a turn needs a fresh start. Expected text widths rest on the recorder's 10 units per
 * byte.
 */
#include "ui/layout_fixture.h"

// --- declarations ----------------------------------------------------------------------------

TEST_F(LayoutFixture, margins_and_borders_add_to_the_padding)
{
    // A margin widens a fixed box and joins its padding; a border joins the padding but leaves the
    // width alone. For the last case the width is 100 + 4 + 6 = 110, the left padding 4 + 2 = 6
    // and the right 6 + 2 = 8.
    struct Case {
        const char *what;
        LayoutMargin margin;
        f32 border;
        u8 overlay;
        f32 width, padLeft, padRight;
    } cases[] = {
        {"margins 4 and 6 on a fixed 100", {4, 6, 0, 0}, 0, 0, 110, 4, 6},
        {"border 2 without overlay", {0, 0, 0, 0}, 2, 0, 100, 2, 2},
        {"border 2 with overlay", {0, 0, 0, 0}, 2, 1, 100, 0, 0},
        {"both", {4, 6, 0, 0}, 2, 0, 110, 6, 8},
    };
    for (const Case &c : cases) {
        layout_begin();
        LayoutElementDeclaration d = box(fixed(100), fixed(20));
        d.layout.margin = c.margin;
        d.border.width = {c.border, c.border, c.border, c.border, 0};
        d.border.overlay = c.overlay;
        leaf(d);
        EXPECT_EQ(element(1)->dimensions.width, c.width) << c.what;
        EXPECT_EQ(element(1)->layout_config->padding.left, c.padLeft) << c.what;
        EXPECT_EQ(element(1)->layout_config->padding.right, c.padRight) << c.what;
        EXPECT_EQ(element(1)->layout_config->padding.top, c.border * !c.overlay) << c.what;
        // An overlay border takes no padding but still needs its config, so this depends on the
        // width and not on the overlay flag.
        EXPECT_EQ(layout_find_element_config(element(1), LAYOUT_CONFIG_BORDER) != nullptr, c.border > 0) << c.what;
        layout_end();
    }
}

TEST_F(LayoutFixture, percent_above_one_and_clamped_skew_are_reported_and_kept)
{
    struct Case {
        f32 width, height;
        u8 skew;
        i32 percentErrors, skewErrors;
    } cases[] = {
        {1.0f, 0.5f, 0, 0, 0},
        {1.01f, 0.5f, 0, 1, 0},
        {1.5f, 2.0f, 0, 1, 0}, // once per declaration
        {0.5f, 0.5f, 1, 0, 1},
    };
    for (const Case &c : cases) {
        rec().errors.clear();
        layout_begin();
        LayoutElementDeclaration d = box(percent(c.width), percent(c.height));
        d.transform_enabled = 1;
        d.skew_clamped = c.skew;
        leaf(d);
        layout_end();
        EXPECT_EQ(rec().count(LAYOUT_ERROR_PERCENT_OVER_ONE), c.percentErrors) << c.width;
        EXPECT_EQ(rec().count(LAYOUT_ERROR_SKEW_CLAMPED), c.skewErrors) << c.width;
        // The share is reported but not cut down: 1.5 is still 1.5 here, held in the min field of
        // the sizing.
        EXPECT_EQ(element(1)->layout_config->sizing.width.min, c.width);
    }
    // Errors are cleared at the start of each turn, so this reads the last case, where both shares
    // are 0.5 and just the skew is at fault.
    EXPECT_EQ(rec().errors[0].text, "layout: a skew of 90 degrees or more was clamped to 89.9");
}

TEST_F(LayoutFixture, a_floating_element_with_an_unknown_parent_is_still_a_root)
{
    layout_begin();
    LayoutElementDeclaration d = named("orphan", box(fixed(20), fixed(20)));
    d.floating.attach_to = LAYOUT_ATTACH_TO_ELEMENT_WITH_ID;
    d.floating.parent_id = id("nobody").id;
    d.background_color = {1, 2, 3, 255};
    leaf(d);
    EXPECT_EQ(end(), std::vector<std::string>({"rect 0 0 20 20"}));
    EXPECT_EQ(rec().count(LAYOUT_ERROR_FLOATING_PARENT_NOT_FOUND), 1);
    // One root for the layout itself and one for the orphan: the failed lookup does not turn it
    // into an ordinary child.
    EXPECT_EQ(context->layout_element_tree_roots.length, 2);
}

TEST_F(LayoutFixture, a_floating_child_inherits_a_higher_z_index_from_its_floating_ancestor)
{
    struct Case {
        // expected is the larger of the two: 5 against 1 gives 5, 5 against 7 gives 7, and -3
        // against -8 gives -3.
        i16 outer, inner, expected;
    } cases[] = {{5, 1, 5}, {5, 7, 7}, {-3, -8, -3}};
    for (const Case &c : cases) {
        layout_begin();
        LayoutElementDeclaration outer = box(fixed(10), fixed(10));
        outer.floating.attach_to = LAYOUT_ATTACH_TO_ROOT;
        outer.floating.z_index = c.outer;
        open(outer);
        LayoutElementDeclaration inner = box(fixed(5), fixed(5));
        inner.floating.attach_to = LAYOUT_ATTACH_TO_PARENT;
        inner.floating.z_index = c.inner;
        leaf(inner);
        close();
        // Roots are stored as they were opened: 0 is the layout's own, 1 outer, 2 inner.
        EXPECT_EQ(context->layout_element_tree_roots.items[2].z_index, c.expected) << c.outer << " " << c.inner;
        layout_end();
    }
}

TEST_F(LayoutFixture, a_corner_radius_alone_makes_a_shared_config_but_no_rectangle)
{
    layout_begin();
    LayoutElementDeclaration d = box(fixed(10), fixed(10));
    d.corner_radius = {3, 0, 0, 0};
    d.background_color = {255, 255, 255, 0};
    leaf(d);
    EXPECT_EQ(end().size(), 0u);
    const LayoutSharedElementConfig *shared =
        (const LayoutSharedElementConfig *)layout_find_element_config(element(1), LAYOUT_CONFIG_SHARED);
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(shared->corner_radius.top_left, 3);
    EXPECT_EQ(shared->background_color.r, 0); // alpha 0 does not bring its colour
    EXPECT_EQ(shared->opacity, 1);
}

TEST_F(LayoutFixture, configs_attach_in_a_fixed_order)
{
    static int image, custom;
    layout_begin();
    LayoutElementDeclaration d = box(fixed(10), fixed(10));
    // The fields are set in exactly the reverse of the order expected below, and one element asks
    // for seven config kinds at once.
    d.border.width = {1, 1, 1, 1, 0};
    d.clip.vertical = 1;
    d.custom_data = &custom;
    d.floating.attach_to = LAYOUT_ATTACH_TO_ROOT;
    d.aspect_ratio = 2;
    d.image_data = &image;
    d.background_color = {0, 0, 0, 1};
    leaf(d);
    const LayoutElementConfigSlice &configs = element(1)->element_configs;
    std::vector<u32> types;
    for (i32 i = 0; i < configs.length; i++)
        types.push_back(configs.internal_array[i].type);
    EXPECT_EQ(types, std::vector<u32>({LAYOUT_CONFIG_SHARED, LAYOUT_CONFIG_IMAGE, LAYOUT_CONFIG_ASPECT,
                                       LAYOUT_CONFIG_FLOATING, LAYOUT_CONFIG_CUSTOM, LAYOUT_CONFIG_CLIP,
                                       LAYOUT_CONFIG_BORDER}));
    layout_end();
}

TEST_F(LayoutFixture, elements_with_two_configs_each_keep_both_under_the_element_cap)
{
    layout_begin();
    for (i32 i = 0; i < 5000; i++) { // 10,000 configs under the 8,192-element cap
        LayoutElementDeclaration d = box(fixed(1), fit());
        d.background_color = {1, 2, 3, 255};
        d.aspect_ratio = 2;
        leaf(d);
    }
    LayoutRenderCommandArray out = layout_end();
    EXPECT_TRUE(rec().errors.empty()) << rec().errors.size() << " reports";
    ASSERT_EQ(out.length, 5000);
    // A config lost or mixed up on the way would show here as a wrong colour or a wrong height,
    // which is 1 / 2.
    for (i32 i = 0; i < out.length; i++) {
        const LayoutRenderCommand &c = out.internal_array[i];
        ASSERT_EQ(c.command_type, LAYOUT_COMMAND_RECTANGLE) << i;
        ASSERT_EQ(c.render_data.rectangle.background_color.b, 3) << i;
        ASSERT_EQ(c.bounding_box.height, 0.5f) << i; // from the aspect ratio
    }
}

// The config slots run out before the element cap: one capacity error per layout, the configs
// that fit stay, and an element whose floating config was left off stays an ordinary child,
// neither a tree root nor on the clip stack.
TEST_F(LayoutFixture, running_out_of_config_slots_reports_once_per_layout)
{
    static int image, custom;
    // 50 elements with six configs want 300 of the 256 slots. At most 42 elements can be complete,
    // as 42 x 6 = 252, so element 50 and the floating one after it find none left.
    init(64); // 256 config slots
    // The second turn shows that the limit of one report starts again with each layout.
    for (i32 frame = 0; frame < 2; frame++) {
        rec().errors.clear();
        layout_begin();
        for (i32 i = 0; i < 50; i++) { // six configs each
            LayoutElementDeclaration d = box(fixed(1), fixed(1));
            d.background_color = {1, 2, 3, 255};
            d.image_data = &image;
            d.aspect_ratio = 1;
            d.custom_data = &custom;
            d.clip.vertical = 1;
            d.border.width = {1, 1, 1, 1, 0};
            leaf(d);
        }
        LayoutElementDeclaration floating = named("floating", box(fixed(10), fixed(10)));
        floating.floating.attach_to = LAYOUT_ATTACH_TO_ROOT;
        leaf(floating);
        EXPECT_EQ(element(1)->element_configs.length, 6);
        EXPECT_EQ(element(50)->element_configs.length, 0);
        EXPECT_EQ(context->layout_element_tree_roots.length, 1);
        EXPECT_EQ(context->open_clip_element_stack.length, 0);
        layout_end();
        // The 50 boxes plus the floating element, which counts as a child without its floating
        // config.
        EXPECT_EQ(element(0)->child_count, 51);
        EXPECT_EQ(rec().countText("the element configs are full"), 1) << frame;
        EXPECT_EQ(rec().count(LAYOUT_ERROR_INTERNAL), 0) << frame;
    }
}

// --- measure cache ---------------------------------------------------------------------------

static std::vector<std::string> words_of(LayoutContext *context, const LayoutMeasureTextCacheItem *entry,
                                         const char *text)
{
    std::vector<std::string> out;
    // The words form a list linked by index into measured_words, and -1 ends it; the empty text
    // has no words at all.
    for (i32 w = entry->measured_words_start_index; w != -1; w = context->measured_words.items[w].next) {
        const LayoutMeasuredWord &word = context->measured_words.items[w];
        // Written as start+length:text=width, so one string comparison covers the offset, the
        // slice and the width. A newline appears as a word of length 0 and width 0.
        out.push_back(std::to_string(word.start_offset) + "+" + std::to_string(word.length) + ":" +
                      std::string(text + word.start_offset, (size_t)word.length) + "=" +
                      std::to_string((int)word.width));
    }
    return out;
}

TEST_F(LayoutFixture, texts_split_into_measured_words)
{
    struct Case {
        const char *text;
        std::vector<std::string> words;
        u8 newlines;
        // A space belongs to the word before it, but min_width leaves it out: "a b" has a first
        // word of 20, a total of 30 and a minimum of 10. With a newline, width is that of the
        // widest line, so "a\nb" gives 10 and not 20.
        f32 width, min_width;
    } cases[] = {
        {"a b", {"0+2:a =20", "2+1:b=10"}, 0, 30, 10},
        {"a\nb", {"0+1:a=10", "2+0:=0", "2+1:b=10"}, 1, 10, 10},
        {"\nab", {"1+0:=0", "1+2:ab=20"}, 1, 20, 20},
        {"\xE6\x97\xA5\xE6\x9C\xAC", {"0+3:\xE6\x97\xA5=30", "3+3:\xE6\x9C\xAC=30"}, 0, 60, 30}, // ideographs break
        {"x\xE3\x81", {"0+3:x\xE3\x81=30"}, 0, 30, 30}, // a cut sequence stays inside the text
        {"", {}, 0, 0, 0},
    };
    layout_begin();
    // Measuring by byte makes a three-byte ideograph 30 wide. In the cut case the lead byte
    // announces three bytes but two are left, so the word has to end at byte 3, where the string
    // ends.
    for (const Case &c : cases) {
        LayoutTextElementConfig config{};
        LayoutString s{0, (i32)strlen(c.text), c.text};
        LayoutMeasureTextCacheItem *entry = layout_measure_text_cached(&s, &config);
        EXPECT_EQ(words_of(context, entry, c.text), c.words) << c.text;
        EXPECT_EQ(entry->contains_newlines, c.newlines) << c.text;
        EXPECT_EQ(entry->unwrapped_dimensions.width, c.width) << c.text;
        EXPECT_EQ(entry->min_width, c.min_width) << c.text;
    }
    layout_end();
}

TEST_F(LayoutFixture, dynamic_texts_with_repeated_halves_measure_apart)
{
    layout_begin();
    LayoutTextElementConfig config{};
    // 16 equal characters make two equal 8-byte halves. A hash in which such halves cancel out
    // would give the dashes and the equals signs one entry, and the second text would never be
    // measured.
    LayoutString dashes{0, 16, "----------------"}, wide{0, 17, "-----------------"};
    LayoutString equals{0, 16, "================"};
    f32 a = layout_measure_text_cached(&dashes, &config)->unwrapped_dimensions.width;
    f32 b = layout_measure_text_cached(&wide, &config)->unwrapped_dimensions.width;
    EXPECT_EQ(a, 160);
    EXPECT_EQ(b, 170);
    EXPECT_EQ(rec().measured.back(), "-----------------");
    layout_measure_text_cached(&equals, &config);
    EXPECT_EQ(rec().measured.back(), "================"); // its own measurement, not the dashes'
    layout_end();
}

TEST_F(LayoutFixture, a_text_is_measured_once_and_kept_across_layouts)
{
    for (i32 frame = 0; frame < 3; frame++) {
        layout_begin();
        text("one two");
        text("one two");
        layout_end();
        // A space, then "one" and "two", on the first layout only.
        EXPECT_EQ(rec().measured.size(), 3u) << frame;
    }
    // Another font size is another entry.
    layout_begin();
    LayoutTextElementConfig big{};
    big.font_size = 20;
    text("one two", big);
    layout_end();
    EXPECT_EQ(rec().measured.size(), 6u);
}

TEST_F(LayoutFixture, an_entry_unused_for_three_layouts_is_evicted_when_its_bucket_is_walked)
{
    struct Case {
        // Layouts from the last use of "old" to the one that asks for it again, that one included.
        // At 2 the entry is still there, at 3 it is gone.
        i32 idleLayouts;
        bool remeasured;
    } cases[] = {{1, false}, {2, false}, {3, true}};
    for (const Case &c : cases) {
        init(64, 800, 600, 40); // one bucket: every text shares a chain
        layout_begin();
        text("old");
        layout_end();
        // Starts at 1 because the layout below is itself the last step: for 3, two empty layouts
        // run and the third asks. Empty layouts look up no text, so the entry ages without its
        // chain being walked.
        for (i32 i = 1; i < c.idleLayouts; i++) {
            layout_begin();
            layout_end();
        }
        layout_begin();
        text("new"); // walks the chain past "old"
        size_t before = rec().measured.size();
        text("old");
        EXPECT_EQ(rec().measured.size() > before, c.remeasured) << c.idleLayouts;
        layout_end();
    }
}

// A measure callback that asks for a cache clear in the middle of a measurement. As a free
// function it reaches the recorder through layout_recorder().
static void clear_cache_once()
{
    // Taken off first, so that the words measured after this one do not ask for another clear.
    layout_recorder().onMeasure = nullptr;
    layout_clear_text_measure_cache();
}

TEST_F(LayoutFixture, a_clear_from_inside_the_measure_callback_waits_for_the_next_measurement)
{
    layout_begin();
    text("keep");
    rec().onMeasure = clear_cache_once;
    text("other");
    EXPECT_EQ(context->measure_cache_reset_pending, 1);
    // Slot 0 is reserved, which is why two entries give 3, one gives 2 and the emptied map further
    // down still has length 1.
    EXPECT_EQ(context->measure_text_hash_map_internal.length, 3); // both entries still there
    size_t before = rec().measured.size();
    text("keep"); // the reset happens here, so it is measured again
    EXPECT_EQ(context->measure_cache_reset_pending, 0);
    EXPECT_EQ(context->measure_text_hash_map_internal.length, 2);
    EXPECT_GT(rec().measured.size(), before);
    layout_end();

    // Outside a measurement the cache empties at once.
    layout_clear_text_measure_cache();
    EXPECT_EQ(context->measure_text_hash_map_internal.length, 1);
    EXPECT_EQ(context->measured_words.length, 0);
}

TEST_F(LayoutFixture, a_full_word_store_reports_once_and_measures_zero)
{
    init(64, 800, 600, 8); // 7 words fit
    layout_begin();
    // Ten words each, more than even an empty store can hold, so both texts fail and still make
    // one report between them.
    text("a b c d e f g h i j");
    text("k l m n o p q r s t");
    EXPECT_EQ(element(1)->dimensions.width, 0);
    EXPECT_EQ(element(1)->dimensions.height, 0);
    layout_end();
    EXPECT_EQ(rec().count(LAYOUT_ERROR_WORD_CACHE_FULL), 1);
    // A cleared cache has room again.
    layout_clear_text_measure_cache();
    layout_begin();
    text("a b");
    EXPECT_EQ(element(1)->dimensions.width, 30);
    layout_end();
}

TEST_F(LayoutFixture, a_missing_measure_function_reports_once_and_measures_zero)
{
    layout_set_measure_text_function(nullptr, nullptr);
    layout_begin();
    text("a");
    text("b");
    EXPECT_EQ(element(1)->dimensions.width, 0);
    layout_end();
    EXPECT_EQ(rec().count(LAYOUT_ERROR_MEASURE_FUNCTION_MISSING), 1);
    // Compared by length: the recorded text must end where the message ends, neither cut short nor
    // run on.
    EXPECT_EQ(rec().errors[0].text.size(), strlen(LAYOUT_TEXT_MEASURE_MISSING.chars));
}

TEST(LayoutHash, string_contents_hash_spreads_over_blocks)
{
    // Equal texts hash equal; one byte changed in either 8-byte lane, or in a later block,
    // changes the hash; the empty text takes only the final mix.
    const char *base = "0123456789abcdefXYZ";
    // 19 bytes are one 16-byte block, read as two 8-byte lanes, and a tail of three. The texts
    // below change byte 18 in the tail, byte 0 in the first lane and byte 15 in the second, then
    // drop the last byte.
    u64 h = layout_hash_string_contents(base, 19);
    EXPECT_EQ(h, layout_hash_string_contents("0123456789abcdefXYZ", 19));
    EXPECT_NE(h, layout_hash_string_contents("0123456789abcdefXYz", 19));
    EXPECT_NE(h, layout_hash_string_contents("1123456789abcdefXYZ", 19));
    EXPECT_NE(h, layout_hash_string_contents("0123456789abcdeFXYZ", 19));
    EXPECT_NE(h, layout_hash_string_contents(base, 18));
    // Texts whose two 8-byte halves match must not all meet at one value.
    EXPECT_NE(layout_hash_string_contents("", 0), layout_hash_string_contents("\0", 1));
    EXPECT_NE(layout_hash_string_contents("----------------", 16), layout_hash_string_contents("================", 16));
    EXPECT_NE(layout_hash_string_contents("abcdefgh", 8) ^ layout_hash_string_contents("abcdefghabcdefgh", 16), 0u);
}

TEST_F(LayoutFixture, a_deferred_reset_between_declaration_and_pass_still_wraps_from_fresh_words)
{
    layout_begin();
    open(box(fixed(100), fit(), LAYOUT_TOP_TO_BOTTOM));
    text("one\ntwo");
    rec().onMeasure = clear_cache_once; // deferred: "three four" is being measured
    text("three four");
    text("x y z"); // the reset runs here and the words of "one\ntwo" are reused
    close();
    // Wrapping happens at the end of the layout, after the reset. Word indexes kept from the
    // declaration of "one\ntwo" would by then lead to another text's words, so each line here must
    // show its own text.
    EXPECT_EQ(end(), std::vector<std::string>({"text 0 0 30 20 'one'", "text 0 20 30 20 'two'",
                                               "text 0 40 100 20 'three four'", "text 0 60 50 20 'x y z'"}));
}

TEST_F(LayoutFixture, more_word_buckets_than_entries_stay_inside_the_bucket_array)
{
    // The bucket count has to be held to the 64 that exist, or a hash falling in buckets 64 to 127
    // would index past the array.
    init(64, 800, 600, 4096); // 4096 / 32 = 128 buckets, but only 64 exist
    layout_begin();
    for (i32 i = 0; i < 40; i++) {
        std::string s = "t" + std::to_string(i);
        LayoutTextElementConfig config{};
        LayoutString text{0, (i32)s.size(), s.c_str()};
        EXPECT_EQ(layout_measure_text_cached(&text, &config)->unwrapped_dimensions.width, 10.0f * (f32)s.size());
    }
    layout_end();
    EXPECT_TRUE(rec().errors.empty());
}

TEST_F(LayoutFixture, an_anonymous_floating_element_does_not_take_its_next_siblings_id)
{
    for (i32 attach_to : {LAYOUT_ATTACH_TO_PARENT, LAYOUT_ATTACH_TO_ELEMENT_WITH_ID, LAYOUT_ATTACH_TO_ROOT}) {
        layout_begin();
        open(named("panel", box(fit(), fit())));
        LayoutElementDeclaration popup = box(fixed(10), fixed(10));
        popup.floating.attach_to = attach_to;
        popup.floating.parent_id = id("panel").id;
        leaf(popup);
        // Also without a name and declared right after the popup: if both took their id from the
        // same child position, they would be reported as duplicates.
        leaf(box(fixed(5), fixed(5)));
        close();
        layout_end();
        EXPECT_EQ(rec().count(LAYOUT_ERROR_DUPLICATE_ID), 0) << attach_to;
        // Index 2 is the popup, after the root and the panel. Its id is the same in all three
        // turns, whatever it is attached to.
        EXPECT_EQ(element(2)->id, layout_hash_string(LAYOUT_STRING("layout_floating"), 1, 0).id);
    }
}
