// jx-cook: cooks the content a manifest lists into a cooked folder (development tool, run by
// the build; never shipped with the game).
#include "cook.h"
#include "shader_job.h"
#include "sky_env_generate.h"

#include "engine/assets/asset_types.h"
#include "engine/rendering/material_blob.h"
#include "engine/rendering/renderer_shader_blobs.h"
#include "lib/reflect.h"
#include "lib/thread_context.h"

#include <stdio.h>
#include <string.h>

// The renderer's cooked formats a manifest may describe.
static const TypeDesc *const cook_render_types[] = {
    &jx_type_GpuUniformBlockDesc,   &jx_type_GpuStructuredBufferDesc,   &jx_type_GpuTextureBindingDesc,
    &jx_type_GpuSamplerBindingDesc, &jx_type_GpuVertexAttr,             &jx_type_ShaderVariantBlobAsset,
    &jx_type_MaterialShaderPropertyBlob, &jx_type_MaterialShaderBlobAsset, &jx_type_GpuBlendState,
    &jx_type_MaterialKeywordBlob,   &jx_type_MaterialQualityDropBlob,   &jx_type_MaterialPropertyBlob,
    &jx_type_MaterialPassBlob,      &jx_type_MaterialBlobAsset,         &jx_type_ParticleMaterialBlobAsset,
};
static const u32 cook_render_type_count = (u32)JX_COUNTOF(cook_render_types);

// The caller picks the stream: main prints this on stdout for --help, while parse_args answers bad
// input with one line on stderr. The defaults named in the text are the ones main puts into
// CookOptions, so the two have to change together.
static void usage(FILE *f)
{
    fputs("usage: jx-cook [options]\n"
          "  --source DIR     folder the manifest's paths are relative to (default .)\n"
          "  --manifest FILE  the manifest, relative to the source folder (default assets/cook.jxt)\n"
          "  --out DIR        the cooked folder to write (default cooked)\n"
          "  --fonts DIR      folder the manifest's fonts are relative to (none by default)\n"
          "  --depfile FILE   also write a make depfile naming the manifest and every source\n"
          "  --stamp FILE     write FILE after every successful cook (the depfile's target)\n"
          "  --generated DIR  folder of generated sources, read where the source folder has none\n"
          "  --glslc PATH     the shader compiler (needed for shaders and materials)\n"
          "  --spirv-val PATH the SPIR-V validator (needed with --glslc)\n"
          "  --progress FILE  keep FILE saying how far the cook is (\"<done> 1000 <what>\")\n"
          "  --help           this text\n"
          "jx-cook shaders --glslc PATH --spirv-val PATH --shaders DIR --work DIR --out FILE [--progress FILE]\n"
          "  compiles the renderer's shaders into one C++ source of embedded blobs\n"
          "jx-cook sky-env --out DIR\n"
          "  writes the procedural sky environment (DIR/sky/procedural_256 and _512, .ktx and .jxa)\n"
          "Exit code 0 after a complete cook, 1 on bad input (one \"jx-cook:\" line on stderr;\n"
          "the cooked folder is left as it was).\n",
          f);
}

// 1 with the options read, 0 after an error line; *help when --help was given.
static int parse_args(int argc, char **argv, CookOptions *o, bool *help)
{
    // Each row points at the field it fills, so an option that is not given leaves main's default,
    // or null, in place. A new option needs a row here, a line in usage and a value in main's
    // initialiser.
    struct {
        const char *name;
        const char **value;
    } options[] = {{"--source", &o->source},   {"--manifest", &o->manifest}, {"--out", &o->out},
                   {"--fonts", &o->fonts},     {"--depfile", &o->depfile}, {"--stamp", &o->stamp},
                   {"--generated", &o->generated}, {"--glslc", &o->glslc},
                   {"--spirv-val", &o->spirv_val}, {"--progress", &o->progress}};
    for (int i = 1; i < argc; i++) {
        // Parsing ends here at once, so later arguments and the depfile rule go unchecked. "--help
        // --bogus" prints the text, while "--bogus --help" fails on the first argument.
        if (strcmp(argv[i], "--help") == 0) {
            *help = true;
            return 1;
        }
        bool known = false;
        for (const auto &opt : options) {
            if (strcmp(argv[i], opt.name) != 0) continue;
            // An empty string counts as a missing value, so --out "" is an error and does not
            // replace the default with nothing.
            if (i + 1 >= argc || argv[i + 1][0] == 0) {
                fprintf(stderr, "jx-cook: %s needs a value\n", opt.name);
                return 0;
            }
            *opt.value = argv[++i];
            known = true;
        }
        if (!known) {
            fprintf(stderr, "jx-cook: unknown option '%s' (see --help)\n", argv[i]);
            return 0;
        }
    }
    // Tested after the loop so that the two options may come in either order.
    if (o->depfile && !o->stamp) {
        fputs("jx-cook: --depfile needs --stamp, the target it names\n", stderr);
        return 0;
    }
    return 1;
}

int main(int argc, char **argv)
{
    // The subcommands read their own arguments; the shift by one makes the subcommand's name their
    // argv[0]. They leave before the thread context and the type table are set up below, so they
    // get neither from here.
    if (argc > 1 && strcmp(argv[1], "shaders") == 0) return cook_shaders_main(argc - 1, argv + 1);
    if (argc > 1 && strcmp(argv[1], "sky-env") == 0) return sky_env_main(argc - 1, argv + 1);
    // Filled by position, so the values must follow the field order of CookOptions: source,
    // manifest and out have defaults, the other seven start null, meaning not given.
    CookOptions o = {".", "assets/cook.jxt", "cooked", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    bool help = false;
    if (!parse_args(argc, argv, &o, &help)) return 1;
    // parse_args also returns 1 for --help, so this has to be tested before the options are used.
    if (help) {
        usage(stdout);
        return 0;
    }
    // The blob builder and jxtext take scratch from the lane's temp arenas.
    static ThreadContext lane0;
    tctx_create(&lane0, 0, 1, nullptr, nullptr, JX_GB(8), JX_MB(1));
    tctx_bind(&lane0);
    // Both groups of types go in before the table is finalized, and cook_run comes last because
    // the manifest may describe any of them.
    jx_register_engine_types();
    type_table_register(cook_render_types, cook_render_type_count);
    type_table_finalize();
    // The result of the cook becomes the exit code of the process.
    return cook_run(&o);
}
