// ui_text.h: text runs. UTF-8 text becomes positioned MSDF glyphs: glyph look-up, kerning,
// line metrics, the code points that draw nothing, measuring for the layout engine, the
// resolution of a text's 16-bit font id, the fallback chain for code points the chosen font
// lacks (the family's further names, fallback families, the platform's face for the code
// point, the default family) and the staging of one text command into 64-byte glyph
// instances grouped by glyph page.
//
// Missing glyphs never fail: fallback faces, then the primary font's placeholder glyph, then
// nothing. A run longer than the staging ceiling draws in batches with one WARN per overflow.
// Fallback faces are opened lazily, at most 8 per style, and the platform is asked once per
// code point, family and style (misses are remembered too). Main thread only.
#pragma once

#include "engine/font/font_index.h"
#include "engine/gpu/gpu.h"
#include "engine/ui/ui_layout.h"
#include "lib/base.h"

struct Arena;
struct UISystem;
struct UIFontSlot;
struct UIFontFamily;
struct UIFamilyStyle;

// The GPU record of one glyph; positions in target pixels.
struct UIGlyphInstance {
    f32 left, top, width, height;
    f32 u0, v0, u1, v1; // atlas left / width, top / height, right / width, bottom / height
    f32 distance_range;
    f32 page_width, page_height;
    u32 reserved;
    f32 matrix[4]; // rotation and skew, column-major, unit columns
};
static_assert(sizeof(UIGlyphInstance) == 64 && offsetof(UIGlyphInstance, matrix) == 48,
              "UIGlyphInstance is the shaders' 64-byte record");

// A run of glyphs in the frame's glyph copy list.
struct UIGlyphBatch {
    u32 first, count;
    u32 offset; // element offset in the GPU glyph buffer
    u32 uploaded, dropped;
};

// What a text configuration's font id resolves to.
struct UIResolvedFont {
    UIFontSlot *slot; // null when nothing resolved
    UIFontFamily *family;
    u64 family_handle;
    UIFamilyStyle *style; // fallback search runs only with a style
};

// The draw context of one text command.
struct UITextDraw {
    u32 command;
    f32 color[4];
    f32 outline_color[4];
    f32 outline_width;
    f32 opacity;
    f32 clip;
    f32 scale;
    f32 scale_x, scale_y;
    f32 half_range;
    const void *ext;
    f32 box[4];
    u32 direct; // 1: straight to the GPU glyph buffer; 0: the frame's glyph list
    f32 map[4];
    f32 atlas_size[2];
};

// The text module's state inside the UI system.
struct UIPlatformFaceValue {
    u64 key;
    u64 slot;
};
struct UITextState {
    u32 family_stack_count;
    u64 family_stack[8];
    u32 style_stack_count;
    u32 style_stack[8];
    u64 default_family;
    u32 default_family_made;
    // Platform-face cache: buckets of (low hash, value index), all ones = empty.
    u64 *buckets;
    u32 bucket_count;
    UIPlatformFaceValue *values;
    u32 value_count, value_capacity;
    Arena *arena;
    // The frame's glyph copies and batches (frame arena).
    UIGlyphInstance *glyphs;
    u32 glyph_count, glyph_capacity;
    UIGlyphBatch *batches;
    u32 batch_count, batch_capacity;
    f32 matrix[4]; // the current command's rotation and skew
};

void ui_text_state_create(UISystem *ui, Arena *arena);
// Drops last frame's glyph list; run by the per-frame font step.
void ui_text_begin_frame(UISystem *ui);
UITextState *ui_text_state(UISystem *ui);

const MsdfGlyph *ui_font_find_glyph(const UIFontBlobAsset *index, u32 code_point);
// Kerning in em between two glyphs of the index (0 without a pair).
f32 ui_font_kerning(const UIFontBlobAsset *index, const MsdfGlyph *left, const MsdfGlyph *right);
// Line height, baseline and below at a font size, in layout units.
f32 ui_font_line_metrics(const UIFontBlobAsset *index, f32 size, f32 *baseline, f32 *below);
bool ui_is_default_ignorable(u32 code_point);

f32 ui_measure_run(UISystem *ui, const UIResolvedFont *font, const char *text, u32 length, f32 size,
                   f32 spacing, f32 *baseline_acc, f32 *below_acc);
UIResolvedFont ui_resolve_text_font(UISystem *ui, u16 font_id, u32 *out_slot_index);

// The glyph of a code point in the run's font or its fallbacks; *face is the slot that holds
// it. Null when nothing draws (the caller still has no glyph).
const MsdfGlyph *ui_text_glyph(UISystem *ui, const UIResolvedFont *font, u32 code_point, UIFontSlot **face);
const MsdfGlyph *ui_font_fallback_glyph(UISystem *ui, const UIResolvedFont *font, u32 code_point, UIFontSlot **slot);

// Stages and submits one text command's glyphs.
void ui_draw_text_command(UISystem *ui, const Layout_RenderCommand *command, const UIResolvedFont *font,
                          UITextDraw *draw);
u32 ui_stage_glyphs(UISystem *ui, const UIResolvedFont *font, const char *text, u32 length, f32 pen_x,
                    f32 baseline_y, f32 size_x, f32 size_y, f32 spacing, u32 first, u32 *page_keys,
                    UITextDraw *draw);
void ui_submit_glyphs(UISystem *ui, u32 count, const u32 *page_keys, UITextDraw *draw);
// Copies glyph instances to the frame's glyph list and opens a batch; returns the first index.
u32 ui_append_glyphs(UISystem *ui, const UIGlyphInstance *glyphs, u32 count);

// The text draw's passes over the groups of one run.
void ui_draw_glyph_groups(UISystem *ui, UITextDraw *draw, u32 first, const u32 *page_keys, const u32 *starts,
                          const u32 *counts, u32 group_count);
