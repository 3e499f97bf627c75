// The blob builder: 64-byte-aligned scratch blocks, a list of offset fields to fill in, and
// one copy into the result at finish.
#include "lib/blob_asset.h"

#include "lib/fmt.h"
#include "lib/memory.h"
#include "os/os_log.h"

#include <string.h>

// The list moves to the arena when a ninth block is needed, so callers must fetch it again after
// blob_builder_add_block.
static BlobBlock *builder_blocks(BlobBuilder *b)
{
    return b->heap_blocks ? b->heap_blocks : b->blocks;
}

static const BlobBlock *builder_blocks(const BlobBuilder *b)
{
    return b->heap_blocks ? b->heap_blocks : b->blocks;
}

static u32 builder_block_capacity(const BlobBuilder *b)
{
    return b->heap_blocks ? b->heap_capacity : BLOB_BUILDER_INLINE_BLOCKS;
}

void blob_builder_begin(BlobBuilder *b, Arena *arena)
{
    memset(b, 0, sizeof *b);
    b->arena = arena;
    b->scope_position = arena->position;
    b->scope_last_offset = arena->last_offset;
}

// The blocks, the offset list and a grown block list share this arena, so one rewind drops them
// together, along with anything else taken from it since begin.
void blob_builder_end(BlobBuilder *b)
{
    b->arena->position = b->scope_position;
    b->arena->last_offset = b->scope_last_offset;
}

// The size of the next block for an allocation of needed bytes.
static u64 next_block_size(const BlobBuilder *b, u64 needed)
{
    // A later block is at least as large as the blob so far, which keeps the block count low: with
    // total_size 10000 and 200 bytes needed, the size is 10000, rounded up to 10048.
    u64 size = (b->block_count == 0 && b->first_block_size > needed)
                   ? b->first_block_size
                   : (needed > b->total_size ? needed : b->total_size);
    if (size < BLOB_MIN_BLOCK_SIZE) size = BLOB_MIN_BLOCK_SIZE;
    return align_up_pow2(size, BLOB_BLOCK_ALIGN);
}

// Takes size bytes at align from a copy of the arena's position, as arena_alloc would: false
// when the reservation cannot hold them.
static bool arena_room(const Arena *a, u64 *position, u64 size, u64 align)
{
    // The gap up to the next aligned address: one ending in 0x28 with align 16 gives 8.
    u64 pad = (0 - ((u64)(uintptr_t)a->buffer + *position)) & (align - 1);
    u64 off = *position + pad;
    if (off > a->reserved || size > a->reserved - off) return false;
    *position = off + size;
    return true;
}

// Replays on a copy of the arena position the requests that blob_builder_alloc,
// blob_builder_add_block and blob_builder_record_ptr would make, in the same order and sizes. A
// change to how those grow must be made here too.
u32 blob_builder_fits(const BlobBuilder *b, u64 size, u32 alignment, u32 fields)
{
    if (size > BLOB_MAX_SIZE || alignment == 0) return 0;
    u64 position = b->arena->position;
    u64 least = size ? size : 1;
    const BlobBlock *block = b->block_count ? &builder_blocks(b)[b->block_count - 1] : nullptr;
    u64 pos = block ? align_up_pow2(block->used, alignment) : 0;
    u64 end;
    if (block && pos + least <= block->capacity) {
        end = block->logical_offset + pos + size;
    } else {
        u64 logical = align_up_pow2(b->total_size, BLOB_BLOCK_ALIGN);
        if (logical + least > BLOB_MAX_SIZE) return 0;
        if (b->block_count == builder_block_capacity(b)) {
            u64 capacity = b->heap_blocks ? (u64)b->heap_capacity * 2 : 16;
            if (!arena_room(b->arena, &position, capacity * sizeof(BlobBlock), 16)) return 0;
        }
        if (!arena_room(b->arena, &position, next_block_size(b, least), BLOB_BLOCK_ALIGN)) return 0;
        end = logical + size;
    }
    if (end > BLOB_MAX_SIZE) return 0;
    u64 count = b->fixup_count, capacity = b->fixup_capacity;
    // A grown list leaves the old one in the arena, so both count: from an empty list, 65 fields
    // cost 512 bytes and then 1024.
    for (u32 i = 0; i < fields; i++, count++) {
        if (count < capacity) continue;
        capacity = capacity ? capacity * 2 : 64;
        if (!arena_room(b->arena, &position, capacity * sizeof(u64), 16)) return 0;
    }
    return 1;
}

void blob_builder_add_block(BlobBuilder *b, u32 needed)
{
    u64 size = next_block_size(b, needed);
    // The unused tail of the previous block takes no room in the blob: with total_size 4000 the
    // new block starts at 4032.
    u64 logical = align_up_pow2(b->total_size, BLOB_BLOCK_ALIGN);
    // Offsets inside the blob are i32: it must stay below 2 GB.
    JX_ASSERTF(logical + needed <= BLOB_MAX_SIZE,
               "assert triggered: blob builder: a blob of % bytes passes the 2 GB limit",
               logical + needed);

    if (b->block_count == builder_block_capacity(b)) {
        u32 capacity = b->heap_blocks ? b->heap_capacity * 2 : 16;
        BlobBlock *list =
            (BlobBlock *)arena_alloc(b->arena, (u64)capacity * sizeof(BlobBlock), 16, 0);
        // The copy must come before heap_blocks is set, since builder_blocks would then return the
        // new list.
        memcpy(list, builder_blocks(b), (u64)b->block_count * sizeof(BlobBlock));
        b->heap_blocks = list;
        b->heap_capacity = capacity;
    }

    u8 *memory = (u8 *)arena_alloc(b->arena, size, BLOB_BLOCK_ALIGN, 0);
    JX_ASSERTF(memory != nullptr, "assert triggered: blob builder: out of memory for a % block",
               fmt_bytes(size));
    BlobBlock *block = &builder_blocks(b)[b->block_count++];
    block->memory = memory;
    block->logical_offset = (u32)logical;
    block->used = 0;
    block->capacity = (u32)size;
    b->total_size = (u32)logical;
}

BlobAlloc blob_builder_alloc(BlobBuilder *b, u32 size, u32 alignment)
{
    JX_ASSERTF(!b->finished,
               "assert triggered: blob builder: allocating after the blob was finished");
    JX_ASSERTF(alignment <= BLOB_BLOCK_ALIGN,
               "assert triggered: blob builder: alignment % exceeds the block alignment %",
               alignment, BLOB_BLOCK_ALIGN);
    JX_ASSERT(is_power_of_two(alignment));

    // A zero-size request still needs one byte of room, so that its pointer lies within a block.
    u64 least = size ? size : 1;
    BlobBlock *block = b->block_count ? &builder_blocks(b)[b->block_count - 1] : nullptr;
    u64 pos = block ? align_up_pow2(block->used, alignment) : 0;
    // Only the last block is allocated from. Blocks themselves do not move, so pointers handed out
    // earlier stay valid.
    if (!block || pos + least > block->capacity) {
        blob_builder_add_block(b, (u32)least);
        block = &builder_blocks(b)[b->block_count - 1];
        pos = 0;
    }
    JX_ASSERTF((u64)block->logical_offset + pos + size <= BLOB_MAX_SIZE,
               "assert triggered: blob builder: a blob of % bytes passes the 2 GB limit",
               (u64)block->logical_offset + pos + size);
    // The alignment gap is cleared too, so the blob holds no stale scratch bytes.
    memset(block->memory + block->used, 0, pos + size - block->used);
    block->used = (u32)(pos + size);
    b->total_size = block->logical_offset + block->used;
    BlobAlloc r = {block->memory + pos, block->logical_offset + (u32)pos};
    return r;
}

// The field is found by its scratch address but stored as a logical offset, the only position that
// still has a meaning in the finished copy.
void blob_builder_record_ptr(BlobBuilder *b, void *field, u32 target_offset)
{
    BlobBlock *blocks = builder_blocks(b);
    const u8 *f = (const u8 *)field;
    const BlobBlock *owner = nullptr;
    for (u32 i = b->block_count; i-- > 0;) {
        if (f >= blocks[i].memory && f < blocks[i].memory + blocks[i].capacity) {
            owner = &blocks[i];
            break;
        }
    }
    JX_ASSERTF(owner != nullptr, "assert triggered: blob builder: pointer does not belong to this blob");

    if (b->fixup_count == b->fixup_capacity) {
        u32 capacity = b->fixup_capacity ? b->fixup_capacity * 2 : 64;
        u64 *list = (u64 *)arena_alloc(b->arena, (u64)capacity * sizeof(u64), 16, 0);
        if (b->fixup_count) memcpy(list, b->fixups, (u64)b->fixup_count * sizeof(u64));
        b->fixups = list;
        b->fixup_capacity = capacity;
    }
    u32 field_offset = owner->logical_offset + (u32)(f - owner->memory);
    // A field at 0x28 aimed at 0x100 is stored as 0x0000010000000028.
    b->fixups[b->fixup_count++] = ((u64)target_offset << 32) | field_offset;
}

void *blob_builder_finish(BlobBuilder *b, BlobAssetHeader *root, const char *type_name,
                          Allocator *allocator, u32 *out_size)
{
    // This writes into the scratch block, so root must be the record allocated from this builder;
    // the copy made afterwards carries the header along.
    root->magic = BLOB_MAGIC;
    root->asset_size = b->total_size;
    root->asset_type_hash = type_hash32(type_name);
    root->version = BLOB_VERSION;
    return blob_builder_finish_raw(b, allocator, out_size);
}

void *blob_builder_finish_raw(BlobBuilder *b, Allocator *allocator, u32 *out_size)
{
    // Allocating first means that a failure leaves the builder unfinished and its fields
    // untouched.
    u8 *out = (u8 *)allocator->alloc(allocator->user, b->total_size, 16, 1);
    if (out_size) *out_size = out ? b->total_size : 0;
    if (!out) return nullptr; // a heap allocator that ran out; the caller reports it
    BlobBlock *blocks = builder_blocks(b);
    // A second finish skips this part and copies the resolved blocks again; fields recorded after
    // the first are not resolved.
    if (!b->finished) {
        b->finished = 1;
        for (u32 i = 0; i < b->fixup_count; i++) {
            u32 field = (u32)b->fixups[i];
            u32 target = (u32)(b->fixups[i] >> 32);
            BlobBlock *owner = nullptr;
            for (u32 k = b->block_count; k-- > 0;) {
                if (field >= blocks[k].logical_offset &&
                    field < blocks[k].logical_offset + blocks[k].used) {
                    owner = &blocks[k];
                    break;
                }
            }
            JX_ASSERTF(owner != nullptr,
                       "assert triggered: blob builder: logical offset % is not inside this blob",
                       field);
            // A field at 40 with its target at 128 gets 88; a target that lies before its field
            // gives a negative value.
            i32 rel = (i32)((i64)target - (i64)field);
            memcpy(owner->memory + (field - owner->logical_offset), &rel, sizeof rel);
        }
    }
    // The gaps between blocks are not written here and stay zero from the zeroed allocation.
    for (u32 k = 0; k < b->block_count; k++)
        memcpy(out + blocks[k].logical_offset, blocks[k].memory, blocks[k].used);
    return out;
}

void blob_builder_string(BlobBuilder *b, StringBlob *field, const char *text, u32 len)
{
    // Five characters take 6 bytes with the NUL, rounded up to 8. The 64-bit sum keeps a len of
    // 0xFFFFFFFF from wrapping to 0.
    u64 bytes = align_up_pow2((u64)len + 1, 4);
    JX_ASSERTF(bytes <= BLOB_MAX_SIZE,
               "assert triggered: blob builder: a blob of % bytes passes the 2 GB limit", bytes);
    BlobAlloc a = blob_builder_alloc(b, (u32)bytes, 4);
    if (len) memcpy(a.ptr, text, len);
    // A provisional distance between scratch addresses; finish replaces it, because blocks can lie
    // differently in the arena than in the blob.
    field->offset = (i32)((const u8 *)a.ptr - (const u8 *)field);
    field->len = len;
    blob_builder_record_ptr(b, &field->offset, a.offset);
}

void *blob_builder_array(BlobBuilder *b, BlobPtr *field, u32 count, u32 elem_size, u32 align,
                         u32 typehash)
{
    // Computed in 64 bits so that a huge count fails the assertion instead of wrapping to a small
    // size.
    u64 bytes = (u64)count * elem_size;
    JX_ASSERTF(bytes <= BLOB_MAX_SIZE,
               "assert triggered: blob builder: a blob of % bytes passes the 2 GB limit", bytes);
    BlobAlloc a = blob_builder_alloc(b, (u32)bytes, align);
    field->offset = (i32)((const u8 *)a.ptr - (const u8 *)field);
    field->size = (u32)bytes;
    field->type_size = elem_size;
    field->typehash = typehash;
    blob_builder_record_ptr(b, &field->offset, a.offset);
    return a.ptr;
}

void blob_builder_sub_asset_header(BlobBuilder *b, BlobAssetHeader *header, u32 offset,
                                   const char *type_name)
{
    header->magic = BLOB_MAGIC;
    header->version = BLOB_VERSION;
    header->asset_type_hash = type_hash32(type_name);
    // Call this once the sub-asset's own data is allocated and before anything unrelated follows:
    // a record at 256 in a blob ending at 1000 gets 744.
    header->asset_size = b->total_size - offset;
}
