// xr_input.cpp: the interaction profiles the layer knows and the input set-up. Extension
// negotiation walks the same table, so a profile's extension is asked for exactly when the
// profile can be suggested.
#include "engine/xr/xr_state.h"

#include "lib/fmt.h"
#include "os/os_log.h"

#include <string.h>

// Path, core minor (-1 never), superseded by (-1 none), kind, extension, bindings.
const XrProfileRow k_xr_profiles[XR_PROFILE_COUNT] = {
    {"/interaction_profiles/khr/simple_controller", 0, -1, 1, nullptr, 0, 6},
    {"/interaction_profiles/google/daydream_controller", 0, -1, 1, nullptr, 6, 7},
    {"/interaction_profiles/htc/vive_controller", 0, -1, 1, nullptr, 13, 10},
    {"/interaction_profiles/microsoft/motion_controller", 0, -1, 1, nullptr, 23, 11},
    {"/interaction_profiles/oculus/go_controller", 0, -1, 1, nullptr, 34, 6},
    {"/interaction_profiles/oculus/touch_controller", 0, -1, 1, nullptr, 40, 19},
    {"/interaction_profiles/valve/index_controller", 0, -1, 1, nullptr, 59, 16},
    {"/interaction_profiles/microsoft/hand_interaction", -1, -1, 2, "XR_MSFT_hand_interaction", 75, 4},
    {"/interaction_profiles/huawei/controller", -1, -1, 1, "XR_HUAWEI_controller_interaction", 79, 8},
    {"/interaction_profiles/htc/vive_cosmos_controller", 1, -1, 1, "XR_HTC_vive_cosmos_controller_interaction", 87, 14},
    {"/interaction_profiles/htc/vive_focus3_controller", 1, -1, 1, "XR_HTC_vive_focus3_controller_interaction", 101, 18},
    {"/interaction_profiles/samsung/odyssey_controller", 1, -1, 1, "XR_EXT_samsung_odyssey_controller", 119, 11},
    {"/interaction_profiles/hp/mixed_reality_controller", 1, -1, 1, "XR_EXT_hp_mixed_reality_controller", 130, 12},
    {"/interaction_profiles/ml/ml2_controller", 1, -1, 1, "XR_ML_ml2_controller_interaction", 142, 9},
    {"/interaction_profiles/facebook/touch_controller_pro", -1, 16, 1, "XR_FB_touch_controller_pro", 151, 19},
    {"/interaction_profiles/meta/touch_controller_plus", -1, 17, 1, "XR_META_touch_controller_plus", 170, 19},
    {"/interaction_profiles/meta/touch_pro_controller", 1, -1, 1, nullptr, 189, 19},
    {"/interaction_profiles/meta/touch_plus_controller", 1, -1, 1, nullptr, 208, 19},
    {"/interaction_profiles/meta/touch_controller_rift_cv1", 1, -1, 1, nullptr, 227, 19},
    {"/interaction_profiles/meta/touch_controller_quest_1_rift_s", 1, -1, 1, nullptr, 246, 18},
    {"/interaction_profiles/meta/touch_controller_quest_2", 1, -1, 1, nullptr, 264, 19},
    {"/interaction_profiles/bytedance/pico_neo3_controller", 1, -1, 1, "XR_BD_controller_interaction", 283, 20},
    {"/interaction_profiles/bytedance/pico4_controller", 1, -1, 1, "XR_BD_controller_interaction", 303, 20},
    {"/interaction_profiles/bytedance/pico_g3_controller", 1, -1, 1, "XR_BD_controller_interaction", 323, 7},
    {"/interaction_profiles/bytedance/pico_ultra_controller_bd", -1, -1, 1, "XR_BD_ultra_controller_interaction", 330, 20},
    {"/interaction_profiles/ext/hand_interaction_ext", -1, -1, 2, "XR_EXT_hand_interaction", 350, 5},
    {"/interaction_profiles/oppo/mr_controller_oppo", -1, -1, 1, "XR_OPPO_controller_interaction", 355, 18},
    {"/interaction_profiles/yvr/touch_controller_yvr", -1, -1, 1, "XR_YVR_controller_interaction", 373, 18},
    {"/interaction_profiles/varjo/xr-4_controller", -1, -1, 1, "XR_VARJO_xr4_controller_interaction", 391, 15},
    {"/interaction_profiles/khr/generic_controller", -1, -1, 1, "XR_KHR_generic_controller", 406, 7},
};

// No actions yet: the session runs without input, both hands without a profile.
// Every profile's bindings, one run per row in row order.
const XrBindingRow k_xr_bindings[XR_BINDING_COUNT] = {
    // 0
    {XR_ACTION_GRIP_POSE, 3, "/input/grip/pose"},
    {XR_ACTION_AIM_POSE, 3, "/input/aim/pose"},
    {XR_ACTION_TRIGGER, 3, "/input/select/click"},
    {XR_ACTION_TRIGGER_CLICK, 3, "/input/select/click"},
    {XR_ACTION_MENU_CLICK, 3, "/input/menu/click"},
    {XR_ACTION_HAPTIC, 3, "/output/haptic"},
    // 1
    {XR_ACTION_GRIP_POSE, 3, "/input/grip/pose"},
    {XR_ACTION_AIM_POSE, 3, "/input/aim/pose"},
    {XR_ACTION_TRIGGER, 3, "/input/select/click"},
    {XR_ACTION_TRIGGER_CLICK, 3, "/input/select/click"},
    {XR_ACTION_TRACKPAD, 3, "/input/trackpad"},
    {XR_ACTION_PAD_CLICK, 3, "/input/trackpad/click"},
    {XR_ACTION_PAD_TOUCH, 3, "/input/trackpad/touch"},
    // 2
    {XR_ACTION_GRIP_POSE, 3, "/input/grip/pose"},
    {XR_ACTION_AIM_POSE, 3, "/input/aim/pose"},
    {XR_ACTION_TRIGGER, 3, "/input/trigger/value"},
    {XR_ACTION_TRIGGER_CLICK, 3, "/input/trigger/click"},
    {XR_ACTION_SQUEEZE_CLICK, 3, "/input/squeeze/click"},
    {XR_ACTION_TRACKPAD, 3, "/input/trackpad"},
    {XR_ACTION_PAD_CLICK, 3, "/input/trackpad/click"},
    {XR_ACTION_PAD_TOUCH, 3, "/input/trackpad/touch"},
    {XR_ACTION_MENU_CLICK, 3, "/input/menu/click"},
    {XR_ACTION_HAPTIC, 3, "/output/haptic"},
    // 3
    {XR_ACTION_GRIP_POSE, 3, "/input/grip/pose"},
    {XR_ACTION_AIM_POSE, 3, "/input/aim/pose"},
    {XR_ACTION_TRIGGER, 3, "/input/trigger/value"},
    {XR_ACTION_SQUEEZE_CLICK, 3, "/input/squeeze/click"},
    {XR_ACTION_THUMBSTICK, 3, "/input/thumbstick"},
    {XR_ACTION_STICK_CLICK, 3, "/input/thumbstick/click"},
    {XR_ACTION_TRACKPAD, 3, "/input/trackpad"},
    {XR_ACTION_PAD_CLICK, 3, "/input/trackpad/click"},
    {XR_ACTION_PAD_TOUCH, 3, "/input/trackpad/touch"},
    {XR_ACTION_MENU_CLICK, 3, "/input/menu/click"},
    {XR_ACTION_HAPTIC, 3, "/output/haptic"},
    // 4
    {XR_ACTION_GRIP_POSE, 3, "/input/grip/pose"},
    {XR_ACTION_AIM_POSE, 3, "/input/aim/pose"},
    {XR_ACTION_TRIGGER_CLICK, 3, "/input/trigger/click"},
    {XR_ACTION_TRACKPAD, 3, "/input/trackpad"},
    {XR_ACTION_PAD_CLICK, 3, "/input/trackpad/click"},
    {XR_ACTION_PAD_TOUCH, 3, "/input/trackpad/touch"},
    // 5
    {XR_ACTION_GRIP_POSE, 3, "/input/grip/pose"},
    {XR_ACTION_AIM_POSE, 3, "/input/aim/pose"},
    {XR_ACTION_TRIGGER, 3, "/input/trigger/value"},
    {XR_ACTION_TRIGGER_TOUCH, 3, "/input/trigger/touch"},
    {XR_ACTION_SQUEEZE, 3, "/input/squeeze/value"},
    {XR_ACTION_THUMBSTICK, 3, "/input/thumbstick"},
    {XR_ACTION_STICK_CLICK, 3, "/input/thumbstick/click"},
    {XR_ACTION_STICK_TOUCH, 3, "/input/thumbstick/touch"},
    {XR_ACTION_PRIMARY_CLICK, 1, "/input/x/click"},
    {XR_ACTION_PRIMARY_CLICK, 2, "/input/a/click"},
    {XR_ACTION_PRIMARY_TOUCH, 1, "/input/x/touch"},
    {XR_ACTION_PRIMARY_TOUCH, 2, "/input/a/touch"},
    {XR_ACTION_SECONDARY_CLICK, 1, "/input/y/click"},
    {XR_ACTION_SECONDARY_CLICK, 2, "/input/b/click"},
    {XR_ACTION_SECONDARY_TOUCH, 1, "/input/y/touch"},
    {XR_ACTION_SECONDARY_TOUCH, 2, "/input/b/touch"},
    {XR_ACTION_THUMBREST_TOUCH, 3, "/input/thumbrest/touch"},
    {XR_ACTION_MENU_CLICK, 1, "/input/menu/click"},
    {XR_ACTION_HAPTIC, 3, "/output/haptic"},
    // 6
    {XR_ACTION_GRIP_POSE, 3, "/input/grip/pose"},
    {XR_ACTION_AIM_POSE, 3, "/input/aim/pose"},
    {XR_ACTION_TRIGGER, 3, "/input/trigger/value"},
    {XR_ACTION_TRIGGER_CLICK, 3, "/input/trigger/click"},
    {XR_ACTION_TRIGGER_TOUCH, 3, "/input/trigger/touch"},
    {XR_ACTION_SQUEEZE, 3, "/input/squeeze/value"},
    {XR_ACTION_THUMBSTICK, 3, "/input/thumbstick"},
    {XR_ACTION_STICK_CLICK, 3, "/input/thumbstick/click"},
    {XR_ACTION_STICK_TOUCH, 3, "/input/thumbstick/touch"},
    {XR_ACTION_TRACKPAD, 3, "/input/trackpad"},
    {XR_ACTION_PAD_TOUCH, 3, "/input/trackpad/touch"},
    {XR_ACTION_PRIMARY_CLICK, 3, "/input/a/click"},
    {XR_ACTION_PRIMARY_TOUCH, 3, "/input/a/touch"},
    {XR_ACTION_SECONDARY_CLICK, 3, "/input/b/click"},
    {XR_ACTION_SECONDARY_TOUCH, 3, "/input/b/touch"},
    {XR_ACTION_HAPTIC, 3, "/output/haptic"},
    // 7
    {XR_ACTION_GRIP_POSE, 3, "/input/grip/pose"},
    {XR_ACTION_AIM_POSE, 3, "/input/aim/pose"},
    {XR_ACTION_TRIGGER, 3, "/input/select/value"},
    {XR_ACTION_SQUEEZE, 3, "/input/squeeze/value"},
    // 8
    {XR_ACTION_GRIP_POSE, 3, "/input/grip/pose"},
    {XR_ACTION_AIM_POSE, 3, "/input/aim/pose"},
    {XR_ACTION_TRIGGER, 3, "/input/trigger/value"},
    {XR_ACTION_TRIGGER_CLICK, 3, "/input/trigger/click"},
    {XR_ACTION_TRACKPAD, 3, "/input/trackpad"},
    {XR_ACTION_PAD_CLICK, 3, "/input/trackpad/click"},
    {XR_ACTION_PAD_TOUCH, 3, "/input/trackpad/touch"},
    {XR_ACTION_HAPTIC, 3, "/output/haptic"},
    // 9
    {XR_ACTION_GRIP_POSE, 3, "/input/grip/pose"},
    {XR_ACTION_AIM_POSE, 3, "/input/aim/pose"},
    {XR_ACTION_TRIGGER, 3, "/input/trigger/value"},
    {XR_ACTION_TRIGGER_CLICK, 3, "/input/trigger/click"},
    {XR_ACTION_SQUEEZE_CLICK, 3, "/input/squeeze/click"},
    {XR_ACTION_THUMBSTICK, 3, "/input/thumbstick"},
    {XR_ACTION_STICK_CLICK, 3, "/input/thumbstick/click"},
    {XR_ACTION_STICK_TOUCH, 3, "/input/thumbstick/touch"},
    {XR_ACTION_PRIMARY_CLICK, 1, "/input/x/click"},
    {XR_ACTION_PRIMARY_CLICK, 2, "/input/a/click"},
    {XR_ACTION_SECONDARY_CLICK, 1, "/input/y/click"},
    {XR_ACTION_SECONDARY_CLICK, 2, "/input/b/click"},
    {XR_ACTION_MENU_CLICK, 1, "/input/menu/click"},
    {XR_ACTION_HAPTIC, 3, "/output/haptic"},
    // 10
    {XR_ACTION_GRIP_POSE, 3, "/input/grip/pose"},
    {XR_ACTION_AIM_POSE, 3, "/input/aim/pose"},
    {XR_ACTION_TRIGGER, 3, "/input/trigger/value"},
    {XR_ACTION_TRIGGER_CLICK, 3, "/input/trigger/click"},
    {XR_ACTION_TRIGGER_TOUCH, 3, "/input/trigger/touch"},
    {XR_ACTION_SQUEEZE, 3, "/input/squeeze/value"},
    {XR_ACTION_SQUEEZE_CLICK, 3, "/input/squeeze/click"},
    {XR_ACTION_SQUEEZE_TOUCH, 3, "/input/squeeze/touch"},
    {XR_ACTION_THUMBSTICK, 3, "/input/thumbstick"},
    {XR_ACTION_STICK_CLICK, 3, "/input/thumbstick/click"},
    {XR_ACTION_STICK_TOUCH, 3, "/input/thumbstick/touch"},
    {XR_ACTION_PRIMARY_CLICK, 1, "/input/x/click"},
    {XR_ACTION_PRIMARY_CLICK, 2, "/input/a/click"},
    {XR_ACTION_SECONDARY_CLICK, 1, "/input/y/click"},
    {XR_ACTION_SECONDARY_CLICK, 2, "/input/b/click"},
    {XR_ACTION_THUMBREST_TOUCH, 3, "/input/thumbrest/touch"},
    {XR_ACTION_MENU_CLICK, 1, "/input/menu/click"},
    {XR_ACTION_HAPTIC, 3, "/output/haptic"},
    // 11
    {XR_ACTION_GRIP_POSE, 3, "/input/grip/pose"},
    {XR_ACTION_AIM_POSE, 3, "/input/aim/pose"},
    {XR_ACTION_TRIGGER, 3, "/input/trigger/value"},
    {XR_ACTION_SQUEEZE_CLICK, 3, "/input/squeeze/click"},
    {XR_ACTION_THUMBSTICK, 3, "/input/thumbstick"},
    {XR_ACTION_STICK_CLICK, 3, "/input/thumbstick/click"},
    {XR_ACTION_TRACKPAD, 3, "/input/trackpad"},
    {XR_ACTION_PAD_CLICK, 3, "/input/trackpad/click"},
    {XR_ACTION_PAD_TOUCH, 3, "/input/trackpad/touch"},
    {XR_ACTION_MENU_CLICK, 3, "/input/menu/click"},
    {XR_ACTION_HAPTIC, 3, "/output/haptic"},
    // 12
    {XR_ACTION_GRIP_POSE, 3, "/input/grip/pose"},
    {XR_ACTION_AIM_POSE, 3, "/input/aim/pose"},
    {XR_ACTION_TRIGGER, 3, "/input/trigger/value"},
    {XR_ACTION_SQUEEZE, 3, "/input/squeeze/value"},
    {XR_ACTION_THUMBSTICK, 3, "/input/thumbstick"},
    {XR_ACTION_STICK_CLICK, 3, "/input/thumbstick/click"},
    {XR_ACTION_PRIMARY_CLICK, 1, "/input/x/click"},
    {XR_ACTION_PRIMARY_CLICK, 2, "/input/a/click"},
    {XR_ACTION_SECONDARY_CLICK, 1, "/input/y/click"},
    {XR_ACTION_SECONDARY_CLICK, 2, "/input/b/click"},
    {XR_ACTION_MENU_CLICK, 3, "/input/menu/click"},
    {XR_ACTION_HAPTIC, 3, "/output/haptic"},
    // 13
    {XR_ACTION_GRIP_POSE, 3, "/input/grip/pose"},
    {XR_ACTION_AIM_POSE, 3, "/input/aim/pose"},
    {XR_ACTION_TRIGGER, 3, "/input/trigger/value"},
    {XR_ACTION_TRIGGER_CLICK, 3, "/input/trigger/click"},
    {XR_ACTION_TRACKPAD, 3, "/input/trackpad"},
    {XR_ACTION_PAD_CLICK, 3, "/input/trackpad/click"},
    {XR_ACTION_PAD_TOUCH, 3, "/input/trackpad/touch"},
    {XR_ACTION_MENU_CLICK, 3, "/input/menu/click"},
    {XR_ACTION_HAPTIC, 3, "/output/haptic"},
    // 14
    {XR_ACTION_GRIP_POSE, 3, "/input/grip/pose"},
    {XR_ACTION_AIM_POSE, 3, "/input/aim/pose"},
    {XR_ACTION_TRIGGER, 3, "/input/trigger/value"},
    {XR_ACTION_TRIGGER_TOUCH, 3, "/input/trigger/touch"},
    {XR_ACTION_SQUEEZE, 3, "/input/squeeze/value"},
    {XR_ACTION_THUMBSTICK, 3, "/input/thumbstick"},
    {XR_ACTION_STICK_CLICK, 3, "/input/thumbstick/click"},
    {XR_ACTION_STICK_TOUCH, 3, "/input/thumbstick/touch"},
    {XR_ACTION_PRIMARY_CLICK, 1, "/input/x/click"},
    {XR_ACTION_PRIMARY_CLICK, 2, "/input/a/click"},
    {XR_ACTION_PRIMARY_TOUCH, 1, "/input/x/touch"},
    {XR_ACTION_PRIMARY_TOUCH, 2, "/input/a/touch"},
    {XR_ACTION_SECONDARY_CLICK, 1, "/input/y/click"},
    {XR_ACTION_SECONDARY_CLICK, 2, "/input/b/click"},
    {XR_ACTION_SECONDARY_TOUCH, 1, "/input/y/touch"},
    {XR_ACTION_SECONDARY_TOUCH, 2, "/input/b/touch"},
    {XR_ACTION_THUMBREST_TOUCH, 3, "/input/thumbrest/touch"},
    {XR_ACTION_MENU_CLICK, 1, "/input/menu/click"},
    {XR_ACTION_HAPTIC, 3, "/output/haptic"},
    // 15
    {XR_ACTION_GRIP_POSE, 3, "/input/grip/pose"},
    {XR_ACTION_AIM_POSE, 3, "/input/aim/pose"},
    {XR_ACTION_TRIGGER, 3, "/input/trigger/value"},
    {XR_ACTION_TRIGGER_TOUCH, 3, "/input/trigger/touch"},
    {XR_ACTION_SQUEEZE, 3, "/input/squeeze/value"},
    {XR_ACTION_THUMBSTICK, 3, "/input/thumbstick"},
    {XR_ACTION_STICK_CLICK, 3, "/input/thumbstick/click"},
    {XR_ACTION_STICK_TOUCH, 3, "/input/thumbstick/touch"},
    {XR_ACTION_PRIMARY_CLICK, 1, "/input/x/click"},
    {XR_ACTION_PRIMARY_CLICK, 2, "/input/a/click"},
    {XR_ACTION_PRIMARY_TOUCH, 1, "/input/x/touch"},
    {XR_ACTION_PRIMARY_TOUCH, 2, "/input/a/touch"},
    {XR_ACTION_SECONDARY_CLICK, 1, "/input/y/click"},
    {XR_ACTION_SECONDARY_CLICK, 2, "/input/b/click"},
    {XR_ACTION_SECONDARY_TOUCH, 1, "/input/y/touch"},
    {XR_ACTION_SECONDARY_TOUCH, 2, "/input/b/touch"},
    {XR_ACTION_THUMBREST_TOUCH, 3, "/input/thumbrest/touch"},
    {XR_ACTION_MENU_CLICK, 1, "/input/menu/click"},
    {XR_ACTION_HAPTIC, 3, "/output/haptic"},
    // 16
    {XR_ACTION_GRIP_POSE, 3, "/input/grip/pose"},
    {XR_ACTION_AIM_POSE, 3, "/input/aim/pose"},
    {XR_ACTION_TRIGGER, 3, "/input/trigger/value"},
    {XR_ACTION_TRIGGER_TOUCH, 3, "/input/trigger/touch"},
    {XR_ACTION_SQUEEZE, 3, "/input/squeeze/value"},
    {XR_ACTION_THUMBSTICK, 3, "/input/thumbstick"},
    {XR_ACTION_STICK_CLICK, 3, "/input/thumbstick/click"},
    {XR_ACTION_STICK_TOUCH, 3, "/input/thumbstick/touch"},
    {XR_ACTION_PRIMARY_CLICK, 1, "/input/x/click"},
    {XR_ACTION_PRIMARY_CLICK, 2, "/input/a/click"},
    {XR_ACTION_PRIMARY_TOUCH, 1, "/input/x/touch"},
    {XR_ACTION_PRIMARY_TOUCH, 2, "/input/a/touch"},
    {XR_ACTION_SECONDARY_CLICK, 1, "/input/y/click"},
    {XR_ACTION_SECONDARY_CLICK, 2, "/input/b/click"},
    {XR_ACTION_SECONDARY_TOUCH, 1, "/input/y/touch"},
    {XR_ACTION_SECONDARY_TOUCH, 2, "/input/b/touch"},
    {XR_ACTION_THUMBREST_TOUCH, 3, "/input/thumbrest/touch"},
    {XR_ACTION_MENU_CLICK, 1, "/input/menu/click"},
    {XR_ACTION_HAPTIC, 3, "/output/haptic"},
    // 17
    {XR_ACTION_GRIP_POSE, 3, "/input/grip/pose"},
    {XR_ACTION_AIM_POSE, 3, "/input/aim/pose"},
    {XR_ACTION_TRIGGER, 3, "/input/trigger/value"},
    {XR_ACTION_TRIGGER_TOUCH, 3, "/input/trigger/touch"},
    {XR_ACTION_SQUEEZE, 3, "/input/squeeze/value"},
    {XR_ACTION_THUMBSTICK, 3, "/input/thumbstick"},
    {XR_ACTION_STICK_CLICK, 3, "/input/thumbstick/click"},
    {XR_ACTION_STICK_TOUCH, 3, "/input/thumbstick/touch"},
    {XR_ACTION_PRIMARY_CLICK, 1, "/input/x/click"},
    {XR_ACTION_PRIMARY_CLICK, 2, "/input/a/click"},
    {XR_ACTION_PRIMARY_TOUCH, 1, "/input/x/touch"},
    {XR_ACTION_PRIMARY_TOUCH, 2, "/input/a/touch"},
    {XR_ACTION_SECONDARY_CLICK, 1, "/input/y/click"},
    {XR_ACTION_SECONDARY_CLICK, 2, "/input/b/click"},
    {XR_ACTION_SECONDARY_TOUCH, 1, "/input/y/touch"},
    {XR_ACTION_SECONDARY_TOUCH, 2, "/input/b/touch"},
    {XR_ACTION_THUMBREST_TOUCH, 3, "/input/thumbrest/touch"},
    {XR_ACTION_MENU_CLICK, 1, "/input/menu/click"},
    {XR_ACTION_HAPTIC, 3, "/output/haptic"},
    // 18
    {XR_ACTION_GRIP_POSE, 3, "/input/grip/pose"},
    {XR_ACTION_AIM_POSE, 3, "/input/aim/pose"},
    {XR_ACTION_TRIGGER, 3, "/input/trigger/value"},
    {XR_ACTION_TRIGGER_TOUCH, 3, "/input/trigger/touch"},
    {XR_ACTION_SQUEEZE, 3, "/input/squeeze/value"},
    {XR_ACTION_THUMBSTICK, 3, "/input/thumbstick"},
    {XR_ACTION_STICK_CLICK, 3, "/input/thumbstick/click"},
    {XR_ACTION_STICK_TOUCH, 3, "/input/thumbstick/touch"},
    {XR_ACTION_PRIMARY_CLICK, 1, "/input/x/click"},
    {XR_ACTION_PRIMARY_CLICK, 2, "/input/a/click"},
    {XR_ACTION_PRIMARY_TOUCH, 1, "/input/x/touch"},
    {XR_ACTION_PRIMARY_TOUCH, 2, "/input/a/touch"},
    {XR_ACTION_SECONDARY_CLICK, 1, "/input/y/click"},
    {XR_ACTION_SECONDARY_CLICK, 2, "/input/b/click"},
    {XR_ACTION_SECONDARY_TOUCH, 1, "/input/y/touch"},
    {XR_ACTION_SECONDARY_TOUCH, 2, "/input/b/touch"},
    {XR_ACTION_THUMBREST_TOUCH, 3, "/input/thumbrest/touch"},
    {XR_ACTION_MENU_CLICK, 1, "/input/menu/click"},
    {XR_ACTION_HAPTIC, 3, "/output/haptic"},
    // 19
    {XR_ACTION_GRIP_POSE, 3, "/input/grip/pose"},
    {XR_ACTION_AIM_POSE, 3, "/input/aim/pose"},
    {XR_ACTION_TRIGGER, 3, "/input/trigger/value"},
    {XR_ACTION_TRIGGER_TOUCH, 3, "/input/trigger/touch"},
    {XR_ACTION_SQUEEZE, 3, "/input/squeeze/value"},
    {XR_ACTION_THUMBSTICK, 3, "/input/thumbstick"},
    {XR_ACTION_STICK_CLICK, 3, "/input/thumbstick/click"},
    {XR_ACTION_STICK_TOUCH, 3, "/input/thumbstick/touch"},
    {XR_ACTION_PRIMARY_CLICK, 1, "/input/x/click"},
    {XR_ACTION_PRIMARY_CLICK, 2, "/input/a/click"},
    {XR_ACTION_PRIMARY_TOUCH, 1, "/input/x/touch"},
    {XR_ACTION_PRIMARY_TOUCH, 2, "/input/a/touch"},
    {XR_ACTION_SECONDARY_CLICK, 1, "/input/y/click"},
    {XR_ACTION_SECONDARY_CLICK, 2, "/input/b/click"},
    {XR_ACTION_SECONDARY_TOUCH, 1, "/input/y/touch"},
    {XR_ACTION_SECONDARY_TOUCH, 2, "/input/b/touch"},
    {XR_ACTION_MENU_CLICK, 1, "/input/menu/click"},
    {XR_ACTION_HAPTIC, 3, "/output/haptic"},
    // 20
    {XR_ACTION_GRIP_POSE, 3, "/input/grip/pose"},
    {XR_ACTION_AIM_POSE, 3, "/input/aim/pose"},
    {XR_ACTION_TRIGGER, 3, "/input/trigger/value"},
    {XR_ACTION_TRIGGER_TOUCH, 3, "/input/trigger/touch"},
    {XR_ACTION_SQUEEZE, 3, "/input/squeeze/value"},
    {XR_ACTION_THUMBSTICK, 3, "/input/thumbstick"},
    {XR_ACTION_STICK_CLICK, 3, "/input/thumbstick/click"},
    {XR_ACTION_STICK_TOUCH, 3, "/input/thumbstick/touch"},
    {XR_ACTION_PRIMARY_CLICK, 1, "/input/x/click"},
    {XR_ACTION_PRIMARY_CLICK, 2, "/input/a/click"},
    {XR_ACTION_PRIMARY_TOUCH, 1, "/input/x/touch"},
    {XR_ACTION_PRIMARY_TOUCH, 2, "/input/a/touch"},
    {XR_ACTION_SECONDARY_CLICK, 1, "/input/y/click"},
    {XR_ACTION_SECONDARY_CLICK, 2, "/input/b/click"},
    {XR_ACTION_SECONDARY_TOUCH, 1, "/input/y/touch"},
    {XR_ACTION_SECONDARY_TOUCH, 2, "/input/b/touch"},
    {XR_ACTION_THUMBREST_TOUCH, 3, "/input/thumbrest/touch"},
    {XR_ACTION_MENU_CLICK, 1, "/input/menu/click"},
    {XR_ACTION_HAPTIC, 3, "/output/haptic"},
    // 21
    {XR_ACTION_GRIP_POSE, 3, "/input/grip/pose"},
    {XR_ACTION_AIM_POSE, 3, "/input/aim/pose"},
    {XR_ACTION_TRIGGER, 3, "/input/trigger/value"},
    {XR_ACTION_TRIGGER_CLICK, 3, "/input/trigger/click"},
    {XR_ACTION_TRIGGER_TOUCH, 3, "/input/trigger/touch"},
    {XR_ACTION_SQUEEZE, 3, "/input/squeeze/value"},
    {XR_ACTION_SQUEEZE_CLICK, 3, "/input/squeeze/click"},
    {XR_ACTION_THUMBSTICK, 3, "/input/thumbstick"},
    {XR_ACTION_STICK_CLICK, 3, "/input/thumbstick/click"},
    {XR_ACTION_STICK_TOUCH, 3, "/input/thumbstick/touch"},
    {XR_ACTION_PRIMARY_CLICK, 1, "/input/x/click"},
    {XR_ACTION_PRIMARY_CLICK, 2, "/input/a/click"},
    {XR_ACTION_PRIMARY_TOUCH, 1, "/input/x/touch"},
    {XR_ACTION_PRIMARY_TOUCH, 2, "/input/a/touch"},
    {XR_ACTION_SECONDARY_CLICK, 1, "/input/y/click"},
    {XR_ACTION_SECONDARY_CLICK, 2, "/input/b/click"},
    {XR_ACTION_SECONDARY_TOUCH, 1, "/input/y/touch"},
    {XR_ACTION_SECONDARY_TOUCH, 2, "/input/b/touch"},
    {XR_ACTION_MENU_CLICK, 3, "/input/menu/click"},
    {XR_ACTION_HAPTIC, 3, "/output/haptic"},
    // 22
    {XR_ACTION_GRIP_POSE, 3, "/input/grip/pose"},
    {XR_ACTION_AIM_POSE, 3, "/input/aim/pose"},
    {XR_ACTION_TRIGGER, 3, "/input/trigger/value"},
    {XR_ACTION_TRIGGER_CLICK, 3, "/input/trigger/click"},
    {XR_ACTION_TRIGGER_TOUCH, 3, "/input/trigger/touch"},
    {XR_ACTION_SQUEEZE, 3, "/input/squeeze/value"},
    {XR_ACTION_SQUEEZE_CLICK, 3, "/input/squeeze/click"},
    {XR_ACTION_THUMBSTICK, 3, "/input/thumbstick"},
    {XR_ACTION_STICK_CLICK, 3, "/input/thumbstick/click"},
    {XR_ACTION_STICK_TOUCH, 3, "/input/thumbstick/touch"},
    {XR_ACTION_PRIMARY_CLICK, 1, "/input/x/click"},
    {XR_ACTION_PRIMARY_CLICK, 2, "/input/a/click"},
    {XR_ACTION_PRIMARY_TOUCH, 1, "/input/x/touch"},
    {XR_ACTION_PRIMARY_TOUCH, 2, "/input/a/touch"},
    {XR_ACTION_SECONDARY_CLICK, 1, "/input/y/click"},
    {XR_ACTION_SECONDARY_CLICK, 2, "/input/b/click"},
    {XR_ACTION_SECONDARY_TOUCH, 1, "/input/y/touch"},
    {XR_ACTION_SECONDARY_TOUCH, 2, "/input/b/touch"},
    {XR_ACTION_MENU_CLICK, 1, "/input/menu/click"},
    {XR_ACTION_HAPTIC, 3, "/output/haptic"},
    // 23
    {XR_ACTION_GRIP_POSE, 3, "/input/grip/pose"},
    {XR_ACTION_AIM_POSE, 3, "/input/aim/pose"},
    {XR_ACTION_TRIGGER, 3, "/input/trigger/value"},
    {XR_ACTION_TRIGGER_CLICK, 3, "/input/trigger/click"},
    {XR_ACTION_THUMBSTICK, 3, "/input/thumbstick"},
    {XR_ACTION_STICK_CLICK, 3, "/input/thumbstick/click"},
    {XR_ACTION_MENU_CLICK, 3, "/input/menu/click"},
    // 24
    {XR_ACTION_GRIP_POSE, 3, "/input/grip/pose"},
    {XR_ACTION_AIM_POSE, 3, "/input/aim/pose"},
    {XR_ACTION_TRIGGER, 3, "/input/trigger/value"},
    {XR_ACTION_TRIGGER_CLICK, 3, "/input/trigger/click"},
    {XR_ACTION_TRIGGER_TOUCH, 3, "/input/trigger/touch"},
    {XR_ACTION_SQUEEZE, 3, "/input/squeeze/value"},
    {XR_ACTION_SQUEEZE_CLICK, 3, "/input/squeeze/click"},
    {XR_ACTION_THUMBSTICK, 3, "/input/thumbstick"},
    {XR_ACTION_STICK_CLICK, 3, "/input/thumbstick/click"},
    {XR_ACTION_STICK_TOUCH, 3, "/input/thumbstick/touch"},
    {XR_ACTION_PRIMARY_CLICK, 1, "/input/x/click"},
    {XR_ACTION_PRIMARY_CLICK, 2, "/input/a/click"},
    {XR_ACTION_PRIMARY_TOUCH, 1, "/input/x/touch"},
    {XR_ACTION_PRIMARY_TOUCH, 2, "/input/a/touch"},
    {XR_ACTION_SECONDARY_CLICK, 1, "/input/y/click"},
    {XR_ACTION_SECONDARY_CLICK, 2, "/input/b/click"},
    {XR_ACTION_SECONDARY_TOUCH, 1, "/input/y/touch"},
    {XR_ACTION_SECONDARY_TOUCH, 2, "/input/b/touch"},
    {XR_ACTION_MENU_CLICK, 1, "/input/menu/click"},
    {XR_ACTION_HAPTIC, 3, "/output/haptic"},
    // 25
    {XR_ACTION_GRIP_POSE, 3, "/input/grip/pose"},
    {XR_ACTION_AIM_POSE, 3, "/input/aim/pose"},
    {XR_ACTION_TRIGGER, 3, "/input/pinch_ext/value"},
    {XR_ACTION_SQUEEZE, 3, "/input/grasp_ext/value"},
    {XR_ACTION_PINCH_READY, 3, "/input/pinch_ext/ready_ext"},
    // 26
    {XR_ACTION_GRIP_POSE, 3, "/input/grip/pose"},
    {XR_ACTION_AIM_POSE, 3, "/input/aim/pose"},
    {XR_ACTION_TRIGGER, 3, "/input/trigger/value"},
    {XR_ACTION_TRIGGER_TOUCH, 3, "/input/trigger/touch"},
    {XR_ACTION_SQUEEZE, 3, "/input/squeeze/value"},
    {XR_ACTION_THUMBSTICK, 3, "/input/thumbstick"},
    {XR_ACTION_STICK_CLICK, 3, "/input/thumbstick/click"},
    {XR_ACTION_STICK_TOUCH, 3, "/input/thumbstick/touch"},
    {XR_ACTION_PRIMARY_CLICK, 1, "/input/x/click"},
    {XR_ACTION_PRIMARY_CLICK, 2, "/input/a/click"},
    {XR_ACTION_PRIMARY_TOUCH, 1, "/input/x/touch"},
    {XR_ACTION_PRIMARY_TOUCH, 2, "/input/a/touch"},
    {XR_ACTION_SECONDARY_CLICK, 1, "/input/y/click"},
    {XR_ACTION_SECONDARY_CLICK, 2, "/input/b/click"},
    {XR_ACTION_SECONDARY_TOUCH, 1, "/input/y/touch"},
    {XR_ACTION_SECONDARY_TOUCH, 2, "/input/b/touch"},
    {XR_ACTION_MENU_CLICK, 1, "/input/menu/click"},
    {XR_ACTION_HAPTIC, 3, "/output/haptic"},
    // 27
    {XR_ACTION_GRIP_POSE, 3, "/input/grip/pose"},
    {XR_ACTION_AIM_POSE, 3, "/input/aim/pose"},
    {XR_ACTION_TRIGGER, 3, "/input/trigger/value"},
    {XR_ACTION_TRIGGER_TOUCH, 3, "/input/trigger/touch"},
    {XR_ACTION_SQUEEZE_CLICK, 3, "/input/squeeze/click"},
    {XR_ACTION_THUMBSTICK, 3, "/input/thumbstick"},
    {XR_ACTION_STICK_CLICK, 3, "/input/thumbstick/click"},
    {XR_ACTION_STICK_TOUCH, 3, "/input/thumbstick/touch"},
    {XR_ACTION_PRIMARY_CLICK, 1, "/input/x/click"},
    {XR_ACTION_PRIMARY_CLICK, 2, "/input/a/click"},
    {XR_ACTION_PRIMARY_TOUCH, 1, "/input/x/touch"},
    {XR_ACTION_PRIMARY_TOUCH, 2, "/input/a/touch"},
    {XR_ACTION_SECONDARY_CLICK, 1, "/input/y/click"},
    {XR_ACTION_SECONDARY_CLICK, 2, "/input/b/click"},
    {XR_ACTION_SECONDARY_TOUCH, 1, "/input/y/touch"},
    {XR_ACTION_SECONDARY_TOUCH, 2, "/input/b/touch"},
    {XR_ACTION_MENU_CLICK, 1, "/input/menu/click"},
    {XR_ACTION_HAPTIC, 3, "/output/haptic"},
    // 28
    {XR_ACTION_GRIP_POSE, 3, "/input/grip/pose"},
    {XR_ACTION_AIM_POSE, 3, "/input/aim/pose"},
    {XR_ACTION_TRIGGER, 3, "/input/trigger/value"},
    {XR_ACTION_TRIGGER_TOUCH, 3, "/input/trigger/touch"},
    {XR_ACTION_SQUEEZE_CLICK, 3, "/input/squeeze/click"},
    {XR_ACTION_SQUEEZE_TOUCH, 3, "/input/squeeze/touch"},
    {XR_ACTION_THUMBSTICK, 3, "/input/thumbstick"},
    {XR_ACTION_STICK_CLICK, 3, "/input/thumbstick/click"},
    {XR_ACTION_STICK_TOUCH, 3, "/input/thumbstick/touch"},
    {XR_ACTION_PRIMARY_CLICK, 3, "/input/a/click"},
    {XR_ACTION_PRIMARY_TOUCH, 3, "/input/a/touch"},
    {XR_ACTION_SECONDARY_CLICK, 3, "/input/b/click"},
    {XR_ACTION_SECONDARY_TOUCH, 3, "/input/b/touch"},
    {XR_ACTION_MENU_CLICK, 1, "/input/menu/click"},
    {XR_ACTION_HAPTIC, 3, "/output/haptic"},
    // 29
    {XR_ACTION_GRIP_POSE, 3, "/input/grip/pose"},
    {XR_ACTION_AIM_POSE, 3, "/input/aim/pose"},
    {XR_ACTION_TRIGGER, 3, "/input/trigger/value"},
    {XR_ACTION_SQUEEZE, 3, "/input/squeeze/value"},
    {XR_ACTION_THUMBSTICK, 3, "/input/thumbstick"},
    {XR_ACTION_STICK_CLICK, 3, "/input/thumbstick/click"},
    {XR_ACTION_HAPTIC, 3, "/output/haptic"},
};

// Static description of one action, shared by creation and reading. xr_input_setup takes the name
// and type from it, while xr_profile_masks and xr_input_sync take the bits that the action
// contributes to a hand's state.
struct XrActionInfo {
    // Passed to the runtime as both the action name and the localized one. OpenXR wants action
    // names in lower case without spaces and unique within their set, so a new row needs a name of
    // its own.
    const char *name;
    // Decides which getter may read the action: OpenXR answers a getter of another type with a
    // type mismatch error, which the read helpers here would turn into a plain zero.
    XrActionType type;
    // XR_BUTTON_ bit this action can set, or 0 when it is not a button. Float, vector, pose and
    // haptic rows carry 0.
    u32 button;
    // XR_ANALOG_ bit this action stands for, or 0. Just the two float and two vector rows have
    // one.
    u32 analog;
};

// Indexed directly by the XR_ACTION_ values, so the rows must stay in the order of that
// enumeration: a row out of place would create an action under the wrong name and type and report
// the wrong bit. A press and its analog source are separate rows; for instance "trigger" holds
// XR_ANALOG_TRIGGER and "trigger_click" holds XR_BUTTON_TRIGGER, and xr_profile_masks joins them
// again.
static const XrActionInfo k_actions[XR_ACTION_COUNT] = {
    {"grip_pose", XR_ACTION_TYPE_POSE_INPUT, 0, 0},
    {"aim_pose", XR_ACTION_TYPE_POSE_INPUT, 0, 0},
    {"trigger", XR_ACTION_TYPE_FLOAT_INPUT, 0, XR_ANALOG_TRIGGER},
    {"trigger_click", XR_ACTION_TYPE_BOOLEAN_INPUT, XR_BUTTON_TRIGGER, 0},
    {"trigger_touch", XR_ACTION_TYPE_BOOLEAN_INPUT, XR_BUTTON_TRIGGER_TOUCH, 0},
    {"squeeze", XR_ACTION_TYPE_FLOAT_INPUT, 0, XR_ANALOG_SQUEEZE},
    {"squeeze_click", XR_ACTION_TYPE_BOOLEAN_INPUT, XR_BUTTON_SQUEEZE, 0},
    {"squeeze_touch", XR_ACTION_TYPE_BOOLEAN_INPUT, XR_BUTTON_SQUEEZE_TOUCH, 0},
    {"thumbstick", XR_ACTION_TYPE_VECTOR2F_INPUT, 0, XR_ANALOG_THUMBSTICK},
    {"stick_click", XR_ACTION_TYPE_BOOLEAN_INPUT, XR_BUTTON_STICK, 0},
    {"stick_touch", XR_ACTION_TYPE_BOOLEAN_INPUT, XR_BUTTON_STICK_TOUCH, 0},
    {"trackpad", XR_ACTION_TYPE_VECTOR2F_INPUT, 0, XR_ANALOG_TRACKPAD},
    {"pad_click", XR_ACTION_TYPE_BOOLEAN_INPUT, XR_BUTTON_PAD, 0},
    {"pad_touch", XR_ACTION_TYPE_BOOLEAN_INPUT, XR_BUTTON_PAD_TOUCH, 0},
    {"primary_click", XR_ACTION_TYPE_BOOLEAN_INPUT, XR_BUTTON_PRIMARY, 0},
    {"primary_touch", XR_ACTION_TYPE_BOOLEAN_INPUT, XR_BUTTON_PRIMARY_TOUCH, 0},
    {"secondary_click", XR_ACTION_TYPE_BOOLEAN_INPUT, XR_BUTTON_SECONDARY, 0},
    {"secondary_touch", XR_ACTION_TYPE_BOOLEAN_INPUT, XR_BUTTON_SECONDARY_TOUCH, 0},
    {"thumbrest_touch", XR_ACTION_TYPE_BOOLEAN_INPUT, XR_BUTTON_THUMBREST_TOUCH, 0},
    {"menu_click", XR_ACTION_TYPE_BOOLEAN_INPUT, XR_BUTTON_MENU, 0},
    {"pinch_ready", XR_ACTION_TYPE_BOOLEAN_INPUT, XR_BUTTON_PINCH_READY, 0},
    {"haptic", XR_ACTION_TYPE_VIBRATION_OUTPUT, 0, 0},
};

// The position is the hand index used across the input code: 0 is left and 1 is right. It also
// matches the hands mask of a binding row, where 1u << 0 is the left bit, 1u << 1 the right bit,
// and 3 means both.
static const char *const k_hand_paths[2] = {"/user/hand/left", "/user/hand/right"};

// Bounds the stack array in suggest_row, which has room for two hands. The longest runs in the
// profile table have 20 bindings, and a binding gives at most one suggestion per hand, so the
// present rows stay well below it.
#define XR_MAX_SUGGESTIONS_PER_HAND 64u
// Size of the path buffers, terminator included. suggest_row formats binding paths into one, and
// profile_row has the runtime write a profile path into another and rejects a length beyond this
// size.
#define XR_PATH_TEXT 256u

// Puts both hands back to "nothing held, no profile". The forced_down and forced_up masks live in
// XrState and not in the hand, so they survive a reset.
static void reset_hands(XrState *xr)
{
    for (XrHandState &h : xr->hands) {
        h = XrHandState{};
        // Zero would not do here, because row 0 is a real profile. With 0 left in place,
        // query_profiles would take a hand that reports row 0 as unchanged and leave its button
        // and analog masks empty.
        h.profile_index = -1;
    }
}

// Turns path text into the runtime's handle, which is valid for this instance. A failure is
// reported here and comes back as XR_NULL_PATH, so a caller needs to test the result but not
// report it again.
XrPath xr_string_to_path(XrState *xr, const char *text)
{
    XrPath path = XR_NULL_PATH;
    XrResult r = xr->fn.xrStringToPath(xr->instance, text, &path);
    if (XR_FAILED(r)) {
        xr_report_result(xr, "xrStringToPath", r);
        return XR_NULL_PATH;
    }
    return path;
}

// Exact, case-sensitive search of the extensions that were enabled on the instance. An empty list
// gives false, which leaves just the core profiles for row_suggested to accept.
static bool extension_enabled(XrState *xr, const char *name)
{
    for (u32 i = 0; i < xr->enabled_extension_count; i++) {
        if (strcmp(xr->enabled_extensions[i], name) == 0) return true;
    }
    return false;
}

// Decides whether a profile may be suggested on this instance, from the API version and the
// enabled extensions. The tests run in order: a superseded row is dropped first, then core support
// is accepted, and the extension is the last resort.
static bool row_suggested(XrState *xr, const XrProfileRow &row)
{
    // Signed, so that it compares properly with core_minor, where -1 marks a profile that is in no
    // core version. As an unsigned value, -1 would turn into a huge number.
    i32 minor = (i32)XR_VERSION_MINOR(xr->api_version);
    // A row gives way once its replacement is core in the running version. Row 14 names row 16,
    // whose core_minor is 1: under 1.1 row 14 is dropped even if its extension is enabled, while
    // under 1.0 the test 1 <= 0 fails and row 14 goes on to the extension check.
    if (row.superseded_by >= 0) {
        i8 core = k_xr_profiles[row.superseded_by].core_minor;
        if (core >= 0 && core <= minor) return false;
    }
    // Core support needs no extension. Row 9 has core_minor 1, so under 1.1 it passes here, and
    // under 1.0 it depends on its extension being enabled.
    if (row.core_minor >= 0 && row.core_minor <= minor) return true;
    // A row with a null extension ends as false here, as row 16 does under 1.0. Rows may share an
    // extension: rows 21 to 23 name the same one, so enabling it admits the three of them.
    return row.extension && extension_enabled(xr, row.extension);
}

// Suggests one row's bindings; 1 when the runtime took them.
static i32 suggest_row(XrState *xr, const XrProfileRow &row)
{
    // Holds both hands' suggestions together, because OpenXR replaces a profile's earlier
    // suggestions on each call. Sending the left hand and then the right would leave just the
    // right hand bound.
    XrActionSuggestedBinding suggestions[2 * XR_MAX_SUGGESTIONS_PER_HAND];
    u32 n = 0;
    char text[XR_PATH_TEXT];
    for (u32 hand = 0; hand < 2; hand++) {
        u32 per_hand = 0;
        // Walks the row's run in k_xr_bindings. Row 5 starts at 40 with 19 bindings, so i goes
        // from 40 to 58; four of them are right-hand only and five left-hand only, which makes 15
        // suggestions for the left, 14 for the right and n = 29. A binding added to the table
        // therefore shifts first_binding of the rows after it.
        for (u32 i = row.first_binding; i < (u32)row.first_binding + row.binding_count; i++) {
            const XrBindingRow &b = k_xr_bindings[i];
            // Skips a binding that the other hand owns. With hands = 2, "/input/a/click" in row 5
            // fails for the left hand (2 & 1 is 0) and passes for the right (2 & 2). The count
            // test keeps n within the array.
            if (!(b.hands & (1u << hand)) || per_hand == XR_MAX_SUGGESTIONS_PER_HAND) continue;
            // Joins the user path and the component, for example "/user/hand/left" and
            // "/input/x/click" into "/user/hand/left/input/x/click". The components begin with a
            // slash, so none is added here.
            fmt_buf(text, sizeof text, "%%", k_hand_paths[hand], b.component);
            XrPath path = xr_string_to_path(xr, text);
            // One path that cannot be made costs just its own binding. Since n has not moved yet,
            // the array stays free of gaps.
            if (path == XR_NULL_PATH) continue;
            suggestions[n++] = {xr->actions[b.action], path};
            per_hand++;
        }
    }
    XrInteractionProfileSuggestedBinding info{XR_TYPE_INTERACTION_PROFILE_SUGGESTED_BINDING};
    info.interactionProfile = xr_string_to_path(xr, row.path);
    info.countSuggestedBindings = n;
    info.suggestedBindings = suggestions;
    // Without a handle for the profile itself there is nothing to attach the bindings to, so the
    // row counts as not taken. xr_string_to_path has already reported the cause.
    if (info.interactionProfile == XR_NULL_PATH) return 0;
    XrResult r = xr->fn.xrSuggestInteractionProfileBindings(xr->instance, &info);
    // The runtime judges the call as a whole: a single component path that it does not support for
    // this profile makes it refuse the entire row. The refusal is logged and the set-up goes on
    // with the next profile.
    if (XR_FAILED(r)) {
        JX_LOG_WARN("xr", "xr: bindings for % refused (%)", row.path, (i32)r);
        return 0;
    }
    return 1;
}

// Creates the action set, the actions and the suggested bindings, and returns 1 on success. The
// order matters: actions need the set and the hand paths, suggestions need the action handles, and
// OpenXR accepts suggestions only until the action sets are attached to a session, so this must
// run before xr_input_attach.
i32 xr_input_setup(XrState *xr)
{
    XrActionSetCreateInfo set{XR_TYPE_ACTION_SET_CREATE_INFO};
    // The set name is an identifier and must follow OpenXR's path rules, meaning lower case and no
    // spaces. The localized name is free text that a runtime may show to the user, hence the two
    // spellings.
    cstr_copy(set.actionSetName, "jx_input", sizeof set.actionSetName);
    cstr_copy(set.localizedActionSetName, "JX input", sizeof set.localizedActionSetName);
    XrResult r = xr->fn.xrCreateActionSet(xr->instance, &set, &xr->action_set);
    // Success with a null handle is treated as a failure too and reported as
    // XR_ERROR_RUNTIME_FAILURE, since r itself would then hold a success code. The handle is
    // cleared because xr_input_attach and xr_input_sync take a null action_set to mean that there
    // is no input.
    if (XR_FAILED(r) || !xr->action_set) {
        xr->action_set = XR_NULL_HANDLE;
        xr_report_result(xr, "xrCreateActionSet", XR_FAILED(r) ? r : XR_ERROR_RUNTIME_FAILURE);
        return 0;
    }
    // Must come before the actions, whose subactionPaths point at this array. The same handles
    // later select the hand when states, spaces and profiles are queried.
    for (u32 hand = 0; hand < 2; hand++) xr->hand_paths[hand] = xr_string_to_path(xr, k_hand_paths[hand]);
    for (u32 i = 0; i < XR_ACTION_COUNT; i++) {
        XrActionCreateInfo ci{XR_TYPE_ACTION_CREATE_INFO};
        cstr_copy(ci.actionName, k_actions[i].name, sizeof ci.actionName);
        cstr_copy(ci.localizedActionName, k_actions[i].name, sizeof ci.localizedActionName);
        ci.actionType = k_actions[i].type;
        // One action serves both hands and is told apart by the subaction path. An action created
        // without these paths could not be read or located per hand, because OpenXR rejects a
        // subaction path that was not declared at creation.
        ci.countSubactionPaths = 2;
        ci.subactionPaths = xr->hand_paths;
        r = xr->fn.xrCreateAction(xr->action_set, &ci, &xr->actions[i]);
        if (XR_FAILED(r) || !xr->actions[i]) {
            xr_report_result(xr, "xrCreateAction", XR_FAILED(r) ? r : XR_ERROR_RUNTIME_FAILURE);
            return 0;
        }
    }
    u32 accepted = 0;
    // Refused or unavailable profiles do not fail the set-up. It returns 1 even when accepted is
    // 0, and the hands then simply have no bindings from here.
    for (const XrProfileRow &row : k_xr_profiles) {
        if (row_suggested(xr, row)) accepted += (u32)suggest_row(xr, row);
    }
    JX_LOG_INFO("xr", "xr: input bindings suggested for % interaction profiles", accepted);
    // Gives query_profiles its starting point: with profile_index at -1, the first real profile
    // found counts as a change.
    reset_hands(xr);
    return 1;
}

// Binds the action set to the current session and creates a grip and an aim space for both hands.
// It needs xr_input_setup to have run and a live session, and it is called once per session,
// because OpenXR refuses a second attachment.
i32 xr_input_attach(XrState *xr)
{
    // Having no action set counts as success, so a session can run without input. xr_input_sync
    // makes the same test and then handles just the forced buttons.
    if (!xr->action_set) return 1;
    XrSessionActionSetsAttachInfo attach{XR_TYPE_SESSION_ACTION_SETS_ATTACH_INFO};
    attach.countActionSets = 1;
    attach.actionSets = &xr->action_set;
    XrResult r = xr->fn.xrAttachSessionActionSets(xr->session, &attach);
    if (XR_FAILED(r)) {
        xr_report_result(xr, "xrAttachSessionActionSets", r);
        return 0;
    }
    for (u32 hand = 0; hand < 2; hand++) {
        // Pointers to the two handles of this hand let one loop body create both. Index 0 is grip
        // and index 1 is aim, and the choice of action below must keep to that order.
        XrSpace *spaces[2] = {&xr->grip_spaces[hand], &xr->aim_spaces[hand]};
        for (u32 k = 0; k < 2; k++) {
            XrActionSpaceCreateInfo ci{XR_TYPE_ACTION_SPACE_CREATE_INFO};
            ci.action = xr->actions[k == 0 ? XR_ACTION_GRIP_POSE : XR_ACTION_AIM_POSE];
            ci.subactionPath = xr->hand_paths[hand];
            // The braces zero the rest of the structure, which leaves an all-zero quaternion that
            // is not a valid rotation. Setting w to 1 makes it the identity, so the space sits
            // exactly on the pose that the action reports.
            ci.poseInActionSpace.orientation.w = 1.0f;
            r = xr->fn.xrCreateActionSpace(xr->session, &ci, spaces[k]);
            // Clearing the handle keeps a failed creation from leaving a stray value that
            // xr_input_detach would try to destroy. Spaces made earlier in the loop stay in the
            // state, and xr_input_detach skips the null ones.
            if (XR_FAILED(r) || !*spaces[k]) {
                *spaces[k] = XR_NULL_HANDLE;
                xr_report_result(xr, "xrCreateActionSpace", XR_FAILED(r) ? r : XR_ERROR_RUNTIME_FAILURE);
                return 0;
            }
        }
    }
    // Asks the first sync to look up the profiles without waiting for something else to raise the
    // flag. Until that lookup the profile masks are empty and merge_buttons lets no action bit
    // through.
    xr->profile_changed = 1;
    return 1;
}

// Undoes the per-session part of xr_input_attach. The action set, the actions and the hand paths
// are left alone: they belong to the instance and can be attached to a later session without
// running xr_input_setup again.
void xr_input_detach(XrState *xr)
{
    for (u32 hand = 0; hand < 2; hand++) {
        if (xr->grip_spaces[hand]) xr->fn.xrDestroySpace(xr->grip_spaces[hand]);
        if (xr->aim_spaces[hand]) xr->fn.xrDestroySpace(xr->aim_spaces[hand]);
        // Null handles make a second call harmless and send xr_input_sync down its path without
        // input, as it tests grip_spaces[0].
        xr->grip_spaces[hand] = xr->aim_spaces[hand] = XR_NULL_HANDLE;
    }
    // Clears the held buttons along with the edges, so a press from the old session does not show
    // up as a release in the next one. It also forgets the profile, which the next session has to
    // look up afresh.
    reset_hands(xr);
}

// Works out which buttons and analog inputs a profile offers on one hand by collecting the bits of
// its bindings. It depends on the two tables alone, so it can be called without a session. Both
// outputs are written in every case and must not be null.
void xr_profile_masks(i32 row, u32 hand, u32 *buttons, u32 *analogs)
{
    u32 b = 0, a = 0;
    // Row -1, the value for "no profile", yields empty masks, as does a row past the table or a
    // hand other than 0 and 1.
    if (row >= 0 && row < (i32)XR_PROFILE_COUNT && hand < 2) {
        const XrProfileRow &p = k_xr_profiles[row];
        for (u32 i = p.first_binding; i < (u32)p.first_binding + p.binding_count; i++) {
            // Makes the masks differ between hands. In row 5 the menu binding has hands = 1, so
            // XR_BUTTON_MENU appears in the left mask and not in the right one.
            if (!(k_xr_bindings[i].hands & (1u << hand))) continue;
            b |= k_actions[k_xr_bindings[i].action].button;
            a |= k_actions[k_xr_bindings[i].action].analog;
        }
        // An analog trigger counts as a button as well, since xr_input_sync derives a press from
        // its value. Row 5 binds "trigger" but not "trigger_click"; without this step
        // merge_buttons would mask out the presses that held() finds. Squeeze works the same way.
        if (a & XR_ANALOG_TRIGGER) b |= XR_BUTTON_TRIGGER;
        if (a & XR_ANALOG_SQUEEZE) b |= XR_BUTTON_SQUEEZE;
        // The reverse step, for profiles that bind just the click. Row 2 has "squeeze_click" and
        // no "squeeze", and its analog mask still gains XR_ANALOG_SQUEEZE. After these four lines,
        // trigger and squeeze are each in both masks or in neither.
        if (b & XR_BUTTON_TRIGGER) a |= XR_ANALOG_TRIGGER;
        if (b & XR_BUTTON_SQUEEZE) a |= XR_ANALOG_SQUEEZE;
    }
    *buttons = b;
    *analogs = a;
}

// Finds the table row of the profile that the runtime currently uses for a hand, or -1. The
// runtime answers with a path handle, so the handle is turned back into text and compared with the
// table. The session must have its action sets attached, or the query fails and gives -1.
static i32 profile_row(XrState *xr, u32 hand)
{
    XrInteractionProfileState state{XR_TYPE_INTERACTION_PROFILE_STATE};
    XrResult r = xr->fn.xrGetCurrentInteractionProfile(xr->session, xr->hand_paths[hand], &state);
    // A null path with a success code is an ordinary answer: the hand has no active profile at the
    // moment, for example because no controller is connected.
    if (XR_FAILED(r) || state.interactionProfile == XR_NULL_PATH) return -1;
    char text[XR_PATH_TEXT];
    u32 length = 0;
    r = xr->fn.xrPathToString(xr->instance, state.interactionProfile, sizeof text, &length, text);
    // The length counts the terminator; anything else is not a path we know.
    if (XR_FAILED(r) || length == 0 || length > sizeof text || text[length - 1] != 0) return -1;
    // Row paths are unique, so the first match is the one. The result is an index into
    // k_xr_profiles and is what XrHandState keeps as profile_index.
    for (u32 i = 0; i < XR_PROFILE_COUNT; i++) {
        if (strcmp(text, k_xr_profiles[i].path) == 0) return (i32)i;
    }
    return -1;
}

// Brings the cached profile data of both hands up to date. Querying and comparing text on each
// sync would be wasteful, so xr_input_sync calls this just when profile_changed is set.
static void query_profiles(XrState *xr)
{
    xr->profile_changed = 0;
    for (u32 hand = 0; hand < 2; hand++) {
        XrHandState &h = xr->hands[hand];
        i32 row = profile_row(xr, hand);
        // An unchanged hand keeps its masks and logs nothing, so a change on one hand does not
        // produce a message for the other.
        if (row == h.profile_index) continue;
        h.profile_index = row;
        // Without a profile the masks go to zero, so merge_buttons drops the action bits and a
        // button still held is released on the same sync.
        if (row < 0) {
            h.profile_buttons = h.profile_analogs = h.profile_kind = 0;
        } else {
            h.profile_kind = k_xr_profiles[row].kind;
            // The hand index matters as well as the row, because left and right can have different
            // buttons under one profile.
            xr_profile_masks(row, hand, &h.profile_buttons, &h.profile_analogs);
        }
        JX_LOG_INFO("xr", "xr: % uses %", k_hand_paths[hand],
                    row < 0 ? "no interaction profile" : k_xr_profiles[row].path);
    }
}

// Builds the query that the three read helpers share. The subaction path narrows it to one hand;
// with a null path OpenXR would combine the state of both hands.
static XrActionStateGetInfo get_info(XrState *xr, u32 action, u32 hand)
{
    XrActionStateGetInfo info{XR_TYPE_ACTION_STATE_GET_INFO};
    info.action = xr->actions[action];
    info.subactionPath = xr->hand_paths[hand];
    return info;
}

// Current state of a boolean action for one hand, as 1 or 0. A failed call, an action without an
// active source and a button that is up give the same 0, so a profile that lacks the binding reads
// as not pressed.
static u32 read_bool(XrState *xr, u32 action, u32 hand)
{
    XrActionStateGetInfo info = get_info(xr, action, hand);
    XrActionStateBoolean s{XR_TYPE_ACTION_STATE_BOOLEAN};
    XrResult r = xr->fn.xrGetActionStateBoolean(xr->session, &info, &s);
    return XR_SUCCEEDED(r) && s.isActive && s.currentState ? 1u : 0u;
}

// Current value of a float action, or 0 when the call fails or nothing active is bound. Row 0
// binds "trigger" to a click path; OpenXR converts a boolean source to 0.0 or 1.0, so a press
// there reads as 1.0 and clears the press threshold.
static f32 read_float(XrState *xr, u32 action, u32 hand)
{
    XrActionStateGetInfo info = get_info(xr, action, hand);
    XrActionStateFloat s{XR_TYPE_ACTION_STATE_FLOAT};
    XrResult r = xr->fn.xrGetActionStateFloat(xr->session, &info, &s);
    // isActive has to be tested along with the result: an inactive action still returns success,
    // and a lost controller should read as released.
    return XR_SUCCEEDED(r) && s.isActive ? s.currentState : 0.0f;
}

// Both axes of a vector action, or the centre position when the call fails or the action is
// inactive. This keeps a stick from staying deflected after its controller goes away.
static XrVector2f read_vector(XrState *xr, u32 action, u32 hand)
{
    XrActionStateGetInfo info = get_info(xr, action, hand);
    XrActionStateVector2f s{XR_TYPE_ACTION_STATE_VECTOR2F};
    XrResult r = xr->fn.xrGetActionStateVector2f(xr->session, &info, &s);
    return XR_SUCCEEDED(r) && s.isActive ? s.currentState : XrVector2f{0.0f, 0.0f};
}

// Locates a grip or aim space in app_space at time t. It returns 1 and writes the pose on success;
// otherwise it returns 0 and leaves the pose untouched. The hand may then still hold an older
// pose, so readers must check grip_valid or aim_valid first.
static u32 locate_pose(XrState *xr, XrSpace space, XrTime t, XrPosef *pose)
{
    // Without both spaces there is nothing to relate, and OpenXR does not accept 0 as a time, so
    // the call is skipped.
    if (!space || !xr->app_space || t == 0) return 0;
    XrSpaceLocation at{XR_TYPE_SPACE_LOCATION};
    if (XR_FAILED(xr->fn.xrLocateSpace(space, xr->app_space, t, &at))) return 0;
    const XrSpaceLocationFlags both = XR_SPACE_LOCATION_ORIENTATION_VALID_BIT | XR_SPACE_LOCATION_POSITION_VALID_BIT;
    const XrQuaternionf &q = at.pose.orientation;
    // Both flags are required, because a call can succeed with just the orientation or just the
    // position valid. The all-zero quaternion is turned away as well: it is no rotation and would
    // divide by zero when normalised.
    if ((at.locationFlags & both) != both || (q.x == 0.0f && q.y == 0.0f && q.z == 0.0f && q.w == 0.0f)) return 0;
    *pose = at.pose;
    return 1;
}

// A value held past the press threshold stays pressed down to the release one.
static u32 held(u32 click, f32 value, u32 was_down)
{
    // The gap between the two limits keeps a value that wavers around one of them from producing a
    // stream of presses. From rest, 0.70 is not a press and 0.78 is; once down, 0.65 still holds
    // and 0.59 lets go. A click counts at once, whatever the value.
    return click || value >= (was_down ? 0.6f : 0.75f);
}

// Produces a hand's final button state and its edges from the bits read this sync. Call it once
// per hand and sync: it compares with h.buttons and then replaces it, so a second call with the
// same bits would wipe out the pressed and released edges.
static void merge_buttons(XrState *xr, u32 hand, u32 action_bits)
{
    XrHandState &h = xr->hands[hand];
    u32 prev = h.buttons;
    // The profile mask filters just the bits that came from actions. Forced bits are added after
    // it, so they work without a profile and for buttons that the controller does not have.
    u32 raw = (action_bits & h.profile_buttons) | xr->forced_down[hand];
    // Applied last, so forced_up wins when a bit is in both forced masks.
    h.buttons = raw & ~xr->forced_up[hand];
    // Edges are the bits that differ from the previous state. If buttons 1 and 2 were down (011)
    // and now 2 and 4 are (110), pressed is 100 and released is 001. Forced changes make edges
    // just as real ones do.
    h.pressed = h.buttons & ~prev;
    h.released = prev & ~h.buttons;
}

// Reads the input of both hands for one frame, with poses located at time t. The runtime is synced
// first, since OpenXR action states change only in xrSyncActions; then come the profile masks, the
// values, and the buttons built from both.
void xr_input_sync(XrState *xr, XrTime t)
{
    XR_ASSERT_MSG(xr->frame_phase == 0, "xrSyncActions runs outside xrBeginFrame/xrEndFrame (§5)");
    // grip_spaces[0] is the first handle made after attachment and is cleared on detach, so it
    // tells whether the session has its actions. Syncing a set that is not attached would be an
    // error.
    if (!xr->action_set || !xr->grip_spaces[0]) {
        // Passing no action bits leaves just the forced buttons. A button that was held before is
        // reported as released once, and forced input goes on working without a session's actions.
        for (u32 hand = 0; hand < 2; hand++) merge_buttons(xr, hand, 0);
        return;
    }
    // The null subaction path makes the set active for both hands at once.
    XrActiveActionSet active{xr->action_set, XR_NULL_PATH};
    XrActionsSyncInfo sync{XR_TYPE_ACTIONS_SYNC_INFO};
    sync.countActiveActionSets = 1;
    sync.activeActionSets = &active;
    XrResult r = xr->fn.xrSyncActions(xr->session, &sync);
    // A session without focus is not a failure: OpenXR returns the success code
    // XR_SESSION_NOT_FOCUSED and marks the actions inactive. The code then carries on, the reads
    // give zero, and held buttons are released.
    if (XR_FAILED(r)) {
        xr_report_result(xr, "xrSyncActions", r);
        return;
    }
    // Has to come before the loop, where profile_buttons decides which actions are read and which
    // bits merge_buttons keeps.
    if (xr->profile_changed) query_profiles(xr);
    for (u32 hand = 0; hand < 2; hand++) {
        XrHandState &h = xr->hands[hand];
        // Saved state for the two held() calls, which need to know whether the button was down. It
        // is the final state with forced bits included, so a trigger that was forced down is
        // judged by the lower release limit on the next sync.
        u32 prev = h.buttons;
        h.grip_valid = locate_pose(xr, xr->grip_spaces[hand], t, &h.grip_pose);
        h.aim_valid = locate_pose(xr, xr->aim_spaces[hand], t, &h.aim_pose);
        h.trigger = read_float(xr, XR_ACTION_TRIGGER, hand);
        h.squeeze = read_float(xr, XR_ACTION_SQUEEZE, hand);
        h.thumbstick = read_vector(xr, XR_ACTION_THUMBSTICK, hand);
        h.trackpad = read_vector(xr, XR_ACTION_TRACKPAD, hand);
        u32 bits = 0;
        // Combines the click binding with the analog value, so it does not matter which of them
        // the profile has. In row 5 the click action is unbound and reads 0, and the value alone
        // decides; at 0.8 the trigger goes down.
        if (held(read_bool(xr, XR_ACTION_TRIGGER_CLICK, hand), h.trigger, prev & XR_BUTTON_TRIGGER)) {
            bits |= XR_BUTTON_TRIGGER;
        }
        if (held(read_bool(xr, XR_ACTION_SQUEEZE_CLICK, hand), h.squeeze, prev & XR_BUTTON_SQUEEZE)) {
            bits |= XR_BUTTON_SQUEEZE;
        }
        // Covers the remaining buttons by their position in k_actions, from "trigger_touch" to
        // "pinch_ready". A new button action placed between these two is picked up without further
        // code, and one placed outside them is not.
        for (u32 a = XR_ACTION_TRIGGER_TOUCH; a <= XR_ACTION_PINCH_READY; a++) {
            u32 bit = k_actions[a].button;
            // The range also contains float and vector rows, which the boolean getter would
            // reject. "squeeze_click" is left out because held() has already taken it into account
            // above.
            if (k_actions[a].type != XR_ACTION_TYPE_BOOLEAN_INPUT || a == XR_ACTION_SQUEEZE_CLICK) continue;
            // Testing the mask first saves a runtime call for buttons that the current profile
            // does not have on this hand. For example, the thumbrest is not queried under row 6.
            if ((h.profile_buttons & bit) && read_bool(xr, a, hand)) bits |= bit;
        }
        // Comes last because it overwrites h.buttons and needs the complete set of bits; a bit
        // missing here would be reported as a release.
        merge_buttons(xr, hand, bits);
    }
}
