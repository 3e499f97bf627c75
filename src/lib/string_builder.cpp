#include "lib/string_builder.h"

#include "lib/fmt.h"
#include "lib/memory.h"
#include "os/os_log.h"

#include <string.h>

static const u64 SB_FIRST_CAPACITY = 64;

// Doubles (from 64) until needed fits. Returns 0 when the allocator could not grow the buffer
// or the capacity cannot double that far; the builder is then left as it was.
static u32 sb_grow(StringBuilder *sb, u64 needed)
{
    u64 cap = sb->capacity ? sb->capacity * 2 : SB_FIRST_CAPACITY;
    while (cap < needed) {
        if (cap > UINT64_MAX / 2) return 0;
        cap *= 2;
    }
    Allocator *a = sb->allocator;
    char *p = (char *)a->realloc(a->user, sb->data, cap, 1);
    if (!p) return 0;
    if (!sb->data) p[0] = 0;
    sb->data = p;
    sb->capacity = cap;
    return 1;
}

void sb_create(StringBuilder *sb, u64 initial_capacity, Allocator *allocator)
{
    JX_ASSERTF(allocator, "assert triggered: sb_create needs an allocator; for a fixed caller-owned buffer use "
                          "sb_init(&sb, buf, cap) instead");
    sb->data = nullptr;
    sb->capacity = 0;
    sb->len = 0;
    sb->allocator = allocator;
    if (initial_capacity) {
        char *p = (char *)allocator->alloc(allocator->user, initial_capacity, 16, 1);
        if (!p) return;
        p[0] = 0;
        sb->data = p;
        sb->capacity = initial_capacity;
    }
}

void sb_init(StringBuilder *sb, char *buffer, u64 capacity)
{
    sb->data = buffer;
    sb->capacity = buffer ? capacity : 0;
    sb->len = 0;
    sb->allocator = nullptr;
    if (sb->capacity) buffer[0] = 0;
}

u32 sb_reserve(StringBuilder *sb, u64 needed)
{
    if (sb->capacity >= needed) return 1;
    if (!sb->allocator) return 0;
    return sb_grow(sb, needed);
}

i32 sb_append(StringBuilder *sb, const char *bytes, u32 n)
{
    if (!bytes) return 0;
    if (sb->len + n + 1 > sb->capacity && !(sb->allocator && sb_reserve(sb, sb->len + n + 1))) {
        // Keep what still fits; a builder with no room at all is left untouched.
        if (sb->capacity == 0 || sb->len >= sb->capacity) return n ? -1 : 0;
        u64 fit = sb->capacity - sb->len - 1;
        memcpy(sb->data + sb->len, bytes, fit);
        sb->len = sb->capacity - 1;
        sb->data[sb->len] = 0;
        return -1;
    }
    memcpy(sb->data + sb->len, bytes, n);
    sb->len += n;
    sb->data[sb->len] = 0;
    return 0;
}

i32 sb_append_cstr(StringBuilder *sb, const char *s)
{
    return s ? sb_append(sb, s, (u32)strlen(s)) : 0;
}

i32 sb_append_char(StringBuilder *sb, char c)
{
    if (c == 0) return 0;
    if (sb->len + 2 > sb->capacity && !(sb->allocator && sb_reserve(sb, sb->len + 2))) return -1;
    sb->data[sb->len++] = c;
    sb->data[sb->len] = 0;
    return 0;
}

i32 sb_append_space(StringBuilder *sb)
{
    return sb_append_char(sb, ' ');
}

// Rendered on the stack: this runs inside the logger and assertion paths, where scratch
// memory may be the very arena that ran out.
i32 sb_append_u64(StringBuilder *sb, u64 v)
{
    char tmp[24];
    u32 n = 0;
    do {
        tmp[sizeof tmp - 1 - n++] = (char)('0' + v % 10);
        v /= 10;
    } while (v);
    return sb_append(sb, tmp + sizeof tmp - n, n);
}

i32 sb_append_u32(StringBuilder *sb, u32 v)
{
    return sb_append_u64(sb, v);
}

// Formats straight into the free space. A growable builder first takes room for the estimate
// and grows again whenever the text was cut, so nothing is lost without notice.
i32 sb_appendf(StringBuilder *sb, const char *format, const FmtArgs *args)
{
    if (!format) return 0;
    if (sb->allocator) {
        u64 estimate = strlen(format) + 64;
        u32 count = args && args->args ? args->count : 0;
        for (u32 i = 0; i < count; i++) {
            const FmtArg *a = &args->args[i];
            if (a->kind == FMT_CSTR) estimate += a->cstr ? strlen(a->cstr) : 32;
            else if (a->kind == FMT_STRING) estimate += (u32)a->str.len;
            else if (a->kind == FMT_REFLECTED) estimate += 1024;
            else estimate += 32;
        }
        sb_reserve(sb, sb->len + estimate + 1);
    }
    for (;;) {
        if (sb->capacity <= sb->len) {
            if (sb->allocator && sb_reserve(sb, sb->len + 64)) continue;
            return format[0] ? -1 : 0;
        }
        u32 truncated = 0;
        u64 n = fmt_format(sb->data + sb->len, sb->capacity - sb->len, format, args, &truncated);
        if (!truncated) {
            sb->len += n;
            return 0;
        }
        if (!sb->allocator || !sb_reserve(sb, sb->capacity * 2)) {
            sb->len += n;
            return -1;
        }
    }
}
