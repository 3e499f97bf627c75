// The command line: every option checked, nothing guessed.
#include "hud_shot.h"

#include "lib/fmt.h"
#include "tool_usage.h"

#include <string.h>

// A whole decimal number of at most 9 digits.
static bool parse_u32(const char *s, u32 *out)
{
    u32 v = 0, n = 0;
    for (; s[n]; n++) {
        // The digit limit is tested before the multiply, so v never passes 999999999 and fits in
        // 32 bits; a tenth digit is refused instead of wrapping. A sign, a space or a leading "0x"
        // fails too, and *out is then left untouched.
        if (s[n] < '0' || s[n] > '9' || n >= 9) return false;
        v = v * 10 + (u32)(s[n] - '0');
    }
    *out = v;
    // An empty string skips the loop and is refused here, though *out has already been set to 0.
    return n > 0;
}

// The guided steps, the ones --coach-step takes: between none and ended in the guide's table.
static u32 guided_count(void) { return QV_COACH_STEP_ENDED - QV_COACH_STEP_WELCOME; }

// Here i counts from the welcome step, so it must stay below guided_count().
static const char *guided_at(u32 i) { return qv_coach_row((QvCoachStep)(QV_COACH_STEP_WELCOME + i)).name; }

static bool parse_step(const char *s, QvCoachStep *out)
{
    *out = qv_coach_step_named(s);
    // Both bounds are strict, so the two end markers are refused even when the lookup yields them.
    // *out is written either way.
    return *out > QV_COACH_STEP_NONE && *out < QV_COACH_STEP_ENDED;
}

static bool parse_size(const char *s, u32 *w, u32 *h)
{
    const char *x = strchr(s, 'x');
    // Nine characters and the terminator just fill left[10]; this test is what keeps the copy
    // below in bounds.
    if (!x || x - s > 9) return false;
    char left[10];
    memcpy(left, s, (size_t)(x - s));
    left[x - s] = 0;
    // The split is at the first 'x': "1920x1080" gives "1920" and "1080", while "1920x1080x2"
    // leaves "1080x2", which parse_u32 refuses. "x1080" fails on its empty left half.
    return parse_u32(left, w) && parse_u32(x + 1, h);
}

// On false, error holds the message and *o may be partly filled. page and out point into argv, so
// argv must outlive the options. A repeated option overwrites its earlier value.
bool shot_parse_args(int argc, char **argv, ShotOptions *o, char *error, u32 capacity)
{
    *o = ShotOptions{nullptr, 1, 1920, 1080, 1, 4, QV_COACH_STEP_NONE, nullptr, 0, 0, 0};
    for (int i = 1; i < argc; i++) {
        const char *opt = argv[i];
        if (!strcmp(opt, "--help") || !strcmp(opt, "-h")) {
            // Help ends the parse at once and skips the required options: "--help --bogus"
            // succeeds, but "--bogus --help" fails on the first word.
            o->help = 1;
            return true;
        }
        if (!strcmp(opt, "--check")) {
            o->check = 1;
            continue;
        }
        if (!strcmp(opt, "--sweep")) {
            o->sweep = 1;
            continue;
        }
        if (!strcmp(opt, "--walk")) {
            o->walk = 1;
            continue;
        }
        // A new option with a value needs an entry here and a branch below, since the last else
        // treats whatever is left as --out. Testing this first also reports a misspelt final
        // option as unknown, not as lacking a value.
        bool known = !strcmp(opt, "--page") || !strcmp(opt, "--case") || !strcmp(opt, "--size") ||
                     !strcmp(opt, "--text-size") || !strcmp(opt, "--frames") || !strcmp(opt, "--coach-step") || !strcmp(opt, "--out");
        if (!known) {
            fmt_buf(error, capacity, "unknown option '%'", opt);
            return false;
        }
        if (i + 1 >= argc) {
            fmt_buf(error, capacity, "% needs a value", opt);
            return false;
        }
        // The next argument is taken whatever it looks like, so "--case --check" fails as a bad
        // case number.
        const char *v = argv[++i];
        u32 n = 0;
        if (!strcmp(opt, "--page")) {
            if (!shot_find_page(v)) {
                fmt_buf(error, capacity, "unknown page '%' (pages: %)", v, shot_page_names());
                return false;
            }
            o->page = v;
        } else if (!strcmp(opt, "--case")) {
            if (!parse_u32(v, &n) || n > 5) {
                fmt_buf(error, capacity, "--case takes a case file 0..5, not '%'", v);
                return false;
            }
            o->case_file = n;
        } else if (!strcmp(opt, "--size")) {
            u32 w = 0, h = 0;
            // Both sides go through locals, so a refused size leaves the width and height in *o
            // unchanged.
            if (!parse_size(v, &w, &h) || w < 320 || w > 7680 || h < 320 || h > 7680) {
                fmt_buf(error, capacity, "--size takes WxH with each side 320..7680, not '%'", v);
                return false;
            }
            o->width = w;
            o->height = h;
        } else if (!strcmp(opt, "--text-size")) {
            if (!parse_u32(v, &n) || n > 3) {
                fmt_buf(error, capacity, "--text-size takes 0..3, not '%'", v);
                return false;
            }
            o->text_size = n;
        } else if (!strcmp(opt, "--frames")) {
            if (!parse_u32(v, &n) || n < 1 || n > 1000) {
                fmt_buf(error, capacity, "--frames takes 1..1000, not '%'", v);
                return false;
            }
            o->frames = n;
        } else if (!strcmp(opt, "--coach-step")) {
            if (!parse_step(v, &o->coach_step)) {
                char steps[256] = "";
                for (u32 k = 0; k < guided_count(); k++) {
                    // strncat's limit excludes the terminator, hence the - 1. Once steps is full
                    // the limit is 0 and the list is simply cut short.
                    if (k) strncat(steps, ", ", sizeof steps - strlen(steps) - 1);
                    strncat(steps, guided_at(k), sizeof steps - strlen(steps) - 1);
                }
                fmt_buf(error, capacity, "--coach-step takes a guided step, not '%' (steps: %)", v, steps);
                return false;
            }
        } else {
            if (!v[0]) {
                fmt_buf(error, capacity, "--out needs a file name");
                return false;
            }
            o->out = v;
        }
    }
    if (o->sweep || o->walk) return true; // --walk --out FOLDER: pictures at --size and --text-size
    // Checked only after the loop, so options may come in any order; with both missing, the page
    // is reported first.
    if (!o->page) {
        fmt_buf(error, capacity, "--page NAME is required (pages: %)", shot_page_names());
        return false;
    }
    if (!o->out) {
        fmt_buf(error, capacity, "--out FILE is required");
        return false;
    }
    return true;
}

void shot_print_usage(FILE *f)
{
    // The defaults are written out by hand and must follow the initializer in shot_parse_args.
    // This is a format string, so a literal percent sign would have to be doubled.
    fprintf(f, "usage: hud-shot --page NAME [--case N] [--size WxH] [--text-size I] [--frames N] [--coach-step S]\n"
               "                [--check] --out FILE\n"
               "       hud-shot --sweep\n"
               "       hud-shot --walk\n"
               "       hud-shot --help\n"
               "  --page NAME      the page to draw (required)\n"
               "  --case N         the case file the game opens, 0..5 (default: 1)\n"
               "  --size WxH       the picture's size, each side 320..7680 (default: 1920x1080)\n"
               "  --text-size I    the HUD's text size step, 0..3 (default: 1)\n"
               "  --frames N       frames run before the picture is read, 1..1000 (default: 4)\n"
               "  --coach-step S   the guide's card at step S (a guide step's name) over the page, as the\n"
               "                   sweep does\n"
               "  --check          hold the last frame's layout to the layout rules (exit 3 on a fault)\n"
               "  --out FILE       the PNG to write (required)\n"
               "  --sweep          the layout check over every page and guide step at 1280x720 and\n"
               "                   1920x1080 (text sizes 1 and 3), 960x540, 1024x768, 960x1280 (3) and\n"
               "                   1080x1920 (1 and 3); draws nothing (exit 3 on a fault)\n"
               "  --walk           the guided first shift played from the title to the results as its\n"
               "                   cards ask, every frame checked, at the sweep's sizes (exit 3 on a fault)\n"
               "  --help, -h       print this text\n");
    tool_print_names(f, "pages", shot_page_count(), [](u32 i) { return shot_page_at(i)->name; });
    // The same pair of functions builds the --coach-step error, so both list the same names.
    tool_print_names(f, "guide steps", guided_count(), guided_at);
}
