// A typical log line through the "%" formatter and through snprintf.
#include "lib/fmt.h"

#include <benchmark/benchmark.h>

#include <stdio.h>

// Both benchmarks take their arguments from here, so they format the same values: a string, a
// 64-bit size, a double, and an unsigned and a signed 32-bit integer.
struct LogLine {
    const char *path = "weather/audio/rain_heavy.wav";
    u64 size = 1536;
    f64 ms = 3.14159;
    u32 frame = 48213;
    i32 err = -22;
};

static void fmt_log_line(benchmark::State &state)
{
    char buf[256];
    LogLine l;
    for (auto _ : state) {
        u64 n = fmt_buf(buf, sizeof buf, "asset: loaded '%' (% bytes) in % ms, frame %, error %", l.path, l.size, l.ms,
                        l.frame, l.err);
        // The result and the buffer are marked as used and memory as touched, so the compiler
        // cannot drop the formatting as dead work.
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(buf);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(fmt_log_line);

static void snprintf_log_line(benchmark::State &state)
{
    char buf[256];
    LogLine l;
    for (auto _ : state) {
        // The cast makes the argument match %llu whichever 64-bit type u64 is. The %.2f rounds the
        // time to 3.14.
        int n = snprintf(buf, sizeof buf, "asset: loaded '%s' (%llu bytes) in %.2f ms, frame %u, error %d", l.path,
                         (unsigned long long)l.size, l.ms, l.frame, l.err);
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(buf);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(snprintf_log_line);
