// render-demo: the scene and the host stand-ins of the offscreen demo.
#pragma once

#include "engine/rendering/camera.h"
#include "engine/rendering/renderer_frame.h"

constexpr u32 DEMO_WIDTH = 640, DEMO_HEIGHT = 360;

// The sRGB clear colour the demo hands the frame.
extern const f32 k_demo_clear[4];

// Uploads the first-picture scene: a red cube, its blue mirrored copy, a grey ground and a
// green translucent quad in front; one sun from the upper left. False when a material failed.
bool demo_build_first_picture(RendererState *r, Camera *camera);
void demo_window_size(u32 width, u32 height);
