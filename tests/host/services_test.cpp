// The diagnostics services as the host starts, pumps and stops them, in this process: what
// each build setting starts, the user's opt-out, and what reaches an in-test HTTPS site.
#include "entrypoint/jx_services.h"

#include "engine/diag/telemetry.h"
#include "os/os_init.h"
#include "support/api_site.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"
#include "telemetry_events.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

namespace {

const std::string KEY(64, 'b');

bool exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::vector<std::string> files_in(const std::string &folder)
{
    std::vector<std::string> out;
    if (DIR *d = opendir(folder.c_str())) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.') out.push_back(folder + "/" + e->d_name);
        closedir(d);
    }
    return out;
}

struct services : ::testing::Test {
    TempFolder store;
    ScopedEnv localappdata{"LOCALAPPDATA", store.path().c_str()};
    ScopedEnv opt_out{"DO_NOT_TRACK", nullptr};
    ApiSite site;
    std::string url;

    static void SetUpTestSuite()
    {
        os_init();
        net_test_setup();
    }
    void SetUp() override
    {
        ASSERT_TRUE(site.start());
        url = site.base_url();
    }
    void TearDown() override
    {
        jx_services_shutdown(0);
        site.stop();
    }
    JxBuildInfo build(const char *base_url, const char *key) const
    {
        JxBuildInfo b = *jx_build_info();
        b.api_base_url = base_url;
        b.api_key = key;
        return b;
    }
    std::string telemetry_dir() const { return store / "jx/telemetry"; }
};

TEST_F(services, without_both_url_and_key_nothing_starts_or_is_stored)
{
    struct Case {
        const char *note;
        std::string url, key;
    };
    const Case cases[] = {
        {"the default build settings", "", ""},
        {"a key without an address", "", KEY},
        {"an address without a key", "https://127.0.0.1:9", ""},
    };
    for (const Case &c : cases) {
        JxBuildInfo b = build(c.url.c_str(), c.key.c_str());
        jx_services_start(b.api_key, &b);
        const JxServices *s = jx_services();
        ASSERT_NE(s->telemetry, nullptr) << c.note;
        EXPECT_EQ(telemetry_enabled(s->telemetry), 0u) << c.note;
        EXPECT_EQ(s->crash, nullptr) << c.note;
        EXPECT_EQ(s->report, nullptr) << c.note;
        for (int i = 0; i < 3; ++i) jx_services_pump();
        jx_services_shutdown(1);
        EXPECT_EQ(jx_services()->telemetry, nullptr);
        EXPECT_FALSE(exists(telemetry_dir())) << c.note;
    }
    EXPECT_EQ(site.count(), 0u);
}

TEST_F(services, a_configured_build_posts_its_session_and_spools_the_exit_code)
{
    JxBuildInfo b = build(url.c_str(), KEY.c_str());
    jx_services_start(b.api_key, &b);
    const JxServices *s = jx_services();
    EXPECT_EQ(telemetry_enabled(s->telemetry), 1u);
    EXPECT_NE(s->crash, nullptr);
    EXPECT_NE(s->report, nullptr);
    ASSERT_TRUE(pump_until(jx_services_pump, [&] { return site.count() >= 1; }));
    std::vector<ApiRequest> r = site.requests();
    EXPECT_EQ(r[0].method, "POST");
    EXPECT_EQ(r[0].path, "/v1/events");
    EXPECT_EQ(r[0].header("Authorization"), "Bearer " + KEY);
    std::vector<std::string> start = events_of(r[0].body, TELEMETRY_SESSION_START);
    ASSERT_EQ(start.size(), 1u);
    EXPECT_EQ(get_u16(start[0], SESSION_START_DISPLAY_SCALE), 100u); // display scale: no ratio counts as 1
    // Both uploaders finish at once on an empty store and are let go.
    pump_until(jx_services_pump, [&] { return !jx_services()->crash && !jx_services()->report; });
    EXPECT_EQ(jx_services()->crash, nullptr);
    EXPECT_EQ(jx_services()->report, nullptr);

    jx_services_shutdown(3);
    // The start batch may still be on its way back into the spool; the end is in a batch of its own.
    std::vector<std::string> end;
    for (const std::string &f : files_in(telemetry_dir() + "/spool")) {
        std::vector<std::string> found = events_of(read_text_file(f), TELEMETRY_SESSION_END);
        end.insert(end.end(), found.begin(), found.end());
    }
    ASSERT_EQ(end.size(), 1u);
    EXPECT_EQ(get_i32(end[0], SESSION_END_EXIT_CODE), 3);
}

// The game honours DO_NOT_TRACK and the telemetry_off marker on purpose, though nothing is
// sent without an address and a key anyway: a user's opt-out is theirs to make. Crash and bug
// report uploads are not telemetry and stay on.
TEST_F(services, deliberately_honours_the_users_opt_out_telemetry_off_uploaders_on)
{
    for (int marker = 0; marker < 2; ++marker) {
        if (marker) {
            opt_out.set(nullptr);
            mkdir((store / "jx").c_str(), 0700); // may exist already
            ASSERT_TRUE(write_text_file(store / "jx/telemetry_off", ""));
        } else {
            opt_out.set("1");
        }
        JxBuildInfo b = build(url.c_str(), KEY.c_str());
        jx_services_start(b.api_key, &b);
        EXPECT_EQ(telemetry_enabled(jx_services()->telemetry), 0u) << marker;
        EXPECT_NE(jx_services()->crash, nullptr) << marker;
        for (int i = 0; i < 5; ++i) jx_services_pump();
        jx_services_shutdown(0);
        EXPECT_FALSE(exists(telemetry_dir())) << marker;
    }
    EXPECT_EQ(site.count(), 0u);
}

TEST_F(services, a_key_that_is_not_64_characters_starts_no_uploader)
{
    std::string short_key = KEY.substr(1);
    JxBuildInfo b = build(url.c_str(), short_key.c_str());
    jx_services_start(b.api_key, &b);
    EXPECT_EQ(telemetry_enabled(jx_services()->telemetry), 0u);
    EXPECT_EQ(jx_services()->crash, nullptr);
    EXPECT_EQ(jx_services()->report, nullptr);
}

} // namespace
