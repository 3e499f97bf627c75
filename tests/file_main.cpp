// main() of a test program built from several test sources compiled as one: JX_TEST_FILE names
// the source ("<dir>/<name>.cpp" under tests/) whose cases this process runs, so each source keeps
// its own CTest entries, shards and output. The cases of the other sources are left out as if
// they were not built in; a filter given on the command line still narrows what runs. Each source
// also keeps a data folder of its own, as it had when it was a program of its own.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

namespace {

// GoogleTest's pattern: '*' matches any run of characters, '?' any one.
bool glob_matches(const char *pattern, size_t pattern_len, const char *name)
{
    const char *p = pattern, *end = pattern + pattern_len, *star = nullptr, *after_star = nullptr;
    while (*name) {
        if (p < end && (*p == '?' || *p == *name)) {
            p++;
            name++;
        } else if (p < end && *p == '*') {
            star = p++;
            after_star = name;
        } else if (star) {
            p = star + 1;
            name = ++after_star;
        } else {
            return false;
        }
    }
    while (p < end && *p == '*') p++;
    return p == end;
}

// Whether one of the ':'-separated patterns matches.
bool any_matches(const std::string &patterns, const std::string &name)
{
    size_t at = 0;
    for (;;) {
        const size_t colon = patterns.find(':', at);
        const size_t len = (colon == std::string::npos ? patterns.size() : colon) - at;
        if (glob_matches(patterns.c_str() + at, len, name.c_str())) return true;
        if (colon == std::string::npos) return false;
        at = colon + 1;
    }
}

bool filter_passes(const std::string &filter, const std::string &name)
{
    const size_t dash = filter.find('-');
    std::string positive = filter.substr(0, dash);
    if (positive.empty()) positive = "*";
    if (!any_matches(positive, name)) return false;
    return dash == std::string::npos || !any_matches(filter.substr(dash + 1), name);
}

bool from_file(const char *file, const char *wanted)
{
    const size_t file_len = strlen(file), wanted_len = strlen(wanted);
    if (wanted_len == 0 || file_len < wanted_len) return false;
    if (memcmp(file + file_len - wanted_len, wanted, wanted_len) != 0) return false;
    return file_len == wanted_len || file[file_len - wanted_len - 1] == '/';
}

// The per-user data folder of a program is named after it, so the sources of one program would
// share their logs, pipeline caches and saves while their entries run side by side. Each gets
// XDG_DATA_HOME/<its name> instead ("lib/arena_test.cpp" takes "lib_arena_test", the name of the
// program it was alone). A death test's child runs main again and finds the folder already set.
bool use_own_data_folder(const char *wanted)
{
    std::string own = wanted;
    if (own.size() > 4 && own.compare(own.size() - 4, 4, ".cpp") == 0) own.resize(own.size() - 4);
    for (char &c : own)
        if (c == '/') c = '_';
    const char *base = std::getenv("XDG_DATA_HOME");
    if (!base || !*base) return true;
    const std::string now = base;
    if (now.size() > own.size() && now.compare(now.size() - own.size(), own.size(), own) == 0 &&
        now[now.size() - own.size() - 1] == '/')
        return true;
    const std::string folder = now + "/" + own;
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        fprintf(stderr, "JX_TEST_FILE=%s: cannot make its data folder %s: %s\n", wanted, folder.c_str(), strerror(errno));
        return false;
    }
    return setenv("XDG_DATA_HOME", folder.c_str(), 1) == 0;
}

// Calls f(info, "<suite>.<case>") for every case the program holds.
template <typename F> void for_each_case(F f)
{
    const testing::UnitTest *unit = testing::UnitTest::GetInstance();
    for (int i = 0; i < unit->total_test_suite_count(); i++) {
        const testing::TestSuite *suite = unit->GetTestSuite(i);
        for (int j = 0; j < suite->total_test_count(); j++) {
            const testing::TestInfo *info = suite->GetTestInfo(j);
            f(*info, std::string(info->test_suite_name()) + "." + info->name());
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    // "<source>\t<suite>.<case>" for every case the program holds, for the check that each
    // source's cases are attributed to it.
    const char *list_files = std::getenv("JX_TEST_LIST_FILES");
    if (list_files && *list_files) {
        for_each_case([](const testing::TestInfo &info, const std::string &name) { printf("%s\t%s\n", info.file(), name.c_str()); });
        return 0;
    }
    const char *wanted = std::getenv("JX_TEST_FILE");
    if (wanted && *wanted) {
        if (!use_own_data_folder(wanted)) return 1;
        const std::string given = GTEST_FLAG_GET(filter);
        std::string chosen;
        for_each_case([&](const testing::TestInfo &info, const std::string &name) {
            if (!from_file(info.file(), wanted) || !filter_passes(given, name)) return;
            if (!chosen.empty()) chosen += ':';
            chosen += name;
        });
        if (chosen.empty() && given == "*") {
            // A source with no case here is a wrong name, not an empty run that passes.
            fprintf(stderr, "JX_TEST_FILE=%s: no case of this program comes from that source\n", wanted);
            return 1;
        }
        GTEST_FLAG_SET(filter, chosen.empty() ? std::string("-*") : chosen);
    }
    return RUN_ALL_TESTS();
}
