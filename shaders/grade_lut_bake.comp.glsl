#version 460
// Bakes the 1024 x 32 colour-grade table (32 slices of 32 x 32). The interface is complete;
// the body writes the identity grade (the grading stages come with the post-processing work).
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 0, binding = 0, std140) uniform _Params { vec4 jx_grade[14]; };
layout(set = 0, binding = 96, rgba32f) uniform writeonly image2D jx_lut;
void main()
{
    uvec2 p = gl_GlobalInvocationID.xy;
    if (p.x >= 1024u || p.y >= 32u) return;
    vec3 c = vec3(float(p.x & 31u), float(p.y), float(p.x >> 5)) / 31.0;
    imageStore(jx_lut, ivec2(p), vec4(c, 1.0));
}
