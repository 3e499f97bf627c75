// fake_openxr.cpp: the scripted runtime (and loader stand-in) behind the XR tests. It answers
// the calls the XR layer makes the way a conformant runtime would (two-call idiom, extension
// functions only for enabled extensions, the Vulkan device named before it is made) and logs
// each call with its arguments. Built with FAKE_XR_LOADER it exports xrGetInstanceProcAddr
// itself; otherwise the system loader reaches it through xrNegotiateLoaderRuntimeInterface.
#include "fake_runtime/fake_openxr.h"

#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <initializer_list>
#include <string>
#include <vector>

#include <vulkan/vulkan.h>
#define XR_USE_GRAPHICS_API_VULKAN
#define XR_USE_TIMESPEC
#include <openxr/openxr_platform.h>
#include <openxr/openxr_reflection.h>

// Answers OpenXR calls from g_script, which sits with the log, the event queue and the lists of
// live objects in file-level globals that have no lock. A call is found through
// get_instance_proc_addr, which first makes that state ready and then searches k_entries. The
// functions there typically check the handle, return a scripted failure if there is one, then
// build or read an object. Apart from action sets, a handle is its object's address. Session calls
// queue state changes that poll_event hands back in order. A reset restores the default script, so
// tests change the script after it.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The create info is copied because the caller's struct need not outlive the create call.
// raise_on_thread later reads the severity mask, callback and user data from this copy. The handle
// is this object's address.
struct Messenger {
    XrDebugUtilsMessengerCreateInfoEXT info;
};

// Added by vulkan_create_instance when Vulkan reports success. gipa is the function the caller
// passed in, kept so that later Vulkan functions are looked up the same way as vkCreateInstance
// was. While named is null, vulkan_create_device and create_session accept no device for this
// instance.
struct VulkanInstance {
    VkInstance handle;
    PFN_vkGetInstanceProcAddr gipa;
    VkPhysicalDevice named;  // what xrGetVulkanGraphicsDevice2KHR answered for it
    // Set once vulkan_create_device succeeds. With foreign_later scripted, it makes the next
    // vulkan_device_for answer differ from the device already in use.
    bool made_device;
};

// Owns its messengers, which destroy_instance and reset delete with it. The vulkan entries are
// records about VkInstance handles that this code does not destroy.
struct Instance {
    // The names from the create info, already checked against the script's offer. lookup reads
    // them to decide whether an extension function may be handed out.
    std::vector<std::string> extensions;
    XrVersion api_version;
    std::vector<Messenger *> messengers;
    std::vector<VulkanInstance> vulkan;
    bool requirements_read;
};

struct Session;

// Serves reference and action spaces alike, so both go through g_spaces, destroy_space and
// locate_space. Reference space types start at 1, which leaves 0 free as the action mark.
struct Space {
    Session *session;
    XrReferenceSpaceType type;  // 0 for an action space
};

// index is the number of actions that existed when this one was made. It picks the bit in bools_on
// and the row in floats and vectors, so a test's scripted values depend on the order in which the
// actions were created.
struct Action {
    uint32_t index;
};

// images[i] is bound to memory[i], and the two vectors grow and are cleared together. The session
// must still exist when the images are destroyed, because destroy_images takes the device from it.
struct Swapchain {
    Session *session;
    std::vector<VkImage> images;
    std::vector<VkDeviceMemory> memory;
    bool depth;
    uint32_t acquired;  // index of the image handed out
};

struct Session {
    Instance *instance;
    VkPhysicalDevice physical_device;
    VkDevice device;  // null for a headless session
    // The time the next wait_frame will predict. It is taken from first_display_time when the
    // session is created, so changing that script value afterwards does not affect a running
    // session.
    XrTime next_time;
};

// Functions read this when they are called, so a test can change an answer between two calls.
// reset assigns to it in place, which keeps the pointer from fake_xr_script usable across resets.
FakeXrScript g_script;
// fake_xr_log returns a pointer into this string, so that pointer may go stale with the next
// logged line or reset.
std::string g_log;
std::vector<Session *> g_sessions;
std::vector<Space *> g_spaces;
std::vector<Swapchain *> g_swapchains;
std::vector<XrHandEXT *> g_hand_trackers;
// Raised once an object has been fully created and lowered when it is destroyed, so refused calls
// leave the counts unchanged.
FakeXrLive g_live;
// Oldest event first: queue_state and fake_xr_push_event add at the back, poll_event takes from
// the front.
std::vector<XrEventDataBuffer> g_events;
// An XrPath is the index in this list plus one, so 0 stays free for XR_NULL_PATH. Entries stay
// until reset, which keeps a path's number stable.
std::vector<std::string> g_paths;
std::vector<Action *> g_actions;
// A count is enough because the sets share one fixed handle value. destroy_action_set uses it to
// refuse a call when no set is left.
uint32_t g_action_sets;
std::vector<Instance *> g_instances;
FakeXrVulkanSeen g_seen;
// Stays true after the first reset, so that a later ready() does not wipe a script the test has
// already set.
bool g_ready;

// Must run while the session and its device still exist. With empty vectors it does nothing, which
// is the case when the first make_image of a swapchain fails.
void destroy_images(Swapchain *sc)
{
    for (size_t i = 0; i < sc->images.size(); i++) {
        vkDestroyImage(sc->session->device, sc->images[i], nullptr);
        vkFreeMemory(sc->session->device, sc->memory[i], nullptr);
    }
    sc->images.clear();
    sc->memory.clear();
}

// Drops the objects behind outstanding handles and puts the script back to its defaults. With the
// lists empty, find() and known() turn away handles from before the reset.
void reset()
{
    for (Swapchain *sc : g_swapchains) delete sc;
    for (Space *sp : g_spaces) delete sp;
    for (Session *se : g_sessions) delete se;
    for (XrHandEXT *h : g_hand_trackers) delete h;
    g_swapchains.clear();
    g_spaces.clear();
    g_sessions.clear();
    g_hand_trackers.clear();
    g_live = {};
    g_events.clear();
    g_paths.clear();
    for (Action *a : g_actions) delete a;
    g_actions.clear();
    g_action_sets = 0;
    for (Instance *in : g_instances) {
        for (Messenger *m : in->messengers) delete m;
        delete in;
    }
    g_instances.clear();
    g_log.clear();
    g_seen = {};
    // Zeroing comes before the defaults because the lines below append with count++, which has to
    // start at slot 0. Fields not set below stay zero, which leaves their failure switches off.
    g_script = {};
    FakeXrScript &s = g_script;
    const char *offered[] = {XR_KHR_VULKAN_ENABLE2_EXTENSION_NAME, XR_MND_HEADLESS_EXTENSION_NAME,
                             XR_KHR_CONVERT_TIMESPEC_TIME_EXTENSION_NAME, "XR_EXT_local_floor",
                             XR_KHR_COMPOSITION_LAYER_DEPTH_EXTENSION_NAME};
    // Order matters here: the Vulkan extension lands in slot 0, and the no_vulkan_enable2 scenario
    // relies on that.
    for (const char *name : offered) s.offered[s.offered_count++] = name;
    // create_instance compares the requested minor version with this, so by default 1.0 is
    // accepted and 1.1 is refused.
    s.max_api_minor = 0;
    s.runtime_name = "jx fake runtime";
    s.runtime_version = XR_MAKE_VERSION(0, 4, 2);
    s.system_name = "fake headset";
    s.vendor_id = 0x4a58;
    s.view_count = 2;
    s.view_width = 1440;
    s.view_height = 1584;
    s.view_samples = 1;
    s.blend_modes[s.blend_mode_count++] = XR_ENVIRONMENT_BLEND_MODE_OPAQUE;
    s.vulkan_min = XR_MAKE_VERSION(1, 1, 0);
    s.vulkan_max = XR_MAKE_VERSION(1, 3, 0);
    // A quaternion of four zeros is not a rotation, so w is set to 1 for the identity. stage_flags
    // stays zero, so the stage pose is reported as not valid until a test sets the flags.
    s.stage_pose.orientation.w = 1.0f;
    s.formats[s.format_count++] = VK_FORMAT_R8G8B8A8_SRGB;
    s.formats[s.format_count++] = VK_FORMAT_D32_SFLOAT;
    s.image_count = 3;
    s.joint_flags = XR_SPACE_LOCATION_ORIENTATION_VALID_BIT | XR_SPACE_LOCATION_POSITION_VALID_BIT |
                    XR_SPACE_LOCATION_ORIENTATION_TRACKED_BIT | XR_SPACE_LOCATION_POSITION_TRACKED_BIT;
    s.hand_source = 1;
    s.refresh_rate = 90.0f;
    s.hand_pose_flags = XR_SPACE_LOCATION_ORIENTATION_VALID_BIT | XR_SPACE_LOCATION_POSITION_VALID_BIT;
    s.first_display_time = 1000000000;
    s.display_period = 11111111;
    // Kept apart from view_count, so a test can make xrLocateViews report a different number of
    // views than the view configuration does.
    s.located_views = 2;
    s.view_flags = XR_VIEW_STATE_ORIENTATION_VALID_BIT | XR_VIEW_STATE_POSITION_VALID_BIT |
                   XR_VIEW_STATE_ORIENTATION_TRACKED_BIT | XR_VIEW_STATE_POSITION_TRACKED_BIT;

    // The scenario is applied after the defaults so that it can override them, and again on each
    // reset. An unset or unknown name leaves the defaults as they are.
    char scenario[64] = {};
    if (const char *v = getenv("JX_FAKE_XR_SCENARIO")) snprintf(scenario, sizeof scenario, "%s", v);
    if (strcmp(scenario, "no_headset") == 0) {
        s.results[s.result_count++] = {"xrGetSystem", XR_ERROR_FORM_FACTOR_UNAVAILABLE};
    } else if (strcmp(scenario, "no_vulkan_enable2") == 0) {
        // Overwrites the Vulkan entry instead of shifting the list. The count stays at five, and
        // the headless extension is then listed twice.
        s.offered[0] = XR_MND_HEADLESS_EXTENSION_NAME;
    } else if (strcmp(scenario, "no_floor_space") == 0) {
        // The same value that enumerate_reference_spaces lists unless no_local_floor is set. The
        // space is therefore still advertised, but creating it fails.
        s.failing_space = (XrReferenceSpaceType)1000426000;
    }
}

// Gives the defaults to whichever entry point comes first. Anything that logs or reads the script
// must run after this, since the first call clears both.
void ready()
{
    if (!g_ready) {
        g_ready = true;
        reset();
    }
}

void logf(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Adds one line to the in-memory log and, when JX_FAKE_XR_LOG names a file, to that file too. Text
// beyond 1023 characters is cut off. With quiet set, neither place gets the line.
void logf(const char *format, ...)
{
    if (g_script.quiet) return;
    char line[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    g_log += line;
    g_log += '\n';
    // Another process's test reads the calls from a file it names.
    static int fd = -2;
    // -2 means the file has not been tried yet and -1 means there is none. The variable is read
    // once per process, at the first line logged, so changing it later or calling reset does not
    // open another file.
    if (fd == -2) {
        const char *path = getenv("JX_FAKE_XR_LOG");
        fd = path ? open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644) : -1;
    }
    if (fd >= 0) {
        // The newline takes the place of the terminating zero, so text and newline go out in a
        // single write. At the longest, n is 1023, which is still the last byte of the buffer. The
        // line is no longer a C string after this, which is why g_log is extended first.
        size_t n = strnlen(line, sizeof line - 1);
        line[n] = '\n';
        // A failed write ends file logging for the rest of the process, while the in-memory log
        // goes on.
        if (write(fd, line, n + 1) < 0) fd = -1;
    }
}

// The scripted failure of a function, or XR_SUCCESS.
XrResult scripted(const char *function)
{
    // The first entry for a name wins and applies to each later call until the script changes.
    // Callers test for nonzero, so a scripted positive code, which OpenXR counts as a success,
    // also ends the call before it does its work.
    for (uint32_t i = 0; i < g_script.result_count; i++) {
        if (strcmp(g_script.results[i].function, function) == 0) return g_script.results[i].result;
    }
    return XR_SUCCESS;
}

// Tells whether the script offers an extension. create_instance refuses names for which this is
// false.
bool offered(const char *name)
{
    for (uint32_t i = 0; i < g_script.offered_count; i++) {
        if (strcmp(g_script.offered[i], name) == 0) return true;
    }
    return false;
}

// Compares addresses without following the handle, so a null handle or one that is not in the list
// gives null and is not dereferenced.
Instance *find(XrInstance handle)
{
    for (Instance *in : g_instances) {
        if ((XrInstance)(uintptr_t)in == handle) return in;
    }
    return nullptr;
}

// An exact name match against what the application enabled. The instance must not be null.
bool enabled(const Instance *in, const char *extension)
{
    for (const std::string &e : in->extensions) {
        if (e == extension) return true;
    }
    return false;
}

// The instance a call names, and the call's scripted answer (XR_SUCCESS lets it go on).
XrResult enter(XrInstance handle, const char *function, Instance **out)
{
    *out = find(handle);
    // The handle is checked before the script, so a bad handle is reported as such even when a
    // failure is scripted for the function.
    if (!*out) return XR_ERROR_HANDLE_INVALID;
    return scripted(function);
}

// Major, minor and patch in decimal, so XR_MAKE_VERSION(1, 0, 34) becomes "1.0.34".
void version_text(XrVersion v, char *out, size_t size)
{
    snprintf(out, size, "%u.%u.%u", (unsigned)XR_VERSION_MAJOR(v), (unsigned)XR_VERSION_MINOR(v),
             (unsigned)XR_VERSION_PATCH(v));
}

// ---- Loader level. ----

XrResult XRAPI_CALL enumerate_api_layers(uint32_t capacity, uint32_t *count, XrApiLayerProperties *props)
{
    (void)capacity;
    (void)props;
    logf("xrEnumerateApiLayerProperties");
    if (!count) return XR_ERROR_VALIDATION_FAILURE;
    *count = 0;
    return XR_SUCCESS;
}

// Shows the two-call idiom the other enumerations here also follow: the count is written first,
// capacity 0 stops there with success, and too small a capacity is an error that still leaves the
// needed count behind.
XrResult XRAPI_CALL enumerate_extensions(const char *layer, uint32_t capacity, uint32_t *count,
                                         XrExtensionProperties *props)
{
    logf("xrEnumerateInstanceExtensionProperties capacity=%u", capacity);
    if (XrResult r = scripted("xrEnumerateInstanceExtensionProperties")) return r;
    // enumerate_api_layers reports no layers, so a named layer cannot be present.
    if (layer) return XR_ERROR_API_LAYER_NOT_PRESENT;
    if (!count) return XR_ERROR_VALIDATION_FAILURE;
    *count = g_script.offered_count;
    if (capacity == 0) return XR_SUCCESS;
    if (capacity < g_script.offered_count) return XR_ERROR_SIZE_INSUFFICIENT;
    for (uint32_t i = 0; i < g_script.offered_count; i++) {
        // The caller must set the type of each element before the second call. A wrong one stops
        // the fill, and the elements before it have already been written.
        if (props[i].type != XR_TYPE_EXTENSION_PROPERTIES) return XR_ERROR_VALIDATION_FAILURE;
        snprintf(props[i].extensionName, sizeof props[i].extensionName, "%s", g_script.offered[i]);
        props[i].extensionVersion = 1;
    }
    return XR_SUCCESS;
}

// Logs the request before it can be refused, so a test sees what was asked for even when creation
// fails. The handle is written and the instance listed after the version and extension checks have
// passed.
XrResult XRAPI_CALL create_instance(const XrInstanceCreateInfo *ci, XrInstance *out)
{
    if (!ci || !out || ci->type != XR_TYPE_INSTANCE_CREATE_INFO) return XR_ERROR_VALIDATION_FAILURE;
    char version[32];
    version_text(ci->applicationInfo.apiVersion, version, sizeof version);
    std::string names;
    for (uint32_t i = 0; i < ci->enabledExtensionCount; i++) {
        if (i) names += ',';
        names += ci->enabledExtensionNames[i];
    }
    logf("xrCreateInstance api=%s app=%.128s engine=%.128s ext=%s", version,
         ci->applicationInfo.applicationName, ci->applicationInfo.engineName, names.c_str());
    if (XrResult r = scripted("xrCreateInstance")) return r;
    XrVersion v = ci->applicationInfo.apiVersion;
    // The patch number is ignored. With max_api_minor at 0, a request for 1.0.34 passes and one
    // for 1.1.0 is refused.
    if (XR_VERSION_MAJOR(v) != 1 || XR_VERSION_MINOR(v) > g_script.max_api_minor) {
        return XR_ERROR_API_VERSION_UNSUPPORTED;
    }
    auto *in = new Instance{};
    for (uint32_t i = 0; i < ci->enabledExtensionCount; i++) {
        // One name that is not offered fails the whole call. The instance is not in g_instances
        // yet, so deleting it here leaves no trace of the attempt.
        if (!offered(ci->enabledExtensionNames[i])) {
            delete in;
            return XR_ERROR_EXTENSION_NOT_PRESENT;
        }
        in->extensions.push_back(ci->enabledExtensionNames[i]);
    }
    in->api_version = v;
    g_instances.push_back(in);
    *out = (XrInstance)(uintptr_t)in;
    return XR_SUCCESS;
}

// ---- Instance level. ----

XrResult XRAPI_CALL destroy_instance(XrInstance handle)
{
    logf("xrDestroyInstance");
    Instance *in = find(handle);
    if (!in) return XR_ERROR_HANDLE_INVALID;
    for (size_t i = 0; i < g_instances.size(); i++) {
        // An instance is in the list once, so the element that moves into this slot after the
        // erase, which the loop skips, cannot be a second match.
        if (g_instances[i] == in) g_instances.erase(g_instances.begin() + (long)i);
    }
    // The messengers have no other owner, so they go before the instance that lists them.
    for (Messenger *m : in->messengers) delete m;
    delete in;
    return XR_SUCCESS;
}

XrResult XRAPI_CALL get_instance_properties(XrInstance handle, XrInstanceProperties *props)
{
    logf("xrGetInstanceProperties");
    Instance *in = nullptr;
    if (XrResult r = enter(handle, "xrGetInstanceProperties", &in)) return r;
    props->runtimeVersion = g_script.runtime_version;
    snprintf(props->runtimeName, sizeof props->runtimeName, "%s", g_script.runtime_name);
    return XR_SUCCESS;
}

// Names come from the OpenXR reflection header, so they follow the headers this is built with. The
// call is not logged.
XrResult XRAPI_CALL result_to_string(XrInstance handle, XrResult value, char buffer[XR_MAX_RESULT_STRING_SIZE])
{
    if (!find(handle)) return XR_ERROR_HANDLE_INVALID;
    const char *name = nullptr;
    switch (value) {
// The header's list macro calls this once per enum value, which turns the whole list into case
// labels. #n gives the name as text.
#define FAKE_RESULT_NAME(n, v) \
    case v: name = #n; break;
        XR_LIST_ENUM_XrResult(FAKE_RESULT_NAME)
#undef FAKE_RESULT_NAME
    default: break;
    }
    if (name) {
        snprintf(buffer, XR_MAX_RESULT_STRING_SIZE, "%s", name);
    } else {
        // A value without a name gets the form the OpenXR specification lays down, chosen by its
        // sign: -12345 becomes "XR_UNKNOWN_FAILURE_-12345" and 12345 becomes
        // "XR_UNKNOWN_SUCCESS_12345".
        snprintf(buffer, XR_MAX_RESULT_STRING_SIZE, "XR_UNKNOWN_%s_%d", value < 0 ? "FAILURE" : "SUCCESS",
                 (int)value);
    }
    return XR_SUCCESS;
}

// Works like result_to_string, but an unknown type has a single fallback form, such as
// "XR_UNKNOWN_STRUCTURE_TYPE_12345" for 12345.
XrResult XRAPI_CALL structure_type_to_string(XrInstance handle, XrStructureType value,
                                             char buffer[XR_MAX_STRUCTURE_NAME_SIZE])
{
    if (!find(handle)) return XR_ERROR_HANDLE_INVALID;
    const char *name = nullptr;
    switch (value) {
#define FAKE_STRUCTURE_NAME(n, v) \
    case v: name = #n; break;
        XR_LIST_ENUM_XrStructureType(FAKE_STRUCTURE_NAME)
#undef FAKE_STRUCTURE_NAME
    default: break;
    }
    if (name) {
        snprintf(buffer, XR_MAX_STRUCTURE_NAME_SIZE, "%s", name);
    } else {
        snprintf(buffer, XR_MAX_STRUCTURE_NAME_SIZE, "XR_UNKNOWN_STRUCTURE_TYPE_%d", (int)value);
    }
    return XR_SUCCESS;
}

// Answers with system id 1, the one value the functions that take a system id accept. To script a
// missing headset, a test sets a result for "xrGetSystem", as the no_headset scenario does.
XrResult XRAPI_CALL get_system(XrInstance handle, const XrSystemGetInfo *info, XrSystemId *out)
{
    logf("xrGetSystem form_factor=%d", info ? (int)info->formFactor : -1);
    Instance *in = nullptr;
    if (XrResult r = enter(handle, "xrGetSystem", &in)) return r;
    if (!info || info->formFactor != XR_FORM_FACTOR_HEAD_MOUNTED_DISPLAY) return XR_ERROR_FORM_FACTOR_UNSUPPORTED;
    *out = 1;
    return XR_SUCCESS;
}

XrResult XRAPI_CALL get_system_properties(XrInstance handle, XrSystemId system, XrSystemProperties *props)
{
    logf("xrGetSystemProperties system=%llu", (unsigned long long)system);
    Instance *in = nullptr;
    if (XrResult r = enter(handle, "xrGetSystemProperties", &in)) return r;
    if (system != 1) return XR_ERROR_SYSTEM_INVALID;
    props->systemId = system;
    props->vendorId = g_script.vendor_id;
    snprintf(props->systemName, sizeof props->systemName, "%s", g_script.system_name);
    props->graphicsProperties.maxSwapchainImageWidth = 4096;
    props->graphicsProperties.maxSwapchainImageHeight = 4096;
    props->graphicsProperties.maxLayerCount = 16;
    props->trackingProperties.orientationTracking = XR_TRUE;
    props->trackingProperties.positionTracking = XR_TRUE;
    for (auto *next = (XrBaseOutStructure *)props->next; next; next = next->next) {
        // Hand-tracking support is filled in when the extension was enabled. Otherwise the chained
        // struct keeps the value the caller put there.
        if (next->type == XR_TYPE_SYSTEM_HAND_TRACKING_PROPERTIES_EXT &&
            enabled(in, XR_EXT_HAND_TRACKING_EXTENSION_NAME)) {
            ((XrSystemHandTrackingPropertiesEXT *)next)->supportsHandTracking = g_script.hand_tracking;
        }
    }
    return XR_SUCCESS;
}

// The structure type enumerate_views looks for in the next chain of each view. It is compared by
// number, cast to the enum.
const XrStructureType k_frame_synthesis_view = (XrStructureType)1000211001;

// Checks the chains of all views in one pass and writes results in a second, so a refused record
// leaves the view data untouched.
XrResult XRAPI_CALL enumerate_views(XrInstance handle, XrSystemId system, XrViewConfigurationType type,
                                    uint32_t capacity, uint32_t *count, XrViewConfigurationView *views)
{
    logf("xrEnumerateViewConfigurationViews type=%d capacity=%u", (int)type, capacity);
    Instance *in = nullptr;
    if (XrResult r = enter(handle, "xrEnumerateViewConfigurationViews", &in)) return r;
    if (system != 1) return XR_ERROR_SYSTEM_INVALID;
    if (type != XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO) return XR_ERROR_VIEW_CONFIGURATION_TYPE_UNSUPPORTED;
    *count = g_script.view_count;
    if (capacity == 0) return XR_SUCCESS;
    if (capacity < g_script.view_count) return XR_ERROR_SIZE_INSUFFICIENT;
    for (uint32_t i = 0; i < g_script.view_count; i++) {
        if (views[i].type != XR_TYPE_VIEW_CONFIGURATION_VIEW) return XR_ERROR_VALIDATION_FAILURE;
        for (auto *next = (const XrBaseInStructure *)views[i].next; next; next = next->next) {
            // Stands for a runtime that rejects the whole call because of a chained record it does
            // not accept. A caller can recover by asking again without that record. The extra log
            // line lets a test tell this refusal from other validation failures.
            if (next->type == k_frame_synthesis_view && g_script.refuse_synthesis) {
                logf("xrEnumerateViewConfigurationViews refused the frame-synthesis record");
                return XR_ERROR_VALIDATION_FAILURE;
            }
        }
    }
    // Takes effect on the filling call and not on the count query, because capacity 0 has already
    // returned by now.
    if (g_script.views_fail) return XR_ERROR_RUNTIME_FAILURE;
    for (uint32_t i = 0; i < g_script.view_count; i++) {
        XrViewConfigurationView &v = views[i];
        v.recommendedImageRectWidth = g_script.view_width;
        v.recommendedImageRectHeight = g_script.view_height;
        v.maxImageRectWidth = 4096;
        v.maxImageRectHeight = 4096;
        v.recommendedSwapchainSampleCount = g_script.view_samples;
        v.maxSwapchainSampleCount = 4;
        for (auto *next = (XrBaseOutStructure *)v.next; next; next = next->next) {
            if (next->type == k_frame_synthesis_view) {
                // On a 64-bit target the common header takes 16 bytes: a 4-byte type, 4 bytes of
                // padding and an 8-byte next pointer. The record's own fields start there, and its
                // first two 32-bit words receive the scripted size.
                auto *size = (uint32_t *)((char *)next + 16);
                size[0] = g_script.motion_vectors[0];
                size[1] = g_script.motion_vectors[1];
            }
        }
    }
    return XR_SUCCESS;
}

XrResult XRAPI_CALL enumerate_blend_modes(XrInstance handle, XrSystemId system, XrViewConfigurationType type,
                                          uint32_t capacity, uint32_t *count, XrEnvironmentBlendMode *modes)
{
    logf("xrEnumerateEnvironmentBlendModes type=%d capacity=%u", (int)type, capacity);
    Instance *in = nullptr;
    if (XrResult r = enter(handle, "xrEnumerateEnvironmentBlendModes", &in)) return r;
    if (system != 1) return XR_ERROR_SYSTEM_INVALID;
    *count = g_script.blend_mode_count;
    if (capacity == 0) return XR_SUCCESS;
    if (capacity < g_script.blend_mode_count) return XR_ERROR_SIZE_INSUFFICIENT;
    for (uint32_t i = 0; i < g_script.blend_mode_count; i++) modes[i] = g_script.blend_modes[i];
    return XR_SUCCESS;
}

// ---- Vulkan (XR_KHR_vulkan_enable2). ----

XrResult XRAPI_CALL vulkan_requirements(XrInstance handle, XrSystemId system,
                                        XrGraphicsRequirementsVulkanKHR *req)
{
    logf("xrGetVulkanGraphicsRequirements2KHR system=%llu", (unsigned long long)system);
    Instance *in = nullptr;
    if (XrResult r = enter(handle, "xrGetVulkanGraphicsRequirements2KHR", &in)) return r;
    if (system != 1) return XR_ERROR_SYSTEM_INVALID;
    // The OpenXR names differ by a suffix: the function ends in Requirements2KHR and its struct
    // type in VULKAN2_KHR, although the C struct is named without the 2.
    if (req->type != XR_TYPE_GRAPHICS_REQUIREMENTS_VULKAN2_KHR) return XR_ERROR_VALIDATION_FAILURE;
    req->minApiVersionSupported = g_script.vulkan_min;
    req->maxApiVersionSupported = g_script.vulkan_max;
    in->requirements_read = true;
    return XR_SUCCESS;
}

// Makes the real VkInstance through the caller's own vkGetInstanceProcAddr and records it for the
// device calls that follow. An OpenXR-level error means Vulkan was not asked at all or
// vkCreateInstance could not be found.
XrResult XRAPI_CALL vulkan_create_instance(XrInstance handle, const XrVulkanInstanceCreateInfoKHR *ci,
                                           VkInstance *out, VkResult *vr)
{
    Instance *in = nullptr;
    if (XrResult r = enter(handle, "xrCreateVulkanInstanceKHR", &in)) return r;
    if (!ci || ci->type != XR_TYPE_VULKAN_INSTANCE_CREATE_INFO_KHR || !ci->pfnGetInstanceProcAddr ||
        !ci->vulkanCreateInfo || ci->systemId != 1) {
        return XR_ERROR_VALIDATION_FAILURE;
    }
    // vkCreateInstance is a global command, so it is looked up with a null instance.
    auto create = (PFN_vkCreateInstance)ci->pfnGetInstanceProcAddr(VK_NULL_HANDLE, "vkCreateInstance");
    if (!create) return XR_ERROR_RUNTIME_FAILURE;
    *vr = create(ci->vulkanCreateInfo, ci->vulkanAllocator, out);
    logf("xrCreateVulkanInstanceKHR vk=%d instance=%p", (int)*vr, (void *)*out);
    if (*vr == VK_SUCCESS) {
        // Without this record vulkan_device_for cannot find the instance and refuses it. No device
        // has been named yet, hence the null handle.
        in->vulkan.push_back({*out, ci->pfnGetInstanceProcAddr, VK_NULL_HANDLE, false});
        g_seen.instance = (uint64_t)(uintptr_t)*out;
    }
    // A Vulkan failure travels in *vr while the OpenXR call itself succeeds, so callers have to
    // check both results.
    return XR_SUCCESS;
}

// Returns a pointer into in->vulkan, which goes stale when vulkan_create_instance adds another
// entry. Use it within the call and do not keep it.
VulkanInstance *find_vulkan(Instance *in, VkInstance handle)
{
    for (VulkanInstance &v : in->vulkan) {
        if (v.handle == handle) return &v;
    }
    return nullptr;
}

// Names the physical device the application has to use and remembers it in the record.
// vulkan_create_device and create_session later compare the application's choice with that record,
// so this call has to come before either of them.
XrResult XRAPI_CALL vulkan_device_for(XrInstance handle, const XrVulkanGraphicsDeviceGetInfoKHR *info,
                                      VkPhysicalDevice *out)
{
    Instance *in = nullptr;
    if (XrResult r = enter(handle, "xrGetVulkanGraphicsDevice2KHR", &in)) return r;
    if (!info || info->type != XR_TYPE_VULKAN_GRAPHICS_DEVICE_GET_INFO_KHR || info->systemId != 1) {
        return XR_ERROR_VALIDATION_FAILURE;
    }
    VulkanInstance *v = find_vulkan(in, info->vulkanInstance);
    if (!v) return XR_ERROR_VALIDATION_FAILURE;
    auto enumerate = (PFN_vkEnumeratePhysicalDevices)v->gipa(v->handle, "vkEnumeratePhysicalDevices");
    VkPhysicalDevice list[8];
    uint32_t n = 8;
    // VK_INCOMPLETE is positive, so a machine with more than eight devices still passes. The first
    // device is enough for the answer.
    if (!enumerate || enumerate(v->handle, &n, list) < 0 || n == 0) return XR_ERROR_RUNTIME_FAILURE;
    bool foreign = g_script.foreign_device || (g_script.foreign_later && v->made_device);
    // The foreign value is a made-up handle that did not come from the enumeration, for tests of
    // how the caller treats a device it does not know. foreign_later gives it out only after a
    // device has been made, so the first answer is still the real one.
    v->named = foreign ? (VkPhysicalDevice)(uintptr_t)0x5eed : list[0];
    *out = v->named;
    g_seen.physical_device = (uint64_t)(uintptr_t)v->named;
    logf("xrGetVulkanGraphicsDevice2KHR instance=%p device=%p", (void *)v->handle, (void *)v->named);
    return XR_SUCCESS;
}

// Creates the VkDevice through the Vulkan instance for which the physical device was named. As
// with the instance call, the Vulkan outcome is in *vr and the return value covers the OpenXR
// side.
XrResult XRAPI_CALL vulkan_create_device(XrInstance handle, const XrVulkanDeviceCreateInfoKHR *ci,
                                         VkDevice *out, VkResult *vr)
{
    Instance *in = nullptr;
    if (XrResult r = enter(handle, "xrCreateVulkanDeviceKHR", &in)) return r;
    if (!ci || ci->type != XR_TYPE_VULKAN_DEVICE_CREATE_INFO_KHR || !ci->vulkanCreateInfo || ci->systemId != 1) {
        return XR_ERROR_VALIDATION_FAILURE;
    }
    // The device must be the one the runtime named for one of its instances.
    VulkanInstance *owner = nullptr;
    for (VulkanInstance &v : in->vulkan) {
        // The null test keeps an instance without a named device from matching a null handle in
        // the request.
        if (v.named && v.named == ci->vulkanPhysicalDevice) owner = &v;
    }
    if (!owner) return XR_ERROR_VALIDATION_FAILURE;
    auto create = (PFN_vkCreateDevice)owner->gipa(owner->handle, "vkCreateDevice");
    if (!create) return XR_ERROR_RUNTIME_FAILURE;
    *vr = create(ci->vulkanPhysicalDevice, ci->vulkanCreateInfo, ci->vulkanAllocator, out);
    logf("xrCreateVulkanDeviceKHR vk=%d device=%p", (int)*vr, (void *)*out);
    if (*vr == VK_SUCCESS) {
        g_seen.device = (uint64_t)(uintptr_t)*out;
        // Changes what vulkan_device_for answers from now on if foreign_later is set.
        owner->made_device = true;
    }
    return XR_SUCCESS;
}

// Seconds are widened to XrTime before the multiplication, so the product is computed in 64 bits.
// For example, 2 s and 5 ns become 2000000005.
XrResult XRAPI_CALL convert_timespec(XrInstance handle, const struct timespec *t, XrTime *out)
{
    if (!find(handle) || !t || !out) return XR_ERROR_VALIDATION_FAILURE;
    *out = (XrTime)t->tv_sec * 1000000000 + t->tv_nsec;
    return XR_SUCCESS;
}


// ---- Sessions and spaces. ----

void queue_state(XrSession session, XrSessionState state)
{
    // With no_lifecycle set, the calls still succeed but queue nothing, which leaves a test free
    // to supply its own order of events with fake_xr_push_event.
    if (g_script.no_lifecycle) return;
    XrEventDataBuffer e{XR_TYPE_EVENT_DATA_BUFFER};
    // OpenXR events are laid out to fit in XrEventDataBuffer, so the state change is written over
    // the start of the buffer and the queue can hold events of different kinds in one type.
    auto *changed = (XrEventDataSessionStateChanged *)&e;
    changed->type = XR_TYPE_EVENT_DATA_SESSION_STATE_CHANGED;
    changed->session = session;
    changed->state = state;
    changed->time = 1;
    g_events.push_back(e);
}

// Compares addresses only, so a handle can be tested before it is cast and followed.
template <typename T> bool known(const std::vector<T *> &list, const void *handle)
{
    for (T *t : list) {
        if ((const void *)t == handle) return true;
    }
    return false;
}

// Takes the item out of its list and frees it. The delete happens whether or not the item was
// found, so callers first check that the list holds it.
template <typename T> void forget(std::vector<T *> &list, T *item)
{
    for (size_t i = 0; i < list.size(); i++) {
        if (list[i] == item) {
            list.erase(list.begin() + (long)i);
            break;
        }
    }
    delete item;
}

Session *find_session(XrSession handle)
{
    return known(g_sessions, (void *)handle) ? (Session *)(void *)handle : nullptr;
}

// Makes a Vulkan session when a graphics binding is chained and a headless one when next is null.
// Success queues the READY event, which is what tells an application that it may call
// xrBeginSession.
XrResult XRAPI_CALL create_session(XrInstance handle, const XrSessionCreateInfo *ci, XrSession *out)
{
    Instance *in = nullptr;
    if (XrResult r = enter(handle, "xrCreateSession", &in)) {
        logf("xrCreateSession refused");
        return r;
    }
    if (!ci || ci->type != XR_TYPE_SESSION_CREATE_INFO || ci->systemId != 1 || !out) return XR_ERROR_VALIDATION_FAILURE;
    // Looks at the first struct in the chain, so the graphics binding has to come first.
    auto *b = (const XrGraphicsBindingVulkan2KHR *)ci->next;
    auto *se = new Session{in, VK_NULL_HANDLE, VK_NULL_HANDLE};
    if (b) {
        // The binding must name the device the runtime named for that instance.
        VulkanInstance *v = b->type == XR_TYPE_GRAPHICS_BINDING_VULKAN2_KHR ? find_vulkan(in, b->instance) : nullptr;
        // The instance must have been made through this runtime, and vulkan_device_for must
        // already have named this very physical device for it. A binding of another type ends up
        // here as well, because v is then null.
        if (!v || !v->named || v->named != b->physicalDevice || !b->device) {
            logf("xrCreateSession graphics device invalid");
            delete se;
            return XR_ERROR_GRAPHICS_DEVICE_INVALID;
        }
        se->physical_device = b->physicalDevice;
        se->device = b->device;
        logf("xrCreateSession vulkan device=%p family=%u queue=%u", (void *)b->device, b->queueFamilyIndex,
             b->queueIndex);
    } else {
        if (!enabled(in, XR_MND_HEADLESS_EXTENSION_NAME)) return XR_ERROR_GRAPHICS_DEVICE_INVALID;
        logf("xrCreateSession headless");
    }
    g_sessions.push_back(se);
    g_live.sessions++;
    se->next_time = g_script.first_display_time;
    *out = (XrSession)(uintptr_t)se;
    // Queued after the handle is written, because the event carries that handle.
    queue_state(*out, XR_SESSION_STATE_READY);
    return XR_SUCCESS;
}

XrResult XRAPI_CALL destroy_session(XrSession handle)
{
    // Looked up before logging so that the log tells a valid destroy from one with an unknown
    // handle.
    Session *se = find_session(handle);
    logf("xrDestroySession%s", se ? "" : " (unknown)");
    if (!se) return XR_ERROR_HANDLE_INVALID;
    g_live.sessions--;
    forget(g_sessions, se);
    return XR_SUCCESS;
}

// View and local space are fixed parts of the answer, while stage and the local-floor type can be
// switched off by the script. With the defaults four types are reported.
XrResult XRAPI_CALL enumerate_reference_spaces(XrSession handle, uint32_t capacity, uint32_t *count,
                                               XrReferenceSpaceType *types)
{
    if (!find_session(handle)) return XR_ERROR_HANDLE_INVALID;
    if (XrResult r = scripted("xrEnumerateReferenceSpaces")) return r;
    // Four slots cover the two fixed and the two optional types. A further type needs a larger
    // array.
    XrReferenceSpaceType offered[4];
    uint32_t n = 0;
    offered[n++] = XR_REFERENCE_SPACE_TYPE_VIEW;
    offered[n++] = XR_REFERENCE_SPACE_TYPE_LOCAL;
    if (!g_script.no_stage) offered[n++] = XR_REFERENCE_SPACE_TYPE_STAGE;
    if (!g_script.no_local_floor) offered[n++] = (XrReferenceSpaceType)1000426000;
    *count = n;
    if (capacity == 0) return XR_SUCCESS;
    if (capacity < n) return XR_ERROR_SIZE_INSUFFICIENT;
    for (uint32_t i = 0; i < n; i++) types[i] = offered[i];
    return XR_SUCCESS;
}

// Records the space type, from which locate_space later picks its answer. The requested pose
// offset is not kept: its height goes to the log, where a test can check it.
XrResult XRAPI_CALL create_reference_space(XrSession handle, const XrReferenceSpaceCreateInfo *ci, XrSpace *out)
{
    Session *se = find_session(handle);
    if (!se) return XR_ERROR_HANDLE_INVALID;
    if (!ci || ci->type != XR_TYPE_REFERENCE_SPACE_CREATE_INFO) return XR_ERROR_VALIDATION_FAILURE;
    const XrPosef &p = ci->poseInReferenceSpace;
    logf("xrCreateReferenceSpace type=%d y=%.2f", (int)ci->referenceSpaceType, (double)p.position.y);
    // Zero means that no type is set to fail, so it is tested first.
    if (g_script.failing_space && ci->referenceSpaceType == g_script.failing_space) return XR_ERROR_RUNTIME_FAILURE;
    auto *sp = new Space{se, ci->referenceSpaceType};
    g_spaces.push_back(sp);
    g_live.spaces++;
    *out = (XrSpace)(uintptr_t)sp;
    return XR_SUCCESS;
}

// Handles action spaces too, which show up in the log as type=0. The type is logged before
// forget() frees the space.
XrResult XRAPI_CALL destroy_space(XrSpace handle)
{
    if (!known(g_spaces, (void *)handle)) return XR_ERROR_HANDLE_INVALID;
    auto *sp = (Space *)(void *)handle;
    logf("xrDestroySpace type=%d", (int)sp->type);
    g_live.spaces--;
    forget(g_spaces, sp);
    return XR_SUCCESS;
}

// The answer depends on the type of the space alone. The base is checked for validity but does not
// change the pose, so scripted poses are given back exactly as written.
XrResult XRAPI_CALL locate_space(XrSpace space, XrSpace base, XrTime time, XrSpaceLocation *out)
{
    if (!known(g_spaces, (void *)space) || !known(g_spaces, (void *)base)) return XR_ERROR_HANDLE_INVALID;
    if (!out || out->type != XR_TYPE_SPACE_LOCATION) return XR_ERROR_VALIDATION_FAILURE;
    logf("xrLocateSpace type=%d time=%lld", (int)((Space *)(void *)space)->type, (long long)time);
    if (XrResult r = scripted("xrLocateSpace")) return r;
    // The starting answer, kept by types not handled below such as local space: an identity pose
    // whose flags mark nothing as valid.
    out->locationFlags = 0;
    out->pose = XrPosef{{0, 0, 0, 1}, {0, 0, 0}};
    // An action space: both hands get the same fixed pose, and the script decides through the
    // flags whether it counts as valid.
    if (((Space *)(void *)space)->type == 0) {
        out->pose = XrPosef{{0, 0, 0, 1}, {0.2f, 1.0f, -0.3f}};
        out->locationFlags = g_script.hand_pose_flags;
    } else if (((Space *)(void *)space)->type == XR_REFERENCE_SPACE_TYPE_STAGE) {
        out->pose = g_script.stage_pose;
        out->locationFlags = g_script.stage_flags;
    } else if (((Space *)(void *)space)->type == XR_REFERENCE_SPACE_TYPE_VIEW) {
        out->pose = g_script.head_pose;
        out->locationFlags = g_script.head_flags;
    }
    return XR_SUCCESS;
}


// ---- Lifecycle and frames. ----

XrResult XRAPI_CALL poll_event(XrInstance handle, XrEventDataBuffer *out)
{
    Instance *in = nullptr;
    if (XrResult r = enter(handle, "xrPollEvent", &in)) return r;
    if (!out || out->type != XR_TYPE_EVENT_DATA_BUFFER) return XR_ERROR_VALIDATION_FAILURE;
    // XR_EVENT_UNAVAILABLE is a positive success code that means an empty queue, so an
    // application's poll loop has to stop on it and not look for an error. Polls are not logged.
    if (g_events.empty()) return XR_EVENT_UNAVAILABLE;
    *out = g_events.front();
    g_events.erase(g_events.begin());
    return XR_SUCCESS;
}

// A lifecycle call: its scripted answer, and on success the states the runtime moves to next.
XrResult lifecycle(XrSession handle, const char *function, std::initializer_list<XrSessionState> next)
{
    // The order here is handle, log line, scripted result, events. A scripted failure is therefore
    // still logged but queues no state change, as if the session had stayed where it was.
    if (!find_session(handle)) return XR_ERROR_HANDLE_INVALID;
    logf("%s", function);
    if (XrResult r = scripted(function)) return r;
    for (XrSessionState state : next) queue_state(handle, state);
    return XR_SUCCESS;
}

// Queues the whole way up to FOCUSED at once, so three polls after a successful begin bring the
// application to the state in which it may read input.
XrResult XRAPI_CALL begin_session(XrSession handle, const XrSessionBeginInfo *info)
{
    if (!info || info->primaryViewConfigurationType != XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO) {
        return XR_ERROR_VALIDATION_FAILURE;
    }
    return lifecycle(handle, "xrBeginSession",
                     {XR_SESSION_STATE_SYNCHRONIZED, XR_SESSION_STATE_VISIBLE, XR_SESSION_STATE_FOCUSED});
}

// IDLE followed by EXITING is the order an application sees when a session ends for good, after
// which it is expected to destroy the session.
XrResult XRAPI_CALL end_session(XrSession handle)
{
    return lifecycle(handle, "xrEndSession", {XR_SESSION_STATE_IDLE, XR_SESSION_STATE_EXITING});
}

// Queues STOPPING, which is the application's cue to call xrEndSession. That call then queues IDLE
// and EXITING.
XrResult XRAPI_CALL request_exit_session(XrSession handle)
{
    return lifecycle(handle, "xrRequestExitSession", {XR_SESSION_STATE_STOPPING});
}

// Hands out display times in fixed steps without waiting for real time, so tests run at full speed
// and see the same times on each run.
XrResult XRAPI_CALL wait_frame(XrSession handle, const XrFrameWaitInfo *info, XrFrameState *state)
{
    Session *se = find_session(handle);
    if (!se) return XR_ERROR_HANDLE_INVALID;
    if (!state || state->type != XR_TYPE_FRAME_STATE || (info && info->type != XR_TYPE_FRAME_WAIT_INFO)) {
        return XR_ERROR_VALIDATION_FAILURE;
    }
    logf("xrWaitFrame");
    if (XrResult r = scripted("xrWaitFrame")) return r;
    // With the default script the first three frames are given 1000000000, 1011111111 and
    // 1022222222. A scripted failure returns before this point and does not use up a time.
    state->predictedDisplayTime = se->next_time;
    state->predictedDisplayPeriod = g_script.display_period;
    state->shouldRender = g_script.no_render ? XR_FALSE : XR_TRUE;
    se->next_time += g_script.display_period;
    return XR_SUCCESS;
}

XrResult XRAPI_CALL begin_frame(XrSession handle, const XrFrameBeginInfo *info)
{
    if (!find_session(handle)) return XR_ERROR_HANDLE_INVALID;
    (void)info;
    logf("xrBeginFrame");
    return scripted("xrBeginFrame");
}

// Writes the submitted frame to the log so that tests can check the time, layers, views and depth.
// The lines come before the scripted result, so a frame that is made to fail is still recorded.
XrResult XRAPI_CALL end_frame(XrSession handle, const XrFrameEndInfo *info)
{
    if (!find_session(handle)) return XR_ERROR_HANDLE_INVALID;
    if (!info || info->type != XR_TYPE_FRAME_END_INFO) return XR_ERROR_VALIDATION_FAILURE;
    logf("xrEndFrame time=%lld blend=%d layers=%u list=%s", (long long)info->displayTime,
         (int)info->environmentBlendMode, info->layerCount, info->layers ? "set" : "null");
    // A null list is accepted whatever the layer count says, and shows in the log as list=null.
    for (uint32_t i = 0; i < info->layerCount && info->layers; i++) {
        const XrCompositionLayerBaseHeader *l = info->layers[i];
        if (l->type != XR_TYPE_COMPOSITION_LAYER_PROJECTION) continue;
        auto *p = (const XrCompositionLayerProjection *)l;
        logf("  projection views=%u", p->viewCount);
        for (uint32_t v = 0; v < p->viewCount; v++) {
            const XrCompositionLayerProjectionView &pv = p->views[v];
            // Looks at the first chained struct only. The cast is harmless for other types, since
            // the type field that comes first in each OpenXR struct is compared before the view
            // counts as having depth.
            auto *d = (const XrCompositionLayerDepthInfoKHR *)pv.next;
            logf("  view %u index=%u extent=%dx%d depth=%s at=%.3f,%.3f,%.3f", v, pv.subImage.imageArrayIndex,
                 pv.subImage.imageRect.extent.width, pv.subImage.imageRect.extent.height,
                 d && d->type == XR_TYPE_COMPOSITION_LAYER_DEPTH_INFO_KHR ? "chained" : "none",
                 (double)pv.pose.position.x, (double)pv.pose.position.y, (double)pv.pose.position.z);
        }
    }
    return scripted("xrEndFrame");
}

// The view state flags and poses are written on the filling call, while a count query returns
// before it touches them.
XrResult XRAPI_CALL locate_views(XrSession handle, const XrViewLocateInfo *info, XrViewState *state, uint32_t capacity,
                                 uint32_t *count, XrView *views)
{
    if (!find_session(handle)) return XR_ERROR_HANDLE_INVALID;
    if (!info || !state || !count || !known(g_spaces, (void *)info->space)) return XR_ERROR_VALIDATION_FAILURE;
    logf("xrLocateViews time=%lld", (long long)info->displayTime);
    if (XrResult r = scripted("xrLocateViews")) return r;
    *count = g_script.located_views;
    if (capacity == 0) return XR_SUCCESS;
    if (capacity < *count) return XR_ERROR_SIZE_INSUFFICIENT;
    state->viewStateFlags = g_script.view_flags;
    for (uint32_t i = 0; i < *count; i++) {
        // View 0 sits 0.032 m to the left and view 1 the same distance to the right, so the eyes
        // are 0.064 m apart at a height of 1.6 m. The angles below are left, right, up and down in
        // radians.
        views[i].pose = XrPosef{{0, 0, 0, 1}, {i ? 0.032f : -0.032f, 1.6f, 0}};
        views[i].fov = XrFovf{-0.8f, 0.8f, 0.8f, -0.8f};
    }
    return XR_SUCCESS;
}

XrResult XRAPI_CALL acquire_image(XrSwapchain handle, const XrSwapchainImageAcquireInfo *info, uint32_t *index)
{
    (void)info;
    // Hands out image 0 each time and stores that index in the swapchain, where release_image
    // finds it to look up the layout.
    if (!known(g_swapchains, (void *)handle)) return XR_ERROR_HANDLE_INVALID;
    *index = 0;
    ((Swapchain *)(void *)handle)->acquired = *index;
    return XR_SUCCESS;
}

XrResult XRAPI_CALL wait_image(XrSwapchain handle, const XrSwapchainImageWaitInfo *info)
{
    (void)info;
    return known(g_swapchains, (void *)handle) ? XR_SUCCESS : XR_ERROR_HANDLE_INVALID;
}

XrResult XRAPI_CALL release_image(XrSwapchain handle, const XrSwapchainImageReleaseInfo *info)
{
    (void)info;
    if (!known(g_swapchains, (void *)handle)) return XR_ERROR_HANDLE_INVALID;
    auto *sc = (Swapchain *)(void *)handle;
    // Without a layout callback, or for a swapchain made with image_count 0, there is no layout to
    // ask for, so the plain line is logged.
    if (!g_script.image_layout || sc->acquired >= sc->images.size()) {
        logf("xrReleaseSwapchainImage");
        return scripted("xrReleaseSwapchainImage");
    }
    // The binding's swapchain image state; the layout of the same name for either aspect matches.
    const uint32_t layout = g_script.image_layout((uint64_t)sc->images[sc->acquired]);
    // Accepts the general attachment layout for both kinds, and otherwise the layout that belongs
    // to this swapchain's own aspect. A colour image in the depth layout is therefore reported as
    // wrong. The mismatch goes to the log and does not change the result.
    const bool attachment = layout == VK_IMAGE_LAYOUT_ATTACHMENT_OPTIMAL ||
                            layout == (sc->depth ? VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL
                                                 : VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    logf("xrReleaseSwapchainImage %s layout=%u%s", sc->depth ? "depth" : "colour", layout,
         attachment ? "" : " not the attachment layout");
    return scripted("xrReleaseSwapchainImage");
}


// ---- Input. ----

const char *path_text(XrPath path)
{
    // Turns a path back into text, or gives null for XR_NULL_PATH and numbers not handed out. The
    // pointer is into g_paths and may go stale when string_to_path adds an entry, so use it before
    // making such a call.
    return path >= 1 && path <= g_paths.size() ? g_paths[path - 1].c_str() : nullptr;
}

// Gives the same text the same number each time, which lets callers compare paths as integers.
// Text that does not begin with a slash is refused.
XrResult XRAPI_CALL string_to_path(XrInstance handle, const char *text, XrPath *out)
{
    Instance *in = nullptr;
    if (XrResult r = enter(handle, "xrStringToPath", &in)) return r;
    if (!text || text[0] != '/' || !out) return XR_ERROR_PATH_FORMAT_INVALID;
    for (size_t i = 0; i < g_paths.size(); i++) {
        if (g_paths[i] == text) {
            *out = i + 1;
            return XR_SUCCESS;
        }
    }
    // The new size is the new entry's index plus one, so the first path ever added is number 1.
    g_paths.push_back(text);
    *out = g_paths.size();
    return XR_SUCCESS;
}

// The count includes the terminating zero, as OpenXR asks: "/user/hand/left" has 15 characters and
// reports 16. The final copy takes the zero along.
XrResult XRAPI_CALL path_to_string(XrInstance handle, XrPath path, uint32_t capacity, uint32_t *count, char *out)
{
    Instance *in = nullptr;
    if (XrResult r = enter(handle, "xrPathToString", &in)) return r;
    const char *text = path_text(path);
    if (!text) return XR_ERROR_PATH_INVALID;
    *count = (uint32_t)strlen(text) + 1;
    if (capacity == 0) return XR_SUCCESS;
    if (capacity < *count) return XR_ERROR_SIZE_INSUFFICIENT;
    memcpy(out, text, *count);
    return XR_SUCCESS;
}

XrResult XRAPI_CALL create_action_set(XrInstance handle, const XrActionSetCreateInfo *ci, XrActionSet *out)
{
    Instance *in = nullptr;
    if (XrResult r = enter(handle, "xrCreateActionSet", &in)) return r;
    logf("xrCreateActionSet %s '%s' priority=%u", ci->actionSetName, ci->localizedActionSetName, ci->priority);
    // Sets have no object of their own. The handle below is a fixed value that create_action and
    // destroy_action_set compare against, and this count tells whether one is still open.
    g_action_sets++;
    *out = (XrActionSet)(uintptr_t)0xac7;
    return XR_SUCCESS;
}

XrResult XRAPI_CALL destroy_action_set(XrActionSet handle)
{
    if (handle != (XrActionSet)(uintptr_t)0xac7 || g_action_sets == 0) return XR_ERROR_HANDLE_INVALID;
    logf("xrDestroyActionSet");
    g_action_sets--;
    for (Action *a : g_actions) delete a;
    g_actions.clear();
    return XR_SUCCESS;
}

XrResult XRAPI_CALL create_action(XrActionSet set, const XrActionCreateInfo *ci, XrAction *out)
{
    if (set != (XrActionSet)(uintptr_t)0xac7) return XR_ERROR_HANDLE_INVALID;
    if (XrResult r = scripted("xrCreateAction")) return r;
    // Actions are expected to be declared for both hands, hence exactly two subaction paths. A
    // different number is refused.
    if (!ci || ci->countSubactionPaths != 2) return XR_ERROR_VALIDATION_FAILURE;
    auto *a = new Action{(uint32_t)g_actions.size()};
    g_actions.push_back(a);
    *out = (XrAction)(uintptr_t)a;
    return XR_SUCCESS;
}

// Checks that each path and action in the suggestion exists, then logs how many bindings fall to
// each hand. The line is written before a refused profile is turned down, so a test can see that
// it was tried.
XrResult XRAPI_CALL suggest_bindings(XrInstance handle, const XrInteractionProfileSuggestedBinding *info)
{
    Instance *in = nullptr;
    if (XrResult r = enter(handle, "xrSuggestInteractionProfileBindings", &in)) return r;
    const char *profile = path_text(info->interactionProfile);
    if (!profile) return XR_ERROR_PATH_INVALID;
    uint32_t hands[2] = {0, 0};
    bool left_first = true;
    for (uint32_t i = 0; i < info->countSuggestedBindings; i++) {
        const char *b = path_text(info->suggestedBindings[i].binding);
        if (!b || !known(g_actions, (void *)info->suggestedBindings[i].action)) return XR_ERROR_PATH_INVALID;
        // Compares 16 characters, the length of the prefix with its final slash. A path without
        // that prefix is counted as a right-hand binding.
        bool left = strncmp(b, "/user/hand/left/", 16) == 0;
        // A left binding that follows a right one makes the line end in "(unordered)". The order
        // left, left, right passes, while left, right, left does not.
        if (left && hands[1]) left_first = false;
        hands[left ? 0 : 1]++;
    }
    logf("xrSuggestInteractionProfileBindings %s left=%u right=%u%s", profile, hands[0], hands[1],
         left_first ? "" : " (unordered)");
    if (g_script.refused_profile && strcmp(profile, g_script.refused_profile) == 0) return XR_ERROR_PATH_UNSUPPORTED;
    return XR_SUCCESS;
}

XrResult XRAPI_CALL attach_action_sets(XrSession handle, const XrSessionActionSetsAttachInfo *info)
{
    if (!find_session(handle)) return XR_ERROR_HANDLE_INVALID;
    logf("xrAttachSessionActionSets count=%u", info ? info->countActionSets : 0);
    return scripted("xrAttachSessionActionSets");
}

// Action spaces join the reference spaces in g_spaces, with type 0 as the mark. Which hand was
// asked for is not recorded.
XrResult XRAPI_CALL create_action_space(XrSession handle, const XrActionSpaceCreateInfo *ci, XrSpace *out)
{
    Session *se = find_session(handle);
    if (!se) return XR_ERROR_HANDLE_INVALID;
    if (!ci || !known(g_actions, (void *)ci->action)) return XR_ERROR_VALIDATION_FAILURE;
    if (XrResult r = scripted("xrCreateActionSpace")) return r;
    auto *sp = new Space{se, (XrReferenceSpaceType)0};
    g_spaces.push_back(sp);
    g_live.spaces++;
    *out = (XrSpace)(uintptr_t)sp;
    return XR_SUCCESS;
}

XrResult XRAPI_CALL sync_actions(XrSession handle, const XrActionsSyncInfo *info)
{
    if (!find_session(handle)) return XR_ERROR_HANDLE_INVALID;
    (void)info;
    logf("xrSyncActions");
    return scripted("xrSyncActions");
}

// The action and hand a state query names.
XrResult action_hand(XrSession handle, const XrActionStateGetInfo *info, uint32_t *action, uint32_t *hand)
{
    // Checks session, info and action before the action is followed. On success the caller gets
    // the two indexes that select a value in the script. A subaction path other than the right
    // hand counts as hand 0.
    if (!find_session(handle) || !info || !known(g_actions, (void *)info->action)) return XR_ERROR_HANDLE_INVALID;
    const char *sub = path_text(info->subactionPath);
    if (!sub) return XR_ERROR_PATH_INVALID;
    *action = ((Action *)(void *)info->action)->index;
    *hand = strcmp(sub, "/user/hand/right") == 0 ? 1 : 0;
    // Keeps the index within 0 to 31, since state_boolean uses it as a bit position and the other
    // two as a row number.
    return *action < 32 ? XR_SUCCESS : XR_ERROR_HANDLE_INVALID;
}

XrResult XRAPI_CALL state_boolean(XrSession handle, const XrActionStateGetInfo *info, XrActionStateBoolean *out)
{
    uint32_t a = 0, h = 0;
    if (XrResult r = action_hand(handle, info, &a, &h)) return r;
    out->isActive = !g_script.inactive;
    // One mask per hand, one bit per action. With bools_on[1] set to 4, action 2 is pressed on the
    // right hand and the others there are not.
    out->currentState = (g_script.bools_on[h] >> a) & 1;
    return XR_SUCCESS;
}

XrResult XRAPI_CALL state_float(XrSession handle, const XrActionStateGetInfo *info, XrActionStateFloat *out)
{
    uint32_t a = 0, h = 0;
    if (XrResult r = action_hand(handle, info, &a, &h)) return r;
    out->isActive = !g_script.inactive;
    // The row is the action's creation index and the column the hand, 0 for left and 1 for right.
    // state_vector reads its table the same way.
    out->currentState = g_script.floats[a][h];
    return XR_SUCCESS;
}

XrResult XRAPI_CALL state_vector(XrSession handle, const XrActionStateGetInfo *info, XrActionStateVector2f *out)
{
    uint32_t a = 0, h = 0;
    if (XrResult r = action_hand(handle, info, &a, &h)) return r;
    out->isActive = !g_script.inactive;
    out->currentState = g_script.vectors[a][h];
    return XR_SUCCESS;
}

// Reports the profile scripted for the hand, or XR_NULL_PATH with success when there is none,
// which is how OpenXR says that no profile is bound yet.
XrResult XRAPI_CALL current_profile(XrSession handle, XrPath hand_path, XrInteractionProfileState *out)
{
    if (!find_session(handle)) return XR_ERROR_HANDLE_INVALID;
    const char *hand = path_text(hand_path);
    if (!hand || !out) return XR_ERROR_PATH_INVALID;
    logf("xrGetCurrentInteractionProfile %s", hand);
    const char *profile = g_script.profiles[strcmp(hand, "/user/hand/right") == 0 ? 1 : 0];
    out->interactionProfile = XR_NULL_PATH;
    if (profile) {
        Instance *in = ((Session *)(void *)handle)->instance;
        // Going through string_to_path gives the profile the number the application already knows
        // if it has used the same text. It also means that a failure scripted for "xrStringToPath"
        // shows up here. hand may be stale after this call, so it is used before it.
        return string_to_path((XrInstance)(uintptr_t)in, profile, &out->interactionProfile);
    }
    return XR_SUCCESS;
}

// ---- Swapchains. ----

XrResult XRAPI_CALL enumerate_swapchain_formats(XrSession handle, uint32_t capacity, uint32_t *count, int64_t *formats)
{
    if (!find_session(handle)) return XR_ERROR_HANDLE_INVALID;
    *count = g_script.format_count;
    if (capacity == 0) return XR_SUCCESS;
    if (capacity < g_script.format_count) return XR_ERROR_SIZE_INSUFFICIENT;
    for (uint32_t i = 0; i < g_script.format_count; i++) formats[i] = g_script.formats[i];
    return XR_SUCCESS;
}

// Creates one real Vulkan image with its own memory and adds both to the swapchain. If it fails,
// nothing is added and its own image is already destroyed, so the caller has only the earlier
// images to clean up. The width is a parameter because it may differ from the one in ci.
bool make_image(Session *se, const XrSwapchainCreateInfo *ci, uint32_t width, Swapchain *sc)
{
    VkImageCreateInfo ic{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
    ic.imageType = VK_IMAGE_TYPE_2D;
    ic.format = (VkFormat)ci->format;
    ic.extent = {width, ci->height, 1};
    ic.mipLevels = ci->mipCount;
    ic.arrayLayers = ci->arraySize;
    ic.samples = VK_SAMPLE_COUNT_1_BIT;
    ic.tiling = VK_IMAGE_TILING_OPTIMAL;
    // OpenXR and Vulkan number their usage bits differently, so each one is translated by name.
    // Usage bits not listed here are dropped.
    if (ci->usageFlags & XR_SWAPCHAIN_USAGE_COLOR_ATTACHMENT_BIT) ic.usage |= VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    if (ci->usageFlags & XR_SWAPCHAIN_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT) {
        ic.usage |= VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
    }
    if (ci->usageFlags & XR_SWAPCHAIN_USAGE_TRANSFER_SRC_BIT) ic.usage |= VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
    if (ci->usageFlags & XR_SWAPCHAIN_USAGE_SAMPLED_BIT) ic.usage |= VK_IMAGE_USAGE_SAMPLED_BIT;
    ic.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    VkImage image = VK_NULL_HANDLE;
    if (vkCreateImage(se->device, &ic, nullptr, &image) != VK_SUCCESS) return false;
    VkMemoryRequirements req;
    vkGetImageMemoryRequirements(se->device, image, &req);
    VkPhysicalDeviceMemoryProperties props;
    vkGetPhysicalDeviceMemoryProperties(se->physical_device, &props);
    uint32_t type = UINT32_MAX;
    // Takes the first memory type that the image allows and that is device-local. type stays at
    // UINT32_MAX when there is none, which the allocation check below treats as a failure.
    for (uint32_t i = 0; i < props.memoryTypeCount && type == UINT32_MAX; i++) {
        if ((req.memoryTypeBits & (1u << i)) &&
            (props.memoryTypes[i].propertyFlags & VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT)) {
            type = i;
        }
    }
    VkMemoryAllocateInfo ai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    ai.allocationSize = req.size;
    ai.memoryTypeIndex = type;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    // The type is tested first, so vkAllocateMemory is not called with an index that does not
    // exist.
    if (type == UINT32_MAX || vkAllocateMemory(se->device, &ai, nullptr, &memory) != VK_SUCCESS) {
        vkDestroyImage(se->device, image, nullptr);
        return false;
    }
    vkBindImageMemory(se->device, image, memory, 0);
    sc->images.push_back(image);
    sc->memory.push_back(memory);
    return true;
}

// Builds a swapchain of image_count real images. It is listed and counted only once they all
// exist, so a failed call leaves the live counts as they were.
XrResult XRAPI_CALL create_swapchain(XrSession handle, const XrSwapchainCreateInfo *ci, XrSwapchain *out)
{
    Session *se = find_session(handle);
    if (!se) return XR_ERROR_HANDLE_INVALID;
    if (!ci || ci->type != XR_TYPE_SWAPCHAIN_CREATE_INFO || !out) return XR_ERROR_VALIDATION_FAILURE;
    logf("xrCreateSwapchain format=%lld %ux%u array=%u usage=0x%llx", (long long)ci->format, ci->width,
         ci->height, ci->arraySize, (unsigned long long)ci->usageFlags);
    if (XrResult r = scripted("xrCreateSwapchain")) return r;
    // A headless session has no device to make images with.
    if (!se->device) return XR_ERROR_VALIDATION_FAILURE;
    bool offered_format = false;
    for (uint32_t i = 0; i < g_script.format_count; i++) offered_format |= g_script.formats[i] == ci->format;
    if (!offered_format) return XR_ERROR_SWAPCHAIN_FORMAT_UNSUPPORTED;
    bool depth = (ci->usageFlags & XR_SWAPCHAIN_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT) != 0;
    // Lets the script make depth images narrower than requested, to test callers that assume equal
    // sizes. With a width of 1440 and depth_narrower 16, depth images are 1424 wide and colour
    // images stay at 1440. A value as large as the width or larger is ignored, so the unsigned
    // subtraction cannot wrap.
    uint32_t width = depth && g_script.depth_narrower < ci->width ? ci->width - g_script.depth_narrower : ci->width;
    auto *sc = new Swapchain{se, {}, {}, depth, 0};
    for (uint32_t i = 0; i < g_script.image_count; i++) {
        if (!make_image(se, ci, width, sc)) {
            // Image number i failed and cleaned up after itself, so this frees the i images made
            // before it.
            destroy_images(sc);
            delete sc;
            return XR_ERROR_RUNTIME_FAILURE;
        }
    }
    g_swapchains.push_back(sc);
    g_live.swapchains++;
    g_live.images += (uint32_t)sc->images.size();
    *out = (XrSwapchain)(uintptr_t)sc;
    return XR_SUCCESS;
}

XrResult XRAPI_CALL destroy_swapchain(XrSwapchain handle)
{
    if (!known(g_swapchains, (void *)handle)) return XR_ERROR_HANDLE_INVALID;
    auto *sc = (Swapchain *)(void *)handle;
    logf("xrDestroySwapchain images=%zu", sc->images.size());
    g_live.swapchains--;
    // The count has to be taken before destroy_images, which empties the vector and would leave
    // nothing to subtract.
    g_live.images -= (uint32_t)sc->images.size();
    destroy_images(sc);
    forget(g_swapchains, sc);
    return XR_SUCCESS;
}

// Gives out the VkImage handles, which stay owned by the swapchain and are valid until
// destroy_swapchain. The array is read as the Vulkan variant, so the caller must have set that
// type on each element.
XrResult XRAPI_CALL enumerate_swapchain_images(XrSwapchain handle, uint32_t capacity, uint32_t *count,
                                               XrSwapchainImageBaseHeader *images)
{
    if (!known(g_swapchains, (void *)handle)) return XR_ERROR_HANDLE_INVALID;
    auto *sc = (Swapchain *)(void *)handle;
    *count = (uint32_t)sc->images.size();
    if (capacity == 0) return XR_SUCCESS;
    if (capacity < sc->images.size()) return XR_ERROR_SIZE_INSUFFICIENT;
    auto *vk = (XrSwapchainImageVulkan2KHR *)images;
    for (size_t i = 0; i < sc->images.size(); i++) {
        if (vk[i].type != XR_TYPE_SWAPCHAIN_IMAGE_VULKAN2_KHR) return XR_ERROR_VALIDATION_FAILURE;
        vk[i].image = sc->images[i];
    }
    return XR_SUCCESS;
}

// ---- Runtime features. ----

XrResult XRAPI_CALL create_hand_tracker(XrSession handle, const XrHandTrackerCreateInfoEXT *ci, XrHandTrackerEXT *out)
{
    if (!find_session(handle)) return XR_ERROR_HANDLE_INVALID;
    if (!ci || ci->type != XR_TYPE_HAND_TRACKER_CREATE_INFO_EXT) return XR_ERROR_VALIDATION_FAILURE;
    uint32_t sources = 0;
    for (auto *next = (const XrBaseInStructure *)ci->next; next; next = next->next) {
        // The header of a chained struct takes 16 bytes on a 64-bit target, so this reads the
        // first 32-bit field behind it. It goes to the log, and stays 0 there when no such struct
        // is chained.
        if ((uint32_t)next->type == 1000428000u) sources = *(const uint32_t *)((const char *)next + 16);
    }
    logf("xrCreateHandTrackerEXT hand=%d sources=%u", (int)ci->hand, sources);
    if (XrResult r = scripted("xrCreateHandTrackerEXT")) return r;
    // Fails after the left hand may already have been created, for testing how a caller deals with
    // having one tracker but not the other.
    if (g_script.fail_right_hand && ci->hand == XR_HAND_RIGHT_EXT) return XR_ERROR_RUNTIME_FAILURE;
    // The tracker's object is nothing more than the hand value on the heap, which gives each
    // tracker an address of its own to serve as its handle.
    auto *h = new XrHandEXT(ci->hand);
    g_hand_trackers.push_back(h);
    g_live.hand_trackers++;
    *out = (XrHandTrackerEXT)(uintptr_t)h;
    return XR_SUCCESS;
}

XrResult XRAPI_CALL destroy_hand_tracker(XrHandTrackerEXT handle)
{
    if (!known(g_hand_trackers, (void *)handle)) return XR_ERROR_HANDLE_INVALID;
    logf("xrDestroyHandTrackerEXT");
    g_live.hand_trackers--;
    forget(g_hand_trackers, (XrHandEXT *)(void *)handle);
    return XR_SUCCESS;
}

// Fills in all joints even when the hand is scripted as inactive, so a caller that overlooks
// isActive gets plausible poses and can be caught by a test.
XrResult XRAPI_CALL locate_hand_joints(XrHandTrackerEXT handle, const XrHandJointsLocateInfoEXT *info,
                                       XrHandJointLocationsEXT *out)
{
    if (!known(g_hand_trackers, (void *)handle)) return XR_ERROR_HANDLE_INVALID;
    if (!info || !out || out->jointCount != XR_HAND_JOINT_COUNT_EXT) return XR_ERROR_VALIDATION_FAILURE;
    if (XrResult r = scripted("xrLocateHandJointsEXT")) return r;
    out->isActive = g_script.hands_inactive ? XR_FALSE : XR_TRUE;
    for (uint32_t j = 0; j < out->jointCount; j++) {
        XrHandJointLocationEXT &at = out->jointLocations[j];
        at.locationFlags = g_script.joint_flags;
        // The joints form a row along x, 1 cm apart at a height of 1 m, so each can be told apart:
        // joint 0 is at x = 0 and joint 25 at 0.25.
        at.pose = XrPosef{{0, 0, 0, 1}, {0.01f * (float)j, 1.0f, 0.0f}};
        // zero_joint is the joint number plus one, so that 0 can mean none. A value of 6 gives
        // joint 5 a quaternion of four zeros, which is not a rotation and cannot be normalised.
        if (g_script.zero_joint == j + 1) at.pose.orientation = XrQuaternionf{0, 0, 0, 0};
        at.radius = 0.01f;
    }
    for (auto *next = (XrBaseOutStructure *)out->next; next; next = next->next) {
        if ((uint32_t)next->type == 1000428001u) {
            // The first two 32-bit words after the 16-byte header of a 64-bit build: whether the
            // source is active, which follows isActive, and the scripted source.
            auto *words = (uint32_t *)((char *)next + 16);
            words[0] = out->isActive;
            words[1] = g_script.hand_source;
        }
    }
    return XR_SUCCESS;
}

// With the default script the count is zero, so both calls succeed with an empty list.
XrResult XRAPI_CALL enumerate_refresh_rates(XrSession handle, uint32_t capacity, uint32_t *count, float *rates)
{
    if (!find_session(handle)) return XR_ERROR_HANDLE_INVALID;
    logf("xrEnumerateDisplayRefreshRatesFB capacity=%u", capacity);
    *count = g_script.refresh_rate_count;
    if (capacity == 0) return XR_SUCCESS;
    if (capacity < g_script.refresh_rate_count) return XR_ERROR_SIZE_INSUFFICIENT;
    for (uint32_t i = 0; i < g_script.refresh_rate_count; i++) rates[i] = g_script.refresh_rates[i];
    return XR_SUCCESS;
}

// Reports the scripted rate. request_refresh_rate accepts a request without storing it, so a test
// that wants the rate to change has to set it in the script.
XrResult XRAPI_CALL get_refresh_rate(XrSession handle, float *rate)
{
    if (!find_session(handle)) return XR_ERROR_HANDLE_INVALID;
    if (XrResult r = scripted("xrGetDisplayRefreshRateFB")) return r;
    *rate = g_script.refresh_rate;
    return XR_SUCCESS;
}

XrResult XRAPI_CALL request_refresh_rate(XrSession handle, float rate)
{
    (void)rate;
    return find_session(handle) ? XR_SUCCESS : XR_ERROR_HANDLE_INVALID;
}

// The scripted values are cast one by one to the enum, since the script holds them in a type of
// its own.
XrResult XRAPI_CALL enumerate_color_spaces(XrSession handle, uint32_t capacity, uint32_t *count, XrColorSpaceFB *out)
{
    if (!find_session(handle)) return XR_ERROR_HANDLE_INVALID;
    *count = g_script.color_space_count;
    if (capacity == 0) return XR_SUCCESS;
    if (capacity < g_script.color_space_count) return XR_ERROR_SIZE_INSUFFICIENT;
    for (uint32_t i = 0; i < g_script.color_space_count; i++) out[i] = (XrColorSpaceFB)g_script.color_spaces[i];
    return XR_SUCCESS;
}

// The request goes to the log for tests to check. It is not compared with the list from
// enumerate_color_spaces.
XrResult XRAPI_CALL set_color_space(XrSession handle, XrColorSpaceFB space)
{
    if (!find_session(handle)) return XR_ERROR_HANDLE_INVALID;
    logf("xrSetColorSpaceFB %d", (int)space);
    return scripted("xrSetColorSpaceFB");
}

XrResult XRAPI_CALL set_performance_level(XrSession handle, XrPerfSettingsDomainEXT domain,
                                          XrPerfSettingsLevelEXT level)
{
    if (!find_session(handle)) return XR_ERROR_HANDLE_INVALID;
    logf("xrPerfSettingsSetPerformanceLevelEXT domain=%d level=%d", (int)domain, (int)level);
    return scripted("xrPerfSettingsSetPerformanceLevelEXT");
}

// ---- Debug utils. ----

XrResult XRAPI_CALL create_messenger(XrInstance handle, const XrDebugUtilsMessengerCreateInfoEXT *ci,
                                     XrDebugUtilsMessengerEXT *out)
{
    // Logged before the handle and the info are checked, so a missing info is written as zero
    // masks.
    logf("xrCreateDebugUtilsMessengerEXT severities=0x%llx types=0x%llx",
         ci ? (unsigned long long)ci->messageSeverities : 0ull, ci ? (unsigned long long)ci->messageTypes : 0ull);
    Instance *in = nullptr;
    if (XrResult r = enter(handle, "xrCreateDebugUtilsMessengerEXT", &in)) return r;
    if (!ci || ci->type != XR_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT || !ci->userCallback) {
        return XR_ERROR_VALIDATION_FAILURE;
    }
    // A shallow copy: the callback and user data have to stay usable until the messenger is
    // destroyed.
    auto *m = new Messenger{*ci};
    in->messengers.push_back(m);
    *out = (XrDebugUtilsMessengerEXT)(uintptr_t)m;
    return XR_SUCCESS;
}

// The call names no instance, so the messengers of all instances are searched.
XrResult XRAPI_CALL destroy_messenger(XrDebugUtilsMessengerEXT handle)
{
    logf("xrDestroyDebugUtilsMessengerEXT");
    for (Instance *in : g_instances) {
        for (size_t i = 0; i < in->messengers.size(); i++) {
            if ((XrDebugUtilsMessengerEXT)(uintptr_t)in->messengers[i] == handle) {
                delete in->messengers[i];
                in->messengers.erase(in->messengers.begin() + (long)i);
                // Returns straight after the erase, which has shifted the vector the loop was
                // walking.
                return XR_SUCCESS;
            }
        }
    }
    return XR_ERROR_HANDLE_INVALID;
}

// Functions the tests of this layer do not script yet: a runtime that has them but
// answers nothing useful. Only their presence in the table matters so far.
XrResult XRAPI_CALL unscripted(void) { return XR_ERROR_FUNCTION_UNSUPPORTED; }

// One row of the lookup tables. A null fn means the name exists but has no implementation here,
// and lookup then hands out unscripted.
struct Entry {
    const char *name;
    PFN_xrVoidFunction fn;
    const char *extension;  // null: core
};

// Declared ahead because the table lists this function, while its body searches the table.
XrResult XRAPI_CALL get_instance_proc_addr(XrInstance handle, const char *name, PFN_xrVoidFunction *out);

#define FN(f) ((PFN_xrVoidFunction)(f))
// A new function has to be added here before callers can obtain it. The third column keeps it
// hidden until the instance has enabled that extension.
const Entry k_entries[] = {
    {"xrGetInstanceProcAddr", FN(get_instance_proc_addr), nullptr},
    {"xrEnumerateApiLayerProperties", FN(enumerate_api_layers), nullptr},
    {"xrEnumerateInstanceExtensionProperties", FN(enumerate_extensions), nullptr},
    {"xrCreateInstance", FN(create_instance), nullptr},
    {"xrDestroyInstance", FN(destroy_instance), nullptr},
    {"xrGetInstanceProperties", FN(get_instance_properties), nullptr},
    {"xrResultToString", FN(result_to_string), nullptr},
    {"xrStructureTypeToString", FN(structure_type_to_string), nullptr},
    {"xrGetSystem", FN(get_system), nullptr},
    {"xrGetSystemProperties", FN(get_system_properties), nullptr},
    {"xrEnumerateViewConfigurationViews", FN(enumerate_views), nullptr},
    {"xrEnumerateEnvironmentBlendModes", FN(enumerate_blend_modes), nullptr},
    {"xrGetVulkanGraphicsRequirements2KHR", FN(vulkan_requirements), XR_KHR_VULKAN_ENABLE2_EXTENSION_NAME},
    {"xrCreateVulkanInstanceKHR", FN(vulkan_create_instance), XR_KHR_VULKAN_ENABLE2_EXTENSION_NAME},
    {"xrCreateVulkanDeviceKHR", FN(vulkan_create_device), XR_KHR_VULKAN_ENABLE2_EXTENSION_NAME},
    {"xrGetVulkanGraphicsDevice2KHR", FN(vulkan_device_for), XR_KHR_VULKAN_ENABLE2_EXTENSION_NAME},
    {"xrConvertTimespecTimeToTimeKHR", FN(convert_timespec), XR_KHR_CONVERT_TIMESPEC_TIME_EXTENSION_NAME},
    {"xrCreateDebugUtilsMessengerEXT", FN(create_messenger), XR_EXT_DEBUG_UTILS_EXTENSION_NAME},
    {"xrDestroyDebugUtilsMessengerEXT", FN(destroy_messenger), XR_EXT_DEBUG_UTILS_EXTENSION_NAME},
    {"xrCreateSession", FN(create_session), nullptr},
    {"xrStringToPath", FN(string_to_path), nullptr},
    {"xrPathToString", FN(path_to_string), nullptr},
    {"xrCreateActionSet", FN(create_action_set), nullptr},
    {"xrDestroyActionSet", FN(destroy_action_set), nullptr},
    {"xrCreateAction", FN(create_action), nullptr},
    {"xrSuggestInteractionProfileBindings", FN(suggest_bindings), nullptr},
    {"xrAttachSessionActionSets", FN(attach_action_sets), nullptr},
    {"xrCreateActionSpace", FN(create_action_space), nullptr},
    {"xrSyncActions", FN(sync_actions), nullptr},
    {"xrGetActionStateBoolean", FN(state_boolean), nullptr},
    {"xrGetActionStateFloat", FN(state_float), nullptr},
    {"xrGetActionStateVector2f", FN(state_vector), nullptr},
    {"xrGetCurrentInteractionProfile", FN(current_profile), nullptr},
    {"xrPollEvent", FN(poll_event), nullptr},
    {"xrBeginSession", FN(begin_session), nullptr},
    {"xrEndSession", FN(end_session), nullptr},
    {"xrRequestExitSession", FN(request_exit_session), nullptr},
    {"xrWaitFrame", FN(wait_frame), nullptr},
    {"xrBeginFrame", FN(begin_frame), nullptr},
    {"xrEndFrame", FN(end_frame), nullptr},
    {"xrLocateViews", FN(locate_views), nullptr},
    {"xrAcquireSwapchainImage", FN(acquire_image), nullptr},
    {"xrWaitSwapchainImage", FN(wait_image), nullptr},
    {"xrReleaseSwapchainImage", FN(release_image), nullptr},
    {"xrDestroySession", FN(destroy_session), nullptr},
    {"xrEnumerateReferenceSpaces", FN(enumerate_reference_spaces), nullptr},
    {"xrCreateReferenceSpace", FN(create_reference_space), nullptr},
    {"xrDestroySpace", FN(destroy_space), nullptr},
    {"xrLocateSpace", FN(locate_space), nullptr},
    {"xrEnumerateSwapchainFormats", FN(enumerate_swapchain_formats), nullptr},
    {"xrCreateSwapchain", FN(create_swapchain), nullptr},
    {"xrDestroySwapchain", FN(destroy_swapchain), nullptr},
    {"xrEnumerateSwapchainImages", FN(enumerate_swapchain_images), nullptr},
    {"xrCreateHandTrackerEXT", FN(create_hand_tracker), XR_EXT_HAND_TRACKING_EXTENSION_NAME},
    {"xrDestroyHandTrackerEXT", FN(destroy_hand_tracker), XR_EXT_HAND_TRACKING_EXTENSION_NAME},
    {"xrLocateHandJointsEXT", FN(locate_hand_joints), XR_EXT_HAND_TRACKING_EXTENSION_NAME},
    {"xrEnumerateDisplayRefreshRatesFB", FN(enumerate_refresh_rates), XR_FB_DISPLAY_REFRESH_RATE_EXTENSION_NAME},
    {"xrGetDisplayRefreshRateFB", FN(get_refresh_rate), XR_FB_DISPLAY_REFRESH_RATE_EXTENSION_NAME},
    {"xrRequestDisplayRefreshRateFB", FN(request_refresh_rate), XR_FB_DISPLAY_REFRESH_RATE_EXTENSION_NAME},
    {"xrEnumerateColorSpacesFB", FN(enumerate_color_spaces), XR_FB_COLOR_SPACE_EXTENSION_NAME},
    {"xrSetColorSpaceFB", FN(set_color_space), XR_FB_COLOR_SPACE_EXTENSION_NAME},
    {"xrPerfSettingsSetPerformanceLevelEXT", FN(set_performance_level), XR_EXT_PERFORMANCE_SETTINGS_EXTENSION_NAME},
};

// Layers between the loader and the runtime look up every core function.
const char *const k_unscripted_core[] = {
    "xrEnumerateViewConfigurations", "xrGetActionStatePose", "xrApplyHapticFeedback", "xrStopHapticFeedback",
    "xrGetReferenceSpaceBoundsRect", "xrGetViewConfigurationProperties", "xrDestroyAction",
    "xrEnumerateBoundSourcesForAction", "xrGetInputSourceLocalizedName",
};

// These names have no function, so a caller gets unscripted for them, but only once the
// passthrough extension is enabled.
const Entry k_unscripted_extension[] = {
    {"xrCreatePassthroughFB", nullptr, XR_FB_PASSTHROUGH_EXTENSION_NAME},
    {"xrDestroyPassthroughFB", nullptr, XR_FB_PASSTHROUGH_EXTENSION_NAME},
    {"xrPassthroughStartFB", nullptr, XR_FB_PASSTHROUGH_EXTENSION_NAME},
    {"xrPassthroughPauseFB", nullptr, XR_FB_PASSTHROUGH_EXTENSION_NAME},
    {"xrCreatePassthroughLayerFB", nullptr, XR_FB_PASSTHROUGH_EXTENSION_NAME},
    {"xrDestroyPassthroughLayerFB", nullptr, XR_FB_PASSTHROUGH_EXTENSION_NAME},
};

// The three functions that OpenXR lets a caller look up without an instance, since they are needed
// before one exists.
bool loader_level(const char *name)
{
    return strcmp(name, "xrEnumerateApiLayerProperties") == 0 ||
           strcmp(name, "xrEnumerateInstanceExtensionProperties") == 0 || strcmp(name, "xrCreateInstance") == 0;
}

XrResult lookup(const char *name, const char *extension, PFN_xrVoidFunction fn, Instance *in,
                PFN_xrVoidFunction *out)
{
    if (extension && !enabled(in, extension)) return XR_ERROR_FUNCTION_UNSUPPORTED;
    *out = fn ? fn : FN(unscripted);
    (void)name;
    return XR_SUCCESS;
}

// The way in for each call. A name in the script's missing list fails first, then the instance is
// checked, and then the three tables are searched in turn. The application later calls the
// returned pointers directly, so changes to the missing list affect only later lookups.
XrResult XRAPI_CALL get_instance_proc_addr(XrInstance handle, const char *name, PFN_xrVoidFunction *out)
{
    // Has to come before the log line and the script are touched, since the first call clears
    // both.
    ready();
    if (!name || !out) return XR_ERROR_VALIDATION_FAILURE;
    *out = nullptr;
    logf("xrGetInstanceProcAddr %s%s", name, handle ? "" : " (no instance)");
    for (uint32_t i = 0; i < g_script.missing_count; i++) {
        if (strcmp(g_script.missing[i], name) == 0) return XR_ERROR_FUNCTION_UNSUPPORTED;
    }
    Instance *in = find(handle);
    if (!in) {
        // A handle that is not null but unknown is an error for all names. A null handle is
        // accepted for the three loader-level names and no others.
        if (handle || !loader_level(name)) return XR_ERROR_HANDLE_INVALID;
    }
    for (const Entry &e : k_entries) {
        if (strcmp(e.name, name) != 0) continue;
        // The names that get here without an instance are core functions, so there is no extension
        // to check.
        if (!in) {
            *out = e.fn;
            return XR_SUCCESS;
        }
        return lookup(name, e.extension, e.fn, in, out);
    }
    if (!in) return XR_ERROR_FUNCTION_UNSUPPORTED;
    for (const char *core : k_unscripted_core) {
        if (strcmp(core, name) == 0) return lookup(name, nullptr, nullptr, in, out);
    }
    for (const Entry &e : k_unscripted_extension) {
        if (strcmp(e.name, name) == 0) return lookup(name, e.extension, nullptr, in, out);
    }
    return XR_ERROR_FUNCTION_UNSUPPORTED;
}

// Carries the arguments of fake_xr_raise_message over to the thread. The strings are borrowed from
// the caller, who waits until the thread has ended.
struct RaisedMessage {
    XrDebugUtilsMessageSeverityFlagsEXT severity;
    const char *id, *message, *function;
};

// Calls the matching messengers of all instances one after the other. A callback must not create
// or destroy messengers or instances, since that would change the lists while they are being
// walked.
void *raise_on_thread(void *arg)
{
    auto *m = (RaisedMessage *)arg;
    XrDebugUtilsMessengerCallbackDataEXT data{XR_TYPE_DEBUG_UTILS_MESSENGER_CALLBACK_DATA_EXT};
    data.messageId = m->id;
    data.functionName = m->function;
    data.message = m->message;
    for (Instance *in : g_instances) {
        for (Messenger *ms : in->messengers) {
            // The messenger's severity mask alone decides who is called. The message is passed on
            // as a validation message.
            if (ms->info.messageSeverities & m->severity) {
                ms->info.userCallback(m->severity, XR_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT, &data,
                                      ms->info.userData);
            }
        }
    }
    return nullptr;
}

}  // namespace

// ---- Exports. ----

FAKE_EXPORT FakeXrScript *fake_xr_script(void)
{
    // A test may fetch the script before its first OpenXR call, so the defaults have to be in
    // place before the pointer is handed out.
    ready();
    return &g_script;
}

FAKE_EXPORT void fake_xr_reset(void)
{
    // Marked as ready here so that the next lookup does not reset a second time and discard what
    // the test sets in between.
    g_ready = true;
    reset();
}

FAKE_EXPORT const char *fake_xr_log(void) { return g_log.c_str(); }
FAKE_EXPORT uint32_t fake_xr_live_instances(void) { return (uint32_t)g_instances.size(); }
FAKE_EXPORT const FakeXrVulkanSeen *fake_xr_vulkan_seen(void) { return &g_seen; }
FAKE_EXPORT const FakeXrLive *fake_xr_live(void) { return &g_live; }
// Call this after fake_xr_script or fake_xr_reset: if the state is not ready yet, the first lookup
// resets it and drops the event. The event is copied, so the caller's buffer may be reused.
FAKE_EXPORT void fake_xr_push_event(const XrEventDataBuffer *event) { g_events.push_back(*event); }

// Delivers a message from a thread other than the caller's, as a real runtime may do, so callbacks
// are tested for that case.
FAKE_EXPORT void fake_xr_raise_message(XrDebugUtilsMessageSeverityFlagsEXT severity, const char *id,
                                       const char *message, const char *function)
{
    RaisedMessage m{severity, id, message, function};
    pthread_t thread;
    // Waiting for the thread keeps m alive while it is in use and means that the callbacks have
    // finished when this returns. If the thread cannot be started, no message is delivered.
    if (pthread_create(&thread, nullptr, raise_on_thread, &m) == 0) pthread_join(thread, nullptr);
}

#ifdef FAKE_XR_LOADER

// In this build the program links to this symbol in place of the loader's, and the other functions
// are reached through it.
FAKE_EXPORT XrResult XRAPI_CALL xrGetInstanceProcAddr(XrInstance instance, const char *name,
                                                      PFN_xrVoidFunction *function)
{
    return get_instance_proc_addr(instance, name, function);
}

#else

// The loader-runtime interface (version 1) as the loader documents it.
enum FakeLoaderStruct { FAKE_LOADER_INFO = 1, FAKE_RUNTIME_REQUEST = 3 };

// Filled in by the loader and read by memory layout, so the order and types of the fields must not
// change. struct_size is compared with sizeof to catch a mismatch.
struct FakeNegotiateLoaderInfo {
    int struct_type;
    uint32_t struct_version;
    size_t struct_size;
    uint32_t min_interface_version;
    uint32_t max_interface_version;
    XrVersion min_api_version;
    XrVersion max_api_version;
};

// The loader fills in the three header fields and the runtime the last three. The layout is fixed
// by the loader here as well.
struct FakeNegotiateRuntimeRequest {
    int struct_type;
    uint32_t struct_version;
    size_t struct_size;
    uint32_t runtime_interface_version;
    XrVersion runtime_api_version;
    PFN_xrGetInstanceProcAddr get_instance_proc_addr;
};

// The first call the system loader makes into the runtime. It passes get_instance_proc_addr back,
// and the loader finds the other functions through that.
FAKE_EXPORT XrResult XRAPI_CALL xrNegotiateLoaderRuntimeInterface(const FakeNegotiateLoaderInfo *info,
                                                                  FakeNegotiateRuntimeRequest *request)
{
    ready();
    // Both structs must have the expected kind, version and size, and the loader's range must
    // include interface version 1. A range of 1 to 1 is accepted and one of 2 to 3 is refused.
    // Nothing is written to the request on failure.
    if (!info || !request || info->struct_type != FAKE_LOADER_INFO || info->struct_version != 1 ||
        info->struct_size != sizeof *info || request->struct_type != FAKE_RUNTIME_REQUEST ||
        request->struct_version != 1 || request->struct_size != sizeof *request ||
        info->min_interface_version > 1 || info->max_interface_version < 1) {
        return XR_ERROR_INITIALIZATION_FAILED;
    }
    request->runtime_interface_version = 1;
    // The version of the headers this is built with. Which version an application may ask for is
    // decided separately, by max_api_minor in create_instance.
    request->runtime_api_version = XR_CURRENT_API_VERSION;
    request->get_instance_proc_addr = get_instance_proc_addr;
    logf("xrNegotiateLoaderRuntimeInterface");
    return XR_SUCCESS;
}

#endif
