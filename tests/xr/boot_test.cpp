// XR boot without graphics: finding the loader and a runtime, negotiating extensions, the
// instance and its entry points, the debug messenger, and the headset's system.
#include "xr_fixture.h"

#include "support/log_watch.h"
#include "support/temp_folder.h"

#include "support/death.h"

#include <algorithm>
#include <stddef.h>
#include <thread>
#include <vector>

namespace {

// ---- Loader. ----

TEST_F(XrTest, missing_loader_is_no_runtime_and_leaves_nothing)
{
    // The absolute path names a folder that is not there, so the load fails whether or not a real
    // loader is installed on the machine.
    const char *file = "/nonexistent/libopenxr_loader.so.1";
    xr_test_set_loader_name(file);
    LogWatch log;
    EXPECT_EQ(boot(), nullptr);
    EXPECT_EQ(reason_, XR_INIT_NO_RUNTIME);
    std::string text = log.text();
    // Both positions come from the same log text, so comparing them compares the order of the
    // lines. npos is the largest size_t: without the two ASSERTs, a missing "ours" line would
    // still satisfy the comparison below.
    size_t platform = text.find("os_dynlib_load failed");
    size_t ours = text.find("xr: /nonexistent/libopenxr_loader.so.1 not found; XR unavailable");
    ASSERT_NE(platform, std::string::npos);
    ASSERT_NE(ours, std::string::npos);
    EXPECT_LT(platform, ours);
    // The XR code adds a single line of its own, and the failed boot gives its arena back before
    // returning null.
    EXPECT_EQ(log.count("xr:"), 1u);
    EXPECT_EQ(xr_arenas(), 0u);
}

TEST_F(XrTest, loader_without_entry_point_fails)
{
    // The runtime library keeps its xrGetInstanceProcAddr to itself.
    xr_test_set_loader_name(JX_FAKE_XR_RUNTIME);
    LogWatch log;
    EXPECT_EQ(boot(), nullptr);
    // A loader that opens but cannot be used is XR_INIT_FAILED. XR_INIT_NO_RUNTIME is the answer
    // when the file is not there at all, as in the test above.
    EXPECT_EQ(reason_, XR_INIT_FAILED);
    EXPECT_EQ(log.count(std::string("xr: ") + JX_FAKE_XR_RUNTIME + " exports no xrGetInstanceProcAddr"), 1u);
    EXPECT_EQ(xr_arenas(), 0u);
}

TEST_F(XrTest, every_unresolved_loader_function_is_named)
{
    fake_.open(XrLoader::stand_in);
    FakeXrScript *s = fake_.script();
    const char *missing[] = {"xrEnumerateApiLayerProperties", "xrEnumerateInstanceExtensionProperties",
                             "xrCreateInstance"};
    // Each name is appended at the script's current count, after open() and before boot(), so the
    // lookups made during boot already see it as missing.
    for (const char *m : missing) s->missing[s->missing_count++] = m;
    LogWatch log;
    EXPECT_EQ(boot({.headless = 1}), nullptr);
    EXPECT_EQ(reason_, XR_INIT_FAILED);
    // The total of three shows that boot goes on looking after the first failure, so one run
    // reports every gap. The loop below then ties one line to each name.
    EXPECT_EQ(log.count("did not resolve"), 3u);
    for (const char *m : missing) {
        EXPECT_EQ(log.count(std::string("xr: loader function ") + m + " did not resolve"), 1u) << m;
    }
}

// ---- Runtime discovery through the system loader. ----

// The tests keep the system loader loaded, and it keeps a runtime it has once loaded (a failed
// boot through it leaves one): the manifest is looked for only in a process where none has been.
TEST_F(XrTest, system_loader_without_a_usable_manifest_is_no_runtime)
{
    // The lambda captures this to reach fake_ and reason_ in the other process. An ASSERT in it
    // returns from the lambda only.
    expect_passes_in_own_process([this] {
        fake_.open(XrLoader::system);
        TempFolder dir;
        // The text breaks off after the "runtime" key, so the file exists and can be opened but
        // does not parse as JSON. Nothing writes absent.json, which makes the other case a plain
        // missing file.
        ASSERT_TRUE(write_text_file(dir / "broken.json", "{ \"file_format_version\": \"1.0.0\", \"runtime\": "));
        struct Case {
            const char *what;
            std::string manifest;
        } cases[] = {
            {"missing", dir / "absent.json"},
            {"malformed", dir / "broken.json"},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.what);
            // The variable holds for one pass of the loop, so each boot sees its own manifest path
            // and the old value is back before the next case.
            ScopedEnv env("XR_RUNTIME_JSON", c.manifest.c_str());
            LogWatch log;
            XrState *xr = boot({.headless = 1});
            EXPECT_EQ(xr, nullptr);
            // Null is the expected value here, and xr_shutdown accepts it. The call matters when
            // the expectation above fails: the state is then released before the next case counts
            // arenas.
            xr_shutdown(xr);
            EXPECT_EQ(reason_, XR_INIT_NO_RUNTIME);
            EXPECT_EQ(log.count("xr: no OpenXR runtime is installed or active"), 1u);
            // The boot ends before any instance call reaches the fake runtime, so the refusal
            // comes from discovery and not from the runtime.
            EXPECT_EQ(fake_.count("xrCreateInstance api="), 0u);
            EXPECT_EQ(xr_arenas(), 0u);
        }
    });
}

TEST_F(XrTest, system_loader_refuses_1_1_and_the_retry_asks_for_local_floor)
{
    fake_.open(XrLoader::system);
    LogWatch log;
    XrState *xr = boot({.headless = 1});
    ASSERT_NE(xr, nullptr);
    // reason_ reads -1 after a boot that reports no failure; the simulator test relies on the same
    // value.
    EXPECT_EQ(reason_, -1);
    EXPECT_EQ(log.count("xr: runtime refuses OpenXR 1.1; retrying 1.0"), 1u);
    // Boot asks twice, first for 1.1 and then for 1.0, but the fake records one call: the system
    // loader turns the first down itself and passes on only the retry.
    EXPECT_EQ(fake_.count("xrCreateInstance api="), 1u);
    // The trailing space is part of the match. It ends the engine name, so a longer name that
    // merely starts with jx would not count.
    EXPECT_EQ(fake_.count("xrCreateInstance api=1.0.63 app=jx engine=jx "), 1u);
    EXPECT_EQ(fake_.count("XR_EXT_local_floor"), 1u);
    EXPECT_EQ(log.count("xr: runtime jx fake runtime 0.4.2, OpenXR 1.0"), 1u);
    EXPECT_EQ(xr->api_version, XR_MAKE_VERSION(1, 0, 63));
    // A booted state owns one arena. Shutdown must free it and destroy the instance, which the
    // next three lines confirm.
    EXPECT_EQ(xr_arenas(), 1u);
    xr_shutdown(xr);
    EXPECT_EQ(xr_arenas(), 0u);
    EXPECT_EQ(fake_.live_instances(), 0u);
}

TEST_F(XrTest, instance_version_attempts)
{
    // The rows part the two ways to reach 1.0. With runtime_minor 0 the 1.1 request is refused and
    // one retry line is logged; with only_1_0 set, 1.0 is asked for at once and no retry is
    // logged, even though the runtime could do 1.1. Local floor is requested in both, since it is
    // an extension under 1.0 and core in 1.1.
    struct Case {
        const char *what;
        u32 runtime_minor;
        u32 only_1_0;
        const char *attempt;  // what the one instance call asked for
        bool boots;
        u32 retry_lines;
        u32 local_floor;
    } cases[] = {
        {"1.1 runtime", 1, 0, "api=1.1.63", true, 0, 0},
        {"1.0 runtime", 0, 0, "api=1.0.63", true, 1, 1},
        {"1.0 only, accepted", 1, 1, "api=1.0.63", true, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fake_.open(XrLoader::stand_in);
        fake_.script()->max_api_minor = c.runtime_minor;
        LogWatch log;
        XrState *xr = boot({.openxr_1_0_only = c.only_1_0, .headless = 1});
        // This is an EXPECT so that the remaining rows still run after a failure. Nothing below
        // reads through xr, and xr_shutdown takes null.
        EXPECT_EQ(xr != nullptr, c.boots);
        EXPECT_EQ(log.count("retrying 1.0"), c.retry_lines);
        EXPECT_EQ(fake_.count(std::string("xrCreateInstance ") + c.attempt), 1u);
        EXPECT_EQ(fake_.count("XR_EXT_local_floor"), c.local_floor);
        xr_shutdown(xr);
    }
}

TEST_F(XrTest, refused_1_0_only_instance_is_one_error_without_retry)
{
    fake_.open(XrLoader::stand_in);
    FakeXrScript *s = fake_.script();
    // The rule makes the named function return the given result. It is the same refusal that sets
    // off the retry when 1.1 was asked for, but here the request was already for 1.0 and there is
    // no lower version to try.
    s->results[s->result_count++] = {"xrCreateInstance", XR_ERROR_API_VERSION_UNSUPPORTED};
    LogWatch log;
    EXPECT_EQ(boot({.openxr_1_0_only = 1, .headless = 1}), nullptr);
    EXPECT_EQ(reason_, XR_INIT_FAILED);
    // No instance exists yet that could turn the result into a name, and the line carries the bare
    // code: -4 is XR_ERROR_API_VERSION_UNSUPPORTED.
    EXPECT_EQ(log.count("xr: xrCreateInstance failed (-4)"), 1u);
    EXPECT_EQ(log.count("retrying"), 0u);
    EXPECT_EQ(fake_.count("xrCreateInstance api="), 1u);
}

// ---- Negotiation. ----

struct NegotiationCase {
    const char *what;
    XrDesc desc;
    // The minor part of the version handed to negotiation, so 0 stands for 1.0.63 and 1 for
    // 1.1.63.
    u32 minor;
    // Listed in the order the runtime would report them, which is deliberately unlike the expected
    // order in some rows.
    std::vector<const char *> offered;
    // The expected return value: 1 when every required extension is offered, otherwise 0.
    i32 ok;
    // The order is that of the negotiation's own rows and not of the offer. Offering {timespec,
    // vk} gives {vk, timespec}, and offering bd, pro, plus, cosmos gives cosmos, pro, plus, bd. On
    // failure the list is empty, even if something usable was offered.
    std::vector<const char *> enabled;  // in order
    std::vector<const char *> errors;   // missing required extensions
};

TEST_F(XrTest, negotiation_table)
{
    const char *vk = XR_KHR_VULKAN_ENABLE2_EXTENSION_NAME;
    const char *headless = XR_MND_HEADLESS_EXTENSION_NAME;
    const char *timespec = XR_KHR_CONVERT_TIMESPEC_TIME_EXTENSION_NAME;
    const char *floor = JX_XR_EXT_LOCAL_FLOOR_NAME;
    const char *synthesis = JX_XR_EXT_FRAME_SYNTHESIS_NAME;
    const char *passthrough = XR_FB_PASSTHROUGH_EXTENSION_NAME;
    const char *debug = XR_EXT_DEBUG_UTILS_EXTENSION_NAME;
    const char *bd = "XR_BD_controller_interaction";
    const char *pro = "XR_FB_touch_controller_pro";
    const char *plus = "XR_META_touch_controller_plus";
    const char *cosmos = "XR_HTC_vive_cosmos_controller_interaction";
    const char *generic = "XR_KHR_generic_controller";
    // Reading one row: "local floor only up to 1.0" offers vk and floor with minor 1, and only vk
    // is enabled because 1.1 has that space in core. The next row makes the same offer with minor
    // 0, and both are enabled. A default XrDesc means a graphics boot, which is why vk is required
    // there and left out of the headless rows.
    NegotiationCase cases[] = {
        {"empty offer fails on the graphics extension", {}, 1, {}, 0, {}, {vk}},
        {"headless needs its two", {.headless = 1}, 0, {vk}, 0, {}, {headless, timespec}},
        {"headless never takes graphics-only rows",
         {.headless = 1}, 0, {vk, headless, timespec, synthesis, passthrough}, 1, {headless, timespec}, {}},
        {"graphics takes the time conversion when offered",
         {}, 1, {timespec, vk, synthesis, passthrough}, 1, {vk, timespec, synthesis, passthrough}, {}},
        {"graphics does not need the time conversion", {}, 1, {vk}, 1, {vk}, {}},
        {"local floor only up to 1.0", {}, 1, {vk, floor}, 1, {vk}, {}},
        {"local floor under 1.0", {}, 0, {vk, floor}, 1, {vk, floor}, {}},
        {"debug utils only when asked", {}, 0, {vk, debug}, 1, {vk}, {}},
        {"debug utils asked", {.debug_utils = 1}, 0, {vk, debug}, 1, {vk, debug}, {}},
        {"a profile extension of three rows once, under 1.0",
         {}, 0, {vk, bd, pro, plus, cosmos, generic}, 1, {vk, cosmos, pro, plus, bd, generic}, {}},
        {"1.1 makes superseded and core rows need nothing",
         {}, 1, {vk, bd, pro, plus, cosmos, generic}, 1, {vk, generic}, {}},
    };
    for (const NegotiationCase &c : cases) {
        SCOPED_TRACE(c.what);
        // The elements start zeroed, so after the type is set and the name copied the remaining
        // fields are still zero.
        std::vector<XrExtensionProperties> offered(c.offered.size());
        for (size_t i = 0; i < c.offered.size(); i++) {
            offered[i] = XrExtensionProperties{XR_TYPE_EXTENSION_PROPERTIES};
            strcpy(offered[i].extensionName, c.offered[i]);
        }
        // The state is made by hand, with no loader, instance or arena behind it. Negotiation
        // works from desc, the version and the offered list, and records its choice in ext, so
        // plain new and delete are enough.
        auto *xr = new XrState{};
        xr->desc = c.desc;
        // The call is given no capacity for this array, so XR_MAX_ENABLED_EXTENSIONS is the bound
        // that both sides must keep.
        const char *names[XR_MAX_ENABLED_EXTENSIONS];
        // 99 matches no row's expected count, so the check below passes only if the call writes n
        // itself, including the rows that fail and must report 0.
        u32 n = 99;
        LogWatch log;
        EXPECT_EQ(xr_negotiate_extensions(xr, XR_MAKE_VERSION(1, c.minor, 63), offered.data(),
                                          (u32)offered.size(), names, &n),
                  c.ok);
        // Stops here on a wrong count, because the loop below indexes c.enabled by n and could run
        // past its end.
        ASSERT_EQ(n, c.enabled.size());
        for (u32 i = 0; i < n; i++) EXPECT_STREQ(names[i], c.enabled[i]) << i;
        // The total rules out extra complaints and the loop rules out wrong names. The headless
        // row that offers only vk expects two lines, so negotiation does not stop at the first
        // missing extension.
        EXPECT_EQ(log.count("xr: the runtime lacks required extension"), c.errors.size());
        for (const char *e : c.errors) {
            EXPECT_EQ(log.count(std::string("xr: the runtime lacks required extension ") + e), 1u) << e;
        }
        // The flag follows what was enabled and not what was offered: in the headless rows vk is
        // on offer, yet its flag must stay 0.
        EXPECT_EQ(xr->ext[XR_EXT_ROW_VULKAN_ENABLE2], std::count(c.enabled.begin(), c.enabled.end(), vk) ? 1u : 0u);
        delete xr;
    }
}

TEST_F(XrTest, offered_names_are_bounded_by_their_field)
{
    // A name that fills its field without a terminator must not match, nor be read past.
    XrExtensionProperties offered[2] = {{XR_TYPE_EXTENSION_PROPERTIES}, {XR_TYPE_EXTENSION_PROPERTIES}};
    memset(offered[0].extensionName, 'X', sizeof offered[0].extensionName);
    // The valid name comes second, so finding it also shows that the scan carries on past the
    // unterminated entry.
    strcpy(offered[1].extensionName, XR_KHR_VULKAN_ENABLE2_EXTENSION_NAME);
    auto *xr = new XrState{};
    const char *names[XR_MAX_ENABLED_EXTENSIONS];
    u32 n = 0;
    // A zeroed desc asks for graphics, so success depends on the second entry satisfying the
    // required Vulkan extension.
    EXPECT_EQ(xr_negotiate_extensions(xr, XR_MAKE_VERSION(1, 1, 63), offered, 2, names, &n), 1);
    ASSERT_EQ(n, 1u);
    EXPECT_STREQ(names[0], XR_KHR_VULKAN_ENABLE2_EXTENSION_NAME);
    delete xr;
}

TEST_F(XrTest, headless_boot_without_its_extensions_names_both)
{
    fake_.open(XrLoader::stand_in);
    // offer() replaces the whole list. The default list lets a headless boot through, as other
    // tests here show; with only the Vulkan extension left, both headless requirements are
    // missing.
    fake_.offer({XR_KHR_VULKAN_ENABLE2_EXTENSION_NAME});
    LogWatch log;
    EXPECT_EQ(boot({.headless = 1}), nullptr);
    EXPECT_EQ(reason_, XR_INIT_FAILED);
    EXPECT_EQ(log.count("xr: the runtime lacks required extension"), 2u);
    // Negotiation comes before instance creation, so an offer that falls short costs no call to
    // xrCreateInstance.
    EXPECT_EQ(fake_.count("xrCreateInstance api="), 0u);
    EXPECT_EQ(xr_arenas(), 0u);
}

TEST_F(XrTest, headless_boot_resolves_no_graphics_functions)
{
    fake_.open(XrLoader::stand_in);
    // The Vulkan and passthrough extensions are on offer on purpose. The zero counts below then
    // come from the headless choice and not from the runtime lacking them.
    fake_.offer({XR_KHR_VULKAN_ENABLE2_EXTENSION_NAME, XR_MND_HEADLESS_EXTENSION_NAME,
                 XR_KHR_CONVERT_TIMESPEC_TIME_EXTENSION_NAME, XR_FB_PASSTHROUGH_EXTENSION_NAME});
    XrState *xr = boot({.headless = 1});
    ASSERT_NE(xr, nullptr);
    // The search text stops in the middle of a name, so one count covers every lookup whose
    // function name begins with xrGetVulkan.
    EXPECT_EQ(fake_.count("xrGetInstanceProcAddr xrGetVulkan"), 0u);
    EXPECT_EQ(fake_.count("xrGetInstanceProcAddr xrCreateVulkan"), 0u);
    EXPECT_EQ(fake_.count("Passthrough"), 0u);
    EXPECT_EQ(fake_.count("xrGetInstanceProcAddr xrConvertTimespecTimeToTimeKHR"), 1u);
    EXPECT_NE(xr->fn.xrConvertTimespecTimeToTimeKHR, nullptr);
    EXPECT_EQ(xr_gpu_binding(xr), nullptr);
    xr_shutdown(xr);
}

// ---- Entry points. ----

TEST_F(XrTest, optional_function_missing_clears_its_row_silently)
{
    fake_.open(XrLoader::stand_in);
    fake_.offer({XR_MND_HEADLESS_EXTENSION_NAME, XR_KHR_CONVERT_TIMESPEC_TIME_EXTENSION_NAME,
                 XR_FB_DISPLAY_REFRESH_RATE_EXTENSION_NAME, XR_EXT_PERFORMANCE_SETTINGS_EXTENSION_NAME});
    FakeXrScript *s = fake_.script();
    // Only one function of the refresh rate extension is missing; the fake is not told to hide the
    // other two.
    s->missing[s->missing_count++] = "xrRequestDisplayRefreshRateFB";
    LogWatch log;
    XrState *xr = boot({.headless = 1});
    ASSERT_NE(xr, nullptr);
    // An extension row is all or nothing. One missing function clears the flag and also the
    // pointers that did resolve, so code that tests the flag or any of these pointers cannot meet
    // a half-filled group.
    EXPECT_EQ(xr->ext[XR_EXT_ROW_DISPLAY_REFRESH_RATE], 0u);
    EXPECT_EQ(xr->fn.xrEnumerateDisplayRefreshRatesFB, nullptr);
    EXPECT_EQ(xr->fn.xrGetDisplayRefreshRateFB, nullptr);
    // The loss stays within its own row: performance settings, offered alongside, keeps its flag
    // and its function.
    EXPECT_EQ(xr->ext[XR_EXT_ROW_PERFORMANCE_SETTINGS], 1u);
    EXPECT_NE(xr->fn.xrPerfSettingsSetPerformanceLevelEXT, nullptr);
    EXPECT_EQ(log.count("did not resolve"), 0u);
    xr_shutdown(xr);
}

TEST_F(XrTest, missing_instance_function_fails_boot_by_name)
{
    // The first name is a core function and the second belongs to an extension that headless boot
    // requires. In both cases a gap ends the boot, unlike the optional row in the test above.
    struct Case {
        const char *function;
        XrDesc desc;
    } cases[] = {
        {"xrLocateViews", {.headless = 1}},
        {"xrConvertTimespecTimeToTimeKHR", {.headless = 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.function);
        fake_.open(XrLoader::stand_in);
        FakeXrScript *s = fake_.script();
        s->missing[s->missing_count++] = c.function;
        LogWatch log;
        EXPECT_EQ(boot(c.desc), nullptr);
        EXPECT_EQ(reason_, XR_INIT_FAILED);
        EXPECT_EQ(log.count(std::string("xr: instance function ") + c.function + " did not resolve"), 1u);
        // Instance functions are looked up on an existing instance, so this failure comes after
        // xrCreateInstance and the way out has to destroy that instance as well as free the arena.
        EXPECT_EQ(fake_.live_instances(), 0u);
        EXPECT_EQ(xr_arenas(), 0u);
    }
}

TEST_F(XrTest, debug_utils_without_the_extension_boots_silently)
{
    fake_.open(XrLoader::stand_in);
    LogWatch log;
    // debug_utils is a wish and not a requirement. When the runtime does not offer the extension,
    // boot goes on with a null messenger and says nothing about it.
    XrState *xr = boot({.debug_utils = 1, .headless = 1});
    ASSERT_NE(xr, nullptr);
    EXPECT_EQ(xr->messenger, XR_NULL_HANDLE);
    EXPECT_EQ(fake_.count("xrCreateDebugUtilsMessengerEXT"), 0u);
    EXPECT_EQ(log.count("Messenger"), 0u);
    EXPECT_EQ(log.count("debug_utils"), 0u);
    xr_shutdown(xr);
}

TEST_F(XrTest, runtime_messages_from_its_own_thread)
{
    fake_.open(XrLoader::stand_in);
    fake_.offer({XR_MND_HEADLESS_EXTENSION_NAME, XR_KHR_CONVERT_TIMESPEC_TIME_EXTENSION_NAME,
                 XR_EXT_DEBUG_UTILS_EXTENSION_NAME});
    XrState *xr = boot({.debug_utils = 1, .headless = 1});
    ASSERT_NE(xr, nullptr);
    ASSERT_NE(xr->messenger, XR_NULL_HANDLE);
    // 0x1100 is the warning bit 0x100 plus the error bit 0x1000, so info and verbose messages are
    // not asked for. 0xf is all four message types: general, validation, performance and
    // conformance.
    EXPECT_EQ(fake_.count("xrCreateDebugUtilsMessengerEXT severities=0x1100 types=0xf"), 1u);

    const auto error = XR_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
    const auto warning = XR_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT;
    // The prefix of the line depends on the message. An id starting with VUID gives "openxr
    // validation", an error without such an id gives "openxr runtime error", and a plain warning
    // gives "openxr runtime". Null strings print as empty, which leaves the three spaces before
    // "()" in the last row.
    struct Case {
        XrDebugUtilsMessageSeverityFlagsEXT severity;
        const char *id, *message, *function;
        const char *line;
    } cases[] = {
        {warning, "VUID-xrEndFrame-frameEndInfo-parameter", "bad layer", "xrEndFrame",
         "openxr validation: VUID-xrEndFrame-frameEndInfo-parameter bad layer (xrEndFrame)"},
        {error, "lost-device", "the compositor stopped", "xrWaitFrame",
         "openxr runtime error: lost-device the compositor stopped (xrWaitFrame)"},
        {warning, "slow", "frame late", "xrBeginFrame", "openxr runtime: slow frame late (xrBeginFrame)"},
        {warning, nullptr, nullptr, nullptr, "openxr runtime:   ()"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        LogWatch log;
        fake_.raise_message(c.severity, c.id, c.message, c.function);
        EXPECT_EQ(log.count(c.line), 1u) << log.text();
    }
    xr_shutdown(xr);
    EXPECT_EQ(fake_.live_instances(), 0u);
}

TEST_F(XrTest, report_result_text)
{
    LogWatch none;
    // With no state there is no instance to ask for the result's name, so a fixed text takes its
    // place and the number, -13, still identifies the result. With a booted state, below, the same
    // call prints the name.
    xr_report_result(nullptr, "xrPollEvent", XR_ERROR_INSTANCE_LOST);
    EXPECT_EQ(none.count("xr: xrPollEvent failed: XrResult (no string) (-13)"), 1u);

    fake_.open(XrLoader::stand_in);
    XrState *xr = boot({.headless = 1});
    ASSERT_NE(xr, nullptr);
    LogWatch named;
    xr_report_result(xr, "xrPollEvent", XR_ERROR_INSTANCE_LOST);
    EXPECT_EQ(named.count("xr: xrPollEvent failed: XR_ERROR_INSTANCE_LOST (-13)"), 1u);
    xr_shutdown(xr);
}

// Layers between the loader and a runtime look up every core function at instance creation and
// call some of their own accord (the API dump layer names each record's structure type).
TEST_F(XrTest, the_fake_runtime_answers_every_core_function)
{
    const char *const core_1_0[] = {
        "xrGetInstanceProcAddr", "xrEnumerateApiLayerProperties", "xrEnumerateInstanceExtensionProperties",
        "xrCreateInstance", "xrDestroyInstance", "xrGetInstanceProperties", "xrPollEvent", "xrResultToString",
        "xrStructureTypeToString", "xrGetSystem", "xrGetSystemProperties", "xrEnumerateEnvironmentBlendModes",
        "xrCreateSession", "xrDestroySession", "xrEnumerateReferenceSpaces", "xrCreateReferenceSpace",
        "xrGetReferenceSpaceBoundsRect", "xrCreateActionSpace", "xrLocateSpace", "xrDestroySpace",
        "xrEnumerateViewConfigurations", "xrGetViewConfigurationProperties", "xrEnumerateViewConfigurationViews",
        "xrEnumerateSwapchainFormats", "xrCreateSwapchain", "xrDestroySwapchain", "xrEnumerateSwapchainImages",
        "xrAcquireSwapchainImage", "xrWaitSwapchainImage", "xrReleaseSwapchainImage", "xrBeginSession",
        "xrEndSession", "xrRequestExitSession", "xrWaitFrame", "xrBeginFrame", "xrEndFrame", "xrLocateViews",
        "xrStringToPath", "xrPathToString", "xrCreateActionSet", "xrDestroyActionSet", "xrCreateAction",
        "xrDestroyAction", "xrSuggestInteractionProfileBindings", "xrAttachSessionActionSets",
        "xrGetCurrentInteractionProfile", "xrGetActionStateBoolean", "xrGetActionStateFloat",
        "xrGetActionStateVector2f", "xrGetActionStatePose", "xrSyncActions", "xrEnumerateBoundSourcesForAction",
        "xrGetInputSourceLocalizedName", "xrApplyHapticFeedback", "xrStopHapticFeedback",
    };
    fake_.open(XrLoader::stand_in);
    XrState *xr = boot({.headless = 1});
    ASSERT_NE(xr, nullptr);
    for (const char *name : core_1_0) {
        // Reset for each name, so a lookup that reports success without writing the pointer cannot
        // pass on the value of the previous one.
        PFN_xrVoidFunction fn = nullptr;
        EXPECT_EQ(xr->fn.xrGetInstanceProcAddr(xr->instance, name, &fn), XR_SUCCESS) << name;
        EXPECT_NE(fn, nullptr) << name;
    }
    PFN_xrStructureTypeToString type_name = nullptr;
    // The lookup writes through a generic function pointer, hence the cast. A failed lookup leaves
    // type_name null, which the loop below allows for.
    xr->fn.xrGetInstanceProcAddr(xr->instance, "xrStructureTypeToString", (PFN_xrVoidFunction *)&type_name);
    struct Case {
        XrStructureType type;
        const char *name;
    } cases[] = {
        {XR_TYPE_REFERENCE_SPACE_CREATE_INFO, "XR_TYPE_REFERENCE_SPACE_CREATE_INFO"},
        {(XrStructureType)1000999999, "XR_UNKNOWN_STRUCTURE_TYPE_1000999999"},  // newer than the headers
    };
    for (const Case &c : cases) {
        // The API writes into a buffer of exactly this size. It starts zeroed, so if type_name is
        // null the comparison fails on an empty string instead of reading stray bytes.
        char text[XR_MAX_STRUCTURE_NAME_SIZE] = {};
        if (type_name) {
            EXPECT_EQ(type_name(xr->instance, c.type, text), XR_SUCCESS);
        }
        EXPECT_STREQ(text, c.name);
    }
    xr_shutdown(xr);
}

const char *const k_api_dump_layer = "XR_APILAYER_LUNARG_api_dump";

// Whether the dump layer's test runs follows the layers' folder where the tests run: a layer
// gone since the build, or one added, is seen by the next query.
TEST_F(XrTest, the_layers_the_loader_lists_are_read_at_run_time)
{
    TempFolder folder;
    // Points the loader's search for explicit layers at the empty folder, so the first query finds
    // nothing whatever is installed.
    ScopedEnv path("XR_API_LAYER_PATH", folder.path().c_str());
    EXPECT_FALSE(xr_loader_lists_layer(k_api_dump_layer));
    // Listing reads the manifest only; the library is never loaded.
    ASSERT_TRUE(write_text_file(folder / "dump.json", std::string(R"({
  "file_format_version": "1.0.0",
  "api_layer": {
    "name": ")") + k_api_dump_layer + R"(",
    "library_path": ")" JX_FAKE_XR_RUNTIME R"(",
    "api_version": "1.0",
    "implementation_version": "1",
    "description": "listed only"
  }
})"));
    // The same query gave false before the file was written, so the answer cannot come from a list
    // kept since the first call.
    EXPECT_TRUE(xr_loader_lists_layer(k_api_dump_layer));
    // The name is one letter short of the listed one: names are compared whole, and a matching
    // start is not enough.
    EXPECT_FALSE(xr_loader_lists_layer("XR_APILAYER_LUNARG_api_dum"));
}

// In a process of its own: the layers are chosen when the system loader makes an instance, and
// the dump layer reads where it writes once.
TEST_F(XrTest, a_session_runs_under_the_api_dump_layer)
{
    // The skip is decided before the other process is started, so it is this test that is reported
    // as skipped.
    if (!xr_loader_lists_layer(k_api_dump_layer)) {
        GTEST_SKIP() << "the OpenXR loader lists no " << k_api_dump_layer << " layer";
    }
    expect_passes_in_own_process([this] {
        TempFolder folder;
        const std::string dump = folder / "api_dump.txt";
        // Layers already enabled for the test run are kept and the dump layer is added after them.
        // With "A" set the result is "A:XR_APILAYER_LUNARG_api_dump"; with nothing set it is the
        // dump layer alone, without a leading colon. The value is copied into a string before
        // ScopedEnv changes the variable it came from.
        const char *validation = getenv("XR_ENABLE_API_LAYERS");
        std::string layers = std::string(validation ? validation : "");
        layers += std::string(layers.empty() ? "" : ":") + k_api_dump_layer;
        ScopedEnv enable("XR_ENABLE_API_LAYERS", layers.c_str());
        ScopedEnv type("XR_API_DUMP_EXPORT_TYPE", "text");
        ScopedEnv file("XR_API_DUMP_FILE_NAME", dump.c_str());
        fake_.open(XrLoader::system);
        fake_.offer({XR_MND_HEADLESS_EXTENSION_NAME, XR_KHR_CONVERT_TIMESPEC_TIME_EXTENSION_NAME});
        // Asking for 1.0 at once leaves out the 1.1 attempt that the system loader refuses, so
        // there is a single instance creation for the layers to join.
        XrState *xr = boot({.openxr_1_0_only = 1, .headless = 1});
        ASSERT_NE(xr, nullptr);
        // Boot alone creates no session. This step makes the calls whose records are looked for in
        // the dump.
        ASSERT_EQ(xr_create_session(xr), 1);
        // Shutdown comes before the file is read, so the dump is read only after the last OpenXR
        // call of the run.
        xr_shutdown(xr);
        std::string text = read_text_file(dump);
        EXPECT_NE(text.find("XrResult xrCreateSession"), std::string::npos) << text.substr(0, 2000);
        // The type appears as a name and not as a number, which depends on the runtime answering
        // xrStructureTypeToString.
        EXPECT_NE(text.find("createInfo->type = XR_TYPE_REFERENCE_SPACE_CREATE_INFO"), std::string::npos);
    });
}

// ---- System. ----

// In a process of its own: the tests keep the system loader loaded, the last case leaves it
// holding a runtime without the Vulkan extension, and a second run would be refused by it.
TEST_F(XrTest, canned_scenarios_through_the_system_loader)
{
    expect_passes_in_own_process([this] {
        // What other processes pick by environment; the script reads it on reset.
        struct Case {
            const char *scenario;
            i32 reason;
            const char *line;
            // The expected number of lines at error level. A headset that is not there is an
            // ordinary situation and gives one warning and no error; a missing required extension
            // gives one error.
            u32 errors;
        } cases[] = {
            {"no_headset", XR_INIT_NO_HEADSET, ": WARN", 0},
            {"no_vulkan_enable2", XR_INIT_FAILED, "xr: the runtime lacks required extension XR_KHR_vulkan_enable2", 1},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.scenario);
            // Set before open(), because the script picks up the scenario when it is reset there.
            ScopedEnv scenario("JX_FAKE_XR_SCENARIO", c.scenario);
            fake_.open(XrLoader::system);
            LogWatch log;
            // A default description asks for graphics. A headless boot would not require the
            // Vulkan extension, and the second scenario would not fail.
            XrState *xr = boot();
            EXPECT_EQ(xr, nullptr);
            xr_shutdown(xr);
            EXPECT_EQ(reason_, c.reason);
            EXPECT_EQ(log.count(c.line), 1u) << log.text();
            EXPECT_EQ(log.count(": ERROR "), c.errors);
            EXPECT_EQ(fake_.live_instances(), 0u);
            EXPECT_EQ(xr_arenas(), 0u);
        }
    });
}

TEST_F(XrTest, no_headset_names_the_runtime)
{
    fake_.open(XrLoader::stand_in);
    FakeXrScript *s = fake_.script();
    // This result of xrGetSystem is the one told apart as XR_INIT_NO_HEADSET. Another error from
    // the same function, as in the last row of system_refusals, is XR_INIT_FAILED.
    s->results[s->result_count++] = {"xrGetSystem", XR_ERROR_FORM_FACTOR_UNAVAILABLE};
    LogWatch log;
    EXPECT_EQ(boot({.headless = 1}), nullptr);
    EXPECT_EQ(reason_, XR_INIT_NO_HEADSET);
    EXPECT_EQ(log.count("xr: jx fake runtime has no headset available (asleep, unplugged or Link not started); "
                        "running flat"),
              1u);
}

TEST_F(XrTest, system_refusals)
{
    struct Case {
        const char *what;
        // Only a count of exactly two is accepted as stereo: one is too few and three is refused
        // as well. When the enumeration itself fails, the line reports 0 views although the script
        // holds 2.
        u32 views;
        // An empty rule has a null function name and is not added to the script, so such a row
        // changes only the counts.
        FakeXrRule rule;
        u32 blend_modes;
        const char *line;
    } cases[] = {
        {"one view", 1, {}, 1, "xr: the system offers no PRIMARY_STEREO view configuration (1 views)"},
        {"three views", 3, {}, 1, "xr: the system offers no PRIMARY_STEREO view configuration (3 views)"},
        {"views refused", 2, {"xrEnumerateViewConfigurationViews", XR_ERROR_RUNTIME_FAILURE}, 1,
         "xr: the system offers no PRIMARY_STEREO view configuration (0 views)"},
        {"no blend mode", 2, {}, 0, "xr: the system lists no environment blend mode"},
        {"blend modes refused", 2, {"xrEnumerateEnvironmentBlendModes", XR_ERROR_RUNTIME_FAILURE}, 1,
         "xr: the system lists no environment blend mode"},
        {"system refused", 2, {"xrGetSystem", XR_ERROR_RUNTIME_FAILURE}, 1,
         "xr: xrGetSystem failed: XR_ERROR_RUNTIME_FAILURE (-2)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Opened again for every row, so that a rule appended for one row does not decide the
        // outcome of the next.
        fake_.open(XrLoader::stand_in);
        FakeXrScript *s = fake_.script();
        s->view_count = c.views;
        s->blend_mode_count = c.blend_modes;
        if (c.rule.function) s->results[s->result_count++] = c.rule;
        LogWatch log;
        EXPECT_EQ(boot({.headless = 1}), nullptr);
        EXPECT_EQ(reason_, XR_INIT_FAILED);
        EXPECT_EQ(log.count(c.line), 1u) << log.text();
        EXPECT_EQ(fake_.live_instances(), 0u);
    }
}

TEST_F(XrTest, system_description_lines)
{
    fake_.open(XrLoader::stand_in);
    fake_.offer({XR_MND_HEADLESS_EXTENSION_NAME, XR_KHR_CONVERT_TIMESPEC_TIME_EXTENSION_NAME,
                 XR_EXT_HAND_TRACKING_EXTENSION_NAME});
    FakeXrScript *s = fake_.script();
    s->hand_tracking = 1;
    // Additive is the only mode on offer, so it becomes the preferred one. Its value is 2, the
    // number in the log line below, and with no alpha blend mode in the list that flag stays 0.
    s->blend_modes[0] = XR_ENVIRONMENT_BLEND_MODE_ADDITIVE;
    LogWatch log;
    XrState *xr = boot({.headless = 1});
    ASSERT_NE(xr, nullptr);
    EXPECT_EQ(log.count("xr: system 'fake headset' (vendor 19032), max swapchain 4096 x 4096, 16 layers"), 1u);
    EXPECT_EQ(log.count("xr: 1 environment blend modes, preferred 2, alpha blend not offered"), 1u);
    EXPECT_EQ(log.count("xr: recommended per-eye 1440 x 1584 (1 samples)"), 1u);
    // The frame synthesis extension is not in the offer above, so the description leaves the
    // subject out altogether.
    EXPECT_EQ(log.count("frame synthesis"), 0u);
    EXPECT_EQ(xr->blend_mode, (u32)XR_ENVIRONMENT_BLEND_MODE_ADDITIVE);
    EXPECT_EQ(xr->alpha_blend_offered, 0u);
    EXPECT_EQ(xr->hand_tracking_supported, 1u);
    EXPECT_EQ(xr->view_count, 2u);
    // The view records stay in the state after boot, so none may keep a next pointer to a
    // structure that was chained on only for the query.
    EXPECT_EQ(xr->views[0].next, nullptr);
    xr_shutdown(xr);
}

// ---- Descriptions and the binding. ----

TEST_F(XrTest, null_description_and_null_reason)
{
    xr_test_set_loader_name("/nonexistent/libopenxr_loader.so.1");
    EXPECT_EQ(xr_init(nullptr), nullptr);
    // Fields not named in the initializer are zero, so xr_init has to cope with a description that
    // sets nothing but headless.
    XrDesc desc{.headless = 1};
    EXPECT_EQ(xr_init(&desc), nullptr);
    EXPECT_EQ(xr_arenas(), 0u);
    // Shutting down null does nothing harmful, which the tests that pass on the result of a failed
    // boot rely on.
    xr_shutdown(nullptr);
}

TEST_F(XrTest, simulator_and_null_states_have_no_binding)
{
    XrState *sim = boot({.simulator = 1});
    ASSERT_NE(sim, nullptr);
    EXPECT_EQ(reason_, -1);
    EXPECT_EQ(xr_is_simulator(sim), 1);
    // The simulator boots without opening a loader, so it needs no fake runtime here, but it still
    // owns one arena that shutdown must free.
    EXPECT_EQ(sim->loader, nullptr);
    EXPECT_EQ(xr_gpu_binding(sim), nullptr);
    EXPECT_EQ(xr_gpu_binding(nullptr), nullptr);
    EXPECT_EQ(xr_is_simulator(nullptr), 0);
    EXPECT_EQ(xr_arenas(), 1u);
    xr_shutdown(sim);
    EXPECT_EQ(xr_arenas(), 0u);
}

TEST(XrStateLayout, boot_fields_in_documented_order)
{
    // The state keeps its documented field order; groups are added in place, never moved.
    size_t order[] = {
        offsetof(XrState, arena), offsetof(XrState, loader), offsetof(XrState, fn),
        offsetof(XrState, instance), offsetof(XrState, system_id), offsetof(XrState, api_version),
        offsetof(XrState, runtime_name), offsetof(XrState, init_failure), offsetof(XrState, runtime_version),
        offsetof(XrState, runtime_is_meta), offsetof(XrState, desc), offsetof(XrState, ext),
        offsetof(XrState, perf_level), offsetof(XrState, enabled_extensions),
        offsetof(XrState, enabled_extension_count), offsetof(XrState, messenger), offsetof(XrState, gpu_binding),
        offsetof(XrState, blend_mode), offsetof(XrState, alpha_blend_offered), offsetof(XrState, view_count),
        offsetof(XrState, views), offsetof(XrState, session), offsetof(XrState, session_state),
        offsetof(XrState, view_space), offsetof(XrState, origin), offsetof(XrState, retired_spaces),
        offsetof(XrState, action_set), offsetof(XrState, app_space_type), offsetof(XrState, color_swapchain),
        offsetof(XrState, view_target), offsetof(XrState, motion_vector_size), offsetof(XrState, refresh_rates),
        offsetof(XrState, frame_phase), offsetof(XrState, frame), offsetof(XrState, sim_on),
    };
    // Each offset must be greater than the one before. A field added between two of these passes,
    // while swapping, say, session and session_state breaks one pair, and the printed index points
    // to the second field of that pair.
    for (size_t i = 1; i < JX_COUNTOF(order); i++) EXPECT_LT(order[i - 1], order[i]) << i;
}

TEST_F(XrTest, init_off_the_main_thread_stops)
{
    // The statement runs in a child process, which the assertion ends from inside the thread; the
    // test process itself lives on. Without the assertion the thread would finish, join would
    // return and the death test would fail. literal_regex is there because the parentheses in the
    // message would otherwise be read as a regex group.
    EXPECT_DEATH(
        {
            std::thread other([] { xr_init(nullptr); });
            other.join();
        },
        literal_regex("assert triggered: is_main_thread()"));
}

}  // namespace
