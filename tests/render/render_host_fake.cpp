/*
 * Answers the context and metrics calls from one shared record, while the registry calls work on
 * the slots of the context passed in.
 */
#include "render/render_host_fake.h"

#include "os/os_log.h"

RenderHostFake &render_host_fake(void)
{
    // Lives until the process exits, so a context set by one test is still there for the next
    // unless reset.
    static RenderHostFake fake;
    return fake;
}

JxEngineContext *jx_engine_context(void) { return render_host_fake().context; }

JxWindowMetrics *jx_window_metrics(JxWindowMetrics *out)
{
    *out = render_host_fake().metrics;
    return out;
}

// The host's registry contract: a known hash is repointed, a new one appended, a full table fatal.
u32 jx_engine_system_register(JxEngineContext *ctx, u32 hash, void *system)
{
    for (u32 i = 0; i < ctx->system_count; ++i) {
        if (ctx->systems[i].hash == hash) {
            // The slot stays put, so an index returned earlier for this hash still holds.
            ctx->systems[i].system = system;
            return i;
        }
    }
    JX_ASSERTF(ctx->system_count < JX_ENGINE_SYSTEM_SLOTS, "assert triggered: engine system registry full (% slots)",
               JX_ENGINE_SYSTEM_SLOTS);
    u32 i = ctx->system_count++;
    ctx->systems[i] = JxEngineSystemSlot{hash, 0, system};
    return i;
}

void *jx_engine_system_find(const JxEngineContext *ctx, u32 hash)
{
    // A null context skips the loop and yields nullptr, just like an unknown hash.
    for (u32 i = 0; ctx && i < ctx->system_count; ++i)
        if (ctx->systems[i].hash == hash) return ctx->systems[i].system;
    return nullptr;
}
