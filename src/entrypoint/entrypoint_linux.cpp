#include "entrypoint/entrypoint_linux.h"

#include "engine/input.h"
#include "engine/xr/xr.h"
#include "entrypoint/jx_engine.h"
#include "entrypoint/gamepad.h"
#include "entrypoint/keyboard.h"
#include "lib/fmt.h"
#include "lib/memory.h"
#include "lib/utf.h"
#include "os/os_user_files.h"
#include "os/os_file.h"
#include "os/os_init.h"
#include "os/os_log.h"
#include "os/os_memory.h"
#include "os/os_time.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <pthread.h>
#include <sys/stat.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static const u32 JX_DEFAULT_WIDTH = 1280;
static const u32 JX_DEFAULT_HEIGHT = 720;
static const u32 JX_THREAD_ARENA_RESERVE = 0x20000000u;
static const u32 JX_TITLE_BAR_RECTS = 32;
static const u32 JX_TITLE_BAR_RECT_BYTES = 20;
static const u32 JX_PLACEMENT_LENGTH = 44;
static const u32 JX_SHOW_MINIMISED = 2;
static const u32 JX_SHOW_MAXIMISED = 3;
static const u32 JX_RESTORE_TO_MAXIMISED = 2;
// A stored window at least this share (3/4) on a display opens where it was.
static const i64 JX_ON_SCREEN_SHARE = 3;
static const i64 JX_ON_SCREEN_SHARE_OF = 4;

static const u64 JX_DROP_ARENA_RESERVE = 16ull << 20;
static const u64 JX_DROP_ARENA_COMMIT = 64ull << 10;
// Room kept free in the drop arena beyond what the kept paths and their arrays need (the
// arrays' alignment, the arena's own bookkeeping).
static const u64 JX_DROP_ARENA_SLACK = 1ull << 20;

// One dropped path that exists, in the drop arena.
struct JxDroppedFile {
    JxDroppedFile *next;
    const char *path;
    u64 size;
    u32 is_folder;
};

struct JxWindowHost {
    JxEffectiveConfig config;
    SDL_Window *window;
    f32 device_dpr;
    void *title_bar_rects;
    u32 title_bar_count;
    const char *record_path;
    const char *replay_path;
    u32 replay_then_quit;
    u32 screenshot_request[2];
    JxPlacementTrack placement;
    u32 placement_unsaved; // 1: this run leaves window.dat alone
    // The pointer over the client area as the last pointer event placed it.
    f32 pointer_x, pointer_y;
    // The drop being received: its arena and its files, newest first.
    Arena *drop_arena;
    JxDroppedFile *drop_files;
    u32 drop_count;
    u32 drop_skipped;
};

static JxWindowHost g_win;

// ---- Configuration -------------------------------------------------------------------------

JxEffectiveConfig jx_effective_config(const JxAppConfig *cfg)
{
    JxEffectiveConfig ec = {};
    ec.kind = cfg->headless;
    if (cfg->headless_switch && jx_has_arg(cfg->headless_switch)) ec.kind = JX_HEADLESS_NO_GPU;
    else if (jx_has_arg("--headless") && ec.kind == JX_HEADLESS_NONE) ec.hidden = 1;
    ec.headless = ec.kind != JX_HEADLESS_NONE;
    ec.name = cfg->name ? cfg->name : "JX";
    ec.width = cfg->width > 0 ? (u32)cfg->width : JX_DEFAULT_WIDTH;
    ec.height = cfg->height > 0 ? (u32)cfg->height : JX_DEFAULT_HEIGHT;
    ec.vsync = cfg->vsync == 0 || cfg->vsync == 1 ? 1u : 0u;
    ec.tick_ms = cfg->tick_ms != 0.0f ? cfg->tick_ms : ec.headless ? 100.0f : 16.667f;
    ec.min_width = cfg->min_width > 0 ? (u32)cfg->min_width : 0;
    ec.min_height = cfg->min_height > 0 ? (u32)cfg->min_height : 0;
    return ec;
}

u64 jx_tick_sleep_us(u64 elapsed_ns, f32 tick_ms)
{
    u64 elapsed_ms = elapsed_ns / 1000000ull;
    if (!(tick_ms > 0.0f) || (f32)elapsed_ms >= tick_ms) return 0;
    return (u64)((tick_ms - (f32)elapsed_ms) * 1000.0f);
}

// ---- window.dat ----------------------------------------------------------------------------

// The area two rectangles share; 0 when they do not meet.
static i64 span_overlap(i64 a0, i64 a1, i64 b0, i64 b1)
{
    i64 lo = a0 > b0 ? a0 : b0, hi = a1 < b1 ? a1 : b1;
    return hi > lo ? hi - lo : 0;
}

static i64 rect_overlap(const JxRect &a, const JxRect &b)
{
    return span_overlap(a.x, (i64)a.x + a.w, b.x, (i64)b.x + b.w) *
           span_overlap(a.y, (i64)a.y + a.h, b.y, (i64)b.y + b.h);
}

// Where a stored window opens. One that lies mostly on a display opens where the player left it;
// one larger than its display, mostly off every display, or on a display that is gone would hide
// part of the game with no way back for a player without a window manager's help: it is fitted
// to its display (the first one when it meets none) and centred there. count > 0.
static JxRect rect_on_screen(JxRect r, const JxRect *displays, u32 count)
{
    u32 best = 0;
    i64 best_area = -1;
    for (u32 i = 0; i < count; ++i) {
        i64 area = rect_overlap(r, displays[i]);
        if (area > best_area) {
            best = i;
            best_area = area;
        }
    }
    const JxRect &d = displays[best];
    bool fits = r.w <= d.w && r.h <= d.h;
    if (fits && best_area * JX_ON_SCREEN_SHARE_OF >= (i64)r.w * r.h * JX_ON_SCREEN_SHARE) return r;
    JxRect out = r;
    if (out.w > d.w) out.w = d.w;
    if (out.h > d.h) out.h = d.h;
    out.x = (i32)(d.x + ((i64)d.w - out.w) / 2);
    out.y = (i32)(d.y + ((i64)d.h - out.h) / 2);
    return out;
}

u32 jx_window_placement_check(const void *data, u64 size, const JxRect *displays,
                              u32 display_count, JxRect *out_rect, u32 *out_maximised)
{
    JxWindowPlacement p;
    if (!data || size != sizeof p) return 0;
    memcpy(&p, data, sizeof p);
    if (p.length != JX_PLACEMENT_LENGTH) return 0;
    i64 left = p.use_rect ? p.rect_left : p.normal_left;
    i64 top = p.use_rect ? p.rect_top : p.normal_top;
    i64 w = (i64)(p.use_rect ? p.rect_right : p.normal_right) - left;
    i64 h = (i64)(p.use_rect ? p.rect_bottom : p.normal_bottom) - top;
    // A stored size the swapchain could not take is no window the player made: open at the
    // default place instead, as without displays to place it on.
    if (w < JX_WINDOW_MIN_SIZE || w > JX_WINDOW_MAX_SIZE || h < JX_WINDOW_MIN_SIZE ||
        h > JX_WINDOW_MAX_SIZE || display_count == 0 || !displays)
        return 0;
    *out_rect = rect_on_screen(JxRect{(i32)left, (i32)top, (i32)w, (i32)h}, displays, display_count);
    u32 maximised = p.show_cmd == JX_SHOW_MAXIMISED;
    // A window saved minimised reopens where the player can see it.
    if (p.show_cmd == JX_SHOW_MINIMISED) maximised = (p.flags & JX_RESTORE_TO_MAXIMISED) != 0;
    *out_maximised = !p.use_rect && maximised;
    return 1;
}

u32 jx_window_dat_write(const char *path, const JxWindowPlacement *p)
{
    // Written beside it and renamed over it: a disk that fills mid-write leaves the old place.
    // A window.dat reached through a link is written into the link's file, as before.
    char target[1024], tmp[1040];
    if (!os_save_target(path, target, sizeof target)) cstr_copy(target, path, sizeof target);
    u32 cut = 0;
    fmt_format(tmp, sizeof tmp, "%.tmp", fmt_args((const char *)target).args(), &cut);
    if (!cut && os_write_temp_file(tmp, p, sizeof *p) && os_move_file(tmp, target)) return 1;
    if (!cut) os_delete_file(tmp);
    // Saved at every settled move: said once, not at each.
    static u32 told;
    if (!told) JX_LOG_WARN("entrypoint", "could not replace % (the window's place is not kept)", path);
    told = 1;
    return 0;
}

const char *jx_window_dat_path(char *buffer)
{
    u32 n = os_app_data_dir(nullptr, buffer, 512);
    if (n == 0 || n + sizeof "/window.dat" > 512) return "window.dat";
    memcpy(buffer + n, "/window.dat", sizeof "/window.dat");
    return buffer;
}

void jx_placement_settle(JxPlacementTrack *t, u32 show_cmd, JxRect rect)
{
    if (show_cmd == JX_SHOW_MINIMISED) return;
    t->maximised = show_cmd == JX_SHOW_MAXIMISED;
    if (t->maximised) return;
    t->normal = rect;
    t->has_normal = 1;
}

void jx_placement_changed(JxPlacementTrack *t, u64 now_ns)
{
    // Never 0, which means nothing pending.
    t->save_due_ns = now_ns + JX_PLACEMENT_SAVE_DELAY_NS;
}

u32 jx_placement_save_due(JxPlacementTrack *t, u64 now_ns)
{
    if (!t->save_due_ns || now_ns < t->save_due_ns) return 0;
    t->save_due_ns = 0;
    return 1;
}

JxWindowPlacement jx_placement_record(const JxPlacementTrack *t, u32 show_cmd, JxRect rect)
{
    JxWindowPlacement p = {};
    p.length = JX_PLACEMENT_LENGTH;
    p.show_cmd = show_cmd;
    if (show_cmd == JX_SHOW_MINIMISED && t->maximised) p.flags = JX_RESTORE_TO_MAXIMISED;
    const JxRect n = t->has_normal ? t->normal : rect;
    p.normal_left = n.x;
    p.normal_top = n.y;
    p.normal_right = n.x + n.w;
    p.normal_bottom = n.y + n.h;
    return p;
}

// The client area's place and size on the screen as the window system reports them now. SDL's
// own copy of the position follows the moves it is told of, and on X it misses a first move to
// 0,0 (the place it starts comparing from), so X is asked itself.
static JxRect window_rect(SDL_Window *window)
{
    JxRect r = {};
    SDL_GetWindowPosition(window, &r.x, &r.y);
    SDL_GetWindowSize(window, &r.w, &r.h);
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return r;
    XWindowAttributes at;
    ::Window child;
    int x = 0, y = 0;
    Display *display = info.info.x11.display;
    ::Window xwindow = info.info.x11.window;
    if (!XGetWindowAttributes(display, xwindow, &at) ||
        !XTranslateCoordinates(display, xwindow, at.root, 0, 0, &x, &y, &child))
        return r;
    return JxRect{x, y, at.width, at.height};
}

static u32 show_state(SDL_Window *window, JxRect *rect)
{
    u32 flags = SDL_GetWindowFlags(window);
    *rect = window_rect(window);
    return flags & SDL_WINDOW_MINIMIZED ? JX_SHOW_MINIMISED : flags & SDL_WINDOW_MAXIMIZED ? JX_SHOW_MAXIMISED : 1u;
}

// Read only once the window has settled: while a window manager maximises, the new size can
// arrive before the maximised state, and would be taken for the normal rectangle.
static u32 settle_placement(SDL_Window *window, JxRect *rect)
{
    u32 show = show_state(window, rect);
    jx_placement_settle(&g_win.placement, show, *rect);
    return show;
}

u32 jx_window_save_placement(SDL_Window *window)
{
    if (!window || g_win.placement_unsaved) return 0;
    JxRect rect;
    u32 show = settle_placement(window, &rect);
    JxWindowPlacement p = jx_placement_record(&g_win.placement, show, rect);
    g_win.placement.save_due_ns = 0;
    char buffer[512];
    return jx_window_dat_write(jx_window_dat_path(buffer), &p);
}

void jx_window_keep_placement(u32 keep) { g_win.placement_unsaved = keep ? 0u : 1u; }

void jx_window_placement_tick(u64 now_ns)
{
    if (!g_win.window || g_win.config.hidden) return;
    if (jx_placement_save_due(&g_win.placement, now_ns)) jx_window_save_placement(g_win.window);
}

// Applies a stored placement; 1 when one was applied (the window is then shown).
static u32 restore_placement(SDL_Window *window)
{
    JxWindowPlacement p;
    char buffer[512];
    // Read one byte more than the record, so a longer file is told apart from a whole one.
    u8 bytes[sizeof p + 1];
    u32 n = os_read_file_range(jx_window_dat_path(buffer), 0, sizeof bytes, bytes);
    JxRect displays[16];
    i32 count = SDL_GetNumVideoDisplays();
    u32 shown = 0;
    for (i32 i = 0; i < count && shown < 16; ++i) {
        SDL_Rect r;
        if (SDL_GetDisplayUsableBounds(i, &r) == 0) displays[shown++] = JxRect{r.x, r.y, r.w, r.h};
    }
    JxRect rect;
    u32 maximised = 0;
    if (!jx_window_placement_check(bytes, n, displays, shown, &rect, &maximised)) return 0;
    SDL_SetWindowPosition(window, rect.x, rect.y);
    SDL_SetWindowSize(window, rect.w, rect.h);
    SDL_ShowWindow(window);
    jx_placement_settle(&g_win.placement, 1, rect);
    if (maximised) SDL_MaximizeWindow(window);
    return 1;
}

// ---- Window --------------------------------------------------------------------------------

u32 jx_display_named(const char *display, const char *wayland_display, const char *video_driver)
{
    bool named = (display && display[0]) || (wayland_display && wayland_display[0]);
    return named || (video_driver && video_driver[0]) ? 1u : 0u;
}

static const char *env_text(const char *name)
{
    const char *v = getenv(name);
    return v ? v : "";
}

// The one line a windowed run without a display gets, in place of SDL's remarks on what its
// stand-in drivers cannot do.
static void log_no_display(const char *why)
{
    JX_LOG_ERROR("entrypoint", "no display: %; this program opens a window: run it in a desktop session, or "
                               "through scripts/run, which starts a virtual display", why);
}

SDL_Window *jx_window_create(u32 width, u32 height)
{
    if (!jx_display_named(getenv("DISPLAY"), getenv("WAYLAND_DISPLAY"), getenv("SDL_VIDEODRIVER"))) {
        log_no_display("neither DISPLAY nor WAYLAND_DISPLAY is set");
        return nullptr;
    }
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        JX_LOG_ERROR("entrypoint", "Failed to register window class");
        JX_LOG_INFO("entrypoint", "window: %", SDL_GetError());
        return nullptr;
    }
    // A display that cannot be reached leaves SDL on a stand-in driver it was never asked for.
    const char *driver = SDL_GetCurrentVideoDriver();
    bool stand_in = driver && (strcmp(driver, "offscreen") == 0 || strcmp(driver, "dummy") == 0);
    if (stand_in && !getenv("SDL_VIDEODRIVER")) {
        char why[512];
        fmt_buf(why, sizeof why, "DISPLAY=\"%\" WAYLAND_DISPLAY=\"%\" cannot be reached", env_text("DISPLAY"),
                env_text("WAYLAND_DISPLAY"));
        log_no_display(why);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return nullptr;
    }
    u32 flags = SDL_WINDOW_VULKAN | SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIDDEN | SDL_WINDOW_ALLOW_HIGHDPI;
    SDL_Window *w = SDL_CreateWindow(g_win.config.name, SDL_WINDOWPOS_UNDEFINED,
                                     SDL_WINDOWPOS_UNDEFINED, (int)width, (int)height, flags);
    if (!w) {
        JX_LOG_ERROR("entrypoint", "Failed to create window");
        JX_LOG_INFO("entrypoint", "window: %", SDL_GetError());
        return nullptr;
    }
    // Below the game's smallest size its layout no longer fits; the window manager keeps to it.
    const JxEffectiveConfig &ec = g_win.config;
    if (ec.min_width || ec.min_height) SDL_SetWindowMinimumSize(w, (int)ec.min_width, (int)ec.min_height);
    return w;
}

u32 jx_window_refresh_rate(void)
{
    SDL_DisplayMode mode;
    if (!g_win.window || SDL_GetWindowDisplayMode(g_win.window, &mode) != 0) return 0;
    return mode.refresh_rate > 1 ? (u32)mode.refresh_rate : 0u;
}

// Pixels per device-independent pixel: the drawable size over the window size.
static f32 window_pixel_ratio(SDL_Window *window)
{
    int w = 0, h = 0, pw = 0, ph = 0;
    SDL_GetWindowSize(window, &w, &h);
    SDL_GetWindowSizeInPixels(window, &pw, &ph);
    return w > 0 && pw > 0 ? (f32)pw / (f32)w : 1.0f;
}

void jx_window_shutdown(void)
{
    if (g_win.window && !g_win.config.hidden) jx_window_save_placement(g_win.window);
}

void jx_window_set_state(SDL_Window *window, f32 device_dpr, u32 hidden)
{
    g_win.window = window;
    g_win.device_dpr = device_dpr > 0.0f ? device_dpr : 1.0f;
    g_win.config.hidden = hidden;
}

void jx_window_on_size(SDL_Window *window)
{
    if (!window || (SDL_GetWindowFlags(window) & SDL_WINDOW_MINIMIZED)) return;
    g_win.device_dpr = window_pixel_ratio(window);
    int pw = 0, ph = 0;
    SDL_GetWindowSizeInPixels(window, &pw, &ph);
    jx_window_apply_size((u32)(pw > 0 ? pw : 0), (u32)(ph > 0 ? ph : 0), g_win.device_dpr);
}

// A text event's code points, a malformed byte as U+FFFD, all of them: text is never split.
static void push_text(JxPlatformInput *in, const char *text)
{
    u32 length = (u32)strnlen(text, sizeof(SDL_TextInputEvent::text));
    for (u32 at = 0; at < length;) {
        u32 c;
        at += utf8_decode_one(text, length, at, &c);
        jx_platform_character(in, c == UTF_INVALID ? UTF_REPLACEMENT : c);
    }
}

static u32 mouse_key(u8 button)
{
    switch (button) {
    case SDL_BUTTON_LEFT: return JX_KEY_MOUSE_LEFT;
    case SDL_BUTTON_RIGHT: return JX_KEY_MOUSE_RIGHT;
    case SDL_BUTTON_MIDDLE: return JX_KEY_MOUSE_MIDDLE;
    default: return JX_KEY_COUNT;
    }
}

// The frame's pointer follows the pointer's last place while the app is active, as the keys do.
static void publish_pointer(void)
{
    if (g_win.config.hidden || !jx_app_active()) return;
    JxPlatformInput *in = jx_platform_input();
    in->cursor_x = g_win.pointer_x;
    in->cursor_y = g_win.pointer_y;
}

// A pointer event's place over the client area. The window system gives it relative to this
// window, in SDL's window coordinates, which are already device-independent: neither the
// window's place on the screen nor the pixel ratio enters.
static void pointer_at(i32 x, i32 y)
{
    g_win.pointer_x = (f32)x;
    g_win.pointer_y = (f32)y;
    publish_pointer();
}

static void placement_changed(void)
{
    if (g_win.window && !g_win.config.hidden) jx_placement_changed(&g_win.placement, os_now_ns());
}

static void window_event(const SDL_WindowEvent &w)
{
    switch (w.event) {
    case SDL_WINDOWEVENT_CLOSE:
        if (!g_win.config.hidden) jx_window_save_placement(g_win.window);
        jx_request_quit();
        break;
    case SDL_WINDOWEVENT_FOCUS_GAINED:
    case SDL_WINDOWEVENT_FOCUS_LOST:
        if (!g_win.config.hidden) jx_set_app_active(w.event == SDL_WINDOWEVENT_FOCUS_GAINED);
        publish_pointer();
        break;
    case SDL_WINDOWEVENT_SIZE_CHANGED:
    case SDL_WINDOWEVENT_DISPLAY_CHANGED:
        jx_window_on_size(g_win.window);
        placement_changed();
        break;
    case SDL_WINDOWEVENT_MOVED:
    case SDL_WINDOWEVENT_MAXIMIZED:
    case SDL_WINDOWEVENT_MINIMIZED:
    case SDL_WINDOWEVENT_RESTORED:
        placement_changed();
        break;
    default:
        break;
    }
}

static void drop_begin(void)
{
    if (!g_win.drop_arena)
        g_win.drop_arena = arena_create(JX_DROP_ARENA_RESERVE, JX_DROP_ARENA_COMMIT, __FILE__, __LINE__);
    if (g_win.drop_arena) arena_reset(g_win.drop_arena);
    g_win.drop_files = nullptr;
    g_win.drop_count = 0;
    g_win.drop_skipped = 0;
}

// Keeps a dropped path that exists; one that cannot be read is skipped.
static void drop_file(const char *path)
{
    struct stat st;
    if (!path || !g_win.drop_arena || stat(path, &st) != 0) return;
    u64 len = strlen(path);
    // A kept path costs its copy, its record and, when the drop completes, one entry in each
    // of the batch's three arrays: counted now for every path kept so far and this one.
    u64 need = len + 1 + sizeof(JxDroppedFile) + alignof(JxDroppedFile);
    u64 arrays = ((u64)g_win.drop_count + 1) * (sizeof(char *) + sizeof(u32) + sizeof(u64));
    if (g_win.drop_arena->position + need + arrays + JX_DROP_ARENA_SLACK > JX_DROP_ARENA_RESERVE) {
        g_win.drop_skipped += 1; // reported once when the drop completes
        return;
    }
    char *copy = (char *)arena_alloc(g_win.drop_arena, len + 1, 1, 0);
    memcpy(copy, path, len + 1);
    JxDroppedFile *f = (JxDroppedFile *)arena_alloc(g_win.drop_arena, sizeof *f, alignof(JxDroppedFile), 1);
    *f = JxDroppedFile{.next = g_win.drop_files, .path = copy, .size = (u64)st.st_size,
                       .is_folder = S_ISDIR(st.st_mode) ? 1u : 0u};
    g_win.drop_files = f;
    g_win.drop_count += 1;
}

// Where a drop lands: the pointer's place on the screen less the client area's, both asked now.
// While another program drags files over the window no pointer event comes here, so the last
// one's place is where the pointer left the window, not where the files were let go.
static void drop_point(f32 *x, f32 *y)
{
    int gx = 0, gy = 0;
    SDL_GetGlobalMouseState(&gx, &gy);
    JxRect r = g_win.window ? window_rect(g_win.window) : JxRect{};
    *x = (f32)((i64)gx - r.x);
    *y = (f32)((i64)gy - r.y);
}

static void drop_complete(void)
{
    u32 n = g_win.drop_count;
    if (g_win.drop_skipped)
        JX_LOG_WARN("entrypoint", "drop target: % dropped paths did not fit; % kept", g_win.drop_skipped, n);
    g_win.drop_skipped = 0;
    if (n == 0 || !g_win.drop_arena) return;
    const char **paths = (const char **)arena_alloc(g_win.drop_arena, n * sizeof(char *), alignof(char *), 0);
    u32 *folders = (u32 *)arena_alloc(g_win.drop_arena, n * sizeof(u32), alignof(u32), 0);
    u64 *sizes = (u64 *)arena_alloc(g_win.drop_arena, n * sizeof(u64), alignof(u64), 0);
    u32 i = n;
    for (JxDroppedFile *f = g_win.drop_files; f; f = f->next) {
        --i; // the chain is newest first; the batch keeps the drop's order
        paths[i] = f->path;
        folders[i] = f->is_folder;
        sizes[i] = f->size;
    }
    f32 x, y;
    drop_point(&x, &y);
    os_user_files_post_drop(0, x, y, paths, folders, sizes, n);
    g_win.drop_files = nullptr;
    g_win.drop_count = 0;
}

u32 jx_window_event(const SDL_Event *e)
{
    JxPlatformInput *in = jx_platform_input();
    switch (e->type) {
    case SDL_QUIT:
        jx_request_quit();
        return 0;
    case SDL_WINDOWEVENT:
        window_event(e->window);
        return 1;
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
        if (e->type == SDL_KEYDOWN && e->key.keysym.sym == SDLK_F4 && (e->key.keysym.mod & KMOD_ALT))
            jx_request_quit();
        if (e->key.repeat) return 1;
        jx_platform_key(in, jx_os_key_to_key(jx_sdl_scancode_to_os_key(e->key.keysym.scancode)),
                        e->type == SDL_KEYDOWN);
        return 1;
    }
    case SDL_MOUSEMOTION:
        // SDL's relative motion is in window coordinates, already device-independent.
        in->raw_dx += (f32)e->motion.xrel;
        in->raw_dy += (f32)e->motion.yrel;
        pointer_at(e->motion.x, e->motion.y);
        return 1;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        // A press carries its own place: a click lands there even with no motion before it.
        pointer_at(e->button.x, e->button.y);
        // The place goes with the press and the release: the pointer may move on before the
        // frame is made.
        u32 key = mouse_key(e->button.button);
        if (e->type == SDL_MOUSEBUTTONDOWN)
            jx_platform_click(in, key, (f32)e->button.x, (f32)e->button.y, e->button.clicks);
        else jx_platform_unclick(in, key, (f32)e->button.x, (f32)e->button.y);
        return 1;
    }
    case SDL_MOUSEWHEEL: {
        f32 notches = e->wheel.preciseY;
        if (e->wheel.direction == SDL_MOUSEWHEEL_FLIPPED) notches = -notches;
        in->wheel_y += notches;
        return 1;
    }
    case SDL_TEXTINPUT:
        push_text(in, e->text.text);
        return 1;
    case SDL_KEYMAPCHANGED:
        if (jx_running()) jx_keyboard_labels_build();
        return 1;
    case SDL_CONTROLLERDEVICEADDED:
    case SDL_CONTROLLERDEVICEREMOVED:
        jx_gamepad_event(e);
        return 1;
    case SDL_DROPBEGIN:
        drop_begin();
        return 1;
    case SDL_DROPFILE:
        // Older SDL sends no begin: the first file starts the drop.
        if (!g_win.drop_arena || (!g_win.drop_count && !g_win.drop_files)) drop_begin();
        drop_file(e->drop.file);
        SDL_free(e->drop.file);
        return 1;
    case SDL_DROPTEXT:
        SDL_free(e->drop.file);
        return 1;
    case SDL_DROPCOMPLETE:
        drop_complete();
        return 1;
    default:
        return 1;
    }
}

// Takes everything queued: every press counts within the frame (see input.h), so nothing need
// wait, and a close or a focus change is acted on in the frame it arrived.
void jx_pump_messages(void)
{
    SDL_PumpEvents();
    SDL_Event e;
    while (SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1)
        if (!jx_window_event(&e)) return;
}

void jx_window_set_cursor(u32 shape)
{
    static const SDL_SystemCursor SHAPES[] = {
        SDL_SYSTEM_CURSOR_ARROW,    SDL_SYSTEM_CURSOR_IBEAM,    SDL_SYSTEM_CURSOR_HAND,
        SDL_SYSTEM_CURSOR_SIZENS,   SDL_SYSTEM_CURSOR_SIZEWE,   SDL_SYSTEM_CURSOR_SIZENESW,
        SDL_SYSTEM_CURSOR_SIZENWSE, SDL_SYSTEM_CURSOR_SIZEALL,  SDL_SYSTEM_CURSOR_NO,
        SDL_SYSTEM_CURSOR_CROSSHAIR,
    };
    static SDL_Cursor *cursors[sizeof SHAPES / sizeof SHAPES[0]];
    if (shape >= sizeof SHAPES / sizeof SHAPES[0] || !g_win.window) return;
    if (!cursors[shape]) cursors[shape] = SDL_CreateSystemCursor(SHAPES[shape]);
    if (cursors[shape]) SDL_SetCursor(cursors[shape]);
}

JxWindowChrome *jx_window_chrome(JxWindowChrome *out)
{
    *out = JxWindowChrome{};
    out->minimize_shown = 1;
    out->maximize_shown = 1;
    out->app_active = jx_app_active();
    out->title = g_win.config.name ? g_win.config.name : "JX";
    if (!g_win.window) return out;
    int top = 0;
    // SDL gives borders in window coordinates, which are already device-independent.
    if (SDL_GetWindowBordersSize(g_win.window, &top, nullptr, nullptr, nullptr) == 0)
        out->caption_height = (f32)top;
    out->maximised = (SDL_GetWindowFlags(g_win.window) & SDL_WINDOW_MAXIMIZED) != 0;
    return out;
}

void jx_window_set_title_bar_rects(const JxTitleBarRect *items, u32 count)
{
    if (!g_win.title_bar_rects) return;
    if (count > JX_TITLE_BAR_RECTS) count = JX_TITLE_BAR_RECTS;
    if (count) memcpy(g_win.title_bar_rects, items, count * sizeof *items);
    g_win.title_bar_count = count;
}

// ---- Entry ---------------------------------------------------------------------------------

static void set_working_folder(void)
{
    char path[512];
    u32 n = os_exe_path(path, sizeof path);
    if (n == 0 || n >= sizeof path) return;
    char *slash = strrchr(path, '/');
    if (!slash) return;
    slash[1] = 0;
    if (chdir(path) != 0) JX_LOG_WARN("entrypoint", "could not enter the program's folder %", path);
}

static void walk_switches(void)
{
    for (i32 i = 1; i < jx_argc(); ++i) {
        const char *a = jx_argv(i);
        const char *next = jx_argv(i + 1);
        if (!a) continue;
        if (strcmp(a, "--commands") == 0 && next) {
            ++i;
        } else if (strcmp(a, "--record") == 0 && next) {
            g_win.record_path = next;
            ++i;
        } else if (strcmp(a, "--replay") == 0 && next) {
            g_win.replay_path = next;
            ++i;
        } else if (strcmp(a, "--replay-then-quit") == 0) {
            g_win.replay_then_quit = 1;
        } else if (strcmp(a, "--screenshot") == 0 || strcmp(a, "--screenshot-full") == 0) {
            g_win.screenshot_request[0] = 60;
            g_win.screenshot_request[1] = 1;
        }
    }
}

[[noreturn]] static void terminate(u32 code)
{
    fflush(stdout);
    fflush(stderr);
    _exit((int)code);
}

static void main_loop(void)
{
    const JxEffectiveConfig &ec = g_win.config;
    f32 tick = ec.tick_ms;
    u64 prev = os_now_ns();
    while (jx_running()) {
        u64 now = os_now_ns();
        u64 dt_ns = os_elapsed_ns(now, prev);
        if (ec.kind == JX_HEADLESS_NONE) {
            jx_pump_messages();
            jx_window_placement_tick(now);
            if (!ec.hidden) {
                JxPlatformInput *in = jx_platform_input();
                jx_gamepad_poll();
                memcpy(in->pads, jx_gamepad_states(), sizeof in->pads);
            }
        }
        if (!jx_running()) break;
        jx_frame((f32)((f64)dt_ns * 1e-9));
        if (ec.headless && tick > 0.0f) {
            XrState *xr = jx_xr_state();
            if (!(xr && xr_session_running(xr) && !xr_is_simulator(xr))) {
                u64 us = jx_tick_sleep_us(os_elapsed_ns(os_now_ns(), now), tick);
                if (us) os_sleep_us(us);
            }
        }
        prev = now;
    }
}

// The engine's part of --help; the game adds its own switches.
static const char k_engine_usage[] =
    "  --headless                   run with the window hidden (it still draws); nothing is saved\n"
    "  --lanes N|auto               lanes (threads that share every frame); default one per core\n"
    "  --xr                         start a headset session on the installed OpenXR runtime (ends\n"
    "                               with code 1 when there is none); nothing is drawn into it yet\n"
    "  --xr-sim                     the same on a simulated headset, on keyboard and mouse\n"
    "  --no-xr                      never start XR (wins over --xr and --xr-sim)\n"
    "  --replay FILE                take the lane count from an input recording's header\n"
    "  --record FILE, --replay-then-quit, --screenshot, --screenshot-full, --commands FILE\n"
    "                               accepted and without effect, except that --commands also\n"
    "                               means nothing is saved\n"
    "  --help, -h                   this text\n";

static const char k_environment_usage[] =
    "  JX_LANES=N|auto              lanes, when --lanes gives none\n"
    "  JX_LANE_PLACEMENT=on|off     pin each lane to a core (off)\n"
    "  JX_WATCHDOG_S=N|off          seconds a stuck lane may take before the run ends with a\n"
    "                               crash record (10)\n"
    "  JX_GPU_VALIDATION=MODE       0 none (the default); check: the engine's check that what\n"
    "                               shaders sample was left readable; 1: that and the Vulkan\n"
    "                               validation layer; sync: with synchronisation checks too\n"
    "  JX_PROGRESS=FD               start-up progress records for a parent program, on FD\n"
    "  DO_NOT_TRACK=1               send no telemetry\n";

// The program file's base name, as a player started it; "jx" when there is none.
static const char *program_base_name(const char *program)
{
    const char *slash = program ? strrchr(program, '/') : nullptr;
    const char *name = slash ? slash + 1 : program;
    return name && name[0] ? name : "jx";
}

static void print_usage(const char *program)
{
    const char *name = program_base_name(program);
    printf("usage: %s [switch ...]\n\nThe game:\n%s\nThe engine:\n%s\nEnvironment:\n%s", name, qv_app_usage(),
           k_engine_usage, k_environment_usage);
    fflush(stdout);
}

void jx_name_main_thread(const char *program)
{
    char cut[16]; // the kernel keeps 15 bytes of a thread's name
    snprintf(cut, sizeof cut, "%s", program_base_name(program));
    pthread_setname_np(pthread_self(), cut);
}

i32 jx_main(i32 argc, char **argv)
{
    jx_set_args(argc, argv);
    // Before the first line: the engine's start-up speaks at the level the game would set.
    os_log_set_min_level(qv_app_log_level(argc, (const char *const *)argv));
    if (jx_has_arg("--help") || jx_has_arg("-h")) {
        print_usage(jx_argv(0));
        return 0;
    }
    g_win.config = jx_effective_config(&jx_app_config);
    const JxEffectiveConfig &ec = g_win.config;
    set_working_folder();
    os_set_console_ctrl_handler(jx_console_ctrl);

    if (ec.kind == JX_HEADLESS_NONE) {
        g_win.window = jx_window_create(ec.width, ec.height);
        if (!g_win.window) return 1;
    }
    jx_name_main_thread(jx_argv(0));

    u32 width = ec.width, height = ec.height;
    g_win.device_dpr = 1.0f;
    if (ec.kind == JX_HEADLESS_NONE) {
        if (!ec.hidden && !restore_placement(g_win.window)) {
            SDL_ShowWindow(g_win.window);
            JxRect rect;
            settle_placement(g_win.window, &rect);
        }
        g_win.device_dpr = window_pixel_ratio(g_win.window);
        int w = 0, h = 0;
        SDL_GetWindowSizeInPixels(g_win.window, &w, &h);
        width = (u32)((f32)w / g_win.device_dpr);
        height = (u32)((f32)h / g_win.device_dpr);
        if (width == 0 || height == 0) {
            width = ec.width;
            height = ec.height;
        }
    }

    JxInitDesc desc = {
        .window = g_win.window,
        .width = width,
        .height = height,
        .device_pixel_ratio = g_win.device_dpr,
        .vsync = ec.vsync,
        .thread_arena_reserve = JX_THREAD_ARENA_RESERVE,
        .headless = ec.kind,
        .max_textures = jx_app_config.max_textures,
        .max_buffers = jx_app_config.max_buffers,
    };
    if (!jx_init(&desc)) terminate(1);

    if (ec.kind == JX_HEADLESS_NONE) {
        g_win.title_bar_rects = os_mem_alloc(JX_TITLE_BAR_RECTS * JX_TITLE_BAR_RECT_BYTES);
        g_win.title_bar_count = 0;
        jx_gamepad_init();
        jx_keyboard_labels_build();
    }
    walk_switches();

    main_loop();
    jx_shutdown();
}
