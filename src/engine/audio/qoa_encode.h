// qoa_encode.h: the QOA encoder the content cook and the audio tests share.
//
// Each slice takes the scale factor that gives the least squared error against the source
// (every factor is tried; a trial stops once it is worse than the best so far). The LMS state
// runs on across frames as the decoder's does. Output is a pure function of the input: no
// floating point, no allocation.
#pragma once

#include "lib/base.h"

// Bytes of the file for frames per channel: 0 when frames is 0 (a QOA file cannot be empty),
// channels is 0 or above 255, or the file would not fit 32 bits.
u64 qoa_encoded_size(u32 frames, u32 channels);

// Encodes frames x channels interleaved samples into out (qoa_encoded_size bytes). recon may
// be null; otherwise it receives the interleaved samples a decoder reproduces. With loop set
// the first frame's predictor starts from the state the clip's end leaves (the end is encoded
// once beforehand), so a voice wrapping from the last sample to the first meets no jump;
// otherwise it starts from the usual fresh state.
void qoa_encode_file(const i16 *samples, u32 frames, u32 channels, u32 rate, u32 loop, u8 *out, i16 *recon);
