// The auto-exposure scene.
#include "render_demo.h"

void demo_configure_exposure(RendererInitDesc *d) { d->auto_exposure_enabled = 1; }

bool demo_build_exposure(RendererState *r, Camera *camera)
{
    if (!demo_build_shapes(r, camera)) return false;
    // Coming in from a dark room: its exposure leaves daylight blown out until metering catches up.
    renderer_set_exposure_ev100(r, 8.0f);
    return true;
}
