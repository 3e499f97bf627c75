#version 460
// Puts a layer's premultiplied texels over the target, one texel per pixel.
layout(set = 0, binding = 0) uniform LayerParams {
    vec4 target; // width, height, region x0, y0
    vec4 area;
} u_layer;
layout(set = 0, binding = 128) uniform texture2D t_layer;
layout(set = 0, binding = 160) uniform sampler s_nearest;
layout(location = 0) out vec4 o_color;
void main()
{
    o_color = texelFetch(sampler2D(t_layer, s_nearest), ivec2(gl_FragCoord.xy - u_layer.target.zw), 0);
}
