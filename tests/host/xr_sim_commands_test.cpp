// The host's XR commands on the real simulator (not the XR fake): a running engine in this
// process with a headless lavapipe device, the simulator's session walked up to FOCUSED.
#include "engine_in_process.h"
#include "entrypoint/jx_engine.h"
#include "engine/jx_command_registry.h"
#include "engine/xr/xr_state.h"
#include "support/log_watch.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

namespace {

struct xr_sim_commands : ::testing::Test {
    static void SetUpTestSuite() { start_engine_with_simulator(); }
    static void TearDownTestSuite() { jx_shutdown(); }
    // The command's handler as the console runs it; success and reply text.
    static std::pair<u32, std::string> command(const char *name, const char *args)
    {
        JxCommandDesc desc = {};
        EXPECT_EQ(jx_command_find(name, &desc), 1u) << name;
        JxCommandReply reply = {.success = 1};
        JxCommandCall call = {.args = args, .reply = &reply};
        if (desc.handler) desc.handler(&call, desc.user);
        return {reply.success, reply.text};
    }
};

TEST_F(xr_sim_commands, act_on_the_simulator)
{
    XrState *xr = jx_xr_state();
    ASSERT_NE(xr, nullptr);
    ASSERT_EQ(xr_is_simulator(xr), 1);
    for (u32 i = 0; i < 6; i++) jx_frame(0.016f);
    ASSERT_EQ(xr->session_state, (u32)XR_SESSION_STATE_FOCUSED);

    EXPECT_EQ(command("xr_pose", "0,1.6,0,90").first, 1u);
    EXPECT_EQ(xr->head_override_on, 1u);
    EXPECT_NEAR(xr->head_override.orientation.y, 0.70710678f, 1e-5f);
    jx_frame(0.016f);
    const XrFrameInfo *f = xr_current_frame(xr);
    // Turned a quarter to the left: the left eye sits behind the head's centre (+z).
    EXPECT_NEAR(f->views[0].pose.position.z, 0.032f, 1e-5f);
    EXPECT_NEAR(f->views[0].pose.position.y, 1.6f, 1e-5f);

    EXPECT_EQ(command("xr_button", "right:trigger:down").first, 1u);
    jx_frame(0.016f);
    EXPECT_NE(xr->hands[1].buttons & XR_BUTTON_TRIGGER, 0u);

    auto r = command("xr_recenter", "");
    EXPECT_EQ(r.first, 1u);
    EXPECT_EQ(r.second, "");

    EXPECT_EQ(command("xr_event", "focus_lost").first, 1u);
    jx_frame(0.016f);
    EXPECT_EQ(xr->session_state, (u32)XR_SESSION_STATE_VISIBLE);
    EXPECT_EQ(command("xr_event", "focus_gained").first, 1u);
    command("xr_pose", "tracked");
    command("xr_button", "clear");
}

}  // namespace
