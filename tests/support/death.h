// Helpers for death tests that match a fatal message exactly. Including this header also
// switches death tests to the "threadsafe" style (re-run the program for each death), which
// tests that start threads need.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

// A POSIX extended regular expression that matches text literally, for EXPECT_DEATH.
std::string literal_regex(const std::string &text);

// Runs story in a fresh run of this program and expects it to pass: for checks of process-wide
// state (tables, slots) that never empties, which earlier cases in the program may have filled.
void expect_passes_in_own_process(const std::function<void()> &story);

class ThreadsafeDeathTests : public ::testing::Environment {
public:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

inline const bool g_threadsafe_death_tests =
    (::testing::AddGlobalTestEnvironment(new ThreadsafeDeathTests), true);
