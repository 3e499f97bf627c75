#include "lib/allocator_tlsf.h"

#include "lib/memory.h"
#include "os/os_log.h"
#include "os/os_memory.h"

#include <string.h>

// Size classes: sizes below 256 share first level 0 in lists 8 bytes apart; above, each
// power of two is split into 32 lists.
static const u32 SL_BITS = 5;
static const u32 SL_COUNT = 1u << SL_BITS;
static const u32 FL_SHIFT = 8;
static const u32 FL_COUNT = 25;
static const u64 SMALL_SIZE = 1ull << FL_SHIFT;
static const u64 ALIGN = 8;
static const u64 BLOCK_MIN = 24;
static const u64 BLOCK_MAX = 0xFFFFFFF8ull;
static const u64 OVERHEAD = 8;     // the size word in front of every user pointer
static const u64 PTR_OFFSET = 16;  // block address to user pointer
static const u64 SPLIT_MIN = 32;   // a whole free block header: the smallest piece split off
static const u64 GROW_SLACK = 40;  // room for the sentinel and a minimum split

// The few steps of every allocate and free, inlined into them.
#define TLSF_INLINE __attribute__((always_inline)) inline

static const u64 FLAG_FREE = 1;
static const u64 FLAG_PREV_FREE = 2;
static const u64 FLAG_MASK = 3;

// prev_phys is valid only while the previous block is free; next_free and prev_free exist
// only in free blocks (they lie in the payload of used ones).
struct TlsfBlock {
    TlsfBlock *prev_phys;
    u64 size;
    TlsfBlock *next_free;
    TlsfBlock *prev_free;
};

struct TlsfControl {
    TlsfBlock null_block; // empty lists point here, never at null
    u32 fl_bitmap;
    u32 sl_bitmap[FL_COUNT];
    TlsfBlock *heads[FL_COUNT][SL_COUNT];
};

static_assert(sizeof(TlsfBlock) == SPLIT_MIN, "free block header");
static_assert(sizeof(TlsfControl) == 6536, "control structure");
static_assert(sizeof(TlsfHeap) <= 88, "heap header fits its area");

// The first block's prev_phys word overlaps the control structure's last 8 bytes; nothing
// precedes the first block, so that word is never read or written through the block.
static const u64 FIRST_BLOCK_OFFSET = sizeof(TlsfControl) - OVERHEAD;
static const u64 FIRST_BLOCK_OVERHEAD = sizeof(TlsfControl) + 2 * OVERHEAD; // 6,552

static_assert(TLSF_MIN_INITIAL_COMMIT == FIRST_BLOCK_OVERHEAD + BLOCK_MIN, "minimum commit");

static u64 align_up(u64 v, u64 a) { return (v + a - 1) & ~(a - 1); }
static u64 align_down(u64 v, u64 a) { return v & ~(a - 1); }
static u32 fls64(u64 v) { return 63u - (u32)__builtin_clzll(v); }
static u32 ffs32(u32 v) { return (u32)__builtin_ctz(v); }

// ---- blocks ----

static u64 block_size(const TlsfBlock *b) { return b->size & ~FLAG_MASK; }
static void block_set_size(TlsfBlock *b, u64 size) { b->size = size | (b->size & FLAG_MASK); }
static bool block_is_free(const TlsfBlock *b) { return b->size & FLAG_FREE; }
static bool block_is_prev_free(const TlsfBlock *b) { return b->size & FLAG_PREV_FREE; }
static bool block_is_last(const TlsfBlock *b) { return block_size(b) == 0; }
static void *block_to_ptr(const TlsfBlock *b) { return (u8 *)b + PTR_OFFSET; }
static TlsfBlock *block_from_ptr(const void *p) { return (TlsfBlock *)((u8 *)p - PTR_OFFSET); }
static TlsfBlock *block_next(const TlsfBlock *b)
{
    return (TlsfBlock *)((u8 *)block_to_ptr(b) + block_size(b) - OVERHEAD);
}

static TLSF_INLINE TlsfBlock *block_link_next(TlsfBlock *b)
{
    TlsfBlock *next = block_next(b);
    next->prev_phys = b;
    return next;
}

static TLSF_INLINE void block_mark_free(TlsfBlock *b)
{
    TlsfBlock *next = block_link_next(b);
    next->size |= FLAG_PREV_FREE;
    b->size |= FLAG_FREE;
}

static TLSF_INLINE void block_mark_used(TlsfBlock *b)
{
    block_next(b)->size &= ~FLAG_PREV_FREE;
    b->size &= ~FLAG_FREE;
}

// ---- size classes ----

static TLSF_INLINE void mapping_insert(u64 size, u32 *fl, u32 *sl)
{
    if (size < SMALL_SIZE) {
        *fl = 0;
        *sl = (u32)(size / ALIGN);
    } else {
        u32 f = fls64(size);
        *sl = (u32)(size >> (f - SL_BITS)) ^ SL_COUNT;
        *fl = f - (FL_SHIFT - 1);
    }
}

// The list to search: rounded up to the next list boundary, so any block found fits.
static TLSF_INLINE bool mapping_search(u64 size, u32 *fl, u32 *sl)
{
    if (size >= SMALL_SIZE) size += (1ull << (fls64(size) - SL_BITS)) - 1;
    if (size >= (1ull << 32)) return false;
    mapping_insert(size, fl, sl);
    return true;
}

static u64 search_rounding(u64 size)
{
    return size >= SMALL_SIZE ? (1ull << (fls64(size) - SL_BITS)) - 1 : 0;
}

// 0 for a request the heap refuses.
static u64 adjust_request(u64 size)
{
    if (size == 0 || size > BLOCK_MAX) return 0;
    u64 a = align_up(size, ALIGN);
    return a < BLOCK_MIN ? BLOCK_MIN : a;
}

// ---- free lists ----

static TLSF_INLINE void insert_free(TlsfControl *c, TlsfBlock *b)
{
    u32 fl, sl;
    mapping_insert(block_size(b), &fl, &sl);
    TlsfBlock *head = c->heads[fl][sl];
    b->next_free = head;
    b->prev_free = &c->null_block;
    head->prev_free = b;
    c->heads[fl][sl] = b;
    c->fl_bitmap |= 1u << fl;
    c->sl_bitmap[fl] |= 1u << sl;
}

static TLSF_INLINE void remove_free_at(TlsfControl *c, TlsfBlock *b, u32 fl, u32 sl)
{
    TlsfBlock *prev = b->prev_free;
    TlsfBlock *next = b->next_free;
    next->prev_free = prev;
    prev->next_free = next;
    if (c->heads[fl][sl] == b) {
        c->heads[fl][sl] = next;
        if (next == &c->null_block) {
            c->sl_bitmap[fl] &= ~(1u << sl);
            if (!c->sl_bitmap[fl]) c->fl_bitmap &= ~(1u << fl);
        }
    }
}

static TLSF_INLINE void remove_free(TlsfControl *c, TlsfBlock *b)
{
    u32 fl, sl;
    mapping_insert(block_size(b), &fl, &sl);
    remove_free_at(c, b, fl, sl);
}

static TLSF_INLINE TlsfBlock *search_suitable(TlsfControl *c, u32 *fl, u32 *sl)
{
    u32 sl_map = c->sl_bitmap[*fl] & (~0u << *sl);
    if (!sl_map) {
        u32 fl_map = c->fl_bitmap & (~0u << (*fl + 1));
        if (!fl_map) return nullptr;
        *fl = ffs32(fl_map);
        sl_map = c->sl_bitmap[*fl];
    }
    *sl = ffs32(sl_map);
    return c->heads[*fl][*sl];
}

static TLSF_INLINE TlsfBlock *locate_free(TlsfControl *c, u64 size)
{
    u32 fl, sl;
    if (!mapping_search(size, &fl, &sl)) return nullptr;
    TlsfBlock *b = search_suitable(c, &fl, &sl);
    if (b) remove_free_at(c, b, fl, sl);
    return b;
}

// ---- split and merge ----

static bool block_can_split(const TlsfBlock *b, u64 size) { return block_size(b) >= SPLIT_MIN + size; }

// Cuts b to size; the rest becomes a free block right behind it, which is returned.
static TLSF_INLINE TlsfBlock *block_split(TlsfBlock *b, u64 size)
{
    TlsfBlock *rest = (TlsfBlock *)((u8 *)block_to_ptr(b) + size - OVERHEAD);
    rest->size = block_size(b) - (size + OVERHEAD);
    block_set_size(b, size);
    block_mark_free(rest);
    return rest;
}

static TLSF_INLINE TlsfBlock *block_absorb(TlsfBlock *prev, TlsfBlock *b)
{
    prev->size += block_size(b) + OVERHEAD;
    block_link_next(prev);
    return prev;
}

static TLSF_INLINE TlsfBlock *merge_prev(TlsfControl *c, TlsfBlock *b)
{
    if (block_is_prev_free(b)) {
        TlsfBlock *prev = b->prev_phys;
        remove_free(c, prev);
        b = block_absorb(prev, b);
    }
    return b;
}

static TLSF_INLINE TlsfBlock *merge_next(TlsfControl *c, TlsfBlock *b)
{
    TlsfBlock *next = block_next(b);
    if (block_is_free(next)) {
        remove_free(c, next);
        b = block_absorb(b, next);
    }
    return b;
}

// b is free and out of the lists; keeps size bytes and returns the tail to the lists.
static TLSF_INLINE void trim_free(TlsfControl *c, TlsfBlock *b, u64 size)
{
    if (block_can_split(b, size)) {
        TlsfBlock *rest = block_split(b, size);
        block_link_next(b);
        rest->size |= FLAG_PREV_FREE;
        insert_free(c, rest);
    }
}

// b is used; its tail past size goes back to the lists, merged with a free neighbour.
static void trim_used(TlsfControl *c, TlsfBlock *b, u64 size)
{
    if (block_can_split(b, size)) {
        TlsfBlock *rest = block_split(b, size);
        rest->size &= ~FLAG_PREV_FREE;
        rest = merge_next(c, rest);
        insert_free(c, rest);
    }
}

// b is free and out of the lists; the leading gap bytes become a free block of their own.
static TlsfBlock *trim_free_leading(TlsfControl *c, TlsfBlock *b, u64 gap)
{
    TlsfBlock *rest = b;
    if (block_can_split(b, gap - OVERHEAD)) {
        rest = block_split(b, gap - OVERHEAD);
        rest->size |= FLAG_PREV_FREE;
        block_link_next(b);
        insert_free(c, b);
    }
    return rest;
}

static TLSF_INLINE void *prepare_used(TlsfControl *c, TlsfBlock *b, u64 size)
{
    trim_free(c, b, size);
    block_mark_used(b);
    return block_to_ptr(b);
}

// ---- allocation core (no growth, no accounting) ----

// The size searched for: aligned requests need room to slide to an aligned pointer that
// leaves either no gap or one large enough to be a free block. 0 when too large.
static u64 search_size(u64 adjusted, u64 alignment)
{
    if (alignment <= ALIGN) return adjusted;
    u64 s = align_up(adjusted + alignment + SPLIT_MIN, alignment);
    return s > BLOCK_MAX ? 0 : s;
}

// The size a request at 16 takes: rounded so that the block behind it starts 16-aligned as
// well. Every 16-aligned block then leaves 16-aligned free space behind it, which the next
// 16-aligned request takes without a leading gap.
static u64 aligned_fit(u64 adjusted, u64 alignment)
{
    if (alignment != 16) return adjusted;
    return align_up(adjusted + OVERHEAD, 16) - OVERHEAD;
}

static void *core_alloc_aligned(TlsfControl *c, u64 adjusted, u64 alignment)
{
    adjusted = aligned_fit(adjusted, alignment);
    // First the list a plain request would take: its first block is often aligned already.
    u32 fl, sl;
    if (mapping_search(adjusted, &fl, &sl)) {
        TlsfBlock *b = search_suitable(c, &fl, &sl);
        if (b && ((u64)block_to_ptr(b) & (alignment - 1)) == 0) {
            remove_free_at(c, b, fl, sl);
            return prepare_used(c, b, adjusted);
        }
    }
    u64 want = search_size(adjusted, alignment);
    if (!want) return nullptr;
    TlsfBlock *b = locate_free(c, want);
    if (!b) return nullptr;
    u64 ptr = (u64)block_to_ptr(b);
    u64 aligned = align_up(ptr, alignment);
    u64 gap = aligned - ptr;
    if (gap && gap < SPLIT_MIN) {
        u64 step = SPLIT_MIN - gap > alignment ? SPLIT_MIN - gap : alignment;
        aligned = align_up(aligned + step, alignment);
        gap = aligned - ptr;
    }
    if (gap) b = trim_free_leading(c, b, gap);
    return prepare_used(c, b, adjusted);
}

static void *core_alloc(TlsfControl *c, u64 adjusted, u64 alignment)
{
    if (alignment > ALIGN) return core_alloc_aligned(c, adjusted, alignment);
    TlsfBlock *b = locate_free(c, adjusted);
    return b ? prepare_used(c, b, adjusted) : nullptr;
}

static void core_free(TlsfControl *c, void *ptr)
{
    TlsfBlock *b = block_from_ptr(ptr);
    JX_ASSERTF(!block_is_free(b), "assert triggered: tlsf: double free of %", (const void *)ptr);
    block_mark_free(b);
    b = merge_prev(c, b);
    b = merge_next(c, b);
    insert_free(c, b);
}

// In place when the next block is free and large enough, else moved to a new block aligned
// to 16 like every other allocation of the system. Null when it cannot (old block kept).
static void *core_realloc(TlsfControl *c, void *ptr, u64 adjusted)
{
    TlsfBlock *b = block_from_ptr(ptr);
    TlsfBlock *next = block_next(b);
    u64 cur = block_size(b);
    u64 combined = cur + block_size(next) + OVERHEAD;
    if (adjusted > cur && (!block_is_free(next) || adjusted > combined)) {
        void *p = core_alloc(c, adjusted, 16);
        if (p) {
            memcpy(p, ptr, cur < adjusted ? cur : adjusted);
            core_free(c, ptr);
        }
        return p;
    }
    if (adjusted > cur) {
        merge_next(c, b);
        block_mark_used(b);
    }
    trim_used(c, b, adjusted);
    return ptr;
}

// ---- the heap ----

static u64 header_area(u64 page) { return align_up(sizeof(TlsfHeap), page); }

// Bytes the address space must hold past the header.
static u64 data_span(const TlsfHeap *h)
{
    return h->reserved > h->committed ? h->reserved : h->committed;
}

// Commits more of the reservation so that a request of adjusted bytes at the alignment
// fits, and hands the new memory to the free lists. 0 when the reservation is full.
static u32 heap_grow(TlsfHeap *h, u64 adjusted, u64 alignment)
{
    if (h->committed >= h->reserved) return 0;
    u64 base = search_size(aligned_fit(adjusted, alignment), alignment);
    if (!base) return 0;
    u64 needed = base + GROW_SLACK + search_rounding(base);
    u64 left = h->reserved - h->committed;
    u64 step = align_up(needed, h->commit_granule);
    if (step > left) step = left;
    if (step < needed) return 0;

    u8 *control = (u8 *)h->control;
    if (!os_mem_commit(control + h->committed, step)) return 0;
    u64 end = (u64)control + h->committed + step;

    // The old sentinel becomes the new free block; a new sentinel closes the memory.
    TlsfBlock *b = (TlsfBlock *)h->last_block;
    u64 size = align_down(end - (u64)b - PTR_OFFSET - OVERHEAD, ALIGN);
    b->size = size | FLAG_FREE | (b->size & FLAG_PREV_FREE);
    TlsfBlock *sentinel = block_next(b);
    sentinel->prev_phys = b;
    sentinel->size = FLAG_PREV_FREE;
    h->last_block = sentinel;
    h->committed += step;
    b = merge_prev(h->control, b);
    insert_free(h->control, b);
    return 1;
}

TlsfHeap *tlsf_create_core(u64 reserve, u64 initial_commit)
{
    u64 align = os_page_size(); // the header area is rounded up to it
    JX_ASSERT(is_power_of_two(align));
    u64 page = align;
    JX_ASSERTF(initial_commit >= TLSF_MIN_INITIAL_COMMIT,
               "assert triggered: tlsf: initial commit % is below %", initial_commit,
               (u64)TLSF_MIN_INITIAL_COMMIT);
    JX_ASSERTF(reserve < (1ull << 32) && initial_commit < (1ull << 32),
               "assert triggered: tlsf: reserve % is past the 4 GB a heap can index",
               fmt_bytes(reserve > initial_commit ? reserve : initial_commit));

    // The initial commit always lies inside the reservation, even when less was reserved.
    u64 span = reserve > initial_commit ? reserve : initial_commit;
    u64 h_area = header_area(page);
    u64 total = h_area + align_up(span, page);
    u8 *base = (u8 *)os_mem_reserve(total);
    JX_ASSERTF(base, "assert triggered: tlsf: failed to reserve memory");
    u64 first = align_up(h_area + initial_commit, page);
    if (first > total) first = total;
    if (!os_mem_commit(base, first)) {
        os_mem_release(base, total);
        JX_ASSERTF(false, "assert triggered: tlsf: failed to commit initial memory");
    }

    TlsfHeap *h = (TlsfHeap *)base;
    memset(h, 0, sizeof(*h));
    TlsfControl *c = (TlsfControl *)(base + h_area);
    c->null_block.next_free = &c->null_block;
    c->null_block.prev_free = &c->null_block;
    c->fl_bitmap = 0;
    for (u32 i = 0; i < FL_COUNT; ++i) {
        c->sl_bitmap[i] = 0;
        for (u32 j = 0; j < SL_COUNT; ++j) c->heads[i][j] = &c->null_block;
    }

    TlsfBlock *b = (TlsfBlock *)((u8 *)c + FIRST_BLOCK_OFFSET);
    b->size = align_down(initial_commit, ALIGN) - FIRST_BLOCK_OVERHEAD;
    block_mark_free(b);
    TlsfBlock *sentinel = block_next(b);
    sentinel->size = FLAG_PREV_FREE; // size 0, used
    insert_free(c, b);

    h->control = c;
    h->reserved = reserve;
    h->committed = initial_commit;
    h->commit_granule = initial_commit;
    h->last_block = sentinel;
    return h;
}

TlsfHeap *tlsf_create(u64 reserve, u64 initial_commit, const char *file, u32 line)
{
    TlsfHeap *h = tlsf_create_core(reserve, initial_commit);
    h->created_file = file;
    h->created_line = line;
    return h;
}

void tlsf_destroy(TlsfHeap *heap)
{
    if (!heap) return;
    if (heap->registered) mem_registry_remove(heap->registry_slot);
    u64 page = os_page_size();
    os_mem_release(heap, header_area(page) + align_up(data_span(heap), page));
}

// Registry getters: the reservation (or what is committed when nothing was reserved), the
// committed bytes and the bytes handed out.
static u64 tlsf_get_reserved(void *object)
{
    TlsfHeap *h = (TlsfHeap *)object;
    return h->reserved ? h->reserved : h->committed;
}
static u64 tlsf_get_committed(void *object) { return ((TlsfHeap *)object)->committed; }
static u64 tlsf_get_in_use(void *object) { return ((TlsfHeap *)object)->bytes_in_use; }

static void tlsf_ensure_registered(TlsfHeap *h)
{
    if (h->registered || !h->created_file) return;
    MemRegistryEntry e{};
    e.file = h->created_file;
    e.name = h->name;
    e.line = h->created_line;
    e.kind = "tlsf";
    e.get_reserved = tlsf_get_reserved;
    e.get_committed = tlsf_get_committed;
    e.get_used = tlsf_get_in_use;
    e.object = h;
    h->registry_slot = mem_registry_add(&e);
    h->registered = 1;
}

void *tlsf_alloc(TlsfHeap *heap, u64 size, u64 alignment, u32 zero)
{
    tlsf_ensure_registered(heap);
    u64 align = alignment ? alignment : ALIGN;
    JX_ASSERT(is_power_of_two(align));
    u64 adjusted = adjust_request(size);
    if (!adjusted) return nullptr;
    void *p = core_alloc(heap->control, adjusted, align);
    if (!p && heap_grow(heap, adjusted, align)) p = core_alloc(heap->control, adjusted, align);
    if (!p) return nullptr;
    heap->bytes_in_use += block_size(block_from_ptr(p));
    if (zero) memset(p, 0, size);
    return p;
}

void *tlsf_realloc(TlsfHeap *heap, void *ptr, u64 size, u32 zero)
{
    if (!ptr) return tlsf_alloc(heap, size, 16, zero);
    u64 old_size = block_size(block_from_ptr(ptr));
    if (size == 0) {
        heap->bytes_in_use -= old_size;
        core_free(heap->control, ptr);
        return nullptr;
    }
    u64 adjusted = adjust_request(size);
    if (!adjusted) return nullptr;
    void *p = core_realloc(heap->control, ptr, adjusted);
    if (!p && heap_grow(heap, adjusted, 16)) p = core_realloc(heap->control, ptr, adjusted);
    if (!p) return nullptr;
    heap->bytes_in_use += block_size(block_from_ptr(p));
    heap->bytes_in_use -= old_size;
    if (zero && size > old_size) memset((u8 *)p + old_size, 0, size - old_size);
    return p;
}

void tlsf_free(TlsfHeap *heap, void *ptr)
{
    if (!ptr) return;
    heap->bytes_in_use -= block_size(block_from_ptr(ptr));
    core_free(heap->control, ptr);
}

// Allocator operations over a heap: free is real, reset does nothing.
static void *tlsf_op_alloc(void *user, u64 size, u64 align, u32 zero)
{
    return tlsf_alloc((TlsfHeap *)user, size, align, zero);
}
static void *tlsf_op_realloc(void *user, void *ptr, u64 size, u32 zero)
{
    return tlsf_realloc((TlsfHeap *)user, ptr, size, zero);
}
static void tlsf_op_reset(void *) {}
static void tlsf_op_destroy(void *user) { tlsf_destroy((TlsfHeap *)user); }
static void tlsf_op_free(void *user, void *ptr) { tlsf_free((TlsfHeap *)user, ptr); }
static u64 tlsf_op_reserved(void *user) { return tlsf_get_reserved(user); }
static u64 tlsf_op_used(void *user) { return ((TlsfHeap *)user)->committed; }
static u64 tlsf_op_remaining(void *user)
{
    TlsfHeap *h = (TlsfHeap *)user;
    if (!h->reserved) return ~0ull;
    return h->reserved > h->committed ? h->reserved - h->committed : 0;
}

Allocator *tlsf_allocator(Allocator *out, TlsfHeap *heap)
{
    out->alloc = tlsf_op_alloc;
    out->realloc = tlsf_op_realloc;
    out->reset = tlsf_op_reset;
    out->destroy = tlsf_op_destroy;
    out->free = tlsf_op_free;
    out->reserved = tlsf_op_reserved;
    out->used = tlsf_op_used;
    out->remaining = tlsf_op_remaining;
    out->user = heap;
    return out;
}

u64 tlsf_block_size(const void *ptr) { return ptr ? block_size(block_from_ptr(ptr)) : 0; }

TlsfHeapCheck tlsf_check(const TlsfHeap *heap)
{
    TlsfHeapCheck r = {};
    r.ok = 1;
    TlsfControl *c = heap->control;
    // Physical walk: flags agree with neighbours, no two free blocks touch.
    u64 free_in_walk = 0;
    bool prev_free = false;
    TlsfBlock *prev = nullptr;
    TlsfBlock *b = (TlsfBlock *)((u8 *)c + FIRST_BLOCK_OFFSET);
    u8 *end = (u8 *)c + heap->committed;
    for (;;) {
        if ((u8 *)b + PTR_OFFSET > end) { r.ok = 0; break; }
        if (block_is_prev_free(b) != prev_free) r.ok = 0;
        if (prev_free && b->prev_phys != prev) r.ok = 0;
        if (block_is_last(b)) {
            if (b != heap->last_block || block_is_free(b)) r.ok = 0;
            break;
        }
        u64 s = block_size(b);
        if (s < BLOCK_MIN || s % ALIGN) { r.ok = 0; break; }
        if (block_is_free(b)) {
            if (prev_free) r.ok = 0;
            r.free_blocks++;
            r.free_bytes += s;
            if (s > r.largest_free) r.largest_free = s;
            free_in_walk++;
        } else {
            r.used_blocks++;
            r.used_bytes += s;
        }
        prev_free = block_is_free(b);
        prev = b;
        b = block_next(b);
    }
    // List walk: every listed block is free, in the right list, and bitmaps match.
    u64 listed = 0;
    for (u32 fl = 0; fl < FL_COUNT; ++fl) {
        bool fl_bit = (c->fl_bitmap >> fl) & 1;
        if (fl_bit != (c->sl_bitmap[fl] != 0)) r.ok = 0;
        for (u32 sl = 0; sl < SL_COUNT; ++sl) {
            bool sl_bit = (c->sl_bitmap[fl] >> sl) & 1;
            TlsfBlock *h = c->heads[fl][sl];
            if (sl_bit != (h != &c->null_block)) r.ok = 0;
            TlsfBlock *back = &c->null_block;
            for (TlsfBlock *f = h; f != &c->null_block; f = f->next_free) {
                u32 efl, esl;
                mapping_insert(block_size(f), &efl, &esl);
                if (!block_is_free(f) || efl != fl || esl != sl || f->prev_free != back) {
                    r.ok = 0;
                    break;
                }
                back = f;
                if (++listed > free_in_walk) break;
            }
        }
    }
    if (listed != free_in_walk) r.ok = 0;
    if (r.used_bytes != heap->bytes_in_use) r.ok = 0;
    return r;
}
