// A translucent material for renderer pictures: the standard forward variant with straight alpha
// blending, drawn in the transparent pass; writes_depth also writes the depth it covers (the
// renderer then keeps a copy of the opaque depth for what samples it). Header-only, so only programs that link the renderer
// include it.
#pragma once

#include "engine/rendering/renderer_output.h"
#include "engine/rendering/renderer_shader_blobs.h"
#include "lib/thread_context.h"

inline MaterialHandle translucent_material(RendererState *r, const char *name, bool writes_depth = false)
{
    TempScope scope = temp_scope_begin(scratch_arena(nullptr));
    MaterialDesc *d = (MaterialDesc *)arena_alloc(scope.arena, sizeof(MaterialDesc), 16, 1);
    const ShaderPipelineStateBlob state{(u8)GPU_CULL_NONE, 1, 0, 0};
    renderer_material_desc_from_shader(r, name, jx_embedded_standard_static_forward_mono(),
                                       jx_embedded_standard_shader(), &state, d);
    d->pipeline.blend = GpuBlendState{1,
                                      GPU_BLEND_SRC_ALPHA,
                                      GPU_BLEND_ONE_MINUS_SRC_ALPHA,
                                      GPU_BLEND_OP_ADD,
                                      GPU_BLEND_ONE,
                                      GPU_BLEND_ONE_MINUS_SRC_ALPHA,
                                      GPU_BLEND_OP_ADD};
    d->is_transparent = 1;
    d->transparent_depth_write = writes_depth ? 1 : 0;
    MaterialHandle h = renderer_create_material(r, d);
    temp_scope_end(scope);
    return h;
}
