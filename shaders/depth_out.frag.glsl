#version 460
// Writes the scene depth into the output's depth; the block's first two words scale output
// pixels to render pixels (the render size may be smaller than the output).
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
    ivec2 p = ivec2(gl_FragCoord.xy * jx_depth_out.xy);
#ifdef JX_MULTIVIEW
    gl_FragDepth = texelFetch(jx_depth, ivec3(p, gl_ViewIndex), 0).r;
#else
    gl_FragDepth = texelFetch(jx_depth, p, 0).r;
#endif
}
