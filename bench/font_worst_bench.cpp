// Opening a worst-case face the way a runtime font does: face checks, code point
// enumeration with the face's glyph lookup, and kerning extraction over the slots. Each face
// is DejaVu Sans with one table crafted to make trusting walks quadratic or worse (see
// tests/support/font_crafted.h); each should stay under 50 ms. DejaVu Sans and Inter as
// installed are the reference points.
#include "engine/font/otf_reader.h"
#include "engine/font/sfnt_face.h"

#include "lib/memory.h"
#include "support/font_crafted.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

struct Faces {
    std::vector<CraftedFont> fonts;
    Faces()
    {
        std::string dejavu = font_file_bytes(FONT_CRAFTED_DEJAVU_PATH);
        if (dejavu.empty()) return;
        fonts.push_back({"DejaVu Sans as installed", dejavu});
        fonts.push_back({"Inter as installed", font_file_bytes(FONT_CRAFTED_INTER_PATH)});
        for (CraftedFont &f : crafted_worst_fonts(dejavu)) fonts.push_back(std::move(f));
    }
};

const Faces &faces()
{
    static Faces f;
    return f;
}

void open_face(benchmark::State &state)
{
    const std::vector<CraftedFont> &fonts = faces().fonts;
    if ((size_t)state.range(0) >= fonts.size()) {
        state.SkipWithError("fonts-dejavu-core or fonts-inter not installed");
        return;
    }
    const CraftedFont &font = fonts[(size_t)state.range(0)];
    state.SetLabel(font.name);
    const u8 *data = (const u8 *)font.bytes.data();
    u32 size = (u32)font.bytes.size();
    Arena *arena = arena_create(JX_GB(4), JX_MB(1), __FILE__, __LINE__);
    Allocator alloc;
    arena_allocator(&alloc, arena);
    u64 exceptions = 0;
    for (auto _ : state) {
        arena_reset(arena);
        u32 offset = 0;
        SfntFace face;
        if (!otf_locate_face(data, size, 0, &offset) || !sfnt_face_init(&face, data, size, offset)) {
            state.SkipWithError("face refused");
            break;
        }
        OtfSlice cmap = otf_find_table(OtfSlice{data, size}, offset, OTF_TAG('c', 'm', 'a', 'p'));
        u32 *cps = (u32 *)alloc.alloc(alloc.user, 131073 * sizeof(u32), 16, 0);
        u32 n = otf_cmap_codepoints(cmap, sfnt_glyph_index, &face, cps, 131072, &alloc);
        u32 *glyphs = (u32 *)alloc.alloc(alloc.user, (u64)(n + 1) * sizeof(u32), 16, 0);
        for (u32 i = 0; i < n; ++i) glyphs[i] = (u32)sfnt_glyph_index(&face, cps[i]);
        glyphs[n] = 0;
        OtfKernTables t = otf_kern_tables(data, size, offset, glyphs, n + 1, &alloc);
        exceptions = t.exception_count;
        benchmark::DoNotOptimize(t);
    }
    state.counters["exceptions"] = (double)exceptions;
    arena_destroy(arena);
}

} // namespace

// The two installed faces, then each of crafted_worst_fonts.
BENCHMARK(open_face)->DenseRange(0, 10)->Unit(benchmark::kMillisecond);
