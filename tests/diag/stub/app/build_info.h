// The build's fixed values, as the app provides them; this copy stands in for tests while the
// app's own target is not part of the tree.
#pragma once

#include "lib/base.h"

struct JxBuildInfo {
    const char *version;
    const char *title;
    const char *bundle_id;
    const char *build_hash;
    u64 default_project_hash;
    u32 xr_declared;
    const char *api_base_url;
    const char *api_key;
};

const JxBuildInfo *jx_build_info(void);
