#version 460
// tri.vert's triangle for instance 1 only: the instance is the pushed base plus
// gl_InstanceIndex, as the renderer's shaders count it.
layout(push_constant) uniform Base { uint first_instance; } u_base;
layout(location = 0) out vec2 v_uv;
void main()
{
    const vec2 p[3] = vec2[3](vec2(-1.0, -1.0), vec2(1.0, -1.0), vec2(-1.0, 1.0));
    uint instance = u_base.first_instance + uint(gl_InstanceIndex);
    v_uv = p[gl_VertexIndex % 3];
    gl_Position = instance == 1u ? vec4(v_uv, 0.0, 1.0) : vec4(2.0, 2.0, 2.0, 1.0);
}
