// ui_layout.h: the immediate-mode layout engine under the UI. Each frame the caller begins a
// layout, opens, configures and closes elements in a tree, adds text elements, and ends the
// layout; the engine sizes and places the tree and returns a flat list of render commands
// (rectangles, borders, text lines, images, scissors, custom items) and clip-path nodes.
// Element boxes, transforms and scroll state survive in the context from layout to layout,
// so hover tests and element queries always describe the previous layout.
//
// Memory: one caller-owned block, sized by layout_required_memory_size; nothing is allocated
// after layout_initialize, and every capacity is fixed by the element count N and the
// measured-word count W. There is one current context and one measure function (globals);
// everything runs on the UI's thread, nothing is locked.
//
// Failure: the engine never stops. Each fault goes to the error handler with a kind and a
// constant text (the LAYOUT_ERROR_* kinds); a full array drops the item or hands back a
// shared zero record, and too many elements turn the whole layout into one red error text.
// Full config stores drop the config and report a capacity error once per layout. A NaN,
// infinite or negative size never reaches a command: it is clamped like any size, to at
// least 0 and at most the largest finite f32, and reported once per context.
// Texts may hold outside text: they are read only within their length and line cuts never
// split a UTF-8 sequence.
#pragma once

#include "lib/base.h"

// Element sizing per axis (LayoutSizingAxis.type).
enum : i32 { LAYOUT_SIZING_FIT = 0, LAYOUT_SIZING_GROW = 1, LAYOUT_SIZING_PERCENT = 2, LAYOUT_SIZING_FIXED = 3 };
// Layout directions.
enum : i32 { LAYOUT_LEFT_TO_RIGHT = 0, LAYOUT_TOP_TO_BOTTOM = 1, LAYOUT_STACK = 2, LAYOUT_WRAP = 3 };
// Child alignment across x, then across y.
enum : i32 { LAYOUT_ALIGN_X_LEFT = 0, LAYOUT_ALIGN_X_RIGHT = 1, LAYOUT_ALIGN_X_CENTER = 2 };
enum : i32 { LAYOUT_ALIGN_Y_TOP = 0, LAYOUT_ALIGN_Y_BOTTOM = 1, LAYOUT_ALIGN_Y_CENTER = 2, LAYOUT_ALIGN_Y_BASELINE = 3 };
// Text wrapping and alignment.
enum : i32 {
    LAYOUT_TEXT_WRAP_WORDS = 0,
    LAYOUT_TEXT_WRAP_NEWLINES = 1,
    LAYOUT_TEXT_WRAP_NONE = 2,
    LAYOUT_TEXT_TRUNCATE_END = 3,
    LAYOUT_TEXT_TRUNCATE_START = 4,
};
enum : i32 { LAYOUT_TEXT_ALIGN_LEFT = 0, LAYOUT_TEXT_ALIGN_CENTER = 1, LAYOUT_TEXT_ALIGN_RIGHT = 2 };
// Floating attachment and pointer capture.
enum : i32 { LAYOUT_ATTACH_TO_NONE = 0, LAYOUT_ATTACH_TO_PARENT = 1, LAYOUT_ATTACH_TO_ELEMENT_WITH_ID = 2, LAYOUT_ATTACH_TO_ROOT = 3 };
enum : i32 { LAYOUT_POINTER_CAPTURE = 0, LAYOUT_POINTER_PASSTHROUGH = 1 };
// An element's share of hit testing. A note (a floating root that passes the pointer through and
// is not hit-tested itself) shows no control but those marked: nothing else in it takes the
// pointer, so what lies under it does.
enum : i32 { LAYOUT_POINTER_HIT = 0, LAYOUT_POINTER_NONE = 1, LAYOUT_POINTER_CONTROL = 2 };
// Pointer phases, advanced once per layout_set_pointer_state.
enum : i32 {
    LAYOUT_POINTER_PRESSED_THIS_FRAME = 0,
    LAYOUT_POINTER_PRESSED = 1,
    LAYOUT_POINTER_RELEASED_THIS_FRAME = 2,
    LAYOUT_POINTER_RELEASED = 3,
};
// Element config kinds (LayoutElementConfig.type).
enum : u32 {
    LAYOUT_CONFIG_BORDER = 1,
    LAYOUT_CONFIG_FLOATING = 2,
    LAYOUT_CONFIG_CLIP = 3,
    LAYOUT_CONFIG_ASPECT = 4,
    LAYOUT_CONFIG_IMAGE = 5,
    LAYOUT_CONFIG_TEXT = 6,
    LAYOUT_CONFIG_CUSTOM = 7,
    LAYOUT_CONFIG_SHARED = 8,
};
// Render command kinds.
enum : u32 {
    LAYOUT_COMMAND_NONE = 0,
    LAYOUT_COMMAND_RECTANGLE = 1,
    LAYOUT_COMMAND_BORDER = 2,
    LAYOUT_COMMAND_TEXT = 3,
    LAYOUT_COMMAND_IMAGE = 4,
    LAYOUT_COMMAND_SCISSOR_START = 5,
    LAYOUT_COMMAND_SCISSOR_END = 6,
    LAYOUT_COMMAND_CUSTOM = 7,
};
// Error kinds handed to the error handler.
enum : i32 {
    LAYOUT_ERROR_MEASURE_FUNCTION_MISSING = 0,
    LAYOUT_ERROR_ARENA_CAPACITY_EXCEEDED = 1,
    LAYOUT_ERROR_CAPACITY_EXCEEDED = 2,
    LAYOUT_ERROR_WORD_CACHE_FULL = 3,
    LAYOUT_ERROR_DUPLICATE_ID = 4,
    LAYOUT_ERROR_FLOATING_PARENT_NOT_FOUND = 5,
    LAYOUT_ERROR_PERCENT_OVER_ONE = 6,
    LAYOUT_ERROR_INTERNAL = 7,
    LAYOUT_ERROR_SKEW_CLAMPED = 8,
    LAYOUT_ERROR_INVALID_SIZE = 9, // a warning: a command size or position was replaced, once per context
};

static const i32 LAYOUT_DEFAULT_MAX_ELEMENT_COUNT = 8192;
static const i32 LAYOUT_DEFAULT_MAX_WORD_COUNT = 16384;

struct LayoutString {
    u8 is_statically_allocated;
    i32 length; // bytes
    const char *chars; // UTF-8, not terminated
};

// A piece of a text handed to the measure function; base_chars is the whole text.
struct LayoutStringSlice {
    i32 length;
    const char *chars;
    const char *base_chars;
};

// baseline: distance from the top of a line to its baseline where one is known, else 0.
struct LayoutDimensions {
    f32 width, height, baseline;
};
struct LayoutVector2 {
    f32 x, y;
};
struct LayoutSize {
    f32 width, height;
};
struct LayoutBoundingBox {
    f32 x, y, width, height;
};
struct LayoutColor {
    f32 r, g, b, a; // 0..255
};
struct LayoutCornerRadius {
    f32 top_left, top_right, bottom_left, bottom_right;
};
// Maps (x, y) to (a x + c y + tx, b x + d y + ty).
struct LayoutAffine {
    f32 a, b, c, d, tx, ty;
};
struct LayoutMatrix2 {
    f32 a, b, c, d; // columns (a, b) and (c, d)
};

struct LayoutArena {
    u64 next_allocation; // byte offset from memory
    u64 capacity;
    char *memory;
};

struct LayoutElementId {
    u32 id; // 0 names no element
    u32 offset;
    u32 base_id;
    LayoutString string_id;
};

struct LayoutErrorData {
    i32 error_type;
    LayoutString error_text;
    void *user_data;
    LayoutElementId element_id;
    LayoutElementId previous_element_id;
    const char *source_file;
    const char *previous_source_file;
    i32 source_line;
    i32 previous_source_line;
};

struct LayoutErrorHandler {
    void (*error_handler_function)(LayoutErrorData *error);
    void *user_data;
};

// Axis sizing: type FIT, GROW, PERCENT (fraction 0..1 in min) or FIXED (min = max = size).
// A max of 0 means unbounded.
struct LayoutSizingAxis {
    f32 min;
    f32 max;
    i32 type;
};
struct LayoutSizing {
    LayoutSizingAxis width, height;
};
struct LayoutPadding {
    f32 left, right, top, bottom;
};
struct LayoutChildAlignment {
    i32 x, y;
};
struct LayoutMargin {
    u16 left, right, top, bottom;
};

struct LayoutConfig {
    LayoutSizing sizing;
    LayoutPadding padding;
    u16 child_gap;
    LayoutChildAlignment child_alignment;
    i32 layout_direction;
    LayoutMargin margin;
};

struct LayoutFloatingAttachPoints {
    i32 element; // column x 3 + row: columns left, center, right; rows top, center, bottom
    i32 parent;
};
struct LayoutFloatingElementConfig {
    LayoutVector2 offset;
    LayoutDimensions expand; // drawn this much larger on each side; baseline unused
    u32 parent_id;
    i16 z_index;
    LayoutFloatingAttachPoints attach_points;
    i32 pointer_capture_mode; // LAYOUT_POINTER_CAPTURE hides lower roots from the pointer
    i32 attach_to;
    i32 clip_to; // non-zero: clipped like the attached parent
    i32 constrain_to_layout; // 1: kept inside the layout area
};

struct LayoutClipElementConfig {
    u8 horizontal, vertical;
    u8 no_scroll_horizontal, no_scroll_vertical;
    LayoutVector2 child_offset; // scroll offset of the children
};

struct LayoutBorderWidth {
    f32 left, right, top, bottom, between_children;
};
struct LayoutBorderElementConfig {
    LayoutColor color;
    LayoutBorderWidth width;
    u8 overlay; // 1: the widths do not add to the padding
};

// Points are fractions of the element's box plus pixel offsets; kept by pointer.
struct LayoutClipShape {
    u32 point_count; // up to 8; fewer than 3 makes no clip path
    LayoutVector2 points[8];
    LayoutVector2 point_offsets[8];
    f32 radii[4];
};

struct LayoutElementDeclaration {
    LayoutElementId id; // id 0: the element gets an anonymous id
    LayoutConfig layout;
    LayoutColor background_color; // a rectangle is drawn when a > 0
    LayoutCornerRadius corner_radius;
    f32 aspect_ratio; // width / height, used when > 0
    void *image_data;
    LayoutFloatingElementConfig floating; // floating when attach_to is not 0
    void *custom_data;
    LayoutClipElementConfig clip;
    LayoutBorderElementConfig border;
    void *user_data;
    i32 pointer_mode; // LAYOUT_POINTER_HIT, _NONE (not hit-tested) or _CONTROL
    u8 opacity_enabled;
    f32 opacity;
    u8 transform_enabled;
    LayoutVector2 scale;
    LayoutVector2 translation;
    LayoutMatrix2 matrix; // all zero means identity
    LayoutVector2 origin; // pivot as a fraction of the box; (0, 0) means the centre
    u8 skew_clamped;
    const LayoutClipShape *clip_shape;
};

struct LayoutTextElementConfig {
    void *user_data;
    LayoutColor text_color;
    u16 font_id;
    f32 font_size;
    f32 letter_spacing;
    f32 line_height; // 0: the measured height
    i32 wrap_mode;
    i32 text_alignment;
    u8 text_style[16]; // passed through to text commands
    u16 text_padding;
};

// Config records made from a declaration.
struct LayoutSharedElementConfig {
    LayoutColor background_color;
    LayoutCornerRadius corner_radius;
    void *user_data;
    f32 opacity;
    LayoutVector2 scale;
    LayoutVector2 translation;
    LayoutMatrix2 matrix;
    LayoutVector2 origin;
};

struct LayoutElementConfig {
    u32 type; // LAYOUT_CONFIG_*
    void *config;
};

struct LayoutRectangleRenderData {
    LayoutColor background_color;
    LayoutCornerRadius corner_radius;
};
struct LayoutBorderRenderData {
    LayoutColor color;
    LayoutCornerRadius corner_radius;
    LayoutBorderWidth width;
};
struct LayoutTextRenderData {
    LayoutStringSlice string_contents;
    LayoutColor text_color;
    u16 font_id;
    f32 font_size;
    f32 letter_spacing;
    f32 line_height;
    u8 truncated;
    u8 ellipsis_at_start;
    u8 text_style[16];
    u16 text_padding;
    LayoutBoundingBox element_box; // the whole text element
    f32 baseline; // the text's measured baseline
};
struct LayoutImageRenderData {
    LayoutColor background_color;
    LayoutCornerRadius corner_radius;
    void *image_data;
};
struct LayoutScissorRenderData {
    u8 horizontal, vertical;
};
struct LayoutCustomRenderData {
    LayoutColor background_color;
    LayoutCornerRadius corner_radius;
    void *custom_data;
};
union LayoutRenderData {
    LayoutRectangleRenderData rectangle;
    LayoutBorderRenderData border;
    LayoutTextRenderData text;
    LayoutImageRenderData image;
    LayoutScissorRenderData scissor;
    LayoutCustomRenderData custom;
};

struct LayoutRenderCommand {
    LayoutBoundingBox bounding_box; // layout space, before the transform
    LayoutRenderData render_data;
    void *user_data;
    u32 id;
    i16 z_index;
    f32 opacity;
    LayoutAffine transform;
    i32 clip_path_node; // 1-based, 0 none
    u32 command_type;
};

struct LayoutRenderCommandArray {
    i32 capacity;
    i32 length;
    LayoutRenderCommand *internal_array;
};

struct LayoutClipPathNode {
    LayoutVector2 points[8]; // layout space
    u32 point_count;
    u8 rounded_rect;
    f32 radii[4];
    i32 parent_node; // 1-based, 0 none
    LayoutAffine world_transform;
    LayoutAffine hit_inverse;
    u8 has_hit_inverse;
};
struct LayoutClipPathNodeArray {
    i32 length;
    LayoutClipPathNode *internal_array;
};

struct LayoutElementData {
    LayoutBoundingBox bounding_box;
    u8 found;
};

struct LayoutScrollContainerData {
    LayoutVector2 *scroll_position; // the caller may write it
    LayoutSize scroll_container_dimensions;
    LayoutDimensions content_dimensions;
    LayoutClipElementConfig config;
    u8 found;
};

struct LayoutContext;

// Fills *out with the width, height and baseline of the slice; returns out.
typedef LayoutDimensions *(*LayoutMeasureTextFunction)(LayoutDimensions *out, LayoutStringSlice *text,
                                                         LayoutTextElementConfig *config, void *user_data);

// --- context and memory ---
LayoutArena layout_create_arena_with_capacity_and_memory(u64 capacity, void *memory);
// Bytes the context and all its arrays need for the current counts (the current context's,
// else the defaults), plus 128 bytes of slack; saturates at the largest u32.
u32 layout_required_memory_size(void);
// Null when memory is null or the context record does not fit (the handler is not called).
// A context whose arrays did not fit reports error 1 and works with those arrays empty.
LayoutContext *layout_initialize(LayoutArena *arena, const LayoutDimensions *layout_dimensions,
                                  const LayoutErrorHandler *error_handler);
void layout_set_current_context(LayoutContext *context);
void layout_set_dimensions(LayoutDimensions dimensions);
// On a context: takes effect for the per-layout arrays from the next begin layout. With no
// context: the default element count, and twice it as the default word count.
void layout_set_max_element_count(i32 max_element_count);
void layout_set_max_measure_text_cache_word_count(i32 max_word_count);
// The function is global; the user data belongs to the current context (which must exist).
void layout_set_measure_text_function(LayoutMeasureTextFunction function, void *user_data);
void *layout_get_measure_text_user_data(void);

// --- a layout ---
void layout_begin(void);
// Sizes and places the tree and returns its commands, valid until the next begin layout.
LayoutRenderCommandArray layout_end(void);
// The command at index, or a shared zero command (error 7) when index is out of range.
LayoutRenderCommand *layout_render_command_array_get(LayoutRenderCommandArray *array, i32 index);
LayoutClipPathNodeArray layout_get_clip_path_nodes(void);

// --- declaring elements (balanced open/close pairs) ---
void layout_open_element(void);
void layout_configure_open_element(LayoutElementDeclaration declaration);
void layout_close_element(void);
// Copies config into this layout; a zero default when the store is full.
LayoutTextElementConfig *layout_store_text_element_config(const LayoutTextElementConfig *config);
// Adds a text element as the last child of the open element. The bytes must stay valid
// until the commands of this layout have been used.
void layout_open_text_element(LayoutString text, LayoutTextElementConfig *config);
// Empties the text-measure cache; from inside a measuring pass the reset waits for the next
// measurement after the pass.
void layout_clear_text_measure_cache(void);

// --- ids and queries ---
LayoutElementId layout_hash_string(LayoutString key, u32 offset, u32 seed);
LayoutElementId layout_hash_number(u32 offset, u32 seed);
// The element's box in the most recent layout that laid it out (before any transform).
LayoutElementData layout_get_element_data(LayoutElementId element_id);

// --- pointer, hover and scrolling (all answer about the previous layout) ---
void layout_set_pointer_state(LayoutVector2 position, bool is_pointer_down);
void layout_update_scroll_containers(bool enable_drag_scrolling, LayoutVector2 scroll_delta, f32 delta_time);
// The pointer's part of that update alone, for a layout built again within a frame: drags
// start, follow and end; no momentum, wheel or time passes.
void layout_update_scroll_drags(bool enable_drag_scrolling);
// A key of what lies under position in the last layout (the declared ids, names and aliases,
// the pointer would be over), leaving the pointer state as it is; equal keys mean the same
// named elements there. Call it between layouts.
u64 layout_pointer_over_key(LayoutVector2 position);
// The innermost named element under position in the topmost root it hits, with position in that
// element's box (its transform undone) in *local; 0 for none. Call it between layouts.
u32 layout_pointer_over_control(LayoutVector2 position, LayoutVector2 *local);
// Where the point local of element id's box stands in the last layout; false when the element
// was not laid out or its transform cannot be undone.
bool layout_control_point(u32 id, LayoutVector2 local, LayoutVector2 *out);
bool layout_pointer_over(LayoutElementId element_id);
bool layout_open_element_hovered(void);
// Marks the open element a control (LAYOUT_POINTER_CONTROL): it takes the pointer inside a note
// too, from the next layout's hit tests on. Nothing for a text or no open element.
void layout_mark_open_control(void);
// Whether a control lies under position in the last layout, as the pointer would reach it.
// Between layouts only: false within one.
bool layout_pointer_on_control(LayoutVector2 position);
LayoutVector2 layout_get_scroll_offset(void);
LayoutScrollContainerData layout_get_scroll_container_data(LayoutElementId element_id);

// Builds a LayoutString over a string literal.
#define LAYOUT_STRING(literal) (LayoutString{1, (i32)(sizeof(literal) - 1), (literal)})
