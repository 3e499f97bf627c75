/*
 * Checks a reflected text format in both directions: type descriptors drive reading a document
 * into a plain record or cooking it into a blob, and writing either back as text. Records and
 * descriptors come first, then a fixture that binds a scratch context and gives each test a fresh
 * arena. Tests of field matching, values, writer choices, cooking and limits follow, many of them
 * making a full trip from text to memory and back. The last groups feed seeded random damage,
 * which must leave scratch memory at its earlier position, and very long documents, which must
 * cook within a CPU time bound.
 */
#include "lib/blob_asset.h"
#include "lib/fmt.h"
#include "lib/jxtext.h"
#include "lib/math_types.h"
#include "lib/memory.h"
#include "lib/random.h"
#include "lib/reflect.h"
#include "lib/string_builder.h"
#include "lib/thread_context.h"
#include "support/death.h"
#include "support/log_watch.h"

#include <gtest/gtest.h>

#include <time.h>
#include <float.h>
#include <math.h>
#include <string.h>
#include <string>
#include <thread>
#include <vector>

// ---------------------------------------------------------------------------------------
// Test records

namespace {

// One list expands both to the struct's members and to its field descriptors, so the two cannot
// drift apart. Its order is also the line order a document must follow, so reordering entries
// changes which documents parse.
#define SHIFT_RECORD_V2(X, T)                                                                \
    X(T, u32, attempts) X(T, u32, passes) X(T, i32, best_score) X(T, u32, best_medal)       \
    X(T, i32, best_approved_score) X(T, i32, best_attempt_score) X(T, u32, best_seed)       \
    X(T, i32, best_ip_left)
struct QvShiftRecordV2 {
    JX_MEMBERS(SHIFT_RECORD_V2)
};

// The counts have no line of their own in a document: "shifts 1" sets shift_count and announces
// one element. An array holds at most 8.
struct QvProgressSaveV2 {
    u32 shift_count;
    QvShiftRecordV2 shifts[8];
    u32 variable_count;
    QvShiftRecordV2 variable_shifts[8];
};

struct Inner {
    i32 a;
    f32 b;
};

// A field on either side of the nested record shows whether reading returns to the right place
// after the nested fields end.
struct Outer {
    u32 first;
    Inner inner;
    u32 last;
};

// Neither field name occurs in Fixed, which holds an array of these. A misplaced line of a pair
// therefore cannot pass to the enclosing record and is an error, unlike with Hop.
struct Pair {
    u32 a;
    u32 b;
};

// Elements whose first field shares a name with a field of the enclosing record.
struct Hop {
    u32 x;
    u32 y;
};

// The outer x is declared after the array, so a line "x" met inside an element could belong to
// either record.
struct Hops {
    u32 count;
    Hop items[4];
    u32 x;
};

// One field for each value form the text knows. Tests address fields by their index in the
// descriptor list below, where flag is 8, mode 9, ref 15 and runtime 16, so inserting a field
// shifts those numbers.
struct Scalars {
    u8 u8v;
    u16 u16v;
    u32 u32v;
    u64 u64v;
    i8 i8v;
    i16 i16v;
    i32 i32v;
    i64 i64v;
    b32 flag;
    i32 mode;
    v2 p2;
    v3 p3;
    v4 p4;
    String64Bytes label;
    String32Bytes note;
    u64 ref;
    u32 runtime;
};

struct Floats {
    f32 f;
    f64 d;
    v3 v;
};

// The tail after the two pointers shows that reading and writing carry on past fields that have a
// reduced or no text form.
struct Named {
    const char *text; // a native string pointer
    Inner *link;      // a native record pointer: not a blob sub-asset
    u32 tail;
};

// The enum before the union decides which alternative is live: 0 radius, 1 box, 2 sides.
struct Shape {
    i32 kind;
    union {
        f32 radius;
        Inner box;
        u32 sides;
    } u;
};

// Covers three array layouts: counted scalars, which share the key's line, counted records, which
// take lines of their own, and a plain array whose length comes from its type alone.
struct Fixed {
    u32 count;
    i16 values[5];
    u32 pair_count;
    Pair pairs[3];
    u32 plain[2]; // no count before the elements
};

// A blob type with everything the reader stores in a blob.
struct CookPoint {
    f32 x;
    f32 y;
    StringBlob tag;
};

// Starts with its own header because it is embedded in another blob as a sub-asset, which is
// stamped and checked like a root.
struct CookDetail {
    BlobAssetHeader header;
    u32 level;
    StringBlob note;
};

// The pointer member detail holds a relative offset inside a cooked blob, not an address. It stays
// null when a document is parsed without a builder.
struct CookAsset {
    BlobAssetHeader header;
    StringBlob title;
    u32 flags;
    BlobPtr values; // i32
    BlobPtr points; // CookPoint
    BlobPtr names;  // StringBlob
    BlobPtr deps;   // asset references
    BlobAssetRef icon;
    CookDetail *detail;
    v3 origin;
};

// Refers to itself, so a document can ask for nesting of arbitrary depth. The depth limit is
// tested with it.
struct Nest {
    BlobAssetHeader header;
    u32 depth;
    Nest *next;
};

// A union whose tag values are not the alternatives' positions.
struct Tagged {
    // The header comes first, as jxtext_to_blob demands of a type it cooks. The tail shows that
    // reading resumes after whichever alternative was taken.
    BlobAssetHeader header;
    i32 kind;
    union {
        u32 number;
        StringBlob text;
        Inner box;
    } u;
    u32 tail;
};

// The tag after its union.
struct TagLast {
    // Here the alternative is read before its tag is known, so agreement can be checked only once
    // the later kind line arrives.
    union {
        u32 number;
        Inner box;
    } u;
    i32 kind;
};

// Array elements whose last fields the writer leaves out when they are empty.
struct RefItem {
    u32 id;
    BlobAssetRef icon;
};

struct SubItem {
    u32 id;
    CookDetail *detail;
};

// With a kind that names no alternative, an element of this type has a kind line and nothing else.
struct TaggedItem {
    i32 kind;
    union {
        u32 number;
        Inner box;
    } u;
};

// When the reference is empty, nothing would mark the element at all, so the writer puts a bare
// "icon" line in its place.
struct RefOnly {
    BlobAssetRef icon;
};

struct Sparse {
    BlobAssetHeader header;
    BlobPtr refs;   // RefItem
    BlobPtr subs;   // SubItem
    BlobPtr tagged; // TaggedItem
    BlobPtr only;   // RefOnly
};

// Blob types that hold char pointers, directly or in their array elements.
struct NativeLabel {
    // The pointer is what makes this type unfit for a blob, and both the cook and the checker must
    // turn it down.
    BlobAssetHeader header;
    const char *label;
};

// Puts the char pointer one level down, so the search for it has to enter the element type of an
// array.
struct NativeItem {
    u32 id;
    const char *name;
};

struct NativeList {
    BlobAssetHeader header;
    BlobPtr items; // NativeItem
};

} // namespace

JX_TYPE_DEFINE_LIST(QvShiftRecordV2, SHIFT_RECORD_V2);
// Each entry ties an array to its count member and gives the key used in text. The counts are not
// listed as fields, which keeps them out of the document.
JX_TYPE_DEFINE(QvProgressSaveV2,
               JX_FIELD_COUNTED(QvProgressSaveV2, "shifts", shift_count, shifts,
                                jx_type_QvShiftRecordV2),
               JX_FIELD_COUNTED(QvProgressSaveV2, "variable_shifts", variable_count,
                                variable_shifts, jx_type_QvShiftRecordV2));
JX_TYPE_DEFINE(Inner, JX_FIELD(Inner, a), JX_FIELD(Inner, b));
JX_TYPE_DEFINE(Outer, JX_FIELD(Outer, first), JX_FIELD_STRUCT(Outer, inner, jx_type_Inner),
               JX_FIELD(Outer, last));
JX_TYPE_DEFINE(Pair, JX_FIELD(Pair, a), JX_FIELD(Pair, b));
JX_TYPE_DEFINE(Hop, JX_FIELD(Hop, x), JX_FIELD(Hop, y));
JX_TYPE_DEFINE(Hops, JX_FIELD_COUNTED(Hops, "items", count, items, jx_type_Hop),
               JX_FIELD(Hops, x));

// The values have a gap and a negative entry, so code that used the position in the list instead
// of the value would fail: "fast" is 7, not 2.
JX_ENUM_DEFINE(Mode, "Mode", {"off", 0}, {"slow", 1}, {"fast", 7}, {"back", -2});

// The list order fixes the indices used by the conversion test. The runtime field is wrapped so
// that the writer leaves it out, yet a document that has it is still read.
JX_TYPE_DEFINE(Scalars, JX_FIELD(Scalars, u8v), JX_FIELD(Scalars, u16v), JX_FIELD(Scalars, u32v),
               JX_FIELD(Scalars, u64v), JX_FIELD(Scalars, i8v), JX_FIELD(Scalars, i16v),
               JX_FIELD(Scalars, i32v), JX_FIELD(Scalars, i64v), JX_FIELD_BOOL(Scalars, flag),
               JX_FIELD_ENUM(Scalars, mode, jx_enum_Mode), JX_FIELD(Scalars, p2),
               JX_FIELD(Scalars, p3), JX_FIELD(Scalars, p4), JX_FIELD(Scalars, label),
               JX_FIELD(Scalars, note), JX_FIELD_KIND(Scalars, ref, FIELD_OBJECT_REF),
               JX_NOT_IN_TEXT(JX_FIELD(Scalars, runtime)));
JX_TYPE_DEFINE(Floats, JX_FIELD(Floats, f), JX_FIELD(Floats, d), JX_FIELD(Floats, v));
// The note records why the layout differs between 64-bit and wasm32 builds.
JX_TYPE_DEFINE_NOTE(Named, "text: pointer (8 bytes on 64-bit, 4 on wasm32)",
                    JX_FIELD(Named, text), JX_FIELD_STRUCT_PTR(Named, link, jx_type_Inner),
                    JX_FIELD(Named, tail));

JX_ENUM_DEFINE(ShapeKind, "ShapeKind", {"circle", 0}, {"box", 1}, {"polygon", 2});
// Each alternative gives its key, kind, size, nested descriptor if it has one, and the tag value
// that selects it.
JX_UNION_DEFINE(ShapeU, {"radius", FIELD_F32, 4, nullptr, 0},
                {"box", FIELD_STRUCT, sizeof(Inner), &jx_type_Inner, 1},
                {"sides", FIELD_U32, 4, nullptr, 2});
// The last argument of the union field is the index of its tag among the fields: 0 here, where
// kind comes first.
JX_TYPE_DEFINE(Shape, JX_FIELD_ENUM(Shape, kind, jx_enum_ShapeKind),
               JX_FIELD_UNION(Shape, u, jx_union_ShapeU, 0));

// The plain array has no count member, so its descriptor names only the element type. The writer
// still puts its length, 2, before the values.
JX_TYPE_DEFINE(Fixed, JX_FIELD_COUNTED(Fixed, "values", count, values, jx_type_i16),
               JX_FIELD_COUNTED(Fixed, "pairs", pair_count, pairs, jx_type_Pair),
               JX_FIELD_ARRAY(Fixed, plain, jx_type_u32));

JX_TYPE_DEFINE(CookPoint, JX_FIELD(CookPoint, x), JX_FIELD(CookPoint, y),
               JX_FIELD(CookPoint, tag));
JX_TYPE_DEFINE(CookDetail, JX_FIELD(CookDetail, header), JX_FIELD(CookDetail, level),
               JX_FIELD(CookDetail, note));
// The references in deps carry no expected type, while icon names CookDetail. The order matters
// beyond the text: the reader allocates in this order, and a later test compares the blob byte by
// byte.
JX_TYPE_DEFINE_NOTE(CookAsset, "detail: pointer (8 bytes on 64-bit, 4 on wasm32)",
                    JX_FIELD(CookAsset, header), JX_FIELD(CookAsset, title),
                    JX_FIELD(CookAsset, flags),
                    JX_FIELD_BLOB_ARRAY(CookAsset, values, jx_type_i32),
                    JX_FIELD_BLOB_ARRAY(CookAsset, points, jx_type_CookPoint),
                    JX_FIELD_BLOB_ARRAY(CookAsset, names, jx_type_StringBlob),
                    JX_FIELD_BLOB_ARRAY_OF_REFS(CookAsset, deps, nullptr),
                    JX_FIELD_ASSET_REF(CookAsset, icon, &jx_type_CookDetail),
                    JX_FIELD_STRUCT_PTR(CookAsset, detail, jx_type_CookDetail),
                    JX_FIELD(CookAsset, origin));
namespace {
// A reference laid out at 4-byte alignment, as several cooked records hold them.
struct LooseRef {
    // Splitting the handle into two 32-bit halves lowers the alignment from 8 to 4. Code that
    // loads the field through an ordinary reference type would then touch misaligned memory.
    StringBlob path;
    u32 type_size;
    u32 typehash;
    u32 handle_lo;
    u32 handle_hi;
};
struct LooseItem {
    u32 tag;
    LooseRef ref;
};
struct LooseAsset {
    BlobAssetHeader header;
    BlobPtr items; // LooseItem
};
} // namespace
JX_TYPE_DEFINE(LooseItem, JX_FIELD(LooseItem, tag), JX_FIELD_ASSET_REF(LooseItem, ref, nullptr));
JX_TYPE_DEFINE(LooseAsset, JX_FIELD(LooseAsset, header),
               JX_FIELD_BLOB_ARRAY(LooseAsset, items, jx_type_LooseItem));
// The descriptor points at itself through next, so its name must be declared before its own
// initialiser. The extern also keeps external linkage, which a const at namespace scope would
// otherwise lack.
extern const TypeDesc jx_type_Nest;
JX_TYPE_DEFINE_NOTE(Nest, "next: pointer (8 bytes on 64-bit, 4 on wasm32)",
                    JX_FIELD(Nest, header), JX_FIELD(Nest, depth),
                    JX_FIELD_STRUCT_PTR(Nest, next, jx_type_Nest));

// Values 0, 5 and 9 stand at positions 0, 1 and 2, so mixing up value and position gives a wrong
// alternative or none.
JX_ENUM_DEFINE(TaggedKind, "TaggedKind", {"number", 0}, {"text", 5}, {"box", 9});
JX_UNION_DEFINE(TaggedU, {"number", FIELD_U32, 4, nullptr, 0},
                {"text", FIELD_STRING, sizeof(StringBlob), nullptr, 5},
                {"box", FIELD_STRUCT, sizeof(Inner), &jx_type_Inner, 9});
JX_TYPE_DEFINE(Tagged, JX_FIELD(Tagged, header), JX_FIELD_ENUM(Tagged, kind, jx_enum_TaggedKind),
               JX_FIELD_UNION(Tagged, u, jx_union_TaggedU, 1), JX_FIELD(Tagged, tail));
// Has no text alternative, although TaggedKind still knows the name with value 5. "kind text" is
// thus a valid enum value that selects nothing in this union.
JX_UNION_DEFINE(PlainU, {"number", FIELD_U32, 4, nullptr, 0},
                {"box", FIELD_STRUCT, sizeof(Inner), &jx_type_Inner, 9});
// The tag index is 1, a field that comes after the union at index 0.
JX_TYPE_DEFINE(TagLast, JX_FIELD_UNION(TagLast, u, jx_union_PlainU, 1),
               JX_FIELD_ENUM(TagLast, kind, jx_enum_TaggedKind));

JX_TYPE_DEFINE(RefItem, JX_FIELD(RefItem, id), JX_FIELD_ASSET_REF(RefItem, icon, nullptr));
JX_TYPE_DEFINE_NOTE(SubItem, "detail: pointer (8 bytes on 64-bit, 4 on wasm32)",
                    JX_FIELD(SubItem, id), JX_FIELD_STRUCT_PTR(SubItem, detail, jx_type_CookDetail));
JX_TYPE_DEFINE(TaggedItem, JX_FIELD_ENUM(TaggedItem, kind, jx_enum_TaggedKind),
               JX_FIELD_UNION(TaggedItem, u, jx_union_PlainU, 0));
JX_TYPE_DEFINE(RefOnly, JX_FIELD_ASSET_REF(RefOnly, icon, nullptr));
JX_TYPE_DEFINE(Sparse, JX_FIELD(Sparse, header), JX_FIELD_BLOB_ARRAY(Sparse, refs, jx_type_RefItem),
               JX_FIELD_BLOB_ARRAY(Sparse, subs, jx_type_SubItem),
               JX_FIELD_BLOB_ARRAY(Sparse, tagged, jx_type_TaggedItem),
               JX_FIELD_BLOB_ARRAY(Sparse, only, jx_type_RefOnly));

JX_TYPE_DEFINE_NOTE(NativeLabel, "label: pointer (8 bytes on 64-bit, 4 on wasm32)",
                    JX_FIELD(NativeLabel, header), JX_FIELD(NativeLabel, label));
JX_TYPE_DEFINE_NOTE(NativeItem, "name: pointer (8 bytes on 64-bit, 4 on wasm32)",
                    JX_FIELD(NativeItem, id), JX_FIELD(NativeItem, name));
JX_TYPE_DEFINE(NativeList, JX_FIELD(NativeList, header),
               JX_FIELD_BLOB_ARRAY(NativeList, items, jx_type_NativeItem));

namespace {

// The result borrows the bytes of its argument. Passing a temporary works because it lives until
// the end of the full call, but the returned view must not be kept in a variable beyond that.
String str(const std::string &s) { return String{s.data(), (u32)s.size()}; }
// An empty String may have a null pointer, and std::string must not be built from one, so an empty
// literal stands in.
std::string text_of(String s) { return std::string(s.value ? s.value : "", s.len); }

class jxtext : public ::testing::Test {
  protected:
    // Made once and shared by the tests of this process, with 64 MB scratch arenas. What one test
    // leaves in scratch would reach the next, which is why several tests compare the scratch
    // position before and after.
    static ThreadContext *lane_context()
    {
        static ThreadContext ctx;
        static bool made = false;
        if (!made) {
            tctx_create(&ctx, 0, 1, nullptr, nullptr, JX_MB(64), JX_KB(64));
            made = true;
        }
        return &ctx;
    }

    Arena *arena = nullptr;
    Allocator heap = {};

    // Every test gets its own 256 MB arena, and heap hands out memory from it. Blobs and text
    // built through heap are therefore not freed one by one.
    void SetUp() override
    {
        tctx_bind(lane_context());
        arena = arena_create(JX_MB(256), 0, __FILE__, __LINE__);
        arena_allocator(&heap, arena);
    }
    // Releases everything heap gave out, so no blob may be used after the test body.
    void TearDown() override { arena_destroy(arena); }

    // The builder starts with 256 bytes and takes more from heap for longer documents. The result
    // is copied into a std::string, so it outlives a reset of the arena.
    std::string write(const TypeDesc *type, const void *record, u32 version = 1)
    {
        StringBuilder sb;
        sb_create(&sb, 256, &heap);
        jxtext_write(&sb, type, record, version);
        return std::string(sb.data, sb.len);
    }
};

} // namespace

// ---------------------------------------------------------------------------------------
// Documents and field matching

static const char PROGRESS_V2[] = "type QvProgressSaveV2\n"
                                  "version 2\n"
                                  "---\n"
                                  "shifts 1\n"
                                  "  attempts 3\n"
                                  "  passes 1\n"
                                  "  best_score 812\n"
                                  "  best_medal 2\n"
                                  "  best_approved_score 812\n"
                                  "  best_attempt_score 812\n"
                                  "  best_seed 7\n"
                                  "  best_ip_left 4\n"
                                  "variable_shifts 0\n";

TEST_F(jxtext, progress_document_reads_and_writes_back_byte_identical)
{
    QvProgressSaveV2 p;
    // Starts at a value the document does not contain, so an unset version would show.
    u32 version = 99;
    ASSERT_EQ(jxtext_parse(str(PROGRESS_V2), &jx_type_QvProgressSaveV2, &p, &version, nullptr), 1u);
    EXPECT_EQ(version, 2u);
    EXPECT_EQ(p.shift_count, 1u);
    EXPECT_EQ(p.variable_count, 0u);
    EXPECT_EQ(p.shifts[0].attempts, 3u);
    EXPECT_EQ(p.shifts[0].best_score, 812);
    EXPECT_EQ(p.shifts[0].best_ip_left, 4);
    EXPECT_EQ(write(&jx_type_QvProgressSaveV2, &p, 2), PROGRESS_V2);

    // CRLF line ends and tab indentation read the same.
    std::string crlf;
    // Turns each line feed into a carriage return and line feed, which the reader must not take as
    // part of the last value.
    for (char c : std::string(PROGRESS_V2)) {
        if (c == '\n') crlf += "\r\n";
        else crlf += c;
    }
    // Ends because a replacement leaves a tab, not two spaces. The nested lines then have one tab
    // each, a different width that must not matter.
    for (size_t at; (at = crlf.find("  ")) != std::string::npos;) crlf.replace(at, 2, "\t");
    QvProgressSaveV2 q;
    ASSERT_EQ(jxtext_parse(str(crlf), &jx_type_QvProgressSaveV2, &q, nullptr, nullptr), 1u);
    // Compares whole records, unused array elements included, so the parse has to clear what the
    // document does not mention.
    EXPECT_EQ(memcmp(&p, &q, sizeof p), 0);
}

TEST_F(jxtext, fields_match_in_declaration_order)
{
    struct Case {
        const char *what;
        const char *body;
        u32 ok;
        Outer expect;
        const char *log; // expected on standard error, or null
    } cases[] = {
        {"all present", "first 1\ninner\n  a -2\n  b 0.5\nlast 3\n", 1, {1, {-2, 0.5f}, 3}, nullptr},
        {"omitted fields stay 0", "inner\n  b 2\n", 1, {0, {0, 2}, 0}, nullptr},
        {"indentation is not needed", "first 1\ninner\na 4\nlast 5\n", 1, {1, {4, 0}, 5}, nullptr},
        {"an enclosing key ends the nested record", "inner\n  a 1\nfirst 9\n", 0, {}, "'first'"},
        {"out of order", "last 2\nfirst 1\n", 0, {},
         "jxtext: field 'first' in struct 'Outer' is out of declaration order — .jxt field order "
         "must match the struct definition (fields may be omitted, but present fields must stay "
         "in declared order)."},
        {"an unknown key stops reading and still succeeds", "first 1\n\n  colour red\nlast 3\n", 1,
         {1, {0, 0}, 0}, "jxtext: unknown key 'colour' at line 7 of a 'Outer' document"},
        {"an unknown nested key ends the nested record", "inner\n  a 1\n  colour 2\nlast 7\n", 1,
         {0, {1, 0}, 0}, "unknown key 'colour'"},
        {"blank lines are skipped", "\n\nfirst 1\n \t \n\nlast 2", 1, {1, {0, 0}, 2}, nullptr},
    };
    for (const Case &c : cases) {
        std::string doc = std::string("type Outer\nversion 1\n\n---\n") + c.body;
        Outer o;
        // Fills the record with junk first. The cases that fail expect an all-zero record, so a
        // failed parse must clear even fields it had read, such as the a of 1 in the fourth case.
        memset(&o, 0x5A, sizeof o);
        testing::internal::CaptureStderr();
        u32 ok = jxtext_parse(str(doc), &jx_type_Outer, &o, nullptr, nullptr);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(ok, c.ok) << c.what;
        EXPECT_EQ(memcmp(&o, &c.expect, sizeof o), 0) << c.what;
        if (c.log) EXPECT_NE(err.find(c.log), std::string::npos) << c.what << ": " << err;
        else EXPECT_EQ(err, "") << c.what;
    }
}

TEST_F(jxtext, header_needs_its_separator)
{
    // The separator must start at column 0, but words may follow it, and unknown header lines are
    // passed over. A version reads its leading digits, so "12abc" gives 12, and a header without a
    // version gives 0.
    struct Case {
        const char *doc;
        u32 ok;
        u32 version;
    } cases[] = {
        {"type Outer\nversion 12abc\n---\nfirst 1\n", 1, 12},
        {"version 3\nauthor someone\n---trailing words\nfirst 1\n", 1, 3},
        {"---\nfirst 1\n", 1, 0},
        {"type Outer\nversion 1\nfirst 1\n", 0, 1},
        {"type Outer\n  ---\nfirst 1\n", 0, 0}, // not at column 0
        {"", 0, 0},
    };
    for (const Case &c : cases) {
        Outer o;
        memset(&o, 0x5A, sizeof o);
        u32 version = 77;
        EXPECT_EQ(jxtext_parse(str(c.doc), &jx_type_Outer, &o, &version, nullptr), c.ok) << c.doc;
        // Set even when the parse fails: the document with no separator still reports the 1 from
        // its version line.
        EXPECT_EQ(version, c.version) << c.doc;
        EXPECT_EQ(o.first, c.ok ? 1u : 0u) << c.doc;
        if (!c.ok) {
            EXPECT_EQ(o.last, 0u) << c.doc; // cleared, not left as it was
        }
    }
    Outer o;
    // An empty text with a null pointer fails like any document without a separator and must not
    // be dereferenced.
    EXPECT_EQ(jxtext_parse(String{nullptr, 0}, &jx_type_Outer, &o, nullptr, nullptr), 0u);
}

TEST_F(jxtext, array_elements_end_at_their_last_field)
{
    // The first pair lacks b, so the second pair's a comes out of order.
    const char *missing = "---\npairs 2\n  a 1\n\n  a 2\n  b 3\n";
    // The blank line does not separate elements. After "a 1" the reader still expects b, meets an
    // earlier field of Pair instead, and finds no a in Fixed that could take the line.
    Fixed f;
    testing::internal::CaptureStderr();
    EXPECT_EQ(jxtext_parse(str(missing), &jx_type_Fixed, &f, nullptr, nullptr), 0u);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("field 'a' in struct 'Pair'"),
              std::string::npos);

    const char *whole = "---\npairs 2\n  a 1\n  b 2\n\n  a 3\n  b 4\nplain 2 5 6\n";
    // The second pair starts because b was the last field of the first, not because of the blank
    // line between them.
    ASSERT_EQ(jxtext_parse(str(whole), &jx_type_Fixed, &f, nullptr, nullptr), 1u);
    EXPECT_EQ(f.pair_count, 2u);
    EXPECT_EQ(f.pairs[1].a, 3u);
    EXPECT_EQ(f.pairs[1].b, 4u);
    EXPECT_EQ(f.plain[1], 6u);

    // When the enclosing record has a field of that name, the element simply ends there and
    // the line goes to the enclosing record.
    const char *handoff = "---\nitems 2\n  x 1\n  x 2\n  y 3\n";
    // The first element ends at the second "x", since Hops has an x too. The array still wants
    // another element, which takes "x 2" and "y 3", so the outer x gets nothing and stays 0.
    Hops h;
    ASSERT_EQ(jxtext_parse(str(handoff), &jx_type_Hops, &h, nullptr, nullptr), 1u);
    EXPECT_EQ(h.count, 2u);
    EXPECT_EQ(h.items[0].x, 1u);
    EXPECT_EQ(h.items[0].y, 0u);
    EXPECT_EQ(h.items[1].x, 2u);
    EXPECT_EQ(h.items[1].y, 3u);
    EXPECT_EQ(h.x, 0u);
}

// What a parse that succeeds still left out: the line where reading stopped at an unknown
// key, and the first struct array holding fewer elements than its count. The reader that asked
// tells it: nothing is logged here, or a damaged line would be warned about twice.
TEST_F(jxtext, the_report_says_what_a_successful_parse_left_out)
{
    struct Case {
        const char *doc;
        u32 unknown_key_line, short_array_line;
    } cases[] = {
        {"---\npairs 2\n  a 1\n  b 2\n\n  a 3\n  b 4\n", 0, 0},
        // The last element may leave out fields, but not be missing.
        {"---\npairs 2\n  a 1\n  b 2\n\n  a 3\n", 0, 0},
        {"---\npairs 2\n  a 1\n  b 2\nplain 2 5 6\n", 0, 2},
        {"---\npairs 3\n  a 1\n  b 2\n", 0, 2},
        // A damaged key ends its element, the array and the document.
        {"---\npairs 2\n  a 1\n  c 2\n\n  a 3\n  b 4\n", 4, 2},
        {"---\npairs 1\n  a 1\n  b 2\nplainn 2 5 6\n", 5, 0},
    };
    for (const Case &c : cases) {
        Fixed f;
        // Starts with nonzero values, so a report the parse forgot to clear would fail the cases
        // that expect 0.
        JxtextReadReport report{9, 9};
        testing::internal::CaptureStderr();
        EXPECT_EQ(jxtext_parse_report(str(c.doc), &jx_type_Fixed, &f, nullptr, nullptr, &report), 1u) << c.doc;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.doc;
        EXPECT_EQ(report.unknown_key_line, c.unknown_key_line) << c.doc;
        EXPECT_EQ(report.short_array_line, c.short_array_line) << c.doc;
    }
}

// Damage the lenient reading takes in part: a value line that is more or less than its key
// and one whole value, and a record without a field the writer always writes. The values
// still read as before; the report says where, for readers that take no damaged document.
TEST_F(jxtext, the_report_says_which_lines_the_writer_would_not_have_written)
{
    struct Case {
        const TypeDesc *type;
        const char *doc;
        u32 loose_value_line, missing_field_line;
    } cases[] = {
        {&jx_type_Outer, "---\nfirst 1\ninner\n  a -2\n  b 0.5\nlast 3\n", 0, 0},
        {&jx_type_Outer, "---\nfirst 1x\ninner\n  a -2\n  b 0.5\nlast 3\n", 2, 0},
        {&jx_type_Outer, "---\nfirst 1 2\ninner\n  a -2\n  b 0.5\nlast 3\n", 2, 0},
        {&jx_type_Outer, "---\nfirst 1 \ninner\n  a -2\n  b 0.5\nlast 3\n", 2, 0},
        {&jx_type_Outer, "---\nfirst\ninner\n  a -2\n  b 0.5\nlast 3\n", 2, 0},
        {&jx_type_Outer, "---\nfirst 1\ninner 4\n  a -2\n  b 0.5\nlast 3\n", 3, 0},
        {&jx_type_Outer, "---\nfirst 1\ninner\n  a --2\n  b 0.5\nlast 3\n", 4, 0},
        {&jx_type_Outer, "---\nfirst 1\ninner\n  a -2\n  b 0.5.1\nlast 3\n", 5, 0},
        // Two lines run together: the second's key is left over on the first.
        {&jx_type_Outer, "---\nfirst 1\ninner\n  a -2\n  b 0.5J last 3\n", 5, 5},
        {&jx_type_Outer, "---\nfirst 1\ninner\n  a -2\n  b 0.5\n", 0, 5},
        {&jx_type_Outer, "---\nfirst 1\ninner\n  a -2\nlast 3\n", 0, 4},
        {&jx_type_Fixed, "---\nvalues 2 1 -2\npairs 1\n  a 1\n  b 2\nplain 2 5 6\n", 0, 0},
        {&jx_type_Fixed, "---\nvalues 2 1\npairs 1\n  a 1\n  b 2\nplain 2 5 6\n", 2, 0},
        {&jx_type_Fixed, "---\nvalues 2 1 -2 3\npairs 1\n  a 1\n  b 2\nplain 2 5 6\n", 2, 0},
        {&jx_type_Fixed, "---\nvalues 2 1 -2\npairs 1 x\n  a 1\n  b 2\nplain 2 5 6\n", 3, 0},
        {&jx_type_Fixed, "---\nvalues 2 1 -2\npairs 1\n  a 1\nplain 2 5 6\n", 0, 4},
        {&jx_type_Fixed, "---\nvalues 2 1 -2\npairs 1\n  a 1\n  b 2\n", 0, 5},
        {&jx_type_Scalars, "---\nflag True\n", 2, 2},
        {&jx_type_Scalars, "---\nmode fastx\n", 2, 2},
        {&jx_type_Scalars, "---\nlabel \"open\n", 2, 2},
        {&jx_type_Floats, "---\nf 1e999\nd -1e999\nv 1 .5 -2\n", 0, 0},
        {&jx_type_Floats, "---\nf 1e999\nd -1e999\nv 1 .5\n", 4, 0},
        {&jx_type_Floats, "---\nf inf\nd 1\nv 1 .5 -2\n", 2, 0},
        {&jx_type_Shape, "---\nkind box\nbox\n  a 1\n  b 2.5\n", 0, 0},
        {&jx_type_Shape, "---\nkind box\nbox\n  a 1\n", 0, 4},
    };
    // One raw buffer serves all the types in the table, so it must be aligned for each and, as
    // checked in the loop, large enough.
    alignas(16) u8 record[1024];
    for (const Case &c : cases) {
        ASSERT_LE(c.type->size, sizeof record);
        JxtextReadReport report{9, 9, 9, 9};
        EXPECT_EQ(jxtext_parse_report(str(c.doc), c.type, record, nullptr, nullptr, &report), 1u) << c.doc;
        EXPECT_EQ(report.loose_value_line, c.loose_value_line) << c.doc;
        EXPECT_EQ(report.missing_field_line, c.missing_field_line) << c.doc;
        EXPECT_EQ(report.unknown_key_line, 0u) << c.doc;
    }
    // The reading itself is as lenient as ever.
    Outer o;
    // Two loose lines and two missing fields still count as success without a report: "1x" gives
    // 1, and the extra 7 is dropped.
    ASSERT_EQ(jxtext_parse(str("---\nfirst 1x\ninner\n  a -2 7\n"), &jx_type_Outer, &o, nullptr, nullptr), 1u);
    EXPECT_EQ(o.first, 1u);
    EXPECT_EQ(o.inner.a, -2);
    // Whatever the writer writes, every kind of value included, reads back without a word.
    Scalars sc = {};
    // Picks values at the edges of what the writer can express: integer limits, a mode with no
    // name, a negative zero and both kinds of quote, though not in one string.
    sc.u64v = UINT64_MAX;
    sc.i64v = INT64_MIN;
    sc.mode = 42;
    sc.p3 = {1e-30f, 3e38f, -0.0f};
    string64_from_cstr(&sc.label, "it's `quoted`");
    // Copies the 12 characters and their terminating NUL. The length is set by hand because it
    // does not count the NUL.
    memcpy(sc.note.value, "he said \"no\"", 13);
    sc.note.len = 12;
    Floats fl = {INFINITY, -INFINITY, {1, 2, 3}};
    // Kind 1 selects box, so the tag and the alternative set here agree.
    Shape sh = {1, {.box = {3, 0.5f}}};
    Fixed fx = {2, {1, -2}, 1, {{1, 2}}, {5, 6}};
    struct Written {
        const TypeDesc *type;
        const void *record;
    } written[] = {{&jx_type_Scalars, &sc}, {&jx_type_Floats, &fl}, {&jx_type_Shape, &sh}, {&jx_type_Fixed, &fx}};
    for (const Written &w : written) {
        std::string text = write(w.type, w.record);
        JxtextReadReport report{9, 9, 9, 9};
        ASSERT_EQ(jxtext_parse_report(str(text), w.type, record, nullptr, nullptr, &report), 1u) << text;
        EXPECT_EQ(report.loose_value_line, 0u) << text;
        EXPECT_EQ(report.missing_field_line, 0u) << text;
    }
}

TEST_F(jxtext, fixed_arrays_keep_at_most_their_capacity)
{
    // Seven values meet a capacity of 5: the count is cut to 5 and the last two are dropped. The
    // parse succeeds, whereas a blob array with an impossible count is refused.
    Fixed f;
    ASSERT_EQ(jxtext_parse(str("---\nvalues 7 1 -2 3 -4 5 6 7\n"), &jx_type_Fixed, &f, nullptr,
                           nullptr),
              1u);
    EXPECT_EQ(f.count, 5u);
    EXPECT_EQ(f.values[1], -2);
    EXPECT_EQ(f.values[4], 5);
    // A count of 4294967295 is capped, not trusted.
    ASSERT_EQ(jxtext_parse(str("---\nvalues 4294967295 9\n"), &jx_type_Fixed, &f, nullptr, nullptr),
              1u);
    // The count becomes the capacity, not the one value present. The four values with no token are
    // 0, so the writer then prints five.
    EXPECT_EQ(f.count, 5u);
    EXPECT_EQ(f.values[0], 9);
    EXPECT_EQ(f.values[1], 0);
    EXPECT_EQ(write(&jx_type_Fixed, &f),
              "type Fixed\nversion 1\n---\nvalues 5 9 0 0 0 0\npairs 0\nplain 2 0 0\n");
}

// ---------------------------------------------------------------------------------------
// Values

TEST_F(jxtext, values_convert_by_field_kind)
{
    // Small integers wrap to their width: 300 - 256 = 44, 70000 - 65536 = 4464, and -129 becomes
    // 127. A minus on an unsigned field gives 0. 32-bit fields stop at the first stray character,
    // so "12abc" is 12, while 64-bit fields skip it, so "1x2" is 12. An enum takes a known name or
    // a whole number, and otherwise gives 0.
    struct Case {
        const char *line;
        u32 field; // index in Scalars
        u64 expect;
    } cases[] = {
        {"u8v 300", 0, 44},          {"u8v -5", 0, 0},           {"u8v abc", 0, 0},
        {"u16v 70000", 1, 4464},     {"u32v 12abc", 2, 12},      {"u32v 4294967297", 2, 1},
        {"u64v 1x2", 3, 12},         {"u64v 18446744073709551615", 3, UINT64_MAX},
        {"i8v -129", 4, 127},        {"i8v +5", 4, 5},           {"i16v -32768", 5, 0x8000},
        {"i32v -7x", 6, (u32)-7},    {"i32v x7", 6, 0},          {"i64v -12a3", 7, (u64)-123},
        {"i64v 9223372036854775807", 7, 0x7FFFFFFFFFFFFFFFull},
        {"flag true", 8, 1},         {"flag True", 8, 0},        {"flag 1", 8, 0},
        {"mode fast", 9, 7},         {"mode back", 9, (u32)-2},  {"mode -3", 9, (u32)-3},
        {"mode warp", 9, 0},         {"mode 7x", 9, 0},          {"mode +4", 9, 4},
        {"ref 1_000_000", 15, 1000000},
        {"runtime 5", 16, 5}, // left out by the writer, still read
    };
    for (const Case &c : cases) {
        std::string doc = std::string("---\n") + c.line + "\n";
        Scalars s;
        ASSERT_EQ(jxtext_parse(str(doc), &jx_type_Scalars, &s, nullptr, nullptr), 1u) << c.line;
        const FieldDesc &f = jx_type_Scalars.fields[c.field];
        // Only the field's own bytes are copied over a zeroed 64-bit value, so negative numbers
        // compare as unsigned patterns of their width: -7 is expected as 0xFFFFFFF9. This relies
        // on a little-endian machine.
        u64 got = 0;
        memcpy(&got, (const u8 *)&s + f.offset, f.size);
        EXPECT_EQ(got, c.expect) << c.line;
    }
}

TEST_F(jxtext, strings_vectors_and_fixed_strings)
{
    // A String64Bytes keeps 63 bytes and a NUL, so 80 characters are cut. The note ends at its
    // closing backquote, and the word after it is dropped.
    std::string long80(80, 'x');
    std::string doc = "---\np2 1.5\np3 1 -2 .25\np4 1 nope 3 4 5\nlabel " + long80 +
                      "\nnote `say \"hi\" twice` tail\n";
    Scalars s;
    ASSERT_EQ(jxtext_parse(str(doc), &jx_type_Scalars, &s, nullptr, nullptr), 1u);
    EXPECT_EQ(s.p2.x, 1.5f);
    EXPECT_EQ(s.p2.y, 0.0f); // missing token
    EXPECT_EQ(s.p3.z, 0.25f);
    EXPECT_EQ(s.p3.y, -2.0f);
    // A token that is not a number gives 0 but still uses up its place, so w gets the fourth
    // token, 4, and the fifth is ignored.
    EXPECT_EQ(s.p4.y, 0.0f); // not a number
    EXPECT_EQ(s.p4.w, 4.0f);
    EXPECT_EQ(s.label.len, 63u);
    EXPECT_EQ(std::string(s.label.value), std::string(63, 'x'));
    EXPECT_EQ(std::string(s.note.value, s.note.len), "say \"hi\" twice");

    // An unclosed quote runs to the end of the line; a String32Bytes keeps 31 bytes.
    ASSERT_EQ(jxtext_parse(str("---\nnote \"open ended text that is long\n"), &jx_type_Scalars, &s,
                           nullptr, nullptr),
              1u);
    EXPECT_EQ(std::string(s.note.value), "open ended text that is long");
    // The 34 digits are cut to 31, leaving index 31 for the terminating NUL.
    ASSERT_EQ(jxtext_parse(str("---\nnote \"0123456789012345678901234567890123\"\n"),
                           &jx_type_Scalars, &s, nullptr, nullptr),
              1u);
    EXPECT_EQ(s.note.len, 31u);
    EXPECT_EQ(s.note.value[31], 0);
}

TEST_F(jxtext, scalar_record_round_trips)
{
    Scalars s = {};
    s.u8v = 200;
    s.u16v = 65535;
    s.u32v = 4000000000u;
    s.u64v = UINT64_MAX;
    s.i8v = -128;
    s.i16v = -1234;
    s.i32v = INT32_MIN;
    s.i64v = INT64_MIN;
    s.flag = 1;
    s.mode = 42; // no entry: written as a number
    // The negative zero needs its sign in the text, or the byte comparison at the end would fail.
    s.p2 = {0.1f, -0.0f};
    s.p3 = {1e-30f, 3e38f, FLT_TRUE_MIN};
    s.p4 = {1, 2, 3, 4};
    // Holds an apostrophe and backquotes but no double quote, so it is written between double
    // quotes. The note below is the reverse case and gets backquotes.
    string64_from_cstr(&s.label, "it's `quoted`");
    memcpy(s.note.value, "he said \"no\"", 13);
    s.note.len = 12;
    s.ref = 123456789012345ull;
    std::string text = write(&jx_type_Scalars, &s);
    EXPECT_NE(text.find("note `he said \"no\"`\n"), std::string::npos) << text;
    EXPECT_NE(text.find("label \"it's `quoted`\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("mode 42\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("runtime"), std::string::npos) << text;
    Scalars r;
    ASSERT_EQ(jxtext_parse(str(text), &jx_type_Scalars, &r, nullptr, nullptr), 1u);
    // Covers padding and the runtime field too. The latter is absent from the text and is 0 on
    // both sides.
    EXPECT_EQ(memcmp(&s, &r, sizeof s), 0) << text;
    // With a value that has an entry the writer prefers the name, so 7 becomes "fast", while 42
    // above stayed a number.
    s.mode = 7;
    EXPECT_NE(write(&jx_type_Scalars, &s).find("mode fast\n"), std::string::npos);
}

// ---------------------------------------------------------------------------------------
// Floats

namespace {

// Bit patterns are compared because == would accept 0 for -0.
u32 f32_bits(f32 v)
{
    u32 b;
    memcpy(&b, &v, 4);
    return b;
}

// Does for doubles what f32_bits does for floats.
u64 f64_bits(f64 v)
{
    u64 b;
    memcpy(&b, &v, 8);
    return b;
}

} // namespace

TEST_F(jxtext, floats_write_forms_that_read_back_to_the_same_bits)
{
    // Six decimals are used where they read back to the same bits, and another form otherwise: 0.8
    // becomes 0.800000, but 1e-30 would come out as zero. Infinity is written as 1e999, which
    // overflows back to infinity when read. 16777217 is 2^24 + 1 and 9007199254740993 is 2^53 + 1,
    // the first integers that a float and a double cannot hold.
    struct Case {
        f32 f;
        f64 d;
        const char *f_text; // expected text of f, or null
    } cases[] = {
        {0.8f, 0.8, "0.800000"},
        {-2.5f, -2.5, "-2.500000"},
        {1.0f / 3.0f, 1.0 / 3.0, nullptr},
        {1e-30f, 1e-30, "1e-30"},
        {3e38f, 3e38, "3e+38"},
        {-0.0f, -0.0, "-0"},
        {0.0f, 0.0, "0.000000"},
        {1e-40f, 4.9e-324, nullptr}, // denormals
        {FLT_TRUE_MIN, DBL_TRUE_MIN, nullptr},
        {FLT_MIN, DBL_MIN, nullptr},
        {FLT_MAX, DBL_MAX, nullptr},
        {-FLT_MAX, -DBL_MAX, nullptr},
        {123456.789f, 123456.789, nullptr},
        {1e10f, 1e300, nullptr},
        {16777217.0f, 9007199254740993.0, nullptr},
        {INFINITY, INFINITY, "1e999"},
        {-INFINITY, -INFINITY, "-1e999"},
        {0.1f, 0.1 + 0.2, "0.100000"},
    };
    for (const Case &c : cases) {
        // The vector repeats the value negated and halved, so its components go through the same
        // checks along a different write path, three numbers on one line.
        Floats in = {c.f, c.d, {c.f, -c.f, c.f * 0.5f}};
        std::string text = write(&jx_type_Floats, &in);
        Floats out;
        ASSERT_EQ(jxtext_parse(str(text), &jx_type_Floats, &out, nullptr, nullptr), 1u) << text;
        EXPECT_EQ(f32_bits(out.f), f32_bits(in.f)) << text;
        EXPECT_EQ(f64_bits(out.d), f64_bits(in.d)) << text;
        EXPECT_EQ(memcmp(&out.v, &in.v, sizeof in.v), 0) << text;
        if (c.f_text) {
            EXPECT_NE(text.find(std::string("\nf ") + c.f_text + "\n"), std::string::npos) << text;
        }
    }
}

TEST_F(jxtext, random_floats_round_trip)
{
    Rng rng;
    // A fixed seed makes a failure repeatable.
    rng_init(&rng, 0x243F6A88u);
    auto next = [&rng]() { return (u64)rng_next_u32(&rng) << 32 | rng_next_u32(&rng); };
    u32 f_bad = 0, d_bad = 0;
    for (int i = 0; i < 20000; i++) {
        u64 bits = next();
        f32 f;
        f64 d;
        u32 fb = (u32)bits;
        // Reinterprets random bits, which reaches denormals, infinities and extreme exponents far
        // more often than drawing numbers from a range would.
        memcpy(&f, &fb, 4);
        memcpy(&d, &bits, 8);
        // NaN is replaced because the writer turns it into 0, so its bits cannot come back.
        if (isnan(f)) f = 1.0f;
        if (isnan(d)) d = 1.0;
        // Half the cases in the everyday range, where the fixed-decimal form applies.
        if (i & 1) {
            // Gives floats from -1000 to 1000 in steps of 0.001. The next line gives doubles from
            // -10000 to 10000 in steps of 0.000001.
            f = (f32)((f64)(next() % 2000001) / 1000.0 - 1000.0);
            d = (f64)(next() % 20000000001ull) / 1e6 - 10000.0;
        }
        Floats in = {f, d, {f, f, f}};
        std::string text = write(&jx_type_Floats, &in);
        Floats out;
        ASSERT_EQ(jxtext_parse(str(text), &jx_type_Floats, &out, nullptr, nullptr), 1u);
        // Counts each mismatch but prints at most five texts, so a broad failure does not flood
        // the log.
        if (f32_bits(out.f) != f32_bits(in.f) && f_bad++ < 5) ADD_FAILURE() << text;
        if (f64_bits(out.d) != f64_bits(in.d) && d_bad++ < 5) ADD_FAILURE() << text;
    }
    EXPECT_EQ(f_bad, 0u);
    EXPECT_EQ(d_bad, 0u);
}

TEST_F(jxtext, nan_is_written_as_zero_with_a_warning)
{
    // The format has no form for NaN, so the field is written as an ordinary zero. The warning
    // names the field, since the text alone no longer shows the loss.
    Floats in = {NAN, 1.0, {}};
    testing::internal::CaptureStderr();
    std::string text = write(&jx_type_Floats, &in);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(text.find("\nf 0.000000\n"), std::string::npos) << text;
    EXPECT_NE(err.find("field 'f' holds NaN"), std::string::npos) << err;
}

// ---------------------------------------------------------------------------------------
// Writer choices

TEST_F(jxtext, strings_cannot_break_the_document)
{
    // Double quotes are the default and backquotes serve text that contains a double quote. Each
    // line break character becomes one space, so "\r\n" leaves two. With both quotes in the text,
    // the backquote inside closes the string at once and it reads back empty.
    struct Case {
        const char *text;
        const char *written;
        const char *read_back; // null: same as text
        const char *warning;   // null: none
    } cases[] = {
        {"plain", "\"plain\"", nullptr, nullptr},
        {"", "\"\"", nullptr, nullptr},
        {"say \"hi\"", "`say \"hi\"`", nullptr, nullptr},
        {"two\nlines\r\nhere", "\"two lines  here\"", "two lines  here", "holds line breaks"},
        {"`both` \"quotes\"", "``both` \"quotes\"`", "", "both quote characters"},
    };
    for (const Case &c : cases) {
        Named n = {c.text, nullptr, 5};
        testing::internal::CaptureStderr();
        std::string text = write(&jx_type_Named, &n);
        std::string err = testing::internal::GetCapturedStderr();
        // The tail line must follow intact, which shows that no string could add or swallow a
        // line.
        EXPECT_EQ(text, std::string("type Named\nversion 1\n---\ntext ") + c.written + "\ntail 5\n")
            << c.text;
        if (c.warning) EXPECT_NE(err.find(c.warning), std::string::npos) << err;
        else EXPECT_EQ(err, "");

        // Read back into a blob string, which keeps the text.
        CookAsset a;
        std::string doc = std::string("---\ntitle ") + c.written + "\nflags 1\n";
        // Cooks the written form as a title, because a parse without a builder would drop the
        // string.
        u32 size = 0;
        const CookAsset *blob = (const CookAsset *)jxtext_to_blob(str(doc), &jx_type_CookAsset,
                                                                 &size, &heap);
        ASSERT_NE(blob, nullptr);
        EXPECT_EQ(text_of(blob_string_view(&blob->title)), c.read_back ? c.read_back : c.text);
        EXPECT_EQ(blob->flags, 1u); // the rest of the document is intact
        (void)a;
    }
}

TEST_F(jxtext, pointer_fields_are_written_by_their_flags)
{
    // A valid target shows that link is left out because of its field kind, not because it is
    // null.
    Inner target = {1, 2};
    Named n = {nullptr, &target, 9};
    // A null string pointer is an empty string; a native record pointer has no text form.
    EXPECT_EQ(write(&jx_type_Named, &n), "type Named\nversion 1\n---\ntext \"\"\ntail 9\n");

    // Reading without a builder: the pointer record's lines are read and dropped.
    Named r;
    // The lines under link are consumed although nothing can store them. Otherwise "a" would count
    // as an unknown key of Named, reading would stop, and tail would stay 0.
    ASSERT_EQ(jxtext_parse(str("---\ntext \"x\"\nlink\n  a 1\n  b 2\ntail 4\n"), &jx_type_Named,
                           &r, nullptr, nullptr),
              1u);
    EXPECT_EQ(r.text, nullptr);
    EXPECT_EQ(r.link, nullptr);
    EXPECT_EQ(r.tail, 4u);
}

TEST_F(jxtext, unions_follow_the_enum_before_them)
{
    // Only the alternative picked by the tag is written. Kind 2 gives "sides 6" and no radius
    // line, although both share the same bytes.
    struct Case {
        Shape shape;
        const char *text;
    } cases[] = {
        {{0, {.radius = 1.5f}}, "kind circle\nradius 1.500000\n"},
        {{1, {.box = {3, 0.5f}}}, "kind box\nbox\n  a 3\n  b 0.500000\n"},
        {{2, {.sides = 6}}, "kind polygon\nsides 6\n"},
    };
    for (const Case &c : cases) {
        std::string text = write(&jx_type_Shape, &c.shape);
        EXPECT_EQ(text, std::string("type Shape\nversion 1\n---\n") + c.text);
        Shape r;
        ASSERT_EQ(jxtext_parse(str(text), &jx_type_Shape, &r, nullptr, nullptr), 1u);
        EXPECT_EQ(memcmp(&r, &c.shape, sizeof r), 0) << text;
    }
}

TEST_F(jxtext, uneven_blob_array_stops_the_writer)
{
    CookAsset a = {};
    // A size of 10 bytes with 4-byte elements leaves a remainder of 2. The writer stops instead of
    // printing two elements and losing the rest.
    a.values = {16, 10, 4, type_hash32("i32")};
    EXPECT_DEATH(write(&jx_type_CookAsset, &a),
                 literal_regex("assert triggered: BlobPtr size not aligned to type_size. Total "
                               "10, Type Size 4, Remained 2"));
}

// ---------------------------------------------------------------------------------------
// Cooking

static const char COOK_DOC[] = "type CookAsset\n"
                               "version 1\n"
                               "---\n"
                               "title \"Storm Coast\"\n"
                               "flags 6\n"
                               "values 4 -1 2 30 -400\n"
                               "points 2\n"
                               "  x 1.500000\n"
                               "  y -2.000000\n"
                               "  tag \"north\"\n"
                               "\n"
                               "  x 0.250000\n"
                               "  y 8.000000\n"
                               "  tag `say \"hi\"`\n"
                               "names 3 \"a\" \"b c\" \"\"\n"
                               "deps 2\n"
                               "  \"textures/rain.ktx\" u8\n"
                               "\n"
                               "  \"models/bridge.jxa\" 24 12345\n"
                               "icon \"icons/detail.jxa\" CookDetail\n"
                               "detail\n"
                               "  level 3\n"
                               "  note \"nested\"\n"
                               "origin 1.000000 2.000000 3.000000\n";

namespace {

// The length excludes the terminating NUL. The builder gets the address of the field so that it
// can record where the string lies.
void put_string(BlobBuilder *b, StringBlob *field, const char *text)
{
    blob_builder_string(b, field, text, (u32)strlen(text));
}

// The name must match the element type's descriptor, since its hash is stored in the field and
// blob_ptr_get is given the same name when the array is read.
template <typename T> T *put_array(BlobBuilder *b, BlobPtr *field, u32 count, const char *name)
{
    return (T *)blob_builder_array(b, field, count, sizeof(T), alignof(T), type_hash32(name));
}

} // namespace

TEST_F(jxtext, document_cooks_into_the_blob_the_builder_makes)
{
    u32 size = 0;
    // Cooking borrows this scratch arena. The result lies in heap, so the position must be back
    // where it was when the call returns.
    u64 scratch_before = tctx_get()->temp[0]->position;
    const u8 *cooked = (const u8 *)jxtext_to_blob(str(COOK_DOC), &jx_type_CookAsset, &size, &heap);
    ASSERT_NE(cooked, nullptr);
    EXPECT_EQ(tctx_get()->temp[0]->position, scratch_before); // scratch given back
    // The first eight bytes identify a finished blob, with a zero byte on both ends of the name.
    const u8 magic[8] = {0x00, 'J', 'A', 'S', 'S', 'E', 'T', 0x00};
    EXPECT_EQ(memcmp(cooked, magic, 8), 0);
    ASSERT_EQ(blob_validate(cooked, size, &jx_type_CookAsset), 1u);

    // The same blob, built by hand in the order the reader allocates.
    BlobBuilder b;
    // The order of the calls below is part of the test. The final comparison covers every byte, so
    // a string or array allocated earlier or later than the reader does it would change the
    // offsets.
    blob_builder_begin(&b, tctx_get()->temp[0]);
    // The pointers to root, values and points are used after further allocations, so this relies
    // on the builder not moving memory it has handed out.
    CookAsset *root = (CookAsset *)blob_builder_alloc(&b, sizeof(CookAsset), alignof(CookAsset)).ptr;
    put_string(&b, &root->title, "Storm Coast");
    root->flags = 6;
    i32 *values = put_array<i32>(&b, &root->values, 4, "i32");
    values[0] = -1, values[1] = 2, values[2] = 30, values[3] = -400;
    CookPoint *points = put_array<CookPoint>(&b, &root->points, 2, "CookPoint");
    points[0].x = 1.5f, points[0].y = -2;
    put_string(&b, &points[0].tag, "north");
    points[1].x = 0.25f, points[1].y = 8;
    put_string(&b, &points[1].tag, "say \"hi\"");
    StringBlob *names = put_array<StringBlob>(&b, &root->names, 3, "StringBlob");
    put_string(&b, &names[0], "a");
    put_string(&b, &names[1], "b c");
    put_string(&b, &names[2], "");
    BlobAssetRef *deps = put_array<BlobAssetRef>(&b, &root->deps, 2, "BlobAssetRef");
    put_string(&b, &deps[0].path, "textures/rain.ktx");
    // The document gives the type as "u8", which the reader turns into a size and a name hash. The
    // second reference has the plain numbers 24 and 12345, which are stored as they stand.
    deps[0].type_size = 1;
    deps[0].typehash = type_hash32("u8");
    put_string(&b, &deps[1].path, "models/bridge.jxa");
    deps[1].type_size = 24;
    deps[1].typehash = 12345;
    put_string(&b, &root->icon.path, "icons/detail.jxa");
    root->icon.type_size = sizeof(CookDetail);
    root->icon.typehash = type_hash32("CookDetail");
    BlobAlloc d = blob_builder_alloc(&b, sizeof(CookDetail), alignof(CookDetail));
    // Records the target as an offset in the pointer field; storing d.ptr itself would leave a
    // scratch address in the blob.
    blob_builder_record_ptr(&b, &root->detail, d.offset);
    CookDetail *detail = (CookDetail *)d.ptr;
    detail->level = 3;
    put_string(&b, &detail->note, "nested");
    // The nested record gets a header of its own, based on its offset in the blob, so that it can
    // be used like a root.
    blob_builder_sub_asset_header(&b, &detail->header, d.offset, "CookDetail");
    root->origin = {1, 2, 3};
    // The finished blob is placed in heap, so ending the builder and giving back its scratch
    // leaves it valid for the comparison.
    u32 built_size = 0;
    const u8 *built =
        (const u8 *)blob_builder_finish(&b, &root->header, "CookAsset", &heap, &built_size);
    blob_builder_end(&b);
    ASSERT_EQ(size, built_size);
    EXPECT_EQ(memcmp(cooked, built, size), 0);

    // Read through the checked accessors.
    const CookAsset *a = (const CookAsset *)cooked;
    EXPECT_EQ(text_of(blob_string_view(&a->title)), "Storm Coast");
    BlobView pts = blob_ptr_get(&a->points, "CookPoint", sizeof(CookPoint));
    ASSERT_EQ(pts.count, 2u);
    EXPECT_EQ(text_of(blob_string_view(&((const CookPoint *)pts.data)[1].tag)), "say \"hi\"");
    BlobView refs = blob_ptr_get(&a->deps, "BlobAssetRef", sizeof(BlobAssetRef));
    ASSERT_EQ(refs.count, 2u);
    // Strings of odd length come before this array in the blob, so its start must have been padded
    // to a multiple of 8.
    EXPECT_EQ((uintptr_t)refs.data % 8, 0u);

    // Writing the blob gives the document back, and that cooks to the same bytes.
    EXPECT_EQ(write(&jx_type_CookAsset, cooked), COOK_DOC);
    u32 size2 = 0;
    const u8 *again = (const u8 *)jxtext_to_blob(str(write(&jx_type_CookAsset, cooked)),
                                                 &jx_type_CookAsset, &size2, &heap);
    ASSERT_EQ(size2, size);
    EXPECT_EQ(memcmp(again, cooked, size), 0);
}

TEST_F(jxtext, references_at_four_byte_alignment_read_and_write_back)
{
    // With 28-byte items the references start at 4, 32 and 60 bytes into the array. The first and
    // last are not multiples of 8, so a reader that assumes 8-byte alignment is caught whatever
    // the array's own start.
    static_assert(alignof(LooseItem) == 4 && sizeof(LooseItem) == 28);
    const char doc[] = "type LooseAsset\n"
                       "version 1\n"
                       "---\n"
                       "items 3\n"
                       "  tag 1\n"
                       "  ref \"a.png\" u8\n"
                       "\n"
                       "  tag 2\n"
                       "  ref \"b.jxa\" 24 77\n"
                       "\n"
                       "  tag 3\n"
                       "  ref \"c.jxa\" 96 5\n";
    u32 size = 0;
    const LooseAsset *a = (const LooseAsset *)jxtext_to_blob(str(doc), &jx_type_LooseAsset, &size, &heap);
    ASSERT_NE(a, nullptr);
    BlobView v = blob_ptr_get(&a->items, "LooseItem", sizeof(LooseItem));
    ASSERT_EQ(v.count, 3u);
    const LooseItem *items = (const LooseItem *)v.data;
    EXPECT_EQ(text_of(blob_string_view(&items[1].ref.path)), "b.jxa");
    // "24 77" stores size and hash as numbers, while "u8" in the first item is looked up by name.
    // The writer picks the name again where it knows the type.
    EXPECT_EQ(items[1].ref.type_size, 24u);
    EXPECT_EQ(items[1].ref.typehash, 77u);
    EXPECT_EQ(items[0].ref.typehash, type_hash32("u8"));
    EXPECT_EQ(write(&jx_type_LooseAsset, a), doc);
}

TEST_F(jxtext, oversized_counts_fail_cleanly)
{
    // A blob array is allocated from its count, so a count the text cannot back must be refused
    // before any allocation. Fixed arrays differ: they cap the count and go on.
    const char *cases[] = {
        "---\nvalues 4294967295 1 2\n",
        "---\nvalues 3 1 2\n",                       // more elements than tokens
        "---\nvalues 99999999999999999999999 1\n",   // saturates, still refused
        "---\npoints 4294967295\n  x 1\n  y 2\n  tag \"t\"\n",
        "---\npoints 100000000\n  tag \"t\"\n",
        "---\nnames 4294967295 \"a\"\n",
        "---\ndeps 4294967295\n  \"a\" u8\n",
    };
    for (const char *doc : cases) {
        u64 scratch_before = tctx_get()->temp[0]->position;
        // Starts nonzero to show that a failed cook resets the size as well as returning null.
        u32 size = 123;
        testing::internal::CaptureStderr();
        void *blob = jxtext_to_blob(str(doc), &jx_type_CookAsset, &size, &heap);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(blob, nullptr) << doc;
        EXPECT_EQ(size, 0u) << doc;
        EXPECT_NE(err.find("elements; the document or the blob cannot hold them"),
                  std::string::npos)
            << err;
        // The failure happens partway through a build, and the scratch used until then must still
        // be given back.
        EXPECT_EQ(tctx_get()->temp[0]->position, scratch_before) << doc;
    }
    // Counts that the document does hold are fine.
    u32 size = 0;
    const CookAsset *a = (const CookAsset *)jxtext_to_blob(str("---\nflags 3\nvalues 2 1 2\n"),
                                                           &jx_type_CookAsset, &size, &heap);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->flags, 3u);
    EXPECT_EQ(blob_ptr_get(&a->values, "i32", 4).count, 2u);
}

TEST_F(jxtext, arrays_without_a_builder_stay_empty)
{
    CookAsset a;
    // The same document that cooks elsewhere is read with no builder, so there is nowhere to put
    // strings, arrays or sub-assets. Scalars such as flags are still stored.
    ASSERT_EQ(jxtext_parse(str(COOK_DOC), &jx_type_CookAsset, &a, nullptr, nullptr), 1u);
    EXPECT_EQ(a.values.size, 0u);
    EXPECT_EQ(a.title.len, 0u);
    EXPECT_EQ(a.detail, nullptr);
    EXPECT_EQ(a.flags, 6u);
    // The element lines of the struct array read as fields of the record: x and y are not
    // CookAsset's, so reading stops at the first of them.
    EXPECT_EQ(a.origin.x, 0.0f);
}

TEST_F(jxtext, deep_nesting_fails_instead_of_overflowing)
{
    std::string doc = "---\n";
    // There is no indentation, as nesting follows from matching keys alone: every "next" line
    // opens a record inside the last one.
    for (int i = 0; i < 200; i++) doc += "next\n";
    Nest n;
    testing::internal::CaptureStderr();
    // The limit holds without a builder too, where the nested records are read only to be dropped.
    EXPECT_EQ(jxtext_parse(str(doc), &jx_type_Nest, &n, nullptr, nullptr), 0u);
    EXPECT_EQ(jxtext_to_blob(str(doc), &jx_type_Nest, nullptr, &heap), nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("nested deeper than 64 levels"), std::string::npos) << err;

    // Shallow chains cook, and each link is a sub-asset of its own.
    u32 size = 0;
    const Nest *blob = (const Nest *)jxtext_to_blob(
        str("---\ndepth 1\nnext\n  depth 2\n  next\n    depth 3\n"), &jx_type_Nest, &size, &heap);
    ASSERT_NE(blob, nullptr);
    ASSERT_EQ(blob_validate(blob, size, &jx_type_Nest), 1u);
    i32 off;
    // The first four bytes of the pointer field hold a signed distance from the field itself.
    // Adding it to the field's address gives the nested record, and treating the field as a real
    // pointer would read a wild address.
    memcpy(&off, &blob->next, 4);
    const Nest *second = (const Nest *)((const u8 *)&blob->next + off);
    EXPECT_EQ(second->depth, 2u);
    EXPECT_EQ(second->header.asset_type_hash, type_hash32("Nest"));
    EXPECT_EQ(write(&jx_type_Nest, blob),
              "type Nest\nversion 1\n---\ndepth 1\nnext\n  depth 2\n  next\n    depth 3\n");
}

TEST_F(jxtext, the_cursor_says_where_and_why_reading_stopped)
{
    std::string deep = "";
    for (int i = 0; i < 70; i++) deep += std::string((size_t)i * 2, ' ') + "next\n";
    // An error of 0 together with a problem means that reading stopped early but counts as
    // success. An unknown key is the case that does this.
    struct Case {
        const TypeDesc *type;
        std::string body; // after the "---" line (line 1)
        u32 error;
        const char *problem;
        u32 line;
    } cases[] = {
        {&jx_type_CookAsset, "title \"a\"\nflags 2\n", 0, nullptr, 0},
        // Not a failure, but the rest of the document was not read.
        {&jx_type_CookAsset, "title \"a\"\n\nflagz 2\norigin 1 2 3\n", 0, "unknown key", 4},
        {&jx_type_CookAsset, "flags 2\ntitle \"a\"\n", 1, "field out of declaration order", 3},
        {&jx_type_CookAsset, "flags 1\nvalues 9 1 2\n", 1, "array count larger than the document or the blob can hold", 3},
        {&jx_type_Nest, deep, 1, "records nested too deep", 66},
        {&jx_type_Tagged, "kind text\nbox\n  a 1\n", 1, "union alternative contradicts its tag", 3},
        // An unknown key inside a nested record ends the record, then the document.
        {&jx_type_Nest, "next\n  depth 1\n  dept 2\n", 0, "unknown key", 4},
    };
    for (const Case &c : cases) {
        std::string doc = "---\n" + c.body;
        JxtextCursor cursor = {doc.data(), (u32)doc.size(), 4, 1};
        BlobBuilder b;
        blob_builder_begin(&b, tctx_get()->temp[0]);
        void *root = blob_builder_alloc(&b, c.type->size, c.type->align).ptr;
        u32 error = 0;
        testing::internal::CaptureStderr();
        // Calls the field reader directly, because the cursor holds the reason and the line, which
        // the wrappers do not hand back.
        jxtext_read_fields(&cursor, c.type, root, nullptr, &b, 0, &error);
        testing::internal::GetCapturedStderr();
        blob_builder_end(&b);
        EXPECT_EQ(error, c.error) << c.body;
        EXPECT_STREQ(cursor.problem, c.problem) << c.body;
        EXPECT_EQ(cursor.problem_line, c.line) << c.body;
    }
}

TEST_F(jxtext, cooking_needs_a_blob_type)
{
    // The type is rejected even though the document has no fields, so the check depends on the
    // descriptor alone.
    EXPECT_DEATH(jxtext_to_blob(str("---\n"), &jx_type_Outer, nullptr, &heap),
                 literal_regex("assert triggered: jxtext_to_blob: type 'Outer' does not begin "
                               "with a BlobAssetHeader"));
}

// ---------------------------------------------------------------------------------------
// Damaged documents

namespace {

// Pieces that steer the reader into its less travelled paths: counts, quotes, keys of
// other records, separators and line breaks.
const char *const FUZZ_PIECES[] = {
    "4294967295", "65536", "99999999999999999999", "-", "+", ".", "e999", "1e-999", "\"", "`",
    "\n", "\r\n", "\r", "  ", "\t", "---\n", "\nnext\n", "\npoints 3\n", "\ndeps 4\n",
    "\nnames 2 ", "\nvalues 3 ", "\ndetail\n", "\nshifts 9\n", "\npairs 3\n", "\nbox\n",
    "\nitems 4\n", " u8", " CookDetail", " 24 7", "\x00", "\xff", "\xe2\x82",
};

// A document as a heap copy of exactly its length, without a NUL: a read past its end is a
// sanitizer error.
struct ExactText {
    // Holds the copy that text() points into, so the object must stay alive as long as the String
    // is in use.
    std::vector<char> bytes;
    explicit ExactText(const std::string &s) : bytes(s.begin(), s.end()) {}
    // An empty vector may return any pointer from data(), so the empty case passes null on
    // purpose.
    String text() const { return String{bytes.empty() ? nullptr : bytes.data(), (u32)bytes.size()}; }
};

struct Pieces {
    const char *const *list;
    u32 count;
};

// Applies one to six random edits to a copy of the seed: a changed byte, an inserted piece, a
// deletion, a repeated stretch, a byte from the format's own characters, or a cut. The result
// depends on the seed text, the pieces and the state of rng only, so a run can be repeated.
std::string mutate(const std::string &seed, Rng *rng,
                   Pieces pieces = {FUZZ_PIECES, (u32)JX_COUNTOF(FUZZ_PIECES)})
{
    auto next = [rng]() { return rng_next_u32(rng); };
    std::string s = seed;
    u32 edits = 1 + next() % 6;
    for (u32 e = 0; e < edits; e++) {
        // The position may equal the length. Insertion at the end is valid, while the edits that
        // touch an existing byte test for it first.
        u32 at = s.empty() ? 0 : next() % (u32)(s.size() + 1);
        switch (next() % 6) {
        case 0:
            if (at < s.size()) s[at] = (char)next();
            break;
        case 1:
            s.insert(at, pieces.list[next() % pieces.count]);
            break;
        case 2:
            if (at < s.size()) s.erase(at, 1 + next() % 16);
            break;
        case 3: { // repeat a stretch, lines and all
            // Takes up to 63 bytes and skips the edit when the stretch would run past the end.
            u32 len = next() % 64;
            if (at + len <= s.size()) s.insert(at, s.substr(at, len));
            break;
        }
        case 4:
            // The literal has exactly 16 characters, matching the modulo: ten digits, space,
            // minus, two quotes, line feed and tab.
            if (at < s.size()) s[at] = "0123456789 -\"`\n\t"[next() % 16];
            break;
        default:
            s.resize(at);
            break;
        }
    }
    return s;
}

} // namespace

// Thousands of damaged documents: each parses or fails cleanly, the scratch memory comes
// back, and what cooks is a sound blob that writes out and reads back. Each document sits in
// an exactly sized heap copy without a NUL, so a read one byte too far is a sanitizer error.
TEST_F(jxtext, damaged_documents_never_read_outside_the_text)
{
    // The blob flag marks types that are also cooked. The others are compared after a plain parse,
    // since they have nothing that needs a builder.
    struct Seed {
        const char *text;
        const TypeDesc *type;
        bool blob;
    } seeds[] = {
        {COOK_DOC, &jx_type_CookAsset, true},
        {PROGRESS_V2, &jx_type_QvProgressSaveV2, false},
        {"---\ndepth 1\nnext\n  depth 2\n  next\n    depth 3\n", &jx_type_Nest, true},
        {"---\nvalues 3 1 -2 3\npairs 2\n  a 1\n  b 2\n\n  a 3\n  b 4\nplain 2 5 6\n",
         &jx_type_Fixed, false},
        {"---\nkind box\nbox\n  a 1\n  b 2.5\n", &jx_type_Shape, false},
        {"---\nitems 2\n  x 1\n  x 2\n  y 3\n", &jx_type_Hops, false},
        {"---\nu8v 1\nu64v 2\ni64v -3\nflag true\nmode fast\np3 1 2 3\nlabel \"l\"\n"
         "note `n`\nref 9\n",
         &jx_type_Scalars, false},
    };
    // Shared by all rounds without clearing, so every parse starts from the remains of the last
    // one, often of another type.
    alignas(64) static u8 record[4096];
    Rng rng;
    rng_init(&rng, 0x5EED1234u);
    u32 cooked = 0, parsed = 0;
    testing::internal::CaptureStderr();
    for (u32 round = 0; round < 3000; round++) {
        // Rounds take the seeds in turn, so each of the seven gets about 430 documents.
        const Seed &seed = seeds[round % JX_COUNTOF(seeds)];
        std::string doc = mutate(seed.text, &rng);
        ExactText exact(doc);
        String text = exact.text();
        u64 scratch_before = tctx_get()->temp[0]->position;

        ASSERT_LE(seed.type->size, sizeof record);
        if (jxtext_parse(text, seed.type, record, nullptr, nullptr)) {
            parsed++;
            // What a plain parse keeps writes out and reads back to the same record (but for
            // a string holding both quote characters, which the format cannot carry).
            LogWatch watch;
            std::string out = write(seed.type, record);
            // Blob types are left out here because a parse without a builder drops their strings
            // and arrays. Their trip is checked below, after cooking.
            if (!seed.blob && !watch.count("both quote characters")) {
                alignas(64) static u8 again[4096];
                ASSERT_EQ(jxtext_parse(str(out), seed.type, again, nullptr, nullptr), 1u) << out;
                // Compares texts, not records, so differences the text cannot express do not
                // matter.
                EXPECT_EQ(write(seed.type, again), out);
            }
        }
        if (seed.blob) {
            u32 size = 0;
            const void *blob = jxtext_to_blob(text, seed.type, &size, &heap);
            if (blob) {
                cooked++;
                // A document may be damaged and still cook. What matters then is that the blob
                // passes the same check as any other.
                ASSERT_EQ(blob_validate(blob, size, seed.type), 1u) << doc;
                LogWatch watch;
                std::string out = write(seed.type, blob);
                u32 size2 = 0;
                const void *again = jxtext_to_blob(str(out), seed.type, &size2, &heap);
                ASSERT_NE(again, nullptr) << out;
                if (!watch.count("both quote characters")) {
                    EXPECT_EQ(write(seed.type, again), out);
                }
            }
        }
        ASSERT_EQ(tctx_get()->temp[0]->position, scratch_before) << doc;
        // Runs after the round's last use of its blobs. Without it, 3000 rounds of blobs and
        // builders would pile up in the one arena.
        if (round % 64 == 63) arena_reset(arena);
    }
    testing::internal::GetCapturedStderr();
    // These floors keep the test meaningful: if mutation damaged nearly every document beyond
    // reading, the checks above would hardly run.
    EXPECT_GT(parsed, 1000u);
    EXPECT_GT(cooked, 100u);
}

// ---------------------------------------------------------------------------------------
// What cooks, checks, writes and prints agrees

namespace {

// Prints through the reflective formatter into a stack buffer. The result is copied out before the
// buffer goes away.
std::string printed(const void *record, const TypeDesc *type)
{
    char buf[512];
    StringBuilder sb;
    sb_init(&sb, buf, sizeof buf);
    sb_append_reflected(&sb, record, type);
    return std::string(sb.data, sb.len);
}

// A chain of links sub-assets below the root, each with its depth.
std::string nest_chain(u32 links)
{
    // A root of depth 0 comes first, then per link a "next" line at 2(k - 1) spaces and its depth
    // at 2k. For two links the last lines are "  next" and "    depth 2". This is the writer's own
    // layout, so the text can be compared directly.
    std::string doc = "---\ndepth 0\n";
    for (u32 k = 1; k <= links; k++)
        doc += std::string(2 * (k - 1), ' ') + "next\n" + std::string(2 * k, ' ') + "depth " +
               std::to_string(k) + "\n";
    return doc;
}

// The header line and separator jxtext_write puts before the fields.
std::string doc_of(const TypeDesc *type, const std::string &fields)
{
    // Version 1 matches the default of the fixture's write.
    return std::string("type ") + type->name + "\nversion 1\n---\n" + fields;
}

} // namespace

// The validator, the writer and the formatter pick a union's alternative by one rule: the one
// whose tag value the tag field holds. Tag values here are not the alternatives' positions,
// and tag 99 names none: its bytes, which would be a string far outside the blob, are never
// followed.
TEST_F(jxtext, unions_choose_one_alternative_everywhere)
{
    // The formatter and the writer show numbers differently, 0.5 against 0.500000, so each has its
    // own expected text.
    struct Case {
        i32 kind;
        const char *text;
        const char *shown;
    } cases[] = {
        {0, "kind number\nnumber 42\ntail 7\n", "kind: number, number: 42, tail: 7"},
        {5, "kind text\ntext \"hello\"\ntail 7\n", "kind: text, text: \"hello\", tail: 7"},
        {9, "kind box\nbox\n  a 3\n  b 0.500000\ntail 7\n",
         "kind: box, box: { a: 3, b: 0.5 }, tail: 7"},
        {99, "kind 99\ntail 7\n", "kind: 99, tail: 7"},
    };
    for (const Case &c : cases) {
        BlobBuilder b;
        blob_builder_begin(&b, tctx_get()->temp[0]);
        Tagged *root = (Tagged *)blob_builder_alloc(&b, sizeof(Tagged), alignof(Tagged)).ptr;
        root->kind = c.kind;
        root->tail = 7;
        // Only the member belonging to the tag is set, as the members share storage and a second
        // assignment would overwrite the first.
        if (c.kind == 0) root->u.number = 42;
        if (c.kind == 5) put_string(&b, &root->u.text, "hello");
        if (c.kind == 9) root->u.box = {3, 0.5f};
        // Were this followed as a string, it would lead about 2 GB past the blob. Validation,
        // writing and printing all pass over it because no alternative has the tag 99.
        if (c.kind == 99) root->u.text = {0x7FFF0000, 5};
        u32 size = 0;
        const Tagged *blob =
            (const Tagged *)blob_builder_finish(&b, &root->header, "Tagged", &heap, &size);
        blob_builder_end(&b);

        ASSERT_EQ(blob_validate(blob, size, &jx_type_Tagged), 1u) << c.kind;
        std::string text = write(&jx_type_Tagged, blob);
        EXPECT_EQ(text, doc_of(&jx_type_Tagged, c.text));
        // The formatter shows the header as a question mark, so the text does not depend on the
        // header's contents.
        EXPECT_EQ(printed(blob, &jx_type_Tagged), std::string("{ header: ?, ") + c.shown + " }");

        u32 size2 = 0;
        const void *again = jxtext_to_blob(str(text), &jx_type_Tagged, &size2, &heap);
        ASSERT_NE(again, nullptr) << text;
        ASSERT_EQ(blob_validate(again, size2, &jx_type_Tagged), 1u);
        EXPECT_EQ(write(&jx_type_Tagged, again), text);
    }
}

// An alternative read from a document sets its union's tag; one that contradicts a tag the
// document gave fails the parse, whichever of the two comes first.
TEST_F(jxtext, union_alternatives_and_their_tags_agree)
{
    // In the second and third cases no kind is given and the alternative sets it, 9 for box and 5
    // for text. The fifth fails because 99 selects nothing, so no alternative may follow it.
    struct Case {
        const TypeDesc *type;
        const char *body;
        i32 kind;          // the tag read, when the document parses
        const char *error; // else the ERROR line's text
    } cases[] = {
        {&jx_type_Tagged, "kind box\nbox\n  a 1\n  b 2\ntail 3\n", 9, nullptr},
        {&jx_type_Tagged, "box\n  a 1\ntail 3\n", 9, nullptr},
        {&jx_type_Tagged, "text \"t\"\n", 5, nullptr},
        {&jx_type_Tagged, "kind text\nbox\n  a 1\n  b 2\n", 0,
         "jxtext: 'box' at line 3 contradicts 'kind text' before it — a union's alternative and "
         "its tag must agree"},
        {&jx_type_Tagged, "kind 99\nnumber 4\n", 0, "'number' at line 3 contradicts 'kind 99'"},
        {&jx_type_TagLast, "box\n  a 1\nkind box\n", 9, nullptr},
        {&jx_type_TagLast, "number 3\n", 0, nullptr},
        {&jx_type_TagLast, "box\n  a 1\nkind text\n", 0,
         "'kind text' at line 4 contradicts 'box' before it"},
    };
    for (const Case &c : cases) {
        std::string doc = std::string("---\n") + c.body;
        LogWatch watch;
        testing::internal::CaptureStderr();
        // Starts at a value that no case expects, so a kind that was not read cannot pass.
        i32 kind = -1;
        u32 ok;
        // Tagged has a header and a string alternative, so it is cooked. TagLast has neither and
        // is parsed into a local record.
        if (c.type == &jx_type_Tagged) {
            u32 size = 0;
            const Tagged *blob = (const Tagged *)jxtext_to_blob(str(doc), c.type, &size, &heap);
            ok = blob != nullptr;
            if (blob) {
                EXPECT_EQ(blob_validate(blob, size, c.type), 1u) << c.body;
                kind = blob->kind;
            }
        } else {
            TagLast t;
            ok = jxtext_parse(str(doc), c.type, &t, nullptr, nullptr);
            kind = t.kind;
        }
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(ok, c.error ? 0u : 1u) << c.body;
        // Requires exactly one matching log line, so an error reported twice on the way out also
        // fails.
        if (c.error) EXPECT_EQ(watch.count(c.error), 1u) << c.body << watch.text();
        else EXPECT_EQ(kind, c.kind) << c.body;
    }
}

// A string in a blob is a StringBlob: a char pointer there would be cooked as one and then
// read as an address.
TEST_F(jxtext, char_pointers_have_no_place_in_a_blob)
{
    EXPECT_DEATH(jxtext_to_blob(str("---\nlabel \"x\"\n"), &jx_type_NativeLabel, nullptr, &heap),
                 literal_regex("assert triggered: jxtext_to_blob: blob type 'NativeLabel' holds "
                               "the char pointer 'label' — a string inside a blob is a "
                               "StringBlob"));
    // The document is empty, so the refusal comes from walking the descriptors, down into the
    // element type of the items array.
    EXPECT_DEATH(jxtext_to_blob(str("---\n"), &jx_type_NativeList, nullptr, &heap),
                 literal_regex("blob type 'NativeList' holds the char pointer 'name'"));

    // Builds the forbidden blob by hand, as the reader will not make one. The label is left unset,
    // which shows that the checker objects to the type and not to a bad pointer value.
    BlobBuilder b;
    blob_builder_begin(&b, tctx_get()->temp[0]);
    NativeLabel *root =
        (NativeLabel *)blob_builder_alloc(&b, sizeof(NativeLabel), alignof(NativeLabel)).ptr;
    u32 size = 0;
    const void *blob = blob_builder_finish(&b, &root->header, "NativeLabel", &heap, &size);
    blob_builder_end(&b);
    BlobProblem problem;
    EXPECT_EQ(blob_check(blob, size, &jx_type_NativeLabel, &problem), 0u);
    EXPECT_STREQ(problem.what, "char pointer field in a blob type");
}

// Whatever nesting cooks also passes the check, and one level more fails the parse.
TEST_F(jxtext, cooking_and_checking_share_one_nesting_limit)
{
    auto chain = nest_chain;
    // 64 links is the deepest chain that cooks, so the validator and the writer have to follow the
    // full depth as well.
    for (u32 links : {32u, 33u, 40u, JXTEXT_MAX_DEPTH}) {
        u32 size = 0;
        const void *blob = jxtext_to_blob(str(chain(links)), &jx_type_Nest, &size, &heap);
        ASSERT_NE(blob, nullptr) << links;
        EXPECT_EQ(blob_validate(blob, size, &jx_type_Nest), 1u) << links;
        // The chain starts with the separator, so putting the type and version lines before it
        // gives the writer's whole output.
        EXPECT_EQ(write(&jx_type_Nest, blob), "type Nest\nversion 1\n" + chain(links)) << links;
    }
    LogWatch watch;
    testing::internal::CaptureStderr();
    // One level beyond the limit must give null and a single message, not one from every level
    // that unwinds.
    EXPECT_EQ(jxtext_to_blob(str(chain(JXTEXT_MAX_DEPTH + 1)), &jx_type_Nest, nullptr, &heap),
              nullptr);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(watch.count("records nested deeper than 64 levels"), 1u);
}

// Asset references, sub-assets and unions are left out when empty; an array element whose
// remaining fields are all of that sort ends where the next one begins, and an element with no
// line at all keeps its place through the bare key of an asset reference.
TEST_F(jxtext, what_the_writer_leaves_out_reads_back)
{
    // Built by hand so that the empty references and the missing sub-asset exist in the blob
    // itself, independent of what the reader would make of any text.
    BlobBuilder b;
    blob_builder_begin(&b, tctx_get()->temp[0]);
    Sparse *root = (Sparse *)blob_builder_alloc(&b, sizeof(Sparse), alignof(Sparse)).ptr;
    RefItem *refs = put_array<RefItem>(&b, &root->refs, 2, "RefItem");
    refs[0].id = 1;
    refs[1].id = 2;
    put_string(&b, &refs[1].icon.path, "a.ktx");
    refs[1].icon.type_size = 1;
    refs[1].icon.typehash = type_hash32("u8");
    SubItem *subs = put_array<SubItem>(&b, &root->subs, 2, "SubItem");
    // The first element gets no detail, so its only line is its id. The next "id" line then marks
    // the start of the second element.
    subs[0].id = 1;
    subs[1].id = 2;
    BlobAlloc d = blob_builder_alloc(&b, sizeof(CookDetail), alignof(CookDetail));
    blob_builder_record_ptr(&b, &subs[1].detail, d.offset);
    ((CookDetail *)d.ptr)->level = 3;
    blob_builder_sub_asset_header(&b, &((CookDetail *)d.ptr)->header, d.offset, "CookDetail");
    TaggedItem *tagged = put_array<TaggedItem>(&b, &root->tagged, 2, "TaggedItem");
    // Tag 99 selects no alternative, so the element is written as "kind 99" alone.
    tagged[0].kind = 99; // no alternative
    tagged[1].kind = 9;
    tagged[1].u.box = {4, 0.25f};
    // Elements 0 and 2 stay empty around a filled one. If they took no line, the count of 3 would
    // not fit the text and "b.ktx" would move to index 0.
    RefOnly *only = put_array<RefOnly>(&b, &root->only, 3, "RefOnly");
    put_string(&b, &only[1].icon.path, "b.ktx");
    only[1].icon.type_size = 1;
    only[1].icon.typehash = type_hash32("u8");
    u32 size = 0;
    const void *blob = blob_builder_finish(&b, &root->header, "Sparse", &heap, &size);
    blob_builder_end(&b);
    ASSERT_EQ(blob_validate(blob, size, &jx_type_Sparse), 1u);

    std::string text = write(&jx_type_Sparse, blob);
    // Strings differ from references: the empty note of the sub-asset is written as two quotes,
    // while an empty icon is left out.
    EXPECT_EQ(text, doc_of(&jx_type_Sparse, "refs 2\n  id 1\n\n  id 2\n  icon \"a.ktx\" u8\n"
                                            "subs 2\n  id 1\n\n  id 2\n  detail\n    level 3\n"
                                            "    note \"\"\n"
                                            "tagged 2\n  kind 99\n\n  kind box\n  box\n    a 4\n"
                                            "    b 0.250000\n"
                                            "only 3\n  icon\n\n  icon \"b.ktx\" u8\n\n  icon\n"));
    u32 size2 = 0;
    const Sparse *again = (const Sparse *)jxtext_to_blob(str(text), &jx_type_Sparse, &size2, &heap);
    ASSERT_NE(again, nullptr) << text;
    ASSERT_EQ(blob_validate(again, size2, &jx_type_Sparse), 1u);
    EXPECT_EQ(write(&jx_type_Sparse, again), text);

    BlobView r = blob_ptr_get(&again->refs, "RefItem", sizeof(RefItem));
    ASSERT_EQ(r.count, 2u);
    // Looks into the cooked elements, since a reader that shifted a reference to its neighbour
    // might still write a plausible text.
    EXPECT_EQ(((const RefItem *)r.data)[0].icon.path.len, 0u);
    EXPECT_EQ(((const RefItem *)r.data)[1].id, 2u);
    BlobView o = blob_ptr_get(&again->only, "RefOnly", sizeof(RefOnly));
    ASSERT_EQ(o.count, 3u);
    EXPECT_EQ(((const RefOnly *)o.data)[0].icon.path.len, 0u);
    EXPECT_EQ(text_of(blob_string_view(&((const RefOnly *)o.data)[1].icon.path)), "b.ktx");
    EXPECT_EQ(((const RefOnly *)o.data)[2].icon.path.len, 0u);
}

// Every allocation of a cook is checked before it is made: a document that needs more than
// the scratch arena holds fails with an ERROR line and a null blob, whichever allocation runs
// out (a block, a string, an array, a sub-asset or the list of offset fields) and on threads
// with only the small fallback arena.
TEST_F(jxtext, cooking_fails_cleanly_when_scratch_runs_out)
{
    const char *full = "the blob cannot hold them";
    // 48 MB of points leave no room for the block a string after them needs.
    {
        // The blank lines make the document long enough for three million elements, so the count
        // is accepted. At 16 bytes each the points take 48 MB of the 64 MB scratch arena, and a
        // later allocation fails.
        std::string doc = "---\npoints 3000000\n" + std::string(3000000, '\n') + "names 1 \"x\"\n";
        u64 before = tctx_get()->temp[0]->position;
        LogWatch watch;
        testing::internal::CaptureStderr();
        EXPECT_EQ(jxtext_to_blob(str(doc), &jx_type_CookAsset, nullptr, &heap), nullptr);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(watch.count(full), 1u) << watch.text();
        EXPECT_EQ(tctx_get()->temp[0]->position, before);
    }

    // Documents of growing size on a thread whose scratch arenas are 1 MB, and on one without a
    // context: each cooks into a sound blob or fails cleanly.
    for (u64 reserve : {(u64)JX_MB(1), (u64)0}) {
        // The lambda captures by reference, which holds because the thread is joined before the
        // loop goes on.
        std::thread t([&] {
            ThreadContext ctx;
            if (reserve) {
                tctx_create(&ctx, 0, 1, nullptr, nullptr, reserve, JX_KB(64));
                tctx_bind(&ctx);
            }
            u32 cooked = 0, refused = 0;
            // Sizes grow by about half each time: 1, 2, 4, 7, 11, 17 and so on. Uneven steps make
            // different allocations, title, names, array or note, the one that runs out.
            for (u32 n = 1; n < 100000; n = n * 3 / 2 + 1) {
                std::string doc = "---\ntitle \"" + std::string(n, 't') + "\"\nnames " +
                                  std::to_string(n);
                for (u32 i = 0; i < n; i++) doc += " \"name " + std::to_string(i) + "\"";
                doc += "\ndetail\n  note \"" + std::string(n, 'n') + "\"\n";
                LogWatch watch;
                u32 size = 0;
                const void *blob = jxtext_to_blob(str(doc), &jx_type_CookAsset, &size, &heap);
                if (blob) {
                    cooked++;
                    EXPECT_EQ(blob_validate(blob, size, &jx_type_CookAsset), 1u) << n;
                } else {
                    refused++;
                    // Each refusal must leave exactly one message, whichever allocation failed, so
                    // a caller can count on finding the reason.
                    EXPECT_EQ(watch.count(full), 1u) << n << watch.text();
                }
                // The arena belongs to the fixture. The main thread is waiting in join or about to
                // be, so this thread can reset it.
                arena_reset(arena);
            }
            EXPECT_GT(cooked, 2u) << reserve;
            EXPECT_GT(refused, 2u) << reserve;
            // Unbinds before ctx goes out of scope, or the thread would keep a pointer to a dead
            // local.
            tctx_bind(nullptr);
        });
        testing::internal::CaptureStderr();
        t.join();
        testing::internal::GetCapturedStderr();
    }
}

// CPU time of this thread only, so other work on a busy machine cannot lengthen what the
// linear-time checks measure.
static double thread_cpu_seconds()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

// An element that takes no line ends its array: before, each of 80,000 empty elements searched
// the 80,000 blank lines after it for a key of its own (tens of seconds); now the run is read a
// bounded number of times. The bound is far above what the sanitizer build needs on a busy
// machine and far below the old time; it counts this thread's CPU time, not the wall clock.
TEST_F(jxtext, long_runs_of_lines_read_in_linear_time)
{
    // Gives 80,000 elements without a single field line, and one blank line for each so that the
    // count is accepted.
    std::string doc = "---\npoints 80000\n" + std::string(80000, '\n') + "origin 1 2 3\n";
    double start = thread_cpu_seconds();
    u32 size = 0;
    const CookAsset *a = (const CookAsset *)jxtext_to_blob(str(doc), &jx_type_CookAsset, &size, &heap);
    double seconds = thread_cpu_seconds() - start;
    ASSERT_NE(a, nullptr);
    // The empty elements still count: all 80,000 are in the blob, with zero values. The origin
    // check then shows that reading went on behind the blank run.
    EXPECT_EQ(blob_ptr_get(&a->points, "CookPoint", sizeof(CookPoint)).count, 80000u);
    EXPECT_EQ(a->origin.z, 3.0f);
    EXPECT_LT(seconds, 5.0);
}

// ---------------------------------------------------------------------------------------
// Cooking under mutation

namespace {

// Keys and values of the blob types below, and the lines that once made the reader, the
// validator and the writer disagree: tags without an alternative, bare keys, deep chains.
const char *const COOK_PIECES[] = {
    "\nkind 99\n", "\nkind text\n", "\nkind box\n", "\ntext \"q\"\n", "\nnumber 5\n",
    "\nbox\n  a 1\n", "\nicon\n", "\nicon \"i.ktx\" u8\n", "\nid 7\n", "\nrefs 2\n",
    "\nsubs 2\n", "\ntagged 3\n", "\nonly 3\n", "\ndetail\n", "\nlevel 1\n", "\nnext\n",
    "\ndepth 9\n", "\npoints 3\n", "\nnames 2 ", "\nvalues 3 ", "\ndeps 2\n", "\n\n\n",
    "4294967295", "65536", "\"", "`", "\r\n", "  ", "\t", " u8", " 24 7", "\x00", "\xff",
};

// The same fields as in the hand-built Sparse test, with short floats and no type or version line.
// The first write therefore changes the text, and only later ones can be compared with each other.
const char SPARSE_DOC[] = "---\nrefs 2\n  id 1\n\n  id 2\n  icon \"a.ktx\" u8\n"
                          "subs 2\n  id 1\n\n  id 2\n  detail\n    level 3\n    note \"\"\n"
                          "tagged 2\n  kind 99\n\n  kind box\n  box\n    a 4\n    b 0.25\n"
                          "only 3\n  icon\n\n  icon \"b.ktx\" u8\n\n  icon\n";

} // namespace

// A fixed-seed mutation run over the blob types: every document cooks into a blob that passes
// blob_validate or fails cleanly, the blob prints, writes and cooks again, and writing that
// gives the same text and cooking it the same bytes (a fixed point). Each document sits in an
// exactly sized copy, so a read past its end is a sanitizer error.
TEST_F(jxtext, cooking_under_mutation_is_sound_and_reaches_a_fixed_point)
{
    // Rounds take the five seeds in turn, 4000 documents each. The chain stops two links below the
    // limit, so an inserted "next" can bring it to the edge or over it.
    struct Seed {
        std::string text;
        const TypeDesc *type;
    } seeds[] = {
        {COOK_DOC, &jx_type_CookAsset},
        {"---\nkind box\nbox\n  a 1\n  b 2.5\ntail 3\n", &jx_type_Tagged},
        {"---\nkind text\ntext `say \"hi\"`\ntail 1\n", &jx_type_Tagged},
        {SPARSE_DOC, &jx_type_Sparse},
        {nest_chain(JXTEXT_MAX_DEPTH - 2), &jx_type_Nest},
    };
    Rng rng;
    rng_init(&rng, 0xC00C1E5u);
    u32 cooked = 0, refused = 0;
    testing::internal::CaptureStderr();
    for (u32 round = 0; round < 20000; round++) {
        const Seed &seed = seeds[round % JX_COUNTOF(seeds)];
        // Uses pieces with keys of these types, so that edits often form a valid line in the wrong
        // place and not just noise.
        std::string doc = mutate(seed.text, &rng, {COOK_PIECES, (u32)JX_COUNTOF(COOK_PIECES)});
        ExactText exact(doc);
        String text = exact.text();
        u64 scratch_before = tctx_get()->temp[0]->position;

        u32 size = 0;
        const void *blob = jxtext_to_blob(text, seed.type, &size, &heap);
        if (!blob) {
            refused++;
        } else {
            cooked++;
            ASSERT_EQ(blob_validate(blob, size, seed.type), 1u) << doc;
            // The result is dropped on purpose: the formatter only has to walk the blob without
            // reading outside it.
            printed(blob, seed.type);
            LogWatch watch;
            std::string out = write(seed.type, blob);
            u32 size2 = 0;
            const void *again = jxtext_to_blob(str(out), seed.type, &size2, &heap);
            ASSERT_NE(again, nullptr) << doc << "\n----- written -----\n" << out;
            ASSERT_EQ(blob_validate(again, size2, seed.type), 1u) << out;
            // Text with both quote characters reads back shorter than it was, so such a document
            // cannot reach a fixed point on its first write.
            if (!watch.count("both quote characters")) {
                // Compares the blobs cooked from written text, not the one from the damaged
                // document. The sizes are checked first, so the byte comparison stays inside both.
                std::string out2 = write(seed.type, again);
                ASSERT_EQ(out2, out) << doc;
                u32 size3 = 0;
                const void *third = jxtext_to_blob(str(out2), seed.type, &size3, &heap);
                ASSERT_EQ(size3, size2) << out2;
                EXPECT_EQ(memcmp(third, again, size2), 0) << out2;
            }
        }
        ASSERT_EQ(tctx_get()->temp[0]->position, scratch_before) << doc;
        // Nothing from before the reset is used later, as documents and texts are in std::string
        // and the blobs belong to the finished round.
        if (round % 64 == 63) arena_reset(arena);
    }
    testing::internal::GetCapturedStderr();
    // Both outcomes need a fair number of cases, or one of the two branches above would go almost
    // untested.
    EXPECT_GT(cooked, 1000u);
    EXPECT_GT(refused, 100u);
}

// Documents of about 1 MB shaped to make a reader do more than one pass cook in time linear in
// their length: the bound is generous for a sanitizer build on a busy machine and far below
// what a pass per element or per line would take (bench/jxtext_bench measures the speed).
TEST_F(jxtext, megabyte_documents_cook_in_linear_time)
{
    const u32 n = 1u << 20;
    // key, then count copies of piece filling about n bytes.
    auto array = [n](const char *key, const std::string &piece, const char *after = "") {
        // Repeats a piece as often as fits in about 1 MB and writes that number as the count: "
        // -12345" has 7 bytes, so 1048576 / 7 gives 149796 values.
        u32 count = n / (u32)piece.size();
        std::string s = std::string("---\n") + key + " " + std::to_string(count);
        // A piece starting with two spaces is an element with lines of its own, so the key's line
        // must end before it. Other pieces are values that follow on the key's line, which ends
        // after the last one.
        bool lines = piece[0] == ' ' && piece[1] == ' ';
        if (lines) s += "\n";
        for (u32 i = 0; i < count; i++) s += piece;
        return s + (lines ? "" : "\n") + after;
    };
    // Each shape stresses one kind of run: blank lines, records, numbers, strings, references, one
    // long title, and elements with a single line. The points of the first shape take 16 MB, well
    // within the scratch arena.
    std::string shapes[] = {
        "---\npoints 1000000\n" + std::string(n, '\n') + "origin 1 2 3\n",
        array("points", "  x 1.5\n  y 2\n  tag \"t\"\n\n"),
        array("values", " -12345"),
        array("names", " \"a b\""),
        array("deps", "  \"textures/rain.ktx\" u8\n"),
        "---\ntitle \"" + std::string(n, 't') + "\"\n",
        array("only", "  icon\n"),
        array("tagged", "  kind 99\n"),
        array("refs", "  id 1\n\n", "only 1\n"),
    };
    // Matched to shapes by position, so a new shape needs its type at the same index.
    const TypeDesc *types[] = {&jx_type_CookAsset, &jx_type_CookAsset, &jx_type_CookAsset,
                               &jx_type_CookAsset, &jx_type_CookAsset, &jx_type_CookAsset,
                               &jx_type_Sparse,    &jx_type_Sparse,    &jx_type_Sparse};
    for (u32 i = 0; i < JX_COUNTOF(shapes); i++) {
        double start = thread_cpu_seconds();
        u32 size = 0;
        const void *blob = jxtext_to_blob(str(shapes[i]), types[i], &size, &heap);
        double seconds = thread_cpu_seconds() - start;
        // A shape that failed early would also be fast, so the time counts only if a valid blob
        // came out.
        ASSERT_NE(blob, nullptr) << i;
        EXPECT_EQ(blob_validate(blob, size, types[i]), 1u) << i;
        EXPECT_LT(seconds, 10.0) << "shape " << i;
        arena_reset(arena);
    }
}
