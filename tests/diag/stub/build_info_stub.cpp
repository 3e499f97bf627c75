#include "app/build_info.h"

// A build without a diagnostics endpoint, as the default build is.
const JxBuildInfo *jx_build_info(void)
{
    static const JxBuildInfo info = {"0.6.4.002", "Quorvane", "", "0000000000000000", 0x5176a1e0c0de2026ull, 1,
                                     "", ""};
    return &info;
}
