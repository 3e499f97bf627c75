// jx_fx_ao.glsl: ambient occlusion from _JxAoInput (in _JxLighting). Mode 0 reads the
// occlusion texture at the fragment; at half and quarter rate mode 1 upsamples the half-size
// result by comparing its stored distances with the fragment's, mode 2 filters it bilinearly.
// With no occlusion drawn (index all ones) every surface is open.
#ifndef JX_FX_AO_GLSL
#define JX_FX_AO_GLSL

struct JxAoInput {
    uint index;
    float intensity;
    float direct_strength;
    uint mode;
    vec2 depth_unpack;  // inline only: P[14], P[10]
    vec3 ao_size_rate;  // inline only
};

JxAoInput jx_ao_input(vec4 a[3])
{
    JxAoInput o;
    o.index = floatBitsToUint(a[0].x);
    o.intensity = a[0].y;
    o.direct_strength = a[0].z;
    o.mode = floatBitsToUint(a[0].w);
    o.depth_unpack = a[1].xy;
    o.ao_size_rate = vec3(a[2].xy, a[2].z);
    return o;
}

#ifdef JX_MULTIVIEW
#define JX_AO_FETCH(i, p, layer) texelFetch(jx_texture_arrays[nonuniformEXT(i)], ivec3(p, int(layer)), 0)
#define JX_AO_SIZE(i) textureSize(jx_texture_arrays[nonuniformEXT(i)], 0).xy
#else
#define JX_AO_FETCH(i, p, layer) texelFetch(jx_textures[nonuniformEXT(i)], p, 0)
#define JX_AO_SIZE(i) textureSize(jx_textures[nonuniformEXT(i)], 0)
#endif

// The unoccluded fraction at a fragment (frag: gl_FragCoord.xy, depth: gl_FragCoord.z; render
// is the render size).
float jx_ao_visibility(JxAoInput a, vec2 frag, float depth, vec2 render, uint layer)
{
    if (a.index == 0xFFFFFFFFu) return 1.0;
    ivec2 size = JX_AO_SIZE(a.index);
    if (a.mode == 0u) return JX_AO_FETCH(a.index, clamp(ivec2(frag * vec2(size) / render), ivec2(0), size - 1), layer).r;
    vec2 at = frag * vec2(size) / render - 0.5;
    ivec2 base = ivec2(floor(at));
    vec2 f = at - vec2(base);
    float dist = depth <= 0.0 ? 1e6 : a.depth_unpack.x / (depth + a.depth_unpack.y);
    float sum = 0.0, total = 0.0;
    for (int j = 0; j < 4; j++) {
        ivec2 o = ivec2(j & 1, j >> 1);
        vec4 s = JX_AO_FETCH(a.index, clamp(base + o, ivec2(0), size - 1), layer);
        float w = (o.x == 1 ? f.x : 1.0 - f.x) * (o.y == 1 ? f.y : 1.0 - f.y);
        if (a.mode == 1u) w *= exp(-abs(s.g - dist) / max(dist * 0.04, 1e-4)) + 1e-4;
        sum += s.r * w;
        total += w;
    }
    return total > 0.0 ? sum / total : 1.0;
}

#endif
