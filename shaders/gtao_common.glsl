// Ground-truth ambient occlusion: the constants every pass but the denoise reads, depth and
// position reconstruction and the horizon search. For each of a few slice directions around
// the view vector the search finds the highest horizon on both sides within the radius, and
// the visibility is the cosine-weighted arc between the two horizons, with the normal projected
// into the slice. Each slice's visibility is measured against what the same slice sees over an
// open plane, so a few slices leave no bias by direction on unoccluded ground. Depth is reversed (0 is the far plane); texture rows run down the screen
// while view-space y points up.
#ifndef GTAO_COMMON_GLSL
#define GTAO_COMMON_GLSL
#extension GL_EXT_samplerless_texture_functions : require

layout(set = 0, binding = 0, std140) uniform _GtaoConstants { vec4 gtao_c[17]; };

#define GTAO_VIEW mat4(gtao_c[0], gtao_c[1], gtao_c[2], gtao_c[3])
#define GTAO_AO_SIZE gtao_c[4].xy
#define GTAO_AO_RCP gtao_c[4].zw
#define GTAO_RENDER_SIZE gtao_c[5].xy
#define GTAO_RATE gtao_c[5].z
#define GTAO_DEPTH_UNPACK gtao_c[6].xy
#define GTAO_NDC_MUL gtao_c[7].xy
#define GTAO_NDC_ADD gtao_c[7].zw
#define GTAO_PIXEL_SIZE gtao_c[8].x
#define GTAO_RADIUS gtao_c[8].z
#define GTAO_FALLOFF_RANGE gtao_c[8].w
#define GTAO_FINAL_POWER gtao_c[9].x
#define GTAO_SAMPLE_POWER gtao_c[9].y
#define GTAO_MIP_OFFSET gtao_c[9].z
#define GTAO_THICKNESS gtao_c[9].w
#define GTAO_BLUR gtao_c[10].x
#define GTAO_NOISE_INDEX floatBitsToUint(gtao_c[10].y)
#define GTAO_SLICES floatBitsToUint(gtao_c[10].z)
#define GTAO_STEPS floatBitsToUint(gtao_c[10].w)
#define GTAO_DEINT_SIZE gtao_c[11].zw
#define GTAO_ALIGNED_SIZE gtao_c[12].zw
#define GTAO_VIEW_INDEX floatBitsToUint(gtao_c[16].y)

#ifdef JX_LAYERED
#define GTAO_SOURCE texture2DArray
#define GTAO_FETCH_SOURCE(t, p) texelFetch(t, ivec3(p, int(GTAO_VIEW_INDEX)), 0)
#define GTAO_OUT image2DArray
#define GTAO_STORE(img, p, v) imageStore(img, ivec3(p, int(GTAO_VIEW_INDEX)), v)
#else
#define GTAO_SOURCE texture2D
#define GTAO_FETCH_SOURCE(t, p) texelFetch(t, p, 0)
#define GTAO_OUT image2D
#define GTAO_STORE(img, p, v) imageStore(img, p, v)
#endif

const float GTAO_PI = 3.14159265;
const float GTAO_FAR = 1e6;

float gtao_distance(float d) { return d <= 0.0 ? GTAO_FAR : GTAO_DEPTH_UNPACK.x / (d + GTAO_DEPTH_UNPACK.y); }

// The view-space position of a render-space uv at a view distance (the view looks down -z).
vec3 gtao_view_pos(vec2 uv, float dist)
{
    return vec3((uv * GTAO_NDC_MUL + GTAO_NDC_ADD) * dist, -dist);
}

// Two decorrelated values in [0, 1) per pixel and frame.
vec2 gtao_noise(ivec2 p)
{
    vec2 q = vec2(p) + 5.588238 * float(GTAO_NOISE_INDEX);
    float a = fract(52.9829189 * fract(dot(q, vec2(0.06711056, 0.00583715))));
    return vec2(a, fract(a + 0.61803399 * float(GTAO_NOISE_INDEX + 1u) + 0.5 * float((p.x ^ p.y) & 1)));
}

// The deinterleaved quadrants take slice directions a quarter of the slice spacing apart, in an
// order that gives every row and column of AO pixels all four, so the interleave's average
// sees spread directions.
vec2 gtao_noise_quadrant(ivec2 q, ivec2 g)
{
    vec2 n = gtao_noise(g);
    return vec2(fract(0.25 * float((2 * q.x + 3 * q.y) & 3) + 0.25 * n.x), n.y);
}

float gtao_arc(float h, float n, float cos_n, float sin_n) { return 0.25 * (cos_n + 2.0 * h * sin_n - cos(2.0 * h - n)); }

// The search over a sampling grid: GTAO_SAMPLE(grid position, mip) gives the view distance there
// and GTAO_GRID_UV(grid position) its render-space uv; grid_pixel is the view width of one grid
// texel at distance 1.
#define GTAO_SEARCH(result, center, P, N, noise, grid_pixel, max_mip)                                              \
    {                                                                                                           \
        vec3 V = normalize(-P);                                                                                 \
        float radius_px = GTAO_RADIUS / (grid_pixel * max(-P.z, 1e-4));                                         \
        float falloff = max(GTAO_RADIUS * GTAO_FALLOFF_RANGE, 1e-4);                                            \
        float falloff_mul = -1.0 / falloff, falloff_add = (GTAO_RADIUS - falloff) / falloff + 1.0;              \
        uint slices = max(GTAO_SLICES, 1u), steps = max(GTAO_STEPS, 1u);                                         \
        float visibility = 0.0, open_sky = 0.0;                                                                 \
        if (radius_px < 1.0) visibility = open_sky = 1.0;                                                       \
        for (uint s = 0u; s < slices && radius_px >= 1.0; s++) {                                                \
            float phi = (float(s) + noise.x) * GTAO_PI / float(slices);                                         \
            vec2 dir_px = vec2(cos(phi), -sin(phi));                                                            \
            vec3 dir = vec3(cos(phi), sin(phi), 0.0);                                                           \
            vec3 ortho = dir - dot(dir, V) * V;                                                                 \
            vec3 axis = normalize(cross(ortho, V));                                                             \
            vec3 proj_n = N - axis * dot(N, axis);                                                              \
            float proj_len = length(proj_n);                                                                    \
            float cos_n = clamp(dot(proj_n, V) / max(proj_len, 1e-4), -1.0, 1.0);                              \
            float n = (dot(ortho, proj_n) >= 0.0 ? 1.0 : -1.0) * acos(cos_n);                                   \
            float low_pos = cos(n + 0.5 * GTAO_PI), low_neg = cos(n - 0.5 * GTAO_PI);                           \
            float h_pos = low_pos, h_neg = low_neg;                                                             \
            for (uint j = 0u; j < steps; j++) {                                                                 \
                float t = pow((float(j) + noise.y) / float(steps), GTAO_SAMPLE_POWER);                          \
                float offset = max(t * radius_px, float(j) + 1.0);                                              \
                float mip = clamp(log2(offset) - GTAO_MIP_OFFSET, 0.0, max_mip);                                \
                for (int side = 0; side < 2; side++) {                                                          \
                    vec2 at = center + dir_px * offset * (side == 0 ? 1.0 : -1.0);                              \
                    vec3 S = gtao_view_pos(GTAO_GRID_UV(at), GTAO_SAMPLE(at, mip));                             \
                    vec3 d = S - P;                                                                             \
                    float len = length(d);                                                                      \
                    float h = dot(d, V) / max(len, 1e-6);                                                       \
                    float weight = clamp(len * falloff_mul + falloff_add, 0.0, 1.0);                            \
                    if (side == 0) {                                                                            \
                        h = mix(low_pos, h, weight);                                                            \
                        h_pos = h > h_pos ? h : mix(h_pos, h, GTAO_THICKNESS * 0.1);                            \
                    } else {                                                                                    \
                        h = mix(low_neg, h, weight);                                                            \
                        h_neg = h > h_neg ? h : mix(h_neg, h, GTAO_THICKNESS * 0.1);                            \
                    }                                                                                           \
                }                                                                                               \
            }                                                                                                   \
            float a_pos = n + min(acos(clamp(h_pos, -1.0, 1.0)) - n, 0.5 * GTAO_PI);                            \
            float a_neg = n + max(-acos(clamp(h_neg, -1.0, 1.0)) - n, -0.5 * GTAO_PI);                          \
            float sin_n = sin(n);                                                                               \
            visibility += proj_len * (gtao_arc(a_pos, n, cos_n, sin_n) + gtao_arc(a_neg, n, cos_n, sin_n));     \
            open_sky += proj_len * (cos_n + n * sin_n);                                                         \
        }                                                                                                       \
        result = pow(clamp(visibility / max(open_sky, 1e-4), 0.0, 1.0), GTAO_FINAL_POWER);                      \
    }

// Edge-aware weight of a neighbour's view distance against the centre's.
float gtao_depth_weight(float center, float other) { return exp(-abs(other - center) / max(center * 0.04, 1e-4)); }
#endif
