// qv_campaign.cpp: campaign update, town growth and the case-file record queries.
#include "weather/rules/qv_campaign.h"

#include "weather/rules/qv_game.h"

#include <string.h>

// Keeps the lasting consequences of a career and answers questions about its records. A case file
// has two records, one in shifts and one in variable_shifts, and a pass in either counts as
// approval. The update expects the new filing to be in those records already, because the town
// stage and county flag are worked out from them, while flood, fire and bridge marks come from the
// closed world. The queries leave the career unchanged, and the rebuild restores what the
// consistency check compares.
static bool passed(const QvProgressRecord *p, u32 k) { return p->shifts[k].passes > 0 || p->variable_shifts[k].passes > 0; }

// Adds a point for approval and another for a medal of COMMENDED or better: three approvals, two
// of them commended, make 5 and so stage 3. Either count pointer may be null.
u32 qv_town_stage(const QvProgressRecord *p, u32 *approved, u32 *commended)
{
    u32 a = 0, c = 0;
    for (u32 k = 0; k < 6; k++) {
        if (passed(p, k)) a++;
        u32 medal = p->shifts[k].best_medal > p->variable_shifts[k].best_medal ? p->shifts[k].best_medal
                                                                                : p->variable_shifts[k].best_medal;
        if (medal >= QV_MEDAL_COMMENDED) c++;
    }
    if (approved) *approved = a;
    if (commended) *commended = c;
    u32 s = a + c;
    if (s == 0) return 0;
    if (s <= 2) return 1;
    if (s <= 4) return 2;
    if (s <= 7) return 3;
    return 4;
}

static bool county_done(const QvProgressRecord *p)
{
    for (u32 k = 0; k < 4; k++)
        if (!passed(p, k)) return false;
    return true;
}

// Whole number of a non-negative amount: add 0.5 and truncate.
static i32 whole(f32 v) { return (i32)(v + 0.5f); }

void qv_campaign_update(QvCampaignSave *c, const QvProgressRecord *p, const QvGame *g, u32 seed, u32 medal)
{
    const QvWorld *w = &g->world;
    u32 events = 0;
    c->filed += 1;
    u32 region = (w->scenario == 4 || w->scenario == 5) ? 1 : 0;
    bool approved = w->outcome == QV_OUTCOME_APPROVED;

    // Damage is rounded before the thresholds are tested, so 2.5 becomes 3 and already marks the
    // town.
    i32 h = whole(w->stats.town_flood_damage);
    i32 m = whole(w->stats.town_fire_damage);
    i32 l = whole(w->stats.bridge_damage);
    i32 f = w->forest_fuel_start > 0.0f ? whole(100.0f - w->readings.forest_preserved) : 0;

    if (h >= 3) {
        // Damage of 15 or more adds two marks instead of one. With 5 marks standing that makes 7,
        // which is cut to 6.
        u32 marks = c->flooded_houses + 1 + (h >= 15 ? 1 : 0);
        c->flooded_houses = marks < 6 ? marks : 6;
        events |= QV_LEDGER_TOWN_FLOODED;
        if (region == 0 && !(c->flags & QV_CAMPAIGN_SANDBAGS)) {
            c->flags |= QV_CAMPAIGN_SANDBAGS;
            events |= QV_LEDGER_SANDBAGS_LAID;
        }
    } else if (approved && c->flooded_houses > 0) {
        c->flooded_houses -= 1;
        events |= QV_LEDGER_MARK_REMOVED;
    }

    // Damage counts in region 0 only, but an approved coast shift can still repair the bridge.
    // Setting one flag clears the other, so both are not left set.
    if (l >= 5 && region == 0) {
        c->flags &= ~(u32)QV_CAMPAIGN_BRIDGE_REPAIRED;
        c->flags |= QV_CAMPAIGN_BRIDGE_DAMAGED;
        events |= QV_LEDGER_BRIDGE_DAMAGED;
    } else if (approved && (c->flags & QV_CAMPAIGN_BRIDGE_DAMAGED)) {
        c->flags &= ~(u32)QV_CAMPAIGN_BRIDGE_DAMAGED;
        c->flags |= QV_CAMPAIGN_BRIDGE_REPAIRED;
        events |= QV_LEDGER_BRIDGE_REPAIRED;
    }

    if (f >= 15) {
        // The newest burn replaces the earlier one even when it is smaller, and the fade starts
        // again from this filing.
        c->burn_filed = c->filed;
        c->burnt_forest_pct = f < 100 ? (u32)f : 100;
        events |= QV_LEDGER_FOREST_BURNED;
    }
    if (m >= 3) events |= QV_LEDGER_TOWN_BURNED;
    if (!(c->flags & QV_CAMPAIGN_COUNTY_DONE) && county_done(p)) {
        c->flags |= QV_CAMPAIGN_COUNTY_DONE;
        events |= QV_LEDGER_COUNTY_DONE;
    }
    u32 stage = qv_town_stage(p, nullptr, nullptr);
    if (stage > c->stage) {
        events |= QV_LEDGER_TOWN_GREW;
        c->stage = stage;
    }

    u32 n = qv_count(c->ledger_count, QV_LEDGER_MAX);
    // A full ledger drops its oldest entry by moving the others down one place, which keeps the
    // entries in filing order.
    if (n == QV_LEDGER_MAX) {
        memmove(&c->ledger[0], &c->ledger[1], sizeof(c->ledger[0]) * (QV_LEDGER_MAX - 1));
        n -= 1;
    }
    c->ledger[n] = QvLedgerEntry{c->filed, w->scenario, seed, (u32)w->outcome, medal, h, m, l, f, events, c->stage};
    c->ledger_count = n + 1;
}

QvTownState *qv_town_state(QvTownState *out, const QvGame *g)
{
    const QvCampaignSave *c = &g->progress.campaign;
    memset(out, 0, sizeof(*out));
    out->stage = qv_town_stage(&g->progress, &out->approved, &out->commended);
    out->filed = c->filed;
    out->flooded_houses = c->flooded_houses;
    if (c->burnt_forest_pct > 0 && c->filed >= c->burn_filed) {
        // A 60% burn gives 0.6 at its own filing, 0.4 one filing later, 0.2 after two and 0 from
        // the third on.
        f32 fade = (0.01f - (f32)(c->filed - c->burn_filed) * 0.0033333334f) * (f32)c->burnt_forest_pct;
        out->burn_fade = fade < 0.0f ? 0.0f : (fade > 1.0f ? 1.0f : fade);
    }
    out->sandbags = (c->flags & QV_CAMPAIGN_SANDBAGS) ? 1 : 0;
    out->bridge_damaged = (c->flags & QV_CAMPAIGN_BRIDGE_DAMAGED) ? 1 : 0;
    out->bridge_repaired = (c->flags & QV_CAMPAIGN_BRIDGE_REPAIRED) ? 1 : 0;
    out->flags = c->flags;
    out->region = (g->scenario == 4 || g->scenario == 5) ? 1 : 0;
    out->county_level = (c->flags & QV_CAMPAIGN_COUNTY_DONE) ? 2 : 1;
    return out;
}

QvShiftSummary *qv_shift_record_summary(QvShiftSummary *out, const QvGame *g, u32 case_file)
{
    memset(out, 0, sizeof(*out));
    if (case_file > 7) return out;
    const QvShiftRecord *s = &g->progress.shifts[case_file], *v = &g->progress.variable_shifts[case_file];
    out->attempts = s->attempts + v->attempts;
    out->passes = s->passes + v->passes;
    out->best_medal = s->best_medal > v->best_medal ? s->best_medal : v->best_medal;
    out->best_approved_score = s->best_approved_score > v->best_approved_score ? s->best_approved_score
                                                                               : v->best_approved_score;
    if (s->attempts == 0) out->best_attempt_score = v->best_attempt_score;
    else if (v->attempts == 0) out->best_attempt_score = s->best_attempt_score;
    else out->best_attempt_score = s->best_attempt_score > v->best_attempt_score ? s->best_attempt_score
                                                                                 : v->best_attempt_score;
    out->best_score = out->passes > 0 ? out->best_approved_score : out->best_attempt_score;
    // Seed and IP left come from the half that holds the best approved score, so the three belong
    // to one shift. A tie goes to the standard half.
    bool from_v = s->passes == 0 || (v->passes > 0 && v->best_approved_score > s->best_approved_score);
    out->best_seed = from_v ? v->best_seed : s->best_seed;
    out->best_ip_left = from_v ? v->best_ip_left : s->best_ip_left;
    return out;
}

u32 qv_records_approved(const QvProgressRecord *p)
{
    u32 n = 0;
    for (u32 k = 0; k < 6; k++) n += passed(p, k) ? 1 : 0;
    return n;
}

u32 qv_case_files_approved(const QvGame *g) { return qv_records_approved(&g->progress); }

// Finds the lowest case file without approval, since its predecessor has then been passed; with
// all six approved it stays at 5.
u32 qv_next_open_case_file(const QvGame *g)
{
    for (u32 k = 0; k < 6; k++) {
        bool unlocked = k == 0 || passed(&g->progress, k - 1);
        if (unlocked && !passed(&g->progress, k)) return k;
    }
    return 5;
}

static u32 attempts_total(const QvProgressRecord *p)
{
    u32 n = 0;
    for (u32 k = 0; k < QV_RECORD_SLOTS; k++) n += p->shifts[k].attempts + p->variable_shifts[k].attempts;
    return n;
}

void qv_campaign_rebuild(QvProgressRecord *p)
{
    QvCampaignSave *c = &p->campaign;
    memset(c, 0, sizeof(*c));
    // A recorded filing adds one attempt and one to the filed count, so the sum of attempts
    // restores that count.
    c->filed = attempts_total(p);
    c->stage = qv_town_stage(p, nullptr, nullptr);
    if (county_done(p)) c->flags |= QV_CAMPAIGN_COUNTY_DONE;
}

u32 qv_campaign_consistent(const QvProgressRecord *p)
{
    const QvCampaignSave *c = &p->campaign;
    if (c->filed != attempts_total(p)) return 0;
    if (c->stage != qv_town_stage(p, nullptr, nullptr)) return 0;
    return ((c->flags & QV_CAMPAIGN_COUNTY_DONE) != 0) == county_done(p);
}
