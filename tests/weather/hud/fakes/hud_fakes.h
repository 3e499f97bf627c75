// hud_fakes.h: stand-ins for the scene and the audio director under HUD tests. The scene's camera
// looks straight down on the middle of the map; picks go through its inverse view-projection.
// Sprites and legend textures are not ready unless a test sets them. The audio fake records
// its calls.
#pragma once

#include "engine/rendering/camera.h"
#include "weather/audio/qv_audio.h"
#include "weather/present/qv_present.h"

#include <string>
#include <vector>

// The fixed camera for a viewport: above the map's centre, looking down.
void hud_fake_camera(Camera *camera, QvPresentCamera *block, u32 width, u32 height);
// The same camera moved to look down on the map point (x, z), as the game's view glides there.
void hud_fake_camera_over(Camera *camera, QvPresentCamera *block, u32 width, u32 height, f32 x, f32 z);
// Picks through this camera from now on (a camera the caller moves, as the game's view does).
void hud_fake_use_camera(const Camera *camera, u32 width, u32 height);
// The pixel of a world point through the fake camera (no visibility check).
void hud_fake_project(const QvPresentCamera *block, vec3 world, u32 width, u32 height, f32 out[2]);

struct HudAudioCall {
    std::string name;
    u32 category;
    f32 level;
};
std::vector<HudAudioCall> &hud_audio_calls(void);
// The last cursor shape handed to the window, and how often.
struct HudCursorLog {
    u32 shape = 0;
    u32 calls = 0;
};
HudCursorLog &hud_cursor_log(void);
