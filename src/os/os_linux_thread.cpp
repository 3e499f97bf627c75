// Threads, locks, address waits and the OS entity pool on pthreads and futexes.
#include "os/os_thread.h"

#include "os/os_memory.h"

#include <errno.h>
#include <limits.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

// A thread started here gets at least this much signal stack, so a stack overflow can still
// be reported.
static const u64 SIGNAL_STACK_BYTES = JX_KB(64);
// Largest CPU number os_thread_pin can name (the affinity mask is kept on the stack).
static const u32 PIN_MAX_CPUS = 4096;

// ---- Private types ----------------------------------------------------------------------

struct alignas(OS_ENTITY_SLOT_ALIGN) EntitySlot {
    u8 bytes[OS_ENTITY_SLOT_BYTES];
};

struct OsThread {
    OsEntity entity;
    pthread_t handle;
    OsThreadFunc fn;
    void *arg;
    i32 refs;       // one for the creator's join, one for the running thread
    u32 ended;      // futex word: 1 once fn has returned
    u32 has_handle; // 0 once joined
};

struct OsMutex {
    OsEntity entity;
    pthread_mutex_t mutex;
};

struct OsSemaphore {
    OsEntity entity;
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    i32 count;
};

struct OsCond {
    pthread_cond_t cond;
};

OS_ENTITY_CHECK_FITS(OsThread);
OS_ENTITY_CHECK_FITS(OsMutex);
OS_ENTITY_CHECK_FITS(OsSemaphore);

// ---- Module state -----------------------------------------------------------------------

struct EntityPool {
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    OsEntity *free_head = nullptr;
    u32 high_water = 0; // slots ever handed out
    u32 in_use = 0;
};

struct PinTable {
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    u32 ids[PIN_MAX_CPUS];
    u32 count = 0;
    b32 installed = 0;
};

// Static storage: the pool needs no start-up and never allocates.
static EntitySlot g_slots[OS_ENTITY_COUNT];
static EntityPool g_pool;
static PinTable g_pin;

// ---- Helpers ----------------------------------------------------------------------------

static u64 monotonic_ns(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (u64)ts.tv_sec * 1000000000ull + (u64)ts.tv_nsec;
}

static struct timespec ns_to_timespec(u64 ns)
{
    struct timespec ts;
    ts.tv_sec = (time_t)(ns / 1000000000ull);
    ts.tv_nsec = (long)(ns % 1000000000ull);
    return ts;
}

// Microseconds to nanoseconds, saturating (a time-out of centuries is still "very long").
static u64 us_to_ns(u64 us) { return us > UINT64_MAX / 1000ull ? UINT64_MAX : us * 1000ull; }

// Absolute CLOCK_MONOTONIC deadline timeout_us from now, capped so that time_t cannot wrap.
static struct timespec monotonic_deadline(u64 timeout_us)
{
    const u64 cap_ns = (u64)INT32_MAX * 1000000000ull; // ~68 years
    u64 add = us_to_ns(timeout_us);
    if (add > cap_ns) add = cap_ns;
    return ns_to_timespec(monotonic_ns() + add);
}

static long futex_wait(const u32 *address, u32 expected, const struct timespec *relative)
{
    return syscall(SYS_futex, address, FUTEX_WAIT_PRIVATE, expected, relative, nullptr, 0);
}

static void futex_wake_all(const u32 *address)
{
    syscall(SYS_futex, address, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

static bool entity_in_pool(const OsEntity *e)
{
    u64 p = (u64)e, lo = (u64)&g_slots[0], hi = (u64)&g_slots[OS_ENTITY_COUNT];
    return p >= lo && p < hi && (p - lo) % OS_ENTITY_SLOT_BYTES == 0;
}

// ---- Entity pool ------------------------------------------------------------------------

OsEntity *os_entity_alloc(u32 kind)
{
    JX_ASSERT(kind != OS_ENTITY_FREE);
    pthread_mutex_lock(&g_pool.lock);
    OsEntity *e = g_pool.free_head;
    if (e) {
        g_pool.free_head = e->next_free;
    } else if (g_pool.high_water < OS_ENTITY_COUNT) {
        e = (OsEntity *)&g_slots[g_pool.high_water++];
    }
    if (e) g_pool.in_use++;
    pthread_mutex_unlock(&g_pool.lock);
    if (!e) return nullptr;
    memset((void *)e, 0, OS_ENTITY_SLOT_BYTES);
    e->kind = kind;
    return e;
}

void os_entity_return(OsEntity *entity)
{
    if (!entity) return;
    // A pointer from elsewhere or a second return would corrupt the free list for everyone.
    JX_ASSERT(entity_in_pool(entity) && entity->kind != OS_ENTITY_FREE);
    entity->kind = OS_ENTITY_FREE;
    pthread_mutex_lock(&g_pool.lock);
    entity->next_free = g_pool.free_head;
    g_pool.free_head = entity;
    g_pool.in_use--;
    pthread_mutex_unlock(&g_pool.lock);
}

u32 os_entity_in_use(void)
{
    pthread_mutex_lock(&g_pool.lock);
    u32 n = g_pool.in_use;
    pthread_mutex_unlock(&g_pool.lock);
    return n;
}

u32 os_entity_high_water(void)
{
    pthread_mutex_lock(&g_pool.lock);
    u32 n = g_pool.high_water;
    pthread_mutex_unlock(&g_pool.lock);
    return n;
}

// ---- Threads ----------------------------------------------------------------------------

struct SignalStack {
    void *memory; // null when the thread already had a large enough one
    stack_t previous;
};

// Gives the thread a signal stack of SIGNAL_STACK_BYTES below a guard page, unless it already
// has one that large (sanitizer runtimes install their own).
static void signal_stack_begin(SignalStack *s)
{
    s->memory = nullptr;
    stack_t cur;
    if (sigaltstack(nullptr, &cur) != 0) return;
    if (!(cur.ss_flags & SS_DISABLE) && cur.ss_size >= SIGNAL_STACK_BYTES) return;
    u64 guard = os_page_size();
    u8 *mem = (u8 *)os_mem_reserve(guard + SIGNAL_STACK_BYTES);
    if (!mem) return;
    if (!os_mem_commit(mem + guard, SIGNAL_STACK_BYTES)) {
        os_mem_release(mem);
        return;
    }
    stack_t ss = {};
    ss.ss_sp = mem + guard;
    ss.ss_size = SIGNAL_STACK_BYTES;
    if (sigaltstack(&ss, &s->previous) != 0) {
        os_mem_release(mem);
        return;
    }
    s->memory = mem;
}

static void signal_stack_end(SignalStack *s)
{
    if (!s->memory) return;
    stack_t restore = s->previous;
    restore.ss_flags &= SS_DISABLE;
    sigaltstack(&restore, nullptr);
    os_mem_release(s->memory);
}

static void thread_release(OsThread *t)
{
    if (__atomic_sub_fetch(&t->refs, 1, __ATOMIC_ACQ_REL) == 0) os_entity_return(&t->entity);
}

static void *thread_trampoline(void *p)
{
    OsThread *t = (OsThread *)p;
    SignalStack ss;
    signal_stack_begin(&ss);
    t->fn(t->arg);
    signal_stack_end(&ss);
    __atomic_store_n(&t->ended, 1u, __ATOMIC_RELEASE);
    futex_wake_all(&t->ended);
    thread_release(t);
    return nullptr;
}

OsThread *os_thread_create(OsThreadFunc fn, void *arg)
{
    if (!fn) return nullptr;
    OsThread *t = (OsThread *)os_entity_alloc(OS_ENTITY_THREAD);
    if (!t) return nullptr;
    t->fn = fn;
    t->arg = arg;
    t->refs = 2;
    pthread_t handle;
    if (pthread_create(&handle, nullptr, thread_trampoline, t) != 0) {
        os_entity_return(&t->entity);
        return nullptr;
    }
    t->handle = handle;
    t->has_handle = 1;
    return t;
}

b32 os_thread_join(OsThread *thread, u64 timeout_us)
{
    if (!thread || !thread->has_handle) return 0;
    if (timeout_us == 0) {
        while (__atomic_load_n(&thread->ended, __ATOMIC_ACQUIRE) == 0)
            futex_wait(&thread->ended, 0, nullptr);
    } else if (!os_wait_address(&thread->ended, 0, timeout_us)) {
        return 0;
    }
    // The thread has left its entry function; this waits out its last few instructions.
    pthread_join(thread->handle, nullptr);
    thread->has_handle = 0;
    thread_release(thread);
    return 1;
}

// Longest prefix of name that fits the system's 15 bytes without splitting a UTF-8 sequence.
static u32 thread_name_cut(const char *name)
{
    u32 len = (u32)strnlen(name, 16);
    if (len <= 15) return len;
    u32 n = 15;
    while (n > 0 && ((u8)name[n] & 0xC0) == 0x80) --n;
    return n;
}

void os_thread_set_name(OsThread *thread, const char *name)
{
    if (!thread || !name || !thread->has_handle) return;
    char cut[16];
    u32 n = thread_name_cut(name);
    memcpy(cut, name, n);
    cut[n] = 0;
    pthread_setname_np(thread->handle, cut);
}

void os_thread_set_priority(i32 level)
{
    // "Normal" is the niceness the process started with; threads inherit it.
    static const int normal = getpriority(PRIO_PROCESS, 0);
    int nice = level == 1 ? normal - 1 : normal;
    if (nice < -20) nice = -20;
    setpriority(PRIO_PROCESS, (id_t)os_current_thread_id(), nice);
}

void os_thread_pin_set_cpu_table(const u32 *cpu_set_ids, u32 count)
{
    if (!cpu_set_ids) count = 0;
    if (count > PIN_MAX_CPUS) count = PIN_MAX_CPUS;
    pthread_mutex_lock(&g_pin.lock);
    if (count) memcpy(g_pin.ids, cpu_set_ids, count * sizeof(u32));
    g_pin.count = count;
    g_pin.installed = cpu_set_ids != nullptr;
    pthread_mutex_unlock(&g_pin.lock);
}

b32 os_thread_pin(const u32 *processor_indexes, u32 count, u32 own_index)
{
    // The preferred processor has no Linux form: the scheduler already keeps a thread on the
    // CPU it last ran on. Power throttling has no per-thread switch either.
    (void)own_index;
    if (!processor_indexes) count = 0;
    u64 mask[PIN_MAX_CPUS / 64] = {};
    u32 picked = 0;
    pthread_mutex_lock(&g_pin.lock);
    for (u32 i = 0; i < count; ++i) {
        u32 index = processor_indexes[i];
        u32 id = 0;
        if (g_pin.installed) id = index < g_pin.count ? g_pin.ids[index] : 0;
        else id = index < PIN_MAX_CPUS ? index + 1 : 0;
        if (id == 0 || id > PIN_MAX_CPUS) continue;
        u32 cpu = id - 1;
        mask[cpu / 64] |= 1ull << (cpu % 64);
        picked++;
    }
    pthread_mutex_unlock(&g_pin.lock);
    if (!picked) return 1;
    return sched_setaffinity(0, sizeof(mask), (cpu_set_t *)mask) == 0;
}

// Parses the unsigned decimal at *p, moving p past it. False when there is none or it
// overflows.
static bool parse_u64(const char **p, const char *end, u64 *out)
{
    const char *s = *p;
    u64 v = 0;
    if (s >= end || *s < '0' || *s > '9') return false;
    while (s < end && *s >= '0' && *s <= '9') {
        u64 d = (u64)(*s - '0');
        if (v > (UINT64_MAX - d) / 10) return false;
        v = v * 10 + d;
        ++s;
    }
    *p = s;
    *out = v;
    return true;
}

static u64 ticks_to_ns(u64 ticks, u64 hz)
{
    return (ticks / hz) * 1000000000ull + (ticks % hz) * 1000000000ull / hz;
}

b32 os_thread_cpu_times(u32 thread_id, u64 *user_ns, u64 *kernel_ns)
{
    if (user_ns) *user_ns = 0;
    if (kernel_ns) *kernel_ns = 0;
    if (thread_id == 0 || thread_id > INT32_MAX) return 0;
    char path[64];
    snprintf(path, sizeof(path), "/proc/self/task/%u/stat", thread_id);
    FILE *f = fopen(path, "re");
    if (!f) return 0;
    char line[1024];
    size_t n = fread(line, 1, sizeof(line) - 1, f);
    fclose(f);
    line[n] = 0;
    // "tid (comm) state ppid ...": the name may hold spaces and parentheses, so the fields
    // start after the last ')'. utime and stime are fields 14 and 15, the 12th and 13th after.
    const char *end = line + n;
    const char *p = nullptr;
    for (const char *s = line; s < end; ++s)
        if (*s == ')') p = s + 1;
    if (!p) return 0;
    u64 values[2] = {0, 0};
    for (u32 field = 3; field <= 15; ++field) {
        if (p >= end || *p != ' ') return 0;
        ++p;
        if (field < 14) {
            while (p < end && *p != ' ') ++p;
        } else if (!parse_u64(&p, end, &values[field - 14])) {
            return 0;
        }
    }
    long hz = sysconf(_SC_CLK_TCK);
    if (hz <= 0) return 0;
    if (user_ns) *user_ns = ticks_to_ns(values[0], (u64)hz);
    if (kernel_ns) *kernel_ns = ticks_to_ns(values[1], (u64)hz);
    return 1;
}

u32 os_current_thread_id(void) { return (u32)syscall(SYS_gettid); }

u32 os_current_process_id(void) { return (u32)getpid(); }

// ---- Mutexes, condition variables, semaphores --------------------------------------------

OsMutex *os_mutex_create(void)
{
    OsMutex *m = (OsMutex *)os_entity_alloc(OS_ENTITY_MUTEX);
    if (!m) return nullptr;
    pthread_mutex_init(&m->mutex, nullptr);
    return m;
}

void os_mutex_lock(OsMutex *mutex)
{
    if (mutex) pthread_mutex_lock(&mutex->mutex);
}

void os_mutex_unlock(OsMutex *mutex)
{
    if (mutex) pthread_mutex_unlock(&mutex->mutex);
}

void os_mutex_destroy(OsMutex *mutex)
{
    if (!mutex) return;
    pthread_mutex_destroy(&mutex->mutex);
    os_entity_return(&mutex->entity);
}

static void cond_init_monotonic(pthread_cond_t *cond)
{
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(cond, &attr);
    pthread_condattr_destroy(&attr);
}

OsCond *os_cond_create(void)
{
    OsCond *c = (OsCond *)os_mem_alloc(sizeof(OsCond));
    if (!c) return nullptr;
    cond_init_monotonic(&c->cond);
    return c;
}

void os_cond_destroy(OsCond *cond)
{
    if (!cond) return;
    pthread_cond_destroy(&cond->cond);
    os_mem_release(cond);
}

void os_cond_broadcast(OsCond *cond)
{
    if (cond) pthread_cond_broadcast(&cond->cond);
}

b32 os_cond_wait(OsCond *cond, OsMutex *mutex, u64 timeout_us)
{
    if (!cond || !mutex) return 0;
    if (timeout_us == 0) return pthread_cond_wait(&cond->cond, &mutex->mutex) == 0;
    struct timespec deadline = monotonic_deadline(timeout_us);
    return pthread_cond_timedwait(&cond->cond, &mutex->mutex, &deadline) == 0;
}

OsSemaphore *os_semaphore_create(i32 initial_count)
{
    OsSemaphore *s = (OsSemaphore *)os_entity_alloc(OS_ENTITY_SEMAPHORE);
    if (!s) return nullptr;
    pthread_mutex_init(&s->mutex, nullptr);
    cond_init_monotonic(&s->cond);
    s->count = initial_count;
    return s;
}

void os_semaphore_destroy(OsSemaphore *semaphore)
{
    if (!semaphore) return;
    pthread_cond_destroy(&semaphore->cond);
    pthread_mutex_destroy(&semaphore->mutex);
    os_entity_return(&semaphore->entity);
}

void os_semaphore_signal(OsSemaphore *semaphore)
{
    if (!semaphore) return;
    pthread_mutex_lock(&semaphore->mutex);
    if (semaphore->count < INT32_MAX) semaphore->count++;
    // Signalled under the lock: a woken waiter may destroy the semaphore as soon as it runs.
    pthread_cond_signal(&semaphore->cond);
    pthread_mutex_unlock(&semaphore->mutex);
}

void os_semaphore_wait(OsSemaphore *semaphore)
{
    if (!semaphore) return;
    pthread_mutex_lock(&semaphore->mutex);
    while (semaphore->count <= 0) pthread_cond_wait(&semaphore->cond, &semaphore->mutex);
    semaphore->count--;
    pthread_mutex_unlock(&semaphore->mutex);
}

// ---- Address waits ----------------------------------------------------------------------

b32 os_wait_address(const u32 *address, u32 expected, u64 timeout_us)
{
    if (!address) return 0;
    if (__atomic_load_n(address, __ATOMIC_ACQUIRE) != expected) return 1; // no clock read
    // The raw monotonic clock, not os_now_ns: that one reads 0 until os_init.
    u64 start = monotonic_ns();
    u64 limit = us_to_ns(timeout_us);
    while (__atomic_load_n(address, __ATOMIC_ACQUIRE) == expected) {
        u64 now = monotonic_ns();
        u64 elapsed = now > start ? now - start : 0;
        if (limit <= elapsed) return 0;
        struct timespec rel = ns_to_timespec(limit - elapsed);
        futex_wait(address, expected, &rel);
    }
    return 1;
}

void os_wake_address(const u32 *address)
{
    if (address) futex_wake_all(address);
}
