// The material rows' dependency and finish callbacks: which shader variants, descriptions,
// sources and textures a material asset lists under the registered renderer's switches, and
// where the loaded handles go. Blobs are cooked from jxtext documents; no device is needed.
#include "engine/assets/asset_internal.h"
#include "engine/rendering/material.h"
#include "entrypoint/jx_engine.h"
#include "lib/jxtext.h"
#include "lib/thread_context.h"
#include "os/os_file.h"
#include "os/os_init.h"
#include "support/log_watch.h"
#include "support/temp_folder.h"

#include "asset/material/render_types_start.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Jxtext is turned into blobs in memory, and these go straight to the callbacks: one lists the
// paths a blob depends on, the other takes handles for that list and writes them into the blob's
// own bytes. The fixture hands out 101 for the first path, 102 for the second and so on, so a
// stored handle minus 101 is the index of its path. A material shader adds three paths in a row:
// description, variant, source. The renderer's switches are found through this shared context, so
// a case sets fields of renderer_ before it asks for the list.
JxEngineContext g_ctx;
JxEngineContext *test_context(void) { return &g_ctx; }

// The comma expression registers the environment during static initialisation, so the type table
// is ready before the first fixture looks up a blob type. Googletest owns the object from then on
// and deletes it.
const bool g_start = (::testing::AddGlobalTestEnvironment(new RenderTypesStart), true);

// Lower case, with no prefix and no leading zeros, so 0x0ab becomes "ab". Padding would change the
// expected file name for a key whose top digit is zero.
std::string hex(u64 v)
{
    char b[32];
    snprintf(b, sizeof b, "%llx", (unsigned long long)v);
    return b;
}

class MaterialDeps : public ::testing::Test {
  protected:
    void SetUp() override
    {
        tctx_create(&lane_, 0, 1, nullptr, nullptr, JX_MB(16), JX_KB(64));
        tctx_bind(&lane_);
        arena_ = arena_create(JX_MB(64), 0, __FILE__, __LINE__);
        arena_allocator(&alloc_, arena_);
        // The context is global and outlives each fixture, so it is rebuilt here. The slot holds a
        // pointer to this fixture's renderer_, which is why a switch changed in a test body takes
        // effect at the next callback without registering again.
        g_ctx = JxEngineContext{};
        g_ctx.systems[0] = JxEngineSystemSlot{fnv1a32("RendererState"), 0, &renderer_};
        g_ctx.system_count = 1;
        renderer_.view_count = 1;
        // Only the callbacks are wanted; the call also points them at this test's registry.
        renderer_register_material_asset_types_for_test();
    }
    void TearDown() override
    {
        arena_destroy(arena_);
        tctx_bind(nullptr);
    }
    static void renderer_register_material_asset_types_for_test()
    {
        AssetSystemCreateDesc d{};
        d.skip_builtin_types = 1;
        d.skip_source_mappings = 1;
        AssetSystem *s = asset_system_create(&d);
        renderer_register_material_asset_types(s, test_context);
        asset_system_destroy(s);
    }

    u8 *blob(const char *type, const std::string &body)
    {
        std::string text = std::string("type ") + type + "\nversion 1\n---\n" + body;
        u32 size = 0;
        LogWatch log;
        u8 *b = (u8 *)jxtext_to_blob(String{text.data(), (u32)text.size()}, type_table_find_by_name(type), &size,
                                     &alloc_);
        EXPECT_NE(b, nullptr) << text << log.text();
        // Only the latest blob's size is kept, and deps and finish pass it with whatever pointer
        // they are given. A test with two blobs must work on the last one built, or be done with
        // the first before it builds the second.
        size_ = size;
        return b;
    }
    u8 *material(const std::string &body) { return blob("MaterialBlobAsset", body); }

    std::vector<std::string> deps(u8 *b, u32 remote = 0, bool particle = false)
    {
        AssetDependencyList out{};
        AssetDependencyList *l = particle ? asset_particle_material_deps(&out, b, size_, remote, &alloc_)
                                          : asset_material_deps(&out, b, size_, remote, &alloc_);
        std::vector<std::string> paths;
        for (u32 i = 0; i < l->count; i++) {
            // An item must name its dependency by path alone. One with raw set would otherwise go
            // unnoticed, since the callers compare only paths.
            EXPECT_EQ(l->items[i].raw, 0u);
            paths.push_back(l->items[i].path);
        }
        return paths;
    }
    // Runs the finish with handles 101, 102, ... for n dependencies.
    void finish(u8 *b, u32 n, bool particle = false)
    {
        // The count n has to match the list that deps gave for the same blob and switches, because
        // the finish assigns handles by position. The vector is a member so the handle array
        // outlives the call.
        handles_.resize(n);
        for (u32 i = 0; i < n; i++) handles_[i] = 101 + i;
        AssetFinishContext ctx{};
        ctx.bytes = b;
        ctx.size = size_;
        ctx.deps = handles_.data();
        ctx.dep_count = n;
        if (particle) asset_particle_material_finish(&ctx);
        else asset_material_finish(&ctx);
    }
    static u64 h(const AssetHandle4 &x) { return asset_handle4_get(&x); }
    // The whole joined list is hashed as one string, so the order of the keywords matters as much
    // as the words. A null list means no key at all: variant("lit", nullptr) gives
    // cooked/shaders/lit_vulkan.jxa.
    static std::string variant(const char *stem, const char *joined)
    {
        u64 key = joined ? fnv1a64(joined) : 0;
        return std::string("cooked/shaders/") + stem + (key ? "_" + hex(key) : "") + "_vulkan.jxa";
    }

    ThreadContext lane_{};
    Arena *arena_ = nullptr;
    Allocator alloc_{};
    u32 size_ = 0;
    RendererState renderer_{};
    std::vector<AssetHandle> handles_;
};

const char *const LIT = "shader_source \"shaders/lit.glsl\"\n";

TEST_F(MaterialDeps, a_plain_material_lists_its_description_variant_and_source)
{
    u8 *b = material(LIT);
    EXPECT_EQ(deps(b), (std::vector<std::string>{"/shaders/lit_material.jxt", "cooked/shaders/lit_vulkan.jxa",
                                                 "shaders/lit.glsl"}));
    finish(b, 3);
    const MaterialBlobAsset *m = (const MaterialBlobAsset *)b;
    EXPECT_EQ(h(m->material_shader_handle), 101u);
    EXPECT_EQ(h(m->variant_handle), 102u);
    EXPECT_EQ(h(m->motion_variant_handle), 0u);
    EXPECT_EQ(h(m->lod_fade_variant_handle), 0u);
}

TEST_F(MaterialDeps, renderer_switches_choose_the_variant_key)
{
    // Each row sets all four inputs, so nothing carries over from the row before. The second row
    // has the gbuffer switch off, yet TAAU brings in the gbuffer keyword too. The third shows that
    // two views add JX_MULTIVIEW, which sorts ahead of the JX_RENDERER names.
    struct Case {
        u32 gbuffer, taau, view_modes, views;
        const char *joined; // the keyword list with '|' between
    } cases[] = {
        {1, 0, 0, 1, "JX_RENDERER_GBUFFER"},
        {0, 1, 0, 1, "JX_RENDERER_GBUFFER|JX_RENDERER_TAAU"},
        {0, 0, 1, 2, "JX_MULTIVIEW|JX_RENDERER_VIEW_MODES"},
    };
    for (const Case &c : cases) {
        renderer_.gbuffer_enabled = c.gbuffer;
        renderer_.taau_enabled = c.taau;
        renderer_.view_modes_enabled = c.view_modes;
        renderer_.view_count = c.views;
        std::vector<std::string> d = deps(material(LIT));
        ASSERT_EQ(d.size(), 3u);
        EXPECT_EQ(d[1], variant("lit", c.joined)) << c.joined;
    }
}

TEST_F(MaterialDeps, a_shadow_pass_keeps_only_its_own_keywords)
{
    renderer_.gbuffer_enabled = renderer_.taau_enabled = renderer_.view_modes_enabled = 1;
    renderer_.view_count = 2;
    u8 *b = material(std::string(LIT) + "passes 1\n  source \"shaders/lit_shadow.glsl\"\n"
                                        "  phase RENDERER_PHASE_SHADOW\n  keywords 1\n    name \"CASCADES\"\n"
                                        "    value \"4\"\n");
    std::vector<std::string> d = deps(b);
    // Paths 0 to 2 belong to the material's own shader and 3 to 5 to the pass. With every switch
    // above on, the pass key is still built from CASCADES and its value alone, joined by an
    // underscore.
    ASSERT_EQ(d.size(), 6u);
    EXPECT_EQ(d[3], "/shaders/lit_shadow_material.jxt");
    EXPECT_EQ(d[4], variant("lit_shadow", "CASCADES_4"));
    EXPECT_EQ(d[5], "shaders/lit_shadow.glsl");
}

TEST_F(MaterialDeps, at_most_eight_shader_sources_count_and_disabled_passes_do_not)
{
    std::string body = LIT + std::string("passes 10\n");
    for (u32 i = 0; i < 10; i++) {
        // The third entry is disabled: nine enabled passes remain.
        body += i == 2 ? "  source \"\"\n" : "  source \"shaders/p" + std::to_string(i) + ".glsl\"\n";
        body += "  phase RENDERER_PHASE_HDR_TRANSPARENT\n  keywords 0\n"; // an element ends at its last field
    }
    u8 *b = material(body);
    std::vector<std::string> d = deps(b);
    // The material's own shader takes one of the eight places, which leaves seven for passes: p0,
    // p1 and p3 to p7. Eight groups of three make 24 paths. The disabled row uses up no place, so
    // p3 follows p1 directly and its source lands at index 11.
    ASSERT_EQ(d.size(), 24u);
    EXPECT_EQ(d[5], "shaders/p0.glsl");
    EXPECT_EQ(d[8], "shaders/p1.glsl");
    EXPECT_EQ(d[11], "shaders/p3.glsl");
    EXPECT_EQ(d[23], "shaders/p7.glsl");
    finish(b, 24);
    const MaterialPassBlob *passes = (const MaterialPassBlob *)blob_ptr_get(
        &((MaterialBlobAsset *)b)->passes, "MaterialPassBlob", sizeof(MaterialPassBlob)).data;
    // Handles go to the row that listed the path, not to the nth enabled row. The variant of p0 is
    // path 4, hence 105, and the description of p3 is path 9, hence 110. The disabled row and the
    // row past the limit stay at zero.
    EXPECT_EQ(h(passes[0].variant_handle), 105u);
    EXPECT_EQ(h(passes[2].variant_handle), 0u);
    EXPECT_EQ(h(passes[3].material_shader_handle), 110u);
    EXPECT_EQ(h(passes[9].variant_handle), 0u);
}

TEST_F(MaterialDeps, the_coverage_keyword_comes_only_without_the_gbuffer)
{
    renderer_.alpha_coverage = 2;
    struct Case {
        const char *flags;
        u32 gbuffer;
        const char *joined;
    } cases[] = {
        {"alpha_cutoff true\nalpha_to_coverage true\n", 0, "JX_RENDERER_ALPHA_COVERAGE_MASK"},
        {"alpha_cutoff true\nalpha_to_coverage true\n", 1, "JX_RENDERER_GBUFFER"},
        {"alpha_to_coverage true\n", 0, nullptr}, // coverage needs a cutout
    };
    for (const Case &c : cases) {
        renderer_.gbuffer_enabled = c.gbuffer;
        std::vector<std::string> d = deps(material(std::string(LIT) + c.flags));
        ASSERT_EQ(d.size(), 3u);
        EXPECT_EQ(d[1], variant("lit", c.joined)) << c.flags << c.gbuffer;
    }
}

TEST_F(MaterialDeps, motion_and_lod_fade_variants)
{
    renderer_.motion_vectors_enabled = 1;
    TempFolder folder;
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    // The cooked path is relative, so the working directory decides whether the motion variant is
    // found. Moving into an empty folder lets the test create and delete that file itself.
    ASSERT_EQ(chdir(folder.path().c_str()), 0);
    const std::string motion = variant("lit", "JX_RENDERER_GBUFFER|JX_RENDERER_MOTION");

    // A transparent material never gets either, even with the file there.
    os_make_directory("cooked/shaders");
    // One byte is enough, because listing dependencies depends on the file being there and not on
    // its contents.
    ASSERT_TRUE(os_write_file(motion.c_str(), "x", 1));
    EXPECT_EQ(deps(material(std::string(LIT) + "is_transparent true\nlod_fade true\n")).size(), 3u);

    // An opaque one with LOD fade: base, fade, motion; the finish finds the motion one by count.
    u8 *b = material(std::string(LIT) + "lod_fade true\n");
    std::vector<std::string> d = deps(b);
    // Three groups of three: the fade variant is path 4 and gets 105, the motion variant is path 7
    // and gets 108. The motion key carries the gbuffer keyword although that switch is off here.
    ASSERT_EQ(d.size(), 9u);
    EXPECT_EQ(d[4], variant("lit", "JX_RENDERER_LOD_FADE"));
    EXPECT_EQ(d[7], motion);
    finish(b, 9);
    EXPECT_EQ(h(((MaterialBlobAsset *)b)->lod_fade_variant_handle), 105u);
    EXPECT_EQ(h(((MaterialBlobAsset *)b)->motion_variant_handle), 108u);

    // The cooked motion variant missing: three items fewer and no handle, unless remote.
    ASSERT_TRUE(os_delete_file(motion.c_str()));
    b = material(LIT);
    EXPECT_EQ(deps(b).size(), 3u);
    finish(b, 3);
    EXPECT_EQ(h(((MaterialBlobAsset *)b)->motion_variant_handle), 0u);
    // With the remote argument set, the motion group is listed without the local file, so the list
    // grows from three paths to six.
    EXPECT_EQ(deps(b, 1).size(), 6u);
    ASSERT_EQ(chdir(old), 0);
}

TEST_F(MaterialDeps, quality_drops_give_masks_and_their_own_variants)
{
    u8 *one = material(std::string(LIT) + "keywords 2\n  name \"FOG\"\n  value \"\"\n  name \"RIM\"\n  value \"\"\n"
                                          "quality_drops 1\n  keyword \"RIM\"\n  below 2\n");
    u8 *two = material(std::string(LIT) + "keywords 2\n  name \"FOG\"\n  value \"\"\n  name \"RIM\"\n  value \"\"\n"
                                          "quality_drops 2\n  keyword \"RIM\"\n  below 2\n  keyword \"FOG\"\n  below 3\n");
    struct Case {
        u8 *blob;
        // Bit i of a mask stands for row i of the drop list, set while the quality is under that
        // row's limit. In the second blob RIM is bit 0 (below 2) and FOG is bit 1 (below 3),
        // giving 3, 3, 2, 0 for qualities 0 to 3.
        u32 masks[4];
        // A level gets its own bit when its mask is not zero and differs from the level before.
        // For masks 3, 3, 2, 0 that is levels 0 and 2, so 0x5; level 1 shares the variant of level
        // 0.
        u32 levels;
    } cases[] = {{one, {1, 1, 0, 0}, 0x1}, {two, {3, 3, 2, 0}, 0x5}};
    for (const Case &c : cases) {
        u32 n = 0;
        const MaterialQualityDropBlob *drops = material_blob_drops((MaterialBlobAsset *)c.blob, &n);
        for (u32 q = 0; q < 4; q++) EXPECT_EQ(material_quality_drop_mask(drops, n, q), c.masks[q]) << q;
        EXPECT_EQ(material_quality_variant_mask(drops, n), c.levels);
    }
    std::vector<std::string> d = deps(two);
    ASSERT_EQ(d.size(), 9u);
    EXPECT_EQ(d[1], variant("lit", "FOG|RIM"));
    EXPECT_EQ(d[4], variant("lit", nullptr)); // LOW drops both
    EXPECT_EQ(d[7], variant("lit", "RIM"));   // HIGH drops FOG only
    finish(two, 9);
    EXPECT_EQ(h(((MaterialBlobAsset *)two)->variant_handle), 102u);
    // The two quality groups also make the list longer than the base three, and the finish must
    // not take the last of them for a motion group.
    EXPECT_EQ(h(((MaterialBlobAsset *)two)->motion_variant_handle), 0u);
}

TEST_F(MaterialDeps, lod_fade_without_any_shader_lists_nothing)
{
    EXPECT_TRUE(deps(material("lod_fade true\n")).empty());
}

TEST_F(MaterialDeps, textures_with_a_path_follow_in_order)
{
    u8 *b = material(std::string(LIT) + "properties 3\n"
                                        "  name \"albedo\"\n  type MAT_PROP_TEXTURE\n  texture \"assets/a.png\"\n"
                                        "  name \"unused\"\n  type MAT_PROP_TEXTURE\n"
                                        "  name \"normal\"\n  type MAT_PROP_TEXTURE\n  texture \"assets/n.png\"\n");
    std::vector<std::string> d = deps(b);
    // The property without a path adds nothing to the list and uses up no handle. Its neighbours
    // therefore get 104 and 105, while its own handle stays zero.
    ASSERT_EQ(d.size(), 5u);
    EXPECT_EQ(d[3], "assets/a.png");
    EXPECT_EQ(d[4], "assets/n.png");
    finish(b, 5);
    u32 n = 0;
    const MaterialPropertyBlob *p = material_blob_properties(&((MaterialBlobAsset *)b)->properties, &n);
    ASSERT_EQ(n, 3u);
    EXPECT_EQ(p[0].value.texture.handle_lo, 104u);
    EXPECT_EQ(p[1].value.texture.handle_lo, 0u);
    EXPECT_EQ(p[2].value.texture.handle_lo, 105u);
}

TEST_F(MaterialDeps, a_particle_material_without_source_lists_only_its_textures)
{
    u8 *b = blob("ParticleMaterialBlobAsset", "properties 1\n  name \"sprite\"\n  type MAT_PROP_TEXTURE\n"
                                              "  texture \"assets/spark.png\"\n");
    ParticleMaterialBlobAsset *p = (ParticleMaterialBlobAsset *)b;
    // The value 77 lies outside the range finish hands out. If it survives, the finish left the
    // shader handles alone for a material that has no source.
    asset_handle4_set(&p->sim_variant_handle, 77);
    EXPECT_EQ(deps(b, 0, true), (std::vector<std::string>{"assets/spark.png"}));
    finish(b, 1, true);
    EXPECT_EQ(h(p->sim_variant_handle), 77u);
    u32 n = 0;
    EXPECT_EQ(material_blob_properties(&p->properties, &n)[0].value.texture.handle_lo, 101u);

    renderer_.view_count = 2;
    u8 *s = blob("ParticleMaterialBlobAsset", "source \"shaders/spark.glsl\"\n");
    // A particle shader lists four paths, with the compute variant ahead of the drawing one. Two
    // views change only the drawing variant's key.
    EXPECT_EQ(deps(s, 0, true),
              (std::vector<std::string>{"/shaders/spark_material.jxt", "cooked/shaders/spark_cs_vulkan.jxa",
                                        variant("spark", "JX_MULTIVIEW"), "shaders/spark.glsl"}));
}

TEST_F(MaterialDeps, without_a_registered_renderer_every_switch_is_off)
{
    renderer_.gbuffer_enabled = 1;
    // The slot stays filled and only the count hides it. Raising the count again brings the
    // gbuffer keyword back, so the renderer is looked up on each call and a miss is not
    // remembered.
    g_ctx.system_count = 0;
    EXPECT_EQ(deps(material(LIT))[1], variant("lit", nullptr));
    g_ctx.system_count = 1;
    EXPECT_EQ(deps(material(LIT))[1], variant("lit", "JX_RENDERER_GBUFFER"));
}

// Shaders whose structure is sound but whose values the renderer cannot take are refused at
// load, with the file named, before a pipeline or a material slice is made from them.
TEST_F(MaterialDeps, shaders_the_renderer_cannot_take_are_refused_by_name)
{
    auto shader = [](const char *size, const char *type, const char *offset) {
        return std::string("material_data_size ") + size + "\nproperties 1\n  name \"tint\"\n  type " + type +
               "\n  offset " + offset + "\n  array_count 0\n  texture_kind 0\n";
    };
    // Sizes and offsets count 32-bit words. A vec4 at offset 4 ends at 8 and just fits a slice of
    // 8, while at offset 5 it would end at 9.
    struct Case {
        const char *what;
        std::string text;
        bool refused;
    } cases[] = {
        {"a vec4 inside its slice", shader("8", "3", "4"), false},
        {"a slice of four billion words (a 16 GB staged request)", shader("4294967295", "3", "0"), true},
        {"a vec4 that ends past the slice", shader("8", "3", "5"), true},
        {"an unknown property type", shader("8", "200", "0"), true},
    };
    for (const Case &c : cases) {
        u8 *b = blob("MaterialShaderBlobAsset", c.text);
        AssetFinishContext ctx{};
        ctx.bytes = b;
        ctx.size = size_;
        ctx.path = "cooked/shaders/tint_material.jxa";
        LogWatch log;
        void *data = asset_material_shader_finish(&ctx);
        EXPECT_EQ(data == nullptr, c.refused) << c.what;
        EXPECT_EQ(log.count("invalid asset: cooked/shaders/tint_material.jxa."), c.refused ? 1u : 0u) << c.what;
    }

    // A variant's code must be SPIR-V before any driver sees it.
    const ShaderVariantBlobAsset *embedded = jx_embedded_final_mono();
    // The embedded variant is constant, so the test damages a copy. The bytecode offset is
    // relative to its own field, which keeps it valid after the bytes are moved.
    std::string bytes((const char *)embedded, embedded->header.asset_size);
    ShaderVariantBlobAsset *v = (ShaderVariantBlobAsset *)bytes.data();
    AssetFinishContext ctx{};
    ctx.bytes = (u8 *)bytes.data();
    ctx.size = (u32)bytes.size();
    ctx.path = "cooked/shaders/final_vulkan.jxa";
    ASSERT_TRUE(v->has_vs && v->vs_bytecode.size >= 20);
    EXPECT_NE(asset_shader_variant_finish(&ctx), nullptr);
    // This wipes the magic word that opens a SPIR-V module. The same bytes were accepted just
    // before, so the refusal can only come from this change.
    memset((u8 *)&v->vs_bytecode + v->vs_bytecode.offset, 0, 4);
    LogWatch log;
    EXPECT_EQ(asset_shader_variant_finish(&ctx), nullptr);
    EXPECT_EQ(log.count("invalid asset: cooked/shaders/final_vulkan.jxa. its vertex code is not a SPIR-V module"), 1u);
}

} // namespace
