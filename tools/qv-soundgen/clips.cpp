// The 65 clips. Cues are a few instrument calls each; loops are a steady bed plus scattered
// events; music is a small step sequencer at 100 beats a minute.
#include "clips.h"

#include "lib/memory.h"

#include <math.h>
#include <string.h>

// ---- shared pieces --------------------------------------------------------------------------

static const SgTone PAD = {8, 1.2, 0, 0.5, 0.7, 0.0, 0.0, 7.0};
// REED, like BASS, BRASS, SOFT, BEEP and PAD, is one shared constant voice, so a cue that needs a
// variation copies it first, as denied_state and approval_lost do, and changes the copy.
static const SgTone REED = {11, 0.9, 1, 0.12, 0.2, 5.0, 0.08, 4.0};
static const SgTone BASS = {4, 2.0, 0, 0.01, 0.15, 0.0, 0.0, 0.0};
static const SgTone BRASS = {12, 1.0, 0, 0.03, 0.1, 5.5, 0.04, 5.0};
static const SgTone SOFT = {3, 2.5, 0, 0.02, 0.1, 0.0, 0.0, 0.0};
static const SgTone BEEP = {7, 1.3, 1, 0.004, 0.02, 0.0, 0.0, 0.0};

// Band-limited noise (hp..lp Hz) whose level wanders by wobble at wobble_hz.
static void noise_bed(SgBuf *b, SgRng *r, f64 hp, f64 lp, f64 amp, f64 wobble, f64 wobble_hz)
{
    // Each channel runs its own filters on its own noise draws, so left and right are unrelated
    // and the bed sounds wide. Samples are added to the buffer, which lets several beds stack.
    for (u32 ch = 0; ch < b->channels; ++ch) {
        f64 *x = ch ? b->r : b->l;
        SgSvf h = {}, l = {};
        sg_svf_set(&h, hp, 0.7);
        sg_svf_set(&l, lp, 0.7);
        // A random starting phase for each channel keeps the two sides from swelling together.
        // Phases are in turns, so a uniform 0..1 covers a full cycle.
        f64 ph = sg_uniform(r);
        for (u32 i = 0; i < b->frames; ++i) {
            sg_svf_run(&h, sg_signed(r));
            sg_svf_run(&l, h.high);
            // The level stays within 1 - wobble and 1 + wobble: a wobble of 0.1 moves it between
            // 0.9 and 1.1 times amp. A wobble above 1 would turn the sign over at the low end.
            f64 w = 1.0 + wobble * sg_sin(ph + wobble_hz * (f64)i / (f64)SG_RATE);
            x[i] += l.low * amp * w;
        }
    }
}

// Noise through a band-pass whose centre follows lo..hi by a slow wave (gusts, surf).
static void swept_noise(SgBuf *b, SgRng *r, f64 lo, f64 hi, f64 q, f64 amp, f64 hz, f64 depth)
{
    for (u32 ch = 0; ch < b->channels; ++ch) {
        f64 *x = ch ? b->r : b->l;
        SgSvf f = {};
        f64 ph = sg_uniform(r), ph2 = sg_uniform(r);
        for (u32 i = 0; i < b->frames; ++i) {
            f64 t = (f64)i / (f64)SG_RATE;
            // The weights 0.5, 0.35 and 0.15 add up to 1, so m stays in 0..1 and the centre never
            // leaves lo..hi. The second wave is 2.7 times faster, so the gusts do not repeat at an
            // obvious period.
            f64 m = 0.5 + 0.35 * sg_sin(ph + hz * t) + 0.15 * sg_sin(ph2 + hz * 2.7 * t);
            // Coefficients are refreshed every 32 samples, not every sample, as the centre moves
            // slowly. Sample 0 is included, so the filter is tuned before its first run.
            if (i % 32 == 0) sg_svf_set(&f, lo + (hi - lo) * m, q);
            sg_svf_run(&f, sg_signed(r));
            // Level follows the same wave as pitch, so a gust gets louder as it rises. With depth
            // 0.7 the factor runs from 0.3 to 1; depth 0 would hold the level steady.
            x[i] += f.band * amp * (1.0 - depth + depth * m);
        }
    }
}

// Scatters count short rising chirps, each starting between t0 and t1 and gliding up by 1.6, so
// 1000 Hz ends near 1600 Hz. A drop can sound for 0.06 s after t1: a cue must leave that room, and
// a loop gets it from the tail of wrap.
static void droplets(SgBuf *b, SgRng *r, f64 t0, f64 t1, u32 count, f64 lo, f64 hi, f64 amp)
{
    for (u32 i = 0; i < count; ++i) {
        f64 t = sg_range(r, t0, t1), f = sg_range(r, lo, hi);
        sg_chirp(b, t, 0.06, f, f * 1.6, 0.02, amp * sg_range(r, 0.4, 1.0), sg_signed(r) * 0.8, 0.001, 0.012);
    }
}

// Each crackle is a 12 ms noise burst with equal start and end frequencies, so it has a random
// colour but no sweep. Low starting factors (0.2) leave many of them faint, which makes the strong
// ones stand out.
static void crackles(SgBuf *b, SgRng *r, f64 t0, f64 t1, u32 count, f64 amp)
{
    for (u32 i = 0; i < count; ++i) {
        f64 t = sg_range(r, t0, t1), f = sg_range(r, 1500.0, 6000.0);
        sg_noise_hit(b, r, t, 0.012, f, f, 2.0, amp * sg_range(r, 0.2, 1.0), sg_signed(r) * 0.7, 0.0003, 0.002);
    }
}

// Murmuring voices: noise through two moving formants, cut into syllables.
static void murmur(SgBuf *b, SgRng *r, u32 voices, f64 amp)
{
    // Voices are rendered one after the other over the whole buffer, tail included, each with its
    // own place, syllable rate and filters. The cost grows with voices times frames.
    for (u32 v = 0; v < voices; ++v) {
        f64 pan = sg_signed(r) * 0.8;
        SgPan pp = sg_pan(pan);
        SgSvf f1 = {}, f2 = {};
        f64 syl = 0.0, target = 0.0, hz = sg_range(r, 3.0, 5.0);
        // The starting level is anywhere in 0..1, and a flip takes it to 1 - talk: a voice that
        // starts at 0.3 alternates between 0.3 and 0.7.
        f64 talk = sg_range(r, 0.0, 1.0);
        for (u32 i = 0; i < b->frames; ++i) {
            // Speech controls move in blocks of 441 samples. The 1 in 100 chance of a flip is per
            // block, so changing the block size also changes how often voices flip.
            if (i % 441 == 0) {
                if (sg_uniform(r) < 0.01) talk = 1.0 - talk; // a voice pauses and resumes
                f64 tt = (f64)i / (f64)SG_RATE;
                // Target swings between 0 and talk at the voice's own syllable rate. The 0.37 turn
                // per voice sets the voices apart even when their rates are close.
                target = talk * (0.5 + 0.5 * sg_sin(hz * tt + v * 0.37));
                // The first formant moves in 100..800 Hz and the second in 700..1900 Hz, at
                // different fractions of the syllable rate, so the vowel colour keeps changing.
                sg_svf_set(&f1, 450.0 + 350.0 * sg_sin(hz * 0.5 * tt + v), 4.0);
                sg_svf_set(&f2, 1300.0 + 600.0 * sg_sin(hz * 0.7 * tt + v * 0.5), 5.0);
            }
            // Target jumps once a block; syl closes 0.2% of the gap each sample, a time constant
            // of about 500 samples, so the steps do not click.
            syl += (target - syl) * 0.002;
            f64 n = sg_signed(r);
            sg_svf_run(&f1, n);
            sg_svf_run(&f2, n);
            sg_put(b, i, (f1.band + 0.6 * f2.band) * syl * amp, pp);
        }
    }
}

static void clinks(SgBuf *b, SgRng *r, f64 t1, u32 count, f64 amp)
{
    // The partials are not whole multiples of the first, so the ear hears struck metal or glass
    // and not a sung pitch.
    static const SgPartials metal = {5, {1.0, 2.32, 4.25, 6.63, 9.38}, {1.0, 0.6, 0.45, 0.3, 0.2},
                                     {1.0, 0.7, 0.5, 0.35, 0.25}};
    for (u32 i = 0; i < count; ++i) {
        f64 t = sg_range(r, 0.0, t1), f = sg_range(r, 1800.0, 3200.0);
        sg_partials(b, t, 0.5, f, amp * sg_range(r, 0.4, 1.0), sg_signed(r) * 0.8, &metal, 0.08, 0.0005);
    }
}

// A creak: a stick-slip impulse train through three wooden resonances.
static void creak(SgBuf *b, SgRng *r, f64 t0, f64 len, f64 rate0, f64 rate1, f64 f, f64 amp, f64 pan)
{
    // The creak has one fixed place, while its three resonances share a single excitation, so they
    // are heard as one piece of wood.
    SgPan pp = sg_pan(pan);
    SgSvf r1 = {}, r2 = {}, r3 = {};
    sg_svf_set(&r1, f, 12.0);
    // The upper resonances sit at uneven ratios of f: a creak at 240 Hz also rings near 583 and
    // 1128 Hz.
    sg_svf_set(&r2, f * 2.43, 10.0);
    sg_svf_set(&r3, f * 4.7, 8.0);
    i64 s = (i64)(t0 * SG_RATE);
    u32 n = sg_frames(len);
    SgOnePole soft = {};
    sg_onepole_set(&soft, 1200.0); // wood slips, it does not snap
    f64 ph = 0.0, kick = 1.0;
    for (u32 i = 0; i < n; ++i) {
        f64 u = (f64)i / (f64)n;
        // The slip rate glides from rate0 to rate1 with a wobble of 8 Hz over three cycles. The
        // wobble needs headroom: going from 10 to 30 Hz, the rate a quarter of the way in is 15 -
        // 8 = 7 Hz. A rate below zero would run the phase backwards.
        f64 rate = rate0 + (rate1 - rate0) * u + 8.0 * sg_sin(u * 3.0);
        // Phase counts slips: it grows by rate / SG_RATE a sample, jittered by up to half, and one
        // impulse fires each time it passes 1.
        ph += rate * (1.0 + 0.5 * sg_signed(r)) / SG_RATE;
        f64 x = 0.0;
        if (ph >= 1.0) {
            // Subtracting 1 and not clearing keeps the fraction left over, so the average slip
            // rate stays right.
            ph -= 1.0;
            // The strength of the latest slip also scales the faint friction noise added below,
            // until the next slip replaces it.
            kick = sg_range(r, 0.4, 1.0);
            x = kick;
        }
        x = sg_lp(&soft, x + 0.02 * kick * sg_signed(r));
        sg_svf_run(&r1, x);
        sg_svf_run(&r2, x);
        sg_svf_run(&r3, x);
        // Half a sine over the length: the creak starts and ends at silence, however the
        // resonances are ringing.
        f64 env = sg_sin(u * 0.5);
        sg_put(b, s + i, (r1.band + 0.7 * r2.band + 0.4 * r3.band) * amp * env * 8.0, pp);
    }
}

// Turns beats into seconds. At 100 beats a minute a beat is 0.6 s, so a four-beat bar is 2.4 s.
// Fractions are fine: beat_s(0.5) is an eighth note.
static f64 beat_s(f64 beats) { return beats * SG_BEAT; }

static void chord(SgBuf *b, f64 t0, f64 len, const f64 *notes, u32 count, f64 amp, const SgTone *t, f64 spread)
{
    // Dividing by count keeps a chord's nominal level the same whatever its size. Notes are placed
    // evenly about the middle: three notes at spread 0.5 land at -0.5, 0 and 0.5.
    for (u32 i = 0; i < count; ++i)
        sg_tone(b, t0, len, sg_midi(notes[i]), amp / (f64)count, (i - (count - 1) * 0.5) * spread, t);
}

static void kick(SgBuf *b, SgRng *r, f64 t, f64 amp) { sg_thump(b, r, t, 110.0, 48.0, amp, 0.09); }

static void snare(SgBuf *b, SgRng *r, f64 t, f64 amp)
{
    // Noise gives the snare its rattle, and the short falling tone below gives it a body at 0.4 of
    // the same amp, so one argument scales both.
    sg_noise_hit(b, r, t, 0.25, 2500.0, 1800.0, 0.8, amp, 0.1, 0.001, 0.05);
    sg_chirp(b, t, 0.12, 220.0, 180.0, 0.03, amp * 0.4, 0.1, 0.001, 0.03);
}

static void hat(SgBuf *b, SgRng *r, f64 t, f64 amp, f64 pan)
{
    sg_noise_hit(b, r, t, 0.06, 8000.0, 8000.0, 1.5, amp, pan, 0.0005, 0.012);
}

// ---- desk cues ------------------------------------------------------------------------------

static void ui_click(SgCtx *c)
{
    // Tick and tone both start 2 ms in, so they are heard as a single click.
    sg_tick(&c->bed, &c->rng, 0.002, 1400.0, 0.8, 0.0, 0.006);
    sg_chirp(&c->bed, 0.002, 0.05, 520.0, 480.0, 0.01, 0.4, 0.0, 0.0008, 0.008);
}

static void ui_hover(SgCtx *c, f64 step)
{
    // Each step is a whole tone, two semitones, above the last: 1760, about 1976 and about 2217
    // Hz. The noise burst follows at twice that frequency.
    f64 f = 1760.0 * sg_semis(step * 2.0);
    sg_chirp(&c->bed, 0.002, 0.06, f, f, 0.01, 0.5, 0.0, 0.001, 0.01);
    sg_noise_hit(&c->bed, &c->rng, 0.002, 0.01, f * 2.0, f * 2.0, 2.0, 0.2, 0.0, 0.0005, 0.002);
}
// A table row holds a function that takes only the context, so each step needs its own wrapper.
static void ui_hover_0(SgCtx *c) { ui_hover(c, 0.0); }
static void ui_hover_1(SgCtx *c) { ui_hover(c, 1.0); }
static void ui_hover_2(SgCtx *c) { ui_hover(c, 2.0); }

// Also used by approval_filed and amb_office, so it takes a start time and a length. The sweep and
// the envelope follow the fraction u, so they stretch with len.
static void paper(SgBuf *b, SgRng *r, f64 t0, f64 len, f64 amp)
{
    SgSvf f = {};
    i64 s = (i64)(t0 * SG_RATE);
    u32 n = sg_frames(len);
    f64 grain = 0.0;
    for (u32 i = 0; i < n; ++i) {
        f64 u = (f64)i / (f64)n;
        if (i % 32 == 0) sg_svf_set(&f, 1800.0 + 2600.0 * u, 1.2);
        // A new random level of 0.5 to 1 every 220 samples gives the rustle its roughness. It is
        // drawn at sample 0 too, so the initial zero is never heard.
        if (i % 220 == 0) grain = 0.5 + 0.5 * sg_uniform(r);
        sg_svf_run(&f, sg_signed(r));
        f64 env = sg_sin(u * 0.5);
        // Squaring the half sine makes the level leave and reach zero with no slope, softer at
        // both ends. Both gains are 1, so in a stereo buffer the sound sits in the middle.
        sg_put(b, s + i, f.band * amp * env * env * grain, SgPan{1.0, 1.0});
    }
}

static void ui_paper(SgCtx *c) { paper(&c->bed, &c->rng, 0.0, 0.38, 1.0); }

static void tool_rain(SgCtx *c)
{
    sg_noise_hit(&c->bed, &c->rng, 0.0, 0.8, 600.0, 3500.0, 0.9, 0.5, 0.0, 0.25, 0.2);
    // The last drop starts by 0.6 s and lasts 0.06 s, so all of them finish inside the 0.8 s clip.
    droplets(&c->bed, &c->rng, 0.05, 0.6, 14, 900.0, 2200.0, 0.35);
}

static void tool_wind(SgCtx *c)
{
    sg_noise_hit(&c->bed, &c->rng, 0.0, 0.8, 300.0, 2400.0, 2.5, 1.0, 0.0, 0.35, 0.18);
    // The higher, quieter layer enters 0.05 s late and is shorter by as much, so both layers end
    // together at 0.8 s.
    sg_noise_hit(&c->bed, &c->rng, 0.05, 0.75, 800.0, 4000.0, 1.5, 0.3, 0.0, 0.3, 0.15);
}

static void tool_sun(SgCtx *c)
{
    static const f64 notes[4] = {72, 76, 79, 84};
    // A C major chord rolled upwards, 25 ms a note: the last bell comes in at 75 ms, close enough
    // to be heard as one shimmer.
    for (u32 i = 0; i < 4; ++i) sg_bell(&c->bed, i * 0.025, sg_midi(notes[i]), 0.3, 0.0, 0.18);
    sg_tone(&c->bed, 0.0, 0.78, sg_midi(60), 0.12, 0.0, &SOFT);
}

static void denied_budget(SgCtx *c)
{
    // Two beeps falling by three semitones. The second ends at 0.32 s, just before the clip does
    // at 0.34 s, so lengthening either means lengthening the table row.
    sg_tone(&c->bed, 0.0, 0.14, sg_midi(76), 0.5, 0.0, &BEEP);
    sg_tone(&c->bed, 0.15, 0.17, sg_midi(73), 0.5, 0.0, &BEEP);
}

static void denied_target(SgCtx *c)
{
    sg_thump(&c->bed, &c->rng, 0.0, 140.0, 60.0, 0.9, 0.05);
    SgTone buzz = {14, 1.0, 0, 0.005, 0.03, 0.0, 0.0, 0.0};
    sg_tone(&c->bed, 0.09, 0.16, 110.0, 0.35, 0.0, &buzz);
}

static void denied_state(SgCtx *c)
{
    // A local copy, so the longer release does not reach tool_sun, which also plays SOFT.
    SgTone t = SOFT;
    t.release = 0.15;
    sg_tone(&c->bed, 0.0, 0.3, sg_midi(57), 0.7, 0.0, &t);
}

static void bulletin_0(SgCtx *c)
{
    static const f64 notes[3] = {79, 84, 88};
    for (u32 i = 0; i < 3; ++i) sg_bell(&c->bed, i * 0.12, sg_midi(notes[i]), 0.45, 0.0, 0.15);
}

static void bulletin_1(SgCtx *c)
{
    // The top two pitches of the set trade places with the rise in bulletin_0: this one falls from
    // 84 to 79.
    sg_bell(&c->bed, 0.0, sg_midi(84), 0.45, 0.0, 0.15);
    sg_bell(&c->bed, 0.16, sg_midi(79), 0.45, 0.0, 0.18);
}

static void bulletin_2(SgCtx *c)
{
    // Gaps of 25 to 50 ms give roughly 10 to 20 ticks before 0.5 s, uneven like a machine
    // printing. The bell waits until 0.56 s so that it stands clear of the last tick.
    for (f64 t = 0.0; t < 0.5; t += sg_range(&c->rng, 0.025, 0.05))
        sg_tick(&c->bed, &c->rng, t, sg_range(&c->rng, 2200.0, 2800.0), 0.5, 0.0, 0.004);
    sg_bell(&c->bed, 0.56, sg_midi(93), 0.4, 0.0, 0.07);
}

static void two_tone(SgBuf *b, f64 t0, u32 count, f64 each, f64 f0, f64 f1, f64 amp)
{
    // Each tone fills 90% of its slot, leaving a small gap so repeats stay separate. Even slots
    // take f0, so the odd count of 11 in danger_alert starts and ends on the same pitch.
    for (u32 i = 0; i < count; ++i) sg_tone(b, t0 + i * each, each * 0.9, i % 2 ? f1 : f0, amp, 0.0, &BEEP);
}

static void risk_warning(SgCtx *c) { two_tone(&c->bed, 0.0, 4, 0.14, 659.0, 880.0, 0.5); }
static void danger_alert(SgCtx *c) { two_tone(&c->bed, 0.0, 11, 0.085, 988.0, 1319.0, 0.5); }

static void resource_notice(SgCtx *c)
{
    sg_chirp(&c->bed, 0.0, 0.25, 1200.0, 760.0, 0.1, 0.6, 0.0, 0.005, 0.06);
}

static void objective_met(SgCtx *c)
{
    static const f64 notes[4] = {72, 76, 79, 84};
    for (u32 i = 0; i < 4; ++i) {
        // Each string is shortened by its own delay, so all four stop together at 1.2 s: the last
        // starts at 0.33 s and lasts 0.87 s. The bell an octave above is only a faint sparkle.
        sg_pluck(&c->bed, &c->rng, i * 0.11, 1.2 - i * 0.11, sg_midi(notes[i]), 0.4, 0.0, 0.997, 0.5);
        sg_bell(&c->bed, i * 0.11, sg_midi(notes[i] + 12), 0.08, 0.0, 0.2);
    }
    sg_tone(&c->bed, 0.0, 1.15, sg_midi(60), 0.15, 0.0, &PAD);
}

static void stamp(SgBuf *b, SgRng *r, f64 t0, bool bright)
{
    // The thump and the noise are common to both stamps; only what rings after them, 10 ms later,
    // tells the two apart.
    sg_thump(b, r, t0, 150.0, 55.0, 0.9, 0.06);
    sg_noise_hit(b, r, t0, 0.08, 1200.0, 600.0, 0.8, 0.4, 0.0, 0.001, 0.015);
    if (bright)
        sg_bell(b, t0 + 0.01, 1318.0, 0.25, 0.0, 0.12);
    else
        sg_chirp(b, t0 + 0.01, 0.4, 392.0, 380.0, 0.1, 0.2, 0.0, 0.002, 0.07);
}

static void stamp_approved(SgCtx *c) { stamp(&c->bed, &c->rng, 0.0, true); }
static void stamp_review(SgCtx *c) { stamp(&c->bed, &c->rng, 0.0, false); }
static void desk_tick(SgCtx *c) { sg_tick(&c->bed, &c->rng, 0.001, 2300.0, 0.8, 0.0, 0.003); }

static void approval_filed(SgCtx *c)
{
    paper(&c->bed, &c->rng, 0.0, 0.28, 0.8);
    // The thump lands at 0.26 s, while the paper is in its last, nearly silent 20 ms, so the sheet
    // seems to stop on it.
    sg_thump(&c->bed, &c->rng, 0.26, 120.0, 50.0, 0.8, 0.06);
}

static void prevented(SgCtx *c)
{
    static const f64 notes[3] = {76, 79, 84};
    for (u32 i = 0; i < 3; ++i) sg_bell(&c->bed, i * 0.2, sg_midi(notes[i]), 0.35, 0.0, 0.25);
    // The pad comes in between the second and third bells and ends at 1.35 s, inside the 1.4 s
    // clip.
    sg_tone(&c->bed, 0.35, 1.0, sg_midi(72), 0.12, 0.0, &PAD);
}

static void restart_arm(SgCtx *c) { sg_tick(&c->bed, &c->rng, 0.002, 1100.0, 0.7, 0.0, 0.006); }

static void restart_confirm(SgCtx *c)
{
    // The first tick has the same settings as restart_arm, and a higher one answers 90 ms later,
    // so the two cues are heard as a pair.
    sg_tick(&c->bed, &c->rng, 0.002, 1100.0, 0.7, 0.0, 0.006);
    sg_tick(&c->bed, &c->rng, 0.09, 1300.0, 0.7, 0.0, 0.006);
}

static void first_rain(SgCtx *c)
{
    stamp(&c->bed, &c->rng, 0.0, true);
    droplets(&c->bed, &c->rng, 0.2, 1.05, 22, 1500.0, 3500.0, 0.3);
}

// ---- world cues -----------------------------------------------------------------------------

static void flood_onset(SgCtx *c, f64 f)
{
    // Only the left channel is written, which is enough because world clips are rendered with one
    // channel. A stereo kind would need the right side filled as well.
    SgBuf *b = &c->bed;
    SgSvf lo = {}, mid = {};
    sg_svf_set(&lo, f, 0.9);
    for (u32 i = 0; i < b->frames; ++i) {
        // Everything follows the fraction of the clip, so the same swell fits the three table
        // lengths of 2.2, 2.6 and 3.0 s.
        f64 u = (f64)i / (f64)b->frames;
        if (i % 32 == 0) sg_svf_set(&mid, 300.0 + 500.0 * u, 1.5);
        // One noise sample feeds both filters, so the rumble and the rush above it move as one
        // body of water.
        f64 n = sg_signed(&c->rng);
        sg_svf_run(&lo, n);
        sg_svf_run(&mid, n);
        f64 swell = sg_sin(u * 0.5) * (0.8 + 0.2 * sg_sin(u * 3.0));
        // The mid band is weighted by u, so it is absent at the start and gains on the rumble as
        // the water comes nearer, even while the swell falls.
        b->l[i] += (lo.low * 1.6 + mid.band * 0.3 * u) * swell;
    }
}
static void flood_onset_0(SgCtx *c) { flood_onset(c, 140.0); }
static void flood_onset_1(SgCtx *c) { flood_onset(c, 180.0); }
static void flood_onset_2(SgCtx *c) { flood_onset(c, 110.0); }

static void fire_ignite(SgCtx *c)
{
    sg_noise_hit(&c->bed, &c->rng, 0.0, 0.7, 90.0, 1200.0, 0.8, 1.0, 0.0, 0.08, 0.15);
    crackles(&c->bed, &c->rng, 0.25, 1.15, 40, 0.8);
}

static void fire_douse(SgCtx *c)
{
    sg_noise_hit(&c->bed, &c->rng, 0.0, 1.5, 5000.0, 3000.0, 0.6, 0.8, 0.0, 0.03, 0.4);
    crackles(&c->bed, &c->rng, 0.05, 0.6, 12, 0.4);
}

static void bridge_creak(SgCtx *c) { creak(&c->bed, &c->rng, 0.0, 1.5, 18.0, 45.0, 240.0, 0.4, 0.0); }

static void foghorn(SgCtx *c)
{
    SgTone horn = {24, 1.0, 0, 0.6, 0.9, 0.0, 0.0, 12.0};
    sg_tone(&c->bed, 0.0, 3.0, 98.0, 1.0, 0.0, &horn);
    SgBuf *b = &c->bed;
    SgSvf lp = {};
    // The horn is darkened in place, so this pass has to follow the tone. It reads and writes the
    // left channel only, the one that a world clip has.
    sg_svf_set(&lp, 700.0, 0.8);
    for (u32 i = 0; i < b->frames; ++i) {
        sg_svf_run(&lp, b->l[i]);
        b->l[i] = lp.low;
    }
}

// ---- story cues (beat 0 at the first sample) ------------------------------------------------

static void recovery(SgCtx *c)
{
    // F, G and C chords, the fourth, fifth and home chord of C, held for two beats, one beat and
    // the rest of the clip. The bass plays the matching roots 41, 43 and 36, so a change to one
    // list must be made in the other.
    static const f64 iv[3] = {53, 57, 60}, v[3] = {55, 59, 62}, i1[4] = {48, 55, 60, 64};
    chord(&c->bed, 0.0, beat_s(2), iv, 3, 0.5, &PAD, 0.5);
    chord(&c->bed, beat_s(2), beat_s(1), v, 3, 0.5, &PAD, 0.5);
    chord(&c->bed, beat_s(3), 1.6, i1, 4, 0.55, &PAD, 0.5);
    sg_tone(&c->bed, 0.0, beat_s(2), sg_midi(41), 0.3, 0.0, &BASS);
    sg_tone(&c->bed, beat_s(2), beat_s(1), sg_midi(43), 0.3, 0.0, &BASS);
    sg_tone(&c->bed, beat_s(3), 1.5, sg_midi(36), 0.3, 0.0, &BASS);
    static const f64 tune[4] = {72, 74, 71, 72};
    for (u32 i = 0; i < 4; ++i) sg_pluck(&c->bed, &c->rng, beat_s(i), 1.2, sg_midi(tune[i]), 0.3, 0.2, 0.997, 0.5);
}

static void result_pass(SgCtx *c)
{
    // Three quick notes a third of a beat apart (0.2 s) lead to 72 on beat 1, and the last note
    // lands with the full chord on beat 2, at 1.2 s. The chord call below repeats that time.
    static const f64 times[5] = {0, 0.2, 0.4, 0.6, 1.2};
    static const f64 notes[5] = {67, 67, 67, 72, 76};
    for (u32 i = 0; i < 5; ++i) sg_tone(&c->bed, times[i], i < 4 ? 0.18 : 1.6, sg_midi(notes[i]), 0.35, 0.0, &BRASS);
    static const f64 full[4] = {48, 60, 64, 67};
    chord(&c->bed, 1.2, 1.7, full, 4, 0.4, &BRASS, 0.6);
    sg_bell(&c->bed, 1.2, sg_midi(84), 0.1, 0.3, 0.3);
}

static void result_review(SgCtx *c)
{
    // D minor moves to G with a fourth in place of its third, so the cue ends open and does not
    // settle as result_pass does.
    static const f64 dm[3] = {50, 57, 65}, sus[3] = {55, 60, 62};
    chord(&c->bed, 0.0, beat_s(2), dm, 3, 0.35, &PAD, 0.5);
    chord(&c->bed, beat_s(2), 2.0, sus, 3, 0.35, &PAD, 0.5);
    static const f64 tune[4] = {69, 67, 65, 67};
    for (u32 i = 0; i < 4; ++i) sg_pluck(&c->bed, &c->rng, beat_s(i), 1.5, sg_midi(tune[i]), 0.35, -0.2, 0.998, 0.4);
}

static void town_grew(SgCtx *c)
{
    static const f64 notes[6] = {72, 76, 79, 84, 79, 88};
    // Taking 1.0 away as a floating value matters: i is unsigned, and an integer 1 would wrap at i
    // % 3 == 0. The bells go left, centre, right at -0.4, 0 and 0.4.
    for (u32 i = 0; i < 6; ++i) sg_bell(&c->bed, i * beat_s(0.5), sg_midi(notes[i]), 0.3, (i % 3 - 1.0) * 0.4, 0.3);
    static const f64 warm[3] = {48, 55, 64};
    chord(&c->bed, 0.0, 3.0, warm, 3, 0.3, &PAD, 0.5);
}

static void new_county(SgCtx *c)
{
    // Fifths over a swaying pulse, a long-short lilt in each beat.
    static const f64 fifths[2][2] = {{50, 57}, {48, 55}};
    // Each fifth is held 0.4 s into the next, so the drone has no hole at the change.
    for (u32 k = 0; k < 2; ++k) chord(&c->bed, beat_s(2 * k), beat_s(2) + 0.4, fifths[k], 2, 0.45, &REED, 0.8);
    for (u32 i = 0; i < 5; ++i) {
        f64 t = beat_s(i);
        sg_pluck(&c->bed, &c->rng, t, 0.8, sg_midi(i % 2 ? 69 : 74), 0.3, sg_sin(i * 0.15) * 0.6, 0.996, 0.5);
        // The short note falls two thirds into the beat, 0.4 s after the long one. The fifth and
        // last pair ends at 2.8 + 0.6 = 3.4 s, inside the 3.6 s clip.
        sg_pluck(&c->bed, &c->rng, t + beat_s(2.0 / 3.0), 0.6, sg_midi(i % 2 ? 62 : 67), 0.2, -0.4, 0.996, 0.5);
    }
}

static void approval_lost(SgCtx *c)
{
    static const f64 tune[4] = {69, 67, 65, 64};
    // The tune steps down from 69 to 64, one note a beat, and the last is held longer at 1.3 s.
    for (u32 i = 0; i < 4; ++i) sg_tone(&c->bed, beat_s(i), i < 3 ? beat_s(1) : 1.3, sg_midi(tune[i]), 0.35, 0.0, &REED);
    SgTone drone = PAD;
    // The copy of PAD gets a longer release, so the low fifth fades slowly beneath the last note.
    drone.release = 1.0;
    static const f64 low[2] = {45, 52};
    chord(&c->bed, 0.0, 3.6, low, 2, 0.35, &drone, 0.4);
}

// ---- ambience loops -------------------------------------------------------------------------

static void amb_rain(SgCtx *c)
{
    // Steady sound goes into bed, whose tail is crossfaded into its start, and single events go
    // into wrap, whose tail is added onto its start. An event in bed could be faded half away at
    // the seam.
    noise_bed(&c->bed, &c->rng, 500.0, 6000.0, 0.5, 0.1, 0.13);
    // Event counts scale with the loop length, so density holds if the table changes: 20 s at 40 a
    // second is 800 drops. Start times stop at c->len, and what rings past it lands in the tail.
    droplets(&c->wrap, &c->rng, 0.0, c->len, (u32)(c->len * 40), 1200.0, 4000.0, 0.12);
}

static void amb_rain_heavy(SgCtx *c)
{
    noise_bed(&c->bed, &c->rng, 300.0, 8000.0, 0.7, 0.15, 0.21);
    // A second bed below 220 Hz adds the weight of heavy rain under the hiss.
    noise_bed(&c->bed, &c->rng, 30.0, 220.0, 1.8, 0.2, 0.09);
    droplets(&c->wrap, &c->rng, 0.0, c->len, (u32)(c->len * 90), 900.0, 4500.0, 0.12);
}

static void amb_wind(SgCtx *c) { swept_noise(&c->bed, &c->rng, 250.0, 900.0, 2.2, 0.9, 0.11, 0.7); }

static void wind_direction(SgCtx *c)
{
    // Gusts start 3 to 5 s apart and last 2.5 to 3.5 s, so they sometimes overlap. One that starts
    // just before c->len needs the tail to finish in.
    for (f64 t = 0.0; t < c->len; t += sg_range(&c->rng, 3.0, 5.0)) {
        f64 f = sg_range(&c->rng, 350.0, 600.0);
        f64 pan = sg_signed(&c->rng) * 0.5;
        // Start and end places are opposite, so each gust passes across the listener; a pan near 0
        // hardly moves.
        sg_whoosh(&c->wrap, &c->rng, t, sg_range(&c->rng, 2.5, 3.5), f, f * 3.0, 2.0, 1.0, pan, -pan);
    }
    noise_bed(&c->bed, &c->rng, 200.0, 700.0, 0.1, 0.3, 0.1);
}

static void amb_leaves(SgCtx *c)
{
    // Gaps of 0.03 to 0.12 s, 0.075 s on average, with hits of 0.15 s, so neighbouring rustles
    // overlap into a texture.
    for (f64 t = 0.0; t < c->len; t += sg_range(&c->rng, 0.03, 0.12))
        sg_noise_hit(&c->wrap, &c->rng, t, 0.15, 3500.0, 5000.0, 0.8, sg_range(&c->rng, 0.05, 0.3),
                     sg_signed(&c->rng) * 0.8, 0.01, 0.03);
    swept_noise(&c->bed, &c->rng, 2000.0, 5000.0, 0.8, 0.15, 0.07, 0.9);
}

static void bubbles(SgBuf *b, SgRng *r, f64 len, u32 count, f64 lo, f64 hi, f64 amp)
{
    // Unlike the droplets, bubbles are longer and rise only by half, 400 to 600 Hz for example,
    // which sounds rounder and lower.
    for (u32 i = 0; i < count; ++i) {
        f64 t = sg_range(r, 0.0, len), f = sg_range(r, lo, hi);
        sg_chirp(b, t, 0.08, f, f * 1.5, 0.04, amp * sg_range(r, 0.3, 1.0), sg_signed(r) * 0.7, 0.002, 0.02);
    }
}

static void amb_water(SgCtx *c)
{
    noise_bed(&c->bed, &c->rng, 100.0, 900.0, 0.25, 0.2, 0.17);
    bubbles(&c->wrap, &c->rng, c->len, (u32)(c->len * 18), 350.0, 1100.0, 0.12);
}

static void amb_river_high(SgCtx *c)
{
    noise_bed(&c->bed, &c->rng, 60.0, 700.0, 1.4, 0.15, 0.13);
    noise_bed(&c->bed, &c->rng, 800.0, 3500.0, 0.25, 0.2, 0.31);
    bubbles(&c->wrap, &c->rng, c->len, (u32)(c->len * 40), 200.0, 900.0, 0.15);
}

static void amb_fire(SgCtx *c)
{
    noise_bed(&c->bed, &c->rng, 40.0, 400.0, 0.6, 0.3, 0.4);
    crackles(&c->wrap, &c->rng, 0.0, c->len, (u32)(c->len * 25), 0.5);
    // About 24 deeper pops in 20 s, against 500 crackles: rare enough to be heard one by one.
    for (u32 i = 0; i < (u32)(c->len * 1.2); ++i)
        sg_noise_hit(&c->wrap, &c->rng, sg_range(&c->rng, 0.0, c->len), 0.05, 900.0, 500.0, 1.0, 0.9,
                     sg_signed(&c->rng) * 0.6, 0.0005, 0.008);
}

static void bird_call(SgBuf *b, SgRng *r, f64 t0)
{
    // The uniform draw times 5, cut to a whole number, is 0 to 4, so a call has 2 to 6 notes.
    u32 notes = 2 + (u32)(sg_uniform(r) * 5.0);
    f64 f = sg_range(r, 2200.0, 4200.0), pan = sg_signed(r) * 0.8, t = t0;
    for (u32 i = 0; i < notes; ++i) {
        f64 f1 = f * sg_range(r, 0.8, 1.35), len = sg_range(r, 0.05, 0.14);
        sg_chirp(b, t, len, f, f1, len * 0.8, 0.25, pan, 0.01, len * 0.6);
        t += len + sg_range(r, 0.02, 0.08);
        // The next note starts within 10% of where this one ended, so the call wanders as a phrase
        // and does not jump about.
        f = f1 * sg_range(r, 0.9, 1.1);
    }
}

static void amb_birds(SgCtx *c)
{
    for (f64 t = 0.2; t < c->len; t += sg_range(&c->rng, 0.8, 2.6)) bird_call(&c->wrap, &c->rng, t);
    noise_bed(&c->bed, &c->rng, 300.0, 2000.0, 0.03, 0.2, 0.1);
}

static void amb_insects(SgCtx *c)
{
    // Crickets: trills of short tone pulses; underneath, a faint buzzing band.
    for (u32 k = 0; k < 3; ++k) {
        // Pitch and place are drawn once per cricket, so each of its trills comes from the same
        // insect.
        f64 f = sg_range(&c->rng, 4200.0, 5200.0), pan = sg_signed(&c->rng) * 0.8;
        for (f64 t = sg_range(&c->rng, 0.0, 0.5); t < c->len; t += sg_range(&c->rng, 0.5, 0.9))
            for (u32 p = 0; p < 4; ++p) sg_chirp(&c->wrap, t + p * 0.03, 0.025, f, f, 0.01, 0.1, pan, 0.003, 0.008);
    }
    SgBuf *b = &c->bed;
    // Two channels are taken for granted here, as loops are rendered in stereo.
    for (u32 ch = 0; ch < 2; ++ch) {
        SgSvf f = {};
        sg_svf_set(&f, 6500.0, 6.0);
        f64 *x = ch ? b->r : b->l;
        for (u32 i = 0; i < b->frames; ++i) {
            sg_svf_run(&f, sg_signed(&c->rng));
            // The band is pulsed 110 times a second between silence and full level, which turns
            // plain hiss into a buzz.
            f64 am = 0.5 + 0.5 * sg_sin(110.0 * (f64)i / SG_RATE);
            x[i] += f.band * am * 0.15;
        }
    }
}

static void amb_village(SgCtx *c)
{
    // The voices get a buffer of their own, so the low-pass dulls them and nothing else. It is as
    // long as bed, tail included, so the loop crossfade finds voices on both sides of the seam.
    SgBuf v = sg_buf(c->arena, c->bed.frames, 2);
    murmur(&v, &c->rng, 4, 0.25);
    SgSvf l = {}, r = {};
    sg_svf_set(&l, 1400.0, 0.7);
    sg_svf_set(&r, 1400.0, 0.7);
    for (u32 i = 0; i < v.frames; ++i) { // distance takes the top off
        sg_svf_run(&l, v.l[i]);
        sg_svf_run(&r, v.r[i]);
        c->bed.l[i] += l.low;
        c->bed.r[i] += r.low;
    }
    for (f64 t = 1.0; t < c->len; t += sg_range(&c->rng, 2.5, 6.0)) // a hammer far off
        for (u32 k = 0; k < 3; ++k) sg_tick(&c->wrap, &c->rng, t + k * 0.45, 700.0, 0.2, 0.5, 0.01);
    noise_bed(&c->bed, &c->rng, 150.0, 1200.0, 0.03, 0.2, 0.1);
}

static void animal(SgBuf *b, SgRng *r, f64 t, u32 kind)
{
    // One place is drawn per animal, so all the notes of a call come from the same spot.
    f64 pan = sg_signed(r) * 0.7;
    if (kind == 0) { // a cow
        SgTone moo = {12, 1.4, 0, 0.25, 0.4, 4.0, 0.15, 0.0};
        f64 f = sg_range(r, 110.0, 140.0);
        sg_tone(b, t, 0.5, f, 0.35, pan, &moo);
        // The second note is 15% lower and starts 0.05 s before the first ends, so the moo bends
        // down without a gap: 120 Hz goes to 102 Hz.
        sg_tone(b, t + 0.45, 0.9, f * 0.85, 0.35, pan, &moo);
    } else if (kind == 1) { // a sheep
        SgTone baa = {10, 1.1, 0, 0.05, 0.2, 7.0, 0.35, 0.0};
        sg_tone(b, t, 0.6, sg_range(r, 280.0, 340.0), 0.25, pan, &baa);
    } else { // a hen
        SgTone cluck = {8, 1.0, 0, 0.005, 0.04, 0.0, 0.0, 0.0};
        for (u32 k = 0; k < 4; ++k) sg_tone(b, t + k * 0.16, 0.08, sg_range(r, 500.0, 700.0), 0.2, pan, &cluck);
    }
}

static void amb_animals(SgCtx *c)
{
    for (f64 t = 0.5; t < c->len; t += sg_range(&c->rng, 2.5, 5.0))
        animal(&c->wrap, &c->rng, t, (u32)(sg_uniform(&c->rng) * 3.0));
    // This pass filters what is already in wrap, so it must come after the calls. It covers the
    // tail too; otherwise a call crossing the seam would turn suddenly dull or bright.
    SgSvf l = {};
    sg_svf_set(&l, 1800.0, 0.7);
    for (u32 i = 0; i < c->wrap.frames; ++i) { // far off
        sg_svf_run(&l, c->wrap.l[i] + c->wrap.r[i]);
        // Half the filtered sum is one dulled centre signal. It is worked out before either
        // channel is overwritten, and mixing 70% of it with 30% of each side narrows the picture
        // as well as softening it.
        f64 d = l.low * 0.5;
        c->wrap.l[i] = c->wrap.l[i] * 0.3 + d * 0.7;
        c->wrap.r[i] = c->wrap.r[i] * 0.3 + d * 0.7;
    }
    noise_bed(&c->bed, &c->rng, 150.0, 1500.0, 0.03, 0.3, 0.08);
}

static void amb_market(SgCtx *c)
{
    murmur(&c->bed, &c->rng, 9, 0.2);
    // Clinks are events and go to wrap; the crowd above fills bed, where it can be crossfaded.
    clinks(&c->wrap, &c->rng, c->len, (u32)(c->len * 1.5), 0.12);
}

static void amb_surf(SgCtx *c)
{
    // Waves every few seconds: a rising roar that breaks into a hiss and drains away.
    for (f64 t = 0.0; t < c->len; t += sg_range(&c->rng, 5.5, 7.5)) {
        f64 pan = sg_signed(&c->rng) * 0.4;
        sg_whoosh(&c->wrap, &c->rng, t, 5.5, 150.0, 500.0, 0.7, 0.9, pan, pan);
        // The hiss starts 2.2 s into the wave and ends at 6.2 s, after the 5.5 s roar. The next
        // wave is 5.5 to 7.5 s behind, so the water seldom falls quiet for long. A wave begun near
        // the end of the loop reaches 6.2 s into the tail.
        sg_noise_hit(&c->wrap, &c->rng, t + 2.2, 4.0, 2500.0, 1200.0, 0.6, 0.5, pan, 0.2, 1.0);
    }
    noise_bed(&c->bed, &c->rng, 80.0, 600.0, 0.2, 0.2, 0.1);
}

static void amb_gulls(SgCtx *c)
{
    SgTone cry = {9, 0.9, 0, 0.02, 0.12, 6.0, 0.2, 0.0};
    for (f64 t = 0.5; t < c->len; t += sg_range(&c->rng, 2.0, 5.0)) {
        // Gives 2 to 4 cries in a group, all from one gull with the same pitch and place.
        u32 n = 2 + (u32)(sg_uniform(&c->rng) * 3.0);
        f64 pan = sg_signed(&c->rng) * 0.8, f = sg_range(&c->rng, 1000.0, 1400.0);
        for (u32 k = 0; k < n; ++k) {
            // Each cry drops from 1.25 f to f, 1500 to 1200 Hz for example, and the 20 ms overlap
            // joins the two notes.
            sg_tone(&c->wrap, t + k * 0.32, 0.12, f * 1.25, 0.2, pan, &cry);
            sg_tone(&c->wrap, t + k * 0.32 + 0.1, 0.18, f, 0.2, pan, &cry);
        }
    }
    noise_bed(&c->bed, &c->rng, 100.0, 1500.0, 0.03, 0.3, 0.1);
}

static void amb_rigging(SgCtx *c)
{
    for (f64 t = 0.5; t < c->len; t += sg_range(&c->rng, 1.5, 3.5))
        creak(&c->wrap, &c->rng, t, sg_range(&c->rng, 0.6, 1.3), 10.0, 30.0, sg_range(&c->rng, 180.0, 320.0), 0.2,
              sg_signed(&c->rng) * 0.7);
    clinks(&c->wrap, &c->rng, c->len, (u32)(c->len * 0.8), 0.15);
    swept_noise(&c->bed, &c->rng, 300.0, 800.0, 1.5, 0.15, 0.08, 0.8);
}

static void amb_office(SgCtx *c)
{
    noise_bed(&c->bed, &c->rng, 60.0, 600.0, 0.04, 0.05, 0.05);
    // A tick each second, alternating between 2400 and 2000 Hz. The pattern closes over the seam
    // only for an even, whole number of seconds: in 20 s the last tick is 2000 and the first is
    // 2400.
    for (u32 s = 0; s < (u32)c->len; ++s) sg_tick(&c->wrap, &c->rng, s + 0.05, s % 2 ? 2000.0 : 2400.0, 0.12, 0.5, 0.003);
    // Starts stay at least 1 s from the end and a rustle lasts 0.5 s, so no paper crosses the
    // seam.
    for (f64 t = 3.0; t < c->len - 1.0; t += sg_range(&c->rng, 5.0, 9.0)) paper(&c->wrap, &c->rng, t, 0.5, 0.12);
}

// ---- music ----------------------------------------------------------------------------------

struct Chord {
    f64 root; // MIDI
    // Nonzero for a minor third; it also picks the chord tones that tune_note may use.
    u32 minor;
};

static void pad_chord(SgBuf *b, f64 t0, f64 len, Chord ch, f64 amp, const SgTone *t)
{
    // Plays the triad an octave above the stored root, which leaves room for the bass: root 48
    // gives 60, 64 and 67, and minor root 45 gives 57, 60 and 64.
    f64 notes[3] = {ch.root + 12, ch.root + 12 + (ch.minor ? 3 : 4), ch.root + 19};
    chord(b, t0, len, notes, 3, amp, t, 0.6);
}

// A tune over the chord two octaves up: chord tones on strong steps, between them notes of
// the scale on tonic.
static f64 tune_note(SgRng *r, Chord ch, const i32 *scale, u32 strong, f64 tonic)
{
    static const i32 tones_major[3] = {0, 4, 7}, tones_minor[3] = {0, 3, 7};
    // Landing on chord tones keeps the strong steps in tune with the harmony. Minor root 45 gives
    // 69, 72 or 76.
    if (strong) return ch.root + 24.0 + (ch.minor ? tones_minor : tones_major)[(u32)(sg_uniform(r) * 3.0)];
    // The scale must have seven entries, since the draw picks an index from 0 to 6. Both branches
    // take exactly one draw, so the kind of step does not shift later notes.
    return tonic + scale[(u32)(sg_uniform(r) * 7.0)];
}

// One bar of a county tune's accompaniment: the pad chord, and the bass on beats 1 and 3
// (the second a fifth up when fifth is set).
static void accompany(SgCtx *c, u32 bar, Chord ch, const SgTone *pad, f64 pad_amp, f64 bass_beats, bool fifth)
{
    f64 t = beat_s(4 * bar);
    // The pad runs 0.4 s into the next bar. In the last bar that overlap falls beyond the loop and
    // is folded onto bar one, so the seam sounds like any other bar line.
    pad_chord(&c->wrap, t, beat_s(4) + 0.4, ch, pad_amp, pad);
    sg_tone(&c->wrap, t, beat_s(bass_beats), sg_midi(ch.root - 12), 0.3, 0.0, &BASS);
    // The first bass note is root - 12, so root - 5 is seven semitones above it: for root 48 the
    // pair is 36 and 43.
    sg_tone(&c->wrap, t + beat_s(2), beat_s(bass_beats), sg_midi(ch.root - (fifth ? 5 : 12)), 0.24, 0.0, &BASS);
}

// The notes of a bar of a 16-bar county tune: the two 8-bar halves sing the same tune, so it
// is one a player can come to know.
static SgRng tune_rng(u32 tune, u32 bar) { return sg_rng("county tune", tune * 8 + bar % 8); }

static void music_willow(SgCtx *c)
{
    static const Chord prog[4] = {{48, 0}, {45, 1}, {41, 0}, {43, 0}};
    static const i32 major[7] = {0, 2, 4, 5, 7, 9, 11};
    // Adding 0.5 rounds to the nearest bar: 38.4 s over 2.4 s could come out a hair under 16, and
    // plain truncation would lose a bar.
    u32 bars = (u32)(c->len / beat_s(4) + 0.5);
    for (u32 bar = 0; bar < bars; ++bar) {
        Chord ch = prog[bar % 4];
        f64 t = beat_s(4 * bar);
        accompany(c, bar, ch, &PAD, 0.22, 1.8, true);
        // Skips only the tune of bars 7 and 15; the accompaniment has already been placed, so the
        // harmony goes on.
        if (bar % 8 == 7) continue; // a breath at the end of each phrase
        SgRng tune = tune_rng(0, bar);
        for (u32 e = 0; e < 8; ++e) {
            // Only the odd eighths can be left out, 4 in 10 of them. The test on e comes first, so
            // the strong steps take no draw here.
            if (e % 2 && sg_uniform(&tune) < 0.4) continue;
            f64 n = tune_note(&tune, ch, major, e % 2 == 0, 72.0);
            sg_pluck(&c->wrap, &c->rng, t + beat_s(e * 0.5), 1.2, sg_midi(n), 0.28, 0.25, 0.996, 0.2);
        }
    }
    // Reverb is applied to wrap, tail included, before the loop is closed, so the echoes of the
    // last bar also carry over into the first.
    sg_reverb(&c->wrap, 0.8, 0.25, c->arena);
}

static void music_coast(SgCtx *c)
{
    static const Chord prog[4] = {{50, 1}, {48, 0}, {55, 0}, {50, 1}};
    // Offsets from the tonic 74, a D, to match the D minor chord that starts and ends the
    // progression.
    static const i32 dorian[7] = {0, 2, 3, 5, 7, 9, 10};
    u32 bars = (u32)(c->len / beat_s(4) + 0.5);
    for (u32 bar = 0; bar < bars; ++bar) {
        Chord ch = prog[bar % 4];
        f64 t = beat_s(4 * bar);
        accompany(c, bar, ch, &REED, 0.16, 1.5, false);
        if (bar % 8 == 7) continue;
        // A lilt: each beat a long note and a short one (two thirds and one third).
        SgRng tune = tune_rng(1, bar);
        for (u32 k = 0; k < 4; ++k) {
            f64 tb = t + beat_s(k);
            // The long note is always a chord tone, while the short one below takes any note of
            // the scale and is played 7 times in 10.
            f64 long_note = tune_note(&tune, ch, dorian, 1, 74.0);
            sg_pluck(&c->wrap, &c->rng, tb, 1.0, sg_midi(long_note), 0.3, -0.2, 0.996, 0.25);
            if (sg_uniform(&tune) < 0.7)
                sg_pluck(&c->wrap, &c->rng, tb + beat_s(2.0 / 3.0), 0.6, sg_midi(tune_note(&tune, ch, dorian, 0, 74.0)),
                         0.2, -0.2, 0.995, 0.25);
        }
    }
    sg_reverb(&c->wrap, 0.82, 0.3, c->arena);
}

static void music_parade(SgCtx *c)
{
    static const Chord prog[4] = {{48, 0}, {53, 0}, {55, 0}, {48, 0}};
    // One note a beat, read as bar * 4 + k, so 16 entries serve exactly four bars.
    static const f64 tune[16] = {72, 72, 74, 76, 77, 76, 74, 72, 74, 74, 76, 74, 72, 71, 72, 72};
    for (u32 bar = 0; bar < 4; ++bar) {
        Chord ch = prog[bar];
        f64 t = beat_s(4 * bar);
        for (u32 k = 0; k < 4; ++k) {
            // Root on beats 1 and 3, the fifth on 2 and 4, where the brass chord and the snare
            // answer: the march's alternation.
            sg_tone(&c->wrap, t + beat_s(k), beat_s(0.4), sg_midi(ch.root - (k % 2 ? 5 : 12)), 0.3, 0.0, &BASS);
            if (k % 2) pad_chord(&c->wrap, t + beat_s(k), beat_s(0.35), ch, 0.15, &BRASS);
            sg_tone(&c->wrap, t + beat_s(k), beat_s(0.8), sg_midi(tune[bar * 4 + k]), 0.2, 0.1, &BRASS);
            if (k % 2 == 0) kick(&c->wrap, &c->rng, t + beat_s(k), 0.5);
            else snare(&c->wrap, &c->rng, t + beat_s(k), 0.3);
            // A light stroke on the last quarter of each beat leads into the next one.
            snare(&c->wrap, &c->rng, t + beat_s(k + 0.75), 0.12);
        }
    }
    sg_reverb(&c->wrap, 0.7, 0.2, c->arena);
}

static void music_flood(SgCtx *c)
{
    static const f64 low[2] = {38, 45};
    for (u32 bar = 0; bar < 4; ++bar) {
        f64 t = beat_s(4 * bar);
        // Copied from PAD so that the slow shake, 3 times a second, stays in this piece.
        SgTone trem = PAD;
        trem.vibrato_hz = 3.0;
        trem.vibrato_semis = 0.1;
        chord(&c->wrap, t, beat_s(4) + 0.4, low, 2, 0.3, &trem, 0.4);
        for (u32 e = 0; e < 8; ++e) sg_tone(&c->wrap, t + beat_s(e * 0.5), beat_s(0.3), sg_midi(26), 0.25, 0.0, &BASS);
        // Bars 2 and 4 add a quiet held note: first 63, a semitone off the D of the bass, then 62,
        // which agrees with it. The strain eases just before the loop returns.
        if (bar % 2) sg_tone(&c->wrap, t, beat_s(4), sg_midi(bar == 1 ? 63 : 62), 0.08, 0.3, &PAD);
    }
    sg_reverb(&c->wrap, 0.85, 0.25, c->arena);
}

static void music_ember(SgCtx *c)
{
    static const f64 chords[4][3] = {{57, 60, 64}, {53, 57, 60}, {57, 60, 65}, {52, 56, 59}};
    for (u32 bar = 0; bar < 4; ++bar) {
        f64 t = beat_s(4 * bar);
        chord(&c->wrap, t, beat_s(4) + 0.4, chords[bar], 3, 0.25, &PAD, 0.6);
        // The bass doubles the lowest note of the chord an octave down, so the order of notes in
        // each row matters.
        sg_tone(&c->wrap, t, beat_s(3.8), sg_midi(chords[bar][0] - 12), 0.25, 0.0, &BASS);
        for (u32 e = 0; e < 4; ++e)
            sg_pluck(&c->wrap, &c->rng, t + beat_s(e), 1.0, sg_midi(chords[bar][e % 3] + 12), 0.2, 0.3, 0.995, 0.35);
    }
    sg_reverb(&c->wrap, 0.8, 0.3, c->arena);
}

static void music_dry(SgCtx *c)
{
    static const i32 penta[5] = {0, 2, 4, 7, 9};
    for (u32 bar = 0; bar < 4; ++bar)
        for (u32 e = 0; e < 8; ++e) {
            // Six steps in ten stay silent, so about 13 of the 32 are played. The notes come from
            // c->rng, so any draw added earlier in the clip changes the piece.
            if (sg_uniform(&c->rng) < 0.6) continue;
            f64 n = 79.0 + penta[(u32)(sg_uniform(&c->rng) * 5.0)];
            sg_pluck(&c->wrap, &c->rng, beat_s(4 * bar + e * 0.5), 1.5, sg_midi(n), 0.3, sg_signed(&c->rng) * 0.6, 0.997, 0.35);
        }
    // Two drones of eight beats each cover the four bars, so something always sounds under the
    // sparse plucks.
    for (u32 bar = 0; bar < 4; bar += 2) sg_tone(&c->wrap, beat_s(4 * bar), beat_s(8), sg_midi(55), 0.12, 0.0, &PAD);
    sg_reverb(&c->wrap, 0.85, 0.35, c->arena);
}

static void music_reflect(SgCtx *c)
{
    static const f64 chords[4][4] = {{48, 55, 59, 64}, {45, 52, 55, 60}, {41, 48, 52, 57}, {43, 50, 55, 59}};
    // Held chords only, each 0.6 s into the next, so the changes melt together.
    for (u32 bar = 0; bar < 4; ++bar) chord(&c->wrap, beat_s(4 * bar), beat_s(4) + 0.6, chords[bar], 4, 0.35, &PAD, 0.7);
    sg_reverb(&c->wrap, 0.88, 0.35, c->arena);
}

static void music_tension(SgCtx *c)
{
    static const f64 pad[3] = {45, 48, 52};
    for (u32 bar = 0; bar < 4; ++bar) {
        f64 t = beat_s(4 * bar);
        chord(&c->wrap, t, beat_s(4) + 0.3, pad, 3, 0.15, &PAD, 0.5);
        for (u32 e = 0; e < 8; ++e) {
            // The pulse stays on 33 and rises to 34 for the second half of the last bar only; the
            // return to 33 at the loop point is its release.
            sg_tone(&c->wrap, t + beat_s(e * 0.5), beat_s(0.25), sg_midi(33 + (bar == 3 && e > 3 ? 1 : 0)), 0.35, 0.0, &BASS);
            hat(&c->wrap, &c->rng, t + beat_s(e * 0.5), 0.06, 0.3);
        }
    }
    sg_reverb(&c->wrap, 0.7, 0.2, c->arena);
}

static void music_emergency(SgCtx *c)
{
    // One root a bar drives both parts: the bass plays it as it stands, and the stabs start from
    // it an octave up.
    static const f64 roots[4] = {38, 38, 46, 45};
    for (u32 bar = 0; bar < 4; ++bar) {
        f64 t = beat_s(4 * bar);
        // Sixteen notes a bar, 0.15 s apart and about 0.11 s long, so they stay separate at this
        // speed.
        for (u32 s = 0; s < 16; ++s)
            sg_tone(&c->wrap, t + beat_s(s * 0.25), beat_s(0.18), sg_midi(roots[bar]), 0.3, 0.0, &BASS);
        for (u32 k = 0; k < 4; ++k) {
            kick(&c->wrap, &c->rng, t + beat_s(k), 0.5);
            if (k % 2) snare(&c->wrap, &c->rng, t + beat_s(k), 0.3);
        }
        // Every stab is minor except in bar 3, whose root 46 takes a major chord.
        Chord stab = {roots[bar] + 12, bar != 2};
        pad_chord(&c->wrap, t, beat_s(0.3), stab, 0.25, &BRASS);
        pad_chord(&c->wrap, t + beat_s(1.5), beat_s(0.3), stab, 0.25, &BRASS);
    }
    sg_reverb(&c->wrap, 0.6, 0.15, c->arena);
}

// ---- the table ------------------------------------------------------------------------------

#define MUSIC_BARS(n) ((f64)(n) * SG_BAR_FRAMES / SG_RATE)

// A row gives name, kind, seconds, level in dB and the function that fills the buffers. The name
// also seeds the random generator, so renaming a clip changes how it sounds, and sg_clip_render
// compares it with "tool_sun". Sounds must fit the length given here, so change both together.
const SgClip sg_clips[SG_CLIP_COUNT] = {
    {"ui_click", SG_DESK, 0.06, -20, ui_click},
    {"ui_hover_0", SG_DESK, 0.07, -22, ui_hover_0},
    {"ui_hover_1", SG_DESK, 0.07, -22, ui_hover_1},
    {"ui_hover_2", SG_DESK, 0.07, -22, ui_hover_2},
    {"ui_paper", SG_DESK, 0.4, -20, ui_paper},
    {"tool_rain", SG_DESK, 0.8, -19, tool_rain},
    {"tool_wind", SG_DESK, 0.8, -19, tool_wind},
    {"tool_sun", SG_DESK, 0.8, -22, tool_sun},
    {"denied_budget", SG_DESK, 0.34, -18, denied_budget},
    {"denied_target", SG_DESK, 0.3, -18, denied_target},
    {"denied_state", SG_DESK, 0.32, -18, denied_state},
    {"bulletin_0", SG_DESK, 0.9, -19, bulletin_0},
    {"bulletin_1", SG_DESK, 0.8, -19, bulletin_1},
    {"bulletin_2", SG_DESK, 0.9, -19, bulletin_2},
    {"risk_warning", SG_DESK, 0.6, -17, risk_warning},
    {"danger_alert", SG_DESK, 1.0, -16, danger_alert},
    {"resource_notice", SG_DESK, 0.3, -19, resource_notice},
    {"objective_met", SG_DESK, 1.2, -19, objective_met},
    {"stamp_approved", SG_DESK, 0.7, -18, stamp_approved},
    {"stamp_review", SG_DESK, 0.7, -18, stamp_review},
    {"desk_tick", SG_DESK, 0.05, -20, desk_tick},
    {"flood_onset_0", SG_WORLD, 2.2, -17, flood_onset_0},
    {"flood_onset_1", SG_WORLD, 2.6, -17, flood_onset_1},
    {"flood_onset_2", SG_WORLD, 3.0, -17, flood_onset_2},
    {"fire_ignite", SG_WORLD, 1.2, -17, fire_ignite},
    {"fire_douse", SG_WORLD, 1.5, -18, fire_douse},
    {"bridge_creak", SG_WORLD, 1.5, -17, bridge_creak},
    {"recovery", SG_STORY, 3.0, -18, recovery},
    {"result_pass", SG_STORY, 3.0, -17, result_pass},
    {"result_review", SG_STORY, 3.2, -18, result_review},
    {"town_grew", SG_STORY, 3.0, -18, town_grew},
    {"new_county", SG_STORY, 3.6, -18, new_county},
    {"foghorn", SG_WORLD, 3.0, -16, foghorn},
    {"approval_lost", SG_STORY, 3.6, -18, approval_lost},
    {"approval_filed", SG_DESK, 0.6, -19, approval_filed},
    {"prevented", SG_DESK, 1.4, -19, prevented},
    {"restart_arm", SG_DESK, 0.12, -20, restart_arm},
    {"restart_confirm", SG_DESK, 0.2, -20, restart_confirm},
    {"first_rain", SG_DESK, 1.2, -19, first_rain},
    {"amb_rain", SG_AMBIENCE, 20.0, -26, amb_rain},
    {"amb_rain_heavy", SG_AMBIENCE, 18.0, -22, amb_rain_heavy},
    {"amb_wind", SG_AMBIENCE, 24.0, -26, amb_wind},
    {"wind_direction", SG_AMBIENCE, 20.0, -26, wind_direction},
    {"amb_leaves", SG_AMBIENCE, 20.0, -28, amb_leaves},
    {"amb_water", SG_AMBIENCE, 20.0, -27, amb_water},
    {"amb_river_high", SG_AMBIENCE, 20.0, -22, amb_river_high},
    {"amb_fire", SG_AMBIENCE, 20.0, -25, amb_fire},
    {"amb_birds", SG_AMBIENCE, 24.0, -28, amb_birds},
    {"amb_insects", SG_AMBIENCE, 20.0, -30, amb_insects},
    {"amb_village", SG_AMBIENCE, 24.0, -28, amb_village},
    {"amb_animals", SG_AMBIENCE, 24.0, -29, amb_animals},
    {"amb_market", SG_AMBIENCE, 20.0, -26, amb_market},
    {"amb_surf", SG_AMBIENCE, 24.0, -24, amb_surf},
    {"amb_gulls", SG_AMBIENCE, 24.0, -29, amb_gulls},
    {"amb_rigging", SG_AMBIENCE, 20.0, -28, amb_rigging},
    {"amb_office", SG_AMBIENCE, 20.0, -34, amb_office},
    {"music_willow", SG_MUSIC, MUSIC_BARS(16), -21, music_willow},
    {"music_parade", SG_MUSIC, MUSIC_BARS(4), -20, music_parade},
    {"music_flood", SG_MUSIC, MUSIC_BARS(4), -21, music_flood},
    {"music_ember", SG_MUSIC, MUSIC_BARS(4), -21, music_ember},
    {"music_dry", SG_MUSIC, MUSIC_BARS(4), -22, music_dry},
    {"music_coast", SG_MUSIC, MUSIC_BARS(16), -21, music_coast},
    {"music_reflect", SG_MUSIC, MUSIC_BARS(4), -22, music_reflect},
    {"music_tension", SG_MUSIC, MUSIC_BARS(4), -21, music_tension},
    {"music_emergency", SG_MUSIC, MUSIC_BARS(4), -19, music_emergency},
};

// ---- rendering ------------------------------------------------------------------------------

u32 sg_clip_channels(const SgClip *clip) { return clip->kind <= SG_WORLD ? 1 : 2; }

u32 sg_clip_frames(const SgClip *clip)
{
    // Music is rounded to a whole number of bars and multiplied back in integers, so a loop is an
    // exact multiple of SG_BAR_FRAMES whatever the rounding in seconds.
    if (clip->kind == SG_MUSIC) return (u32)(clip->seconds * SG_RATE / SG_BAR_FRAMES + 0.5) * SG_BAR_FRAMES;
    return sg_frames(clip->seconds);
}

// Relies on the order of the kinds: ambience and music must stay the last ones in the enum, just
// as sg_clip_channels relies on the mono kinds coming first.
static bool is_loop(const SgClip *clip) { return clip->kind >= SG_AMBIENCE; }

// The loop's bed crossfaded at equal power (its end into its start), its events wrapped.
static void close_loop(SgCtx *c, u32 n)
{
    // The crossfade reads bed[n] up to bed[n + fade - 1], so the loop tail must be at least these
    // 2 s long.
    u32 fade = sg_frames(2.0);
    for (u32 ch = 0; ch < c->bed.channels; ++ch) {
        f64 *bed = ch ? c->bed.r : c->bed.l, *wrap = ch ? c->wrap.r : c->wrap.l;
        for (u32 i = 0; i < fade; ++i) {
            f64 u = 0.25 * (f64)i / (f64)fade;
            // At i = 0 the result is bed[n], the sample that naturally follows bed[n - 1], so the
            // jump back is continuous. Halfway both gains are about 0.707, whose squares add up to
            // 1, which keeps the loudness of unrelated noise level.
            bed[i] = bed[i] * sg_sin(u) + bed[n + i] * sg_cos(u);
        }
        // What rang past the end is added in full, without a fade, so a note crossing the seam
        // keeps its shape. This must come before wrap is added to bed.
        for (u32 i = n; i < c->wrap.frames; ++i) wrap[i - n] += wrap[i];
        for (u32 i = 0; i < n; ++i) bed[i] += wrap[i];
    }
}

void sg_clip_render(const SgClip *clip, i16 *out, Arena *arena)
{
    // The caller's out must hold n * channels samples; stereo is written interleaved, left first.
    u32 n = sg_clip_frames(clip), channels = sg_clip_channels(clip);
    // Only loops get extra frames past n. They feed close_loop and are never written out
    // themselves.
    u32 total = is_loop(clip) ? n + sg_frames(SG_LOOP_TAIL) : n;
    SgCtx c = {};
    c.arena = arena;
    // Seeding from the name makes a clip's sound independent of which clips were rendered before
    // it.
    c.rng = sg_rng(clip->name, 0);
    c.len = (f64)n / SG_RATE;
    c.bed = sg_buf(arena, total, channels);
    c.wrap = sg_buf(arena, total, channels);
    clip->make(&c);
    if (clip->kind == SG_MUSIC) {
        // Notes speak a millisecond after their beat, far too little to hear: the slices that
        // hold the wrap then code a smooth tail rather than an attack, and stay seamless.
        u32 lag = sg_frames(0.001);
        for (u32 ch = 0; ch < channels; ++ch) {
            f64 *x = ch ? c.wrap.r : c.wrap.l;
            // The ranges overlap, hence memmove. The last lag samples of the tail drop off, and
            // the gap at the front is cleared so the old attack is not heard twice.
            memmove(x + lag, x, (u64)(total - lag) * sizeof(f64));
            memset(x, 0, lag * sizeof(f64));
        }
    }
    if (is_loop(clip)) {
        close_loop(&c, n);
    } else {
        // Cues have no seam, so wrap is simply added to bed. Story cues then get their reverb,
        // before levelling, so the echoes count towards the measured loudness.
        sg_mix(&c.bed, &c.wrap, 1.0);
        if (clip->kind == SG_STORY) sg_reverb(&c.bed, 0.75, 0.2, arena);
    }

    // No offset; the RMS brought to the clip's level; peaks still above the knee bent softly
    // under the ceiling (a loop stays seamless: the curve is the same at both ends).
    f64 sum_sq = 0.0;
    for (u32 ch = 0; ch < channels; ++ch) {
        f64 *x = ch ? c.bed.r : c.bed.l, mean = 0.0;
        for (u32 i = 0; i < n; ++i) mean += x[i];
        // Each channel loses its own mean, and only then are squares summed over both, so a
        // constant offset does not pass for loudness.
        mean /= (f64)n;
        for (u32 i = 0; i < n; ++i) {
            x[i] -= mean;
            sum_sq += x[i] * x[i];
        }
    }
    // The divisor counts the samples of all channels, so mono and stereo clips reach the same
    // level per channel.
    f64 rms = sqrt(sum_sq / ((f64)n * channels)), peak = 0.0;
    for (u32 i = 0; i < n; ++i) {
        f64 a = c.bed.l[i] < 0.0 ? -c.bed.l[i] : c.bed.l[i], b = c.bed.r[i] < 0.0 ? -c.bed.r[i] : c.bed.r[i];
        peak = a > peak ? a : b > peak ? b : peak;
    }
    // The usual ceiling of -1.2 dB is about 0.871, with the knee at 0.697. The clip tool_sun is
    // held to -4.2 dB, about 0.617.
    f64 ceiling = sg_db(strcmp(clip->name, "tool_sun") == 0 ? -4.2 : -1.2), knee = ceiling * 0.8;
    // Quieter by up to 6 dB rather than bent: bending rings out as distortion on tones.
    f64 gain = rms > 0.0 ? sg_db(clip->level_db) / rms : 0.0;
    // With a gain of 2 and a peak of 0.6, the peak would reach 1.2, so the gain drops to 0.871 /
    // 0.6 = 1.45. With a peak of 1.0 that would mean 0.871, less than half of 2, so the gain stops
    // at 1.0 and the curve below handles the rest.
    if (peak * gain > ceiling) gain = ceiling / peak > gain * 0.5 ? ceiling / peak : gain * 0.5;
    // A loop must not fade, or each repeat would dip at the seam.
    u32 fade = is_loop(clip) ? 0 : sg_frames(0.004);
    for (u32 i = 0; i < n; ++i)
        for (u32 ch = 0; ch < channels; ++ch) {
            f64 v = (ch ? c.bed.r : c.bed.l)[i] * gain;
            f64 m = v < 0.0 ? -v : v;
            // The curve meets the straight part at the knee with the same slope and only
            // approaches the ceiling: 1.0 comes out near 0.861.
            if (m > knee) m = knee + (ceiling - knee) * sg_tanh((m - knee) / (ceiling - knee));
            v = v < 0.0 ? -m : m;
            // The factor reaches 0 on the very last sample, so a cue ends without a click. For
            // loops fade is 0 and n - i is at least 1, so the division is never reached.
            if (n - i <= fade) v *= (f64)(n - i - 1) / (f64)fade;
            f64 s = v * 32767.0;
            // Rounds to nearest, with halves away from zero on both sides, so positive and
            // negative halves match. The ceiling below 1 keeps the value within i16.
            out[(u64)i * channels + ch] = (i16)(s < 0.0 ? -floor(-s + 0.5) : floor(s + 0.5));
        }
}
