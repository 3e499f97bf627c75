// wyhash.h: the 64-bit wyhash, final version 4, with its default secret. A fast
// non-cryptographic hash for content keys (font bytes, cache names); not for anything an
// attacker may choose to collide.
#pragma once

#include "lib/base.h"

// Hashes len bytes at data (null is allowed when len is 0) with the given seed.
u64 wyhash(const void *data, u64 len, u64 seed);
