#version 460
#extension GL_EXT_samplerless_texture_functions : require
// The height fog's froxel volume. Each thread walks one column of froxels from the near plane
// out, integrating the sun's in-scattering (Henyey-Greenstein phase, cascade shadows) through
// the exponential height density; every froxel stores the light gathered so far (rgb) and the
// transmittance (a). The column is blended 6 : 1 with last frame's value at the same place.
layout(local_size_x = 8, local_size_y = 8) in;

layout(set = 0, binding = 0, std140) uniform _FroxelParams {
    mat4 inv_view_proj;
    mat4 prev_view_proj;
    mat4 cascades[4];
    vec4 cascade_rects[4];
    vec4 cascade_texel;
    vec3 inverse_distribution;  // 1 / k, L, near - 1 / k
    float slices;
    vec3 prev_distribution;     // log bias, log scale, depth offset
    float blend;
    vec3 camera_pos;
    float near_plane;
    vec3 prev_camera_pos;
    float start_distance;
    vec3 forward;
    float proj22;
    vec3 sun_dir;
    float proj32;
    vec3 sun;
    float density;
    vec3 jitter;
    float base_height;
    float falloff;
    float anisotropy;
    uint cascade_count;
    uint has_scene_depth;
    uvec3 grid;
    uint history_valid;
} P;
layout(set = 0, binding = 96, rgba16f) uniform writeonly image3D jx_volume;
layout(set = 0, binding = 97, rgba16f) uniform writeonly image3D jx_history_out;
layout(set = 0, binding = 128) uniform texture3D jx_history;
layout(set = 0, binding = 129) uniform texture2D jx_scene_depth;
layout(set = 0, binding = 130) uniform texture2D jx_shadow;
layout(set = 0, binding = 166) uniform sampler jx_clamp;

float phase(float g, float c)
{
    float g2 = g * g;
    return (1.0 - g2) / (12.5663706 * pow(max(1.0 + g2 - 2.0 * g * c, 1e-4), 1.5));
}

float depth_of_slice(float s) { return P.inverse_distribution.z + exp2(s * P.inverse_distribution.y) * P.inverse_distribution.x; }

// 1 lit, 0 shadowed: the first cascade that holds the point, one texel of the atlas.
float sun_visibility(vec3 pos)
{
    ivec2 atlas = textureSize(jx_shadow, 0);
    for (uint c = 0u; c < P.cascade_count; c++) {
        vec4 p = P.cascades[c] * vec4(pos, 1.0);
        vec2 uv = p.xy * 0.5 + 0.5;
        if (any(lessThan(uv, vec2(0.0))) || any(greaterThan(uv, vec2(1.0))) || p.z < 0.0 || p.z > 1.0) continue;
        vec4 r = P.cascade_rects[c];
        ivec2 texel = ivec2((uv * r.zw + r.xy) * vec2(atlas));
        float stored = texelFetch(jx_shadow, clamp(texel, ivec2(0), atlas - 1), 0).r;
        return stored > p.z + 1e-3 ? 0.0 : 1.0;
    }
    return 1.0;
}

// The view depth of the farthest surface that the column's froxels and their filtered
// neighbours cover (half a froxel around the column); 1e30 without a scene depth or where any
// of those pixels shows the sky (depth 0, reversed).
float farthest_surface(uvec2 id)
{
    if (P.has_scene_depth == 0u) return 1e30;
    ivec2 size = textureSize(jx_scene_depth, 0);
    vec2 scale = vec2(size) / vec2(P.grid.xy);
    ivec2 lo = clamp(ivec2(floor((vec2(id) - 0.5) * scale)), ivec2(0), size - 1);
    ivec2 hi = clamp(ivec2(ceil((vec2(id) + 1.5) * scale)), lo + 1, size);
    float farthest = 1.0;
    for (int y = lo.y; y < hi.y; y++)
        for (int x = lo.x; x < hi.x; x++) farthest = min(farthest, texelFetch(jx_scene_depth, ivec2(x, y), 0).r);
    if (farthest <= 0.0) return 1e30;
    vec4 p = P.inv_view_proj * vec4(0.0, 0.0, farthest, 1.0);
    return dot(p.xyz / p.w - P.camera_pos, P.forward);
}

void main()
{
    uvec2 id = gl_GlobalInvocationID.xy;
    if (id.x >= P.grid.x || id.y >= P.grid.y) return;
    vec2 uv = (vec2(id) + 0.5 + P.jitter.xy) / vec2(P.grid.xy);
    vec4 far = P.inv_view_proj * vec4(uv.x * 2.0 - 1.0, 1.0 - uv.y * 2.0, 0.5, 1.0);
    vec3 dir = normalize(far.xyz / far.w - P.camera_pos);
    float along = max(dot(dir, P.forward), 1e-4);
    float cos_theta = dot(dir, P.sun_dir);
    vec3 scatter = P.sun * phase(P.anisotropy, cos_theta);
    vec3 light = vec3(0.0);
    float transmittance = 1.0;
    float slices = P.slices;
    float surface = farthest_surface(id);
    float visibility = 1.0;
    for (uint i = 0u; i < P.grid.z; i++) {
        float d0 = depth_of_slice(float(i) / slices), d1 = depth_of_slice(float(i + 1u) / slices);
        float d = depth_of_slice((float(i) + P.jitter.z) / slices);
        float len = (d1 - d0) / along;
        vec3 pos = P.camera_pos + dir * (d / along);
        float rho = d / along < P.start_distance ? 0.0
                                                 : P.density * exp(-max(pos.y - P.base_height, 0.0) * P.falloff);
        if (rho > 0.0) {
            float step_t = exp(-rho * len);
            // Behind every surface a slice's light is never seen: the shadow look-ups stop there
            // and the density alone carries on, so the values stay whole for reprojection.
            float before = i > 0u ? depth_of_slice(float(i - 1u) / slices) : d0;
            if (before <= surface) visibility = sun_visibility(pos);
            vec3 in_light = scatter * visibility;
            light += transmittance * in_light * (1.0 - step_t);
            transmittance *= step_t;
        }
        vec4 value = vec4(light, transmittance);
        if (P.history_valid != 0u) {
            vec4 clip = P.prev_view_proj * vec4(pos, 1.0);
            if (clip.w > 1e-4) {
                vec2 puv = vec2(clip.x / clip.w * 0.5 + 0.5, 0.5 - clip.y / clip.w * 0.5);
                float pd = dot(pos - P.prev_camera_pos, P.forward);
                float ps = log2(max(pd - P.prev_distribution.z, 1e-6)) * P.prev_distribution.y + P.prev_distribution.x;
                vec3 puvw = vec3(puv, ps);
                if (all(greaterThanEqual(puvw, vec3(0.0))) && all(lessThanEqual(puvw, vec3(1.0))))
                    value = mix(value, textureLod(sampler3D(jx_history, jx_clamp), puvw, 0.0), P.blend);
            }
        }
        imageStore(jx_volume, ivec3(id, i), value);
        imageStore(jx_history_out, ivec3(id, i), value);
    }
}
