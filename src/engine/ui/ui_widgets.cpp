// ui_widgets.cpp: springs, buttons, drags and sliders.
#include "engine/ui/ui_widgets.h"

#include "engine/input.h"
#include "engine/ui/ui_system.h"

// Answers hover, press and drag questions for the open layout element and smooths values with
// damped springs. ui_button_state and ui_animate build a key from the element id and pass it to
// ui_anim_spring, which keeps value and velocity in the UI system's shared slot table.
// ui_slider_drag builds on ui_drag_update, whose state lives in the caller's struct and must
// persist between frames.
static const u32 k_key_mul = 0x9E3779B1u;
// With unit mass critical damping would be 2 x sqrt(320) = 35.8, so 34 settles quickly with almost
// no overshoot.
static const f32 k_stiffness = 320;
static const f32 k_damping = 34;

// use separates the springs of one element: 1 hover, 2 press, 3 ui_animate. The multiplier is odd,
// so different ids never share a key for the same use.
static u32 anim_key(const LayoutElementId *id, u32 use) { return id->id * k_key_mul + use; }

f32 ui_anim_spring(UIAnimTable *table, u32 key, f32 target, f32 stiffness, f32 damping, f32 dt)
{
    if (!table || key == 0 || table->count == 0) return target;
    UIAnimSlot *slot = nullptr;
    // Masking replaces a modulo, so the slot count must be a power of two.
    u32 mask = table->count - 1;
    for (u32 n = 0, i = key & mask; n < table->count; n++, i = (i + 1) & mask) {
        UIAnimSlot *s = &table->slots[i];
        if (s->key == key) {
            slot = s;
            break;
        }
        // Key 0 marks a free slot. A new spring starts at value 0 and rest, not at its target.
        if (s->key == 0) {
            *s = UIAnimSlot{key, 0, 0, 0};
            slot = s;
            break;
        }
    }
    if (!slot) return target;
    slot->last_frame = table->frame;
    f32 step_dt = dt < 0.1f ? dt : 0.1f;
    if (step_dt > 0) {
        // In f64: f32 rounds 1/60 x 239.99998 up to exactly 4, which would take five steps.
        u32 steps = (u32)((f64)step_dt * 239.99998) + 1;
        // Keeps each step within 1/240 s so the spring stays stable: a 1/60 s frame takes 4 steps,
        // the 0.1 s cap 24.
        f32 h = step_dt / (f32)steps;
        for (u32 i = 0; i < steps; i++) {
            f32 acceleration = stiffness * (target - slot->value) - damping * slot->velocity;
            // Velocity is updated before value, which is steadier than moving with the old
            // velocity.
            slot->velocity += acceleration * h;
            slot->value += slot->velocity * h;
        }
    }
    f32 error = target - slot->value;
    // Both must be below 0.01, otherwise a spring racing through its target would stop there.
    if (error * error < 0.0001f && slot->velocity * slot->velocity < 0.0001f) {
        slot->value = target;
        slot->velocity = 0;
        return target;
    }
    return slot->value;
}

f32 ui_animate(UISystem *ui, const LayoutElementId *id, f32 target)
{
    if (!ui) return target;
    return ui_anim_spring(&ui->anim, anim_key(id, 3), target, k_stiffness, k_damping, ui->dt);
}

static const JxKeyState &pointer(const JxInputState *input) { return input->keys[JX_KEY_MOUSE_LEFT]; }

UIButtonState *ui_button_state(UIButtonState *out, UISystem *ui, const LayoutElementId *id,
                               const JxInputState *input)
{
    *out = UIButtonState{};
    // Comes before the null check, so the element is marked a control even without input.
    layout_mark_open_control();
    if (!ui || !input) return out;
    bool hovered = layout_open_element_hovered();
    out->clicked = hovered && pointer(input).pressed;
    // Needs hover as well, so sliding off a button lets its press spring back while the mouse is
    // still down.
    out->held = hovered && pointer(input).down;
    out->hover = ui_anim_spring(&ui->anim, anim_key(id, 1), hovered ? 1.0f : 0.0f, k_stiffness, k_damping, ui->dt);
    out->press = ui_anim_spring(&ui->anim, anim_key(id, 2), out->held ? 1.0f : 0.0f, k_stiffness, k_damping, ui->dt);
    return out;
}

void ui_drag_update(UIDrag *drag, const JxInputState *input)
{
    drag->hovered = layout_open_element_hovered();
    // These describe one call only; active, the position and the grab offset carry over.
    drag->moved = drag->started = drag->ended = 0;
    drag->delta_x = drag->delta_y = drag->total_x = drag->total_y = 0;
    if (!input) return;
    f32 px = input->cursor_x, py = input->cursor_y;
    if (drag->hovered && pointer(input).pressed) {
        drag->active = 1;
        drag->start_x = px;
        drag->start_y = py;
        // Remembers where the knob was gripped so it does not jump to the cursor: x 40 pressed at
        // 45 gives grab 5, and a cursor at 60 then gives x 55.
        drag->grab_x = px - drag->x;
        drag->grab_y = py - drag->y;
        drag->started = 1;
    }
    // From here active decides, not hover, so a drag continues when the cursor leaves the element.
    if (!drag->active) return;
    if (pointer(input).down) {
        drag->moved = 1;
        f32 nx = px - drag->grab_x, ny = py - drag->grab_y;
        drag->delta_x = nx - drag->x;
        drag->delta_y = ny - drag->y;
        drag->x = nx;
        drag->y = ny;
        drag->total_x = px - drag->start_x;
        drag->total_y = py - drag->start_y;
    }
    if (pointer(input).released) {
        drag->ended = 1;
        drag->active = 0;
    }
}

f32 ui_slider_drag(UISlider *slider, f32 minimum, f32 maximum, f32 track_length, f32 knob_size,
                   const JxInputState *input)
{
    ui_drag_update(&slider->drag, input);
    f32 free_track = track_length - knob_size;
    f32 range = maximum - minimum;
    f32 before = slider->value;
    // The knob can travel only the track less its own size: track 200, knob 20 and range 0..100
    // turn 18 pixels into 10 units.
    if (slider->drag.moved && free_track > 0) slider->value += slider->drag.delta_x / free_track * range;
    if (slider->value < minimum) slider->value = minimum;
    if (slider->value > maximum) slider->value = maximum;
    slider->fraction = maximum > minimum ? (slider->value - minimum) / range : 0.0f;
    slider->knob_offset = slider->fraction * free_track;
    // Compared after clamping, so pushing against an end reports no change.
    slider->changed = slider->value != before;
    return slider->knob_offset;
}
