// screen_space_fixture.h: whole G-buffer renderers with the normals pre-pass drawing a box on a
// floor under one sun, for the effects that read the pre-pass (reflections, occlusion): the
// pixel a world point lands on and PNGs of what was read back.
#pragma once

#include "engine/rendering/material.h"
#include "engine/rendering/renderer_models.h"
#include "engine/rendering/renderer_submesh.h"
#include "fx/fx_frame_fixture.h"
#include "support/png_file.h"
#include "support/unit_cube.h"

#include <math.h>

constexpr u32 k_ss_size = 64;

class ScreenSpaceTest : public FxFrameTest {
  protected:
    struct ivec2_t {
        i32 x, y;
    };
    // A renderer in the G-buffer mode with the structure pre-pass.
    static RendererInitDesc prepass_desc()
    {
        RendererInitDesc d{};
        d.gbuffer_enabled = 1;
        d.depth_prepass = 1;
        d.prepass_normals = 1;
        return d;
    }
    MaterialHandle material(RendererState *r, ColorF32 color, f32 smoothness, f32 metallic, f32 emission)
    {
        const MaterialHandle h = renderer_create_material_instance(r, r->output->builtin_materials[0]);
        material_set_color4(r, h, "color", &color);
        material_set_float(r, h, "smoothness", smoothness);
        material_set_float(r, h, "metallic", metallic);
        if (emission > 0.0f) {
            material_set_color4(r, h, "emission_color", &color);
            material_set_float(r, h, "emission_intensity", emission);
        }
        return h;
    }
    void place(RendererState *r, u64 cube, MaterialHandle m, v3 at, v3 half_extent)
    {
        SubMeshInstanceDesc in{};
        in.submesh = cube;
        in.material = m;
        in.transform = LocalTransform{at, {0, 0, 0, 1}, half_extent};
        renderer_instantiate_submesh(r, &in, nullptr);
    }
    // A 2 m box standing on a grey floor (top at y = 0), seen from the front and above.
    RendererState *scene(RendererInitDesc d, ColorF32 box, f32 box_emission, f32 floor_smoothness, f32 floor_metallic)
    {
        OutputShape shape;
        shape.width = shape.height = size_;
        RendererState *r = build(d, shape);
        const u64 cube = upload_unit_cube(r);
        place(r, cube, material(r, ColorF32{0.5f, 0.5f, 0.5f, 1}, floor_smoothness, floor_metallic, 0.0f), {0, -0.5f, 0},
              {15, 0.5f, 15});
        place(r, cube, material(r, box, 0.0f, 0.0f, box_emission), {0, 1, 0}, {1, 1, 1});
        RendererDirectionalLight sun{};
        sun.direction = v3{-0.3f, -0.8f, -0.4f};
        sun.color = v4{1, 1, 1, 1};
        sun.intensity = 1.5f * exp2f(15.0f) / 0.8333333f;
        renderer_set_directional_lights(r, &sun, 1);
        CameraDesc cd{};
        cd.position = v3{0, 2, 7};
        cd.target = v3{0, 0.3f, 0};
        camera_init(&camera, &cd);
        camera_update(&camera, size_, size_);
        wait_pipelines();
        return r;
    }
    // The pixel a world point lands on.
    ivec2_t pixel(v3 world) const
    {
        v2 s{};
        camera_world_to_screen(camera.view_proj, world, (f32)size_, (f32)size_, &s);
        return ivec2_t{(i32)s.x, (i32)s.y};
    }
    std::vector<u8> output(RendererState *r) { return read_texture(gpu_get_render_target_color(r->output_target, 0)); }
    u32 size_ = k_ss_size;  // the output's width and height
    static void save(const std::vector<u8> &rgba, u32 w, u32 h, const char *name)
    {
        if (rgba.size() == (size_t)w * h * 4) png_write(test_output_dir() + "/" + name, (int)w, (int)h, 4, rgba.data());
    }
};
