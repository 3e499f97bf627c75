#include "entrypoint/jx_services.h"

// The services are not linked yet: nothing starts, so nothing is pumped or sent.
void jx_services_start(const char *key, const JxBuildInfo *build)
{
    (void)key;
    (void)build;
}

void jx_services_pump(void)
{
}

void jx_services_shutdown(u32 exit_code)
{
    (void)exit_code;
}
