// ui_title_bar.h: the window title bar the UI declares when the engine draws its own window
// chrome: a bar across the top with the title and minimize, maximize (or restore) and close
// buttons, plus the hit rectangles the window's hit test uses for dragging and the buttons.
// Declared anew each frame from the chrome record; hover colours follow the previous layout.
#pragma once

#include "engine/ui/ui_declare.h"
#include "engine/ui/ui_layout.h"

struct JxWindowChrome;
struct UISystem;

enum : u32 { UI_TITLE_BUTTON_WIDTH = 46 };

// Declares the bar and replaces the window's hit rectangles. Nothing without a system,
// before it is initialised, or without a chrome record.
void ui_window_title_bar(UISystem *ui, const JxWindowChrome *chrome);
// One icon part: a fixed box centred on the open element, moved by the offset, rotated by
// rotation degrees about its centre, outlined 1 unit wide when the border's alpha is above 0.
void ui_title_bar_glyph(LayoutElementId id, f32 width, f32 height, f32 offset_x, f32 offset_y,
                        f32 rotation, UIColor fill, UIColor border);
