// cook.h: the content cook. Reads a manifest (a CookManifest jxtext document) and writes what
// the asset system loads: blobs from .jxt descriptions, texture and audio clip blobs beside
// their images and sound files, raw files, every plain file with a ".zst" twin (but QOA
// loops, which the loader reads plain), the scene models the cook generates itself (each with
// its own material), and "catalog.jxa" listing every cooked blob. Sources
// the build generates are read from a second folder where the source folder has none.
//
// Shader sources and materials give shader variants: every source the manifest lists or a
// material names is cooked without keywords, and every material with each keyword set it can
// ask for under the renderer's switches (gbuffer and TAAU, mono or stereo, its coverage mode,
// its LOD fade, quality and motion variants), so a shipped material never waits for a variant
// that was not cooked.
//
// Output is a pure function of the inputs: items and catalog rows are sorted, blob padding is
// zero, no time, absolute path or host name is written, zstd runs at one level on one thread
// and records the content size. Every file goes through "<name>.tmp" and a rename, and a file
// whose bytes did not change is left alone.
//
// Everything is cooked in memory before anything is written, so bad input (a description
// that does not read, a missing source, an unknown type, an image that does not decode)
// leaves the previous output as it was. It is reported as one line on standard error,
// "jx-cook: <file>:<line>: <what>" (line 0 when the whole file is at fault), and the cook
// returns 1.
#pragma once

#include "lib/base.h"

struct CookOptions {
    const char *source;   // the folder the manifest's paths are relative to
    const char *manifest; // relative to source
    const char *out;      // the cooked folder to write
    const char *fonts;    // may be null: the folder the manifest's fonts are relative to
    const char *depfile;  // may be null: a make depfile naming the manifest and every source
    const char *stamp;    // may be null: written after every successful cook (the depfile's target)
    const char *generated; // may be null: where a source missing from the source folder is read
    const char *glslc;     // may be null when the manifest has no shaders and no materials
    const char *spirv_val;
    const char *progress;  // may be null: a file that says how far the cook is while it runs
};

// 0 after a complete cook; 1 after the error line.
int cook_run(const CookOptions *options);
