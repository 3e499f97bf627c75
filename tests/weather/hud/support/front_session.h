// A HUD session over the pages around the shifts: the real title card, board, ledger, briefing
// and settings page in the panel table, and reads of the last frame's texts.
#pragma once

#include "support/hud_session.h"
#include "weather/hud/qv_hud_front.h"

#include <string>

struct FrontText {
    bool found = false;
    UIColor color{};
    f32 size = 0;
};

class FrontSession : public HudSession {
  public:
    explicit FrontSession(u32 case_file = 0, u32 width = 1920, u32 height = 1080);
    // The last frame's text lines joined with blanks (wrapped lines read as one text).
    std::string all_text();
    bool shows(const std::string &text);
    // The first text line that holds part.
    FrontText line(const std::string &part);
    // Into phase 3: the board (title 0) or the title card.
    void to_board(u32 title = 0);
    bool click_id(const char *name) { return click_element(qv_hud_id(name)); }
    // The rule sentence of the world's goal i.
    std::string rule_text(u32 i);
    // A text composed on scratch memory, copied out.
    std::string text(String (*compose)(const QvGame *, u32, Allocator *), u32 arg);
};
