// What the offscreen tools (render-demo, qv-look) share: one lane, a device and an sRGB target
// to draw into, frames drawn through the renderer and read back, and the closing check of the
// validation layer. Messages go to stderr prefixed with the tool's name.
#pragma once

#include "engine/gpu/gpu.h"
#include "engine/rendering/renderer_frame.h"

#include <vector>

// A whole number from 1 to 1000 (a frame count); false for anything else.
bool offscreen_parse_count(const char *text, u32 *out);

// Binds a one-lane thread context, starts the device and makes a width x height sRGB colour
// target; false after a message when the device or the target cannot be made.
bool offscreen_start(const char *tool, u32 width, u32 height, GpuRenderTarget *out);

// Waits for the pipelines, draws frames (time runs from t0 at 60 per second) into the
// renderer's output and reads its colour back as RGBA8 rows; empty when the read fails.
std::vector<u8> offscreen_draw(RendererState *r, RendererBeginFrameDesc frame, u32 frames, f32 t0,
                               GpuRenderTarget output);

// 0 when the validation layer stayed quiet, else 1 after a message naming the file written.
int offscreen_finish(const char *tool, const char *written);
