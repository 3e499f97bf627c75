// jx_fx_cloud_shadow.glsl: the clouds' shadow on the ground from _JxCloudShadow (in
// _JxLighting): the light the cloud shadow map lets through toward the sun, read where the
// sun's ray through the point meets the ground.
#ifndef JX_FX_CLOUD_SHADOW_GLSL
#define JX_FX_CLOUD_SHADOW_GLSL

struct JxCloudShadow {
    vec3 sun;  // toward the sun
    uint on;
    vec2 origin;
    float inverse_half_extent;
    uint map;
};

JxCloudShadow jx_cloud_shadow_input(vec4 a[3])
{
    JxCloudShadow o;
    o.sun = a[0].xyz;
    o.on = floatBitsToUint(a[0].w);
    o.origin = a[1].xy;
    o.inverse_half_extent = a[1].z;
    o.map = floatBitsToUint(a[1].w);
    return o;
}

// 1 in the open, less under clouds.
float jx_cloud_shadow(JxCloudShadow cs, vec3 pos)
{
    if (cs.on == 0u || cs.sun.y <= 0.0) return 1.0;
    vec2 ground = pos.xz - cs.sun.xz / cs.sun.y * pos.y;
    vec2 uv = (ground - cs.origin) * cs.inverse_half_extent * 0.5 + 0.5;
    if (any(lessThan(uv, vec2(0.0))) || any(greaterThan(uv, vec2(1.0)))) return 1.0;
    return clamp(textureLod(sampler2D(jx_textures[nonuniformEXT(cs.map)], jx_linear), uv, 0.0).g, 0.0, 1.0);
}

#endif
