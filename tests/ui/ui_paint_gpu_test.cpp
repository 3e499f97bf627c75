// Painted panels drawn on lavapipe by a renderer's frame onto its offscreen output: linear,
// radial and layered gradients match a CPU evaluation of their records, a blurred panel
// matches a CPU downsample and blur of what lies behind it (a checkerboard and a line of
// text), and a blurred panel whose region cannot be copied draws its plain colour with one
// warning.
#include "engine/rendering/renderer_output.h"
#include "engine/ui/ui_declare.h"
#include "engine/ui/ui_draw.h"
#include "engine/ui/ui_layout_internal.h"
#include "engine/ui/ui_paint.h"
#include "engine/ui/ui_stages.h"
#include "engine/ui/ui_system.h"
#include "gpu/pipelines_wait.h"
#include "support/log_watch.h"
#include "support/png_file.h"
#include "ui/ui_fixture.h"

#include <math.h>
#include <algorithm>
#include <vector>

namespace {

const u32 k_paint_w = 192, k_paint_h = 128;

// The quad shaders' paint rules, on the CPU.
const f32 *row(const UIPaintRecord &r, u32 k) { return (const f32 *)&r + k * 4; }

// Colour of a gradient record at a point measured from the centre of its box or tile. Row k of the
// record is the colour of stop k, and callers blend the result as premultiplied.
void gradient_at(const UIPaintRecord &r, f32 px, f32 py, f32 out[4])
{
    // Kind 2 is radial: the offset from the centre is divided by the two radii, then scaled back
    // by the first. With radii 40 and 20, the point (0, 10) gives 0.5 x 40 = 20. Otherwise t is
    // the position along a direction plus an offset.
    f32 t = r.info[0] == 2.0f ? hypotf((px - r.shape[0]) / r.shape[2], (py - r.shape[1]) / r.shape[3]) * r.shape[2]
                              : px * r.shape[0] + py * r.shape[1] + r.shape[2];
    u32 n = (u32)r.info[2];
    f32 first = r.stops[0], last = r.stops[n - 1];
    // fmodf keeps the sign of its first argument, hence the second round: with stops from 10 to
    // 30, t = 5 gives -5, then 15, then 25. The test last > first rules out a period of 0.
    if (r.repeat[2] > 0.5f && last > first) t = first + fmodf(fmodf(t - first, last - first) + (last - first), last - first);
    memcpy(out, row(r, 0), 16);
    for (u32 k = 1; k < n; k++) {
        // Each segment that t has passed overwrites the one before. For stops 0, 50, 100 and t =
        // 75, the first segment clamps to the middle colour and the second blends halfway to the
        // last. Up to the first stop, the first colour stands.
        f32 a = r.stops[k - 1], b = r.stops[k];
        if (!(t > a)) continue;
        // Two stops at one place leave no length to divide by; taking the later colour makes a
        // hard edge.
        f32 f = b > a ? fminf(fmaxf((t - a) / (b - a), 0.0f), 1.0f) : 1.0f;
        for (u32 c = 0; c < 4; c++) out[c] = row(r, k - 1)[c] * (1 - f) + row(r, k)[c] * f;
    }
}

// Colour of one tiled layer at a point measured from the panel's corner. tile holds an offset,
// then a size. Returns false, with out untouched, where the layer has no tile.
bool layer_at(const UIPaintRecord &r, f32 x, f32 y, f32 out[4])
{
    f32 lx = x - r.tile[0], ly = y - r.tile[1];
    // 0 repeats both ways, 1 across, 2 down; other values leave a single tile.
    u32 mode = (u32)r.repeat[3];
    // floorf lets points left of the first tile wrap too: a tile width of 20 and lx = -5 give -5 +
    // 20 = 15.
    if (mode == 0 || mode == 1) lx = lx - r.tile[2] * floorf(lx / r.tile[2]);
    else if (lx < 0 || lx >= r.tile[2]) return false;
    if (mode == 0 || mode == 2) ly = ly - r.tile[3] * floorf(ly / r.tile[3]);
    else if (ly < 0 || ly >= r.tile[3]) return false;
    gradient_at(r, lx - r.tile[2] * 0.5f, ly - r.tile[3] * 0.5f, out);
    return true;
}

UIGradient gradient(u32 kind, f32 angle, std::initializer_list<UIGradientStop> stops)
{
    UIGradient g{};
    g.kind = kind;
    g.angle = angle;
    for (const UIGradientStop &s : stops) g.stops[g.stop_count++] = s;
    return g;
}

const f32 k_clear_srgb[4] = {0.25f, 0.3f, 0.38f, 1.0f};

} // namespace

// The page is the output of a renderer made by renderer_init with the UI attached: its frames
// draw the panels, splitting its overlay pass for the backdrops.
struct UIPaintGpuTest : UITextPageTest {
    // gtest runs the constructor before SetUp, so the limit is in place when the base SetUp runs.
    UIPaintGpuTest() { device.max_pipelines = 1024; }
    void SetUp() override
    {
        UITextPageTest::SetUp();
        make(k_paint_w, k_paint_h, 1.0f);
        RendererInitDesc d{};
        d.output_target = target;
        d.output_width = k_paint_w;
        d.output_height = k_paint_h;
        d.quality_fixed = 1;
        renderer = renderer_init(&d);
        wait_for_pipelines();
        ASSERT_NE(ui_system_attach_to_renderer(ui, renderer), 0u);
        RendererFeatureDesc f{};
        f.name = "test_drop_layers";
        f.user = this;
        // The lambda captures nothing, so the fixture comes in through user. When direct is set it
        // clears layers_built during the frame, which is how frame(false) gets its unlayered
        // drawing; layered frames pass through unchanged.
        f.record[RENDERER_PHASE_AFTER_SHADOWS] = [](RendererState *, const RendererRecordContext *, void *user) {
            UIPaintGpuTest *t = (UIPaintGpuTest *)user;
            if (t->direct) t->ui->layers_built = 0;
        };
        ASSERT_NE(renderer_add_feature(renderer, &f), 0u);
    }
    void TearDown() override
    {
        // A test may have left its hooks set, and they point at the fixture's target, so they go
        // before the renderer and the page do.
        ui_set_overlay_pass(nullptr);
        if (renderer) renderer_destroy(renderer);
        UITextPageTest::TearDown();
    }
    // The command holds the x_ext pointer itself, so the extension has to live until the frame is
    // drawn and its paint fields are read back.
    LayoutRenderCommand rect(f32 x, f32 y, f32 w, f32 h, UIElementExt *x_ext, LayoutColor color = {0, 0, 0, 0})
    {
        LayoutRenderCommand c = ui_test_command(LAYOUT_COMMAND_RECTANGLE, x, y, w, h);
        c.render_data.rectangle.background_color = color;
        c.user_data = x_ext;
        return c;
    }
    // A frame of the renderer; not layered: the UI draws each item straight into its pass.
    void frame(bool layered = true)
    {
        direct = !layered;
        renderer_page_frame(renderer, k_clear_srgb);
    }
    // Renderer frames until one asks for no glyph: that frame drew every glyph.
    bool settle_frames()
    {
        for (u32 i = 0; i < 16; i++) {
            frame();
            // Taken before the update, so that it tells what this frame asked for and the update
            // cannot change the answer.
            u32 asked = pending();
            ui_update_font_runtimes(ui);
            if (!asked) return true;
        }
        return false;
    }

    RendererState *renderer = nullptr;
    bool direct = false;
};

// Draws two single-gradient panels and one with two layers, then compares their inner pixels with
// colours worked out from the records that the UI made for that same frame.
TEST_F(UIPaintGpuTest, gradient_panels_match_their_records)
{
    UIElementExt linear = ui_test_extension(), radial = ui_test_extension(), layered = ui_test_extension();
    linear.gradient = gradient(1, 90, {{0, {255, 40, 0, 255}}, {0.5f, {250, 220, 30, 255}}, {1, {20, 60, 255, 255}}});
    radial.gradient = gradient(2, 0, {{0, {255, 255, 255, 255}}, {1, {0, 120, 60, 255}}});
    radial.gradient.radial_circle = 1;
    radial.gradient.radial_size = 1;
    UIPaintLayerList layers{};
    layers.count = 2;
    layers.layers[0].gradient = gradient(2, 0, {{0, {255, 0, 200, 255}}, {1, {255, 0, 200, 0}}});
    layers.layers[0].gradient.radial_circle = 1;
    layers.layers[0].tile_width = layers.layers[0].tile_height = 20;
    layers.layers[0].repeat = 1; // both ways
    layers.layers[1].gradient = gradient(1, 180, {{0, {30, 30, 90, 255}}, {1, {90, 200, 250, 255}}});
    layered.paint_layers = &layers;
    for (UIElementExt *x : {&linear, &radial, &layered}) x->background = UIColor{0, 0, 0, 255};
    cmds = {rect(8, 8, 84, 52, &linear), rect(100, 8, 84, 52, &radial), rect(8, 68, 176, 52, &layered)};
    frame();
    ASSERT_EQ(ui->paint_record_count, 4u);
    std::vector<u8> img = pixels();
    ASSERT_EQ(img.size(), (size_t)k_paint_w * k_paint_h * 4);
    EXPECT_TRUE(png_write(test_output_dir() + "/ui_paint_gradients.png", k_paint_w, k_paint_h, 4, img.data()));

    u32 compared = 0, wrong = 0;
    for (u32 i = 0; i < cmds.size(); i++) {
        const LayoutBoundingBox &b = cmds[i].bounding_box;
        const UIElementExt *x = (const UIElementExt *)cmds[i].user_data;
        for (u32 y = (u32)b.y + 1; y + 1 < (u32)(b.y + b.height); y++) {
            for (u32 px = (u32)b.x + 1; px + 1 < (u32)(b.x + b.width); px++) {
                f32 cx = px + 0.5f - b.x, cy = y + 0.5f - b.y;
                f32 want[4] = {0, 0, 0, 1};
                if (x->paint_flags & 1) {
                    gradient_at(ui->paint_records[x->first_paint], cx - b.width / 2, cy - b.height / 2, want);
                } else {
                    // Last layer first, so layer 0 ends up on top. g is premultiplied: its colour
                    // is added as it is, and its alpha just fades what lies below.
                    for (i32 k = (i32)x->paint_layer_count - 1; k >= 0; k--) {
                        f32 g[4];
                        if (!layer_at(ui->paint_records[x->first_paint + k], cx, cy, g)) continue;
                        for (u32 c = 0; c < 4; c++) want[c] = g[c] + want[c] * (1 - g[3]);
                    }
                }
                compared++;
                for (u32 c = 0; c < 3; c++) {
                    f32 got = img[((size_t)y * k_paint_w + px) * 4 + c] / 255.0f;
                    // Allows 2.5 steps of 255. At most eight misses are printed, and one is enough
                    // to fail the test.
                    if (fabsf(got - want[c]) > 2.0f / 255.0f + 0.5f / 255.0f && wrong++ < 8)
                        ADD_FAILURE() << "panel " << i << " pixel " << px << "," << y << " channel " << c << ": " << got
                                      << " want " << want[c];
                }
            }
        }
    }
    // Keeps empty loops from passing: 82 x 50 pixels in each upper panel and 174 x 50 in the lower
    // one make 16,900.
    EXPECT_GT(compared, 10000u);
}

static bool g_suspended;
static bool suspend_overlay(void *)
{
    gpu_end_pass();
    g_suspended = true;
    return true;
}
static void resume_overlay(void *user)
{
    GpuPassDesc pass{};
    pass.render_target = *(GpuRenderTarget *)user;
    // Keeps what was drawn before the split; a cleared target would lose the stripes under the
    // panel.
    pass.load_color = 1;
    gpu_begin_pass(&pass);
}

// Drawn by the renderer's frame, and in a pass of the test's own split through the hooks.
TEST_F(UIPaintGpuTest, a_target_that_cannot_be_copied_leaves_the_plain_colour)
{
    UIOverlayPass overlay{suspend_overlay, resume_overlay, &target};
    for (bool hooks : {false, true}) {
        SCOPED_TRACE(hooks ? "the hooks" : "the renderer's frame");
        UIElementExt panel = ui_test_extension();
        panel.backdrop = 1;
        panel.backdrop_blur = 8;
        panel.backdrop_opacity = 1;
        panel.background = UIColor{40, 90, 200, 128};
        cmds.clear();
        for (u32 i = 0; i < 4; i++) cmds.push_back(rect(20.0f + i * 40, 0, 20, k_paint_h, nullptr, {250, 250, 250, 255}));
        // The UI is wider than its target, as for a frame before a resize reaches it: the
        // panel's region runs past the target's edge. Drawn directly, squeezed by 192/400.
        ui->width = 400;
        cmds.push_back(rect(100, 30, 120, 60, &panel, {40, 90, 200, 128}));
        // The warning is given once, so the second turn needs the mark cleared to warn again.
        ui->backdrop_warned = 0;
        LogWatch log;
        g_suspended = false;
        if (hooks) {
            ui_set_overlay_pass(&overlay);
            page_frame(nullptr, false);
        } else {
            frame(false);
        }
        ASSERT_EQ(ui->backdrop_job_count, 0u) << "jobs end with the frame";
        if (hooks) {
            EXPECT_TRUE(g_suspended) << "the overlay pass was split";
        }
        EXPECT_EQ(log.count("ui: backdrop-filter: the target cannot be copied"), 1u);
        std::vector<u8> img = pixels();
        EXPECT_TRUE(png_write(test_output_dir() + (hooks ? "/ui_paint_no_copy_hooks.png" : "/ui_paint_no_copy.png"), k_paint_w,
                              k_paint_h, 4, img.data()));
        // Inside the panel over the background: half of the panel's colour, the rest the
        // background read above the panel.
        f32 a = 128.0f / 255.0f;
        const u8 *p = &img[((size_t)70 * k_paint_w + 60) * 4]; // UI x 125, between stripes
        // Same column, above the panel's top edge: the bare page as drawn, so the clear colour
        // need not be known.
        const u8 *b = &img[((size_t)10 * k_paint_w + 60) * 4];
        // The read-back bytes are used as linear values, so the panel's sRGB green of 90 is
        // converted before the two are mixed by alpha.
        f32 want_g = ui_srgb_to_linear(90) * a + b[1] / 255.0f * (1 - a);
        EXPECT_NEAR(p[1] / 255.0f, want_g, 3.0f / 255.0f);
    }
}

namespace {

// The backdrop passes on the CPU: a box average of factor x factor texels (clipped to the
// region), then a normalised Gaussian each way with edge texels repeated.
struct Atlas {
    u32 w, h;
    std::vector<f32> texels; // rgb
    f32 *at(u32 x, u32 y) { return &texels[((size_t)y * w + x) * 3]; }
};

Atlas backdrop_reference(const std::vector<u8> &img, const UIBackdropJob &j)
{
    Atlas a{j.atlas_width, j.atlas_height, std::vector<f32>((size_t)j.atlas_width * j.atlas_height * 3)};
    for (u32 ty = 0; ty < a.h; ty++) {
        for (u32 tx = 0; tx < a.w; tx++) {
            f32 sum[3] = {0, 0, 0};
            u32 n = 0;
            // Stops at the region's edge too, so the last texels may average fewer pixels: a width
            // of 13 with factor 4 leaves one column for the fourth texel. n counts the pixels
            // really added and must not stay 0.
            for (u32 y = j.y + ty * j.factor; y < j.y + (ty + 1) * j.factor && y < j.y + j.height; y++)
                for (u32 x = j.x + tx * j.factor; x < j.x + (tx + 1) * j.factor && x < j.x + j.width; x++, n++)
                    for (u32 c = 0; c < 3; c++) sum[c] += img[((size_t)y * k_paint_w + x) * 4 + c] / 255.0f;
            for (u32 c = 0; c < 3; c++) a.at(tx, ty)[c] = sum[c] / (f32)n;
        }
    }
    // Three sigma each way, 32 at most: sigma 3 gives 9 taps on each side.
    i32 taps = (i32)fminf(ceilf(3 * j.sigma), 32);
    for (u32 dir = 0; dir < 2; dir++) {
        // Results go to a copy, because the taps must read values from before this pass; the
        // vertical pass then starts from the horizontal result.
        Atlas out = a;
        for (u32 ty = 0; ty < a.h; ty++) {
            for (u32 tx = 0; tx < a.w; tx++) {
                f32 sum[3] = {0, 0, 0}, total = 0;
                for (i32 i = -taps; i <= taps; i++) {
                    f32 wgt = expf(-0.5f * (f32)(i * i) / (j.sigma * j.sigma));
                    i32 sx = dir == 0 ? std::clamp((i32)tx + i, 0, (i32)a.w - 1) : (i32)tx;
                    i32 sy = dir == 1 ? std::clamp((i32)ty + i, 0, (i32)a.h - 1) : (i32)ty;
                    for (u32 c = 0; c < 3; c++) sum[c] += wgt * a.at((u32)sx, (u32)sy)[c];
                    // Dividing by the sum of the weights makes up for the cut tails, so a flat
                    // colour comes out unchanged.
                    total += wgt;
                }
                for (u32 c = 0; c < 3; c++) out.at(tx, ty)[c] = sum[c] / total;
            }
        }
        a = out;
    }
    return a;
}

// Bilinear sample at atlas texel coordinates (job-relative), as the linear sampler reads it.
void sample(Atlas &a, f32 u, f32 v, f32 out[3])
{
    // Texel centres lie at halves: u = 0.5 is exactly texel 0, u = 1 is midway between 0 and 1.
    f32 x = u - 0.5f, y = v - 0.5f;
    i32 x0 = (i32)floorf(x), y0 = (i32)floorf(y);
    f32 fx = x - x0, fy = y - y0;
    auto tex = [&](i32 px, i32 py) { return a.at((u32)std::clamp(px, 0, (i32)a.w - 1), (u32)std::clamp(py, 0, (i32)a.h - 1)); };
    for (u32 c = 0; c < 3; c++)
        out[c] = (tex(x0, y0)[c] * (1 - fx) + tex(x0 + 1, y0)[c] * fx) * (1 - fy) +
                 (tex(x0, y0 + 1)[c] * (1 - fx) + tex(x0 + 1, y0 + 1)[c] * fx) * fy;
}

} // namespace

// Draws the scene twice: first without the panel, for the pixels that the CPU blur starts from,
// then with it. Both frames must hold the same scene, or the reference would not fit.
TEST_F(UIPaintGpuTest, a_blurred_panel_matches_the_cpu_blur_of_what_lies_behind)
{
    std::vector<LayoutRenderCommand> board;
    for (u32 y = 0; y < k_paint_h; y += 12)
        for (u32 x = 0; x < k_paint_w; x += 12)
            if (((x + y) / 12) % 2 == 0) board.push_back(rect((f32)x, (f32)y, 12, 12, nullptr, {240, 230, 90, 255}));
    board.push_back(rect(20, 50, 150, 6, nullptr, {200, 40, 40, 255})); // a thin line across
    board.push_back(text("Frosted 42", bold, 20, 34, 58, {30, 60, 200, 255}));
    cmds = board;
    // A glyph not ready in the first image could turn up in the second, and the reference would
    // lack it.
    ASSERT_TRUE(settle_frames()) << "the text's glyphs are in their pages";
    std::vector<u8> behind = pixels();
    // Counts text pixels as those where blue beats red by more than 60. The squares and the thin
    // line have more red than blue, and the bare page's lead in blue is smaller than that.
    u32 inked = 0;
    for (u32 y = 58; y < 82; y++)
        for (u32 x = 34; x < 150; x++) inked += behind[((size_t)y * k_paint_w + x) * 4 + 2] > behind[((size_t)y * k_paint_w + x) * 4] + 60;
    EXPECT_GT(inked, 100u) << "the line of text lies behind the panel";

    UIElementExt panel = ui_test_extension();
    panel.backdrop = 1;
    panel.backdrop_blur = 6;
    panel.backdrop_opacity = 1;
    cmds = board;
    cmds.push_back(rect(30, 30, 120, 60, &panel));
    LogWatch log;
    frame();
    EXPECT_EQ(log.count("backdrop-filter"), 0u) << log.text();
    std::vector<u8> img = pixels();
    EXPECT_TRUE(png_write(test_output_dir() + "/ui_paint_backdrop.png", k_paint_w, k_paint_h, 4, img.data()));
    const UIBackdropJob j = ui->backdrop_jobs[0]; // the frame's job, left in place after drawing
    ASSERT_EQ(j.factor, 2u);
    // Without the copy there would be no blur to compare with the reference, so the test stops
    // here.
    ASSERT_TRUE(j.copied);
    Atlas ref = backdrop_reference(behind, j);
    u32 wrong = 0;
    for (u32 y = 31; y < 89; y++) {
        for (u32 x = 31; x < 149; x++) {
            // Pixel centre in atlas texels, counted from the job's corner: with factor 2, a job at
            // x = 12 and pixel 31 give 15.75 - 6 = 9.75.
            f32 u = (x + 0.5f) / j.factor - j.x / (f32)j.factor, v = (y + 0.5f) / j.factor - j.y / (f32)j.factor;
            f32 want[3];
            // Held half a texel inside the job's area, so the linear read takes no weight from
            // beyond the edge texels.
            sample(ref, fminf(fmaxf(u, 0.5f), j.atlas_width - 0.5f), fminf(fmaxf(v, 0.5f), j.atlas_height - 0.5f), want);
            for (u32 c = 0; c < 3; c++) {
                f32 got = img[((size_t)y * k_paint_w + x) * 4 + c] / 255.0f;
                if (fabsf(got - want[c]) > 3.0f / 255.0f && wrong++ < 8)
                    ADD_FAILURE() << "pixel " << x << "," << y << " channel " << c << ": " << got << " want " << want[c];
            }
        }
    }
    EXPECT_EQ(wrong, 0u);
}
