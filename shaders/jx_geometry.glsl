// jx_geometry.glsl: the vertex stage's view of the draw: instance → draw record → packed
// vertex and packed transform. Vertices and transforms are fetched from storage buffers; the
// draw constant is the draw's first instance.
#ifndef JX_GEOMETRY_GLSL
#define JX_GEOMETRY_GLSL

#include "jx_common.glsl"

JX_SB(0) readonly buffer _DrawData { JxDrawData jx_draws[]; };
JX_SB(1) readonly buffer _InstanceIndices { uint jx_instance_words[]; };
JX_SB(2) readonly buffer _VertexData { uint jx_vertex_words[]; };
JX_SB(4) readonly buffer _Transforms { uint jx_transform_words[]; };

struct JxVertex {
    vec3 position;   // mesh space
    vec3 normal;
    vec4 tangent;
    vec2 uv;
};

JxDrawData jx_draw_record(out uint slot)
{
    slot = jx_instance_words[jx_base_instance + gl_InstanceIndex] & 0x7FFFFFu;
    return jx_draws[slot];
}

vec3 jx_oct_decode(vec2 e)
{
    vec3 n = vec3(e, 1.0 - abs(e.x) - abs(e.y));
    if (n.z < 0.0) n.xy = (1.0 - abs(n.yx)) * vec2(n.x >= 0.0 ? 1.0 : -1.0, n.y >= 0.0 ? 1.0 : -1.0);
    return normalize(n);
}

float jx_s16(uint bits) { return float(int(bits << 16) >> 16); }
float jx_q10(uint bits) { return (float(bits & 1023u) - 512.0) / 511.5; }

uint jx_vertex_base(JxDrawData d) { return d.first_vertex_word + uint(gl_VertexIndex) * d.stride; }

JxVertex jx_fetch_vertex(JxDrawData d)
{
    uint b = jx_vertex_base(d);
    uint w0 = jx_vertex_words[b], w1 = jx_vertex_words[b + 1], w2 = jx_vertex_words[b + 2],
         w3 = jx_vertex_words[b + 3];
    JxVertex v;
    vec3 q = vec3(float(w0 & 0xFFFFu), float(w0 >> 16), float(w1 & 0xFFFFu)) / 65535.0;
    v.position = jx_pos_min(d) + q * jx_pos_extent(d);
    v.normal = jx_oct_decode(vec2(jx_s16(w1 >> 16) / 32767.0, jx_q10(w2)));
    vec2 t = vec2(jx_q10(w2 >> 10), jx_q10(w2 >> 20));
    float tz = sqrt(max(0.0, 1.0 - dot(t, t)));
    v.tangent = vec4(t, (w2 & 0x40000000u) != 0u ? tz : -tz, (w2 & 0x80000000u) != 0u ? 1.0 : -1.0);
    vec2 uv = vec2(float(w3 & 0xFFFFu), float(w3 >> 16)) / 65535.0;
    v.uv = unpackHalf2x16(d.uv_min) + uv * unpackHalf2x16(d.uv_extent);
    return v;
}

// The vertex colour (RGBA8, or four halves with format bit 3); white without the stream.
vec4 jx_fetch_color(JxDrawData d)
{
    if ((d.flags & 4u) == 0u) return vec4(1.0);
    uint w = jx_vertex_base(d) + 4u + (d.flags & 1u);
    if ((d.flags & 8u) == 0u) return unpackUnorm4x8(jx_vertex_words[w]);
    return vec4(unpackHalf2x16(jx_vertex_words[w]), unpackHalf2x16(jx_vertex_words[w + 1u]));
}

// The LOD fade of the draw record for the fragment stage: the fade byte (bits 24-31, 255 whole)
// over 255, negative for the row fading out (bit 22).
float jx_lod_fade_of(JxDrawData d)
{
    float fade = float(d.flags >> 24) / 255.0;
    return (d.flags & 0x400000u) != 0u ? -fade : fade;
}

// Word of the first joint word after the optional streams (format bits of the record).
uint jx_joint_word(JxDrawData d)
{
    uint f = d.flags;
    uint w = 4u + (f & 1u);
    if ((f & 4u) != 0u) w += (f & 8u) != 0u ? 2u : 1u;
    w += (f >> 4) & 1u;
    w += (f >> 5) & 1u;
    return w;
}

#ifdef JX_BONE_PALETTE
struct JxBone { vec4 rows[3]; };
JX_SB(5) readonly buffer _BonePalette { JxBone jx_bones[]; };

vec3 jx_bone_apply(JxBone b, vec4 p) { return vec3(dot(b.rows[0], p), dot(b.rows[1], p), dot(b.rows[2], p)); }

// The vertex's four joints (16- or 8-bit) and weights (bytes summing to 255).
void jx_fetch_joints(JxDrawData d, out uvec4 joints, out vec4 weights)
{
    uint jw = jx_vertex_base(d) + jx_joint_word(d);
    uint j0 = jx_vertex_words[jw];
    bool wide = (d.flags & 2u) != 0u;
    uint j1 = wide ? jx_vertex_words[jw + 1] : 0u;
    joints = wide ? uvec4(j0 & 0xFFFFu, j0 >> 16, j1 & 0xFFFFu, j1 >> 16)
                  : uvec4(j0 & 0xFFu, (j0 >> 8) & 0xFFu, (j0 >> 16) & 0xFFu, j0 >> 24);
    weights = unpackUnorm4x8(jx_vertex_words[jw + (wide ? 2u : 1u)]);
}

// Blends the vertex's bones over a point (w 1) or a direction (w 0).
vec3 jx_skin(JxDrawData d, uvec4 joints, vec4 weights, vec4 p)
{
    vec3 r = vec3(0.0);
    for (int k = 0; k < 4; k++) r += weights[k] * jx_bone_apply(jx_bones[d.bone_base + joints[k]], p);
    return r;
}
#endif

struct JxTransform {
    vec3 position;
    vec4 rotation;
    vec3 scale;
};

JxTransform jx_fetch_transform(JxDrawData d, uint half_offset)
{
    uint b = d.transform_offset + half_offset;
    JxTransform t;
    t.position = vec3(uintBitsToFloat(jx_transform_words[b]), uintBitsToFloat(jx_transform_words[b + 1]),
                      uintBitsToFloat(jx_transform_words[b + 2]));
    uint w3 = jx_transform_words[b + 3], w4 = jx_transform_words[b + 4], w5 = jx_transform_words[b + 5];
    vec3 r = vec3(jx_s16(w3), jx_s16(w3 >> 16), jx_s16(w4 >> 16)) / 32767.0;
    t.rotation = vec4(r, sqrt(max(0.0, 1.0 - dot(r, r))));
    t.scale = vec3(unpackHalf2x16(w4).x, unpackHalf2x16(w5));
    return t;
}

vec3 jx_rotate(vec4 q, vec3 v)
{
    vec3 u = 2.0 * cross(q.xyz, v);
    return v + q.w * u + cross(q.xyz, u);
}

vec3 jx_transform_point(JxTransform t, vec3 p) { return t.position + jx_rotate(t.rotation, p * t.scale); }
// Normals take the inverse scale so they stay perpendicular under non-uniform scale.
vec3 jx_transform_normal(JxTransform t, vec3 n) { return normalize(jx_rotate(t.rotation, n / t.scale)); }

#ifdef JX_MULTIVIEW
#define JX_VIEW_INDEX gl_ViewIndex
#else
#define JX_VIEW_INDEX 0
#endif

#endif
