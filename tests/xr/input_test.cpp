// XR input: the bindings suggested per interaction profile and API version, and the per-frame
// synchronisation into one record per hand (thresholds, profile masks, forced buttons, edges).
#include "xr_fixture.h"

#include "support/log_watch.h"

namespace {

// Row 5 of the profile table, as the mask and trigger tests below expect.
const char *const k_touch = "/interaction_profiles/oculus/touch_controller";

// Tests open the fake and adjust its script first, then call running() for a session and frame()
// once per input step. What was suggested to the runtime is read back from the fake's log, not
// from XrState.
class XrInputTest : public XrTest {
  protected:
    // A running headless session over the fake as opened; frames synchronise the input.
    XrState *running(std::initializer_list<const char *> more = {})
    {
        FakeXrScript *s = fake_.script();
        // Replaces the offered extensions with the two that the headless session is given here,
        // plus whatever the test adds.
        s->offered_count = 0;
        s->offered[s->offered_count++] = XR_MND_HEADLESS_EXTENSION_NAME;
        s->offered[s->offered_count++] = XR_KHR_CONVERT_TIMESPEC_TIME_EXTENSION_NAME;
        for (const char *n : more) s->offered[s->offered_count++] = n;
        // The API version follows the script, so a test for OpenXR 1.1 must set max_api_minor
        // before it calls running().
        XrState *xr = boot({.openxr_1_0_only = s->max_api_minor == 0, .headless = 1});
        // A failed session still returns the state; only a failed boot gives null.
        if (!xr || !xr_create_session(xr)) return xr;
        // Session state changes arrive as events, so they have to be polled before the first
        // frame.
        xr_poll_events(xr);
        return xr;
    }
    void frame(XrState *xr)
    {
        ASSERT_EQ(xr_wait_frame(xr, nullptr), 1);
        xr_begin_frame(xr);
        xr_end_frame(xr);
    }
    std::string suggested(const char *profile) const
    {
        std::string log = fake_.log();
        // The closing space keeps a path from matching a longer one that begins with it. The rest
        // of the line is the result, such as "left=15 right=14", or nothing if the profile was
        // never suggested.
        std::string key = std::string("xrSuggestInteractionProfileBindings ") + profile + " ";
        size_t at = log.find(key);
        if (at == std::string::npos) return "";
        return log.substr(at + key.size(), log.find('\n', at) - at - key.size());
    }
};

TEST_F(XrInputTest, bindings_on_openxr_1_0)
{
    // The generic controller's extension adds exactly one profile to the seven.
    struct Case {
        bool generic;
        const char *line;
    } cases[] = {
        {false, "xr: input bindings suggested for 7 interaction profiles"},
        {true, "xr: input bindings suggested for 8 interaction profiles"},
    };
    for (const Case &c : cases) {
        fake_.open(XrLoader::system);
        LogWatch log;
        XrState *xr = c.generic ? running({"XR_KHR_generic_controller"}) : running();
        ASSERT_NE(xr, nullptr);
        EXPECT_EQ(log.count(c.line), 1u) << log.text();
        EXPECT_EQ(suggested(k_touch), "left=15 right=14");
        EXPECT_EQ(suggested("/interaction_profiles/valve/index_controller"), "left=16 right=16");
        EXPECT_EQ(suggested("/interaction_profiles/khr/simple_controller"), "left=6 right=6");
        EXPECT_EQ(suggested("/interaction_profiles/meta/touch_controller_quest_2"), "");
        EXPECT_EQ(fake_.count("xrCreateActionSet jx_input 'JX input' priority=0"), 1u);
        xr_shutdown(xr);
    }
}

TEST_F(XrInputTest, bindings_on_openxr_1_1)
{
    fake_.open(XrLoader::stand_in);
    fake_.script()->max_api_minor = 1;
    // Both extensions are offered on purpose: on 1.1 their own paths must still stay out, while
    // table rows 16 to 20 are suggested.
    XrState *xr = running({"XR_FB_touch_controller_pro", "XR_META_touch_controller_plus"});
    ASSERT_NE(xr, nullptr);
    EXPECT_EQ(suggested("/interaction_profiles/facebook/touch_controller_pro"), "");
    EXPECT_EQ(suggested("/interaction_profiles/meta/touch_controller_plus"), "");
    for (u32 row = 16; row <= 20; row++) EXPECT_NE(suggested(k_xr_profiles[row].path), "") << row;
    EXPECT_EQ(suggested("/interaction_profiles/meta/touch_controller_quest_1_rift_s"), "left=14 right=13");
    xr_shutdown(xr);
}

TEST_F(XrInputTest, refused_profile_is_skipped)
{
    fake_.open(XrLoader::system);
    fake_.script()->refused_profile = "/interaction_profiles/htc/vive_controller";
    LogWatch log;
    XrState *xr = running();
    ASSERT_NE(xr, nullptr);
    EXPECT_EQ(log.count("xr: bindings for /interaction_profiles/htc/vive_controller refused (" +
                        std::to_string((int)XR_ERROR_PATH_UNSUPPORTED) + ")"),
              1u);
    // One refusal costs only that profile: 7 - 1 = 6, and the boot goes on.
    EXPECT_EQ(log.count("xr: input bindings suggested for 6 interaction profiles"), 1u);
    xr_shutdown(xr);
}

TEST_F(XrInputTest, profile_masks)
{
    struct Case {
        i32 row;
        u32 hand;
        u32 buttons, analogs;
    } cases[] = {
        // trigger_click alone still means a trigger value
        {4, 0, XR_BUTTON_TRIGGER | XR_BUTTON_PAD | XR_BUTTON_PAD_TOUCH, XR_ANALOG_TRIGGER | XR_ANALOG_TRACKPAD},
        {5, 0,
         XR_BUTTON_TRIGGER | XR_BUTTON_TRIGGER_TOUCH | XR_BUTTON_SQUEEZE | XR_BUTTON_STICK | XR_BUTTON_STICK_TOUCH |
             XR_BUTTON_PRIMARY | XR_BUTTON_PRIMARY_TOUCH | XR_BUTTON_SECONDARY | XR_BUTTON_SECONDARY_TOUCH |
             XR_BUTTON_THUMBREST_TOUCH | XR_BUTTON_MENU,
         XR_ANALOG_TRIGGER | XR_ANALOG_SQUEEZE | XR_ANALOG_THUMBSTICK},
        {25, 1, XR_BUTTON_TRIGGER | XR_BUTTON_SQUEEZE | XR_BUTTON_PINCH_READY, XR_ANALOG_TRIGGER | XR_ANALOG_SQUEEZE},
        {-1, 0, 0, 0},
        {30, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.row);
        // Starting from 99 shows that the masks are written even for rows -1 and 30, where both
        // must come out as 0.
        u32 b = 99, a = 99;
        xr_profile_masks(c.row, c.hand, &b, &a);
        EXPECT_EQ(b, c.buttons);
        EXPECT_EQ(a, c.analogs);
    }
    // The right touch controller has no menu button.
    u32 b = 0, a = 0;
    xr_profile_masks(5, 1, &b, &a);
    EXPECT_EQ(b & XR_BUTTON_MENU, 0u);
}

TEST_F(XrInputTest, trigger_thresholds)
{
    fake_.open(XrLoader::stand_in);
    XrState *xr = running();
    ASSERT_NE(xr, nullptr);
    FakeXrScript *s = fake_.script();
    s->profiles[0] = s->profiles[1] = k_touch;
    // The steps share one session and each builds on the one before. 0.7 is up when coming from
    // rest but down once 0.8 has pressed the trigger; 0.6 still holds it and 0.59 lets go. The
    // edges last a single frame.
    struct Step {
        f32 value;
        u32 down, pressed, released;
    } steps[] = {
        {0.7f, 0, 0, 0},  // not from rest
        {0.8f, 1, 1, 0},
        {0.7f, 1, 0, 0},  // held past the lower threshold
        {0.6f, 1, 0, 0},
        {0.59f, 0, 0, 1},
    };
    for (const Step &st : steps) {
        SCOPED_TRACE(st.value);
        s->floats[XR_ACTION_TRIGGER][0] = st.value;
        frame(xr);
        const XrHandState &h = xr->hands[0];
        EXPECT_FLOAT_EQ(h.trigger, st.value);
        // The masked bit can be compared with 0 or 1 because the trigger is the lowest bit.
        EXPECT_EQ(h.buttons & XR_BUTTON_TRIGGER, st.down);
        EXPECT_EQ(h.pressed & XR_BUTTON_TRIGGER, st.pressed);
        EXPECT_EQ(h.released & XR_BUTTON_TRIGGER, st.released);
        EXPECT_EQ(xr->hands[1].buttons, 0u);
    }
    EXPECT_EQ(xr->hands[0].profile_index, 5);
    EXPECT_EQ(xr->hands[0].profile_kind, 1u);
    EXPECT_EQ(xr->hands[0].grip_valid, 1u);
    xr_shutdown(xr);
}

TEST_F(XrInputTest, forced_buttons_and_profiles)
{
    fake_.open(XrLoader::stand_in);
    XrState *xr = running();
    ASSERT_NE(xr, nullptr);
    FakeXrScript *s = fake_.script();
    s->profiles[0] = "/interaction_profiles/khr/simple_controller";
    // Both clicks are on, yet neither survives: the profile's mask drops primary, and forced_up
    // takes menu away.
    s->bools_on[0] = 1u << XR_ACTION_MENU_CLICK | 1u << XR_ACTION_PRIMARY_CLICK;
    xr->forced_down[0] = XR_BUTTON_PAD;
    xr->forced_up[0] = XR_BUTTON_MENU;
    LogWatch log;
    frame(xr);
    // The simple controller has no primary button; pad is forced down, menu forced up.
    EXPECT_EQ(xr->hands[0].buttons, (u32)XR_BUTTON_PAD);
    EXPECT_EQ(log.count("xr: /user/hand/left uses /interaction_profiles/khr/simple_controller"), 1u);
    // The right hand has no profile before or after the frame, and without a change there is no
    // line.
    EXPECT_EQ(log.count("xr: /user/hand/right uses"), 0u);

    // Profiles are asked again only after a change.
    u32 queries = fake_.count("xrGetCurrentInteractionProfile");
    frame(xr);
    EXPECT_EQ(fake_.count("xrGetCurrentInteractionProfile"), queries);
    s->profiles[0] = "/interaction_profiles/unknown/thing";
    // Changing the script is not noticed by itself; this flag is what makes the next frame ask for
    // the profiles again.
    xr->profile_changed = 1;
    frame(xr);
    EXPECT_EQ(log.count("xr: /user/hand/left uses no interaction profile"), 1u);
    EXPECT_EQ(xr->hands[0].profile_index, -1);
    EXPECT_EQ(xr->hands[0].profile_buttons, 0u);
    // Forced buttons are applied after the profile's mask, so pad stays down even with no profile
    // at all.
    EXPECT_EQ(xr->hands[0].buttons, (u32)XR_BUTTON_PAD);
    xr_shutdown(xr);
}

TEST_F(XrInputTest, failed_sync_and_invalid_poses_keep_the_records)
{
    fake_.open(XrLoader::stand_in);
    XrState *xr = running();
    ASSERT_NE(xr, nullptr);
    FakeXrScript *s = fake_.script();
    s->profiles[0] = k_touch;
    s->bools_on[0] = 1u << XR_ACTION_PRIMARY_CLICK;
    frame(xr);
    XrHandState before = xr->hands[0];
    ASSERT_EQ(before.pressed, (u32)XR_BUTTON_PRIMARY);
    ASSERT_EQ(before.grip_valid, 1u);

    s->results[s->result_count++] = {"xrSyncActions", XR_ERROR_RUNTIME_FAILURE};
    // The button is let go during the failed sync. If the records were updated anyway, the
    // comparison below would see the release.
    s->bools_on[0] = 0;
    LogWatch log;
    frame(xr);
    EXPECT_EQ(log.count("xr: xrSyncActions failed: XR_ERROR_RUNTIME_FAILURE (-2)"), 1u);
    // The whole record stays, including the pressed edge of the last good frame.
    EXPECT_EQ(memcmp(&xr->hands[0], &before, sizeof before), 0);

    s->result_count = 0;
    // Orientation without position is not enough for a valid grip: the flag drops while the last
    // good pose is kept.
    s->hand_pose_flags = XR_SPACE_LOCATION_ORIENTATION_VALID_BIT;
    frame(xr);
    EXPECT_EQ(xr->hands[0].grip_valid, 0u);
    EXPECT_EQ(memcmp(&xr->hands[0].grip_pose, &before.grip_pose, sizeof before.grip_pose), 0);
    // The release missed during the failure shows up now, because edges are taken against the last
    // record that was kept.
    EXPECT_EQ(xr->hands[0].released, (u32)XR_BUTTON_PRIMARY);
    xr_shutdown(xr);
}

}  // namespace
