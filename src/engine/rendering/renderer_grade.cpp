// renderer_grade.cpp: the colour-grade table. The grading controls are packed into one block and
// baked into a 1024 x 32 table that the final pass samples, only when the block changed.
#include "engine/rendering/renderer_output.h"

#include "os/os_log.h"

#include <string.h>

// Turns the grading controls into a lookup texture by way of one compute dispatch.
// renderer_init_grade_table makes the record, the texture and the bake pipeline once;
// renderer_update_grade_table then hands the current controls to grade_table_bake, which packs
// them, compares the block with the last one baked and dispatches on a difference. The word
// positions chosen in grade_pack_params are what the bake shader receives as uniforms, so the two
// must change together.
static u32 bits(f32 v)
{
    u32 u;
    memcpy(&u, &v, 4);
    return u;
}

// Fills three words and leaves the fourth of the group alone, which lets the caller put a scalar
// or a flag there, as w[3] and w[19] do.
static void put3(u32 *w, v3 v, f32 add)
{
    w[0] = bits(v.x + add);
    w[1] = bits(v.y + add);
    w[2] = bits(v.z + add);
}

static bool nonzero3(v3 v) { return v.x != 0.0f || v.y != 0.0f || v.z != 0.0f; }

v3 grade_white_balance(f32 t, f32 n)
{
    // The slopes below zero are twice those above: t = -65 moves x to 0.41271, t = 65 only to
    // 0.26271. Each slope is multiplied by t, so the two halves meet at 0 without a jump.
    f32 k = t < 0.0f ? 0.0015384615f : 0.00076923077f;
    f32 k287 = t < 0.0f ? 0.0044153845f : 0.0022076922f;
    f32 k3 = t < 0.0f ? 0.0046153846f : 0.0023076923f;
    f32 x = 0.31271f - k * t;
    f32 y = (0.8974776f - k287 * t) - (0.93812996f - k3 * t) * x + 0.00076923077f * n - 0.27509508f;
    f32 X = x / y, Z = (1.0f - x - y) / y;
    f32 L = 0.7328f * X + 0.4296f - 0.1624f * Z;
    f32 M = 1.6975f - 0.7036f * X + 0.0061f * Z;
    f32 S = 0.0136f + 0.003f * X + 0.9834f * Z;
    return v3{0.949237f / L, 1.03542f / M, 1.08728f / S};
}

void grade_pack_params(const PostProcessingParams *p, GradeParams *out)
{
    // Words 41 to 43 and other gaps are never written below; clearing them keeps the memcmp in
    // grade_table_bake from seeing stale bytes as a change.
    memset(out, 0, sizeof *out);
    u32 *w = out->words;
    v3 wb = grade_white_balance(p->white_balance_temperature, p->white_balance_tint);
    put3(w + 0, wb, 0.0f);
    w[3] = bits(p->contrast + 1.0f);
    // A zeroed record must grade to itself: an all-zero filter is no filter, not black.
    put3(w + 4, nonzero3(p->color_filter) ? p->color_filter : v3{1.0f, 1.0f, 1.0f}, 0.0f);
    w[7] = bits(p->saturation + 1.0f);
    w[8] = bits(p->hue_shift);
    w[9] = bits(p->exposure);
    w[10] = p->tonemap_mode;
    w[11] = p->tonemap_mode == TONEMAP_ACES ? 1u : 0u;
    // Zero tint is stored as 0.5, so the packed words can't show whether split toning is in use.
    // The flag in w[19] is therefore taken from the raw fields.
    put3(w + 12, p->split_shadows, 0.5f);
    w[15] = bits(p->split_balance);
    put3(w + 16, p->split_highlights, 0.5f);
    w[19] = nonzero3(p->split_shadows) || nonzero3(p->split_highlights) ? 1u : 0u;
    // The mixer rows are stored as offsets from the identity matrix: all zeros pack as (1,0,0),
    // (0,1,0), (0,0,1).
    put3(w + 20, v3{p->mixer_red.x + 1.0f, p->mixer_red.y, p->mixer_red.z}, 0.0f);
    w[23] = nonzero3(p->mixer_red) || nonzero3(p->mixer_green) || nonzero3(p->mixer_blue) ? 1u : 0u;
    put3(w + 24, v3{p->mixer_green.x, p->mixer_green.y + 1.0f, p->mixer_green.z}, 0.0f);
    w[27] = bits(p->display_saturation + 1.0f);
    put3(w + 28, v3{p->mixer_blue.x, p->mixer_blue.y, p->mixer_blue.z + 1.0f}, 0.0f);
    w[31] = bits(p->display_s_curve);
    put3(w + 32, p->display_shadow_tint, 1.0f);
    w[35] = bits(p->display_shadow_range);
    put3(w + 36, p->display_highlight_tint, 1.0f);
    w[39] = bits(p->display_highlight_start);
    // The shadow range and the highlight start don't raise this flag, since alone they only place
    // tints that are zero.
    w[40] = p->display_saturation != 0.0f || p->display_s_curve != 0.0f || nonzero3(p->display_shadow_tint) ||
                    nonzero3(p->display_highlight_tint) || nonzero3(p->display_gain) || nonzero3(p->display_lift) ||
                    nonzero3(p->display_midtone_tint)
                ? 1u
                : 0u;
    put3(w + 44, p->display_gain, 1.0f);
    put3(w + 48, p->display_lift, 0.0f);
    put3(w + 52, p->display_midtone_tint, 1.0f);
}

u32 grade_table_bake(RendererGradeTable *t, const PostProcessingParams *p)
{
    GradeParams block;
    grade_pack_params(p, &block);
    // Returns 1 only when a dispatch was recorded. The baked flag is tested first because last
    // holds nothing meaningful before the first bake.
    if (t->baked && memcmp(&block, &t->last, sizeof block) == 0) return 0;
    // A bake pipeline still compiling bakes in a later frame; the table is not marked baked.
    if (gpu_compute_pipeline_status(t->bake) != 1) return 0;
    GpuComputeBindings b{};
    b.storage_image_count = 1;
    b.storage_images[0] = GpuStorageImageBinding{t->table, 0};
    gpu_apply_compute_pipeline(t->bake);
    gpu_apply_compute_bindings(&b);
    gpu_apply_compute_uniforms(0, &block, sizeof block);
    // For 1024 x 32 this is 128 x 4 groups, which covers the table with a group size of 8 x 8 in
    // the shader.
    gpu_dispatch(GRADE_TABLE_WIDTH / 8, GRADE_TABLE_HEIGHT / 8, 1);
    gpu_texture_barrier_subresource(t->table, 0, 1, GPU_USAGE_SHADER_READ);
    // Remembered only after the dispatch, so an early return above makes the next call try again.
    t->last = block;
    t->baked = 1;
    return 1;
}

void renderer_init_grade_table(RendererState *r)
{
    RendererGradeTable *t = (RendererGradeTable *)arena_alloc(r->arena, sizeof(RendererGradeTable), 16, 1);
    r->grade = t;
    GpuStorageTextureDesc d{};
    d.kind = GPU_TEXTURE_2D;
    d.format = GPU_TEXTURE_FORMAT_RGBA32F;
    d.width = GRADE_TABLE_WIDTH;
    d.height = GRADE_TABLE_HEIGHT;
    d.depth = 1;
    d.layers = 1;
    d.mip_count = 1;
    d.label = "post_grade: lut";
    t->table = gpu_make_storage_texture(&d);
    const GpuComputePipelineDesc *builtin = renderer_builtin_compute_pipeline("grade_lut_bake");
    if (builtin) {
        GpuComputePipelineDesc c = *builtin;
        t->bake = gpu_make_compute_pipeline(&c);
    }
}

void renderer_update_grade_table(RendererState *r)
{
    // DIRECT output has no final pass to sample the table. A zero id means the pipeline or texture
    // was not made.
    if (r->direct_output || !r->grade->bake.id || !r->grade->table.id) return;
    grade_table_bake(r->grade, r->post);
}
