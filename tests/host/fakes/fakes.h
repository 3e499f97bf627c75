// Fakes of the engine host's neighbours (GPU, XR, assets) and a stub game, for
// the host's tests and its demo program. Each fake records what the host asked of it; its
// behaviour is chosen by the program (fake_*_configure) or, in the demo, by environment:
//   JX_FAKE_GPU  "none": no device; "lost:N": the device is lost at the N-th frame begin
//   JX_FAKE_XR   "1", "2", "3": xr_init fails with that reason; "run": a session runs;
//                "session-fail": the session cannot be created
//   JX_STUB_QUIT_AFTER  N: the stub game asks to quit after N frames
//   JX_STUB_HANG_AT_SHUTDOWN  set: the stub game's shutdown never returns
#pragma once

#include "lib/base.h"

struct FakeGpu {
    u32 no_device;       // gpu_init makes no device
    u32 lose_at_frame;   // 0: never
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
