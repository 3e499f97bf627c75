#version 460
// Contrast-adaptive sharpening: a negative-lobe cross whose strength falls where the local
// contrast is already high, so edges sharpen without ringing.
#extension GL_EXT_samplerless_texture_functions : require

layout(local_size_x = 8, local_size_y = 8) in;

layout(set = 0, binding = 0, std140) uniform _CasParams
{
    float sharpness;
    float pad0, pad1, pad2;
};
layout(set = 0, binding = 96, rgba16f) uniform writeonly image2D cas_out;
layout(set = 0, binding = 128) uniform texture2D source;

void main()
{
    ivec2 size = textureSize(source, 0);
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    if (p.x >= size.x || p.y >= size.y) return;
    vec3 e = texelFetch(source, p, 0).rgb;
    vec3 b = texelFetch(source, clamp(p + ivec2(0, -1), ivec2(0), size - 1), 0).rgb;
    vec3 d = texelFetch(source, clamp(p + ivec2(-1, 0), ivec2(0), size - 1), 0).rgb;
    vec3 f = texelFetch(source, clamp(p + ivec2(1, 0), ivec2(0), size - 1), 0).rgb;
    vec3 h = texelFetch(source, clamp(p + ivec2(0, 1), ivec2(0), size - 1), 0).rgb;
    vec3 mn = min(e, min(min(b, d), min(f, h)));
    vec3 mx = max(e, max(max(b, d), max(f, h)));
    vec3 amp = sqrt(clamp(min(mn, 1.0 - mx) / max(mx, 1e-5), 0.0, 1.0));
    vec3 w = -amp * mix(0.125, 0.2, clamp(sharpness, 0.0, 1.0));
    vec3 c = (e + (b + d + f + h) * w) / (1.0 + 4.0 * w);
    imageStore(cas_out, p, vec4(max(c, 0.0), 1.0));
}
