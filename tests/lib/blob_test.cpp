/*
 * Builds small blobs by hand, reads them back through the checked accessors, and confirms that
 * validation accepts sound blobs and refuses damaged ones. A blob goes from builder allocations
 * and recorded fields through blob_builder_finish to blob_validate or blob_check, and then to
 * blob_ptr_get and blob_string_view. Records are filled through ordinary host pointers while
 * building; finishing turns the recorded fields into offsets relative to the field itself. The
 * fixture's arena supplies the builder's scratch memory and, through heap, the finished blobs, so
 * its lifetime bounds both. The type descriptors repeat the struct layouts, and the corruption
 * tests place their edits by the same layouts.
 */
#include "lib/blob_asset.h"
#include "lib/memory.h"
#include "lib/random.h"
#include "lib/reflect.h"
#include "lib/string.h"
#include "support/death.h"

#include <gtest/gtest.h>

#include <functional>
#include <string.h>
#include <vector>

// ---------------------------------------------------------------------------------------
// A blob type with every kind of indirection

namespace {

// Its 28 bytes matter to the corruption table: id sits at 0, label at 4 and values at 12. The
// label and values offsets count from where those fields lie in the blob, so copying a single Leaf
// elsewhere would break them.
struct Leaf {
    u32 id;
    StringBlob label;
    BlobPtr values; // f32
};

struct Detail {
    // The header has to come first: an embedded asset is checked as an asset in its own right,
    // with its magic, size and type hash at its first bytes.
    BlobAssetHeader header;
    u32 level;
    StringBlob note;
};

// A record that may point at another of its kind: a corrupt offset can make a cycle.
struct Chain {
    BlobAssetHeader header;
    // In a finished blob the first four bytes of this slot hold an offset relative to the slot,
    // not an address, so it must not be dereferenced directly.
    Chain *next;
};

struct Sample {
    BlobAssetHeader header;
    StringBlob title;
    BlobPtr leaves; // Leaf
    BlobPtr names;  // StringBlob
    BlobPtr refs;   // BlobAssetRef
    BlobAssetRef icon;
    Detail *detail; // embedded sub-asset
    Chain *chain;   // embedded sub-asset
    u32 tail;
};

} // namespace

JX_TYPE_DEFINE(Leaf, JX_FIELD(Leaf, id), JX_FIELD(Leaf, label),
               JX_FIELD_BLOB_ARRAY(Leaf, values, jx_type_f32));
JX_TYPE_DEFINE(Detail, JX_FIELD(Detail, header), JX_FIELD(Detail, level), JX_FIELD(Detail, note));
// The next field needs the address of this descriptor before the descriptor is defined. The extern
// also gives it external linkage, which a const object at namespace scope would otherwise lack.
extern const TypeDesc jx_type_Chain;
JX_TYPE_DEFINE_NOTE(Chain, "next: pointer (8 bytes on 64-bit, 4 on wasm32)",
                    JX_FIELD(Chain, header), JX_FIELD_STRUCT_PTR(Chain, next, jx_type_Chain));
// Leaf, Detail and Chain are described first because this descriptor refers to theirs, and
// validation follows those references into the nested records.
JX_TYPE_DEFINE_NOTE(Sample, "detail: pointer (8 bytes on 64-bit, 4 on wasm32)",
                    JX_FIELD(Sample, header), JX_FIELD(Sample, title),
                    JX_FIELD_BLOB_ARRAY(Sample, leaves, jx_type_Leaf),
                    JX_FIELD_BLOB_ARRAY(Sample, names, jx_type_StringBlob),
                    JX_FIELD_BLOB_ARRAY_OF_REFS(Sample, refs, nullptr),
                    JX_FIELD_ASSET_REF(Sample, icon, nullptr),
                    JX_FIELD_STRUCT_PTR(Sample, detail, jx_type_Detail),
                    JX_FIELD_STRUCT_PTR(Sample, chain, jx_type_Chain), JX_FIELD(Sample, tail));

namespace {

// Owns a copy of a finished blob. The pointer from root() aims into the vector, so resizing,
// reassigning or destroying bytes invalidates it.
struct Blob {
    std::vector<u8> bytes;
    const Sample *root() const { return (const Sample *)bytes.data(); }
};

class blob : public ::testing::Test {
  protected:
    Arena *arena = nullptr;
    // Allocates from the arena as well, so blobs finished through it need no release of their own
    // and go when TearDown destroys the arena.
    Allocator heap = {};

    void SetUp() override
    {
        arena = arena_create(JX_MB(64), 0, __FILE__, __LINE__);
        arena_allocator(&heap, arena);
    }
    void TearDown() override { arena_destroy(arena); }

    // The length passed leaves the NUL out, yet the stored text has one behind it: the readers
    // here expect t[len] to be zero, and validation refuses a non-empty string without it.
    static void put_string(BlobBuilder *b, StringBlob *field, const char *text)
    {
        blob_builder_string(b, field, text, (u32)strlen(text));
    }

    // Reserves count * elem_size bytes and records the size, stride and hash of type_name in
    // field; blob_ptr_get later compares these with what its caller asks for, so a wrong name
    // shows up only on reading or validation. The field must itself lie in the builder's memory.
    // The returned bytes are zeroed, so an element left alone reads as empty.
    static u8 *put_array(BlobBuilder *b, BlobPtr *field, u32 count, u32 elem_size, u32 align,
                         const char *type_name)
    {
        return (u8 *)blob_builder_array(b, field, count, elem_size, align, type_hash32(type_name));
    }

    // A blob of every indirection the format has, built by hand with the builder.
    Blob build_sample()
    {
        BlobBuilder b;
        blob_builder_begin(&b, arena);
        // The root must be the first allocation, because offset 0 is where a reader looks for the
        // header. It stays usable while the blob grows, since new blocks are added without moving
        // old ones.
        Sample *root = (Sample *)blob_builder_alloc(&b, sizeof(Sample), alignof(Sample)).ptr;
        root->tail = 0xC0FFEE;
        put_string(&b, &root->title, "sample blob");

        Leaf *leaves = (Leaf *)put_array(&b, &root->leaves, 3, sizeof(Leaf), alignof(Leaf), "Leaf");
        // Leaf i gets i + 1 values, so the three arrays differ in length. Leaf 2 holds 20.5, 21.5
        // and 22.5, and the read-back test looks for the last of them.
        for (u32 i = 0; i < 3; i++) {
            leaves[i].id = 10 + i;
            char label[16];
            snprintf(label, sizeof label, "leaf %u", i);
            put_string(&b, &leaves[i].label, label);
            f32 *v = (f32 *)put_array(&b, &leaves[i].values, i + 1, 4, 4, "f32");
            for (u32 k = 0; k <= i; k++) v[k] = (f32)(i * 10 + k) + 0.5f;
        }

        StringBlob *names = (StringBlob *)put_array(&b, &root->names, 2, 8, 4, "StringBlob");
        put_string(&b, &names[0], "north");
        // An empty string stores no text and reads back as a null value of length 0, a path that
        // differs from that of "north".
        put_string(&b, &names[1], "");

        BlobAssetRef *refs =
            (BlobAssetRef *)put_array(&b, &root->refs, 2, sizeof(BlobAssetRef), 8, "BlobAssetRef");
        put_string(&b, &refs[0].path, "textures/rain.ktx");
        // Only the first reference carries a size and a type hash; refs[1] and the icon leave both
        // at the zero they were allocated with.
        refs[0].type_size = 1;
        refs[0].typehash = type_hash32("u8");
        put_string(&b, &refs[1].path, "models/bridge.jxa");
        put_string(&b, &root->icon.path, "ui/icon.ktx");

        BlobAlloc d = blob_builder_alloc(&b, sizeof(Detail), alignof(Detail));
        Detail *detail = (Detail *)d.ptr;
        // The slot is given the logical offset of its target, not d.ptr, because a host address
        // means nothing once the blob is moved.
        blob_builder_record_ptr(&b, &root->detail, d.offset);
        detail->level = 3;
        put_string(&b, &detail->note, "nested");
        // blob_builder_finish receives only the root's header, so an embedded asset has its header
        // filled by a call of its own.
        blob_builder_sub_asset_header(&b, &detail->header, d.offset, "Detail");

        u32 size = 0;
        void *out = blob_builder_finish(&b, &root->header, "Sample", &heap, &size);
        Blob r;
        // Copies exactly size bytes out of arena memory, so the blob outlives the arena's use here
        // and bytes.size() is the true blob size, on which the truncation cases depend.
        r.bytes.assign((u8 *)out, (u8 *)out + size);
        return r;
    }
};

// Reads everything a loader would read, through the checked accessors; under the sanitizers
// any read outside the blob fails the test.
u64 walk(const Sample *s)
{
    // Adding up what is read gives two copies of a blob a single value to compare.
    u64 sum = s->tail;
    auto str = [&](const StringBlob *sb) {
        // With no length the offset is not followed, since an empty string has neither text nor a
        // NUL to read.
        if (!sb->len) return;
        const char *t = (const char *)sb + sb->offset;
        // Runs up to and including len, because the closing NUL is part of what validation
        // promises: "north" takes six reads.
        for (u32 i = 0; i <= sb->len; i++) sum += (u8)t[i];
    };
    str(&s->title);
    BlobView leaves = blob_ptr_get(&s->leaves, "Leaf", sizeof(Leaf));
    for (u32 i = 0; i < leaves.count; i++) {
        const Leaf *l = (const Leaf *)leaves.data + i;
        sum += l->id;
        str(&l->label);
        BlobView v = blob_ptr_get(&l->values, "f32", 4);
        for (u32 k = 0; k < v.count; k++) sum += (u64)((const f32 *)v.data)[k];
    }
    BlobView names = blob_ptr_get(&s->names, "StringBlob", sizeof(StringBlob));
    for (u32 i = 0; i < names.count; i++) str((const StringBlob *)names.data + i);
    BlobView refs = blob_ptr_get(&s->refs, "BlobAssetRef", sizeof(BlobAssetRef));
    for (u32 i = 0; i < refs.count; i++) str(&((const BlobAssetRef *)refs.data)[i].path);
    str(&s->icon.path);
    i32 off;
    // Only four bytes of the slot are the offset, on 64-bit platforms too, so they are copied out
    // instead of reading the slot as a pointer. Zero means that there is no sub-asset.
    memcpy(&off, &s->detail, 4);
    if (off) {
        // The base is the address of the slot, not the start of the blob.
        const Detail *d = (const Detail *)((const u8 *)&s->detail + off);
        sum += d->level;
        str(&d->note);
    }
    return sum;
}

} // namespace

// ---------------------------------------------------------------------------------------
// Builder

TEST_F(blob, blocks_grow_to_hold_everything_so_far)
{
    BlobBuilder b;
    blob_builder_begin(&b, arena);
    BlobAlloc a = blob_builder_alloc(&b, 100, 16);
    EXPECT_EQ(a.offset, 0u);
    ASSERT_EQ(b.block_count, 1u);
    EXPECT_EQ(b.blocks[0].capacity, 4096u);
    EXPECT_EQ(b.total_size, 100u);

    // 5000 bytes do not fit in the 3996 left, so a second block starts. Its place in the blob is
    // 100 rounded up to the block alignment of 64, which is 128. Its capacity is 5000 rounded up
    // the same way, 79 * 64 = 5056, and the total becomes 128 + 5000 = 5128. The unused rest of
    // the first block takes no room in the blob.
    BlobAlloc c = blob_builder_alloc(&b, 5000, 4);
    ASSERT_EQ(b.block_count, 2u);
    EXPECT_EQ(b.blocks[1].capacity, 5056u);
    EXPECT_EQ(b.blocks[1].logical_offset, 128u);
    EXPECT_EQ(c.offset, 128u);
    EXPECT_EQ(b.total_size, 5128u);
    // The host memory is aligned like the logical offset, so a position that is aligned in the
    // blob is also aligned while it is being filled.
    EXPECT_EQ((uintptr_t)b.blocks[1].memory % 64, 0u);
    blob_builder_end(&b);
}

TEST_F(blob, zero_byte_allocation_moves_only_to_the_aligned_position)
{
    BlobBuilder b;
    blob_builder_begin(&b, arena);
    BlobAlloc a = blob_builder_alloc(&b, 10, 1);
    // Asks for no bytes but still aligns: 10 goes up to 16, and the six bytes skipped count as
    // used.
    BlobAlloc z = blob_builder_alloc(&b, 0, 16);
    EXPECT_EQ(z.offset, 16u);
    EXPECT_EQ((u8 *)z.ptr, (u8 *)a.ptr + 16);
    EXPECT_EQ(b.blocks[0].used, 16u);
    EXPECT_EQ(b.total_size, 16u);

    // A full block has no byte left at the aligned position: a new block is started.
    blob_builder_alloc(&b, 4096 - 16, 1);
    EXPECT_EQ(b.block_count, 1u);
    BlobAlloc z2 = blob_builder_alloc(&b, 0, 1);
    EXPECT_EQ(b.block_count, 2u);
    EXPECT_EQ(z2.offset, 4096u);
    blob_builder_end(&b);
}

TEST_F(blob, first_block_size_is_a_lower_bound)
{
    BlobBuilder b;
    blob_builder_begin(&b, arena);
    // Has to be set after begin and before the first allocation, which creates the block. The
    // request of 8 bytes is small enough that the setting decides the capacity.
    b.first_block_size = 10000;
    blob_builder_alloc(&b, 8, 8);
    EXPECT_EQ(b.blocks[0].capacity, 10048u); // 10000 rounded up to 64
    blob_builder_end(&b);
}

TEST_F(blob, allocations_are_zeroed_and_the_scope_gives_memory_back)
{
    u64 start = arena->position;
    BlobBuilder b;
    blob_builder_begin(&b, arena);
    u8 *p = (u8 *)blob_builder_alloc(&b, 64, 4).ptr;
    // Dirties the bytes, so that zeroes seen after the second begin must come from clearing and
    // not from memory that was never written.
    memset(p, 0xAB, 64);
    blob_builder_end(&b);
    EXPECT_EQ(arena->position, start);

    // The same scratch bytes come back, cleared.
    blob_builder_begin(&b, arena);
    u8 *q = (u8 *)blob_builder_alloc(&b, 64, 4).ptr;
    EXPECT_EQ(q, p);
    for (int i = 0; i < 64; i++) ASSERT_EQ(q[i], 0) << i;
    blob_builder_end(&b);
}

TEST_F(blob, many_blocks_and_fixups_survive_the_move_to_heap_lists)
{
    BlobBuilder b;
    blob_builder_begin(&b, arena);
    // The root is a bare header of 56 bytes, which finishing fills in; the linked records come
    // after it.
    BlobAssetHeader *root = (BlobAssetHeader *)blob_builder_alloc(&b, 56, 8).ptr;
    std::vector<u32> targets;
    u32 *prev = nullptr;
    // Every allocation links to the one before it; 200 links need more than 64 fix-ups and
    // the sizes need more than 8 blocks.
    for (u32 i = 0; i < 200; i++) {
        BlobAlloc a = blob_builder_alloc(&b, 4000 + i * 97, 4);
        // Word 0 of a record is its link field and word 1 its number, so a followed link can be
        // checked by the number found there.
        u32 *words = (u32 *)a.ptr;
        words[1] = i;
        // prev may lie in an earlier block than the new record. The address is kept and turned
        // into an offset at finish, which works because blocks do not move. The first record has
        // no predecessor, so 200 records make 199 links.
        if (prev) blob_builder_record_ptr(&b, prev, a.offset);
        prev = words;
        targets.push_back(a.offset);
    }
    EXPECT_GT(b.block_count, 8u);
    EXPECT_GT(b.fixup_count, 64u);
    u32 size = 0;
    u8 *out = (u8 *)blob_builder_finish(&b, root, "Chain", &heap, &size);
    EXPECT_EQ(size, b.total_size);
    // Stops one short, because the last record links to nothing.
    for (u32 i = 0; i + 1 < 200; i++) {
        const u8 *field = out + targets[i];
        i32 rel;
        memcpy(&rel, field, 4);
        ASSERT_EQ(targets[i] + rel, targets[i + 1]) << i;
        u32 id;
        memcpy(&id, field + rel + 4, 4);
        ASSERT_EQ(id, i + 1);
    }
}

// blob_builder_fits answers what the builder would do: every allocation it allows succeeds,
// through new blocks, the move of the block list to the arena and the growth of the list of
// offset fields, and the first one it refuses would have stopped the program.
TEST_F(blob, fits_says_exactly_whether_an_allocation_can_be_made)
{
    // Seeds 1 and 2 draw sizes up to 19999 and so use up blocks quickly; seed 3 stays below 40
    // bytes, which makes many allocations and a long list of offset fields. Fixed seeds repeat the
    // same sequence on each run.
    for (u32 seed : {1u, 2u, 3u}) {
        Arena *small = arena_create(JX_MB(4), 0, __FILE__, __LINE__);
        BlobBuilder b;
        blob_builder_begin(&b, small);
        void *root = blob_builder_alloc(&b, 64, 8).ptr;
        Rng rng;
        rng_init(&rng, seed);
        // Declared outside the loop because the refused request is tried once more in the death
        // test below.
        u32 size = 0, align = 1, fields = 0, made = 0;
        for (;;) {
            size = rng_next_u32(&rng) % (seed == 3 ? 40 : 20000);
            align = 1u << (rng_next_u32(&rng) % 7);
            fields = rng_next_u32(&rng) % 2;
            if (!blob_builder_fits(&b, size, align, fields)) break;
            BlobAlloc a = blob_builder_alloc(&b, size, align);
            // An offset field takes four bytes. Where the allocation is smaller, the start of the
            // root serves as the field, so that the list of fields still grows by one as
            // blob_builder_fits was told.
            if (fields) blob_builder_record_ptr(&b, size >= 4 ? a.ptr : root, 0);
            made++;
        }
        EXPECT_GT(b.block_count, seed == 3 ? 1u : BLOB_BUILDER_INLINE_BLOCKS) << seed;
        EXPECT_GT(b.fixup_count, 64u) << seed;
        // The statement runs in a child process, so the builder and the arena of the test itself
        // stay as they were. Either the allocation or the recording may be what runs out of
        // memory, hence both are inside.
        EXPECT_DEATH(
            {
                BlobAlloc a = blob_builder_alloc(&b, size, align);
                if (fields) blob_builder_record_ptr(&b, size >= 4 ? a.ptr : root, 0);
            },
            "out of memory")
            << seed << " after " << made;
        arena_destroy(small);
    }
}

TEST_F(blob, finished_blob_has_header_and_relative_offsets)
{
    BlobBuilder b;
    blob_builder_begin(&b, arena);
    BlobAssetHeader *root = (BlobAssetHeader *)blob_builder_alloc(&b, 128, 8).ptr;
    // A field 40 bytes after its target.
    blob_builder_record_ptr(&b, (u8 *)root + 96, 56);
    root->flags = 5;
    u32 size = 0;
    u8 *out = (u8 *)blob_builder_finish(&b, root, "BlobAssetHeader", &heap, &size);
    ASSERT_EQ(size, 128u);
    const u8 magic[8] = {0x00, 'J', 'A', 'S', 'S', 'E', 'T', 0x00};
    EXPECT_EQ(memcmp(out, magic, 8), 0);
    const BlobAssetHeader *h = (const BlobAssetHeader *)out;
    EXPECT_EQ(h->asset_size, 128u);
    EXPECT_EQ(h->asset_type_hash, 0x08978FCFull);
    EXPECT_EQ(h->version, 23u);
    EXPECT_EQ(h->flags, 5u); // the root's own fields are kept
    i32 rel;
    memcpy(&rel, out + 96, 4);
    // 56 - 96 = -40: a target that lies before its field gives a negative offset, so the value has
    // to be read as signed.
    EXPECT_EQ(rel, -40);
    EXPECT_EQ((uintptr_t)out % 16, 0u);
}

TEST_F(blob, sample_reads_back_anywhere_in_memory)
{
    Blob s = build_sample();
    ASSERT_EQ(blob_validate(s.bytes.data(), s.bytes.size(), &jx_type_Sample), 1u);

    // Self-relative: a copy at another address reads the same.
    std::vector<u8> moved(s.bytes.size() + 64);
    memcpy(moved.data() + 16, s.bytes.data(), s.bytes.size());
    // The shift of 16 is a multiple of the root's alignment, so typed reads of the moved copy stay
    // aligned.
    const Sample *r = (const Sample *)(moved.data() + 16);
    EXPECT_EQ(walk(r), walk(s.root()));

    EXPECT_EQ(r->tail, 0xC0FFEEu);
    EXPECT_STREQ((const char *)&r->title + r->title.offset, "sample blob");
    BlobView leaves = blob_ptr_get(&r->leaves, "Leaf", sizeof(Leaf));
    ASSERT_EQ(leaves.count, 3u);
    const Leaf *l2 = (const Leaf *)leaves.data + 2;
    EXPECT_EQ(l2->id, 12u);
    String label = blob_string_view(&l2->label);
    EXPECT_EQ(std::string(label.value, label.len), "leaf 2");
    BlobView v = blob_ptr_get(&l2->values, "f32", 4);
    ASSERT_EQ(v.count, 3u);
    EXPECT_EQ(((const f32 *)v.data)[2], 22.5f);
    BlobView names = blob_ptr_get(&r->names, "StringBlob", 8);
    ASSERT_EQ(names.count, 2u);
    String empty = blob_string_view(&((const StringBlob *)names.data)[1]);
    EXPECT_EQ(empty.value, nullptr);
    EXPECT_EQ(empty.len, 0u);
    BlobView refs = blob_ptr_get(&r->refs, "BlobAssetRef", 24);
    ASSERT_EQ(refs.count, 2u);
    const BlobAssetRef *ref0 = (const BlobAssetRef *)refs.data;
    EXPECT_STREQ((const char *)&ref0->path + ref0->path.offset, "textures/rain.ktx");
    EXPECT_EQ(ref0->typehash, type_hash32("u8"));
    // No dependency was added, and an unused BlobPtr gives a null view instead of an assertion,
    // even though its stored type hash cannot match.
    EXPECT_EQ(blob_ptr_get(&r->header.dependencies, "StringBlob", 8).data, nullptr);
}

// ---------------------------------------------------------------------------------------
// Validation

namespace {

// Byte positions inside the sample, for the corruption table.
u32 leaf_at(const Blob &s, u32 field_offset)
{
    const Sample *r = s.root();
    // Adds the field's position in the blob, its relative offset and the wanted byte. For example,
    // leaf_at(good, 4) is the label offset of the first leaf, and leaf_at(good, sizeof(Leaf) + 12)
    // the values offset of the second.
    return (u32)((const u8 *)&r->leaves - s.bytes.data()) + (u32)r->leaves.offset + field_offset;
}

// Reads the slot's four-byte offset as walk does. The cast to u32 would wrap for a negative
// offset, but the unsigned sum still comes out right.
u32 detail_at(const Blob &s, u32 field_offset)
{
    const Sample *r = s.root();
    i32 off;
    memcpy(&off, &r->detail, 4);
    return (u32)offsetof(Sample, detail) + (u32)off + field_offset;
}

// The position is not checked, so the caller must leave room for the four bytes written. Going
// through memcpy lets it be unaligned.
void put32(std::vector<u8> &bytes, u32 at, u32 v) { memcpy(bytes.data() + at, &v, 4); }
void put64(std::vector<u8> &bytes, u32 at, u64 v) { memcpy(bytes.data() + at, &v, 8); }

} // namespace

TEST_F(blob, validation_rejects_every_kind_of_corruption)
{
    const Blob good = build_sample();
    const u32 n = (u32)good.bytes.size();
    const Sample *r = good.root();
    // Where the title's text starts. The text has 11 characters, so title_text + 11 is its NUL,
    // and a length of 10 ends on the letter b instead.
    u32 title_text = (u32)offsetof(Sample, title) + (u32)r->title.offset;

    // The edits rely on fixed positions: in the header the asset size is at 8, the type hash at
    // 16, the version at 24 and the dependency list at 40; in a BlobPtr the offset, size, stride
    // and hash are at 0, 4, 8 and 12. Most values break one rule only. The huge array size
    // 0xFFFFFFE0 is an exact multiple of the 28 bytes of a Leaf, so the remainder test lets it
    // through and the bounds test has to refuse it.
    struct Case {
        const char *what;
        std::function<void(std::vector<u8> &)> corrupt;
        u64 size; // bytes handed to the check; 0 = all
    } cases[] = {
        {"truncated by one byte", [](std::vector<u8> &) {}, n - 1},
        {"truncated below a header", [](std::vector<u8> &) {}, 40},
        {"bad magic", [](std::vector<u8> &b) { b[1] = 'j'; }, 0},
        {"version 22", [](std::vector<u8> &b) { put32(b, 24, 22); }, 0},
        {"other root type", [](std::vector<u8> &b) { put64(b, 16, type_hash32("Leaf")); }, 0},
        {"asset size past the file", [=](std::vector<u8> &b) { put64(b, 8, n + 8); }, 0},
        {"asset size below the root", [](std::vector<u8> &b) { put64(b, 8, 60); }, 0},
        {"array past the end",
         [=](std::vector<u8> &b) { put32(b, offsetof(Sample, leaves), n); }, 0},
        {"array before the start",
         [](std::vector<u8> &b) { put32(b, offsetof(Sample, leaves), (u32)-200); }, 0},
        {"array size not a multiple",
         [](std::vector<u8> &b) { put32(b, offsetof(Sample, leaves) + 4, 3 * sizeof(Leaf) - 2); }, 0},
        {"array of zero-sized elements",
         [](std::vector<u8> &b) { put32(b, offsetof(Sample, leaves) + 8, 0); }, 0},
        {"array of another element type",
         [](std::vector<u8> &b) { put32(b, offsetof(Sample, leaves) + 12, type_hash32("Detail")); }, 0},
        {"array element size differs",
         [](std::vector<u8> &b) {
             // 64 bytes in steps of 32 are two whole elements and stay within the 84 bytes of the
             // real array, so only the stride disagrees with the 28 bytes of a Leaf.
             put32(b, offsetof(Sample, leaves) + 4, 2 * 32);
             put32(b, offsetof(Sample, leaves) + 8, 32);
         }, 0},
        {"huge array",
         [](std::vector<u8> &b) { put32(b, offsetof(Sample, leaves) + 4, 0xFFFFFFE0u); }, 0},
        {"misaligned array",
         [](std::vector<u8> &b) {
             // Starts from the stored offset, so that the array moves by just two bytes: enough to
             // break its alignment of 4 while it still lies inside the blob.
             u32 off;
             memcpy(&off, b.data() + offsetof(Sample, leaves), 4);
             put32(b, offsetof(Sample, leaves), off + 2);
         }, 0},
        {"string past the end",
         [=](std::vector<u8> &b) { put32(b, offsetof(Sample, title) + 4, n); }, 0},
        {"string without its NUL", [=](std::vector<u8> &b) { b[title_text + 11] = '!'; }, 0},
        {"string length one short of its NUL",
         [](std::vector<u8> &b) { put32(b, offsetof(Sample, title) + 4, 10); }, 0},
        {"nested array out of range",
         [&](std::vector<u8> &b) { put32(b, leaf_at(good, sizeof(Leaf) + 12), 0x10000); }, 0},
        {"nested string out of range",
         [&](std::vector<u8> &b) { put32(b, leaf_at(good, 4), (u32)-100000); }, 0},
        {"asset reference path out of range",
         [](std::vector<u8> &b) { put32(b, offsetof(Sample, icon) + 4, 0x7FFFFFF0); }, 0},
        {"string array element without its NUL",
         [&](std::vector<u8> &b) {
             // The position is worked out in the undamaged blob and applied to the copy, which has
             // the same layout.
             const StringBlob *names =
                 (const StringBlob *)((const u8 *)&r->names + r->names.offset);
             u32 text = (u32)((const u8 *)names - good.bytes.data()) + (u32)names[0].offset;
             // "north" has five letters, so index 5 is its NUL.
             b[text + 5] = 'x';
         }, 0},
        {"sub-asset outside the blob",
         [=](std::vector<u8> &b) { put32(b, offsetof(Sample, detail), n); }, 0},
        {"sub-asset with a bad magic", [&](std::vector<u8> &b) { b[detail_at(good, 1)] = 0; }, 0},
        {"sub-asset of another type",
         [&](std::vector<u8> &b) { put64(b, detail_at(good, 16), type_hash32("Leaf")); }, 0},
        {"sub-asset larger than the blob",
         [&](std::vector<u8> &b) { put64(b, detail_at(good, 8), n); }, 0},
        {"sub-asset string without its NUL",
         [&](std::vector<u8> &b) {
             const u8 *d = good.bytes.data() + detail_at(good, 0);
             const StringBlob *note = (const StringBlob *)(d + offsetof(Detail, note));
             // The stored offset counts from the note field, so the field's own position is added
             // first. "nested" has six letters, which puts the NUL at 6.
             b[detail_at(good, offsetof(Detail, note)) + (u32)note->offset + 6] = '?';
         }, 0},
        {"header dependencies out of range",
         [](std::vector<u8> &b) {
             // Describes one well-formed StringBlob, with a size and stride of 8 and the right
             // hash, so that the offset, 16 MB away, is the only thing wrong.
             put32(b, 40, 0x1000000);
             put32(b, 44, 8);
             put32(b, 48, 8);
             put32(b, 52, type_hash32("StringBlob"));
         }, 0},
    };
    for (const Case &c : cases) {
        // A fresh copy for each case keeps one case's damage out of the next.
        std::vector<u8> bytes = good.bytes;
        c.corrupt(bytes);
        u64 size = c.size ? c.size : bytes.size();
        EXPECT_EQ(blob_validate(bytes.data(), size, &jx_type_Sample), 0u) << c.what;
    }
    EXPECT_EQ(blob_validate(nullptr, 100, &jx_type_Sample), 0u);
    // The undamaged blob must still pass, or the refusals above would prove nothing.
    EXPECT_EQ(blob_validate(good.bytes.data(), n, &jx_type_Sample), 1u);
    // Without a type only the header and its dependency list can be checked.
    EXPECT_EQ(blob_validate(good.bytes.data(), n, nullptr), 1u);
}

TEST_F(blob, validation_stops_at_cyclic_sub_assets)
{
    // A chain link that points back at itself, and two links that point at each other.
    for (u32 links : {1u, 2u}) {
        BlobBuilder b;
        blob_builder_begin(&b, arena);
        Sample *root = (Sample *)blob_builder_alloc(&b, sizeof(Sample), alignof(Sample)).ptr;
        BlobAlloc c[2] = {};
        // The links are allocated before any next field is recorded, because the first one needs
        // the offset of the second.
        for (u32 i = 0; i < links; i++) {
            c[i] = blob_builder_alloc(&b, sizeof(Chain), alignof(Chain));
            blob_builder_sub_asset_header(&b, &((Chain *)c[i].ptr)->header, c[i].offset, "Chain");
        }
        blob_builder_record_ptr(&b, &root->chain, c[0].offset);
        // With one link, (0 + 1) % 1 leads back to link 0; with two, 0 leads to 1 and 1 back to 0.
        for (u32 i = 0; i < links; i++)
            blob_builder_record_ptr(&b, &((Chain *)c[i].ptr)->next, c[(i + 1) % links].offset);
        u32 size = 0;
        u8 *out = (u8 *)blob_builder_finish(&b, &root->header, "Sample", &heap, &size);
        // Getting a result at all is part of the test: a check that followed the pointers without
        // a limit would not return.
        EXPECT_EQ(blob_validate(out, size, &jx_type_Sample), 0u) << links;
    }
}

namespace {
struct Tiny {
    u8 v;
};
struct TinyList {
    BlobAssetHeader header;
    BlobPtr items; // Tiny
};
} // namespace

JX_TYPE_DEFINE(Tiny, JX_FIELD(Tiny, v));
JX_TYPE_DEFINE(TinyList, JX_FIELD(TinyList, header),
               JX_FIELD_BLOB_ARRAY(TinyList, items, jx_type_Tiny));

TEST_F(blob, large_arrays_of_plain_records_validate)
{
    BlobBuilder b;
    blob_builder_begin(&b, arena);
    TinyList *root = (TinyList *)blob_builder_alloc(&b, sizeof(TinyList), 8).ptr;
    // 200000 records in about as many bytes: a limit on elements tied too closely to the blob's
    // size would refuse this sound array.
    u8 *items = put_array(&b, &root->items, 200000, 1, 1, "Tiny");
    memset(items, 7, 200000);
    u32 size = 0;
    void *out = blob_builder_finish(&b, &root->header, "TinyList", &heap, &size);
    EXPECT_EQ(blob_validate(out, size, &jx_type_TinyList), 1u);
}

// An element type that states no alignment (0) counts as byte-aligned, as the reader and
// the builder treat it: its arrays validate instead of stopping the check.
namespace {
struct RawList {
    BlobAssetHeader header;
    BlobPtr chunks; // Raw3
};
} // namespace

JX_TYPE_DEFINE_EMPTY(Raw3, "Raw3", 3, 0);
JX_TYPE_DEFINE(RawList, JX_FIELD(RawList, header),
               JX_FIELD_BLOB_ARRAY(RawList, chunks, jx_type_Raw3));

TEST_F(blob, element_types_without_an_alignment_validate)
{
    BlobBuilder b;
    blob_builder_begin(&b, arena);
    RawList *root = (RawList *)blob_builder_alloc(&b, sizeof(RawList), 8).ptr;
    blob_builder_alloc(&b, 1, 1); // the array starts at an odd offset
    // The root takes 72 bytes and the filler one more, so the array starts at 73, which any
    // alignment above 1 would refuse.
    u8 *chunks = put_array(&b, &root->chunks, 5, 3, 1, "Raw3");
    memset(chunks, 9, 15);
    u32 size = 0;
    void *out = blob_builder_finish(&b, &root->header, "RawList", &heap, &size);
    EXPECT_EQ(blob_validate(out, size, &jx_type_RawList), 1u);
}

// Records that hold records in place: the visit budget counts what a sound blob of them needs,
// and still refuses arrays that all point at one another's data.
namespace {
struct Labelled {
    StringBlob text;
};
struct Row {
    Labelled label; // a string record held in place
};
struct Shelf {
    BlobPtr rows; // Row
};
struct Shelves {
    BlobAssetHeader header;
    BlobPtr shelves; // Shelf
};
} // namespace

JX_TYPE_DEFINE(Labelled, JX_FIELD(Labelled, text));
JX_TYPE_DEFINE(Row, JX_FIELD_STRUCT(Row, label, jx_type_Labelled));
JX_TYPE_DEFINE(Shelf, JX_FIELD_BLOB_ARRAY(Shelf, rows, jx_type_Row));
JX_TYPE_DEFINE(Shelves, JX_FIELD(Shelves, header),
               JX_FIELD_BLOB_ARRAY(Shelves, shelves, jx_type_Shelf));

TEST_F(blob, visit_budget_fits_sound_blobs_and_refuses_aliasing)
{
    // The rejected case shows why a total is needed. 2000 shelves of 16 bytes and 2000 rows of 8
    // take about 48 KB, yet following each shelf means 4,000,000 row visits. Each array is within
    // bounds by itself, so only the running count can refuse them. The case with 300 shelves has
    // 12000 rows, but each is reached just once and must pass.
    struct Case {
        const char *what;
        u32 shelves;
        u32 rows;
        const char *text; // of every row
        bool shared;      // every shelf points at the first shelf's rows
        u32 sound;
    } cases[] = {
        {"1,100 rows of empty strings", 1, 1100, "", false, 1}, // no text stored at all
        {"1,100 rows of short strings", 1, 1100, "x", false, 1},
        {"many shelves of their own rows", 300, 40, "ab", false, 1},
        {"2,000 shelves sharing 2,000 rows", 2000, 2000, "", true, 0},
    };
    for (const Case &c : cases) {
        BlobBuilder b;
        blob_builder_begin(&b, arena);
        Shelves *root = (Shelves *)blob_builder_alloc(&b, sizeof(Shelves), 8).ptr;
        Shelf *shelves = (Shelf *)put_array(&b, &root->shelves, c.shelves, sizeof(Shelf), 8, "Shelf");
        BlobAlloc common = {};
        // Allocated without a BlobPtr, because put_array would give each shelf rows of its own.
        if (c.shared) common = blob_builder_alloc(&b, c.rows * (u32)sizeof(Row), 4);
        for (u32 s = 0; s < c.shelves; s++) {
            if (c.shared) {
                // Fills in by hand what put_array would: byte size, stride and element hash. The
                // offset stays 0 until finishing resolves the field recorded on the next line.
                shelves[s].rows = {0, c.rows * (u32)sizeof(Row), sizeof(Row), type_hash32("Row")};
                blob_builder_record_ptr(&b, &shelves[s].rows.offset, common.offset);
                continue;
            }
            Row *rows = (Row *)put_array(&b, &shelves[s].rows, c.rows, sizeof(Row), 4, "Row");
            // Empty text skips the loop, since the rows are already zeroed and a zeroed StringBlob
            // is an empty string.
            for (u32 r = 0; r < c.rows && *c.text; r++) put_string(&b, &rows[r].label.text, c.text);
        }
        u32 size = 0;
        void *out = blob_builder_finish(&b, &root->header, "Shelves", &heap, &size);
        BlobProblem problem = {};
        EXPECT_EQ(blob_check(out, size, &jx_type_Shelves, &problem), c.sound) << c.what;
        if (!c.sound) {
            // Checks the reason too, so that a refusal over some unrelated fault does not count as
            // a pass.
            EXPECT_STREQ(problem.what, "too many records (aliasing arrays)") << c.what;
        }
        // Ending comes last: the finished blob also came from this arena, and ending takes the
        // arena back to the position that begin found.
        blob_builder_end(&b);
    }
}

// One nesting limit: a chain of sub-assets 64 deep loads, 65 deep does not.
TEST_F(blob, sub_assets_nest_as_deep_as_cooking_allows)
{
    for (u32 links : {BLOB_MAX_DEPTH, BLOB_MAX_DEPTH + 1}) {
        BlobBuilder b;
        blob_builder_begin(&b, arena);
        Sample *root = (Sample *)blob_builder_alloc(&b, sizeof(Sample), alignof(Sample)).ptr;
        // Points at the slot to be recorded next: first the root's chain, then the next field of
        // each new record. The last slot stays zero and ends the chain, so depth alone separates
        // the two cases.
        Chain **link = &root->chain;
        for (u32 i = 0; i < links; i++) {
            BlobAlloc c = blob_builder_alloc(&b, sizeof(Chain), alignof(Chain));
            blob_builder_record_ptr(&b, link, c.offset);
            blob_builder_sub_asset_header(&b, &((Chain *)c.ptr)->header, c.offset, "Chain");
            link = &((Chain *)c.ptr)->next;
        }
        u32 size = 0;
        void *out = blob_builder_finish(&b, &root->header, "Sample", &heap, &size);
        BlobProblem problem = {};
        EXPECT_EQ(blob_check(out, size, &jx_type_Sample, &problem), links <= BLOB_MAX_DEPTH ? 1u : 0u)
            << links;
        if (links > BLOB_MAX_DEPTH) {
            EXPECT_STREQ(problem.what, "records nested too deeply");
        }
        blob_builder_end(&b);
    }
}

// Thousands of random corruptions of a sound blob: each is either rejected, or every read a
// loader makes stays inside the blob (the sanitizer build checks the second part).
TEST_F(blob, random_corruption_never_reads_outside)
{
    const Blob good = build_sample();
    const u32 n = (u32)good.bytes.size();
    Rng rng;
    // A fixed seed makes a failing round come up again on the next run.
    rng_init(&rng, 0x9E3779B9u);
    auto next = [&rng]() { return rng_next_u32(&rng); };
    u32 accepted = 0, rejected = 0;
    for (u32 round = 0; round < 4000; round++) {
        u64 size = n;
        // An exactly sized heap copy, so that one byte too far is a sanitizer error.
        std::vector<u8> bytes = good.bytes;
        u32 edits = 1 + next() % 4;
        for (u32 e = 0; e < edits; e++) {
            // Picked from the full size even after an edit has shortened the blob; a change beyond
            // the new end is dropped when the exact copy is made.
            u32 at = next() % n;
            switch (next() % 4) {
            case 0: bytes[at] ^= (u8)(1u << (next() % 8)); break;
            case 1: bytes[at] = (u8)next(); break;
            case 2: // a plausible-looking offset or size
                // The unsigned subtraction wraps, so the stored value, read as signed, runs from
                // -n/2 to just under 3n/2: before, inside and beyond the blob. Rounding the
                // position down to 4 aims at whole fields and keeps the write inside n.
                if (at + 4 <= n) put32(bytes, at & ~3u, next() % (2 * n) - n / 2);
                break;
            default: size = next() % n; break;
            }
        }
        std::vector<u8> exact(bytes.begin(), bytes.begin() + (long)size);
        // walk does no bounds checks of its own, so it may run only on bytes that validation has
        // accepted.
        if (blob_validate(exact.data(), exact.size(), &jx_type_Sample)) {
            accepted++;
            walk((const Sample *)exact.data());
        } else {
            rejected++;
        }
    }
    // One edit in four shortens the blob, and with one to four edits about half of the 4000 rounds
    // do so. Their headers normally still state the full size, so these rounds alone bring the
    // count well above 1000.
    EXPECT_GT(rejected, 1000u);
    EXPECT_GT(accepted, 0u); // flips in plain data keep the blob sound
}

// ---------------------------------------------------------------------------------------
// Programmer errors

TEST_F(blob, checked_accessor_stops_on_the_wrong_element_type)
{
    // The members are offset, size in bytes, stride and type hash, so 48 / 16 gives three
    // elements. Only the count is used, so nothing has to exist at the offset.
    BlobPtr p = {16, 48, 16, type_hash32("v4")};
    EXPECT_EQ(blob_ptr_get(&p, "v4", 16).count, 3u);

    BlobPtr uneven = {16, 50, 16, type_hash32("v4")};
    EXPECT_DEATH(blob_ptr_get(&uneven, "v4", 16),
                 literal_regex("assert triggered: BlobPtr size not aligned to type_size. Total "
                               "50, Type Size 16, Remained 2"));
    BlobPtr unknown = {16, 48, 16, type_hash32("NoSuchType")};
    EXPECT_DEATH(blob_ptr_get(&unknown, "v4", 16),
                 literal_regex("assert triggered: BlobPtr type mismatch. Expected 'v4' (hash=" +
                               std::to_string(type_hash32("v4")) + ", size=16), Got '<unknown>' "
                               "(hash=" + std::to_string(type_hash32("NoSuchType")) +
                               ", size=16)"));
    // The message can name the type found only if its hash is in the type table. Registering
    // inside the death statement does that in the child process and leaves this process's table as
    // it was.
    BlobPtr known = {16, 48, 16, type_hash32("quat")};
    EXPECT_DEATH(
        {
            type_table_register(jx_foundation_types, jx_foundation_type_count);
            type_table_finalize();
            blob_ptr_get(&known, "v4", 16);
        },
        literal_regex("Expected 'v4' (hash=" + std::to_string(type_hash32("v4")) +
                      ", size=16), Got 'quat'"));
    // 48 is a multiple of 12 as well as of 16, so the remainder test has nothing to object to and
    // the stride mismatch is what stops the call.
    BlobPtr wrong_size = {16, 48, 12, type_hash32("v4")};
    EXPECT_DEATH(blob_ptr_get(&wrong_size, "v4", 16),
                 literal_regex("assert triggered: BlobPtr type_size mismatch for 'v4'. Expected "
                               "16, Got 12"));
    // A size of 0 is answered before the other members matter: the odd offset and the zero stride
    // and hash cause no assertion.
    BlobPtr empty = {999, 0, 0, 0};
    EXPECT_EQ(blob_ptr_get(&empty, "v4", 16).data, nullptr);
}

TEST_F(blob, builder_misuse_stops_the_program)
{
    EXPECT_DEATH(
        {
            BlobBuilder b;
            blob_builder_begin(&b, arena);
            BlobAssetHeader *root = (BlobAssetHeader *)blob_builder_alloc(&b, 56, 8).ptr;
            blob_builder_finish(&b, root, "BlobAssetHeader", &heap, nullptr);
            blob_builder_alloc(&b, 4, 4);
        },
        literal_regex("assert triggered: blob builder: allocating after the blob was finished"));
    // Blocks start at multiples of 64, so a stricter alignment could not be kept.
    EXPECT_DEATH(
        {
            BlobBuilder b;
            blob_builder_begin(&b, arena);
            blob_builder_alloc(&b, 4, 128);
        },
        literal_regex("assert triggered: blob builder: alignment 128 exceeds the block alignment 64"));
    // The variable lives on the stack, in none of the builder's blocks, so no position in the blob
    // can be worked out for it.
    EXPECT_DEATH(
        {
            BlobBuilder b;
            blob_builder_begin(&b, arena);
            blob_builder_alloc(&b, 4, 4);
            u32 outside = 0;
            blob_builder_record_ptr(&b, &outside, 0);
        },
        literal_regex("assert triggered: blob builder: pointer does not belong to this blob"));
}
