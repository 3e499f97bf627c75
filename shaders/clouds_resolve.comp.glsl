#version 460
// The clouds at the render size: each pixel takes its quarter-resolution texel when the jitter
// marched it this frame, else the texels filtered at the pixel; last frame's clouds at the
// pixel's reprojected place are kept inside this frame's 3 x 3 neighbourhood and blended in.
#extension GL_EXT_samplerless_texture_functions : require
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 0, binding = 0, std140) uniform _CloudsResolve {
    uint width; uint height; uint jitter_y; uint jitter_x;
    float box_scale; uint history_valid; uvec2 zero;
} P;
layout(set = 0, binding = 96, rgba16f) uniform writeonly image2D jx_target;
layout(set = 0, binding = 128) uniform texture2D jx_light;
layout(set = 0, binding = 129) uniform texture2D jx_info;
layout(set = 0, binding = 130) uniform texture2D jx_history;
layout(set = 0, binding = 166) uniform sampler jx_clamp;

void main()
{
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    if (p.x >= int(P.width) || p.y >= int(P.height)) return;
    ivec2 q = p / 4;
    ivec2 last = textureSize(jx_light, 0) - 1;
    q = min(q, last);
    ivec2 jitter = ivec2(P.jitter_x, P.jitter_y);
    bool fresh = (p % 4) == jitter;
    // Texel q holds the march through pixel 4 q + jitter this frame: filter around where the
    // texels were marched, not around the blocks' centres.
    vec2 quarter_uv = (vec2(p - jitter) * 0.25 + 0.5) / vec2(textureSize(jx_light, 0));
    vec4 current = fresh ? texelFetch(jx_light, q, 0) : textureLod(sampler2D(jx_light, jx_clamp), quarter_uv, 0.0);
    vec4 lo = current, hi = current;
    for (int y = -1; y <= 1; y++)
        for (int x = -1; x <= 1; x++) {
            vec4 v = texelFetch(jx_light, clamp(q + ivec2(x, y), ivec2(0), last), 0);
            lo = min(lo, v);
            hi = max(hi, v);
        }
    vec4 result = current;
    // The texel's reprojection moved to this pixel: every pixel of a block reads its own place
    // in the history, or each block shows one history value.
    vec2 size = vec2(P.width, P.height);
    vec2 prev_uv = texelFetch(jx_info, q, 0).gb;
    if (all(greaterThanEqual(prev_uv, vec2(0.0)))) prev_uv += (vec2(p) - vec2(q * 4 + jitter)) / size;
    if (P.history_valid != 0u && all(greaterThanEqual(prev_uv, vec2(0.0))) && all(lessThanEqual(prev_uv, vec2(1.0)))) {
        vec4 history = textureLod(sampler2D(jx_history, jx_clamp), prev_uv, 0.0);
        vec4 centre = 0.5 * (lo + hi), extent = 0.5 * (hi - lo) * P.box_scale;
        history = clamp(history, centre - extent, centre + extent);
        result = mix(history, current, fresh ? 0.5 : 0.1);
    }
    imageStore(jx_target, p, result);
}
