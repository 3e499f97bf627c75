// ui_layout_pass.cpp: the layout pass after the root is closed: grow, shrink and percent
// sizes top-down on each axis, text wrapping and truncation, baselines and wrap rows, aspect
// ratios, height propagation, and the z order of the tree roots. Nothing is allocated: every
// queue and list reuses a per-layout array.
#include "engine/ui/ui_layout_internal.h"

#include <float.h>

// Turns the closed element tree into final sizes and then calls layout_final_walk.
// layout_calculate_final_layout runs the steps in a fixed order: widths, text wrapping at those
// widths, heights from the leaves up, a second sizing pass for heights, and last the order of the
// roots. Each axis is sized from parent to child through a queue: spare room goes to children that
// grow, and overflow is taken from children that can shrink. The steps pass results on through the
// dimensions, baselines and flow offsets stored in the elements, so a step moved earlier would
// read stale values.
static inline f32 layout_max(f32 a, f32 b)
{
    return a > b ? a : b;
}
static inline f32 layout_min(f32 a, f32 b)
{
    return a < b ? a : b;
}
// Sizes that differ by less than LAYOUT_EPSILON count as one size, so children that rounding left
// slightly apart still grow and shrink together. Infinity minus infinity is NaN, which fails both
// comparisons, so an infinite size does not even equal itself.
static inline bool layout_float_equal(f32 a, f32 b)
{
    f32 d = a - b;
    return d < LAYOUT_EPSILON && d > -LAYOUT_EPSILON;
}

static LayoutElement *layout_element(LayoutContext *context, i32 index)
{
    return layout_array_get(&context->layout_elements, index);
}

static LayoutElement *layout_child(LayoutContext *context, const LayoutElement *parent, i32 i)
{
    return layout_element(context, parent->children[i]);
}

// Decides whether a parent may change the width of a text. Words can wrap and truncated text can
// be cut, so those modes give way; in other modes the text stays out of the resizable list. An
// element without a text config counts as resizable.
static bool layout_text_is_resizable(const LayoutElement *element)
{
    const LayoutTextElementConfig *text =
        (const LayoutTextElementConfig *)layout_find_element_config(element, LAYOUT_CONFIG_TEXT);
    if (!text)
        return true;
    return text->wrap_mode == LAYOUT_TEXT_WRAP_WORDS || text->wrap_mode == LAYOUT_TEXT_TRUNCATE_END ||
           text->wrap_mode == LAYOUT_TEXT_TRUNCATE_START;
}

// Removes entry i of the resizable list by moving the last entry into it.
static void layout_remove_resizable(LayoutArray<i32> *list, i32 i)
{
    // The list loses its order, and slot i now holds an entry the caller has not looked at yet, so
    // a loop that removes must test i again instead of stepping on. The last entry is copied onto
    // itself and then dropped.
    list->items[i] = list->items[list->length - 1];
    list->length--;
}

// Raises the smallest children level by level until the room is used up or they reach their
// maximum. Children of 10 and 30 with 40 to share: the first pass adds min(30 - 10, 40 / 2) = 20
// to the small one, giving 30 and 30 with 20 left; the second adds min(20, 20 / 2) = 10 to both,
// giving 40 and 40.
static void layout_grow_children(LayoutContext *context, LayoutArray<i32> *list, bool x_axis, f32 size_to_distribute)
{
    // The list arrives with fit children in it, because shrinking needs them too. They are taken
    // out here so that spare room goes to grow children alone.
    for (i32 i = 0; i < list->length;) {
        const LayoutConfig *config = layout_element(context, list->items[i])->layout_config;
        i32 type = x_axis ? config->sizing.width.type : config->sizing.height.type;
        if (type != LAYOUT_SIZING_GROW)
            layout_remove_resizable(list, i);
        else
            i++;
    }
    while (size_to_distribute > LAYOUT_EPSILON && list->length > 0) {
        // One scan finds the lowest level and the next one above it. Sizes equal to the lowest are
        // skipped, otherwise a tie would become its own second level and the step would be zero.
        // FLT_MAX left in second_smallest means that no higher level was found.
        f32 smallest = FLT_MAX, second_smallest = FLT_MAX;
        for (i32 i = 0; i < list->length; i++) {
            const LayoutElement *child = layout_element(context, list->items[i]);
            f32 size = x_axis ? child->dimensions.width : child->dimensions.height;
            if (layout_float_equal(size, smallest))
                continue;
            if (size < smallest) {
                second_smallest = smallest;
                smallest = size;
            } else if (size < second_smallest) {
                second_smallest = size;
            }
        }
        f32 width_to_add = second_smallest < FLT_MAX ? second_smallest - smallest : size_to_distribute;
        // The step also stays within an equal share of the remaining room. The share counts the
        // whole list, not just the smallest children, so a pass cannot hand out more than is left,
        // but several passes may be needed to use it up.
        width_to_add = layout_min(width_to_add, size_to_distribute / (f32)list->length);
        bool changed = false;
        for (i32 i = 0; i < list->length;) {
            LayoutElement *child = layout_element(context, list->items[i]);
            f32 *size = x_axis ? &child->dimensions.width : &child->dimensions.height;
            f32 maximum = x_axis ? child->layout_config->sizing.width.max : child->layout_config->sizing.height.max;
            if (!layout_float_equal(*size, smallest)) {
                i++;
                continue;
            }
            f32 previous = *size;
            *size += width_to_add;
            bool capped = *size >= maximum;
            if (capped)
                *size = maximum;
            // The change really made is subtracted, not width_to_add, so what a capped child could
            // not take stays available. A child of 90 with a maximum of 100 uses up only 10 of a
            // step of 20.
            size_to_distribute -= *size - previous;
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

// Here size_to_distribute is the overflow as a negative number that rises towards zero, and the
// largest children are cut first. Children of 100 and 60 with -60 go to 70 and 60, then 60 and 60,
// then 50 and 50, in steps of -30, -10 and -10.
static void layout_shrink_children(LayoutContext *context, LayoutArray<i32> *list, bool x_axis, f32 size_to_distribute)
{
    while (size_to_distribute < -LAYOUT_EPSILON && list->length > 0) {
        f32 largest = 0, second_largest = 0;
        // The flags, not the zero start values, tell whether a level was found. With children of
        // 50 and 0, zero is a real second level and the step towards it is -50.
        bool has_largest = false, has_second = false;
        for (i32 i = 0; i < list->length; i++) {
            const LayoutElement *child = layout_element(context, list->items[i]);
            f32 size = x_axis ? child->dimensions.width : child->dimensions.height;
            if (has_largest && layout_float_equal(size, largest))
                continue;
            if (!has_largest) {
                largest = size;
                has_largest = true;
            } else if (size > largest) {
                second_largest = largest;
                largest = size;
                has_second = true;
            } else if (!has_second || size > second_largest) {
                second_largest = size;
                has_second = true;
            }
        }
        f32 width_to_add = has_second ? second_largest - largest : size_to_distribute;
        // Both candidates are negative, so the maximum picks the smaller cut: with -40 to reach
        // the next size and -30 as the equal share, -30 is used.
        width_to_add = layout_max(width_to_add, size_to_distribute / (f32)list->length);
        bool changed = false;
        for (i32 i = 0; i < list->length;) {
            LayoutElement *child = layout_element(context, list->items[i]);
            f32 *size = x_axis ? &child->dimensions.width : &child->dimensions.height;
            f32 minimum = x_axis ? child->min_dimensions.width : child->min_dimensions.height;
            if (!layout_float_equal(*size, largest)) {
                i++;
                continue;
            }
            f32 previous = *size;
            *size += width_to_add;
            // A child that reaches its minimum leaves the list, and the part it refused stays in
            // size_to_distribute for the others. When the list runs empty the loop ends and the
            // rest of the overflow remains.
            bool floored = *size <= minimum;
            if (floored)
                *size = minimum;
            size_to_distribute -= *size - previous;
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

// Sizes the direct children on one axis and queues the containers among them; the parent's own
// size must be settled before. The first loop totals the sizes already known, the second sets
// percent children, and then the remainder is shared along the axis or each child is fitted across
// it.
static void layout_size_children_of(LayoutContext *context, LayoutElement *parent, bool x_axis,
                                   LayoutArray<i32> *queue)
{
    const LayoutConfig *config = parent->layout_config;
    i32 direction = config->layout_direction;
    // A wrap container places its children side by side, so its width is handled along the axis.
    // Its height is handled across the axis, because the rows are stacked later by
    // layout_wrap_rows.
    bool along_axis = (x_axis && (direction == LAYOUT_LEFT_TO_RIGHT || direction == LAYOUT_WRAP)) ||
                     (!x_axis && direction == LAYOUT_TOP_TO_BOTTOM);
    f32 parent_size = x_axis ? parent->dimensions.width : parent->dimensions.height;
    f32 parent_padding = x_axis ? config->padding.left + config->padding.right
                              : config->padding.top + config->padding.bottom;
    // inner_content_size is a sum along the axis and a maximum across it. total_padding_and_gaps
    // leaves the child sizes out, because a percent child takes its share of the padded parent,
    // not of what its siblings leave over.
    f32 inner_content_size = 0, total_padding_and_gaps = parent_padding;
    i32 grow_count = 0;
    // The stack of open elements serves as a scratch list here, so no element may still be open
    // when this runs.
    LayoutArray<i32> *resizable = &context->open_layout_element_stack;
    resizable->length = 0;

    for (i32 i = 0; i < parent->child_count; i++) {
        i32 child_index = parent->children[i];
        LayoutElement *child = layout_element(context, child_index);
        const LayoutSizingAxis &sizing = x_axis ? child->layout_config->sizing.width : child->layout_config->sizing.height;
        f32 child_size = x_axis ? child->dimensions.width : child->dimensions.height;
        bool text = layout_element_is_text(child);
        if (!text && child->child_count > 0)
            layout_int32_array_add(queue, child_index);
        // Percent children, and text in a mode that cannot give way, stay out of the list, so
        // neither growing nor shrinking touches them.
        if ((sizing.type == LAYOUT_SIZING_FIT || sizing.type == LAYOUT_SIZING_GROW) &&
            (!text || layout_text_is_resizable(child)))
            layout_int32_array_add(resizable, child_index);
        if (along_axis) {
            if (sizing.type != LAYOUT_SIZING_PERCENT)
                inner_content_size += child_size;
            if (sizing.type == LAYOUT_SIZING_GROW)
                grow_count++;
            if (i > 0) {
                inner_content_size += config->child_gap;
                total_padding_and_gaps += config->child_gap;
            }
        } else {
            inner_content_size = layout_max(inner_content_size, child_size);
        }
    }

    // A separate loop, because it needs the gaps of the whole first loop. For percent sizing min
    // holds the fraction: in a parent of 200 with 20 of padding, two gaps of 5 and a fraction of
    // 0.5, the child gets (200 - 30) * 0.5 = 85.
    for (i32 i = 0; i < parent->child_count; i++) {
        LayoutElement *child = layout_child(context, parent, i);
        const LayoutSizingAxis &sizing = x_axis ? child->layout_config->sizing.width : child->layout_config->sizing.height;
        if (sizing.type != LAYOUT_SIZING_PERCENT)
            continue;
        f32 size = (parent_size - total_padding_and_gaps) * sizing.min;
        if (x_axis)
            child->dimensions.width = size;
        else
            child->dimensions.height = size;
        // Percent children were left out of the first sum. Without this addition the room shared
        // out below would be too large by their size.
        if (along_axis)
            inner_content_size += size;
        layout_update_aspect_ratio_box(child);
    }

    const LayoutClipElementConfig *clip =
        (const LayoutClipElementConfig *)layout_find_element_config(parent, LAYOUT_CONFIG_CLIP);
    // A clip that merely hides overflow does not count as scrolling, so the children of such a
    // parent are still squeezed to fit.
    bool scrolls_this_axis = clip && (x_axis ? (clip->horizontal && !clip->no_scroll_horizontal)
                                          : (clip->vertical && !clip->no_scroll_vertical));
    if (along_axis) {
        // A positive value is spare room, a negative one overflow. Spare room without a grow child
        // is left unused.
        f32 size_to_distribute = parent_size - parent_padding - inner_content_size;
        if (size_to_distribute > 0 && grow_count > 0) {
            layout_grow_children(context, resizable, x_axis, size_to_distribute);
        } else if (size_to_distribute < 0 && !(x_axis && direction == LAYOUT_WRAP)) {
            // Children of a scrolling parent keep their size, since the overflow is what there is
            // to scroll.
            if (!scrolls_this_axis)
                layout_shrink_children(context, resizable, x_axis, size_to_distribute);
        } else if (size_to_distribute < 0) {
            // A wrap row moves children to the next row instead; only a child wider than the
            // whole row is narrowed.
            f32 inner_width = parent_size - parent_padding;
            for (i32 i = 0; i < resizable->length; i++) {
                LayoutElement *child = layout_element(context, resizable->items[i]);
                if (child->dimensions.width > inner_width)
                    child->dimensions.width = layout_max(child->min_dimensions.width, inner_width);
            }
        }
        return;
    }
    // Across the axis children do not compete, so each is fitted to the inner size by itself. In a
    // scrolling parent the limit rises to the largest child, which keeps content from being cut
    // down to the visible part.
    f32 max_size = parent_size - parent_padding;
    if (scrolls_this_axis)
        max_size = layout_max(max_size, inner_content_size);
    for (i32 i = 0; i < resizable->length; i++) {
        LayoutElement *child = layout_element(context, resizable->items[i]);
        const LayoutSizingAxis &sizing = x_axis ? child->layout_config->sizing.width : child->layout_config->sizing.height;
        f32 *size = x_axis ? &child->dimensions.width : &child->dimensions.height;
        f32 minimum = x_axis ? child->min_dimensions.width : child->min_dimensions.height;
        // A grow child first takes the full inner size, up to its maximum. The limit then applies
        // to fit and grow alike, but the minimum wins over it: with an inner size of 100, a fit
        // child of 150 with a minimum of 120 ends at 120.
        if (sizing.type == LAYOUT_SIZING_GROW)
            *size = layout_min(sizing.max, max_size);
        *size = layout_max(minimum, layout_min(*size, max_size));
    }
}

// The maximum is applied last, so it wins over a larger minimum, and a maximum of zero or less
// means no upper limit. Percent sizing is skipped because its min is a fraction, not a length.
static void layout_clamp_to_sizing(f32 *size, const LayoutSizingAxis &sizing)
{
    if (sizing.type == LAYOUT_SIZING_PERCENT)
        return;
    *size = layout_min(layout_max(*size, sizing.min), sizing.max > 0 ? sizing.max : FLT_MAX);
}

// Handles one tree after another. A floating root that grows copies the size of its parent, which
// comes from this pass only if the parent's tree stands earlier in the root list. That is one
// reason why the roots are sorted by z after both axes are done.
void layout_size_containers_along_axis(bool x_axis)
{
    LayoutContext *context = layout_current_context;
    LayoutArray<i32> *queue = &context->layout_element_children_buffer;
    for (i32 r = 0; r < context->layout_element_tree_roots.length; r++) {
        const LayoutElementTreeRoot &root = context->layout_element_tree_roots.items[r];
        LayoutElement *root_element = layout_element(context, root.layout_element_index);
        const LayoutConfig *config = root_element->layout_config;
        if (layout_find_element_config(root_element, LAYOUT_CONFIG_FLOATING)) {
            LayoutElementHashMapItem *parent = layout_find_element_by_id(root.parent_id);
            // Only a parent laid out in this layout has a size to give.
            if (!layout_is_default_hash_map_item(parent) && parent->generation == context->generation + 1 &&
                parent->layout_element) {
                if (x_axis && config->sizing.width.type == LAYOUT_SIZING_GROW)
                    root_element->dimensions.width = parent->layout_element->dimensions.width;
                if (!x_axis && config->sizing.height.type == LAYOUT_SIZING_GROW)
                    root_element->dimensions.height = parent->layout_element->dimensions.height;
            }
        }
        // Both dimensions are clamped whichever axis is being sized, so the limits on a root's
        // height already hold after the width pass.
        layout_clamp_to_sizing(&root_element->dimensions.width, config->sizing.width);
        layout_clamp_to_sizing(&root_element->dimensions.height, config->sizing.height);

        // layout_size_children_of appends to this queue while the loop reads it. The walk is
        // therefore breadth-first, and a parent has its size before its children are measured
        // against it.
        queue->length = 0;
        layout_int32_array_add(queue, root.layout_element_index);
        for (i32 head = 0; head < queue->length; head++) {
            LayoutElement *parent = layout_element(context, queue->items[head]);
            if (layout_element_is_text(parent))
                continue;
            layout_size_children_of(context, parent, x_axis, queue);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Text

static void layout_add_line(LayoutContext *context, LayoutTextElementData *data, LayoutDimensions dimensions,
                            const LayoutString &text, i32 start, i32 length, u8 truncated, u8 at_start)
{
    // The line points into the bytes of the text and copies nothing, so those bytes must outlive
    // the line.
    LayoutWrappedTextLine line{dimensions, {text.is_statically_allocated, length, text.chars + start}, truncated, at_start};
    LayoutWrappedTextLine *added = layout_array_add(&context->wrapped_text_lines, line);
    if (!added)
        return;
    // The element keeps the address of its first line and a count, so the lines of one text must
    // be adjacent in wrapped_text_lines. One text has to be finished before the next is started.
    if (data->wrapped_lines.length == 0)
        data->wrapped_lines.internal_array = added;
    data->wrapped_lines.length++;
}

static bool layout_is_continuation(const LayoutString &text, i32 at)
{
    // In UTF-8 the bytes after the first of a sequence begin with the bits 10. For C3 A9, A9 & C0
    // is 80, so no cut may fall between the two. Both ends of the text count as valid cuts.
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
            // The midpoint rounds up because a fitting cut becomes lo. With lo 4 and hi 5 it gives
            // 5; rounding down would give 4 again and leave the last byte untested.
            i32 mid = (lo + 1 + hi) / 2;
            while (layout_is_continuation(text, mid))
                mid--;
            if (mid <= lo)
                break;
            // lo starts at zero and afterwards takes only lengths that measured as fitting, so it
            // can be used as the result even when the loop breaks early.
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
        // The kept part runs from mid to the end here, so a higher cut is a shorter text. hi
        // starts at the empty rest and moves down only to cuts that fit.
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

// Fills lines greedily from the linked list of measured words. With a width of 100 and a space of
// 5, words of 45 and 50 that end in a space share a line, as 45 + 50 - 5 = 90 fits. A third word
// of 40 does not, so the line is closed without its last space and the word starts the next one.
static void layout_wrap_words(LayoutContext *context, LayoutTextElementData *data, LayoutElement *element,
                              LayoutTextElementConfig *config, LayoutMeasureTextCacheItem *measured, f32 line_height)
{
    const LayoutString &text = data->text;
    LayoutString space{1, 1, " "};
    // A word's width includes the space it ends with. Knowing the space by itself lets the fit
    // test ignore it, so a space at the end of a line cannot push its word to the next one.
    f32 space_width = layout_measure_slice(&space, 0, 1, config).width;
    f32 width = element->dimensions.width;
    f32 line_width = 0;
    i32 line_length = 0, line_start = 0;
    i32 word_index = measured->measured_words_start_index;
    LayoutArray<LayoutMeasuredWord> *words = &context->measured_words;
    // A word is looked at no more than twice, once to close a full line and once to be placed, so
    // twice the word count is enough. The bound also ends a list whose links run in a circle.
    for (i32 steps = 0; word_index != -1 && steps <= 2 * words->length + 2; steps++) {
        if (context->wrapped_text_lines.length >= context->wrapped_text_lines.capacity)
            break;
        if (!layout_check_index(word_index, words->length))
            break;
        const LayoutMeasuredWord &word = words->items[word_index];
        // Words are offsets into the text, so one that reaches outside it ends the wrapping before
        // its bytes are read.
        if (word.start_offset < 0 || word.start_offset + word.length > text.length)
            break;
        bool ends_with_space = word.length > 0 && text.chars[word.start_offset + word.length - 1] == ' ';
        f32 width_without_space = line_width + word.width - (ends_with_space ? space_width : 0);
        // A word wider than the element gets a line to itself and sticks out, since words are not
        // split. Without this case it would close one empty line after another and never be
        // placed.
        if (line_length == 0 && width_without_space > width) {
            layout_add_line(context, data, {word.width, line_height, 0}, text, word.start_offset, word.length, 0, 0);
            line_start = word.start_offset + word.length;
            word_index = word.next;
        } else if (word.length == 0 || width_without_space > width) {
            f32 closed_width = line_width;
            i32 closed_length = line_length;
            if (closed_length > 0 && text.chars[line_start + closed_length - 1] == ' ') {
                closed_length--;
                closed_width -= space_width;
            }
            layout_add_line(context, data, {closed_width, line_height, 0}, text, line_start, closed_length, 0, 0);
            // A word of length zero is a forced break and is used up here. A normal word is not
            // passed over: it is tried again as the first word of the new line.
            if (word.length == 0)
                word_index = word.next;
            line_start = word.start_offset;
            line_width = 0;
            line_length = 0;
        } else {
            line_width += word.width + config->letter_spacing;
            line_length += word.length;
            word_index = word.next;
        }
    }
    // No later word closes the last line, so it is added here. The letter spacing that was added
    // after its last word is taken off again.
    if (line_length > 0)
        layout_add_line(context, data, {layout_max(line_width - config->letter_spacing, 0), line_height, 0}, text,
                        line_start, line_length, 0, 0);
    element->dimensions.height = (f32)data->wrapped_lines.length * line_height;
}

static void layout_wrap_text(LayoutContext *context)
{
    for (i32 t = 0; t < context->text_element_data.length; t++) {
        LayoutTextElementData *data = &context->text_element_data.items[t];
        data->wrapped_lines = {0, nullptr};
        LayoutElement *element = layout_element(context, data->element_index);
        LayoutTextElementConfig *config =
            (LayoutTextElementConfig *)layout_find_element_config(element, LAYOUT_CONFIG_TEXT);
        if (!config)
            continue;
        // A configured line height wins; zero or less falls back to the measured height of the
        // text.
        f32 line_height = config->line_height > 0 ? config->line_height : data->preferred_dimensions.height;
        const LayoutString &text = data->text;
        if (config->wrap_mode == LAYOUT_TEXT_TRUNCATE_END || config->wrap_mode == LAYOUT_TEXT_TRUNCATE_START) {
            if (element->dimensions.width < data->preferred_dimensions.width) {
                // Room for the ellipsis is set aside before the text is cut. In an element
                // narrower than the ellipsis the room is zero, not negative.
                f32 available = layout_max(0, element->dimensions.width - layout_measure_ellipsis(config));
                i32 start = 0, length = 0;
                layout_truncate_text(text, config, config->wrap_mode, available, &start, &length);
                layout_add_line(context, data, {element->dimensions.width, line_height, 0}, text, start, length, 1,
                                config->wrap_mode == LAYOUT_TEXT_TRUNCATE_START);
            } else {
                layout_add_line(context, data, {data->preferred_dimensions.width, line_height, 0}, text, 0, text.length,
                                0, 0);
            }
            element->dimensions.height = line_height;
            continue;
        }
        // A newline forces the wrapping path even when the text is narrow enough, because the
        // single-line case below would not break at it.
        if (data->contains_newlines || element->dimensions.width < data->preferred_dimensions.width) {
            // An entry used in this layout is never evicted, but a deferred cache reset may
            // have run since the declaration: then it is looked up (and measured) again.
            LayoutMeasureTextCacheItem *measured =
                data->measure_entry > 0 && data->measure_epoch == context->measure_cache_epoch
                    ? &context->measure_text_hash_map_internal.items[data->measure_entry]
                    : layout_measure_text_cached(&text, config);
            layout_wrap_words(context, data, element, config, measured, line_height);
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
    // Runs backwards so that children are done before their parents. This relies on children
    // having higher indexes than the element that holds them.
    for (i32 i = context->layout_elements.length - 1; i >= 0; i--) {
        LayoutElement *element = &context->layout_elements.items[i];
        if (layout_element_is_text(element))
            continue;
        // The bottom edge serves as the baseline unless a child has one. The first child with a
        // positive baseline passes it up, moved down by the parent's top padding.
        element->baseline = element->dimensions.height;
        for (i32 c = 0; c < element->child_count; c++) {
            const LayoutElement *child = layout_child(context, element, c);
            if (child->baseline > 0) {
                element->baseline = child->baseline + element->layout_config->padding.top;
                break;
            }
        }
    }
    for (i32 i = 0; i < context->layout_elements.length; i++) {
        LayoutElement *element = &context->layout_elements.items[i];
        const LayoutConfig *config = element->layout_config;
        if (layout_element_is_text(element) || config->child_alignment.y != LAYOUT_ALIGN_Y_BASELINE ||
            config->sizing.height.type != LAYOUT_SIZING_FIT)
            continue;
        // Aligned baselines can need more height than the tallest child. With one child of height
        // 40 and baseline 10 and another of height 36 and baseline 30, the first moves down by 20
        // and ends at 60.
        f32 max_baseline = 0, below = 0;
        for (i32 c = 0; c < element->child_count; c++)
            max_baseline = layout_max(max_baseline, layout_child(context, element, c)->baseline);
        for (i32 c = 0; c < element->child_count; c++) {
            const LayoutElement *child = layout_child(context, element, c);
            below = layout_max(below, max_baseline - child->baseline + child->dimensions.height);
        }
        f32 needed = config->padding.top + config->padding.bottom + below;
        if (element->dimensions.height < needed)
            element->dimensions.height = layout_min(config->sizing.height.max, needed);
    }
}

// Aligns the children from first up to, but not including, end within one row. It may raise
// row_height, so the caller must run it before using that height to place the next row.
static void layout_align_row(LayoutContext *context, const LayoutElement *element, i32 first, i32 end,
                             f32 *row_height)
{
    i32 align_y = element->layout_config->child_alignment.y;
    f32 max_baseline = 0, max_below = 0;
    for (i32 c = first; c < end; c++) {
        const LayoutElement *child = layout_child(context, element, c);
        max_baseline = layout_max(max_baseline, child->baseline);
        max_below = layout_max(max_below, child->dimensions.height - child->baseline);
    }
    if (align_y == LAYOUT_ALIGN_Y_BASELINE)
        *row_height = layout_max(*row_height, max_baseline + max_below);
    if (align_y < LAYOUT_ALIGN_Y_BOTTOM || align_y > LAYOUT_ALIGN_Y_BASELINE)
        return;
    for (i32 c = first; c < end; c++) {
        LayoutElement *child = layout_child(context, element, c);
        f32 d = align_y == LAYOUT_ALIGN_Y_BOTTOM   ? *row_height - child->dimensions.height
                : align_y == LAYOUT_ALIGN_Y_CENTER ? (*row_height - child->dimensions.height) / 2
                                                  : max_baseline - child->baseline;
        // Negative shifts are dropped, so a child is never moved above the top of its row.
        child->flow_y += layout_max(0, d);
    }
}

// Breaks children into rows by their final widths, so it has to follow the width pass and the text
// wrapping. With an inner width of 100 and a gap of 10, children of 40 and 40 sit at 0 and 50, and
// one of 30 would end at 130 and opens a new row.
static void layout_wrap_rows(LayoutContext *context)
{
    for (i32 i = 0; i < context->layout_elements.length; i++) {
        LayoutElement *element = &context->layout_elements.items[i];
        const LayoutConfig *config = element->layout_config;
        if (layout_element_is_text(element) || config->layout_direction != LAYOUT_WRAP)
            continue;
        f32 inner_width = element->dimensions.width - config->padding.left - config->padding.right;
        f32 row_x = 0, row_y = 0, row_height = 0;
        i32 row_first = 0;
        for (i32 c = 0; c < element->child_count; c++) {
            LayoutElement *child = layout_child(context, element, c);
            // The test for row_x lets the first child of a row stay even if it is too wide.
            // Otherwise it would break into a new row without need.
            if (row_x > 0 && row_x + child->dimensions.width > inner_width) {
                layout_align_row(context, element, row_first, c, &row_height);
                row_y += config->child_gap + row_height;
                row_x = 0;
                row_height = 0;
                row_first = c;
            }
            child->flow_x = row_x;
            child->flow_y = row_y;
            row_x += child->dimensions.width + config->child_gap;
            row_height = layout_max(row_height, child->dimensions.height);
        }
        // The loop aligns a row when the next one begins, so the last row is left for this call.
        if (element->child_count > 0)
            layout_align_row(context, element, row_first, element->child_count, &row_height);
        if (config->sizing.height.type == LAYOUT_SIZING_FIT)
            element->dimensions.height = layout_max(config->sizing.height.min,
                                                     config->padding.top + config->padding.bottom + row_y + row_height);
    }
}

// Called twice: first to derive heights from the settled widths, then, after the height pass, to
// derive widths from the heights. At a ratio of 2 a width of 200 gives a height of 100; if the
// height pass shrinks that to 80, the width becomes 160.
static void layout_aspect_ratios(LayoutContext *context, bool heights)
{
    for (i32 i = 0; i < context->aspect_ratio_element_indexes.length; i++) {
        LayoutElement *element = layout_element(context, context->aspect_ratio_element_indexes.items[i]);
        const f32 *ratio = (const f32 *)layout_find_element_config(element, LAYOUT_CONFIG_ASPECT);
        if (!ratio || *ratio == 0)
            continue;
        if (heights) {
            element->dimensions.height = element->dimensions.width / *ratio;
            // Lowering the maximum keeps the height pass from stretching a growing element beyond
            // its ratio.
            element->layout_config->sizing.height.max = element->dimensions.height;
        } else {
            element->dimensions.width = element->dimensions.height * *ratio;
        }
    }
}

// Stacked children replace the height with their sum; otherwise the height is only raised to the
// tallest child, which preserves the total that layout_wrap_rows stored. The maximum wins over the
// minimum in both cases.
static void layout_propagate_height(LayoutContext *context, LayoutElement *element)
{
    const LayoutConfig *config = element->layout_config;
    f32 top_bottom = config->padding.top + config->padding.bottom;
    f32 maximum = config->sizing.height.max;
    f32 minimum = config->sizing.height.min;
    if (config->layout_direction == LAYOUT_TOP_TO_BOTTOM) {
        // The caller skips elements without children, so the number of gaps cannot become negative
        // here.
        f32 sum = top_bottom + (f32)config->child_gap * (f32)(element->child_count - 1);
        for (i32 c = 0; c < element->child_count; c++)
            sum += layout_child(context, element, c)->dimensions.height;
        element->dimensions.height = layout_min(maximum, layout_max(minimum, sum));
        return;
    }
    for (i32 c = 0; c < element->child_count; c++) {
        f32 child_height = layout_child(context, element, c)->dimensions.height + top_bottom;
        element->dimensions.height =
            layout_min(maximum, layout_max(minimum, layout_max(element->dimensions.height, child_height)));
    }
}

// Depth-first post-order over each tree, so every parent sees its children's final heights.
static void layout_propagate_heights(LayoutContext *context)
{
    LayoutArray<LayoutElementTreeNode> *stack = &context->tree_node_stack;
    // The flags belong to stack slots, not to elements, so a slot has to be cleared each time
    // something is pushed into it.
    bool *visited = context->tree_node_visited.items;
    for (i32 r = 0; r < context->layout_element_tree_roots.length; r++) {
        stack->length = 0;
        LayoutElementTreeNode node{};
        node.layout_element = layout_element(context, context->layout_element_tree_roots.items[r].layout_element_index);
        if (!layout_array_add(stack, node))
            continue;
        visited[0] = false;
        while (stack->length > 0) {
            i32 top = stack->length - 1;
            LayoutElement *element = stack->items[top].layout_element;
            // The first visit pushes the children and leaves the element below them. When it comes
            // to the top again its children are done and its height can be computed.
            if (!visited[top]) {
                visited[top] = true;
                if (layout_element_is_text(element) || element->child_count == 0) {
                    stack->length--;
                    continue;
                }
                for (i32 c = 0; c < element->child_count; c++) {
                    node.layout_element = layout_child(context, element, c);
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

// Equal z indexes are not swapped, so roots on the same level keep their order. The pointer walk
// reads this list from the end, which makes the highest root the first one tested.
static void layout_sort_tree_roots(LayoutContext *context)
{
    LayoutArray<LayoutElementTreeRoot> *roots = &context->layout_element_tree_roots;
    for (i32 pass = roots->length - 1; pass > 0; pass--) {
        for (i32 i = 0; i < pass; i++) {
            if (roots->items[i + 1].z_index < roots->items[i].z_index) {
                LayoutElementTreeRoot swap = roots->items[i];
                roots->items[i] = roots->items[i + 1];
                roots->items[i + 1] = swap;
            }
        }
    }
}

// The order carries the result: line counts depend on widths, parent heights on wrapped text and
// aspect ratios, and the height pass on the content heights gathered before it. The final walk
// comes last because it needs sizes and root order settled.
void layout_calculate_final_layout(void)
{
    LayoutContext *context = layout_current_context;
    layout_size_containers_along_axis(true);
    // The old flag is restored afterwards instead of being cleared, so a caller that had already
    // set it keeps its state.
    u8 was_measuring = context->measuring_text;
    context->measuring_text = 1;
    layout_wrap_text(context);
    context->measuring_text = was_measuring;
    layout_baselines(context);
    layout_wrap_rows(context);
    layout_aspect_ratios(context, true);
    layout_propagate_heights(context);
    layout_size_containers_along_axis(false);
    layout_aspect_ratios(context, false);
    layout_sort_tree_roots(context);
    context->render_commands.length = 0;
    layout_final_walk();
}
