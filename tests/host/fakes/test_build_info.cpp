// The build settings of the demo that talks to an in-test diagnostics site: the site's address
// from JX_TEST_API_BASE_URL (read once) and a fixed test key. Linked in place of the build's.
#include "app/build_info.h"
#include "fakes.h"

#include "os/os_env.h"

static char g_base_url[256];
static JxBuildInfo g_info = {
    .version = "0.1.0-test",
    .title = "Quorvane",
    .bundle_id = "",
    .build_hash = "unknown",
    .default_project_hash = 0x1234,
    .xr_declared = 1,
    .api_base_url = g_base_url,
    .api_key = FAKE_API_KEY,
};

const JxBuildInfo *jx_build_info(void)
{
    static const bool read = os_getenv("JX_TEST_API_BASE_URL", g_base_url, sizeof g_base_url) || true;
    (void)read;
    return &g_info;
}
