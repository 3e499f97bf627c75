#version 460
// The next colour mip: a 2 x 2 box of the level above, circle of confusion averaged too.
#extension GL_EXT_samplerless_texture_functions : require
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 0, binding = 0, std140) uniform _DofMip { uvec4 mip; };
layout(set = 0, binding = 96, rgba16f) uniform writeonly image2D dst;
layout(set = 0, binding = 128) uniform texture2D src;
void main()
{
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(p, imageSize(dst)))) return;
    int l = int(mip.x);
    ivec2 n = textureSize(src, l);
    vec4 s = vec4(0.0);
    for (int j = 0; j < 4; j++) s += texelFetch(src, min(p * 2 + ivec2(j & 1, j >> 1), n - 1), l);
    imageStore(dst, p, s * 0.25);
}
