// xr_openxr.cpp: the XR state's birth and death over an OpenXR runtime: the loader found at
// run time, extension negotiation, the instance (1.1 first, then 1.0), the entry-point table,
// the debug messenger and the one way every failed call is reported.
//
// Everything the runtime hands back is outside input: counts are capped and never read past
// the capacity given, names are bounded by their fields before they are compared or copied.
#include "engine/xr/xr_state.h"

#include "lib/string.h"
#include "lib/thread_context.h"
#include "os/os_env.h"
#include "os/os_log.h"
#include "os/os_time.h"

#include <stddef.h>
#include <string.h>

#define XR_LOADER_FILE "libopenxr_loader.so.1"
// More extensions than any runtime offers; a larger count is refused by the runtime's own
// size check rather than allocated.
#define XR_MAX_OFFERED_EXTENSIONS 4096u

// Holds the caller's pointer, not a copy, so the string must stay alive until xr_init has loaded
// the library. Null goes back to XR_LOADER_FILE. It is shared by the whole process and has no
// lock, so set it before xr_init runs.
static const char *g_loader_override;

void xr_test_set_loader_name(const char *name) { g_loader_override = name; }
const char *xr_loader_name(void) { return g_loader_override ? g_loader_override : XR_LOADER_FILE; }

// ---- Tables. ----

enum : u8 { XR_ROW_ALWAYS, XR_ROW_NOT_HEADLESS, XR_ROW_ONLY_HEADLESS, XR_ROW_ONLY_DEBUG };
// REQUIRED_HEADLESS rows are mandatory in a headless session and optional otherwise. A required
// row counts only once its version range and condition have let it through.
enum : u8 { XR_ROW_OPTIONAL, XR_ROW_REQUIRED, XR_ROW_REQUIRED_HEADLESS };

// One extension the engine may ask for. The version bounds and the condition decide whether the
// row applies at all, and required decides what happens when the runtime does not offer it.
struct XrExtensionRowInfo {
    const char *name;
    u32 lowest;   // major * 1000 + minor; 0 none
    u32 highest;  // 0 none
    u8 required;
    u8 condition;
};

// The order must match the XR_EXT_ROW_ constants, because row i here sets xr->ext[i]. The
// local-floor row shows the upper bound at work: OpenXR 1.0 gives 1000 and keeps the row, while
// 1.1 gives 1001, is above 1000 and skips it.
static const XrExtensionRowInfo k_rows[XR_EXT_ROW_COUNT] = {
    {XR_KHR_VULKAN_ENABLE2_EXTENSION_NAME, 0, 0, XR_ROW_REQUIRED, XR_ROW_NOT_HEADLESS},
    {XR_EXT_DEBUG_UTILS_EXTENSION_NAME, 0, 0, XR_ROW_OPTIONAL, XR_ROW_ONLY_DEBUG},
    {JX_XR_EXT_LOCAL_FLOOR_NAME, 0, 1000, XR_ROW_OPTIONAL, XR_ROW_ALWAYS},
    {XR_KHR_COMPOSITION_LAYER_DEPTH_EXTENSION_NAME, 0, 0, XR_ROW_OPTIONAL, XR_ROW_ALWAYS},
    {XR_EXT_PERFORMANCE_SETTINGS_EXTENSION_NAME, 0, 0, XR_ROW_OPTIONAL, XR_ROW_ALWAYS},
    {XR_FB_DISPLAY_REFRESH_RATE_EXTENSION_NAME, 0, 0, XR_ROW_OPTIONAL, XR_ROW_ALWAYS},
    {XR_FB_COLOR_SPACE_EXTENSION_NAME, 0, 0, XR_ROW_OPTIONAL, XR_ROW_ALWAYS},
    {XR_MND_HEADLESS_EXTENSION_NAME, 0, 0, XR_ROW_REQUIRED, XR_ROW_ONLY_HEADLESS},
    {XR_KHR_CONVERT_TIMESPEC_TIME_EXTENSION_NAME, 0, 0, XR_ROW_REQUIRED_HEADLESS, XR_ROW_ALWAYS},
    {XR_EXT_HAND_TRACKING_EXTENSION_NAME, 0, 0, XR_ROW_OPTIONAL, XR_ROW_ALWAYS},
    {JX_XR_EXT_HAND_TRACKING_DATA_SOURCE_NAME, 0, 0, XR_ROW_OPTIONAL, XR_ROW_ALWAYS},
    {JX_XR_EXT_FRAME_SYNTHESIS_NAME, 0, 0, XR_ROW_OPTIONAL, XR_ROW_NOT_HEADLESS},
    {XR_FB_PASSTHROUGH_EXTENSION_NAME, 0, 0, XR_ROW_OPTIONAL, XR_ROW_NOT_HEADLESS},
};

// How an entry point is looked up and what a miss costs. L resolves without an instance and C on
// any instance, and both are mandatory. E and O are looked up only while their extension row is
// on; a missing E fails the boot, while a missing O just switches its row off.
enum : u8 { L, C, E, O };

struct XrEntryInfo {
    const char *name;
    u32 offset;
    u8 level;
    u8 row;
};

// Each field name of XrEntryPoints is used both as the member and as the string given to
// xrGetInstanceProcAddr, so a field must be spelled exactly like the OpenXR function. The row of
// an L or C entry is not read by the resolvers.
static const XrEntryInfo k_entries[] = {
#define XR_ENTRY_ROW(name, level, row) {#name, (u32)offsetof(XrEntryPoints, name), level, (u8)(row)},
    XR_ENTRY_POINTS(XR_ENTRY_ROW)
#undef XR_ENTRY_ROW
};

static PFN_xrVoidFunction *entry_slot(XrState *xr, const XrEntryInfo &e)
{
    // Turns the stored byte offset into the address of the matching pointer in xr->fn, which lets
    // one loop fill members of different function types.
    return (PFN_xrVoidFunction *)((u8 *)&xr->fn + e.offset);
}

// ---- Helpers. ----

static u32 version_number(XrVersion v) { return (u32)XR_VERSION_MAJOR(v) * 1000 + (u32)XR_VERSION_MINOR(v); }

// A fixed-size name field from the runtime compared with a terminated name.
static bool field_equals(const char *field, u32 field_size, const char *name)
{
    size_t n = strlen(name);
    // strnlen stops at the field's end, so a field with no terminator gives n == field_size at
    // most and cannot match. Comparing lengths first also rules out prefixes: XR_FB_color_space
    // (17 characters) does not match a field holding an 18-character name that starts the same
    // way.
    return n < field_size && strnlen(field, field_size) == n && memcmp(field, name, n) == 0;
}

static bool offers(const XrExtensionProperties *offered, u32 count, const char *name)
{
    for (u32 i = 0; i < count; i++) {
        if (field_equals(offered[i].extensionName, XR_MAX_EXTENSION_NAME_SIZE, name)) return true;
    }
    return false;
}

static bool listed(const char *const *names, u32 count, const char *name)
{
    for (u32 i = 0; i < count; i++) {
        if (strcmp(names[i], name) == 0) return true;
    }
    return false;
}

const char *xr_result_text(XrState *xr, XrResult result, char (&text)[XR_MAX_RESULT_STRING_SIZE])
{
    // Needs a live instance and a resolved xrResultToString, so failures before that point get the
    // fixed text. The result is either the caller's buffer or a literal, so it must not be used
    // after that buffer is gone.
    if (xr && xr->instance && xr->fn.xrResultToString &&
        XR_SUCCEEDED(xr->fn.xrResultToString(xr->instance, result, text))) {
        text[sizeof text - 1] = 0;
        return text;
    }
    return "XrResult (no string)";
}

void xr_report_result(XrState *xr, const char *function, XrResult result)
{
    char text[XR_MAX_RESULT_STRING_SIZE];
    JX_LOG_ERROR("xr", "xr: % failed: % (%)", function, xr_result_text(xr, result, text), (i32)result);
}

// ---- Loader. ----

i32 xr_load_loader(XrState *xr)
{
    const char *file = xr_loader_name();
    xr->loader = os_dynlib_load(file);
    if (!xr->loader) {
        JX_LOG_INFO("xr", "xr: % not found; XR unavailable", file);
        // A missing library is an expected state on a machine without XR, so it gets its own
        // reason for xr_init to pass on. The failures further down leave init_failure alone and
        // are reported as XR_INIT_FAILED.
        xr->init_failure = XR_INIT_NO_RUNTIME;
        return 0;
    }
    xr->fn.xrGetInstanceProcAddr =
        (PFN_xrGetInstanceProcAddr)os_dynlib_symbol(xr->loader, "xrGetInstanceProcAddr");
    if (!xr->fn.xrGetInstanceProcAddr) {
        JX_LOG_ERROR("xr", "xr: % exports no xrGetInstanceProcAddr", file);
        return 0;
    }
    i32 ok = 1;
    for (const XrEntryInfo &e : k_entries) {
        if (e.level != L) continue;
        PFN_xrVoidFunction *slot = entry_slot(xr, e);
        *slot = nullptr;
        // No instance exists yet, so the handle is null, which OpenXR accepts for just a few
        // functions. Success with a null pointer counts as a miss too. The loop goes on after a
        // miss so that the log names every loader function that is absent.
        if (XR_FAILED(xr->fn.xrGetInstanceProcAddr(XR_NULL_HANDLE, e.name, slot)) || !*slot) {
            *slot = nullptr;
            JX_LOG_ERROR("xr", "xr: loader function % did not resolve", e.name);
            ok = 0;
        }
    }
    return ok;
}

// ---- Negotiation. ----

i32 xr_negotiate_extensions(XrState *xr, XrVersion api_version,
                            const XrExtensionProperties *offered, u32 offered_count,
                            const char **names, u32 *name_count)
{
    // Called once per API version tried, so the flags of a refused version must be cleared first.
    // names needs room for XR_MAX_ENABLED_EXTENSIONS pointers.
    memset(xr->ext, 0, sizeof xr->ext);
    u32 n = 0;
    i32 ok = 1;
    u32 version = version_number(api_version);
    u32 headless = xr->desc.headless != 0;

    for (u32 i = 0; i < XR_EXT_ROW_COUNT; i++) {
        const XrExtensionRowInfo &row = k_rows[i];
        if (row.lowest && version < row.lowest) continue;
        if (row.highest && version > row.highest) continue;
        if (row.condition == XR_ROW_NOT_HEADLESS && headless) continue;
        if (row.condition == XR_ROW_ONLY_HEADLESS && !headless) continue;
        if (row.condition == XR_ROW_ONLY_DEBUG && !xr->desc.debug_utils) continue;
        bool required = row.required == XR_ROW_REQUIRED ||
                        (row.required == XR_ROW_REQUIRED_HEADLESS && headless);
        if (offers(offered, offered_count, row.name)) {
            xr->ext[i] = 1;
            // Stores the table's own string rather than the name inside offered, so the list stays
            // valid after the scratch memory holding offered is released.
            names[n++] = row.name;
        } else if (required) {
            JX_LOG_ERROR("xr", "xr: the runtime lacks required extension %", row.name);
            ok = 0;
        }
    }

    // Interaction-profile extensions, each once, for profiles this version has not made core.
    u32 minor = (u32)XR_VERSION_MINOR(api_version);
    // Profile extensions get whatever space the fixed rows left, so the fixed rows have priority.
    // When the space runs out the remaining profiles are dropped with no error.
    u32 room = XR_MAX_ENABLED_EXTENSIONS - n;
    const char **profile_names = names + n;
    u32 p = 0;
    for (const XrProfileRow &row : k_xr_profiles) {
        if (!row.extension) continue;
        if (row.superseded_by >= 0) {
            // A profile whose successor is core at this version needs no extension. With a
            // successor of core_minor 1, OpenXR 1.1 skips the row (1 >= 1) and 1.0 still considers
            // it (0 >= 1 is false). A negative core_minor means the profile is core in no version.
            i8 core = k_xr_profiles[row.superseded_by].core_minor;
            if (core >= 0 && minor >= (u32)core) continue;
        }
        if (row.core_minor >= 0 && minor >= (u32)row.core_minor) continue;
        // Several profiles can share one extension, so the list built so far is searched to keep a
        // name from being enabled twice.
        if (!offers(offered, offered_count, row.extension) || listed(profile_names, p, row.extension)) {
            continue;
        }
        if (p >= room) break;
        profile_names[p++] = row.extension;
    }
    *name_count = n + p;
    return ok;
}

// ---- Instance. ----

static i32 resolve_instance_functions(XrState *xr)
{
    i32 ok = 1;
    for (const XrEntryInfo &e : k_entries) {
        if (e.level == L) continue;
        // Functions of an extension that was not enabled are passed over here. C entries skip the
        // test since they belong to no extension.
        if (e.level != C && !xr->ext[e.row]) continue;
        PFN_xrVoidFunction *slot = entry_slot(xr, e);
        *slot = nullptr;
        if (XR_SUCCEEDED(xr->fn.xrGetInstanceProcAddr(xr->instance, e.name, slot)) && *slot) continue;
        *slot = nullptr;
        if (e.level == O) {
            // Later code must test xr->ext, not enabled_extensions: the latter still names this
            // extension, since it was enabled on the instance before its function proved missing.
            xr->ext[e.row] = 0;
        } else {
            JX_LOG_ERROR("xr", "xr: instance function % did not resolve", e.name);
            ok = 0;
        }
    }
    // A row switched off by one missing optional function loses its other functions too.
    for (const XrEntryInfo &e : k_entries) {
        // Needs a second pass because an earlier function of the same row may already have
        // resolved when a later one failed.
        if (e.level == O && !xr->ext[e.row]) *entry_slot(xr, e) = nullptr;
    }
    return ok;
}

static void install_messenger(XrState *xr)
{
    XrDebugUtilsMessengerCreateInfoEXT ci{XR_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT};
    ci.messageSeverities = XR_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT |
                           XR_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
    ci.messageTypes = XR_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT |
                      XR_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                      XR_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT |
                      XR_DEBUG_UTILS_MESSAGE_TYPE_CONFORMANCE_BIT_EXT;
    ci.userCallback = xr_debug_callback;
    ci.userData = xr;
    // A failure here costs the runtime's messages and nothing else, so it is reported and the boot
    // goes on with a null messenger.
    XrResult r = xr->fn.xrCreateDebugUtilsMessengerEXT(xr->instance, &ci, &xr->messenger);
    if (XR_FAILED(r)) {
        xr->messenger = XR_NULL_HANDLE;
        xr_report_result(xr, "xrCreateDebugUtilsMessengerEXT", r);
    }
}

static void read_instance_properties(XrState *xr)
{
    XrInstanceProperties props{XR_TYPE_INSTANCE_PROPERTIES};
    if (XR_SUCCEEDED(xr->fn.xrGetInstanceProperties(xr->instance, &props))) {
        // The name is measured within its field before the copy, so an unterminated name cannot
        // run on into the memory behind it.
        u32 len = (u32)strnlen(props.runtimeName, sizeof props.runtimeName);
        cstr_copy_n(xr->runtime_name, sizeof xr->runtime_name, props.runtimeName, len);
        xr->runtime_version = props.runtimeVersion;
    }
    xr->runtime_is_meta = strstr(xr->runtime_name, "Oculus") || strstr(xr->runtime_name, "Meta");
    JX_LOG_INFO("xr", "xr: runtime % %.%.%, OpenXR %.%", (const char *)xr->runtime_name,
                (u32)XR_VERSION_MAJOR(xr->runtime_version), (u32)XR_VERSION_MINOR(xr->runtime_version),
                (u32)XR_VERSION_PATCH(xr->runtime_version), (u32)XR_VERSION_MAJOR(xr->api_version),
                (u32)XR_VERSION_MINOR(xr->api_version));
}

static void no_runtime(XrState *xr)
{
    JX_LOG_WARN("xr", "xr: no OpenXR runtime is installed or active");
    xr->init_failure = XR_INIT_NO_RUNTIME;
}

i32 xr_create_instance(XrState *xr)
{
    u32 count = 0;
    XrResult r = xr->fn.xrEnumerateInstanceExtensionProperties(nullptr, 0, &count, nullptr);
    // The loader can be present while no runtime is active. Only this code maps to
    // XR_INIT_NO_RUNTIME; other failures stay general ones.
    if (r == XR_ERROR_RUNTIME_UNAVAILABLE) {
        no_runtime(xr);
        return 0;
    }
    if (XR_FAILED(r)) {
        JX_LOG_ERROR("xr", "xr: xrEnumerateInstanceExtensionProperties failed (%)", (i32)r);
        return 0;
    }

    Arena *scratch = scratch_arena(nullptr);
    TempScope scope = temp_scope_begin(scratch);
    // At least one element, so the allocation is not empty when the runtime offers no extensions.
    // A count of 0 gives capacity 1, the second query is skipped and offered_count stays 0.
    u32 capacity = count < 1 ? 1 : (count > XR_MAX_OFFERED_EXTENSIONS ? XR_MAX_OFFERED_EXTENSIONS : count);
    auto *offered = (XrExtensionProperties *)arena_alloc(
        scratch, sizeof(XrExtensionProperties) * capacity, alignof(XrExtensionProperties), 1);
    // OpenXR expects the type of each output element to be set by the caller before the runtime
    // fills it.
    for (u32 i = 0; i < capacity; i++) offered[i].type = XR_TYPE_EXTENSION_PROPERTIES;
    u32 offered_count = 0;
    if (count > 0) {
        r = xr->fn.xrEnumerateInstanceExtensionProperties(nullptr, capacity, &offered_count, offered);
        if (XR_FAILED(r)) {
            JX_LOG_ERROR("xr", "xr: xrEnumerateInstanceExtensionProperties failed (%)", (i32)r);
            temp_scope_end(scope);
            return 0;
        }
        if (offered_count > capacity) offered_count = capacity;
    }

    const char *names[XR_MAX_ENABLED_EXTENSIONS];
    u32 name_count = 0;
    XrVersion versions[2] = {XR_MAKE_VERSION(1, 1, 63), XR_MAKE_VERSION(1, 0, 63)};
    u32 first = xr->desc.openxr_1_0_only ? 1 : 0;
    i32 ok = 0;
    for (u32 v = first; v < 2; v++) {
        // The negotiation runs again for each version because the set of extensions differs. A
        // missing required extension ends the loop at once, so 1.0 is not tried after that.
        if (!xr_negotiate_extensions(xr, versions[v], offered, offered_count, names, &name_count)) break;

        XrInstanceCreateInfo ci{XR_TYPE_INSTANCE_CREATE_INFO};
        const char *app = xr->desc.app_name ? xr->desc.app_name : "jx";
        cstr_copy(ci.applicationInfo.applicationName, app, sizeof ci.applicationInfo.applicationName);
        ci.applicationInfo.applicationVersion = 1;
        cstr_copy(ci.applicationInfo.engineName, "jx", sizeof ci.applicationInfo.engineName);
        ci.applicationInfo.engineVersion = 1;
        ci.applicationInfo.apiVersion = versions[v];
        ci.enabledExtensionCount = name_count;
        ci.enabledExtensionNames = names;
        r = xr->fn.xrCreateInstance(&ci, &xr->instance);
        if (XR_SUCCEEDED(r)) {
            xr->api_version = versions[v];
            ok = 1;
            break;
        }
        xr->instance = XR_NULL_HANDLE;
        // Only a refusal of the version itself, and only on the first pass, leads to the 1.0
        // attempt. Starting with openxr_1_0_only set begins at v == 1, so there is nothing left to
        // fall back to.
        if (r == XR_ERROR_API_VERSION_UNSUPPORTED && v == 0) {
            JX_LOG_INFO("xr", "xr: runtime refuses OpenXR 1.1; retrying 1.0");
            continue;
        }
        if (r == XR_ERROR_RUNTIME_UNAVAILABLE) {
            no_runtime(xr);
        } else {
            JX_LOG_ERROR("xr", "xr: xrCreateInstance failed (%)", (i32)r);
        }
        break;
    }
    temp_scope_end(scope);
    if (!ok) return 0;

    // Safe after the scratch scope has ended, since names lives on the stack and points at table
    // strings. name_count belongs to the version that succeeded, because the loop stopped there.
    memcpy(xr->enabled_extensions, names, sizeof(const char *) * name_count);
    xr->enabled_extension_count = name_count;
    // Must come before the messenger and the properties, which both call through pointers filled
    // in here. On failure the instance stays in xr and release destroys it.
    if (!resolve_instance_functions(xr)) return 0;
    if (xr->ext[XR_EXT_ROW_DEBUG_UTILS]) install_messenger(xr);
    read_instance_properties(xr);
    return 1;
}

XrBool32 XRAPI_CALL xr_debug_callback(XrDebugUtilsMessageSeverityFlagsEXT severity,
                                      XrDebugUtilsMessageTypeFlagsEXT types,
                                      const XrDebugUtilsMessengerCallbackDataEXT *data, void *user)
{
    (void)types;
    (void)user;
    const char *id = data && data->messageId ? data->messageId : "";
    const char *function = data && data->functionName ? data->functionName : "";
    const char *message = data && data->message ? data->message : "";
    // Messages whose id starts with VUID- come from validation and are logged as errors whatever
    // their severity. Others are warnings, with the word error added when the severity bit is set.
    if (strncmp(id, "VUID-", 5) == 0) {
        JX_LOG_ERROR("xr", "openxr validation: % % (%)", id, message, function);
    } else {
        const char *error = (severity & XR_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT) ? " error" : "";
        JX_LOG_WARN("xr", "openxr runtime%: % % (%)", error, id, message, function);
    }
    // OpenXR expects applications to return XR_FALSE from this callback.
    return XR_FALSE;
}

// ---- Birth and death. ----

static void destroy_action_set(XrState *xr)
{
    // Destroying the set also destroys the actions in it. The handle is cleared because both a
    // failed input setup and release come through here.
    if (xr->action_set && xr->fn.xrDestroyActionSet) xr->fn.xrDestroyActionSet(xr->action_set);
    xr->action_set = XR_NULL_HANDLE;
}

// Destroys what boot made, in reverse; the arena (and the state) go last.
static void release(XrState *xr)
{
    // The session and action set are children of the instance, so they go first. Each step checks
    // its handle because a failed boot can arrive here with only part of the state made.
    xr_destroy_session(xr);
    destroy_action_set(xr);
    if (xr->instance && xr->fn.xrDestroyInstance) xr->fn.xrDestroyInstance(xr->instance);
    xr->instance = XR_NULL_HANDLE;
    // There is no separate destroy call: the messenger is a child of the instance and went with it
    // above.
    xr->messenger = XR_NULL_HANDLE;
    // The library must stay mapped until the last OpenXR call has returned, so it is unloaded
    // after xrDestroyInstance.
    if (xr->loader) os_dynlib_unload(xr->loader);
    xr->loader = nullptr;
    arena_destroy(xr->arena);
}

XrState *xr_init(const XrDesc *desc)
{
    JX_ASSERT(is_main_thread());
    Arena *arena = arena_create(JX_MB(1), JX_KB(64), __FILE__, __LINE__);
    if (!arena) {
        if (desc && desc->failure_reason) *desc->failure_reason = XR_INIT_FAILED;
        return nullptr;
    }
    arena_set_name(arena, "xr");
    auto *xr = (XrState *)arena_alloc(arena, sizeof(XrState), 16, 1);
    xr->arena = arena;
    xr->now_ns = os_now_ns;
    xr->make_view_target = gpu_xr_make_render_target;
    // A shallow copy: strings such as app_name are still the caller's and are read during the boot
    // below.
    if (desc) xr->desc = *desc;

    // The simulator takes the place of the loader, instance and system steps, so none of them runs
    // and xr->fn is not filled here.
    if (xr->desc.simulator) {
        xr_sim_start(xr);
        return xr;
    }

    // The order matters and the first failure stops the chain: the loader supplies the calls that
    // make the instance, the instance is needed to find the system, and the Vulkan step uses the
    // system id. A headless session skips Vulkan.
    bool booted = xr_load_loader(xr) && xr_create_instance(xr) && xr_query_system(xr) &&
                  (xr->desc.headless || xr_read_graphics_requirements(xr));
    if (booted) {
        // A failed input setup does not fail the boot; the half-made action set is destroyed and
        // the state is returned without one.
        if (!xr_input_setup(xr)) destroy_action_set(xr);
        return xr;
    }

    // Read before release, which destroys the arena that xr itself lives in. Zero means no step
    // named a more exact reason.
    i32 reason = xr->init_failure ? xr->init_failure : XR_INIT_FAILED;
    if (desc && desc->failure_reason) *desc->failure_reason = reason;
    JX_ASSERT(is_main_thread());
    release(xr);
    return nullptr;
}

void xr_shutdown(XrState *xr)
{
    if (!xr) return;
    JX_ASSERT(is_main_thread());
    release(xr);
}
