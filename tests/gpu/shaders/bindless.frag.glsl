#version 460
#extension GL_EXT_nonuniform_qualifier : require
// Samples a texture of the global bindless set by an index pushed per draw.
layout(set = 1, binding = 0) uniform texture2D t_textures[];
layout(set = 0, binding = 160) uniform sampler s_linear;
layout(push_constant) uniform Push { uint index; } p;
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 o_color;
void main() { o_color = texture(sampler2D(t_textures[nonuniformEXT(p.index)], s_linear), v_uv); }
