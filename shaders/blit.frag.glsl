#version 460
// Copies one texture (a layer per view in a multiview pass).
#ifdef JX_MULTIVIEW
#extension GL_EXT_multiview : require
layout(set = 0, binding = 128) uniform texture2DArray jx_source;
#else
layout(set = 0, binding = 128) uniform texture2D jx_source;
#endif
layout(set = 0, binding = 161) uniform sampler jx_linear;
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 o_color;
void main()
{
#ifdef JX_MULTIVIEW
    o_color = texture(sampler2DArray(jx_source, jx_linear), vec3(v_uv, float(gl_ViewIndex)));
#else
    o_color = texture(sampler2D(jx_source, jx_linear), v_uv);
#endif
}
