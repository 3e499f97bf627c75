// type_desc.h: the constant records that describe a reflected type and its fields.
// They are written by hand next to the types they describe (one table per module) and are
// read by the formatter's reflected values, the jxtext reader and writer and the blob builder.
// This header only defines the records; the type table lives with the reflection module.
#pragma once

#include "lib/base.h"

struct FieldDesc;

struct TypeDesc {
    const char *name;
    u32 size;
    u32 align;
    u32 field_count;
    u32 portable;            // 1 when the layout holds no native pointers
    const FieldDesc *fields; // field_count records in declaration order
    u64 name_hash;           // FNV-1a 64 of name
    const char *note;        // null, or where the first native pointer sits
};

struct EnumEntry {
    const char *name;
    i64 value;
};

struct EnumDesc {
    const char *name;
    u32 count;
    const EnumEntry *entries;
};

struct UnionAlt {
    const char *name;
    u32 kind;
    u32 size;
    const TypeDesc *type;
    u64 tag_value;
};

struct UnionDesc {
    u32 count;
    const UnionAlt *alts;
};

enum FieldKind : i32 {
    FIELD_U8 = 0,
    FIELD_U16 = 1,
    FIELD_U32 = 2,
    FIELD_U64 = 3,
    FIELD_I8 = 4,
    FIELD_I16 = 5,
    FIELD_I32 = 6,
    FIELD_I64 = 7,
    FIELD_F32 = 8,
    FIELD_F64 = 9,
    FIELD_BOOL32 = 10,
    FIELD_VEC2 = 11,
    FIELD_VEC3 = 12,
    FIELD_VEC4 = 13,
    FIELD_MAT4 = 14,
    FIELD_STRING = 15,       // StringBlob in blob types; a char pointer when is_pointer is 1
    FIELD_FIXED_STRING = 16, // String32Bytes .. String512Bytes
    FIELD_BLOB_ARRAY = 17,   // BlobPtr
    FIELD_FIXED_ARRAY = 18,  // u32 count, then array_len elements from elem_offset
    FIELD_STRUCT = 19,       // nested record; with is_pointer a pointer or embedded sub-asset
    FIELD_ENUM = 20,         // i32 named by enum_desc
    FIELD_ASSET_REF = 21,    // BlobAssetRef
    FIELD_OBJECT_REF = 22,
    FIELD_BLOB_HEADER = 23,  // BlobAssetHeader
    FIELD_HANDLE = 24,
    FIELD_UNION = 25,
    FIELD_OTHER = 26,        // opaque bytes; as an element kind: take it from the element type
};

struct FieldDesc {
    const char *name; // empty for a union
    i32 kind;         // FieldKind
    u32 offset;
    u64 size;
    const TypeDesc *type; // nested struct, array element or referenced asset type
    const EnumDesc *enum_desc;
    u64 array_len;
    const UnionDesc *union_desc;
    u32 elem_kind;
    u32 elem_offset;
    u32 is_pointer;
    u32 union_tag_field; // 0xFFFFFFFF unless this is a union
    u32 is_blob_array;
    u32 is_blob_string;
    u32 not_in_text;
};

static_assert(sizeof(TypeDesc) == 48, "TypeDesc is a 48-byte record");
static_assert(sizeof(FieldDesc) == 88, "FieldDesc is an 88-byte record");
