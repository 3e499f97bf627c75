#version 460
// One direction of a normalised Gaussian over a job's rectangle of the text-shadow atlas;
// taps past its edge take the edge texel.
layout(set = 0, binding = 0) uniform LayerParams {
    vec4 target; // atlas width, height, 0, 0
    vec4 area;   // the job's rectangle
} u_layer;
layout(set = 0, binding = 1) uniform BlurParams {
    vec4 bounds; // first x, y, last x, y (inclusive)
    vec4 blur;   // direction x, y, sigma, taps
} u_blur;
layout(set = 0, binding = 128) uniform texture2D t_source;
layout(set = 0, binding = 160) uniform sampler s_nearest;
layout(location = 0) out vec4 o_color;

void main()
{
    ivec2 p = ivec2(gl_FragCoord.xy);
    ivec2 lo = ivec2(u_blur.bounds.xy), hi = ivec2(u_blur.bounds.zw);
    ivec2 dir = ivec2(u_blur.blur.xy);
    float k = -0.5 / (u_blur.blur.z * u_blur.blur.z);
    int taps = int(u_blur.blur.w);
    float sum = 0.0, total = 0.0;
    for (int i = -taps; i <= taps; i++) {
        float w = exp(float(i * i) * k);
        sum += w * texelFetch(sampler2D(t_source, s_nearest), clamp(p + dir * i, lo, hi), 0).r;
        total += w;
    }
    o_color = vec4(sum / total);
}
