// The engine started inside a test program: no window, two lanes, the XR simulator, no
// watchdog; with the fakes or the real neighbours the program links.
#pragma once

#include "entrypoint/jx_engine.h"

#include <gtest/gtest.h>
#include <stdlib.h>

inline void start_engine_with_simulator(void)
{
    setenv("JX_WATCHDOG_S", "off", 1);
    static char a0[] = "jx_test", a1[] = "--xr-sim", a2[] = "--lanes", a3[] = "2";
    static char *argv[] = {a0, a1, a2, a3, nullptr};
    jx_set_args(4, argv);
    JxInitDesc desc = {.width = 1280, .height = 720, .device_pixel_ratio = 1.0f, .vsync = 1,
                       .thread_arena_reserve = 16u << 20, .headless = JX_HEADLESS_NO_WINDOW};
    ASSERT_EQ(jx_init(&desc), 1u);
    ASSERT_EQ(jx_running(), 1u);
}
