// jx_fx_shadow.glsl: the sun's cascaded shadow from _JxShadowInput (inside _JxLighting). The
// includer declares jx_textures[] (jx_common.glsl), a sampler jx_linear and, unless it defines
// JX_SHADOW_GATHER, a samplerShadow jx_depth_compare. A material that also declares
// _JxShadowPcss (a JxShadowPcss block) defines JX_SHADOW_PCSS before including this file and
// gets Poisson taps turned per frame and, while the sun size is above 0, a blocker search with a
// penumbra that widens with the blocker's distance.
//
// JX_SHADOW_EARLY_OUT stops the Poisson filter after four taps where they agree.
//
// JX_SHADOW_GATHER compares in the shader: each tap gathers the four texels the filtered compare
// would read and weighs their results as it does. A material takes it when its pipelines must
// not hold the comparison sampler: on lavapipe, a pass whose later pipeline fetches texels
// (the single-sample final stage reading its tile input) reads them through that sampler's
// compare and turns white.
#ifndef JX_FX_SHADOW_GLSL
#define JX_FX_SHADOW_GLSL

struct JxShadowInput {
    mat4 sampling[4];
    vec4 splits;
    vec4 atlas_mul_add[4];
    vec2 atlas_rcp;
    uint count;
    uint atlas;
    vec3 color;
    float strength;
    float bias_scale;
    uint filter_mode;  // 0 one tap, 1 3 x 3 bilinear, 2 Poisson
    float dither;      // 0: no blend band
};

struct JxShadowPcss {
    vec4 cascades[4];  // width 2r, depth range 8r, blocker reference, r
    float sun_size;    // tangent of the half angle; 0 while soft shadows are off
    float rotation;
    uvec2 zero;
};

JxShadowInput jx_shadow_input(vec4 s[24])
{
    JxShadowInput o;
    for (int i = 0; i < 4; i++) {
        o.sampling[i] = mat4(s[4 * i], s[4 * i + 1], s[4 * i + 2], s[4 * i + 3]);
        o.atlas_mul_add[i] = s[17 + i];
    }
    o.splits = s[16];
    o.atlas_rcp = s[21].xy;
    o.count = floatBitsToUint(s[21].z);
    o.atlas = floatBitsToUint(s[21].w);
    o.color = s[22].xyz;
    o.strength = s[22].w;
    o.bias_scale = s[23].x;
    o.filter_mode = floatBitsToUint(s[23].y);
    o.dither = s[23].z;
    return o;
}

// Whether a directional light (the way it travels) is the one the cascades were fitted to:
// their depth axis runs against it.
bool jx_shadow_is_light(JxShadowInput si, vec3 light_dir)
{
    if (si.count == 0u) return false;
    vec3 axis = vec3(si.sampling[0][0][2], si.sampling[0][1][2], si.sampling[0][2][2]);
    return dot(normalize(light_dir), -normalize(axis)) > 0.9999;
}

float jx_shadow_noise(vec2 p) { return fract(52.9829189 * fract(dot(p, vec2(0.06711056, 0.00583715)))); }

// The cascade's world width per texel: the sampling matrix's x scale is 2 / width.
float jx_shadow_texel(JxShadowInput si, uint c)
{
    mat4 m = si.sampling[c];
    float width = 2.0 / length(vec3(m[0][0], m[1][0], m[2][0]));
    return width * si.atlas_rcp.x / max(si.atlas_mul_add[c].x, 1e-6);
}

// Cascade coordinates (0..1 across, depth 0 away from the light .. 1 toward it). The cascade
// was drawn with clip y up and its rows running down, so v runs against y.
vec3 jx_shadow_coords(JxShadowInput si, uint c, vec3 pos)
{
    vec4 p = si.sampling[c] * vec4(pos, 1.0);
    return vec3(p.x * 0.5 + 0.5, 0.5 - p.y * 0.5, p.z);
}

bool jx_shadow_inside(vec3 uvz, float inner)
{
    return all(greaterThanEqual(uvz.xy, vec2(0.5 - inner))) && all(lessThanEqual(uvz.xy, vec2(0.5 + inner))) &&
           uvz.z >= 0.0 && uvz.z <= 1.0;
}

// The cascade of the view distance, then any finer one whose middle 80 % and depth hold the
// point: casters left out of a coarser cascade are always found in the finer one.
uint jx_shadow_cascade(JxShadowInput si, vec3 pos, float view_distance, vec2 frag)
{
    uint c = 0u;
    while (c + 1u < si.count && view_distance > si.splits[c]) c++;
    if (si.dither > 0.0 && c + 1u < si.count) {
        // A dithered band over the last tenth of the cascade hides the step to the next.
        float start = si.splits[c] * 0.9;
        float t = (view_distance - start) / max(si.splits[c] - start, 1e-4);
        if (t > fract(jx_shadow_noise(frag) + si.dither)) c++;
    }
    while (c > 0u && jx_shadow_inside(jx_shadow_coords(si, c - 1u, pos), 0.4)) c--;
    return c;
}

float jx_shadow_tap(JxShadowInput si, uint c, vec2 uv, float ref)
{
    vec4 ma = si.atlas_mul_add[c];
    // Half a texel inside the cascade's rectangle: no taps from the neighbouring tile.
    vec2 lo = si.atlas_rcp * 0.5 / ma.xy;
    vec2 a = clamp(uv, lo, 1.0 - lo) * ma.xy + ma.zw;
#ifdef JX_SHADOW_GATHER
    // The 2 x 2 texels around a, gathered at their shared corner; lit where the reference lies
    // above the stored depth (the compare is GREATER), blended by a's place between their centres.
    vec2 texels = a / si.atlas_rcp - 0.5;
    vec2 f = fract(texels);
    vec4 d = textureGather(sampler2D(jx_textures[nonuniformEXT(si.atlas)], jx_linear), (floor(texels) + 1.0) * si.atlas_rcp);
    vec4 lit = vec4(greaterThan(vec4(ref), d));
    // Gather order: (0, 1), (1, 1), (1, 0), (0, 0) of the footprint.
    return mix(mix(lit.w, lit.z, f.x), mix(lit.x, lit.y, f.x), f.y);
#else
    return texture(sampler2DShadow(jx_textures[nonuniformEXT(si.atlas)], jx_depth_compare), vec3(a, ref));
#endif
}

const vec2 JX_POISSON[16] = vec2[](
    vec2(-0.94201624, -0.39906216), vec2(0.94558609, -0.76890725), vec2(-0.09418410, -0.92938870),
    vec2(0.34495938, 0.29387760), vec2(-0.91588581, 0.45771432), vec2(-0.81544232, -0.87912464),
    vec2(-0.38277543, 0.27676845), vec2(0.97484398, 0.75648379), vec2(0.44323325, -0.97511554),
    vec2(0.53742981, -0.47373420), vec2(-0.26496911, -0.41893023), vec2(0.79197514, 0.19090188),
    vec2(-0.24188840, 0.99706507), vec2(-0.81409955, 0.91437590), vec2(0.19984126, 0.78641367),
    vec2(0.14383161, -0.14100790));

#ifdef JX_SHADOW_EARLY_OUT
// The four outermost taps, one per quadrant, first; then the rest.
const int JX_POISSON_ORDER[16] = int[](0, 1, 7, 13, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 14, 15);
#endif

float jx_shadow_poisson(JxShadowInput si, uint c, vec2 uv, float ref, vec2 radius, float angle)
{
    float s = sin(angle), k = cos(angle);
    float sum = 0.0;
#ifdef JX_SHADOW_EARLY_OUT
    // Where the four outermost taps agree the disc is wholly lit or wholly shadowed (all but
    // the penumbrae, on open land): a quarter of the taps on a software rasteriser.
    for (int i = 0; i < 16; i++) {
        if (i == 4 && (sum == 0.0 || sum == 4.0)) return sum * 0.25;
        vec2 p = JX_POISSON[JX_POISSON_ORDER[i]];
        sum += jx_shadow_tap(si, c, uv + vec2(k * p.x - s * p.y, s * p.x + k * p.y) * radius, ref);
    }
#else
    for (int i = 0; i < 16; i++) {
        vec2 o = vec2(k * JX_POISSON[i].x - s * JX_POISSON[i].y, s * JX_POISSON[i].x + k * JX_POISSON[i].y);
        sum += jx_shadow_tap(si, c, uv + o * radius, ref);
    }
#endif
    return sum / 16.0;
}

#ifdef JX_SHADOW_PCSS
// How the receiver's plane climbs in cascade depth per unit of cascade uv, from its geometric
// normal through the sampling matrix: wide taps are compared against the plane rather than the
// receiver's one depth, so ground sloped to the light does not shadow itself. The slope is
// clamped where the surface turns edge-on to the light and the plane says nothing useful.
vec2 jx_shadow_receiver_slope(JxShadowInput si, uint c, vec3 n)
{
    mat4 m = si.sampling[c];
    vec3 w0 = vec3(m[0][0], m[1][0], m[2][0]), w1 = vec3(m[0][1], m[1][1], m[2][1]);
    vec3 w2 = vec3(m[0][2], m[1][2], m[2][2]);
    // The normal in cascade coordinates (x, y, depth): n through the inverse transpose, whose
    // columns are the rows' cross products up to the determinant, which cancels below.
    vec3 q = vec3(dot(n, cross(w1, w2)), dot(n, cross(w2, w0)), dot(n, cross(w0, w1)));
    // u = x / 2 + 1 / 2 and v = 1 / 2 - y / 2.
    vec2 g = vec2(-2.0 * q.x, 2.0 * q.y);
    // At most four units of depth per unit across (76 degrees from the light) in world terms.
    float limit = 4.0 * length(w2) * 2.0 / max(length(w0), 1e-12);
    float len = length(g);
    if (abs(q.z) * limit < len) return len > 0.0 ? g / len * limit * sign(q.z + 1e-30) : vec2(0.0);
    return g / q.z;
}

vec2 jx_shadow_turn(vec2 p, float angle)
{
    float s = sin(angle), k = cos(angle);
    return vec2(k * p.x - s * p.y, s * p.x + k * p.y);
}

// Mean depth of what lies toward the light from the receiver and near enough across to shade it
// under a sun of that size; -1 when nothing does. The taps crowd toward the middle (radius
// squared), and the receiver's own texel is one of them: a thin caster close to the receiver,
// whose penumbra is narrow, is found rather than missed among taps spread wide.
float jx_shadow_blockers(JxShadowInput si, JxShadowPcss pcss, uint c, vec2 uv, float ref, vec2 slope,
                         vec2 radius, float angle, float slack)
{
    vec4 ma = si.atlas_mul_add[c];
    vec4 cp = pcss.cascades[c];
    vec2 lo = si.atlas_rcp * 0.5 / ma.xy;
    float sum = 0.0, n = 0.0;
    for (int i = 0; i <= 16; i++) {
        vec2 p = i < 16 ? jx_shadow_turn(JX_POISSON[i], angle) : vec2(0.0);
        vec2 o = p * length(p) * radius;
        vec2 a = clamp(uv + o, lo, 1.0 - lo) * ma.xy + ma.zw;
        float d = textureLod(sampler2D(jx_textures[nonuniformEXT(si.atlas)], jx_linear), a, 0.0).r;
        float gap = d - (ref + dot(slope, o));
        if (gap > 0.0 && length(o) * cp.x <= pcss.sun_size * gap * cp.y + slack) {
            sum += gap;
            n += 1.0;
        }
    }
    return n > 0.0 ? sum / n : -1.0;
}

float jx_shadow_poisson_plane(JxShadowInput si, uint c, vec2 uv, float ref, vec2 slope, vec2 radius, float angle)
{
    float sum = 0.0;
    for (int i = 0; i < 16; i++) {
        vec2 o = jx_shadow_turn(JX_POISSON[i], angle) * radius;
        sum += jx_shadow_tap(si, c, uv + o, ref + dot(slope, o));
    }
    return sum / 16.0;
}
#endif

// 1 lit .. 0 in shadow, for a point (relative to the view's origin) with its geometric normal
// and the way the light travels.
#ifdef JX_SHADOW_PCSS
float jx_shadow_visibility(JxShadowInput si, JxShadowPcss pcss, vec3 pos, vec3 n, vec3 light_dir,
                           float view_distance, vec2 frag)
#else
float jx_shadow_visibility(JxShadowInput si, vec3 pos, vec3 n, vec3 light_dir, float view_distance, vec2 frag)
#endif
{
    if (si.count == 0u) return 1.0;
    uint c = jx_shadow_cascade(si, pos, view_distance, frag);
    float texel = jx_shadow_texel(si, c);
    // Normal offset grows as the surface turns from the light.
    float nl = clamp(dot(n, -normalize(light_dir)), 0.0, 1.0);
    vec3 p = pos + n * texel * si.bias_scale * (0.5 + 0.5 * (1.0 - nl));
    vec3 uvz = jx_shadow_coords(si, c, p);
    if (!jx_shadow_inside(uvz, 0.5)) return 1.0;
    // A texel's worth of depth slope: the depth row's scale is 1 / (8 r).
    mat4 m = si.sampling[c];
    float depth_per_unit = length(vec3(m[0][2], m[1][2], m[2][2]));
    float ref = uvz.z + texel * si.bias_scale * 0.25 * depth_per_unit;
    vec2 texel_uv = si.atlas_rcp / si.atlas_mul_add[c].xy;
    if (si.filter_mode == 0u) return jx_shadow_tap(si, c, uvz.xy, ref);
    if (si.filter_mode == 1u) {
        float sum = 0.0;
        for (int y = -1; y <= 1; y++)
            for (int x = -1; x <= 1; x++) sum += jx_shadow_tap(si, c, uvz.xy + vec2(x, y) * texel_uv, ref);
        return sum / 9.0;
    }
#ifdef JX_SHADOW_PCSS
    float angle = pcss.rotation + 6.2831853 * jx_shadow_noise(frag);
    if (pcss.sun_size > 0.0) {
        // Search as wide as the penumbra of the highest caster the cascade can hold above the
        // receiver (the blocker reference), then filter over the penumbra of the mean blocker.
        vec4 cp = pcss.cascades[c];
        vec2 slope = jx_shadow_receiver_slope(si, c, n);
        float top = max(cp.z - uvz.z, 0.0) * cp.y;
        vec2 search = max(vec2(pcss.sun_size * top / cp.x), texel_uv * 2.0);
        float gap = jx_shadow_blockers(si, pcss, c, uvz.xy, ref, slope, search, angle, 2.0 * texel);
        if (gap < 0.0) return 1.0;
        // The sun's half angle over the blocker's height is the penumbra's half width.
        vec2 radius = max(vec2(pcss.sun_size * gap * cp.y / cp.x), texel_uv);
        return jx_shadow_poisson_plane(si, c, uvz.xy, ref, slope, radius, angle);
    }
    return jx_shadow_poisson(si, c, uvz.xy, ref, texel_uv * 2.0, angle);
#else
    return jx_shadow_poisson(si, c, uvz.xy, ref, texel_uv * 2.0, 6.2831853 * jx_shadow_noise(frag));
#endif
}

// What a light's contribution is multiplied by: the shadow colour where it is shadowed, by
// the strength.
vec3 jx_shadow_tint(JxShadowInput si, float visibility)
{
    float shade = mix(1.0, visibility, clamp(si.strength, 0.0, 1.0));
    return mix(si.color, vec3(1.0), shade);
}

#endif
