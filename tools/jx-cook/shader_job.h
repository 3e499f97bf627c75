// shader_job.h: jx-cook's shader job, which turns shaders/*.glsl into the renderer's embedded blobs
// and built-in pipeline descriptions. Each entry names its modules (a source and the keywords
// it is compiled with) and the interface written for it; the step compiles every module with
// glslc, validates it with spirv-val, reads its interface back with the GPU layer's SPIR-V
// reader and refuses any binding, stage or view use the interface does not declare.
#pragma once

#include "engine/gpu/gpu.h"

struct ShaderModuleRef {
    const char *source;   // file under shaders/, e.g. "standard.vert.glsl"
    const char *keywords; // space-separated defines, e.g. "JX_SKINNED JX_MULTIVIEW"; may be null
};

struct IfaceBlock {
    const char *name;
    GpuShaderStage stage;
    u32 size;
    u32 binding;
};

struct IfaceBuffer {
    const char *name;
    GpuShaderStage stage;
    u32 binding;
    u32 stride;   // 0: a plain word array
};

struct IfaceTexture {
    u32 reg;
    u32 space;
    GpuTexBindMode mode;
};

struct IfaceSampler {
    GpuSamplerType type;
    u32 reg;
};

struct IfaceImage {
    u32 binding;
    GpuTextureFormat format;
};

struct ShaderInterface {
    u32 block_count;
    IfaceBlock blocks[8];
    u32 buffer_count;
    IfaceBuffer buffers[16];
    u32 texture_count;
    IfaceTexture textures[12];
    u32 sampler_count;
    IfaceSampler samplers[4];
    u32 image_count;
    IfaceImage images[8];
    u32 rw_buffer_count;  // compute only: read-write storage buffers at 64 + binding
    IfaceBuffer rw_buffers[4];
    u32 push_size;       // vertex-stage push constant, with the draw's first instance
    u32 push_binding;
    b32 has_srv_heap;
};

struct VariantEntry {
    const char *accessor;  // without the jx_embedded_ prefix
    ShaderModuleRef vs;
    ShaderModuleRef fs;
    ShaderInterface iface;
    b32 multiview;
    u32 fs_output_mask;
    u32 tile_input;
};

struct BuiltinEntry {
    const char *name;
    ShaderModuleRef vs;
    ShaderModuleRef fs;       // source null: compute, vs holds the compute module
    ShaderModuleRef mv_vs;    // source null: no multiview code; compute: the layered twin
    ShaderModuleRef mv_fs;
    ShaderInterface iface;
    u32 fs_output_mask;
    b32 depth;                // depth test and write on, back faces culled
    u32 group_x, group_y, group_z;
};

struct MaterialShaderProp {
    const char *name;
    u8 type;
    u16 offset;
    u8 default_texture;
    u8 texture_kind;
};

struct MaterialShaderEntry {
    const char *accessor;
    u32 data_words;
    u32 prop_count;
    MaterialShaderProp props[8];
};

struct TierRow {
    const char *name;
    const char *model;
    f32 fps_1080p;
    b32 mobile;
};

const VariantEntry *shader_job_variants(u32 *count);
const BuiltinEntry *shader_job_builtins(u32 *count);
const MaterialShaderEntry *shader_job_material_shaders(u32 *count);
const TierRow *shader_job_tier_rows(u32 *count);

// "jx-cook shaders ..." (argv[0] is "shaders"): 0 after writing the output; a failure prints one
// "jx-cook: shaders:" line and exits 1.
int cook_shaders_main(int argc, char **argv);
