// fx_fixture.h: a renderer on a headless lavapipe device for the render effects' tests, and an
// Allocator that counts what an effect holds, so a test sees its state given back.
#pragma once

#include "gpu/gpu_fixture.h"
#include "support/renderer_fixture.h"

struct CountingAllocator {
    Allocator self;
    Allocator *inner;
    i32 live;
    void *last;
};

inline void *counting_alloc(void *user, u64 size, u64 alignment, u32 zero)
{
    CountingAllocator *c = (CountingAllocator *)user;
    void *p = c->inner->alloc(c->inner->user, size, alignment, zero);
    if (p) c->live++, c->last = p;
    return p;
}

inline void counting_free(void *user, void *ptr)
{
    CountingAllocator *c = (CountingAllocator *)user;
    if (ptr) c->live--;
    if (c->inner->free) c->inner->free(c->inner->user, ptr);
}

class FxTest : public GpuTest {
  protected:
    void SetUp() override
    {
        GpuTest::SetUp();
        init_headless();
    }
    void TearDown() override
    {
        release();
        GpuTest::TearDown();
    }
    // Removes every feature (their destroy callbacks free their GPU objects), then the renderer.
    void release()
    {
        if (!r) return;
        for (u32 slot = 0; slot < r->features.count; slot++) {
            const RendererFeatureEntry &e = r->features.entries[slot];
            if (e.in_use) renderer_remove_feature(r, (e.generation << 16) | (slot + 1));
        }
        renderer_fixture_destroy(r);
        r = nullptr;
    }
    void make(RendererFixtureDesc d = {})
    {
        d.shadows_enabled = 1;
        r = renderer_fixture_create(d);
        counting.inner = &r->allocator;
        counting.self = r->allocator;
        counting.self.alloc = counting_alloc;
        counting.self.free = counting_free;
        counting.self.user = &counting;
    }
    Allocator *alloc() { return &counting.self; }
    // The bytes the renderer holds for a named block this frame.
    std::vector<u8> block(const char *name)
    {
        for (u32 i = r->block_count; i-- > 0;) {
            if (r->blocks[i].hash != fnv1a32(name)) continue;
            u32 size = 0;
            const u8 *p = (const u8 *)renderer_block_bytes(r, &r->blocks[i], &size);
            return std::vector<u8>(p, p + size);
        }
        return {};
    }
    RendererState *r = nullptr;
    CountingAllocator counting{};
};
