// xr_frame.cpp: the frame loop and the runtime's events.
#include "engine/xr/xr_state.h"

i32 xr_wait_frame(XrState *xr, XrFrameInfo *out)
{
    (void)xr;
    (void)out;
    return 0;
}

const XrFrameInfo *xr_current_frame(XrState *xr) { return xr ? &xr->frame : nullptr; }

void xr_begin_frame(XrState *xr) { (void)xr; }
void xr_end_frame(XrState *xr) { (void)xr; }
void xr_poll_events(XrState *xr) { (void)xr; }
void xr_request_exit(XrState *xr) { (void)xr; }
