// temporal.h: the feature "jx_taa" / "jx_taau": jitters the projection each frame and folds
// the frame into a temporal history after the resolve (TAA), or upscales to the display size
// (TAAU). The mode is fixed when it is added.
#pragma once

#include "engine/rendering/render_effects.h"
#include "engine/rendering/taa.h"
#include "engine/rendering/taau.h"

struct TemporalState {
    u32 is_taau;
    TaaState taa;
    TaauState taau;
    RendererFeatureHandle handle;
    Allocator *allocator;
    u32 enabled;
    u32 promote_pending;
    f32 last_time;
};

// The feature's state, whichever mode; null when absent.
TemporalState *renderer_temporal_state(RendererState *r);
