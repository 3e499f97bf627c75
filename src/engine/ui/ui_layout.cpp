// ui_layout.cpp: the layout context, its arena and arrays, the element tree (open, close and
// the bottom-up size of a closed element), the start and end of a layout, error reports, and
// element ids with the element map that carries boxes from one layout to the next.
#include "engine/ui/ui_layout_internal.h"

#include <float.h>
#include <stdint.h>
#include <string.h>

#define LAYOUT__TEXT(literal) {1, (i32)(sizeof(literal) - 1), literal}

const Layout_String LAYOUT__TEXT_MEASURE_MISSING = LAYOUT__TEXT(
    "Layout's internal MeasureText function is null. You may have forgotten to call "
    "Layout_SetMeasureTextFunction(), or passed a NULL function pointer by mistake.");
static const Layout_String LAYOUT__TEXT_ARENA = LAYOUT__TEXT(
    "Layout attempted to allocate memory in its arena, but ran out of capacity. Try increasing the "
    "capacity of the arena passed to Layout_Initialize()");
const Layout_String LAYOUT__TEXT_ELEMENTS_EXCEEDED =
    LAYOUT__TEXT("Layout Error: Layout elements exceeded Layout__maxElementCount");
const Layout_String LAYOUT__TEXT_COMMANDS_EXCEEDED = LAYOUT__TEXT(
    "Layout ran out of capacity while attempting to create render commands. This is usually caused "
    "by a large amount of wrapping text elements while close to the max element capacity. Try using "
    "Layout_SetMaxElementCount() with a higher value.");
const Layout_String LAYOUT__TEXT_MEASURE_ENTRIES_EXCEEDED =
    LAYOUT__TEXT("Layout ran out of capacity while attempting to measure text elements. Try using "
                 "Layout_SetMaxElementCount() with a higher value.");
const Layout_String LAYOUT__TEXT_CLIP_NODES_EXCEEDED =
    LAYOUT__TEXT("Layout ran out of clip-path nodes; the element is drawn unclipped.");
const Layout_String LAYOUT__TEXT_WORDS_EXCEEDED = LAYOUT__TEXT(
    "Layout has run out of space in it's internal text measurement cache. Try using "
    "Layout_SetMaxMeasureTextCacheWordCount() (default 16384, with 1 unit storing 1 measured word).");
static const Layout_String LAYOUT__TEXT_DUPLICATE_ID =
    LAYOUT__TEXT("An element with this ID was already previously declared during this layout.");
const Layout_String LAYOUT__TEXT_FLOATING_PARENT = LAYOUT__TEXT(
    "A floating element was declared with a parentId, but no element with that ID was found.");
const Layout_String LAYOUT__TEXT_PERCENT = LAYOUT__TEXT(
    "An element was configured with LAYOUT_SIZING_PERCENT, but the provided percentage value was "
    "over 1.0. Layout expects a value between 0 and 1, i.e. 20% is 0.2.");
static const Layout_String LAYOUT__TEXT_INTERNAL = LAYOUT__TEXT(
    "Layout attempted to make an out of bounds array access. This is an internal error and is "
    "likely a bug.");
const Layout_String LAYOUT__TEXT_SKEW = LAYOUT__TEXT("A skew of 90 degrees or more was clamped to 89.9.");
const Layout_String LAYOUT__TEXT_CONFIGS_EXCEEDED =
    LAYOUT__TEXT("Layout ran out of capacity while attempting to store element configs; the configs that did "
                 "not fit are left off their elements. Try using Layout_SetMaxElementCount() with a higher value.");
const Layout_String LAYOUT__TEXT_INVALID_SIZE =
    LAYOUT__TEXT("Layout replaced a NaN, infinite or negative size or position in its render commands: NaN and "
                 "negative sizes and NaN positions became 0, infinite ones the largest finite value.");

Layout_Context *Layout__currentContext = nullptr;
Layout_MeasureTextFunction Layout__measureTextFunction = nullptr;
static i32 Layout__defaultMaxElementCount = LAYOUT_DEFAULT_MAX_ELEMENT_COUNT;
static i32 Layout__defaultMaxWordCount = LAYOUT_DEFAULT_MAX_WORD_COUNT;

// ---------------------------------------------------------------------------------------------
// Errors and array primitives

void Layout__ReportError(Layout_Context *context, i32 type, Layout_String text, const Layout_ElementId *elementId,
                         const Layout_ElementId *previousElementId)
{
    if (!context || !context->errorHandler.errorHandlerFunction)
        return;
    Layout_ErrorData data{};
    data.errorType = type;
    data.errorText = text;
    data.userData = context->errorHandler.userData;
    if (elementId)
        data.elementId = *elementId;
    if (previousElementId)
        data.previousElementId = *previousElementId;
    context->errorHandler.errorHandlerFunction(&data);
}

void Layout__ReportInternalError(Layout_Context *context)
{
    Layout__ReportError(context, LAYOUT_ERROR_INTERNAL, LAYOUT__TEXT_INTERNAL);
}

void Layout__ReportConfigsExceeded(Layout_Context *context)
{
    if (!context || context->configsExceeded)
        return;
    context->configsExceeded = 1;
    Layout__ReportError(context, LAYOUT_ERROR_CAPACITY_EXCEEDED, LAYOUT__TEXT_CONFIGS_EXCEEDED);
}

void Layout__Int32ArraySet(Layout__Array<i32> *array, i32 index, i32 value)
{
    if (!Layout__CheckIndex(index, array->capacity)) {
        Layout__ReportInternalError(Layout__currentContext);
        return;
    }
    array->items[index] = value;
    if (array->length < index + 1)
        array->length = index + 1;
}

i32 Layout__Int32ArrayPop(Layout__Array<i32> *array)
{
    if (array->length <= 0) {
        Layout__ReportInternalError(Layout__currentContext);
        return 0;
    }
    return array->items[--array->length];
}

// ---------------------------------------------------------------------------------------------
// Arena and arrays

// Every array starts a full 64 bytes past the previous end rounded down to 64. Sizes are
// 64-bit so a huge count fails the capacity check instead of wrapping past it.
static bool Layout__ArenaAllocate(Layout_Context *context, i64 count, u64 itemSize, Layout_Arena *arena, u64 *offsetOut)
{
    u64 offset = (arena->nextAllocation & ~(u64)63) + 64;
    u64 bytes = count > 0 ? (u64)count * itemSize : 0;
    u64 end = offset + bytes;
    if (end < offset || end > arena->capacity) {
        Layout__ReportError(context, LAYOUT_ERROR_ARENA_CAPACITY_EXCEEDED, LAYOUT__TEXT_ARENA);
        return false;
    }
    arena->nextAllocation = end;
    *offsetOut = offset;
    return true;
}

// dry: only advance the offsets (the size computation); the arena has no memory then.
template <typename T>
static void Layout__AllocateArray(Layout_Context *context, Layout__Array<T> *array, i32 capacity, bool dry)
{
    array->length = 0;
    u64 offset = 0;
    if (capacity < 0)
        capacity = 0;
    if (!Layout__ArenaAllocate(context, capacity, sizeof(T), &context->internalArena, &offset)) {
        array->capacity = 0;
        array->items = nullptr;
        return;
    }
    array->capacity = capacity;
    array->items = dry ? nullptr : (T *)(context->internalArena.memory + offset);
}

static void Layout__AllocatePersistentArrays(Layout_Context *c, bool dry)
{
    i32 n = c->maxElementCount;
    i32 w = c->maxMeasureTextCacheWordCount;
    Layout__AllocateArray(c, &c->scrollContainerDatas, n, dry);
    Layout__AllocateArray(c, &c->layoutElementsHashMapInternal, n, dry);
    Layout__AllocateArray(c, &c->layoutElementsHashMap, n, dry);
    Layout__AllocateArray(c, &c->measureTextHashMapInternal, n, dry);
    Layout__AllocateArray(c, &c->measureTextHashMapInternalFreeList, n, dry);
    Layout__AllocateArray(c, &c->measuredWordsFreeList, w, dry);
    Layout__AllocateArray(c, &c->measureTextHashMap, n, dry);
    Layout__AllocateArray(c, &c->measuredWords, w, dry);
    Layout__AllocateArray(c, &c->pointerOverIds, n, dry);
}

static void Layout__AllocatePerLayoutArrays(Layout_Context *c, bool dry)
{
    i32 n = c->maxElementCount;
    Layout__AllocateArray(c, &c->layoutElementChildrenBuffer, n, dry);
    Layout__AllocateArray(c, &c->layoutElements, n, dry);
    Layout__AllocateArray(c, &c->layoutConfigs, n, dry);
    i64 configSlots = (i64)n * LAYOUT_CONFIGS_PER_ELEMENT;
    Layout__AllocateArray(c, &c->elementConfigs, configSlots < INT32_MAX ? (i32)configSlots : INT32_MAX, dry);
    Layout__AllocateArray(c, &c->textElementConfigs, n, dry);
    Layout__AllocateArray(c, &c->aspectRatioConfigs, n, dry);
    Layout__AllocateArray(c, &c->imageConfigs, n, dry);
    Layout__AllocateArray(c, &c->floatingConfigs, n, dry);
    Layout__AllocateArray(c, &c->clipConfigs, n, dry);
    Layout__AllocateArray(c, &c->customConfigs, n, dry);
    Layout__AllocateArray(c, &c->borderConfigs, n, dry);
    Layout__AllocateArray(c, &c->sharedConfigs, n, dry);
    Layout__AllocateArray(c, &c->wrappedTextLines, n, dry);
    Layout__AllocateArray(c, &c->treeNodeStack, n, dry);
    Layout__AllocateArray(c, &c->layoutElementTreeRoots, n, dry);
    Layout__AllocateArray(c, &c->layoutElementChildren, n, dry);
    Layout__AllocateArray(c, &c->openLayoutElementStack, n, dry);
    Layout__AllocateArray(c, &c->textElementData, n, dry);
    Layout__AllocateArray(c, &c->aspectRatioElementIndexes, n, dry);
    Layout__AllocateArray(c, &c->renderCommands, n, dry);
    Layout__AllocateArray(c, &c->clipPathNodes, n < 1040 ? 64 : n / 16, dry);
    Layout__AllocateArray(c, &c->treeNodeVisited, n, dry);
    c->treeNodeVisited.length = c->treeNodeVisited.capacity;
    Layout__AllocateArray(c, &c->openClipElementStack, n, dry);
    Layout__AllocateArray(c, &c->layoutElementClipElementIds, n, dry);
}

static void Layout__CurrentCounts(i32 *n, i32 *w)
{
    if (Layout__currentContext) {
        *n = Layout__currentContext->maxElementCount;
        *w = Layout__currentContext->maxMeasureTextCacheWordCount;
    } else {
        *n = Layout__defaultMaxElementCount;
        *w = Layout__defaultMaxWordCount;
    }
}

Layout_Arena Layout_CreateArenaWithCapacityAndMemory(u64 capacity, void *memory)
{
    return Layout_Arena{0, capacity, (char *)memory};
}

u32 Layout_RequiredMemorySize(void)
{
    Layout_Context dry{};
    Layout__CurrentCounts(&dry.maxElementCount, &dry.maxMeasureTextCacheWordCount);
    dry.internalArena = Layout_Arena{sizeof(Layout_Context), UINT64_MAX, nullptr};
    Layout__AllocatePersistentArrays(&dry, true);
    Layout__AllocatePerLayoutArrays(&dry, true);
    u64 total = dry.internalArena.nextAllocation + 128;
    return total > UINT32_MAX ? UINT32_MAX : (u32)total;
}

Layout_Context *Layout_Initialize(Layout_Arena *arena, const Layout_Dimensions *layoutDimensions,
                                  const Layout_ErrorHandler *errorHandler)
{
    if (!arena || !arena->memory)
        return nullptr;
    u64 contextOffset = (u64)(uintptr_t)arena->memory % 64;
    if (contextOffset + sizeof(Layout_Context) > arena->capacity)
        return nullptr;
    Layout_Context *context = (Layout_Context *)(arena->memory + contextOffset);
    arena->nextAllocation = contextOffset + sizeof(Layout_Context);

    Layout__DefaultSharedConfig();
    i32 n, w;
    Layout__CurrentCounts(&n, &w);

    memset((void *)context, 0, sizeof(*context));
    context->maxElementCount = n;
    context->maxMeasureTextCacheWordCount = w;
    if (errorHandler)
        context->errorHandler = *errorHandler;
    if (layoutDimensions)
        context->layoutDimensions = *layoutDimensions;
    context->internalArena = *arena;

    Layout__currentContext = context;
    Layout__AllocatePersistentArrays(context, false);
    context->arenaResetOffset = context->internalArena.nextAllocation;
    Layout__AllocatePerLayoutArrays(context, false);

    Layout__Array<i32> *buckets = &context->layoutElementsHashMap;
    for (i32 i = 0; i < buckets->capacity; i++)
        buckets->items[i] = -1;
    buckets->length = buckets->capacity;
    Layout__Array<i32> *measureBuckets = &context->measureTextHashMap;
    for (i32 i = 0; i < measureBuckets->capacity; i++)
        measureBuckets->items[i] = 0;
    measureBuckets->length = measureBuckets->capacity;
    context->measureTextHashMapInternal.length = context->measureTextHashMapInternal.capacity > 0 ? 1 : 0;
    if (layoutDimensions)
        context->layoutDimensions = *layoutDimensions;
    *arena = context->internalArena;
    return context;
}

void Layout_SetCurrentContext(Layout_Context *context)
{
    Layout__currentContext = context;
}

void Layout_SetLayoutDimensions(Layout_Dimensions dimensions)
{
    if (Layout__currentContext)
        Layout__currentContext->layoutDimensions = dimensions;
}

void Layout_SetMaxElementCount(i32 maxElementCount)
{
    if (Layout__currentContext) {
        Layout__currentContext->maxElementCount = maxElementCount;
    } else {
        Layout__defaultMaxElementCount = maxElementCount;
        Layout__defaultMaxWordCount = maxElementCount * 2;
    }
}

void Layout_SetMaxMeasureTextCacheWordCount(i32 maxWordCount)
{
    if (Layout__currentContext)
        Layout__currentContext->maxMeasureTextCacheWordCount = maxWordCount;
    else
        Layout__defaultMaxWordCount = maxWordCount;
}

void Layout_SetMeasureTextFunction(Layout_MeasureTextFunction function, void *userData)
{
    Layout__measureTextFunction = function;
    if (Layout__currentContext)
        Layout__currentContext->measureTextUserData = userData;
}

void *Layout_GetMeasureTextUserData(void)
{
    return Layout__currentContext ? Layout__currentContext->measureTextUserData : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Ids and the element map

Layout_ElementId Layout__HashString(Layout_String key, u32 offset, u32 seed)
{
    u32 h = seed;
    for (i32 i = 0; i < key.length; i++) {
        h += (u32)(i32)(i8)key.chars[i];
        h *= 1025;
        h ^= h >> 6;
    }
    u32 g = (h + offset) * 1025;
    g ^= g >> 6;
    g *= 9;
    g ^= g >> 11;
    g *= 32769;
    u32 b = h * 9;
    b ^= b >> 11;
    b *= 32769;
    return Layout_ElementId{g + 1, offset, b + 1, key};
}

Layout_ElementId Layout__HashNumber(u32 offset, u32 seed)
{
    u32 g = (offset + seed + 48) * 1025;
    g ^= g >> 6;
    g *= 9;
    g ^= g >> 11;
    g *= 32769;
    return Layout_ElementId{g + 1, offset, seed, {}};
}

bool Layout__IsDefaultHashMapItem(const Layout_LayoutElementHashMapItem *item)
{
    return item == Layout__DefaultAddress<Layout_LayoutElementHashMapItem>();
}

static i32 Layout__HashBucket(Layout_Context *context, u32 id)
{
    i32 buckets = context->layoutElementsHashMap.capacity;
    return buckets > 0 ? (i32)(id % (u32)buckets) : -1;
}

Layout_LayoutElementHashMapItem *Layout__GetHashMapItemByIndex(i32 index)
{
    return Layout__ArrayGet(&Layout__currentContext->layoutElementsHashMapInternal, index);
}

Layout_LayoutElementHashMapItem *Layout__AddHashMapItem(Layout_ElementId elementId, Layout_LayoutElement *element,
                                                        u32 idAlias)
{
    Layout_Context *context = Layout__currentContext;
    Layout__Array<Layout_LayoutElementHashMapItem> *map = &context->layoutElementsHashMapInternal;
    i32 bucket = Layout__HashBucket(context, elementId.id);
    if (bucket < 0)
        return nullptr;
    // The chain is walked before the capacity test so a full map still refreshes known ids.
    i32 index = context->layoutElementsHashMap.items[bucket];
    i32 last = -1;
    while (index != -1) {
        Layout_LayoutElementHashMapItem *item = Layout__GetHashMapItemByIndex(index);
        if (Layout__IsDefaultHashMapItem(item))
            return nullptr;
        if (item->elementId.id == elementId.id) {
            if (item->generation <= context->generation) {
                item->idAlias = idAlias;
                item->elementId = elementId;
                item->generation = context->generation + 1;
                item->layoutElement = element;
                if (element)
                    element->hashMapIndex = index + 1;
                return item;
            }
            Layout__ReportError(context, LAYOUT_ERROR_DUPLICATE_ID, LAYOUT__TEXT_DUPLICATE_ID, &elementId,
                                &item->elementId);
            return item;
        }
        last = index;
        index = item->nextIndex;
    }
    if (map->length >= map->capacity - 1)
        return nullptr;
    Layout_LayoutElementHashMapItem entry{};
    entry.elementId = elementId;
    entry.worldTransform = LAYOUT__IDENTITY;
    entry.hitInverse = LAYOUT__IDENTITY;
    entry.layoutElement = element;
    entry.nextIndex = -1;
    entry.generation = context->generation + 1;
    entry.idAlias = idAlias;
    Layout_LayoutElementHashMapItem *added = Layout__ArrayAdd(map, entry);
    if (!added)
        return nullptr;
    i32 addedIndex = map->length - 1;
    if (element)
        element->hashMapIndex = addedIndex + 1;
    if (last == -1)
        context->layoutElementsHashMap.items[bucket] = addedIndex;
    else
        map->items[last].nextIndex = addedIndex;
    return added;
}

Layout_LayoutElementHashMapItem *Layout__FindElementById(u32 id)
{
    Layout_Context *context = Layout__currentContext;
    i32 bucket = context ? Layout__HashBucket(context, id) : -1;
    if (bucket >= 0) {
        Layout__Array<Layout_LayoutElementHashMapItem> *map = &context->layoutElementsHashMapInternal;
        i32 index = context->layoutElementsHashMap.items[bucket];
        for (i32 steps = 0; index != -1 && steps <= map->length; steps++) {
            if (!Layout__CheckIndex(index, map->length))
                break;
            Layout_LayoutElementHashMapItem *item = &map->items[index];
            if (item->elementId.id == id)
                return item;
            index = item->nextIndex;
        }
    }
    return Layout__ZeroDefault<Layout_LayoutElementHashMapItem>();
}

// Keeps only the entries declared in the last two layouts, in order, each re-linked at the
// head of its chain.
static void Layout__CompactElementMap(Layout_Context *context)
{
    Layout__Array<Layout_LayoutElementHashMapItem> *map = &context->layoutElementsHashMapInternal;
    if (map->length < map->capacity - map->capacity / 4)
        return;
    Layout__Array<i32> *buckets = &context->layoutElementsHashMap;
    for (i32 i = 0; i < buckets->capacity; i++)
        buckets->items[i] = -1;
    i32 kept = 0;
    for (i32 i = 0; i < map->length; i++) {
        Layout_LayoutElementHashMapItem item = map->items[i];
        if (item.generation != context->generation && item.generation != context->generation + 1)
            continue;
        i32 bucket = Layout__HashBucket(context, item.elementId.id);
        item.nextIndex = buckets->items[bucket];
        map->items[kept] = item;
        buckets->items[bucket] = kept;
        kept++;
    }
    map->length = kept;
}

Layout_ElementData Layout_GetElementData(Layout_ElementId elementId)
{
    if (!Layout__currentContext)
        return Layout_ElementData{};
    Layout_LayoutElementHashMapItem *item = Layout__FindElementById(elementId.id);
    if (Layout__IsDefaultHashMapItem(item))
        return Layout_ElementData{};
    return Layout_ElementData{item->boundingBox, 1};
}

// ---------------------------------------------------------------------------------------------
// The element tree

i32 Layout__ElementIndex(Layout_Context *context, const Layout_LayoutElement *element)
{
    if (!element || !context->layoutElements.items || element < context->layoutElements.items)
        return -1;
    ptrdiff_t index = element - context->layoutElements.items;
    return index < context->layoutElements.length ? (i32)index : -1;
}

Layout_LayoutElement *Layout__GetOpenLayoutElement(void)
{
    Layout_Context *context = Layout__currentContext;
    Layout__Array<i32> *stack = &context->openLayoutElementStack;
    return Layout__ArrayGet(&context->layoutElements, Layout__Int32ArrayGet(stack, stack->length - 1));
}

Layout_ElementId Layout__AssignAnonymousId(Layout_LayoutElement *element)
{
    Layout_Context *context = Layout__currentContext;
    Layout__Array<i32> *stack = &context->openLayoutElementStack;
    Layout_LayoutElement *parent =
        Layout__ArrayGet(&context->layoutElements, Layout__Int32ArrayGet(stack, stack->length - 2));
    Layout_ElementId id = Layout__HashNumber(parent->childCount, parent->id);
    element->id = id.id;
    Layout__AddHashMapItem(id, element, 0);
    return id;
}

void Layout__UpdateAspectRatioBox(Layout_LayoutElement *element)
{
    f32 *ratio = (f32 *)Layout__FindElementConfig(element, LAYOUT_CONFIG_ASPECT);
    if (!ratio || *ratio == 0)
        return;
    if (element->dimensions.width == 0 && element->dimensions.height != 0)
        element->dimensions.width = element->dimensions.height * *ratio;
    else if (element->dimensions.width != 0 && element->dimensions.height == 0)
        element->dimensions.height = element->dimensions.width / *ratio;
}

bool Layout__ElementRoomLeft(Layout_Context *context)
{
    if (!context)
        return false;
    if (context->elementsExceeded || context->layoutElements.length >= context->layoutElements.capacity - 1) {
        context->elementsExceeded = 1;
        return false;
    }
    return true;
}

i32 Layout__OpenClipElementId(Layout_Context *context)
{
    Layout__Array<i32> *clips = &context->openClipElementStack;
    return clips->length > 0 ? clips->items[clips->length - 1] : 0;
}

void Layout__OpenElement(void)
{
    Layout_Context *context = Layout__currentContext;
    if (!Layout__ElementRoomLeft(context))
        return;
    Layout_LayoutElement element{};
    element.layoutConfig = Layout__ZeroDefault<Layout_LayoutConfig>();
    if (!Layout__ArrayAdd(&context->layoutElements, element))
        return;
    i32 index = context->layoutElements.length - 1;
    context->layoutElements.items[index].clipStackDepth = context->openClipElementStack.length;
    Layout__Int32ArrayAdd(&context->openLayoutElementStack, index);
    Layout__Int32ArraySet(&context->layoutElementClipElementIds, index, Layout__OpenClipElementId(context));
}

// Sums the children along the direction's main axis and takes their largest size across it;
// a clipping axis keeps its minimum at the padding so scrolled content cannot raise it.
static void Layout__SizeFromChildren(Layout_Context *context, Layout_LayoutElement *element, bool clipX, bool clipY)
{
    const Layout_LayoutConfig *config = element->layoutConfig;
    f32 leftRight = config->padding.left + config->padding.right;
    f32 topBottom = config->padding.top + config->padding.bottom;
    i32 direction = config->layoutDirection;
    Layout_Dimensions size{}, minSize{};
    if (direction == LAYOUT_LEFT_TO_RIGHT || direction == LAYOUT_WRAP) {
        size.width = minSize.width = leftRight;
    } else if (direction == LAYOUT_TOP_TO_BOTTOM) {
        size.height = minSize.height = topBottom;
    } else if (direction == LAYOUT_STACK) {
        size.width = minSize.width = leftRight;
        size.height = minSize.height = topBottom;
    }

    Layout__Array<i32> *buffer = &context->layoutElementChildrenBuffer;
    i32 count = element->childCount;
    i32 first = buffer->length - count;
    element->children = context->layoutElementChildren.items
                            ? context->layoutElementChildren.items + context->layoutElementChildren.length
                            : nullptr;
    for (i32 i = 0; i < count; i++) {
        i32 childIndex = Layout__Int32ArrayGet(buffer, first + i);
        Layout_LayoutElement *child = Layout__ArrayGet(&context->layoutElements, childIndex);
        Layout__Int32ArrayAdd(&context->layoutElementChildren, childIndex);
        const Layout_Dimensions &d = child->dimensions;
        const Layout_Dimensions &m = child->minDimensions;
        if (direction == LAYOUT_LEFT_TO_RIGHT || direction == LAYOUT_WRAP) {
            size.width += d.width;
            if (d.height + topBottom > size.height)
                size.height = d.height + topBottom;
            if (!clipX) {
                if (direction == LAYOUT_LEFT_TO_RIGHT)
                    minSize.width += m.width;
                else if (m.width + leftRight > minSize.width)
                    minSize.width = m.width + leftRight;
            }
            if (!clipY && m.height + topBottom > minSize.height)
                minSize.height = m.height + topBottom;
        } else if (direction == LAYOUT_TOP_TO_BOTTOM) {
            size.height += d.height;
            if (d.width + leftRight > size.width)
                size.width = d.width + leftRight;
            if (!clipY)
                minSize.height += m.height;
            if (!clipX && m.width + leftRight > minSize.width)
                minSize.width = m.width + leftRight;
        } else if (direction == LAYOUT_STACK) {
            if (d.width + leftRight > size.width)
                size.width = d.width + leftRight;
            if (d.height + topBottom > size.height)
                size.height = d.height + topBottom;
            if (!clipX && m.width + leftRight > minSize.width)
                minSize.width = m.width + leftRight;
            if (!clipY && m.height + topBottom > minSize.height)
                minSize.height = m.height + topBottom;
        }
    }
    // In f32: a u16 gap times a child count passes the int range.
    f32 gaps = count > 1 ? (f32)config->childGap * (f32)(count - 1) : 0;
    if (direction == LAYOUT_LEFT_TO_RIGHT || direction == LAYOUT_WRAP) {
        size.width += gaps;
        if (direction == LAYOUT_LEFT_TO_RIGHT)
            minSize.width += gaps;
    } else if (direction == LAYOUT_TOP_TO_BOTTOM) {
        size.height += gaps;
        minSize.height += gaps;
    }
    buffer->length = first > 0 ? first : 0;
    if (!element->children)
        element->childCount = 0; // no child list this layout: the arena was too small
    element->dimensions = size;
    element->minDimensions = minSize;
}

static void Layout__ClampAxis(Layout_Context *context, Layout_SizingAxis *sizing, f32 *size, f32 *minSize)
{
    // An infinite or NaN minimum becomes the unbounded maximum below without a trace: said here.
    if (__builtin_expect(Layout__NotFinite(sizing->min) || Layout__NotFinite(sizing->max), 0))
        context->invalidSizeSeen = 1;
    if (sizing->type == LAYOUT_SIZING_PERCENT) {
        *size = 0;
        return;
    }
    if (sizing->max <= 0)
        sizing->max = FLT_MAX;
    f32 grown = *size > sizing->min ? *size : sizing->min;
    *size = grown < sizing->max ? grown : sizing->max;
    f32 grownMin = *minSize > sizing->min ? *minSize : sizing->min;
    *minSize = grownMin < sizing->max ? grownMin : sizing->max;
}

void Layout__CloseElement(void)
{
    Layout_Context *context = Layout__currentContext;
    if (!context || context->elementsExceeded)
        return;
    if (context->openLayoutElementStack.length <= 0) {
        Layout__ReportInternalError(context);
        return;
    }
    Layout_LayoutElement *element = Layout__GetOpenLayoutElement();
    if (element->layoutConfig == Layout__DefaultAddress<Layout_LayoutConfig>()) {
        // An element closed without a declaration gets a config of its own, so the maximum
        // written below never lands in the shared zero record.
        Layout_LayoutConfig *own = Layout__StoreConfig(&context->layoutConfigs, Layout_LayoutConfig{});
        if (own)
            element->layoutConfig = own;
    }
    bool clipX = false, clipY = false;
    const Layout_ClipElementConfig *clip =
        (const Layout_ClipElementConfig *)Layout__FindElementConfig(element, LAYOUT_CONFIG_CLIP);
    if (clip) {
        clipX = clip->horizontal;
        clipY = clip->vertical;
    }
    bool floating = Layout__FindElementConfig(element, LAYOUT_CONFIG_FLOATING) != nullptr;
    // Whatever the declarations pushed (a clip, a floating element's clip, a declaration applied
    // twice) goes with the element, so the stack is balanced for every element after it.
    Layout__Array<i32> *clips = &context->openClipElementStack;
    if (clips->length > element->clipStackDepth)
        clips->length = element->clipStackDepth;

    Layout__SizeFromChildren(context, element, clipX, clipY);
    Layout_LayoutConfig *config = element->layoutConfig;
    Layout__ClampAxis(context, &config->sizing.width, &element->dimensions.width, &element->minDimensions.width);
    Layout__ClampAxis(context, &config->sizing.height, &element->dimensions.height, &element->minDimensions.height);
    Layout__UpdateAspectRatioBox(element);

    i32 closedIndex = Layout__Int32ArrayPop(&context->openLayoutElementStack);
    Layout__Array<i32> *stack = &context->openLayoutElementStack;
    if (!floating && stack->length > 1) {
        Layout_LayoutElement *parent = Layout__ArrayGet(&context->layoutElements, stack->items[stack->length - 1]);
        parent->childCount++;
        Layout__Int32ArrayAdd(&context->layoutElementChildrenBuffer, closedIndex);
    }
}

// ---------------------------------------------------------------------------------------------
// A layout

void Layout_BeginLayout(void)
{
    Layout_Context *context = Layout__currentContext;
    if (!context)
        return;
    context->internalArena.nextAllocation = context->arenaResetOffset;
    Layout__AllocatePerLayoutArrays(context, false);
    Layout__CompactElementMap(context);
    context->generation++;
    context->elementsExceeded = 0;
    context->renderCommandsExceeded = 0;
    context->textMeasurementCapacityExceeded = 0;
    context->measureFunctionMissing = 0;
    context->configsExceeded = 0;
    context->invalidSizeSeen = 0;

    Layout__OpenElement();
    Layout_ElementDeclaration root{};
    root.id = Layout__HashString(LAYOUT_STRING("Layout__RootContainer"), 0, 0);
    root.layout.sizing.width = {context->layoutDimensions.width, context->layoutDimensions.width, LAYOUT_SIZING_FIXED};
    root.layout.sizing.height = {context->layoutDimensions.height, context->layoutDimensions.height,
                                 LAYOUT_SIZING_FIXED};
    root.pointerMode = 1;
    Layout__ConfigureOpenElement(root);
    Layout__Int32ArrayAdd(&context->openLayoutElementStack, 0);
    Layout__ArrayAdd(&context->layoutElementTreeRoots, Layout__LayoutElementTreeRoot{0, 0, 0, 0, {0, 0}, 1});
}

Layout_RenderCommandArray Layout_EndLayout(void)
{
    Layout_Context *context = Layout__currentContext;
    if (!context)
        return Layout_RenderCommandArray{};
    Layout__CloseElement();
    if (context->elementsExceeded) {
        Layout__ReportError(context, LAYOUT_ERROR_CAPACITY_EXCEEDED, LAYOUT__TEXT_ELEMENTS_EXCEEDED);
        context->renderCommands.length = 0;
        Layout_RenderCommand command{};
        const Layout_String &message = LAYOUT__TEXT_ELEMENTS_EXCEEDED;
        command.boundingBox = {context->layoutDimensions.width / 2 - 236, context->layoutDimensions.height / 2, 0, 0};
        command.renderData.text.stringContents = {message.length, message.chars, message.chars};
        command.renderData.text.textColor = {255, 0, 0, 255};
        command.renderData.text.fontSize = 16;
        command.opacity = 1;
        command.transform = LAYOUT__IDENTITY;
        command.commandType = LAYOUT_COMMAND_TEXT;
        Layout__AddRenderCommand(&command);
    } else {
        Layout__CalculateFinalLayout();
    }
    return Layout_RenderCommandArray{context->renderCommands.capacity, context->renderCommands.length,
                                     context->renderCommands.items};
}

Layout_RenderCommand *Layout_RenderCommandArray_Get(Layout_RenderCommandArray *array, i32 index)
{
    if (array && Layout__CheckIndex(index, array->length))
        return &array->internalArray[index];
    Layout__ReportInternalError(Layout__currentContext);
    return Layout__ZeroDefault<Layout_RenderCommand>();
}

Layout_ClipPathNodeArray Layout_GetClipPathNodes(void)
{
    Layout_Context *context = Layout__currentContext;
    if (!context)
        return Layout_ClipPathNodeArray{};
    return Layout_ClipPathNodeArray{context->clipPathNodes.length, context->clipPathNodes.items};
}
