// A translucent material for renderer pictures: the standard forward variant with straight alpha
// blending, drawn in the transparent pass. Header-only, so only programs that link the renderer
// include it.
#pragma once

#include "engine/rendering/material.h"
#include "engine/rendering/renderer_shader_blobs.h"
#include "lib/thread_context.h"

inline MaterialHandle translucent_material(RendererState *r, const char *name)
{
    TempScope scope = temp_scope_begin(scratch_arena(nullptr));
    MaterialDesc *d = (MaterialDesc *)arena_alloc(scope.arena, sizeof(MaterialDesc), 16, 1);
    const ShaderPipelineStateBlob state{(u8)GPU_CULL_NONE, 1, 0, 0};
    renderer_pipeline_desc_from_variant(jx_embedded_standard_static_forward_mono(), name, &state, &d->pipeline);
    d->pipeline.blend = GpuBlendState{1,
                                      GPU_BLEND_SRC_ALPHA,
                                      GPU_BLEND_ONE_MINUS_SRC_ALPHA,
                                      GPU_BLEND_OP_ADD,
                                      GPU_BLEND_ONE,
                                      GPU_BLEND_ONE_MINUS_SRC_ALPHA,
                                      GPU_BLEND_OP_ADD};
    d->is_transparent = 1;
    const MaterialShaderBlobAsset *shader = jx_embedded_standard_shader();
    d->material_data_size = shader->material_data_size;
    BlobView view = blob_ptr_get(&shader->properties, "MaterialShaderPropertyBlob", sizeof(MaterialShaderPropertyBlob));
    const MaterialShaderPropertyBlob *props = (const MaterialShaderPropertyBlob *)view.data;
    for (u32 i = 0; i < view.count && d->property_count < MATERIAL_MAX_PROPERTIES; i++) {
        MaterialPropertyDesc *p = &d->properties[d->property_count++];
        p->name = blob_string_view(&props[i].name).value;
        p->type = props[i].type;
        p->offset = props[i].offset;
        p->default_texture = props[i].default_texture;
        p->array_count = props[i].array_count;
        p->texture_kind = props[i].texture_kind;
    }
    MaterialHandle h = renderer_create_material(r, d);
    temp_scope_end(scope);
    return h;
}
