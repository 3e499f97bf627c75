// jx_fx_lights.glsl: the clustered local lights in a lit material. The includer declares
// _ClusterLights as jx_cluster_lights[] (JxClusterLight), _ClusterBitmask as jx_cluster_bits[],
// reads _JxLighting as jx_lighting, and defines brdf(n, v, l, albedo, metallic, roughness)
// (its value already times n.l) and PI before including this file.
//
// _JxClusters (jx_lighting.clusters): tiles x, tiles y, slices, near; clustered far, render
// width, render height, words per cluster; grid scale, words per view, LTC matrix and
// amplitude bindless indices.
#ifndef JX_FX_LIGHTS_GLSL
#define JX_FX_LIGHTS_GLSL

#include "jx_fx_cluster.glsl"

#ifdef JX_MULTIVIEW
#define JX_FX_VIEW_INDEX gl_ViewIndex
#else
#define JX_FX_VIEW_INDEX 0
#endif

// Inverse-square falloff that reaches 0 at the radius without a visible edge.
float jx_light_window(float d, float radius)
{
    float q = d / radius;
    float w = clamp(1.0 - q * q * q * q, 0.0, 1.0);
    return w * w / (d * d + 1.0);
}

vec3 jx_ltc_edge(vec3 a, vec3 b)
{
    float x = dot(a, b);
    float y = abs(x);
    float t = (0.8543985 + (0.4965155 + 0.0145206 * y) * y) / (3.4175940 + (4.1616724 + y) * y);
    float theta_sin = x > 0.0 ? t : 0.5 * inversesqrt(max(1.0 - x * x, 1e-7)) - t;
    return cross(a, b) * theta_sin;
}

// Form factor (0..1) of a quad (corners relative to the point, already in the cosine's space)
// clipped to z >= 0. A convex quad crosses the plane at most twice; the clipped polygon closes
// along it. Without the clip a corner under the horizon would cancel light from above it.
float jx_ltc_clipped(vec3 p0, vec3 p1, vec3 p2, vec3 p3)
{
    vec3 f = vec3(0.0), leave = vec3(0.0), enter = vec3(0.0);
    bool any_above = false, crossed = false;
    for (int i = 0; i < 4; i++) {
        vec3 a = i == 0 ? p0 : i == 1 ? p1 : i == 2 ? p2 : p3;
        vec3 b = i == 0 ? p1 : i == 1 ? p2 : i == 2 ? p3 : p0;
        bool above_a = a.z >= 0.0, above_b = b.z >= 0.0;
        any_above = any_above || above_a;
        if (above_a && above_b) {
            f += jx_ltc_edge(normalize(a), normalize(b));
        } else if (above_a != above_b) {
            vec3 c = mix(a, b, a.z / (a.z - b.z));
            c.z = 0.0;
            if (above_a) {
                f += jx_ltc_edge(normalize(a), normalize(c));
                leave = c;
            } else {
                f += jx_ltc_edge(normalize(c), normalize(b));
                enter = c;
            }
            crossed = true;
        }
    }
    if (!any_above) return 0.0;
    if (crossed) f += jx_ltc_edge(normalize(leave), normalize(enter));
    return abs(f.z) / (2.0 * PI);
}

// Form factor of a quad (corners relative to the point) seen through the LTC matrix, clipped
// to the transformed cosine's horizon.
float jx_ltc_quad(vec3 n, vec3 v, vec3 p[4], mat3 minv)
{
    vec3 t1 = normalize(v - n * dot(v, n) + vec3(1e-6, 0.0, 0.0));
    vec3 t2 = cross(n, t1);
    mat3 m = minv * transpose(mat3(t1, t2, n));
    return jx_ltc_clipped(m * p[0], m * p[1], m * p[2], m * p[3]);
}

vec3 jx_rect_light(JxClusterLight l, JxClusterLight second, vec3 pos, vec3 n, vec3 v, vec3 albedo, float metallic,
                   float roughness)
{
    vec3 center = l.words[0].xyz;
    vec3 dir = l.words[2].xyz;
    vec3 right = second.words[0].xyz * second.words[0].w;
    vec3 up = second.words[1].xyz * second.words[1].w;
    vec3 to = pos - center;
    float dist = length(to);
    // Lit on its front only, within its range.
    if (dot(to, dir) <= 0.0 || dist >= l.words[0].w) return vec3(0.0);
    float window = jx_light_window(dist, l.words[0].w) * (dist * dist + 1.0);
    float barn_cos = second.words[2].x, barn_len = second.words[2].y;
    if (barn_len > 0.0) {
        // Doors hinged on the panel's edges, opened by the barn angle from its facing direction.
        // A ray steeper than that angle toward a door passes it only from the part of the panel
        // farthest from it: the light fades over a range of angles that the doors' length
        // against the panel's size sets (long doors cut at their angle, short ones hardly).
        float barn_sin = sqrt(max(1.0 - barn_cos * barn_cos, 0.0));
        vec2 slope = vec2(abs(dot(to, second.words[0].xyz)), abs(dot(to, second.words[1].xyz))) / dot(to, dir);
        vec2 half_size = max(vec2(second.words[0].w, second.words[1].w), vec2(1e-4));
        vec2 seen = clamp(1.0 + barn_len * (barn_sin - barn_cos * slope) / (2.0 * half_size), 0.0, 1.0);
        window *= seen.x * seen.y;
    }
    vec3 p[4];
    p[0] = center - right - up - pos;
    p[1] = center + right - up - pos;
    p[2] = center + right + up - pos;
    p[3] = center - right + up - pos;
    uint mat_index = floatBitsToUint(jx_lighting.clusters[2].z);
    uint amp_index = floatBitsToUint(jx_lighting.clusters[2].w);
    float nv = clamp(dot(n, v), 0.0, 1.0);
    vec2 uv = vec2(clamp(roughness, 0.0, 1.0), sqrt(1.0 - nv)) * (63.0 / 64.0) + 0.5 / 64.0;
    vec4 t = textureLod(sampler2D(jx_textures[nonuniformEXT(mat_index)], jx_linear), uv, 0.0);
    vec4 amp = textureLod(sampler2D(jx_textures[nonuniformEXT(amp_index)], jx_linear), uv, 0.0);
    mat3 minv = mat3(vec3(t.x, 0.0, t.z), vec3(0.0, 1.0, 0.0), vec3(t.y, 0.0, t.w));
    float spec = jx_ltc_quad(n, v, p, minv);
    float diff = jx_ltc_quad(n, v, p, mat3(1.0));
    vec3 f0 = mix(vec3(0.04), albedo, metallic);
    vec3 spec_color = f0 * amp.x + (1.0 - f0) * amp.y;
    vec3 radiance = l.words[1].xyz * l.words[1].w * window;
    return radiance * (spec * spec_color + diff * albedo * (1.0 - metallic)) * PI;
}

// Sum of the local lights of the pixel's cluster. frag is the pixel position, view_depth the
// distance along the view axis, view the layer (0 in mono).
vec3 jx_cluster_lighting(vec3 pos, vec3 n, vec3 v, vec3 albedo, float metallic, float roughness, vec2 frag,
                         float view_depth, int view_index)
{
    vec4 c0 = jx_lighting.clusters[0], c1 = jx_lighting.clusters[1], c2 = jx_lighting.clusters[2];
    uint tiles_x = floatBitsToUint(c0.x), tiles_y = floatBitsToUint(c0.y), slices = floatBitsToUint(c0.z);
    uint width = floatBitsToUint(c1.y), height = floatBitsToUint(c1.z), words = floatBitsToUint(c1.w);
    uint per_view = floatBitsToUint(c2.y);
    if (words == 0u || slices == 0u || width == 0u || height == 0u) return vec3(0.0);
    float near_plane = c0.w, clustered_far = c1.x;
    if (view_depth < near_plane || view_depth > clustered_far) return vec3(0.0);
    vec2 sb = jx_cluster_slice_scale_bias(near_plane, clustered_far, slices);
    uint slice = uint(clamp(floor(log2(view_depth) * sb.x + sb.y), 0.0, float(slices - 1u)));
    uint tx = min(uint(frag.x * float(tiles_x) / float(width)), tiles_x - 1u);
    uint ty = min(uint(frag.y * float(tiles_y) / float(height)), tiles_y - 1u);
    uint first = uint(view_index) * per_view + ((slice * tiles_y + ty) * tiles_x + tx) * words;
    vec3 sum = vec3(0.0);
    for (uint w = 0u; w < words; w++) {
        uint mask = jx_cluster_bits[first + w];
        while (mask != 0u) {
            int bit = findLSB(mask);
            mask &= mask - 1u;
            JxClusterLight l = jx_cluster_lights[w * 32u + uint(bit)];
            float kind = l.words[2].w;
            if (kind < 0.0) {
                sum += jx_rect_light(l, jx_cluster_lights[uint(-kind) - 1u], pos, n, v, albedo, metallic, roughness);
                continue;
            }
            vec3 to = l.words[0].xyz - pos;
            float d = length(to);
            float radius = l.words[0].w;
            if (d >= radius || d < 1e-5) continue;
            vec3 dir = to / d;
            float atten = jx_light_window(d, radius);
            if (kind > 0.0) {
                float cone = clamp(dot(-dir, l.words[2].xyz) - kind + 1.0, 0.0, 1.0);
                atten *= cone * cone;
            }
            sum += brdf(n, v, dir, albedo, metallic, roughness) * l.words[1].xyz * l.words[1].w * atten * PI;
        }
    }
    return sum;
}

#endif
