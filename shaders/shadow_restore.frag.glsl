#version 460
layout(set = 0, binding = 128) uniform texture2D jx_cached_depth;
layout(set = 0, binding = 161) uniform sampler jx_nearest;
layout(location = 0) in vec2 v_uv;
void main() { gl_FragDepth = texture(sampler2D(jx_cached_depth, jx_nearest), v_uv).r; }
