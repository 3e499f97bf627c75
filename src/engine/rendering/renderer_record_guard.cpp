// The guard of the geometry upload paths, apart from the frame so that the uploads need nothing
// of the draw step.
#include "engine/rendering/renderer_frame.h"

#include "os/os_log.h"

void renderer_assert_no_feature_recording(RendererState *r, const char *caller)
{
    const RendererFeatureRegistry *reg = &r->features;
    if (reg->current_feature == RENDERER_NO_FEATURE) return;
    JX_ASSERTF(false, "assert triggered: %: geometry uploads run outside pass recording; feature '%' is recording",
               caller, reg->entries[reg->current_feature].name);
}
