// qv_records.h: the player's career records: one record per case file and conditions half, the
// campaign with its ledger of the last filings, and the in-memory progress record that holds
// them. Plain 32-bit fields only; the progress file reads and writes exactly these layouts.
#pragma once

#include "lib/base.h"

enum { QV_RECORD_SLOTS = 8, QV_LEDGER_MAX = 16 };

// Medals.
enum { QV_MEDAL_UNFILED = 0, QV_MEDAL_NOT_APPROVED = 1, QV_MEDAL_APPROVED = 2, QV_MEDAL_COMMENDED = 3,
       QV_MEDAL_DISTINGUISHED = 4 };

struct QvShiftRecord {
    u32 attempts;
    u32 passes;
    i32 best_score;
    u32 best_medal;
    i32 best_approved_score;
    i32 best_attempt_score;
    u32 best_seed;
    i32 best_ip_left;
    u32 score_rules;  // 0 no score yet, 1 earlier scoring, 2 current scoring
};

// Campaign flag bits.
enum {
    QV_CAMPAIGN_SANDBAGS = 0x1,
    QV_CAMPAIGN_BRIDGE_DAMAGED = 0x2,
    QV_CAMPAIGN_BRIDGE_REPAIRED = 0x4,
    QV_CAMPAIGN_COUNTY_DONE = 0x8,
};

// Ledger event bits.
enum {
    QV_LEDGER_TOWN_FLOODED = 0x1,
    QV_LEDGER_MARK_REMOVED = 0x2,
    QV_LEDGER_SANDBAGS_LAID = 0x4,
    QV_LEDGER_BRIDGE_DAMAGED = 0x8,
    QV_LEDGER_BRIDGE_REPAIRED = 0x10,
    QV_LEDGER_FOREST_BURNED = 0x20,
    QV_LEDGER_TOWN_GREW = 0x40,
    QV_LEDGER_COUNTY_DONE = 0x80,
    QV_LEDGER_TOWN_BURNED = 0x100,
};

struct QvLedgerEntry {
    u32 filed_index;
    u32 scenario;
    u32 seed;
    u32 outcome;
    u32 medal;
    i32 town_flood_damage;
    i32 town_fire_damage;
    i32 bridge_damage;
    i32 forest_lost;
    u32 events;
    u32 stage_after;
};

struct QvCampaignSave {
    u32 filed;
    u32 flags;
    u32 flooded_houses;
    u32 burn_filed;
    u32 burnt_forest_pct;
    u32 stage;
    u32 ledger_count;  // counted array: the count, then its elements
    QvLedgerEntry ledger[QV_LEDGER_MAX];
};

struct QvProgressRecord {
    QvShiftRecord shifts[QV_RECORD_SLOTS];           // standard conditions
    QvShiftRecord variable_shifts[QV_RECORD_SLOTS];  // variable conditions
    QvCampaignSave campaign;
};

static_assert(sizeof(QvShiftRecord) == 36, "shift record: nine 32-bit fields");
static_assert(sizeof(QvLedgerEntry) == 44, "ledger entry: eleven 32-bit fields");
