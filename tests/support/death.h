// Helpers for death tests that match a fatal message exactly. Including this header also
// switches death tests to the "threadsafe" style (re-run the program for each death), which
// tests that start threads need.
#pragma once

#include <gtest/gtest.h>

#include <string>

// A POSIX extended regular expression that matches text literally, for EXPECT_DEATH.
std::string literal_regex(const std::string &text);

class ThreadsafeDeathTests : public ::testing::Environment {
public:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

inline const bool g_threadsafe_death_tests =
    (::testing::AddGlobalTestEnvironment(new ThreadsafeDeathTests), true);
