// The reflection-probe scene: a metal ball in a room of six coloured walls, one probe
// capturing the room; the ball shows each wall on the side that faces it.
#include "render_demo.h"

#include "engine/rendering/features/reflection_probes.h"
#include "support/probe_room.h"

#include <string.h>

void demo_configure_probes(RendererInitDesc *d)
{
    d->reflection_probes_enabled = 1;
    const RendererReflectionProbesDesc probes{128, 1, 0, 0, 0};
    memcpy(d->reflection_probes, &probes, sizeof probes);
}

bool demo_build_probes(RendererState *r, Camera *camera)
{
    static ProbeRoom room;  // the probe's instance layer points into it for the whole run
    if (!probe_room_build(r, &room, true)) return false;
    CameraDesc cd{};
    cd.position = v3{0.45f, 0.35f, 1.9f};
    cd.target = v3{0.0f, 0.0f, 0.0f};
    camera_init(camera, &cd);
    camera_update(camera, DEMO_WIDTH, DEMO_HEIGHT);
    return true;
}
