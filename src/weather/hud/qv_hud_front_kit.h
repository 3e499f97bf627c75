// qv_hud_front_kit.h: the colours and small declaring steps the pages around the shifts share
// (title, board, cards, ledger, briefing, settings). Lane 0, inside the HUD build.
#pragma once

#include "lib/string.h"
#include "weather/hud/qv_hud.h"

namespace qv_front {

inline constexpr UIColor k_ink{52, 46, 40, 255};
inline constexpr UIColor k_muted{96, 86, 74, 255};
inline constexpr UIColor k_stamp{188, 52, 42, 255};
inline constexpr UIColor k_paper{245, 238, 218, 255};
inline constexpr UIColor k_rule{214, 202, 172, 255};
inline constexpr UIColor k_green{46, 132, 80, 255};
inline constexpr UIColor k_light{236, 238, 230, 255};
inline constexpr UIColor k_pale{176, 194, 202, 255};
inline constexpr UIColor k_amber{240, 200, 112, 255};

// A top-to-bottom column that fits its content, gap x s.
void column(QvHudBuildContext *ctx, f32 gap);
void paragraph(QvHudBuildContext *ctx, String text, f32 size, UIColor color, u16 weight);
// A page's full-screen scrim floating over the root: marks its panel bit and the pointer.
void open_scrim(QvHudBuildContext *ctx, const char *name, UIColor fill, i16 z_index, u32 panel);
// Last frame's content reaches more than 2 px below its scroll body (both laid out).
bool content_overflows(LayoutElementId body, LayoutElementId content);
// A paper page card without padding or clipping, its scrolling body and the body's content
// column (child gap x s): three elements open; close two before the footer.
void open_memo(QvHudBuildContext *ctx, const char *card, f32 width, const char *body, const char *content, f32 gap);
// The UI's id of name with an index (the indexed-id seed).
LayoutElementId indexed_id(const char *name, u32 index);

} // namespace qv_front

// An upper-cased copy (ASCII letters only, so UTF-8 stays whole).
String qv_hud_upper(Allocator *a, String text);
