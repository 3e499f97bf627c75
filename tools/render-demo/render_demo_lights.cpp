// The local-light and decal scenes: the shapes under a dim sun with coloured point lights and a
// spot, a rectangle light with barn doors before a wall, and decals binned over a ground.
#include "render_demo.h"

#include "engine/rendering/decals.h"
#include "engine/rendering/features/clustered_lights.h"
#include "support/decal_fill.h"
#include "support/fx_demo_lit.h"

#include <math.h>

namespace {

// Unit lit intensity at the default exposure (EV100 15).
const f32 k_unit = 3.14159265f / (0.8333333f / 32768.0f);

void dim_sun(RendererState *r, f32 scale)
{
    RendererDirectionalLight sun{};
    const f32 len = sqrtf(0.5f * 0.5f + 1.0f + 0.35f * 0.35f);
    sun.direction = v3{0.5f / len, -1.0f / len, -0.35f / len};
    sun.color = v4{0.6f, 0.7f, 1.0f, 1};
    sun.intensity = k_unit * scale;
    renderer_set_directional_lights(r, &sun, 1);
}

RendererLocalLight point(v3 at, f32 radius, f32 red, f32 green, f32 blue, f32 intensity)
{
    RendererLocalLight l{};
    l.position[0] = at.x, l.position[1] = at.y, l.position[2] = at.z;
    l.radius = radius;
    l.color[0] = red, l.color[1] = green, l.color[2] = blue;
    l.intensity = intensity * k_unit;
    return l;
}

}  // namespace

void demo_configure_lights(RendererInitDesc *d) { d->max_lights = 64; }

bool demo_build_lights(RendererState *r, Camera *camera)
{
    if (!demo_build_shapes(r, camera)) return false;
    dim_sun(r, 0.04f);
    // Three warm fires along the front row and a cool one behind; a spot straight down.
    const RendererLocalLight lights[4] = {point(v3{-2.7f, 0.3f, 0.1f}, 2.2f, 1.0f, 0.55f, 0.22f, 6.0f),
                                          point(v3{0.9f, 0.3f, 0.1f}, 2.2f, 1.0f, 0.55f, 0.22f, 6.0f),
                                          point(v3{-0.9f, 1.2f, -1.9f}, 3.0f, 0.3f, 0.6f, 1.0f, 5.0f),
                                          point(v3{2.7f, 0.2f, 2.0f}, 1.5f, 0.2f, 1.0f, 0.4f, 6.0f)};
    for (const RendererLocalLight &l : lights) {
        if (!renderer_create_local_light(r, &l)) return false;
    }
    RendererLocalLight spot = point(v3{4.8f, 3.0f, 0.0f}, 6.0f, 1.0f, 0.88f, 0.66f, 10.0f);
    spot.direction[1] = -1.0f;
    spot.cone_outer = 0.45f;
    spot.cone_inner = 0.3f;
    return renderer_create_local_light(r, &spot) != 0;
}

bool demo_build_rect_light(RendererState *r, Camera *camera)
{
    if (!demo_build_wall(r)) return false;
    dim_sun(r, 0.02f);
    RendererLocalLight rect = point(v3{0.0f, 1.6f, 1.2f}, 8.0f, 1.0f, 0.95f, 0.85f, 6.0f);
    rect.type = 1;
    rect.direction[2] = -1.0f;  // faces the wall
    rect.up[1] = 1.0f;
    rect.width = 1.2f;
    rect.height = 0.6f;
    rect.barn_door_angle = 0.7f;
    rect.barn_door_length = 0.3f;
    if (!renderer_create_local_light(r, &rect)) return false;
    demo_camera(camera, v3{3.5f, 2.2f, 5.0f}, v3{0.0f, 1.2f, 0.0f});
    return true;
}

bool demo_build_rect_horizon(RendererState *r, Camera *camera)
{
    if (!demo_build_wall(r)) return false;
    dim_sun(r, 0.02f);
    // Half of the panel lies under the ground: only its upper half may light the ground.
    RendererLocalLight rect = point(v3{0.0f, 0.0f, 1.5f}, 8.0f, 1.0f, 0.95f, 0.85f, 6.0f);
    rect.type = 1;
    rect.direction[2] = 1.0f;  // faces the camera, away from the wall
    rect.up[1] = 1.0f;
    rect.width = 1.6f;
    rect.height = 1.0f;
    if (!renderer_create_local_light(r, &rect)) return false;
    demo_camera(camera, v3{0.0f, 3.0f, 6.5f}, v3{0.0f, 0.0f, 2.5f});
    return true;
}

bool demo_build_decals(RendererState *r, Camera *camera)
{
    // The demo material reads the decal buffers the standard one has no room for.
    if (!demo_build_shapes_with(r, camera, fx_demo_lit_material(r))) return false;
    DecalSystem *s = renderer_decals_state(r);
    if (!s) return false;
    // The two ground decals overlap in front of the shapes' front row, where no shape hides them.
    const RendererDecal decals[3] = {decal_fill_box(v3{-1.8f, 0.0f, 2.3f}, v3{2, 1, 1.4f}, 0.3f, 0.9f, 0.2f, 0.1f, 10),
                                     decal_fill_box(v3{-0.5f, 0.0f, 2.4f}, v3{1.8f, 1, 1.2f}, 0.0f, 0.1f, 0.4f, 0.9f, 200),
                                     decal_fill_box(v3{-0.9f, 0.55f, -1.0f}, v3{1.2f, 1.2f, 1.2f}, 0.6f, 0.2f, 0.8f, 0.2f, 50)};
    for (const RendererDecal &d : decals) {
        if (!decal_fill_add(s, &d)) return false;
    }
    return true;
}
