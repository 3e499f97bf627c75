// qv_casefile.h: the game's fixed words for its six case files and two regions: the catalogue
// record of a case file, the region records and vocabulary, goal names and the names of places
// on the map. All texts are constant strings; nothing here allocates or fails.
#pragma once

#include "lib/base.h"
#include "lib/string.h"

struct QvWorld;

enum { QV_CASE_FILES = 6 };

struct QvCaseFile {
    const char *code;
    const char *title;
    const char *request;
    const char *briefing;
    const char *dispatch;
    u32 difficulty;      // 1..3
    const char *summary;
    const char *success;
    const char *districts[2];
    const char *budget;
    const char *complaint;
    i32 region;
    i32 number;          // 1-based within its region
};

struct QvRegionInfo {
    const char *county;
    const char *landscape;
    const char *town;
    const char *welcome;
    u32 first_case_file;
    u32 case_files;
};

struct QvRegionTerms {
    const char *county_title;
    const char *town;
    const char *water;
    const char *water_title;
    const char *gauge;
    const char *gauge_title;
    const char *bridge;
    const char *bridge_title;
    const char *bank;
};

// The record of case file 0..5; any other number gives case file 0's texts with region 0 and
// number = case file + 1.
QvCaseFile *qv_case_file_info(QvCaseFile *out, u32 case_file);
// Regions 0 and 1; any other region has empty texts, first case file 6 and no case files.
QvRegionInfo *qv_region_info(QvRegionInfo *out, i32 region);
// The vocabulary of the case file's region (0..3 and unknown numbers: region 0).
QvRegionTerms *qv_region_terms(QvRegionTerms *out, u32 case_file);
// True for the coast case files 4 and 5.
bool qv_scenario_is_coast(u32 case_file);
// Display name of a goal kind, region-specific for kinds 2 and 4; "Unknown" for other kinds.
const char *qv_objective_name(u32 case_file, u32 kind);
// Name of the place a cell belongs to; "outside the county" off the grid.
const char *qv_place_name(const QvWorld *w, i32 column, i32 row);
// "over ..." for a map point, "beyond the county line" off the grid or for a non-number; the
// text lives in the calling thread's scratch arena (reset with the frame's temp memory).
String qv_place_phrase(const QvWorld *w, f32 x, f32 y);
// The same with another preposition ("at the western plain"), written with the allocator.
String qv_place_words(const QvWorld *w, f32 x, f32 y, const char *preposition, Allocator *a);
