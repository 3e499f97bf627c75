// jx_fx_ssr.glsl: screen-space reflections from _JxReflectionInput (in _JxLighting): the traced
// colour (times its confidence) adds to the surface's specular light, fading out as the
// roughness nears the cut-off. Nothing until the trace has a history to read.
#ifndef JX_FX_SSR_GLSL
#define JX_FX_SSR_GLSL

struct JxReflectionInput {
    uint valid;
    uint index;
    vec2 inv_size;
    float roughness_cutoff;
};

JxReflectionInput jx_reflection_input(vec4 a[2])
{
    JxReflectionInput o;
    o.valid = floatBitsToUint(a[0].x);
    o.index = floatBitsToUint(a[0].y);
    o.inv_size = a[1].xy;
    o.roughness_cutoff = a[1].z;
    return o;
}

vec3 jx_reflection_light(JxReflectionInput r, vec2 frag, vec3 n, vec3 v, vec3 albedo, float metallic, float roughness)
{
    if (r.valid == 0u || roughness >= r.roughness_cutoff) return vec3(0.0);
    vec4 s = textureLod(sampler2D(jx_textures[nonuniformEXT(r.index)], jx_linear), frag * r.inv_size, 0.0);
    float fade = 1.0 - smoothstep(r.roughness_cutoff * 0.5, r.roughness_cutoff, roughness);
    float nv = clamp(dot(n, v), 0.0, 1.0);
    vec3 f0 = mix(vec3(0.04), albedo, metallic);
    vec3 F = f0 + (max(vec3(1.0 - roughness), f0) - f0) * pow(1.0 - nv, 5.0);
    return s.rgb * F * fade;
}

#endif
