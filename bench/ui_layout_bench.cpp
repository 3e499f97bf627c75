// One frame of the layout engine on a HUD-sized tree, from begin layout to the returned
// commands: 25 panels of 20 rows, 2,025 elements in all (1,525 containers of fixed, fit, grow
// and percent sizing, 500 texts measured from a warm cache), every fifth panel a scroll
// container, every seventh floating, every third row rotated. Target: at most 0.5 ms.
#include "engine/ui/ui_layout.h"

#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

// Width is 8 per unit of length and the font size is ignored, so "Station 0 rain 0 mm", with 19
// characters, measures 152 by 16. The result goes into the caller's storage, whose pointer is
// returned.
static LayoutDimensions *measure(LayoutDimensions *out, LayoutStringSlice *text, LayoutTextElementConfig *, void *)
{
    *out = {8.0f * (f32)text->length, 16, 12};
    return out;
}

// The text elements are given pointers into these strings, so the list must be filled before a
// frame begins and left alone until it ends.
static std::vector<std::string> labels;

// Everything starts zeroed, so a feature the caller does not set stays at zero.
static LayoutElementDeclaration declaration(LayoutSizingAxis w, LayoutSizingAxis h, i32 direction)
{
    LayoutElementDeclaration d{};
    d.layout.sizing = {w, h};
    d.layout.layout_direction = direction;
    return d;
}

static void declare_frame()
{
    // Icons keep the address of this shape, so it is static and outlives the call. Its points are
    // the middles of the four sides of a unit square.
    static const LayoutClipShape diamond{4, {{0.5f, 0}, {1, 0.5f}, {0.5f, 1}, {0, 0.5f}}, {}, {}};
    LayoutTextElementConfig textConfig{};
    textConfig.text_color = {255, 255, 255, 255};
    textConfig.font_size = 16;
    // Each panel is one element plus 20 rows of four (row, icon, text and bar), which makes 81,
    // and 25 panels make 2,025.
    for (i32 p = 0; p < 25; p++) {
        LayoutElementDeclaration panel =
            declaration({0, 0, LAYOUT_SIZING_FIT}, {0, 0, LAYOUT_SIZING_FIT}, LAYOUT_TOP_TO_BOTTOM);
        char name[32];
        snprintf(name, sizeof name, "panel%d", p);
        // The id is hashed from the panel's number, so it differs between panels and is the same
        // in every frame.
        panel.id = layout_hash_string(LayoutString{0, (i32)strlen(name), name}, 0, 0);
        panel.layout.padding = {6, 6, 6, 6};
        panel.layout.child_gap = 2;
        panel.background_color = {20, 30, 40, 230};
        panel.corner_radius = {6, 6, 6, 6};
        panel.border = {{90, 90, 90, 255}, {1, 1, 1, 1, 0}, 0};
        // Panels 0, 5, 10, 15 and 20 swap their fit height for 240. Twenty rows of at least 16, 19
        // gaps of 2 and 12 of padding come to 370, so the content overflows and has to be clipped.
        if (p % 5 == 0) {
            panel.layout.sizing.height = {240, 240, LAYOUT_SIZING_FIXED};
            panel.clip.vertical = 1;
        }
        // This picks panels 3, 10, 17 and 24. Panel 10 is also a scroll container, so one panel
        // takes both paths.
        if (p % 7 == 3) {
            panel.floating.attach_to = LAYOUT_ATTACH_TO_ROOT;
            panel.floating.offset = {(f32)(p * 40), (f32)(p * 20)};
            panel.floating.z_index = (i16)p;
            panel.floating.constrain_to_layout = 1;
        }
        layout_open_element();
        layout_configure_open_element(panel);
        for (i32 r = 0; r < 20; r++) {
            LayoutElementDeclaration row =
                declaration({0, 0, LAYOUT_SIZING_GROW}, {0, 0, LAYOUT_SIZING_FIT}, LAYOUT_LEFT_TO_RIGHT);
            row.layout.child_gap = 4;
            row.layout.child_alignment.y = LAYOUT_ALIGN_Y_CENTER;
            // Rows 0, 3 and so on to 18 are turned by about five degrees. Scale has to be given as
            // well, because the declaration starts with zeros.
            if (r % 3 == 0) {
                row.transform_enabled = 1;
                row.scale = {1, 1};
                row.matrix = {0.996f, 0.087f, -0.087f, 0.996f};
            }
            layout_open_element();
            layout_configure_open_element(row);
            LayoutElementDeclaration icon =
                declaration({16, 16, LAYOUT_SIZING_FIXED}, {16, 16, LAYOUT_SIZING_FIXED}, LAYOUT_STACK);
            icon.background_color = {200, 120, 40, 255};
            if (r % 4 == 1)
                icon.clip_shape = &diamond;
            layout_open_element();
            layout_configure_open_element(icon);
            layout_close_element();
            const std::string &label = labels[(size_t)(p * 20 + r)];
            layout_open_text_element(LayoutString{0, (i32)label.size(), label.data()},
                                    layout_store_text_element_config(&textConfig));
            // Odd rows take 30 percent of the width, while even rows grow from a minimum of 0. The
            // first number is a fraction or a minimum depending on the sizing type.
            LayoutElementDeclaration bar = declaration({r % 2 ? 0.3f : 0.0f, 0, r % 2 ? LAYOUT_SIZING_PERCENT
                                                                                     : LAYOUT_SIZING_GROW},
                                                        {8, 8, LAYOUT_SIZING_FIXED}, LAYOUT_LEFT_TO_RIGHT);
            bar.background_color = {60, 160, 90, 255};
            layout_open_element();
            layout_configure_open_element(bar);
            layout_close_element();
            // This closes the row. The text element was opened without a matching close, so only
            // the icon, the bar and the row need one.
            layout_close_element();
        }
        layout_close_element();
    }
}

static void BM_LayoutFrame(benchmark::State &state)
{
    for (i32 i = 0; i < 500; i++)
        labels.push_back("Station " + std::to_string(i) + " rain " + std::to_string(i % 17) + " mm");
    // The limit has to be set before the memory size is asked for, since that size must cover it.
    // It leaves ample room above 2,025 elements.
    layout_set_max_element_count(8192);
    u32 size = layout_required_memory_size();
    // aligned_alloc wants a size that is a multiple of the alignment, so the size is rounded up:
    // 130 bytes would become 192.
    void *memory = aligned_alloc(64, (size + 63) / 64 * 64);
    LayoutArena arena = layout_create_arena_with_capacity_and_memory(size, memory);
    LayoutDimensions dims{1920, 1080, 0};
    LayoutContext *context = layout_initialize(&arena, &dims, nullptr);
    layout_set_measure_text_function(measure, nullptr);
    i64 commands = 0;
    // Three untimed frames fill the text cache, and the last one supplies the reported command
    // count.
    for (i32 warm = 0; warm < 3; warm++) {
        layout_set_pointer_state({400, 300}, false);
        layout_begin();
        declare_frame();
        commands = layout_end().length;
    }
    for (auto _ : state) {
        layout_begin();
        declare_frame();
        LayoutRenderCommandArray out = layout_end();
        benchmark::DoNotOptimize(out.internal_array);
    }
    state.counters["commands"] = (double)commands;
    (void)context;
    // The context was created in this memory, so it is detached before the memory is freed.
    layout_set_current_context(nullptr);
    free(memory);
}
BENCHMARK(BM_LayoutFrame)->Unit(benchmark::kMicrosecond);
