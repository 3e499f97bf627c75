// A GPU device that makes nothing: it records the host's calls, paces windowed presents at
// 60 Hz like a vsync'd swapchain would, and can be absent or lost on request.
#include "engine/gpu/gpu.h"
#include "fakes.h"

#include "os/os_env.h"
#include "os/os_time.h"

#include <stdlib.h>

#include <string.h>

static FakeGpu g_gpu;
// Starts at 0, so the first paced present normally finds more than a period elapsed and does not
// sleep.
static u64 g_last_present_ns;

FakeGpu *fake_gpu(void)
{
    return &g_gpu;
}

void *gpu_init(const GpuInitDesc *desc)
{
    // The call and its descriptor are recorded before the no_device check, so a refused init can
    // still be inspected.
    g_gpu.init_calls += 1;
    g_gpu.init_width = desc->width;
    g_gpu.init_height = desc->height;
    g_gpu.init_window = desc->window;
    if (g_gpu.no_device) return nullptr;
    g_gpu.device = 1;
    return &g_gpu;
}

GpuAdapterInfo gpu_adapter_info(void)
{
    GpuAdapterInfo info = {};
    if (g_gpu.device) {
        strcpy(info.backend, "fake");
        strcpy(info.name, "fake device");
        if (g_gpu.cpu_device) info.kind = GPU_ADAPTER_SOFTWARE;
    }
    return info;
}

b32 gpu_supports_pass_resolve(void)
{
    return g_gpu.device;
}

void gpu_begin_frame(void)
{
    g_gpu.begin_calls += 1;
    // begin_calls already includes this frame: lose_at_frame = 3 sets lost in the third begin. It
    // then stays set, and 0 turns the loss off.
    if (g_gpu.lose_at_frame && g_gpu.begin_calls >= g_gpu.lose_at_frame) g_gpu.lost = 1;
}

void gpu_end_frame(void)
{
    g_gpu.end_calls += 1;
    if (!g_gpu.init_window || g_gpu.vsync_suspended) return;
    const u64 period = 16666667ull;
    u64 now = os_now_ns();
    // With 10,000,000 ns gone since the last present, this sleeps (16,666,667 - 10,000,000) / 1000
    // = 6666 us. The clock is read again afterwards, so the next period counts from the actual
    // wake-up.
    if (now - g_last_present_ns < period) os_sleep_us((period - (now - g_last_present_ns)) / 1000);
    g_last_present_ns = os_now_ns();
}

b32 gpu_device_lost(void)
{
    return g_gpu.device && g_gpu.lost;
}

void gpu_resize_swapchain(u32 width, u32 height)
{
    g_gpu.resize_calls += 1;
    g_gpu.resize_width = width;
    g_gpu.resize_height = height;
}

b32 gpu_set_present_interval(u32 refreshes)
{
    (void)refreshes;
    return 0;
}

u32 gpu_present_interval_measured(void)
{
    return 0;
}

void gpu_suspend_vsync(b32 on)
{
    g_gpu.vsync_suspended = on;
}

b32 gpu_vsync_enabled(void)
{
    return g_gpu.device && g_gpu.init_window;
}

f64 gpu_frame_time_ms(void)
{
    return g_gpu.device ? 1.0 : 0.0;
}

void gpu_pipeline_cache_save(void)
{
    if (g_gpu.device) g_gpu.pipeline_cache_saves += 1;
}

void fake_gpu_configure_from_env(void)
{
    char v[32];
    if (!os_getenv("JX_FAKE_GPU", v, sizeof v)) return;
    // For "lost:120", v + 5 points at "120". Text that is not a number gives 0, which means no
    // loss.
    if (strcmp(v, "none") == 0) g_gpu.no_device = 1;
    else if (strncmp(v, "lost:", 5) == 0) g_gpu.lose_at_frame = (u32)atoi(v + 5);
    else if (strcmp(v, "cpu") == 0) g_gpu.cpu_device = 1;
}
