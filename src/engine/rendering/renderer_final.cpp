// renderer_final.cpp: the final pass: its materials and pipelines, the variant picked each frame,
// the setters, the output key and output variants, the output acquisition and the RCAS and
// split-final passes.
#include "engine/rendering/renderer_internal.h"
#include "engine/rendering/renderer_output.h"
#include "engine/rendering/renderer_pipelines.h"

#include "lib/reflect.h"
#include "lib/thread_context.h"
#include "os/os_log.h"

#include <math.h>
#include <string.h>

// Builds, chooses and draws the full-screen pass that grades the scene into the output.
// renderer_init_final_pass allocates the shared RendererFinalState and must run before the
// functions that read it. It fills tables of pipeline records, and each record becomes a real GPU
// pipeline through a cache keyed by the shape of the output. Per frame, renderer_draw_rcas may
// replace the source texture, renderer_draw_split_final may grade that source at its own size for
// the upscaler, and renderer_draw_final picks a material and record and draws them. The setters
// change the current material, the effect parameters or the upscaler, and request the pipelines
// these need ahead of drawing.
static RendererFinalState *final_of(RendererState *r) { return r->final_pass; }

// True for FULL output with two or more views. Textures then go to the shader by their array
// index, so the auxiliary texture must have an array form as well.
static bool stereo_full(RendererState *r) { return r->internal_output_mode == 0 && r->view_count >= 2; }

// FNV-1a step over raw bytes: xor first, then multiply. The caller passes the starting hash.
// Struct padding would leak into the key, so callers pass plain integer arrays.
static u64 fnv64_bytes(u64 h, const void *data, u32 size)
{
    const u8 *p = (const u8 *)data;
    for (u32 i = 0; i < size; i++) h = (h ^ p[i]) * 0x100000001B3ull;
    return h;
}

// Copies the float's bit pattern without converting the value, so 1.0f becomes 0x3F800000. The
// parameter block is an array of u32 words, and the memcpy avoids breaking the aliasing rules.
static u32 bits(f32 v)
{
    u32 u;
    memcpy(&u, &v, 4);
    return u;
}

// Writes three words and leaves the fourth of the group alone, so a scalar can share the row:
// put3(w + 24, ...) fills 24 to 26 and the flash amount goes into 27.
static void put3(u32 *w, v3 v)
{
    w[0] = bits(v.x);
    w[1] = bits(v.y);
    w[2] = bits(v.z);
}

static bool nonzero3(v3 v) { return v.x != 0.0f || v.y != 0.0f || v.z != 0.0f; }

// The canvas needs a texture handle, a tile size and a strength all at once. The tile size test
// also protects the 1 / canvas_tile_px division in renderer_draw_final_pass.
static bool canvas_on(const PostProcessingParams *p)
{
    return gpu_handle_generation(p->canvas_texture.id) && p->canvas_tile_px > 0.0f && p->canvas_strength > 0.0f;
}

// ---- Effect mask and names. ----

u32 renderer_final_fx_mask(const PostProcessingParams *p)
{
    // The NaN debug view sets all three bits whatever the other parameters hold, so the mask is
    // nonzero and renderer_final_choice goes on to the effect material.
    if (p->debug_nan) return 7;
    // Bit 1 stands for source effects, bit 2 for display effects and bit 4 for noise. The sum is
    // the row index into the variants table: a grain of 0.1 with a fade of 0.5 gives 4 + 2 = 6,
    // the display and noise row.
    u32 m = 0;
    if (p->chromatic_aberration > 0.0f || p->speed_blur > 0.0f) m |= 1;
    // The pulse counts by magnitude, so a negative pulse still turns the tint on. Flash and fade
    // are compared with != for the same reason, while desaturate must be above zero.
    if (canvas_on(p) || fabsf(p->edge_tint_pulse) + p->edge_tint_amount > 0.0f ||
        fabsf(p->edge_tint2_pulse) + p->edge_tint2_amount > 0.0f || p->desaturate > 0.0f || p->flash != 0.0f ||
        p->fade != 0.0f) {
        m |= 2;
    }
    if (p->grain > 0.0f || p->dither > 0.0f) m |= 4;
    return m;
}

// Returns the first group of effects that is switched on, in a fixed order, or nullptr when the
// parameters leave the image as it is. With both bloom and a vignette on, only "bloom" is
// reported.
const char *renderer_post_effect_name(const PostProcessingParams *p)
{
    if (renderer_final_fx_mask(p)) return "a source, display or noise effect";
    if (p->bloom_intensity > 0.0f) return "bloom";
    if (p->vignette_intensity > 0.0f) return "the vignette";
    if (p->tonemap_mode != 0 || p->post_exposure != 0.0f) return "tonemapping or post exposure";
    // An all-zero colour filter is no filter (the grade packs it as 1).
    v3 f = p->color_filter;
    // Both (0, 0, 0) and (1, 1, 1) count as no filter, while (1, 0.9, 1) counts as one.
    bool filter = nonzero3(f) && (f.x != 1.0f || f.y != 1.0f || f.z != 1.0f);
    const v3 *offsets[] = {&p->split_shadows, &p->split_highlights, &p->mixer_red, &p->mixer_green, &p->mixer_blue,
                           &p->display_shadow_tint, &p->display_highlight_tint, &p->display_gain, &p->display_lift,
                           &p->display_midtone_tint};
    bool any = filter || p->contrast != 0.0f || p->brightness != 0.0f || p->saturation != 0.0f || p->gamma != 0.0f ||
               p->hue_shift != 0.0f || p->white_balance_temperature != 0.0f || p->white_balance_tint != 0.0f ||
               p->display_saturation != 0.0f || p->display_s_curve != 0.0f;
    for (const v3 *v : offsets) any = any || nonzero3(*v);
    return any ? "a colour grade" : nullptr;
}

// ---- Materials and pipelines. ----

static const ShaderPipelineStateBlob k_final_state{GPU_CULL_NONE, 0, 0, 0};

static MaterialHandle final_material(RendererState *r, const char *name, const ShaderVariantBlobAsset *variant)
{
    return renderer_create_material_from_shader(r, name, variant, jx_embedded_final_shader(), &k_final_state);
}

// Makes a pipeline record without a material of its own; the effect and split variants are drawn
// with another material's data. The description lives in scratch memory that is released before
// returning, and the caller keeps only the record index.
u32 renderer_make_final_pipeline(RendererState *r, const char *name, const ShaderVariantBlobAsset *variant)
{
    TempScope scope = temp_scope_begin(scratch_arena(nullptr));
    MaterialDesc *m = (MaterialDesc *)arena_alloc(scope.arena, sizeof(MaterialDesc), 16, 1);
    renderer_pipeline_desc_from_variant(variant, name, &k_final_state, &m->pipeline);
    m->pipeline.sample_count = renderer_scene_sample_count(r);
    renderer_resolve_pipeline_blocks(r, m, &m->pipeline);
    // The compile may still be running when a frame wants the pipeline, which is why the code that
    // draws these records checks gpu_pipeline_status first.
    m->pipeline.compile_async = 1;
    u32 index = renderer_make_material_pipeline(r, fnv1a32(name), 0, &m->pipeline, nullptr, 0, m, true, nullptr);
    temp_scope_end(scope);
    return index;
}

// Makes the TILE finals for either the single-sample or the multisample case, once each. Slot 1
// holds the multisample set and slot 0 the other, so calling again with the same msaa value reuses
// the existing handles.
void renderer_make_tile_final_materials(RendererState *r, u32 msaa)
{
    RendererFinalState *f = final_of(r);
    u32 i = msaa ? 1 : 0;
    bool stereo = r->view_count >= 2;
    if (!f->tile_final[i]) {
        const ShaderVariantBlobAsset *v = msaa ? (stereo ? jx_embedded_final_tile_ms_multiview() : jx_embedded_final_tile_ms_mono())
                                               : (stereo ? jx_embedded_final_tile_multiview() : jx_embedded_final_tile_mono());
        f->tile_final[i] = final_material(r, msaa ? "standard_final_ms" : "standard_final", v);
    }
    if (r->output_coverage && !f->tile_cov_final[i]) {
        const ShaderVariantBlobAsset *v =
            msaa ? (stereo ? jx_embedded_final_tile_cov_ms_multiview() : jx_embedded_final_tile_cov_ms_mono())
                 : (stereo ? jx_embedded_final_tile_cov_multiview() : jx_embedded_final_tile_cov_mono());
        f->tile_cov_final[i] = final_material(r, msaa ? "standard_final_cov_ms" : "standard_final_cov", v);
    }
    // While samples are only being prepared, the new materials are stored in their slots but the
    // active standard and coverage finals stay as they are, so the current frame setup keeps
    // matching its sample count.
    if (r->sample_prepare_active) return;
    f->standard = f->tile_final[i];
    if (f->tile_cov_final[i]) f->coverage_final = f->tile_cov_final[i];
}

// One row per effect mask. The three columns follow the sharpen mode: 0 plain, 1 CAS, 2 RCAS. A
// null function means the row has no separate shader for that column.
struct FxRow {
    const ShaderVariantBlobAsset *(*variant[3])(void);
    const char *name[3];
};

void renderer_init_final_pass(RendererState *r)
{
    // Must come first: final_of reads r->final_pass, and the helpers called below go through it.
    RendererFinalState *f = (RendererFinalState *)arena_alloc(r->arena, sizeof(RendererFinalState), 16, 1);
    r->final_pass = f;
    bool full = r->internal_output_mode == 0, mono = r->view_count < 2;
    if (full) {
        f->standard = final_material(r, "standard_final", mono ? jx_embedded_final_mono() : jx_embedded_final_multiview());
    } else if (!r->direct_output) {
        renderer_make_tile_final_materials(r, r->sample_count > 1 && !r->tile_resolve);
    }
    // -1 marks a missing variant, because 0 is a valid record index. renderer_final_choice then
    // falls back to the general effect material.
    for (auto &row : f->variants) row[0] = row[1] = row[2] = -1;
    if (full) {
        f->standard_fx =
            final_material(r, "standard_final_fx", mono ? jx_embedded_final_fx_mono() : jx_embedded_final_fx_multiview());
    }
    // Only mono FULL output gets a specialised pipeline per mask. Stereo FULL keeps -1 in the
    // table and draws every effect mix with standard_fx.
    if (full && mono) {
        static const FxRow rows[8] = {
            {},
            {{jx_embedded_final_fx_source_plain, jx_embedded_final_fx_source_cas, jx_embedded_final_fx_source_rcas},
             {"standard_final_fx_source_plain", "standard_final_fx_source_cas", "standard_final_fx_source_rcas"}},
            {{jx_embedded_final_fx_display, nullptr, nullptr}, {"standard_final_fx_display", nullptr, nullptr}},
            {{jx_embedded_final_fx_source_display_plain, jx_embedded_final_fx_source_display_cas,
              jx_embedded_final_fx_source_display_rcas},
             {"standard_final_fx_source_display_plain", "standard_final_fx_source_display_cas",
              "standard_final_fx_source_display_rcas"}},
            {{jx_embedded_final_fx_noise, nullptr, nullptr}, {"standard_final_fx_noise", nullptr, nullptr}},
            {{jx_embedded_final_fx_source_noise_plain, jx_embedded_final_fx_source_noise_cas,
              jx_embedded_final_fx_source_noise_rcas},
             {"standard_final_fx_source_noise_plain", "standard_final_fx_source_noise_cas",
              "standard_final_fx_source_noise_rcas"}},
            {{jx_embedded_final_fx_display_noise, nullptr, nullptr}, {"standard_final_fx_display_noise", nullptr, nullptr}},
            {{jx_embedded_final_fx_source_display_noise_plain, jx_embedded_final_fx_source_display_noise_cas,
              jx_embedded_final_fx_source_display_noise_rcas},
             {"standard_final_fx_source_display_noise_plain", "standard_final_fx_source_display_noise_cas",
              "standard_final_fx_source_display_noise_rcas"}},
        };
        for (u32 m = 1; m < 8; m++) {
            // Column 0 has to be filled first, since the other columns may copy it. For mask 2,
            // columns 1 and 2 end up with the same record index as standard_final_fx_display.
            for (u32 col = 0; col < 3; col++) {
                // Rows without a source effect sharpen in one pipeline whatever the mode.
                f->variants[m][col] = rows[m].variant[col]
                                          ? (i32)renderer_make_final_pipeline(r, rows[m].name[col], rows[m].variant[col]())
                                          : f->variants[m][0];
            }
        }
    }
    for (i32 &s : f->split) s = -1;
    // The same limits as in renderer_spatial_upscaler_refusal: TILE, stereo and TAAU never use the
    // split pass, so its entries stay -1 there.
    if (full && mono && !r->taau_enabled) {
        static const char *const names[4] = {"standard_final_split", "standard_final_split_source",
                                             "standard_final_split_display", "standard_final_split_source_display"};
        // The order matches mask & 3: 0 none, 1 source, 2 display, 3 both. Changing it would make
        // renderer_draw_split_final pick the wrong shader.
        const ShaderVariantBlobAsset *variants[4] = {jx_embedded_final_split(), jx_embedded_final_split_source(),
                                                     jx_embedded_final_split_display(),
                                                     jx_embedded_final_split_source_display()};
        for (u32 i = 0; i < 4; i++) f->split[i] = (i32)renderer_make_final_pipeline(r, names[i], variants[i]);
    }
    if (!r->direct_output) {
        // Runs after both tables are filled, because selecting the standard final also prepares
        // the pipelines listed in them. It also comes before the upscaler setter, which compares
        // the current material with the standard one.
        renderer_set_final_material(r, f->standard);
        if (r->init_desc && r->init_desc->spatial_upscaler) renderer_set_spatial_upscaler(r, r->init_desc->spatial_upscaler);
    }
}

// ---- Output key and output variants. ----

u64 renderer_output_key(RendererState *r)
{
    // Gathers what tells one output's final pipelines from another's. Words that do not matter in
    // a mode are held at 0, such as the sample count outside TILE, so a change in them does not
    // create needless variants.
    u32 words[5] = {
        r->output_target.id ? (u32)r->output_format : 0u,
        r->internal_output_mode == 0 && r->output_target.id && renderer_target_lacks_depth(r->output_target) ? 1u : 0u,
        r->internal_output_mode,
        r->view_count,
        r->internal_output_mode == 1 ? renderer_scene_sample_count(r) : 0u,
    };
    return fnv64_bytes(0xCBF29CE484222325ull, words, sizeof words);
}

// Finds the pipeline for this record and the present output key, or makes and stores it. A changed
// output key adds an entry beside the old ones, so switching back finds the earlier pipeline
// again. A record out of range yields a handle with id 0.
GpuPipeline renderer_output_pipeline(RendererState *r, u32 record)
{
    RendererFinalState *f = final_of(r);
    RendererMaterialState *ms = r->materials;
    if (record >= ms->pipeline_count) return GpuPipeline{0};
    u64 key = renderer_output_key(r);
    for (u32 i = 0; i < f->output_variant_count; i++) {
        const RendererOutputVariant *v = &f->output_variants[i];
        if (v->record == record && v->key == key) return v->pipeline;
    }
    const MaterialPipelineRecord *p = &ms->pipelines[record];
    // Works on a copy, so fitting the description to the output leaves the record's base untouched
    // for later variants.
    GpuPipelineDesc d = *p->base;
    renderer_setup_final_pipeline(r, &d);
    GpuPipeline made = gpu_make_pipeline(&d);
    // Growing may move the array, so the returned pointer has to be stored before the new entry is
    // written.
    f->output_variants = (RendererOutputVariant *)renderer_grow_array(&r->allocator, f->output_variants,
                                                                      &f->output_variant_capacity,
                                                                      f->output_variant_count + 1, 0,
                                                                      sizeof(RendererOutputVariant));
    f->output_variants[f->output_variant_count++] = RendererOutputVariant{record, key, made};
    return made;
}

GpuPipeline renderer_spatial_upscaler_pipeline(RendererState *r, u32 u)
{
    RendererFinalState *f = final_of(r);
    // Both parts are 64 bits wide, so the hashed array has no padding. Adding the upscaler number
    // keeps GSR1 and bilinear apart for the same output.
    u64 parts[2] = {renderer_output_key(r), (u64)u};
    u64 key = fnv64_bytes(0xCBF29CE484222325ull, parts, sizeof parts);
    for (u32 i = 0; i < f->upscaler_count; i++) {
        if (f->upscalers[i].key == key) return f->upscalers[i].pipeline;
    }
    const GpuPipelineDesc *builtin = renderer_builtin_pipeline(u == 2 ? "final_upscale_gsr1" : "final_upscale_bilinear");
    if (!builtin) return GpuPipeline{0};
    GpuPipelineDesc d = *builtin;
    renderer_setup_final_pipeline(r, &d);
    d.compile_async = 1;
    GpuPipeline made = gpu_make_pipeline(&d);
    f->upscalers = (RendererUpscalerPipeline *)renderer_grow_array(&r->allocator, f->upscalers, &f->upscaler_capacity,
                                                                   f->upscaler_count + 1, 0,
                                                                   sizeof(RendererUpscalerPipeline));
    f->upscalers[f->upscaler_count++] = RendererUpscalerPipeline{key, made};
    return made;
}

// Requests the pipelines the default final may need before a frame asks for them. Repeated record
// indices in a row cost only a cache lookup, and entries of -1 are skipped before the cast to u32.
void renderer_prepare_final_pipelines(RendererState *r)
{
    RendererFinalState *f = final_of(r);
    RendererMaterial *fx = renderer_material_record(r, f->standard_fx);
    if (fx) renderer_output_pipeline(r, fx->pipeline_index);
    for (auto &row : f->variants) {
        for (i32 v : row) {
            if (v >= 0) renderer_output_pipeline(r, (u32)v);
        }
    }
    if (!f->spatial_upscaler) return;
    for (i32 s : f->split) {
        if (s >= 0) renderer_output_pipeline(r, (u32)s);
    }
    renderer_spatial_upscaler_pipeline(r, f->spatial_upscaler);
}

// ---- Setters. ----

void renderer_set_final_material(RendererState *r, MaterialHandle h)
{
    RendererFinalState *f = final_of(r);
    if (r->direct_output) {
        JX_LOG_ERROR("rendering", "renderer_set_final_material: DIRECT output draws no final pass; refused");
        return;
    }
    // A zero handle means going back to the default final.
    if (!h) h = f->standard;
    RendererMaterial *m = renderer_material_record(r, h);
    // A handle without a usable record is ignored and the current final stays in place.
    if (!m || m->pipeline_index >= r->materials->pipeline_count) return;
    if (r->internal_output_mode == 1 && !r->materials->pipelines[m->pipeline_index].base->tile_input) {
        JX_LOG_ERROR("rendering",
                     "renderer_set_final_material: TILE output needs a final shader that reads the in-tile surface "
                     "(@tile_input, or its JX_TILE_INPUT variant); kept the current one");
        return;
    }
    f->current = h;
    // The custom material is still accepted; the message only says that it will not be upscaled.
    // renderer_draw_split_final returns early for it.
    if (f->spatial_upscaler && h != f->standard) {
        JX_LOG_ERROR("rendering",
                     "renderer_set_final_material: a custom final grades at output res; the spatial upscaler draws only "
                     "the default final");
    }
    renderer_output_pipeline(r, m->pipeline_index);
    // The effect and coverage variants replace only the default final, so a custom one needs
    // nothing beyond its own pipeline.
    if (h != f->standard) return;
    renderer_prepare_final_pipelines(r);
    RendererMaterial *cov = f->coverage_final ? renderer_material_record(r, f->coverage_final) : nullptr;
    if (cov) renderer_output_pipeline(r, cov->pipeline_index);
}

void renderer_set_post_processing(RendererState *r, const PostProcessingParams *p)
{
    // Null leaves the current parameters alone. Otherwise the whole struct is copied, so the
    // caller need not keep its own.
    if (!p) return;
    *r->post = *p;
    if (!r->direct_output) return;
    const char *name = renderer_post_effect_name(p);
    // Warns once when an effect first appears. direct_warned stays set while any effect is on and
    // clears when the parameters become neutral, so the next effect warns again.
    if (name && !r->final_pass->direct_warned) {
        JX_LOG_WARN("rendering", "renderer_set_post_processing: DIRECT output draws no final pass: % is not drawn", name);
    }
    r->final_pass->direct_warned = name != nullptr;
}

PostProcessingParams *renderer_post_processing(RendererState *r) { return r->post; }

static bool in_record_fn(RendererState *r)
{
    return r->features.in_draw && r->features.current_feature != RENDERER_NO_FEATURE;
}

void renderer_set_post_color(RendererState *r, GpuTexture texture)
{
    JX_ASSERTF(in_record_fn(r), "assert triggered: renderer_set_post_color: only from an AFTER_RESOLVE record fn");
    r->post_color = texture;
}

// Modes 1 and 2 choose the CAS and RCAS columns in renderer_final_choice, and any other value
// chooses the plain one. renderer_draw_rcas may use up both values and reset them.
void renderer_set_final_sharpen(RendererState *r, f32 amount, u32 mode)
{
    JX_ASSERTF(in_record_fn(r), "assert triggered: renderer_set_final_sharpen: only from an AFTER_RESOLVE record fn");
    r->final_pass->sharpen_amount = amount;
    r->final_pass->sharpen_mode = mode;
}

const char *renderer_spatial_upscaler_refusal(const RendererState *r)
{
    return r->internal_output_mode == 1 ? "TILE output grades in tile memory"
           : r->view_count >= 2         ? "stereo FULL output grades every view in the output pass"
           : r->taau_enabled            ? "TAAU already resolves at output res"
                                        : nullptr;
}

// Returns 1 when the request took effect and 0 when the previous upscaler was kept.
u32 renderer_set_spatial_upscaler(RendererState *r, u32 u)
{
    JX_ASSERTF(!r->features.in_draw, "assert triggered: renderer_set_spatial_upscaler: outside draw_frame");
    RendererFinalState *f = final_of(r);
    if (u > RENDERER_SPATIAL_UPSCALER_GSR1) {
        JX_LOG_ERROR("rendering", "renderer_set_spatial_upscaler: % is not a RendererSpatialUpscaler; kept %", u,
                     f->spatial_upscaler);
        return 0;
    }
    // Switching off comes before the refusal test, so it works in every output mode.
    if (u == 0) {
        f->spatial_upscaler = 0;
        return 1;
    }
    const char *reason = renderer_spatial_upscaler_refusal(r);
    if (reason) {
        JX_LOG_ERROR("rendering", "renderer_set_spatial_upscaler: refused, %; kept %", reason, f->spatial_upscaler);
        return 0;
    }
    f->spatial_upscaler = u;
    if (f->current != f->standard) {
        JX_LOG_ERROR("rendering",
                     "renderer_set_spatial_upscaler: the custom final material grades at output res; only the default "
                     "final is upscaled");
    }
    for (i32 s : f->split) {
        if (s >= 0) renderer_output_pipeline(r, (u32)s);
    }
    renderer_spatial_upscaler_pipeline(r, u);
    return 1;
}

// ---- Output. ----

v2 renderer_output_size(RendererState *r)
{
    // An explicit target reports its own size. Otherwise the logical size is scaled by the pixel
    // ratio and may be fractional: 1281 at a ratio of 1.5 gives 1921.5.
    if (r->output_target.id) {
        GpuRenderTargetExtent e = gpu_get_render_target_extent(r->output_target, 0);
        return v2{e.width, e.height};
    }
    return v2{(f32)r->output_width * r->pixel_ratio, (f32)r->output_height * r->pixel_ratio};
}

// Returns 0 when this frame should not be drawn. Without a callback the existing target is kept
// and the frame goes on.
u32 renderer_acquire_output(RendererState *r, const RendererBeginFrameDesc *desc)
{
    if (!desc || !desc->acquire_output) return 1;
    GpuRenderTarget t = desc->acquire_output(desc->acquire_user, desc);
    if (!t.id) return 0;
    // Compares with the target given at init, not with r->output_target, which an earlier frame's
    // acquired target may have replaced.
    GpuRenderTarget want = r->init_desc->output_target;
    GpuRenderTargetInfo a = gpu_get_render_target_info(t), b = gpu_get_render_target_info(want);
    GpuRenderTargetExtent ea = gpu_get_render_target_extent(t, 0), eb = gpu_get_render_target_extent(want, 0);
    // A missing init target fails the comparison too, so a callback needs an output_target in the
    // init description. has_depth is reduced to true or false before comparing, so different
    // nonzero values still match.
    bool same = want.id && a.sample_count == b.sample_count && a.view_count == b.view_count &&
                (a.has_depth != 0) == (b.has_depth != 0) && ea.width == eb.width && ea.height == eb.height &&
                gpu_get_render_target_format(t, 0) == gpu_get_render_target_format(want, 0);
    if (!same) {
        JX_LOG_ERROR("rendering",
                     "renderer: acquire_output returned a target unlike output_target (shape, size or format); frame "
                     "skipped");
        return 0;
    }
    r->output_target = t;
    return 1;
}

GpuTexture renderer_final_aux_texture(RendererState *r)
{
    if (r->gbuffer_enabled) return gpu_get_render_target_color(r->output->hdr_target, 1);
    if (stereo_full(r)) return gpu_get_render_target_color(r->output->stereo_neutral, 0);
    return renderer_default_texture(r, 0, 3);
}

void renderer_draw_rcas(RendererState *r)
{
    RendererFinalState *f = final_of(r);
    GpuTextureInfo info{};
    // The separate pass is needed only when RCAS and chromatic aberration are both on in mono FULL
    // output. If any condition fails, the source and sharpen settings stay as they were and the
    // final variant handles the sharpening.
    if (f->sharpen_mode != 2 || !(r->post->chromatic_aberration > 0.0f) || r->internal_output_mode != 0 ||
        r->view_count >= 2 || f->raw_source || gpu_pipeline_status(r->output->final_rcas) != 1 ||
        !gpu_get_texture_info(f->source, &info)) {
        return;
    }
    GpuRenderTarget t = renderer_final_transient_target(r, "renderer: rcas", info.width, info.height,
                                                        GPU_TEXTURE_FORMAT_RGBA16F);
    if (!t.id) return;
    gpu_texture_barrier(f->source, GPU_USAGE_SHADER_READ);
    renderer_gpu_scope_begin(r, "g.rcas");
    GpuPassDesc pass{};
    pass.render_target = t;
    gpu_begin_pass(&pass);
    gpu_apply_pipeline(r->output->final_rcas);
    const f32 params[4] = {f->sharpen_amount, 0.0f, 0.0f, 0.0f};
    gpu_apply_uniform_data(0, params, sizeof params);
    GpuBindings b{};
    b.texture_count = 1;
    b.textures[0] = f->source;
    gpu_apply_bindings(&b);
    gpu_draw(3, 1);
    gpu_end_pass();
    renderer_gpu_scope_end(r);
    // The new source is already sharpened, so the amount and mode are cleared to avoid sharpening
    // twice. renderer_final_choice then takes column 0 of the effect row.
    f->sharpen_amount = 0.0f;
    f->sharpen_mode = 0;
    f->source = gpu_get_render_target_color(t, 0);
}

// The split variant of a record: one RGBA8 colour, one sample, no depth, cached per record.
static GpuPipeline renderer_split_pipeline(RendererState *r, u32 record)
{
    RendererFinalState *f = final_of(r);
    const u64 key = 0x53504C4954ull;  // fixed: the split pass's shape never changes
    for (u32 i = 0; i < f->output_variant_count; i++) {
        if (f->output_variants[i].record == record && f->output_variants[i].key == key) return f->output_variants[i].pipeline;
    }
    // Does not go through renderer_setup_final_pipeline, because this pipeline draws into a
    // transient RGBA8 target and not the output. Its entries share the output variant array, and
    // the fixed key tells them apart.
    GpuPipelineDesc d = *r->materials->pipelines[record].base;
    d.cull_mode = GPU_CULL_NONE;
    d.depth_test = 0;
    d.depth_write = 0;
    d.no_depth = 1;
    d.sample_count = 1;
    d.color_attachment_count = 1;
    d.color_formats[0] = GPU_TEXTURE_FORMAT_RGBA8;
    d.view_count = 0;
    GpuPipeline made = gpu_make_pipeline(&d);
    f->output_variants = (RendererOutputVariant *)renderer_grow_array(&r->allocator, f->output_variants,
                                                                      &f->output_variant_capacity,
                                                                      f->output_variant_count + 1, 0,
                                                                      sizeof(RendererOutputVariant));
    f->output_variants[f->output_variant_count++] = RendererOutputVariant{record, key, made};
    return made;
}

void renderer_draw_split_final(RendererState *r)
{
    RendererFinalState *f = final_of(r);
    // Cleared before any test, so each early return leaves an empty result and not last frame's
    // texture.
    f->split_result = GpuTexture{0};
    GpuTextureInfo info{};
    if (!f->spatial_upscaler || f->raw_source || r->post->debug_nan || f->current != f->standard ||
        !gpu_get_texture_info(f->source, &info)) {
        return;
    }
    v2 out = renderer_output_size(r);
    // Worth doing only when the source is smaller than the output on at least one axis. A 1280x720
    // source for a 1920x1080 output continues; equal sizes return here.
    if (!((f32)info.width < out.x || (f32)info.height < out.y)) return;
    // Drops the noise bit, as the split shaders come only in source and display forms: mask 6
    // becomes 2, the display split.
    i32 record = f->split[renderer_final_fx_mask(r->post) & 3];
    if (record < 0) return;
    GpuPipeline split = renderer_split_pipeline(r, (u32)record);
    // Both halves must be ready. A graded image at source size is of no use until the upscaler can
    // draw it to the output.
    if (gpu_pipeline_status(split) != 1 || gpu_pipeline_status(renderer_spatial_upscaler_pipeline(r, f->spatial_upscaler)) != 1) {
        return;
    }
    GpuRenderTarget t = renderer_final_transient_target(r, "renderer: split final", info.width, info.height,
                                                        GPU_TEXTURE_FORMAT_RGBA8);
    if (!t.id) return;
    gpu_texture_barrier(f->source, GPU_USAGE_SHADER_READ);
    if (f->scene_depth.id) gpu_texture_barrier(f->scene_depth, GPU_USAGE_SHADER_READ);
    gpu_texture_barrier(renderer_final_aux_texture(r), GPU_USAGE_SHADER_READ);
    renderer_gpu_scope_begin(r, "g.final_split");
    GpuPassDesc pass{};
    pass.render_target = t;
    gpu_begin_pass(&pass);
    // Takes its shader from the split record but its material data from the standard final.
    // Sharpening and the raw flag are passed as zero.
    renderer_draw_final_pass(r, (u32)record, renderer_material_record(r, f->standard), split, f->source, 0.0f, 0, 0);
    gpu_end_pass();
    renderer_gpu_scope_end(r);
    f->split_result = gpu_get_render_target_color(t, 0);
}

// ---- The final pass. ----

u32 renderer_final_choice(RendererState *r, MaterialHandle *material_out)
{
    RendererFinalState *f = final_of(r);
    RendererMaterial *m = renderer_material_record(r, f->current);
    // If the current material no longer resolves, the default final takes over for good, since
    // f->current itself is rewritten.
    if (!m) {
        f->current = f->standard;
        m = renderer_material_record(r, f->standard);
    }
    MaterialHandle chosen = f->current;
    u32 record = m ? m->pipeline_index : 0;
    // TILE output has no effect variants, so its mask is held at 0 and the lookup below is
    // skipped.
    u32 mask = r->internal_output_mode == 0 ? renderer_final_fx_mask(r->post) : 0;
    if (mask && chosen == f->standard) {
        u32 col = f->sharpen_mode == 1 || f->sharpen_mode == 2 ? f->sharpen_mode : 0;
        RendererMaterial *fx = renderer_material_record(r, f->standard_fx);
        if (fx) {
            chosen = f->standard_fx;
            // The chosen material and record can differ: a specialised variant draws with
            // standard_fx's data. Mask 3 with sharpen mode 2 gives variants[3][2], the source and
            // display RCAS pipeline, while the NaN view always uses the general one.
            record = r->post->debug_nan || f->variants[mask][col] < 0 ? fx->pipeline_index : (u32)f->variants[mask][col];
        }
    }
    // While the wanted pipeline is not ready, the general effect pipeline fills in if it is ready
    // and an effect is on, and the standard final does otherwise. The frame is still drawn,
    // perhaps without its effects or its custom material for a while.
    if (chosen != f->standard && gpu_pipeline_status(renderer_output_pipeline(r, record)) != 1) {
        RendererMaterial *fx = renderer_material_record(r, f->standard_fx);
        if (mask && fx && gpu_pipeline_status(renderer_output_pipeline(r, fx->pipeline_index)) == 1) {
            chosen = f->standard_fx;
            record = fx->pipeline_index;
        } else {
            chosen = f->standard;
            RendererMaterial *s = renderer_material_record(r, f->standard);
            record = s ? s->pipeline_index : record;
        }
    }
    // Nothing in this program sets the coverage switch; the coverage finals stay made for it.
    if (f->coverage_switch && chosen == f->standard && f->coverage_final) {
        RendererMaterial *c = renderer_material_record(r, f->coverage_final);
        if (c) {
            chosen = f->coverage_final;
            record = c->pipeline_index;
        }
    }
    if (material_out) *material_out = chosen;
    return record;
}

void renderer_draw_final(RendererState *r, GpuTexture source, f32 amount, u32 mode, u32 raw)
{
    MaterialHandle chosen = 0;
    u32 record = renderer_final_choice(r, &chosen);
    RendererMaterial *m = renderer_material_record(r, chosen);
    if (!m) return;
    renderer_draw_final_pass(r, record, m, renderer_output_pipeline(r, record), source, amount, mode, raw);
}

// Stereo FULL needs the array view of a texture so that the shader can pick the layer of each
// view. The grade table is not stored per view and skips this helper.
static u32 bindless_index(RendererState *r, GpuTexture t)
{
    return stereo_full(r) ? gpu_get_texture_array_srv_index(t) : gpu_get_descriptor_index(t);
}

// Packs the parameters into numbered words and draws one full-screen triangle into the pass the
// caller has already opened. The word positions are a contract with the final shaders, so moving
// one here means changing them too.
void renderer_draw_final_pass(RendererState *r, u32 record, RendererMaterial *material, GpuPipeline pipeline,
                              GpuTexture source, f32 amount, u32 mode, u32 raw)
{
    RendererFinalState *f = final_of(r);
    const PostProcessingParams *p = r->post;
    bool tile = r->internal_output_mode == 1;
    f->slots[0] = source;
    f->slots[1] = r->grade->table;
    f->slots[2] = f->scene_depth;
    f->slots[3] = renderer_final_aux_texture(r);
    // Floors the scaled size to whole pixels, so 1921.5 becomes 1921. With an explicit target the
    // extent is used as it is.
    v2 size = r->output_target.id ? renderer_output_size(r)
                                  : v2{floorf((f32)r->output_width * r->pixel_ratio), floorf((f32)r->output_height * r->pixel_ratio)};
    u32 *w = f->params.words;
    // Words not written below must read as zero, such as 47 outside TILE output.
    memset(w, 0, sizeof f->params);
    w[0] = bindless_index(r, source);
    w[1] = gpu_get_descriptor_index(r->grade->table);
    w[2] = bindless_index(r, f->scene_depth);
    w[3] = bindless_index(r, f->slots[3]);
    w[4] = material ? material->buffer_view.first : 0;
    w[5] = mode;
    w[6] = raw ? 1 : 0;
    w[7] = bits(p->post_exposure);
    w[8] = bits(size.x);
    w[9] = bits(size.y);
    w[10] = bits(amount);
    w[11] = bits(p->brightness);
    put3(w + 12, p->vignette_color);
    // Mode 1 takes the intensity as given and the other modes triple it, so 0.5 is sent as 1.5.
    w[15] = bits(p->vignette_intensity * (p->vignette_mode == 1 ? 1.0f : 3.0f));
    w[16] = bits(p->vignette_center.x);
    w[17] = bits(p->vignette_center.y);
    f32 aspect = 1.0f;
    // A rounded vignette needs the output's aspect ratio, about 1.78 for 1920x1080. A zero height
    // falls back to 1 to avoid dividing by zero.
    if (p->vignette_rounded) aspect = r->output_height ? (f32)r->output_width / (f32)r->output_height : 1.0f;
    w[18] = bits(aspect);
    w[19] = bits(p->vignette_smoothness * 5.0f);
    w[20] = bits(p->gamma);
    w[21] = bits(p->chromatic_aberration);
    w[22] = p->vignette_mode == 1 ? 1 : 0;
    bool canvas = canvas_on(p);
    // With the canvas off a default texture is sent, so the index still names a real texture, and
    // the strength and scale words below are zero.
    w[23] = gpu_get_descriptor_index(canvas ? p->canvas_texture : renderer_default_texture(r, 0, 0));
    put3(w + 24, p->flash_color);
    w[27] = bits(p->flash);
    put3(w + 28, p->edge_tint_color);
    w[31] = bits(p->edge_tint_amount);
    put3(w + 32, p->desaturate_tint);
    w[35] = bits(p->desaturate);
    w[36] = bits(p->edge_tint_pulse);
    w[37] = bits(p->edge_tint_pulse_rate);
    w[38] = bits(p->edge_tint_inner);
    w[39] = bits(p->edge_tint_outer);
    w[40] = bits(p->vignette_inner);
    w[41] = bits(p->vignette_outer);
    w[42] = bits(canvas ? p->canvas_strength : 0.0f);
    w[43] = bits(canvas ? 1.0f / p->canvas_tile_px : 0.0f);
    w[44] = bits(p->fade);
    w[45] = bits(p->grain);
    w[46] = bits(f->frame_time);
    put3(w + 48, p->edge_tint2_color);
    w[51] = bits(p->edge_tint2_amount);
    w[52] = bits(p->edge_tint2_pulse);
    w[53] = bits(p->edge_tint2_pulse_rate);
    w[54] = bits(p->edge_tint2_inner);
    w[55] = bits(p->edge_tint2_outer);
    w[56] = bits(p->dither);
    w[57] = bits(p->speed_blur);
    w[58] = p->debug_nan ? 1 : 0;
    // In-tile reads reach only the current pixel, so the settings that sample around it are
    // zeroed: sharpen mode and amount, chromatic aberration and speed blur.
    if (tile) {
        w[47] = renderer_scene_sample_count(r);
        w[5] = w[10] = w[21] = w[57] = 0;
    }
    // Checked before the record array is indexed. On failure nothing is drawn, though the slots
    // and parameter words have already been updated.
    if (record >= r->materials->pipeline_count) return;
    const MaterialPipelineRecord *rec = &r->materials->pipelines[record];
    gpu_apply_pipeline(pipeline);
    renderer_bind_uniform_blocks(r, rec);
    // The parameter block goes only to bindings the shader marked as the final block, after the
    // shared blocks have been bound.
    for (u32 i = 0; i < rec->ub_count; i++) {
        if (rec->ub_semantics[i] == MAT_UB_FINAL) gpu_apply_uniform_data(rec->ub_bindings[i], &f->params, sizeof f->params);
    }
    GpuBindings b{};
    renderer_fill_storage_bindings(r, rec, material, &b);
    // The full-screen draw reads no instance data: whatever the frame has not supplied yet is
    // stood in for by the neutral buffer.
    for (u32 i = 0; i < b.srv_buffer_count; i++) {
        if (!gpu_handle_generation(b.srv_buffers[i].id)) b.srv_buffers[i] = r->neutral_storage;
    }
    gpu_apply_bindings(&b);
    const u32 zero = 0;
    // A shader that declares push constants gets four zero bytes, so it does not read values left
    // over from an earlier draw.
    if (rec->uses_push_constants || rec->base->push_constants_size) gpu_set_push_constants(&zero, 4);
    gpu_draw(3, 1);
}
