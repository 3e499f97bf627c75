#version 460
// The same triangle, clockwise.
layout(location = 0) out vec2 v_uv;
void main()
{
    const vec2 p[3] = vec2[3](vec2(-1.0, -1.0), vec2(-1.0, 1.0), vec2(1.0, -1.0));
    v_uv = p[gl_VertexIndex % 3];
    gl_Position = vec4(v_uv, 0.0, 1.0);
}
