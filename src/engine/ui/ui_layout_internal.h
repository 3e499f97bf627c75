// ui_layout_internal.h: the layout context and the records shared by the engine's files
// (tree and memory, declarations and text, the pass, the walk, the pointer). Not for callers
// outside the engine; tests read it to check capacities and internal state.
#pragma once

#include "engine/ui/ui_layout.h"

static const f32 LAYOUT_EPSILON = 0.01f;
// Element config slots per element: a declaration attaches up to seven configs, a text element
// one, and most elements one or two.
static const i32 LAYOUT_CONFIGS_PER_ELEMENT = 4;

// Fixed-capacity array inside the context's arena; items is null when its allocation failed
// (capacity 0 then, so every check fails and nothing is touched).
template <typename T> struct Layout__Array {
    i32 capacity;
    i32 length;
    T *items;
};

// An element's configs: contiguous in the context's config array.
struct Layout__ElementConfigSlice {
    i32 length;
    Layout_ElementConfig *internalArray;
};

struct Layout__WrappedTextLine {
    Layout_Dimensions dimensions;
    Layout_String line;
    u8 truncated;
    u8 ellipsisAtStart;
};

struct Layout__TextElementData {
    Layout_String text;
    Layout_Dimensions preferredDimensions; // unwrapped width, measured height, baseline
    i32 elementIndex;
    struct {
        i32 length;
        Layout__WrappedTextLine *internalArray;
    } wrappedLines;
    u8 containsNewlines; // from the measurement, so the pass looks the words up only to wrap
    i32 measureEntry; // the cache entry measured at declaration, valid while measureEpoch holds
    u32 measureEpoch;
};

struct Layout_LayoutElement {
    union {
        i32 *children; // first child index in the final children array
        Layout__TextElementData *textElementData; // text elements
    };
    i32 childCount; // wide enough for any element cap, so no count wraps
    Layout_Dimensions dimensions;
    Layout_Dimensions minDimensions;
    i32 clipStackDepth; // open-clip stack length at open; closing returns the stack to it
    Layout_LayoutConfig *layoutConfig;
    Layout__ElementConfigSlice elementConfigs;
    u32 id;
    i32 pointerMode;
    f32 baseline;
    f32 flowX, flowY; // offset inside a wrap-direction parent's content box
    const Layout_ClipShape *clipShape;
    u16 configTypes; // bit (1 << type) per attached config kind, so absent kinds cost no scan
    i32 hashMapIndex; // 1-based entry in the element map this layout, 0 when none
};

struct Layout_LayoutElementHashMapItem {
    Layout_BoundingBox boundingBox;
    Layout_ElementId elementId;
    Layout_Affine worldTransform;
    Layout_Affine hitInverse;
    u8 hasHitInverse;
    u8 hitInverseSingular;
    i32 clipPathNode;
    u32 clipPathNodeGeneration;
    Layout_LayoutElement *layoutElement;
    i32 nextIndex;
    u32 generation;
    u32 idAlias;
};

struct Layout__MeasureTextCacheItem {
    Layout_Dimensions unwrappedDimensions;
    i32 measuredWordsStartIndex;
    f32 minWidth;
    u8 containsNewlines;
    u32 id;
    i32 nextIndex; // 0 ends a chain
    u32 generation;
};

struct Layout__MeasuredWord {
    i32 startOffset;
    i32 length; // includes a trailing space
    f32 width;
    i32 next; // -1 ends
};

struct Layout__ScrollContainerDataInternal {
    Layout_LayoutElement *layoutElement;
    Layout_BoundingBox boundingBox;
    Layout_Dimensions contentSize;
    Layout_Vector2 scrollOrigin;
    Layout_Vector2 pointerOrigin;
    Layout_Vector2 scrollMomentum;
    Layout_Vector2 scrollPosition;
    f32 momentumTime;
    u32 elementId;
    u8 openThisFrame;
    u8 pointerScrollActive;
};

struct Layout__LayoutElementTreeNode {
    Layout_LayoutElement *layoutElement;
    Layout_Vector2 position; // top-left before margins
    Layout_Vector2 nextChildOffset;
    f32 opacity;
    Layout_Affine worldTransform;
    Layout_Affine hitTransform;
    i32 clipPathNode;
};

struct Layout__LayoutElementTreeRoot {
    i32 layoutElementIndex;
    u32 parentId;
    u32 clipElementId;
    i16 zIndex;
    Layout_Vector2 pointerOffset;
    f32 opacity;
};

struct Layout_PointerData {
    Layout_Vector2 position;
    i32 state;
};

struct Layout_Context {
    i32 maxElementCount;
    i32 maxMeasureTextCacheWordCount;
    Layout_ErrorHandler errorHandler;
    // Warnings reported once per layout; cleared at every begin layout.
    u8 elementsExceeded;
    u8 renderCommandsExceeded;
    u8 textMeasurementCapacityExceeded;
    u8 measureFunctionMissing;
    u8 configsExceeded;
    // Reported once per context, so a bad size in a HUD does not log every frame.
    u8 invalidSizeReported;
    // This layout met a NaN or infinite size in a declaration or a box in its walk, drawn or
    // not: reported with the replaced command sizes.
    u8 invalidSizeSeen;
    Layout_PointerData pointerInfo;
    Layout_Dimensions layoutDimensions;
    u32 generation;
    u64 arenaResetOffset;
    void *measureTextUserData;
    Layout_Arena internalArena;
    // Persistent arrays.
    Layout__Array<Layout__ScrollContainerDataInternal> scrollContainerDatas;
    Layout__Array<Layout_LayoutElementHashMapItem> layoutElementsHashMapInternal;
    Layout__Array<i32> layoutElementsHashMap;
    Layout__Array<Layout__MeasureTextCacheItem> measureTextHashMapInternal;
    Layout__Array<i32> measureTextHashMapInternalFreeList;
    Layout__Array<i32> measuredWordsFreeList;
    Layout__Array<i32> measureTextHashMap;
    Layout__Array<Layout__MeasuredWord> measuredWords;
    Layout__Array<Layout_ElementId> pointerOverIds;
    // Per-layout arrays.
    Layout__Array<i32> layoutElementChildrenBuffer;
    Layout__Array<Layout_LayoutElement> layoutElements;
    Layout__Array<Layout_LayoutConfig> layoutConfigs;
    Layout__Array<Layout_ElementConfig> elementConfigs;
    Layout__Array<Layout_TextElementConfig> textElementConfigs;
    Layout__Array<f32> aspectRatioConfigs;
    Layout__Array<void *> imageConfigs;
    Layout__Array<Layout_FloatingElementConfig> floatingConfigs;
    Layout__Array<Layout_ClipElementConfig> clipConfigs;
    Layout__Array<void *> customConfigs;
    Layout__Array<Layout_BorderElementConfig> borderConfigs;
    Layout__Array<Layout_SharedElementConfig> sharedConfigs;
    Layout__Array<Layout__WrappedTextLine> wrappedTextLines;
    Layout__Array<Layout__LayoutElementTreeNode> treeNodeStack;
    Layout__Array<Layout__LayoutElementTreeRoot> layoutElementTreeRoots;
    Layout__Array<i32> layoutElementChildren;
    Layout__Array<i32> openLayoutElementStack;
    Layout__Array<Layout__TextElementData> textElementData;
    Layout__Array<i32> aspectRatioElementIndexes;
    Layout__Array<Layout_RenderCommand> renderCommands;
    Layout__Array<Layout__ClipPathNode> clipPathNodes;
    Layout__Array<bool> treeNodeVisited;
    Layout__Array<i32> openClipElementStack;
    Layout__Array<i32> layoutElementClipElementIds;
    // Text-measure cache state.
    u8 measuringText;
    u8 measureCacheResetPending;
    u32 measureCacheEpoch; // counts cache resets: an entry index taken before one is stale
};

// --- globals and errors (ui_layout.cpp) ---
extern Layout_Context *Layout__currentContext;
extern Layout_MeasureTextFunction Layout__measureTextFunction;

void Layout__ReportError(Layout_Context *context, i32 type, Layout_String text,
                         const Layout_ElementId *elementId = nullptr,
                         const Layout_ElementId *previousElementId = nullptr);
void Layout__ReportInternalError(Layout_Context *context);

extern const Layout_String LAYOUT__TEXT_MEASURE_MISSING;
extern const Layout_String LAYOUT__TEXT_ELEMENTS_EXCEEDED;
extern const Layout_String LAYOUT__TEXT_COMMANDS_EXCEEDED;
extern const Layout_String LAYOUT__TEXT_MEASURE_ENTRIES_EXCEEDED;
extern const Layout_String LAYOUT__TEXT_CLIP_NODES_EXCEEDED;
extern const Layout_String LAYOUT__TEXT_WORDS_EXCEEDED;
extern const Layout_String LAYOUT__TEXT_FLOATING_PARENT;
extern const Layout_String LAYOUT__TEXT_PERCENT;
extern const Layout_String LAYOUT__TEXT_SKEW;
extern const Layout_String LAYOUT__TEXT_CONFIGS_EXCEEDED;
extern const Layout_String LAYOUT__TEXT_INVALID_SIZE;

// --- array primitives ---
// NaN and infinite values have every exponent bit set.
inline bool Layout__NotFinite(f32 v)
{
    u32 bits;
    __builtin_memcpy(&bits, &v, sizeof bits);
    return (bits & 0x7F800000u) == 0x7F800000u;
}

inline bool Layout__CheckIndex(i32 index, i32 length)
{
    return index >= 0 && index < length;
}
inline bool Layout__CheckCapacity(i32 length, i32 capacity)
{
    return length >= 0 && length < capacity;
}

// A zero record handed out when a read fails its check or a store is full. It is zeroed again
// at every hand-out, so a stray write through it never reaches a later reader.
template <typename T> T *Layout__DefaultAddress()
{
    static T value;
    return &value;
}
template <typename T> T *Layout__ZeroDefault()
{
    T *value = Layout__DefaultAddress<T>();
    *value = T{};
    return value;
}

template <typename T> T *Layout__ArrayGet(Layout__Array<T> *array, i32 index)
{
    if (__builtin_expect(Layout__CheckIndex(index, array->length), 1))
        return &array->items[index];
    Layout__ReportInternalError(Layout__currentContext);
    return Layout__ZeroDefault<T>();
}

// Null when the array is full, after full(context) has reported it.
template <typename T>
T *Layout__ArrayAppend(Layout__Array<T> *array, const T &item, void (*full)(Layout_Context *context))
{
    if (__builtin_expect(Layout__CheckCapacity(array->length, array->capacity), 1)) {
        array->items[array->length] = item;
        return &array->items[array->length++];
    }
    full(Layout__currentContext);
    return nullptr;
}

// Null when the array is full (error 7).
template <typename T> T *Layout__ArrayAdd(Layout__Array<T> *array, const T &item)
{
    return Layout__ArrayAppend(array, item, Layout__ReportInternalError);
}

// Config records have stores of their own: a full store reports the capacity error once per
// layout and returns null, and the caller leaves the config off the element.
void Layout__ReportConfigsExceeded(Layout_Context *context);
template <typename T> T *Layout__StoreConfig(Layout__Array<T> *array, const T &item)
{
    return Layout__ArrayAppend(array, item, Layout__ReportConfigsExceeded);
}

inline void Layout__Int32ArrayAdd(Layout__Array<i32> *array, i32 value)
{
    Layout__ArrayAdd(array, value);
}
inline i32 Layout__Int32ArrayGet(Layout__Array<i32> *array, i32 index)
{
    return *Layout__ArrayGet(array, index);
}
void Layout__Int32ArraySet(Layout__Array<i32> *array, i32 index, i32 value);
// Removes and returns the last entry (0 when empty).
i32 Layout__Int32ArrayPop(Layout__Array<i32> *array);

// --- tree, ids and the element map (ui_layout.cpp) ---
Layout_LayoutElement *Layout__GetOpenLayoutElement(void);
// False (and the elements-exceeded flag set) when no element may be added to this layout.
bool Layout__ElementRoomLeft(Layout_Context *context);
// The id on top of the open-clip stack, 0 when it is empty.
i32 Layout__OpenClipElementId(Layout_Context *context);
i32 Layout__ElementIndex(Layout_Context *context, const Layout_LayoutElement *element);
Layout_ElementId Layout__AssignAnonymousId(Layout_LayoutElement *element);
Layout_LayoutElementHashMapItem *Layout__AddHashMapItem(Layout_ElementId elementId, Layout_LayoutElement *element,
                                                        u32 idAlias);
// The default entry (not in the map) when absent.
Layout_LayoutElementHashMapItem *Layout__FindElementById(u32 id);
Layout_LayoutElementHashMapItem *Layout__GetHashMapItemByIndex(i32 index);
bool Layout__IsDefaultHashMapItem(const Layout_LayoutElementHashMapItem *item);
// The element's first config of that type, or null.
inline void *Layout__FindElementConfig(const Layout_LayoutElement *element, u32 type)
{
    if (!(element->configTypes & (1u << type)))
        return nullptr;
    for (i32 i = 0; i < element->elementConfigs.length; i++) {
        if (element->elementConfigs.internalArray[i].type == type)
            return element->elementConfigs.internalArray[i].config;
    }
    return nullptr;
}
// A text element's only config is its text config; declarations never attach one.
inline bool Layout__ElementIsText(const Layout_LayoutElement *element)
{
    return (element->configTypes & (1u << LAYOUT_CONFIG_TEXT)) != 0;
}
void Layout__UpdateAspectRatioBox(Layout_LayoutElement *element);

// --- declarations and text (ui_layout_text.cpp) ---
void Layout__ApplyElementDeclaration(const Layout_ElementDeclaration *declaration);
Layout__MeasureTextCacheItem *Layout__MeasureTextCached(const Layout_String *text, Layout_TextElementConfig *config);
Layout__MeasuredWord *Layout__AddMeasuredWord(Layout__MeasuredWord word, Layout__MeasuredWord *previousWord);
u64 Layout__HashStringContents(const char *chars, i32 length);
f32 Layout__MeasureEllipsis(Layout_TextElementConfig *config);
// Measures text[start, start + length) with the measure function (no cache).
Layout_Dimensions Layout__MeasureSlice(const Layout_String *text, i32 start, i32 length,
                                       Layout_TextElementConfig *config);
Layout_SharedElementConfig *Layout__StoreSharedElementConfig(const Layout_SharedElementConfig *config);
// Appends {type, config} to the open element's configs; false (nothing attached) when config is
// null or the config slots are full.
bool Layout__AttachElementConfig(void *config, u32 type);
// The shared config with opacity 1, scale 1 and the identity matrix.
const Layout_SharedElementConfig *Layout__DefaultSharedConfig(void);

// --- the pass (ui_layout_pass.cpp) and the final walk (ui_layout_walk.cpp) ---
void Layout__CalculateFinalLayout(void);
void Layout__SizeContainersAlongAxis(bool xAxis);
void Layout__FinalWalk(void);
void Layout__AddRenderCommand(const Layout_RenderCommand *command);
Layout_BoundingBox Layout__ComputeClipRect(u32 clipElementId);
bool Layout__PointInClipPath(Layout_Vector2 point, const Layout_Vector2 *points, u32 pointCount);
Layout_Affine Layout__AffineMultiply(const Layout_Affine &a, const Layout_Affine &b);
Layout_Affine Layout__AffineInverse(const Layout_Affine &m, bool *ok);
Layout_Vector2 Layout__AffineApply(const Layout_Affine &m, Layout_Vector2 p);
void Layout__ComputeElementTransform(const Layout_LayoutElement *element, f32 x, f32 y, f32 w, f32 h,
                                     Layout_Affine *full, Layout_Affine *linear);
f32 Layout__FitFloatingAxis(f32 position, f32 size, f32 gap, f32 anchor, f32 scale, f32 translation, f32 limit);

static const Layout_Affine LAYOUT__IDENTITY = {1, 0, 0, 1, 0, 0};
bool Layout__AffineIsIdentity(const Layout_Affine &m);

// --- pointer (ui_layout_pointer.cpp) ---
void Layout__UpdatePointerOver(Layout_Vector2 position, bool record);
void Layout__ScrollElastic(f32 *position, f32 *momentum, f32 minimum);
void Layout__RemoveScrollContainer(i32 index);
