#include "support/hud_session.h"

#include "engine/ui/ui_layout_internal.h"
#include "lib/thread_context.h"
#include "support/layout_dump.h"
#include "ui/layout_fixture.h"
#include "ui/ui_window_fake.h"

#include <string.h>

static HudSession *g_session;

static void session_panels(QvHudBuildContext *ctx)
{
    if (g_session && g_session->panels) g_session->panels(ctx);
}

HudSession::HudSession(u32 case_file, u32 width, u32 height)
    : tctx_(new ThreadContext{}), game_(new QvGame{}), hud_(new QvHudState{}), scene_(new QvPresent{}),
      width_(width), height_(height)
{
    tctx_create(tctx_.get(), 0, 1, nullptr, nullptr, JX_MB(8), JX_KB(64));
    tctx_bind(tctx_.get());
    ui_window_fake() = UIWindowFake{};
    ui_window_fake().metrics.width = width;
    ui_window_fake().metrics.height = height;
    ui_ = ui_create(nullptr, nullptr);
    if (ui_->initialised) layout_set_measure_text_function(layout_fake_measure, ui_);
    layout_recorder() = LayoutRecorder{};
    qv_open_case_file(game_.get(), case_file);
    game_->scripted = 1;
    qv_hud_init(hud_.get(), ui_, game_.get(), 1, 0);
    hud_fake_camera(&camera_, &camera_block_, width, height);
    audio_.ready = 1;
    audio_.settings = QvAudioSettings{1, 0.8f, 0.8f, 0.8f, 0};
    qv_hud_panels = QvHudPanels{};
    qv_hud_panels.settings = session_panels;
    g_session = this;
    input_ = JxInputState{};
    input_.last_device = JX_DEVICE_MOUSE_KEYBOARD;
}

HudSession::~HudSession()
{
    g_session = nullptr;
    qv_hud_panels = QvHudPanels{};
    layout_set_current_context(nullptr);
    tctx_bind(nullptr);
}

void HudSession::resize(u32 width, u32 height)
{
    width_ = width;
    height_ = height;
    ui_window_fake().metrics.width = width;
    ui_window_fake().metrics.height = height;
    hud_fake_camera(&camera_, &camera_block_, width, height);
}

// The camera keys a modal keeps from the camera and the world.
static const JxKey k_camera_keys[] = {JX_KEY_W, JX_KEY_A, JX_KEY_S, JX_KEY_D, JX_KEY_Q, JX_KEY_E,
                                      JX_KEY_Z, JX_KEY_HOME, JX_KEY_PAGE_UP, JX_KEY_PAGE_DOWN,
                                      JX_KEY_MOUSE_MIDDLE};

static u32 session_capture(QvHudState *s, JxInputState *input)
{
    bool modal = s->settings_open || s->details_open;
    s->modal_this_frame = modal;
    f32 point[2] = {input->cursor_x, input->cursor_y};
    s->pointer_over_hud = modal || qv_hud_pointer_over_panels(s, point);
    if (modal) {
        s->modal_input = *input;
        input->wheel_x = input->wheel_y = 0;
        for (JxKey k : k_camera_keys) input->keys[k] = JxKeyState{};
    }
    return modal;
}

void HudSession::build_turn(void *session, QvHudFrame *f)
{
    HudSession *h = (HudSession *)session;
    ui_begin_frame(h->ui_, f->input, f->dt);
    qv_hud_frame(h->hud_.get(), f);
    ui_end_frame(h->ui_);
    qv_hud_note_layout(h->hud_.get(), h->ui_);
}

void HudSession::step()
{
    TempScope scope = temp_scope_begin(scratch_arena(nullptr));
    QvHudState *s = hud_.get();
    qv_apply_requests(game_.get());
    JxInputState whole = input_;
    session_capture(s, &input_);
    QvHudFrame f{ui_, &whole, game_.get(), scene_.get(), no_audio ? nullptr : &audio_, &camera_block_, width_,
                 height_, dt};
    JxInputState last;
    const QvHudTurnHooks hooks{session_capture, qv_hud_input, build_turn, this};
    qv_hud_early_turns(s, &f, &last, &hooks);
    session_capture(s, &last);
    f.input = &last;
    qv_hud_input(s, &f);
    qv_tick(game_.get(), dt);
    build_turn(this, &f);
    temp_scope_end(scope);
}

void HudSession::frame(u32 n)
{
    for (u32 i = 0; i < n; i++) {
        step();
        end_input();
    }
}

void HudSession::platform_frame(const JxPlatformInput &in)
{
    jx_input_update(&input_, &in, 0);
    step();
    // A quiet read ends the frame's edges as the next frame of the window would.
    JxPlatformInput quiet = in;
    jx_platform_input_next_frame(&quiet);
    jx_input_update(&input_, &quiet, 0);
}

// Edges last one frame.
void HudSession::end_input()
{
    for (JxKeyState &k : input_.keys) {
        k.pressed = 0;
        k.presses = 0;
        k.released = 0;
    }
    input_.click_count = 0;
    input_.press_order_count = 0;
    input_.wheel_x = input_.wheel_y = 0;
}

bool HudSession::run_until(const std::function<bool()> &pred, u32 frames)
{
    for (u32 i = 0; i < frames; i++) {
        frame();
        if (pred()) return true;
    }
    return false;
}

void HudSession::key_press(JxKey key)
{
    key_hold(key);
    frame();
    key_release(key);
}

void HudSession::key_hold(JxKey key)
{
    JxKeyState &k = input_.keys[key];
    k.pressed = !k.down;
    k.presses = k.pressed;
    k.down = 1;
}

void HudSession::key_release(JxKey key)
{
    JxKeyState &k = input_.keys[key];
    k.released = k.down;
    k.down = 0;
}

void HudSession::move(f32 x, f32 y)
{
    input_.cursor_x = x;
    input_.cursor_y = y;
}

void HudSession::press(f32 x, f32 y)
{
    move(x, y);
    key_hold(JX_KEY_MOUSE_LEFT);
    if (input_.keys[JX_KEY_MOUSE_LEFT].pressed) input_.clicks[input_.click_count++] = JxClick{JX_KEY_MOUSE_LEFT, x, y};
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

bool HudSession::click_element(LayoutElementId id)
{
    QvHudRect b;
    if (!box(id, &b)) return false;
    click(b.x + b.width / 2, b.y + b.height / 2);
    return true;
}

bool HudSession::click_map(f32 column, f32 row)
{
    f32 px[2], grid[2] = {column, row};
    hud_fake_project(&camera_block_, qv_grid_to_world(game_.get(), grid, 0), width_, height_, px);
    if (px[0] < 0 || px[1] < 0 || px[0] >= (f32)width_ || px[1] >= (f32)height_) return false;
    click(px[0], px[1]);
    return true;
}

bool HudSession::click_cloud(u32 slot)
{
    QvCloud c;
    if (!qv_cloud_display_state(game_.get(), slot, &c) || !c.active) return false;
    f32 px[2];
    hud_fake_project(&camera_block_, vec3{c.x * 8.0f, 30.0f, c.y * 8.0f}, width_, height_, px);
    click(px[0], px[1]);
    return true;
}

void HudSession::wheel(f32 dy)
{
    input_.wheel_y = dy;
    frame();
}

bool HudSession::box(LayoutElementId id, QvHudRect *out) const { return qv_hud_box(id, out); }

std::vector<std::string> HudSession::dump() const { return layout_dump(ui_->commands); }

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
