// A server's handshake head arriving in 64 KiB receives: each receive searches only its own
// bytes for the empty line that ends the head.
#include "os/os_websocket.h"

#include <benchmark/benchmark.h>

#include <string.h>
#include <vector>

static void ws_head_in_64k_receives(benchmark::State &state)
{
    const u32 total = (u32)state.range(0);
    const u32 step = 64 * 1024;
    std::vector<u8> head(total, 'a');
    memcpy(head.data(), "HTTP/1.1 101 Switching Protocols\r\nX-Pad: ", 42);
    static OsWebSocket ws;
    for (auto _ : state) {
        memset((void *)&ws, 0, sizeof ws);
        u32 done = 0;
        for (u32 n = step; n <= total && !done; n += step) done = os_ws_check_handshake(&ws, head.data(), n);
        benchmark::DoNotOptimize(done);
    }
    state.SetBytesProcessed((i64)state.iterations() * total);
}
BENCHMARK(ws_head_in_64k_receives)->Arg(1 << 20)->Arg(32 << 20)->Unit(benchmark::kMillisecond);
