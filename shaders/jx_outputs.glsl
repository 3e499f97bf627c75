// jx_outputs.glsl: the colour targets of the scene passes. Forward: the colour (stereo adds
// the coverage output); gbuffer: colour, motion, material; TAAU adds depth, the reactive mask
// (transparency adds into it) and the colour before transparency.
layout(location = 0) out vec4 o_color;
#ifdef JX_RENDERER_GBUFFER
layout(location = 1) out vec4 o_motion;
layout(location = 2) out vec4 o_material;
#elif defined(JX_MULTIVIEW)
layout(location = 1) out vec4 o_coverage;
#endif
#ifdef JX_RENDERER_TAAU
layout(location = 3) out vec4 o_depth;
layout(location = 4) out vec4 o_mask;
layout(location = 5) out vec4 o_pre_alpha;
#endif
