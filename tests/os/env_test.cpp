/*
 * Checks that reading an environment variable yields the whole value or an empty string, and that
 * dynamic libraries load, resolve symbols and log a failed load. The tests share no state: scoped
 * objects hold the variables, and a log watch is opened before the call whose message it must
 * catch.
 */
#include "os/os_env.h"

#include "support/log_watch.h"
#include "support/scoped_env.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

TEST(env, getenv_fits_or_gives_nothing)
{
    ScopedEnv five("JX_ENV_TEST_FIVE", "abcde"), empty("JX_ENV_TEST_EMPTY", ""),
        unset("JX_ENV_TEST_UNSET", nullptr);
    struct Case {
        const char *name;
        u32 capacity;
        u32 length;
        const char *value;
    } cases[] = {
        {"JX_ENV_TEST_FIVE", 6, 5, "abcde"},  // value plus its terminator fit exactly
        {"JX_ENV_TEST_FIVE", 5, 0, ""},       // value as long as the capacity: no room for NUL
        {"JX_ENV_TEST_FIVE", 64, 5, "abcde"},
        {"JX_ENV_TEST_EMPTY", 64, 0, ""},
        {"JX_ENV_TEST_UNSET", 64, 0, ""},
        {"", 64, 0, ""},
    };
    for (const Case &c : cases) {
        char buf[64];
        // With 'q' in every byte, an empty result passes only if os_getenv wrote the terminator:
        // at capacity 5, "abcde" needs 6 bytes, so buf[0] must change from 'q' to NUL.
        memset(buf, 'q', sizeof buf);
        EXPECT_EQ(os_getenv(c.name, buf, c.capacity), c.length) << c.name << " cap " << c.capacity;
        EXPECT_STREQ(buf, c.value) << c.name << " cap " << c.capacity;
    }
    char one = 'q';
    EXPECT_EQ(os_getenv("JX_ENV_TEST_FIVE", &one, 0), 0u);
    EXPECT_EQ(one, 'q'); // capacity 0 writes nothing
    EXPECT_EQ(os_getenv("JX_ENV_TEST_FIVE", nullptr, 8), 0u);
    EXPECT_EQ(os_getenv(nullptr, &one, 1), 0u);
}

TEST(env, dynamic_library_load_symbol_unload)
{
    void *m = os_dynlib_load("libm.so.6");
    ASSERT_NE(m, nullptr);
    typedef double (*CosFn)(double);
    CosFn fn = (CosFn)os_dynlib_symbol(m, "cos");
    // Must end the test on null, as the pointer is called next.
    ASSERT_NE(fn, nullptr);
    EXPECT_EQ(fn(0.0), 1.0);
    EXPECT_EQ(os_dynlib_symbol(m, "no_such_symbol_here"), nullptr);
    EXPECT_EQ(os_dynlib_symbol(m, nullptr), nullptr);
    EXPECT_EQ(os_dynlib_symbol(nullptr, "cos"), nullptr);
    os_dynlib_unload(m);
    os_dynlib_unload(nullptr);
}

TEST(env, dynamic_library_failure_is_logged)
{
    LogWatch log;
    EXPECT_EQ(os_dynlib_load("libjx_missing_library.so"), nullptr);
    std::string text = log.text();
    EXPECT_NE(text.find("ERROR"), std::string::npos) << text;
    EXPECT_NE(text.find("os_dynlib_load failed. Error code libjx_missing_library.so"), std::string::npos)
        << text;
    // A fresh watch, since the first failure logged the same prefix; the count of 1 is for the
    // empty name alone.
    LogWatch empty;
    EXPECT_EQ(os_dynlib_load(""), nullptr);
    EXPECT_EQ(empty.count("os_dynlib_load failed. Error code"), 1u);
}
