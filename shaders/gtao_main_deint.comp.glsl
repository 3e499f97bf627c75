#version 460
// Half and quarter rate: the horizon search within each quadrant (its neighbours are two AO
// pixels apart), each quadrant with its own noise.
#include "gtao_deint.glsl"
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 0, binding = 96, rgba8) uniform writeonly image2D ao_out;
layout(set = 0, binding = 97, r32f) uniform writeonly image2D edges_out;
layout(set = 0, binding = 128) uniform texture2D depth_deint;
layout(set = 0, binding = 129) uniform GTAO_SOURCE normal_tex;

ivec2 g_quadrant;

float sample_distance(vec2 at, float mip)
{
    int m = int(mip + 0.5);
    ivec2 g = clamp(ivec2(at), ivec2(0), gtao_deint() - 1);
    return texelFetch(depth_deint, gtao_texel(g_quadrant, g) >> m, m).r;
}
#define GTAO_SAMPLE(at, mip) sample_distance(at, mip)
#define GTAO_GRID_UV(at) ((((at) - 0.5) * 2.0 + vec2(g_quadrant) + 0.5) * GTAO_AO_RCP)

void main()
{
    ivec2 t = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(t, 2 * gtao_aligned()))) return;
    g_quadrant = t / gtao_aligned();
    ivec2 g = t - g_quadrant * gtao_aligned();
    if (any(greaterThanEqual(g, gtao_deint()))) {
        imageStore(ao_out, t, vec4(1.0));
        imageStore(edges_out, t, vec4(GTAO_FAR));
        return;
    }
    float dist = texelFetch(depth_deint, t, 0).r;
    imageStore(edges_out, t, vec4(dist));
    if (dist >= GTAO_FAR) {
        imageStore(ao_out, t, vec4(1.0));
        return;
    }
    ivec2 a = gtao_ao_pixel(g_quadrant, g);
    vec2 center = vec2(g) + 0.5;
    vec3 P = gtao_view_pos(GTAO_GRID_UV(center), dist);
    vec3 N = normalize(mat3(GTAO_VIEW) *
                       normalize(GTAO_FETCH_SOURCE(normal_tex, gtao_render_pixel(a)).xyz * 2.0 - 1.0));
    vec2 noise = gtao_noise_quadrant(g_quadrant, g);
    float ao;
    GTAO_SEARCH(ao, center, P, N, noise, 2.0 * GTAO_PIXEL_SIZE, 3.0)
    imageStore(ao_out, t, vec4(ao, ao, ao, 1.0));
}
