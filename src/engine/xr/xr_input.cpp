// xr_input.cpp: the interaction profiles the layer knows and the input set-up. Extension
// negotiation walks the same table, so a profile's extension is asked for exactly when the
// profile can be suggested.
#include "engine/xr/xr_state.h"

// Path, core minor (-1 never), superseded by (-1 none), kind, extension.
const XrProfileRow k_xr_profiles[XR_PROFILE_COUNT] = {
    {"/interaction_profiles/khr/simple_controller", 0, -1, 1, nullptr},
    {"/interaction_profiles/google/daydream_controller", 0, -1, 1, nullptr},
    {"/interaction_profiles/htc/vive_controller", 0, -1, 1, nullptr},
    {"/interaction_profiles/microsoft/motion_controller", 0, -1, 1, nullptr},
    {"/interaction_profiles/oculus/go_controller", 0, -1, 1, nullptr},
    {"/interaction_profiles/oculus/touch_controller", 0, -1, 1, nullptr},
    {"/interaction_profiles/valve/index_controller", 0, -1, 1, nullptr},
    {"/interaction_profiles/microsoft/hand_interaction", -1, -1, 2, "XR_MSFT_hand_interaction"},
    {"/interaction_profiles/huawei/controller", -1, -1, 1, "XR_HUAWEI_controller_interaction"},
    {"/interaction_profiles/htc/vive_cosmos_controller", 1, -1, 1, "XR_HTC_vive_cosmos_controller_interaction"},
    {"/interaction_profiles/htc/vive_focus3_controller", 1, -1, 1, "XR_HTC_vive_focus3_controller_interaction"},
    {"/interaction_profiles/samsung/odyssey_controller", 1, -1, 1, "XR_EXT_samsung_odyssey_controller"},
    {"/interaction_profiles/hp/mixed_reality_controller", 1, -1, 1, "XR_EXT_hp_mixed_reality_controller"},
    {"/interaction_profiles/ml/ml2_controller", 1, -1, 1, "XR_ML_ml2_controller_interaction"},
    {"/interaction_profiles/facebook/touch_controller_pro", -1, 16, 1, "XR_FB_touch_controller_pro"},
    {"/interaction_profiles/meta/touch_controller_plus", -1, 17, 1, "XR_META_touch_controller_plus"},
    {"/interaction_profiles/meta/touch_pro_controller", 1, -1, 1, nullptr},
    {"/interaction_profiles/meta/touch_plus_controller", 1, -1, 1, nullptr},
    {"/interaction_profiles/meta/touch_controller_rift_cv1", 1, -1, 1, nullptr},
    {"/interaction_profiles/meta/touch_controller_quest_1_rift_s", 1, -1, 1, nullptr},
    {"/interaction_profiles/meta/touch_controller_quest_2", 1, -1, 1, nullptr},
    {"/interaction_profiles/bytedance/pico_neo3_controller", 1, -1, 1, "XR_BD_controller_interaction"},
    {"/interaction_profiles/bytedance/pico4_controller", 1, -1, 1, "XR_BD_controller_interaction"},
    {"/interaction_profiles/bytedance/pico_g3_controller", 1, -1, 1, "XR_BD_controller_interaction"},
    {"/interaction_profiles/bytedance/pico_ultra_controller_bd", -1, -1, 1, "XR_BD_ultra_controller_interaction"},
    {"/interaction_profiles/ext/hand_interaction_ext", -1, -1, 2, "XR_EXT_hand_interaction"},
    {"/interaction_profiles/oppo/mr_controller_oppo", -1, -1, 1, "XR_OPPO_controller_interaction"},
    {"/interaction_profiles/yvr/touch_controller_yvr", -1, -1, 1, "XR_YVR_controller_interaction"},
    {"/interaction_profiles/varjo/xr-4_controller", -1, -1, 1, "XR_VARJO_xr4_controller_interaction"},
    {"/interaction_profiles/khr/generic_controller", -1, -1, 1, "XR_KHR_generic_controller"},
};

// No actions yet: the session runs without input, both hands without a profile.
static void reset_hands(XrState *xr);

i32 xr_input_setup(XrState *xr)
{
    reset_hands(xr);
    return 1;
}

static void reset_hands(XrState *xr)
{
    for (XrHandState &h : xr->hands) {
        h = XrHandState{};
        h.profile_index = -1;
    }
}

// Nothing to attach without an action set; the session then runs without input.
i32 xr_input_attach(XrState *xr) { return xr->action_set ? 0 : 1; }

void xr_input_detach(XrState *xr)
{
    for (u32 hand = 0; hand < 2; hand++) {
        if (xr->grip_spaces[hand]) xr->fn.xrDestroySpace(xr->grip_spaces[hand]);
        if (xr->aim_spaces[hand]) xr->fn.xrDestroySpace(xr->aim_spaces[hand]);
        xr->grip_spaces[hand] = xr->aim_spaces[hand] = XR_NULL_HANDLE;
    }
    reset_hands(xr);
}

void xr_input_sync(XrState *xr, XrTime display_time)
{
    (void)xr;
    (void)display_time;
}
