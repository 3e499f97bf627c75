// qv_campaign.h: the career across shifts: the campaign update after every filing (flood marks,
// bridge damage and repair, burned forest, town growth, the ledger of the last 16 filings) and
// the queries over the records that the board, the scene and the history pages ask.
#pragma once

#include "weather/rules/qv_records.h"

struct QvGame;

struct QvTownState {
    u32 stage;           // 0..4
    u32 approved;        // case files approved in either half
    u32 commended;       // case files whose best medal is COMMENDED or better
    u32 filed;
    u32 flooded_houses;
    f32 burn_fade;       // 0..1, fades over three filings
    u32 sandbags;
    u32 bridge_damaged;
    u32 bridge_repaired;
    u32 flags;
    u32 region;          // 0 county, 1 coast
    u32 county_level;    // 2 once all county case files were approved, else 1
};

struct QvShiftSummary {
    u32 attempts;
    u32 passes;
    i32 best_score;
    u32 best_medal;
    i32 best_approved_score;
    i32 best_attempt_score;
    u32 best_seed;
    i32 best_ip_left;
    u32 reserved;
};

void qv_campaign_update(QvCampaignSave *c, const QvProgressRecord *p, const QvGame *g, u32 seed, u32 medal);
u32 qv_town_stage(const QvProgressRecord *p, u32 *approved, u32 *commended);
QvTownState *qv_town_state(QvTownState *out, const QvGame *g);
QvShiftSummary *qv_shift_record_summary(QvShiftSummary *out, const QvGame *g, u32 case_file);
u32 qv_case_files_approved(const QvGame *g);
u32 qv_records_approved(const QvProgressRecord *p);
u32 qv_next_open_case_file(const QvGame *g);
// The campaign rebuilt from the records alone: filed count, stage and the county flag; the
// ledger and every mark are cleared.
void qv_campaign_rebuild(QvProgressRecord *p);
// 1 when the campaign agrees with the records (filed count, stage, county flag).
u32 qv_campaign_consistent(const QvProgressRecord *p);
