// The UI drawn on lavapipe: a test page through the layer cache matches a CPU evaluation of
// the same quad and clip-path records, static pages only composite, a changed panel redraws
// its dirty rectangles into the same image a full redraw gives, resizes redraw every layer,
// idle layer targets go, a full clip-path buffer draws unclipped and grows, and the UI attached
// to a renderer draws through its stage recording.
#include "engine/ui/ui_declare.h"
#include "engine/ui/ui_draw.h"
#include "engine/ui/ui_layout_internal.h"
#include "engine/ui/ui_system.h"
#include "support/log_watch.h"
#include "support/renderer_fixture.h"
#include "support/png_file.h"
#include "ui/ui_fixture.h"

#include <math.h>
#include <vector>

namespace {

// The page size in pixels. W is also the row length used to index both the pixels read back and
// the reference image.
const u32 W = 192, H = 128;

// The shaders' rules, on the CPU.
f32 box_distance(f32 px, f32 py, f32 bx, f32 by, const f32 r[4])
{
    // Picks the radius of the corner whose quadrant holds the point. With y pointing down, r holds
    // top left, top right, bottom left and bottom right in that order.
    f32 rad = px < 0 ? (py < 0 ? r[0] : r[2]) : (py < 0 ? r[1] : r[3]);
    // A radius can't exceed half the shorter side, or the corner arcs would overlap.
    rad = fminf(rad, fminf(bx, by));
    f32 qx = fabsf(px) - bx + rad, qy = fabsf(py) - by + rad;
    f32 mx = fmaxf(qx, 0), my = fmaxf(qy, 0);
    // Negative inside, zero on the outline, positive outside. For half sizes 40 by 25 and radius
    // 4, the point (43, 0) gives qx = 7 and qy = -21, so the result is 0 + 7 - 4 = 3 pixels
    // outside.
    return fminf(fmaxf(qx, qy), 0.0f) + sqrtf(mx * mx + my * my) - rad;
}
f32 erf_approx(f32 x)
{
    f32 x2 = x * x, a = 0.147f;
    // A closed-form approximation of the error function; the factor 1.2732395 is 4/pi. The root is
    // never negative, so copysign gives the result the sign of x.
    return copysignf(sqrtf(1.0f - expf(-x2 * (1.2732395f + a * x2) / (1.0f + a * x2))), x);
}
f32 blurred(f32 d, f32 sigma)
{
    if (sigma <= 0) return fminf(fmaxf(0.5f - d, 0.0f), 1.0f);
    // The share of a Gaussian-blurred edge seen at signed distance d: one half on the edge itself,
    // and about 0.16 at one sigma outside. Sigma 0 is handled above because it would divide by
    // zero.
    return 0.5f - 0.5f * erf_approx(d / (sigma * 1.4142136f));
}
// A one-pixel ramp centred on the outline: distance -0.5 gives 1, 0 gives 0.5 and 0.5 gives 0.
f32 cover(f32 d) { return fminf(fmaxf(0.5f - d, 0.0f), 1.0f); }

// Evaluates the page from the quads, items and clip records of the UI's latest frame. It therefore
// has to run after that frame and before the next one replaces them. It checks how the records are
// drawn, not whether the commands were turned into the right records.
struct Reference {
    const UISystem *ui;
    const f32 *image_color; // the one image's texels

    bool clipped_in(f32 ref, f32 x, f32 y) const
    {
        // References count from 1, and 0 means no clip. Each record holds in info[1] how far back
        // its parent lies: with clip_first 0, reference 2 reads record 1, and a step of 1 then
        // leads to record 0. A point must be inside the whole chain. The limit of 16 steps ends
        // the walk whatever the records hold.
        for (u32 step = 0; step < 16 && ref > 0.5f; step++) {
            const UIClipPathRecord *r = &ui->clip_records[(u32)ref - 1 - ui->clip_first];
            if (!ui_clip_path_contains_point(r, x, y)) return false;
            if (r->info[1] <= 0) break;
            ref -= r->info[1];
        }
        return true;
    }
    // The quad's colour and alpha at pixel centre (x, y); alpha 0 outside what it draws.
    void quad(const UIQuadInstance &q, GpuTexture tex, f32 x, f32 y, f32 out[4]) const
    {
        // Set before the early return below, so a point beyond the quad's reach adds nothing.
        out[3] = 0;
        // Back into the rotated frame, then relative to the box centre.
        f32 fx = q.rotation[0] * x + q.rotation[1] * y, fy = q.rotation[2] * x + q.rotation[3] * y;
        f32 bx = q.rect[2] * 0.5f, by = q.rect[3] * 0.5f;
        f32 px = fx - (q.rect[0] + bx), py = fy - (q.rect[1] + by);
        // mode[0] packs two numbers: the remainder by 4 is the kind of quad and the quotient is
        // the clip reference. A value of 9 is kind 1 clipped by reference 2.
        u32 mode = (u32)fmodf(q.mode[0], 4.0f);
        f32 grow = 1.0f;
        // An outer shadow reaches past its box by the larger offset, the spread and three sigmas.
        // Offsets 4 and 5, spread 1 and sigma 5 give ceil(5 + 1 + 15) + 2 = 23 pixels on each
        // side. Other kinds need only one pixel for the soft edge.
        if (mode == 1) grow = ceilf(fmaxf(fabsf(q.shadow[0]), fabsf(q.shadow[1])) + fmaxf(q.shadow[3], 0) + 3 * q.shadow[2]) + 2;
        if (fabsf(px) > bx + grow || fabsf(py) > by + grow) return;
        f32 box = cover(box_distance(px, py, bx, by, q.radii));
        f32 a = 0;
        for (u32 i = 0; i < 3; i++) out[i] = q.color[i];
        if (mode == 0) {
            const f32 *bw = q.borders;
            if (bw[0] + bw[1] + bw[2] + bw[3] > 0) {
                // The hole inside a border is a smaller box, moved off centre when opposite sides
                // differ. For an 80 by 50 box with widths 3, 3, 2 and 5 for left, right, top and
                // bottom, its half sizes are 37 and 21.5 and its centre lies 1.5 pixels higher.
                f32 ibx = fmaxf(bx - (bw[0] + bw[1]) * 0.5f, 0), iby = fmaxf(by - (bw[2] + bw[3]) * 0.5f, 0);
                f32 icx = (bw[0] - bw[1]) * 0.5f, icy = (bw[2] - bw[3]) * 0.5f;
                // Each inner corner loses the thicker of the two sides that meet there and turns
                // square once nothing is left.
                f32 ir[4] = {fmaxf(q.radii[0] - fmaxf(bw[0], bw[2]), 0), fmaxf(q.radii[1] - fmaxf(bw[1], bw[2]), 0),
                             fmaxf(q.radii[2] - fmaxf(bw[0], bw[3]), 0), fmaxf(q.radii[3] - fmaxf(bw[1], bw[3]), 0)};
                // When the sides meet in the middle there is no hole, and the border covers the
                // whole box.
                f32 inner = ibx > 0 && iby > 0 ? cover(box_distance(px - icx, py - icy, ibx, iby, ir)) : 0;
                a = box * (1 - inner);
            } else {
                a = box;
            }
            f32 texel[4] = {1, 1, 1, 1};
            // Any texture other than the white pixel is the fixture's image. Its four texels are
            // equal, so one colour serves for every point and no sampling has to be imitated.
            if (tex.id != ui->white_texture.id) memcpy(texel, image_color, sizeof texel);
            for (u32 i = 0; i < 3; i++) out[i] *= texel[i];
            a *= q.color[3] * texel[3];
        } else {
            f32 sigma = q.shadow[2], spread = q.shadow[3];
            if (mode == 1) {
                f32 sr[4];
                for (u32 i = 0; i < 4; i++) sr[i] = fmaxf(q.radii[i] + spread, 0);
                // The outer shadow is the box grown by the spread, moved by the offset and
                // blurred. The factor 1 - box keeps it out from under the box, where it would show
                // through a translucent fill.
                a = q.color[3] * blurred(box_distance(px - q.shadow[0], py - q.shadow[1], bx + spread, by + spread, sr), sigma) * (1 - box);
            } else {
                f32 ir[4];
                for (u32 i = 0; i < 4; i++) ir[i] = fmaxf(q.radii[i] - spread, 0);
                f32 d = box_distance(px - q.shadow[0], py - q.shadow[1], fmaxf(bx - spread, 0), fmaxf(by - spread, 0), ir);
                // The inset shadow is the reverse: dark outside a box shrunk by the spread, and
                // kept within the real box by the last factor.
                a = q.color[3] * (1 - blurred(d, sigma)) * box;
            }
        }
        // Clipping is all or nothing at the pixel centre here, with no soft edge. The pixels where
        // that matters are left out of the comparison as edges.
        if (!clipped_in(floorf(q.mode[0] / 4), x, y)) a = 0;
        out[3] = a;
    }
    // Starts from the page background and blends the items over it in list order, so later items
    // cover earlier ones as they do on the GPU.
    void pixel(u32 x, u32 y, f32 out[4]) const
    {
        memcpy(out, k_ui_page_background, sizeof k_ui_page_background);
        const UIDrawFrame *f = ui->draw;
        f32 cx = x + 0.5f, cy = y + 0.5f;
        for (u32 i = 0; i < f->item_count; i++) {
            const UILayerItem &item = f->items[i];
            // Only items of kind 0 index the quads, and a dropped batch was never drawn, so
            // neither may add to the reference.
            if (item.kind != 0 || f->batches[item.batch].dropped) continue;
            if (cx < item.scissor[0] || cy < item.scissor[1] || cx > item.scissor[0] + item.scissor[2] ||
                cy > item.scissor[1] + item.scissor[3])
                continue;
            for (u32 k = 0; k < item.count; k++) {
                f32 c[4];
                quad(f->quads[item.first + k], item.texture, cx, cy, c);
                // Straight alpha blending: the colour is not premultiplied, so it is scaled by its
                // own alpha here.
                for (u32 ch = 0; ch < 3; ch++) out[ch] = c[ch] * c[3] + out[ch] * (1 - c[3]);
            }
        }
    }
};

LayoutClipPathNode clip_node(std::initializer_list<LayoutVector2> pts, bool rounded = false, f32 radius = 0)
{
    // Zeroing leaves parent_node at 0, which means no parent; a test that nests nodes sets it
    // afterwards.
    LayoutClipPathNode n{};
    for (LayoutVector2 p : pts) n.points[n.point_count++] = p;
    n.rounded_rect = rounded ? 1 : 0;
    for (f32 &r : n.radii) r = radius;
    n.world_transform = LayoutAffine{1, 0, 0, 1, 0, 0};
    return n;
}

} // namespace

// Holds the page that the tests draw: its commands, its clip nodes, one element extension and one
// image. The commands point into these members, so they have to stay in place until the frame has
// been drawn.
struct UIDrawGpuTest : UIGpuPageTest {
    void SetUp() override
    {
        UIGpuPageTest::SetUp();
        make_page(W, H, "test: ui page");
        // Four texels of four bytes each, all the same colour, so filtering can't change what the
        // image looks like.
        u8 pixels[16];
        for (u32 i = 0; i < 4; i++) memcpy(pixels + i * 4, k_image_bytes, 4);
        GpuTextureDesc tex{};
        tex.data = pixels;
        tex.data_size = sizeof pixels;
        tex.data_type = GPU_TEXTURE_DATA_RGBA8;
        tex.width = 2;
        tex.height = 2;
        image = gpu_make_texture(&tex);
        for (u32 i = 0; i < 4; i++) image_color[i] = k_image_bytes[i] / 255.0f;
    }
    void TearDown() override
    {
        // The texture goes while the base fixture still holds the device.
        gpu_destroy_texture(image);
        UIGpuPageTest::TearDown();
    }

    static LayoutRenderCommand command(u32 type, f32 x, f32 y, f32 w, f32 h) { return ui_test_command(type, x, y, w, h); }
    LayoutRenderCommand rect(f32 x, f32 y, f32 w, f32 h, LayoutColor color, LayoutCornerRadius r = {})
    {
        LayoutRenderCommand c = command(LAYOUT_COMMAND_RECTANGLE, x, y, w, h);
        c.render_data.rectangle.background_color = color;
        c.render_data.rectangle.corner_radius = r;
        return c;
    }
    // The page: every kind of quad, two clip paths and nested scissors.
    void page(LayoutColor panel_color = {40, 90, 200, 255})
    {
        ext = ui_test_extension();
        ext.corner_radius = LayoutCornerRadius{12, 4, 4, 12};
        ext.shadows[0] = UIShadow{{0, 0, 0, 200}, 4, 5, 10, 1, 0};
        ext.shadows[1] = UIShadow{{255, 255, 255, 160}, 0, 0, 6, 0, 1};
        ext.shadow_count = 2;
        // Starts from an empty list, so calling page() again replaces the page, along with any
        // command a test appended.
        cmds.clear();
        cmds.push_back(rect(12, 12, 80, 50, panel_color, {12, 4, 4, 12}));
        // The command stores only the address of ext; the shadows set above are read when the
        // frame is drawn.
        cmds.back().user_data = &ext;
        LayoutRenderCommand b = command(LAYOUT_COMMAND_BORDER, 12, 12, 80, 50);
        b.render_data.border = LayoutBorderRenderData{{250, 200, 60, 255}, {12, 4, 4, 12}, {3, 3, 2, 5, 0}};
        cmds.push_back(b);
        // Clipped by the triangle, and by the rounded rectangle inside it.
        cmds.push_back(rect(104, 8, 80, 56, {220, 60, 60, 255}));
        cmds.back().clip_path_node = 1;
        cmds.push_back(rect(120, 30, 60, 30, {60, 220, 90, 230}));
        cmds.back().clip_path_node = 2;
        // Nested scissors around a wide bar.
        cmds.push_back(command(LAYOUT_COMMAND_SCISSOR_START, 10, 74, 90, 44));
        // The inner scissor must be cut by the outer one. They leave x from 20 to 80 and y from 74
        // to 110, so the bar, as wide as the page, shows only from x 20 to 80.
        cmds.push_back(command(LAYOUT_COMMAND_SCISSOR_START, 20, 70, 60, 40));
        cmds.push_back(rect(0, 80, 192, 20, {200, 200, 220, 255}));
        cmds.push_back(command(LAYOUT_COMMAND_SCISSOR_END, 0, 0, 0, 0));
        cmds.push_back(command(LAYOUT_COMMAND_SCISSOR_END, 0, 0, 0, 0));
        // An image, then a panel rotated by 30 degrees about its layout origin.
        LayoutRenderCommand img = command(LAYOUT_COMMAND_IMAGE, 110, 76, 24, 24);
        img.render_data.image = LayoutImageRenderData{{0, 0, 0, 0}, {6, 6, 6, 6}, (void *)(uintptr_t)image.id};
        cmds.push_back(img);
        LayoutRenderCommand turned = rect(0, 0, 30, 18, {255, 140, 0, 255}, {4, 4, 4, 4});
        f32 c30 = cosf(0.5235988f), s30 = sinf(0.5235988f);
        turned.transform = LayoutAffine{c30, s30, -s30, c30, 150, 80};
        cmds.push_back(turned);
        clip_nodes = {clip_node({{104, 8}, {184, 8}, {144, 64}}),
                      clip_node({{110, 24}, {180, 24}, {180, 62}, {110, 62}}, true, 10)};
        // Nodes are numbered from 1, so this makes the triangle the parent of the rounded
        // rectangle. The commands above use the same numbers: 1 is clipped by the triangle, 2 by
        // both.
        clip_nodes[1].parent_node = 1;
    }
    void end_frame() override
    {
        // Taken again for each frame, because a test that assigns a new list can move the vector's
        // storage.
        ui->clip_nodes = clip_nodes.data();
        ui->clip_node_count = (i32)clip_nodes.size();
    }
    void frame(RendererState *renderer = nullptr) { page_frame(renderer); }
    // The count only grows, so tests compare it before and after a frame. It reads 0 until the
    // layer state exists.
    u32 passes() { return ui->layer_state ? ui->layer_state->passes_begun : 0; }

    static constexpr u8 k_image_bytes[4] = {30, 220, 200, 255};
    GpuTexture image{};
    f32 image_color[4];
    UIElementExt ext{};
    std::vector<LayoutClipPathNode> clip_nodes;
};

TEST_F(UIDrawGpuTest, the_page_matches_the_cpu_evaluation)
{
    page();
    frame();
    ASSERT_TRUE(built) << "drawn through the layer cache";
    std::vector<u8> img = pixels();
    ASSERT_EQ(img.size(), (size_t)W * H * 4);
    EXPECT_TRUE(png_write(test_output_dir() + "/ui_draw_page.png", W, H, 4, img.data()));

    Reference ref{ui, image_color};
    std::vector<f32> want((size_t)W * H * 4);
    for (u32 y = 0; y < H; y++)
        for (u32 x = 0; x < W; x++) ref.pixel(x, y, &want[((size_t)y * W + x) * 4]);
    u32 compared = 0, wrong = 0;
    // The outermost pixels are left out because each compared pixel looks at its four neighbours.
    for (u32 y = 1; y + 1 < H; y++) {
        for (u32 x = 1; x + 1 < W; x++) {
            const f32 *c = &want[((size_t)y * W + x) * 4];
            // Away from edges: the reference does not change across the neighbours.
            bool edge = false;
            const i32 dx[4] = {-1, 1, 0, 0}, dy[4] = {0, 0, -1, 1};
            for (u32 n = 0; n < 4 && !edge; n++) {
                const f32 *o = &want[((size_t)(y + dy[n]) * W + x + dx[n]) * 4];
                // 0.06 is about 15 steps of 255. It skips outlines, where soft edges may differ,
                // but keeps the gentle slopes of blurred shadows.
                for (u32 ch = 0; ch < 3; ch++) edge = edge || fabsf(o[ch] - c[ch]) > 0.06f;
            }
            if (edge) continue;
            compared++;
            for (u32 ch = 0; ch < 3; ch++) {
                f32 got = img[((size_t)y * W + x) * 4 + ch] / 255.0f;
                // Allows two steps of 255 plus half a step for rounding to 8 bits.
                if (fabsf(got - c[ch]) > 2.0f / 255.0f + 0.5f / 255.0f) {
                    // Only the first eight differences are printed, so a page that is wrong all
                    // over doesn't flood the log; the rest are still counted.
                    if (wrong++ < 8) ADD_FAILURE() << "pixel " << x << "," << y << " channel " << ch << ": " << got << " want " << c[ch];
                }
            }
        }
    }
    EXPECT_EQ(wrong, 0u);
    // Guards the test itself: if most pixels were skipped as edges, finding no wrong ones would
    // prove little.
    EXPECT_GT(compared, W * H / 2);
}

static u32 max_difference(const std::vector<u8> &a, const std::vector<u8> &b)
{
    u32 worst = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); i++) worst = std::max(worst, (u32)abs((int)a[i] - (int)b[i]));
    // Images of different sizes count as completely different, so a failed or short readback can't
    // pass for a match.
    return a.size() == b.size() ? worst : 255u;
}

TEST_F(UIDrawGpuTest, the_layer_cache_redraws_only_what_changed)
{
    page();
    frame();
    ASSERT_TRUE(built);
    u32 first = passes();
    EXPECT_GT(first, 0u);
    std::vector<u8> before = pixels();
    for (int i = 0; i < 2; i++) frame();
    EXPECT_EQ(passes(), first) << "a static page only composites";
    EXPECT_EQ(max_difference(pixels(), before), 0u);

    // One panel changes colour: one pass over its dirty rectangles, the image a full redraw gives.
    page({200, 40, 40, 255});
    // Still 0, since so far the layers were drawn whole or not at all.
    EXPECT_EQ(ui->layer_state->rects_cleared, 0u);
    frame();
    EXPECT_EQ(passes(), first + 1);
    u32 cleared = ui->layer_state->rects_cleared;
    // At least one rectangle must be cleared, or the old colour would stay under the new one; the
    // upper bound limits how finely the change may be split.
    EXPECT_GE(cleared, 1u);
    EXPECT_LE(cleared, 8u);
    std::vector<u8> dirty = pixels();
    // Shows that the panel really changed on screen. Without it, a cache that ignored the change
    // could pass the comparison below.
    EXPECT_GT(max_difference(dirty, before), 100u);
    // Marks the cache as stale, so the same page is drawn from nothing and can be compared with
    // the partial redraw.
    ui->layer_state->valid = 0;
    frame();
    EXPECT_EQ(ui->layer_state->rects_cleared, cleared) << "a whole redraw clears by its pass";
    EXPECT_LE(max_difference(pixels(), dirty), 1u);

    // A new size redraws every layer.
    u32 at = passes(), layers = ui->layer_state->layer_count;
    // Changes only the UI's own width; no command differs, so the size alone must cause the
    // passes.
    ui->width = 180;
    frame();
    EXPECT_EQ(passes(), at + layers);
}

// A layer target that could not be remade at a new size (no device memory) is made afresh on
// a later frame and drawn whole: the page is then the one drawn at that size without the failure.
TEST_F(UIDrawGpuTest, a_layer_target_that_failed_to_resize_is_made_again)
{
    page();
    frame();
    ASSERT_TRUE(built);
    // Draws at 160 once without trouble for the wanted image, then goes back to W, so that the
    // resize below needs a new target again.
    ui->width = 160;
    frame();
    std::vector<u8> want = pixels();
    ui->width = W;
    frame();
    vulkan_test_fail_image_memory(1000);
    ui->width = 160;
    LogWatch log;
    frame();
    // The failure covers one frame only, so the frames that follow can make the target.
    vulkan_test_fail_image_memory(0);
    EXPECT_EQ(log.count("gpu_apply_bindings"), 0u) << "a layer without a target is not composited\n" << log.text();
    for (u32 i = 0; i < 2; i++) frame();
    // Proves the target was really remade at the new width; the image alone might come from
    // another path.
    EXPECT_EQ(gpu_get_render_target_extent(ui->layer_state->targets[0], 0).width, 160.0f);
    EXPECT_LE(max_difference(pixels(), want), 1u);
}

TEST_F(UIDrawGpuTest, idle_layer_targets_are_destroyed)
{
    // A panel over the image starts a second group, and so a second layer.
    page();
    // The panel overlaps the image from x 120 to 134 and y 90 to 100, so it can't be drawn before
    // the image and has to stay in a later group.
    cmds.push_back(rect(120, 90, 40, 20, {255, 255, 255, 255}));
    frame();
    ASSERT_EQ(ui->layer_state->layer_count, 2u);
    GpuRenderTarget second = ui->layer_state->targets[1];
    EXPECT_NE(gpu_handle_generation(second.id), 0u);
    // Resets the page without the extra panel, which leaves the second layer unused from here on.
    page();
    for (int i = 0; i < 120; i++) frame();
    EXPECT_EQ(ui->layer_state->targets[1].id, second.id) << "120 idle frames keep it";
    // The 121st idle frame is the first that may destroy the target. The zero generation below
    // also shows that the slot was cleared and no longer holds the old handle.
    frame();
    EXPECT_EQ(gpu_handle_generation(ui->layer_state->targets[1].id), 0u);
}

TEST_F(UIDrawGpuTest, a_full_clip_path_buffer_draws_unclipped_then_grows)
{
    page();
    LayoutClipPathNode square = clip_node({{104, 8}, {184, 8}, {184, 64}, {104, 64}});
    // 300 nodes are more than the 256 records the buffer starts with. The page's commands still
    // name nodes 1 and 2, so they do have clips to lose.
    clip_nodes.assign(300, square);
    LogWatch log;
    frame();
    EXPECT_EQ(log.count("ui: clip-path buffer full (capacity 256), drawing this frame unclipped"), 1u);
    // No records at all rather than the first 256: a partly filled buffer would clip some quads
    // and not others.
    EXPECT_EQ(ui->clip_record_count, 0u);
    frame();
    // The buffer grows by the number that was refused: 256 + 300 = 556.
    EXPECT_EQ(ui->clip_paths.capacity, 556u);
    EXPECT_EQ(ui->clip_record_count, 300u);
    // Still the single warning from the first frame, as the second one fits.
    EXPECT_EQ(log.count("clip-path buffer full"), 1u);
}

// The points lie around the two calls that draw a UI frame: before ui_feature_prepare, between it
// and ui_feature_draw, and after the overlay pass has ended.
enum UILossAt { UI_LOST_BEFORE_LAYERS, UI_LOST_BETWEEN_LAYERS_AND_OVERLAY, UI_LOST_AFTER_OVERLAY };

// One device per process: a loss is for good.
class UIDrawLoss : public UIDrawGpuTest, public testing::WithParamInterface<UILossAt> {};

// A device lost at a point of a UI frame: the frame and the one the run still draws before it
// ends (the buffers' growth, a new layer) stop nothing and free nothing the device may use.
TEST_P(UIDrawLoss, a_device_lost_during_a_ui_draw_ends_the_run_cleanly)
{
    const UILossAt at = GetParam();
    page();
    // One healthy frame first, so that buffers, layers and targets exist and are in use when the
    // device is lost.
    frame();
    // Too many clip paths and a new panel: this frame asks for growth and a second layer.
    clip_nodes.assign(300, clip_node({{104, 8}, {184, 8}, {184, 64}, {104, 64}}));
    cmds.push_back(rect(120, 90, 40, 20, {255, 255, 255, 255}));
    // Called at all three points but acts only at the one under test, so every case runs the same
    // sequence of calls.
    auto lose = [&](UILossAt here) {
        if (at != here) return;
        // Only the middle point also stalls the queues, and does so before the device is marked
        // lost.
        if (at == UI_LOST_BETWEEN_LAYERS_AND_OVERLAY) vulkan_test_stall_queues();
        vulkan_mark_device_lost("test: lost during a ui draw");
    };
    begin_page_frame();
    RendererRecordContext rc{};
    rc.width = W;
    rc.height = H;
    lose(UI_LOST_BEFORE_LAYERS);
    // Prepare and draw are called directly with no renderer, which leaves room to lose the device
    // between them.
    ui_feature_prepare(nullptr, &rc, ui);
    GpuPassDesc pass{};
    pass.render_target = target;
    gpu_begin_pass(&pass);
    lose(UI_LOST_BETWEEN_LAYERS_AND_OVERLAY);
    ui_feature_draw(nullptr, &rc, ui);
    gpu_end_pass();
    lose(UI_LOST_AFTER_OVERLAY);
    gpu_end_frame();
    ASSERT_TRUE(gpu_device_lost());
    // The UI's next frame start grows its buffers; its layers want targets.
    ui_begin_frame(ui, nullptr, 0.016f);
    ui_end_frame(ui);
    // A complete further frame on the lost device. Nothing is compared: the test passes if the
    // calls return and the teardown goes through.
    frame();
}

INSTANTIATE_TEST_SUITE_P(Points, UIDrawLoss,
                         testing::Values(UI_LOST_BEFORE_LAYERS, UI_LOST_BETWEEN_LAYERS_AND_OVERLAY,
                                         UI_LOST_AFTER_OVERLAY));

TEST_F(UIDrawGpuTest, direct_drawing_gives_the_layered_image)
{
    page();
    frame();
    ASSERT_TRUE(built);
    std::vector<u8> layered = pixels();
    // Without the layer build the overlay pass draws every item at once.
    ui_track_buffers(ui);
    // This frame goes round page_frame(), so the arena, the commands and the clip nodes are set up
    // by hand.
    arena_reset(ui->frame_arena);
    gpu_begin_frame();
    ui->commands = LayoutRenderCommandArray{(i32)cmds.size(), (i32)cmds.size(), cmds.data()};
    ui->clip_nodes = clip_nodes.data();
    ui->clip_node_count = (i32)clip_nodes.size();
    GpuPassDesc pass{};
    // The clear colour must equal the page background, or every uncovered pixel would differ from
    // the layered image.
    memcpy(pass.clear_color, k_ui_page_background, sizeof k_ui_page_background);
    pass.render_target = target;
    gpu_begin_pass(&pass);
    ui_render(ui);
    gpu_end_pass();
    gpu_end_frame();
    EXPECT_LE(max_difference(pixels(), layered), 2u);
    EXPECT_EQ(ui->commands.length, 0) << "the frame's commands are used up";
    // The image's tint of all zeros draws it untinted.
    const UIDrawFrame *f = ui->draw;
    // Without this flag the loop would pass unnoticed if no quad stood at the image's position.
    bool image_seen = false;
    for (u32 i = 0; i < f->quad_count; i++) {
        const UIQuadInstance &q = f->quads[i];
        if (q.rect[0] == 110 && q.rect[1] == 76) {
            image_seen = true;
            for (f32 c : q.color) EXPECT_EQ(c, 1.0f);
        }
    }
    EXPECT_TRUE(image_seen);
}

// Does nothing, but gives the two neighbours a non-null record function, so that they are listed
// in the stages they name.
static void record_nothing(RendererState *, const RendererRecordContext *, void *) {}

TEST_F(UIDrawGpuTest, attaching_registers_ui_in_the_overlay_and_before_shadows_stages)
{
    RendererState *r = renderer_fixture_create();
    // Neighbours on either side of its order, registered first.
    const char *names[2] = {"early", "late"};
    // One below and one above the UI's own order of 1000. Both are registered before the UI, so
    // the middle place can only come from sorting by order and not from the order of registration.
    const i32 orders[2] = {999, 1001};
    for (u32 i = 0; i < 2; i++) {
        RendererFeatureDesc d{};
        d.name = names[i];
        d.order = orders[i];
        d.record[RENDERER_PHASE_OVERLAY] = record_nothing;
        d.record[RENDERER_PHASE_BEFORE_SHADOWS] = record_nothing;
        ASSERT_NE(renderer_add_feature(r, &d), 0u);
    }
    u32 id = ui_system_attach_to_renderer(ui, r);
    ASSERT_NE(id, 0u);
    EXPECT_EQ(ui->feature_id, id);
    EXPECT_EQ(renderer_find_feature(r, "ui"), id);
    RendererFeatureEntry *e = renderer_feature_entry(r, id);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->user, (void *)ui);
    EXPECT_EQ(e->order, 1000);
    EXPECT_EQ(e->has_work[RENDERER_PHASE_BEFORE_SHADOWS], &ui_feature_has_prepare_work);
    for (u32 phase = 0; phase < RENDERER_PHASE_COUNT; phase++) {
        bool listed = false;
        // The phase lists hold indices into the entries, so each is resolved to its address and
        // compared with the UI's entry.
        for (u32 i = 0; i < r->features.phase_count[phase]; i++)
            listed = listed || &r->features.entries[r->features.phase_lists[phase][i]] == e;
        bool wanted = phase == RENDERER_PHASE_OVERLAY || phase == RENDERER_PHASE_BEFORE_SHADOWS;
        EXPECT_EQ(listed, wanted) << "stage " << phase;
        if (!wanted) {
            EXPECT_EQ(e->record[phase], nullptr) << "stage " << phase;
        }
        // The middle place is only known when the list holds exactly the two neighbours and the
        // UI; with any other count the position isn't checked.
        if (!wanted || r->features.phase_count[phase] != 3) continue;
        // Between the two neighbours.
        EXPECT_EQ(&r->features.entries[r->features.phase_lists[phase][1]], e) << "stage " << phase;
    }
    EXPECT_EQ(ui->commands.length, 0);
    // With no commands the stage before the shadows has nothing to build, so the renderer can
    // leave it out.
    EXPECT_FALSE(ui_feature_has_prepare_work(ui)) << "nothing declared";
    renderer_remove_feature(r, id); // the fixture's renderer frees its registry without removing
    renderer_fixture_destroy(r);
}

TEST_F(UIDrawGpuTest, the_registry_draws_the_page_a_direct_call_draws)
{
    page();
    frame();
    ASSERT_TRUE(built);
    std::vector<u8> direct = pixels();

    RendererState *r = renderer_fixture_create();
    // The page's target stands for the renderer's output: the UI draws in its pass shape.
    r->output_target = target;
    r->output_format = GPU_TEXTURE_FORMAT_RGBA8;
    ASSERT_NE(ui_system_attach_to_renderer(ui, r), 0u);
    renderer_update_feature_activity(r);
    // A different panel colour, because the target still holds the directly drawn page: if the
    // renderer drew nothing, the old image would be left and the comparison below would catch it.
    page({200, 90, 40, 255});
    frame(r);
    EXPECT_TRUE(built) << "the before-shadows stage built the layers";
    EXPECT_EQ(ui->renderer_context, nullptr) << "the context is kept only while drawing";
    EXPECT_EQ(ui->pass_kind, 0u);
    std::vector<u8> changed = pixels();
    EXPECT_TRUE(png_write(test_output_dir() + "/ui_draw_through_renderer.png", W, H, 4, changed.data()));
    EXPECT_GT(max_difference(direct, changed), 100u) << "the overlay stage drew the changed panel";

    // Back to the first colours, so that this image can be held against the one drawn directly;
    // one step of 255 is allowed for rounding.
    page();
    frame(r);
    EXPECT_LE(max_difference(direct, pixels()), 1u);
    // The entry holds a pointer to the UI, so it is removed while both the renderer and the UI
    // still exist.
    renderer_remove_feature(r, ui->feature_id);
    renderer_fixture_destroy(r);
}
