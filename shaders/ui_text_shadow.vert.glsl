#version 460
// A wide text shadow: one quad over the job's region, sampling its blurred atlas rectangle.
layout(set = 0, binding = 0) uniform ShadowQuad {
    vec4 target; // width, height, origin x, y
    vec4 rect;   // x, y, width, height in pixels before the matrix
    vec4 uv;     // atlas rectangle over the atlas size
    vec4 matrix; // rotation and skew, column-major
} u_quad;

layout(location = 0) out vec2 v_uv;

void main()
{
    const vec2 corners[6] = vec2[6](vec2(0, 0), vec2(1, 0), vec2(0, 1), vec2(1, 0), vec2(1, 1), vec2(0, 1));
    vec2 c = corners[gl_VertexIndex % 6];
    vec2 pixel = mat2(u_quad.matrix.xy, u_quad.matrix.zw) * (u_quad.rect.xy + c * u_quad.rect.zw);
    vec2 ndc = (pixel - u_quad.target.zw) / u_quad.target.xy * 2.0 - 1.0;
    gl_Position = vec4(ndc.x, -ndc.y, 0.0, 1.0); // +y is up in clip space
    v_uv = mix(u_quad.uv.xy, u_quad.uv.zw, c);
}
