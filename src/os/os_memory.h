// os_memory.h: virtual memory. Reservations of address space that arenas and heaps commit
// page by page as they grow. All memory handed out is read-write and zero-filled.
// Failures log one ERROR line (category "os") and return null or 0; nothing retries or aborts.
#pragma once

#include "lib/base.h"

// Reserves size bytes of address space (inaccessible until committed). Null on failure.
void *os_mem_reserve(u64 size);
// Commits [addr, addr+size) inside a reservation, read-write. Committing pages that are
// already committed keeps their contents. 1 on success, 0 on failure.
u32 os_mem_commit(void *addr, u64 size);
// Reserves and commits size bytes at once. Null on failure.
void *os_mem_alloc(u64 size);
// Releases the whole reservation that starts at base; the size is accepted and ignored.
// A null base does nothing.
void os_mem_release(void *base, u64 size = 0);
// Returns the committed pages that lie wholly inside [addr, addr+size) to the system; they are
// inaccessible until committed again, and then read as zero. 1 on success, 0 on failure.
u32 os_mem_decommit(void *addr, u64 size);
// The system page size in bytes.
u32 os_page_size(void);
