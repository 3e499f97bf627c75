// gpu.h: the GPU layer's public calls. This copy holds only what the engine host calls:
// device creation, the frame, the present interval and the pipeline cache at exit. Every
// call is a no-op (or answers 0) without a device.
#pragma once

#include "lib/base.h"

struct GpuDevice;
struct GpuXrBinding;

// Zero fields are the defaults.
struct GpuInitDesc {
    u64 window;                 // native window to present to; 0: no swapchain
    u32 width, height;          // swapchain size in pixels
    u32 vsync;                  // 1: present with a sync interval
    GpuXrBinding *xr_binding;   // the XR runtime's requirements, or null
    u32 max_buffers;            // 0: 2048
    u32 max_textures;           // 0: 16384
    u32 max_pipelines;          // 0: 256
    u32 max_render_targets;     // 0: 256
    u32 max_compute_pipelines;  // 0: 256
    u32 max_pending_uploads;    // 0: 512
    u32 max_frame_releases;     // 0: 512
    u64 upload_ring_size;       // 0: 64 MB
    u32 max_anisotropy;         // 0: 8; above 16: 16
    u32 max_frame_latency;      // 1..3, else 3
};

// All zero without a device. Texts are NUL-terminated.
struct GpuAdapterInfo {
    char backend[16];
    char vendor[32];
    char name[64];
    char driver[64];
    u32 vendor_id;
    u32 device_id;
    u32 kind; // 3 software, 2 integrated, 1 discrete
    u64 video_memory;
};

// Makes the device; null (after logging why) when any step fails.
GpuDevice *gpu_init(const GpuInitDesc *desc);
// A copy of the adapter record.
GpuAdapterInfo gpu_adapter_info(void);
// True whenever a device exists.
b32 gpu_supports_pass_resolve(void);
void gpu_begin_frame(void);
// Closes, submits and presents the frame.
void gpu_end_frame(void);
// True when a device exists and is marked lost.
bool gpu_device_lost(void);
void gpu_resize_swapchain(u32 width, u32 height);
// With vsync to a window: sets the sync interval (clamped to 1..4) and returns true.
bool gpu_set_present_interval(u32 refreshes);
// Display refreshes between the last two presents; 0 until measured.
u32 gpu_present_interval_measured(void);
// While set, presents go out at once.
void gpu_suspend_vsync(bool on);
// True when a device exists, has a window and vsync was asked for.
bool gpu_vsync_enabled(void);
// GPU time of the last frame that was read back, in milliseconds.
f64 gpu_frame_time_ms(void);
// Writes the pipeline cache, synchronously; at exit.
void gpu_pipeline_cache_save(void);
