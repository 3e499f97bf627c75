// hud_shot_steps.h: what each step of the guide names on the map, as a player reads its card: the
// checks' own list, kept apart from the guide's steps table, whose traits the card's placement
// reads. A trait wrong in that table then shows as a card on what its words name, or as a row
// that disagrees with this list, never as a blind spot of the check. No allocation but the
// fault lines.
#pragma once

#include "weather/hud/qv_hud_coach_steps.h"

#include <string>
#include <vector>

// What a step's words send the player to on the map: its cloud (none, Cloud A, Storm B, the gap
// cloud of the chance or the cloud a second rain is offered on), the farms, and whether the guide
// tags that cloud.
struct ShotStepNames {
    QvCoachStep step;
    QvCoachCloud cloud;
    bool farms;
    bool tag;
};

// The list's entry of a step; a step it does not list names nothing.
ShotStepNames shot_step_names(QvCoachStep step);
// One line a disagreement between the row and the list: the cloud the row keeps in view, the
// farms it keeps in view, the tag it puts over its cloud.
void shot_check_step_row(std::vector<std::string> *faults, const QvCoachStepRow &row);
