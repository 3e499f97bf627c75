#version 460
// The clouds' base shape volume (a slab of it from the given slice on): r Perlin-Worley (gradient noise eroded by cells), g, b, a
// cellular noise at 4, 8 and 16 cells across; tileable. A 4 x 4 x 4 group lies inside one cell
// at every frequency, so its threads first hash that cell's neighbours and corners together.
#include "jx_fx_noise.glsl"
layout(local_size_x = 4, local_size_y = 4, local_size_z = 4) in;
layout(set = 0, binding = 0, std140) uniform _CloudsNoiseParams { uvec4 jx_noise; };  // size, first slice
layout(set = 0, binding = 96, rgba8) uniform writeonly image3D jx_target;

shared vec3 s_points[3][27];  // feature points of the 27 cells around, in cell units
shared vec3 s_gradients[3][8];

void main()
{
    uint size = max(jx_noise.x, 1u);
    uvec3 id = gl_GlobalInvocationID + uvec3(0u, 0u, jx_noise.y);
    vec3 first = (vec3(gl_WorkGroupID * 4u + uvec3(0u, 0u, jx_noise.y)) + 0.5) / float(size);
    for (uint k = gl_LocalInvocationIndex; k < 81u + 24u; k += 64u) {
        if (k < 81u) {
            uint o = k / 27u, n = k % 27u;
            int period = 4 << o;
            ivec3 cell = ivec3(floor(first * float(period)));
            ivec3 off = ivec3(int(n % 3u), int((n / 3u) % 3u), int(n / 9u)) - 1;
            s_points[o][n] = vec3(off) + jx_noise_cell(cell + off, period, 11u + o);
        } else {
            uint j = k - 81u, o = j / 8u, c = j % 8u;
            int period = 4 << o;
            ivec3 cell = ivec3(floor(first * float(period)));
            s_gradients[o][c] = jx_noise_gradient(cell + ivec3(jx_noise_corner(c)), period, 1u + o);
        }
    }
    barrier();
    if (any(greaterThanEqual(id, uvec3(size)))) return;
    vec3 uv = (vec3(id) + 0.5) / float(size);
    float cells[3];
    float perlin = 0.0, amplitude = 0.5;
    for (uint o = 0u; o < 3u; o++) {
        vec3 f = fract(uv * float(4 << o));
        // The eight cells on the texel's side of its own: the nearest point almost always lies
        // in one of them, at a third of the cost of all 27.
        ivec3 side = ivec3(step(vec3(0.5), f)) * 2 - 1;
        float d = 1e9;
        for (uint c = 0u; c < 8u; c++) {
            ivec3 o3 = ivec3(jx_noise_corner(c)) * side + 1;
            vec3 r = s_points[o][o3.x + 3 * o3.y + 9 * o3.z] - f;
            d = min(d, dot(r, r));
        }
        cells[o] = 1.0 - clamp(sqrt(d), 0.0, 1.0);
        perlin += jx_perlin_blend(s_gradients[o], f) * amplitude;
        amplitude *= 0.5;
    }
    perlin = perlin / 0.875 * 0.5 + 0.5;
    float fbm = cells[0] * 0.625 + cells[1] * 0.25 + cells[2] * 0.125;
    float pw = clamp(jx_noise_remap(perlin, fbm - 1.0, 1.0, 0.0, 1.0), 0.0, 1.0);
    imageStore(jx_target, ivec3(id), vec4(pw, cells[0], cells[1], cells[2]));
}
