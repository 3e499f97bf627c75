// The shadow effect's entry points that creation and the console call.
#include "engine/rendering/features/fx_common.h"
#include "engine/rendering/features/shadows.h"
#include "engine/rendering/render_effects.h"
#include "engine/rendering/renderer_output.h"

#include <string.h>

// Builds the shadow feature's state, registers its callbacks and offers the on/off switch. The
// description's defaults come first, because the atlas layout takes its cascade count from them;
// the feature handle is stored before the outputs are published and the provider is registered.
static void shadows_release(RendererState *r, void *user) { shadows_destroy(r, user); }

RendererFeatureHandle renderer_shadows_add(RendererState *r, Allocator *a, const void *params56)
{
    ShadowsState *s = (ShadowsState *)fx_state_alloc(a, sizeof(ShadowsState));
    if (!s) return 0;
    s->allocator = a;
    s->enabled = 1;
    RendererShadowDesc desc{};
    // Without params the record stays zeroed, which selects the defaults. With them a whole
    // RendererShadowDesc, 56 bytes, is read from the pointer.
    if (params56) memcpy(&desc, params56, sizeof desc);
    shadow_state_init(s, &desc);
    s->depth_format = shadow_choose_depth_format(
        desc.depth_precision == 2 ? GPU_DEPTH_FORMAT_D32_FLOAT : GPU_DEPTH_FORMAT_D16_UNORM, gpu_supports_depth_filtering);
    // The atlas is laid out for the largest cascade count, after the depth format is settled.
    shadow_atlas_layout(s, s->params.most);

    RendererFeatureDesc d{};
    d.name = "jx_shadows";
    d.user = s;
    d.record[RENDERER_PHASE_AFTER_SHADOWS] = shadows_record;
    d.destroy = shadows_destroy;
    d.set_quality = shadows_on_quality;
    d.ready = shadows_active;
    d.outputs[0] = RendererFeatureOutput{"jx_shadow", 0, 1};
    d.outputs[1] = RendererFeatureOutput{"jx_shadow_raw", 0, 1};
    d.lighting_slots = 1u << RENDERER_LIGHTING_SLOT_SHADOW;
    d.order = -1000000;
    s->feature = fx_register(r, &d, shadows_release);
    if (!s->feature) return 0;
    shadows_publish(r, s);
    shadows_register_provider(r, s);
    // The renderer makes its caster pipelines for this format and view count.
    r->shadow_depth_format = s->depth_format;
    if (RendererOutputState *o = renderer_output_state(r)) o->shadow_cascade_count = s->params.most;
    return s->feature;
}

void renderer_set_shadows_enabled(RendererState *r, u32 on)
{
    ShadowsState *s = renderer_shadows_state(r);
    // Does nothing when the feature was not added; any nonzero value is stored as 1.
    if (s) s->enabled = on ? 1 : 0;
}
