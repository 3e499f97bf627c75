#version 460
// Fills a storage image (set 0, binding 96) with white; its pipeline also binds the bindless set.
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 0, binding = 96, rgba8) uniform writeonly image2D dst;
void main() { imageStore(dst, ivec2(gl_GlobalInvocationID.xy), vec4(1.0)); }
