/*
 * Carries audio bytes from producer to reader by circulating packet indices between two rings. A
 * write takes a free index, fills that packet over one or more calls, then queues it as filled; a
 * read copies filled packets out and frees their indices. An index is in one ring or in
 * cur_packet, never in two places, so neither ring can overflow. Both sides must be finished
 * before audio_fifo_destroy, since reads and writes take the lock it deletes.
 */
#include "os/audio_fifo.h"

#include <string.h>

void audio_ring_init(AudioRing *ring, i32 capacity)
{
    i32 num_slots = capacity;
    JX_ASSERT(num_slots >= 0);
    JX_ASSERT((num_slots + 1) <= AUDIO_RING_MAX_SLOTS);
    ring->head = 0;
    ring->tail = 0;
    // The spare slot tells full from empty: without it, head == tail would mean both.
    ring->num = num_slots + 1;
}

i32 audio_ring_count(const AudioRing *ring)
{
    // Adding num keeps the sum positive once head has wrapped: head 1, tail 6, num 8 gives 3.
    return (ring->head - ring->tail + ring->num) % ring->num;
}

b32 audio_ring_full(const AudioRing *ring) { return (ring->head + 1) % ring->num == ring->tail; }

b32 audio_ring_empty(const AudioRing *ring) { return ring->head == ring->tail; }

b32 audio_ring_push(AudioRing *ring, i32 value)
{
    if (audio_ring_full(ring)) return 0;
    ring->slots[ring->head] = value;
    ring->head = (ring->head + 1) % ring->num;
    return 1;
}

b32 audio_ring_pop(AudioRing *ring, i32 *out)
{
    if (audio_ring_empty(ring)) return 0;
    *out = ring->slots[ring->tail];
    ring->tail = (ring->tail + 1) % ring->num;
    return 1;
}

void os_audio_fifo_init(AudioFifo *fifo, i32 packet_size, i32 num_packets, u8 *storage)
{
    JX_ASSERT((packet_size > 0) && (num_packets > 0));
    fifo->packet_size = packet_size;
    fifo->num_packets = num_packets;
    fifo->packets = storage;
    pthread_mutex_init(&fifo->lock, nullptr);

    pthread_mutex_lock(&fifo->lock);
    fifo->cur_packet = -1;
    fifo->cur_offset = 0;
    audio_ring_init(&fifo->read_queue, num_packets);
    audio_ring_init(&fifo->write_queue, num_packets);
    for (i32 i = 0; i < num_packets; ++i) audio_ring_push(&fifo->write_queue, i);
    JX_ASSERT(audio_ring_full(&fifo->write_queue));
    JX_ASSERT(audio_ring_count(&fifo->write_queue) == num_packets);
    JX_ASSERT(audio_ring_empty(&fifo->read_queue));
    fifo->valid = 1;
    pthread_mutex_unlock(&fifo->lock);
}

void audio_fifo_destroy(AudioFifo *fifo)
{
    pthread_mutex_lock(&fifo->lock);
    fifo->valid = 0;
    pthread_mutex_unlock(&fifo->lock);
    pthread_mutex_destroy(&fifo->lock);
}

i32 audio_fifo_write(AudioFifo *fifo, const void *data, i32 num_bytes)
{
    const u8 *src = (const u8 *)data;
    i32 done = 0;
    while (done < num_bytes) {
        // The current packet outlives the call, so a short write is continued by the next one at
        // cur_offset.
        if (fifo->cur_packet < 0) {
            pthread_mutex_lock(&fifo->lock);
            i32 index = -1;
            b32 got = audio_ring_pop(&fifo->write_queue, &index);
            pthread_mutex_unlock(&fifo->lock);
            // No free packet is left; the caller learns from the count how much of its data was
            // taken.
            if (!got) return done;
            fifo->cur_packet = index;
            fifo->cur_offset = 0;
        }
        // The packet is the producer's alone until it is handed over, so the copy needs no lock.
        i32 room = fifo->packet_size - fifo->cur_offset;
        i32 n = num_bytes - done < room ? num_bytes - done : room;
        memcpy(fifo->packets + (i64)fifo->cur_packet * fifo->packet_size + fifo->cur_offset,
               src + done, (size_t)n);
        fifo->cur_offset += n;
        done += n;
        if (fifo->cur_offset == fifo->packet_size) {
            pthread_mutex_lock(&fifo->lock);
            // Queued only when full, and under the lock, so the reader that takes the index also
            // sees the copied bytes.
            audio_ring_push(&fifo->read_queue, fifo->cur_packet);
            pthread_mutex_unlock(&fifo->lock);
            fifo->cur_packet = -1;
            fifo->cur_offset = 0;
        }
    }
    return done;
}

i32 audio_fifo_read(AudioFifo *fifo, void *out, i32 num_bytes)
{
    i32 result = 0;
    pthread_mutex_lock(&fifo->lock);
    if (fifo->valid) {
        JX_ASSERT(0 == (num_bytes % fifo->packet_size));
        JX_ASSERT(num_bytes <= (fifo->packet_size * fifo->num_packets));
        i32 wanted = num_bytes / fifo->packet_size;
        // All or nothing: with 3 packets filled and 4 wanted, the queue stays untouched and the
        // result is 0.
        if (audio_ring_count(&fifo->read_queue) >= wanted) {
            u8 *dst = (u8 *)out;
            for (i32 i = 0; i < wanted; ++i) {
                i32 index = 0;
                audio_ring_pop(&fifo->read_queue, &index);
                memcpy(dst + (i64)i * fifo->packet_size,
                       fifo->packets + (i64)index * fifo->packet_size, (size_t)fifo->packet_size);
                audio_ring_push(&fifo->write_queue, index);
            }
            result = num_bytes;
        }
    }
    pthread_mutex_unlock(&fifo->lock);
    return result;
}

i32 audio_fifo_writable_bytes(AudioFifo *fifo)
{
    pthread_mutex_lock(&fifo->lock);
    i64 bytes = (i64)audio_ring_count(&fifo->write_queue) * fifo->packet_size;
    // The packet being filled is in neither ring, so its remaining room is added: 10 free packets
    // of 1,024 bytes and 300 bytes in the current one give 10,964.
    if (fifo->cur_packet >= 0) bytes += fifo->packet_size - fifo->cur_offset;
    pthread_mutex_unlock(&fifo->lock);
    JX_ASSERT(bytes >= 0 && bytes <= (i64)fifo->packet_size * fifo->num_packets);
    return (i32)bytes;
}
