// The per-frame blocks on lavapipe: _JxLighting assembled from its member records and
// uploaded once per GPU frame, and the stereo _SceneParams built from per-view slices. The
// bytes are read from the uniform memory the draws bind.
#include "gpu/gpu_fixture.h"
#include "support/renderer_fixture.h"

#include <string.h>

#include <vector>

namespace {

int asleep(void *) { return 0; }

class FrameBlocksTest : public GpuTest {
  protected:
    void SetUp() override
    {
        GpuTest::SetUp();
        init_headless();
    }
    void TearDown() override
    {
        renderer_fixture_destroy(r);
        GpuTest::TearDown();
    }
    // The bytes behind an upload of this frame.
    static std::vector<u8> uploaded(const GpuUniformAlloc &a)
    {
        const u8 *p = g_gpu->slots[g_gpu->slot].blocks[a.block].cpu + a.offset;
        return std::vector<u8>(p, p + a.size);
    }
    RendererState *r = nullptr;
};

TEST_F(FrameBlocksTest, the_lighting_block_is_assembled_from_its_members_and_uploaded_once_per_frame)
{
    r = renderer_fixture_create();
    RendererFeatureDesc d{};
    d.name = "fog";
    RendererFeatureHandle fog = renderer_add_feature(r, &d);
    d.name = "ao";
    d.ready = asleep;
    RendererFeatureHandle ao = renderer_add_feature(r, &d);
    u32 fog_words[28], ao_words[12];
    for (u32 i = 0; i < 28; i++) fog_words[i] = 0xF0000000u + i;
    for (u32 i = 0; i < 12; i++) ao_words[i] = 0xA0000000u + i;
    renderer_set_uniforms(r, fog, "_JxFogInput", fog_words, sizeof fog_words);
    renderer_set_uniforms(r, ao, "_JxAoInput", ao_words, sizeof ao_words);
    renderer_update_feature_activity(r);

    // What the block must hold: the neutral defaults, the active feature's member, and the
    // default of the member whose feature is not active.
    JxLighting want{};
    memcpy(want.fog_input, fog_words, sizeof fog_words);
    const f32 one = 1.0f;
    want.ao_input[0] = 0xFFFFFFFFu;
    memcpy(&want.ao_input[1], &one, 4);
    want.ambient_input[0] = 0xFFFFFFFFu;
    want.bloom_input[4] = 0xFFFFFFFFu;
    want.lens_flare_input[1] = 0xFFFFFFFFu;
    want.god_rays_input[1] = 0xFFFFFFFFu;
    want.shadow_input[348 / 4] = 0xFFFFFFFFu;

    gpu_begin_frame();
    GpuUniformAlloc first = renderer_lighting_uniforms(r);
    ASSERT_EQ(first.size, sizeof(JxLighting));
    u32 offset_after = g_gpu->uniform_offset;
    GpuUniformAlloc again = renderer_lighting_uniforms(r);
    EXPECT_EQ(memcmp(&again, &first, sizeof first), 0);
    EXPECT_EQ(g_gpu->uniform_offset, offset_after) << "the second call uploaded again";
    std::vector<u8> bytes = uploaded(first);
    EXPECT_EQ(memcmp(bytes.data(), &want, sizeof want), 0);

    // A member write in the same frame uploads the new block.
    fog_words[0] = 7;
    renderer_set_uniforms(r, fog, "_JxFogInput", fog_words, 4);
    GpuUniformAlloc changed = renderer_lighting_uniforms(r);
    EXPECT_NE(changed.offset, first.offset);
    EXPECT_EQ(uploaded(changed)[0], 7u);
    gpu_end_frame();

    // A new GPU frame uploads again, unchanged or not.
    gpu_begin_frame();
    GpuUniformAlloc next = renderer_lighting_uniforms(r);
    EXPECT_EQ(next.frame_index, gpu_get_frame_index());
    want.fog_input[0] = 7;
    EXPECT_EQ(memcmp(uploaded(next).data(), &want, sizeof want), 0);
    gpu_end_frame();
}

TEST_F(FrameBlocksTest, stereo_scene_params_take_each_eyes_slices_over_the_shared_record)
{
    r = renderer_fixture_create({.view_count = 2});
    u32 *shared = (u32 *)&r->scene_params;
    for (u32 i = 0; i < SCENE_PARAMS_SIZE / 4; i++) shared[i] = 0x10000u + i;
    for (u32 v = 0; v < 2; v++) {
        u32 *eye = (u32 *)&r->view_params[v];
        for (u32 i = 0; i < sizeof(RendererViewParams) / 4; i++) eye[i] = 0x20000u * (v + 1) + i;
    }
    r->scene_params_dirty = 1;
    gpu_begin_frame();
    GpuUniformAlloc a = renderer_scene_params(r);
    ASSERT_EQ(a.size, 2 * SCENE_PARAMS_SIZE);
    std::vector<u8> bytes = uploaded(a);
    // Block byte ranges and the per-view record bytes they come from.
    struct Slice {
        u32 block, record, size;
    } slices[] = {{0, 0, 256}, {256, 256, 12}, {316, 268, 8}, {368, 276, 64}, {656, 340, 224}};
    for (u32 v = 0; v < 2; v++) {
        const u32 *got = (const u32 *)(bytes.data() + v * SCENE_PARAMS_SIZE);
        for (u32 w = 0; w < SCENE_PARAMS_SIZE / 4; w++) {
            u32 expect = 0x10000u + w;
            for (const Slice &s : slices) {
                if (w * 4 >= s.block && w * 4 < s.block + s.size) expect = 0x20000u * (v + 1) + (s.record + w * 4 - s.block) / 4;
            }
            ASSERT_EQ(got[w], expect) << "view " << v << " byte " << w * 4;
        }
    }
    EXPECT_FALSE(r->scene_params_dirty);
    GpuUniformAlloc cached = renderer_scene_params(r);
    EXPECT_EQ(cached.offset, a.offset);
    gpu_end_frame();
}

} // namespace
