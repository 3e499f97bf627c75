// The asset system's start-up calls as the host makes them, counted; and the fakes' settings
// from the environment.
#include "engine/assets/asset_types.h"
#include "engine/assets/assets.h"
#include "fakes.h"

#include "os/os_env.h"

#include <stdlib.h>
#include <string.h>

static FakeAssets g_assets;

FakeAssets *fake_assets(void)
{
    return &g_assets;
}

void jx_register_engine_types(void)
{
    g_assets.types_registered += 1;
}

void asset_loaders_init(void)
{
    g_assets.loaders_init += 1;
}

void asset_loaders_shutdown(void)
{
    g_assets.loaders_shutdown += 1;
}

void fakes_configure_from_env(void)
{
    char v[32];
    if (os_getenv("JX_FAKE_XR", v, sizeof v)) {
        if (strcmp(v, "session-fail") == 0) fake_xr()->session_fails = 1;
        else if (strcmp(v, "run") != 0) fake_xr()->fail_reason = atoi(v);
    }
}
