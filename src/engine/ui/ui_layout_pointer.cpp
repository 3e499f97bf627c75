// ui_layout_pointer.cpp: hit testing against the previous layout (boxes, transforms, clip
// rectangles and clip paths kept in the element map), the pointer phase, hover queries, and
// scroll containers moved by wheel, drag and momentum with an elastic spring-back.
#include "engine/ui/ui_layout_internal.h"

static inline f32 Layout__Abs(f32 a)
{
    return a < 0 ? -a : a;
}

static bool Layout__PointInBox(Layout_Vector2 p, const Layout_BoundingBox &b, Layout_Vector2 shift)
{
    f32 x = b.x + shift.x, y = b.y + shift.y;
    return p.x >= x && p.x <= x + b.width && p.y >= y && p.y <= y + b.height;
}

static bool Layout__InsideClipPaths(Layout_Context *context, const Layout_LayoutElementHashMapItem *entry,
                                    Layout_Vector2 p)
{
    if (entry->clipPathNodeGeneration != context->generation || entry->clipPathNode <= 0)
        return true;
    i32 index = entry->clipPathNode;
    for (i32 steps = 0; index > 0 && index <= context->clipPathNodes.length && steps < context->clipPathNodes.length;
         steps++) {
        const Layout__ClipPathNode &node = context->clipPathNodes.items[index - 1];
        Layout_Vector2 q = node.hasHitInverse ? Layout__AffineApply(node.hitInverse, p) : p;
        u32 count = node.pointCount < 8 ? node.pointCount : 8;
        if (!Layout__PointInClipPath(q, node.points, count))
            return false;
        index = node.parentNode;
    }
    return true;
}

static void Layout__RecordPointerOver(Layout_Context *context, const Layout_LayoutElementHashMapItem *entry)
{
    Layout__ArrayAdd(&context->pointerOverIds, entry->elementId);
    if (entry->idAlias)
        Layout__ArrayAdd(&context->pointerOverIds, Layout_ElementId{entry->idAlias, 0, 0, {}});
}

void Layout__UpdatePointerOver(Layout_Vector2 position, bool record)
{
    Layout_Context *context = Layout__currentContext;
    Layout__Array<i32> *stack = &context->layoutElementChildrenBuffer;
    for (i32 r = context->layoutElementTreeRoots.length - 1; r >= 0; r--) {
        const Layout__LayoutElementTreeRoot &root = context->layoutElementTreeRoots.items[r];
        bool found = false;
        stack->length = 0;
        Layout__Int32ArrayAdd(stack, root.layoutElementIndex);
        while (stack->length > 0) {
            i32 index = stack->items[--stack->length];
            Layout_LayoutElement *element = Layout__ArrayGet(&context->layoutElements, index);
            Layout_LayoutElementHashMapItem *entry = Layout__FindElementById(element->id);
            if (!Layout__IsDefaultHashMapItem(entry)) {
                u32 clipId = (u32)Layout__Int32ArrayGet(&context->layoutElementClipElementIds, index);
                Layout_LayoutElementHashMapItem clip = *Layout__FindElementById(clipId);
                Layout_Vector2 pHit = entry->hasHitInverse ? Layout__AffineApply(entry->hitInverse, position) : position;
                Layout_Vector2 pClip = clip.hasHitInverse ? Layout__AffineApply(clip.hitInverse, position) : position;
                bool hit = !entry->hitInverseSingular && Layout__PointInBox(pHit, entry->boundingBox, root.pointerOffset) &&
                           (clipId == 0 ||
                            Layout__PointInBox(pClip, Layout__ComputeClipRect(clipId), Layout_Vector2{0, 0})) &&
                           Layout__InsideClipPaths(context, entry, position);
                if (hit) {
                    found = true;
                    if (record && element->pointerMode != 1)
                        Layout__RecordPointerOver(context, entry);
                }
            }
            if (Layout__ElementIsText(element))
                continue;
            // Pushed last to first so the first child is tested first.
            for (i32 c = element->childCount - 1; c >= 0; c--)
                Layout__Int32ArrayAdd(stack, element->children[c]);
        }
        Layout_LayoutElement *rootElement = Layout__ArrayGet(&context->layoutElements, root.layoutElementIndex);
        const Layout_FloatingElementConfig *floating =
            (const Layout_FloatingElementConfig *)Layout__FindElementConfig(rootElement, LAYOUT_CONFIG_FLOATING);
        if (found && floating && floating->pointerCaptureMode == LAYOUT_POINTER_CAPTURE)
            break;
    }
}

void Layout_SetPointerState(Layout_Vector2 position, bool isPointerDown)
{
    Layout_Context *context = Layout__currentContext;
    if (!context || context->elementsExceeded)
        return;
    context->pointerInfo.position = position;
    context->pointerOverIds.length = 0;
    Layout__UpdatePointerOver(position, true);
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

static i32 Layout__PointerOverPosition(Layout_Context *context, u32 id)
{
    for (i32 i = 0; i < context->pointerOverIds.length; i++) {
        if (context->pointerOverIds.items[i].id == id)
            return i;
    }
    return -1;
}

bool Layout_PointerOver(Layout_ElementId elementId)
{
    Layout_Context *context = Layout__currentContext;
    return context && Layout__PointerOverPosition(context, elementId.id) >= 0;
}

static Layout_LayoutElement *Layout__OpenElementWithId(Layout_Context *context)
{
    if (context->elementsExceeded || context->openLayoutElementStack.length <= 0)
        return nullptr;
    Layout_LayoutElement *element = Layout__GetOpenLayoutElement();
    if (element->id == 0)
        Layout__AssignAnonymousId(element);
    return element;
}

bool Layout_OpenElementHovered(void)
{
    Layout_Context *context = Layout__currentContext;
    if (!context)
        return false;
    Layout_LayoutElement *element = Layout__OpenElementWithId(context);
    return element && Layout__PointerOverPosition(context, element->id) >= 0;
}

Layout_Vector2 Layout_GetScrollOffset(void)
{
    Layout_Context *context = Layout__currentContext;
    if (!context)
        return Layout_Vector2{0, 0};
    Layout_LayoutElement *element = Layout__OpenElementWithId(context);
    if (!element)
        return Layout_Vector2{0, 0};
    for (i32 i = 0; i < context->scrollContainerDatas.length; i++) {
        if (context->scrollContainerDatas.items[i].layoutElement == element)
            return context->scrollContainerDatas.items[i].scrollPosition;
    }
    return Layout_Vector2{0, 0};
}

Layout_ScrollContainerData Layout_GetScrollContainerData(Layout_ElementId elementId)
{
    Layout_Context *context = Layout__currentContext;
    if (!context)
        return Layout_ScrollContainerData{};
    for (i32 i = 0; i < context->scrollContainerDatas.length; i++) {
        Layout__ScrollContainerDataInternal *record = &context->scrollContainerDatas.items[i];
        if (record->elementId != elementId.id)
            continue;
        Layout_ScrollContainerData data{};
        data.scrollPosition = &record->scrollPosition;
        data.scrollContainerDimensions = {record->boundingBox.width, record->boundingBox.height};
        data.contentDimensions = record->contentSize;
        const Layout_ClipElementConfig *clip =
            record->layoutElement
                ? (const Layout_ClipElementConfig *)Layout__FindElementConfig(record->layoutElement, LAYOUT_CONFIG_CLIP)
                : nullptr;
        if (clip)
            data.config = *clip;
        data.found = 1;
        return data;
    }
    return Layout_ScrollContainerData{};
}

void Layout__RemoveScrollContainer(i32 index)
{
    Layout__Array<Layout__ScrollContainerDataInternal> *records = &Layout__currentContext->scrollContainerDatas;
    if (!Layout__CheckIndex(index, records->length))
        return;
    records->items[index] = records->items[records->length - 1];
    records->length--;
}

void Layout__ScrollElastic(f32 *position, f32 *momentum, f32 minimum)
{
    if (*position > 0) {
        *position *= 0.82f;
        *momentum *= 0.75f;
        if (*position < 0.5f)
            *position = 0;
    } else if (*position < minimum) {
        *position = minimum + (*position - minimum) * 0.82f;
        *momentum *= 0.75f;
        if (Layout__Abs(*position - minimum) < 0.5f)
            *position = minimum;
    }
}

struct Layout__ScrollAxes {
    bool x, y;
    f32 minimumX, minimumY;
};

static Layout__ScrollAxes Layout__ScrollAxesOf(const Layout__ScrollContainerDataInternal *record)
{
    Layout__ScrollAxes axes{false, false, -0.0f, -0.0f};
    const Layout_LayoutElement *element = record->layoutElement;
    if (!element)
        return axes;
    const Layout_ClipElementConfig *clip =
        (const Layout_ClipElementConfig *)Layout__FindElementConfig(element, LAYOUT_CONFIG_CLIP);
    const Layout_Dimensions &size = element->dimensions;
    const Layout_Dimensions &content = record->contentSize;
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

static void Layout__EndDrag(Layout__ScrollContainerDataInternal *record)
{
    if (record->momentumTime > 0.016f) {
        f32 dx = record->scrollPosition.x - record->scrollOrigin.x;
        f32 dy = record->scrollPosition.y - record->scrollOrigin.y;
        if (Layout__Abs(dx) > 10)
            record->scrollMomentum.x = dx * (0.04f / record->momentumTime);
        if (Layout__Abs(dy) > 10)
            record->scrollMomentum.y = dy * (0.04f / record->momentumTime);
    }
    record->pointerScrollActive = 0;
    record->scrollOrigin = {0, 0};
    record->pointerOrigin = {0, 0};
    record->momentumTime = 0;
}

static void Layout__ApplyMomentum(f32 *position, f32 *momentum, f32 minimum)
{
    *position += *momentum;
    *momentum *= 0.95f;
    if (*momentum > -0.1f && *momentum < 0.1f)
        *momentum = 0;
    Layout__ScrollElastic(position, momentum, minimum);
}

static void Layout__Drag(Layout_Context *context, Layout__ScrollContainerDataInternal *record,
                         const Layout__ScrollAxes &axes, f32 deltaTime)
{
    Layout_Vector2 pointer = context->pointerInfo.position;
    record->scrollMomentum = {0, 0};
    if (!record->pointerScrollActive) {
        record->pointerOrigin = pointer;
        record->scrollOrigin = record->scrollPosition;
        record->pointerScrollActive = 1;
        return;
    }
    Layout_Vector2 before = record->scrollPosition;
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
    bool still = Layout__Abs(record->scrollPosition.x - before.x) < 0.1f &&
                 Layout__Abs(record->scrollPosition.y - before.y) < 0.1f;
    if (still && record->momentumTime > 0.15f) {
        // The pointer rested: measure the flick speed from here.
        record->momentumTime = 0;
        record->pointerOrigin = pointer;
        record->scrollOrigin = record->scrollPosition;
    } else {
        record->momentumTime += deltaTime;
    }
}

void Layout_UpdateScrollContainers(bool enableDragScrolling, Layout_Vector2 scrollDelta, f32 deltaTime)
{
    Layout_Context *context = Layout__currentContext;
    if (!context)
        return;
    i32 phase = context->pointerInfo.state;
    bool dragActive = enableDragScrolling &&
                      (phase == LAYOUT_POINTER_PRESSED_THIS_FRAME || phase == LAYOUT_POINTER_PRESSED);
    Layout__Array<Layout__ScrollContainerDataInternal> *records = &context->scrollContainerDatas;
    Layout__ScrollContainerDataInternal *target = nullptr;
    i32 targetPosition = -1;
    for (i32 i = 0; i < records->length;) {
        Layout__ScrollContainerDataInternal *record = &records->items[i];
        if (!record->openThisFrame) {
            Layout__RemoveScrollContainer(i);
            continue;
        }
        record->openThisFrame = 0;
        if (!dragActive && record->pointerScrollActive)
            Layout__EndDrag(record);
        Layout__ScrollAxes axes = Layout__ScrollAxesOf(record);
        Layout__ApplyMomentum(&record->scrollPosition.x, &record->scrollMomentum.x, axes.minimumX);
        Layout__ApplyMomentum(&record->scrollPosition.y, &record->scrollMomentum.y, axes.minimumY);
        if (axes.x || axes.y) {
            i32 position = Layout__PointerOverPosition(context, record->elementId);
            if (position > targetPosition) {
                target = record;
                targetPosition = position;
            }
        }
        i++;
    }
    if (!target)
        return;
    Layout__ScrollAxes axes = Layout__ScrollAxesOf(target);
    if (axes.y)
        target->scrollMomentum.y += scrollDelta.y * 2.2f;
    if (axes.x)
        target->scrollMomentum.x += scrollDelta.x * 2.2f;
    if (dragActive && (target->pointerScrollActive || phase == LAYOUT_POINTER_PRESSED_THIS_FRAME))
        Layout__Drag(context, target, axes, deltaTime);
    if (axes.y)
        Layout__ScrollElastic(&target->scrollPosition.y, &target->scrollMomentum.y, axes.minimumY);
    if (axes.x)
        Layout__ScrollElastic(&target->scrollPosition.x, &target->scrollMomentum.x, axes.minimumX);
}
