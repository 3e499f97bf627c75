// The XR debugging commands: head pose and button overrides, eye choice, recentering and
// test events, each acting on the engine's current XR state.
#include "engine/jx_command_registry.h"
#include "engine/xr/xr.h"
#include "entrypoint/jx_engine.h"
#include "os/os_log.h"

#include <string.h>

// Only xr_pose and xr_button send this; the other commands do not look at the replay lock.
static const char REPLAY_LOCKED[] = "a replay holds the head and hands";

// A call may come without a reply, hence the null check. These commands never set success to 1
// themselves, they only clear it on failure.
static void clear_success(const JxCommandCall *call)
{
    if (call->reply) call->reply->success = 0;
}

// While a replay drives the head and hands, overrides would fight it.
static bool refused_while_locked(const JxCommandCall *call, XrState *xr)
{
    if (!xr_overrides_locked(xr)) return false;
    jx_command_reply(call, REPLAY_LOCKED);
    return true;
}

// Turns null arguments into an empty string, so the commands can call strcmp and strlen on the
// result without a check of their own.
static const char *args_of(const JxCommandCall *call)
{
    return call->args ? call->args : "";
}

// The word of text[0..length) in words (null-terminated list), or -1.
static i32 word_index(const char *text, u64 length, const char *const *words)
{
    // Comparing the length first keeps a prefix such as "lef" from matching "left". The text needs
    // no terminator, which lets xr_button pass slices of its argument.
    for (i32 i = 0; words[i]; ++i)
        if (strlen(words[i]) == length && memcmp(text, words[i], length) == 0) return i;
    return -1;
}

static void command_xr_pose(const JxCommandCall *call, void *user)
{
    (void)user;
    XrState *xr = jx_xr_state();
    const char *args = args_of(call);
    // The lock is tested before the argument is read, so during a replay even "tracked" is
    // refused.
    if (refused_while_locked(call, xr)) return;
    if (strcmp(args, "tracked") == 0) {
        xr_set_head_override(xr, nullptr);
        return;
    }
    XrPosef pose = {};
    // The pose is parsed into a local first, so a malformed argument leaves the head override as
    // it was.
    if (!xr_parse_pose(args, (u32)strlen(args), &pose)) {
        JX_LOG_WARN("entrypoint", "xr_pose: expected x,y,z[,yaw[,pitch]] or tracked, got '%'", args);
        clear_success(call);
        return;
    }
    XrHeadOverride head = {.orientation = pose.orientation, .position = pose.position};
    xr_set_head_override(xr, &head);
}

static void command_xr_button(const JxCommandCall *call, void *user)
{
    (void)user;
    static const char *const HANDS[] = {"left", "right", nullptr};
    static const char *const STATES[] = {"up", "down", nullptr};
    XrState *xr = jx_xr_state();
    const char *args = args_of(call);
    if (refused_while_locked(call, xr)) return;
    if (strcmp(args, "clear") == 0) {
        xr_set_buttons_tracked(xr);
        return;
    }
    // Splits at the first two colons. For left:NAME:down, first - args is 4 and selects "left",
    // NAME goes to the button lookup with its length, and "down" is the rest. A further colon
    // stays in the last part, which then matches no state.
    const char *first = strchr(args, ':');
    const char *second = first ? strchr(first + 1, ':') : nullptr;
    if (second) {
        i32 hand = word_index(args, (u64)(first - args), HANDS);
        u32 button = xr_button_from_name(first + 1, (u32)(second - first - 1));
        // The positions in the lists are the values passed on: left is 0 and right 1, up is 0 and
        // down 1. Reordering either list changes what the override does.
        i32 down = word_index(second + 1, strlen(second + 1), STATES);
        if (hand >= 0 && button != 0 && down >= 0) {
            xr_set_button_override(xr, hand, button, down);
            return;
        }
    }
    JX_LOG_WARN("entrypoint", "xr_button: expected <left|right>:<button>:<down|up> or clear, got '%'", args);
    clear_success(call);
}

static void command_xr_eye(const JxCommandCall *call, void *user)
{
    (void)user;
    static const char *const EYES[] = {"left", "right", "both", "none", nullptr};
    const char *args = args_of(call);
    if (word_index(args, strlen(args), EYES) >= 0) return;
    JX_LOG_WARN("entrypoint", "xr_eye: expected left, right, both or none, got '%'", args);
    clear_success(call);
}

static void command_xr_recenter(const JxCommandCall *call, void *user)
{
    (void)user;
    if (xr_recenter_origin(jx_xr_state())) return;
    JX_LOG_WARN("entrypoint", "xr_recenter: the head is not tracked; nothing moved");
    clear_success(call);
}

static void command_xr_event(const JxCommandCall *call, void *user)
{
    (void)user;
    const char *args = args_of(call);
    i32 kind = -1;
    // Walks the names by index until the XR code has no more. The index that matches is the kind
    // to raise, and setting it also ends the loop.
    for (u32 i = 0; kind < 0; ++i) {
        const char *name = xr_debug_event_name(i);
        if (!name) break;
        if (strcmp(name, args) == 0) kind = (i32)i;
    }
    if (kind < 0) {
        // The names are written out by hand here, while the loop above asks the XR code for them,
        // so a new event has to be added to this text as well.
        jx_command_reply(call, "unknown event: headset_off, headset_on, focus_lost, focus_gained, "
                               "runtime_recenter, profile_changed, loss_pending, instance_loss, runtime_exit");
        return;
    }
    if (!xr_debug_raise_event(jx_xr_state(), kind)) jx_command_reply(call, "this runtime cannot raise that event now");
}

void jx_xr_commands_register(void)
{
    // The user pointer is null throughout: handlers that need the XR state fetch it with
    // jx_xr_state() on each call, so no pointer is kept that could go stale.
    jx_command_register("xr_pose", command_xr_pose, nullptr);
    jx_command_register("xr_button", command_xr_button, nullptr);
    jx_command_register("xr_eye", command_xr_eye, nullptr);
    jx_command_register("xr_recenter", command_xr_recenter, nullptr);
    jx_command_register("xr_event", command_xr_event, nullptr);
}
