// xr_fixture.h: XR tests run as the main lane against the fake runtime, reached either through
// the system loader (the manifest in XR_RUNTIME_JSON) or as the loader's stand-in.
#pragma once

#include "engine/xr/xr_state.h"
#include "fake_runtime/fake_openxr.h"
#include "lib/thread_context.h"
#include "support/scoped_env.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

enum class XrLoader { system, stand_in };

// The fake's script and log, through dlopen of its file (never linked).
class FakeXr {
  public:
    ~FakeXr();
    // Opens the fake for the given loader, resets its script and points the layer at it.
    void open(XrLoader loader);
    FakeXrScript *script() const { return script_(); }
    std::string log() const { return log_(); }
    u32 count(const std::string &needle) const;
    u32 live_instances() const { return live_(); }
    const FakeXrVulkanSeen *seen() const { return seen_(); }
    const FakeXrLive *live() const { return live_state_(); }
    void push_event(const XrEventDataBuffer &event) const { push_(&event); }
    void raise_message(XrDebugUtilsMessageSeverityFlagsEXT severity, const char *id, const char *message,
                       const char *function) const
    {
        raise_(severity, id, message, function);
    }
    // Offers exactly these extensions.
    void offer(std::initializer_list<const char *> names) const;

  private:
    void *library_ = nullptr;
    PFN_fake_xr_script script_ = nullptr;
    PFN_fake_xr_log log_ = nullptr;
    PFN_fake_xr_live_instances live_ = nullptr;
    PFN_fake_xr_vulkan_seen seen_ = nullptr;
    PFN_fake_xr_raise_message raise_ = nullptr;
    PFN_fake_xr_live live_state_ = nullptr;
    PFN_fake_xr_push_event push_ = nullptr;
};

// Through the system loader the environment may enable the Khronos core validation layer;
// what it reports goes to a file of this process, and a test fails on each error it added
// there unless the test expects that message.
class XrValidation {
  public:
    // The layer is enabled for this process.
    static bool on();
    // Where the layer writes (set before the first instance), from here on.
    void begin();
    // Fails the test on each error written since begin, other than those expected.
    void end();
    // The layer's message id (VUID) an error may carry without failing the test.
    void expect(const char *id) { expected_.push_back(id); }
    // Errors with this id the layer wrote since begin; 0 where no layer writes.
    u32 reported(const char *id) const;

  private:
    std::string written() const;

    size_t from_ = 0;
    std::vector<std::string> expected_;
};

// Through the system loader whatever layer the environment enables decides whether a record or
// space newer than the layer is refused (xr_layer_outcome); the runtime refusing it, and the
// stand-in loader with no layer in between, show both outcomes whatever layer is installed.
struct XrLayerCase {
    const char *what;
    XrLoader loader;
    u32 runtime_refuses;
    i32 refused;  // the outcome the case fixes; -1 where the layers decide
};
extern const XrLayerCase k_xr_layer_cases[3];

// The system loader lists this API layer: asked where the test runs, as the loader reads the
// layers' manifests at each call (a layer found when the tests were built may be gone since).
bool xr_loader_lists_layer(const char *name);

class XrTest : public testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // xr_init with desc; the reason word is reset to -1 first so "not written" shows.
    XrState *boot(XrDesc desc = {});
    // Live arenas named "xr" in the memory registry.
    static u32 xr_arenas();

    ThreadContext ctx_{};
    XrValidation validation_;
    FakeXr fake_;
    i32 reason_ = -1;
};
