// Careers for the pages around the shifts: a mid-career record with locks, medals and a record
// scored under older rules, and a ledger full to its 16 entries.
#pragma once

#include "weather/rules/qv_records.h"

// Case file 0 DISTINGUISHED, 1 COMMENDED (older scoring, variable tries without a pass), 2 tried
// three times without a pass, 3..5 locked; seven filings on the ledger.
void front_mid_career(QvProgressRecord *p);
// Every county file approved, 20 filings of which the last 16 are on the ledger, mixed outcomes
// and town events.
void front_full_ledger(QvProgressRecord *p);
// One ledger entry appended (filed index = count + 1).
void front_add_entry(QvProgressRecord *p, u32 scenario, u32 outcome, u32 medal, u32 events);
