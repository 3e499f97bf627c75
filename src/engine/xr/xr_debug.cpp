// xr_debug.cpp: the window mirror and the debug overrides, test events and recentering
// behind the host's console commands.
#include "engine/xr/xr_state.h"

void xr_mirror_to_window(XrState *xr, u32 width, u32 height)
{
    (void)xr;
    (void)width;
    (void)height;
}

i32 xr_mirror_window_to_view(XrState *xr, u32 width, u32 height, f32 x, f32 y, f32 *out)
{
    (void)xr;
    (void)width;
    (void)height;
    (void)x;
    (void)y;
    if (out) out[0] = out[1] = 0.0f;
    return 0;
}

u32 xr_button_from_name(const char *text, u32 length)
{
    (void)text;
    (void)length;
    return 0;
}

void xr_set_button_override(XrState *xr, i32 hand, u32 buttons, i32 down)
{
    (void)xr;
    (void)hand;
    (void)buttons;
    (void)down;
}

void xr_set_buttons_tracked(XrState *xr) { (void)xr; }

i32 xr_parse_pose(const char *text, u32 length, XrPosef *out)
{
    (void)text;
    (void)length;
    (void)out;
    return 0;
}

void xr_set_head_override(XrState *xr, const XrHeadOverride *head)
{
    (void)xr;
    (void)head;
}

i32 xr_overrides_locked(XrState *xr) { return xr ? (i32)xr->replay_lock : 0; }

const char *xr_debug_event_name(u32 kind)
{
    (void)kind;
    return nullptr;
}

i32 xr_debug_raise_event(XrState *xr, i32 kind)
{
    (void)xr;
    (void)kind;
    return 0;
}

i32 xr_recenter_origin(XrState *xr)
{
    (void)xr;
    return 0;
}
