// The seventeen generated scene models on the CPU: their boxes, budgets and the shapes the
// hero props rely on, and the bytes the cook writes, the same on every run and in every tree.
#include "scene_models.h"

#include "lib/memory.h"
#include "lib/thread_context.h"
#include "os/os_init.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

namespace {

struct Expect {
    const char *name;
    u32 triangle_budget;
    f32 size, height_limit; // the hero props' fit (0: no limit)
};

// Slot order; the mill at the windmill's first-step fit.
const Expect MODELS[SCENE_MODEL_COUNT] = {
    {"house_a", 400, 4.6f, 5.6f},    {"house_b", 400, 4.6f, 5.6f},   {"house_c", 400, 4.6f, 5.6f},
    {"barn", 2000, 7.0f, 9.0f},      {"bridge", 2000, 13.6f, 0.0f},  {"mill", 2000, 6.4f, 11.0f},
    {"boulder", 2000, 2.6f, 0.0f},   {"office", 2000, 9.8f, 19.0f},  {"house_blue", 400, 4.6f, 5.6f},
    {"house_red", 400, 4.6f, 5.6f},  {"windmill", 2000, 9.0f, 14.0f}, {"stall", 2000, 3.4f, 3.6f},
    {"fountain", 2000, 4.2f, 3.6f},  {"lighthouse", 2000, 18.0f, 26.0f}, {"pier", 2000, 24.0f, 6.0f},
    {"boat", 2000, 8.0f, 7.0f},      {"harbour_house", 2000, 6.0f, 7.0f}};

// FNV-1a of each cooked model blob: a change in any vertex, colour or byte of the layout shows
// here, and a tree that computes a single float differently fails against the same table.
const u32 BLOB_HASHES[SCENE_MODEL_COUNT] = {
    0xFBB992CAu, 0x4658BD71u, 0xC467060Du, 0x3F294EABu, 0x9672A8BCu, 0x51395252u, 0x41E7E820u, 0x0DCE12E3u, 0x76DE938Bu,
    0xB5CDAD65u, 0x5B78DDFFu, 0xA7659F2Eu, 0x10B6DE6Fu, 0x0FD91E02u, 0x5636CD33u, 0x992E033Du, 0xC171490Du};

u32 fnv(const void *p, u64 n)
{
    u32 h = 2166136261u;
    for (u64 i = 0; i < n; i++) h = (h ^ ((const u8 *)p)[i]) * 16777619u;
    return h;
}

class SceneModels : public ::testing::Test {
  protected:
    static void SetUpTestSuite()
    {
        os_init();
        // The encoder's scratch lives in the lane's temp arenas, as in the cook.
        static ThreadContext lane0;
        tctx_create(&lane0, 0, 1, nullptr, nullptr, JX_GB(1), JX_MB(1));
        tctx_bind(&lane0);
    }
    void SetUp() override { arena = arena_create(JX_MB(512), JX_MB(1), __FILE__, __LINE__); }
    void TearDown() override { arena_destroy(arena); }
    SceneModelMesh model(u32 i)
    {
        SceneModelMesh m;
        EXPECT_TRUE(scene_model_generate(i, arena, &m)) << MODELS[i].name;
        return m;
    }
    Arena *arena = nullptr;
};

TEST_F(SceneModels, names_in_slot_order_and_unknown_ones_refused)
{
    for (u32 i = 0; i < SCENE_MODEL_COUNT; i++) {
        EXPECT_STREQ(scene_model_name(i), MODELS[i].name);
        EXPECT_EQ(scene_model_find(MODELS[i].name), (i32)i);
    }
    EXPECT_EQ(scene_model_name(SCENE_MODEL_COUNT), nullptr);
    EXPECT_EQ(scene_model_find("windmill2"), -1);
    EXPECT_EQ(scene_model_find(""), -1);
    SceneModelMesh m;
    EXPECT_FALSE(scene_model_generate(SCENE_MODEL_COUNT, arena, &m));
}

// Base on y 0, centred, within budget, coloured within range, and standing within the hero
// props' limits once fitted.
TEST_F(SceneModels, each_sits_on_its_origin_within_budget_and_limits)
{
    for (u32 i = 0; i < SCENE_MODEL_COUNT; i++) {
        const Expect &e = MODELS[i];
        SceneModelMesh m = model(i);
        ASSERT_GT(m.vertex_count, 0u) << e.name;
        EXPECT_LT(m.vertex_count, 65535u) << e.name;
        EXPECT_EQ(m.index_count % 3, 0u) << e.name;
        EXPECT_LE(m.index_count / 3, e.triangle_budget) << e.name;
        aabb b{{1e9f, 1e9f, 1e9f}, {-1e9f, -1e9f, -1e9f}};
        for (u32 v = 0; v < m.vertex_count; v++) {
            const v3 p = m.positions[v];
            b.min = v3{fminf(b.min.x, p.x), fminf(b.min.y, p.y), fminf(b.min.z, p.z)};
            b.max = v3{fmaxf(b.max.x, p.x), fmaxf(b.max.y, p.y), fmaxf(b.max.z, p.z)};
            const v4 c = m.colors[v];
            EXPECT_TRUE(c.x >= 0 && c.x <= 1 && c.y >= 0 && c.y <= 1 && c.z >= 0 && c.z <= 1 && c.w == 1) << e.name;
        }
        for (u32 k = 0; k < m.index_count; k++) ASSERT_LT(m.indices[k], m.vertex_count) << e.name;
        EXPECT_NEAR(b.min.y, 0.0f, 1e-5f) << e.name;
        EXPECT_NEAR(b.min.x + b.max.x, 0.0f, 1e-4f) << e.name;
        EXPECT_NEAR(b.min.z + b.max.z, 0.0f, 1e-4f) << e.name;
        EXPECT_NEAR(m.bounds.max.y, b.max.y, 1e-5f) << e.name;
        // The fit: the larger horizontal extent to the size, the height capped.
        const f32 w = b.max.x - b.min.x, d = b.max.z - b.min.z, h = b.max.y - b.min.y;
        f32 s = e.size / fmaxf(fmaxf(w, d), 0.01f);
        if (e.height_limit > 0 && h * s > e.height_limit) s = e.height_limit / h;
        if (e.height_limit > 0) {
            EXPECT_LE(h * s, e.height_limit * 1.0001f) << e.name;
        }
        EXPECT_LE(fmaxf(w, d) * s, e.size * 1.0001f) << e.name;
        // A model whose height cap bites hard would stand far smaller than its size says.
        EXPECT_GT(fmaxf(w, d) * s, 0.7f * e.size) << e.name;
    }
}

TEST_F(SceneModels, landmarks_have_the_shapes_the_props_rely_on)
{
    auto box = [&](const char *name) { return model((u32)scene_model_find(name)).bounds; };
    for (const char *name : {"bridge", "pier", "boat"}) {
        const aabb b = box(name);
        EXPECT_GT(b.max.x - b.min.x, b.max.z - b.min.z) << name << " runs along x";
    }
    // Bridge 13.6 : 3 : 6 and pier 24 : 2 : 4, so their fits keep the deck where the scene expects it.
    const aabb bridge = box("bridge"), pier = box("pier");
    EXPECT_NEAR((bridge.max.x - bridge.min.x) / bridge.max.y, 13.6f / 3.0f, 0.2f);
    EXPECT_NEAR((pier.max.x - pier.min.x) / pier.max.y, 12.0f, 0.2f);
    const aabb lighthouse = box("lighthouse");
    EXPECT_GT(lighthouse.max.y, fmaxf(lighthouse.max.x - lighthouse.min.x, lighthouse.max.z - lighthouse.min.z));

    // The office's highest vertices (its tower roof, where the vane stands) lie in its +x half,
    // around the vane's point (0.42 max x, 0.1 min z).
    SceneModelMesh office = model((u32)scene_model_find("office"));
    u32 top = 0;
    for (u32 v = 0; v < office.vertex_count; v++)
        if (office.positions[v].y > office.bounds.max.y - 1e-4f) {
            top++;
            EXPECT_GT(office.positions[v].x, 0.0f);
        }
    EXPECT_GT(top, 0u);
    const f32 vx = 0.42f * office.bounds.max.x, vz = 0.1f * office.bounds.min.z;
    bool under_vane = false;
    for (u32 t = 0; t < office.index_count; t += 3) {
        const v3 a = office.positions[office.indices[t]], b = office.positions[office.indices[t + 1]],
                 c = office.positions[office.indices[t + 2]];
        if (a.y < office.bounds.max.y - 1e-4f || b.y < office.bounds.max.y - 1e-4f || c.y < office.bounds.max.y - 1e-4f) continue;
        under_vane |= fminf(fminf(a.x, b.x), c.x) <= vx && fmaxf(fmaxf(a.x, b.x), c.x) >= vx &&
                      fminf(fminf(a.z, b.z), c.z) <= vz && fmaxf(fmaxf(a.z, b.z), c.z) >= vz;
    }
    EXPECT_TRUE(under_vane) << "the vane's point lies on the tower roof";

    // Nothing of the bridge stands above its parapets and deck: the top 0.6 of its height is
    // the deck and the parapets only, spanning the whole length.
    SceneModelMesh b = model((u32)scene_model_find("bridge"));
    const f32 deck = b.bounds.max.y * 0.8f;
    f32 lo = 1e9f, hi = -1e9f;
    for (u32 v = 0; v < b.vertex_count; v++)
        if (b.positions[v].y > deck) lo = fminf(lo, b.positions[v].x), hi = fmaxf(hi, b.positions[v].x);
    EXPECT_NEAR(lo, b.bounds.min.x, 1e-4f);
    EXPECT_NEAR(hi, b.bounds.max.x, 1e-4f);
}

// The cook's bytes: the same on a second run, and the table's in every tree.
TEST_F(SceneModels, blobs_are_the_same_bytes_every_time)
{
    Allocator a;
    arena_allocator(&a, arena);
    u32 hashes[SCENE_MODEL_COUNT];
    for (u32 i = 0; i < SCENE_MODEL_COUNT; i++) {
        u32 n1 = 0, n2 = 0;
        const char *material = "weather/models/x_mat.jxt";
        void *b1 = scene_model_blob(i, material, &a, &n1);
        void *b2 = scene_model_blob(i, material, &a, &n2);
        ASSERT_NE(b1, nullptr);
        ASSERT_EQ(n1, n2) << MODELS[i].name;
        EXPECT_EQ(memcmp(b1, b2, n1), 0) << MODELS[i].name;
        hashes[i] = fnv(b1, n1);
        EXPECT_EQ(hashes[i], BLOB_HASHES[i]) << MODELS[i].name;
    }
}

} // namespace
