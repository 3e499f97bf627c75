// The XR frame loop over the fake runtime, reached through the system loader, on a graphics
// session whose device the runtime made (lavapipe in CI), validation off.
#include "engine/xr/xr_state.h"
#include "xr/fake_runtime/fake_openxr.h"
#include "lib/memory.h"
#include "lib/thread_context.h"

#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <stdlib.h>

// The benchmarks' thread as the main lane.
static void bind_main_lane(void)
{
    static ThreadContext ctx{};
    static bool bound = false;
    if (bound) return;
    bound = true;
    tctx_create(&ctx, 0, 1, nullptr, nullptr, JX_MB(64), JX_KB(64));
    tctx_bind(&ctx);
}

// One running session for the program, made on first use on the benchmarks' thread.
static XrState *bench_session(void)
{
    static XrState *xr = nullptr;
    static bool tried = false;
    if (tried) return xr;
    tried = true;
    setenv("JX_GPU_VALIDATION", "0", 0);
    setenv("XR_RUNTIME_JSON", JX_FAKE_XR_MANIFEST, 1);
    setenv("XR_LOADER_DEBUG", "none", 1);
    bind_main_lane();
    XrState *state = xr_init(nullptr);
    if (!state) return nullptr;
    GpuInitDesc desc{.xr_binding = xr_gpu_binding(state)};
    if (!gpu_init(&desc) || !xr_create_session(state)) return nullptr;
    // The loader has the fake loaded; the same file opened again is the same library.
    void *fake = dlopen(JX_FAKE_XR_RUNTIME, RTLD_NOW | RTLD_NOLOAD);
    auto script = fake ? (PFN_fake_xr_script)dlsym(fake, "fake_xr_script") : nullptr;
    if (!script) return nullptr;
    FakeXrScript *s = script();
    s->quiet = 1;
    s->profiles[0] = s->profiles[1] = "/interaction_profiles/oculus/touch_controller";
    s->floats[XR_ACTION_TRIGGER][0] = 0.8f;
    s->bools_on[1] = 1u << XR_ACTION_PRIMARY_CLICK;
    xr_poll_events(state);
    if (!xr_session_running(state)) return nullptr;
    xr = state;
    return xr;
}

static void BM_xr_frame(benchmark::State &state)
{
    XrState *xr = bench_session();
    if (!xr) {
        state.SkipWithError("no XR session over the fake runtime");
        return;
    }
    for (auto _ : state) {
        xr_poll_events(xr);
        if (!xr_wait_frame(xr, nullptr)) {
            state.SkipWithError("no frame granted");
            return;
        }
        xr_begin_frame(xr);
        xr_end_frame(xr);
    }
}
BENCHMARK(BM_xr_frame);

static void BM_xr_input_sync(benchmark::State &state)
{
    XrState *xr = bench_session();
    if (!xr) {
        state.SkipWithError("no XR session over the fake runtime");
        return;
    }
    XrTime t = 1000000000;
    for (auto _ : state) {
        xr_input_sync(xr, t);
        t += 11111111;
    }
    if (xr->hands[0].profile_index != 5) state.SkipWithError("the touch controller was not in use");
}
BENCHMARK(BM_xr_input_sync);

// A headless simulator frame: poll, wait (head, both eyes' views, both hands with the cursor
// in the mirror and the trigger held), begin, end.
static void BM_xr_sim_frame(benchmark::State &state)
{
    bind_main_lane();
    XrDesc desc{};
    desc.simulator = 1;
    desc.headless = 1;
    XrState *xr = xr_init(&desc);
    xr_create_session(xr);
    for (u32 i = 0; i < 4; i++) xr_poll_events(xr);
    if (!xr_session_running(xr)) {
        state.SkipWithError("the simulator session is not running");
        xr_shutdown(xr);
        return;
    }
    XrSimControls c{};
    c.cursor_inside = 1;
    c.cursor_x = 0.25f;
    c.trigger = 1.0f;
    c.look_yaw = 0.001f;
    c.move_z = -1.0f;
    for (auto _ : state) {
        xr_sim_set_controls(xr, &c);
        xr_poll_events(xr);
        if (!xr_wait_frame(xr, nullptr)) {
            state.SkipWithError("no frame granted");
            break;
        }
        xr_begin_frame(xr);
        xr_end_frame(xr);
    }
    if (!xr->hands[1].grip_valid) state.SkipWithError("the right hand was not placed");
    xr_shutdown(xr);
}
BENCHMARK(BM_xr_sim_frame);
