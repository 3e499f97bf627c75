// What the guide's card says in each step, rebuilt every frame from what the player is doing: the
// words functions the steps' rows name.
#include "weather/hud/qv_hud_coach.h"

#include "lib/fmt.h"
#include "lib/string_builder.h"
#include "weather/hud/qv_hud_forecast.h"
#include "weather/hud/qv_hud_play.h"
#include "weather/hud/qv_hud_text.h"
#include "weather/rules/qv_casefile.h"
#include "weather/rules/qv_goals.h"
#include "weather/rules/qv_query.h"

#include <math.h>

// Prints with no decimals, so a threshold of 60.0 reads "60" in the card's words.
static FmtArg whole(f32 v) { return fmt_prec(v, 0); }
// Seconds on the card: + 0.5, truncated.
static u32 secs(f32 v) { return v > 0 ? (u32)(v + 0.5f) : 0; }

// Lets a plain literal stand wherever set() takes a String, including the ternaries whose other
// arm is a fmt_alloc result.
static String z(const char *text) { return string_cstr(text); }

// Overwrites the whole card, not just the four fields passed in, so a function that wants a
// c->next line has to assign it after calling this.
static void set(QvCoachCard *c, const char *title, String headline, String body, const char *action)
{
    *c = QvCoachCard{title, headline, body, action, nullptr};
}

// One line of the aim's forecast: a goal (or the peak gauge, first) without the order and with it,
// and whether the change reads better; changes that read none are left out. The goals are judged
// at closing, so where the closing pair moves the line (the 30-second one moving it the other way
// or not at all) that pair decides, and the 30-second one that moved prints before it.
struct AimLine {
    // Used mid-sentence after "This aim, 30 s:" and, with its first letter lower-cased, in the
    // sentence that names what gets worse.
    const char *label;
    const QvObjective *goal; // the reading's goal, or none for the peak gauge without a limit
    // Kept apart from the deciding pair because append_line may print both: the 30-second numbers
    // first, then the closing ones.
    f32 soon_none, soon_with; // in 30 s
    // Can be false while moved is true: that is a line which stands still at 30 s and changes at
    // closing.
    bool soon_moved;
    // Set when the closing pair has taken over none, with, moved and better; otherwise those four
    // repeat the 30-second result.
    bool at_closing;
    f32 none, with; // the pair that decides
    // better describes the deciding pair and means something only where moved is true, so readers
    // test moved first.
    bool moved, better;
};

// The change of a line's two readings as the card prints them.
static QvShownChange line_change(const QvWorld *w, const QvObjective *goal, f32 none, f32 with)
{
    // Every moved or better test in this code goes through the shown change and not the raw
    // floats, so the words agree with the numbers printed beside them.
    return qv_shown_change(w->scenario, goal, none, with);
}

// A reading as the goals panel prints it beside its goal: "64%", "<60%", "69.8%", "96".
static String line_reading(const QvWorld *w, const QvObjective *goal, u32 kind, f32 v, Allocator *a)
{
    // The second placeholder below takes the '%' character as its argument, which is how a percent
    // sign gets printed. The peak gauge is no percentage, so its text goes out bare.
    QvShownReading r = qv_shown_goal_reading(w->scenario, goal, v, 0, a);
    return kind == QV_GOAL_PEAK_GAUGE ? r.text : fmt_alloc(a, "%%", r.text, '%');
}

// The line of one reading from its 30-second pair and, when the closing pair is current
// (closing), its closing pair. The peak gauge reads better lower, with a limit or without.
static AimLine aim_line(const QvWorld *w, const char *label, const QvObjective *goal, bool gauge, f32 none, f32 with,
                        bool closing, f32 closing_none, f32 closing_with)
{
    // A negative change is good for the gauge even with no goal to ask, which is why the gauge is
    // a flag here and not something read from goal.
    auto better = [&](QvShownChange d) { return gauge ? d.points < 0 : qv_change_is_better(goal, d); };
    QvShownChange soon = line_change(w, goal, none, with);
    // Starts with the 30-second pair as the deciding one; the closing pair has to earn its place
    // below.
    AimLine line{label, goal, none, with, soon.points != 0, false, none, with, soon.points != 0, better(soon)};
    QvShownChange late = line_change(w, goal, closing_none, closing_with);
    // With 62 → 63 in 30 s and 68 → 67 at closing the signs differ, so the closing pair decides
    // and the line reads worse. With 62 → 63 and 68 → 70 both are better, so the 30-second pair
    // stays and the closing numbers are not shown. A closing pair that does not move leaves the
    // line as it was.
    if (closing && late.points != 0 && (!line.moved || better(late) != line.better)) {
        line.at_closing = true;
        line.none = closing_none;
        line.with = closing_with;
        // Needed for the line that did not move in 30 s: without it aim_lines would drop a goal
        // that changes at closing.
        line.moved = true;
        line.better = better(late);
    }
    return line;
}

// The lines of the aimed order's forecast, judged between the numbers as they read; false while
// that forecast is not read.
static bool aim_lines(const QvGame *g, AimLine *gauge, AimLine *lines, u32 *count)
{
    *count = 0;
    // On this return gauge and lines are left unwritten and just count is set, so callers must
    // check the result before reading either. The match test keeps numbers read for an earlier aim
    // from being shown for the present one.
    if (!g->forecast_requested || !qv_forecast_matches(g, &g->pending_order, 0)) return false;
    const QvWorld *w = &g->world;
    bool closing = qv_closing_forecast_is_current(g) != 0;
    const QvForecast &cn = g->closing_free, &cw = g->closing_order;
    // A peak already reached cannot be undone, so both forecasts are raised to at least that. If
    // the peak so far is 7 and the forecasts say 6.5 and 6, both become 7 and the order gets no
    // credit for lowering it.
    f32 so_far = fmaxf(w->peak_gauge, w->gauge);
    f32 none = fmaxf(g->near.end_peak_gauge, so_far), with = fmaxf(g->near_order.end_peak_gauge, so_far);
    const QvObjective *limit = qv_find_objective(w, QV_GOAL_PEAK_GAUGE);
    // goal_values is indexed like w->goals, so the pointer's offset gives the index. The 0 for a
    // missing limit is a filler: the values are read below just where limit is set. Without a
    // limit closing is also passed as false, and the gauge is judged on its 30-second pair.
    u32 li = limit ? (u32)(limit - w->goals) : 0;
    *gauge = aim_line(w, qv_scenario_is_coast(w->scenario) ? "Harbour peak" : "River peak", limit, true, none,
                      with, closing && limit, limit ? cn.goal_values[li] : 0, limit ? cw.goal_values[li] : 0);
    // Each goal gives at most one line, so callers pass an array of QV_MAX_GOALS entries.
    for (u32 i = 0; i < qv_count(w->goal_count, QV_MAX_GOALS); i++) {
        const QvObjective &goal = w->goals[i];
        // The gauge already has its own line above; taking it here too would name it twice among
        // the things made worse.
        if (goal.kind == QV_GOAL_PEAK_GAUGE) continue;
        AimLine line = aim_line(w, qv_goal_short_label(w->scenario, (u32)goal.kind), &goal, false, g->near.goal_values[i],
                                g->near_order.goal_values[i], closing, cn.goal_values[i], cw.goal_values[i]);
        // Lines are packed as they are found, so a line's index is not its goal's index; use
        // line.goal to get back to the goal.
        if (line.moved) lines[(*count)++] = line;
    }
    return true;
}

// Boils the forecast's lines down to flags and a list of labels. Returns false with a cleared
// verdict while the forecast for this aim is unread, so an unread aim counts as neither better nor
// worse.
bool qv_aim_verdict(const QvHudState *s, const QvGame *g, QvAimVerdict *out)
{
    *out = QvAimVerdict{};
    AimLine gauge, lines[QV_MAX_GOALS];
    u32 n;
    if (!aim_lines(g, &gauge, lines, &n)) return false;
    out->read = true;
    out->gust = g->pending_order.kind == QV_ORDER_GUST;
    // Tested only for a gust while the guide teaches one, because the two arrival times belong to
    // that lesson. In other steps a gust is judged by its goal lines alone.
    out->misses_farms = out->gust && qv_coach_teaches_gust(s) &&
                        !qv_route_gust_helps(true, s->coach.eta_without, s->coach.eta_with);
    // better means that something improves, not that the whole order does: a lower river with
    // drier farms gives better true and one entry in worse.
    out->better = gauge.moved && gauge.better;
    if (gauge.moved && !gauge.better) out->worse[out->worse_count++] = gauge.label;
    for (u32 i = 0; i < n; i++) {
        // Every line here has moved, so one that is not better is worse; the gauge, which is
        // returned even unmoved, needed the extra test above.
        out->better = out->better || lines[i].better;
        if (!lines[i].better) out->worse[out->worse_count++] = lines[i].label;
    }
    return true;
}

// False covers both an aim that harms nothing and one whose forecast is not read yet; call
// qv_aim_verdict where the two must be told apart.
bool qv_aim_reads_worse(const QvHudState *s, const QvGame *g)
{
    QvAimVerdict v;
    return qv_aim_verdict(s, g, &v) && qv_aim_verdict_worse(&v);
}

// Adds a clause without a full stop, so the caller can go on with ": aim another way." Adds
// nothing when the verdict is not worse.
void qv_aim_append_worse(StringBuilder *sb, const QvAimVerdict *v)
{
    if (!qv_aim_verdict_worse(v)) return;
    // A miss outranks the goals: once the gust fails to help Cloud A to the farms, the labels in
    // worse are not listed.
    if (v->misses_farms) {
        sb_append_cstr(sb, "This gust misses the farms");
        return;
    }
    sb_append_cstr(sb, v->gust ? "This course makes " : "This order makes ");
    // Three labels come out as "the a, the b and the c": at i = 1 the comma is used, and at i = 2,
    // the last, " and ".
    for (u32 i = 0; i < v->worse_count; i++) {
        if (i > 0) sb_append_cstr(sb, i + 1 == v->worse_count ? " and " : ", ");
        // The short labels lower-cased after "the": "the farms", "the river peak".
        const char *label = v->worse[i];
        sb_append_cstr(sb, "the ");
        // Lowers just a leading ASCII capital and steps past it, so the rest of the label is
        // appended unchanged.
        if (label[0] >= 'A' && label[0] <= 'Z') {
            sb_append_char(sb, (char)(label[0] - 'A' + 'a'));
            label++;
        }
        sb_append_cstr(sb, label);
    }
    sb_append_cstr(sb, " worse");
}

// Stricter than the verdict's better flag: something must improve and nothing may get worse. An
// aim that changes nothing is therefore neither better nor worse here.
bool qv_aim_reads_better(const QvHudState *s, const QvGame *g)
{
    QvAimVerdict v;
    return qv_aim_verdict(s, g, &v) && !v.misses_farms && v.better && v.worse_count == 0;
}

// A line's readings after its label: " 62% → 63% (better)", " at closing 68% → 67% (worse)" or,
// where the 30-second pair moved the other way, " 62% → 63%, at closing 68% → 67% (worse)". The
// peak gauge's words are "lower" and "higher", and its 30-second pair prints even unmoved.
static void append_line(StringBuilder *sb, const QvWorld *w, const AimLine *line, u32 kind, Allocator *a)
{
    bool gauge = kind == QV_GOAL_PEAK_GAUGE;
    // The third argument is the comma that joins the two pairs; it is left out when no closing
    // pair follows.
    if (line->soon_moved || gauge)
        sb_appendf(sb, " % \xE2\x86\x92 %%", line_reading(w, line->goal, kind, line->soon_none, a),
                   line_reading(w, line->goal, kind, line->soon_with, a), line->at_closing ? "," : "");
    // By now none and with hold the closing pair, since at_closing is set together with them.
    if (line->at_closing)
        sb_appendf(sb, " at closing % \xE2\x86\x92 %", line_reading(w, line->goal, kind, line->none, a),
                   line_reading(w, line->goal, kind, line->with, a));
    // The word belongs to the deciding pair, so after a closing pair it judges closing and not the
    // 30 s before it. An unmoved gauge gets no word.
    if (line->moved)
        sb_appendf(sb, " (%)", gauge ? (line->better ? "lower" : "higher") : line->better ? "better" : "worse");
}

// Builds the running commentary on the current aim: the gauge line, each goal that moves, then
// advice. With no matching forecast it says what is missing instead. The text lives in
// ctx->scratch and is meant to be rebuilt, not kept.
String qv_aim_preview_text(QvHudBuildContext *ctx, const char *prefix)
{
    const QvGame *g = ctx->game;
    Allocator *a = &ctx->scratch;
    StringBuilder sb;
    sb_create(&sb, 256, a);
    if (prefix && prefix[0]) sb_append_cstr(&sb, prefix);
    AimLine gauge, lines[QV_MAX_GOALS];
    u32 n;
    if (aim_lines(g, &gauge, lines, &n)) {
        const QvWorld *w = &g->world;
        sb_appendf(&sb, "This aim, 30 s: %", gauge.label);
        append_line(&sb, w, &gauge, QV_GOAL_PEAK_GAUGE, a);
        for (u32 i = 0; i < n; i++) {
            sb_appendf(&sb, " \xC2\xB7 %", lines[i].label);
            append_line(&sb, w, &lines[i], (u32)lines[i].goal->kind, a);
        }
        // What the forecast calls worse the guide never asks to send.
        QvAimVerdict v;
        // The result can be ignored: aim_lines has just succeeded on the same game, so this
        // verdict is read as well.
        qv_aim_verdict(ctx->state, g, &v);
        // The advice follows the same verdict as the numbers before it, so the text does not
        // invite the player to confirm an aim it has just called worse.
        if (qv_aim_verdict_worse(&v)) {
            sb_append_cstr(&sb, ". ");
            qv_aim_append_worse(&sb, &v);
            sb_append_cstr(&sb, ": aim another way.");
        } else {
            sb_append_cstr(&sb, ". Try another direction, or confirm.");
        }
    } else if (const char *outside = qv_order_aim_outside_county(ctx->state)) {
        // Tried before the waiting message, so an aim off the county gets its own explanation and
        // not a promise of a forecast.
        sb_append_cstr(&sb, outside);
    } else {
        sb_append_cstr(&sb, g->forecast_requested ? "Reading the forecast for this aim..."
                                                  : "Aim it: the forecast follows the mouse.");
    }
    return String{sb.data, (u32)sb.len};
}

// Follows the gust from last stage to first: being filed, pinned, waiting for a direction, not
// begun. The order of the tests matters, as the final branch takes whatever the earlier ones did
// not claim.
void qv_coach_words_aim_gust(QvCoachCard *c, QvHudBuildContext *ctx, f32)
{
    const QvHudState *s = ctx->state;
    const QvGame *g = ctx->game;
    const char *title = "STEP 1 OF 3 \xC2\xB7 NUDGE";
    if (qv_order_filing(s) || qv_order_waits_forecast(s)) {
        set(c, title, z("Sending the gust..."), String{}, "Filing");
    } else if (qv_order_pinned(s) && g->preview_active == QV_TOOL_WIND) {
        f32 with = s->coach.eta_with, without = s->coach.eta_without;
        QvAimVerdict v;
        // A pinned order whose forecast is still being read shows no arrival time, so figures from
        // before this aim are not presented as its result.
        if (!qv_aim_verdict(s, g, &v)) {
            set(c, title, z("Plotting Cloud A's new course..."), String{}, "Updating");
        } else if (v.misses_farms) {
            set(c, title, z("This gust misses the farms."),
                z("Click Cloud A again, then click right on the fields. Esc cancels; nothing is spent."), "Aim again");
            // Comes after set(), which would have cleared it.
            c->next = "Click Cloud A again, or Esc to cancel.";
        } else {
            Allocator *a = &ctx->scratch;
            // A negative eta_without means the cloud does not get there on its own. With 12.4 s
            // and -1 the card says 12 s and "Without the gust it misses them".
            String then = without >= 0 ? fmt_alloc(a, "Without it: % s", secs(without))
                                       : z("Without the gust it misses them");
            set(c, title, fmt_alloc(a, "Cloud A now reaches the farms in %\xC2\xA0s.", secs(with)),
                fmt_alloc(a, "%. Send it: Enter, the button below, or click the farms again.", then), nullptr);
            c->next = "Send it: Enter.";
        }
    } else if (qv_order_awaits_direction(s)) {
        set(c, title, z("Now click the farms."), z("The gust starts at Cloud A and blows toward where you click."),
            "Click the farms");
    } else {
        set(c, title, z("Click Cloud A, then click the farms."),
            z("That aims a gust. You see Cloud A's new course before anything is spent."), "Click Cloud A");
    }
}

void qv_coach_words_check_rain(QvCoachCard *c, QvHudBuildContext *ctx, f32)
{
    const QvGame *g = ctx->game;
    const char *title = "STEP 3 OF 3 \xC2\xB7 RAIN";
    // Both columns must be ready before any gain is worked out, so the card waits here without
    // asking for Enter.
    if (!qv_order_forecast_ready(g)) {
        set(c, title, z("Reading the forecast..."), String{}, "Updating");
        return;
    }
    f32 none = g->near.end_readings.farm_moisture, with = g->near_order.end_readings.farm_moisture;
    // The test uses the raw readings, and less than one point counts as no real gain: 36 against
    // 64 asks for Enter, 36 against 36.8 advises Esc.
    if (with - none >= 1) {
        Allocator *a = &ctx->scratch;
        const QvWorld *w = &g->world;
        const QvObjective *farm = qv_find_objective(w, QV_GOAL_FARM);
        // The gain between the two numbers as shown, so "+28" stands over "36% -> 64%".
        set(c, title, fmt_alloc(a, "Rain adds %.", qv_format_points(a, line_change(w, farm, none, with), "farm")),
            fmt_alloc(a, "In 30 s: % with no order, % with rain. Release it: Enter or the button below.",
                      line_reading(w, farm, QV_GOAL_FARM, none, a), line_reading(w, farm, QV_GOAL_FARM, with, a)),
            "Enter to confirm");
        c->next = "Release the rain: Enter.";
        return;
    }
    set(c, title, z("This rain would barely reach the farms."),
        z("The WITH RAIN column shows no farm gain: the cloud is not over the fields yet. Esc to cancel and let it "
          "drift closer."),
        "Esc to cancel");
    c->next = "Esc cancels it; let the cloud drift closer.";
}

// " A second rain on Cloud % now would close the farms at % (vs %)." or "".
static String second_rain(QvHudBuildContext *ctx)
{
    // Every early return gives this zero-length text, so the full desk's body simply ends without
    // the extra sentence.
    const String none_said{"", 0};
    const QvHudState *s = ctx->state;
    const QvWorld *w = &ctx->game->world;
    const QvForecast &none = s->coach.forecast_without, &with = s->coach.forecast_with;
    if (s->coach.preview_state != 2 || !none.complete || !with.complete) return none_said;
    const QvObjective *goal = qv_find_objective(w, QV_GOAL_FARM);
    // A missing farm goal becomes an index that the next test rejects, so goal is not null by the
    // time line_reading uses it.
    u32 i = goal ? (u32)(goal - w->goals) : (u32)QV_MAX_GOALS;
    if (i >= 4 || i >= QV_MAX_GOALS) return none_said;
    if (!qv_coach_rain_chance(w, &none, &with, 2)) return none_said;
    Allocator *a = &ctx->scratch;
    // The sentence begins with a space because it is placed straight after the body's full stop.
    // Cloud ids become letters, 0 giving A and 2 giving C, and wrap after Z.
    return fmt_alloc(a, " A second rain on Cloud % now would close the farms at % (vs %).",
                     (char)('A' + s->coach.preview_cloud % 26), line_reading(w, goal, QV_GOAL_FARM, with.goal_values[i], a),
                     line_reading(w, goal, QV_GOAL_FARM, none.goal_values[i], a));
}

void qv_coach_words_full_desk(QvCoachCard *c, QvHudBuildContext *ctx, f32)
{
    const QvHudState *s = ctx->state;
    // The first of the step's two forms: the body follows the stage, so each sentence speaks of
    // the piece of desk that has just come in.
    if (!qv_coach_desk_filled(s)) {
        const char *body = s->coach.stage >= 4   ? "Notices and all three tools are in. Next: your first call."
                           : s->coach.stage == 3 ? "The forecast now compares every goal, no order vs with order."
                           : s->coach.stage == 2 ? "Every goal of this shift is on the left. All of them count at closing."
                                                 : "The farms keep drinking while the desk fills in.";
        set(c, "THE FULL DESK \xC2\xB7 1x", z("Nicely done. Here is the rest of your desk."), z(body), nullptr);
        return;
    }
    // Negative when no cloud event is ahead; the text then says 0 s.
    f32 e = qv_seconds_to_cloud_event(ctx->game, nullptr);
    set(c, "YOUR TURN \xC2\xB7 AN EXPERIMENT", z("Try bending Storm B away from the river."),
        fmt_alloc(&ctx->scratch,
                  "Storm B forms in about % s. Press 2 when it does and aim a gust: the forecast updates live as you "
                  "aim, so watch the river and the farms move before anything is spent.%",
                  e >= 0 ? secs(e) : 0u, second_rain(ctx)),
        nullptr);
    // The small form, where the full one finds no place, keeps its two buttons' keys.
    c->next = "Press 1 to rain again, or Enter for Storm B.";
}

void qv_coach_words_storm_due(QvCoachCard *c, QvHudBuildContext *ctx, f32)
{
    const QvHudState *s = ctx->state;
    const QvGame *g = ctx->game;
    f32 e = qv_seconds_to_cloud_event(g, nullptr);
    // A speed of 0 would divide by zero below, so it counts as 1. Dividing turns game time into
    // the player's waiting time: 20 s ahead at 4x reads as 5 s.
    u32 speed = g->speed ? g->speed : 1;
    String headline = e >= 0 ? fmt_alloc(&ctx->scratch, "Storm B forms in %\xC2\xA0s%.", secs(e / (f32)speed),
                                         s->coach.saved_speed ? " (skipping at 4x)" : "")
                             : z("Storm B is forming.");
    String body{};
    // Once the player takes up a tool or pins an order, the countdown gives way to the aim's
    // forecast and the body stays empty.
    if (g->preview_active == QV_TOOL_NONE && !qv_order_pinned(s))
        body = z("Next: your experiment. Watch where Storm B enters, then bend it away from the river and see what the "
                 "forecast says.");
    else headline = qv_aim_preview_text(ctx, "Clock held. ");
    set(c, "YOUR DESK \xC2\xB7 STORM B INBOUND", headline, body, "Storm due");
}

// The chance in the verdict's own numbers: the farms at closing without and with the rain, and
// every other goal the rain lowers.
void qv_coach_words_chance(QvCoachCard *c, QvHudBuildContext *ctx, f32)
{
    const QvHudState *s = ctx->state;
    const QvWorld *w = &ctx->game->world;
    Allocator *a = &ctx->scratch;
    // The cloud may have gone since the chance was found. Its id then stands in for the label, so
    // the headline still has a letter.
    const QvCloud *cloud = qv_cloud_by_id(w, s->coach.gap_cloud);
    char name = (char)('A' + (u32)(cloud ? cloud->label : s->coach.gap_cloud) % 26);
    const QvForecast &none = s->coach.forecast_without, &with = s->coach.forecast_with;
    const QvObjective *farm = qv_find_objective(w, QV_GOAL_FARM);
    StringBuilder sb;
    sb_create(&sb, 320, a);
    // Without a farm goal or with either forecast incomplete, the numbers are skipped and the card
    // gives just the instructions that follow.
    if (farm && none.complete && with.complete) {
        u32 f = (u32)(farm - w->goals);
        sb_appendf(&sb, "At closing the farms reach % without rain, % with it (goal %%).",
                   qv_format_goal_value_near(w->scenario, farm, none.goal_values[f], a),
                   qv_format_goal_value_near(w->scenario, farm, with.goal_values[f], a), whole(farm->threshold), '%');
        // Bit i stands for goal i. The two sets are joined, so a goal marked in either one is
        // reported as missed with the rain.
        u32 missed = with.fail_bits | with.goal_fail_bits;
        for (u32 i = 0; i < qv_count(w->goal_count, QV_MAX_GOALS); i++) {
            const QvObjective &goal = w->goals[i];
            f32 o = none.goal_values[i], t = with.goal_values[i];
            QvShownChange d = line_change(w, &goal, o, t);
            // The farms have had their sentence, and goals that hold or improve are left out: what
            // remains is the price of the rain.
            if (i == f || d.points == 0 || qv_change_is_better(&goal, d)) continue;
            sb_appendf(&sb, " % % \xE2\x86\x92 %, still %.", qv_goal_short_label(w->scenario, (u32)goal.kind),
                       line_reading(w, &goal, (u32)goal.kind, o, a), line_reading(w, &goal, (u32)goal.kind, t, a),
                       (missed >> i) & 1u ? "misses" : "passes");
        }
        sb_append_cstr(&sb, " ");
    }
    sb_append_cstr(&sb, "Press 1, click the cloud, compare the forecast columns, confirm.");
    set(c, "A CHANCE TO CLOSE THE GAP", fmt_alloc(a, "Cloud % is over the fields and still carries water.", name),
        String{sb.data, (u32)sb.len}, nullptr);
}

void qv_coach_words_welcome(QvCoachCard *c, QvHudBuildContext *ctx, f32 farm)
{
    const QvWorld *w = &ctx->game->world;
    Allocator *a = &ctx->scratch;
    const QvObjective *goal = qv_find_objective(w, QV_GOAL_FARM);
    // 60 is used when the shift has no farm goal, so the sentence still has a target to name.
    f32 target = goal ? goal->threshold : 60;
    // The clock is the player's to run (Space) while the card waits: it says paused only while it is.
    set(c, ctx->game->paused ? "FIRST SHIFT \xC2\xB7 CLOCK PAUSED" : "FIRST SHIFT", z("Get Cloud A over the farms."),
        fmt_alloc(a,
                  "The farms are parched at % and need %%. Cloud A is drifting too slowly to reach them. Press 2 "
                  "to grab the wind.",
                  qv_format_goal_value_near(w->scenario, goal, farm, a), whole(target), '%'),
        "Press 2");
}

void qv_coach_words_grab_wind(QvCoachCard *c, QvHudBuildContext *, f32)
{
    set(c, "STEP 1 OF 3 \xC2\xB7 NUDGE", z("Grab the wind."), z("Press 2, or click WIND. A gust pushes clouds."),
        "Press 2");
}

void qv_coach_words_watch_cloud_a(QvCoachCard *c, QvHudBuildContext *ctx, f32)
{
    const QvGame *g = ctx->game;
    const QvWorld *w = &g->world;
    // Read from the forecast without an order, since the gust has been sent by now. Cloud A is the
    // cloud with id 0 here and in the lookup below.
    f32 e = qv_cloud_farm_eta(g, &g->near, 0, nullptr);
    const QvCloud *cloud = qv_cloud_by_id(w, 0);
    // Being over at least 6 farm tiles outranks the arrival time. Short of that, a time under 1 s,
    // or a negative one, gets the wording without a number.
    bool arrived = cloud && qv_cloud_farm_tiles(w, cloud) >= 6; // the guide waits for its best spot
    set(c, "STEP 2 OF 3 \xC2\xB7 WATCH", z("Your gust is bending Cloud A toward the farms."),
        arrived  ? z("It reaches the fields' edge: rain waits until it covers the most fields. Fast-forwarding 4x; "
                     "Space pauses.")
        : e >= 1 ? fmt_alloc(&ctx->scratch, "Arrives in about % s. Fast-forwarding 4x; Space pauses.", secs(e))
                 : z("Fast-forwarding 4x until it arrives; Space pauses."),
        "Waiting for Cloud A");
}

void qv_coach_words_take_rain(QvCoachCard *c, QvHudBuildContext *ctx, f32)
{
    const QvWorld *w = &ctx->game->world;
    Allocator *a = &ctx->scratch;
    const QvCloud *cloud = qv_cloud_by_id(w, 0);
    // Where Cloud A can no longer be found there is no position to describe, so the general phrase
    // is used.
    String where = cloud ? qv_nearest_farm_phrase(w, cloud->x, cloud->y, 0) : z("the farms");
    set(c, "STEP 3 OF 3 \xC2\xB7 RAIN", fmt_alloc(a, "Your gust worked: Cloud A is over %.", where),
        fmt_alloc(a, "Press 1, or click RAIN (% IP). It pours the cloud's stored water for 30 s.",
                  qv_tool_cost(QV_TOOL_RAIN)),
        "Press 1");
}

void qv_coach_words_click_cloud_a(QvCoachCard *c, QvHudBuildContext *, f32)
{
    set(c, "STEP 3 OF 3 \xC2\xB7 RAIN", z("Click Cloud A to preview."),
        z("Nothing is spent yet. The WITH RAIN column shows what it would do."), "Click Cloud A");
}

void qv_coach_words_experiment(QvCoachCard *c, QvHudBuildContext *ctx, f32)
{
    const QvHudState *s = ctx->state;
    const QvGame *g = ctx->game;
    // While the wind tool is up or an order is pinned, the headline is the live forecast;
    // otherwise it is the invitation. The c->next choice below is made after either set() and runs
    // from the most advanced state back, so a pinned order that reads worse is told to aim again
    // before the Enter hint can apply.
    if (g->preview_active == QV_TOOL_WIND || qv_order_pinned(s))
        set(c, "YOUR EXPERIMENT \xC2\xB7 STORM B", qv_aim_preview_text(ctx, ""), String{}, "File an order, or NEXT");
    else
        set(c, "YOUR EXPERIMENT \xC2\xB7 STORM B", z("Try bending Storm B away from the river."),
            z("Press 2, click Storm B, then move the mouse: the forecast changes live as you aim. Try a few "
              "directions; nothing is spent until you confirm."),
            "File an order, or NEXT");
    // Once Storm B is clicked (or pressed on), the one click left.
    c->next = qv_order_pinned(s) && qv_aim_reads_worse(s, g) ? "Worse: click Storm B again, aim another way."
              : qv_order_pinned(s)                                           ? "Enter files it; Esc cancels."
              : qv_order_awaits_direction(s) || g->preview_details.wind_centre ? "Click where it should blow."
              : g->preview_active == QV_TOOL_WIND ? "Click Storm B, then where it should blow."
                                                  : "Press 2 and click Storm B, or Enter to go on.";
}

// The one way in to the words functions. The card is cleared first, so a step whose row has no
// words leaves it blank and not with the text of an earlier step.
void qv_coach_card_text(QvCoachCard *c, QvHudBuildContext *ctx, f32 farm)
{
    *c = QvCoachCard{};
    const QvCoachStepRow &row = qv_coach_step_row(ctx->state);
    if (row.words) row.words(c, ctx, farm);
}
