// ui_layout_pass.cpp: the layout pass after the root is closed: grow, shrink and percent
// sizes top-down on each axis, text wrapping and truncation, baselines and wrap rows, aspect
// ratios, height propagation, and the z order of the tree roots. Nothing is allocated: every
// queue and list reuses a per-layout array.
#include "engine/ui/ui_layout_internal.h"

#include <float.h>

static inline f32 layout_max(f32 a, f32 b)
{
    return a > b ? a : b;
}
static inline f32 layout_min(f32 a, f32 b)
{
    return a < b ? a : b;
}
static inline bool layout_float_equal(f32 a, f32 b)
{
    f32 d = a - b;
    return d < LAYOUT_EPSILON && d > -LAYOUT_EPSILON;
}

static LayoutElement *layout_element(LayoutContext *context, i32 index)
{
    return layout_array_get(&context->layoutElements, index);
}

static LayoutElement *layout_child(LayoutContext *context, const LayoutElement *parent, i32 i)
{
    return layout_element(context, parent->children[i]);
}

static bool layout_text_is_resizable(const LayoutElement *element)
{
    const LayoutTextElementConfig *text =
        (const LayoutTextElementConfig *)layout_find_element_config(element, LAYOUT_CONFIG_TEXT);
    if (!text)
        return true;
    return text->wrapMode == LAYOUT_TEXT_WRAP_WORDS || text->wrapMode == LAYOUT_TEXT_TRUNCATE_END ||
           text->wrapMode == LAYOUT_TEXT_TRUNCATE_START;
}

// Removes entry i of the resizable list by moving the last entry into it.
static void layout_remove_resizable(LayoutArray<i32> *list, i32 i)
{
    list->items[i] = list->items[list->length - 1];
    list->length--;
}

static void layout_grow_children(LayoutContext *context, LayoutArray<i32> *list, bool xAxis, f32 sizeToDistribute)
{
    for (i32 i = 0; i < list->length;) {
        const LayoutConfig *config = layout_element(context, list->items[i])->layoutConfig;
        i32 type = xAxis ? config->sizing.width.type : config->sizing.height.type;
        if (type != LAYOUT_SIZING_GROW)
            layout_remove_resizable(list, i);
        else
            i++;
    }
    while (sizeToDistribute > LAYOUT_EPSILON && list->length > 0) {
        f32 smallest = FLT_MAX, secondSmallest = FLT_MAX;
        for (i32 i = 0; i < list->length; i++) {
            const LayoutElement *child = layout_element(context, list->items[i]);
            f32 size = xAxis ? child->dimensions.width : child->dimensions.height;
            if (layout_float_equal(size, smallest))
                continue;
            if (size < smallest) {
                secondSmallest = smallest;
                smallest = size;
            } else if (size < secondSmallest) {
                secondSmallest = size;
            }
        }
        f32 widthToAdd = secondSmallest < FLT_MAX ? secondSmallest - smallest : sizeToDistribute;
        widthToAdd = layout_min(widthToAdd, sizeToDistribute / (f32)list->length);
        bool changed = false;
        for (i32 i = 0; i < list->length;) {
            LayoutElement *child = layout_element(context, list->items[i]);
            f32 *size = xAxis ? &child->dimensions.width : &child->dimensions.height;
            f32 maximum = xAxis ? child->layoutConfig->sizing.width.max : child->layoutConfig->sizing.height.max;
            if (!layout_float_equal(*size, smallest)) {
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
                layout_remove_resizable(list, i);
            else
                i++;
        }
        // A pass that changed nothing would repeat forever: sizes past float precision, or
        // infinite and NaN sizes that equal nothing.
        if (!changed)
            break;
    }
}

static void layout_shrink_children(LayoutContext *context, LayoutArray<i32> *list, bool xAxis, f32 sizeToDistribute)
{
    while (sizeToDistribute < -LAYOUT_EPSILON && list->length > 0) {
        f32 largest = 0, secondLargest = 0;
        bool hasLargest = false, hasSecond = false;
        for (i32 i = 0; i < list->length; i++) {
            const LayoutElement *child = layout_element(context, list->items[i]);
            f32 size = xAxis ? child->dimensions.width : child->dimensions.height;
            if (hasLargest && layout_float_equal(size, largest))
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
        widthToAdd = layout_max(widthToAdd, sizeToDistribute / (f32)list->length);
        bool changed = false;
        for (i32 i = 0; i < list->length;) {
            LayoutElement *child = layout_element(context, list->items[i]);
            f32 *size = xAxis ? &child->dimensions.width : &child->dimensions.height;
            f32 minimum = xAxis ? child->minDimensions.width : child->minDimensions.height;
            if (!layout_float_equal(*size, largest)) {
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
                layout_remove_resizable(list, i);
            else
                i++;
        }
        if (!changed)
            break;
    }
}

static void layout_size_children_of(LayoutContext *context, LayoutElement *parent, bool xAxis,
                                   LayoutArray<i32> *queue)
{
    const LayoutConfig *config = parent->layoutConfig;
    i32 direction = config->layoutDirection;
    bool alongAxis = (xAxis && (direction == LAYOUT_LEFT_TO_RIGHT || direction == LAYOUT_WRAP)) ||
                     (!xAxis && direction == LAYOUT_TOP_TO_BOTTOM);
    f32 parentSize = xAxis ? parent->dimensions.width : parent->dimensions.height;
    f32 parentPadding = xAxis ? config->padding.left + config->padding.right
                              : config->padding.top + config->padding.bottom;
    f32 innerContentSize = 0, totalPaddingAndGaps = parentPadding;
    i32 growCount = 0;
    LayoutArray<i32> *resizable = &context->openLayoutElementStack;
    resizable->length = 0;

    for (i32 i = 0; i < parent->childCount; i++) {
        i32 childIndex = parent->children[i];
        LayoutElement *child = layout_element(context, childIndex);
        const LayoutSizingAxis &sizing = xAxis ? child->layoutConfig->sizing.width : child->layoutConfig->sizing.height;
        f32 childSize = xAxis ? child->dimensions.width : child->dimensions.height;
        bool text = layout_element_is_text(child);
        if (!text && child->childCount > 0)
            layout_int32_array_add(queue, childIndex);
        if ((sizing.type == LAYOUT_SIZING_FIT || sizing.type == LAYOUT_SIZING_GROW) &&
            (!text || layout_text_is_resizable(child)))
            layout_int32_array_add(resizable, childIndex);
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
            innerContentSize = layout_max(innerContentSize, childSize);
        }
    }

    for (i32 i = 0; i < parent->childCount; i++) {
        LayoutElement *child = layout_child(context, parent, i);
        const LayoutSizingAxis &sizing = xAxis ? child->layoutConfig->sizing.width : child->layoutConfig->sizing.height;
        if (sizing.type != LAYOUT_SIZING_PERCENT)
            continue;
        f32 size = (parentSize - totalPaddingAndGaps) * sizing.min;
        if (xAxis)
            child->dimensions.width = size;
        else
            child->dimensions.height = size;
        if (alongAxis)
            innerContentSize += size;
        layout_update_aspect_ratio_box(child);
    }

    const LayoutClipElementConfig *clip =
        (const LayoutClipElementConfig *)layout_find_element_config(parent, LAYOUT_CONFIG_CLIP);
    bool scrollsThisAxis = clip && (xAxis ? (clip->horizontal && !clip->noScrollHorizontal)
                                          : (clip->vertical && !clip->noScrollVertical));
    if (alongAxis) {
        f32 sizeToDistribute = parentSize - parentPadding - innerContentSize;
        if (sizeToDistribute > 0 && growCount > 0) {
            layout_grow_children(context, resizable, xAxis, sizeToDistribute);
        } else if (sizeToDistribute < 0 && !(xAxis && direction == LAYOUT_WRAP)) {
            if (!scrollsThisAxis)
                layout_shrink_children(context, resizable, xAxis, sizeToDistribute);
        } else if (sizeToDistribute < 0) {
            // A wrap row moves children to the next row instead; only a child wider than the
            // whole row is narrowed.
            f32 innerWidth = parentSize - parentPadding;
            for (i32 i = 0; i < resizable->length; i++) {
                LayoutElement *child = layout_element(context, resizable->items[i]);
                if (child->dimensions.width > innerWidth)
                    child->dimensions.width = layout_max(child->minDimensions.width, innerWidth);
            }
        }
        return;
    }
    f32 maxSize = parentSize - parentPadding;
    if (scrollsThisAxis)
        maxSize = layout_max(maxSize, innerContentSize);
    for (i32 i = 0; i < resizable->length; i++) {
        LayoutElement *child = layout_element(context, resizable->items[i]);
        const LayoutSizingAxis &sizing = xAxis ? child->layoutConfig->sizing.width : child->layoutConfig->sizing.height;
        f32 *size = xAxis ? &child->dimensions.width : &child->dimensions.height;
        f32 minimum = xAxis ? child->minDimensions.width : child->minDimensions.height;
        if (sizing.type == LAYOUT_SIZING_GROW)
            *size = layout_min(sizing.max, maxSize);
        *size = layout_max(minimum, layout_min(*size, maxSize));
    }
}

static void layout_clamp_to_sizing(f32 *size, const LayoutSizingAxis &sizing)
{
    if (sizing.type == LAYOUT_SIZING_PERCENT)
        return;
    *size = layout_min(layout_max(*size, sizing.min), sizing.max > 0 ? sizing.max : FLT_MAX);
}

void layout_size_containers_along_axis(bool xAxis)
{
    LayoutContext *context = layout_current_context;
    LayoutArray<i32> *queue = &context->layoutElementChildrenBuffer;
    for (i32 r = 0; r < context->layoutElementTreeRoots.length; r++) {
        const LayoutElementTreeRoot &root = context->layoutElementTreeRoots.items[r];
        LayoutElement *rootElement = layout_element(context, root.layoutElementIndex);
        const LayoutConfig *config = rootElement->layoutConfig;
        if (layout_find_element_config(rootElement, LAYOUT_CONFIG_FLOATING)) {
            LayoutElementHashMapItem *parent = layout_find_element_by_id(root.parentId);
            // Only a parent laid out in this layout has a size to give.
            if (!layout_is_default_hash_map_item(parent) && parent->generation == context->generation + 1 &&
                parent->layoutElement) {
                if (xAxis && config->sizing.width.type == LAYOUT_SIZING_GROW)
                    rootElement->dimensions.width = parent->layoutElement->dimensions.width;
                if (!xAxis && config->sizing.height.type == LAYOUT_SIZING_GROW)
                    rootElement->dimensions.height = parent->layoutElement->dimensions.height;
            }
        }
        layout_clamp_to_sizing(&rootElement->dimensions.width, config->sizing.width);
        layout_clamp_to_sizing(&rootElement->dimensions.height, config->sizing.height);

        queue->length = 0;
        layout_int32_array_add(queue, root.layoutElementIndex);
        for (i32 head = 0; head < queue->length; head++) {
            LayoutElement *parent = layout_element(context, queue->items[head]);
            if (layout_element_is_text(parent))
                continue;
            layout_size_children_of(context, parent, xAxis, queue);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Text

static void layout_add_line(LayoutContext *context, LayoutTextElementData *data, LayoutDimensions dimensions,
                            const LayoutString &text, i32 start, i32 length, u8 truncated, u8 atStart)
{
    LayoutWrappedTextLine line{dimensions, {text.isStaticallyAllocated, length, text.chars + start}, truncated, atStart};
    LayoutWrappedTextLine *added = layout_array_add(&context->wrappedTextLines, line);
    if (!added)
        return;
    if (data->wrappedLines.length == 0)
        data->wrappedLines.internalArray = added;
    data->wrappedLines.length++;
}

static bool layout_is_continuation(const LayoutString &text, i32 at)
{
    return at > 0 && at < text.length && ((u8)text.chars[at] & 0xC0) == 0x80;
}

// The longest start (mode 3) or end (mode 4) of the text that fits in available, cut only
// between UTF-8 sequences. Returns the kept byte range.
static void layout_truncate_text(const LayoutString &text, LayoutTextElementConfig *config, i32 mode, f32 available,
                                 i32 *start, i32 *length)
{
    i32 lo = 0, hi = text.length;
    if (mode == LAYOUT_TEXT_TRUNCATE_END) {
        while (lo < hi) {
            i32 mid = (lo + 1 + hi) / 2;
            while (layout_is_continuation(text, mid))
                mid--;
            if (mid <= lo)
                break;
            if (layout_measure_slice(&text, 0, mid, config).width > available)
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
        while (layout_is_continuation(text, mid))
            mid++;
        if (mid >= hi)
            break; // only one sequence left between lo and hi: hi is the cut
        if (layout_measure_slice(&text, mid, text.length - mid, config).width > available)
            lo = mid + 1;
        else
            hi = mid;
    }
    *start = hi;
    *length = text.length - hi;
}

static void layout_wrap_words(LayoutContext *context, LayoutTextElementData *data, LayoutElement *element,
                              LayoutTextElementConfig *config, LayoutMeasureTextCacheItem *measured, f32 lineHeight)
{
    const LayoutString &text = data->text;
    LayoutString space{1, 1, " "};
    f32 spaceWidth = layout_measure_slice(&space, 0, 1, config).width;
    f32 width = element->dimensions.width;
    f32 lineWidth = 0;
    i32 lineLength = 0, lineStart = 0;
    i32 wordIndex = measured->measuredWordsStartIndex;
    LayoutArray<LayoutMeasuredWord> *words = &context->measuredWords;
    for (i32 steps = 0; wordIndex != -1 && steps <= 2 * words->length + 2; steps++) {
        if (context->wrappedTextLines.length >= context->wrappedTextLines.capacity)
            break;
        if (!layout_check_index(wordIndex, words->length))
            break;
        const LayoutMeasuredWord &word = words->items[wordIndex];
        if (word.startOffset < 0 || word.startOffset + word.length > text.length)
            break;
        bool endsWithSpace = word.length > 0 && text.chars[word.startOffset + word.length - 1] == ' ';
        f32 widthWithoutSpace = lineWidth + word.width - (endsWithSpace ? spaceWidth : 0);
        if (lineLength == 0 && widthWithoutSpace > width) {
            layout_add_line(context, data, {word.width, lineHeight, 0}, text, word.startOffset, word.length, 0, 0);
            lineStart = word.startOffset + word.length;
            wordIndex = word.next;
        } else if (word.length == 0 || widthWithoutSpace > width) {
            f32 closedWidth = lineWidth;
            i32 closedLength = lineLength;
            if (closedLength > 0 && text.chars[lineStart + closedLength - 1] == ' ') {
                closedLength--;
                closedWidth -= spaceWidth;
            }
            layout_add_line(context, data, {closedWidth, lineHeight, 0}, text, lineStart, closedLength, 0, 0);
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
        layout_add_line(context, data, {layout_max(lineWidth - config->letterSpacing, 0), lineHeight, 0}, text,
                        lineStart, lineLength, 0, 0);
    element->dimensions.height = (f32)data->wrappedLines.length * lineHeight;
}

static void layout_wrap_text(LayoutContext *context)
{
    for (i32 t = 0; t < context->textElementData.length; t++) {
        LayoutTextElementData *data = &context->textElementData.items[t];
        data->wrappedLines = {0, nullptr};
        LayoutElement *element = layout_element(context, data->elementIndex);
        LayoutTextElementConfig *config =
            (LayoutTextElementConfig *)layout_find_element_config(element, LAYOUT_CONFIG_TEXT);
        if (!config)
            continue;
        f32 lineHeight = config->lineHeight > 0 ? config->lineHeight : data->preferredDimensions.height;
        const LayoutString &text = data->text;
        if (config->wrapMode == LAYOUT_TEXT_TRUNCATE_END || config->wrapMode == LAYOUT_TEXT_TRUNCATE_START) {
            if (element->dimensions.width < data->preferredDimensions.width) {
                f32 available = layout_max(0, element->dimensions.width - layout_measure_ellipsis(config));
                i32 start = 0, length = 0;
                layout_truncate_text(text, config, config->wrapMode, available, &start, &length);
                layout_add_line(context, data, {element->dimensions.width, lineHeight, 0}, text, start, length, 1,
                                config->wrapMode == LAYOUT_TEXT_TRUNCATE_START);
            } else {
                layout_add_line(context, data, {data->preferredDimensions.width, lineHeight, 0}, text, 0, text.length,
                                0, 0);
            }
            element->dimensions.height = lineHeight;
            continue;
        }
        if (data->containsNewlines || element->dimensions.width < data->preferredDimensions.width) {
            // An entry used in this layout is never evicted, but a deferred cache reset may
            // have run since the declaration: then it is looked up (and measured) again.
            LayoutMeasureTextCacheItem *measured =
                data->measureEntry > 0 && data->measureEpoch == context->measureCacheEpoch
                    ? &context->measureTextHashMapInternal.items[data->measureEntry]
                    : layout_measure_text_cached(&text, config);
            layout_wrap_words(context, data, element, config, measured, lineHeight);
            continue;
        }
        layout_add_line(context, data, {element->dimensions.width, element->dimensions.height, 0}, text, 0, text.length,
                        0, 0);
    }
}

// ---------------------------------------------------------------------------------------------
// Baselines, wrap rows, aspect ratios and heights

static void layout_baselines(LayoutContext *context)
{
    for (i32 i = context->layoutElements.length - 1; i >= 0; i--) {
        LayoutElement *element = &context->layoutElements.items[i];
        if (layout_element_is_text(element))
            continue;
        element->baseline = element->dimensions.height;
        for (i32 c = 0; c < element->childCount; c++) {
            const LayoutElement *child = layout_child(context, element, c);
            if (child->baseline > 0) {
                element->baseline = child->baseline + element->layoutConfig->padding.top;
                break;
            }
        }
    }
    for (i32 i = 0; i < context->layoutElements.length; i++) {
        LayoutElement *element = &context->layoutElements.items[i];
        const LayoutConfig *config = element->layoutConfig;
        if (layout_element_is_text(element) || config->childAlignment.y != LAYOUT_ALIGN_Y_BASELINE ||
            config->sizing.height.type != LAYOUT_SIZING_FIT)
            continue;
        f32 maxBaseline = 0, below = 0;
        for (i32 c = 0; c < element->childCount; c++)
            maxBaseline = layout_max(maxBaseline, layout_child(context, element, c)->baseline);
        for (i32 c = 0; c < element->childCount; c++) {
            const LayoutElement *child = layout_child(context, element, c);
            below = layout_max(below, maxBaseline - child->baseline + child->dimensions.height);
        }
        f32 needed = config->padding.top + config->padding.bottom + below;
        if (element->dimensions.height < needed)
            element->dimensions.height = layout_min(config->sizing.height.max, needed);
    }
}

static void layout_align_row(LayoutContext *context, const LayoutElement *element, i32 first, i32 end,
                             f32 *rowHeight)
{
    i32 alignY = element->layoutConfig->childAlignment.y;
    f32 maxBaseline = 0, maxBelow = 0;
    for (i32 c = first; c < end; c++) {
        const LayoutElement *child = layout_child(context, element, c);
        maxBaseline = layout_max(maxBaseline, child->baseline);
        maxBelow = layout_max(maxBelow, child->dimensions.height - child->baseline);
    }
    if (alignY == LAYOUT_ALIGN_Y_BASELINE)
        *rowHeight = layout_max(*rowHeight, maxBaseline + maxBelow);
    if (alignY < LAYOUT_ALIGN_Y_BOTTOM || alignY > LAYOUT_ALIGN_Y_BASELINE)
        return;
    for (i32 c = first; c < end; c++) {
        LayoutElement *child = layout_child(context, element, c);
        f32 d = alignY == LAYOUT_ALIGN_Y_BOTTOM   ? *rowHeight - child->dimensions.height
                : alignY == LAYOUT_ALIGN_Y_CENTER ? (*rowHeight - child->dimensions.height) / 2
                                                  : maxBaseline - child->baseline;
        child->flowY += layout_max(0, d);
    }
}

static void layout_wrap_rows(LayoutContext *context)
{
    for (i32 i = 0; i < context->layoutElements.length; i++) {
        LayoutElement *element = &context->layoutElements.items[i];
        const LayoutConfig *config = element->layoutConfig;
        if (layout_element_is_text(element) || config->layoutDirection != LAYOUT_WRAP)
            continue;
        f32 innerWidth = element->dimensions.width - config->padding.left - config->padding.right;
        f32 rowX = 0, rowY = 0, rowHeight = 0;
        i32 rowFirst = 0;
        for (i32 c = 0; c < element->childCount; c++) {
            LayoutElement *child = layout_child(context, element, c);
            if (rowX > 0 && rowX + child->dimensions.width > innerWidth) {
                layout_align_row(context, element, rowFirst, c, &rowHeight);
                rowY += config->childGap + rowHeight;
                rowX = 0;
                rowHeight = 0;
                rowFirst = c;
            }
            child->flowX = rowX;
            child->flowY = rowY;
            rowX += child->dimensions.width + config->childGap;
            rowHeight = layout_max(rowHeight, child->dimensions.height);
        }
        if (element->childCount > 0)
            layout_align_row(context, element, rowFirst, element->childCount, &rowHeight);
        if (config->sizing.height.type == LAYOUT_SIZING_FIT)
            element->dimensions.height = layout_max(config->sizing.height.min,
                                                     config->padding.top + config->padding.bottom + rowY + rowHeight);
    }
}

static void layout_aspect_ratios(LayoutContext *context, bool heights)
{
    for (i32 i = 0; i < context->aspectRatioElementIndexes.length; i++) {
        LayoutElement *element = layout_element(context, context->aspectRatioElementIndexes.items[i]);
        const f32 *ratio = (const f32 *)layout_find_element_config(element, LAYOUT_CONFIG_ASPECT);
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

static void layout_propagate_height(LayoutContext *context, LayoutElement *element)
{
    const LayoutConfig *config = element->layoutConfig;
    f32 topBottom = config->padding.top + config->padding.bottom;
    f32 maximum = config->sizing.height.max;
    f32 minimum = config->sizing.height.min;
    if (config->layoutDirection == LAYOUT_TOP_TO_BOTTOM) {
        f32 sum = topBottom + (f32)config->childGap * (f32)(element->childCount - 1);
        for (i32 c = 0; c < element->childCount; c++)
            sum += layout_child(context, element, c)->dimensions.height;
        element->dimensions.height = layout_min(maximum, layout_max(minimum, sum));
        return;
    }
    for (i32 c = 0; c < element->childCount; c++) {
        f32 childHeight = layout_child(context, element, c)->dimensions.height + topBottom;
        element->dimensions.height =
            layout_min(maximum, layout_max(minimum, layout_max(element->dimensions.height, childHeight)));
    }
}

// Depth-first post-order over each tree, so every parent sees its children's final heights.
static void layout_propagate_heights(LayoutContext *context)
{
    LayoutArray<LayoutElementTreeNode> *stack = &context->treeNodeStack;
    bool *visited = context->treeNodeVisited.items;
    for (i32 r = 0; r < context->layoutElementTreeRoots.length; r++) {
        stack->length = 0;
        LayoutElementTreeNode node{};
        node.layoutElement = layout_element(context, context->layoutElementTreeRoots.items[r].layoutElementIndex);
        if (!layout_array_add(stack, node))
            continue;
        visited[0] = false;
        while (stack->length > 0) {
            i32 top = stack->length - 1;
            LayoutElement *element = stack->items[top].layoutElement;
            if (!visited[top]) {
                visited[top] = true;
                if (layout_element_is_text(element) || element->childCount == 0) {
                    stack->length--;
                    continue;
                }
                for (i32 c = 0; c < element->childCount; c++) {
                    node.layoutElement = layout_child(context, element, c);
                    if (layout_array_add(stack, node))
                        visited[stack->length - 1] = false;
                }
                continue;
            }
            layout_propagate_height(context, element);
            stack->length--;
        }
    }
}

static void layout_sort_tree_roots(LayoutContext *context)
{
    LayoutArray<LayoutElementTreeRoot> *roots = &context->layoutElementTreeRoots;
    for (i32 pass = roots->length - 1; pass > 0; pass--) {
        for (i32 i = 0; i < pass; i++) {
            if (roots->items[i + 1].zIndex < roots->items[i].zIndex) {
                LayoutElementTreeRoot swap = roots->items[i];
                roots->items[i] = roots->items[i + 1];
                roots->items[i + 1] = swap;
            }
        }
    }
}

void layout_calculate_final_layout(void)
{
    LayoutContext *context = layout_current_context;
    layout_size_containers_along_axis(true);
    u8 wasMeasuring = context->measuringText;
    context->measuringText = 1;
    layout_wrap_text(context);
    context->measuringText = wasMeasuring;
    layout_baselines(context);
    layout_wrap_rows(context);
    layout_aspect_ratios(context, true);
    layout_propagate_heights(context);
    layout_size_containers_along_axis(false);
    layout_aspect_ratios(context, false);
    layout_sort_tree_roots(context);
    context->renderCommands.length = 0;
    layout_final_walk();
}
