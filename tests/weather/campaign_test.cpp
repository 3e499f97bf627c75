// The campaign across filings: flood marks, sandbags, the bridge, burned forest, town growth,
// the ledger, and the queries over the case-file records.
#include "weather/rules/qv_campaign.h"
#include "weather/rules/qv_game.h"
#include "weather/rules/qv_scenario.h"

#include <gtest/gtest.h>
#include <memory>

namespace {

using Game = std::unique_ptr<QvGame>;

// A closed shift of a case file with the given damages and outcome.
Game closed(u32 scenario, i32 outcome, f32 flood = 0.0f, f32 fire = 0.0f, f32 bridge = 0.0f, f32 forest = 100.0f)
{
    // The braces value-initialise the game, so a field the helper does not set starts from its
    // default rather than from leftover memory.
    Game g(new QvGame{});
    g->scenario = scenario;
    qv_reset(g.get(), 0);
    // The results go in after qv_reset, so nothing the reset writes to the world can replace them.
    // The defaults describe a shift without damage: zero flood, fire and bridge damage and 100 %
    // of the forest preserved.
    g->world.outcome = outcome;
    g->world.stats.town_flood_damage = flood;
    g->world.stats.town_fire_damage = fire;
    g->world.stats.bridge_damage = bridge;
    g->world.readings.forest_preserved = forest;
    return g;
}

// Records one approved attempt in the standard or the variable half of case file k. It leaves
// p->campaign alone, so a test that wants the campaign to react must call qv_campaign_update
// itself, after the pass is in the record.
void pass(QvProgressRecord *p, u32 k, u32 medal, bool variable = false)
{
    QvShiftRecord *r = variable ? &p->variable_shifts[k] : &p->shifts[k];
    r->attempts += 1;
    r->passes += 1;
    // The best medal can rise but not fall, so a later, weaker pass keeps the earlier
    // commendation.
    if (medal > r->best_medal) r->best_medal = medal;
}

} // namespace

TEST(campaign, town_stage_from_approvals_and_commendations)
{
    // Approvals alone do not decide the stage. Six approvals with one commendation stay at stage
    // 3, and a second commendation lifts them to 4.
    struct Case {
        u32 approved, commended, stage;
    } cases[] = {{0, 0, 0}, {1, 0, 1}, {2, 0, 1}, {3, 1, 2}, {4, 1, 3}, {5, 2, 3}, {6, 1, 3}, {6, 2, 4}, {6, 6, 4}};
    for (const Case &k : cases) {
        QvProgressRecord p{};
        // Medal 3 counts as a commendation and medal 2 as a plain approval. Odd case files go to
        // the variable half, so the row {5, 2, 3} has approvals in both halves and one
        // commendation in each.
        for (u32 i = 0; i < k.approved; i++) pass(&p, i, i < k.commended ? 3 : 2, i % 2 == 1);
        // The 9s match no expected count, so the checks below also prove that both outputs are
        // written when the result is zero.
        u32 a = 9, c = 9;
        EXPECT_EQ(qv_town_stage(&p, &a, &c), k.stage) << k.approved << "/" << k.commended;
        EXPECT_EQ(a, k.approved);
        EXPECT_EQ(c, k.commended);
    }
    // The better medal of the two halves counts; case files 6 and 7 do not.
    QvProgressRecord p{};
    // Case file 0 passes in both halves with medals 2 and 4. It must count as one approval and one
    // commendation, not as two approvals.
    pass(&p, 0, 2);
    pass(&p, 0, 4, true);
    pass(&p, 6, 4);
    u32 a, c;
    EXPECT_EQ(qv_town_stage(&p, &a, &c), 1u);
    EXPECT_EQ(a, 1u);
    EXPECT_EQ(c, 1u);
    // Both count outputs are optional; the stage is returned without them.
    EXPECT_EQ(qv_town_stage(&p, nullptr, nullptr), 1u);
}

// One record runs through all the steps, so each row's mark count builds on the row before and the
// rows cannot be reordered. The marks go 0, 2, 3, 4, 3, 3, 5, 6: a flood of 16 or 40 adds two, one
// near 3 adds one, and a dry approval takes one away.
TEST(campaign, floods_mark_houses_and_lay_sandbags_in_the_county)
{
    struct Step {
        u32 scenario;
        i32 outcome;
        f32 flood;
        u32 marks;
        u32 events;
        bool sandbags;
    } steps[] = {
        {4, 2, 16.0f, 2, QV_LEDGER_TOWN_FLOODED, false},                       // coast: marks, no sandbags
        {1, 2, 3.0f, 3, QV_LEDGER_TOWN_FLOODED | QV_LEDGER_SANDBAGS_LAID, true}, // county's first flood
        {1, 2, 2.6f, 4, QV_LEDGER_TOWN_FLOODED, true},                        // 2.6 rounds to 3
        {0, 1, 0.0f, 3, QV_LEDGER_MARK_REMOVED, true},                        // an approval without flooding
        {0, 2, 0.0f, 3, 0, true},                                             // a failure removes nothing
        {1, 2, 40.0f, 5, QV_LEDGER_TOWN_FLOODED, true},
        {1, 2, 40.0f, 6, QV_LEDGER_TOWN_FLOODED, true},                       // capped at 6
    };
    QvProgressRecord p{};
    for (u32 i = 0; i < JX_COUNTOF(steps); i++) {
        const Step &s = steps[i];
        Game g = closed(s.scenario, s.outcome, s.flood);
        // No pass is written to p, so the town stage stays at 0 and no growth event joins the
        // expected sets. The last argument is the medal: 2 for an approval, 1 otherwise.
        qv_campaign_update(&p.campaign, &p, g.get(), 0, s.outcome == 1 ? 2 : 1);
        EXPECT_EQ(p.campaign.flooded_houses, s.marks) << i;
        // The whole event set is compared, so an extra event fails the row as surely as a missing
        // one. SANDBAGS_LAID appears just once, while the flag checked below stays set.
        EXPECT_EQ(p.campaign.ledger[p.campaign.ledger_count - 1].events, s.events) << i;
        EXPECT_EQ((p.campaign.flags & QV_CAMPAIGN_SANDBAGS) != 0, s.sandbags) << i;
        EXPECT_EQ(p.campaign.filed, i + 1);
    }
    EXPECT_EQ(p.campaign.ledger[1].town_flood_damage, 3);
}

TEST(campaign, bridge_damage_and_repair)
{
    QvProgressRecord p{};
    // The damage of 30 is far above the 4.5 that marks the bridge further down, so the region is
    // what keeps the flag clear here.
    Game coast = closed(5, 2, 0.0f, 0.0f, 30.0f);
    qv_campaign_update(&p.campaign, &p, coast.get(), 0, 1);
    EXPECT_EQ(p.campaign.flags & QV_CAMPAIGN_BRIDGE_DAMAGED, 0u);  // not the county's bridge
    Game county = closed(1, 2, 0.0f, 0.0f, 4.5f);                  // rounds to 5
    qv_campaign_update(&p.campaign, &p, county.get(), 0, 1);
    // Masking with both flags and comparing with one proves that the damaged flag is set and the
    // repaired flag is not, whatever other campaign flags hold.
    EXPECT_EQ(p.campaign.flags & (QV_CAMPAIGN_BRIDGE_DAMAGED | QV_CAMPAIGN_BRIDGE_REPAIRED), (u32)QV_CAMPAIGN_BRIDGE_DAMAGED);
    EXPECT_EQ(p.campaign.ledger[1].events, (u32)QV_LEDGER_BRIDGE_DAMAGED);
    Game fix = closed(4, 1);  // any approval repairs it, a coast one too
    // p holds no recorded pass, so the repair has to come from the outcome and medal of this
    // filing, not from the shift records.
    qv_campaign_update(&p.campaign, &p, fix.get(), 0, 2);
    EXPECT_EQ(p.campaign.flags & (QV_CAMPAIGN_BRIDGE_DAMAGED | QV_CAMPAIGN_BRIDGE_REPAIRED), (u32)QV_CAMPAIGN_BRIDGE_REPAIRED);
    EXPECT_EQ(p.campaign.ledger[2].events, (u32)QV_LEDGER_BRIDGE_REPAIRED);
    Game again = closed(0, 2, 0.0f, 0.0f, 8.0f);  // damaged again: the repair flag goes
    qv_campaign_update(&p.campaign, &p, again.get(), 0, 1);
    EXPECT_EQ(p.campaign.flags & (QV_CAMPAIGN_BRIDGE_DAMAGED | QV_CAMPAIGN_BRIDGE_REPAIRED), (u32)QV_CAMPAIGN_BRIDGE_DAMAGED);
}

TEST(campaign, burned_forest_town_fire_and_growth)
{
    QvProgressRecord p{};
    Game ember = closed(2, 2, 0.0f, 3.2f, 0.0f, 84.6f);  // 15.4 % lost rounds to 15
    qv_campaign_update(&p.campaign, &p, ember.get(), 77, 1);
    // This is a reference into the ledger, not a copy. It is read before the next filing changes
    // the campaign.
    const QvLedgerEntry &e = p.campaign.ledger[0];
    EXPECT_EQ(e.events, (u32)(QV_LEDGER_FOREST_BURNED | QV_LEDGER_TOWN_BURNED));
    EXPECT_EQ(e.forest_lost, 15);
    EXPECT_EQ(e.town_fire_damage, 3);
    EXPECT_EQ(e.seed, 77u);
    EXPECT_EQ(e.scenario, 2u);
    EXPECT_EQ(e.outcome, 2u);
    // The burn is stored as the filing number and the rounded loss. The fade further down is
    // worked out from these two values and the current filing count.
    EXPECT_EQ(p.campaign.burn_filed, 1u);
    EXPECT_EQ(p.campaign.burnt_forest_pct, 15u);

    // A map without forest loses none whatever its reading says.
    Game flood = closed(1, 1);
    // A zero starting fuel is what marks the map as having no forest. With the reading also at 0,
    // a plain 100 minus preserved would report a loss of 100 %.
    flood->world.forest_fuel_start = 0.0f;
    flood->world.readings.forest_preserved = 0.0f;
    // The pass must be recorded before the update, because the stage is derived from the shift
    // records. One approval moves it from 0 to 1, which gives the TOWN_GREW event.
    pass(&p, 1, 3);
    qv_campaign_update(&p.campaign, &p, flood.get(), 0, 3);
    EXPECT_EQ(p.campaign.ledger[1].forest_lost, 0);
    EXPECT_EQ(p.campaign.ledger[1].events, (u32)QV_LEDGER_TOWN_GREW);
    EXPECT_EQ(p.campaign.stage, 1u);
    EXPECT_EQ(p.campaign.ledger[1].stage_after, 1u);

    // The burn scar fades over three filings.
    Game g(new QvGame{});
    g->progress = p;
    QvTownState t;
    qv_town_state(&t, g.get());
    // Two shifts are filed and the burn was the first, so its age is 1. A third of the scar has
    // faded: 15 % gives about 0.15 when fresh and 0.10 now.
    EXPECT_FLOAT_EQ(t.burn_fade, (0.01f - 1.0f * 0.0033333334f) * 15.0f);
    // Moving the filing count to 4 makes the burn three filings old, and the fade must then be
    // exactly zero.
    g->progress.campaign.filed = 4;
    qv_town_state(&t, g.get());
    EXPECT_EQ(t.burn_fade, 0.0f);
    // The age is now 0 and the loss 100 %, so the fade reaches its full value of 1.
    g->progress.campaign.filed = 1;
    g->progress.campaign.burnt_forest_pct = 100;
    qv_town_state(&t, g.get());
    EXPECT_EQ(t.burn_fade, 1.0f);
    EXPECT_EQ(t.county_level, 1u);
    g->scenario = 5;
    qv_town_state(&t, g.get());
    EXPECT_EQ(t.region, 1u);
}

TEST(campaign, county_done_once_and_the_ledger_keeps_sixteen)
{
    QvProgressRecord p{};
    // Case files 0 to 3 are the county's whole set. Medal 2 is enough, so finishing the county
    // needs no commendations.
    for (u32 k = 0; k < 4; k++) pass(&p, k, 2);
    Game g = closed(3, 1);
    qv_campaign_update(&p.campaign, &p, g.get(), 0, 2);
    EXPECT_TRUE(p.campaign.flags & QV_CAMPAIGN_COUNTY_DONE);
    EXPECT_TRUE(p.campaign.ledger[0].events & QV_LEDGER_COUNTY_DONE);
    // Sixteen more filings bring the total to 17, one more than the ledger holds. The filing count
    // keeps rising while the oldest entry makes room.
    for (u32 i = 0; i < 16; i++) qv_campaign_update(&p.campaign, &p, g.get(), i, 2);
    EXPECT_EQ(p.campaign.filed, 17u);
    EXPECT_EQ(p.campaign.ledger_count, 16u);
    EXPECT_EQ(p.campaign.ledger[0].filed_index, 2u);  // the first entry was dropped
    EXPECT_EQ(p.campaign.ledger[15].filed_index, 17u);
    for (u32 i = 1; i < 16; i++) EXPECT_FALSE(p.campaign.ledger[i].events & QV_LEDGER_COUNTY_DONE);
}

TEST(campaign, record_queries)
{
    Game g(new QvGame{});
    EXPECT_EQ(qv_next_open_case_file(g.get()), 0u);
    EXPECT_EQ(qv_case_files_approved(g.get()), 0u);
    pass(&g->progress, 0, 2);
    pass(&g->progress, 1, 2, true);
    EXPECT_EQ(qv_next_open_case_file(g.get()), 2u);
    EXPECT_EQ(qv_case_files_approved(g.get()), 2u);
    for (u32 k = 2; k < 6; k++) pass(&g->progress, k, 2);
    // With all six approved there is no open case file left, and the query stays on the last one,
    // 5, instead of running past the end.
    EXPECT_EQ(qv_next_open_case_file(g.get()), 5u);

    // These are references into the game's record, so each assignment below changes what the next
    // summary reads.
    QvShiftRecord &s = g->progress.shifts[3], &v = g->progress.variable_shifts[3];
    s = QvShiftRecord{3, 1, 1100, 2, 1100, 500, 0, 2, 2};
    v = QvShiftRecord{2, 1, 1300, 3, 1300, 700, 8021, 4, 2};
    QvShiftSummary m;
    // Attempts and passes are added over the halves, 3 + 2 and 1 + 1, while medal and scores take
    // the higher value. Seed and remaining IP come together from one half.
    qv_shift_record_summary(&m, g.get(), 3);
    EXPECT_EQ(m.attempts, 5u);
    EXPECT_EQ(m.passes, 2u);
    EXPECT_EQ(m.best_medal, 3u);
    EXPECT_EQ(m.best_approved_score, 1300);
    EXPECT_EQ(m.best_attempt_score, 700);
    EXPECT_EQ(m.best_score, 1300);
    EXPECT_EQ(m.best_seed, 8021u);  // the variable half's pass scored higher
    EXPECT_EQ(m.best_ip_left, 4);
    // The approved score alone drops below the standard half's 1100, and v's best score stays at
    // 1300. Seed and IP still switch to the standard half, so the approved score decides between
    // them.
    v.best_approved_score = 1000;
    qv_shift_record_summary(&m, g.get(), 3);
    EXPECT_EQ(m.best_seed, 0u);
    EXPECT_EQ(m.best_ip_left, 2);
    // An untried half holds a score of 0, which would beat -40 in a plain maximum. The attempt
    // count has to rule it out.
    s = QvShiftRecord{0, 0, 0, 0, 0, 0, 0, 0, 0};  // no standard attempts: the variable attempt score
    v = QvShiftRecord{2, 0, -40, 1, 0, -40, 8021, 0, 2};
    qv_shift_record_summary(&m, g.get(), 3);
    EXPECT_EQ(m.best_attempt_score, -40);
    EXPECT_EQ(m.best_score, -40);
    EXPECT_EQ(m.best_seed, 8021u);
    // m still holds 2 attempts from the call before, so an unknown case file must overwrite the
    // summary rather than leave it untouched.
    qv_shift_record_summary(&m, g.get(), 8);
    EXPECT_EQ(m.attempts, 0u);
}

TEST(campaign, rebuild_and_consistency)
{
    QvProgressRecord p{};
    for (u32 k = 0; k < 4; k++) pass(&p, k, 3);
    // Attempts without a pass still count as filings: four passes and these two attempts make the
    // 6 expected after the rebuild.
    p.variable_shifts[5].attempts = 2;
    p.campaign.filed = 99;
    p.campaign.flooded_houses = 4;
    p.campaign.ledger_count = 3;
    EXPECT_EQ(qv_campaign_consistent(&p), 0u);
    // The rebuild derives filing count, stage and county flag from the shift records. Flood marks
    // and ledger entries cannot be recovered from them and are cleared.
    qv_campaign_rebuild(&p);
    EXPECT_EQ(p.campaign.filed, 6u);
    EXPECT_EQ(p.campaign.stage, 4u);
    EXPECT_EQ(p.campaign.flags, (u32)QV_CAMPAIGN_COUNTY_DONE);
    EXPECT_EQ(p.campaign.flooded_houses, 0u);
    EXPECT_EQ(p.campaign.ledger_count, 0u);
    EXPECT_EQ(qv_campaign_consistent(&p), 1u);
    p.campaign.flags = 0;  // the county flag must match the records both ways
    EXPECT_EQ(qv_campaign_consistent(&p), 0u);
}
