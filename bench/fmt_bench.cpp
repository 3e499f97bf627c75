// A typical log line through the "%" formatter and through snprintf.
#include "lib/fmt.h"

#include <benchmark/benchmark.h>

#include <stdio.h>

static void fmt_log_line(benchmark::State &state)
{
    char buf[256];
    const char *path = "weather/audio/rain_heavy.wav";
    u64 size = 1536;
    i32 err = -22;
    f64 ms = 3.14159;
    u32 frame = 48213;
    for (auto _ : state) {
        u64 n = fmt_buf(buf, sizeof buf, "asset: loaded '%' (% bytes) in % ms, frame %, error %", path, size, ms,
                        frame, err);
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(buf);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(fmt_log_line);

static void snprintf_log_line(benchmark::State &state)
{
    char buf[256];
    const char *path = "weather/audio/rain_heavy.wav";
    u64 size = 1536;
    i32 err = -22;
    f64 ms = 3.14159;
    u32 frame = 48213;
    for (auto _ : state) {
        int n = snprintf(buf, sizeof buf, "asset: loaded '%s' (%llu bytes) in %.2f ms, frame %u, error %d", path,
                         (unsigned long long)size, ms, frame, err);
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(buf);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(snprintf_log_line);
