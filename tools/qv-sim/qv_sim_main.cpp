// qv-sim: plays the game's rules headless, for development and checks.
//   qv-sim --case N --seed S --dump-setup     prints the world a case file starts from
//   qv-sim --case N --seed S --ticks T --digest-every K [--orders FILE]
//                                            steps the world and prints a digest trace
#include "weather/rules/qv_casefile.h"
#include "weather/rules/qv_goals.h"
#include "weather/rules/qv_scenario.h"
#include "weather/rules/qv_sim.h"
#include "weather/rules/qv_world.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

struct ScheduledOrder {
    u32 tick;
    QvOrder order;
};

enum { MAX_FILE_ORDERS = 256 };

struct Options {
    u32 scenario;
    u32 seed;
    bool dump_setup;
    bool have_ticks;
    u32 ticks;
    u32 digest_every;
    const char *orders_path;
    ScheduledOrder orders[MAX_FILE_ORDERS];
    u32 order_count;
};

static void usage(FILE *f)
{
    fprintf(f,
            "usage: qv-sim --case N [--seed S] [--dump-setup] [--ticks T] [--digest-every K]\n"
            "              [--orders FILE]\n"
            "  --case N          case file 0..5\n"
            "  --seed S          conditions seed (0 = standard conditions)\n"
            "  --dump-setup      print the world the case file starts from\n"
            "  --ticks T         simulate T ticks (at most to the close of the shift)\n"
            "  --digest-every K  print tick, digest and goal readings every K ticks\n"
            "  --orders FILE     orders, one a line: tick kind cloud aim_x aim_y dir_x dir_y\n"
            "                    (kind 1 Rain Release, 2 Gust, 3 Sunshine; '#' starts a comment)\n");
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
        } else if (strcmp(a, "--ticks") == 0) {
            if (!parse_u32(next, 1000000, &o->ticks)) {
                fprintf(stderr, "qv-sim: --ticks needs a number 0..1000000\n");
                return false;
            }
            o->have_ticks = true;
            i++;
        } else if (strcmp(a, "--digest-every") == 0) {
            if (!parse_u32(next, 1000000, &o->digest_every) || o->digest_every == 0) {
                fprintf(stderr, "qv-sim: --digest-every needs a number 1..1000000\n");
                return false;
            }
            i++;
        } else if (strcmp(a, "--orders") == 0) {
            if (!next) {
                fprintf(stderr, "qv-sim: --orders needs a file\n");
                return false;
            }
            o->orders_path = next;
            i++;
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
    if (!o->dump_setup && !o->have_ticks && !o->digest_every && !o->orders_path) {
        fprintf(stderr, "qv-sim: nothing to do (try --dump-setup or --ticks)\n");
        return false;
    }
    return true;
}

// Parses a whole float; false for anything else (NaN and infinities are numbers here: the rules
// must cope with them, so the tool passes them on).
static bool parse_f32(const char *s, f32 *out)
{
    if (!s || !*s) return false;
    errno = 0;
    char *end = nullptr;
    float v = strtof(s, &end);
    if (errno == ERANGE || *end != 0) return false;
    *out = v;
    return true;
}

static bool parse_i32(const char *s, i32 *out)
{
    if (!s || !*s) return false;
    errno = 0;
    char *end = nullptr;
    long long v = strtoll(s, &end, 10);
    if (errno != 0 || *end != 0 || v < INT32_MIN || v > INT32_MAX) return false;
    *out = (i32)v;
    return true;
}

// Reads the orders file: "tick kind cloud aim_x aim_y dir_x dir_y" per line, commas or blanks
// between fields; blank lines and '#' comments skipped. Any malformed line fails the whole file.
static bool load_orders(Options *o)
{
    FILE *f = fopen(o->orders_path, "rb");
    if (!f) {
        fprintf(stderr, "qv-sim: cannot open orders file '%s': %s\n", o->orders_path, strerror(errno));
        return false;
    }
    char line[512];
    u32 line_no = 0;
    bool ok = true;
    while (ok && fgets(line, sizeof(line), f)) {
        line_no++;
        size_t len = strlen(line);
        if (len == sizeof(line) - 1 && line[len - 1] != '\n') {
            fprintf(stderr, "qv-sim: %s:%u: line too long\n", o->orders_path, line_no);
            ok = false;
            break;
        }
        char *hash = strchr(line, '#');
        if (hash) *hash = 0;
        char *fields[8];
        u32 n = 0;
        for (char *tok = strtok(line, " \t,\r\n"); tok; tok = strtok(nullptr, " \t,\r\n")) {
            if (n == 8) break;
            fields[n++] = tok;
        }
        if (n == 0) continue;
        ScheduledOrder so{};
        bool good = n == 7 && parse_u32(fields[0], 0xFFFFFFFFu, &so.tick) &&
                    parse_i32(fields[1], &so.order.kind) && parse_i32(fields[2], &so.order.cloud) &&
                    parse_f32(fields[3], &so.order.aim_x) && parse_f32(fields[4], &so.order.aim_y) &&
                    parse_f32(fields[5], &so.order.dir_x) && parse_f32(fields[6], &so.order.dir_y);
        if (!good) {
            fprintf(stderr, "qv-sim: %s:%u: expected 'tick kind cloud aim_x aim_y dir_x dir_y'\n",
                    o->orders_path, line_no);
            ok = false;
        } else if (o->order_count == MAX_FILE_ORDERS) {
            fprintf(stderr, "qv-sim: %s: more than %d orders\n", o->orders_path, MAX_FILE_ORDERS);
            ok = false;
        } else {
            o->orders[o->order_count++] = so;
        }
    }
    if (ok && ferror(f)) {
        fprintf(stderr, "qv-sim: error reading '%s'\n", o->orders_path);
        ok = false;
    }
    fclose(f);
    return ok;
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

static void print_trace_line(const QvWorld *w)
{
    const QvGoalReadings *r = &w->readings;
    printf("tick %u digest %016llx farm %.6f gauge %.6f bridge %.6f town %.6f forest %.6f burning %u "
           "peak %.6f ip %d outcome %d\n",
           w->tick, (unsigned long long)qv_world_digest(w), (double)r->farm_moisture, (double)r->gauge,
           (double)r->bridge_health, (double)r->town_health, (double)r->forest_preserved, r->burning,
           (double)w->peak_gauge, w->ip, w->outcome);
}

// Steps the bare world, queuing each file order before the tick that carries its number.
static void run_world(QvWorld *w, const Options *o)
{
    u32 ticks = o->have_ticks ? o->ticks : w->shift_ticks;
    if (o->digest_every) print_trace_line(w);
    for (u32 n = 0; n < ticks && w->outcome == 0; n++) {
        for (u32 i = 0; i < o->order_count; i++) {
            if (o->orders[i].tick != w->tick) continue;
            if (w->order_count < QV_MAX_QUEUED) w->orders[w->order_count++] = o->orders[i].order;
            else fprintf(stderr, "qv-sim: queue full at tick %u, order %u dropped\n", w->tick, i + 1);
        }
        qv_sim_tick(w);
        if (o->digest_every && (w->tick % o->digest_every == 0 || w->outcome != 0)) print_trace_line(w);
    }
    printf("end tick %u outcome %d digest %016llx\n", w->tick, w->outcome,
           (unsigned long long)qv_world_digest(w));
}

int main(int argc, char **argv)
{
    static Options o;
    if (!parse_args(argc, argv, &o)) {
        usage(stderr);
        return 2;
    }
    if (o.orders_path && !load_orders(&o)) return 2;
    static QvWorld world;
    qv_scenario_setup(&world, o.scenario, o.seed, 1);
    if (o.dump_setup) dump_setup(&world);
    if (o.have_ticks || o.digest_every || o.orders_path) run_world(&world, &o);
    return 0;
}
