// ui_layout_pointer.cpp: hit testing against the previous layout (boxes, transforms, clip
// rectangles and clip paths kept in the element map), the pointer phase, hover queries, and
// scroll containers moved by wheel, drag and momentum with an elastic spring-back.
#include "engine/ui/ui_layout_internal.h"

// Finds what lies under a point by walking the roots from the highest down and testing boxes,
// clips and transforms. One walk serves several questions: it can record the ids that were hit,
// hash them, or report a control. layout_set_pointer_state stores the hits and the pointer phase;
// hover queries and the scroll update then read them, so it has to run first in a frame. Scroll
// records carry position, momentum and drag state from frame to frame, and a record that was not
// opened again since the last update is removed by the next one.
static inline f32 layout_abs(f32 a)
{
    return a < 0 ? -a : a;
}

// The edges belong to the box on all four sides, so a point on the border shared by two boxes hits
// both.
static bool layout_point_in_box(LayoutVector2 p, const LayoutBoundingBox &b, LayoutVector2 shift)
{
    f32 x = b.x + shift.x, y = b.y + shift.y;
    return p.x >= x && p.x <= x + b.width && p.y >= y && p.y <= y + b.height;
}

// A point must lie inside the element's clip path and inside the paths that enclose it, followed
// through parent_node. An entry without a path, or with one from another layout, is not
// restricted.
static bool layout_inside_clip_paths(LayoutContext *context, const LayoutElementHashMapItem *entry,
                                    LayoutVector2 p)
{
    if (entry->clip_path_node_generation != context->generation || entry->clip_path_node <= 0)
        return true;
    i32 index = entry->clip_path_node;
    // Node indexes are one-based so that zero can mean none. The step limit ends the walk even if
    // the parent links form a circle.
    for (i32 steps = 0; index > 0 && index <= context->clip_path_nodes.length && steps < context->clip_path_nodes.length;
         steps++) {
        const LayoutClipPathNode &node = context->clip_path_nodes.items[index - 1];
        // The path points are in the node's own space, so the pointer is taken there first. Each
        // node starts again from p, not from the point of the node before.
        LayoutVector2 q = node.has_hit_inverse ? layout_affine_apply(node.hit_inverse, p) : p;
        u32 count = node.point_count < 8 ? node.point_count : 8;
        if (!layout_point_in_clip_path(q, node.points, count))
            return false;
        index = node.parent_node;
    }
    return true;
}

// An alias is listed as a second entry, so a hover query finds the element under either id.
static void layout_record_pointer_over(LayoutContext *context, const LayoutElementHashMapItem *entry)
{
    layout_array_add(&context->pointer_over_ids, entry->element_id);
    if (entry->id_alias)
        layout_array_add(&context->pointer_over_ids, LayoutElementId{entry->id_alias, 0, 0, {}});
}

// Hashes the ids an element was declared with (a name, or an alias); the anonymous ids of
// what fills a control change with its looks, not with what it is.
static void layout_key_pointer_over(u64 *key, const LayoutElementHashMapItem *entry)
{
    // A missing name or alias becomes zero and is skipped below, so an element with neither leaves
    // the key unchanged.
    u32 ids[2] = {entry->element_id.string_id.length > 0 ? entry->element_id.id : 0u, entry->id_alias};
    for (u32 id : ids) {
        if (!id)
            continue;
        *key = (*key ^ id) * 1099511628211ull;
        *key = (*key ^ 0xFFu) * 1099511628211ull; // ends an id, so lists of different lengths differ
    }
}

// Whether position hits the element at index of a root's tree, with the point in the element's
// own space (its transform undone) in *p_hit.
static bool layout_entry_hit(LayoutContext *context, i32 index, const LayoutElementHashMapItem *entry,
                             const LayoutElementTreeRoot &root, LayoutVector2 position, LayoutVector2 *p_hit)
{
    u32 clip_id = (u32)layout_int32_array_get(&context->layout_element_clip_element_ids, index);
    LayoutElementHashMapItem clip = *layout_find_element_by_id(clip_id);
    *p_hit = entry->has_hit_inverse ? layout_affine_apply(entry->hit_inverse, position) : position;
    // The clip rectangle is tested with the point in the clip element's space, which can differ
    // from that of the element itself. A clip id of zero means that there is no clip.
    LayoutVector2 p_clip = clip.has_hit_inverse ? layout_affine_apply(clip.hit_inverse, position) : position;
    // An element whose transform cannot be inverted is never hit. The root's pointer offset moves
    // the element's box but not the clip rectangle.
    return !entry->hit_inverse_singular && layout_point_in_box(*p_hit, entry->bounding_box, root.pointer_offset) &&
           (clip_id == 0 || layout_point_in_box(p_clip, layout_compute_clip_rect(clip_id), LayoutVector2{0, 0})) &&
           layout_inside_clip_paths(context, entry, position);
}

// Whether an element of a root takes the pointer: in a note only its controls do.
static bool layout_takes_pointer(const LayoutElement *element, bool note)
{
    return note ? element->pointer_mode == LAYOUT_POINTER_CONTROL : element->pointer_mode != LAYOUT_POINTER_NONE;
}

// The hits are listed in pointer_over_ids when record is set, else hashed into *key when given.
// With top given, the walk stops at the first root hit and *top is its last named hit (the
// innermost control there), with the point in that control's box in *local. *control is set
// when a control is hit.
static void layout_walk_pointer_over(LayoutVector2 position, bool record, u64 *key, u32 *top = nullptr,
                                     LayoutVector2 *local = nullptr, bool *control = nullptr)
{
    // The stack borrows the buffer that the sizing pass uses as its queue, so the two must not run
    // inside each other.
    LayoutContext *context = layout_current_context;
    LayoutArray<i32> *stack = &context->layout_element_children_buffer;
    for (i32 r = context->layout_element_tree_roots.length - 1; r >= 0; r--) {
        const LayoutElementTreeRoot &root = context->layout_element_tree_roots.items[r];
        LayoutElement *root_element = layout_array_get(&context->layout_elements, root.layout_element_index);
        const LayoutFloatingElementConfig *floating =
            (const LayoutFloatingElementConfig *)layout_find_element_config(root_element, LAYOUT_CONFIG_FLOATING);
        // A note is a floating root that lets the pointer through and takes none itself. Controls
        // inside it can still be hit, while the rest of it acts as if it were not there.
        bool note = floating && floating->pointer_capture_mode == LAYOUT_POINTER_PASSTHROUGH &&
                    root_element->pointer_mode == LAYOUT_POINTER_NONE;
        bool found = false;
        stack->length = 0;
        layout_int32_array_add(stack, root.layout_element_index);
        while (stack->length > 0) {
            i32 index = stack->items[--stack->length];
            LayoutElement *element = layout_array_get(&context->layout_elements, index);
            LayoutElementHashMapItem *entry = layout_find_element_by_id(element->id);
            LayoutVector2 p_hit;
            bool takes = layout_takes_pointer(element, note);
            // A note the pointer meets outside its controls is not hit at all.
            if ((takes || !note) && !layout_is_default_hash_map_item(entry) &&
                layout_entry_hit(context, index, entry, root, position, &p_hit)) {
                // Outside notes this is set even for an element that takes no pointer. Such an
                // element is not recorded, but a capturing root that contains it still shields the
                // roots below.
                found = true;
                if (control && element->pointer_mode == LAYOUT_POINTER_CONTROL)
                    *control = true;
                if (record && takes)
                    layout_record_pointer_over(context, entry);
                else if (key && takes)
                    layout_key_pointer_over(key, entry);
                // Later hits overwrite earlier ones, and children are visited after their parent,
                // so the innermost named hit remains. Subtracting the box origin and the root
                // offset makes local relative to the box's top left corner.
                if (top && takes && entry->element_id.string_id.length > 0) {
                    *top = entry->element_id.id;
                    *local = LayoutVector2{p_hit.x - entry->bounding_box.x - root.pointer_offset.x,
                                           p_hit.y - entry->bounding_box.y - root.pointer_offset.y};
                }
            }
            // Children are pushed even when the element itself was missed, because a child can lie
            // outside its parent's box.
            if (layout_element_is_text(element))
                continue;
            // Pushed last to first so the first child is tested first.
            for (i32 c = element->child_count - 1; c >= 0; c--)
                layout_int32_array_add(stack, element->children[c]);
        }
        if (found && top)
            break;
        // A capturing root that was hit hides the roots below it. Other roots let the walk go on,
        // so hits from several roots can be recorded together.
        if (found && floating && floating->pointer_capture_mode == LAYOUT_POINTER_CAPTURE)
            break;
    }
}

// Adds to pointer_over_ids without emptying it, so the caller clears the list first. With record
// false no hits are stored.
void layout_update_pointer_over(LayoutVector2 position, bool record)
{
    layout_walk_pointer_over(position, record, nullptr);
}

// Refreshes the hit list and moves the pointer phase one step per call. Calls with down, down, up,
// up give pressed this frame, pressed, released this frame, released, so a second call within a
// frame would end the "this frame" phase too early.
void layout_set_pointer_state(LayoutVector2 position, bool is_pointer_down)
{
    LayoutContext *context = layout_current_context;
    if (!context || context->elements_exceeded)
        return;
    context->pointer_info.position = position;
    context->pointer_over_ids.length = 0;
    layout_update_pointer_over(position, true);
    i32 &state = context->pointer_info.state;
    if (is_pointer_down) {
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

// Returns the place in the hit list, or -1. A parent is recorded before its children, so of two
// nested elements the inner one has the higher place, which the scroll update uses to pick its
// target.
static i32 layout_pointer_over_position(LayoutContext *context, u32 id)
{
    for (i32 i = 0; i < context->pointer_over_ids.length; i++) {
        if (context->pointer_over_ids.items[i].id == id)
            return i;
    }
    return -1;
}

// Looks at the hits stored by the last layout_set_pointer_state and does no new hit test.
bool layout_pointer_over(LayoutElementId element_id)
{
    LayoutContext *context = layout_current_context;
    return context && layout_pointer_over_position(context, element_id.id) >= 0;
}

// Hits are looked up by id, so an open element that has none yet is given its anonymous id before
// the query. Returns null when no element is open or the element limit was exceeded.
static LayoutElement *layout_open_element_with_id(LayoutContext *context)
{
    if (context->elements_exceeded || context->open_layout_element_stack.length <= 0)
        return nullptr;
    LayoutElement *element = layout_get_open_layout_element();
    if (element->id == 0)
        layout_assign_anonymous_id(element);
    return element;
}

// Asks about an element that is still being declared, so the answer comes from the box the same id
// had in the previous layout.
bool layout_open_element_hovered(void)
{
    LayoutContext *context = layout_current_context;
    if (!context)
        return false;
    LayoutElement *element = layout_open_element_with_id(context);
    return element && layout_pointer_over_position(context, element->id) >= 0;
}

// Marks the open element as a control, which lets it take the pointer even inside a note. Text
// elements are left unchanged.
void layout_mark_open_control(void)
{
    LayoutContext *context = layout_current_context;
    if (!context || context->elements_exceeded || context->open_layout_element_stack.length <= 0)
        return;
    LayoutElement *element = layout_get_open_layout_element();
    if (element && !layout_element_is_text(element))
        element->pointer_mode = LAYOUT_POINTER_CONTROL;
}

// The record is matched by element pointer, not by id, so it is found only once it has been tied
// to the element now open. Without a record the offset is zero.
LayoutVector2 layout_get_scroll_offset(void)
{
    LayoutContext *context = layout_current_context;
    if (!context)
        return LayoutVector2{0, 0};
    LayoutElement *element = layout_open_element_with_id(context);
    if (!element)
        return LayoutVector2{0, 0};
    for (i32 i = 0; i < context->scroll_container_datas.length; i++) {
        if (context->scroll_container_datas.items[i].layout_element == element)
            return context->scroll_container_datas.items[i].scroll_position;
    }
    return LayoutVector2{0, 0};
}

LayoutScrollContainerData layout_get_scroll_container_data(LayoutElementId element_id)
{
    LayoutContext *context = layout_current_context;
    if (!context)
        return LayoutScrollContainerData{};
    for (i32 i = 0; i < context->scroll_container_datas.length; i++) {
        LayoutScrollContainerDataInternal *record = &context->scroll_container_datas.items[i];
        if (record->element_id != element_id.id)
            continue;
        LayoutScrollContainerData data{};
        // The caller gets a pointer into the record, so writing through it scrolls the container.
        // It must not be kept across an update: removing a record moves another into its slot, and
        // the pointer would then refer to a different container.
        data.scroll_position = &record->scroll_position;
        data.scroll_container_dimensions = {record->bounding_box.width, record->bounding_box.height};
        data.content_dimensions = record->content_size;
        const LayoutClipElementConfig *clip =
            record->layout_element
                ? (const LayoutClipElementConfig *)layout_find_element_config(record->layout_element, LAYOUT_CONFIG_CLIP)
                : nullptr;
        if (clip)
            data.config = *clip;
        data.found = 1;
        return data;
    }
    return LayoutScrollContainerData{};
}

// The last record fills the gap, so order is not kept, and a loop that removes must look at the
// same index again.
void layout_remove_scroll_container(i32 index)
{
    LayoutArray<LayoutScrollContainerDataInternal> *records = &layout_current_context->scroll_container_datas;
    if (!layout_check_index(index, records->length))
        return;
    records->items[index] = records->items[records->length - 1];
    records->length--;
}

// Valid positions run from minimum, which is zero or less, up to zero. Outside that range each
// call removes 18 percent of the overshoot and a quarter of the momentum: with a minimum of -100,
// -120 becomes -116.4. Within half a unit the position snaps to the limit, otherwise it would
// creep towards it for a long time.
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

// x and y tell whether the user can scroll on that axis. The minimums are the lowest scroll
// positions: a box of 200 with content of 500 gives -300, and content that fits gives zero.
struct LayoutScrollAxes {
    bool x, y;
    f32 minimum_x, minimum_y;
};

static LayoutScrollAxes layout_scroll_axes_of(const LayoutScrollContainerDataInternal *record)
{
    LayoutScrollAxes axes{false, false, -0.0f, -0.0f};
    const LayoutElement *element = record->layout_element;
    if (!element)
        return axes;
    const LayoutClipElementConfig *clip =
        (const LayoutClipElementConfig *)layout_find_element_config(element, LAYOUT_CONFIG_CLIP);
    const LayoutDimensions &size = element->dimensions;
    const LayoutDimensions &content = record->content_size;
    if (content.width > size.width)
        axes.minimum_x = size.width - content.width;
    if (content.height > size.height)
        axes.minimum_y = size.height - content.height;
    // The minimums above are set even for an axis that cannot be scrolled, because momentum and
    // spring-back run on both axes. If the content shrinks until it fits, the old offset is
    // thereby pulled back to zero.
    if (clip) {
        axes.x = clip->horizontal && !clip->no_scroll_horizontal && size.width < content.width;
        axes.y = clip->vertical && !clip->no_scroll_vertical && size.height < content.height;
    }
    return axes;
}

// Turns the drag into momentum and clears the drag state. A move of 50 in 0.2 seconds gives 50 *
// (0.04 / 0.2) = 10 per update. Moves of 10 or less, and drags timed at 0.016 seconds or less,
// give no flick, which also avoids dividing by a time near zero.
static void layout_end_drag(LayoutScrollContainerDataInternal *record)
{
    if (record->momentum_time > 0.016f) {
        f32 dx = record->scroll_position.x - record->scroll_origin.x;
        f32 dy = record->scroll_position.y - record->scroll_origin.y;
        if (layout_abs(dx) > 10)
            record->scroll_momentum.x = dx * (0.04f / record->momentum_time);
        if (layout_abs(dy) > 10)
            record->scroll_momentum.y = dy * (0.04f / record->momentum_time);
    }
    record->pointer_scroll_active = 0;
    record->scroll_origin = {0, 0};
    record->pointer_origin = {0, 0};
    record->momentum_time = 0;
}

// Momentum is a distance per call, not per second, so the glide depends on how often updates run.
// It loses 5 percent each time and is set to zero below 0.1, where it would otherwise linger.
static void layout_apply_momentum(f32 *position, f32 *momentum, f32 minimum)
{
    *position += *momentum;
    *momentum *= 0.95f;
    if (*momentum > -0.1f && *momentum < 0.1f)
        *momentum = 0;
    layout_scroll_elastic(position, momentum, minimum);
}

static void layout_drag(LayoutContext *context, LayoutScrollContainerDataInternal *record,
                         const LayoutScrollAxes &axes, f32 delta_time)
{
    LayoutVector2 pointer = context->pointer_info.position;
    // A held container must not glide on by itself. Momentum is set again when the drag ends.
    record->scroll_momentum = {0, 0};
    // The first call only stores where the pointer and the content were; movement starts with the
    // next one.
    if (!record->pointer_scroll_active) {
        record->pointer_origin = pointer;
        record->scroll_origin = record->scroll_position;
        record->pointer_scroll_active = 1;
        return;
    }
    LayoutVector2 before = record->scroll_position;
    // The position is the stored origin plus the whole distance moved, not a sum of small steps,
    // and it is held between lowest and zero. Dragging therefore stops at the ends and does not
    // overshoot.
    auto follow = [](f32 box_size, f32 content_size, f32 origin, f32 moved) {
        f32 p = origin + moved;
        if (p > 0)
            p = 0;
        f32 lowest = box_size - content_size;
        return p > lowest ? p : lowest;
    };
    if (axes.x)
        record->scroll_position.x = follow(record->bounding_box.width, record->content_size.width, record->scroll_origin.x,
                                          pointer.x - record->pointer_origin.x);
    if (axes.y)
        record->scroll_position.y = follow(record->bounding_box.height, record->content_size.height,
                                          record->scroll_origin.y, pointer.y - record->pointer_origin.y);
    bool still = layout_abs(record->scroll_position.x - before.x) < 0.1f &&
                 layout_abs(record->scroll_position.y - before.y) < 0.1f;
    if (still && record->momentum_time > 0.15f) {
        // The pointer rested: measure the flick speed from here.
        record->momentum_time = 0;
        record->pointer_origin = pointer;
        record->scroll_origin = record->scroll_position;
    } else {
        // This time is the divisor for the flick speed. Calls made through
        // layout_update_scroll_drags pass zero and leave it as it is.
        record->momentum_time += delta_time;
    }
}

// Walks the scroll records once to drop stale ones, finish drags and move the content, and then
// gives wheel and drag to a single target. With advance false, momentum and spring-back do not
// run.
static void layout_update_scroll(bool enable_drag_scrolling, LayoutVector2 scroll_delta, f32 delta_time, bool advance)
{
    LayoutContext *context = layout_current_context;
    if (!context)
        return;
    i32 phase = context->pointer_info.state;
    bool drag_active = enable_drag_scrolling &&
                      (phase == LAYOUT_POINTER_PRESSED_THIS_FRAME || phase == LAYOUT_POINTER_PRESSED);
    LayoutArray<LayoutScrollContainerDataInternal> *records = &context->scroll_container_datas;
    LayoutScrollContainerDataInternal *target = nullptr;
    i32 target_position = -1;
    for (i32 i = 0; i < records->length;) {
        LayoutScrollContainerDataInternal *record = &records->items[i];
        // The update clears open_this_frame and expects it to be set again before the next call.
        // Two updates without that in between would remove the records.
        if (!record->open_this_frame) {
            // Removal changes slot i and the end of the list, both beyond the records already
            // visited, so target stays valid. i does not advance, because the moved record still
            // has to be examined.
            layout_remove_scroll_container(i);
            continue;
        }
        record->open_this_frame = 0;
        if (!drag_active && record->pointer_scroll_active)
            layout_end_drag(record);
        LayoutScrollAxes axes = layout_scroll_axes_of(record);
        if (advance) {
            layout_apply_momentum(&record->scroll_position.x, &record->scroll_momentum.x, axes.minimum_x);
            layout_apply_momentum(&record->scroll_position.y, &record->scroll_momentum.y, axes.minimum_y);
        }
        if (axes.x || axes.y) {
            i32 position = layout_pointer_over_position(context, record->element_id);
            // Of the scrollable containers under the pointer, the one latest in the hit list wins.
            // An inner list thus scrolls before the panel around it, but one whose content fits is
            // passed over.
            if (position > target_position) {
                target = record;
                target_position = position;
            }
        }
        i++;
    }
    if (!target)
        return;
    LayoutScrollAxes axes = layout_scroll_axes_of(target);
    // The wheel changes the momentum, not the position, so the content starts to move with the
    // next advancing update. A delta of 3 adds 6.6.
    if (axes.y)
        target->scroll_momentum.y += scroll_delta.y * 2.2f;
    if (axes.x)
        target->scroll_momentum.x += scroll_delta.x * 2.2f;
    // A drag starts only on the frame of the press. Moving onto a container with the button
    // already held does not grab it.
    if (drag_active && (target->pointer_scroll_active || phase == LAYOUT_POINTER_PRESSED_THIS_FRAME))
        layout_drag(context, target, axes, delta_time);
    if (!advance)
        return;
    if (axes.y)
        layout_scroll_elastic(&target->scroll_position.y, &target->scroll_momentum.y, axes.minimum_y);
    if (axes.x)
        layout_scroll_elastic(&target->scroll_position.x, &target->scroll_momentum.x, axes.minimum_x);
}

void layout_update_scroll_containers(bool enable_drag_scrolling, LayoutVector2 scroll_delta, f32 delta_time)
{
    layout_update_scroll(enable_drag_scrolling, scroll_delta, delta_time, true);
}

// Lets content follow a drag without moving time on: no wheel, no glide and no spring-back. It
// still ends drags and drops records that were not opened again.
void layout_update_scroll_drags(bool enable_drag_scrolling)
{
    layout_update_scroll(enable_drag_scrolling, LayoutVector2{0, 0}, 0, false);
}

// Tells whether two positions hit the same things without touching the recorded hits: equal hits
// give equal keys. When nothing with an id is hit the start value comes back, which differs from
// the 0 returned when no test can be made.
u64 layout_pointer_over_key(LayoutVector2 position)
{
    LayoutContext *context = layout_current_context;
    if (!context || context->elements_exceeded)
        return 0;
    u64 key = 14695981039346656037ull;
    layout_walk_pointer_over(position, false, &key);
    return key;
}

// Returns the id of the innermost named hit in the first root that is hit, or 0. local must point
// to storage and is written only when there is such a hit.
u32 layout_pointer_over_control(LayoutVector2 position, LayoutVector2 *local)
{
    LayoutContext *context = layout_current_context;
    if (!context || context->elements_exceeded)
        return 0;
    u32 top = 0;
    layout_walk_pointer_over(position, false, nullptr, &top, local);
    return top;
}

bool layout_pointer_on_control(LayoutVector2 position)
{
    LayoutContext *context = layout_current_context;
    // Within a build the last layout's elements are being declared over: nothing to ask.
    if (!context || context->elements_exceeded || context->building)
        return false;
    bool control = false;
    // No top is passed, so the walk does not stop at the first root hit. A control in a lower root
    // counts too, unless a capturing root above it was hit.
    layout_walk_pointer_over(position, false, nullptr, nullptr, nullptr, &control);
    return control;
}

// Maps a point given relative to a control's box to where it appears on screen, with the control's
// transform applied. It returns false and leaves out untouched if the control is unknown, is too
// old, or has a transform that cannot be inverted.
bool layout_control_point(u32 id, LayoutVector2 local, LayoutVector2 *out)
{
    LayoutContext *context = layout_current_context;
    if (!context || !id)
        return false;
    const LayoutElementHashMapItem *entry = layout_find_element_by_id(id);
    u32 last = context->open_layout_element_stack.length > 0 ? context->generation : context->generation + 1;
    if (layout_is_default_hash_map_item(entry) || entry->generation < last)
        return false;
    LayoutVector2 p{entry->bounding_box.x + local.x, entry->bounding_box.y + local.y};
    if (entry->has_hit_inverse) {
        // The element's transform is the inverse of its hit inverse.
        const LayoutAffine &m = entry->hit_inverse;
        // For a hit inverse that scales by 0.5 without offset, det is 0.25, and the point 10, 20
        // becomes 0.5 * 10 / 0.25 = 20 and 0.5 * 20 / 0.25 = 40.
        f32 det = m.a * m.d - m.b * m.c;
        if (entry->hit_inverse_singular || det == 0.0f)
            return false;
        // The offset is applied last in the hit inverse, so it has to be removed first when going
        // back.
        f32 x = p.x - m.tx, y = p.y - m.ty;
        p = LayoutVector2{(m.d * x - m.c * y) / det, (-m.b * x + m.a * y) / det};
    }
    *out = p;
    return true;
}
