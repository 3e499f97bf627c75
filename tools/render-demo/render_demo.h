// render-demo: the scene and the host stand-ins of the offscreen demo.
#pragma once

#include "engine/rendering/camera.h"
#include "engine/rendering/material.h"
#include "engine/rendering/renderer_frame.h"

constexpr u32 DEMO_WIDTH = 640, DEMO_HEIGHT = 360;

// The sRGB clear colour the demo hands the frame.
extern const f32 k_demo_clear[4];

// One named scene: what the renderer record needs and how the content, lights and camera are
// made. build returns false when the scene could not be made. frames: how many frames its
// picture needs to settle (its temporal effects, its metering); 0 means 3.
struct DemoPreset {
    const char *name;
    void (*configure)(RendererInitDesc *desc);
    bool (*build)(RendererState *r, Camera *camera);
    u32 frames;
};

// The render effects' presets (render_demo_fx.cpp).
extern const DemoPreset k_fx_presets[];
extern const u32 k_fx_preset_count;

// The table of presets; null for an unknown name.
const DemoPreset *demo_find_preset(const char *name);
// Every preset in table order, for the usage text; null past the count.
u32 demo_preset_count(void);
const DemoPreset *demo_preset_at(u32 i);

// Uploads the first-picture scene: a red cube, its blue mirrored copy, a grey ground and a
// green translucent quad in front; one sun from the upper left. False when a material failed.
bool demo_build_first_picture(RendererState *r, Camera *camera);
// Eight procedural shapes on a ground: box, rounded box, sphere, polyhedron, torus, cone,
// cylinder and frustum.
bool demo_build_shapes(RendererState *r, Camera *camera);
// The same shapes with materials made from base (a lit material with the standard properties).
bool demo_build_shapes_with(RendererState *r, Camera *camera, MaterialHandle base);
// A camera at position looking at target over the demo's output.
void demo_camera(Camera *camera, v3 position, v3 target);
// A standard lit material instance of one colour.
MaterialHandle demo_tinted(RendererState *r, f32 red, f32 green, f32 blue);
// The same from base (a lit material with the standard properties).
MaterialHandle demo_tinted_from(RendererState *r, MaterialHandle base, f32 red, f32 green, f32 blue);
// An instance of submesh at `at`, unrotated, scaled by scale.
void demo_place(RendererState *r, u64 submesh, MaterialHandle m, v3 at, v3 scale);
// One white sun from the upper left and a camera at position looking at target.
void demo_sun_and_camera(RendererState *r, Camera *camera, v3 position, v3 target);
void demo_window_size(u32 width, u32 height);
// A grey wall standing on a ground, facing +z; false when its upload failed.
bool demo_build_wall(RendererState *r);

// Local lights and decals (render_demo_lights.cpp).
void demo_configure_lights(RendererInitDesc *desc);
bool demo_build_lights(RendererState *r, Camera *camera);
bool demo_build_rect_light(RendererState *r, Camera *camera);
// A rectangle light standing half under the ground, facing the camera.
bool demo_build_rect_horizon(RendererState *r, Camera *camera);
bool demo_build_decals(RendererState *r, Camera *camera);
// A metal ball in a room of coloured walls and one reflection probe (render_demo_probes.cpp).
void demo_configure_probes(RendererInitDesc *desc);
bool demo_build_probes(RendererState *r, Camera *camera);

// Auto exposure (render_demo_temporal.cpp): the shapes in daylight, seen first with the
// exposure of a dark room; the metering brings it back within a few frames.
void demo_configure_exposure(RendererInitDesc *desc);
bool demo_build_exposure(RendererState *r, Camera *camera);
// Temporal anti-aliasing on the G-buffer path at the display size, and the TAAU from half
// the display size in its desktop and mobile forms.
void demo_configure_taa(RendererInitDesc *desc);
void demo_configure_taau_desktop(RendererInitDesc *desc);
void demo_configure_taau_mobile(RendererInitDesc *desc);
// The lens effects (render_demo_post.cpp).
void demo_configure_god_rays(RendererInitDesc *desc);
bool demo_build_god_rays(RendererState *r, Camera *camera);
void demo_configure_lens_flare(RendererInitDesc *desc);
bool demo_build_lens_flare(RendererState *r, Camera *camera);
void demo_configure_dof(RendererInitDesc *desc);
bool demo_build_dof(RendererState *r, Camera *camera);
// The water feature (render_demo_water.cpp): waves with foam crests over a box seen through the
// refraction below the surface.
void demo_configure_water(RendererInitDesc *desc);
bool demo_build_water(RendererState *r, Camera *camera);
