// Costs of the calls that sit on hot paths: the clock read by barrier spins, the address wait
// when the value already moved on, a wake with nobody waiting, an uncontended lock, and one
// entity hand-out (which zeroes the whole slot).
#include "os/os_thread.h"
#include "os/os_time.h"

#include <benchmark/benchmark.h>

static void now_ns(benchmark::State &state)
{
    os_time_init();
    for (auto _ : state) benchmark::DoNotOptimize(os_now_ns());
}
BENCHMARK(now_ns);

static void wait_address_already_changed(benchmark::State &state)
{
    u32 word = 1;
    for (auto _ : state) benchmark::DoNotOptimize(os_wait_address(&word, 0, 1000));
}
BENCHMARK(wait_address_already_changed);

static void wake_address_without_waiters(benchmark::State &state)
{
    u32 word = 0;
    for (auto _ : state) os_wake_address(&word);
}
BENCHMARK(wake_address_without_waiters);

static void mutex_lock_unlock(benchmark::State &state)
{
    OsMutex *m = os_mutex_create();
    for (auto _ : state) {
        os_mutex_lock(m);
        os_mutex_unlock(m);
    }
    os_mutex_destroy(m);
}
BENCHMARK(mutex_lock_unlock);

static void entity_alloc_return(benchmark::State &state)
{
    for (auto _ : state) {
        OsEntity *e = os_entity_alloc(OS_ENTITY_ASYNC_READ);
        benchmark::DoNotOptimize(e);
        os_entity_return(e);
    }
}
BENCHMARK(entity_alloc_return);
