// Textures made from pixels, floats, R16, encoded images, KTX files, mip chains and cubemaps,
// storage textures, uploads and their readiness, bindless slots and the refusals; every
// texture is read back and compared exactly.
#include "engine/assets/asset_types.h"
#include "gpu/gpu_fixture.h"
#include "gpu/texture_readback.h"
#include "support/death.h"
#include "support/log_watch.h"

#include "gpu/png_write.h"

#include <string.h>
#include <string>
#include <vector>

// Starts a headless device for a test and builds texture descriptions from raw pixels or encoded
// bytes. The tests create a texture, run frames where its upload lands later, then compare
// read_texture's bytes with the source. A refused creation is recognised by a handle id of 0
// together with one exact log line, counted by a LogWatch opened beforehand. Tests that look into
// placements, heaps or views go through g_gpu directly, so they depend on the Vulkan backend's own
// structures.
struct TextureTest : GpuTest {
    void SetUp() override
    {
        GpuTest::SetUp();
        init_headless();
    }
    // Leaves data_size at zero: for raw pixels the description carries only the type and the
    // dimensions.
    GpuTexture pixels(u32 type, u32 w, u32 h, const void *data, b32 srgb = 0)
    {
        GpuTextureDesc d{};
        d.data = data;
        d.data_type = type;
        d.width = w;
        d.height = h;
        d.srgb = srgb;
        return gpu_make_texture(&d);
    }
    // Sets no width or height, since an encoded image or KTX file carries its own.
    GpuTexture encoded(const std::vector<u8> &bytes, b32 flip = 0)
    {
        GpuTextureDesc d{};
        d.data = bytes.data();
        d.data_size = (u32)bytes.size();
        d.data_type = GPU_TEXTURE_DATA_ENCODED;
        d.flip_y = flip;
        return gpu_make_texture(&d);
    }
};

static std::vector<u8> rgba_pattern(u32 w, u32 h, u8 seed)
{
    std::vector<u8> v(w * h * 4);
    // The step of 13 is odd, so the byte values repeat only after 256 bytes; a shifted row or
    // swapped channel shows up in a comparison. Seed 40 starts 40, 53, 66, 79.
    for (u32 i = 0; i < v.size(); i++) v[i] = (u8)(seed + i * 13);
    return v;
}

// A KTX 1.1 file: levels given as their bytes (one face each unless faces is 6).
static std::vector<u8> ktx_file(u32 internal, u32 w, u32 h, u32 faces, const std::vector<std::vector<u8>> &levels,
                                u32 image_size_override = 0)
{
    std::vector<u8> f = {0xAB, 'K', 'T', 'X', ' ', '1', '1', 0xBB, '\r', '\n', 0x1A, '\n'};
    // Appends the four bytes in the host's order. The first word put after the identifier lets a
    // KTX reader tell which order that is.
    auto put = [&](u32 v) { f.insert(f.end(), (u8 *)&v, (u8 *)&v + 4); };
    bool compressed = internal >= 0x83F0 && internal <= 0x83F3;
    put(0x04030201);
    // KTX wants type and format to be zero for compressed data; the internal format alone
    // describes it.
    put(compressed ? 0 : 0x1401);  // GL_UNSIGNED_BYTE
    put(1);
    put(compressed ? 0 : 0x1908);  // GL_RGBA
    put(internal);
    put(0x1908);
    put(w);
    put(h);
    // Zero depth and zero array elements mean neither a 3D texture nor an array.
    put(0);
    put(0);
    put(faces);
    // The vector holds one entry per face and mip, so six entries with six faces are one mip.
    put((u32)levels.size() / faces);
    // No key and value data, so the first level follows the 64-byte header (12 + 13 * 4) directly.
    put(0);
    for (u32 l = 0; l < levels.size(); l += faces) {
        // For a cubemap this is the size of one face, not of all six, as KTX 1.1 lays down.
        put(image_size_override ? image_size_override : (u32)levels[l].size());
        for (u32 face = 0; face < faces; face++) {
            // Padding to four bytes can go by the whole file's size because the header is itself a
            // multiple of four.
            f.insert(f.end(), levels[l + face].begin(), levels[l + face].end());
            while (f.size() % 4) f.push_back(0);
        }
    }
    return f;
}

TEST_F(TextureTest, pixels_round_trip)
{
    struct Case {
        u32 type;
        b32 srgb;
        VkFormat want;
    };
    // The srgb flag picks the format for RGBA8 only; the LINEAR type stays UNORM even with the
    // flag set.
    const Case cases[] = {
        {GPU_TEXTURE_DATA_RGBA8, 0, VK_FORMAT_R8G8B8A8_UNORM},
        {GPU_TEXTURE_DATA_RGBA8, 1, VK_FORMAT_R8G8B8A8_SRGB},
        {GPU_TEXTURE_DATA_RGBA8_LINEAR, 1, VK_FORMAT_R8G8B8A8_UNORM},
    };
    for (const Case &c : cases) {
        // A 5-texel row is 20 bytes, well short of an aligned upload pitch, so padding that leaked
        // into the image would break the comparison.
        std::vector<u8> px = rgba_pattern(5, 3, (u8)c.type);
        GpuTexture t = pixels(c.type, 5, 3, px.data(), c.srgb);
        ASSERT_NE(t.id, 0u);
        // Raw pixels are ready with no frame run, unlike the KTX files further down.
        EXPECT_TRUE(gpu_texture_ready(t));
        EXPECT_EQ(handle_array_get(&g_gpu->textures, t.id)->format, c.want);
        // The copy moves stored bytes without conversion, so the sRGB case must also match
        // exactly.
        EXPECT_EQ(read_texture(t), px);
        gpu_destroy_texture(t);
    }
    // 65535 needs both bytes, so a path that dropped to 8 bits would fail. Six texels of two bytes
    // give the 12 checked below.
    std::vector<u16> r16 = {1, 2, 65535, 4, 5, 6};
    GpuTexture t = gpu_make_texture_r16(3, 2, r16.data());
    std::vector<u8> got = read_texture(t);
    ASSERT_EQ(got.size(), 12u);
    EXPECT_EQ(memcmp(got.data(), r16.data(), 12), 0);
    gpu_destroy_texture(t);

    f32 fl[8] = {1.0f, -2.0f, 0.5f, 3.25f, 100.0f, -0.0f, 7.0f, 1e6f};
    // The last argument keeps 32-bit floats: two texels of 16 bytes are 32. With 0 the texels are
    // halves of 8 bytes, as the next test shows.
    GpuTexture f32t = gpu_make_texture_rgba_float(2, 1, fl, 1);
    got = read_texture(f32t);
    ASSERT_EQ(got.size(), 32u);
    // Comparing bytes also checks the sign of -0.0f, which a float comparison would miss.
    EXPECT_EQ(memcmp(got.data(), fl, 32), 0);
    gpu_destroy_texture(f32t);
}

TEST_F(TextureTest, half_floats_truncate)
{
    struct Case {
        f32 in;
        u16 out;
    };
    // 65520 lies midway between 65504, the largest finite half, and 65536. Rounding to nearest
    // would give infinity, while truncation gives 0x7BFF. 1e-6 would fit a subnormal half, but the
    // conversion flushes it to zero and keeps the sign.
    const Case cases[] = {{1.0f, 0x3C00}, {-2.0f, 0xC000}, {65520.0f, 0x7BFF}, {65536.0f, 0x7C00},
                          {1e-6f, 0}, {-1e-6f, 0x8000}, {0.5f, 0x3800}};
    for (const Case &c : cases) EXPECT_EQ(vulkan_half_from_float(c.in), c.out) << c.in;
    // Sends the same values through texture creation, so the upload must use the same truncating
    // conversion.
    f32 px[4] = {1.0f, -2.0f, 65520.0f, 65536.0f};
    GpuTexture t = gpu_make_texture_rgba_float(1, 1, px, 0);
    std::vector<u8> got = read_texture(t);
    u16 want[4] = {0x3C00, 0xC000, 0x7BFF, 0x7C00};
    ASSERT_EQ(got.size(), 8u);
    EXPECT_EQ(memcmp(got.data(), want, 8), 0);
    gpu_destroy_texture(t);
}

// Output callback for stb's PNG writer; ctx is the vector to fill. Appending keeps the result
// right however many pieces the data comes in.
static void png_writer(void *ctx, void *data, int size)
{
    auto *out = (std::vector<u8> *)ctx;
    out->insert(out->end(), (u8 *)data, (u8 *)data + size);
}

TEST_F(TextureTest, encoded_images_and_flip)
{
    std::vector<u8> px = rgba_pattern(3, 2, 40);
    std::vector<u8> png;
    // The final 12 is the row stride, 3 texels of 4 bytes.
    ASSERT_TRUE(stbi_write_png_to_func(png_writer, &png, 3, 2, 4, px.data(), 12));
    // The flipped image is decoded before the plain one so that a flip setting left behind would
    // spoil the second result.
    GpuTexture flipped = encoded(png, 1);
    std::vector<u8> got = read_texture(flipped);
    ASSERT_EQ(got.size(), 24u);
    EXPECT_EQ(memcmp(got.data(), px.data() + 12, 12), 0) << "the first row is the image's last";
    GpuTexture plain = encoded(png, 0);
    EXPECT_EQ(read_texture(plain), px) << "the next decode is not flipped";
    LogWatch log;
    // Ten equal bytes match neither a KTX identifier nor an image header, so the decoder has to
    // refuse them.
    std::vector<u8> garbage(10, 0x5A);
    EXPECT_EQ(encoded(garbage).id, 0u);
    EXPECT_EQ(log.count("Failed to decode texture"), 1u);
    gpu_destroy_texture(flipped);
    gpu_destroy_texture(plain);
}

// The state check names an image by the label its description gives, whatever data made it,
// and "texture" when it has none.
TEST_F(TextureTest, the_state_check_names_a_texture_by_its_label)
{
    std::vector<u8> png;
    const std::vector<u8> px = rgba_pattern(2, 2, 7);
    ASSERT_TRUE(stbi_write_png_to_func(png_writer, &png, 2, 2, 4, px.data(), 8));
    const std::vector<u8> ktx = ktx_file(0x8058, 2, 2, 1, {px});
    // Sixteen floats cover 2x2 RGBA for both the half and the float case. The values do not
    // matter, since this test looks only at names.
    const f32 floats[16] = {};
    const u16 r16[4] = {};
    const struct {
        const char *label;  // null: none given
        u32 data_type;
        const void *data;
        u32 size;
        const char *named;
    } cases[] = {
        {"atlas", GPU_TEXTURE_DATA_RGBA8, px.data(), 0, "atlas"},
        {"linear", GPU_TEXTURE_DATA_RGBA8_LINEAR, px.data(), 0, "linear"},
        {"empty", GPU_TEXTURE_DATA_RGBA8, nullptr, 0, "empty"},
        {"halves", GPU_TEXTURE_DATA_RGBA_HALF, floats, 0, "halves"},
        {"floats", GPU_TEXTURE_DATA_RGBA_FLOAT, floats, 0, "floats"},
        {"heights", GPU_TEXTURE_DATA_R16, r16, 0, "heights"},
        {"decoded", GPU_TEXTURE_DATA_ENCODED, png.data(), (u32)png.size(), "decoded"},
        {"cooked", GPU_TEXTURE_DATA_ENCODED, ktx.data(), (u32)ktx.size(), "cooked"},
        {nullptr, GPU_TEXTURE_DATA_RGBA8, px.data(), 0, "texture"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.named);
        GpuTextureDesc d{};
        d.data = c.data;
        d.data_size = c.size;
        d.data_type = c.data_type;
        // Set for the encoded cases too, where it agrees with the 2x2 images built above.
        d.width = d.height = 2;
        d.label = c.label;
        GpuTexture t = gpu_make_texture(&d);
        ASSERT_NE(t.id, 0u);
        frames(2);  // a cooked file's copy lands
        ASSERT_TRUE(gpu_texture_ready(t));
        const std::string line = std::string("image '") + c.named + "' is in COPY_DEST (mip 0 layer 0) at pass 'probe'";
        // Opened after the upload frames, so the count covers only what the probe below logs.
        LogWatch log;
        // The expected line has the texture still in COPY_DEST when pass 'probe' meets it; that
        // complaint is what carries the name.
        leave_for_copying_across_a_pass(t);
        EXPECT_EQ(log.count(line), 1u) << line << "\n" << log.text();
        gpu_destroy_texture(t);
    }
}

// Every cooked texture format against the code its files are named by.
TEST(TextureFormatTest, cooked_formats_map_to_native_codes)
{
    // Only BC3, BC5 and BC7 expect a code other than 1. The bare 99 checks that a value with no
    // entry of its own also falls back to 1.
    const struct {
        u32 cooked;
        u32 code;
    } cases[] = {
        {TEX_FORMAT_RAW, 1},  {TEX_FORMAT_RAW_R16, 1}, {TEX_FORMAT_BC1, 1},  {TEX_FORMAT_BC3, 3},
        {TEX_FORMAT_BC5, 4},  {TEX_FORMAT_BC7, 5},     {TEX_FORMAT_ETC2, 1}, {TEX_FORMAT_ASTC, 1},
        {TEX_FORMAT_RGBA8, 1}, {99, 1},
    };
    for (auto c : cases) EXPECT_EQ(gpu_get_native_bc_format(c.cooked), c.code) << c.cooked;
}

TEST_F(TextureTest, ktx_files_upload_and_land)
{
    // RGBA8, 4x4 with 3 mips.
    std::vector<std::vector<u8>> levels = {rgba_pattern(4, 4, 1), rgba_pattern(2, 2, 2), rgba_pattern(1, 1, 3)};
    std::vector<u8> file = ktx_file(0x8058, 4, 4, 1, levels);
    GpuTexture t = encoded(file);
    ASSERT_NE(t.id, 0u);
    EXPECT_FALSE(gpu_texture_ready(t)) << "not before its copy lands";
    // Draining the GPU does not change the readiness flag, so the answer must still be no.
    gpu_wait_idle();
    EXPECT_FALSE(gpu_texture_ready(t)) << "only a frame begin marks it";
    frames(1);
    // The check sits inside an open frame because begin is where finished copies are noticed; by
    // this second begin the texture has to be ready.
    gpu_begin_frame();
    EXPECT_TRUE(gpu_texture_ready(t));
    gpu_end_frame();
    // The levels were filled from different seeds, so reading a wrong mip fails even where the
    // sizes would allow it.
    for (u32 m = 0; m < 3; m++) EXPECT_EQ(read_texture(t, m), levels[m]) << "mip " << m;

    // BC1 of width 6: two blocks a row, 16-byte rows; 3 mips (6x4, 3x2, 1x1).
    std::vector<std::vector<u8>> bc = {std::vector<u8>(16), std::vector<u8>(8), std::vector<u8>(8)};
    // Level 0 runs 1, 4, 7 and so on, while the two 8-byte levels start at 100 and 200, so
    // swapping them is noticed.
    for (u32 i = 0; i < 16; i++) bc[0][i] = (u8)(i * 3 + 1);
    for (u32 i = 0; i < 8; i++) bc[1][i] = (u8)(i + 100), bc[2][i] = (u8)(i + 200);
    GpuTexture b = encoded(ktx_file(0x83F1, 6, 4, 1, bc));
    ASSERT_NE(b.id, 0u);
    frames(2);
    for (u32 m = 0; m < 3; m++) EXPECT_EQ(read_texture(b, m), bc[m]) << "mip " << m;

    LogWatch log;
    EXPECT_EQ(encoded(ktx_file(0x8229, 4, 4, 1, {rgba_pattern(4, 4, 0)})).id, 0u);  // R8: not listed
    EXPECT_EQ(log.count("Unsupported KTX format: 0x8229"), 1u) << log.text();
    // A level that says it holds fewer bytes than its rows need.
    EXPECT_EQ(encoded(ktx_file(0x8058, 4, 4, 1, {std::vector<u8>(32)})).id, 0u);
    // The refused file offered 32 bytes for a 4x4 RGBA8 level that needs 64.
    EXPECT_EQ(log.count("Failed to parse KTX file"), 1u) << log.text();
    gpu_destroy_texture(t);
    gpu_destroy_texture(b);
}

TEST_F(TextureTest, mip_chains_are_sized_exactly)
{
    // 4x4, 2x2 and 1x1 at one byte a texel: 16 + 4 + 1 = 21.
    std::vector<u8> chain(21);
    for (u32 i = 0; i < 21; i++) chain[i] = (u8)(i + 1);
    GpuTextureMipsDesc d{};
    d.kind = GPU_TEXTURE_2D;
    d.format = GPU_TEXTURE_FORMAT_R8;
    d.width = d.height = 4;
    d.mip_count = 3;
    d.data = chain.data();
    d.data_size = 21;
    d.label = "r8 chain";
    GpuTexture t = gpu_make_texture_mips(&d);
    ASSERT_NE(t.id, 0u);
    frames(2);
    // The last mip is the single byte at offset 20, whose value is 21; a wrong level offset would
    // return another number.
    EXPECT_EQ(read_texture(t, 2), std::vector<u8>{21});
    LogWatch log;
    // One byte short is already refused: the size must equal the sum of the levels.
    d.data_size = 20;
    EXPECT_EQ(gpu_make_texture_mips(&d).id, 0u);
    EXPECT_EQ(log.count("gpu_make_texture_mips: 'r8 chain' has 20 bytes, expected 21"), 1u);
    d.kind = GPU_TEXTURE_CUBE;
    // The right size is restored so that the cube kind is the only thing left to refuse.
    d.data_size = 21;
    EXPECT_EQ(gpu_make_texture_mips(&d).id, 0u);
    EXPECT_EQ(log.count("asks for a cube, which only storage textures are"), 1u);
    gpu_destroy_texture(t);
}

TEST_F(TextureTest, footprints)
{
    VulkanSubresourceCopy c[3];
    // An 8x8x4 volume with 3 mips and 1 layer. Depth halves per mip along with width and height.
    vulkan_texture_footprints(VK_FORMAT_R8G8B8A8_UNORM, 8, 8, 4, 3, 1, c);
    EXPECT_EQ(c[0].depth, 4u);
    EXPECT_EQ(c[1].depth, 2u);
    EXPECT_EQ(c[2].depth, 1u);
    // A row is 8 * 4 = 32 bytes in the source and is padded to 256 in the upload buffer.
    EXPECT_EQ(c[0].dst_row_pitch, 256u);
    EXPECT_EQ(c[1].dst_offset % 512, 0u);
    // The source side is tightly packed, so mip 1 starts after all four slices of mip 0, at byte
    // 1024; only the destination offsets are aligned.
    EXPECT_EQ(c[1].src_offset, 8u * 8 * 4 * 4);
    // KTX formats: signed RGTC2 stays signed; unlisted ones are refused.
    EXPECT_EQ(vulkan_ktx_format(0x8DBE), VK_FORMAT_BC5_SNORM_BLOCK);
    EXPECT_EQ(vulkan_ktx_format(0x8DBD), VK_FORMAT_BC5_UNORM_BLOCK);
    EXPECT_EQ(vulkan_ktx_format(0x8229), VK_FORMAT_UNDEFINED);
    vulkan_texture_footprints(VK_FORMAT_BC1_RGBA_UNORM_BLOCK, 6, 4, 1, 1, 1, c);
    // Counts are in blocks: 6 texels wide is two 8-byte blocks, and 4 texels high is one row of
    // them.
    EXPECT_EQ(c[0].row_bytes, 16u);
    EXPECT_EQ(c[0].rows, 1u);
}

TEST_F(TextureTest, cubemaps)
{
    std::vector<u8> faces[6];
    const void *ptr[6];
    // Seeds 0, 40, 80 up to 200 make the faces differ, so a wrong face order is caught.
    for (u32 f = 0; f < 6; f++) faces[f] = rgba_pattern(2, 2, (u8)(f * 40)), ptr[f] = faces[f].data();
    GpuTexture c = gpu_make_cubemap_rgba8(ptr, 2, 0);
    ASSERT_NE(c.id, 0u);
    EXPECT_EQ(gpu_get_texture_kind(c), GPU_TEXTURE_CUBE);
    // The face is passed as the array layer. No frame is run first, so the cubemap's contents must
    // be usable as soon as it is made.
    for (u32 f = 0; f < 6; f++) EXPECT_EQ(read_texture(c, 0, f), faces[f]) << "face " << f;

    // Six entries with a face count of six become the faces of a single mip in the file.
    std::vector<std::vector<u8>> levels(faces, faces + 6);
    GpuCubemapDesc kd{};
    std::vector<u8> file = ktx_file(0x8058, 2, 2, 6, levels);
    kd.data = file.data();
    kd.data_size = (u32)file.size();
    // For this call data_type 0 goes with a KTX file; 2 is refused below.
    kd.data_type = 0;
    GpuTexture k = gpu_make_cubemap(&kd);
    ASSERT_NE(k.id, 0u);
    for (u32 f = 0; f < 6; f++) EXPECT_EQ(read_texture(k, 0, f), faces[f]) << "KTX face " << f;
    LogWatch log;
    kd.data_type = 2;
    EXPECT_EQ(gpu_make_cubemap(&kd).id, 0u);
    EXPECT_EQ(log.count("gpu_make_cubemap: unsupported data_type 2"), 1u);
    // A valid KTX file with one face, so the face count is the reason for the refusal.
    std::vector<u8> flat = ktx_file(0x8058, 2, 2, 1, {faces[0]});
    EXPECT_EQ(gpu_make_cubemap_ktx(flat.data(), (u32)flat.size()).id, 0u);
    EXPECT_EQ(log.count("gpu_make_cubemap_ktx: num_faces=1, expected 6"), 1u);
    gpu_destroy_texture(c);
    gpu_destroy_texture(k);
}

TEST_F(TextureTest, storage_textures)
{
    struct Case {
        GpuTextureKind kind;
        u32 depth, layers, mips;
        u32 want_layers;
        GpuTextureKind want_kind;
    };
    // A 2D texture given 0 layers reports 1, a cube given 0 reports 6, and a 3D texture reports 1
    // because its depth does not count as layers.
    const Case cases[] = {
        {GPU_TEXTURE_2D, 0, 0, 3, 1, GPU_TEXTURE_2D},
        {GPU_TEXTURE_2D_ARRAY, 0, 4, 1, 4, GPU_TEXTURE_2D_ARRAY},
        {GPU_TEXTURE_3D, 8, 0, 2, 1, GPU_TEXTURE_3D},
        {GPU_TEXTURE_CUBE, 0, 0, 1, 6, GPU_TEXTURE_CUBE},
    };
    for (const Case &c : cases) {
        GpuStorageTextureDesc d{c.kind, GPU_TEXTURE_FORMAT_RGBA16F, 16, 16, c.depth, c.layers, c.mips, "storage"};
        GpuTexture t = gpu_make_storage_texture(&d);
        ASSERT_NE(t.id, 0u) << c.kind;
        GpuTextureInfo info{};
        ASSERT_TRUE(gpu_get_texture_info(t, &info));
        EXPECT_EQ(info.layer_count, c.want_layers);
        EXPECT_EQ(info.mip_count, c.mips);
        EXPECT_EQ(gpu_get_texture_kind(t), c.want_kind);
        // Storage views are made per mip, so a texture with 3 mips must hold 3 of them.
        EXPECT_EQ(handle_array_get(&g_gpu->textures, t.id)->storage_view_count, c.mips);
        gpu_destroy_texture(t);
    }
    LogWatch log;
    // One past the limit, with the other fields valid, so the depth check alone can refuse it. The
    // mip case below does the same with 17 against 16.
    GpuStorageTextureDesc deep{GPU_TEXTURE_3D, GPU_TEXTURE_FORMAT_R8, 4, 4, 2049, 0, 1, "deep"};
    EXPECT_EQ(gpu_make_storage_texture(&deep).id, 0u);
    EXPECT_EQ(log.count("gpu_make_storage_texture: depth 2049 exceeds the 2048 limit"), 1u);
    GpuStorageTextureDesc mips{GPU_TEXTURE_2D, GPU_TEXTURE_FORMAT_R8, 4, 4, 0, 0, 17, "mips"};
    EXPECT_EQ(gpu_make_storage_texture(&mips).id, 0u);
    EXPECT_EQ(log.count("gpu_make_storage_texture: 17 mips exceeds the 16 cap"), 1u);
    // The cast forces a kind outside the accepted ones, which must be refused with its number in
    // the log.
    GpuStorageTextureDesc odd{(GpuTextureKind)7, GPU_TEXTURE_FORMAT_R8, 4, 4, 0, 0, 1, "odd"};
    EXPECT_EQ(gpu_make_storage_texture(&odd).id, 0u);
    EXPECT_EQ(log.count("gpu_make_storage_texture: kind 7 is not a storage kind"), 1u);
}

TEST_F(TextureTest, slots_budget_and_refusals)
{
    // The texture limit is fixed at init, so the fixture's device is shut down and replaced by one
    // with room for 16.
    gpu_shutdown();
    GpuInitDesc small{};
    small.max_textures = 16;
    init_headless(small);
    u8 px[4] = {1, 2, 3, 4};
    std::vector<GpuTexture> live;
    for (u32 i = 0; i < 16; i++) live.push_back(pixels(GPU_TEXTURE_DATA_RGBA8, 1, 1, px));
    LogWatch log;
    EXPECT_EQ(pixels(GPU_TEXTURE_DATA_RGBA8, 1, 1, px).id, 0u);
    EXPECT_EQ(log.count("gpu_make_texture: 16 textures live of 16; raise JxAppConfig.max_textures"), 1u);
    // Makes room for the half-float texture created below, which a full table would refuse. The
    // old handle must then answer with index 0 and not ready.
    gpu_destroy_texture(live[3]);
    EXPECT_EQ(gpu_get_descriptor_index(live[3]), 0u);
    EXPECT_FALSE(gpu_texture_ready(live[3]));

    // Region updates: RGBA8 only, inside a frame, inside the texture.
    GpuTexture half = gpu_make_texture_rgba_float(2, 2, nullptr, 0);
    gpu_begin_frame();
    u8 region[16] = {};
    // Overwrites the texel 1, 2, 3, 4 with zeros, which the copy further down carries on.
    EXPECT_TRUE(gpu_update_texture_region(live[0], 0, 0, 1, 1, region));
    EXPECT_FALSE(gpu_update_texture_region(half, 0, 0, 1, 1, region));
    EXPECT_EQ(log.count("gpu_update_texture_region: the texture is not RGBA8; refused"), 1u);
    // 0xFFFFFFFF + 2 is 1 in 32 bits, which would pass a plain "x + w <= width" test on this 1x1
    // texture; the bounds check must not wrap.
    EXPECT_FALSE(gpu_update_texture_region(live[0], 0xFFFFFFFFu, 0, 2, 1, region));  // wraps in 32 bits
    EXPECT_EQ(log.count("out of bounds"), 1u);
    gpu_copy_texture(live[0], half);  // different texel size
    EXPECT_EQ(log.count("gpu_copy_texture: the textures differ"), 1u);
    // The first argument is the source. Recorded after the region update in the same frame, so it
    // must see the zeros and not the original texel.
    gpu_copy_texture(live[0], live[1]);
    gpu_end_frame();
    EXPECT_EQ(read_texture(live[1]), std::vector<u8>(4, 0));  // the region update landed in live[0]
    gpu_destroy_texture(half);
    for (u32 i = 0; i < live.size(); i++) {
        // live[3] was destroyed above, so its stale handle is skipped.
        if (i != 3) gpu_destroy_texture(live[i]);
    }
}

TEST_F(TextureTest, destroying_during_the_copy_keeps_the_memory_until_it_lands)
{
    std::vector<u8> file = ktx_file(0x8058, 4, 4, 1, {rgba_pattern(4, 4, 9)});
    // Stalled before the texture is made, so that its copy cannot finish until the queues are
    // released.
    vulkan_test_stall_queues();
    GpuTexture t = encoded(file);
    ASSERT_NE(t.id, 0u);
    // A small texture lives in a texture heap: its units are its memory.
    VulkanPlacement at = handle_array_get(&g_gpu->textures, t.id)->placement;
    ASSERT_NE(at.group, 0u);
    // Group numbers start at 1, with 0 for a texture outside the heaps, hence the subtraction. The
    // placement is a copy, so it can still be used once the texture is gone.
    auto free_units = [&] { return (u32)oa_storage_report(g_gpu->texture_heaps[at.group - 1][at.heap].units); };
    u32 taken = free_units();
    // Puts the upload's copy in flight before the destroy, which is the overlap under test.
    vulkan_submit_outside_copy();
    gpu_destroy_texture(t);
    EXPECT_EQ(free_units(), taken) << "kept while the copy is in flight";
    // Must come before the frame below, which needs the queue to move for the copy to land and the
    // units to come back.
    vulkan_test_release_queues();
    frames(1);
    EXPECT_GT(free_units(), taken);
}

// Small textures share 64 MiB heaps and give their units back once the GPU is done with
// them; large, storage and attachment images have memory of their own.
TEST_F(TextureTest, texture_heaps)
{
    auto place = [](GpuTexture t) { return handle_array_get(&g_gpu->textures, t.id)->placement; };
    GpuTexture a = gpu_make_texture_from_pixels(16, 16, nullptr, VK_FORMAT_R8G8B8A8_UNORM);
    GpuTexture b = gpu_make_texture_from_pixels(128, 128, nullptr, VK_FORMAT_R8G8B8A8_UNORM);
    VulkanPlacement pa = place(a), pb = place(b);
    ASSERT_NE(pa.group, 0u);
    EXPECT_EQ(pb.group, pa.group);
    EXPECT_EQ(pb.heap, pa.heap) << "one heap holds both";
    EXPECT_NE(pa.allocation, pb.allocation);
    // An image placed in a heap holds no memory handle of its own; the heap owns the memory.
    EXPECT_EQ(handle_array_get(&g_gpu->textures, a.id)->memory, VK_NULL_HANDLE);
    const VulkanTextureHeap &heap = g_gpu->texture_heaps[pa.group - 1][pa.heap];
    EXPECT_TRUE(tracked(heap.memory)) << "the heap is one tracked allocation";
    // Only the heap counts as an allocation, so tracking its images too would count the same bytes
    // twice.
    EXPECT_FALSE(tracked(handle_array_get(&g_gpu->textures, a.id)->image));

    // 4096x2048 RGBA8 is exactly 32 MiB; the extra row adds 16 KiB and takes the image over that
    // size.
    GpuTexture big = gpu_make_texture_from_pixels(4096, 2049, nullptr, VK_FORMAT_R8G8B8A8_UNORM);  // > 32 MiB
    GpuStorageTextureDesc sd{GPU_TEXTURE_2D, GPU_TEXTURE_FORMAT_RGBA8, 16, 16, 0, 0, 1, "storage"};
    GpuTexture storage = gpu_make_storage_texture(&sd);
    GpuRenderTargetDesc rd{};
    rd.width = rd.height = 16;
    GpuRenderTarget rt = gpu_make_render_target(&rd);
    for (GpuTexture own : {big, storage, gpu_get_render_target_color(rt, 0)}) {
        ASSERT_NE(own.id, 0u);
        EXPECT_EQ(place(own).group, 0u);
        EXPECT_NE(handle_array_get(&g_gpu->textures, own.id)->memory, VK_NULL_HANDLE);
    }

    // The first group hands out 4 KiB units and the others 64 KiB, so a 64 MiB heap has 16384 or
    // 1024 of them.
    u32 per_heap = (u32)(GPU_TEXTURE_HEAP_BYTES / (pa.group == 1 ? 4096 : 65536));
    auto free_units = [&] { return (u32)oa_storage_report(heap.units); };
    EXPECT_LT(free_units(), per_heap);
    // The destroys happen inside an open frame on purpose: the units have to stay taken until that
    // frame is done on the GPU.
    gpu_begin_frame();
    gpu_destroy_texture(a);
    gpu_destroy_texture(b);
    EXPECT_LT(free_units(), per_heap) << "the frame may still sample them";
    gpu_end_frame();
    // Runs as many frames as there are frame slots, so that the slot which held the destroyed
    // textures comes round again.
    frames(GPU_FRAME_SLOTS);
    // A full count also shows that the two textures were the only users of this heap.
    EXPECT_EQ(free_units(), per_heap);
    gpu_destroy_texture(big);
    gpu_destroy_texture(storage);
    gpu_destroy_render_target(rt);
}

using TextureDeathTest = TextureTest;

TEST_F(TextureDeathTest, upload_misuse_stops)
{
    GpuTextureMipsDesc d{};
    d.kind = GPU_TEXTURE_2D;
    d.format = GPU_TEXTURE_FORMAT_RGBA8;
    d.width = d.height = 2;
    // Backs the allocator handed to the upload. u is still read after the upload ends, so the
    // arena is destroyed last.
    Arena *arena = arena_create(JX_MB(1), 0, __FILE__, __LINE__);
    Allocator a;
    arena_allocator(&a, arena);
    VulkanTextureUpload *u = gpu_texture_upload_begin(&d, &a);
    ASSERT_NE(u, nullptr);
    // A death test runs its statement in a child process, so the upload here stays open and can be
    // ended normally afterwards.
    EXPECT_DEATH(gpu_destroy_texture(u->texture),
                 literal_regex("assert triggered: gpu_destroy_texture: the texture's upload was begun and never ended"));
    gpu_texture_upload_end(u);
    // The upload was just ended in this process, so a second end finds nothing open and must stop.
    EXPECT_DEATH(gpu_texture_upload_end(u),
                 literal_regex("assert triggered: gpu_texture_upload_end: no open upload for this texture"));
    // Allowed now that the upload has been ended; the same call stopped the child process above.
    gpu_destroy_texture(u->texture);
    arena_destroy(arena);
}
