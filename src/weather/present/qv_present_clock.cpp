// qv_present_clock.cpp: the monotonic clock every scene step times itself with, replaceable by
// the tests; apart so the staged builds link without the frame driver.
#include "weather/present/qv_present.h"

#include "os/os_time.h"

static u64 (*g_clock)(void) = nullptr;

void qv_present_set_clock(u64 (*now_ns)(void)) { g_clock = now_ns; }

u64 qv_present_now_ns(void) { return g_clock ? g_clock() : os_now_ns(); }
