// threads.h: the library's names for the OS layer's threads and locks. Each call forwards to
// os_thread.h unchanged; see there for time-outs, null handling and failure results.
#pragma once

#include "os/os_thread.h"

// A mutex; lock and unlock do nothing for null.
static inline OsMutex *mutex_create(void) { return os_mutex_create(); }
static inline void mutex_lock(OsMutex *m) { os_mutex_lock(m); }
static inline void mutex_unlock(OsMutex *m) { os_mutex_unlock(m); }
static inline void mutex_destroy(OsMutex *m) { os_mutex_destroy(m); }

// A condition variable waited on with a held mutex and a time-out in microseconds
// (0 = forever): 1 when woken, 0 on time-out.
static inline OsCond *condvar_create(void) { return os_cond_create(); }
static inline void condvar_wake_all(OsCond *c) { os_cond_broadcast(c); }
static inline b32 condvar_wait(OsCond *c, OsMutex *m, u64 timeout_us)
{
    return os_cond_wait(c, m, timeout_us);
}

// A counting semaphore with an initial count.
static inline OsSemaphore *semaphore_create(i32 initial_count)
{
    return os_semaphore_create(initial_count);
}
static inline void semaphore_signal(OsSemaphore *s) { os_semaphore_signal(s); }
static inline void semaphore_wait(OsSemaphore *s) { os_semaphore_wait(s); }

// Starts fn(arg) on a new thread; sets the calling thread's priority (1 = above normal,
// else normal); names a thread (UTF-8).
static inline OsThread *thread_create(OsThreadFunc fn, void *arg)
{
    return os_thread_create(fn, arg);
}
static inline void thread_set_priority(i32 level) { os_thread_set_priority(level); }
static inline void thread_set_name(OsThread *t, const char *name) { os_thread_set_name(t, name); }
