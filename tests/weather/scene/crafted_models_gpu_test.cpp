// Scene models rewritten as a hostile disk would (their content hash zeroed), through the game's
// own path: the real asset tick over a copy of the tree's cooked/ folder, the game's renderer
// and capacities on lavapipe, the scene's staged builds with the props and the town, and a
// second county built over the first. Each crafted model is refused with one ERROR; the town
// and the other props are built as they are beside honest content.
#include "asset/asset_fixture.h"
#include "asset/material/render_types_start.h"
#include "gpu/pipelines_wait.h"
#include "support/log_watch.h"
#include "weather/scene/scene_renderer.h"

#include "engine/gpu/gpu_vulkan.h"
#include "engine/input.h"
#include "engine/rendering/camera.h"
#include "engine/rendering/gizmos.h"
#include "engine/rendering/renderer_frame.h"
#include "engine/rendering/renderer_internal.h"
#include "engine/rendering/renderer_models.h"
#include "entrypoint/jx_engine.h"
#include "lib/thread_context.h"
#include "weather/present/qv_present.h"
#include "weather/qv_renderer_desc.h"
#include "weather/rules/qv_game.h"

#include <stdlib.h>
#include <string.h>
#include <array>
#include <string>
#include <vector>

namespace {

const bool g_start = (::testing::AddGlobalTestEnvironment(new RenderTypesStart), true);

JxEngineContext g_context;
JxEngineContext *context(void) { return &g_context; }

// A clock that never moves: every frame builds its full count of staged units.
u64 stopped_clock(void) { return 1; }

const char *const NAMES[QV_PRESENT_MODELS] = {"house_a",    "house_b",   "house_c",  "barn",     "bridge",   "mill",
                                              "boulder",    "office",    "house_blue", "house_red", "windmill", "stall",
                                              "fountain",   "lighthouse", "pier",     "boat",     "harbour_house"};

std::string model_path(u32 model)
{
    return std::string("cooked/weather/models/") + NAMES[model] + "/" + NAMES[model] + ".jxa";
}

void put_u32(std::string &b, u64 at, u32 v) { memcpy(&b[at], &v, 4); }
void put_i32(std::string &b, u64 at, i32 v) { memcpy(&b[at], &v, 4); }
i32 get_i32(const std::string &b, u64 at)
{
    i32 v;
    memcpy(&v, &b[at], 4);
    return v;
}

// Where a self-relative BlobPtr or StringBlob field at `at` points.
u64 target(const std::string &b, u64 at) { return at + (i64)get_i32(b, at); }

// How a model is rewritten: its first mesh's submesh list becomes `copies` copies of its first
// submesh, with the counts given (0 keeps them); a non-empty payload is appended once and
// every copy's indices point at it.
struct Craft {
    u32 copies;
    u32 vertices, indices;
    std::string index_payload;
    u32 joints; // appended zeroed, each a bone of the model's palette
    u32 trims;  // copy i's payload is cut i % trims bytes short (0: whole): the copies' payloads overlap
};

std::string pad64(std::string b)
{
    b.resize((b.size() + 63) / 64 * 64, '\0');
    return b;
}

std::string crafted(const std::string &cooked, const Craft &c)
{
    std::string b = pad64(cooked);
    const u64 meshes = offsetof(ModelBlobAsset, meshes);
    const u64 list = target(b, meshes) + offsetof(MeshBlobAsset, submeshes);
    const u64 first = target(b, list);
    u64 payload = 0;
    if (!c.index_payload.empty()) {
        payload = b.size();
        b = pad64(b + c.index_payload);
    }
    const u64 at = b.size();
    const u64 size = sizeof(SubMeshBlobAsset);
    b.resize(at + c.copies * size);
    const u64 relative[] = {offsetof(SubMeshBlobAsset, name), offsetof(SubMeshBlobAsset, material),
                            offsetof(SubMeshBlobAsset, compressed_indices),
                            offsetof(SubMeshBlobAsset, compressed_vertices)};
    for (u32 i = 0; i < c.copies; i++) {
        const u64 rec = at + i * size;
        memcpy(&b[rec], &b[first], size);
        for (u64 f : relative)
            if (get_i32(b, first + f)) put_i32(b, rec + f, (i32)(target(b, first + f) - (rec + f)));
        if (c.vertices) put_u32(b, rec + offsetof(SubMeshBlobAsset, vertex_count), c.vertices);
        if (c.indices) put_u32(b, rec + offsetof(SubMeshBlobAsset, index_count), c.indices);
        if (payload) {
            const u64 f = rec + offsetof(SubMeshBlobAsset, compressed_indices);
            put_i32(b, f, (i32)(payload - f));
            put_u32(b, f + offsetof(BlobPtr, size), (u32)c.index_payload.size() - (c.trims ? i % c.trims : 0));
        }
    }
    put_i32(b, list, (i32)(at - list));
    put_u32(b, list + offsetof(BlobPtr, size), (u32)(c.copies * size));
    if (c.joints) {
        b = pad64(b);
        const u64 joints = b.size(), field = offsetof(ModelBlobAsset, joints);
        b.resize(joints + (u64)c.joints * sizeof(JointBlobAsset));
        for (u32 i = 0; i < c.joints; i++) put_i32(b, joints + i * sizeof(JointBlobAsset) + offsetof(JointBlobAsset, parent_index), -1);
        put_i32(b, field, (i32)(joints - field));
        put_u32(b, field + offsetof(BlobPtr, size), (u32)(c.joints * sizeof(JointBlobAsset)));
        put_u32(b, field + offsetof(BlobPtr, type_size), (u32)sizeof(JointBlobAsset));
        put_u32(b, field + offsetof(BlobPtr, typehash), fnv1a32("JointBlobAsset"));
    }
    const u64 total = b.size();
    memcpy(&b[offsetof(BlobAssetHeader, asset_size)], &total, 8);
    put_u32(b, offsetof(BlobAssetHeader, content_hash), 0);
    return b;
}

// An index payload that codes `triangles` whole triangles (header byte, a code byte per
// triangle, the 16-byte table), what a claim of 65,535 vertices needs to agree with its payload:
// the first code opens a triangle of three new vertices and each after it adds one more.
std::string coded_triangles(u32 triangles)
{
    std::string p(1 + triangles + 16, '\0');
    p[1] = (char)0xF0;
    return p;
}

// ERROR lines but the leaked textures gpu_shutdown names: the scene has no teardown of its own
// (the game's process ends with it), so its textures are left to the device's shutdown; they are
// counted apart (leaks), and a crafted county may leave no more of them than the honest one.
size_t leaks(const LogWatch &log) { return log.count("gpu_shutdown: leaked"); }
size_t errors(const LogWatch &log) { return log.count("ERROR") - leaks(log); }

struct Built {
    u32 props[QV_PRESENT_MODELS];
    std::vector<std::array<f32, 3>> places[QV_PRESENT_MODELS]; // where each prop of a model stands
    u32 town_parts, town_instances;
    u32 models, submeshes;
    u64 checked_indices; // since the start, by the uploads' checks
    b32 done;
};

// Whether got has a prop of model at every place honest has one: the model's own placements
// are all made, whatever stands in beside them.
bool keeps_places(const Built &got, const Built &honest, u32 model)
{
    for (const std::array<f32, 3> &at : honest.places[model]) {
        bool found = false;
        for (const std::array<f32, 3> &g : got.places[model]) found = found || g == at;
        if (!found) return false;
    }
    return true;
}

u32 total(const Built &b)
{
    u32 n = 0;
    for (u32 m = 0; m < QV_PRESENT_MODELS; m++) n += b.props[m];
    return n;
}

class CraftedModels : public AssetFolderTest {
  protected:
    void SetUp() override
    {
        const char *cooked = getenv("JX_COOKED_DIR");
        ASSERT_NE(cooked, nullptr) << "JX_COOKED_DIR names the build's cooked folder";
        AssetFolderTest::SetUp();
        run_command("cp -r '" + std::string(cooked) + "' cooked");
        for (u32 m = 0; m < QV_PRESENT_MODELS; m++) honest_[m] = read_text_file(model_path(m));
    }

    // What the scene stands on after each of two counties: the first case file's, then the
    // second region's built over it (its meshes freed and made again).
    std::vector<Built> play()
    {
        std::vector<Built> out;
        AssetSystemCreateDesc ad{};
        ad.reserve_size = JX_MB(64);
        ad.lane_reserve_size = JX_MB(64);
        run_asset_lanes(1, &ad, [&](AssetLanes &l) {
            // The game's lanes have temp arenas of 512 MiB: the county's meshes are packed in them.
            ThreadContext *ctx = tctx_get();
            Arena *small[2] = {ctx->temp[0], ctx->temp[1]};
            for (Arena *&a : ctx->temp) a = arena_create(JX_MB(512), JX_KB(64), __FILE__, __LINE__);
            const u32 validation_at_start = vulkan_validation_errors();
            SceneRenderer started = scene_renderer_start(l.system, &g_context, context, "crafted models", 64, 48, true);
            RendererState *r = started.r;
            ASSERT_NE(r, nullptr);
            GpuRenderTarget output = started.output;

            static QvPresent p;
            static QvGame game;
            memset(&p, 0, sizeof p);
            memset(&game, 0, sizeof game);
            qv_present_set_clock(stopped_clock);
            qv_open_case_file(&game, 0);
            game.start_request = 1;
            // The scene has no teardown: what it allocates goes with its arena.
            Arena *arena = arena_create(JX_MB(256), JX_MB(1), __FILE__, __LINE__);
            Allocator heap;
            arena_allocator(&heap, arena);
            qv_present_init(&p, r, l.system, heap);
            Camera camera{};
            static JxInputState input;
            // The frames are drawn looking up from high above the county: the builds run as they
            // do in the game (the frame's drain, retired frees), while lavapipe draws next to
            // nothing.
            Camera away{};
            CameraDesc up{};
            up.position = vec3{0, 5000, 0};
            up.target = vec3{0, 6000, 1};
            camera_init(&away, &up);
            camera_update(&away, 64, 48);
            for (u32 county : {0u, 1u}) {
                p.town_county = county;
                Built b{};
                for (u32 frame = 0; frame < 400 && !b.done; frame++) {
                    gpu_begin_frame();
                    l.tick();
                    memset(&input, 0, sizeof input);
                    qv_present_camera_update(&p, &camera, &input, 0, 0.1f, 64, 48);
                    qv_tick(&game, 0.1f);
                    qv_present_update(&p, &camera, &game, 0.1f, 0.1f * (f32)frame);
                    RendererBeginFrameDesc f{};
                    f.camera = &away;
                    renderer_draw_frame(r, &f);
                    gpu_end_frame();
                    tctx_reset_temp_arenas();
                    b.done = p.ready && p.map_build_count && p.props_built_map == p.map_build_count &&
                             p.land_built_county == county && p.land_step == 0 && p.props_step == 0;
                }
                for (u32 i = 0; i < p.prop_count; i++) {
                    const QvHeroProp &prop = p.props[i];
                    b.props[prop.model]++;
                    b.places[prop.model].push_back({prop.position[0], prop.position[1], prop.position[2]});
                }
                for (const QvMapLayer &g : p.town.groups) {
                    b.town_parts += g.part_count;
                    for (u32 i = 0; i < g.part_count; i++)
                        b.town_instances += renderer_get_instance_record(r, g.instance[i]) != nullptr;
                }
                b.models = r->models->models.count;
                b.submeshes = r->models->submeshes.count;
                b.checked_indices = r->models->checked_indices;
                out.push_back(b);
            }
            wait_for_pipelines();
            EXPECT_EQ(vulkan_validation_errors(), validation_at_start) << "validation errors (see the log)";
            gizmos_destroy(p.gizmos);
            renderer_destroy(r);
            gpu_destroy_render_target(output);
            gpu_shutdown();
            arena_destroy(arena);
            for (u32 i = 0; i < 2; i++) {
                arena_destroy(ctx->temp[i]);
                ctx->temp[i] = small[i];
            }
        });
        qv_present_set_clock(nullptr);
        return out;
    }

    // What the honest content builds and logs, played once for the tests that compare with it.
    struct Honest {
        std::vector<Built> built;
        size_t errors, leaks;
        std::string log;
    };
    const Honest &honest_play()
    {
        static Honest once;
        if (once.built.empty()) {
            LogWatch log;
            once.built = play();
            once.errors = errors(log);
            once.leaks = leaks(log);
            once.log = log.text();
        }
        return once;
    }

    std::string honest_[QV_PRESENT_MODELS];
};

TEST_F(CraftedModels, each_is_refused_and_the_town_and_the_other_props_are_built)
{
    const Honest &played = honest_play();
    const std::vector<Built> &honest = played.built;
    ASSERT_EQ(honest.size(), 2u);
    EXPECT_EQ(played.errors, 0u) << played.log;
    for (const Built &b : honest) {
        ASSERT_TRUE(b.done);
        EXPECT_GT(b.town_parts, 0u);
        EXPECT_EQ(b.town_instances, b.town_parts);
        EXPECT_GT(b.props[QV_MODEL_HOUSE_A], 0u);
        EXPECT_GT(b.props[QV_MODEL_HOUSE_C], 0u);
    }

    // Each is refused once, at its upload: a model no placement of which could ever fit is not
    // made and given back at every county.
    struct Case {
        const char *what;
        std::vector<u32> models; // crafted alike
        Craft craft;
        const char *said;        // in each refusal
    } cases[] = {
        {"900 copies of its own submesh", {QV_MODEL_HOUSE_A}, {900, 0, 0, "", 0}, "submeshes (max_submeshes)"},
        {"4,021 copies of its own submesh", {QV_MODEL_HOUSE_A}, {4021, 0, 0, "", 0}, "submeshes (max_submeshes)"},
        {"150 submeshes of 65,535 vertices each, twice", {QV_MODEL_HOUSE_A, QV_MODEL_HOUSE_C},
         {150, 65535, 65535, coded_triangles(21845), 0}, "geometry vertex words"},
        {"an index past its vertices", {QV_MODEL_HOUSE_A}, {1, 3, 0, "", 0}, "past its 3 vertices"},
        {"200 copies, more than one placement may hold", {QV_MODEL_HOUSE_A}, {200, 0, 0, "", 0},
         "with one placement it would hold 200 submesh instances (max_submesh_instances) of the 122 one model may"},
        // 124 copies pass the eighth of the room the share once said but not the 6 percent one
        // model may hold: one placement is past it, whatever the others hold.
        {"124 copies, past what one model may hold", {QV_MODEL_HOUSE_A}, {124, 0, 0, "", 0},
         "with one placement it would hold 124 submesh instances (max_submesh_instances) of the 122 one model may"},
        {"1,024 bones, the whole palette", {QV_MODEL_HOUSE_A}, {1, 0, 0, "", 1024},
         "with one placement it would hold 1024 bone palette entries (max_bones)"},
        {"10,000 copies sharing one payload of 1,000,000 triangles", {QV_MODEL_HOUSE_A},
         {10000, 0, 3000000, coded_triangles(1000000), 0}, "do not fit max_submeshes"},
        // Each copy's payload is the one before cut a byte short, so each is another payload
        // claiming all 21,845 triangles: 40 of them claim 2.6 M indices of a file of 30 KB.
        {"40 copies claiming all of one payload, each cut shorter", {QV_MODEL_HOUSE_A},
         {40, 21847, 65535, coded_triangles(21845) + std::string(40, '\0'), 0, 40}, "its payloads overlap"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (u32 m : c.models) put_file(model_path(m), crafted(honest_[m], c.craft));
        LogWatch log;
        const std::vector<Built> got = play();
        for (u32 m : c.models) put_file(model_path(m), honest_[m]);
        ASSERT_EQ(got.size(), 2u);
        for (u32 m : c.models) {
            EXPECT_EQ(log.count("renderer: model '" + model_path(m) + "' refused: "), 1u) << log.text();
        }
        EXPECT_EQ(log.count(c.said), errors(log)) << log.text();
        EXPECT_EQ(errors(log), c.models.size()) << log.text();
        EXPECT_LE(leaks(log), played.leaks) << log.text();
        for (u32 k = 0; k < 2; k++) {
            SCOPED_TRACE(k ? "the second county" : "the first county");
            const Built &b = got[k];
            ASSERT_TRUE(b.done);
            // A refused file costs no more decoding than the honest one it stands for.
            EXPECT_LE(b.checked_indices, honest[k].checked_indices);
            EXPECT_EQ(b.town_parts, honest[k].town_parts);
            EXPECT_EQ(b.town_instances, b.town_parts);
            // The crafted models are not placed, and nothing of them stays: the renderer holds the
            // honest models' records and no more.
            EXPECT_EQ(b.models, honest[k].models - c.models.size());
            EXPECT_EQ(b.submeshes, honest[k].submeshes - c.models.size());
            for (u32 m = 0; m < QV_PRESENT_MODELS; m++) {
                bool is_crafted = false;
                for (u32 x : c.models) is_crafted = is_crafted || x == m;
                if (is_crafted) EXPECT_EQ(b.props[m], 0u) << NAMES[m];
                else EXPECT_GE(b.props[m], honest[k].props[m]) << NAMES[m];
            }
        }
    }
}

// Whatever crafted files hold, the other models are placed: each keeps a floor of its own.
// house_a and house_c are crafted past what any one model may get above its floor, and are
// refused once; house_blue fits its floor and the room above, and is placed until its share
// is spent. Every ERROR names a crafted file, and every honest model has all its props.
TEST_F(CraftedModels, files_inside_their_shares_leave_the_others_their_room)
{
    const std::vector<Built> &honest = honest_play().built;
    ASSERT_EQ(honest.size(), 2u);
    EXPECT_EQ(total(honest[0]), 88u);
    const u32 houses[] = {QV_MODEL_HOUSE_A, QV_MODEL_HOUSE_C, QV_MODEL_HOUSE_BLUE};
    put_file(model_path(QV_MODEL_HOUSE_A), crafted(honest_[QV_MODEL_HOUSE_A], {98, 65535, 65535, coded_triangles(21845), 0}));
    put_file(model_path(QV_MODEL_HOUSE_C), crafted(honest_[QV_MODEL_HOUSE_C], {98, 65535, 65535, coded_triangles(21845), 0}));
    put_file(model_path(QV_MODEL_HOUSE_BLUE),
             crafted(honest_[QV_MODEL_HOUSE_BLUE], {49, 65535, 65535, coded_triangles(21845), 0}));
    LogWatch log;
    const std::vector<Built> got = play();
    ASSERT_EQ(got.size(), 2u);
    size_t named = 0;
    for (u32 m : houses) named += log.count("model '" + model_path(m) + "'");
    EXPECT_EQ(named, errors(log)) << log.text();
    EXPECT_EQ(log.count("renderer: model '" + model_path(QV_MODEL_HOUSE_A) + "' refused: "), 1u) << log.text();
    EXPECT_EQ(log.count("renderer: model '" + model_path(QV_MODEL_HOUSE_C) + "' refused: "), 1u) << log.text();
    for (u32 k = 0; k < 2; k++) {
        SCOPED_TRACE(k ? "the second county" : "the first county");
        ASSERT_TRUE(got[k].done);
        EXPECT_EQ(got[k].town_instances, got[k].town_parts);
        for (u32 m = 0; m < QV_PRESENT_MODELS; m++) {
            if (m != QV_MODEL_HOUSE_A && m != QV_MODEL_HOUSE_C && m != QV_MODEL_HOUSE_BLUE) {
                EXPECT_EQ(got[k].props[m], honest[k].props[m]) << NAMES[m];
            }
        }
        EXPECT_EQ(got[k].props[QV_MODEL_HOUSE_A] + got[k].props[QV_MODEL_HOUSE_C], 0u);
    }
}

// A model refused only because another held the shared room is tried again, first, in the next
// build: house_c takes nearly all the vertex room above the floors and loses its placements
// (the third is past what one model may hold), so it gives the room back; the fountain,
// refused for it in the first county, is placed in the second, and house_c, uploaded after
// it, waits in its turn. Each refusal is logged whole.
TEST_F(CraftedModels, a_refusal_for_the_shared_room_is_tried_again_when_the_room_is_back)
{
    const std::vector<Built> &honest = honest_play().built;
    ASSERT_EQ(honest.size(), 2u);
    put_file(model_path(QV_MODEL_HOUSE_C),
             crafted(honest_[QV_MODEL_HOUSE_C], {49, 65535, 65535, coded_triangles(21845), 0}));
    put_file(model_path(QV_MODEL_FOUNTAIN),
             crafted(honest_[QV_MODEL_FOUNTAIN], {13, 65535, 65535, coded_triangles(21845), 0}));
    LogWatch log;
    const std::vector<Built> got = play();
    ASSERT_EQ(got.size(), 2u);
    ASSERT_TRUE(got[0].done && got[1].done);
    const std::string waits = "refused: the models from files would hold ";
    EXPECT_EQ(log.count("renderer: model '" + model_path(QV_MODEL_FOUNTAIN) + "' " + waits), 1u) << log.text();
    EXPECT_EQ(log.count("renderer: model '" + model_path(QV_MODEL_HOUSE_C) + "' " + waits), 1u) << log.text();
    EXPECT_EQ(log.count("renderer: an instance of model '" + model_path(QV_MODEL_HOUSE_C) +
                        "' is refused: it would hold 147 submesh instances"), 1u) << log.text();
    EXPECT_EQ(errors(log), 3u) << log.text();
    EXPECT_EQ(log.count(" percent of 268435456; the rest is kept for what the program builds); it is not drawn"), 2u)
        << log.text();
    EXPECT_EQ(got[0].props[QV_MODEL_FOUNTAIN], 0u);
    EXPECT_GT(got[1].props[QV_MODEL_FOUNTAIN], 0u);
    EXPECT_EQ(got[1].props[QV_MODEL_FOUNTAIN], honest[1].props[QV_MODEL_FOUNTAIN]);
    EXPECT_EQ(got[0].props[QV_MODEL_HOUSE_C] + got[1].props[QV_MODEL_HOUSE_C], 0u);
    for (u32 k = 0; k < 2; k++) {
        EXPECT_EQ(got[k].props[QV_MODEL_HOUSE_A], honest[k].props[QV_MODEL_HOUSE_A] + honest[k].props[QV_MODEL_HOUSE_C]);
        for (u32 m = 0; m < QV_PRESENT_MODELS; m++) {
            if (m != QV_MODEL_HOUSE_A && m != QV_MODEL_HOUSE_C && m != QV_MODEL_FOUNTAIN) {
                EXPECT_EQ(got[k].props[m], honest[k].props[m]) << NAMES[m] << " in county " << k;
            }
        }
    }
}

// A model that is never placed stands aside: every pick of it takes its stand-in, so the
// county has as many props as beside honest content. It is refused once, at its upload.
TEST_F(CraftedModels, a_model_that_is_never_placed_is_stood_in_for)
{
    const std::vector<Built> &honest = honest_play().built;
    ASSERT_EQ(honest.size(), 2u);
    struct Case {
        u32 model, stand_in;
    } cases[] = {
        {QV_MODEL_HOUSE_BLUE, QV_MODEL_HOUSE_A},
        {QV_MODEL_WINDMILL, QV_MODEL_MILL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(NAMES[c.model]);
        put_file(model_path(c.model), crafted(honest_[c.model], {200, 0, 0, "", 0}));
        LogWatch log;
        const std::vector<Built> got = play();
        put_file(model_path(c.model), honest_[c.model]);
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(errors(log), 1u) << log.text();
        EXPECT_EQ(log.count("renderer: model '" + model_path(c.model) + "' refused: "), 1u) << log.text();
        for (u32 k = 0; k < 2; k++) {
            SCOPED_TRACE(k ? "the second county" : "the first county");
            ASSERT_TRUE(got[k].done);
            EXPECT_EQ(got[k].props[c.model], 0u);
            EXPECT_EQ(got[k].props[c.stand_in], honest[k].props[c.stand_in] + honest[k].props[c.model]);
            EXPECT_EQ(total(got[k]), total(honest[k]));
        }
    }
}

// A house refused after its first placements is stood in for by house_a, and what the stand-in
// places is held to the share of the house it stands in for: the house gives its own
// placements back, so the stand-ins have its floor, and house_a's own placements stay inside
// house_a's, whatever the crafted houses took. Each crafted house is refused once a county, and
// the county has every prop.
TEST_F(CraftedModels, a_stand_in_is_held_to_the_share_of_the_house_it_stands_in_for)
{
    const std::vector<Built> &honest = honest_play().built;
    ASSERT_EQ(honest.size(), 2u);
    struct Case {
        const char *what;
        std::vector<u32> houses; // each 67 copies of its own submesh: its first placement passes its floor
        u32 stand_in;
    } cases[] = {
        {"house_blue", {QV_MODEL_HOUSE_BLUE}, QV_MODEL_HOUSE_A},
        {"house_blue, house_red and house_c", {QV_MODEL_HOUSE_BLUE, QV_MODEL_HOUSE_RED, QV_MODEL_HOUSE_C},
         QV_MODEL_HOUSE_A},
        {"windmill", {QV_MODEL_WINDMILL}, QV_MODEL_MILL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (u32 m : c.houses) put_file(model_path(m), crafted(honest_[m], {67, 0, 0, "", 0}));
        LogWatch log;
        const std::vector<Built> got = play();
        for (u32 m : c.houses) put_file(model_path(m), honest_[m]);
        ASSERT_EQ(got.size(), 2u);
        size_t named = 0;
        for (u32 m : c.houses) {
            const std::string own = "renderer: an instance of model '" + model_path(m) + "' is refused: ";
            EXPECT_EQ(log.count(own), 2u) << log.text();
            named += log.count(own);
        }
        EXPECT_EQ(errors(log), named) << log.text();
        for (u32 k = 0; k < 2; k++) {
            SCOPED_TRACE(k ? "the coast county" : "the first county");
            ASSERT_TRUE(got[k].done);
            EXPECT_EQ(total(got[k]), total(honest[k]));
            u32 stood_in = honest[k].props[c.stand_in];
            for (u32 m : c.houses) {
                EXPECT_EQ(got[k].props[m], 0u) << NAMES[m];
                stood_in += honest[k].props[m];
            }
            EXPECT_EQ(got[k].props[c.stand_in], stood_in);
            EXPECT_EQ(got[k].town_instances, got[k].town_parts);
        }
    }
}

// A house whose upload is refused has no share to hold what stands in for it: house_a's
// stand-ins for it take only the room above the floors, never house_a's own floor, so house_a
// keeps every place of its own whatever the crafted files take, and a refused stand-in stops
// only the stand-ins for that house. The houses are past what one placement may hold; the
// fountain's one placement takes 92 of the 104 submesh instances above the floors, after the
// stand-ins for two houses or before those for one.
TEST_F(CraftedModels, a_stand_in_for_a_house_with_no_upload_leaves_house_a_its_floor)
{
    const std::vector<Built> &honest = honest_play().built;
    ASSERT_EQ(honest.size(), 2u);
    const std::string house_a = model_path(QV_MODEL_HOUSE_A), fountain = model_path(QV_MODEL_FOUNTAIN);
    struct Case {
        const char *what;
        std::vector<u32> houses;  // refused at their upload
        b32 fountain_placed;      // else every stand-in is
        u32 stand_ins_refused;    // a county
    } cases[] = {
        {"house_blue and house_red", {QV_MODEL_HOUSE_BLUE, QV_MODEL_HOUSE_RED}, 0, 0},
        {"house_blue", {QV_MODEL_HOUSE_BLUE}, 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (u32 m : c.houses) put_file(model_path(m), crafted(honest_[m], {200, 0, 0, "", 0}));
        put_file(fountain, crafted(honest_[QV_MODEL_FOUNTAIN], {122, 0, 0, "", 0}));
        LogWatch log;
        const std::vector<Built> got = play();
        for (u32 m : c.houses) put_file(model_path(m), honest_[m]);
        put_file(fountain, honest_[QV_MODEL_FOUNTAIN]);
        ASSERT_EQ(got.size(), 2u);
        for (u32 m : c.houses) {
            EXPECT_EQ(log.count("renderer: model '" + model_path(m) + "' refused: "), 1u) << log.text();
        }
        EXPECT_EQ(log.count("renderer: an instance of model '" + house_a + "' is refused: "), 0u) << log.text();
        const size_t fountain_refused = log.count("renderer: an instance of model '" + fountain + "' is refused: ");
        EXPECT_EQ(fountain_refused, c.fountain_placed ? 0u : 2u) << log.text();
        const size_t stand_ins_refused = log.count("renderer: an instance of model '" + house_a +
                                                   "' standing in for a model with no record is refused");
        EXPECT_EQ(stand_ins_refused, 2u * c.stand_ins_refused) << log.text();
        EXPECT_EQ(errors(log), c.houses.size() + fountain_refused + stand_ins_refused) << log.text();
        for (u32 k = 0; k < 2; k++) {
            SCOPED_TRACE(k ? "the coast county" : "the first county");
            ASSERT_TRUE(got[k].done);
            EXPECT_EQ(got[k].town_instances, got[k].town_parts);
            u32 stood_in = honest[k].props[QV_MODEL_HOUSE_A];
            for (u32 m : c.houses) {
                EXPECT_EQ(got[k].props[m], 0u) << NAMES[m];
                stood_in += honest[k].props[m];
            }
            for (u32 m = 0; m < QV_PRESENT_MODELS; m++) {
                bool is_crafted = m == QV_MODEL_FOUNTAIN;
                for (u32 x : c.houses) is_crafted = is_crafted || x == m;
                if (!is_crafted) {
                    EXPECT_TRUE(keeps_places(got[k], honest[k], m)) << NAMES[m];
                }
            }
            EXPECT_EQ(got[k].props[QV_MODEL_FOUNTAIN], c.fountain_placed ? honest[k].props[QV_MODEL_FOUNTAIN] : 0u);
            if (c.fountain_placed) {
                EXPECT_LT(got[k].props[QV_MODEL_HOUSE_A], stood_in);
            } else {
                EXPECT_EQ(got[k].props[QV_MODEL_HOUSE_A], stood_in);
            }
        }
    }
}

// Submeshes that share one index payload have it decoded once by the upload's checks, not once
// each: the work is the file's bytes, not its claims.
TEST_F(CraftedModels, a_shared_index_payload_is_checked_once)
{
    const std::vector<Built> &honest = honest_play().built;
    ASSERT_EQ(honest.size(), 2u);
    // 20 submeshes of 2,002 vertices, each claiming the same 2,000 triangles.
    put_file(model_path(QV_MODEL_HOUSE_A), crafted(honest_[QV_MODEL_HOUSE_A], {20, 2002, 6000, coded_triangles(2000), 0}));
    const std::vector<Built> got = play();
    ASSERT_EQ(got.size(), 2u);
    for (u32 k = 0; k < 2; k++) {
        ASSERT_TRUE(got[k].done);
        // At most one upload a county, each decoding the payload once.
        EXPECT_LE(got[k].checked_indices, honest[k].checked_indices + (k + 1) * 6000u);
        EXPECT_GT(got[k].checked_indices, honest[k].checked_indices);
    }
}

} // namespace

