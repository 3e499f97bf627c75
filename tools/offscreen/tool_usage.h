// tool_usage.h: the named-choice list at the end of a development tool's usage text, wrapped
// at 96 columns and never cut, however many names the tool's table holds.
#pragma once

#include "lib/base.h"

#include <stdio.h>
#include <string.h>

// "heading: a, b, c" over as many lines as it takes; name_at(i) for i < count.
inline void tool_print_names(FILE *f, const char *heading, u32 count, const char *(*name_at)(u32 i))
{
    fprintf(f, "%s:", heading);
    u32 column = (u32)strlen(heading) + 1;
    for (u32 i = 0; i < count; i++) {
        const char *name = name_at(i);
        const u32 len = (u32)strlen(name);
        if (column + len + 2 > 96) {
            fprintf(f, "\n ");
            column = 1;
        }
        fprintf(f, " %s%s", name, i + 1 < count ? "," : "");
        column += len + 2;
    }
    fprintf(f, "\n");
}
