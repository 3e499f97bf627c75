#version 460
// Clears a dirty rectangle of a layer to transparent (blending off).
layout(location = 0) out vec4 o_color;
void main() { o_color = vec4(0.0); }
