// QOA fixtures: the shared encoder over vectors, with the samples the decoder must reconstruct,
// so decoding can be checked sample-exact.
#pragma once

#include "lib/base.h"

#include <vector>

struct QoaEncoded {
    std::vector<u8> bytes;
    std::vector<i16> reconstruction; // interleaved, what a decoder must produce
};

// Encodes frames x channels interleaved samples (1..255 channels; the decoder takes 1..8).
QoaEncoded qoa_encode(const std::vector<i16> &samples, u32 channels, u32 rate);

// Interleaved test signal: a different sine per channel plus a little deterministic noise.
std::vector<i16> qoa_test_signal(u32 frames, u32 channels, u32 seed);

// Byte offset of frame k's header in a file whose frames before k are all full.
u32 qoa_frame_offset(u32 k, u32 channels);

// Big-endian field writes for damaging fixtures.
void qoa_put_be(std::vector<u8> &bytes, u32 at, u64 value, u32 size);
