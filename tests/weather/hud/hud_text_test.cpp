#include "support/hud_session.h"
#include "weather/hud/qv_hud_report.h"
#include "weather/hud/qv_hud_text.h"
#include "lib/fmt.h"
#include "lib/thread_context.h"
#include "weather/rules/qv_casefile.h"
#include "weather/rules/qv_query.h"

#include "support/arena_fixture.h"
#include "support/string_text.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

using HudText = ArenaFixture;

TEST_F(HudText, MetricsAndGoalReadings)
{
    QvObjective farms60{QV_GOAL_FARM, QV_AT_LEAST, 60}, peak100{QV_GOAL_PEAK_GAUGE, QV_AT_MOST, 100};
    EXPECT_EQ(str(qv_format_metric(&alloc, 0, 59.5f)), "60%");
    EXPECT_EQ(str(qv_format_metric(&alloc, 0, 59.4f)), "59%");
    EXPECT_EQ(str(qv_format_metric(&alloc, 4, 96.0f)), "96");
    EXPECT_EQ(str(qv_format_metric(&alloc, 1, -0.5f)), "-1%"); // halves away from zero

    struct Case {
        const QvObjective *goal;
        u32 scenario, kind;
        f32 value;
        const char *value_text, *near, *target;
    } cases[] = {
        // Under one unit short: the threshold with a marker, never a rounded pass.
        {&farms60, 1, 0, 59.6f, "farms <60%", "<60%", "farms <60% (needs 60%)"},
        // One full unit short: the plain reading.
        {&farms60, 1, 0, 59.0f, "farms 59%", "59%", "farms 59% (needs 60%)"},
        {&farms60, 1, 0, 58.0f, "farms 58%", "58%", "farms 58% (needs 60%)"},
        {&farms60, 1, 0, 60.0f, "farms 60%", "60%", "farms 60% (needs 60%)"},
        {&peak100, 1, 4, 100.4f, "peak gauge >100", ">100", "peak gauge >100 (limit 100)"},
        {&peak100, 1, 4, 100.0f, "peak gauge 100", "100", "peak gauge 100 (limit 100)"},
        {&peak100, 1, 4, 96.0f, "peak gauge 96", "96", "peak gauge 96 (limit 100)"},
        {nullptr, 4, 2, 88.6f, "quay bridge 89%", "89%", "quay bridge 89%"},
        // SHIFT 001's medals ask for farms at 65% (COMMENDED) and 70%: a reading that misses a
        // mark it would print as reads to a decimal, or as "<65%" where a decimal still would.
        {&farms60, 0, 0, 64.8f, "farms 64.8%", "64.8%", "farms 64.8% (needs 60%)"},
        {&farms60, 0, 0, 64.96f, "farms <65%", "<65%", "farms <65% (needs 60%)"},
        {&farms60, 0, 0, 64.4f, "farms 64%", "64%", "farms 64% (needs 60%)"},
        {&farms60, 0, 0, 65.0f, "farms 65%", "65%", "farms 65% (needs 60%)"},
        {&farms60, 0, 0, 69.7f, "farms 69.7%", "69.7%", "farms 69.7% (needs 60%)"},
        // The goal's own near miss comes first.
        {&farms60, 0, 0, 59.6f, "farms <60%", "<60%", "farms <60% (needs 60%)"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(str(qv_format_goal_value(c.scenario, c.kind, c.value, c.goal, 0, &alloc)), c.value_text);
        EXPECT_EQ(str(qv_format_goal_value_near(c.scenario, c.goal, c.value, &alloc)), c.near) << c.value;
        EXPECT_EQ(str(qv_format_goal_value_target(c.scenario, c.kind, c.value, c.goal, &alloc)), c.target);
    }

    QvObjective town80{QV_GOAL_TOWN, QV_AT_LEAST, 80}, district{QV_GOAL_DRIEST_DISTRICT, QV_AT_LEAST, 52};
    EXPECT_EQ(str(qv_format_goal_requirement(&alloc, &peak100)), "Max 100");
    EXPECT_EQ(str(qv_format_goal_requirement(&alloc, &town80)), "Keep 80%+");
    EXPECT_EQ(str(qv_format_goal_requirement(&alloc, &farms60)), "Goal 60%+");
    EXPECT_EQ(str(qv_format_goal_requirement(&alloc, &district)), "Goal 52%+");
}

TEST_F(HudText, GoalThresholdKeepsNearMissesFromReadingAsPasses)
{
    QvObjective at_least{QV_GOAL_TOWN, QV_AT_LEAST, 100}, at_most{QV_GOAL_PEAK_GAUGE, QV_AT_MOST, 100};
    struct Case {
        const QvObjective *goal;
        f32 reading;
        u32 decimals;
        const char *text;
    } cases[] = {
        {&at_least, 99.6f, 0, "<100"},
        {&at_least, 99.0f, 0, "99"},     // exactly one unit short: the reading
        {&at_least, 100.0f, 1, "100.0"}, // on the threshold: passing side
        {&at_most, 100.5f, 0, ">100"},
        {&at_most, 99.5f, 0, "100"},     // passing side never gets a marker
        {nullptr, 99.6f, 0, "100"},
        {nullptr, 12.345f, 2, "12.35"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(str(qv_format_goal_threshold(c.goal, c.reading, c.decimals, &alloc)), c.text) << c.reading;
}

TEST_F(HudText, EffectDeltas)
{
    struct Case {
        u32 scenario, kind;
        f32 change;
        const char *text;
    } cases[] = {
        {1, 1, 0.49f, "no change to the town"},
        {1, 4, -0.5f, "peak gauge 1 higher"},
        {1, 4, 5.2f, "peak gauge 5 lower"},
        {1, 0, 12.0f, "+12 farm points"},
        {1, 0, -3.4f, "-3 farm points"},
        {1, 0, 1.0f, "+1 farm point"}, // one point, as in every other change
        {4, 2, -12.0f, "12 points of quay bridge lost"},
        {1, 1, 1.2f, "1 point of town saved"},
        {1, 3, 7.0f, "7 points of forest saved"},
        {1, 9, 0.1f, "no change to the ?"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(str(qv_format_effect_delta(c.scenario, c.kind, QvShownChange{c.change, 0}, &alloc)), c.text);
    // A change between readings printed to a decimal keeps it, and only where it is not whole.
    struct Fine {
        u32 kind;
        QvShownChange change;
        const char *text;
    } fine[] = {
        {0, {30.6, 1}, "+30.6 farm points"},
        {0, {2.0, 1}, "+2 farm points"},
        {1, {-0.4, 1}, "0.4 points of town lost"},
        {4, {0.0, 1}, "no change to the peak gauge"},
    };
    for (const Fine &c : fine) EXPECT_EQ(str(qv_format_effect_delta(0, c.kind, c.change, &alloc)), c.text);
}

// A shown number is the number the formatter prints, so figures worked out from it (a change, a
// mark met) agree with the figures on screen; the edges are the formatter's halves.
TEST_F(HudText, ShownNumbersAreWhatThePageReads)
{
    struct Case {
        f32 value;
        u32 decimals;
    } cases[] = {{62.5f, 0}, {63.49f, 0}, {-0.5f, 0}, {-0.4f, 0}, {69.96f, 1}, {69.95f, 1},
                 {69.94f, 1}, {0.05f, 1}, {-2.25f, 1}, {99.995f, 2}, {1e9f, 0}};
    for (const Case &c : cases) {
        std::string printed = str(fmt_alloc(&alloc, "%", fmt_prec(c.value, (u8)c.decimals)));
        EXPECT_EQ(qv_shown_number(c.value, c.decimals), strtod(printed.c_str(), nullptr)) << c.value << " at " << c.decimals;
    }
    struct Change {
        f32 from, to, change;
    } changes[] = {
        {36.5f, 63.4f, 26.0f}, // "37%" to "63%", not the 26.9 between them
        {62.6f, 63.4f, 0.0f},  // both read 63%
        {-0.5f, 0.5f, 2.0f},   // "-1%" to "1%"
        {63.4f, 36.5f, -26.0f},
    };
    for (const Change &c : changes)
        EXPECT_EQ(qv_shown_change(0, nullptr, c.from, c.to).points, c.change) << c.from << " to " << c.to;
}

// A goal's reading stands for the number it prints, a marker for one number strictly inside its
// mark's last unit whichever near miss it prints, so two readings print alike exactly when the
// change between them is none.
TEST_F(HudText, AShownReadingStandsForWhatItPrints)
{
    const QvObjective farms{QV_GOAL_FARM, QV_AT_LEAST, 60}, peak{QV_GOAL_PEAK_GAUGE, QV_AT_MOST, 100};
    struct Case {
        const QvObjective *goal;
        f32 reading;
        const char *text;
        f64 value;
    } cases[] = {
        {&farms, 59.64f, "<60", 59.5},   // the goal's own near miss
        {&farms, 59.01f, "<60", 59.5},   // never the 59 that "59" stands for
        {&farms, 59.99f, "<60", 59.5},   // nor the 60 that "60" does
        {&farms, 69.8f, "69.8", 69.8},   // under the 70 % mark
        {&farms, 69.96f, "<70", 69.95},  // still onto it at one decimal: never the 69.9 that prints
        {&farms, 69.99f, "<70", 69.95},
        {&farms, 62.4f, "62", 62},
        {&peak, 100.3f, ">100", 100.5},
        {&peak, 100.9f, ">100", 100.5},
        {nullptr, 69.8f, "70", 70},
    };
    for (const Case &c : cases) {
        QvShownReading r = qv_shown_goal_reading(0, c.goal, c.reading, 0, &alloc);
        EXPECT_EQ(str(r.text), c.text) << c.reading;
        EXPECT_NEAR(r.value, c.value, 1e-9) << c.reading;
    }
    struct Change {
        f32 from, to;
        const char *text;
    } changes[] = {
        {62.4f, 62.6f, "+1 pt"}, {67.6f, 68.4f, "no change"}, {29.4f, 59.6f, "+30.5 pts"},
        {59.0f, 59.05f, "+0.5 pts"}, {67.0f, 69.8f, "+2.8 pts"}, {64.8f, 69.8f, "+5 pts"},
        // Two near misses of one mark print alike: no change between them, either way.
        {59.3f, 59.8f, "no change"}, {59.8f, 59.01f, "no change"}, {69.96f, 69.99f, "no change"},
        {59.8f, 60.0f, "+0.5 pts"}, {69.9f, 69.97f, "+0.05 pts"},
    };
    for (const Change &c : changes) {
        QvShownChange d = qv_shown_change(0, &farms, c.from, c.to);
        char out[32];
        u64 n = qv_points_change_text(out, sizeof out, d, nullptr);
        EXPECT_EQ(d.points == 0 ? std::string("no change") : std::string(out, n), c.text) << c.from << " to " << c.to;
    }
}

TEST_F(HudText, Clocks)
{
    struct Seconds {
        f32 s;
        const char *text;
    } seconds[] = {{59.9f, "1:00"}, {125.2f, "2:06"}, {125.0f, "2:05"}, {600.0005f, "10:00"},
                   {0.0f, "0:00"},  {-4.0f, "0:00"}, {0.002f, "0:01"}};
    for (const Seconds &c : seconds) EXPECT_EQ(str(qv_format_seconds_clock_in(&alloc, c.s)), c.text) << c.s;
    struct Ticks {
        u32 t;
        const char *text;
    } ticks[] = {{3600, "6:00"}, {1234, "2:03"}, {0, "0:00"}, {599, "0:59"}};
    for (const Ticks &c : ticks) EXPECT_EQ(str(qv_format_tick_clock(c.t, &alloc)), c.text);
}

TEST(HudTextWords, CompassLabelsAndNouns)
{
    struct Compass {
        f32 x, y;
        const char *word;
    } compass[] = {{1, 0.4142f, "east"},   {1, 0.42f, "south-east"}, {0, -3, "north"},
                   {0, 0, "nowhere"},      {-1, -1, "north-west"},  {-2, 0.1f, "west"},
                   {0.3f, 5, "south"},     {0.000001f, 0, "nowhere"}};
    for (const Compass &c : compass) EXPECT_STREQ(qv_compass_name(c.x, c.y), c.word) << c.x << "," << c.y;

    EXPECT_STREQ(qv_goal_short_label(1, 2), "Bridge");
    EXPECT_STREQ(qv_goal_short_label(5, 2), "Quay bridge");
    EXPECT_STREQ(qv_goal_short_label(1, 4), "River peak");
    EXPECT_STREQ(qv_goal_short_label(4, 4), "Harbour peak");
    EXPECT_STREQ(qv_goal_short_label(1, 5), "Goal");
    EXPECT_STREQ(qv_goal_metric_noun(4, 2), "quay bridge");
    EXPECT_STREQ(qv_goal_metric_noun(1, 7), "?");
    EXPECT_EQ(qv_cloud_letter(27), 'B');
    EXPECT_EQ(qv_cloud_letter(-1), 'Z');
}

TEST_F(HudText, RuleSentencesInBothRegions)
{
    struct Case {
        u32 scenario;
        QvObjective goal;
        const char *text;
    } cases[] = {
        {1, {0, 0, 60}, "Finish the shift with average farm moisture at 60% or more."},
        {1, {1, 0, 80}, "Keep town health at 80% or more. Damage cannot be repaired."},
        {1, {2, 0, 70}, "Keep bridge health at 70% or more. Damage cannot be repaired."},
        {4, {2, 0, 70}, "Keep quay bridge health at 70% or more. Damage cannot be repaired."},
        {2, {3, 0, 62}, "Preserve at least 62% of the forest. Burned forest does not regrow today."},
        {1, {4, 1, 100}, "Never let the river gauge exceed 100. This limit cannot be recovered after a breach."},
        {5, {4, 1, 118}, "Never let the harbour gauge exceed 118. This limit cannot be recovered after a breach."},
        {3, {5, 0, 52}, "Finish with every farm district at 52% moisture or more."},
        {3, {6, 0, 52}, "Unknown objective."},
    };
    for (const Case &c : cases) EXPECT_EQ(str(qv_goal_rule_text(c.scenario, &c.goal, &alloc)), c.text);
}

TEST_F(HudText, CriteriaSentencesFromTheRules)
{
    static const char *const golden[6][2] = {
        {"Commended: approval and farms 65%+ at closing and bridge 90%+.",
         "Distinguished: approval and farms 70%+ at closing and gauge never above 100 (no flooding)."},
        {"Commended: approval and gauge never above 110 and bridge 90%+.",
         "Distinguished: approval and gauge never above 100 (no flooding), bridge undamaged and 1 IP unused."},
        {"Commended: approval and forest 62%+ and town 82%+.", "Distinguished: approval and forest 74%+ and town 86%+."},
        {"Commended: approval and farms 58%+ at closing.",
         "Distinguished: approval and farms 60%+ at closing and every farm district 52%+."},
        {"Commended: approval and farms 56%+ at closing and town 95%+.",
         "Distinguished: approval and farms 57%+ at closing and gauge never above 110."},
        {"Commended: approval and gauge never above 118 and quay bridge 85%+.",
         "Distinguished: approval and gauge never above 112 and quay bridge 95%+."},
    };
    for (u32 c = 0; c < 6; c++) {
        EXPECT_EQ(str(qv_medal_criteria_text(c, QV_MEDAL_COMMENDED, &alloc)), golden[c][0]);
        EXPECT_EQ(str(qv_medal_criteria_text(c, QV_MEDAL_DISTINGUISHED, &alloc)), golden[c][1]);
        EXPECT_EQ(str(qv_medal_criteria_text(c, QV_MEDAL_APPROVED, &alloc)),
                  "Approved: meet every required objective. Any budget spent is fine.");
    }
    const char *names[] = {"UNFILED", "NOT APPROVED", "APPROVED", "COMMENDED", "DISTINGUISHED", "UNFILED"};
    for (u32 t = 0; t < 6; t++) EXPECT_STREQ(qv_medal_name(t), names[t]);
    EXPECT_STREQ(qv_medal_name(0xFFFFFFFFu), "UNFILED");
}

// Texts that read the world: case file 1 in its opening state.
class HudWorldText : public testing::Test {
  protected:
    HudSession s{1};
    QvHudBuildContext ctx() { return build_ctx(); }
    QvHudBuildContext build_ctx()
    {
        QvHudBuildContext c{};
        c.state = &s.hud();
        c.game = &s.game();
        arena_allocator(&c.scratch, scratch_arena(nullptr));
        return c;
    }
    QvWorld &w() { return s.game().world; }
    const QvCloud *first_cloud()
    {
        for (const QvCloud &c : w().clouds)
            if (c.active) return &c;
        return nullptr;
    }
};

TEST_F(HudWorldText, OrderLabels)
{
    QvHudBuildContext c = ctx();
    const QvCloud *cloud = first_cloud();
    ASSERT_NE(cloud, nullptr);
    QvOrder rain{QV_ORDER_RAIN, cloud->id, 0, 0, 0, 0};
    EXPECT_EQ(str(qv_order_label(&w(), &rain, &c.scratch)), std::string("Rain Release on Cloud ") + qv_cloud_letter(cloud->label));
    rain.cloud = 999;
    EXPECT_EQ(str(qv_order_label(&w(), &rain, &c.scratch)), "Rain Release");
    // A gust and a sun order are named by the cell under their aim.
    for (u32 r = 0; r < QV_ROWS; r++)
        for (u32 col = 0; col < QV_COLS; col++)
            if (w().cells.kind[r][col] == QV_TILE_RIVER) {
                QvOrder gust{QV_ORDER_GUST, 0, (f32)col + 0.9f, (f32)r + 0.1f, 1, 0};
                EXPECT_EQ(str(qv_order_label(&w(), &gust, &c.scratch)), "Gust at the river");
                QvOrder sun{QV_ORDER_SUN, 0, (f32)col, (f32)r, 0, 0};
                EXPECT_EQ(str(qv_order_label(&w(), &sun, &c.scratch)), "Sunshine over the river");
                r = QV_ROWS;
                break;
            }
    QvOrder other{7, 0, 0, 0, 0, 0};
    EXPECT_EQ(str(qv_order_label(&w(), &other, &c.scratch)), "Order");
}

TEST_F(HudWorldText, OrderPlacesComeFromTheEventLog)
{
    QvHudBuildContext c = ctx();
    const QvCloud *cloud = first_cloud();
    ASSERT_NE(cloud, nullptr);
    w().log_count = 0;
    QvOrderReceipt r{};
    r.order = QvOrder{QV_ORDER_RAIN, cloud->id, 0, 0, 0, 0};
    r.filed_tick = 100;
    std::string letter(1, qv_cloud_letter(cloud->label));
    // No log entry: the place is not recorded.
    EXPECT_EQ(str(qv_order_place_label(&c, &r)), "Cloud " + letter + " (place not recorded)");

    // Entries of the wrong kind or more than two ticks away lose; the nearest tick wins.
    auto log = [&](u32 tick, f32 kind, f32 x, f32 y) { w().log[w().log_count++] = QvLogEntry{tick, QV_LOG_ORDER, kind, x, y}; };
    log(97, 1, 25, 25);   // three ticks early
    log(101, 2, 1, 1);    // a gust
    log(102, 1, 30, 30);  // two ticks late: beyond the county
    EXPECT_EQ(str(qv_order_place_label(&c, &r)), "Cloud " + letter + " beyond the county line");
    log(99, 1, 1.5f, 1.5f); // one tick early: nearer
    String near = qv_place_phrase(&w(), 1.5f, 1.5f);
    EXPECT_EQ(str(qv_order_place_label(&c, &r)), "Cloud " + letter + " " + str(near));

    // The rain ring names the cloud before the world does; a cloud known to neither is "a cloud".
    s.hud().orders.rain_ring[0] = cloud->id;
    s.hud().orders.rain_ring_labels[0] = 2;
    s.hud().orders.rain_ring_count = 1;
    EXPECT_EQ(str(qv_order_place_label(&c, &r)), "Cloud C " + str(near));
    s.hud().orders.rain_ring_count = 0;
    r.order.cloud = 999;
    EXPECT_EQ(str(qv_order_place_label(&c, &r)), "a cloud " + str(near));

    // Other kinds: the place words of the logged point, else of the aim; a gust is "at" a place.
    QvOrderReceipt g{};
    g.order = QvOrder{QV_ORDER_GUST, 0, 40, 40, 1, 0};
    g.filed_tick = 100;
    EXPECT_EQ(str(qv_order_place_label(&c, &g)), "at" + str(qv_place_phrase(&w(), 1, 1)).substr(4));
    g.filed_tick = 500;
    EXPECT_EQ(str(qv_order_place_label(&c, &g)), "beyond the county line");
}

// Two Sunshine orders filed in one paused moment share their tick: the orders table names each by
// the place the review found it acted, as its evidence line does.
TEST_F(HudWorldText, AnOrderIsPlacedAlikeInTheTableAndTheEvidence)
{
    QvHudBuildContext c = ctx();
    QvGame &g = s.game();
    f32 first[2] = {1.5f, 1.5f}, second[2] = {-1, -1};
    std::string first_name = qv_place_name(&w(), 1, 1);
    for (i32 r = 0; r < QV_ROWS && second[0] < 0; r++)
        for (i32 col = 0; col < QV_COLS && second[0] < 0; col++)
            if (first_name != qv_place_name(&w(), col, r)) second[0] = col + 0.5f, second[1] = r + 0.5f;
    ASSERT_GE(second[0], 0);
    w().log_count = w().order_log_count = 0;
    g.review.count = 0;
    g.receipt_count = 0;
    for (const f32 *at : {first, second}) {
        QvOrder o{QV_ORDER_SUN, 0, at[0], at[1], 0, 0};
        w().log[w().log_count++] = QvLogEntry{101, QV_LOG_ORDER, (f32)QV_ORDER_SUN, at[0], at[1]};
        QvOrderReview &r = g.review.records[g.review.count++];
        r = QvOrderReview{};
        r.order = o;
        r.filed_tick = 100;
        r.apply_by = 101;
        r.applied = 1;
        r.cost = 1;
        r.aim_x = at[0], r.aim_y = at[1];
        QvOrderReceipt &rc = g.receipts[g.receipt_count++];
        rc = QvOrderReceipt{};
        rc.active = 1;
        rc.order = o;
        rc.filed_tick = 100;
    }
    for (u32 i = 0; i < 2; i++) {
        std::string table = str(qv_order_place_label(&c, &g.receipts[i]));
        std::string evidence = str(qv_order_evidence_text(&g, i, &c.scratch));
        EXPECT_EQ(table.rfind("over ", 0), 0u) << table;
        EXPECT_NE(evidence.find("Sunshine " + table + " (1 IP)"), std::string::npos) << table << " | " << evidence;
    }
    EXPECT_NE(str(qv_order_place_label(&c, &g.receipts[0])), str(qv_order_place_label(&c, &g.receipts[1])));
}

TEST_F(HudWorldText, NearestFarmPhrases)
{
    i32 fc = -1, fr = -1;
    for (i32 r = 0; r < QV_ROWS && fc < 0; r++)
        for (i32 c = 0; c < QV_COLS; c++)
            if (w().cells.kind[r][c] == QV_TILE_FARM) {
                fc = c;
                fr = r;
                break;
            }
    ASSERT_GE(fc, 0);
    String west = qv_nearest_farm_phrase(&w(), (f32)fc + 0.5f, (f32)fr + 0.5f, 0);
    EXPECT_EQ(str(west), std::string("the ") + qv_place_name(&w(), fc, fr));
    EXPECT_EQ(west.value[west.len], '\0');
    String upper = qv_nearest_farm_phrase(&w(), (f32)fc + 0.5f, (f32)fr + 0.5f, 1);
    std::string expect = str(west);
    for (char &ch : expect) ch = (char)toupper((unsigned char)ch);
    EXPECT_EQ(str(upper), expect);
    for (auto &row : w().cells.kind)
        for (u8 &kind : row)
            if (kind == QV_TILE_FARM) kind = QV_TILE_PLAIN;
    EXPECT_EQ(str(qv_nearest_farm_phrase(&w(), 3, 3, 0)), "the farms");
    EXPECT_EQ(str(qv_format_capitalized("gullhaven harbour")), "Gullhaven harbour");
    EXPECT_EQ(str(qv_format_capitalized("")), "");
}
