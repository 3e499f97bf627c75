// ui_layout.cpp: the layout context, its arena and arrays, the element tree (open, close and
// the bottom-up size of a closed element), the start and end of a layout, error reports, and
// element ids with the element map that carries boxes from one layout to the next.
#include "engine/ui/ui_layout_internal.h"

#include <float.h>
#include <stdint.h>
#include <string.h>

#define LAYOUT_TEXT(literal) {1, (i32)(sizeof(literal) - 1), literal}

const LayoutString LAYOUT_TEXT_MEASURE_MISSING = LAYOUT_TEXT(
    "layout: no text measure function is set, so text measures as zero; set one with "
    "layout_set_measure_text_function");
static const LayoutString LAYOUT_TEXT_ARENA = LAYOUT_TEXT(
    "layout: the arena is too small for the engine's arrays; give layout_initialize the size "
    "layout_required_memory_size returns");
const LayoutString LAYOUT_TEXT_ELEMENTS_EXCEEDED = LAYOUT_TEXT("layout: too many elements; raise the element count");
const LayoutString LAYOUT_TEXT_COMMANDS_EXCEEDED = LAYOUT_TEXT(
    "layout: the render-command list is full and later commands are dropped (many wrapped text lines near the "
    "element limit); raise the element count with layout_set_max_element_count");
const LayoutString LAYOUT_TEXT_MEASURE_ENTRIES_EXCEEDED = LAYOUT_TEXT(
    "layout: the text measure cache is full; raise the element count with layout_set_max_element_count");
const LayoutString LAYOUT_TEXT_CLIP_NODES_EXCEEDED =
    LAYOUT_TEXT("layout: the clip-path nodes are full; the element is drawn unclipped");
const LayoutString LAYOUT_TEXT_WORDS_EXCEEDED = LAYOUT_TEXT(
    "layout: the measured-word cache is full; raise it with layout_set_max_measure_text_cache_word_count "
    "(16384 words by default, one unit a word)");
static const LayoutString LAYOUT_TEXT_DUPLICATE_ID =
    LAYOUT_TEXT("layout: an element id was declared twice in one layout; the first declaration is kept");
const LayoutString LAYOUT_TEXT_FLOATING_PARENT =
    LAYOUT_TEXT("layout: a floating element names a parent id that no element has");
const LayoutString LAYOUT_TEXT_PERCENT =
    LAYOUT_TEXT("layout: a percent size above 1.0; a percent is a fraction from 0 to 1 (20 % is 0.2)");
static const LayoutString LAYOUT_TEXT_INTERNAL =
    LAYOUT_TEXT("layout: an array index or capacity check failed (an internal error)");
const LayoutString LAYOUT_TEXT_SKEW = LAYOUT_TEXT("layout: a skew of 90 degrees or more was clamped to 89.9");
const LayoutString LAYOUT_TEXT_CONFIGS_EXCEEDED = LAYOUT_TEXT(
    "layout: the element configs are full and the ones that did not fit are left off their elements; raise "
    "the element count with layout_set_max_element_count");
const LayoutString LAYOUT_TEXT_INVALID_SIZE = LAYOUT_TEXT(
    "layout: a NaN, infinite or negative size or position in the render commands was replaced (NaN and "
    "negative sizes and NaN positions by 0, infinite ones by the largest finite value)");

LayoutContext *layout_current_context = nullptr;
LayoutMeasureTextFunction layout_measure_text_function = nullptr;
static i32 layout_default_max_element_count = LAYOUT_DEFAULT_MAX_ELEMENT_COUNT;
static i32 layout_default_max_word_count = LAYOUT_DEFAULT_MAX_WORD_COUNT;

// ---------------------------------------------------------------------------------------------
// Errors and array primitives

void layout_report_error(LayoutContext *context, i32 type, LayoutString text, const LayoutElementId *elementId,
                         const LayoutElementId *previousElementId)
{
    if (!context || !context->errorHandler.errorHandlerFunction)
        return;
    LayoutErrorData data{};
    data.errorType = type;
    data.errorText = text;
    data.userData = context->errorHandler.userData;
    if (elementId)
        data.elementId = *elementId;
    if (previousElementId)
        data.previousElementId = *previousElementId;
    context->errorHandler.errorHandlerFunction(&data);
}

void layout_report_internal_error(LayoutContext *context)
{
    layout_report_error(context, LAYOUT_ERROR_INTERNAL, LAYOUT_TEXT_INTERNAL);
}

void layout_report_configs_exceeded(LayoutContext *context)
{
    if (!context || context->configsExceeded)
        return;
    context->configsExceeded = 1;
    layout_report_error(context, LAYOUT_ERROR_CAPACITY_EXCEEDED, LAYOUT_TEXT_CONFIGS_EXCEEDED);
}

void layout_int32_array_set(LayoutArray<i32> *array, i32 index, i32 value)
{
    if (!layout_check_index(index, array->capacity)) {
        layout_report_internal_error(layout_current_context);
        return;
    }
    array->items[index] = value;
    if (array->length < index + 1)
        array->length = index + 1;
}

i32 layout_int32_array_pop(LayoutArray<i32> *array)
{
    if (array->length <= 0) {
        layout_report_internal_error(layout_current_context);
        return 0;
    }
    return array->items[--array->length];
}

// ---------------------------------------------------------------------------------------------
// Arena and arrays

// Every array starts a full 64 bytes past the previous end rounded down to 64. Sizes are
// 64-bit so a huge count fails the capacity check instead of wrapping past it.
static bool layout_arena_allocate(LayoutContext *context, i64 count, u64 itemSize, LayoutArena *arena, u64 *offsetOut)
{
    u64 offset = (arena->nextAllocation & ~(u64)63) + 64;
    u64 bytes = count > 0 ? (u64)count * itemSize : 0;
    u64 end = offset + bytes;
    if (end < offset || end > arena->capacity) {
        layout_report_error(context, LAYOUT_ERROR_ARENA_CAPACITY_EXCEEDED, LAYOUT_TEXT_ARENA);
        return false;
    }
    arena->nextAllocation = end;
    *offsetOut = offset;
    return true;
}

// dry: only advance the offsets (the size computation); the arena has no memory then.
template <typename T>
static void layout_allocate_array(LayoutContext *context, LayoutArray<T> *array, i32 capacity, bool dry)
{
    array->length = 0;
    u64 offset = 0;
    if (capacity < 0)
        capacity = 0;
    if (!layout_arena_allocate(context, capacity, sizeof(T), &context->internalArena, &offset)) {
        array->capacity = 0;
        array->items = nullptr;
        return;
    }
    array->capacity = capacity;
    array->items = dry ? nullptr : (T *)(context->internalArena.memory + offset);
}

static void layout_allocate_persistent_arrays(LayoutContext *c, bool dry)
{
    i32 n = c->maxElementCount;
    i32 w = c->maxMeasureTextCacheWordCount;
    layout_allocate_array(c, &c->scrollContainerDatas, n, dry);
    layout_allocate_array(c, &c->layoutElementsHashMapInternal, n, dry);
    layout_allocate_array(c, &c->layoutElementsHashMap, n, dry);
    layout_allocate_array(c, &c->measureTextHashMapInternal, n, dry);
    layout_allocate_array(c, &c->measureTextHashMapInternalFreeList, n, dry);
    layout_allocate_array(c, &c->measuredWordsFreeList, w, dry);
    layout_allocate_array(c, &c->measureTextHashMap, n, dry);
    layout_allocate_array(c, &c->measuredWords, w, dry);
    layout_allocate_array(c, &c->pointerOverIds, n, dry);
}

static void layout_allocate_per_layout_arrays(LayoutContext *c, bool dry)
{
    i32 n = c->maxElementCount;
    layout_allocate_array(c, &c->layoutElementChildrenBuffer, n, dry);
    layout_allocate_array(c, &c->layoutElements, n, dry);
    layout_allocate_array(c, &c->layoutConfigs, n, dry);
    i64 configSlots = (i64)n * LAYOUT_CONFIGS_PER_ELEMENT;
    layout_allocate_array(c, &c->elementConfigs, configSlots < INT32_MAX ? (i32)configSlots : INT32_MAX, dry);
    layout_allocate_array(c, &c->textElementConfigs, n, dry);
    layout_allocate_array(c, &c->aspectRatioConfigs, n, dry);
    layout_allocate_array(c, &c->imageConfigs, n, dry);
    layout_allocate_array(c, &c->floatingConfigs, n, dry);
    layout_allocate_array(c, &c->clipConfigs, n, dry);
    layout_allocate_array(c, &c->customConfigs, n, dry);
    layout_allocate_array(c, &c->borderConfigs, n, dry);
    layout_allocate_array(c, &c->sharedConfigs, n, dry);
    layout_allocate_array(c, &c->wrappedTextLines, n, dry);
    layout_allocate_array(c, &c->treeNodeStack, n, dry);
    layout_allocate_array(c, &c->layoutElementTreeRoots, n, dry);
    layout_allocate_array(c, &c->layoutElementChildren, n, dry);
    layout_allocate_array(c, &c->openLayoutElementStack, n, dry);
    layout_allocate_array(c, &c->textElementData, n, dry);
    layout_allocate_array(c, &c->aspectRatioElementIndexes, n, dry);
    layout_allocate_array(c, &c->renderCommands, n, dry);
    layout_allocate_array(c, &c->clipPathNodes, n < 1040 ? 64 : n / 16, dry);
    layout_allocate_array(c, &c->treeNodeVisited, n, dry);
    c->treeNodeVisited.length = c->treeNodeVisited.capacity;
    layout_allocate_array(c, &c->openClipElementStack, n, dry);
    layout_allocate_array(c, &c->layoutElementClipElementIds, n, dry);
}

static void layout_current_counts(i32 *n, i32 *w)
{
    if (layout_current_context) {
        *n = layout_current_context->maxElementCount;
        *w = layout_current_context->maxMeasureTextCacheWordCount;
    } else {
        *n = layout_default_max_element_count;
        *w = layout_default_max_word_count;
    }
}

LayoutArena layout_create_arena_with_capacity_and_memory(u64 capacity, void *memory)
{
    return LayoutArena{0, capacity, (char *)memory};
}

u32 layout_required_memory_size(void)
{
    LayoutContext dry{};
    layout_current_counts(&dry.maxElementCount, &dry.maxMeasureTextCacheWordCount);
    dry.internalArena = LayoutArena{sizeof(LayoutContext), UINT64_MAX, nullptr};
    layout_allocate_persistent_arrays(&dry, true);
    layout_allocate_per_layout_arrays(&dry, true);
    u64 total = dry.internalArena.nextAllocation + 128;
    return total > UINT32_MAX ? UINT32_MAX : (u32)total;
}

LayoutContext *layout_initialize(LayoutArena *arena, const LayoutDimensions *layoutDimensions,
                                  const LayoutErrorHandler *errorHandler)
{
    if (!arena || !arena->memory)
        return nullptr;
    u64 contextOffset = (u64)(uintptr_t)arena->memory % 64;
    if (contextOffset + sizeof(LayoutContext) > arena->capacity)
        return nullptr;
    LayoutContext *context = (LayoutContext *)(arena->memory + contextOffset);
    arena->nextAllocation = contextOffset + sizeof(LayoutContext);

    layout_default_shared_config();
    i32 n, w;
    layout_current_counts(&n, &w);

    memset((void *)context, 0, sizeof(*context));
    context->maxElementCount = n;
    context->maxMeasureTextCacheWordCount = w;
    if (errorHandler)
        context->errorHandler = *errorHandler;
    if (layoutDimensions)
        context->layoutDimensions = *layoutDimensions;
    context->internalArena = *arena;

    layout_current_context = context;
    layout_allocate_persistent_arrays(context, false);
    context->arenaResetOffset = context->internalArena.nextAllocation;
    layout_allocate_per_layout_arrays(context, false);

    LayoutArray<i32> *buckets = &context->layoutElementsHashMap;
    for (i32 i = 0; i < buckets->capacity; i++)
        buckets->items[i] = -1;
    buckets->length = buckets->capacity;
    LayoutArray<i32> *measureBuckets = &context->measureTextHashMap;
    for (i32 i = 0; i < measureBuckets->capacity; i++)
        measureBuckets->items[i] = 0;
    measureBuckets->length = measureBuckets->capacity;
    context->measureTextHashMapInternal.length = context->measureTextHashMapInternal.capacity > 0 ? 1 : 0;
    if (layoutDimensions)
        context->layoutDimensions = *layoutDimensions;
    *arena = context->internalArena;
    return context;
}

void layout_set_current_context(LayoutContext *context)
{
    layout_current_context = context;
}

void layout_set_dimensions(LayoutDimensions dimensions)
{
    if (layout_current_context)
        layout_current_context->layoutDimensions = dimensions;
}

void layout_set_max_element_count(i32 maxElementCount)
{
    if (layout_current_context) {
        layout_current_context->maxElementCount = maxElementCount;
    } else {
        layout_default_max_element_count = maxElementCount;
        layout_default_max_word_count = maxElementCount * 2;
    }
}

void layout_set_max_measure_text_cache_word_count(i32 maxWordCount)
{
    if (layout_current_context)
        layout_current_context->maxMeasureTextCacheWordCount = maxWordCount;
    else
        layout_default_max_word_count = maxWordCount;
}

void layout_set_measure_text_function(LayoutMeasureTextFunction function, void *userData)
{
    layout_measure_text_function = function;
    if (layout_current_context)
        layout_current_context->measureTextUserData = userData;
}

void *layout_get_measure_text_user_data(void)
{
    return layout_current_context ? layout_current_context->measureTextUserData : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Ids and the element map

LayoutElementId layout_hash_string(LayoutString key, u32 offset, u32 seed)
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
    return LayoutElementId{g + 1, offset, b + 1, key};
}

LayoutElementId layout_hash_number(u32 offset, u32 seed)
{
    u32 g = (offset + seed + 48) * 1025;
    g ^= g >> 6;
    g *= 9;
    g ^= g >> 11;
    g *= 32769;
    return LayoutElementId{g + 1, offset, seed, {}};
}

bool layout_is_default_hash_map_item(const LayoutElementHashMapItem *item)
{
    return item == layout_default_address<LayoutElementHashMapItem>();
}

static i32 layout_hash_bucket(LayoutContext *context, u32 id)
{
    i32 buckets = context->layoutElementsHashMap.capacity;
    return buckets > 0 ? (i32)(id % (u32)buckets) : -1;
}

LayoutElementHashMapItem *layout_get_hash_map_item_by_index(i32 index)
{
    return layout_array_get(&layout_current_context->layoutElementsHashMapInternal, index);
}

LayoutElementHashMapItem *layout_add_hash_map_item(LayoutElementId elementId, LayoutElement *element,
                                                        u32 idAlias)
{
    LayoutContext *context = layout_current_context;
    LayoutArray<LayoutElementHashMapItem> *map = &context->layoutElementsHashMapInternal;
    i32 bucket = layout_hash_bucket(context, elementId.id);
    if (bucket < 0)
        return nullptr;
    // The chain is walked before the capacity test so a full map still refreshes known ids.
    i32 index = context->layoutElementsHashMap.items[bucket];
    i32 last = -1;
    while (index != -1) {
        LayoutElementHashMapItem *item = layout_get_hash_map_item_by_index(index);
        if (layout_is_default_hash_map_item(item))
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
            layout_report_error(context, LAYOUT_ERROR_DUPLICATE_ID, LAYOUT_TEXT_DUPLICATE_ID, &elementId,
                                &item->elementId);
            return item;
        }
        last = index;
        index = item->nextIndex;
    }
    if (map->length >= map->capacity - 1)
        return nullptr;
    LayoutElementHashMapItem entry{};
    entry.elementId = elementId;
    entry.worldTransform = LAYOUT_IDENTITY;
    entry.hitInverse = LAYOUT_IDENTITY;
    entry.layoutElement = element;
    entry.nextIndex = -1;
    entry.generation = context->generation + 1;
    entry.idAlias = idAlias;
    LayoutElementHashMapItem *added = layout_array_add(map, entry);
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

LayoutElementHashMapItem *layout_find_element_by_id(u32 id)
{
    LayoutContext *context = layout_current_context;
    i32 bucket = context ? layout_hash_bucket(context, id) : -1;
    if (bucket >= 0) {
        LayoutArray<LayoutElementHashMapItem> *map = &context->layoutElementsHashMapInternal;
        i32 index = context->layoutElementsHashMap.items[bucket];
        for (i32 steps = 0; index != -1 && steps <= map->length; steps++) {
            if (!layout_check_index(index, map->length))
                break;
            LayoutElementHashMapItem *item = &map->items[index];
            if (item->elementId.id == id)
                return item;
            index = item->nextIndex;
        }
    }
    return layout_zero_default<LayoutElementHashMapItem>();
}

// Keeps only the entries declared in the last two layouts, in order, each re-linked at the
// head of its chain.
static void layout_compact_element_map(LayoutContext *context)
{
    LayoutArray<LayoutElementHashMapItem> *map = &context->layoutElementsHashMapInternal;
    if (map->length < map->capacity - map->capacity / 4)
        return;
    LayoutArray<i32> *buckets = &context->layoutElementsHashMap;
    for (i32 i = 0; i < buckets->capacity; i++)
        buckets->items[i] = -1;
    i32 kept = 0;
    for (i32 i = 0; i < map->length; i++) {
        LayoutElementHashMapItem item = map->items[i];
        if (item.generation != context->generation && item.generation != context->generation + 1)
            continue;
        i32 bucket = layout_hash_bucket(context, item.elementId.id);
        item.nextIndex = buckets->items[bucket];
        map->items[kept] = item;
        buckets->items[bucket] = kept;
        kept++;
    }
    map->length = kept;
}

LayoutElementData layout_get_element_data(LayoutElementId elementId)
{
    if (!layout_current_context)
        return LayoutElementData{};
    LayoutElementHashMapItem *item = layout_find_element_by_id(elementId.id);
    if (layout_is_default_hash_map_item(item))
        return LayoutElementData{};
    return LayoutElementData{item->boundingBox, 1};
}

// ---------------------------------------------------------------------------------------------
// The element tree

i32 layout_element_index(LayoutContext *context, const LayoutElement *element)
{
    if (!element || !context->layoutElements.items || element < context->layoutElements.items)
        return -1;
    ptrdiff_t index = element - context->layoutElements.items;
    return index < context->layoutElements.length ? (i32)index : -1;
}

LayoutElement *layout_get_open_layout_element(void)
{
    LayoutContext *context = layout_current_context;
    LayoutArray<i32> *stack = &context->openLayoutElementStack;
    return layout_array_get(&context->layoutElements, layout_int32_array_get(stack, stack->length - 1));
}

LayoutElementId layout_assign_anonymous_id(LayoutElement *element)
{
    LayoutContext *context = layout_current_context;
    LayoutArray<i32> *stack = &context->openLayoutElementStack;
    LayoutElement *parent =
        layout_array_get(&context->layoutElements, layout_int32_array_get(stack, stack->length - 2));
    LayoutElementId id = layout_hash_number(parent->childCount, parent->id);
    element->id = id.id;
    layout_add_hash_map_item(id, element, 0);
    return id;
}

void layout_update_aspect_ratio_box(LayoutElement *element)
{
    f32 *ratio = (f32 *)layout_find_element_config(element, LAYOUT_CONFIG_ASPECT);
    if (!ratio || *ratio == 0)
        return;
    if (element->dimensions.width == 0 && element->dimensions.height != 0)
        element->dimensions.width = element->dimensions.height * *ratio;
    else if (element->dimensions.width != 0 && element->dimensions.height == 0)
        element->dimensions.height = element->dimensions.width / *ratio;
}

bool layout_element_room_left(LayoutContext *context)
{
    if (!context)
        return false;
    if (context->elementsExceeded || context->layoutElements.length >= context->layoutElements.capacity - 1) {
        context->elementsExceeded = 1;
        return false;
    }
    return true;
}

i32 layout_open_clip_element_id(LayoutContext *context)
{
    LayoutArray<i32> *clips = &context->openClipElementStack;
    return clips->length > 0 ? clips->items[clips->length - 1] : 0;
}

void layout_open_element(void)
{
    LayoutContext *context = layout_current_context;
    if (!layout_element_room_left(context))
        return;
    LayoutElement element{};
    element.layoutConfig = layout_zero_default<LayoutConfig>();
    if (!layout_array_add(&context->layoutElements, element))
        return;
    i32 index = context->layoutElements.length - 1;
    context->layoutElements.items[index].clipStackDepth = context->openClipElementStack.length;
    layout_int32_array_add(&context->openLayoutElementStack, index);
    layout_int32_array_set(&context->layoutElementClipElementIds, index, layout_open_clip_element_id(context));
}

// Sums the children along the direction's main axis and takes their largest size across it;
// a clipping axis keeps its minimum at the padding so scrolled content cannot raise it.
static void layout_size_from_children(LayoutContext *context, LayoutElement *element, bool clipX, bool clipY)
{
    const LayoutConfig *config = element->layoutConfig;
    f32 leftRight = config->padding.left + config->padding.right;
    f32 topBottom = config->padding.top + config->padding.bottom;
    i32 direction = config->layoutDirection;
    LayoutDimensions size{}, minSize{};
    if (direction == LAYOUT_LEFT_TO_RIGHT || direction == LAYOUT_WRAP) {
        size.width = minSize.width = leftRight;
    } else if (direction == LAYOUT_TOP_TO_BOTTOM) {
        size.height = minSize.height = topBottom;
    } else if (direction == LAYOUT_STACK) {
        size.width = minSize.width = leftRight;
        size.height = minSize.height = topBottom;
    }

    LayoutArray<i32> *buffer = &context->layoutElementChildrenBuffer;
    i32 count = element->childCount;
    i32 first = buffer->length - count;
    element->children = context->layoutElementChildren.items
                            ? context->layoutElementChildren.items + context->layoutElementChildren.length
                            : nullptr;
    for (i32 i = 0; i < count; i++) {
        i32 childIndex = layout_int32_array_get(buffer, first + i);
        LayoutElement *child = layout_array_get(&context->layoutElements, childIndex);
        layout_int32_array_add(&context->layoutElementChildren, childIndex);
        const LayoutDimensions &d = child->dimensions;
        const LayoutDimensions &m = child->minDimensions;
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

static void layout_clamp_axis(LayoutContext *context, LayoutSizingAxis *sizing, f32 *size, f32 *minSize)
{
    // An infinite or NaN minimum becomes the unbounded maximum below without a trace: said here.
    if (__builtin_expect(layout_not_finite(sizing->min) || layout_not_finite(sizing->max), 0))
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

void layout_close_element(void)
{
    LayoutContext *context = layout_current_context;
    if (!context || context->elementsExceeded)
        return;
    if (context->openLayoutElementStack.length <= 0) {
        layout_report_internal_error(context);
        return;
    }
    LayoutElement *element = layout_get_open_layout_element();
    if (element->layoutConfig == layout_default_address<LayoutConfig>()) {
        // An element closed without a declaration gets a config of its own, so the maximum
        // written below never lands in the shared zero record.
        LayoutConfig *own = layout_store_config(&context->layoutConfigs, LayoutConfig{});
        if (own)
            element->layoutConfig = own;
    }
    bool clipX = false, clipY = false;
    const LayoutClipElementConfig *clip =
        (const LayoutClipElementConfig *)layout_find_element_config(element, LAYOUT_CONFIG_CLIP);
    if (clip) {
        clipX = clip->horizontal;
        clipY = clip->vertical;
    }
    bool floating = layout_find_element_config(element, LAYOUT_CONFIG_FLOATING) != nullptr;
    // Whatever the declarations pushed (a clip, a floating element's clip, a declaration applied
    // twice) goes with the element, so the stack is balanced for every element after it.
    LayoutArray<i32> *clips = &context->openClipElementStack;
    if (clips->length > element->clipStackDepth)
        clips->length = element->clipStackDepth;

    layout_size_from_children(context, element, clipX, clipY);
    LayoutConfig *config = element->layoutConfig;
    layout_clamp_axis(context, &config->sizing.width, &element->dimensions.width, &element->minDimensions.width);
    layout_clamp_axis(context, &config->sizing.height, &element->dimensions.height, &element->minDimensions.height);
    layout_update_aspect_ratio_box(element);

    i32 closedIndex = layout_int32_array_pop(&context->openLayoutElementStack);
    LayoutArray<i32> *stack = &context->openLayoutElementStack;
    if (!floating && stack->length > 1) {
        LayoutElement *parent = layout_array_get(&context->layoutElements, stack->items[stack->length - 1]);
        parent->childCount++;
        layout_int32_array_add(&context->layoutElementChildrenBuffer, closedIndex);
    }
}

// ---------------------------------------------------------------------------------------------
// A layout

void layout_begin(void)
{
    LayoutContext *context = layout_current_context;
    if (!context)
        return;
    context->internalArena.nextAllocation = context->arenaResetOffset;
    layout_allocate_per_layout_arrays(context, false);
    layout_compact_element_map(context);
    context->generation++;
    context->elementsExceeded = 0;
    context->renderCommandsExceeded = 0;
    context->textMeasurementCapacityExceeded = 0;
    context->measureFunctionMissing = 0;
    context->configsExceeded = 0;
    context->invalidSizeSeen = 0;

    layout_open_element();
    LayoutElementDeclaration root{};
    root.id = layout_hash_string(LAYOUT_STRING("LayoutRootContainer"), 0, 0);
    root.layout.sizing.width = {context->layoutDimensions.width, context->layoutDimensions.width, LAYOUT_SIZING_FIXED};
    root.layout.sizing.height = {context->layoutDimensions.height, context->layoutDimensions.height,
                                 LAYOUT_SIZING_FIXED};
    root.pointerMode = 1;
    layout_configure_open_element(root);
    layout_int32_array_add(&context->openLayoutElementStack, 0);
    layout_array_add(&context->layoutElementTreeRoots, LayoutElementTreeRoot{0, 0, 0, 0, {0, 0}, 1});
}

LayoutRenderCommandArray layout_end(void)
{
    LayoutContext *context = layout_current_context;
    if (!context)
        return LayoutRenderCommandArray{};
    layout_close_element();
    if (context->elementsExceeded) {
        layout_report_error(context, LAYOUT_ERROR_CAPACITY_EXCEEDED, LAYOUT_TEXT_ELEMENTS_EXCEEDED);
        context->renderCommands.length = 0;
        LayoutRenderCommand command{};
        const LayoutString &message = LAYOUT_TEXT_ELEMENTS_EXCEEDED;
        command.renderData.text.stringContents = {message.length, message.chars, message.chars};
        command.renderData.text.textColor = {255, 0, 0, 255};
        command.renderData.text.fontSize = 16;
        // Centred on the measured width; without a measure function, on the width the message has
        // at 16 px in the UI's face.
        f32 half = 190;
        if (layout_measure_text_function) {
            LayoutStringSlice slice{message.length, message.chars, message.chars};
            LayoutTextElementConfig config{};
            config.fontSize = 16;
            LayoutDimensions size{};
            layout_measure_text_function(&size, &slice, &config, context->measureTextUserData);
            if (size.width > 0 && size.width < FLT_MAX)
                half = size.width / 2;
        }
        command.boundingBox = {context->layoutDimensions.width / 2 - half, context->layoutDimensions.height / 2, 0, 0};
        command.opacity = 1;
        command.transform = LAYOUT_IDENTITY;
        command.commandType = LAYOUT_COMMAND_TEXT;
        layout_add_render_command(&command);
    } else {
        layout_calculate_final_layout();
    }
    return LayoutRenderCommandArray{context->renderCommands.capacity, context->renderCommands.length,
                                     context->renderCommands.items};
}

LayoutRenderCommand *layout_render_command_array_get(LayoutRenderCommandArray *array, i32 index)
{
    if (array && layout_check_index(index, array->length))
        return &array->internalArray[index];
    layout_report_internal_error(layout_current_context);
    return layout_zero_default<LayoutRenderCommand>();
}

LayoutClipPathNodeArray layout_get_clip_path_nodes(void)
{
    LayoutContext *context = layout_current_context;
    if (!context)
        return LayoutClipPathNodeArray{};
    return LayoutClipPathNodeArray{context->clipPathNodes.length, context->clipPathNodes.items};
}
