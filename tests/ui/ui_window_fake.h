// ui_window_fake.h: the engine host's window calls for UI tests without a window: the metrics
// and the chrome record the test sets, and the title-bar rectangles the UI handed over.
#pragma once

#include "entrypoint/entrypoint_linux.h"
#include "entrypoint/jx_engine.h"

#include <vector>

struct UIWindowFake {
    JxWindowMetrics metrics{800, 600, 1.0f, 1.0f, 0, 0, 0, 0};
    JxWindowChrome chrome{};
    std::vector<JxTitleBarRect> rects;
    u32 rect_calls = 0;
};

// The fake's state; reset it by assigning UIWindowFake{}.
UIWindowFake &ui_window_fake(void);
