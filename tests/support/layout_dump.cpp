/*
 * Turns render commands into text lines, keeping their order, with one line per command.
 */
#include "support/layout_dump.h"

#include <stdio.h>

std::string layout_dump_command(const LayoutRenderCommand &c)
{
    static const char *const kinds[] = {"none", "rect", "border", "text", "image", "scissor+", "scissor-", "custom"};
    // A command type past the end of the table prints as "?" instead of reading beyond it.
    const char *kind = c.command_type < sizeof(kinds) / sizeof(kinds[0]) ? kinds[c.command_type] : "?";
    if (c.command_type == LAYOUT_COMMAND_SCISSOR_END)
        return kind;
    // Four %g numbers take about a dozen characters each, so the line is never cut and n is its
    // true length.
    char line[256];
    const LayoutBoundingBox &b = c.bounding_box;
    int n = snprintf(line, sizeof line, "%s %g %g %g %g", kind, (double)b.x, (double)b.y, (double)b.width,
                     (double)b.height);
    std::string out(line, n > 0 ? (size_t)n : 0);
    if (c.command_type == LAYOUT_COMMAND_TEXT) {
        // The text is taken by its length; zero or less prints as ''.
        const LayoutStringSlice &s = c.render_data.text.string_contents;
        out += " '" + std::string(s.chars, s.length > 0 ? (size_t)s.length : 0) + "'";
    }
    return out;
}

std::vector<std::string> layout_dump(const LayoutRenderCommandArray &commands)
{
    std::vector<std::string> lines;
    for (i32 i = 0; i < commands.length; i++)
        lines.push_back(layout_dump_command(commands.internal_array[i]));
    return lines;
}
