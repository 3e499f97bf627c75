// qv_hud_ledger.h: the town ledger: whether its page is open, and its words: one paragraph per
// filing (newest first), the sentences a ledger entry adds about losses and the town's history,
// and the career honour line of a case file. Values come from the progress file and are clamped where they are read: at
// most 16 entries, unknown event bits ignored, negative damage is none, stages above 4 read as
// the last stage. Texts come from the given allocator; nothing fails.
#pragma once

#include "lib/memory.h"
#include "lib/string.h"
#include "weather/rules/qv_game.h"

struct QvHudState;
struct StringBuilder;

// The ledger page over the case-file board: open or not.
struct QvHudLedger {
    u32 open;
};

bool qv_ledger_is_open(const QvHudState *state);
void qv_ledger_open(QvHudState *state);
void qv_ledger_close(QvHudState *state);

// "a hamlet" .. "a festival town" (stage 4 and above).
const char *qv_town_stage_text(u32 stage);
// The paragraph of filing k (0 the newest): outcome and losses, the town's history left to the
// municipality's note; empty when there is no such filing.
String qv_ledger_filing_text(const QvGame *g, u32 k, Allocator *a);
// Appends the entry's losses (0..4 sentences, each with a leading blank).
void qv_score_losses_text(StringBuilder *sb, const QvLedgerEntry *e);
// Appends the entry's town history sentences; returns how many.
u32 qv_town_history_text(StringBuilder *sb, const QvLedgerEntry *e);
// "Career honour: ..." of case file a.
String qv_career_honour_line(const QvGame *g, u32 case_file, Allocator *a);
