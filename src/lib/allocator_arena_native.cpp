// Arenas over virtual memory and the Allocator built over an arena.
// Every size check is written as "size > limit - offset" so that a huge request (a length
// read from a file, say) cannot wrap around and hand out memory over live data.
#include "lib/memory.h"

#include "os/os_log.h"
#include "os/os_memory.h"

#include <string.h>

// Header area of a reserved arena: the header rounded up to a whole page, so the data
// starts page-aligned and commits line up with pages.
static u64 arena_header_area(void) { return align_up_pow2(ARENA_HEADER_SIZE, os_page_size()); }

// These getters take void * to fit the function pointers of MemRegistryEntry, so a reader gets the
// arena's current numbers and not those at registration.
static u64 arena_get_reserved(void *object) { return ((Arena *)object)->reserved; }
static u64 arena_get_committed(void *object) { return ((Arena *)object)->committed; }
static u64 arena_get_position(void *object) { return ((Arena *)object)->position; }

// Does not return, so arena_alloc carries on without a check after calling it. Being cold and not
// inlined keeps the message formatting out of the allocation path.
[[noreturn]] __attribute__((noinline, cold)) static void arena_out_of_memory(const Arena *a,
                                                                              u64 size)
{
    JX_ASSERTF(false,
               "assert triggered: arena '%' (created at %:%) out of memory. request %, "
               "remaining %, reserved %",
               a->name ? a->name : "?", a->created_file ? a->created_file : "?",
               a->created_line, fmt_bytes(size), fmt_bytes(a->reserved - a->position),
               fmt_bytes(a->reserved));
    // JX_ASSERTF must not come back here, since reaching this line is undefined behaviour.
    __builtin_unreachable();
}

// Commits data bytes up to min(end rounded up to the granule, reserved). The caller has
// checked end <= reserved. 0 when the arena cannot commit more or the system refused.
static u32 arena_commit_to(Arena *a, u64 end)
{
    // A granule of 0 marks an arena in a caller's buffer, which has no further memory to commit.
    if (a->commit_granule == 0) return 0;
    // With a 64 KB granule, an end at 100 KB commits up to 128 KB, or up to 120 KB if that is all
    // that was reserved. Callers come here only when end is past committed, so the difference
    // below is never zero or negative.
    u64 target = align_up_pow2(end, a->commit_granule);
    if (target > a->reserved) target = a->reserved;
    if (!os_mem_commit(a->buffer + a->committed, target - a->committed)) return 0;
    a->committed = target;
    return 1;
}

// Places the Arena header at the front of its own reservation. A failed reserve asserts, while a
// failed first commit returns null. No creation file is set here, so an arena made directly
// through this function stays out of the memory registry.
Arena *arena_create_core(u64 reserve, u64 commit)
{
    u64 page = os_page_size();
    u64 header = arena_header_area();
    // A sum that would wrap becomes ~0 instead, which the next line treats as a failed
    // reservation.
    u64 total = reserve > ~0ull - header ? ~0ull : header + reserve;
    u8 *base = total == ~0ull ? nullptr : (u8 *)os_mem_reserve(total);
    JX_ASSERTF(base != nullptr, "assert triggered: arena create failed to reserve % (commit %)",
               fmt_bytes(total), fmt_bytes(commit));

    // A commit of 0 selects the default. The result is a whole number of pages: with 4096-byte
    // pages, 5000 becomes 8192.
    u64 granule = commit ? commit : ARENA_DEFAULT_COMMIT_GRANULE;
    if (granule < page) granule = page;
    granule = align_up_pow2(granule, page);

    // Commits the header and one granule, or everything when the granule covers the reservation.
    // With a 4 KB header area, a 64 KB granule and 1 MB reserved, 68 KB is committed here and
    // a->committed, which counts data only, starts at 64 KB.
    u64 initial = granule >= reserve ? total : align_up_pow2(granule + header, page);
    if (initial > total) initial = total;
    if (!os_mem_commit(base, initial)) {
        JX_LOG_ERROR("lib",
                     "arena create failed to commit initial memory. commit size % reserve size %",
                     granule, reserve);
        os_mem_release(base, total);
        return nullptr;
    }

    Arena *a = (Arena *)base;
    *a = Arena{};
    a->buffer = base + header;
    a->reserved = reserve;
    a->committed = initial - header;
    a->commit_granule = granule;
    // Tells arena_destroy to release the reservation; in-buffer arenas leave it 0 because the
    // memory is the caller's.
    a->owns_memory = 1;
    return a;
}

Arena *arena_create(u64 reserve, u64 commit, const char *file, u32 line)
{
    Arena *a = arena_create_core(reserve, commit);
    if (!a) return nullptr;
    // The pointer is kept, not copied, so the string must outlive the arena.
    a->created_file = file;
    a->created_line = line;
    return a;
}

// The header takes the front of the caller's memory, which must be aligned for an Arena and
// outlive it. A size that leaves no data byte after the header gives null.
Arena *arena_create_in_buffer(void *memory, u64 size, const char *file, u32 line)
{
    if (!memory || size <= ARENA_HEADER_SIZE) return nullptr;
    Arena *a = (Arena *)memory;
    *a = Arena{};
    a->buffer = (u8 *)memory + ARENA_HEADER_SIZE;
    a->reserved = size - ARENA_HEADER_SIZE;
    a->committed = a->reserved;
    a->created_file = file;
    a->created_line = line;
    return a;
}

// Registration waits for the first allocation or reset, so a name set before then is already in
// the entry. The entry holds the arena's address, so the arena must not be moved afterwards.
void arena_ensure_registered(Arena *a)
{
    if (a->registered || !a->created_file) return;
    MemRegistryEntry e{};
    e.file = a->created_file;
    e.name = a->name;
    e.line = a->created_line;
    e.kind = "arena";
    e.get_reserved = arena_get_reserved;
    e.get_committed = arena_get_committed;
    e.get_used = arena_get_position;
    e.object = a;
    a->registry_slot = mem_registry_add(&e);
    a->registered = 1;
}

void *arena_alloc(Arena *a, u64 size, u64 align, u32 zero)
{
    arena_ensure_registered(a);
    JX_ASSERT(a->buffer);
    JX_ASSERT(a->reserved);
    JX_ASSERT(is_power_of_two(align));

    // Align the address, not the offset: in-buffer arenas start wherever the caller's memory
    // does. position <= reserved and pad < align, so off cannot wrap.
    u64 start = a->position;
    // The distance to the next aligned address: if the address ends in 0xA and align is 16, (0 -
    // 10) & 15 gives 6.
    u64 pad = (0 - ((u64)(uintptr_t)a->buffer + start)) & (align - 1);
    u64 off = start + pad;
    if (off > a->reserved || size > a->reserved - off) arena_out_of_memory(a, size);
    u64 end = off + size;
    if (end > a->committed && !arena_commit_to(a, end)) arena_out_of_memory(a, size);

    // Lets arena_realloc recognise the newest block, the one it can resize in place.
    a->last_offset = off;
    a->position = end;
    // Clearing begins at start, so the padding in front of the block is zeroed as well.
    if (zero) memset(a->buffer + start, 0, end - start);
    return a->buffer + off;
}

void *arena_realloc(Arena *a, void *ptr, u64 new_size, u32 zero)
{
    if (!ptr) return arena_alloc(a, new_size, 16, zero);
    u64 off = (u64)((uintptr_t)ptr - (uintptr_t)a->buffer);
    u64 old_position = a->position;
    // A pointer below the buffer wraps to a huge offset, so this one test refuses pointers on
    // either side of the used range.
    if (off >= old_position) return nullptr;

    // Nothing lies behind the newest block, so moving position is enough to grow or shrink it. If
    // the commit fails, control falls through to arena_alloc below.
    if (off == a->last_offset && new_size <= a->reserved - off) {
        u64 end = off + new_size;
        if (end <= a->committed || arena_commit_to(a, end)) {
            a->position = end;
            if (zero && end > old_position)
                memset(a->buffer + old_position, 0, end - old_position);
            return ptr;
        }
    }

    u8 *fresh = (u8 *)arena_alloc(a, new_size, 16, zero);
    // The arena stores no block sizes, so the copy is bounded by the old position: from offset 32
    // with position 160, at most 128 bytes. The old block's space is not reused until a reset.
    u64 keep = old_position - off;
    memcpy(fresh, ptr, new_size < keep ? new_size : keep);
    return fresh;
}

// Committed memory stays committed and is not cleared, but earlier pointers are invalid from here
// on, since new allocations reuse their space.
void arena_reset(Arena *a)
{
    arena_ensure_registered(a);
    a->position = 0;
    a->last_offset = 0;
}

void arena_destroy(Arena *a)
{
    if (!a) return;
    // Must come before the release: the registry's getters read the header, which lies inside the
    // memory being released.
    if (a->registered) mem_registry_remove(a->registry_slot);
    if (a->owns_memory) os_mem_release(a, arena_header_area() + a->reserved);
}

void arena_set_name(Arena *a, const char *name)
{
    // Only the pointer is stored, so the name must live as long as the arena uses it.
    a->name = name;
    if (a->registered) mem_registry_rename(a->registry_slot, a, name);
}

// Allocator operations over an arena. arena_op_alloc's address identifies arena allocators.
static void *arena_op_alloc(void *user, u64 size, u64 align, u32 zero)
{
    return arena_alloc((Arena *)user, size, align, zero);
}
static void *arena_op_realloc(void *user, void *ptr, u64 size, u32 zero)
{
    return arena_realloc((Arena *)user, ptr, size, zero);
}
static void arena_op_reset(void *user) { arena_reset((Arena *)user); }
static void arena_op_destroy(void *user) { arena_destroy((Arena *)user); }
// An arena cannot take back a single block; space returns only through a reset, a destroy or
// shrinking the newest block.
static void arena_op_free(void *, void *) {}
static u64 arena_op_reserved(void *user) { return ((Arena *)user)->reserved; }
static u64 arena_op_used(void *user) { return ((Arena *)user)->position; }
static u64 arena_op_remaining(void *user)
{
    Arena *a = (Arena *)user;
    // Counts reserved space that is not yet committed, so a later commit can still fail within it.
    return a->reserved - a->position;
}

// Only the arena's address is stored in the Allocator, so the arena has to outlive it.
Allocator *arena_allocator(Allocator *out, Arena *a)
{
    out->alloc = arena_op_alloc;
    out->realloc = arena_op_realloc;
    out->reset = arena_op_reset;
    out->destroy = arena_op_destroy;
    out->free = arena_op_free;
    out->reserved = arena_op_reserved;
    out->used = arena_op_used;
    out->remaining = arena_op_remaining;
    out->user = a;
    return out;
}

Arena *allocator_arena(const Allocator *al)
{
    // Recognition rests on the alloc function alone, so an allocator that wraps an arena behind
    // its own alloc gives null, as a null allocator does.
    return al && al->alloc == arena_op_alloc ? (Arena *)al->user : nullptr;
}
