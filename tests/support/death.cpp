/*
 * Escapes text for exact regex matching and runs a check in a separate process.
 */
#include "support/death.h"

#include <string.h>
#include <unistd.h>

std::string literal_regex(const std::string &text)
{
    std::string out;
    out.reserve(text.size() * 2);
    for (char c : text) {
        if (strchr("\\^$.|?*+()[]{}", c)) out += '\\';
        out += c;
    }
    return out;
}

void expect_passes_in_own_process(const std::function<void()> &story)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe"); // re-run the program, not fork this one
    // The story's failures reach the parent only as exit code 1, which does not match the expected
    // 0.
    EXPECT_EXIT(
        {
            story();
            _exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}
