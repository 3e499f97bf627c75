// CPU topology from fake sysfs trees, and the live probe against the process's affinity.
#include "os/os_init.h"

#include "lib/memory.h"
#include "os/os_file.h"
#include "support/arena_fixture.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>

#include <string>
#include <vector>

namespace {

// One CPU of a fake machine.
struct FakeCpu {
    // Written to physical_package_id.
    u32 package;
    std::string core_cpus;  // core_cpus_list
    std::string llc_cpus;   // shared_cpu_list of the last-level cache ("" = no cache info)
    u32 llc_level;
    u32 capacity;           // cpu_capacity; 0 = no file
};

// Builds a small /proc and /sys tree in a temporary folder, which the probe reads through its root
// setting. Files that are not written stand for a kernel that does not offer them.
struct FakeMachine {
    TempFolder dir;
    std::string root() const { return dir.path(); }

    void cpuinfo(const std::string &model_name_line)
    {
        os_make_directory((dir / "proc").c_str());
        // The first processor's block names the brand; later blocks repeat it.
        std::string block = "vendor_id\t: Fake\n" + model_name_line + "\nflags\t\t: fpu\n\n";
        write_text_file(dir / "proc/cpuinfo", "processor\t: 0\n" + block + "processor\t: 1\n" + block);
    }

    void cpu(u32 n, const FakeCpu &c)
    {
        std::string base = dir / ("sys/devices/system/cpu/cpu" + std::to_string(n));
        os_make_directory((base + "/topology").c_str());
        write_text_file(base + "/topology/physical_package_id", std::to_string(c.package) + "\n");
        write_text_file(base + "/topology/core_cpus_list", c.core_cpus + "\n");
        // L1 instruction and data caches are private to the core.
        const char *l1[2] = {"Instruction", "Data"};
        // These are never the last-level cache when index3 exists, so a probe that picked the
        // first cache it found would give one domain per core.
        for (u32 i = 0; i < 2; ++i) {
            std::string idx = base + "/cache/index" + std::to_string(i);
            os_make_directory(idx.c_str());
            write_text_file(idx + "/type", std::string(l1[i]) + "\n");
            write_text_file(idx + "/level", "1\n");
            write_text_file(idx + "/shared_cpu_list", c.core_cpus + "\n");
        }
        // The folder is named index3 whatever the level. The level file carries the real one, so a
        // level 2 cache can be the last.
        if (!c.llc_cpus.empty()) {
            std::string idx = base + "/cache/index3";
            os_make_directory(idx.c_str());
            write_text_file(idx + "/type", "Unified\n");
            write_text_file(idx + "/level", std::to_string(c.llc_level) + "\n");
            write_text_file(idx + "/shared_cpu_list", c.llc_cpus + "\n");
        }
        // Without this file the CPU shows no capacity, and classes have to come from elsewhere,
        // such as the lists hybrid() writes.
        if (c.capacity) write_text_file(base + "/cpu_capacity", std::to_string(c.capacity) + "\n");
    }

    // Mimics the two device folders that Linux shows on hybrid x86 parts, each listing the CPUs of
    // one core type.
    void hybrid(const std::string &core_list, const std::string &atom_list)
    {
        os_make_directory((dir / "sys/devices/cpu_core").c_str());
        os_make_directory((dir / "sys/devices/cpu_atom").c_str());
        write_text_file(dir / "sys/devices/cpu_core/cpus", core_list + "\n");
        write_text_file(dir / "sys/devices/cpu_atom/cpus", atom_list + "\n");
    }
};

struct ProbeResult {
    OsCpuTopology t{};
    std::string line;
};

// Probes a fake tree as if the process were allowed only the given CPUs. The description borrows
// root and cpus, which both outlive the call.
ProbeResult probe(const std::string &root, std::vector<u32> cpus, Arena *arena)
{
    ProbeResult r;
    OsCpuProbeDesc desc{};
    desc.root = root.c_str();
    desc.cpus = cpus.data();
    desc.cpu_count = (u32)cpus.size();
    os_cpu_topology_probe(&desc, arena, &r.t);
    char buf[256];
    u32 n = os_cpu_topology_describe(&r.t, buf, sizeof buf);
    // n counts the characters without the terminator.
    r.line.assign(buf, n);
    return r;
}

std::vector<u32> range(u32 n)
{
    std::vector<u32> v;
    for (u32 i = 0; i < n; ++i) v.push_back(i);
    return v;
}

struct topology : ArenaFixture {};

} // namespace

// 4 cores with two threads each, numbered the usual way: CPUs 0-3 first threads, 4-7 siblings.
TEST_F(topology, smt_machine_sorts_siblings_under_their_core)
{
    // CPU 5, for example, lists "1,5" as its core and shares one L3 with all the others.
    FakeMachine m;
    m.cpuinfo("model name\t:   Fake Core 3000 @ 3.0GHz  ");
    for (u32 i = 0; i < 8; ++i)
        m.cpu(i, {0, std::to_string(i % 4) + "," + std::to_string(i % 4 + 4), "0-7", 3, 0});
    ProbeResult r = probe(m.root(), range(8), arena);
    EXPECT_EQ(r.line, "cpu: Fake Core 3000 @ 3.0GHz, 4 class-0 cores, 8 logical, 1 cache domain");
    ASSERT_EQ(r.t.logical_count, 8u);
    EXPECT_EQ(r.t.physical_core_count, 4u);
    EXPECT_EQ(r.t.classes_known, 1u);
    // Processors are sorted by core, not by CPU number, so the siblings 0 and 4 come first.
    const u32 cpu_order[8] = {0, 4, 1, 5, 2, 6, 3, 7};
    for (u32 i = 0; i < 8; ++i) {
        const OsLogicalProcessor &p = r.t.processors[i];
        EXPECT_EQ(p.logical_index, cpu_order[i]) << i;
        // The id is the CPU number plus one, so CPU 0 gets 1 and no real CPU has id 0.
        EXPECT_EQ(p.cpu_set_id, cpu_order[i] + 1) << i;
        // Position 5 is CPU 6: core 5 / 2 = 2, sibling 5 % 2 = 1.
        EXPECT_EQ(p.core_index, i / 2) << i;
        EXPECT_EQ(p.sibling_index, i % 2) << i;
        EXPECT_EQ(p.cache_domain, 0u) << i;
        EXPECT_EQ(p.core_class, 0u) << i;
    }
}

// The affinity mask decides which processors exist for the process.
TEST_F(topology, restricted_affinity_keeps_only_allowed_cpus)
{
    // One tree serves all cases; only the allowed list differs. {0, 4} are two threads of one
    // core, while {5} is a second thread whose first is not allowed and must still count as a
    // core.
    FakeMachine m;
    m.cpuinfo("model name\t: Fake");
    for (u32 i = 0; i < 8; ++i)
        m.cpu(i, {0, std::to_string(i % 4) + "," + std::to_string(i % 4 + 4), "0-7", 3, 0});
    struct Case {
        std::vector<u32> cpus;
        const char *line;
    } cases[] = {
        {{0, 1, 2, 3}, "cpu: Fake, 4 class-0 cores, 4 logical, 1 cache domain"},
        {{0, 4}, "cpu: Fake, 1 class-0 core, 2 logical, 1 cache domain"},
        {{5}, "cpu: Fake, 1 class-0 core, 1 logical, 1 cache domain"},
    };
    for (const Case &c : cases) EXPECT_EQ(probe(m.root(), c.cpus, arena).line, c.line);
}

// 8 fast cores with two threads and 16 efficient cores behind one shared L3. A class change
// opens a new cache domain, so the two classes are two domains even with one L3.
TEST_F(topology, hybrid_part_gives_two_classes)
{
    FakeMachine m;
    m.cpuinfo("model name\t: Fake Hybrid");
    // Clearing and setting the lowest bit gives the pair: CPU 5 lists "4-5".
    for (u32 i = 0; i < 16; ++i) m.cpu(i, {0, std::to_string(i & ~1u) + "-" + std::to_string(i | 1u), "0-31", 3, 0});
    for (u32 i = 16; i < 32; ++i) m.cpu(i, {0, std::to_string(i), "0-31", 3, 0});
    // No capacities were written, so these lists are what separates the classes.
    m.hybrid("0-15", "16-31");
    ProbeResult r = probe(m.root(), range(32), arena);
    EXPECT_EQ(r.line, "cpu: Fake Hybrid, 8 class-0 cores + 16 class-1 cores, 32 logical, 2 cache domains");
    EXPECT_EQ(r.t.core_class_count, 2u);
    EXPECT_EQ(r.t.processors[0].core_class, 0u);
    EXPECT_EQ(r.t.processors[31].core_class, 1u);
    // Eight fast cores with two threads fill positions 0 to 15.
    EXPECT_EQ(r.t.processors[16].logical_index, 16u); // efficient cores after all fast threads
}

// Big and little clusters told apart by cpu_capacity, each cluster behind its own L2.
TEST_F(topology, capacity_classes_and_cache_domains)
{
    FakeMachine m;
    // With no model name line, the description falls back to "unknown".
    m.cpuinfo("Hardware\t: no model name here");
    // The little cluster has the lower CPU numbers on purpose, so the result shows sorting by
    // capacity and not by number.
    for (u32 i = 0; i < 4; ++i) m.cpu(i, {0, std::to_string(i), "0-3", 2, 512});
    for (u32 i = 4; i < 8; ++i) m.cpu(i, {0, std::to_string(i), "4-7", 2, 1024});
    ProbeResult r = probe(m.root(), range(8), arena);
    EXPECT_EQ(r.line, "cpu: unknown, 4 class-0 cores + 4 class-1 cores, 8 logical, 2 cache domains");
    EXPECT_EQ(r.t.processors[0].logical_index, 4u); // the big cluster is class 0
    EXPECT_EQ(r.t.processors[0].cache_domain, 0u);
    // Position 4 is the first little CPU, since the four big ones come before it.
    EXPECT_EQ(r.t.processors[4].cache_domain, 1u);
}

TEST_F(topology, two_packages_are_two_cache_domains)
{
    FakeMachine m;
    m.cpuinfo("model name\t: Fake Server");
    // i / 2 puts CPUs 0 and 1 in package 0, and 2 and 3 in package 1, each pair with its own L3.
    for (u32 i = 0; i < 4; ++i) m.cpu(i, {i / 2, std::to_string(i), i < 2 ? "0-1" : "2-3", 3, 0});
    EXPECT_EQ(probe(m.root(), range(4), arena).line,
              "cpu: Fake Server, 4 class-0 cores, 4 logical, 2 cache domains");
}

TEST_F(topology, without_sysfs_every_cpu_is_a_core)
{
    FakeMachine m; // an empty tree
    // The gaps in the list check that CPU numbers are kept: position 2 is CPU 5 with id 6, not CPU
    // 2.
    ProbeResult r = probe(m.root(), {0, 2, 5}, arena);
    EXPECT_EQ(r.line, "cpu: unknown, 3 cores (classes unknown), 3 logical, 1 cache domain");
    EXPECT_EQ(r.t.classes_known, 0u);
    EXPECT_EQ(r.t.processors[2].logical_index, 5u);
    EXPECT_EQ(r.t.processors[2].cpu_set_id, 6u);
}

TEST_F(topology, brand_string_is_trimmed_and_cut)
{
    FakeMachine m;
    m.cpu(0, {0, "0", "0", 3, 0});
    // Longer than the name can hold: 63 bytes are kept. In the case with 62 letters, the two-byte
    // character would end at byte 64, so the cut moves back to 62.
    std::string long_name(80, 'n');
    struct Case {
        std::string line;
        std::string name;
    } cases[] = {
        {"model name\t:  \t Spaced Name \t ", "Spaced Name"},
        {"model name\t: " + long_name, std::string(63, 'n')},
        {"model name\t: " + std::string(62, 'a') + "\xc3\xa9" + "zz", std::string(62, 'a')}, // no half character
        {"model name\t:", ""},
    };
    for (const Case &c : cases) {
        // Replaces the file from the case before; the CPU written above stays.
        m.cpuinfo(c.line);
        EXPECT_EQ(std::string(probe(m.root(), {0}, arena).t.name), c.name);
    }
}

TEST(topology_build, many_efficiencies_share_the_last_class)
{
    std::vector<OsCpuRawProcessor> raw;
    // The third value falls from 1000 to 100, so the ten processors have ten different strengths,
    // strongest first.
    for (u32 i = 0; i < 10; ++i) raw.push_back({i, 0, 1000 - i * 100, i, i + 1});
    std::vector<OsLogicalProcessor> out(raw.size());
    OsCpuTopology t{};
    os_cpu_topology_build(&t, raw.data(), (u32)raw.size(), 1, out.data());
    EXPECT_EQ(t.core_class_count, 8u);
    for (u32 c = 0; c < 7; ++c) EXPECT_EQ(t.cores_per_class[c], 1u) << c;
    // Classes 0 to 6 take one core each, and the three weakest, with 300, 200 and 100, share class
    // 7.
    EXPECT_EQ(t.cores_per_class[7], 3u);
    EXPECT_EQ(out[9].core_class, 7u);
    // Every class change opens a new core and cache domain.
    EXPECT_EQ(t.physical_core_count, 10u);
    // Only seven class changes occur, so there are eight domains although there are ten cores.
    EXPECT_EQ(t.cache_domain_count, 8u);
}

TEST(topology_build, empty_and_quota_lines)
{
    OsCpuTopology t{};
    // A count of 0 must work with null arrays and leave the totals at 0.
    os_cpu_topology_build(&t, nullptr, 0, 1, nullptr);
    EXPECT_EQ(t.logical_count, 0u);
    EXPECT_EQ(t.physical_core_count, 0u);
    // The fields are filled by hand to test the description alone, without a probe.
    t.cpu_quota = 2;
    t.physical_core_count = 1;
    t.logical_count = 1;
    t.cache_domain_count = 1;
    t.classes_known = 0;
    char buf[256];
    os_cpu_topology_describe(&t, buf, sizeof buf);
    EXPECT_STREQ(buf, "cpu: unknown, 1 cores (classes unknown), 1 logical, 1 cache domain, cgroup quota 2 cpus");
    char small[10];
    // Ten bytes hold nine characters and the terminator. The return value is what was written, not
    // the full length of the line.
    EXPECT_EQ(os_cpu_topology_describe(&t, small, sizeof small), 9u);
    EXPECT_STREQ(small, "cpu: unkn");
}

// The live system: as many processors as the affinity mask allows (taskset shapes it; the
// CTest entry under "taskset -c 0-1" also names the count it expects).
TEST_F(topology, live_probe_follows_the_affinity_mask)
{
    cpu_set_t set;
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    OsCpuTopology t{};
    // A null description probes the real machine, with the process's own affinity mask.
    os_cpu_topology_probe(nullptr, arena, &t);
    EXPECT_EQ(t.logical_count, (u32)CPU_COUNT(&set));
    // Unset in an ordinary run, and then only the mask is compared.
    const char *expect = getenv("JX_EXPECT_LOGICAL");
    if (expect) {
        EXPECT_EQ(t.logical_count, (u32)atoi(expect));
    }
    for (u32 i = 0; i < t.logical_count; ++i)
        EXPECT_TRUE(CPU_ISSET(t.processors[i].logical_index, &set)) << i;
    char line[256];
    os_cpu_topology_describe(&t, line, sizeof line);
    // The leading comma and space make the number match whole; otherwise a count of 2 would also
    // be found in "12 logical".
    EXPECT_NE(std::string(line).find(", " + std::to_string(t.logical_count) + " logical"), std::string::npos) << line;
}
