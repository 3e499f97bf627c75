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

// Symbol lookup: per-slot tables for small scales, a bucketed binary search for large ones.
// A slot entry holds the symbol's frequency (low 16 bits) and the slot's distance from the
// symbol's first slot (high 16 bits): the whole state update from one load.
struct RansTable {
    u32 scale;
    RansSymbol *list;
    u32 list_count;
    u32 *slot_entry; // M entries (scales 12 and 13)
    u16 *slot_value; // M entries: the decoded value of each slot
    u8 *slot_symbol; // instead for up to 256 symbols: M list positions, then NARROW_MAX
                     // entries (frequency | start << 16), then NARROW_MAX values
    u16 *bucket;     // 4,097 entries (scales 14 to 20)
};

// A byte per slot keeps eight streams' tables inside the first-level cache.
static const u32 NARROW_MAX = 256;

static u16 unzigzag(u32 z) { return (u16)((z >> 1) ^ (0u - (z & 1))); }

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
    u64 lookup = scale <= SMALL_TABLE_MAX_SCALE ? (u64)m * (sizeof(u32) + sizeof(u16)) + 16
                                                : ((1u << BUCKET_BITS) + 1) * 2;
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

    if (scale <= SMALL_TABLE_MAX_SCALE && t->list_count <= NARROW_MAX) {
        t->slot_symbol = (u8 *)arena_alloc(scratch, (u64)m + NARROW_MAX * (sizeof(u32) + sizeof(u16)), 16, 0);
        u32 *entry = (u32 *)(t->slot_symbol + m);
        u16 *value = (u16 *)(entry + NARROW_MAX);
        for (u32 i = 0; i < t->list_count; ++i) {
            const RansSymbol &s = t->list[i];
            entry[i] = s.freq | s.start << 16;
            value[i] = unzigzag(s.symbol);
            memset(t->slot_symbol + s.start, (int)i, s.freq);
        }
    } else if (scale <= SMALL_TABLE_MAX_SCALE) {
        // The values right after the entries: one base pointer reaches both.
        t->slot_entry = (u32 *)arena_alloc(scratch, (u64)m * (sizeof(u32) + sizeof(u16)), 16, 0);
        t->slot_value = (u16 *)(t->slot_entry + m);
        for (u32 i = 0; i < t->list_count; ++i) {
            const RansSymbol &s = t->list[i];
            u16 value = unzigzag(s.symbol);
            for (u32 k = 0; k < s.freq; ++k) {
                t->slot_entry[s.start + k] = s.freq | k << 16;
                t->slot_value[s.start + k] = value;
            }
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
    u32 k = slot >> (t->scale - BUCKET_BITS);
    u32 lo = t->bucket[k], hi = t->bucket[k + 1];
    while (lo < hi) {
        u32 mid = (lo + hi) / 2;
        if (t->list[mid].start + t->list[mid].freq > slot) hi = mid;
        else lo = mid + 1;
    }
    return &t->list[lo];
}

// One stream being decoded: its table, state, read position and what is left to write.
struct RansLane {
    RansTable t;
    const u8 *payload;
    u32 x, rp, low, remaining;
    u16 *out;
};

// Header, table and initial state; false for a malformed stream.
static bool lane_begin(const u8 *stream, u32 length, u16 *out, u32 count, Arena *scratch, RansLane *l)
{
    Reader r = {stream, length, 0};
    *l = {};
    if (!parse_table(&r, scratch, &l->t)) return false;

    u64 p;
    if (!read_varint(&r, &p) || p < 1 || p > length - r.pos) return false;
    const u8 *payload = stream + r.pos;
    u32 last = payload[p - 1];
    u32 state_bytes = (last >> 6) + 1;
    if (p < state_bytes) return false;
    u32 value = last & 0x3F;
    for (u32 i = 2; i <= state_bytes; ++i) value = value << 8 | payload[p - i];

    const u32 m = 1u << l->t.scale;
    u64 x64 = (u64)value + 4 * m;
    if (x64 >= 1024ull * m) return false;
    l->payload = payload;
    l->x = (u32)x64;
    l->rp = (u32)p - state_bytes;
    l->low = 4 * m;
    l->remaining = count;
    l->out = out;
    return true;
}

// A stream with a bucketed table, step by step; renormalisation stops where the payload does.
static void lane_finish(RansLane *l)
{
    const RansTable &t = l->t;
    const u32 mask = (1u << t.scale) - 1;
    u32 x = l->x, rp = l->rp;
    for (u32 i = 0; i < l->remaining; ++i) {
        while (x < l->low && rp > 0) x = x << 8 | l->payload[--rp];
        u32 slot = x & mask;
        const RansSymbol *s = lookup(&t, slot);
        x = s->freq * (x >> t.scale) + slot - s->start;
        l->out[i] = unzigzag(s->symbol);
    }
    l->x = x;
    l->rp = rp;
    l->out += l->remaining;
    l->remaining = 0;
}

// K independent streams of scale S in step: one stream's state update waits on its last, so
// interleaving several keeps the processor busy.
template <u32 K, u32 S, bool NARROW> static void lanes_run(RansLane *const *lanes, u32 steps)
{
    const u32 m = 1u << S, low = 4 * m;
    u32 x[K];
    const u8 *end[K]; // one past the next payload byte to read
    const u8 *begin[K];
    const u8 *table[K];
    u16 *out[K];
    for (u32 k = 0; k < K; k++) {
        const RansLane *l = lanes[k];
        x[k] = l->x, end[k] = l->payload + l->rp, begin[k] = l->payload, out[k] = l->out;
        table[k] = NARROW ? l->t.slot_symbol : (const u8 *)l->t.slot_entry;
    }
    for (u32 i = 0; i < steps; i++) {
#pragma GCC unroll 8
        for (u32 k = 0; k < K; k++) {
            // Renormalisation stops where the payload does. While bytes last, a state leaves
            // each step at or above 4, so two bytes bring it back above 4M (scales up to 16).
            u32 s = x[k];
            if (s < low && end[k] != begin[k]) {
                s = s << 8 | *--end[k];
                if (s < low && end[k] != begin[k]) s = s << 8 | *--end[k];
            }
            u32 slot = s & (m - 1);
            if (NARROW) {
                u32 y = table[k][slot];
                u32 e = ((const u32 *)(table[k] + m))[y];
                out[k][i] = ((const u16 *)(table[k] + m + 4 * NARROW_MAX))[y];
                x[k] = (e & 0xFFFF) * (s >> S) + slot - (e >> 16);
            } else {
                u32 e = ((const u32 *)table[k])[slot];
                out[k][i] = ((const u16 *)(table[k] + 4 * m))[slot];
                x[k] = (e & 0xFFFF) * (s >> S) + (e >> 16);
            }
        }
    }
    for (u32 k = 0; k < K; k++) {
        RansLane *l = lanes[k];
        l->x = x[k], l->rp = (u32)(end[k] - l->payload), l->out += steps, l->remaining -= steps;
    }
}

template <u32 S, bool NARROW> static void lanes_run_any(RansLane *const *lanes, u32 n, u32 steps)
{
    switch (n) {
    case 8: lanes_run<8, S, NARROW>(lanes, steps); break;
    case 7: lanes_run<7, S, NARROW>(lanes, steps); break;
    case 6: lanes_run<6, S, NARROW>(lanes, steps); break;
    case 5: lanes_run<5, S, NARROW>(lanes, steps); break;
    case 4: lanes_run<4, S, NARROW>(lanes, steps); break;
    case 3: lanes_run<3, S, NARROW>(lanes, steps); break;
    case 2: lanes_run<2, S, NARROW>(lanes, steps); break;
    default: lanes_run<1, S, NARROW>(lanes, steps); break;
    }
}

// Nine streams at most per submesh; eight in step is what the registers and caches bear.
static const u32 INTERLEAVE = 8;

// Decodes the small-table lanes of one scale up to eight at a time.
static void lanes_decode(RansLane *lanes, u32 count, u32 scale, bool narrow)
{
    RansLane *active[INTERLEAVE];
    u32 n = 0, next = 0;
    for (;;) {
        while (n < INTERLEAVE && next < count) {
            RansLane *l = &lanes[next++];
            if (l->remaining && l->t.scale == scale && !!l->t.slot_symbol == narrow) active[n++] = l;
        }
        if (n == 0) return;
        u32 steps = 0xFFFFFFFFu;
        for (u32 k = 0; k < n; k++) steps = active[k]->remaining < steps ? active[k]->remaining : steps;
        if (scale == 12) narrow ? lanes_run_any<12, true>(active, n, steps) : lanes_run_any<12, false>(active, n, steps);
        else narrow ? lanes_run_any<13, true>(active, n, steps) : lanes_run_any<13, false>(active, n, steps);
        u32 kept = 0;
        for (u32 k = 0; k < n; k++)
            if (active[k]->remaining) active[kept++] = active[k];
        n = kept;
    }
}

void rans_decode_u16_many(RansJob *jobs, u32 count, Allocator *caller)
{
    TempScope scope = temp_scope_begin(scratch_arena(caller));
    RansLane *lanes = (RansLane *)arena_alloc(scope.arena, (u64)count * sizeof(RansLane) + 16, 16, 0);
    u32 small = 0;
    for (u32 j = 0; j < count; j++) {
        RansJob *job = &jobs[j];
        job->ok = 1;
        if (job->count == 0) continue;
        RansLane *l = &lanes[small];
        if (!job->stream || !lane_begin(job->stream, job->length, job->out, job->count, scope.arena, l)) {
            job->ok = 0;
            memset(job->out, 0, (u64)job->count * sizeof(u16));
        } else if (l->t.list_count == 1) {
            // One symbol owns every slot: the state never changes and no byte is read.
            u16 value = unzigzag(l->t.list[0].symbol);
            for (u32 i = 0; i < job->count; i++) job->out[i] = value;
        } else if (l->t.slot_entry || l->t.slot_symbol) {
            small++;
        } else {
            lane_finish(l);
        }
    }
    for (u32 scale = SCALE_MIN; scale <= SMALL_TABLE_MAX_SCALE; scale++)
        for (bool narrow : {true, false}) lanes_decode(lanes, small, scale, narrow);
    temp_scope_end(scope);
}

u32 rans_decode_u16(const u8 *stream, u32 length, u16 *out, u32 count, Allocator *caller)
{
    RansJob job = {stream, length, out, count, 0};
    rans_decode_u16_many(&job, 1, caller);
    return job.ok;
}
