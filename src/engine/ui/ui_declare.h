// ui_declare.h: element and text declarations. HUD code fills a flat UIElementDesc or
// UITextDesc (a zero field is off or the default) and calls ui_configure_element or
// ui_text_element; these build the layout engine's records and, when the element or text
// needs what the layout engine does not know (shadows, gradients, paint layers, custom paint,
// backdrops, corner shape, border style, text shadows), an extension record in the UI frame
// arena reached through the record's user data and recognised by its tag.
//
// Colours are four f32 on 0..255, sRGB; lengths in layout units; angles in degrees. Nothing
// here fails: out-of-range inputs are clamped (8 clip points, 4 shadows, 4 paint layers,
// skews to +-89.9 degrees, margins to 0..65535).
#pragma once

#include "engine/gpu/gpu.h"
#include "engine/ui/ui_layout.h"
#include "lib/base.h"
#include "lib/string.h"

#include <string.h>

enum : u32 {
    UI_ELEMENT_EXT_TAG = 0x58454955, // "UIEX"
    UI_TEXT_EXT_TAG = 0x58545455,    // "UTTX"
    UI_DEFAULT_FAMILY = 63,
};

struct UIColor {
    f32 r, g, b, a;
};

struct UIGradientStop {
    f32 position; // fraction of the gradient length
    UIColor color;
};

// 132 bytes: an element's fill, a paint layer's tile, or a text fill.
struct UIGradient {
    u32 kind;  // 0 none, 2 radial, other values linear
    f32 angle; // linear: 0 points up, 90 right
    u32 stop_count; // 1..4 used; 0 counts as 1
    UIGradientStop stops[4];
    u32 radial_circle;
    u32 radial_size; // 0 closest side, 1 farthest corner, 2 farthest side, 3 closest corner
    u32 radial_center_given;
    f32 radial_center_x, radial_center_y;
    u32 flag;
    f32 stop_offsets[4]; // layout units
};
static_assert(sizeof(UIGradient) == 132, "gradient blocks are 132 bytes");

struct UIPaintLayer {
    UIGradient gradient;
    f32 tile_width, tile_height; // 0 or less: the inner box
    f32 position_x, position_y;  // fractions of the free space
    f32 offset_x, offset_y;
    u32 repeat;
};
static_assert(sizeof(UIPaintLayer) == 160, "paint layers are 160 bytes");

struct UIPaintLayerList {
    u32 count; // at most 4 used
    UIPaintLayer layers[4];
};
static_assert(sizeof(UIPaintLayerList) == 644, "paint-layer lists are 644 bytes");

struct UIShadow {
    UIColor color; // alpha exactly 0: empty slot
    f32 offset_x, offset_y, blur, spread;
    u32 inset;
};

struct UITextShadow {
    UIColor color; // alpha exactly 0 ends the list
    f32 offset_x, offset_y, blur;
};

struct UISizingAxis {
    f32 size, max;
    u32 type; // LAYOUT_SIZING_*
};

struct UICustomPaint {
    GpuPipeline pipeline;
    const void *uniforms;
    u32 uniform_size;
    GpuBindings bindings;
};

struct UIFloating {
    u32 parent_id;
    i16 z_index;
    u32 attach_element, attach_parent;
    u32 pointer_capture;
    u32 attach_to;
    u32 clip_to;
    u32 constrain_to_layout;
};

struct UIClip {
    u32 horizontal, vertical, no_scroll_horizontal, no_scroll_vertical;
    f32 child_offset_x, child_offset_y;
};

struct UITransform {
    u32 enabled;
    f32 scale_x, scale_y; // 0 means 1
    f32 translate_x, translate_y;
    f32 rotation;
    f32 skew_x, skew_y;
    f32 origin_x, origin_y;
};

struct UIClipShapeDesc {
    u32 count;
    struct {
        f32 x, y;               // fractions of the box
        f32 offset_x, offset_y; // pixels
    } points[8];
    f32 radii[4];
};

struct UIElementDesc {
    LayoutElementId id;
    UISizingAxis width, height;
    LayoutPadding padding;
    u16 child_gap;
    u32 align_x, align_y;
    u32 direction;
    f32 margin[4]; // left, right, top, bottom
    UIColor background;
    LayoutCornerRadius corner_radius;
    f32 aspect_ratio;
    GpuTexture image;
    f32 floating_offset[2];
    f32 floating_expand[2];
    UIFloating floating;
    UIClip clip;
    UIColor border_color;
    LayoutBorderWidth border_width;
    u32 border_overlay;
    u32 border_style;
    u32 pointer_mode; // 1: not hit-tested, 2: a control (see LAYOUT_POINTER_NONE)
    UIGradient gradient;
    UICustomPaint custom_paint;
    UITransform transform;
    u32 opacity_enabled;
    f32 opacity;
    UIShadow shadow;
    UIShadow shadows[4];
    f32 corner_shape;
    UIClipShapeDesc clip_shape;
    const UIPaintLayerList *paint_layers;
    f32 backdrop_blur;
    u32 backdrop_opacity_enabled;
    f32 backdrop_opacity;
};

// What later stages need of an element beyond the layout engine's declaration.
struct UIElementExt {
    u32 tag; // UI_ELEMENT_EXT_TAG
    UICustomPaint custom_paint; // uniforms point at a frame copy
    f32 corner_shape;
    UIGradient gradient;
    UIShadow shadows[4];
    u32 shadow_count;
    LayoutBorderWidth border_width;
    u32 border_style;
    LayoutCornerRadius corner_radius;
    u32 no_fill; // the element paints no fill of its own
    UIColor background;
    UIPaintLayerList *paint_layers; // frame copy, count at most 4; null when none
    f32 backdrop_blur;
    f32 backdrop_opacity;
    u32 backdrop;
    // Filled during the frame by the post-layout pass.
    u32 backdrop_queued;
    i32 command_index; // -1 until owned
    u32 first_paint;
    u32 paint_layer_count;
    u32 paint_flags; // 1 gradient, 2 paint layers, 4 backdrop
    i32 backdrop_job; // -1 until queued
};

struct UITextDesc {
    u16 font; // a font slot, used when no style field is set
    f32 size;
    UIColor color;
    f32 letter_spacing;
    f32 line_height; // 0: measured
    u32 wrap;
    u32 align;
    u32 family;
    u32 family_set;
    u16 weight;
    u32 italic;
    u8 stretch;
    UIColor outline_color;
    u16 pad; // text padding and outline width
    UIGradient gradient;
    UITextShadow shadows[4];
};

struct UITextExt {
    u32 tag; // UI_TEXT_EXT_TAG
    UIGradient gradient;
    UITextShadow shadows[4];
    u32 shadow_count;
};

// A command's extension record of each kind, or null. A command's user data may hold either
// record, so the tag is read before the pointer is typed.
inline u32 ui_ext_tag(const void *p)
{
    u32 tag = 0;
    if (p) memcpy(&tag, p, sizeof tag);
    return tag;
}
inline UIElementExt *ui_element_ext(const LayoutRenderCommand *c)
{
    return ui_ext_tag(c->user_data) == UI_ELEMENT_EXT_TAG ? (UIElementExt *)c->user_data : nullptr;
}
inline const UITextExt *ui_text_ext(const LayoutRenderCommand *c)
{
    return ui_ext_tag(c->user_data) == UI_TEXT_EXT_TAG ? (const UITextExt *)c->user_data : nullptr;
}

// Converts desc into *out and returns out. Extension and clip shape come from ui_frame_alloc.
LayoutElementDeclaration *ui_declaration_from_desc(LayoutElementDeclaration *out, const UIElementDesc *desc);
// Converts and applies desc to the open element.
void ui_configure_element(const UIElementDesc *desc);
// Adds a text element to the open element. The text is copied at ui_end_frame.
void ui_text_element(String text, const UITextDesc *desc);
// The font id of a text: the packed style form when a style field is set, else desc->font.
u16 ui_text_font_id(const UITextDesc *desc);
