// layout_dump.h: a layout's render commands as text, one line per command, so a fixture's
// expected output is a short golden table. Boxes print with %g; ids, transforms and colours
// are left to the tests that care about them.
#pragma once

#include "engine/ui/ui_layout.h"

#include <string>
#include <vector>

// "rect x y w h", "border x y w h", "text x y w h 'line'", "image x y w h",
// "scissor+ x y w h", "scissor-", "custom x y w h".
std::string layout_dump_command(const LayoutRenderCommand &command);
std::vector<std::string> layout_dump(const LayoutRenderCommandArray &commands);
