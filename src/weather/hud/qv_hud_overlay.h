// qv_hud_overlay.h: what floats over the 3D view during a shift. Labels anchored to map points
// (cloud names, forecast-end tags, district tags, the parched-farms tag), the cloud inspector,
// the order result card and its texts, the first-rain card and the F1 details panel. Everything
// is immediate mode on lane 0; what each keeps across frames is its part of QvHudState (the
// labels' in qv_hud_labels.h, the inspector's, the cards' and the details page's in their headers).
#pragma once

#include "weather/hud/qv_hud.h"

// ---- world-anchored labels ----

// The backdrops behind the in-shift panels. Runs right after the UI frame begins and before the
// HUD build; nothing until the scene is ready.
void qv_hud_panel_backdrops(const QvPresent *scene, const QvGame *game);
void qv_hud_world_label(u32 index, const f32 point[2], const char *text, u32 length, f32 size,
                        const UIColor *text_color, const UIColor *fill);
// The district (0..5) is the place a goal of the world's shift names (the first district of its
// kind): its name gives way to no label.
bool qv_hud_place_is_goal(const QvWorld *world, u32 district);
// First inside the HUD build: asks the placer for the place names, the clouds' names (once the
// scene is ready), the forecast ends and the parched-farms tag.
void qv_hud_map_labels(QvHudBuildContext *ctx);
// A tag whose bottom centre sits on point, asked of the placer: on_top makes it one of the guide's
// tags, kept over the panels. A tag that asks for a click on a thing passes that thing's screen disc
// (x, y, radius) as clear_of: it stands clear of it.
void qv_hud_world_tag(QvHudBuildContext *ctx, u32 index, const f32 point[2], const char *text, u32 length,
                      const UIColor *text_color, const UIColor *fill, const UIColor *border, f32 size, u32 on_top,
                      const f32 *clear_of = nullptr);
// The box such a tag takes at its point before it gives way to a panel: above the point, risen
// over the labels a guide's tag gives way to.
QvHudRect qv_hud_world_tag_box(QvHudBuildContext *ctx, const f32 point[2], const char *text, u32 length, f32 size,
                               const UIColor *border);
// Where one of the guide's tags would stand against the labels placed so far (once asked for, it
// is where it stands: it does not give way to itself), a panel (all but skip_panel, a QV_PANEL_*
// or ~0u) moving it aside; false when it would not be drawn. Asks nothing.
bool qv_hud_world_tag_where(QvHudBuildContext *ctx, const f32 point[2], const char *text, u32 length, f32 size,
                            const UIColor *border, u32 skip_panel, QvHudRect *out);
// The placer's build: begun with the HUD build, ended (every label seated in rank order and
// declared) before the build publishes its panels.
void qv_hud_labels_begin(QvHudLabels *labels);
void qv_hud_labels_end(QvHudBuildContext *ctx);
// Where a label asked for in this build stands so far (rank QV_LABEL_*, its index); false when it
// was not asked for or found no place.
bool qv_hud_label_box(const QvHudLabels *labels, u32 rank, u32 index, QvHudRect *out);
// Where that label would stand were the skip_panel (a QV_PANEL_*) not there; asks nothing. False
// when it was not asked for or would find no place all the same.
bool qv_hud_label_where(QvHudBuildContext *ctx, u32 rank, u32 index, u32 skip_panel, QvHudRect *out);
// A tag stands at what it labels: its point lies within two of its heights of its box.
bool qv_hud_tag_at_point(const QvHudRect &box, const f32 point[2]);

// ---- the cloud inspector ----

void qv_hud_inspect(QvHudBuildContext *ctx);

// ---- the order result card and its texts ----

void qv_hud_order_result(QvHudBuildContext *ctx);
// Headline and sentence of what a measured order visibly achieved; false (texts untouched,
// kind 6) when its window shows nothing notable. kind: 1 town, 2 bridge, 3 forest, 4 peak.
bool qv_order_measured_text(QvHudBuildContext *ctx, const QvOrderReceipt *r, String *headline, String *sentence,
                            i32 *kind);
// One sentence for the measured group of the k-th most recent receipt; empty under two orders.
String qv_orders_result_text(const QvGame *g, u32 k, Allocator *a);
String qv_order_result_text(const QvGame *g, const QvOrderReceipt *r, Allocator *a);
// How the order moved the closing forecast of the goal it helped most, from the filing
// snapshot; empty when the snapshot belongs to another order.
String qv_order_goal_status_text(QvHudBuildContext *ctx, const QvOrderReceipt *r);
String qv_order_goal_effect_text(QvHudBuildContext *ctx, i32 kind, bool *on_track);

// ---- the first-rain card ----

void qv_hud_first_rain(QvHudBuildContext *ctx, QvWorldReadings readings);

// ---- the details panel ----

void qv_hud_details(QvHudBuildContext *ctx);
void qv_hud_tool_details(QvHudBuildContext *ctx, i32 tool, const UIColor *color);

// Puts this file's panels into the frame build's table.
void qv_hud_overlay_panels(QvHudPanels *panels);
