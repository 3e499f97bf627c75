#version 460
// One triangle over the whole target, from the vertex index; depth from JX_FULLSCREEN_DEPTH.
#ifdef JX_MULTIVIEW
#extension GL_EXT_multiview : require
#endif
#ifndef JX_FULLSCREEN_DEPTH
#define JX_FULLSCREEN_DEPTH 0.0
#endif
layout(location = 0) out vec2 v_uv;
void main()
{
    vec2 p = vec2((gl_VertexIndex << 1) & 2, gl_VertexIndex & 2);
    // Clip y points up: uv (0, 0) is the target's top-left texel.
    v_uv = vec2(p.x, 1.0 - p.y);
    gl_Position = vec4(p * 2.0 - 1.0, JX_FULLSCREEN_DEPTH, 1.0);
}
