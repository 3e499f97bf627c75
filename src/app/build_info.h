// build_info.h: the values fixed when the program is built (versions, the game's names, the
// build hash, the default project hash, the XR declaration, the diagnostics API endpoint and
// key). They come from the build configuration; the API key and base address are empty
// unless the build is given them, and must never be logged or shown.
#pragma once

#include "lib/base.h"

struct JxBuildInfo {
    const char *version;      // engine version text
    const char *title;        // game title; may be empty
    const char *bundle_id;    // may be empty
    const char *build_hash;   // source revision the build was made from; "unknown" without one
    u64 default_project_hash; // what a project hash of 0 stands for
    u32 xr_declared;          // 1: the project does not declare XR; 2: it does
    const char *api_base_url; // diagnostics API base address; empty: no uploads
    const char *api_key;      // bearer key for that API; empty: no uploads. A secret.
};

// The build's record; never null, every text NUL-terminated (possibly empty).
const JxBuildInfo *jx_build_info(void);
