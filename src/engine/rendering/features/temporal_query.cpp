// The temporal feature's lookups, apart from its add: the renderer's mip-bias rule reads them
// in programs that stand in their own effects.
#include "engine/rendering/features/temporal.h"

TemporalState *renderer_temporal_state(RendererState *r)
{
    RendererFeatureHandle h = renderer_find_feature(r, "jx_taa");
    if (!h) h = renderer_find_feature(r, "jx_taau");
    return h ? (TemporalState *)renderer_feature_state(r, h) : nullptr;
}

u32 renderer_temporal_hardware_active(RendererState *r)
{
    const TemporalState *s = renderer_temporal_state(r);
    if (!s) return 0;
    return s->is_taau ? s->taau.hardware_active : s->taa.hardware_active;
}
