// The transient render-target pool: colour targets handed out for one draw step by shape.
#include "engine/rendering/renderer_frame.h"

#include "engine/rendering/renderer_internal.h"
#include "lib/thread_context.h"
#include "os/os_log.h"

// Renderer frames a target may sit unused before it is destroyed.
constexpr u64 TRANSIENT_IDLE_FRAMES = 120;

// Lends the first free pool entry whose shape matches exactly, or makes a new target and adds it
// to the pool. An entry stays lent until renderer_release_idle_targets runs, so two requests of
// one shape before that get two different targets.
GpuRenderTarget renderer_transient_target(RendererState *r, const RendererTransientTargetDesc *desc)
{
    JX_ASSERTF(is_main_thread(), "assert triggered: renderer_transient_target: main thread only");
    RendererFrameState *f = r->frame;
    RendererTransientEntry want{};
    want.width = desc->width;
    want.height = desc->height;
    want.format = (u32)desc->format;
    // Zero counts become 1 before the search, so a request for 0 samples and one for 1 share
    // entries.
    want.sample_count = desc->sample_count ? desc->sample_count : 1;
    want.view_count = desc->view_count ? desc->view_count : 1;
    for (u32 i = 0; i < f->transient_count; i++) {
        RendererTransientEntry *e = &f->transient[i];
        // The name is not compared, so a reused target keeps the name it was made with.
        if (e->in_use || e->width != want.width || e->height != want.height || e->format != want.format ||
            e->sample_count != want.sample_count || e->view_count != want.view_count) {
            continue;
        }
        e->in_use = 1;
        e->last_use = r->frame_counter;
        return e->target;
    }
    GpuRenderTargetDesc t{};
    t.name = desc->name ? desc->name : "renderer: transient";
    t.width = want.width;
    t.height = want.height;
    t.color_count = 1;
    t.color_formats[0] = desc->format;
    t.sample_count = want.sample_count;
    t.view_count = want.view_count;
    want.name = desc->name;
    want.target = gpu_make_render_target(&t);
    want.last_use = r->frame_counter;
    want.in_use = 1;
    f->transient = (RendererTransientEntry *)renderer_grow_array(&r->allocator, f->transient, &f->transient_capacity,
                                                                 f->transient_count + 1, 0, sizeof(RendererTransientEntry));
    f->transient[f->transient_count++] = want;
    return want.target;
}

// Ends every loan and destroys the targets left idle too long. A target last used at frame 100
// survives the call at frame 220 and goes at frame 221.
void renderer_release_idle_targets(RendererState *r)
{
    RendererFrameState *f = r->frame;
    for (u32 i = 0; i < f->transient_count;) {
        RendererTransientEntry *e = &f->transient[i];
        e->in_use = 0;
        if (r->frame_counter - e->last_use > TRANSIENT_IDLE_FRAMES) {
            // The last entry fills the gap, so the pool's order changes and i must not advance.
            if (e->target.id) gpu_destroy_render_target(e->target);
            *e = f->transient[--f->transient_count];
            continue;  // the moved entry is examined next
        }
        i++;
    }
    f->scene_copy = GpuRenderTarget{0};
}

// Leaves the sample and view counts at zero, which renderer_transient_target reads as one each.
GpuRenderTarget renderer_final_transient_target(RendererState *r, const char *name, u32 width, u32 height,
                                                GpuTextureFormat format)
{
    RendererTransientTargetDesc d{};
    d.width = width;
    d.height = height;
    d.format = format;
    d.name = name;
    return renderer_transient_target(r, &d);
}

