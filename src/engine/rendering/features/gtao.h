// gtao.h: the feature "jx_gtao" around the occlusion passes of post_gtao.h: output "jx_ao",
// the block _JxAoInput (lighting slot 5) and the quality levels' rates and presets.
#pragma once

#include "engine/rendering/post_gtao.h"

// _JxAoInput for this frame; drawn false publishes index 0xFFFFFFFF.
void gtao_make_ao_input(GtaoAoInput *out, RendererState *r, const GtaoState *s, const Camera *camera,
                        const f32 camera_values[3], bool drawn);
// Applies a live-settings record as the quality change does: intensity clamped at 0, the rate
// and a non-zero upsample mode through their setters, the quality's slice and step preset.
void gtao_apply_params(GtaoState *s, const RendererGtaoParams *p);

GtaoState *renderer_gtao_state(RendererState *r);
