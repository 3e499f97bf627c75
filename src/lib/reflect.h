// reflect.h: reflected type and field records and the process-wide type table.
//
// Every record that is written as jxtext, cooked into a blob or printed in a message has a
// constant TypeDesc with one FieldDesc per field. The records are written by hand with the
// macros below (offsetof/sizeof/alignof and a constexpr FNV-1a hash), so a wrong offset or
// size cannot happen: the compiler computes them.
//
//     struct Pair { u32 a; f32 b; v3 where; };
//     JX_TYPE_DEFINE(Pair,
//         JX_FIELD(Pair, a),
//         JX_FIELD(Pair, b),
//         JX_FIELD_STRUCT(Pair, where, jx_type_v3));
//
// Plain records whose fields are all scalars can be listed once with an X-macro and get both
// their members and their reflection from it (JX_MEMBERS / JX_TYPE_DEFINE_LIST).
//
// The engine and the game register their tables at start (type_table_register), the engine
// finalises once (type_table_finalize); afterwards types are found by the FNV-1a 32 hash of
// their name. Misuse of the table (too many tables or types, registering late, duplicate
// names, hash collisions) is a fatal assertion at start.
#pragma once

#include "lib/base.h"
#include "lib/type_desc.h"

#include <type_traits>

// ---------------------------------------------------------------------------------------
// FNV-1a

constexpr u32 FNV1A32_BASIS = 0x811C9DC5u;
constexpr u32 FNV1A32_PRIME = 0x01000193u;
constexpr u64 FNV1A64_BASIS = 0xCBF29CE484222325ull;
constexpr u64 FNV1A64_PRIME = 0x100000001B3ull;

inline u32 fnv1a32_bytes(const void *data, u64 len, u32 h = FNV1A32_BASIS)
{
    const unsigned char *p = (const unsigned char *)data;
    for (u64 i = 0; i < len; i++) h = (h ^ p[i]) * FNV1A32_PRIME;
    return h;
}

constexpr u32 fnv1a32(const char *s)
{
    u32 h = FNV1A32_BASIS;
    if (s)
        for (; *s; s++) h = (h ^ (u8)*s) * FNV1A32_PRIME;
    return h;
}

constexpr u64 fnv1a64(const char *s)
{
    u64 h = FNV1A64_BASIS;
    if (s)
        for (; *s; s++) h = (h ^ (u8)*s) * FNV1A64_PRIME;
    return h;
}

// ---------------------------------------------------------------------------------------
// Records (TypeDesc, FieldDesc, EnumDesc, UnionDesc and the field kinds: lib/type_desc.h)

constexpr u32 FIELD_NO_UNION_TAG = 0xFFFFFFFFu;

// The records keep their 48- and 88-byte layouts field by field.
static_assert(offsetof(TypeDesc, fields) == 24 && offsetof(TypeDesc, name_hash) == 32 &&
              offsetof(TypeDesc, note) == 40);
static_assert(offsetof(FieldDesc, size) == 16 && offsetof(FieldDesc, type) == 24 &&
              offsetof(FieldDesc, array_len) == 40 && offsetof(FieldDesc, elem_kind) == 56 &&
              offsetof(FieldDesc, union_tag_field) == 68 && offsetof(FieldDesc, not_in_text) == 80);

// ---------------------------------------------------------------------------------------
// Type table

constexpr u32 TYPE_TABLE_MAX_TABLES = 8;
constexpr u32 TYPE_TABLE_MAX_TYPES = 4096;

// Appends a table of types. Fatal after type_table_finalize, with 8 tables already in, or when a
// blob type of the table holds a char pointer (type_find_native_string).
void type_table_register(const TypeDesc *const *types, u32 count);
// Builds the flat, hashed list once (fatal on duplicate names or hash collisions); later
// calls do nothing.
void type_table_finalize(void);
// The type whose name hashes to hash (FNV-1a 32); null before finalising or when none does.
const TypeDesc *type_table_find_by_hash(u32 hash);
// The type of that name, through its hash; null when none (or before finalising).
const TypeDesc *type_table_find_by_name(const char *name);

inline u32 type_hash32(const char *name) { return fnv1a32(name); }
inline u32 type_hash32(const TypeDesc *type) { return fnv1a32(type ? type->name : nullptr); }

// The kind of an array's elements: elem_kind, or, when that is FIELD_OTHER, the kind of the
// primitive element type ("u8" .. "f64", "b32"), FIELD_STRING for "StringBlob"; anything else
// counts as u8.
u32 field_elem_kind(const FieldDesc *field);

// ---------------------------------------------------------------------------------------
// Unions
//
// One rule picks the alternative a union holds, for everything that reads one (the blob check,
// the jxtext writer, the formatter): the alternative whose tag value equals the value of the
// field at union_tag_field (an enum or integer field of the same struct). A tag that no
// alternative carries, or a union without such a field, holds nothing.

// The alternative of u whose tag value is tag; null when none is.
const UnionAlt *union_alt_for_tag(const UnionDesc *u, i64 tag);
// The value of the tag field of union_field in record (a struct of type): 1 and *tag, or 0
// when the union has no usable tag field. Reads with memcpy, so record may be unaligned.
u32 union_tag_get(const TypeDesc *type, const FieldDesc *union_field, const void *record,
                  i64 *tag);
// The alternative union_field holds in record, by the rule above; null when it holds none.
const UnionAlt *union_alt_of(const TypeDesc *type, const FieldDesc *union_field,
                             const void *record);
// The union field seen as the given alternative: its kind, size and type, at the same offset.
FieldDesc union_alt_field(const FieldDesc *union_field, const UnionAlt *alt);

// ---------------------------------------------------------------------------------------
// Blob types

// Whether type is a blob type: its first field is a BlobAssetHeader at offset 0.
u32 type_is_blob(const TypeDesc *type);
// The first char pointer field reachable from type through records held in place, array
// elements, sub-assets and union alternatives; null when there is none. A string inside a blob
// is a StringBlob, so a blob type with such a field is refused (type_table_register, cooking).
const FieldDesc *type_find_native_string(const TypeDesc *type);

// The foundation's own types: primitives, math records, strings and the blob records.
extern const TypeDesc *const jx_foundation_types[];
extern const u32 jx_foundation_type_count;

// ---------------------------------------------------------------------------------------
// Building the records

struct v2; struct v3; struct v4; struct quat; struct m4;
struct StringBlob; struct BlobPtr; struct BlobAssetRef; struct BlobAssetHeader;
struct String32Bytes; struct String64Bytes; struct String128Bytes; struct String256Bytes;
struct String512Bytes;

template <typename> inline constexpr bool jx_dependent_false = false;

// A field whose kind follows from its C++ type: integers, floats, the math records, StringBlob,
// char pointers and the fixed strings. Everything else has its own JX_FIELD_* macro.
template <typename M> consteval FieldDesc jx_field_auto(const char *name, u64 offset)
{
    FieldDesc f{};
    f.name = name;
    f.offset = (u32)offset;
    f.size = sizeof(M);
    f.union_tag_field = FIELD_NO_UNION_TAG;
    if constexpr (std::is_same_v<M, u8>) f.kind = FIELD_U8;
    else if constexpr (std::is_same_v<M, u16>) f.kind = FIELD_U16;
    else if constexpr (std::is_same_v<M, u32>) f.kind = FIELD_U32;
    else if constexpr (std::is_same_v<M, u64>) f.kind = FIELD_U64;
    else if constexpr (std::is_same_v<M, i8>) f.kind = FIELD_I8;
    else if constexpr (std::is_same_v<M, i16>) f.kind = FIELD_I16;
    else if constexpr (std::is_same_v<M, i32>) f.kind = FIELD_I32;
    else if constexpr (std::is_same_v<M, i64>) f.kind = FIELD_I64;
    else if constexpr (std::is_same_v<M, f32>) f.kind = FIELD_F32;
    else if constexpr (std::is_same_v<M, f64>) f.kind = FIELD_F64;
    else if constexpr (std::is_same_v<M, v2>) f.kind = FIELD_VEC2;
    else if constexpr (std::is_same_v<M, v3>) f.kind = FIELD_VEC3;
    else if constexpr (std::is_same_v<M, v4> || std::is_same_v<M, quat>) f.kind = FIELD_VEC4;
    else if constexpr (std::is_same_v<M, m4>) f.kind = FIELD_MAT4;
    else if constexpr (std::is_same_v<M, StringBlob>) {
        f.kind = FIELD_STRING;
        f.is_blob_string = 1;
    } else if constexpr (std::is_same_v<M, const char *> || std::is_same_v<M, char *>) {
        f.kind = FIELD_STRING;
        f.is_pointer = 1;
    } else if constexpr (std::is_same_v<M, String32Bytes> || std::is_same_v<M, String64Bytes> ||
                         std::is_same_v<M, String128Bytes> ||
                         std::is_same_v<M, String256Bytes> ||
                         std::is_same_v<M, String512Bytes>) {
        f.kind = FIELD_FIXED_STRING;
        f.array_len = sizeof(M) - 4;
        f.elem_offset = 4;
    } else if constexpr (std::is_same_v<M, BlobAssetHeader>) f.kind = FIELD_BLOB_HEADER;
    else static_assert(jx_dependent_false<M>, "this field needs its own JX_FIELD_* macro");
    return f;
}

consteval FieldDesc jx_field_make(const char *name, i32 kind, u64 offset, u64 size)
{
    FieldDesc f{};
    f.name = name;
    f.kind = kind;
    f.offset = (u32)offset;
    f.size = size;
    f.union_tag_field = FIELD_NO_UNION_TAG;
    return f;
}

consteval FieldDesc jx_field_with_type(FieldDesc f, const TypeDesc *type, u32 is_pointer)
{
    f.type = type;
    f.is_pointer = is_pointer;
    return f;
}

consteval FieldDesc jx_field_array(FieldDesc f, const TypeDesc *elem, u64 len, u64 elem_offset)
{
    f.type = elem;
    f.array_len = len;
    f.elem_offset = (u32)elem_offset;
    f.elem_kind = FIELD_OTHER;
    return f;
}

consteval FieldDesc jx_field_not_in_text(FieldDesc f)
{
    f.not_in_text = 1;
    return f;
}

// Called only when a non-portable type has no note: a compile error that names the problem.
void jx_type_with_native_pointers_needs_a_note(void);

// Only the type's own fields can be seen at compile time (nested records live in other
// translation units), so a record that holds pointers only through a nested record declares
// itself non-portable by giving a note.
consteval u32 jx_fields_portable(const FieldDesc *fields, u32 count)
{
    for (u32 i = 0; i < count; i++)
        if (fields[i].is_pointer && fields[i].size == sizeof(void *)) return 0;
    return 1;
}

consteval TypeDesc jx_type_make(const char *name, u64 size, u64 align, const FieldDesc *fields,
                                u32 count, const char *note)
{
    TypeDesc t{};
    t.name = name;
    t.size = (u32)size;
    t.align = (u32)align;
    t.field_count = count;
    t.fields = count ? fields : nullptr;
    t.portable = note ? 0 : (fields ? jx_fields_portable(fields, count) : 1);
    t.name_hash = fnv1a64(name);
    if (!t.portable && !note) jx_type_with_native_pointers_needs_a_note();
    t.note = note;
    return t;
}

#define JX_MEMBER_SIZE(T, m) sizeof(((T *)nullptr)->m)

// Scalars, vectors, mat4, StringBlob, char pointers and fixed strings.
#define JX_FIELD(T, m) jx_field_auto<decltype(T::m)>(#m, offsetof(T, m))
// A u32 that reads and writes as true/false.
#define JX_FIELD_BOOL(T, m) jx_field_make(#m, FIELD_BOOL32, offsetof(T, m), JX_MEMBER_SIZE(T, m))
// Any kind given explicitly (object references, handles, opaque bytes).
#define JX_FIELD_KIND(T, m, kind) jx_field_make(#m, kind, offsetof(T, m), JX_MEMBER_SIZE(T, m))
// An i32 enum named by an EnumDesc.
#define JX_FIELD_ENUM(T, m, desc)                                                         \
    [] {                                                                                  \
        FieldDesc f = jx_field_make(#m, FIELD_ENUM, offsetof(T, m), JX_MEMBER_SIZE(T, m)); \
        f.enum_desc = &(desc);                                                            \
        return f;                                                                         \
    }()
// A nested record held in place.
#define JX_FIELD_STRUCT(T, m, type)                                                       \
    jx_field_with_type(jx_field_make(#m, FIELD_STRUCT, offsetof(T, m), JX_MEMBER_SIZE(T, m)), \
                       &(type), 0)
// A nested record behind a pointer; in a blob type, an embedded sub-asset reached through an
// i32 offset in the field's first four bytes.
#define JX_FIELD_STRUCT_PTR(T, m, type)                                                   \
    jx_field_with_type(jx_field_make(#m, FIELD_STRUCT, offsetof(T, m), JX_MEMBER_SIZE(T, m)), \
                       &(type), 1)
// A BlobPtr array of elem_type.
#define JX_FIELD_BLOB_ARRAY(T, m, elem_type)                                              \
    [] {                                                                                  \
        FieldDesc f = jx_field_make(#m, FIELD_BLOB_ARRAY, offsetof(T, m), JX_MEMBER_SIZE(T, m)); \
        f.type = &(elem_type);                                                            \
        f.elem_kind = FIELD_OTHER;                                                        \
        f.is_blob_array = 1;                                                              \
        return f;                                                                         \
    }()
// A BlobPtr array of asset references to assets of asset_type (a TypeDesc pointer, or
// nullptr for any type).
#define JX_FIELD_BLOB_ARRAY_OF_REFS(T, m, asset_type_ptr)                                 \
    [] {                                                                                  \
        FieldDesc f = jx_field_make(#m, FIELD_BLOB_ARRAY, offsetof(T, m), JX_MEMBER_SIZE(T, m)); \
        f.type = asset_type_ptr;                                                          \
        f.elem_kind = FIELD_ASSET_REF;                                                    \
        f.is_blob_array = 1;                                                              \
        return f;                                                                         \
    }()
// A BlobAssetRef to an asset of asset_type (a TypeDesc pointer, or nullptr for any).
#define JX_FIELD_ASSET_REF(T, m, asset_type_ptr)                                          \
    jx_field_with_type(jx_field_make(#m, FIELD_ASSET_REF, offsetof(T, m), JX_MEMBER_SIZE(T, m)), \
                       asset_type_ptr, 0)
// A fixed array without a count: every element is always present.
#define JX_FIELD_ARRAY(T, m, elem_type)                                                   \
    jx_field_array(jx_field_make(#m, FIELD_FIXED_ARRAY, offsetof(T, m), JX_MEMBER_SIZE(T, m)), \
                   &(elem_type), JX_COUNTOF(((T *)nullptr)->m), 0)
// A counted array: the u32 count member followed by the fixed array member. The field is
// named name and sits at the count.
#define JX_FIELD_COUNTED(T, name, count_m, items_m, elem_type)                            \
    jx_field_array(jx_field_make(name, FIELD_FIXED_ARRAY, offsetof(T, count_m),           \
                                 offsetof(T, items_m) + JX_MEMBER_SIZE(T, items_m) -      \
                                     offsetof(T, count_m)),                               \
                   &(elem_type), JX_COUNTOF(((T *)nullptr)->items_m),                     \
                   offsetof(T, items_m) - offsetof(T, count_m))
// A union whose alternative is chosen by the enum field at index tag_field of the struct.
#define JX_FIELD_UNION(T, m, desc, tag_field)                                             \
    [] {                                                                                  \
        FieldDesc f = jx_field_make("", FIELD_UNION, offsetof(T, m), JX_MEMBER_SIZE(T, m)); \
        f.union_desc = &(desc);                                                           \
        f.union_tag_field = (tag_field);                                                  \
        return f;                                                                         \
    }()
// Any field above, left out by the jxtext writer (run-time state inside settings records).
#define JX_NOT_IN_TEXT(field) jx_field_not_in_text(field)

// Declares jx_type_<T> (in a header).
#define JX_TYPE_DECLARE(T) extern const TypeDesc jx_type_##T
// Defines jx_type_<T> from its fields (in one .cpp file).
#define JX_TYPE_DEFINE(T, ...) JX_TYPE_DEFINE_NAMED(T, T, #T, nullptr, __VA_ARGS__)
// The same for a type with native pointers: note says where the first one is.
#define JX_TYPE_DEFINE_NOTE(T, note, ...) JX_TYPE_DEFINE_NAMED(T, T, #T, note, __VA_ARGS__)
// A type record called jx_type_<var> for the C++ type T under the reflected name name.
#define JX_TYPE_DEFINE_NAMED(var, T, name, note, ...)                                     \
    static constexpr FieldDesc jx_fields_##var[] = {__VA_ARGS__};                         \
    constinit const TypeDesc jx_type_##var = jx_type_make(                                \
        name, sizeof(T), alignof(T), jx_fields_##var, (u32)JX_COUNTOF(jx_fields_##var), note)
// A type without fields.
#define JX_TYPE_DEFINE_EMPTY(var, name, size, align)                                      \
    constinit const TypeDesc jx_type_##var = jx_type_make(name, size, align, nullptr, 0, nullptr)

// X-macro lists for records of scalar fields: LIST(X, T) expands X(T, member type, member
// name) once per field, in declaration order.
//     #define SHIFT_RECORD(X, T) X(T, u32, attempts) X(T, i32, best_score)
//     struct ShiftRecord { JX_MEMBERS(SHIFT_RECORD) };
//     JX_TYPE_DEFINE_LIST(ShiftRecord, SHIFT_RECORD);
#define JX_MEMBER_DECL(T, type, name) type name;
#define JX_MEMBERS(LIST) LIST(JX_MEMBER_DECL, _)
#define JX_LIST_FIELD(T, type, name) JX_FIELD(T, name),
#define JX_TYPE_DEFINE_LIST(T, LIST)                                                      \
    static constexpr FieldDesc jx_fields_##T[] = {LIST(JX_LIST_FIELD, T)};                \
    constinit const TypeDesc jx_type_##T = jx_type_make(                                  \
        #T, sizeof(T), alignof(T), jx_fields_##T, (u32)JX_COUNTOF(jx_fields_##T), nullptr)

// Enum descriptions: JX_ENUM_DEFINE(var, "Name", {"A", 0}, {"B", 1}) defines jx_enum_<var>.
#define JX_ENUM_DECLARE(var) extern const EnumDesc jx_enum_##var
#define JX_ENUM_DEFINE(var, name, ...)                                                    \
    static constexpr EnumEntry jx_enum_entries_##var[] = {__VA_ARGS__};                   \
    constinit const EnumDesc jx_enum_##var = {name, (u32)JX_COUNTOF(jx_enum_entries_##var), \
                                              jx_enum_entries_##var}
#define JX_UNION_DEFINE(var, ...)                                                         \
    static constexpr UnionAlt jx_union_alts_##var[] = {__VA_ARGS__};                      \
    constinit const UnionDesc jx_union_##var = {(u32)JX_COUNTOF(jx_union_alts_##var),     \
                                                jx_union_alts_##var}

// The foundation's records, for use in other tables.
JX_TYPE_DECLARE(u8);
JX_TYPE_DECLARE(u16);
JX_TYPE_DECLARE(u32);
JX_TYPE_DECLARE(u64);
JX_TYPE_DECLARE(i8);
JX_TYPE_DECLARE(i16);
JX_TYPE_DECLARE(i32);
JX_TYPE_DECLARE(i64);
JX_TYPE_DECLARE(f32);
JX_TYPE_DECLARE(f64);
JX_TYPE_DECLARE(b32);
JX_TYPE_DECLARE(v2);
JX_TYPE_DECLARE(vec2);
JX_TYPE_DECLARE(v3);
JX_TYPE_DECLARE(vec3);
JX_TYPE_DECLARE(v4);
JX_TYPE_DECLARE(vec4);
JX_TYPE_DECLARE(quat);
JX_TYPE_DECLARE(quaternion);
JX_TYPE_DECLARE(m4);
JX_TYPE_DECLARE(mat4);
JX_TYPE_DECLARE(aabb);
JX_TYPE_DECLARE(Frustum);
JX_TYPE_DECLARE(ColorF32);
JX_TYPE_DECLARE(String);
JX_TYPE_DECLARE(String32Bytes);
JX_TYPE_DECLARE(String64Bytes);
JX_TYPE_DECLARE(String128Bytes);
JX_TYPE_DECLARE(String256Bytes);
JX_TYPE_DECLARE(String512Bytes);
JX_TYPE_DECLARE(StringBlob);
JX_TYPE_DECLARE(BlobPtr);
JX_TYPE_DECLARE(BlobAssetHeader);
JX_TYPE_DECLARE(BlobAssetRef);
