/*
 * Defines the reflection records of the primitive, math and string types, and keeps the
 * process-wide list of types found by name hash. Registration checks and stores whole tables;
 * finalising then flattens them into one hashed list, and lookups return null until that is done.
 * This state is one static record without a lock, so registering and finalising must be over
 * before other threads look types up. The union functions read a tag out of a raw record and match
 * it to an alternative. The blob functions work on type records alone, and registration uses them
 * to refuse native strings.
 */
#include "lib/reflect.h"

#include "lib/blob_asset.h"
#include "lib/collider.h"
#include "lib/math_types.h"
#include "lib/string.h"
#include "os/os_log.h"

#include <string.h>

// ---------------------------------------------------------------------------------------
// Foundation types

JX_TYPE_DEFINE_EMPTY(u8, "u8", 1, 1);
JX_TYPE_DEFINE_EMPTY(u16, "u16", 2, 2);
JX_TYPE_DEFINE_EMPTY(u32, "u32", 4, 4);
JX_TYPE_DEFINE_EMPTY(u64, "u64", 8, 8);
JX_TYPE_DEFINE_EMPTY(i8, "i8", 1, 1);
JX_TYPE_DEFINE_EMPTY(i16, "i16", 2, 2);
JX_TYPE_DEFINE_EMPTY(i32, "i32", 4, 4);
JX_TYPE_DEFINE_EMPTY(i64, "i64", 8, 8);
JX_TYPE_DEFINE_EMPTY(f32, "f32", 4, 4);
JX_TYPE_DEFINE_EMPTY(f64, "f64", 8, 8);
JX_TYPE_DEFINE_EMPTY(b32, "b32", 4, 4);

// Each list extends the one before it, so the fields come out in the order x, y, z, w.
#define JX_V2_FIELDS(T) JX_FIELD(T, x), JX_FIELD(T, y)
#define JX_V3_FIELDS(T) JX_V2_FIELDS(T), JX_FIELD(T, z)
#define JX_V4_FIELDS(T) JX_V3_FIELDS(T), JX_FIELD(T, w)

JX_TYPE_DEFINE_NAMED(v2, v2, "v2", nullptr, JX_V2_FIELDS(v2));
// A second record over the same C++ type. Lookup goes by name, so v2 and vec2 each need an entry
// of their own.
JX_TYPE_DEFINE_NAMED(vec2, v2, "vec2", nullptr, JX_V2_FIELDS(v2));
JX_TYPE_DEFINE_NAMED(v3, v3, "v3", nullptr, JX_V3_FIELDS(v3));
JX_TYPE_DEFINE_NAMED(vec3, v3, "vec3", nullptr, JX_V3_FIELDS(v3));
JX_TYPE_DEFINE_NAMED(v4, v4, "v4", nullptr, JX_V4_FIELDS(v4));
JX_TYPE_DEFINE_NAMED(vec4, v4, "vec4", nullptr, JX_V4_FIELDS(v4));
JX_TYPE_DEFINE_NAMED(quat, quat, "quat", nullptr, JX_V4_FIELDS(quat));
JX_TYPE_DEFINE_NAMED(quaternion, quat, "quaternion", nullptr, JX_V4_FIELDS(quat));
JX_TYPE_DEFINE_NAMED(m4, m4, "m4", nullptr, JX_FIELD_ARRAY(m4, m, jx_type_f32));
JX_TYPE_DEFINE_NAMED(mat4, m4, "mat4", nullptr, JX_FIELD_ARRAY(m4, m, jx_type_f32));
JX_TYPE_DEFINE(aabb, JX_FIELD(aabb, min), JX_FIELD(aabb, max));
JX_TYPE_DEFINE(Frustum, JX_FIELD_ARRAY(Frustum, planes, jx_type_v4));
JX_TYPE_DEFINE(ColorF32, JX_FIELD(ColorF32, r), JX_FIELD(ColorF32, g), JX_FIELD(ColorF32, b),
               JX_FIELD(ColorF32, a));

// The note marks the record non-portable. A native pointer field without a note would stop the
// compile in jx_type_make.
JX_TYPE_DEFINE_NOTE(String, "value: pointer (8 bytes on 64-bit, 4 on wasm32)",
                    JX_FIELD(String, value), JX_FIELD(String, len));
// value gets its kind by hand because jx_field_auto has no case for array members and would fail
// its static_assert.
#define JX_FIXED_STRING_TYPE(T)                                                           \
    JX_TYPE_DEFINE(T, JX_FIELD(T, len), JX_FIELD_KIND(T, value, FIELD_OTHER))
JX_FIXED_STRING_TYPE(String32Bytes);
JX_FIXED_STRING_TYPE(String64Bytes);
JX_FIXED_STRING_TYPE(String128Bytes);
JX_FIXED_STRING_TYPE(String256Bytes);
JX_FIXED_STRING_TYPE(String512Bytes);

// Order does not matter here, but names must be unique, aliases included. A record absent from
// every registered table can still be pointed to by fields, yet no lookup finds it.
const TypeDesc *const jx_foundation_types[] = {
    &jx_type_u8, &jx_type_u16, &jx_type_u32, &jx_type_u64, &jx_type_i8, &jx_type_i16,
    &jx_type_i32, &jx_type_i64, &jx_type_f32, &jx_type_f64, &jx_type_b32,
    &jx_type_v2, &jx_type_vec2, &jx_type_v3, &jx_type_vec3, &jx_type_v4, &jx_type_vec4,
    &jx_type_quat, &jx_type_quaternion, &jx_type_m4, &jx_type_mat4, &jx_type_aabb,
    &jx_type_Frustum, &jx_type_ColorF32, &jx_type_String, &jx_type_String32Bytes,
    &jx_type_String64Bytes, &jx_type_String128Bytes, &jx_type_String256Bytes,
    &jx_type_String512Bytes,
    &jx_type_StringBlob, &jx_type_BlobPtr, &jx_type_BlobAssetHeader, &jx_type_BlobAssetRef,
    &jx_type_SphereCollider, &jx_type_CapsuleCollider, &jx_type_BoxCollider,
    &jx_type_TriangleCollider, &jx_type_TerrainCollider, &jx_type_Collider,
    &jx_type_PhysicsFilter, &jx_type_ColliderBody, &jx_type_StaticBody,
    &jx_type_IntervalTreeNode, &jx_type_TriMeshCollider,
};
const u32 jx_foundation_type_count = (u32)JX_COUNTOF(jx_foundation_types);

// ---------------------------------------------------------------------------------------
// Type table

struct TypeTableState {
    // Borrowed arrays: finalising reads them again, so they must still exist then.
    const TypeDesc *const *tables[TYPE_TABLE_MAX_TABLES];
    u32 table_counts[TYPE_TABLE_MAX_TABLES];
    u32 table_count;
    const TypeDesc *types[TYPE_TABLE_MAX_TYPES];
    // hashes[i] belongs to types[i]; both are filled together and share type_count.
    u32 hashes[TYPE_TABLE_MAX_TYPES];
    u32 type_count;
    u32 finalized;
};

static TypeTableState g_types;

void type_table_register(const TypeDesc *const *types, u32 count)
{
    JX_ASSERTF(!g_types.finalized,
               "assert triggered: type_table_register after finalize — register every table "
               "before the first lookup");
    JX_ASSERTF(g_types.table_count < TYPE_TABLE_MAX_TABLES,
               "assert triggered: type_table_register: too many tables (max %)",
               TYPE_TABLE_MAX_TABLES);
    // Runs before the table is stored, so a refused blob type is reported at its own registration,
    // by type and field name. Types that are not blobs may hold char pointers.
    for (u32 i = 0; i < count; i++) {
        const FieldDesc *native = type_is_blob(types[i]) ? type_find_native_string(types[i]) : nullptr;
        JX_ASSERTF(!native,
                   "assert triggered: type table: blob type '%' holds the char pointer '%' — a "
                   "string inside a blob is a StringBlob",
                   types[i]->name, native ? native->name : "");
    }
    g_types.tables[g_types.table_count] = types;
    g_types.table_counts[g_types.table_count] = count;
    g_types.table_count++;
}

void type_table_finalize(void)
{
    // Makes repeated calls harmless; a second pass would append every type again and trip the
    // duplicate check.
    if (g_types.finalized) return;
    for (u32 t = 0; t < g_types.table_count; t++) {
        for (u32 i = 0; i < g_types.table_counts[t]; i++) {
            // The limit applies to all tables together, so it is tested for each type and not once
            // per table.
            JX_ASSERTF(g_types.type_count < TYPE_TABLE_MAX_TYPES,
                       "assert triggered: type table: too many types (max %) — bump "
                       "TYPE_TABLE_MAX_TYPES",
                       TYPE_TABLE_MAX_TYPES);
            const TypeDesc *type = g_types.tables[t][i];
            g_types.types[g_types.type_count] = type;
            g_types.hashes[g_types.type_count] = type_hash32(type);
            g_types.type_count++;
        }
    }
    // Compares every pair once, about 8.4 million pairs at the limit of 4,096 types. Listing the
    // same record in two tables counts as a duplicate too.
    for (u32 i = 0; i < g_types.type_count; i++) {
        const TypeDesc *a = g_types.types[i];
        for (u32 j = i + 1; j < g_types.type_count; j++) {
            const TypeDesc *b = g_types.types[j];
            JX_ASSERTF(a->name_hash != b->name_hash,
                       "assert triggered: type table: duplicate type name '%' registered by two "
                       "tables (or an FNV-64 collision with '%') — type names must be globally "
                       "unique",
                       a->name, b->name);
            // Names with different 64-bit hashes can still share a 32-bit one, and lookup uses the
            // 32-bit hash, so both are checked.
            JX_ASSERTF(g_types.hashes[i] != g_types.hashes[j],
                       "assert triggered: type table: FNV-32 typehash collision between '%' and "
                       "'%' — rename one (blob/asset_ref validation uses this hash)",
                       a->name, b->name);
        }
    }
    // Set last, so lookups see the list only after the checks have passed.
    g_types.finalized = 1;
}

const TypeDesc *type_table_find_by_hash(u32 hash)
{
    if (!g_types.finalized) return nullptr;
    // Finalising has ruled out equal hashes, so the first match is the only one.
    for (u32 i = 0; i < g_types.type_count; i++)
        if (g_types.hashes[i] == hash) return g_types.types[i];
    return nullptr;
}

const TypeDesc *type_table_find_by_name(const char *name)
{
    const TypeDesc *t = type_table_find_by_hash(type_hash32(name));
    // An unregistered name can hash to the value of a registered one, so the text is compared as
    // well. A null name hashes like an empty string and is turned away before strcmp.
    return t && name && strcmp(t->name, name) == 0 ? t : nullptr;
}

u32 field_elem_kind(const FieldDesc *field)
{
    // An explicit element kind wins. Arrays built with jx_field_array carry FIELD_OTHER, so their
    // kind is worked out from the element type's name.
    if (field->elem_kind != FIELD_OTHER) return field->elem_kind;
    static const char *const names[] = {"u8", "u16", "u32", "u64", "i8", "i16",
                                        "i32", "i64", "f32", "f64", "b32"};
    const TypeDesc *t = field->type;
    if (t && t->name) {
        for (u32 k = 0; k < JX_COUNTOF(names); k++)
            if (strcmp(t->name, names[k]) == 0) return k; // kinds 0..10 in this order
        if (strcmp(t->name, "StringBlob") == 0) return FIELD_STRING;
    }
    return FIELD_U8;
}

// ---------------------------------------------------------------------------------------
// Unions

const UnionAlt *union_alt_for_tag(const UnionDesc *u, i64 tag)
{
    // A null union runs no iteration and gives null. If two alternatives share a tag value, the
    // first one wins.
    for (u32 a = 0; u && a < u->count; a++)
        if ((i64)u->alts[a].tag_value == tag) return &u->alts[a];
    return nullptr;
}

u32 union_tag_get(const TypeDesc *type, const FieldDesc *union_field, const void *record,
                  i64 *tag)
{
    u32 t = union_field->union_tag_field;
    // FIELD_NO_UNION_TAG is the largest u32, so the range test also catches a union without a tag
    // field. A union naming itself as its tag is refused as well.
    if (!type || t >= type->field_count || &type->fields[t] == union_field) return 0;
    const FieldDesc *f = &type->fields[t];
    const u8 *at = (const u8 *)record + f->offset;
    switch (f->kind) {
    case FIELD_U8: *tag = *at; return 1;
    // Signed kinds are sign-extended and unsigned ones are not: the byte 0xFF is -1 here but 255
    // as FIELD_U8.
    case FIELD_I8: *tag = (i8)*at; return 1;
    case FIELD_U16: { u16 v; memcpy(&v, at, 2); *tag = v; return 1; }
    case FIELD_I16: { i16 v; memcpy(&v, at, 2); *tag = v; return 1; }
    case FIELD_U32: { u32 v; memcpy(&v, at, 4); *tag = v; return 1; }
    case FIELD_I32:
    case FIELD_ENUM: { i32 v; memcpy(&v, at, 4); *tag = v; return 1; }
    // A u64 tag keeps its bits and may turn negative. union_alt_for_tag casts the alternative's
    // tag value to i64 too, so equal values still match.
    case FIELD_U64:
    case FIELD_I64: { i64 v; memcpy(&v, at, 8); *tag = v; return 1; }
    default: return 0;
    }
}

const UnionAlt *union_alt_of(const TypeDesc *type, const FieldDesc *union_field,
                             const void *record)
{
    i64 tag;
    // tag is set only when union_tag_get returns 1, so it must not be used before this test.
    if (!union_tag_get(type, union_field, record, &tag)) return nullptr;
    return union_alt_for_tag(union_field->union_desc, tag);
}

FieldDesc union_alt_field(const FieldDesc *union_field, const UnionAlt *alt)
{
    // Starting from a copy keeps the offset and the flags of the union field. Clearing the union
    // members below stops a reader from resolving the result as a union again.
    FieldDesc a = *union_field;
    a.name = alt->name;
    a.kind = (i32)alt->kind;
    a.size = alt->size;
    a.type = alt->type;
    a.union_desc = nullptr;
    a.union_tag_field = FIELD_NO_UNION_TAG;
    return a;
}

// ---------------------------------------------------------------------------------------
// Blob types

u32 type_is_blob(const TypeDesc *type)
{
    // field_count is tested before fields[0] because a type without fields has a null fields
    // pointer.
    return type && type->field_count && type->fields[0].kind == FIELD_BLOB_HEADER &&
           type->fields[0].offset == 0;
}

// Types already walked: each is looked at once, so self-referring sub-assets end the walk. A
// type graph of more types than that is still walked, bounded by the nesting a blob may have.
struct TypeWalk {
    const TypeDesc *seen[256];
    u32 count;
};

static const FieldDesc *find_native_string(TypeWalk *w, const TypeDesc *type, u32 depth)
{
    if (!type || depth > BLOB_MAX_DEPTH) return nullptr;
    for (u32 i = 0; i < w->count; i++)
        if (w->seen[i] == type) return nullptr;
    // Once the list is full, further types are walked without being recorded, and the depth limit
    // is what ends a cycle among them.
    if (w->count < JX_COUNTOF(w->seen)) w->seen[w->count++] = type;
    for (u32 i = 0; i < type->field_count; i++) {
        const FieldDesc *f = &type->fields[i];
        // A StringBlob field has is_blob_string set and no is_pointer, so it passes.
        if (f->kind == FIELD_STRING && f->is_pointer && !f->is_blob_string) return f;
        const FieldDesc *found = nullptr;
        // Primitive element types have no fields and return null at once. A FIELD_ASSET_REF field
        // is not entered.
        if (f->kind == FIELD_STRUCT || f->kind == FIELD_BLOB_ARRAY || f->kind == FIELD_FIXED_ARRAY)
            found = find_native_string(w, f->type, depth + 1);
        const UnionDesc *u = f->kind == FIELD_UNION ? f->union_desc : nullptr;
        // No record is at hand to choose by tag, so each alternative is tried until one yields a
        // string. One without a type record gives null.
        for (u32 a = 0; !found && u && a < u->count; a++)
            found = find_native_string(w, u->alts[a].type, depth + 1);
        if (found) return found;
    }
    return nullptr;
}

const FieldDesc *type_find_native_string(const TypeDesc *type)
{
    TypeWalk walk;
    // Only entries below count are read, so seen can stay uninitialised.
    walk.count = 0;
    return find_native_string(&walk, type, 0);
}
