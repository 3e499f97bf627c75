/*
 * Builds WAV files byte by byte, low byte first, and runs an audio engine on a fake device and
 * fake assets. A test calls start, then load, then drain to pull the mixed output. The engine
 * allocates from the fixture's arena, so TearDown shuts it down before the arena goes.
 */
#include "audio/audio_fixture.h"

#include "lib/memory.h"

static void put_u32(std::vector<u8> &v, u32 x)
{
    for (u32 i = 0; i < 4; ++i) v.push_back((u8)(x >> (8 * i)));
}
static void put_u16(std::vector<u8> &v, u16 x)
{
    v.push_back((u8)x);
    v.push_back((u8)(x >> 8));
}

std::vector<u8> wav_fmt_payload(u16 tag, u16 channels, u32 rate, u16 bits, u16 block_align)
{
    std::vector<u8> p;
    put_u16(p, tag);
    put_u16(p, channels);
    put_u32(p, rate);
    put_u32(p, rate * block_align);
    put_u16(p, block_align);
    put_u16(p, bits);
    return p;
}

std::vector<u8> wav_file(const std::vector<WavChunk> &chunks)
{
    std::vector<u8> body = {'W', 'A', 'V', 'E'};
    for (const WavChunk &c : chunks) {
        body.insert(body.end(), c.id.begin(), c.id.end());
        // A stated size of zero or more replaces the real one, which lets a test write a header
        // that disagrees with its payload. The payload and its padding still follow the real
        // length.
        put_u32(body, c.stated_size >= 0 ? (u32)c.stated_size : (u32)c.payload.size());
        body.insert(body.end(), c.payload.begin(), c.payload.end());
        // RIFF chunks start on even offsets. The padding byte is not part of the chunk's size, but
        // it does count in the file's.
        if (c.payload.size() & 1) body.push_back(0);
    }
    std::vector<u8> file = {'R', 'I', 'F', 'F'};
    put_u32(file, (u32)body.size());
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

std::vector<u8> wav_pcm16(const std::vector<i16> &samples, u16 channels, u32 rate)
{
    std::vector<u8> data;
    for (i16 s : samples) put_u16(data, (u16)s);
    return wav_file({{"fmt ", wav_fmt_payload(1, channels, rate, 16, (u16)(2 * channels))},
                     {"data", data}});
}

void AudioEngineTest::SetUp()
{
    arena = arena_create(JX_MB(256), 0, __FILE__, __LINE__);
    arena_allocator(&alloc, arena);
}

void AudioEngineTest::start(const AudioInitDesc *desc)
{
    AudioDevice dev = fake_audio_device(&device);
    audio_init_on_device(&engine, alloc, desc, &dev);
    started = true;
}

void AudioEngineTest::stop()
{
    if (started) audio_shutdown(&engine);
    started = false;
}

void AudioEngineTest::TearDown()
{
    stop();
    arena_destroy(arena);
}

AudioSourceHandle AudioEngineTest::load(const std::string &path, u32 format,
                                        const std::vector<u8> &bytes)
{
    fake_asset_add(&assets, path, format, bytes);
    return audio_load_source(&engine, &assets, path.c_str());
}

void AudioEngineTest::drain(u32 frames)
{
    std::vector<f32> out((size_t)frames * 2);
    // Pulls at most one device buffer at a time: with 512 buffer frames, 1200 frames go as 512,
    // 512 and 176. The buffer size must not be zero, or the loop would never advance.
    for (u32 done = 0; done < frames; done += device.buffer_frames) {
        u32 n = frames - done < device.buffer_frames ? frames - done : device.buffer_frames;
        audio_output_pull(out.data(), n, 0);
    }
    // With nothing left queued in the device, everything handed over counts as played.
    audio_output_pull(out.data(), 0, 0);
}
