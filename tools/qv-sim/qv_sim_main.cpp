// qv-sim: plays the game's rules headless, for development and checks.
//   qv-sim --case N --seed S --dump-setup     prints the world a case file starts from
#include "weather/rules/qv_casefile.h"
#include "weather/rules/qv_goals.h"
#include "weather/rules/qv_scenario.h"
#include "weather/rules/qv_world.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

struct Options {
    u32 scenario;
    u32 seed;
    bool dump_setup;
};

static void usage(FILE *f)
{
    fprintf(f,
            "usage: qv-sim --case N [--seed S] --dump-setup\n"
            "  --case N        case file 0..5\n"
            "  --seed S        conditions seed (0 = standard conditions)\n"
            "  --dump-setup    print the world the case file starts from\n");
}

// Parses a whole decimal number no larger than max; false for anything else.
static bool parse_u32(const char *s, u32 max, u32 *out)
{
    if (!s || !*s || *s == '-' || *s == '+') return false;
    errno = 0;
    char *end = nullptr;
    unsigned long long v = strtoull(s, &end, 10);
    if (errno != 0 || *end != 0 || v > max) return false;
    *out = (u32)v;
    return true;
}

static bool parse_args(int argc, char **argv, Options *o)
{
    bool have_case = false;
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        const char *next = i + 1 < argc ? argv[i + 1] : nullptr;
        if (strcmp(a, "--case") == 0) {
            if (!parse_u32(next, 5, &o->scenario)) {
                fprintf(stderr, "qv-sim: --case needs a case file 0..5\n");
                return false;
            }
            have_case = true;
            i++;
        } else if (strcmp(a, "--seed") == 0) {
            if (!parse_u32(next, 0xFFFFFFFFu, &o->seed)) {
                fprintf(stderr, "qv-sim: --seed needs a number 0..4294967295\n");
                return false;
            }
            i++;
        } else if (strcmp(a, "--dump-setup") == 0) {
            o->dump_setup = true;
        } else if (strcmp(a, "--help") == 0 || strcmp(a, "-h") == 0) {
            usage(stdout);
            exit(0);
        } else {
            fprintf(stderr, "qv-sim: unknown argument '%s'\n", a);
            return false;
        }
    }
    if (!have_case) {
        fprintf(stderr, "qv-sim: --case is required\n");
        return false;
    }
    if (!o->dump_setup) {
        fprintf(stderr, "qv-sim: nothing to do (try --dump-setup)\n");
        return false;
    }
    return true;
}

static const char *event_name(i32 kind)
{
    switch (kind) {
    case QV_EV_CLOUD: return "cloud";
    case QV_EV_WIND: return "wind";
    case QV_EV_EMBER: return "ember";
    case QV_EV_BULLETIN: return "bulletin";
    case QV_EV_SURGE: return "surge";
    default: return "unknown";
    }
}

static void dump_setup(const QvWorld *w)
{
    QvCaseFile cf;
    qv_case_file_info(&cf, w->scenario);
    printf("case file %u \"%s\" \"%s\" seed %u flip %u map %u\n", w->scenario, cf.code, cf.title,
           w->seed, w->flip, w->map_kind);
    printf("settings: ip %d gauge %.3f wind (%.4f, %.4f) rain_rate %.2f temperature %.1f drying %.3f "
           "town_fire_rate %.4f upwind_spread %.2f spread_rate %.2f flood_level %.0f\n",
           w->ip_budget, (double)w->gauge, (double)w->wind_x, (double)w->wind_y, (double)w->rain_rate,
           (double)w->base_temperature, (double)w->drying, (double)w->town_fire_rate,
           (double)w->upwind_spread, (double)w->spread_rate, (double)w->flood_level);
    printf("goals %u:\n", w->goal_count);
    for (u32 i = 0; i < w->goal_count && i < QV_MAX_GOALS; i++) {
        const QvObjective *g = &w->goals[i];
        printf("  %s %s %.0f (now %.2f)\n", qv_objective_name(w->scenario, (u32)g->kind),
               g->direction == QV_AT_MOST ? "<=" : ">=", (double)g->threshold,
               (double)qv_goal_metric(w, (u32)g->kind));
    }
    printf("clouds:\n");
    for (int i = 0; i < QV_MAX_CLOUDS; i++) {
        const QvCloud *c = &w->clouds[i];
        if (!c->active) continue;
        printf("  slot %d id %d at (%.3f, %.3f) radius %.1f water %.1f rate %.2f drift (%.4f, %.4f)\n", i,
               c->id, (double)c->x, (double)c->y, (double)c->radius, (double)c->water,
               (double)c->rain_rate, (double)c->vx, (double)c->vy);
    }
    printf("timeline %u events:\n", w->timeline_count);
    for (u32 i = 0; i < w->timeline_count && i < QV_MAX_EVENTS; i++) {
        const QvTimelineEvent *e = &w->timeline[i];
        printf("  %4u %-8s %.4f %.4f %.4f %.4f %.4f %.4f %.4f\n", e->tick, event_name(e->kind),
               (double)e->p0, (double)e->p1, (double)e->p2, (double)e->p3, (double)e->p4,
               (double)e->p5, (double)e->p6);
    }
    printf("start digest %016llx\n", (unsigned long long)w->start_digest);
}

int main(int argc, char **argv)
{
    Options o{};
    if (!parse_args(argc, argv, &o)) {
        usage(stderr);
        return 2;
    }
    static QvWorld world;
    qv_scenario_setup(&world, o.scenario, o.seed, 1);
    if (o.dump_setup) dump_setup(&world);
    return 0;
}
