// hud_session.h: one running game with its HUD under a device-less UI system, the fixed-advance
// text measure and the scene and audio fakes. Each frame is the game's own frame
// (qv_app_game_frame) with the HUD, the rules and the UI as the game runs them and stand-ins for
// the camera's controls, the scene, the world labels and the director. Input is scripted.
#pragma once

#include "fakes/hud_fakes.h"
#include "weather/qv_app.h"
#include "weather/hud/qv_hud.h"
#include "weather/hud/qv_hud_kit.h"
#include "weather/hud/qv_hud_play.h"

#include <math.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

// A guide step in a test's message (and in a failed comparison) reads as its name.
inline std::ostream &operator<<(std::ostream &o, QvCoachStep step) { return o << qv_coach_row(step).name; }

struct ThreadContext;

class HudSession {
  public:
    explicit HudSession(u32 case_file = 1, u32 width = 1920, u32 height = 1080);
    ~HudSession();
    HudSession(const HudSession &) = delete;
    HudSession &operator=(const HudSession &) = delete;

    void resize(u32 width, u32 height);
    // Runs n frames of dt seconds.
    void frame(u32 n = 1);
    // Frames for as long as a card just drawn takes to be read: its keys act from the next.
    void read_card() { frame((u32)ceilf(QV_TURNS_CARD_SETTLE / dt) + 1); }
    // Frames until pred holds (checked after each frame); false when it never did.
    bool run_until(const std::function<bool()> &pred, u32 frames);

    // One frame of the window's input, read as the game reads it (the frame's presses in turn).
    void platform_frame(const JxPlatformInput &in);

    // Scripted input; each call takes effect in the next frame.
    void key_press(JxKey key);
    void key_hold(JxKey key);
    void key_release(JxKey key);
    void move(f32 x, f32 y);
    void press(f32 x, f32 y);   // pointer there and the primary button down, then a frame
    void release(f32 x, f32 y); // pointer there and the primary button up, then a frame
    void click(f32 x, f32 y);
    bool click_element(LayoutElementId id);
    bool click_map(f32 column, f32 row);
    bool click_cloud(u32 slot);
    void wheel(f32 dy);

    // Reads.
    bool box(LayoutElementId id, QvHudRect *out) const;
    std::vector<std::string> texts() const;   // the last frame's text commands
    bool drawn(LayoutElementId id) const;     // a command of the last frame draws id
    std::vector<std::string> dump() const;    // every command of the last frame

    QvGame &game() { return app_->game; }
    QvHudState &hud() { return app_->hud; }
    QvPresent &scene() { return app_->present; }
    QvAudioDirector &audio() { return app_->audio; }
    QvPresentCamera &camera() { return app_->camera; }
    UISystem *ui() { return ui_; }
    JxInputState &input() { return app_->input; }
    // The input the camera's controls last read.
    const JxInputState &world_input() const { return world_input_; }
    u32 width() const { return width_; }
    u32 height() const { return height_; }
    f32 dt = 1.0f / 60;
    // Frames run without an audio director when set.
    bool no_audio = false;
    // Called at the end of every build, before the UI frame ends: stand-in panels go here.
    std::function<void(QvHudBuildContext *)> panels;

  private:
    void step();
    void end_input();
    static void camera_update(QvPresent *, Camera *, const JxInputState *input, u32, f32, u32, u32);
    static void hud_input(QvHudState *hud, QvHudFrame *frame);
    static void hud_frame(QvHudState *hud, QvHudFrame *frame);

    std::unique_ptr<ThreadContext> tctx_;
    std::unique_ptr<QvAppState> app_;
    Camera camera_{};
    UISystem *ui_ = nullptr;
    JxInputState world_input_{};
    u32 width_, height_;
};

// Whether a drawn colour is this opaque-enough RGB: alpha 0 is a text that was not drawn.
inline bool color_is(LayoutColor c, u8 r, u8 g, u8 b) { return c.r == r && c.g == g && c.b == b && c.a > 0; }
