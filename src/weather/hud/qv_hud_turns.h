// qv_hud_turns.h: the rules the HUD keeps for each turn of a frame's input (jx_input_turn): a
// click acts only on the page and the controls that were drawn when it was made (a control an
// unseen build of the frame moved takes the click where it now stands; one gone, or another
// page, takes nothing), a release only on the page its press was made on, a press that acted
// on nothing stays without effect until it is let go, and a key acts only on a page that was
// drawn and on a card the player saw when pressing it, once it had stood long enough to be read.
// A release where its press was made ends
// the click on the control the press was made on, and a double-click's second press (the
// window's count) acts on what the first was made on, however the picture moved that control. Also what a modal page took of the frame. The app's frame takes the turns and settles
// each here before the HUD reads it. What lies under a point comes from the caller's probe, so
// the rules need no UI. No allocation; nothing fails.
#pragma once

#include "engine/input.h"

enum : u32 { QV_HUD_NO_PAGE = 0xFFFFFFFFu };

// What the last layout holds at a point: the key of what lies there (equal keys, the same
// controls), the named control on top with the point in its box, and where a point of a
// control's box stands now (false when the control is gone).
struct QvTurnProbe {
    u64 (*key_at)(void *user, f32 x, f32 y);
    u32 (*control_at)(void *user, f32 x, f32 y, f32 local[2]);
    bool (*control_point)(void *user, u32 control, const f32 local[2], f32 out[2]);
    void *user;
};

// What lay under a left-button step in the picture the player saw, and where it was made.
struct QvTurnSeen {
    u64 key;
    u32 control;
    f32 local[2];
    u32 left;
    f32 at[2];
};

struct QvHudTurns {
    // The page each build showed (0 before the first), the page the frame's picture showed, and
    // the page a left press was made on (QV_HUD_NO_PAGE for one that acted on nothing).
    u32 page_built, page_drawn, press_page;
    u32 built; // a build of this frame came before the turn
    // Set for every turn after a frame's first; whether that frame's keys are held back (they
    // were all pressed before its page showed), and for how many frames a page just opened
    // ignores its keys.
    u32 turn_follows, turn_keys_held, page_keys_held;
    // Presses a modal page took in their turns this frame, per key (the world does not read
    // them), whether the turn was under a modal page, and that turn's input as it came.
    u8 modal_keys[JX_KEY_COUNT];
    u32 modal_this_frame;
    JxInputState modal_input;
    QvTurnSeen seen[JX_INPUT_MAX_PRESSES];
    // What the held left press was made on, in the layout it acted on, and where it was made
    // (left 0 while none is held); and the same of the last left press, held or let go.
    QvTurnSeen held_press, last_press;
    // The frame's steps and the one last settled: the left steps after it are still to act.
    u32 step_count, settled;
    // The card a key acts on (a key of what the key does there: equal keys, the same card) as
    // the last build drew it, as the frame's picture showed it and as the picture before did.
    u64 card_built, card_drawn, card_before;
    // How long the card drawn had stood on screen when the frame's picture showed (the least a
    // key of this frame was pressed after it came up), and the frame's time, which the next
    // frame's keys find it stood longer.
    f32 card_age, card_frame;
};

// How long a card stands before a key acts on it: as long as a new card takes to be seen, so a
// key meant for the card it replaced does nothing.
inline constexpr f32 QV_TURNS_CARD_SETTLE = 0.75f;

// A frame's turns begin: the page of the last build is what the player saw, and what lay under
// each left step is noted from the last layout.
void qv_turns_begin(QvHudTurns *turns, const JxInputState *frame, const QvTurnProbe *probe);
// A build (a turn's or the frame's) showed page.
void qv_turns_built(QvHudTurns *turns, u32 page);
// Whether turn index of the frame gets a build of its own before the next: a left step does.
bool qv_turns_builds(const JxInputState *frame, u32 index);
// Settles turn index of the frame (as jx_input_turn gave it) by the rules above: page is the
// page as it stands now, opened whether it shows a page the picture did not. A left step that
// acts on nothing leaves the button up and no step; a key step that does leaves no press.
void qv_turns_settle(QvHudTurns *turns, const JxInputState *frame, u32 index, u32 page, bool opened,
                     const QvTurnProbe *probe, JxInputState *turn);
// Where the left steps of the frame after the one last settled were made: clicks still to act
// on the picture the player saw. Writes at most capacity; returns how many.
u32 qv_turns_clicks_ahead(const QvHudTurns *turns, f32 (*out)[2], u32 capacity);
// The card a key would act on, as this build declared it; 0 where it declared none (a card still
// to come up, a page over it).
void qv_turns_card_built(QvHudTurns *turns, u64 card);
// After qv_turns_begin, once a frame: dt is the frame's time, which the card drawn stands.
void qv_turns_card_clock(QvHudTurns *turns, f32 dt);
// Whether a key may act on card, the card as it stands: the frame's picture showed it and it had
// stood QV_TURNS_CARD_SETTLE by then, so the key was pressed on it, not on one it replaced.
bool qv_turns_card_shown(const QvHudTurns *turns, u64 card);
// Whether a key of the next frame may act on card, as this build declared it: its label names
// the key only then.
bool qv_turns_card_live(const QvHudTurns *turns, u64 card);
// Whether the turn's keys are held back: on a frame's first turn, while a page just opened
// ignores them (counting that frame off), and on its later turns as the first found.
bool qv_turns_keys_held(QvHudTurns *turns);
