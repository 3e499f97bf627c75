#include "lib/base.h"

#include <stdio.h>

// Until the logger carries it, an assertion goes straight to standard error.
void jx_assert_report(const char *expr, const char *file, u32 line)
{
    fprintf(stderr, "assert triggered: %s (%s:%u)\n", expr, file, line);
    fflush(stderr);
}
