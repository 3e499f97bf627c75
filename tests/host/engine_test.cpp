// The engine context's pure parts: the render pixel ratio's caps and the engine system
// registry.
#include "entrypoint/jx_engine.h"

#include "lib/reflect.h"
#include "support/death.h"

#include <gtest/gtest.h>

namespace {

// Checks two pieces that need no running engine. The pixel ratio is the smallest of the device
// ratio, max_dpr when positive, and sqrt(max_pixels / (w * h)) when max_pixels and the size are
// nonzero: 921,600 pixels at 1280 x 720 gives 1.0, below a max_dpr of 2.0. The registry maps a
// name's hash to a pointer in a fixed number of slots inside the context.
TEST(engine, render_dpr_cap_table)
{
    struct Case {
        const char *note;
        f32 device;
        u32 w, h;
        f32 max_dpr;
        u32 max_pixels;
        f32 expected;
    };
    const Case cases[] = {
        {"no bounds", 2.0f, 1280, 720, 0.0f, 0, 2.0f},
        {"max_dpr below the device", 2.0f, 1280, 720, 1.5f, 0, 1.5f},
        {"max_dpr above the device", 1.25f, 1280, 720, 1.5f, 0, 1.25f},
        {"negative max_dpr is no bound", 2.0f, 1280, 720, -1.0f, 0, 2.0f},
        {"max_pixels: sqrt(2,073,600 / 921,600)", 2.0f, 1280, 720, 0.0f, 2073600, 1.5f},
        {"max_pixels met exactly", 1.5f, 1280, 720, 0.0f, 2073600, 1.5f},
        {"max_pixels roomy", 1.0f, 1280, 720, 0.0f, 2073600, 1.0f},
        {"zero size ignores max_pixels", 2.0f, 0, 720, 0.0f, 100, 2.0f},
        {"both bounds: pixels still cap below max_dpr", 3.0f, 1280, 720, 2.0f, 921600, 1.0f},
    };
    for (const Case &c : cases)
        EXPECT_FLOAT_EQ(jx_dpr_cap(c.device, c.w, c.h, c.max_dpr, c.max_pixels), c.expected) << c.note;
}

TEST(engine, system_registry_adds_replaces_and_finds)
{
    static JxEngineContext ctx;
    // The context is static, so it is cleared by hand to start empty when the test is repeated in
    // one process.
    ctx = JxEngineContext{};
    int renderer = 0, other = 0, replacement = 0;
    u32 h = fnv1a32("RendererState");
    EXPECT_EQ(jx_engine_system_find(&ctx, h), nullptr);
    // Registration returns the slot index, which is how the later call with the same hash shows
    // that it replaced slot 0.
    EXPECT_EQ(jx_engine_system_register(&ctx, h, &renderer), 0u);
    EXPECT_EQ(jx_engine_system_register(&ctx, fnv1a32("Other"), &other), 1u);
    EXPECT_EQ(jx_engine_system_register(&ctx, h, &replacement), 0u); // the slot is reused
    EXPECT_EQ(ctx.system_count, 2u);
    EXPECT_EQ(jx_engine_system_find(&ctx, h), &replacement);
    EXPECT_EQ(jx_engine_system_find(&ctx, fnv1a32("Other")), &other);
    EXPECT_EQ(jx_engine_system_find(nullptr, h), nullptr);
}

TEST(engine_death, system_registry_full_stops)
{
    static JxEngineContext ctx;
    ctx = JxEngineContext{};
    int system = 0;
    // Fills the slots with hashes 1 to 64, so 1 below is known and 1000 is new.
    for (u32 i = 0; i < JX_ENGINE_SYSTEM_SLOTS; ++i) jx_engine_system_register(&ctx, i + 1, &system);
    EXPECT_EQ(jx_engine_system_register(&ctx, 1, &system), 0u); // a known hash still fits
    // The death check runs in a child process, so the stop does not end the test program.
    EXPECT_DEATH(jx_engine_system_register(&ctx, 1000, &system),
                 literal_regex("assert triggered: engine system registry full (64 slots)"));
}

} // namespace
