// The memory registry: a fixed table of live arenas and heaps under a spin lock. Adds and
// removes happen at creation and destruction only, so a spin lock is enough.
#include "lib/memory.h"

#include <atomic>

struct MemRegistry {
    MemRegistryEntry entries[MEM_REGISTRY_CAPACITY];
    u32 count; // high-water mark
    std::atomic<u32> lock;
};

static MemRegistry g_registry;

static void registry_lock(void)
{
    for (;;) {
        u32 expected = 0;
        if (g_registry.lock.compare_exchange_weak(expected, 1, std::memory_order_acquire,
                                                  std::memory_order_relaxed))
            return;
        __builtin_ia32_pause();
    }
}

static void registry_unlock(void) { g_registry.lock.exchange(0, std::memory_order_release); }

u32 mem_registry_add(const MemRegistryEntry *entry)
{
    // An entry without a reserved getter would read as free and be handed out again.
    JX_ASSERT(entry && entry->get_reserved);
    registry_lock();
    u32 slot = MEM_REGISTRY_FULL;
    for (u32 i = 0; i < g_registry.count; ++i) {
        if (!g_registry.entries[i].get_reserved) {
            slot = i;
            break;
        }
    }
    if (slot == MEM_REGISTRY_FULL && g_registry.count < MEM_REGISTRY_CAPACITY)
        slot = g_registry.count++;
    if (slot != MEM_REGISTRY_FULL) g_registry.entries[slot] = *entry;
    registry_unlock();
    return slot;
}

void mem_registry_remove(u32 slot)
{
    registry_lock();
    if (slot < g_registry.count) g_registry.entries[slot] = MemRegistryEntry{};
    registry_unlock();
}

void mem_registry_rename(u32 slot, void *object, const char *name)
{
    registry_lock();
    if (slot < g_registry.count) {
        g_registry.entries[slot].name = name;
        g_registry.entries[slot].object = object;
    }
    registry_unlock();
}

u32 mem_registry_get(u32 slot, MemRegistryEntry *out)
{
    registry_lock();
    u32 live = slot < g_registry.count && g_registry.entries[slot].get_reserved;
    if (out) *out = live ? g_registry.entries[slot] : MemRegistryEntry{};
    registry_unlock();
    return live;
}

u32 mem_registry_slot_count(void)
{
    registry_lock();
    u32 n = g_registry.count;
    registry_unlock();
    return n;
}
