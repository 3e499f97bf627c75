// The county's lit materials from the tree's cooked/ folder on the game's own renderer, under
// the light and shadow settings the scene sets, drawn small on lavapipe: a house casts the sun's
// shadow on each kind of ground, and the water box over a flooded map reads as water, lies
// within its body and never spreads over the fields.
#include "cooked_folder.h"
#include "gpu/pipelines_wait.h"
#include "gpu/texture_readback.h"
#include "render/render_host_fake.h"
#include "support/lanes.h"
#include "support/unit_cube.h"
#include "weather/scene/scene_renderer.h"

#include "engine/gpu/gpu_vulkan.h"
#include "engine/rendering/camera.h"
#include "engine/rendering/material.h"
#include "engine/rendering/renderer_frame.h"
#include "engine/rendering/renderer_internal.h"
#include "engine/rendering/renderer_models.h"
#include "engine/rendering/render_effects.h"
#include "entrypoint/jx_engine.h"
#include "weather/present/qv_present.h"
#include "weather/qv_renderer_desc.h"

#include <math.h>
#include <string.h>
#include <vector>

namespace {

constexpr u32 W = 160, H = 120;

struct Start : ::testing::Environment {
    void SetUp() override
    {
        os_init();
        jx_register_engine_types();
        type_table_register(jx_render_types, jx_render_type_count);
        type_table_finalize();
    }
};
const bool g_start = (::testing::AddGlobalTestEnvironment(new Start), true);

JxEngineContext g_context;
JxEngineContext *context(void) { return &g_context; }

struct Rgb {
    double r = 0, g = 0, b = 0;
    double luma() const { return 0.2126 * r + 0.7152 * g + 0.0722 * b; }
};

// One drawn picture, RGBA8 rows top to bottom.
struct Picture {
    std::vector<u8> px;
    Rgb at(int x, int y) const
    {
        const u8 *p = &px[4 * ((size_t)y * W + x)];
        return Rgb{(double)p[0], (double)p[1], (double)p[2]};
    }
    // The mean of a square of side 2 r + 1 around (x, y).
    Rgb around(int x, int y, int r = 2) const
    {
        Rgb m;
        int n = 0;
        for (int j = y - r; j <= y + r; j++)
            for (int i = x - r; i <= x + r; i++) {
                const Rgb c = at(i, j);
                m.r += c.r, m.g += c.g, m.b += c.b, n++;
            }
        m.r /= n, m.g /= n, m.b /= n;
        return m;
    }
};

double distance(Rgb a, Rgb b) { return fabs(a.r - b.r) + fabs(a.g - b.g) + fabs(a.b - b.b); }

// Pixel of a world point under the camera; false behind it.
bool pixel_of(const Camera &c, v3 p, double *x, double *y)
{
    const f32 *m = c.view_proj.m;
    const double cx = m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12];
    const double cy = m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13];
    const double cw = m[3] * p.x + m[7] * p.y + m[11] * p.z + m[15];
    if (cw <= 1e-6) return false;
    *x = (cx / cw * 0.5 + 0.5) * W;
    *y = (0.5 - cy / cw * 0.5) * H;
    return true;
}

// The game's renderer into a small target with the cooked scene materials, under the scene's
// own light and shadow settings.
class CountyShading : public CookedFolderTest {
  protected:
    struct Scene {
        AssetSystem *assets;
        std::function<void()> tick;
        RendererState *r;
        GpuRenderTarget output;
        MaterialHandle ground, water, land, paint;
        u64 cube;
        GpuTexture ground_tex, info_tex;
        Camera camera;
        std::vector<u64> instances;

        u64 place(MaterialHandle m, v3 at, v3 half, b32 casts)
        {
            SubMeshInstanceDesc d{};
            d.submesh = cube;
            d.material = m;
            d.transform = LocalTransform{at, quat{0, 0, 0, 1}, half};
            d.casts_shadow = casts;
            const u64 h = renderer_instantiate_submesh(r, &d, nullptr);
            instances.push_back(h);
            return h;
        }
        void clear()
        {
            for (u64 h : instances) renderer_destroy_instance(r, h);
            instances.clear();
        }
        void look(v3 from, v3 to)
        {
            CameraDesc cd{};
            cd.position = from;
            cd.target = to;
            cd.fov = 40.0f;
            camera_init(&camera, &cd);
            camera_update(&camera, W, H);
        }
        Picture draw(u32 frames = 3)
        {
            wait_for_pipelines();
            RendererBeginFrameDesc f{};
            f.camera = &camera;
            f.clear_color[0] = 0.6f, f.clear_color[1] = 0.7f, f.clear_color[2] = 0.8f, f.clear_color[3] = 1.0f;
            for (u32 i = 0; i < frames; i++) {
                f.time = 1.0f + (f32)i / 60.0f;
                gpu_begin_frame();
                renderer_draw_frame(r, &f);
                gpu_end_frame();
            }
            return Picture{read_texture(gpu_get_render_target_color(output, 0))};
        }
        void vec4_param(MaterialHandle m, const char *name, f32 x, f32 y, f32 z, f32 w)
        {
            const vec4 v{x, y, z, w};
            material_set_vec4(r, m, name, &v);
        }
    };

    // Loads the materials, sets the scene's lights with the sun travelling along sun_direction
    // and runs the script; afterwards the validation layer must have stayed quiet.
    void run(v3 sun_direction, const std::function<void(Scene &)> &script)
    {
        AssetSystemCreateDesc ad{};
        ad.reserve_size = JX_MB(64);
        ad.lane_reserve_size = JX_MB(64);
        run_asset_lanes(1, &ad, [&](AssetLanes &l) {
            const u32 errors = vulkan_validation_errors();
            Scene s{};
            s.assets = l.system;
            s.tick = l.tick;
            SceneRenderer started = scene_renderer_start(l.system, &g_context, context, "county shading", W, H, false);
            s.r = started.r;
            ASSERT_NE(s.r, nullptr);
            s.output = started.output;
            load(s);
            s.cube = upload_unit_cube(s.r);

            static QvPresent present;
            memset(&present, 0, sizeof present);
            present.renderer = s.r;
            qv_sky_mood_preset(&present.mood, 0);
            const f32 len = sqrtf(sun_direction.x * sun_direction.x + sun_direction.y * sun_direction.y +
                                  sun_direction.z * sun_direction.z);
            present.mood.sun_direction[0] = sun_direction.x / len;
            present.mood.sun_direction[1] = sun_direction.y / len;
            present.mood.sun_direction[2] = sun_direction.z / len;
            qv_present_set_lights(&present);

            if (!HasFatalFailure()) script(s);
            s.clear();
            wait_for_pipelines();
            renderer_destroy(s.r);
            gpu_destroy_texture(s.ground_tex);
            gpu_destroy_texture(s.info_tex);
            gpu_destroy_render_target(s.output);
            gpu_shutdown();
            EXPECT_EQ(vulkan_validation_errors(), errors) << "the validation layer reported errors";
        });
    }

  private:
    static void load(Scene &s)
    {
        const char *paths[4] = {"weather/materials/qv_ground_mat.jxt", "weather/materials/qv_water_mat.jxt",
                                "weather/materials/qv_land_mat.jxt", "weather/materials/qv_paint_mat.jxt"};
        MaterialHandle *slots[4] = {&s.ground, &s.water, &s.land, &s.paint};
        AssetHandle handles[4];
        for (u32 i = 0; i < 4; i++) {
            AssetLoadDesc ld{paths[i], nullptr, "MaterialBlobAsset", nullptr, 0};
            handles[i] = asset_load(s.assets, &ld);
        }
        for (u32 spins = 0; spins < 400; spins++) {
            bool all = true;
            for (AssetHandle h : handles) all = all && asset_get_state(s.assets, h) >= ASSET_STATE_READY;
            if (all) break;
            s.tick();
        }
        for (u32 i = 0; i < 4; i++) {
            ASSERT_EQ(asset_get_state(s.assets, handles[i]), (u32)ASSET_STATE_READY) << paths[i];
            *slots[i] = renderer_create_material_from_asset(s.r, s.assets,
                                                            (MaterialBlobAsset *)asset_get_data(s.assets, handles[i]));
            ASSERT_NE(*slots[i], 0u) << paths[i];
        }
        // The map's two data textures: plain meadow cells, neither wet nor dry; no fire, no water.
        u8 ground[20 * 12 * 4], info[20 * 12 * 4];
        for (u32 i = 0; i < 20 * 12; i++) {
            ground[4 * i] = 120, ground[4 * i + 1] = 160, ground[4 * i + 2] = 86, ground[4 * i + 3] = 64;
            info[4 * i] = info[4 * i + 1] = info[4 * i + 2] = info[4 * i + 3] = 0;
        }
        GpuTextureDesc td{};
        td.width = 20, td.height = 12;
        td.data = ground, td.data_size = sizeof ground;
        td.data_type = GPU_TEXTURE_DATA_RGBA8;
        s.ground_tex = gpu_make_texture(&td);
        td.data = info;
        td.data_type = GPU_TEXTURE_DATA_RGBA8_LINEAR;
        s.info_tex = gpu_make_texture(&td);
        material_set_texture(s.r, s.ground, "qv_ground_tex", s.ground_tex);
        material_set_texture(s.r, s.ground, "qv_info_tex", s.info_tex);
        s.vec4_param(s.ground, "qv_grid", 20, 12, 8, -4);
        s.vec4_param(s.ground, "qv_water", -2, 0, -2, 0);
        const vec4 none{0, 0, 1, 0};
        for (u32 i = 0; i < 8; i++) {
            material_set_vec4_array(s.r, s.ground, "qv_suns", i, &none);
            material_set_vec4_array(s.r, s.ground, "qv_clouds", i, &none);
            material_set_vec4_array(s.r, s.land, "qv_clouds", i, &none);
        }
        // The countryside in one meadow green wherever its attributes point.
        for (const char *name : {"qv_meadow", "qv_meadow_dry", "qv_forest", "qv_rock", "qv_sand"})
            s.vec4_param(s.land, name, 0.2f, 0.35f, 0.12f, name[3] == 's' ? -100.0f : 0.0f);
        s.vec4_param(s.land, "qv_snow", 0.9f, 0.9f, 0.9f, 1000.0f);
        for (u32 i = 0; i < 4; i++) {
            const vec4 crop{0.2f, 0.35f, 0.12f, 1};
            material_set_vec4_array(s.r, s.land, "qv_crops", i, &crop);
        }
        s.vec4_param(s.land, "qv_field", 8, 8, 2, 0);
        material_set_texture(s.r, s.water, "qv_info_tex", s.info_tex);
        s.vec4_param(s.water, "qv_grid", 20, 12, 8, -4);
        s.vec4_param(s.water, "qv_tint", 0.5f, 0, 0, 0);
        s.vec4_param(s.water, "qv_bridge", 0, 0, 1, 0);
        const ColorF32 grey{0.55f, 0.6f, 0.5f, 1};
        material_set_color4(s.r, s.paint, "color", &grey);
    }
};

// A house (6 units tall) on flat ground inside the map, the sun 21 degrees up in the east: its
// shadow reaches some 15 units west. Each receiver is drawn with the renderer's shadows on and
// off; the ground west of the house darkens toward the shadow colour, the ground as far east
// keeps its light, and with shadows off neither changes.
TEST_F(CountyShading, a_house_shadows_the_ground_away_from_a_low_sun)
{
    run(v3{-0.93f, -0.36f, 0.0f}, [&](Scene &s) {
        s.look(v3{80, 55, 100}, v3{80, 0, 48});
        const struct {
            const char *name;
            MaterialHandle ground;
        } receivers[] = {
            {"the map's ground blocks", s.ground},
            {"the countryside", s.land},
            {"a painted layer", s.paint},
        };
        // Beside the house on its shadowed and its sunlit side, the same distance off.
        double sx, sy, lx, ly;
        ASSERT_TRUE(pixel_of(s.camera, v3{69, 0, 48}, &sx, &sy));
        ASSERT_TRUE(pixel_of(s.camera, v3{91, 0, 48}, &lx, &ly));
        ASSERT_TRUE(sx > 3 && sx < W - 3 && sy > 3 && sy < H - 3 && lx > 3 && lx < W - 3 && ly > 3 && ly < H - 3);
        for (const auto &c : receivers) {
            SCOPED_TRACE(c.name);
            s.clear();
            s.place(c.ground, v3{80, -1, 48}, v3{80, 1, 48}, 1);  // top at 0
            s.place(s.paint, v3{80, 3, 48}, v3{3, 3, 3}, 1);      // the house
            renderer_set_shadows_enabled(s.r, 1);
            const Picture on = s.draw();
            renderer_set_shadows_enabled(s.r, 0);
            const Picture off = s.draw();
            const Rgb shade_on = on.around((int)sx, (int)sy), shade_off = off.around((int)sx, (int)sy);
            const Rgb lit_on = on.around((int)lx, (int)ly), lit_off = off.around((int)lx, (int)ly);
            ASSERT_GT(shade_off.luma(), 20.0) << "the ground is drawn and lit";
            EXPECT_GT(shade_off.luma(), 0.9 * lit_off.luma()) << "no shadow with shadows off";
            EXPECT_LT(shade_on.luma(), 0.85 * shade_off.luma()) << "the shadow darkens the ground";
            EXPECT_LT(shade_on.luma(), 0.85 * lit_on.luma()) << "darker than the sunlit side";
            EXPECT_LT(distance(lit_on, lit_off), 12.0) << "the sunlit side keeps its light";
            // The shadow colour (0.16, 0.19, 0.27) takes less blue than red out of the sun.
            EXPECT_GT(shade_on.b / shade_off.b, shade_on.r / shade_off.r + 0.02) << "tinted by the shadow colour";
        }
        renderer_set_shadows_enabled(s.r, 1);
    });
}

// The map at rest (water level -1, no flood) and flooded (level 0.82, flood 0.65, gauge 126):
// low map blocks, a raised block standing out of the water, and the countryside around the
// map lying lower than the flood. The water body is the game's box, 48 units past the map on
// every side.
TEST_F(CountyShading, a_flooded_map_reads_as_water_inside_its_body_and_not_over_the_fields)
{
    run(v3{-0.25f, -0.85f, -0.47f}, [&](Scene &s) {
        s.look(v3{80, 150, 200}, v3{80, 0, 48});
        s.place(s.ground, v3{80, -0.5f, 48}, v3{80, 0.7f, 48}, 1);        // map blocks, top 0.2
        s.place(s.ground, v3{130, 0, 30}, v3{12, 1.5f, 10}, 1);          // a raised block, top 1.5
        s.place(s.land, v3{80, -1.0f, 48}, v3{160, 1.0f, 130}, 1);       // the fields, top 0
        const u64 box = s.place(s.water, v3{80, 0, 48}, v3{1, 1, 1}, 0);
        auto water = [&](f32 level, f32 flood) {
            const LocalTransform t{v3{80, (level - 2.6f) / 2, 48}, quat{0, 0, 0, 1}, v3{128, (level + 2.6f) / 2, 96}};
            renderer_set_instance_transform(s.r, box, &t);
            s.vec4_param(s.water, "qv_flow", 0, 1, 1 + 2.2f * fminf(fmaxf((126 - 40) * 0.0125f, 0), 1), flood);
            s.vec4_param(s.ground, "qv_water", level, flood, level, 0);
            return s.draw();
        };
        const Picture dry = water(-1.0f, 0);
        const Picture flooded = water(0.82f, 0.65f);

        // The low map between the raised block and the map's west edge: water now, bluer than
        // the dry meadow, the sky mirrored in it, and no white spots of foam over it.
        double x0, y0, x1, y1;
        ASSERT_TRUE(pixel_of(s.camera, v3{20, 0.82f, 70}, &x0, &y0));
        ASSERT_TRUE(pixel_of(s.camera, v3{90, 0.82f, 80}, &x1, &y1));
        Rgb mean, before;
        unsigned n = 0, foam = 0;
        for (int y = (int)fmin(y0, y1); y <= (int)fmax(y0, y1); y++)
            for (int x = (int)fmin(x0, x1); x <= (int)fmax(x0, x1); x++) {
                const Rgb c = flooded.at(x, y), d = dry.at(x, y);
                mean.r += c.r, mean.g += c.g, mean.b += c.b;
                before.r += d.r, before.g += d.g, before.b += d.b;
                n++;
            }
        ASSERT_GT(n, 50u);
        mean.r /= n, mean.g /= n, mean.b /= n, before.r /= n, before.g /= n, before.b /= n;
        for (int y = (int)fmin(y0, y1); y <= (int)fmax(y0, y1); y++)
            for (int x = (int)fmin(x0, x1); x <= (int)fmax(x0, x1); x++) foam += flooded.at(x, y).luma() > mean.luma() + 45;
        EXPECT_GT(distance(mean, before), 40.0) << "the flood shows over the low map";
        EXPECT_GT(mean.b - mean.r, 20.0) << "blue water, not a grey or brown slab";
        EXPECT_GT(mean.b - mean.r, before.b - before.r + 20.0);
        EXPECT_LT(foam, n / 100 + 1) << "white speckles over the flood";

        // Every pixel the flood changed lies inside the projected bounds of the water body, and
        // none lies over the fields more than the map's rim (6 units) past the map.
        double lo_x = W, lo_y = H, hi_x = 0, hi_y = 0;
        for (int c = 0; c < 8; c++) {
            double px, py;
            const v3 corner{c & 1 ? 208.0f : -48.0f, c & 2 ? 0.82f : -2.6f, c & 4 ? 144.0f : -48.0f};
            ASSERT_TRUE(pixel_of(s.camera, corner, &px, &py));
            lo_x = fmin(lo_x, px), lo_y = fmin(lo_y, py), hi_x = fmax(hi_x, px), hi_y = fmax(hi_y, py);
        }
        unsigned outside_body = 0, over_fields = 0, changed = 0;
        for (int y = 0; y < (int)H; y++)
            for (int x = 0; x < (int)W; x++) {
                if (distance(flooded.at(x, y), dry.at(x, y)) < 30) continue;
                changed++;
                if (x < lo_x - 1 || x > hi_x + 1 || y < lo_y - 1 || y > hi_y + 1) outside_body++;
                // Back onto the water's plane: how far past the map the pixel lies.
                const f32 *m = s.camera.inv_view_proj.m;
                const double nx = (x + 0.5) / W * 2 - 1, ny = 1 - (y + 0.5) / H * 2;
                double ray[2][3];
                for (int k = 0; k < 2; k++) {
                    const double z = k ? 0.5 : 1.0, w = m[3] * nx + m[7] * ny + m[11] * z + m[15];
                    for (int a = 0; a < 3; a++) ray[k][a] = (m[a] * nx + m[4 + a] * ny + m[8 + a] * z + m[12 + a]) / w;
                }
                const double t = (0.82 - ray[0][1]) / (ray[1][1] - ray[0][1]);
                const double wx = ray[0][0] + t * (ray[1][0] - ray[0][0]), wz = ray[0][2] + t * (ray[1][2] - ray[0][2]);
                const double out = fmax(fmax(-wx, wx - 160), fmax(-wz, wz - 96));
                over_fields += out > 8.0;
            }
        EXPECT_GT(changed, 1000u);
        EXPECT_EQ(outside_body, 0u);
        EXPECT_EQ(over_fields, 0u) << "the flood spreads over the fields past the map's rim";
    });
}

} // namespace
