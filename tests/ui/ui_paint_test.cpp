// Paint records, backdrop jobs and pass splits of the post-layout pass, on the CPU.
#include "engine/ui/ui_paint.h"
#include "engine/ui/ui_stages.h"
#include "support/log_watch.h"
#include "ui/ui_commands.h"
#include "ui/ui_fixture.h"

#include <math.h>
#include <vector>

// Checks how the post-layout pass turns gradients, paint layers and blurred backdrops into paint
// records, atlas jobs and pass splits. The first tests call the gradient conversion directly. The
// fixture tests build a command array by hand, run the pass over it, then read the outcome from
// the UI system and from the element extensions the commands point at, so both have to stay in
// place until the checks are done. The last test adds the render walk, which consumes the splits
// that the pass left behind.
static UIGradient gradient(u32 kind, f32 angle, std::vector<UIGradientStop> stops)
{
    UIGradient g{};
    g.kind = kind;
    g.angle = angle;
    g.stop_count = (u32)stops.size();
    for (size_t i = 0; i < stops.size() && i < 4; i++) g.stops[i] = stops[i];
    return g;
}

static const UIColor k_red{255, 0, 0, 255}, k_blue{0, 0, 255, 128};

TEST(UIPaintFromGradient, linear_direction_length_and_stops)
{
    struct Case {
        f32 angle;
        f32 p0, p1;
        f32 dx, dy, half, s0, s1;
    } cases[] = {
        {90, 0.0f, 1.0f, 1, 0, 100, 0, 200},
        {0, 0.0f, 1.0f, 0, -1, 50, 0, 100},
        {90, 0.8f, 0.2f, 1, 0, 100, 160, 160}, // out of order: raised to the one before
    };
    // The last two arguments are half extents, so the box is 200 by 100. At 90 degrees the
    // gradient line is 200 pixels long and position 1.0 becomes 200; at 0 degrees it points up
    // over 100 pixels. In the third case 0.8 gives 160, while 0.2 would give 40 and is raised to
    // 160.
    for (const Case &c : cases) {
        UIGradient g = gradient(1, c.angle, {{c.p0, k_red}, {c.p1, k_blue}});
        UIPaintRecord r = ui_paint_from_gradient(&g, 1.0f, 100, 50);
        EXPECT_NEAR(r.shape[0], c.dx, 1e-5f) << c.angle;
        EXPECT_NEAR(r.shape[1], c.dy, 1e-5f) << c.angle;
        EXPECT_NEAR(r.shape[2], c.half, 1e-3f) << c.angle;
        EXPECT_NEAR(r.stops[0], c.s0, 1e-3f) << c.angle;
        EXPECT_NEAR(r.stops[1], c.s1, 1e-3f) << c.angle;
        EXPECT_NEAR(r.stops[3], c.s1, 1e-3f) << "later slots repeat the last stop";
        EXPECT_NEAR(r.info[3], c.s1, 1e-3f);
        EXPECT_EQ(r.info[2], 2.0f);
    }
}

TEST(UIPaintFromGradient, radial_radii)
{
    struct Case {
        u32 circle, size;
        f32 rx, ry;
    } cases[] = {
        {1, 0, 50, 50},
        {1, 1, sqrtf(100 * 100 + 50 * 50), sqrtf(100 * 100 + 50 * 50)},
        {1, 2, 100, 100},
        {0, 1, 100 * sqrtf(2), 50 * sqrtf(2)},
        {0, 0, 100, 50},
    };
    // The centre defaults to the middle of the box. A circle then takes the shorter half extent
    // for size 0, the distance to a corner for size 1 (about 111.8) and the longer half extent for
    // size 2. The size 1 ellipse stretches both half extents by the square root of 2, which takes
    // it through the corners.
    for (const Case &c : cases) {
        UIGradient g = gradient(2, 0, {{0, k_red}, {1, k_blue}});
        g.radial_circle = c.circle;
        g.radial_size = c.size;
        UIPaintRecord r = ui_paint_from_gradient(&g, 1.0f, 100, 50);
        EXPECT_NEAR(r.shape[2], c.rx, 1e-3f) << c.circle << " " << c.size;
        EXPECT_NEAR(r.shape[3], c.ry, 1e-3f) << c.circle << " " << c.size;
        EXPECT_NEAR(r.stops[1], c.rx, 1e-3f) << "stops scale with the x radius";
        EXPECT_EQ(r.info[0], 2.0f);
    }
    UIGradient g = gradient(2, 0, {{0, k_red}});
    g.radial_center_given = 1;
    g.radial_center_x = 0.0f;
    g.radial_center_y = 0.0f;
    // With no extent and the centre at the origin, each distance that could serve as a radius is
    // zero; the floor keeps a division by the radius finite.
    UIPaintRecord corner = ui_paint_from_gradient(&g, 1.0f, 0.0f, 0.0f);
    EXPECT_GE(corner.shape[2], 0.0001f) << "a zero box still has a radius";
    EXPECT_GE(corner.shape[3], 0.0001f);
}

TEST(UIPaintFromGradient, one_stop_fills_every_slot_premultiplied)
{
    UIGradient g = gradient(1, 90, {{0.25f, {255, 128, 0, 510}}});
    g.flag = 1;
    g.stop_offsets[0] = 4.0f;
    UIPaintRecord r = ui_paint_from_gradient(&g, 2.0f, 100, 50);
    for (const f32 *c : {r.stop0, r.stop1, r.stop2, r.stop3}) {
        EXPECT_FLOAT_EQ(c[0], 1.0f) << "alpha is clamped to 255 before premultiplying";
        EXPECT_NEAR(c[1], 128.0f / 255.0f, 1e-6f);
        EXPECT_FLOAT_EQ(c[3], 1.0f);
    }
    // The pixel offset is multiplied by the scale argument and added to the fractional position:
    // 0.25 of 200 pixels is 50, plus 4 times 2 makes 58.
    for (f32 p : r.stops) EXPECT_NEAR(p, 200 * 0.25f + 2 * 4, 1e-4f);
    EXPECT_EQ(r.info[2], 1.0f);
    EXPECT_EQ(r.repeat[2], 1.0f);
}

struct UIPaintTest : UITest {
    void SetUp() override
    {
        UITest::SetUp();
        create();
        ASSERT_TRUE(ui->initialised);
        ui->width = 640;
        ui->height = 480;
        ui->pixel_ratio = 1.0f;
    }
    LayoutRenderCommand rect(f32 x, f32 y, f32 w, f32 h, UIElementExt *ext = nullptr)
    {
        LayoutRenderCommand c = ui_test_command(LAYOUT_COMMAND_RECTANGLE, x, y, w, h);
        c.render_data.rectangle.background_color = LayoutColor{255, 0, 0, 255};
        c.user_data = ext;
        return c;
    }
    static UIElementExt blurred(f32 blur)
    {
        UIElementExt x = ui_test_extension();
        x.backdrop = 1;
        x.backdrop_blur = blur;
        x.backdrop_opacity = 1.0f;
        return x;
    }
    void run(std::vector<LayoutRenderCommand> &cmds)
    {
        ui->commands = LayoutRenderCommandArray{(i32)cmds.size(), (i32)cmds.size(), cmds.data()};
        ui_post_layout_pass(ui);
    }
};

TEST_F(UIPaintTest, a_layer_tile_is_placed_in_the_free_space_inside_the_borders)
{
    UIPaintLayerList layers{};
    layers.count = 1;
    layers.layers[0].gradient = gradient(1, 90, {{0, k_red}, {1, k_blue}});
    layers.layers[0].tile_width = layers.layers[0].tile_height = 50;
    layers.layers[0].position_x = layers.layers[0].position_y = 1;
    layers.layers[0].repeat = 0;
    layers.layers[1].gradient = gradient(0, 0, {{0, k_red}}); // no kind: no record
    UIElementExt x = ui_test_extension();
    x.paint_layers = &layers;
    x.border_width = LayoutBorderWidth{10, 10, 10, 10, 0};
    std::vector<LayoutRenderCommand> cmds = {rect(0, 0, 200, 100, &x)};
    run(cmds);
    ASSERT_EQ(ui->paint_record_count, 1u);
    const UIPaintRecord &r = ui->paint_records[0];
    // The borders leave 180 by 80 inside, so a 50 pixel tile has 130 by 30 of free space. Position
    // 1 takes all of it, counted from the inner edge: 10 + 130 = 140 and 10 + 30 = 40.
    EXPECT_FLOAT_EQ(r.tile[0], 140);
    EXPECT_FLOAT_EQ(r.tile[1], 40);
    EXPECT_FLOAT_EQ(r.tile[2], 50);
    EXPECT_FLOAT_EQ(r.tile[3], 50);
    EXPECT_EQ(r.repeat[3], 3.0f) << "a zero layer mode repeats nothing";
    // paint_flags is a bit set: in these tests a plain gradient gives 1, layers give 2, and a
    // backdrop with a gradient gives 5, so the backdrop adds 4.
    EXPECT_EQ(x.paint_flags, 2u);
    EXPECT_EQ(x.paint_layer_count, 1u);
    EXPECT_EQ(x.command_index, 0);
}

TEST_F(UIPaintTest, a_backdrop_and_a_gradient_give_two_records_backdrop_first)
{
    UIElementExt x = blurred(12);
    x.backdrop_opacity = 0.5f;
    x.gradient = gradient(1, 90, {{0, k_red}, {1, k_blue}});
    UIElementExt plain = ui_test_extension();
    plain.gradient = gradient(2, 0, {{0, k_red}});
    std::vector<LayoutRenderCommand> cmds = {rect(0, 0, 50, 50, &plain), rect(100, 100, 200, 100, &x)};
    run(cmds);
    ASSERT_EQ(ui->paint_record_count, 3u);
    EXPECT_EQ(x.paint_flags, 5u);
    EXPECT_EQ(x.first_paint, 1u);
    const UIPaintRecord &b = ui->paint_records[1];
    EXPECT_EQ(b.info[0], 3.0f);
    EXPECT_EQ(b.info[1], 0.5f);
    EXPECT_EQ(ui->paint_records[2].info[0], 1.0f);
    // The sampling fields map the element's target pixels onto its atlas rectangle.
    ASSERT_EQ(ui->backdrop_job_count, 1u);
    const UIBackdropJob &j = ui->backdrop_jobs[0];
    f32 h = (f32)ui->backdrop_atlas_height;
    EXPECT_EQ(ui->backdrop_atlas_height, 256u);
    EXPECT_NEAR(100 * b.stop0[0] + b.stop0[2], (f32)j.atlas_x / 2048, 1e-6f);
    EXPECT_NEAR(100 * b.stop0[1] + b.stop0[3], (f32)j.atlas_y / h, 1e-6f);
    // The right sampling limit sits on the centre of the last texel column: blur 12 reduces 200
    // pixels to 50, giving 49.5 / 2048. A linear fetch there takes nothing from beyond the
    // rectangle's right edge.
    EXPECT_NEAR(b.stop1[2], ((f32)j.atlas_width - 0.5f) / 2048, 1e-6f);
    EXPECT_EQ(plain.paint_flags, 1u);
}

TEST_F(UIPaintTest, blur_radius_picks_factor_and_sigma)
{
    struct Case {
        f32 blur, width;
        u32 factor;
        f32 sigma;
        u32 atlas_width, atlas_height;
    } cases[] = {
        {12, 200, 4, sqrtf(9 - 15.0f / 192 - 1.0f / 6), 50, 25},
        {2, 200, 1, 2, 200, 100},
        {1, 3000, 2, 0.2f, 1500, 50}, // wider than the atlas: halved, spread floor 0.04
    };
    // Blur 12 is reduced by 4, so the squared spread starts at (12 / 4)² = 9; the two terms taken
    // off leave 8.755, a sigma near 2.96. Blur 2 is not reduced and keeps its sigma. The 3000
    // pixel panel is halved to fit 2048 columns, and the root of its 0.04 floor is the expected
    // 0.2.
    for (const Case &c : cases) {
        ui->width = 4000;
        UIElementExt x = blurred(c.blur);
        std::vector<LayoutRenderCommand> cmds = {rect(0, 0, c.width, c.width > 2048 ? 100 : 100, &x)};
        run(cmds);
        ASSERT_EQ(ui->backdrop_job_count, 1u) << c.blur;
        const UIBackdropJob &j = ui->backdrop_jobs[0];
        EXPECT_EQ(j.factor, c.factor) << c.blur;
        EXPECT_NEAR(j.sigma, c.sigma, 1e-4f) << c.blur;
        EXPECT_EQ(j.atlas_width, c.atlas_width) << c.blur;
        EXPECT_EQ(j.atlas_height, (c.width > 2048 ? 50u : c.atlas_height)) << c.blur;
    }
    EXPECT_TRUE(ui->backdrop_warned & UI_BACKDROP_WARN_WIDE);
}

TEST_F(UIPaintTest, nothing_is_queued_at_opacity_zero_or_off_target)
{
    UIElementExt a = blurred(8), b = blurred(8);
    std::vector<LayoutRenderCommand> cmds = {rect(0, 0, 100, 100, &a), rect(700, 0, 100, 100, &b)};
    cmds[0].opacity = 0.0f;
    run(cmds);
    EXPECT_EQ(ui->backdrop_job_count, 0u);
    EXPECT_EQ(ui->split_count, 0u);
    EXPECT_EQ(a.backdrop_job, -1);
    EXPECT_EQ(a.paint_flags, 0u) << "no job, no backdrop record";
}

TEST_F(UIPaintTest, splits_open_only_where_something_drawn_since_overlaps)
{
    UIElementExt p1 = blurred(4), p2 = blurred(4), p3 = blurred(4);
    std::vector<LayoutRenderCommand> cmds = {
        rect(0, 0, 100, 100, &p1),
        rect(200, 0, 100, 100, &p2),  // beside the first: same split
        rect(400, 10, 40, 20),        // a button drawn after them
        rect(380, 0, 100, 100, &p3),  // over the button: a new split
    };
    // A split marks where the pass stops so that the pixels drawn so far can be copied. The second
    // panel overlaps nothing drawn since split 0 and shares that copy. The third covers x 380 to
    // 480 and the button lies at 400 to 440, so the old copy would leave the button out of its
    // blur.
    run(cmds);
    ASSERT_EQ(ui->backdrop_job_count, 3u);
    EXPECT_EQ(ui->backdrop_jobs[0].split, 0u);
    EXPECT_EQ(ui->backdrop_jobs[1].split, 0u);
    EXPECT_EQ(ui->backdrop_jobs[2].split, 1u);
    ASSERT_EQ(ui->split_count, 2u);
    EXPECT_EQ(ui->split_commands[0], 0u);
    EXPECT_EQ(ui->split_commands[1], 3u);
    // Packed side by side on one shelf, a texel apart.
    EXPECT_EQ(ui->backdrop_jobs[1].atlas_x, ui->backdrop_jobs[0].atlas_width + 1);
}

TEST_F(UIPaintTest, limits_warn_once_and_draw_without)
{
    // 65 small panels, each over the one before: 8 splits, then refusals.
    std::vector<UIElementExt> ext(66, blurred(2));
    std::vector<LayoutRenderCommand> cmds;
    // Alternating between x 0 and 1 makes each 20 pixel panel overlap its predecessor. ext already
    // has its full size, because growing it here would leave earlier commands with dangling
    // pointers.
    for (u32 i = 0; i < 66; i++) cmds.push_back(rect((f32)(i % 2), 0, 20, 20, &ext[i]));
    LogWatch log;
    run(cmds);
    EXPECT_EQ(ui->split_count, 8u);
    EXPECT_EQ(ui->backdrop_job_count, 8u);
    EXPECT_EQ(log.count("more than UI_BACKDROP_LAYERS_MAX pass splits a frame; the rest draw without it"), 1u);
    EXPECT_EQ(ext[8].backdrop_job, -1);

    // Side by side: no splits needed, the 65th job is refused.
    cmds.clear();
    for (u32 i = 0; i < 66; i++) {
        ext[i] = blurred(2);
        cmds.push_back(rect((f32)(i % 30) * 21, (f32)(i / 30) * 21, 20, 20, &ext[i]));
    }
    run(cmds);
    EXPECT_EQ(ui->backdrop_job_count, 64u);
    EXPECT_EQ(ext[64].backdrop_job, -1);
    for (UIElementExt &e : ext) e = blurred(2); // the next frame's elements
    run(cmds);
    EXPECT_EQ(ui->backdrop_job_count, 64u);
    // The same LogWatch has seen all three runs, and two of them went over the job limit, so a
    // count of 1 shows that the warning is remembered across frames.
    EXPECT_EQ(log.count("ui: backdrop-filter: more than UI_BACKDROP_JOBS_MAX elements a frame; the rest draw without it"),
              1u);
}

TEST_F(UIPaintTest, a_full_atlas_refuses_without_moving_the_shelves)
{
    ui->width = 2100;
    ui->height = 4200;
    UIElementExt tall = blurred(1), small = blurred(1), more = blurred(1);
    // The first panel takes 2000 columns of a 4000 high shelf. The next would end at 2001 + 100 =
    // 2101, past 2048, and a new shelf below would end near 8000, past the 4096 rows. The small
    // one still fits beside the first, provided the refused job has not opened a shelf.
    std::vector<LayoutRenderCommand> cmds = {rect(0, 0, 2000, 4000, &tall), rect(0, 0, 100, 4000, &more),
                                              rect(2010, 0, 10, 10, &small)};
    LogWatch log;
    run(cmds);
    EXPECT_EQ(log.count("the atlas is full; an element draws without it"), 1u);
    ASSERT_EQ(ui->backdrop_job_count, 2u);
    EXPECT_EQ(more.backdrop_job, -1);
    EXPECT_EQ(ui->backdrop_jobs[1].atlas_y, 0u) << "the refused job left the shelf as it was";
    EXPECT_EQ(ui->backdrop_atlas_height, 4096u);
}

TEST_F(UIPaintTest, shadows_and_text_reach_past_their_boxes)
{
    UIElementExt x = ui_test_extension();
    // The reach adds the larger offset, the spread and three sigmas, with sigma half the blur: 5 +
    // 2 + 3 × 2 = 13. At scale 2, plus 2 pixels, that gives 28. Counting the inset shadow would
    // push it far beyond.
    x.shadows[0] = UIShadow{{0, 0, 0, 255}, 3, -5, 4, 2, 0};
    x.shadows[1] = UIShadow{{0, 0, 0, 255}, 50, 50, 50, 50, 1}; // inset: stays inside
    x.shadow_count = 2;
    EXPECT_FLOAT_EQ(ui_shadow_overflow(&x, 2.0f), (5 + 2 + 6) * 2.0f + 2);
    LayoutRenderCommand c = rect(10, 10, 100, 50, &x);
    UIRect b = ui_command_draw_bounds(ui, &c);
    EXPECT_FLOAT_EQ(b.x0, 10 - ((5 + 2 + 6) + 2 + 1)) << "outer shadow reach at scale 1, plus a pixel";
    LayoutRenderCommand t = ui_test_command(LAYOUT_COMMAND_TEXT, 0, 0, 50, 20);
    t.render_data.text.font_size = 16;
    t.render_data.text.text_padding = 2;
    UITextExt te{};
    te.tag = UI_TEXT_EXT_TAG;
    te.shadows[0] = UITextShadow{{0, 0, 0, 255}, 4, 0, 2};
    te.shadow_count = 1;
    t.user_data = &te;
    UIRect tb = ui_command_draw_bounds(ui, &t);
    EXPECT_FLOAT_EQ(tb.x0, -((4 + 3 + 10) + 2.0f));
}

TEST_F(UIPaintTest, the_walk_pushes_split_items_and_an_unowned_pass_warns_once)
{
    UIElementExt x = blurred(4);
    std::vector<LayoutRenderCommand> cmds = {rect(0, 0, 300, 300), rect(50, 50, 100, 100, &x), rect(0, 0, 10, 10)};
    run(cmds);
    ASSERT_EQ(ui->split_count, 1u);
    LayoutRenderCommandArray a{(i32)cmds.size(), (i32)cmds.size(), cmds.data()};
    // The walk reads the splits that run() left in the system, so it has to come second. Item kind
    // 4 is the split; it separates the first rectangle from the blurred quad that needs its
    // pixels.
    ui_render_commands(ui, &a, true);
    UIDrawFrame *f = ui->draw;
    std::vector<u32> kinds;
    for (u32 i = 0; i < f->item_count; i++) kinds.push_back(f->items[i].kind);
    ASSERT_EQ(kinds, (std::vector<u32>{0, 4, 0, 0}));
    EXPECT_EQ(f->items[1].backdrop, 0);
    EXPECT_EQ(f->items[1].immediate, 1u);
    EXPECT_EQ(f->items[2].immediate, 1u) << "the blurred quad draws after its split";
    EXPECT_EQ(f->quads[f->items[2].first].style[3], 1.0f);
    EXPECT_EQ(f->items[3].immediate, 0u);

    LogWatch log;
    const f32 scissor[4] = {0, 0, 640, 480};
    ui_render_backdrop_filters(ui, 0, true, scissor);
    ui_render_backdrop_filters(ui, 0, true, scissor);
    EXPECT_EQ(log.count("ui_render inside a pass the UI does not own cannot split it"), 1u);
}
