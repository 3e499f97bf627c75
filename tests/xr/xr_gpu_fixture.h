// xr_gpu_fixture.h: XR tests on a GPU device (lavapipe, the validation layer): the device made
// through the runtime, and the Vulkan objects the runtime made for it destroyed afterwards.
#pragma once

#include "xr_fixture.h"

#include "engine/gpu/gpu_vulkan.h"
#include "gpu_xr_stand_in.h"

class XrGraphicsTest : public XrTest {
  protected:
    void SetUp() override
    {
        XrTest::SetUp();
        errors_at_start_ = vulkan_validation_errors();
    }
    void TearDown() override
    {
        if (g_gpu) gpu_shutdown();
        EXPECT_EQ(vulkan_validation_errors(), errors_at_start_)
            << "the validation layer reported errors during the test (see the log above)";
        XrTest::TearDown();
    }
    u32 errors_at_start_ = 0;
};

class XrSwapchainTest : public XrGraphicsTest {
  protected:
    void SetUp() override
    {
        XrGraphicsTest::SetUp();
        *gpu_xr_stand_in() = GpuXrStandIn{};
    }
    // Boots, makes the GPU device through the runtime and lets the stand-in make view targets.
    XrState *start(XrDesc desc = {})
    {
        XrState *xr = boot(desc);
        if (!xr) return nullptr;
        xr->make_view_target = gpu_xr_stand_in_make;
        GpuInitDesc gd{.xr_binding = xr_gpu_binding(xr)};
        if (!gpu_init(&gd)) {
            xr_shutdown(xr);
            return nullptr;
        }
        gpu_xr_graphics_binding(&binding_);
        return xr;
    }
    void stop(XrState *xr)
    {
        xr_shutdown(xr);
        EXPECT_EQ(fake_.live()->images, 0u);
        // Also destroys the device and instance the runtime made for the application.
        gpu_shutdown();
    }
    GpuXrGraphicsBinding binding_{};
};

