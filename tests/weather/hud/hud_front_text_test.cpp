// The words of the pages around the shifts: the briefing's town history and forecast pattern,
// the title's typed dispatch, and the case-file cards' record and next-honour lines.
#include "weather/hud/qv_hud_front.h"
#include "weather/hud/qv_hud_text.h"
#include "weather/rules/qv_casefile.h"

#include "support/arena_fixture.h"
#include "support/front_fixture.h"
#include "support/string_text.h"

#include <gtest/gtest.h>

#include <memory>
#include <string.h>
#include <string>

class FrontTexts : public ArenaFixture {
  protected:
    std::unique_ptr<QvGame> g{new QvGame{}};
    QvProgressRecord &p() { return g->progress; }
    std::string history() { return str(qv_briefing_history_text(g.get(), &alloc)); }
};

TEST_F(FrontTexts, history_without_a_ledger)
{
    EXPECT_EQ(history(), "First day on file. Willow Town is a hamlet, and it is watching the sky.");
    // A converted career: records and a filing count, no entries.
    p().shifts[0].attempts = 2;
    p().campaign.filed = 2;
    EXPECT_EQ(history(), "Earlier filings are on record; detailed municipal history is unavailable. Willow Town is a "
                         "hamlet.");
}

TEST_F(FrontTexts, history_of_the_newest_filing)
{
    front_add_entry(&p(), 1, QV_OUTCOME_MISSED, QV_MEDAL_NOT_APPROVED, QV_LEDGER_TOWN_FLOODED);
    p().campaign.flooded_houses = 2;
    p().campaign.flags = QV_CAMPAIGN_SANDBAGS | QV_CAMPAIGN_BRIDGE_DAMAGED;
    g->scenario = 2;
    EXPECT_EQ(history(), "Last filing: Flash Flood Friday was returned unapproved. Flooding cost Willow Town 12 points. "
                         "Flood marks went up on houses in Willow Town. 2 houses in Willow Town still carry flood "
                         "marks. Sandbags line the town bank: the houses flood a little later than before. The bridge "
                         "is still waiting for its masons. Willow Town is a hamlet.");

    // On the coast: the notice after a county filing, the county's works unmentioned, the flood
    // marks named after the town where they went up.
    g->scenario = 4;
    p().campaign.flooded_houses = 1;
    std::string coast = history();
    EXPECT_EQ(coast.rfind("Willow County is on file. The Quorvane is transferring you to the Storm Coast", 0), 0u);
    EXPECT_NE(coast.find(" 1 house in Willow Town still carries flood marks."), std::string::npos);
    EXPECT_EQ(coast.find("Sandbags"), std::string::npos);
    EXPECT_EQ(coast.find("masons"), std::string::npos);
    EXPECT_NE(coast.find(" Gullhaven is a hamlet."), std::string::npos);

    front_add_entry(&p(), 4, QV_OUTCOME_APPROVED, QV_MEDAL_APPROVED, 0);
    EXPECT_EQ(history().rfind("Last filing: Squall Line was approved.", 0), 0u);
}

// A town that just grew is told once: its growth is what it now is.
TEST_F(FrontTexts, a_town_that_grew_is_told_once)
{
    p().shifts[0].attempts = p().shifts[0].passes = 1;
    p().shifts[0].best_medal = QV_MEDAL_APPROVED;
    p().campaign.stage = 1;
    front_add_entry(&p(), 0, QV_OUTCOME_APPROVED, QV_MEDAL_APPROVED, QV_LEDGER_TOWN_GREW);
    EXPECT_EQ(history(), "Last filing: The Parade and the Harvest was approved. Willow Town grew into a village with "
                         "new houses.");
    // Grown to a stage it has since passed: where it stands now is still told.
    p().shifts[1].attempts = p().shifts[1].passes = 1;
    p().shifts[1].best_medal = QV_MEDAL_DISTINGUISHED;
    p().campaign.stage = 2;
    EXPECT_NE(history().find("Willow Town is a market town."), std::string::npos) << history();
}

// A slope the last filing burnt is told once, with its regrowth, as the town's growth is.
TEST_F(FrontTexts, a_slope_just_burnt_is_told_once)
{
    front_add_entry(&p(), 2, QV_OUTCOME_MISSED, QV_MEDAL_NOT_APPROVED, QV_LEDGER_FOREST_BURNED);
    QvCampaignSave &c = p().campaign;
    c.burnt_forest_pct = 100;
    c.burn_filed = c.filed;
    std::string h = history();
    EXPECT_NE(h.find("Forestry replanted the burnt slope; it regrows over 3 filings."), std::string::npos) << h;
    EXPECT_EQ(h.find("greening"), std::string::npos) << h;
    // The next filing, which burnt nothing, counts down what is left.
    front_add_entry(&p(), 2, QV_OUTCOME_MISSED, QV_MEDAL_NOT_APPROVED, 0);
    c.filed = c.burn_filed + 1;
    h = history();
    EXPECT_EQ(h.find("Forestry replanted"), std::string::npos) << h;
    EXPECT_NE(h.find(" The burnt slope is greening; 2 more filings until it has grown back."), std::string::npos) << h;
}

TEST_F(FrontTexts, burnt_slope_countdown)
{
    front_add_entry(&p(), 2, QV_OUTCOME_MISSED, QV_MEDAL_NOT_APPROVED, 0);
    QvCampaignSave &c = p().campaign;
    c.burnt_forest_pct = 100;
    struct Case {
        u32 filed, burn_filed;
        const char *text;
    } cases[] = {
        {4, 2, " The burnt slope is greening; 1 more filing until it has grown back."},
        {3, 2, " The burnt slope is greening; 2 more filings until it has grown back."},
        // A burn mark ahead of the filing count (a hand-edited file) neither wraps nor goes below 1.
        {1, 9, ""},
    };
    for (const Case &k : cases) {
        c.filed = k.filed;
        c.burn_filed = k.burn_filed;
        std::string h = history();
        if (k.text[0]) {
            EXPECT_NE(h.find(k.text), std::string::npos) << h;
        } else {
            EXPECT_EQ(h.find("4294967"), std::string::npos) << h;
        }
    }
}

TEST_F(FrontTexts, forecast_pattern_and_change)
{
    g->scenario = 1;
    EXPECT_EQ(str(qv_forecast_pattern_line(g.get(), &alloc)), ""); // seed 0, even when variable
    g->variable_conditions = 1;
    EXPECT_EQ(str(qv_forecast_pattern_line(g.get(), &alloc)), "");
    g->seed = 8;
    EXPECT_EQ(str(qv_forecast_pattern_line(g.get(), &alloc)), "Forecast pattern: as briefed.");
    g->seed = 9;
    EXPECT_EQ(str(qv_forecast_pattern_line(g.get(), &alloc)),
              "Forecast pattern: The train swaps tracks. Forecast change: the second storm takes the northern track "
              "and the third the southern track, toward the Riverside Annex.");
    EXPECT_STREQ(qv_forecast_change_text(1, 0), "");
    EXPECT_STREQ(qv_forecast_change_text(6, 1), "");
    EXPECT_STREQ(qv_forecast_change_text(5, 1),
                 "Forecast change: the storms arrive before the first surge, and both surges come late.");
}

TEST(FrontTitle, typed_dispatch)
{
    u32 total = 0;
    for (const char *line : qv_title_lines) total += (u32)strlen(line);
    EXPECT_EQ(total, (u32)QV_TITLE_TYPED_ALL);
    EXPECT_EQ(strlen(qv_title_lines[0]), 40u);

    EXPECT_EQ(qv_title_typed(0.0f), 0u);
    EXPECT_EQ(qv_title_typed(0.49f), 0u);
    f32 line1 = 0.5f + 40.0f / 75.0f;
    EXPECT_EQ(qv_title_line_shown(qv_title_lines, 0, qv_title_typed(line1)), 40u);
    EXPECT_EQ(qv_title_line_shown(qv_title_lines, 1, qv_title_typed(line1)), 0u);
    EXPECT_EQ(qv_title_line_shown(qv_title_lines, 1, qv_title_typed(line1 + 0.02f)), 1u);
    EXPECT_LT(qv_title_typed(0.5f + 165.5f / 75.0f), (u32)QV_TITLE_TYPED_ALL);
    EXPECT_EQ(qv_title_line_shown(qv_title_lines, 3, QV_TITLE_TYPED_ALL), 46u);
    // The buttons brighten at 201 bytes, about 3.18 s.
    EXPECT_LT(qv_title_typed(3.17f), (u32)QV_TITLE_BUTTONS_AT);
    EXPECT_GE(qv_title_typed(0.5f + 201.0f / 75.0f), (u32)QV_TITLE_BUTTONS_AT);

    // No count shows part of a character: the cut lands on a character's first byte.
    for (u32 n = 0; n <= QV_TITLE_TYPED_ALL; n++)
        for (u32 l = 0; l < QV_TITLE_LINES; l++) {
            u32 k = qv_title_line_shown(qv_title_lines, l, n);
            const char *text = qv_title_lines[l];
            ASSERT_LE(k, strlen(text));
            if (k < strlen(text)) {
                EXPECT_NE((u8)text[k] & 0xC0, 0x80) << "line " << l << " at " << n;
            }
        }
    EXPECT_EQ(qv_title_line_shown(qv_title_lines, 0, 16), 15u); // "DISPATCH 06:00 " and half of the dot
}

TEST_F(FrontTexts, card_record_and_next_honour_lines)
{
    auto record = [&](u32 a, u32 v) { return str(qv_conditions_record_line(g.get(), a, v, &alloc)); };
    auto next = [&](u32 a) { return str(qv_next_honour_text(g.get(), a, &alloc)); };
    EXPECT_EQ(record(0, 0), "Standard conditions: not yet attempted.");
    EXPECT_EQ(record(9, 1), "Variable conditions: not yet attempted.");
    p().shifts[0] = QvShiftRecord{3, 0, 905, QV_MEDAL_NOT_APPROVED, 0, 905, 0, 0, 2};
    EXPECT_EQ(record(0, 0), "Standard conditions: 3 filed, none approved (best score 905).");
    EXPECT_EQ(next(0), "Next: approval. " + str(qv_medal_criteria_text(0, QV_MEDAL_APPROVED, &alloc)));

    struct Case {
        u32 medal;
        u32 variable_passes;
        std::string text;
    } cases[] = {
        {QV_MEDAL_APPROVED, 0, "Next: " + str(qv_medal_criteria_text(0, QV_MEDAL_COMMENDED, &alloc))},
        {QV_MEDAL_COMMENDED, 0, "Next: " + str(qv_medal_criteria_text(0, QV_MEDAL_DISTINGUISHED, &alloc))},
        {QV_MEDAL_DISTINGUISHED, 0,
         "Next: approve this shift under Variable conditions, where storms and embers move."},
        {QV_MEDAL_DISTINGUISHED, 1, "Every honour on this file is filed. Variable conditions still deal new weather."},
    };
    for (const Case &c : cases) {
        p().shifts[0] = QvShiftRecord{4, 2, 1500, c.medal, 1500, 1500, 0, 1, 2};
        p().variable_shifts[0].passes = c.variable_passes;
        EXPECT_EQ(next(0), c.text) << c.medal;
    }
    EXPECT_EQ(record(0, 0), "Standard conditions: 4 filed, 2 approved, best DISTINGUISHED (score 1500).");
}
