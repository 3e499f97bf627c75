#version 460
// Copies a static cascade's cached depth back: one rectangle per instance from the 64-byte block.
layout(set = 0, binding = 0, std140) uniform _RestoreRects { vec4 jx_rects[4]; };  // x0, y0, x1, y1 in clip space
layout(location = 0) out vec2 v_uv;
// Two triangles per rectangle; the cache is read at the texel being written.
void main()
{
    const vec2 corner[6] = vec2[6](vec2(0.0, 0.0), vec2(1.0, 0.0), vec2(1.0, 1.0), vec2(0.0, 0.0), vec2(1.0, 1.0),
                                   vec2(0.0, 1.0));
    vec4 r = jx_rects[gl_InstanceIndex & 3];
    vec2 p = mix(r.xy, r.zw, corner[gl_VertexIndex % 6]);
    v_uv = vec2(p.x * 0.5 + 0.5, 0.5 - p.y * 0.5);
    gl_Position = vec4(p, 0.0, 1.0);
}
