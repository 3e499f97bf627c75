/*
 * Stands in for the renderer, asset and gizmo functions at link time and records what the scene
 * code asks of them. Creation calls hand out a handle and store a record under it in g_fx, later
 * calls find that record by handle and change it, and tests read the records back directly. The
 * renderer and asset pointers are passed along but carry no state, so everything lives in globals
 * shared by all scenes in the process. fx_reset drops that state, while fx_clear_counts only
 * zeroes counters and logs and keeps the objects.
 */
#include "fakes/fx_fake.h"

#include <math.h>
#include <string.h>

#include "engine/assets/assets.h"
#include "engine/gpu/gpu.h"
#include "engine/rendering/gizmos.h"
#include "engine/rendering/material.h"
#include "engine/rendering/renderer_prepare.h"
#include "engine/rendering/renderer_submesh.h"
#include "weather/present/qv_present.h"

FxFake g_fx;
// Kept outside FxFake, so a reset has to clear it separately.
std::map<u64, FxModelInstance> g_fx_model_instances;
// Backing storage for two distinct non-null pointers. The doubles here never read through them.
static u64 g_dummy[4];
static u32 g_blob;

void fx_reset()
{
    // Replaces everything, including the handle counter, the feature flags and the asset states.
    // Switches such as lights_feature must therefore be set after a reset, and handles from before
    // it must not be used again.
    g_fx = FxFake{};
    g_fx_model_instances.clear();
}
void fx_clear_counts()
{
    // Leaves changing_material_writes, uploads and model_writes alone, so tests on those have to
    // compare against an earlier reading.
    g_fx.transform_writes = g_fx.visible_writes = g_fx.material_writes = g_fx.fog_sets = 0;
    for (auto &i : g_fx.instances) i.second.transform_writes = i.second.visible_writes = 0;
    for (auto &m : g_fx.materials) m.second.writes = 0;
    g_fx.texture_updates.clear();
    g_fx.gizmos.clear();
}
RendererState *fx_renderer() { return (RendererState *)&g_dummy[0]; }
AssetSystem *fx_assets() { return (AssetSystem *)&g_dummy[2]; }

v4 fx_value(u64 m, const char *name)
{
    auto it = g_fx.materials.find(m);
    // -999 marks an unknown material or a value that was never set, which keeps it apart from a
    // real 0. find is used so that asking doesn't create a record.
    if (it == g_fx.materials.end()) return v4{-999, -999, -999, -999};
    auto v = it->second.values.find(name);
    return v == it->second.values.end() ? v4{-999, -999, -999, -999} : v->second;
}

bool fx_has(u64 m, const char *name)
{
    auto it = g_fx.materials.find(m);
    return it != g_fx.materials.end() && it->second.values.count(name) != 0;
}

v4 fx_array(u64 m, const char *name, u32 index)
{
    auto it = g_fx.materials.find(m);
    if (it == g_fx.materials.end()) return v4{-999, -999, -999, -999};
    auto v = it->second.arrays.find({name, index});
    return v == it->second.arrays.end() ? v4{-999, -999, -999, -999} : v->second;
}

// Bit 32 is always set, so a handle is never 0, the value that means refusal, and it doesn't
// survive being cut to 32 bits. One counter serves all kinds of object, so a handle of one kind
// isn't found among another.
static u64 handle() { return (1ull << 32) | g_fx.next++; }

u64 renderer_upload_submesh(RendererState *, const SubMeshDesc *d)
{
    FxSubmesh s{};
    // Vertices and indices are copied, so the caller may free its arrays after the upload. 16-bit
    // indices are widened, giving tests one format to read.
    s.positions.assign(d->positions, d->positions + d->vertex_count);
    for (u32 i = 0; i < d->index_count; i++)
        s.indices.push_back(d->index_format == GPU_INDEX_FORMAT_U16 ? ((const u16 *)d->indices)[i]
                                                                      : ((const u32 *)d->indices)[i]);
    s.bounds = d->bounds;
    // An x range of 0 to 0 is taken as no bounds given, and the box is then computed from the
    // vertices. Other bounds are kept as passed.
    if (s.bounds.min.x == 0 && s.bounds.max.x == 0 && !s.positions.empty()) {
        // Starts from the first vertex, because starting from zero would pull the origin into the
        // box: x from 2 to 5 would come out as 0 to 5.
        s.bounds.min = s.bounds.max = s.positions[0];
        for (const v3 &p : s.positions) {
            s.bounds.min = v3{fminf(s.bounds.min.x, p.x), fminf(s.bounds.min.y, p.y), fminf(s.bounds.min.z, p.z)};
            s.bounds.max = v3{fmaxf(s.bounds.max.x, p.x), fmaxf(s.bounds.max.y, p.y), fmaxf(s.bounds.max.z, p.z)};
        }
    }
    u64 h = handle();
    g_fx.submeshes[h] = s;
    g_fx.submesh_order.push_back(h);
    return h;
}

u64 renderer_instantiate_submesh(RendererState *, const SubMeshInstanceDesc *d, const u64 *)
{
    // Lets a test play a renderer that has run out of instances. Nothing is recorded in that case.
    if (g_fx.refuse_instances) return 0;
    u64 h = handle();
    g_fx.instances[h] = FxInstance{d->submesh, d->material, d->transform, 1, (u32)d->static_shadow,
                                   (u32)d->casts_shadow, 0, 0};
    g_fx.instance_order.push_back(h);
    return h;
}

void renderer_set_instance_visible(RendererState *, u64 h, b32 visible)
{
    // The global count rises before the lookup, so calls with an unknown handle are counted too.
    // The count per instance rises only when the handle is found. Transforms below work the same
    // way.
    g_fx.visible_writes++;
    auto it = g_fx.instances.find(h);
    if (it == g_fx.instances.end()) return;
    it->second.visible = visible ? 1 : 0;
    it->second.visible_writes++;
}

void renderer_set_instance_casts_shadow(RendererState *, u64 h, b32 casts)
{
    auto it = g_fx.instances.find(h);
    if (it != g_fx.instances.end()) it->second.casts = casts ? 1 : 0;
}

void renderer_set_instance_transform(RendererState *, u64 h, const LocalTransform *t)
{
    g_fx.transform_writes++;
    auto it = g_fx.instances.find(h);
    if (it == g_fx.instances.end()) return;
    it->second.transform = *t;
    it->second.transform_writes++;
}

// Like the asset layer: no data unless ready.
void *asset_get_data(AssetSystem *s, AssetHandle h) { return asset_is_ready(s, h) ? &g_blob : nullptr; }
// The type name is ignored, so a mismatch between asset and requested type goes unnoticed here.
void *asset_get_data_as(AssetSystem *s, AssetHandle h, const char *) { return asset_get_data(s, h); }

MaterialHandle renderer_create_material_from_asset(RendererState *, AssetSystem *, MaterialBlobAsset *)
{
    u64 h = handle();
    g_fx.materials[h] = FxMaterial{};
    g_fx.materials[h].from_asset = 1;
    return h;
}

MaterialHandle renderer_create_material_instance(RendererState *, MaterialHandle source)
{
    if (!source) return 0;  // as the renderer: no instance of no material
    u64 h = handle();
    FxMaterial m{};
    auto it = g_fx.materials.find(source);
    // Values and arrays are copied once, at creation. Writing to the source later doesn't reach
    // instances that already exist.
    if (it != g_fx.materials.end()) m.values = it->second.values, m.arrays = it->second.arrays;
    m.source = source;
    m.writes = 0;
    g_fx.materials[h] = m;
    return h;
}

// Shared by the color, float and vec4 setters. Indexing with [] creates a record for an unknown
// handle instead of dropping the write.
static void write(u64 m, const char *name, v4 v)
{
    g_fx.material_writes++;
    FxMaterial &r = g_fx.materials[m];
    auto old = r.values.find(name);
    // Has to run before the new value is stored. A first write or any differing component counts
    // as a change: writing 1, 1, 2 gives three writes but two changes.
    if (old == r.values.end() || old->second.x != v.x || old->second.y != v.y || old->second.z != v.z ||
        old->second.w != v.w)
        g_fx.changing_material_writes++;
    r.values[name] = v;
    r.writes++;
}

void material_set_color4(RendererState *, MaterialHandle m, const char *name, const ColorF32 *c)
{
    write(m, name, v4{c->r, c->g, c->b, c->a});
}
// The number lands in x with the rest 0, so tests read it back as fx_value(...).x.
void material_set_float(RendererState *, MaterialHandle m, const char *name, f32 v) { write(m, name, v4{v, 0, 0, 0}); }
void material_set_vec4(RendererState *, MaterialHandle m, const char *name, const vec4 *v) { write(m, name, *v); }
void material_set_vec4_array(RendererState *, MaterialHandle m, const char *name, u32 index, const vec4 *v)
{
    // Array elements count as writes but never as changing writes. Each element is stored under
    // its name and index, so there is no array length to respect.
    g_fx.material_writes++;
    FxMaterial &r = g_fx.materials[m];
    r.arrays[{name, index}] = *v;
    r.writes++;
}
void material_set_texture(RendererState *, MaterialHandle m, const char *name, GpuTexture t)
{
    // Textures are kept by id and don't add to the write counts.
    g_fx.materials[m].textures[name] = t.id;
}

u64 renderer_create_instance_batch(RendererState *, const InstanceBatchDesc *d)
{
    u64 h = handle();
    FxBatch b{};
    b.submesh = d->submesh, b.material = d->material, b.capacity = d->capacity;
    // Sized to the full capacity at once, so transforms can be written at any offset within it.
    // The count is set by a separate call.
    b.transforms.resize(d->capacity);
    g_fx.batches[h] = b;
    return h;
}

void renderer_instance_batch_set_transforms(RendererState *, u64 h, u32 first, const LocalTransform *t, u32 count)
{
    auto it = g_fx.batches.find(h);
    if (it == g_fx.batches.end()) return;
    // Entries past the capacity are dropped silently, and the stored count isn't touched: capacity
    // 10, first 8 and count 5 write only slots 8 and 9.
    for (u32 i = 0; i < count && first + i < it->second.capacity; i++) it->second.transforms[first + i] = t[i];
}

void renderer_instance_batch_set_count(RendererState *, u64 h, u32 count)
{
    auto it = g_fx.batches.find(h);
    // Stored as given, without clamping to the capacity, so a test can see a count that is too
    // large. Transforms beyond the count keep their old contents.
    if (it != g_fx.batches.end()) it->second.count = count;
}

u64 qv_present_make_texture(const GpuTextureDesc *d)
{
    u64 h = handle();
    FxTexture t{d->width, d->height, (u32)d->srgb, d->data_type, {}};
    // A descriptor without data gives a record with no bytes, and copied pixels don't depend on
    // the caller's buffer afterwards.
    if (d->data) t.data.assign((const u8 *)d->data, (const u8 *)d->data + d->data_size);
    g_fx.textures[h] = t;
    return h;
}

// The rest of the renderer and asset calls the scene library reaches, as inert doubles.
void renderer_destroy_instance(RendererState *, u64 h) { g_fx.instances.erase(h); }
void renderer_destroy_submesh(RendererState *, u64 h) { g_fx.submeshes.erase(h); }
void model_set_visible(RendererState *, u64 h, b32 v)
{
    // Counted for any handle, with no check that the model instance exists. The three model
    // setters share this one counter.
    g_fx.model_writes++;
    g_fx.model_visible[h] = v ? 1 : 0;
}
void model_set_transform(RendererState *, u64 h, const LocalTransform *t)
{
    g_fx.model_writes++;
    g_fx.model_transform[h] = *t;
}
void model_set_material(RendererState *, u64 h, MaterialHandle m)
{
    g_fx.model_writes++;
    g_fx.given_material[h] = m;
}
void qv_present_upload_texture(u64 texture, u32 width, u32 height, const u8 *rgba)
{
    // Logs a copy of the RGBA bytes, four per pixel, and leaves the stored texture's own data
    // unchanged. The cast comes first so that the product is computed in size_t.
    g_fx.texture_updates.push_back({texture, std::vector<u8>(rgba, rgba + (size_t)width * height * 4)});
}
u32 renderer_material_count(RendererState *) { return (u32)g_fx.materials.size(); }
// Gives a new handle on each call, even for the same description.
AssetHandle asset_load(AssetSystem *, const AssetLoadDesc *) { return handle(); }
u32 asset_get_state(AssetSystem *, AssetHandle h)
{
    // Assets are ready unless a test has put another state in asset_states, so loading needs no
    // waiting by default.
    auto it = g_fx.asset_states.find(h);
    return it == g_fx.asset_states.end() ? (u32)ASSET_STATE_READY : it->second;
}
u32 asset_is_ready(AssetSystem *s, AssetHandle h) { return asset_get_state(s, h) == ASSET_STATE_READY; }
void renderer_release_material(RendererState *, MaterialHandle h) { g_fx.materials.erase(h); }
void renderer_material_usage(RendererState *, u32 *count, u32 *capacity)
{
    *count = (u32)g_fx.materials.size();
    *capacity = 1024;
}
u32 qv_present_geometry_ranges(RendererState *) { return (u32)g_fx.submeshes.size(); }

// Models: an upload takes the box set for its asset (a unit box when none) and a material of its
// own, shared by every instance of it.
u64 renderer_upload_model(RendererState *, AssetSystem *, AssetHandle asset)
{
    // Counts attempts, refused ones included.
    g_fx.uploads++;
    auto refused = g_fx.refused_models.find(asset);
    if (refused != g_fx.refused_models.end()) {
        // Only assets a test has listed are refused, and each refusal adds to that asset's count,
        // which shows how often the caller tried again.
        refused->second++;
        return 0;
    }
    u64 h = handle();
    RendererModel m{};
    auto box = g_fx.model_boxes.find(asset);
    m.bounds = box == g_fx.model_boxes.end() ? aabb{{-0.5f, 0, -0.5f}, {0.5f, 1, 0.5f}} : box->second;
    g_fx.models[h] = m;
    // Just a handle: no entry in g_fx.materials is made for it until something writes to it.
    g_fx.model_material[h] = handle();
    return h;
}
b32 renderer_model_refusal_waits(RendererState *) { return g_fx.refusals_wait; }
RendererModel *renderer_get_mesh(RendererState *, u64 model)
{
    auto it = g_fx.models.find(model);
    // Points into the map itself, so it holds only until the model is destroyed or the fake is
    // reset.
    return it == g_fx.models.end() ? nullptr : &it->second;
}
u64 model_instantiate(RendererState *, const ModelInstanceDesc *d)
{
    u64 h = handle();
    g_fx_model_instances[h] = FxModelInstance{d->model, d->transform, (u32)d->static_shadow};
    return h;
}
void model_destroy_instance(RendererState *, u64 h) { g_fx_model_instances.erase(h); }
void renderer_destroy_mesh_record(RendererState *, u64 model) { g_fx.models.erase(model); }
// One row of one mesh of one instance whose handle is the model instance's own, so the
// material lookup below finds the model's material.
RendererModelInstance *model_get_instance(RendererState *, u64 h)
{
    // The static record, row, mesh and handle point at each other and are refilled on every call.
    // A result is therefore good only until the next call, and two instances can't be examined
    // side by side.
    static RendererModelInstance record;
    static ModelInstanceRow row;
    static ModelInstanceMesh mesh;
    static u64 first;
    auto it = g_fx_model_instances.find(h);
    if (it == g_fx_model_instances.end()) return nullptr;
    // Must be a static copy, since mesh.instances keeps its address after the function returns.
    first = h;
    mesh = ModelInstanceMesh{};
    mesh.count = 1;
    mesh.instances = &first;
    row = ModelInstanceRow{};
    row.count = 1;
    row.entries = &mesh;
    record = RendererModelInstance{};
    record.model = it->second.model;
    record.row_count = 1;
    record.rows = &row;
    return &record;
}
u64 renderer_get_instance_material(RendererState *, u64 h)
{
    // Model instances are tried first, which is what resolves the handle from model_get_instance
    // to the material shared by its model. Submesh instances come next, and an unknown handle
    // gives 0.
    auto it = g_fx_model_instances.find(h);
    if (it != g_fx_model_instances.end()) return g_fx.model_material[it->second.model];
    auto in = g_fx.instances.find(h);
    return in == g_fx.instances.end() ? 0 : in->second.material;
}

// Gizmo primitives, recorded in call order.
void gizmos_line(GizmoSystem *, const v3 *from, const v3 *to, const v4 *color, f32 width, u32 scene)
{
    g_fx.gizmos.push_back(FxGizmo{FX_LINE, *from, *to, {}, 0, 0, *color, width, scene});
}
void gizmos_point(GizmoSystem *, const v3 *position, f32 size, const v4 *color, u32 scene)
{
    // The size goes into the field that holds the width for lines.
    g_fx.gizmos.push_back(FxGizmo{FX_POINT, *position, {}, {}, 0, 0, *color, size, scene});
}
void gizmos_polyline(GizmoSystem *, const v3 *points, u32 count, u32, const v4 *color, f32 width, u32 scene)
{
    // Fewer than two points make no line, so nothing is logged. Otherwise only the first and last
    // points and the count are kept, and points in between can't be checked.
    if (!points || count < 2) return;
    g_fx.gizmos.push_back(FxGizmo{FX_POLYLINE, points[0], points[count - 1], {}, 0, count, *color, width, scene});
}
void gizmos_circle(GizmoSystem *, const v3 *center, const quat *, f32 radius, u32 segments, const v4 *color, f32 width,
                   u32 scene)
{
    // The rotation is dropped, so a test can check centre, radius and segments but not the plane
    // of the circle.
    g_fx.gizmos.push_back(FxGizmo{FX_CIRCLE, *center, {}, {}, radius, segments, *color, width, scene});
}
void gizmos_triangle(GizmoSystem *, const v3 *a, const v3 *b, const v3 *c, const v4 *color, u32 scene)
{
    g_fx.gizmos.push_back(FxGizmo{FX_TRIANGLE, *a, *b, *c, 0, 0, *color, 0, scene});
}

void renderer_set_fog(RendererState *, const RendererFogDesc *desc)
{
    // Null is ignored without counting. Otherwise the whole description replaces the last one, so
    // only the latest fog can be read while fog_sets tells how often it was set.
    if (!desc) return;
    g_fx.fog = *desc;
    g_fx.fog_sets++;
}

// Local lights: handle 0 without the feature, as the renderer gives.
u64 renderer_create_local_light(RendererState *, const RendererLocalLight *light)
{
    if (!g_fx.lights_feature) return 0;
    u64 h = handle();
    g_fx.lights[h] = FxLight{*light, 1, 0};
    return h;
}
void renderer_update_local_light(RendererState *, u64 h, const RendererLocalLight *light)
{
    // Unknown handles, including the 0 given without the feature, fall through without effect, so
    // callers need no check of their own.
    auto it = g_fx.lights.find(h);
    if (it == g_fx.lights.end()) return;
    it->second.light = *light;
    it->second.updates++;
}
void renderer_set_local_light_enabled(RendererState *, u64 h, u32 enabled)
{
    auto it = g_fx.lights.find(h);
    // Changes the switch only. It doesn't count as an update, and the light keeps its position and
    // intensity while off.
    if (it != g_fx.lights.end()) it->second.enabled = enabled;
}
