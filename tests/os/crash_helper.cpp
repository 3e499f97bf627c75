// A program that crashes on demand, for the crash capture checks: crash_helper <case> [library].
// Before crashing it prints the native ids of the threads involved ("name 0x<id>") on
// standard output. The crashing functions have C names so that symbol tools name them plainly.
#include "lib/multicore_runtime.h"
#include "lib/thread_context.h"
#include "os/os_crash.h"
#include "os/os_init.h"
#include "os/os_log.h"
#include "os/os_thread.h"
#include "os/os_time.h"

#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static volatile uintptr_t g_bad_address = 0x10;
static void (*volatile g_null_function)(void) = nullptr;
// Unsigned: a lane that spins for seconds wraps it, which must not count as a fault.
static volatile unsigned g_sink = 0;
static volatile int g_forever = 1;
static volatile int g_zero = 0;

static const char HEADER[] = "app_kind 3\ngame_title crash helper";

static void print_thread(const char *name, u64 tid)
{
    printf("%s 0x%llx\n", name, (unsigned long long)tid);
    fflush(stdout);
}

extern "C" __attribute__((noinline)) void crash_write_0x10(void)
{
    *(volatile int *)g_bad_address = 1;
    g_sink = g_sink + 1;
}

extern "C" __attribute__((noinline)) void crash_null_call(void)
{
    g_null_function();
    g_sink = g_sink + 1;
}

extern "C" __attribute__((noinline)) void crash_assert(void)
{
    JX_ASSERT(g_zero == 1);
    g_sink = g_sink + 1;
}

extern "C" __attribute__((noinline)) void crash_abort(void)
{
    abort();
}

extern "C" __attribute__((noinline)) int crash_recurse(int depth)
{
    volatile char pad[512];
    pad[depth % 512] = (char)depth;
    int below = g_forever ? crash_recurse(depth + 1) : 0;
    return below + pad[depth % 512];
}

// --- two threads faulting together ---------------------------------------------------------

static u32 g_ready = 0;
static u32 g_go = 0;
static u64 g_thread_ids[2];

// Publishes the thread's id, then waits until the main thread has printed both.
static void wait_for_go(u32 index)
{
    g_thread_ids[index] = os_current_thread_id();
    __atomic_add_fetch(&g_ready, 1, __ATOMIC_ACQ_REL);
    while (!__atomic_load_n(&g_go, __ATOMIC_ACQUIRE)) {
    }
}

extern "C" __attribute__((noinline)) void crash_thread_a(void *)
{
    wait_for_go(0);
    *(volatile int *)g_bad_address = 1;
    g_sink = g_sink + 1;
}

extern "C" __attribute__((noinline)) void crash_thread_b(void *)
{
    wait_for_go(1);
    *(volatile int *)g_bad_address = 2;
    g_sink = g_sink + 1;
}

static void run_two_threads(void)
{
    OsThread *a = os_thread_create(crash_thread_a, nullptr);
    OsThread *b = os_thread_create(crash_thread_b, nullptr);
    if (!a || !b) exit(3);
    while (__atomic_load_n(&g_ready, __ATOMIC_ACQUIRE) < 2) {
    }
    print_thread("thread_a", g_thread_ids[0]);
    print_thread("thread_b", g_thread_ids[1]);
    __atomic_store_n(&g_go, 1u, __ATOMIC_RELEASE);
    os_thread_join(a, 0);
    os_thread_join(b, 0);
}

// --- a stuck lane ------------------------------------------------------------------------

static u32 g_lane_spinning = 0;
static u32 g_block_capture = 0;
static Barrier g_barrier;
static ThreadContext g_lane_contexts[2];

extern "C" __attribute__((noinline)) void stuck_lane_spin(void)
{
    __atomic_store_n(&g_lane_spinning, 1u, __ATOMIC_RELEASE);
    while (g_forever) g_sink = g_sink + 1;
}

static void stuck_lane(void *)
{
    tctx_bind(&g_lane_contexts[1]);
    if (g_block_capture) {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGRTMIN + OS_CRASH_CAPTURE_SIGNAL_OFFSET);
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
    }
    stuck_lane_spin();
}

// Lane 0 waits at the all-lane barrier for lane 1, which never comes: after a second the lane
// watchdog reports it and, with its abort setting, ends the process with a crash record.
extern "C" __attribute__((noinline)) void run_watchdog(u32 block_capture)
{
    g_block_capture = block_capture;
    unsetenv("JX_WATCHDOG_S");
    lane_watchdog_configure(1, 1);
    lane_watchdog_set_clock(nullptr, 100000);
    tctx_create(&g_lane_contexts[0], 0, 2, &g_barrier, nullptr, JX_KB(256), JX_KB(64));
    tctx_create(&g_lane_contexts[1], 1, 2, &g_barrier, nullptr, JX_KB(256), JX_KB(64));
    tctx_bind(&g_lane_contexts[0]);
    OsThread *lane = os_thread_create(stuck_lane, nullptr);
    if (!lane) exit(3);
    while (!__atomic_load_n(&g_lane_spinning, __ATOMIC_ACQUIRE)) os_sleep_us(1000);
    print_thread("lane", lane_native_thread_id(1));
    lane_sync(&g_lane_contexts[0]);
    g_sink = g_sink + 1;
}

// Crashes inside a library that has no symbol for the faulting function.
static void run_nosym(const char *library)
{
    void *lib = library ? dlopen(library, RTLD_NOW) : nullptr;
    void (*entry)(void) = lib ? (void (*)(void))dlsym(lib, "nosym_entry") : nullptr;
    if (!entry) exit(3);
    entry();
}

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: crash_helper <case>\n");
        return 2;
    }
    const char *c = argv[1];
    if (strcmp(c, "unarmed") == 0) {
        // Handlers without a crash store: only the report.
        os_crash_handlers_install();
        crash_write_0x10();
        return 1;
    }
    os_init();
    os_crash_set_header(HEADER, sizeof HEADER - 1);
    JX_LOG_INFO("test", "crash helper: case %", c);
    print_thread("main", os_current_thread_id());
    if (strcmp(c, "write") == 0) crash_write_0x10();
    else if (strcmp(c, "nullcall") == 0) crash_null_call();
    else if (strcmp(c, "trap") == 0) crash_assert();
    else if (strcmp(c, "abort") == 0) crash_abort();
    else if (strcmp(c, "overflow") == 0) g_sink = crash_recurse(0);
    else if (strcmp(c, "twothreads") == 0) run_two_threads();
    else if (strcmp(c, "watchdog") == 0) run_watchdog(0);
    else if (strcmp(c, "watchdog_blocked") == 0) run_watchdog(1);
    else if (strcmp(c, "nosym") == 0) run_nosym(argc > 2 ? argv[2] : nullptr);
    else {
        fprintf(stderr, "crash_helper: unknown case %s\n", c);
        return 2;
    }
    return 1; // no crash happened
}
