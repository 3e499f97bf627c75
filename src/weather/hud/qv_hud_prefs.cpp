// The HUD preferences file.
#include "weather/hud/qv_hud_prefs.h"

#include "lib/fmt.h"
#include "lib/jxtext.h"
#include "lib/reflect.h"
#include "lib/string_builder.h"
#include "lib/thread_context.h"
#include "os/os_file.h"
#include "os/os_log.h"
#include "weather/hud/qv_hud.h"

#include <string.h>

// Maps a saved percentage to one of four text sizes and back, and keeps it in a small text file.
// Loading goes from path to bytes to parsed struct to percent to index; setting a size goes from
// index to percent to file. Both do their file work inside a scratch arena scope that is closed
// before returning, so nothing allocated there may be handed out.
JX_TYPE_DEFINE(QvHudPrefs, JX_FIELD(QvHudPrefs, ui_scale_pct));

String qv_hud_prefs_path(Allocator *a)
{
    char *folder = (char *)a->alloc(a->user, 1024, 16, 1);
    u32 n = folder ? os_app_data_dir(nullptr, folder, 1024) : 0;
    // n is also 0 when the allocation failed, so the line below never reads a null folder.
    if (n == 0) return fmt_alloc(a, "hud_prefs.jxt");
    return fmt_alloc(a, "%/hud_prefs.jxt", fmt_str(folder, n));
}

u32 qv_hud_text_size_of_percent(u32 percent)
{
    // The bands surround the four written percentages, so a saved index reads back unchanged: 115
    // is above 107 and at most 122, giving 2.
    if (percent < 96) return 0;
    if (percent <= 107) return 1;
    if (percent <= 122) return 2;
    return 3;
}

u32 qv_hud_percent_of_text_size(u32 index)
{
    static const u32 k_percent[4] = {90, 100, 115, 130};
    return k_percent[index < 4 ? index : 1];
}

u32 qv_hud_load_prefs(void)
{
    u32 percent = 100;
    TempScope scope = temp_scope_begin(scratch_arena(nullptr));
    Allocator a;
    arena_allocator(&a, scope.arena);
    String path = qv_hud_prefs_path(&a);
    if (os_file_exists(path.value)) {
        OsFileInfo info = os_file_info(path.value);
        OsFileData data{};
        // An oversized file is judged unreadable rather than read whole.
        if (info.exists && info.size <= QV_HUD_PREFS_MAX_BYTES) data = os_read_file(path.value, &a);
        QvHudPrefs prefs{};
        u32 version = 0;
        JxtextReadReport report{};
        // A damaged key stops the reading and would leave the size at 0 % (the smallest text):
        // such a file is unreadable, like one that does not parse.
        if (data.ok &&
            jxtext_parse_report(String{(const char *)data.data, data.size}, &jx_type_QvHudPrefs, &prefs, &version,
                                nullptr, &report) &&
            !report.unknown_key_line) {
            percent = prefs.ui_scale_pct;
        } else {
            JX_LOG_WARN("weather", "hud prefs % unreadable, using defaults", path);
            percent = 100;
        }
    }
    // percent is a plain number outside the arena, so it survives the scope; path and data do not.
    temp_scope_end(scope);
    return qv_hud_text_size_of_percent(percent);
}

void qv_hud_set_text_size(QvHudState *state, u32 index)
{
    if (index > 3 || index == state->text_size) return;
    // Set before the scripted check, so a scripted run still changes the size in memory.
    state->text_size = index;
    if (state->scripted) return;
    TempScope scope = temp_scope_begin(scratch_arena(nullptr));
    Allocator a;
    arena_allocator(&a, scope.arena);
    String path = qv_hud_prefs_path(&a);
    StringBuilder sb;
    sb_create(&sb, 256, &a);
    QvHudPrefs prefs{qv_hud_percent_of_text_size(index)};
    jxtext_write(&sb, &jx_type_QvHudPrefs, &prefs, 1);
    String tmp = fmt_alloc(&a, "%.tmp", path);
    // The move is skipped when the write fails, which leaves the old file in place.
    bool written = os_write_temp_file(tmp.value, sb_data(&sb), sb_len(&sb)) && os_move_file(tmp.value, path.value);
    if (!written) {
        os_delete_file(tmp.value);
        JX_LOG_WARN("weather", "could not write hud prefs %", path);
    }
    temp_scope_end(scope);
}
