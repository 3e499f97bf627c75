// Depth of field: the 160-byte block most passes read, the tile list layout and the signed
// circle of confusion (half-size pixels, positive in front of the focus, negative behind).
#ifndef DOF_COMMON_GLSL
#define DOF_COMMON_GLSL
#extension GL_EXT_samplerless_texture_functions : require

#ifdef DOF_PARAMS
layout(set = 0, binding = 0, std140) uniform _DofParams
{
    vec2 size, half_size, inv_size, inv_half_size;
    vec2 tiles, inv_tiles;
    float coc_scale, coc_bias, max_radius, mode;
    float range_start, range_end, range_radius, pad0;
    float proj14, proj10;
    vec2 render_scale;
    float blade_count, blade_curvature, blade_rotation, blade_cos;
    float quality, debug_view, color_mips, radius;
    float view_a, view_b, pad1, pad2;
    float view_index, pad3, pad4, pad5;
};
#endif

#ifdef DOF_PASS_WORDS
// The small passes: tile size, a radius or distance, the axis and a pass word.
layout(set = 0, binding = 0, std140) uniform _DofPass { uvec4 pass_a; uvec4 pass_b; };
#endif

#ifdef DOF_LIST_WORDS
// The list passes: tile width and height, then a flag and the downsample distance.
layout(set = 0, binding = 0, std140) uniform _DofList { uvec4 pass_a; };
#endif

// "dof list info": words 0 and 1 count blur and copy tiles; three dispatch triples follow at
// words 2 (blur), 5 (copy) and 8 (colour downsample).
// "dof tile list": blur tiles from entry 0 up, copy tiles from entry tile count - 1 down;
// downsample tiles from entry tile count. Each entry packs x | y << 16.
uvec2 dof_unpack_tile(uint e) { return uvec2(e & 0xFFFFu, e >> 16); }

#ifdef JX_LAYERED
#define DOF_TEX texture2DArray
#define DOF_FETCH(t, p) texelFetch(t, ivec3(p, int(view_index)), 0)
#define DOF_OUT image2DArray
#define DOF_STORE(img, p, v) imageStore(img, ivec3(p, int(view_index)), v)
#else
#define DOF_TEX texture2D
#define DOF_FETCH(t, p) texelFetch(t, p, 0)
#define DOF_OUT image2D
#define DOF_STORE(img, p, v) imageStore(img, p, v)
#endif
#endif
