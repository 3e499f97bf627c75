#version 460
// One captured face into level 0 of the scratch cube: each cube texel's direction is projected
// with the face's view-projection and read from the face image, so the face's own axes need
// not match the cube's. Scaled by the capture's exposure over the current one.
#include "jx_fx_cube.glsl"

layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 0, binding = 0, std140) uniform _ProbeFaceCopy {
    mat4 jx_face_view_proj;
    vec4 jx_point_face;  // capture point, face (bits)
    vec4 jx_size_scale;  // size (bits), exposure scale
};
layout(set = 0, binding = 96, rgba16f) uniform writeonly image2DArray jx_target;
layout(set = 0, binding = 128) uniform texture2D jx_face;
layout(set = 0, binding = 166) uniform sampler jx_clamp;

void main()
{
    uint size = floatBitsToUint(jx_size_scale.x);
    uint face = floatBitsToUint(jx_point_face.w);
    uvec2 id = gl_GlobalInvocationID.xy;
    if (id.x >= size || id.y >= size) return;
    vec3 dir = jx_cube_dir(face, (vec2(id) + 0.5) / float(size));
    vec4 clip = jx_face_view_proj * vec4(jx_point_face.xyz + dir, 1.0);
    vec2 ndc = clip.xy / clip.w;
    vec2 uv = vec2(ndc.x, -ndc.y) * 0.5 + 0.5;
    vec3 c = textureLod(sampler2D(jx_face, jx_clamp), uv, 0.0).rgb * jx_size_scale.y;
    imageStore(jx_target, ivec3(id, face), vec4(c, 1.0));
}
