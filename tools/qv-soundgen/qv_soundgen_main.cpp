// qv-soundgen: writes the game's clips as 16-bit PCM WAV files at 44,100 Hz (development tool,
// run by the build before the cook; never shipped with the game).
#include "clips.h"

#include "lib/fmt.h"
#include "lib/memory.h"
#include "lib/thread_context.h"
#include "os/os_file.h"
#include "os/os_thread.h"

#include <atomic>
#include <stdio.h>
#include <string.h>

// Renders the whole clip table to WAV files in one folder. After checking the arguments and making
// the folder, main starts helper threads and runs worker itself, all of them taking clip numbers
// from one shared Job until none is left. For each clip, write_clip builds the complete file in
// memory and write_if_changed puts it on disk. The failed flag is read only after the joins, and
// the stamp comes last, so a run with a failed clip never writes it.
#define WORKERS 4u

// Lives on main's stack while the threads hold a pointer to it, so main must join them before it
// returns. next ends above SG_CLIP_COUNT, because each worker's last fetch_add overshoots.
struct Job {
    const char *dir;
    std::atomic<u32> next;
    std::atomic<u32> failed;
};

// Writing byte by byte keeps the file little-endian, as WAV requires, whatever the host's byte
// order.
static void put_u16(u8 *p, u32 v) { p[0] = (u8)v, p[1] = (u8)(v >> 8); }
static void put_u32(u8 *p, u32 v) { put_u16(p, v & 0xFFFF), put_u16(p + 2, v >> 16); }

// Writes path through "<path>.tmp" and a rename unless it already holds these bytes, so an
// unchanged clip keeps its time and the cook has nothing to redo.
static bool write_if_changed(const char *path, const u8 *bytes, u64 size, Arena *arena)
{
    Allocator alloc;
    arena_allocator(&alloc, arena);
    OsFileData old = os_read_file(path, &alloc);
    if (old.ok && old.size == size && memcmp(old.data, bytes, size) == 0) return true;
    char tmp[1100];
    fmt_buf(tmp, sizeof tmp, "%.tmp", path);
    if (os_write_file(tmp, bytes, size) && os_move_file(tmp, path)) return true;
    // A failed write or rename leaves the old file at path as it was; only the temporary goes.
    os_delete_file(tmp);
    return false;
}

static bool write_clip(const SgClip *clip, const char *dir, Arena *arena)
{
    u32 frames = sg_clip_frames(clip), channels = sg_clip_channels(clip);
    u32 data = frames * channels * 2;
    u8 *file = (u8 *)arena_alloc(arena, 44 + (u64)data, 16, 0);
    memcpy(file, "RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 44 + data - 8.
    put_u32(file + 4, 36 + data);
    memcpy(file + 8, "WAVEfmt ", 8);
    // A 16-byte format block follows, and format 1 is plain PCM.
    put_u32(file + 16, 16);
    put_u16(file + 20, 1);
    put_u16(file + 22, channels);
    put_u32(file + 24, SG_RATE);
    put_u32(file + 28, SG_RATE * channels * 2);
    put_u16(file + 32, channels * 2);
    put_u16(file + 34, 16);
    memcpy(file + 36, "data", 4);
    put_u32(file + 40, data);
    i16 *samples = (i16 *)arena_alloc(arena, data, 16, 0);
    sg_clip_render(clip, samples, arena);
    for (u64 i = 0; i < (u64)frames * channels; ++i) put_u16(file + 44 + i * 2, (u16)samples[i]);
    char path[1100];
    fmt_buf(path, sizeof path, "%/%.wav", dir, clip->name);
    if (write_if_changed(path, file, 44 + (u64)data, arena)) return true;
    fprintf(stderr, "qv-soundgen: %s cannot be written\n", path);
    return false;
}

static void worker(void *arg)
{
    Job *job = (Job *)arg;
    Arena *arena = arena_create(JX_GB(4), JX_MB(1), __FILE__, __LINE__);
    for (u32 i; (i = job->next.fetch_add(1)) < SG_CLIP_COUNT;) {
        // The scope gives back the clip's file image, samples and working buffers, so the arena
        // needs room for one clip at a time.
        TempScope scope = temp_scope_begin(arena);
        // A failure is only noted, so the remaining clips are still written.
        if (!write_clip(&sg_clips[i], job->dir, arena)) job->failed.store(1);
        temp_scope_end(scope);
    }
    arena_destroy(arena);
}

static void usage(FILE *f)
{
    fputs("usage: qv-soundgen --out DIR [--stamp FILE]\n"
          "       qv-soundgen --help\n"
          "  writes DIR/NAME.wav for each of the game's clips; FILE after a complete run\n",
          f);
}

int main(int argc, char **argv)
{
    const char *out = nullptr, *stamp = nullptr;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
            usage(stdout);
            return 0;
        }
        const char **value = strcmp(argv[i], "--out") == 0 ? &out : strcmp(argv[i], "--stamp") == 0 ? &stamp : nullptr;
        // The count is tested before argv[i + 1] is read; an empty value is refused like a missing
        // one.
        if (!value || i + 1 >= argc || argv[i + 1][0] == 0) {
            usage(stderr);
            return 1;
        }
        *value = argv[++i];
    }
    if (!out) {
        fputs("qv-soundgen: --out DIR is needed (see usage)\n", stderr);
        return 1;
    }
    // The 1000-byte limit leaves room in the 1100-byte path buffers for the slash, clip name, .wav
    // and .tmp.
    if (strlen(out) > 1000 || !os_make_directory(out)) {
        fprintf(stderr, "qv-soundgen: the folder %s cannot be made\n", out);
        return 1;
    }
    Job job;
    job.dir = out;
    job.next.store(0);
    job.failed.store(0);
    OsThread *threads[WORKERS] = {};
    for (u32 t = 0; t < WORKERS; ++t) threads[t] = os_thread_create(worker, &job);
    worker(&job); // this thread works too, and alone when no thread starts
    for (u32 t = 0; t < WORKERS; ++t)
        if (threads[t]) os_thread_join(threads[t], 0);
    if (job.failed.load()) return 1;
    if (stamp && !os_write_file(stamp, "", 0)) {
        fprintf(stderr, "qv-soundgen: %s cannot be written\n", stamp);
        return 1;
    }
    return 0;
}
