/*
 * Drives the logging and assertion macros and looks for the formatted message in a captured stream
 * or in a dying child's error output. Only part of each line is matched, since a prefix comes
 * before the message.
 */
#include "os/os_log.h"

#include <gtest/gtest.h>

#include <string>

TEST(log, lines_format_their_arguments)
{
    testing::internal::CaptureStderr();
    // 1536 / 1024 gives 1.5 KB, and fmt_hex prints its digits without a 0x prefix.
    JX_LOG_ERROR("os", "mmap failed. Size: %, Error: %, at %", fmt_bytes(1536), 12, fmt_hex(0xbeef));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("mmap failed. Size: 1.5 KB, Error: 12, at beef\n"), std::string::npos) << err;

    testing::internal::CaptureStdout();
    JX_LOG_INFO("lib", "% of % (%)", 3u, -4, "x");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("3 of -4 (x)\n"), std::string::npos) << out;
}

TEST(log, a_long_line_is_cut_not_overrun)
{
    std::string big(40000, 'q'); // longer than the logger's 32 KB message buffer
    testing::internal::CaptureStdout();
    JX_LOG_INFO("lib", "<%>", big.c_str());
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_GT(out.size(), 1000u);
    // Some text must be lost, yet the newline still has to follow the cut.
    EXPECT_LT(out.size(), big.size());
    EXPECT_EQ(out.back(), '\n');
}

TEST(log, formatted_assertion_stops_with_its_message)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(JX_ASSERTF(1 + 1 == 3, "assert triggered: sum % of %", 3, "two"), "assert triggered: sum 3 of two");
}
