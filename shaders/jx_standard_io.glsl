// jx_standard_io.glsl: what the standard vertex stage hands the fragment stage; JX_STAGE_IO is
// "out" in the vertex stage and "in" in the fragment stage.
layout(location = 0) JX_STAGE_IO vec3 v_world_pos;
layout(location = 1) JX_STAGE_IO vec3 v_normal;
layout(location = 2) JX_STAGE_IO vec4 v_tangent;
layout(location = 3) JX_STAGE_IO vec2 v_uv;
layout(location = 4) flat JX_STAGE_IO uint v_material;
// The vertex colour stream, white when the mesh has none.
layout(location = 7) JX_STAGE_IO vec4 v_color;
#if defined(JX_RENDERER_GBUFFER) || defined(JX_RENDERER_TAAU)
layout(location = 5) JX_STAGE_IO vec4 v_clip;
layout(location = 6) JX_STAGE_IO vec4 v_prev_clip;
#endif
#ifdef JX_RENDERER_LOD_FADE
// The instance's LOD fade, 0..1 (the top byte of its draw record's flags).
layout(location = 8) flat JX_STAGE_IO float v_lod_fade;
#endif
