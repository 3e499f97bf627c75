// qv_hud_labels.h: the map labels' placer. Every label a build puts on the map (the place names,
// the clouds' names, the forecast ends, the guide's tags, the plain tags and the farms' warning)
// asks it for a place: it stands where no label of its rank or above stands, nor a panel, in one
// order of priority whatever order the build asks in. The placer answers at once against what
// stands so far and declares every label at the end of the build, each placed in rank order.
// Holds at most QV_HUD_LABELS labels a build; more are not drawn.
#pragma once

#include "engine/ui/ui_declare.h"
#include "weather/present/qv_present.h"

// The order of priority: a label gives way to those of a lower rank and to those of its rank
// placed before it, and to none after.
enum QvHudLabelRank : u32 {
    QV_LABEL_GOAL_NAME,    // the places a goal names, and the farms the guide lights
    QV_LABEL_CLOUD_NAME,   // "Cloud A", above its cloud
    QV_LABEL_GUIDE_TAG,    // the guide's tags over the panels
    QV_LABEL_FORECAST_END, // "+30s" where a previewed order leaves a cloud
    QV_LABEL_PLACE_NAME,   // the other places' names
    QV_LABEL_PLAIN_TAG,    // every other tag, the farms' warning among them
};

enum : u32 { QV_HUD_LABELS = 48 };

// One label asked for in this build: what it says, the point it labels and how it looks.
struct QvHudLabel {
    u32 rank, index; // index: the element's (QvWorldLabel for the clouds' labels, else QvWorldTag)
    f32 point[2];
    f32 size;
    const char *text; // lives until the build ends
    u32 length;
    UIColor text_color, fill, border;
    u32 skip_panel; // a guide's tag may lie under this QV_PANEL_* (~0u: none)
    u32 spots;      // a name's spots by its point: 7, or all of them for the goals' and wide ones
    u32 slide;      // a name that slides along its rows beside the panel it meets
    f32 clear_of[3]; // the screen disc (x, y, radius) of what it asks the player to click; radius 0: none
    QvHudRect box;  // where it stands, once placed
    u32 placed;
};

// The placer's state, owned by qv_hud_labels.cpp: this build's labels and, once declared, where
// each stood.
struct QvHudLabels {
    QvHudLabel asked[QV_HUD_LABELS];
    u32 asked_count;
    // Every label declared by the last build, in rank order: its box, the point it stands at (a
    // tag kept clear of a disc may stand at its rim), its rank and index.
    struct Mark {
        QvHudRect box;
        f32 point[2];
        u32 rank, index;
    } marks[QV_HUD_LABELS];
    u32 mark_count;
    // The goals' places of this build, by district, and their points on screen (where their names
    // stand is in asked[]).
    f32 goal_place_points[6][2];
    u32 goal_place_districts[6];
    u32 goal_place_count;
};
