// XR frames and the session state machine over the fake runtime: the wait/begin/end rules, the
// layers a frame ends with, the runtime's events, losing and recreating the session (on an
// injected clock) and the exit request.
#include "xr_gpu_fixture.h"

#include "support/log_watch.h"

namespace {

// Nanoseconds behind test_clock. It moves only when a test adds to it, so the one-second retry
// spacing after a loss can be stepped through without sleeping.
u64 g_now;
u64 test_clock(void) { return g_now; }

// Shared base of the tests below. running() brings up a session, fail() and heal() script runtime
// failures, state_event() builds events for the queue, and calls() counts what reached the
// runtime. Tests check both sides: the engine's own lines through a LogWatch and the runtime calls
// through the fake's log.
class XrFrameTest : public XrSwapchainTest {
  protected:
    // A graphics session over the stand-in loader, begun by the runtime's READY.
    // gpu_target: the view target is the GPU layer's own over the runtime's images.
    XrState *running(std::initializer_list<const char *> more = {}, XrDesc desc = {}, bool gpu_target = false)
    {
        // The extension list is rebuilt from empty, so a test gets these two and what it names in
        // more, nothing else. This has to happen before start(), since the script is to be edited
        // before boot.
        FakeXrScript *s = fake_.script();
        s->offered_count = 0;
        s->offered[s->offered_count++] = XR_KHR_VULKAN_ENABLE2_EXTENSION_NAME;
        s->offered[s->offered_count++] = XR_KHR_COMPOSITION_LAYER_DEPTH_EXTENSION_NAME;
        for (const char *n : more) s->offered[s->offered_count++] = n;
        XrState *xr = start(desc);
        if (!xr) return nullptr;
        // The maker has to be swapped before the session is created, because the view target
        // already exists by the time running() returns.
        if (gpu_target) xr->make_view_target = gpu_xr_make_render_target;
        // Five seconds, set before the session exists so that times taken from the clock during
        // creation share a base with the later steps a test adds.
        g_now = 5000000000ull;
        xr->now_ns = test_clock;
        // A failed creation still returns the state, so the caller can inspect and stop it. A
        // non-null result therefore does not prove that a session is running; null means that
        // start() itself failed.
        if (!xr_create_session(xr)) return xr;
        // This one poll takes READY, begins the session and goes on through the states the fake
        // queues after the begin, so a normal start comes back already FOCUSED.
        xr_poll_events(xr);
        return xr;
    }
    // Takes a plain number rather than the enum, so a test can also send a state OpenXR does not
    // define. The event carries the session handle held at the time of the call, so build it after
    // the session is created and anew after a recreation.
    XrEventDataBuffer state_event(XrState *xr, u32 state)
    {
        XrEventDataBuffer e{XR_TYPE_EVENT_DATA_BUFFER};
        // OpenXR events share one buffer type: the specific struct is laid over it and its own
        // type replaces the generic one, which is what the reader dispatches on.
        auto *c = (XrEventDataSessionStateChanged *)&e;
        c->type = XR_TYPE_EVENT_DATA_SESSION_STATE_CHANGED;
        c->session = xr->session;
        c->state = (XrSessionState)state;
        return e;
    }
    // Adds a rule that stays in force for each later call of that function until heal() or a
    // reset. The script has room for 16 rules and keeps only the pointer to the name, so pass a
    // string literal.
    void fail(const char *function, XrResult r)
    {
        FakeXrScript *s = fake_.script();
        s->results[s->result_count++] = {function, r};
    }
    // Drops all the rules at once, not just the latest one.
    void heal() { fake_.script()->result_count = 0; }
    // The leading newline ties the match to the start of a log line, so a function name inside
    // another line's arguments does not count. The end is open: "xrEndFrame" counts that call
    // whatever its arguments, while a longer text narrows it to particular ones.
    u32 calls(const char *line) const { return fake_.count(std::string("\n") + line); }
};

TEST_F(XrFrameTest, ready_begins_the_session)
{
    fake_.open(XrLoader::stand_in);
    // Started before running(), because the lines checked here are written while running() polls.
    LogWatch log;
    XrState *xr = running({XR_EXT_PERFORMANCE_SETTINGS_EXTENSION_NAME});
    ASSERT_NE(xr, nullptr);
    EXPECT_EQ(xr_session_running(xr), 1);
    EXPECT_EQ(calls("xrBeginSession"), 1u);
    std::string text = log.text();
    const char *order[] = {"xr: session state READY", "xr: cpu performance level sustained high",
                           "xr: gpu performance level sustained high", "xr: session state SYNCHRONIZED",
                           "xr: session state VISIBLE", "xr: session state FOCUSED"};
    // Each search starts where the previous line was found, so a line that is present but too
    // early fails the test. This pins the performance levels between READY and SYNCHRONIZED.
    size_t at = 0;
    for (const char *line : order) {
        size_t next = text.find(line, at);
        ASSERT_NE(next, std::string::npos) << line << "\n" << text;
        at = next;
    }
    EXPECT_EQ(xr->session_state, (u32)XR_SESSION_STATE_FOCUSED);
    stop(xr);
}

// Walks the frame phases through each call that comes out of turn. A refused call must log its
// line, leave the current frame as it was and not reach the runtime, which is why the log lines
// are paired with counts of runtime calls.
TEST_F(XrFrameTest, one_wait_one_begin_one_end)
{
    fake_.open(XrLoader::stand_in);
    XrState *xr = running();
    ASSERT_NE(xr, nullptr);
    LogWatch log;

    // An end without a frame is the normal case while nothing runs.
    xr_end_frame(xr);
    EXPECT_EQ(log.text(), "");

    XrFrameInfo f{};
    ASSERT_EQ(xr_wait_frame(xr, &f), 1);
    // The fake's first predicted time, 1 s. There is no earlier frame to subtract, yet dt is
    // already one display period: 11111111 ns, or 0.011111111 s.
    EXPECT_EQ(f.display_time, 1000000000);
    EXPECT_FLOAT_EQ(f.dt, 0.011111111f);
    EXPECT_EQ(f.views_valid, 1u);
    EXPECT_EQ(f.view_count, 2u);
    EXPECT_EQ(xr->frame_space, xr->app_space);
    // The second wait is refused before it gets to the runtime: xrWaitFrame stays at one call and
    // the frame already waited for keeps its time.
    EXPECT_EQ(xr_wait_frame(xr, &f), 0);
    EXPECT_EQ(log.count("xr: xr_wait_frame before the previous frame ended (one end per begin, §5); refused"), 1u);
    EXPECT_EQ(xr_current_frame(xr)->display_time, 1000000000);
    EXPECT_EQ(calls("xrWaitFrame"), 1u);

    // Waited, never begun: the end begins it and ends it empty.
    xr_end_frame(xr);
    EXPECT_EQ(log.count("xr: xr_end_frame without xr_begin_frame (one end per begin, §5); the waited frame ends "
                        "empty"),
              1u);
    // The runtime has to see a begin for each waited frame before its end, so xr_end_frame
    // supplies the missing one and submits no layers.
    EXPECT_EQ(calls("xrBeginFrame"), 1u);
    EXPECT_EQ(calls("xrEndFrame time=1000000000 blend=1 layers=0 list=null"), 1u);
    EXPECT_EQ(xr->frame_phase, 0u);

    // The info pointer may be null; the same values are then read through xr_current_frame.
    ASSERT_EQ(xr_wait_frame(xr, nullptr), 1);
    EXPECT_FLOAT_EQ(xr_current_frame(xr)->dt, 0.011111111f);
    xr_begin_frame(xr);
    xr_begin_frame(xr);
    EXPECT_EQ(log.count("xr: xr_begin_frame on a frame already begun (one begin per wait, §5); refused"), 1u);
    xr_end_frame(xr);
    // Two in total: the empty end above and this one. The refused second begin did not cost the
    // frame its end.
    EXPECT_EQ(calls("xrEndFrame"), 2u);
    xr_begin_frame(xr);
    EXPECT_EQ(log.count("xr: xr_begin_frame without xr_wait_frame (one begin per wait, §5); refused"), 1u);
    stop(xr);
}

TEST_F(XrFrameTest, views_that_cannot_be_used)
{
    fake_.open(XrLoader::stand_in);
    XrState *xr = running();
    ASSERT_NE(xr, nullptr);
    ASSERT_EQ(xr_wait_frame(xr, nullptr), 1);
    xr_begin_frame(xr);
    xr_end_frame(xr);
    // Kept before the app space is recreated, so the check below can tell the space last rendered
    // in from its replacement.
    XrSpace rendered_in = xr->frame_space;
    ASSERT_EQ(rendered_in, xr->app_space);
    // A frame that does not render keeps the last frame space, not the replaced app space.
    ASSERT_EQ(xr_recreate_app_space(xr), 1);
    fake_.script()->no_render = 1;
    // The first frame did locate its views, so the search for xrLocateViews starts from this point
    // of the log.
    size_t before = fake_.log().size();
    ASSERT_EQ(xr_wait_frame(xr, nullptr), 1);
    EXPECT_EQ(xr_current_frame(xr)->should_render, 0u);
    EXPECT_EQ(xr_current_frame(xr)->views_valid, 0u);
    EXPECT_EQ(xr->frame_space, rendered_in);
    EXPECT_EQ(fake_.log().find("xrLocateViews", before), std::string::npos);
    xr_begin_frame(xr);
    xr_end_frame(xr);
    // The second predicted time is the first plus one period: 1000000000 + 11111111 = 1011111111.
    EXPECT_EQ(calls("xrEndFrame time=1011111111 blend=1 layers=0 list=null"), 1u);

    // Each case breaks one condition alone. The first has both valid bits but one view instead of
    // two; the second has both views but no valid position. Either is enough to make the views
    // unusable, even though the runtime asks for rendering.
    struct Case {
        const char *what;
        u32 views;
        XrViewStateFlags flags;
    } cases[] = {
        {"one view", 1, XR_VIEW_STATE_ORIENTATION_VALID_BIT | XR_VIEW_STATE_POSITION_VALID_BIT},
        {"orientation only", 2, XR_VIEW_STATE_ORIENTATION_VALID_BIT},
    };
    fake_.script()->no_render = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fake_.script()->located_views = c.views;
        fake_.script()->view_flags = c.flags;
        ASSERT_EQ(xr_wait_frame(xr, nullptr), 1);
        EXPECT_EQ(xr_current_frame(xr)->views_valid, 0u);
        EXPECT_EQ(xr->located_views_valid, 0u);
        xr_begin_frame(xr);
        xr_end_frame(xr);
    }
    stop(xr);
}

// The acquire-and-render step a renderer would run between begin and the GPU's end of frame.
void acquire_and_render(XrState *xr, bool depth)
{
    // Colour comes first, so that without depth the loop stops after one slot and the depth image
    // stays unacquired. The ASSERT macros return from this helper only; the calling test carries
    // on after a failure here.
    XrSwapchainSlot *slots[2] = {&xr->color_swapchain, &xr->depth_swapchain};
    for (u32 i = 0; i < (depth ? 2u : 1u); i++) {
        u32 index = 0;
        XrSwapchainImageAcquireInfo acquire{XR_TYPE_SWAPCHAIN_IMAGE_ACQUIRE_INFO};
        ASSERT_EQ(xr->fn.xrAcquireSwapchainImage(slots[i]->handle, &acquire, &index), XR_SUCCESS);
        XrSwapchainImageWaitInfo wait{XR_TYPE_SWAPCHAIN_IMAGE_WAIT_INFO};
        // With no time limit the wait cannot end in XR_TIMEOUT_EXPIRED, which is a success code
        // but not the XR_SUCCESS asked for below. The wait itself is required by OpenXR before an
        // acquired image is written.
        wait.timeout = XR_INFINITE_DURATION;
        ASSERT_EQ(xr->fn.xrWaitSwapchainImage(slots[i]->handle, &wait), XR_SUCCESS);
        // The runtime was called directly, so the state has to be told by hand that it holds an
        // image.
        slots[i]->acquired = 1;
    }
    // This flag makes xr_end_frame submit a projection layer; a frame without it ends with no
    // layers.
    xr->frame_rendered = 1;
    xr->depth_range[0] = 0.0f;
    xr->depth_range[1] = 1.0f;
    xr->depth_range[2] = 0.05f;
    xr->depth_range[3] = 100.0f;
}

TEST_F(XrFrameTest, projection_layers)
{
    fake_.open(XrLoader::stand_in);
    // Set before running(), since the swapchains made with the session take their size from it.
    // The same 640x480 must come back as the extent of each submitted view.
    fake_.script()->view_width = 640;
    fake_.script()->view_height = 480;
    XrState *xr = running();
    ASSERT_NE(xr, nullptr);
    ASSERT_NE(xr->depth_swapchain.handle, XR_NULL_HANDLE);
    // The middle case keeps a live depth swapchain but acquires no image from it, so depth must be
    // left out of the layer because of this frame's state and not because depth is unsupported.
    struct Case {
        const char *what;
        bool rendered;
        bool depth;
        const char *end;
        const char *depth_word;
    } cases[] = {
        {"rendered with depth", true, true, "layers=1 list=set", "chained"},
        {"rendered, depth not acquired", true, false, "layers=1 list=set", "none"},
        {"nothing rendered", false, false, "layers=0 list=null", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Remembers the log's length so each case searches only the lines of its own frame;
        // otherwise the first case's "layers=1" would satisfy the second.
        size_t before = fake_.log().size();
        ASSERT_EQ(xr_wait_frame(xr, nullptr), 1);
        xr_begin_frame(xr);
        if (c.rendered) acquire_and_render(xr, c.depth);
        gpu_wait_idle();
        xr_end_frame(xr);
        std::string frame = fake_.log().substr(before);
        EXPECT_NE(frame.find(c.end), std::string::npos) << frame;
        // The end has to clear the flag. The last case renders nothing and would otherwise submit
        // a layer left over from the frame before.
        EXPECT_EQ(xr->frame_rendered, 0u);
        if (c.depth_word) {
            EXPECT_NE(frame.find("projection views=2"), std::string::npos) << frame;
            for (u32 i = 0; i < 2; i++) {
                // Each eye reads its own array layer of a shared image. For the first case and i =
                // 1 this gives "view 1 index=1 extent=640x480 depth=chained".
                std::string view = "view " + std::to_string(i) + " index=" + std::to_string(i) +
                                   " extent=640x480 depth=" + c.depth_word;
                EXPECT_NE(frame.find(view), std::string::npos) << frame;
            }
        }
    }
    stop(xr);
}

// Handed to the script as its image_layout callback, so that on each release the fake can compare
// the layout the GPU layer tracks for the image with the one it expects.
u32 tracked_layout(uint64_t image) { return vulkan_test_image_layout(image); }

// Frames rendered into the runtime's images, colour and depth, with the colour sampled by the
// mirror after: each image goes back to the runtime in the layout the runtime reads it in, and
// the runtime's images in between are no break of the state check.
TEST_F(XrFrameTest, released_images_are_in_their_attachment_layouts)
{
    fake_.open(XrLoader::stand_in);
    fake_.script()->view_width = 64;
    fake_.script()->view_height = 48;
    fake_.script()->image_layout = tracked_layout;
    // The GPU layer's own target is needed here: the pass must draw into the runtime's images
    // themselves, or their tracked layouts would say nothing about the frame.
    XrState *xr = running({}, {}, true);
    ASSERT_NE(xr, nullptr);
    ASSERT_NE(xr->depth_swapchain.handle, XR_NULL_HANDLE);
    ASSERT_NE(gpu_get_render_target_depth(xr->view_target).id, 0u);
    // Switched on after the session is up and just before the log watch, so the count of "state
    // check:" lines below covers the three frames.
    vulkan_test_state_check(true);
    LogWatch log;
    for (u32 frame = 0; frame < 3; frame++) {
        ASSERT_EQ(xr_wait_frame(xr, nullptr), 1);
        xr_begin_frame(xr);
        gpu_begin_frame();
        acquire_and_render(xr, true);
        GpuPassDesc pass{};
        pass.render_target = xr->view_target;
        pass.clear_depth = 1.0f;
        gpu_begin_pass(&pass);
        gpu_end_pass();
        // Sampling moves the colour image out of its attachment layout after the pass. Something
        // must bring it back before the release, and that is the step this test guards.
        xr_mirror_to_window(xr, 64, 48);
        gpu_end_frame();
        xr_end_frame(xr);
    }
    // One release per swapchain in each of three frames. These counts also keep the next check
    // honest: without any release there would be no wrong layout to report either.
    EXPECT_EQ(fake_.count("xrReleaseSwapchainImage colour layout="), 3u) << fake_.log();
    EXPECT_EQ(fake_.count("xrReleaseSwapchainImage depth layout="), 3u) << fake_.log();
    EXPECT_EQ(fake_.count("not the attachment layout"), 0u) << fake_.log();
    EXPECT_EQ(log.count("state check:"), 0u) << log.text();
    gpu_wait_idle();
    stop(xr);
}

// A loss may surface in any of the three frame calls and must end the same way: one error line,
// one loss line, no session, phase 0 and a recreation pending.
TEST_F(XrFrameTest, lost_session_in_each_frame_call)
{
    const char *functions[] = {"xrWaitFrame", "xrBeginFrame", "xrEndFrame"};
    const char *loss = "xr: session lost; destroying it and recreating it once the system is back";
    for (const char *function : functions) {
        SCOPED_TRACE(function);
        // Opened again on each pass, which relies on this to clear the rule added by the pass
        // before.
        fake_.open(XrLoader::stand_in);
        XrState *xr = running();
        ASSERT_NE(xr, nullptr);
        fail(function, XR_ERROR_SESSION_LOST);
        LogWatch log;
        // When xrWaitFrame fails, the wait returns 0 and the frame is skipped. When xrBeginFrame
        // fails, xr_end_frame still runs on a session already destroyed, and the single loss line
        // shows that it adds nothing.
        if (xr_wait_frame(xr, nullptr)) {
            xr_begin_frame(xr);
            xr_end_frame(xr);
        }
        EXPECT_EQ(log.count(std::string("xr: ") + function + " failed: XR_ERROR_SESSION_LOST (-17)"), 1u);
        EXPECT_EQ(log.count(loss), 1u);
        EXPECT_EQ(xr->session, XR_NULL_HANDLE);
        EXPECT_EQ(xr->frame_phase, 0u);
        EXPECT_EQ(xr->recreate_pending, 1u);
        EXPECT_EQ(fake_.live()->sessions, 0u);
        stop(xr);
    }
}

// A failure other than a loss keeps the session. The phase must still return to 0, or the next
// wait would be refused as coming before the previous frame's end.
TEST_F(XrFrameTest, failed_end_still_ends_the_frame)
{
    fake_.open(XrLoader::stand_in);
    XrState *xr = running();
    ASSERT_NE(xr, nullptr);
    fail("xrEndFrame", XR_ERROR_RUNTIME_FAILURE);
    ASSERT_EQ(xr_wait_frame(xr, nullptr), 1);
    xr_begin_frame(xr);
    LogWatch log;
    xr_end_frame(xr);
    EXPECT_EQ(log.count("xr: xrEndFrame failed: XR_ERROR_RUNTIME_FAILURE (-2)"), 1u);
    EXPECT_EQ(xr->frame_phase, 0u);
    EXPECT_EQ(xr_wait_frame(xr, nullptr), 1);
    stop(xr);
}

// Without graphics the wait, begin and end calls keep their contract towards the application, but
// xrBeginFrame and xrEndFrame are never called on the runtime.
TEST_F(XrFrameTest, headless_frames)
{
    fake_.open(XrLoader::stand_in);
    fake_.offer({XR_MND_HEADLESS_EXTENSION_NAME, XR_KHR_CONVERT_TIMESPEC_TIME_EXTENSION_NAME});
    XrState *xr = boot({.headless = 1});
    ASSERT_NE(xr, nullptr);
    LogWatch log;
    xr_begin_frame(xr);
    EXPECT_EQ(log.count("xr: xr_begin_frame while the session is not running (one begin per wait, §5); refused"),
              1u);
    EXPECT_EQ(xr->frame_phase, 0u);
    EXPECT_EQ(xr_wait_frame(xr, nullptr), 0);
    ASSERT_EQ(xr_create_session(xr), 1);
    xr_poll_events(xr);
    ASSERT_EQ(xr_session_running(xr), 1);
    XrFrameInfo f{};
    ASSERT_EQ(xr_wait_frame(xr, &f), 1);
    EXPECT_GT(f.display_time, 0);
    // There is no display period to fall back on, so the first dt is 0, unlike in a graphics
    // session. The second is only checked not to be negative, since it depends on real time.
    EXPECT_EQ(f.dt, 0.0f);
    EXPECT_EQ(f.display_period, 0);
    EXPECT_EQ(f.should_render, 0u);
    xr_begin_frame(xr);
    xr_end_frame(xr);
    EXPECT_EQ(calls("xrBeginFrame"), 0u);
    EXPECT_EQ(calls("xrEndFrame"), 0u);
    ASSERT_EQ(xr_wait_frame(xr, &f), 1);
    EXPECT_GE(f.dt, 0.0f);
    xr_end_frame(xr);
    xr_shutdown(xr);
}

// ---- Events. ----

TEST_F(XrFrameTest, session_walks_to_its_end_on_an_exit_request)
{
    fake_.open(XrLoader::stand_in);
    XrState *xr = running();
    ASSERT_NE(xr, nullptr);
    LogWatch log;
    xr_request_exit(xr);
    // Asking twice must send a single request to the runtime.
    xr_request_exit(xr);
    EXPECT_EQ(calls("xrRequestExitSession"), 1u);
    // The request alone ends nothing. The next poll takes STOPPING, answers it with xrEndSession
    // and goes on through IDLE to EXITING, where the session is destroyed.
    EXPECT_EQ(xr_ended(xr), 0);
    xr_poll_events(xr);
    EXPECT_EQ(calls("xrEndSession"), 1u);
    EXPECT_EQ(xr_session_running(xr), 0);
    EXPECT_EQ(xr_ended(xr), 1);
    EXPECT_EQ(xr->session, XR_NULL_HANDLE);
    std::string text = log.text();
    size_t stopping = text.find("xr: session state STOPPING");
    size_t idle = text.find("xr: session state IDLE");
    size_t exiting = text.find("xr: session state EXITING");
    // Checking EXITING alone is enough: npos is the largest size_t, so a missing STOPPING or IDLE
    // line fails one of the two comparisons below.
    ASSERT_NE(exiting, std::string::npos) << text;
    EXPECT_LT(stopping, idle);
    EXPECT_LT(idle, exiting);
    stop(xr);
}

TEST_F(XrFrameTest, exit_requests_without_a_running_session)
{
    fake_.open(XrLoader::stand_in);
    XrState *xr = start();
    ASSERT_NE(xr, nullptr);
    // With no session there is nothing to wind down, so the state counts as ended without a poll.
    xr_request_exit(xr);
    EXPECT_EQ(xr_ended(xr), 1);
    stop(xr);

    // Created, never begun: ended and destroyed at once, no runtime request.
    XrState *idle = start();
    ASSERT_NE(idle, nullptr);
    ASSERT_EQ(xr_create_session(idle), 1);
    xr_request_exit(idle);
    EXPECT_EQ(xr_ended(idle), 1);
    EXPECT_EQ(idle->session, XR_NULL_HANDLE);
    EXPECT_EQ(calls("xrRequestExitSession"), 0u);
    stop(idle);
}

// Queues one event of each kind, some with odd values, and lets a single poll drain them in order.
// The log watch starts after running(), so the performance levels set at the start are not
// counted.
TEST_F(XrFrameTest, runtime_notifications)
{
    fake_.open(XrLoader::stand_in);
    // Without LOCAL_FLOOR the app space falls back to LOCAL. That makes the LOCAL change below
    // concern the app space and the STAGE change not, hence one recenter line for two events.
    fake_.script()->no_local_floor = 1;
    XrState *xr = running({XR_EXT_PERFORMANCE_SETTINGS_EXTENSION_NAME, XR_FB_DISPLAY_REFRESH_RATE_EXTENSION_NAME});
    ASSERT_NE(xr, nullptr);
    ASSERT_EQ(xr->app_space_type, XR_REFERENCE_SPACE_TYPE_LOCAL);
    LogWatch log;

    // The session states defined by OpenXR end at 8, so 9 has no name and is logged as "?".
    fake_.push_event(state_event(xr, 9));
    XrEventDataBuffer lost{XR_TYPE_EVENT_DATA_BUFFER};
    auto *l = (XrEventDataEventsLost *)&lost;
    l->type = XR_TYPE_EVENT_DATA_EVENTS_LOST;
    l->lostEventCount = 0;
    fake_.push_event(lost);
    for (XrReferenceSpaceType type : {XR_REFERENCE_SPACE_TYPE_STAGE, XR_REFERENCE_SPACE_TYPE_LOCAL}) {
        XrEventDataBuffer e{XR_TYPE_EVENT_DATA_BUFFER};
        auto *c = (XrEventDataReferenceSpaceChangePending *)&e;
        c->type = XR_TYPE_EVENT_DATA_REFERENCE_SPACE_CHANGE_PENDING;
        c->session = xr->session;
        c->referenceSpaceType = type;
        // A change time of 0 is stored as 1, as the check of recenter_time below shows.
        c->changeTime = 0;
        fake_.push_event(e);
    }
    struct Perf {
        XrPerfSettingsDomainEXT domain;
        XrPerfSettingsNotificationLevelEXT to;
    } perf[] = {{XR_PERF_SETTINGS_DOMAIN_GPU_EXT, XR_PERF_SETTINGS_NOTIF_LEVEL_IMPAIRED_EXT},
                {XR_PERF_SETTINGS_DOMAIN_GPU_EXT, XR_PERF_SETTINGS_NOTIF_LEVEL_NORMAL_EXT},
                {XR_PERF_SETTINGS_DOMAIN_CPU_EXT, XR_PERF_SETTINGS_NOTIF_LEVEL_WARNING_EXT}};
    for (const Perf &p : perf) {
        XrEventDataBuffer e{XR_TYPE_EVENT_DATA_BUFFER};
        auto *c = (XrEventDataPerfSettingsEXT *)&e;
        c->type = XR_TYPE_EVENT_DATA_PERF_SETTINGS_EXT;
        c->domain = p.domain;
        c->subDomain = XR_PERF_SETTINGS_SUB_DOMAIN_RENDERING_EXT;
        // All three start from normal, so only the level moved to can decide the reaction:
        // impaired and warning both lower that domain to sustained low, and normal raises it to
        // sustained high again.
        c->fromLevel = XR_PERF_SETTINGS_NOTIF_LEVEL_NORMAL_EXT;
        c->toLevel = p.to;
        fake_.push_event(e);
    }
    XrEventDataBuffer rate{XR_TYPE_EVENT_DATA_BUFFER};
    auto *r = (XrEventDataDisplayRefreshRateChangedFB *)&rate;
    r->type = XR_TYPE_EVENT_DATA_DISPLAY_REFRESH_RATE_CHANGED_FB;
    r->fromDisplayRefreshRate = 90.0f;
    r->toDisplayRefreshRate = 120.0f;
    fake_.push_event(rate);
    XrEventDataBuffer profile{XR_TYPE_EVENT_DATA_BUFFER};
    auto *p = (XrEventDataInteractionProfileChanged *)&profile;
    p->type = XR_TYPE_EVENT_DATA_INTERACTION_PROFILE_CHANGED;
    p->session = xr->session;
    fake_.push_event(profile);

    xr_poll_events(xr);
    EXPECT_EQ(log.count("xr: session state ?"), 1u);
    EXPECT_EQ(log.count("xr: the runtime dropped 0 events"), 1u);
    EXPECT_EQ(log.count("xr: the runtime recentered the origin"), 1u);
    EXPECT_EQ(xr->recenter_time, 1);
    // The 2 is the rendering sub-domain, and 0 and 75 are OpenXR's values for the normal and
    // impaired levels.
    EXPECT_EQ(log.count("xr: gpu 2 notification 0 -> 75"), 1u);
    EXPECT_EQ(log.count("xr: gpu performance level sustained low"), 1u);
    EXPECT_EQ(log.count("xr: gpu performance level sustained high"), 1u);
    EXPECT_EQ(log.count("xr: cpu performance level sustained low"), 1u);
    EXPECT_EQ(log.count("xr: display refresh rate 90.00 -> 120.00 Hz"), 1u);
    EXPECT_EQ(xr->refresh_rate, 120.0f);
    EXPECT_EQ(xr->profile_changed, 1u);
    stop(xr);
}

TEST_F(XrFrameTest, refused_begin_and_lost_instance)
{
    fake_.open(XrLoader::stand_in);
    // Scripted before running(), because the poll in there is what answers READY with
    // xrBeginSession.
    fail("xrBeginSession", XR_ERROR_RUNTIME_FAILURE);
    XrState *xr = running();
    ASSERT_NE(xr, nullptr);
    EXPECT_EQ(xr_session_running(xr), 0);
    // A session that never began refuses the wait by itself; the runtime is not asked.
    EXPECT_EQ(xr_wait_frame(xr, nullptr), 0);
    EXPECT_EQ(calls("xrWaitFrame"), 0u);
    heal();
    fail("xrPollEvent", XR_ERROR_INSTANCE_LOST);
    LogWatch log;
    xr_poll_events(xr);
    EXPECT_EQ(log.count("xr: xrPollEvent failed: XR_ERROR_INSTANCE_LOST (-13)"), 1u);
    // A lost instance cannot be recovered by recreating the session, so the state reports both
    // ended and instance lost.
    EXPECT_EQ(xr_ended(xr), 1);
    EXPECT_EQ(xr_instance_lost(xr), 1);
    stop(xr);
}

// ---- Loss and recreation on the injected clock. ----

TEST_F(XrFrameTest, session_recreated_once_the_headset_is_back)
{
    fake_.open(XrLoader::stand_in);
    XrState *xr = running();
    ASSERT_NE(xr, nullptr);
    LogWatch log;
    fake_.push_event(state_event(xr, XR_SESSION_STATE_LOSS_PENDING));
    // Has to be in place before the poll: the poll that sees the loss also makes the first attempt
    // to come back.
    fail("xrGetSystem", XR_ERROR_FORM_FACTOR_UNAVAILABLE);
    xr_poll_events(xr);
    EXPECT_EQ(log.count("xr: session lost; destroying it and recreating it once the system is back"), 1u);
    EXPECT_EQ(xr->session, XR_NULL_HANDLE);
    EXPECT_EQ(fake_.live()->swapchains, 0u);
    EXPECT_EQ(calls("xrGetSystem form_factor"), 2u);  // boot, then the first attempt at once

    // Still away: at most one attempt a second, and no line.
    size_t lines = log.text().size();
    // The clock goes from 5.0 s, where the first attempt was made, to 5.5 s, which is too early,
    // then to 6.0 s, a full second later, where the next attempt is due. The success below comes
    // at 7.0 s.
    g_now += 500000000ull;
    xr_poll_events(xr);
    EXPECT_EQ(calls("xrGetSystem form_factor"), 2u);
    g_now += 500000000ull;
    xr_poll_events(xr);
    EXPECT_EQ(calls("xrGetSystem form_factor"), 3u);
    // Repeated failures stay silent, so a headset that is away for long does not fill the log.
    EXPECT_EQ(log.text().size(), lines);

    heal();
    g_now += 1000000000ull;
    xr_poll_events(xr);
    EXPECT_EQ(log.count("xr: session recreated after the loss"), 1u);
    ASSERT_NE(xr->session, XR_NULL_HANDLE);
    // Colour and depth of the new session. The old pair was gone before, so two also means that
    // nothing leaked.
    EXPECT_EQ(fake_.live()->swapchains, 2u);
    EXPECT_EQ(fake_.live()->spaces, 8u);
    EXPECT_EQ(xr->recreate_pending, 0u);
    xr_poll_events(xr);  // READY of the new session
    EXPECT_EQ(xr_session_running(xr), 1);
    stop(xr);
}

TEST_F(XrFrameTest, back_on_another_gpu_is_final)
{
    fake_.open(XrLoader::stand_in);
    XrState *xr = running();
    ASSERT_NE(xr, nullptr);
    // Applies only to an instance that has already had a device made on it, so it strikes when the
    // system is looked up again after the loss.
    fake_.script()->foreign_later = 1;
    LogWatch log;
    fake_.push_event(state_event(xr, XR_SESSION_STATE_LOSS_PENDING));
    xr_poll_events(xr);
    const char *d11 = "xr: the system came back on another GPU; XR is unavailable until restart (D11)";
    EXPECT_EQ(log.count(d11), 1u);
    EXPECT_EQ(xr->recreate_pending, 0u);
    // The count is taken first and the clock then moved by five seconds, far past the one-second
    // spacing, so an attempt still pending would show up as a further xrGetSystem.
    u32 systems = calls("xrGetSystem form_factor");
    g_now += 5000000000ull;
    xr_poll_events(xr);
    EXPECT_EQ(calls("xrGetSystem form_factor"), systems);
    EXPECT_EQ(log.count(d11), 1u);
    EXPECT_EQ(xr->session, XR_NULL_HANDLE);
    stop(xr);
}

TEST_F(XrFrameTest, loss_after_an_exit_request_arms_nothing)
{
    fake_.open(XrLoader::stand_in);
    XrState *xr = running();
    ASSERT_NE(xr, nullptr);
    // Keeps the fake from queuing STOPPING after the request, so the loss is the first thing the
    // session hears after asking to exit.
    fake_.script()->no_lifecycle = 1;
    xr_request_exit(xr);
    fake_.push_event(state_event(xr, XR_SESSION_STATE_LOSS_PENDING));
    xr_poll_events(xr);
    EXPECT_EQ(xr->session, XR_NULL_HANDLE);
    EXPECT_EQ(xr->recreate_pending, 0u);
    // The one call is from boot. After an exit request a loss destroys the session but must not
    // bring it back.
    EXPECT_EQ(calls("xrGetSystem form_factor"), 1u);
    stop(xr);
}

}  // namespace
