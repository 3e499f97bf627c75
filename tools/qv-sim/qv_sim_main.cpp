// qv-sim: plays the game's rules headless, for development and checks.
//   qv-sim --case N --seed S --dump-setup     prints the world a case file starts from
//   qv-sim --case N --seed S --ticks T --digest-every K [--orders FILE]
//                                            steps the bare world and prints a digest trace
//   qv-sim --case N --seed S [--solution] [--speed V] [--orders FILE]
//                                            plays the shift through the game's tick driver
//                                            (orders filed as the HUD files them) to its filing
//   qv-sim --case N --seed S --forecast TICK ORDER [--orders FILE]
//                                            plays to TICK and prints the forecast of ORDER
//   qv-sim --case N --seed S --skip-ahead    plays the shift skipping ahead, printing each stop
//   qv-sim --progress-dump FILE              reads a progress file (any layout) and prints it
//   add --save-dir DIR to a played shift     loads DIR/progress.jxt first and saves the filing there
#include "weather/rules/qv_casefile.h"
#include "weather/rules/qv_forecast.h"
#include "weather/rules/qv_game.h"
#include "weather/rules/qv_progress.h"
#include "weather/rules/qv_goals.h"
#include "weather/rules/qv_order_file.h"
#include "weather/rules/qv_scenario.h"
#include "weather/rules/qv_sim.h"
#include "weather/rules/qv_world.h"

#include "weather/rules/qv_solution.h"

#include "lib/thread_context.h"
#include "os/os_file.h"
#include "os/os_log.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

// Filled by parse_args and load_orders, then read by main to choose between the progress dump, the
// setup dump, the bare world and the played shift. main keeps one static copy, so whatever the
// command line leaves out stays zero or null, and the code below reads that as "not given".
struct Options {
    u32 scenario;
    u32 seed;
    bool dump_setup;
    // Kept apart from ticks so that "--ticks 0" differs from no --ticks at all: the first steps
    // nothing and prints the end line, the second lets run_world use the full shift length.
    bool have_ticks;
    u32 ticks;
    // 0 means no trace. The parser refuses an explicit 0, and run_world tests for it before using
    // the value as a divisor.
    u32 digest_every;
    // Borrowed from argv, like progress_dump and save_dir, so nothing here is freed.
    const char *orders_path;
    QvScheduledOrder orders[QV_ORDER_FILE_MAX];
    u32 order_count;
    // Has no option of its own. --solution, --speed, --forecast, --skip-ahead and --save-dir each
    // switch it on, since they need the shift driver.
    bool game;      // play through the shift driver
    bool solution;  // the scripted solution replay (a scripted run: nothing is saved)
    // 0 when --speed was not given; run_game then plays at speed 1.
    u32 speed;
    bool forecast;
    u32 forecast_tick;
    QvOrder forecast_order;  // kind 0: no order
    bool skip_ahead;
    const char *progress_dump;
    const char *save_dir;
};

// The option text is fixed, but the case list at its end is built from the rules, so codes, titles
// and the scripted-solution note follow the case data.
static void usage(FILE *f)
{
    fprintf(f,
            "usage: qv-sim --case N [--seed S] [--dump-setup] [--ticks T] [--digest-every K]\n"
            "              [--orders FILE] [--solution] [--speed V] [--forecast TICK ORDER]\n"
            "              [--skip-ahead] [--save-dir DIR]\n"
            "       qv-sim --progress-dump FILE\n"
            "       qv-sim --help\n"
            "  --case N          case file 0..5 (listed below)\n"
            "  --seed S          conditions seed (0 = standard conditions)\n"
            "  --dump-setup      print the world the case file starts from\n"
            "  --ticks T         simulate T ticks (at most to the close of the shift)\n"
            "  --digest-every K  print tick, digest and goal readings every K ticks\n"
            "  --orders FILE     orders, one a line: tick kind cloud aim_x aim_y dir_x dir_y\n"
            "                    (kind 1 Rain Release, 2 Gust, 3 Sunshine; '#' starts a comment)\n"
            "  --solution        play the shift with the scripted solution orders\n"
            "  --speed V         game speed 1..4 (plays through the shift driver)\n"
            "  --forecast TICK ORDER\n"
            "                    play to TICK, then forecast ORDER ('kind,cloud,aim_x,aim_y,dir_x,dir_y';\n"
            "                    kind 0 for none) to the close beside the forecast without it\n"
            "  --skip-ahead      skip ahead from stop to stop and print why each stop happened\n"
            "  --progress-dump FILE\n"
            "                    read a progress file (without changing anything) and print it\n"
            "  --save-dir DIR    keep the career in DIR/progress.jxt: loaded before the shift, saved\n"
            "                    after its filing (never with --solution: scripted runs save nothing)\n"
            "  --help, -h        print this text\n"
            "case files:\n");
    for (u32 k = 0; k < QV_CASE_FILES; k++) {
        QvCaseFile cf;
        qv_case_file_info(&cf, k);
        // Receives an order nobody reads. The return value of the lookup is what tells whether the
        // case has a scripted solution; parse_args asks the same question before it accepts
        // --solution.
        QvScriptedOrder first;
        fprintf(f, "  %u  %s \xE2\x80\x94 %s%s\n", k, cf.code, cf.title,
                qv_solution_order(k, 1, 0, &first) ? " (has a scripted solution)" : "");
    }
}

// "SHIFT 002 — Flash Flood Friday"
static void case_file_name(u32 scenario, char *out, size_t cap)
{
    // The result is cut to fit cap by snprintf, so a long title is shortened rather than
    // overrunning the caller's buffer.
    QvCaseFile cf;
    qv_case_file_info(&cf, scenario);
    snprintf(out, cap, "%s \xE2\x80\x94 %s", cf.code, cf.title);
}

// Parses a whole decimal number no larger than max; false for anything else.
static bool parse_u32(const char *s, u32 max, u32 *out)
{
    // A null s is expected: parse_args passes null when the option is the last argument. A leading
    // sign is refused here because strtoull accepts one and would turn "-1" into a huge unsigned
    // value.
    if (!s || !*s || *s == '-' || *s == '+') return false;
    // strtoull reports overflow through errno and leaves it alone on success, so an old value
    // would otherwise look like a failure.
    errno = 0;
    char *end = nullptr;
    unsigned long long v = strtoull(s, &end, 10);
    // The end pointer must stand on the terminator, so "12x" fails at the 'x'. The limit is
    // inclusive: with max 5, "5" passes and "6" fails. On failure *out is left untouched.
    if (errno != 0 || *end != 0 || v > max) return false;
    *out = (u32)v;
    return true;
}


// An order given on the command line: six fields separated by commas or blanks.
static bool parse_order_text(const char *text, QvOrder *o)
{
    if (!text) return false;
    // Holds a private copy, because strtok writes terminators into the text it splits and the
    // argument belongs to argv.
    char buf[256];
    if (strlen(text) >= sizeof(buf)) return false;
    strcpy(buf, text);
    // One slot more than the six fields needed: a seventh token is stored and then fails the n ==
    // 6 test, while an eighth is refused before it could be written past the array.
    char *fields[7];
    u32 n = 0;
    // Runs of separators count as one, so "2, 0" gives two fields and "2,,0" gives the same two.
    // An empty field therefore can't hold a place; a zero has to be written out.
    for (char *tok = strtok(buf, " \t,"); tok; tok = strtok(nullptr, " \t,")) {
        if (n == 7) return false;
        fields[n++] = tok;
    }
    // The fields are converted left to right and the chain stops at the first bad one, so a false
    // result can leave the order half written. parse_args gives up on false, so that order is not
    // used.
    return n == 6 && qv_order_parse_i32(fields[0], &o->kind) && qv_order_parse_i32(fields[1], &o->cloud) &&
           qv_order_parse_f32(fields[2], &o->aim_x) && qv_order_parse_f32(fields[3], &o->aim_y) && qv_order_parse_f32(fields[4], &o->dir_x) &&
           qv_order_parse_f32(fields[5], &o->dir_y);
}

// Reads the arguments left to right, with a repeated value option overwriting the earlier value.
// Checks that compare options wait until the loop is done, so the order of the options doesn't
// matter to them. On false the reason is already on stderr.
static bool parse_args(int argc, char **argv, Options *o)
{
    bool have_case = false;
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        // Null after the last argument, so a branch that takes a value has to deal with null
        // before using it; parse_u32 does so itself.
        const char *next = i + 1 < argc ? argv[i + 1] : nullptr;
        if (strcmp(a, "--case") == 0) {
            // The upper bound 5 is written out here and in the messages, while usage() loops to
            // QV_CASE_FILES. A change in the number of case files has to be made in both places.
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
        } else if (strcmp(a, "--solution") == 0) {
            o->solution = true;
            o->game = true;
        } else if (strcmp(a, "--speed") == 0) {
            if (!parse_u32(next, 4, &o->speed) || o->speed == 0) {
                fprintf(stderr, "qv-sim: --speed needs 1..4\n");
                return false;
            }
            o->game = true;
            i++;
        } else if (strcmp(a, "--forecast") == 0) {
            // This option takes two arguments, and the order must arrive as a single one: commas
            // work as they are, but an order written with blanks needs quotes in the shell. Hence
            // the step of 2 below.
            const char *spec = i + 2 < argc ? argv[i + 2] : nullptr;
            if (!parse_u32(next, 100000, &o->forecast_tick) || !parse_order_text(spec, &o->forecast_order)) {
                fprintf(stderr, "qv-sim: --forecast needs a tick and an order 'kind,cloud,aim_x,aim_y,dir_x,dir_y'\n");
                return false;
            }
            o->forecast = true;
            o->game = true;
            i += 2;
        } else if (strcmp(a, "--skip-ahead") == 0) {
            o->skip_ahead = true;
            o->game = true;
        } else if (strcmp(a, "--progress-dump") == 0) {
            if (!next) {
                fprintf(stderr, "qv-sim: --progress-dump needs a file\n");
                return false;
            }
            o->progress_dump = next;
            i++;
        } else if (strcmp(a, "--save-dir") == 0) {
            // An empty name is refused as well, because run_game appends "/progress.jxt" and would
            // end up with a path in the root folder.
            if (!next || !*next) {
                fprintf(stderr, "qv-sim: --save-dir needs a folder\n");
                return false;
            }
            o->save_dir = next;
            o->game = true;
            i++;
        } else if (strcmp(a, "--help") == 0 || strcmp(a, "-h") == 0) {
            // Leaves at once with status 0, so arguments after --help are not looked at; a bad
            // argument before it has already ended the parse.
            usage(stdout);
            exit(0);
        } else {
            fprintf(stderr, "qv-sim: unknown argument '%s'\n", a);
            return false;
        }
    }
    // A progress dump needs no case file, so the remaining checks are skipped. main also serves it
    // first and then ignores the other options.
    if (o->progress_dump) return true;
    if (!have_case) {
        fprintf(stderr, "qv-sim: --case is required\n");
        return false;
    }
    QvScriptedOrder first;
    // Can't be tested inside the loop, because --case may come after --solution on the command
    // line.
    if (o->solution && !qv_solution_order(o->scenario, 1, 0, &first)) {
        char name[160];
        case_file_name(o->scenario, name, sizeof(name));
        fprintf(stderr, "qv-sim: case file %u (%s) has no scripted solution; only case file 1 has one\n",
                o->scenario, name);
        return false;
    }
    // run_game leaves through its skip-ahead branch before the loop that files orders and prints
    // forecasts, so these options would have no effect together.
    if (o->skip_ahead && (o->orders_path || o->solution || o->forecast)) {
        fprintf(stderr, "qv-sim: --skip-ahead plays without orders, solution or forecast\n");
        return false;
    }
    // The played shift runs to its filing and prints no trace, so neither value would be used
    // there.
    if (o->game && (o->have_ticks || o->digest_every)) {
        fprintf(stderr, "qv-sim: --ticks and --digest-every step the bare world; drop them to play the shift\n");
        return false;
    }
    // --orders alone counts as work: main then steps the bare world to the end of the shift with
    // those orders and prints the end line.
    if (!o->dump_setup && !o->have_ticks && !o->digest_every && !o->orders_path && !o->game) {
        fprintf(stderr, "qv-sim: nothing to do (try --dump-setup or --ticks)\n");
        return false;
    }
    return true;
}

// Fills the order array and its count from the file. On failure the reader's own message is passed
// on with the tool's prefix, and main ends with status 2 before any world is set up.
static bool load_orders(Options *o)
{
    char error[600];
    if (qv_order_file_read(o->orders_path, o->orders, &o->order_count, error, sizeof error)) return true;
    fprintf(stderr, "qv-sim: %s\n", error);
    return false;
}

// dump_setup prints these in a column eight characters wide, which "bulletin" fills exactly; a
// longer name would push the numbers out of line.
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

// main calls this straight after the scenario setup, so the goal readings shown under "now" are
// those before the first tick.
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
    // Stops at the array's capacity as well as at the stored count, so a count larger than the
    // array can't lead to a read past its end. The timeline loop below keeps the same rule.
    for (u32 i = 0; i < w->goal_count && i < QV_MAX_GOALS; i++) {
        const QvObjective *g = &w->goals[i];
        printf("  %s %s %.0f (now %.2f)\n", qv_objective_name(w->scenario, (u32)g->kind),
               g->direction == QV_AT_MOST ? "<=" : ">=", (double)g->threshold,
               (double)qv_goal_metric(w, (u32)g->kind));
    }
    printf("clouds:\n");
    for (int i = 0; i < QV_MAX_CLOUDS; i++) {
        const QvCloud *c = &w->clouds[i];
        // Free slots are skipped, so slot numbers in the output can have gaps. The slot is the
        // array index, and the cloud's id is a separate number printed beside it.
        if (!c->active) continue;
        printf("  slot %d id %d at (%.3f, %.3f) radius %.1f water %.1f rate %.2f drift (%.4f, %.4f)\n", i,
               c->id, (double)c->x, (double)c->y, (double)c->radius, (double)c->water,
               (double)c->rain_rate, (double)c->vx, (double)c->vy);
    }
    printf("timeline %u events:\n", w->timeline_count);
    for (u32 i = 0; i < w->timeline_count && i < QV_MAX_EVENTS; i++) {
        const QvTimelineEvent *e = &w->timeline[i];
        // The seven parameters are printed raw for each kind of event, without interpretation.
        printf("  %4u %-8s %.4f %.4f %.4f %.4f %.4f %.4f %.4f\n", e->tick, event_name(e->kind),
               (double)e->p0, (double)e->p1, (double)e->p2, (double)e->p3, (double)e->p4,
               (double)e->p5, (double)e->p6);
    }
    // This value is the one stored in the world, whereas the trace and end lines compute the
    // digest at the moment of printing.
    printf("start digest %016llx\n", (unsigned long long)w->start_digest);
}

// One line of fixed layout per call, so traces of two runs can be compared as text. The digest is
// computed here, while the goal readings are those the world already holds.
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
    // Without --ticks the full shift length is used. The loop also ends as soon as the world has
    // an outcome, so fewer ticks may be played than were asked for.
    u32 ticks = o->have_ticks ? o->ticks : w->shift_ticks;
    // Shows the starting state before anything has moved, which gives later lines something to
    // compare with.
    if (o->digest_every) print_trace_line(w);
    for (u32 n = 0; n < ticks && w->outcome == 0; n++) {
        // The whole list is searched on each tick, so the orders need not be sorted, and orders
        // sharing a tick enter the queue in list order. An order whose tick isn't reached is not
        // queued and gets no message here.
        for (u32 i = 0; i < o->order_count; i++) {
            if (o->orders[i].tick != w->tick) continue;
            // The order goes straight into the world's queue, unlike in run_game, where it passes
            // through the driver's auto-file step. When the queue is full the order is dropped
            // with a note on stderr, which keeps the trace on stdout undisturbed.
            if (w->order_count < QV_MAX_QUEUED) w->orders[w->order_count++] = o->orders[i].order;
            else fprintf(stderr, "qv-sim: queue full at tick %u, order %u dropped\n", w->tick, i + 1);
        }
        qv_sim_tick(w);
        // Prints at multiples of K and at the tick that decides the shift. With K 100 and an
        // outcome at tick 237, the lines are for ticks 100, 200 and 237. A run that simply ends at
        // tick 250 shows its last state in the end line instead.
        if (o->digest_every && (w->tick % o->digest_every == 0 || w->outcome != 0)) print_trace_line(w);
    }
    printf("end tick %u outcome %d digest %016llx\n", w->tick, w->outcome,
           (unsigned long long)qv_world_digest(w));
}

static const char *outcome_name(i32 outcome)
{
    switch (outcome) {
    case QV_OUTCOME_RUNNING: return "RUNNING";
    case QV_OUTCOME_APPROVED: return "APPROVED";
    case QV_OUTCOME_MISSED: return "NOT APPROVED";
    case QV_OUTCOME_CATASTROPHE: return "NOT APPROVED (catastrophe)";
    default: return "UNKNOWN";
    }
}

static const char *medal_name(u32 medal)
{
    // The position in the table is the medal's number, from low to high. The bound 5 below is a
    // literal and has to grow along with the table.
    static const char *const names[] = {"UNFILED", "NOT APPROVED", "APPROVED", "COMMENDED", "DISTINGUISHED"};
    return medal < 5 ? names[medal] : "UNKNOWN";
}

static const char *advice_name(u32 advice)
{
    // The position in the table is the advice number, so entries may be added at the end but not
    // reordered. The bound comes from the table's own size.
    static const char *const names[] = {
        "none",
        "no orders were filed",
        "the rain fell off the farms",
        "the farms dried out after the rain",
        "the farms stayed too dry",
        "the clouds carried their rain away",
        "the river rose too high",
        "the bridge was damaged",
        "the town flooded",
        "the town burned",
        "the forest burned",
        "the Rain Releases fell into the river",
        "no single extra Rain Release would have been enough",
        "fewer Rain Releases would have done better",
    };
    return advice < JX_COUNTOF(names) ? names[advice] : "unknown";
}

// The result of a played shift, a figure a line with what it means, then the details.
static void print_filing(const QvGame *g)
{
    const QvWorld *w = &g->world;
    const QvFilingResults *r = &g->results;
    const QvScoreBreakdown *b = &r->breakdown;
    char name[160];
    case_file_name(w->scenario, name, sizeof(name));
    QvRegionTerms terms;
    // The gauge, the bridge and the town go by different words from one case to another, so the
    // sentence about the gauge is put together from these terms.
    qv_region_terms(&terms, w->scenario);
    printf("\n%s, %s (seed %u)%s\n", name, g->seed ? "new conditions" : "standard conditions", g->seed,
           g->solution_replay ? ", played with its scripted solution" : "");
    printf("outcome %s: %s\n", outcome_name(w->outcome),
           w->outcome == QV_OUTCOME_APPROVED ? "every goal met at the close of the shift"
           : w->outcome == QV_OUTCOME_CATASTROPHE ? "the shift was cut short by a disaster"
                                                   : "a goal missed at the close of the shift");
    printf("ticks   %u of %u played (a tick is 0.1 s of the shift's clock)\n", w->tick, w->shift_ticks);
    printf("IP      %d of %d left (Intervention Points pay for orders; each one left adds 10 to the score)\n",
           w->ip, w->ip_budget);
    printf("gauge   peak %.1f (the %s: above 100 it wears the %s, above %.0f it floods %s)\n",
           (double)w->peak_gauge, terms.gauge, terms.bridge, (double)w->flood_level, terms.town);
    printf("goals   at the close:\n");
    for (u32 i = 0; i < qv_count(w->goal_count, QV_MAX_GOALS); i++) {
        const QvObjective *goal = &w->goals[i];
        // Measured afresh from the world as it stands at the filing, and then judged by
        // qv_goal_met, which is given the goal as well as the value.
        f32 v = qv_goal_metric(w, (u32)goal->kind);
        printf("          %s %s %.0f: %.3f %s\n", qv_objective_name(w->scenario, (u32)goal->kind),
               goal->direction == QV_AT_MOST ? "<=" : ">=", (double)goal->threshold, (double)v,
               qv_goal_met(goal, v) ? "met" : "missed");
    }
    printf("medal   %s (from low to high: NOT APPROVED, APPROVED, COMMENDED, DISTINGUISHED)\n", medal_name(r->medal));
    // The total is taken from the results and not added up here; the six parts beside it come from
    // the breakdown and are shown so a reader can see where the score came from.
    printf("score   %u = approval %d + goals %d + margins %d + standing %d + rain %d (%.1f%% on target) + IP %d\n",
           r->score, b->approval_points, b->goal_points, b->margin_points, b->standing_points, b->rain_points,
           (double)b->rain_on_target_pct, b->ip_points);
    printf("advice  %u: %s\n", r->advice, advice_name(r->advice));
    const QvReviewState *rs = &g->review;
    u32 ngoals = qv_count(w->goal_count, QV_MAX_GOALS);
    // Prints a label and one value per goal, separated by commas. With two goals the output looks
    // like " effect 1.250,-0.500". The array passed in must hold at least ngoals values.
    auto values = [ngoals](const char *label, const f32 *v) {
        printf(" %s", label);
        for (u32 k = 0; k < ngoals; k++) printf("%s%.3f", k ? "," : " ", (double)v[k]);
    };
    // Printed only once the replay without orders has finished; until then its outcome and peak
    // are not results.
    if (rs->baseline_done)
        printf("review baseline (no orders): outcome %u peak gauge %.3f\n", rs->baseline_outcome, (double)rs->baseline_peak);
    for (u32 i = 0; i < qv_count(rs->count, QV_MAX_REVIEWS); i++) {
        const QvOrderReview *o = &rs->records[i];
        printf("review order %u: kind %d filed at tick %u, %s, cost %d;", i + 1, o->order.kind, o->filed_tick,
               o->applied ? "applied" : "not applied", o->cost);
        // Three separate flags guard the figures, since an order may have some of them and lack
        // others. The replayed flag covers both the effect here and the outcome and medal at the
        // end of the line.
        if (o->replayed) values("effect", o->effect);
        if (o->near_known) values("forecast gain", o->forecast_gain);
        if (o->measured) values("measured gain", o->measured_gain);
        if (o->replayed) printf(" replay without it: outcome %u medal %u", o->replay_outcome, o->replay_medal);
        printf("\n");
    }
    const QvLessonState *ls = &g->lesson;
    if (ls->state == QV_LESSON_NONE) {
        // The lesson's result reads differently by mode. In mode 0 it says whether one added Rain
        // Release secured approval; in the other mode it says whether the missed goal would have
        // been met without the player's own Rain Releases.
        printf("lesson: none\n");
    } else if (ls->mode == 0) {
        if (ls->result)
            printf("lesson: one more Rain Release on cloud %u at tick %u would have been approved\n", ls->success_label,
                   ls->success_tick);
        else
            printf("lesson: no single extra Rain Release (%u tried) secured approval\n", ls->branches_tried);
    } else {
        printf("lesson: without the player's Rain Releases the missed goal %s (reading %.3f, peak gauge %.3f)\n",
               ls->result ? "would have been met" : "would still be missed", (double)ls->reading, (double)ls->peak_gauge);
    }
    printf("final digest %016llx\n", (unsigned long long)qv_world_digest(w));
}

// Writes the names of the set bits into the caller's buffer and returns that buffer, so the call
// can stand directly among printf's arguments. Bit b selects names[b]: 0x5 has bits 0 and 2 and
// gives "gauge>100 town-fell". Bits above 6 are ignored.
static const char *hazard_names(u32 h, char *buf, size_t cap)
{
    static const char *const names[] = {"gauge>100", "bridge-fell", "town-fell", "burned", "farm-goal-fails",
                                        "forest-goal-fails", "peak-goal-fails"};
    buf[0] = 0;
    for (u32 b = 0; b < 7; b++) {
        if (!(h & (1u << b))) continue;
        // strncat's limit counts the characters added without the terminator, hence the extra 1
        // taken off. With all seven names set the text is 88 characters long, which fits the
        // caller's 160.
        if (buf[0]) strncat(buf, " ", cap - strlen(buf) - 1);
        strncat(buf, names[b], cap - strlen(buf) - 1);
    }
    if (!buf[0]) strncat(buf, "none", cap - 1);
    return buf;
}

static void print_readings(const char *label, const QvGoalReadings *r)
{
    printf("%s: farm %.3f gauge %.3f bridge %.3f town %.3f forest %.3f burning %u\n", label, (double)r->farm_moisture,
           (double)r->gauge, (double)r->bridge_health, (double)r->town_health, (double)r->forest_preserved, r->burning);
}

// Runs two projections from the same moment to the close of the shift, one with the order and one
// without, so the goal lines can show both results side by side. The game itself is const here and
// doesn't move on. For kind 0 both projections run without an order.
static void print_forecast(const QvGame *g, const QvOrder *o)
{
    // Static storage keeps both projections off the stack. They are shared by all calls, so this
    // function can't be run twice at the same time.
    static QvProjection with, without;
    // Both ticks are unsigned, so subtracting past the end of the shift would wrap to a number
    // near four billion. At or beyond the close the span is 0 instead.
    u32 span = g->world.shift_ticks > g->world.tick ? g->world.shift_ticks - g->world.tick : 0;
    qv_forecast_begin(&with, g, o->kind ? o : nullptr, span);
    qv_forecast_begin(&without, g, nullptr, span);
    // The work is done in the loop condition: the projection advances by a slice on each call
    // until it reports that it has finished.
    while (!qv_forecast_run(&with, 600)) {
    }
    while (!qv_forecast_run(&without, 600)) {
    }
    const QvForecast *f = &with.result;
    const QvWorld *w = &g->world;
    // 0 means the order would be accepted. Kind 0 stands for no order, so there is nothing to
    // check. A refusal doesn't stop the printout; the heading says that the forecast was made
    // without the order.
    u32 refused = o->kind ? qv_order_check(g, o) : 0;
    printf("forecast from tick %u to %u (%u ticks), order kind %d cloud %d aim (%.3f, %.3f) dir (%.3f, %.3f)%s\n",
           f->start_tick, f->end_tick, f->ticks, o->kind, o->cloud, (double)o->aim_x, (double)o->aim_y,
           (double)o->dir_x, (double)o->dir_y, refused ? " (refused: forecast without it)" : "");
    if (refused) printf("  refusal reason %u\n", refused);
    for (u32 s = 0; s < QV_MAX_CLOUDS; s++) {
        if (!f->has_path[s]) continue;
        printf("cloud slot %u path (%u samples, 1 s apart):", s, f->path_count[s]);
        for (u32 k = 0; k < f->path_count[s]; k++) printf(" %.2f,%.2f", (double)f->paths[s][k][0], (double)f->paths[s][k][1]);
        printf(" | water at end %.1f\n", (double)f->cloud_water[s]);
    }
    f32 rain = 0.0f, farm = 0.0f, water = 0.0f, top = 0.0f, risk_top = 0.0f;
    u32 top_cell = 0, risk_cell = 0, risky = 0;
    for (u32 i = 0; i < QV_CELLS; i++) {
        // The forecast keeps its cells in one flat array by rows, while the world's kinds are
        // two-dimensional. If a row had 10 columns, cell 23 would be row 2, column 3. The printed
        // positions use the same split, column first.
        u8 kind = w->cells.kind[i / QV_COLS][i % QV_COLS];
        rain += f->rain_sum[i];
        if (kind == QV_TILE_FARM) farm += f->rain_sum[i];
        // Bridge cells count as water along with the river. Rain on other kinds of cell appears
        // only in the total, so farms and water need not add up to it.
        if (kind == QV_TILE_RIVER || kind == QV_TILE_BRIDGE) water += f->rain_sum[i];
        // The strict comparison keeps the first of several equal cells. If no rain falls at all,
        // the line reports cell (0, 0) with 0.00.
        if (f->rain_sum[i] > top) {
            top = f->rain_sum[i];
            top_cell = i;
        }
        if (f->peak_risk[i] > risk_top) {
            risk_top = f->peak_risk[i];
            risk_cell = i;
        }
        if (f->peak_risk[i] > 0.5f) risky++;
    }
    printf("rain: total %.2f on farms %.2f on water %.2f, wettest cell (%u, %u) %.2f\n", (double)rain, (double)farm,
           (double)water, top_cell % QV_COLS, top_cell / QV_COLS, (double)top);
    printf("risk: %u cells above 0.5, highest (%u, %u) %.3f\n", risky, risk_cell % QV_COLS, risk_cell / QV_COLS,
           (double)risk_top);
    print_readings("start", &f->start_readings);
    print_readings("end", &f->end_readings);
    char names[160];
    printf("peak gauge %.3f hazards 0x%x (%s) outcome %u\n", (double)f->end_peak_gauge, f->hazards,
           hazard_names(f->hazards, names, sizeof(names)), f->outcome);
    // Bit i of fail_bits belongs to goal i, the same index as in goal_values, so the three have to
    // be walked together.
    for (u32 i = 0; i < qv_count(w->goal_count, QV_MAX_GOALS); i++) {
        const QvObjective *goal = &w->goals[i];
        printf("goal %s %s %.0f: %.3f (%s), without the order %.3f\n", qv_objective_name(w->scenario, (u32)goal->kind),
               goal->direction == QV_AT_MOST ? "<=" : ">=", (double)goal->threshold, (double)f->goal_values[i],
               (f->fail_bits & (1u << i)) ? "fails" : "met", (double)without.result.goal_values[i]);
    }
    // The forecast without the order goes first and the one with it second; swapping them would
    // turn the question round.
    printf("worsens: %s\n", qv_order_forecast_worsens(g, &without.result, f) ? "yes" : "no");
}

static const char *stop_name(u32 reason)
{
    static const char *const names[] = {"ticking", "waiting for a fresh forecast", "a scheduled event is near",
                                        "a hazard or failing goal", "a cloud's path reaches the farms",
                                        "near the end of the shift", "stopped by the player"};
    return reason < 7 ? names[reason] : "unknown";
}

// Skips ahead from stop to stop: after each stop one second of normal play, then on again.
// Stops for the same reason in a row print as one line with their count and tick range.
static void run_skip_ahead(QvGame *g)
{
    // The starting reason matches no entry in stop_name, so the first real stop opens a new group.
    // repeats is still 0 then, which makes that first flush print nothing.
    u32 last_reason = 0xFFFFFFFFu, first_tick = 0, last_tick = 0, repeats = 0;
    // Prints the group gathered so far and clears its count. Stops at ticks 200 and 210 for reason
    // 3, followed by one at 400 for reason 2, come out as "ticks 200..210 (2 times)" and then
    // "tick 400".
    auto flush = [&]() {
        if (!repeats) return;
        if (repeats == 1)
            printf("skip-ahead stopped at tick %u: reason %u (%s)\n", first_tick, last_reason, stop_name(last_reason));
        else
            printf("skip-ahead stopped at ticks %u..%u (%u times): reason %u (%s)\n", first_tick, last_tick, repeats,
                   last_reason, stop_name(last_reason));
        repeats = 0;
    };
    u32 guard = 0;
    // The guard here and the frame counter inside put an upper limit on both loops, so a shift
    // that stops moving can't hang the tool.
    while (g->phase == QV_PHASE_RUNNING && guard++ < 100000) {
        // The pause is lifted before the skip starts, and again before the second of normal play
        // below, so a stop that left the game paused doesn't hold up the frames that follow.
        g->paused = 0;
        if (!g->advancing) qv_toggle_advance(0, g);
        u32 frames = 0;
        while (g->advancing && frames++ < 100000) qv_tick(g, 0.1f);
        // The skip ended because the shift closed, which is not a stop to report.
        if (g->phase != QV_PHASE_RUNNING) break;
        if (g->advance_stop != last_reason) {
            flush();
            last_reason = g->advance_stop;
            first_tick = g->world.tick;
        }
        last_tick = g->world.tick;
        repeats++;
        g->paused = 0;
        // Ten frames of 0.1 s make up the second of normal play. run_game has set the speed to 1
        // for this mode, and the loop ends early if the shift closes.
        for (int f = 0; f < 10 && g->phase == QV_PHASE_RUNNING; f++) qv_tick(g, 0.1f);
    }
    // The last group has no later stop to push it out, so it is printed here.
    flush();
    printf("shift closed at tick %u\n", g->world.tick);
    // The lesson and the review may still be working after the close, and they advance through
    // qv_tick. Waiting for them, for at most 1000 frames, lets print_filing show their results.
    for (u32 f = 0; f < 1000 && (g->lesson.state == QV_LESSON_RUNNING || g->review.review_running); f++) qv_tick(g, 0.1f);
}

// Plays the shift through the tick driver: 0.1 s frames, orders from the file filed the way
// the HUD's confirm files them (auto-file at the order's tick, which waits for its forecast).
static int run_game(const Options *o)
{
    static QvGame game;
    QvGame *g = &game;
    // Set before the case is opened, because qv_reset below is given a seed but no scenario.
    g->scenario = o->scenario;
    // The tool never writes the player's own progress file; --save-dir names where it keeps one.
    g->scripted = 1;
    static char save_path[4096];
    if (o->save_dir) {
        if (!os_make_directory(o->save_dir)) {
            fprintf(stderr, "qv-sim: cannot create the folder '%s'\n", o->save_dir);
            return 2;
        }
        // snprintf returns the length the full path would have had, so a value equal to the buffer
        // size already means that it was cut. Loading or saving under a cut path would touch a
        // different file.
        if ((size_t)snprintf(save_path, sizeof(save_path), "%s/progress.jxt", o->save_dir) >= sizeof(save_path)) {
            fprintf(stderr, "qv-sim: --save-dir path too long\n");
            return 2;
        }
        // Loaded before the case file is opened, so the shift opens with the career already in
        // place. A missing file is no error: the career then starts empty.
        u32 loaded = qv_progress_load(save_path, &g->progress);
        printf("progress %s %s\n", loaded ? "loaded from" : "starts empty; none at", save_path);
    }
    // Seed 0 stands for standard conditions and opens the case in the ordinary way; another seed
    // goes through the reset that takes it.
    if (o->seed == 0) {
        qv_open_case_file(g, o->scenario);
    } else {
        qv_reset(g, o->seed);
        printf("case file %u opened with seed %u\n", g->scenario, g->seed);
    }
    g->solution_replay = o->solution ? 1 : 0;
    // With orders to file at exact ticks the clock runs one tick a frame, so no tick is skipped.
    g->speed = o->order_count ? 1 : (o->speed ? o->speed : 1);
    // Only a request: the shift begins in a later qv_tick. Like the speed and the replay flag, it
    // is set after the open or reset above, so those calls can't overwrite it.
    g->start_request = 1;
    // Overrides --speed. A forecast is wanted at a given tick, which a faster clock could step
    // over, and the skip-ahead loop counts ten frames as one second.
    if (o->forecast || o->skip_ahead) g->speed = 1;
    if (o->skip_ahead) {
        // This frame takes up the start request. run_skip_ahead loops only while the shift is
        // running, so without it the loop would end before it began.
        qv_tick(g, 0.1f);
        run_skip_ahead(g);
        print_filing(g);
        return 0;
    }

    // Index of the next order to file. It moves forward only, so the list is expected in tick
    // order; an order found behind the clock is reported as not filed.
    u32 next_order = 0;
    const u32 max_frames = 200000;
    u32 frame = 0;
    for (; frame < max_frames; frame++) {
        // The forecast waits until no filing is pending and no listed order is due at or before
        // the current tick. With --forecast 300 and an order at tick 300, that order is dealt with
        // first and the forecast then starts from the world it left. A shift that closes early is
        // forecast from its close.
        if (o->forecast && !g->auto_file && (g->world.tick >= o->forecast_tick || g->phase == QV_PHASE_CLOSED) &&
            (next_order >= o->order_count || o->orders[next_order].tick > g->world.tick)) {
            print_forecast(g, &o->forecast_order);
            return 0;
        }
        // auto_file holds a single order, so the next one has to wait until qv_tick has cleared
        // the flag.
        if (g->phase == QV_PHASE_RUNNING && !g->auto_file && next_order < o->order_count) {
            const QvScheduledOrder *so = &o->orders[next_order];
            if (so->tick < g->world.tick) {
                printf("order %u at tick %u not filed: the shift had passed it (tick %u)\n", next_order + 1, so->tick,
                       g->world.tick);
                next_order++;
                // Skips qv_tick, so the clock stands still while passed orders are reported and
                // the order after them is still checked against the same tick.
                continue;
            }
            if (so->tick == g->world.tick) {
                g->auto_file = 1;
                g->auto_file_order = so->order;
                next_order++;
            }
        }
        // Both values are noted before the tick, because the tick may change them. Afterwards, a
        // cleared flag with the same filing count means the order was refused, a changed count
        // means it was filed, and a flag still set means it is waiting.
        u32 filings = g->filings;
        bool filing_pending = g->auto_file;
        qv_tick(g, 0.1f);
        if (filing_pending && !g->auto_file && g->filings == filings)
            printf("order at tick %u refused: reason %u\n", g->world.tick, g->order_result);
        else if (filing_pending && g->filings != filings)
            printf("order %u filed at tick %u\n", g->filings, g->world.tick);
        // Closing the shift is not enough: the frames go on until the lesson and the review have
        // finished, so that the printed filing includes them.
        if (g->phase == QV_PHASE_CLOSED && g->lesson.state != QV_LESSON_RUNNING && !g->review.review_running) break;
    }
    if (frame == max_frames) {
        fprintf(stderr, "qv-sim: the shift did not close within %u frames\n", max_frames);
        return 1;
    }
    // Orders still left when the shift closed are reported one by one. A tick at or past the
    // shift's length could not have been reached, while a smaller one was lost because the shift
    // ended early.
    for (; next_order < o->order_count; next_order++) {
        const QvScheduledOrder *so = &o->orders[next_order];
        if (so->tick >= g->world.shift_ticks)
            printf("order %u at tick %u not filed: it lies beyond the end of the shift (tick %u)\n", next_order + 1,
                   so->tick, g->world.shift_ticks);
        else
            printf("order %u at tick %u not filed: the shift had closed at tick %u\n", next_order + 1, so->tick,
                   g->world.tick);
    }
    print_filing(g);
    if (o->save_dir) {
        // Standard and seeded shifts keep separate records for the same case file, and the seed
        // decides which one is shown.
        const QvShiftRecord *r = g->seed ? &g->progress.variable_shifts[g->scenario] : &g->progress.shifts[g->scenario];
        if (o->solution) {
            printf("scripted run: progress not saved\n");
        } else if (qv_progress_save(save_path, &g->progress)) {
            printf("progress saved to %s: case file %u attempts %u passes %u best score %d best medal %u\n", save_path,
                   g->scenario, r->attempts, r->passes, r->best_score, r->best_medal);
        } else {
            fprintf(stderr, "qv-sim: progress not saved to %s\n", save_path);
            return 1;
        }
    }
    return 0;
}

// The first argument says which half of the record the line belongs to: "standard" for seed 0,
// "variable" for seeded shifts.
static void print_shift_record(const char *half, u32 k, const QvShiftRecord *s)
{
    printf("%s %u: attempts %u passes %u best_score %d best_medal %u best_approved %d best_attempt %d best_seed %u "
           "best_ip_left %d score_rules %u\n",
           half, k, s->attempts, s->passes, s->best_score, s->best_medal, s->best_approved_score, s->best_attempt_score,
           s->best_seed, s->best_ip_left, s->score_rules);
}

// Reads a progress file as the loader would parse it, but changes no file.
static int dump_progress(const char *path)
{
    // Opened without blocking and taken only as a regular file: a FIFO in its place would
    // otherwise wait for a writer for ever.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    // The type is checked on the descriptor already open and not on the path, so the file tested
    // is the file read. The order of the tests matters too: fstat is reached only with a valid
    // descriptor.
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        fprintf(stderr, "qv-sim: cannot open '%s': %s\n", path, fd < 0 ? strerror(errno) : "not a regular file");
        if (fd >= 0) close(fd);
        return 2;
    }
    // From here the stream owns the descriptor and fclose closes both. If fdopen fails the
    // descriptor is still ours, and the message is printed before close can change errno.
    FILE *f = fdopen(fd, "rb");
    if (!f) {
        fprintf(stderr, "qv-sim: cannot open '%s': %s\n", path, strerror(errno));
        close(fd);
        return 2;
    }
    // One byte larger than the largest file accepted. A file over the limit fills the extra byte,
    // and n then exceeds the maximum without the file's size being asked for.
    static char buf[QV_PROGRESS_MAX_BYTES + 1];
    size_t n = fread(buf, 1, sizeof(buf), f);
    bool error = ferror(f) != 0;
    fclose(f);
    if (error || n > QV_PROGRESS_MAX_BYTES) {
        fprintf(stderr, "qv-sim: '%s' %s\n", path, error ? "could not be read" : "is too large to be a progress file");
        return 2;
    }
    static QvProgressRecord r;
    u32 mask = 0;
    // The length is passed along with the buffer, so the parser doesn't depend on a terminator
    // after the text.
    u32 result = qv_progress_from_text(String{buf, (u32)n}, &r, &mask);
    static const char *const names[] = {"read", "unreadable", "newer version", "impossible records reset"};
    // A result outside the table is shown as "unreadable", entry 1. The dump goes on whatever the
    // result was and prints what the record holds.
    printf("result %u (%s) reset mask 0x%05x\n", result, names[result < 4 ? result : 1], mask);
    // Bit k of the mask belongs to the standard record of slot k and bit 8 + k to the variable
    // one: 0x204 has bits 2 and 9, so standard 2 and variable 1 were reset. A marked slot is
    // printed even with no attempts, so the reset can be seen.
    for (u32 k = 0; k < QV_RECORD_SLOTS; k++) {
        if (r.shifts[k].attempts || (mask & (1u << k))) print_shift_record("standard", k, &r.shifts[k]);
        if (r.variable_shifts[k].attempts || (mask & (1u << (8 + k)))) print_shift_record("variable", k, &r.variable_shifts[k]);
    }
    const QvCampaignSave *c = &r.campaign;
    printf("campaign: filed %u flags 0x%x flooded_houses %u burn_filed %u burnt_forest_pct %u stage %u ledger %u\n",
           c->filed, c->flags, c->flooded_houses, c->burn_filed, c->burnt_forest_pct, c->stage, c->ledger_count);
    // The count comes out of the file's data, so it is limited to the array's size before it is
    // used as a loop bound.
    for (u32 i = 0; i < qv_count(c->ledger_count, QV_LEDGER_MAX); i++) {
        const QvLedgerEntry *e = &c->ledger[i];
        printf("  ledger %u: filed %u case %u seed %u outcome %u medal %u flood %d fire %d bridge %d forest %d events 0x%x "
               "stage %u\n",
               i, e->filed_index, e->scenario, e->seed, e->outcome, e->medal, e->town_flood_damage, e->town_fire_damage,
               e->bridge_damage, e->forest_lost, e->events, e->stage_after);
    }
    return 0;
}

// Binds the thread context before any rules code runs, then parses and hands over to one of the
// modes. Exit status 0 means success, 1 a shift that did not close or a career that could not be
// saved, and 2 bad arguments or input that could not be used.
int main(int argc, char **argv)
{
    // The rules take scratch memory from the calling lane's temp arenas, as on the game's lane 0.
    static ThreadContext lane0;
    tctx_create(&lane0, 0, 1, nullptr, nullptr, JX_MB(64), JX_KB(256));
    tctx_bind(&lane0);

    // The tool prints its own results; the rules' INFO lines would only interleave with them.
    os_log_set_min_level(OS_LOG_WARN);

    // Static, and so zeroed, which parse_args relies on: it sets only what the command line names.
    static Options o;
    if (!parse_args(argc, argv, &o)) {
        fprintf(stderr, "qv-sim: 'qv-sim --help' lists the options and the case files\n");
        return 2;
    }
    if (o.progress_dump) return dump_progress(o.progress_dump);
    if (o.orders_path && !load_orders(&o)) return 2;
    static QvWorld world;
    // This world serves the setup dump and the bare run. A played shift uses the world inside its
    // own QvGame and leaves this one alone.
    qv_scenario_setup(&world, o.scenario, o.seed, 1);
    // Doesn't end the run, so the setup can be printed ahead of a bare run or a played shift in
    // the same call.
    if (o.dump_setup) dump_setup(&world);
    if (o.game) return run_game(&o);
    if (o.have_ticks || o.digest_every || o.orders_path) run_world(&world, &o);
    return 0;
}
