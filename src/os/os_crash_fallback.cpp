// Stand-in for the crash capture's dump-and-abort while no capture is linked: weak, so the
// real definition wins wherever it is linked in.
#include "os/os_crash_fallback.h"

#include "os/os_log.h"

#include <stdlib.h>

__attribute__((weak)) void os_crash_dump_and_abort(u64 thread_id)
{
    JX_LOG_ERROR("os", "os_crash_dump_and_abort: no crash capture in this build; aborting "
                       "(thread %)",
                 thread_id);
    abort();
}
