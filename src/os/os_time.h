// os_time.h: the monotonic clock in nanoseconds since start, the raw counter behind the
// logger's seconds, the wall clock, and sleeps. None of these calls fails.
#pragma once

#include "lib/base.h"

// Records the start of the clock. os_init calls it first; before that os_now_ns reads 0.
void os_time_init(void);
// Nanoseconds since os_time_init on the monotonic clock; 0 before it.
u64 os_now_ns(void);
// now - earlier when earlier < now, else 1: an elapsed time is never 0 and never negative.
u64 os_elapsed_ns(u64 now, u64 earlier);
// ns * 1e-6, converted as an unsigned count.
f64 os_ns_to_ms(u64 ns);
f64 os_u64_to_f64(u64 v);
// The raw counter: monotonic nanoseconds (a 1 GHz counter).
i64 os_qpc_now(void);
// Nanoseconds per os_qpc_now tick (0 before os_time_init) and the counter value at start.
f64 os_qpc_ns_per_tick(void);
i64 os_qpc_start(void);
// Wall-clock milliseconds since 1970-01-01 00:00 UTC.
u64 os_unix_time_ms(void);
// Sleeps the calling thread for at least us microseconds (0 returns at once).
void os_sleep_us(u64 us);
