#version 460
// Copies a static cascade's cached depth back: one quad per cascade rectangle (x, y, w, h in
// clip units) from the 64-byte block; the instance picks the rectangle.
layout(set = 0, binding = 0, std140) uniform _RestoreRects { vec4 jx_rects[4]; };
layout(location = 0) out vec2 v_uv;
void main()
{
    vec2 c = vec2((gl_VertexIndex & 1) != 0 ? 1.0 : 0.0, (gl_VertexIndex & 2) != 0 ? 1.0 : 0.0);
    vec4 r = jx_rects[gl_InstanceIndex & 3];
    v_uv = c;
    gl_Position = vec4(r.xy + c * r.zw, 0.0, 1.0);
}
