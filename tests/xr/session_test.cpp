// XR sessions: creation and teardown, reference spaces and the app space's origin, the floor
// measured from the stage, runtime features, and (on lavapipe) the swapchains and the render
// target over their images.
#include "xr_fixture.h"

#include "engine/gpu/gpu_vulkan.h"
#include "support/log_watch.h"
#include "support/xr_validation.h"

#include <string.h>

namespace {

// Every headless() boot offers this pair first. The names a test passes in come after it, so a
// test lists only what it adds.
const char *const k_headless_offer[] = {XR_MND_HEADLESS_EXTENSION_NAME, XR_KHR_CONVERT_TIMESPEC_TIME_EXTENSION_NAME};

// Tests open a loader through fake_ first, then script it, then call headless(), which reads the
// script as it stands at that moment. Script values that shape the boot, such as max_api_minor,
// therefore have to be set before the call.
class XrSessionTest : public XrTest {
  protected:
    // A headless state over the stand-in loader offering the headless pair and these.
    XrState *headless(std::initializer_list<const char *> more = {}, XrDesc desc = {})
    {
        // The offered list is rebuilt from zero instead of being appended to, so the boot sees
        // exactly the headless pair plus `more`, whatever the script listed before.
        FakeXrScript *s = fake_.script();
        s->offered_count = 0;
        for (const char *n : k_headless_offer) s->offered[s->offered_count++] = n;
        for (const char *n : more) s->offered[s->offered_count++] = n;
        desc.headless = 1;
        // The request follows the scripted runtime: with max_api_minor at 0 the state asks for
        // OpenXR 1.0 only, otherwise it may use 1.1. The "core in 1.1" row of the origins test
        // depends on this, since it gets the floor space without offering the extension.
        desc.openxr_1_0_only = s->max_api_minor == 0;
        return boot(desc);
    }
};

// The space types the fake saw destroyed, in order.
std::string destroyed_spaces(const std::string &log)
{
    // Walks the log from match to match and keeps what stands between the 20 characters of
    // "xrDestroySpace type=" and the end of the line. A log with "xrDestroySpace type=2" and then
    // "xrDestroySpace type=3" gives "2 3 ", with a trailing space that expected strings must
    // include.
    std::string out;
    for (size_t at = log.find("xrDestroySpace type="); at != std::string::npos;
         at = log.find("xrDestroySpace type=", at + 1)) {
        size_t end = log.find('\n', at);
        out += log.substr(at + 20, end - at - 20) + " ";
    }
    return out;
}

TEST_F(XrSessionTest, headless_session_lifecycle)
{
    fake_.open(XrLoader::stand_in);
    XrState *xr = headless();
    ASSERT_NE(xr, nullptr);
    LogWatch log;
    ASSERT_EQ(xr_create_session(xr), 1) << log.text();
    // Origin 3 is LOCAL with the floor still to be measured from STAGE. It is the outcome here
    // because the default request wants the floor and this boot offers no floor space.
    EXPECT_EQ(log.count("xr: session created (origin 3, hand tracking off)"), 1u);
    EXPECT_EQ(xr->session_state, (u32)XR_SESSION_STATE_IDLE);
    // A second create on a live session reports success and makes nothing: the runtime call below
    // is still counted once.
    EXPECT_EQ(xr_create_session(xr), 1);
    EXPECT_EQ(fake_.count("xrCreateSession headless"), 1u);
    EXPECT_EQ(fake_.live()->swapchains, 0u);
    XrSpace first[4] = {xr->view_space, xr->local_space, xr->stage_space, xr->app_space};
    for (XrSpace s : first) EXPECT_NE(s, XR_NULL_HANDLE);

    // The log is cut at its present length, so the order checks below see the teardown alone and
    // not the calls that built the session.
    size_t before = fake_.log().size();
    xr_destroy_session(xr);
    std::string teardown = fake_.log().substr(before);
    // The hands' action spaces, then app space (LOCAL here), STAGE, LOCAL, VIEW, then the session.
    EXPECT_EQ(destroyed_spaces(teardown), "0 0 0 0 2 3 2 1 ");
    // The last space destroyed must come before the first session destroyed. Comparing rfind with
    // find proves it for the whole run of spaces, not just for one of them.
    EXPECT_LT(teardown.rfind("xrDestroySpace"), teardown.find("xrDestroySession"));
    EXPECT_EQ(xr_session_running(xr), 0);
    EXPECT_EQ(xr->session, XR_NULL_HANDLE);
    EXPECT_EQ(fake_.live()->spaces, 0u);
    EXPECT_EQ(fake_.live()->sessions, 0u);

    // The same state can carry a new session after a teardown, so xr_destroy_session must leave
    // nothing behind that blocks or changes the next create.
    ASSERT_EQ(xr_create_session(xr), 1);
    EXPECT_EQ(fake_.count("xrCreateSession headless"), 2u);
    // Eight is four reference spaces (VIEW, LOCAL, STAGE and the app space) plus the four action
    // spaces of the hands. The same eight show up as the eight entries of the teardown string
    // above.
    EXPECT_EQ(fake_.live()->spaces, 8u);
    // Shutdown is called with the session still live here, so it has to take down the session and
    // its spaces by itself.
    xr_shutdown(xr);
    EXPECT_EQ(fake_.live()->sessions, 0u);
    EXPECT_EQ(fake_.live()->spaces, 0u);
}

TEST_F(XrSessionTest, graphics_session_needs_the_runtimes_device)
{
    fake_.open(XrLoader::stand_in);
    // A plain boot wants a graphics session, which needs a GPU device made through the runtime. No
    // device was made, so creation stops at that check.
    XrState *xr = boot();
    ASSERT_NE(xr, nullptr);
    LogWatch log;
    EXPECT_EQ(xr_create_session(xr), 0);
    EXPECT_EQ(log.count("xr: the GPU device was not created through the XR runtime (xr_gpu_binding passed to "
                        "gpu_init)"),
              1u);
    // The leading newline ties the name to the start of a log line. Zero matches show that the
    // refusal comes before the runtime is asked for a session.
    EXPECT_EQ(fake_.count("\nxrCreateSession"), 0u);
    xr_shutdown(xr);
}

TEST_F(XrSessionTest, lost_instance_and_refused_session_make_nothing)
{
    fake_.open(XrLoader::stand_in);
    XrState *xr = headless();
    ASSERT_NE(xr, nullptr);
    // The flag is set by hand to stand for a lost instance. Creation is then refused with its own
    // message, and xr_ended reports 1 although no session ever existed.
    xr->instance_lost = 1;
    LogWatch log;
    EXPECT_EQ(xr_create_session(xr), 0);
    EXPECT_EQ(log.count("xr: the instance was lost; XR is unavailable until restart"), 1u);
    EXPECT_EQ(xr_ended(xr), 1);
    // Clearing the flag lets the second attempt get past the instance check and reach the runtime,
    // where the scripted failure waits for it.
    xr->instance_lost = 0;
    FakeXrScript *s = fake_.script();
    // Script results are pairs of call name and result, appended by count. This one makes
    // xrCreateSession fail, and the log line must carry both the name and the number of the
    // result.
    s->results[s->result_count++] = {"xrCreateSession", XR_ERROR_RUNTIME_FAILURE};
    EXPECT_EQ(xr_create_session(xr), 0);
    EXPECT_EQ(log.count("xr: xrCreateSession failed: XR_ERROR_RUNTIME_FAILURE (-2)"), 1u);
    EXPECT_EQ(fake_.live()->spaces, 0u);
    xr_shutdown(xr);
}

TEST_F(XrSessionTest, origins)
{
    // desc_origin is the request (0 floor, 1 eye level, 2 room) and origin is what the session
    // settles on: 1 the floor space, 3 LOCAL with the floor to be measured from STAGE, 4 LOCAL at
    // eye level, 5 STAGE. A room request falls back in steps: STAGE gives 5, without it the floor
    // space gives 1, and without both LOCAL gives 3. The type 1000426000 is LOCAL_FLOOR.
    struct Case {
        const char *what;
        XrLoader loader;
        u32 minor;
        bool floor_ext;
        u32 no_stage;
        u32 desc_origin;
        u32 origin;
        i32 app_type;
    } cases[] = {
        {"LOCAL_FLOOR on 1.0 without the extension", XrLoader::system, 0, false, 0, 0, 3, XR_REFERENCE_SPACE_TYPE_LOCAL},
        {"LOCAL_FLOOR on 1.0 with the extension", XrLoader::stand_in, 0, true, 0, 0, 1, 1000426000},
        {"LOCAL_FLOOR core in 1.1", XrLoader::stand_in, 1, false, 0, 0, 1, 1000426000},
        {"eye level", XrLoader::stand_in, 0, true, 0, 1, 4, XR_REFERENCE_SPACE_TYPE_LOCAL},
        {"room with a stage", XrLoader::stand_in, 0, true, 0, 2, 5, XR_REFERENCE_SPACE_TYPE_STAGE},
        {"room without a stage, floor space", XrLoader::stand_in, 0, true, 1, 2, 1, 1000426000},
        {"room without a stage or floor", XrLoader::stand_in, 0, false, 1, 2, 3, XR_REFERENCE_SPACE_TYPE_LOCAL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fake_.open(c.loader);
        // These two go into the script before headless() runs, because headless() derives
        // openxr_1_0_only from max_api_minor and session creation then finds a runtime with or
        // without a stage.
        fake_.script()->max_api_minor = c.minor;
        fake_.script()->no_stage = c.no_stage;
        XrState *xr = c.floor_ext ? headless({JX_XR_EXT_LOCAL_FLOOR_NAME}, {.origin = c.desc_origin})
                                  : headless({}, {.origin = c.desc_origin});
        ASSERT_NE(xr, nullptr);
        ASSERT_EQ(xr_create_session(xr), 1);
        EXPECT_EQ(xr->origin, c.origin);
        EXPECT_EQ((i32)xr->app_space_type, c.app_type);
        // The stage space is made whenever the runtime has one, even if the app space is the floor
        // space or eye level. Only no_stage decides whether the handle is null.
        EXPECT_EQ(xr->stage_space != XR_NULL_HANDLE, c.no_stage == 0);
        xr_shutdown(xr);
    }
}

TEST_F(XrSessionTest, space_failures)
{
    const XrReferenceSpaceType floor = (XrReferenceSpaceType)JX_XR_REFERENCE_SPACE_TYPE_LOCAL_FLOOR;
    const char *stage_left_out = "xr: the session lists STAGE but refused to make it: XR_ERROR_RUNTIME_FAILURE "
                                 "(-2); no room origin, and the floor is not measured";
    const char *floor_left_out = "xr: the session lists LOCAL_FLOOR but refused to make it: "
                                 "XR_ERROR_RUNTIME_FAILURE (-2); origin 3 (LOCAL, the floor measured from STAGE)";
    const char *floor_without_stage = "xr: the session lists LOCAL_FLOOR but refused to make it: "
                                      "XR_ERROR_RUNTIME_FAILURE (-2); origin 3 (LOCAL, no STAGE to measure the "
                                      "floor from)";
    // A row with created 0 names a space the session can't do without, VIEW or LOCAL; its origin
    // is not compared. The other rows go on without the refused space, and warn holds the one line
    // that explains the loss. The last row has no warning because a room with a stage settles on 5
    // without needing the floor space.
    struct Case {
        const char *what;
        XrReferenceSpaceType refused;
        u32 no_stage;
        u32 desc_origin;
        i32 created;
        u32 origin;
        const char *warn;
    } cases[] = {
        {"VIEW", XR_REFERENCE_SPACE_TYPE_VIEW, 0, 0, 0, 0, nullptr},
        {"LOCAL", XR_REFERENCE_SPACE_TYPE_LOCAL, 0, 0, 0, 0, nullptr},
        {"STAGE: left out", XR_REFERENCE_SPACE_TYPE_STAGE, 0, 0, 1, 1, stage_left_out},
        // The room asks for the stage; without it the floor space is next.
        {"STAGE for a room", XR_REFERENCE_SPACE_TYPE_STAGE, 0, 2, 1, 1, stage_left_out},
        // A layer older than the floor's extension refuses the space the runtime lists.
        {"LOCAL_FLOOR: the floor from the stage", floor, 0, 0, 1, 3, floor_left_out},
        {"LOCAL_FLOOR without a stage", floor, 1, 0, 1, 3, floor_without_stage},
        {"LOCAL_FLOOR for a room", floor, 0, 2, 1, 5, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fake_.open(XrLoader::stand_in);
        // The refusal is scripted by space type, so the session itself is created and the failure
        // strikes partway through making its spaces.
        fake_.script()->failing_space = c.refused;
        fake_.script()->no_stage = c.no_stage;
        XrState *xr = headless({JX_XR_EXT_LOCAL_FLOOR_NAME}, {.origin = c.desc_origin});
        ASSERT_NE(xr, nullptr);
        LogWatch log;
        EXPECT_EQ(xr_create_session(xr), c.created) << log.text();
        // A space the session goes on without is one WARN; only a space it needs is an ERROR.
        EXPECT_EQ(log.count("xr: xrCreateReferenceSpace failed: XR_ERROR_RUNTIME_FAILURE (-2)"), c.created ? 0u : 1u);
        EXPECT_EQ(log.count(": ERROR "), c.created ? 0u : 1u) << log.text();
        EXPECT_EQ(log.count("WARN"), c.warn ? 1u : 0u) << log.text();
        if (c.warn) {
            EXPECT_EQ(log.count(c.warn), 1u) << log.text();
        }
        EXPECT_EQ(xr->session != XR_NULL_HANDLE, c.created == 1);
        if (c.created) {
            EXPECT_EQ(xr->origin, c.origin);
            EXPECT_NE(xr->app_space, XR_NULL_HANDLE);
            // The stage handle is null for two separate reasons: the runtime lists no stage, or it
            // lists one and refuses to make it. In both cases the app space checked above must
            // still exist.
            EXPECT_EQ(xr->stage_space == XR_NULL_HANDLE, c.no_stage || c.refused == XR_REFERENCE_SPACE_TYPE_STAGE);
        } else {
            // A failed creation has to undo its own work. The session had already been made when
            // the space was refused, so a count above zero here would be a leak.
            EXPECT_EQ(fake_.live()->sessions, 0u);
            EXPECT_EQ(fake_.live()->spaces, 0u);
        }
        xr_shutdown(xr);
    }
}

// A layer older than the floor's extension refuses the space the runtime lists (Debian 12's with
// the two messages below); the run's WARN and the layer's report say which outcome to check.
TEST_F(XrSessionTest, the_system_loader_starts_a_session_with_the_floor_space_or_without)
{
    const XrReferenceSpaceType floor = (XrReferenceSpaceType)JX_XR_REFERENCE_SPACE_TYPE_LOCAL_FLOOR;
    const char *layer_refused = "VUID-XrReferenceSpaceCreateInfo-referenceSpaceType-parameter";
    // Both messages are declared in advance as expected. Only the first is counted further down,
    // as the sign that the layer spoke.
    validation_.expect(layer_refused);
    validation_.expect("VUID-xrCreateReferenceSpace-createInfo-parameter");
    for (const XrLayerCase &c : k_xr_layer_cases) {
        SCOPED_TRACE(c.what);
        fake_.open(c.loader);
        // Only the cases in which the runtime refuses script the failure. In the others a refusal
        // can come from the layer alone.
        if (c.runtime_refuses) fake_.script()->failing_space = floor;
        // The count of reports carries over from case to case, so the value before this run is
        // kept and only an increase counts as this run's report.
        u32 layer_before = validation_.reported(layer_refused);
        XrState *xr = headless({JX_XR_EXT_LOCAL_FLOOR_NAME});
        ASSERT_NE(xr, nullptr);
        LogWatch log;
        ASSERT_EQ(xr_create_session(xr), 1) << log.text();
        // The origin is copied out because the checks come after xr_shutdown, and the state is not
        // read again after that call.
        const u32 origin = xr->origin;
        xr_shutdown(xr);
        EXPECT_EQ(fake_.live()->spaces, 0u);

        const bool warned = log.count("xr: the session lists LOCAL_FLOOR but refused to make it") == 1;
        // Destruction of the floor space is the proof that the runtime made it: a create line
        // alone could also be an attempt that was refused. The shutdown has to come first, so that
        // the destroy line is in the log.
        const bool fake_made = fake_.count("xrDestroySpace type=1000426000") == 1;
        // A create line in the fake's log means the call got through to the runtime; together with
        // the scripted refusal it shows that the runtime said no. A layer that refuses by itself
        // leaves no such line.
        const bool fake_refused = c.runtime_refuses && fake_.count("xrCreateReferenceSpace type=1000426000") == 1;
        const bool layer_said = validation_.reported(layer_refused) > layer_before;
        // The warning and the origin have to agree: with it the session stands at 3, LOCAL with
        // the floor to be measured, and without it at 1, the real floor space.
        EXPECT_EQ(origin, warned ? 3u : 1u);
        EXPECT_EQ(fake_made, !warned);
        // Refused, the session goes on without it: one WARN, no ERROR.
        EXPECT_EQ(log.count(": ERROR "), 0u) << log.text();
        EXPECT_TRUE(xr_layer_outcome(warned, fake_refused, layer_said, c.refused)) << log.text();
    }
}

// The refused floor space leaves origin 3, and the floor is then measured from the stage.
TEST_F(XrSessionTest, a_refused_floor_space_is_measured_from_the_stage)
{
    fake_.open(XrLoader::stand_in);
    FakeXrScript *s = fake_.script();
    s->failing_space = (XrReferenceSpaceType)JX_XR_REFERENCE_SPACE_TYPE_LOCAL_FLOOR;
    // The stage lies 1.25 m below LOCAL, and that height becomes floor_offset as it is, with its
    // sign. Only the log line turns it into a positive distance.
    s->stage_pose.position.y = -1.25f;
    // The position bit alone is enough: the measurement succeeds below without a valid
    // orientation.
    s->stage_flags = XR_SPACE_LOCATION_POSITION_VALID_BIT;
    XrState *xr = headless({JX_XR_EXT_LOCAL_FLOOR_NAME});
    ASSERT_NE(xr, nullptr);
    ASSERT_EQ(xr_create_session(xr), 1);
    EXPECT_EQ(xr->app_space_type, XR_REFERENCE_SPACE_TYPE_LOCAL);
    LogWatch log;
    XrFrameInfo f{};
    // The display time only has to be nonzero for the stage to be located. This one update takes
    // the origin from 3, still to be measured, to 2, measured.
    xr_update_tracking(xr, &f, 1000);
    EXPECT_EQ(xr->origin, 2u);
    EXPECT_FLOAT_EQ(xr->floor_offset, -1.25f);
    EXPECT_EQ(log.count("xr: LOCAL_FLOOR emulated from STAGE, floor 1.25 m below LOCAL"), 1u) << log.text();
    xr_shutdown(xr);
    EXPECT_EQ(fake_.live()->spaces, 0u);
}

TEST_F(XrSessionTest, floor_measured_from_the_stage)
{
    fake_.open(XrLoader::stand_in);
    FakeXrScript *s = fake_.script();
    // The pose is set but stage_flags is not, so the stage has a height that must not be believed
    // until the valid bit arrives further down.
    s->stage_pose.position.y = -1.5f;
    XrState *xr = headless();
    ASSERT_NE(xr, nullptr);
    ASSERT_EQ(xr_create_session(xr), 1);
    ASSERT_EQ(xr->origin, 3u);
    const char *line = "xr: LOCAL_FLOOR emulated from STAGE, floor 1.50 m below LOCAL";
    LogWatch log;

    // No display time, then a stage without a valid position: nothing measured, no line.
    XrFrameInfo f{};
    // With display time 0 the stage is not even located. With 1000 it is located once, but the
    // missing position bit leaves the origin at 3, and a later update tries again.
    xr_update_tracking(xr, &f, 0);
    EXPECT_EQ(fake_.count("\nxrLocateSpace type=3"), 0u);
    xr_update_tracking(xr, &f, 1000);
    EXPECT_EQ(fake_.count("\nxrLocateSpace type=3"), 1u);
    EXPECT_EQ(xr->origin, 3u);
    EXPECT_EQ(f.origin_moved, 0u);

    s->stage_flags = XR_SPACE_LOCATION_POSITION_VALID_BIT;
    xr_update_tracking(xr, &f, 2000);
    EXPECT_EQ(xr->origin, 2u);
    EXPECT_FLOAT_EQ(xr->floor_offset, -1.5f);
    // origin_moved is a signal for one frame. It is 1 in the update that shifts the app space and
    // 0 again in the next, so whoever keeps positions in that space knows when to correct them.
    EXPECT_EQ(f.origin_moved, 1u);
    EXPECT_EQ(log.count(line), 1u);
    // The measured floor is applied by making a new LOCAL space with y=-1.50 as its offset. The
    // line appears once, so the following update neither measures nor rebuilds again.
    EXPECT_EQ(fake_.count("xrCreateReferenceSpace type=2 y=-1.50"), 1u);
    xr_update_tracking(xr, &f, 3000);
    EXPECT_EQ(f.origin_moved, 0u);
    EXPECT_EQ(log.count(line), 1u);

    // A runtime recenter for a later time waits for it, then the floor is measured again.
    xr->recenter_time = 3000 + 10000000;
    xr->recenter_x = 0.5f;
    xr_update_tracking(xr, &f, 3000);
    EXPECT_EQ(xr->origin, 2u);
    EXPECT_EQ(xr->recenter_x, 0.5f);
    EXPECT_EQ(f.origin_moved, 0u);
    // The update runs at exactly the due time, so equality already counts as reached. In this one
    // call the pending time and the old x offset are cleared, the floor is measured afresh, and
    // the origin ends at 2 with a second log line.
    xr_update_tracking(xr, &f, 3000 + 10000000);
    EXPECT_EQ(xr->recenter_time, 0);
    EXPECT_EQ(xr->recenter_x, 0.0f);
    EXPECT_EQ(f.origin_moved, 1u);
    EXPECT_EQ(xr->origin, 2u);
    EXPECT_EQ(log.count(line), 2u);
    xr_shutdown(xr);
}

TEST_F(XrSessionTest, replaced_app_spaces_wait_for_the_frame)
{
    fake_.open(XrLoader::stand_in);
    XrState *xr = headless();
    ASSERT_NE(xr, nullptr);
    ASSERT_EQ(xr_create_session(xr), 1);
    // A nonzero phase means a frame is in progress that may still use the old app space, so a
    // replaced space is set aside instead of destroyed.
    xr->frame_phase = 1;
    // Nine replacements against a list that holds eight: one old space has to be destroyed at once
    // and eight wait. Live spaces are then 8 of the session plus 9 new ones less 1 destroyed,
    // which is 16.
    for (u32 i = 0; i < 9; i++) ASSERT_EQ(xr_recreate_app_space(xr), 1);
    EXPECT_EQ(xr->retired_space_count, 8u);
    EXPECT_EQ(fake_.count("\nxrDestroySpace"), 1u);
    EXPECT_EQ(fake_.live()->spaces, 8u + 8u);
    xr_destroy_retired_spaces(xr);
    EXPECT_EQ(xr->retired_space_count, 0u);
    EXPECT_EQ(fake_.live()->spaces, 8u);
    // A failed recreation keeps the space in use.
    XrSpace kept = xr->app_space;
    // The app space is LOCAL in this setup, so refusing LOCAL makes the rebuild fail. The new
    // space has to exist before the old one is let go, otherwise the state would hold no usable
    // app space.
    fake_.script()->failing_space = XR_REFERENCE_SPACE_TYPE_LOCAL;
    EXPECT_EQ(xr_recreate_app_space(xr), 0);
    EXPECT_EQ(xr->app_space, kept);
    // The phase was set by hand with no frame behind it, so it goes back to idle before the
    // shutdown.
    xr->frame_phase = 0;
    xr_shutdown(xr);
    EXPECT_EQ(fake_.live()->spaces, 0u);
}

// ---- Runtime features. ----

TEST_F(XrSessionTest, hand_trackers)
{
    // sources is the number of data sources named when a tracker is created: two if the data
    // source extension is offered, none otherwise. In the last row the right hand fails, and hand
    // tracking is off for both hands.
    struct Case {
        const char *what;
        bool data_source;
        u32 fail_right;
        u32 sources;
        const char *line;
    } cases[] = {
        {"with data sources", true, 0, 2, "xr: session created (origin 3, hand tracking on)"},
        {"without data sources", false, 0, 0, "xr: session created (origin 3, hand tracking on)"},
        {"right hand refused", false, 1, 0, "xr: session created (origin 3, hand tracking off)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fake_.open(XrLoader::stand_in);
        fake_.script()->hand_tracking = 1;
        fake_.script()->fail_right_hand = c.fail_right;
        // The runtime reports the controller as the source in every row. Only the row with the
        // extension may pass that on as from_controller, because without it the question was never
        // asked.
        fake_.script()->hand_source = JX_XR_HAND_TRACKING_DATA_SOURCE_CONTROLLER_EXT;
        XrState *xr = c.data_source ? headless({XR_EXT_HAND_TRACKING_EXTENSION_NAME, JX_XR_EXT_HAND_TRACKING_DATA_SOURCE_NAME})
                                    : headless({XR_EXT_HAND_TRACKING_EXTENSION_NAME});
        ASSERT_NE(xr, nullptr);
        LogWatch log;
        ASSERT_EQ(xr_create_session(xr), 1);
        EXPECT_EQ(log.count(c.line), 1u) << log.text();
        EXPECT_EQ(fake_.count("xrCreateHandTrackerEXT hand=1 sources=" + std::to_string(c.sources)), 1u);
        // A refused right hand leaves no tracker at all: the left one, if already made, must be
        // destroyed too, so trackers exist as a pair or not at all.
        EXPECT_EQ(fake_.live()->hand_trackers, c.fail_right ? 0u : 2u);
        if (!c.fail_right) {
            xr_locate_hand_joints(xr, xr->app_space, 1000);
            EXPECT_EQ(xr->hand_joints[0].tracked, 1u);
            EXPECT_EQ(xr->hand_joints[0].from_controller, c.data_source ? 1u : 0u);
        }
        xr_shutdown(xr);
        EXPECT_EQ(fake_.live()->hand_trackers, 0u);
    }
}

TEST_F(XrSessionTest, hand_joints)
{
    // One bit per joint. With the 26 joints of the extension this is (1 << 26) - 1, or 0x3ffffff.
    const u32 all = (1u << XR_HAND_JOINT_COUNT_EXT) - 1;
    const u32 both_valid = XR_SPACE_LOCATION_ORIENTATION_VALID_BIT | XR_SPACE_LOCATION_POSITION_VALID_BIT;
    // A joint is valid only with both valid bits and a nonzero orientation, so "position only"
    // gives an empty mask. The hand's own tracked flag follows the validity of the index tip:
    // losing that tip gives 0, losing the little tip still gives 1, and the tracking bits play no
    // part in it. zero_joint is one more than the index, so 0 spoils no joint.
    struct Case {
        const char *what;
        XrSpaceLocationFlags flags;
        u32 zero_joint;  // index + 1
        XrTime time;
        u32 inactive;
        u32 valid, tracked_mask, tracked;
    } cases[] = {
        {"all tracked", both_valid | XR_SPACE_LOCATION_ORIENTATION_TRACKED_BIT | XR_SPACE_LOCATION_POSITION_TRACKED_BIT,
         0, 1000, 0, all, all, 1},
        {"valid, not tracked", both_valid, 0, 1000, 0, all, 0, 1},
        {"zero orientation on the index tip", both_valid, XR_HAND_JOINT_INDEX_TIP_EXT + 1, 1000, 0,
         all & ~(1u << XR_HAND_JOINT_INDEX_TIP_EXT), 0, 0},
        {"zero orientation elsewhere", both_valid, XR_HAND_JOINT_LITTLE_TIP_EXT + 1, 1000, 0,
         all & ~(1u << XR_HAND_JOINT_LITTLE_TIP_EXT), 0, 1},
        {"position only", XR_SPACE_LOCATION_POSITION_VALID_BIT, 0, 1000, 0, 0, 0, 0},
        {"no display time", both_valid, 0, 0, 0, 0, 0, 0},
        {"hand not active", both_valid, 0, 1000, 1, 0, 0, 0},
    };
    fake_.open(XrLoader::stand_in);
    fake_.script()->hand_tracking = 1;
    XrState *xr = headless({XR_EXT_HAND_TRACKING_EXTENSION_NAME});
    ASSERT_NE(xr, nullptr);
    ASSERT_EQ(xr_create_session(xr), 1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The previous frame's record is full, so clearing shows.
        xr->hand_joints[1].valid_mask = xr->hand_joints[1].tracked_mask = all;
        xr->hand_joints[1].tracked = 1;
        fake_.script()->joint_flags = c.flags;
        fake_.script()->zero_joint = c.zero_joint;
        fake_.script()->hands_inactive = c.inactive;
        // With time 0 or an inactive hand, the call must still wipe the old record. Returning
        // early with the full masks in place would show a hand that is no longer there.
        xr_locate_hand_joints(xr, xr->app_space, c.time);
        const XrHandJoints &h = xr->hand_joints[1];
        EXPECT_EQ(h.valid_mask, c.valid);
        EXPECT_EQ(h.tracked_mask, c.tracked_mask);
        EXPECT_EQ(h.tracked, c.tracked);
        EXPECT_EQ(h.from_controller, 0u);
    }
    xr_shutdown(xr);
}

TEST_F(XrSessionTest, refresh_rates)
{
    // The state keeps at most 16 rates. Exactly 16 pass without a warning; of 20, running from 60
    // to 79 Hz, the first 16 stay, so the last one kept is 75 Hz.
    struct Case {
        u32 offered;
        u32 kept;
        bool warned;
    } cases[] = {{0, 0, false}, {3, 3, false}, {16, 16, false}, {20, 16, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.offered);
        fake_.open(XrLoader::stand_in);
        FakeXrScript *s = fake_.script();
        s->refresh_rate = 72.0f;
        s->refresh_rate_count = c.offered;
        for (u32 i = 0; i < c.offered; i++) s->refresh_rates[i] = 60.0f + (f32)i;
        XrState *xr = headless({XR_FB_DISPLAY_REFRESH_RATE_EXTENSION_NAME});
        ASSERT_NE(xr, nullptr);
        LogWatch log;
        ASSERT_EQ(xr_create_session(xr), 1);
        EXPECT_EQ(log.count("xr: the display offers more than 16 refresh rates; the first 16 kept"), c.warned ? 1u : 0u);
        // The summary line gives the number kept, not the number offered, and it appears even when
        // the list is empty.
        EXPECT_EQ(log.count("xr: display at 72.00 Hz, " + std::to_string(c.kept) + " rates offered"), 1u) << log.text();
        ASSERT_EQ(xr->refresh_rate_count, c.kept);
        for (u32 i = 0; i < c.kept; i++) EXPECT_EQ(xr->refresh_rates[i], 60.0f + (f32)i);
        xr_destroy_session(xr);
        // Destroying the session clears the rates, so a state without a session does not go on
        // showing a display it no longer has.
        EXPECT_EQ(xr->refresh_rate_count, 0u);
        EXPECT_EQ(xr->refresh_rate, 0.0f);
        xr_shutdown(xr);
    }
}

TEST_F(XrSessionTest, colour_space)
{
    // Rec.709 is chosen wherever it stands in the list, here second. A list without it leaves the
    // runtime's default and says so, and an empty list is passed over in silence.
    struct Case {
        std::vector<i32> offered;
        const char *line;
        u32 set;
    } cases[] = {
        {{XR_COLOR_SPACE_REC2020_FB, XR_COLOR_SPACE_REC709_FB}, "xr: colour space Rec.709", 1},
        {{XR_COLOR_SPACE_REC2020_FB, XR_COLOR_SPACE_RIFT_CV1_FB},
         "xr: the runtime offers no Rec.709 colour space; its default stays", 0},
        {{}, nullptr, 0},
    };
    for (const Case &c : cases) {
        fake_.open(XrLoader::stand_in);
        FakeXrScript *s = fake_.script();
        for (i32 v : c.offered) s->color_spaces[s->color_space_count++] = v;
        XrState *xr = headless({XR_FB_COLOR_SPACE_EXTENSION_NAME});
        ASSERT_NE(xr, nullptr);
        LogWatch log;
        ASSERT_EQ(xr_create_session(xr), 1);
        if (c.line) {
            EXPECT_EQ(log.count(c.line), 1u);
        }
        // Both expected lines contain these words, so this count also rules out a second message
        // about the choice, and any message at all for the empty list.
        EXPECT_EQ(log.count("colour space"), c.line ? 1u : 0u);
        EXPECT_EQ(fake_.count("xrSetColorSpaceFB " + std::to_string(XR_COLOR_SPACE_REC709_FB)), c.set);
        xr_shutdown(xr);
    }
}

TEST_F(XrSessionTest, performance_levels)
{
    fake_.open(XrLoader::stand_in);
    XrState *xr = headless({XR_EXT_PERFORMANCE_SETTINGS_EXTENSION_NAME});
    ASSERT_NE(xr, nullptr);
    ASSERT_EQ(xr_create_session(xr), 1);
    LogWatch log;
    // The same request twice reaches the runtime once, because the level is compared with the
    // stored one first. Callers can therefore ask every frame without cost to the runtime.
    xr_set_performance_level(xr, XR_PERF_SETTINGS_DOMAIN_GPU_EXT, XR_PERF_SETTINGS_LEVEL_SUSTAINED_HIGH_EXT);
    xr_set_performance_level(xr, XR_PERF_SETTINGS_DOMAIN_GPU_EXT, XR_PERF_SETTINGS_LEVEL_SUSTAINED_HIGH_EXT);
    EXPECT_EQ(fake_.count("xrPerfSettingsSetPerformanceLevelEXT domain=2 level=50"), 1u);
    EXPECT_EQ(log.count("xr: gpu performance level sustained high"), 1u);
    xr_set_performance_level(xr, XR_PERF_SETTINGS_DOMAIN_CPU_EXT, XR_PERF_SETTINGS_LEVEL_BOOST_EXT);
    EXPECT_EQ(log.count("xr: cpu performance level boost"), 1u);
    // A refused change keeps the stored level, so the next request tries again.
    FakeXrScript *s = fake_.script();
    s->results[s->result_count++] = {"xrPerfSettingsSetPerformanceLevelEXT", XR_ERROR_RUNTIME_FAILURE};
    xr_set_performance_level(xr, XR_PERF_SETTINGS_DOMAIN_CPU_EXT, XR_PERF_SETTINGS_LEVEL_POWER_SAVINGS_EXT);
    // The CPU level sits at index 0 although its domain value is 1. It still reads 75, the boost
    // level set before, because only a successful call updates it.
    EXPECT_EQ(xr->perf_level[0], 75u);
    EXPECT_EQ(log.count("xr: xrPerfSettingsSetPerformanceLevelEXT failed: XR_ERROR_RUNTIME_FAILURE (-2)"), 1u);
    xr_shutdown(xr);
}

TEST_F(XrSessionTest, simulator_controls_accumulate)
{
    // The simulator boots without a loader being opened, since it needs no runtime. No session is
    // needed either: the controls are simply recorded in the state.
    XrState *xr = boot({.simulator = 1});
    ASSERT_NE(xr, nullptr);
    XrSimControls a{};
    a.look_yaw = 0.1f;
    a.look_pitch = -0.2f;
    a.wheel = 0.05f;
    a.trigger = 1.0f;
    xr_sim_set_controls(xr, &a);
    XrSimControls b{};
    b.look_yaw = 0.3f;
    b.wheel = 0.05f;
    b.move_x = 1.0f;
    xr_sim_set_controls(xr, &b);
    // A null record is ignored. It neither clears the sums nor counts as a record with everything
    // released.
    xr_sim_set_controls(xr, nullptr);
    // Look and wheel are movements, so records add up until a frame uses them: 0.1 + 0.3 = 0.4.
    // Trigger and move are positions, so the latest record wins, and the trigger that the second
    // one leaves at 0 is released.
    EXPECT_FLOAT_EQ(xr->sim_controls.look_yaw, 0.4f);
    EXPECT_FLOAT_EQ(xr->sim_controls.look_pitch, -0.2f);
    EXPECT_FLOAT_EQ(xr->sim_controls.wheel, 0.1f);
    EXPECT_EQ(xr->sim_controls.trigger, 0.0f);
    EXPECT_EQ(xr->sim_controls.move_x, 1.0f);
    xr_shutdown(xr);
}

}  // namespace
