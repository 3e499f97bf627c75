// Half and quarter rate: the AO grid split into four 2 x 2-interleaved quadrants laid side by
// side in a texture of twice the aligned size; quadrant q holds AO pixels 2 g + q.
#ifndef GTAO_DEINT_GLSL
#define GTAO_DEINT_GLSL
#include "gtao_common.glsl"

ivec2 gtao_aligned() { return ivec2(GTAO_ALIGNED_SIZE); }
ivec2 gtao_deint() { return ivec2(GTAO_DEINT_SIZE); }
ivec2 gtao_texel(ivec2 q, ivec2 g) { return q * gtao_aligned() + g; }
ivec2 gtao_ao_pixel(ivec2 q, ivec2 g) { return min(2 * g + q, ivec2(GTAO_AO_SIZE) - 1); }
// The render pixel an AO pixel stands for.
ivec2 gtao_render_pixel(ivec2 a) { return min(ivec2((vec2(a) + 0.5) * GTAO_RATE), ivec2(GTAO_RENDER_SIZE) - 1); }
#endif
