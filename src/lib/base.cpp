#include "lib/base.h"

#include "os/os_log.h"

// The report goes through the logger, so it reaches the console, the tail ring and the
// session log before the caller traps.
void jx_assert_report(const char *expr, const char *file, u32 line)
{
    os_log_assert(OS_LOG_ERROR, "assert triggered: %", fmt_args(expr).args(), file, line);
}
