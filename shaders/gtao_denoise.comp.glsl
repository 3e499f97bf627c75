#version 460
// Full rate: one edge-aware 3 x 3 pass; neighbours count by their closeness in distance and
// by the pass's blur amount (strong on the last pass).
#extension GL_EXT_samplerless_texture_functions : require
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 0, binding = 0, std140) uniform _GtaoDenoiseParams { vec2 size; float blur; uint last; uint view_index; uint zero[3]; };
layout(set = 0, binding = 96, rgba8) uniform writeonly
#ifdef JX_LAYERED
    image2DArray dst;
layout(set = 0, binding = 128) uniform texture2DArray src;
#define FETCH(p) texelFetch(src, ivec3(p, int(view_index)), 0)
#define STORE(p, v) imageStore(dst, ivec3(p, int(view_index)), v)
#else
    image2D dst;
layout(set = 0, binding = 128) uniform texture2D src;
#define FETCH(p) texelFetch(src, p, 0)
#define STORE(p, v) imageStore(dst, p, v)
#endif
layout(set = 0, binding = 129) uniform texture2D edges;
void main()
{
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(vec2(p), size))) return;
    ivec2 last_texel = ivec2(size) - 1;
    float center = texelFetch(edges, p, 0).r;
    float sum = FETCH(p).r, total = 1.0;
    for (int y = -1; y <= 1; y++) {
        for (int x = -1; x <= 1; x++) {
            if (x == 0 && y == 0) continue;
            ivec2 q = clamp(p + ivec2(x, y), ivec2(0), last_texel);
            float w = blur * (x != 0 && y != 0 ? 0.5 : 1.0) *
                      exp(-abs(texelFetch(edges, q, 0).r - center) / max(center * 0.04, 1e-4));
            sum += FETCH(q).r * w;
            total += w;
        }
    }
    float ao = sum / total;
    STORE(p, vec4(ao, ao, ao, 1.0));
}
