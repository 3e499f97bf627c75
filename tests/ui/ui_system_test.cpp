// The UI system without a device: creation settings and their defaults, the inert system,
// the frame's order of work, the frame allocator and the error reports.
#include "engine/ui/ui_widgets.h"
#include "os/os_file.h"
#include "support/log_watch.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"
#include "ui/ui_fixture.h"

#include <math.h>
#include <stdlib.h>

#include <algorithm>

// Drives the UI system through creation, frames and error reports, and checks the fields, commands
// and log lines that result. create() has to come first, elements are declared between begin() and
// ui_end_frame(), and the commands are read after that. Some effects need more than one frame: the
// pointer is tested against an earlier layout, and animation slots expire later. Warnings are
// remembered in the system, so the tests that check for repeats run several frames on the same
// one.
TEST_F(UITest, null_description_takes_every_default)
{
    ui_window_fake().metrics = JxWindowMetrics{1280, 720, 1.5f, 2.0f, 0, 0, 0, 0};
    create();
    ASSERT_TRUE(ui->initialised);
    EXPECT_EQ(ui->quads.capacity, 8192u);
    EXPECT_EQ(ui->quads.ceiling, 32768u);
    EXPECT_EQ(ui->glyphs.capacity, 1024u);
    EXPECT_EQ(ui->glyphs.ceiling, 32768u);
    EXPECT_EQ(ui->clip_paths.capacity, 256u);
    EXPECT_EQ(ui->paints.capacity, 256u);
    EXPECT_EQ(ui->glyph_staging_capacity, 1024u);
    EXPECT_EQ(ui->font_slot_count, 32u);
    EXPECT_EQ(ui->font_page_budget, 25165824u);
    EXPECT_EQ(ui->layout->max_element_count, 8192);
    EXPECT_EQ(ui->layout->max_measure_text_cache_word_count, 65536);
    EXPECT_EQ(ui->anim.count, 1024u);
    EXPECT_EQ(ui->anim.frame, 1u);
    EXPECT_EQ(ui->width, 1280u);
    EXPECT_EQ(ui->height, 720u);
    EXPECT_EQ(ui->pixel_ratio, 1.5f);
    EXPECT_EQ(ui->color_format, GPU_TEXTURE_FORMAT_RGBA8);
    EXPECT_EQ(ui->default_font, 0u) << "no asset system, no default font";

    // The cache sits under the test's own per-user data folder.
    const char *data_home = getenv("XDG_DATA_HOME");
    ASSERT_NE(data_home, nullptr);
    char expected[512];
    ASSERT_GT(os_app_data_dir("fontcache", expected, sizeof expected), 0u);
    EXPECT_STREQ(ui->font_cache_dir, expected);
    EXPECT_EQ(std::string(ui->font_cache_dir).rfind(data_home, 0), 0u);
}

TEST_F(UITest, settings_are_clamped)
{
    struct Case {
        const char *what;
        UIInitDesc desc;
        i32 elements;
        u32 glyphs, glyph_ceiling, staging, quads;
    } cases[] = {
        {"max_elements 100 is raised", {.max_elements = 100}, 2048, 1024, 32768, 1024, 8192},
        {"max_elements above the floor is kept", {.max_elements = 3000}, 3000, 1024, 32768, 1024, 8192},
        {"initial_glyphs above max_glyphs is cut",
         {.max_glyphs = 16384, .initial_glyphs = 50000}, 8192, 16384, 16384, 1024, 8192},
        {"a small ceiling caps the staging too", {.max_glyphs = 500}, 8192, 500, 500, 500, 8192},
        {"initial quads above the ceiling is cut",
         {.max_quad_instances = 100, .initial_quad_instances = 200}, 8192, 1024, 32768, 1024, 100},
    };
    // Fields left out of a description are zero and take their defaults, so each row shows one
    // limit at work. 100 elements rise to the floor of 2048. 50000 initial glyphs drop to the
    // ceiling of 16384. A ceiling of 500 also pulls down the default start of 1024 and the staging
    // size, so neither exceeds what the buffer may grow to.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        create(&c.desc);
        ASSERT_TRUE(ui->initialised);
        EXPECT_EQ(ui->layout->max_element_count, c.elements);
        EXPECT_EQ(ui->glyphs.capacity, c.glyphs);
        EXPECT_EQ(ui->glyphs.ceiling, c.glyph_ceiling);
        EXPECT_EQ(ui->glyph_staging_capacity, c.staging);
        EXPECT_EQ(ui->quads.capacity, c.quads);
    }
}

TEST_F(UITest, font_cache_folder_is_taken_whole_or_not_at_all)
{
    // 600 bytes cannot fit the 511 the folder name may have. A shortened path would name a
    // different folder, so the whole setting is dropped.
    std::string long_dir(600, 'd');
    long_dir[0] = '/';
    struct Case {
        const char *what;
        const char *given;
        const char *expected;
        u32 warns;
    } cases[] = {
        {"given", "/tmp/fonts", "/tmp/fonts", 0},
        {"empty means no cache", "", "", 0},
        {"too long is refused, never cut", long_dir.c_str(), "", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        LogWatch log;
        UIInitDesc d{.font_cache_dir = c.given};
        create(&d);
        EXPECT_STREQ(ui->font_cache_dir, c.expected);
        EXPECT_EQ(log.count("font cache folder longer than 511 bytes; the font cache is off"), c.warns);
    }
}

TEST_F(UITest, per_user_folder_too_long_leaves_the_cache_off)
{
    TempFolder temp;
    // A base that fits the platform's 512 bytes, but not with the program and "fontcache".
    std::string deep = temp.path();
    while (deep.size() < 440) deep += "/" + std::string(60, 'x');
    // The loop adds 61 bytes at a time and this last part fills the path up to 500. Adding
    // "/fontcache" makes 510, and the program's folder between them takes it past 511.
    deep += "/" + std::string(500 - deep.size() - 1, 'y');
    ScopedEnv data_home("XDG_DATA_HOME", deep.c_str());
    LogWatch log;
    create();
    EXPECT_STREQ(ui->font_cache_dir, "");
    EXPECT_EQ(log.count("ui: font cache folder longer than 511 bytes; the font cache is off"), 1u) << log.text();
}

TEST_F(UITest, without_layout_memory_the_system_is_inert)
{
    ui_test_fail_layout_arena(true);
    LogWatch log;
    create();
    // Creation still returns a system when the layout arena fails, only without the initialised
    // mark and the layout. The frame calls below have to stop before they use the null layout.
    EXPECT_EQ(log.count("ui: no memory for the layout engine"), 1u);
    ASSERT_NE(ui, nullptr);
    EXPECT_FALSE(ui->initialised);
    EXPECT_EQ(ui->layout, nullptr);

    // Frame calls do nothing: no context is made current and no frame is counted.
    begin();
    EXPECT_EQ(ui->frame, 0u);
    ui_end_frame(ui);
    EXPECT_EQ(ui->commands.length, 0);
    ui_begin_frame(nullptr, &input, 0.1f);
    ui_end_frame(nullptr);
}

TEST_F(UITest, second_end_frame_does_nothing)
{
    create();
    begin();
    box(id("a"), 10, 10);
    ui_end_frame(ui);
    ASSERT_EQ(commands(LAYOUT_COMMAND_RECTANGLE).size(), 0u); // no background: nothing drawn
    // Comparing length and address shows that the second call left the finished array alone,
    // instead of closing a layout that is no longer open.
    i32 length = ui->commands.length;
    LayoutRenderCommand *array = ui->commands.internal_array;
    ui_end_frame(ui);
    EXPECT_EQ(ui->commands.length, length);
    EXPECT_EQ(ui->commands.internal_array, array);
    EXPECT_TRUE(ui->frame_ended);

    // The next frame ends again even though no renderer cleared the flag.
    begin();
    UIElementDesc d{.id = id("b"),
                    .width = {5, 5, LAYOUT_SIZING_FIXED},
                    .height = {5, 5, LAYOUT_SIZING_FIXED},
                    .background = {1, 2, 3, 255}};
    layout_open_element();
    ui_configure_element(&d);
    layout_close_element();
    ui_end_frame(ui);
    EXPECT_EQ(commands(LAYOUT_COMMAND_RECTANGLE).size(), 1u);
}

TEST_F(UITest, text_outlives_the_callers_scratch)
{
    create();
    begin();
    TempScope scope = temp_scope_begin(scratch_arena(nullptr));
    char *text = (char *)arena_alloc(scope.arena, 16, 1, 0);
    memcpy(text, "wind 12 kt", 10);
    UITextDesc t{.size = 10};
    ui_text_element(String{text, 10}, &t);
    ui_end_frame(ui);
    // Overwriting the buffer before the text is read proves that the characters were copied; a
    // command that still pointed here would read as ten # signs. The write comes before
    // temp_scope_end, while the memory is still owned.
    memset(text, '#', 10);
    temp_scope_end(scope);

    std::vector<LayoutRenderCommand> texts = commands(LAYOUT_COMMAND_TEXT);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(text_of(texts[0]), "wind 12 kt");
    EXPECT_EQ(texts[0].render_data.text.string_contents.base_chars,
              texts[0].render_data.text.string_contents.chars);
}

TEST_F(UITest, frame_alloc_is_zeroed_aligned_and_falls_back_to_scratch)
{
    create();
    begin();
    // 24 is not a multiple of 16, so the next block can be aligned only if the allocator rounds
    // up: it starts at least 32 bytes after this one.
    u8 *a = (u8 *)ui_frame_alloc(24);
    u8 *b = (u8 *)ui_frame_alloc(1);
    EXPECT_EQ((uintptr_t)a % 16, 0u);
    EXPECT_EQ((uintptr_t)b % 16, 0u);
    EXPECT_TRUE(a >= ui->frame_arena->buffer && a < ui->frame_arena->buffer + ui->frame_arena->position);
    for (u32 i = 0; i < 24; i++) EXPECT_EQ(a[i], 0);
    ui_end_frame(ui);

    // ui_frame_alloc takes no system argument and finds the frame arena through the current layout
    // context. With none set it still returns memory, from the scratch arena.
    layout_set_current_context(nullptr);
    Arena *scratch = scratch_arena(nullptr);
    u8 *c = (u8 *)ui_frame_alloc(8);
    EXPECT_TRUE(c >= scratch->buffer && c < scratch->buffer + scratch->position);
}

TEST_F(UITest, animation_slot_is_freed_three_frames_after_its_last_use)
{
    create();
    LayoutElementId knob = id("knob");
    // This repeats how a slot's key is derived from the element id. If the two drift apart, the
    // assertion after the first frame fails, rather than the last check passing on a slot that was
    // never found.
    u32 key = knob.id * 0x9E3779B1u + 3;
    auto held = [&] {
        for (u32 i = 0; i < ui->anim.count; i++)
            if (ui->anim.slots[i].key == key) return true;
        return false;
    };
    begin(); // frame F
    ui_animate(ui, &knob, 1);
    ui_end_frame(ui);
    ASSERT_TRUE(held());
    begin(); // F + 1
    EXPECT_TRUE(held());
    ui_end_frame(ui);
    // Nothing animates the knob after frame F. Its slot survives two frames without use and is
    // gone once frame F + 3 has begun, so each check follows begin().
    begin(); // F + 2
    EXPECT_TRUE(held());
    ui_end_frame(ui);
    begin(); // F + 3
    EXPECT_FALSE(held());
    ui_end_frame(ui);
}

TEST_F(UITest, pointer_and_size_follow_the_window_each_frame)
{
    create();
    ui_window_fake().metrics.width = 1024;
    ui_window_fake().metrics.height = 512;
    pointer(5, 5, false);
    begin();
    box(id("hot"), 20, 20);
    ui_end_frame(ui);
    EXPECT_EQ(ui->width, 1024u);
    EXPECT_EQ(ui->layout->layout_dimensions.width, 1024.0f);
    // Hovering is tested against boxes already laid out, so the box declared in the first frame
    // can be hit from the second on. The pointer at (5, 5) lies inside its 20 pixel square.
    begin();
    EXPECT_TRUE(layout_pointer_over(id("hot")));
    ui_end_frame(ui);
    // A null input keeps the pointer where it was.
    ui_begin_frame(ui, nullptr, 0.016f);
    EXPECT_TRUE(layout_pointer_over(id("hot")));
    ui_end_frame(ui);
}

// ---- Reports ---------------------------------------------------------------------------------

TEST_F(UITest, duplicate_id_is_reported_once_per_id)
{
    create();
    for (u32 frame = 0; frame < 3; frame++) {
        LogWatch log;
        begin();
        box(id("name"), 10, 10);
        box(id("name"), 10, 10);
        ui_end_frame(ui);
        EXPECT_EQ(log.count("ui: duplicate id 0x"), frame == 0 ? 1u : 0u) << "frame " << frame;
        EXPECT_EQ(log.count("ui_id(\"name\") declared twice in one frame;"), frame == 0 ? 1u : 0u);
    }
}

// Two names with one hash, found by brute force over short names.
static std::pair<std::string, std::string> colliding_names()
{
    std::vector<std::pair<u32, u32>> seen;
    auto name = [](u32 n) { return "n" + std::to_string(n); };
    // With 400000 names and 32 bits, about n² / 2 / 2³² = 18 equal pairs are to be expected if the
    // hash spreads evenly.
    for (u32 n = 0; n < 400000; n++) {
        std::string s = name(n);
        seen.push_back({layout_hash_string(LayoutString{0, (i32)s.size(), s.c_str()}, 0, 0).id, n});
    }
    // Sorting by hash puts equal hashes next to each other, so comparing neighbours finds a pair
    // without testing all combinations.
    std::sort(seen.begin(), seen.end());
    for (size_t i = 1; i < seen.size(); i++)
        if (seen[i].first == seen[i - 1].first) return {name(seen[i - 1].second), name(seen[i].second)};
    return {};
}

TEST_F(UITest, hash_collision_names_both_ids)
{
    auto [a, b] = colliding_names();
    ASSERT_FALSE(a.empty()) << "no colliding pair among the names tried";
    create();
    LogWatch log;
    begin();
    box(id(a.c_str()), 10, 10);
    box(id(b.c_str()), 10, 10);
    ui_end_frame(ui);
    EXPECT_EQ(log.count("ui: id hash collision 0x"), 1u) << log.text();
    EXPECT_EQ(log.count("ui_id(\"" + a + "\")"), 1u);
    EXPECT_EQ(log.count("ui_id(\"" + b + "\")"), 1u);
}

TEST_F(UITest, skew_over_ninety_degrees_warns_once)
{
    create();
    // The tangent of the skew angle has no bound at 90 degrees and changes sign beyond it, so 120
    // cannot be used as given.
    UITransform skewed{.enabled = 1, .skew_x = 120};
    for (u32 frame = 0; frame < 2; frame++) {
        LogWatch log;
        begin();
        box(id("tilted"), 10, 10, skewed);
        ui_end_frame(ui);
        EXPECT_EQ(log.count("ui: ui_id(\"tilted\") declares a skew of 90 degrees or more; clamped to 89.9"),
                  frame == 0 ? 1u : 0u)
            << log.text();
    }
}

TEST_F(UITest, other_layout_errors_are_logged_with_kind_and_text)
{
    create();
    LogWatch log;
    LayoutErrorData e{};
    e.error_type = LAYOUT_ERROR_PERCENT_OVER_ONE;
    e.error_text = LAYOUT_STRING("too much");
    e.user_data = ui;
    ui_layout_error_handler(&e);
    EXPECT_EQ(log.count("layout: type=6 text=too much"), 1u);
}

// A size from the HUD's arithmetic is clamped in the commands and said once, as a warning:
// an ERROR line every frame would bury the log.
TEST_F(UITest, a_nan_size_is_warned_once_and_never_logged_as_an_error)
{
    create();
    // Here one LogWatch covers all three frames, so a count of 1 means once in total. Counting the
    // bare words WARN and ERROR also rules out any further warning or error line.
    LogWatch log;
    for (u32 frame = 0; frame < 3; frame++) {
        begin();
        UIElementDesc d{};
        d.id = id("nan");
        d.width = UISizingAxis{NAN, 0, LAYOUT_SIZING_PERCENT};
        d.height = UISizingAxis{10, 10, LAYOUT_SIZING_FIXED};
        d.background = UIColor{1, 2, 3, 255};
        layout_open_element();
        ui_configure_element(&d);
        layout_close_element();
        ui_end_frame(ui);
    }
    EXPECT_EQ(log.count("WARN"), 1u) << log.text();
    EXPECT_EQ(log.count("layout: a NaN, infinite or negative size or position"), 1u) << log.text();
    EXPECT_EQ(log.count("ERROR"), 0u) << log.text();
}

TEST_F(UITest, ids_are_described_by_how_they_were_made)
{
    create();
    Allocator al;
    arena_allocator(&al, ui->frame_arena);
    LayoutString name = LAYOUT_STRING("gauge");
    LayoutElementId plain = layout_hash_string(name, 0, 0);
    // The third argument is the seed. An offset hashed with 0x9E3779B9 reads as ui_idi, while
    // another seed, such as 0x1234, reads as scoped to a parent.
    LayoutElementId indexed = layout_hash_string(name, 3, 0x9E3779B9u);
    LayoutElementId scoped = layout_hash_string(name, 3, 0x1234u);
    LayoutElementId anonymous{0xAB, 0, 0, {}};
    struct Case {
        LayoutElementId id;
        const char *text;
    } cases[] = {
        {plain, "ui_id(\"gauge\")"},
        {indexed, "ui_idi(\"gauge\", 3)"},
        {scoped, "\"gauge\"[3] (parent-scoped)"},
    };
    for (const Case &c : cases) {
        String s = ui_describe_id(&c.id, &al);
        EXPECT_EQ(std::string(s.value, s.len), c.text);
    }
    String s = ui_describe_id(&anonymous, &al);
    EXPECT_EQ(std::string(s.value, s.len).rfind("<anonymous 0x", 0), 0u);
}

TEST_F(UITest, warn_once_set_remembers_every_id_through_growth)
{
    create();
    UIWarnOnceSet set{};
    // Multiples of 64 share a home slot at every size up to 4096: long probe chains.
    for (u32 i = 1; i <= 300; i++) EXPECT_TRUE(ui_warn_once(ui, &set, i * 64)) << i;
    for (u32 i = 1; i <= 300; i++) EXPECT_FALSE(ui_warn_once(ui, &set, i * 64)) << i;
    // Zero has to work as an id too, even though the set itself starts out zeroed; it becomes the
    // 301st entry.
    EXPECT_TRUE(ui_warn_once(ui, &set, 0));
    EXPECT_FALSE(ui_warn_once(ui, &set, 0));
    EXPECT_EQ(set.count, 301u);
    // mask + 1 is the number of slots. At least half of them stay empty, 602 slots or more for 301
    // ids, so a probe for an absent id can end at a gap.
    EXPECT_GE(set.mask + 1, 2 * set.count);
}
