// reflection_probes.cpp: sizes, picking, face views and culling, the probe block, and the
// captures recorded after the shadows.
#include "engine/rendering/features/reflection_probes.h"

#include "engine/rendering/features/fx_common.h"
#include "engine/rendering/features/sky.h"
#include "engine/rendering/mat4_ops.h"
#include "engine/rendering/renderer_internal.h"
#include "engine/rendering/renderer_models.h"
#include "engine/rendering/renderer_shader_blobs.h"
#include "engine/rendering/renderer_view_pass.h"
#include "lib/thread_context.h"
#include "os/os_log.h"

#include <math.h>
#include <string.h>

// ---- Sizes. ----

static u32 ceil_sqrt(u32 n)
{
    // The loop stops at the first r whose square reaches n, so 5 gives 3, while 0 and 1 both give
    // 1.
    u32 r = 1;
    while (r * r < n) r++;
    return r;
}

// Sizes depend on each other in order: edge, mips, border, tile, then the probe count. The
// defaults give 9 cube mips, 8 atlas mips, border 128 and tile 2 * (256 + 128) = 768, and 64
// probes in rows of 8 make a 6144 atlas.
bool reflection_probe_sizes(const RendererReflectionProbesDesc *d, ReflectionProbeSizes *o)
{
    *o = ReflectionProbeSizes{};
    const u32 n = d && d->reflection_size ? d->reflection_size : 256;
    // A power of two has a single bit set, so n & (n - 1) is zero only for those; the mip and
    // border maths below relies on exact halving.
    if (n < 4 || (n & (n - 1))) return false;
    o->size = n;
    u32 log = 0;
    while ((1u << log) < n) log++;
    o->cube_mips = log + 1;
    const u32 mips = d && d->mip_count ? d->mip_count : 8;
    // The atlas cannot have more levels than the cube, so an edge of 16 caps the count at 5.
    o->mips = mips < o->cube_mips ? mips : o->cube_mips;
    // The border halves with each atlas level, and this start value leaves exactly one texel at
    // the last one: 128 >> 7 is 1.
    o->border = 1u << (o->mips - 1);
    o->tile_size = 2 * (n + o->border);
    const u32 asked = d ? d->max_probes : 0;
    // No count asked means every slot; a larger request is cut to the slot array, which all later
    // loops index up to max_probes.
    u32 probes = asked ? (asked < REFLECTION_PROBE_SLOTS ? asked : (u32)REFLECTION_PROBE_SLOTS) : REFLECTION_PROBE_SLOTS;
    // Dropping one probe at a time shrinks the atlas only when a whole row goes. At edge 512 the
    // tile is 1280, so 64 probes need 10240; the loop ends at 36 probes, 6 per row and 7680.
    for (;;) {
        o->tiles_per_row = probes == 1 ? 1 : ceil_sqrt(probes);
        o->atlas_size = o->tiles_per_row * o->tile_size;
        if (o->atlas_size <= REFLECTION_PROBE_ATLAS_MAX) break;
        // Even a single tile may not fit. The function still returns true then, so a caller must
        // also check tile_too_large.
        if (probes == 1) {
            o->tile_too_large = 1;
            break;
        }
        probes--;
    }
    o->max_probes = probes;
    // Stays zero when no count was asked, so lowering the default raises no warning.
    o->asked_probes = asked && asked > probes ? asked : 0;
    return true;
}

// Yields 64, 128, 192 or 256. With base 32 a roughness of 0.5 gives t = 64 and so 64 samples,
// while roughness 1 gives 128; base 50 at roughness 1 gives 200, rounded down to 192.
u32 reflection_probe_sample_count(u32 base, f32 roughness)
{
    const u32 t = (u32)((f32)base * 4.0f * roughness);
    if (t < 128) return 64;
    if (t >= 256) return 256;
    return t & ~63u;
}

// ---- Picking. ----

i32 reflection_probe_pick(const ReflectionProbesState *s)
{
    // Stays -1 when no once-updated slot has work, which ends the loop in
    // reflection_probes_record.
    i32 best = -1;
    for (u32 i = 0; i < s->max_probes; i++) {
        const ReflectionProbeSlot &p = s->slots[i];
        if (!p.active || p.update_mode != RENDERER_REFLECTION_PROBE_UPDATE_ONCE || p.pending_captures == 0) continue;
        // A started slot goes before any other, because its earlier faces sit in the scratch cube
        // that all slots share, and another slot's faces would overwrite them.
        if (p.face_index > 0) return (i32)i;
        // The strict comparison leaves ties with the lowest index.
        if (best < 0 || p.pending_captures > s->slots[best].pending_captures) best = (i32)i;
    }
    return best;
}

// ---- Face views. ----

// View x, view y and forward per face, in cube-map order +X, -X, +Y, -Y, +Z, -Z.
static const f32 k_face_axes[6][3][3] = {
    {{0, 0, -1}, {0, -1, 0}, {1, 0, 0}},  {{0, 0, 1}, {0, -1, 0}, {-1, 0, 0}}, {{1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
    {{1, 0, 0}, {0, 0, -1}, {0, -1, 0}}, {{1, 0, 0}, {0, -1, 0}, {0, 0, 1}},  {{-1, 0, 0}, {0, -1, 0}, {0, 0, -1}},
};

// Builds both matrices from the axis table and the capture point, which is the position plus the
// origin offset. The cull, the background and the face copy all derive from this pair, so they
// agree on the same face.
f32 reflection_probe_face_matrices(const ReflectionProbeSlot *slot, u32 face, mat4 *view, mat4 *proj)
{
    const f32 *x = k_face_axes[face % 6][0], *y = k_face_axes[face % 6][1], *f = k_face_axes[face % 6][2];
    const f32 p[3] = {slot->position[0] + slot->origin_offset[0], slot->position[1] + slot->origin_offset[1],
                      slot->position[2] + slot->origin_offset[2]};
    mat4 v{};
    // Storage is column by column, so the axes end up as rows of the rotation; forward is negated
    // because the view looks down -z.
    for (u32 k = 0; k < 3; k++) {
        v.m[4 * k + 0] = x[k];
        v.m[4 * k + 1] = y[k];
        v.m[4 * k + 2] = -f[k];
    }
    // Each translation term is minus the dot product of its row with the capture point. The third
    // is positive because its row already holds -f.
    v.m[12] = -(x[0] * p[0] + x[1] * p[1] + x[2] * p[2]);
    v.m[13] = -(y[0] * p[0] + y[1] * p[1] + y[2] * p[2]);
    v.m[14] = f[0] * p[0] + f[1] * p[1] + f[2] * p[2];
    v.m[15] = 1.0f;
    *view = v;

    // The floor of 0.02 keeps the far plane beyond the 0.01 near plane, so far_plane - n below
    // cannot be zero.
    f32 far_plane = fmaxf(0.02f, slot->max_distance);
    for (u32 a = 0; a < 3; a++) {
        // Both walls of the box are measured along each axis from the offset capture point. A size
        // of 10 with offset 2 gives distances 3 and 7, so the far plane is at least 7.
        const f32 h = fabsf(slot->size[a]) * 0.5f, o = slot->origin_offset[a];
        far_plane = fmaxf(far_plane, fmaxf(fabsf(h - o), fabsf(o + h)));
    }
    const f32 n = 0.01f;
    mat4 q{};
    // Unit scale in x and y is a 90 degree field of view, so six faces cover every direction
    // without gaps.
    q.m[0] = 1.0f;
    q.m[5] = 1.0f;
    // Depth is reversed: a point at the near plane divides to 1 and one at the far plane to 0,
    // which is why capture_face clears depth to 0.
    q.m[10] = n / (far_plane - n);
    q.m[11] = -1.0f;
    q.m[14] = far_plane * n / (far_plane - n);
    *proj = q;
    return far_plane;
}

// ---- Culling. ----

static void frustum_planes(const mat4 *m, f32 planes[6][4])
{
    for (u32 i = 0; i < 3; i++) {
        for (u32 sgn = 0; sgn < 2; sgn++) {
            f32 *p = planes[i * 2 + sgn];
            const f32 k = sgn ? -1.0f : 1.0f;
            // Each plane is the w row plus or minus the x, y or z row, so a point on the inner
            // side gives a positive value.
            for (u32 c = 0; c < 4; c++) p[c] = m->m[4 * c + 3] + k * m->m[4 * c + i];
            const f32 len = sqrtf(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
            // A plane without a usable normal becomes all zeros. It then gives 0 for every box and
            // rejects none, where dividing would give infinities or NaN.
            if (len < 1.1754944e-38f) {
                p[0] = p[1] = p[2] = p[3] = 0.0f;
            } else {
                for (u32 c = 0; c < 4; c++) p[c] /= len;
            }
        }
    }
}

// Tests one corner per plane, the one farthest along the normal; if that is outside, the whole box
// is. A box near a frustum edge can still pass without touching it, which costs a draw but loses
// nothing.
static bool box_inside(const aabb &b, const f32 planes[6][4])
{
    for (u32 i = 0; i < 6; i++) {
        const f32 *p = planes[i];
        const f32 x = p[0] > 0 ? b.max.x : b.min.x, y = p[1] > 0 ? b.max.y : b.min.y, z = p[2] > 0 ? b.max.z : b.min.z;
        if (p[0] * x + p[1] * y + p[2] * z + p[3] < 0) return false;
    }
    return true;
}

// Sizes the list from the layer counts first, then fills it with handles that pass the frustum
// test. The list lives in the given arena, so it must be used before that arena's scope ends; an
// early exit leaves it null with count 0.
u32 reflection_probe_cull(RendererState *r, const ReflectionProbesState *s, const ReflectionProbeSlot *slot,
                          const mat4 *view_proj, Arena *arena, u64 **out)
{
    *out = nullptr;
    if (!r->models) return 0;
    u32 total = 0;
    const u32 mask = slot->cull_mask ? slot->cull_mask : 0xFFFFFFFFu;
    for (u32 l = 0; l < REFLECTION_PROBE_LAYERS; l++) {
        // An instance in two layers counts twice here, so total is an upper bound and the list
        // needs no growth check.
        if ((mask >> l) & 1u) total += s->instance_layers[l].count;
    }
    if (!total) return 0;
    f32 planes[6][4];
    frustum_planes(view_proj, planes);
    const u32 slots = r->models->instances.capacity;
    // One bit per instance slot, rounded up to whole 64-bit words: 100 slots take 2 words. The
    // bits must start at zero, as a set bit means already visited.
    u64 *seen = (u64 *)arena_alloc(arena, ((u64)slots + 63) / 64 * 8, 16, 1);
    u64 *list = (u64 *)arena_alloc(arena, (u64)total * 8, 16, 0);
    u32 n = 0;
    for (u32 l = 0; l < REFLECTION_PROBE_LAYERS; l++) {
        if (!((mask >> l) & 1u)) continue;
        const ReflectionProbeLayer &layer = s->instance_layers[l];
        for (u32 i = 0; i < layer.count; i++) {
            const u64 h = layer.instances[i];
            // The low 32 bits of a handle index the bit set; the lookup below still gets the full
            // handle.
            const u32 slot_index = (u32)h;
            // The range test comes first so that a bad index cannot read past the bit set.
            if (slot_index >= slots || (seen[slot_index / 64] >> (slot_index % 64)) & 1u) continue;
            seen[slot_index / 64] |= 1ull << (slot_index % 64);
            const RendererSubMeshInstance *inst = renderer_get_instance_record(r, h);
            // A handle without a record is dropped, so the result holds only instances that can be
            // drawn at this moment.
            if (inst && box_inside(inst->world_bounds, planes)) list[n++] = h;
        }
    }
    *out = list;
    return n;
}

// ---- The probe block. ----

static f32 volume(const ReflectionProbeSlot &p) { return fabsf(p.size[0] * p.size[1] * p.size[2]); }

// Writes a 32-byte header and then 96 bytes per active probe. 64 probes fill 32 + 64 * 96 = 6176
// bytes, the whole block, so out must have that much room; unused records stay zero.
void reflection_probes_fill_block(const ReflectionProbesState *s, u32 atlas_index, u8 *out)
{
    memset(out, 0, REFLECTION_PROBE_BLOCK_SIZE);
    u32 order[REFLECTION_PROBE_SLOTS];
    u32 n = 0;
    // Insertion sort by volume, smallest first, so small probes precede the large ones around
    // them. Equal volumes keep slot order, because only a strictly larger one is moved.
    for (u32 i = 0; i < s->max_probes; i++) {
        if (!s->slots[i].active) continue;
        u32 k = n++;
        while (k > 0 && volume(s->slots[order[k - 1]]) > volume(s->slots[i])) {
            order[k] = order[k - 1];
            k--;
        }
        order[k] = i;
    }
    const f32 t = (f32)s->tile_size, a = (f32)s->atlas_size, b = (f32)s->border;
    const u32 header_u[3] = {n, atlas_index, s->tiles_per_row};
    // Everything is a fraction, so a shader needs no sizes. The defaults give 7, 0.125 twice, 128
    // / 768 = 0.167 for the border and 0.667 for the part inside it.
    const f32 header_f[5] = {(f32)s->mips - 1.0f, t / a, t / a, b / t, 1.0f - 2.0f * b / t};
    memcpy(out, header_u, 12);
    memcpy(out + 12, header_f, 20);
    for (u32 k = 0; k < n; k++) {
        const ReflectionProbeSlot &p = s->slots[order[k]];
        f32 rec[24] = {};
        // A zero projection size means none was set, and the probe's own half size stands in for
        // it.
        const f32 proj_len = sqrtf(p.projection_size[0] * p.projection_size[0] +
                                   p.projection_size[1] * p.projection_size[1] +
                                   p.projection_size[2] * p.projection_size[2]);
        for (u32 c = 0; c < 3; c++) {
            rec[c] = p.position[c];
            rec[4 + c] = p.size[c] * 0.5f;
            rec[8 + c] = p.position[c];
            rec[12 + c] = proj_len > 0 ? p.projection_size[c] * 0.5f : p.size[c] * 0.5f;
            rec[16 + c] = p.position[c] + p.origin_offset[c];
            // The colour is stored as sRGB, so it is made linear before the energy scales it;
            // scaling first would bend the result.
            rec[20 + c] = renderer_srgb_to_linear(p.ambient_color[c]) * p.ambient_color_energy;
        }
        rec[3] = p.blend_distance;
        rec[7] = p.intensity;
        rec[11] = p.published_exposure;
        // Bit 0 stays clear until the first capture is complete. A captured probe with box
        // projection and a fixed ambient colour has 1 + 2 + 4 = 7.
        u32 flags = p.captured ? 1u : 0u;
        if (p.box_projection) flags |= 2;
        if (p.ambient_mode == RENDERER_REFLECTION_PROBE_AMBIENT_COLOR) flags |= 4;
        if (p.ambient_mode == RENDERER_REFLECTION_PROBE_AMBIENT_DISABLED) flags |= 8;
        // Sorting breaks the link between record number and slot, yet the atlas tile and the SH
        // data are placed by slot, so the slot index travels with the record.
        const u32 slot_index = order[k];
        // The copies keep the integer bits unchanged in a float array; an assignment would convert
        // the values.
        memcpy(&rec[15], &flags, 4);
        memcpy(&rec[19], &slot_index, 4);
        memcpy(out + 32 + 96 * k, rec, 96);
    }
}

void reflection_probes_upload(RendererState *r, ReflectionProbesState *s)
{
    TempScope scope = temp_scope_begin(scratch_arena(nullptr));
    u8 *block = (u8 *)arena_alloc(scope.arena, REFLECTION_PROBE_BLOCK_SIZE, 16, 0);
    // Until the atlas exists and is ready, the block carries index 0 in place of a descriptor.
    const u32 index = s->atlas.id && gpu_texture_ready(s->atlas) ? gpu_get_descriptor_index(s->atlas) : 0;
    reflection_probes_fill_block(s, index, block);
    renderer_set_uniforms(r, s->feature, "_JxProbes", block, REFLECTION_PROBE_BLOCK_SIZE);
    temp_scope_end(scope);
    s->uniforms_dirty = 0;
}

// ---- GPU objects. ----

static GpuTexture storage_texture(GpuTextureKind kind, u32 size, u32 mips, const char *label)
{
    GpuStorageTextureDesc d{};
    d.kind = kind;
    d.format = GPU_TEXTURE_FORMAT_RGBA16F;
    d.width = d.height = size;
    d.depth = 1;
    // A cube is stored as six layers, one per face.
    d.layers = kind == GPU_TEXTURE_CUBE ? 6 : 1;
    d.mip_count = mips;
    d.label = label;
    return gpu_make_storage_texture(&d);
}

// Runs from prepare once the first probe is active, since the sizes are fixed at the add but the
// memory is needed only then.
static void make_gpu_objects(RendererState *r, ReflectionProbesState *s)
{
    s->atlas = storage_texture(GPU_TEXTURE_2D, s->atlas_size, s->mips, "reflection_probes: atlas");
    // The atlas is put in the readable state before any capture, because it is published below and
    // may be sampled first.
    if (s->atlas.id) gpu_texture_barrier(s->atlas, GPU_USAGE_SHADER_READ);
    // The cube gets its full mip chain, not just the atlas level count, since prefilter fills
    // every level down to one texel.
    s->scratch_cube = storage_texture(GPU_TEXTURE_CUBE, s->size, s->cube_mips, "reflection_probes: scratch_cube");
    TempScope scope = temp_scope_begin(scratch_arena(nullptr));
    const u64 sh_bytes = (u64)REFLECTION_PROBE_SH_BYTES * s->max_probes;
    // The buffer starts from zeros, so a probe that has not been captured yet adds no light; 64
    // probes need 64 * 144 = 9216 bytes.
    void *zero = arena_alloc(scope.arena, sh_bytes, 16, 1);
    s->sh_buffer = fx_storage_buffer("reflection probe SH", sh_bytes, 16, zero);
    temp_scope_end(scope);
    GpuRenderTargetDesc t{};
    t.name = "reflection probe face";
    t.width = t.height = s->size;
    t.color_formats[0] = GPU_TEXTURE_FORMAT_RGBA16F;
    t.needs_depth = 1;
    t.depth_format = GPU_DEPTH_FORMAT_D32_FLOAT;
    t.depth_output = 1;
    t.sample_count = 1;
    s->face_target = gpu_make_render_target(&t);
    renderer_feature_publish(r, s->feature, "jx_probes", s->atlas);
    renderer_feature_publish_buffer(r, s->feature, "_JxProbeSh", s->sh_buffer);
    // The block must be written again now that the atlas can have a descriptor.
    s->uniforms_dirty = 1;
}

static bool compiled(const ReflectionProbesState *s)
{
    return gpu_pipeline_status(s->probe_background) == 1 && fx_compute_ready(s->probe_face_copy) &&
           fx_compute_ready(s->env_mip_downsample) && fx_compute_ready(s->probe_oct_prefilter) &&
           fx_compute_ready(s->probe_sh_project);
}

static bool any_active(const ReflectionProbesState *s)
{
    for (u32 i = 0; i < s->max_probes; i++) {
        if (s->slots[i].active) return true;
    }
    return false;
}

// ---- Capturing. ----

static void dispatch(GpuComputePipeline p, const void *uniforms, u32 size, GpuTexture image, u32 mip,
                     GpuTexture sampled, u32 x, u32 y, u32 z)
{
    // The caller must already have moved the written mip to the storage state and must move it
    // back after; no barrier is issued here.
    gpu_apply_compute_pipeline(p);
    gpu_apply_compute_uniforms(0, uniforms, size);
    GpuComputeBindings b{};
    b.storage_image_count = 1;
    b.storage_images[0] = GpuStorageImageBinding{image, mip};
    b.texture_count = 1;
    b.textures[0] = sampled;
    gpu_apply_compute_bindings(&b);
    gpu_dispatch(x, y, z);
}

// The background cube and its intensity; false when there is none.
static bool background(RendererState *r, const ReflectionProbeSlot *slot, GpuTexture *cube, f32 *intensity)
{
    // Sources are tried in order: the slot's own cube wins even for an interior probe, then
    // interior means no background, then the sky is used if it has an environment.
    if (slot->source.id) {
        *cube = slot->source;
        *intensity = slot->source_intensity;
        return true;
    }
    if (slot->interior) return false;
    const SkyState *sky = renderer_sky_state(r);
    if (!sky || sky->ibl_index == SKY_NO_ENVIRONMENT) return false;
    *cube = sky->ibl.ibl_cube;
    *intensity = sky->atmosphere_capture.id ? sky->main_light_intensity : sky->specular_intensity;
    return true;
}

// Runs once all six faces are in mip 0 of the scratch cube, in three steps that depend on each
// other: the cube mips, the atlas levels filtered from them, and the SH projection.
static void prefilter(ReflectionProbesState *s, u32 slot_index, ReflectionProbeSlot *slot)
{
    for (u32 m = 1; m < s->cube_mips; m++) {
        const u32 size = (s->size >> m) ? s->size >> m : 1;
        const u32 words[4] = {size, m - 1, 0, 0};
        // The same cube is read at m - 1 and written at m, so barriers cover one mip at a time.
        // Level m has to be readable again before the next pass samples it.
        gpu_texture_barrier_subresource(s->scratch_cube, m, 1, GPU_USAGE_STORAGE_WRITE);
        dispatch(s->env_mip_downsample, words, 16, s->scratch_cube, m, s->scratch_cube, fx_groups(size), fx_groups(size), 6);
        gpu_texture_barrier_subresource(s->scratch_cube, m, 1, GPU_USAGE_SHADER_READ);
    }
    // Slot 10 with 8 tiles per row sits in column 2, row 1. At atlas level 1 the default tile is
    // 384 wide, so its corner is (768, 384).
    const u32 column = slot_index % s->tiles_per_row, row = slot_index / s->tiles_per_row;
    for (u32 i = 0; i < s->mips; i++) {
        const f32 roughness = renderer_mip_roughness(i, s->mips);
        const u32 tile = s->tile_size >> i;
        u32 words[12] = {tile * column, tile * row, tile, reflection_probe_sample_count(s->prefilter_samples, roughness)};
        // Border and tile halve together, so these fractions hold for every level and can be taken
        // from level 0.
        const f32 f[3] = {(f32)s->border / (f32)s->tile_size, 1.0f - 2.0f * (f32)s->border / (f32)s->tile_size,
                          roughness};
        memcpy(&words[4], f, 12);
        words[7] = s->size;
        words[8] = i == 0 ? 1u : 0u;
        // Only this atlas level changes state, so the others stay readable.
        gpu_texture_barrier_subresource(s->atlas, i, 1, GPU_USAGE_STORAGE_WRITE);
        dispatch(s->probe_oct_prefilter, words, 48, s->atlas, i, s->scratch_cube, fx_groups(tile), fx_groups(tile), 1);
        gpu_texture_barrier_subresource(s->atlas, i, 1, GPU_USAGE_SHADER_READ);
    }
    // Finds the cube level whose edge is 16, so the SH cost does not grow with the capture size:
    // an edge of 256 uses level 4. Smaller cubes use level 0 at their own edge.
    u32 level = 0;
    while ((s->size >> level) > 16) level++;
    const u32 edge = s->size < 16 ? s->size : 16;
    const u32 sh_words[4] = {edge, level, slot_index, 0};
    gpu_buffer_barrier(s->sh_buffer, GPU_USAGE_STORAGE_WRITE);
    gpu_apply_compute_pipeline(s->probe_sh_project);
    gpu_apply_compute_uniforms(0, sh_words, 16);
    GpuComputeBindings b{};
    b.uav_buffer_count = 1;
    b.uav_buffers[0] = s->sh_buffer;
    b.texture_count = 1;
    b.textures[0] = s->scratch_cube;
    gpu_apply_compute_bindings(&b);
    gpu_dispatch(1, 1, 1);
    gpu_buffer_barrier(s->sh_buffer, GPU_USAGE_SHADER_READ);
    // The exposure is published only together with the new tile, so lit shaders never pair old
    // contents with a new exposure while faces are still being drawn.
    slot->published_exposure = slot->capture_exposure;
    slot->captured = 1;
    // Back to zero is also the signal reflection_probes_record uses to see that the capture is
    // finished.
    slot->face_index = 0;
    s->uniforms_dirty = 1;
}

// One face of a slot; false when it could not be drawn this frame.
static bool capture_face(RendererState *r, ReflectionProbesState *s, u32 slot_index)
{
    // Every test that can refuse comes before the slot is changed, so a refused face keeps its
    // index and can be tried again in a later frame.
    ReflectionProbeSlot *slot = &s->slots[slot_index];
    const u32 face = slot->face_index % 6;
    // A slot with its own cube shows nothing else, so without the cube or the pipeline the face
    // would be kept empty.
    if (slot->source.id && (!gpu_texture_ready(slot->source) || gpu_pipeline_status(s->probe_background) != 1))
        return false;
    RendererViewDesc vd{};
    vd.pos = v3{slot->position[0] + slot->origin_offset[0], slot->position[1] + slot->origin_offset[1],
                slot->position[2] + slot->origin_offset[2]};
    vd.far_plane = reflection_probe_face_matrices(slot, face, &vd.view, &vd.proj);
    vd.near_plane = 0.01f;
    vd.width = vd.height = s->size;
    // Consecutive faces look in different directions, so nothing from an earlier view may carry
    // over.
    vd.reset_history = 1;
    RendererView view{};
    renderer_view_from_matrices(&view, &vd, nullptr);

    TempScope scope = temp_scope_begin(scratch_arena(nullptr));
    u64 *list = nullptr;
    const u32 count = slot->source.id ? 0 : reflection_probe_cull(r, s, slot, &view.view_proj, scope.arena, &list);
    RendererPassFormat format{};
    format.color_count = 1;
    format.color_formats[0] = GPU_TEXTURE_FORMAT_RGBA16F;
    format.sample_count = 1;
    format.has_depth = 1;
    format.depth_format = GPU_DEPTH_FORMAT_D32_FLOAT;
    format.view_count = 1;
    RendererDrawInstancesRequest q{};
    q.view = &view;
    q.instances = list;
    q.instance_count = count;
    q.no_shadows = slot->enable_shadows ? 0 : 1;
    q.no_ambient = slot->interior ? 1 : 0;
    // Checked before the pass begins, because a face drawn with instances absent would be stored
    // in the probe. The scope has to end on this exit too, as it holds the instance list.
    if (count && !renderer_draw_instances_ready(r, &format, &q)) {
        temp_scope_end(scope);
        return false;
    }
    // All six faces share the exposure of the first, even when they are spread over several
    // frames.
    if (face == 0) slot->capture_exposure = renderer_exposure(r);

    GpuPassDesc pass{};
    pass.render_target = s->face_target;
    pass.clear_color[3] = 1.0f;
    // Zero is the far end in reversed depth, so anything drawn lies in front of it.
    pass.clear_depth = 0.0f;
    renderer_begin_view_pass(r, &pass, &format);
    GpuTexture cube{};
    f32 intensity = 0;
    // With no usable background the face keeps the black clear colour behind the instances.
    if (background(r, slot, &cube, &intensity) && gpu_texture_ready(cube) &&
        gpu_pipeline_status(s->probe_background) == 1) {
        mat4 rot = vd.view;
        // Dropping the translation leaves pure directions, so the background does not shift with
        // the probe's position. The inverse then turns screen positions into world directions.
        rot.m[12] = rot.m[13] = rot.m[14] = 0.0f;
        const mat4 inv = m4_inverse(m4_mul(vd.proj, rot));
        f32 block[20] = {};
        memcpy(block, inv.m, 64);
        block[16] = intensity * renderer_exposure(r);
        gpu_apply_pipeline(s->probe_background);
        gpu_apply_uniform_data(0, block, sizeof block);
        const u32 index = gpu_get_descriptor_index(cube);
        gpu_set_push_constants(&index, 4);
        // Drawn before the instances and without writing depth, so that any instance covers it.
        gpu_draw(3, 1);
    }
    if (count) renderer_draw_instances(r, &q);

    renderer_end_view_pass(r);
    temp_scope_end(scope);

    const GpuTexture color = gpu_get_render_target_color(s->face_target, 0);
    // The colour target must be readable before the compute copy samples it.
    gpu_texture_barrier(color, GPU_USAGE_SHADER_READ);
    f32 copy[24] = {};
    memcpy(copy, view.view_proj.m, 64);
    copy[16] = vd.pos.x;
    copy[17] = vd.pos.y;
    copy[18] = vd.pos.z;
    const u32 words[2] = {face, s->size};
    memcpy(&copy[19], words, 8);
    // Brings a face drawn under the present exposure back to that of face 0: a capture exposure of
    // 2 and a present one of 4 scale by 0.5. The lower bound avoids division by zero.
    copy[21] = slot->capture_exposure / fmaxf(renderer_exposure(r), 1e-30f);
    gpu_texture_barrier_subresource(s->scratch_cube, 0, 1, GPU_USAGE_STORAGE_WRITE);
    dispatch(s->probe_face_copy, copy, 96, s->scratch_cube, 0, color, fx_groups(s->size), fx_groups(s->size), 1);
    gpu_texture_barrier_subresource(s->scratch_cube, 0, 1, GPU_USAGE_SHADER_READ);
    s->faces_captured++;
    // The sixth face completes the cube; prefilter resets the index, so a new capture starts at
    // face 0.
    if (++slot->face_index == 6) prefilter(s, slot_index, slot);
    return true;
}

static bool capture_probe(RendererState *r, ReflectionProbesState *s, u32 slot_index)
{
    ReflectionProbeSlot *slot = &s->slots[slot_index];
    // An always-updated probe starts from the first face each time, so a failed attempt leaves
    // nothing to resume.
    slot->face_index = 0;
    for (u32 f = 0; f < 6; f++) {
        if (!capture_face(r, s, slot_index)) return false;
    }
    return true;
}

static void reflection_probes_record(RendererState *r, const RendererRecordContext *, void *user)
{
    ReflectionProbesState *s = (ReflectionProbesState *)user;
    // The atlas id is tested first, since the cube and the face target are created along with it
    // and the later tests use their handles.
    if (!s->atlas.id || !gpu_texture_ready(s->atlas) || !gpu_texture_ready(s->scratch_cube) ||
        !gpu_texture_ready(gpu_get_render_target_color(s->face_target, 0)) || !s->pipelines_ready || !compiled(s) ||
        !renderer_pipelines_ready(r))
        return;
    // Always-updated probes take six faces each per frame, outside the budget. One failure ends
    // the recording; a block left dirty is uploaded by the next prepare.
    for (u32 i = 0; i < s->max_probes; i++) {
        const ReflectionProbeSlot &p = s->slots[i];
        if (!p.active || p.update_mode != RENDERER_REFLECTION_PROBE_UPDATE_ALWAYS) continue;
        if (!capture_probe(r, s, i)) return;
    }
    // With the default of 6 a single waiting probe finishes in one frame; with 2 it takes three
    // frames.
    u32 budget = s->capture_all ? 0xFFFFFFFFu : s->faces_per_frame;
    i32 pick = reflection_probe_pick(s);
    while (pick >= 0 && budget > 0) {
        ReflectionProbeSlot *slot = &s->slots[pick];
        if (!capture_face(r, s, (u32)pick)) break;
        budget--;
        // After a successful face, index 0 can only mean the sixth was just done. The pick
        // requires a nonzero pending count, so the decrement cannot wrap.
        if (slot->face_index == 0) {
            slot->pending_captures--;
            reflection_probes_upload(r, s);
        }
        pick = reflection_probe_pick(s);
    }
    // The request for everything lasts across frames until no once-updated slot is waiting.
    if (reflection_probe_pick(s) < 0) s->capture_all = 0;
    if (s->uniforms_dirty) reflection_probes_upload(r, s);
}

static void reflection_probes_prepare(RendererState *r, const RendererPrepareContext *, void *user)
{
    ReflectionProbesState *s = (ReflectionProbesState *)user;
    const bool active = any_active(s);
    // Creation marks the block dirty, so the upload right after it already sees the new atlas.
    if (!s->atlas.id && active) make_gpu_objects(r, s);
    if (s->uniforms_dirty) reflection_probes_upload(r, s);
    // A capture waits for every pipeline of the scene, so no probe keeps a half-drawn room.
    s->pipelines_ready = active && compiled(s) && renderer_pipelines_ready(r) ? 1 : 0;
}

static void release(RendererState *, void *user)
{
    ReflectionProbesState *s = (ReflectionProbesState *)user;
    // One id stands for all four objects, as make_gpu_objects creates them together.
    if (s->atlas.id) {
        gpu_destroy_texture(s->atlas);
        gpu_destroy_texture(s->scratch_cube);
        gpu_destroy_buffer(s->sh_buffer);
        gpu_destroy_render_target(s->face_target);
    }
    if (s->probe_background.id) gpu_destroy_pipeline(s->probe_background);
    const GpuComputePipeline compute[4] = {s->probe_face_copy, s->env_mip_downsample, s->probe_oct_prefilter,
                                           s->probe_sh_project};
    for (const GpuComputePipeline &p : compute) {
        if (p.id) gpu_destroy_compute_pipeline(p);
    }
    // The state goes last, because the handles destroyed above are read from it.
    fx_state_free(s->allocator, s);
}

static void reflection_probes_destroy(RendererState *r, void *user) { release(r, user); }

ReflectionProbesState *renderer_reflection_probes_state(RendererState *r)
{
    return (ReflectionProbesState *)renderer_feature_state(r, renderer_find_feature(r, "jx_reflection_probes"));
}

RendererFeatureHandle renderer_reflection_probes_add(RendererState *r, Allocator *a, const void *desc20)
{
    const RendererReflectionProbesDesc *d = (const RendererReflectionProbesDesc *)desc20;
    ReflectionProbeSizes z{};
    // Both size checks come before the allocation, so these failures have nothing to undo.
    if (!reflection_probe_sizes(d, &z)) {
        JX_LOG_ERROR("features", "renderer_reflection_probes_add: reflection_size % must be a power of two >= 4",
                     d ? d->reflection_size : 0u);
        return 0;
    }
    if (z.tile_too_large) {
        JX_LOG_ERROR("features", "renderer_reflection_probes_add: one % px tile exceeds the 8192 atlas", z.tile_size);
        return 0;
    }
    ReflectionProbesState *s = (ReflectionProbesState *)fx_state_alloc(a, sizeof(ReflectionProbesState));
    if (!s) return 0;
    s->allocator = a;
    s->size = z.size;
    s->max_probes = z.max_probes;
    s->mips = z.mips;
    s->prefilter_samples = d && d->prefilter_samples ? d->prefilter_samples : 32;
    s->faces_per_frame = d && d->faces_per_frame ? d->faces_per_frame : 6;
    s->border = z.border;
    s->tile_size = z.tile_size;
    s->tiles_per_row = z.tiles_per_row;
    s->atlas_size = z.atlas_size;
    s->cube_mips = z.cube_mips;
    if (z.asked_probes) {
        JX_LOG_WARN("features", "renderer_reflection_probes_add: % probes of % fit an 8192 atlas at reflection_size %",
                    z.max_probes, z.asked_probes, z.size);
    }

    GpuPipelineDesc bg{};
    if (fx_pipeline_desc(r, "probe_background", &bg)) {
        bg.cull_mode = GPU_CULL_NONE;
        // The background ignores depth, but its formats still have to match the pass, which has a
        // depth buffer.
        bg.depth_test = 0;
        bg.depth_write = 0;
        bg.color_attachment_count = 1;
        bg.color_formats[0] = GPU_TEXTURE_FORMAT_RGBA16F;
        bg.depth_format = GPU_DEPTH_FORMAT_D32_FLOAT;
        bg.no_depth = 0;
        bg.sample_count = 1;
        // Compilation does not hold up the add; compiled() polls the result, and captures wait for
        // it.
        bg.compile_async = 1;
        s->probe_background = gpu_make_pipeline(&bg);
    }
    const char *names[4] = {"probe_face_copy", "env_mip_downsample", "probe_oct_prefilter", "probe_sh_project"};
    GpuComputePipeline *out[4] = {&s->probe_face_copy, &s->env_mip_downsample, &s->probe_oct_prefilter,
                                  &s->probe_sh_project};
    for (u32 i = 0; i < 4; i++) {
        const GpuComputePipelineDesc *base = renderer_builtin_compute_pipeline(names[i]);
        // A shader that is not built in leaves its handle at zero.
        if (!base) continue;
        // The description is copied, so setting the async flag does not alter the shared one.
        GpuComputePipelineDesc cd = *base;
        cd.compile_async = 1;
        *out[i] = gpu_make_compute_pipeline(&cd);
    }

    RendererFeatureDesc f{};
    f.name = "jx_reflection_probes";
    f.user = s;
    f.order = -1000000;
    f.flags = 0x20;
    f.record[RENDERER_PHASE_AFTER_SHADOWS] = reflection_probes_record;
    f.prepare = reflection_probes_prepare;
    f.destroy = reflection_probes_destroy;
    f.outputs[0] = RendererFeatureOutput{"jx_probes", 0, 3};
    s->feature = fx_register(r, &f, release);
    if (!s->feature) return 0;
    // The lists passed on are kept in the state and not on the stack, so they live as long as the
    // feature does.
    s->required[0] = s->probe_background;
    for (u32 i = 0; i < 4; i++) s->required_compute[i] = *out[i];
    renderer_feature_require(r, s->feature, s->required, 1, s->required_compute, 4);
    // Makes the first prepare upload a block with a count of zero, so shaders have valid data
    // before any probe is placed.
    s->uniforms_dirty = 1;
    return s->feature;
}
