// shader_interfaces.cpp: what each embedded variant and built-in pipeline is compiled from and
// the interface its shaders are written to. The build step checks the compiled modules against
// these tables, and the blobs and descriptions carry them.
#include "shader_job.h"

#include "engine/rendering/renderer_gpu_records.h"
#include "engine/rendering/renderer_shader_blobs.h"

#include <initializer_list>
#include <stdio.h>
#include <string.h>

namespace {

// Fills fixed tables that pair GLSL sources and keyword strings with the blocks, buffers, textures
// and samplers those sources declare. Small append helpers write into a ShaderInterface. The
// *_iface functions combine them into shared layouts, and build_variants and build_builtins copy
// each finished layout into a static array together with its module references. The accessors at
// the end build their table on first use and then hand out a pointer and a count. The entries hold
// raw string pointers, so a name or keyword string put into them has to be a literal or sit in
// static storage.
constexpr GpuShaderStage V = GPU_STAGE_VERTEX;
constexpr GpuShaderStage F = GPU_STAGE_FRAGMENT;
constexpr GpuShaderStage VF = GPU_STAGE_VERTEX_FRAGMENT;
constexpr u32 CUBE_REGISTER = 32768;

// Appends at the current count and then advances it, so list order is call order while the binding
// is passed explicitly. That is why bindings may have gaps or be added out of order. The same
// pattern serves buffers, textures and samplers, each with a list and a count of its own. The
// capacity isn't checked here, so a new entry has to fit the arrays of ShaderInterface.
void block(ShaderInterface *s, const char *name, GpuShaderStage stage, u32 size, u32 binding)
{
    s->blocks[s->block_count++] = IfaceBlock{name, stage, size, binding};
}

// The default stride of 4 describes a buffer read as plain 32-bit words, such as the instance
// indices or the bitmasks. A buffer of records has to pass its record size, because a left-out
// stride silently declares words.
void buffer(ShaderInterface *s, const char *name, GpuShaderStage stage, u32 binding, u32 stride = 4)
{
    s->buffers[s->buffer_count++] = IfaceBuffer{name, stage, binding, stride};
}

void texture(ShaderInterface *s, u32 reg, u32 space, GpuTexBindMode mode)
{
    s->textures[s->texture_count++] = IfaceTexture{reg, space, mode};
}

void sampler(ShaderInterface *s, GpuSamplerType type, u32 reg)
{
    s->samplers[s->sampler_count++] = IfaceSampler{type, reg};
}

// The buffers every instanced draw reads: the draw records, the instance words, the packed
// vertices, the material words and the transforms.
void draw_buffers(ShaderInterface *s)
{
    // The stride comes from the engine's own record type, so a change to RendererInstanceData
    // reaches this table without an edit here. Bindings 0 to 4 are taken by these five calls, so a
    // layout that calls draw_buffers must number its further buffers from 5 up.
    buffer(s, "_DrawData", V, 0, sizeof(RendererInstanceData));
    buffer(s, "_InstanceIndices", V, 1);
    buffer(s, "_VertexData", V, 2);
    buffer(s, "_MaterialDataFS", F, 3);
    buffer(s, "_Transforms", V, 4);
}

// The 2D table and the cube table differ in both register and space, so one layout can declare the
// two together. The heap flag is set here as well, so a layout that wants these tables should call
// this helper rather than add the two textures by hand.
void bindless_tables(ShaderInterface *s)
{
    texture(s, 0, 2, GPU_TEX_BIND_BINDLESS);
    texture(s, CUBE_REGISTER, 3, GPU_TEX_BIND_CUBE);
    s->has_srv_heap = 1;
}

// Declares the 4-byte per-draw constant. In the layouts here its binding is a number that no
// vertex-visible block uses, though a fragment-only block may share it: standard_iface puts both
// this constant and the fragment block _JxLighting at 1. Adding a vertex block to a layout can
// therefore mean moving this number.
void draw_constant(ShaderInterface *s, u32 binding)
{
    s->push_size = 4;
    s->push_binding = binding;
}

// The values of both enums double as array indices: build_variants casts its loop counters to them
// and uses the same counters to pick names, keywords and masks. Reordering or inserting a value
// means changing those arrays in step.
enum LitKind { LIT_STATIC, LIT_SKINNED, LIT_BLENDSHAPE };
enum LitPath { PATH_FORWARD, PATH_GBUFFER, PATH_TAAU };

// Builds the layout of one lit surface build. Buffer bindings stay fixed for all kinds, so a kind
// that lacks a buffer leaves a gap instead of shifting the later ones. A static surface ends up
// with 8 buffers (five for drawing, then 9, 10 and 15), a skinned one with 9 and a blendshape one
// with 10.
ShaderInterface standard_iface(LitKind kind, LitPath path, u32 views)
{
    ShaderInterface s{};
    // The scene block holds one set of parameters per view, so a stereo build declares twice
    // SCENE_PARAMS_SIZE at the same binding.
    block(&s, "_SceneParams", VF, SCENE_PARAMS_SIZE * views, 0);
    block(&s, "_JxLighting", F, sizeof(JxLighting), 1);
    draw_buffers(&s);
    if (kind == LIT_SKINNED) buffer(&s, "_BonePalette", V, 5, 48);
    if (kind == LIT_BLENDSHAPE) {
        buffer(&s, "_BSData", V, 6);
        buffer(&s, "_BSWeights", V, 7);
    }
    buffer(&s, "_ClusterLights", F, 9, 48);
    buffer(&s, "_ClusterBitmask", F, 10);
    buffer(&s, "_JxSkySh", F, 15, 16);
    bindless_tables(&s);
    texture(&s, 1, 5, GPU_TEX_BIND_BINDLESS_3D);
    // The array table is needed only when a stereo build is also a gbuffer or TAAU one. A forward
    // stereo build therefore has three texture tables, and a gbuffer stereo build has four. It
    // takes register 2 here, while final_iface, which has no 3D table at register 1, puts its
    // array table at 1.
    if (views > 1 && path != PATH_FORWARD) texture(&s, 2, 4, GPU_TEX_BIND_BINDLESS_ARRAY);
    sampler(&s, GPU_SAMPLER_LINEAR, 0);
    sampler(&s, GPU_SAMPLER_DEPTH, 4);
    draw_constant(&s, 1);
    return s;
}

// Here the scene block is visible to the vertex stage alone, and the fragment stage reads its own
// parameters at 1 and the lighting at 2. The exposure state at 14 is the buffer that the exposure
// reduce passes write, with the same 4-byte stride.
ShaderInterface final_iface(u32 views, bool array_table)
{
    ShaderInterface s{};
    block(&s, "_SceneParams", V, SCENE_PARAMS_SIZE * views, 0);
    block(&s, "_FinalParams", F, sizeof(FinalParams), 1);
    block(&s, "_JxLighting", F, sizeof(JxLighting), 2);
    draw_buffers(&s);
    buffer(&s, "_JxExposureState", F, 14);
    bindless_tables(&s);
    // Stereo always brings in the array table. The flag exists for a mono build that needs it too,
    // which in the list of finals is final_fx_mono; the stereo rows can leave it false and still
    // get the table.
    if (views > 1 || array_table) texture(&s, 1, 4, GPU_TEX_BIND_BINDLESS_ARRAY);
    sampler(&s, GPU_SAMPLER_LINEAR, 0);
    sampler(&s, GPU_SAMPLER_LINEAR_CLAMP, 6);
    draw_constant(&s, 1);
    return s;
}

// Serves both the atmosphere sky and the cubemap skybox; the difference is one block, and it
// shifts whatever follows it.
ShaderInterface sky_iface(bool atmosphere, u32 views)
{
    ShaderInterface s{};
    block(&s, "_SceneParams", VF, SCENE_PARAMS_SIZE * views, 0);
    if (atmosphere) block(&s, "_JxAtmosphere", VF, sizeof(JxAtmosphere), 1);
    // With the atmosphere block at 1, the draw parameters land at 2, the lighting at 3 and the
    // draw constant at 3. Without it they are at 1, 2 and 2. The draw constant follows the
    // vertex-visible blocks and so shares its number with the fragment-only lighting block; the
    // constant passed to draw_constant below must move together with this one.
    u32 next = atmosphere ? 2 : 1;
    block(&s, "_DrawParams", VF, sizeof(DrawParams), next);
    block(&s, "_JxLighting", F, sizeof(JxLighting), next + 1);
    draw_buffers(&s);
    buffer(&s, "_JxSkySh", F, 15, 16);
    bindless_tables(&s);
    texture(&s, 1, 5, GPU_TEX_BIND_BINDLESS_3D);
    sampler(&s, GPU_SAMPLER_LINEAR, 0);
    draw_constant(&s, atmosphere ? 3 : 2);
    return s;
}

// The scene-geometry interface of the depth, motion and view-mode pipelines: the draw buffers
// plus bone palette (and blendshapes when asked), bindless tables, one sampler.
ShaderInterface geometry_iface(bool blendshapes, GpuShaderStage scene_stage)
{
    ShaderInterface s{};
    // The caller chooses the stage because most of these pipelines read the scene in the vertex
    // stage alone, while view_surface also reads it in the fragment stage. The size is that of one
    // view, and a pipeline that has a multiview twin carries this same table for both.
    block(&s, "_SceneParams", scene_stage, SCENE_PARAMS_SIZE, 0);
    draw_buffers(&s);
    // The bone palette is declared unconditionally, since the vertex shaders used with this layout
    // are compiled with JX_SKINNED.
    buffer(&s, "_BonePalette", V, 5, 48);
    if (blendshapes) {
        buffer(&s, "_BSData", V, 6);
        buffer(&s, "_BSWeights", V, 7);
    }
    bindless_tables(&s);
    sampler(&s, GPU_SAMPLER_LINEAR, 0);
    draw_constant(&s, 1);
    return s;
}

// One texture and one sampler, with an optional block at binding 0.
ShaderInterface single_texture_iface(const char *block_name, GpuShaderStage stage, u32 block_size,
                                     GpuSamplerType type, bool with_sampler)
{
    ShaderInterface s{};
    // A null name leaves the block out, and the stage and size arguments then have no effect, as
    // in blit_simple. In the same way the sampler type is ignored when with_sampler is false, as
    // in final_depth_out. The sampler sits at register 1, not 0, whichever type is asked for.
    if (block_name) block(&s, block_name, stage, block_size, 0);
    texture(&s, 0, 2, GPU_TEX_BIND_SINGLE);
    if (with_sampler) sampler(&s, type, 1);
    return s;
}

// build_variants adds 66 entries: 18 standard, 6 demo lit, 31 final, 10 sky and 1 water.
// add_variant doesn't compare the count with this limit, so raise it before the total would pass
// 96.
constexpr u32 MAX_VARIANTS = 96;
VariantEntry g_variants[MAX_VARIANTS];
u32 g_variant_count;

// The interface is copied into the entry, so a caller may pass a temporary or a local that it goes
// on changing. The accessor name and the keyword strings are kept as pointers and must outlive the
// call.
void add_variant(const char *accessor, ShaderModuleRef vs, ShaderModuleRef fs, const ShaderInterface &iface,
                 bool multiview, u32 mask, u32 tile)
{
    g_variants[g_variant_count++] = VariantEntry{accessor, vs, fs, iface, multiview, mask, tile};
}

// Keyword strings live as long as the program: the tables are built once.
const char *keywords(const char *a, const char *b = nullptr, const char *c = nullptr)
{
    // Each call uses up one slot for good, even when all its parts are null, and equal strings
    // aren't shared. The two builders together take 145 of the 256 slots: 130 for the variants and
    // 15 for table_pass. A joined string has to stay under 96 characters including its terminator,
    // and neither limit is checked here.
    static char pool[256][96];
    static u32 used;
    char *out = pool[used++];
    out[0] = 0;
    const char *parts[3] = {a, b, c};
    for (const char *k : parts) {
        // Null and empty parts are skipped before a separator is written, so the result has no
        // leading, doubled or trailing spaces: keywords(nullptr, "A", "B") gives "A B". With
        // nothing to join the result is an empty string, not null, so the tables hold both forms
        // for a module without keywords.
        if (!k || !*k) continue;
        if (out[0]) strcat(out, " ");
        strcat(out, k);
    }
    return out;
}

void build_variants()
{
    // A non-zero count means the table is already full. Without this test a second call would
    // append every entry again and draw more slots from the keyword pool.
    if (g_variant_count) return;
    static const char *const lit_names[3] = {"static", "skinned", "blendshape"};
    static const char *const lit_keys[3] = {nullptr, "JX_SKINNED", "JX_BLENDSHAPE"};
    // The TAAU path carries the gbuffer keyword too, since it extends that path rather than
    // replacing it. The two keywords travel as one part, which keywords copies whole, leaving its
    // other parameters for the lit kind and multiview.
    static const char *const path_keys[3] = {nullptr, "JX_RENDERER_GBUFFER", "JX_RENDERER_GBUFFER JX_RENDERER_TAAU"};
    static const u32 path_masks[3] = {0x1, 0x7, 0x3F};
    // Three kinds, two view counts and three paths make the 18 rows. The names are formatted at
    // run time and the entries point straight at them, so the array is static.
    static char names[18][64];
    u32 n = 0;
    for (u32 k = 0; k < 3; k++) {
        for (u32 views = 1; views <= 2; views++) {
            for (u32 p = 0; p < 3; p++) {
                static const char *const mono_paths[3] = {"forward_mono", "gbuffer_mono", "gbuffer_mono_taau"};
                static const char *const stereo_paths[3] = {"forward_multiview", "gbuffer_multiview",
                                                            "gbuffer_multiview_taau"};
                // The counter n runs in loop order, so n = 6k + 3(views - 1) + p. For n = 10 that
                // is k = 1, views = 2 and p = 1, which gives "standard_skinned_gbuffer_multiview".
                snprintf(names[n], sizeof names[n], "standard_%s_%s", lit_names[k],
                         views == 1 ? mono_paths[p] : stereo_paths[p]);
                // A null multiview keyword is dropped by keywords, so mono and stereo share the
                // calls below. The lit-kind keyword goes to the vertex stage alone, while the path
                // and multiview keywords go to both. The mask comes from the path, except that
                // forward stereo takes 0x3 in place of 0x1.
                const char *mv = views == 2 ? "JX_MULTIVIEW" : nullptr;
                // A gbuffer vertex stage also hands the fragment stage both clip positions (motion).
                add_variant(names[n], {"standard.vert.glsl", keywords(lit_keys[k], path_keys[p], mv)},
                            {"standard.frag.glsl", keywords(path_keys[p], mv)},
                            standard_iface((LitKind)k, (LitPath)p, views), views == 2,
                            views == 2 && p == PATH_FORWARD ? 0x3 : path_masks[p], 0);
                n++;
            }
        }
    }

    // The demo material "fx_demo_lit": the static lit surface with the soft-shadow block, the
    // decal buffers and the reflection probes the standard interface has no room for.
    static char demo_names[6][64];
    u32 demo = 0;
    for (u32 views = 1; views <= 2; views++) {
        for (u32 p = 0; p < 3; p++) {
            static const char *const paths[3] = {"forward", "gbuffer", "gbuffer_taau"};
            snprintf(demo_names[demo], sizeof demo_names[demo], "fx_demo_lit_%s_%s",
                     views == 1 ? "mono" : "multiview", paths[p]);
            const char *mv = views == 2 ? "JX_MULTIVIEW" : nullptr;
            // Starts from the static lit layout and adds to the returned copy, so the standard
            // variants aren't affected. The additions use numbers the base leaves free: blocks 2
            // and 3 beside 0 and 1, and buffers 11, 12, 13 and 16 around the sky buffer at 15. The
            // result has 4 blocks and 12 buffers.
            ShaderInterface s = standard_iface(LIT_STATIC, (LitPath)p, views);
            block(&s, "_JxShadowPcss", F, 80, 2);
            buffer(&s, "_DecalRecords", F, 11, 64);
            buffer(&s, "_DecalBitmask", F, 12);
            buffer(&s, "_DecalImages", F, 13);
            block(&s, "_JxProbes", F, 6176, 3);
            buffer(&s, "_JxProbeSh", F, 16, 16);
            add_variant(demo_names[demo], {"standard.vert.glsl", keywords(path_keys[p], mv)},
                        {"standard.frag.glsl", keywords(path_keys[p], mv, "JX_FX_DEMO_LIT")}, s, views == 2,
                        views == 2 && p == PATH_FORWARD ? 0x3 : path_masks[p], 0);
            demo++;
        }
    }

    // One row per final build. The view count selects both the multiview keyword and the size of
    // the scene block, so it isn't repeated in the keys column.
    struct Final {
        const char *accessor;
        const char *keys;
        u32 views;
        u32 tile;
        bool array_table;
    };
    // In the tile rows the number after JX_TILE_INPUT= and the tile column say the same thing
    // twice, once for the shader and once for the entry, so they must be changed together:
    // final_tile_cov_ms_mono has 6 in both. Rows without that keyword have tile 0.
    static const Final finals[] = {
        {"final_mono", nullptr, 1, 0, false},
        {"final_multiview", nullptr, 2, 0, false},
        {"final_tile_mono", "JX_TILE_INPUT=1", 1, 1, false},
        {"final_tile_multiview", "JX_TILE_INPUT=1", 2, 1, false},
        {"final_tile_ms_mono", "JX_TILE_INPUT=2", 1, 2, false},
        {"final_tile_ms_multiview", "JX_TILE_INPUT=2", 2, 2, false},
        {"final_tile_cov_mono", "JX_TILE_INPUT=5", 1, 5, false},
        {"final_tile_cov_multiview", "JX_TILE_INPUT=5", 2, 5, false},
        {"final_tile_cov_ms_mono", "JX_TILE_INPUT=6", 1, 6, false},
        {"final_tile_cov_ms_multiview", "JX_TILE_INPUT=6", 2, 6, false},
        {"final_fx_mono", "JX_FINAL_FX", 1, 0, true},
        {"final_fx_multiview", "JX_FINAL_FX", 2, 0, false},
        {"final_fx_source_plain", "JX_FINAL_FX JX_FX_SOURCE", 1, 0, false},
        {"final_fx_source_cas", "JX_FINAL_FX JX_FX_SOURCE JX_SHARPEN_CAS", 1, 0, false},
        {"final_fx_source_rcas", "JX_FINAL_FX JX_FX_SOURCE JX_SHARPEN_RCAS", 1, 0, false},
        {"final_fx_display", "JX_FINAL_FX JX_FX_DISPLAY", 1, 0, false},
        {"final_fx_source_display_plain", "JX_FINAL_FX JX_FX_SOURCE JX_FX_DISPLAY", 1, 0, false},
        {"final_fx_source_display_cas", "JX_FINAL_FX JX_FX_SOURCE JX_FX_DISPLAY JX_SHARPEN_CAS", 1, 0, false},
        {"final_fx_source_display_rcas", "JX_FINAL_FX JX_FX_SOURCE JX_FX_DISPLAY JX_SHARPEN_RCAS", 1, 0, false},
        {"final_fx_noise", "JX_FINAL_FX JX_FX_NOISE", 1, 0, false},
        {"final_fx_source_noise_plain", "JX_FINAL_FX JX_FX_SOURCE JX_FX_NOISE", 1, 0, false},
        {"final_fx_source_noise_cas", "JX_FINAL_FX JX_FX_SOURCE JX_FX_NOISE JX_SHARPEN_CAS", 1, 0, false},
        {"final_fx_source_noise_rcas", "JX_FINAL_FX JX_FX_SOURCE JX_FX_NOISE JX_SHARPEN_RCAS", 1, 0, false},
        {"final_fx_display_noise", "JX_FINAL_FX JX_FX_DISPLAY JX_FX_NOISE", 1, 0, false},
        {"final_fx_source_display_noise_plain", "JX_FINAL_FX JX_FX_SOURCE JX_FX_DISPLAY JX_FX_NOISE", 1, 0, false},
        {"final_fx_source_display_noise_cas",
         "JX_FINAL_FX JX_FX_SOURCE JX_FX_DISPLAY JX_FX_NOISE JX_SHARPEN_CAS", 1, 0, false},
        {"final_fx_source_display_noise_rcas",
         "JX_FINAL_FX JX_FX_SOURCE JX_FX_DISPLAY JX_FX_NOISE JX_SHARPEN_RCAS", 1, 0, false},
        {"final_split", "JX_FINAL_SPLIT", 1, 0, false},
        {"final_split_source", "JX_FINAL_SPLIT JX_FX_SOURCE", 1, 0, false},
        {"final_split_display", "JX_FINAL_SPLIT JX_FX_DISPLAY", 1, 0, false},
        {"final_split_source_display", "JX_FINAL_SPLIT JX_FX_SOURCE JX_FX_DISPLAY", 1, 0, false},
    };
    for (const Final &f : finals) {
        // The vertex shader is a plain full-screen one, so its only possible keyword is multiview;
        // the feature keywords in the row reach the fragment shader alone.
        const char *mv = f.views == 2 ? "JX_MULTIVIEW" : nullptr;
        add_variant(f.accessor, {"fullscreen.vert.glsl", keywords(mv)}, {"final.frag.glsl", keywords(f.keys, mv)},
                    final_iface(f.views, f.array_table), f.views == 2, 0x1, f.tile);
    }

    struct Sky {
        const char *accessor;
        bool atmosphere;
        u32 views;
        bool taau;
        bool forward;
    };
    static const Sky skies[] = {
        {"sky_atmosphere_mono", true, 1, false, false},
        {"sky_atmosphere_mono_taau", true, 1, true, false},
        {"sky_atmosphere_multiview", true, 2, false, false},
        {"sky_atmosphere_multiview_taau", true, 2, true, false},
        {"skybox_gbuffer_mono", false, 1, false, false},
        {"skybox_forward_mono", false, 1, false, true},
        {"skybox_gbuffer_mono_taau", false, 1, true, false},
        {"skybox_forward_multiview", false, 2, false, true},
        {"skybox_gbuffer_multiview", false, 2, false, false},
        {"skybox_gbuffer_multiview_taau", false, 2, true, false},
    };
    for (const Sky &s : skies) {
        const char *mv = s.views == 2 ? "JX_MULTIVIEW" : nullptr;
        // Forward takes precedence over TAAU, and a plain gbuffer sky gets no path keyword. The
        // mask further down follows the same order: skybox_forward_multiview gets 0x3,
        // skybox_forward_mono 0x1, sky_atmosphere_mono_taau 0x3F and skybox_gbuffer_mono 0x7. A
        // new path has to be added in both places.
        const char *path = s.forward ? "JX_SKY_FORWARD" : (s.taau ? "JX_RENDERER_TAAU" : nullptr);
        add_variant(s.accessor, {"sky.vert.glsl", keywords(mv)},
                    {s.atmosphere ? "sky_atmosphere.frag.glsl" : "skybox.frag.glsl", keywords(path, mv)},
                    sky_iface(s.atmosphere, s.views), s.views == 2,
                    s.forward ? (s.views == 2 ? 0x3 : 0x1) : (s.taau ? 0x3F : 0x7), 0);
    }

    // The demo water material (forward, mono): the scene, the water feature's wave block, the
    // draw buffers and the bindless table for the detail texture and the scene-colour copy.
    ShaderInterface water{};
    // The wave block sits at 2 because binding 1 is given to the draw constant, and this block is
    // visible to the vertex stage as well.
    block(&water, "_SceneParams", VF, SCENE_PARAMS_SIZE, 0);
    block(&water, "_JxWaterInput", VF, 192, 2);
    draw_buffers(&water);
    bindless_tables(&water);
    sampler(&water, GPU_SAMPLER_LINEAR, 0);
    draw_constant(&water, 1);
    add_variant("fx_demo_water_forward_mono", {"fx_demo_water.vert.glsl", nullptr},
                {"fx_demo_water.frag.glsl", nullptr}, water, false, 0x1, 0);
}

// build_builtins adds 107 entries. As with the variants, the append doesn't compare the count with
// the limit, so it has to be raised before the total would pass 128.
constexpr u32 MAX_BUILTINS = 128;
BuiltinEntry g_builtins[MAX_BUILTINS];
u32 g_builtin_count;

void add_builtin(const BuiltinEntry &e) { g_builtins[g_builtin_count++] = e; }

// Adds one entry per pipeline, each made of a main pair of modules, a twin pair for stereo or
// layered targets, the shared interface and some fixed numbers. The order of the calls is the
// order callers see in the returned array. Later sections reuse the lambdas and constants declared
// in earlier ones, so moving a section up can put it ahead of something it needs.
void build_builtins()
{
    if (g_builtin_count) return;
    // Fills a module slot that a pipeline doesn't use. It differs from empty_fs, which names a
    // real fragment shader for passes that have no colour result of their own.
    const ShaderModuleRef none{nullptr, nullptr};
    const ShaderModuleRef empty_fs{"empty.frag.glsl", nullptr};
    // These passes compile skinning and blendshapes into a single vertex shader, where the
    // standard variants get a separate build for each kind. That is why they ask geometry_iface
    // for the bone and the blendshape buffers at once.
    const char *depth_keys = "JX_SKINNED JX_BLENDSHAPE";
    const char *depth_mv_keys = "JX_SKINNED JX_BLENDSHAPE JX_MULTIVIEW";
    const char *motion_keys = "JX_SKINNED JX_BLENDSHAPE JX_RENDERER_TAAU";
    const char *motion_mv_keys = "JX_SKINNED JX_BLENDSHAPE JX_RENDERER_TAAU JX_MULTIVIEW";

    // The first pair is the mono build and the second the multiview twin. In this and the next two
    // entries only the vertex stage has a multiview build, and the twin's fragment slot stays
    // none.
    add_builtin({"standard_static_depth", {"standard.vert.glsl", depth_keys}, empty_fs,
                 {"standard.vert.glsl", depth_mv_keys}, none, geometry_iface(true, V), 0, 1});
    add_builtin({"standard_static_depth_normal", {"standard.vert.glsl", depth_keys}, {"depth_normal.frag.glsl", nullptr},
                 {"standard.vert.glsl", depth_mv_keys}, none, geometry_iface(true, V), 0x1, 1});
    add_builtin({"motion_vectors", {"standard.vert.glsl", motion_keys}, {"motion.frag.glsl", nullptr},
                 {"standard.vert.glsl", motion_mv_keys}, none, geometry_iface(true, V), 0x1, 1});

    ShaderInterface shadow{};
    block(&shadow, "_SceneParams", V, SCENE_PARAMS_SIZE, 0);
    block(&shadow, "_ShadowPassParams", V, sizeof(ShadowPassParams), 1);
    draw_buffers(&shadow);
    buffer(&shadow, "_BonePalette", V, 5, 48);
    // Binding 9 is a vertex buffer here, while in the lit layout the same number is the fragment
    // stage's cluster lights. Buffer numbers have to be unique within one layout, not across them.
    buffer(&shadow, "_ShadowIndices", V, 9);
    bindless_tables(&shadow);
    // The pass parameters take vertex block 1, so the draw constant moves to 2, one further than
    // in the other geometry passes.
    draw_constant(&shadow, 2);
    add_builtin({"standard_shadow", {"shadow.vert.glsl", nullptr}, empty_fs, none, none, shadow, 0, 1});

    // An empty interface records that the clear binds nothing: neither of its stages has a block,
    // buffer or texture.
    add_builtin({"shadow_clear", {"fullscreen.vert.glsl", nullptr}, empty_fs, none, none, ShaderInterface{}, 0, 1});

    ShaderInterface restore = single_texture_iface("_RestoreRects", V, 64, GPU_SAMPLER_NEAREST, true);
    add_builtin({"shadow_restore", {"shadow_restore.vert.glsl", nullptr}, {"shadow_restore.frag.glsl", nullptr}, none,
                 none, restore, 0, 1});

    add_builtin({"blit_simple", {"fullscreen.vert.glsl", nullptr}, {"blit.frag.glsl", nullptr},
                 {"fullscreen.vert.glsl", "JX_MULTIVIEW"}, {"blit.frag.glsl", "JX_MULTIVIEW"},
                 single_texture_iface(nullptr, F, 0, GPU_SAMPLER_LINEAR, true), 0x1, 1});
    // The keyword gives the block length in 16-byte vectors and the interface gives it in bytes,
    // so the two must agree: 1 vector is 16 bytes here, and the two upscalers below use 3 vectors,
    // which is 48 bytes.
    add_builtin({"final_rcas", {"fullscreen.vert.glsl", nullptr}, {"post_filter.frag.glsl", "JX_FILTER_BLOCK_VEC4S=1"},
                 none, none, single_texture_iface("_RcasParams", F, 16, GPU_SAMPLER_LINEAR, true), 0x1, 1});
    add_builtin({"final_upscale_bilinear", {"fullscreen.vert.glsl", nullptr},
                 {"post_filter.frag.glsl", "JX_FILTER_BLOCK_VEC4S=3"}, none, none,
                 single_texture_iface("_UpscaleParams", F, 48, GPU_SAMPLER_LINEAR_CLAMP, true), 0x1, 1});
    add_builtin({"final_upscale_gsr1", {"fullscreen.vert.glsl", nullptr},
                 {"post_filter.frag.glsl", "JX_FILTER_BLOCK_VEC4S=3 JX_FILTER_GSR1"}, none, none,
                 single_texture_iface("_UpscaleParams", F, 48, GPU_SAMPLER_LINEAR_CLAMP, true), 0x1, 1});
    add_builtin({"final_depth_out", {"fullscreen.vert.glsl", nullptr}, {"depth_out.frag.glsl", nullptr},
                 {"fullscreen.vert.glsl", "JX_MULTIVIEW"}, {"depth_out.frag.glsl", "JX_MULTIVIEW"},
                 single_texture_iface("_DepthOutParams", F, 16, GPU_SAMPLER_LINEAR, false), 0, 1});

    static const char *const view_modes[3] = {"view_overdraw", "view_wireframe", "view_surface"};
    static const char *const view_keys[3] = {"JX_VIEW_MODE=1", "JX_VIEW_MODE=2", "JX_VIEW_MODE=3"};
    static const char *const view_mv_keys[3] = {"JX_VIEW_MODE=1 JX_MULTIVIEW", "JX_VIEW_MODE=2 JX_MULTIVIEW",
                                                "JX_VIEW_MODE=3 JX_MULTIVIEW"};
    for (u32 i = 0; i < 3; i++) {
        ShaderInterface s = geometry_iface(false, i == 2 ? VF : V);
        // Only the third mode, view_surface, reads the array table, and it is also the one whose
        // scene block reaches the fragment stage. Declaring either for the other two would
        // describe bindings that this table means to leave out.
        if (i == 2) texture(&s, 1, 4, GPU_TEX_BIND_BINDLESS_ARRAY);
        add_builtin({view_modes[i], {"standard.vert.glsl", "JX_SKINNED"}, {"view_modes.frag.glsl", view_keys[i]},
                     {"standard.vert.glsl", "JX_SKINNED JX_MULTIVIEW"}, {"view_modes.frag.glsl", view_mv_keys[i]}, s,
                     0x1, 1});
    }

    // Gizmos: segments, triangles, shapes, wire edges and grids; their depth and blend states
    // are set where the gizmo system makes each pipeline.
    const ShaderModuleRef color_fs{"gizmos_color.frag.glsl", nullptr};
    // The line, triangle and wire pipelines share one colour fragment shader, which has no
    // multiview build, so their twins replace the vertex stage alone. Each of the three reads its
    // data in the vertex stage from a parameter block at 0, a small second block at 1 and storage
    // buffers.
    ShaderInterface line{};
    block(&line, "_LineParams", V, 144, 0);
    block(&line, "_LineBase", V, 16, 1);
    buffer(&line, "_RawSegments", V, 0, 48);
    add_builtin({"gizmos_line", {"gizmos_line.vert.glsl", nullptr}, color_fs, {"gizmos_line.vert.glsl", "JX_MULTIVIEW"},
                 none, line, 0x1, 0});
    ShaderInterface tri{};
    block(&tri, "_TriParams", V, 128, 0);
    block(&tri, "_TriBase", V, 16, 1);
    buffer(&tri, "_RawTriangles", V, 0, 64);
    add_builtin({"gizmos_tri", {"gizmos_tri.vert.glsl", nullptr}, color_fs, {"gizmos_tri.vert.glsl", "JX_MULTIVIEW"},
                 none, tri, 0x1, 0});
    ShaderInterface shape{};
    block(&shape, "_GizmoScene", V, 160, 0);
    // The name matches the draw records of the scene passes, but the record is a different one
    // with its own stride of 128, so draw_buffers can't be used. Binding 1 is left empty and the
    // vertices stay at 2, the place they have in the scene layouts.
    buffer(&shape, "_DrawData", V, 0, 128);
    buffer(&shape, "_VertexData", V, 2);
    draw_constant(&shape, 1);
    add_builtin({"gizmos", {"gizmos.vert.glsl", nullptr}, {"gizmos.frag.glsl", nullptr},
                 {"gizmos.vert.glsl", "JX_MULTIVIEW"}, none, shape, 0x1, 0});
    ShaderInterface wire{};
    block(&wire, "_WireParams", V, 144, 0);
    block(&wire, "_WireBase", V, 16, 1);
    buffer(&wire, "_DrawData", V, 0, 128);
    buffer(&wire, "_Segments", V, 1, 12);
    buffer(&wire, "_VertexData", V, 2);
    add_builtin({"gizmos_wire", {"gizmos_wire.vert.glsl", nullptr}, color_fs, {"gizmos_wire.vert.glsl", "JX_MULTIVIEW"},
                 none, wire, 0x1, 0});
    // One interface serves both the bounded and the infinite grid. The parameter block is visible
    // to both stages, and unlike the line and triangle pipelines the twins here have a multiview
    // fragment stage too.
    ShaderInterface grid{};
    block(&grid, "_GridParams", VF, 336, 0);
    add_builtin({"gizmos_grid", {"gizmos_grid.vert.glsl", nullptr}, {"gizmos_grid.frag.glsl", nullptr},
                 {"gizmos_grid.vert.glsl", "JX_MULTIVIEW"}, {"gizmos_grid.frag.glsl", "JX_MULTIVIEW"}, grid, 0x1, 0});
    add_builtin({"gizmos_grid_inf", {"gizmos_grid_inf.vert.glsl", nullptr}, {"gizmos_grid_inf.frag.glsl", nullptr},
                 {"gizmos_grid_inf.vert.glsl", "JX_MULTIVIEW"}, {"gizmos_grid_inf.frag.glsl", "JX_MULTIVIEW"}, grid,
                 0x1, 0});

    ShaderInterface grade{};
    block(&grade, "_Params", GPU_STAGE_COMPUTE, sizeof(GradeParams), 0);
    grade.images[grade.image_count++] = IfaceImage{0, GPU_TEXTURE_FORMAT_RGBA32F};
    // A compute pipeline puts its module in the first slot, where a draw has its vertex shader,
    // and leaves the fragment slot none. The last three numbers are its group size; entries for
    // draws leave them out and they take their defaults.
    add_builtin({"grade_lut_bake", {"grade_lut_bake.comp.glsl", nullptr}, none, none, none, grade, 0, 0, 8, 8, 1});

    // Clustered lights and decals: read buffers at 32 + t, read-write buffers at 64 + u.
    constexpr GpuShaderStage C = GPU_STAGE_COMPUTE;
    // Read-write buffers have a list and a numbering of their own, so a pass can have a plain
    // buffer and a read-write buffer both at 0, as cluster_light_bounds does.
    auto rw = [](ShaderInterface *s, const char *name, u32 binding, u32 stride) {
        s->rw_buffers[s->rw_buffer_count++] = IfaceBuffer{name, GPU_STAGE_COMPUTE, binding, stride};
    };
    ShaderInterface bounds{};
    block(&bounds, "_ClusterLightBoundsParams", C, 80, 0);
    buffer(&bounds, "_LightBuffer", C, 0, 48);
    rw(&bounds, "_LightBounds", 0, 16);
    add_builtin({"cluster_light_bounds", {"cluster_light_bounds.comp.glsl", nullptr}, none, none, none, bounds, 0, 0,
                 64, 1, 1});
    // Collects what the passes around it produce: the light bounds from cluster_light_bounds with
    // stride 16 and the depth ranges from cluster_depth_range with stride 4. Its bitmask is what
    // the lit surfaces read at buffer 10. A stride changed on the writing side has to be changed
    // at each reader as well.
    ShaderInterface assign{};
    block(&assign, "_ClusterAssignParams", C, 240, 0);
    buffer(&assign, "_LightBuffer", C, 0, 48);
    buffer(&assign, "_LightBounds", C, 1, 16);
    buffer(&assign, "_ClusterDepthRange", C, 2, 4);
    rw(&assign, "_ClusterBitmask", 0, 4);
    rw(&assign, "_ClusterStats", 1, 4);
    add_builtin({"cluster_assign", {"cluster_assign.comp.glsl", nullptr}, none, none, none, assign, 0, 0, 64, 1, 1});
    ShaderInterface range{};
    block(&range, "_ClusterDepthRangeParams", C, 32, 0);
    rw(&range, "_ClusterDepthRange", 0, 4);
    texture(&range, 0, 0, GPU_TEX_BIND_SINGLE);
    // The layered build goes in the third slot, the first of the twin pair, because a compute twin
    // is again a single module.
    add_builtin({"cluster_depth_range", {"cluster_depth_range.comp.glsl", nullptr}, none,
                 {"cluster_depth_range.comp.glsl", "JX_LAYERED"}, none, range, 0, 0, 8, 8, 1});
    ShaderInterface tiles{};
    block(&tiles, "_DecalTilesParams", C, 48, 0);
    rw(&tiles, "_DecalTileMeta", 0, 16);
    rw(&tiles, "_DecalBitmask", 1, 4);
    rw(&tiles, "_DecalTileDebug", 2, 4);
    texture(&tiles, 0, 0, GPU_TEX_BIND_SINGLE);
    add_builtin({"decal_tiles", {"decal_tiles.comp.glsl", nullptr}, none, none, none, tiles, 0, 0, 8, 8, 1});
    // The strides tie this pass to its neighbours: 16 for the tile records that decal_tiles
    // writes, 4 for the bitmask words, and 64 for the decal records, as in the demo lit surface.
    ShaderInterface scatter{};
    block(&scatter, "_DecalScatterParams", C, 240, 0);
    buffer(&scatter, "_DecalRecords", C, 0, 64);
    buffer(&scatter, "_DecalTileMetaRO", C, 1, 16);
    rw(&scatter, "_DecalBitmaskRW", 0, 4);
    rw(&scatter, "_DecalTileDebugRW", 1, 4);
    add_builtin({"decal_scatter", {"decal_scatter.comp.glsl", nullptr}, none, none, none, scatter, 0, 0, 64, 1, 1});

    // Bloom: four full-screen passes over layered targets in stereo.
    static const char *const bloom_names[4] = {"bloom_prefilter", "bloom_blur_h", "bloom_blur_v", "bloom_upsample"};
    static const char *const bloom_keys[4] = {"JX_BLOOM_PASS=0", "JX_BLOOM_PASS=1", "JX_BLOOM_PASS=2", "JX_BLOOM_PASS=3"};
    static const char *const bloom_mv_keys[4] = {"JX_BLOOM_PASS=0 JX_MULTIVIEW", "JX_BLOOM_PASS=1 JX_MULTIVIEW",
                                                 "JX_BLOOM_PASS=2 JX_MULTIVIEW", "JX_BLOOM_PASS=3 JX_MULTIVIEW"};
    for (u32 i = 0; i < 4; i++) {
        ShaderInterface b{};
        // The four passes share a shader but not a layout. The prefilter has a 32-byte block and
        // the others 16 bytes, and the upsample alone reads a second texture.
        block(&b, "_BloomParams", F, i == 0 ? 32 : 16, 0);
        texture(&b, 0, 2, GPU_TEX_BIND_SINGLE);
        if (i == 3) texture(&b, 1, 2, GPU_TEX_BIND_SINGLE);
        sampler(&b, GPU_SAMPLER_LINEAR_CLAMP, 6);
        add_builtin({bloom_names[i], {"fullscreen.vert.glsl", nullptr}, {"bloom.frag.glsl", bloom_keys[i]},
                     {"fullscreen.vert.glsl", "JX_MULTIVIEW"}, {"bloom.frag.glsl", bloom_mv_keys[i]}, b, 0x1, 0});
    }

    // The sky's environment filters: a cube mip from a cube, and the GGX prefilter.
    ShaderInterface env{};
    block(&env, "_EnvParams", GPU_STAGE_COMPUTE, 16, 0);
    env.images[env.image_count++] = IfaceImage{0, GPU_TEXTURE_FORMAT_RGBA16F};
    texture(&env, 0, 2, GPU_TEX_BIND_SINGLE);
    sampler(&env, GPU_SAMPLER_LINEAR_CLAMP, 6);
    add_builtin({"env_mip_downsample", {"env_mip_downsample.comp.glsl", nullptr}, none, none, none, env, 0, 0, 8, 8, 1});
    add_builtin({"env_prefilter_uav", {"env_prefilter.comp.glsl", nullptr}, none, none, none, env, 0, 0, 8, 8, 1});

    // Reflection probes: the cube behind a capture, the face copy into the scratch cube, the
    // octahedral prefilter into the atlas and the SH projection.
    ShaderInterface probe_bg{};
    block(&probe_bg, "_ProbeBackground", F, 80, 0);
    bindless_tables(&probe_bg);
    sampler(&probe_bg, GPU_SAMPLER_LINEAR, 0);
    draw_constant(&probe_bg, 1);
    add_builtin({"probe_background", {"probe_background.vert.glsl", nullptr}, {"probe_background.frag.glsl", nullptr}, none,
                 none, probe_bg, 0x1, 0});
    ShaderInterface probe_copy{};
    block(&probe_copy, "_ProbeFaceCopy", GPU_STAGE_COMPUTE, 96, 0);
    probe_copy.images[probe_copy.image_count++] = IfaceImage{0, GPU_TEXTURE_FORMAT_RGBA16F};
    texture(&probe_copy, 0, 0, GPU_TEX_BIND_SINGLE);
    sampler(&probe_copy, GPU_SAMPLER_LINEAR_CLAMP, 6);
    add_builtin({"probe_face_copy", {"probe_face_copy.comp.glsl", nullptr}, none, none, none, probe_copy, 0, 0, 8, 8,
                 1});
    ShaderInterface probe_oct{};
    block(&probe_oct, "_ProbePrefilter", GPU_STAGE_COMPUTE, 48, 0);
    probe_oct.images[probe_oct.image_count++] = IfaceImage{0, GPU_TEXTURE_FORMAT_RGBA16F};
    texture(&probe_oct, 0, 2, GPU_TEX_BIND_SINGLE);
    sampler(&probe_oct, GPU_SAMPLER_LINEAR_CLAMP, 6);
    add_builtin({"probe_oct_prefilter", {"probe_oct_prefilter.comp.glsl", nullptr}, none, none, none, probe_oct, 0, 0,
                 8, 8, 1});
    // The coefficients are written with a 16-byte stride, the same that the demo lit surface
    // declares for _JxProbeSh at buffer 16.
    ShaderInterface probe_sh{};
    block(&probe_sh, "_ProbeSh", GPU_STAGE_COMPUTE, 16, 0);
    probe_sh.rw_buffers[probe_sh.rw_buffer_count++] = IfaceBuffer{"_JxProbeShRW", GPU_STAGE_COMPUTE, 0, 16};
    texture(&probe_sh, 0, 2, GPU_TEX_BIND_SINGLE);
    sampler(&probe_sh, GPU_SAMPLER_LINEAR_CLAMP, 6);
    add_builtin({"probe_sh_project", {"probe_sh_project.comp.glsl", nullptr}, none, none, none, probe_sh, 0, 0, 8, 8,
                 1});

    // The height fog's froxel pass: the volume and the history written, the other history, the
    // scene depth and the shadow atlas read.
    ShaderInterface froxel{};
    block(&froxel, "_FroxelParams", GPU_STAGE_COMPUTE, 624, 0);
    froxel.images[froxel.image_count++] = IfaceImage{0, GPU_TEXTURE_FORMAT_RGBA16F};
    froxel.images[froxel.image_count++] = IfaceImage{1, GPU_TEXTURE_FORMAT_RGBA16F};
    // Images and textures are numbered separately, so images 0 and 1 and textures 0, 1 and 2 don't
    // collide.
    for (u32 i = 0; i < 3; i++) texture(&froxel, i, 2, GPU_TEX_BIND_SINGLE);
    sampler(&froxel, GPU_SAMPLER_LINEAR_CLAMP, 6);
    add_builtin({"fog_froxel", {"fog_froxel.comp.glsl", nullptr}, none, none, none, froxel, 0, 0, 8, 8, 1});

    // The physical sky's and the clouds' passes: the record at 0, the images written from 96,
    // the textures read from 128 with a repeating (160) and a clamping (166) sampler; the sky's
    // SH is written by its projection and read by the clouds' march. The forward sky draws the
    // sky view from the material's two indices.
    enum : u32 { REPEAT = 1, CLAMP = 2, SH_WRITE = 4, SH_READ = 8 };
    // Turns one line of counts into a full entry. Images and textures are numbered from 0, and all
    // images of a pass share one format, so a pass with mixed formats can't use it. With zero
    // images the format is ignored, as in sky_sh_project. The pass name also gives the source file
    // name, so renaming a pass means renaming its file.
    auto table_pass = [&](const char *name, const char *block_name, u32 block_size, u32 images,
                          GpuTextureFormat format, u32 textures, u32 flags, u32 gx, u32 gy, u32 gz) {
        ShaderInterface a{};
        block(&a, block_name, GPU_STAGE_COMPUTE, block_size, 0);
        for (u32 i = 0; i < images; i++) a.images[a.image_count++] = IfaceImage{i, format};
        for (u32 t = 0; t < textures; t++) texture(&a, t, 2, GPU_TEX_BIND_SINGLE);
        if (flags & REPEAT) sampler(&a, GPU_SAMPLER_LINEAR, 0);
        if (flags & CLAMP) sampler(&a, GPU_SAMPLER_LINEAR_CLAMP, 6);
        // Both SH flags bind at 0, since one fills the read-write list and the other the read
        // list. The 16-byte stride matches _JxSkySh in the lit and sky layouts.
        if (flags & SH_WRITE) a.rw_buffers[a.rw_buffer_count++] = IfaceBuffer{"_JxSkySh", GPU_STAGE_COMPUTE, 0, 16};
        if (flags & SH_READ) buffer(&a, "_JxSkySh", GPU_STAGE_COMPUTE, 0, 16);
        char file[64];
        snprintf(file, sizeof file, "%s.comp.glsl", name);
        // keywords is used here just for its static copy of the string: file is a local buffer
        // that ends with the call, while the entry keeps the pointer.
        add_builtin({name, {keywords(file), nullptr}, none, none, none, a, 0, 0, gx, gy, gz});
    };
    constexpr GpuTextureFormat HALF4 = GPU_TEXTURE_FORMAT_RGBA16F, BYTE4 = GPU_TEXTURE_FORMAT_RGBA8;
    // The _JxAtmosphere size is written out as 224 in these rows, while sky_iface takes
    // sizeof(JxAtmosphere) for the block of that name. A change to the record therefore has to be
    // carried into these rows by hand.
    table_pass("sky_transmittance_lut", "_JxAtmosphere", 224, 1, HALF4, 0, 0, 8, 8, 1);
    table_pass("sky_multi_scattering_lut", "_JxAtmosphere", 224, 1, HALF4, 1, CLAMP, 1, 1, 64);
    table_pass("sky_view_lut", "_JxAtmosphere", 224, 1, HALF4, 2, CLAMP, 8, 8, 1);
    table_pass("sky_aerial_lut", "_SkyAerialParams", 320, 1, HALF4, 2, CLAMP, 8, 8, 1);
    table_pass("sky_sh_project", "_JxAtmosphere", 224, 0, HALF4, 1, CLAMP | SH_WRITE, 64, 1, 1);
    table_pass("sky_cube_capture", "_JxAtmosphere", 224, 1, HALF4, 1, CLAMP, 8, 8, 1);
    table_pass("clouds_generate_shape", "_CloudsNoiseParams", 16, 1, BYTE4, 0, 0, 4, 4, 4);
    table_pass("clouds_generate_detail", "_CloudsNoiseParams", 16, 1, BYTE4, 0, 0, 4, 4, 4);
    table_pass("clouds_generate_turbulence", "_CloudsNoiseParams", 16, 1, BYTE4, 0, 0, 4, 4, 12);
    table_pass("clouds_generate_weather", "_CloudsNoiseParams", 16, 1, BYTE4, 0, 0, 8, 8, 1);
    table_pass("clouds_weather_mip", "_CloudsNoiseParams", 16, 1, BYTE4, 1, 0, 8, 8, 1);
    table_pass("clouds_shadow", "_CloudShadowPass", 480, 1, HALF4, 4, REPEAT, 8, 8, 1);
    table_pass("clouds_bsm", "_CloudsSelfShadow", 736, 1, HALF4, 4, REPEAT, 8, 8, 1);
    // The only pass of this group with two images, and the one that reads the SH buffer that
    // sky_sh_project writes.
    table_pass("clouds_march", "_CloudsMarch", 1024, 2, HALF4, 7, REPEAT | CLAMP | SH_READ, 8, 8, 1);
    table_pass("clouds_resolve", "_CloudsResolve", 32, 1, HALF4, 3, CLAMP, 8, 8, 1);
    // The forward form of the atmosphere sky. The variant table holds only its gbuffer and TAAU
    // forms, so this mono entry is where JX_SKY_FORWARD meets the atmosphere shader.
    add_builtin({"sky_atmosphere", {"sky.vert.glsl", nullptr}, {"sky_atmosphere.frag.glsl", "JX_SKY_FORWARD"}, none,
                 none, sky_iface(true, 1), 0x1, 0});

    // Auto exposure: one 80-byte record; the metering halves read the HDR colour at t0.
    ShaderInterface hist{};
    block(&hist, "_ExposureMeterParams", C, 80, 0);
    rw(&hist, "_ExposureHistogram", 0, 4);
    texture(&hist, 0, 0, GPU_TEX_BIND_SINGLE);
    add_builtin({"exposure_histogram", {"exposure_histogram.comp.glsl", nullptr}, none,
                 {"exposure_histogram.comp.glsl", "JX_LAYERED"}, none, hist, 0, 0, 16, 8, 1});
    ShaderInterface hist_reduce{};
    block(&hist_reduce, "_ExposureMeterParams", C, 80, 0);
    rw(&hist_reduce, "_ExposureHistogram", 0, 4);
    rw(&hist_reduce, "_JxExposureState", 1, 4);
    add_builtin({"exposure_histogram_reduce", {"exposure_histogram_reduce.comp.glsl", nullptr}, none, none, none,
                 hist_reduce, 0, 0, 128, 1, 1});
    ShaderInterface avg{};
    block(&avg, "_ExposureMeterParams", C, 80, 0);
    rw(&avg, "_ExposureTiles", 0, 8);
    texture(&avg, 0, 0, GPU_TEX_BIND_SINGLE);
    add_builtin({"exposure_average", {"exposure_average.comp.glsl", nullptr}, none,
                 {"exposure_average.comp.glsl", "JX_LAYERED"}, none, avg, 0, 0, 8, 8, 1});
    ShaderInterface avg_reduce{};
    block(&avg_reduce, "_ExposureMeterParams", C, 80, 0);
    // The average reduce only reads the tiles, so they go in the plain buffer list and the state
    // takes read-write slot 0. The histogram reduce keeps its histogram read-write at 0 and has
    // the state at 1.
    buffer(&avg_reduce, "_ExposureTiles", C, 0, 8);
    rw(&avg_reduce, "_JxExposureState", 0, 4);
    add_builtin({"exposure_average_reduce", {"exposure_average_reduce.comp.glsl", nullptr}, none, none, none,
                 avg_reduce, 0, 0, 256, 1, 1});
    // The TAA: a full-screen resolve over five textures, and the sharpening after it.
    ShaderInterface taa{};
    block(&taa, "_TaaParams", F, 48, 0);
    for (u32 i = 0; i < 5; i++) texture(&taa, i, 2, GPU_TEX_BIND_SINGLE);
    sampler(&taa, GPU_SAMPLER_LINEAR_CLAMP, 1);
    add_builtin({"taa", {"fullscreen.vert.glsl", nullptr}, {"taa.frag.glsl", nullptr},
                 {"fullscreen.vert.glsl", "JX_MULTIVIEW"}, {"taa.frag.glsl", "JX_MULTIVIEW"}, taa, 0x1, 0});
    ShaderInterface cas{};
    block(&cas, "_CasParams", C, 16, 0);
    cas.images[cas.image_count++] = IfaceImage{0, GPU_TEXTURE_FORMAT_RGBA16F};
    texture(&cas, 0, 0, GPU_TEX_BIND_SINGLE);
    add_builtin({"cas", {"cas.comp.glsl", nullptr}, none, none, none, cas, 0, 0, 8, 8, 1});

    // The TAAU: seven compute passes with layered twins and three full-screen passes with
    // multiview twins. Read-write buffers at 64 + u, storage images at 96 + u.
    auto textures = [](ShaderInterface *s, u32 count, u32 space) {
        for (u32 i = 0; i < count; i++) texture(s, i, space, GPU_TEX_BIND_SINGLE);
    };
    // The next image's slot is the current count, so the order of the calls sets the bindings. The
    // count is raised in a separate statement, after it has served as both the array index and the
    // slot number.
    auto image = [](ShaderInterface *s, GpuTextureFormat format) {
        s->images[s->image_count] = IfaceImage{s->image_count, format};
        s->image_count++;
    };
    // Builds the main module and the layered twin from the same file, so the two differ by the
    // JX_LAYERED keyword alone. The single group value is used for both x and y: 8 gives 8 by 8 by
    // 1, and the exposure pass uses 1.
    auto taau_compute = [&](const char *name, const char *file, const ShaderInterface &iface, u32 group) {
        add_builtin({name, {file, nullptr}, none, {file, "JX_LAYERED"}, none, iface, 0, 0, group, group, 1});
    };
    // The previous depth rebuilt here is a buffer of 4-byte words at read-write slot 0. The depth
    // clip and lock passes bind the same name at slot 0, and the mobile clip reads it as a plain
    // fragment buffer, so its stride has to stay equal in all four layouts.
    ShaderInterface scatter_t{};
    block(&scatter_t, "_TaauScatterParams", C, 32, 0);
    rw(&scatter_t, "_TaauReconPrevDepth", 0, 4);
    image(&scatter_t, GPU_TEXTURE_FORMAT_RGBA16F);
    textures(&scatter_t, 2, 0);
    taau_compute("taau_scatter", "taau_scatter.comp.glsl", scatter_t, 8);
    ShaderInterface autogen{};
    block(&autogen, "_TaauAutogenParams", C, 32, 0);
    image(&autogen, GPU_TEXTURE_FORMAT_RGBA8);
    image(&autogen, GPU_TEXTURE_FORMAT_RGBA16F);
    image(&autogen, GPU_TEXTURE_FORMAT_RGBA16F);
    textures(&autogen, 5, 0);
    taau_compute("taau_tcr_autogen", "taau_tcr_autogen.comp.glsl", autogen, 8);
    ShaderInterface pyramid{};
    block(&pyramid, "_TaauViewParams", C, 16, 0);
    image(&pyramid, GPU_TEXTURE_FORMAT_R32F);
    textures(&pyramid, 1, 0);
    taau_compute("taau_lumapyramid", "taau_lumapyramid.comp.glsl", pyramid, 8);
    // No texture is declared: apart from its block, this pass works on two storage images.
    ShaderInterface down{};
    block(&down, "_TaauDownsampleParams", C, 16, 0);
    image(&down, GPU_TEXTURE_FORMAT_R32F);
    image(&down, GPU_TEXTURE_FORMAT_R32F);
    taau_compute("taau_lumadownsample", "taau_lumadownsample.comp.glsl", down, 8);
    ShaderInterface taau_exp{};
    block(&taau_exp, "_TaauExposureParams", C, 16, 0);
    image(&taau_exp, GPU_TEXTURE_FORMAT_R32F);
    rw(&taau_exp, "_TaauExposure", 0, 8);
    taau_compute("taau_exposure", "taau_exposure.comp.glsl", taau_exp, 1);
    ShaderInterface clip{};
    block(&clip, "_TaauDepthclipParams", C, 48, 0);
    rw(&clip, "_TaauReconPrevDepth", 0, 4);
    // The exposure record has an 8-byte stride in each layout that names it. It is at read-write
    // slot 0 in the pass that fills it and at 1 here, because the depth buffer holds slot 0.
    rw(&clip, "_TaauExposure", 1, 8);
    image(&clip, GPU_TEXTURE_FORMAT_RGBA16F);
    image(&clip, GPU_TEXTURE_FORMAT_RGBA8);
    image(&clip, GPU_TEXTURE_FORMAT_R32F);
    textures(&clip, 6, 0);
    taau_compute("taau_depthclip", "taau_depthclip.comp.glsl", clip, 8);
    ShaderInterface lock{};
    block(&lock, "_TaauLockParams", C, 16, 0);
    rw(&lock, "_TaauReconPrevDepth", 0, 4);
    image(&lock, GPU_TEXTURE_FORMAT_R32F);
    textures(&lock, 1, 0);
    taau_compute("taau_lock", "taau_lock.comp.glsl", lock, 8);
    // The full-screen resolve takes the exposure as a read-only fragment buffer and reads nine
    // textures; the mobile resolve below has the same block, buffer and sampler but eight
    // textures.
    ShaderInterface resolve{};
    block(&resolve, "_TaauResolveParams", F, 32, 0);
    buffer(&resolve, "_TaauExposure", F, 0, 8);
    textures(&resolve, 9, 2);
    sampler(&resolve, GPU_SAMPLER_LINEAR_CLAMP, 1);
    add_builtin({"taau", {"fullscreen.vert.glsl", nullptr}, {"taau.frag.glsl", nullptr},
                 {"fullscreen.vert.glsl", "JX_MULTIVIEW"}, {"taau.frag.glsl", "JX_MULTIVIEW"}, resolve, 0x7, 0});
    ShaderInterface mclip{};
    block(&mclip, "_TaauMobileClipParams", F, 64, 0);
    buffer(&mclip, "_TaauReconPrevDepth", F, 0, 4);
    buffer(&mclip, "_TaauExposure", F, 1, 8);
    // The mobile clip declares no sampler although it has six textures. It is a fragment pass, so
    // its results leave through the render targets and no storage images are listed, unlike the
    // compute depth clip.
    textures(&mclip, 6, 2);
    add_builtin({"taau_depthclip_mobile", {"fullscreen.vert.glsl", nullptr}, {"taau_depthclip_mobile.frag.glsl", nullptr},
                 {"fullscreen.vert.glsl", "JX_MULTIVIEW"}, {"taau_depthclip_mobile.frag.glsl", "JX_MULTIVIEW"}, mclip,
                 0x3, 0});
    ShaderInterface mresolve{};
    block(&mresolve, "_TaauResolveParams", F, 32, 0);
    buffer(&mresolve, "_TaauExposure", F, 0, 8);
    textures(&mresolve, 8, 2);
    sampler(&mresolve, GPU_SAMPLER_LINEAR_CLAMP, 1);
    add_builtin({"taau_mobile", {"fullscreen.vert.glsl", nullptr}, {"taau_mobile.frag.glsl", nullptr},
                 {"fullscreen.vert.glsl", "JX_MULTIVIEW"}, {"taau_mobile.frag.glsl", "JX_MULTIVIEW"}, mresolve, 0x7, 0});

    // God rays: full-screen passes over a reduced target, textures bound one by one.
    auto god_rays = [&](const char *name, const char *fs, const char *keys, u32 textures) {
        ShaderInterface g{};
        block(&g, "_GodRaysParams", F, 64, 0);
        for (u32 t = 0; t < textures; t++) texture(&g, t, 2, GPU_TEX_BIND_SINGLE);
        sampler(&g, GPU_SAMPLER_LINEAR_CLAMP, 1);
        add_builtin({name, {"fullscreen.vert.glsl", nullptr}, {fs, keys}, none, none, g, 0x1, 0});
    };
    god_rays("god_rays_sun", "god_rays_sun.frag.glsl", nullptr, 1);
    god_rays("god_rays_sun_r32f", "god_rays_sun.frag.glsl", "JX_LINEAR_DEPTH", 1);
    god_rays("god_rays_mask", "god_rays_mask.frag.glsl", nullptr, 2);
    god_rays("god_rays_mask_r32f", "god_rays_mask.frag.glsl", "JX_LINEAR_DEPTH", 2);
    god_rays("god_rays_blur", "god_rays_blur.frag.glsl", nullptr, 2);

    // Both occlusion builds share this layout; the second just adds JX_LINEAR_DEPTH. The state
    // they write has a 48-byte stride, the same the lens_flare draw declares for the state it
    // reads in both of its stages.
    ShaderInterface occlusion{};
    block(&occlusion, "_LensFlareOcclusion", C, 176, 0);
    rw(&occlusion, "_LensFlareState", 0, 48);
    texture(&occlusion, 0, 0, GPU_TEX_BIND_SINGLE);
    add_builtin({"lens_flare_occlusion", {"lens_flare_occlusion.comp.glsl", nullptr}, none, none, none, occlusion, 0,
                 0, 8, 1, 1});
    add_builtin({"lens_flare_occlusion_r32f", {"lens_flare_occlusion.comp.glsl", "JX_LINEAR_DEPTH"}, none, none, none,
                 occlusion, 0, 0, 8, 1, 1});
    ShaderInterface flare{};
    block(&flare, "_LensFlareDraw", VF, 2192, 0);
    buffer(&flare, "_LensFlareStateRO", VF, 0, 48);
    add_builtin({"lens_flare", {"lens_flare.vert.glsl", nullptr}, {"lens_flare.frag.glsl", nullptr}, none, none, flare,
                 0x1, 0});

    // Depth of field: images written at 96 + i, textures read at 128 + t.
    auto dof = [&](const char *name, const char *src, const char *keys, const char *twin_keys, const char *block_name,
                   u32 block_size, u32 images, GpuTextureFormat format, GpuTextureFormat format2, u32 textures,
                   bool sampler_too, u32 ro, u32 rws, u32 gx) {
        ShaderInterface d{};
        if (block_size) block(&d, block_name, C, block_size, 0);
        for (u32 i = 0; i < images; i++) d.images[d.image_count++] = IfaceImage{i, i ? format2 : format};
        for (u32 t = 0; t < textures; t++) texture(&d, t, 0, GPU_TEX_BIND_SINGLE);
        if (sampler_too) sampler(&d, GPU_SAMPLER_LINEAR_CLAMP, 1);
        if (ro) buffer(&d, "_DofTileListRO", C, 0, 4);
        const char *rw_names[3] = {"_DofListRows", "_DofListInfo", "_DofTileList"};
        // The list buffers are taken in a fixed order, so a pass that needs the third one declares
        // the first two as well. dof_list_scatter with rws = 3 gets the rows with stride 8 at 0,
        // the info with stride 4 at 1 and the tile list with stride 4 at 2.
        for (u32 u = 0; u < rws; u++) rw(&d, rw_names[u], u, u == 0 ? 8 : 4);
        ShaderModuleRef twin = twin_keys ? ShaderModuleRef{src, twin_keys} : none;
        // The y group size follows from x: 64 and 1 mark passes with a one-dimensional group and
        // give 1, and other values give 8. So dof_list_count runs as 64 by 1 by 1, dof_list_prefix
        // as 1 by 1 by 1 and dof_blur as 8 by 8 by 1.
        add_builtin({name, {src, keys}, none, twin, none, d, 0, 0, gx, gx == 64 || gx == 1 ? 1u : 8u, 1});
    };
    constexpr GpuTextureFormat R32F = GPU_TEXTURE_FORMAT_R32F, RG32F = GPU_TEXTURE_FORMAT_RG32F,
                               RGBA16F = GPU_TEXTURE_FORMAT_RGBA16F;
    dof("dof_coc", "dof_coc.comp.glsl", nullptr, "JX_LAYERED", "_DofParams", 160, 2, R32F, RG32F, 1, false, 0, 0, 8);
    // The twin's keywords replace the main ones rather than adding to them, so JX_LINEAR_DEPTH has
    // to be repeated beside JX_LAYERED. Without it the layered build would be compiled as the
    // plain depth form.
    dof("dof_coc_r32f", "dof_coc.comp.glsl", "JX_LINEAR_DEPTH", "JX_LINEAR_DEPTH JX_LAYERED", "_DofParams", 160, 2,
        R32F, RG32F, 1, false, 0, 0, 8);
    dof("dof_downsample", "dof_downsample.comp.glsl", nullptr, "JX_LAYERED", "_DofParams", 160, 1, RGBA16F, RGBA16F,
        2, false, 1, 0, 8);
    dof("dof_downsample_mip", "dof_downsample_mip.comp.glsl", nullptr, nullptr, "_DofMip", 16, 1, RGBA16F, RGBA16F, 1,
        false, 0, 0, 8);
    dof("dof_tiles", "dof_tiles.comp.glsl", nullptr, nullptr, nullptr, 0, 1, RG32F, RG32F, 1, false, 0, 0,
        8);
    dof("dof_dilate", "dof_dilate.comp.glsl", nullptr, nullptr, "_DofPass", 32, 1, RG32F, RG32F, 2, false, 0, 0, 8);
    dof("dof_dilate_gather", "dof_dilate_gather.comp.glsl", nullptr, nullptr, "_DofPass", 32, 1, RG32F, RG32F, 2,
        false, 0, 0, 8);
    dof("dof_blur", "dof_blur.comp.glsl", nullptr, nullptr, "_DofParams", 160, 2, RGBA16F, RGBA16F, 3, true, 1, 0, 8);
    dof("dof_postfilter", "dof_postfilter.comp.glsl", nullptr, nullptr, "_DofParams", 160, 2, RGBA16F, RGBA16F, 2,
        false, 1, 0, 8);
    dof("dof_combine", "dof_combine.comp.glsl", nullptr, "JX_LAYERED", "_DofParams", 160, 1, RGBA16F, RGBA16F, 6, true,
        1, 0, 8);
    dof("dof_tile_distance", "dof_tile_distance.comp.glsl", nullptr, nullptr, "_DofPass", 32, 1, R32F, R32F, 1, false,
        0, 0, 8);
    // The three list passes each use one read-write buffer more than the one before: count has the
    // rows, prefix adds the info and scatter adds the tile list. That list is what the passes with
    // ro = 1 read, again with a stride of 4.
    dof("dof_list_count", "dof_list_count.comp.glsl", nullptr, nullptr, "_DofList", 16, 0, R32F, R32F, 1, false, 0, 1,
        64);
    dof("dof_list_prefix", "dof_list_prefix.comp.glsl", nullptr, nullptr, "_DofList", 16, 0, R32F, R32F, 0, false, 0,
        2, 1);
    dof("dof_list_scatter", "dof_list_scatter.comp.glsl", nullptr, nullptr, "_DofList", 16, 0, R32F, R32F, 1, false, 0,
        3, 64);
    dof("dof_copy", "dof_copy.comp.glsl", nullptr, "JX_LAYERED", "_DofParams", 160, 1, RGBA16F, RGBA16F, 1, false, 1,
        0, 8);

    // Screen-space reflections and ground-truth ambient occlusion: images at 96 + i, textures at
    // 128 + t, a linear clamp sampler at 161 where a pass filters.
    auto fx_pass = [&](const char *name, const char *file, const char *block_name, u32 block_size,
                       std::initializer_list<GpuTextureFormat> formats, u32 textures, bool filtered, bool twin) {
        ShaderInterface d{};
        block(&d, block_name, C, block_size, 0);
        // The comma operator finishes the store before the count goes up, so the count serves as
        // array index and slot for the same image. {RGBA8, R32F} becomes image 0 as RGBA8 and
        // image 1 as R32F.
        for (GpuTextureFormat f : formats) d.images[d.image_count] = IfaceImage{d.image_count, f}, d.image_count++;
        for (u32 t = 0; t < textures; t++) texture(&d, t, 0, GPU_TEX_BIND_SINGLE);
        if (filtered) sampler(&d, GPU_SAMPLER_LINEAR_CLAMP, 1);
        add_builtin({name, {file, nullptr}, none, twin ? ShaderModuleRef{file, "JX_LAYERED"} : none, none, d, 0, 0, 8,
                     8, 1});
    };
    constexpr GpuTextureFormat RGBA8 = GPU_TEXTURE_FORMAT_RGBA8;
    // None of the reflection passes has a layered twin. Of the ambient occlusion passes below, all
    // but gtao_blur_deint have one.
    fx_pass("ssr_downsample", "ssr_downsample.comp.glsl", "_SsrDownsampleParams", 32, {R32F, RGBA8}, 3, false, false);
    fx_pass("ssr_hiz", "ssr_hiz.comp.glsl", "_SsrHizParams", 16, {R32F}, 1, false, false);
    fx_pass("ssr_trace", "ssr_trace.comp.glsl", "_SsrTraceParams", 320, {RGBA16F, R32F}, 3, true, false);
    fx_pass("ssr_resolve", "ssr_resolve.comp.glsl", "_SsrResolveParams", 32, {RGBA16F}, 5, false, false);
    fx_pass("ssr_filter", "ssr_filter.comp.glsl", "_SsrFilterParams", 16, {RGBA16F}, 1, true, false);
    fx_pass("ssr_composite", "ssr_composite.comp.glsl", "_SsrCompositeParams", 32, {RGBA16F}, 5, true, false);
    // Five formats give five image slots, 0 to 4, in one dispatch. gtao_prepare_deint works the
    // same way with four.
    fx_pass("gtao_prefilter_depth", "gtao_prefilter_depth.comp.glsl", "_GtaoConstants", 272,
            {R32F, R32F, R32F, R32F, R32F}, 1, false, true);
    fx_pass("gtao_main", "gtao_main.comp.glsl", "_GtaoConstants", 272, {RGBA8, R32F}, 2, false, true);
    fx_pass("gtao_denoise", "gtao_denoise.comp.glsl", "_GtaoDenoiseParams", 32, {RGBA8}, 2, false, true);
    fx_pass("gtao_prepare_deint", "gtao_prepare_deint.comp.glsl", "_GtaoConstants", 272, {R32F, R32F, R32F, R32F}, 1,
            false, true);
    fx_pass("gtao_main_deint", "gtao_main_deint.comp.glsl", "_GtaoConstants", 272, {RGBA8, R32F}, 2, false, true);
    fx_pass("gtao_blur_deint", "gtao_blur_deint.comp.glsl", "_GtaoConstants", 272, {RGBA8}, 2, false, false);
    fx_pass("gtao_interleave", "gtao_interleave.comp.glsl", "_GtaoConstants", 272, {GPU_TEXTURE_FORMAT_RGBA16F}, 3,
            false, true);
    fx_pass("gtao_upscale5", "gtao_upscale5.comp.glsl", "_GtaoConstants", 272, {RGBA8}, 4, false, true);

    // The detail image is made from the 16-byte block alone, so no texture or sampler is declared.
    ShaderInterface water{};
    block(&water, "_WaterDetailParams", C, 16, 0);
    water.images[water.image_count++] = IfaceImage{0, GPU_TEXTURE_FORMAT_RGBA8};
    add_builtin({"water_detail", {"water_detail.comp.glsl", nullptr}, none, none, none, water, 0, 0, 8, 8, 1});
}

// Each row gives the material's size in words, the property count and the properties with their
// word offsets. A vec4 takes four words and a float or texture one: in standard_shader the colour
// covers 0 to 3, the emission colour 6 to 9 and the last texture sits at 13, which makes 14 words
// and 8 properties. Both totals are typed by hand, so adding a property means updating them.
const MaterialShaderEntry k_material_shaders[] = {
    {"standard_shader", 14, 8,
     {{"color", MAT_PROP_VEC4, 0, 0, 0},
      {"metallic", MAT_PROP_FLOAT, 4, 0, 0},
      {"smoothness", MAT_PROP_FLOAT, 5, 0, 0},
      {"emission_color", MAT_PROP_VEC4, 6, 0, 0},
      {"emission_intensity", MAT_PROP_FLOAT, 10, 0, 0},
      {"albedo", MAT_PROP_TEXTURE, 11, 1, 0},
      {"normal_map", MAT_PROP_TEXTURE, 12, 2, 0},
      {"orm_map", MAT_PROP_TEXTURE, 13, 4, 0}}},
    {"final_shader", 0, 0, {}},
    {"sky_atmosphere_shader", 2, 2,
     {{"jx_sky_view_lut", MAT_PROP_TEXTURE, 0, 3, 0}, {"jx_sky_transmittance_lut", MAT_PROP_TEXTURE, 1, 1, 0}}},
    {"skybox_shader", 6, 3,
     {{"tint", MAT_PROP_VEC4, 0, 0, 0}, {"intensity", MAT_PROP_FLOAT, 4, 0, 0}, {"cubemap", MAT_PROP_TEXTURE, 5, 0, 1}}},
    {"fx_demo_water_shader", 6, 3,
     {{"color", MAT_PROP_VEC4, 0, 0, 0},
      {"smoothness", MAT_PROP_FLOAT, 4, 0, 0},
      {"jx_water_detail", MAT_PROP_TEXTURE, 5, 3, 0}}},
};

// The rows the quality controller's tests rely on; every other adapter gets tier 0.
const TierRow k_tier_rows[] = {
    {"nvidia geforce gtx 1060", "1060", 145.5f, 0},
    {"nvidia geforce rtx 3060", "3060", 693.0f, 0},
    {"intel uhd graphics 620", "620", 58.0f, 0},
    {"nvidia geforce 9600m gt", "9600", 0.0f, 0},
    {"intel iris xe", "xe", 149.0f, 0},
};

} // namespace

// The table has to be built before the count is read, since the count is 0 until then. The
// returned array is static storage that the caller doesn't own, and later calls return the same
// pointer and count. The count pointer is written without a test, so it must not be null.
const VariantEntry *shader_job_variants(u32 *count)
{
    build_variants();
    *count = g_variant_count;
    return g_variants;
}

// Follows the same order as the variants: build, then publish the count, then the array. The two
// tables are built separately, so a caller that asks for only one doesn't cause the other to be
// filled.
const BuiltinEntry *shader_job_builtins(u32 *count)
{
    build_builtins();
    *count = g_builtin_count;
    return g_builtins;
}

// This table and the tier rows are constant data, so there is no build step and the count comes
// from the array's own size; a new row is picked up without touching the accessor.
const MaterialShaderEntry *shader_job_material_shaders(u32 *count)
{
    *count = JX_COUNTOF(k_material_shaders);
    return k_material_shaders;
}

const TierRow *shader_job_tier_rows(u32 *count)
{
    *count = JX_COUNTOF(k_tier_rows);
    return k_tier_rows;
}
