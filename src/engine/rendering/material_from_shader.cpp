// material_from_shader.cpp: a material from a bare shader variant and its property table, for
// the renderer's built-in materials and finals.
#include "engine/rendering/renderer_output.h"

#include "lib/string.h"
#include "lib/thread_context.h"

// Turns a shader variant, an optional property table and a pipeline state into a material. The
// first function fills a description in place, the second puts one in scratch memory, has it
// filled and creates the material from it. The filler appends at property_count without resetting
// it, so the description handed in must start with a valid count, normally 0.
void renderer_material_desc_from_shader(RendererState *r, const char *name, const ShaderVariantBlobAsset *variant,
                                        const MaterialShaderBlobAsset *shader, const ShaderPipelineStateBlob *state,
                                        MaterialDesc *d)
{
    renderer_pipeline_desc_from_variant(variant, name, state, &d->pipeline);
    d->is_gbuffer = r->gbuffer_enabled;
    d->is_taau = r->taau_enabled;
    d->material_data_size = shader ? shader->material_data_size : 0;
    BlobView view{};
    // Without a shader the view stays empty: its count of 0 ends the loop before the null props
    // pointer is read.
    if (shader) view = blob_ptr_get(&shader->properties, "MaterialShaderPropertyBlob", sizeof(MaterialShaderPropertyBlob));
    const MaterialShaderPropertyBlob *props = (const MaterialShaderPropertyBlob *)view.data;
    // Properties that no longer fit under MATERIAL_MAX_PROPERTIES are dropped without a message.
    for (u32 i = 0; i < view.count && d->property_count < MATERIAL_MAX_PROPERTIES; i++) {
        MaterialPropertyDesc *p = &d->properties[d->property_count++];
        p->name = blob_string_view(&props[i].name).value;
        p->type = props[i].type;
        p->offset = props[i].offset;
        p->default_texture = props[i].default_texture;
        p->array_count = props[i].array_count;
        p->texture_kind = props[i].texture_kind;
    }
}

MaterialHandle renderer_create_material_from_shader(RendererState *r, const char *name,
                                                    const ShaderVariantBlobAsset *variant,
                                                    const MaterialShaderBlobAsset *shader,
                                                    const ShaderPipelineStateBlob *state)
{
    TempScope scope = temp_scope_begin(scratch_arena(nullptr));
    MaterialDesc *d = (MaterialDesc *)arena_alloc(scope.arena, sizeof(MaterialDesc), 16, 1);
    renderer_material_desc_from_shader(r, name, variant, shader, state, d);
    // Must come before temp_scope_end, because d lies in the scratch arena that the scope gives
    // back.
    MaterialHandle h = renderer_create_material(r, d);
    temp_scope_end(scope);
    return h;
}
