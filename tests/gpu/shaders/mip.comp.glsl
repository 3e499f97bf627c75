#version 460
#extension GL_EXT_samplerless_texture_functions : require
// Level 0: writes a pattern into mip 0 of an 8x8 image. Level n: writes into mip n the
// 2x2 box average of mip n - 1, read through the sampled view of the same image.
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 0, binding = 96, rgba8) uniform writeonly image2D dst;
layout(set = 0, binding = 128) uniform texture2D src;
layout(push_constant) uniform Push { uint level; } pc;
void main()
{
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(p, imageSize(dst)))) return;
    if (pc.level == 0) {
        imageStore(dst, p, vec4(float(p.x * 32) / 255.0, float(p.y * 32) / 255.0, 1.0, 1.0));
        return;
    }
    int l = int(pc.level) - 1;
    vec4 s = texelFetch(src, p * 2, l) + texelFetch(src, p * 2 + ivec2(1, 0), l) +
             texelFetch(src, p * 2 + ivec2(0, 1), l) + texelFetch(src, p * 2 + ivec2(1, 1), l);
    imageStore(dst, p, s * 0.25);
}
