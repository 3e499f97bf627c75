// app.h: the interface between the engine and the game. The game compiles in one constant
// JxAppConfig (zero fields are the engine's defaults) and defines the hooks below; the engine
// host calls them from its start-up, frame and shutdown. Every hook that takes the engine
// context receives the one process-wide JxEngineContext.
#pragma once

#include "lib/base.h"

struct JxEngineContext;

// XR modes of JxAppConfig.xr.
enum JxXrMode : u32 {
    JX_XR_OFF = 0,
    JX_XR_REQUIRED = 1,
    JX_XR_OPTIONAL = 2,
};

// Headless kinds: 0 window and GPU, 1 no window, 2 no window and no GPU.
enum JxHeadlessKind : u32 {
    JX_HEADLESS_NONE = 0,
    JX_HEADLESS_NO_WINDOW = 1,
    JX_HEADLESS_NO_GPU = 2,
};

struct JxAppConfig {
    const char *name;            // window title and display name; null: "JX"
    i32 width, height;           // initial client size in device-independent pixels; <= 0: 1280x720
    u32 vsync;                   // 0 or 1: on; anything else: off
    f32 tick_ms;                 // headless frame period; 0: 16.667, or 100 when headless
    u32 headless;                // JxHeadlessKind
    const char *headless_switch; // a switch that forces kind 2; null: none
    u32 max_textures;            // 0: the GPU layer's default
    u32 max_buffers;             // 0: the GPU layer's default
    u32 lanes;                   // lane count below --lanes and JX_LANES; 0: automatic
    u32 thread_arena_reserve;    // bytes per temp arena; 0: the entry's value, else 64 MiB
    u32 max_anisotropy;          // 0: 8; above 16: 16
    u32 max_frame_latency;       // 1..3, else 3
    u32 frame_pacing;            // 1: steady pacing; else none
    u32 app_kind;                // 1: a tool build; else the game
    f32 max_dpr;                 // upper bound of the render pixel ratio; <= 0: none
    u32 max_pixels;              // upper bound of the render pixel count; 0: none
    u32 xr;                      // JxXrMode
    u32 xr_no_mirror;            // not 0: the XR view is not drawn into the window
    u32 xr_option;               // handed to the XR description unchanged
    f32 xr_resolution_scale;     // handed to the XR description unchanged
    u32 xr_stage;                // not 0: room-scale origin
    u32 host_buffer_size;        // host channel outbound buffer; 0: 4 MiB
    i32 min_width, min_height;   // smallest client size the window may be made, in device-
                                 // independent pixels; <= 0: no bound on that side
};

// The game's configuration, defined once by the game.
extern const JxAppConfig jx_app_config;

// One message tag of the game's host-message schema.
struct JxHostSchemaEntry {
    u32 tag;
    u32 payload_size;
    u32 from_host; // not 0: the host may send it; 0: the game sends it
};

// A message accepted from the host this frame.
struct JxHostMessage {
    u32 tag;
    u32 request_id;
    u32 flags;
    u32 payload_size;
    const void *payload;
    const void *blob;
    u64 blob_size;
};

// ---- Game hooks ----------------------------------------------------------------------------

// The minimum log level the command line asks for. The host sets it before its first line, so
// nothing below it reaches the terminal while the engine starts.
i32 qv_app_log_level(i32 argc, const char *const *argv);
// The game's part of --help: one line per switch it reads, each ending in a newline.
const char *qv_app_usage(void);
// Registers the game's reflected types, before the type table is finalised.
void qv_register_types(void);
// The host-message schema; writes its entry count (0: no channel is made).
const JxHostSchemaEntry *qv_host_schema(u32 *count);
u64 qv_host_schema_hash(void);
// One accepted host message, at frame start on the main thread.
void qv_host_message(JxEngineContext *ctx, const JxHostMessage *message);
// Bytes of the game state block the engine allocates zeroed.
u64 qv_app_state_size(void);
// Called on every lane, once, between two all-lane barriers.
void qv_app_init(JxEngineContext *ctx);
// Called on every lane, every frame, between the frame-start and frame-end barriers.
void qv_app_frame(JxEngineContext *ctx);
// Called on the main thread at shutdown while the other lanes wait.
void qv_app_shutdown(JxEngineContext *ctx);
