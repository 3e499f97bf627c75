#version 460
// The result: the colour pyramid read at the level of each ray's cone, which widens with how
// far the ray travelled on screen (a rough surface's reflection blurs with distance).
#include "ssr_common.glsl"
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 0, binding = 0, std140) uniform _SsrCompositeParams {
    uvec3 size;
    float max_level;
    float roughness_cutoff;
    float camera_value;
    vec2 zero;
};
layout(set = 0, binding = 96, rgba16f) uniform writeonly image2D dst;
layout(set = 0, binding = 128) uniform texture2D pyramid;
layout(set = 0, binding = 129) uniform texture2D trace_data;
layout(set = 0, binding = 130) uniform texture2D normal_tex;
layout(set = 0, binding = 132) uniform texture2D depth_tex;
layout(set = 0, binding = 161) uniform sampler linear_clamp;
void main()
{
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(uvec2(p), size.xy))) return;
    if (texelFetch(depth_tex, p, 0).r <= 0.0 || texelFetch(normal_tex, p, 0).a <= 0.0) {
        imageStore(dst, p, vec4(0.0));
        return;
    }
    ivec2 hp = min(p / 2, textureSize(trace_data, 0) - 1);
    float travelled = texelFetch(trace_data, hp, 0).r;
    // The cone of the roughest surface that still reflects, at a quarter of its width.
    float cone = 0.25 * roughness_cutoff * roughness_cutoff / max(camera_value, 1e-3);
    float lod = clamp(log2(max(travelled * cone, 1.0)), 0.0, max_level);
    vec2 uv = (vec2(p) + 0.5) / vec2(size.xy);
    imageStore(dst, p, textureLod(sampler2D(pyramid, linear_clamp), uv, lod));
}
