// jx_outputs.glsl: the colour targets of the scene passes. Forward: the colour (stereo adds
// the coverage output); gbuffer: colour, motion, material; TAAU adds depth, the reactive mask
// (transparency adds into it) and the colour before transparency. The motion variant
// (JX_RENDERER_MOTION, always with JX_RENDERER_GBUFFER) draws into the motion target alone:
// its one output is the screen motion, and the other gbuffer writes land in private variables.
#ifdef JX_RENDERER_MOTION
layout(location = 0) out vec4 o_motion;
vec4 o_color;
vec4 o_material;
#else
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
#endif
