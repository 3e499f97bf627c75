#version 460
#extension GL_EXT_samplerless_texture_functions : require
// The resolved depth is the largest sample: the nearest surface under reversed depth.
layout(set = 0, binding = 128) uniform texture2DMS u_depth;
void main()
{
    ivec2 p = ivec2(gl_FragCoord.xy);
    float z = 0.0;
    for (int i = 0; i < textureSamples(u_depth); i++) z = max(z, texelFetch(u_depth, p, i).r);
    gl_FragDepth = z;
}
