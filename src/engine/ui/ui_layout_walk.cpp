// ui_layout_walk.cpp: the final walk of a layout. Each tree root, in z order, is walked
// depth-first: elements are placed (alignment, scroll offset, margins, floating attachment
// and fitting), transforms and opacities are composed down the tree, boxes are recorded in
// the element map, and render commands and clip-path nodes are emitted (pre-order, with
// borders and scissor ends in post-order). Iterative over the per-layout node stack.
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
static inline f32 Layout__Abs(f32 a)
{
    return a < 0 ? -a : a;
}

// ---------------------------------------------------------------------------------------------
// Affine transforms

bool Layout__AffineIsIdentity(const Layout_Affine &m)
{
    return m.a == 1 && m.b == 0 && m.c == 0 && m.d == 1 && m.tx == 0 && m.ty == 0;
}

Layout_Affine Layout__AffineMultiply(const Layout_Affine &a, const Layout_Affine &b)
{
    if (Layout__AffineIsIdentity(b))
        return a;
    if (Layout__AffineIsIdentity(a))
        return b;
    if (a.b == 0 && a.c == 0 && b.b == 0 && b.c == 0)
        return Layout_Affine{a.a * b.a, 0, 0, a.d * b.d, a.a * b.tx + a.tx, a.d * b.ty + a.ty};
    return Layout_Affine{a.a * b.a + a.c * b.b, a.b * b.a + a.d * b.b, a.a * b.c + a.c * b.d,
                         a.b * b.c + a.d * b.d, a.a * b.tx + a.c * b.ty + a.tx, a.b * b.tx + a.d * b.ty + a.ty};
}

Layout_Affine Layout__AffineInverse(const Layout_Affine &m, bool *ok)
{
    f32 det = m.a * m.d - m.c * m.b;
    if (Layout__Abs(det) <= 1e-6f * (Layout__Abs(m.a) + Layout__Abs(m.b)) * (Layout__Abs(m.c) + Layout__Abs(m.d))) {
        *ok = false;
        return LAYOUT__IDENTITY;
    }
    *ok = true;
    return Layout_Affine{m.d / det,  -m.b / det, -m.c / det, m.a / det, (m.c * m.ty - m.d * m.tx) / det,
                         (m.b * m.tx - m.a * m.ty) / det};
}

Layout_Vector2 Layout__AffineApply(const Layout_Affine &m, Layout_Vector2 p)
{
    return Layout_Vector2{m.a * p.x + m.c * p.y + m.tx, m.b * p.x + m.d * p.y + m.ty};
}

static bool Layout__MatrixIsIdentity(const Layout_Matrix2 &m)
{
    return (m.a == 1 && m.b == 0 && m.c == 0 && m.d == 1) || (m.a == 0 && m.b == 0 && m.c == 0 && m.d == 0);
}

void Layout__ComputeElementTransform(const Layout_LayoutElement *element, f32 x, f32 y, f32 w, f32 h,
                                     Layout_Affine *full, Layout_Affine *linear)
{
    *full = LAYOUT__IDENTITY;
    *linear = LAYOUT__IDENTITY;
    const Layout_SharedElementConfig *shared =
        (const Layout_SharedElementConfig *)Layout__FindElementConfig(element, LAYOUT_CONFIG_SHARED);
    if (!shared)
        return;
    bool identityL = Layout__MatrixIsIdentity(shared->matrix);
    Layout_Matrix2 l = identityL ? Layout_Matrix2{1, 0, 0, 1} : shared->matrix;
    f32 sx = shared->scale.x, sy = shared->scale.y;
    f32 tx = shared->translation.x, ty = shared->translation.y;
    if (identityL && sx == 1 && sy == 1 && tx == 0 && ty == 0)
        return;
    f32 ox = shared->origin.x, oy = shared->origin.y;
    if (ox == 0 && oy == 0)
        ox = oy = 0.5f;
    f32 px = x + w * ox, py = y + h * oy;
    if (!identityL) {
        Layout_Affine m{sx * l.a, sx * l.b, sy * l.c, sy * l.d, 0, 0};
        m.tx = px + tx - (m.a * px + m.c * py);
        m.ty = py + ty - (m.b * px + m.d * py);
        *full = m;
        *linear = Layout_Affine{l.a, l.b, l.c, l.d, px - (l.a * px + l.c * py), py - (l.b * px + l.d * py)};
    } else {
        *full = Layout_Affine{sx, 0, 0, sy, px - sx * px + tx, py - sy * py + ty};
    }
}

f32 Layout__FitFloatingAxis(f32 position, f32 size, f32 gap, f32 anchor, f32 scale, f32 translation, f32 limit)
{
    if (scale <= 0)
        return position;
    auto overflowOf = [&](f32 p, f32 *near, f32 *far) {
        *near = translation + scale * (p - gap);
        *far = translation + scale * (p + size + gap);
        return Layout__Max(0, -*near) + Layout__Max(0, *far - limit);
    };
    f32 near, far;
    f32 overflow = overflowOf(position, &near, &far);
    if (overflow > 0) {
        f32 mirrored = 2 * anchor - position - size;
        f32 mirroredNear, mirroredFar;
        if (overflowOf(mirrored, &mirroredNear, &mirroredFar) < overflow) {
            position = mirrored;
            near = mirroredNear;
            far = mirroredFar;
        }
    }
    if (far > limit) {
        position -= (far - limit) / scale;
        near -= far - limit;
    }
    if (near < 0)
        position -= near / scale;
    return position;
}

// ---------------------------------------------------------------------------------------------
// Commands, clip rectangles and clip-path nodes

// One slot always stays unused; the first refusal of a layout is reported.
static Layout_RenderCommand *Layout__ReserveRenderCommand(void)
{
    Layout_Context *context = Layout__currentContext;
    Layout__Array<Layout_RenderCommand> *commands = &context->renderCommands;
    if (commands->length < commands->capacity - 1) {
        Layout_RenderCommand *command = &commands->items[commands->length++];
        __builtin_memset((void *)command, 0, sizeof(*command));
        return command;
    }
    if (!context->renderCommandsExceeded) {
        context->renderCommandsExceeded = 1;
        Layout__ReportError(context, LAYOUT_ERROR_CAPACITY_EXCEEDED, LAYOUT__TEXT_COMMANDS_EXCEEDED);
    }
    return nullptr;
}

void Layout__AddRenderCommand(const Layout_RenderCommand *command)
{
    Layout_RenderCommand *slot = Layout__ReserveRenderCommand();
    if (slot)
        *slot = *command;
}

// A size from a caller's arithmetic or measure function may be NaN, infinite or negative; it is
// clamped like any size, to at least 0 and at most the largest finite f32 (an unbounded
// maximum). True when it was replaced.
static bool Layout__ClampCommandSize(f32 *size)
{
    if (*size >= 0 && *size <= FLT_MAX)
        return false;
    *size = *size > 0 ? FLT_MAX : 0;
    return true;
}

// The float's bits as u32: at or above 0x7F800000 for NaN, infinite and negative values (and
// -0, which the exact test then lets pass), so one compare screens a command.
static inline u32 Layout__SizeBits(f32 size)
{
    u32 bits;
    __builtin_memcpy(&bits, &size, sizeof bits);
    return bits;
}
static inline u32 Layout__LargerBits(f32 a, f32 b)
{
    u32 x = Layout__SizeBits(a), y = Layout__SizeBits(b);
    return x > y ? x : y;
}

static bool Layout__BoxNotFinite(const Layout_BoundingBox &b)
{
    return Layout__NotFinite(b.x) | Layout__NotFinite(b.y) | Layout__NotFinite(b.width) | Layout__NotFinite(b.height);
}

// Positions are sums of sizes, offsets, paddings and borders, so one bad value moves every
// later sibling: clamped like sizes (NaN to 0, infinities to the largest finite f32 of their
// sign) so that no consumer converts them. True when one was replaced.
static bool Layout__ClampCommandPosition(f32 *position)
{
    if (!Layout__NotFinite(*position))
        return false;
    *position = *position > 0 ? FLT_MAX : *position < 0 ? -FLT_MAX : 0;
    return true;
}

static bool Layout__ClampCommandBox(Layout_BoundingBox *box)
{
    bool replaced = Layout__ClampCommandSize(&box->width);
    replaced |= Layout__ClampCommandSize(&box->height);
    replaced |= Layout__ClampCommandPosition(&box->x);
    replaced |= Layout__ClampCommandPosition(&box->y);
    return replaced;
}

static void Layout__ClampCommandBoxes(Layout_Context *context)
{
    const u32 suspect = 0x7F800000u;
    bool replaced = false;
    Layout__Array<Layout_RenderCommand> *commands = &context->renderCommands;
    for (i32 i = 0; i < commands->length; i++) {
        Layout_RenderCommand &c = commands->items[i];
        u32 bits = Layout__LargerBits(c.boundingBox.width, c.boundingBox.height);
        bool position = Layout__NotFinite(c.boundingBox.x) | Layout__NotFinite(c.boundingBox.y);
        Layout_BoundingBox *element = c.commandType == LAYOUT_COMMAND_TEXT ? &c.renderData.text.elementBox : nullptr;
        if (element) {
            u32 elementBits = Layout__LargerBits(element->width, element->height);
            bits = bits > elementBits ? bits : elementBits;
            position |= Layout__NotFinite(element->x) | Layout__NotFinite(element->y);
        }
        if (__builtin_expect(bits < suspect && !position, 1))
            continue;
        replaced |= Layout__ClampCommandBox(&c.boundingBox);
        if (element)
            replaced |= Layout__ClampCommandBox(element);
    }
    // A bad size or box that drew nothing (placed at infinity, say) is reported too.
    replaced |= context->invalidSizeSeen != 0;
    if (replaced && !context->invalidSizeReported) {
        context->invalidSizeReported = 1;
        Layout__ReportError(context, LAYOUT_ERROR_INVALID_SIZE, LAYOUT__TEXT_INVALID_SIZE);
    }
}

Layout_BoundingBox Layout__ComputeClipRect(u32 clipElementId)
{
    Layout_Context *context = Layout__currentContext;
    Layout_BoundingBox box{};
    bool first = true;
    u32 id = clipElementId;
    for (i32 steps = 0; id != 0 && steps < context->layoutElements.length; steps++) {
        Layout_LayoutElementHashMapItem *entry = Layout__FindElementById(id);
        if (Layout__IsDefaultHashMapItem(entry) || !entry->layoutElement ||
            entry->generation != context->generation + 1)
            break;
        const Layout_BoundingBox &b = entry->boundingBox;
        if (first) {
            box = b;
            first = false;
        } else {
            f32 x = Layout__Max(box.x, b.x), y = Layout__Max(box.y, b.y);
            box.width = Layout__Max(0, Layout__Min(box.x + box.width, b.x + b.width) - x);
            box.height = Layout__Max(0, Layout__Min(box.y + box.height, b.y + b.height) - y);
            box.x = x;
            box.y = y;
        }
        i32 index = Layout__ElementIndex(context, entry->layoutElement);
        if (index < 0)
            break;
        id = (u32)Layout__Int32ArrayGet(&context->layoutElementClipElementIds, index);
    }
    return box;
}

bool Layout__PointInClipPath(Layout_Vector2 point, const Layout_Vector2 *points, u32 pointCount)
{
    i32 winding = 0;
    for (u32 i = 0; i < pointCount; i++) {
        Layout_Vector2 a = points[i], b = points[(i + 1) % pointCount];
        f32 cross = (b.x - a.x) * (point.y - a.y) - (point.x - a.x) * (b.y - a.y);
        if (a.y <= point.y) {
            if (b.y > point.y && cross > 0)
                winding++;
        } else if (b.y <= point.y && cross < 0) {
            winding--;
        }
    }
    return winding != 0;
}

static i32 Layout__AddClipPathNode(Layout_Context *context, Layout__ClipPathNode node,
                                   const Layout__LayoutElementTreeNode &frame)
{
    Layout__Array<Layout__ClipPathNode> *nodes = &context->clipPathNodes;
    if (nodes->length >= nodes->capacity) {
        Layout__ReportError(context, LAYOUT_ERROR_CAPACITY_EXCEEDED, LAYOUT__TEXT_CLIP_NODES_EXCEEDED);
        return frame.clipPathNode;
    }
    node.parentNode = frame.clipPathNode;
    node.worldTransform = frame.worldTransform;
    node.hitInverse = LAYOUT__IDENTITY;
    node.hasHitInverse = 0;
    if (!Layout__AffineIsIdentity(frame.hitTransform)) {
        bool ok = false;
        node.hitInverse = Layout__AffineInverse(frame.hitTransform, &ok);
        node.hasHitInverse = 1;
    }
    nodes->items[nodes->length++] = node;
    return nodes->length;
}

static Layout__ClipPathNode Layout__RectangleNode(const Layout_BoundingBox &box)
{
    Layout__ClipPathNode node{};
    node.pointCount = 4;
    node.points[0] = {box.x, box.y};
    node.points[1] = {box.x + box.width, box.y};
    node.points[2] = {box.x + box.width, box.y + box.height};
    node.points[3] = {box.x, box.y + box.height};
    return node;
}

static Layout__ClipPathNode Layout__ShapeNode(const Layout_ClipShape *shape, const Layout_BoundingBox &box)
{
    Layout__ClipPathNode node{};
    node.pointCount = shape->pointCount < 8 ? shape->pointCount : 8;
    for (u32 i = 0; i < node.pointCount; i++) {
        node.points[i] = {box.x + box.width * shape->points[i].x + shape->pointOffsets[i].x,
                          box.y + box.height * shape->points[i].y + shape->pointOffsets[i].y};
    }
    return node;
}

// ---------------------------------------------------------------------------------------------
// The walk

struct Layout__WalkElement {
    Layout_LayoutElement *element;
    const Layout_SharedElementConfig *shared;
    const Layout_ClipElementConfig *clip;
    const Layout_FloatingElementConfig *floating;
    Layout_BoundingBox box;
    Layout_Vector2 scrollOffset;
    Layout__ScrollContainerDataInternal *scroll;
};

static Layout__ScrollContainerDataInternal *Layout__FindScrollRecord(Layout_Context *context, u32 id)
{
    for (i32 i = 0; i < context->scrollContainerDatas.length; i++) {
        if (context->scrollContainerDatas.items[i].elementId == id)
            return &context->scrollContainerDatas.items[i];
    }
    return nullptr;
}

static Layout__WalkElement Layout__Describe(Layout_Context *context, const Layout__LayoutElementTreeNode &frame)
{
    Layout__WalkElement w{};
    w.element = frame.layoutElement;
    Layout_LayoutElement *e = w.element;
    w.shared = (const Layout_SharedElementConfig *)Layout__FindElementConfig(e, LAYOUT_CONFIG_SHARED);
    w.clip = (const Layout_ClipElementConfig *)Layout__FindElementConfig(e, LAYOUT_CONFIG_CLIP);
    w.floating = (const Layout_FloatingElementConfig *)Layout__FindElementConfig(e, LAYOUT_CONFIG_FLOATING);
    const Layout_Margin &m = e->layoutConfig->margin;
    w.box = {frame.position.x + m.left, frame.position.y + m.top, e->dimensions.width - (f32)(m.left + m.right),
             e->dimensions.height - (f32)(m.top + m.bottom)};
    if (w.floating) {
        w.box.x -= w.floating->expand.width;
        w.box.y -= w.floating->expand.height;
        w.box.width += 2 * w.floating->expand.width;
        w.box.height += 2 * w.floating->expand.height;
    }
    if (w.clip) {
        w.scroll = Layout__FindScrollRecord(context, e->id);
        if (w.scroll)
            w.scrollOffset = w.clip->childOffset;
    }
    return w;
}

static bool Layout__OnScreen(Layout_Context *context, const Layout_BoundingBox &b)
{
    return !(b.x > context->layoutDimensions.width || b.y > context->layoutDimensions.height || b.x + b.width < 0 ||
             b.y + b.height < 0);
}

// A zeroed command appended to the list and filled with the element's common fields; null
// when the list is full.
static Layout_RenderCommand *Layout__NewCommand(const Layout__WalkElement &w, const Layout__LayoutElementTreeNode &frame,
                                                u32 type, u32 id)
{
    Layout_RenderCommand *command = Layout__ReserveRenderCommand();
    if (!command)
        return nullptr;
    command->boundingBox = w.box;
    command->userData = w.shared ? w.shared->userData : nullptr;
    command->id = id;
    command->opacity = frame.opacity;
    command->transform = frame.worldTransform;
    command->clipPathNode = frame.clipPathNode;
    command->commandType = type;
    return command;
}

static void Layout__EmitTextLines(Layout_Context *context, const Layout__WalkElement &w,
                                  const Layout__LayoutElementTreeNode &frame, i16 zIndex)
{
    const Layout__TextElementData *data = w.element->textElementData;
    Layout_TextElementConfig *config =
        (Layout_TextElementConfig *)Layout__FindElementConfig(w.element, LAYOUT_CONFIG_TEXT);
    if (!data || !config)
        return;
    f32 lineHeight = config->lineHeight > 0 ? config->lineHeight : data->preferredDimensions.height;
    f32 top = w.box.y + (lineHeight - data->preferredDimensions.height) / 2;
    for (i32 k = 0; k < data->wrappedLines.length; k++, top += lineHeight) {
        if (top > context->layoutDimensions.height)
            break;
        const Layout__WrappedTextLine &line = data->wrappedLines.internalArray[k];
        if (line.line.length <= 0)
            continue;
        f32 x = w.box.x;
        if (config->textAlignment == LAYOUT_TEXT_ALIGN_CENTER)
            x += (w.element->dimensions.width - line.dimensions.width) / 2;
        else if (config->textAlignment == LAYOUT_TEXT_ALIGN_RIGHT)
            x += w.element->dimensions.width - line.dimensions.width;
        Layout_RenderCommand *command =
            Layout__NewCommand(w, frame, LAYOUT_COMMAND_TEXT, Layout__HashNumber((u32)k, w.element->id).id);
        if (!command)
            return;
        command->boundingBox = {x, top, line.dimensions.width, line.dimensions.height};
        command->userData = config->userData;
        command->zIndex = zIndex;
        Layout_TextRenderData &t = command->renderData.text;
        t.stringContents = {line.line.length, line.line.chars, data->text.chars};
        t.textColor = config->textColor;
        t.fontId = config->fontId;
        t.fontSize = config->fontSize;
        t.letterSpacing = config->letterSpacing;
        t.lineHeight = config->lineHeight;
        t.truncated = line.truncated;
        t.ellipsisAtStart = line.ellipsisAtStart;
        __builtin_memcpy(t.textStyle, config->textStyle, sizeof(t.textStyle));
        t.textPadding = config->textPadding;
        t.elementBox = w.box;
        t.baseline = data->preferredDimensions.baseline;
    }
}

// Pre-order commands: the element's clip configs first, then the others in their order
// (borders draw in post-order).
static void Layout__EmitElementCommands(Layout_Context *context, const Layout__WalkElement &w,
                                        const Layout__LayoutElementTreeNode &frame, i16 zIndex)
{
    const Layout__ElementConfigSlice &configs = w.element->elementConfigs;
    if (w.clip) {
        for (i32 i = 0; i < configs.length; i++) {
            if (configs.internalArray[i].type != LAYOUT_CONFIG_CLIP)
                continue;
            const Layout_ClipElementConfig *clip = (const Layout_ClipElementConfig *)configs.internalArray[i].config;
            Layout_RenderCommand *command = Layout__NewCommand(w, frame, LAYOUT_COMMAND_SCISSOR_START, w.element->id);
            if (command)
                command->renderData.scissor = {clip->horizontal, clip->vertical};
        }
    }
    bool onScreen = Layout__OnScreen(context, w.box);
    bool rectangle = w.shared && w.shared->backgroundColor.a > 0;
    Layout_Color background = w.shared ? w.shared->backgroundColor : Layout_Color{};
    Layout_CornerRadius radius = w.shared ? w.shared->cornerRadius : Layout_CornerRadius{};
    for (i32 i = 0; i < configs.length; i++) {
        const Layout_ElementConfig &config = configs.internalArray[i];
        if (config.type == LAYOUT_CONFIG_IMAGE) {
            rectangle = false;
            Layout_RenderCommand *command =
                onScreen ? Layout__NewCommand(w, frame, LAYOUT_COMMAND_IMAGE, w.element->id) : nullptr;
            if (command)
                command->renderData.image = {background, radius, *(void **)config.config};
        } else if (config.type == LAYOUT_CONFIG_CUSTOM) {
            rectangle = false;
            Layout_RenderCommand *command =
                onScreen ? Layout__NewCommand(w, frame, LAYOUT_COMMAND_CUSTOM, w.element->id) : nullptr;
            if (command)
                command->renderData.custom = {background, radius, *(void **)config.config};
        } else if (config.type == LAYOUT_CONFIG_TEXT) {
            if (onScreen)
                Layout__EmitTextLines(context, w, frame, zIndex);
        }
    }
    if (rectangle) {
        Layout_RenderCommand *command = Layout__NewCommand(w, frame, LAYOUT_COMMAND_RECTANGLE, w.element->id);
        if (command) {
            command->zIndex = zIndex;
            command->renderData.rectangle = {background, radius};
        }
    }
}

static Layout_RenderCommand Layout__ScissorEnd(u32 id)
{
    Layout_RenderCommand command{};
    command.id = id;
    command.transform = LAYOUT__IDENTITY;
    command.commandType = LAYOUT_COMMAND_SCISSOR_END;
    return command;
}

// Post-order: the border with its dividers, then the end of the element's scissor.
static void Layout__EmitClosingCommands(Layout_Context *context, const Layout__WalkElement &w,
                                        const Layout__LayoutElementTreeNode &frame, const Layout_LayoutElement *rootElement,
                                        i16 zIndex)
{
    const Layout_LayoutElement *e = w.element;
    const Layout_BorderElementConfig *border =
        (const Layout_BorderElementConfig *)Layout__FindElementConfig(e, LAYOUT_CONFIG_BORDER);
    if (border && Layout__OnScreen(context, w.box)) {
        Layout_RenderCommand *command =
            Layout__NewCommand(w, frame, LAYOUT_COMMAND_BORDER, Layout__HashNumber(e->childCount, e->id).id);
        if (command)
            command->renderData.border = {border->color, w.shared ? w.shared->cornerRadius : Layout_CornerRadius{},
                                          border->width};
        if (border->width.betweenChildren > 0 && border->color.a > 0 && !Layout__ElementIsText(e)) {
            const Layout_LayoutConfig *config = e->layoutConfig;
            f32 halfGap = (f32)(config->childGap / 2);
            bool row = config->layoutDirection == LAYOUT_LEFT_TO_RIGHT;
            f32 along = row ? w.box.x + w.scrollOffset.x + config->padding.left - halfGap
                            : w.box.y + w.scrollOffset.y + config->padding.top - halfGap;
            for (i32 k = 1; k < e->childCount; k++) {
                const Layout_LayoutElement *previous = Layout__ArrayGet(&context->layoutElements, e->children[k - 1]);
                along += (row ? previous->dimensions.width : previous->dimensions.height) + config->childGap;
                Layout_RenderCommand *divider = Layout__NewCommand(
                    w, frame, LAYOUT_COMMAND_RECTANGLE, Layout__HashNumber((u32)(e->childCount + k + 1), e->id).id);
                if (!divider)
                    break;
                divider->zIndex = zIndex;
                divider->boundingBox =
                    row ? Layout_BoundingBox{along, w.box.y + w.scrollOffset.y, border->width.betweenChildren,
                                             e->dimensions.height}
                        : Layout_BoundingBox{w.box.x + w.scrollOffset.x, along, e->dimensions.width,
                                             border->width.betweenChildren};
                divider->renderData.rectangle = {border->color, {}};
            }
        }
    }
    if (w.clip) {
        Layout_RenderCommand end = Layout__ScissorEnd(Layout__HashNumber(rootElement->childCount + 11, e->id).id);
        Layout__AddRenderCommand(&end);
    }
}

static void Layout__RecordInMap(Layout_Context *context, const Layout__WalkElement &w,
                                const Layout__LayoutElementTreeNode &frame)
{
    // A duplicate id keeps the first declaration's entry; the second element leaves it alone.
    i32 index = w.element->hashMapIndex - 1;
    if (!Layout__CheckIndex(index, context->layoutElementsHashMapInternal.length))
        return;
    Layout_LayoutElementHashMapItem *entry = &context->layoutElementsHashMapInternal.items[index];
    if (entry->layoutElement != w.element || entry->elementId.id != w.element->id)
        return;
    entry->clipPathNode = frame.clipPathNode;
    entry->clipPathNodeGeneration = context->generation;
    entry->boundingBox = w.box;
    entry->worldTransform = frame.worldTransform;
    entry->hitInverse = LAYOUT__IDENTITY;
    entry->hasHitInverse = 0;
    entry->hitInverseSingular = 0;
    if (!Layout__AffineIsIdentity(frame.hitTransform)) {
        bool ok = false;
        entry->hasHitInverse = 1;
        entry->hitInverse = Layout__AffineInverse(frame.hitTransform, &ok);
        entry->hitInverseSingular = !ok;
    }
    if (entry->idAlias) {
        Layout_LayoutElementHashMapItem *alias = Layout__FindElementById(entry->idAlias);
        if (!Layout__IsDefaultHashMapItem(alias))
            alias->boundingBox = w.box;
    }
}

static f32 Layout__SharedOpacity(const Layout_LayoutElement *element)
{
    const Layout_SharedElementConfig *shared =
        (const Layout_SharedElementConfig *)Layout__FindElementConfig(element, LAYOUT_CONFIG_SHARED);
    return shared ? shared->opacity : 1;
}

static Layout__LayoutElementTreeNode Layout__ChildFrame(const Layout__LayoutElementTreeNode &parent,
                                                        Layout_LayoutElement *child, Layout_Vector2 position,
                                                        i32 clipPathNode)
{
    Layout__LayoutElementTreeNode frame{};
    frame.layoutElement = child;
    frame.position = position;
    frame.nextChildOffset = {child->layoutConfig->padding.left, child->layoutConfig->padding.top};
    frame.opacity = parent.opacity * Layout__SharedOpacity(child);
    Layout_Affine full, linear;
    Layout__ComputeElementTransform(child, position.x, position.y, child->dimensions.width, child->dimensions.height,
                                    &full, &linear);
    frame.worldTransform = Layout__AffineMultiply(parent.worldTransform, full);
    frame.hitTransform = Layout__AffineMultiply(parent.hitTransform, linear);
    frame.clipPathNode = clipPathNode;
    return frame;
}

// Places the children (main-axis alignment, cross-axis alignment, wrap rows) and pushes their
// frames so the first child is walked first.
static void Layout__PushChildren(Layout_Context *context, const Layout__WalkElement &w,
                                 const Layout__LayoutElementTreeNode &frame, i32 childClipNode)
{
    Layout_LayoutElement *e = w.element;
    const Layout_LayoutConfig *config = e->layoutConfig;
    const Layout_Padding &pad = config->padding;
    i32 direction = config->layoutDirection;
    f32 gap = config->childGap;
    f32 contentWidth = 0, contentHeight = 0, maxBaseline = 0;
    for (i32 i = 0; i < e->childCount; i++) {
        const Layout_LayoutElement *child = Layout__ArrayGet(&context->layoutElements, e->children[i]);
        maxBaseline = Layout__Max(maxBaseline, child->baseline);
        if (direction == LAYOUT_LEFT_TO_RIGHT) {
            contentWidth += child->dimensions.width;
            contentHeight = Layout__Max(contentHeight, child->dimensions.height);
        } else if (direction == LAYOUT_TOP_TO_BOTTOM) {
            contentHeight += child->dimensions.height;
            contentWidth = Layout__Max(contentWidth, child->dimensions.width);
        } else {
            contentWidth = Layout__Max(contentWidth, child->dimensions.width);
            contentHeight = Layout__Max(contentHeight, child->dimensions.height);
        }
    }
    f32 gaps = e->childCount > 1 ? gap * (f32)(e->childCount - 1) : 0;
    Layout_Vector2 next = frame.nextChildOffset;
    if (direction == LAYOUT_LEFT_TO_RIGHT) {
        contentWidth += gaps;
        f32 free = e->dimensions.width - pad.left - pad.right - contentWidth;
        if (config->childAlignment.x == LAYOUT_ALIGN_X_RIGHT)
            next.x += free;
        else if (config->childAlignment.x == LAYOUT_ALIGN_X_CENTER)
            next.x += free / 2;
    } else if (direction == LAYOUT_TOP_TO_BOTTOM) {
        contentHeight += gaps;
        f32 free = e->dimensions.height - pad.top - pad.bottom - contentHeight;
        if (config->childAlignment.y == LAYOUT_ALIGN_Y_CENTER)
            next.y += free / 2;
        else if (config->childAlignment.y == LAYOUT_ALIGN_Y_BOTTOM || config->childAlignment.y == LAYOUT_ALIGN_Y_BASELINE)
            next.y += free;
    }
    if (w.scroll)
        w.scroll->contentSize = {contentWidth + pad.left + pad.right, contentHeight + pad.top + pad.bottom, 0};

    Layout__Array<Layout__LayoutElementTreeNode> *stack = &context->treeNodeStack;
    i32 first = stack->length;
    for (i32 i = 0; i < e->childCount; i++) {
        Layout_LayoutElement *child = Layout__ArrayGet(&context->layoutElements, e->children[i]);
        f32 freeX = e->dimensions.width - pad.left - pad.right - child->dimensions.width;
        f32 freeY = e->dimensions.height - pad.top - pad.bottom - child->dimensions.height;
        f32 alignX = config->childAlignment.x == LAYOUT_ALIGN_X_RIGHT    ? freeX
                     : config->childAlignment.x == LAYOUT_ALIGN_X_CENTER ? freeX / 2
                                                                         : 0;
        if (direction == LAYOUT_WRAP) {
            next = {pad.left + child->flowX, pad.top + child->flowY};
        } else if (direction == LAYOUT_LEFT_TO_RIGHT) {
            i32 alignY = config->childAlignment.y;
            f32 offset = alignY == LAYOUT_ALIGN_Y_BOTTOM   ? freeY
                         : alignY == LAYOUT_ALIGN_Y_CENTER ? freeY / 2
                         : alignY == LAYOUT_ALIGN_Y_BASELINE
                             ? Layout__Max(0, Layout__Min(maxBaseline - child->baseline, freeY))
                             : 0;
            next.y = pad.top + offset;
        } else if (direction == LAYOUT_TOP_TO_BOTTOM) {
            next.x = pad.left + alignX;
        } else {
            next.x = pad.left + alignX;
            i32 alignY = config->childAlignment.y;
            next.y = pad.top + (alignY == LAYOUT_ALIGN_Y_BOTTOM ? freeY : alignY == LAYOUT_ALIGN_Y_CENTER ? freeY / 2 : 0);
        }
        Layout_Vector2 position{frame.position.x + next.x + w.scrollOffset.x, frame.position.y + next.y + w.scrollOffset.y};
        if (Layout__ArrayAdd(stack, Layout__ChildFrame(frame, child, position, childClipNode)))
            context->treeNodeVisited.items[stack->length - 1] = false;
        if (direction == LAYOUT_LEFT_TO_RIGHT)
            next.x += child->dimensions.width + gap;
        else if (direction == LAYOUT_TOP_TO_BOTTOM)
            next.y += child->dimensions.height + gap;
    }
    for (i32 lo = first, hi = stack->length - 1; lo < hi; lo++, hi--) {
        Layout__LayoutElementTreeNode swap = stack->items[lo];
        stack->items[lo] = stack->items[hi];
        stack->items[hi] = swap;
    }
}

static void Layout__WalkTree(Layout_Context *context, Layout__LayoutElementTreeNode rootFrame,
                             const Layout_LayoutElement *rootElement, i16 zIndex)
{
    Layout__Array<Layout__LayoutElementTreeNode> *stack = &context->treeNodeStack;
    stack->length = 0;
    if (!Layout__ArrayAdd(stack, rootFrame))
        return;
    context->treeNodeVisited.items[0] = false;
    while (stack->length > 0) {
        i32 top = stack->length - 1;
        Layout__LayoutElementTreeNode *frame = &stack->items[top];
        if (context->treeNodeVisited.items[top]) {
            const u16 closing = (1u << LAYOUT_CONFIG_BORDER) | (1u << LAYOUT_CONFIG_CLIP);
            if (frame->layoutElement->configTypes & closing)
                Layout__EmitClosingCommands(context, Layout__Describe(context, *frame), *frame, rootElement, zIndex);
            stack->length--;
            continue;
        }
        context->treeNodeVisited.items[top] = true;
        Layout__WalkElement w = Layout__Describe(context, *frame);
        if (__builtin_expect(Layout__BoxNotFinite(w.box), 0))
            context->invalidSizeSeen = 1;
        if (w.scroll)
            w.scroll->boundingBox = w.box;
        if (w.element->clipShape)
            frame->clipPathNode = Layout__AddClipPathNode(context, Layout__ShapeNode(w.element->clipShape, w.box), *frame);
        Layout__RecordInMap(context, w, *frame);
        Layout__EmitElementCommands(context, w, *frame, zIndex);
        i32 childClipNode = frame->clipPathNode;
        if (w.clip && (frame->worldTransform.b != 0 || frame->worldTransform.c != 0))
            childClipNode = Layout__AddClipPathNode(context, Layout__RectangleNode(w.box), *frame);
        if (!Layout__ElementIsText(w.element) && w.element->childCount > 0)
            Layout__PushChildren(context, w, *frame, childClipNode);
    }
}

void Layout__FinalWalk(void)
{
    Layout_Context *context = Layout__currentContext;
    context->clipPathNodes.length = 0;
    for (i32 r = 0; r < context->layoutElementTreeRoots.length; r++) {
        const Layout__LayoutElementTreeRoot &root = context->layoutElementTreeRoots.items[r];
        Layout_LayoutElement *element = Layout__ArrayGet(&context->layoutElements, root.layoutElementIndex);
        Layout_LayoutElementHashMapItem parent = *Layout__FindElementById(root.parentId);
        const Layout_BoundingBox &p = parent.boundingBox;
        const Layout_FloatingElementConfig *floating =
            (const Layout_FloatingElementConfig *)Layout__FindElementConfig(element, LAYOUT_CONFIG_FLOATING);
        Layout_Vector2 position{0, 0};
        if (floating) {
            i32 e = floating->attachPoints.element, q = floating->attachPoints.parent;
            bool parentValid = q >= 0 && q <= 8, elementValid = e >= 0 && e <= 8;
            f32 width = element->dimensions.width, height = element->dimensions.height;
            if (parentValid) {
                position.x = p.x + p.width * 0.5f * (f32)(q / 3);
                position.y = p.y + p.height * 0.5f * (f32)(q % 3);
            }
            if (elementValid) {
                position.x -= width * 0.5f * (f32)(e / 3);
                position.y -= height * 0.5f * (f32)(e % 3);
            }
            position.x += floating->offset.x;
            position.y += floating->offset.y;
        }
        if (root.clipElementId) {
            Layout_RenderCommand start{};
            start.boundingBox = Layout__ComputeClipRect(root.clipElementId);
            start.id = Layout__HashNumber(element->childCount + 10, element->id).id;
            start.zIndex = root.zIndex;
            start.opacity = root.opacity;
            start.transform = LAYOUT__IDENTITY;
            start.commandType = LAYOUT_COMMAND_SCISSOR_START;
            Layout__AddRenderCommand(&start);
        }
        const Layout_Affine &pw = parent.worldTransform;
        Layout_Affine parentWorld = (pw.a == 0 && pw.b == 0 && pw.c == 0 && pw.d == 0) ? LAYOUT__IDENTITY : pw;
        Layout_Affine parentHit = LAYOUT__IDENTITY;
        if (parent.hasHitInverse && !parent.hitInverseSingular) {
            bool ok = false;
            Layout_Affine inverse = Layout__AffineInverse(parent.hitInverse, &ok);
            if (ok)
                parentHit = inverse;
        }
        i32 parentClip = parent.clipPathNodeGeneration == context->generation ? parent.clipPathNode : 0;
        if (floating && floating->constrainToLayout == 1) {
            i32 q = floating->attachPoints.parent;
            Layout_Vector2 anchor{p.x + p.width * 0.5f, p.y + p.height * 0.5f};
            if (floating->attachTo == LAYOUT_ATTACH_TO_ROOT && q >= 0 && q <= 8)
                anchor = {p.x + p.width * 0.5f * (f32)(q / 3) + floating->offset.x,
                          p.y + p.height * 0.5f * (f32)(q % 3) + floating->offset.y};
            position.x = Layout__FitFloatingAxis(position.x, element->dimensions.width, floating->expand.width,
                                                 anchor.x, parentWorld.a, parentWorld.tx,
                                                 context->layoutDimensions.width);
            position.y = Layout__FitFloatingAxis(position.y, element->dimensions.height, floating->expand.height,
                                                 anchor.y, parentWorld.d, parentWorld.ty,
                                                 context->layoutDimensions.height);
        }
        Layout__LayoutElementTreeNode frame{};
        frame.layoutElement = element;
        frame.position = position;
        frame.nextChildOffset = {element->layoutConfig->padding.left, element->layoutConfig->padding.top};
        frame.opacity = Layout__SharedOpacity(element) * root.opacity;
        Layout_Affine full, linear;
        Layout__ComputeElementTransform(element, position.x, position.y, element->dimensions.width,
                                        element->dimensions.height, &full, &linear);
        frame.worldTransform = Layout__AffineMultiply(parentWorld, full);
        frame.hitTransform = Layout__AffineMultiply(parentHit, linear);
        frame.clipPathNode = parentClip;
        Layout__WalkTree(context, frame, element, root.zIndex);
        if (root.clipElementId) {
            Layout_RenderCommand end = Layout__ScissorEnd(Layout__HashNumber(element->childCount + 11, element->id).id);
            Layout__AddRenderCommand(&end);
        }
    }
    Layout__ClampCommandBoxes(context);
}
