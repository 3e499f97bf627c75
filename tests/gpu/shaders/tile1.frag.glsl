#version 460
#extension GL_EXT_samplerless_texture_functions : require
// Stage 1 of a tile pass: red and green from the in-tile surface, blue from the coverage.
layout(set = 0, binding = 192) uniform texture2DArray t_tile;
layout(set = 0, binding = 193) uniform texture2DArray t_coverage;
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 o_color;
void main()
{
    ivec3 p = ivec3(ivec2(gl_FragCoord.xy), 0);
    vec4 tile = texelFetch(t_tile, p, 0);
    o_color = vec4(tile.r, tile.g, texelFetch(t_coverage, p, 0).r, 1.0);
}
