// ui_widgets.h: questions HUD code asks about the element it has just opened: hovered,
// clicked or held with springing hover and press amounts (ui_button_state), where a dragged
// knob is (ui_drag_update, ui_slider_drag), and the smoothly following value of an animated
// quantity (ui_animate). Springs live in the UI system's animation slots, keyed by element id
// and use, so HUD code keeps no animation state; drag and slider state is the caller's.
//
// Call them while the element is the layout's open element (hover answers from the previous
// layout). No allocation: a fixed slot table with linear probing; a full table answers the
// target unanimated. Main thread only.
#pragma once

#include "engine/ui/ui_layout.h"
#include "lib/base.h"

struct JxInputState;
struct UIAnimTable;
struct UISystem;

struct UIButtonState {
    u32 clicked; // hovered and pressed this frame
    u32 held;    // hovered and down
    f32 hover;   // 0..1, springing
    f32 press;   // 0..1, springing
    u32 reserved;
};

struct UIDrag {
    u32 active;
    f32 x, y; // the dragged position, kept between drags
    f32 start_x, start_y;
    f32 grab_x, grab_y;
    u32 hovered, moved, started, ended;
    f32 delta_x, delta_y;
    f32 total_x, total_y;
};

struct UISlider {
    f32 value;
    UIDrag drag;
    f32 fraction; // 0..1
    f32 knob_offset; // pixels along the track
    u32 changed;
};

// The spring value of key moving towards target. No table, key 0 or a full table: target.
f32 ui_anim_spring(UIAnimTable *table, u32 key, f32 target, f32 stiffness, f32 damping, f32 dt);
// The spring of the element's animated value; the target itself without a system.
f32 ui_animate(UISystem *ui, const LayoutElementId *id, f32 target);
// The open element is the button: it is marked a control (layout_mark_open_control), so it takes
// the pointer inside a note too. All zero without a system or an input.
UIButtonState *ui_button_state(UIButtonState *out, UISystem *ui, const LayoutElementId *id,
                               const JxInputState *input);
void ui_drag_update(UIDrag *drag, const JxInputState *input);
// Drags the knob and returns its offset along the track.
f32 ui_slider_drag(UISlider *slider, f32 minimum, f32 maximum, f32 track_length, f32 knob_size,
                   const JxInputState *input);
