// audio_fifo.h: the packet FIFO between the audio producer and the audio device thread.
//
// The FIFO owns num_packets packets of packet_size bytes in storage the caller provides. The
// producer fills one packet at a time; a full packet becomes readable, a partly filled one
// waits for the next write. The device thread reads whole packets only. Packets move between
// the two sides by index through two rings (free packets, filled packets in fill order), never
// by copy, and the FIFO's lock is only held for those index moves (and the reader's copy).
//
// Exactly one producer and one reader. Misuse (sizes that are not whole packets, rings past
// their capacity) is a fatal assertion; a full or dry FIFO is reported by the results.
#pragma once

#include "lib/base.h"

#include <pthread.h>

// Slots of a ring; one is always left empty, so a FIFO holds at most 1,023 packets.
#define AUDIO_RING_MAX_SLOTS 1024

// A ring of packet indices.
struct AudioRing {
    i32 head; // next slot to write
    i32 tail; // next slot to read
    i32 num;  // slots in use by this ring: capacity + 1
    i32 slots[AUDIO_RING_MAX_SLOTS];
};

struct AudioFifo {
    u32 valid;
    i32 packet_size; // bytes
    i32 num_packets;
    u8 *packets;     // num_packets x packet_size bytes
    i32 cur_packet;  // packet being filled by the producer, -1 for none
    i32 cur_offset;  // bytes already in it
    pthread_mutex_t lock;
    AudioRing read_queue;  // filled packets, oldest first
    AudioRing write_queue; // free packets
};

// Empties the ring and sizes it for capacity entries (capacity + 1 must fit the slots).
void audio_ring_init(AudioRing *ring, i32 capacity);
i32 audio_ring_count(const AudioRing *ring);
b32 audio_ring_full(const AudioRing *ring);
b32 audio_ring_empty(const AudioRing *ring);
// Appends value; 0 (and nothing changes) when the ring is full.
b32 audio_ring_push(AudioRing *ring, i32 value);
// Takes the oldest value into *out; 0 when the ring is empty.
b32 audio_ring_pop(AudioRing *ring, i32 *out);

// Sets the FIFO up over storage (num_packets x packet_size bytes) with every packet free and
// makes its lock. Both sizes must be above 0 and num_packets below AUDIO_RING_MAX_SLOTS.
void os_audio_fifo_init(AudioFifo *fifo, i32 packet_size, i32 num_packets, u8 *storage);
// Marks the FIFO invalid (reads return 0 from then on) and deletes its lock.
void audio_fifo_destroy(AudioFifo *fifo);
// Producer: copies up to num_bytes of data into packets. Returns the bytes taken, fewer than
// num_bytes when the FIFO ran out of free packets.
i32 audio_fifo_write(AudioFifo *fifo, const void *data, i32 num_bytes);
// Reader: when at least num_bytes of whole filled packets are waiting, copies them to out in
// fill order, frees them and returns num_bytes; otherwise takes nothing and returns 0.
// num_bytes must be whole packets and at most the whole FIFO.
i32 audio_fifo_read(AudioFifo *fifo, void *out, i32 num_bytes);
// Producer: bytes a write could take now (free packets plus the rest of the current one).
i32 audio_fifo_writable_bytes(AudioFifo *fifo);
