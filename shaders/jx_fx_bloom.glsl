// jx_fx_bloom.glsl: the final pass's bloom composite from _JxBloomInput (in _JxLighting): the
// chain's result times the intensity and the tint, while the index names a result.
#ifndef JX_FX_BLOOM_GLSL
#define JX_FX_BLOOM_GLSL

vec3 jx_bloom_add(vec4 b[2], vec3 c, vec2 uv)
{
    uint index = floatBitsToUint(b[1].x);
    if (index == 0xFFFFFFFFu || !(b[0].w > 0.0)) return c;
#ifdef JX_MULTIVIEW
    vec3 glow = texture(sampler2DArray(jx_texture_arrays[nonuniformEXT(index)], jx_linear_clamp),
                        vec3(uv, float(gl_ViewIndex))).rgb;
#else
    vec3 glow = texture(sampler2D(jx_textures[nonuniformEXT(index)], jx_linear_clamp), uv).rgb;
#endif
    return c + glow * b[0].w * b[0].xyz;
}

#endif
