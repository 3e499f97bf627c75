// jx_engine.h: the engine host. jx_init turns the entry's JxInitDesc into a running engine
// (platform, types, lane plan and threads, crash capture, progress channel, XR, GPU, game
// state and the game's start-up on every lane); jx_frame runs one frame on every lane between
// a frame-start and a frame-end barrier; jx_shutdown ends the run in order and ends the
// process. The main thread is lane 0 for the whole run.
//
// Failures: no GPU device makes jx_init return 0 before any lane thread starts; a required
// XR runtime that is missing leaves running at 0 with exit code 1 (the game's init and
// shutdown still run, no frame does); a lost GPU device ends the run with exit code 1.
#pragma once

#include "app/app.h"
#include "engine/input.h"
#include "lib/base.h"

// Filled by the platform entry.
struct JxInitDesc {
    void *window;             // null when headless
    u64 native_handle2;       // 0 on this platform
    u32 width, height;        // device-independent pixels
    f32 device_pixel_ratio;
    f32 inset_top, inset_left, inset_bottom, inset_right;
    u32 vsync;
    u32 thread_arena_reserve; // bytes per temp arena
    u32 headless;             // JxHeadlessKind
    u32 max_textures;
    u32 max_buffers;
    void *game_memory;        // null: the engine allocates the game state
    u32 reserved;
};

enum { JX_ENGINE_SYSTEM_SLOTS = 64 };

// An engine subsystem found by the FNV-1a 32 hash of its type name.
struct JxEngineSystemSlot {
    u32 hash;
    u32 reserved;
    void *system;
};

// The one record every game hook receives.
struct JxEngineContext {
    f32 dt;          // this frame's step in seconds
    f32 time;        // sum of every dt so far
    u32 frame_index; // frames completed
    u32 width, height; // device-independent pixels
    f32 render_dpr;
    f32 inset_left, inset_top, inset_right, inset_bottom;
    JxPlatformInput input;
    void *game_state;
    u64 game_state_size;
    u64 native_handle2;
    u32 app_active;
    u32 headless; // 1 when the headless kind is not 0
    const JxKeyLabels *labels;
    JxEngineSystemSlot systems[JX_ENGINE_SYSTEM_SLOTS];
    u32 system_count;
};

struct JxWindowMetrics {
    u32 width, height;
    f32 render_dpr;
    f32 device_dpr;
    f32 inset_top, inset_left, inset_bottom, inset_right;
};

// 1 when the engine started (running may still be 0, see above); 0 without a GPU device.
u32 jx_init(const JxInitDesc *desc);
// One frame; dt in seconds. Main thread only.
void jx_frame(f32 dt);
// The steady pacing step after the present (only with frame_pacing 1, windowed, no XR
// session): feeds the pacer and applies its level as the present interval.
void jx_frame_pacing_update(void);
// The shutdown sequence, then the end of the process with the run's exit code.
[[noreturn]] void jx_shutdown(void);

// The context, null before start-up and after shutdown.
JxEngineContext *jx_engine_context(void);
JxWindowMetrics *jx_window_metrics(JxWindowMetrics *out);
// Points the slot of hash at system, adding the slot when missing; a full table is fatal.
// Returns the slot index.
u32 jx_engine_system_register(JxEngineContext *ctx, u32 hash, void *system);
// The system registered under hash, or null.
void *jx_engine_system_find(const JxEngineContext *ctx, u32 hash);

// The render pixel ratio for a device ratio and a size in device-independent pixels, under
// the configured max_dpr and max_pixels.
f32 jx_render_dpr_cap(f32 device, u32 width, u32 height);
// The same rule with explicit bounds (max_dpr <= 0: none; max_pixels 0: none).
f32 jx_dpr_cap(f32 device, u32 width, u32 height, f32 max_dpr, u32 max_pixels);
// Logs why a required XR runtime cannot run and sets exit code 1.
void jx_xr_required_fatal(const char *reason);
// The host message channel, null unless the game declares host messages. A host attaches
// through it (jx_host_channel_set_send, jx_host_channel_submit) from any thread.
struct JxHostChannel *jx_engine_host_channel(void);
// 1 unless the run has no GPU (headless kind 2).
u32 jx_gpu_enabled(void);
// The first 16 hexadecimal digits of a build hash as a number; 0 when it has none.
u64 jx_engine_build_hash(const char *text);
// 1 when an XR session runs and paces frames (not the simulator).
u32 jx_xr_session_running(void);

// ---- Command line --------------------------------------------------------------------------

// Keeps the argument vector (argument 0 is the executable and is never matched).
void jx_set_args(i32 argc, char **argv);
i32 jx_argc(void);
// Argument i, or null when i is not below the count.
const char *jx_argv(i32 i);
// 1 when an argument from index 1 on equals text exactly.
u32 jx_has_arg(const char *text);
// The argument after the first occurrence of option that has one; null otherwise.
const char *jx_arg_value(const char *option);

// ---- Run state shared with the window side --------------------------------------------------

// The console control routine: sets the quit request. Safe in signal context.
i32 jx_console_ctrl(u32 event);
void jx_request_quit(void);
u32 jx_quit_requested(void);
u32 jx_running(void);
u32 jx_exit_code(void);
void jx_set_exit_code(u32 code);
// The window's app-active flag that the next frame copies into the context.
void jx_set_app_active(u32 active);
u32 jx_app_active(void);
// The frame input that the pump and the main loop fill.
JxPlatformInput *jx_platform_input(void);
// The XR state, or null.
struct XrState *jx_xr_state(void);

// A new client size in pixels at a device ratio: ignored until the engine runs and for a
// zero size; a change of size or ratio updates the context's size and render ratio and
// resizes the swapchain.
void jx_window_apply_size(u32 pixel_width, u32 pixel_height, f32 device_ratio);

// Thread entries started by jx_init; slot points at the thread's ThreadContext.
void jx_lane_thread_main(void *slot);
void jx_worker_thread_main(void *slot);
