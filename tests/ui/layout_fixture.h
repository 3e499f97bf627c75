// layout_fixture.h: a layout context in its own memory, an error handler that keeps every
// report, and a fake measure function with exact sizes: each byte advances the font size
// (10 when unset), a line is twice the size high with its baseline at 1.5 times the size.
#pragma once

#include "engine/ui/ui_layout_internal.h"
#include "support/layout_dump.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

struct LayoutError {
    i32 type;
    std::string text;
    u32 element_id;
    u32 previousId;
};

struct LayoutRecorder {
    std::vector<LayoutError> errors;
    std::vector<std::string> measured; // every slice the measure function saw
    void (*onMeasure)(void) = nullptr; // runs inside the measure callback

    i32 count(i32 type) const
    {
        i32 n = 0;
        for (const LayoutError &e : errors)
            n += e.type == type;
        return n;
    }
    // Reports whose text contains part (kinds such as the capacity error have several texts).
    i32 countText(const char *part) const
    {
        i32 n = 0;
        for (const LayoutError &e : errors)
            n += e.text.find(part) != std::string::npos;
        return n;
    }
};

inline LayoutRecorder &layout_recorder()
{
    static LayoutRecorder recorder;
    return recorder;
}

inline void layout_record_error(LayoutErrorData *error)
{
    layout_recorder().errors.push_back({error->error_type,
                                        std::string(error->error_text.chars, (size_t)error->error_text.length),
                                        error->element_id.id, error->previous_element_id.id});
}

inline LayoutDimensions *layout_fake_measure(LayoutDimensions *out, LayoutStringSlice *text,
                                              LayoutTextElementConfig *config, void *)
{
    f32 size = config && config->font_size > 0 ? config->font_size : 10;
    layout_recorder().measured.push_back(std::string(text->chars, (size_t)text->length));
    if (layout_recorder().onMeasure)
        layout_recorder().onMeasure();
    *out = {size * (f32)text->length, size * 2, size * 1.5f};
    return out;
}

class LayoutFixture : public testing::Test {
  protected:
    void SetUp() override { init(LAYOUT_DEFAULT_MAX_ELEMENT_COUNT); }
    void TearDown() override { release(); }

    // A fresh context with n elements (and 2n words, or the given count) over width x height.
    void init(i32 n, f32 width = 800, f32 height = 600, i32 words = 0)
    {
        release();
        layout_recorder() = LayoutRecorder{};
        layout_set_current_context(nullptr);
        layout_set_max_element_count(n);
        if (words > 0)
            layout_set_max_measure_text_cache_word_count(words);
        size = layout_required_memory_size();
        memory = aligned_alloc(64, (size + 63) / 64 * 64);
        LayoutArena arena = layout_create_arena_with_capacity_and_memory(size, memory);
        LayoutDimensions dims{width, height, 0};
        LayoutErrorHandler handler{layout_record_error, nullptr};
        context = layout_initialize(&arena, &dims, &handler);
        layout_set_measure_text_function(layout_fake_measure, nullptr);
    }

    void release()
    {
        layout_set_current_context(nullptr);
        layout_set_max_element_count(LAYOUT_DEFAULT_MAX_ELEMENT_COUNT);
        layout_set_measure_text_function(nullptr, nullptr);
        free(memory);
        memory = nullptr;
        context = nullptr;
    }

    LayoutRecorder &rec() { return layout_recorder(); }

    static LayoutSizingAxis fixed(f32 v) { return {v, v, LAYOUT_SIZING_FIXED}; }
    static LayoutSizingAxis grow(f32 max = 0) { return {0, max, LAYOUT_SIZING_GROW}; }
    static LayoutSizingAxis fit(f32 min = 0, f32 max = 0) { return {min, max, LAYOUT_SIZING_FIT}; }
    static LayoutSizingAxis percent(f32 p) { return {p, 0, LAYOUT_SIZING_PERCENT}; }

    static LayoutElementDeclaration box(LayoutSizingAxis w, LayoutSizingAxis h, i32 direction = LAYOUT_LEFT_TO_RIGHT)
    {
        LayoutElementDeclaration d{};
        d.layout.sizing = {w, h};
        d.layout.layout_direction = direction;
        return d;
    }
    static LayoutElementDeclaration named(const char *name, LayoutElementDeclaration d)
    {
        d.id = layout_hash_string(LayoutString{1, (i32)strlen(name), name}, 0, 0);
        return d;
    }
    static LayoutElementId id(const char *name)
    {
        return layout_hash_string(LayoutString{1, (i32)strlen(name), name}, 0, 0);
    }

    // Opens and configures an element; close() closes it.
    static void open(const LayoutElementDeclaration &d)
    {
        layout_open_element();
        layout_configure_open_element(d);
    }
    static void close() { layout_close_element(); }
    static void leaf(const LayoutElementDeclaration &d)
    {
        open(d);
        close();
    }
    static void text(const char *s, LayoutTextElementConfig config = {})
    {
        layout_open_text_element(LayoutString{0, (i32)strlen(s), s}, layout_store_text_element_config(&config));
    }

    LayoutElement *element(i32 index) { return &context->layout_elements.items[index]; }
    LayoutBoundingBox boxOf(const char *name) { return layout_get_element_data(id(name)).bounding_box; }

    std::vector<std::string> end() { return layout_dump(commands = layout_end()); }

    LayoutContext *context = nullptr;
    LayoutRenderCommandArray commands{};
    void *memory = nullptr;
    u32 size = 0;
};

// Compares two boxes with a tolerance fit for sums of small floats.
#define EXPECT_BOX(b, X, Y, W, H)              \
    do {                                       \
        LayoutBoundingBox b_ = (b);           \
        EXPECT_NEAR(b_.x, (X), 1e-3);          \
        EXPECT_NEAR(b_.y, (Y), 1e-3);          \
        EXPECT_NEAR(b_.width, (W), 1e-3);      \
        EXPECT_NEAR(b_.height, (H), 1e-3);     \
    } while (0)
