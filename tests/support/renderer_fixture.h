// renderer_fixture.h: a renderer made of the creation steps that exist so far, on a zeroed
// state in an arena of its own: the feature registry and the uniform block records. The
// output words are set from the description; everything else stays zero. With materials set,
// also the default textures and the material tables (a device must exist). Header-only, so
// only programs that link the renderer include it.
#pragma once

#include "engine/rendering/material.h"
#include "engine/rendering/renderer.h"
#include "lib/thread_context.h"

#include <gtest/gtest.h>

struct RendererFixtureDesc {
    u32 view_count;            // 0 means 1
    u32 internal_output_mode;  // 0 FULL, 1 TILE or DIRECT
    u32 prepass_normals;
    u32 shadows_enabled;
    u32 materials;             // 1: default textures and material tables (needs a device)
    u32 max_materials;         // 0 means 1024
    u32 max_submesh_instances;
};

inline RendererState *renderer_fixture_create(const RendererFixtureDesc &desc = {})
{
    Arena *arena = arena_create(JX_MB(64), JX_KB(64), __FILE__, __LINE__);
    arena_set_name(arena, "renderer: shared");
    RendererState *r = (RendererState *)arena_alloc(arena, sizeof(RendererState), 16, 1);
    r->arena = arena;
    arena_allocator(&r->allocator, arena);
    r->view_count = desc.view_count ? desc.view_count : 1;
    r->internal_output_mode = desc.internal_output_mode;
    r->prepass_normals = desc.prepass_normals;
    r->shadows_enabled = desc.shadows_enabled;
    r->pixel_ratio = 1.0f;
    r->shadow_light_index = -1;
    renderer_init_feature_registry(r);
    renderer_init_uniform_blocks(r);
    if (desc.materials) {
        renderer_init_default_textures(r);
        renderer_init_materials(r, desc.max_materials, desc.max_submesh_instances);
    }
    return r;
}

inline void renderer_fixture_destroy(RendererState *r)
{
    if (!r) return;
    if (r->materials) {
        renderer_destroy_materials(r);
        renderer_destroy_default_textures(r);
    }
    gpu_destroy_buffer(r->neutral_storage);
    arena_destroy(r->arena);
}

// A test as the main lane, with the renderer made by make() and released at the end.
class RendererTest : public testing::Test {
  protected:
    void SetUp() override
    {
        tctx_create(&ctx_, 0, 1, nullptr, nullptr, JX_MB(16), JX_KB(64));
        tctx_bind(&ctx_);
    }
    void TearDown() override
    {
        renderer_fixture_destroy(r);
        tctx_bind(nullptr);
    }
    void make(const RendererFixtureDesc &d = {}) { r = renderer_fixture_create(d); }
    // Releases the renderer so that a table of cases can make one per case.
    void release()
    {
        renderer_fixture_destroy(r);
        r = nullptr;
    }

    ThreadContext ctx_{};
    RendererState *r = nullptr;
};
