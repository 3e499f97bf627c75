// ui_layout.h: the immediate-mode layout engine under the UI. Each frame the caller begins a
// layout, opens, configures and closes elements in a tree, adds text elements, and ends the
// layout; the engine sizes and places the tree and returns a flat list of render commands
// (rectangles, borders, text lines, images, scissors, custom items) and clip-path nodes.
// Element boxes, transforms and scroll state survive in the context from layout to layout,
// so hover tests and element queries always describe the previous layout.
//
// Memory: one caller-owned block, sized by Layout_RequiredMemorySize; nothing is allocated
// after Layout_Initialize, and every capacity is fixed by the element count N and the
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

// Element sizing per axis (Layout_SizingAxis.type).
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
// Pointer phases, advanced once per Layout_SetPointerState.
enum : i32 {
    LAYOUT_POINTER_PRESSED_THIS_FRAME = 0,
    LAYOUT_POINTER_PRESSED = 1,
    LAYOUT_POINTER_RELEASED_THIS_FRAME = 2,
    LAYOUT_POINTER_RELEASED = 3,
};
// Element config kinds (Layout_ElementConfig.type).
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

struct Layout_String {
    u8 isStaticallyAllocated;
    i32 length; // bytes
    const char *chars; // UTF-8, not terminated
};

// A piece of a text handed to the measure function; baseChars is the whole text.
struct Layout_StringSlice {
    i32 length;
    const char *chars;
    const char *baseChars;
};

// baseline: distance from the top of a line to its baseline where one is known, else 0.
struct Layout_Dimensions {
    f32 width, height, baseline;
};
struct Layout_Vector2 {
    f32 x, y;
};
struct Layout_Size {
    f32 width, height;
};
struct Layout_BoundingBox {
    f32 x, y, width, height;
};
struct Layout_Color {
    f32 r, g, b, a; // 0..255
};
struct Layout_CornerRadius {
    f32 topLeft, topRight, bottomLeft, bottomRight;
};
// Maps (x, y) to (a x + c y + tx, b x + d y + ty).
struct Layout_Affine {
    f32 a, b, c, d, tx, ty;
};
struct Layout_Matrix2 {
    f32 a, b, c, d; // columns (a, b) and (c, d)
};

struct Layout_Arena {
    u64 nextAllocation; // byte offset from memory
    u64 capacity;
    char *memory;
};

struct Layout_ElementId {
    u32 id; // 0 names no element
    u32 offset;
    u32 baseId;
    Layout_String stringId;
};

struct Layout_ErrorData {
    i32 errorType;
    Layout_String errorText;
    void *userData;
    Layout_ElementId elementId;
    Layout_ElementId previousElementId;
    const char *sourceFile;
    const char *previousSourceFile;
    i32 sourceLine;
    i32 previousSourceLine;
};

struct Layout_ErrorHandler {
    void (*errorHandlerFunction)(Layout_ErrorData *error);
    void *userData;
};

// Axis sizing: type FIT, GROW, PERCENT (fraction 0..1 in min) or FIXED (min = max = size).
// A max of 0 means unbounded.
struct Layout_SizingAxis {
    f32 min;
    f32 max;
    i32 type;
};
struct Layout_Sizing {
    Layout_SizingAxis width, height;
};
struct Layout_Padding {
    f32 left, right, top, bottom;
};
struct Layout_ChildAlignment {
    i32 x, y;
};
struct Layout_Margin {
    u16 left, right, top, bottom;
};

struct Layout_LayoutConfig {
    Layout_Sizing sizing;
    Layout_Padding padding;
    u16 childGap;
    Layout_ChildAlignment childAlignment;
    i32 layoutDirection;
    Layout_Margin margin;
};

struct Layout_FloatingAttachPoints {
    i32 element; // column x 3 + row: columns left, center, right; rows top, center, bottom
    i32 parent;
};
struct Layout_FloatingElementConfig {
    Layout_Vector2 offset;
    Layout_Dimensions expand; // drawn this much larger on each side; baseline unused
    u32 parentId;
    i16 zIndex;
    Layout_FloatingAttachPoints attachPoints;
    i32 pointerCaptureMode; // LAYOUT_POINTER_CAPTURE hides lower roots from the pointer
    i32 attachTo;
    i32 clipTo; // non-zero: clipped like the attached parent
    i32 constrainToLayout; // 1: kept inside the layout area
};

struct Layout_ClipElementConfig {
    u8 horizontal, vertical;
    u8 noScrollHorizontal, noScrollVertical;
    Layout_Vector2 childOffset; // scroll offset of the children
};

struct Layout_BorderWidth {
    f32 left, right, top, bottom, betweenChildren;
};
struct Layout_BorderElementConfig {
    Layout_Color color;
    Layout_BorderWidth width;
    u8 overlay; // 1: the widths do not add to the padding
};

// Points are fractions of the element's box plus pixel offsets; kept by pointer.
struct Layout_ClipShape {
    u32 pointCount; // up to 8; fewer than 3 makes no clip path
    Layout_Vector2 points[8];
    Layout_Vector2 pointOffsets[8];
    f32 radii[4];
};

struct Layout_ElementDeclaration {
    Layout_ElementId id; // id 0: the element gets an anonymous id
    Layout_LayoutConfig layout;
    Layout_Color backgroundColor; // a rectangle is drawn when a > 0
    Layout_CornerRadius cornerRadius;
    f32 aspectRatio; // width / height, used when > 0
    void *imageData;
    Layout_FloatingElementConfig floating; // floating when attachTo is not 0
    void *customData;
    Layout_ClipElementConfig clip;
    Layout_BorderElementConfig border;
    void *userData;
    i32 pointerMode; // 1: not hit-tested
    u8 opacityEnabled;
    f32 opacity;
    u8 transformEnabled;
    Layout_Vector2 scale;
    Layout_Vector2 translation;
    Layout_Matrix2 matrix; // all zero means identity
    Layout_Vector2 origin; // pivot as a fraction of the box; (0, 0) means the centre
    u8 skewClamped;
    const Layout_ClipShape *clipShape;
};

struct Layout_TextElementConfig {
    void *userData;
    Layout_Color textColor;
    u16 fontId;
    f32 fontSize;
    f32 letterSpacing;
    f32 lineHeight; // 0: the measured height
    i32 wrapMode;
    i32 textAlignment;
    u8 textStyle[16]; // passed through to text commands
    u16 textPadding;
};

// Config records made from a declaration.
struct Layout_SharedElementConfig {
    Layout_Color backgroundColor;
    Layout_CornerRadius cornerRadius;
    void *userData;
    f32 opacity;
    Layout_Vector2 scale;
    Layout_Vector2 translation;
    Layout_Matrix2 matrix;
    Layout_Vector2 origin;
};

struct Layout_ElementConfig {
    u32 type; // LAYOUT_CONFIG_*
    void *config;
};

struct Layout_RectangleRenderData {
    Layout_Color backgroundColor;
    Layout_CornerRadius cornerRadius;
};
struct Layout_BorderRenderData {
    Layout_Color color;
    Layout_CornerRadius cornerRadius;
    Layout_BorderWidth width;
};
struct Layout_TextRenderData {
    Layout_StringSlice stringContents;
    Layout_Color textColor;
    u16 fontId;
    f32 fontSize;
    f32 letterSpacing;
    f32 lineHeight;
    u8 truncated;
    u8 ellipsisAtStart;
    u8 textStyle[16];
    u16 textPadding;
    Layout_BoundingBox elementBox; // the whole text element
    f32 baseline; // the text's measured baseline
};
struct Layout_ImageRenderData {
    Layout_Color backgroundColor;
    Layout_CornerRadius cornerRadius;
    void *imageData;
};
struct Layout_ScissorRenderData {
    u8 horizontal, vertical;
};
struct Layout_CustomRenderData {
    Layout_Color backgroundColor;
    Layout_CornerRadius cornerRadius;
    void *customData;
};
union Layout_RenderData {
    Layout_RectangleRenderData rectangle;
    Layout_BorderRenderData border;
    Layout_TextRenderData text;
    Layout_ImageRenderData image;
    Layout_ScissorRenderData scissor;
    Layout_CustomRenderData custom;
};

struct Layout_RenderCommand {
    Layout_BoundingBox boundingBox; // layout space, before the transform
    Layout_RenderData renderData;
    void *userData;
    u32 id;
    i16 zIndex;
    f32 opacity;
    Layout_Affine transform;
    i32 clipPathNode; // 1-based, 0 none
    u32 commandType;
};

struct Layout_RenderCommandArray {
    i32 capacity;
    i32 length;
    Layout_RenderCommand *internalArray;
};

struct Layout__ClipPathNode {
    Layout_Vector2 points[8]; // layout space
    u32 pointCount;
    u8 roundedRect;
    f32 radii[4];
    i32 parentNode; // 1-based, 0 none
    Layout_Affine worldTransform;
    Layout_Affine hitInverse;
    u8 hasHitInverse;
};
struct Layout_ClipPathNodeArray {
    i32 length;
    Layout__ClipPathNode *internalArray;
};

struct Layout_ElementData {
    Layout_BoundingBox boundingBox;
    u8 found;
};

struct Layout_ScrollContainerData {
    Layout_Vector2 *scrollPosition; // the caller may write it
    Layout_Size scrollContainerDimensions;
    Layout_Dimensions contentDimensions;
    Layout_ClipElementConfig config;
    u8 found;
};

struct Layout_Context;

// Fills *out with the width, height and baseline of the slice; returns out.
typedef Layout_Dimensions *(*Layout_MeasureTextFunction)(Layout_Dimensions *out, Layout_StringSlice *text,
                                                         Layout_TextElementConfig *config, void *userData);

// --- context and memory ---
Layout_Arena Layout_CreateArenaWithCapacityAndMemory(u64 capacity, void *memory);
// Bytes the context and all its arrays need for the current counts (the current context's,
// else the defaults), plus 128 bytes of slack; saturates at the largest u32.
u32 Layout_RequiredMemorySize(void);
// Null when memory is null or the context record does not fit (the handler is not called).
// A context whose arrays did not fit reports error 1 and works with those arrays empty.
Layout_Context *Layout_Initialize(Layout_Arena *arena, const Layout_Dimensions *layoutDimensions,
                                  const Layout_ErrorHandler *errorHandler);
void Layout_SetCurrentContext(Layout_Context *context);
void Layout_SetLayoutDimensions(Layout_Dimensions dimensions);
// On a context: takes effect for the per-layout arrays from the next begin layout. With no
// context: the default element count, and twice it as the default word count.
void Layout_SetMaxElementCount(i32 maxElementCount);
void Layout_SetMaxMeasureTextCacheWordCount(i32 maxWordCount);
// The function is global; the user data belongs to the current context (which must exist).
void Layout_SetMeasureTextFunction(Layout_MeasureTextFunction function, void *userData);
void *Layout_GetMeasureTextUserData(void);

// --- a layout ---
void Layout_BeginLayout(void);
// Sizes and places the tree and returns its commands, valid until the next begin layout.
Layout_RenderCommandArray Layout_EndLayout(void);
// The command at index, or a shared zero command (error 7) when index is out of range.
Layout_RenderCommand *Layout_RenderCommandArray_Get(Layout_RenderCommandArray *array, i32 index);
Layout_ClipPathNodeArray Layout_GetClipPathNodes(void);

// --- declaring elements (balanced open/close pairs) ---
void Layout__OpenElement(void);
void Layout__ConfigureOpenElement(Layout_ElementDeclaration declaration);
void Layout__CloseElement(void);
// Copies config into this layout; a zero default when the store is full.
Layout_TextElementConfig *Layout__StoreTextElementConfig(const Layout_TextElementConfig *config);
// Adds a text element as the last child of the open element. The bytes must stay valid
// until the commands of this layout have been used.
void Layout__OpenTextElement(Layout_String text, Layout_TextElementConfig *config);
// Empties the text-measure cache; from inside a measuring pass the reset waits for the next
// measurement after the pass.
void Layout_ClearTextMeasureCache(void);

// --- ids and queries ---
Layout_ElementId Layout__HashString(Layout_String key, u32 offset, u32 seed);
Layout_ElementId Layout__HashNumber(u32 offset, u32 seed);
// The element's box in the most recent layout that laid it out (before any transform).
Layout_ElementData Layout_GetElementData(Layout_ElementId elementId);

// --- pointer, hover and scrolling (all answer about the previous layout) ---
void Layout_SetPointerState(Layout_Vector2 position, bool isPointerDown);
void Layout_UpdateScrollContainers(bool enableDragScrolling, Layout_Vector2 scrollDelta, f32 deltaTime);
bool Layout_PointerOver(Layout_ElementId elementId);
bool Layout_OpenElementHovered(void);
Layout_Vector2 Layout_GetScrollOffset(void);
Layout_ScrollContainerData Layout_GetScrollContainerData(Layout_ElementId elementId);

// Builds a Layout_String over a string literal.
#define LAYOUT_STRING(literal) (Layout_String{1, (i32)(sizeof(literal) - 1), (literal)})
