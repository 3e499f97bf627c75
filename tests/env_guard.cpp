// Linked into every test program: a case that changes the environment and does not put it back
// fails, because the cases after it in the same program (run whole, in any order) would start
// from what it left. A few variables are pinned once a process on purpose and are not checked.
#include <gtest/gtest.h>
#include <string.h>

#include <map>
#include <string>

extern char **environ;

namespace {

// Read once a process by the library that uses them (fontconfig, the TLS library's trust
// store, the OpenXR validation layer's report file), so the test support sets them the first
// time it is needed and leaves them.
const char *const PINNED[] = {"FONTCONFIG_FILE", "SSL_CERT_FILE", "SSL_CERT_DIR", "XR_CORE_VALIDATION_EXPORT_TYPE",
                              "XR_CORE_VALIDATION_FILE_NAME"};

std::map<std::string, std::string> environment_now()
{
    std::map<std::string, std::string> env;
    for (char **e = environ; e && *e; e++) {
        const char *eq = strchr(*e, '=');
        if (!eq) continue;
        std::string name(*e, (size_t)(eq - *e));
        bool pinned = false;
        for (const char *p : PINNED) pinned = pinned || name == p;
        if (!pinned) env[name] = eq + 1;
    }
    return env;
}

class EnvironmentGuard : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo &) override { before_ = environment_now(); }
    void OnTestEnd(const ::testing::TestInfo &) override
    {
        std::map<std::string, std::string> after = environment_now();
        std::string changed;
        for (const auto &[name, value] : before_) {
            auto it = after.find(name);
            if (it == after.end()) changed += "\n  " + name + " was \"" + value + "\", now unset";
            else if (it->second != value)
                changed += "\n  " + name + " was \"" + value + "\", now \"" + it->second + "\"";
        }
        for (const auto &[name, value] : after)
            if (!before_.count(name)) changed += "\n  " + name + " was unset, now \"" + value + "\"";
        EXPECT_TRUE(changed.empty()) << "the case left the environment changed:" << changed;
    }
    std::map<std::string, std::string> before_;
};

// Before main: gtest_main's InitGoogleTest keeps the listeners appended here.
__attribute__((constructor)) void add_environment_guard()
{
    ::testing::UnitTest::GetInstance()->listeners().Append(new EnvironmentGuard);
}

} // namespace
