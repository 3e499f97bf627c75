/*
 * Records the last cursor shape and counts calls, repeats included.
 */
#include "fakes/hud_fakes.h"

HudCursorLog &hud_cursor_log(void)
{
    static HudCursorLog log;
    return log;
}

void jx_window_set_cursor(u32 shape)
{
    hud_cursor_log().shape = shape;
    hud_cursor_log().calls++;
}
