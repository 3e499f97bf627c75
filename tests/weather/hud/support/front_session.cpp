/*
 * Puts the front pages into the panel table of a HUD session and reads back what the last frame
 * drew. Texts come from the render commands, either joined into one string for searching or taken
 * singly with their colour and size. Rule sentences are composed on scratch memory and returned as
 * copies.
 */
#include "support/front_session.h"

#include "engine/ui/ui_layout_internal.h"
#include "lib/thread_context.h"
#include "weather/hud/qv_hud_text.h"

static std::string collapse(const std::string &t)
{
    std::string out;
    for (char ch : t)
        if (!(ch == ' ' && !out.empty() && out.back() == ' ')) out += ch;
    return out;
}

FrontSession::FrontSession(u32 case_file, u32 width, u32 height) : HudSession(case_file, width, height)
{
    // The base constructor clears the panel table, so the pages can only go in after it.
    qv_hud_front_panels(&qv_hud_panels);
}

std::string FrontSession::all_text()
{
    std::string all;
    for (const std::string &x : texts()) all += x + " ";
    return collapse(all);
}

// Both sides are collapsed, so a double blank in the wanted text still matches.
bool FrontSession::shows(const std::string &text) { return all_text().find(collapse(text)) != std::string::npos; }

// Each text command is searched alone, so a part split by wrapping is not found here, though
// shows() can find it.
FrontText FrontSession::line(const std::string &part)
{
    FrontText out;
    for (i32 i = 0; i < ui()->commands.length; i++) {
        const LayoutRenderCommand &c = ui()->commands.internal_array[i];
        if (c.command_type != LAYOUT_COMMAND_TEXT) continue;
        const LayoutTextRenderData &t = c.render_data.text;
        std::string s(t.string_contents.chars, (size_t)t.string_contents.length);
        if (s.find(part) == std::string::npos) continue;
        out.found = true;
        out.color = UIColor{t.text_color.r, t.text_color.g, t.text_color.b, t.text_color.a};
        out.size = t.font_size;
        return out;
    }
    return out;
}

void FrontSession::to_board(u32 title)
{
    game().phase = QV_PHASE_BOARD;
    hud().title.shown = title;
    frame(2);
}

std::string FrontSession::rule_text(u32 i)
{
    TempScope scope = temp_scope_begin(scratch_arena(nullptr));
    Allocator a;
    arena_allocator(&a, scope.arena);
    String t = qv_goal_rule_text(game().world.scenario, &game().world.goals[i], &a);
    std::string out(t.value, t.len);
    // The string lies in the scratch arena and must be copied before the scope ends.
    temp_scope_end(scope);
    return out;
}

std::string FrontSession::text(String (*compose)(const QvGame *, u32, Allocator *), u32 arg)
{
    TempScope scope = temp_scope_begin(scratch_arena(nullptr));
    Allocator a;
    arena_allocator(&a, scope.arena);
    String t = compose(&game(), arg, &a);
    std::string out(t.value, t.len);
    temp_scope_end(scope);
    return out;
}
