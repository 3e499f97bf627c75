// jxtext.h: the human-readable text form (.jxt) of any reflected record, its reader, its
// writer, and cooking a document into a blob.
//
//     type QvProgressSaveV2
//     version 2
//     ---
//     shifts 1
//       attempts 3
//       best_score 812
//     variable_shifts 0
//
// Header lines up to "---" (only "version" is read), then one field per line: the field's
// name and its value tokens; nested records follow indented under their field name. Keys must
// come in declaration order; fields may be left out (they read as 0). Strings are quoted with
// '"' or '`' and have no escapes. Lines end at LF (a CR before it is dropped).
//
// Reading is driven by the type's reflection. Without a BlobBuilder, strings and BlobPtr
// arrays are not stored; with one, they and embedded sub-assets are allocated in the blob.
// A key the type does not know ends its record; at the top level reading stops there (a WARN
// names the key and line, unless the caller asked for a report: it judges the document and
// tells it once) and the parse still succeeds. Fields out of declaration order,
// counts larger than the document can hold, nesting deeper than JXTEXT_MAX_DEPTH, a union
// alternative that contradicts its tag and, when cooking, a blob larger than the scratch
// arena can build fail the parse with an ERROR line. jxtext_parse_report also says whether
// reading stopped early, an array held fewer elements than its count, a value line held more
// or less than one whole value, or a record lacked a field the writer writes, for readers
// that must not take a damaged document (the reading itself stays lenient). A union's alternative sets its tag when
// the document did not give the tag. Nothing here reads outside the given text, and reading
// time is linear in it.
//
// The writer produces text that reads back to the same bits: floats in a round-trip form,
// infinities as 1e999 / -1e999; NaN (WARN) is written as 0; CR and LF inside strings (WARN)
// are written as spaces; a string holding both quote characters cannot be written so that it
// reads back whole (WARN). An array element ends early when only fields the writer leaves out
// when empty (asset references, sub-assets, unions) remain, and an element with nothing else
// to write gets the bare key of an asset reference, so what is written reads back. The one
// exception: an element whose only text fields are sub-assets, all absent, has no text of its
// own, and on reading the elements after it move up one place.
#pragma once

#include "lib/base.h"
#include "lib/blob_asset.h"
#include "lib/reflect.h"
#include "lib/string.h"

struct Allocator;
struct StringBuilder;

// Records nested deeper than this fail the parse and are left out by the writer; it is the
// depth blob_validate accepts, so whatever cooks also loads.
constexpr u32 JXTEXT_MAX_DEPTH = BLOB_MAX_DEPTH;

// The document text and the next line to read. problem and problem_line say why and where
// reading stopped early: a failure, or (not a failure) a key no record of the document knows.
struct JxtextCursor {
    const char *text;
    u32 len;
    u32 pos;
    u32 line;         // number of the last line read, from 1
    const char *problem; // constant text; null while nothing stopped the read
    u32 problem_line;
    u32 short_array_line; // key line of the first struct array with fewer elements than its count
    u32 loose_value_line;   // first field line that is not its key and one whole value
    u32 missing_field_line; // where the first record lacking a field the writer writes ended
    u32 caller_tells;       // the reader that asked for a report tells what stopped the read
};

// One struct being read: its type, the index of the next field to match and its encloser.
struct JxtextReadContext {
    const JxtextReadContext *enclosing;
    const TypeDesc *type;
    u32 next_field;
    u32 depth;
};

// The value tokens of one line.
struct JxtextTokens {
    const char *text;
    u32 len;
    u32 pos;
};

// Reads a whole document into instance (cleared first, type->size bytes). version (may be
// null) receives the header's version, 0 when there is none. 1 on success, 0 on failure (the
// instance is left cleared). With a builder, instance must lie in the blob being built.
u32 jxtext_parse(String text, const TypeDesc *type, void *instance, u32 *version,
                 BlobBuilder *builder);

// What a successful parse left out. A struct element that took no line counts as missing, so
// does every element after it.
struct JxtextReadReport {
    u32 unknown_key_line; // where reading stopped at a key no record knows; 0: every line was read
    u32 short_array_line; // key line of the first struct array short of its count; 0: none
    // The first field line that is not its key followed by exactly the value its kind takes,
    // each token whole ("12x", "1 26", a count with text after it); 0: none.
    u32 loose_value_line;
    // The line where the first record that lacks a field the writer always writes ended (every
    // field but empty asset references, sub-assets and unions); 0: none.
    u32 missing_field_line;
};
// jxtext_parse that also fills report (may be null; zeroed first).
u32 jxtext_parse_report(String text, const TypeDesc *type, void *instance, u32 *version,
                        BlobBuilder *builder, JxtextReadReport *report);

// Reads field lines into one struct (cleared first) until a key does not belong to it, or,
// with single set, right after its last declared field; leaves the cursor on the first line
// it did not take. Sets *error on a failure that fails the whole parse.
void jxtext_read_fields(JxtextCursor *cursor, const TypeDesc *type, void *record,
                        const JxtextReadContext *enclosing, BlobBuilder *builder, u32 single,
                        u32 *error);

// Converts the value tokens of one field whose value sits on its own line (numbers, bools,
// vectors, strings, fixed strings, enums, asset references). Other kinds are left as they are.
void jxtext_read_value(JxtextTokens *tokens, const FieldDesc *field, void *value,
                       BlobBuilder *builder);

// Writes a whole document: the header with type name and version, then every field.
void jxtext_write(StringBuilder *sb, const TypeDesc *type, const void *record, u32 version);
// Writes one field (and what it holds) at the given nesting depth. For a union, tag is the value
// of its tag field: the alternative with that tag value is written, none for an unknown tag.
void jxtext_write_fields(StringBuilder *sb, const FieldDesc *field, const void *value, u32 depth,
                         i32 tag);
// Writes the value text of one field of a single-line kind.
void jxtext_write_value(StringBuilder *sb, const FieldDesc *field, const void *value);

// Cooks a document into a finished blob from allocator; type must begin with its
// BlobAssetHeader. Null when the document does not parse (nothing is kept then).
void *jxtext_to_blob(String text, const TypeDesc *type, u32 *blob_size, Allocator *allocator);
