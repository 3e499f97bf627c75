#version 460
// Full rate: the horizon search per pixel over the prefiltered distances; the distance goes to
// the edges texture for the denoise.
#include "gtao_common.glsl"
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 0, binding = 96, rgba8) uniform writeonly GTAO_OUT ao_out;
layout(set = 0, binding = 97, r32f) uniform writeonly image2D edges_out;
layout(set = 0, binding = 128) uniform texture2D depth_mip;
layout(set = 0, binding = 129) uniform GTAO_SOURCE normal_tex;

float sample_distance(vec2 at, float mip)
{
    int m = int(mip + 0.5);
    ivec2 size = textureSize(depth_mip, m);
    return texelFetch(depth_mip, clamp(ivec2(at) >> m, ivec2(0), size - 1), m).r;
}
#define GTAO_SAMPLE(at, mip) sample_distance(at, mip)
#define GTAO_GRID_UV(at) ((at) * GTAO_AO_RCP)

void main()
{
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(vec2(p), GTAO_AO_SIZE))) return;
    float dist = texelFetch(depth_mip, p, 0).r;
    imageStore(edges_out, p, vec4(dist));
    if (dist >= GTAO_FAR) {
        GTAO_STORE(ao_out, p, vec4(1.0));
        return;
    }
    vec2 center = vec2(p) + 0.5;
    vec3 P = gtao_view_pos(center * GTAO_AO_RCP, dist);
    vec3 N = normalize(mat3(GTAO_VIEW) * normalize(GTAO_FETCH_SOURCE(normal_tex, p).xyz * 2.0 - 1.0));
    vec2 noise = gtao_noise(p);
    float ao;
    GTAO_SEARCH(ao, center, P, N, noise, GTAO_PIXEL_SIZE, 4.0)
    GTAO_STORE(ao_out, p, vec4(ao, ao, ao, 1.0));
}
