// ui_layout_pointer.cpp: hit testing against the previous layout (boxes, transforms, clip
// rectangles and clip paths kept in the element map), the pointer phase, hover queries, and
// scroll containers moved by wheel, drag and momentum with an elastic spring-back.
#include "engine/ui/ui_layout_internal.h"

static inline f32 layout_abs(f32 a)
{
    return a < 0 ? -a : a;
}

static bool layout_point_in_box(LayoutVector2 p, const LayoutBoundingBox &b, LayoutVector2 shift)
{
    f32 x = b.x + shift.x, y = b.y + shift.y;
    return p.x >= x && p.x <= x + b.width && p.y >= y && p.y <= y + b.height;
}

static bool layout_inside_clip_paths(LayoutContext *context, const LayoutElementHashMapItem *entry,
                                    LayoutVector2 p)
{
    if (entry->clipPathNodeGeneration != context->generation || entry->clipPathNode <= 0)
        return true;
    i32 index = entry->clipPathNode;
    for (i32 steps = 0; index > 0 && index <= context->clipPathNodes.length && steps < context->clipPathNodes.length;
         steps++) {
        const LayoutClipPathNode &node = context->clipPathNodes.items[index - 1];
        LayoutVector2 q = node.hasHitInverse ? layout_affine_apply(node.hitInverse, p) : p;
        u32 count = node.pointCount < 8 ? node.pointCount : 8;
        if (!layout_point_in_clip_path(q, node.points, count))
            return false;
        index = node.parentNode;
    }
    return true;
}

static void layout_record_pointer_over(LayoutContext *context, const LayoutElementHashMapItem *entry)
{
    layout_array_add(&context->pointerOverIds, entry->elementId);
    if (entry->idAlias)
        layout_array_add(&context->pointerOverIds, LayoutElementId{entry->idAlias, 0, 0, {}});
}

void layout_update_pointer_over(LayoutVector2 position, bool record)
{
    LayoutContext *context = layout_current_context;
    LayoutArray<i32> *stack = &context->layoutElementChildrenBuffer;
    for (i32 r = context->layoutElementTreeRoots.length - 1; r >= 0; r--) {
        const LayoutElementTreeRoot &root = context->layoutElementTreeRoots.items[r];
        bool found = false;
        stack->length = 0;
        layout_int32_array_add(stack, root.layoutElementIndex);
        while (stack->length > 0) {
            i32 index = stack->items[--stack->length];
            LayoutElement *element = layout_array_get(&context->layoutElements, index);
            LayoutElementHashMapItem *entry = layout_find_element_by_id(element->id);
            if (!layout_is_default_hash_map_item(entry)) {
                u32 clipId = (u32)layout_int32_array_get(&context->layoutElementClipElementIds, index);
                LayoutElementHashMapItem clip = *layout_find_element_by_id(clipId);
                LayoutVector2 pHit = entry->hasHitInverse ? layout_affine_apply(entry->hitInverse, position) : position;
                LayoutVector2 pClip = clip.hasHitInverse ? layout_affine_apply(clip.hitInverse, position) : position;
                bool hit = !entry->hitInverseSingular && layout_point_in_box(pHit, entry->boundingBox, root.pointerOffset) &&
                           (clipId == 0 ||
                            layout_point_in_box(pClip, layout_compute_clip_rect(clipId), LayoutVector2{0, 0})) &&
                           layout_inside_clip_paths(context, entry, position);
                if (hit) {
                    found = true;
                    if (record && element->pointerMode != 1)
                        layout_record_pointer_over(context, entry);
                }
            }
            if (layout_element_is_text(element))
                continue;
            // Pushed last to first so the first child is tested first.
            for (i32 c = element->childCount - 1; c >= 0; c--)
                layout_int32_array_add(stack, element->children[c]);
        }
        LayoutElement *rootElement = layout_array_get(&context->layoutElements, root.layoutElementIndex);
        const LayoutFloatingElementConfig *floating =
            (const LayoutFloatingElementConfig *)layout_find_element_config(rootElement, LAYOUT_CONFIG_FLOATING);
        if (found && floating && floating->pointerCaptureMode == LAYOUT_POINTER_CAPTURE)
            break;
    }
}

void layout_set_pointer_state(LayoutVector2 position, bool isPointerDown)
{
    LayoutContext *context = layout_current_context;
    if (!context || context->elementsExceeded)
        return;
    context->pointerInfo.position = position;
    context->pointerOverIds.length = 0;
    layout_update_pointer_over(position, true);
    i32 &state = context->pointerInfo.state;
    if (isPointerDown) {
        if (state == LAYOUT_POINTER_PRESSED_THIS_FRAME)
            state = LAYOUT_POINTER_PRESSED;
        else if (state != LAYOUT_POINTER_PRESSED)
            state = LAYOUT_POINTER_PRESSED_THIS_FRAME;
    } else {
        if (state == LAYOUT_POINTER_RELEASED_THIS_FRAME)
            state = LAYOUT_POINTER_RELEASED;
        else if (state != LAYOUT_POINTER_RELEASED)
            state = LAYOUT_POINTER_RELEASED_THIS_FRAME;
    }
}

static i32 layout_pointer_over_position(LayoutContext *context, u32 id)
{
    for (i32 i = 0; i < context->pointerOverIds.length; i++) {
        if (context->pointerOverIds.items[i].id == id)
            return i;
    }
    return -1;
}

bool layout_pointer_over(LayoutElementId elementId)
{
    LayoutContext *context = layout_current_context;
    return context && layout_pointer_over_position(context, elementId.id) >= 0;
}

static LayoutElement *layout_open_element_with_id(LayoutContext *context)
{
    if (context->elementsExceeded || context->openLayoutElementStack.length <= 0)
        return nullptr;
    LayoutElement *element = layout_get_open_layout_element();
    if (element->id == 0)
        layout_assign_anonymous_id(element);
    return element;
}

bool layout_open_element_hovered(void)
{
    LayoutContext *context = layout_current_context;
    if (!context)
        return false;
    LayoutElement *element = layout_open_element_with_id(context);
    return element && layout_pointer_over_position(context, element->id) >= 0;
}

LayoutVector2 layout_get_scroll_offset(void)
{
    LayoutContext *context = layout_current_context;
    if (!context)
        return LayoutVector2{0, 0};
    LayoutElement *element = layout_open_element_with_id(context);
    if (!element)
        return LayoutVector2{0, 0};
    for (i32 i = 0; i < context->scrollContainerDatas.length; i++) {
        if (context->scrollContainerDatas.items[i].layoutElement == element)
            return context->scrollContainerDatas.items[i].scrollPosition;
    }
    return LayoutVector2{0, 0};
}

LayoutScrollContainerData layout_get_scroll_container_data(LayoutElementId elementId)
{
    LayoutContext *context = layout_current_context;
    if (!context)
        return LayoutScrollContainerData{};
    for (i32 i = 0; i < context->scrollContainerDatas.length; i++) {
        LayoutScrollContainerDataInternal *record = &context->scrollContainerDatas.items[i];
        if (record->elementId != elementId.id)
            continue;
        LayoutScrollContainerData data{};
        data.scrollPosition = &record->scrollPosition;
        data.scrollContainerDimensions = {record->boundingBox.width, record->boundingBox.height};
        data.contentDimensions = record->contentSize;
        const LayoutClipElementConfig *clip =
            record->layoutElement
                ? (const LayoutClipElementConfig *)layout_find_element_config(record->layoutElement, LAYOUT_CONFIG_CLIP)
                : nullptr;
        if (clip)
            data.config = *clip;
        data.found = 1;
        return data;
    }
    return LayoutScrollContainerData{};
}

void layout_remove_scroll_container(i32 index)
{
    LayoutArray<LayoutScrollContainerDataInternal> *records = &layout_current_context->scrollContainerDatas;
    if (!layout_check_index(index, records->length))
        return;
    records->items[index] = records->items[records->length - 1];
    records->length--;
}

void layout_scroll_elastic(f32 *position, f32 *momentum, f32 minimum)
{
    if (*position > 0) {
        *position *= 0.82f;
        *momentum *= 0.75f;
        if (*position < 0.5f)
            *position = 0;
    } else if (*position < minimum) {
        *position = minimum + (*position - minimum) * 0.82f;
        *momentum *= 0.75f;
        if (layout_abs(*position - minimum) < 0.5f)
            *position = minimum;
    }
}

struct LayoutScrollAxes {
    bool x, y;
    f32 minimumX, minimumY;
};

static LayoutScrollAxes layout_scroll_axes_of(const LayoutScrollContainerDataInternal *record)
{
    LayoutScrollAxes axes{false, false, -0.0f, -0.0f};
    const LayoutElement *element = record->layoutElement;
    if (!element)
        return axes;
    const LayoutClipElementConfig *clip =
        (const LayoutClipElementConfig *)layout_find_element_config(element, LAYOUT_CONFIG_CLIP);
    const LayoutDimensions &size = element->dimensions;
    const LayoutDimensions &content = record->contentSize;
    if (content.width > size.width)
        axes.minimumX = size.width - content.width;
    if (content.height > size.height)
        axes.minimumY = size.height - content.height;
    if (clip) {
        axes.x = clip->horizontal && !clip->noScrollHorizontal && size.width < content.width;
        axes.y = clip->vertical && !clip->noScrollVertical && size.height < content.height;
    }
    return axes;
}

static void layout_end_drag(LayoutScrollContainerDataInternal *record)
{
    if (record->momentumTime > 0.016f) {
        f32 dx = record->scrollPosition.x - record->scrollOrigin.x;
        f32 dy = record->scrollPosition.y - record->scrollOrigin.y;
        if (layout_abs(dx) > 10)
            record->scrollMomentum.x = dx * (0.04f / record->momentumTime);
        if (layout_abs(dy) > 10)
            record->scrollMomentum.y = dy * (0.04f / record->momentumTime);
    }
    record->pointerScrollActive = 0;
    record->scrollOrigin = {0, 0};
    record->pointerOrigin = {0, 0};
    record->momentumTime = 0;
}

static void layout_apply_momentum(f32 *position, f32 *momentum, f32 minimum)
{
    *position += *momentum;
    *momentum *= 0.95f;
    if (*momentum > -0.1f && *momentum < 0.1f)
        *momentum = 0;
    layout_scroll_elastic(position, momentum, minimum);
}

static void layout_drag(LayoutContext *context, LayoutScrollContainerDataInternal *record,
                         const LayoutScrollAxes &axes, f32 deltaTime)
{
    LayoutVector2 pointer = context->pointerInfo.position;
    record->scrollMomentum = {0, 0};
    if (!record->pointerScrollActive) {
        record->pointerOrigin = pointer;
        record->scrollOrigin = record->scrollPosition;
        record->pointerScrollActive = 1;
        return;
    }
    LayoutVector2 before = record->scrollPosition;
    auto follow = [](f32 boxSize, f32 contentSize, f32 origin, f32 moved) {
        f32 p = origin + moved;
        if (p > 0)
            p = 0;
        f32 lowest = boxSize - contentSize;
        return p > lowest ? p : lowest;
    };
    if (axes.x)
        record->scrollPosition.x = follow(record->boundingBox.width, record->contentSize.width, record->scrollOrigin.x,
                                          pointer.x - record->pointerOrigin.x);
    if (axes.y)
        record->scrollPosition.y = follow(record->boundingBox.height, record->contentSize.height,
                                          record->scrollOrigin.y, pointer.y - record->pointerOrigin.y);
    bool still = layout_abs(record->scrollPosition.x - before.x) < 0.1f &&
                 layout_abs(record->scrollPosition.y - before.y) < 0.1f;
    if (still && record->momentumTime > 0.15f) {
        // The pointer rested: measure the flick speed from here.
        record->momentumTime = 0;
        record->pointerOrigin = pointer;
        record->scrollOrigin = record->scrollPosition;
    } else {
        record->momentumTime += deltaTime;
    }
}

void layout_update_scroll_containers(bool enableDragScrolling, LayoutVector2 scrollDelta, f32 deltaTime)
{
    LayoutContext *context = layout_current_context;
    if (!context)
        return;
    i32 phase = context->pointerInfo.state;
    bool dragActive = enableDragScrolling &&
                      (phase == LAYOUT_POINTER_PRESSED_THIS_FRAME || phase == LAYOUT_POINTER_PRESSED);
    LayoutArray<LayoutScrollContainerDataInternal> *records = &context->scrollContainerDatas;
    LayoutScrollContainerDataInternal *target = nullptr;
    i32 targetPosition = -1;
    for (i32 i = 0; i < records->length;) {
        LayoutScrollContainerDataInternal *record = &records->items[i];
        if (!record->openThisFrame) {
            layout_remove_scroll_container(i);
            continue;
        }
        record->openThisFrame = 0;
        if (!dragActive && record->pointerScrollActive)
            layout_end_drag(record);
        LayoutScrollAxes axes = layout_scroll_axes_of(record);
        layout_apply_momentum(&record->scrollPosition.x, &record->scrollMomentum.x, axes.minimumX);
        layout_apply_momentum(&record->scrollPosition.y, &record->scrollMomentum.y, axes.minimumY);
        if (axes.x || axes.y) {
            i32 position = layout_pointer_over_position(context, record->elementId);
            if (position > targetPosition) {
                target = record;
                targetPosition = position;
            }
        }
        i++;
    }
    if (!target)
        return;
    LayoutScrollAxes axes = layout_scroll_axes_of(target);
    if (axes.y)
        target->scrollMomentum.y += scrollDelta.y * 2.2f;
    if (axes.x)
        target->scrollMomentum.x += scrollDelta.x * 2.2f;
    if (dragActive && (target->pointerScrollActive || phase == LAYOUT_POINTER_PRESSED_THIS_FRAME))
        layout_drag(context, target, axes, deltaTime);
    if (axes.y)
        layout_scroll_elastic(&target->scrollPosition.y, &target->scrollMomentum.y, axes.minimumY);
    if (axes.x)
        layout_scroll_elastic(&target->scrollPosition.x, &target->scrollMomentum.x, axes.minimumX);
}
