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
#include "weather/hud/qv_hud_board.h"
#include "weather/hud/qv_hud_cards.h"
#include "weather/hud/qv_hud_coach.h"
#include "weather/hud/qv_hud_desk.h"
#include "weather/hud/qv_hud_details.h"
#include "weather/hud/qv_hud_forecast.h"
#include "weather/hud/qv_hud_inspector.h"
#include "weather/hud/qv_hud_labels.h"
#include "weather/hud/qv_hud_ledger.h"
#include "weather/hud/qv_hud_order.h"
#include "weather/hud/qv_hud_result.h"
#include "weather/hud/qv_hud_results.h"
#include "weather/hud/qv_hud_settings.h"
#include "weather/hud/qv_hud_title.h"
#include "weather/hud/qv_hud_toast.h"
#include "weather/hud/qv_hud_turns.h"
#include "weather/present/qv_present.h"
#include "weather/rules/qv_game.h"

enum {
    QV_HUD_BUTTON_COUNT = 40,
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

// Where the pointer is over the HUD and how it moved, and the cursor the build asks for.
struct QvHudPointer {
    u32 over;          // over a panel of the last build, or of this input's probe
    u32 over_build;    // over a panel this build marked
    f32 last[2];       // the pointer at the last input
    u32 moved;         // it moved more than 2 pixels since
    u32 press_over;    // the left press was made over the HUD
    u32 cursor;        // QV_CURSOR_*
};

// A button besides the tool bar's CONFIRM whose label names Enter (its number + 1, else 0), in
// this build and the last: Enter does what that label says, and the tool bar drops its "Enter".
struct QvHudEnterClaim {
    u32 claim, claim_prev;
};

struct QvHudCounts {
    u32 builds; // every build, a frame's turns too
    u32 frames;
    u64 note_places; // places the floating notes' placing weighed
    u64 note_checks; // a place weighed against a point or an avoided rect
};

// What the diagnostic lines keep: the last hover line's key, the last answer of the
// hovered-cloud query, and the presses a modal page took.
struct QvHudLog {
    u64 key;
    i32 hovered_cloud;
    u32 modal_consumed;
};

// What the spine notes of the layout for the next build: the free view as last published, whether
// the live strip stands over the goals (their column runs over), and the height each desk column
// (left, right) and the shift review's scrolling body may take to end on a whole line, from the
// last frame's drawing (0 for all they can grow to).
struct QvHudLayout {
    QvHudRect view_rect;
    u32 live_strip_on;
    f32 column_max[2];
    f32 results_body_max;
};

// The HUD's record: the parts that keep state across frames, each declared and written beside
// its code, and the few things every part shares.
struct QvHudState {
    // What every part shares.
    UISystem *ui;
    QvHudPointer pointer;
    u32 panel_mask_prev; // QV_PANEL_* bits of the last build, and of this one
    u32 panel_mask;
    UIButtonState buttons[QV_HUD_BUTTON_COUNT];
    QvHudEnterClaim enter;
    u32 text_size;  // the player's text size step, 0..3
    u32 scripted;   // a scripted replay: no preferences are written
    u32 auto_start; // the next briefing starts itself
    i32 last_phase; // the game's phase at the last input, -1 before the first
    QvHudLayout layout;
    QvHudCounts counts;
    u32 glyphs_warm; // every glyph of the HUD's character set is ready
    QvHudLog log;
    QvHudTurns turns;   // qv_hud_turns.h: the rules of a frame's turns of input
    QvHudLabels labels; // qv_hud_labels.h: the map labels of this build and where the last's stood

    // The parts, each in its own header.
    QvHudTitle title;       // qv_hud_title.h: the title card
    QvHudBoard board;       // qv_hud_board.h: the case-file board
    QvHudLedger ledger;     // qv_hud_ledger.h: the town ledger's page
    QvHudSettings settings; // qv_hud_settings.h: the settings page
    QvHudDesk desk;         // qv_hud_desk.h: the desk's views, restart window and rain receipt
    QvHudForecast forecast; // qv_hud_forecast.h: the forecast panel's preview reveal
    QvHudInspect inspect;   // qv_hud_inspector.h: the cloud inspector
    QvHudOrders orders;     // qv_hud_order.h: the order flow, its confirm wait and filing feedback
    QvHudResult result;     // qv_hud_result.h: the order result and first-rain cards
    QvHudLost lost;         // qv_hud_cards.h: the approval-lost card
    QvHudDetails details;   // qv_hud_details.h: the F1 details page
    QvToast toast;          // qv_hud_toast.h: the toast
    QvHudCoach coach;       // qv_hud_coach.h: the guide (its card's place: qv_hud_coach_place.h)
    QvHudResults results;   // qv_hud_results.h: the shift review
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

// The smallest window the desk is laid out in whole (its layout checks hold there); the window
// is never made smaller.
enum { QV_WINDOW_MIN_WIDTH = 960, QV_WINDOW_MIN_HEIGHT = 540 };

// text_scale is the text size in use: below the chosen one where the window is too small for it.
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
// The scale rule: clamp(min(width / 1920, height / 1080), 0.85, 2) x the text size's factor, but
// never above what the smallest window shows at 100 % for the window's own extent: where the
// chosen text size cannot fit, the UI scale and the text scale come down together.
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
void qv_hud_root(QvHudBuildContext *ctx, QvWorldReadings readings);
void qv_hud_scroll_cue(QvHudBuildContext *ctx, bool show, u32 column);
// Whether a panel of the last build that takes the pointer lies at point, or a control of the last
// layout does: of the notes (the toast, the guide's card, the banners) only their controls do.
bool qv_hud_pointer_over_panels(const QvHudState *state, const f32 point[2]);
// Whether two rectangles share some area (touching edges do not).
inline bool qv_hud_rects_meet(const QvHudRect &a, const QvHudRect &b)
{
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}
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

// The keys of an input as every page reads them.
inline bool qv_key_pressed(const JxInputState *in, JxKey k) { return in->keys[k].pressed != 0; }
// Every press of a slow frame acts: a key pressed twice in it steps twice.
inline u32 qv_key_presses(const JxInputState *in, JxKey k) { return in->keys[k].presses; }
// A toggle pressed an even number of times in one frame ends where it began.
inline bool qv_key_toggled(const JxInputState *in, JxKey k) { return (in->keys[k].presses & 1u) != 0; }
inline bool qv_key_down(const JxInputState *in, JxKey k) { return in->keys[k].down != 0; }
// The host reports the keypad Enter as Enter.
inline bool qv_key_enter(const JxInputState *in) { return qv_key_pressed(in, JX_KEY_ENTER); }

// World points: grid (column, row) in cells, world (x, y, z) with 8 units a cell.
bool qv_tile_kind_centroid(const QvGame *game, u32 kind, u32 first_column, u32 end_column, u32 min_count,
                           f32 out[2]);
vec3 qv_grid_to_world(const QvGame *game, const f32 grid[2], f32 lift);
bool qv_hud_world_to_screen(const QvHudBuildContext *ctx, vec3 world, f32 out[2]);
// The body a click on the cloud with this id picks, on screen: centre x, y and radius in pixels.
// False when no such cloud is shown or its centre lies off screen.
bool qv_hud_cloud_disc(const QvHudBuildContext *ctx, i32 id, f32 out[3]);
