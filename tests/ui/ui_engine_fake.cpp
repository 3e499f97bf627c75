// The engine host's registry as a renderer made by renderer_init sees it in UI tests: no
// engine context, nothing registered.
#include "entrypoint/jx_engine.h"

JxEngineContext *jx_engine_context(void) { return nullptr; }

u32 jx_engine_system_register(JxEngineContext *, u32, void *) { return 0; }

void *jx_engine_system_find(const JxEngineContext *, u32) { return nullptr; }
