// A shadow provider for renderer tests: a feature that provides the SHADOW lighting slot and
// fits up to four orthographic cascades over one fixed box (the light looks straight down),
// with the static cache's keep and rebuild masks and the inner rectangles set by the test.
// It records the boxes and cascade bits the renderer invalidates. Header-only, so only
// programs that link the renderer include it.
#pragma once

#include "engine/rendering/renderer_prepare.h"

#include <string.h>
#include <vector>

struct TestShadowProvider {
    u32 cascades = 4;
    aabb box{{-100, -100, -100}, {100, 100, 100}};
    u32 keep = 0, rebuild = 0;
    u32 inner_mask = 0;
    f32 shift = 0;  // added to every cascade rectangle's x and y (atlas pixels)
    f32 inner[3][4] = {};
    std::vector<aabb> invalidated_boxes;
    std::vector<u32> invalidated_cascades;
    u32 fits = 0;
    RendererFeatureHandle feature = 0;
};


inline void test_shadow_fit(void *user, const Camera *, const f32 *, RendererShadowCascades *c, void *)
{
    TestShadowProvider *p = (TestShadowProvider *)user;
    __atomic_add_fetch(&p->fits, 1, __ATOMIC_RELAXED);
    const aabb &b = p->box;
    const f32 sx = 2.0f / (b.max.x - b.min.x), sz = 2.0f / (b.max.z - b.min.z), sy = 1.0f / (b.max.y - b.min.y);
    c->count = p->cascades;
    c->atlas_size = 4096;
    for (u32 i = 0; i < p->cascades && i < 4; i++) {
        // x to clip x, z to clip y, height to depth: orthographic, projective row (0, 0, 0, 1).
        mat4 m{};
        m.m[0] = sx;
        m.m[12] = -(b.max.x + b.min.x) * 0.5f * sx;
        m.m[9] = sz;
        m.m[13] = -(b.max.z + b.min.z) * 0.5f * sz;
        m.m[6] = sy;
        m.m[14] = -b.min.y * sy;
        m.m[15] = 1;
        c->view_proj[i] = m;
        const v4 planes[6] = {{1, 0, 0, -b.min.x}, {-1, 0, 0, b.max.x}, {0, 1, 0, -b.min.y},
                              {0, -1, 0, b.max.y}, {0, 0, 1, -b.min.z}, {0, 0, -1, b.max.z}};
        memcpy(c->frusta[i], planes, sizeof planes);
        const f32 rect[4] = {1024.0f * (f32)i + p->shift, p->shift, 1024, 1024};
        memcpy(c->atlas_rect[i], rect, sizeof rect);
        c->extent[i] = b.max.x - b.min.x;
        c->texels[i] = 1024;
    }
    c->texel_scale = 1;
    c->light_space = c->view_proj[0];
    memcpy(c->inner_rect, p->inner, sizeof p->inner);
    c->inner_mask = p->inner_mask;
    c->keep_mask = p->keep;
    c->rebuild_mask = p->rebuild;
}

inline void test_shadow_apply(void *, void *) {}

inline void test_shadow_caster_changed(void *user, const aabb *box)
{
    ((TestShadowProvider *)user)->invalidated_boxes.push_back(*box);
}

inline void test_shadow_invalidate(void *user, u32 cascades)
{
    ((TestShadowProvider *)user)->invalidated_cascades.push_back(cascades);
}

// Registers the feature and the provider; shadows must be enabled and a light must cast them.
inline RendererFeatureHandle test_shadow_provider_add(RendererState *r, TestShadowProvider *p)
{
    RendererFeatureDesc d{};
    d.name = "test_shadows";
    d.user = p;
    d.lighting_slots = 1u << RENDERER_LIGHTING_SLOT_SHADOW;
    p->feature = renderer_add_feature(r, &d);
    RendererShadowProvider sp{};
    sp.user = p;
    sp.view_count = 1;
    sp.depth_format = r->shadow_depth_format; // the atlas format the renderer was made for
    sp.fit = test_shadow_fit;
    sp.apply = test_shadow_apply;
    sp.caster_changed = test_shadow_caster_changed;
    sp.invalidate = test_shadow_invalidate;
    renderer_set_shadow_provider(r, p->feature, &sp);
    return p->feature;
}
