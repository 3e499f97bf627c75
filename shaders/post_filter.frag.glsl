#version 460
// The sharpen pre-pass and the spatial upscalers: the interface is complete, the body passes
// the source through (the filters come with the post-processing work).
#ifndef JX_FILTER_BLOCK_VEC4S
#define JX_FILTER_BLOCK_VEC4S 1
#endif
layout(set = 0, binding = 0, std140) uniform _FilterParams { vec4 jx_filter[JX_FILTER_BLOCK_VEC4S]; };
layout(set = 0, binding = 128) uniform texture2D jx_source;
layout(set = 0, binding = 161) uniform sampler jx_sampler;
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 o_color;
void main() { o_color = texture(sampler2D(jx_source, jx_sampler), v_uv); }
