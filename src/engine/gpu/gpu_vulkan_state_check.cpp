// gpu_vulkan_state_check.cpp: the layer's own check that what shaders may sample is readable.
// Any shader that binds the bindless table can reach every texture with a slot, so between the
// passes and dispatches that write it every subresource of an image must rest in the layout its
// descriptor names (VULKAN_SLOT_LAYOUT), and the barrier into it is what makes its last write
// visible. At each pass begin and each dispatch of a bindless pipeline, a subresource in any
// other layout (a write or copy state, an undefined or general one) that is neither the pass's
// attachment nor what the dispatch binds is a break: one ERROR per image, subresource, state and
// pass or dispatch, counted with the validation layer's errors. An XR runtime's image it holds is
// none of ours to check.
// A driver that ignores layouts and runs commands in order (lavapipe) shows no sign of such a
// break; a real GPU reads stale or wrongly decompressed texels. The validation layer cannot
// tell: it counts every image of the table as read by every draw.
// Cost: a walk over the live textures per check, so it is on only when asked for (tests, the
// end-to-end games). Main thread only.
#include "engine/gpu/gpu_vulkan.h"

#include "os/os_log.h"

#include <string.h>

// In VulkanState order.
static const char *const k_state_names[VULKAN_STATE_COUNT] = {
    "COMMON", "GENERIC_READ", "UNORDERED_ACCESS", "RENDER_TARGET", "DEPTH_WRITE", "DEPTH_READ",
    "SHADER_RESOURCE", "INDIRECT_ARGUMENT", "COPY_SOURCE", "COPY_DEST", "RESOLVE_SOURCE",
    "RESOLVE_DEST", "PRESENT", "SHADING_RATE_SOURCE", "SHADER_READ_GENERAL",
    "RENDER_TARGET_GENERAL",
};

// Reported breaks by key (0 empty), open addressing; past three quarters full nothing new is
// reported, once said.
static constexpr u32 REPORTED_SLOTS = 1024;
static u64 g_reported[REPORTED_SLOTS];
static u32 g_reported_count;
static bool g_full_said;

static bool rests(u32 state) { return vulkan_state_info(state).layout == VULKAN_SLOT_LAYOUT; }

static u64 hash_text(u64 h, const char *s)
{
    return vulkan_fnv64(h, s ? s : "", s ? strlen(s) : 0);
}

// True the first time the break is seen.
static bool first_time(u64 texture, u32 sub, u32 state, const char *kind, const char *name)
{
    u64 key = vulkan_fnv64(0xcbf29ce484222325ull, &texture, sizeof texture);
    key = vulkan_fnv64(key, &sub, sizeof sub);
    key = vulkan_fnv64(key, &state, sizeof state);
    key = hash_text(hash_text(key, kind), name);
    if (!key) key = 1;
    u32 i = (u32)(key % REPORTED_SLOTS);
    while (g_reported[i]) {
        if (g_reported[i] == key) return false;
        i = (i + 1) % REPORTED_SLOTS;
    }
    if (g_reported_count >= REPORTED_SLOTS / 4 * 3) {
        if (!g_full_said) {
            JX_LOG_WARN("gpu", "state check: % breaks reported; further ones are not", g_reported_count);
            g_full_said = true;
        }
        return false;
    }
    g_reported[i] = key;
    g_reported_count++;
    return true;
}

static bool is_own(const VulkanTexture &t, const u64 *own, u32 count)
{
    for (u32 i = 0; i < count; i++) {
        if (own[i] && t.owner == own[i]) return true;
    }
    return false;
}

// What a dispatch binds of a texture: the mips it writes, and the mips it samples in the general
// layout beside them.
static bool dispatch_binds(const VulkanDevice *d, u64 texture, u32 mip, u32 state)
{
    for (u32 i = 0; i < d->written_count; i++) {
        if (!((d->written_textures >> i) & 1) || d->written[i] != texture) continue;
        if (d->written_mip[i] == mip || state == VULKAN_STATE_SHADER_READ_GENERAL) return true;
    }
    return false;
}

static void walk(const char *kind, const char *name, const u64 *own_targets, u32 own_count, bool dispatch)
{
    VulkanDevice *d = g_gpu;
    for (u32 i = 0; i < d->textures.count; i++) {
        const VulkanTexture &t = d->textures.items[i];
        // Unslotted, untracked, still uploading (its slot holds nothing) or the runtime's: no
        // shader of ours reaches it.
        if (!t.has_slot || t.untracked || !t.states || t.upload_fence || t.runtime_held) continue;
        if (is_own(t, own_targets, own_count)) continue;
        const Handle h = handle_array_handle_at(&d->textures, i);
        for (u32 sub = 0; sub < t.mips * t.layers; sub++) {
            const u32 state = t.states[sub];
            if (rests(state) || (dispatch && dispatch_binds(d, h, sub % t.mips, state))) continue;
            if (!first_time(h, sub, state, kind, name)) continue;
            vulkan_count_validation_error();
            const char *part = !t.owner ? "" : t.attachment == 8 ? " (depth)" : " (colour)";
            JX_LOG_ERROR("gpu",
                         "state check: image '%'% is in % (mip % layer %) at % '%': the shaders may sample it "
                         "through the bindless table; it must be moved to a read state after its write",
                         t.label ? t.label : "(unnamed)", part, k_state_names[state], sub % t.mips, sub / t.mips,
                         kind, name ? name : "?");
        }
    }
}

void vulkan_state_check_pass(const char *target_name, const u64 *own_targets, u32 own_count)
{
    VulkanDevice *d = g_gpu;
    if (!d || !d->state_check) return;
    walk("pass", target_name, own_targets, own_count, false);
}

void vulkan_state_check_dispatch(const char *name)
{
    VulkanDevice *d = g_gpu;
    if (!d || !d->state_check) return;
    walk("dispatch", name, nullptr, 0, true);
}

void vulkan_state_check_reset(void)
{
    memset(g_reported, 0, sizeof g_reported);
    g_reported_count = 0;
    g_full_said = false;
}

void vulkan_test_state_check(bool on)
{
    if (g_gpu) g_gpu->state_check = on;
}
