// ui_stages.h: the steps of creation and of the frame that the UI's font, drawing and paint
// modules own; the UI system calls them in its fixed order. The font steps live in
// ui_fonts.cpp and ui_text.cpp, the text-shadow steps in ui_text.h.
#pragma once

#include "engine/ui/ui_layout.h"
#include "lib/base.h"

struct UISystem;

// The quad, text, text-shadow, text-coverage and shadow-blur pipelines.
void ui_create_pipelines(UISystem *ui);

// Font slot and family pools for count entries, and the page-retire list.
void ui_font_slots_create(UISystem *ui, u32 count);
void ui_font_families_create(UISystem *ui, u32 count);
// A cooked font's slot handle; 0 when none.
u64 ui_load_font(UISystem *ui, const char *path);
// The platform's UI face as a runtime font, cached in cache_dir (null: no cache); 0 when the
// platform has no face.
u64 ui_load_platform_font(UISystem *ui, const char *cache_dir);
// Page retirement and page requests, once per frame on lane 0; also starts the frame's glyph
// list.
void ui_update_fonts(UISystem *ui);
// The layout engine's measure callback; user data is the system.
LayoutDimensions *ui_measure_text(LayoutDimensions *out, LayoutStringSlice *text,
                                   LayoutTextElementConfig *config, void *user_data);

// Backdrop jobs, split points and the elements' paint records.
void ui_post_layout_pass(UISystem *ui);
