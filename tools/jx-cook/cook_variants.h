// cook_variants.h: cooked shader variants. A material shader source ("shaders/NAME.glsl") is
// one file compiled twice, with JX_STAGE_VERTEX and with JX_STAGE_FRAGMENT defined, and with
// one define per keyword of the variant. Its interface is read back from the compiled modules:
// blocks and storage buffers by their block names and sizes, textures by binding and kind,
// samplers by their fixed registers (0 linear, 4 depth compare, 6 linear clamp). Anything
// else (an unknown sampler register, a binding outside the renderer's convention) refuses the
// variant with a message.
#pragma once

#include "lib/base.h"

struct Allocator;
struct CookProgress;

struct VariantCompiler {
    const char *glslc;
    const char *spirv_val;
    const char *include_dirs[2]; // null-terminated early when fewer
    const char *work;            // a folder for the compiled modules
    CookProgress *progress;      // may be null
};

struct VariantRequest {
    const char *source_file;     // the file to compile
    const char *const *keywords; // sorted
    u32 keyword_count;
    // Outputs.
    void *blob;
    u32 size;
    char problem[512];
};

// Compiles every request (a few compilers at a time) and builds each one's
// ShaderVariantBlobAsset from allocator. 1 when all succeeded; else 0 with the failed
// request's problem filled and *failed set to its index.
u32 cook_compile_variants(const VariantCompiler *compiler, VariantRequest *requests, u32 count, u32 *failed,
                          Allocator *allocator);
