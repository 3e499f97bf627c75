// ui_records.h: the UI's GPU records, read by the C++ side and by the UI shaders alike, so the
// two can never disagree on a field's place. Every field is a row of four floats.
#ifndef UI_RECORDS_H
#define UI_RECORDS_H

#ifdef __cplusplus
#define UI_ROW(name) f32 name[4]
#else
#define UI_ROW(name) vec4 name
#endif

// 128 bytes per quad: rectangles, borders, images and box shadows.
struct UIQuadInstance {
    UI_ROW(rect);     // x, y, width, height in pixels, before rotation
    UI_ROW(color);    // linear rgb, alpha
    UI_ROW(radii);    // top-left, top-right, bottom-left, bottom-right
    UI_ROW(borders);  // left, right, top, bottom
    UI_ROW(mode);     // mode + 4 x clip reference, first paint, paint-layer count, paint flags
    UI_ROW(shadow);   // offset x, y, blur (sigma), spread
    UI_ROW(style);    // corner shape, paint opacity, border style, backdrop job + 1
    UI_ROW(rotation); // r00, r10, r01, r11
};

// 112 bytes per clip path: a polygon of up to 8 points or a rounded rectangle, in pixels.
struct UIClipPathRecord {
    UI_ROW(points01);
    UI_ROW(points23);
    UI_ROW(points45); // rounded rectangle: the corner radii
    UI_ROW(points67);
    UI_ROW(info);     // point count, distance back to the enclosing record, kind (1 rounded), 0
    UI_ROW(inscribed_wide); // spans the full width: x0, y0, x1, y1 (x1 < x0: none)
    UI_ROW(inscribed_tall); // spans the full height
};

// 144 bytes per paint: a gradient fill, one paint-layer tile, or a backdrop.
// Gradient colour runs between up to four premultiplied stops along the linear direction or
// the radial distance; repeat 0 tiles both ways, 1 along x, 2 along y, 3 not at all.
struct UIPaintRecord {
    UI_ROW(stop0);    // premultiplied rgb, alpha; backdrop: u scale, v scale, u offset, v offset
    UI_ROW(stop1);    // backdrop: clamp u min, v min, u max, v max
    UI_ROW(stop2);
    UI_ROW(stop3);
    UI_ROW(stops);    // positions in pixels, not decreasing
    UI_ROW(shape);    // linear: direction x, y, half length, 0; radial: centre offset x, y, radii
    UI_ROW(info);     // kind (2 radial, 3 backdrop, else linear), backdrop opacity, count, last stop
    UI_ROW(repeat);   // 0, 0, 1 = repeat past the last stop, layer repeat mode
    UI_ROW(tile);     // paint layer: x, y, width, height in pixels from the box
};

// 64 bytes per glyph: its box in target pixels before the matrix, its cell on the page.
struct UIGlyphInstance {
#ifdef __cplusplus
    f32 left, top, width, height;
    f32 u0, v0, u1, v1; // atlas left / width, top / height, right / width, bottom / height
    f32 distance_range;  // texels
    f32 page_width, page_height;
    u32 reserved;
    f32 matrix[4]; // rotation and skew, column-major, unit columns
#else
    vec4 rect;
    vec4 uv;
    vec4 info;
    vec4 matrix;
#endif
};

// 192 bytes: the fragment block of every text draw. Colours are linear, alpha straight.
struct UITextUniforms {
    UI_ROW(color);
    UI_ROW(outline_color);
    UI_ROW(params); // outline width (pixels), pass (0 fill, 1 outline, 2 shadow, 3 coverage), softness, clip reference
    UI_ROW(box);    // gradient fills: the text box x, y, width, height in pixels; else zero
#ifdef __cplusplus
    f32 paint[8][4]; // gradient fills: the first eight rows of the gradient's paint record
#else
    vec4 paint[8];
#endif
};

#undef UI_ROW
#endif
