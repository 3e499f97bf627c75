// string_builder.h: appending text into a growable buffer from an Allocator, or into a fixed
// buffer owned by the caller.
// The text is always NUL-terminated once the buffer exists (len < capacity). Appends to a fixed
// builder keep what fits and return -1 when they had to cut; a growable builder grows by
// doubling (from 64) and returns 0. When the allocator cannot grow the buffer, a growable
// builder behaves like a full fixed one: it keeps what fits and returns -1.
// No call here takes scratch memory, so a builder is safe on any thread and inside the logger.
#pragma once

#include "lib/base.h"

struct Allocator;

struct StringBuilder {
    char *data;
    u64 capacity;
    u64 len;
    Allocator *allocator; // null: a fixed buffer owned by the caller
};

// A growable builder; a capacity above 0 allocates it at once. No allocator is a fatal assert.
void sb_create(StringBuilder *sb, u64 initial_capacity, Allocator *allocator);
// A fixed builder over the caller's buffer (capacity 0 takes nothing).
void sb_init(StringBuilder *sb, char *buffer, u64 capacity);
// Grows a growable builder so its capacity is at least needed; 0 when it could not.
u32 sb_reserve(StringBuilder *sb, u64 needed);
// 0, or -1 when not everything fitted. Null bytes append nothing.
i32 sb_append(StringBuilder *sb, const char *bytes, u32 n);
i32 sb_append_cstr(StringBuilder *sb, const char *s);
// A NUL appends nothing; a full fixed builder returns -1 and appends nothing.
i32 sb_append_char(StringBuilder *sb, char c);
i32 sb_append_space(StringBuilder *sb);
i32 sb_append_u32(StringBuilder *sb, u32 v);
i32 sb_append_u64(StringBuilder *sb, u64 v);
// At most decimals decimals, trailing zeros and a bare point dropped, "-" for values below 0.
i32 sb_append_f64(StringBuilder *sb, f64 v, u32 decimals);
inline char *sb_data(StringBuilder *sb) { return sb->data; }
inline u64 sb_len(StringBuilder *sb) { return sb->len; }
