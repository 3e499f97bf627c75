// os_audio.h: the process-wide sound output. One stream of interleaved 32-bit float frames on
// the default output device, pulled by the device's own thread.
//
// The producer (the audio engine) pushes mixed frames into a packet FIFO with os_audio_submit
// as os_audio_frames_writable allows; the device thread takes whole blocks of buffer_frames out
// of it and plays silence when fewer are queued (the queued frames wait for the next block).
// The counters let the producer keep the FIFO filled and place sounds in time.
//
// Failure: a description that breaks the size rules, or a device that cannot be opened, logs
// one ERROR line (category "os") and leaves the output off; every call then reports 0 and
// submit accepts nothing. Only one producer thread may call the functions below.
#pragma once

#include "lib/base.h"

// Zero fields take the defaults; a null description is all defaults.
struct OsAudioDesc {
    u32 sample_rate;   // frames per second; 44,100
    u32 channels;      // interleaved channels per frame; 2
    u32 buffer_frames; // device buffer asked for, and the block the device pulls at once; 2,048
    u32 packet_frames; // frames per FIFO packet; 128
    u32 num_packets;   // packets in the FIFO; 64
};

#define OS_AUDIO_DEFAULT_SAMPLE_RATE 44100u
#define OS_AUDIO_DEFAULT_CHANNELS 2u
#define OS_AUDIO_DEFAULT_BUFFER_FRAMES 2048u
#define OS_AUDIO_DEFAULT_PACKET_FRAMES 128u
#define OS_AUDIO_DEFAULT_NUM_PACKETS 64u

// Starts the output. buffer_frames must be a multiple of packet_frames and at most
// packet_frames x num_packets, and num_packets at most 1,023; otherwise the output stays off.
// Starting while the output is on is a fatal assertion.
void os_audio_init(const OsAudioDesc *desc);
// Stops the device thread and the device and frees everything. Safe when the output is off.
void os_audio_shutdown(void);
// Copies up to num_frames interleaved frames into the FIFO and returns the frames taken (0 when
// off). Fewer are taken when the FIFO is full; the caller keeps the rest. Whole packets become
// playable; a partly filled packet waits for the next submit. samples must not be null and
// num_frames must be above 0 (fatal assertion otherwise).
u32 os_audio_submit(const f32 *samples, u32 num_frames);
// Frames that fit into the FIFO now.
u64 os_audio_frames_writable(void);
// Frames submitted and not yet played (at least 0).
u64 os_audio_frames_queued(void);
// Where playback stands: frames the device has played, silence included. Never decreases.
u64 os_audio_frames_played(void);
// Frames handed to the device, silence included.
u64 os_audio_frames_written(void);
// The stream's sample rate: the resolved rate once os_audio_init ran (even when it failed),
// 0 before.
u32 os_audio_sample_rate(void);
