// button_presses.h: the mouse button presses among a frame's steps, in order, for tests that
// read a frame's clicks out of its one step list.
#pragma once

#include "engine/input.h"

#include <vector>

inline std::vector<JxClick> button_presses(const JxClick *steps, u32 count)
{
    std::vector<JxClick> out;
    for (u32 i = 0; i < count; ++i)
        if (steps[i].key >= JX_KEY_MOUSE_LEFT && steps[i].key <= JX_KEY_MOUSE_MIDDLE && !steps[i].up) out.push_back(steps[i]);
    return out;
}
