// renderer_view_pass.cpp: view passes, the pass variants of material pipelines, the view's
// constants, instance drawing, the override pipelines and the "jx_view_modes" feature.
#include "engine/rendering/renderer_view_pass.h"

#include "engine/rendering/blendshapes.h"
#include "engine/rendering/geometry.h"
#include "engine/rendering/mat4_ops.h"
#include "engine/rendering/material.h"
#include "engine/rendering/renderer_internal.h"
#include "engine/rendering/renderer_models.h"
#include "engine/rendering/renderer_output.h"
#include "engine/rendering/renderer_shader_blobs.h"
#include "lib/radix_sort.h"
#include "lib/thread_context.h"
#include "os/os_log.h"

#include <math.h>
#include <string.h>

// The state exists only after renderer_init_view_passes has run; the functions below dereference
// it without a check.
static RendererViewPassState *vp(RendererState *r) { return r->view_pass; }

// ---- Creation and the view-modes feature. ----

// The view-mode word and the blit pipeline stay 0 in this build (the switch is off), so the
// feature records and draws nothing.
static void record_view_modes(RendererState *, const RendererRecordContext *, void *) {}

// Sets up the per-renderer state and a buffer in which element i holds i. View draws bind that
// buffer where a pipeline expects an instance index list, so an instance slot can be used directly
// as the first instance.
void renderer_init_view_passes(RendererState *r, u32 max_instances)
{
    RendererViewPassState *s = (RendererViewPassState *)arena_alloc(r->arena, sizeof(RendererViewPassState), 16, 1);
    r->view_pass = s;
    const u32 count = max_instances ? max_instances : 1;
    TempScope scope = temp_scope_begin(scratch_arena(nullptr));
    u32 *words = (u32 *)arena_alloc(scope.arena, (u64)count * 4, 16, 0);
    for (u32 i = 0; i < count; i++) words[i] = i;
    GpuBufferDesc bd{};
    bd.type = GPU_BUFFER_STORAGE;
    bd.size = count * 4;
    bd.stride = 4;
    bd.data = words;
    bd.label = "renderer: view identity indices";
    s->identity = gpu_make_buffer(&bd);
    // A failed buffer gives a count of 0, and renderer_view_items then drops every instance,
    // because no slot is below the count.
    s->identity_count = gpu_handle_generation(s->identity.id) ? count : 0;
    temp_scope_end(scope);

    if (r->internal_output_mode == 0 && r->view_count < 2) {
        RendererFeatureDesc f{};
        f.name = "jx_view_modes";
        f.record[RENDERER_PHASE_AFTER_RESOLVE] = record_view_modes;
        f.record[RENDERER_PHASE_OVERLAY] = record_view_modes;
        f.order = -999999;
        renderer_add_feature_checked(r, &f);
    }
}

// ---- Pass keys and variants. ----

u64 renderer_view_variant_key(const RendererPassFormat *f, u32 kind)
{
    u32 w[12] = {2, kind, f->color_count, f->sample_count ? f->sample_count : 1, f->has_depth, f->depth_format};
    // Formats past color_count are hashed as 0, so leftover values in unused entries cannot split
    // one pass format into several keys.
    for (u32 i = 0; i < 6; i++) w[6 + i] = i < f->color_count ? f->color_formats[i] : 0;
    u8 bytes[48];
    for (u32 i = 0; i < 12; i++) {
        // Bytes are written out lowest first, which makes the hash independent of the byte order
        // of the host.
        for (u32 b = 0; b < 4; b++) bytes[i * 4 + b] = (u8)(w[i] >> (8 * b));
    }
    return material_fnv64_bytes(0xCBF29CE484222325ull, bytes, sizeof bytes);
}

// The result points into the list, and growing the list may move it, so callers copy the pipeline
// out at once.
static GpuPipeline *find_variant(MaterialPipelineOverride *list, u32 count, u64 key)
{
    for (u32 i = 0; i < count; i++) {
        if (list[i].key == key) return &list[i].pipeline;
    }
    return nullptr;
}

// Rewrites only the attachment side of a description and leaves shaders and raster state alone.
// Without a depth attachment the old depth_format stays but no_depth is set.
static void renderer_adapt_pipeline_to_view_pass(GpuPipelineDesc *d, const RendererPassFormat *f, u32 depth_only)
{
    d->color_attachment_count = f->color_count < 6 ? f->color_count : 6;
    for (u32 i = 0; i < d->color_attachment_count; i++) d->color_formats[i] = (GpuTextureFormat)f->color_formats[i];
    d->sample_count = f->sample_count ? f->sample_count : 1;
    d->no_depth = f->has_depth ? 0 : 1;
    if (f->has_depth) d->depth_format = (GpuDepthFormat)f->depth_format;
    // The condition groups as (depth_only || color_count == 0) ? 1 : 0. A depth-only variant keeps
    // the color attachments of the pass in its description and merely stops writing to them, so it
    // still matches the open pass.
    d->color_write_disabled = depth_only || f->color_count == 0 ? 1 : 0;
    u32 vertex_textures = 0;
    for (u32 i = 0; i < d->texture_binding_count; i++) {
        const u32 st = d->texture_bindings[i].stage;
        vertex_textures |= st == GPU_STAGE_VERTEX || st == GPU_STAGE_VERTEX_FRAGMENT;
    }
    if (vertex_textures) d->vs_uses_bindless = 1;
    // Creation may return before the pipeline is usable, which is why users compare
    // gpu_pipeline_status with 1 before drawing.
    d->compile_async = 1;
}

// Looks up the variant of a material pipeline for the current view format and creates it on first
// use from the record's base description. The format comes from the view-pass state, so that must
// be set first, by renderer_begin_view_pass or temporarily by renderer_draw_instances_ready. The
// record index is not checked here; callers compare it with pipeline_count.
GpuPipeline renderer_pass_variant(RendererState *r, u32 record, u32 depth_only)
{
    MaterialPipelineRecord *p = &r->materials->pipelines[record];
    const u64 key = renderer_view_variant_key(&vp(r)->format, depth_only ? 3 : 2);
    if (GpuPipeline *found = find_variant(p->view_variants, p->view_variant_count, key)) return *found;
    TempScope scope = temp_scope_begin(scratch_arena(nullptr));
    GpuPipelineDesc *d = (GpuPipelineDesc *)arena_alloc(scope.arena, sizeof(GpuPipelineDesc), 16, 0);
    *d = *p->base;
    renderer_adapt_pipeline_to_view_pass(d, &vp(r)->format, depth_only);
    const GpuPipeline made = gpu_make_pipeline(d);
    temp_scope_end(scope);
    p->view_variants = (MaterialPipelineOverride *)renderer_grow_array(
        &r->allocator, p->view_variants, &p->view_variant_capacity, p->view_variant_count + 1,
        p->view_variant_ceiling, sizeof(MaterialPipelineOverride));
    // The handle is stored while it may still be compiling, so later calls find it by key and do
    // not start a second compile.
    p->view_variants[p->view_variant_count++] = MaterialPipelineOverride{key, made};
    return made;
}

// Shared depth pipeline for instances whose material does not bring its own. It is cached per pass
// format like the material variants, but in the view-pass state. If the built-in is not found it
// returns a zero handle and caches nothing.
GpuPipeline renderer_default_depth_pipeline(RendererState *r)
{
    RendererViewPassState *s = vp(r);
    const u64 key = renderer_view_variant_key(&s->format, 1);
    if (GpuPipeline *found = find_variant(s->depth_variants, s->depth_variant_count, key)) return *found;
    const GpuPipelineDesc *builtin = renderer_builtin_pipeline("standard_static_depth");
    if (!builtin) return GpuPipeline{0};
    GpuPipelineDesc d = *builtin;
    renderer_adapt_pipeline_to_view_pass(&d, &s->format, 1);
    d.depth_test = 1;
    d.depth_write = 1;
    // The greater depth value wins, so a pass using this pipeline needs its depth cleared to the
    // low end of the range.
    d.depth_compare = GPU_COMPARE_GREATER;
    const GpuPipeline made = gpu_make_pipeline(&d);
    s->depth_variants = (MaterialPipelineOverride *)renderer_grow_array(
        &r->allocator, s->depth_variants, &s->depth_variant_capacity, s->depth_variant_count + 1, 0,
        sizeof(MaterialPipelineOverride));
    s->depth_variants[s->depth_variant_count++] = MaterialPipelineOverride{key, made};
    return made;
}

// ---- Override pipelines. ----

GpuPipeline renderer_make_override_pipeline(RendererState *r, u32 mode)
{
    RendererViewPassState *s = vp(r);
    const u32 which = mode == RENDERER_OVERRIDE_OVERDRAW ? 0 : mode == RENDERER_OVERRIDE_WIREFRAME ? 1 : 2;
    if (gpu_handle_generation(s->overrides[which].id)) return s->overrides[which];
    // Placed after the cache test, so fetching an already built override while drawing is allowed;
    // only the first creation has to happen outside the frame's draw.
    JX_ASSERTF(!r->features.in_draw, "assert triggered: renderer_make_override_pipeline: outside draw_frame");
    static const char *const names[3] = {"view_overdraw", "view_wireframe", "view_surface"};
    const GpuPipelineDesc *builtin = renderer_builtin_pipeline(names[which]);
    if (!builtin) return GpuPipeline{0};
    TempScope scope = temp_scope_begin(scratch_arena(nullptr));
    GpuPipelineDesc *d = (GpuPipelineDesc *)arena_alloc(scope.arena, sizeof(GpuPipelineDesc), 16, 0);
    MaterialDesc *md = (MaterialDesc *)arena_alloc(scope.arena, sizeof(MaterialDesc), 16, 1);
    *d = *builtin;
    d->color_attachment_count = 1;
    d->color_formats[0] = which == 0 ? GPU_TEXTURE_FORMAT_R16F : GPU_TEXTURE_FORMAT_RGBA8;
    d->sample_count = 1;
    d->depth_test = 0;
    d->depth_write = 0;
    d->no_depth = 1;
    d->cull_mode = GPU_CULL_BACK;
    if (which == 0) {
        // One plus one additive blending with no depth test: each covered layer adds the shader's
        // output, so a pixel under three surfaces sums three contributions.
        d->blend = GpuBlendState{1, GPU_BLEND_ONE, GPU_BLEND_ONE, GPU_BLEND_OP_ADD,
                                 GPU_BLEND_ONE, GPU_BLEND_ONE, GPU_BLEND_OP_ADD};
    } else if (which == 1) {
        d->wireframe = 1;
    } else {
        d->cull_mode = GPU_CULL_NONE;
    }
    // Needs the final description and runs before the record is made, because the record is built
    // from both d and md.
    renderer_resolve_pipeline_blocks(r, md, d);
    const u32 record = renderer_make_material_pipeline(r, fnv1a32(d->name ? d->name : "override"), 0xFE11DE, d,
                                                       nullptr, 0, md, true, nullptr);
    s->overrides[which] = r->materials->pipelines[record].pipeline;
    temp_scope_end(scope);
    return s->overrides[which];
}

// ---- Pass opening and closing. ----

void renderer_begin_view_pass(RendererState *r, const GpuPassDesc *pass, const RendererPassFormat *format)
{
    const RendererFeatureRegistry *reg = &r->features;
    JX_ASSERTF(is_main_thread() && reg->in_draw && reg->current_feature != RENDERER_NO_FEATURE,
               "assert triggered: renderer_begin_view_pass: main thread, from a record fn");
    const u32 ph = reg->current_phase;
    // During these phases the renderer already has a pass of its own open, and GPU passes cannot
    // nest.
    const bool renderer_pass_open = ph == RENDERER_PHASE_SHADOW || ph == RENDERER_PHASE_HDR_OPAQUE ||
                                    ph == RENDERER_PHASE_HDR_TRANSPARENT || ph == RENDERER_PHASE_OVERLAY ||
                                    ph == RENDERER_PHASE_DEPTH_PREPASS || ph == RENDERER_PHASE_HDR_BACKGROUND ||
                                    ph == RENDERER_PHASE_MOTION;
    JX_ASSERTF(!renderer_pass_open, "assert triggered: renderer_begin_view_pass: the renderer's pass is open at this stage");
    JX_ASSERTF(!vp(r)->open, "assert triggered: renderer_begin_view_pass: a view pass is already open");
    vp(r)->format = *format;
    vp(r)->open = 1;
    gpu_begin_pass(pass);
}

// The format is left in place after closing; only the open flag decides whether drawing is
// accepted.
void renderer_end_view_pass(RendererState *r)
{
    JX_ASSERTF(vp(r)->open, "assert triggered: renderer_end_view_pass: no view pass open");
    gpu_end_pass();
    vp(r)->open = 0;
}

// ---- Selection and items. ----

struct Selected {
    u32 slot;
    const RendererSubMeshInstance *inst;
    const DrawTemplate *t;
    const RendererMaterial *mat;  // the template's material, null when stale
};

// Shared filter of the item builder and the readiness check, so both see the same instances. It
// fails for a stale handle, an instance that is not visible, a layer mismatch or a template index
// out of range. A missing material does not fail: mat becomes null and callers must test it.
static bool select_instance(RendererState *r, u64 handle, u8 layer_mask, Selected *out)
{
    RendererModelState *ms = r->models;
    if (!ms) return false;
    const RendererSubMeshInstance *inst = handle_array_get(&ms->instances, handle);
    if (!inst || !(inst->flags & INSTANCE_VISIBLE)) return false;
    // A layer mask of 0 is read as 1, so a request that leaves it unset draws the first layer
    // rather than nothing.
    if (!(inst->view_mask & (layer_mask ? layer_mask : 1))) return false;
    if (inst->draw_template == DRAW_TEMPLATE_NONE || inst->draw_template >= ms->templates.used) return false;
    out->slot = handle_slot(handle);
    out->inst = inst;
    out->t = &ms->templates.items[inst->draw_template];
    out->mat = handle_array_get(&r->materials->records, out->t->material);
    return true;
}

// Planes keep the side where dot(n, p) + d >= 0. The box is outside once a single plane rejects
// it; a box that crosses planes near a frustum corner can be kept though it is not visible.
static bool culled(const aabb &b, const f32 (*planes)[4], u32 count)
{
    for (u32 i = 0; i < count; i++) {
        const f32 *p = planes[i];
        // Picks the box corner furthest along the plane normal. For plane (1, 0, 0, -5), a box
        // spanning x 0..4 gives 4 < 5 and is culled, while one spanning 0..6 gives 6 and stays.
        const f32 x = p[0] > 0 ? b.max.x : b.min.x, y = p[1] > 0 ? b.max.y : b.min.y, z = p[2] > 0 ? b.max.z : b.min.z;
        if (p[0] * x + p[1] * y + p[2] * z < -p[3]) return true;
    }
    return false;
}

// Layout from the top: bit 63 set, 15 bits of priority from bit 47, 31 bits of inverted depth from
// bit 16, then 16 bits of template. The set top bit puts transparent items after all opaque ones
// in an ascending sort. view_depth must not be negative, since its sign bit is masked off.
u64 renderer_view_transparent_key(i16 priority, f32 view_depth, u32 template_index)
{
    const i32 p = priority < -16384 ? -16384 : priority > 16383 ? 16383 : priority;
    u32 bits;
    memcpy(&bits, &view_depth, 4);
    // Non-negative floats order like their bit patterns, so subtracting from 0x7FFFFFFF puts far
    // items first. Depth 2.0 (0x40000000) becomes 0x3FFFFFFF and sorts ahead of depth 1.0
    // (0x3F800000), which becomes 0x407FFFFF.
    return 1ull << 63 | (u64)(u32)(p + 16384) << 47 | (u64)(0x7FFFFFFFu - (bits & 0x7FFFFFFFu)) << 16 |
           (template_index & 0xFFFFu);
}

// Sorts by order, then pipeline, then template, which keeps pipeline changes few. Order 0,
// pipeline 3, template 7 gives 0x4000000300000007. The biased order stays below 32768, so bit 63
// is clear and opaque keys precede transparent ones.
static u64 opaque_key(i32 order, u32 pipeline, u32 template_index)
{
    const i32 o = order < -16384 ? -16384 : order > 16383 ? 16383 : order;
    return ((u64)((u32)(o + 16384) << 16 | (pipeline & 0xFFFFu)) << 32) | template_index;
}

// Turns the requested instances into sorted draw items: select, cull, choose passes by mode, then
// sort. The result lives in the caller's arena. An empty result is a null pointer with a count of
// 0.
RendererViewItem *renderer_view_items(RendererState *r, const RendererDrawInstancesRequest *q, u32 override_record,
                                      Arena *arena, u32 *count)
{
    *count = 0;
    if (!q || !q->instances || !q->instance_count || !r->models) return nullptr;
    // A material-mode instance can emit its base pass plus extra passes, the other modes one item.
    // The array is sized for the worst case up front and push has no bounds check, so a new push
    // or a higher pass limit must be matched here.
    const u32 per = q->mode == RENDERER_DRAW_MODE_MATERIAL ? 5 : 1;
    RendererViewItem *items =
        (RendererViewItem *)arena_alloc(arena, (u64)q->instance_count * per * sizeof(RendererViewItem), 16, 0);
    const f32 *v = q->view ? q->view->view.m : nullptr;
    const u32 identity = vp(r)->identity_count;
    u32 n = 0;
    for (u32 i = 0; i < q->instance_count; i++) {
        Selected s{};
        if (!select_instance(r, q->instances[i], q->layer_mask, &s)) continue;
        if (q->plane_count && q->planes && culled(s.inst->world_bounds, q->planes, q->plane_count)) continue;
        // The identity buffer has no entry for such a slot, so it could not be addressed in the
        // draw.
        if (s.slot >= identity) continue;
        const bool transparent = s.inst->flags & INSTANCE_TRANSPARENT;
        if (q->mode == RENDERER_DRAW_MODE_DEPTH && transparent) continue;
        const DrawTemplate &t = *s.t;
        u32 first = t.first_index;
        const v3 sc = s.inst->transform.scale;
        // An odd number of negative scale axes mirrors the mesh and flips its winding. Scale (-1,
        // 1, 1) has product -1 and needs the reversed indices; (-1, -1, 1) has product 1 and is
        // only a rotation. With no reversed copy the instance is skipped.
        if (sc.x * sc.y * sc.z < 0) {
            first = geometry_pool_find_reversed(r->models->geometry, t.first_index);
            if (first == GEOMETRY_NONE) continue;
        }
        const u32 tpl = s.inst->draw_template;
        auto push = [&](u64 key, u32 pipeline, u32 depth_only) {
            items[n++] = RendererViewItem{key, s.slot, pipeline, first, t.index_count, t.material, depth_only, 0};
        };
        // Bit 0 enables the base pass and bit l + 1 enables extra pass l, so 0b101 means base plus
        // extra pass 1.
        const u8 pass_mask = s.inst->lod_state;
        const bool extra = t.extra_passes && s.mat && (pass_mask & ~1u);
        if (q->mode == RENDERER_DRAW_MODE_OVERRIDE) {
            push((u64)override_record << 32 | tpl, override_record, 0);
        } else if (q->mode == RENDERER_DRAW_MODE_DEPTH) {
            const bool own = s.mat && s.mat->skips_depth_prepass;
            // Adding 1 to the pipeline keeps a material that uses pipeline 0 apart from the
            // default depth group, which owns the value 0 in the upper half.
            push((u64)(own ? t.pipeline + 1 : 0) << 32 | tpl, own ? t.pipeline : RENDERER_VIEW_DEFAULT_DEPTH, own);
        } else if (!transparent) {
            if (pass_mask & 1u) push(opaque_key(0, t.pipeline, tpl), t.pipeline, 0);
            for (u32 l = 0; extra && l < s.mat->extra_pass_count && l < MATERIAL_MAX_EXTRA_PASSES; l++) {
                if (pass_mask & (1u << (l + 1)))
                    push(opaque_key(s.mat->extra_order[l], s.mat->extra_pipeline[l], tpl), s.mat->extra_pipeline[l], 0);
            }
        } else {
            const aabb &b = s.inst->world_bounds;
            const f32 cx = (b.min.x + b.max.x) * 0.5f, cy = (b.min.y + b.max.y) * 0.5f, cz = (b.min.z + b.max.z) * 0.5f;
            // Third row of the view matrix applied to the box centre. The view looks down negative
            // z, so -z is the distance ahead; points behind the camera clamp to 0 because the key
            // cannot hold a sign. Without a view every depth is 0 and priority and template alone
            // decide.
            const f32 z = v ? v[2] * cx + v[6] * cy + v[10] * cz + v[14] : 0.0f;
            const f32 depth = -z > 0 ? -z : 0.0f;
            const u64 key = renderer_view_transparent_key(r->models->instance_skin[s.slot].sort_bias, depth, tpl);
            if (extra) {
                // Walks the material's own pass sequence, where 0 is the base pass and p is extra
                // pass p - 1. All passes of the instance get one key, so their order relies on the
                // sort below being stable.
                for (u32 k = 0; k <= s.mat->extra_pass_count && k < 5; k++) {
                    const u32 p = s.mat->transparent_pass_seq[k];
                    if (p > MATERIAL_MAX_EXTRA_PASSES || !(pass_mask & (1u << p))) continue;
                    push(key, p == 0 ? t.pipeline : s.mat->extra_pipeline[p - 1], 0);
                }
            } else if (pass_mask & 1u) {
                push(key, t.pipeline, 0);
            }
        }
    }
    if (n > 1) {
        // Two stable passes: by slot, then by key; equal keys keep slot and creation order.
        u32 *slots = (u32 *)arena_alloc(arena, (u64)n * 4, 16, 0), *idx = (u32 *)arena_alloc(arena, (u64)n * 4, 16, 0);
        u32 *tmp_a = (u32 *)arena_alloc(arena, (u64)n * 4, 16, 0), *tmp_b = (u32 *)arena_alloc(arena, (u64)n * 4, 16, 0);
        for (u32 i = 0; i < n; i++) {
            slots[i] = items[i].first_instance;
            idx[i] = i;
        }
        const RadixSortResult by_slot = radix_sort_auto_u32(slots, idx, tmp_a, tmp_b, n, RadixSortDesc{});
        u64 *keys = (u64 *)arena_alloc(arena, (u64)n * 8, 16, 0), *tmp_keys = (u64 *)arena_alloc(arena, (u64)n * 8, 16, 0);
        u32 *order = (u32 *)arena_alloc(arena, (u64)n * 4, 16, 0);
        for (u32 i = 0; i < n; i++) {
            // Copying the slot order into its own array frees tmp_a to serve as scratch in the
            // second sort, even if the first sort left its result there.
            order[i] = by_slot.values[i];
            keys[i] = items[order[i]].key;
        }
        const RadixSortResult64 by_key = radix_sort_auto_u64(keys, order, tmp_keys, tmp_a, n, RadixSortDesc{});
        RendererViewItem *sorted = (RendererViewItem *)arena_alloc(arena, (u64)n * sizeof(RendererViewItem), 16, 0);
        for (u32 i = 0; i < n; i++) sorted[i] = items[by_key.values[i]];
        items = sorted;
    }
    *count = n;
    return n ? items : nullptr;
}

// ---- Readiness. ----

u32 renderer_draw_instances_ready(RendererState *r, const RendererPassFormat *format,
                                  const RendererDrawInstancesRequest *q)
{
    RendererViewPassState *s = vp(r);
    JX_ASSERTF(is_main_thread() && !s->open,
               "assert triggered: renderer_draw_instances_ready: main thread, outside a view pass");
    if (!q || !q->instances || !r->models) return 1;
    const RendererPassFormat saved = s->format;
    // renderer_pass_variant reads the format from the state, so it is swapped in for the loop and
    // put back before returning.
    s->format = *format;
    bool ready = true;
    auto check = [&](u32 record) {
        if (record >= r->materials->pipeline_count) return;
        // The &= does not short-circuit: every variant is requested even after one was found
        // unready, so all compiles start in the same call.
        ready &= gpu_pipeline_status(renderer_pass_variant(r, record, 0)) == 1;
    };
    for (u32 i = 0; i < q->instance_count; i++) {
        Selected sel{};
        if (!select_instance(r, q->instances[i], q->layer_mask, &sel)) continue;
        const u8 pass_mask = sel.inst->lod_state;
        if (pass_mask & 1u) check(sel.t->pipeline);
        if (sel.t->extra_passes && (pass_mask & ~1u) && sel.mat) {
            for (u32 l = 0; l < sel.mat->extra_pass_count && l < MATERIAL_MAX_EXTRA_PASSES; l++) {
                if (pass_mask & (1u << (l + 1))) check(sel.mat->extra_pipeline[l]);
            }
        }
    }
    s->format = saved;
    return ready ? 1 : 0;
}

// ---- View constants. ----

static void put(u8 *block, u32 offset, const void *data, u32 size) { memcpy(block + offset, data, size); }
static void put_u32(u8 *block, u32 offset, u32 v) { memcpy(block + offset, &v, 4); }
static void put_f32(u8 *block, u32 offset, f32 v) { memcpy(block + offset, &v, 4); }

// A view counts as secondary when either matrix differs from the main view in any byte. 64 bytes
// is a full 4x4 float matrix.
static bool secondary_view(RendererState *r, const RendererView *v)
{
    return memcmp(v->view_proj.m, r->main_view.view_proj.m, 64) != 0 ||
           memcmp(v->view_proj_unjittered.m, r->main_view.view_proj_unjittered.m, 64) != 0;
}

// Starts from the frame's scene constants and overwrites what belongs to this view. The byte
// offsets are fixed numbers, so they must move together with the layout the shaders read. Needs a
// non-null q->view and, for the sample count, the format of the open pass.
void renderer_view_scene_block(RendererState *r, const RendererDrawInstancesRequest *q, u8 out[880])
{
    memcpy(out, &r->scene_params, SCENE_PARAMS_SIZE);
    const RendererView *v = q->view;
    // For a view other than the main one, the two descriptor words are redirected to a default
    // texture and the default shadow depth, so the main view's textures are not sampled with
    // foreign matrices.
    if (secondary_view(r, v)) {
        put_u32(out, 328, 1);
        put_u32(out, 272, gpu_get_descriptor_index(renderer_default_texture(r, 0, 3)));
        const GpuRenderTarget neutral = r->output ? r->output->default_shadow_depth : GpuRenderTarget{};
        put_u32(out, 276, gpu_get_descriptor_index(gpu_get_render_target_depth(neutral)));
    }
    put(out, 0, v->view_proj.m, 64);
    put(out, 64, v->view.m, 64);
    put(out, 128, v->view_proj_unjittered.m, 64);
    put(out, 192, v->prev_view_proj.m, 64);
    put(out, 256, &v->pos, 12);
    put_f32(out, 300, 0.0f);
    put_u32(out, 308, v->width);
    put_u32(out, 312, v->height);
    put_f32(out, 316, v->near_plane);
    put_f32(out, 320, v->far_plane);
    const u32 samples = vp(r)->format.sample_count;
    put_u32(out, 324, samples ? samples : 1);
    const f32 pos_w[4] = {v->pos.x, v->pos.y, v->pos.z, 0.0f};
    put(out, 352, pos_w, 16);
    put(out, 368, v->inv_view_proj_rot.m, 64);
    mat4 rot = v->view;
    rot.m[12] = rot.m[13] = rot.m[14] = 0.0f;
    rot.m[15] = 1.0f;
    // Same unjittered projection and translation-free view that renderer_view_rotation_inverse
    // inverts, so this matrix and the inverse written at 368 form a pair.
    const mat4 proj_rot = m4_mul(v->proj_unjittered, rot);
    put(out, 432, proj_rot.m, 64);
    // The view matrices appear a second time in the block; both copies must carry the same values.
    put(out, 656, v->view_proj.m, 64);
    put(out, 720, v->view_proj_unjittered.m, 64);
    put(out, 784, v->prev_view_proj.m, 64);
    const f32 lens[8] = {2.0f, 1.0f, 1.0f, 0.0f, 0, 0, 0, 0};
    put(out, 848, lens, 32);
    if (q->no_ambient) put_f32(out, 636, 0.0f);
    if (const RendererViewLights *l = q->lights) {
        // Exposure scale 1 / (1.2 * 2^EV100), with 0.8333333 standing for 1 / 1.2. EV100 of 0
        // gives 0.833 and EV100 of 3 gives about 0.104.
        const f32 e = 0.8333333f / exp2f(l->ev100);
        put_u32(out, 332, 0);
        // Four records of 32 bytes from offset 496 end at 624, exactly where the ambient color
        // begins, so a fifth light would overwrite it.
        const u32 n = l->count < 4 ? l->count : 4;
        put_u32(out, 640, n);
        put_f32(out, 304, e);
        for (u32 i = 0; i < n; i++) {
            const RendererViewLight &li = l->lights[i];
            const f32 len = sqrtf(li.direction[0] * li.direction[0] + li.direction[1] * li.direction[1] +
                                  li.direction[2] * li.direction[2]);
            // A zero direction yields a zero vector here instead of a division by zero.
            const f32 k = len > 0 ? 1.0f / len : 0.0f;
            // The record is a unit direction, then linear color and exposed intensity. 0.26525822
            // is 0.8333333 / pi, so exposure and the diffuse 1 / pi are folded in: intensity
            // 100000 at EV100 15 gives about 0.81.
            const f32 rec[8] = {li.direction[0] * k,
                                li.direction[1] * k,
                                li.direction[2] * k,
                                0.0f,
                                renderer_srgb_to_linear(li.color[0]),
                                renderer_srgb_to_linear(li.color[1]),
                                renderer_srgb_to_linear(li.color[2]),
                                li.intensity * 0.26525822f / exp2f(l->ev100)};
            put(out, 496 + 32 * i, rec, 32);
        }
        const f32 amb[3] = {renderer_srgb_to_linear(l->ambient[0]), renderer_srgb_to_linear(l->ambient[1]),
                            renderer_srgb_to_linear(l->ambient[2])};
        put(out, 624, amb, 12);
        // Written after the no_ambient line above, so a request with its own lights ends up with
        // its own ambient intensity.
        put_f32(out, 636, l->ambient_intensity * e);
    }
}

// Copies the frame's lighting block and edits the copy only, leaving r->lighting untouched for the
// renderer's own passes. As in the scene block, the offsets are tied to the shader layout.
void renderer_view_lighting_block(RendererState *r, const RendererDrawInstancesRequest *q, u8 out[1296])
{
    renderer_lighting_uniforms(r);
    memcpy(out, &r->lighting, sizeof(JxLighting));
    put_u32(out, 1168, 0xFFFFFFFFu);
    for (u32 offset : {256u, 172u, 200u, 124u, 724u, 28u}) put_u32(out, offset, 0);
    if (q->no_shadows) put_u32(out, 1080, 0);
    if (q->no_ambient) {
        put_u32(out, 224, 0xFFFFFFFFu);
        memset(out + 228, 0, 28);
        put_u32(out, 24, 0);
    }
    if (const RendererViewLights *l = q->lights) {
        // Reciprocal of the exposure scale in renderer_view_scene_block, so both must use the same
        // ev100. EV100 of 3 gives 9.6 here and 1 / 9.6 there.
        put_f32(out, 1252, exp2f(l->ev100) / 0.8333333f);
        put_u32(out, 224, 0xFFFFFFFFu);
        memset(out + 228, 0, 12);
        for (u32 offset : {1080u, 1132u, 24u, 1248u}) put_u32(out, offset, 0);
    }
}

// Builds both blocks once per renderer_draw_instances call; all its draws then share the two
// allocations. If an upload yields no memory, the copy is skipped.
static void renderer_view_constants(RendererState *r, const RendererDrawInstancesRequest *q,
                                    GpuUniformAlloc *scene, GpuUniformAlloc *lighting)
{
    u32 views = r->view_count > 1 ? r->view_count : 1;
    if (views > RENDERER_MAX_VIEWS) views = RENDERER_MAX_VIEWS;
    void *cpu = nullptr;
    *scene = gpu_upload_uniforms(views * SCENE_PARAMS_SIZE, &cpu);
    if (cpu) {
        u8 *b = (u8 *)cpu;
        renderer_view_scene_block(r, q, b);
        // With several views in the renderer the scene block is an array, and each element gets
        // the same content, so the data does not depend on which view index a shader reads.
        for (u32 i = 1; i < views; i++) memcpy(b + i * SCENE_PARAMS_SIZE, b, SCENE_PARAMS_SIZE);
    }
    u8 block[sizeof(JxLighting)];
    renderer_view_lighting_block(r, q, block);
    cpu = nullptr;
    *lighting = gpu_upload_uniforms(sizeof block, &cpu);
    if (cpu) memcpy(cpu, block, sizeof block);
}

// ---- Drawing. ----

static bool misuse(RendererState *r, const char *message)
{
    if (!vp(r)->misuse_logged) JX_LOG_ERROR("rendering", "%", message);
    vp(r)->misuse_logged = 1;
    return true;
}

// Binds the eight storage buffers of the built-in depth pipeline. Their position in the array is
// their binding slot, so the order must follow the shader.
void renderer_apply_depth_bindings(RendererState *r, GpuBuffer instance_indices, GpuBuffer bone_palette)
{
    RendererModelState *ms = r->models;
    // Neutral buffers fill the blendshape slots until real ones exist, so no slot is left unbound.
    GpuBuffer bs_data = r->neutral_storage, bs_weights = r->neutral_storage;
    if (r->blendshapes && r->blendshapes->buffers_made) {
        bs_data = r->blendshapes->data.gpu;
        bs_weights = gpu_stream_buffer_gpu_buffer(&r->blendshapes->weight_buf);
    }
    const GpuBuffer order[8] = {ms->instance_data.gpu,
                                instance_indices,
                                ms->geometry->vertices.gpu,
                                r->materials->supplied[MAT_SRV_MATERIAL_DATA],
                                gpu_stream_buffer_gpu_buffer(&ms->transforms),
                                bone_palette,
                                bs_data,
                                bs_weights};
    GpuBindings b{};
    b.index_buffer = ms->geometry->indices.gpu;
    b.index_format = GPU_INDEX_FORMAT_U16;
    b.srv_buffer_count = 8;
    memcpy(b.srv_buffers, order, sizeof order);
    gpu_apply_bindings(&b);
}

// Feeds each uniform block the pipeline declares according to its meaning. The draw parameters
// depend on the material, so this has to run again when the material changes, not just the
// pipeline. Without a material the first word falls back to 0.
static void apply_record_blocks(RendererState *r, const MaterialPipelineRecord *p, const RendererMaterial *m,
                                const GpuUniformAlloc *scene, const GpuUniformAlloc *lighting)
{
    for (u32 i = 0; i < p->ub_count; i++) {
        switch (p->ub_semantics[i]) {
        case MAT_UB_SCENE:
            gpu_apply_uniforms(p->ub_bindings[i], scene);
            break;
        case MAT_UB_DRAW_PARAMS: {
            const u32 words[4] = {m ? m->buffer_view.first : 0u, 0, 0, 0};
            gpu_apply_uniform_data(p->ub_bindings[i], words, sizeof words);
        } break;
        case MAT_UB_NAMED:
            renderer_apply_named_block(r, p, i);
            break;
        case MAT_UB_LIGHTING:
            gpu_apply_uniforms(p->ub_bindings[i], lighting);
            break;
        default:
            break;
        }
    }
}

// Draws the requested instances into the open view pass. Items arrive sorted from
// renderer_view_items, are merged into instanced draws, and state is applied only when it differs
// from the previous draw. Misuse and empty requests return without drawing.
void renderer_draw_instances(RendererState *r, const RendererDrawInstancesRequest *q)
{
    JX_ASSERTF(is_main_thread() && r->features.in_draw,
               "assert triggered: renderer_draw_instances: main thread, from a record fn");
    RendererViewPassState *s = vp(r);
    if (!s->open) {
        misuse(r, "renderer_draw_instances: no view pass open (renderer_begin_view_pass)");
        return;
    }
    if (!q || !q->view || !q->instances || !q->instance_count || !r->models) return;
    u32 override_record = 0xFFFFFFFFu;
    if (q->mode == RENDERER_DRAW_MODE_OVERRIDE) {
        for (u32 i = 0; i < r->materials->pipeline_count && override_record == 0xFFFFFFFFu; i++) {
            // The generation test keeps an empty handle from matching a record whose pipeline is
            // also empty.
            if (gpu_handle_generation(q->override_pipeline.id) && r->materials->pipelines[i].pipeline.id == q->override_pipeline.id)
                override_record = i;
        }
        if (override_record == 0xFFFFFFFFu) {
            misuse(r, "renderer_draw_instances: the override pipeline was not made by renderer_make_override_pipeline");
            return;
        }
    }
    TempScope scope = temp_scope_begin(scratch_arena(nullptr));
    u32 n = 0;
    RendererViewItem *items = renderer_view_items(r, q, override_record, scope.arena, &n);
    if (n == 0) {
        temp_scope_end(scope);
        return;
    }
    GpuUniformAlloc scene{}, lighting{};
    renderer_view_constants(r, q, &scene, &lighting);

    u32 last_pipeline = 0xFFFFFFFEu, last_depth_only = 0xFFFFFFFFu;
    u64 last_material = 0, last_binding = 0;
    bool first_run = true;
    for (u32 i = 0; i < n;) {
        const RendererViewItem &it = items[i];
        u32 len = 1;
        // Merges neighbours with consecutive slots into one instanced draw: slots 4, 5, 6 and 8
        // with equal keys become a draw of three from 4 and a draw of one from 8. first_index is
        // compared as well because mirrored instances share the key but use reversed indices.
        while (i + len < n && items[i + len].key == it.key &&
               items[i + len].first_instance == items[i + len - 1].first_instance + 1 &&
               items[i + len].first_index == it.first_index)
            len++;
        // Advances before the checks below, so a continue moves on to the next run.
        i += len;
        const bool default_depth = it.pass_pipeline == RENDERER_VIEW_DEFAULT_DEPTH;
        if (!default_depth && it.pass_pipeline >= r->materials->pipeline_count) continue;
        GpuPipeline pipeline = default_depth ? renderer_default_depth_pipeline(r)
                               : q->mode == RENDERER_DRAW_MODE_OVERRIDE ? q->override_pipeline
                                                                        : renderer_pass_variant(r, it.pass_pipeline, it.depth_only);
        // A variant still compiling is skipped and its instances are missing from this frame.
        // Nothing is recorded in the last_ values yet, so they keep describing what is really
        // bound.
        if (gpu_pipeline_status(pipeline) != 1) continue;
        const bool pipeline_change = first_run || it.pass_pipeline != last_pipeline || it.depth_only != last_depth_only;
        if (pipeline_change) {
            gpu_apply_pipeline(pipeline);
            last_pipeline = it.pass_pipeline;
            last_depth_only = it.depth_only;
        }
        if (default_depth) {
            // Nothing in the default depth pipeline's bindings depends on the material, so one
            // setup lasts until another pipeline is applied.
            if (pipeline_change) {
                gpu_apply_uniforms(0, &scene);
                renderer_apply_depth_bindings(r, s->identity, gpu_stream_buffer_gpu_buffer(&r->models->palette));
            }
        } else {
            const MaterialPipelineRecord *p = &r->materials->pipelines[it.pass_pipeline];
            const RendererMaterial *m = renderer_material_record(r, it.material);
            const u64 binding = m ? m->ext_binding_id : 0;
            const bool material_change = first_run || it.material != last_material;
            // Bindings are filled through the pipeline's slot layout, so a new pipeline needs them
            // again even when the material's binding id is unchanged.
            const bool binding_change = pipeline_change || binding != last_binding;
            if (pipeline_change || material_change) apply_record_blocks(r, p, m, &scene, &lighting);
            if (binding_change) {
                GpuBindings b{};
                b.index_buffer = r->models->geometry->indices.gpu;
                b.index_format = GPU_INDEX_FORMAT_U16;
                renderer_fill_storage_bindings(r, p, m, &b);
                for (u32 k = 0; k < p->srv_slot_count; k++) {
                    // Replaces the index list with the identity buffer, so that entry
                    // first_instance + k names the slot of the k-th instance in the run.
                    if (p->srv_semantics[k] == MAT_SRV_INSTANCE_INDICES) b.srv_buffers[k] = s->identity;
                }
                gpu_apply_bindings(&b);
            }
            last_material = it.material;
            last_binding = binding;
        }
        first_run = false;
        // The starting slot goes out both as a push constant and as the draw's base instance; the
        // two must agree.
        gpu_set_push_constants(&it.first_instance, 4);
        gpu_draw_indexed(it.index_count, len, it.first_index, it.first_instance);
    }
    temp_scope_end(scope);
}
