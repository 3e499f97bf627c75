// Cooking 1 MB jxtext documents into blobs: everyday records, and shapes that would cost a
// pass per element or per line if the reader searched ahead more than once.
#include "lib/blob_asset.h"
#include "lib/jxtext.h"
#include "lib/math_types.h"
#include "lib/memory.h"
#include "lib/thread_context.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

struct BenchPoint {
    f32 x;
    f32 y;
    StringBlob tag;
};

struct BenchAsset {
    BlobAssetHeader header;
    BlobPtr points; // BenchPoint
    BlobPtr names;  // StringBlob
    v3 origin;
};

} // namespace

// BenchPoint is defined first because BenchAsset's definition refers to jx_type_BenchPoint. The
// keys in the documents below are the field names listed here.
JX_TYPE_DEFINE(BenchPoint, JX_FIELD(BenchPoint, x), JX_FIELD(BenchPoint, y),
               JX_FIELD(BenchPoint, tag));
// A BlobPtr does not carry its element's type, so the two arrays name it here.
JX_TYPE_DEFINE(BenchAsset, JX_FIELD(BenchAsset, header),
               JX_FIELD_BLOB_ARRAY(BenchAsset, points, jx_type_BenchPoint),
               JX_FIELD_BLOB_ARRAY(BenchAsset, names, jx_type_StringBlob),
               JX_FIELD(BenchAsset, origin));

static const u32 DOC_BYTES = 1u << 20;

static std::string points_doc()
{
    const std::string piece = "  x 1.500000\n  y -2.250000\n  tag \"north\"\n\n";
    // One piece is 42 bytes, so 1,048,576 / 42 gives 24,966 points. The division rounds down, and
    // the same count drives the loop, so the number in the text matches the elements that follow.
    u32 count = DOC_BYTES / (u32)piece.size();
    std::string s = "---\npoints " + std::to_string(count) + "\n";
    for (u32 i = 0; i < count; i++) s += piece;
    return s;
}

static std::string names_doc()
{
    const std::string piece = " \"rain gauge\"";
    // One piece is 13 bytes, which gives 80,659 strings, all on a single line.
    u32 count = DOC_BYTES / (u32)piece.size();
    std::string s = "---\nnames " + std::to_string(count);
    for (u32 i = 0; i < count; i++) s += piece;
    return s + "\n";
}

// A count of empty elements over a run of blank lines, then a key of the record.
static std::string blank_run_doc()
{
    // 1,048,576 points are declared over as many newlines, and origin comes last, so the reader
    // must cross the whole run to reach it.
    return "---\npoints " + std::to_string(DOC_BYTES) + "\n" + std::string(DOC_BYTES, '\n') +
           "origin 1 2 3\n";
}

static void cook(benchmark::State &state, std::string (*make)())
{
    // The context is made once and kept, because the library may call a benchmark function several
    // times while it settles the iteration count.
    static ThreadContext ctx;
    static bool made = false;
    if (!made) {
        tctx_create(&ctx, 0, 1, nullptr, nullptr, JX_MB(256), JX_KB(64));
        made = true;
    }
    tctx_bind(&ctx);
    Arena *out = arena_create(JX_MB(256), 0, __FILE__, __LINE__);
    Allocator heap;
    arena_allocator(&heap, out);
    std::string doc = make();
    // text borrows doc's bytes, so doc must stay unchanged until the loop ends.
    String text = {doc.data(), (u32)doc.size()};
    for (auto _ : state) {
        u32 size = 0;
        void *blob = jxtext_to_blob(text, &jx_type_BenchAsset, &size, &heap);
        if (!blob) state.SkipWithError("the document did not cook");
        benchmark::DoNotOptimize(blob);
        // Dropping each blob here means the arena has to hold one result, however many iterations
        // run.
        arena_reset(out);
    }
    state.SetBytesProcessed((i64)state.iterations() * (i64)doc.size());
    arena_destroy(out);
    tctx_bind(nullptr);
}

static void cook_points_1mb(benchmark::State &state) { cook(state, points_doc); }
static void cook_names_1mb(benchmark::State &state) { cook(state, names_doc); }
static void cook_blank_run_1mb(benchmark::State &state) { cook(state, blank_run_doc); }
BENCHMARK(cook_points_1mb)->Unit(benchmark::kMillisecond);
BENCHMARK(cook_names_1mb)->Unit(benchmark::kMillisecond);
BENCHMARK(cook_blank_run_1mb)->Unit(benchmark::kMillisecond);
