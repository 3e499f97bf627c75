// qv_hud_overlay.h: what floats over the 3D view during a shift. Labels anchored to map points
// (cloud names, forecast-end tags, district tags, the parched-farms tag), the cloud inspector,
// the order result card and its texts, the first-rain card and the F1 details panel. Everything
// is immediate mode on lane 0; the only state kept is in QvHudState.
#pragma once

#include "weather/hud/qv_hud.h"

// ---- world-anchored labels ----

// The backdrops behind the in-shift panels, the cloud names and the forecast-end tags. Runs
// right after the UI frame begins and before the HUD build; nothing until the scene is ready.
void qv_world_labels(const QvPresent *scene, UISystem *ui, const QvPresentCamera *camera, const QvGame *game,
                     u32 width, u32 height);
void qv_hud_world_label(u32 index, const f32 point[2], const char *text, u32 length, f32 size,
                        const UIColor *text_color, const UIColor *fill);
// The district (0..5) is the place a goal of the world's shift names (the first district of its
// kind): its name gives way to no label.
bool qv_hud_place_is_goal(const QvWorld *world, u32 district);
// The district tags and the parched-farms tag, first inside the HUD build.
void qv_hud_map_labels(QvHudBuildContext *ctx);
// A tag whose bottom centre sits on point; on_top keeps it over the panels.
void qv_hud_world_tag(QvHudBuildContext *ctx, u32 index, const f32 point[2], const char *text, u32 length,
                      const UIColor *text_color, const UIColor *fill, const UIColor *border, f32 size, u32 on_top);
// The box such a tag takes at its point before it gives way to a panel: above the point, and
// above a cloud's name it would hide.
QvHudRect qv_hud_world_tag_box(QvHudBuildContext *ctx, const f32 point[2], const char *text, u32 length, f32 size,
                               const UIColor *border);
// Where an on-top tag stands: its box, else the free place by its point that a panel (all but
// skip_panel, a QV_PANEL_* or ~0u) and the keep_off boxes (the guide's tags placed before it)
// leave it; false when there is none and it is not drawn. With goal_names it keeps off the
// goals' names of this build too.
bool qv_hud_world_tag_place(QvHudBuildContext *ctx, const f32 point[2], const char *text, u32 length, f32 size,
                            const UIColor *border, u32 skip_panel, bool goal_names, const QvHudRect *keep_off,
                            u32 keep_off_count, QvHudRect *out);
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
