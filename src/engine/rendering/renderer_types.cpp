// renderer_types.cpp: the renderer's reflected types in one table, for registration.
#include "engine/rendering/camera.h"
#include "engine/rendering/geometry.h"
#include "engine/rendering/material_blob.h"
#include "engine/rendering/renderer_shader_blobs.h"

// Lists the type descriptors of the renderer's shader, material, camera and vertex types, so that
// registration can walk one array. The array holds pointers to descriptors defined elsewhere, and
// its length is exported beside it.
const TypeDesc *const jx_render_types[] = {
    &jx_type_GpuUniformBlockDesc, &jx_type_GpuStructuredBufferDesc, &jx_type_GpuTextureBindingDesc,
    &jx_type_GpuSamplerBindingDesc, &jx_type_GpuVertexAttr, &jx_type_ShaderVariantBlobAsset,
    &jx_type_MaterialShaderPropertyBlob, &jx_type_MaterialShaderBlobAsset, &jx_type_GpuTierEntryBlob,
    &jx_type_GpuTierTableBlob, &jx_type_Camera,
    // The cooked material formats.
    &jx_type_GpuBlendState, &jx_type_MaterialKeywordBlob, &jx_type_MaterialQualityDropBlob,
    &jx_type_MaterialPropertyBlob, &jx_type_MaterialPassBlob, &jx_type_MaterialBlobAsset,
    &jx_type_ParticleMaterialBlobAsset,
    // The unpacked vertex forms.
    &jx_type_InterleavedVertex, &jx_type_SkinnedInterleavedVertex,
};
// Taken from the array itself, so a new row changes the count without a second edit.
const u32 jx_render_type_count = JX_COUNTOF(jx_render_types);
