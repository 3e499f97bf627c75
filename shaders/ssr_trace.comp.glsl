#version 460
// The half-size trace: each pixel's view ray is reflected about its normal and marched in
// screen space against the depth pyramid; a hit reads last frame's colour where the hit point
// was then. Output: colour times confidence with the confidence in alpha, and the hit's
// distance on screen in full-size pixels (0 for a miss).
#include "ssr_common.glsl"
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 0, binding = 0, std140) uniform _SsrTraceParams { vec4 u[20]; };
layout(set = 0, binding = 96, rgba16f) uniform writeonly image2D color_out;
layout(set = 0, binding = 97, r32f) uniform writeonly image2D data_out;
layout(set = 0, binding = 128) uniform texture2D history_tex;
layout(set = 0, binding = 129) uniform texture2D depth_pyramid;
layout(set = 0, binding = 130) uniform texture2D normal_tex;
layout(set = 0, binding = 161) uniform sampler linear_clamp;

mat4 proj() { return mat4(u[0], u[1], u[2], u[3]); }
mat4 inv_proj() { return mat4(u[4], u[5], u[6], u[7]); }
mat4 view() { return mat4(u[8], u[9], u[10], u[11]); }
mat4 reprojection() { return mat4(u[12], u[13], u[14], u[15]); }

// Texture rows run down the screen, clip y up.
vec2 ndc_of(vec2 uv) { return vec2(uv.x * 2.0 - 1.0, 1.0 - uv.y * 2.0); }
vec2 uv_of(vec4 clip) { return vec2(0.5 + 0.5 * clip.x / clip.w, 0.5 - 0.5 * clip.y / clip.w); }

vec3 view_pos(vec2 uv, float d)
{
    vec4 v = inv_proj() * vec4(ndc_of(uv), d, 1.0);
    return v.xyz / v.w;
}

// The distance along the view axis of a reversed depth (far for the sky).
float distance_of(float d)
{
    mat4 p = proj();
    return d <= 0.0 ? 1e30 : p[3][2] / (d + p[2][2]);
}

void main()
{
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    uvec4 w0 = floatBitsToUint(u[16]);
    uvec2 size = w0.xy;
    if (any(greaterThanEqual(uvec2(p), size))) return;
    uint steps = max(floatBitsToUint(u[17].x), 1u);
    float tolerance = u[17].y, fade_in = u[17].z, fade_out = u[17].w;
    float exposure_ratio = u[18].x, max_distance = u[18].y;
    uint history_valid = floatBitsToUint(u[18].z), refine = floatBitsToUint(u[18].w);
    bool high_quality = w0.w != 0u;

    vec4 nd = texelFetch(normal_tex, p, 0);
    float d = texelFetch(depth_pyramid, p, 0).r;
    imageStore(color_out, p, vec4(0.0));
    imageStore(data_out, p, vec4(0.0));
    if (history_valid == 0u || nd.a < 0.5 || d <= 0.0) return;

    vec2 rcp_size = 1.0 / vec2(size);
    vec2 uv = (vec2(p) + 0.5) * rcp_size;
    vec3 origin = view_pos(uv, d);
    vec3 n = normalize(mat3(view()) * ssr_unpack_normal(nd.xyz));
    vec3 v = normalize(origin);
    vec3 r = reflect(v, n);
    // Rays that run toward the camera leave the screen's information quickly: they fade.
    float facing = 1.0 - smoothstep(0.2, 0.8, r.z);
    if (facing <= 0.0) return;
    // The ray stops short of the near plane.
    float near = distance_of(1.0);
    float len = max_distance;
    if (r.z > 0.0) len = min(len, (-near * 1.01 - origin.z) / r.z);
    if (len <= 0.0) return;
    // Start a little off the surface so the first step does not hit the pixel itself.
    vec3 start = origin + n * (0.002 * -origin.z);
    vec4 c0 = proj() * vec4(start, 1.0), c1 = proj() * vec4(start + r * len, 1.0);
    vec2 s0 = uv_of(c0), s1 = uv_of(c1);
    // Only the part of the ray inside the screen is marched.
    vec2 delta = s1 - s0;
    float t_end = 1.0;
    for (int a = 0; a < 2; a++) {
        if (delta[a] > 0.0) t_end = min(t_end, (1.0 - s0[a]) / delta[a]);
        else if (delta[a] < 0.0) t_end = min(t_end, -s0[a] / delta[a]);
    }
    float pixels = length(delta * t_end * vec2(size));
    if (pixels < 1.0) return;
    uint n_steps = min(steps, uint(pixels) + 1u);
    float jitter = fract(52.9829189 * fract(dot(vec2(p), vec2(0.06711056, 0.00583715))));
    // Even steps on screen; the view distance along the ray is linear in 1 / w there.
    float k0 = 1.0 / c0.w, k1 = 1.0 / c1.w;
    float prev_t = 0.0, hit_t = -1.0;
    for (uint i = 0u; i < n_steps; i++) {
        float t = t_end * (float(i) + 0.5 + 0.5 * jitter) / float(n_steps);
        vec2 s = mix(s0, s1, t);
        float scene = distance_of(texelFetch(depth_pyramid, ivec2(s * vec2(size)), 0).r);
        float ray = 1.0 / mix(k0, k1, t);
        if (ray > scene && ray - scene < tolerance * max(1.0, scene * 0.05)) {
            hit_t = t;
            break;
        }
        prev_t = t;
    }
    if (hit_t < 0.0) return;
    // The high-quality path refines the crossing by halving.
    if (high_quality) {
        float lo = prev_t, hi = hit_t;
        for (uint k = 0u; k < refine; k++) {
            float mid = 0.5 * (lo + hi);
            vec2 s = mix(s0, s1, mid);
            float scene = distance_of(texelFetch(depth_pyramid, ivec2(s * vec2(size)), 0).r);
            if (1.0 / mix(k0, k1, mid) > scene) hi = mid;
            else lo = mid;
        }
        hit_t = hi;
    }
    vec2 hit_uv = mix(s0, s1, hit_t);
    float hit_depth = texelFetch(depth_pyramid, ivec2(hit_uv * vec2(size)), 0).r;
    vec4 prev = reprojection() * vec4(ndc_of(hit_uv), hit_depth, 1.0);
    if (prev.w <= 0.0) return;
    vec2 prev_uv = uv_of(prev);
    if (any(lessThan(prev_uv, vec2(0.0))) || any(greaterThan(prev_uv, vec2(1.0)))) return;
    vec3 color = textureLod(sampler2D(history_tex, linear_clamp), prev_uv, 0.0).rgb * exposure_ratio;

    // Confidence: away from the screen's edges, within the distance, facing away from the camera.
    vec2 edge = min(hit_uv, 1.0 - hit_uv);
    float edge_fade = clamp(min(edge.x, edge.y) / max(fade_in, 1e-4), 0.0, 1.0);
    float travelled = len * clamp((1.0 / mix(k0, k1, hit_t) - c0.w) / (c1.w - c0.w), 0.0, 1.0);
    float distance_fade = clamp((max_distance - travelled) / max(fade_out, 1e-4), 0.0, 1.0);
    float confidence = edge_fade * distance_fade * facing;
    imageStore(color_out, p, vec4(color * confidence, confidence));
    imageStore(data_out, p, vec4(length((hit_uv - uv) * vec2(size)) * 2.0));
}
