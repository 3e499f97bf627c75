// clustered_lights.h: the feature "jx_lights" over the clustered light system, and the calls
// that create, update and switch local lights (main thread).
#pragma once

#include "engine/rendering/lighting_cluster.h"
#include "engine/rendering/render_effects.h"

// 0 when the renderer has no "jx_lights" feature or the table is full (both logged).
u64 renderer_create_local_light(RendererState *r, const RendererLocalLight *light);
// Stale handles and a missing feature are ignored; the enabled flag stays.
void renderer_update_local_light(RendererState *r, u64 handle, const RendererLocalLight *light);
void renderer_set_local_light_enabled(RendererState *r, u64 handle, u32 enabled);

ClusterLightsState *renderer_lights_state(RendererState *r);
// The record functions, for tests that drive a frame's phases by hand.
void lights_record_assign(RendererState *r, const RendererRecordContext *ctx, void *user);
void lights_record_depth_range(RendererState *r, const RendererRecordContext *ctx, void *user);
