/*
 * Picks the embedded shader variant that matches the renderer's view count and path, makes a
 * material from it and colours it white.
 */
#include "support/fx_demo_lit.h"

#include "engine/rendering/renderer.h"
#include "engine/rendering/renderer_shader_blobs.h"

MaterialHandle fx_demo_lit_material(RendererState *r)
{
    const bool stereo = r->view_count >= 2;
    const ShaderVariantBlobAsset *v;
    if (!stereo) {
        // TAA is tested first because its variant is a G-buffer one too; with the tests swapped, a
        // renderer with both flags set would get the variant without TAA.
        v = r->taau_enabled      ? jx_embedded_fx_demo_lit_mono_gbuffer_taau()
            : r->gbuffer_enabled ? jx_embedded_fx_demo_lit_mono_gbuffer()
                                 : jx_embedded_fx_demo_lit_mono_forward();
    } else {
        v = r->taau_enabled      ? jx_embedded_fx_demo_lit_multiview_gbuffer_taau()
            : r->gbuffer_enabled ? jx_embedded_fx_demo_lit_multiview_gbuffer()
                                 : jx_embedded_fx_demo_lit_multiview_forward();
    }
    const ShaderPipelineStateBlob state{1, 1, 1, 0};
    MaterialHandle h = renderer_create_material_from_shader(r, "fx_demo_lit", v, jx_embedded_standard_shader(), &state);
    // A zero handle goes back to the caller before any property is set on it.
    if (!h) return h;
    const ColorF32 white{1.0f, 1.0f, 1.0f, 1.0f};
    material_set_color4(r, h, "color", &white);
    return h;
}
