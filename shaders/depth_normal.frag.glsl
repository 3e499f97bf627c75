#version 460
// The normals pre-pass: the world normal packed to 0..1.
layout(location = 1) in vec3 v_normal;
layout(location = 0) out vec4 o_normal;
void main() { o_normal = vec4(normalize(gl_FrontFacing ? v_normal : -v_normal) * 0.5 + 0.5, 1.0); }
