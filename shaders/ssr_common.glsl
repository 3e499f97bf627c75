// Screen-space reflections: what the passes share. Depth is reversed (0 is the far plane);
// texture rows run down the screen while clip-space y points up.
#ifndef SSR_COMMON_GLSL
#define SSR_COMMON_GLSL
#extension GL_EXT_samplerless_texture_functions : require

vec3 ssr_unpack_normal(vec3 p) { return normalize(p * 2.0 - 1.0); }

// Weight of a half-size sample for a full-size pixel: near in depth and facing alike.
float ssr_edge_weight(float depth_a, float depth_b, vec3 n_a, vec3 n_b, float sharpness)
{
    float dz = abs(depth_a - depth_b) / max(max(depth_a, depth_b), 1e-6);
    return exp(-dz * 40.0 * sharpness) * pow(max(dot(n_a, n_b), 0.0), 8.0) + 1e-4;
}
#endif
