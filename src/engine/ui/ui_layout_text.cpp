// ui_layout_text.cpp: declarations applied to the open element (its layout config and typed
// config records), text elements, and the text-measure cache that splits each text into
// measured words once and keeps them while the text is in use.
#include "engine/ui/ui_layout_internal.h"

#include "lib/utf.h"

#include <stdint.h>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the text hash reads its blocks little-endian");

static const char LAYOUT__SPACE[] = " ";
static const char LAYOUT__ELLIPSIS[] = "\xE2\x80\xA6";

const Layout_SharedElementConfig *Layout__DefaultSharedConfig(void)
{
    // Handed out on overflow, so it is reset at every hand-out.
    static Layout_SharedElementConfig shared;
    shared = Layout_SharedElementConfig{};
    shared.opacity = 1;
    shared.scale = {1, 1};
    shared.matrix = {1, 0, 0, 1};
    return &shared;
}

// ---------------------------------------------------------------------------------------------
// Config stores

Layout_TextElementConfig *Layout__StoreTextElementConfig(const Layout_TextElementConfig *config)
{
    Layout_Context *context = Layout__currentContext;
    if (!context || !config || context->elementsExceeded)
        return Layout__ZeroDefault<Layout_TextElementConfig>();
    Layout_TextElementConfig *stored = Layout__StoreConfig(&context->textElementConfigs, *config);
    return stored ? stored : Layout__ZeroDefault<Layout_TextElementConfig>();
}

Layout_SharedElementConfig *Layout__StoreSharedElementConfig(const Layout_SharedElementConfig *config)
{
    Layout_SharedElementConfig *stored = Layout__StoreConfig(&Layout__currentContext->sharedConfigs, *config);
    return stored ? stored : (Layout_SharedElementConfig *)Layout__DefaultSharedConfig();
}

bool Layout__AttachElementConfig(void *config, u32 type)
{
    Layout_Context *context = Layout__currentContext;
    if (!config || !Layout__StoreConfig(&context->elementConfigs, Layout_ElementConfig{type, config}))
        return false;
    Layout_LayoutElement *element = Layout__GetOpenLayoutElement();
    if (element->elementConfigs.length == 0)
        element->elementConfigs.internalArray = &context->elementConfigs.items[context->elementConfigs.length - 1];
    element->elementConfigs.length++;
    element->configTypes |= (u16)(1u << type);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Declarations

static bool Layout__CornerRadiusIsZero(const Layout_CornerRadius &r)
{
    return r.topLeft == 0 && r.topRight == 0 && r.bottomLeft == 0 && r.bottomRight == 0;
}

static bool Layout__MatrixIsZero(const Layout_Matrix2 &m)
{
    return m.a == 0 && m.b == 0 && m.c == 0 && m.d == 0;
}

static Layout_LayoutConfig Layout__ResolveLayoutConfig(const Layout_ElementDeclaration *declaration)
{
    Layout_LayoutConfig config = declaration->layout;
    if (!declaration->border.overlay) {
        config.padding.left += declaration->border.width.left;
        config.padding.right += declaration->border.width.right;
        config.padding.top += declaration->border.width.top;
        config.padding.bottom += declaration->border.width.bottom;
    }
    const Layout_Margin &m = config.margin;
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
static void Layout__FloatingAncestry(Layout_Context *context, i16 *ancestorZ, bool *hasFloatingAncestor, f32 *opacity)
{
    Layout__Array<i32> *stack = &context->openLayoutElementStack;
    *hasFloatingAncestor = false;
    *opacity = 1;
    for (i32 i = stack->length - 2; i >= 1; i--) {
        Layout_LayoutElement *ancestor = Layout__ArrayGet(&context->layoutElements, stack->items[i]);
        Layout_FloatingElementConfig *floating =
            (Layout_FloatingElementConfig *)Layout__FindElementConfig(ancestor, LAYOUT_CONFIG_FLOATING);
        if (floating && !*hasFloatingAncestor) {
            *hasFloatingAncestor = true;
            *ancestorZ = floating->zIndex;
        }
        Layout_SharedElementConfig *shared =
            (Layout_SharedElementConfig *)Layout__FindElementConfig(ancestor, LAYOUT_CONFIG_SHARED);
        if (shared)
            *opacity *= shared->opacity;
    }
}

static void Layout__ApplyFloating(Layout_Context *context, Layout_LayoutElement *element,
                                  const Layout_ElementDeclaration *declaration, Layout_ElementId *floatingId)
{
    Layout_FloatingElementConfig floating = declaration->floating;
    i16 ancestorZ = 0;
    bool hasFloatingAncestor = false;
    f32 opacity = 1;
    Layout__FloatingAncestry(context, &ancestorZ, &hasFloatingAncestor, &opacity);
    if (hasFloatingAncestor && ancestorZ > floating.zIndex)
        floating.zIndex = ancestorZ;

    Layout__Array<i32> *stack = &context->openLayoutElementStack;
    u32 clipElement = 0;
    if (floating.attachTo == LAYOUT_ATTACH_TO_PARENT) {
        Layout_LayoutElement *parent =
            Layout__ArrayGet(&context->layoutElements, Layout__Int32ArrayGet(stack, stack->length - 2));
        floating.parentId = parent->id;
        clipElement = (u32)Layout__OpenClipElementId(context);
    } else if (floating.attachTo == LAYOUT_ATTACH_TO_ELEMENT_WITH_ID) {
        Layout_LayoutElementHashMapItem *parent = Layout__FindElementById(floating.parentId);
        if (Layout__IsDefaultHashMapItem(parent)) {
            Layout_ElementId id = declaration->id;
            Layout__ReportError(context, LAYOUT_ERROR_FLOATING_PARENT_NOT_FOUND, LAYOUT__TEXT_FLOATING_PARENT, &id);
        } else if (parent->generation == context->generation + 1) {
            i32 parentIndex = Layout__ElementIndex(context, parent->layoutElement);
            if (parentIndex >= 0)
                clipElement = (u32)Layout__Int32ArrayGet(&context->layoutElementClipElementIds, parentIndex);
        }
    } else if (floating.attachTo == LAYOUT_ATTACH_TO_ROOT) {
        floating.parentId = Layout__HashString(LAYOUT_STRING("Layout__RootContainer"), 0, 0).id;
    }

    // Without its config or a tree root of its own the element stays an ordinary child, so
    // nothing is pushed or rooted for it.
    Layout__Array<Layout__LayoutElementTreeRoot> *roots = &context->layoutElementTreeRoots;
    if (!Layout__CheckCapacity(roots->length, roots->capacity)) {
        Layout__ReportConfigsExceeded(context);
        return;
    }
    u32 rootNumber = (u32)roots->length;
    Layout_FloatingElementConfig *stored = Layout__StoreConfig(&context->floatingConfigs, floating);
    if (!Layout__AttachElementConfig(stored, LAYOUT_CONFIG_FLOATING))
        return;
    // Floating elements are not counted among their parent's children, so an anonymous id
    // made from the child count would collide with the next sibling's.
    if (declaration->id.id == 0)
        *floatingId = Layout__HashString(LAYOUT_STRING("Layout__FloatingContainer"), rootNumber, 0);

    i32 index = Layout__ElementIndex(context, element);
    u32 ownClip = floating.clipTo != 0 ? clipElement : 0;
    Layout__Int32ArraySet(&context->layoutElementClipElementIds, index, (i32)ownClip);
    Layout__Int32ArrayAdd(&context->openClipElementStack, (i32)ownClip);
    Layout__ArrayAdd(roots,
                     Layout__LayoutElementTreeRoot{index, floating.parentId, ownClip, floating.zIndex, {0, 0}, opacity});
}

static void Layout__RegisterScrollContainer(Layout_Context *context, Layout_LayoutElement *element)
{
    bool found = false;
    Layout__Array<Layout__ScrollContainerDataInternal> *records = &context->scrollContainerDatas;
    for (i32 i = 0; i < records->length; i++) {
        if (records->items[i].elementId == element->id) {
            records->items[i].layoutElement = element;
            records->items[i].openThisFrame = 1;
            found = true;
        }
    }
    if (!found) {
        Layout__ScrollContainerDataInternal record{};
        record.layoutElement = element;
        record.scrollOrigin = {-1, -1};
        record.elementId = element->id;
        record.openThisFrame = 1;
        Layout__ArrayAdd(records, record);
    }
}

void Layout__ApplyElementDeclaration(const Layout_ElementDeclaration *declaration)
{
    Layout_Context *context = Layout__currentContext;
    if (!context || context->elementsExceeded || context->openLayoutElementStack.length <= 0)
        return;
    Layout_LayoutElement *element = Layout__GetOpenLayoutElement();

    Layout_LayoutConfig *layoutConfig =
        Layout__StoreConfig(&context->layoutConfigs, Layout__ResolveLayoutConfig(declaration));
    element->layoutConfig = layoutConfig ? layoutConfig : Layout__ZeroDefault<Layout_LayoutConfig>();
    element->clipShape = declaration->clipShape && declaration->clipShape->pointCount >= 3 ? declaration->clipShape
                                                                                         : nullptr;
    const Layout_Sizing &sizing = declaration->layout.sizing;
    if ((sizing.width.type == LAYOUT_SIZING_PERCENT && sizing.width.min > 1.0f) ||
        (sizing.height.type == LAYOUT_SIZING_PERCENT && sizing.height.min > 1.0f)) {
        Layout_ElementId id = declaration->id;
        Layout__ReportError(context, LAYOUT_ERROR_PERCENT_OVER_ONE, LAYOUT__TEXT_PERCENT, &id);
    }
    element->elementConfigs.length = 0;
    element->configTypes = 0;
    element->elementConfigs.internalArray =
        context->elementConfigs.items ? context->elementConfigs.items + context->elementConfigs.length : nullptr;

    Layout_SharedElementConfig shared = *Layout__DefaultSharedConfig();
    shared.opacity = declaration->opacityEnabled ? declaration->opacity : 1;
    if (declaration->transformEnabled) {
        shared.scale = declaration->scale;
        shared.translation = declaration->translation;
        shared.matrix = Layout__MatrixIsZero(declaration->matrix) ? Layout_Matrix2{1, 0, 0, 1} : declaration->matrix;
        shared.origin = declaration->origin;
        if (declaration->skewClamped) {
            Layout_ElementId id = declaration->id;
            Layout__ReportError(context, LAYOUT_ERROR_SKEW_CLAMPED, LAYOUT__TEXT_SKEW, &id);
        }
    }
    if (declaration->backgroundColor.a > 0 || !Layout__CornerRadiusIsZero(declaration->cornerRadius) ||
        declaration->userData || declaration->opacityEnabled || declaration->transformEnabled) {
        if (declaration->backgroundColor.a > 0)
            shared.backgroundColor = declaration->backgroundColor;
        shared.cornerRadius = declaration->cornerRadius;
        shared.userData = declaration->userData;
        Layout__AttachElementConfig(Layout__StoreSharedElementConfig(&shared), LAYOUT_CONFIG_SHARED);
    }
    if (declaration->imageData)
        Layout__AttachElementConfig(Layout__StoreConfig(&context->imageConfigs, declaration->imageData),
                                    LAYOUT_CONFIG_IMAGE);
    if (declaration->aspectRatio > 0 &&
        Layout__AttachElementConfig(Layout__StoreConfig(&context->aspectRatioConfigs, declaration->aspectRatio),
                                    LAYOUT_CONFIG_ASPECT))
        Layout__Int32ArrayAdd(&context->aspectRatioElementIndexes, Layout__ElementIndex(context, element));
    Layout_ElementId id = declaration->id;
    if (declaration->floating.attachTo != LAYOUT_ATTACH_TO_NONE)
        Layout__ApplyFloating(context, element, declaration, &id);
    if (declaration->customData)
        Layout__AttachElementConfig(Layout__StoreConfig(&context->customConfigs, declaration->customData),
                                    LAYOUT_CONFIG_CUSTOM);

    if (id.id != 0) {
        u32 previous = element->id;
        element->id = id.id;
        Layout__AddHashMapItem(id, element, previous);
    } else if (element->id == 0) {
        Layout__AssignAnonymousId(element);
    }

    // A clip that was not stored clips nothing, so it is neither pushed nor scrolled.
    if ((declaration->clip.horizontal || declaration->clip.vertical) &&
        Layout__AttachElementConfig(Layout__StoreConfig(&context->clipConfigs, declaration->clip),
                                    LAYOUT_CONFIG_CLIP)) {
        Layout__Int32ArrayAdd(&context->openClipElementStack, (i32)element->id);
        Layout__RegisterScrollContainer(context, element);
    }
    const Layout_BorderWidth &border = declaration->border.width;
    if (border.left != 0 || border.right != 0 || border.top != 0 || border.bottom != 0 || border.betweenChildren != 0)
        Layout__AttachElementConfig(Layout__StoreConfig(&context->borderConfigs, declaration->border),
                                    LAYOUT_CONFIG_BORDER);
    element->pointerMode = declaration->pointerMode;
}

void Layout__ConfigureOpenElement(Layout_ElementDeclaration declaration)
{
    Layout__ApplyElementDeclaration(&declaration);
}

// ---------------------------------------------------------------------------------------------
// Measuring

Layout_Dimensions Layout__MeasureSlice(const Layout_String *text, i32 start, i32 length,
                                       Layout_TextElementConfig *config)
{
    Layout_Dimensions out{};
    if (!Layout__measureTextFunction || length < 0 || start < 0 || start + length > text->length)
        return out;
    Layout_StringSlice slice{length, text->chars + start, text->chars};
    Layout_Dimensions *result =
        Layout__measureTextFunction(&out, &slice, config, Layout__currentContext->measureTextUserData);
    return result ? *result : out;
}

f32 Layout__MeasureEllipsis(Layout_TextElementConfig *config)
{
    Layout_String ellipsis{1, (i32)(sizeof(LAYOUT__ELLIPSIS) - 1), LAYOUT__ELLIPSIS};
    return Layout__MeasureSlice(&ellipsis, 0, ellipsis.length, config).width;
}

static inline u64 Layout__Rotl17(u64 v)
{
    return (v << 17) | (v >> 47);
}

u64 Layout__HashStringContents(const char *chars, i32 length)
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
            d[lane] = Layout__Rotl17(d[lane]) ^ c[lane];
            a[lane] = c[lane] + t;
            b[lane] = d[lane] + (Layout__Rotl17(b[lane]) ^ t);
        }
    }
    u64 r[2];
    for (i32 lane = 0; lane < 2; lane++) {
        u64 e = d[lane] + c[lane];
        u64 f = b[lane] + a[lane];
        r[lane] = (Layout__Rotl17(d[lane]) ^ e) + (Layout__Rotl17(b[lane]) ^ f) + (e + f);
    }
    return r[0] ^ r[1];
}

static inline u32 Layout__Mix(u32 h, u32 v)
{
    h = (h + v) * 1025;
    return h ^ (h >> 6);
}

static u32 Layout__MeasureKey(const Layout_String *text, const Layout_TextElementConfig *config)
{
    u32 h;
    if (text->isStaticallyAllocated) {
        h = (u32)(uintptr_t)text->chars * 1025;
        h ^= h >> 6;
        h = (h + (u32)text->length) * 1025;
        h ^= h >> 6;
    } else {
        h = (u32)(Layout__HashStringContents(text->chars, text->length) % 0xFFFFFFFFull);
    }
    u32 bits;
    h = Layout__Mix(h, config->fontId);
    __builtin_memcpy(&bits, &config->fontSize, 4);
    h = Layout__Mix(h, bits);
    __builtin_memcpy(&bits, &config->letterSpacing, 4);
    h = Layout__Mix(h, bits);
    __builtin_memcpy(&bits, &config->lineHeight, 4);
    h = Layout__Mix(h, bits);
    h = Layout__Mix(h, config->textPadding);
    h *= 9;
    h ^= h >> 11;
    h *= 32769;
    return h + 1;
}

static void Layout__EmptyMeasureCache(Layout_Context *context)
{
    context->measureCacheEpoch++;
    context->measureTextHashMapInternal.length = context->measureTextHashMapInternal.capacity > 0 ? 1 : 0;
    context->measureTextHashMapInternalFreeList.length = 0;
    context->measuredWordsFreeList.length = 0;
    context->measuredWords.length = 0;
    for (i32 i = 0; i < context->measureTextHashMap.capacity; i++)
        context->measureTextHashMap.items[i] = 0;
}

void Layout_ClearTextMeasureCache(void)
{
    Layout_Context *context = Layout__currentContext;
    if (!context)
        return;
    if (context->measuringText) {
        context->measureCacheResetPending = 1;
        return;
    }
    context->measureCacheResetPending = 0;
    Layout__EmptyMeasureCache(context);
}

Layout__MeasuredWord *Layout__AddMeasuredWord(Layout__MeasuredWord word, Layout__MeasuredWord *previousWord)
{
    Layout_Context *context = Layout__currentContext;
    Layout__Array<Layout__MeasuredWord> *words = &context->measuredWords;
    i32 index;
    if (context->measuredWordsFreeList.length > 0) {
        index = Layout__Int32ArrayPop(&context->measuredWordsFreeList);
        if (!Layout__CheckIndex(index, words->length)) {
            Layout__ReportInternalError(context);
            return nullptr;
        }
        words->items[index] = word;
    } else {
        if (words->length >= words->capacity - 1) {
            if (!context->textMeasurementCapacityExceeded) {
                context->textMeasurementCapacityExceeded = 1;
                Layout__ReportError(context, LAYOUT_ERROR_WORD_CACHE_FULL, LAYOUT__TEXT_WORDS_EXCEEDED);
            }
            return nullptr;
        }
        index = words->length;
        Layout__ArrayAdd(words, word);
    }
    if (previousWord)
        previousWord->next = index;
    return &words->items[index];
}

// Only the first W / 32 buckets are used; never fewer than one, never more than exist.
static i32 Layout__MeasureBucketCount(Layout_Context *context)
{
    i32 count = context->measuredWords.capacity / 32;
    if (count < 1)
        count = 1;
    if (count > context->measureTextHashMap.capacity)
        count = context->measureTextHashMap.capacity;
    return count;
}

static void Layout__EvictMeasureEntry(Layout_Context *context, i32 index)
{
    Layout__MeasureTextCacheItem *entry = &context->measureTextHashMapInternal.items[index];
    i32 word = entry->measuredWordsStartIndex;
    for (i32 steps = 0; word != -1 && steps < context->measuredWords.length; steps++) {
        if (!Layout__CheckIndex(word, context->measuredWords.length))
            break;
        Layout__Int32ArrayAdd(&context->measuredWordsFreeList, word);
        word = context->measuredWords.items[word].next;
    }
    *entry = Layout__MeasureTextCacheItem{};
    Layout__Int32ArrayAdd(&context->measureTextHashMapInternalFreeList, index);
}

// Splits the text into words (at spaces, newlines and the places CJK text may break) and
// measures each; fills the entry. False when the word store ran out.
static bool Layout__MeasureWords(Layout_Context *context, Layout__MeasureTextCacheItem *entry, const Layout_String *text,
                                 Layout_TextElementConfig *config)
{
    Layout_String space{1, 1, LAYOUT__SPACE};
    f32 spaceWidth = Layout__MeasureSlice(&space, 0, 1, config).width;
    const char *chars = text->chars;
    i32 length = text->length;
    i32 wordStart = 0;
    f32 lineWidth = 0, maxLineWidth = 0, minWidth = 0, maxBaseline = 0, maxBelow = 0;
    Layout__MeasuredWord *previous = nullptr;
    u32 previousCodePoint = 0;

    auto measure = [&](i32 start, i32 count) {
        Layout_Dimensions d = Layout__MeasureSlice(text, start, count, config);
        if (d.width > minWidth)
            minWidth = d.width;
        if (d.baseline > maxBaseline)
            maxBaseline = d.baseline;
        if (d.height - d.baseline > maxBelow)
            maxBelow = d.height - d.baseline;
        return d;
    };
    auto add = [&](i32 start, i32 count, f32 width) {
        Layout__MeasuredWord *word = Layout__AddMeasuredWord(Layout__MeasuredWord{start, count, width, -1}, previous);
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
            Layout_Dimensions d = measure(wordStart, i - wordStart);
            if (!add(wordStart, i - wordStart, d.width))
                return false;
            lineWidth += d.width;
            wordStart = i;
        }
        if (byte == ' ') {
            Layout_Dimensions d = measure(wordStart, i - wordStart);
            if (!add(wordStart, i - wordStart + 1, d.width + spaceWidth))
                return false;
            lineWidth += d.width + spaceWidth;
            wordStart = i + 1;
        } else if (byte == '\n') {
            Layout_Dimensions d{};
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
        Layout_Dimensions d = measure(wordStart, length - wordStart);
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

Layout__MeasureTextCacheItem *Layout__MeasureTextCached(const Layout_String *text, Layout_TextElementConfig *config)
{
    Layout_Context *context = Layout__currentContext;
    if (!Layout__measureTextFunction) {
        if (!context->measureFunctionMissing) {
            context->measureFunctionMissing = 1;
            Layout__ReportError(context, LAYOUT_ERROR_MEASURE_FUNCTION_MISSING, LAYOUT__TEXT_MEASURE_MISSING);
        }
        return Layout__ZeroDefault<Layout__MeasureTextCacheItem>();
    }
    if (context->measureCacheResetPending && !context->measuringText) {
        context->measureCacheResetPending = 0;
        Layout__EmptyMeasureCache(context);
    }
    i32 bucketCount = Layout__MeasureBucketCount(context);
    if (bucketCount <= 0 || !text || text->length < 0 || (text->length > 0 && !text->chars))
        return Layout__ZeroDefault<Layout__MeasureTextCacheItem>();
    u32 id = Layout__MeasureKey(text, config);
    i32 bucket = (i32)(id % (u32)bucketCount);
    Layout__Array<Layout__MeasureTextCacheItem> *entries = &context->measureTextHashMapInternal;

    i32 index = context->measureTextHashMap.items[bucket];
    i32 last = 0;
    while (index != 0) {
        if (!Layout__CheckIndex(index, entries->length)) {
            Layout__ReportInternalError(context);
            return Layout__ZeroDefault<Layout__MeasureTextCacheItem>();
        }
        Layout__MeasureTextCacheItem *item = &entries->items[index];
        if (item->id == id) {
            item->generation = context->generation;
            return item;
        }
        i32 next = item->nextIndex;
        if (context->generation - item->generation < 3) {
            last = index;
        } else {
            Layout__EvictMeasureEntry(context, index);
            if (last == 0)
                context->measureTextHashMap.items[bucket] = next;
            else
                entries->items[last].nextIndex = next;
        }
        index = next;
    }

    i32 newIndex;
    if (context->measureTextHashMapInternalFreeList.length > 0) {
        newIndex = Layout__Int32ArrayPop(&context->measureTextHashMapInternalFreeList);
    } else if (entries->length >= entries->capacity - 1) {
        if (!context->textMeasurementCapacityExceeded) {
            context->textMeasurementCapacityExceeded = 1;
            Layout__ReportError(context, LAYOUT_ERROR_CAPACITY_EXCEEDED, LAYOUT__TEXT_MEASURE_ENTRIES_EXCEEDED);
        }
        return Layout__ZeroDefault<Layout__MeasureTextCacheItem>();
    } else {
        newIndex = entries->length++;
    }
    if (!Layout__CheckIndex(newIndex, entries->length)) {
        Layout__ReportInternalError(context);
        return Layout__ZeroDefault<Layout__MeasureTextCacheItem>();
    }
    Layout__MeasureTextCacheItem *entry = &entries->items[newIndex];
    *entry = Layout__MeasureTextCacheItem{};
    entry->measuredWordsStartIndex = -1;
    entry->id = id;
    entry->generation = context->generation;

    u8 wasMeasuring = context->measuringText;
    context->measuringText = 1;
    bool ok = Layout__MeasureWords(context, entry, text, config);
    context->measuringText = wasMeasuring;
    if (!ok)
        return Layout__ZeroDefault<Layout__MeasureTextCacheItem>();
    if (last == 0)
        context->measureTextHashMap.items[bucket] = newIndex;
    else
        entries->items[last].nextIndex = newIndex;
    return entry;
}

// ---------------------------------------------------------------------------------------------
// Text elements

void Layout__OpenTextElement(Layout_String text, Layout_TextElementConfig *config)
{
    Layout_Context *context = Layout__currentContext;
    if (!Layout__ElementRoomLeft(context))
        return;
    if (!config)
        config = Layout__ZeroDefault<Layout_TextElementConfig>();
    if (text.length < 0 || (text.length > 0 && !text.chars))
        text = Layout_String{};
    Layout_LayoutElement *parent = Layout__GetOpenLayoutElement();
    Layout_LayoutElement *element = Layout__ArrayAdd(&context->layoutElements, Layout_LayoutElement{});
    if (!element)
        return;
    i32 index = context->layoutElements.length - 1;
    Layout__Int32ArraySet(&context->layoutElementClipElementIds, index, Layout__OpenClipElementId(context));
    Layout__Int32ArrayAdd(&context->layoutElementChildrenBuffer, index);

    Layout__MeasureTextCacheItem *measured = Layout__MeasureTextCached(&text, config);
    Layout_ElementId id = Layout__HashNumber(parent->childCount, parent->id);
    element->id = id.id;
    Layout__AddHashMapItem(id, element, 0);

    Layout_Dimensions unwrapped = measured->unwrappedDimensions;
    f32 lineHeight = config->lineHeight > 0 ? config->lineHeight : unwrapped.height;
    element->dimensions = {unwrapped.width, lineHeight, 0};
    element->baseline = unwrapped.baseline + (lineHeight - unwrapped.height) / 2;
    bool truncates = config->wrapMode == LAYOUT_TEXT_TRUNCATE_END || config->wrapMode == LAYOUT_TEXT_TRUNCATE_START;
    element->minDimensions = {truncates ? Layout__MeasureEllipsis(config) : measured->minWidth, lineHeight, 0};

    Layout__TextElementData data{};
    data.text = text;
    data.preferredDimensions = unwrapped;
    data.elementIndex = index;
    data.containsNewlines = measured->containsNewlines;
    const Layout__Array<Layout__MeasureTextCacheItem> &entries = context->measureTextHashMapInternal;
    uintptr_t first = (uintptr_t)entries.items, at = (uintptr_t)measured;
    if (entries.items && at >= first && at < first + (uintptr_t)entries.length * sizeof(*measured))
        data.measureEntry = (i32)((at - first) / sizeof(*measured)); // 0 (never a real entry) otherwise
    data.measureEpoch = context->measureCacheEpoch;
    element->textElementData = Layout__ArrayAdd(&context->textElementData, data);

    if (Layout__StoreConfig(&context->elementConfigs, Layout_ElementConfig{LAYOUT_CONFIG_TEXT, config})) {
        element->elementConfigs = {1, &context->elementConfigs.items[context->elementConfigs.length - 1]};
        element->configTypes = 1u << LAYOUT_CONFIG_TEXT;
    }
    element->layoutConfig = Layout__ZeroDefault<Layout_LayoutConfig>();
    element->pointerMode = parent->pointerMode;
    parent->childCount++;
}
