/*
 * Builds progress records in memory by replaying filings through one append routine. A career
 * starts from a cleared record, gets its shift records and then its ledger entries, and has its
 * campaign flags written directly at the end. The campaign's stage and filed count carry over from
 * one filing to the next, so the order of the calls shapes the ledger.
 */
#include "support/front_fixture.h"

#include "weather/rules/qv_world.h"

#include <string.h>

// A full ledger drops its oldest entry by sliding the rest down one place, while filed goes on
// counting. After 20 filings into 16 places the entries left carry filed_index 5 to 20.
void front_add_entry(QvProgressRecord *p, u32 scenario, u32 outcome, u32 medal, u32 events)
{
    QvCampaignSave &c = p->campaign;
    if (c.ledger_count >= QV_LEDGER_MAX) {
        memmove(c.ledger, c.ledger + 1, sizeof(QvLedgerEntry) * (QV_LEDGER_MAX - 1));
        c.ledger_count = QV_LEDGER_MAX - 1;
    }
    c.filed += 1;
    QvLedgerEntry &e = c.ledger[c.ledger_count++];
    e = QvLedgerEntry{};
    e.filed_index = c.filed;
    e.scenario = scenario;
    e.outcome = outcome;
    e.medal = medal;
    e.events = events;
    // The stage is read as it stands now, so a caller must set it before filing.
    e.stage_after = c.stage;
    if (outcome != QV_OUTCOME_APPROVED) e.town_flood_damage = 12;
}

// Without a pass, the values that depend on one stay 0, while the score itself is still recorded.
static void record(QvShiftRecord *r, u32 attempts, u32 passes, u32 medal, i32 score, u32 rules)
{
    *r = QvShiftRecord{attempts, passes, score, medal, passes ? score : 0, score, 0, passes ? 2 : 0, rules};
}

void front_mid_career(QvProgressRecord *p)
{
    *p = QvProgressRecord{};
    record(&p->shifts[0], 2, 2, QV_MEDAL_DISTINGUISHED, 1690, 2);
    record(&p->shifts[1], 3, 1, QV_MEDAL_COMMENDED, 1544, 1);
    record(&p->variable_shifts[1], 2, 0, QV_MEDAL_NOT_APPROVED, 820, 2);
    record(&p->shifts[2], 3, 0, QV_MEDAL_NOT_APPROVED, 905, 2);
    p->campaign.stage = 1;
    front_add_entry(p, 0, QV_OUTCOME_APPROVED, QV_MEDAL_APPROVED, 0);
    front_add_entry(p, 0, QV_OUTCOME_APPROVED, QV_MEDAL_DISTINGUISHED, QV_LEDGER_TOWN_GREW);
    front_add_entry(p, 1, QV_OUTCOME_MISSED, QV_MEDAL_NOT_APPROVED, QV_LEDGER_TOWN_FLOODED);
    front_add_entry(p, 1, QV_OUTCOME_MISSED, QV_MEDAL_NOT_APPROVED, QV_LEDGER_SANDBAGS_LAID);
    front_add_entry(p, 1, QV_OUTCOME_APPROVED, QV_MEDAL_COMMENDED, QV_LEDGER_MARK_REMOVED);
    front_add_entry(p, 2, QV_OUTCOME_MISSED, QV_MEDAL_NOT_APPROVED, QV_LEDGER_BRIDGE_DAMAGED);
    front_add_entry(p, 2, QV_OUTCOME_MISSED, QV_MEDAL_NOT_APPROVED, 0);
    p->campaign.flags = QV_CAMPAIGN_SANDBAGS | QV_CAMPAIGN_BRIDGE_DAMAGED;
    p->campaign.flooded_houses = 1;
}

void front_full_ledger(QvProgressRecord *p)
{
    *p = QvProgressRecord{};
    static const u32 medals[4] = {QV_MEDAL_APPROVED, QV_MEDAL_COMMENDED, QV_MEDAL_DISTINGUISHED, QV_MEDAL_COMMENDED};
    for (u32 i = 0; i < 4; i++) record(&p->shifts[i], 4, 1, medals[i], 1500 + 20 * (i32)i, 2);
    record(&p->shifts[4], 4, 0, QV_MEDAL_NOT_APPROVED, 870, 2);
    static const u32 events[5] = {QV_LEDGER_TOWN_FLOODED, QV_LEDGER_TOWN_GREW, QV_LEDGER_BRIDGE_REPAIRED,
                                  QV_LEDGER_FOREST_BURNED | QV_LEDGER_TOWN_BURNED, 0};
    for (u32 k = 0; k < 20; k++) {
        u32 file = k < 16 ? k / 4 : 4;
        bool last = k % 4 == 3 && k < 16;
        // The stage rises on each file's second filing: k = 1, 5, 9 and 13 give 1 to 4, and k = 17
        // is held at 4.
        if (k % 4 == 1) p->campaign.stage = k / 4 + 1 < 4 ? k / 4 + 1 : 4;
        front_add_entry(p, file, last ? QV_OUTCOME_APPROVED : QV_OUTCOME_MISSED,
                        last ? medals[file] : (u32)QV_MEDAL_NOT_APPROVED,
                        k == 15 ? (u32)QV_LEDGER_COUNTY_DONE : events[k % 5]);
    }
    p->campaign.flags = QV_CAMPAIGN_COUNTY_DONE;
}
