#version 460
// One triangle over the face; the background cube's bindless index (the push constant) goes to
// the fragment stage as a flat value.
layout(push_constant) uniform JxDrawConstant { uint jx_base_instance; };
layout(location = 0) out vec2 v_uv;
layout(location = 1) flat out uint v_cube;
void main()
{
    vec2 p = vec2((gl_VertexIndex << 1) & 2, gl_VertexIndex & 2);
    // Clip y points up: uv (0, 0) is the target's top-left texel.
    v_uv = vec2(p.x, 1.0 - p.y);
    v_cube = jx_base_instance;
    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
