#version 460
// One roughness mip of the environment cube: GGX importance sampling around each texel's
// direction (view along the normal) with Hammersley points; each sample reads the source mip
// whose texel matches the sample's solid angle, which keeps bright spots from sparkling.
#include "jx_fx_cube.glsl"

layout(local_size_x = 8, local_size_y = 8) in;
// roughness, mip size, sample count, source size
layout(set = 0, binding = 0, std140) uniform _EnvParams { vec4 jx_env; };
layout(set = 0, binding = 96, rgba16f) uniform writeonly image2DArray jx_target;
layout(set = 0, binding = 128) uniform textureCube jx_source;
layout(set = 0, binding = 166) uniform sampler jx_clamp;

const float PI = 3.14159265;

vec2 hammersley(uint i, uint n)
{
    uint b = bitfieldReverse(i);
    return vec2(float(i) / float(n), float(b) * 2.3283064365386963e-10);
}

void main()
{
    float roughness = jx_env.x;
    uint size = floatBitsToUint(jx_env.y);
    uint samples = max(floatBitsToUint(jx_env.z), 1u);
    float source_size = float(max(floatBitsToUint(jx_env.w), 1u));
    uvec3 id = gl_GlobalInvocationID;
    if (id.x >= size || id.y >= size) return;
    vec3 n = jx_cube_dir(id.z, (vec2(id.xy) + 0.5) / float(size));
    vec3 up = abs(n.y) < 0.999 ? vec3(0.0, 1.0, 0.0) : vec3(1.0, 0.0, 0.0);
    vec3 tx = normalize(cross(up, n)), ty = cross(n, tx);
    float a = max(roughness * roughness, 1e-4);
    float a2 = a * a;
    float max_lod = float(textureQueryLevels(samplerCube(jx_source, jx_clamp)) - 1);
    float texel_solid = 4.0 * PI / (6.0 * source_size * source_size);
    vec3 sum = vec3(0.0);
    float weight = 0.0;
    for (uint i = 0u; i < samples; i++) {
        vec2 x = hammersley(i, samples);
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
        sum += textureLod(samplerCube(jx_source, jx_clamp), l, lod).rgb * nl;
        weight += nl;
    }
    imageStore(jx_target, ivec3(id), vec4(sum / max(weight, 1e-6), 1.0));
}
