#version 460
// One mip of the weather map: the mean of the 2 x 2 texels of the mip above.
#extension GL_EXT_samplerless_texture_functions : require
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 0, binding = 0, std140) uniform _CloudsNoiseParams { uvec4 jx_noise; };  // source mip
layout(set = 0, binding = 96, rgba8) uniform writeonly image2D jx_target;
layout(set = 0, binding = 128) uniform texture2D jx_source;

void main()
{
    ivec2 size = imageSize(jx_target);
    ivec2 id = ivec2(gl_GlobalInvocationID.xy);
    if (id.x >= size.x || id.y >= size.y) return;
    int mip = int(jx_noise.x);
    ivec2 last = max(textureSize(jx_source, mip) - 1, ivec2(0));
    vec4 sum = vec4(0.0);
    for (int j = 0; j < 2; j++)
        for (int i = 0; i < 2; i++) sum += texelFetch(jx_source, min(id * 2 + ivec2(i, j), last), mip);
    imageStore(jx_target, id, sum * 0.25);
}
