// The render-command walk on the CPU (deferred mode, no device): shadows, inner shadows,
// scissors, images, staging overflow and batch splits.
#include "engine/ui/ui_draw.h"
#include "support/log_watch.h"
#include "ui/ui_commands.h"
#include "ui/ui_fixture.h"

#include <float.h>

#include <vector>

// Walks hand-built command arrays on the CPU and checks the draw items, quads and hashes that come
// out. Each test fills a vector of commands, passes it to walk() and reads the frame it returns.
// That frame belongs to the UI system and is not a copy, so values needed for a comparison are
// taken out before the next walk. Element extensions and clip nodes are borrowed by pointer and
// have to outlive the walk.
struct UIRenderTest : UITest {
    void SetUp() override
    {
        UITest::SetUp();
        create();
        ASSERT_TRUE(ui->initialised);
        ui->width = 640;
        ui->height = 480;
        ui->pixel_ratio = 1.0f;
    }
    static LayoutRenderCommand command(u32 type, f32 x, f32 y, f32 w, f32 h) { return ui_test_command(type, x, y, w, h); }
    LayoutRenderCommand rect(f32 x, f32 y, f32 w, f32 h, UIElementExt *ext = nullptr)
    {
        LayoutRenderCommand c = command(LAYOUT_COMMAND_RECTANGLE, x, y, w, h);
        c.render_data.rectangle.background_color = LayoutColor{255, 0, 0, 255};
        c.user_data = ext;
        return c;
    }
    static UIElementExt extension() { return ui_test_extension(); }
    UIDrawFrame *walk(std::vector<LayoutRenderCommand> &cmds)
    {
        LayoutRenderCommandArray a{(i32)cmds.size(), (i32)cmds.size(), cmds.data()};
        ui_render_commands(ui, &a, true);
        return ui->draw;
    }
};

TEST_F(UIRenderTest, drop_shadows_come_first_last_declared_first)
{
    UIElementExt x = extension();
    x.shadows[0] = UIShadow{{0, 0, 0, 128}, 2, 3, 8, 0, 0};
    x.shadows[1] = UIShadow{{0, 0, 0, 64}, 5, 5, 4, 1, 0};
    x.shadow_count = 2;
    std::vector<LayoutRenderCommand> cmds = {rect(10, 10, 100, 40, &x)};
    UIDrawFrame *f = walk(cmds);
    ASSERT_EQ(f->item_count, 2u);
    // Both shadows share one item as two instances, and the box follows as an item of its own, so
    // it covers them.
    EXPECT_EQ(f->items[0].vertices, 24u);
    EXPECT_EQ(f->items[0].count, 2u);
    EXPECT_EQ(f->items[0].variant, 5u);
    const UIQuadInstance &first = f->quads[f->items[0].first];
    EXPECT_EQ(first.mode[0], 1.0f);
    EXPECT_EQ(first.shadow[0], 5.0f) << "the last-declared shadow is drawn first";
    EXPECT_EQ(first.shadow[2], 2.0f) << "blur is halved into sigma";
    EXPECT_EQ(f->items[1].vertices, 6u);
    EXPECT_EQ(f->quads[f->items[1].first].mode[0], 0.0f);
}

TEST_F(UIRenderTest, no_fill_inner_shadow_is_one_mode_2_quad)
{
    UIElementExt x = extension();
    x.no_fill = 1;
    // The last field marks the shadow as inset. With no_fill there is no box quad either, so the
    // shadow quad is the only one.
    x.shadows[0] = UIShadow{{0, 0, 0, 255}, 0, 0, 6, 0, 1};
    x.shadow_count = 1;
    std::vector<LayoutRenderCommand> cmds = {rect(0, 0, 50, 50, &x)};
    UIDrawFrame *f = walk(cmds);
    ASSERT_EQ(f->quad_count, 1u);
    EXPECT_EQ(f->quads[0].mode[0], 2.0f);
    EXPECT_EQ(f->items[0].vertices, 6u);
}

TEST_F(UIRenderTest, radii_are_clamped_in_quads)
{
    std::vector<LayoutRenderCommand> cmds = {rect(0, 0, 100, 40)};
    // Two radii of 30 need 60 pixels of a side that has 40, so each comes down to 20, half the
    // height.
    cmds[0].render_data.rectangle.corner_radius = LayoutCornerRadius{30, 30, 30, 30};
    UIDrawFrame *f = walk(cmds);
    ASSERT_EQ(f->quad_count, 1u);
    for (f32 r : f->quads[0].radii) EXPECT_NEAR(r, 20.0f, 1e-4f);
}

TEST_F(UIRenderTest, nested_scissors_stop_growing_the_stack_at_32)
{
    std::vector<LayoutRenderCommand> cmds;
    for (u32 i = 0; i < 40; i++) cmds.push_back(command(LAYOUT_COMMAND_SCISSOR_START, (f32)i, (f32)i, 600, 400));
    cmds.push_back(rect(0, 0, 640, 480));
    UIDrawFrame *f = walk(cmds);
    // The depth counts the root entry, which is why it is 1 again after more ends than starts.
    // Starts beyond 32 levels add no entry but still intersect, so the fortieth leaves x at 39.
    EXPECT_EQ(f->depth, 32u);
    EXPECT_EQ(f->scissor[0], 39.0f) << "deeper starts still narrow the scissor";
    ASSERT_EQ(f->item_count, 1u);
    EXPECT_EQ(f->items[0].bounds.x0, 39.0f);
    // Ends past the root are harmless.
    for (u32 i = 0; i < 45; i++) cmds.push_back(command(LAYOUT_COMMAND_SCISSOR_END, 0, 0, 0, 0));
    f = walk(cmds);
    EXPECT_EQ(f->depth, 1u);
    EXPECT_EQ(f->scissor[2], 640.0f);
}

// Boxes far outside the screen, as the layout leaves a position it clamped to the largest
// float: each scissor stays inside its parent, empty where the box misses it, so the integers the
// GPU calls take are the screen's.
TEST_F(UIRenderTest, scissors_of_boxes_past_the_screen_stay_inside_it)
{
    struct Case {
        f32 x, y, w, h;
    } cases[] = {
        {FLT_MAX, 10, 10, 10}, {10, FLT_MAX, 10, 10}, {-FLT_MAX, -FLT_MAX, 10, 10},
        {-FLT_MAX, 0, FLT_MAX, FLT_MAX}, {700, 500, 10, 10}, {-50, -50, 10, 10},
    };
    // A plain intersection could go negative: a box from 700 to 710 against 0 to 640 gives a width
    // of -60. The checks therefore ask for a size of at least zero as well as an end inside the
    // screen.
    for (const Case &c : cases) {
        std::vector<LayoutRenderCommand> cmds = {command(LAYOUT_COMMAND_SCISSOR_START, c.x, c.y, c.w, c.h),
                                                  rect(0, 0, 640, 480)};
        UIDrawFrame *f = walk(cmds);
        EXPECT_TRUE(f->scissor[0] >= 0 && f->scissor[0] + f->scissor[2] <= 640 && f->scissor[2] >= 0)
            << c.x << ", " << c.y << ": " << f->scissor[0] << " + " << f->scissor[2];
        EXPECT_TRUE(f->scissor[1] >= 0 && f->scissor[1] + f->scissor[3] <= 480 && f->scissor[3] >= 0)
            << c.x << ", " << c.y << ": " << f->scissor[1] << " + " << f->scissor[3];
    }
}

TEST_F(UIRenderTest, images_without_a_ready_texture_draw_nothing)
{
    LayoutRenderCommand c = command(LAYOUT_COMMAND_IMAGE, 0, 0, 10, 10);
    c.render_data.image.image_data = (void *)(uintptr_t)0x100000001ull; // never made
    std::vector<LayoutRenderCommand> cmds = {c, command(LAYOUT_COMMAND_IMAGE, 0, 0, 10, 10)};
    EXPECT_EQ(walk(cmds)->item_count, 0u);
}

TEST_F(UIRenderTest, staging_overflow_flushes_and_keeps_every_quad)
{
    std::vector<LayoutRenderCommand> cmds;
    // The default quad capacity is 8192, so 8200 rectangles go over it by 8. The flush spreads
    // them over more than one item, hence the sum over the counts below.
    for (u32 i = 0; i < 8200; i++) cmds.push_back(rect((f32)(i % 600), (f32)(i / 600), 4, 4));
    LogWatch log;
    UIDrawFrame *f = walk(cmds);
    EXPECT_EQ(log.count("ui quad staging overflow, flushing batch"), 1u);
    u32 drawn = 0;
    for (u32 i = 0; i < f->item_count; i++) drawn += f->items[i].count;
    EXPECT_EQ(drawn, 8200u);
    EXPECT_EQ(f->hash_count, 8200u);
}

TEST_F(UIRenderTest, text_splits_the_quads)
{
    std::vector<LayoutRenderCommand> cmds = {rect(0, 0, 10, 10), command(LAYOUT_COMMAND_TEXT, 0, 20, 50, 10),
                                              rect(0, 40, 10, 10)};
    UIDrawFrame *f = walk(cmds);
    // The text adds no item here, yet it still ends the batch: merging the rectangles across it
    // would put the later one beneath any text drawn between them.
    EXPECT_EQ(f->batch_count, 2u);
    EXPECT_EQ(f->item_count, 2u);
}

TEST_F(UIRenderTest, degenerate_transforms_skip_the_command)
{
    std::vector<LayoutRenderCommand> cmds = {rect(0, 0, 10, 10)};
    // The determinant is 1 × 2 - 1 × 2 = 0: the matrix flattens the box onto a line and has no
    // inverse.
    cmds[0].transform = LayoutAffine{1, 1, 2, 2, 0, 0};
    EXPECT_EQ(walk(cmds)->item_count, 0u);
}

TEST_F(UIRenderTest, quads_wholly_inside_their_clip_paths_drop_the_clip)
{
    LayoutClipPathNode square{};
    const LayoutVector2 pts[4] = {{0, 0}, {100, 0}, {100, 100}, {0, 100}};
    memcpy(square.points, pts, sizeof pts);
    square.point_count = 4;
    square.world_transform = LayoutAffine{1, 0, 0, 1, 0, 0};
    ui->clip_nodes = &square;
    ui->clip_node_count = 1;
    std::vector<LayoutRenderCommand> cmds = {rect(40, 40, 20, 20), rect(80, 40, 40, 20)};
    // Node numbers count from 1, so 1 means clip_nodes[0]. The first rectangle spans 40 to 60,
    // wholly inside the 100 pixel square; the second reaches x 120 and has to keep its clip.
    cmds[0].clip_path_node = cmds[1].clip_path_node = 1;
    UIDrawFrame *f = walk(cmds);
    ASSERT_EQ(f->item_count, 2u) << "the variants differ, so do the batches";
    EXPECT_EQ(f->items[0].variant, 1u);
    EXPECT_EQ(f->quads[f->items[0].first].mode[0], 0.0f);
    EXPECT_EQ(f->items[1].variant, 2u);
    EXPECT_EQ(f->quads[f->items[1].first].mode[0], 4.0f) << "clip reference 1";

    // A clip path's shape is part of the clipped quad's content hash.
    u64 before = f->hashes[1].hash;
    EXPECT_EQ(walk(cmds)->hashes[1].hash, before);
    square.points[1].x = 110;
    EXPECT_NE(walk(cmds)->hashes[1].hash, before);
}
