#version 460
// Bright open sky near the sun: what the radial blur smears into shafts.
#include "god_rays_common.glsl"
layout(set = 0, binding = 128) uniform texture2D depth_tex;
layout(set = 0, binding = 129) uniform texture2D color_tex;
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 o_color;
void main()
{
    float d = textureLod(sampler2D(depth_tex, jx_clamp), v_uv, 0.0).r;
    if (!is_sky(d)) {
        o_color = vec4(0.0);
        return;
    }
    vec3 c = textureLod(sampler2D(color_tex, jx_clamp), v_uv, 0.0).rgb;
    float luma = dot(c, vec3(0.2126, 0.7152, 0.0722));
    float keep = luma_max > luma_min ? smoothstep(luma_min, luma_max, luma) : 1.0;
    vec2 off = (v_uv - sun_uv) * vec2(aspect, 1.0);
    float near_sun = clamp(1.0 - length(off) / max(falloff_radius, 1e-4), 0.0, 1.0);
    o_color = vec4(min(c * keep * near_sun * near_sun, vec3(clamp_max)), 1.0);
}
