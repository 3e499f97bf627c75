// The lens flare and the light shafts, added to the scene colour before grading. Both are
// mono targets: a stereo final pass never has them (their blocks keep index 0xFFFFFFFF).
#ifndef JX_FINAL_LENS_GLSL
#define JX_FINAL_LENS_GLSL
vec3 jx_final_lens_terms(vec3 c, vec2 uv)
{
#ifndef JX_MULTIVIEW
    uint flare = floatBitsToUint(jx_lighting.lens_flare_input.y);
    if (flare != 0xFFFFFFFFu && jx_lighting.lens_flare_input.x > 0.0)
        c += texture(sampler2D(jx_textures[nonuniformEXT(flare)], jx_linear_clamp), uv).rgb *
             jx_lighting.lens_flare_input.x;
    uint shafts = floatBitsToUint(jx_lighting.god_rays_input.y);
    if (shafts != 0xFFFFFFFFu && jx_lighting.god_rays_input.x > 0.0)
        c += texture(sampler2D(jx_textures[nonuniformEXT(shafts)], jx_linear_clamp), uv).rgb *
             jx_lighting.god_rays_input.x;
#endif
    return c;
}
#endif
