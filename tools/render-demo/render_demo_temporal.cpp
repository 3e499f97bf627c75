// The auto-exposure scene and the temporal presets' records.
#include "render_demo.h"

void demo_configure_exposure(RendererInitDesc *d) { d->auto_exposure_enabled = 1; }

bool demo_build_exposure(RendererState *r, Camera *camera)
{
    if (!demo_build_shapes(r, camera)) return false;
    // Coming in from a dark room: its exposure leaves daylight blown out until metering catches up.
    renderer_set_exposure_ev100(r, 8.0f);
    return true;
}

void demo_configure_taa(RendererInitDesc *d) { d->gbuffer_enabled = 1; }

static void half_size_taau(RendererInitDesc *d)
{
    d->gbuffer_enabled = 1;
    d->upscale = 1;
    d->upscale_quality = 3;  // half the display size
}

void demo_configure_taau_desktop(RendererInitDesc *d)
{
    half_size_taau(d);
    d->taau_desktop = 1;
}

void demo_configure_taau_mobile(RendererInitDesc *d)
{
    half_size_taau(d);
    d->taau_mobile = 1;
}
