/*
 * Checks the reflection layer by describing small records with the JX_ macros and comparing the
 * resulting TypeDesc and FieldDesc data with what the compiler reports through sizeof, alignof and
 * offsetof. The first tests read descriptors directly and need no registration. The later ones use
 * the process-wide type table, which has a strict order: register the tables, finalize once they
 * are all in, then look types up by name or by 32-bit name hash. Each misuse of that order, or of
 * the table's limits and naming rules, ends the process, so those cases run as death tests in
 * child processes.
 */
#include "lib/blob_asset.h"
#include "lib/math_types.h"
#include "lib/reflect.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

// ---------------------------------------------------------------------------------------
// Test records

namespace {

// Member order matters here: the JX_TYPE_DEFINE_NOTE list and the expected rows in
// field_records_follow_the_struct follow it, and that test also picks fields by number, from 11
// (name) to 18 (handle). A member added in the middle shifts those numbers.
struct Mixed {
    u8 a;
    i16 b;
    u32 c;
    b32 flag;
    i64 d;
    f32 e;
    f64 f;
    v2 p2;
    v3 p3;
    quat q;
    m4 m;
    StringBlob name;
    const char *label;
    BlobPtr items;
    aabb box;
    // count and values are described together as one counted field, so they must stay next to each
    // other. The field starts at count and spans 4 + 6 * 2 = 16 bytes.
    u32 count;
    u16 values[6];
    i32 mode;
    BlobAssetRef texture;
    u64 handle;
};

// One list is expanded twice, by JX_MEMBERS into struct members and by JX_TYPE_DEFINE_LIST into
// field records, so a member added here appears in both. T is handed through because the field
// records have to name the struct.
#define SHIFT_RECORD(X, T) X(T, u32, attempts) X(T, u32, passes) X(T, i32, best_score)
struct ShiftRecord {
    JX_MEMBERS(SHIFT_RECORD)
};

// A char pointer three levels below a blob type: in an array element's record held in place.
struct Caption {
    u32 size;
    const char *text;
};

struct Slide {
    u32 id;
    Caption caption;
};

// Reaches a native pointer only indirectly: slides leads to Slide, which holds a Caption in place,
// which holds text. That makes it the type that registration must refuse.
struct Deck {
    BlobAssetHeader header;
    BlobPtr slides; // Slide
};

// A sub-asset that refers to its own type: the walk ends.
struct Loop {
    BlobAssetHeader header;
    StringBlob name;
    Loop *next;
};

} // namespace

// The values are 0, 1 and 7, so an entry's position in the list cannot stand in for its value.
JX_ENUM_DEFINE(Mode, "Mode", {"off", 0}, {"slow", 1}, {"fast", 7});

// The fields array gets its order from this list. Mixed must come out with portable 0 because
// label changes size between targets, and the note text is kept for the reader of the descriptor.
JX_TYPE_DEFINE_NOTE(Mixed, "label: pointer (8 bytes on 64-bit, 4 on wasm32)",
                    JX_FIELD(Mixed, a), JX_FIELD(Mixed, b), JX_FIELD(Mixed, c),
                    JX_FIELD_BOOL(Mixed, flag), JX_FIELD(Mixed, d), JX_FIELD(Mixed, e),
                    JX_FIELD(Mixed, f), JX_FIELD(Mixed, p2), JX_FIELD(Mixed, p3),
                    JX_FIELD(Mixed, q), JX_FIELD(Mixed, m), JX_FIELD(Mixed, name),
                    JX_FIELD(Mixed, label), JX_FIELD_BLOB_ARRAY(Mixed, items, jx_type_u32),
                    JX_FIELD_STRUCT(Mixed, box, jx_type_aabb),
                    JX_FIELD_COUNTED(Mixed, "values", count, values, jx_type_u16),
                    JX_FIELD_ENUM(Mixed, mode, jx_enum_Mode),
                    JX_FIELD_ASSET_REF(Mixed, texture, nullptr),
                    JX_NOT_IN_TEXT(JX_FIELD_KIND(Mixed, handle, FIELD_HANDLE)));

JX_TYPE_DEFINE_LIST(ShiftRecord, SHIFT_RECORD);

JX_TYPE_DEFINE_NOTE(Caption, "text: pointer (8 bytes on 64-bit, 4 on wasm32)",
                    JX_FIELD(Caption, size), JX_FIELD(Caption, text));
JX_TYPE_DEFINE_NOTE(Slide, "caption.text: pointer (8 bytes on 64-bit, 4 on wasm32)",
                    JX_FIELD(Slide, id), JX_FIELD_STRUCT(Slide, caption, jx_type_Caption));
JX_TYPE_DEFINE(Deck, JX_FIELD(Deck, header), JX_FIELD_BLOB_ARRAY(Deck, slides, jx_type_Slide));
// The field list of Loop refers to jx_type_Loop itself, so the name has to be declared before the
// macro that defines it.
extern const TypeDesc jx_type_Loop;
JX_TYPE_DEFINE_NOTE(Loop, "next: pointer (8 bytes on 64-bit, 4 on wasm32)",
                    JX_FIELD(Loop, header), JX_FIELD(Loop, name),
                    JX_FIELD_STRUCT_PTR(Loop, next, jx_type_Loop));

// A static_assert takes only constant expressions, so the build breaks if fnv1a32 stops being
// constexpr, as well as when its result changes.
static_assert(fnv1a32("BlobAssetHeader") == 0x08978FCFu, "usable at compile time");

// ---------------------------------------------------------------------------------------

TEST(reflect, fnv1a_matches_the_published_vectors)
{
    // [EXT] FNV-1a reference values.
    struct Case {
        const char *text;
        u32 h32;
        u64 h64;
    } cases[] = {
        {"", 0x811C9DC5u, 0xCBF29CE484222325ull},
        {"a", 0xE40C292Cu, 0xAF63DC4C8601EC8Cull},
        {"foobar", 0xBF9CF968u, 0x85944171F73967E8ull},
        {"BlobAssetHeader", 0x08978FCFu, 0x0D5BA1744F9CE8CFull},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(fnv1a32(c.text), c.h32) << c.text;
        // strlen leaves out the terminating NUL, so the byte version must hash exactly the
        // characters that the C string version does.
        EXPECT_EQ(fnv1a32_bytes(c.text, strlen(c.text)), c.h32) << c.text;
        EXPECT_EQ(fnv1a64(c.text), c.h64) << c.text;
    }
    // A descriptor stores the 64-bit hash of its name, while type_hash32 gives the 32-bit one. The
    // two are separate FNV-1a results, not halves of one number, as the two constants show.
    EXPECT_EQ(jx_type_BlobAssetHeader.name_hash, 0x0D5BA1744F9CE8CFull);
    EXPECT_EQ(type_hash32(&jx_type_BlobAssetHeader), 0x08978FCFu);
}

TEST(reflect, field_records_follow_the_struct)
{
    // The rows are in field order and are matched by index. The label row expects 8 bytes, which
    // holds for 64-bit builds, and the values row takes its offset from count, where the counted
    // field begins.
    struct Case {
        const char *name;
        i32 kind;
        u64 offset;
        u64 size;
    } cases[] = {
        {"a", FIELD_U8, offsetof(Mixed, a), 1},
        {"b", FIELD_I16, offsetof(Mixed, b), 2},
        {"c", FIELD_U32, offsetof(Mixed, c), 4},
        {"flag", FIELD_BOOL32, offsetof(Mixed, flag), 4},
        {"d", FIELD_I64, offsetof(Mixed, d), 8},
        {"e", FIELD_F32, offsetof(Mixed, e), 4},
        {"f", FIELD_F64, offsetof(Mixed, f), 8},
        {"p2", FIELD_VEC2, offsetof(Mixed, p2), 8},
        {"p3", FIELD_VEC3, offsetof(Mixed, p3), 12},
        {"q", FIELD_VEC4, offsetof(Mixed, q), 16},
        {"m", FIELD_MAT4, offsetof(Mixed, m), 64},
        {"name", FIELD_STRING, offsetof(Mixed, name), 8},
        {"label", FIELD_STRING, offsetof(Mixed, label), 8},
        {"items", FIELD_BLOB_ARRAY, offsetof(Mixed, items), 16},
        {"box", FIELD_STRUCT, offsetof(Mixed, box), 24},
        {"values", FIELD_FIXED_ARRAY, offsetof(Mixed, count), 4 + 12},
        {"mode", FIELD_ENUM, offsetof(Mixed, mode), 4},
        {"texture", FIELD_ASSET_REF, offsetof(Mixed, texture), 24},
        {"handle", FIELD_HANDLE, offsetof(Mixed, handle), 8},
    };
    const TypeDesc &t = jx_type_Mixed;
    // This must be an ASSERT: the loop below runs to t.field_count and indexes cases with the same
    // number, so a larger count would read past the array.
    ASSERT_EQ(t.field_count, JX_COUNTOF(cases));
    EXPECT_STREQ(t.name, "Mixed");
    EXPECT_EQ(t.size, sizeof(Mixed));
    EXPECT_EQ(t.align, alignof(Mixed));
    EXPECT_EQ(t.portable, 0u);
    EXPECT_STREQ(t.note, "label: pointer (8 bytes on 64-bit, 4 on wasm32)");
    for (u32 i = 0; i < t.field_count; i++) {
        const FieldDesc &f = t.fields[i];
        EXPECT_STREQ(f.name, cases[i].name);
        EXPECT_EQ(f.kind, cases[i].kind) << f.name;
        EXPECT_EQ(f.offset, cases[i].offset) << f.name;
        EXPECT_EQ(f.size, cases[i].size) << f.name;
        EXPECT_EQ(f.union_tag_field, FIELD_NO_UNION_TAG) << f.name;
    }
    // The flags the reader and writer choose by.
    EXPECT_EQ(t.fields[11].is_blob_string, 1u);
    EXPECT_EQ(t.fields[11].is_pointer, 0u);
    EXPECT_EQ(t.fields[12].is_pointer, 1u);
    EXPECT_EQ(t.fields[12].is_blob_string, 0u);
    EXPECT_EQ(t.fields[13].is_blob_array, 1u);
    EXPECT_EQ(t.fields[13].type, &jx_type_u32);
    EXPECT_EQ(t.fields[14].type, &jx_type_aabb);
    EXPECT_EQ(t.fields[15].array_len, 6u);
    // elem_offset is measured from the start of the field, not of the struct. The field starts at
    // the 4-byte count and u16 needs no padding after it, so the elements begin at 4.
    EXPECT_EQ(t.fields[15].elem_offset, offsetof(Mixed, values) - offsetof(Mixed, count));
    EXPECT_EQ(t.fields[16].enum_desc, &jx_enum_Mode);
    EXPECT_EQ(t.fields[18].not_in_text, 1u);
    EXPECT_EQ(t.fields[17].not_in_text, 0u);
}

TEST(reflect, element_kinds_resolve_through_primitive_types)
{
    struct Case {
        const TypeDesc *elem;
        u32 kind;
    } cases[] = {
        {&jx_type_u8, FIELD_U8},   {&jx_type_u16, FIELD_U16}, {&jx_type_u32, FIELD_U32},
        {&jx_type_u64, FIELD_U64}, {&jx_type_i8, FIELD_I8},   {&jx_type_i16, FIELD_I16},
        {&jx_type_i32, FIELD_I32}, {&jx_type_i64, FIELD_I64}, {&jx_type_f32, FIELD_F32},
        {&jx_type_f64, FIELD_F64}, {&jx_type_b32, FIELD_BOOL32},
        {&jx_type_StringBlob, FIELD_STRING},
        {&jx_type_v3, FIELD_U8}, // not a primitive: counts as u8
        {nullptr, FIELD_U8},
    };
    for (const Case &c : cases) {
        FieldDesc f{};
        f.kind = FIELD_BLOB_ARRAY;
        f.type = c.elem;
        // FIELD_OTHER names no usable element kind, so the answer has to come from f.type.
        f.elem_kind = FIELD_OTHER;
        EXPECT_EQ(field_elem_kind(&f), c.kind) << (c.elem ? c.elem->name : "null");
    }
    // Arrays of StringBlob are string arrays.
    EXPECT_EQ(field_elem_kind(&jx_type_BlobAssetHeader.fields[7]), (u32)FIELD_STRING);
}

TEST(reflect, x_macro_list_gives_members_and_fields)
{
    const TypeDesc &t = jx_type_ShiftRecord;
    ASSERT_EQ(t.field_count, 3u);
    EXPECT_EQ(t.size, sizeof(ShiftRecord));
    // Three four-byte members and no pointer give the same layout on each target, so the record
    // counts as portable and needs no note.
    EXPECT_EQ(t.portable, 1u);
    EXPECT_EQ(t.note, nullptr);
    const char *names[] = {"attempts", "passes", "best_score"};
    const i32 kinds[] = {FIELD_U32, FIELD_U32, FIELD_I32};
    const u32 offsets[] = {offsetof(ShiftRecord, attempts), offsetof(ShiftRecord, passes),
                           offsetof(ShiftRecord, best_score)};
    for (u32 i = 0; i < 3; i++) {
        EXPECT_STREQ(t.fields[i].name, names[i]);
        EXPECT_EQ(t.fields[i].kind, kinds[i]);
        EXPECT_EQ(t.fields[i].offset, offsets[i]);
    }
}

TEST(reflect, foundation_types_match_their_layouts)
{
    // The last column counts field records, not scalars: m4 is 64 bytes in one field, and Frustum
    // is 96 bytes in one array field of six 16-byte v4. Pairs such as v3 and vec3 are separate
    // descriptors with equal layouts, each hashed from its own name.
    struct Case {
        const char *name;
        u32 size;
        u32 fields;
    } cases[] = {
        {"u8", 1, 0},        {"u16", 2, 0},          {"u32", 4, 0},       {"u64", 8, 0},
        {"i8", 1, 0},        {"i16", 2, 0},          {"i32", 4, 0},       {"i64", 8, 0},
        {"f32", 4, 0},       {"f64", 8, 0},          {"b32", 4, 0},       {"v2", 8, 2},
        {"vec2", 8, 2},      {"v3", 12, 3},          {"vec3", 12, 3},     {"v4", 16, 4},
        {"vec4", 16, 4},     {"quat", 16, 4},        {"quaternion", 16, 4}, {"m4", 64, 1},
        {"mat4", 64, 1},     {"aabb", 24, 2},        {"Frustum", 96, 1},  {"ColorF32", 16, 4},
        {"StringBlob", 8, 2}, {"BlobPtr", 16, 4},    {"BlobAssetHeader", 56, 8},
        {"BlobAssetRef", 24, 4}, {"String32Bytes", 36, 2}, {"String512Bytes", 516, 2},
    };
    for (const Case &c : cases) {
        const TypeDesc *found = nullptr;
        // Scans the plain array instead of asking the type table, so this test does not depend on
        // whether the table has been finalized by another test.
        for (u32 i = 0; i < jx_foundation_type_count; i++)
            if (strcmp(jx_foundation_types[i]->name, c.name) == 0) found = jx_foundation_types[i];
        ASSERT_NE(found, nullptr) << c.name;
        EXPECT_EQ(found->size, c.size) << c.name;
        EXPECT_EQ(found->field_count, c.fields) << c.name;
        EXPECT_EQ(found->name_hash, fnv1a64(c.name)) << c.name;
        EXPECT_EQ(found->portable, 1u) << c.name;
    }
    EXPECT_EQ(jx_type_String.portable, 0u);
    EXPECT_EQ(jx_type_String.fields[0].is_pointer, 1u);
    EXPECT_EQ(jx_type_Frustum.fields[0].array_len, 6u);
    EXPECT_EQ(jx_type_Frustum.fields[0].type, &jx_type_v4);
    EXPECT_EQ(jx_type_aabb.fields[1].offset, 12u);
}

// The whole life of the table in one process: nothing is looked up before finalising, then
// everything is, and finalising again changes nothing.
TEST(reflect, table_finds_types_only_after_finalizing)
{
    // The table is the process's: registered once, so a repeated run only looks things up.
    static bool registered = false;
    if (!registered) {
        static const TypeDesc *const extra[] = {&jx_type_Mixed, &jx_type_ShiftRecord};
        type_table_register(jx_foundation_types, jx_foundation_type_count);
        type_table_register(extra, 2);
        // Lookups made before finalizing return null even for a type that is already registered;
        // they do not stop the program.
        EXPECT_EQ(type_table_find_by_hash(fnv1a32("v3")), nullptr);
        EXPECT_EQ(type_table_find_by_name("v3"), nullptr);
        registered = true;
    }

    type_table_finalize();
    EXPECT_EQ(type_table_find_by_hash(fnv1a32("v3")), &jx_type_v3);
    EXPECT_EQ(type_table_find_by_hash(0x08978FCFu), &jx_type_BlobAssetHeader);
    EXPECT_EQ(type_table_find_by_name("ShiftRecord"), &jx_type_ShiftRecord);
    EXPECT_EQ(type_table_find_by_name("Mixed"), &jx_type_Mixed);
    EXPECT_EQ(type_table_find_by_name("NoSuchType"), nullptr);
    EXPECT_EQ(type_table_find_by_hash(fnv1a32("NoSuchType")), nullptr);
    EXPECT_EQ(type_table_find_by_name(nullptr), nullptr);

    // Finalizing twice is allowed, unlike registering after it, which reflect_death covers.
    type_table_finalize();
    EXPECT_EQ(type_table_find_by_name("vec3"), &jx_type_vec3);
}

// Misuse stops the program at start. Each case runs in a fresh child process, so the
// global table starts empty there.
class reflect_death : public ::testing::Test {
  protected:
    // The threadsafe style starts the test binary again for each death statement instead of only
    // forking, so the child does not inherit a table the parent has filled. GoogleTest restores
    // its flags after each test, which is why this is set in SetUp. The child runs the test body
    // again up to the statement, including any setup before it.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(reflect_death, ninth_table_is_refused)
{
    // The same one-entry table serves for all nine calls. Eight are accepted and the call with i =
    // 8 stops; the repeated name is no obstacle, because duplicates are reported when finalizing,
    // which never happens here.
    static const TypeDesc *const one[] = {&jx_type_u8};
    EXPECT_DEATH(
        {
            for (int i = 0; i < 9; i++) type_table_register(one, 1);
        },
        "assert triggered: type_table_register: too many tables \\(max 8\\)");
}

// Finalizing closes the table, so even a table of one type that is already known is refused
// afterwards.
TEST_F(reflect_death, registering_after_finalize_is_refused)
{
    EXPECT_DEATH(
        {
            type_table_register(jx_foundation_types, jx_foundation_type_count);
            type_table_finalize();
            type_table_register(jx_foundation_types, 1);
        },
        "assert triggered: type_table_register after finalize — register every table before "
        "the first lookup");
}

TEST_F(reflect_death, duplicate_names_are_refused)
{
    // Has the name and size of the real v3 but is a different object. The name alone causes the
    // refusal, and the message shows it twice because it prints both entries.
    static const TypeDesc other_v3 = jx_type_make("v3", 12, 4, nullptr, 0, nullptr);
    static const TypeDesc *const mine[] = {&other_v3};
    EXPECT_DEATH(
        {
            type_table_register(jx_foundation_types, jx_foundation_type_count);
            type_table_register(mine, 1);
            type_table_finalize();
        },
        "assert triggered: type table: duplicate type name 'v3' registered by two tables \\(or "
        "an FNV-64 collision with 'v3'\\) — type names must be globally unique");
}

TEST_F(reflect_death, fnv32_collisions_are_refused)
{
    // "costarring" and "liquid" share their FNV-1a 32 hash.
    static const TypeDesc a = jx_type_make("costarring", 4, 4, nullptr, 0, nullptr);
    static const TypeDesc b = jx_type_make("liquid", 4, 4, nullptr, 0, nullptr);
    static const TypeDesc *const pair[] = {&a, &b};
    // Guards the premise: if the two names stopped colliding, the death check below would fail for
    // a reason that is hard to see.
    ASSERT_EQ(fnv1a32("costarring"), fnv1a32("liquid"));
    EXPECT_DEATH(
        {
            type_table_register(pair, 2);
            type_table_finalize();
        },
        "assert triggered: type table: FNV-32 typehash collision between 'costarring' and "
        "'liquid' — rename one");
}

TEST_F(reflect_death, more_than_4096_types_are_refused)
{
    // One entry more than the limit, numbered 0 to 4096. The longest name, t4096, takes 6 bytes
    // with its NUL and so fits in 8. Static storage zeroes the descriptor members that the loop
    // leaves alone and keeps these large arrays off the stack.
    static char names[TYPE_TABLE_MAX_TYPES + 1][8];
    static TypeDesc types[TYPE_TABLE_MAX_TYPES + 1];
    static const TypeDesc *ptrs[TYPE_TABLE_MAX_TYPES + 1];
    for (u32 i = 0; i <= TYPE_TABLE_MAX_TYPES; i++) {
        snprintf(names[i], sizeof names[i], "t%u", i);
        types[i].name = names[i];
        // The descriptors are filled by hand, so the hash must be set here too. Distinct names and
        // hashes keep the duplicate check from firing in place of the limit.
        types[i].name_hash = fnv1a64(names[i]);
        ptrs[i] = &types[i];
    }
    EXPECT_DEATH(
        {
            type_table_register(ptrs, TYPE_TABLE_MAX_TYPES + 1);
            type_table_finalize();
        },
        "assert triggered: type table: too many types \\(max 4096\\) — bump TYPE_TABLE_MAX_TYPES");
}

// A string inside a blob is a StringBlob; a char pointer anywhere below a blob type is
// refused when its table is registered. Outside blobs char pointers are fine.
TEST_F(reflect_death, blob_types_with_char_pointers_are_refused)
{
    // The walk goes from Deck through the element type of slides and the nested caption to text,
    // and returns that field's own record, the second one of Caption.
    EXPECT_EQ(type_find_native_string(&jx_type_Deck), &jx_type_Caption.fields[1]);
    EXPECT_EQ(type_find_native_string(&jx_type_Loop), nullptr);
    EXPECT_EQ(type_find_native_string(&jx_type_BlobAssetHeader), nullptr);
    // Mixed and Slide have char pointers but no BlobAssetHeader, while Loop has the header but no
    // char pointer, so each lacks one half of what is refused.
    static const TypeDesc *const fine[] = {&jx_type_Mixed, &jx_type_Loop, &jx_type_Slide};
    // EXPECT_DEATH does not accept exit code 0, so success is shown with EXPECT_EXIT: exit(0) is
    // reached only if registering returns. The child process also keeps these types out of the
    // parent's table.
    EXPECT_EXIT(
        {
            type_table_register(fine, 3);
            exit(0);
        },
        ::testing::ExitedWithCode(0), "");

    static const TypeDesc *const deck[] = {&jx_type_Deck};
    // No finalize is needed, since the check is made while registering.
    EXPECT_DEATH(type_table_register(deck, 1),
                 "assert triggered: type table: blob type 'Deck' holds the char pointer 'text' — "
                 "a string inside a blob is a StringBlob");
}
