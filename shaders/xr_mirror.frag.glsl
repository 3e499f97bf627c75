#version 460
// The first view (layer 0) of the XR view target.
layout(set = 0, binding = 128) uniform texture2DArray t_view;
layout(set = 0, binding = 160) uniform sampler s_linear;
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 o_color;
void main() { o_color = vec4(texture(sampler2DArray(t_view, s_linear), vec3(v_uv, 0.0)).rgb, 1.0); }
