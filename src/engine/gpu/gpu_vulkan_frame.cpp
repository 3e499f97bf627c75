// gpu_vulkan_frame.cpp: the frame lifecycle: three frame slots, their fences and releases.
#include "engine/gpu/gpu_vulkan.h"

b32 gpu_device_lost(void) { return g_gpu && g_gpu->lost; }

u64 gpu_get_frame_index(void) { return g_gpu ? g_gpu->frame_index : 0; }
