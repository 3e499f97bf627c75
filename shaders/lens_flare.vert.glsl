#version 460
// One quad per element and source, placed along the line from the source through the centre.
#include "lens_flare_common.glsl"

layout(location = 0) out vec2 v_local;
layout(location = 1) flat out uint v_element;
layout(location = 2) flat out uint v_source;

void main()
{
    uint n = max(uint(element_count), 1u);
    uint source = uint(gl_InstanceIndex) / n, element = uint(gl_InstanceIndex) % n;
    v_element = element;
    v_source = source;
    const vec2 corners[6] = vec2[](vec2(-1, -1), vec2(1, -1), vec2(1, 1), vec2(-1, -1), vec2(1, 1), vec2(-1, 1));
    vec2 q = corners[gl_VertexIndex % 6];
    v_local = q;
    vec2 src = records[source].screen.xy;
    vec4 place = placement[element];
    vec2 at = src * (1.0 - 2.0 * place.x);
    float angle = color_rotation[element].w;
    if (shape_flags[element].y != 0u) angle += atan(src.y, src.x);
    float c = cos(angle), s = sin(angle);
    vec2 extent = vec2(place.y, place.z) * place.w;
    vec2 p = vec2(c * q.x * extent.x - s * q.y * extent.y, s * q.x * extent.x + c * q.y * extent.y);
    p.x /= view_aspect;
    // Clip y points up and the source's ndc y too.
    gl_Position = vec4(at + p, 0.0, 1.0);
}
