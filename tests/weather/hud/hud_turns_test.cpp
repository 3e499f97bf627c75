// The HUD's rules for a frame's turns, alone: a fake layout of boxes answers what lies under a
// point, so each rule shows without a UI.
#include "weather/hud/qv_hud_turns.h"

#include <gtest/gtest.h>

#include <string.h>

#include <vector>

namespace {

// A box of the fake layout: a control (its id) and the key of what lies in it.
struct FakeBox {
    u32 control;
    f32 x, y, w, h;
};

struct FakeLayout {
    std::vector<FakeBox> boxes;
    const FakeBox *at(f32 x, f32 y) const
    {
        for (const FakeBox &b : boxes)
            if (x >= b.x && x < b.x + b.w && y >= b.y && y < b.y + b.h) return &b;
        return nullptr;
    }
};

u64 fake_key(void *user, f32 x, f32 y)
{
    const FakeBox *b = ((FakeLayout *)user)->at(x, y);
    return b ? 100 + b->control : 1;
}

u32 fake_control(void *user, f32 x, f32 y, f32 local[2])
{
    const FakeBox *b = ((FakeLayout *)user)->at(x, y);
    if (!b) return 0;
    local[0] = x - b->x;
    local[1] = y - b->y;
    return b->control;
}

bool fake_point(void *user, u32 control, const f32 local[2], f32 out[2])
{
    for (const FakeBox &b : ((FakeLayout *)user)->boxes)
        if (b.control == control) {
            out[0] = b.x + local[0];
            out[1] = b.y + local[1];
            return true;
        }
    return false;
}

JxInputState left_steps(const std::vector<JxClick> &steps)
{
    JxInputState in{};
    for (const JxClick &c : steps) in.press_order[in.press_order_count++] = c;
    return in;
}

// One left step's turn as jx_input_turn gives it.
JxInputState left_turn(const JxClick &c)
{
    JxInputState t{};
    t.keys[JX_KEY_MOUSE_LEFT] = JxKeyState{c.up ? 0u : 1u, c.up ? 0u : 1u, c.up, c.up ? 0u : 1u};
    t.press_order[0] = c;
    t.press_order_count = 1;
    t.cursor_x = c.x;
    t.cursor_y = c.y;
    return t;
}

} // namespace

// A left step of a frame after a build: it acts where it was made while the same controls lie
// there, follows its control where the build moved it, and acts on nothing when its control is
// gone or the page changed; a release acts only on its press's page.
TEST(HudTurns, AClickActsOnlyOnWhatWasDrawnWhereItWasMade)
{
    const u32 PAGE = 0x81, OTHER = 0x91;
    const FakeBox button{7, 100, 100, 50, 20};
    struct Case {
        const char *note;
        std::vector<FakeBox> after; // the layout after the first click's build
        u32 page_after;
        bool acts;
        f32 x; // where the second press acts
    };
    const Case cases[] = {
        {"nothing moved", {button}, PAGE, true, 110},
        {"the control moved 200 px right", {{7, 300, 100, 50, 20}}, PAGE, true, 310},
        {"the control is gone", {}, PAGE, false, 0},
        {"another control took its place", {{8, 100, 100, 50, 20}}, PAGE, false, 0},
        {"another page", {button}, OTHER, false, 0},
    };
    for (const Case &c : cases) {
        FakeLayout layout{{button}};
        QvTurnProbe probe{fake_key, fake_control, fake_point, &layout};
        QvHudTurns t{};
        qv_turns_built(&t, PAGE);
        const JxClick steps[] = {{JX_KEY_MOUSE_LEFT, 110, 110, 0, 0}, {JX_KEY_MOUSE_LEFT, 110, 110, 1, 0},
                                 {JX_KEY_MOUSE_LEFT, 110, 110, 0, 0}, {JX_KEY_MOUSE_LEFT, 110, 110, 1, 0}};
        JxInputState frame = left_steps({steps[0], steps[1], steps[2], steps[3]});
        qv_turns_begin(&t, &frame, &probe);
        for (u32 i = 0; i < 2; i++) {
            JxInputState turn = left_turn(steps[i]);
            qv_turns_settle(&t, &frame, i, PAGE, false, &probe, &turn);
            EXPECT_EQ(turn.press_order_count, 1u) << c.note << " first click, step " << i;
        }
        layout.boxes = c.after;
        qv_turns_built(&t, c.page_after);
        for (u32 i = 2; i < 4; i++) {
            JxInputState turn = left_turn(steps[i]);
            qv_turns_settle(&t, &frame, i, c.page_after, false, &probe, &turn);
            const JxKeyState &left = turn.keys[JX_KEY_MOUSE_LEFT];
            EXPECT_EQ(left.pressed + left.released != 0, c.acts) << c.note << " step " << i;
            EXPECT_EQ(turn.press_order_count, c.acts ? 1u : 0u) << c.note << " step " << i;
            if (c.acts) {
                EXPECT_EQ(turn.cursor_x, c.x) << c.note << " step " << i;
            }
        }
    }
}

// A press that acted on nothing holds the button up in every turn until it is let go; its
// release acts on nothing either, and the next press acts again.
TEST(HudTurns, APressThatActedOnNothingStaysUpUntilLetGo)
{
    const u32 PAGE = 0x81;
    FakeLayout layout{{{7, 100, 100, 50, 20}}};
    QvTurnProbe probe{fake_key, fake_control, fake_point, &layout};
    QvHudTurns t{};
    qv_turns_built(&t, PAGE);
    JxInputState none{};
    qv_turns_begin(&t, &none, &probe);
    // Pressed on a page the picture did not show.
    JxInputState turn = left_turn(JxClick{JX_KEY_MOUSE_LEFT, 110, 110, 0, 0});
    qv_turns_settle(&t, &none, 0, 0x91, false, &probe, &turn);
    EXPECT_EQ(turn.keys[JX_KEY_MOUSE_LEFT].down, 0u);
    EXPECT_EQ(t.press_page, (u32)QV_HUD_NO_PAGE);
    for (u32 frame = 0; frame < 3; frame++) {
        qv_turns_begin(&t, &none, &probe);
        JxInputState held{};
        held.keys[JX_KEY_MOUSE_LEFT].down = 1;
        qv_turns_settle(&t, &none, 0, PAGE, false, &probe, &held);
        EXPECT_EQ(held.keys[JX_KEY_MOUSE_LEFT].down, 0u) << frame;
    }
    JxInputState up = left_turn(JxClick{JX_KEY_MOUSE_LEFT, 110, 110, 1, 0});
    qv_turns_settle(&t, &none, 0, PAGE, false, &probe, &up);
    EXPECT_EQ(up.keys[JX_KEY_MOUSE_LEFT].released, 0u);
    JxInputState again = left_turn(JxClick{JX_KEY_MOUSE_LEFT, 110, 110, 0, 0});
    qv_turns_settle(&t, &none, 0, PAGE, false, &probe, &again);
    EXPECT_EQ(again.keys[JX_KEY_MOUSE_LEFT].pressed, 1u);
    EXPECT_EQ(t.press_page, PAGE);
}

// A key acts only on a page that was drawn: on one an earlier turn opened it presses nothing;
// the buttons are the click rules' and keep their press.
TEST(HudTurns, AKeyOnAPageNotYetDrawnPressesNothing)
{
    FakeLayout layout{};
    QvTurnProbe probe{fake_key, fake_control, fake_point, &layout};
    for (bool opened : {false, true}) {
        QvHudTurns t{};
        JxInputState frame{};
        JxInputState turn{};
        turn.keys[JX_KEY_PAGE_UP] = JxKeyState{1, 1, 0, 2};
        turn.keys[JX_KEY_MOUSE_RIGHT] = JxKeyState{1, 1, 0, 1};
        qv_turns_settle(&t, &frame, 1, 0x91, opened, &probe, &turn);
        EXPECT_EQ(turn.keys[JX_KEY_PAGE_UP].presses, opened ? 0u : 2u);
        EXPECT_EQ(turn.keys[JX_KEY_PAGE_UP].pressed, opened ? 0u : 1u);
        EXPECT_EQ(turn.keys[JX_KEY_MOUSE_RIGHT].pressed, 1u);
        EXPECT_EQ(t.turn_follows, 1u);
    }
}

// A key acts on a card once the card has stood QV_TURNS_CARD_SETTLE on screen, counted in frame
// time from the first picture that showed it, whatever the frames' length; a change of card (or a
// frame without one) starts the count again. What a build calls live (its label names the key) is
// what the next frame's key does.
TEST(HudTurns, AKeyActsOnACardOnceItHasStoodLongEnough)
{
    const struct {
        const char *note;
        f32 dt;
        u32 frames_before; // frames after the first picture that showed the card until a key acts
    } cases[] = {
        {"60 frames a second", 1.0f / 60, 46},
        {"10 frames a second", 0.1f, 9},
        {"a frame of 0.3 s", 0.3f, 4},
        {"a frame longer than the wait", 1.0f, 2},
    };
    FakeLayout layout{};
    QvTurnProbe probe{fake_key, fake_control, fake_point, &layout};
    const JxInputState none{};
    for (const auto &c : cases) {
        QvHudTurns t{};
        const u64 cards[] = {7, 8, 0, 8};
        for (u64 card : cards) {
            // The card is declared in a build; a frame later its picture is what keys are pressed on.
            qv_turns_card_built(&t, card);
            bool live = qv_turns_card_live(&t, card);
            u32 acted_at = 0;
            for (u32 frame = 1; frame <= 200 && acted_at == 0; frame++) {
                qv_turns_begin(&t, &none, &probe);
                qv_turns_card_clock(&t, c.dt);
                bool shown = qv_turns_card_shown(&t, card);
                EXPECT_EQ(shown, live) << c.note << ", card " << card << ", frame " << frame;
                if (shown) acted_at = frame;
                qv_turns_card_built(&t, card);
                live = qv_turns_card_live(&t, card);
            }
            EXPECT_EQ(acted_at, card ? c.frames_before : 0u) << c.note << ", card " << card;
        }
    }
}
