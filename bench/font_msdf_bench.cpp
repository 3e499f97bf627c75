// One glyph cell end to end (outline, shape clean-up, colouring, field, sign and error
// correction, bytes) at the 32-pixel start size, per printable ASCII character. The frame
// budget is 64 glyphs spread over the lanes, so the median should stay near 1 ms per glyph
// on one core and the slowest within a few.
#include "engine/font/msdf_glyph.h"
#include "engine/font/otf_reader.h"
#include "engine/font/sfnt_face.h"

#include "lib/memory.h"

#include <benchmark/benchmark.h>

#include <stdio.h>

#include <string>

namespace {

struct BenchFace {
    std::string bytes;
    SfntFace face{};
    bool ok = false;

    explicit BenchFace(const char *path)
    {
        if (FILE *f = fopen(path, "rb")) {
            char buf[65536];
            size_t n;
            while ((n = fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
            fclose(f);
        }
        u32 offset = 0;
        const u8 *data = (const u8 *)bytes.data();
        ok = otf_locate_face(data, (u32)bytes.size(), 0, &offset) &&
             sfnt_face_init(&face, data, (u32)bytes.size(), offset);
    }
};

const char *const kFontPaths[2] = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", // glyf outlines
    "/usr/share/fonts/opentype/inter/Inter-Regular.otf", // CFF outlines
};

void rasterise(benchmark::State &state, int font)
{
    static BenchFace *faces[2];
    BenchFace *&face = faces[font];
    if (!face) face = new BenchFace(kFontPaths[font]);
    if (!face->ok) {
        state.SkipWithError("font not installed");
        return;
    }
    FontGlyphOps ops = sfnt_glyph_ops(&face->face);
    f64 em_scale = 1.0 / sfnt_units_per_em(&face->face);
    Arena *arena = arena_create(JX_MB(64), 0, __FILE__, __LINE__);
    Allocator alloc;
    arena_allocator(&alloc, arena);
    u32 cp = (u32)state.range(0);
    for (auto _ : state) {
        arena_reset(arena);
        MsdfGlyphRaster r{};
        u8 *pixels = nullptr;
        benchmark::DoNotOptimize(msdf_rasterize_glyph(&ops, cp, em_scale, &r, &pixels, &alloc));
        benchmark::DoNotOptimize(pixels);
    }
    arena_destroy(arena);
}

} // namespace

static void msdf_glyph_dejavu_sans(benchmark::State &state)
{
    rasterise(state, 0);
}
BENCHMARK(msdf_glyph_dejavu_sans)->DenseRange(0x21, 0x7E)->Unit(benchmark::kMicrosecond);

static void msdf_glyph_inter(benchmark::State &state)
{
    rasterise(state, 1);
}
BENCHMARK(msdf_glyph_inter)->DenseRange(0x21, 0x7E)->Unit(benchmark::kMicrosecond);
