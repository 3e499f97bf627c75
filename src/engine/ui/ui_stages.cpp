// ui_stages.cpp: the glyph-drawing and text-shadow steps until their modules are in. Each does
// nothing: glyph groups are not drawn and no shadow work is planned.
#include "engine/ui/ui_stages.h"
#include "engine/ui/ui_text.h"

void ui_draw_glyph_groups(UISystem *, UITextDraw *, u32, const u32 *, const u32 *, const u32 *, u32) {}
void ui_text_shadow_prepass_plan(UISystem *) {}
