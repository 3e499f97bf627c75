// The generator's building blocks. Only +, -, *, / and sqrt touch samples, in written order.
#include "synth.h"

#include "lib/memory.h"

#include <math.h>
#include <string.h>

// Builds sound by adding double samples into zeroed SgBuf buffers. An instrument turns seconds
// into frames, gets its channel gains from sg_pan, then multiplies a sine or filtered noise by an
// envelope frame by frame and hands the result to sg_put, which drops what falls outside the
// buffer. Angles are counted in cycles, so phases run from 0 to 1. Instruments that use noise
// advance the caller's SgRng, so the order and length of calls change what later calls draw from
// it.
#define SINE_TABLE 4096u

// sin on [-π, π] by its series: enough terms for double precision.
static constexpr f64 series_sin(f64 x)
{
    f64 term = x, sum = x;
    for (u32 k = 1; k < 30; ++k) {
        term = -term * x * x / (f64)((2 * k) * (2 * k + 1));
        sum += term;
    }
    return sum;
}

// Built by the compiler, so every thread reads a finished table and every tree the same one.
struct SineTable {
    // The extra last entry lets sg_sin read v[i + 1] for the final step without wrapping.
    f64 v[SINE_TABLE + 1];
};

static constexpr SineTable make_sine_table()
{
    SineTable t = {};
    for (u32 i = 0; i <= SINE_TABLE; ++i) {
        f64 x = 2.0 * SG_PI * (f64)i / (f64)SINE_TABLE;
        // Angles past π are folded down a turn, where the series converges quickly: entry 3072 is
        // 3π/2, taken as -π/2, giving -1.
        t.v[i] = series_sin(x > SG_PI ? x - 2.0 * SG_PI : x);
    }
    return t;
}

static constexpr SineTable g_sine = make_sine_table();

// An FNV-1a hash of the name, mixed with salt, so one clip can have several independent streams.
// Zero is replaced by 1 because xorshift would stay at zero forever.
SgRng sg_rng(const char *name, u32 salt)
{
    u32 h = 2166136261u;
    for (const char *p = name; *p; ++p) h = (h ^ (u8)*p) * 16777619u;
    h ^= salt * 2654435761u;
    return SgRng{h ? h : 1u};
}

f64 sg_uniform(SgRng *r)
{
    r->s ^= r->s << 13;
    r->s ^= r->s >> 17;
    r->s ^= r->s << 5;
    // The top 24 bits over 2^24, so the largest result is 16777215/16777216, still below 1.
    return (f64)(r->s >> 8) / 16777216.0;
}

f64 sg_signed(SgRng *r) { return sg_uniform(r) * 2.0 - 1.0; }
f64 sg_range(SgRng *r, f64 lo, f64 hi) { return lo + (hi - lo) * sg_uniform(r); }

f64 sg_sin(f64 cycles)
{
    // floor also wraps negative input: -0.25 becomes 0.75.
    f64 p = cycles - floor(cycles);
    f64 x = p * (f64)SINE_TABLE;
    u32 i = (u32)x;
    // A tiny negative input can round p up to exactly 1; the clamp then reads the last entry with
    // frac 1 instead of running past the table.
    if (i >= SINE_TABLE) i = SINE_TABLE - 1;
    f64 frac = x - (f64)i;
    return g_sine.v[i] + (g_sine.v[i + 1] - g_sine.v[i]) * frac;
}

f64 sg_cos(f64 cycles) { return sg_sin(cycles + 0.25); }

f64 sg_exp(f64 x)
{
    if (x < -700.0) return 0.0;
    if (x > 700.0) x = 700.0;
    const f64 ln2 = 0.69314718055994530942;
    // Splits x into k · ln2 + r with r within about ±0.35, so 20 terms are enough, then scales by
    // 2^k. For x = 1, k is 1, r is 0.307, the sum is 1.359 and the result 2.718.
    f64 k = floor(x / ln2 + 0.5);
    f64 r = x - k * ln2;
    f64 term = 1.0, sum = 1.0;
    for (u32 i = 1; i < 20; ++i) {
        term = term * r / (f64)i;
        sum += term;
    }
    return ldexp(sum, (int)k);
}

f64 sg_log(f64 x)
{
    if (x <= 0.0) return -700.0;
    int e = 0;
    f64 m = frexp(x, &e); // exact: x = m · 2^e
    // A rough start that the loop refines against sg_exp. For x = 8, m is 0.5 and e is 4, so y
    // starts at 2.27 and settles at 2.079.
    f64 y = (f64)e * 0.69314718055994530942 + (m - 1.0);
    for (u32 i = 0; i < 8; ++i) {
        f64 ey = sg_exp(y);
        y += 2.0 * (x - ey) / (x + ey);
    }
    return y;
}

// The factors here and in sg_semis are ln 10 / 20 and ln 2 / 12, so 20 dB gives 10 and 12
// semitones give 2.
f64 sg_db(f64 db) { return sg_exp(db * 0.11512925464970228); }
f64 sg_semis(f64 n) { return sg_exp(n * 0.057762265046662105); }
f64 sg_midi(f64 note) { return 440.0 * sg_semis(note - 69.0); }

f64 sg_tanh(f64 x)
{
    // Beyond 20 the result equals 1 to double precision, and the early return keeps e small.
    if (x > 20.0) return 1.0;
    if (x < -20.0) return -1.0;
    f64 e = sg_exp(2.0 * x);
    return (e - 1.0) / (e + 1.0);
}

// Multiplying by this once per frame for tau_s seconds leaves 1/e. Zero or less gives 0, which
// silences an envelope after one step.
f64 sg_decay(f64 tau_s) { return tau_s <= 0.0 ? 0.0 : sg_exp(-1.0 / (tau_s * (f64)SG_RATE)); }

// ---- buffers --------------------------------------------------------------------------------

SgBuf sg_buf(Arena *arena, u32 frames, u32 channels)
{
    SgBuf b = {};
    b.frames = frames;
    b.channels = channels;
    b.l = (f64 *)arena_alloc(arena, (u64)frames * sizeof(f64), 16, 0);
    memset(b.l, 0, (u64)frames * sizeof(f64));
    // Mono shares one array, so code that adds to both l and r must check channels first or it
    // would add twice.
    b.r = b.l;
    if (channels == 2) {
        b.r = (f64 *)arena_alloc(arena, (u64)frames * sizeof(f64), 16, 0);
        memset(b.r, 0, (u64)frames * sizeof(f64));
    }
    return b;
}

u32 sg_frames(f64 seconds) { return (u32)(seconds * (f64)SG_RATE + 0.5); }

SgPan sg_pan(f64 pan)
{
    // Constant power: cos/sin of a quarter turn across the field, 1 each in the middle.
    f64 a = (pan + 1.0) * 0.125;
    // At pan -1 the gains are 1.414 and 0. Keep pan within -1 to 1: past either end one gain turns
    // negative.
    return SgPan{sg_cos(a) * 1.41421356237, sg_sin(a) * 1.41421356237};
}

void sg_put(SgBuf *b, i64 i, f64 v, SgPan pan)
{
    if (i < 0 || i >= (i64)b->frames) return;
    // Mono ignores pan and takes v at full gain, the same as each side gets in the middle.
    if (b->channels == 1) {
        b->l[i] += v;
        return;
    }
    b->l[i] += v * pan.l;
    b->r[i] += v * pan.r;
}

void sg_mix(SgBuf *dst, const SgBuf *src, f64 gain)
{
    u32 n = dst->frames < src->frames ? dst->frames : src->frames;
    for (u32 i = 0; i < n; ++i) {
        dst->l[i] += src->l[i] * gain;
        // A mono src reaches both sides because its r is its l; a stereo src mixed into mono gives
        // only its left channel.
        if (dst->channels == 2) dst->r[i] += src->r[i] * gain;
    }
}

// ---- filters --------------------------------------------------------------------------------

void sg_onepole_set(SgOnePole *f, f64 cutoff) { f->a = 1.0 - sg_exp(-2.0 * SG_PI * cutoff / (f64)SG_RATE); }

// Sets coefficients only and keeps ic1 and ic2, so the cutoff can move while the filter runs.
// Start from a zeroed SgSvf, and q must not be 0.
void sg_svf_set(SgSvf *f, f64 cutoff, f64 q)
{
    f64 c = cutoff < 10.0 ? 10.0 : cutoff > 0.45 * SG_RATE ? 0.45 * SG_RATE : cutoff;
    f64 w = 0.5 * c / (f64)SG_RATE; // quarter turns of π·c/rate
    // g is the tangent that places the cutoff: 11025 Hz gives w = 0.125 of a full turn and g = 1.
    // The clamp above keeps it finite.
    f64 g = sg_sin(w) / sg_cos(w);
    f->k = 1.0 / q;
    f->a1 = 1.0 / (1.0 + g * (g + f->k));
    f->a2 = g * f->a1;
    f->a3 = g * f->a2;
}

void sg_svf_run(SgSvf *f, f64 x)
{
    f64 v3 = x - f->ic2;
    f64 v1 = f->a1 * f->ic1 + f->a2 * v3;
    f64 v2 = f->ic2 + f->a2 * f->ic1 + f->a3 * v3;
    f->ic1 = 2.0 * v1 - f->ic1;
    f->ic2 = 2.0 * v2 - f->ic2;
    f->low = v2;
    // band is not scaled by k, so its gain at the cutoff is q: a narrower band is also louder
    // there.
    f->band = v1;
    f->high = x - f->k * v1 - v2;
}

// x stays dry until the last loop, so all four combs hear the same input. The lines stay in the
// arena until the caller releases it, and echoes past n are lost.
static void reverb_channel(f64 *x, u32 n, f64 size, f64 wet, u32 spread, Arena *arena)
{
    static const u32 comb_len[4] = {1557, 1617, 1491, 1422};
    static const u32 ap_len[2] = {556, 441};
    f64 *out = (f64 *)arena_alloc(arena, (u64)n * sizeof(f64), 16, 0);
    memset(out, 0, (u64)n * sizeof(f64));
    for (u32 c = 0; c < 4; ++c) {
        u32 len = comb_len[c] + spread;
        f64 *line = (f64 *)arena_alloc(arena, len * sizeof(f64), 16, 0);
        memset(line, 0, len * sizeof(f64));
        f64 damp = 0.0;
        u32 at = 0;
        for (u32 i = 0; i < n; ++i) {
            f64 y = line[at];
            damp = y * 0.6 + damp * 0.4;
            // The damping filter passes steady signals unchanged, so size is the loop gain and
            // must stay below 1 for the echoes to die away. The 0.25 shares the input among the
            // four combs.
            line[at] = x[i] * 0.25 + damp * size;
            out[i] += y;
            if (++at == len) at = 0;
        }
    }
    for (u32 a = 0; a < 2; ++a) {
        u32 len = ap_len[a] + spread;
        f64 *line = (f64 *)arena_alloc(arena, len * sizeof(f64), 16, 0);
        memset(line, 0, len * sizeof(f64));
        u32 at = 0;
        for (u32 i = 0; i < n; ++i) {
            f64 y = line[at];
            f64 in = out[i];
            line[at] = in + y * 0.5;
            out[i] = y - in;
            if (++at == len) at = 0;
        }
    }
    for (u32 i = 0; i < n; ++i) x[i] += out[i] * wet;
}

void sg_reverb(SgBuf *b, f64 size, f64 wet, Arena *arena)
{
    reverb_channel(b->l, b->frames, size, wet, 0, arena);
    if (b->channels == 2) reverb_channel(b->r, b->frames, size, wet, 23, arena);
}

// ---- instruments ----------------------------------------------------------------------------

static i64 start_frame(f64 t0) { return (i64)(t0 * (f64)SG_RATE + 0.5); }

void sg_partials(SgBuf *b, f64 t0, f64 len, f64 f, f64 amp, f64 pan, const SgPartials *p, f64 decay, f64 attack)
{
    SgPan pp = sg_pan(pan);
    i64 s = start_frame(t0);
    u32 n = sg_frames(len);
    // The added frame keeps the attack division away from zero when attack is 0.
    u32 na = sg_frames(attack) + 1;
    for (u32 k = 0; k < p->count; ++k) {
        f64 fk = f * p->ratio[k];
        // Partials close to half the sample rate are left out, since above it they would fold back
        // as false pitches.
        if (fk >= 0.45 * SG_RATE) continue;
        f64 step = fk / (f64)SG_RATE, phase = 0.0;
        f64 d = sg_decay(p->tau[k] * decay), env = p->amp[k] * amp;
        for (u32 i = 0; i < n; ++i) {
            f64 a = i < na ? (f64)i / (f64)na : 1.0;
            f64 tail = n - i < 256 ? (f64)(n - i) / 256.0 : 1.0; // no click at the end
            sg_put(b, s + i, sg_sin(phase) * env * a * tail, pp);
            phase += step;
            if (phase >= 1.0) phase -= 1.0;
            // The decay runs from the first frame, through the attack as well; sg_chirp and
            // sg_noise_hit hold it until the attack is over.
            env *= d;
        }
    }
}

void sg_bell(SgBuf *b, f64 t0, f64 f, f64 amp, f64 pan, f64 decay)
{
    static const SgPartials bell = {6, {1.0, 2.0, 2.76, 4.07, 5.4, 8.93}, {1.0, 0.5, 0.35, 0.2, 0.12, 0.06},
                                    {1.0, 0.6, 0.4, 0.3, 0.2, 0.12}};
    // Four time constants leave the fundamental at about 2% of its level when the end fade cuts
    // it.
    sg_partials(b, t0, decay * 4.0, f, amp, pan, &bell, decay, 0.002);
}

void sg_pluck(SgBuf *b, SgRng *r, f64 t0, f64 len, f64 f, f64 amp, f64 pan, f64 damping, f64 bright)
{
    SgPan pp = sg_pan(pan);
    f64 period = (f64)SG_RATE / f - 0.5; // the averaging filter adds half a sample
    // Two more than the whole period, so the two neighbouring reads are both still in the line. At
    // 441 Hz the period is 99.5, size is 101 and the reads lie 99 and 100 frames back.
    u32 size = (u32)period + 2;
    f64 line[4096];
    // Notes below about 10.8 Hz do not fit the line and add nothing, nor do they draw from r.
    if (size > 4096) return;
    // The excitation: noise smoothed by how dull the pluck is.
    f64 z = 0.0;
    for (u32 i = 0; i < size; ++i) {
        z += (sg_signed(r) - z) * bright;
        line[i] = z;
    }
    f64 mean = 0.0;
    for (u32 i = 0; i < size; ++i) mean += line[i];
    // The loop's averaging does not weaken a constant offset, so it is taken out before the string
    // starts.
    mean /= (f64)size;
    for (u32 i = 0; i < size; ++i) line[i] -= mean;
    i64 s = start_frame(t0);
    u32 n = sg_frames(len);
    f64 prev = 0.0;
    u32 ip = (u32)period;
    f64 frac = period - (f64)ip;
    for (u32 i = 0; i < n; ++i) {
        u32 at = i % size;
        // Read one period back with a linear fractional delay, averaged with the last read.
        u32 back = (at + size - ip) % size, back2 = (back + size - 1) % size;
        f64 y = line[back] * (1.0 - frac) + line[back2] * frac;
        f64 out = (y + prev) * 0.5 * damping;
        prev = y;
        // The first pass plays the excitation as it is; afterwards each slot is replaced by the
        // filtered, damped value from a period earlier.
        line[at] = i < size ? line[at] : out;
        f64 tail = n - i < 512 ? (f64)(n - i) / 512.0 : 1.0;
        f64 a = i < 64 ? (f64)i / 64.0 : 1.0;
        sg_put(b, s + i, line[at] * amp * tail * a, pp);
    }
}

void sg_tone(SgBuf *b, f64 t0, f64 len, f64 f, f64 amp, f64 pan, const SgTone *t)
{
    SgPan pp = sg_pan(pan);
    i64 s = start_frame(t0);
    u32 n = sg_frames(len);
    u32 na = sg_frames(t->attack) + 1, nr = sg_frames(t->release) + 1;
    u32 copies = t->detune_cents != 0.0 ? 2 : 1;
    f64 norm = 0.0;
    for (u32 k = 1; k <= t->harmonics; ++k) {
        if (t->odd && k % 2 == 0) continue;
        // Sums the weights so that the harmonics' peaks add up to amp however many there are. With
        // tilt 1 and three harmonics the sum is 1.833.
        norm += 1.0 / sg_exp(t->tilt * sg_log((f64)k));
    }
    for (u32 c = 0; c < copies; ++c) {
        // The copy sits above f only, and the two beat: 10 cents at 440 Hz is 442.5 Hz, about 2.5
        // beats a second.
        f64 fc = c ? f * sg_semis(t->detune_cents / 100.0) : f;
        for (u32 k = 1; k <= t->harmonics; ++k) {
            if (t->odd && k % 2 == 0) continue;
            // Higher harmonics would be over the limit too, hence break. The 0.06 slightly exceeds
            // the real vibrato swing, so the peak stays below the limit.
            if (fc * (f64)k * (1.0 + t->vibrato_semis * 0.06) >= 0.45 * SG_RATE) break;
            f64 ak = amp / norm / sg_exp(t->tilt * sg_log((f64)k)) / (f64)copies;
            f64 phase = 0.0, vib = 0.0;
            for (u32 i = 0; i < n; ++i) {
                f64 env = i < na ? (f64)i / (f64)na : 1.0;
                // The release multiplies the attack, so a note too short for both still ends near
                // zero.
                if (n - i < nr) env *= (f64)(n - i) / (f64)nr;
                f64 fi = fc;
                if (t->vibrato_semis != 0.0) {
                    // Near enough linear for small depths: one semitone swings the pitch 5.78%
                    // each way. All harmonics start vib at 0 and so move together.
                    fi = fc * (1.0 + t->vibrato_semis * 0.0578 * sg_sin(vib));
                    vib += t->vibrato_hz / (f64)SG_RATE;
                }
                sg_put(b, s + i, sg_sin(phase) * ak * env, pp);
                phase += fi * (f64)k / (f64)SG_RATE;
                if (phase >= 1.0) phase -= 1.0;
            }
        }
    }
}

void sg_chirp(SgBuf *b, f64 t0, f64 len, f64 f0, f64 f1, f64 glide, f64 amp, f64 pan, f64 attack, f64 tau)
{
    SgPan pp = sg_pan(pan);
    i64 s = start_frame(t0);
    u32 n = sg_frames(len);
    u32 na = sg_frames(attack) + 1;
    f64 d = sg_decay(tau), env = amp, phase = 0.0, fr = f0;
    f64 g = sg_decay(glide / 4.0); // about 98% of the way in glide seconds
    for (u32 i = 0; i < n; ++i) {
        f64 a = i < na ? (f64)i / (f64)na : 1.0;
        f64 tail = n - i < 128 ? (f64)(n - i) / 128.0 : 1.0;
        sg_put(b, s + i, sg_sin(phase) * env * a * tail, pp);
        phase += fr / (f64)SG_RATE;
        if (phase >= 1.0) phase -= 1.0;
        // The distance to f1 shrinks by the same factor every frame, and phase accumulates, so the
        // pitch moves without a jump in the wave.
        fr = f1 + (fr - f1) * g;
        if (i >= na) env *= d;
    }
}

void sg_noise_hit(SgBuf *b, SgRng *r, f64 t0, f64 len, f64 f0, f64 f1, f64 q, f64 amp, f64 pan, f64 attack, f64 tau)
{
    SgPan pp = sg_pan(pan);
    i64 s = start_frame(t0);
    u32 n = sg_frames(len);
    u32 na = sg_frames(attack) + 1;
    SgSvf f = {};
    f64 d = sg_decay(tau), env = amp;
    u32 fade = n / 4 > 128 ? n / 4 : 128; // a decay cut short would end in a step
    for (u32 i = 0; i < n; ++i) {
        // The band moves by equal ratios, so f0 and f1 must be above 0: from 300 to 120 Hz it is
        // near 190 halfway. Updating every 32 frames, under a millisecond, saves most of the exp
        // and log work.
        if (i % 32 == 0) sg_svf_set(&f, f0 * sg_exp(sg_log(f1 / f0) * (f64)i / (f64)n), q);
        sg_svf_run(&f, sg_signed(r));
        f64 a = i < na ? (f64)i / (f64)na : 1.0;
        f64 tail = n - i < fade ? sg_sin(0.25 * (f64)(n - i) / (f64)fade) : 1.0;
        sg_put(b, s + i, f.band * env * a * tail, pp);
        if (i >= na) env *= d;
    }
}

void sg_whoosh(SgBuf *b, SgRng *r, f64 t0, f64 len, f64 f0, f64 f1, f64 q, f64 amp, f64 pan0, f64 pan1)
{
    i64 s = start_frame(t0);
    u32 n = sg_frames(len);
    SgSvf f = {};
    SgPan pp = sg_pan(pan0);
    for (u32 i = 0; i < n; ++i) {
        f64 u = (f64)i / (f64)n, hump = sg_sin(0.5 * u);
        if (i % 32 == 0) {
            // hump goes 0, 1, 0 over the sound, so the band reaches f1 in the middle and is back
            // near f0 at the end.
            sg_svf_set(&f, f0 + (f1 - f0) * hump, q);
            pp = sg_pan(pan0 + (pan1 - pan0) * u);
        }
        sg_svf_run(&f, sg_signed(r));
        // Squaring the hump makes the level start and end with no slope.
        sg_put(b, s + i, f.band * amp * hump * hump, pp);
    }
}

void sg_thump(SgBuf *b, SgRng *r, f64 t0, f64 f0, f64 f1, f64 amp, f64 tau)
{
    // Both layers last six of their own time constants, so little is left to cut; the noise dies
    // twice as fast as the sine.
    sg_chirp(b, t0, tau * 6.0, f0, f1, tau, amp, 0.0, 0.002, tau);
    sg_noise_hit(b, r, t0, tau * 3.0, 300.0, 120.0, 0.7, amp * 0.6, 0.0, 0.001, tau * 0.5);
}

void sg_tick(SgBuf *b, SgRng *r, f64 t0, f64 f, f64 amp, f64 pan, f64 tau)
{
    // Equal start and end frequencies hold the band still. The extra 0.004 s keeps the noise
    // longer than its 128-frame minimum fade even for a tiny tau.
    sg_noise_hit(b, r, t0, tau * 4.0 + 0.004, f * 1.6, f * 1.6, 3.0, amp * 0.9, pan, 0.0008, tau * 0.4);
    sg_chirp(b, t0, tau * 6.0, f, f, 0.01, amp * 0.5, pan, 0.0005, tau);
}
