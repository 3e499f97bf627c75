// ui_layout_pass.cpp: the layout pass after the root is closed: grow, shrink and percent
// sizes top-down on each axis, text wrapping and truncation, baselines and wrap rows, aspect
// ratios, height propagation, and the z order of the tree roots. Nothing is allocated: every
// queue and list reuses a per-layout array.
#include "engine/ui/ui_layout_internal.h"

#include <float.h>

static inline f32 Layout__Max(f32 a, f32 b)
{
    return a > b ? a : b;
}
static inline f32 Layout__Min(f32 a, f32 b)
{
    return a < b ? a : b;
}
static inline bool Layout__FloatEqual(f32 a, f32 b)
{
    f32 d = a - b;
    return d < LAYOUT_EPSILON && d > -LAYOUT_EPSILON;
}

static Layout_LayoutElement *Layout__Element(Layout_Context *context, i32 index)
{
    return Layout__ArrayGet(&context->layoutElements, index);
}

static Layout_LayoutElement *Layout__Child(Layout_Context *context, const Layout_LayoutElement *parent, i32 i)
{
    return Layout__Element(context, parent->children[i]);
}

static bool Layout__TextIsResizable(const Layout_LayoutElement *element)
{
    const Layout_TextElementConfig *text =
        (const Layout_TextElementConfig *)Layout__FindElementConfig(element, LAYOUT_CONFIG_TEXT);
    if (!text)
        return true;
    return text->wrapMode == LAYOUT_TEXT_WRAP_WORDS || text->wrapMode == LAYOUT_TEXT_TRUNCATE_END ||
           text->wrapMode == LAYOUT_TEXT_TRUNCATE_START;
}

// Removes entry i of the resizable list by moving the last entry into it.
static void Layout__RemoveResizable(Layout__Array<i32> *list, i32 i)
{
    list->items[i] = list->items[list->length - 1];
    list->length--;
}

static void Layout__GrowChildren(Layout_Context *context, Layout__Array<i32> *list, bool xAxis, f32 sizeToDistribute)
{
    for (i32 i = 0; i < list->length;) {
        const Layout_LayoutConfig *config = Layout__Element(context, list->items[i])->layoutConfig;
        i32 type = xAxis ? config->sizing.width.type : config->sizing.height.type;
        if (type != LAYOUT_SIZING_GROW)
            Layout__RemoveResizable(list, i);
        else
            i++;
    }
    while (sizeToDistribute > LAYOUT_EPSILON && list->length > 0) {
        f32 smallest = FLT_MAX, secondSmallest = FLT_MAX;
        for (i32 i = 0; i < list->length; i++) {
            const Layout_LayoutElement *child = Layout__Element(context, list->items[i]);
            f32 size = xAxis ? child->dimensions.width : child->dimensions.height;
            if (Layout__FloatEqual(size, smallest))
                continue;
            if (size < smallest) {
                secondSmallest = smallest;
                smallest = size;
            } else if (size < secondSmallest) {
                secondSmallest = size;
            }
        }
        f32 widthToAdd = secondSmallest < FLT_MAX ? secondSmallest - smallest : sizeToDistribute;
        widthToAdd = Layout__Min(widthToAdd, sizeToDistribute / (f32)list->length);
        bool changed = false;
        for (i32 i = 0; i < list->length;) {
            Layout_LayoutElement *child = Layout__Element(context, list->items[i]);
            f32 *size = xAxis ? &child->dimensions.width : &child->dimensions.height;
            f32 maximum = xAxis ? child->layoutConfig->sizing.width.max : child->layoutConfig->sizing.height.max;
            if (!Layout__FloatEqual(*size, smallest)) {
                i++;
                continue;
            }
            f32 previous = *size;
            *size += widthToAdd;
            bool capped = *size >= maximum;
            if (capped)
                *size = maximum;
            sizeToDistribute -= *size - previous;
            changed = changed || capped || *size != previous;
            if (capped)
                Layout__RemoveResizable(list, i);
            else
                i++;
        }
        // A pass that changed nothing would repeat forever: sizes past float precision, or
        // infinite and NaN sizes that equal nothing.
        if (!changed)
            break;
    }
}

static void Layout__ShrinkChildren(Layout_Context *context, Layout__Array<i32> *list, bool xAxis, f32 sizeToDistribute)
{
    while (sizeToDistribute < -LAYOUT_EPSILON && list->length > 0) {
        f32 largest = 0, secondLargest = 0;
        bool hasLargest = false, hasSecond = false;
        for (i32 i = 0; i < list->length; i++) {
            const Layout_LayoutElement *child = Layout__Element(context, list->items[i]);
            f32 size = xAxis ? child->dimensions.width : child->dimensions.height;
            if (hasLargest && Layout__FloatEqual(size, largest))
                continue;
            if (!hasLargest) {
                largest = size;
                hasLargest = true;
            } else if (size > largest) {
                secondLargest = largest;
                largest = size;
                hasSecond = true;
            } else if (!hasSecond || size > secondLargest) {
                secondLargest = size;
                hasSecond = true;
            }
        }
        f32 widthToAdd = hasSecond ? secondLargest - largest : sizeToDistribute;
        widthToAdd = Layout__Max(widthToAdd, sizeToDistribute / (f32)list->length);
        bool changed = false;
        for (i32 i = 0; i < list->length;) {
            Layout_LayoutElement *child = Layout__Element(context, list->items[i]);
            f32 *size = xAxis ? &child->dimensions.width : &child->dimensions.height;
            f32 minimum = xAxis ? child->minDimensions.width : child->minDimensions.height;
            if (!Layout__FloatEqual(*size, largest)) {
                i++;
                continue;
            }
            f32 previous = *size;
            *size += widthToAdd;
            bool floored = *size <= minimum;
            if (floored)
                *size = minimum;
            sizeToDistribute -= *size - previous;
            changed = changed || floored || *size != previous;
            if (floored)
                Layout__RemoveResizable(list, i);
            else
                i++;
        }
        if (!changed)
            break;
    }
}

static void Layout__SizeChildrenOf(Layout_Context *context, Layout_LayoutElement *parent, bool xAxis,
                                   Layout__Array<i32> *queue)
{
    const Layout_LayoutConfig *config = parent->layoutConfig;
    i32 direction = config->layoutDirection;
    bool alongAxis = (xAxis && (direction == LAYOUT_LEFT_TO_RIGHT || direction == LAYOUT_WRAP)) ||
                     (!xAxis && direction == LAYOUT_TOP_TO_BOTTOM);
    f32 parentSize = xAxis ? parent->dimensions.width : parent->dimensions.height;
    f32 parentPadding = xAxis ? config->padding.left + config->padding.right
                              : config->padding.top + config->padding.bottom;
    f32 innerContentSize = 0, totalPaddingAndGaps = parentPadding;
    i32 growCount = 0;
    Layout__Array<i32> *resizable = &context->openLayoutElementStack;
    resizable->length = 0;

    for (i32 i = 0; i < parent->childCount; i++) {
        i32 childIndex = parent->children[i];
        Layout_LayoutElement *child = Layout__Element(context, childIndex);
        const Layout_SizingAxis &sizing = xAxis ? child->layoutConfig->sizing.width : child->layoutConfig->sizing.height;
        f32 childSize = xAxis ? child->dimensions.width : child->dimensions.height;
        bool text = Layout__ElementIsText(child);
        if (!text && child->childCount > 0)
            Layout__Int32ArrayAdd(queue, childIndex);
        if ((sizing.type == LAYOUT_SIZING_FIT || sizing.type == LAYOUT_SIZING_GROW) &&
            (!text || Layout__TextIsResizable(child)))
            Layout__Int32ArrayAdd(resizable, childIndex);
        if (alongAxis) {
            if (sizing.type != LAYOUT_SIZING_PERCENT)
                innerContentSize += childSize;
            if (sizing.type == LAYOUT_SIZING_GROW)
                growCount++;
            if (i > 0) {
                innerContentSize += config->childGap;
                totalPaddingAndGaps += config->childGap;
            }
        } else {
            innerContentSize = Layout__Max(innerContentSize, childSize);
        }
    }

    for (i32 i = 0; i < parent->childCount; i++) {
        Layout_LayoutElement *child = Layout__Child(context, parent, i);
        const Layout_SizingAxis &sizing = xAxis ? child->layoutConfig->sizing.width : child->layoutConfig->sizing.height;
        if (sizing.type != LAYOUT_SIZING_PERCENT)
            continue;
        f32 size = (parentSize - totalPaddingAndGaps) * sizing.min;
        if (xAxis)
            child->dimensions.width = size;
        else
            child->dimensions.height = size;
        if (alongAxis)
            innerContentSize += size;
        Layout__UpdateAspectRatioBox(child);
    }

    const Layout_ClipElementConfig *clip =
        (const Layout_ClipElementConfig *)Layout__FindElementConfig(parent, LAYOUT_CONFIG_CLIP);
    bool scrollsThisAxis = clip && (xAxis ? (clip->horizontal && !clip->noScrollHorizontal)
                                          : (clip->vertical && !clip->noScrollVertical));
    if (alongAxis) {
        f32 sizeToDistribute = parentSize - parentPadding - innerContentSize;
        if (sizeToDistribute > 0 && growCount > 0) {
            Layout__GrowChildren(context, resizable, xAxis, sizeToDistribute);
        } else if (sizeToDistribute < 0 && !(xAxis && direction == LAYOUT_WRAP)) {
            if (!scrollsThisAxis)
                Layout__ShrinkChildren(context, resizable, xAxis, sizeToDistribute);
        } else if (sizeToDistribute < 0) {
            // A wrap row moves children to the next row instead; only a child wider than the
            // whole row is narrowed.
            f32 innerWidth = parentSize - parentPadding;
            for (i32 i = 0; i < resizable->length; i++) {
                Layout_LayoutElement *child = Layout__Element(context, resizable->items[i]);
                if (child->dimensions.width > innerWidth)
                    child->dimensions.width = Layout__Max(child->minDimensions.width, innerWidth);
            }
        }
        return;
    }
    f32 maxSize = parentSize - parentPadding;
    if (scrollsThisAxis)
        maxSize = Layout__Max(maxSize, innerContentSize);
    for (i32 i = 0; i < resizable->length; i++) {
        Layout_LayoutElement *child = Layout__Element(context, resizable->items[i]);
        const Layout_SizingAxis &sizing = xAxis ? child->layoutConfig->sizing.width : child->layoutConfig->sizing.height;
        f32 *size = xAxis ? &child->dimensions.width : &child->dimensions.height;
        f32 minimum = xAxis ? child->minDimensions.width : child->minDimensions.height;
        if (sizing.type == LAYOUT_SIZING_GROW)
            *size = Layout__Min(sizing.max, maxSize);
        *size = Layout__Max(minimum, Layout__Min(*size, maxSize));
    }
}

static void Layout__ClampToSizing(f32 *size, const Layout_SizingAxis &sizing)
{
    if (sizing.type == LAYOUT_SIZING_PERCENT)
        return;
    *size = Layout__Min(Layout__Max(*size, sizing.min), sizing.max > 0 ? sizing.max : FLT_MAX);
}

void Layout__SizeContainersAlongAxis(bool xAxis)
{
    Layout_Context *context = Layout__currentContext;
    Layout__Array<i32> *queue = &context->layoutElementChildrenBuffer;
    for (i32 r = 0; r < context->layoutElementTreeRoots.length; r++) {
        const Layout__LayoutElementTreeRoot &root = context->layoutElementTreeRoots.items[r];
        Layout_LayoutElement *rootElement = Layout__Element(context, root.layoutElementIndex);
        const Layout_LayoutConfig *config = rootElement->layoutConfig;
        if (Layout__FindElementConfig(rootElement, LAYOUT_CONFIG_FLOATING)) {
            Layout_LayoutElementHashMapItem *parent = Layout__FindElementById(root.parentId);
            // Only a parent laid out in this layout has a size to give.
            if (!Layout__IsDefaultHashMapItem(parent) && parent->generation == context->generation + 1 &&
                parent->layoutElement) {
                if (xAxis && config->sizing.width.type == LAYOUT_SIZING_GROW)
                    rootElement->dimensions.width = parent->layoutElement->dimensions.width;
                if (!xAxis && config->sizing.height.type == LAYOUT_SIZING_GROW)
                    rootElement->dimensions.height = parent->layoutElement->dimensions.height;
            }
        }
        Layout__ClampToSizing(&rootElement->dimensions.width, config->sizing.width);
        Layout__ClampToSizing(&rootElement->dimensions.height, config->sizing.height);

        queue->length = 0;
        Layout__Int32ArrayAdd(queue, root.layoutElementIndex);
        for (i32 head = 0; head < queue->length; head++) {
            Layout_LayoutElement *parent = Layout__Element(context, queue->items[head]);
            if (Layout__ElementIsText(parent))
                continue;
            Layout__SizeChildrenOf(context, parent, xAxis, queue);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Text

static void Layout__AddLine(Layout_Context *context, Layout__TextElementData *data, Layout_Dimensions dimensions,
                            const Layout_String &text, i32 start, i32 length, u8 truncated, u8 atStart)
{
    Layout__WrappedTextLine line{dimensions, {text.isStaticallyAllocated, length, text.chars + start}, truncated, atStart};
    Layout__WrappedTextLine *added = Layout__ArrayAdd(&context->wrappedTextLines, line);
    if (!added)
        return;
    if (data->wrappedLines.length == 0)
        data->wrappedLines.internalArray = added;
    data->wrappedLines.length++;
}

static bool Layout__IsContinuation(const Layout_String &text, i32 at)
{
    return at > 0 && at < text.length && ((u8)text.chars[at] & 0xC0) == 0x80;
}

// The longest start (mode 3) or end (mode 4) of the text that fits in available, cut only
// between UTF-8 sequences. Returns the kept byte range.
static void Layout__TruncateText(const Layout_String &text, Layout_TextElementConfig *config, i32 mode, f32 available,
                                 i32 *start, i32 *length)
{
    i32 lo = 0, hi = text.length;
    if (mode == LAYOUT_TEXT_TRUNCATE_END) {
        while (lo < hi) {
            i32 mid = (lo + 1 + hi) / 2;
            while (Layout__IsContinuation(text, mid))
                mid--;
            if (mid <= lo)
                break;
            if (Layout__MeasureSlice(&text, 0, mid, config).width > available)
                hi = mid - 1;
            else
                lo = mid;
        }
        *start = 0;
        *length = lo;
        return;
    }
    while (lo < hi) {
        i32 mid = (lo + hi) / 2;
        while (Layout__IsContinuation(text, mid))
            mid++;
        if (mid >= hi)
            break; // only one sequence left between lo and hi: hi is the cut
        if (Layout__MeasureSlice(&text, mid, text.length - mid, config).width > available)
            lo = mid + 1;
        else
            hi = mid;
    }
    *start = hi;
    *length = text.length - hi;
}

static void Layout__WrapWords(Layout_Context *context, Layout__TextElementData *data, Layout_LayoutElement *element,
                              Layout_TextElementConfig *config, Layout__MeasureTextCacheItem *measured, f32 lineHeight)
{
    const Layout_String &text = data->text;
    Layout_String space{1, 1, " "};
    f32 spaceWidth = Layout__MeasureSlice(&space, 0, 1, config).width;
    f32 width = element->dimensions.width;
    f32 lineWidth = 0;
    i32 lineLength = 0, lineStart = 0;
    i32 wordIndex = measured->measuredWordsStartIndex;
    Layout__Array<Layout__MeasuredWord> *words = &context->measuredWords;
    for (i32 steps = 0; wordIndex != -1 && steps <= 2 * words->length + 2; steps++) {
        if (context->wrappedTextLines.length >= context->wrappedTextLines.capacity)
            break;
        if (!Layout__CheckIndex(wordIndex, words->length))
            break;
        const Layout__MeasuredWord &word = words->items[wordIndex];
        if (word.startOffset < 0 || word.startOffset + word.length > text.length)
            break;
        bool endsWithSpace = word.length > 0 && text.chars[word.startOffset + word.length - 1] == ' ';
        f32 widthWithoutSpace = lineWidth + word.width - (endsWithSpace ? spaceWidth : 0);
        if (lineLength == 0 && widthWithoutSpace > width) {
            Layout__AddLine(context, data, {word.width, lineHeight, 0}, text, word.startOffset, word.length, 0, 0);
            lineStart = word.startOffset + word.length;
            wordIndex = word.next;
        } else if (word.length == 0 || widthWithoutSpace > width) {
            f32 closedWidth = lineWidth;
            i32 closedLength = lineLength;
            if (closedLength > 0 && text.chars[lineStart + closedLength - 1] == ' ') {
                closedLength--;
                closedWidth -= spaceWidth;
            }
            Layout__AddLine(context, data, {closedWidth, lineHeight, 0}, text, lineStart, closedLength, 0, 0);
            if (word.length == 0)
                wordIndex = word.next;
            lineStart = word.startOffset;
            lineWidth = 0;
            lineLength = 0;
        } else {
            lineWidth += word.width + config->letterSpacing;
            lineLength += word.length;
            wordIndex = word.next;
        }
    }
    if (lineLength > 0)
        Layout__AddLine(context, data, {Layout__Max(lineWidth - config->letterSpacing, 0), lineHeight, 0}, text,
                        lineStart, lineLength, 0, 0);
    element->dimensions.height = (f32)data->wrappedLines.length * lineHeight;
}

static void Layout__WrapText(Layout_Context *context)
{
    for (i32 t = 0; t < context->textElementData.length; t++) {
        Layout__TextElementData *data = &context->textElementData.items[t];
        data->wrappedLines = {0, nullptr};
        Layout_LayoutElement *element = Layout__Element(context, data->elementIndex);
        Layout_TextElementConfig *config =
            (Layout_TextElementConfig *)Layout__FindElementConfig(element, LAYOUT_CONFIG_TEXT);
        if (!config)
            continue;
        f32 lineHeight = config->lineHeight > 0 ? config->lineHeight : data->preferredDimensions.height;
        const Layout_String &text = data->text;
        if (config->wrapMode == LAYOUT_TEXT_TRUNCATE_END || config->wrapMode == LAYOUT_TEXT_TRUNCATE_START) {
            if (element->dimensions.width < data->preferredDimensions.width) {
                f32 available = Layout__Max(0, element->dimensions.width - Layout__MeasureEllipsis(config));
                i32 start = 0, length = 0;
                Layout__TruncateText(text, config, config->wrapMode, available, &start, &length);
                Layout__AddLine(context, data, {element->dimensions.width, lineHeight, 0}, text, start, length, 1,
                                config->wrapMode == LAYOUT_TEXT_TRUNCATE_START);
            } else {
                Layout__AddLine(context, data, {data->preferredDimensions.width, lineHeight, 0}, text, 0, text.length,
                                0, 0);
            }
            element->dimensions.height = lineHeight;
            continue;
        }
        if (data->containsNewlines || element->dimensions.width < data->preferredDimensions.width) {
            // An entry used in this layout is never evicted, but a deferred cache reset may
            // have run since the declaration: then it is looked up (and measured) again.
            Layout__MeasureTextCacheItem *measured =
                data->measureEntry > 0 && data->measureEpoch == context->measureCacheEpoch
                    ? &context->measureTextHashMapInternal.items[data->measureEntry]
                    : Layout__MeasureTextCached(&text, config);
            Layout__WrapWords(context, data, element, config, measured, lineHeight);
            continue;
        }
        Layout__AddLine(context, data, {element->dimensions.width, element->dimensions.height, 0}, text, 0, text.length,
                        0, 0);
    }
}

// ---------------------------------------------------------------------------------------------
// Baselines, wrap rows, aspect ratios and heights

static void Layout__Baselines(Layout_Context *context)
{
    for (i32 i = context->layoutElements.length - 1; i >= 0; i--) {
        Layout_LayoutElement *element = &context->layoutElements.items[i];
        if (Layout__ElementIsText(element))
            continue;
        element->baseline = element->dimensions.height;
        for (i32 c = 0; c < element->childCount; c++) {
            const Layout_LayoutElement *child = Layout__Child(context, element, c);
            if (child->baseline > 0) {
                element->baseline = child->baseline + element->layoutConfig->padding.top;
                break;
            }
        }
    }
    for (i32 i = 0; i < context->layoutElements.length; i++) {
        Layout_LayoutElement *element = &context->layoutElements.items[i];
        const Layout_LayoutConfig *config = element->layoutConfig;
        if (Layout__ElementIsText(element) || config->childAlignment.y != LAYOUT_ALIGN_Y_BASELINE ||
            config->sizing.height.type != LAYOUT_SIZING_FIT)
            continue;
        f32 maxBaseline = 0, below = 0;
        for (i32 c = 0; c < element->childCount; c++)
            maxBaseline = Layout__Max(maxBaseline, Layout__Child(context, element, c)->baseline);
        for (i32 c = 0; c < element->childCount; c++) {
            const Layout_LayoutElement *child = Layout__Child(context, element, c);
            below = Layout__Max(below, maxBaseline - child->baseline + child->dimensions.height);
        }
        f32 needed = config->padding.top + config->padding.bottom + below;
        if (element->dimensions.height < needed)
            element->dimensions.height = Layout__Min(config->sizing.height.max, needed);
    }
}

static void Layout__AlignRow(Layout_Context *context, const Layout_LayoutElement *element, i32 first, i32 end,
                             f32 *rowHeight)
{
    i32 alignY = element->layoutConfig->childAlignment.y;
    f32 maxBaseline = 0, maxBelow = 0;
    for (i32 c = first; c < end; c++) {
        const Layout_LayoutElement *child = Layout__Child(context, element, c);
        maxBaseline = Layout__Max(maxBaseline, child->baseline);
        maxBelow = Layout__Max(maxBelow, child->dimensions.height - child->baseline);
    }
    if (alignY == LAYOUT_ALIGN_Y_BASELINE)
        *rowHeight = Layout__Max(*rowHeight, maxBaseline + maxBelow);
    if (alignY < LAYOUT_ALIGN_Y_BOTTOM || alignY > LAYOUT_ALIGN_Y_BASELINE)
        return;
    for (i32 c = first; c < end; c++) {
        Layout_LayoutElement *child = Layout__Child(context, element, c);
        f32 d = alignY == LAYOUT_ALIGN_Y_BOTTOM   ? *rowHeight - child->dimensions.height
                : alignY == LAYOUT_ALIGN_Y_CENTER ? (*rowHeight - child->dimensions.height) / 2
                                                  : maxBaseline - child->baseline;
        child->flowY += Layout__Max(0, d);
    }
}

static void Layout__WrapRows(Layout_Context *context)
{
    for (i32 i = 0; i < context->layoutElements.length; i++) {
        Layout_LayoutElement *element = &context->layoutElements.items[i];
        const Layout_LayoutConfig *config = element->layoutConfig;
        if (Layout__ElementIsText(element) || config->layoutDirection != LAYOUT_WRAP)
            continue;
        f32 innerWidth = element->dimensions.width - config->padding.left - config->padding.right;
        f32 rowX = 0, rowY = 0, rowHeight = 0;
        i32 rowFirst = 0;
        for (i32 c = 0; c < element->childCount; c++) {
            Layout_LayoutElement *child = Layout__Child(context, element, c);
            if (rowX > 0 && rowX + child->dimensions.width > innerWidth) {
                Layout__AlignRow(context, element, rowFirst, c, &rowHeight);
                rowY += config->childGap + rowHeight;
                rowX = 0;
                rowHeight = 0;
                rowFirst = c;
            }
            child->flowX = rowX;
            child->flowY = rowY;
            rowX += child->dimensions.width + config->childGap;
            rowHeight = Layout__Max(rowHeight, child->dimensions.height);
        }
        if (element->childCount > 0)
            Layout__AlignRow(context, element, rowFirst, element->childCount, &rowHeight);
        if (config->sizing.height.type == LAYOUT_SIZING_FIT)
            element->dimensions.height = Layout__Max(config->sizing.height.min,
                                                     config->padding.top + config->padding.bottom + rowY + rowHeight);
    }
}

static void Layout__AspectRatios(Layout_Context *context, bool heights)
{
    for (i32 i = 0; i < context->aspectRatioElementIndexes.length; i++) {
        Layout_LayoutElement *element = Layout__Element(context, context->aspectRatioElementIndexes.items[i]);
        const f32 *ratio = (const f32 *)Layout__FindElementConfig(element, LAYOUT_CONFIG_ASPECT);
        if (!ratio || *ratio == 0)
            continue;
        if (heights) {
            element->dimensions.height = element->dimensions.width / *ratio;
            element->layoutConfig->sizing.height.max = element->dimensions.height;
        } else {
            element->dimensions.width = element->dimensions.height * *ratio;
        }
    }
}

static void Layout__PropagateHeight(Layout_Context *context, Layout_LayoutElement *element)
{
    const Layout_LayoutConfig *config = element->layoutConfig;
    f32 topBottom = config->padding.top + config->padding.bottom;
    f32 maximum = config->sizing.height.max;
    f32 minimum = config->sizing.height.min;
    if (config->layoutDirection == LAYOUT_TOP_TO_BOTTOM) {
        f32 sum = topBottom + (f32)config->childGap * (f32)(element->childCount - 1);
        for (i32 c = 0; c < element->childCount; c++)
            sum += Layout__Child(context, element, c)->dimensions.height;
        element->dimensions.height = Layout__Min(maximum, Layout__Max(minimum, sum));
        return;
    }
    for (i32 c = 0; c < element->childCount; c++) {
        f32 childHeight = Layout__Child(context, element, c)->dimensions.height + topBottom;
        element->dimensions.height =
            Layout__Min(maximum, Layout__Max(minimum, Layout__Max(element->dimensions.height, childHeight)));
    }
}

// Depth-first post-order over each tree, so every parent sees its children's final heights.
static void Layout__PropagateHeights(Layout_Context *context)
{
    Layout__Array<Layout__LayoutElementTreeNode> *stack = &context->treeNodeStack;
    bool *visited = context->treeNodeVisited.items;
    for (i32 r = 0; r < context->layoutElementTreeRoots.length; r++) {
        stack->length = 0;
        Layout__LayoutElementTreeNode node{};
        node.layoutElement = Layout__Element(context, context->layoutElementTreeRoots.items[r].layoutElementIndex);
        if (!Layout__ArrayAdd(stack, node))
            continue;
        visited[0] = false;
        while (stack->length > 0) {
            i32 top = stack->length - 1;
            Layout_LayoutElement *element = stack->items[top].layoutElement;
            if (!visited[top]) {
                visited[top] = true;
                if (Layout__ElementIsText(element) || element->childCount == 0) {
                    stack->length--;
                    continue;
                }
                for (i32 c = 0; c < element->childCount; c++) {
                    node.layoutElement = Layout__Child(context, element, c);
                    if (Layout__ArrayAdd(stack, node))
                        visited[stack->length - 1] = false;
                }
                continue;
            }
            Layout__PropagateHeight(context, element);
            stack->length--;
        }
    }
}

static void Layout__SortTreeRoots(Layout_Context *context)
{
    Layout__Array<Layout__LayoutElementTreeRoot> *roots = &context->layoutElementTreeRoots;
    for (i32 pass = roots->length - 1; pass > 0; pass--) {
        for (i32 i = 0; i < pass; i++) {
            if (roots->items[i + 1].zIndex < roots->items[i].zIndex) {
                Layout__LayoutElementTreeRoot swap = roots->items[i];
                roots->items[i] = roots->items[i + 1];
                roots->items[i + 1] = swap;
            }
        }
    }
}

void Layout__CalculateFinalLayout(void)
{
    Layout_Context *context = Layout__currentContext;
    Layout__SizeContainersAlongAxis(true);
    u8 wasMeasuring = context->measuringText;
    context->measuringText = 1;
    Layout__WrapText(context);
    context->measuringText = wasMeasuring;
    Layout__Baselines(context);
    Layout__WrapRows(context);
    Layout__AspectRatios(context, true);
    Layout__PropagateHeights(context);
    Layout__SizeContainersAlongAxis(false);
    Layout__AspectRatios(context, false);
    Layout__SortTreeRoots(context);
    context->renderCommands.length = 0;
    Layout__FinalWalk();
}
