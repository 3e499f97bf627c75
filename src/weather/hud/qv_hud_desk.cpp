// The top bar with its clock and controls, the key-hint line, the toast and the fast-forward
// chip.
#include "weather/hud/qv_hud_desk.h"

#include "lib/fmt.h"
#include "lib/string_builder.h"
#include "weather/hud/qv_hud_coach.h"
#include "weather/hud/qv_hud_kit.h"
#include "weather/hud/qv_hud_note_place.h"
#include "weather/hud/qv_hud_play.h"
#include "weather/hud/qv_hud_text.h"
#include "weather/rules/qv_casefile.h"
#include "weather/rules/qv_goals.h"

#include <math.h>
#include <string.h>

// Turns the running game and its forecasts into advice, bulletins and status lines, and lays these
// out beside buttons whose presses are acted on as they are built. The text functions write into
// the allocator they are given; the layout functions pass the context's scratch allocator. One
// attention code picks both the advice text and its colour. The desk state carries what must last
// between frames: the restart window, the two view flags, and the bar height and clock place
// measured from an earlier layout. qv_desk_tick has to run for the restart window to close, and
// qv_desk_phase_changed clears the window and the bar's measurements. Each qv_ui_open is paired
// with a layout_close_element in the same function.
static const UIColor k_white{236, 238, 230, 255};
static const UIColor k_muted{176, 194, 202, 255};
static const UIColor k_dim{152, 172, 184, 255};
static const UIColor k_green{128, 212, 156, 255};
static const UIColor k_amber{240, 200, 112, 255};
static const UIColor k_orange{236, 152, 92, 255};
static const UIColor k_button{30, 58, 76, 245};
static const UIColor k_button_hover{48, 76, 92, 255};
// Marks a button whose state is being held: RESUME while paused, and STOP while an advance runs.
static const UIColor k_held{120, 96, 40, 255};
static const UIColor k_restart_open{120, 50, 40, 255};

// Drops the fraction, so a gap of 6 at a scale of 1.25 becomes 7 pixels, not 7.5.
static u16 gap(f32 v) { return (u16)v; }
static FmtArg whole(f32 v) { return fmt_prec(v, 0); }

// Wraps the text without copying it, so the characters must outlive the String. The pointer must
// not be null, since strlen reads it.
static String lit(const char *t) { return String{t, (u32)strlen(t)}; }

// A tick is a tenth of a second. With a length of 3000 and the clock at tick 2950 this gives 5.0.
// The comparison comes before the subtraction because both are unsigned: past the end it returns 0
// where the difference would wrap to a huge number.
f32 qv_hud_seconds_left(const QvWorld *w)
{
    // A world whose shift_ticks is zero uses the standard shift length.
    u32 length = w->shift_ticks ? w->shift_ticks : (u32)QV_SHIFT_TICKS;
    return w->tick < length ? (f32)(length - w->tick) * 0.1f : 0.0f;
}

// ---- texts ----

String qv_goal_rule_label(const QvObjective *goal, Allocator *a)
{
    FmtArg t = whole(goal->threshold);
    switch (goal->kind) {
    // Each % takes one argument, so %% is two slots: the number, then a literal percent character.
    // A threshold of 60 reads "Farms 60% or more at closing". Dropping the '%' argument would
    // leave the second slot without a value.
    case QV_GOAL_FARM: return fmt_alloc(a, "Farms %% or more at closing", t, '%');
    case QV_GOAL_TOWN: return fmt_alloc(a, "Town %% or more", t, '%');
    case QV_GOAL_BRIDGE: return fmt_alloc(a, "Bridge %% or more", t, '%');
    case QV_GOAL_FOREST: return fmt_alloc(a, "Forest %% or more", t, '%');
    // The gauge is the one goal here with an upper limit, and it is shown without a percent sign,
    // so it has a single slot.
    case QV_GOAL_PEAK_GAUGE: return fmt_alloc(a, "Peak gauge % or less", t);
    case QV_GOAL_DRIEST_DISTRICT: return fmt_alloc(a, "Every farm district %% or more", t, '%');
    default: return lit("?");
    }
}

// The String returned points at the case file's own dispatch text. Only the pointer passes through
// the local info, so the text must not be stored inside it.
static String dispatch_line(const QvGame *g)
{
    QvCaseFile info;
    return lit(qv_case_file_info(&info, g->scenario)->dispatch);
}

// Advice for the 30-second forecast. It speaks about the first failing goal in the world's goal
// order and falls back to the dispatch line when there is none. Farm goals are passed over here;
// advice_closing handles them.
static String advice_near(const QvGame *g, Allocator *a)
{
    const QvWorld *w = &g->world;
    const QvForecast *f = &g->near;
    u32 n = qv_count(w->goal_count, QV_MAX_GOALS);
    i32 pick = -1;
    // Bit i of fail_bits belongs to goal i. The test on pick ends the loop at the first match, so
    // with bits 1 and 2 set and neither a farm goal, goal 1 is chosen.
    for (u32 i = 0; i < n && pick < 0; i++)
        if ((f->fail_bits & (1u << i)) && w->goals[i].kind != QV_GOAL_FARM) pick = (i32)i;
    if (pick < 0) return dispatch_line(g);
    const QvObjective *o = &w->goals[pick];
    QvRegionTerms terms;
    qv_region_terms(&terms, g->scenario);
    // The forecast reading as the goals panel prints it beside this goal: "<60", never "60".
    String v = qv_format_goal_reading(g->scenario, o, f->goal_values[pick], 0, a);
    FmtArg t = whole(o->threshold);
    switch (o->kind) {
    case QV_GOAL_TOWN: {
        // Fire reaching the town: the forecast's town fire damage grows past the world's now.
        bool fire = f->town_fire_damage > w->stats.town_fire_damage &&
                    w->stats.town_flood_damage <= w->stats.town_fire_damage && w->flood_level >= f->peak_gauge;
        // The damage comparison alone does not choose the fire text. Flood damage so far must not
        // exceed fire damage, and the water must already stand at or above its forecast peak. With
        // fire damage going from 2 to 5, no flood damage and the level at 40, a peak of 40 gives
        // the fire text and a peak of 55 the flood text.
        if (fire)
            return fmt_alloc(a,
                             "Fire reaches town within 30 s (town %%, required %%): rain on the grove beside the "
                             "houses, or blow the fire away from them.",
                             v, '%', t, '%');
        return fmt_alloc(a, "Flood water reaches % within 30 s (town %%, required %%): steer rain away from the %.",
                         terms.town, v, '%', t, '%', terms.water);
    }
    case QV_GOAL_BRIDGE:
        return fmt_alloc(a,
                         "The % falls to %% within 30 s (required %%): push storms away from the %, or burn them off "
                         "with Sunshine.",
                         terms.bridge, v, '%', t, '%', terms.water);
    case QV_GOAL_FOREST:
        return fmt_alloc(a, "The forest falls to %% within 30 s (required %%): rain on the fire line, or turn the wind "
                            "against it.",
                         v, '%', t, '%');
    // The reading comes from the forecast's peak_gauge and not from goal_values, so v goes unused
    // in this case.
    case QV_GOAL_PEAK_GAUGE:
        return fmt_alloc(a, "The % reaches % within 30 s (limit %): divert the storm or burn it off now.", terms.gauge,
                         qv_format_goal_reading(g->scenario, o, f->peak_gauge, 0, a), t);
    // A kind without its own case, such as the driest-district goal, gets the dispatch line even
    // though its fail bit was set.
    default: return dispatch_line(g);
    }
}

// Advice for the forecast that runs to closing with no further orders. Unlike advice_near it can
// speak about the farm goal, but only when no other goal fails.
static String advice_closing(const QvGame *g, Allocator *a)
{
    const QvWorld *w = &g->world;
    const QvForecast *f = &g->closing;
    u32 n = qv_count(w->goal_count, QV_MAX_GOALS);
    i32 pick = -1;
    for (u32 i = 0; i < n && pick < 0; i++)
        if ((f->fail_bits & (1u << i)) && w->goals[i].kind != QV_GOAL_FARM) pick = (i32)i;
    // The second pass runs only if the first left pick at -1. With a farm goal at index 0 and a
    // town goal at index 1 both failing, the first pass has already chosen 1 and the farms are not
    // mentioned.
    for (u32 i = 0; i < n && pick < 0; i++)
        if ((f->fail_bits & (1u << i)) && w->goals[i].kind == QV_GOAL_FARM) pick = (i32)i;
    if (pick < 0) return dispatch_line(g);
    const QvObjective *o = &w->goals[pick];
    QvRegionTerms terms;
    qv_region_terms(&terms, g->scenario);
    // The forecast reading as the goals panel prints it beside this goal: "<60", never "60".
    String v = qv_format_goal_reading(g->scenario, o, f->goal_values[pick], 0, a);
    FmtArg t = whole(o->threshold);
    switch (o->kind) {
    case QV_GOAL_FARM:
        return fmt_alloc(a, "Farms are forecast at %% at closing; %% required. Release rain while a cloud covers the "
                            "fields.",
                         v, '%', t, '%');
    case QV_GOAL_PEAK_GAUGE:
        return fmt_alloc(a,
                         "With no further orders the % peaks at % before closing (limit %). Divert or burn off the "
                         "next storm.",
                         terms.gauge, qv_format_goal_reading(g->scenario, o, f->peak_gauge, 0, a), t);
    case QV_GOAL_FOREST:
        return fmt_alloc(a, "With no further orders the forest ends at %% (required %%). Have a cloud ready for the "
                            "next ember.",
                         v, '%', t, '%');
    // The goals without a case above share this wording, so the name has to come from the goal's
    // kind.
    default:
        return fmt_alloc(a,
                         "With no further orders, % ends at %% (required %%). Keep storms off the % and fire away "
                         "from the houses.",
                         qv_objective_name(g->scenario, (u32)o->kind), v, '%', t, '%', terms.water);
    }
}

// Maps the attention code to its source of words: 1 a goal already breached, 2 the near forecast,
// 3 the closing forecast, 4 a forest fire that threatens no objective. Other codes give the
// dispatch line. case_block colours this text from the same code, so a new code needs a choice in
// both places.
String qv_top_bar_advice(const QvGame *g, Allocator *a)
{
    const QvWorld *w = &g->world;
    u32 n = qv_count(w->goal_count, QV_MAX_GOALS);
    switch (qv_attention_code(g)) {
    case 1:
        // Names the first breached goal in goal order. The general sentence after the loop covers
        // the case where no listed goal has its bit set.
        for (u32 i = 0; i < n; i++)
            if (w->stats.goal_fail_bits & (1u << i))
                return fmt_alloc(a, "Approval is no longer possible: % was breached. Review the shift now, or keep "
                                    "practising.",
                                 qv_goal_rule_label(&w->goals[i], a));
        return lit("Approval is no longer possible. Review the shift now, or keep practising.");
    case 2: return advice_near(g, a);
    case 3: return advice_closing(g, a);
    case 4:
        // The sentence about the farms is added only when this shift has a farm goal to put first.
        for (u32 i = 0; i < n; i++)
            if (w->goals[i].kind == QV_GOAL_FARM)
                return lit("Optional: the forest fire threatens no objective; it only costs score. The farms come "
                           "first.");
        return lit("Optional: the forest fire threatens no objective; it only costs score.");
    default: return dispatch_line(g);
    }
}

// The announced event of a bulletin: past the posting tick, not already consumed and past.
static const QvTimelineEvent *announced_event(const QvWorld *w, i32 kind)
{
    u32 n = qv_count(w->timeline_count, QV_MAX_EVENTS);
    for (u32 i = 0; i < n; i++) {
        const QvTimelineEvent &e = w->timeline[i];
        // Events timed before the bulletin was posted cannot be what it announces, and bulletins
        // do not announce each other.
        if (e.kind == QV_EV_BULLETIN || e.tick < w->bulletin_tick) continue;
        // Both conditions are needed: an event that has been consumed but whose tick is the
        // current one can still be found, and its lead time is then 0 seconds.
        if (i < w->timeline_next && e.tick < w->tick) continue;
        // Returns the first match in array order, as a pointer into the world's timeline and not a
        // copy. When nothing matches, callers get null and use a wording without place or time.
        if (e.kind == kind) return &e;
    }
    return nullptr;
}

static u32 lead_seconds(const QvWorld *w, const QvTimelineEvent *e)
{
    // Rounds up to whole seconds, so an event still ahead never reads as 0: 41 ticks give (41 + 9)
    // / 10 = 5 and 1 tick gives 1. An event at or before the current tick gives 0, which also
    // keeps the unsigned subtraction from wrapping.
    return e->tick > w->tick ? (e->tick - w->tick + 9) / 10 : 0;
}

// Shared by the bulletins that announce a cloud; name is the start of the sentence. The event's p0
// and p1 give the place, and p4 and p5 the direction of drift.
static String cloud_bulletin(const QvWorld *w, const char *name, const QvTimelineEvent *e, Allocator *a)
{
    if (!e) return fmt_alloc(a, "% is forecast.", name);
    // A cloud may start off the low edge, so p0 is raised to at least 0 before it becomes a cell:
    // -3.5 is named as cell 0. Flooring then turns 12.7 into 12.
    const char *place = qv_place_name(w, (i32)floorf(fmaxf(e->p0, 0.0f)), (i32)floorf(e->p1));
    return fmt_alloc(a, "% forms over % in % s, drifting %.", name, place, lead_seconds(w, e),
                     qv_compass_name(e->p4, e->p5));
}

// The words for one kind of bulletin. Kinds that announce an event look it up on each call, so
// their seconds count down while the bulletin shows. If the event is not found they fall back to a
// general sentence.
String qv_bulletin_text(const QvGame *g, u32 kind, Allocator *a)
{
    const QvWorld *w = &g->world;
    switch (kind) {
    case 0: return lit("The farms report drought conditions. Bring them to their target by closing.");
    case 1: return cloud_bulletin(w, "A storm front", announced_event(w, QV_EV_CLOUD), a);
    case 2: {
        const QvTimelineEvent *e = announced_event(w, QV_EV_WIND);
        if (!e) return lit("Forecast update: the prevailing wind will turn.");
        // p0 and p1 point the way the wind will blow. The side it comes from is the same vector
        // with both signs turned, so (1, 0) is named by (-1, 0) first and (1, 0) second.
        return fmt_alloc(a, "The wind turns in % s: it will blow from the % toward the %.", lead_seconds(w, e),
                         qv_compass_name(-e->p0, -e->p1), qv_compass_name(e->p0, e->p1));
    }
    case 3:
    case 7: {
        const QvTimelineEvent *e = announced_event(w, QV_EV_EMBER);
        if (!e) return lit("Ember risk is elevated.");
        return fmt_alloc(a, "Ember risk: an ignition is expected in % in % s.",
                         qv_place_name(w, (i32)e->p0, (i32)e->p1), lead_seconds(w, e));
    }
    case 4: return lit("The river is already high and the soil is soaked. Keep rain off the catchment.");
    case 5: return cloud_bulletin(w, "The next storm of the train", announced_event(w, QV_EV_CLOUD), a);
    case 6: return lit("Heat wave: the forests are tinder-dry and the wind is trending toward town.");
    case 8: return lit("Dry spell: Cloud A carries most of today's water; the farms share one target.");
    case 9: return cloud_bulletin(w, "A small cloud", announced_event(w, QV_EV_CLOUD), a);
    case 10: {
        const QvTimelineEvent *e = announced_event(w, QV_EV_CLOUD);
        // The test on e comes first because the event may be missing. The name is then "A late
        // storm cell", and cloud_bulletin, given the same null, says only that it is forecast.
        return cloud_bulletin(w, e && e->p6 > 0.0f ? "A cloudburst" : "A late storm cell", e, a);
    }
    case 11:
        return lit("Squalls are rolling in off the sea on an onshore wind. Water the cliff farms, not the harbour.");
    case 12: return lit("Spring tide: the harbour is high and the ground is soaked. Keep storms off the basin.");
    case 13: {
        const QvTimelineEvent *e = announced_event(w, QV_EV_SURGE);
        if (!e) return lit("A storm surge is forecast.");
        return fmt_alloc(a, "Storm surge in % s: the harbour will rise about % at once. Keep rain off it before then.",
                         lead_seconds(w, e), qv_format_points(a, e->p0));
    }
    default: return String{};
    }
}

// Shows a bulletin for 200 ticks, or 20 seconds, after it is posted: one posted at tick 500 shows
// up to and including tick 699. Otherwise it returns a single space, which clock_block recognises
// by its length.
String qv_bulletin_line(const QvGame *g, Allocator *a)
{
    const QvWorld *w = &g->world;
    u32 kind = (u32)w->bulletin_id;
    // The limit of 14 matches the cases 0 to 13 in qv_bulletin_text and must grow with them. The
    // cast to u32 above makes a negative id fail this same test, and the 64-bit sum cannot wrap
    // near the top of the tick range.
    if (kind < 14 && (u64)w->tick < (u64)w->bulletin_tick + 200)
        return fmt_alloc(a, "BULLETIN: %", qv_bulletin_text(g, kind, a));
    return lit(" ");
}

String qv_next_event_line(const QvGame *g, Allocator *a)
{
    const QvWorld *w = &g->world;
    u32 n = qv_count(w->timeline_count, QV_MAX_EVENTS);
    // Starts at timeline_next, so events already consumed are not offered again.
    for (u32 i = w->timeline_next; i < n; i++) {
        const QvTimelineEvent &e = w->timeline[i];
        if (e.kind == QV_EV_BULLETIN || e.tick < w->tick) continue;
        const char *label = e.kind == QV_EV_CLOUD  ? "New cloud front inbound"
                            : e.kind == QV_EV_WIND ? "Prevailing wind turns"
                            : e.kind == QV_EV_EMBER ? "Ember risk near the forest"
                                                    : "Bulletin";
        // The loop has skipped events earlier than the current tick, so this subtraction cannot
        // wrap. An event 125 ticks away is passed on as 12.5 seconds.
        return fmt_alloc(a, "NEXT: % in %", label, qv_format_seconds_clock_in(a, (f32)(e.tick - w->tick) * 0.1f));
    }
    return lit("No more scheduled weather events.");
}

// The first of a forecast stop's findings, as a warning names it: "a fire", "damage to Willow
// Town"; with " and 2 more" where it found more.
static String finding_words(const QvGame *g, u32 findings, Allocator *a)
{
    QvRegionTerms t;
    qv_region_terms(&t, g->scenario);
    String first{};
    u32 count = 0;
    // The order here is the order of precedence: the first hazard found is the one named, and the
    // others only add to the count. A new hazard needs a place in this list and a case below, or
    // it takes the peak-limit words of the default.
    static const u32 hazards[] = {QV_HAZ_GAUGE_OVER_100, QV_HAZ_BRIDGE_FELL, QV_HAZ_TOWN_FELL, QV_HAZ_BURNED,
                                  QV_HAZ_FOREST_GOAL_FAILS, QV_HAZ_PEAK_GOAL_FAILS};
    for (u32 bit : hazards) {
        if (!(findings & bit)) continue;
        // The increment happens even when the finding is not named, which is what makes the final
        // "and % more" right.
        if (count++ > 0) continue;
        switch (bit) {
        case QV_HAZ_GAUGE_OVER_100: first = fmt_alloc(a, "the % flooding", t.water); break;
        case QV_HAZ_BRIDGE_FELL: first = fmt_alloc(a, "flood damage to the %", t.bridge); break;
        case QV_HAZ_TOWN_FELL: first = fmt_alloc(a, "damage to %", t.town); break;
        case QV_HAZ_BURNED: first = lit("a fire"); break;
        case QV_HAZ_FOREST_GOAL_FAILS: first = lit("the forest falling below its goal"); break;
        default: first = fmt_alloc(a, "the % passing its peak limit", t.water); break;
        }
    }
    const QvWorld *w = &g->world;
    for (u32 i = 0; i < 4; i++) {
        // The goal findings are four bits starting at QV_FINDING_GOAL_SHIFT, one for each goal
        // index.
        if (!(findings & (1u << (QV_FINDING_GOAL_SHIFT + i)))) continue;
        if (count++ == 0)
            first = fmt_alloc(a, "a lost goal (%)",
                              i < w->goal_count ? qv_goal_short_label(g->scenario, (u32)w->goals[i].kind) : "Goal");
    }
    // The count rises only if the outcome bit is set, since && stops before the increment
    // otherwise.
    if (findings & QV_FINDING_OUTCOME && count++ == 0) first = lit("the shift's end");
    // A bridge hazard, a fire and the shift's end together make a count of 3, and read as flood
    // damage to the bridge "and 2 more". With no known finding the result is empty, so
    // qv_advance_status checks that there are findings before it calls this.
    return count > 1 ? fmt_alloc(a, "% and % more", first, count - 1) : first;
}

// The goals the closing forecast without a new order misses, "Farms, Town and Bridge"; empty while
// that forecast is not read or every goal passes. The weather is never quiet while it names one.
static String closing_misses(const QvGame *g, Allocator *a, u32 *count_out)
{
    const QvForecast *f = &g->closing;
    String none{"", 0};
    *count_out = 0;
    // The caller's count has been set to 0 by now, so it can be read whichever way the function
    // returns.
    if (!f->complete) return none;
    const QvWorld *w = &g->world;
    u32 n = qv_count(w->goal_count, QV_MAX_GOALS), missed[QV_MAX_GOALS], count = 0;
    for (u32 i = 0; i < n; i++)
        if (qv_hud_misses_at_closing(f, i)) missed[count++] = i;
    *count_out = count;
    if (count == 0) return none;
    StringBuilder sb;
    sb_create(&sb, 64, a);
    for (u32 k = 0; k < count; k++) {
        // The last name is joined with "and", the earlier ones with commas. With three names, k =
        // 1 writes ", " and k = 2 writes " and "; with two names, k = 1 is already the last.
        if (k > 0) sb_append_cstr(&sb, k + 1 == count ? " and " : ", ");
        sb_append_cstr(&sb, qv_goal_short_label(g->scenario, (u32)w->goals[missed[k]].kind));
    }
    // The String shares the builder's buffer, which came from the caller's allocator. Destroying
    // the builder here would leave the result pointing at freed text.
    return String{sb_data(&sb), (u32)sb_len(&sb)};
}

// The line beside the advance button. While no advance runs, what would stop a press at once is
// told first, then the reason the last advance stopped, and last the closing forecast or the
// quiet-weather text.
String qv_advance_status(const QvGame *g, bool live, Allocator *a)
{
    if (!live) return lit("Finish your current action first");
    // Where a press stops at once, the words say so, from the checks that will stop it. The
    // PAUSED chip stands beside them: the key alone, so the line keeps to two lines at 720p.
    if (!g->advancing) {
        // This look comes before the switch on advance_stop, so a present danger is shown in place
        // of the reason for an earlier stop.
        QvAdvanceLook look = qv_advance_first_look(g);
        const char *paused = g->paused ? "Space resumes. " : "";
        // The first % takes the "Space resumes. " prefix, which is empty while the clock runs.
        // That is why the format has no space before NEXT EVENT.
        if (look.stop == QV_STOP_HAZARD && look.findings)
            return fmt_alloc(a, "%NEXT EVENT stops at once: % within 30 s.", paused, finding_words(g, look.findings, a));
        if (look.stop == QV_STOP_FARMS)
            return fmt_alloc(a, "%NEXT EVENT stops at once: a cloud heads for fields that need water.", paused);
    }
    switch (g->advance_stop) {
    case QV_STOP_WAIT_FORECAST: return lit("Checking the next 30 seconds...");
    case QV_STOP_EVENT_NEAR: return lit("Paused before the next weather event or bulletin.");
    case QV_STOP_HAZARD: return lit("Paused: a hazard needs your attention.");
    case QV_STOP_FARMS: return lit("Paused: a cloud is approaching fields that need water.");
    case QV_STOP_END_NEAR: return lit("Paused for the final 30 seconds.");
    case QV_STOP_PLAYER: return lit("Advance stopped. Review the county before resuming.");
    // 16x is its most: it waits for each forecast check, so a slow machine advances slower.
    default: {
        u32 missed;
        String misses = closing_misses(g, a, &missed);
        // The verb agrees with the number of goals and not with the goal's own name: one missed
        // goal "misses", two or more "miss".
        const char *verb = missed == 1 ? "misses" : "miss";
        if (misses.len == 0)
            return g->advancing ? fmt_alloc(a, "Advancing through quiet weather, up to %x as the forecast keeps up.",
                                            (u32)QV_ADVANCE_SPEED)
                   : g->paused  ? lit("Paused: Space resumes, or advance through quiet weather.")
                                : lit("Advance through quiet weather");
        // Goals that fail at closing on this course are not quiet weather to skip through.
        // Short, so the line keeps to two lines at 720p with large text.
        if (g->advancing)
            return fmt_alloc(a, "Advancing, up to %x. Closing forecast: % %.", (u32)QV_ADVANCE_SPEED, misses, verb);
        return fmt_alloc(a, "%Closing forecast: % %.", g->paused ? "Space resumes. " : "", misses, verb);
    }
    }
}

// Tells why the advance button is unlit. An action in hand comes before the other reasons and
// leads to the last line; then the guide's pace is given, then a held advance. The results are
// string literals, so the caller can keep the pointer without owning it.
const char *qv_advance_idle_status(const QvHudState *st, const QvGame *g)
{
    bool in_hand = g->preview_active || g->forecast_requested || g->auto_file || qv_order_in_hand(st) ||
                   qv_lost_is_open(st);
    if (!in_hand && qv_coach_sets_pace(st)) return "The guide sets the pace.";
    if (!in_hand) {
        u32 held = qv_advance_held(g);
        // Paused by the game only where an advance stopped; a pause of the player's own is theirs.
        if (held == QV_STOP_END_NEAR)
            return g->paused && g->advance_stop == QV_STOP_END_NEAR ? "Paused for the final 30 seconds."
                                                                     : "The final 30 seconds: no skipping.";
        if (held == QV_STOP_HAZARD) return "A hazard needs your attention: no skipping.";
    }
    return "Finish your current action first";
}

// ---- top bar ----

// The case column's share of the window. It and the budget keep one width through a shift and the
// clock takes the rest, so what one column shows never narrows another.
static const f32 k_case_share = 0.30f;

// The speeds the clock's label may show: the player's and the advance's.
static const u32 k_speeds[] = {1, 2, 4, (u32)QV_ADVANCE_SPEED};

// The widest of a slot's labels as buttons, in pixels: the slot keeps that width whichever it
// shows, so the controls beside it stay put.
static f32 widest_button(QvHudBuildContext *ctx, const char *const *labels, u32 count, f32 size)
{
    // The result is in pixels, already at the interface scale. A caller that hands it to
    // qv_hud_button has to divide by that scale first.
    f32 widest = 0;
    for (u32 i = 0; i < count; i++) widest = fmaxf(widest, qv_hud_button_width(ctx, labels[i], size));
    return widest;
}

// Builds the speed, pause and restart buttons in one row. clock_block places it beside the clock
// in the brief form and below it otherwise. Either speed button also ends a running advance.
void qv_hud_time_controls(QvHudBuildContext *ctx)
{
    QvHudState *st = ctx->state;
    QvGame *g = ctx->game;
    f32 s = ctx->ui_scale;
    bool brief = ctx->more_off;
    f32 h = brief ? 26.0f : 28.0f, w = brief ? 80.0f : 92.0f;
    UIElementDesc row{};
    row.child_gap = gap(6 * s);
    row.align_y = LAYOUT_ALIGN_Y_CENTER;
    qv_ui_open(&row);
    if (qv_hud_button(ctx, QV_BTN_SPEED_DOWN, "-", 28, h, &k_button, &k_button_hover, &k_white, 16)) {
        qv_hud_stop_advance(g);
        // Steps down 4, 2, 1 and stays at 1. A speed above 4 drops to 4 first, so it comes back
        // into the player's range before it is halved.
        g->speed = g->speed > 4 ? 4 : g->speed <= 1 ? 1 : g->speed / 2;
    }
    UIElementDesc readout{};
    readout.id = qv_hud_id("QvSpeedReadout");
    // A fixed width keeps the + button in place when the readout changes from "1x" to "16x".
    readout.width = qv_ui_fixed(34 * s);
    readout.align_x = LAYOUT_ALIGN_X_CENTER;
    qv_ui_open(&readout);
    qv_hud_text_s(ctx, fmt_alloc(&ctx->scratch, "%x", qv_clock_speed(g)), 15, &k_white, 700);
    layout_close_element();
    if (qv_hud_button(ctx, QV_BTN_SPEED_UP, "+", 28, h, &k_button, &k_button_hover, &k_white, 16)) {
        qv_hud_stop_advance(g);
        g->speed = g->speed >= 4 ? 4 : g->speed * 2;
    }
    bool paused = g->paused != 0;
    if (qv_hud_button(ctx, QV_BTN_PAUSE, paused ? "RESUME" : "PAUSE", w, h, paused ? &k_held : &k_button,
                      &k_button_hover, &k_white, 13)) {
        // During an advance this button only ends the advance and leaves the pause flag to
        // qv_hud_stop_advance. Otherwise it toggles the pause, and only while the shift is
        // running.
        if (g->advancing) {
            qv_hud_stop_advance(g);
        } else if (g->phase == QV_PHASE_RUNNING) {
            g->paused = paused ? 0 : 1;
            // Resuming forgets why the last advance stopped. Without this the status would go on
            // saying "Paused before the next weather event" while the clock runs.
            if (paused) g->advance_stop = QV_STOP_NONE;
        }
    }
    // An open restart window turns the button into its confirming form. Both forms call the same
    // function, which tells a first press from a second by the same timer.
    bool window = st->desk.restart_window > 0;
    if (qv_hud_button(ctx, QV_BTN_RESTART, window ? "CONFIRM?" : "RESTART", w, h, window ? &k_restart_open : &k_button,
                      &k_button_hover, window ? &k_white : &k_muted, 13))
        qv_hud_restart_press(st, g);
    layout_close_element();
}

static void advance_controls(QvHudBuildContext *ctx)
{
    QvGame *g = ctx->game;
    f32 s = ctx->ui_scale;
    // Lit only where N does something: not while an advance would stop at once.
    bool live = g->advancing || (qv_may_advance(qv_hud_blocking(ctx->state), g) && qv_advance_held(g) == QV_STOP_NONE);
    UIElementDesc row{};
    row.id = qv_hud_id("QvAdvanceControls");
    row.width = qv_ui_grow();
    row.child_gap = gap(8 * s);
    row.align_x = LAYOUT_ALIGN_X_CENTER;
    qv_ui_open(&row);
    // The button in the room of the status's two lines, at the row's top: a status that wraps
    // further grows the row below it.
    static const char *const labels[] = {"NEXT EVENT  N", "STOP  N"};
    // Measured over both labels, so the button keeps its width when it changes between NEXT EVENT
    // and STOP.
    f32 button_w = widest_button(ctx, labels, 2, 12);
    UIElementDesc slot{};
    // The slot is as tall as the button or two lines of status, whichever is more, so a status
    // going from one line to two does not move the row.
    slot.height = qv_ui_fixed(fmaxf(24 * s, qv_hud_paragraph_px(ctx, 12, 2)));
    slot.align_y = LAYOUT_ALIGN_Y_CENTER;
    qv_ui_open(&slot);
    if (live) {
        if (qv_hud_button(ctx, QV_BTN_ADVANCE, g->advancing ? labels[1] : labels[0], button_w / s, 24,
                          g->advancing ? &k_held : &k_button, &k_button_hover, &k_white, 12))
            qv_toggle_advance(qv_hud_blocking(ctx->state), g);
    } else {
        // As wide as the lit button with its label (its border's pixel on each side too); it
        // gives way where the row is short of room.
        UIElementDesc d{};
        // The unlit form is a plain element under the button's id. It looks like the button, but
        // there is no press to handle in this branch.
        d.id = qv_hud_button_id(QV_BTN_ADVANCE);
        d.height = qv_ui_fixed(24 * s);
        d.padding = LayoutPadding{12 * s + 1, 12 * s + 1, 0, 0};
        d.background = k_button;
        d.corner_radius = qv_ui_radius(6 * s);
        d.align_y = LAYOUT_ALIGN_Y_CENTER;
        qv_ui_open(&d);
        qv_hud_text_z(ctx, labels[0], 12, &k_dim, 600);
        layout_close_element();
    }
    layout_close_element();
    String status = live ? qv_advance_status(g, true, &ctx->scratch) : lit(qv_advance_idle_status(ctx->state, g));
    qv_hud_paragraph(ctx, status.value, status.len, 12, g->advancing ? &k_amber : &k_muted, 0, 2);
    layout_close_element();
}

static void case_block(QvHudBuildContext *ctx)
{
    const QvGame *g = ctx->game;
    f32 s = ctx->ui_scale;
    UIElementDesc block{};
    // A share of the window and not of the text: at a width of 1280 the column is 384 pixels
    // whatever the advice says.
    block.width = qv_ui_fixed(k_case_share * (f32)ctx->frame->width);
    block.direction = LAYOUT_TOP_TO_BOTTOM;
    block.child_gap = gap(3 * s);
    qv_ui_open(&block);
    if (!ctx->compact && !ctx->more_off) {
        UIElementDesc title{};
        title.child_gap = gap(8 * s);
        title.align_y = LAYOUT_ALIGN_Y_CENTER;
        qv_ui_open(&title);
        qv_hud_icon(ctx, 3, 28);
        static const UIColor brand{236, 238, 230, 255};
        qv_hud_text_z(ctx, "QUORVANE", 22, &brand, 700);
        layout_close_element();
    }
    QvCaseFile info;
    qv_case_file_info(&info, g->scenario);
    const char *region = info.region == 0 ? "WILLOW COUNTY" : info.region == 1 ? "STORM COAST" : "";
    qv_hud_text_s(ctx, fmt_alloc(&ctx->scratch, "%  \xC2\xB7  %  \xC2\xB7  %", info.code, info.title, region), 13, &k_muted, 600);
    u32 code = qv_attention_code(g);
    // Code 0 is green, 1 and 2 are orange, and the rest amber, so a breach and a danger in the
    // near forecast share the strongest colour.
    const UIColor *c = code == 0 ? &k_green : code <= 2 ? &k_orange : &k_amber;
    qv_hud_text_s(ctx, qv_top_bar_advice(g, &ctx->scratch), 13, c, 0);
    layout_close_element();
}

// inset: from the bar's top to its inside, where the column's place starts.
static void clock_block(QvHudBuildContext *ctx, f32 inset)
{
    QvGame *g = ctx->game;
    const QvWorld *w = &g->world;
    f32 s = ctx->ui_scale;
    bool brief = ctx->more_off;
    // Once the bar has stood, the column keeps the place it first had from the bar's top: a bar
    // grown by another column, or lines of its own that wrap further, leave the clock and its
    // controls where they were.
    const QvHudDesk &desk = ctx->state->desk;
    UIElementDesc place{};
    place.width = qv_ui_grow();
    // Until the first measurement clock_first is 0, and the bar centres the column by its own
    // alignment. After that the padding holds it: with a clock_first of 30 and an inset of 9 the
    // padding is 21, which puts the clock 30 pixels below the bar's top again.
    if (desk.clock_first > 0) {
        place.height = qv_ui_grow();
        place.padding.top = fmaxf(desk.clock_first - inset, 0);
    }
    qv_ui_open(&place);
    UIElementDesc block{};
    block.id = qv_hud_id("QvClock");
    block.width = qv_ui_grow();
    block.direction = LAYOUT_TOP_TO_BOTTOM;
    block.child_gap = gap((brief ? 2.0f : 4.0f) * s);
    block.align_x = LAYOUT_ALIGN_X_CENTER;
    qv_ui_open(&block);

    UIElementDesc row{};
    row.child_gap = gap((brief ? 8.0f : 10.0f) * s);
    row.align_y = LAYOUT_ALIGN_Y_CENTER;
    qv_ui_open(&row);
    // The clock, its label and the chip under it keep the room of their widest, so the controls
    // beside them stay put as the clock counts down, pauses and runs.
    f32 clock_size = brief ? 26.0f : 34.0f;
    UIElementDesc clock{};
    // The time left at tick 0 is the full shift, the longest reading the clock will show, so its
    // width serves for the whole countdown.
    String longest = qv_format_clock_left(w, 0, &ctx->scratch);
    clock.width = qv_ui_fixed(ceilf(qv_hud_digits_width(ctx, longest, clock_size, 700)));
    clock.align_x = LAYOUT_ALIGN_X_RIGHT;
    qv_ui_open(&clock);
    qv_hud_text_s(ctx, qv_format_clock_left(w, w->tick, &ctx->scratch), clock_size, g->paused ? &k_amber : &k_white, 700);
    layout_close_element();
    const char *label = brief ? "LEFT" : "REMAINING";
    f32 labels_w = fmaxf(qv_hud_text_width_z(ctx, label, 12, 600), qv_hud_chip_width(ctx, "PAUSED"));
    // The brief form does not show the speed label, so it reserves no width for it.
    if (!brief) {
        for (u32 v : k_speeds) {
            String t = fmt_alloc(&ctx->scratch, "SPEED %x", v);
            labels_w = fmaxf(labels_w, qv_hud_text_width(ctx, t.value, t.len, 12, 600));
        }
    }
    UIElementDesc labels{};
    labels.width = qv_ui_fixed(ceilf(labels_w));
    labels.direction = LAYOUT_TOP_TO_BOTTOM;
    labels.child_gap = gap(2 * s);
    // Room for the PAUSED chip under the label while the clock runs too, what it holds in the
    // middle of it.
    labels.height = UISizingAxis{qv_hud_lines_px(ctx, 12, 1) + labels.child_gap + qv_hud_chip_height(ctx), 0,
                                 LAYOUT_SIZING_FIT};
    labels.align_y = LAYOUT_ALIGN_Y_CENTER;
    qv_ui_open(&labels);
    qv_hud_text_z(ctx, label, 12, &k_muted, 600);
    // The chip takes the place of the speed label while paused. Both fit the room reserved above,
    // so pausing moves nothing.
    if (g->paused) qv_hud_chip(ctx, "PAUSED", &k_amber);
    else if (!brief) qv_hud_text_s(ctx, fmt_alloc(&ctx->scratch, "SPEED %x", qv_clock_speed(g)), 12, &k_muted, 600);
    layout_close_element();
    if (brief) qv_hud_time_controls(ctx);
    layout_close_element();
    if (!brief) qv_hud_time_controls(ctx);
    if (g->phase == QV_PHASE_RUNNING) advance_controls(ctx);

    String bulletin = qv_bulletin_line(g, &ctx->scratch);
    // A line without a bulletin is one space, so any longer length means there is a bulletin to
    // show.
    bool shows = bulletin.len > 1;
    // The full form draws both lines, and the lone space holds the bulletin's line open when there
    // is none. The brief form has room for one of them: the bulletin while it lasts, and the next
    // event after that.
    if (!brief) {
        qv_hud_text_lines(ctx, bulletin, 13, &k_white, 600, 2);
        qv_hud_text_s(ctx, qv_next_event_line(g, &ctx->scratch), 13, &k_amber, 600);
    } else if (shows) {
        qv_hud_text_lines(ctx, bulletin, 13, &k_white, 600, 2);
    } else {
        qv_hud_text_lines(ctx, qv_next_event_line(g, &ctx->scratch), 13, &k_amber, 600, 2);
    }
    // Closes the QvClock block; the next call closes the place around it.
    layout_close_element();
    layout_close_element();
}

// The top bar's height for this frame: the tallest it has been this shift for the same window,
// text size, form, case file and stage of the guide's desk. Its columns keep the room of their
// tallest forms, so this only holds a form past that room (several orders queued while effects
// act), grown once and never shrunk back.
static f32 top_bar_height(QvHudBuildContext *ctx)
{
    QvHudDesk &d = ctx->state->desk;
    const QvHudFrame *f = ctx->frame;
    // Packs what shapes the bar into one number: width in bits 0 to 15, height from 16, text size
    // from 32, the two form flags at 36 and 37, the case file from 40 and the guide's stage from
    // 48. Bit 63 is always set, so a real key is never 0 and a stored 0 forces a fresh start. Each
    // value must stay within its bits or it would blend with its neighbour.
    u64 key = (u64)f->width | (u64)f->height << 16 | (u64)ctx->state->text_size << 32 | (u64)ctx->more_off << 36 |
              (u64)ctx->compact << 37 | (u64)(ctx->game->scenario & 0xFF) << 40 |
              (u64)(qv_coach_desk_stage(ctx->state) & 0xF) << 48 | 1ull << 63;
    QvHudRect last;
    // On a new key the measured box still belongs to the former form, so it is not read in this
    // frame. The height returned is 0 and the bar takes its natural size, which a later frame can
    // then measure.
    if (d.top_bar_key != key) {
        d.top_bar_key = key;
        d.top_bar_height = 0;
        d.clock_first = 0;
    } else if (qv_hud_box(qv_hud_id("QvTopBar"), &last) && last.height > d.top_bar_height) {
        // Only a taller box gets here, so the held height can grow but not shrink while the key
        // stays the same.
        d.top_bar_height = last.height;
        QvHudRect clock;
        // Stored once for each key, as a distance from the bar's top, so it stays right if the bar
        // itself moves. Later growth does not replace it, which is what keeps the clock still.
        if (d.clock_first <= 0 && qv_hud_box(qv_hud_id("QvClock"), &clock)) d.clock_first = clock.y - last.y;
    }
    return d.top_bar_height;
}

void qv_hud_top_bar(QvHudBuildContext *ctx)
{
    f32 s = ctx->ui_scale;
    bool brief = ctx->more_off;
    UIElementDesc bar;
    qv_hud_panel_decl(ctx, &bar, qv_hud_id("QvTopBar"), 0);
    // The remembered height is the least the bar may have; its content can still make it taller.
    // It is read before the bar is opened for this frame.
    bar.height = UISizingAxis{top_bar_height(ctx), 0, LAYOUT_SIZING_FIT};
    bar.padding = brief ? LayoutPadding{14 * s, 14 * s, 5 * s, 5 * s} : LayoutPadding{20 * s, 20 * s, 8 * s, 8 * s};
    bar.direction = LAYOUT_LEFT_TO_RIGHT;
    bar.align_y = LAYOUT_ALIGN_Y_CENTER;
    qv_ui_open(&bar);
    qv_hud_mark_panel(ctx, QV_PANEL_TOP_BAR);
    case_block(ctx);
    // The inset needs the padding set above as well as the panel's border. Changing the padding
    // after this call would shift the clock from its remembered place.
    clock_block(ctx, bar.padding.top + bar.border_width.top);
    qv_hud_budget(ctx);
    layout_close_element();
}

// ---- key hints ----

void qv_hud_help(QvHudBuildContext *ctx)
{
    QvHudState *st = ctx->state;
    QvGame *g = ctx->game;
    f32 s = ctx->ui_scale;
    // Exactly one of the three is true, and brief wins when both context flags are set.
    bool brief = ctx->more_off, compact = ctx->compact && !brief, full = !brief && !compact;
    UIElementDesc d;
    qv_hud_panel_decl(ctx, &d, qv_hud_id("QvHelp"), 0);
    d.width = UISizingAxis{0, 0, LAYOUT_SIZING_FIT};
    d.padding = brief ? LayoutPadding{10 * s, 10 * s, 6 * s, 6 * s} : LayoutPadding{16 * s, 16 * s, 12 * s, 12 * s};
    d.child_gap = gap(3 * s);
    qv_ui_open(&d);
    qv_hud_mark_panel(ctx, QV_PANEL_HELP);
    if (brief) {
        qv_hud_text_z(ctx, "Space pause \xC2\xB7 1 2 3 tools \xC2\xB7 Tab clear view \xC2\xB7 V scenic \xC2\xB7 C more", 12, &k_white, 0);
    } else if (compact) {
        qv_hud_text_z(ctx, "Space pause \xC2\xB7 Enter confirm", 13, &k_white, 0);
        qv_hud_text_z(ctx, "Esc cancel \xC2\xB7 1 2 3 tools", 13, &k_white, 0);
    } else {
        qv_hud_text_z(ctx, "Space pause (free)  \xC2\xB7  + / - speed  \xC2\xB7  1 2 3 tools", 13, &k_white, 0);
        qv_hud_text_z(ctx, "Enter confirm  \xC2\xB7  Esc cancel  \xC2\xB7  F map  \xC2\xB7  R R restart", 13, &k_white, 0);
        qv_hud_text_z(ctx, "WASD pan \xC2\xB7 wheel / PgUp PgDn zoom \xC2\xB7 Q/E turn", 12, &k_muted, 0);
        qv_hud_text_z(ctx, "Z district close-up \xC2\xB7 V scenic view \xC2\xB7 Home reset view", 12, &k_muted, 0);
    }
    UIElementDesc row{};
    row.width = qv_ui_grow();
    row.padding = LayoutPadding{0, 0, 4 * s, 0};
    row.child_gap = gap(6 * s);
    row.align_y = LAYOUT_ALIGN_Y_CENTER;
    qv_ui_open(&row);
    if (full) qv_hud_text_z(ctx, "Hover a cloud to see its water", 12, &k_muted, 0);
    qv_hud_spacer(ctx);
    // The button is the first operand, so it is built whether or not details may open. Moving the
    // other tests in front would make it vanish while they fail.
    if (qv_hud_button(ctx, QV_BTN_DETAILS, "? DETAILS  F1", 0, 26, &k_button, &k_button_hover, &k_amber, 12) &&
        !qv_details_is_open(st) && g->phase == QV_PHASE_RUNNING)
        qv_details_open(st, g);
    // The flag is raised for the SETTINGS button alone, while the lost panel is open and the
    // settings are not. It is cleared straight afterwards so that elements built later do not
    // inherit it.
    ctx->ignore_modal = qv_lost_is_open(st) && !qv_settings_is_open(st);
    // The press is kept in a variable so the flag can be cleared before the settings open.
    bool settings = qv_hud_button(ctx, QV_BTN_SETTINGS, "SETTINGS  O", 0, 26, &k_button, &k_button_hover, &k_white, 12);
    ctx->ignore_modal = 0;
    if (settings && !qv_settings_is_open(st)) qv_settings_open(st, g);
    layout_close_element();
    layout_close_element();
}

// ---- the desk's state ----

bool qv_desk_more_view(const QvHudState *s) { return s->desk.more_view != 0; }

bool qv_desk_clear_view(const QvHudState *s) { return s->desk.clear_view != 0; }

void qv_desk_view_keys(QvHudState *s, const JxInputState *in)
{
    if (qv_key_toggled(in, JX_KEY_TAB)) s->desk.clear_view = !s->desk.clear_view;
    if (qv_key_toggled(in, JX_KEY_C)) {
        s->desk.more_view = !s->desk.more_view;
        // Changing the amount of detail also leaves the clear view. Tab, in contrast, does not
        // touch more_view.
        s->desk.clear_view = 0;
    }
}

// Restarting takes two presses. The first opens a three-second window and posts the warning; a
// second one inside it asks for the retry. After the window has run out, the next press counts as
// a first one again.
void qv_hud_restart_press(QvHudState *s, QvGame *g)
{
    if (s->desk.restart_window <= 0) {
        // The toast below states the same 3 seconds in words, so the two must be changed together.
        s->desk.restart_window = 3.0f;
        qv_hud_post_toast_cstr(s, "Restart this shift? Press R or RESTART again within 3 s. This attempt is discarded.", 1,
                               "CONFIRM");
        return;
    }
    s->desk.restart_window = 0;
    // Only raises a request; the shift is not reset in this function, so the rest of the frame
    // still sees the old game.
    g->retry_request = 1;
}

f32 qv_desk_restart_left(const QvHudState *s) { return s->desk.restart_window; }

// Takes dt in seconds and stops at exactly 0, the value that means the window is closed.
void qv_desk_tick(QvHudState *s, f32 dt) { s->desk.restart_window = fmaxf(s->desk.restart_window - dt, 0.0f); }

void qv_desk_phase_changed(QvHudState *s)
{
    // A window left open from one phase must not let a single press in the next one restart the
    // shift.
    s->desk.restart_window = 0;
    // Each shift, a retry's too, starts with the bar a fresh shift has.
    s->desk.top_bar_key = 0;
}

// ---- fast-forward chip ----

void qv_hud_fast_forward(QvHudBuildContext *ctx)
{
    const QvHudState *st = ctx->state;
    const QvGame *g = ctx->game;
    // The chip shows only while the guide forces the speed, does not mute notes, and the clock is
    // really running.
    if (qv_coach_mutes_notes(st) || !qv_coach_forces_speed(st) || g->paused || g->phase != QV_PHASE_RUNNING) return;
    QvHudRect tray;
    LayoutElementId tray_id = qv_hud_id("QvToolTray");
    // Only whether the tray has a box matters here; the position comes from the attachment below.
    // Without a tray there is nothing to attach to, so no chip is built.
    if (!qv_hud_box(tray_id, &tray)) return;
    const char *reason = qv_coach_speed_reason(st);
    f32 s = ctx->ui_scale;
    UIElementDesc d{};
    d.id = qv_hud_id("QvFastForward");
    d.padding = LayoutPadding{10 * s, 12 * s, 4 * s, 4 * s};
    d.child_gap = gap(8 * s);
    d.align_y = LAYOUT_ALIGN_Y_CENTER;
    d.background = UIColor{15, 32, 47, 235};
    d.corner_radius = qv_ui_radius(8 * s);
    d.border_color = k_amber;
    d.border_width = qv_ui_border(1);
    d.floating.attach_to = LAYOUT_ATTACH_TO_ELEMENT_WITH_ID;
    d.floating.parent_id = tray_id.id;
    d.floating.attach_element = 5; // bottom centre
    d.floating.attach_parent = 3;  // on the tray's top centre
    d.floating.z_index = 23;
    // The chip floats over other elements, so the pointer is let through to what lies beneath it.
    d.floating.pointer_capture = LAYOUT_POINTER_PASSTHROUGH;
    // Lifts the chip 8 scaled pixels clear of the tray's top edge.
    d.floating_offset[1] = -8 * s;
    qv_ui_open(&d);
    // The label has two forms only: a speed above 3 reads as 4x, anything else as 2x.
    qv_hud_chip(ctx, g->speed > 3 ? "FAST-FORWARD 4x" : "FAST-FORWARD 2x", &k_amber);
    qv_hud_text_s(ctx, fmt_alloc(&ctx->scratch, "% \xC2\xB7 Space pauses", reason), 13, &k_white, 600);
    layout_close_element();
}

// Fills the table of panel builders, so the code that holds the table can build each panel through
// its slot without naming the function. A renamed or replaced builder has to be changed here too.
void qv_hud_desk_panels(QvHudPanels *p)
{
    p->top_bar = qv_hud_top_bar;
    p->goals = qv_hud_goals;
    p->live_conditions = qv_hud_live_conditions;
    p->live_strip = qv_hud_live_strip;
    p->notices = qv_hud_notices;
    p->lost = qv_hud_lost;
    p->emergency = qv_hud_emergency;
    p->help = qv_hud_help;
    p->toast = qv_hud_toast;
    p->fast_forward = qv_hud_fast_forward;
}
