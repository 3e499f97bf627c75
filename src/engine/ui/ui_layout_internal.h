// ui_layout_internal.h: the layout context and the records shared by the engine's files
// (tree and memory, declarations and text, the pass, the walk, the pointer). Not for callers
// outside the engine; tests read it to check capacities and internal state.
#pragma once

#include "engine/ui/ui_layout.h"

static const f32 LAYOUT_EPSILON = 0.01f;
// Element config slots per element: a declaration attaches up to seven configs, a text element
// one, and most elements one or two.
static const i32 LAYOUT_CONFIGS_PER_ELEMENT = 4;

// Fixed-capacity array inside the context's arena; items is null when its allocation failed
// (capacity 0 then, so every check fails and nothing is touched).
template <typename T> struct LayoutArray {
    i32 capacity;
    i32 length;
    T *items;
};

// An element's configs: contiguous in the context's config array.
struct LayoutElementConfigSlice {
    i32 length;
    LayoutElementConfig *internal_array;
};

struct LayoutWrappedTextLine {
    LayoutDimensions dimensions;
    LayoutString line;
    u8 truncated;
    u8 ellipsis_at_start;
};

struct LayoutTextElementData {
    LayoutString text;
    LayoutDimensions preferred_dimensions; // unwrapped width, measured height, baseline
    i32 element_index;
    struct {
        i32 length;
        LayoutWrappedTextLine *internal_array;
    } wrapped_lines;
    u8 contains_newlines; // from the measurement, so the pass looks the words up only to wrap
    i32 measure_entry; // the cache entry measured at declaration, valid while measure_epoch holds
    u32 measure_epoch;
};

struct LayoutElement {
    union {
        i32 *children; // first child index in the final children array
        LayoutTextElementData *text_element_data; // text elements
    };
    i32 child_count; // wide enough for any element cap, so no count wraps
    LayoutDimensions dimensions;
    LayoutDimensions min_dimensions;
    i32 clip_stack_depth; // open-clip stack length at open; closing returns the stack to it
    LayoutConfig *layout_config;
    LayoutElementConfigSlice element_configs;
    u32 id;
    i32 pointer_mode;
    f32 baseline;
    f32 flow_x, flow_y; // offset inside a wrap-direction parent's content box
    const LayoutClipShape *clip_shape;
    u16 config_types; // bit (1 << type) per attached config kind, so absent kinds cost no scan
    i32 hash_map_index; // 1-based entry in the element map this layout, 0 when none
};

struct LayoutElementHashMapItem {
    LayoutBoundingBox bounding_box;
    LayoutElementId element_id;
    LayoutAffine world_transform;
    LayoutAffine hit_inverse;
    u8 has_hit_inverse;
    u8 hit_inverse_singular;
    i32 clip_path_node;
    u32 clip_path_node_generation;
    LayoutElement *layout_element;
    i32 next_index;
    u32 generation;
    u32 id_alias;
};

struct LayoutMeasureTextCacheItem {
    LayoutDimensions unwrapped_dimensions;
    i32 measured_words_start_index;
    f32 min_width;
    u8 contains_newlines;
    u32 id;
    i32 next_index; // 0 ends a chain
    u32 generation;
};

struct LayoutMeasuredWord {
    i32 start_offset;
    i32 length; // includes a trailing space
    f32 width;
    i32 next; // -1 ends
};

struct LayoutScrollContainerDataInternal {
    LayoutElement *layout_element;
    LayoutBoundingBox bounding_box;
    LayoutDimensions content_size;
    LayoutVector2 scroll_origin;
    LayoutVector2 pointer_origin;
    LayoutVector2 scroll_momentum;
    LayoutVector2 scroll_position;
    f32 momentum_time;
    u32 element_id;
    u8 open_this_frame;
    u8 pointer_scroll_active;
};

struct LayoutElementTreeNode {
    LayoutElement *layout_element;
    LayoutVector2 position; // top-left before margins
    LayoutVector2 next_child_offset;
    f32 opacity;
    LayoutAffine world_transform;
    LayoutAffine hit_transform;
    i32 clip_path_node;
};

struct LayoutElementTreeRoot {
    i32 layout_element_index;
    u32 parent_id;
    u32 clip_element_id;
    i16 z_index;
    LayoutVector2 pointer_offset;
    f32 opacity;
};

struct LayoutPointerData {
    LayoutVector2 position;
    i32 state;
};

struct LayoutContext {
    i32 max_element_count;
    i32 max_measure_text_cache_word_count;
    LayoutErrorHandler error_handler;
    // Warnings reported once per layout; cleared at every begin layout.
    u8 elements_exceeded;
    u8 render_commands_exceeded;
    u8 text_measurement_capacity_exceeded;
    u8 measure_function_missing;
    u8 configs_exceeded;
    // Reported once per context, so a bad size in a HUD does not log every frame.
    u8 invalid_size_reported;
    // This layout met a NaN or infinite size in a declaration or a box in its walk, drawn or
    // not: reported with the replaced command sizes.
    u8 invalid_size_seen;
    LayoutPointerData pointer_info;
    LayoutDimensions layout_dimensions;
    u32 building; // between layout_begin and layout_end: the last layout is being declared over
    u32 generation;
    u64 arena_reset_offset;
    void *measure_text_user_data;
    LayoutArena internal_arena;
    // Persistent arrays.
    LayoutArray<LayoutScrollContainerDataInternal> scroll_container_datas;
    LayoutArray<LayoutElementHashMapItem> layout_elements_hash_map_internal;
    LayoutArray<i32> layout_elements_hash_map;
    LayoutArray<LayoutMeasureTextCacheItem> measure_text_hash_map_internal;
    LayoutArray<i32> measure_text_hash_map_internal_free_list;
    LayoutArray<i32> measured_words_free_list;
    LayoutArray<i32> measure_text_hash_map;
    LayoutArray<LayoutMeasuredWord> measured_words;
    LayoutArray<LayoutElementId> pointer_over_ids;
    // Per-layout arrays.
    LayoutArray<i32> layout_element_children_buffer;
    LayoutArray<LayoutElement> layout_elements;
    LayoutArray<LayoutConfig> layout_configs;
    LayoutArray<LayoutElementConfig> element_configs;
    LayoutArray<LayoutTextElementConfig> text_element_configs;
    LayoutArray<f32> aspect_ratio_configs;
    LayoutArray<void *> image_configs;
    LayoutArray<LayoutFloatingElementConfig> floating_configs;
    LayoutArray<LayoutClipElementConfig> clip_configs;
    LayoutArray<void *> custom_configs;
    LayoutArray<LayoutBorderElementConfig> border_configs;
    LayoutArray<LayoutSharedElementConfig> shared_configs;
    LayoutArray<LayoutWrappedTextLine> wrapped_text_lines;
    LayoutArray<LayoutElementTreeNode> tree_node_stack;
    LayoutArray<LayoutElementTreeRoot> layout_element_tree_roots;
    LayoutArray<i32> layout_element_children;
    LayoutArray<i32> open_layout_element_stack;
    LayoutArray<LayoutTextElementData> text_element_data;
    LayoutArray<i32> aspect_ratio_element_indexes;
    LayoutArray<LayoutRenderCommand> render_commands;
    LayoutArray<LayoutClipPathNode> clip_path_nodes;
    LayoutArray<bool> tree_node_visited;
    LayoutArray<i32> open_clip_element_stack;
    LayoutArray<i32> layout_element_clip_element_ids;
    // Text-measure cache state.
    u8 measuring_text;
    u8 measure_cache_reset_pending;
    u32 measure_cache_epoch; // counts cache resets: an entry index taken before one is stale
};

// --- globals and errors (ui_layout.cpp) ---
extern LayoutContext *layout_current_context;
extern LayoutMeasureTextFunction layout_measure_text_function;

void layout_report_error(LayoutContext *context, i32 type, LayoutString text,
                         const LayoutElementId *element_id = nullptr,
                         const LayoutElementId *previous_element_id = nullptr);
void layout_report_internal_error(LayoutContext *context);

extern const LayoutString LAYOUT_TEXT_MEASURE_MISSING;
extern const LayoutString LAYOUT_TEXT_ELEMENTS_EXCEEDED;
extern const LayoutString LAYOUT_TEXT_COMMANDS_EXCEEDED;
extern const LayoutString LAYOUT_TEXT_MEASURE_ENTRIES_EXCEEDED;
extern const LayoutString LAYOUT_TEXT_CLIP_NODES_EXCEEDED;
extern const LayoutString LAYOUT_TEXT_WORDS_EXCEEDED;
extern const LayoutString LAYOUT_TEXT_FLOATING_PARENT;
extern const LayoutString LAYOUT_TEXT_PERCENT;
extern const LayoutString LAYOUT_TEXT_SKEW;
extern const LayoutString LAYOUT_TEXT_CONFIGS_EXCEEDED;
extern const LayoutString LAYOUT_TEXT_INVALID_SIZE;

// --- array primitives ---
// NaN and infinite values have every exponent bit set.
inline bool layout_not_finite(f32 v)
{
    u32 bits;
    __builtin_memcpy(&bits, &v, sizeof bits);
    return (bits & 0x7F800000u) == 0x7F800000u;
}

inline bool layout_check_index(i32 index, i32 length)
{
    return index >= 0 && index < length;
}
inline bool layout_check_capacity(i32 length, i32 capacity)
{
    return length >= 0 && length < capacity;
}

// A zero record handed out when a read fails its check or a store is full. It is zeroed again
// at every hand-out, so a stray write through it never reaches a later reader.
template <typename T> T *layout_default_address()
{
    static T value;
    return &value;
}
template <typename T> T *layout_zero_default()
{
    T *value = layout_default_address<T>();
    *value = T{};
    return value;
}

template <typename T> T *layout_array_get(LayoutArray<T> *array, i32 index)
{
    if (__builtin_expect(layout_check_index(index, array->length), 1))
        return &array->items[index];
    layout_report_internal_error(layout_current_context);
    return layout_zero_default<T>();
}

// Null when the array is full, after full(context) has reported it.
template <typename T>
T *layout_array_append(LayoutArray<T> *array, const T &item, void (*full)(LayoutContext *context))
{
    if (__builtin_expect(layout_check_capacity(array->length, array->capacity), 1)) {
        array->items[array->length] = item;
        return &array->items[array->length++];
    }
    full(layout_current_context);
    return nullptr;
}

// Null when the array is full (error 7).
template <typename T> T *layout_array_add(LayoutArray<T> *array, const T &item)
{
    return layout_array_append(array, item, layout_report_internal_error);
}

// Config records have stores of their own: a full store reports the capacity error once per
// layout and returns null, and the caller leaves the config off the element.
void layout_report_configs_exceeded(LayoutContext *context);
template <typename T> T *layout_store_config(LayoutArray<T> *array, const T &item)
{
    return layout_array_append(array, item, layout_report_configs_exceeded);
}

inline void layout_int32_array_add(LayoutArray<i32> *array, i32 value)
{
    layout_array_add(array, value);
}
inline i32 layout_int32_array_get(LayoutArray<i32> *array, i32 index)
{
    return *layout_array_get(array, index);
}
void layout_int32_array_set(LayoutArray<i32> *array, i32 index, i32 value);
// Removes and returns the last entry (0 when empty).
i32 layout_int32_array_pop(LayoutArray<i32> *array);

// --- tree, ids and the element map (ui_layout.cpp) ---
LayoutElement *layout_get_open_layout_element(void);
// False (and the elements-exceeded flag set) when no element may be added to this layout.
bool layout_element_room_left(LayoutContext *context);
// The id on top of the open-clip stack, 0 when it is empty.
i32 layout_open_clip_element_id(LayoutContext *context);
i32 layout_element_index(LayoutContext *context, const LayoutElement *element);
LayoutElementId layout_assign_anonymous_id(LayoutElement *element);
LayoutElementHashMapItem *layout_add_hash_map_item(LayoutElementId element_id, LayoutElement *element,
                                                        u32 id_alias);
// The default entry (not in the map) when absent.
LayoutElementHashMapItem *layout_find_element_by_id(u32 id);
LayoutElementHashMapItem *layout_get_hash_map_item_by_index(i32 index);
bool layout_is_default_hash_map_item(const LayoutElementHashMapItem *item);
// The element's first config of that type, or null.
inline void *layout_find_element_config(const LayoutElement *element, u32 type)
{
    if (!(element->config_types & (1u << type)))
        return nullptr;
    for (i32 i = 0; i < element->element_configs.length; i++) {
        if (element->element_configs.internal_array[i].type == type)
            return element->element_configs.internal_array[i].config;
    }
    return nullptr;
}
// A text element's only config is its text config; declarations never attach one.
inline bool layout_element_is_text(const LayoutElement *element)
{
    return (element->config_types & (1u << LAYOUT_CONFIG_TEXT)) != 0;
}
void layout_update_aspect_ratio_box(LayoutElement *element);

// --- declarations and text (ui_layout_text.cpp) ---
void layout_apply_element_declaration(const LayoutElementDeclaration *declaration);
LayoutMeasureTextCacheItem *layout_measure_text_cached(const LayoutString *text, LayoutTextElementConfig *config);
LayoutMeasuredWord *layout_add_measured_word(LayoutMeasuredWord word, LayoutMeasuredWord *previous_word);
u64 layout_hash_string_contents(const char *chars, i32 length);
f32 layout_measure_ellipsis(LayoutTextElementConfig *config);
// Measures text[start, start + length) with the measure function (no cache).
LayoutDimensions layout_measure_slice(const LayoutString *text, i32 start, i32 length,
                                       LayoutTextElementConfig *config);
LayoutSharedElementConfig *layout_store_shared_element_config(const LayoutSharedElementConfig *config);
// Appends {type, config} to the open element's configs; false (nothing attached) when config is
// null or the config slots are full.
bool layout_attach_element_config(void *config, u32 type);
// The shared config with opacity 1, scale 1 and the identity matrix.
const LayoutSharedElementConfig *layout_default_shared_config(void);

// --- the pass (ui_layout_pass.cpp) and the final walk (ui_layout_walk.cpp) ---
void layout_calculate_final_layout(void);
void layout_size_containers_along_axis(bool x_axis);
void layout_final_walk(void);
void layout_add_render_command(const LayoutRenderCommand *command);
LayoutBoundingBox layout_compute_clip_rect(u32 clip_element_id);
bool layout_point_in_clip_path(LayoutVector2 point, const LayoutVector2 *points, u32 point_count);
LayoutAffine layout_affine_multiply(const LayoutAffine &a, const LayoutAffine &b);
LayoutAffine layout_affine_inverse(const LayoutAffine &m, bool *ok);
LayoutVector2 layout_affine_apply(const LayoutAffine &m, LayoutVector2 p);
void layout_compute_element_transform(const LayoutElement *element, f32 x, f32 y, f32 w, f32 h,
                                     LayoutAffine *full, LayoutAffine *linear);
f32 layout_fit_floating_axis(f32 position, f32 size, f32 gap, f32 anchor, f32 scale, f32 translation, f32 limit);

static const LayoutAffine LAYOUT_IDENTITY = {1, 0, 0, 1, 0, 0};
bool layout_affine_is_identity(const LayoutAffine &m);

// --- pointer (ui_layout_pointer.cpp) ---
void layout_update_pointer_over(LayoutVector2 position, bool record);
void layout_scroll_elastic(f32 *position, f32 *momentum, f32 minimum);
void layout_remove_scroll_container(i32 index);
