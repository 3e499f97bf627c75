// jx_shadow_caster.glsl: what a shadow-pass vertex stage reads. The pass draws from its own
// instance list, one word per instance and cascade: the draw slot shifted left by four, the
// cascade in the low four bits; the cascades' matrices come in _ShadowPassParams and the renderer
// sets one viewport per cascade. The includer includes jx_geometry.glsl first and enables
// GL_ARB_shader_viewport_layer_array.
#ifndef JX_SHADOW_CASTER_GLSL
#define JX_SHADOW_CASTER_GLSL

JX_SB(9) readonly buffer _ShadowIndices { uint jx_shadow_words[]; };
JX_UB(1) uniform _ShadowPassParams {
    mat4 jx_cascade_view_proj[4];
    vec4 jx_light_direction;
    vec4 jx_cascade_params[4];
    uvec4 jx_static_pass;
};

uint jx_shadow_word() { return jx_shadow_words[jx_base_instance + gl_InstanceIndex]; }

// A world point into the word's cascade, landing in the cascade's own viewport.
void jx_shadow_cast(uint word, vec3 world)
{
    gl_Position = jx_cascade_view_proj[word & 15u] * vec4(world, 1.0);
    gl_ViewportIndex = int(word & 15u);
}

#endif
