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
#include "shaders/ui_records.h"

#include <stddef.h>

struct Arena;
struct UISystem;
struct UIOutputShape;
struct UIFontSlot;
struct UIFontFamily;
struct UIFamilyStyle;
struct UITextDesc;

static_assert(sizeof(UIGlyphInstance) == 64 && offsetof(UIGlyphInstance, distance_range) == 32 &&
                  offsetof(UIGlyphInstance, matrix) == 48,
              "UIGlyphInstance is the shaders' 64-byte record");
static_assert(sizeof(UITextUniforms) == 192 && offsetof(UITextUniforms, params) == 32 &&
                  offsetof(UITextUniforms, box) == 48 && offsetof(UITextUniforms, paint) == 64,
              "UITextUniforms is the text shaders' 192-byte block");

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
    u32 run_pending; // the staged run met a glyph still being rasterised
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

// Asks for the glyphs of a text in desc's font (and its fallbacks) ahead of drawing it: runtime
// faces queue those without a cell. Returns how many of the text's glyphs cannot draw yet; 0 once
// every one can (or never will: a glyph that fits no cell). Lane 0.
u32 ui_text_warm(UISystem *ui, const UITextDesc *desc, const char *text, u32 length);

// Stages and submits one text command's glyphs. A line with a glyph still being rasterised
// draws nothing this frame, so no text ever shows with holes; it draws whole once its glyphs are.
void ui_draw_text_command(UISystem *ui, const LayoutRenderCommand *command, const UIResolvedFont *font,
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

// ---- Text passes, outlines and shadows (ui_text_passes.cpp, ui_text_gpu.cpp). ----
//
// A text draws its shadows (last declared first), its outline, then its fill. A shadow whose
// blur the glyphs' distance field can hold is narrow: drawn straight from the glyph pages with
// a softened edge. A wider one is planned by ui_end_frame, its coverage drawn into the R8
// text-shadow atlas and blurred before the layers are drawn, and later drawn as one tinted
// quad. Over 256 wide shadows a frame or a full atlas skip the shadow with a WARN; a wide
// shadow drawn without its prepass is skipped, warned once in the life of the UI.

enum : u32 { UI_TEXT_PASS_FILL = 0, UI_TEXT_PASS_OUTLINE = 1, UI_TEXT_PASS_SHADOW = 2, UI_TEXT_PASS_COVERAGE = 3 };

struct UITextShadow;
struct UITextShadowJob;
struct UIFontSlot;

// The draw context of text command index; atlas_size is zero outside the prepass.
UITextDraw ui_text_draw_context(UISystem *ui, const LayoutRenderCommand *command, u32 index, const UIFontSlot *slot,
                                const f32 atlas_size[2]);
// Whether a shadow of this blur (layout units) is too wide for the distance field.
bool ui_text_shadow_is_wide(f32 blur, f32 scale, f32 outline_width, f32 half_range);
// The render-command walk's text step: resolves the font and draws the run; nothing when the
// font does not resolve.
void ui_draw_text_item(UISystem *ui, const LayoutRenderCommand *command, u32 index);
void ui_draw_glyph_batch(UISystem *ui, const UITextDraw *draw, GpuTexture page, u32 first, u32 count, u32 pass,
                         const f32 color[4], const f32 offset[2], f32 softness);
UITextUniforms ui_text_uniforms(const UITextDraw *draw, u32 pass, const f32 color[4], f32 softness);
// Records glyphs [first, first + count) of the frame's glyph list as a layer item of kind 1.
u32 ui_record_text_item(UISystem *ui, GpuTexture page, u32 first, u32 count, const UITextUniforms *uniforms,
                        const f32 offset[2]);
void ui_draw_wide_text_shadow(UISystem *ui, const UITextDraw *draw, const UITextShadow *shadow, u32 shadow_index);
// quad: 64 bytes (target and origin filled at execution, rectangle, atlas rectangle, matrix);
// color_clip: linear colour, then the clip reference. Records a layer item of kind 2.
u32 ui_record_wide_shadow_item(UISystem *ui, const f32 quad[16], const f32 color_clip[8], const UITextShadowJob *job);

// Plans the frame's wide shadows into jobs (ui_end_frame, before the post-layout pass).
void ui_text_shadow_prepass_plan(UISystem *ui);
// Draws the planned jobs' coverage into the atlas and blurs them; outside any pass, before the
// layers are built.
void ui_text_shadow_prepass(UISystem *ui);

// Draws glyphs straight into the bound text-shadow atlas (the prepass's coverage draw).
void ui_draw_coverage(UISystem *ui, const UITextDraw *draw, GpuTexture page, u32 first, u32 count,
                      const UITextUniforms *uniforms, const f32 offset[2]);
// GPU side: the text pipelines of the creation set and of the layer set.
void ui_create_text_pipelines(UISystem *ui);
GpuPipeline ui_text_pipeline(const UIOutputShape *shape, bool shadow, const char *name);
// Executes a glyph (kind 1) or wide-shadow (kind 2) item; origin and size as for quads.
struct UILayerItem;
void ui_execute_text_item(UISystem *ui, const UILayerItem *item, bool layer_pass, const f32 origin[2], const f32 size[2]);
