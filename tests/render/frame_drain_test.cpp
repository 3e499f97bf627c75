// The frame's drain of the geometry upload queue: a cooked submesh queued for decoding is
// written during renderer_draw_frame, on one lane and on four, exactly as an immediate upload
// of the same blob is.
#include "render/mesh_fixture.h"
#include "render/render_host_fake.h"
#include "render/renderer_init_fixture.h"
#include "support/lanes.h"

#include "engine/rendering/geometry.h"
#include "engine/rendering/renderer_frame.h"
#include "engine/rendering/renderer_models.h"

#include <vector>

namespace {

class FrameDrain : public RendererInitTest {};

std::vector<u32> words_of(RendererState *r, u64 submesh)
{
    const RendererSubMesh *s = renderer_get_submesh(r, submesh);
    if (!s) return {};
    const u32 *v = (const u32 *)gpu_staged_buffer_ptr(&r->models->geometry->vertices) + s->range.vertex_first;
    return std::vector<u32>(v, v + s->range.vertex_words);
}

std::vector<u16> indices_of(RendererState *r, u64 submesh)
{
    const RendererSubMesh *s = renderer_get_submesh(r, submesh);
    if (!s) return {};
    const u16 *i = (const u16 *)gpu_staged_buffer_ptr(&r->models->geometry->indices) + s->range.index_first;
    return std::vector<u16>(i, i + s->range.index_count);
}

TEST_F(FrameDrain, a_queued_cooked_submesh_is_written_in_the_frame_as_its_immediate_upload)
{
    FixtureArena arena;
    // A sphere with colours and second uvs: every optional stream the decoder writes.
    const CookShape shape = {COOK_SHAPE_SPHERE, {1, 1, 1}, {}, 12, 8, 1, 1, 0, {}};
    const EncodedShape enc = encode_shape(shape, 0, &arena.alloc);
    for (u32 lanes : {1u, 4u}) {
        SCOPED_TRACE(lanes);
        RendererInitDesc d{};
        d.quality_fixed = 1;
        RendererState *r = make(d);
        wait_pipelines();
        MeshLaneContext().SetUp(); // the immediate decode takes scratch from lane 0's arenas
        const u64 now = renderer_upload_submesh_asset(r, enc.blob.get(), nullptr, 0);
        const u64 later = renderer_upload_submesh_asset(r, enc.blob.get(), nullptr, 1);
        ASSERT_NE(now, 0u);
        ASSERT_NE(later, 0u);
        EXPECT_EQ(r->models->geometry->queue.count, 1u);
        Camera camera{};
        camera_init(&camera, nullptr);
        camera_update(&camera, 64, 64);
        RendererBeginFrameDesc f{};
        f.camera = &camera;
        f.clear_color[3] = 1.0f;
        gpu_begin_frame();
        Barrier b{};
        run_lanes(lanes, lanes, &b, nullptr, [&](ThreadContext *) { renderer_draw_frame(r, &f); });
        gpu_end_frame();
        EXPECT_EQ(r->models->geometry->queue.count, 0u);
        EXPECT_EQ(r->models->geometry->claim, 0u);
        const std::vector<u32> a = words_of(r, now), b2 = words_of(r, later);
        ASSERT_FALSE(a.empty());
        EXPECT_EQ(a, b2);
        EXPECT_EQ(indices_of(r, now), indices_of(r, later));
    }
}

}  // namespace
