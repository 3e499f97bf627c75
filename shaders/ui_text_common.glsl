// The text pipelines' interface: the 48-byte draw block, the 192-byte text block, the frame's
// glyphs and clip paths.
#include "ui_records.h"

layout(set = 0, binding = 0) uniform TextParams {
    vec4 target; // target width, height, first glyph (u32 bits), 0
    vec4 offset; // shadow offset x, y (pixels), origin x, y of the target
    vec4 map;    // scale x, y, offset x, y from pixels to the target (the shadow atlas)
} u_params;
layout(set = 0, binding = 1) uniform TextBlock { UITextUniforms u; } u_text;

layout(set = 0, binding = 32) readonly buffer Glyphs { UIGlyphInstance g[]; } _Glyphs;
layout(set = 0, binding = 33) readonly buffer ClipPaths { UIClipPathRecord c[]; } _ClipPaths;

#include "ui_clip.glsl"
