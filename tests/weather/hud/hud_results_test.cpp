// The shift review: its sentences (outcome, filing summary, review, advice, career, conditions,
// evidence, event log), the orders-review verdicts, and the page itself on the HUD session.
#include "support/hud_session.h"
#include "support/shift_play.h"
#include "support/arena_fixture.h"
#include "weather/hud/qv_hud_report.h"
#include "weather/hud/qv_hud_results.h"
#include "weather/hud/qv_hud_text.h"
#include "weather/rules/qv_casefile.h"
#include "weather/rules/qv_review.h"
#include "weather/rules/qv_solution.h"
#include "support/string_text.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// A closed shift of case file `scenario` with the goals and readings a test sets.
struct Closed {
    std::unique_ptr<QvGame> game{new QvGame{}};
    // Holds the strings that the text functions return, and lives exactly as long as the fixture.
    // A test that keeps a text longer needs its own copy.
    Arena *arena = arena_create(JX_MB(16), 0, __FILE__, __LINE__);
    Allocator a{};
    QvHudFrame frame{};
    QvHudBuildContext ctx{};
    explicit Closed(u32 scenario = 1)
    {
        arena_allocator(&a, arena);
        // The case file is opened first and the goals and readings are replaced after it, so a
        // test judges just the goals it adds while scenario texts still come from the real case
        // file.
        qv_open_case_file(game.get(), scenario);
        QvWorld &w = game->world;
        w.goal_count = 0;
        w.readings = QvGoalReadings{};
        // Full health everywhere means that a goal on town, bridge or forest passes until a test
        // lowers its reading. The farms start at 0.
        w.readings.town_health = w.readings.bridge_health = w.readings.forest_preserved = 100.0f;
        w.outcome = QV_OUTCOME_MISSED;
        // One tick short of the 3600 of a full shift, so the shift counts as having run to its
        // end. Tests of an early filing set a smaller tick.
        w.tick = 3599;
        game->phase = QV_PHASE_CLOSED;
        frame.width = 1920;
        frame.height = 1080;
        ctx.frame = &frame;
        ctx.game = game.get();
        ctx.scratch = a;
        ctx.ui_scale = 1;
        ctx.text_scale = 1;
    }
    ~Closed() { arena_destroy(arena); }
    QvWorld &w() { return game->world; }
    void goal(i32 kind, i32 direction, f32 threshold)
    {
        // Goals are stored in the order they are added. That index is also the one used in the
        // per-goal arrays of the review records, so the first goal added is entry 0 there.
        w().goals[w().goal_count++] = QvObjective{kind, direction, threshold};
    }
    // Copies the world's state into the other readings struct, the one the outcome text takes. The
    // gauge comes from the world itself, and the river's peak is not carried: the text finds it in
    // the world through the context.
    QvWorldReadings readings()
    {
        QvWorldReadings r{};
        r.farm_moisture = w().readings.farm_moisture;
        r.gauge = w().gauge;
        r.town_health = w().readings.town_health;
        r.bridge_health = w().readings.bridge_health;
        r.forest = w().readings.forest_preserved;
        return r;
    }
};

} // namespace

TEST(HudResultsText, outcome_sentences)
{
    {
        Closed c;
        c.goal(QV_GOAL_FARM, QV_AT_LEAST, 60);
        // The gap of 0.4 would print as 0 points, or the farms as 60%, so a miss under one point
        // gets words in place of a number.
        c.w().readings.farm_moisture = 59.6f;
        EXPECT_EQ(str(qv_outcome_text(&c.ctx, c.readings())), "Farms finished less than 1 point short of 60%.");
        c.w().readings.farm_moisture = 60.0f;
        c.w().goals[0].threshold = 60.0f;
        c.goal(QV_GOAL_TOWN, QV_AT_LEAST, 80);
        c.w().outcome = QV_OUTCOME_APPROVED;
        EXPECT_EQ(str(qv_outcome_text(&c.ctx, c.readings())), "Every goal met: Farms, Town.");
    }
    {
        Closed c;
        c.goal(QV_GOAL_PEAK_GAUGE, QV_AT_MOST, 100);
        // The printed numbers agree with each other: 112.6 reads as 113, and 113 over the limit of
        // 100 is 13.
        c.w().peak_gauge = 112.6f;
        EXPECT_EQ(str(qv_outcome_text(&c.ctx, c.readings())), "River peak reached 113, 13 over the limit of 100.");
        // Rounded, 100.4 would read as the limit it breaks, so it prints as ">100".
        c.w().peak_gauge = 100.4f;
        EXPECT_EQ(str(qv_outcome_text(&c.ctx, c.readings())),
                  "River peak reached >100, less than 1 over the limit of 100.");
    }
    {
        Closed c;
        c.goal(QV_GOAL_FARM, QV_AT_LEAST, 60);
        c.goal(QV_GOAL_TOWN, QV_AT_LEAST, 90);
        c.goal(QV_GOAL_FOREST, QV_AT_LEAST, 80);
        c.w().readings.farm_moisture = 50;
        c.w().readings.town_health = 90; // a gap of exactly 0 is met
        c.w().readings.town_health = 89;
        // The misses come first in goal order, then the goals that passed, then the early end. The
        // forest passes because the fixture left it at 100.
        c.w().outcome = QV_OUTCOME_CATASTROPHE;
        EXPECT_EQ(str(qv_outcome_text(&c.ctx, c.readings())),
                  "Farms finished 10 points short of 60%. Town finished 1 point short of 90%. Passed: Forest. "
                  "The shift ended early: a structure was lost.");
    }
}

TEST(HudResultsText, shift_closed_line_and_complaints)
{
    Closed c;
    // With no goals the list is empty, and the frame around it still prints.
    EXPECT_EQ(str(qv_shift_closed_line(&c.w(), &c.a)), "Shift closed:.");
    c.goal(QV_GOAL_FARM, QV_AT_LEAST, 60);
    c.goal(QV_GOAL_PEAK_GAUGE, QV_AT_MOST, 100);
    c.w().readings.farm_moisture = 62;
    c.w().peak_gauge = 96;
    // Only the shape of the line is checked: its opening, a comma between the two goals and a
    // closing full stop.
    std::string line = str(qv_shift_closed_line(&c.w(), &c.a));
    EXPECT_EQ(line.rfind("Shift closed: ", 0), 0u) << line;
    EXPECT_NE(line.find(", "), std::string::npos) << line;
    EXPECT_EQ(line.back(), '.');
    // The goal rows show the value this line judges, not the live readings that drift after the
    // close (a row "70%" beside "farms <70% (needs 70%)").
    c.w().readings.farm_moisture = 69.6f;
    QvWorldReadings live{};
    live.farm_moisture = 70.3f;
    // The goal takes its value from the world's stored readings, 69.6, and ignores the live 70.3
    // passed beside them.
    EXPECT_FLOAT_EQ(qv_goal_closing_value(&c.w(), &live, QV_GOAL_FARM), 69.6f);
    // A row is matched by its opening words. The damage complaint of scenario 3 needs a longer
    // piece because scenario 2's begins with the same words. Kind 9 has no complaint of its own
    // and gets the general refusal.
    struct Case { u32 scenario; i32 kind; const char *start; } cases[] = {
        {3, 0, "Agriculture reports"}, {1, 0, "Agriculture has filed"}, {0, 1, "The parade committee"},
        {1, 1, "Riverside has returned"}, {2, 1, "The town council has filed a smoke"}, {5, 1, "The Gullhaven council"},
        {3, 1, "The town council has filed a complaint about damage"}, {4, 2, "The harbourmaster has closed"},
        {0, 2, "Highways"}, {2, 3, "Forestry"}, {4, 4, "The harbourmaster has filed"}, {1, 4, "The river authority"},
        {1, 9, "The request has been returned unapproved."}};
    for (const Case &k : cases)
        EXPECT_EQ(std::string(qv_complaint_text(k.scenario, k.kind)).rfind(k.start, 0), 0u) << k.scenario << " " << k.kind;
}

TEST(HudResultsText, filing_summary)
{
    Closed c;
    c.goal(QV_GOAL_FARM, QV_AT_LEAST, 60);
    c.goal(QV_GOAL_TOWN, QV_AT_LEAST, 80);
    c.goal(QV_GOAL_FOREST, QV_AT_LEAST, 80);
    c.w().readings.farm_moisture = 70;
    c.w().outcome = QV_OUTCOME_APPROVED;
    QvCaseFile info;
    std::string success = qv_case_file_info(&info, 1)->success;
    // Town and forest are still at 100%, so an approved shift prints the case file's success text
    // and nothing after it.
    EXPECT_EQ(str(qv_filing_summary_text(c.game.get(), &c.a)), success);
    // Both readings still pass their goals of 80, but anything lost from 100% is listed for the
    // record.
    c.w().readings.town_health = 87;
    c.w().readings.forest_preserved = 95;
    EXPECT_EQ(str(qv_filing_summary_text(c.game.get(), &c.a)), success + " For the record: town 87%, forest 95%.");
    // No goal is missed here, yet the outcome is not an approval. There is no department to
    // complain, so the text gives the early filing as the reason.
    c.w().outcome = QV_OUTCOME_MISSED;
    EXPECT_EQ(str(qv_filing_summary_text(c.game.get(), &c.a)),
              "The request was filed before closing and has been returned unapproved.");
    // Now the farms miss their 60%, and their complaint appears with the reading at filing.
    c.w().readings.farm_moisture = 42;
    std::string missed = str(qv_filing_summary_text(c.game.get(), &c.a));
    EXPECT_NE(missed.find("Agriculture has filed a complaint: the fields are still too dry. Reading at filing: farms 42%"),
              std::string::npos)
        << missed;
}

TEST(HudResultsText, advice_and_lesson_rows)
{
    Closed c;
    c.goal(QV_GOAL_FARM, QV_AT_LEAST, 60);
    c.goal(QV_GOAL_PEAK_GAUGE, QV_AT_MOST, 100);
    QvWorld &w = c.w();
    w.readings.farm_moisture = 40;
    // Prints as 48%, well clear of the required 60, so the rows below test the plain wording
    // first.
    w.stats.peak_farm_moisture = 48.4f;
    w.ip = 3;
    // One row for each advice code under test, matched by its opening. An empty opening means that
    // the code has no advice, as for 0 and 14.
    struct Case { u32 code; const char *start; } rows[] = {
        {1, "No orders were filed. Next attempt: pause when a cloud covers the fields"},
        {2, "Only 0% of your released rain landed on fields."},
        {4, "Farms peaked at 48%; 60% required. You finished with 3 IP unused"},
        {5, "Clouds left the county still carrying"},
        {0, ""},
        {12, "Farms peaked at 48%; 60% required, with 3 IP left. The review replayed 0 single"},
        {13, "Your Rain Releases fed the flood"},
        {14, ""},
    };
    for (const Case &r : rows) {
        c.game->results.advice = r.code;
        std::string advice = str(qv_review_lesson_text(c.game.get(), &c.a));
        // Empty rows need an exact comparison: every string starts with the empty string, so the
        // prefix check would pass on any text.
        if (r.start[0] == 0) EXPECT_EQ(advice, "") << r.code;
        else EXPECT_EQ(advice.rfind(r.start, 0), 0u) << r.code << ": " << advice;
    }
    // Code 12 speaks about what the review replayed, so its text comes from the lesson function
    // above; the plain advice function gives nothing for it.
    EXPECT_EQ(str(qv_next_attempt_advice_text(c.game.get(), 12, &c.a)), "");
    // A peak just under the goal reads as the goal's near miss, never as the goal.
    w.stats.peak_farm_moisture = 59.7f;
    // A peak of 59.7 would round to the required 60 and contradict the advice, so both codes must
    // print "<60%".
    for (u32 code : {4u, 12u}) {
        c.game->results.advice = code;
        std::string advice = str(qv_review_lesson_text(c.game.get(), &c.a));
        EXPECT_EQ(advice.rfind("Farms peaked at <60%; 60% required", 0), 0u) << code << ": " << advice;
    }
    w.stats.peak_farm_moisture = 48.4f;
    w.ip = 0;
    EXPECT_NE(str(qv_next_attempt_advice_text(c.game.get(), 4, &c.a)).find("with every IP spent"), std::string::npos);

    // Code 4 becomes the found-release lesson once the review finds it.
    c.game->results.advice = 4;
    // While the replay runs there is no finding yet, and the page shows a waiting sentence instead
    // of advice that might change.
    c.game->lesson.state = QV_LESSON_RUNNING;
    EXPECT_EQ(str(qv_review_text(c.game.get(), &c.a)),
              "Reviewing the shift: replaying your orders to find what would have changed the result...");
    c.game->lesson = QvLessonState{};
    c.game->lesson.state = QV_LESSON_DONE;
    c.game->lesson.result = 1;
    // Labels count on from the alphabet: 26 is Cloud A and 27 is Cloud B. The success tick 1260
    // leaves 2340 ticks, 234 s, which is the 3:54 in the text.
    c.game->lesson.success_label = 27;
    c.game->lesson.success_tick = 1260;
    EXPECT_NE(str(qv_review_text(c.game.get(), &c.a)).find("Cloud B with 3:54 left, the shift is approved."),
              std::string::npos);

    // The flood rows choose "added to it" at exactly 1 point or 50 more flood ticks.
    c.game->results.advice = 6;
    // Clears the success found above, so that the flood rows start from an otherwise empty lesson.
    c.game->lesson = QvLessonState{};
    c.game->lesson.state = QV_LESSON_DONE;
    c.game->lesson.mode = 1;
    // This is the peak of the replay without the Rain Releases; the world's peak is the one that
    // really happened. Their difference is what the rain added: 111 against 110 is exactly the 1
    // point needed.
    c.game->lesson.peak_gauge = 110;
    w.peak_gauge = 111;
    EXPECT_NE(str(qv_review_lesson_text(c.game.get(), &c.a)).find("added to it"), std::string::npos);
    // The peaks now tie, so the flood's length decides: 50 ticks against the 0 of the cleared
    // lesson is just enough, and 49 below is not.
    w.peak_gauge = 110;
    w.stats.flood_ticks = 50;
    EXPECT_NE(str(qv_review_lesson_text(c.game.get(), &c.a)).find("added to it"), std::string::npos);
    w.stats.flood_ticks = 49;
    EXPECT_NE(str(qv_review_lesson_text(c.game.get(), &c.a)).find("Removing your Rain Releases still breaches"),
              std::string::npos);
}

TEST(HudResultsText, conditions_and_career)
{
    Closed c;
    EXPECT_EQ(str(qv_conditions_label(c.game.get(), &c.a)), "Standard conditions");
    // A seed alone is printed as it stands. Once a numbered pick is set, the pick takes its place
    // in the label, although the seed is still 9.
    c.game->seed = 9;
    EXPECT_EQ(str(qv_conditions_label(c.game.get(), &c.a)), "Variable conditions (seed 9)");
    c.game->seed_pick = 5;
    EXPECT_EQ(str(qv_conditions_label(c.game.get(), &c.a)), "Variable conditions #5 of 24");
    // The first number of a record is its attempts and the second its approvals, so three of the
    // six case files count as approved.
    for (u32 k = 0; k < 3; k++) c.game->progress.shifts[k] = QvShiftRecord{1, 1, 10, 2, 10, 10, 0, 0, 2};
    std::string career = str(qv_career_summary_text(c.game.get(), &c.a));
    EXPECT_EQ(career.rfind("3 of 6 municipal requests approved. On file: ", 0), 0u) << career;
    // The semicolon shows an entry with more to come, and the full stop below shows that the list
    // ends with a case file not yet approved.
    EXPECT_NE(career.find("(APPROVED);"), std::string::npos);
    EXPECT_NE(career.find("(not yet approved)."), std::string::npos);
}

TEST(HudResultsText, event_log_lines)
{
    Closed c;
    QvWorld &w = c.w();
    // Writes over entry 0 each time and keeps the count at 1, so each line is read from a log of
    // one. What value, x and y mean depends on the kind of entry.
    auto line = [&](i32 kind, f32 value, f32 x, f32 y) {
        w.log[0] = QvLogEntry{10, kind, value, x, y};
        w.log_count = 1;
        return str(qv_event_log_line(&w, 0, &c.a));
    };
    EXPECT_EQ(line(0, 3.7f, 2, 2).rfind("Sunshine lens ordered over ", 0), 0u);
    // An order kind outside the known ones falls back to a plain sentence; so does an unknown sort
    // of arrival in the next check.
    EXPECT_EQ(line(0, 7, 2, 2), "Order filed.");
    EXPECT_EQ(line(1, 3, 0, 0), "Event.");
    EXPECT_EQ(line(1, 0, 42, 0), "A storm arrived carrying 42 units of water.");
    EXPECT_EQ(line(2, 61.2f, 0, 0), "Saturated fields began shedding runoff (farms at 61%).");
    EXPECT_EQ(line(5, 113, 0, 0), "The flood receded after peaking at 113.");
    // The first damage is told apart by the health left: 99.5% still reads as first damage, with a
    // decimal, and 99.4% as a fall, in whole percent.
    EXPECT_EQ(line(6, 99.5f, 0, 0), "First flood damage to the bridge recorded (bridge 99.5%).");
    EXPECT_EQ(line(6, 99.4f, 0, 0), "Bridge health fell to 99% (flooding).");
    // For the town, x tells the cause: 0.5 gives flooding and 0.6 gives fire.
    EXPECT_EQ(line(7, 99.8f, 0.5f, 0), "First flood damage to the town recorded (town 99.8%).");
    EXPECT_EQ(line(7, 80, 0.6f, 0), "Town health fell to 80% (fire).");
    EXPECT_EQ(line(9, 95, 0, 0), "The last fire went out (forest preserved 95%).");
    EXPECT_EQ(line(10, 60, 0, 0), "The farms reached their goal (60%).");
    // Value holds the cloud's label, 26 for Cloud A, and x the water it carried off.
    EXPECT_EQ(line(11, 26, 4, 0), "Cloud A left the county carrying 4 units of water.");
    EXPECT_EQ(line(14, 27, 2, 2).rfind("Cloud B ran dry over ", 0), 0u);
    // An unknown kind gives an empty line, not a filler sentence.
    EXPECT_EQ(line(16, 0, 0, 0), "");
    // Floored and cut cells differ between -1 and 0.
    std::string floored = line(0, 1, -0.5f, 3);
    std::string cut = line(8, 0, 3, 0); // column value 0 (from -0.5 cut), row x
    // For this kind the column is cut toward zero, so -0.5 names the same cell as 0. The order
    // line above floors it to -1, which lies outside the county.
    w.log[0] = QvLogEntry{10, 8, -0.5f, 3, 0};
    std::string cut_neg = str(qv_event_log_line(&w, 0, &c.a));
    EXPECT_NE(floored.find("outside the county"), std::string::npos) << floored;
    EXPECT_EQ(cut_neg, cut);
    // Past the count: empty.
    w.log_count = 1;
    // The index equal to the count is already past the end, and so is any larger one.
    EXPECT_EQ(str(qv_event_log_line(&w, 1, &c.a)), "");
    EXPECT_EQ(str(qv_event_log_line(&w, 48, &c.a)), "");
    // Kind 13 with and without an outcome.
    w.outcome = QV_OUTCOME_RUNNING;
    // With the shift still running, the line prints the entry's own three numbers as farms, town
    // and bridge.
    EXPECT_EQ(line(13, 61, 90, 80), "Shift closed: farms 61%, town 90%, bridge 80%.");
    w.outcome = QV_OUTCOME_MISSED;
    // With an outcome set, the line is built from the goals instead; this world has none, so the
    // list is empty.
    EXPECT_EQ(line(13, 61, 90, 80), "Shift closed:.");    // A goal missed by under a unit reads as a miss beside its requirement.
    c.goal(QV_GOAL_FARM, QV_AT_LEAST, 60);
    // For a missed goal, value holds the goal's kind, x the reading and y the requirement. 59.7
    // would round to the 60 it misses, whereas 58.7 rounds to 59 and can be printed.
    EXPECT_EQ(line(QV_LOG_GOAL_MISSED, QV_GOAL_FARM, 59.7f, 60), "Missed: Farm moisture at <60, required 60.");
    EXPECT_EQ(line(QV_LOG_GOAL_MISSED, QV_GOAL_FARM, 58.7f, 60), "Missed: Farm moisture at 59, required 60.");
}

TEST(HudResultsText, evidence_lines)
{
    Closed c;
    c.goal(QV_GOAL_FARM, QV_AT_LEAST, 60);
    QvReviewState &rv = c.game->review;
    EXPECT_EQ(str(qv_orders_evidence_text(c.game.get(), &c.a)), "No orders were filed.");
    rv.count = 2;
    // Has no near forecast, measurement or replay, so its evidence ends after the remark that no
    // forecast matched.
    QvOrderReview &gust = rv.records[0];
    gust.filed_tick = 600;
    gust.apply_by = 601;
    gust.order.kind = QV_ORDER_GUST;
    gust.cost = 1;
    gust.applied = 1;
    gust.aim_x = 3, gust.aim_y = 4;
    QvOrderReview &rain = rv.records[1];
    // Starts as a copy of the gust, so filing tick, aim and applied flag are shared, and the lines
    // below add what the fuller sentence needs.
    rain = gust;
    rain.order.kind = QV_ORDER_RAIN;
    rain.cost = 2;
    rain.near_known = 1;
    rain.near_end_tick = 900;
    rain.near_with[0] = 64, rain.near_without[0] = 58;
    rain.measured = 1;
    // Measured at 850, before the forecast's end at 900: 275 s left read 4:35 against 4:30. That
    // is why the text says the shift was filed before the horizon.
    rain.measured_tick = 850;
    rain.measured_values[0] = 63;
    rain.replayed = 1;
    rain.final_without[0] = 60.0f, rain.final_with[0] = 61.8f;
    // The effect is the reading with the order less the one without it, 61.8 - 60.0. It is stored
    // and not derived, so a test that changes the two readings has to change it too.
    rain.effect[0] = 1.8f;
    // Outcome 2 reads as "not approved". As the real shift was approved, the sentence can say that
    // the approval depended on this order.
    rain.replay_outcome = 2;
    c.w().outcome = QV_OUTCOME_APPROVED;
    c.w().readings.farm_moisture = 61.8f;
    std::string g = str(qv_order_evidence_text(c.game.get(), 0, &c.a));
    EXPECT_EQ(g.rfind("[5:00 left] Gust at ", 0), 0u) << g;
    EXPECT_NE(g.find("(1 IP): filed without a matching forecast."), std::string::npos) << g;
    // Dated by its filing, as the table's LEFT column dates it, where the tick it must be applied
    // by reads a second less.
    struct Dated {
        u32 filed;
        const char *left;
    } dated[] = {{599, "[5:01 left] "}, {3009, "[1:00 left] "}, {600, "[5:00 left] "}};
    for (const Dated &d : dated) {
        // Filed at 599, 3001 ticks are left, 300.1 s, and a started second rounds up to 5:01; the
        // apply tick 600 would read 5:00. The row of 600 comes last, which puts the gust back as
        // it was.
        gust.filed_tick = d.filed;
        gust.apply_by = d.filed + 1;
        std::string e = str(qv_order_evidence_text(c.game.get(), 0, &c.a));
        EXPECT_EQ(e.rfind(d.left, 0), 0u) << e;
        EXPECT_EQ(e.rfind("[" + str(qv_format_clock_left(&c.w(), d.filed, &c.a)) + " left] ", 0), 0u) << e;
    }
    std::string r = str(qv_order_evidence_text(c.game.get(), 1, &c.a));
    EXPECT_NE(r.find("Rain Release over "), std::string::npos) << r;
    EXPECT_NE(r.find("(2 IP): forecast farms 64% by 4:30 left (farms 58% without it), observed farms 63% at 4:35 left "
                     "(filed before the forecast horizon)"),
              std::string::npos)
        << r;
    EXPECT_NE(r.find(". Replayed without it: farms 60.0% at closing (farms 61.8% with it); this order helped this goal; "
                     "without it the shift is not approved."),
              std::string::npos)
        << r;
    // A gain that both readings print alike (61.78 and 61.82 read 61.8%) is no change, as it reads.
    rain.final_without[0] = 61.78f, rain.final_with[0] = 61.82f;
    // The stored effect is above zero, so a check of its sign alone would claim that the order
    // helped.
    rain.effect[0] = 0.04f;
    r = str(qv_order_evidence_text(c.game.get(), 1, &c.a));
    EXPECT_NE(r.find("farms 61.8% at closing (farms 61.8% with it); no change to this goal"), std::string::npos) << r;
    rain.final_without[0] = 60.0f, rain.final_with[0] = 61.8f;
    rain.effect[0] = 1.8f;
    // The index equals the count of records, so there is no such order and the text is empty.
    EXPECT_EQ(str(qv_order_evidence_text(c.game.get(), 2, &c.a)), "");
    // The comparison needs the replay without orders. Until that is done the text says it is
    // waiting, although both records are complete.
    EXPECT_EQ(str(qv_orders_evidence_text(c.game.get(), &c.a)), "Comparing the full sequence with a replay without orders...");
    rv.baseline_done = 1;
    rv.baseline_outcome = 2;
    rv.baseline_readings.farm_moisture = 55;
    c.w().outcome = QV_OUTCOME_MISSED;
    // An early filing: 2400 ticks left are 4:00, and the comparison is dated at that moment
    // instead of at closing. The farms' 61.8 prints whole here, as 62%, while the single order's
    // replay kept a decimal.
    c.w().tick = 1200;
    std::string all = str(qv_orders_evidence_text(c.game.get(), &c.a));
    EXPECT_EQ(all.rfind("All 2 orders together: not approved; without orders: not approved. Compared at filing (4:00 "
                        "left). farms 62% with your orders; farms 55% without.",
                        0),
              0u)
        << all;
}

TEST(HudResultsVerdict, table_edges)
{
    struct Case { bool measured, later; f32 I, J, gain; const char *text; } cases[] = {
        {false, false, 0, 0, 0, "filed before the 30 s observation"},
        {true, true, -1, 0, 0, "with later orders: harmful"},
        {true, true, 0, -2.1f, 0, "with later orders: fell short"},
        {true, true, 0, -2, 0, "with later orders: as forecast or better"},
        {true, false, -0.9f, 2.1f, 0, "better than forecast"},
        {true, false, 0, -2, 1, "delivered as forecast"},
        {true, false, 1, 0, 0, "delivered as forecast"},
        {true, false, 0.9f, 0, 0.9f, "as forecast: little effect"},
        {true, false, 0, -2.1f, 0, "fell short of forecast"},
        {true, false, -1, 2.1f, 0, "harmful, less than forecast"},
        {true, false, -1, -2, 0, "harmful, as forecast"},
        {true, false, -1, -2.1f, 0, "harmful, worse than forecast"},
    };
    for (const Case &c : cases)
        EXPECT_STREQ(qv_review_verdict(c.measured, c.later, c.I, c.J, c.gain).text, c.text) << c.text;
}

// The page on the HUD session ------------------------------------------------------------------

class ResultsPage : public testing::Test {
  protected:
    void SetUp() override
    {
        s = std::make_unique<HudSession>(1);
        // Hooks the review page into the HUD's panels; a frame of the closed shift then draws it.
        qv_hud_panels.results = qv_hud_results;
        QvGame &g = s->game();
        g.world.goal_count = 0;
        g.world.goals[g.world.goal_count++] = QvObjective{QV_GOAL_FARM, QV_AT_LEAST, 60};
        // Over its goal of 60, so the default page is an approved one with 4 points to spare.
        // Tests change the outcome and the medal directly, and nothing recomputes them from the
        // readings.
        g.world.readings.farm_moisture = 64;
        g.world.outcome = QV_OUTCOME_APPROVED;
        g.world.tick = 3000;
        g.phase = QV_PHASE_CLOSED;
        g.results.filed = 1;
        g.results.medal = 2;
    }
    // The page's texts wrap under the test measure: search them joined, blanks collapsed.
    static std::string collapse(const std::string &t)
    {
        // Drops a blank that follows another blank. Both the page and the searched words pass
        // through it, so "CASE FILES  Esc" matches however the gap was drawn.
        std::string out;
        for (char ch : t)
            if (!(ch == ' ' && !out.empty() && out.back() == ' ')) out += ch;
        return out;
    }
    // Joins all the texts of the last frame with blanks, so a sentence is found across its line
    // breaks. A match may also run over two neighbouring texts, so tests that need one exact text
    // compare the texts themselves.
    bool shows(const std::string &t)
    {
        std::string all;
        for (const std::string &x : s->texts()) all += x + " ";
        return collapse(all).find(collapse(t)) != std::string::npos;
    }
    std::unique_ptr<HudSession> s;
};

TEST_F(ResultsPage, stamps_lesson_box_and_record_line)
{
    // An approved shift takes its stamp from the medal, and a medal without a stamp, 7, reads
    // UNFILED. The other two outcomes have stamps of their own.
    struct Case { i32 outcome; u32 medal; const char *stamp; } cases[] = {
        {QV_OUTCOME_CATASTROPHE, 0, "CATASTROPHE"}, {QV_OUTCOME_MISSED, 0, "NOT APPROVED"},
        {QV_OUTCOME_APPROVED, 2, "SHIFT APPROVED"}, {QV_OUTCOME_APPROVED, 3, "COMMENDED"},
        {QV_OUTCOME_APPROVED, 4, "DISTINGUISHED"}, {QV_OUTCOME_APPROVED, 7, "UNFILED"}};
    for (const Case &c : cases) {
        s->game().world.outcome = c.outcome;
        s->game().results.medal = c.medal;
        s->frame(2);
        EXPECT_TRUE(shows(c.stamp)) << c.stamp;
        // The lesson box must appear for each failed outcome and for no approved one.
        EXPECT_EQ(shows("TRY THIS"), c.outcome != QV_OUTCOME_APPROVED) << c.stamp;
    }
    s->game().results.first_approval = 1;
    s->game().results.first_variable_approval = 1;
    // Three attempts with one approval, the figures of the record line below.
    s->game().progress.shifts[1] = QvShiftRecord{3, 1, 0, 2, 0, 0, 0, 0, 2};
    s->game().results.new_best_shown = 1;
    // A scripted shift leaves no saved record, which the record line says in brackets.
    s->game().scripted = 1;
    s->frame(2);
    EXPECT_TRUE(shows("FIRST APPROVAL"));
    // Both first-approval flags are set, and the plain one takes the place.
    EXPECT_FALSE(shows("FIRST VARIABLE APPROVAL"));
    EXPECT_FALSE(shows("NEW BEST")); // one approval only
    EXPECT_TRUE(shows("Standard conditions record: attempt 3 · 1 approved (not saved)"));
    EXPECT_TRUE(shows("A quiet shift. Nothing of note was recorded."));
    EXPECT_TRUE(shows("No orders were filed this shift"));
    EXPECT_TRUE(shows("to spare"));
}

TEST_F(ResultsPage, footer_buttons)
{
    QvGame &g = s->game();
    // Guidance is offered on the first case file after a failed shift; the next shift needs an
    // approval.
    g.world.scenario = 0;
    g.world.outcome = QV_OUTCOME_MISSED;
    s->frame(2);
    EXPECT_TRUE(shows("CASE FILES  Esc"));
    EXPECT_TRUE(shows("RETRY WITH GUIDANCE  G"));
    EXPECT_TRUE(shows("RETRY SAME WEATHER  R"));
    EXPECT_FALSE(shows("NEXT SHIFT"));
    EXPECT_FALSE(shows("NEW CONDITIONS"));
    g.world.scenario = 1;
    g.world.outcome = QV_OUTCOME_APPROVED;
    g.results.medal = 2;
    // New weather can be drawn only for a shift that was played under variable conditions.
    g.variable_conditions = 1;
    s->frame(2);
    EXPECT_TRUE(shows("RETRY FOR NEXT MEDAL  R"));
    EXPECT_TRUE(shows("NEXT SHIFT"));
    EXPECT_TRUE(shows("NEW CONDITIONS  N"));
    EXPECT_FALSE(shows("RETRY WITH GUIDANCE"));
    // The last of the six case files has no next shift, and medal 4 is the highest, so the retry
    // button goes back to its plain label.
    g.world.scenario = 5;
    g.results.medal = 4;
    s->frame(2);
    EXPECT_FALSE(shows("NEXT SHIFT"));
    EXPECT_TRUE(shows("RETRY SAME WEATHER  R"));
}

TEST_F(ResultsPage, nine_orders_show_the_last_six_oldest_first)
{
    QvGame &g = s->game();
    for (u32 i = 0; i < 9; i++) {
        QvOrderReceipt &r = g.receipts[i % QV_RECEIPT_RING];
        r = QvOrderReceipt{};
        r.active = 1;
        r.order.kind = QV_ORDER_SUN;
        r.filed_tick = 100 * (i + 1);
        r.without_order.farm_moisture = 50;
        // 50 and 50.2 both read 50%, so the row must say "(no change)".
        r.with_order.farm_moisture = 50.2f;
        // The newest order alone stays unmeasured, which gives the page one row with the early
        // filing verdict.
        r.measured = i != 8;
        r.measured_readings.farm_moisture = 50;
    }
    g.receipt_count = 9;
    s->frame(2);
    EXPECT_TRUE(shows("last 6 of 9 orders"));
    EXPECT_TRUE(shows("50% → 50%  (no change)"));
    EXPECT_TRUE(shows("filed before the 30 s observation"));
    QvHudRect first{}, last{};
    auto row = [](u32 i) {
        // Builds the id the page gives a row, from its name, the length of that name and the row's
        // index. The 10 must match the name if it is ever changed.
        return layout_hash_string(LayoutString{0, 10, "QvOrderRow"}, i, 0x9E3779B9u);
    };
    ASSERT_TRUE(s->box(row(0), &first));
    ASSERT_TRUE(s->box(row(5), &last));
    EXPECT_LT(first.y, last.y);
    // The index counts the rows shown, not the orders filed, so six rows end at index 5.
    EXPECT_FALSE(s->box(row(6), &last));
}

TEST_F(ResultsPage, a_solved_flash_flood_is_reviewed_while_the_page_shows)
{
    QvGame &g = s->game();
    shift_play_solution(&g);
    ASSERT_EQ(g.phase, (u32)QV_PHASE_CLOSED);
    ASSERT_GT(g.filings, 0u);
    s->frame(1);
    EXPECT_TRUE(shows("ORDERS REVIEW"));
    // The first frame may or may not catch the review at work, so this is noted now and judged
    // after it has ended.
    bool saw_reviewing = shows("Reviewing...");
    // The frames drive both the review of the orders and the lesson's replay. The page is final
    // only when neither is running.
    ASSERT_TRUE(s->run_until([&] { return !g.review.review_running && g.lesson.state != QV_LESSON_RUNNING; }, 2000));
    s->frame(2);
    EXPECT_TRUE(saw_reviewing || g.review.count == 0);
    EXPECT_FALSE(shows("Reviewing..."));
    EXPECT_TRUE(shows(g.world.outcome == QV_OUTCOME_APPROVED ? "NEXT MEDAL" : "TRY THIS"));
    // The score line sits at the foot of the review: scroll the body down to it.
    EXPECT_TRUE(shows("MORE IN THE REVIEW BELOW"));
    s->move(960, 500);
    // Far more turns of the wheel than the page needs, so that it reaches its end at either window
    // size; the frames after it let the scrolling settle.
    for (u32 i = 0; i < 40; i++) s->wheel(-10);
    s->frame(30);
    EXPECT_FALSE(shows("MORE IN THE REVIEW BELOW")); // scrolled to the end, the content fits
    const QvScoreBreakdown &b = g.results.breakdown;
    char score[160];
    // Only the first part of the score line is compared, with the numbers taken from the game's
    // own breakdown.
    snprintf(score, sizeof score, "Score %d = approval %d + goals %d", b.total, b.approval_points, b.goal_points);
    EXPECT_TRUE(shows(score)) << score;
    QvHudRect row{};
    EXPECT_TRUE(s->box(layout_hash_string(LayoutString{0, 13, "QvEvidenceRow"}, 0, 0x9E3779B9u), &row));
}

TEST_F(ResultsPage, case_file_0_without_orders_is_returned_with_a_farm_lesson)
{
    QvGame &g = s->game();
    // The session was opened on another case file, so this one is opened over it before the shift
    // is played.
    qv_open_case_file(&g, 0);
    shift_play_without_orders(&g);
    ASSERT_EQ(g.phase, (u32)QV_PHASE_CLOSED);
    s->run_until([&] { return g.lesson.state != QV_LESSON_RUNNING; }, 2000);
    s->frame(2);
    EXPECT_TRUE(shows("NOT APPROVED"));
    EXPECT_TRUE(shows("TRY THIS"));
    EXPECT_TRUE(shows("No orders were filed. Next attempt: pause when a cloud covers the fields"));
    EXPECT_TRUE(shows("RETRY WITH GUIDANCE G"));
}

// The solution replay files its orders outside the HUD (no forecast on screen, no receipts): the
// review still lists each one, and never says that none was filed.
TEST_F(ResultsPage, a_replayed_solution_lists_the_orders_it_filed)
{
    QvGame &g = s->game();
    qv_open_case_file(&g, 1);
    g.solution_replay = 1;
    g.speed = 4;
    g.start_request = 1;
    // Ticks the game directly, with no HUD frame in between, which is how the orders come to be
    // filed without receipts. The limit of 4000 ends the loop if the shift never closes, and the
    // check after it then fails.
    for (int f = 0; f < 4000 && g.phase != QV_PHASE_CLOSED; f++) qv_tick(&g, 0.1f);
    ASSERT_EQ(g.phase, (u32)QV_PHASE_CLOSED);
    ASSERT_EQ(g.receipt_count, 0u);
    // The world's own log has all four orders although the receipts are empty; the page has to
    // fall back on it.
    ASSERT_EQ(g.world.order_log_count, 4u);
    s->frame(2);
    EXPECT_FALSE(shows("No orders were filed"));
    EXPECT_TRUE(shows("4 orders were filed with no forecast on screen"));
    for (const char *left : {"[5:20 left] Sunshine", "[4:00 left] Sunshine", "[2:35 left] Sunshine", "[1:12 left] Sunshine"})
        EXPECT_TRUE(shows(left)) << left;
}

// The footer band holds the only ways off the page: on the longest reviews (the guided first
// shift with its evidence, a replay with four orders, a shift returned without orders) at both
// window sizes and the 100 % and 130 % text sizes, the body scrolls and every footer button lies
// inside the window, below the body.
TEST(ResultsFooter, every_button_stays_in_the_window)
{
    struct Page {
        // How to play the shift, and the buttons its page must offer. The shift without orders has
        // guidance where the others have the next shift.
        const char *name;
        void (*play)(QvGame *);
        std::vector<u32> buttons;
    } pages[] = {
        {"guided first shift", shift_play_first_shift, {QV_BTN_CASE_FILES, QV_BTN_RETRY, QV_BTN_NEXT}},
        {"solution of SHIFT 002", shift_play_solution, {QV_BTN_CASE_FILES, QV_BTN_RETRY, QV_BTN_NEXT}},
        {"SHIFT 001 without orders", shift_play_without_orders,
         {QV_BTN_CASE_FILES, QV_BTN_GUIDED_RETRY, QV_BTN_RETRY}},
    };
    struct Size {
        u32 w, h;
    } sizes[] = {{1280, 720}, {1920, 1080}};
    for (const Page &p : pages) {
        HudSession s(0);
        qv_hud_panels.results = qv_hud_results;
        p.play(&s.game());
        // Finishes the replays before anything is measured, because the page grows as their
        // findings arrive.
        shift_finish_review(&s.game());
        ASSERT_EQ(s.game().phase, (u32)QV_PHASE_CLOSED) << p.name;
        for (const Size &z : sizes)
            for (u32 text_size : {1u, 3u}) {
                s.resize(z.w, z.h);
                s.hud().text_size = text_size;
                // The layout needs a few frames to follow the new window and text size before its
                // boxes can be read.
                s.frame(3);
                std::string at = std::string(p.name) + " " + std::to_string(z.w) + "x" + std::to_string(z.h) +
                                 " text size " + std::to_string(text_size);
                QvHudRect body{}, content{}, footer{};
                ASSERT_TRUE(s.box(qv_hud_id("QvResultsBody"), &body)) << at;
                ASSERT_TRUE(s.box(qv_hud_id("QvResultsContent"), &content)) << at;
                ASSERT_TRUE(s.box(qv_hud_id("QvResultsFooter"), &footer)) << at;
                // Overflow is required only in the small window; a tall one may hold the whole
                // review.
                if (z.h == 720) {
                    EXPECT_GT(content.height, body.height) << at << ": the review scrolls";
                }
                // The half pixel allows for rounding in the layout.
                EXPECT_LE(body.y + body.height, footer.y + 0.5f) << at;
                EXPECT_GE(footer.y, 0.0f) << at;
                EXPECT_LE(footer.y + footer.height, (f32)z.h + 0.5f) << at;
                for (u32 b : p.buttons) {
                    QvHudRect r{};
                    ASSERT_TRUE(s.box(qv_hud_button_id(b), &r)) << at << " button " << b;
                    EXPECT_TRUE(r.x >= 0 && r.y >= footer.y && r.x + r.width <= (f32)z.w &&
                                r.y + r.height <= (f32)z.h + 0.5f)
                        << at << " button " << b << " at " << r.x << "," << r.y << " " << r.width << "x" << r.height;
                }
            }
    }
}

// The farms' mark of SHIFT 001's DISTINGUISHED, or -1.
static f32 distinguished_farm_mark()
{
    QvMedalCriteria mc;
    qv_medal_criteria(&mc, 0, 4);
    // Stays at -1 if the medal asks nothing of the farms, and the callers' checks of the mark then
    // fail with a message instead of testing against a made-up number.
    f32 mark = -1;
    for (i32 i = 0; i < mc.count; i++)
        if (mc.criteria[i].kind == QV_GOAL_FARM && mc.criteria[i].direction == QV_AT_LEAST) mark = mc.criteria[i].threshold;
    return mark;
}

// A row whose reading the medal line judges short of a higher mark never rounds onto that mark:
// farms at 0.2 under the next medal's mark read to one decimal beside the "(needs …)" line.
TEST_F(ResultsPage, a_reading_just_short_of_a_medal_mark_does_not_round_onto_it)
{
    QvGame &g = s->game();
    g.world.scenario = 0; // SHIFT 001: COMMENDED, then DISTINGUISHED asks for wetter farms
    f32 mark = distinguished_farm_mark();
    ASSERT_GT(mark, 60.0f) << "the case file's next medal no longer asks for more farm moisture";
    g.world.readings.farm_moisture = mark - 0.2f;
    // Holding medal 3 makes medal 4 the next one, the medal whose mark was looked up.
    g.results.medal = 3;
    s->frame(2);
    char shown[16], rounded[16];
    snprintf(shown, sizeof shown, "%.1f%%", (double)(mark - 0.2f));
    snprintf(rounded, sizeof rounded, "%.0f%%", (double)mark);
    EXPECT_TRUE(shows(shown)) << shown;
    EXPECT_TRUE(shows(std::string("(needs ") + rounded + ")"));
    // Whole texts are compared, since the mark does appear inside "(needs ...)", where it belongs.
    for (const std::string &t : s->texts()) EXPECT_NE(t, rounded) << "a row reads the mark it misses";
}

// However close under the next medal's mark, the row never reads as the mark the medal line
// says it misses, at any number of decimals; a reading that meets it reads whole.
TEST_F(ResultsPage, a_row_reads_as_the_mark_only_when_it_meets_it)
{
    QvGame &g = s->game();
    g.world.scenario = 0;
    f32 mark = distinguished_farm_mark();
    // The rows below are written for a mark of exactly 70, so another mark must stop the test
    // here.
    ASSERT_EQ(mark, 70.0f) << "the case file's next medal no longer asks for farms at 70%";
    struct Case {
        f32 reading;
        const char *row;
    } cases[] = {
        {69.96f, "<70%"},  // one decimal would read 70.0
        {69.94f, "69.9%"}, // the first reading one decimal keeps under the mark
        {69.8f, "69.8%"},
        {69.4f, "69%"},    // whole already reads short
        {70.3f, "70%"},    // meets it
    };
    for (const Case &c : cases) {
        g.world.readings.farm_moisture = c.reading;
        g.results.medal = 3;
        s->frame(2);
        bool row = false;
        for (const std::string &t : s->texts()) {
            row = row || t == c.row;
            // Neither way of printing the mark may stand alone on the page while the reading is
            // short of it. At 70.3 the mark is met, and "70%" is then the right reading.
            if (c.reading < mark) {
                EXPECT_TRUE(t != "70%" && t != "70.0%") << c.reading << " reads " << t;
            }
        }
        EXPECT_TRUE(row) << c.reading << ": no row reads " << c.row;
        if (c.reading < mark) {
            EXPECT_TRUE(shows("(needs 70%)")) << c.reading;
        }
    }
}

// The plan line prints the farms as the rows do: a reading just under the medal mark the page
// judges it against reads to a decimal, or "<65%", never as the mark.
TEST_F(ResultsPage, the_plan_line_reads_a_near_miss_as_the_rows_do)
{
    QvGame &g = s->game();
    // Both copies of the scenario are set, so that the game and its world name the same case file.
    // The medal stays at the fixture's 2, which makes COMMENDED the next one.
    g.scenario = g.world.scenario = 0; // SHIFT 001: COMMENDED asks for the farms at 65%
    QvReviewState &rv = g.review;
    rv.count = 1;
    rv.records[0].applied = 1;
    rv.records[0].order.kind = QV_ORDER_RAIN;
    // Without a finished baseline the plan line would still be waiting and would quote no farms at
    // all.
    rv.baseline_done = 1;
    rv.baseline_outcome = 2;
    rv.baseline_readings.farm_moisture = 55;
    QvOrderReceipt &receipt = g.receipts[0];
    receipt = QvOrderReceipt{};
    receipt.active = 1;
    receipt.order.kind = QV_ORDER_RAIN;
    g.receipt_count = 1;
    struct Case {
        f32 reading;
        const char *shown;
    } cases[] = {{64.8f, "64.8%"}, {64.96f, "<65%"}, {65.2f, "65%"}};
    for (const Case &c : cases) {
        g.world.readings.farm_moisture = c.reading;
        s->frame(2);
        EXPECT_TRUE(shows(std::string("farms ") + c.shown + " with your orders; farms 55% without.")) << c.reading;
        bool row = false;
        // The plan line was searched in the joined texts; the row must be a text of its own with
        // the same figure, which shows that the two agree.
        for (const std::string &t : s->texts()) row = row || t == c.shown;
        EXPECT_TRUE(row) << c.reading << ": no row reads " << c.shown;
    }
}
