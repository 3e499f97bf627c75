// memory.h: arenas, the allocator interface and the process-wide memory registry.
//
// An Arena is a bump allocator over one virtual-memory reservation. It commits pages in
// power-of-two granule steps as it grows and is emptied all at once by arena_reset; nothing
// is freed piece by piece. Running out of an arena (or asking for more than it can ever hold)
// is a fatal assertion that names the arena, its creation site and the sizes involved:
// arena_alloc never returns null.
//
// Code that allocates takes an Allocator (eight operations and a user pointer) and does not
// know whether an arena or a TLSF heap is behind it. The idiom is alloc(user, n, 16, 1):
// 16-byte aligned and zeroed.
//
// Every arena with a creation site (and every heap) is entered in the memory registry on
// first use: 4096 live entries at most; a full registry only means the object is not listed.
#pragma once

#include "lib/base.h"

static inline bool is_power_of_two(u64 v) { return v != 0 && (v & (v - 1)) == 0; }

// Rounds v up to a multiple of align, which must be a power of two (a broken invariant
// otherwise). The caller keeps v small enough not to wrap.
static inline u64 align_up_pow2(u64 v, u64 align)
{
    JX_ASSERT(is_power_of_two(align));
    return (v + align - 1) & ~(align - 1);
}

// Bytes an in-buffer arena's header takes from the front of the caller's memory.
#define ARENA_HEADER_SIZE 96u
// Default commit step of a reserved arena.
#define ARENA_DEFAULT_COMMIT_GRANULE 65536u

// The header lives inside the memory it manages: at the start of the reservation (reserved
// arena) or of the caller's buffer (in-buffer arena).
struct Arena {
    u8 *buffer;          // first data byte
    u64 reserved;        // data capacity in bytes
    u64 committed;       // committed data bytes from buffer
    u64 last_offset;     // offset of the most recent allocation, so it can grow in place
    u64 position;        // offset of the next free byte
    u64 commit_granule;  // power of two; 0 = cannot commit more (in-buffer, fallback)
    u32 owns_memory;     // 1: arena_destroy releases the reservation
    const char *created_file; // null: never registers
    const char *name;    // null shows as "?"
    u32 created_line;
    u32 registered;
    u32 registry_slot;
};
static_assert(sizeof(Arena) <= ARENA_HEADER_SIZE, "the arena header must fit its 96 bytes");

// The allocator interface. Every operation takes the user pointer first.
struct Allocator {
    void *(*alloc)(void *user, u64 size, u64 alignment, u32 zero);
    void *(*realloc)(void *user, void *ptr, u64 new_size, u32 zero);
    void (*reset)(void *user);
    void (*destroy)(void *user);
    void (*free)(void *user, void *ptr);
    u64 (*reserved)(void *user);
    u64 (*used)(void *user);
    u64 (*remaining)(void *user);
    void *user; // the Arena or the TlsfHeap
};

// Reads one size of a registered object.
typedef u64 (*MemRegistryGetter)(void *object);

// One live arena or heap. An entry whose get_reserved is null is free.
struct MemRegistryEntry {
    const char *file;
    const char *name;
    u32 line;
    const char *kind; // "arena" or "tlsf"
    MemRegistryGetter get_reserved;
    MemRegistryGetter get_committed;
    MemRegistryGetter get_used;
    void *object;
};

#define MEM_REGISTRY_CAPACITY 4096u
#define MEM_REGISTRY_FULL 0xFFFFFFFFu

// Reserves reserve bytes of data space plus a page-rounded header and commits the first
// granule (commit bytes, 0 = 64 KB; pass 0 or a power of two). Failing to reserve is fatal;
// failing to commit the first pages logs at ERROR and returns null. The arena registers on
// its first allocation or reset under the given site.
Arena *arena_create(u64 reserve, u64 commit, const char *file, u32 line);
// The same without a creation site: such an arena is never entered in the registry.
Arena *arena_create_core(u64 reserve, u64 commit);
// An arena over caller-owned memory (8-byte aligned): the header takes the first 96 bytes,
// the rest is the fixed capacity; it never commits or releases anything. Null when memory
// is null or size is 96 bytes or less.
Arena *arena_create_in_buffer(void *memory, u64 size, const char *file, u32 line);
// size bytes at the given power-of-two alignment, zeroed (padding included) when zero is set.
// Never null: running out is the out-of-memory stop.
void *arena_alloc(Arena *a, u64 size, u64 alignment, u32 zero);
// Grows or shrinks the most recent block in place; any other block is copied to a new one
// (the old one stays). Null ptr allocates. Null when ptr is not below the arena's position.
void *arena_realloc(Arena *a, void *ptr, u64 new_size, u32 zero);
// Empties the arena. Committed pages stay committed and keep their old contents.
void arena_reset(Arena *a);
// Leaves the registry and releases the reservation when the arena owns it. Null does nothing.
void arena_destroy(Arena *a);
// Enters an arena with a creation site in the registry, once.
void arena_ensure_registered(Arena *a);
// Sets the display name (the string must outlive the arena); updates the registry entry.
void arena_set_name(Arena *a, const char *name);

// Builds an Allocator over the arena into out and returns out.
Allocator *arena_allocator(Allocator *out, Arena *a);
// The arena behind an allocator built by arena_allocator, else null (also for null).
Arena *allocator_arena(const Allocator *al);

// Adds an entry (get_reserved must be set). Returns its slot, or MEM_REGISTRY_FULL.
u32 mem_registry_add(const MemRegistryEntry *entry);
// Clears the entry at slot; slots at or past the high-water count are ignored.
void mem_registry_remove(u32 slot);
// Sets the entry's name and object pointer; slots past the high-water count are ignored.
void mem_registry_rename(u32 slot, void *object, const char *name);
// Copies the entry at slot into out for listing. 1 when the slot holds a live entry, else 0.
u32 mem_registry_get(u32 slot, MemRegistryEntry *out);
// Number of slots ever used (the high-water mark); live entries are all below it.
u32 mem_registry_slot_count(void);
