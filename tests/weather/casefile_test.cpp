// Case-file catalogue, regions, vocabulary and place names.
#include "weather/rules/qv_casefile.h"
#include "weather/rules/qv_scenario.h"
#include "weather/rules/qv_world.h"

#include <gtest/gtest.h>
#include <math.h>
#include <memory>
#include <string>

namespace {

// Builds a fresh world for one case file and hands ownership to the caller. A test that keeps raw
// pointers into it must keep the returned pointer alive as well.
std::unique_ptr<QvWorld> setup(u32 scenario)
{
    std::unique_ptr<QvWorld> w(new QvWorld{});
    qv_scenario_setup(w.get(), scenario, 0, 1);
    return w;
}

// Copies exactly len characters into a std::string, so the comparison covers the length too and
// does not depend on a terminating zero.
std::string phrase(const QvWorld *w, f32 x, f32 y)
{
    String s = qv_place_phrase(w, x, y);
    return std::string(s.value, s.len);
}

} // namespace

TEST(casefile, catalogue_records)
{
    // The number restarts in each region: index 4 is COAST 001 with number 1, while the region
    // field tells it apart from SHIFT 001.
    struct Case {
        const char *code, *title, *request;
        u32 difficulty;
        const char *west, *east;
        i32 ip;
        i32 region, number;
    } cases[] = {
        {"SHIFT 001", "The Parade and the Harvest", "MUNICIPAL REQUEST #001", 1, "Western Farms", "River Fields", 7, 0, 1},
        {"SHIFT 002", "Flash Flood Friday", "MUNICIPAL REQUEST #002", 2, "Western Farms", "River Fields", 6, 0, 2},
        {"SHIFT 003", "Ember Season", "MUNICIPAL REQUEST #003", 2, "Western Farms", "River Fields", 11, 0, 3},
        {"SHIFT 004", "Dry Spell", "MUNICIPAL REQUEST #004", 3, "Western Farms", "North Allotments", 7, 0, 4},
        {"COAST 001", "Squall Line", "HARBOUR REQUEST #001", 2, "West Orchards", "Cliff Farms", 7, 1, 1},
        {"COAST 002", "High Tide", "HARBOUR REQUEST #002", 3, "West Orchards", "Cliff Farms", 6, 1, 2},
    };
    for (u32 i = 0; i < 6; i++) {
        const Case &k = cases[i];
        // Few of the checks below carry a message of their own, so the trace adds the case file
        // index to each failure.
        SCOPED_TRACE(i);
        QvCaseFile cf;
        qv_case_file_info(&cf, i);
        EXPECT_STREQ(cf.code, k.code);
        EXPECT_STREQ(cf.title, k.title);
        EXPECT_STREQ(cf.request, k.request);
        EXPECT_EQ(cf.difficulty, k.difficulty);
        EXPECT_STREQ(cf.districts[0], k.west);
        EXPECT_STREQ(cf.districts[1], k.east);
        EXPECT_EQ(cf.region, k.region);
        EXPECT_EQ(cf.number, k.number);
        // The sentence is assembled from the table's IP value, and the same value is then compared
        // with the scenario's budget. Changing a budget therefore means changing the scenario, the
        // text and this table together.
        std::string budget = "You have " + std::to_string(k.ip) +
                             " IP for the whole shift. Pause and forecast checks are free.";
        EXPECT_EQ(std::string(cf.budget), budget);
        // The sentence states the budget the scenario actually gives.
        EXPECT_EQ(setup(i)->ip_budget, k.ip);
        // The longer texts are checked for a minimum length, which catches an empty or cut-off
        // entry and leaves their wording free to change.
        EXPECT_GT(strlen(cf.briefing), 100u);
        EXPECT_GT(strlen(cf.dispatch), 20u);
        EXPECT_GT(strlen(cf.summary), 20u);
        EXPECT_GT(strlen(cf.success), 20u);
        EXPECT_GT(strlen(cf.complaint), 20u);
    }
    QvCaseFile cf;
    qv_case_file_info(&cf, 1);
    EXPECT_STREQ(cf.dispatch,
                 "Dispatch: separate the storms. Keep the peak gauge at 125 or less; protect the bridge and town.");
    EXPECT_STREQ(cf.success, "Riverside has filed its report without water damage to the paperwork.");
    // An unknown index falls back to the texts and region of case file 0, but the number still
    // follows the index: 9 gives 10.
    qv_case_file_info(&cf, 9);
    EXPECT_STREQ(cf.code, "SHIFT 001");
    EXPECT_EQ(cf.region, 0);
    EXPECT_EQ(cf.number, 10);
}

TEST(casefile, texts_name_the_scripted_thresholds)
{
    // Thresholds that the briefing or dispatch quote equal the scenario's goals.
    struct Case {
        // Each quoted string does two jobs: it is searched for in the text, and its number is
        // looked up among the goals. Text and scenario therefore cannot drift apart on these
        // values.
        u32 scenario;
        const char *quoted;
    } cases[] = {
        {0, "60%"}, {1, "125"}, {2, "50%"}, {2, "72%"}, {3, "55%"}, {4, "55%"}, {4, "122"}, {4, "85%"},
        {5, "125"}, {5, "70%"}, {5, "80%"},
    };
    for (const Case &k : cases) {
        QvCaseFile cf;
        qv_case_file_info(&cf, k.scenario);
        // The space keeps the end of the briefing and the start of the dispatch from joining into
        // a number that neither contains.
        std::string text = std::string(cf.briefing) + " " + cf.dispatch;
        EXPECT_NE(text.find(k.quoted), std::string::npos) << k.scenario << " " << k.quoted;
        // strtof stops at the first character that is not part of a number, so "60%" gives 60 and
        // "125" gives 125.
        f32 value = strtof(k.quoted, nullptr);
        auto w = setup(k.scenario);
        bool found = false;
        // Comparing floats with == works here because the quoted thresholds are whole numbers,
        // which a float of this size holds exactly.
        for (u32 i = 0; i < w->goal_count; i++) found = found || w->goals[i].threshold == value;
        EXPECT_TRUE(found) << k.scenario << " " << k.quoted;
    }
}

TEST(casefile, regions_and_terms)
{
    QvRegionInfo r;
    qv_region_info(&r, 0);
    EXPECT_STREQ(r.county, "Willow County");
    EXPECT_STREQ(r.town, "Willow Town");
    // The regions cover consecutive ranges: the county has case files 0 to 3, and the coast starts
    // at 4 with two.
    EXPECT_EQ(r.first_case_file, 0u);
    EXPECT_EQ(r.case_files, 4u);
    qv_region_info(&r, 1);
    EXPECT_STREQ(r.county, "Storm Coast");
    EXPECT_STREQ(r.landscape, "Cliffs, ocean and wind");
    EXPECT_EQ(r.first_case_file, 4u);
    EXPECT_EQ(r.case_files, 2u);
    // Unknown regions, negative ones included, give empty strings rather than null. Their range
    // starts at 6, just past the last case file, with a count of 0, so a loop over it does
    // nothing.
    for (i32 other : {2, -1, 100}) {
        qv_region_info(&r, other);
        EXPECT_STREQ(r.county, "");
        EXPECT_STREQ(r.welcome, "");
        EXPECT_EQ(r.first_case_file, 6u);
        EXPECT_EQ(r.case_files, 0u);
    }

    QvRegionTerms t;
    // The terms are looked up by case file number, not by region: 3 gives the county's words and 5
    // the coast's.
    qv_region_terms(&t, 3);
    EXPECT_STREQ(t.county_title, "WILLOW COUNTY");
    EXPECT_STREQ(t.gauge_title, "River gauge");
    EXPECT_STREQ(t.bank, "river bank");
    qv_region_terms(&t, 5);
    EXPECT_STREQ(t.water, "harbour");
    EXPECT_STREQ(t.bridge_title, "Quay bridge");
    EXPECT_STREQ(t.bank, "harbour wall");
    // A case file number outside the catalogue falls back to the county's vocabulary.
    qv_region_terms(&t, 77);
    EXPECT_STREQ(t.town, "Willow Town");

    EXPECT_FALSE(qv_scenario_is_coast(3));
    EXPECT_TRUE(qv_scenario_is_coast(4));
    EXPECT_TRUE(qv_scenario_is_coast(5));
    // The coast range is closed at the top as well. A test for 4 and above alone would wrongly
    // accept 6.
    EXPECT_FALSE(qv_scenario_is_coast(6));
}

TEST(casefile, objective_names_by_region)
{
    // The case file changes the wording for the bridge and the gauge, kinds 2 and 4. Kind 6 lies
    // past the known kinds and gives "Unknown", and case file 8 uses the county's wording.
    struct Case {
        u32 case_file, kind;
        const char *name;
    } cases[] = {
        {0, 0, "Farm moisture"},     {0, 1, "Town health"},           {0, 2, "Bridge health"},
        {4, 2, "Quay bridge health"}, {0, 3, "Forest preserved"},      {1, 4, "Peak river gauge"},
        {5, 4, "Peak harbour gauge"}, {3, 5, "Driest farm district"},  {0, 6, "Unknown"},
        {8, 2, "Bridge health"},
    };
    for (const Case &k : cases) EXPECT_STREQ(qv_objective_name(k.case_file, k.kind), k.name);
}

TEST(casefile, place_names)
{
    // These pointers own the worlds for the whole test, because the table below stores raw
    // pointers to them.
    auto parade = setup(0), flood = setup(1), ember = setup(2), dry = setup(3), coast = setup(4);
    // The same cell can have different names on different maps. Cell 5,0 is the north forest in
    // the parade and Cliff Farms on the coast. In the flood, 17,10 belongs to the annex while 17,9
    // just above it is still town.
    struct Case {
        const QvWorld *w;
        i32 c, r;
        const char *name;
    } cases[] = {
        {parade.get(), 20, 0, "outside the county"},  {parade.get(), -1, 5, "outside the county"},
        {parade.get(), 5, 6, "Western Farms"},        {parade.get(), 10, 6, "River Fields"},
        {dry.get(), 10, 1, "North Allotments"},       {parade.get(), 5, 0, "the north forest"},
        {parade.get(), 17, 4, "town"},                {flood.get(), 17, 10, "the Riverside Annex"},
        {flood.get(), 17, 9, "town"},                 {parade.get(), 14, 3, "the river"},
        {parade.get(), 14, 7, "the bridge"},          {parade.get(), 0, 0, "the western hills"},
        {parade.get(), 15, 0, "the east bank"},       {parade.get(), 4, 4, "the northern lane"},
        {parade.get(), 4, 5, "the western plain"},    {ember.get(), 18, 10, "Southwood"},
        {ember.get(), 16, 0, "Eastwood"},             {ember.get(), 5, 0, "the north forest"},
        {coast.get(), 10, 0, "the north copse"},      {coast.get(), 10, 10, "the south copse"},
        {coast.get(), 16, 1, "the lighthouse"},       {coast.get(), 9, 4, "Gullhaven"},
        {coast.get(), 9, 6, "the harbour"},           {coast.get(), 11, 2, "the harbour stream"},
        {coast.get(), 11, 5, "the quay bridge"},      {coast.get(), 0, 0, "the cliffs"},
        {coast.get(), 19, 0, "the open sea"},         {coast.get(), 14, 5, "the coast road"},
        {coast.get(), 0, 3, "the cliff tops"},        {coast.get(), 1, 4, "West Orchards"},
        {coast.get(), 5, 0, "Cliff Farms"},
    };
    // The message gives the column and row but not the map, so a cell listed for several worlds
    // needs a look at the table.
    for (const Case &k : cases) EXPECT_STREQ(qv_place_name(k.w, k.c, k.r), k.name) << k.c << "," << k.r;
}

TEST(casefile, place_phrases)
{
    auto parade = setup(0), coast = setup(4);
    // The point falls in cell 17,4, which qv_place_name calls plain "town". The phrase uses the
    // town's full name instead and adds "the" where the name needs it, as for the Western Farms
    // but not for Gullhaven.
    EXPECT_EQ(phrase(parade.get(), 17.5f, 4.5f), "over Willow Town");
    EXPECT_EQ(phrase(parade.get(), 5.5f, 6.5f), "over the Western Farms");
    EXPECT_EQ(phrase(parade.get(), 5.5f, 0.5f), "over the north forest");
    EXPECT_EQ(phrase(coast.get(), 9.5f, 4.5f), "over Gullhaven");
    EXPECT_EQ(phrase(coast.get(), 16.5f, 1.5f), "over the lighthouse");
    // This is the last cell, column 19 and row 11. The map is half open: 19.99 is still inside,
    // while exactly 20 across or 12 down is beyond the line.
    EXPECT_EQ(phrase(parade.get(), 19.99f, 11.99f), "over the east bank");
    EXPECT_EQ(phrase(parade.get(), 20.0f, 0.0f), "beyond the county line");
    // Converting -0.01 to an integer gives 0, a valid column, so the limits must be tested before
    // the conversion.
    EXPECT_EQ(phrase(parade.get(), -0.01f, 3.0f), "beyond the county line");
    EXPECT_EQ(phrase(parade.get(), 3.0f, 12.0f), "beyond the county line");
    // Every ordered comparison with NaN is false. A check that looks for values below 0 or at
    // least 20 would let it through, so the test has to require that the point is inside.
    EXPECT_EQ(phrase(parade.get(), NAN, 3.0f), "beyond the county line");
    EXPECT_EQ(phrase(parade.get(), 3.0f, NAN), "beyond the county line");
    // An unknown case file number still names case file 0's districts.
    auto w = setup(0);
    // The number changes after the setup, so the cells remain those of case file 0 and just the
    // lookup of the district names sees 9.
    w->scenario = 9;
    EXPECT_EQ(phrase(w.get(), 5.5f, 6.5f), "over the Western Farms");
}
