// renderer_gpu_records.h: the records the renderer shares with its shaders, byte for byte.
// shaders/jx_common.glsl declares the same layouts (std140 for blocks, std430 for buffers);
// the offsets below are the contract, so every one that a shader or a writer relies on is
// checked here.
#pragma once

#include "lib/base.h"
#include "lib/math_types.h"

#include <stddef.h>

// One directional light inside the scene block: 32 bytes.
struct SceneDirLight {
    v3 direction;  // the way the light travels, normalised
    f32 pad;
    v3 color;      // linear
    f32 intensity; // pre-multiplied by the exposure
};

// One view of _SceneParams (880 bytes; a stereo block is two of them back to back).
struct SceneParams {
    m4 view_proj;
    m4 view;
    m4 view_proj_unjittered;
    m4 prev_view_proj;
    v3 camera_pos;
    f32 time;
    u32 scene_color_index;
    u32 scene_depth_index;
    f32 prev_time;
    u32 transform_half;       // word offset of this frame's transform records
    u32 prev_transform_half;
    u32 bs_half;
    u32 prev_bs_half;
    f32 lod_bias;
    f32 exposure;
    u32 width;
    u32 height;
    f32 near_plane;
    f32 far_plane;
    u32 sample_count;
    u32 secondary;
    u32 main_light_source;
    u32 reserved0[4];
    v4 camera_pos_w;
    m4 inv_view_proj_rot;
    m4 proj_view_rot;
    SceneDirLight lights[4];
    v3 ambient;
    f32 ambient_intensity;
    u32 light_count;
    u32 reserved1[3];
    m4 view_proj2;
    m4 view_proj_unjittered2;
    m4 prev_view_proj2;
    f32 lens[4];
    u32 reserved3[4];
};

static_assert(sizeof(SceneParams) == 880);
static_assert(offsetof(SceneParams, camera_pos) == 256 && offsetof(SceneParams, scene_color_index) == 272 &&
              offsetof(SceneParams, scene_depth_index) == 276 && offsetof(SceneParams, lod_bias) == 300 &&
              offsetof(SceneParams, exposure) == 304 && offsetof(SceneParams, width) == 308 &&
              offsetof(SceneParams, near_plane) == 316 && offsetof(SceneParams, sample_count) == 324 &&
              offsetof(SceneParams, secondary) == 328 && offsetof(SceneParams, main_light_source) == 332 &&
              offsetof(SceneParams, camera_pos_w) == 352 && offsetof(SceneParams, inv_view_proj_rot) == 368 &&
              offsetof(SceneParams, proj_view_rot) == 432 && offsetof(SceneParams, lights) == 496 &&
              offsetof(SceneParams, ambient) == 624 && offsetof(SceneParams, ambient_intensity) == 636 &&
              offsetof(SceneParams, light_count) == 640 && offsetof(SceneParams, view_proj2) == 656 &&
              offsetof(SceneParams, view_proj_unjittered2) == 720 && offsetof(SceneParams, prev_view_proj2) == 784 &&
              offsetof(SceneParams, lens) == 848);

constexpr u32 SCENE_PARAMS_SIZE = 880;

// _JxLighting (1296 bytes): the render effects' inputs, one member each.
struct JxLighting {
    u32 fog_input[28];
    u32 aerial_perspective[8];
    u32 clusters[12];
    u32 decals[8];
    u32 ambient_input[8];
    u32 reflection_input[8];
    u32 clouds[112];
    u32 shadow_input[96];
    u32 cloud_shadow[12];
    u32 ao_input[12];
    u32 bloom_input[8];
    u32 exposure_input[4];
    u32 lens_flare_input[4];
    u32 god_rays_input[4];
};

static_assert(sizeof(JxLighting) == 1296);
static_assert(offsetof(JxLighting, aerial_perspective) == 112 && offsetof(JxLighting, clusters) == 144 &&
              offsetof(JxLighting, decals) == 192 && offsetof(JxLighting, ambient_input) == 224 &&
              offsetof(JxLighting, reflection_input) == 256 && offsetof(JxLighting, clouds) == 288 &&
              offsetof(JxLighting, shadow_input) == 736 && offsetof(JxLighting, cloud_shadow) == 1120 &&
              offsetof(JxLighting, ao_input) == 1168 && offsetof(JxLighting, bloom_input) == 1216 &&
              offsetof(JxLighting, exposure_input) == 1248 && offsetof(JxLighting, lens_flare_input) == 1264 &&
              offsetof(JxLighting, god_rays_input) == 1280);

// One instance's GPU record: 16 words, also the element of _DrawData.
struct RendererInstanceData {
    u32 first_vertex_word;
    u32 vertex_stride;     // words
    u32 material_offset;   // first word of the material's data
    u32 bone_base;         // 0xFFFFFFFF: none
    v3 pos_min;            // the position quantisation frame
    v3 pos_extent;
    u32 uv_min;            // two halves, x low
    u32 uv_extent;
    u32 bs_vertex_base;    // 0xFFFFFFFF: none
    u32 bs_weights_base;
    u32 flags;             // bits 0-5 vertex format, 8-10 LOD level, 22 fading out, 23 mark, 24-31 LOD fade (255 whole)
    u32 transform_offset;  // word offset of the transform record
};

static_assert(sizeof(RendererInstanceData) == 64 && offsetof(RendererInstanceData, pos_min) == 16 &&
              offsetof(RendererInstanceData, uv_min) == 40 && offsetof(RendererInstanceData, flags) == 56 &&
              offsetof(RendererInstanceData, transform_offset) == 60);

// A transform as the GPU reads it: 6 words (a transform record is the current one, then the
// previous frame's).
struct PackedTransform {
    f32 position[3];
    u32 rot_xy;          // signed 16-bit x (low) and y (high)
    u32 scale_x_rot_z;   // half scale x (low), signed 16-bit rotation z (high)
    u32 scale_yz;        // half scale y (low) and z (high)
};

static_assert(sizeof(PackedTransform) == 24);
constexpr u32 TRANSFORM_RECORD_WORDS = 12;

// The packed vertex's fixed first four words (the optional streams follow, stride 4..12).
struct PackedVertexHead {
    u32 pos_xy;              // U16 x (low), y (high) in the submesh's frame
    u32 pos_z_normal_x;      // U16 z (low), S16 octahedral normal x (high)
    u32 normal_y_tangent;    // Q10 normal y, Q10 tangent x, y; bit 30 tangent z >= 0; bit 31 w >= 0
    u32 uv;                  // U16 u (low), v (high) in the submesh's uv frame
};

static_assert(sizeof(PackedVertexHead) == 16);

// _FinalParams: 60 words, laid out by the final pass.
struct FinalParams {
    u32 words[60];
};
static_assert(sizeof(FinalParams) == 240);

// _Params of the colour-grade bake: 56 words.
struct GradeParams {
    u32 words[56];
};
static_assert(sizeof(GradeParams) == 224);

// _ShadowPassParams (352 bytes).
struct ShadowPassParams {
    m4 cascade_view_proj[4];
    v3 light_direction;
    f32 pad;
    v4 cascade_params[4];
    u32 static_pass;     // 1 while drawing into the static cache
    u32 reserved[3];
};

static_assert(sizeof(ShadowPassParams) == 352 && offsetof(ShadowPassParams, light_direction) == 256 &&
              offsetof(ShadowPassParams, cascade_params) == 272 && offsetof(ShadowPassParams, static_pass) == 336);

// _DrawParams of the sky materials: the material's data offset, then three zero words.
struct DrawParams {
    u32 material_offset;
    u32 reserved[3];
};
static_assert(sizeof(DrawParams) == 16);

// The sky atmosphere's block (224 bytes).
struct JxAtmosphere {
    v4 sun_direction;    // xyz toward the sun, w angular radius
    v4 sun_illuminance;
    u32 words[48];
};
static_assert(sizeof(JxAtmosphere) == 224);
