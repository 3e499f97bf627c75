#include "lib/rans.h"

#include "lib/memory.h"
#include "lib/thread_context.h"
#include "os/os_log.h"

#include <string.h>

static const u32 SCALE_MIN = 12;
static const u32 SCALE_MAX = 20;
static const u32 SYMBOLS_MAX = 65536;
static const u32 VARINT_MAX_BYTES = 5;
static const u32 BUCKET_BITS = 12; // bucket index of 4,096 entries above the small-table sizes
static const u32 SMALL_TABLE_MAX_SCALE = 13;

struct Reader {
    const u8 *p;
    u32 len;
    u32 pos;
};

static bool read_u8(Reader *r, u32 *v)
{
    if (r->pos >= r->len) return false;
    *v = r->p[r->pos++];
    return true;
}

static bool read_varint(Reader *r, u64 *v)
{
    u64 value = 0;
    for (u32 i = 0; i < VARINT_MAX_BYTES; ++i) {
        u32 b;
        if (!read_u8(r, &b)) return false;
        value |= (u64)(b & 0x7F) << (7 * i);
        if (!(b & 0x80)) {
            *v = value;
            return true;
        }
    }
    return false;
}

// A symbol with a non-zero frequency: its slots are [start, start + freq).
struct RansSymbol {
    u32 start;
    u32 freq;
    u32 symbol;
};

// Symbol lookup: a slot table for small scales, a bucketed binary search for large ones.
struct RansTable {
    u32 scale;
    RansSymbol *list;
    u32 list_count;
    u16 *slot_to_list; // M entries (scales 12 and 13)
    u16 *bucket;       // 4,097 entries (scales 14 to 20)
};

static bool parse_table(Reader *r, Arena *scratch, RansTable *t)
{
    u32 scale;
    if (!read_u8(r, &scale) || scale < SCALE_MIN || scale > SCALE_MAX) return false;
    u64 n;
    if (!read_varint(r, &n) || n < 1 || n > SYMBOLS_MAX) return false;
    u32 m = 1u << scale;

    // At most M symbols can have a non-zero frequency. The stream decides how much scratch
    // memory the tables take; a thread whose scratch arena cannot hold them (the small
    // fallback arena of threads outside the lane team) fails instead of stopping the process.
    u32 cap = n < m ? (u32)n : m;
    u64 lookup = scale <= SMALL_TABLE_MAX_SCALE ? (u64)m * sizeof(u16) : ((1u << BUCKET_BITS) + 1) * 2;
    u64 needed = (u64)cap * sizeof(RansSymbol) + lookup + 32;
    u64 left = scratch->reserved - scratch->position;
    if (needed > left) {
        JX_LOG_ERROR("lib", "rans_decode_u16: the stream's tables need % of scratch memory, % left",
                     fmt_bytes(needed), fmt_bytes(left));
        return false;
    }
    t->scale = scale;
    t->list = (RansSymbol *)arena_alloc(scratch, (u64)cap * sizeof(RansSymbol), 16, 0);
    t->list_count = 0;
    u64 sum = 0;
    for (u64 sym = 0; sym < n;) {
        u32 b;
        if (!read_u8(r, &b)) return false;
        if ((b & 3) == 3) {
            u32 run = (b >> 2) + 1;
            if (sym + run > n) return false;
            sym += run;
            continue;
        }
        u32 f = b >> 2;
        u32 extra = b & 3, e;
        if (extra >= 1) {
            if (!read_u8(r, &e)) return false;
            f |= e << 6;
        }
        if (extra == 2) {
            if (!read_u8(r, &e)) return false;
            f |= e << 14;
        }
        if (f > m - sum) return false;
        if (f) t->list[t->list_count++] = {(u32)sum, f, (u32)sym};
        sum += f;
        sym++;
    }
    if (sum != m) return false;

    if (scale <= SMALL_TABLE_MAX_SCALE) {
        t->slot_to_list = (u16 *)arena_alloc(scratch, (u64)m * sizeof(u16), 16, 0);
        for (u32 i = 0; i < t->list_count; ++i) {
            const RansSymbol &s = t->list[i];
            for (u32 k = 0; k < s.freq; ++k) t->slot_to_list[s.start + k] = (u16)i;
        }
    } else {
        // Entry k: the first listed symbol whose range ends past k's first slot.
        u32 shift = scale - BUCKET_BITS;
        u32 buckets = 1u << BUCKET_BITS;
        t->bucket = (u16 *)arena_alloc(scratch, (u64)(buckets + 1) * sizeof(u16), 16, 0);
        u32 i = 0;
        for (u32 k = 0; k < buckets; ++k) {
            while (t->list[i].start + t->list[i].freq <= (k << shift)) i++;
            t->bucket[k] = (u16)i;
        }
        t->bucket[buckets] = (u16)(t->list_count - 1);
    }
    return true;
}

static const RansSymbol *lookup(const RansTable *t, u32 slot)
{
    if (t->slot_to_list) return &t->list[t->slot_to_list[slot]];
    u32 k = slot >> (t->scale - BUCKET_BITS);
    u32 lo = t->bucket[k], hi = t->bucket[k + 1];
    while (lo < hi) {
        u32 mid = (lo + hi) / 2;
        if (t->list[mid].start + t->list[mid].freq > slot) hi = mid;
        else lo = mid + 1;
    }
    return &t->list[lo];
}

static bool decode(const u8 *stream, u32 length, u16 *out, u32 count, Arena *scratch)
{
    Reader r = {stream, length, 0};
    RansTable t = {};
    if (!parse_table(&r, scratch, &t)) return false;

    u64 p;
    if (!read_varint(&r, &p) || p < 1 || p > length - r.pos) return false;
    const u8 *payload = stream + r.pos;
    u32 last = payload[p - 1];
    u32 state_bytes = (last >> 6) + 1;
    if (p < state_bytes) return false;
    u32 value = last & 0x3F;
    for (u32 i = 2; i <= state_bytes; ++i) value = value << 8 | payload[p - i];

    const u32 m = 1u << t.scale;
    const u32 low = 4 * m;
    u64 x64 = (u64)value + low;
    if (x64 >= 1024ull * m) return false;
    u32 x = (u32)x64;
    u32 rp = (u32)p - state_bytes;

    for (u32 i = 0; i < count; ++i) {
        while (x < low && rp > 0) x = x << 8 | payload[--rp];
        u32 slot = x & (m - 1);
        const RansSymbol *s = lookup(&t, slot);
        x = s->freq * (x >> t.scale) + slot - s->start;
        u32 z = s->symbol;
        out[i] = (u16)((z >> 1) ^ (0u - (z & 1)));
    }
    return true;
}

u32 rans_decode_u16(const u8 *stream, u32 length, u16 *out, u32 count, Allocator *caller)
{
    if (count == 0) return 1;
    bool ok = false;
    if (stream) {
        TempScope scope = temp_scope_begin(scratch_arena(caller));
        ok = decode(stream, length, out, count, scope.arena);
        temp_scope_end(scope);
    }
    if (!ok) memset(out, 0, (u64)count * sizeof(u16));
    return ok ? 1 : 0;
}
