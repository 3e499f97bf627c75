// The pages around the shifts declared by the HUD's frame under the test measure: the briefing,
// the conditions toggle, the title card, the case-file board and its cards, the town ledger and
// the settings page, driven by scripted input.
#include "support/front_fixture.h"
#include "support/front_session.h"
#include "support/log_watch.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"

#include "fakes/hud_fakes.h"
#include "weather/hud/qv_hud_prefs.h"
#include "weather/hud/qv_hud_results.h"
#include "weather/rules/qv_filing.h"
#include "weather/hud/qv_hud_text.h"
#include "weather/rules/qv_casefile.h"
#include "weather/rules/qv_progress.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>

namespace {

std::string casefile_briefing(u32 i)
{
    QvCaseFile info;
    return qv_case_file_info(&info, i)->briefing;
}

// The first seed of case file i whose parity is odd (or even).
u32 seed_of_parity(u32 i, u32 odd)
{
    for (u32 k = 0; k < QV_SEEDS_PER_CASE; k++)
        if (qv_seed_of(i, k) % 2 == odd) return qv_seed_of(i, k);
    return 0;
}

bool same(UIColor a, UIColor b) { return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a; }

const UIColor k_ink{52, 46, 40, 255}, k_muted{96, 86, 74, 255}, k_red{188, 52, 42, 255};

bool inside(const QvHudRect &outer, const QvHudRect &inner)
{
    return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.width <= outer.x + outer.width &&
           inner.y + inner.height <= outer.y + outer.height;
}

} // namespace

// ---- briefing ----

TEST(FrontBriefing, request_deal_and_seed_line_follow_the_conditions)
{
    FrontSession s(0);
    s.frame(2);
    EXPECT_TRUE(s.shows(casefile_briefing(0)));
    EXPECT_FALSE(s.shows("VARIABLE CONDITIONS"));
    EXPECT_TRUE(s.shows("Forecast seed 0 (standard)"));

    QvGame &g = s.game();
    g.variable_conditions = 1;
    qv_reset(&g, seed_of_parity(0, 0));
    s.frame(2);
    EXPECT_TRUE(s.shows(casefile_briefing(0)));
    EXPECT_TRUE(s.shows("VARIABLE CONDITIONS · TODAY'S DEAL Forecast pattern: as briefed."));

    qv_reset(&g, seed_of_parity(0, 1));
    s.frame(2);
    EXPECT_FALSE(s.shows(casefile_briefing(0)));
    std::string request = std::string(qv_forecast_change_text(0, 1)) + " Your starting budget is " +
                          std::to_string(g.world.ip_budget) + " IP. Meet the objectives below;";
    EXPECT_TRUE(s.shows(request));
    EXPECT_TRUE(s.shows("Forecast pattern: Cloud A on the northern lane."));
    EXPECT_TRUE(s.shows("Forecast seed " + std::to_string(g.seed) + " (variable)"));
}

TEST(FrontBriefing, the_coast_arrival_box_and_the_clerk_block)
{
    FrontSession s(4);
    front_add_entry(&s.game().progress, 2, QV_OUTCOME_MISSED, QV_MEDAL_NOT_APPROVED, 0);
    s.frame(2);
    EXPECT_TRUE(s.shows("TRANSFER ORDER · WELCOME TO STORM COAST"));
    EXPECT_TRUE(s.shows("Gullhaven · Cliffs, ocean and wind"));
    // The history opens with the same welcome: told once, in the arrival box.
    std::string all = s.all_text();
    size_t first = all.find("The Quorvane is transferring you");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(all.find("The Quorvane is transferring you", first + 1), std::string::npos);
    EXPECT_TRUE(s.shows("FROM THE GULLHAVEN CLERK Last filing: Ember Season was returned unapproved."));

    FrontSession later(5);
    later.frame(2);
    EXPECT_FALSE(later.shows("TRANSFER ORDER"));
}

TEST(FrontBriefing, goals_duration_and_buttons)
{
    FrontSession s(0);
    QvWorld &w = s.game().world;
    w.goal_count = 4;
    w.goals[3] = QvObjective{QV_GOAL_FOREST, QV_AT_LEAST, 50};
    w.shift_ticks = 0;
    s.frame(2);
    for (u32 i = 0; i < 4; i++) EXPECT_TRUE(s.shows(s.rule_text(i))) << i;
    EXPECT_TRUE(s.shows("6:00 shift · " + std::to_string(w.ip_budget) + " Intervention Points · pause is free"));
    EXPECT_TRUE(s.line("BACK").found); // long or short, as the row holds it
    // The first case file before any attempt opens guided; the button turns it off.
    EXPECT_TRUE(s.shows("GUIDED · ON G"));
    ASSERT_TRUE(s.click_id("QvGuidedRetryBtn"));
    EXPECT_EQ(s.hud().coach.requested, 0u);
    s.frame();
    EXPECT_TRUE(s.shows("GUIDED SHIFT G"));

    w.goal_count = 0;
    s.frame(2);
    EXPECT_TRUE(s.shows("REQUIRED FOR APPROVAL MEDALS · SCORE"));

    FrontSession other(2);
    other.frame(2);
    EXPECT_FALSE(other.shows("GUIDED"));
    ASSERT_TRUE(other.click_id("QvStartBtn"));
    EXPECT_EQ(other.game().start_request, 1u);
}

TEST(FrontBriefing, compact_layout_and_scroll_hint)
{
    static const char hint[] = "MORE IN THE MEMO BELOW · SCROLL TO READ";
    struct Case {
        u32 width, height, text_size;
    } cases[] = {{1920, 1080, 0}, {1920, 1080, 1}, {1280, 720, 3}};
    u32 shown = 0;
    for (const Case &c : cases) {
        FrontSession s(0, c.width, c.height);
        s.hud().text_size = c.text_size;
        s.frame(3);
        QvHudRect body, content;
        ASSERT_TRUE(s.box(qv_hud_id("QvBriefingBody"), &body));
        ASSERT_TRUE(s.box(qv_hud_id("QvBriefingContent"), &content));
        bool overflow = content.y + content.height > body.y + body.height + 2;
        EXPECT_EQ(s.shows(hint), overflow) << c.width;
        shown += overflow;
        bool compact = qv_hud_scale(c.width, c.height, c.text_size).compact;
        EXPECT_EQ(s.shows("Forecast seed"), !compact) << c.width;
        // The long label also gives way when the row cannot hold it (the session's text is wide).
        if (compact) {
            EXPECT_FALSE(s.shows("BACK TO CASE FILES")) << c.width;
        }
        EXPECT_EQ(s.line("BACK").found, true);
    }
    EXPECT_GE(shown, 1u); // the largest text overflows
}

TEST(FrontToggle, only_the_briefing_asks_for_new_conditions)
{
    FrontSession s(0);
    s.to_board();
    ASSERT_TRUE(s.click_id("QvVariantBtn"));
    EXPECT_EQ(s.game().variable_conditions, 1u);
    EXPECT_EQ(s.game().new_conditions_request, 0u);
    s.frame();
    EXPECT_TRUE(s.shows("VARIABLE New conditions per file; Retry keeps them"));
    ASSERT_TRUE(s.click_id("QvVariantBtn"));
    EXPECT_EQ(s.game().variable_conditions, 0u);
    EXPECT_EQ(s.game().new_conditions_request, 0u);

    FrontSession b(1);
    b.frame(2);
    for (u32 flag : {1u, 0u}) {
        ASSERT_TRUE(b.click_id("QvVariantBtn"));
        EXPECT_EQ(b.game().variable_conditions, flag);
        EXPECT_EQ(b.game().new_conditions_request, 1u) << flag;
        b.frame();
        EXPECT_EQ(b.game().phase, (u32)QV_PHASE_BRIEFING);
        EXPECT_EQ(b.game().seed == 0, flag == 0);
    }
}

// ---- title ----

TEST(FrontTitle, card_labels_and_buttons)
{
    FrontSession s(0);
    s.hud().title.time = 0.2f;
    s.to_board(1);
    // Nothing typed yet: every dispatch line holds a blank.
    EXPECT_FALSE(s.shows("DISPATCH"));
    EXPECT_TRUE(s.shows("TAKE THE DESK →"));
    EXPECT_TRUE(s.shows("Enter to begin · a short guided first shift teaches the controls"));
    s.hud().title.time = 4;
    s.frame();
    EXPECT_TRUE(s.shows("DISPATCH 06:00 · TO: THE NEW FORECASTER"));
    EXPECT_TRUE(s.shows("You cannot stop the weather. You can nudge it."));

    // Without a director the page cannot take the levels, so the cleared flag stays to be seen.
    s.no_audio = true;
    s.hud().settings.volumes_loaded = 1;
    ASSERT_TRUE(s.click_id("QvTitleSettingsBtn"));
    EXPECT_EQ(s.hud().settings.open, 1u);
    EXPECT_EQ(s.hud().settings.volumes_loaded, 0u);
    EXPECT_EQ(s.hud().settings.focus, 0u);
    EXPECT_EQ(s.hud().settings.focus_shown, 0u);
    s.key_press(JX_KEY_ESCAPE);
    EXPECT_EQ(s.hud().settings.open, 0u);
    s.no_audio = false;

    ASSERT_TRUE(s.click_id("QvTitleStartBtn"));
    EXPECT_EQ(s.game().open_request, 1u);
    EXPECT_EQ(s.hud().coach.requested, 1u);
    EXPECT_EQ(s.hud().auto_start, 1u);
    EXPECT_EQ(s.hud().title.shown, 0u);
}

TEST(FrontTitle, later_launches_continue_and_a_variable_pass_does_not_guide)
{
    FrontSession s(0);
    s.game().progress.shifts[0].attempts = 1;
    s.to_board(1);
    s.hud().title.time = 4;
    s.frame();
    EXPECT_TRUE(s.shows("CONTINUE · SHIFT 001 →"));
    EXPECT_TRUE(s.shows("Enter to continue · C for all case files"));
    EXPECT_TRUE(s.shows("The parade marches at noon. A storm is due by two."));

    // The dispatch is the one of the shift the button continues to.
    s.game().progress.variable_shifts[0].passes = 1;
    s.frame();
    EXPECT_TRUE(s.shows("CONTINUE · SHIFT 002 →"));
    EXPECT_TRUE(s.shows("DISPATCH 06:00 · SHIFT 002 · TO: THE FORECASTER"));
    EXPECT_TRUE(s.shows("Flash Flood Friday."));
    EXPECT_TRUE(s.shows("Redirect a storm train over soaked ground."));
    EXPECT_TRUE(s.shows("You cannot stop the weather. You can nudge it."));
    EXPECT_FALSE(s.shows("The parade marches at noon. A storm is due by two."));
    ASSERT_TRUE(s.click_id("QvTitleStartBtn"));
    EXPECT_EQ(s.game().open_request, 2u);
    EXPECT_EQ(s.hud().coach.requested, 0u);

    FrontSession f(0);
    f.to_board(1);
    ASSERT_TRUE(f.click_id("QvTitleFilesBtn"));
    EXPECT_EQ(f.hud().title.shown, 0u);
    f.frame();
    EXPECT_TRUE(f.shows("OPEN CASE FILES"));
}

namespace {

// The career file of the test's data home, its folder made.
std::string career_path()
{
    Arena *arena = arena_create(JX_MB(1), 0, __FILE__, __LINE__);
    Allocator alloc;
    arena_allocator(&alloc, arena);
    std::string path = qv_progress_path(&alloc, "");
    arena_destroy(arena);
    mkdir(path.substr(0, path.rfind('/')).c_str(), 0777); // the session may have made it
    return path;
}

std::string career_text(const QvProgressRecord *p)
{
    Arena *arena = arena_create(JX_MB(1), 0, __FILE__, __LINE__);
    Allocator alloc;
    arena_allocator(&alloc, arena);
    String t = qv_progress_to_text(p, &alloc);
    std::string out(t.value, t.len);
    arena_destroy(arena);
    return out;
}

// Bytes no career reads as, a different run for each seed.
std::string random_bytes(u32 seed)
{
    std::string out;
    for (u32 i = 0, x = seed; i < 2000; i++) {
        x = x * 1103515245u + 12345u;
        out += (char)(x >> 23);
    }
    return out;
}

// Plays a shift of the open case file from its briefing to its filing, which saves the career.
void file_a_shift(FrontSession &s)
{
    qv_hud_panels.results = qv_hud_results;
    s.hud().title.shown = 0;
    s.game().phase = QV_PHASE_BRIEFING;
    s.game().start_request = 1;
    ASSERT_TRUE(s.run_until([&] { return s.game().phase == QV_PHASE_RUNNING; }, 30));
    qv_close_shift(&s.game(), QV_OUTCOME_MISSED);
    ASSERT_TRUE(s.run_until([&] { return s.game().phase == QV_PHASE_CLOSED && s.game().results.filed; }, 30));
}

// A game started on the career file as the game starts, up to its title card.
struct CareerStart {
    FrontSession s{0};
    CareerStart()
    {
        s.game().scripted = 0;
        qv_load_career(&s.game());
        qv_check_career_saves(&s.game());
        s.to_board(1);
        s.hud().title.time = 4;
        s.frame();
    }
    // Files a shift, then back to the title card.
    void file_and_back_to_title()
    {
        file_a_shift(s);
        s.to_board(1);
        s.hud().title.time = 4;
        s.frame();
    }
};

} // namespace

// A career that cannot be saved is told where the game starts, on the title card, in the
// results page's words; a career that can be saved is not spoken of.
TEST(FrontTitle, a_career_that_cannot_be_saved_is_told_at_the_start)
{
    for (bool blocked : {false, true}) {
        TempFolder data;
        ScopedEnv data_home("XDG_DATA_HOME", data.path().c_str());
        FrontSession s(0);
        std::string path = career_path();
        std::string folder = path.substr(0, path.rfind('/'));
        if (blocked) {
            ASSERT_EQ(mkdir((path + ".tmp").c_str(), 0777), 0); // nothing can be written first
        }
        s.game().scripted = 0;
        qv_check_career_saves(&s.game());
        s.to_board(1);
        s.hud().title.time = 4;
        s.frame();
        std::string sentence = "Your progress is not being saved: the career in " + folder + " cannot be written";
        bool told = s.shows(sentence);
        EXPECT_EQ(told, blocked);
        EXPECT_EQ(s.game().not_saved_told, blocked ? 1u : 0u);
        struct stat st;
        EXPECT_NE(stat(path.c_str(), &st), 0) << "the check wrote the career";
        // A shift filed then: its results page tells it in the same sentence.
        file_a_shift(s);
        s.frame(2);
        EXPECT_EQ(s.shows(sentence), blocked) << s.all_text();
        EXPECT_EQ(stat(path.c_str(), &st) == 0, !blocked) << "the filing's save";
    }
}

// A career file that does not read whole opens as far as it could be read, from its backup or
// afresh; the title card says which, and where the damaged bytes were kept, until the next
// filing replaces the file. Each damaged line is warned about once.
TEST(FrontTitle, a_damaged_career_is_told_until_the_next_filing)
{
    std::unique_ptr<QvProgressRecord> mid(new QvProgressRecord{});
    front_mid_career(mid.get()); // case files 0 and 1 approved, 2 tried three times
    qv_progress_validate(mid.get()); // its campaign as the records make it, so the career reads cleanly
    ASSERT_EQ(qv_progress_validate(mid.get()), 0u);
    const std::string whole = career_text(mid.get());
    const size_t third_record = whole.find("  attempts", whole.find("  attempts", whole.find("  attempts") + 1) + 1);
    ASSERT_NE(third_record, std::string::npos);
    std::string damaged_key = whole;
    damaged_key[third_record + 4] ^= 0x10; // "attempts" of case file 2
    std::unique_ptr<QvProgressRecord> impossible(new QvProgressRecord(*mid));
    impossible->shifts[2].passes = 5; // of 3 attempts
    const std::string kept_part = "kept 2 of 6 shifts approved, as far as it could be read.";
    const std::string file_kept = "Damaged copy kept as progress.jxt.unreadable in ";
    struct Case {
        const char *what;
        std::string file, backup;
        std::string told;    // then the folder and "."
        u32 damaged_lines;   // warned about in the log, each once
        const char *kept_as; // the damaged bytes' companion name, the backup's after a "|"
    } cases[] = {
        {"random bytes", random_bytes(7), "",
         "Your career file was damaged and had no usable backup: started afresh. " + file_kept, 0, ".unreadable"},
        {"random bytes with a sound backup", random_bytes(7), whole,
         "Your career file was damaged: loaded from its backup (it may lack the last filing). " + file_kept, 0,
         ".unreadable"},
        {"cut short after two records", whole.substr(0, third_record), "",
         "Your career file was damaged: " + kept_part + " " + file_kept, 1, ".unreadable"},
        {"a key damaged past the first records", damaged_key, "",
         "Your career file was damaged: " + kept_part + " " + file_kept, 1, ".unreadable"},
        {"random bytes with a backup damaged past its first records", random_bytes(8), damaged_key,
         "Your career file and its backup were damaged: kept 2 of 6 shifts approved, as far as the backup could be "
         "read. Damaged copies kept as progress.jxt.unreadable and progress.jxt.bak.unreadable in ",
         1, ".unreadable|.bak.unreadable"},
        {"an impossible record", career_text(impossible.get()), "",
         "Your career file held records that could not be right: they were cleared; kept 2 of 6 shifts approved. "
         "Damaged copy kept as progress.jxt.repaired in ",
         1, ".repaired"},
    };
    for (const Case &k : cases) {
        TempFolder data;
        ScopedEnv data_home("XDG_DATA_HOME", data.path().c_str());
        const std::string path = career_path(), folder = path.substr(0, path.rfind('/'));
        ASSERT_TRUE(write_text_file(path, k.file));
        if (!k.backup.empty()) {
            ASSERT_TRUE(write_text_file(path + ".bak", k.backup));
        }
        const std::string kinds = k.kept_as, file_as = kinds.substr(0, kinds.find('|'));
        const std::string backup_as = kinds.find('|') == std::string::npos ? "" : kinds.substr(kinds.find('|') + 1);
        LogWatch log;
        {
            CareerStart start;
            EXPECT_TRUE(start.s.shows(k.told + folder + ".")) << k.what << "\n" << start.s.all_text();
            start.file_and_back_to_title();
            EXPECT_FALSE(start.s.shows("Your career file")) << k.what << "\n" << start.s.all_text();
        }
        EXPECT_EQ(log.count("the file is not whole") + log.count("impossible records reset"), k.damaged_lines)
            << k.what << "\n" << log.text();
        EXPECT_EQ(log.count("unknown key"), 0u) << k.what << "\n" << log.text();
        // The filing replaced the file; the damaged bytes stay where the card said.
        EXPECT_EQ(read_text_file(path + file_as), k.file) << k.what;
        if (!backup_as.empty()) {
            EXPECT_EQ(read_text_file(path + backup_as), k.backup) << k.what;
        }
        // Started again on the saved career: nothing to tell.
        CareerStart again;
        EXPECT_FALSE(again.s.shows("Your career file")) << k.what;
    }
}

// Damaged starts in a row: the same bytes are kept once; bytes damaged again after a filing go
// to a further name, and every earlier copy stays as it was.
TEST(FrontTitle, damaged_starts_in_a_row_keep_every_copy)
{
    TempFolder data;
    ScopedEnv data_home("XDG_DATA_HOME", data.path().c_str());
    const std::string path = career_path(), folder = path.substr(0, path.rfind('/'));
    const std::string first = random_bytes(11), second = random_bytes(12);
    ASSERT_TRUE(write_text_file(path, first));
    for (u32 start = 0; start < 2; start++) {
        CareerStart s;
        EXPECT_TRUE(s.s.shows("kept as progress.jxt.unreadable in " + folder + ".")) << start << "\n" << s.s.all_text();
    }
    {
        CareerStart s;
        s.file_and_back_to_title();
    }
    ASSERT_TRUE(write_text_file(path, second));
    CareerStart s;
    EXPECT_TRUE(s.s.shows("kept as progress.jxt.unreadable.2 in " + folder + ".")) << s.s.all_text();
    EXPECT_EQ(read_text_file(path + ".unreadable"), first);
    EXPECT_EQ(read_text_file(path + ".unreadable.2"), second);
}

// ---- board and cards ----

TEST(FrontBoard, card_scale_unlocks_and_header_count)
{
    std::unique_ptr<QvGame> g(new QvGame{});
    EXPECT_FLOAT_EQ(qv_board_card_scale(g.get(), 1920, 1, 0), 1.0f); // W 1704
    EXPECT_FLOAT_EQ(qv_board_card_scale(g.get(), 1620 * 0.9f + 108, 1, 0), 0.9f); // the row fills its room
    EXPECT_EQ(qv_case_file_unlocked(g.get(), 1), 0u);
    g->progress.variable_shifts[0].passes = 1; // a variable pass opens the next file
    EXPECT_EQ(qv_case_file_unlocked(g.get(), 1), 1u);
    for (u32 i = 0; i < 5; i++) g->progress.shifts[i].passes = 1;
    EXPECT_FLOAT_EQ(qv_board_card_scale(g.get(), 1280, 1, 0.62f), 0.62f); // W 2354: the captions' floor
    EXPECT_FLOAT_EQ(qv_board_card_scale(g.get(), 1280, 1, 0), 0.55f);  // and never below the least
    EXPECT_EQ(qv_case_file_unlocked(g.get(), 0), 1u);
    EXPECT_EQ(qv_case_file_unlocked(g.get(), 8), 0u);

    FrontSession s(0);
    s.game().progress.shifts[0].passes = 2;
    s.game().progress.shifts[0].attempts = 2;
    s.game().progress.variable_shifts[1].passes = 1;
    s.game().progress.variable_shifts[1].attempts = 1;
    s.to_board();
    EXPECT_TRUE(s.shows("2 of 6 shifts approved"));
    EXPECT_TRUE(s.shows("OPEN SHIFT 003 →"));
    EXPECT_TRUE(s.shows("CASE FILE · SHIFT 001"));
}

// A career that opens every file, at the largest text on the smallest window: the cards keep their
// width and the row scrolls sideways inside the board, which stays in the window with its buttons;
// the keys bring the card they pick into view.
TEST(FrontBoard, a_full_career_scrolls_its_cards_inside_the_window)
{
    FrontSession s(0, 1280, 720);
    for (u32 i = 0; i < 5; i++) s.game().progress.shifts[i] = QvShiftRecord{1, 1, 1400, QV_MEDAL_APPROVED, 1400, 1400, 0, 1, 2};
    s.hud().text_size = 3;
    s.to_board();
    s.frame(2);
    auto in_window = [&](const char *name) {
        QvHudRect b;
        return s.box(qv_hud_id(name), &b) && b.x >= 0 && b.y >= 0 && b.x + b.width <= 1280 && b.y + b.height <= 720;
    };
    EXPECT_TRUE(in_window("QvSelectBoard"));
    EXPECT_TRUE(in_window("QvSelectStartBtn"));
    EXPECT_TRUE(in_window("QvLedgerBtn"));
    QvHudRect area, card;
    ASSERT_TRUE(s.box(qv_hud_id("QvSelectCards"), &area));
    auto shown = [&](u32 i) {
        return s.box(qv_hud_shift_card_id(i), &card) && card.x >= area.x - 0.5f &&
               card.x + card.width <= area.x + area.width + 0.5f;
    };
    EXPECT_EQ(s.hud().board.cursor, 5u);
    EXPECT_TRUE(shown(5)) << "the board opens on the next file's card";
    EXPECT_FALSE(shown(0)) << "six cards do not fit: the row scrolls";
    for (u32 i = 0; i < 5; i++) {
        s.key_press(JX_KEY_LEFT);
        s.frame();
    }
    s.frame(2);
    EXPECT_EQ(s.hud().board.cursor, 0u);
    EXPECT_TRUE(shown(0));
    for (u32 i = 0; i < 5; i++) {
        s.key_press(JX_KEY_RIGHT);
        s.frame();
    }
    s.frame(2);
    EXPECT_TRUE(shown(5));
}

TEST(FrontBoard, locked_cards_and_clicks)
{
    FrontSession s(0);
    s.to_board();
    QvHudRect locked, open;
    ASSERT_TRUE(s.box(qv_hud_shift_card_id(2), &locked));
    s.move(locked.x + locked.width / 2, locked.y + locked.height / 2);
    s.frame();
    EXPECT_EQ(s.hud().pointer.cursor, (u32)QV_CURSOR_NOT_ALLOWED);
    EXPECT_EQ(s.hud().board.cursor, 0u); // a locked card never takes the selection
    EXPECT_FALSE(s.shows("Locked until SHIFT 002 is approved"));
    s.click(locked.x + locked.width / 2, locked.y + locked.height / 2);
    EXPECT_EQ(s.game().open_request, 0u);
    s.frame();
    EXPECT_TRUE(s.shows("Locked until SHIFT 002 is approved: pass it to open this file.")) << "the click says why";

    // A press that began off the HUD opens nothing where it is released.
    ASSERT_TRUE(s.box(qv_hud_shift_card_id(0), &open));
    s.move(-20, -20);
    s.frame();
    s.press(-20, -20);
    s.release(open.x + open.width / 2, open.y + open.height / 2);
    EXPECT_EQ(s.game().open_request, 0u);
    EXPECT_EQ(s.hud().pointer.cursor, (u32)QV_CURSOR_HAND);

    // The ledger over the board: a click on a card does nothing, the card still lights up.
    s.hud().ledger.open = 1;
    s.frame();
    s.click(open.x + 20, open.y + 40);
    EXPECT_EQ(s.game().open_request, 0u);
    s.frame(10);
    EXPECT_GT(s.hud().board.cards[0].state.hover, 0.5f);
    s.hud().ledger.open = 0;
    s.frame();
    s.click(open.x + 20, open.y + 40);
    EXPECT_EQ(s.game().open_request, 1u);
}

TEST(FrontBoard, pointer_and_keyboard_selection)
{
    FrontSession s(0);
    s.game().progress.shifts[0] = QvShiftRecord{1, 1, 1400, QV_MEDAL_APPROVED, 1400, 1400, 0, 1, 2};
    s.to_board();
    EXPECT_EQ(s.hud().board.cursor, 1u); // the next open file
    QvHudRect card;
    ASSERT_TRUE(s.box(qv_hud_shift_card_id(0), &card));
    s.move(card.x + 40, card.y + 60);
    s.frame();
    EXPECT_EQ(s.hud().board.cursor, 0u);
    s.key_press(JX_KEY_RIGHT);
    EXPECT_EQ(s.hud().board.cursor, 1u);
    EXPECT_EQ(s.hud().board.focus_shown, 1u);
    s.frame(5); // a still pointer leaves the keyboard's choice
    EXPECT_EQ(s.hud().board.cursor, 1u);
    EXPECT_EQ(s.hud().board.focus_shown, 1u);
    s.move(card.x + 46, card.y + 60);
    s.frame();
    EXPECT_EQ(s.hud().board.cursor, 0u);
    EXPECT_EQ(s.hud().board.focus_shown, 0u);
}

// A font as wide as the game's: an average advance of 0.62 em (the fake's one em per letter
// makes every caption break long before the game's own would).
static LayoutDimensions *game_wide_measure(LayoutDimensions *out, LayoutStringSlice *text,
                                           LayoutTextElementConfig *config, void *)
{
    f32 size = config && config->font_size > 0 ? config->font_size : 10;
    *out = {0.62f * size * (f32)text->length, size * 2, size * 1.5f};
    return out;
}

TEST(FrontBoard, card_texts)
{
    // Tall enough that no card is scrolled out of view, and the row as wide as the game's.
    FrontSession s(0, 1920, 2400);
    layout_set_measure_text_function(game_wide_measure, nullptr);
    QvProgressRecord &p = s.game().progress;
    p.shifts[0] = QvShiftRecord{2, 0, 880, QV_MEDAL_NOT_APPROVED, 0, 880, 0, 0, 2};
    s.to_board();
    EXPECT_TRUE(s.shows("Tip: Retry with guidance walks you through it."));
    EXPECT_FALSE(s.shows("Next:"));
    EXPECT_TRUE(s.shows("Standard conditions: 2 filed, none approved (best score 880)."));
    EXPECT_TRUE(s.shows("NONE YET"));
    EXPECT_TRUE(s.shows("Pass SHIFT 001 to open."));

    // Everything open at 1280: the cards narrow below 0.92 and show the code alone.
    for (u32 i = 0; i < 5; i++) p.shifts[i] = QvShiftRecord{3, 1, 1500, QV_MEDAL_COMMENDED, 1500, 1500, 0, 1, 2};
    p.shifts[1].score_rules = 1;
    s.resize(1280, 2400);
    s.frame(2);
    EXPECT_FALSE(s.shows("Tip:"));
    EXPECT_FALSE(s.shows("CASE FILE ·"));
    EXPECT_TRUE(s.shows("SHIFT 001"));
    EXPECT_TRUE(s.shows("NEW")); // COAST 002: open, never tried
    EXPECT_TRUE(s.shows("Standard score 1500 is from older scoring rules; not comparable with current scores."));
    std::string all = s.all_text();
    size_t note = all.find("older scoring rules");
    EXPECT_EQ(all.find("older scoring rules", note + 1), std::string::npos); // rules 2 show none
    EXPECT_TRUE(same(s.line("older").color, k_red));
    EXPECT_TRUE(s.shows(s.text(qv_next_honour_text, 0)));
    EXPECT_TRUE(s.shows("COMMENDED"));

    s.game().variable_conditions = 1;
    s.frame(2);
    EXPECT_TRUE(s.shows("VARIABLE RECORD Variable conditions: not yet attempted."));
    FrontText line = s.line("Variable");
    ASSERT_TRUE(line.found);
    EXPECT_TRUE(same(line.color, k_muted));
    EXPECT_FALSE(s.shows("older scoring"));
}

// ---- ledger ----

TEST(FrontLedger, fresh_one_filing_and_converted_careers)
{
    FrontSession s(0);
    s.to_board();
    s.key_press(JX_KEY_L);
    ASSERT_EQ(s.hud().ledger.open, 1u);
    s.frame();
    EXPECT_TRUE(s.shows("WILLOW COUNTY CLERK TOWN LEDGER · WILLOW TOWN"));
    FrontText stamp = s.line("0 OF 6 APPROVED");
    ASSERT_TRUE(stamp.found);
    EXPECT_TRUE(same(stamp.color, k_red));
    EXPECT_TRUE(s.shows("Willow Town is a hamlet. 0 of 6 case files approved · 0 shifts filed."));
    EXPECT_TRUE(s.shows("Nothing filed yet. Each shift you file is written here with what it did to the town."));
    std::string all = s.all_text();
    u32 honours = 0;
    for (size_t at = all.find("Career honour: none yet."); at != std::string::npos;
         at = all.find("Career honour: none yet.", at + 1))
        honours++;
    EXPECT_EQ(honours, 6u);

    QvProgressRecord &p = s.game().progress;
    p.shifts[0] = QvShiftRecord{1, 1, 1300, QV_MEDAL_APPROVED, 1300, 1300, 0, 0, 2};
    front_add_entry(&p, 0, QV_OUTCOME_APPROVED, QV_MEDAL_APPROVED, 0);
    s.frame();
    EXPECT_TRUE(s.shows("1 of 6 case files approved · 1 shift filed."));
    EXPECT_TRUE(same(s.line("1 OF 6 APPROVED").color, UIColor{46, 132, 80, 255}));
    EXPECT_TRUE(s.shows("Municipal response to The Parade and the Harvest (approved): The report was filed; no works "
                        "were needed."));
    // The newest filing's response is the latest one: told once, not again under its entry.
    std::string one = s.all_text();
    EXPECT_EQ(one.find("no works were needed"), one.rfind("no works were needed"));
    EXPECT_FALSE(s.shows("After filing 1"));

    p.campaign = QvCampaignSave{};
    p.campaign.filed = 1;
    s.frame();
    EXPECT_TRUE(s.shows("Earlier filings retain their case records, but detailed municipal history is unavailable."));

    front_add_entry(&p, 1, QV_OUTCOME_MISSED, QV_MEDAL_NOT_APPROVED, 0);
    s.frame();
    EXPECT_TRUE(s.shows("The complaint was filed; no works were ordered."));
    EXPECT_FALSE(s.shows("the council filed the complaint; no works were ordered."));
    // An older filing keeps its note.
    front_add_entry(&p, 2, QV_OUTCOME_MISSED, QV_MEDAL_NOT_APPROVED, 0);
    s.frame();
    EXPECT_TRUE(s.shows("the council filed the complaint; no works were ordered."));

    // CLOSE works while the ledger blocks the board.
    ASSERT_TRUE(s.click_id("QvLedgerCloseBtn"));
    EXPECT_EQ(s.hud().ledger.open, 0u);
}

TEST(FrontLedger, sixteen_entries_newest_first)
{
    FrontSession s(0, 1920, 8000); // every entry in view
    front_full_ledger(&s.game().progress);
    s.hud().ledger.open = 1;
    s.to_board();
    std::string all = s.all_text();
    size_t newest = all.find("Filing 20 -"), oldest = all.find("Filing 5 -");
    ASSERT_NE(newest, std::string::npos);
    ASSERT_NE(oldest, std::string::npos);
    EXPECT_LT(newest, oldest);
    EXPECT_EQ(all.find("Filing 4 -"), std::string::npos);
    FrontText top = s.line("Filing 20 -"), next = s.line("Filing 19 -");
    ASSERT_TRUE(top.found && next.found);
    EXPECT_TRUE(same(top.color, k_ink));
    EXPECT_TRUE(same(next.color, k_muted));
    // The ledger's count above 16 reads as 16.
    s.game().progress.campaign.ledger_count = 99;
    s.frame();
    EXPECT_TRUE(s.shows("Filing 20 -"));
}

// ---- settings ----

TEST(FrontSettings, clock_note_and_pause_ownership)
{
    struct Case {
        u32 phase, paused;
        const char *note; // null: none
        u32 paused_after;
    } cases[] = {
        {QV_PHASE_BOARD, 0, nullptr, 0},
        {QV_PHASE_CLOSED, 1, nullptr, 1},
        {QV_PHASE_RUNNING, 1, "Stays paused when you close. Keys here never touch the shift.", 1},
        {QV_PHASE_RUNNING, 0, "Resumes when you close. Keys here never touch the shift.", 0},
    };
    for (const Case &c : cases) {
        FrontSession s(1);
        s.game().phase = c.phase;
        s.game().paused = c.paused;
        s.hud().title.shown = 0;
        s.frame();
        s.key_press(JX_KEY_O);
        ASSERT_EQ(s.hud().settings.open, 1u);
        s.frame();
        EXPECT_EQ(s.shows("SHIFT PAUSED"), c.note != nullptr) << c.phase;
        if (c.note) {
            EXPECT_TRUE(s.shows(c.note));
        }
        ASSERT_TRUE(s.click_id("QvSettingsCloseBtn"));
        EXPECT_EQ(s.hud().settings.open, 0u);
        EXPECT_EQ(s.game().paused, c.paused_after) << c.phase << " " << c.paused;
    }
}

TEST(FrontSettings, text_size_button_writes_the_prefs)
{
    TempFolder data;
    ScopedEnv data_home("XDG_DATA_HOME", data.path().c_str());
    for (u32 scripted : {1u, 0u}) {
        FrontSession s(1);
        s.game().phase = QV_PHASE_BOARD;
        s.hud().title.shown = 0;
        s.hud().scripted = scripted;
        s.hud().text_size = 3;
        s.hud().settings.open = 1;
        s.frame(2);
        EXPECT_TRUE(s.shows("130%"));
        ASSERT_TRUE(s.click_id("QvUiScaleBtn"));
        EXPECT_EQ(s.hud().text_size, 0u);
        s.frame();
        EXPECT_TRUE(s.shows("90%"));
        struct stat st;
        bool written = stat(data.path().c_str(), &st) == 0 && qv_hud_load_prefs() == 0;
        EXPECT_EQ(written, scripted == 0) << scripted;
    }
}

// A window too small for the chosen text size shows a smaller one: the page names the size in
// use beside the one chosen, which stays stored as chosen.
TEST(FrontSettings, text_size_row_names_the_size_a_small_window_uses)
{
    struct Case {
        u32 width, height, text_size;
        const char *in_use; // null: the chosen size is the one in use
    } cases[] = {
        {960, 540, 3, "In use: 100%"}, {960, 540, 2, "In use: 100%"}, {1024, 768, 3, "In use: 107%"},
        {1120, 630, 3, "In use: 117%"}, {1120, 630, 2, nullptr},       {960, 540, 1, nullptr},
        {1280, 720, 3, nullptr},        {960, 1280, 3, "In use: 100%"},
    };
    for (const Case &c : cases) {
        FrontSession s(1, c.width, c.height);
        s.game().phase = QV_PHASE_BOARD;
        s.hud().title.shown = 0;
        s.hud().text_size = c.text_size;
        s.hud().settings.open = 1;
        s.frame(2);
        const std::string where = std::to_string(c.width) + "x" + std::to_string(c.height) + " " + std::to_string(c.text_size);
        EXPECT_TRUE(s.shows(c.text_size == 3 ? "130%" : c.text_size == 2 ? "115%" : "100%")) << where;
        EXPECT_EQ(s.shows("In use:"), c.in_use != nullptr) << where;
        if (c.in_use) {
            EXPECT_TRUE(s.shows(c.in_use)) << where;
        }
        EXPECT_EQ(s.hud().text_size, c.text_size) << where;
    }
}

TEST(FrontSettings, mute_keeps_the_levels)
{
    for (u32 ready : {1u, 0u}) {
        FrontSession s(1);
        s.game().phase = QV_PHASE_BOARD;
        s.hud().title.shown = 0;
        s.audio().ready = ready;
        s.audio().settings = QvAudioSettings{1.3f, 0.6f, 0.45f, 0.2f, 0};
        s.hud().settings.open = 1;
        s.frame(2);
        EXPECT_FLOAT_EQ(s.hud().settings.sliders[1].shown_percent, 60.0f);
        hud_audio_calls().clear();
        ASSERT_TRUE(s.click_id("QvMuteBtn"));
        const QvAudioSettings &a = s.audio().settings;
        EXPECT_EQ(a.muted, 1u);
        EXPECT_FLOAT_EQ(a.master, 1.0f);
        EXPECT_FLOAT_EQ(a.music, 0.6f);
        EXPECT_FLOAT_EQ(a.ambience, 0.45f);
        EXPECT_FLOAT_EQ(a.effects, 0.2f);
        std::string calls;
        for (const HudAudioCall &c : hud_audio_calls())
            if (c.name != "settings_panel") calls += c.name + " ";
        EXPECT_EQ(calls, ready ? "set_bus_gains relevel_effects " : "save_settings ") << ready;
        if (ready) {
            EXPECT_FLOAT_EQ(s.audio().save_delay, 0.5f);
        }
        s.frame();
        EXPECT_TRUE(s.shows("SOUND OFF M"));
        // Closed and opened again with O: the rows take the levels afresh.
        s.key_press(JX_KEY_O);
        s.audio().settings.music = 0.3f;
        s.key_press(JX_KEY_O);
        EXPECT_FLOAT_EQ(s.hud().settings.sliders[1].shown_percent, 30.0f);
    }
}

TEST(FrontSettings, focus_ring_and_a_page_without_a_director)
{
    FrontSession s(1);
    s.game().phase = QV_PHASE_BOARD;
    s.hud().title.shown = 0;
    s.hud().settings.open = 1;
    s.hud().settings.focus_shown = 1;
    struct Case {
        u32 focus;
        const char *button; // null: no ring
    } cases[] = {{2, nullptr}, {4, "QvMuteBtn"}, {5, "QvUiScaleBtn"}, {6, "QvSettingsCloseBtn"},
                 {9, "QvSettingsCloseBtn"}};
    for (const Case &c : cases) {
        s.hud().settings.focus = c.focus;
        s.frame(2);
        QvHudRect ring, button;
        bool has_ring = s.box(qv_hud_id("QvFocusRing"), &ring);
        EXPECT_EQ(has_ring, c.button != nullptr) << c.focus;
        if (!c.button || !has_ring) continue;
        ASSERT_TRUE(s.box(qv_hud_id(c.button), &button));
        EXPECT_TRUE(inside(ring, button)) << c.focus;
    }

    s.no_audio = true;
    s.hud().settings.focus_shown = 0;
    s.frame(2);
    EXPECT_TRUE(s.shows("SETTINGS"));
    EXPECT_TRUE(s.shows("DISPLAY"));
    EXPECT_FALSE(s.shows("Master"));
    EXPECT_FALSE(s.shows("SOUND"));
    ASSERT_TRUE(s.click_id("QvSettingsCloseBtn"));
    EXPECT_EQ(s.hud().settings.open, 0u);
}

// Where the six cards fit the window at a factor above the smallest, the row shows each card
// whole, its tilted corners included: no card is cut at the row's sides, and none scrolls out.
// A career of one approved shift (the guided first shift played) opens a second wide card. The
// cards' codes stay on one line at the factor the row takes.
TEST(FrontBoard, every_card_shows_whole_where_the_row_fits)
{
    struct Size {
        u32 width, height, text_size;
        u32 passed;      // case files approved: each opens the next, wider, card
        bool may_scroll; // the narrowest cards may still be too wide for the window
    } sizes[] = {{1280, 720, 1, 0, false},  {1280, 720, 3, 0, false},  {1920, 1080, 3, 0, false},
                 {960, 540, 3, 0, true},    {1280, 720, 1, 1, false},  {1280, 720, 3, 1, false},
                 {1920, 1080, 1, 1, false}, {1920, 1080, 3, 1, false}, {1280, 720, 1, 5, false}};
    for (const Size &z : sizes) {
        FrontSession s(0, z.width, z.height);
        layout_set_measure_text_function(game_wide_measure, nullptr);
        s.hud().text_size = z.text_size;
        for (u32 i = 0; i < z.passed; i++) {
            s.game().progress.shifts[i].passes = 1;
            s.game().progress.shifts[i].attempts = 1;
        }
        s.to_board();
        s.frame(2);
        SCOPED_TRACE(testing::Message() << z.width << "x" << z.height << " text " << z.text_size << ", " << z.passed
                                        << " passed");
        LayoutScrollContainerData row = layout_get_scroll_container_data(qv_hud_id("QvSelectCards"));
        ASSERT_TRUE(row.found);
        bool scrolls = row.content_dimensions.width > row.scroll_container_dimensions.width + 0.5f;
        EXPECT_TRUE(!scrolls || z.may_scroll) << "the cards are " << row.content_dimensions.width << " wide in "
                                              << row.scroll_container_dimensions.width;
        if (scrolls) continue; // the narrowest cards and still too wide: the row scrolls sideways
        // The codes head the cards, above the fold (what lies below it is not drawn).
        for (const char *code : {"SHIFT 004", "COAST 001", "COAST 002"})
            EXPECT_TRUE(s.line(code).found) << code << " breaks over two lines";
        // Each card's drawn corners against the clip it is drawn under.
        const UISystem *ui = s.ui();
        std::vector<LayoutRenderCommand> clips;
        u32 cards_seen = 0;
        for (i32 i = 0; i < ui->commands.length; i++) {
            const LayoutRenderCommand &c = ui->commands.internal_array[i];
            if (c.command_type == LAYOUT_COMMAND_SCISSOR_START) clips.push_back(c);
            if (c.command_type == LAYOUT_COMMAND_SCISSOR_END && !clips.empty()) clips.pop_back();
            u32 card = 6;
            for (u32 k = 0; k < 6; k++)
                if (c.id == qv_hud_shift_card_id(k).id) card = k;
            if (card == 6 || c.command_type != LAYOUT_COMMAND_RECTANGLE) continue;
            cards_seen++;
            const LayoutBoundingBox &b = c.bounding_box;
            for (LayoutVector2 p : {LayoutVector2{b.x, b.y}, LayoutVector2{b.x + b.width, b.y},
                                    LayoutVector2{b.x, b.y + b.height}, LayoutVector2{b.x + b.width, b.y + b.height}}) {
                const LayoutAffine &m = c.transform;
                f32 x = m.a * p.x + m.c * p.y + m.tx, y = m.b * p.x + m.d * p.y + m.ty;
                bool seen = true; // a corner scrolled out below (or above) the row is not seen
                for (const LayoutRenderCommand &clip : clips)
                    if (clip.render_data.scissor.vertical)
                        seen = seen && y >= clip.bounding_box.y && y <= clip.bounding_box.y + clip.bounding_box.height;
                if (!seen) continue;
                EXPECT_GE(x, 0.0f) << "card " << card;
                EXPECT_LE(x, (f32)z.width) << "card " << card;
                for (const LayoutRenderCommand &clip : clips) {
                    if (!clip.render_data.scissor.horizontal) continue;
                    EXPECT_GE(x, clip.bounding_box.x - 0.5f) << "card " << card << " is cut at its left";
                    EXPECT_LE(x, clip.bounding_box.x + clip.bounding_box.width + 0.5f)
                        << "card " << card << " is cut at its right";
                }
            }
        }
        EXPECT_EQ(cards_seen, 6u);
    }
}
