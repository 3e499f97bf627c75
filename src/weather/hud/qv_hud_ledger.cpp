// The town ledger's texts.
#include "weather/hud/qv_hud_ledger.h"

#include "lib/fmt.h"
#include "lib/string_builder.h"
#include "weather/hud/qv_hud_text.h"
#include "weather/rules/qv_casefile.h"

// Turns stored ledger entries and shift records into sentences without changing the game. The two
// appenders, for losses and for town history, write into a builder the caller owns, and each
// sentence begins with a blank so it can follow text already there. A filing's paragraph joins a
// heading to the losses, while the career line is formatted straight from the Standard and
// Variable records.
static const char *const k_stages[5] = {"a hamlet", "a village with new houses", "a market town",
                                        "a town with a school", "a festival town"};

const char *qv_town_stage_text(u32 stage) { return k_stages[stage < 4 ? stage : 4]; }

// Wraps the builder's data and length as they stand, so call it after the last append.
static String built(StringBuilder *sb) { return String{sb_data(sb), (u32)sb_len(sb)}; }

void qv_score_losses_text(StringBuilder *sb, const QvLedgerEntry *e)
{
    QvRegionTerms t;
    qv_region_terms(&t, e->scenario);
    if (e->town_flood_damage > 0) {
        sb_appendf(sb, " Flooding cost % ", t.town);
        qv_append_points(sb, (f32)e->town_flood_damage);
        sb_append_char(sb, '.');
    }
    if (e->town_fire_damage > 0) {
        sb_appendf(sb, " Fire reached the houses of % (", t.town);
        qv_append_points(sb, (f32)e->town_fire_damage);
        sb_append_cstr(sb, ").");
    }
    if (e->bridge_damage > 0) {
        sb_appendf(sb, " The % lost ", t.bridge);
        qv_append_points(sb, (f32)e->bridge_damage);
        sb_append_cstr(sb, " to high water.");
    }
    // Two placeholders, not an escape: the first takes the number, the second the '%' character,
    // so a loss of 12 reads "12% of the forest burned."
    if (e->forest_lost >= 5) sb_appendf(sb, " %% of the forest burned.", e->forest_lost, '%');
}

// Only bits listed in k_order are tested, so a bit above 8 adds neither a sentence nor a count.
// Events 0x7 tells bits 0, 2, 1 in that order and returns 3; the ledger page takes 0 as the cue
// for a sentence of its own.
u32 qv_town_history_text(StringBuilder *sb, const QvLedgerEntry *e)
{
    QvRegionTerms t;
    qv_region_terms(&t, e->scenario);
    u32 n = 0;
    // Bit order is the story's order, not the bits' (8 comes before 6).
    static const u32 k_order[] = {0, 2, 1, 3, 4, 5, 8, 6, 7};
    for (u32 bit : k_order) {
        if (!(e->events & (1u << bit))) continue;
        n++;
        switch (bit) {
        case 0: sb_appendf(sb, " Flood marks went up on houses in %.", t.town); break;
        case 2: sb_appendf(sb, " % sandbagged its % afterwards: houses now flood a little later.", t.town, t.bank); break;
        case 1: sb_append_cstr(sb, " One flooded house was dried out and repainted."); break;
        case 3: sb_appendf(sb, " The % was closed for repairs; masons are booked.", t.bridge); break;
        case 4: sb_appendf(sb, " Masons finished repairing the %.", t.bridge); break;
        case 5: sb_appendf(sb, " Forestry replanted the burnt slope; it regrows over % filings.", 3); break;
        case 8: sb_appendf(sb, " % cleared a firebreak behind the houses.", t.town); break;
        case 6: sb_appendf(sb, " % grew into %.", t.town, qv_town_stage_text(e->stage_after)); break;
        default:
            sb_append_cstr(sb, " Willow County was signed off; the Quorvane transferred you to the Storm Coast office "
                               "at Gullhaven.");
            break;
        }
    }
    return n;
}

String qv_ledger_filing_text(const QvGame *g, u32 k, Allocator *a)
{
    const QvCampaignSave &c = g->progress.campaign;
    u32 n = qv_count(c.ledger_count, QV_LEDGER_MAX);
    // Has to come before the subtraction: with n at 3, k 0 reads ledger[2], the newest, while k 3
    // would wrap the unsigned index.
    if (k >= n) return String{"", 0};
    const QvLedgerEntry *e = &c.ledger[n - 1 - k];
    QvCaseFile info;
    qv_case_file_info(&info, e->scenario);
    StringBuilder sb;
    sb_create(&sb, 256, a);
    bool approved = e->outcome == QV_OUTCOME_APPROVED;
    sb_appendf(&sb, "Filing % - % (%): %", e->filed_index, info.title, e->seed ? "Variable" : "Standard",
               approved ? "approved" : "not approved");
    if (approved && e->medal > QV_MEDAL_APPROVED) sb_appendf(&sb, ", %", qv_medal_name(e->medal));
    sb_append_char(&sb, '.');
    qv_score_losses_text(&sb, e);
    // The opposites of the four tests in qv_score_losses_text; change them together, or a
    // paragraph could tell a loss and then deny it.
    if (e->town_flood_damage <= 0 && e->town_fire_damage <= 0 && e->bridge_damage <= 0 && e->forest_lost < 5)
        sb_append_cstr(&sb, " No damage was recorded.");
    return built(&sb);
}

// A stored medal outside the tiers reads as none.
static u32 medal_of(const QvShiftRecord &r) { return r.best_medal <= QV_MEDAL_DISTINGUISHED ? r.best_medal : 0; }

String qv_career_honour_line(const QvGame *g, u32 case_file, Allocator *a)
{
    if (case_file >= QV_RECORD_SLOTS) return fmt_alloc(a, "Career honour: none yet.");
    const QvShiftRecord &st = g->progress.shifts[case_file];
    const QvShiftRecord &va = g->progress.variable_shifts[case_file];
    if (st.attempts == 0 && va.attempts == 0) return fmt_alloc(a, "Career honour: none yet.");
    // Both medals are filtered before they are compared, so a stored value out of range cannot win
    // over a real one.
    u32 ms = medal_of(st), mv = medal_of(va), m = ms > mv ? ms : mv;
    if (m >= QV_MEDAL_APPROVED) {
        const char *where = ms == mv  ? "under both conditions"
                            : ms > mv ? "under Standard conditions"
                                      : "under Variable conditions";
        return fmt_alloc(a, "Career honour: % (earned %).", qv_medal_name(m), where);
    }
    // Widened before the addition, so two large counts do not wrap at 32 bits.
    return fmt_alloc(a, "Career honour: not yet approved (% filed).", (u64)st.attempts + va.attempts);
}
