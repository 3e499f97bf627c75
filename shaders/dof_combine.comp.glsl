#version 460
// The blur tiles' result: the sharp pixel, faded into the far layer by its own circle of
// confusion, with the near layer over it. The debug view shows the circle instead: red in
// front of the focus, blue behind.
#define DOF_PARAMS
#include "dof_common.glsl"
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 0, binding = 32, std430) readonly buffer _DofTileListRO { uint list[]; };
layout(set = 0, binding = 96, rgba16f) uniform writeonly DOF_OUT out_img;
layout(set = 0, binding = 128) uniform DOF_TEX color_tex;
layout(set = 0, binding = 129) uniform texture2D coc_tex;
layout(set = 0, binding = 130) uniform texture2D near_tex;
layout(set = 0, binding = 131) uniform texture2D far_tex;
layout(set = 0, binding = 132) uniform texture2D dilated;
layout(set = 0, binding = 133) uniform texture2D mips_tex;
layout(set = 0, binding = 161) uniform sampler jx_clamp;
void main()
{
    uvec2 tile = dof_unpack_tile(list[gl_WorkGroupID.x]);
    ivec2 p = ivec2(tile * 8u + gl_LocalInvocationID.xy);
    if (any(greaterThanEqual(vec2(p), size))) return;
    vec4 sharp = DOF_FETCH(color_tex, p);
    float coc = texelFetch(coc_tex, p, 0).r;
    if (debug_view > 0.5) {
        float k = clamp(abs(coc) / max(max_radius, 1e-3), 0.0, 1.0);
        DOF_STORE(out_img, p, coc > 0.0 ? vec4(k, 0.0, 0.0, 1.0) : vec4(0.0, 0.0, k, 1.0));
        return;
    }
    vec2 uv = (vec2(p) + 0.5) * inv_size;
    vec4 far = textureLod(sampler2D(far_tex, jx_clamp), uv, 0.0);
    vec4 near = textureLod(sampler2D(near_tex, jx_clamp), uv, 0.0);
    float t = smoothstep(0.25, 1.25, -coc) * clamp(far.a, 0.0, 1.0);
    vec3 c = mix(sharp.rgb, far.rgb, t);
    c = mix(c, near.rgb, clamp(near.a, 0.0, 1.0));
    DOF_STORE(out_img, p, vec4(c, sharp.a));
}
