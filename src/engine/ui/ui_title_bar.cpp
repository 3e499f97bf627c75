// ui_title_bar.cpp: the engine-drawn title bar and its hit rectangles.
#include "engine/ui/ui_title_bar.h"

#include "engine/ui/ui_system.h"
#include "entrypoint/entrypoint_linux.h"
#include "lib/thread_context.h"

#include <string.h>

// Draws the window's title bar as layout elements and hands the window the rectangles that match
// it. ui_window_title_bar runs declare_bar and then set_hit_rects on the same chrome record, and
// nothing here is kept between calls. The two place the buttons separately: the bar lets a growing
// title push them to the right edge, the rectangles are computed back from the window width. A
// change to button order, width or visibility must therefore be made in both.
static const f32 k_bar_z = 32000;
static const f32 k_title_size = 14;
static const u32 k_attach_center = 4; // centre column, centre row

static const UIColor k_bar_active{32, 32, 34, 255};
static const UIColor k_bar_inactive{44, 44, 46, 255};
static const UIColor k_ink_active{232, 232, 235, 255};
static const UIColor k_ink_inactive{150, 150, 155, 255};
static const UIColor k_button_hover{255, 255, 255, 24};
static const UIColor k_close_hover{196, 43, 28, 255};
static const UIColor k_white{255, 255, 255, 255};
static const UIColor k_none{0, 0, 0, 0};

// Stored as the last field of each JxTitleBarRect, so the numbers are shared with the code that
// receives the rectangles.
enum : u32 { HIT_CAPTION = 1, HIT_MINIMIZE = 2, HIT_MAXIMIZE = 3, HIT_CLOSE = 4 };

static LayoutElementId named(const char *literal, i32 length)
{
    // Equal literals hash to equal ids, which lets a button be asked for hover by name before it
    // is opened.
    return layout_hash_string(LayoutString{1, length, literal}, 0, 0);
}
// sizeof counts the terminating zero, hence the - 1: "JxWindowClose" gives 14 - 1 = 13. Pass a
// literal only; a pointer would yield the pointer's size.
#define UI_NAMED(literal) named(literal, (i32)sizeof(literal) - 1)

static UISizingAxis fixed(f32 size) { return UISizingAxis{size, size, LAYOUT_SIZING_FIXED}; }

void ui_title_bar_glyph(LayoutElementId id, f32 width, f32 height, f32 offset_x, f32 offset_y,
                        f32 rotation, UIColor fill, UIColor border)
{
    UIElementDesc d{};
    d.id = id;
    d.width = fixed(width);
    d.height = fixed(height);
    d.floating_offset[0] = offset_x;
    d.floating_offset[1] = offset_y;
    // Floating parts take no room in the button's row, so the two parts of an icon can overlap
    // around one centre.
    d.floating.attach_to = LAYOUT_ATTACH_TO_PARENT;
    d.floating.attach_element = k_attach_center;
    d.floating.attach_parent = k_attach_center;
    // The pointer passes through the icon, so the button beneath it still counts as hovered.
    d.floating.pointer_capture = LAYOUT_POINTER_PASSTHROUGH;
    d.background = fill;
    if (border.a > 0) {
        d.border_color = border;
        d.border_width = LayoutBorderWidth{1, 1, 1, 1, 0};
    }
    if (rotation != 0) {
        d.transform.enabled = 1;
        d.transform.rotation = rotation;
    }
    layout_open_element();
    ui_configure_element(&d);
    layout_close_element();
}

// Opens a 46 x H button box; the caller declares its icon and closes it.
static void open_button(LayoutElementId id, f32 height, UIColor hover)
{
    UIElementDesc d{};
    d.id = id;
    d.width = fixed(UI_TITLE_BUTTON_WIDTH);
    d.height = fixed(height);
    // Looked up by id because the element is not open yet at this point.
    d.background = layout_pointer_over(id) ? hover : k_none;
    layout_open_element();
    ui_configure_element(&d);
}

static void declare_bar(UISystem *ui, const JxWindowChrome *chrome)
{
    f32 w = (f32)ui->width, h = chrome->caption_height;
    bool active = chrome->app_active != 0;
    UIColor bar = active ? k_bar_active : k_bar_inactive;
    UIColor ink = active ? k_ink_active : k_ink_inactive;
    f32 left_inset = chrome->reserved[0], left_reserved = chrome->reserved[1];

    UIElementDesc d{};
    d.id = UI_NAMED("JxWindowTitleBar");
    d.floating.attach_to = LAYOUT_ATTACH_TO_ROOT;
    d.floating.z_index = (i16)k_bar_z;
    d.width = fixed(w);
    d.height = fixed(h);
    d.direction = LAYOUT_LEFT_TO_RIGHT;
    d.align_y = LAYOUT_ALIGN_Y_CENTER;
    // The left inset counts only when space is reserved on the left: reserved 70 and inset 8 start
    // the title at 70 + 8 + 12 = 90, otherwise it starts at 16.
    d.padding.left = left_reserved > 0 ? left_reserved + left_inset + 12 : 16;
    d.background = bar;
    layout_open_element();
    ui_configure_element(&d);

    UIElementDesc title{};
    // The title takes all the width left over, which keeps the buttons against the right edge.
    title.width = UISizingAxis{0, 0, LAYOUT_SIZING_GROW};
    title.height = fixed(h);
    title.align_y = LAYOUT_ALIGN_Y_CENTER;
    layout_open_element();
    ui_configure_element(&title);
    UITextDesc text{};
    text.size = k_title_size;
    text.color = ink;
    const char *name = chrome->title ? chrome->title : "";
    ui_text_element(String{name, (u32)strlen(name)}, &text);
    layout_close_element();

    if (!chrome->no_buttons) {
        if (chrome->minimize_shown) {
            open_button(UI_NAMED("JxWindowMinimize"), h, k_button_hover);
            ui_title_bar_glyph(UI_NAMED("JxWindowMinimizeGlyph"), 10, 1, 0, 0, 0, ink, k_none);
            layout_close_element();
        }
        if (chrome->maximize_shown) {
            open_button(UI_NAMED("JxWindowMaximize"), h, k_button_hover);
            if (chrome->maximised) {
                ui_title_bar_glyph(UI_NAMED("JxWindowRestoreBack"), 8, 8, 2, -2, 0, k_none, ink);
                // Filled with the bar colour and declared second, so it hides the part of the back
                // square that it overlaps.
                ui_title_bar_glyph(UI_NAMED("JxWindowRestoreFront"), 8, 8, -1, 1, 0, bar, ink);
            } else {
                ui_title_bar_glyph(UI_NAMED("JxWindowMaximizeGlyph"), 10, 10, 0, 0, 0, k_none, ink);
            }
            layout_close_element();
        }
        LayoutElementId close = UI_NAMED("JxWindowClose");
        UIColor close_ink = layout_pointer_over(close) ? k_white : ink;
        open_button(close, h, k_close_hover);
        // Two 14 x 1 strips turned 45 degrees each way form the cross; each spans about 14 x 0.707
        // = 9.9 units, close to the 10 of the other icons.
        ui_title_bar_glyph(UI_NAMED("JxWindowCloseA"), 14, 1, 0, 0, 45, close_ink, k_none);
        ui_title_bar_glyph(UI_NAMED("JxWindowCloseB"), 14, 1, 0, 0, -45, close_ink, k_none);
        layout_close_element();
    }
    layout_close_element();
}

static void set_hit_rects(UISystem *ui, const JxWindowChrome *chrome)
{
    f32 w = (f32)ui->width, h = chrome->caption_height;
    TempScope scope = temp_scope_begin(scratch_arena(nullptr));
    // Room for the caption and three buttons, the most that can be written below. The array lasts
    // only until temp_scope_end, so the rectangles must be handed over before that.
    JxTitleBarRect *rects = (JxTitleBarRect *)arena_alloc(scope.arena, 4 * sizeof(JxTitleBarRect), 8, 1);
    u32 n = 0;
    // Spans the full width, so the button rectangles added after it overlap it.
    rects[n++] = JxTitleBarRect{0, 0, w, h, HIT_CAPTION};
    if (!chrome->no_buttons) {
        u32 shown = 1 + (chrome->minimize_shown ? 1 : 0) + (chrome->maximize_shown ? 1 : 0);
        // Close is counted even when the other two are hidden. At width 1280 with minimize hidden,
        // shown is 2 and x starts at 1280 - 92 = 1188: maximize sits there and close at 1234.
        f32 x = w - (f32)(shown * UI_TITLE_BUTTON_WIDTH);
        const f32 bw = UI_TITLE_BUTTON_WIDTH;
        if (chrome->minimize_shown) {
            rects[n++] = JxTitleBarRect{x, 0, bw, h, HIT_MINIMIZE};
            x += bw;
        }
        if (chrome->maximize_shown) {
            rects[n++] = JxTitleBarRect{x, 0, bw, h, HIT_MAXIMIZE};
            x += bw;
        }
        rects[n++] = JxTitleBarRect{x, 0, bw, h, HIT_CLOSE};
    }
    jx_window_set_title_bar_rects(rects, n);
    temp_scope_end(scope);
}

void ui_window_title_bar(UISystem *ui, const JxWindowChrome *chrome)
{
    if (!ui || !ui->initialised || !chrome) return;
    declare_bar(ui, chrome);
    set_hit_rects(ui, chrome);
}
