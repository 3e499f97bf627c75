// ui_declare.cpp: UIElementDesc and UITextDesc to the layout engine's records.
#include "engine/ui/ui_declare.h"

#include "engine/ui/ui_system.h"

#include <math.h>
#include <string.h>

// An element descriptor travels through ui_configure_element to ui_declaration_from_desc, which
// resets a declaration on the stack, fills it with the small converters below and hands it to the
// layout engine. Data that must outlast the call, such as the extension record, uniforms, paint
// layers and clip shape, goes into the UI frame arena, so the caller's descriptor may be
// temporary. Text takes a shorter path through ui_text_element, which validates sizes, packs the
// font id and allocates an extension when a shadow or gradient is set. Both paths act on the
// element that is currently open.
static const f32 k_max_skew = 89.9f;
static const f32 k_radians_per_degree = 0.01745329f;

// A percent axis carries no maximum: its max is forced to 0 whatever the descriptor holds, while
// other types pass theirs through.
static LayoutSizingAxis sizing_axis(const UISizingAxis &a)
{
    return LayoutSizingAxis{a.size, (i32)a.type == LAYOUT_SIZING_PERCENT ? 0.0f : a.max, (i32)a.type};
}

// A float to u16 is undefined outside 0..65535 (and for NaN, which fails both tests).
static u16 margin_u16(f32 v)
{
    if (!(v > 0)) return 0;
    if (v >= 65535.0f) return 65535;
    // The cast drops the fraction, so a margin of 12.7 becomes 12.
    return (u16)v;
}

static LayoutColor layout_color(const UIColor &c) { return LayoutColor{c.r, c.g, c.b, c.a}; }

// The tangent grows without bound towards 90 degrees. Stopping at 89.9 keeps it near 573, so the
// matrix entries stay finite.
static f32 clamp_skew(f32 s)
{
    if (s > k_max_skew) return k_max_skew;
    if (s < -k_max_skew) return -k_max_skew;
    return s;
}

static f32 skew_tan(f32 degrees) { return degrees == 0 ? 0.0f : tanf(degrees * k_radians_per_degree); }

// A handle whose generation is 0 stands for no pipeline, which is what a zeroed descriptor gives.
static bool has_custom_pipeline(const UIElementDesc *d) { return gpu_handle_generation(d->custom_paint.pipeline.id) != 0; }
static bool has_paint_layers(const UIElementDesc *d) { return d->paint_layers && d->paint_layers->count > 0; }

// The copy is shallow: pointers inside the copied bytes still refer to the caller's memory.
static void *frame_copy(const void *src, u32 size)
{
    void *dst = ui_frame_alloc(size);
    memcpy(dst, src, size);
    return dst;
}

// Collects what the layout record cannot carry. shadow_count is incremented without being set
// first, so the record must come from ui_frame_alloc already zeroed.
static UIElementExt *make_element_ext(const UIElementDesc *d)
{
    UIElementExt *x = (UIElementExt *)ui_frame_alloc(sizeof(UIElementExt));
    x->tag = UI_ELEMENT_EXT_TAG;
    x->custom_paint = d->custom_paint;
    if (d->custom_paint.uniform_size && d->custom_paint.uniforms)
        x->custom_paint.uniforms = frame_copy(d->custom_paint.uniforms, d->custom_paint.uniform_size);
    else if (!d->custom_paint.uniforms)
        x->custom_paint.uniform_size = 0; // a size without bytes would be read from address 0 later
    x->corner_shape = d->corner_shape;
    x->gradient = d->gradient;
    // The single shadow takes slot 0, so at most three of the array's four can follow it. The
    // first array entry with zero alpha ends the run.
    if (d->shadow.color.a != 0) {
        x->shadows[x->shadow_count++] = d->shadow;
        for (u32 i = 0; i < 4 && x->shadow_count < 4 && d->shadows[i].color.a != 0; i++)
            x->shadows[x->shadow_count++] = d->shadows[i];
    }
    x->border_width = d->border_width;
    x->border_style = d->border_style;
    x->corner_radius = d->corner_radius;
    bool backdrop = d->backdrop_blur > 0 || d->backdrop_opacity_enabled;
    // Set when no source of fill is present. An element with only a shadow gets alpha 1 in its
    // layout record, and this flag together with the untouched background below is how later
    // stages can tell that it has no fill.
    x->no_fill = !(d->background.a > 0) && d->gradient.kind == 0 && !has_paint_layers(d) && !backdrop &&
                 !has_custom_pipeline(d);
    x->background = d->background;
    if (has_paint_layers(d)) {
        x->paint_layers = (UIPaintLayerList *)frame_copy(d->paint_layers, sizeof(UIPaintLayerList));
        // The limit is applied to the frame copy, leaving the caller's list alone, and keeps loops
        // over count inside the four-entry array.
        if (x->paint_layers->count > 4) x->paint_layers->count = 4;
    }
    x->backdrop_blur = d->backdrop_blur > 0 ? d->backdrop_blur : 0.0f;
    // Without the enable flag opacity is a neutral 1. With it, a zero, negative or NaN value
    // becomes 0.
    x->backdrop_opacity = d->backdrop_opacity_enabled ? (d->backdrop_opacity > 0 ? d->backdrop_opacity : 0.0f) : 1.0f;
    x->backdrop = backdrop;
    // Zeroed memory would read as index 0, which is a real index, so both links need an explicit
    // -1.
    x->command_index = -1;
    x->backdrop_job = -1;
    return x;
}

static void set_transform(LayoutElementDeclaration *out, const UITransform &t)
{
    out->transform_enabled = t.enabled ? 1 : 0;
    out->scale = LayoutVector2{t.scale_x != 0 ? t.scale_x : 1.0f, t.scale_y != 0 ? t.scale_y : 1.0f};
    out->translation = LayoutVector2{t.translate_x, t.translate_y};
    out->origin = LayoutVector2{t.origin_x, t.origin_y};
    // A disabled transform leaves a zero matrix, so transform_enabled must be checked before the
    // matrix is used.
    if (!t.enabled) {
        out->matrix = LayoutMatrix2{};
        return;
    }
    f32 theta = t.rotation * k_radians_per_degree;
    f32 c = cosf(theta), s = sinf(theta);
    f32 kx = skew_tan(clamp_skew(t.skew_x)), ky = skew_tan(clamp_skew(t.skew_y));
    // Stored by columns as rotation times skew, so the skew acts first. Scale stays separate. With
    // no skew, a 90 degree rotation gives (0, 1, -1, 0), which sends the x axis to the y axis.
    out->matrix = LayoutMatrix2{c - s * ky, s + c * ky, c * kx - s, s * kx + c};
    // Tests the angles as given, since the clamped ones could no longer show that a limit was hit.
    out->skew_clamped = fabsf(t.skew_x) > k_max_skew || fabsf(t.skew_y) > k_max_skew;
}

static const LayoutClipShape *make_clip_shape(const UIClipShapeDesc &c)
{
    bool radii = c.radii[0] > 0 || c.radii[1] > 0 || c.radii[2] > 0 || c.radii[3] > 0;
    // A polygon needs three points, but radii alone are enough for a shape. Two points without
    // radii yield null, meaning no clip shape.
    if (c.count < 3 && !radii) return nullptr;
    LayoutClipShape *shape = (LayoutClipShape *)ui_frame_alloc(sizeof(LayoutClipShape));
    shape->point_count = c.count > 8 ? 8 : c.count;
    for (u32 i = 0; i < shape->point_count; i++) {
        shape->points[i] = LayoutVector2{c.points[i].x, c.points[i].y};
        shape->point_offsets[i] = LayoutVector2{c.points[i].offset_x, c.points[i].offset_y};
    }
    memcpy(shape->radii, c.radii, sizeof shape->radii);
    return shape;
}

LayoutElementDeclaration *ui_declaration_from_desc(LayoutElementDeclaration *out, const UIElementDesc *d)
{
    *out = LayoutElementDeclaration{};
    out->id = d->id;
    LayoutConfig &l = out->layout;
    l.sizing = LayoutSizing{sizing_axis(d->width), sizing_axis(d->height)};
    l.padding = d->padding;
    l.child_gap = d->child_gap;
    l.child_alignment = LayoutChildAlignment{(i32)d->align_x, (i32)d->align_y};
    l.layout_direction = (i32)d->direction;
    l.margin = LayoutMargin{margin_u16(d->margin[0]), margin_u16(d->margin[1]), margin_u16(d->margin[2]),
                             margin_u16(d->margin[3])};

    // These features draw something even where the background is transparent. The same list is
    // widened below to decide whether an extension record is needed.
    bool extended_fill = has_custom_pipeline(d) || d->gradient.kind != 0 || d->shadow.color.a != 0 ||
                         d->shadows[0].color.a != 0 || has_paint_layers(d) || d->backdrop_blur > 0 ||
                         d->backdrop_opacity_enabled;
    out->background_color = layout_color(d->background);
    // Alpha 1 on the 0..255 scale keeps the layout record from being fully transparent. The
    // extension record still holds the real background.
    if (extended_fill && !(d->background.a > 0)) out->background_color.a = 1.0f;

    out->corner_radius = d->corner_radius;
    out->aspect_ratio = d->aspect_ratio;
    // The handle's id is carried in the pointer's bits. It is not an address and must not be
    // dereferenced.
    out->image_data = (void *)(uintptr_t)d->image.id;
    const UIFloating &f = d->floating;
    out->floating = LayoutFloatingElementConfig{
        .offset = {d->floating_offset[0], d->floating_offset[1]},
        .expand = {d->floating_expand[0], d->floating_expand[1], 0},
        .parent_id = f.parent_id,
        .z_index = f.z_index,
        .attach_points = {(i32)f.attach_element, (i32)f.attach_parent},
        .pointer_capture_mode = (i32)f.pointer_capture,
        .attach_to = (i32)f.attach_to,
        .clip_to = (i32)f.clip_to,
        .constrain_to_layout = (i32)f.constrain_to_layout,
    };
    // Comparing with 0 before narrowing matters: a flag of 256 cast straight to u8 would become 0.
    out->clip = LayoutClipElementConfig{(u8)(d->clip.horizontal != 0), (u8)(d->clip.vertical != 0),
                                         (u8)(d->clip.no_scroll_horizontal != 0),
                                         (u8)(d->clip.no_scroll_vertical != 0),
                                         {d->clip.child_offset_x, d->clip.child_offset_y}};
    out->border = LayoutBorderElementConfig{layout_color(d->border_color), d->border_width,
                                             (u8)(d->border_overlay != 0)};
    out->custom_data = nullptr;

    out->pointer_mode = (i32)d->pointer_mode;
    out->opacity_enabled = d->opacity_enabled ? 1 : 0;
    out->opacity = d->opacity;
    set_transform(out, d->transform);
    out->clip_shape = make_clip_shape(d->clip_shape);

    // Corner shape and border style need an extension record too, but they are no fill, so they
    // are absent from extended_fill above. Plain elements keep null user data and cost no arena
    // space.
    bool extension = d->gradient.kind != 0 || has_custom_pipeline(d) || d->shadow.color.a != 0 ||
                     d->shadows[0].color.a != 0 || d->corner_shape != 0 || has_paint_layers(d) ||
                     d->backdrop_blur > 0 || d->backdrop_opacity_enabled || d->border_style != 0;
    out->user_data = extension ? make_element_ext(d) : nullptr;
    return out;
}

void ui_configure_element(const UIElementDesc *desc)
{
    LayoutElementDeclaration decl;
    layout_configure_open_element(*ui_declaration_from_desc(&decl, desc));
}

u16 ui_text_font_id(const UITextDesc *d)
{
    if (!d->family_set && !d->weight && !d->italic && !d->stretch) return d->font;
    u32 family = d->family_set ? d->family : UI_DEFAULT_FAMILY;
    // Rounds to the nearest hundred: 649 gives 6 and 650 gives 7. An unset weight stays 0.
    u32 weight_class = d->weight ? ((u32)d->weight + 50) / 100 : 0;
    // Bit 15 marks the packed form, then come six bits of family, four of stretch, one of italic
    // and four of weight class. Weight 700 with nothing else set gives 0xFE07, family 63 being the
    // default.
    return (u16)(0x8000u | (family & 63u) << 9 | ((u32)d->stretch & 15u) << 5 | (d->italic ? 1u : 0u) << 4 |
                 (weight_class & 15u));
}

// Text sizes often come from a caller's arithmetic, and an infinite or NaN one (x / 0) leaves
// the layout nothing to size around: such a value, or a negative one, is the field's default.
static f32 text_size(f32 v, const char *field)
{
    if (isfinite(v) && v >= 0) return v;
    ui_warn_text_size(field, v);
    return 0;
}

void ui_text_element(String text, const UITextDesc *d)
{
    UITextExt *x = nullptr;
    u32 shadows = 0;
    // Counting stops at the first zero alpha, so alphas of 255, 0, 255 give one shadow.
    if (d->shadows[0].color.a != 0)
        while (shadows < 4 && d->shadows[shadows].color.a != 0) shadows++;
    if (shadows || d->gradient.kind != 0) {
        x = (UITextExt *)ui_frame_alloc(sizeof(UITextExt));
        x->tag = UI_TEXT_EXT_TAG;
        x->gradient = d->gradient;
        memcpy(x->shadows, d->shadows, shadows * sizeof(UITextShadow));
        x->shadow_count = shadows;
    }
    LayoutTextElementConfig config{};
    config.user_data = x;
    config.text_color = layout_color(d->color);
    config.font_id = ui_text_font_id(d);
    config.font_size = text_size(d->size, "size");
    config.letter_spacing = text_size(d->letter_spacing, "letter spacing");
    config.line_height = text_size(d->line_height, "line height");
    config.wrap_mode = (i32)d->wrap;
    config.text_alignment = (i32)d->align;
    static_assert(sizeof config.text_style == sizeof d->outline_color, "the outline colour fills the style bytes");
    memcpy(config.text_style, &d->outline_color, sizeof config.text_style);
    config.text_padding = d->pad;
    // Lengths above the i32 range are cut to its maximum, as a plain cast could turn negative.
    // Only the pointer is passed on here, so the characters must stay valid after this call.
    LayoutString s{0, text.len > 0x7FFFFFFFu ? 0x7FFFFFFF : (i32)text.len, text.value};
    layout_open_text_element(s, layout_store_text_element_config(&config));
}
