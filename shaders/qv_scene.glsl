// qv_scene.glsl: what the seven scene shaders share. The vertex stage (JX_STAGE_VERTEX) is
// whole here: it fetches the packed vertex and its colour stream, places it by the instance
// transform and hands the packed fade on; a shader defines QV_CARD (a 2 x 2 card turned to face
// the camera) or QV_SKY (a dome kept behind everything) before the include. The keyword
// QV_SHADOW (a material's shadow pass) makes a caster: the vertex stage reads the renderer's
// shadow instance words and draws into each word's cascade, as the default shadow pipeline
// does, and the fragment stage is depth only. The fragment stage gets the material words, the
// data-texture lookup, a lit term with the sun's shadow and the output writes.
//
// Conventions every scene shader follows:
// - colours in the material words are linear (the colour setters linearise);
// - the fade f = (scale z / scale x - 1) x 100, clamped to 0..1, rides in the instance scale;
// - "qv_grid" (columns, rows, cell size, mode) maps world x, z to one texel of a data texture,
//   nearest, clamped to the grid;
// - the vertex colour multiplies the surface.
#if defined(JX_STAGE_VERTEX) && defined(QV_SHADOW)
#extension GL_ARB_shader_viewport_layer_array : require
#endif
#include "jx_common.glsl"
#include "jx_scene.glsl"

#define QV_STAGE_IO_BLOCK(dir)                                                                         \
    layout(location = 0) dir vec3 v_world_pos;                                                         \
    layout(location = 1) dir vec3 v_normal;                                                            \
    layout(location = 2) dir vec4 v_color;                                                             \
    layout(location = 3) dir vec2 v_uv;                                                                \
    layout(location = 4) flat dir uint v_material;                                                     \
    layout(location = 5) dir vec4 v_local; /* mesh-space position, fade in w */                        \
    layout(location = 6) dir vec4 v_card;  /* card corner: xy spin-free, zw as drawn; others 0 */

#if defined(JX_STAGE_VERTEX) && defined(QV_SHADOW)
// ---- the shadow pass's vertex stage ----------------------------------------------------------
// Placed by the main view's instance transform and projected by the word's cascade: the
// camera's matrix and the main pass's instance list would draw the caster where the atlas is
// never read for it.
#include "jx_geometry.glsl"
#include "jx_shadow_caster.glsl"

void main()
{
    uint word = jx_shadow_word();
    JxDrawData d = jx_draws[word >> 4];
    JxVertex v = jx_fetch_vertex(d);
    JxTransform tr = jx_fetch_transform(d, jx_views[0].transform_half);
    jx_shadow_cast(word, jx_transform_point(tr, v.position));
}

#elif defined(JX_STAGE_VERTEX)
// ---- vertex stage ----------------------------------------------------------------------------
#include "jx_geometry.glsl"

QV_STAGE_IO_BLOCK(out)
#ifdef JX_RENDERER_GBUFFER
layout(location = 7) out vec4 v_clip;
layout(location = 8) out vec4 v_prev_clip;
#endif
#ifdef JX_RENDERER_LOD_FADE
layout(location = 9) flat out float v_lod_fade;
#endif

// The colour stream, when the range has one (RGBA8, or two words of halves).
vec4 qv_vertex_color(JxDrawData d)
{
    if ((d.flags & 4u) == 0u) return vec4(1.0);
    uint w = jx_vertex_base(d) + 4u + (d.flags & 1u);
    if ((d.flags & 8u) != 0u) {
        uint a = jx_vertex_words[w], b = jx_vertex_words[w + 1u];
        return vec4(unpackHalf2x16(a), unpackHalf2x16(b));
    }
    return unpackUnorm4x8(jx_vertex_words[w]);
}

vec3 qv_place(JxTransform tr, JxVertex v, JxSceneView view, out vec3 normal, out vec4 card)
{
    card = vec4(0.0);
#if defined(QV_CARD)
    // The card's corner in -1..1 is its mesh position (the card carries no uv), spun by the
    // instance's turn about the view axis.
    vec2 c = v.position.xy;
    float spin = 2.0 * atan(length(tr.rotation.xyz), tr.rotation.w) * (tr.rotation.z < 0.0 ? -1.0 : 1.0);
    vec2 s = vec2(cos(spin), sin(spin));
    vec2 corner = c;
    c = vec2(c.x * s.x - c.y * s.y, c.x * s.y + c.y * s.x);
    card = vec4(corner, c);
    vec3 right = vec3(view.view[0][0], view.view[1][0], view.view[2][0]);
    vec3 up = vec3(view.view[0][1], view.view[1][1], view.view[2][1]);
    vec3 back = vec3(view.view[0][2], view.view[1][2], view.view[2][2]);
    normal = back;
    return tr.position + (right * c.x + up * c.y) * tr.scale.x;
#else
    normal = jx_transform_normal(tr, v.normal);
    return jx_transform_point(tr, v.position);
#endif
}

#ifdef QV_THIN_LINES
// A particle narrower than a pixel (a rain streak 0.08 wide, some hundred units off) breaks into
// scattered dots. When the particle is long on screen, each of its axes is grown to at least
// QV_THIN_LINES pixels at its depth, so it stays a whole line; short ones (sparks, a streak
// faded to nothing) keep their size.
JxTransform qv_thicken(JxTransform tr, JxSceneView view)
{
    vec4 clip = view.view_proj * vec4(tr.position, 1.0);
    if (clip.w <= 1e-3) return tr;
    // Row 1 of view_proj over x, y, z has the projection's vertical scale as its length.
    float focal = length(vec3(view.view_proj[0][1], view.view_proj[1][1], view.view_proj[2][1]));
    float per_unit = focal * 0.5 * float(view.height) / clip.w;
    vec3 size = abs(tr.scale);
    if (max(size.x, max(size.y, size.z)) * per_unit < 3.0) return tr;
    tr.scale = sign(tr.scale) * max(size, vec3(QV_THIN_LINES / per_unit));
    return tr;
}
#else
JxTransform qv_thicken(JxTransform tr, JxSceneView view) { return tr; }
#endif

void main()
{
    uint slot;
    JxDrawData d = jx_draw_record(slot);
    JxVertex v = jx_fetch_vertex(d);
    JxSceneView view = jx_views[JX_VIEW_INDEX];
    JxTransform tr = jx_fetch_transform(d, view.transform_half);
    vec3 n;
    vec4 card;
    vec3 world = qv_place(qv_thicken(tr, view), v, view, n, card);
    v_world_pos = world;
    v_normal = n;
    v_color = qv_vertex_color(d);
    v_uv = v.uv;
    v_material = d.material_offset;
#ifdef JX_RENDERER_LOD_FADE
    v_lod_fade = jx_lod_fade_of(d);
#endif
    float fade = tr.scale.x != 0.0 ? clamp((tr.scale.z / tr.scale.x - 1.0) * 100.0, 0.0, 1.0) : 0.0;
    v_local = vec4(v.position, fade);
    v_card = card;
    gl_Position = view.view_proj * vec4(world, 1.0);
#ifdef QV_SKY
    // Reversed depth: just in front of the far end, so the dome never clips and never hides.
    gl_Position.z = gl_Position.w * 1e-6;
#endif
#ifdef JX_RENDERER_GBUFFER
    JxTransform prev = jx_fetch_transform(d, view.prev_transform_half);
    vec3 n_prev;
    vec4 card_prev;
    v_clip = view.view_proj_unjittered * vec4(world, 1.0);
    v_prev_clip = view.prev_view_proj * vec4(qv_place(qv_thicken(prev, view), v, view, n_prev, card_prev), 1.0);
#endif
}

#elif defined(QV_SHADOW)
// ---- the shadow pass: depth only -------------------------------------------------------------
void main() {}

#else
// ---- fragment stage --------------------------------------------------------------------------
#define QV_FRAGMENT
JX_UB(1) uniform _JxLighting { JxLightingBlock jx_lighting; };
JX_SB(3) readonly buffer _MaterialDataFS { uint jx_material_words[]; };
JX_SAMPLER(JX_SAMPLER_LINEAR) uniform sampler jx_linear;
struct JxClusterLight { vec4 words[3]; };
JX_SB(9) readonly buffer _ClusterLights { JxClusterLight jx_cluster_lights[]; };
JX_SB(10) readonly buffer _ClusterBitmask { uint jx_cluster_bits[]; };
#include "jx_fx_fog.glsl"
#define JX_SHADOW_GATHER
#define JX_SHADOW_EARLY_OUT
#include "jx_fx_shadow.glsl"

QV_STAGE_IO_BLOCK(in)
#ifdef JX_RENDERER_GBUFFER
layout(location = 7) in vec4 v_clip;
layout(location = 8) in vec4 v_prev_clip;
#endif
#ifdef JX_RENDERER_LOD_FADE
layout(location = 9) flat in float v_lod_fade;
#endif

#include "jx_outputs.glsl"
#include "jx_surface_keywords.glsl"

#ifdef JX_MULTIVIEW
#define QV_VIEW jx_views[gl_ViewIndex]
#else
#define QV_VIEW jx_views[0]
#endif

float qv_f(uint i) { return uintBitsToFloat(jx_material_words[v_material + i]); }
vec4 qv_v4(uint i) { return vec4(qv_f(i), qv_f(i + 1u), qv_f(i + 2u), qv_f(i + 3u)); }
uint qv_u(uint i) { return jx_material_words[v_material + i]; }

// One texel of a data texture for world x, z under "qv_grid"; the map starts at x = z = 0.
vec4 qv_cell(uint texture_word, vec4 grid, vec2 xz)
{
    uint t = qv_u(texture_word);
    ivec2 size = textureSize(jx_textures[nonuniformEXT(t)], 0);
    vec2 cell = floor(xz / max(grid.z, 1e-3));
    ivec2 at = clamp(ivec2(cell), ivec2(0), min(ivec2(max(grid.xy, vec2(1.0))), size) - 1);
    return texelFetch(jx_textures[nonuniformEXT(t)], at, 0);
}

float qv_hash(vec2 p) { return fract(sin(dot(p, vec2(127.1, 311.7))) * 43758.5453); }

float qv_noise(vec2 p)
{
    vec2 i = floor(p), f = fract(p);
    f = f * f * (3.0 - 2.0 * f);
    return mix(mix(qv_hash(i), qv_hash(i + vec2(1, 0)), f.x), mix(qv_hash(i + vec2(0, 1)), qv_hash(i + 1.0), f.x), f.y);
}

// Soft discs of (x, z, radius, strength) over the ground: the sum of their weights at xz.
float qv_discs(uint first, vec2 xz)
{
    float sum = 0.0;
    for (uint i = 0u; i < 8u; i++) {
        vec4 d = qv_v4(first + 4u * i);
        float r = max(d.z, 1e-3);
        sum += d.w * (1.0 - smoothstep(0.55 * r, r, length(xz - d.xy)));
    }
    return sum;
}

// How bright a white, upward surface is lit here: unlit and glowing terms scale with it so
// they sit in the same range as lit ones whatever the light setup.
float qv_white_level()
{
    float level = QV_VIEW.ambient_intensity * dot(QV_VIEW.ambient, vec3(0.2126, 0.7152, 0.0722));
    uint count = min(QV_VIEW.light_count, 4u);
    for (uint i = 0u; i < count; i++)
        level += QV_VIEW.lights[i].intensity * dot(QV_VIEW.lights[i].color, vec3(0.2126, 0.7152, 0.0722)) / 3.14159265;
    return max(level, 1e-4);
}

const float PI = 3.14159265;

// One light direction on the scene's surfaces: diffuse with a soft highlight that narrows as
// the surface gets smoother (roughness is 1 - smoothness), times n.l.
vec3 brdf(vec3 n, vec3 v, vec3 l, vec3 albedo, float metallic, float roughness)
{
    float smoothness = 1.0 - roughness;
    float nl = max(dot(n, l), 0.0);
    float spec = pow(max(dot(n, normalize(l + v)), 0.0), 4.0 + 60.0 * smoothness) * smoothness * 0.25;
    return (albedo / PI + spec) * nl;
}

#include "jx_fx_lights.glsl"

// The directional lights, the clustered local lights (fires, lamps) and the ambient term over
// a diffuse surface with a soft highlight. The sun's term takes the shadow cascades' tint as the
// standard shader's does; fog comes later, in qv_write.
vec3 qv_lit(vec3 albedo, vec3 n, float smoothness)
{
    vec3 v = normalize(QV_VIEW.camera_pos - v_world_pos);
    vec3 forward = -vec3(QV_VIEW.view[0][2], QV_VIEW.view[1][2], QV_VIEW.view[2][2]);
    float view_depth = dot(v_world_pos - QV_VIEW.camera_pos, forward);
    JxShadowInput shadow = jx_shadow_input(jx_lighting.shadow_input);
    // The geometric normal offsets the shadow lookup; a shader's bent normal would not match the
    // surface the caster's depth was drawn against.
    vec3 geometric_n = gl_FrontFacing ? normalize(v_normal) : -normalize(v_normal);
    vec3 lit = vec3(0.0);
    uint count = min(QV_VIEW.light_count, 4u);
    for (uint i = 0u; i < count; i++) {
        JxDirLight light = QV_VIEW.lights[i];
        vec3 term = brdf(n, v, -normalize(light.direction), albedo, 0.0, 1.0 - smoothness) * light.color * light.intensity;
        // Faces turned from the light have nothing for the shadow to take away.
        if (max(term.r, max(term.g, term.b)) > 0.0 && jx_shadow_is_light(shadow, light.direction))
            term *= jx_shadow_tint(shadow, jx_shadow_visibility(shadow, v_world_pos, geometric_n, light.direction,
                                                                view_depth, gl_FragCoord.xy));
        lit += term;
    }
    lit += jx_cluster_lighting(v_world_pos, n, v, albedo, 0.0, 1.0 - smoothness, gl_FragCoord.xy, view_depth,
                               JX_FX_VIEW_INDEX);
    return lit + QV_VIEW.ambient * QV_VIEW.ambient_intensity * albedo;
}

vec3 qv_normal()
{
    vec3 n = normalize(v_normal);
    return gl_FrontFacing ? n : -n;
}

// The distance fog over a finished colour; the dome takes the sky's rule.
vec3 qv_fogged(vec3 c)
{
    JxFogInput f = jx_fog_input(jx_lighting.fog_input);
    vec3 ambient = QV_VIEW.ambient * QV_VIEW.ambient_intensity;
    bool sun_on = QV_VIEW.light_count > 0u;
    vec3 sun = sun_on ? QV_VIEW.lights[0].color * QV_VIEW.lights[0].intensity : vec3(0.0);
    vec3 sun_dir = sun_on ? -normalize(QV_VIEW.lights[0].direction) : vec3(0.0, 1.0, 0.0);
#ifdef QV_SKY
    return jx_fog_sky(f, c, QV_VIEW.camera_pos, normalize(v_world_pos - QV_VIEW.camera_pos), ambient, sun_dir, sun);
#else
    vec3 forward = -vec3(QV_VIEW.view[0][2], QV_VIEW.view[1][2], QV_VIEW.view[2][2]);
    return jx_fog_apply(f, c, v_world_pos, QV_VIEW.camera_pos, forward, gl_FragCoord.xy,
                        vec2(QV_VIEW.width, QV_VIEW.height), ambient, sun_dir, sun);
#endif
}

// The pass's outputs: colour, and the gbuffer and TAAU targets when the variant has them; the
// surface keywords cut first (jx_surface_keywords.glsl).
void qv_write(vec4 color, vec3 n, float roughness, vec3 albedo, vec3 emission)
{
    float alpha = jx_surface_coverage(color.a, QV_VIEW.sample_count);
#ifdef JX_RENDERER_LOD_FADE
    jx_lod_fade_clip(v_lod_fade);
#endif
    o_color = vec4(qv_fogged(color.rgb), alpha);
#ifdef JX_RENDERER_GBUFFER
    vec2 cur = v_clip.xy / v_clip.w, prev = v_prev_clip.xy / v_prev_clip.w;
    o_motion = vec4((cur - prev) * 0.5, 0.0, 0.0);
    o_material = vec4(0.0, 1.0, 0.0, 1.0);
#elif defined(JX_MULTIVIEW)
    o_coverage = vec4(color.a);
#endif
#ifdef JX_RENDERER_TAAU
    o_depth = vec4(gl_FragCoord.z);
    o_mask = vec4(0.0);
    o_pre_alpha = o_color;
#endif
}
#endif
