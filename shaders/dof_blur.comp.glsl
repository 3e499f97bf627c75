#version 460
// The gather for the tiles that blur: rings of samples in the aperture's shape, split into the
// layer in front of the focus and the one behind it. Samples count where their own circle of
// confusion reaches this pixel, and bright ones weigh more so highlights open into bokeh.
#define DOF_PARAMS
#include "dof_common.glsl"
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 0, binding = 32, std430) readonly buffer _DofTileListRO { uint list[]; };
layout(set = 0, binding = 96, rgba16f) uniform writeonly image2D near_out;
layout(set = 0, binding = 97, rgba16f) uniform writeonly image2D far_out;
layout(set = 0, binding = 128) uniform texture2D mips_tex;
layout(set = 0, binding = 129) uniform texture2D dilated;
layout(set = 0, binding = 130) uniform texture2D span_tex;
layout(set = 0, binding = 161) uniform sampler jx_clamp;

// Radius scale of the aperture at angle a: a polygon of rounded blades, or a circle.
float aperture(float a)
{
    if (blade_count < 3.0) return 1.0;
    float sector = 6.2831853 / blade_count;
    float x = mod(a - blade_rotation, sector) - sector * 0.5;
    float poly = blade_cos / cos(x);
    return mix(1.0, poly, blade_curvature);
}

void main()
{
    uvec2 tile = dof_unpack_tile(list[gl_WorkGroupID.x]);
    uvec2 l = gl_LocalInvocationID.xy;
    if (l.x >= 4u || l.y >= 4u) return;
    ivec2 h = ivec2(tile * 4u + l);
    if (any(greaterThanEqual(vec2(h), half_size))) return;
    float span = max(texelFetch(span_tex, ivec2(tile), 0).r, 0.5);
    int rings = int(quality) + 1;
    float spacing = span / float(rings);
    float lod = clamp(log2(max(spacing, 1.0)) - 0.5, 0.0, color_mips - 1.0);
    vec2 uv0 = (vec2(h) + 0.5) * inv_half_size;
    vec4 centre = textureLod(sampler2D(mips_tex, jx_clamp), uv0, 0.0);
    vec4 near_sum = vec4(0.0), far_sum = vec4(centre.rgb, 1.0) * (centre.a < 0.0 ? 1.0 : 0.0);
    float near_w = 0.0, far_w = centre.a < 0.0 ? 1.0 : 0.0, count = 1.0;
    for (int k = 1; k <= rings; k++) {
        int n = 6 * k;
        float rad = float(k) * spacing;
        for (int j = 0; j < n; j++) {
            float a = 6.2831853 * (float(j) + 0.5 * float(k & 1)) / float(n);
            float d = rad * aperture(a);
            vec2 o = vec2(cos(a), sin(a)) * d;
            vec4 s = textureLod(sampler2D(mips_tex, jx_clamp), uv0 + o * inv_half_size, lod);
            float luma = dot(s.rgb, vec3(0.2126, 0.7152, 0.0722));
            float boost = 1.0 + 6.0 * max(luma - 0.9, 0.0);
            float wf = clamp(-s.a - d + 1.0, 0.0, 1.0) * boost;
            float wn = clamp(s.a - d + 1.0, 0.0, 1.0) * boost;
            far_sum += vec4(s.rgb * wf, wf);
            near_sum += vec4(s.rgb * wn, wn);
            far_w += wf;
            near_w += wn;
            count += 1.0;
        }
    }
    vec3 far_c = far_w > 0.0 ? far_sum.rgb / far_w : centre.rgb;
    vec3 near_c = near_w > 0.0 ? near_sum.rgb / near_w : centre.rgb;
    float coverage = clamp(near_w * 3.0 / count, 0.0, 1.0);
    imageStore(far_out, h, vec4(far_c, far_w > 0.0 ? 1.0 : 0.0));
    imageStore(near_out, h, vec4(near_c, coverage));
}
