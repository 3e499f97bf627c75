#version 460
// Stage 0 of a tile pass: a flat colour into the in-tile surface, full coverage beside it.
layout(set = 0, binding = 0) uniform Flat { vec4 color; } u_flat;
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 o_color;
layout(location = 1) out vec4 o_coverage;
void main()
{
    o_color = u_flat.color;
    o_coverage = vec4(1.0);
}
