// qv_casefile.cpp: case-file catalogue, regions, vocabulary and place names.
#include "weather/rules/qv_casefile.h"

#include "weather/rules/qv_world.h"

#include "lib/fmt.h"
#include "lib/memory.h"
#include "lib/thread_context.h"

#include <math.h>
#include <string.h>

// Supplies the fixed texts of the case files and regions and turns map positions into words. The
// catalogue is indexed by case file number, and the same number selects the region's vocabulary.
// Place names depend on the tile kind first, then on the map kind and the cell's column or row;
// qv_place_words builds on them to make a phrase with a preposition. Lookups copy a record of
// pointers into the caller's struct, while the strings stay in constant storage. Targets and IP
// amounts quoted in the texts are plain prose, so a changed goal or budget needs its wording
// changed here too.
static const QvCaseFile k_case_files[QV_CASE_FILES] = {
    {
        "SHIFT 001",
        "The Parade and the Harvest",
        "MUNICIPAL REQUEST #001",
        "The parade committee has requested dry shoes. The farms need rain. Your job is to bring "
        "average farm moisture, across the western farms and the river fields, to 60% by closing "
        "time while protecting the town and bridge. Cloud A is approaching the western fields; let "
        "it reach them before spending rain. Forestry reports ember risk in the north forest "
        "mid-shift, and a cloudburst is forecast near the river late in the shift. Pause whenever "
        "you need to think. Thinking remains within budget.",
        "Dispatch: finish with farms at 60% or more. Protect the town and bridge.",
        1,
        "Water drought-stricken farms without flooding the bridge.",
        "Agriculture has accepted the moisture reading. The parade committee has accepted the "
        "bridge.",
        {"Western Farms", "River Fields"},
        "You have 7 IP for the whole shift. Pause and forecast checks are free.",
        "Agriculture and the parade committee have each filed a complaint, in different colours of "
        "ink.",
        0,
        1,
    },
    {
        "SHIFT 002",
        "Flash Flood Friday",
        "MUNICIPAL REQUEST #002",
        "The river is already lapping at the bridge and the soil cannot hold another drop. A train "
        "of storms is queuing in the west like commuters at a turnstile. The river gauge must never "
        "pass 125, and the bridge and town must stay standing; the Riverside Annex has only just "
        "been repainted. A late cell forms over the western fields as the train passes, and a "
        "cloudburst is forecast west of the river near closing: neither can be steered far, but "
        "Sunshine can burn a cloud's water off.",
        "Dispatch: separate the storms. Keep the peak gauge at 125 or less; protect the bridge and "
        "town.",
        2,
        "Redirect a storm train over soaked ground.",
        "Riverside has filed its report without water damage to the paperwork.",
        {"Western Farms", "River Fields"},
        "You have 6 IP for the whole shift. Pause and forecast checks are free.",
        "Riverside has returned the form, damp. Please resubmit before the next storm train.",
        0,
        2,
    },
    {
        "SHIFT 003",
        "Ember Season",
        "MUNICIPAL REQUEST #003",
        "Forestry expects four ember incidents: the north forest first, then Eastwood, then the "
        "Eastwood grove beside the houses once the wind has turned toward town, and last Southwood, "
        "below the houses, as the wind backs north. Three clouds will pass: Cloud A now, a second "
        "mid-shift and a late one near Southwood. Keep at least 50% of the forest and 72% town "
        "health; the farms are not on today's inspection form. Watch the announced wind turns "
        "before directing fire away from town.",
        "Dispatch: four embers (north forest, Eastwood, the Eastwood grove, Southwood). Keep 50% of "
        "the forest and the town at 72%. Rain douses embers; wind bends the fire.",
        2,
        "Hold four wildfires back from Eastwood and Southwood.",
        "Forestry has closed the incident file. Tea is being issued to the night watch.",
        {"Western Farms", "River Fields"},
        "You have 11 IP for the whole shift. Pause and forecast checks are free.",
        "Forestry has filed a smoke complaint. The night watch is drinking its tea standing up.",
        0,
        3,
    },
    {
        "SHIFT 004",
        "Dry Spell",
        "MUNICIPAL REQUEST #004",
        "Budget cuts have left us seven intervention points. Cloud A carries most of today's "
        "supply; a smaller cloud is due later, and a third forms west of the North Allotments near "
        "closing. The western farms and North Allotments share one county moisture target: 55% by "
        "closing time. Please direct the water onto fields. The grass has not submitted a request.",
        "Dispatch: three clouds arrive (A now, a second mid-shift, a third near closing); share "
        "their water across both districts for a county farm average of 55% by closing.",
        3,
        "Stretch a limited water supply across the farms.",
        "The county moisture target is met. Accounts would like the unused forms back.",
        {"Western Farms", "North Allotments"},
        "You have 7 IP for the whole shift. Pause and forecast checks are free.",
        "Agriculture reports the soil remains dry. Accounts would like to know where the water "
        "went.",
        0,
        4,
    },
    {
        "COAST 001",
        "Squall Line",
        "HARBOUR REQUEST #001",
        "Welcome to the Storm Coast. Weather here arrives from the sea on an onshore wind. The "
        "cliff farms and the West Orchards need 55% moisture by closing, but every squall that "
        "crosses Gullhaven rains straight into the harbour basin. Keep the harbour gauge at 122 or "
        "less and the town at 85%. A storm surge is forecast mid-shift: it lifts the harbour at "
        "once, and no order can stop it.",
        "Dispatch: rain on the cliff farms and orchards, not the harbour. Harbour gauge 122 or "
        "less.",
        2,
        "Water the cliff farms with storms that come off the sea.",
        "The harbourmaster reports dry quays and the orchards report wet roots. Both are "
        "surprised.",
        {"West Orchards", "Cliff Farms"},
        "You have 7 IP for the whole shift. Pause and forecast checks are free.",
        "The harbourmaster has filed a complaint, by lamp, from the top of the lighthouse.",
        1,
        1,
    },
    {
        "COAST 002",
        "High Tide",
        "HARBOUR REQUEST #002",
        "Spring tide: the harbour is already high and the ground is soaked. Two storm surges will "
        "push the sea into the basin, and storms will roll in toward the quay between them. A "
        "cloudburst is forecast over the harbour mouth near closing. Keep the harbour gauge at 125 "
        "or less, the quay bridge at 70% and Gullhaven at 80%. Wind can turn a squall north or "
        "south; Sunshine can burn it off.",
        "Dispatch: keep storms off the harbour between the surges. Gauge 125 or less; protect quay "
        "and town.",
        3,
        "Hold the harbour through a spring tide and two surges.",
        "The harbourmaster has logged the tide as 'exciting' and the quay as 'present'.",
        {"West Orchards", "Cliff Farms"},
        "You have 6 IP for the whole shift. Pause and forecast checks are free.",
        "The harbourmaster has sent the report back by boat. It arrived damp.",
        1,
        2,
    },
};

// The last two numbers are the first case file and the count: 4 and 2 cover case files 4 and 5.
// The third row answers for unknown regions with empty strings rather than null pointers, so its
// texts can be printed like the others.
static const QvRegionInfo k_regions[3] = {
    {"Willow County", "River, farms and forest", "Willow Town",
     "Welcome to the Quorvane, Willow County office.", 0, 4},
    {"Storm Coast", "Cliffs, ocean and wind", "Gullhaven",
     "Willow County is on file. The Quorvane is transferring you to the Storm Coast, where "
     "weather arrives from the sea and the harbour at Gullhaven floods when a surge comes in.",
     4, 2},
    {"", "", "", "", 6, 0},
};

// Indexed by region_of, so the row order must stay county first, coast second. The capitalised
// forms are stored beside the plain ones, which spares callers from changing case themselves.
static const QvRegionTerms k_terms[2] = {
    {"WILLOW COUNTY", "Willow Town", "river", "River", "river gauge", "River gauge", "bridge",
     "Bridge", "river bank"},
    {"STORM COAST", "Gullhaven", "harbour", "Harbour", "harbour gauge", "Harbour gauge",
     "quay bridge", "Quay bridge", "harbour wall"},
};

// The coast numbers are written out here and must agree with the region fields in k_case_files and
// the ranges in k_regions; a new coast case file means changing all three.
bool qv_scenario_is_coast(u32 case_file) { return case_file == 4 || case_file == 5; }

static u32 region_of(u32 case_file) { return qv_scenario_is_coast(case_file) ? 1 : 0; }

// Copies the whole record, so the caller may alter its copy without touching the catalogue.
QvCaseFile *qv_case_file_info(QvCaseFile *out, u32 case_file)
{
    if (case_file < QV_CASE_FILES) {
        *out = k_case_files[case_file];
    } else {
        *out = k_case_files[0];
        out->region = 0;
        // The number follows the request while the texts do not: case file 7 gets number 8 but
        // still carries the code SHIFT 001.
        out->number = (i32)(case_file + 1);
    }
    return out;
}

// The region is signed, so a negative value also lands on the empty third row instead of indexing
// before the table.
QvRegionInfo *qv_region_info(QvRegionInfo *out, i32 region)
{
    *out = k_regions[(region == 0 || region == 1) ? region : 2];
    return out;
}

// No range check is needed on the case file, because region_of yields 0 or 1 for any number.
QvRegionTerms *qv_region_terms(QvRegionTerms *out, u32 case_file)
{
    *out = k_terms[region_of(case_file)];
    return out;
}

const char *qv_objective_name(u32 case_file, u32 kind)
{
    // Decided once for the two kinds whose wording differs by region: kind 2 is "Quay bridge
    // health" for case file 5 and "Bridge health" for case file 1.
    bool coast = region_of(case_file) == 1;
    switch (kind) {
    case 0: return "Farm moisture";
    case 1: return "Town health";
    case 2: return coast ? "Quay bridge health" : "Bridge health";
    case 3: return "Forest preserved";
    case 4: return coast ? "Peak harbour gauge" : "Peak river gauge";
    case 5: return "Driest farm district";
    default: return "Unknown";
    }
}

// Returns a string constant, with or without its own article ("the bridge", "Eastwood", "town").
// Callers that build sentences have to allow for both forms, as qv_place_words does.
const char *qv_place_name(const QvWorld *w, i32 column, i32 row)
{
    // This test must come before the read below, which indexes the grid with row first and column
    // second.
    if (column < 0 || column >= QV_COLS || row < 0 || row >= QV_ROWS) return "outside the county";
    u8 kind = w->cells.kind[row][column];
    if (kind == QV_TILE_FARM) {
        // The copy is local, but the name returned from it points at a string literal and stays
        // valid after cf is gone.
        QvCaseFile cf;
        qv_case_file_info(&cf, w->scenario);
        // Farm cells are told apart by column alone. On map kind 5 columns 0 to 4 belong to the
        // first district and 5 onwards to the second; on other maps the second starts at column 9.
        u32 split = w->map_kind == 5 ? 5 : 9;
        const char *name = cf.districts[(u32)column >= split ? 1 : 0];
        return (name && name[0]) ? name : "the fields";
    }
    // Map kind 5 has its own complete set of names. Every case in this switch returns, so the
    // names further down serve the other maps.
    if (w->map_kind == 5) {
        switch (kind) {
        case QV_TILE_FOREST: return row <= 5 ? "the north copse" : "the south copse";
        // Town tiles from column 15 on are the lighthouse; those to the west of it are Gullhaven.
        case QV_TILE_TOWN: return column >= 15 ? "the lighthouse" : "Gullhaven";
        case QV_TILE_RIVER: return row >= 6 ? "the harbour" : "the harbour stream";
        case QV_TILE_BRIDGE: return "the quay bridge";
        case QV_TILE_HILLS: return "the cliffs";
        case QV_TILE_SEA: return "the open sea";
        default: return column >= 14 ? "the coast road" : "the cliff tops";
        }
    }
    switch (kind) {
    case QV_TILE_FOREST:
        // The row test comes first, so on map kind 3 a forest cell at column 16, row 10 is
        // Southwood although it also lies far enough east for Eastwood.
        if (w->map_kind == 3 && row >= 9) return "Southwood";
        if (w->map_kind == 3 && column >= 15) return "Eastwood";
        return "the north forest";
    // The bare "town" is recognised by its length in qv_place_words, so changing this word, or
    // adding another four-letter town name, changes the phrases made there.
    case QV_TILE_TOWN: return (w->map_kind == 2 && row >= 10) ? "the Riverside Annex" : "town";
    case QV_TILE_RIVER: return "the river";
    case QV_TILE_BRIDGE: return "the bridge";
    case QV_TILE_HILLS: return "the western hills";
    case QV_TILE_SEA: return "the open sea";
    default:
        // Column is tested before row: open ground at column 16, row 2 is the east bank, not the
        // northern lane.
        if (column >= 15) return "the east bank";
        return row <= 4 ? "the northern lane" : "the western plain";
    }
}

String qv_place_words(const QvWorld *w, f32 x, f32 y, const char *preposition, Allocator *a)
{
    // Must precede the casts, since converting a NaN or a value outside the integer range is
    // undefined. The limits 20 and 12 are written out and have to match QV_COLS and QV_ROWS. The
    // preposition is left out of this answer.
    if (isnan(x) || isnan(y) || x < 0.0f || y < 0.0f || x >= 20.0f || y >= 12.0f)
        return fmt_alloc(a, "beyond the county line");
    // Truncation gives the cell because both values are non-negative here: x 19.9 becomes column
    // 19.
    i32 c = (i32)x, r = (i32)y;
    const char *name = qv_place_name(w, c, r);
    u8 kind = w->cells.kind[r][c];
    // Among the names a town tile can have, "town" is the one with four letters. It is replaced by
    // the region's proper name, so "over town" becomes "over Willow Town".
    if (kind == QV_TILE_TOWN && strlen(name) == 4) {
        QvRegionTerms terms;
        qv_region_terms(&terms, w->scenario);
        return fmt_alloc(a, "% %", preposition, terms.town);
    }
    // District names carry no article, so "Western Farms" becomes "the Western Farms". The
    // fallback "the fields" already has one and is recognised by its small t; a district name
    // starting with that letter would get no article either.
    const char *prefix = (kind == QV_TILE_FARM && name[0] != 't') ? "the " : "";
    // The prefix brings its own trailing space, so none stands between it and the name.
    return fmt_alloc(a, "% %%", preposition, prefix, name);
}

String qv_place_phrase(const QvWorld *w, f32 x, f32 y)
{
    Allocator scratch;
    // No temp scope is opened here, because closing it would release the text before the caller
    // could read it. A caller that keeps the phrase longer than the scratch memory must copy it.
    arena_allocator(&scratch, scratch_arena(nullptr));
    return qv_place_words(w, x, y, "over", &scratch);
}
