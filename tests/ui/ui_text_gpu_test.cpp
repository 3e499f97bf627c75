// Text drawn on lavapipe through the feature "ui": a page of DejaVu Sans regular and bold
// lines, a kerned word, an outlined line, narrow and wide shadows and a gradient fill, at pixel
// ratios 1 and 2. Plain lines agree with stb_truetype's coverage of the same glyphs at the same
// pen positions; a wide shadow's alpha is a Gaussian of the text's coverage; a second run over
// the same font cache draws every glyph in its first frame; a changed label redraws only its
// dirty rectangles.
#include "engine/ui/ui_declare.h"
#include "support/font_fixture.h"
#include "support/glyph_reference.h"
#include "support/log_watch.h"
#include "support/png_file.h"
#include "ui/ui_fixture.h"

#include <math.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace {

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The alpha a white draw left over the page's background, from the red channel.
f32 alpha_of(const std::vector<u8> &img, u32 w, u32 x, u32 y)
{
    f32 bg = roundf(k_ui_page_background[0] * 255.0f) / 255.0f;
    return (img[((size_t)y * w + x) * 4] / 255.0f - bg) / (1.0f - bg);
}

struct Line {
    std::string text;
    bool bold;
    f32 size, x, y;
};

} // namespace

class UITextGpuTest : public UITextPageTest {
  protected:
    // The page: plain regular and bold lines from 12 to 64, a kerned word, then the styled lines.
    void page()
    {
        plain = {{"Quorvane 42", false, 12, 10, 6},  {"Quorvane 42", false, 16, 10, 24}, {"Quorvane 42", false, 24, 10, 46},
                 {"Quorvane 42", false, 32, 10, 76}, {"Quorvane 42", false, 48, 10, 112}, {"Quorvane 42", true, 12, 380, 6},
                 {"Quorvane 42", true, 16, 380, 24}, {"Quorvane 42", true, 24, 380, 46},  {"Quorvane 42", true, 32, 380, 76},
                 {"Quorvane 42", true, 48, 380, 112}, {"AVATAR", false, 64, 10, 170}, {"AVATAR", true, 64, 380, 170}};
        cmds.clear();
        for (const Line &l : plain)
            cmds.push_back(text(l.text, l.bold ? bold : regular, l.size, l.x, l.y, {255, 255, 255, 255}));
        narrow = shadows({{{0, 0, 0, 220}, 2, 2, 2}});
        wide = shadows({{{80, 170, 255, 255}, 0, 0, 12}, {{255, 80, 0, 200}, -6, 10, 20}});
        gradient = UITextExt{};
        gradient.tag = UI_TEXT_EXT_TAG;
        gradient.gradient.kind = 1;
        gradient.gradient.angle = 90;
        gradient.gradient.stop_count = 2;
        gradient.gradient.stops[0] = {0, {255, 60, 40, 255}};
        gradient.gradient.stops[1] = {1, {60, 120, 255, 255}};
        cmds.push_back(text("Outlined", bold, 40, 380, 255, {30, 50, 120, 255}, nullptr, 2, UIColor{235, 240, 255, 255}));
        cmds.push_back(text("Narrow shadow", regular, 32, 10, 260, {240, 240, 240, 255}, &narrow));
        cmds.push_back(text("Wide shadows", bold, 32, 380, 325, {240, 240, 240, 255}, &wide));
        cmds.push_back(text("Gradient fill", bold, 40, 10, 320, {255, 255, 255, 255}, &gradient));
    }

    // The share of pixels near the plain lines' glyphs on which the drawn fill and stb_truetype
    // agree; pixels the outline crosses (reference coverage 0.25 .. 0.75) count as agreeing.
    f32 plain_agreement(const std::vector<u8> &img, u32 *compared)
    {
        GlyphReference faces[2];
        EXPECT_TRUE(faces[0].open(read_file(std::string(FONT_FIXTURE_DEJAVU_DIR) + "/DejaVuSans.ttf")));
        EXPECT_TRUE(faces[1].open(read_file(std::string(FONT_FIXTURE_DEJAVU_DIR) + "/DejaVuSans-Bold.ttf")));
        f32 r = ui->pixel_ratio;
        std::vector<f32> ref((size_t)page_w * page_h, 0.0f);
        for (u32 i = 0; i < plain.size(); i++) {
            const Line &l = plain[i];
            const LayoutRenderCommand &c = cmds[i];
            UIResolvedFont font = ui_resolve_text_font(ui, c.render_data.text.font_id, nullptr);
            const UIFontBlobAsset *index = font.slot->index;
            const GlyphReference &face = faces[l.bold ? 1 : 0];
            f32 pen = l.x + c.render_data.text.text_padding, baseline = l.y + c.render_data.text.baseline;
            f32 scale = l.size * r / (f32)face.units_per_em();
            const MsdfGlyph *prev = nullptr;
            for (char ch : l.text) {
                const MsdfGlyph *g = ui_font_find_glyph(index, (u32)ch);
                if (prev) pen += ui_font_kerning(index, prev, g) * l.size;
                prev = g;
                // A window around the glyph, rows bottom-up, on the target's pixel grid.
                i32 x0 = (i32)floorf(pen * r) - 4, y0 = (i32)floorf((baseline - l.size) * r) - 4;
                i32 ww = (i32)(l.size * r * 1.2f) + 8, wh = (i32)(l.size * r * 1.5f) + 8;
                std::vector<f32> cov = face.coverage(face.glyph_index((u32)ch), scale, (pen * r - (f32)x0) / scale,
                                                     ((f32)(y0 + wh) - baseline * r) / scale, ww, wh);
                for (i32 y = 0; y < wh; y++) {
                    for (i32 x = 0; x < ww; x++) {
                        i32 px = x0 + x, py = y0 + wh - 1 - y;
                        if (px < 0 || py < 0 || px >= (i32)page_w || py >= (i32)page_h) continue;
                        f32 &v = ref[(size_t)py * page_w + px];
                        v = fminf(v + cov[(size_t)y * ww + x], 1.0f);
                    }
                }
                pen += l.size * g->advance;
            }
        }
        u32 n = 0, agree = 0;
        for (u32 i = 0; i < plain.size(); i++) {
            const LayoutBoundingBox &b = cmds[i].bounding_box;
            for (u32 y = (u32)(b.y * r); y < (u32)((b.y + b.height) * r) && y < page_h; y++) {
                for (u32 x = (u32)(b.x * r); x < (u32)((b.x + b.width) * r) && x < page_w; x++) {
                    f32 want = ref[(size_t)y * page_w + x], got = alpha_of(img, page_w, x, y);
                    if (want < 0.02f && got < 0.02f) continue;
                    n++;
                    agree += (want >= 0.25f && want <= 0.75f) || (want >= 0.5f) == (got >= 0.5f);
                }
            }
        }
        *compared = n;
        return n ? (f32)agree / (f32)n : 0.0f;
    }

    std::vector<Line> plain;
    UITextExt narrow{}, wide{}, gradient{};
};

TEST_F(UITextGpuTest, the_page_reads_like_the_reference_rasteriser_at_ratios_1_and_2)
{
    for (f32 ratio : {1.0f, 2.0f}) {
        make(760, 400, ratio);
        page();
        LogWatch log;
        u32 frames = settle();
        ASSERT_GT(frames, 0u) << "ratio " << ratio;
        EXPECT_TRUE(built) << "drawn through the layer cache";
        EXPECT_EQ(log.count("text-shadow"), 0u) << log.text();
        EXPECT_EQ(ui->text_shadow_job_count, 0u) << "jobs end with the frame";
        std::vector<u8> img = pixels();
        ASSERT_EQ(img.size(), (size_t)page_w * page_h * 4);
        std::string name = ratio == 1.0f ? "/ui_text_page.png" : "/ui_text_page_x2.png";
        EXPECT_TRUE(png_write(test_output_dir() + name, (int)page_w, (int)page_h, 4, img.data()));
        u32 compared = 0;
        f32 share = plain_agreement(img, &compared);
        EXPECT_GE(share, 0.98f) << "ratio " << ratio << ", " << compared << " pixels";
        printf("ratio %.0f: %.2f %% of %u pixels agree\n", ratio, share * 100.0f, compared);
        EXPECT_GT(compared, 5000u);
    }
}

TEST_F(UITextGpuTest, a_second_run_over_the_same_cache_draws_every_glyph_at_once)
{
    make(720, 400, 1.0f);
    page();
    ASSERT_GT(settle(), 1u) << "the first run rasterises";
    flush_caches();
    std::vector<u8> first = pixels();
    u32 glyphs = ui->text_state->glyph_count;

    LogWatch log;
    UIInitDesc d = desc();
    d.render_target = target;
    use(ui_create(&d, assets), 1.0f);
    EXPECT_GE(log.count("font runtime: loaded cache ("), 1u) << log.text();
    page();
    page_frame();
    EXPECT_EQ(ui->text_state->glyph_count, glyphs) << "every glyph drawn in the first frame";
    // Nothing with an outline is rasterised again; a space has no cell to cache, so the new
    // runtime asks for it once more and learns it draws nothing.
    HandleArray<UIFontSlot> *pool = &ui->font_slots->pool;
    for (u32 i = 0; i < pool->count; i++) {
        FontRuntime *rt = pool->items[i].runtime;
        for (u32 k = 0; rt && k < rt->queue_count; k++) EXPECT_EQ(rt->glyphs[rt->queue[k]].codepoint, (u32)' ');
    }
    std::vector<u8> second = pixels();
    u32 worst = 0;
    for (size_t i = 0; i < first.size(); i++) worst = std::max(worst, (u32)abs((int)first[i] - (int)second[i]));
    EXPECT_LE(worst, 1u);
}

TEST_F(UITextGpuTest, a_changed_label_redraws_its_dirty_rectangles_into_the_full_image)
{
    make(720, 400, 1.0f);
    page();
    ASSERT_GT(settle(), 0u);
    page_frame();
    u32 passes = ui->layer_state->passes_begun;
    page_frame();
    EXPECT_EQ(ui->layer_state->passes_begun, passes) << "a static page only composites";

    // The same letters in another order: nothing new to rasterise.
    cmds[10] = text("RATAVA", regular, 64, 10, 170, {255, 255, 255, 255});
    u32 cleared = ui->layer_state->rects_cleared;
    page_frame();
    EXPECT_EQ(pending(), 0u);
    EXPECT_EQ(ui->layer_state->passes_begun, passes + 1);
    EXPECT_GE(ui->layer_state->rects_cleared, cleared + 1);
    EXPECT_LE(ui->layer_state->rects_cleared, cleared + 8);
    std::vector<u8> dirty = pixels();
    ui->layer_state->valid = 0;
    page_frame();
    std::vector<u8> whole = pixels();
    u32 worst = 0;
    for (size_t i = 0; i < whole.size(); i++) worst = std::max(worst, (u32)abs((int)whole[i] - (int)dirty[i]));
    EXPECT_LE(worst, 1u);
}

TEST_F(UITextGpuTest, a_wide_shadow_is_a_gaussian_of_the_text_coverage)
{
    // Size 30 at ratio 1: half range 5.6, margin ceil(9) + 2 + 9 = 20 whole pixels, factor 1.
    make(400, 160, 1.0f);
    UITextExt ext = shadows({{{255, 255, 255, 255}, 0, 56, 6}});
    cmds = {text("Shadow", regular, 30, 40, 20, {255, 255, 255, 255})};
    ASSERT_GT(settle(), 0u);
    std::vector<u8> plain_img = pixels();
    cmds[0].user_data = &ext;
    page_frame();
    ASSERT_EQ(ui->text_shadow_rendered, (u32)UI_TEXT_SHADOW_RENDERED);
    const UITextShadowJob j = ui->text_shadow_jobs[0]; // left in place after drawing
    ASSERT_EQ(j.inv_scale, 1.0f);
    ASSERT_FLOAT_EQ(j.sigma, 3.0f);
    ASSERT_EQ(j.region_x, floorf(j.region_x)) << "whole pixels, so texels meet pixel centres";
    std::vector<u8> img = pixels();
    EXPECT_TRUE(png_write(test_output_dir() + "/ui_text_wide_shadow.png", (int)page_w, (int)page_h, 4, img.data()));

    // The text's coverage over the job's region, blurred one way then the other with edge
    // texels repeated.
    i32 w = (i32)j.atlas_width, h = (i32)j.atlas_height, rx = (i32)j.region_x, ry = (i32)j.region_y;
    std::vector<f32> a((size_t)w * h);
    for (i32 y = 0; y < h; y++)
        for (i32 x = 0; x < w; x++) {
            i32 px = rx + x, py = ry + y;
            bool in = px >= 0 && py >= 0 && px < (i32)page_w && py < (i32)page_h;
            a[(size_t)y * w + x] = in ? fmaxf(alpha_of(plain_img, page_w, (u32)px, (u32)py), 0.0f) : 0.0f;
        }
    i32 taps = (i32)ceilf(3 * j.sigma);
    for (u32 dir = 0; dir < 2; dir++) {
        std::vector<f32> out(a.size());
        for (i32 y = 0; y < h; y++)
            for (i32 x = 0; x < w; x++) {
                f32 sum = 0, total = 0;
                for (i32 i = -taps; i <= taps; i++) {
                    f32 k = expf(-0.5f * (f32)(i * i) / (j.sigma * j.sigma));
                    i32 sx = dir == 0 ? std::clamp(x + i, 0, w - 1) : x, sy = dir == 1 ? std::clamp(y + i, 0, h - 1) : y;
                    sum += k * a[(size_t)sy * w + sx];
                    total += k;
                }
                out[(size_t)y * w + x] = sum / total;
            }
        a = out;
    }
    u32 compared = 0, wrong = 0;
    for (i32 y = 0; y < h; y++) {
        for (i32 x = 0; x < w; x++) {
            i32 px = rx + x, py = ry + 56 + y;
            if (px < 0 || py < 0 || px >= (i32)page_w || py >= (i32)page_h) continue;
            if (alpha_of(plain_img, page_w, (u32)px, (u32)py) > 0.0f) continue; // under the text itself
            compared++;
            f32 got = alpha_of(img, page_w, (u32)px, (u32)py), want = a[(size_t)y * w + x];
            if (fabsf(got - want) > 4.0f / 255.0f && wrong++ < 8)
                ADD_FAILURE() << "pixel " << px << "," << py << ": " << got << " want " << want;
        }
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_GT(compared, 5000u);
}

// The atlas grows by resizing its two targets; when a resize is refused (here: a pass still
// renders into the atlas) the prepass keeps the height it had and skips its shadows, rather
// than packing them for a height the targets do not have. The next frame grows it.
TEST_F(UITextGpuTest, a_refused_atlas_resize_keeps_the_height_it_had)
{
    make(900, 400, 1.0f);
    UITextExt ext = shadows({{{255, 255, 255, 255}, 0, 0, 6}}); // full-size jobs: 76 rows a line
    cmds = {text("Shadow", regular, 30, 20, 20, {255, 255, 255, 255}, &ext)};
    ASSERT_GT(settle(), 0u);
    ASSERT_EQ(ui->text_shadow_rendered, (u32)UI_TEXT_SHADOW_RENDERED);
    ASSERT_EQ(ui->text_shadow_atlas_height, 256u);

    cmds.clear();
    for (u32 i = 0; i < 8; i++)  // more shadows than fit 256 rows
        cmds.push_back(text("Quorvane 42 Quorvane 42", regular, 30, 20, 20 + 45.0f * (f32)i, {255, 255, 255, 255}, &ext));
    begin_page_frame();
    ASSERT_GT(ui->text_shadow_needed_height, 256u) << "the taller line needs a taller atlas";
    GpuPassDesc held{};
    held.render_target = ui->text_shadow_atlas;
    gpu_begin_pass(&held);
    LogWatch log;
    ui_text_shadow_prepass(ui);
    gpu_end_pass();
    gpu_end_frame();
    EXPECT_EQ(log.count("gpu_resize_render_target: 'ui: text-shadow atlas' is rendered by the open pass; refused"), 1u)
        << log.text();
    EXPECT_EQ(ui->text_shadow_atlas_height, 256u);
    EXPECT_EQ(gpu_get_render_target_extent(ui->text_shadow_atlas, 0).height, 256.0f);
    EXPECT_EQ(ui->text_shadow_rendered, (u32)UI_TEXT_SHADOW_UNUSABLE) << "its shadows are skipped this frame";

    page_frame();
    EXPECT_EQ(ui->text_shadow_rendered, (u32)UI_TEXT_SHADOW_RENDERED);
    EXPECT_EQ(ui->text_shadow_atlas_height, 512u);
    for (GpuRenderTarget t : {ui->text_shadow_atlas, ui->text_shadow_blur})
        EXPECT_EQ(gpu_get_render_target_extent(t, 0).height, 512.0f);
}

// A resize that fails for device memory fails the same way: the shadows are skipped that
// frame, and the next one grows both targets rather than drawing into targets left without
// surfaces.
TEST_F(UITextGpuTest, an_atlas_that_could_not_grow_for_memory_grows_the_next_frame)
{
    make(900, 400, 1.0f);
    UITextExt ext = shadows({{{255, 255, 255, 255}, 0, 0, 6}});
    cmds = {text("Shadow", regular, 30, 20, 20, {255, 255, 255, 255}, &ext)};
    ASSERT_GT(settle(), 0u);
    ASSERT_EQ(ui->text_shadow_atlas_height, 256u);

    cmds.clear();
    for (u32 i = 0; i < 8; i++)
        cmds.push_back(text("Quorvane 42 Quorvane 42", regular, 30, 20, 20 + 45.0f * (f32)i, {255, 255, 255, 255}, &ext));
    vulkan_test_fail_image_memory(1000);
    page_frame();
    vulkan_test_fail_image_memory(0);
    EXPECT_EQ(ui->text_shadow_atlas_height, 256u);
    EXPECT_EQ(ui->text_shadow_rendered, (u32)UI_TEXT_SHADOW_UNUSABLE) << "its shadows are skipped this frame";

    page_frame();
    EXPECT_EQ(ui->text_shadow_rendered, (u32)UI_TEXT_SHADOW_RENDERED);
    EXPECT_EQ(ui->text_shadow_atlas_height, 512u);
    for (GpuRenderTarget t : {ui->text_shadow_atlas, ui->text_shadow_blur}) {
        EXPECT_EQ(gpu_get_render_target_extent(t, 0).height, 512.0f);
        EXPECT_NE(gpu_get_render_target_color(t, 0).id, 0u);
    }
}
