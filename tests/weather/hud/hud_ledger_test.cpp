/*
 * Checks the English text built from a career's ledger and shift records: the filing paragraph,
 * the losses and town history inside it, and the honour line. Each test writes entries or records
 * straight into a fresh game's progress, then compares the returned text with the exact wording.
 * Filing text is looked up by distance from the newest entry, so the number of entries decides
 * which one an index reaches.
 */
#include "weather/hud/qv_hud_ledger.h"
#include "lib/string_builder.h"
#include "weather/rules/qv_casefile.h"

#include "support/arena_fixture.h"
#include "support/string_text.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

class HudLedger : public ArenaFixture {
  protected:
    std::unique_ptr<QvGame> g{new QvGame{}};
    QvCampaignSave &c() { return g->progress.campaign; }
    // Writes at the slot ledger_count names and then raises the count, so the entry added last is
    // the one filing(0) reads. The returned reference points into the campaign itself, not at a
    // copy.
    QvLedgerEntry &add(QvLedgerEntry e)
    {
        QvLedgerEntry &slot = c().ledger[c().ledger_count++];
        slot = e;
        return slot;
    }
    // k counts back from the newest entry: 0 is the latest filing, and a k at or past the count
    // gives an empty string.
    std::string filing(u32 k) { return str(qv_ledger_filing_text(g.get(), k, &alloc)); }
    std::string honour(u32 a) { return str(qv_career_honour_line(g.get(), a, &alloc)); }
};

TEST_F(HudLedger, FilingParagraphs)
{
    EXPECT_EQ(filing(0), ""); // empty ledger
    // Fields in order: filing number, shift, conditions (0 reads Standard, 7 below reads
    // Variable), outcome (1 approved, 2 not), medal, flood, fire and bridge points, forest
    // percentage, history bits, town stage.
    add({3, 1, 0, 1, QV_MEDAL_COMMENDED, 12, 0, 0, 0, QV_LEDGER_TOWN_FLOODED, 1});
    // The town's history is the municipality's note, not the filing's line.
    EXPECT_EQ(filing(0), "Filing 3 - Flash Flood Friday (Standard): approved, COMMENDED. Flooding cost Willow Town 12 "
                         "points.");
    EXPECT_EQ(filing(1), "");

    struct Case {
        QvLedgerEntry e;
        const char *text;
    } cases[] = {
        // APPROVED is not named; an unapproved filing names no medal whatever its field holds.
        {{4, 1, 7, 1, QV_MEDAL_APPROVED, 0, 0, 0, 0, 0, 0},
         "Filing 4 - Flash Flood Friday (Variable): approved. No damage was recorded."},
        {{5, 1, 0, 2, QV_MEDAL_DISTINGUISHED, 0, 0, 0, 0, 0, 0},
         "Filing 5 - Flash Flood Friday (Standard): not approved. No damage was recorded."},
        // Forest losses under 5 % are neither told nor counted; negative damage is none.
        {{6, 1, 0, 1, 9, -3, -1, -8, 4, 0, 0},
         "Filing 6 - Flash Flood Friday (Standard): approved, UNFILED. No damage was recorded."},
        // One point is one point.
        {{7, 1, 0, 2, 0, 1, 1, 1, 0, 0, 0},
         "Filing 7 - Flash Flood Friday (Standard): not approved. Flooding cost Willow Town 1 point. Fire reached the "
         "houses of Willow Town (1 point). The bridge lost 1 point to high water."},
    };
    for (const Case &k : cases) {
        // Emptying the ledger puts each case in slot 0 as the sole entry.
        c().ledger_count = 0;
        add(k.e);
        EXPECT_EQ(filing(0), k.text);
    }
}

TEST_F(HudLedger, LossesAndHistoryInStoryOrder)
{
    // Every history bit is set, so each sentence the text can tell must appear; 20 % forest loss
    // is over the 5 % floor and is told.
    QvLedgerEntry e{1, 4, 0, 1, 2, 5, 6, 7, 20, 0xFFFFFFFFu, 9};
    StringBuilder sb;
    sb_create(&sb, 64, &alloc);
    qv_score_losses_text(&sb, &e);
    EXPECT_EQ(str(String{sb_data(&sb), (u32)sb_len(&sb)}),
              " Flooding cost Gullhaven 5 points. Fire reached the houses of Gullhaven (6 points). The quay bridge lost 7 "
              "points to high water. 20% of the forest burned.");
    // Drops the losses text, so the next comparison sees the history alone; the 9 returned matches
    // the nine sentences appended.
    sb.len = 0;
    // Bits 9 and up are ignored; 8 is told before 6; a stage above 4 is the festival town.
    EXPECT_EQ(qv_town_history_text(&sb, &e), 9u);
    EXPECT_EQ(str(String{sb_data(&sb), (u32)sb_len(&sb)}),
              " Flood marks went up on houses in Gullhaven."
              " Gullhaven sandbagged its harbour wall afterwards: houses now flood a little later."
              " One flooded house was dried out and repainted."
              " The quay bridge was closed for repairs; masons are booked."
              " Masons finished repairing the quay bridge."
              " Forestry replanted the burnt slope; it regrows over 3 filings."
              " Gullhaven cleared a firebreak behind the houses."
              " Gullhaven grew into a festival town."
              " Willow County was signed off; the Quorvane transferred you to the Storm Coast office at Gullhaven.");
}

TEST_F(HudLedger, SixteenEntriesNewestFirstAndOversizedCounts)
{
    for (u32 i = 0; i < 16; i++) add({i + 1, 0, 0, 1, 2, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(filing(0).rfind("Filing 16 -", 0), 0u);
    // The " -" matters: without it "Filing 1" would also match the start of "Filing 16".
    EXPECT_EQ(filing(15).rfind("Filing 1 -", 0), 0u);
    EXPECT_EQ(filing(16), "");
    c().ledger_count = 4000; // a damaged file: read as 16
    EXPECT_EQ(filing(0).rfind("Filing 16 -", 0), 0u);
    EXPECT_EQ(filing(16), "");
}

TEST_F(HudLedger, CareerHonours)
{
    // Both pointers reach into the live progress, so each write below shows in the next honour
    // call.
    QvShiftRecord *st = g->progress.shifts, *va = g->progress.variable_shifts;
    EXPECT_EQ(honour(1), "Career honour: none yet.");
    EXPECT_EQ(honour(8), "Career honour: none yet.");
    va[1].attempts = 3;
    va[1].best_medal = QV_MEDAL_NOT_APPROVED;
    EXPECT_EQ(honour(1), "Career honour: not yet approved (3 filed).");
    st[1].attempts = 1;
    st[1].best_medal = QV_MEDAL_COMMENDED;
    // A medal replaces the count of filings, and the unapproved Variable record is not mentioned.
    EXPECT_EQ(honour(1), "Career honour: COMMENDED (earned under Standard conditions).");
    va[1].best_medal = QV_MEDAL_COMMENDED;
    EXPECT_EQ(honour(1), "Career honour: COMMENDED (earned under both conditions).");
    va[1].best_medal = QV_MEDAL_DISTINGUISHED;
    // The higher medal wins and only its conditions are named; the Standard COMMENDED drops out.
    EXPECT_EQ(honour(1), "Career honour: DISTINGUISHED (earned under Variable conditions).");
    st[2].attempts = 2;
    st[2].best_medal = 77; // not a tier: nothing earned
    EXPECT_EQ(honour(2), "Career honour: not yet approved (2 filed).");
}
