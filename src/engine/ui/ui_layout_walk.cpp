// ui_layout_walk.cpp: the final walk of a layout. Each tree root, in z order, is walked
// depth-first: elements are placed (alignment, scroll offset, margins, floating attachment
// and fitting), transforms and opacities are composed down the tree, boxes are recorded in
// the element map, and render commands and clip-path nodes are emitted (pre-order, with
// borders and scissor ends in post-order). Iterative over the per-layout node stack.
#include "engine/ui/ui_layout_internal.h"

#include <float.h>

// Turns a solved layout into drawing output: layout_final_walk builds a starting frame for a root
// from its parent's entry in the element map, and layout_walk_tree then pushes and pops frames on
// the shared node stack. A frame carries an untransformed position plus the transforms, opacity
// and clip node inherited so far, so children derive theirs from the parent's frame alone. Sizes
// must be final before this runs, and a floating root should come after the tree that holds its
// parent, because its position, transform and clip are read from what that earlier walk recorded.
// Command boxes are screened for bad numbers in a single pass after the last root, not while they
// are emitted.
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
    // Exact comparison is intended: identities here come from constants, not from arithmetic, and
    // a near-identity matrix must still be applied.
    return m.a == 1 && m.b == 0 && m.c == 0 && m.d == 1 && m.tx == 0 && m.ty == 0;
}

// The result applies b first and then a, so callers pass the parent as a and the child's own
// transform as b. Example: a scales by 2 and moves by 10, b moves by 5; tx is 2 * 5 + 10 = 20,
// which is where a local x of 0 ends up.
LayoutAffine layout_affine_multiply(const LayoutAffine &a, const LayoutAffine &b)
{
    if (layout_affine_is_identity(b))
        return a;
    if (layout_affine_is_identity(a))
        return b;
    // With no rotation or skew on either side the cross terms vanish, so the products that would
    // be zero are skipped.
    if (a.b == 0 && a.c == 0 && b.b == 0 && b.c == 0)
        return LayoutAffine{a.a * b.a, 0, 0, a.d * b.d, a.a * b.tx + a.tx, a.d * b.ty + a.ty};
    return LayoutAffine{a.a * b.a + a.c * b.b, a.b * b.a + a.d * b.b, a.a * b.c + a.c * b.d,
                         a.b * b.c + a.d * b.d, a.a * b.tx + a.c * b.ty + a.tx, a.b * b.tx + a.d * b.ty + a.ty};
}

// Inverts the 2x2 part by its determinant and carries the translation back through it. On a
// singular matrix the result is the identity and *ok is false, so a caller that ignores ok still
// gets usable numbers, though not an inverse.
LayoutAffine layout_affine_inverse(const LayoutAffine &m, bool *ok)
{
    f32 det = m.a * m.d - m.c * m.b;
    // The threshold scales with the matrix, so a tiny but regular scale still inverts: a uniform
    // scale of 0.001 has a determinant of 1e-6 against a limit of about 1e-12. Using <= rather
    // than < makes the all-zero matrix count as singular and avoids a division by zero.
    if (layout_abs(det) <= 1e-6f * (layout_abs(m.a) + layout_abs(m.b)) * (layout_abs(m.c) + layout_abs(m.d))) {
        *ok = false;
        return LAYOUT_IDENTITY;
    }
    *ok = true;
    return LayoutAffine{m.d / det,  -m.b / det, -m.c / det, m.a / det, (m.c * m.ty - m.d * m.tx) / det,
                         (m.b * m.tx - m.a * m.ty) / det};
}

// The columns are (a, b) and (c, d): x is multiplied by a and b, y by c and d. The composing and
// inverting code relies on this same layout.
LayoutVector2 layout_affine_apply(const LayoutAffine &m, LayoutVector2 p)
{
    return LayoutVector2{m.a * p.x + m.c * p.y + m.tx, m.b * p.x + m.d * p.y + m.ty};
}

// An all-zero matrix counts as identity too, so a zero-initialised config means "no matrix"
// instead of collapsing the element to a point.
static bool layout_matrix_is_identity(const LayoutMatrix2 &m)
{
    return (m.a == 1 && m.b == 0 && m.c == 0 && m.d == 1) || (m.a == 0 && m.b == 0 && m.c == 0 && m.d == 0);
}

// Produces two transforms about the same pivot. full holds scale, matrix and translation and feeds
// the world transform; linear holds the matrix alone and feeds the hit transform. An element that
// is merely scaled or moved therefore leaves linear as the identity, and hit tests built on it see
// the unscaled, unmoved box.
void layout_compute_element_transform(const LayoutElement *element, f32 x, f32 y, f32 w, f32 h,
                                     LayoutAffine *full, LayoutAffine *linear)
{
    *full = LAYOUT_IDENTITY;
    *linear = LAYOUT_IDENTITY;
    const LayoutSharedElementConfig *shared =
        (const LayoutSharedElementConfig *)layout_find_element_config(element, LAYOUT_CONFIG_SHARED);
    if (!shared)
        return;
    bool identity_l = layout_matrix_is_identity(shared->matrix);
    LayoutMatrix2 l = identity_l ? LayoutMatrix2{1, 0, 0, 1} : shared->matrix;
    f32 sx = shared->scale.x, sy = shared->scale.y;
    f32 tx = shared->translation.x, ty = shared->translation.y;
    if (identity_l && sx == 1 && sy == 1 && tx == 0 && ty == 0)
        return;
    f32 ox = shared->origin.x, oy = shared->origin.y;
    // An origin of exactly (0, 0) stands for the centre, as a zeroed config would give. Setting
    // just one component keeps both as given: (0, 1) is the bottom left corner.
    if (ox == 0 && oy == 0)
        ox = oy = 0.5f;
    f32 px = x + w * ox, py = y + h * oy;
    if (!identity_l) {
        // Scaling the columns applies the scale first, along the element's own axes, and the
        // matrix afterwards. Scaling the rows instead would stretch a rotated element along the
        // screen axes.
        LayoutAffine m{sx * l.a, sx * l.b, sy * l.c, sy * l.d, 0, 0};
        // The offset is solved so that the pivot lands on itself plus the translation. In the
        // scale-only branch below, scale 2 with a pivot at 50 gives an offset of 50 - 100 = -50,
        // and x = 50 maps back to 50.
        m.tx = px + tx - (m.a * px + m.c * py);
        m.ty = py + ty - (m.b * px + m.d * py);
        *full = m;
        *linear = LayoutAffine{l.a, l.b, l.c, l.d, px - (l.a * px + l.c * py), py - (l.b * px + l.d * py)};
    } else {
        *full = LayoutAffine{sx, 0, 0, sy, px - sx * px + tx, py - sy * py + ty};
    }
}

// Fits one axis of a floating box into 0..limit: mirror it about the anchor if that overflows
// less, then slide it. Position, size, gap and anchor are in the parent's untransformed units,
// while near, far and limit are in screen units after scale and translation. Example with scale 1,
// translation 0 and no gap: position 90, size 40, anchor 80, limit 100 reaches 130; mirrored it
// starts at 160 - 90 - 40 = 30, ends at 70 and is kept.
f32 layout_fit_floating_axis(f32 position, f32 size, f32 gap, f32 anchor, f32 scale, f32 translation, f32 limit)
{
    // A zero scale could not be divided by below, and a negative one would swap the near and far
    // edges, so such a box keeps its position.
    if (scale <= 0)
        return position;
    auto overflow_of = [&](f32 p, f32 *near, f32 *far) {
        *near = translation + scale * (p - gap);
        *far = translation + scale * (p + size + gap);
        return layout_max(0, -*near) + layout_max(0, *far - limit);
    };
    f32 near, far;
    f32 overflow = overflow_of(position, &near, &far);
    if (overflow > 0) {
        f32 mirrored = 2 * anchor - position - size;
        f32 mirrored_near, mirrored_far;
        // The comparison is strict, so on a tie the requested side wins and the box does not
        // switch sides for no gain.
        if (overflow_of(mirrored, &mirrored_near, &mirrored_far) < overflow) {
            position = mirrored;
            near = mirrored_near;
            far = mirrored_far;
        }
    }
    // Overflow is measured on screen but the position is in parent units, hence the division by
    // scale. near is moved along in screen units so that the next test sees the shifted box.
    if (far > limit) {
        position -= (far - limit) / scale;
        near -= far - limit;
    }
    // Running last, the near edge wins when the box is larger than the space. A box of size 120 at
    // 10 in a limit of 100 first slides to -20, then returns to 0 and overhangs on the far side.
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
    LayoutArray<LayoutRenderCommand> *commands = &context->render_commands;
    // Capacity 4 thus admits three commands. The flag set below limits the error to one report,
    // however many commands are refused after it.
    if (commands->length < commands->capacity - 1) {
        LayoutRenderCommand *command = &commands->items[commands->length++];
        // Callers fill just the fields their command type uses, so whatever an earlier command
        // left in the slot has to be cleared first.
        __builtin_memset((void *)command, 0, sizeof(*command));
        return command;
    }
    if (!context->render_commands_exceeded) {
        context->render_commands_exceeded = 1;
        layout_report_error(context, LAYOUT_ERROR_CAPACITY_EXCEEDED, LAYOUT_TEXT_COMMANDS_EXCEEDED);
    }
    return nullptr;
}

// Copies a command that the caller built in full, used here for scissor commands. A full list
// drops the command; the reservation has already handled the report.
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
    // NaN fails both comparisons and also the > 0 test on the next line, so it becomes 0 like a
    // negative size; positive infinity becomes FLT_MAX. Negative zero passes, since -0 >= 0 holds.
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
    // Copying the bytes avoids reading a float through an integer pointer, which strict aliasing
    // forbids. Unsigned order then does the screening: FLT_MAX is 0x7F7FFFFF, just under the
    // limit, while a set sign bit puts a value at 0x80000000 or above.
    __builtin_memcpy(&bits, &size, sizeof bits);
    return bits;
}
static inline u32 layout_larger_bits(f32 a, f32 b)
{
    u32 x = layout_size_bits(a), y = layout_size_bits(b);
    return x > y ? x : y;
}

// Looks for non-finite numbers and not for negative sizes, which are handled once they reach a
// command. The bitwise | evaluates all four tests without branching, as this runs for each element
// walked.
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

// Uses |= and not ||, because a short circuit would leave the remaining fields unclamped after the
// first replacement.
static bool layout_clamp_command_box(LayoutBoundingBox *box)
{
    bool replaced = layout_clamp_command_size(&box->width);
    replaced |= layout_clamp_command_size(&box->height);
    replaced |= layout_clamp_command_position(&box->x);
    replaced |= layout_clamp_command_position(&box->y);
    return replaced;
}

// Screens the finished command list with one cheap test per command and clamps the rare suspects.
// Running after the walk means a bad value can be replaced in the commands without disturbing the
// positions that were computed from it.
static void layout_clamp_command_boxes(LayoutContext *context)
{
    const u32 suspect = 0x7F800000u;
    bool replaced = false;
    LayoutArray<LayoutRenderCommand> *commands = &context->render_commands;
    for (i32 i = 0; i < commands->length; i++) {
        LayoutRenderCommand &c = commands->items[i];
        u32 bits = layout_larger_bits(c.bounding_box.width, c.bounding_box.height);
        bool position = layout_not_finite(c.bounding_box.x) | layout_not_finite(c.bounding_box.y);
        // Text commands carry a second box, that of the whole element, which can be bad while the
        // line's own box is fine, so both take part in the test.
        LayoutBoundingBox *element = c.command_type == LAYOUT_COMMAND_TEXT ? &c.render_data.text.element_box : nullptr;
        if (element) {
            u32 element_bits = layout_larger_bits(element->width, element->height);
            bits = bits > element_bits ? bits : element_bits;
            position |= layout_not_finite(element->x) | layout_not_finite(element->y);
        }
        if (__builtin_expect(bits < suspect && !position, 1))
            continue;
        replaced |= layout_clamp_command_box(&c.bounding_box);
        if (element)
            replaced |= layout_clamp_command_box(element);
    }
    // A bad size or box that drew nothing (placed at infinity, say) is reported too.
    replaced |= context->invalid_size_seen != 0;
    // The flag holds the report to one, no matter how many boxes were replaced.
    if (replaced && !context->invalid_size_reported) {
        context->invalid_size_reported = 1;
        layout_report_error(context, LAYOUT_ERROR_INVALID_SIZE, LAYOUT_TEXT_INVALID_SIZE);
    }
}

// Intersects the boxes of a clip element and its clip ancestors, for a floating root that is drawn
// outside their scissors. The boxes are read from the element map, so a clip element contributes
// this layout's position only if its tree was walked before. With no usable entry the result is a
// zero box.
LayoutBoundingBox layout_compute_clip_rect(u32 clip_element_id)
{
    LayoutContext *context = layout_current_context;
    LayoutBoundingBox box{};
    bool first = true;
    u32 id = clip_element_id;
    // An id of 0 ends the chain. The step limit is the element count, so a chain of ids that loops
    // cannot hang the walk.
    for (i32 steps = 0; id != 0 && steps < context->layout_elements.length; steps++) {
        LayoutElementHashMapItem *entry = layout_find_element_by_id(id);
        // An entry counts only when it was declared in the layout being built, which shows as the
        // context's generation plus one. A leftover entry could hold a box and an element pointer
        // from an earlier layout.
        if (layout_is_default_hash_map_item(entry) || !entry->layout_element ||
            entry->generation != context->generation + 1)
            break;
        const LayoutBoundingBox &b = entry->bounding_box;
        if (first) {
            box = b;
            first = false;
        } else {
            // Example: x ranges 0..100 and 60..200 give x = 60 and a width of 40. For disjoint
            // ranges 0..50 and 80..100 the difference is 50 - 80 = -30, which is raised to 0 so
            // that the result is empty instead of negative.
            f32 x = layout_max(box.x, b.x), y = layout_max(box.y, b.y);
            box.width = layout_max(0, layout_min(box.x + box.width, b.x + b.width) - x);
            box.height = layout_max(0, layout_min(box.y + box.height, b.y + b.height) - y);
            box.x = x;
            box.y = y;
        }
        i32 index = layout_element_index(context, entry->layout_element);
        if (index < 0)
            break;
        // The clip ids lie in an array parallel to the elements, so the element's index finds the
        // clip element that encloses this one.
        id = (u32)layout_int32_array_get(&context->layout_element_clip_element_ids, index);
    }
    return box;
}

// Nonzero winding test: a point is inside when the edges wind round it, whichever way the points
// run, and overlapping parts of a shape stay inside. Example: for the square (0,0), (10,0),
// (10,10), (0,10) and the point (5,5), the right edge gives a cross of 50 and adds 1, the left
// edge adds nothing, and the total of 1 means inside. With no points the answer is false.
bool layout_point_in_clip_path(LayoutVector2 point, const LayoutVector2 *points, u32 point_count)
{
    i32 winding = 0;
    for (u32 i = 0; i < point_count; i++) {
        LayoutVector2 a = points[i], b = points[(i + 1) % point_count];
        f32 cross = (b.x - a.x) * (point.y - a.y) - (point.x - a.x) * (b.y - a.y);
        // An edge includes its upper end and excludes its lower end, so a vertex level with the
        // point is counted for one of its two edges and not for both. Horizontal edges count for
        // neither.
        if (a.y <= point.y) {
            if (b.y > point.y && cross > 0)
                winding++;
        } else if (b.y <= point.y && cross < 0) {
            winding--;
        }
    }
    return winding != 0;
}

// Appends a node linked to the frame's current clip node and returns its position counted from 1,
// so that 0 can mean "no clip path". When the list is full the frame's existing node is returned:
// descendants then keep the outer clip and lose just this one.
static i32 layout_add_clip_path_node(LayoutContext *context, LayoutClipPathNode node,
                                   const LayoutElementTreeNode &frame)
{
    LayoutArray<LayoutClipPathNode> *nodes = &context->clip_path_nodes;
    if (nodes->length >= nodes->capacity) {
        layout_report_error(context, LAYOUT_ERROR_CAPACITY_EXCEEDED, LAYOUT_TEXT_CLIP_NODES_EXCEEDED);
        return frame.clip_path_node;
    }
    node.parent_node = frame.clip_path_node;
    // The points stay in untransformed layout coordinates; the node carries the frame's transforms
    // so that a consumer can map between them and the screen.
    node.world_transform = frame.world_transform;
    node.hit_inverse = LAYOUT_IDENTITY;
    node.has_hit_inverse = 0;
    if (!layout_affine_is_identity(frame.hit_transform)) {
        bool ok = false;
        node.hit_inverse = layout_affine_inverse(frame.hit_transform, &ok);
        node.has_hit_inverse = 1;
    }
    nodes->items[nodes->length++] = node;
    return nodes->length;
}

// Lists the corners in order round the box, as the winding test and any outline need; swapping two
// would make the edges cross.
static LayoutClipPathNode layout_rectangle_node(const LayoutBoundingBox &box)
{
    LayoutClipPathNode node{};
    node.point_count = 4;
    node.points[0] = {box.x, box.y};
    node.points[1] = {box.x + box.width, box.y};
    node.points[2] = {box.x + box.width, box.y + box.height};
    node.points[3] = {box.x, box.y + box.height};
    return node;
}

// A shape point is a fraction of the box plus a fixed offset, so the shape follows the element's
// size. Example: box x 10, width 200, point 0.5 and offset -4 give 10 + 100 - 4 = 106.
static LayoutClipPathNode layout_shape_node(const LayoutClipShape *shape, const LayoutBoundingBox &box)
{
    LayoutClipPathNode node{};
    // A node has room for eight points; the cap keeps a longer shape from writing past them.
    node.point_count = shape->point_count < 8 ? shape->point_count : 8;
    for (u32 i = 0; i < node.point_count; i++) {
        node.points[i] = {box.x + box.width * shape->points[i].x + shape->point_offsets[i].x,
                          box.y + box.height * shape->points[i].y + shape->point_offsets[i].y};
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
    LayoutVector2 scroll_offset;
    LayoutScrollContainerDataInternal *scroll;
};

static LayoutScrollContainerDataInternal *layout_find_scroll_record(LayoutContext *context, u32 id)
{
    for (i32 i = 0; i < context->scroll_container_datas.length; i++) {
        if (context->scroll_container_datas.items[i].element_id == id)
            return &context->scroll_container_datas.items[i];
    }
    return nullptr;
}

// Derives the visible box from a frame without changing either, so both visits of an element get
// the same box as long as its frame is left in place.
static LayoutWalkElement layout_describe(LayoutContext *context, const LayoutElementTreeNode &frame)
{
    LayoutWalkElement w{};
    w.element = frame.layout_element;
    LayoutElement *e = w.element;
    w.shared = (const LayoutSharedElementConfig *)layout_find_element_config(e, LAYOUT_CONFIG_SHARED);
    w.clip = (const LayoutClipElementConfig *)layout_find_element_config(e, LAYOUT_CONFIG_CLIP);
    w.floating = (const LayoutFloatingElementConfig *)layout_find_element_config(e, LAYOUT_CONFIG_FLOATING);
    const LayoutMargin &m = e->layout_config->margin;
    // The dimensions include the margins, so the box is what remains inside them. Example: width
    // 100 with margins of 10 and an expand of 5 gives x = position + 10 - 5 and a width of 100 -
    // 20 + 10 = 90. Children are placed from the frame's position, not from this box, so expand
    // does not shift them.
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
            w.scroll_offset = w.clip->child_offset;
    }
    return w;
}

// The comparisons are strict, so a box that merely touches an edge counts as on screen. One with
// NaN coordinates does too, since all comparisons with NaN are false.
static bool layout_on_screen(LayoutContext *context, const LayoutBoundingBox &b)
{
    return !(b.x > context->layout_dimensions.width || b.y > context->layout_dimensions.height || b.x + b.width < 0 ||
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
    // The z index is left at 0 here; a caller that wants the tree's value writes it into the
    // returned command.
    command->bounding_box = w.box;
    command->user_data = w.shared ? w.shared->user_data : nullptr;
    command->id = id;
    command->opacity = frame.opacity;
    command->transform = frame.world_transform;
    command->clip_path_node = frame.clip_path_node;
    command->command_type = type;
    return command;
}

// Emits one text command per non-empty wrapped line, each with its own box and an id hashed from
// the line number and the element id, so ids stay distinct within the element.
static void layout_emit_text_lines(LayoutContext *context, const LayoutWalkElement &w,
                                  const LayoutElementTreeNode &frame, i16 z_index)
{
    const LayoutTextElementData *data = w.element->text_element_data;
    LayoutTextElementConfig *config =
        (LayoutTextElementConfig *)layout_find_element_config(w.element, LAYOUT_CONFIG_TEXT);
    if (!data || !config)
        return;
    f32 line_height = config->line_height > 0 ? config->line_height : data->preferred_dimensions.height;
    f32 top = w.box.y + (line_height - data->preferred_dimensions.height) / 2;
    for (i32 k = 0; k < data->wrapped_lines.length; k++, top += line_height) {
        // Tops grow from line to line, so once one lies below the layout the rest do too and the
        // loop can stop. Lines above the top edge are still emitted.
        if (top > context->layout_dimensions.height)
            break;
        const LayoutWrappedTextLine &line = data->wrapped_lines.internal_array[k];
        // An empty line draws nothing, but the loop header still advances top, so blank lines keep
        // their space.
        if (line.line.length <= 0)
            continue;
        f32 x = w.box.x;
        if (config->text_alignment == LAYOUT_TEXT_ALIGN_CENTER)
            x += (w.element->dimensions.width - line.dimensions.width) / 2;
        else if (config->text_alignment == LAYOUT_TEXT_ALIGN_RIGHT)
            x += w.element->dimensions.width - line.dimensions.width;
        LayoutRenderCommand *command =
            layout_new_command(w, frame, LAYOUT_COMMAND_TEXT, layout_hash_number((u32)k, w.element->id).id);
        if (!command)
            return;
        command->bounding_box = {x, top, line.dimensions.width, line.dimensions.height};
        command->user_data = config->user_data;
        command->z_index = z_index;
        LayoutTextRenderData &t = command->render_data.text;
        // The characters are pointed to and not copied, so the text must outlive the command. The
        // third member is the start of the whole text, against which the line's place in it can be
        // worked out.
        t.string_contents = {line.line.length, line.line.chars, data->text.chars};
        t.text_color = config->text_color;
        t.font_id = config->font_id;
        t.font_size = config->font_size;
        t.letter_spacing = config->letter_spacing;
        t.line_height = config->line_height;
        t.truncated = line.truncated;
        t.ellipsis_at_start = line.ellipsis_at_start;
        __builtin_memcpy(t.text_style, config->text_style, sizeof(t.text_style));
        t.text_padding = config->text_padding;
        // The command's own box covers one line; this one covers the whole element.
        t.element_box = w.box;
        t.baseline = data->preferred_dimensions.baseline;
    }
}

// Pre-order commands: the element's clip configs first, then the others in their order
// (borders draw in post-order).
static void layout_emit_element_commands(LayoutContext *context, const LayoutWalkElement &w,
                                        const LayoutElementTreeNode &frame, i16 z_index)
{
    const LayoutElementConfigSlice &configs = w.element->element_configs;
    if (w.clip) {
        // Scissor starts are emitted even for a box that is off screen, because the closing step
        // emits the scissor end without looking at the screen either, and the two have to pair up.
        for (i32 i = 0; i < configs.length; i++) {
            if (configs.internal_array[i].type != LAYOUT_CONFIG_CLIP)
                continue;
            const LayoutClipElementConfig *clip = (const LayoutClipElementConfig *)configs.internal_array[i].config;
            LayoutRenderCommand *command = layout_new_command(w, frame, LAYOUT_COMMAND_SCISSOR_START, w.element->id);
            if (command)
                command->render_data.scissor = {clip->horizontal, clip->vertical};
        }
    }
    bool on_screen = layout_on_screen(context, w.box);
    bool rectangle = w.shared && w.shared->background_color.a > 0;
    LayoutColor background = w.shared ? w.shared->background_color : LayoutColor{};
    LayoutCornerRadius radius = w.shared ? w.shared->corner_radius : LayoutCornerRadius{};
    for (i32 i = 0; i < configs.length; i++) {
        const LayoutElementConfig &config = configs.internal_array[i];
        if (config.type == LAYOUT_CONFIG_IMAGE) {
            // An image or custom element receives the background and radius in its own command, so
            // the plain rectangle is dropped. It is dropped off screen as well, so that a culled
            // image does not leave its background behind.
            rectangle = false;
            LayoutRenderCommand *command =
                on_screen ? layout_new_command(w, frame, LAYOUT_COMMAND_IMAGE, w.element->id) : nullptr;
            if (command)
                command->render_data.image = {background, radius, *(void **)config.config};
        } else if (config.type == LAYOUT_CONFIG_CUSTOM) {
            rectangle = false;
            LayoutRenderCommand *command =
                on_screen ? layout_new_command(w, frame, LAYOUT_COMMAND_CUSTOM, w.element->id) : nullptr;
            if (command)
                command->render_data.custom = {background, radius, *(void **)config.config};
        } else if (config.type == LAYOUT_CONFIG_TEXT) {
            if (on_screen)
                layout_emit_text_lines(context, w, frame, z_index);
        }
    }
    if (rectangle) {
        LayoutRenderCommand *command = layout_new_command(w, frame, LAYOUT_COMMAND_RECTANGLE, w.element->id);
        if (command) {
            command->z_index = z_index;
            command->render_data.rectangle = {background, radius};
        }
    }
}

static LayoutRenderCommand layout_scissor_end(u32 id)
{
    // The end carries no box, opacity or z index. The transform is set because a zeroed one would
    // not be the identity.
    LayoutRenderCommand command{};
    command.id = id;
    command.transform = LAYOUT_IDENTITY;
    command.command_type = LAYOUT_COMMAND_SCISSOR_END;
    return command;
}

// Post-order: the border with its dividers, then the end of the element's scissor.
static void layout_emit_closing_commands(LayoutContext *context, const LayoutWalkElement &w,
                                        const LayoutElementTreeNode &frame, const LayoutElement *root_element,
                                        i16 z_index)
{
    const LayoutElement *e = w.element;
    const LayoutBorderElementConfig *border =
        (const LayoutBorderElementConfig *)layout_find_element_config(e, LAYOUT_CONFIG_BORDER);
    // Coming after the children, the border and dividers draw over them.
    if (border && layout_on_screen(context, w.box)) {
        LayoutRenderCommand *command =
            layout_new_command(w, frame, LAYOUT_COMMAND_BORDER, layout_hash_number(e->child_count, e->id).id);
        if (command)
            command->render_data.border = {border->color, w.shared ? w.shared->corner_radius : LayoutCornerRadius{},
                                          border->width};
        if (border->width.between_children > 0 && border->color.a > 0 && !layout_element_is_text(e)) {
            const LayoutConfig *config = e->layout_config;
            // Starting half a gap before the content makes every later step land in the middle of
            // a gap. Example: box x 0, left padding 10, gap 8 and children 50 wide start at 6, and
            // the first divider is at 6 + 50 + 8 = 64, the middle of the gap from 60 to 68.
            f32 half_gap = (f32)(config->child_gap / 2);
            bool row = config->layout_direction == LAYOUT_LEFT_TO_RIGHT;
            f32 along = row ? w.box.x + w.scroll_offset.x + config->padding.left - half_gap
                            : w.box.y + w.scroll_offset.y + config->padding.top - half_gap;
            for (i32 k = 1; k < e->child_count; k++) {
                const LayoutElement *previous = layout_array_get(&context->layout_elements, e->children[k - 1]);
                along += (row ? previous->dimensions.width : previous->dimensions.height) + config->child_gap;
                // Ids start at child_count + 2, past the child_count that the border itself
                // hashes, so the dividers and the border of an element use different numbers.
                LayoutRenderCommand *divider = layout_new_command(
                    w, frame, LAYOUT_COMMAND_RECTANGLE, layout_hash_number((u32)(e->child_count + k + 1), e->id).id);
                if (!divider)
                    break;
                divider->z_index = z_index;
                divider->bounding_box =
                    row ? LayoutBoundingBox{along, w.box.y + w.scroll_offset.y, border->width.between_children,
                                             e->dimensions.height}
                        : LayoutBoundingBox{w.box.x + w.scroll_offset.x, along, e->dimensions.width,
                                             border->width.between_children};
                divider->render_data.rectangle = {border->color, {}};
            }
        }
    }
    // Kept outside the on-screen test: the scissor start was emitted regardless, and a missing end
    // would leave later commands clipped.
    if (w.clip) {
        LayoutRenderCommand end = layout_scissor_end(layout_hash_number(root_element->child_count + 11, e->id).id);
        layout_add_render_command(&end);
    }
}

// Publishes the element's final box, clip node and transforms. Floating roots walked later place
// themselves by this entry, so it has to be written before their turn.
static void layout_record_in_map(LayoutContext *context, const LayoutWalkElement &w,
                                const LayoutElementTreeNode &frame)
{
    // A duplicate id keeps the first declaration's entry; the second element leaves it alone.
    i32 index = w.element->hash_map_index - 1;
    if (!layout_check_index(index, context->layout_elements_hash_map_internal.length))
        return;
    LayoutElementHashMapItem *entry = &context->layout_elements_hash_map_internal.items[index];
    if (entry->layout_element != w.element || entry->element_id.id != w.element->id)
        return;
    entry->clip_path_node = frame.clip_path_node;
    // Stamped so that a reader can tell a clip node index of this layout from one that belongs to
    // an earlier, discarded node list.
    entry->clip_path_node_generation = context->generation;
    entry->bounding_box = w.box;
    entry->world_transform = frame.world_transform;
    // The hit fields are reset first, since an element that has lost its rotation must not keep
    // the inverse stored for it before.
    entry->hit_inverse = LAYOUT_IDENTITY;
    entry->has_hit_inverse = 0;
    entry->hit_inverse_singular = 0;
    if (!layout_affine_is_identity(frame.hit_transform)) {
        bool ok = false;
        entry->has_hit_inverse = 1;
        entry->hit_inverse = layout_affine_inverse(frame.hit_transform, &ok);
        entry->hit_inverse_singular = !ok;
    }
    if (entry->id_alias) {
        LayoutElementHashMapItem *alias = layout_find_element_by_id(entry->id_alias);
        if (!layout_is_default_hash_map_item(alias))
            alias->bounding_box = w.box;
    }
}

// Without a shared config the element is fully opaque. With one, the value is taken as it is, so 0
// means transparent and not "unset".
static f32 layout_shared_opacity(const LayoutElement *element)
{
    const LayoutSharedElementConfig *shared =
        (const LayoutSharedElementConfig *)layout_find_element_config(element, LAYOUT_CONFIG_SHARED);
    return shared ? shared->opacity : 1;
}

// Builds a child's frame from its parent's composed values. The position stays untransformed; only
// the two transforms carry scaling and rotation. The clip node is passed separately because
// children may be clipped by a node that does not apply to the parent itself.
static LayoutElementTreeNode layout_child_frame(const LayoutElementTreeNode &parent,
                                                        LayoutElement *child, LayoutVector2 position,
                                                        i32 clip_path_node)
{
    LayoutElementTreeNode frame{};
    frame.layout_element = child;
    frame.position = position;
    frame.next_child_offset = {child->layout_config->padding.left, child->layout_config->padding.top};
    frame.opacity = parent.opacity * layout_shared_opacity(child);
    LayoutAffine full, linear;
    layout_compute_element_transform(child, position.x, position.y, child->dimensions.width, child->dimensions.height,
                                    &full, &linear);
    // Parent on the left: the child's own transform acts first, about the child's pivot, and the
    // parent's then moves the result.
    frame.world_transform = layout_affine_multiply(parent.world_transform, full);
    frame.hit_transform = layout_affine_multiply(parent.hit_transform, linear);
    frame.clip_path_node = clip_path_node;
    return frame;
}

// Places the children (main-axis alignment, cross-axis alignment, wrap rows) and pushes their
// frames so the first child is walked first.
static void layout_push_children(LayoutContext *context, const LayoutWalkElement &w,
                                 const LayoutElementTreeNode &frame, i32 child_clip_node)
{
    LayoutElement *e = w.element;
    const LayoutConfig *config = e->layout_config;
    const LayoutPadding &pad = config->padding;
    i32 direction = config->layout_direction;
    f32 gap = config->child_gap;
    f32 content_width = 0, content_height = 0, max_baseline = 0;
    // First pass: measure the content. Sizes add up along the main axis and take the maximum
    // across it; in the other directions both axes take the maximum. The largest baseline is
    // needed before any child can be aligned to it.
    for (i32 i = 0; i < e->child_count; i++) {
        const LayoutElement *child = layout_array_get(&context->layout_elements, e->children[i]);
        max_baseline = layout_max(max_baseline, child->baseline);
        if (direction == LAYOUT_LEFT_TO_RIGHT) {
            content_width += child->dimensions.width;
            content_height = layout_max(content_height, child->dimensions.height);
        } else if (direction == LAYOUT_TOP_TO_BOTTOM) {
            content_height += child->dimensions.height;
            content_width = layout_max(content_width, child->dimensions.width);
        } else {
            content_width = layout_max(content_width, child->dimensions.width);
            content_height = layout_max(content_height, child->dimensions.height);
        }
    }
    f32 gaps = e->child_count > 1 ? gap * (f32)(e->child_count - 1) : 0;
    LayoutVector2 next = frame.next_child_offset;
    if (direction == LAYOUT_LEFT_TO_RIGHT) {
        content_width += gaps;
        // Example: width 200, padding 10 on both sides and two children of 50 with a gap of 10
        // leave 200 - 20 - 110 = 70, so a centred row starts at 10 + 35 = 45. If the content is
        // too wide, free is negative and centred or right-aligned children start further left.
        f32 free = e->dimensions.width - pad.left - pad.right - content_width;
        if (config->child_alignment.x == LAYOUT_ALIGN_X_RIGHT)
            next.x += free;
        else if (config->child_alignment.x == LAYOUT_ALIGN_X_CENTER)
            next.x += free / 2;
    } else if (direction == LAYOUT_TOP_TO_BOTTOM) {
        content_height += gaps;
        f32 free = e->dimensions.height - pad.top - pad.bottom - content_height;
        if (config->child_alignment.y == LAYOUT_ALIGN_Y_CENTER)
            next.y += free / 2;
        else if (config->child_alignment.y == LAYOUT_ALIGN_Y_BOTTOM || config->child_alignment.y == LAYOUT_ALIGN_Y_BASELINE)
            next.y += free;
    }
    if (w.scroll)
        w.scroll->content_size = {content_width + pad.left + pad.right, content_height + pad.top + pad.bottom, 0};

    LayoutArray<LayoutElementTreeNode> *stack = &context->tree_node_stack;
    i32 first = stack->length;
    for (i32 i = 0; i < e->child_count; i++) {
        LayoutElement *child = layout_array_get(&context->layout_elements, e->children[i]);
        f32 free_x = e->dimensions.width - pad.left - pad.right - child->dimensions.width;
        f32 free_y = e->dimensions.height - pad.top - pad.bottom - child->dimensions.height;
        f32 align_x = config->child_alignment.x == LAYOUT_ALIGN_X_RIGHT    ? free_x
                     : config->child_alignment.x == LAYOUT_ALIGN_X_CENTER ? free_x / 2
                                                                         : 0;
        if (direction == LAYOUT_WRAP) {
            // Wrapped children have their rows worked out beforehand in flow_x and flow_y,
            // relative to the padding corner, so the running position is simply replaced.
            next = {pad.left + child->flow_x, pad.top + child->flow_y};
        } else if (direction == LAYOUT_LEFT_TO_RIGHT) {
            i32 align_y = config->child_alignment.y;
            // Baseline alignment lowers a child until its baseline meets the largest one: with
            // baselines 20 and 12 the second child moves down by 8. The clamp keeps it within the
            // free height, and a child taller than the space gets 0.
            f32 offset = align_y == LAYOUT_ALIGN_Y_BOTTOM   ? free_y
                         : align_y == LAYOUT_ALIGN_Y_CENTER ? free_y / 2
                         : align_y == LAYOUT_ALIGN_Y_BASELINE
                             ? layout_max(0, layout_min(max_baseline - child->baseline, free_y))
                             : 0;
            next.y = pad.top + offset;
        } else if (direction == LAYOUT_TOP_TO_BOTTOM) {
            next.x = pad.left + align_x;
        } else {
            next.x = pad.left + align_x;
            i32 align_y = config->child_alignment.y;
            next.y = pad.top + (align_y == LAYOUT_ALIGN_Y_BOTTOM ? free_y : align_y == LAYOUT_ALIGN_Y_CENTER ? free_y / 2 : 0);
        }
        // The scroll offset is added to the children alone; the container's own box stays put
        // while its content moves.
        LayoutVector2 position{frame.position.x + next.x + w.scroll_offset.x, frame.position.y + next.y + w.scroll_offset.y};
        // The flag must be cleared because the slot may still be marked from a frame popped
        // earlier, which would skip the child's first visit. If the stack is full the child is
        // left out, but the running position still advances for its siblings.
        if (layout_array_add(stack, layout_child_frame(frame, child, position, child_clip_node)))
            context->tree_node_visited.items[stack->length - 1] = false;
        if (direction == LAYOUT_LEFT_TO_RIGHT)
            next.x += child->dimensions.width + gap;
        else if (direction == LAYOUT_TOP_TO_BOTTOM)
            next.y += child->dimensions.height + gap;
    }
    // The stack pops from the end, so the new frames are reversed to visit the first child first.
    // They could not simply be pushed backwards, because each position depends on the children
    // before it. The visited flags need no swap, as they are false for all of these frames.
    for (i32 lo = first, hi = stack->length - 1; lo < hi; lo++, hi--) {
        LayoutElementTreeNode swap = stack->items[lo];
        stack->items[lo] = stack->items[hi];
        stack->items[hi] = swap;
    }
}

// Each frame is met twice. On the first visit it is marked and stays on the stack beneath its
// children; when it surfaces again its subtree is done, the closing commands are emitted and it is
// popped.
static void layout_walk_tree(LayoutContext *context, LayoutElementTreeNode root_frame,
                             const LayoutElement *root_element, i16 z_index)
{
    LayoutArray<LayoutElementTreeNode> *stack = &context->tree_node_stack;
    stack->length = 0;
    if (!layout_array_add(stack, root_frame))
        return;
    context->tree_node_visited.items[0] = false;
    while (stack->length > 0) {
        i32 top = stack->length - 1;
        LayoutElementTreeNode *frame = &stack->items[top];
        if (context->tree_node_visited.items[top]) {
            // The type mask spares most elements a second layout_describe, since only borders and
            // clips have anything to close.
            const u16 closing = (1u << LAYOUT_CONFIG_BORDER) | (1u << LAYOUT_CONFIG_CLIP);
            if (frame->layout_element->config_types & closing)
                layout_emit_closing_commands(context, layout_describe(context, *frame), *frame, root_element, z_index);
            stack->length--;
            continue;
        }
        context->tree_node_visited.items[top] = true;
        LayoutWalkElement w = layout_describe(context, *frame);
        // Checked here and not only on the commands, because a bad element that is culled or draws
        // nothing would otherwise go unreported.
        if (__builtin_expect(layout_box_not_finite(w.box), 0))
            context->invalid_size_seen = 1;
        if (w.scroll)
            w.scroll->bounding_box = w.box;
        // Stored in the frame before anything is recorded or emitted, so the shape clips the
        // element's own commands, its children and, on the second visit, its border.
        if (w.element->clip_shape)
            frame->clip_path_node = layout_add_clip_path_node(context, layout_shape_node(w.element->clip_shape, w.box), *frame);
        layout_record_in_map(context, w, *frame);
        layout_emit_element_commands(context, w, *frame, z_index);
        i32 child_clip_node = frame->clip_path_node;
        // A scissor is an axis-aligned rectangle and cannot follow a rotated or skewed element, so
        // its box is added as a clip path as well. Only the children get this node; the frame
        // keeps its own, and the element's border is not cut by it.
        if (w.clip && (frame->world_transform.b != 0 || frame->world_transform.c != 0))
            child_clip_node = layout_add_clip_path_node(context, layout_rectangle_node(w.box), *frame);
        if (!layout_element_is_text(w.element) && w.element->child_count > 0)
            layout_push_children(context, w, *frame, child_clip_node);
    }
}

// Entry point of the walk. It empties the clip node list but appends to the render commands, so
// the command list has to be reset by the caller.
void layout_final_walk(void)
{
    LayoutContext *context = layout_current_context;
    context->clip_path_nodes.length = 0;
    for (i32 r = 0; r < context->layout_element_tree_roots.length; r++) {
        const LayoutElementTreeRoot &root = context->layout_element_tree_roots.items[r];
        LayoutElement *element = layout_array_get(&context->layout_elements, root.layout_element_index);
        // Copied, so the placement below works on one fixed snapshot of the parent, whatever is
        // later written to the map.
        LayoutElementHashMapItem parent = *layout_find_element_by_id(root.parent_id);
        const LayoutBoundingBox &p = parent.bounding_box;
        const LayoutFloatingElementConfig *floating =
            (const LayoutFloatingElementConfig *)layout_find_element_config(element, LAYOUT_CONFIG_FLOATING);
        LayoutVector2 position{0, 0};
        if (floating) {
            i32 e = floating->attach_points.element, q = floating->attach_points.parent;
            bool parent_valid = q >= 0 && q <= 8, element_valid = e >= 0 && e <= 8;
            f32 width = element->dimensions.width, height = element->dimensions.height;
            if (parent_valid) {
                // Attach points 0 to 8 encode a column in q / 3 and a row in q % 3, each 0, 1 or 2
                // halves of the size. Point 7 is column 2, row 1: the middle of the right edge, so
                // a parent at x 20 with width 100 gives 120. The element's own point is subtracted
                // below, which makes the two points coincide before the offset is added.
                position.x = p.x + p.width * 0.5f * (f32)(q / 3);
                position.y = p.y + p.height * 0.5f * (f32)(q % 3);
            }
            if (element_valid) {
                position.x -= width * 0.5f * (f32)(e / 3);
                position.y -= height * 0.5f * (f32)(e % 3);
            }
            position.x += floating->offset.x;
            position.y += floating->offset.y;
        }
        // A floating tree is not nested in its clip element's commands, so it opens a scissor of
        // its own, already intersected with the outer clips. The same condition guards the end
        // after the walk.
        if (root.clip_element_id) {
            LayoutRenderCommand start{};
            start.bounding_box = layout_compute_clip_rect(root.clip_element_id);
            start.id = layout_hash_number(element->child_count + 10, element->id).id;
            start.z_index = root.z_index;
            start.opacity = root.opacity;
            start.transform = LAYOUT_IDENTITY;
            start.command_type = LAYOUT_COMMAND_SCISSOR_START;
            layout_add_render_command(&start);
        }
        const LayoutAffine &pw = parent.world_transform;
        // A map entry that was never given a transform has an all-zero matrix, which would
        // collapse the tree to a point, so it is read as the identity.
        LayoutAffine parent_world = (pw.a == 0 && pw.b == 0 && pw.c == 0 && pw.d == 0) ? LAYOUT_IDENTITY : pw;
        LayoutAffine parent_hit = LAYOUT_IDENTITY;
        if (parent.has_hit_inverse && !parent.hit_inverse_singular) {
            bool ok = false;
            // The map keeps only the inverse of the hit transform, so the parent's forward
            // transform is recovered by inverting it again.
            LayoutAffine inverse = layout_affine_inverse(parent.hit_inverse, &ok);
            if (ok)
                parent_hit = inverse;
        }
        // The node list was emptied at the start, so an index from an earlier layout would select
        // an unrelated node; 0 means no clip path.
        i32 parent_clip = parent.clip_path_node_generation == context->generation ? parent.clip_path_node : 0;
        if (floating && floating->constrain_to_layout == 1) {
            i32 q = floating->attach_points.parent;
            // Mirroring about the parent's centre moves the box to the opposite side. Example: a
            // parent at 20..120 has its centre at 70; a box 30 wide at 120 mirrors to 140 - 120 -
            // 30 = -10 and ends at 20, against the parent's left edge. For a box attached to the
            // root, the centre of the screen would be no help, so it flips about the attach point
            // plus offset.
            LayoutVector2 anchor{p.x + p.width * 0.5f, p.y + p.height * 0.5f};
            if (floating->attach_to == LAYOUT_ATTACH_TO_ROOT && q >= 0 && q <= 8)
                anchor = {p.x + p.width * 0.5f * (f32)(q / 3) + floating->offset.x,
                          p.y + p.height * 0.5f * (f32)(q % 3) + floating->offset.y};
            position.x = layout_fit_floating_axis(position.x, element->dimensions.width, floating->expand.width,
                                                 anchor.x, parent_world.a, parent_world.tx,
                                                 context->layout_dimensions.width);
            position.y = layout_fit_floating_axis(position.y, element->dimensions.height, floating->expand.height,
                                                 anchor.y, parent_world.d, parent_world.ty,
                                                 context->layout_dimensions.height);
        }
        LayoutElementTreeNode frame{};
        frame.layout_element = element;
        frame.position = position;
        frame.next_child_offset = {element->layout_config->padding.left, element->layout_config->padding.top};
        frame.opacity = layout_shared_opacity(element) * root.opacity;
        LayoutAffine full, linear;
        // Must follow the fitting, since the pivot is computed from the final position.
        layout_compute_element_transform(element, position.x, position.y, element->dimensions.width,
                                        element->dimensions.height, &full, &linear);
        frame.world_transform = layout_affine_multiply(parent_world, full);
        frame.hit_transform = layout_affine_multiply(parent_hit, linear);
        frame.clip_path_node = parent_clip;
        layout_walk_tree(context, frame, element, root.z_index);
        if (root.clip_element_id) {
            LayoutRenderCommand end = layout_scissor_end(layout_hash_number(element->child_count + 11, element->id).id);
            layout_add_render_command(&end);
        }
    }
    // Runs once the last scissor end is in the list, so the commands of all trees are covered.
    layout_clamp_command_boxes(context);
}
