// xr_openxr_ext.h: what the installed OpenXR headers (1.0.20) lack: newer extension names,
// the 1.1 core LOCAL_FLOOR space and the few records the layer chains. Values are the
// registry's; names carry a JX_ prefix so a newer header never clashes.
#pragma once

#include "engine/xr/xr.h"

#define JX_XR_EXT_LOCAL_FLOOR_NAME "XR_EXT_local_floor"
#define JX_XR_EXT_HAND_TRACKING_DATA_SOURCE_NAME "XR_EXT_hand_tracking_data_source"
#define JX_XR_EXT_FRAME_SYNTHESIS_NAME "XR_EXT_frame_synthesis"

enum : u32 {
    JX_XR_REFERENCE_SPACE_TYPE_LOCAL_FLOOR = 1000426000,
    JX_XR_TYPE_HAND_TRACKING_DATA_SOURCE_INFO_EXT = 1000428000,
    JX_XR_TYPE_HAND_TRACKING_DATA_SOURCE_STATE_EXT = 1000428001,
    JX_XR_HAND_TRACKING_DATA_SOURCE_UNOBSTRUCTED_EXT = 1,
    JX_XR_HAND_TRACKING_DATA_SOURCE_CONTROLLER_EXT = 2,
    JX_XR_TYPE_FRAME_SYNTHESIS_CONFIG_VIEW_EXT = 1000211001,
};

// Chained to an XrViewConfigurationView: the recommended motion-vector image size.
struct JxXrFrameSynthesisConfigView {
    XrStructureType type;
    void *next;
    u32 recommended_motion_vector_width;
    u32 recommended_motion_vector_height;
};

typedef u32 JxXrHandTrackingDataSource;

// Chained to XrHandTrackerCreateInfoEXT: the sources the hand may be driven by.
struct JxXrHandTrackingDataSourceInfo {
    XrStructureType type;
    const void *next;
    u32 requested_data_source_count;
    JxXrHandTrackingDataSource *requested_data_sources;
};

// Chained to XrHandJointLocationsEXT: what drove the hand this time.
struct JxXrHandTrackingDataSourceState {
    XrStructureType type;
    void *next;
    XrBool32 is_active;
    JxXrHandTrackingDataSource data_source;
};
