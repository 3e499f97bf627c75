// The diagnostics services' per-frame and per-byte costs: redacting and hashing a record,
// recording an event, idle pumps, and one hashing step of a symbol map.
#include "engine/diag/crash_upload.h"
#include "engine/diag/diag_store.h"
#include "engine/diag/report_upload.h"
#include "engine/diag/telemetry.h"
#include "lib/thread_context.h"
#include "os/os_init.h"

#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

// Has static storage because the descriptors below take its c_str() pointer, which stays valid as
// long as the string is unchanged.
static const std::string KEY(64, 'b');

// The platform and a scratch context on the benchmark's thread, and a store in a fresh folder.
static const char *bench_store(void)
{
    // The string doubles as the once-only flag: it is empty until set-up has run, and later calls
    // return at once. Being static, it also keeps the returned pointer valid.
    static std::string root;
    if (!root.empty()) return root.c_str();
    os_init();
    static ThreadContext ctx;
    tctx_create(&ctx, 0, 1, nullptr, nullptr, JX_MB(64), JX_KB(64));
    tctx_bind(&ctx);
    // mkdtemp replaces the six X characters in place, so this must be a writable array and not a
    // pointer to a literal. The store root is a jx folder below the new one.
    char dir[] = "/tmp/diag_bench_XXXXXX";
    root = mkdtemp(dir) ? std::string(dir) + "/jx" : "/tmp/diag_bench/jx";
    return root.c_str();
}

// A 4 MiB record-like text: key lines with paths, a few user folders among them.
static std::vector<char> record_text(void)
{
    std::string line = "module 0x7f0000000000 0x2000 0123456789012345678901234567890123456789 /opt/game/lib/x.so\n"
                       "frame 0x7f0000001234\nexe /home/ann/games/quorvane/game\nlog C:\\Users\\Ann\\AppData x\n";
    std::vector<char> text;
    while (text.size() < JX_MB(4)) text.insert(text.end(), line.begin(), line.end());
    // Whole copies are appended until the size is reached or passed, then the last is cut, perhaps
    // in mid-line, so the text has exactly the stated size.
    text.resize(JX_MB(4));
    return text;
}

static void redact_4mib_record(benchmark::State &state)
{
    std::vector<char> source = record_text(), work(source.size());
    for (auto _ : state) {
        // Redaction rewrites the buffer in place, so each iteration needs a fresh copy; otherwise
        // later passes would run over text already redacted. The copy is timed too, and is part of
        // the reported throughput.
        memcpy(work.data(), source.data(), source.size());
        u32 n = redact_user_paths(work.data(), (u32)work.size());
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed((i64)state.iterations() * (i64)source.size());
}
BENCHMARK(redact_4mib_record)->Unit(benchmark::kMillisecond);

static void sha512_4mib(benchmark::State &state)
{
    std::vector<char> data = record_text();
    char hex[DIAG_SHA512_HEX_CAPACITY];
    for (auto _ : state) {
        sha512_hex(data.data(), data.size(), hex);
        benchmark::DoNotOptimize(hex);
    }
    state.SetBytesProcessed((i64)state.iterations() * (i64)data.size());
}
BENCHMARK(sha512_4mib)->Unit(benchmark::kMillisecond);

// One step of a symbol map's hash: a 4 MiB slice into the running digest.
static void symbol_map_hash_step(benchmark::State &state)
{
    std::vector<char> data = record_text();
    DiagSha512 s = {};
    diag_sha512_begin(&s);
    // The digest is begun once and carried through all iterations, so only the update is timed,
    // not the set-up or the final padding. The text must be at least SYMBOL_HASH_CHUNK bytes long,
    // as that many are read from it.
    for (auto _ : state) diag_sha512_update(&s, data.data(), SYMBOL_HASH_CHUNK);
    char hex[DIAG_SHA512_HEX_CAPACITY];
    diag_sha512_finish(&s, hex);
}
BENCHMARK(symbol_map_hash_step)->Unit(benchmark::kMillisecond);

// With memory_only at 1 the recording benchmark runs without the store on disk; the pump benchmark
// passes 0 so that the store is part of what is pumped.
static Telemetry *active_telemetry(u32 memory_only)
{
    TelemetryDesc d = {};
    d.api_key = KEY.c_str();
    d.enabled = 1;
    d.memory_only = memory_only;
    d.anonymous = 1;
    d.base_url = "https://diag.example";
    d.store_root = bench_store();
    return telemetry_create(&d);
}

static void telemetry_record_64_bytes(benchmark::State &state)
{
    // Called for its side effects, the platform set-up and the bound thread context; the returned
    // path is not used here.
    bench_store();
    Telemetry *t = active_telemetry(1);
    u8 payload[64] = {};
    for (auto _ : state) telemetry_record(t, 9, payload, sizeof payload);
    telemetry_destroy(t);
}
BENCHMARK(telemetry_record_64_bytes);

static void telemetry_idle_pump(benchmark::State &state)
{
    Telemetry *t = active_telemetry(0);
    telemetry_pump(t); // nothing spooled: waits 30 s before looking again
    for (auto _ : state) telemetry_pump(t);
    telemetry_destroy(t);
}
BENCHMARK(telemetry_idle_pump);

static void crash_uploader_idle_pump(benchmark::State &state)
{
    // The uploader gets the same store root as the other benchmarks in this process, since
    // bench_store makes only one folder.
    CrashUploaderDesc d = {"https://diag.example", KEY.c_str(), nullptr, bench_store()};
    CrashUploader *u = crash_report_start(&d);
    crash_report_pump(u); // nothing pending: finished for this run
    for (auto _ : state) benchmark::DoNotOptimize(crash_report_pump(u));
    crash_report_shutdown(u);
}
BENCHMARK(crash_uploader_idle_pump);

static void report_uploader_idle_pump(benchmark::State &state)
{
    ReportUploader *u = report_start("https://diag.example", KEY.c_str(), bench_store());
    // The first pump is left out of the timing, so the loop measures the repeated calls that a
    // game would make on every later frame.
    report_pump(u);
    for (auto _ : state) benchmark::DoNotOptimize(report_pump(u));
    report_shutdown(u);
}
BENCHMARK(report_uploader_idle_pump);

static void symbol_uploader_idle_pump(benchmark::State &state)
{
    // The item and the descriptor pointing at it are locals of this function, so both outlive the
    // uploader, which is shut down before the function returns.
    SymbolUploadItem item = {"/nonexistent/x.map", "m", "engine.map", "map"};
    SymbolUploadDesc d = {"https://diag.example", KEY.c_str(), &item, 1, 0};
    SymbolUploader *s = symbol_upload_start(&d);
    bench_store();
    // The pump returns 0 while there is still work, so this spins until the uploader has finished.
    // The timed calls after it then measure only the finished state.
    while (symbol_upload_pump(s) == 0) {
    }
    for (auto _ : state) benchmark::DoNotOptimize(symbol_upload_pump(s));
    symbol_upload_shutdown(s);
}
BENCHMARK(symbol_uploader_idle_pump);
