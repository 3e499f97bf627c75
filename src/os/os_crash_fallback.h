// os_crash_fallback.h: the crash capture's entry point for a process that must end now with
// a record of one thread (the lane watchdog's verdict on a stuck lane).
//
// Until crash capture is part of the build, a weak stand-in (os_crash_fallback.cpp) logs one
// ERROR line and aborts; the real capture's definition replaces it at link time.
#pragma once

#include "lib/base.h"

// Writes a crash record showing the thread with the given native id (the calling thread's own
// when 0) and aborts the process.
[[noreturn]] void os_crash_dump_and_abort(u64 thread_id);
