// jx_fx_sky.glsl: image-based ambient light from _JxAmbientInput (in _JxLighting): the sky's
// prefiltered cube, its last mip for the diffuse term and the mip of the surface's roughness
// for the specular one. With no environment (index all ones) the view's flat ambient stays.
#ifndef JX_FX_SKY_GLSL
#define JX_FX_SKY_GLSL

struct JxAmbientInput {
    uint cube;
    float diffuse;
    float specular;
    uint sun_valid;
    vec3 sun;
};

JxAmbientInput jx_ambient_input(vec4 a[2])
{
    JxAmbientInput o;
    o.cube = floatBitsToUint(a[0].x);
    o.diffuse = a[0].y;
    o.specular = a[0].z;
    o.sun_valid = floatBitsToUint(a[0].w);
    o.sun = a[1].xyz;
    return o;
}

// The ambient light a surface reflects; flat is the view's own ambient (colour x intensity).
vec3 jx_ambient_light(JxAmbientInput a, vec3 flat_ambient, vec3 n, vec3 v, vec3 albedo, float metallic,
                      float roughness, float occlusion)
{
    if (a.cube == 0xFFFFFFFFu) return flat_ambient * albedo * occlusion * (1.0 - metallic * 0.5);
    float last = float(textureQueryLevels(samplerCube(jx_cubes[nonuniformEXT(a.cube)], jx_linear)) - 1);
    vec3 irradiance = textureLod(samplerCube(jx_cubes[nonuniformEXT(a.cube)], jx_linear), n, last).rgb;
    // The mip of a roughness: mip fraction = r (1.7 - 0.7 r), as the prefilter spaced them.
    float r = clamp(roughness, 0.0, 1.0);
    vec3 refl = reflect(-v, n);
    vec3 radiance = textureLod(samplerCube(jx_cubes[nonuniformEXT(a.cube)], jx_linear), refl,
                               r * (1.7 - 0.7 * r) * last).rgb;
    float nv = clamp(dot(n, v), 0.0, 1.0);
    vec3 f0 = mix(vec3(0.04), albedo, metallic);
    vec3 F = f0 + (max(vec3(1.0 - r), f0) - f0) * pow(1.0 - nv, 5.0);
    vec3 diffuse = irradiance * a.diffuse * albedo * (1.0 - metallic) * (1.0 - F);
    vec3 specular = radiance * a.specular * F;
    return (diffuse + specular) * occlusion;
}

#endif
