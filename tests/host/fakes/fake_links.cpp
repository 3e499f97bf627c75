// The asset system's start-up calls as the host makes them, counted.
#include "engine/assets/asset_types.h"
#include "engine/assets/assets.h"
#include "fakes.h"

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
