#version 460
// One direction of a normalised Gaussian over the job's atlas rectangle; taps past its edge
// take the edge texel.
layout(set = 0, binding = 0) uniform LayerParams {
    vec4 target; // atlas width, height, 0, 0
    vec4 area;   // atlas rectangle
} u_layer;
layout(set = 0, binding = 1) uniform BlurParams {
    vec4 rect;  // atlas rectangle x, y, width, height
    vec4 blur;  // direction x, y, sigma, taps
} u_blur;
layout(set = 0, binding = 128) uniform texture2D t_source;
layout(set = 0, binding = 160) uniform sampler s_nearest;
layout(location = 0) out vec4 o_color;

void main()
{
    ivec2 p = ivec2(gl_FragCoord.xy);
    ivec2 lo = ivec2(u_blur.rect.xy), hi = ivec2(u_blur.rect.xy + u_blur.rect.zw) - 1;
    ivec2 dir = ivec2(u_blur.blur.xy);
    float sigma = u_blur.blur.z;
    int taps = int(u_blur.blur.w);
    float k = -0.5 / (sigma * sigma);
    vec4 sum = vec4(0.0);
    float total = 0.0;
    for (int i = -taps; i <= taps; i++) {
        float w = exp(float(i * i) * k);
        sum += w * texelFetch(sampler2D(t_source, s_nearest), clamp(p + dir * i, lo, hi), 0);
        total += w;
    }
    o_color = sum / total;
}
