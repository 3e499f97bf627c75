#version 460
// The TAA resolve: the history reprojected by the motion vectors, rescaled by the exposure
// ratio, clipped to the current 3 x 3 neighbourhood in YCoCg, then blended with a weight that
// grows with motion and is 1 on a reset or off-screen. The blend is luminance weighted so
// that single bright samples do not flicker.
// A still pixel sees the same scene through every jitter offset in turn: its history takes
// the plain average of the first full sequence, then holds it, since more samples of the same
// offsets add nothing but the flicker of whichever offset came last. Its clip box is the
// neighbourhood's range widened by that range on each side, because thin features come and
// go with the jitter; the spread box, which moves with the jitter, is for moving pixels.
#ifdef JX_MULTIVIEW
#extension GL_EXT_multiview : require
#define JX_TEX texture2DArray
#define JX_SAMPLER sampler2DArray
#define JX_AT(p) ivec3(p, int(gl_ViewIndex))
#define JX_UV(uv) vec3(uv, float(gl_ViewIndex))
#else
#define JX_TEX texture2D
#define JX_SAMPLER sampler2D
#define JX_AT(p) (p)
#define JX_UV(uv) (uv)
#endif
#extension GL_EXT_samplerless_texture_functions : require

layout(set = 0, binding = 0, std140) uniform _TaaParams
{
    float reset;
    float min_blend, max_blend;
    float clamp_gamma, luma_weight, motion_scale, motion_floor;
    float exposure_ratio;
    uint index;
    uint average_count;  // while a still history has not seen every offset: its frames + 1; else 0
    uint pad1, pad2;
};
layout(set = 0, binding = 128) uniform JX_TEX jx_color;
layout(set = 0, binding = 129) uniform JX_TEX jx_history;
layout(set = 0, binding = 130) uniform JX_TEX jx_motion;
layout(set = 0, binding = 131) uniform JX_TEX jx_depth;
layout(set = 0, binding = 132) uniform JX_TEX jx_gbuffer;
layout(set = 0, binding = 161) uniform sampler jx_linear_clamp;
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 o_color;

vec3 to_ycocg(vec3 c) { return vec3(0.25 * c.r + 0.5 * c.g + 0.25 * c.b, 0.5 * c.r - 0.5 * c.b, -0.25 * c.r + 0.5 * c.g - 0.25 * c.b); }
vec3 from_ycocg(vec3 y) { return vec3(y.x + y.y - y.z, y.x + y.z, y.x - y.y - y.z); }

void main()
{
    ivec2 size = textureSize(jx_color, 0).xy;
    ivec2 p = ivec2(gl_FragCoord.xy);
    vec3 current = texelFetch(jx_color, JX_AT(p), 0).rgb;
    vec3 m1 = vec3(0.0), m2 = vec3(0.0), lo = vec3(1e30), hi = vec3(-1e30);
    // The motion of the nearest surface around the pixel keeps edges from trailing (reverse depth).
    float nearest = -1.0;
    ivec2 nearest_at = p;
    for (int y = -1; y <= 1; y++) {
        for (int x = -1; x <= 1; x++) {
            ivec2 q = clamp(p + ivec2(x, y), ivec2(0), size - 1);
            vec3 c = to_ycocg(texelFetch(jx_color, JX_AT(q), 0).rgb);
            m1 += c;
            m2 += c * c;
            lo = min(lo, c);
            hi = max(hi, c);
            float z = texelFetch(jx_depth, JX_AT(q), 0).r;
            if (z > nearest) {
                nearest = z;
                nearest_at = q;
            }
        }
    }
    vec2 motion = texelFetch(jx_motion, JX_AT(nearest_at), 0).rg;
    vec2 uv = (vec2(p) + 0.5) / vec2(size);
    vec2 prev_uv = uv - vec2(motion.x, -motion.y);
    bool outside = any(lessThan(prev_uv, vec2(0.0))) || any(greaterThan(prev_uv, vec2(1.0)));
    if (reset > 0.5 || outside) {
        o_color = vec4(current, 1.0);
        return;
    }
    float speed = length(motion * vec2(size));
    bool still = speed <= motion_floor;
    vec3 centre = 0.5 * (lo + hi), extent = 1.5 * (hi - lo);
    if (!still) {
        vec3 mean = m1 / 9.0;
        vec3 sigma = sqrt(max(m2 / 9.0 - mean * mean, 0.0));
        centre = mean;
        extent = clamp_gamma * sigma;
    }
    // The history is stored with 6 mantissa bits (5 in blue): a still box narrower than that
    // on one axis would clip a settled history for its rounding alone, and the clip scales
    // every axis.
    vec3 rgb = max(from_ycocg(centre), 0.0);
    extent = max(extent, vec3(still ? max(max(rgb.r, rgb.g), rgb.b) / 64.0 + 1e-5 : 1e-5));
    vec3 held = texture(JX_SAMPLER(jx_history, jx_linear_clamp), JX_UV(prev_uv)).rgb * exposure_ratio;
    vec3 history = to_ycocg(held);
    // Clip toward the centre rather than clamp per channel: keeps the hue.
    vec3 d = history - centre;
    float k = max(max(abs(d.x) / extent.x, abs(d.y) / extent.y), abs(d.z) / extent.z);
    if (k > 1.0) history = centre + d / k;
    float alpha = clamp(min_blend + max(speed - motion_floor, 0.0) / motion_scale, min_blend, max_blend);
    // Once settled, a still pixel moves only where its box clipped it: the scene changed.
    if (still) alpha = average_count > 0u ? 1.0 / float(average_count) : k > 1.0 ? min_blend : 0.0;
    vec3 c = to_ycocg(current);
    // A settled history inside its box is written back as read: the store rounds, and a
    // round trip through YCoCg would walk it by a unit of the last place now and then.
    if (alpha == 0.0 && k <= 1.0) {
        o_color = vec4(held, 1.0);
        return;
    }
    float wc = alpha / (1.0 + luma_weight * c.x), wh = (1.0 - alpha) / (1.0 + luma_weight * max(history.x, 0.0));
    o_color = vec4(max(from_ycocg((c * wc + history * wh) / (wc + wh)), 0.0), 1.0);
}
