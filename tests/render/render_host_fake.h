// The engine host as the renderer sees it, for renderer tests without a running engine: the
// context (none until a test sets one), the window metrics and the system registry.
#pragma once

#include "entrypoint/jx_engine.h"

struct RenderHostFake {
    JxEngineContext *context = nullptr;
    JxWindowMetrics metrics{};
};

RenderHostFake &render_host_fake(void);
