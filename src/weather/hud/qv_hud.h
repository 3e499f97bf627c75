// qv_hud.h: the in-shift HUD's spine. QvHudState is the HUD's persistent record; the game's
// frame hook fills a QvHudFrame and calls qv_hud_frame between the UI system's begin and end of
// frame. Every panel and widget receives the frame's QvHudBuildContext. Boxes read during a build
// are the previous frame's layout, so a panel shown for the first time counts from the next
// frame. Lane 0 only.
#pragma once

#include "engine/input.h"
#include "engine/ui/ui_declare.h"
#include "engine/ui/ui_system.h"
#include "engine/ui/ui_widgets.h"
#include "lib/memory.h"
#include "weather/audio/qv_audio.h"
#include "weather/hud/qv_hud_labels.h"
#include "weather/hud/qv_hud_turns.h"
#include "weather/present/qv_present.h"
#include "weather/rules/qv_game.h"

enum {
    QV_HUD_BUTTON_COUNT = 40,
    QV_HUD_TOAST_BYTES = 160,
    QV_HUD_CASE_FILES = 6,
    QV_HUD_PANEL_COUNT = 17,
    QV_HUD_SCENE_PANELS = 11,
};

// Panel bits of the panel masks.
enum QvHudPanel : u32 {
    QV_PANEL_TOP_BAR = 0,
    QV_PANEL_OBJECTIVES = 1,
    QV_PANEL_FORECAST = 2,
    QV_PANEL_NOTICES = 3,
    QV_PANEL_TOOL_TRAY = 4,
    QV_PANEL_TOOL_HINT = 5,
    QV_PANEL_HELP = 6,
    QV_PANEL_TOAST = 7,
    QV_PANEL_BRIEFING = 8,
    QV_PANEL_RESULTS = 9,
    QV_PANEL_SELECT = 10,
    QV_PANEL_COACH = 11,
    QV_PANEL_TITLE = 12,
    QV_PANEL_SETTINGS = 13,
    QV_PANEL_LOST = 14,
    QV_PANEL_EMERGENCY = 15,
    QV_PANEL_DETAILS = 16,
};

enum QvHudButton : u32 {
    QV_BTN_START, QV_BTN_RETRY, QV_BTN_PAUSE, QV_BTN_SPEED_DOWN, QV_BTN_SPEED_UP, QV_BTN_RESTART,
    QV_BTN_FORECAST, QV_BTN_TOOL_RAIN, QV_BTN_TOOL_WIND, QV_BTN_TOOL_SUN, QV_BTN_SELECT_START,
    QV_BTN_BACK, QV_BTN_VARIANT, QV_BTN_NEXT, QV_BTN_CASE_FILES, QV_BTN_NEW_CONDITIONS,
    QV_BTN_CONFIRM, QV_BTN_CANCEL, QV_BTN_COACH_NEXT, QV_BTN_COACH_SKIP, QV_BTN_TITLE_START,
    QV_BTN_TITLE_FILES, QV_BTN_GUIDED_RETRY, QV_BTN_SETTINGS, QV_BTN_SETTINGS_CLOSE, QV_BTN_MUTE,
    QV_BTN_UI_SCALE, QV_BTN_EMERGENCY, QV_BTN_LOST_RETRY, QV_BTN_LOST_CONTINUE,
    QV_BTN_TITLE_SETTINGS, QV_BTN_LOST_REVIEW, QV_BTN_COACH_SEND, QV_BTN_LEDGER,
    QV_BTN_LEDGER_CLOSE, QV_BTN_DETAILS, QV_BTN_DETAILS_CLOSE, QV_BTN_EXPAND, QV_BTN_CLEAR_VIEW,
    QV_BTN_ADVANCE,
};
static_assert(QV_BTN_ADVANCE + 1 == QV_HUD_BUTTON_COUNT, "one record per button");

enum { QV_CURSOR_ARROW = 0, QV_CURSOR_HAND = 2, QV_CURSOR_NOT_ALLOWED = 8, QV_CURSOR_CROSS = 9 };

struct QvToast {
    char text[QV_HUD_TOAST_BYTES];
    u32 length;
    f32 age;      // seconds since posted; 100 at start
    u32 style;    // 0 note, 1 warning or confirm
    const char *caption;
    u32 paused_tail; // bytes at the end that are true only while the clock is paused
    u32 serial;      // counts the posts: a new toast is placed anew
};

// The sticky hovered cloud of the rain tool.
struct QvHoverHold {
    i32 cloud;    // -1 none
    f32 x, y;     // pointer at the last hit
    f32 age;
    u32 stamp;    // build_count + 1 of the build that computed result
    i32 result;
};

// A forecast's verdict as shown to the player when a confirm wait began.
struct QvForecastShown {
    QvGoalReadings metrics;
    f32 peak;
    u32 hazards;
    u32 outcome, fail_bits, goal_fail_bits;
};

enum { QV_CONFIRM_IDLE = 0, QV_CONFIRM_WAITING = 1, QV_CONFIRM_REVISED = 2 };

struct QvConfirmWait {
    u32 state;               // QV_CONFIRM_*
    QvForecastShown shown;
    QvGoalReadings revised;  // the shown values when the forecast moved, for the revision note
    f32 revised_peak;
};

struct QvOrderRoute {
    u32 valid;
    i32 kind;
    f32 farm_gain, path_change, peak_change;
};

struct QvOrderFeedback {
    u32 pending;
    QvOrder order;
    u32 order_count;  // filed orders when it was queued
};

// The closing forecasts when the player confirmed an order, kept for the result card and the
// shift report.
struct QvClosingSnapshot {
    i32 valid;
    i32 tick;
    f32 without_order[QV_MAX_GOALS]; // by goal index
    f32 with_order[QV_MAX_GOALS];
    u32 missed_without, missed_with;
};

struct QvSliderRecord {
    f32 shown_percent;
    UISlider slider;
};

// A card of the case-file board: its button record.
struct QvCaseCardButton {
    UIButtonState state;
    u32 word;
};

// The board's copy of every case file's goals from its standard set-up (shift length 3600 when
// the set-up gives 0), written once.
struct QvCaseFileTable {
    u32 valid;
    QvObjective goals[QV_HUD_CASE_FILES][QV_MAX_GOALS];
    u32 goal_count[QV_HUD_CASE_FILES];
    u32 shift_ticks[QV_HUD_CASE_FILES];
    i32 ip_budget[QV_HUD_CASE_FILES];
};


struct QvHudState {
    UISystem *ui;
    u32 pointer_over_hud;
    u32 pointer_over_hud_build;
    u32 panel_mask_prev;
    u32 panel_mask;
    UIButtonState buttons[QV_HUD_BUTTON_COUNT];
    QvToast toast;
    u32 cursor;
    u32 board_cursor, board_ready;
    QvCaseFileTable case_files; // also the case-file cache of the board's pages
    u32 board_focus_shown;
    u32 board_cursor_in_view; // the cursor + 1 once its card was scrolled into view, else 0
    f32 last_pointer[2];
    u32 pointer_moved;
    u32 press_over_hud;
    u32 pinned;
    QvOrder pinned_order;
    f32 restart_window;
    u32 title_shown;
    f32 title_time;
    u32 auto_start;
    u32 coach_step;
    u32 coach_requested;
    f32 coach_step_time;
    u32 coach_step_orders;
    f32 coach_rain_base;
    i32 coach_gap_cloud;
    u32 coach_card_small;
    u32 coach_stage;
    u32 coach_camera_held;
    u32 coach_flag;
    i32 last_phase;
    u32 orders_seen;
    i32 last_order_kind;
    f32 since_last_order;
    f32 moisture_at_order;
    f32 gauge_at_order;
    QvOrderRoute last_route;
    u32 first_rain_shown;
    f32 first_rain_time;
    f32 first_rain_moisture;
    u32 first_rain_count;
    u32 wind_await_direction;
    f32 wind_press[2];
    u32 wind_dragged;
    u32 wind_cloud;
    QvConfirmWait confirm;
    QvOrderRoute route;
    u32 coach_saved_speed;
    char coach_note[160];
    u32 coach_note_len;
    u32 lost_noted, lost_open;
    u32 settings_open;
    QvSliderRecord sliders[4];
    u32 settings_volumes_loaded;
    u32 text_size;
    u32 scripted;
    u32 settings_focus, settings_focus_shown, settings_paused, settings_resume;
    QvOrderFeedback filed;
    QvHudRect view_rect;
    QvOrderFeedback confirming;
    u32 modal_consumed;
    f32 gust_direction_point[2];
    f32 coach_eta_with, coach_eta_without;
    u32 ledger_open;
    u32 details_open, details_paused;
    u32 inspect_hold;
    f32 inspect_hold_pointer[2];
    u32 inspect_orders_seen;
    i32 last_tool;
    u32 inspect_corner;
    QvHoverHold hover;
    f32 rain_click_at[2];
    u32 forecast_preview_armed;
    f32 forecast_stale_time;
    u32 forecast_preview_live;
    u32 forecast_updating;
    u32 filed_orders_seen;
    u32 result_key;
    f32 result_time;
    QvClosingSnapshot closing_snapshot;  // also the filing snapshot
    u32 result_hold_tick;
    u32 live_strip_on;
    u32 coach_preview_state, coach_preview_tick, coach_preview_cloud;
    QvOrder coach_preview_order;
    QvForecast coach_forecast_without, coach_forecast_with;
    u32 more_view;
    u32 clear_view;
    i32 rain_ring[8];
    i32 rain_ring_labels[8];
    u32 rain_ring_count;
    u32 coach_skip_held;
    u64 log_key;
    u32 frame_count;
    u32 inspector_shown;
    // What the case-file page adds.
    QvCaseCardButton case_cards[QV_HUD_CASE_FILES];
    // Last answer of the hovered-cloud query, for the diagnostic line.
    i32 hovered_cloud_last;
    u32 glyphs_warm; // every glyph of the HUD's character set is ready
    // The rules of a frame's turns of input: the pages drawn and built, the press, the keys
    // held back and what a modal page took.
    QvHudTurns turns;
    u32 build_count; // every build, a frame's turns too
    u32 orders_review_logged; // the results page said what its orders review lists
    // The map labels of this build and where the last build's stood (qv_hud_labels.cpp's).
    QvHudLabels labels;
    // The guide's projection of a Rain Release to closing while it runs (its result, with the
    // standing closing forecast it is judged against, copied to coach_forecast_*), and the
    // filings stamp it was begun under.
    QvProjection coach_proj_with;
    u32 coach_preview_stamp;
    f32 coach_card_at[2]; // where the guide's card was placed last
    u32 coach_card_covers; // no free place of its size: the card covers the least it can
    u32 coach_card_forced; // small because its full form found no place clear of what it names
    f32 coach_card_full_height; // the full card's height as last laid out, 0 before
    u64 coach_place_key;   // what the last placement was made for: card, size and layout
    f32 coach_place_cost;  // what the card covered at its place then
    QvHudRect toast_home; // where the toast stands when no guide's card is in its way
    // Where the toast was placed last (its bottom centre) and the serial + 1 of the toast placed.
    f32 toast_at[2];
    u32 toast_placed;
    // A button besides the tool bar's CONFIRM whose label names Enter (its number + 1, else 0), in
    // this build and the last: Enter does what that label says, and the tool bar drops its "Enter".
    u32 enter_claim, enter_claim_prev;
    // The locked case file last clicked (its index + 1, else 0) and the seconds since: its card
    // says what opens it.
    u32 board_locked_click;
    f32 board_locked_age;
    // The height each desk column (left, right) may take so that it ends on a whole line, from
    // the last frame's drawing; 0 for all it can grow to.
    f32 column_max[2];
    // The same for the shift review's scrolling body.
    f32 results_body_max;
};

struct QvHudFrame {
    UISystem *ui;
    JxInputState *input;
    QvGame *game;
    QvPresent *scene;
    QvAudioDirector *audio;
    QvPresentCamera *camera;
    u32 width, height;
    f32 dt; // at most 0.1
    u32 turn; // a build for one early turn of the frame's input: no time passes
};

struct QvHudBuildContext {
    QvHudState *state;
    QvHudFrame *frame;
    QvGame *game;
    Allocator scratch;
    f32 ui_scale;
    f32 text_scale;
    u32 ignore_modal;
    u32 compact;
    u32 more_off;
};

struct QvWorldReadings {
    f32 farm_moisture;
    f32 gauge;
    f32 town_health;
    f32 bridge_health;
    f32 forest;
};

struct QvHudScale {
    f32 ui_scale, text_scale;
    u32 compact;
};

// The panels and pages the frame build calls; a null entry is a panel not built yet. Those
// marked (r) also receive the readings.
typedef void (*QvHudPanelCall)(QvHudBuildContext *ctx);
typedef void (*QvHudReadingsCall)(QvHudBuildContext *ctx, QvWorldReadings readings);
struct QvHudPanels {
    QvHudPanelCall map_labels, order_result;
    QvHudReadingsCall first_rain, coach;
    QvHudPanelCall fast_forward, inspect, details, toast;
    QvHudPanelCall title_card, select_board, ledger, briefing;
    QvHudReadingsCall results;
    QvHudPanelCall settings;
    QvHudPanelCall tool_hint, tool_tray; // in the root: under the columns, in the bottom row
    // The desk in the root: the top bar, the left column, the right column, the key hints.
    QvHudPanelCall top_bar;
    QvHudReadingsCall live_strip, goals, live_conditions;
    QvHudPanelCall lost, emergency, forecast;
    QvHudReadingsCall notices;
    QvHudPanelCall help;
};
extern QvHudPanels qv_hud_panels;

// The start steps: the record zeroed and its start values set.
void qv_hud_init(QvHudState *state, UISystem *ui, const QvGame *game, u32 text_size, u32 scripted_replay);
// Asks for the glyphs of every character the HUD's words use; returns how many cannot draw yet
// (0 when all can). Called by each frame until it answers 0; a tool may call it before drawing.
u32 qv_hud_warm_glyphs(UISystem *ui);
QvHudScale qv_hud_scale(u32 width, u32 height, u32 text_size);
void qv_hud_frame(QvHudState *state, QvHudFrame *frame);
// Which page a build shows: the phase, the title, the ledger and the settings, details and lost
// pages; never 0 or QV_HUD_NO_PAGE.
u32 qv_hud_page_key(const QvHudState *state, const QvGame *game);
// The page key's bits: the game's phase in the low two, one for each page that can stand over
// the desk, and one always set.
enum : u32 {
    QV_HUD_PAGE_PHASE = 3u,
    QV_HUD_PAGE_TITLE = 4u,
    QV_HUD_PAGE_LEDGER = 8u,
    QV_HUD_PAGE_SETTINGS = 16u,
    QV_HUD_PAGE_DETAILS = 32u,
    QV_HUD_PAGE_LOST = 64u,
    QV_HUD_PAGE_SET = 0x80u,
    QV_HUD_PAGES_OVER =
        QV_HUD_PAGE_TITLE | QV_HUD_PAGE_LEDGER | QV_HUD_PAGE_SETTINGS | QV_HUD_PAGE_DETAILS | QV_HUD_PAGE_LOST,
};
// Right after the UI frame ends, before it is drawn: notes from the frame's commands where each
// scrolling desk column and the shift review's body must end to show only whole lines, for the
// next build.
void qv_hud_note_layout(QvHudState *state, const UISystem *ui);
// The forecast reveal timer the forecast panel reads: a preview whose 30-second pair is current
// shows live; a stale one stays live while the last pair held the same kind, updating after 0.3 s.
void qv_hud_reveal_timer(QvHudState *state, const QvGame *game, f32 dt);
void qv_hud_root(QvHudBuildContext *ctx, QvWorldReadings readings);
void qv_hud_scroll_cue(QvHudBuildContext *ctx, bool show, u32 column);
// Whether a panel of the last build that takes the pointer lies at point (the toast does not).
bool qv_hud_pointer_over_panels(const QvHudState *state, const f32 point[2]);
// True when the rectangle meets a panel, a page or a card over the view as last laid out.
bool qv_hud_rect_over_panels(const QvHudRect *rect);
// As qv_hud_rect_over_panels, with the box of the first panel met written to met (may be null).
bool qv_hud_rect_panel_met(const QvHudRect *rect, QvHudRect *met);
// The same with one panel (QV_PANEL_*) left out: where a label would stand were that panel gone.
bool qv_hud_rect_panel_met_but(const QvHudRect *r, QvHudRect *met, u32 skip_panel);
void qv_hud_free_view_rect(QvHudRect *out, f32 width, f32 height);
void qv_hud_card_area(QvHudRect *out, const QvHudBuildContext *ctx);
void qv_world_readings(QvWorldReadings *out, const QvWorld *world);
LayoutElementId qv_hud_panel_id(u32 value);
LayoutElementId qv_hud_scene_panel_id(u32 entry, u32 *out_bit);
void qv_hud_log_state(QvHudState *state, const QvHudFrame *frame);
// The UI hash of a name with index 0 and seed 0.
LayoutElementId qv_hud_id(const char *name);
// The last layout's box of an element; false when it was not laid out.
bool qv_hud_box(LayoutElementId id, QvHudRect *out);
// Marks a panel visible in this build and notes whether the open element is hovered.
void qv_hud_mark_panel(QvHudBuildContext *ctx, u32 panel);
// True when an open modal blocks HUD clicks in this context.
bool qv_hud_modal_blocks(const QvHudBuildContext *ctx);

// World points: grid (column, row) in cells, world (x, y, z) with 8 units a cell.
bool qv_tile_kind_centroid(const QvGame *game, u32 kind, u32 first_column, u32 end_column, u32 min_count,
                           f32 out[2]);
vec3 qv_grid_to_world(const QvGame *game, const f32 grid[2], f32 lift);
bool qv_hud_world_to_screen(const QvHudBuildContext *ctx, vec3 world, f32 out[2]);
