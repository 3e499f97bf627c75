// ui_layout_walk.cpp: the final walk of a layout. Each tree root, in z order, is walked
// depth-first: elements are placed (alignment, scroll offset, margins, floating attachment
// and fitting), transforms and opacities are composed down the tree, boxes are recorded in
// the element map, and render commands and clip-path nodes are emitted (pre-order, with
// borders and scissor ends in post-order). Iterative over the per-layout node stack.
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
static inline f32 layout_abs(f32 a)
{
    return a < 0 ? -a : a;
}

// ---------------------------------------------------------------------------------------------
// Affine transforms

bool layout_affine_is_identity(const LayoutAffine &m)
{
    return m.a == 1 && m.b == 0 && m.c == 0 && m.d == 1 && m.tx == 0 && m.ty == 0;
}

LayoutAffine layout_affine_multiply(const LayoutAffine &a, const LayoutAffine &b)
{
    if (layout_affine_is_identity(b))
        return a;
    if (layout_affine_is_identity(a))
        return b;
    if (a.b == 0 && a.c == 0 && b.b == 0 && b.c == 0)
        return LayoutAffine{a.a * b.a, 0, 0, a.d * b.d, a.a * b.tx + a.tx, a.d * b.ty + a.ty};
    return LayoutAffine{a.a * b.a + a.c * b.b, a.b * b.a + a.d * b.b, a.a * b.c + a.c * b.d,
                         a.b * b.c + a.d * b.d, a.a * b.tx + a.c * b.ty + a.tx, a.b * b.tx + a.d * b.ty + a.ty};
}

LayoutAffine layout_affine_inverse(const LayoutAffine &m, bool *ok)
{
    f32 det = m.a * m.d - m.c * m.b;
    if (layout_abs(det) <= 1e-6f * (layout_abs(m.a) + layout_abs(m.b)) * (layout_abs(m.c) + layout_abs(m.d))) {
        *ok = false;
        return LAYOUT_IDENTITY;
    }
    *ok = true;
    return LayoutAffine{m.d / det,  -m.b / det, -m.c / det, m.a / det, (m.c * m.ty - m.d * m.tx) / det,
                         (m.b * m.tx - m.a * m.ty) / det};
}

LayoutVector2 layout_affine_apply(const LayoutAffine &m, LayoutVector2 p)
{
    return LayoutVector2{m.a * p.x + m.c * p.y + m.tx, m.b * p.x + m.d * p.y + m.ty};
}

static bool layout_matrix_is_identity(const LayoutMatrix2 &m)
{
    return (m.a == 1 && m.b == 0 && m.c == 0 && m.d == 1) || (m.a == 0 && m.b == 0 && m.c == 0 && m.d == 0);
}

void layout_compute_element_transform(const LayoutElement *element, f32 x, f32 y, f32 w, f32 h,
                                     LayoutAffine *full, LayoutAffine *linear)
{
    *full = LAYOUT_IDENTITY;
    *linear = LAYOUT_IDENTITY;
    const LayoutSharedElementConfig *shared =
        (const LayoutSharedElementConfig *)layout_find_element_config(element, LAYOUT_CONFIG_SHARED);
    if (!shared)
        return;
    bool identityL = layout_matrix_is_identity(shared->matrix);
    LayoutMatrix2 l = identityL ? LayoutMatrix2{1, 0, 0, 1} : shared->matrix;
    f32 sx = shared->scale.x, sy = shared->scale.y;
    f32 tx = shared->translation.x, ty = shared->translation.y;
    if (identityL && sx == 1 && sy == 1 && tx == 0 && ty == 0)
        return;
    f32 ox = shared->origin.x, oy = shared->origin.y;
    if (ox == 0 && oy == 0)
        ox = oy = 0.5f;
    f32 px = x + w * ox, py = y + h * oy;
    if (!identityL) {
        LayoutAffine m{sx * l.a, sx * l.b, sy * l.c, sy * l.d, 0, 0};
        m.tx = px + tx - (m.a * px + m.c * py);
        m.ty = py + ty - (m.b * px + m.d * py);
        *full = m;
        *linear = LayoutAffine{l.a, l.b, l.c, l.d, px - (l.a * px + l.c * py), py - (l.b * px + l.d * py)};
    } else {
        *full = LayoutAffine{sx, 0, 0, sy, px - sx * px + tx, py - sy * py + ty};
    }
}

f32 layout_fit_floating_axis(f32 position, f32 size, f32 gap, f32 anchor, f32 scale, f32 translation, f32 limit)
{
    if (scale <= 0)
        return position;
    auto overflowOf = [&](f32 p, f32 *near, f32 *far) {
        *near = translation + scale * (p - gap);
        *far = translation + scale * (p + size + gap);
        return layout_max(0, -*near) + layout_max(0, *far - limit);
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
static LayoutRenderCommand *layout_reserve_render_command(void)
{
    LayoutContext *context = layout_current_context;
    LayoutArray<LayoutRenderCommand> *commands = &context->renderCommands;
    if (commands->length < commands->capacity - 1) {
        LayoutRenderCommand *command = &commands->items[commands->length++];
        __builtin_memset((void *)command, 0, sizeof(*command));
        return command;
    }
    if (!context->renderCommandsExceeded) {
        context->renderCommandsExceeded = 1;
        layout_report_error(context, LAYOUT_ERROR_CAPACITY_EXCEEDED, LAYOUT_TEXT_COMMANDS_EXCEEDED);
    }
    return nullptr;
}

void layout_add_render_command(const LayoutRenderCommand *command)
{
    LayoutRenderCommand *slot = layout_reserve_render_command();
    if (slot)
        *slot = *command;
}

// A size from a caller's arithmetic or measure function may be NaN, infinite or negative; it is
// clamped like any size, to at least 0 and at most the largest finite f32 (an unbounded
// maximum). True when it was replaced.
static bool layout_clamp_command_size(f32 *size)
{
    if (*size >= 0 && *size <= FLT_MAX)
        return false;
    *size = *size > 0 ? FLT_MAX : 0;
    return true;
}

// The float's bits as u32: at or above 0x7F800000 for NaN, infinite and negative values (and
// -0, which the exact test then lets pass), so one compare screens a command.
static inline u32 layout_size_bits(f32 size)
{
    u32 bits;
    __builtin_memcpy(&bits, &size, sizeof bits);
    return bits;
}
static inline u32 layout_larger_bits(f32 a, f32 b)
{
    u32 x = layout_size_bits(a), y = layout_size_bits(b);
    return x > y ? x : y;
}

static bool layout_box_not_finite(const LayoutBoundingBox &b)
{
    return layout_not_finite(b.x) | layout_not_finite(b.y) | layout_not_finite(b.width) | layout_not_finite(b.height);
}

// Positions are sums of sizes, offsets, paddings and borders, so one bad value moves every
// later sibling: clamped like sizes (NaN to 0, infinities to the largest finite f32 of their
// sign) so that no consumer converts them. True when one was replaced.
static bool layout_clamp_command_position(f32 *position)
{
    if (!layout_not_finite(*position))
        return false;
    *position = *position > 0 ? FLT_MAX : *position < 0 ? -FLT_MAX : 0;
    return true;
}

static bool layout_clamp_command_box(LayoutBoundingBox *box)
{
    bool replaced = layout_clamp_command_size(&box->width);
    replaced |= layout_clamp_command_size(&box->height);
    replaced |= layout_clamp_command_position(&box->x);
    replaced |= layout_clamp_command_position(&box->y);
    return replaced;
}

static void layout_clamp_command_boxes(LayoutContext *context)
{
    const u32 suspect = 0x7F800000u;
    bool replaced = false;
    LayoutArray<LayoutRenderCommand> *commands = &context->renderCommands;
    for (i32 i = 0; i < commands->length; i++) {
        LayoutRenderCommand &c = commands->items[i];
        u32 bits = layout_larger_bits(c.boundingBox.width, c.boundingBox.height);
        bool position = layout_not_finite(c.boundingBox.x) | layout_not_finite(c.boundingBox.y);
        LayoutBoundingBox *element = c.commandType == LAYOUT_COMMAND_TEXT ? &c.renderData.text.elementBox : nullptr;
        if (element) {
            u32 elementBits = layout_larger_bits(element->width, element->height);
            bits = bits > elementBits ? bits : elementBits;
            position |= layout_not_finite(element->x) | layout_not_finite(element->y);
        }
        if (__builtin_expect(bits < suspect && !position, 1))
            continue;
        replaced |= layout_clamp_command_box(&c.boundingBox);
        if (element)
            replaced |= layout_clamp_command_box(element);
    }
    // A bad size or box that drew nothing (placed at infinity, say) is reported too.
    replaced |= context->invalidSizeSeen != 0;
    if (replaced && !context->invalidSizeReported) {
        context->invalidSizeReported = 1;
        layout_report_error(context, LAYOUT_ERROR_INVALID_SIZE, LAYOUT_TEXT_INVALID_SIZE);
    }
}

LayoutBoundingBox layout_compute_clip_rect(u32 clipElementId)
{
    LayoutContext *context = layout_current_context;
    LayoutBoundingBox box{};
    bool first = true;
    u32 id = clipElementId;
    for (i32 steps = 0; id != 0 && steps < context->layoutElements.length; steps++) {
        LayoutElementHashMapItem *entry = layout_find_element_by_id(id);
        if (layout_is_default_hash_map_item(entry) || !entry->layoutElement ||
            entry->generation != context->generation + 1)
            break;
        const LayoutBoundingBox &b = entry->boundingBox;
        if (first) {
            box = b;
            first = false;
        } else {
            f32 x = layout_max(box.x, b.x), y = layout_max(box.y, b.y);
            box.width = layout_max(0, layout_min(box.x + box.width, b.x + b.width) - x);
            box.height = layout_max(0, layout_min(box.y + box.height, b.y + b.height) - y);
            box.x = x;
            box.y = y;
        }
        i32 index = layout_element_index(context, entry->layoutElement);
        if (index < 0)
            break;
        id = (u32)layout_int32_array_get(&context->layoutElementClipElementIds, index);
    }
    return box;
}

bool layout_point_in_clip_path(LayoutVector2 point, const LayoutVector2 *points, u32 pointCount)
{
    i32 winding = 0;
    for (u32 i = 0; i < pointCount; i++) {
        LayoutVector2 a = points[i], b = points[(i + 1) % pointCount];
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

static i32 layout_add_clip_path_node(LayoutContext *context, LayoutClipPathNode node,
                                   const LayoutElementTreeNode &frame)
{
    LayoutArray<LayoutClipPathNode> *nodes = &context->clipPathNodes;
    if (nodes->length >= nodes->capacity) {
        layout_report_error(context, LAYOUT_ERROR_CAPACITY_EXCEEDED, LAYOUT_TEXT_CLIP_NODES_EXCEEDED);
        return frame.clipPathNode;
    }
    node.parentNode = frame.clipPathNode;
    node.worldTransform = frame.worldTransform;
    node.hitInverse = LAYOUT_IDENTITY;
    node.hasHitInverse = 0;
    if (!layout_affine_is_identity(frame.hitTransform)) {
        bool ok = false;
        node.hitInverse = layout_affine_inverse(frame.hitTransform, &ok);
        node.hasHitInverse = 1;
    }
    nodes->items[nodes->length++] = node;
    return nodes->length;
}

static LayoutClipPathNode layout_rectangle_node(const LayoutBoundingBox &box)
{
    LayoutClipPathNode node{};
    node.pointCount = 4;
    node.points[0] = {box.x, box.y};
    node.points[1] = {box.x + box.width, box.y};
    node.points[2] = {box.x + box.width, box.y + box.height};
    node.points[3] = {box.x, box.y + box.height};
    return node;
}

static LayoutClipPathNode layout_shape_node(const LayoutClipShape *shape, const LayoutBoundingBox &box)
{
    LayoutClipPathNode node{};
    node.pointCount = shape->pointCount < 8 ? shape->pointCount : 8;
    for (u32 i = 0; i < node.pointCount; i++) {
        node.points[i] = {box.x + box.width * shape->points[i].x + shape->pointOffsets[i].x,
                          box.y + box.height * shape->points[i].y + shape->pointOffsets[i].y};
    }
    return node;
}

// ---------------------------------------------------------------------------------------------
// The walk

struct LayoutWalkElement {
    LayoutElement *element;
    const LayoutSharedElementConfig *shared;
    const LayoutClipElementConfig *clip;
    const LayoutFloatingElementConfig *floating;
    LayoutBoundingBox box;
    LayoutVector2 scrollOffset;
    LayoutScrollContainerDataInternal *scroll;
};

static LayoutScrollContainerDataInternal *layout_find_scroll_record(LayoutContext *context, u32 id)
{
    for (i32 i = 0; i < context->scrollContainerDatas.length; i++) {
        if (context->scrollContainerDatas.items[i].elementId == id)
            return &context->scrollContainerDatas.items[i];
    }
    return nullptr;
}

static LayoutWalkElement layout_describe(LayoutContext *context, const LayoutElementTreeNode &frame)
{
    LayoutWalkElement w{};
    w.element = frame.layoutElement;
    LayoutElement *e = w.element;
    w.shared = (const LayoutSharedElementConfig *)layout_find_element_config(e, LAYOUT_CONFIG_SHARED);
    w.clip = (const LayoutClipElementConfig *)layout_find_element_config(e, LAYOUT_CONFIG_CLIP);
    w.floating = (const LayoutFloatingElementConfig *)layout_find_element_config(e, LAYOUT_CONFIG_FLOATING);
    const LayoutMargin &m = e->layoutConfig->margin;
    w.box = {frame.position.x + m.left, frame.position.y + m.top, e->dimensions.width - (f32)(m.left + m.right),
             e->dimensions.height - (f32)(m.top + m.bottom)};
    if (w.floating) {
        w.box.x -= w.floating->expand.width;
        w.box.y -= w.floating->expand.height;
        w.box.width += 2 * w.floating->expand.width;
        w.box.height += 2 * w.floating->expand.height;
    }
    if (w.clip) {
        w.scroll = layout_find_scroll_record(context, e->id);
        if (w.scroll)
            w.scrollOffset = w.clip->childOffset;
    }
    return w;
}

static bool layout_on_screen(LayoutContext *context, const LayoutBoundingBox &b)
{
    return !(b.x > context->layoutDimensions.width || b.y > context->layoutDimensions.height || b.x + b.width < 0 ||
             b.y + b.height < 0);
}

// A zeroed command appended to the list and filled with the element's common fields; null
// when the list is full.
static LayoutRenderCommand *layout_new_command(const LayoutWalkElement &w, const LayoutElementTreeNode &frame,
                                                u32 type, u32 id)
{
    LayoutRenderCommand *command = layout_reserve_render_command();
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

static void layout_emit_text_lines(LayoutContext *context, const LayoutWalkElement &w,
                                  const LayoutElementTreeNode &frame, i16 zIndex)
{
    const LayoutTextElementData *data = w.element->textElementData;
    LayoutTextElementConfig *config =
        (LayoutTextElementConfig *)layout_find_element_config(w.element, LAYOUT_CONFIG_TEXT);
    if (!data || !config)
        return;
    f32 lineHeight = config->lineHeight > 0 ? config->lineHeight : data->preferredDimensions.height;
    f32 top = w.box.y + (lineHeight - data->preferredDimensions.height) / 2;
    for (i32 k = 0; k < data->wrappedLines.length; k++, top += lineHeight) {
        if (top > context->layoutDimensions.height)
            break;
        const LayoutWrappedTextLine &line = data->wrappedLines.internalArray[k];
        if (line.line.length <= 0)
            continue;
        f32 x = w.box.x;
        if (config->textAlignment == LAYOUT_TEXT_ALIGN_CENTER)
            x += (w.element->dimensions.width - line.dimensions.width) / 2;
        else if (config->textAlignment == LAYOUT_TEXT_ALIGN_RIGHT)
            x += w.element->dimensions.width - line.dimensions.width;
        LayoutRenderCommand *command =
            layout_new_command(w, frame, LAYOUT_COMMAND_TEXT, layout_hash_number((u32)k, w.element->id).id);
        if (!command)
            return;
        command->boundingBox = {x, top, line.dimensions.width, line.dimensions.height};
        command->userData = config->userData;
        command->zIndex = zIndex;
        LayoutTextRenderData &t = command->renderData.text;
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
static void layout_emit_element_commands(LayoutContext *context, const LayoutWalkElement &w,
                                        const LayoutElementTreeNode &frame, i16 zIndex)
{
    const LayoutElementConfigSlice &configs = w.element->elementConfigs;
    if (w.clip) {
        for (i32 i = 0; i < configs.length; i++) {
            if (configs.internalArray[i].type != LAYOUT_CONFIG_CLIP)
                continue;
            const LayoutClipElementConfig *clip = (const LayoutClipElementConfig *)configs.internalArray[i].config;
            LayoutRenderCommand *command = layout_new_command(w, frame, LAYOUT_COMMAND_SCISSOR_START, w.element->id);
            if (command)
                command->renderData.scissor = {clip->horizontal, clip->vertical};
        }
    }
    bool onScreen = layout_on_screen(context, w.box);
    bool rectangle = w.shared && w.shared->backgroundColor.a > 0;
    LayoutColor background = w.shared ? w.shared->backgroundColor : LayoutColor{};
    LayoutCornerRadius radius = w.shared ? w.shared->cornerRadius : LayoutCornerRadius{};
    for (i32 i = 0; i < configs.length; i++) {
        const LayoutElementConfig &config = configs.internalArray[i];
        if (config.type == LAYOUT_CONFIG_IMAGE) {
            rectangle = false;
            LayoutRenderCommand *command =
                onScreen ? layout_new_command(w, frame, LAYOUT_COMMAND_IMAGE, w.element->id) : nullptr;
            if (command)
                command->renderData.image = {background, radius, *(void **)config.config};
        } else if (config.type == LAYOUT_CONFIG_CUSTOM) {
            rectangle = false;
            LayoutRenderCommand *command =
                onScreen ? layout_new_command(w, frame, LAYOUT_COMMAND_CUSTOM, w.element->id) : nullptr;
            if (command)
                command->renderData.custom = {background, radius, *(void **)config.config};
        } else if (config.type == LAYOUT_CONFIG_TEXT) {
            if (onScreen)
                layout_emit_text_lines(context, w, frame, zIndex);
        }
    }
    if (rectangle) {
        LayoutRenderCommand *command = layout_new_command(w, frame, LAYOUT_COMMAND_RECTANGLE, w.element->id);
        if (command) {
            command->zIndex = zIndex;
            command->renderData.rectangle = {background, radius};
        }
    }
}

static LayoutRenderCommand layout_scissor_end(u32 id)
{
    LayoutRenderCommand command{};
    command.id = id;
    command.transform = LAYOUT_IDENTITY;
    command.commandType = LAYOUT_COMMAND_SCISSOR_END;
    return command;
}

// Post-order: the border with its dividers, then the end of the element's scissor.
static void layout_emit_closing_commands(LayoutContext *context, const LayoutWalkElement &w,
                                        const LayoutElementTreeNode &frame, const LayoutElement *rootElement,
                                        i16 zIndex)
{
    const LayoutElement *e = w.element;
    const LayoutBorderElementConfig *border =
        (const LayoutBorderElementConfig *)layout_find_element_config(e, LAYOUT_CONFIG_BORDER);
    if (border && layout_on_screen(context, w.box)) {
        LayoutRenderCommand *command =
            layout_new_command(w, frame, LAYOUT_COMMAND_BORDER, layout_hash_number(e->childCount, e->id).id);
        if (command)
            command->renderData.border = {border->color, w.shared ? w.shared->cornerRadius : LayoutCornerRadius{},
                                          border->width};
        if (border->width.betweenChildren > 0 && border->color.a > 0 && !layout_element_is_text(e)) {
            const LayoutConfig *config = e->layoutConfig;
            f32 halfGap = (f32)(config->childGap / 2);
            bool row = config->layoutDirection == LAYOUT_LEFT_TO_RIGHT;
            f32 along = row ? w.box.x + w.scrollOffset.x + config->padding.left - halfGap
                            : w.box.y + w.scrollOffset.y + config->padding.top - halfGap;
            for (i32 k = 1; k < e->childCount; k++) {
                const LayoutElement *previous = layout_array_get(&context->layoutElements, e->children[k - 1]);
                along += (row ? previous->dimensions.width : previous->dimensions.height) + config->childGap;
                LayoutRenderCommand *divider = layout_new_command(
                    w, frame, LAYOUT_COMMAND_RECTANGLE, layout_hash_number((u32)(e->childCount + k + 1), e->id).id);
                if (!divider)
                    break;
                divider->zIndex = zIndex;
                divider->boundingBox =
                    row ? LayoutBoundingBox{along, w.box.y + w.scrollOffset.y, border->width.betweenChildren,
                                             e->dimensions.height}
                        : LayoutBoundingBox{w.box.x + w.scrollOffset.x, along, e->dimensions.width,
                                             border->width.betweenChildren};
                divider->renderData.rectangle = {border->color, {}};
            }
        }
    }
    if (w.clip) {
        LayoutRenderCommand end = layout_scissor_end(layout_hash_number(rootElement->childCount + 11, e->id).id);
        layout_add_render_command(&end);
    }
}

static void layout_record_in_map(LayoutContext *context, const LayoutWalkElement &w,
                                const LayoutElementTreeNode &frame)
{
    // A duplicate id keeps the first declaration's entry; the second element leaves it alone.
    i32 index = w.element->hashMapIndex - 1;
    if (!layout_check_index(index, context->layoutElementsHashMapInternal.length))
        return;
    LayoutElementHashMapItem *entry = &context->layoutElementsHashMapInternal.items[index];
    if (entry->layoutElement != w.element || entry->elementId.id != w.element->id)
        return;
    entry->clipPathNode = frame.clipPathNode;
    entry->clipPathNodeGeneration = context->generation;
    entry->boundingBox = w.box;
    entry->worldTransform = frame.worldTransform;
    entry->hitInverse = LAYOUT_IDENTITY;
    entry->hasHitInverse = 0;
    entry->hitInverseSingular = 0;
    if (!layout_affine_is_identity(frame.hitTransform)) {
        bool ok = false;
        entry->hasHitInverse = 1;
        entry->hitInverse = layout_affine_inverse(frame.hitTransform, &ok);
        entry->hitInverseSingular = !ok;
    }
    if (entry->idAlias) {
        LayoutElementHashMapItem *alias = layout_find_element_by_id(entry->idAlias);
        if (!layout_is_default_hash_map_item(alias))
            alias->boundingBox = w.box;
    }
}

static f32 layout_shared_opacity(const LayoutElement *element)
{
    const LayoutSharedElementConfig *shared =
        (const LayoutSharedElementConfig *)layout_find_element_config(element, LAYOUT_CONFIG_SHARED);
    return shared ? shared->opacity : 1;
}

static LayoutElementTreeNode layout_child_frame(const LayoutElementTreeNode &parent,
                                                        LayoutElement *child, LayoutVector2 position,
                                                        i32 clipPathNode)
{
    LayoutElementTreeNode frame{};
    frame.layoutElement = child;
    frame.position = position;
    frame.nextChildOffset = {child->layoutConfig->padding.left, child->layoutConfig->padding.top};
    frame.opacity = parent.opacity * layout_shared_opacity(child);
    LayoutAffine full, linear;
    layout_compute_element_transform(child, position.x, position.y, child->dimensions.width, child->dimensions.height,
                                    &full, &linear);
    frame.worldTransform = layout_affine_multiply(parent.worldTransform, full);
    frame.hitTransform = layout_affine_multiply(parent.hitTransform, linear);
    frame.clipPathNode = clipPathNode;
    return frame;
}

// Places the children (main-axis alignment, cross-axis alignment, wrap rows) and pushes their
// frames so the first child is walked first.
static void layout_push_children(LayoutContext *context, const LayoutWalkElement &w,
                                 const LayoutElementTreeNode &frame, i32 childClipNode)
{
    LayoutElement *e = w.element;
    const LayoutConfig *config = e->layoutConfig;
    const LayoutPadding &pad = config->padding;
    i32 direction = config->layoutDirection;
    f32 gap = config->childGap;
    f32 contentWidth = 0, contentHeight = 0, maxBaseline = 0;
    for (i32 i = 0; i < e->childCount; i++) {
        const LayoutElement *child = layout_array_get(&context->layoutElements, e->children[i]);
        maxBaseline = layout_max(maxBaseline, child->baseline);
        if (direction == LAYOUT_LEFT_TO_RIGHT) {
            contentWidth += child->dimensions.width;
            contentHeight = layout_max(contentHeight, child->dimensions.height);
        } else if (direction == LAYOUT_TOP_TO_BOTTOM) {
            contentHeight += child->dimensions.height;
            contentWidth = layout_max(contentWidth, child->dimensions.width);
        } else {
            contentWidth = layout_max(contentWidth, child->dimensions.width);
            contentHeight = layout_max(contentHeight, child->dimensions.height);
        }
    }
    f32 gaps = e->childCount > 1 ? gap * (f32)(e->childCount - 1) : 0;
    LayoutVector2 next = frame.nextChildOffset;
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

    LayoutArray<LayoutElementTreeNode> *stack = &context->treeNodeStack;
    i32 first = stack->length;
    for (i32 i = 0; i < e->childCount; i++) {
        LayoutElement *child = layout_array_get(&context->layoutElements, e->children[i]);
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
                             ? layout_max(0, layout_min(maxBaseline - child->baseline, freeY))
                             : 0;
            next.y = pad.top + offset;
        } else if (direction == LAYOUT_TOP_TO_BOTTOM) {
            next.x = pad.left + alignX;
        } else {
            next.x = pad.left + alignX;
            i32 alignY = config->childAlignment.y;
            next.y = pad.top + (alignY == LAYOUT_ALIGN_Y_BOTTOM ? freeY : alignY == LAYOUT_ALIGN_Y_CENTER ? freeY / 2 : 0);
        }
        LayoutVector2 position{frame.position.x + next.x + w.scrollOffset.x, frame.position.y + next.y + w.scrollOffset.y};
        if (layout_array_add(stack, layout_child_frame(frame, child, position, childClipNode)))
            context->treeNodeVisited.items[stack->length - 1] = false;
        if (direction == LAYOUT_LEFT_TO_RIGHT)
            next.x += child->dimensions.width + gap;
        else if (direction == LAYOUT_TOP_TO_BOTTOM)
            next.y += child->dimensions.height + gap;
    }
    for (i32 lo = first, hi = stack->length - 1; lo < hi; lo++, hi--) {
        LayoutElementTreeNode swap = stack->items[lo];
        stack->items[lo] = stack->items[hi];
        stack->items[hi] = swap;
    }
}

static void layout_walk_tree(LayoutContext *context, LayoutElementTreeNode rootFrame,
                             const LayoutElement *rootElement, i16 zIndex)
{
    LayoutArray<LayoutElementTreeNode> *stack = &context->treeNodeStack;
    stack->length = 0;
    if (!layout_array_add(stack, rootFrame))
        return;
    context->treeNodeVisited.items[0] = false;
    while (stack->length > 0) {
        i32 top = stack->length - 1;
        LayoutElementTreeNode *frame = &stack->items[top];
        if (context->treeNodeVisited.items[top]) {
            const u16 closing = (1u << LAYOUT_CONFIG_BORDER) | (1u << LAYOUT_CONFIG_CLIP);
            if (frame->layoutElement->configTypes & closing)
                layout_emit_closing_commands(context, layout_describe(context, *frame), *frame, rootElement, zIndex);
            stack->length--;
            continue;
        }
        context->treeNodeVisited.items[top] = true;
        LayoutWalkElement w = layout_describe(context, *frame);
        if (__builtin_expect(layout_box_not_finite(w.box), 0))
            context->invalidSizeSeen = 1;
        if (w.scroll)
            w.scroll->boundingBox = w.box;
        if (w.element->clipShape)
            frame->clipPathNode = layout_add_clip_path_node(context, layout_shape_node(w.element->clipShape, w.box), *frame);
        layout_record_in_map(context, w, *frame);
        layout_emit_element_commands(context, w, *frame, zIndex);
        i32 childClipNode = frame->clipPathNode;
        if (w.clip && (frame->worldTransform.b != 0 || frame->worldTransform.c != 0))
            childClipNode = layout_add_clip_path_node(context, layout_rectangle_node(w.box), *frame);
        if (!layout_element_is_text(w.element) && w.element->childCount > 0)
            layout_push_children(context, w, *frame, childClipNode);
    }
}

void layout_final_walk(void)
{
    LayoutContext *context = layout_current_context;
    context->clipPathNodes.length = 0;
    for (i32 r = 0; r < context->layoutElementTreeRoots.length; r++) {
        const LayoutElementTreeRoot &root = context->layoutElementTreeRoots.items[r];
        LayoutElement *element = layout_array_get(&context->layoutElements, root.layoutElementIndex);
        LayoutElementHashMapItem parent = *layout_find_element_by_id(root.parentId);
        const LayoutBoundingBox &p = parent.boundingBox;
        const LayoutFloatingElementConfig *floating =
            (const LayoutFloatingElementConfig *)layout_find_element_config(element, LAYOUT_CONFIG_FLOATING);
        LayoutVector2 position{0, 0};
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
            LayoutRenderCommand start{};
            start.boundingBox = layout_compute_clip_rect(root.clipElementId);
            start.id = layout_hash_number(element->childCount + 10, element->id).id;
            start.zIndex = root.zIndex;
            start.opacity = root.opacity;
            start.transform = LAYOUT_IDENTITY;
            start.commandType = LAYOUT_COMMAND_SCISSOR_START;
            layout_add_render_command(&start);
        }
        const LayoutAffine &pw = parent.worldTransform;
        LayoutAffine parentWorld = (pw.a == 0 && pw.b == 0 && pw.c == 0 && pw.d == 0) ? LAYOUT_IDENTITY : pw;
        LayoutAffine parentHit = LAYOUT_IDENTITY;
        if (parent.hasHitInverse && !parent.hitInverseSingular) {
            bool ok = false;
            LayoutAffine inverse = layout_affine_inverse(parent.hitInverse, &ok);
            if (ok)
                parentHit = inverse;
        }
        i32 parentClip = parent.clipPathNodeGeneration == context->generation ? parent.clipPathNode : 0;
        if (floating && floating->constrainToLayout == 1) {
            i32 q = floating->attachPoints.parent;
            LayoutVector2 anchor{p.x + p.width * 0.5f, p.y + p.height * 0.5f};
            if (floating->attachTo == LAYOUT_ATTACH_TO_ROOT && q >= 0 && q <= 8)
                anchor = {p.x + p.width * 0.5f * (f32)(q / 3) + floating->offset.x,
                          p.y + p.height * 0.5f * (f32)(q % 3) + floating->offset.y};
            position.x = layout_fit_floating_axis(position.x, element->dimensions.width, floating->expand.width,
                                                 anchor.x, parentWorld.a, parentWorld.tx,
                                                 context->layoutDimensions.width);
            position.y = layout_fit_floating_axis(position.y, element->dimensions.height, floating->expand.height,
                                                 anchor.y, parentWorld.d, parentWorld.ty,
                                                 context->layoutDimensions.height);
        }
        LayoutElementTreeNode frame{};
        frame.layoutElement = element;
        frame.position = position;
        frame.nextChildOffset = {element->layoutConfig->padding.left, element->layoutConfig->padding.top};
        frame.opacity = layout_shared_opacity(element) * root.opacity;
        LayoutAffine full, linear;
        layout_compute_element_transform(element, position.x, position.y, element->dimensions.width,
                                        element->dimensions.height, &full, &linear);
        frame.worldTransform = layout_affine_multiply(parentWorld, full);
        frame.hitTransform = layout_affine_multiply(parentHit, linear);
        frame.clipPathNode = parentClip;
        layout_walk_tree(context, frame, element, root.zIndex);
        if (root.clipElementId) {
            LayoutRenderCommand end = layout_scissor_end(layout_hash_number(element->childCount + 11, element->id).id);
            layout_add_render_command(&end);
        }
    }
    layout_clamp_command_boxes(context);
}
