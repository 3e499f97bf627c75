// qv_hud_page.h: the frame the HUD's full-screen pages share (a parchment card over the page's
// scrim, a scrolling body, a footer strip), the small pieces pages and cards share (a memo line,
// a rule, the keyboard focus ring) and the medal ladder. The three frame calls only fill a
// description: the page may change it, then opens the element, configures it and closes it.
// Lengths are design pixels times the context's UI scale. Lane 0, inside the HUD build.
#pragma once

#include "weather/hud/qv_hud.h"

// A page's vertical scroll view; its child offset follows the UI's scroll position for the id
// ((0, 0) until the UI knows the container).
UIElementDesc *qv_hud_page_scroll_body_decl(const QvHudBuildContext *ctx, UIElementDesc *out, LayoutElementId id);
// A page card width min(viewport - 24s, width x s), at most viewport height - 16s tall.
UIElementDesc *qv_hud_page_card_decl(const QvHudBuildContext *ctx, UIElementDesc *out, LayoutElementId id,
                                     f32 width);
UIElementDesc *qv_hud_page_footer_decl(const QvHudBuildContext *ctx, UIElementDesc *out, LayoutElementId id);
// One memo line: the caption in a 110s column, the value beside it.
void qv_hud_labelled_block(QvHudBuildContext *ctx, const char *caption, const char *value);
void qv_hud_rule(QvHudBuildContext *ctx);
// A ring around the focused control, above the page; nothing when the UI knows no such element.
void qv_hud_focus_ring(QvHudBuildContext *ctx, LayoutElementId focused);
// The three honours of a case file (APPROVED, COMMENDED, DISTINGUISHED) with their criteria,
// marked earned "[x]", next "[>]" or later "[ ]" against the earned tier.
void qv_hud_medal_ladder(QvHudBuildContext *ctx, u32 case_file, u32 earned);
// The ladder's marker of tier 2..4 against the earned tier.
const char *qv_medal_ladder_marker(u32 tier, u32 earned);
