#version 460
// One colour from a uniform block (set 0, binding 0).
layout(set = 0, binding = 0) uniform Flat { vec4 color; } u_flat;
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 o_color;
void main() { o_color = u_flat.color; }
