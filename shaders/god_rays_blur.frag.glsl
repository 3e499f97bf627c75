#version 460
// Radial blur toward the sun; the second pass refines with shorter steps and applies the
// strength and the sun's visibility.
#include "god_rays_common.glsl"
layout(set = 0, binding = 128) uniform texture2D source_tex;
layout(set = 0, binding = 129) uniform texture2D visibility_tex;
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 o_color;
void main()
{
    int n = int(sample_count);
    vec2 step_uv = (sun_uv - v_uv) * density * blur_scale / float(n);
    vec2 uv = v_uv;
    float weight = 1.0, total = 0.0;
    vec3 sum = vec3(0.0);
    for (int i = 0; i < n; i++) {
        sum += textureLod(sampler2D(source_tex, jx_clamp), uv, 0.0).rgb * weight;
        total += weight;
        weight *= decay;
        uv += step_uv;
    }
    vec3 c = sum / max(total, 1e-4);
    if (second_pass > 0.5) c *= strength * texelFetch(visibility_tex, ivec2(0), 0).r;
    o_color = vec4(c, 1.0);
}
