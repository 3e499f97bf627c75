// os_thread.h: threads, locks, address waits and the OS entity pool.
//
// Threads, mutexes, semaphores, asynchronous reads, HTTP requests and the network's records
// are OS entities: fixed-size slots of one process-wide pool of OS_ENTITY_COUNT slots, handed
// out and taken back under one lock, so the platform layer never allocates for them. A full
// pool makes every create call return null; nothing is logged.
//
// Waits with time-outs report 0 when the time ran out; time-outs are in microseconds and 0
// means "forever" except for os_wait_address, where 0 means "do not wait". Every call that
// takes an entity does nothing (or returns 0) for null.
//
// Linux forms: pthreads, pthread mutexes, condition variables on CLOCK_MONOTONIC, and address
// waits on the futex system call (private to the process).
#pragma once

#include "lib/base.h"

// ---- Entity pool ------------------------------------------------------------------------

enum OsEntityKind : u32 {
    OS_ENTITY_FREE = 0,
    OS_ENTITY_THREAD = 1,
    OS_ENTITY_MUTEX = 2,
    OS_ENTITY_SEMAPHORE = 3,
    OS_ENTITY_ASYNC_READ = 4,
    OS_ENTITY_HTTP_REQUEST = 5,
    OS_ENTITY_TCP_LISTENER = 7,
    OS_ENTITY_TCP_CONNECTION = 8,
    OS_ENTITY_WEBSOCKET = 9,
};

// Slots in the pool, and the size and alignment of one slot. The slot must hold the largest
// kind (the HTTP request record, about 12 KB); every kind checks itself with
// OS_ENTITY_CHECK_FITS so that growing a record past the slot is a compile error.
#define OS_ENTITY_COUNT 1024u
#define OS_ENTITY_SLOT_BYTES (16u * 1024u)
#define OS_ENTITY_SLOT_ALIGN 64u
#define OS_ENTITY_CHECK_FITS(T)                                                              \
    static_assert(sizeof(T) <= OS_ENTITY_SLOT_BYTES && alignof(T) <= OS_ENTITY_SLOT_ALIGN,   \
                  #T " does not fit an OS entity slot")

// The header every entity begins with. A record of a kind puts it as its first member:
//     struct OsHttpRequest { OsEntity entity; ... };   OS_ENTITY_CHECK_FITS(OsHttpRequest);
// The link is only used while the slot is free; the kind word is 0 for a free slot.
struct OsEntity {
    OsEntity *next_free;
    u32 kind;
};

// Takes a slot, zeroes all of it and sets its kind. Null when all OS_ENTITY_COUNT are in use.
OsEntity *os_entity_alloc(u32 kind);
// Gives a slot back (every destroy, join, take and release does it). Null does nothing.
void os_entity_return(OsEntity *entity);
// Slots in use now, and slots ever handed out (the high-water mark, 0..OS_ENTITY_COUNT).
// For leak checks and diagnostics.
u32 os_entity_in_use(void);
u32 os_entity_high_water(void);

// ---- Threads ----------------------------------------------------------------------------

struct OsThread;
typedef void (*OsThreadFunc)(void *arg);

// Starts fn(arg) on a new thread with the default stack size and a 64 KB signal stack for
// stack-overflow handling. Null when the pool is full or the thread cannot be started.
// Every thread must be joined: its entity lives until both the join and the thread's end.
OsThread *os_thread_create(OsThreadFunc fn, void *arg);
// Waits up to timeout_us (0 = forever) for the thread to end. 1 when it ended in time; the
// thread is then gone and must not be used again. 0 on time-out (the thread stays joinable)
// or for null.
b32 os_thread_join(OsThread *thread, u64 timeout_us);
// Names the thread (UTF-8). The system keeps at most 15 bytes: longer names are cut on a
// character boundary. Nothing for a null thread or name.
void os_thread_set_name(OsThread *thread, const char *name);
// The calling thread's priority: 1 = above normal, anything else = normal. Best effort: the
// system may refuse a raise to an unprivileged process, and nothing is reported.
void os_thread_set_priority(i32 level);
// Restricts the calling thread to the listed topology processors (indexes into the CPU
// topology's processor list) and names own_index as its preferred one. 1 when the system took
// every step; 0 when it refused (the thread then runs where the system puts it).
b32 os_thread_pin(const u32 *processor_indexes, u32 count, u32 own_index);
// Installs the CPU-set id of every topology processor, in topology order, for os_thread_pin.
// An id is the Linux CPU number + 1; 0 means "no id" and is skipped. Until a table is
// installed (or after a null table), processor i is CPU i. The table is copied (at most
// 4,096 entries).
void os_thread_pin_set_cpu_table(const u32 *cpu_set_ids, u32 count);
// User and kernel CPU time of a thread of this process, by native id, in nanoseconds.
// 1 on success; 0 when the thread does not exist or its times cannot be read.
b32 os_thread_cpu_times(u32 thread_id, u64 *user_ns, u64 *kernel_ns);
// The calling thread's native id (never 0) and the process id.
u32 os_current_thread_id(void);
u32 os_current_process_id(void);

// ---- Mutexes, condition variables, semaphores --------------------------------------------

struct OsMutex;
struct OsCond;
struct OsSemaphore;

// A non-recursive mutex. Null when the pool is full.
OsMutex *os_mutex_create(void);
void os_mutex_lock(OsMutex *mutex);
void os_mutex_unlock(OsMutex *mutex);
void os_mutex_destroy(OsMutex *mutex);

// A condition variable (not an entity: it lives in its own small OS memory block).
OsCond *os_cond_create(void);
void os_cond_destroy(OsCond *cond);
// Wakes every waiter.
void os_cond_broadcast(OsCond *cond);
// Releases the mutex (which the caller holds), waits for a broadcast or up to timeout_us
// (0 = forever), and takes the mutex again. 1 when woken (callers re-check their condition:
// wakes may be spurious), 0 on time-out or for a null argument.
b32 os_cond_wait(OsCond *cond, OsMutex *mutex, u64 timeout_us);

// A counting semaphore. Null when the pool is full.
OsSemaphore *os_semaphore_create(i32 initial_count);
void os_semaphore_destroy(OsSemaphore *semaphore);
// Adds one to the count and wakes one waiter.
void os_semaphore_signal(OsSemaphore *semaphore);
// Waits, without limit, until the count is above 0, then takes one.
void os_semaphore_wait(OsSemaphore *semaphore);

// ---- Address waits ----------------------------------------------------------------------

// Waits while *address equals expected, for at most timeout_us. 1 as soon as the value
// differs (at once when it already does), 0 on time-out; a time-out of 0 never sleeps.
// Spurious wakes are absorbed. address must be 4-byte aligned.
b32 os_wait_address(const u32 *address, u32 expected, u64 timeout_us);
// Wakes every thread waiting on address. Change the value before waking.
void os_wake_address(const u32 *address);
