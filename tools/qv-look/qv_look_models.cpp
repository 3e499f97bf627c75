// The models sheet: the seventeen cooked scene models, each fitted the way the hero props fit
// it (its larger horizontal extent to the prop's size, its height capped), standing on a grey
// plate with a 1-unit grid; a last row shows the painted houses toned and a house damaged.
#include "qv_look.h"

#include "engine/rendering/renderer_models.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

static const char *const MODEL_NAMES[LOOK_MODEL_COUNT] = {
    "house_a", "house_b",   "house_c", "barn",     "bridge",     "mill", "boulder", "office",       "house_blue",
    "house_red", "windmill", "stall",  "fountain", "lighthouse", "pier", "boat",    "harbour_house"};

// The hero props' size and height limit of each model (0: no limit); the mill at the
// windmill's first-step size.
static const f32 FIT[LOOK_MODEL_COUNT][2] = {
    {4.6f, 5.6f}, {4.6f, 5.6f}, {4.6f, 5.6f}, {7.0f, 9.0f},  {13.6f, 0.0f}, {6.4f, 11.0f}, {2.6f, 0.0f},
    {9.8f, 19.0f}, {4.6f, 5.6f}, {4.6f, 5.6f}, {9.0f, 14.0f}, {3.4f, 3.6f}, {4.2f, 3.6f}, {18.0f, 26.0f},
    {24.0f, 6.0f}, {8.0f, 7.0f}, {6.0f, 7.0f}};

constexpr u32 HOUSE_A = 0, HOUSE_BLUE = 8, HOUSE_RED = 9;

u32 look_model_cell_slot(u32 cell) { return cell < LOOK_MODEL_COUNT ? cell : cell == 17 ? HOUSE_BLUE : cell == 18 ? HOUSE_RED : HOUSE_A; }

bool look_load_models(RendererState *r, AssetSystem *assets, void (*tick)(void), LookModels *out)
{
    memset(out, 0, sizeof *out);
    AssetHandle handles[LOOK_MODEL_COUNT];
    for (u32 i = 0; i < LOOK_MODEL_COUNT; i++) {
        char path[96];
        snprintf(path, sizeof path, "weather/models/%s.glb", MODEL_NAMES[i]);
        AssetLoadDesc ld{path, nullptr, "ModelBlobAsset", nullptr, 0};
        handles[i] = asset_load(assets, &ld);
    }
    look_wait_assets(assets, handles, LOOK_MODEL_COUNT, tick);
    for (u32 i = 0; i < LOOK_MODEL_COUNT; i++) {
        if (asset_get_state(assets, handles[i]) != ASSET_STATE_READY) {
            fprintf(stderr, "qv-look: model %s did not load (state %u)\n", MODEL_NAMES[i], asset_get_state(assets, handles[i]));
            return false;
        }
        out->model[i] = renderer_upload_model(r, assets, handles[i]);
        const RendererModel *m = renderer_get_mesh(r, out->model[i]);
        if (!m || m->meshes.count != 1 || m->meshes.items[0].submeshes.count != 1) {
            fprintf(stderr, "qv-look: model %s did not upload as one submesh\n", MODEL_NAMES[i]);
            return false;
        }
        out->bounds[i] = m->bounds;
        const RendererSubMesh *s = renderer_get_submesh(r, m->meshes.items[0].submeshes.items[0]);
        out->material[i] = s ? s->material : 0;
        out->triangles[i] = s ? s->range.index_count / 3 : 0;
    }
    return true;
}

const char *look_model_name(u32 slot) { return slot < LOOK_MODEL_COUNT ? MODEL_NAMES[slot] : nullptr; }

f32 look_model_fit(const aabb *box, u32 slot)
{
    const f32 extent = fmaxf(fmaxf(box->max.z - box->min.z, box->max.x - box->min.x), 0.01f);
    f32 s = FIT[slot][0] / extent;
    const f32 limit = FIT[slot][1], h = box->max.y - box->min.y;
    if (limit > 0.0f && h * s > limit) s = limit / fmaxf(h, 0.01f);
    return s;
}

// The grey plate under a model, a 1-unit grid of darker lines on it.
static u64 plate(RendererState *r, f32 half)
{
    LookMesh *mesh = look_mesh_begin();
    const v4 grey{0.42f, 0.42f, 0.43f, 1}, line{0.26f, 0.26f, 0.28f, 1};
    look_mesh_quad(mesh, v3{-half, 0, half}, v3{2 * half, 0, 0}, v3{0, 0, -2 * half}, grey);
    const f32 w = fmaxf(0.02f, half * 0.006f);
    const i32 n = (i32)floorf(half);
    for (i32 i = -n; i <= n; i++) {
        const f32 k = (f32)i;
        look_mesh_quad(mesh, v3{k - w, 0.01f, half}, v3{2 * w, 0, 0}, v3{0, 0, -2 * half}, line);
        look_mesh_quad(mesh, v3{-half, 0.01f, k + w}, v3{2 * half, 0, 0}, v3{0, 0, -2 * w}, line);
    }
    return look_mesh_upload(r, mesh);
}

// Cell c: models 0..16 in slot order, then house_blue and house_red toned, then house_a damaged.
void look_models_cell(RendererState *r, const LookModels *models, MaterialHandle paint, u32 c, LookModelCell *cell)
{
    memset(cell, 0, sizeof *cell);
    const u32 slot = look_model_cell_slot(c);
    const aabb box = models->bounds[slot];
    const f32 s = look_model_fit(&box, slot);
    const v3 size{(box.max.x - box.min.x) * s, (box.max.y - box.min.y) * s, (box.max.z - box.min.z) * s};
    ModelInstanceDesc d{};
    d.model = models->model[slot];
    d.transform = LocalTransform{v3{-(box.min.x + box.max.x) * 0.5f * s, -box.min.y * s, -(box.min.z + box.max.z) * 0.5f * s},
                                 quat{0, 0, 0, 1}, v3{s, s, s}};
    d.casts_shadow = 1;
    cell->model_instance = model_instantiate(r, &d);
    const MaterialHandle base = models->material[slot];
    if (c >= LOOK_MODEL_COUNT && base) {
        cell->material = renderer_create_material_instance(r, base);
        const vec4 tone{0.6f, 0.28f, 0.9f, 0};
        // Damage level 1: the line at 0.56 of the model's height, in its own units.
        const vec4 damage{0.66f, box.min.y + 0.56f * (box.max.y - box.min.y), 1.0f / fmaxf(s, 0.001f), 0.25f};
        if (c == 19) material_set_vec4(r, cell->material, "qv_damage", &damage);
        else material_set_vec4(r, cell->material, "qv_tone", &tone);
        model_set_material(r, cell->model_instance, cell->material);
    }
    const f32 reach = fmaxf(fmaxf(size.x, size.z), size.y);
    const f32 half = ceilf(fmaxf(size.x, size.z) * 0.5f + 0.25f * reach + 0.5f);
    cell->plate_mesh = plate(r, half);
    SubMeshInstanceDesc pd{};
    pd.submesh = cell->plate_mesh;
    pd.material = paint;
    pd.transform = LocalTransform{v3{0, 0, 0}, quat{0, 0, 0, 1}, v3{1, 1, 1}};
    cell->plate_instance = renderer_instantiate_submesh(r, &pd, nullptr);
    // From the front right, a little above, far enough for the whole fitted model.
    const f32 dist = 1.05f * reach + 0.6f * fmaxf(size.x, size.z);
    const v3 target{0, size.y * 0.42f, 0};
    look_camera(&cell->camera, v3{dist * 0.62f, target.y + dist * 0.55f, dist * 0.9f}, target, 40.0f,
                LOOK_CELL_WIDTH, LOOK_CELL_HEIGHT);
}

void look_models_cell_release(RendererState *r, LookModelCell *cell)
{
    model_destroy_instance(r, cell->model_instance);
    renderer_destroy_instance(r, cell->plate_instance);
    renderer_destroy_submesh(r, cell->plate_mesh);
    if (cell->material) renderer_release_material(r, cell->material);
    memset(cell, 0, sizeof *cell);
}
