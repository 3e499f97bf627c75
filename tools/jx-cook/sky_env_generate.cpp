// The procedural sky environment and its cook command.
#include "sky_env_generate.h"

#include "engine/assets/asset_types.h"
#include "engine/gpu/gpu_vulkan.h"
#include "lib/blob_asset.h"
#include "lib/reflect.h"
#include "lib/memory.h"
#include "lib/thread_context.h"
#include "os/os_file.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

namespace {

// Radiance in the direction d (unit length), in the environment's own units.
void sky_radiance(f32 x, f32 y, f32 z, f32 out[3])
{
    // The sun vector has unit length (0.2 + 0.288 + 0.512 = 1), so its dot product with a unit
    // direction is the cosine of the angle between them.
    const f32 sun[3] = {0.4472136f, 0.5366563f, -0.7155418f};
    if (y >= 0.0f) {
        // The cube keeps the white band low: t is 1 at the horizon, but already 0.125 at y = 0.5.
        const f32 t = powf(1.0f - y, 3.0f);
        const f32 zenith[3] = {0.18f, 0.38f, 0.85f}, horizon[3] = {0.95f, 0.96f, 0.98f};
        for (u32 i = 0; i < 3; i++) out[i] = zenith[i] + (horizon[i] - zenith[i]) * t;
    } else {
        // The fade to the darker ground ends at y = -0.25; below that the colour is constant.
        const f32 t = fminf(-y * 4.0f, 1.0f);
        const f32 near_ground[3] = {0.5f, 0.47f, 0.43f}, ground[3] = {0.16f, 0.15f, 0.13f};
        for (u32 i = 0; i < 3; i++) out[i] = near_ground[i] + (ground[i] - near_ground[i]) * t;
    }
    // The disc replaces the sky colour instead of adding to it, and its edge is hard; only the
    // averaging in sky_env_ktx softens it.
    if (x * sun[0] + y * sun[1] + z * sun[2] > 0.9990482f) out[0] = out[1] = out[2] = 40.0f;  // 2.5 degrees
}

// Maps a point on a cube face, u and v in [-1, 1], to a unit direction; face must be below 6. The
// rows follow the order in which sky_env_ktx writes the faces, and v grows down the image. The
// centre of face 0 gives (1, 0, 0).
void face_dir(u32 face, f32 u, f32 v, f32 d[3])
{
    const f32 all[6][3] = {{1, -v, -u}, {-1, -v, u}, {u, 1, v}, {u, -1, -v}, {u, -v, 1}, {-u, -v, -1}};
    const f32 l = sqrtf(all[face][0] * all[face][0] + all[face][1] * all[face][1] + all[face][2] * all[face][2]);
    for (u32 i = 0; i < 3; i++) d[i] = all[face][i] / l;
}

// Writes in the host's byte order, which the header's 0x04030201 word lets a reader detect; p
// needs no alignment.
void put_u32(u8 *p, u32 v) { memcpy(p, &v, 4); }

}  // namespace

// Sizes the whole file first, then fills a single allocation front to back. On failure out_size
// stays 0.
u8 *sky_env_ktx(u32 size, u32 mips, Allocator *a, u32 *out_size)
{
    *out_size = 0;
    if (!size || !mips) return nullptr;
    // 12 identifier bytes plus 13 header words of 4 bytes each.
    u64 total = 64;
    for (u32 m = 0; m < mips; m++) {
        const u32 s = (size >> m) ? size >> m : 1;
        // Each level is a 4-byte length and six faces of 8-byte texels, so no row or face needs
        // padding. This sum must match what the loops below write: size 256 with 9 mips gives 64 +
        // 36 + 4194288 = 4194388 bytes.
        total += 4 + 6ull * s * s * 8;
    }
    u8 *out = (u8 *)a->alloc(a->user, total, 16, 1);
    if (!out) return nullptr;
    static const u8 id[12] = {0xAB, 0x4B, 0x54, 0x58, 0x20, 0x31, 0x31, 0xBB, 0x0D, 0x0A, 0x1A, 0x0A};
    memcpy(out, id, 12);
    // Endianness, type HALF_FLOAT, type size 2, format RGBA, internal RGBA16F, base RGBA, size,
    // size, depth 0, array 0, faces 6, mips, no key-value data.
    const u32 header[13] = {0x04030201u, 0x140B, 2, 0x1908, 0x881A, 0x1908, size, size, 0, 0, 6, mips, 0};
    for (u32 i = 0; i < 13; i++) put_u32(out + 12 + i * 4, header[i]);
    u8 *p = out + 64;
    for (u32 m = 0; m < mips; m++) {
        const u32 s = (size >> m) ? size >> m : 1;
        // For a cube map that is not an array, KTX stores the length of one face here, not of all
        // six.
        put_u32(p, s * s * 8);
        p += 4;
        for (u32 f = 0; f < 6; f++) {
            for (u32 y = 0; y < s; y++) {
                for (u32 x = 0; x < s; x++) {
                    // Each texel averages 2 x 2 directions inside its footprint: coarser
                    // levels stay close to a filtered copy of the first.
                    f32 sum[3] = {0, 0, 0};
                    for (u32 k = 0; k < 4; k++) {
                        // k's low bit picks the column and its high bit the row, at 0.25 and 0.75
                        // of the texel. On the 1 x 1 level this gives u = -0.5 and 0.5.
                        const f32 u = ((f32)x + 0.25f + 0.5f * (f32)(k & 1)) / (f32)s * 2.0f - 1.0f;
                        const f32 v = ((f32)y + 0.25f + 0.5f * (f32)(k >> 1)) / (f32)s * 2.0f - 1.0f;
                        f32 d[3], c[3];
                        face_dir(f, u, v, d);
                        sky_radiance(d[0], d[1], d[2], c);
                        for (u32 i = 0; i < 3; i++) sum[i] += c[i] * 0.25f;
                    }
                    const u16 texel[4] = {vulkan_half_from_float(sum[0]), vulkan_half_from_float(sum[1]),
                                          vulkan_half_from_float(sum[2]), vulkan_half_from_float(1.0f)};
                    memcpy(p, texel, 8);
                    p += 8;
                }
            }
        }
    }
    *out_size = (u32)total;
    return out;
}

u8 *sky_env_blob(const char *cube_path, u32 size, f32 intensity, Arena *scratch, Allocator *a, u32 *out_size)
{
    BlobBuilder b{};
    blob_builder_begin(&b, scratch);
    HdrEnvironmentBlobAsset *e = (HdrEnvironmentBlobAsset *)blob_builder_alloc(&b, sizeof *e, 16).ptr;
    blob_builder_string(&b, &e->cubemap.path, cube_path, (u32)strlen(cube_path));
    e->intensity = intensity;
    e->source_width = size;
    e->source_height = size;
    u8 *out = (u8 *)blob_builder_finish(&b, &e->header, "HdrEnvironmentBlobAsset", a, out_size);
    blob_builder_end(&b);
    return out;
}

int sky_env_main(int argc, char **argv)
{
    const char *out = nullptr;
    for (int i = 1; i < argc; i++) {
        // An --out that comes last or has an empty value falls through to the error; if it is
        // repeated, the last one wins.
        if (!strcmp(argv[i], "--out") && i + 1 < argc && argv[i + 1][0]) out = argv[++i];
        else {
            fprintf(stderr, "jx-cook: sky-env: unknown or incomplete argument '%s' (usage: jx-cook sky-env --out DIR)\n",
                    argv[i]);
            return 1;
        }
    }
    if (!out) {
        fputs("jx-cook: sky-env: --out DIR is required\n", stderr);
        return 1;
    }
    static ThreadContext lane0;
    tctx_create(&lane0, 0, 1, nullptr, nullptr, JX_MB(256), JX_MB(1));
    tctx_bind(&lane0);
    jx_register_engine_types();
    type_table_finalize();
    Arena *arena = scratch_arena(nullptr);
    Allocator a;
    arena_allocator(&a, arena);
    char dir[1024];
    snprintf(dir, sizeof dir, "%s/sky", out);
    // The result is not checked here; a directory that could not be made shows up as a failed
    // write below.
    os_make_directory(dir);
    // 256 with mips is sampled as it is; 512 without goes through the sky's source chain.
    const u32 sizes[2] = {256, 512}, mips[2] = {9, 1};
    for (u32 i = 0; i < 2; i++) {
        char name[64], path[1100];
        // The name is both the stem of the two output files and the cube path stored in the asset,
        // so the two must stay in step.
        snprintf(name, sizeof name, "sky/procedural_%u", sizes[i]);
        u32 n = 0;
        u8 *ktx = sky_env_ktx(sizes[i], mips[i], &a, &n);
        snprintf(path, sizeof path, "%s/%s.ktx", out, name);
        // The first failure ends the command, and files already written stay on disk.
        if (!ktx || !os_write_file(path, ktx, n)) {
            fprintf(stderr, "jx-cook: sky-env: could not write %s\n", path);
            return 1;
        }
        u8 *blob = sky_env_blob(name, sizes[i], 39321.6f, arena, &a, &n);
        // The hash is stamped on the finished bytes, so it has to come after the last change to
        // the blob and before the write.
        if (blob) blob_stamp_content_hash(blob, n);
        snprintf(path, sizeof path, "%s/%s.jxa", out, name);
        if (!blob || !os_write_file(path, blob, n)) {
            fprintf(stderr, "jx-cook: sky-env: could not write %s\n", path);
            return 1;
        }
    }
    return 0;
}
