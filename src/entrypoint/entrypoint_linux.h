// entrypoint_linux.h: the process entry and the window side of the engine host on Linux:
// the effective app configuration, the working folder, console control, the SDL window and
// its placement file window.dat, the message pump and the main loop.
//
// Failures: a window that cannot be made ends the entry with 1 before the engine starts;
// a missing, short, long, foreign or implausible window.dat is ignored and the window opens
// at its default place; a stored place mostly off the displays is brought back on screen.
#pragma once

#include "app/app.h"
#include "lib/base.h"

struct SDL_Window;

// The app configuration after the command line and the defaults are applied.
struct JxEffectiveConfig {
    const char *name;
    u32 width, height; // device-independent pixels
    u32 vsync;
    f32 tick_ms;
    u32 kind;     // JxHeadlessKind
    u32 headless; // kind != 0
    u32 hidden;   // "--headless" with kind 0: the window is made but never shown
    u32 min_width, min_height; // device-independent pixels; 0: no bound
};

// From cfg and the kept command line (jx_set_args first).
JxEffectiveConfig jx_effective_config(const JxAppConfig *cfg);

// Names the calling (main) thread after the program file, the base name of program cut to the
// kernel's 15 bytes ("jx" when there is none): on Linux the main thread's name is the process's
// name in ps and top, where a player looks for the game by the name they started it by.
void jx_name_main_thread(const char *program);

// Microseconds a headless loop sleeps after a frame that took elapsed_ns; 0 when the frame
// took the whole tick or more.
u64 jx_tick_sleep_us(u64 elapsed_ns, f32 tick_ms);

// The window.dat record: the 44-byte placement (length must be 44), the window rectangle and
// the use-rectangle flag. Little-endian, 64 bytes.
struct JxWindowPlacement {
    u32 length;
    u32 flags;    // 2: restore to maximised
    u32 show_cmd; // 1 normal, 2 minimised, 3 maximised
    i32 min_x, min_y, max_x, max_y;
    i32 normal_left, normal_top, normal_right, normal_bottom;
    i32 rect_left, rect_top, rect_right, rect_bottom;
    u32 use_rect;
};
static_assert(sizeof(JxWindowPlacement) == 64, "window.dat is 64 bytes");

struct JxRect {
    i32 x, y, w, h;
};

enum {
    JX_WINDOW_MIN_SIZE = 160,
    JX_WINDOW_MAX_SIZE = 16384,
};

// Checks a read window.dat against the displays' usable bounds. 1 when it may be applied:
// out gets the rectangle to use and whether to show maximised; a minimised placement
// reopens normal (or maximised when it was to be restored so). A rectangle less than 3/4 on
// any display (moved off, larger than the display, or on one no longer connected) comes back
// fitted to a display and centred; without displays, or with a size no window can have, 0.
u32 jx_window_placement_check(const void *data, u64 size, const JxRect *displays,
                              u32 display_count, JxRect *out_rect, u32 *out_maximised);

// What window.dat keeps of the window between runs. A maximised or minimised window does not
// show its normal (restored) rectangle, so the rectangle is remembered whenever the window is
// seen shown normally. Moves and sizes arrive as a stream of events while the player drags: the
// file is written once the stream has been quiet for JX_PLACEMENT_SAVE_DELAY_NS.
struct JxPlacementTrack {
    JxRect normal;
    u32 has_normal;
    u32 maximised;   // shown maximised, or minimised from there
    u64 save_due_ns; // 0: no save pending
};
static const u64 JX_PLACEMENT_SAVE_DELAY_NS = 500000000ull;

// Takes the window's settled state: show 1 normal (rect becomes the normal rectangle), 2
// minimised, 3 maximised.
void jx_placement_settle(JxPlacementTrack *track, u32 show_cmd, JxRect rect);
// A move, size or state change at now_ns: the save falls due the delay after the last one.
void jx_placement_changed(JxPlacementTrack *track, u64 now_ns);
// 1 once when the pending save is due at now_ns.
u32 jx_placement_save_due(JxPlacementTrack *track, u64 now_ns);
// The window.dat record for a window now in show state show_cmd at rect: the normal rectangle
// is the remembered one (rect when none was seen yet).
JxWindowPlacement jx_placement_record(const JxPlacementTrack *track, u32 show_cmd, JxRect rect);

// The refresh rate of the window's display in hertz; 0 when unknown.
u32 jx_window_refresh_rate(void);

// 1 when a windowed run has a display to open: DISPLAY or WAYLAND_DISPLAY is set and not
// empty, or SDL_VIDEODRIVER picks SDL's driver by hand (SDL then answers for itself).
u32 jx_display_named(const char *display, const char *wayland_display, const char *video_driver);
// Makes the main window, hidden; null after an ERROR line. Without a display, or with one that
// cannot be reached, that line says so and what to do instead.
SDL_Window *jx_window_create(u32 width, u32 height);
// The path of window.dat into buffer (512 bytes); "window.dat" when the data folder fails.
const char *jx_window_dat_path(char *buffer);
// Replaces the file at path with the record through "<path>.tmp" and a rename, so a write that
// fails (a full disk) leaves the previous record whole. 1 on success; 0 on failure (the first
// failure of a run says so).
u32 jx_window_dat_write(const char *path, const JxWindowPlacement *p);
// Writes window.dat from the window's current placement as the window system reports it. The
// write's success; 0 without writing once the run keeps no placement.
u32 jx_window_save_placement(SDL_Window *window);
// Whether this run writes window.dat (1 until told otherwise). A game that does not own its save
// folder (a second game on the same career, a run that saves nothing) passes 0 before its first
// frame; the placement read at start-up still applies.
void jx_window_keep_placement(u32 keep);
// The main loop's turn: writes window.dat when a move or size has settled (a shown window only).
void jx_window_placement_tick(u64 now_ns);
// At shutdown: saves the placement of a shown window.
void jx_window_shutdown(void);
// Drains every queued window event into the frame input; returns at once after a quit.
void jx_pump_messages(void);
// Applies one window event: keys, mouse buttons with their places, wheel and text go into the
// frame input (every press counted, repeats dropped, text whole), window events to the run
// state. A pointer event's place, relative to the window, becomes the frame's cursor while the
// app is active. Returns 0 for a quit, after which the pump stops draining.
u32 jx_window_event(const union SDL_Event *event);
// The window side's device pixel ratio and hidden flag, as the entry set them (tests).
void jx_window_set_state(SDL_Window *window, f32 device_dpr, u32 hidden);
// Re-reads the window's size and pixel ratio and applies them to the engine.
void jx_window_on_size(SDL_Window *window);

// The mouse cursor over the client area: 0 arrow, 1 I-beam, 2 hand, 3 size north-south,
// 4 size west-east, 5 size north-east/south-west, 6 size north-west/south-east, 7 size all,
// 8 not allowed, 9 cross; other values change nothing.
void jx_window_set_cursor(u32 shape);

// What the UI needs to know of the window's frame.
struct JxWindowChrome {
    u32 window_mode;       // 0: the system draws the frame
    u32 engine_title_bar;  // 0
    f32 caption_height;    // device-independent pixels; 0 without a window
    f32 reserved[4];
    u32 minimize_shown;    // 1
    u32 maximize_shown;    // 1
    u32 no_buttons;        // 0
    u32 maximised;
    u32 full_screen;       // 0
    u32 app_active;
    const char *title;
};
JxWindowChrome *jx_window_chrome(JxWindowChrome *out);

// A title-bar hit rectangle; hit 1 caption, 2 minimise, 3 maximise, 4 close.
struct JxTitleBarRect {
    f32 x, y, width, height;
    u32 hit;
};
static_assert(sizeof(JxTitleBarRect) == 20, "title-bar rectangles are 20 bytes");
// Keeps up to 32 rectangles; nothing without a window.
void jx_window_set_title_bar_rects(const JxTitleBarRect *items, u32 count);

// The whole life of the process: start-up, main loop, shutdown. Returns only for --help (0,
// after the usage text on standard output, before any window or engine start) and on the early
// failures (the result is then the process's exit code); every other path ends the process.
i32 jx_main(i32 argc, char **argv);
