#version 460
// The half-size trace brought to full size: the four nearest half-size samples weighted by
// distance, depth and normal agreement with the full-size pixel.
#include "ssr_common.glsl"
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 0, binding = 0, std140) uniform _SsrResolveParams { uvec4 sizes; float camera_value; float zero[3]; };
layout(set = 0, binding = 96, rgba16f) uniform writeonly image2D dst;
layout(set = 0, binding = 128) uniform texture2D depth_tex;
layout(set = 0, binding = 129) uniform texture2D normal_tex;
layout(set = 0, binding = 130) uniform texture2D half_depth;
layout(set = 0, binding = 131) uniform texture2D half_normal;
layout(set = 0, binding = 132) uniform texture2D trace_color;
void main()
{
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(uvec2(p), sizes.xy))) return;
    float d = texelFetch(depth_tex, p, 0).r;
    if (d <= 0.0) {
        imageStore(dst, p, vec4(0.0));
        return;
    }
    vec3 n = ssr_unpack_normal(texelFetch(normal_tex, p, 0).xyz);
    vec2 hp = (vec2(p) + 0.5) * 0.5 - 0.5;
    ivec2 base = ivec2(floor(hp));
    vec2 f = hp - vec2(base);
    ivec2 last = ivec2(sizes.zw) - 1;
    vec4 sum = vec4(0.0);
    float total = 0.0;
    for (int j = 0; j < 4; j++) {
        ivec2 o = ivec2(j & 1, j >> 1);
        ivec2 q = clamp(base + o, ivec2(0), last);
        float bilinear = (o.x == 1 ? f.x : 1.0 - f.x) * (o.y == 1 ? f.y : 1.0 - f.y);
        vec4 hn = texelFetch(half_normal, q, 0);
        float w = bilinear * hn.a * ssr_edge_weight(d, texelFetch(half_depth, q, 0).r, n, ssr_unpack_normal(hn.xyz),
                                                    camera_value * 0.5);
        sum += texelFetch(trace_color, q, 0) * w;
        total += w;
    }
    imageStore(dst, p, total > 1e-5 ? sum / total : vec4(0.0));
}
