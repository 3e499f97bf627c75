// Fakes of the engine host's neighbours (GPU, XR, assets) and a stub game, for
// the host's tests and its demo program. Each fake records what the host asked of it; its
// behaviour is chosen by the program (fake_*_configure) or, in the demo, by environment:
//   JX_FAKE_GPU  "none": no device; "lost:N": the device is lost at the N-th frame begin;
//                "cpu": the adapter is a CPU device
//   JX_FAKE_XR   "1", "2", "3": xr_init fails with that reason; "run": a session runs;
//                "session-fail": the session cannot be created
//   JX_STUB_QUIT_AFTER  N: the stub game asks to quit after N frames
//   JX_STUB_HANG_AT_SHUTDOWN  set: the stub game's shutdown never returns
//   JX_TEST_API_BASE_URL  the diagnostics site of the demo built with the test settings
#pragma once

#include "lib/base.h"

// The test settings' bearer key (64 lowercase hexadecimal characters).
#define FAKE_API_KEY "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"

struct FakeGpu {
    u32 no_device;       // gpu_init makes no device
    u32 lose_at_frame;   // 0: never
    u32 cpu_device;      // the adapter is a CPU device (as lavapipe is)
    u32 device;          // 1 once made
    u32 lost;
    u32 init_calls;
    u32 init_width, init_height;
    u64 init_window;
    u32 resize_calls;
    u32 resize_width, resize_height;
    u32 begin_calls;
    u32 end_calls;
    u32 pipeline_cache_saves;
    u32 vsync_suspended;
};

struct FakeXr {
    i32 fail_reason;     // 0: xr_init succeeds
    u32 session_fails;
    u32 simulator;
    u32 init_calls;
    u32 session_running;
    u32 shutdown_calls;
    u32 sim_control_calls;
    f32 frame_dt;        // the granted frame's dt
    f32 last_controls[11];
};

struct FakeAssets {
    u32 types_registered;
    u32 loaders_init;
    u32 loaders_shutdown;
};

FakeGpu *fake_gpu(void);
FakeXr *fake_xr(void);
FakeAssets *fake_assets(void);
// Read the JX_FAKE_* variables into the fakes (the demo calls them before the engine starts):
// the XR one, and the GPU one where the fake GPU is linked.
void fakes_configure_from_env(void);
void fake_gpu_configure_from_env(void);

// What the XR debugging commands asked of the runtime.
struct FakeXrDebug {
    u32 locked;          // xr_overrides_locked answers this
    u32 head_tracked;    // xr_recenter_origin succeeds only then
    u32 raise_ok;        // xr_debug_raise_event answers this
    u32 head_sets;       // xr_set_head_override calls with a pose
    u32 head_clears;     // ... with null
    f32 head_position[3];
    i32 button_hand;
    u32 button_bits;
    i32 button_down;
    u32 button_sets;
    u32 buttons_tracked;
    u32 recenters;
    i32 raised_kind;     // -1 until an event was raised
};

FakeXrDebug *fake_xr_debug(void);

// The stub game's host messages: one tag, 4 bytes, sent by the host.
enum { STUB_HOST_TAG = 5 };
static const u64 STUB_HOST_HASH = 0x5eed5eed5eed5eedull;
struct StubHostLog {
    u32 count;
    u32 last_tag;
    u32 last_payload;
};
StubHostLog *stub_host_log(void);
