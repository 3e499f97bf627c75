// Fixtures of the upload tests: crash records written the way the capture writes them, a store
// on a fresh folder, an in-test HTTPS site and pumping until a service settles.
#pragma once

#include "diag_support.h"

#include "engine/diag/crash_upload.h"
#include "os/os_http.h"
#include "os/os_time.h"
#include "support/api_site.h"

#include <stdio.h>

#include <string>
#include <vector>

// Builds crash-record text in memory, drops it into the store's pending folder and runs a local
// site for uploads to reach. A test fills in a FixtureRecord, gives it to put_record, drives the
// service with pump_done, then checks requests_to and the sent folder. Each UploadTest case has
// its own site_, started in SetUp and stopped in TearDown.
static const std::string UPLOAD_KEY(64, 'c');

struct FixtureModule {
    u64 base, size;
    std::string identity, path;
};

struct FixtureRecord {
    std::string id;
    std::string app_kind = "game_publish";
    std::string app_version = "1.2";
    std::string exe = "/opt/quorvane/game";
    std::string log_file;
    std::vector<u64> frames = {0x401234};
    // Covers 0x400000 up to 0x410000, so the default frame 0x401234 falls inside it, at offset
    // 0x1234.
    std::vector<FixtureModule> modules = {{0x400000, 0x10000, "-", "/opt/quorvane/game"}};
    std::string tail = "a log line\n";
    u32 signal = 11;
    u64 uptime_ms = 5000;

    std::string text() const
    {
        std::string s = "jxcrash 1\nid " + id + "\ntime_ms 1765000000000\nuptime_ms " + std::to_string(uptime_ms) +
                        "\nplatform linux\narch x86_64\npid 1\nexe " + exe + "\nlog_file " + log_file +
                        "\napp_kind " + app_kind + "\napp_version " + app_version +
                        "\nproject_hash 00000000000000aa\nthread 0x1\nlane 0\nsignal " + std::to_string(signal) +
                        "\nsignal_name SIGSEGV\ncode 0\nfault_addr 0x10\n";
        // Holds only the numeric part of a line, at most 45 characters plus the NUL for a module
        // with two 16-digit values. Identity and path are appended as strings, so their length is
        // not limited here.
        char line[64];
        for (u64 f : frames) {
            snprintf(line, sizeof line, "frame 0x%llx\n", (unsigned long long)f);
            s += line;
        }
        for (const FixtureModule &m : modules) {
            snprintf(line, sizeof line, "module 0x%llx 0x%llx ", (unsigned long long)m.base, (unsigned long long)m.size);
            s += line + m.identity + " " + m.path + "\n";
        }
        // The count covers the tail's bytes alone: the default gives "log_tail 11", and the
        // newline before "end" is not counted.
        return s + "log_tail " + std::to_string(tail.size()) + "\n" + tail + "\nend\n";
    }
};

inline std::string sha(const std::string &s)
{
    char hex[DIAG_SHA512_HEX_CAPACITY];
    sha512_hex(s.data(), s.size(), hex);
    return hex;
}

// A fresh 32-hexadecimal-digit id.
inline std::string fixture_id(void)
{
    // The counter makes ids differ within one process; the first is c0ffee00 followed by 23 zeros
    // and a 7.
    static unsigned n = 0;
    char id[40];
    snprintf(id, sizeof id, "%08x%024x", 0xc0ffee00u + n++, 7u);
    return id;
}

class UploadTest : public DiagStoreTest {
protected:
    void SetUp() override
    {
        DiagStoreTest::SetUp();
        net_test_setup();
        // A failed start skips the test body, but TearDown still runs and calls stop.
        ASSERT_TRUE(site_.start());
    }
    void TearDown() override
    {
        site_.stop();
        DiagStoreTest::TearDown();
    }
    std::string pending() const { return root_ + "/crashes/pending"; }
    std::string crash_sent() const { return root_ + "/crashes/sent"; }
    // Writes a record into crashes/pending with the given age in minutes.
    std::string put_record(const FixtureRecord &r, u64 age_minutes = 1)
    {
        std::string p = pending() + "/" + r.id + ".jxcrash";
        put(p, r.text());
        // Set after the write, which would otherwise leave the file with the current time.
        set_mtime_ms(p, os_unix_time_ms() - age_minutes * 60000);
        return p;
    }
    std::vector<std::string> requests_to(const std::string &method)
    {
        std::vector<std::string> out;
        for (const ApiRequest &r : site_.requests())
            if (r.method == method) out.push_back(r.path);
        return out;
    }
    ApiSite site_;
};

// Pump returns 0 while work remains; a result of 0 here means it never reported an end before the
// wait ran out.
template <typename Pump> inline int pump_done(Pump pump, int timeout_ms = TEST_WAIT_MS)
{
    int r = 0;
    pump_until([&] { r = pump(); }, [&] { return r != 0; }, timeout_ms);
    return r;
}
