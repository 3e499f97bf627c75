// Render commands made by hand for the drawing tests: exact boxes, no layout pass.
#pragma once

#include "engine/ui/ui_declare.h"
#include "engine/ui/ui_layout.h"

// An untransformed, opaque command of a type over a box.
inline LayoutRenderCommand ui_test_command(u32 type, f32 x, f32 y, f32 w, f32 h)
{
    LayoutRenderCommand c{};
    c.command_type = type;
    c.bounding_box = LayoutBoundingBox{x, y, w, h};
    c.transform = LayoutAffine{1, 0, 0, 1, 0, 0};
    c.opacity = 1.0f;
    return c;
}

// An element extension that the post-layout pass has not touched.
inline UIElementExt ui_test_extension()
{
    UIElementExt x{};
    x.tag = UI_ELEMENT_EXT_TAG;
    x.command_index = -1;
    x.backdrop_job = -1;
    return x;
}
