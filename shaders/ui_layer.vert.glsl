#version 460
// A rectangle of the layer passes: params.area (x, y, width, height in the target's pixels
// less params.target.zw) over a params.target.xy target.
layout(set = 0, binding = 0) uniform LayerParams {
    vec4 target; // width, height, origin x, y
    vec4 area;   // x, y, width, height
} u_layer;

void main()
{
    const vec2 corners[6] = vec2[6](vec2(0, 0), vec2(1, 0), vec2(0, 1), vec2(1, 0), vec2(1, 1), vec2(0, 1));
    vec2 pixel = u_layer.area.xy + corners[gl_VertexIndex % 6] * u_layer.area.zw;
    vec2 ndc = pixel / u_layer.target.xy * 2.0 - 1.0;
    gl_Position = vec4(ndc.x, -ndc.y, 0.0, 1.0); // +y is up in clip space
}
