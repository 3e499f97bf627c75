// blob_asset.h: the cooked blob format and the blob builder.
//
// A cooked blob is one contiguous, little-endian block used in place after loading: a
// BlobAssetHeader first, the root record, then arrays, strings, asset references and embedded
// sub-assets reached through self-relative i32 offsets, so the block works at any address.
//
// Blobs come from disk, caches and the network, so a loader checks a blob once with
// blob_validate before reading it; that pass rejects every offset, size or string that does
// not lie inside the blob. After it, blob_ptr_get and blob_string_view stay inside the blob,
// and their assertions only catch programmer errors (asking for the wrong element type).
//
// BlobBuilder writes blobs: it allocates from 64-byte-aligned blocks of a scratch arena,
// remembers every offset field, and at finish copies everything into one allocation and turns
// the remembered fields into relative offsets. Builder misuse is a fatal assertion.
#pragma once

#include "lib/base.h"
#include "lib/reflect.h"

struct Arena;
struct Allocator;
struct String;

// The first 8 bytes of every blob: 00 'J' 'A' 'S' 'S' 'E' 'T' 00, read as a little-endian u64.
constexpr u64 BLOB_MAGIC = 0x0054455353414A00ull;
constexpr u32 BLOB_VERSION = 23;
// Blocks are aligned to this; no element type may ask for more.
constexpr u32 BLOB_BLOCK_ALIGN = 64;
constexpr u32 BLOB_MIN_BLOCK_SIZE = 4096;
// Offsets are i32, so a blob stays below 2 GB.
constexpr u64 BLOB_MAX_SIZE = 0x7FFFFFFFull;
// Records nest at most this deep below the root (records in place, array elements and
// sub-assets each count one level). Cooking, writing and blob_validate share the limit, so
// whatever cooks also loads.
constexpr u32 BLOB_MAX_DEPTH = 64;

// An array inside the blob: element count = size / type_size.
struct BlobPtr {
    i32 offset;     // from this field to the first element
    u32 size;       // bytes of all elements; 0 = empty
    u32 type_size;  // bytes per element
    u32 typehash;   // FNV-1a 32 of the element type's name
};

// A string inside the blob, followed there by a NUL.
struct StringBlob {
    i32 offset; // from this field to the first character
    u32 len;    // bytes, NUL not counted
};

// A reference to another asset by path.
struct BlobAssetRef {
    StringBlob path;
    u32 type_size; // size of the referenced asset's root type
    u32 typehash;  // FNV-1a 32 of its type name
    u64 handle;    // 0 in the file; the asset system fills it in at load
};

// The first field of every blob asset type.
struct BlobAssetHeader {
    u64 magic;
    u64 asset_size;      // whole blob, header included
    u64 asset_type_hash; // FNV-1a 32 of the root type's name, zero-extended
    u32 version;
    u32 flags;
    u32 layout_hash;
    u32 content_hash;     // written by the content cook (blob_content_hash); 0: none recorded
    BlobPtr dependencies; // StringBlob paths of the assets this one needs
};

static_assert(sizeof(BlobPtr) == 16 && sizeof(StringBlob) == 8);
static_assert(sizeof(BlobAssetRef) == 24 && offsetof(BlobAssetRef, handle) == 16);
static_assert(sizeof(BlobAssetHeader) == 56 && offsetof(BlobAssetHeader, dependencies) == 40);

struct BlobBlock {
    u8 *memory;
    u32 logical_offset;
    u32 used;
    u32 capacity;
};

constexpr u32 BLOB_BUILDER_INLINE_BLOCKS = 8;

struct BlobBuilder {
    Arena *arena;        // the scratch arena the blocks come from
    u64 scope_position;  // the arena's position and last offset at begin (the builder's scope)
    u64 scope_last_offset;
    u32 total_size;       // logical end of the blob so far
    u32 first_block_size; // lower bound for the first block; 0 = none
    u64 *fixups;          // low 32 bits: logical offset of the field; high: of its target
    u32 fixup_count;
    u32 fixup_capacity;
    u32 finished;
    BlobBlock blocks[BLOB_BUILDER_INLINE_BLOCKS];
    BlobBlock *heap_blocks; // once more than 8 blocks are needed
    u32 heap_capacity;
    u32 block_count;
};

struct BlobAlloc {
    void *ptr;
    u32 offset; // logical offset inside the blob
};

struct BlobView {
    const void *data; // first element, null for an empty array
    u32 count;
};

// Records the arena and opens the builder's scope on it.
void blob_builder_begin(BlobBuilder *b, Arena *arena);
// Zeroed bytes at the given alignment (a power of two, at most 64).
BlobAlloc blob_builder_alloc(BlobBuilder *b, u32 size, u32 alignment);
// 1 when blob_builder_alloc(b, size, alignment) followed by fields calls of
// blob_builder_record_ptr can be made without running out of the arena or passing the 2 GB
// limit (both fatal there); 0 otherwise. Builders sized by outside data ask first.
u32 blob_builder_fits(const BlobBuilder *b, u64 size, u32 alignment, u32 fields);
// Starts a new block that holds at least needed bytes.
void blob_builder_add_block(BlobBuilder *b, u32 needed);
// Remembers that the offset field at field (inside the blob) must point at target_offset.
void blob_builder_record_ptr(BlobBuilder *b, void *field, u32 target_offset);
// Fills the root's header (magic, size, type hash of type_name, version), resolves the
// remembered offsets and copies the blob into one allocation (alignment 16, zeroed).
// The blocks stay on the scratch arena until blob_builder_end or the arena's reset.
void *blob_builder_finish(BlobBuilder *b, BlobAssetHeader *root, const char *type_name,
                          Allocator *allocator, u32 *out_size);
// The same for a blob whose root is not a BlobAssetHeader: resolves the offsets and copies.
void *blob_builder_finish_raw(BlobBuilder *b, Allocator *allocator, u32 *out_size);
// Ends the builder's scope: its blocks are given back to the arena. Use after a failed build,
// or after finish when the result does not live on the same arena.
void blob_builder_end(BlobBuilder *b);

// A string allocated in the blob (len + 1 bytes rounded up to 4, alignment 4, NUL after the
// text) and its field filled in (offset recorded for finish).
void blob_builder_string(BlobBuilder *b, StringBlob *field, const char *text, u32 len);

// An array of count elements of elem_size bytes allocated in the blob (zeroed, at align) with
// its field filled in (offset recorded for finish). Returns the first element.
void *blob_builder_array(BlobBuilder *b, BlobPtr *field, u32 count, u32 elem_size, u32 align,
                         u32 typehash);
// Fills the header of an embedded sub-asset whose record starts at logical offset offset:
// magic, version, the type hash and the size from there to the end of the blob so far.
void blob_builder_sub_asset_header(BlobBuilder *b, BlobAssetHeader *header, u32 offset,
                                   const char *type_name);

// The checked accessor for every array read from a blob: fatal when the array's element type
// or size is not the expected one (run blob_validate on outside data first).
BlobView blob_ptr_get(const BlobPtr *array, const char *expected_name, u32 expected_size);
// The text of a string inside the blob; the empty String when len is 0.
String blob_string_view(const StringBlob *s);

// Checks a whole blob from outside before anything reads it: magic, version, asset_size
// against the bytes present, the root type's hash when type is given, and, walking the type's
// reflection, that every array, string, asset reference and embedded sub-asset lies inside the
// blob with sizes that divide evenly, element types as declared and strings that end with a
// NUL inside it. A union is checked as the alternative its tag picks (reflect.h), and holds
// nothing with an unknown tag; records nested deeper than BLOB_MAX_DEPTH, char pointer fields
// and more records than a sound blob of that size can hold (arrays that alias each other) are
// refused. Returns 1 when the blob is sound; otherwise logs one WARN line (category "lib")
// naming what is wrong and returns 0. Reads nothing outside [blob, blob + size).
u32 blob_validate(const void *blob, u64 size, const TypeDesc *type);

// A 32-bit hash of a whole blob, its content_hash field read as 0; never 0 itself, so a
// stored 0 always means "none recorded". The cook writes it into every blob file it makes
// (blob_stamp_content_hash) and the asset system checks it at load: damage that leaves the
// structure sound (a flipped bit in shader code or in a value) is found as well.
u32 blob_content_hash(const void *blob, u64 size);
// Writes blob_content_hash into the header of a blob of size bytes (at least a header).
void blob_stamp_content_hash(void *blob, u64 size);

// What blob_check found wrong: a constant text and the byte offset it was found at.
struct BlobProblem {
    const char *what;
    u64 at;
};
// blob_validate without the log line, for callers that report in their own words: 1 when the
// blob is sound, else 0 with the problem in *problem (which may be null).
u32 blob_check(const void *blob, u64 size, const TypeDesc *type, BlobProblem *problem);
