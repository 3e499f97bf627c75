#version 460
// One triangle over the viewport, with texture coordinates whose v grows downwards (clip y is
// up, the view target's first row is its top).
layout(location = 0) out vec2 v_uv;
void main()
{
    vec2 p = vec2((gl_VertexIndex << 1) & 2, gl_VertexIndex & 2);
    v_uv = vec2(p.x, 1.0 - p.y);
    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
