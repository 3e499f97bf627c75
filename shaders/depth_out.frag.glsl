#version 460
// Writes the scene depth, scaled by the block's first word, into the output's depth.
#ifdef JX_MULTIVIEW
#extension GL_EXT_multiview : require
layout(set = 0, binding = 128) uniform texture2DArray jx_depth;
#else
layout(set = 0, binding = 128) uniform texture2D jx_depth;
#endif
#extension GL_EXT_samplerless_texture_functions : require
layout(set = 0, binding = 0, std140) uniform _DepthOutParams { vec4 jx_depth_out; };
void main()
{
#ifdef JX_MULTIVIEW
    float d = texelFetch(jx_depth, ivec3(gl_FragCoord.xy, gl_ViewIndex), 0).r;
#else
    float d = texelFetch(jx_depth, ivec2(gl_FragCoord.xy), 0).r;
#endif
    gl_FragDepth = d * jx_depth_out.x;
}
