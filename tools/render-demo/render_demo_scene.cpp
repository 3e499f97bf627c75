// The demo's scenes, built from procedural meshes and materials made from the standard shader.
#include "render_demo.h"

#include "engine/rendering/material.h"
#include "engine/rendering/renderer_models.h"
#include "engine/rendering/renderer_submesh.h"
#include "support/translucent_material.h"

#include <math.h>
#include <string.h>

// A slate blue-grey evening sky.
const f32 k_demo_clear[4] = {0.32f, 0.40f, 0.52f, 1.0f};

namespace {

struct MeshBuffer {
    v3 pos[64];
    v3 normal[64];
    v4 tangent[64];
    v2 uv[64];
    u16 index[96];
    u32 vertex_count, index_count;
};

// One quad of corner c with edges u and v, facing u x v.
void add_quad(MeshBuffer *m, v3 c, v3 u, v3 v)
{
    const v3 n = v3{u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x};
    const f32 len = sqrtf(n.x * n.x + n.y * n.y + n.z * n.z);
    const f32 ul = sqrtf(u.x * u.x + u.y * u.y + u.z * u.z);
    const u16 b = (u16)m->vertex_count;
    const v3 corners[4] = {c, v3{c.x + u.x, c.y + u.y, c.z + u.z}, v3{c.x + u.x + v.x, c.y + u.y + v.y, c.z + u.z + v.z},
                           v3{c.x + v.x, c.y + v.y, c.z + v.z}};
    const v2 uvs[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (u32 i = 0; i < 4; i++) {
        m->pos[m->vertex_count] = corners[i];
        m->normal[m->vertex_count] = v3{n.x / len, n.y / len, n.z / len};
        m->tangent[m->vertex_count] = v4{u.x / ul, u.y / ul, u.z / ul, 1.0f};
        m->uv[m->vertex_count] = uvs[i];
        m->vertex_count++;
    }
    // Counter-clockwise seen from the side the normal points to.
    const u16 tri[6] = {b, (u16)(b + 1), (u16)(b + 2), b, (u16)(b + 2), (u16)(b + 3)};
    memcpy(m->index + m->index_count, tri, sizeof tri);
    m->index_count += 6;
}

u64 upload(RendererState *r, const MeshBuffer &m)
{
    SubMeshDesc d{};
    d.vertex_count = m.vertex_count;
    d.index_count = m.index_count;
    d.index_format = GPU_INDEX_FORMAT_U16;
    d.indices = m.index;
    d.positions = m.pos;
    d.normals = m.normal;
    d.tangents = m.tangent;
    d.uvs = m.uv;
    return renderer_upload_submesh(r, &d);
}

// A unit cube centred on the origin.
u64 cube(RendererState *r)
{
    MeshBuffer m{};
    const f32 h = 0.5f;
    add_quad(&m, {-h, -h, h}, {1, 0, 0}, {0, 1, 0});    // +z
    add_quad(&m, {h, -h, -h}, {-1, 0, 0}, {0, 1, 0});   // -z
    add_quad(&m, {h, -h, h}, {0, 0, -1}, {0, 1, 0});    // +x
    add_quad(&m, {-h, -h, -h}, {0, 0, 1}, {0, 1, 0});   // -x
    add_quad(&m, {-h, h, h}, {1, 0, 0}, {0, 0, -1});    // +y
    add_quad(&m, {-h, -h, -h}, {1, 0, 0}, {0, 0, 1});   // -y
    return upload(r, m);
}

// A unit square in the x-y plane facing +z, centred on the origin.
u64 square(RendererState *r)
{
    MeshBuffer m{};
    add_quad(&m, {-0.5f, -0.5f, 0}, {1, 0, 0}, {0, 1, 0});
    return upload(r, m);
}

MaterialHandle colored(RendererState *r, MaterialHandle from, f32 red, f32 green, f32 blue, f32 alpha)
{
    MaterialHandle h = renderer_create_material_instance(r, from);
    const ColorF32 c{red, green, blue, alpha};
    material_set_color4(r, h, "color", &c);
    return h;
}

u64 place(RendererState *r, u64 submesh, MaterialHandle m, v3 at, quat rotation, v3 scale)
{
    SubMeshInstanceDesc d{};
    d.submesh = submesh;
    d.material = m;
    d.transform = LocalTransform{at, rotation, scale};
    return renderer_instantiate_submesh(r, &d, nullptr);
}

}  // namespace

bool demo_build_first_picture(RendererState *r, Camera *camera)
{
    const MaterialHandle base = r->output->builtin_materials[0];
    const MaterialHandle red = colored(r, base, 0.85f, 0.08f, 0.06f, 1.0f);
    const MaterialHandle blue = colored(r, base, 0.08f, 0.18f, 0.85f, 1.0f);
    const MaterialHandle grey = colored(r, base, 0.45f, 0.45f, 0.45f, 1.0f);
    const MaterialHandle glass = translucent_material(r, "demo_translucent");
    if (!red || !blue || !grey || !glass) return false;
    const ColorF32 green{0.1f, 0.85f, 0.2f, 0.5f};
    material_set_color4(r, glass, "color", &green);

    const u64 box = cube(r), quad = square(r);
    // Turned 35 degrees about y so that two side faces show at different angles to the sun.
    const f32 a = 0.6108652f * 0.5f;
    const quat turn{0.0f, sinf(a), 0.0f, cosf(a)};
    const quat flat{-0.70710678f, 0.0f, 0.0f, 0.70710678f};  // +z to +y
    const quat none{0, 0, 0, 1};
    place(r, quad, grey, {0, 0, 0}, flat, {14, 14, 1});
    place(r, box, red, {-1.2f, 0.6f, 0}, turn, {1.2f, 1.2f, 1.2f});
    // The mirror image of the red cube across x = 0: one negative axis flips its winding.
    place(r, box, blue, {1.2f, 0.6f, 0}, quat{0.0f, -sinf(a), 0.0f, cosf(a)}, {-1.2f, 1.2f, 1.2f});
    place(r, quad, glass, {0, 0.7f, 1.9f}, none, {1.6f, 1.0f, 1});


    demo_sun_and_camera(r, camera, v3{0.0f, 2.6f, 6.5f}, v3{0.0f, 0.5f, 0.0f});
    return true;
}

void demo_sun_and_camera(RendererState *r, Camera *camera, v3 position, v3 target)
{
    RendererDirectionalLight sun{};
    const f32 len = sqrtf(0.5f * 0.5f + 1.0f + 0.35f * 0.35f);
    sun.direction = v3{0.5f / len, -1.0f / len, -0.35f / len};
    sun.color = v4{1, 1, 1, 1};
    // Unit lit intensity at the default exposure (EV100 15).
    sun.intensity = 3.14159265f / (0.8333333f / exp2f(15.0f));
    sun.cast_shadows = 1;  // drawn only where the shadow feature is on
    renderer_set_directional_lights(r, &sun, 1);
    demo_camera(camera, position, target);
}

void demo_camera(Camera *camera, v3 position, v3 target)
{
    CameraDesc cd{};
    cd.position = position;
    cd.target = target;
    camera_init(camera, &cd);
    camera_update(camera, DEMO_WIDTH, DEMO_HEIGHT);
}
