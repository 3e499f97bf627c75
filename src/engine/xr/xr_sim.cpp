// xr_sim.cpp: the keyboard-and-mouse simulator that stands in for a headset.
#include "engine/xr/xr_state.h"

void xr_sim_start(XrState *xr) { xr->sim_on = 1; }
