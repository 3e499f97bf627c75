#include "cook_progress.h"

#include <stdio.h>

static void write_line(CookProgress *p, u32 at, const char *what)
{
    p->shown = at;
    if (!p->path) return;
    char tmp[1100];
    if (snprintf(tmp, sizeof tmp, "%s.tmp", p->path) >= (int)sizeof tmp) return;
    FILE *f = fopen(tmp, "w");
    if (!f) return; // only a display: the cook goes on without it
    bool ok = fprintf(f, "%u 1000 %s\n", at, what) > 0;
    if (fclose(f) != 0 || !ok || rename(tmp, p->path) != 0) remove(tmp);
}

void cook_progress_begin(CookProgress *p, const char *path)
{
    *p = CookProgress{path, 0, 0, 0};
    write_line(p, 0, "starting");
}

void cook_progress_part(CookProgress *p, u32 to)
{
    p->part_from = p->part_to;
    p->part_to = to > 1000 ? 1000 : to;
}

void cook_progress_at(CookProgress *p, u32 done, u32 count, const char *what)
{
    if (done > count) done = count;
    u32 span = p->part_to - p->part_from;
    u32 at = p->part_from + (count ? (u32)((u64)span * done / count) : span);
    // A few hundred items and modules: a line per thousandth at most.
    if (at == p->shown && at != 1000) return;
    write_line(p, at, what);
}
