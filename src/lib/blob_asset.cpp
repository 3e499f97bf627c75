// The blob format: its reflected records, the checked accessors and the validation pass.
#include "lib/blob_asset.h"

#include "lib/string.h"
#include "lib/wyhash.h"
#include "os/os_log.h"

#include <string.h>

JX_TYPE_DEFINE(StringBlob, JX_FIELD(StringBlob, offset), JX_FIELD(StringBlob, len));
JX_TYPE_DEFINE(BlobPtr, JX_FIELD(BlobPtr, offset), JX_FIELD(BlobPtr, size),
               JX_FIELD(BlobPtr, type_size), JX_FIELD(BlobPtr, typehash));
JX_TYPE_DEFINE(BlobAssetRef, JX_FIELD(BlobAssetRef, path), JX_FIELD(BlobAssetRef, type_size),
               JX_FIELD(BlobAssetRef, typehash), JX_FIELD_KIND(BlobAssetRef, handle, FIELD_HANDLE));
JX_TYPE_DEFINE(BlobAssetHeader, JX_FIELD(BlobAssetHeader, magic),
               JX_FIELD(BlobAssetHeader, asset_size), JX_FIELD(BlobAssetHeader, asset_type_hash),
               JX_FIELD(BlobAssetHeader, version), JX_FIELD(BlobAssetHeader, flags),
               JX_FIELD(BlobAssetHeader, layout_hash), JX_FIELD(BlobAssetHeader, content_hash),
               JX_FIELD_BLOB_ARRAY(BlobAssetHeader, dependencies, jx_type_StringBlob));

// ---------------------------------------------------------------------------------------
// Accessors

BlobView blob_ptr_get(const BlobPtr *array, const char *expected_name, u32 expected_size)
{
    BlobView v = {};
    if (array->size == 0) return v;
    JX_ASSERTF(array->type_size != 0 && array->size % array->type_size == 0,
               "assert triggered: BlobPtr size not aligned to type_size. Total %, Type Size %, "
               "Remained %",
               array->size, array->type_size,
               array->type_size ? array->size % array->type_size : array->size);
    u32 expected_hash = type_hash32(expected_name);
    if (array->typehash != expected_hash) {
        const TypeDesc *found = type_table_find_by_hash(array->typehash);
        JX_ASSERTF(false,
                   "assert triggered: BlobPtr type mismatch. Expected '%' (hash=%, size=%), Got "
                   "'%' (hash=%, size=%)",
                   expected_name, expected_hash, expected_size,
                   found ? found->name : "<unknown>", array->typehash, array->type_size);
    }
    JX_ASSERTF(array->type_size == expected_size,
               "assert triggered: BlobPtr type_size mismatch for '%'. Expected %, Got %",
               expected_name, expected_size, array->type_size);
    v.data = (const u8 *)array + array->offset;
    v.count = array->size / array->type_size;
    return v;
}

String blob_string_view(const StringBlob *s)
{
    if (s->len == 0) return String{nullptr, 0};
    return String{(const char *)s + s->offset, s->len};
}

// ---------------------------------------------------------------------------------------
// Validation

struct BlobCheck {
    const u8 *base;
    u64 size;   // the blob's extent: asset_size, already known to fit the bytes given
    u64 budget; // records and strings reached through offsets that are left to visit
    const char *problem;
    u64 problem_at;
};

static u32 check_fail(BlobCheck *c, const char *problem, const u8 *at)
{
    if (!c->problem) {
        c->problem = problem;
        c->problem_at = (u64)(at - c->base);
    }
    return 0;
}

// at lies in the blob (it was checked) and is read with memcpy: nothing here may assume
// alignment, since the offsets come from outside.
static i32 load_i32(const u8 *at)
{
    i32 v;
    memcpy(&v, at, 4);
    return v;
}

static u32 load_u32(const u8 *at)
{
    u32 v;
    memcpy(&v, at, 4);
    return v;
}

static u64 load_u64(const u8 *at)
{
    u64 v;
    memcpy(&v, at, 8);
    return v;
}

// The address at + rel when [at + rel, at + rel + len) lies inside the blob, else null.
// The arithmetic is on offsets from the base, so no pointer outside the blob is ever formed.
static const u8 *check_target(const BlobCheck *c, const u8 *at, i64 rel, u64 len)
{
    i64 pos = (i64)(at - c->base) + rel;
    if (pos < 0 || (u64)pos > c->size || len > c->size - (u64)pos) return nullptr;
    return c->base + pos;
}

static u32 check_visit(BlobCheck *c, const u8 *at)
{
    if (c->budget == 0) return check_fail(c, "too many records (aliasing arrays)", at);
    c->budget--;
    return 1;
}

static u32 check_string(BlobCheck *c, const u8 *field)
{
    i32 off = load_i32(field);
    u32 len = load_u32(field + 4);
    if (len == 0) return 1; // read as the empty string; the offset is never used
    if (!check_visit(c, field)) return 0;
    const u8 *text = check_target(c, field, off, (u64)len + 1);
    if (!text) return check_fail(c, "string outside the blob", field);
    if (text[len] != 0) return check_fail(c, "string without its terminating NUL", field);
    return 1;
}

// Whether a record of this type holds anything that points elsewhere in the blob. Records of
// plain values need no visit, so large arrays of them cost nothing to check.
static bool type_has_indirections(const TypeDesc *type, u32 depth)
{
    if (!type || depth > BLOB_MAX_DEPTH) return type != nullptr;
    for (u32 i = 0; i < type->field_count; i++) {
        const FieldDesc *f = &type->fields[i];
        switch (f->kind) {
        case FIELD_STRING:
        case FIELD_BLOB_ARRAY:
        case FIELD_ASSET_REF:
        case FIELD_BLOB_HEADER:
        case FIELD_UNION:
            return true;
        case FIELD_STRUCT:
            if (f->is_pointer || type_has_indirections(f->type, depth + 1)) return true;
            break;
        case FIELD_FIXED_ARRAY: {
            u32 kind = field_elem_kind(f);
            if (kind == FIELD_STRING || kind == FIELD_ASSET_REF) return true;
            if (f->type && f->type->field_count && type_has_indirections(f->type, depth + 1))
                return true;
            break;
        }
        default:
            break;
        }
    }
    return false;
}

static u32 check_record(BlobCheck *c, const u8 *rec, const TypeDesc *type, u32 depth);
static u32 check_fields(BlobCheck *c, const u8 *rec, const TypeDesc *type, u32 depth);
static u32 check_header(BlobCheck *c, const u8 *header, const TypeDesc *type, u64 room);

static u32 check_array(BlobCheck *c, const u8 *field, const FieldDesc *fd, u32 depth)
{
    u32 size = load_u32(field + 4);
    if (size == 0) return 1; // empty: readers never look at the rest
    i32 off = load_i32(field);
    u32 type_size = load_u32(field + 8);
    u32 typehash = load_u32(field + 12);
    if (type_size == 0 || size % type_size != 0)
        return check_fail(c, "array size not a multiple of its element size", field);

    u32 kind = field_elem_kind(fd);
    const TypeDesc *elem = fd->type;
    u32 align = 1;
    if (kind == FIELD_ASSET_REF) {
        if (type_size != sizeof(BlobAssetRef) || typehash != type_hash32("BlobAssetRef"))
            return check_fail(c, "asset reference array of another element type", field);
        align = alignof(BlobAssetRef);
    } else if (elem) {
        // blob_ptr_get stops the program on a mismatch, so it is caught here instead.
        if (type_size != elem->size || typehash != type_hash32(elem))
            return check_fail(c, "array element type differs from the record's", field);
        align = elem->align ? elem->align : 1; // none stated: bytes, as the reader takes it
    }
    const u8 *data = check_target(c, field, off, size);
    if (!data) return check_fail(c, "array outside the blob", field);
    // Elements sit at their alignment from the blob's start (blocks are 64-aligned, the blob
    // 16-aligned), so typed reads of a sound blob are aligned.
    if (align > 16) align = 16;
    if ((u64)(data - c->base) % align != 0) return check_fail(c, "misaligned array", field);

    u32 count = size / type_size;
    if (kind == FIELD_ASSET_REF) {
        for (u32 i = 0; i < count; i++)
            if (!check_string(c, data + (u64)i * type_size)) return 0;
    } else if (kind == FIELD_STRING) {
        for (u32 i = 0; i < count; i++)
            if (!check_string(c, data + (u64)i * type_size)) return 0;
    } else if (elem && elem->field_count > 0 && type_has_indirections(elem, 0)) {
        for (u32 i = 0; i < count; i++)
            if (!check_record(c, data + (u64)i * type_size, elem, depth + 1)) return 0;
    }
    return 1;
}

static u32 check_subasset(BlobCheck *c, const u8 *field, const TypeDesc *type, u32 depth)
{
    i32 off = load_i32(field);
    if (off == 0) return 1; // absent
    u64 need = type && type->size > sizeof(BlobAssetHeader) ? type->size : sizeof(BlobAssetHeader);
    const u8 *rec = check_target(c, field, off, need);
    if (!rec) return check_fail(c, "embedded sub-asset outside the blob", field);
    u32 align = type && type->align < 16 ? type->align : 16;
    if ((u64)(rec - c->base) % (align ? align : 1) != 0)
        return check_fail(c, "misaligned embedded sub-asset", field);
    if (!check_header(c, rec, type, c->size - (u64)(rec - c->base))) return 0;
    return type ? check_record(c, rec, type, depth + 1) : 1;
}

static u32 check_field(BlobCheck *c, const u8 *at, const FieldDesc *fd, u32 depth)
{
    switch (fd->kind) {
    case FIELD_STRING:
        // A char pointer has no meaning in a blob; such types are refused where they are
        // registered or cooked, and their blobs here.
        if (fd->is_pointer && !fd->is_blob_string)
            return check_fail(c, "char pointer field in a blob type", at);
        return fd->size >= sizeof(StringBlob) ? check_string(c, at) : 1;
    case FIELD_BLOB_ARRAY:
        return check_array(c, at, fd, depth);
    case FIELD_ASSET_REF:
        return check_string(c, at);
    case FIELD_STRUCT:
        if (fd->is_pointer) return check_subasset(c, at, fd->type, depth);
        return type_has_indirections(fd->type, 0) ? check_fields(c, at, fd->type, depth + 1) : 1;
    case FIELD_FIXED_ARRAY: {
        const TypeDesc *elem = fd->type;
        u32 kind = field_elem_kind(fd);
        if (!elem || elem->size == 0) return 1;
        if (kind != FIELD_STRING && kind != FIELD_ASSET_REF &&
            (elem->field_count == 0 || !type_has_indirections(elem, 0)))
            return 1;
        for (u64 i = 0; i < fd->array_len; i++) {
            const u8 *e = at + fd->elem_offset + i * elem->size;
            u32 ok = kind == FIELD_STRING || kind == FIELD_ASSET_REF
                         ? check_string(c, e)
                         : check_fields(c, e, elem, depth + 1);
            if (!ok) return 0;
        }
        return 1;
    }
    default:
        return 1;
    }
}

// The fields of a record that lies inside the blob (checked by the caller).
static u32 check_fields(BlobCheck *c, const u8 *rec, const TypeDesc *type, u32 depth)
{
    if (depth > BLOB_MAX_DEPTH) return check_fail(c, "records nested too deeply", rec);
    for (u32 i = 0; i < type->field_count; i++) {
        const FieldDesc *fd = &type->fields[i];
        const u8 *at = rec + fd->offset;
        if (fd->kind == FIELD_UNION) {
            // The alternative the shared rule picks; an unknown tag holds nothing.
            const UnionAlt *alt = union_alt_of(type, fd, rec);
            if (!alt) continue;
            FieldDesc af = union_alt_field(fd, alt);
            if (!check_field(c, at, &af, depth)) return 0;
            continue;
        }
        if (!check_field(c, at, fd, depth)) return 0;
    }
    return 1;
}

// A record reached through an offset (the root, an array element, a sub-asset). Only these and
// non-empty strings use up the visit budget: records held in place inside them cost a bounded
// amount per visit, fixed by their type, so only aliasing offsets can multiply the work.
static u32 check_record(BlobCheck *c, const u8 *rec, const TypeDesc *type, u32 depth)
{
    if (!check_visit(c, rec)) return 0;
    return check_fields(c, rec, type, depth);
}

// The header at the start of the blob or of a sub-asset, with room bytes from it to the end.
static u32 check_header(BlobCheck *c, const u8 *header, const TypeDesc *type, u64 room)
{
    if (load_u64(header) != BLOB_MAGIC) return check_fail(c, "bad magic", header);
    if (load_u32(header + offsetof(BlobAssetHeader, version)) != BLOB_VERSION)
        return check_fail(c, "version is not 23", header);
    u64 asset_size = load_u64(header + offsetof(BlobAssetHeader, asset_size));
    u64 least = type && type->size > sizeof(BlobAssetHeader) ? type->size : sizeof(BlobAssetHeader);
    if (asset_size < least || asset_size > room)
        return check_fail(c, "asset size does not fit the bytes present", header);
    if (type && load_u64(header + offsetof(BlobAssetHeader, asset_type_hash)) != type_hash32(type))
        return check_fail(c, "asset type differs from the expected one", header);
    if (header == c->base) c->size = asset_size; // the root's extent bounds everything else
    // The dependency list is in every header, whatever the record type says.
    static const FieldDesc deps = JX_FIELD_BLOB_ARRAY(BlobAssetHeader, dependencies,
                                                      jx_type_StringBlob);
    return check_array(c, header + deps.offset, &deps, 0);
}

u32 blob_check(const void *blob, u64 size, const TypeDesc *type, BlobProblem *problem)
{
    if (problem) *problem = BlobProblem{};
    if (!blob || size < sizeof(BlobAssetHeader)) {
        if (problem) *problem = BlobProblem{"too small for a blob header", 0};
        return 0;
    }
    BlobCheck c = {};
    c.base = (const u8 *)blob;
    c.size = size;
    // In a sound blob every visit has 4 bytes of its own: an element or sub-asset with an
    // indirection is at least 8 bytes, and each non-empty string adds 8 bytes of field beside
    // its text. The slack covers legitimately shared strings.
    c.budget = size / 4 + 1024;
    u32 ok = check_header(&c, c.base, type, size);
    if (ok && type) ok = check_record(&c, c.base, type, 0);
    if (!ok && problem) *problem = BlobProblem{c.problem, c.problem_at};
    return ok;
}

u32 blob_content_hash(const void *blob, u64 size)
{
    enum : u64 { AT = offsetof(BlobAssetHeader, content_hash) };
    const u8 *b = (const u8 *)blob;
    if (!b || size < sizeof(BlobAssetHeader)) return 1;
    // The bytes before the field, four zero bytes in its place, then the rest.
    static const u8 zero[4] = {};
    u64 h = wyhash(b, AT, 0x6A78636Fu);
    h = wyhash(zero, sizeof zero, h);
    h = wyhash(b + AT + 4, size - AT - 4, h);
    u32 folded = (u32)(h ^ (h >> 32));
    return folded ? folded : 1;
}

void blob_stamp_content_hash(void *blob, u64 size)
{
    if (!blob || size < sizeof(BlobAssetHeader)) return;
    u32 h = blob_content_hash(blob, size);
    memcpy((u8 *)blob + offsetof(BlobAssetHeader, content_hash), &h, sizeof h);
}

u32 blob_validate(const void *blob, u64 size, const TypeDesc *type)
{
    if (!blob || size < sizeof(BlobAssetHeader)) {
        JX_LOG_WARN("lib", "blob: % bytes cannot hold a blob header — the blob is rejected",
                    size);
        return 0;
    }
    BlobProblem p;
    if (!blob_check(blob, size, type, &p)) {
        JX_LOG_WARN("lib", "blob: % at byte % (type '%', % bytes) — the blob is rejected",
                    p.what, p.at, type ? type->name : "?", size);
        return 0;
    }
    return 1;
}
