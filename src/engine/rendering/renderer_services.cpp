// renderer_services.cpp: what features and the game hand the renderer between and during
// record stages: outputs, buffers, required pipelines, named uniform blocks, the special
// roles, the scene setters and the read-only accessors.
#include "engine/rendering/renderer.h"
#include "engine/rendering/renderer_internal.h"

#include "lib/reflect.h"
#include "engine/rendering/render_effects.h"
#include "engine/rendering/material.h"
#include "engine/rendering/renderer_output.h"
#include "engine/rendering/renderer_prepare.h"
#include "engine/rendering/renderer_view_pass.h"
#include "os/os_log.h"

#include <math.h>
#include <string.h>

// The members of _JxLighting, in the order of the block.
static const char *const k_lighting_names[RENDERER_LIGHTING_MEMBER_COUNT] = {
    "_JxFogInput",       "_JxAerialPerspective", "_JxClusters",   "_JxDecals",    "_JxAmbientInput",
    "_JxReflectionInput", "_JxClouds",           "_JxShadowInput", "_JxCloudShadow", "_JxAoInput",
    "_JxBloomInput",     "_JxExposureInput",     "_JxLensFlareInput", "_JxGodRaysInput",
};
// Each offset is the sum of the sizes before it, and entry i of the name, offset and size tables
// describes the same member. _JxClouds, entry 6, starts at 288 and takes 448 bytes, so
// _JxShadowInput starts at 736. Resizing one member therefore moves every offset after it.
static const u32 k_lighting_offsets[RENDERER_LIGHTING_MEMBER_COUNT] = {0,   112, 144, 192,  224,  256,  288,
                                                                       736, 1120, 1168, 1216, 1248, 1264, 1280};
// These are upper limits: renderer_set_uniforms refuses data larger than its member, and
// renderer_lighting_uniforms cuts a longer record down to it.
static const u32 k_lighting_sizes[RENDERER_LIGHTING_MEMBER_COUNT] = {112, 32, 48, 32, 32, 32, 448,
                                                                     384, 48, 48, 32, 16, 16, 16};

// A pipeline that reads one of these names gets the zero-filled neutral buffer while no feature
// has a live buffer published under it.
static const char *const k_neutral_storage_names[RENDERER_NEUTRAL_STORAGE_NAMES] = {
    "_ClusterLights", "_ClusterBitmask", "_DecalRecords", "_DecalImages",
    "_DecalBitmask",  "_JxExposureState", "_JxSkySh",     "_JxProbeSh",
};

static void assert_outside_draw(const RendererState *r, const char *what)
{
    JX_ASSERTF(!r->features.in_draw, "assert triggered: %: outside draw_frame", what);
}

// Compares against the hashes that renderer_init_uniform_blocks fills in, so it finds nothing
// useful before that has run. -1 means the block is bound on its own and not inside _JxLighting.
static i32 lighting_member(const RendererState *r, u32 hash)
{
    for (u32 i = 0; i < RENDERER_LIGHTING_MEMBER_COUNT; i++) {
        if (r->lighting_hashes[i] == hash) return (i32)i;
    }
    return -1;
}

// Searches from the newest record backwards, so when a name was appended twice the later record
// wins. The pointer lasts only until the next append_block, which may move the array.
static RendererBlockRecord *find_block(RendererState *r, u32 hash)
{
    for (u32 i = r->block_count; i-- > 0;) {
        if (r->blocks[i].hash == hash) return &r->blocks[i];
    }
    return nullptr;
}

// Does not look for an existing record; callers that must not add a duplicate call find_block
// first.
static RendererBlockRecord *append_block(RendererState *r, u32 hash)
{
    r->blocks = (RendererBlockRecord *)renderer_grow_array(&r->allocator, r->blocks, &r->block_capacity,
                                                           r->block_count + 1, 0, sizeof(RendererBlockRecord));
    RendererBlockRecord *b = &r->blocks[r->block_count++];
    // Zeroing leaves owner at 0, which is a real feature slot, so every caller has to set owner
    // itself, to its slot or to RENDERER_UNOWNED.
    memset(b, 0, sizeof *b);
    b->hash = hash;
    return b;
}

// Callers count on cleared memory: the neutral blocks and the blocks no feature sets are used as
// zeros without being written first.
static void *block_storage(RendererState *r, u32 size) { return r->allocator.alloc(r->allocator.user, size, 16, 1); }

static void copy_name(char *dst, u32 room, const char *src)
{
    // Longer names are cut to room - 1 characters so that the terminator always fits. room must be
    // at least 1, since room - 1 would wrap at 0.
    u64 n = strnlen(src, room - 1);
    memcpy(dst, src, n);
    dst[n] = 0;
}

f32 renderer_srgb_to_linear(f32 c)
{
    // The standard sRGB curve with its divisions folded into factors: 1/12.92 for the linear toe,
    // 1/1.055 and 0.055/1.055 for the power part. An input of 0.5 becomes 0.526 to the power 2.4,
    // about 0.214.
    return c <= 0.04045f ? c * 0.07739938f : powf(c * 0.94786733f + 0.052132703f, 2.4f);
}

// Drops w; callers that need the alpha carry it over unconverted.
static v3 srgb_to_linear3(v4 c)
{
    return v3{renderer_srgb_to_linear(c.x), renderer_srgb_to_linear(c.y), renderer_srgb_to_linear(c.z)};
}

// ---- Creation. ----

// The neutral blocks: each effect's "absent" reading of its own member, bound until the effect
// publishes its own.
static void renderer_register_lighting_blocks(RendererState *r)
{
    // One scratch array serves several blocks, because registering copies the bytes. Its 96 words
    // are 384 bytes, exactly the largest block read from it, _JxShadowInput. It has to be reset
    // between blocks so that no marker leaks into the next one.
    u32 words[96] = {};
    const u32 minus_one = 0xFFFFFFFFu;
    words[0] = minus_one;
    f32 one = 1.0f;
    // Copies the bit pattern of 1.0f into the word; a plain assignment would convert it to the
    // integer 1.
    memcpy(&words[1], &one, 4);
    renderer_register_default_block(r, "_JxAoInput", words, 48);
    memset(words, 0, sizeof words);
    words[0] = minus_one;
    renderer_register_default_block(r, "_JxAmbientInput", words, 32);
    memset(words, 0, sizeof words);
    renderer_register_default_block(r, "_JxFogInput", words, 112);
    // Sized for the largest all-zero block, _JxProbes at the end of this function; the smaller
    // ones read only the front of it.
    u8 *zeros = (u8 *)block_storage(r, 6176);
    renderer_register_default_block(r, "_JxClouds", zeros, 448);
    renderer_register_default_block(r, "_JxCloudShadow", zeros, 48);
    renderer_register_default_block(r, "_JxReflectionInput", zeros, 32);
    // Not a member of _JxLighting, and neither is _JxProbes, so registering these two also
    // declares them as frame uniform blocks of their own.
    renderer_register_default_block(r, "_JxWaterInput", zeros, 192);
    renderer_register_default_block(r, "_JxAerialPerspective", zeros, 32);
    renderer_register_default_block(r, "_JxClusters", zeros, 48);
    renderer_register_default_block(r, "_JxDecals", zeros, 32);
    renderer_register_default_block(r, "_JxExposureInput", zeros, 16);
    // The array is all zeros since the last memset, so this block differs from zero only in the
    // word at byte 16. The word is cleared again afterwards because the next blocks mark a
    // different one.
    words[4] = minus_one;
    renderer_register_default_block(r, "_JxBloomInput", words, 32);
    words[4] = 0;
    words[1] = minus_one;
    // This block and the next share the same 16 bytes, marked in the word at byte 4.
    renderer_register_default_block(r, "_JxLensFlareInput", words, 16);
    renderer_register_default_block(r, "_JxGodRaysInput", words, 16);
    words[1] = 0;
    // Byte 348 is word 87, inside the 96 words of the scratch array.
    words[348 / 4] = minus_one;
    renderer_register_default_block(r, "_JxShadowInput", words, 384);
    renderer_register_default_block(r, "_JxProbes", zeros, 6176);
}

void renderer_init_uniform_blocks(RendererState *r)
{
    r->blocks = (RendererBlockRecord *)renderer_grow_array(&r->allocator, nullptr, &r->block_capacity, 8, 0,
                                                           sizeof(RendererBlockRecord));
    // Must come before the default blocks are registered: registering asks lighting_member, and
    // without the hashes every member of _JxLighting would be declared as a separate frame uniform
    // block.
    for (u32 i = 0; i < RENDERER_LIGHTING_MEMBER_COUNT; i++) r->lighting_hashes[i] = fnv1a32(k_lighting_names[i]);
    r->lighting_dirty = 1;

    renderer_register_lighting_blocks(r);

    u8 neutral[256] = {};
    GpuBufferDesc bd{};
    bd.type = GPU_BUFFER_STORAGE;
    bd.size = sizeof neutral;
    bd.stride = 4;
    bd.data = neutral;
    bd.label = "renderer: neutral storage block";
    // One buffer stands in for all the neutral names, so nothing may write to it for the sake of a
    // single name.
    r->neutral_storage = gpu_make_buffer(&bd);
    for (u32 i = 0; i < RENDERER_NEUTRAL_STORAGE_NAMES; i++) {
        r->neutral_storage_hashes[i] = fnv1a32(k_neutral_storage_names[i]);
    }
}

// ---- Publishing and requirements. ----

void renderer_feature_publish(RendererState *r, RendererFeatureHandle handle, const char *output_name,
                              GpuTexture texture)
{
    JX_ASSERTF(!r->features.in_draw || r->features.current_feature != RENDERER_NO_FEATURE,
               "assert triggered: renderer_feature_publish: during draw_frame only from a record fn");
    RendererFeatureEntry *e = renderer_feature_entry(r, handle);
    if (!e) return;
    u32 hash = fnv1a32(output_name);
    // Only outputs the feature has declared can be published, and publishing again replaces the
    // earlier texture. A stale handle has already returned above without a log line, while an
    // unknown name is logged below.
    for (u32 i = 0; i < e->output_count; i++) {
        if (e->outputs[i].hash == hash) {
            e->outputs[i].published = texture;
            return;
        }
    }
    JX_LOG_ERROR("rendering", "renderer_feature_publish: feature % declares no output %", e->name, output_name);
}

// Keeps the first name seen for a hash; later calls with the same hash change nothing.
void renderer_note_block_name(RendererState *r, u32 hash, const char *name)
{
    for (u32 i = 0; i < r->block_name_count; i++) {
        if (r->block_names[i].hash == hash) return;
    }
    r->block_names = (RendererBlockName *)renderer_grow_array(&r->allocator, r->block_names, &r->block_name_capacity,
                                                              r->block_name_count + 1, 0, sizeof(RendererBlockName));
    u64 len = strlen(name);
    // The copy includes the terminator and makes the table independent of the caller's string.
    char *copy = (char *)r->allocator.alloc(r->allocator.user, len + 1, 1, 0);
    memcpy(copy, name, len + 1);
    r->block_names[r->block_name_count++] = RendererBlockName{hash, copy};
}

void renderer_feature_publish_buffer(RendererState *r, RendererFeatureHandle handle, const char *block_name,
                                     GpuBuffer buffer)
{
    RendererFeatureEntry *e = renderer_feature_entry(r, handle);
    if (!e) return;
    u32 hash = fnv1a32(block_name);
    for (u32 i = 0; i < e->buffer_count; i++) {
        if (e->buffers[i].hash == hash) {
            e->buffers[i].buffer = buffer;
            return;
        }
    }
    // Tested only after the search for an existing entry, so a feature that has used up its
    // entries can still replace the buffers it already publishes.
    if (e->buffer_count == RENDERER_MAX_FEATURE_BUFFERS) {
        JX_LOG_ERROR("rendering", "renderer_feature_publish_buffer: feature % publishes more than % buffers", e->name,
                     (u32)RENDERER_MAX_FEATURE_BUFFERS);
        return;
    }
    e->buffers[e->buffer_count++] = RendererPublishedBuffer{hash, buffer};
    renderer_note_block_name(r, hash, block_name);
}

// Looks through the features in slot order, so the lowest slot wins when two publish the same
// name. Then come the neutral names, and a null buffer for any other hash.
GpuBuffer renderer_find_published_buffer(RendererState *r, u32 hash)
{
    const RendererFeatureRegistry *reg = &r->features;
    for (u32 slot = 0; slot < reg->count; slot++) {
        const RendererFeatureEntry *e = &reg->entries[slot];
        for (u32 i = 0; e->in_use && i < e->buffer_count; i++) {
            // An entry whose handle has generation 0 is passed over, so publishing a null buffer
            // lets the search go on to other features and the neutral buffer.
            if (e->buffers[i].hash == hash && gpu_handle_generation(e->buffers[i].buffer.id)) return e->buffers[i].buffer;
        }
    }
    for (u32 i = 0; i < RENDERER_NEUTRAL_STORAGE_NAMES; i++) {
        if (r->neutral_storage_hashes[i] == hash) return r->neutral_storage;
    }
    return GpuBuffer{0};
}

void renderer_feature_require(RendererState *r, RendererFeatureHandle handle, const GpuPipeline *pipelines, u32 count,
                              const GpuComputePipeline *compute, u32 compute_count)
{
    JX_ASSERTF(!r->features.in_draw, "assert triggered: renderer_feature_require: must not be called during draw_frame");
    JX_ASSERTF(count <= RENDERER_MAX_REQUIRED_PIPELINES && compute_count <= RENDERER_MAX_REQUIRED_PIPELINES,
               "assert triggered: renderer_feature_require: at most % pipelines of each kind",
               (u32)RENDERER_MAX_REQUIRED_PIPELINES);
    RendererFeatureEntry *e = renderer_feature_entry(r, handle);
    if (!e) return;
    // Only the pointers are kept, so the arrays must outlive the requirement.
    // renderer_pipelines_ready reads them anew on each call and therefore sees handles the feature
    // changes later. A new call replaces both lists, and a null array counts as empty whatever its
    // count says.
    e->required_pipelines = pipelines;
    e->required_pipeline_count = pipelines ? count : 0;
    e->required_compute = compute;
    e->required_compute_count = compute ? compute_count : 0;
    // Takes the feature back into the readiness check, which skips disabled ones.
    e->disabled = 0;
}

void renderer_sample_count_wait(RendererState *r, GpuPipeline pipeline)
{
    if (!r->sample_prepare_active) {
        JX_LOG_ERROR("rendering", "renderer_sample_count_wait: only from a RendererSampleCountFn PREPARE; ignored");
        return;
    }
    // A null handle names no pipeline, so there is nothing to wait for.
    if (!gpu_handle_generation(pipeline.id)) return;
    r->sample_wait = (GpuPipeline *)renderer_grow_array(&r->allocator, r->sample_wait, &r->sample_wait_capacity,
                                                        r->sample_wait_count + 1, 0, sizeof(GpuPipeline));
    r->sample_wait[r->sample_wait_count++] = pipeline;
}

// ---- Named uniform blocks. ----

void renderer_set_uniforms(RendererState *r, RendererFeatureHandle handle, const char *block_name, const void *data,
                           u32 size)
{
    RendererFeatureEntry *e = renderer_feature_entry(r, handle);
    if (!e) {
        JX_LOG_ERROR("rendering", "renderer_set_uniforms: stale feature handle for block %", block_name);
        return;
    }
    // The low 16 bits of a handle hold the slot plus one: a low part of 3 is slot 2. The lookup
    // above has already turned away stale handles.
    u32 slot = (handle & 0xffff) - 1;
    u32 hash = fnv1a32(block_name);
    i32 member = lighting_member(r, hash);
    // Smaller data is accepted, larger is not, because it would run into the next member: 48 bytes
    // for _JxDecals are refused, as the member has 32.
    if (member >= 0 && k_lighting_sizes[member] < size) {
        JX_LOG_ERROR("rendering", "renderer_set_uniforms: % is % bytes in _JxLighting, set with %", block_name,
                     k_lighting_sizes[member], size);
        return;
    }
    RendererBlockRecord *b = find_block(r, hash);
    // The first feature to set an unowned block takes it over. Any other feature is refused until
    // renderer_release_feature_blocks gives the block up.
    if (b && b->owner != RENDERER_UNOWNED && b->owner != slot) {
        JX_LOG_ERROR("rendering", "renderer_set_uniforms: block % belongs to feature %, not %", block_name,
                     r->features.entries[b->owner].name, e->name);
        return;
    }
    if (!b) {
        b = append_block(r, hash);
        // Members of _JxLighting travel inside that block and need no declaration of their own.
        if (member < 0) gpu_register_frame_uniform_block(hash, size);
    }
    // Makes the next renderer_lighting_uniforms call build and upload the block again, even within
    // the same frame.
    if (member >= 0) r->lighting_dirty = 1;
    // Storage grows but never shrinks. Setting 16 bytes of a 48-byte block replaces the first 16
    // and leaves the other 32 as they were, with the size still 48.
    if (b->size < size) {
        void *grown = block_storage(r, size);
        if (b->data) memcpy(grown, b->data, b->size);
        b->data = grown;
        b->size = size;
    }
    b->owner = slot;
    copy_name(b->name, sizeof b->name, block_name);
    // With a size of 0 data may be null; the call then only claims the block.
    if (size) memcpy(b->data, data, size);
}

// Keeps two copies of the bytes: data, which a feature may overwrite, and default_data, which is
// read while the owner is inactive and copied back once the owner is released.
void renderer_register_default_block(RendererState *r, const char *name, const void *data, u32 size)
{
    u32 hash = fnv1a32(name);
    RendererBlockRecord *b = append_block(r, hash);
    b->size = size;
    b->owner = RENDERER_UNOWNED;
    b->data = block_storage(r, size);
    b->default_data = block_storage(r, size);
    b->default_size = size;
    memcpy(b->data, data, size);
    memcpy(b->default_data, data, size);
    copy_name(b->name, sizeof b->name, name);
    if (lighting_member(r, hash) >= 0) r->lighting_dirty = 1;
    else gpu_register_frame_uniform_block(hash, size);
}

// Returns a record with at least size bytes for a block that a pipeline declares. Use the pointer
// before the next append_block, which may move the records.
RendererBlockRecord *renderer_named_uniform_block(RendererState *r, u32 hash, u32 size)
{
    RendererBlockRecord *b = find_block(r, hash);
    if (b && b->size >= size) return b;
    if (b) {
        // A block some feature has set must cover what the pipeline declares; enlarging it here
        // would hand the shader bytes that the feature never wrote.
        JX_ASSERTF(b->owner == RENDERER_UNOWNED,
                   "assert triggered: renderer: named uniform block % set with % bytes, pipeline declares %", b->name,
                   b->size, size);
        b->data = block_storage(r, size);
        b->size = size;
        return b;
    }
    // The record appended below is found by later lookups, so the warning does not repeat for each
    // draw that uses the block.
    JX_LOG_WARN("rendering", "renderer: uniform block (name hash %) is declared by a pipeline but no feature sets it: "
                             "bound as zeros",
                hash);
    b = append_block(r, hash);
    b->owner = RENDERER_UNOWNED;
    b->data = block_storage(r, size);
    b->size = size;
    return b;
}

const void *renderer_block_bytes(RendererState *r, const RendererBlockRecord *b, u32 *size)
{
    // An inactive owner's bytes stay in data, so its last values count again as soon as it is
    // active. A block without a default is read from data even while its owner is inactive.
    bool owner_inactive = b->owner != RENDERER_UNOWNED && !r->features.entries[b->owner].active;
    if (b->default_data && owner_inactive) {
        *size = b->default_size;
        return b->default_data;
    }
    *size = b->size;
    return b->data;
}

// Blocks with a default return to it and become free for another feature; blocks without one are
// removed. The slot can then be reused without the next feature inheriting anything.
void renderer_release_feature_blocks(RendererState *r, u32 slot)
{
    for (u32 i = 0; i < r->block_count;) {
        RendererBlockRecord *b = &r->blocks[i];
        if (b->owner != slot) {
            i++;
            continue;
        }
        if (b->default_data) {
            // Storage a feature grew keeps no bytes of the feature past the default's.
            memcpy(b->data, b->default_data, b->default_size);
            // The size cannot be negative here, since a block starts at its default size and is
            // only ever enlarged.
            memset((u8 *)b->data + b->default_size, 0, b->size - b->default_size);
            b->owner = RENDERER_UNOWNED;
            i++;
            continue;
        }
        // Fills the gap with the last record and leaves i alone, so that the moved record is
        // examined too. With 3 records and a removal at 0, record 2 moves to 0 and the loop looks
        // at 0 again. Record order is not kept.
        r->blocks[i] = r->blocks[--r->block_count];
    }
}

// ---- Roles. ----

void renderer_set_jitter_source(RendererState *r, RendererFeatureHandle handle, RendererJitterFn fn, void *user)
{
    assert_outside_draw(r, "renderer_set_jitter_source");
    if (!renderer_feature_entry(r, handle)) {
        JX_LOG_ERROR("rendering", "renderer_set_jitter_source: stale feature handle");
        return;
    }
    r->jitter_fn = fn;
    r->jitter_user = user;
    r->jitter_owner = handle;
    // Has to follow the assignment, because the bias depends on whether a jitter function is set.
    renderer_update_mip_bias(r);
}

void renderer_set_main_light_source(RendererState *r, RendererFeatureHandle handle, RendererMainLightFn fn, void *user)
{
    assert_outside_draw(r, "renderer_set_main_light_source");
    // Handle 0 is refused on its own, so it can never match a lookup that yields 0.
    if (!handle || renderer_find_lighting_provider(r, RENDERER_LIGHTING_SLOT_MAIN_LIGHT) != handle) {
        JX_LOG_ERROR("rendering", "renderer_set_main_light_source: the feature does not provide the MAIN_LIGHT slot");
        return;
    }
    r->main_light_fn = fn;
    r->main_light_user = user;
    r->main_light_owner = handle;
}

void renderer_set_shadow_provider(RendererState *r, RendererFeatureHandle handle, const RendererShadowProvider *p)
{
    assert_outside_draw(r, "renderer_set_shadow_provider");
    const RendererFeatureEntry *e = renderer_feature_entry(r, handle);
    // lighting_slots is a bit mask with one bit for each lighting slot.
    bool provides = e && (e->lighting_slots & (1u << RENDERER_LIGHTING_SLOT_SHADOW));
    if (!r->shadows_enabled || !provides || !p || !p->fit || !p->apply || p->view_count < 1 || p->view_count > 4) {
        JX_LOG_ERROR("rendering",
                     "renderer_set_shadow_provider: needs shadows_enabled, a live feature providing SHADOW, fit, "
                     "apply and 1..% views",
                     4);
        return;
    }
    // The first accepted provider fixes the depth format and the largest view count. If it came
    // with 3 views, a later one may bring 1 to 3 in the same format, but not 4, and the recorded
    // count stays 3.
    if (r->shadow_shape_fixed && (p->depth_format != r->shadow_depth_format || p->view_count > r->shadow_view_count)) {
        JX_LOG_ERROR("rendering",
                     "renderer_set_shadow_provider: % must match the atlas format and fit the % views the caster "
                     "buffers were sized for",
                     e->name, r->shadow_view_count);
        return;
    }
    if (!r->shadow_shape_fixed) {
        r->shadow_shape_fixed = 1;
        r->shadow_depth_format = p->depth_format;
        r->shadow_view_count = p->view_count;
    }
    // The struct is copied, so p may be temporary, but whatever it points to must stay alive.
    r->shadow_provider = *p;
    r->shadow_owner = handle;
}

// ---- Scene setters. ----

void renderer_set_directional_lights(RendererState *r, const RendererDirectionalLight *lights, u32 count)
{
    JX_ASSERTF(count <= RENDERER_MAX_DIRECTIONAL_LIGHTS, "assert triggered: max 4 directional lights, got %", count);
    // Clears all entries, so lights beyond the new count keep nothing of the previous call.
    memset(r->lights, 0, sizeof r->lights);
    r->shadow_light_index = -1;
    for (u32 i = 0; i < count; i++) {
        RendererDirLightState *l = &r->lights[i];
        l->direction = lights[i].direction;
        l->color = srgb_to_linear3(lights[i].color);
        l->intensity = lights[i].intensity;
        // Starts as the light's plain colour, which renderer_main_light_exposed returns until
        // lit_color is written again.
        l->lit_color = l->color;
        l->lit_intensity = 0.0f;
        // Only the first casting light gets the shadows: cast flags 0, 1, 1 choose index 1. The
        // index is recorded even with shadows disabled; only the parameters depend on
        // shadows_enabled.
        if (lights[i].cast_shadows && r->shadow_light_index < 0) {
            r->shadow_light_index = (i32)i;
            if (r->shadows_enabled) {
                r->shadow_light_params[0] = lights[i].shadow_strength;
                r->shadow_light_params[1] = lights[i].shadow_bias;
                r->shadow_light_params[2] = lights[i].shadow_normal_bias;
                r->shadow_sun_size_deg = lights[i].source_angle_deg;
                renderer_shadows_set_light_params(r, lights[i].shadow_strength, lights[i].shadow_bias,
                                                  lights[i].shadow_normal_bias);
                renderer_shadows_set_sun_size(r, lights[i].source_angle_deg);
            }
        }
    }
    r->light_count = count;
    r->scene_params_dirty = 1;
}

void renderer_set_scene_settings(RendererState *r, const RendererSceneSettings *s)
{
    r->ambient_color = srgb_to_linear3(s->ambient);
    r->ambient_intensity = s->ambient_intensity;
    r->scene_params_dirty = 1;
    // The stored copy holds linear colours with their alpha unchanged, while the caller's struct
    // keeps its sRGB values.
    RendererSceneSettings kept = *s;
    v3 shadow = srgb_to_linear3(s->shadow_color);
    kept.ambient = v4{r->ambient_color.x, r->ambient_color.y, r->ambient_color.z, s->ambient.w};
    kept.shadow_color = v4{shadow.x, shadow.y, shadow.z, s->shadow_color.w};
    if (!r->shadows_enabled) {
        // Only the sky's environment is taken without the shadows effect.
        const RendererSceneSettings &old = r->scene_settings;
        // old refers to the stored settings themselves, so these copies must be made before kept
        // is written over them below.
        memcpy(kept.shadow_cascade_splits, old.shadow_cascade_splits, sizeof kept.shadow_cascade_splits);
        kept.shadow_color = old.shadow_color;
        kept.shadow_cascade_count = old.shadow_cascade_count;
        kept.max_shadow_distance = old.max_shadow_distance;
        kept.shadow_filter = old.shadow_filter;
        kept.shadow_fit_bounds = old.shadow_fit_bounds;
    } else if (!s->shadow_filter) {
        // A filter of 0 means no change: the stored one is carried over, and the shadows are not
        // told of a new filter further down.
        kept.shadow_filter = r->scene_settings.shadow_filter;
    }
    r->scene_settings = kept;
    // Specular follows env_intensity unless the settings ask for an override with a value of their
    // own.
    renderer_sky_set_environment_map(r, s->env_cubemap, s->env_intensity,
                                     s->env_specular_override ? s->env_specular_intensity : s->env_intensity,
                                     s->skybox_intensity);
    if (r->shadows_enabled) {
        if (s->shadow_filter) renderer_shadows_set_filter(r, (i32)s->shadow_filter);
        renderer_shadows_set_fit_bounds(r, &s->shadow_fit_bounds);
        // This colour is already linear; only its alpha comes straight from the settings.
        const ColorF32 color{shadow.x, shadow.y, shadow.z, s->shadow_color.w};
        const v3 fractions{s->shadow_cascade_splits[0], s->shadow_cascade_splits[1], s->shadow_cascade_splits[2]};
        renderer_shadows_set_cascades(r, &color, s->shadow_cascade_count, &fractions, s->max_shadow_distance);
    }
}

u32 renderer_set_exposure_ev100(RendererState *r, f32 ev100)
{
    assert_outside_draw(r, "renderer_set_exposure_ev100");
    // Only the EV value is stored here; r->exposure, which the accessors multiply by, does not
    // change in this call.
    r->ev100 = ev100;
    return 1;
}

u32 renderer_set_scene_color_copy(RendererState *r, u32 on)
{
    assert_outside_draw(r, "renderer_set_scene_color_copy");
    r->scene_color_copy = on;
    return 1;
}

void renderer_set_debug_view(RendererState *r, GpuTexture texture)
{
    JX_ASSERTF(r->features.in_draw, "assert triggered: renderer_set_debug_view: call it from a record fn");
    r->debug_view = texture;
}

void renderer_update_mip_bias(RendererState *r)
{
    // Output size in physical pixels. Rendering 960 wide for an output of 1920 gives a ratio of
    // 0.5 and a bias of -1; at or above output size the bias stays 0. A jitter source adds the
    // configured bias, or without one -0.5 when the hardware upscaler is active, making -1.5 in
    // this example.
    u32 output = (u32)((f32)r->output_width * r->pixel_ratio);
    f32 bias = 0.0f;
    // Either width can be 0; that would mean a division by zero or the logarithm of zero.
    if (output && r->render_width) {
        f32 ratio = (f32)r->render_width / (f32)output;
        if (ratio < 1.0f) bias = log2f(ratio);
    }
    // Sharper sampling pays off only where the hardware upscaler reconstructs the detail.
    if (r->jitter_fn) bias += r->rperf_mip_bias_set ? r->rperf_mip_bias : (renderer_temporal_hardware_active(r) ? -0.5f : 0.0f);
    // Marks the scene record dirty only on a real change, so calling this repeatedly costs no
    // extra upload.
    if (bias != r->scene_params.lod_bias) {
        r->scene_params.lod_bias = bias;
        r->scene_params_dirty = 1;
    }
}

// ---- Accessors. ----

v3 renderer_ambient_color(RendererState *r)
{
    // Exposure is already included, so the caller must not apply it again.
    f32 k = r->ambient_intensity * r->exposure;
    return v3{r->ambient_color.x * k, r->ambient_color.y * k, r->ambient_color.z * k};
}

RendererMainLight renderer_main_light(RendererState *r)
{
    // Without lights the result is all zeros, and its first member, 1 otherwise, tells the two
    // apart. The main light is entry 0, which need not be the one that casts shadows.
    if (!r->light_count) return RendererMainLight{};
    const RendererDirLightState &l = r->lights[0];
    return RendererMainLight{1, l.direction, l.color, l.intensity};
}

RendererMainLight renderer_main_light_exposed(RendererState *r)
{
    if (!r->light_count) return RendererMainLight{};
    const RendererDirLightState &l = r->lights[0];
    // Unlike renderer_main_light, this returns lit_color and an intensity multiplied by the
    // exposure.
    return RendererMainLight{1, l.direction, l.lit_color, l.intensity * r->exposure};
}

u32 renderer_pipeline_usable(GpuPipeline pipeline)
{
    // A null handle counts as usable, since there is nothing to wait for. Only status 1 passes
    // otherwise, so a pipeline that failed is as unusable as one still compiling.
    return gpu_handle_generation(pipeline.id) == 0 || gpu_pipeline_status(pipeline) == 1;
}

f32 renderer_exposure(RendererState *r) { return r->exposure; }

u32 renderer_layered_view_count(RendererState *r)
{
    // The condition covers both tests: 2 views give 2 unless the internal output mode is 1, and a
    // single view gives 0, not 1.
    return r->view_count >= 2 && r->internal_output_mode != 1 ? r->view_count : 0;
}

u32 renderer_texture_view_dim(RendererState *r) { return renderer_layered_view_count(r) ? 2 : 0; }

GpuTexture renderer_shadow_depth_texture(RendererState *r)
{
    // Until a provider has been accepted there is no atlas to ask for its depth.
    if (!r->shadows_enabled || !r->shadow_owner) return GpuTexture{0};
    return gpu_get_render_target_depth(r->shadow_provider.atlas);
}

u32 renderer_has_jitter_source(RendererState *r) { return r->jitter_fn != nullptr; }

const RendererView *renderer_main_view(RendererState *r) { return &r->main_view; }

const Camera *renderer_stereo_view(RendererState *r, u32 i)
{
    // Null for a single view as well as for an index out of range, so callers must check the
    // result.
    return r->view_count >= 2 && i < r->view_count && i < RENDERER_MAX_VIEWS ? &r->eye_cameras[i] : nullptr;
}

u32 renderer_view_count(RendererState *r) { return r->view_count; }

v2 renderer_current_jitter(RendererState *r) { return r->jitter; }

u32 renderer_alpha_coverage_mode(RendererState *r) { return r->alpha_coverage; }

u32 renderer_motion_vectors_enabled(RendererState *r) { return r->motion_vectors_enabled; }

u32 renderer_target_lacks_depth(GpuRenderTarget target)
{
    // A null target returns 0: it is not reported as lacking depth.
    return gpu_handle_generation(target.id) != 0 &&
           gpu_handle_generation(gpu_get_render_target_depth(target).id) == 0;
}

u32 renderer_stereo_output_has_depth(RendererState *r)
{
    return r->view_count >= 2 && r->internal_output_mode != 1 &&
           gpu_get_render_target_info(r->output_target).has_depth;
}

// Direct output takes precedence over the internal mode.
u32 renderer_output_mode(RendererState *r) { return r->direct_output ? 2 : r->internal_output_mode; }

u32 renderer_gbuffer_enabled(RendererState *r) { return r->gbuffer_enabled; }

f32 renderer_render_scale(RendererState *r) { return r->render_scale; }

u32 renderer_taau_enabled(RendererState *r) { return r->taau_enabled; }

u32 renderer_view_modes_enabled(RendererState *r) { return r->view_modes_enabled; }

// A size marked dirty is recomputed on the first query outside the draw and outside a quality
// change (those recompute it themselves once they end).
static void settle_render_size(RendererState *r)
{
    RendererOutputState *o = r->output;
    if (!o || !o->size_dirty || r->features.in_draw || r->quality_hold || !r->render_size_update) return;
    // Cleared before the callback, so a size query made from inside it does not start the update
    // again.
    o->size_dirty = 0;
    r->render_size_update(r);
}

void renderer_get_render_size(RendererState *r, u32 *width, u32 *height)
{
    settle_render_size(r);
    if (width) *width = r->render_width;
    if (height) *height = r->render_height;
}

void renderer_post_size_of(const RendererState *r, u32 *width, u32 *height)
{
    // Post effects run at render size, except with TAAU upscaling, where they run at output size:
    // 1280 by 720 at a pixel ratio of 1.5 gives 1920 by 1080. This function does not settle a
    // dirty size; renderer_get_post_size does that first.
    u32 w = r->render_width, h = r->render_height;
    if (r->taau_enabled && r->output && r->output->upscale) {
        w = (u32)((f32)r->output_width * r->pixel_ratio);
        h = (u32)((f32)r->output_height * r->pixel_ratio);
    }
    if (width) *width = w;
    if (height) *height = h;
}

void renderer_get_post_size(RendererState *r, u32 *width, u32 *height)
{
    settle_render_size(r);
    renderer_post_size_of(r, width, height);
}

const RendererShadowCascades *renderer_shadow_cascades(RendererState *r)
{
    // Null until the prepare state exists; the pointer leads into that state and lives no longer
    // than it does.
    return r->prepare ? &r->prepare->cascades : nullptr;
}

// ---- Pipelines ready. ----

static bool compiling(GpuPipeline p) { return gpu_handle_generation(p.id) != 0 && gpu_pipeline_status(p) == 0; }

static bool variants_compiling(const MaterialPipelineOverride *v, u32 count)
{
    for (u32 i = 0; i < count; i++) {
        if (compiling(v[i].pipeline)) return true;
    }
    return false;
}

u32 renderer_pipelines_ready(RendererState *r)
{
    const RendererOutputState *o = r->output;
    if (o) {
        // These must be absent or ready, so a failed one keeps the answer at 0, whereas a failed
        // material pipeline further down does not.
        const GpuPipeline own[] = {o->depth_prepass_pipeline, o->blit_simple,          o->final_rcas,
                                   o->shadow_pipelines[0],    o->shadow_pipelines[1],  o->shadow_pipelines[2],
                                   o->motion_vectors};
        for (GpuPipeline p : own) {
            if (!renderer_pipeline_usable(p)) return 0;
        }
    }
    if (r->grade && gpu_handle_generation(r->grade->bake.id) && gpu_compute_pipeline_status(r->grade->bake) != 1) return 0;
    const RendererFinalState *fp = r->final_pass;
    if (fp) {
        for (u32 i = 0; i < fp->output_variant_count; i++) {
            if (!renderer_pipeline_usable(fp->output_variants[i].pipeline)) return 0;
        }
        for (u32 i = 0; i < fp->upscaler_count; i++) {
            if (!renderer_pipeline_usable(fp->upscalers[i].pipeline)) return 0;
        }
    }
    // Material pipelines and their pass variants: a failed one is done.
    if (const RendererMaterialState *ms = r->materials) {
        for (u32 i = 0; i < ms->pipeline_count; i++) {
            const MaterialPipelineRecord *p = &ms->pipelines[i];
            if (compiling(p->pipeline) || variants_compiling(p->overrides, p->override_count) ||
                variants_compiling(p->view_variants, p->view_variant_count)) {
                return 0;
            }
        }
    }
    if (variants_compiling(r->depth_variants, r->depth_variant_count)) return 0;
    if (r->view_pass && variants_compiling(r->view_pass->depth_variants, r->view_pass->depth_variant_count)) return 0;
    const RendererFeatureRegistry *reg = &r->features;
    for (u32 slot = 0; slot < reg->count; slot++) {
        const RendererFeatureEntry *e = &reg->entries[slot];
        if (!e->in_use || e->disabled) continue;
        // A feature with a quality change still pending holds readiness back even if its pipelines
        // are done.
        if (e->quality_pending) return 0;
        for (u32 i = 0; i < e->required_pipeline_count; i++) {
            // Stricter than the material check: only status 1 will do, so a required pipeline that
            // failed keeps the answer at 0 until its feature is disabled or requires something
            // else.
            if (gpu_pipeline_status(e->required_pipelines[i]) != 1) return 0;
        }
        for (u32 i = 0; i < e->required_compute_count; i++) {
            if (gpu_compute_pipeline_status(e->required_compute[i]) != 1) return 0;
        }
    }
    return 1;
}

// ---- Per-frame uniform blocks. ----

// One view's slices of the per-view record over the shared scene record.
static void apply_view_params(u8 *dst, const RendererViewParams *v)
{
    // The source is packed without gaps, 256 + 12 + 8 + 64 + 224 = 564 bytes, while the targets
    // are spread over the scene record. Bytes between the targets, such as 268 to 315, keep the
    // shared values. A change to either layout has to be carried into these numbers.
    const u8 *src = (const u8 *)v;
    memcpy(dst, src, 256);
    memcpy(dst + 256, src + 256, 12);
    memcpy(dst + 316, src + 268, 8);
    memcpy(dst + 368, src + 276, 64);
    memcpy(dst + 656, src + 340, 224);
}

GpuUniformAlloc renderer_scene_params(RendererState *r)
{
    // An upload is reused only within the frame that made it; a new frame needs a new one even if
    // nothing changed.
    if (!r->scene_params_dirty && r->scene_alloc.size && r->scene_alloc.frame_index == gpu_get_frame_index()) {
        return r->scene_alloc;
    }
    u32 views = r->view_count > 1 ? r->view_count : 1;
    // Bounds the reads from view_params as well as the size of the upload. The records lie back to
    // back, so view v starts at v * SCENE_PARAMS_SIZE.
    if (views > RENDERER_MAX_VIEWS) views = RENDERER_MAX_VIEWS;
    void *cpu = nullptr;
    r->scene_alloc = gpu_upload_uniforms(views * SCENE_PARAMS_SIZE, &cpu);
    // When the upload gives no memory, the dirty flag stays as it was.
    if (cpu) {
        for (u32 v = 0; v < views; v++) {
            u8 *dst = (u8 *)cpu + v * SCENE_PARAMS_SIZE;
            memcpy(dst, &r->scene_params, SCENE_PARAMS_SIZE);
            // A single view takes its values from the shared record, which is then uploaded as it
            // is.
            if (views >= 2) apply_view_params(dst, &r->view_params[v]);
        }
        r->scene_params_dirty = 0;
    }
    return r->scene_alloc;
}

GpuUniformAlloc renderer_lighting_uniforms(RendererState *r)
{
    if (!r->lighting_dirty && r->lighting_alloc.size && r->lighting_alloc.frame_index == gpu_get_frame_index()) {
        return r->lighting_alloc;
    }
    // Members without a record, or with one shorter than the member, read as zeros past what is
    // copied.
    memset(&r->lighting, 0, sizeof r->lighting);
    u8 *block = (u8 *)&r->lighting;
    for (u32 i = 0; i < r->block_count; i++) {
        const RendererBlockRecord *b = &r->blocks[i];
        i32 m = lighting_member(r, b->hash);
        if (m < 0) continue;
        u32 size = 0;
        const void *src = renderer_block_bytes(r, b, &size);
        // A record can be longer than its member, because renderer_named_uniform_block may enlarge
        // it. For _JxDecals at 192, 32 bytes at most are copied, so _JxAmbientInput at 224 is not
        // overwritten.
        u32 n = size < k_lighting_sizes[m] ? size : k_lighting_sizes[m];
        if (n) memcpy(block + k_lighting_offsets[m], src, n);
    }
    void *cpu = nullptr;
    r->lighting_alloc = gpu_upload_uniforms(sizeof(JxLighting), &cpu);
    // Clears the flag only once the bytes are really in the upload.
    if (cpu) {
        memcpy(cpu, &r->lighting, sizeof(JxLighting));
        r->lighting_dirty = 0;
    }
    return r->lighting_alloc;
}
