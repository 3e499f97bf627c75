// jx_gizmo_shape.glsl: the shape draw records (128 bytes) and the packed primitive vertices
// (4 words: position in the record's aabb frame, octahedral normal) they point at.
#ifndef JX_GIZMO_SHAPE_GLSL
#define JX_GIZMO_SHAPE_GLSL

#include "jx_gizmo.glsl"

struct JxGizmoDraw {
    mat4 world;
    uint first_vertex_word;
    uint stride;
    uint cap;
    float cylinder_half_height;
    vec4 color;      // linear rgb, alpha
    vec3 aabb_min;
    float pad0;      // the extent's x (see jx_gizmo_extent)
    vec2 extent_yz;
    vec2 pad1;
};

JX_SB(0) readonly buffer _DrawData { JxGizmoDraw jx_gizmo_draws[]; };
JX_SB(2) readonly buffer _VertexData { uint jx_vertex_words[]; };

// The record stores min at 96 and extent at 108, so the extent's x shares min's last word.
vec3 jx_gizmo_extent(JxGizmoDraw d) { return vec3(d.pad0, d.extent_yz); }

vec3 jx_gizmo_oct_decode(vec2 e)
{
    vec3 n = vec3(e, 1.0 - abs(e.x) - abs(e.y));
    if (n.z < 0.0) n.xy = (1.0 - abs(n.yx)) * vec2(n.x >= 0.0 ? 1.0 : -1.0, n.y >= 0.0 ? 1.0 : -1.0);
    return normalize(n);
}

// Vertex v of the record's mesh: its mesh-space position and normal.
void jx_gizmo_vertex(JxGizmoDraw d, uint v, out vec3 position, out vec3 normal)
{
    uint b = d.first_vertex_word + v * d.stride;
    uint w0 = jx_vertex_words[b], w1 = jx_vertex_words[b + 1], w2 = jx_vertex_words[b + 2];
    vec3 q = vec3(float(w0 & 0xFFFFu), float(w0 >> 16), float(w1 & 0xFFFFu)) / 65535.0;
    position = d.aabb_min + q * jx_gizmo_extent(d);
    float nx = float(int(w1 >> 16 << 16) >> 16) / 32767.0;
    float ny = (float(w2 & 1023u) - 512.0) / 511.5;
    normal = jx_gizmo_oct_decode(vec2(nx, ny));
}
#endif
