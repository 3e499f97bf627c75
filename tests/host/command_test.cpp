// The command table (replacement, growth, the undo rule) and the built-in "log" command.
#include "engine/jx_command_registry.h"

#include "support/death.h"
#include "support/log_watch.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>

namespace {

// Runs a registered command the way a dispatcher would: success preset, reply collected.
JxCommandReply invoke(const char *name, const char *args)
{
    JxCommandDesc desc = {};
    JxCommandReply reply = {.success = 1};
    EXPECT_EQ(jx_command_find(name, &desc), 1u) << name;
    if (!desc.handler) return reply;
    JxCommandCall call = {.args = args, .reply = &reply};
    desc.handler(&call, desc.user);
    return reply;
}

int g_calls;
void count_call(const JxCommandCall *, void *user)
{
    g_calls += *(int *)user;
}

// The table is process-wide and never shrinks, so its first state is checked in a process of
// its own.
void fresh_table_story()
{
    JxCommandDesc log = {};
    ASSERT_EQ(jx_command_find("log", &log), 1u);
    EXPECT_EQ(log.flags, (u32)JX_CMD_REGISTERED);
    EXPECT_EQ(jx_command_find("Log", nullptr), 0u); // names are case-sensitive

    static char names[70][16];
    int one = 1;
    u32 i = 0;
    while (jx_command_table_info().count < 64) {
        snprintf(names[i], sizeof names[i], "grow_%u", i);
        jx_command_register(names[i++], count_call, &one);
    }
    EXPECT_EQ(jx_command_table_info().capacity, 64u);
    snprintf(names[i], sizeof names[i], "grow_%u", i);
    jx_command_register(names[i], count_call, &one); // the sixty-fifth
    EXPECT_EQ(jx_command_table_info().count, 65u);
    EXPECT_EQ(jx_command_table_info().capacity, 128u);
    // Entries made before the growth are still whole.
    g_calls = 0;
    invoke("grow_0", "");
    invoke(names[i], "");
    EXPECT_EQ(g_calls, 2);
}

TEST(command, the_table_starts_with_log_and_grows_by_doubling)
{
    expect_passes_in_own_process(fresh_table_story);
}

TEST(command, registering_a_known_name_replaces_the_whole_entry)
{
    // A name of its own each run: the table keeps what an earlier run registered.
    static std::deque<std::string> names; // the table keeps the pointers
    names.push_back("twice_" + std::to_string(names.size()));
    const char *name = names.back().c_str();
    int one = 1, ten = 10;
    u32 before = jx_command_table_info().count;
    jx_command_register(name, count_call, &one);
    JxCommandDesc undoable = {.name = name, .handler = count_call, .user = &ten,
                              .flags = JX_CMD_REGISTERED | JX_CMD_UNDOABLE, .undo = count_call};
    jx_command_register_desc(&undoable);
    EXPECT_EQ(jx_command_table_info().count, before + 1);
    JxCommandDesc got = {};
    ASSERT_EQ(jx_command_find(name, &got), 1u);
    EXPECT_EQ(got.user, &ten);
    EXPECT_EQ(got.undo, count_call);

    // Even the built-in one.
    JxCommandDesc builtin = {};
    ASSERT_EQ(jx_command_find("log", &builtin), 1u);
    jx_command_register("log", count_call, &one);
    g_calls = 0;
    invoke("log", "warn gpu text");
    EXPECT_EQ(g_calls, 1);
    jx_command_register_desc(&builtin);
}

TEST(command_death, undoable_without_undo_stops)
{
    JxCommandDesc desc = {.name = "no_undo", .handler = count_call, .flags = JX_CMD_UNDOABLE};
    EXPECT_DEATH(jx_command_register_desc(&desc),
                 literal_regex("jx_command_register_desc: JX_CMD_UNDOABLE needs desc->undo"));
}

TEST(command, reply_is_cut_to_127_bytes_and_marks_failure)
{
    std::string long_text(300, 'r');
    JxCommandReply reply = {.success = 1};
    JxCommandCall call = {.args = "", .reply = &reply};
    jx_command_reply(&call, long_text.c_str());
    EXPECT_EQ(reply.success, 0u);
    EXPECT_EQ(reply.length, 127u);
    EXPECT_EQ(std::string(reply.text), long_text.substr(0, 127));
    JxCommandCall silent = {.args = "", .reply = nullptr};
    jx_command_reply(&silent, "nobody listens"); // no reply record: nothing to write
}

TEST(command, log_parses_level_category_and_text)
{
    struct Case {
        const char *args;
        const char *line; // what the log shows; null: nothing logged
        const char *reply;
    };
    const Case cases[] = {
        {"warn gpu  two words", "WARN", "script:0: two words\n"},
        {"error x  spaced   inside ", "ERROR", "script:0: spaced   inside \n"},
        {"info category", "INFO", "script:0: \n"}, // no text
        {"info 100%", "INFO", "script:0: \n"},     // the category, not a format
        {"warn  gpu 50% done", "WARN", "script:0: 50% done\n"},
        {"debug x", nullptr, "log needs a level: info, warn or error"},
        {"warning x y", nullptr, "log needs a level: info, warn or error"},
        {"Warn x y", nullptr, "log needs a level: info, warn or error"},
        {"", nullptr, "log needs a level: info, warn or error"},
    };
    // A category word longer than a thread's fallback scratch arena.
    std::string long_category = "warn " + std::string(20000, 'c') + " after a long word";
    for (const Case &c : cases) {
        LogWatch watch;
        JxCommandReply reply = invoke("log", c.args);
        std::string text = watch.text();
        if (!c.line) {
            EXPECT_EQ(std::string(reply.text), c.reply) << c.args;
            EXPECT_EQ(reply.success, 0u) << c.args;
            EXPECT_EQ(text, "") << c.args;
            continue;
        }
        EXPECT_EQ(reply.success, 1u) << c.args;
        EXPECT_EQ(reply.length, 0u) << c.args;
        EXPECT_NE(text.find(c.line), std::string::npos) << c.args << "\n" << text;
        EXPECT_NE(text.find(c.reply), std::string::npos) << c.args << "\n" << text;
    }
    LogWatch watch;
    EXPECT_EQ(invoke("log", long_category.c_str()).success, 1u);
    EXPECT_EQ(watch.count("script:0: after a long word\n"), 1u) << watch.text();
}

} // namespace
