// Render targets and passes: creation rules, clears read back per attachment, loads of
// never-written memory, mips and views, MSAA resolves and the pass refusals.
#include "gpu/gpu_fixture.h"
#include "gpu/texture_readback.h"
#include "support/death.h"
#include "support/log_watch.h"

#include <string.h>

// Drives render targets through the public gpu_ calls on a headless device and judges the outcome
// by handles, images read back, log lines and the state held in g_gpu. A typical test fills a
// zeroed description with the few fields it is about, makes a target, runs a pass that issues no
// draw, and reads the attachments, so what they hold comes from the clear, load or resolve alone.
// Refusals are counted through a LogWatch made before the call. Some tests write g_gpu or switch
// on injected failures, and these have to be undone before later steps that need a working device.
struct TargetTest : GpuTest {
    void SetUp() override
    {
        GpuTest::SetUp();
        init_headless();
    }
    // Zeroed fields are valid defaults here: a colour count of 0 makes one colour and a sample
    // count of 0 makes one sample. The name matters too, since many expected log lines quote
    // 'target'; renaming it breaks those counts.
    static GpuRenderTargetDesc desc(u32 w, u32 h)
    {
        GpuRenderTargetDesc d{};
        d.name = "target";
        d.width = w;
        d.height = h;
        return d;
    }
    // Opens and closes a frame of its own, so it can't be called between gpu_begin_frame and
    // gpu_end_frame. Tests that look at g_gpu in mid-pass, or need several passes in one frame,
    // spell the four calls out instead.
    void pass(const GpuPassDesc &p)
    {
        gpu_begin_frame();
        gpu_begin_pass(&p);
        gpu_end_pass();
        gpu_end_frame();
    }
};

// Builds the expected bytes of an image of n equal texels, four bytes each: a 4x2 target is n = 8,
// giving 32 bytes. Comparing whole vectors checks the image size along with the contents.
static std::vector<u8> rgba8(u8 r, u8 g, u8 b, u8 a, u32 n)
{
    std::vector<u8> v;
    for (u32 i = 0; i < n; i++) v.insert(v.end(), {r, g, b, a});
    return v;
}

TEST_F(TargetTest, creation_rules)
{
    GpuRenderTargetDesc d = desc(8, 8);
    GpuRenderTarget t = gpu_make_render_target(&d);
    ASSERT_NE(t.id, 0u);
    EXPECT_NE(gpu_get_render_target_color(t, 0).id, 0u) << "colour count 0 makes one";
    EXPECT_EQ(gpu_get_render_target_color(t, 1).id, 0u) << "index = count";
    GpuRenderTargetInfo info = gpu_get_render_target_info(t);
    EXPECT_EQ(info.sample_count, 1u);
    EXPECT_EQ(info.view_count, 1u);
    GpuRenderTargetExtent e = gpu_get_render_target_extent(t, 0);
    EXPECT_EQ(e.width, 8.0f);

    LogWatch log;
    // Asking for mips on a multisampled target is corrected, not refused: the handle is valid, one
    // line says what was forced, and the texture info confirms that the colour has a single mip.
    GpuRenderTargetDesc msaa = desc(8, 8);
    msaa.sample_count = 4;
    msaa.mip_levels = 3;
    GpuRenderTarget m = gpu_make_render_target(&msaa);
    ASSERT_NE(m.id, 0u);
    EXPECT_EQ(log.count("gpu_make_render_target: mip_levels > 1 not supported with MSAA, forcing mip_levels = 1"), 1u);
    GpuTextureInfo ti{};
    ASSERT_TRUE(gpu_get_texture_info(gpu_get_render_target_color(m, 0), &ti));
    EXPECT_EQ(ti.mip_count, 1u);

    GpuRenderTargetDesc bad = desc(8, 8);
    // depth_output and transient contradict each other, as the first needs a depth that is stored.
    // Clearing only transient further down makes the same description acceptable, which pins the
    // refusal on that field.
    bad.depth_output = 1;
    bad.transient = 1;
    bad.needs_depth = 1;
    EXPECT_EQ(gpu_make_render_target(&bad).id, 0u);
    EXPECT_EQ(log.count("gpu_make_render_target 'target': depth_output needs a stored depth (needs_depth, not "
                        "transient or depth_only); refused"),
              1u);
    bad.transient = 0;
    GpuRenderTarget ok = gpu_make_render_target(&bad);
    EXPECT_NE(gpu_get_render_target_depth(ok).id, 0u);

    // A transient target can be made, but asking for its depth gives the zero handle and a log
    // line, so callers have to check the id before using it.
    GpuRenderTargetDesc trans = desc(4, 4);
    trans.transient = 1;
    GpuRenderTarget tr = gpu_make_render_target(&trans);
    EXPECT_EQ(gpu_get_render_target_depth(tr).id, 0u);
    EXPECT_EQ(log.count("gpu_get_render_target_depth: the target is transient"), 1u);

    gpu_resize_render_target(t, 8, 8);  // the same size: nothing
    EXPECT_NE(gpu_get_render_target_color(t, 0).id, 0u);
    // All four targets go here, then t is destroyed a second time. The stale handle must be
    // recognised and reported once, not release something else.
    for (GpuRenderTarget x : {t, m, ok, tr}) gpu_destroy_render_target(x);
    gpu_destroy_render_target(t);
    EXPECT_EQ(log.count("gpu_destroy_render_target: invalid render target handle"), 1u);
}

TEST_F(TargetTest, seven_colours_need_eight_free_texture_slots)
{
    // The fixture has already started a device with its default limits, so that one is shut down
    // before another is started with room for only 10 textures.
    gpu_shutdown();
    GpuInitDesc small{};
    small.max_textures = 10;
    init_headless(small);
    u8 px[4] = {};
    GpuTextureDesc td{};
    td.data = px;
    td.data_type = GPU_TEXTURE_DATA_RGBA8;
    td.width = td.height = 1;
    GpuTexture a = gpu_make_texture(&td), b = gpu_make_texture(&td), c = gpu_make_texture(&td);
    GpuRenderTargetDesc d = desc(4, 4);
    // Seven colours count as eight textures, one more than the colour count, even though
    // needs_depth is not set. The whole number is checked before the target is made.
    d.color_count = 7;
    LogWatch log;
    EXPECT_EQ(gpu_make_render_target(&d).id, 0u);  // 3 live + 8 > 10
    EXPECT_EQ(log.count("gpu_make_render_target: 3 textures live of 10"), 1u) << log.text();
    // With one texture gone the sum is 2 + 8 = 10, exactly the limit, so the same description now
    // succeeds. This pins the comparison: reaching the limit is allowed, passing it is not.
    gpu_destroy_texture(c);
    GpuRenderTarget t = gpu_make_render_target(&d);
    EXPECT_NE(t.id, 0u);
    gpu_destroy_render_target(t);
    gpu_destroy_texture(a);
    gpu_destroy_texture(b);
}

TEST_F(TargetTest, clears_per_attachment)
{
    GpuRenderTargetDesc d = desc(4, 2);
    // Three formats of different size and encoding in one target, so a clear colour sent to the
    // wrong attachment or converted for the wrong format shows up in the bytes.
    d.color_count = 3;
    d.color_formats[0] = GPU_TEXTURE_FORMAT_RGBA8;
    d.color_formats[1] = GPU_TEXTURE_FORMAT_RGBA16F;
    d.color_formats[2] = GPU_TEXTURE_FORMAT_R11G11B10F;
    d.needs_depth = 1;
    GpuRenderTarget t = gpu_make_render_target(&d);
    ASSERT_NE(t.id, 0u);
    GpuPassDesc p{};
    p.render_target = t;
    p.per_attachment_clear = 1;
    // The components are sums of few powers of two, so the float formats hold them exactly and the
    // checks can compare bits. The 8-bit attachment gets only 0 and 1 for the same reason. Each
    // array is four floats, the 16 bytes copied.
    const f32 c0[4] = {1.0f, 0.0f, 0.0f, 1.0f}, c1[4] = {0.5f, 0.25f, 1.0f, 0.0f}, c2[4] = {0.5f, 1.0f, 0.25f, 0};
    memcpy(p.attachment_clear_colors[0], c0, 16);
    memcpy(p.attachment_clear_colors[1], c1, 16);
    memcpy(p.attachment_clear_colors[2], c2, 16);
    p.clear_depth = 0.75f;
    pass(p);
    EXPECT_EQ(read_texture(gpu_get_render_target_color(t, 0)), rgba8(255, 0, 0, 255, 8));
    std::vector<u8> half = read_texture(gpu_get_render_target_color(t, 1));
    // Half floats have a 5-bit exponent with bias 15 above a 10-bit mantissa: 0.5 is exponent 14,
    // 14 << 10 = 0x3800; 0.25 is 13 << 10 = 0x3400; 1.0 is 15 << 10 = 0x3C00. Four of them make 8
    // bytes a texel, so 8 texels give the 64 bytes expected.
    u16 want[4] = {0x3800, 0x3400, 0x3C00, 0};
    ASSERT_EQ(half.size(), 64u);
    for (u32 px = 0; px < 8; px++) EXPECT_EQ(memcmp(half.data() + px * 8, want, 8), 0) << px;
    std::vector<u8> packed = read_texture(gpu_get_render_target_color(t, 2));
    u32 v;
    memcpy(&v, packed.data(), 4);
    // B10G11R11: red and green 11 bits (exponent 5, mantissa 6: 0.5 = 0x380, 1.0 = 0x3C0), blue 10 bits
    // (exponent 5, mantissa 5: 0.25 = 0x1A0).
    EXPECT_EQ(v, 0x380u | (0x3C0u << 11) | (0x1A0u << 22));
    std::vector<u8> depth = read_texture(gpu_get_render_target_depth(t));
    f32 dv;
    memcpy(&dv, depth.data(), 4);
    // Exact equality is sound because 0.75 is representable in a 32-bit float and the clear value
    // is stored without arithmetic on it.
    EXPECT_EQ(dv, 0.75f);
    gpu_destroy_render_target(t);
}

TEST_F(TargetTest, zero_clears_use_the_targets_colour_and_loads_keep)
{
    GpuRenderTargetDesc d = desc(2, 2);
    // The target carries its own clear colour, green. The pass below leaves its clear colour all
    // zero, which selects the target's colour instead of clearing to transparent black.
    d.clear_color[0] = 0.0f, d.clear_color[1] = 1.0f, d.clear_color[2] = 0.0f, d.clear_color[3] = 1.0f;
    GpuRenderTarget t = gpu_make_render_target(&d);
    GpuPassDesc p{};
    p.render_target = t;
    pass(p);  // clear_color (0, 0, 0, 0)
    EXPECT_EQ(read_texture(gpu_get_render_target_color(t, 0)), rgba8(0, 255, 0, 255, 4));
    p.load_color = 1;
    pass(p);
    EXPECT_EQ(read_texture(gpu_get_render_target_color(t, 0)), rgba8(0, 255, 0, 255, 4)) << "load keeps";

    // Marked initialised but never written: a load reads zero, as zeroed memory would.
    GpuRenderTargetDesc fresh = desc(2, 2);
    // The initial state tells the target that its contents count as valid, so the load is not
    // turned into a clear. Nothing has been rendered to it, hence the expected zeroes.
    fresh.initial_state = 3;
    GpuRenderTarget f = gpu_make_render_target(&fresh);
    pass(p = GpuPassDesc{.load_color = 1, .render_target = f});
    EXPECT_EQ(read_texture(gpu_get_render_target_color(f, 0)), rgba8(0, 0, 0, 0, 4));
    gpu_destroy_render_target(t);
    gpu_destroy_render_target(f);
}

TEST_F(TargetTest, mips_views_and_msaa)
{
    GpuRenderTargetDesc d = desc(8, 8);
    d.mip_levels = 3;
    GpuRenderTarget t = gpu_make_render_target(&d);
    GpuPassDesc p{};
    p.render_target = t;
    p.mip_level = 5;  // clamped to mip 2 (2x2)
    // Only blue and alpha are set, so the colour is not all zero and the pass's own value is used.
    // The read below names mip 2: 8 halves to 4 and then 2, leaving 2 x 2 = 4 texels to compare.
    p.clear_color[2] = 1.0f, p.clear_color[3] = 1.0f;
    pass(p);
    EXPECT_EQ(read_texture(gpu_get_render_target_color(t, 0), 2), rgba8(0, 0, 255, 255, 4));

    GpuRenderTargetDesc two = desc(2, 2);
    // A single pass has to clear both layers of a two-view target. They are read back one at a
    // time because a clear that reached only the first view would still look right in layer 0.
    two.view_count = 2;
    GpuRenderTarget v = gpu_make_render_target(&two);
    p = GpuPassDesc{};
    p.render_target = v;
    p.clear_color[0] = 1.0f, p.clear_color[3] = 1.0f;
    pass(p);
    for (u32 layer = 0; layer < 2; layer++) {
        EXPECT_EQ(read_texture(gpu_get_render_target_color(v, 0), 0, layer), rgba8(255, 0, 0, 255, 4)) << layer;
    }

    GpuRenderTargetDesc ms = desc(2, 2);
    ms.sample_count = 4;
    GpuRenderTarget m = gpu_make_render_target(&ms);
    // The red clear is carried over from the two-view pass; only the target changes. The colour
    // handle of a multisampled target is the single-sampled image, so the read needs no resolve of
    // its own.
    p.render_target = m;
    pass(p);
    EXPECT_EQ(read_texture(gpu_get_render_target_color(m, 0)), rgba8(255, 0, 0, 255, 4)) << "resolved";
    for (GpuRenderTarget x : {t, v, m}) gpu_destroy_render_target(x);
}

TEST_F(TargetTest, refusals_skip_the_pass)
{
    GpuRenderTargetDesc d = desc(4, 4);
    d.needs_depth = 1;
    GpuRenderTarget a = gpu_make_render_target(&d);
    // The second description starts as a copy of the first, so a and b differ only in colour
    // count. That leaves the colour count as the thing the tile-stage case objects to.
    GpuRenderTargetDesc two = d;
    two.color_count = 2;
    GpuRenderTarget b = gpu_make_render_target(&two);
    GpuRenderTargetDesc small = desc(2, 2);
    small.needs_depth = 1;
    GpuRenderTarget s = gpu_make_render_target(&small);
    struct Case {
        GpuPassDesc pass;
        const char *line;
    };
    // Each entry breaks one rule: a resolve target without an external_resolve source, two colours
    // in a tile pass, a tile format that is no colour format, a tile pass with no target (the
    // swapchain), and a 2x2 depth target beside a 4x4 colour.
    const Case cases[] = {
        {{.render_target = a, .resolve_target = b},
         "gpu_begin_pass: resolve_target: outside a tile pass, resolve_target needs an external_resolve render_target "
         "and the reverse; pass skipped"},
        {{.render_target = b, .tile_stage = 1},
         "gpu_begin_pass: tile_stage: the target must have exactly one colour attachment; pass skipped"},
        {{.render_target = a, .tile_stage = 1, .tile_format = (GpuTextureFormat)16},
         "gpu_begin_pass: tile_stage: tile_format is not a colour format; pass skipped"},
        {{.tile_stage = 1}, "gpu_begin_pass: tile_stage: the swapchain cannot host a tile pass; render into a target"},
        {{.render_target = a, .depth_target = s},
         "gpu_begin_pass 'target': depth_target: depth_target size differs from render_target; pass skipped"},
    };
    for (const Case &c : cases) {
        LogWatch log;
        gpu_begin_frame();
        gpu_begin_pass(&c.pass);
        // A refused pass still has to be ended. The flag is set so that the calls up to
        // gpu_end_pass have no effect, and rendering stays false because no scope was begun on the
        // command buffer.
        EXPECT_TRUE(g_gpu->pass_skipped) << c.line;
        EXPECT_FALSE(g_gpu->rendering);
        gpu_end_pass();
        gpu_end_frame();
        EXPECT_EQ(log.count(c.line), 1u) << log.text();
    }
    // The last case in the loop has already reported this pair, so a fresh watch must see nothing.
    // Without that limit a wrong setup would write a line in each frame.
    LogWatch again;
    pass(GpuPassDesc{.render_target = a, .depth_target = s});
    EXPECT_EQ(again.count("depth_target"), 0u) << "a depth-target refusal is logged once per target";

    // The swapchain of a headless device: begun, nothing recorded.
    gpu_begin_frame();
    // A zeroed pass description has no render target, which selects the swapchain. With no window
    // the pass counts as open for call-order checks, yet no rendering scope exists.
    GpuPassDesc sw{};
    gpu_begin_pass(&sw);
    EXPECT_TRUE(g_gpu->in_pass);
    EXPECT_FALSE(g_gpu->rendering);
    u8 px[4] = {};
    LogWatch log;
    // The update is refused although rendering is false, so the check has to go by the open pass
    // and not by the recorded scope. Code tested without a window then meets the same rule as code
    // with one.
    EXPECT_FALSE(gpu_update_texture_region(gpu_get_render_target_color(a, 0), 0, 0, 1, 1, px));
    EXPECT_EQ(log.count("gpu_update_texture_region: must be called inside a frame, outside a render pass"), 1u);
    gpu_end_pass();
    gpu_end_frame();
    for (GpuRenderTarget x : {a, b, s}) gpu_destroy_render_target(x);
}

TEST_F(TargetTest, copy_textures_take_the_targets_format)
{
    GpuRenderTargetDesc d = desc(4, 4);
    // The format is deliberately not the default, so a copy texture that ignored its target would
    // be caught. The zero handle below stands for the swapchain and gives the sRGB format, while a
    // depth-only target has no colour format to offer and is refused.
    d.color_formats[0] = GPU_TEXTURE_FORMAT_RGBA16F;
    GpuRenderTarget t = gpu_make_render_target(&d);
    GpuTexture c = gpu_make_target_copy_texture(t, 4, 4);
    ASSERT_NE(c.id, 0u);
    EXPECT_EQ(handle_array_get(&g_gpu->textures, c.id)->format, VK_FORMAT_R16G16B16A16_SFLOAT);
    GpuTexture s = gpu_make_target_copy_texture(GpuRenderTarget{}, 4, 4);
    EXPECT_EQ(handle_array_get(&g_gpu->textures, s.id)->format, VK_FORMAT_R8G8B8A8_SRGB);
    GpuRenderTargetDesc depth = desc(4, 4);
    depth.depth_only = 1;
    GpuRenderTarget dt = gpu_make_render_target(&depth);
    LogWatch log;
    EXPECT_EQ(gpu_make_target_copy_texture(dt, 4, 4).id, 0u);
    EXPECT_EQ(log.count("gpu_make_target_copy_texture: invalid or depth-only render target"), 1u);
    gpu_destroy_texture(c);
    gpu_destroy_texture(s);
    gpu_destroy_render_target(t);
    gpu_destroy_render_target(dt);
}

TEST_F(TargetTest, sample_count_changes)
{
    GpuRenderTargetDesc d = desc(4, 4);
    GpuRenderTarget t = gpu_make_render_target(&d);
    LogWatch log;
    // Three is not a sample count a target can have. The refusal returns false and lists the
    // properties that can stand in the way, so the line alone tells which one did.
    EXPECT_FALSE(gpu_set_render_target_sample_count(t, 3));
    EXPECT_EQ(log.count("gpu_set_render_target_sample_count: 'target' can't take 3 samples (xr_external 0, "
                        "external_resolve 0, mips 1, device supports 1); refused"),
              1u)
        << log.text();
    EXPECT_TRUE(gpu_set_render_target_sample_count(t, 4));
    EXPECT_EQ(gpu_get_render_target_info(t).sample_count, 4u);
    // Zero is accepted and means one sample, as in a description. The target has 4 samples at this
    // point, so the change back to 1 is a real remake.
    EXPECT_TRUE(gpu_set_render_target_sample_count(t, 0));
    EXPECT_EQ(gpu_get_render_target_info(t).sample_count, 1u);
    gpu_destroy_render_target(t);
}

// A resize says whether the target now has the size asked for, so its caller can keep the
// size it had when it did not.
TEST_F(TargetTest, a_resize_says_whether_it_happened)
{
    GpuRenderTargetDesc d = desc(4, 4);
    d.needs_depth = 1;
    GpuRenderTarget plain = gpu_make_render_target(&d);
    GpuRenderTargetDesc xd = desc(4, 4);
    xd.sample_count = 4, xd.transient = 1, xd.external_resolve = 1, xd.needs_depth = 1;
    GpuRenderTarget ext = gpu_make_render_target(&xd);
    GpuRenderTarget dead = gpu_make_render_target(&d);
    // Made and destroyed at once to get a handle that was valid but no longer is, which is a
    // different input from the zero handle.
    gpu_destroy_render_target(dead);
    // The order of the rows matters: the same-size row needs plain at 4, and the row after it
    // leaves plain at 8. A dead handle reports a width of 0, and a refused resize reports the old
    // width.
    const struct {
        const char *what;
        GpuRenderTarget target;
        u32 size;
        b32 done;
        f32 width_after;
    } cases[] = {
        {"a dead handle", dead, 8, 0, 0.0f},
        {"the same size: nothing to do, but it has it", plain, 4, 1, 4.0f},
        {"a new size", plain, 8, 1, 8.0f},
        {"external_resolve: refused", ext, 8, 0, 4.0f},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(gpu_resize_render_target(c.target, c.size, c.size), c.done) << c.what;
        EXPECT_EQ(gpu_get_render_target_extent(c.target, 0).width, c.width_after) << c.what;
    }
    gpu_destroy_render_target(plain);
    gpu_destroy_render_target(ext);
}

// The open pass renders through the surfaces of its own, shared-depth and resolve targets
// until it ends: resizing or destroying any of them, or an attachment texture, is refused and
// leaves it whole; once the pass ends both are allowed.
TEST_F(TargetTest, the_open_pass_keeps_its_targets)
{
    GpuRenderTargetDesc cd = desc(4, 4);
    cd.name = "canvas";
    GpuRenderTarget canvas = gpu_make_render_target(&cd);
    GpuRenderTargetDesc sd = desc(4, 4);
    sd.name = "shared";
    sd.needs_depth = 1;
    GpuRenderTarget shared = gpu_make_render_target(&sd);
    GpuRenderTargetDesc xd = desc(4, 4);
    xd.name = "msaa";
    xd.sample_count = 4, xd.transient = 1, xd.external_resolve = 1, xd.needs_depth = 1;
    GpuRenderTarget msaa = gpu_make_render_target(&xd);
    GpuRenderTargetDesc rd = desc(4, 4);
    rd.name = "resolved";
    rd.needs_depth = 1, rd.depth_output = 1;
    GpuRenderTarget resolved = gpu_make_render_target(&rd);
    struct Rendered {
        GpuRenderTarget target;
        const char *name;
    };
    // The first entry of each list is resized once the pass is over. In the second case that has
    // to be the resolve target, since msaa is external_resolve and refuses a new size whether or
    // not a pass is open.
    const struct {
        GpuPassDesc pass;
        std::vector<Rendered> rendered;  // the first one is resizable
    } cases[] = {
        {{.render_target = canvas, .depth_target = shared}, {{canvas, "canvas"}, {shared, "shared"}}},
        {{.render_target = msaa, .resolve_target = resolved}, {{resolved, "resolved"}, {msaa, "msaa"}}},
    };
    for (const auto &c : cases) {
        gpu_begin_frame();
        gpu_begin_pass(&c.pass);
        ASSERT_FALSE(g_gpu->pass_skipped);
        for (const Rendered &r : c.rendered) {
            // The same text ends both the target's and the texture's refusal, because an
            // attachment is reported under the name of the target that owns it. The name shows
            // which of the pass's two targets was recognised.
            const std::string refused = std::string("'") + r.name + "' is rendered by the open pass; refused";
            LogWatch log;
            EXPECT_FALSE(gpu_resize_render_target(r.target, 8, 8)) << r.name;
            EXPECT_EQ(gpu_get_render_target_extent(r.target, 0).width, 4.0f) << r.name << " keeps its size";
            gpu_destroy_render_target(r.target);
            EXPECT_EQ(log.count("gpu_destroy_render_target: " + refused), 1u) << log.text();
            ASSERT_NE(handle_array_get(&g_gpu->render_targets, r.target.id), nullptr) << r.name << " is still there";
            // The record is read directly to reach the attachment handles as the device holds
            // them. It is looked up after the refused destroy, so it also shows what that call
            // left behind.
            const VulkanRenderTarget *rec = handle_array_get(&g_gpu->render_targets, r.target.id);
            u32 attachments = 0;
            for (GpuTexture t : {rec->color[0], rec->depth}) {
                // An attachment the target does not have is a zero id. Skipping it and counting
                // the rest keeps the expected number of lines right for each target, instead of
                // assuming two.
                if (!t.id) continue;
                attachments++;
                gpu_destroy_texture(t);
                EXPECT_NE(handle_array_get(&g_gpu->textures, t.id), nullptr) << r.name << "'s attachment is still there";
            }
            EXPECT_EQ(log.count("gpu_destroy_texture: " + refused), attachments) << log.text();
        }
        // None of the refused calls may end or restart the scope on the way, or the rest of a real
        // pass would be lost.
        EXPECT_TRUE(g_gpu->rendering) << "the pass's scope is still open";
        gpu_end_pass();
        LogWatch log;
        // The frame is still open here. The pass alone holds the targets, so ending it is enough;
        // the commands already recorded in this frame must not stand in the way of a resize or
        // destroy.
        EXPECT_TRUE(gpu_resize_render_target(c.rendered[0].target, 8, 8));
        for (const Rendered &r : c.rendered) {
            gpu_destroy_render_target(r.target);
            EXPECT_EQ(handle_array_get(&g_gpu->render_targets, r.target.id), nullptr) << r.name;
        }
        EXPECT_EQ(log.count("refused"), 0u) << log.text();
        gpu_end_frame();
    }
}

// The index counts texels, not bytes, and the result is right only for depth stored as 32-bit
// floats. The 24-bit format has to be decoded another way, as the stencil test does. memcpy avoids
// reading a float through a byte pointer.
static f32 depth_at(const std::vector<u8> &img, u32 i)
{
    f32 z;
    memcpy(&z, &img[i * 4], 4);
    return z;
}

// A target owns its attachments wherever the call comes from: destroying one through the
// handle a query gave out is refused with one line, and the target stays whole for the passes
// that follow.
TEST_F(TargetTest, a_targets_attachments_are_its_own)
{
    GpuRenderTargetDesc d = desc(4, 4);
    d.needs_depth = 1;
    GpuRenderTarget plain = gpu_make_render_target(&d);
    // The description is reused with one field changed, so the second target differs from the
    // first only in samples. Its queries give the resolved single-sampled textures, which must be
    // protected just as the plain ones are.
    d.sample_count = 4;
    GpuRenderTarget msaa = gpu_make_render_target(&d);
    const struct {
        const char *what;
        GpuTexture texture;
        bool in_frame;
    } cases[] = {
        {"the colour, outside a frame", gpu_get_render_target_color(plain, 0), false},
        {"the depth, outside a frame", gpu_get_render_target_depth(plain), false},
        {"the colour, inside a frame with no pass open", gpu_get_render_target_color(plain, 0), true},
        {"a multisampled target's resolved colour", gpu_get_render_target_color(msaa, 0), false},
        {"a multisampled target's resolved depth", gpu_get_render_target_depth(msaa), false},
    };
    for (const auto &c : cases) {
        ASSERT_NE(c.texture.id, 0u) << c.what;
        LogWatch log;
        if (c.in_frame) gpu_begin_frame();
        gpu_destroy_texture(c.texture);
        if (c.in_frame) gpu_end_frame();
        EXPECT_EQ(log.count("gpu_destroy_texture: 'target' is an attachment of a render target, which releases it; "
                            "refused"),
                  1u)
            << c.what << "\n" << log.text();
        // Counting errors in general, besides the exact line, catches a refusal that also sets off
        // a second complaint further down.
        EXPECT_EQ(log.count("ERROR"), 1u) << c.what << "\n" << log.text();
        ASSERT_NE(handle_array_get(&g_gpu->textures, c.texture.id), nullptr) << c.what << ": still there";
    }
    // A handle that still resolves does not prove the image behind it survived. Each target is
    // therefore cleared to blue with depth 0.5 and read back in full; texel 5 is row 1, column 1
    // of the 4x4 image.
    for (GpuRenderTarget t : {plain, msaa}) {
        GpuPassDesc p{};
        p.render_target = t;
        p.clear_color[2] = p.clear_color[3] = 1.0f;
        p.clear_depth = 0.5f;
        pass(p);
        EXPECT_EQ(read_texture(gpu_get_render_target_color(t, 0)), rgba8(0, 0, 255, 255, 16));
        EXPECT_EQ(depth_at(read_texture(gpu_get_render_target_depth(t)), 5), 0.5f);
        gpu_destroy_render_target(t);
    }
}

// A remake that fails for device memory is a failure to every caller, and the target keeps the
// size and sample count it had: whole again when there is memory for its old surfaces, else
// without surfaces (passes into it skipped) until a remake succeeds, even to the same size.
TEST_F(TargetTest, a_failed_remake_is_reported_and_tried_again)
{
    // Both ways to remake a target run through the same steps. Each row also gives what must hold
    // after success: a resize keeps the single sample, a sample change keeps the width of 4.
    const struct {
        const char *what;
        b32 (*change)(GpuRenderTarget);
        u32 width, samples;  // once changed
    } changes[] = {
        {"a resize", [](GpuRenderTarget t) { return gpu_resize_render_target(t, 8, 8); }, 8, 1},
        {"a sample count", [](GpuRenderTarget t) { return gpu_set_render_target_sample_count(t, 4); }, 4, 4},
    };
    GpuPassDesc p{};
    p.clear_color[0] = p.clear_color[3] = 1.0f;
    for (const auto &c : changes) {
        for (bool old_surfaces_fit : {true, false}) {
            const std::string what = std::string(c.what) + (old_surfaces_fit ? ", the old surfaces remade" : ", none");
            GpuRenderTargetDesc d = desc(4, 4);
            d.needs_depth = 1;
            GpuRenderTarget t = gpu_make_render_target(&d);
            p.render_target = t;
            // The number sets how long image memory keeps failing. With 1 the new surfaces fail
            // and the old ones can be made again; 1000 is more than the test uses, so the fallback
            // fails too; 0 ends the failures.
            vulkan_test_fail_image_memory(old_surfaces_fit ? 1 : 1000);
            EXPECT_FALSE(c.change(t)) << what;
            if (!old_surfaces_fit) {
                // A second request finds the target without surfaces and must fail again.
                // Returning early here, as if the first attempt had taken effect, would tell the
                // caller it has a size it doesn't have.
                EXPECT_FALSE(c.change(t)) << what << ", asked again";
            }
            vulkan_test_fail_image_memory(0);
            EXPECT_EQ(gpu_get_render_target_extent(t, 0).width, 4.0f) << what;
            EXPECT_EQ(gpu_get_render_target_info(t).sample_count, 1u) << what;
            if (old_surfaces_fit) {
                pass(p);
                EXPECT_EQ(read_texture(gpu_get_render_target_color(t, 0)), rgba8(255, 0, 0, 255, 16)) << what;
            } else {
                // Without surfaces the colour query gives the zero handle while size and sample
                // count still report the old values, so callers can't tell from those that nothing
                // is there to render into.
                ASSERT_EQ(gpu_get_render_target_color(t, 0).id, 0u) << what << ": the surfaces went";
                LogWatch log;
                // Two frames with a count of one: the skipped pass is reported once and not in
                // each frame, although each of them skips it.
                for (u32 frame = 0; frame < 2; frame++) {
                    gpu_begin_frame();
                    gpu_begin_pass(&p);
                    EXPECT_TRUE(g_gpu->pass_skipped) << what;
                    gpu_end_pass();
                    gpu_end_frame();
                }
                EXPECT_EQ(log.count("gpu_begin_pass 'target': its surfaces could not be made at the last remake; "
                                    "pass skipped"),
                          1u)
                    << what << "\n" << log.text();
            }
            // With memory available the change must work from both starting points, the remade old
            // surfaces and none at all. The pass and read after it compare c.width squared texels:
            // 64 after the resize, 16 after the sample change.
            EXPECT_TRUE(c.change(t)) << what << ", with the memory there";
            EXPECT_EQ(gpu_get_render_target_extent(t, 0).width, (f32)c.width) << what;
            EXPECT_EQ(gpu_get_render_target_info(t).sample_count, c.samples) << what;
            ASSERT_NE(gpu_get_render_target_color(t, 0).id, 0u) << what;
            pass(p);
            EXPECT_EQ(read_texture(gpu_get_render_target_color(t, 0)), rgba8(255, 0, 0, 255, c.width * c.width))
                << what;
            gpu_destroy_render_target(t);
        }
    }

    // The same size after a failed resize is no shortcut either.
    GpuRenderTargetDesc d = desc(4, 4);
    GpuRenderTarget t = gpu_make_render_target(&d);
    vulkan_test_fail_image_memory(1000);
    EXPECT_FALSE(gpu_resize_render_target(t, 8, 8));
    // Asking for the current size normally returns true without doing anything. Here the surfaces
    // are missing, so the call has to try to make them, and memory is still failing. It returns
    // true only once it has really made them.
    EXPECT_FALSE(gpu_resize_render_target(t, 4, 4)) << "the size it keeps, with no surfaces";
    vulkan_test_fail_image_memory(0);
    EXPECT_TRUE(gpu_resize_render_target(t, 4, 4));
    EXPECT_NE(gpu_get_render_target_color(t, 0).id, 0u);

    // A lost device remakes nothing.
    vulkan_device_lost_result(VK_ERROR_DEVICE_LOST);
    // With the device marked lost the call must fail before it gives anything up, so the sample
    // count and size stay as they were. This step comes last in the test because the device is of
    // no more use after it.
    EXPECT_FALSE(gpu_set_render_target_sample_count(t, 4));
    EXPECT_EQ(gpu_get_render_target_info(t).sample_count, 1u);
    EXPECT_EQ(gpu_get_render_target_extent(t, 0).width, 4.0f);
    gpu_destroy_render_target(t);
}

// Multisampled depth reaches the sampled depth texture through the built-in resolve draw:
// at pass end with the colour, later when the colour stayed unresolved, never twice.
TEST_F(TargetTest, multisampled_depth_is_resolved)
{
    GpuRenderTargetDesc d = desc(4, 4);
    d.sample_count = 4;
    d.needs_depth = 1;
    GpuRenderTarget t = gpu_make_render_target(&d);
    // Fetched once and used for the whole test: the handle names the single-sampled texture that
    // resolves write into, not the multisampled surface the pass renders to.
    GpuTexture depth = gpu_get_render_target_depth(t);
    ASSERT_NE(depth.id, 0u);
    GpuPassDesc p{};
    p.render_target = t;
    p.clear_depth = 0.25f;
    pass(p);
    EXPECT_EQ(depth_at(read_texture(depth), 5), 0.25f) << "resolved with the colour";

    // Colour left unresolved: the depth waits for an explicit resolve, which is made once.
    p.skip_resolve = 1;
    p.clear_depth = 0.75f;
    // The frame is opened by hand because the pending mark has to be seen between passes, and the
    // explicit resolve is allowed only inside a frame with no pass open.
    gpu_begin_frame();
    gpu_begin_pass(&p);
    gpu_end_pass();
    EXPECT_TRUE(handle_array_get(&g_gpu->render_targets, t.id)->depth_unresolved);
    GpuPassDesc other{};  // the headless swapchain
    // This pass exists only to make the next call come at a wrong time. The refused resolve must
    // leave the mark set, or the later call would find nothing pending and the depth would keep
    // the old 0.25.
    gpu_begin_pass(&other);
    LogWatch log;
    gpu_resolve_render_target_depth(t);
    EXPECT_EQ(log.count("gpu_resolve_render_target_depth 'target': called inside a pass or outside a frame; depth "
                        "left unresolved"),
              1u);
    gpu_end_pass();
    EXPECT_TRUE(handle_array_get(&g_gpu->render_targets, t.id)->depth_unresolved) << "still marked";
    gpu_resolve_render_target_depth(t);
    EXPECT_FALSE(handle_array_get(&g_gpu->render_targets, t.id)->depth_unresolved);
    // The barrier counter stands in for recorded work: a resolve has to change image layouts, so
    // an unchanged count means the repeated call returned early.
    u32 calls = g_vulkan_barrier_stats.calls;
    gpu_resolve_render_target_depth(t);
    EXPECT_EQ(g_vulkan_barrier_stats.calls, calls) << "nothing pending: nothing recorded";
    gpu_end_frame();
    EXPECT_EQ(depth_at(read_texture(depth), 0), 0.75f);
    gpu_destroy_render_target(t);
}

// One pipeline per depth format and view count, kept; a failed one is tried again next time.
TEST_F(TargetTest, depth_resolve_pipelines_are_made_once)
{
    VulkanPipeline *a = vulkan_depth_resolve_pipeline(VK_FORMAT_D32_SFLOAT, 1);
    ASSERT_NE(a, nullptr);
    // The cache is indexed by depth format and then by view count less one, so slot 0 holds the
    // single-view pipeline and slot 1 the two-view one. An unchanged slot after the second request
    // shows that the pipeline was reused.
    u64 first = g_gpu->depth_resolve[GPU_DEPTH_FORMAT_D32_FLOAT][0];
    EXPECT_NE(vulkan_depth_resolve_pipeline(VK_FORMAT_D32_SFLOAT, 1), nullptr);
    EXPECT_EQ(g_gpu->depth_resolve[GPU_DEPTH_FORMAT_D32_FLOAT][0], first);
    EXPECT_NE(vulkan_depth_resolve_pipeline(VK_FORMAT_D32_SFLOAT, 2), nullptr) << "the multiview pair";
    EXPECT_NE(g_gpu->depth_resolve[GPU_DEPTH_FORMAT_D32_FLOAT][1], first);
    LogWatch log;
    // The failure covers a single creation: nothing switches it off before the last request, which
    // succeeds. D16 is used because the D32 pipelines are already cached and would not be created
    // again.
    vulkan_test_fail_depth_resolve(true);
    EXPECT_EQ(vulkan_depth_resolve_pipeline(VK_FORMAT_D16_UNORM, 1), nullptr);
    EXPECT_EQ(log.count("vulkan: msaa depth resolve pipeline creation failed (depth format 1, 1 views)"), 1u)
        << log.text();
    EXPECT_NE(vulkan_depth_resolve_pipeline(VK_FORMAT_D16_UNORM, 1), nullptr) << "tried again";
}

// An external-resolve target renders multisampled and resolves into the pass's resolve
// target: colour always, depth when that target keeps depth.
TEST_F(TargetTest, external_resolve_targets)
{
    GpuRenderTargetDesc x = desc(4, 4);
    x.sample_count = 4;
    x.transient = 1;
    x.external_resolve = 1;
    x.needs_depth = 1;
    // Copied from the valid description and given a second colour, so that is the only condition
    // broken. The message lists all the conditions, whichever one failed.
    GpuRenderTargetDesc two = x;
    two.color_count = 2;
    LogWatch log;
    EXPECT_EQ(gpu_make_render_target(&two).id, 0u);
    EXPECT_EQ(log.count("gpu_make_render_target: external_resolve needs transient, sample_count > 1, one colour and "
                        "one mip; refused"),
              1u);
    GpuRenderTarget ms = gpu_make_render_target(&x);
    ASSERT_NE(ms.id, 0u);
    // A non-zero mask means the multisampled contents are still undefined and may be discarded.
    // The first pass that renders the target has to clear it, which is checked after the pass
    // below.
    EXPECT_EQ(handle_array_get(&g_gpu->render_targets, ms.id)->uninitialised, 0x101u) << "discarded at first use";
    // The refusal leaves ms at 4x4, and the pass below depends on that, as a resolve target has to
    // match the render target's size.
    gpu_resize_render_target(ms, 8, 8);
    EXPECT_EQ(log.count("gpu_resize_render_target: 'target' is external_resolve: remade at the new size, not "
                        "resized; refused"),
              1u);
    GpuRenderTargetDesc rd = desc(4, 4);
    rd.needs_depth = 1;
    rd.depth_output = 1;
    GpuRenderTarget r = gpu_make_render_target(&rd);
    GpuPassDesc p{};
    p.render_target = ms;
    p.resolve_target = r;
    p.clear_color[1] = p.clear_color[3] = 1.0f;
    p.clear_depth = 0.5f;
    pass(p);
    // The multisampled contents can't be read, being transient, so the outcome is checked on the
    // resolve target: green colour, and a depth of 0.5 at texel 15, the last one.
    EXPECT_EQ(handle_array_get(&g_gpu->render_targets, ms.id)->uninitialised, 0u);
    EXPECT_EQ(read_texture(gpu_get_render_target_color(r, 0)), rgba8(0, 255, 0, 255, 16));
    EXPECT_EQ(depth_at(read_texture(gpu_get_render_target_depth(r)), 15), 0.5f);
    LogWatch none;
    pass(GpuPassDesc{.render_target = ms});
    EXPECT_EQ(none.count("gpu_begin_pass: resolve_target: outside a tile pass, resolve_target needs an "
                         "external_resolve render_target and the reverse; pass skipped"),
              1u)
        << "an external-resolve target needs its resolve target";
    gpu_destroy_render_target(ms);
    gpu_destroy_render_target(r);
}

// Shading-rate images: lavapipe has no rate attachments, so a pass naming one says so and
// shades at full rate; with rate support faked, the other reasons.
TEST_F(TargetTest, shading_rate_image_reasons)
{
    // The size is chosen to fit the 16-pixel tile faked further down: 64 x 32 pixels is exactly 4
    // x 2 tiles.
    GpuRenderTargetDesc d = desc(64, 32);
    GpuRenderTarget t = gpu_make_render_target(&d);
    u8 px[4] = {};
    GpuTexture plain = gpu_make_texture_from_pixels(1, 1, px, VK_FORMAT_R8G8B8A8_UNORM);
    LogWatch log;
    pass(GpuPassDesc{.render_target = t, .shading_rate_image = plain});
    EXPECT_EQ(log.count("gpu_begin_pass: shading_rate_image: no variable-rate shading tier 2 on this device; the "
                        "pass shades at full rate"),
              1u)
        << log.text();
    EXPECT_EQ(gpu_shading_rate_caps().supported, 0u);

    // Support is faked by writing the device state directly, which lets the later checks run
    // without the feature. It must be put back before the device is used for anything else, and no
    // pass may name a real rate image meanwhile.
    g_gpu->shading_rate = 1;
    g_gpu->shading_rate_tile = 16;
    // A bare record on the stack with no image behind it. It goes only to the function that gives
    // the reason, which needs its flag and its size in tiles, and never to a pass.
    VulkanTexture rate{};
    rate.is_shading_rate = 1;
    // The sizes sit on either side of the edge: 3 tiles cover 48 of 64 pixels and 1 tile covers 16
    // of 32, while 4 x 2 fits exactly. The swapchain row has a size that would fit, so only the
    // swapchain can be the reason. A null reason means the image is usable.
    const struct {
        const VulkanTexture *image;
        bool swapchain;
        u32 width, height;  // in tiles
        const char *reason;
    } cases[] = {
        {&rate, true, 4, 2, "the swapchain pass has no rate image"},
        {nullptr, false, 4, 2, "not a gpu_make_shading_rate_image"},
        {&rate, false, 3, 2, "it does not cover the pass"},
        {&rate, false, 4, 1, "it does not cover the pass"},
        {&rate, false, 4, 2, nullptr},
    };
    for (const auto &c : cases) {
        // The rows point at the one shared record, so its size is set anew for each row before the
        // call.
        rate.width = c.width, rate.height = c.height;
        const char *why = vulkan_rate_image_reason(c.image, c.swapchain, 64, 32);
        EXPECT_STREQ(why, c.reason) << c.width << "x" << c.height;
    }
    LogWatch faked;
    // The same pass as before now gets past the support check and is stopped by the next one. The
    // pass itself still runs, only at full rate.
    pass(GpuPassDesc{.render_target = t, .shading_rate_image = plain});
    EXPECT_EQ(faked.count("gpu_begin_pass: shading_rate_image: not a gpu_make_shading_rate_image; the pass shades at "
                          "full rate"),
              1u);
    // Put back before the cleanup, so nothing after this takes the device for one with rate
    // support.
    g_gpu->shading_rate = 0;
    gpu_destroy_texture(plain);
    gpu_destroy_render_target(t);
}

// Every resolve reason skips the pass with its line.
TEST_F(TargetTest, resolve_reasons_skip_the_pass)
{
    // This is the valid source for most rows. The targets after it each have one property that
    // makes them unfit to receive its resolve: samples, depth only, size, depth format or missing
    // surfaces.
    GpuRenderTargetDesc xd = desc(4, 4);
    xd.sample_count = 4, xd.transient = 1, xd.external_resolve = 1, xd.needs_depth = 1;
    GpuRenderTarget x = gpu_make_render_target(&xd);
    GpuRenderTargetDesc md = desc(4, 4);
    md.sample_count = 4;
    GpuRenderTarget ms = gpu_make_render_target(&md);
    GpuRenderTargetDesc od = desc(4, 4);
    od.depth_only = 1;
    GpuRenderTarget only = gpu_make_render_target(&od);
    GpuRenderTargetDesc sd = desc(2, 2);
    GpuRenderTarget small = gpu_make_render_target(&sd);
    GpuRenderTargetDesc dd = desc(4, 4);
    dd.needs_depth = 1, dd.depth_output = 1, dd.depth_format = GPU_DEPTH_FORMAT_D16_UNORM;
    GpuRenderTarget d16 = gpu_make_render_target(&dd);
    GpuRenderTargetDesc pd = desc(4, 4);
    GpuRenderTarget one = gpu_make_render_target(&pd);
    GpuRenderTarget unmade = gpu_make_render_target(&pd);
    // A large count makes both the new surfaces and the fallback to the old ones fail, which is
    // the only way here to get a live target without surfaces. It is reset before the passes run.
    vulkan_test_fail_image_memory(1000);
    EXPECT_FALSE(gpu_resize_render_target(unmade, 8, 8));
    vulkan_test_fail_image_memory(0);
    const struct {
        GpuPassDesc pass;
        const char *reason;
    } cases[] = {
        {{.render_target = x, .resolve_target = x}, "resolve_target is external_resolve"},
        {{.tile_stage = 1, .resolve_target = one}, "render_target is the swapchain"},
        {{.render_target = one, .tile_stage = 1, .resolve_target = one}, "render_target is not multisampled"},
        {{.render_target = x, .resolve_target = ms}, "resolve_target is multisampled"},
        {{.render_target = x, .resolve_target = only}, "resolve_target is depth_only"},
        {{.render_target = x, .resolve_target = small}, "resolve_target size differs from render_target"},
        {{.render_target = x, .resolve_target = d16}, "resolve_target depth format differs"},
        {{.render_target = x, .resolve_target = unmade}, "resolve_target's surfaces could not be made at its last remake"},
    };
    for (const auto &c : cases) {
        LogWatch log;
        gpu_begin_frame();
        gpu_begin_pass(&c.pass);
        EXPECT_TRUE(g_gpu->pass_skipped) << c.reason;
        gpu_end_pass();
        gpu_end_frame();
        // The reason is set between a fixed start and end and counted as a whole, so a pass that
        // is skipped for another reason fails the test even though pass_skipped is set.
        EXPECT_EQ(log.count(std::string("gpu_begin_pass: resolve_target: ") + c.reason + "; pass skipped"), 1u)
            << log.text();
    }
    for (GpuRenderTarget t : {x, ms, only, small, d16, one, unmade}) gpu_destroy_render_target(t);
}

// Render targets take colour and depth views from pools of 256 each: a destroyed target's
// views come back (after a reclaim when the pool is full); a leak stops the program.
static std::vector<GpuRenderTarget> fill_colour_views(u32 targets)
{
    std::vector<GpuRenderTarget> all;
    GpuRenderTargetDesc d{};
    d.name = "eight";
    d.width = d.height = 2;
    // Eight colours a target use up the pool with few targets: 256 / 8 = 32. Each also takes one
    // depth view, although needs_depth is not set.
    d.color_count = 8;
    for (u32 i = 0; i < targets; i++) all.push_back(gpu_make_render_target(&d));
    return all;
}

TEST_F(TargetTest, view_pools_give_back_what_targets_release)
{
    std::vector<GpuRenderTarget> all = fill_colour_views(GPU_COLOR_VIEW_POOL / 8);
    EXPECT_EQ(g_gpu->color_views_used, GPU_COLOR_VIEW_POOL);
    EXPECT_EQ(g_gpu->depth_views_used, GPU_COLOR_VIEW_POOL / 8);
    // Destroying only queues the views, as frames in flight may still use them, so the count stays
    // at the full 256 straight after.
    gpu_destroy_render_target(all.back());
    EXPECT_EQ(g_gpu->color_views_used, GPU_COLOR_VIEW_POOL) << "given back once the GPU is done";
    // Eight views are waiting and none are free, so making this target has to reclaim first. The
    // count then reads 256 again: 8 given back and 8 taken.
    all.back() = fill_colour_views(1)[0];
    ASSERT_NE(all.back().id, 0u) << "a full pool reclaims first";
    EXPECT_EQ(g_gpu->color_views_used, GPU_COLOR_VIEW_POOL);
    for (GpuRenderTarget t : all) gpu_destroy_render_target(t);
    // Releases wait until the frames that could use them are over. One frame more than there are
    // frame slots brings each slot round again, after which both counts must be down to zero.
    frames(GPU_FRAME_SLOTS + 1);
    EXPECT_EQ(g_gpu->color_views_used, 0u);
    EXPECT_EQ(g_gpu->depth_views_used, 0u);
}

using TargetDeathTest = TargetTest;

TEST_F(TargetDeathTest, an_exhausted_view_pool_stops)
{
    // One target more than fits: 33 x 8 = 264 views against 256. None has been destroyed, so a
    // reclaim finds nothing and the pool has to stop the program. The statement runs in a child
    // process, so this one's pool stays as it was.
    EXPECT_DEATH(fill_colour_views(GPU_COLOR_VIEW_POOL / 8 + 1),
                 literal_regex("assert triggered: gpu descriptor pool exhausted (slot leak)"));
}

// Formats with a stencil part: every transition has to name both aspects (the depth view and
// the copies name only depth), through clears, read-only loads, MSAA resolves, sampling and
// the copy the shadow atlas's static cache makes (the atlas falls back to D24S8).
TEST_F(TargetTest, stencil_depth_formats_pass_cleanly)
{
    struct Case {
        GpuDepthFormat format;
        u32 samples;
        b32 depth_only;
    };
    const Case cases[] = {
        {GPU_DEPTH_FORMAT_D32_FLOAT, 1, 0},  // the read-only clear's stage, for every format
        {GPU_DEPTH_FORMAT_D24_UNORM_S8_UINT, 1, 0},
        {GPU_DEPTH_FORMAT_D24_UNORM_S8_UINT, 4, 0},
        {GPU_DEPTH_FORMAT_D24_UNORM_S8_UINT, 1, 1},
        {GPU_DEPTH_FORMAT_D32_FLOAT_S8X24_UINT, 1, 0},
        {GPU_DEPTH_FORMAT_D32_FLOAT_S8X24_UINT, 4, 0},
        {GPU_DEPTH_FORMAT_D32_FLOAT_S8X24_UINT, 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "format " << c.format << ", " << c.samples << " samples, depth_only "
                                        << c.depth_only);
        // Taken at the start of each case, so the comparison at the end covers only what this
        // format and sample count caused. A wrong aspect in a transition shows up there and not
        // necessarily in the image.
        u32 errors = vulkan_validation_errors();
        GpuRenderTargetDesc d = desc(4, 4);
        d.needs_depth = 1;
        d.depth_format = c.format;
        d.sample_count = c.samples;
        d.depth_only = c.depth_only;
        // Both targets come from one description, which gives the copy's source and destination
        // the same format and size.
        GpuRenderTarget t = gpu_make_render_target(&d), cache = gpu_make_render_target(&d);
        GpuTexture depth = gpu_get_render_target_depth(t), copy = gpu_get_render_target_depth(cache);
        ASSERT_NE(depth.id, 0u);
        ASSERT_NE(copy.id, 0u);
        gpu_begin_frame();
        GpuPassDesc p{};
        p.render_target = t;
        p.depth_read_only = 1;  // never written: cleared to zero outside the scope
        gpu_begin_pass(&p);
        gpu_end_pass();
        // The second pass writes the 0.25 that the rest of the case carries along. It follows a
        // read-only pass in the same frame, so the depth has to go from a read-only state to a
        // writable one.
        p.depth_read_only = 0;
        p.clear_depth = 0.25f;
        gpu_begin_pass(&p);
        gpu_end_pass();
        // Loading and read-only together must keep the 0.25 as it is. The value reaches the copy
        // only if this pass neither clears nor discards it.
        p.load_depth = 1;
        p.depth_read_only = 1;
        gpu_begin_pass(&p);
        gpu_end_pass();
        gpu_texture_barrier(depth, GPU_USAGE_SHADER_READ);
        gpu_copy_texture(depth, copy);
        gpu_texture_barrier(copy, GPU_USAGE_SHADER_READ);
        gpu_end_frame();
        std::vector<u8> img = read_texture(copy);
        // 16 texels of 4 bytes, also for the 32-bit float format with stencil, because only the
        // depth part is read back.
        ASSERT_EQ(img.size(), 64u);
        u32 raw;
        memcpy(&raw, img.data(), 4);
        // The format is taken from the texture itself and not from the case, so the bytes are
        // decoded as what was really made.
        VkFormat made = handle_array_get(&g_gpu->textures, copy.id)->format;
        // The 24-bit depth sits in the low bits of each word, so the top byte is masked off before
        // dividing by 2^24 - 1. For 0.25 the nearest step is 4194304, which gives about
        // 0.250000015; hence the tolerance instead of an exact comparison.
        f32 z = made == VK_FORMAT_D24_UNORM_S8_UINT ? (f32)(raw & 0xFFFFFFu) / 16777215.0f : depth_at(img, 0);
        EXPECT_NEAR(z, 0.25f, 1e-6f);
        gpu_destroy_render_target(t);
        gpu_destroy_render_target(cache);
        EXPECT_EQ(vulkan_validation_errors(), errors);
        expect_validation_errors();
    }
}
