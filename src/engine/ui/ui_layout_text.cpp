// ui_layout_text.cpp: declarations applied to the open element (its layout config and typed
// config records), text elements, and the text-measure cache that splits each text into
// measured words once and keeps them while the text is in use.
#include "engine/ui/ui_layout_internal.h"

#include "lib/utf.h"

#include <stdint.h>

// Turns declarations and text into the records that the layout passes read from the current
// context. For an element, the declaration is resolved into a layout config plus a run of typed
// configs, and floating or clipping elements also update the clip stack, the tree roots or the
// scroll records. For text, a cache lookup supplies word widths and overall size, and a leaf
// element is appended under the open element. Fixed-capacity stores back all of this, so running
// out yields defaults or a skipped config instead of a crash. An element's configs must be
// attached before another element attaches its own, because they are addressed as one contiguous
// run.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the text hash reads its blocks little-endian");

static const char LAYOUT_SPACE[] = " ";
static const char LAYOUT_ELLIPSIS[] = "\xE2\x80\xA6";

const LayoutSharedElementConfig *layout_default_shared_config(void)
{
    // Handed out on overflow, so it is reset at every hand-out.
    static LayoutSharedElementConfig shared;
    shared = LayoutSharedElementConfig{};
    shared.opacity = 1;
    shared.scale = {1, 1};
    shared.matrix = {1, 0, 0, 1};
    return &shared;
}

// ---------------------------------------------------------------------------------------------
// Config stores

LayoutTextElementConfig *layout_store_text_element_config(const LayoutTextElementConfig *config)
{
    // Falls back to the zero default when there is no context, no config or no room, so the result
    // can go straight to layout_open_text_element, which keeps the pointer it is given.
    LayoutContext *context = layout_current_context;
    if (!context || !config || context->elements_exceeded)
        return layout_zero_default<LayoutTextElementConfig>();
    LayoutTextElementConfig *stored = layout_store_config(&context->text_element_configs, *config);
    return stored ? stored : layout_zero_default<LayoutTextElementConfig>();
}

// Copies the config into the shared store. Unlike the text variant it does not test the context,
// so it must run after a check such as the one in layout_apply_element_declaration. On overflow
// the caller gets the static default object, and whatever was passed in is dropped.
LayoutSharedElementConfig *layout_store_shared_element_config(const LayoutSharedElementConfig *config)
{
    LayoutSharedElementConfig *stored = layout_store_config(&layout_current_context->shared_configs, *config);
    return stored ? stored : (LayoutSharedElementConfig *)layout_default_shared_config();
}

// Appends a type and pointer pair to the context-wide list and extends the open element's view of
// it. A null config, which is what a full typed store hands on, returns false and leaves the
// element untouched, so callers can use the result to decide whether to do dependent work.
bool layout_attach_element_config(void *config, u32 type)
{
    LayoutContext *context = layout_current_context;
    if (!config || !layout_store_config(&context->element_configs, LayoutElementConfig{type, config}))
        return false;
    LayoutElement *element = layout_get_open_layout_element();
    // Only the first config fixes the start of the view; later ones merely lengthen it. That works
    // only while the element's entries are adjacent in the context-wide list.
    if (element->element_configs.length == 0)
        element->element_configs.internal_array = &context->element_configs.items[context->element_configs.length - 1];
    element->element_configs.length++;
    // The bit mask mirrors the list, so the presence of a type can be tested without walking it.
    element->config_types |= (u16)(1u << type);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Declarations

static bool layout_corner_radius_is_zero(const LayoutCornerRadius &r)
{
    return r.top_left == 0 && r.top_right == 0 && r.bottom_left == 0 && r.bottom_right == 0;
}

static bool layout_matrix_is_zero(const LayoutMatrix2 &m)
{
    return m.a == 0 && m.b == 0 && m.c == 0 && m.d == 0;
}

// Folds border and margin into padding on a copy, leaving the caller's declaration unchanged. With
// a fixed width of 100, borders of 2 and margins of 5 on both sides, the width becomes 110 and the
// padding grows by 14, leaving 96 for content when there is no other padding.
static LayoutConfig layout_resolve_layout_config(const LayoutElementDeclaration *declaration)
{
    LayoutConfig config = declaration->layout;
    // A border takes space from inside the element, so a fixed size is not enlarged for it. An
    // overlay border takes no space at all.
    if (!declaration->border.overlay) {
        config.padding.left += declaration->border.width.left;
        config.padding.right += declaration->border.width.right;
        config.padding.top += declaration->border.width.top;
        config.padding.bottom += declaration->border.width.bottom;
    }
    const LayoutMargin &m = config.margin;
    if (m.left || m.right || m.top || m.bottom) {
        config.padding.left += m.left;
        config.padding.right += m.right;
        config.padding.top += m.top;
        config.padding.bottom += m.bottom;
        // Fixed sizes grow by the margin so that it lies outside the declared size. Other sizing
        // types keep their limits and only gain the padding.
        if (config.sizing.width.type == LAYOUT_SIZING_FIXED) {
            config.sizing.width.min += m.left + m.right;
            config.sizing.width.max += m.left + m.right;
        }
        if (config.sizing.height.type == LAYOUT_SIZING_FIXED) {
            config.sizing.height.min += m.top + m.bottom;
            config.sizing.height.max += m.top + m.bottom;
        }
    }
    return config;
}

// The z index of the nearest open floating ancestor, and the product of the open ancestors'
// opacities. The open stack holds the root twice at its bottom.
static void layout_floating_ancestry(LayoutContext *context, i16 *ancestor_z, bool *has_floating_ancestor, f32 *opacity)
{
    // Runs while the element being configured is on top of the stack, so the walk starts one below
    // it, at its parent, and stops at index 1 to count the root once and not twice. With four
    // entries it visits indexes 2 and 1.
    LayoutArray<i32> *stack = &context->open_layout_element_stack;
    *has_floating_ancestor = false;
    *opacity = 1;
    for (i32 i = stack->length - 2; i >= 1; i--) {
        LayoutElement *ancestor = layout_array_get(&context->layout_elements, stack->items[i]);
        LayoutFloatingElementConfig *floating =
            (LayoutFloatingElementConfig *)layout_find_element_config(ancestor, LAYOUT_CONFIG_FLOATING);
        // Going from the innermost ancestor outwards, the first floating config found wins. The
        // walk still continues, since opacity needs every ancestor. Without a floating ancestor
        // the z output is left as the caller set it.
        if (floating && !*has_floating_ancestor) {
            *has_floating_ancestor = true;
            *ancestor_z = floating->z_index;
        }
        LayoutSharedElementConfig *shared =
            (LayoutSharedElementConfig *)layout_find_element_config(ancestor, LAYOUT_CONFIG_SHARED);
        if (shared)
            *opacity *= shared->opacity;
    }
}

// Makes the open element the root of its own layout tree. It settles the z index, the attachment
// parent and the clip first, and only then stores the config and pushes the root, so that a full
// store leaves no half-registered float. When the declaration has no id, one is written to
// floating_id for the caller to apply.
static void layout_apply_floating(LayoutContext *context, LayoutElement *element,
                                  const LayoutElementDeclaration *declaration, LayoutElementId *floating_id)
{
    LayoutFloatingElementConfig floating = declaration->floating;
    i16 ancestor_z = 0;
    bool has_floating_ancestor = false;
    f32 opacity = 1;
    layout_floating_ancestry(context, &ancestor_z, &has_floating_ancestor, &opacity);
    // A nested float cannot sink below the float that contains it. Inside a float at z 5, a
    // declared 2 is raised to 5, while a declared 8 stays 8.
    if (has_floating_ancestor && ancestor_z > floating.z_index)
        floating.z_index = ancestor_z;

    LayoutArray<i32> *stack = &context->open_layout_element_stack;
    u32 clip_element = 0;
    // The parent is the entry below the top of the stack. The clip id gathered in these branches
    // is only a candidate, which clip_to decides on further down.
    if (floating.attach_to == LAYOUT_ATTACH_TO_PARENT) {
        LayoutElement *parent =
            layout_array_get(&context->layout_elements, layout_int32_array_get(stack, stack->length - 2));
        floating.parent_id = parent->id;
        clip_element = (u32)layout_open_clip_element_id(context);
    } else if (floating.attach_to == LAYOUT_ATTACH_TO_ELEMENT_WITH_ID) {
        LayoutElementHashMapItem *parent = layout_find_element_by_id(floating.parent_id);
        if (layout_is_default_hash_map_item(parent)) {
            LayoutElementId id = declaration->id;
            layout_report_error(context, LAYOUT_ERROR_FLOATING_PARENT_NOT_FOUND, LAYOUT_TEXT_FLOATING_PARENT, &id);
        } else if (parent->generation == context->generation + 1) {
            i32 parent_index = layout_element_index(context, parent->layout_element);
            if (parent_index >= 0)
                clip_element = (u32)layout_int32_array_get(&context->layout_element_clip_element_ids, parent_index);
        }
    } else if (floating.attach_to == LAYOUT_ATTACH_TO_ROOT) {
        floating.parent_id = layout_hash_string(LAYOUT_STRING("layout_root"), 0, 0).id;
    }

    // Without its config or a tree root of its own the element stays an ordinary child, so
    // nothing is pushed or rooted for it.
    LayoutArray<LayoutElementTreeRoot> *roots = &context->layout_element_tree_roots;
    // Checked before the config is stored, because a floating config without a matching tree root
    // would mark the element as floating with nothing to lay it out from.
    if (!layout_check_capacity(roots->length, roots->capacity)) {
        layout_report_configs_exceeded(context);
        return;
    }
    u32 root_number = (u32)roots->length;
    LayoutFloatingElementConfig *stored = layout_store_config(&context->floating_configs, floating);
    if (!layout_attach_element_config(stored, LAYOUT_CONFIG_FLOATING))
        return;
    // Floating elements are not counted among their parent's children, so an anonymous id
    // made from the child count would collide with the next sibling's.
    if (declaration->id.id == 0)
        *floating_id = layout_hash_string(LAYOUT_STRING("layout_floating"), root_number, 0);

    i32 index = layout_element_index(context, element);
    // The value is pushed even when it is 0, so that elements opened inside an unclipped float do
    // not pick up the clip of the container around it.
    u32 own_clip = floating.clip_to != 0 ? clip_element : 0;
    layout_int32_array_set(&context->layout_element_clip_element_ids, index, (i32)own_clip);
    layout_int32_array_add(&context->open_clip_element_stack, (i32)own_clip);
    layout_array_add(roots,
                     LayoutElementTreeRoot{index, floating.parent_id, own_clip, floating.z_index, {0, 0}, opacity});
}

// Finds the scroll record by element id and points it at the element built this time, which keeps
// the rest of the record, such as the scroll state, across layouts. It therefore needs the
// element's final id, and is called after ids are settled.
static void layout_register_scroll_container(LayoutContext *context, LayoutElement *element)
{
    bool found = false;
    LayoutArray<LayoutScrollContainerDataInternal> *records = &context->scroll_container_datas;
    for (i32 i = 0; i < records->length; i++) {
        if (records->items[i].element_id == element->id) {
            records->items[i].layout_element = element;
            records->items[i].open_this_frame = 1;
            found = true;
        }
    }
    if (!found) {
        LayoutScrollContainerDataInternal record{};
        record.layout_element = element;
        record.scroll_origin = {-1, -1};
        record.element_id = element->id;
        record.open_this_frame = 1;
        layout_array_add(records, record);
    }
}

// Applies everything the declaration holds to the element on top of the open stack. The order
// matters: the config view is reset before the first attach, floating may produce the id, the id
// is registered before clipping uses it, and the clip is pushed after the float's own clip so that
// children see the inner one.
void layout_apply_element_declaration(const LayoutElementDeclaration *declaration)
{
    LayoutContext *context = layout_current_context;
    if (!context || context->elements_exceeded || context->open_layout_element_stack.length <= 0)
        return;
    LayoutElement *element = layout_get_open_layout_element();

    LayoutConfig *layout_config =
        layout_store_config(&context->layout_configs, layout_resolve_layout_config(declaration));
    element->layout_config = layout_config ? layout_config : layout_zero_default<LayoutConfig>();
    // Fewer than three points enclose no area, so such a shape counts as none. The pointer itself
    // is kept, so the shape must outlive the layout that uses it.
    element->clip_shape = declaration->clip_shape && declaration->clip_shape->point_count >= 3 ? declaration->clip_shape
                                                                                         : nullptr;
    const LayoutSizing &sizing = declaration->layout.sizing;
    // Percent sizing carries its fraction in min, so 0.5 means half and 50 is reported as an
    // error. The value is not clamped here; the config was already stored as declared.
    if ((sizing.width.type == LAYOUT_SIZING_PERCENT && sizing.width.min > 1.0f) ||
        (sizing.height.type == LAYOUT_SIZING_PERCENT && sizing.height.min > 1.0f)) {
        LayoutElementId id = declaration->id;
        layout_report_error(context, LAYOUT_ERROR_PERCENT_OVER_ONE, LAYOUT_TEXT_PERCENT, &id);
    }
    element->element_configs.length = 0;
    element->config_types = 0;
    // The view starts at the current end of the context-wide list, which is where this element's
    // first attach will land. With no backing array it is null and has length 0.
    element->element_configs.internal_array =
        context->element_configs.items ? context->element_configs.items + context->element_configs.length : nullptr;

    // A local copy is filled in, because the default is one static object that must not be edited
    // through a caller.
    LayoutSharedElementConfig shared = *layout_default_shared_config();
    shared.opacity = declaration->opacity_enabled ? declaration->opacity : 1;
    if (declaration->transform_enabled) {
        shared.scale = declaration->scale;
        shared.translation = declaration->translation;
        // A matrix left at all zeros would collapse the element to a point, so it is read as not
        // set and replaced by the identity.
        shared.matrix = layout_matrix_is_zero(declaration->matrix) ? LayoutMatrix2{1, 0, 0, 1} : declaration->matrix;
        shared.origin = declaration->origin;
        if (declaration->skew_clamped) {
            LayoutElementId id = declaration->id;
            layout_report_error(context, LAYOUT_ERROR_SKEW_CLAMPED, LAYOUT_TEXT_SKEW, &id);
        }
    }
    // The shared config is stored only if some part of it differs from the default, so plain
    // containers use no slot. An enabled opacity of 1 still counts as set.
    if (declaration->background_color.a > 0 || !layout_corner_radius_is_zero(declaration->corner_radius) ||
        declaration->user_data || declaration->opacity_enabled || declaration->transform_enabled) {
        if (declaration->background_color.a > 0)
            shared.background_color = declaration->background_color;
        shared.corner_radius = declaration->corner_radius;
        shared.user_data = declaration->user_data;
        layout_attach_element_config(layout_store_shared_element_config(&shared), LAYOUT_CONFIG_SHARED);
    }
    if (declaration->image_data)
        layout_attach_element_config(layout_store_config(&context->image_configs, declaration->image_data),
                                    LAYOUT_CONFIG_IMAGE);
    // The index list is extended only if the config was attached, so each element listed there has
    // an aspect config to read.
    if (declaration->aspect_ratio > 0 &&
        layout_attach_element_config(layout_store_config(&context->aspect_ratio_configs, declaration->aspect_ratio),
                                    LAYOUT_CONFIG_ASPECT))
        layout_int32_array_add(&context->aspect_ratio_element_indexes, layout_element_index(context, element));
    // Starts as the declared id and may be replaced by the id that layout_apply_floating makes for
    // an anonymous float.
    LayoutElementId id = declaration->id;
    if (declaration->floating.attach_to != LAYOUT_ATTACH_TO_NONE)
        layout_apply_floating(context, element, declaration, &id);
    if (declaration->custom_data)
        layout_attach_element_config(layout_store_config(&context->custom_configs, declaration->custom_data),
                                    LAYOUT_CONFIG_CUSTOM);

    // A declared or generated id replaces the one the element already had, and the old one is
    // passed along to the map. With no new id, an existing id is kept and an anonymous one is
    // assigned only if the element has none.
    if (id.id != 0) {
        u32 previous = element->id;
        element->id = id.id;
        layout_add_hash_map_item(id, element, previous);
    } else if (element->id == 0) {
        layout_assign_anonymous_id(element);
    }

    // A clip that was not stored clips nothing, so it is neither pushed nor scrolled.
    if ((declaration->clip.horizontal || declaration->clip.vertical) &&
        layout_attach_element_config(layout_store_config(&context->clip_configs, declaration->clip),
                                    LAYOUT_CONFIG_CLIP)) {
        // Children opened from here on are clipped by this element, so the id pushed must be the
        // final one settled above.
        layout_int32_array_add(&context->open_clip_element_stack, (i32)element->id);
        layout_register_scroll_container(context, element);
    }
    const LayoutBorderWidth &border = declaration->border.width;
    if (border.left != 0 || border.right != 0 || border.top != 0 || border.bottom != 0 || border.between_children != 0)
        layout_attach_element_config(layout_store_config(&context->border_configs, declaration->border),
                                    LAYOUT_CONFIG_BORDER);
    element->pointer_mode = declaration->pointer_mode;
}

void layout_configure_open_element(LayoutElementDeclaration declaration)
{
    layout_apply_element_declaration(&declaration);
}

// ---------------------------------------------------------------------------------------------
// Measuring

LayoutDimensions layout_measure_slice(const LayoutString *text, i32 start, i32 length,
                                       LayoutTextElementConfig *config)
{
    // Stays zero when there is no measure function or the range falls outside the text, so callers
    // can add up results without checking for failure.
    LayoutDimensions out{};
    if (!layout_measure_text_function || length < 0 || start < 0 || start + length > text->length)
        return out;
    // The slice carries both its own start and the start of the whole text, so the callback can
    // see where the piece sits.
    LayoutStringSlice slice{length, text->chars + start, text->chars};
    LayoutDimensions *result =
        layout_measure_text_function(&out, &slice, config, layout_current_context->measure_text_user_data);
    // The callback may fill the output it was given and return it or return null, or it may return
    // a pointer to a result of its own.
    return result ? *result : out;
}

f32 layout_measure_ellipsis(LayoutTextElementConfig *config)
{
    // The literal takes three bytes in UTF-8, and sizeof also counts the terminator, hence the
    // minus one.
    LayoutString ellipsis{1, (i32)(sizeof(LAYOUT_ELLIPSIS) - 1), LAYOUT_ELLIPSIS};
    return layout_measure_slice(&ellipsis, 0, ellipsis.length, config).width;
}

static inline u64 layout_rotl17(u64 v)
{
    return (v << 17) | (v >> 47);
}

// Hashes the text in 16-byte blocks, with each 8-byte half feeding its own lane of four words, and
// folds the lanes into one value at the end. It is used for cache keys within the process.
u64 layout_hash_string_contents(const char *chars, i32 length)
{
    // The second lane starts from the same four words in another order: with equal starts,
    // any text whose 8-byte halves match would cancel to 0 and share one cache key.
    u64 a[2] = {0x6a09e667f3bcc908ull, 0x3c6ef372fe94f82bull};
    u64 b[2] = {0xbb67ae8584caa73bull, 0xa54ff53a5f1d36f1ull};
    u64 c[2] = {0x3c6ef372fe94f82bull, 0x6a09e667f3bcc908ull};
    u64 d[2] = {0xa54ff53a5f1d36f1ull, 0xbb67ae8584caa73bull};
    for (i32 at = 0; at < length; at += 16) {
        // The last block is padded with zeros, which also keeps the read inside the text. A length
        // of 20 gives one full block and one with 4 bytes of text and 12 zeros.
        u8 block[16] = {};
        i32 n = length - at < 16 ? length - at : 16;
        __builtin_memcpy(block, chars + at, (size_t)n);
        for (i32 lane = 0; lane < 2; lane++) {
            u64 m;
            __builtin_memcpy(&m, block + lane * 8, 8);
            // t is taken from the old a and b before either is overwritten, and the lines below
            // use the c and d just updated. Reordering them gives a different hash.
            u64 t = (m ^ a[lane]) + b[lane];
            c[lane] = d[lane] + c[lane];
            d[lane] = layout_rotl17(d[lane]) ^ c[lane];
            a[lane] = c[lane] + t;
            b[lane] = d[lane] + (layout_rotl17(b[lane]) ^ t);
        }
    }
    u64 r[2];
    for (i32 lane = 0; lane < 2; lane++) {
        u64 e = d[lane] + c[lane];
        u64 f = b[lane] + a[lane];
        r[lane] = (layout_rotl17(d[lane]) ^ e) + (layout_rotl17(b[lane]) ^ f) + (e + f);
    }
    return r[0] ^ r[1];
}

// One add, multiply and shift step that folds a value into a running hash, so the order of calls
// affects the result. From h = 0 and v = 1 it gives 1025 ^ 16 = 1041.
static inline u32 layout_mix(u32 h, u32 v)
{
    h = (h + v) * 1025;
    return h ^ (h >> 6);
}

// Builds the cache key from the text and the config fields that affect measuring. The lookup
// compares nothing but this key, so a new field that changes word widths or heights must be mixed
// in here. Fields such as wrap_mode stay out, letting the same text share an entry however it is
// wrapped.
static u32 layout_measure_key(const LayoutString *text, const LayoutTextElementConfig *config)
{
    u32 h;
    // Static text is identified by address and length, which avoids reading its characters. A
    // string flagged this way must therefore keep the same contents at that address while cached.
    if (text->is_statically_allocated) {
        h = (u32)(uintptr_t)text->chars * 1025;
        h ^= h >> 6;
        h = (h + (u32)text->length) * 1025;
        h ^= h >> 6;
    } else {
        // The remainder by 2^32 - 1 folds the high half into the low one instead of discarding it:
        // 0x0000000100000002 becomes 3.
        h = (u32)(layout_hash_string_contents(text->chars, text->length) % 0xFFFFFFFFull);
    }
    u32 bits;
    h = layout_mix(h, config->font_id);
    // Floats are mixed by bit pattern, so sizes that differ by less than one whole unit still get
    // separate keys.
    __builtin_memcpy(&bits, &config->font_size, 4);
    h = layout_mix(h, bits);
    __builtin_memcpy(&bits, &config->letter_spacing, 4);
    h = layout_mix(h, bits);
    __builtin_memcpy(&bits, &config->line_height, 4);
    h = layout_mix(h, bits);
    h = layout_mix(h, config->text_padding);
    h *= 9;
    h ^= h >> 11;
    h *= 32769;
    return h + 1;
}

// Drops every entry and word at once by resetting lengths and buckets. The epoch is raised so that
// an entry index saved in a text element's data can be recognised as belonging to an earlier
// cache.
static void layout_empty_measure_cache(LayoutContext *context)
{
    context->measure_cache_epoch++;
    // Slot 0 stays reserved, because index 0 in a bucket or chain means no entry.
    context->measure_text_hash_map_internal.length = context->measure_text_hash_map_internal.capacity > 0 ? 1 : 0;
    context->measure_text_hash_map_internal_free_list.length = 0;
    context->measured_words_free_list.length = 0;
    context->measured_words.length = 0;
    for (i32 i = 0; i < context->measure_text_hash_map.capacity; i++)
        context->measure_text_hash_map.items[i] = 0;
}

void layout_clear_text_measure_cache(void)
{
    LayoutContext *context = layout_current_context;
    if (!context)
        return;
    // A reset in the middle of measuring, for instance from the measure callback, would pull the
    // entry and words out from under layout_measure_words. It is noted instead and carried out by
    // the next lookup made outside a measurement.
    if (context->measuring_text) {
        context->measure_cache_reset_pending = 1;
        return;
    }
    context->measure_cache_reset_pending = 0;
    layout_empty_measure_cache(context);
}

// Stores a word in a freed slot if there is one, otherwise at the end, and links it after
// previous_word. Passing null starts a new chain. A null result means that nothing was stored or
// linked.
LayoutMeasuredWord *layout_add_measured_word(LayoutMeasuredWord word, LayoutMeasuredWord *previous_word)
{
    LayoutContext *context = layout_current_context;
    LayoutArray<LayoutMeasuredWord> *words = &context->measured_words;
    i32 index;
    if (context->measured_words_free_list.length > 0) {
        index = layout_int32_array_pop(&context->measured_words_free_list);
        if (!layout_check_index(index, words->length)) {
            layout_report_internal_error(context);
            return nullptr;
        }
        words->items[index] = word;
    } else {
        if (words->length >= words->capacity - 1) {
            // The flag limits the report to one while it stays set. The entry store uses the same
            // flag, so whichever store fills first is the one reported.
            if (!context->text_measurement_capacity_exceeded) {
                context->text_measurement_capacity_exceeded = 1;
                layout_report_error(context, LAYOUT_ERROR_WORD_CACHE_FULL, LAYOUT_TEXT_WORDS_EXCEEDED);
            }
            return nullptr;
        }
        index = words->length;
        layout_array_add(words, word);
    }
    if (previous_word)
        previous_word->next = index;
    return &words->items[index];
}

// Only the first W / 32 buckets are used; never fewer than one, never more than exist.
static i32 layout_measure_bucket_count(LayoutContext *context)
{
    // A capacity of 16384 words gives 512 buckets. The limit by map size is applied last, so a map
    // without storage yields 0, which layout_measure_text_cached treats as having no cache.
    i32 count = context->measured_words.capacity / 32;
    if (count < 1)
        count = 1;
    if (count > context->measure_text_hash_map.capacity)
        count = context->measure_text_hash_map.capacity;
    return count;
}

// Returns the entry's words and then its slot to the free lists. It does not touch the bucket
// chain, and it wipes next_index along with the rest, so the caller must read the next index first
// and relink the chain itself.
static void layout_evict_measure_entry(LayoutContext *context, i32 index)
{
    LayoutMeasureTextCacheItem *entry = &context->measure_text_hash_map_internal.items[index];
    i32 word = entry->measured_words_start_index;
    // The step limit ends the walk even if the links were to form a loop, since a chain cannot
    // hold more words than the store.
    for (i32 steps = 0; word != -1 && steps < context->measured_words.length; steps++) {
        if (!layout_check_index(word, context->measured_words.length))
            break;
        layout_int32_array_add(&context->measured_words_free_list, word);
        word = context->measured_words.items[word].next;
    }
    *entry = LayoutMeasureTextCacheItem{};
    layout_int32_array_add(&context->measure_text_hash_map_internal_free_list, index);
}

// Splits the text into words (at spaces, newlines and the places CJK text may break) and
// measures each; fills the entry. False when the word store ran out.
static bool layout_measure_words(LayoutContext *context, LayoutMeasureTextCacheItem *entry, const LayoutString *text,
                                 LayoutTextElementConfig *config)
{
    // The space is measured once per text and its width is added to each word that ends in one.
    LayoutString space{1, 1, LAYOUT_SPACE};
    f32 space_width = layout_measure_slice(&space, 0, 1, config).width;
    const char *chars = text->chars;
    i32 length = text->length;
    i32 word_start = 0;
    f32 line_width = 0, max_line_width = 0, min_width = 0, max_baseline = 0, max_below = 0;
    LayoutMeasuredWord *previous = nullptr;
    u32 previous_code_point = 0;

    // Measures a piece and keeps the running maxima. The space below the baseline is tracked apart
    // from the space above it, because the tallest piece need not reach furthest in both
    // directions.
    auto measure = [&](i32 start, i32 count) {
        LayoutDimensions d = layout_measure_slice(text, start, count, config);
        if (d.width > min_width)
            min_width = d.width;
        if (d.baseline > max_baseline)
            max_baseline = d.baseline;
        if (d.height - d.baseline > max_below)
            max_below = d.height - d.baseline;
        return d;
    };
    auto add = [&](i32 start, i32 count, f32 width) {
        LayoutMeasuredWord *word = layout_add_measured_word(LayoutMeasuredWord{start, count, width, -1}, previous);
        if (!word)
            return false;
        // The first stored word gives the entry its chain start; later words are reached through
        // next.
        if (!previous)
            entry->measured_words_start_index = (i32)(word - context->measured_words.items);
        previous = word;
        return true;
    };

    for (i32 i = 0; i < length; i++) {
        u8 byte = (u8)chars[i];
        // UTF-8 continuation bytes are skipped, so each character is handled once, at its lead
        // byte. For E2 80 A6 only E2 gets past this test.
        if ((byte & 0xC0) == 0x80)
            continue;
        u32 code_point = byte;
        if (byte >= 0x80)
            utf8_decode_one(chars, (u32)length, (u32)i, &code_point);
        // The first condition prevents an empty word when a break falls where a word has just
        // begun, such as right after a space.
        if (word_start < i && text_can_break_between(previous_code_point, code_point)) {
            LayoutDimensions d = measure(word_start, i - word_start);
            if (!add(word_start, i - word_start, d.width))
                return false;
            line_width += d.width;
            word_start = i;
        }
        if (byte == ' ') {
            LayoutDimensions d = measure(word_start, i - word_start);
            // The word owns its trailing space in both length and width, but the space was not
            // part of the measured piece, so it does not raise min_width. With breaks only at
            // spaces and newlines, "ab c\nd" is stored as (0,3), (3,1), (5,0) and (5,1), given as
            // start and length.
            if (!add(word_start, i - word_start + 1, d.width + space_width))
                return false;
            line_width += d.width + space_width;
            word_start = i + 1;
        } else if (byte == '\n') {
            LayoutDimensions d{};
            if (i > word_start) {
                d = measure(word_start, i - word_start);
                if (!add(word_start, i - word_start, d.width))
                    return false;
            }
            // A zero-length word marks the line break and starts just after it. It is added even
            // when the line is empty, so consecutive newlines each leave a marker.
            if (!add(i + 1, 0, 0))
                return false;
            // The last word's width is added here because line_width was not advanced for it. On
            // an empty line d is still zero.
            if (line_width + d.width > max_line_width)
                max_line_width = line_width + d.width;
            entry->contains_newlines = 1;
            line_width = 0;
            word_start = i + 1;
        }
        previous_code_point = code_point;
    }
    if (length - word_start > 0) {
        LayoutDimensions d = measure(word_start, length - word_start);
        if (!add(word_start, length - word_start, d.width))
            return false;
        line_width += d.width;
    }
    f32 widest = max_line_width > line_width ? max_line_width : line_width;
    // Letter spacing follows the last glyph as well, so one spacing is taken off the widest line.
    // The clamp below keeps an empty text from getting a negative width.
    f32 width = widest - config->letter_spacing;
    // The height covers one line even if the text has newlines. Pieces with baseline 12 of height
    // 16 and baseline 10 of height 17 give 12 + 7 = 19, more than either alone.
    entry->unwrapped_dimensions = {width > 0 ? width : 0, max_baseline + max_below, max_baseline};
    entry->min_width = min_width;
    return true;
}

// Looks the text up by key in its bucket chain and measures it on a miss. Entries too old to keep
// are evicted from the part of the chain that is walked, so upkeep is spread over lookups. On
// failure the zero default is returned, which lies outside the entry array.
LayoutMeasureTextCacheItem *layout_measure_text_cached(const LayoutString *text, LayoutTextElementConfig *config)
{
    LayoutContext *context = layout_current_context;
    if (!layout_measure_text_function) {
        if (!context->measure_function_missing) {
            context->measure_function_missing = 1;
            layout_report_error(context, LAYOUT_ERROR_MEASURE_FUNCTION_MISSING, LAYOUT_TEXT_MEASURE_MISSING);
        }
        return layout_zero_default<LayoutMeasureTextCacheItem>();
    }
    // A postponed reset is done before the bucket is read, while no measurement still holds entry
    // or word indexes.
    if (context->measure_cache_reset_pending && !context->measuring_text) {
        context->measure_cache_reset_pending = 0;
        layout_empty_measure_cache(context);
    }
    i32 bucket_count = layout_measure_bucket_count(context);
    if (bucket_count <= 0 || !text || text->length < 0 || (text->length > 0 && !text->chars))
        return layout_zero_default<LayoutMeasureTextCacheItem>();
    u32 id = layout_measure_key(text, config);
    i32 bucket = (i32)(id % (u32)bucket_count);
    LayoutArray<LayoutMeasureTextCacheItem> *entries = &context->measure_text_hash_map_internal;

    i32 index = context->measure_text_hash_map.items[bucket];
    // Trails the walk as the last entry kept, with 0 meaning that the bucket head itself must be
    // changed. Both unlinking and the final insertion depend on it.
    i32 last = 0;
    while (index != 0) {
        if (!layout_check_index(index, entries->length)) {
            layout_report_internal_error(context);
            return layout_zero_default<LayoutMeasureTextCacheItem>();
        }
        LayoutMeasureTextCacheItem *item = &entries->items[index];
        if (item->id == id) {
            // A hit renews the entry's age, which is what keeps text in use from being evicted.
            item->generation = context->generation;
            return item;
        }
        // Read before a possible eviction, which clears the link.
        i32 next = item->next_index;
        // At generation 10 an entry last used in 8 is kept and one last used in 7 is evicted.
        if (context->generation - item->generation < 3) {
            last = index;
        } else {
            layout_evict_measure_entry(context, index);
            if (last == 0)
                context->measure_text_hash_map.items[bucket] = next;
            else
                entries->items[last].next_index = next;
        }
        index = next;
    }

    i32 new_index;
    // Slots freed by the walk above can be reused at once, so a full store still accepts new text
    // when old entries shared its bucket.
    if (context->measure_text_hash_map_internal_free_list.length > 0) {
        new_index = layout_int32_array_pop(&context->measure_text_hash_map_internal_free_list);
    } else if (entries->length >= entries->capacity - 1) {
        if (!context->text_measurement_capacity_exceeded) {
            context->text_measurement_capacity_exceeded = 1;
            layout_report_error(context, LAYOUT_ERROR_CAPACITY_EXCEEDED, LAYOUT_TEXT_MEASURE_ENTRIES_EXCEEDED);
        }
        return layout_zero_default<LayoutMeasureTextCacheItem>();
    } else {
        new_index = entries->length++;
    }
    if (!layout_check_index(new_index, entries->length)) {
        layout_report_internal_error(context);
        return layout_zero_default<LayoutMeasureTextCacheItem>();
    }
    LayoutMeasureTextCacheItem *entry = &entries->items[new_index];
    *entry = LayoutMeasureTextCacheItem{};
    // -1 marks an empty word chain, which is how an entry for empty text stays.
    entry->measured_words_start_index = -1;
    entry->id = id;
    entry->generation = context->generation;

    // The earlier value is saved and restored, so a nested lookup made from the measure callback
    // does not clear the flag while the outer measurement is still running.
    u8 was_measuring = context->measuring_text;
    context->measuring_text = 1;
    bool ok = layout_measure_words(context, entry, text, config);
    context->measuring_text = was_measuring;
    if (!ok)
        return layout_zero_default<LayoutMeasureTextCacheItem>();
    // The entry joins the tail of the chain only after all its words are stored, so a lookup
    // cannot find one that is half filled.
    if (last == 0)
        context->measure_text_hash_map.items[bucket] = new_index;
    else
        entries->items[last].next_index = new_index;
    return entry;
}

// ---------------------------------------------------------------------------------------------
// Text elements

void layout_open_text_element(LayoutString text, LayoutTextElementConfig *config)
{
    LayoutContext *context = layout_current_context;
    if (!layout_element_room_left(context))
        return;
    if (!config)
        config = layout_zero_default<LayoutTextElementConfig>();
    // An unusable text is treated as empty, so the element still exists and takes its place among
    // its siblings.
    if (text.length < 0 || (text.length > 0 && !text.chars))
        text = LayoutString{};
    LayoutElement *parent = layout_get_open_layout_element();
    LayoutElement *element = layout_array_add(&context->layout_elements, LayoutElement{});
    if (!element)
        return;
    i32 index = context->layout_elements.length - 1;
    layout_int32_array_set(&context->layout_element_clip_element_ids, index, layout_open_clip_element_id(context));
    layout_int32_array_add(&context->layout_element_children_buffer, index);

    LayoutMeasureTextCacheItem *measured = layout_measure_text_cached(&text, config);
    // The id comes from the position among the parent's children, so child_count must not be
    // raised until the end of the function.
    LayoutElementId id = layout_hash_number(parent->child_count, parent->id);
    element->id = id.id;
    layout_add_hash_map_item(id, element, 0);

    LayoutDimensions unwrapped = measured->unwrapped_dimensions;
    f32 line_height = config->line_height > 0 ? config->line_height : unwrapped.height;
    element->dimensions = {unwrapped.width, line_height, 0};
    // Spreads the difference between line height and text height evenly above and below. A text of
    // height 16 with baseline 12 on a line of 24 gets its baseline at 12 + 4 = 16.
    element->baseline = unwrapped.baseline + (line_height - unwrapped.height) / 2;
    bool truncates = config->wrap_mode == LAYOUT_TEXT_TRUNCATE_END || config->wrap_mode == LAYOUT_TEXT_TRUNCATE_START;
    // Truncated text can shrink until only the ellipsis is left. Other text stops at its widest
    // word, measured without the trailing space.
    element->min_dimensions = {truncates ? layout_measure_ellipsis(config) : measured->min_width, line_height, 0};

    LayoutTextElementData data{};
    data.text = text;
    data.preferred_dimensions = unwrapped;
    data.element_index = index;
    data.contains_newlines = measured->contains_newlines;
    const LayoutArray<LayoutMeasureTextCacheItem> &entries = context->measure_text_hash_map_internal;
    uintptr_t first = (uintptr_t)entries.items, at = (uintptr_t)measured;
    // The failure default is not an element of the array, so the address range is tested before an
    // index is derived from the pointer.
    if (entries.items && at >= first && at < first + (uintptr_t)entries.length * sizeof(*measured))
        data.measure_entry = (i32)((at - first) / sizeof(*measured)); // 0 (never a real entry) otherwise
    // Saved next to the index, because after a cache reset the same index may refer to another
    // text's entry.
    data.measure_epoch = context->measure_cache_epoch;
    element->text_element_data = layout_array_add(&context->text_element_data, data);

    // The config pointer is stored as it is, so the caller's config must stay valid for as long as
    // the layout is used. If the list is full, the element is left without a text config.
    if (layout_store_config(&context->element_configs, LayoutElementConfig{LAYOUT_CONFIG_TEXT, config})) {
        element->element_configs = {1, &context->element_configs.items[context->element_configs.length - 1]};
        element->config_types = 1u << LAYOUT_CONFIG_TEXT;
    }
    element->layout_config = layout_zero_default<LayoutConfig>();
    element->pointer_mode = parent->pointer_mode;
    parent->child_count++;
}
