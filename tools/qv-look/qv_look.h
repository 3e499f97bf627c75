// qv-look: the material sheet, its stand-in meshes and the host stand-ins of an offscreen tool.
#pragma once

#include "engine/assets/assets.h"
#include "engine/rendering/camera.h"
#include "engine/rendering/material.h"
#include "engine/rendering/renderer_frame.h"

constexpr u32 LOOK_WIDTH = 1280, LOOK_HEIGHT = 720;
constexpr u32 LOOK_PANEL_WIDTH = 426, LOOK_PANEL_HEIGHT = 240; // 3 x 3, one-pixel gutters

// ---- stand-in meshes (vertex colours white unless given) ----
struct LookMesh;
LookMesh *look_mesh_begin(void);
// A quad of corner c and edges u, v facing u x v; uv 0..1 along u and v; colour per corner.
void look_mesh_quad(LookMesh *m, v3 c, v3 u, v3 v, v4 color);
// A unit cube centred on the origin.
void look_mesh_cube(LookMesh *m);
// A grid of n x n quads over x, z in -0.5..0.5, heights and colours (attributes) from callbacks.
void look_mesh_patch(LookMesh *m, u32 n, f32 (*height)(f32 x, f32 z), v4 (*attributes)(f32 x, f32 z));
// A unit sphere of the given rings and segments.
void look_mesh_sphere(LookMesh *m, u32 rings, u32 segments);
// Uploads the mesh (0 when it is empty or too large) and starts the next.
u64 look_mesh_upload(RendererState *r, LookMesh *m);

// ---- the materials sheet ----
// The nine cooked scene materials, loaded through the asset system; false (with a line on
// stderr) when one does not load.
struct LookMaterials {
    MaterialHandle ground, water, cloud, fx, fx_solid, fx_add, land, sky, paint;
};
// Ticks the asset system until every handle is ready or failed (at most 400 ticks).
void look_wait_assets(AssetSystem *assets, const AssetHandle *handles, u32 count, void (*tick)(void));
bool look_load_materials(RendererState *r, AssetSystem *assets, void (*tick)(void), LookMaterials *out);

// One panel: its instances, its camera and the time its frames run at.
struct LookPanel {
    u64 instances[900];
    u32 count;
    Camera camera;
};
// Builds panel index (0..8) of the materials sheet.
void look_materials_panel(RendererState *r, const LookMaterials *m, u32 index, LookPanel *panel);
// The textures and material instances the sheet made, released.
void look_materials_release(RendererState *r);


// A camera at from looking at to, framed for a width x height view.
void look_camera(Camera *c, v3 from, v3 to, f32 fov, u32 width, u32 height);

// ---- the models sheet ----
constexpr u32 LOOK_MODEL_COUNT = 17;
// 6 x 4 cells of 212 x 179 with one-pixel gutters: the 17 models in slot order, then house_blue
// and house_red toned and house_a damaged.
constexpr u32 LOOK_MODEL_CELLS = 20, LOOK_CELL_COLUMNS = 6, LOOK_CELL_WIDTH = 212, LOOK_CELL_HEIGHT = 179;
struct LookModels {
    u64 model[LOOK_MODEL_COUNT];
    aabb bounds[LOOK_MODEL_COUNT];
    MaterialHandle material[LOOK_MODEL_COUNT]; // the submesh's own
    u32 triangles[LOOK_MODEL_COUNT];
};
struct LookModelCell {
    u64 model_instance, plate_mesh, plate_instance;
    MaterialHandle material; // the toned or damaged instance, 0 for a plain cell
    Camera camera;
};
// Loads and uploads the 17 models; false (with a line on stderr) when one does not load or is
// not one submesh.
bool look_load_models(RendererState *r, AssetSystem *assets, void (*tick)(void), LookModels *out);
const char *look_model_name(u32 slot);
// The model slot a sheet cell shows.
u32 look_model_cell_slot(u32 cell);
// The hero props' uniform scale of a model of this box in this slot.
f32 look_model_fit(const aabb *box, u32 slot);
void look_models_cell(RendererState *r, const LookModels *models, MaterialHandle paint, u32 cell, LookModelCell *out);
void look_models_cell_release(RendererState *r, LookModelCell *cell);
// The window size the host reports (the materials sheet's panel size until set).
void look_set_window_size(u32 width, u32 height);
// qv-look --scene: the scene over the rules; the exit code of the tool.
int look_scene_main(int argc, char **argv);

// The sky panel's zenith and horizon (linear), for checks of the sheet.
constexpr f32 LOOK_SKY_ZENITH[3] = {0.10f, 0.24f, 0.62f};
constexpr f32 LOOK_SKY_HORIZON[3] = {0.58f, 0.68f, 0.80f};
