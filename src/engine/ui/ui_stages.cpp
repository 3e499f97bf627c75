// ui_stages.cpp: the font and text-shadow steps until their modules are in. Each does
// nothing: no fonts are made, texts measure as empty, and no shadow work is planned.
#include "engine/ui/ui_stages.h"

void ui_font_slots_create(UISystem *, u32) {}
void ui_font_families_create(UISystem *, u32) {}
u64 ui_load_font(UISystem *, const char *) { return 0; }
u64 ui_load_platform_font(UISystem *, const char *) { return 0; }
void ui_update_fonts(UISystem *) {}

Layout_Dimensions *ui_measure_text(Layout_Dimensions *out, Layout_StringSlice *, Layout_TextElementConfig *, void *)
{
    *out = Layout_Dimensions{};
    return out;
}

void ui_text_shadow_prepass_plan(UISystem *) {}
