// jx_fx_cube.glsl: the direction through a texel of a cube face (faces +X, -X, +Y, -Y, +Z, -Z
// as the layers of the face array) and the GGX prefilter, shared by the environment filters.
#ifndef JX_FX_CUBE_GLSL
#define JX_FX_CUBE_GLSL

vec3 jx_cube_dir(uint face, vec2 uv)
{
    vec2 p = uv * 2.0 - 1.0;
    vec3 d;
    if (face == 0u) d = vec3(1.0, -p.y, -p.x);
    else if (face == 1u) d = vec3(-1.0, -p.y, p.x);
    else if (face == 2u) d = vec3(p.x, 1.0, p.y);
    else if (face == 3u) d = vec3(p.x, -1.0, -p.y);
    else if (face == 4u) d = vec3(p.x, -p.y, 1.0);
    else d = vec3(-p.x, -p.y, -1.0);
    return normalize(d);
}

vec2 jx_hammersley(uint i, uint n)
{
    return vec2(float(i) / float(n), float(bitfieldReverse(i)) * 2.3283064365386963e-10);
}

// The GGX prefilter of a cube around n (view along the normal) with Hammersley points; each
// sample reads the source mip whose texel matches the sample's solid angle, which keeps bright
// spots from sparkling.
vec3 jx_ggx_prefilter(textureCube source, sampler clamp_sampler, vec3 n, float roughness, uint samples,
                      float source_size)
{
    const float PI = 3.14159265;
    vec3 up = abs(n.y) < 0.999 ? vec3(0.0, 1.0, 0.0) : vec3(1.0, 0.0, 0.0);
    vec3 tx = normalize(cross(up, n)), ty = cross(n, tx);
    float a = max(roughness * roughness, 1e-4);
    float a2 = a * a;
    float max_lod = float(textureQueryLevels(samplerCube(source, clamp_sampler)) - 1);
    float texel_solid = 4.0 * PI / (6.0 * source_size * source_size);
    vec3 sum = vec3(0.0);
    float weight = 0.0;
    for (uint i = 0u; i < samples; i++) {
        vec2 x = jx_hammersley(i, samples);
        float cos_h = sqrt((1.0 - x.y) / (1.0 + (a2 - 1.0) * x.y));
        float sin_h = sqrt(1.0 - cos_h * cos_h);
        float phi = 2.0 * PI * x.x;
        vec3 h = tx * (sin_h * cos(phi)) + ty * (sin_h * sin(phi)) + n * cos_h;
        vec3 l = 2.0 * dot(n, h) * h - n;
        float nl = dot(n, l);
        if (nl <= 0.0) continue;
        float d = a2 / (PI * pow(cos_h * cos_h * (a2 - 1.0) + 1.0, 2.0));
        float pdf = d * 0.25;
        float sample_solid = 1.0 / (float(samples) * pdf + 1e-6);
        float lod = clamp(0.5 * log2(sample_solid / texel_solid) + 1.0, 0.0, max_lod);
        sum += textureLod(samplerCube(source, clamp_sampler), l, lod).rgb * nl;
        weight += nl;
    }
    return sum / max(weight, 1e-6);
}

#endif
