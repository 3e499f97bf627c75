#version 460
#extension GL_EXT_samplerless_texture_functions : require
// Mip n of a target from mip n - 1 of the same target (one texel of each 2x2 block).
layout(set = 0, binding = 128) uniform texture2D t_source;
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 o_color;
void main() { o_color = texelFetch(t_source, ivec2(gl_FragCoord.xy) * 2, 0); }
