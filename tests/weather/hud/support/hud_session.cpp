/*
 * Drives the game's own frame without a window or device, with fakes for the window, text measure,
 * camera and scene. Scripted calls write key, pointer and wheel state into the game's input, a
 * step reads it, and the one-frame edges are then cleared. The frame's callbacks are static and
 * find their session through one global pointer, so one session is live at a time. The UI, the
 * case file and the HUD are set up in that order, since each later step uses the earlier ones.
 */
#include "support/hud_session.h"

#include "engine/ui/ui_layout_internal.h"
#include "lib/thread_context.h"
#include "support/layout_dump.h"
#include "ui/layout_fixture.h"
#include "ui/ui_window_fake.h"

#include <string.h>

// Set at the end of construction and cleared on destruction; the callbacks test it for null before
// use.
static HudSession *g_session;

static void session_panels(QvHudBuildContext *ctx)
{
    if (g_session && g_session->panels) g_session->panels(ctx);
}

HudSession::HudSession(u32 case_file, u32 width, u32 height)
    : tctx_(new ThreadContext{}), app_(new QvAppState{}), width_(width), height_(height)
{
    tctx_create(tctx_.get(), 0, 1, nullptr, nullptr, JX_MB(8), JX_KB(64));
    tctx_bind(tctx_.get());
    // The window fake, the layout recorder and the panel table are globals, so each session resets
    // them rather than inherit an earlier one's state.
    ui_window_fake() = UIWindowFake{};
    ui_window_fake().metrics.width = width;
    ui_window_fake().metrics.height = height;
    ui_ = ui_create(nullptr, nullptr);
    app_->ui = ui_;
    if (ui_->initialised) layout_set_measure_text_function(layout_fake_measure, ui_);
    layout_recorder() = LayoutRecorder{};
    qv_open_case_file(&game(), case_file);
    game().scripted = 1;
    qv_hud_init(&hud(), ui_, &game(), 1, 0);
    hud_fake_camera(&camera_, &app_->camera, width, height);
    audio().ready = 1;
    audio().settings = QvAudioSettings{1, 0.8f, 0.8f, 0.8f, 0};
    qv_hud_panels = QvHudPanels{};
    qv_hud_panels.settings = session_panels;
    g_session = this;
    input() = jx_input_init();
}

// The globals let go of this session before its members are freed.
HudSession::~HudSession()
{
    g_session = nullptr;
    qv_hud_panels = QvHudPanels{};
    layout_set_current_context(nullptr);
    tctx_bind(nullptr);
}

// Runs no frame itself: the new size reaches the layout with the next one.
void HudSession::resize(u32 width, u32 height)
{
    width_ = width;
    height_ = height;
    ui_window_fake().metrics.width = width;
    ui_window_fake().metrics.height = height;
    hud_fake_camera(&camera_, &app_->camera, width, height);
}

// Moves nothing; it keeps a copy of the input handed to the camera controls, so a test can see
// what got through to the world.
void HudSession::camera_update(QvPresent *, Camera *, const JxInputState *input, u32, f32, u32, u32)
{
    if (g_session) g_session->world_input_ = *input;
}

// The director stands aside for a session run without one.
void HudSession::hud_input(QvHudState *hud, QvHudFrame *frame)
{
    if (g_session && g_session->no_audio) frame->audio = nullptr;
    qv_hud_input(hud, frame);
}

void HudSession::hud_frame(QvHudState *hud, QvHudFrame *frame)
{
    if (g_session && g_session->no_audio) frame->audio = nullptr;
    qv_hud_frame(hud, frame);
}

static void no_present(QvPresent *, const Camera *, const QvGame *, f32, f32) {}
static void no_labels(const QvPresent *, const QvGame *) {}
static void no_audio_frame(QvAudioDirector *, AssetSystem *, const QvGame *, const QvHudState *, const QvAudioCamera *,
                           const QvAudioControls *, const JxInputState *, f32)
{
}
// A constant clock makes any interval measured with it 0; game time comes from dt alone.
static u64 no_clock(void) { return 0; }

void HudSession::step()
{
    // The entries are matched by position, so their order must follow the fields of QvFrameCalls.
    static const QvFrameCalls calls = {camera_update, hud_input,    qv_tick,         no_present,
                                       ui_begin_frame, no_labels,   hud_frame,       ui_end_frame,
                                       no_audio_frame, no_clock,    ui_begin_turn};
    TempScope scope = temp_scope_begin(scratch_arena(nullptr));
    JxEngineContext ctx{};
    ctx.dt = dt;
    ctx.width = width_;
    ctx.height = height_;
    qv_app_game_frame(app_.get(), &ctx, 0, &calls);
    temp_scope_end(scope);
}

// Edges are cleared after every step, so with n = 3 a key press is seen as pressed in the first
// frame and merely down in the other two.
void HudSession::frame(u32 n)
{
    for (u32 i = 0; i < n; i++) {
        step();
        end_input();
    }
}

void HudSession::platform_frame(const JxPlatformInput &in)
{
    jx_input_update(&input(), &in, 0);
    step();
    // A quiet read ends the frame's edges as the next frame of the window would.
    JxPlatformInput quiet = in;
    jx_platform_input_next_frame(&quiet);
    jx_input_update(&input(), &quiet, 0);
}

// Edges last one frame.
void HudSession::end_input()
{
    for (JxKeyState &k : input().keys) {
        k.pressed = 0;
        k.presses = 0;
        k.released = 0;
    }
    input().press_order_count = 0;
    input().wheel_x = input().wheel_y = 0;
}

// A frame runs before the first check, so a condition that already holds still costs one frame.
bool HudSession::run_until(const std::function<bool()> &pred, u32 frames)
{
    for (u32 i = 0; i < frames; i++) {
        frame();
        if (pred()) return true;
    }
    return false;
}

// The release comes after the frame, so its edge is seen by the next frame, not this one.
void HudSession::key_press(JxKey key)
{
    key_hold(key);
    frame();
    key_release(key);
}

// A key already down gives no new press: pressed and presses become 0 and down stays 1.
void HudSession::key_hold(JxKey key)
{
    JxKeyState &k = input().keys[key];
    k.pressed = !k.down;
    k.presses = k.pressed;
    k.down = 1;
}

void HudSession::key_release(JxKey key)
{
    JxKeyState &k = input().keys[key];
    k.released = k.down;
    k.down = 0;
}

void HudSession::move(f32 x, f32 y)
{
    input().cursor_x = input().rest_x = x;
    input().cursor_y = input().rest_y = y;
}

void HudSession::press(f32 x, f32 y)
{
    move(x, y);
    key_hold(JX_KEY_MOUSE_LEFT);
    // Only a real press joins the order, which keeps it in step with the key's press count.
    if (input().keys[JX_KEY_MOUSE_LEFT].pressed)
        input().press_order[input().press_order_count++] = JxClick{JX_KEY_MOUSE_LEFT, x, y, 0};
    frame();
}

void HudSession::release(f32 x, f32 y)
{
    move(x, y);
    key_release(JX_KEY_MOUSE_LEFT);
    frame();
}

void HudSession::click(f32 x, f32 y)
{
    // The pointer arrives a frame before the press, as a real pointer does.
    move(x, y);
    frame();
    press(x, y);
    release(x, y);
}

// Clicks the centre of the element's box; without a box no input is sent and no frame runs.
bool HudSession::click_element(LayoutElementId id)
{
    QvHudRect b;
    if (!box(id, &b)) return false;
    click(b.x + b.width / 2, b.y + b.height / 2);
    return true;
}

// A cell that projects outside the window is refused without a click. The far edges are excluded:
// at width 1920, x = 1919.5 passes and 1920 does not.
bool HudSession::click_map(f32 column, f32 row)
{
    f32 px[2], grid[2] = {column, row};
    hud_fake_project(&camera(), qv_grid_to_world(&game(), grid, 0), width_, height_, px);
    if (px[0] < 0 || px[1] < 0 || px[0] >= (f32)width_ || px[1] >= (f32)height_) return false;
    click(px[0], px[1]);
    return true;
}

// Aims at the cloud's display state, with 8 world units to a cell and a height of 30: a cloud at
// (10, 5) is clicked at (80, 30, 40). True means a click was sent, with no check against the
// window's edges.
bool HudSession::click_cloud(u32 slot)
{
    QvCloud c;
    if (!qv_cloud_display_state(&game(), slot, &c) || !c.active) return false;
    f32 px[2];
    hud_fake_project(&camera(), vec3{c.x * 8.0f, 30.0f, c.y * 8.0f}, width_, height_, px);
    click(px[0], px[1]);
    return true;
}

void HudSession::wheel(f32 dy)
{
    input().wheel_y = dy;
    frame();
}

bool HudSession::box(LayoutElementId id, QvHudRect *out) const { return qv_hud_box(id, out); }

std::vector<std::string> HudSession::dump() const { return layout_dump(ui_->commands); }

// Looks for a render command, so an element that was laid out but emitted none counts as not
// drawn.
bool HudSession::drawn(LayoutElementId id) const
{
    const LayoutRenderCommandArray &a = ui_->commands;
    for (i32 i = 0; i < a.length; i++)
        if (a.internal_array[i].id == id.id) return true;
    return false;
}

// The characters are copied by length, so the result stays valid after later frames replace the
// commands.
std::vector<std::string> HudSession::texts() const
{
    std::vector<std::string> out;
    for (i32 i = 0; i < ui_->commands.length; i++) {
        const LayoutRenderCommand &c = ui_->commands.internal_array[i];
        if (c.command_type != LAYOUT_COMMAND_TEXT) continue;
        const LayoutStringSlice &s = c.render_data.text.string_contents;
        out.emplace_back(s.chars, (size_t)s.length);
    }
    return out;
}
