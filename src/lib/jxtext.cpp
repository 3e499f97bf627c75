// jxtext: reading and writing the text form of reflected records, and cooking it into blobs.
#include "lib/jxtext.h"

#include "lib/fmt.h"
#include "lib/memory.h"
#include "lib/string_builder.h"
#include "lib/thread_context.h"
#include "os/os_log.h"

#include <charconv>
#include <math.h>
#include <string.h>

// Number and name tokens are only looked at this far.
static const u32 TOKEN_LOOK = 63;

static const f64 POW10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,
                            1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17};

// ---------------------------------------------------------------------------------------
// Lines and tokens

struct Line {
    const char *text;
    u32 len;
};

static bool is_digit(char c) { return c >= '0' && c <= '9'; }
static bool is_separator(char c) { return c == ' ' || c == '\t'; }

// The next line; a CR right before its LF is dropped. 0 at the end of the text.
static u32 next_line(JxtextCursor *c, Line *out)
{
    if (c->pos >= c->len) return 0;
    const char *s = c->text + c->pos;
    u32 rest = c->len - c->pos;
    const char *lf = (const char *)memchr(s, '\n', rest);
    u32 n = lf ? (u32)(lf - s) : rest;
    c->pos += lf ? n + 1 : n;
    c->line++;
    if (lf && n > 0 && s[n - 1] == '\r') n--;
    out->text = s;
    out->len = n;
    return 1;
}

static bool line_is_blank(Line l)
{
    for (u32 i = 0; i < l.len; i++)
        if (!char_is_blank(l.text[i])) return false;
    return true;
}

static u32 next_content_line(JxtextCursor *c, Line *out)
{
    while (next_line(c, out))
        if (!line_is_blank(*out)) return 1;
    return 0;
}

static JxtextTokens tokens_of(Line l) { return JxtextTokens{l.text, l.len, 0}; }

// A word: up to the next space or tab.
static u32 next_word(JxtextTokens *t, String *out)
{
    while (t->pos < t->len && is_separator(t->text[t->pos])) t->pos++;
    if (t->pos >= t->len) return 0;
    u32 start = t->pos;
    while (t->pos < t->len && !is_separator(t->text[t->pos])) t->pos++;
    *out = String{t->text + start, t->pos - start};
    return 1;
}

// A string: quoted with '"' or '`' up to the same character (or the end of the line), else a
// word.
static u32 next_string(JxtextTokens *t, String *out)
{
    while (t->pos < t->len && is_separator(t->text[t->pos])) t->pos++;
    if (t->pos >= t->len) return 0;
    char q = t->text[t->pos];
    if (q != '"' && q != '`') return next_word(t, out);
    u32 start = t->pos + 1;
    const char *end = (const char *)memchr(t->text + start, q, t->len - start);
    u32 stop = end ? (u32)(end - t->text) : t->len;
    *out = String{t->text + start, stop - start};
    t->pos = end ? stop + 1 : t->len;
    return 1;
}

static u32 tokens_left(JxtextTokens t)
{
    u32 n = 0;
    String s;
    while (next_word(&t, &s)) n++;
    return n;
}

static bool token_is(String tok, const char *word)
{
    u32 n = (u32)strlen(word);
    return tok.len == n && memcmp(tok.value, word, n) == 0;
}

static String token_look(String tok)
{
    if (tok.len > TOKEN_LOOK) tok.len = TOKEN_LOOK;
    return tok;
}

// After blanks, the leading digits (modulo 2^64).
static u64 parse_leading_digits(String tok)
{
    tok = token_look(tok);
    u32 i = 0;
    while (i < tok.len && char_is_blank(tok.value[i])) i++;
    u64 v = 0;
    for (; i < tok.len && is_digit(tok.value[i]); i++) v = v * 10 + (u64)(tok.value[i] - '0');
    return v;
}

// Every decimal digit of the token in order, other characters skipped (modulo 2^64).
static u64 parse_all_digits(String tok)
{
    tok = token_look(tok);
    u64 v = 0;
    for (u32 i = 0; i < tok.len; i++)
        if (is_digit(tok.value[i])) v = v * 10 + (u64)(tok.value[i] - '0');
    return v;
}

// After blanks, one optional sign, then the digits (modulo 2^64, then the sign).
static u64 parse_signed_leading(String tok)
{
    tok = token_look(tok);
    u32 i = 0;
    while (i < tok.len && char_is_blank(tok.value[i])) i++;
    bool neg = false;
    if (i < tok.len && (tok.value[i] == '-' || tok.value[i] == '+')) neg = tok.value[i++] == '-';
    u64 v = 0;
    for (; i < tok.len && is_digit(tok.value[i]); i++) v = v * 10 + (u64)(tok.value[i] - '0');
    return neg ? 0 - v : v;
}

// An element count: leading digits, saturating instead of wrapping, so an oversized count
// stays oversized.
static u64 parse_count(String tok)
{
    tok = token_look(tok);
    u64 v = 0;
    for (u32 i = 0; i < tok.len && is_digit(tok.value[i]); i++) {
        u64 d = (u64)(tok.value[i] - '0');
        v = v > (UINT64_MAX - d) / 10 ? UINT64_MAX : v * 10 + d;
    }
    return v;
}

// The number of a float token: correctly rounded to the field's width, so that the shortest
// round-trip text of any value reads back to the same bits. Text out of range (1e999) falls
// back to the general number reader, which gives infinity or zero.
static f64 read_float_text(const char *text, u32 len, bool is_f32)
{
    const char *p = text, *end = text + len;
    while (p < end && char_is_blank(*p)) p++;
    if (p < end && *p == '+') p++;
    if (is_f32) {
        f32 v = 0;
        auto r = std::from_chars(p, end, v);
        if (r.ec == std::errc() && r.ptr != p) return v;
        return (f32)str_parse_f64(text, len);
    }
    f64 v = 0;
    auto r = std::from_chars(p, end, v);
    if (r.ec == std::errc() && r.ptr != p) return v;
    return str_parse_f64(text, len);
}

// 1 and the number when, after blanks and one sign, the token begins with a digit or '.'.
static u32 parse_float(String tok, bool is_f32, f64 *out)
{
    tok = token_look(tok);
    u32 i = 0;
    while (i < tok.len && char_is_blank(tok.value[i])) i++;
    if (i < tok.len && (tok.value[i] == '-' || tok.value[i] == '+')) i++;
    if (i >= tok.len || !(is_digit(tok.value[i]) || tok.value[i] == '.')) return 0;
    *out = read_float_text(tok.value, tok.len, is_f32);
    return 1;
}

static void store_uint(void *at, u64 v, u32 width) { memcpy(at, &v, width); } // little-endian

static u32 kind_width(i32 kind)
{
    switch (kind) {
    case FIELD_U8: case FIELD_I8: return 1;
    case FIELD_U16: case FIELD_I16: return 2;
    case FIELD_U64: case FIELD_I64: case FIELD_OBJECT_REF: return 8;
    default: return 4;
    }
}

// ---------------------------------------------------------------------------------------
// Reading

static bool kind_is_never_matched(i32 kind)
{
    return kind == FIELD_BLOB_HEADER || kind == FIELD_HANDLE || kind == FIELD_OTHER;
}

// The first field from index from on whose name (or, for a union, one of whose alternatives'
// names) is key. Null when there is none.
static const FieldDesc *match_field(const TypeDesc *type, u32 from, String key, u32 *index,
                                    const UnionAlt **alt)
{
    for (u32 i = from; i < type->field_count; i++) {
        const FieldDesc *f = &type->fields[i];
        if (kind_is_never_matched(f->kind)) continue;
        if (f->kind == FIELD_UNION) {
            const UnionDesc *u = f->union_desc;
            for (u32 a = 0; u && a < u->count; a++) {
                if (u->alts[a].name && token_is(key, u->alts[a].name)) {
                    if (index) *index = i;
                    if (alt) *alt = &u->alts[a];
                    return f;
                }
            }
            continue;
        }
        if (f->name && token_is(key, f->name)) {
            if (index) *index = i;
            if (alt) *alt = nullptr;
            return f;
        }
    }
    return nullptr;
}

// The index after which an array element read in single mode ends: its last field that the
// writer writes (handles, headers, opaque bytes and run-time state never appear in text).
static u32 last_text_field(const TypeDesc *type)
{
    for (u32 i = type->field_count; i-- > 0;) {
        const FieldDesc *f = &type->fields[i];
        if (!kind_is_never_matched(f->kind) && !f->not_in_text) return i;
    }
    return type->field_count ? type->field_count - 1 : 0;
}

// An array element as a field of its own, for the single-line readers and writers.
static FieldDesc element_field(const FieldDesc *f, u32 kind, u32 size)
{
    FieldDesc e = {};
    e.name = f->name;
    e.kind = (i32)kind;
    e.size = size;
    e.type = kind == FIELD_ASSET_REF ? f->type : nullptr;
    e.enum_desc = f->enum_desc;
    e.is_blob_string = kind == FIELD_STRING;
    e.union_tag_field = FIELD_NO_UNION_TAG;
    return e;
}

static void fail(u32 *error) { *error = 1; }

static void note_problem(JxtextCursor *c, const char *what, u32 line)
{
    if (c->problem) return; // the first one is the cause
    c->problem = what;
    c->problem_line = line;
}

// Whether a string field holds a StringBlob (a char pointer has no place for text in a blob).
static bool holds_blob_string(const FieldDesc *f)
{
    return f->size >= sizeof(StringBlob) && (f->is_blob_string || !f->is_pointer);
}

// Room for one allocation of the cook and the offset field it records, checked before it is
// made: a document that needs more than the scratch arena or a blob can give fails the parse
// instead of stopping the program.
static bool cook_room(BlobBuilder *b, const FieldDesc *f, u32 line, u64 size, u32 align,
                      u32 *error)
{
    if (blob_builder_fits(b, size, align, 1)) return true;
    JX_LOG_ERROR("lib", "jxtext: field '%' at line % needs % more; the blob cannot hold them",
                 f->name, line, fmt_bytes(size));
    fail(error);
    return false;
}

static void read_string(BlobBuilder *b, StringBlob *field, String text, const FieldDesc *f,
                        u32 line, u32 *error)
{
    if (cook_room(b, f, line, align_up_pow2((u64)text.len + 1, 4), 4, error))
        blob_builder_string(b, field, text.value, text.len);
}

static void read_value(JxtextTokens *tokens, const FieldDesc *f, void *value, BlobBuilder *builder,
                       u32 line, u32 *error)
{
    if (!value) return; // a record that is read only to skip its lines
    String tok;
    switch (f->kind) {
    case FIELD_U8:
    case FIELD_U16:
    case FIELD_U32:
        if (next_word(tokens, &tok)) store_uint(value, parse_leading_digits(tok), kind_width(f->kind));
        break;
    case FIELD_U64:
    case FIELD_OBJECT_REF:
        if (next_word(tokens, &tok)) store_uint(value, parse_all_digits(tok), 8);
        break;
    case FIELD_I8:
    case FIELD_I16:
    case FIELD_I32:
        if (next_word(tokens, &tok)) store_uint(value, parse_signed_leading(tok), kind_width(f->kind));
        break;
    case FIELD_I64:
        if (next_word(tokens, &tok)) {
            tok = token_look(tok);
            bool neg = tok.len && tok.value[0] == '-';
            if (tok.len && (tok.value[0] == '-' || tok.value[0] == '+')) tok = {tok.value + 1, tok.len - 1};
            u64 v = parse_all_digits(tok);
            store_uint(value, neg ? 0 - v : v, 8);
        }
        break;
    case FIELD_F32:
    case FIELD_F64: {
        f64 x;
        if (next_word(tokens, &tok) && parse_float(tok, f->kind == FIELD_F32, &x)) {
            if (f->kind == FIELD_F32) {
                f32 v = (f32)x;
                memcpy(value, &v, 4);
            } else {
                memcpy(value, &x, 8);
            }
        }
        break;
    }
    case FIELD_BOOL32:
        if (next_word(tokens, &tok)) store_uint(value, token_is(token_look(tok), "true") ? 1 : 0, 4);
        break;
    case FIELD_VEC2:
    case FIELD_VEC3:
    case FIELD_VEC4: {
        u32 n = (u32)(f->kind - FIELD_VEC2) + 2;
        f64 x;
        for (u32 i = 0; i < n && next_word(tokens, &tok); i++) {
            if (!parse_float(tok, true, &x)) continue;
            f32 v = (f32)x;
            memcpy((u8 *)value + i * 4, &v, 4);
        }
        break;
    }
    case FIELD_STRING:
        if (builder && holds_blob_string(f) && next_string(tokens, &tok))
            read_string(builder, (StringBlob *)value, tok, f, line, error);
        break;
    case FIELD_FIXED_STRING:
        if (f->size > 4 && next_string(tokens, &tok)) {
            u32 room = (u32)f->size - 5;
            u32 n = tok.len < room ? tok.len : room;
            memcpy((u8 *)value + 4, tok.value, n);
            ((u8 *)value)[4 + n] = 0;
            memcpy(value, &n, 4);
        }
        break;
    case FIELD_ENUM:
        if (next_word(tokens, &tok)) {
            const EnumDesc *e = f->enum_desc;
            for (u32 i = 0; e && i < e->count; i++) {
                if (e->entries[i].name && token_is(tok, e->entries[i].name)) {
                    store_uint(value, (u64)e->entries[i].value, 4);
                    return;
                }
            }
            String look = token_look(tok);
            u32 i = look.len && (look.value[0] == '-' || look.value[0] == '+') ? 1 : 0;
            if (i == look.len) break;
            for (u32 k = i; k < look.len; k++)
                if (!is_digit(look.value[k])) return;
            store_uint(value, parse_signed_leading(look), 4);
        }
        break;
    case FIELD_ASSET_REF: {
        // Some records hold their references at 4-byte alignment: written field by field.
        u8 *ref = (u8 *)value;
        if (!next_string(tokens, &tok)) break;
        if (builder)
            read_string(builder, (StringBlob *)(ref + offsetof(BlobAssetRef, path)), tok, f, line,
                        error);
        if (*error || !next_word(tokens, &tok)) break;
        u32 type_size = 0, typehash = 0;
        char c = tok.value[0];
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_') {
            if (f->type) {
                type_size = f->type->size;
                typehash = type_hash32(f->type);
            } else if (token_is(tok, "u8")) {
                type_size = 1;
                typehash = type_hash32("u8");
            } else {
                break;
            }
        } else {
            type_size = (u32)parse_leading_digits(tok);
            if (next_word(tokens, &tok)) typehash = (u32)parse_leading_digits(tok);
        }
        memcpy(ref + offsetof(BlobAssetRef, type_size), &type_size, 4);
        memcpy(ref + offsetof(BlobAssetRef, typehash), &typehash, 4);
        break;
    }
    default:
        break; // mat4 and the rest have no text value
    }
}

void jxtext_read_value(JxtextTokens *tokens, const FieldDesc *f, void *value, BlobBuilder *builder)
{
    u32 error = 0;
    read_value(tokens, f, value, builder, 0, &error);
}

// ---------------------------------------------------------------------------------------
// Whole values: what the writer writes, for readers that must tell a damaged line apart

// Digits and nothing else, after one sign when signed, as the writer writes them: "0" or a
// first digit that is not 0. A digit turned into a leading 0 ("1526" into "0526") would
// otherwise read as another number without a sign of damage.
static bool whole_integer(String tok, bool sign)
{
    u32 i = sign && tok.len && (tok.value[0] == '-' || tok.value[0] == '+') ? 1 : 0;
    if (i == tok.len) return false;
    if (tok.value[i] == '0' && !(i == 0 && tok.len == 1)) return false;
    for (; i < tok.len; i++)
        if (!is_digit(tok.value[i])) return false;
    return true;
}

// A number the float reader takes in full: one sign, a digit or '.', and nothing left over.
static bool whole_float(String tok)
{
    const char *p = tok.value, *end = tok.value + tok.len;
    if (p < end && *p == '+') p++;
    const char *digits = p < end && *p == '-' ? p + 1 : p;
    if (digits >= end || !(is_digit(*digits) || *digits == '.')) return false;
    f64 v;
    return std::from_chars(p, end, v).ptr == end; // 1e999 is out of range, yet whole
}

// A string token that ends where it should: a quoted one at its closing quote.
static u32 next_whole_string(JxtextTokens *t, String *out)
{
    while (t->pos < t->len && is_separator(t->text[t->pos])) t->pos++;
    if (t->pos < t->len && (t->text[t->pos] == '"' || t->text[t->pos] == '`') &&
        !memchr(t->text + t->pos + 1, t->text[t->pos], t->len - t->pos - 1))
        return 0;
    return next_string(t, out);
}

static bool whole_value(JxtextTokens *t, const FieldDesc *f);

// A count, then the elements the key line holds: nothing when they follow on lines of their
// own, else exactly count whole values.
static bool whole_array(JxtextTokens *t, const FieldDesc *f)
{
    String tok;
    if (!next_word(t, &tok) || !whole_integer(tok, false)) return false;
    const TypeDesc *elem = f->type;
    u32 kind = field_elem_kind(f);
    bool lines = kind == FIELD_ASSET_REF ||
                 (kind != FIELD_STRING && elem && elem->field_count > 0);
    if (lines || !elem) return tokens_left(*t) == 0;
    u64 n = parse_count(tok);
    FieldDesc ef = element_field(f, kind, elem->size);
    for (u64 i = 0; i < n; i++)
        if (!whole_value(t, &ef)) return false;
    return true;
}

// One value of the field's kind, each token whole, taken from t.
static bool whole_value(JxtextTokens *t, const FieldDesc *f)
{
    String tok;
    switch (f->kind) {
    case FIELD_U8: case FIELD_U16: case FIELD_U32: case FIELD_U64: case FIELD_OBJECT_REF:
        return next_word(t, &tok) && whole_integer(tok, false);
    case FIELD_I8: case FIELD_I16: case FIELD_I32: case FIELD_I64:
        return next_word(t, &tok) && whole_integer(tok, true);
    case FIELD_F32: case FIELD_F64: return next_word(t, &tok) && whole_float(tok);
    case FIELD_BOOL32: return next_word(t, &tok) && (token_is(tok, "true") || token_is(tok, "false"));
    case FIELD_VEC2: case FIELD_VEC3: case FIELD_VEC4:
        for (u32 i = 0; i < (u32)(f->kind - FIELD_VEC2) + 2; i++)
            if (!next_word(t, &tok) || !whole_float(tok)) return false;
        return true;
    case FIELD_ENUM: {
        if (!next_word(t, &tok)) return false;
        const EnumDesc *e = f->enum_desc;
        for (u32 i = 0; e && i < e->count; i++)
            if (e->entries[i].name && token_is(tok, e->entries[i].name)) return true;
        return whole_integer(tok, true);
    }
    case FIELD_STRING: case FIELD_FIXED_STRING: return next_whole_string(t, &tok) != 0;
    case FIELD_ASSET_REF: {
        if (tokens_left(*t) == 0) return true; // the bare key of an empty reference
        if (!next_whole_string(t, &tok)) return false;
        if (!next_word(t, &tok)) return true;
        char c = tok.value[0];
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_') return true;
        return whole_integer(tok, false) && next_word(t, &tok) && whole_integer(tok, false);
    }
    case FIELD_STRUCT: return true;
    case FIELD_BLOB_ARRAY: case FIELD_FIXED_ARRAY: return whole_array(t, f);
    default: return true; // mat4 and the rest have no text value
    }
}

// Whether the tokens after a key are exactly one whole value of the field, with nothing
// after it, not even a blank (a digit may have turned into one).
static bool value_line_is_whole(JxtextTokens t, const FieldDesc *f)
{
    return whole_value(&t, f) && t.pos == t.len;
}

struct ReadState {
    JxtextCursor *cursor;
    const JxtextReadContext *ctx;
    BlobBuilder *builder;
    u32 *error;
    u32 line; // the key line, for messages
};

// A count fits when the document holds that many elements and the blob their bytes (count is
// at most the document's length first, so the product cannot wrap).
static bool count_fits(ReadState *s, const FieldDesc *f, u64 count, u64 most, u64 elem_size,
                       u32 align)
{
    if (count <= most && blob_builder_fits(s->builder, count * elem_size, align, 1)) return true;
    JX_LOG_ERROR("lib",
                 "jxtext: array '%' at line % claims % elements; the document or the blob cannot "
                 "hold them",
                 f->name, s->line, count);
    note_problem(s->cursor, "array count larger than the document or the blob can hold", s->line);
    fail(s->error);
    return false;
}

static void read_struct_value(ReadState *s, const FieldDesc *f, u8 *value);

// Struct elements, each a group of field lines. An element that took no line leaves nothing
// for the ones after it either (its line ends the array), so reading stops there and a long run
// of lines is never searched once per element.
static void read_elements(ReadState *s, const TypeDesc *elem, u8 *base, u64 count, u64 elem_size)
{
    for (u64 i = 0; i < count && !*s->error; i++) {
        u32 before = s->cursor->pos;
        jxtext_read_fields(s->cursor, elem, base ? base + i * elem_size : nullptr, s->ctx,
                           s->builder, i + 1 < count, s->error);
        if (s->cursor->pos == before) {
            if (!s->cursor->short_array_line) s->cursor->short_array_line = s->line;
            return;
        }
    }
}

static void read_blob_array(ReadState *s, JxtextTokens *tokens, const FieldDesc *f, u8 *value)
{
    String tok;
    u64 n = next_word(tokens, &tok) ? parse_count(tok) : 0;
    BlobBuilder *b = s->builder;
    if (n == 0 || !b || !value) return; // empty; any element lines read as ordinary fields

    u32 kind = field_elem_kind(f);
    const TypeDesc *elem = f->type;
    u32 elem_size, align, hash;
    if (kind == FIELD_ASSET_REF) {
        elem_size = sizeof(BlobAssetRef);
        align = alignof(BlobAssetRef);
        hash = type_hash32("BlobAssetRef");
    } else {
        if (!elem || elem->size == 0) return;
        elem_size = elem->size;
        align = elem->align ? elem->align : 1;
        hash = type_hash32(elem);
    }
    bool structs = kind != FIELD_ASSET_REF && kind != FIELD_STRING && elem->field_count > 0;
    // Every element needs text: a token on this line, or for line-based elements at least a
    // byte of a following line (the last struct element may be empty).
    u64 most = kind == FIELD_ASSET_REF ? s->cursor->len - s->cursor->pos
             : structs                 ? (u64)(s->cursor->len - s->cursor->pos) + 1
                                       : tokens_left(*tokens);
    if (!count_fits(s, f, n, most, elem_size, align)) return;

    u8 *base = (u8 *)blob_builder_array(b, (BlobPtr *)value, (u32)n, elem_size, align, hash);
    if (kind == FIELD_ASSET_REF) {
        FieldDesc ef = element_field(f, FIELD_ASSET_REF, elem_size);
        for (u64 i = 0; i < n && !*s->error; i++) {
            Line l;
            if (!next_content_line(s->cursor, &l)) break;
            JxtextTokens t = tokens_of(l);
            read_value(&t, &ef, base + i * elem_size, b, s->cursor->line, s->error);
        }
    } else if (structs) {
        read_elements(s, elem, base, n, elem_size);
    } else {
        FieldDesc ef = element_field(f, kind, elem_size);
        for (u64 i = 0; i < n && !*s->error; i++)
            read_value(tokens, &ef, base + i * elem_size, b, s->line, s->error);
    }
}

static void read_fixed_array(ReadState *s, JxtextTokens *tokens, const FieldDesc *f, u8 *value)
{
    String tok;
    u64 n = next_word(tokens, &tok) ? parse_count(tok) : 0;
    const TypeDesc *elem = f->type;
    if (!elem || elem->size == 0) return;
    u32 count = (u32)(n < f->array_len ? n : f->array_len);
    // Without room for a count before the elements, the array always holds array_len of them.
    if (value && f->elem_offset) memcpy(value, &count, 4);
    u8 *base = value ? value + f->elem_offset : nullptr;
    u32 kind = field_elem_kind(f);
    if (elem->field_count > 0 && kind != FIELD_STRING) {
        read_elements(s, elem, base, count, elem->size);
    } else {
        FieldDesc ef = element_field(f, kind, elem->size);
        for (u32 i = 0; i < count && !*s->error; i++)
            read_value(tokens, &ef, base ? base + (u64)i * elem->size : nullptr, s->builder,
                       s->line, s->error);
    }
}

// A nested record: in place, or behind a pointer (an embedded sub-asset in the blob).
static void read_struct_value(ReadState *s, const FieldDesc *f, u8 *value)
{
    const TypeDesc *type = f->type;
    if (!type) return;
    if (!f->is_pointer || !value) {
        jxtext_read_fields(s->cursor, type, value, s->ctx, s->builder, 0, s->error);
        return;
    }
    BlobBuilder *b = s->builder;
    if (!b) {
        // No place for the record: its lines are read and dropped, the pointer stays null.
        jxtext_read_fields(s->cursor, type, nullptr, s->ctx, nullptr, 0, s->error);
        return;
    }
    u32 align = type->align ? type->align : 1;
    if (!cook_room(b, f, s->line, type->size, align, s->error)) return;
    BlobAlloc rec = blob_builder_alloc(b, type->size, align);
    blob_builder_record_ptr(b, value, rec.offset);
    jxtext_read_fields(s->cursor, type, rec.ptr, s->ctx, b, 0, s->error);
    // Only a record that begins with a header gets one; anything else would be overwritten.
    if (type->field_count && type->fields[0].kind == FIELD_BLOB_HEADER &&
        type->fields[0].offset == 0 && type->size >= sizeof(BlobAssetHeader))
        blob_builder_sub_asset_header(b, (BlobAssetHeader *)rec.ptr, rec.offset, type->name);
}

// Whether every text field from index from to last is one the writer leaves out when it is
// empty (asset references, sub-assets, unions): an array element whose text stopped before
// them ends where the next element begins, so what the writer writes reads back.
static bool rest_may_be_left_out(const TypeDesc *type, u32 from, u32 last)
{
    for (u32 i = from; i <= last && i < type->field_count; i++) {
        const FieldDesc *f = &type->fields[i];
        if (kind_is_never_matched(f->kind) || f->not_in_text) continue;
        if (f->kind == FIELD_ASSET_REF || f->kind == FIELD_UNION) continue;
        if (f->kind == FIELD_STRUCT && f->is_pointer) continue;
        return false;
    }
    return true;
}

// Which fields of one struct the document gave, for union tags: beyond the first 256 a field
// before the current one counts as given.
struct FieldsGiven {
    u64 bits[4];
};

static bool field_given(const FieldsGiven *g, u32 index, u32 next_field)
{
    if (index < 256) return (g->bits[index / 64] >> (index % 64)) & 1;
    return index < next_field;
}

static void enum_text(char *out, u64 cap, const FieldDesc *f, i64 v)
{
    const EnumDesc *e = f->kind == FIELD_ENUM ? f->enum_desc : nullptr;
    for (u32 i = 0; e && i < e->count; i++) {
        if (e->entries[i].value == v && e->entries[i].name) {
            fmt_buf(out, cap, "% %", f->name, e->entries[i].name);
            return;
        }
    }
    fmt_buf(out, cap, "% %", f->name, v);
}

static void contradiction(ReadState *s, const char *later, const char *earlier)
{
    JX_LOG_ERROR("lib", "jxtext: '%' at line % contradicts '%' before it — a union's "
                        "alternative and its tag must agree",
                 later, s->line, earlier);
    note_problem(s->cursor, "union alternative contradicts its tag", s->line);
    fail(s->error);
}

// An alternative read from the document sets its union's tag, unless the document gave the
// tag another value before it.
static void union_alt_sets_tag(ReadState *s, const TypeDesc *type, const FieldDesc *uf,
                               const UnionAlt *alt, u8 *record, const FieldsGiven *given)
{
    i64 tag;
    if (!record || !union_tag_get(type, uf, record, &tag) || tag == (i64)alt->tag_value) return;
    const FieldDesc *tf = &type->fields[uf->union_tag_field];
    if (field_given(given, uf->union_tag_field, s->ctx->next_field)) {
        char text[160];
        enum_text(text, sizeof text, tf, tag);
        contradiction(s, alt->name, text);
        return;
    }
    store_uint(record + tf->offset, alt->tag_value, kind_width(tf->kind));
}

// The union given before index whose tag field is the field at index; null when none is. Its
// alternative has set the tag, and the tag's own line, read later, must agree with it.
static const FieldDesc *union_tagged_by(const TypeDesc *type, u32 index, const FieldsGiven *given,
                                        u32 next_field)
{
    for (u32 i = 0; i < index; i++) {
        const FieldDesc *uf = &type->fields[i];
        if (uf->kind == FIELD_UNION && uf->union_tag_field == index &&
            field_given(given, i, next_field))
            return uf;
    }
    return nullptr;
}

// Whether the writer writes the field whatever it holds: empty asset references, absent
// sub-assets and unions without an alternative may be left out.
static bool always_written(const FieldDesc *f)
{
    if (kind_is_never_matched(f->kind) || f->not_in_text) return false;
    if (f->kind == FIELD_ASSET_REF || f->kind == FIELD_UNION) return false;
    return !(f->kind == FIELD_STRUCT && f->is_pointer);
}

static bool lacks_written_field(const TypeDesc *type, const FieldsGiven *given, u32 next_field)
{
    for (u32 i = 0; i < type->field_count; i++)
        if (always_written(&type->fields[i]) && !field_given(given, i, next_field)) return true;
    return false;
}

static void read_field_lines(JxtextCursor *cursor, const TypeDesc *type, void *record,
                             JxtextReadContext *ctx, BlobBuilder *builder, u32 single, u32 *error,
                             FieldsGiven *given);

void jxtext_read_fields(JxtextCursor *cursor, const TypeDesc *type, void *record,
                        const JxtextReadContext *enclosing, BlobBuilder *builder, u32 single,
                        u32 *error)
{
    if (record) memset(record, 0, type->size);
    JxtextReadContext ctx = {enclosing, type, 0, enclosing ? enclosing->depth + 1 : 0};
    if (ctx.depth > JXTEXT_MAX_DEPTH) {
        JX_LOG_ERROR("lib", "jxtext: records nested deeper than % levels at line % — the "
                            "document is not read",
                     JXTEXT_MAX_DEPTH, cursor->line);
        note_problem(cursor, "records nested too deep", cursor->line);
        fail(error);
        return;
    }
    FieldsGiven given = {};
    read_field_lines(cursor, type, record, &ctx, builder, single, error, &given);
    if (!*error && !cursor->missing_field_line && lacks_written_field(type, &given, ctx.next_field))
        cursor->missing_field_line = cursor->line ? cursor->line : 1;
}

// The lines of one struct, for jxtext_read_fields; given receives the fields they held.
static void read_field_lines(JxtextCursor *cursor, const TypeDesc *type, void *record,
                             JxtextReadContext *ctx, BlobBuilder *builder, u32 single, u32 *error,
                             FieldsGiven *given)
{
    const JxtextReadContext *enclosing = ctx->enclosing;
    u32 last = last_text_field(type);
    bool unions_given = false;
    while (!*error) {
        JxtextCursor save = *cursor;
        Line l;
        if (!next_content_line(cursor, &l)) return;
        JxtextTokens tokens = tokens_of(l);
        String key;
        next_word(&tokens, &key);
        JxtextTokens after_key = tokens;

        u32 index = 0;
        const UnionAlt *alt = nullptr;
        const FieldDesc *f = match_field(type, ctx->next_field, key, &index, &alt);
        if (f) {
            ctx->next_field = index + 1;
            ReadState s = {cursor, ctx, builder, error, cursor->line};
            u8 *rec = (u8 *)record;
            FieldDesc alt_field;
            if (alt) {
                union_alt_sets_tag(&s, type, f, alt, rec, given);
                if (*error) return;
                alt_field = union_alt_field(f, alt);
                f = &alt_field;
                unions_given = true;
            }
            const FieldDesc *tagged =
                unions_given && rec && !alt ? union_tagged_by(type, index, given, ctx->next_field)
                                            : nullptr;
            i64 tag_before = 0, tag_now = 0;
            if (tagged) union_tag_get(type, tagged, rec, &tag_before);
            if (index < 256) given->bits[index / 64] |= 1ull << (index % 64);
            u8 *value = rec ? rec + f->offset : nullptr;
            if (!cursor->loose_value_line && !value_line_is_whole(after_key, f))
                cursor->loose_value_line = s.line;
            switch (f->kind) {
            case FIELD_STRUCT: read_struct_value(&s, f, value); break;
            case FIELD_BLOB_ARRAY: read_blob_array(&s, &tokens, f, value); break;
            case FIELD_FIXED_ARRAY: read_fixed_array(&s, &tokens, f, value); break;
            default: read_value(&tokens, f, value, builder, s.line, error); break;
            }
            // Failures below that named no cause: the blob ran out of room.
            if (*error) note_problem(cursor, "the blob cannot hold the document", s.line);
            if (tagged && union_tag_get(type, tagged, rec, &tag_now) && tag_now != tag_before) {
                const UnionAlt *was = union_alt_for_tag(tagged->union_desc, tag_before);
                char text[160];
                enum_text(text, sizeof text, f, tag_now);
                contradiction(&s, text, was ? was->name : "?");
                return;
            }
            if (single && index >= last) return;
            continue;
        }

        u32 key_line = cursor->line;
        *cursor = save; // the line belongs to someone else
        for (const JxtextReadContext *e = enclosing; e; e = e->enclosing)
            if (match_field(e->type, 0, key, nullptr, nullptr)) return;
        if (match_field(type, 0, key, nullptr, nullptr)) {
            if (single && rest_may_be_left_out(type, ctx->next_field, last)) return;
            JX_LOG_ERROR("lib",
                         "jxtext: field '%' in struct '%' is out of declaration order — .jxt "
                         "field order must match the struct definition (fields may be omitted, "
                         "but present fields must stay in declared order).",
                         key, type->name);
            note_problem(cursor, "field out of declaration order", key_line);
            fail(error);
            return;
        }
        if (!enclosing) {
            if (!cursor->caller_tells)
                JX_LOG_WARN("lib", "jxtext: unknown key '%' at line % of a '%' document — the rest "
                                   "of the document is not read",
                            key, key_line, type->name);
            note_problem(cursor, "unknown key", key_line);
        }
        return;
    }
}

u32 jxtext_parse(String text, const TypeDesc *type, void *instance, u32 *version,
                 BlobBuilder *builder)
{
    return jxtext_parse_report(text, type, instance, version, builder, nullptr);
}

u32 jxtext_parse_report(String text, const TypeDesc *type, void *instance, u32 *version,
                        BlobBuilder *builder, JxtextReadReport *report)
{
    if (report) *report = JxtextReadReport{};
    memset(instance, 0, type->size);
    if (version) *version = 0;
    JxtextCursor cursor = {text.value, text.value ? text.len : 0, 0, 0};
    cursor.caller_tells = report ? 1u : 0u;

    bool separator = false;
    Line l;
    while (next_line(&cursor, &l)) {
        if (l.len >= 3 && memcmp(l.text, "---", 3) == 0) {
            separator = true;
            break;
        }
        JxtextTokens t = tokens_of(l);
        String keyword, value;
        if (!next_word(&t, &keyword)) continue;
        if (token_is(keyword, "version") && version && next_word(&t, &value))
            *version = (u32)parse_leading_digits(value);
    }
    if (!separator) return 0;

    u32 error = 0;
    jxtext_read_fields(&cursor, type, instance, nullptr, builder, 0, &error);
    if (error) {
        memset(instance, 0, type->size);
        return 0;
    }
    if (report) {
        // Only an unknown key stops a read that succeeds; every other problem is a failure.
        if (cursor.problem) report->unknown_key_line = cursor.problem_line;
        report->short_array_line = cursor.short_array_line;
        report->loose_value_line = cursor.loose_value_line;
        report->missing_field_line = cursor.missing_field_line;
    }
    return 1;
}

// ---------------------------------------------------------------------------------------
// Writing

static void put(StringBuilder *sb, const char *s) { sb_append_cstr(sb, s); }
static void put_n(StringBuilder *sb, const char *s, u64 n) { sb_append(sb, s, (u32)n); }

static void put_indent(StringBuilder *sb, u32 depth)
{
    for (u32 i = 0; i < depth; i++) put(sb, "  ");
}

static void put_i64(StringBuilder *sb, i64 v)
{
    if (v < 0) sb_append_char(sb, '-');
    sb_append_u64(sb, v < 0 ? 0 - (u64)v : (u64)v);
}

static bool same_bits(f64 parsed, f64 x, bool is_f32)
{
    if (is_f32) {
        f32 a = (f32)parsed, b = (f32)x;
        return memcmp(&a, &b, 4) == 0;
    }
    return memcmp(&parsed, &x, 8) == 0;
}

static bool reads_back(const char *text, u32 n, f64 x, bool is_f32)
{
    return same_bits(read_float_text(text, n, is_f32), x, is_f32);
}

// x with exactly d decimals: sign, integer part, '.', then d digits of |x| * 10^d + 0.5.
// The caller keeps |x| * 10^d below 1.8e19 so the integer step is defined.
static u32 render_fixed(f64 x, u32 d, char *out)
{
    u32 n = 0;
    if (x < 0) out[n++] = '-';
    u64 scaled = (u64)(fabs(x) * POW10[d] + 0.5);
    u64 unit = (u64)POW10[d];
    auto r = std::to_chars(out + n, out + 40, scaled / unit);
    n = (u32)(r.ptr - out);
    out[n++] = '.';
    u64 frac = scaled % unit;
    for (u32 i = d; i-- > 0;) {
        out[n + i] = (char)('0' + frac % 10);
        frac /= 10;
    }
    return n + d;
}

static u32 render_shortest(f64 x, bool is_f32, char *out)
{
    auto r = is_f32 ? std::to_chars(out, out + 63, (f32)x) : std::to_chars(out, out + 63, x);
    return (u32)(r.ptr - out);
}

// A text that the reader turns back into exactly x: fixed decimals when they round-trip (the
// usual form, 0.8 gives 0.800000), else the shortest round-trip form (1e-30, 3e+38, -0).
static void put_float(StringBuilder *sb, f64 x, bool is_f32, const FieldDesc *f)
{
    char buf[64];
    if (isnan(x)) {
        JX_LOG_WARN("lib", "jxtext: field '%' holds NaN; it is written as 0", f->name);
        x = 0.0;
    }
    if (isinf(x)) {
        put(sb, x < 0 ? "-1e999" : "1e999");
        return;
    }
    u32 max_d = is_f32 ? 9 : 17;
    for (u32 d = 6; d <= max_d; d++) {
        if (fabs(x) * POW10[d] >= 1.8e19) break;
        u32 n = render_fixed(x, d, buf);
        if (reads_back(buf, n, x, is_f32)) {
            put_n(sb, buf, n);
            return;
        }
    }
    // The shortest form that a correctly rounded reader turns back into x.
    u32 n = render_shortest(x, is_f32, buf);
    put_n(sb, buf, n);
}

static String field_string(const FieldDesc *f, const void *value)
{
    if (f->is_pointer && !f->is_blob_string) {
        const char *s;
        memcpy(&s, value, sizeof s);
        return String{s, s ? (u32)strlen(s) : 0};
    }
    return blob_string_view((const StringBlob *)value);
}

// Quoted with '"', or with '`' when the text holds '"'. The format has no escapes: line breaks
// become spaces so they cannot split the document.
static void put_quoted(StringBuilder *sb, String s, const FieldDesc *f)
{
    bool dq = false, bt = false, breaks = false;
    for (u32 i = 0; i < s.len; i++) {
        char c = s.value[i];
        dq |= c == '"';
        bt |= c == '`';
        breaks |= c == '\n' || c == '\r';
    }
    if (breaks)
        JX_LOG_WARN("lib", "jxtext: the text of field '%' holds line breaks; they are written as "
                           "spaces",
                    f->name);
    if (dq && bt)
        JX_LOG_WARN("lib", "jxtext: the text of field '%' holds both quote characters; it will "
                           "not read back whole",
                    f->name);
    char q = dq ? '`' : '"';
    sb_append_char(sb, q);
    u32 start = 0;
    for (u32 i = 0; i < s.len; i++) {
        if (s.value[i] != '\n' && s.value[i] != '\r') continue;
        put_n(sb, s.value + start, i - start);
        sb_append_char(sb, ' ');
        start = i + 1;
    }
    put_n(sb, s.value + start, s.len - start);
    sb_append_char(sb, q);
}

template <typename T> static T load(const void *at)
{
    T v;
    memcpy(&v, at, sizeof v);
    return v;
}

void jxtext_write_value(StringBuilder *sb, const FieldDesc *f, const void *value)
{
    switch (f->kind) {
    case FIELD_U8: sb_append_u64(sb, load<u8>(value)); break;
    case FIELD_U16: sb_append_u64(sb, load<u16>(value)); break;
    case FIELD_U32: sb_append_u64(sb, load<u32>(value)); break;
    case FIELD_U64:
    case FIELD_OBJECT_REF: sb_append_u64(sb, load<u64>(value)); break;
    case FIELD_I8: put_i64(sb, load<i8>(value)); break;
    case FIELD_I16: put_i64(sb, load<i16>(value)); break;
    case FIELD_I32: put_i64(sb, load<i32>(value)); break;
    case FIELD_I64: put_i64(sb, load<i64>(value)); break;
    case FIELD_F32: put_float(sb, load<f32>(value), true, f); break;
    case FIELD_F64: put_float(sb, load<f64>(value), false, f); break;
    case FIELD_BOOL32: put(sb, load<u32>(value) ? "true" : "false"); break;
    case FIELD_VEC2:
    case FIELD_VEC3:
    case FIELD_VEC4: {
        u32 n = (u32)(f->kind - FIELD_VEC2) + 2;
        for (u32 i = 0; i < n; i++) {
            if (i) sb_append_char(sb, ' ');
            put_float(sb, load<f32>((const u8 *)value + i * 4), true, f);
        }
        break;
    }
    case FIELD_STRING: put_quoted(sb, field_string(f, value), f); break;
    case FIELD_FIXED_STRING: {
        if (f->size <= 4) break;
        u32 len = load<u32>(value);
        u32 room = (u32)f->size - 5;
        put_quoted(sb, String{(const char *)value + 4, len < room ? len : room}, f);
        break;
    }
    case FIELD_ENUM: {
        i32 v = load<i32>(value);
        const EnumDesc *e = f->enum_desc;
        for (u32 i = 0; e && i < e->count; i++) {
            if (e->entries[i].value == v && e->entries[i].name) {
                put(sb, e->entries[i].name);
                return;
            }
        }
        put_i64(sb, v);
        break;
    }
    case FIELD_ASSET_REF: {
        const u8 *ref = (const u8 *)value; // may sit at 4-byte alignment
        u32 type_size, typehash;
        memcpy(&type_size, ref + offsetof(BlobAssetRef, type_size), 4);
        memcpy(&typehash, ref + offsetof(BlobAssetRef, typehash), 4);
        put_quoted(sb, blob_string_view((const StringBlob *)(ref + offsetof(BlobAssetRef, path))), f);
        sb_append_char(sb, ' ');
        if (f->type) {
            put(sb, f->type->name);
        } else if (type_size == 1) {
            put(sb, "u8");
        } else {
            sb_append_u64(sb, type_size);
            sb_append_char(sb, ' ');
            sb_append_u64(sb, typehash);
        }
        break;
    }
    default:
        break;
    }
}

// A pointer field is followed only when it is an embedded sub-asset (an offset inside a
// blob); a native pointer has no text form.
static const u8 *sub_asset_of(const FieldDesc *f, const u8 *value)
{
    const TypeDesc *t = f->type;
    if (!t || !t->field_count || t->fields[0].kind != FIELD_BLOB_HEADER) return nullptr;
    i32 off = load<i32>(value);
    return off ? value + off : nullptr;
}

// Whether write_field writes a line for the field: empty asset references, absent sub-assets
// and unions without an alternative (alt) are left out.
static bool field_is_written(const FieldDesc *f, const u8 *value, u32 depth, const UnionAlt *alt)
{
    if (kind_is_never_matched(f->kind) || f->not_in_text || depth > JXTEXT_MAX_DEPTH) return false;
    if (f->kind == FIELD_ASSET_REF) return load<u32>(value + offsetof(BlobAssetRef, path.len)) != 0;
    if (f->kind == FIELD_STRUCT && f->is_pointer) return sub_asset_of(f, value) != nullptr;
    if (f->kind == FIELD_UNION) return alt != nullptr;
    return true;
}

static void write_field(StringBuilder *sb, const FieldDesc *f, const u8 *value, u32 depth,
                        const UnionAlt *alt);

// element: the record is an array element. One whose every field is left out still needs a
// line, or the reader would give its place to the next element: the bare key of an asset
// reference, which reads back as the empty reference.
static void write_struct(StringBuilder *sb, const TypeDesc *type, const u8 *rec, u32 depth,
                         bool element)
{
    bool written = false;
    for (u32 i = 0; i < type->field_count; i++) {
        const FieldDesc *f = &type->fields[i];
        const UnionAlt *alt = f->kind == FIELD_UNION ? union_alt_of(type, f, rec) : nullptr;
        written |= field_is_written(f, rec + f->offset, depth, alt);
        write_field(sb, f, rec + f->offset, depth, alt);
    }
    for (u32 i = 0; element && !written && depth <= JXTEXT_MAX_DEPTH && i < type->field_count; i++) {
        const FieldDesc *f = &type->fields[i];
        if (f->kind != FIELD_ASSET_REF || f->not_in_text) continue;
        put_indent(sb, depth);
        put(sb, f->name);
        sb_append_char(sb, '\n');
        return;
    }
}

static void write_blob_array(StringBuilder *sb, const FieldDesc *f, const u8 *value, u32 depth)
{
    const BlobPtr *bp = (const BlobPtr *)value;
    JX_ASSERTF(bp->size == 0 || (bp->type_size && bp->size % bp->type_size == 0),
               "assert triggered: BlobPtr size not aligned to type_size. Total %, Type Size %, "
               "Remained %",
               bp->size, bp->type_size, bp->type_size ? bp->size % bp->type_size : bp->size);
    u32 count = bp->size ? bp->size / bp->type_size : 0;
    sb_append_char(sb, ' ');
    sb_append_u64(sb, count);
    if (count == 0) {
        sb_append_char(sb, '\n');
        return;
    }
    const u8 *data = value + bp->offset;
    u32 kind = field_elem_kind(f);
    if (kind == FIELD_ASSET_REF) {
        FieldDesc ef = element_field(f, FIELD_ASSET_REF, bp->type_size);
        sb_append_char(sb, '\n');
        for (u32 i = 0; i < count; i++) {
            if (i) sb_append_char(sb, '\n');
            put_indent(sb, depth + 1);
            jxtext_write_value(sb, &ef, data + (u64)i * bp->type_size);
            sb_append_char(sb, '\n');
        }
    } else if (kind != FIELD_STRING && f->type->field_count > 0) {
        sb_append_char(sb, '\n');
        for (u32 i = 0; i < count; i++) {
            if (i) sb_append_char(sb, '\n');
            write_struct(sb, f->type, data + (u64)i * bp->type_size, depth + 1, true);
        }
    } else {
        FieldDesc ef = element_field(f, kind, bp->type_size);
        for (u32 i = 0; i < count; i++) {
            sb_append_char(sb, ' ');
            jxtext_write_value(sb, &ef, data + (u64)i * bp->type_size);
        }
        sb_append_char(sb, '\n');
    }
}

static void write_fixed_array(StringBuilder *sb, const FieldDesc *f, const u8 *value, u32 depth)
{
    const TypeDesc *elem = f->type;
    u64 count = f->array_len;
    if (f->elem_offset) {
        u32 stored = load<u32>(value);
        if (stored < count) count = stored;
    }
    sb_append_char(sb, ' ');
    sb_append_u64(sb, count);
    const u8 *base = value + f->elem_offset;
    u32 kind = field_elem_kind(f);
    if (elem->field_count > 0 && kind != FIELD_STRING) {
        sb_append_char(sb, '\n');
        for (u64 i = 0; i < count; i++) {
            if (i) sb_append_char(sb, '\n');
            write_struct(sb, elem, base + i * elem->size, depth + 1, true);
        }
        return;
    }
    FieldDesc ef = element_field(f, kind, elem->size);
    for (u64 i = 0; i < count; i++) {
        sb_append_char(sb, ' ');
        jxtext_write_value(sb, &ef, base + i * elem->size);
    }
    sb_append_char(sb, '\n');
}

static void write_field(StringBuilder *sb, const FieldDesc *f, const u8 *value, u32 depth,
                        const UnionAlt *alt)
{
    if (!field_is_written(f, value, depth, alt)) {
        if (depth > JXTEXT_MAX_DEPTH && !kind_is_never_matched(f->kind) && !f->not_in_text)
            JX_LOG_WARN("lib", "jxtext: records nested deeper than % levels; field '%' is left out",
                        JXTEXT_MAX_DEPTH, f->name);
        return;
    }
    if (f->kind == FIELD_UNION) {
        FieldDesc af = union_alt_field(f, alt);
        put_indent(sb, depth);
        put(sb, alt->name);
        if (af.kind == FIELD_STRUCT && af.type) {
            sb_append_char(sb, '\n');
            write_struct(sb, af.type, value, depth + 1, false);
            return;
        }
        sb_append_char(sb, ' ');
        jxtext_write_value(sb, &af, value);
        sb_append_char(sb, '\n');
        return;
    }

    put_indent(sb, depth);
    put(sb, f->name);
    if (f->kind == FIELD_STRUCT && f->type) {
        sb_append_char(sb, '\n');
        write_struct(sb, f->type, f->is_pointer ? sub_asset_of(f, value) : value, depth + 1, false);
    } else if (f->kind == FIELD_BLOB_ARRAY && (f->type || field_elem_kind(f) == FIELD_ASSET_REF)) {
        write_blob_array(sb, f, value, depth);
    } else if (f->kind == FIELD_FIXED_ARRAY && f->type) {
        write_fixed_array(sb, f, value, depth);
    } else {
        sb_append_char(sb, ' ');
        jxtext_write_value(sb, f, value);
        sb_append_char(sb, '\n');
    }
}

void jxtext_write_fields(StringBuilder *sb, const FieldDesc *f, const void *value, u32 depth,
                         i32 tag)
{
    const UnionAlt *alt = f->kind == FIELD_UNION ? union_alt_for_tag(f->union_desc, tag) : nullptr;
    write_field(sb, f, (const u8 *)value, depth, alt);
}

void jxtext_write(StringBuilder *sb, const TypeDesc *type, const void *record, u32 version)
{
    put(sb, "type ");
    put(sb, type->name);
    put(sb, "\nversion ");
    sb_append_u64(sb, version);
    put(sb, "\n---\n");
    write_struct(sb, type, (const u8 *)record, 0, false);
}

// ---------------------------------------------------------------------------------------
// Cooking

void *jxtext_to_blob(String text, const TypeDesc *type, u32 *blob_size, Allocator *allocator)
{
    if (blob_size) *blob_size = 0;
    JX_ASSERTF(type->align <= BLOB_BLOCK_ALIGN,
               "assert triggered: blob builder: alignment % exceeds the block alignment %",
               type->align, BLOB_BLOCK_ALIGN);
    JX_ASSERTF(type_is_blob(type),
               "assert triggered: jxtext_to_blob: type '%' does not begin with a BlobAssetHeader",
               type->name);
    const FieldDesc *native = type_find_native_string(type);
    JX_ASSERTF(!native,
               "assert triggered: jxtext_to_blob: blob type '%' holds the char pointer '%' — a "
               "string inside a blob is a StringBlob",
               type->name, native ? native->name : "");
    // Scratch from the other arena than the result's, so the blocks can go back right after.
    BlobBuilder b;
    blob_builder_begin(&b, scratch_arena(allocator));
    u32 align = type->align ? type->align : 1;
    if (!blob_builder_fits(&b, type->size, align, 0)) {
        JX_LOG_ERROR("lib", "jxtext: a '%' record needs %; the scratch memory cannot hold it",
                     type->name, fmt_bytes(type->size));
        blob_builder_end(&b);
        return nullptr;
    }
    BlobAlloc root = blob_builder_alloc(&b, type->size, align);
    if (!jxtext_parse(text, type, root.ptr, nullptr, &b)) {
        blob_builder_end(&b);
        return nullptr;
    }
    void *blob = blob_builder_finish(&b, (BlobAssetHeader *)root.ptr, type->name, allocator,
                                     blob_size);
    blob_builder_end(&b);
    return blob;
}
