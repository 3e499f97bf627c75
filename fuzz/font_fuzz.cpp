// libFuzzer harness for font bytes as an installed font reaches a runtime font: the face
// location and checks, the cmap walk with the face's own glyph lookup, the vertical metrics,
// kerning over the mapped glyphs, and the outline of every glyph a slot shows (through the
// shape builder). A crash, a sanitizer report, a timeout or running out of memory is a
// finding; run it with -timeout to make a stall one too.
#include "engine/font/msdf_shape.h"
#include "engine/font/otf_reader.h"
#include "engine/font/sfnt_face.h"
#include "lib/memory.h"
#include "lib/thread_context.h"

#include <stddef.h>
#include <stdint.h>

// Slots and outlines per input: enough to reach every table, few enough to keep runs fast.
static const u32 k_slots = 4096;
static const u32 k_outlines = 160;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Arena *arena = arena_create(JX_GB(4), JX_MB(1), __FILE__, __LINE__);
    if (size > 0xFFFFFFFFu) return 0;
    TempScope scope = temp_scope_begin(arena);
    Allocator alloc;
    arena_allocator(&alloc, arena);

    u32 offset = 0;
    if (otf_locate_face(data, (u32)size, 0, &offset)) {
        otf_metrics(data, (u32)size, offset);
        SfntFace face;
        if (sfnt_face_init(&face, data, (u32)size, offset)) {
            OtfSlice cmap = otf_find_table(OtfSlice{data, (u32)size}, offset, OTF_TAG('c', 'm', 'a', 'p'));
            u32 *cps = (u32 *)alloc.alloc(alloc.user, (k_slots + 1) * sizeof(u32), 16, 1);
            u32 n = otf_cmap_codepoints(cmap, sfnt_glyph_index, &face, cps, k_slots, &alloc);
            u32 *glyphs = (u32 *)alloc.alloc(alloc.user, (n + 1) * sizeof(u32), 16, 1);
            for (u32 i = 0; i < n; ++i) glyphs[i] = (u32)sfnt_glyph_index(&face, cps[i]);
            glyphs[n] = 0; // the end sentinel
            otf_kern_tables(data, (u32)size, offset, glyphs, n + 1, &alloc);
            for (u32 i = 0; i <= n && i < k_outlines; ++i) {
                MsdfShape shape;
                sfnt_glyph_outline(&face, (i32)glyphs[i], &shape, &alloc);
                sfnt_glyph_advance(&face, (i32)glyphs[i]);
            }
            MsdfShape shape;
            sfnt_glyph_outline(&face, (i32)(size & 0xFF), &shape, &alloc);
        } else {
            // The kerning reader never depends on stb_truetype accepting the face.
            u32 glyphs[256];
            for (u32 i = 0; i < 256; ++i) glyphs[i] = i;
            otf_kern_tables(data, (u32)size, offset, glyphs, 256, &alloc);
        }
    }
    temp_scope_end(scope);
    return 0;
}
