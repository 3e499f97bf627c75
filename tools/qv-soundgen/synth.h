// synth.h: the sound generator's building blocks: a seeded random source, a sine table of our
// own, filters, envelopes and the instruments the clips are made of.
//
// Everything is plain double arithmetic in written order (the tool builds with
// -ffp-contract=off), and no library maths runs on a sample path: sine, exp and tan come from
// here, so every tree writes the same bytes.
#pragma once

#include "lib/base.h"

struct Arena;

#define SG_RATE 44100u
static const f64 SG_PI = 3.14159265358979323846;

// ---- numbers --------------------------------------------------------------------------------

// xorshift32; the seed comes from the clip's name.
struct SgRng {
    u32 s;
};
SgRng sg_rng(const char *name, u32 salt);
f64 sg_uniform(SgRng *r);              // [0, 1)
f64 sg_signed(SgRng *r);               // [-1, 1)
f64 sg_range(SgRng *r, f64 lo, f64 hi); // [lo, hi)

f64 sg_sin(f64 cycles); // sin(2π · cycles), from the table with linear interpolation
f64 sg_cos(f64 cycles);
f64 sg_exp(f64 x);
f64 sg_log(f64 x);
f64 sg_db(f64 db);        // 10^(db/20)
f64 sg_semis(f64 n);      // 2^(n/12)
f64 sg_midi(f64 note);    // frequency of a MIDI note (69 = 440 Hz)
f64 sg_tanh(f64 x);
f64 sg_decay(f64 tau_s);  // the per-sample factor of an exponential decay with time constant tau

// ---- buffers --------------------------------------------------------------------------------

// One clip being made: channels 1 or 2, frames long; r is l for mono.
struct SgBuf {
    f64 *l, *r;
    u32 frames;
    u32 channels;
};
SgBuf sg_buf(Arena *arena, u32 frames, u32 channels);
u32 sg_frames(f64 seconds);
// Channel gains of a constant-power pan (-1 left .. 1 right).
struct SgPan {
    f64 l, r;
};
SgPan sg_pan(f64 pan);
// Adds v at frame i; outside the buffer: nothing.
void sg_put(SgBuf *b, i64 i, f64 v, SgPan pan);
void sg_mix(SgBuf *dst, const SgBuf *src, f64 gain);

// ---- filters --------------------------------------------------------------------------------

struct SgOnePole {
    f64 a, z;
};
void sg_onepole_set(SgOnePole *f, f64 cutoff);
static inline f64 sg_lp(SgOnePole *f, f64 x) { return f->z += f->a * (x - f->z); }

// Trapezoidal state-variable filter: stable at any cutoff below half the rate.
struct SgSvf {
    f64 a1, a2, a3, k;
    f64 ic1, ic2;
    f64 low, band, high;
};
void sg_svf_set(SgSvf *f, f64 cutoff, f64 q);
void sg_svf_run(SgSvf *f, f64 x);

// A small room (four combs and two allpasses per channel); wet is added to the buffer.
void sg_reverb(SgBuf *b, f64 size, f64 wet, Arena *arena);

// ---- instruments (each adds into the buffer; t0 and durations in seconds) -----------------

// Partials at ratio[i] × f with amp[i], each decaying with tau[i] × decay (attack in seconds).
struct SgPartials {
    u32 count;
    f64 ratio[12];
    f64 amp[12];
    f64 tau[12];
};
void sg_partials(SgBuf *b, f64 t0, f64 len, f64 f, f64 amp, f64 pan, const SgPartials *p, f64 decay, f64 attack);
void sg_bell(SgBuf *b, f64 t0, f64 f, f64 amp, f64 pan, f64 decay);
// A plucked string (a Karplus-Strong loop); damping near 1 rings longer.
void sg_pluck(SgBuf *b, SgRng *r, f64 t0, f64 len, f64 f, f64 amp, f64 pan, f64 damping, f64 bright);
// A held note of harmonics 1..n with amplitude 1/k^tilt (odd harmonics only when odd), a
// linear attack and release inside len, optional vibrato; lp (0 none) rolls the top off.
struct SgTone {
    u32 harmonics;
    f64 tilt;
    u32 odd;
    f64 attack, release;
    f64 vibrato_hz, vibrato_semis;
    f64 detune_cents; // a second copy this far up (0: none)
};
void sg_tone(SgBuf *b, f64 t0, f64 len, f64 f, f64 amp, f64 pan, const SgTone *t);
// A sine gliding from f0 to f1 (exponentially over glide seconds) under an attack/decay.
void sg_chirp(SgBuf *b, f64 t0, f64 len, f64 f0, f64 f1, f64 glide, f64 amp, f64 pan, f64 attack, f64 tau);
// Band-passed noise under an attack and an exponential decay, faded over its last quarter;
// the band moves f0 → f1.
void sg_noise_hit(SgBuf *b, SgRng *r, f64 t0, f64 len, f64 f0, f64 f1, f64 q, f64 amp, f64 pan, f64 attack, f64 tau);
// Noise swelling and fading (a sine hump) as its band rises f0 → f1 and falls back, panned
// from pan0 to pan1: a gust or a wave passing.
void sg_whoosh(SgBuf *b, SgRng *r, f64 t0, f64 len, f64 f0, f64 f1, f64 q, f64 amp, f64 pan0, f64 pan1);
// A low thump: a sine falling from f0 to f1 plus low noise.
void sg_thump(SgBuf *b, SgRng *r, f64 t0, f64 f0, f64 f1, f64 amp, f64 tau);
// A rough tick: a few milliseconds of bright noise and a ringing resonance.
void sg_tick(SgBuf *b, SgRng *r, f64 t0, f64 f, f64 amp, f64 pan, f64 tau);
