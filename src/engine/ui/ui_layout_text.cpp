// ui_layout_text.cpp: declarations applied to the open element (its layout config and typed
// config records), text elements, and the text-measure cache that splits each text into
// measured words once and keeps them while the text is in use.
#include "engine/ui/ui_layout_internal.h"

#include "lib/utf.h"

#include <stdint.h>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the text hash reads its blocks little-endian");

static const char LAYOUT_SPACE[] = " ";
static const char LAYOUT_ELLIPSIS[] = "\xE2\x80\xA6";

const LayoutSharedElementConfig *layout_default_shared_config(void)
{
    // Handed out on overflow, so it is reset at every hand-out.
    static LayoutSharedElementConfig shared;
    shared = LayoutSharedElementConfig{};
    shared.opacity = 1;
    shared.scale = {1, 1};
    shared.matrix = {1, 0, 0, 1};
    return &shared;
}

// ---------------------------------------------------------------------------------------------
// Config stores

LayoutTextElementConfig *layout_store_text_element_config(const LayoutTextElementConfig *config)
{
    LayoutContext *context = layout_current_context;
    if (!context || !config || context->elementsExceeded)
        return layout_zero_default<LayoutTextElementConfig>();
    LayoutTextElementConfig *stored = layout_store_config(&context->textElementConfigs, *config);
    return stored ? stored : layout_zero_default<LayoutTextElementConfig>();
}

LayoutSharedElementConfig *layout_store_shared_element_config(const LayoutSharedElementConfig *config)
{
    LayoutSharedElementConfig *stored = layout_store_config(&layout_current_context->sharedConfigs, *config);
    return stored ? stored : (LayoutSharedElementConfig *)layout_default_shared_config();
}

bool layout_attach_element_config(void *config, u32 type)
{
    LayoutContext *context = layout_current_context;
    if (!config || !layout_store_config(&context->elementConfigs, LayoutElementConfig{type, config}))
        return false;
    LayoutElement *element = layout_get_open_layout_element();
    if (element->elementConfigs.length == 0)
        element->elementConfigs.internalArray = &context->elementConfigs.items[context->elementConfigs.length - 1];
    element->elementConfigs.length++;
    element->configTypes |= (u16)(1u << type);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Declarations

static bool layout_corner_radius_is_zero(const LayoutCornerRadius &r)
{
    return r.topLeft == 0 && r.topRight == 0 && r.bottomLeft == 0 && r.bottomRight == 0;
}

static bool layout_matrix_is_zero(const LayoutMatrix2 &m)
{
    return m.a == 0 && m.b == 0 && m.c == 0 && m.d == 0;
}

static LayoutConfig layout_resolve_layout_config(const LayoutElementDeclaration *declaration)
{
    LayoutConfig config = declaration->layout;
    if (!declaration->border.overlay) {
        config.padding.left += declaration->border.width.left;
        config.padding.right += declaration->border.width.right;
        config.padding.top += declaration->border.width.top;
        config.padding.bottom += declaration->border.width.bottom;
    }
    const LayoutMargin &m = config.margin;
    if (m.left || m.right || m.top || m.bottom) {
        config.padding.left += m.left;
        config.padding.right += m.right;
        config.padding.top += m.top;
        config.padding.bottom += m.bottom;
        if (config.sizing.width.type == LAYOUT_SIZING_FIXED) {
            config.sizing.width.min += m.left + m.right;
            config.sizing.width.max += m.left + m.right;
        }
        if (config.sizing.height.type == LAYOUT_SIZING_FIXED) {
            config.sizing.height.min += m.top + m.bottom;
            config.sizing.height.max += m.top + m.bottom;
        }
    }
    return config;
}

// The z index of the nearest open floating ancestor, and the product of the open ancestors'
// opacities. The open stack holds the root twice at its bottom.
static void layout_floating_ancestry(LayoutContext *context, i16 *ancestorZ, bool *hasFloatingAncestor, f32 *opacity)
{
    LayoutArray<i32> *stack = &context->openLayoutElementStack;
    *hasFloatingAncestor = false;
    *opacity = 1;
    for (i32 i = stack->length - 2; i >= 1; i--) {
        LayoutElement *ancestor = layout_array_get(&context->layoutElements, stack->items[i]);
        LayoutFloatingElementConfig *floating =
            (LayoutFloatingElementConfig *)layout_find_element_config(ancestor, LAYOUT_CONFIG_FLOATING);
        if (floating && !*hasFloatingAncestor) {
            *hasFloatingAncestor = true;
            *ancestorZ = floating->zIndex;
        }
        LayoutSharedElementConfig *shared =
            (LayoutSharedElementConfig *)layout_find_element_config(ancestor, LAYOUT_CONFIG_SHARED);
        if (shared)
            *opacity *= shared->opacity;
    }
}

static void layout_apply_floating(LayoutContext *context, LayoutElement *element,
                                  const LayoutElementDeclaration *declaration, LayoutElementId *floatingId)
{
    LayoutFloatingElementConfig floating = declaration->floating;
    i16 ancestorZ = 0;
    bool hasFloatingAncestor = false;
    f32 opacity = 1;
    layout_floating_ancestry(context, &ancestorZ, &hasFloatingAncestor, &opacity);
    if (hasFloatingAncestor && ancestorZ > floating.zIndex)
        floating.zIndex = ancestorZ;

    LayoutArray<i32> *stack = &context->openLayoutElementStack;
    u32 clipElement = 0;
    if (floating.attachTo == LAYOUT_ATTACH_TO_PARENT) {
        LayoutElement *parent =
            layout_array_get(&context->layoutElements, layout_int32_array_get(stack, stack->length - 2));
        floating.parentId = parent->id;
        clipElement = (u32)layout_open_clip_element_id(context);
    } else if (floating.attachTo == LAYOUT_ATTACH_TO_ELEMENT_WITH_ID) {
        LayoutElementHashMapItem *parent = layout_find_element_by_id(floating.parentId);
        if (layout_is_default_hash_map_item(parent)) {
            LayoutElementId id = declaration->id;
            layout_report_error(context, LAYOUT_ERROR_FLOATING_PARENT_NOT_FOUND, LAYOUT_TEXT_FLOATING_PARENT, &id);
        } else if (parent->generation == context->generation + 1) {
            i32 parentIndex = layout_element_index(context, parent->layoutElement);
            if (parentIndex >= 0)
                clipElement = (u32)layout_int32_array_get(&context->layoutElementClipElementIds, parentIndex);
        }
    } else if (floating.attachTo == LAYOUT_ATTACH_TO_ROOT) {
        floating.parentId = layout_hash_string(LAYOUT_STRING("LayoutRootContainer"), 0, 0).id;
    }

    // Without its config or a tree root of its own the element stays an ordinary child, so
    // nothing is pushed or rooted for it.
    LayoutArray<LayoutElementTreeRoot> *roots = &context->layoutElementTreeRoots;
    if (!layout_check_capacity(roots->length, roots->capacity)) {
        layout_report_configs_exceeded(context);
        return;
    }
    u32 rootNumber = (u32)roots->length;
    LayoutFloatingElementConfig *stored = layout_store_config(&context->floatingConfigs, floating);
    if (!layout_attach_element_config(stored, LAYOUT_CONFIG_FLOATING))
        return;
    // Floating elements are not counted among their parent's children, so an anonymous id
    // made from the child count would collide with the next sibling's.
    if (declaration->id.id == 0)
        *floatingId = layout_hash_string(LAYOUT_STRING("LayoutFloatingContainer"), rootNumber, 0);

    i32 index = layout_element_index(context, element);
    u32 ownClip = floating.clipTo != 0 ? clipElement : 0;
    layout_int32_array_set(&context->layoutElementClipElementIds, index, (i32)ownClip);
    layout_int32_array_add(&context->openClipElementStack, (i32)ownClip);
    layout_array_add(roots,
                     LayoutElementTreeRoot{index, floating.parentId, ownClip, floating.zIndex, {0, 0}, opacity});
}

static void layout_register_scroll_container(LayoutContext *context, LayoutElement *element)
{
    bool found = false;
    LayoutArray<LayoutScrollContainerDataInternal> *records = &context->scrollContainerDatas;
    for (i32 i = 0; i < records->length; i++) {
        if (records->items[i].elementId == element->id) {
            records->items[i].layoutElement = element;
            records->items[i].openThisFrame = 1;
            found = true;
        }
    }
    if (!found) {
        LayoutScrollContainerDataInternal record{};
        record.layoutElement = element;
        record.scrollOrigin = {-1, -1};
        record.elementId = element->id;
        record.openThisFrame = 1;
        layout_array_add(records, record);
    }
}

void layout_apply_element_declaration(const LayoutElementDeclaration *declaration)
{
    LayoutContext *context = layout_current_context;
    if (!context || context->elementsExceeded || context->openLayoutElementStack.length <= 0)
        return;
    LayoutElement *element = layout_get_open_layout_element();

    LayoutConfig *layoutConfig =
        layout_store_config(&context->layoutConfigs, layout_resolve_layout_config(declaration));
    element->layoutConfig = layoutConfig ? layoutConfig : layout_zero_default<LayoutConfig>();
    element->clipShape = declaration->clipShape && declaration->clipShape->pointCount >= 3 ? declaration->clipShape
                                                                                         : nullptr;
    const LayoutSizing &sizing = declaration->layout.sizing;
    if ((sizing.width.type == LAYOUT_SIZING_PERCENT && sizing.width.min > 1.0f) ||
        (sizing.height.type == LAYOUT_SIZING_PERCENT && sizing.height.min > 1.0f)) {
        LayoutElementId id = declaration->id;
        layout_report_error(context, LAYOUT_ERROR_PERCENT_OVER_ONE, LAYOUT_TEXT_PERCENT, &id);
    }
    element->elementConfigs.length = 0;
    element->configTypes = 0;
    element->elementConfigs.internalArray =
        context->elementConfigs.items ? context->elementConfigs.items + context->elementConfigs.length : nullptr;

    LayoutSharedElementConfig shared = *layout_default_shared_config();
    shared.opacity = declaration->opacityEnabled ? declaration->opacity : 1;
    if (declaration->transformEnabled) {
        shared.scale = declaration->scale;
        shared.translation = declaration->translation;
        shared.matrix = layout_matrix_is_zero(declaration->matrix) ? LayoutMatrix2{1, 0, 0, 1} : declaration->matrix;
        shared.origin = declaration->origin;
        if (declaration->skewClamped) {
            LayoutElementId id = declaration->id;
            layout_report_error(context, LAYOUT_ERROR_SKEW_CLAMPED, LAYOUT_TEXT_SKEW, &id);
        }
    }
    if (declaration->backgroundColor.a > 0 || !layout_corner_radius_is_zero(declaration->cornerRadius) ||
        declaration->userData || declaration->opacityEnabled || declaration->transformEnabled) {
        if (declaration->backgroundColor.a > 0)
            shared.backgroundColor = declaration->backgroundColor;
        shared.cornerRadius = declaration->cornerRadius;
        shared.userData = declaration->userData;
        layout_attach_element_config(layout_store_shared_element_config(&shared), LAYOUT_CONFIG_SHARED);
    }
    if (declaration->imageData)
        layout_attach_element_config(layout_store_config(&context->imageConfigs, declaration->imageData),
                                    LAYOUT_CONFIG_IMAGE);
    if (declaration->aspectRatio > 0 &&
        layout_attach_element_config(layout_store_config(&context->aspectRatioConfigs, declaration->aspectRatio),
                                    LAYOUT_CONFIG_ASPECT))
        layout_int32_array_add(&context->aspectRatioElementIndexes, layout_element_index(context, element));
    LayoutElementId id = declaration->id;
    if (declaration->floating.attachTo != LAYOUT_ATTACH_TO_NONE)
        layout_apply_floating(context, element, declaration, &id);
    if (declaration->customData)
        layout_attach_element_config(layout_store_config(&context->customConfigs, declaration->customData),
                                    LAYOUT_CONFIG_CUSTOM);

    if (id.id != 0) {
        u32 previous = element->id;
        element->id = id.id;
        layout_add_hash_map_item(id, element, previous);
    } else if (element->id == 0) {
        layout_assign_anonymous_id(element);
    }

    // A clip that was not stored clips nothing, so it is neither pushed nor scrolled.
    if ((declaration->clip.horizontal || declaration->clip.vertical) &&
        layout_attach_element_config(layout_store_config(&context->clipConfigs, declaration->clip),
                                    LAYOUT_CONFIG_CLIP)) {
        layout_int32_array_add(&context->openClipElementStack, (i32)element->id);
        layout_register_scroll_container(context, element);
    }
    const LayoutBorderWidth &border = declaration->border.width;
    if (border.left != 0 || border.right != 0 || border.top != 0 || border.bottom != 0 || border.betweenChildren != 0)
        layout_attach_element_config(layout_store_config(&context->borderConfigs, declaration->border),
                                    LAYOUT_CONFIG_BORDER);
    element->pointerMode = declaration->pointerMode;
}

void layout_configure_open_element(LayoutElementDeclaration declaration)
{
    layout_apply_element_declaration(&declaration);
}

// ---------------------------------------------------------------------------------------------
// Measuring

LayoutDimensions layout_measure_slice(const LayoutString *text, i32 start, i32 length,
                                       LayoutTextElementConfig *config)
{
    LayoutDimensions out{};
    if (!layout_measure_text_function || length < 0 || start < 0 || start + length > text->length)
        return out;
    LayoutStringSlice slice{length, text->chars + start, text->chars};
    LayoutDimensions *result =
        layout_measure_text_function(&out, &slice, config, layout_current_context->measureTextUserData);
    return result ? *result : out;
}

f32 layout_measure_ellipsis(LayoutTextElementConfig *config)
{
    LayoutString ellipsis{1, (i32)(sizeof(LAYOUT_ELLIPSIS) - 1), LAYOUT_ELLIPSIS};
    return layout_measure_slice(&ellipsis, 0, ellipsis.length, config).width;
}

static inline u64 layout_rotl17(u64 v)
{
    return (v << 17) | (v >> 47);
}

u64 layout_hash_string_contents(const char *chars, i32 length)
{
    // The second lane starts from the same four words in another order: with equal starts,
    // any text whose 8-byte halves match would cancel to 0 and share one cache key.
    u64 a[2] = {0x6a09e667f3bcc908ull, 0x3c6ef372fe94f82bull};
    u64 b[2] = {0xbb67ae8584caa73bull, 0xa54ff53a5f1d36f1ull};
    u64 c[2] = {0x3c6ef372fe94f82bull, 0x6a09e667f3bcc908ull};
    u64 d[2] = {0xa54ff53a5f1d36f1ull, 0xbb67ae8584caa73bull};
    for (i32 at = 0; at < length; at += 16) {
        u8 block[16] = {};
        i32 n = length - at < 16 ? length - at : 16;
        __builtin_memcpy(block, chars + at, (size_t)n);
        for (i32 lane = 0; lane < 2; lane++) {
            u64 m;
            __builtin_memcpy(&m, block + lane * 8, 8);
            u64 t = (m ^ a[lane]) + b[lane];
            c[lane] = d[lane] + c[lane];
            d[lane] = layout_rotl17(d[lane]) ^ c[lane];
            a[lane] = c[lane] + t;
            b[lane] = d[lane] + (layout_rotl17(b[lane]) ^ t);
        }
    }
    u64 r[2];
    for (i32 lane = 0; lane < 2; lane++) {
        u64 e = d[lane] + c[lane];
        u64 f = b[lane] + a[lane];
        r[lane] = (layout_rotl17(d[lane]) ^ e) + (layout_rotl17(b[lane]) ^ f) + (e + f);
    }
    return r[0] ^ r[1];
}

static inline u32 layout_mix(u32 h, u32 v)
{
    h = (h + v) * 1025;
    return h ^ (h >> 6);
}

static u32 layout_measure_key(const LayoutString *text, const LayoutTextElementConfig *config)
{
    u32 h;
    if (text->isStaticallyAllocated) {
        h = (u32)(uintptr_t)text->chars * 1025;
        h ^= h >> 6;
        h = (h + (u32)text->length) * 1025;
        h ^= h >> 6;
    } else {
        h = (u32)(layout_hash_string_contents(text->chars, text->length) % 0xFFFFFFFFull);
    }
    u32 bits;
    h = layout_mix(h, config->fontId);
    __builtin_memcpy(&bits, &config->fontSize, 4);
    h = layout_mix(h, bits);
    __builtin_memcpy(&bits, &config->letterSpacing, 4);
    h = layout_mix(h, bits);
    __builtin_memcpy(&bits, &config->lineHeight, 4);
    h = layout_mix(h, bits);
    h = layout_mix(h, config->textPadding);
    h *= 9;
    h ^= h >> 11;
    h *= 32769;
    return h + 1;
}

static void layout_empty_measure_cache(LayoutContext *context)
{
    context->measureCacheEpoch++;
    context->measureTextHashMapInternal.length = context->measureTextHashMapInternal.capacity > 0 ? 1 : 0;
    context->measureTextHashMapInternalFreeList.length = 0;
    context->measuredWordsFreeList.length = 0;
    context->measuredWords.length = 0;
    for (i32 i = 0; i < context->measureTextHashMap.capacity; i++)
        context->measureTextHashMap.items[i] = 0;
}

void layout_clear_text_measure_cache(void)
{
    LayoutContext *context = layout_current_context;
    if (!context)
        return;
    if (context->measuringText) {
        context->measureCacheResetPending = 1;
        return;
    }
    context->measureCacheResetPending = 0;
    layout_empty_measure_cache(context);
}

LayoutMeasuredWord *layout_add_measured_word(LayoutMeasuredWord word, LayoutMeasuredWord *previousWord)
{
    LayoutContext *context = layout_current_context;
    LayoutArray<LayoutMeasuredWord> *words = &context->measuredWords;
    i32 index;
    if (context->measuredWordsFreeList.length > 0) {
        index = layout_int32_array_pop(&context->measuredWordsFreeList);
        if (!layout_check_index(index, words->length)) {
            layout_report_internal_error(context);
            return nullptr;
        }
        words->items[index] = word;
    } else {
        if (words->length >= words->capacity - 1) {
            if (!context->textMeasurementCapacityExceeded) {
                context->textMeasurementCapacityExceeded = 1;
                layout_report_error(context, LAYOUT_ERROR_WORD_CACHE_FULL, LAYOUT_TEXT_WORDS_EXCEEDED);
            }
            return nullptr;
        }
        index = words->length;
        layout_array_add(words, word);
    }
    if (previousWord)
        previousWord->next = index;
    return &words->items[index];
}

// Only the first W / 32 buckets are used; never fewer than one, never more than exist.
static i32 layout_measure_bucket_count(LayoutContext *context)
{
    i32 count = context->measuredWords.capacity / 32;
    if (count < 1)
        count = 1;
    if (count > context->measureTextHashMap.capacity)
        count = context->measureTextHashMap.capacity;
    return count;
}

static void layout_evict_measure_entry(LayoutContext *context, i32 index)
{
    LayoutMeasureTextCacheItem *entry = &context->measureTextHashMapInternal.items[index];
    i32 word = entry->measuredWordsStartIndex;
    for (i32 steps = 0; word != -1 && steps < context->measuredWords.length; steps++) {
        if (!layout_check_index(word, context->measuredWords.length))
            break;
        layout_int32_array_add(&context->measuredWordsFreeList, word);
        word = context->measuredWords.items[word].next;
    }
    *entry = LayoutMeasureTextCacheItem{};
    layout_int32_array_add(&context->measureTextHashMapInternalFreeList, index);
}

// Splits the text into words (at spaces, newlines and the places CJK text may break) and
// measures each; fills the entry. False when the word store ran out.
static bool layout_measure_words(LayoutContext *context, LayoutMeasureTextCacheItem *entry, const LayoutString *text,
                                 LayoutTextElementConfig *config)
{
    LayoutString space{1, 1, LAYOUT_SPACE};
    f32 spaceWidth = layout_measure_slice(&space, 0, 1, config).width;
    const char *chars = text->chars;
    i32 length = text->length;
    i32 wordStart = 0;
    f32 lineWidth = 0, maxLineWidth = 0, minWidth = 0, maxBaseline = 0, maxBelow = 0;
    LayoutMeasuredWord *previous = nullptr;
    u32 previousCodePoint = 0;

    auto measure = [&](i32 start, i32 count) {
        LayoutDimensions d = layout_measure_slice(text, start, count, config);
        if (d.width > minWidth)
            minWidth = d.width;
        if (d.baseline > maxBaseline)
            maxBaseline = d.baseline;
        if (d.height - d.baseline > maxBelow)
            maxBelow = d.height - d.baseline;
        return d;
    };
    auto add = [&](i32 start, i32 count, f32 width) {
        LayoutMeasuredWord *word = layout_add_measured_word(LayoutMeasuredWord{start, count, width, -1}, previous);
        if (!word)
            return false;
        if (!previous)
            entry->measuredWordsStartIndex = (i32)(word - context->measuredWords.items);
        previous = word;
        return true;
    };

    for (i32 i = 0; i < length; i++) {
        u8 byte = (u8)chars[i];
        if ((byte & 0xC0) == 0x80)
            continue;
        u32 codePoint = byte;
        if (byte >= 0x80)
            utf8_decode_one(chars, (u32)length, (u32)i, &codePoint);
        if (wordStart < i && text_can_break_between(previousCodePoint, codePoint)) {
            LayoutDimensions d = measure(wordStart, i - wordStart);
            if (!add(wordStart, i - wordStart, d.width))
                return false;
            lineWidth += d.width;
            wordStart = i;
        }
        if (byte == ' ') {
            LayoutDimensions d = measure(wordStart, i - wordStart);
            if (!add(wordStart, i - wordStart + 1, d.width + spaceWidth))
                return false;
            lineWidth += d.width + spaceWidth;
            wordStart = i + 1;
        } else if (byte == '\n') {
            LayoutDimensions d{};
            if (i > wordStart) {
                d = measure(wordStart, i - wordStart);
                if (!add(wordStart, i - wordStart, d.width))
                    return false;
            }
            if (!add(i + 1, 0, 0))
                return false;
            if (lineWidth + d.width > maxLineWidth)
                maxLineWidth = lineWidth + d.width;
            entry->containsNewlines = 1;
            lineWidth = 0;
            wordStart = i + 1;
        }
        previousCodePoint = codePoint;
    }
    if (length - wordStart > 0) {
        LayoutDimensions d = measure(wordStart, length - wordStart);
        if (!add(wordStart, length - wordStart, d.width))
            return false;
        lineWidth += d.width;
    }
    f32 widest = maxLineWidth > lineWidth ? maxLineWidth : lineWidth;
    f32 width = widest - config->letterSpacing;
    entry->unwrappedDimensions = {width > 0 ? width : 0, maxBaseline + maxBelow, maxBaseline};
    entry->minWidth = minWidth;
    return true;
}

LayoutMeasureTextCacheItem *layout_measure_text_cached(const LayoutString *text, LayoutTextElementConfig *config)
{
    LayoutContext *context = layout_current_context;
    if (!layout_measure_text_function) {
        if (!context->measureFunctionMissing) {
            context->measureFunctionMissing = 1;
            layout_report_error(context, LAYOUT_ERROR_MEASURE_FUNCTION_MISSING, LAYOUT_TEXT_MEASURE_MISSING);
        }
        return layout_zero_default<LayoutMeasureTextCacheItem>();
    }
    if (context->measureCacheResetPending && !context->measuringText) {
        context->measureCacheResetPending = 0;
        layout_empty_measure_cache(context);
    }
    i32 bucketCount = layout_measure_bucket_count(context);
    if (bucketCount <= 0 || !text || text->length < 0 || (text->length > 0 && !text->chars))
        return layout_zero_default<LayoutMeasureTextCacheItem>();
    u32 id = layout_measure_key(text, config);
    i32 bucket = (i32)(id % (u32)bucketCount);
    LayoutArray<LayoutMeasureTextCacheItem> *entries = &context->measureTextHashMapInternal;

    i32 index = context->measureTextHashMap.items[bucket];
    i32 last = 0;
    while (index != 0) {
        if (!layout_check_index(index, entries->length)) {
            layout_report_internal_error(context);
            return layout_zero_default<LayoutMeasureTextCacheItem>();
        }
        LayoutMeasureTextCacheItem *item = &entries->items[index];
        if (item->id == id) {
            item->generation = context->generation;
            return item;
        }
        i32 next = item->nextIndex;
        if (context->generation - item->generation < 3) {
            last = index;
        } else {
            layout_evict_measure_entry(context, index);
            if (last == 0)
                context->measureTextHashMap.items[bucket] = next;
            else
                entries->items[last].nextIndex = next;
        }
        index = next;
    }

    i32 newIndex;
    if (context->measureTextHashMapInternalFreeList.length > 0) {
        newIndex = layout_int32_array_pop(&context->measureTextHashMapInternalFreeList);
    } else if (entries->length >= entries->capacity - 1) {
        if (!context->textMeasurementCapacityExceeded) {
            context->textMeasurementCapacityExceeded = 1;
            layout_report_error(context, LAYOUT_ERROR_CAPACITY_EXCEEDED, LAYOUT_TEXT_MEASURE_ENTRIES_EXCEEDED);
        }
        return layout_zero_default<LayoutMeasureTextCacheItem>();
    } else {
        newIndex = entries->length++;
    }
    if (!layout_check_index(newIndex, entries->length)) {
        layout_report_internal_error(context);
        return layout_zero_default<LayoutMeasureTextCacheItem>();
    }
    LayoutMeasureTextCacheItem *entry = &entries->items[newIndex];
    *entry = LayoutMeasureTextCacheItem{};
    entry->measuredWordsStartIndex = -1;
    entry->id = id;
    entry->generation = context->generation;

    u8 wasMeasuring = context->measuringText;
    context->measuringText = 1;
    bool ok = layout_measure_words(context, entry, text, config);
    context->measuringText = wasMeasuring;
    if (!ok)
        return layout_zero_default<LayoutMeasureTextCacheItem>();
    if (last == 0)
        context->measureTextHashMap.items[bucket] = newIndex;
    else
        entries->items[last].nextIndex = newIndex;
    return entry;
}

// ---------------------------------------------------------------------------------------------
// Text elements

void layout_open_text_element(LayoutString text, LayoutTextElementConfig *config)
{
    LayoutContext *context = layout_current_context;
    if (!layout_element_room_left(context))
        return;
    if (!config)
        config = layout_zero_default<LayoutTextElementConfig>();
    if (text.length < 0 || (text.length > 0 && !text.chars))
        text = LayoutString{};
    LayoutElement *parent = layout_get_open_layout_element();
    LayoutElement *element = layout_array_add(&context->layoutElements, LayoutElement{});
    if (!element)
        return;
    i32 index = context->layoutElements.length - 1;
    layout_int32_array_set(&context->layoutElementClipElementIds, index, layout_open_clip_element_id(context));
    layout_int32_array_add(&context->layoutElementChildrenBuffer, index);

    LayoutMeasureTextCacheItem *measured = layout_measure_text_cached(&text, config);
    LayoutElementId id = layout_hash_number(parent->childCount, parent->id);
    element->id = id.id;
    layout_add_hash_map_item(id, element, 0);

    LayoutDimensions unwrapped = measured->unwrappedDimensions;
    f32 lineHeight = config->lineHeight > 0 ? config->lineHeight : unwrapped.height;
    element->dimensions = {unwrapped.width, lineHeight, 0};
    element->baseline = unwrapped.baseline + (lineHeight - unwrapped.height) / 2;
    bool truncates = config->wrapMode == LAYOUT_TEXT_TRUNCATE_END || config->wrapMode == LAYOUT_TEXT_TRUNCATE_START;
    element->minDimensions = {truncates ? layout_measure_ellipsis(config) : measured->minWidth, lineHeight, 0};

    LayoutTextElementData data{};
    data.text = text;
    data.preferredDimensions = unwrapped;
    data.elementIndex = index;
    data.containsNewlines = measured->containsNewlines;
    const LayoutArray<LayoutMeasureTextCacheItem> &entries = context->measureTextHashMapInternal;
    uintptr_t first = (uintptr_t)entries.items, at = (uintptr_t)measured;
    if (entries.items && at >= first && at < first + (uintptr_t)entries.length * sizeof(*measured))
        data.measureEntry = (i32)((at - first) / sizeof(*measured)); // 0 (never a real entry) otherwise
    data.measureEpoch = context->measureCacheEpoch;
    element->textElementData = layout_array_add(&context->textElementData, data);

    if (layout_store_config(&context->elementConfigs, LayoutElementConfig{LAYOUT_CONFIG_TEXT, config})) {
        element->elementConfigs = {1, &context->elementConfigs.items[context->elementConfigs.length - 1]};
        element->configTypes = 1u << LAYOUT_CONFIG_TEXT;
    }
    element->layoutConfig = layout_zero_default<LayoutConfig>();
    element->pointerMode = parent->pointerMode;
    parent->childCount++;
}
