// clips.h: the game's 65 clips: what each is, how long, how loud, and how it is made.
#pragma once

#include "synth.h"

enum SgKind : u32 { SG_DESK, SG_WORLD, SG_STORY, SG_AMBIENCE, SG_MUSIC };

// What a generator draws into. A cue draws into bed only. A loop draws its steady sound into
// bed (the end is crossfaded into the start) and its events into wrap (what rings past the
// end is added onto the start), both loop + tail seconds long.
struct SgCtx {
    SgBuf bed, wrap;
    SgRng rng;
    Arena *arena;
    f64 len; // the clip's (or the loop's) length in seconds
};

struct SgClip {
    const char *name;
    u32 kind;      // SgKind
    f64 seconds;   // music: a whole number of bars
    f64 level_db;  // RMS the clip is brought to
    void (*make)(SgCtx *c);
};

#define SG_CLIP_COUNT 65u
extern const SgClip sg_clips[SG_CLIP_COUNT];

#define SG_BEAT 0.6
#define SG_BAR_FRAMES 105840u
#define SG_LOOP_TAIL 3.0

// 1 for desk and world cues, 2 otherwise.
u32 sg_clip_channels(const SgClip *clip);
// The clip's length; music is whole bars.
u32 sg_clip_frames(const SgClip *clip);
// Writes the clip's interleaved 16-bit samples to out (frames × channels); working buffers
// come from arena.
void sg_clip_render(const SgClip *clip, i16 *out, Arena *arena);
