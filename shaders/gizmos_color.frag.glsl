#version 460
// The interpolated colour of a gizmo segment, triangle or wire edge.
layout(location = 0) in vec4 v_color;
layout(location = 0) out vec4 o_color;
void main() { o_color = v_color; }
