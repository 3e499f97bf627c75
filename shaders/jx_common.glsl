// jx_common.glsl: the binding convention and the records shared with the engine's C++ side
// (engine/rendering/renderer_gpu_records.h holds the same layouts, checked by static_assert).
// Set 0: uniform blocks at binding b, read-only storage buffers at 32 + t, textures at 128 + t,
// samplers at 160 + s, tile inputs at 192 and 193. Set 1, binding 0: the bindless table, one
// array seen through every texture type.
#ifndef JX_COMMON_GLSL
#define JX_COMMON_GLSL

#extension GL_EXT_nonuniform_qualifier : require
#extension GL_EXT_samplerless_texture_functions : require

#ifdef JX_MULTIVIEW
#extension GL_EXT_multiview : require
#define JX_VIEW_COUNT 2
#else
#define JX_VIEW_COUNT 1
#endif

#define JX_UB(b) layout(set = 0, binding = b, std140)
#define JX_SB(t) layout(set = 0, binding = 32 + t, std430)
#define JX_TEX(t) layout(set = 0, binding = 128 + t)
#define JX_SAMPLER(s) layout(set = 0, binding = 160 + s)

struct JxDirLight {
    vec3 direction;   // the way the light travels
    float pad;
    vec3 color;       // linear
    float intensity;  // pre-multiplied by the exposure
};

// One view of _SceneParams: 880 bytes.
struct JxSceneView {
    mat4 view_proj;               // 0
    mat4 view;                    // 64
    mat4 view_proj_unjittered;    // 128
    mat4 prev_view_proj;          // 192
    vec3 camera_pos;              // 256
    float time;                   // 268
    uint scene_color_index;       // 272
    uint scene_depth_index;       // 276
    float prev_time;              // 280
    uint transform_half;          // 284
    uint prev_transform_half;     // 288
    uint bs_half;                 // 292
    uint prev_bs_half;            // 296
    float lod_bias;               // 300
    float exposure;               // 304
    uint width;                   // 308
    uint height;                  // 312
    float near_plane;             // 316
    float far_plane;              // 320
    uint sample_count;            // 324
    uint secondary;               // 328
    uint main_light_source;       // 332
    uvec4 reserved0;              // 336
    vec4 camera_pos_w;            // 352
    mat4 inv_view_proj_rot;       // 368
    mat4 proj_view_rot;           // 432
    JxDirLight lights[4];         // 496
    vec3 ambient;                 // 624
    float ambient_intensity;      // 636
    uint light_count;             // 640
    uint reserved1;               // 644
    uvec2 reserved2;              // 648
    mat4 view_proj2;              // 656
    mat4 view_proj_unjittered2;   // 720
    mat4 prev_view_proj2;         // 784
    vec4 lens;                    // 848
    uvec4 reserved3;              // 864
};

// _JxLighting (1296 bytes): the render effects' inputs at fixed offsets.
struct JxLightingBlock {
    vec4 fog_input[7];            // 0
    vec4 aerial_perspective[2];   // 112
    vec4 clusters[3];             // 144
    vec4 decals[2];               // 192
    vec4 ambient_input[2];        // 224
    vec4 reflection_input[2];     // 256
    vec4 clouds[28];              // 288
    vec4 shadow_input[24];        // 736
    vec4 cloud_shadow[3];         // 1120
    vec4 ao_input[3];             // 1168
    vec4 bloom_input[2];          // 1216
    vec4 exposure_input;          // 1248
    vec4 lens_flare_input;        // 1264
    vec4 god_rays_input;          // 1280
};

// One per-draw record (_DrawData, 64 bytes): the instance's submesh, material and transform.
// The quantisation frame is split so no vec3 pads the record (std430 aligns a vec3 to 16).
struct JxDrawData {
    uint first_vertex_word;
    uint stride;
    uint material_offset;
    uint bone_base;
    vec4 pos_min_extent_x;        // min x, y, z; extent x
    vec2 pos_extent_yz;
    uint uv_min;                  // two halves
    uint uv_extent;               // two halves
    uint bs_vertex_base;
    uint bs_weights_base;
    uint flags;                   // bits 0-5 vertex format, 8-10 LOD, 22 fading out, 23 mark, 24-31 LOD fade
    uint transform_offset;
};

vec3 jx_pos_min(JxDrawData d) { return d.pos_min_extent_x.xyz; }
vec3 jx_pos_extent(JxDrawData d) { return vec3(d.pos_min_extent_x.w, d.pos_extent_yz); }

layout(push_constant) uniform JxDrawConstant { uint jx_base_instance; };

#define JX_SAMPLER_LINEAR 0
#define JX_SAMPLER_DEPTH 4
#define JX_SAMPLER_LINEAR_CLAMP 6

// The bindless table through its four types.
layout(set = 1, binding = 0) uniform texture2D jx_textures[];
layout(set = 1, binding = 0) uniform textureCube jx_cubes[];
layout(set = 1, binding = 0) uniform texture2DArray jx_texture_arrays[];
layout(set = 1, binding = 0) uniform texture3D jx_textures_3d[];

vec3 jx_srgb_to_linear(vec3 c)
{
    return mix(c * 0.07739938, pow(c * 0.9478673 + 0.0521327, vec3(2.4)), greaterThan(c, vec3(0.04045)));
}

#endif
