// Includes stb_truetype with its implementation, private to the including file
// (STBTT_STATIC), quiet under our warning flags. Define STBTT_malloc / STBTT_free first to
// route its allocations.
//
// stb_truetype asserts on malformed font data; a bad installed font must never stop the game,
// so its asserts are off. The sfnt backend checks what stb_truetype reads before it reads it.
#pragma once

#define STBTT_STATIC
#define STB_TRUETYPE_IMPLEMENTATION
#ifndef STBTT_assert
#define STBTT_assert(x) ((void)0)
#endif
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#include <stb/stb_truetype.h>
#pragma GCC diagnostic pop
