#version 460
#extension GL_EXT_multiview : require
#extension GL_EXT_samplerless_texture_functions : require
// The layered depth resolve: view i reads layer i; the largest sample wins.
layout(set = 0, binding = 128) uniform texture2DMSArray u_depth;
void main()
{
    ivec3 p = ivec3(ivec2(gl_FragCoord.xy), int(gl_ViewIndex));
    float z = 0.0;
    for (int i = 0; i < textureSamples(u_depth); i++) z = max(z, texelFetch(u_depth, p, i).r);
    gl_FragDepth = z;
}
