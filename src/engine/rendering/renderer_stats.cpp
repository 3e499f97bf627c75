// renderer_stats.cpp: the "rperf" command and the renderer's statistics read-outs.
#include "engine/rendering/renderer_stats.h"

#include "engine/rendering/geometry.h"
#include "engine/rendering/material.h"
#include "engine/rendering/render_effects.h"
#include "engine/rendering/renderer_frame.h"
#include "engine/rendering/renderer_models.h"
#include "engine/rendering/renderer_output.h"
#include "engine/rendering/renderer_quality.h"
#include "entrypoint/jx_engine.h"
#include "lib/offset_allocator.h"
#include "lib/string.h"
#include "lib/thread_context.h"
#include "os/os_log.h"

#include <string.h>

// ---- Setters and read-outs. ----

const RendererFrameStats *renderer_frame_stats(RendererState *r) { return &r->frame_stats; }

// Fills the caller's struct and returns the same pointer. Without a geometry pool every figure is
// zero.
RendererGeometryStats *renderer_geometry_stats(RendererGeometryStats *out, RendererState *r)
{
    *out = RendererGeometryStats{};
    // The renderer's own pool comes first, then the one held by its models; either may be absent.
    GeometryPool *g = r->geometry ? r->geometry : r->models ? r->models->geometry : nullptr;
    if (!g) return out;
    // An allocator that has no ranges yet leaves its free figure at zero.
    if (g->vertices.ranges) out->vertex_free = (u32)oa_storage_report(g->vertices.ranges);
    if (g->indices.ranges) out->index_free = (u32)oa_storage_report(g->indices.ranges);
    out->pending_frees = g->frees.count;
    out->blob_count = g->blob_count;
    // Vertex figures count 4-byte words and index figures 2-byte units, so 1000 of each in use
    // reads as 4000 and 2000 bytes. The widening comes before the multiply, so the product is
    // formed in 64 bits.
    out->vertex_size_0 = (u64)g->vertices.in_use * 4;
    out->index_size_0 = (u64)g->indices.in_use * 2;
    out->vertex_size_1 = (u64)g->vertices.high_water * 4;
    out->index_size_1 = (u64)g->indices.high_water * 2;
    out->ranges = g->vertices.live_ranges;
    return out;
}

void renderer_mark_size_dirty(RendererState *r) { r->output->size_dirty = 1; }

void renderer_set_temporal_mip_bias(RendererState *r, f32 bias)
{
    // Zero passes this test and is a valid setting.
    if (bias > 0.0f) {
        JX_LOG_ERROR("rendering", "renderer_set_temporal_mip_bias: % is positive; the temporal bias only sharpens", bias);
        return;
    }
    r->rperf_mip_bias = bias;
    // The flag tells an explicit bias of zero from one that was not set. Both fields are written
    // before the update call so that it sees the new setting.
    r->rperf_mip_bias_set = 1;
    renderer_update_mip_bias(r);
}

void renderer_set_lod_fade(RendererState *r, RendererQuality level, u32 on)
{
    JX_ASSERTF(is_main_thread() && !r->features.in_draw,
               "assert triggered: renderer_set_lod_fade: main thread, outside draw_frame");
    // The unsigned cast lets one comparison reject negative levels as well as those past the end;
    // such a level is ignored.
    if ((u32)level < RENDERER_QUALITY_COUNT) r->lod_fade[level] = on;
}

// Counts an id at its first appearance by searching the records before it: ids 7, 9, 7 give 2. The
// work can grow with the square of the record count, which suits an occasional read-out better
// than a per-frame call.
u32 renderer_distinct_binding_sets(RendererState *r)
{
    RendererMaterialState *ms = r->materials;
    if (!ms) return 0;
    u32 distinct = 0;
    for (u32 i = 0; i < ms->records.count; i++) {
        const u64 id = ms->records.items[i].ext_binding_id;
        bool seen = false;
        for (u32 k = 0; k < i && !seen; k++) seen = ms->records.items[k].ext_binding_id == id;
        distinct += seen ? 0 : 1;
    }
    return distinct;
}

// ---- The command. ----

static bool key_is(const char *key, u32 length, const char *name)
{
    // The key is a slice of the command text with no terminator of its own. Comparing lengths
    // first rejects prefixes, so "shadow" does not match "shadows", and keeps memcmp within both
    // strings.
    return strlen(name) == length && memcmp(key, name, length) == 0;
}

static const char *path_name(const RendererState *r)
{
    // TAAU is tested first, so it hides the gbuffer flag when both are set.
    return r->taau_enabled ? "taau" : r->gbuffer_enabled ? "gbuffer" : "forward";
}

static void log_stats(RendererState *r)
{
    const RendererFrameStats *st = &r->frame_stats;
    const u32 textures = r->materials ? r->materials->texture_asset_count : 0;
    JX_LOG_INFO("rendering", "rperf stats: % opaque draw calls, % distinct binding sets, % textures, render %x%, lod bias %",
                st->opaque_draws, renderer_distinct_binding_sets(r), textures, r->render_width, r->render_height,
                r->scene_params.lod_bias);
    JX_LOG_INFO("rendering", "rperf stats: shadow casters % triangles every frame, % into the static cache (% index words)",
                st->shadow_triangles_dynamic, st->shadow_triangles_static, st->shadow_instance_words);
    const v2 out = renderer_output_size(r);
    // A sample count of zero is printed as 1, and a missing final pass as upscaler 0.
    JX_LOG_INFO("rendering",
                "rperf chain: display %x% dpr % output %x% render %x% scale % samples % path % spatial % quality %",
                r->output_width, r->output_height, r->pixel_ratio, (u32)out.x, (u32)out.y, r->render_width,
                r->render_height, r->render_scale, r->sample_count ? r->sample_count : 1u, path_name(r),
                r->final_pass ? r->final_pass->spatial_upscaler : 0u, (u32)r->quality);
}

// Applies one key; false when the key stops the command before its closing line.
static bool apply_key(RendererState *r, const char *args, const char *key, u32 length, u32 value)
{
    // Any nonzero value switches a part on, so "bloom=2" acts like "bloom=1".
    const u32 on = value != 0;
    if (key_is(key, length, "shadows")) {
        renderer_set_shadows_enabled(r, on);
    } else if (key_is(key, length, "bloom")) {
        renderer_set_bloom_enabled(r, on);
    } else if (key_is(key, length, "scenecopy")) {
        r->scene_color_copy = on;
    } else if (key_is(key, length, "transparent")) {
        // The stored flag means off, so the value is inverted.
        r->frame->transparent_off = !on;
    } else if (key_is(key, length, "taa")) {
        renderer_set_taa_enabled(r, on);
    } else if (key_is(key, length, "mipbias")) {
        // The value is in hundredths and is negated, since the key takes unsigned numbers:
        // "mipbias=50" sets -0.5.
        renderer_set_temporal_mip_bias(r, -0.01f * (f32)value);
    } else if (key_is(key, length, "dynamic")) {
        renderer_set_quality_mode(r, !on);
    } else if (key_is(key, length, "lodfade")) {
        for (u32 q = 0; q < RENDERER_QUALITY_COUNT; q++) renderer_set_lod_fade(r, (RendererQuality)q, on);
    } else if (key_is(key, length, "quality")) {
        // This check also protects the subtraction below, which would wrap for values above 3.
        // Within range, "quality=1" passes 1 and 2.
        if (value > 3) {
            JX_LOG_WARN("rendering", "rperf: quality % is past the last level", value);
            return false;
        }
        renderer_apply_quality_from_app(r, (i32)value, 3 - value);
    } else if (key_is(key, length, "upscale")) {
        if (value > 2) {
            JX_LOG_WARN("rendering", "rperf: upscale % is past the last spatial upscaler", value);
            return false;
        }
        renderer_set_spatial_upscaler(r, value);
    } else if (key_is(key, length, "scale")) {
        // The value is a percentage: "scale=75" gives 0.75. Zero or anything above 100 changes
        // nothing, yet the command still logs its closing line.
        const f32 s = 0.01f * (f32)value;
        if (s > 0.0f && s <= 1.0f) {
            RendererOutputState *o = r->output;
            o->render_scale_setting = s;
            o->upscale_quality = 5;
            o->size_dirty = 1;
            // Outside a draw, with no quality hold, the new size is applied at once and the mark
            // is cleared. Otherwise the mark stays set and the resize waits for a later size
            // query.
            if (!r->features.in_draw && !r->quality_hold) {
                o->size_dirty = 0;
                renderer_update_render_size(r);
            }
        }
    } else if (key_is(key, length, "stats")) {
        // The value is ignored, but the command parser still requires one, as in "stats=1".
        log_stats(r);
    } else {
        JX_LOG_WARN("rendering", "rperf: unknown key '%'", args);
        return false;
    }
    return true;
}

void renderer_rperf_command(const JxCommandCall *call, void *user)
{
    RendererState *r = (RendererState *)user;
    if (!r || !call || !call->args) return;
    const char *args = call->args;
    const char *eq = strchr(args, '=');
    if (!eq) return;
    u32 value = 0;
    if (!cstr_parse_u32(eq + 1, &value)) return;
    // The text serves both as the full argument for messages and as the start of the key. For
    // "scale=75" the key length is 5 and the value 75.
    if (!apply_key(r, args, args, (u32)(eq - args), value)) return;
    // Logged after the key is applied, so an immediate resize is already visible; a deferred one
    // still shows the old size.
    JX_LOG_INFO("rendering", "rperf: % -> render %x%", args, r->render_width, r->render_height);
}

void renderer_register_rperf(RendererState *r)
{
    // The renderer is handed over as the handler's user data, so it must outlive the registration.
    jx_command_register("rperf", renderer_rperf_command, r);
    r->output->command_registered = 1;
}
