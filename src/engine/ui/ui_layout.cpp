// ui_layout.cpp: the layout context, its arena and arrays, the element tree (open, close and
// the bottom-up size of a closed element), the start and end of a layout, error reports, and
// element ids with the element map that carries boxes from one layout to the next.
#include "engine/ui/ui_layout_internal.h"

#include <float.h>
#include <stdint.h>
#include <string.h>

// Braced initialiser for a LayoutString. sizeof counts the terminating zero, so 1 is taken off:
// "abc" gives a length of 3. It works on string literals alone, adjacent ones included; given a
// char pointer, sizeof would yield the size of the pointer.
#define LAYOUT_TEXT(literal) {1, (i32)(sizeof(literal) - 1), literal}

const LayoutString LAYOUT_TEXT_MEASURE_MISSING = LAYOUT_TEXT(
    "layout: no text measure function is set, so text measures as zero; set one with "
    "layout_set_measure_text_function");
static const LayoutString LAYOUT_TEXT_ARENA = LAYOUT_TEXT(
    "layout: the arena is too small for the engine's arrays; give layout_initialize the size "
    "layout_required_memory_size returns");
const LayoutString LAYOUT_TEXT_ELEMENTS_EXCEEDED = LAYOUT_TEXT("layout: too many elements; raise the element count");
const LayoutString LAYOUT_TEXT_COMMANDS_EXCEEDED = LAYOUT_TEXT(
    "layout: the render-command list is full and later commands are dropped (many wrapped text lines near the "
    "element limit); raise the element count with layout_set_max_element_count");
const LayoutString LAYOUT_TEXT_MEASURE_ENTRIES_EXCEEDED = LAYOUT_TEXT(
    "layout: the text measure cache is full; raise the element count with layout_set_max_element_count");
const LayoutString LAYOUT_TEXT_CLIP_NODES_EXCEEDED =
    LAYOUT_TEXT("layout: the clip-path nodes are full; the element is drawn unclipped");
const LayoutString LAYOUT_TEXT_WORDS_EXCEEDED = LAYOUT_TEXT(
    "layout: the measured-word cache is full; raise it with layout_set_max_measure_text_cache_word_count "
    "(16384 words by default, one unit a word)");
static const LayoutString LAYOUT_TEXT_DUPLICATE_ID =
    LAYOUT_TEXT("layout: an element id was declared twice in one layout; the first declaration is kept");
const LayoutString LAYOUT_TEXT_FLOATING_PARENT =
    LAYOUT_TEXT("layout: a floating element names a parent id that no element has");
const LayoutString LAYOUT_TEXT_PERCENT =
    LAYOUT_TEXT("layout: a percent size above 1.0; a percent is a fraction from 0 to 1 (20 % is 0.2)");
static const LayoutString LAYOUT_TEXT_INTERNAL =
    LAYOUT_TEXT("layout: an array index or capacity check failed (an internal error)");
const LayoutString LAYOUT_TEXT_SKEW = LAYOUT_TEXT("layout: a skew of 90 degrees or more was clamped to 89.9");
const LayoutString LAYOUT_TEXT_CONFIGS_EXCEEDED = LAYOUT_TEXT(
    "layout: the element configs are full and the ones that did not fit are left off their elements; raise "
    "the element count with layout_set_max_element_count");
const LayoutString LAYOUT_TEXT_INVALID_SIZE = LAYOUT_TEXT(
    "layout: a NaN, infinite or negative size or position in the render commands was replaced (NaN and "
    "negative sizes and NaN positions by 0, infinite ones by the largest finite value)");

// The public calls take no context argument and act on this one. The measure function beside it is
// shared by all contexts, while its user data is kept in the context.
LayoutContext *layout_current_context = nullptr;
LayoutMeasureTextFunction layout_measure_text_function = nullptr;
// Counts used while no context is current, which is how the first arena is sized; after that the
// current context's own counts take over.
static i32 layout_default_max_element_count = LAYOUT_DEFAULT_MAX_ELEMENT_COUNT;
static i32 layout_default_max_word_count = LAYOUT_DEFAULT_MAX_WORD_COUNT;

// ---------------------------------------------------------------------------------------------
// Errors and array primitives

void layout_report_error(LayoutContext *context, i32 type, LayoutString text, const LayoutElementId *element_id,
                         const LayoutElementId *previous_element_id)
{
    // Without a context or a handler the report is dropped, so callers need no check of their own.
    // The record lives on this stack frame: the handler must copy what it wants to keep. Ids that
    // are not passed stay zeroed.
    if (!context || !context->error_handler.error_handler_function)
        return;
    LayoutErrorData data{};
    data.error_type = type;
    data.error_text = text;
    data.user_data = context->error_handler.user_data;
    if (element_id)
        data.element_id = *element_id;
    if (previous_element_id)
        data.previous_element_id = *previous_element_id;
    context->error_handler.error_handler_function(&data);
}

void layout_report_internal_error(LayoutContext *context)
{
    layout_report_error(context, LAYOUT_ERROR_INTERNAL, LAYOUT_TEXT_INTERNAL);
}

// configs_exceeded works as a latch, so a layout that runs out of config slots many times reports
// it once. layout_begin clears it.
void layout_report_configs_exceeded(LayoutContext *context)
{
    if (!context || context->configs_exceeded)
        return;
    context->configs_exceeded = 1;
    layout_report_error(context, LAYOUT_ERROR_CAPACITY_EXCEEDED, LAYOUT_TEXT_CONFIGS_EXCEEDED);
}

// The index is checked against the capacity, not the length, so a write may land past the current
// end and stretch the array. With length 3, setting index 5 makes the length 6, and slots 3 and 4
// keep whatever the memory held.
void layout_int32_array_set(LayoutArray<i32> *array, i32 index, i32 value)
{
    if (!layout_check_index(index, array->capacity)) {
        layout_report_internal_error(layout_current_context);
        return;
    }
    array->items[index] = value;
    if (array->length < index + 1)
        array->length = index + 1;
}

// An empty array reports an internal error and yields 0. Since 0 is also the index of the root
// element, the return value alone does not tell a failed pop from a real one.
i32 layout_int32_array_pop(LayoutArray<i32> *array)
{
    if (array->length <= 0) {
        layout_report_internal_error(layout_current_context);
        return 0;
    }
    return array->items[--array->length];
}

// ---------------------------------------------------------------------------------------------
// Arena and arrays

// Every array starts a full 64 bytes past the previous end rounded down to 64. Sizes are
// 64-bit so a huge count fails the capacity check instead of wrapping past it.
static bool layout_arena_allocate(LayoutContext *context, i64 count, u64 item_size, LayoutArena *arena, u64 *offset_out)
{
    // Both 128 and 130 as the previous end give 192: the mask drops each to 128 and 64 is added.
    // The gap is therefore between 1 and 64 bytes, and the offset counts from the start of the
    // arena's memory.
    u64 offset = (arena->next_allocation & ~(u64)63) + 64;
    u64 bytes = count > 0 ? (u64)count * item_size : 0;
    u64 end = offset + bytes;
    // The first test catches a 64-bit sum that wrapped. On failure next_allocation stays where it
    // was, so a smaller array asked for later can still fit, and each array that does not fit
    // makes its own report.
    if (end < offset || end > arena->capacity) {
        layout_report_error(context, LAYOUT_ERROR_ARENA_CAPACITY_EXCEEDED, LAYOUT_TEXT_ARENA);
        return false;
    }
    arena->next_allocation = end;
    *offset_out = offset;
    return true;
}

// dry: only advance the offsets (the size computation); the arena has no memory then.
template <typename T>
static void layout_allocate_array(LayoutContext *context, LayoutArray<T> *array, i32 capacity, bool dry)
{
    array->length = 0;
    u64 offset = 0;
    if (capacity < 0)
        capacity = 0;
    // An array that does not fit becomes empty, with capacity 0 and no items, so capacity checks
    // such as the one in layout_int32_array_set turn writes away instead of following a null
    // pointer.
    if (!layout_arena_allocate(context, capacity, sizeof(T), &context->internal_arena, &offset)) {
        array->capacity = 0;
        array->items = nullptr;
        return;
    }
    array->capacity = capacity;
    // The memory is handed out as it is, not cleared. Contents that matter before the first write,
    // such as the hash buckets, have to be filled by the caller.
    array->items = dry ? nullptr : (T *)(context->internal_arena.memory + offset);
}

// These arrays hold what must outlive a single layout: the element map, the text measure cache and
// scroll data. They are placed first, below arena_reset_offset, so the rewind in layout_begin does
// not reach them. The dry run and the real one share this function, which keeps the computed size
// in step with the real use.
static void layout_allocate_persistent_arrays(LayoutContext *c, bool dry)
{
    i32 n = c->max_element_count;
    i32 w = c->max_measure_text_cache_word_count;
    layout_allocate_array(c, &c->scroll_container_datas, n, dry);
    layout_allocate_array(c, &c->layout_elements_hash_map_internal, n, dry);
    layout_allocate_array(c, &c->layout_elements_hash_map, n, dry);
    layout_allocate_array(c, &c->measure_text_hash_map_internal, n, dry);
    layout_allocate_array(c, &c->measure_text_hash_map_internal_free_list, n, dry);
    layout_allocate_array(c, &c->measured_words_free_list, w, dry);
    layout_allocate_array(c, &c->measure_text_hash_map, n, dry);
    layout_allocate_array(c, &c->measured_words, w, dry);
    layout_allocate_array(c, &c->pointer_over_ids, n, dry);
}

// Placed after the persistent arrays and laid out afresh by each layout_begin, over the same
// memory. Pointers into them, such as element pointers or render commands, are good until the next
// layout_begin. A changed max_element_count takes effect here at the next layout, while the
// persistent arrays keep the capacity they were given at initialisation.
static void layout_allocate_per_layout_arrays(LayoutContext *c, bool dry)
{
    i32 n = c->max_element_count;
    layout_allocate_array(c, &c->layout_element_children_buffer, n, dry);
    layout_allocate_array(c, &c->layout_elements, n, dry);
    layout_allocate_array(c, &c->layout_configs, n, dry);
    // Multiplied in 64 bits and capped, because a large element count times the configs per
    // element can pass the i32 range.
    i64 config_slots = (i64)n * LAYOUT_CONFIGS_PER_ELEMENT;
    layout_allocate_array(c, &c->element_configs, config_slots < INT32_MAX ? (i32)config_slots : INT32_MAX, dry);
    layout_allocate_array(c, &c->text_element_configs, n, dry);
    layout_allocate_array(c, &c->aspect_ratio_configs, n, dry);
    layout_allocate_array(c, &c->image_configs, n, dry);
    layout_allocate_array(c, &c->floating_configs, n, dry);
    layout_allocate_array(c, &c->clip_configs, n, dry);
    layout_allocate_array(c, &c->custom_configs, n, dry);
    layout_allocate_array(c, &c->border_configs, n, dry);
    layout_allocate_array(c, &c->shared_configs, n, dry);
    layout_allocate_array(c, &c->wrapped_text_lines, n, dry);
    layout_allocate_array(c, &c->tree_node_stack, n, dry);
    layout_allocate_array(c, &c->layout_element_tree_roots, n, dry);
    layout_allocate_array(c, &c->layout_element_children, n, dry);
    layout_allocate_array(c, &c->open_layout_element_stack, n, dry);
    layout_allocate_array(c, &c->text_element_data, n, dry);
    layout_allocate_array(c, &c->aspect_ratio_element_indexes, n, dry);
    layout_allocate_array(c, &c->render_commands, n, dry);
    // At least 64 nodes, then one for 16 elements. The switch at 1040 keeps the count from
    // dipping: 1039 elements get 64 nodes, 1040 get 65, 8192 get 512.
    layout_allocate_array(c, &c->clip_path_nodes, n < 1040 ? 64 : n / 16, dry);
    layout_allocate_array(c, &c->tree_node_visited, n, dry);
    // Marked as full length at once so that any slot can be reached by index without adding
    // entries first. The flags themselves are not cleared here.
    c->tree_node_visited.length = c->tree_node_visited.capacity;
    layout_allocate_array(c, &c->open_clip_element_stack, n, dry);
    layout_allocate_array(c, &c->layout_element_clip_element_ids, n, dry);
}

// Shared by layout_required_memory_size and layout_initialize. The size from the first fits the
// second as long as neither the counts nor the current context changes between the two calls.
static void layout_current_counts(i32 *n, i32 *w)
{
    if (layout_current_context) {
        *n = layout_current_context->max_element_count;
        *w = layout_current_context->max_measure_text_cache_word_count;
    } else {
        *n = layout_default_max_element_count;
        *w = layout_default_max_word_count;
    }
}

// This just describes the memory and allocates nothing. The caller owns the block and must keep it
// for as long as a context placed in it is in use.
LayoutArena layout_create_arena_with_capacity_and_memory(u64 capacity, void *memory)
{
    return LayoutArena{0, capacity, (char *)memory};
}

u32 layout_required_memory_size(void)
{
    // Runs the real allocation sequence on a throwaway context with no memory and unlimited
    // capacity, then reads how far the offset moved. It starts at sizeof(LayoutContext) because
    // layout_initialize puts the context ahead of the arrays.
    LayoutContext dry{};
    layout_current_counts(&dry.max_element_count, &dry.max_measure_text_cache_word_count);
    dry.internal_arena = LayoutArena{sizeof(LayoutContext), UINT64_MAX, nullptr};
    layout_allocate_persistent_arrays(&dry, true);
    layout_allocate_per_layout_arrays(&dry, true);
    // The spare 128 bytes leave room for the bytes, at most 63, that layout_initialize may skip
    // before the context. The total is capped at the u32 maximum, since a wrapped value would look
    // like a small and sufficient size.
    u64 total = dry.internal_arena.next_allocation + 128;
    return total > UINT32_MAX ? UINT32_MAX : (u32)total;
}

LayoutContext *layout_initialize(LayoutArena *arena, const LayoutDimensions *layout_dimensions,
                                  const LayoutErrorHandler *error_handler)
{
    // Null comes back when there is no memory or the context itself does not fit. Arrays that do
    // not fit are a different case: they are reported to the error handler and left empty, and the
    // context is still returned, so a non-null result does not prove that the arena was large
    // enough.
    if (!arena || !arena->memory)
        return nullptr;
    u64 context_offset = (u64)(uintptr_t)arena->memory % 64;
    if (context_offset + sizeof(LayoutContext) > arena->capacity)
        return nullptr;
    LayoutContext *context = (LayoutContext *)(arena->memory + context_offset);
    arena->next_allocation = context_offset + sizeof(LayoutContext);

    layout_default_shared_config();
    i32 n, w;
    // Read before the memset below: the current context may sit in this same memory when an arena
    // is initialised again, and its counts would be wiped. This is also how counts set on an old
    // context carry over to a new one.
    layout_current_counts(&n, &w);

    memset((void *)context, 0, sizeof(*context));
    context->max_element_count = n;
    context->max_measure_text_cache_word_count = w;
    // Set before any array is allocated so that a report of a too small arena reaches the caller's
    // handler.
    if (error_handler)
        context->error_handler = *error_handler;
    if (layout_dimensions)
        context->layout_dimensions = *layout_dimensions;
    context->internal_arena = *arena;

    layout_current_context = context;
    layout_allocate_persistent_arrays(context, false);
    // Taken between the two groups of arrays: what lies below this offset lasts, and what lies
    // above it is rebuilt by layout_begin.
    context->arena_reset_offset = context->internal_arena.next_allocation;
    layout_allocate_per_layout_arrays(context, false);

    // In the element map index 0 is a real entry, so an empty bucket is -1. The buckets' length is
    // set to the capacity because they are reached by hash and not filled in order.
    LayoutArray<i32> *buckets = &context->layout_elements_hash_map;
    for (i32 i = 0; i < buckets->capacity; i++)
        buckets->items[i] = -1;
    buckets->length = buckets->capacity;
    LayoutArray<i32> *measure_buckets = &context->measure_text_hash_map;
    // Here an empty bucket is 0 instead. To match, the entry array below starts with a length of
    // 1, which keeps slot 0 from being given to a real measurement.
    for (i32 i = 0; i < measure_buckets->capacity; i++)
        measure_buckets->items[i] = 0;
    measure_buckets->length = measure_buckets->capacity;
    context->measure_text_hash_map_internal.length = context->measure_text_hash_map_internal.capacity > 0 ? 1 : 0;
    if (layout_dimensions)
        context->layout_dimensions = *layout_dimensions;
    *arena = context->internal_arena;
    return context;
}

void layout_set_current_context(LayoutContext *context)
{
    layout_current_context = context;
}

void layout_set_dimensions(LayoutDimensions dimensions)
{
    if (layout_current_context)
        layout_current_context->layout_dimensions = dimensions;
}

// With a current context this changes the element count alone. Without one it also resets the
// default word count to twice the value, so a word count of one's own has to be set after this
// call: 10000 elements give 20000 words.
void layout_set_max_element_count(i32 max_element_count)
{
    if (layout_current_context) {
        layout_current_context->max_element_count = max_element_count;
    } else {
        layout_default_max_element_count = max_element_count;
        layout_default_max_word_count = max_element_count * 2;
    }
}

void layout_set_max_measure_text_cache_word_count(i32 max_word_count)
{
    if (layout_current_context)
        layout_current_context->max_measure_text_cache_word_count = max_word_count;
    else
        layout_default_max_word_count = max_word_count;
}

// The function is stored globally, the user data in the current context. User data passed before a
// context exists is not kept, and a freshly initialised context starts with none, so call this
// after layout_initialize when the function needs it.
void layout_set_measure_text_function(LayoutMeasureTextFunction function, void *user_data)
{
    layout_measure_text_function = function;
    if (layout_current_context)
        layout_current_context->measure_text_user_data = user_data;
}

void *layout_get_measure_text_user_data(void)
{
    return layout_current_context ? layout_current_context->measure_text_user_data : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Ids and the element map

LayoutElementId layout_hash_string(LayoutString key, u32 offset, u32 seed)
{
    // The one-at-a-time hash, with its shifts and adds written as multiplications: 1025 is 1 + (1
    // << 10), 9 is 1 + (1 << 3), 32769 is 1 + (1 << 15). Characters are sign-extended before the
    // add, so byte 0xE9 adds 0xFFFFFFE9; treating it as unsigned would change the ids of non-ASCII
    // names.
    u32 h = seed;
    for (i32 i = 0; i < key.length; i++) {
        h += (u32)(i32)(i8)key.chars[i];
        h *= 1025;
        h ^= h >> 6;
    }
    // g mixes in the offset and becomes the id, while b finishes the same string hash without it
    // and becomes the base id. Elements named by one string with different offsets thus share a
    // base id.
    u32 g = (h + offset) * 1025;
    g ^= g >> 6;
    g *= 9;
    g ^= g >> 11;
    g *= 32769;
    u32 b = h * 9;
    b ^= b >> 11;
    b *= 32769;
    // The + 1 turns a hash of 0 into 1, as 0 serves elsewhere as "no element", for instance in
    // layout_open_clip_element_id. The characters of key are not copied, and the id is stored in
    // the element map with key inside it.
    return LayoutElementId{g + 1, offset, b + 1, key};
}

// Numeric counterpart of layout_hash_string for elements without a name. The seed, usually the
// parent's id, is kept as the base id and the string stays empty.
LayoutElementId layout_hash_number(u32 offset, u32 seed)
{
    u32 g = (offset + seed + 48) * 1025;
    g ^= g >> 6;
    g *= 9;
    g ^= g >> 11;
    g *= 32769;
    return LayoutElementId{g + 1, offset, seed, {}};
}

// Lookups that fail hand out a shared default record instead of null, so a miss is recognised by
// its address and not by its contents.
bool layout_is_default_hash_map_item(const LayoutElementHashMapItem *item)
{
    return item == layout_default_address<LayoutElementHashMapItem>();
}

// Returns -1 when the map has no buckets, which avoids a modulo by zero after a failed allocation.
// The modulo is taken unsigned so that ids above the i32 range still give a valid bucket:
// 4000000000 with 8192 buckets gives 2048.
static i32 layout_hash_bucket(LayoutContext *context, u32 id)
{
    i32 buckets = context->layout_elements_hash_map.capacity;
    return buckets > 0 ? (i32)(id % (u32)buckets) : -1;
}

LayoutElementHashMapItem *layout_get_hash_map_item_by_index(i32 index)
{
    return layout_array_get(&layout_current_context->layout_elements_hash_map_internal, index);
}

// Adds the id, or refreshes the entry it already has so that the box stored by an earlier layout
// remains readable. Returns null if the map has no buckets, a chain link is broken or no slot is
// left. For a duplicate it returns the first declaration's entry and does not link the second
// element to it.
LayoutElementHashMapItem *layout_add_hash_map_item(LayoutElementId element_id, LayoutElement *element,
                                                        u32 id_alias)
{
    LayoutContext *context = layout_current_context;
    LayoutArray<LayoutElementHashMapItem> *map = &context->layout_elements_hash_map_internal;
    i32 bucket = layout_hash_bucket(context, element_id.id);
    if (bucket < 0)
        return nullptr;
    // The chain is walked before the capacity test so a full map still refreshes known ids.
    i32 index = context->layout_elements_hash_map.items[bucket];
    i32 last = -1;
    while (index != -1) {
        LayoutElementHashMapItem *item = layout_get_hash_map_item_by_index(index);
        if (layout_is_default_hash_map_item(item))
            return nullptr;
        if (item->element_id.id == element_id.id) {
            // An entry declared in the running layout carries generation + 1. If the context is at
            // 5, an entry marked 5 comes from the previous layout and is refreshed to 6; meeting a
            // 6 means the id was already declared in this layout.
            if (item->generation <= context->generation) {
                item->id_alias = id_alias;
                item->element_id = element_id;
                item->generation = context->generation + 1;
                // This points into the per-layout element array, so it has to be renewed in each
                // layout that declares the id. The element stores its entry's index plus one,
                // which leaves 0, the value of a zeroed element, to mean no entry.
                item->layout_element = element;
                if (element)
                    element->hash_map_index = index + 1;
                return item;
            }
            layout_report_error(context, LAYOUT_ERROR_DUPLICATE_ID, LAYOUT_TEXT_DUPLICATE_ID, &element_id,
                                &item->element_id);
            return item;
        }
        last = index;
        index = item->next_index;
    }
    // The last slot is held back: a map with capacity 8192 stops taking new ids at 8191 entries.
    if (map->length >= map->capacity - 1)
        return nullptr;
    LayoutElementHashMapItem entry{};
    entry.element_id = element_id;
    entry.world_transform = LAYOUT_IDENTITY;
    entry.hit_inverse = LAYOUT_IDENTITY;
    entry.layout_element = element;
    entry.next_index = -1;
    entry.generation = context->generation + 1;
    entry.id_alias = id_alias;
    LayoutElementHashMapItem *added = layout_array_add(map, entry);
    if (!added)
        return nullptr;
    i32 added_index = map->length - 1;
    if (element)
        element->hash_map_index = added_index + 1;
    // New entries go to the tail of the chain, found by the walk above. An empty chain had no
    // tail, so there the bucket itself takes the index.
    if (last == -1)
        context->layout_elements_hash_map.items[bucket] = added_index;
    else
        map->items[last].next_index = added_index;
    return added;
}

// A miss returns the default record, never null; test it with layout_is_default_hash_map_item. The
// generation is not compared, so an element that has left the layout is still found until its
// entry is compacted away.
LayoutElementHashMapItem *layout_find_element_by_id(u32 id)
{
    LayoutContext *context = layout_current_context;
    i32 bucket = context ? layout_hash_bucket(context, id) : -1;
    if (bucket >= 0) {
        LayoutArray<LayoutElementHashMapItem> *map = &context->layout_elements_hash_map_internal;
        i32 index = context->layout_elements_hash_map.items[bucket];
        // The step limit ends the walk even if the links form a loop, and the index check stops it
        // at a link outside the map.
        for (i32 steps = 0; index != -1 && steps <= map->length; steps++) {
            if (!layout_check_index(index, map->length))
                break;
            LayoutElementHashMapItem *item = &map->items[index];
            if (item->element_id.id == id)
                return item;
            index = item->next_index;
        }
    }
    return layout_zero_default<LayoutElementHashMapItem>();
}

// Keeps only the entries declared in the last two layouts, in order, each re-linked at the
// head of its chain.
static void layout_compact_element_map(LayoutContext *context)
{
    LayoutArray<LayoutElementHashMapItem> *map = &context->layout_elements_hash_map_internal;
    // Runs once the map is three quarters full: with a capacity of 8192, from 6144 entries on.
    // Below that, stale entries stay and cost nothing but chain length.
    if (map->length < map->capacity - map->capacity / 4)
        return;
    LayoutArray<i32> *buckets = &context->layout_elements_hash_map;
    for (i32 i = 0; i < buckets->capacity; i++)
        buckets->items[i] = -1;
    i32 kept = 0;
    for (i32 i = 0; i < map->length; i++) {
        LayoutElementHashMapItem item = map->items[i];
        // layout_begin calls this before it raises the generation. At generation 7 the layout just
        // finished marked its entries 8 and the one before it 7, so those two stay and 6 or older
        // goes. Called after the increment, the test would drop one layout too many.
        if (item.generation != context->generation && item.generation != context->generation + 1)
            continue;
        i32 bucket = layout_hash_bucket(context, item.element_id.id);
        item.next_index = buckets->items[bucket];
        // Compacting in place works because kept never passes i, so a slot is read before it is
        // overwritten. Entries change their index here, which makes hash_map_index values from
        // earlier layouts invalid; the elements holding them were discarded just before.
        map->items[kept] = item;
        buckets->items[bucket] = kept;
        kept++;
    }
    map->length = kept;
}

// Outside the calculation this gives the box last stored for the id. The 1 says that an entry
// exists, not that the element is part of the latest layout.
LayoutElementData layout_get_element_data(LayoutElementId element_id)
{
    if (!layout_current_context)
        return LayoutElementData{};
    LayoutElementHashMapItem *item = layout_find_element_by_id(element_id.id);
    if (layout_is_default_hash_map_item(item))
        return LayoutElementData{};
    return LayoutElementData{item->bounding_box, 1};
}

// ---------------------------------------------------------------------------------------------
// The element tree

i32 layout_element_index(LayoutContext *context, const LayoutElement *element)
{
    // Maps an element pointer back to its index, or to -1 when it is null, lies outside the
    // elements added so far or the array was never allocated.
    if (!element || !context->layout_elements.items || element < context->layout_elements.items)
        return -1;
    ptrdiff_t index = element - context->layout_elements.items;
    return index < context->layout_elements.length ? (i32)index : -1;
}

LayoutElement *layout_get_open_layout_element(void)
{
    LayoutContext *context = layout_current_context;
    LayoutArray<i32> *stack = &context->open_layout_element_stack;
    return layout_array_get(&context->layout_elements, layout_int32_array_get(stack, stack->length - 1));
}

// The element is already on top of the open stack, so its parent is one below. The id comes from
// the parent's id and the number of children closed so far, which keeps it the same from layout to
// layout as long as the preceding siblings stay the same.
LayoutElementId layout_assign_anonymous_id(LayoutElement *element)
{
    LayoutContext *context = layout_current_context;
    LayoutArray<i32> *stack = &context->open_layout_element_stack;
    LayoutElement *parent =
        layout_array_get(&context->layout_elements, layout_int32_array_get(stack, stack->length - 2));
    LayoutElementId id = layout_hash_number(parent->child_count, parent->id);
    element->id = id.id;
    layout_add_hash_map_item(id, element, 0);
    return id;
}

void layout_update_aspect_ratio_box(LayoutElement *element)
{
    // The ratio is width over height and fills in just the side that is 0: at 1.5, a height of 100
    // gives a width of 150. With both sides set, or both 0, nothing changes.
    f32 *ratio = (f32 *)layout_find_element_config(element, LAYOUT_CONFIG_ASPECT);
    if (!ratio || *ratio == 0)
        return;
    if (element->dimensions.width == 0 && element->dimensions.height != 0)
        element->dimensions.width = element->dimensions.height * *ratio;
    else if (element->dimensions.width != 0 && element->dimensions.height == 0)
        element->dimensions.height = element->dimensions.width / *ratio;
}

bool layout_element_room_left(LayoutContext *context)
{
    if (!context)
        return false;
    // Once the elements run out the flag holds until the next layout_begin. layout_close_element
    // checks it too, so the closes that belong to skipped opens do not pop other elements off the
    // stack.
    if (context->elements_exceeded || context->layout_elements.length >= context->layout_elements.capacity - 1) {
        context->elements_exceeded = 1;
        return false;
    }
    return true;
}

// Id of the innermost open clipping element, or 0 when none is open.
i32 layout_open_clip_element_id(LayoutContext *context)
{
    LayoutArray<i32> *clips = &context->open_clip_element_stack;
    return clips->length > 0 ? clips->items[clips->length - 1] : 0;
}

void layout_open_element(void)
{
    LayoutContext *context = layout_current_context;
    if (!layout_element_room_left(context))
        return;
    LayoutElement element{};
    // The config starts as a shared zero record, not a private one; it must not be written
    // through. A declaration, or layout_close_element when there was none, replaces it.
    element.layout_config = layout_zero_default<LayoutConfig>();
    if (!layout_array_add(&context->layout_elements, element))
        return;
    i32 index = context->layout_elements.length - 1;
    // Remembers how many clips were open before this element, so closing it can cut the stack back
    // to that depth. The clip id stored below goes at the element's own index, which keeps that
    // array parallel to layout_elements.
    context->layout_elements.items[index].clip_stack_depth = context->open_clip_element_stack.length;
    layout_int32_array_add(&context->open_layout_element_stack, index);
    layout_int32_array_set(&context->layout_element_clip_element_ids, index, layout_open_clip_element_id(context));
}

// Sums the children along the direction's main axis and takes their largest size across it;
// a clipping axis keeps its minimum at the padding so scrolled content cannot raise it.
static void layout_size_from_children(LayoutContext *context, LayoutElement *element, bool clip_x, bool clip_y)
{
    const LayoutConfig *config = element->layout_config;
    f32 left_right = config->padding.left + config->padding.right;
    f32 top_bottom = config->padding.top + config->padding.bottom;
    i32 direction = config->layout_direction;
    LayoutDimensions size{}, min_size{};
    // The main axis starts from its padding and grows with each child. The cross axis starts at 0
    // and takes its padding along with each child's size, so an element without children measures
    // 0 there, even with padding, until it is clamped.
    if (direction == LAYOUT_LEFT_TO_RIGHT || direction == LAYOUT_WRAP) {
        size.width = min_size.width = left_right;
    } else if (direction == LAYOUT_TOP_TO_BOTTOM) {
        size.height = min_size.height = top_bottom;
    } else if (direction == LAYOUT_STACK) {
        size.width = min_size.width = left_right;
        size.height = min_size.height = top_bottom;
    }

    // Closed children wait at the end of this buffer until their parent closes. Deeper descendants
    // were already removed by their own parents, so the last child_count entries are exactly this
    // element's children, in order. They are copied to layout_element_children as one unbroken
    // run, and element->children points at its start.
    LayoutArray<i32> *buffer = &context->layout_element_children_buffer;
    i32 count = element->child_count;
    i32 first = buffer->length - count;
    element->children = context->layout_element_children.items
                            ? context->layout_element_children.items + context->layout_element_children.length
                            : nullptr;
    for (i32 i = 0; i < count; i++) {
        i32 child_index = layout_int32_array_get(buffer, first + i);
        LayoutElement *child = layout_array_get(&context->layout_elements, child_index);
        layout_int32_array_add(&context->layout_element_children, child_index);
        const LayoutDimensions &d = child->dimensions;
        const LayoutDimensions &m = child->min_dimensions;
        if (direction == LAYOUT_LEFT_TO_RIGHT || direction == LAYOUT_WRAP) {
            // Left to right with 10 px of padding on each side, a gap of 5 and children 50 and 30
            // wide: 20 + 50 + 30, plus one gap, makes 105. The height is that of the tallest child
            // plus the vertical padding.
            size.width += d.width;
            if (d.height + top_bottom > size.height)
                size.height = d.height + top_bottom;
            if (!clip_x) {
                // A row cannot shrink below the sum of its children's minimums. A wrapping one can
                // move children to another line, so its minimum is the widest single child plus
                // padding, and for the same reason it gets no gaps below.
                if (direction == LAYOUT_LEFT_TO_RIGHT)
                    min_size.width += m.width;
                else if (m.width + left_right > min_size.width)
                    min_size.width = m.width + left_right;
            }
            if (!clip_y && m.height + top_bottom > min_size.height)
                min_size.height = m.height + top_bottom;
        } else if (direction == LAYOUT_TOP_TO_BOTTOM) {
            size.height += d.height;
            if (d.width + left_right > size.width)
                size.width = d.width + left_right;
            if (!clip_y)
                min_size.height += m.height;
            if (!clip_x && m.width + left_right > min_size.width)
                min_size.width = m.width + left_right;
        } else if (direction == LAYOUT_STACK) {
            if (d.width + left_right > size.width)
                size.width = d.width + left_right;
            if (d.height + top_bottom > size.height)
                size.height = d.height + top_bottom;
            if (!clip_x && m.width + left_right > min_size.width)
                min_size.width = m.width + left_right;
            if (!clip_y && m.height + top_bottom > min_size.height)
                min_size.height = m.height + top_bottom;
        }
    }
    // In f32: a u16 gap times a child count passes the int range.
    f32 gaps = count > 1 ? (f32)config->child_gap * (f32)(count - 1) : 0;
    if (direction == LAYOUT_LEFT_TO_RIGHT || direction == LAYOUT_WRAP) {
        size.width += gaps;
        if (direction == LAYOUT_LEFT_TO_RIGHT)
            min_size.width += gaps;
    } else if (direction == LAYOUT_TOP_TO_BOTTOM) {
        size.height += gaps;
        min_size.height += gaps;
    }
    // Drops the children from the buffer so that the siblings of this element are at its end again
    // when the parent closes.
    buffer->length = first > 0 ? first : 0;
    if (!element->children)
        element->child_count = 0; // no child list this layout: the arena was too small
    element->dimensions = size;
    element->min_dimensions = min_size;
}

static void layout_clamp_axis(LayoutContext *context, LayoutSizingAxis *sizing, f32 *size, f32 *min_size)
{
    // An infinite or NaN minimum becomes the unbounded maximum below without a trace: said here.
    if (__builtin_expect(layout_not_finite(sizing->min) || layout_not_finite(sizing->max), 0))
        context->invalid_size_seen = 1;
    // A percentage depends on the parent's size, which is unknown while sizes are built from the
    // bottom up. The axis counts as 0 for the parent's sum, and the minimum is left as it was.
    if (sizing->type == LAYOUT_SIZING_PERCENT) {
        *size = 0;
        return;
    }
    // A maximum of 0 or less means no maximum. This writes to the element's config, which is why
    // an undeclared element must have a config of its own by now.
    if (sizing->max <= 0)
        sizing->max = FLT_MAX;
    // The minimum is applied first and the maximum last, so the maximum wins when they conflict: a
    // size of 50 with minimum 200 and maximum 100 ends at 100.
    f32 grown = *size > sizing->min ? *size : sizing->min;
    *size = grown < sizing->max ? grown : sizing->max;
    f32 grown_min = *min_size > sizing->min ? *min_size : sizing->min;
    *min_size = grown_min < sizing->max ? grown_min : sizing->max;
}

// Finishes the innermost open element. Its children closed earlier, so their sizes are known and
// this one can be summed from them, clamped, and then queued for its own parent. Opens and closes
// must pair up; a close with nothing open is reported as an internal error.
void layout_close_element(void)
{
    LayoutContext *context = layout_current_context;
    if (!context || context->elements_exceeded)
        return;
    if (context->open_layout_element_stack.length <= 0) {
        layout_report_internal_error(context);
        return;
    }
    LayoutElement *element = layout_get_open_layout_element();
    if (element->layout_config == layout_default_address<LayoutConfig>()) {
        // An element closed without a declaration gets a config of its own, so the maximum
        // written below never lands in the shared zero record.
        LayoutConfig *own = layout_store_config(&context->layout_configs, LayoutConfig{});
        if (own)
            element->layout_config = own;
    }
    bool clip_x = false, clip_y = false;
    const LayoutClipElementConfig *clip =
        (const LayoutClipElementConfig *)layout_find_element_config(element, LAYOUT_CONFIG_CLIP);
    if (clip) {
        clip_x = clip->horizontal;
        clip_y = clip->vertical;
    }
    bool floating = layout_find_element_config(element, LAYOUT_CONFIG_FLOATING) != nullptr;
    // Whatever the declarations pushed (a clip, a floating element's clip, a declaration applied
    // twice) goes with the element, so the stack is balanced for every element after it.
    LayoutArray<i32> *clips = &context->open_clip_element_stack;
    if (clips->length > element->clip_stack_depth)
        clips->length = element->clip_stack_depth;

    layout_size_from_children(context, element, clip_x, clip_y);
    LayoutConfig *config = element->layout_config;
    layout_clamp_axis(context, &config->sizing.width, &element->dimensions.width, &element->min_dimensions.width);
    layout_clamp_axis(context, &config->sizing.height, &element->dimensions.height, &element->min_dimensions.height);
    // Comes after the clamping, so the side derived from the ratio uses the clamped other side and
    // is not itself clamped at this point.
    layout_update_aspect_ratio_box(element);

    i32 closed_index = layout_int32_array_pop(&context->open_layout_element_stack);
    LayoutArray<i32> *stack = &context->open_layout_element_stack;
    // A floating element is not counted as a child, so it adds nothing to its parent's size. The
    // length test keeps the root from being attached to itself: layout_begin puts it on the stack
    // twice, and one entry remains when it closes.
    if (!floating && stack->length > 1) {
        LayoutElement *parent = layout_array_get(&context->layout_elements, stack->items[stack->length - 1]);
        parent->child_count++;
        layout_int32_array_add(&context->layout_element_children_buffer, closed_index);
    }
}

// ---------------------------------------------------------------------------------------------
// A layout

void layout_begin(void)
{
    LayoutContext *context = layout_current_context;
    if (!context)
        return;
    // The rewind discards the previous layout's elements and render commands. Compaction has to
    // come before the generation is raised, because it judges age by the old value.
    context->internal_arena.next_allocation = context->arena_reset_offset;
    layout_allocate_per_layout_arrays(context, false);
    layout_compact_element_map(context);
    context->generation++;
    context->building = 1;
    // These flags record a problem once for each layout; clearing them lets the next layout report
    // it again.
    context->elements_exceeded = 0;
    context->render_commands_exceeded = 0;
    context->text_measurement_capacity_exceeded = 0;
    context->measure_function_missing = 0;
    context->configs_exceeded = 0;
    context->invalid_size_seen = 0;

    // The arrays are empty now, so the root is element 0. Its minimum and maximum are both the
    // layout's width or height, which fixes it at that size whatever its children need.
    layout_open_element();
    LayoutElementDeclaration root{};
    root.id = layout_hash_string(LAYOUT_STRING("layout_root"), 0, 0);
    root.layout.sizing.width = {context->layout_dimensions.width, context->layout_dimensions.width, LAYOUT_SIZING_FIXED};
    root.layout.sizing.height = {context->layout_dimensions.height, context->layout_dimensions.height,
                                 LAYOUT_SIZING_FIXED};
    root.pointer_mode = 1;
    layout_configure_open_element(root);
    // The second entry for the root. After a top-level element closes, two entries are still left,
    // so the length test in layout_close_element holds and the element is attached to the root.
    // With one entry it would be left out.
    layout_int32_array_add(&context->open_layout_element_stack, 0);
    layout_array_add(&context->layout_element_tree_roots, LayoutElementTreeRoot{0, 0, 0, 0, {0, 0}, 1});
}

// Closes the root and computes the render commands. Elements opened by the caller must be closed
// before this, as a single close is made here. The returned array points into the arena and holds
// until the next layout_begin.
LayoutRenderCommandArray layout_end(void)
{
    LayoutContext *context = layout_current_context;
    if (!context)
        return LayoutRenderCommandArray{};
    layout_close_element();
    // Past the element limit the tree is incomplete, so no layout is calculated. The result is a
    // single text command that shows the error message in red.
    if (context->elements_exceeded) {
        layout_report_error(context, LAYOUT_ERROR_CAPACITY_EXCEEDED, LAYOUT_TEXT_ELEMENTS_EXCEEDED);
        context->render_commands.length = 0;
        LayoutRenderCommand command{};
        const LayoutString &message = LAYOUT_TEXT_ELEMENTS_EXCEEDED;
        command.render_data.text.string_contents = {message.length, message.chars, message.chars};
        command.render_data.text.text_color = {255, 0, 0, 255};
        command.render_data.text.font_size = 16;
        // Centred on the measured width; without a measure function, on the width the message has
        // at 16 px in the UI's face.
        f32 half = 190;
        if (layout_measure_text_function) {
            LayoutStringSlice slice{message.length, message.chars, message.chars};
            LayoutTextElementConfig config{};
            config.font_size = 16;
            LayoutDimensions size{};
            layout_measure_text_function(&size, &slice, &config, context->measure_text_user_data);
            // Rejects 0, infinity and NaN from the measure function (comparisons with NaN are
            // false) and keeps the fallback.
            if (size.width > 0 && size.width < FLT_MAX)
                half = size.width / 2;
        }
        // In a layout of 1280 by 720 with the fallback, the text starts at x = 640 - 190 = 450 and
        // y = 360. The box has no size of its own.
        command.bounding_box = {context->layout_dimensions.width / 2 - half, context->layout_dimensions.height / 2, 0, 0};
        command.opacity = 1;
        command.transform = LAYOUT_IDENTITY;
        command.command_type = LAYOUT_COMMAND_TEXT;
        layout_add_render_command(&command);
    } else {
        layout_calculate_final_layout();
    }
    context->building = 0;
    return LayoutRenderCommandArray{context->render_commands.capacity, context->render_commands.length,
                                     context->render_commands.items};
}

// An index out of range, or a null array, is reported as an internal error and yields the shared
// default command, so the result can be read without a null check.
LayoutRenderCommand *layout_render_command_array_get(LayoutRenderCommandArray *array, i32 index)
{
    if (array && layout_check_index(index, array->length))
        return &array->internal_array[index];
    layout_report_internal_error(layout_current_context);
    return layout_zero_default<LayoutRenderCommand>();
}

// The nodes are not copied: like the render commands, they sit in the arena and are replaced by
// the next layout_begin.
LayoutClipPathNodeArray layout_get_clip_path_nodes(void)
{
    LayoutContext *context = layout_current_context;
    if (!context)
        return LayoutClipPathNodeArray{};
    return LayoutClipPathNodeArray{context->clip_path_nodes.length, context->clip_path_nodes.items};
}
