// renderer_upload.cpp: submesh and model uploads, their destruction, and the release hooks
// that free what the renderer made from an asset when the asset goes.
#include "engine/assets/asset_types.h"
#include "engine/assets/assets.h"
#include "engine/rendering/blendshapes.h"
#include "engine/rendering/mesh_codec.h"
#include "engine/rendering/renderer_internal.h"
#include "engine/rendering/renderer_models.h"
#include "engine/rendering/renderer_frame.h"
#include "lib/fmt.h"
#include "lib/reflect.h"
#include "lib/thread_context.h"

#include <math.h>
#include <string.h>

// Turns vertex arrays and cooked model blobs into submesh and model records reached by handle, and
// takes them apart again. A cooked model passes the checks on its blob, on room and on its
// indices, then takes its geometry ranges and blend-shape sets, and after that its records are
// made. Two pair tables link asset and model in both directions, so a repeated upload finds the
// model made before and a release hook finds what to destroy. The state hangs on r->models, so
// renderer_models_init must run before the uploads and renderer_models_shutdown after the last
// use.
static const u32 SUBMESH_VERTEX_LIMIT = 65535;
// Start value of the inverted model box, chosen so that the first widen replaces all six sides. A
// model without submeshes keeps the inverted box.
static const f32 FLT_BIG = 3.4028235e38f;
// Lower limit of each extent given to the vertex packer. A flat quad with one z value gets a z
// extent of 1e-6 instead of 0.
static const f32 EXTENT_MIN = 1e-6f;

// ---- Small pieces. ----

template <typename T> static void list_free(RendererList<T> *l)
{
    // Memory goes back through the list's owner, so the owner must be set before the first push.
    // Clearing the fields makes a second call do nothing.
    if (l->items && l->owner) l->owner->free(l->owner->user, l->items);
    l->items = nullptr;
    l->count = l->capacity = 0;
}

static mat4 identity4(void)
{
    mat4 m{};
    m.m[0] = m.m[5] = m.m[10] = m.m[15] = 1.0f;
    return m;
}

// Stops the program when r->models is null, which is the case before renderer_models_init and
// after renderer_models_shutdown. The shutdown reads r->models directly, so it can be called
// without models.
static RendererModelState *state(RendererState *r)
{
    JX_ASSERTF(r->models, "assert triggered: renderer: models are not initialised");
    return r->models;
}


// ---- Procedural upload. ----

static bool bounds_zero(const aabb &b)
{
    return b.min.x == 0 && b.min.y == 0 && b.min.z == 0 && b.max.x == 0 && b.max.y == 0 && b.max.z == 0;
}

// The last guard of the submesh table. renderer_upload_submesh has already refused a full table
// with a log line by the time it gets here.
static u64 add_submesh(RendererState *r, const RendererSubMesh &record, const char *full_message)
{
    RendererModelState *ms = state(r);
    JX_ASSERTF(ms->submeshes.count < ms->max_submeshes, "%", full_message);
    return handle_array_insert(&ms->submeshes, record);
}

// Checks the arrays, packs them into scratch memory, takes a range of the geometry pool and then
// makes the record. Bad input is a fatal assertion, while a full table or pool is logged and
// returns 0, so callers must be ready for 0.
u64 renderer_upload_submesh(RendererState *r, const SubMeshDesc *d)
{
    RendererModelState *ms = state(r);
    const u32 n = d->vertex_count;
    JX_ASSERTF(n != 0, "assert triggered: renderer_upload_submesh: vertex_count is zero");
    JX_ASSERTF(d->positions && d->normals,
               "assert triggered: renderer_upload_submesh: positions and normals are required (positions %, normals %)",
               d->positions ? "set" : "NULL", d->normals ? "set" : "NULL");
    JX_ASSERTF(d->indices && d->index_count != 0,
               "assert triggered: renderer_upload_submesh: % indices (a mesh needs at least one triangle)", d->index_count);
    JX_ASSERTF(n <= SUBMESH_VERTEX_LIMIT,
               "assert triggered: renderer_upload_submesh: % vertices is past the u16 index limit (%): upload it with "
               "renderer_upload_mesh, which splits it into parts",
               n, SUBMESH_VERTEX_LIMIT);
    JX_ASSERTF(d->index_format == GPU_INDEX_FORMAT_U16 || d->index_format == GPU_INDEX_FORMAT_U32,
               "assert triggered: renderer_upload_submesh: indices must be u16 or u32");

    // Holds the narrowed indices and the packed vertex words. Each return below has to end this
    // scope first.
    TempScope scope = temp_scope_begin(scratch_arena(nullptr));
    const u16 *indices16 = (const u16 *)d->indices;
    if (d->index_format == GPU_INDEX_FORMAT_U32) {
        const u32 *src = (const u32 *)d->indices;
        u16 *copy = (u16 *)arena_alloc(scope.arena, (u64)d->index_count * 2, 16, 0);
        for (u32 i = 0; i < d->index_count; i++) {
            // This check is what makes the narrowing to u16 exact: with at most 65,535 vertices
            // the largest index that passes is 65,534.
            JX_ASSERTF(src[i] < n, "assert triggered: renderer_upload_submesh: index % is % but the mesh has % vertices", i,
                       src[i], n);
            copy[i] = (u16)src[i];
        }
        indices16 = copy;
    } else {
        // u16 indices are checked in place, and indices16 goes on pointing at the caller's array
        // until the pool call.
        for (u32 i = 0; i < d->index_count; i++)
            JX_ASSERTF(indices16[i] < n, "assert triggered: renderer_upload_submesh: index % is % but the mesh has % vertices",
                       i, indices16[i], n);
    }

    // Seeds both corners with the first position, which exists because n is at least 1, so the
    // loop can start at 1.
    aabb c{d->positions[0], d->positions[0]};
    for (u32 i = 1; i < n; i++) {
        const v3 p = d->positions[i];
        c.min = v3{fminf(c.min.x, p.x), fminf(c.min.y, p.y), fminf(c.min.z, p.z)};
        c.max = v3{fmaxf(c.max.x, p.x), fmaxf(c.max.y, p.y), fmaxf(c.max.z, p.z)};
    }
    aabb b = d->bounds;
    // Zero bounds ask for the computed box. A mesh whose positions are all at the origin gives the
    // same result either way.
    if (bounds_zero(b)) {
        b = c;
    } else {
        // Compared without tolerance, because positions are packed relative to these bounds.
        // Larger bounds are accepted and kept: positions in -1..1 under bounds of -2..2 are packed
        // against -2..2.
        const bool inside = b.min.x <= c.min.x && b.min.y <= c.min.y && b.min.z <= c.min.z && b.max.x >= c.max.x &&
                            b.max.y >= c.max.y && b.max.z >= c.max.z;
        JX_ASSERTF(inside,
                   "assert triggered: renderer_upload_submesh: bounds (%, %, %)..(%, %, %) do not contain the positions "
                   "(%, %, %)..(%, %, %); leave bounds zero to have them computed",
                   b.min.x, b.min.y, b.min.z, b.max.x, b.max.y, b.max.z, c.min.x, c.min.y, c.min.z, c.max.x, c.max.y,
                   c.max.z);
    }
    // Runs before the pool, the tables and the materials are touched, so the assertion cannot
    // leave a half-made submesh.
    renderer_assert_no_feature_recording(r, "renderer_upload_submesh");

    MeshPackVerticesDesc p{};
    p.vertex_count = n;
    p.positions = d->positions;
    p.normals = d->normals;
    p.tangents = d->tangents;
    p.uvs = d->uvs;
    p.uvs1 = d->uvs1;
    p.colors = d->colors;
    // The flag counts only with colours present, so a submesh without them is packed and recorded
    // with colors_f16 at 0.
    p.colors_f16 = d->colors ? d->colors_f16 : 0;
    p.aux = d->aux;
    p.outline_normals = d->outline_normals;
    p.joint_indices = d->joint_indices;
    p.joint_weights = d->joint_weights;
    p.joint_index_bits = 0;
    // Four joint indices a vertex are scanned. They pack as 8 bits while all are at most 255, a
    // single 256 makes the whole submesh use 16, and 0 bits means it has no joints.
    if (d->joint_indices) {
        p.joint_index_bits = 8;
        for (u32 i = 0; i < 4 * n; i++)
            if (d->joint_indices[i] > 255) {
                p.joint_index_bits = 16;
                break;
            }
    }
    // Uses b, the accepted bounds, and not the computed box c, since b is also what the record
    // keeps.
    p.pos_min = b.min;
    p.pos_extent = v3{fmaxf(b.max.x - b.min.x, EXTENT_MIN), fmaxf(b.max.y - b.min.y, EXTENT_MIN),
                      fmaxf(b.max.z - b.min.z, EXTENT_MIN)};
    p.uv_min = v2{0, 0};
    p.uv_extent = v2{EXTENT_MIN, EXTENT_MIN};
    // The range comes from the first uv set alone, and uvs1 does not widen it. Without uvs the
    // minimum stays 0 and the extent stays at its lower limit.
    if (d->uvs) {
        v2 lo = d->uvs[0], hi = d->uvs[0];
        for (u32 i = 1; i < n; i++) {
            lo = v2{fminf(lo.x, d->uvs[i].x), fminf(lo.y, d->uvs[i].y)};
            hi = v2{fmaxf(hi.x, d->uvs[i].x), fmaxf(hi.y, d->uvs[i].y)};
        }
        p.uv_min = lo;
        p.uv_extent = v2{fmaxf(hi.x - lo.x, EXTENT_MIN), fmaxf(hi.y - lo.y, EXTENT_MIN)};
    }
    // The stride counts 32-bit words a vertex, hence the factor 4 for bytes in the allocation and
    // plain stride * n for the pool. A stride of 6 with 100 vertices gives 600 words, or 2,400
    // bytes.
    const u32 stride = geometry_pack_stride(&p);
    u32 *words = (u32 *)arena_alloc(scope.arena, (u64)stride * n * 4, 16, 1);
    geometry_pack_vertices(words, &p);

    RendererSubMesh s{};
    GeometryRange &g = s.range;
    // A full table or pool refuses this piece, so whatever builds it goes on without it.
    if (ms->submeshes.count >= ms->max_submeshes) {
        // The table is tested before the pool is asked, so a refusal here has no geometry range to
        // give back.
        temp_scope_end(scope);
        JX_LOG_ERROR("rendering", "renderer: a submesh of % vertices is refused: the submesh table is full "
                     "(max_submeshes %); it is not drawn", n, ms->max_submeshes);
        return 0;
    }
    // Words and narrowed indices lie in the scratch scope that ends on the next line, so nothing
    // may read them after this call.
    const u32 got = geometry_pool_try_add_words(ms->geometry, words, stride * n, indices16, d->index_count, &g);
    temp_scope_end(scope);
    if (got != GEOMETRY_ADDED) {
        // The result tells which of the two buffers had no range, so the message can name that one
        // and its use.
        const GpuStagedBuffer *full = got == GEOMETRY_FULL_VERTICES ? &ms->geometry->vertices : &ms->geometry->indices;
        JX_LOG_ERROR("rendering", "renderer: a submesh of % vertices and % indices is refused: '%' has no free "
                     "range that large (% of % in use); it is not drawn", n, d->index_count, full->label,
                     full->in_use, full->ceiling);
        return 0;
    }
    // The range now has its place in the pool, and these fields describe how the data in it is
    // packed.
    g.index_count = d->index_count;
    g.vertex_count = n;
    g.stride = stride;
    g.joint_index_bits = p.joint_index_bits;
    g.has_uv1 = d->uvs1 != nullptr;
    g.has_colors = d->colors != nullptr;
    g.colors_f16 = p.colors_f16 ? 1 : 0;
    g.has_aux = d->aux != nullptr;
    g.has_outline = d->outline_normals != nullptr;
    // aabb_max keeps the true bound, so on a flat axis max minus min is 0 although the packer was
    // given EXTENT_MIN. uv_extent, in contrast, is stored with the limit applied.
    g.aabb_min = b.min;
    g.aabb_max = b.max;
    g.uv_min = p.uv_min;
    g.uv_extent = p.uv_extent;
    // Comes after the pool has accepted the data, so a refused submesh leaves no material behind.
    if (d->material) s.material = renderer_create_material(r, (MaterialDesc *)d->material);
    return add_submesh(r, s, "assert triggered: renderer: submesh count exceeds max_submeshes");
}

// ---- Cooked uploads. ----

static RendererMaterialAsset *find_material_asset(RendererModelState *ms, u64 asset)
{
    // Both slot and generation must match, so an asset that later takes over the same slot does
    // not find the old material.
    for (u32 i = 0; i < ms->material_assets.count; i++) {
        RendererMaterialAsset *e = &ms->material_assets.items[i];
        if (e->asset_slot == handle_slot(asset) && e->asset_generation == handle_generation(asset)) return e;
    }
    return nullptr;
}

// The cast comes before the shift because shifting a 32-bit value by 32 is undefined in C++.
static u64 ref_handle(const BlobAssetRef4 *ref) { return (u64)ref->handle_hi << 32 | ref->handle_lo; }

// Returns the material already made from the referenced asset, or makes and lists it. It returns 0
// on failure, and submesh_from_range then puts the built-in material in its place.
static MaterialHandle cooked_material(RendererState *r, AssetSystem *assets, const BlobAssetRef4 *ref)
{
    RendererModelState *ms = state(r);
    const u64 asset = ref_handle(ref);
    RendererMaterialAsset *known = find_material_asset(ms, asset);
    if (known && handle_generation(known->material) != 0) return known->material;
    // The reference and the asset it names come from files: either of another kind leaves the
    // submesh on the built-in material.
    if (ref->typehash != fnv1a32("MaterialBlobAsset")) {
        // t is null for a hash that no registered type has, which the message covers with a fixed
        // text.
        const TypeDesc *t = type_table_find_by_hash(ref->typehash);
        JX_LOG_ERROR("rendering", "renderer: submesh material reference type mismatch. Expected %, Got %; the "
                     "built-in material is used", "MaterialBlobAsset", t ? t->name : "unknown type");
        return 0;
    }
    const void *blob = asset_ref_data_as(assets, (const BlobAssetRef *)ref, "MaterialBlobAsset");
    // Without data behind the reference, or without a material_from_asset callback, the submesh
    // falls back too.
    if (!blob || !ms->material_from_asset) return 0;
    // A max_material_assets of 0 means the list has no limit of its own.
    if (ms->max_material_assets && ms->material_assets.count >= ms->max_material_assets) {
        JX_LOG_ERROR("rendering", "renderer: the material asset list is full (%); the built-in material is used",
                     ms->max_material_assets);
        return 0;
    }
    MaterialHandle m = ms->material_from_asset(r, assets, blob);
    MaterialHandleRecord *h = renderer_material_handle_record(r, m);
    if (!h) return 0;
    h->asset = asset;
    h->asset_revision = (i32)asset_get_revision(assets, asset);
    RendererMaterialState *mats = r->materials;
    // Instances and materials without an asset do not belong in the asset list, so they are taken
    // out of it. Others are appended once, with MATERIAL_NONE marking a handle that is not listed
    // yet.
    if (h->is_instance || handle_generation(asset) == 0) {
        material_asset_list_remove(r, h);
    } else if (h->asset_list_index == MATERIAL_NONE) {
        // The handle stores its position before the count moves on, so the record and the list
        // agree about where it is.
        h->asset_list_index = mats->asset_count;
        mats->assets[mats->asset_count++] = m;
    }
    *renderer_list_push(&ms->material_assets) = RendererMaterialAsset{handle_slot(asset), handle_generation(asset), m};
    return m;
}

// The submesh record of a cooked submesh whose ranges are taken.
static u64 submesh_from_range(RendererState *r, const GeometryRange &range, const SubMeshBlobAsset *blob,
                              AssetSystem *assets)
{
    RendererModelState *ms = state(r);
    RendererSubMesh s{};
    s.range = range;
    if (assets && blob->material.path.len != 0) s.material = cooked_material(r, assets, &blob->material);
    // Catches a submesh without a reference as well as each failure in cooked_material, since both
    // leave generation 0.
    if (handle_generation(s.material) == 0) s.material = ms->builtin_static;
    JX_ASSERTF(ms->submeshes.count < ms->max_submeshes,
               "assert triggered: renderer: submesh count exceeds max_submeshes (%)", ms->max_submeshes);
    return handle_array_insert(&ms->submeshes, s);
}

// Takes the range and makes the record in one step, with no room check of its own: a full submesh
// table is a fatal assertion here, where the model upload refuses with a log line.
u64 renderer_upload_submesh_asset(RendererState *r, const SubMeshBlobAsset *blob, AssetSystem *assets,
                                  u32 defer_decode)
{
    renderer_assert_no_feature_recording(r, "renderer_upload_submesh_asset");
    return submesh_from_range(r, geometry_pool_add_blob(state(r)->geometry, blob, defer_decode), blob, assets);
}

// Finds the live model made from an asset, or null. The generation tells a reused asset slot
// apart, and a zero model_generation marks a cleared row.
static RendererAssetPair *pair_for_asset(RendererModelState *ms, u64 asset)
{
    const u32 slot = handle_slot(asset);
    if (slot >= ms->model_by_asset_count) return nullptr;
    RendererAssetPair *p = &ms->model_by_asset[slot];
    return p->asset_generation == handle_generation(asset) && p->asset_slot == slot && p->model_generation ? p : nullptr;
}

// Returns 0 when more is in use than the ceiling, where the unsigned subtraction would wrap to a
// huge number.
static u64 room_of(const GpuStagedBuffer *b) { return b->ceiling > b->in_use ? b->ceiling - b->in_use : 0; }

// Whether the material references of the model that would make a new material fit the
// material-asset list and the material table. Distinct references are counted only up to the
// room, so the walk stays bounded by it.
static bool materials_fit(RendererState *r, AssetSystem *assets, const MeshBlobAsset *meshes, u32 mesh_count,
                          char *why, u32 capacity)
{
    RendererModelState *ms = state(r);
    // Nothing would be made from a reference in these cases, so there is nothing to count.
    if (!assets || !ms->material_from_asset) return true;
    u32 used, limit;
    renderer_material_usage(r, &used, &limit);
    u64 room = limit > used ? limit - used : 0;
    // The tighter of the two limits decides: 40 free material handles but 10 free list places
    // leave room for 10.
    if (ms->max_material_assets) {
        const u64 list = ms->max_material_assets > ms->material_assets.count
                             ? ms->max_material_assets - ms->material_assets.count
                             : 0;
        if (list < room) room = list;
    }
    TempScope scope = temp_scope_begin(scratch_arena(nullptr));
    // One element more than the room, so the allocation is not empty when no room is left.
    u64 *fresh = (u64 *)arena_alloc(scope.arena, (room + 1) * 8, 16, 0);
    u32 count = 0;
    bool fits = true;
    for (u32 i = 0; i < mesh_count && fits; i++) {
        BlobView v = blob_ptr_get(&meshes[i].submeshes, "SubMeshBlobAsset", sizeof(SubMeshBlobAsset));
        for (u32 j = 0; j < v.count && fits; j++) {
            const BlobAssetRef4 *ref = &((const SubMeshBlobAsset *)v.data)[j].material;
            // This and the tests below mirror cooked_material: references that end in the built-in
            // material or in one already made need no new handle.
            if (ref->path.len == 0 || ref->typehash != fnv1a32("MaterialBlobAsset")) continue;
            const u64 asset = ref_handle(ref);
            const RendererMaterialAsset *known = find_material_asset(ms, asset);
            if (known && handle_generation(known->material) != 0) continue;
            if (!asset_ref_data_as(assets, (const BlobAssetRef *)ref, "MaterialBlobAsset")) continue;
            bool seen = false;
            for (u32 k = 0; k < count && !seen; k++) seen = fresh[k] == asset;
            if (seen) continue;
            // With room for 2 and references A, B, A, C, the second A is recognised as seen and C
            // finds the room used up. A model needing exactly the room still fits.
            if (count == room) fits = false;
            else fresh[count++] = asset;
        }
    }
    temp_scope_end(scope);
    if (!fits)
        fmt_buf(why, capacity, "its materials need more than the % material handles left (% of % in use)", room,
                used, limit);
    return fits;
}

// Gives the whole size of a room, not what is left of it. The default case stands for the model
// instance table units.
static u64 room_capacity(const RendererModelState *ms, u32 room)
{
    switch (room) {
    case ROOM_SUBMESHES: return ms->max_submeshes;
    case ROOM_VERTEX_WORDS: return ms->geometry->vertices.ceiling;
    case ROOM_INDICES: return ms->geometry->indices.ceiling;
    case ROOM_SHAPE_WORDS:
        // Before the blend-shape buffers exist their configured ceiling is used, and without blend
        // shapes the room is 0.
        return !ms->blendshapes ? 0 : ms->blendshapes->buffers_made ? ms->blendshapes->data.ceiling
                                                                    : ms->blendshapes->data_ceiling;
    case ROOM_SUBMESH_INSTANCES: return ms->max_instances;
    case ROOM_TRANSFORMS: return ms->max_transform_records;
    case ROOM_BONES: return ms->max_bones;
    default: return ms->instance_table_units;
    }
}

// Indexed by room number in the refusal messages, so the order must follow the ROOM_ constants.
static const char *const k_room_names[RENDERER_ROOMS] = {"submeshes (max_submeshes)",
                                                          "geometry vertex words",
                                                          "geometry indices",
                                                          "blend-shape data words",
                                                          "submesh instances (max_submesh_instances)",
                                                          "transform records (max_transform_records)",
                                                          "model instance table units",
                                                          "bone palette entries (max_bones)"};

// What a share check found: the model fits, waits for room others hold, or never fits.
enum ShareVerdict : u32 { SHARE_FITS, SHARE_WAITS, SHARE_NEVER };

// Each model from a file counts as holding at least its floor of a room, so the most one may
// hold is its floor and all the room above the floors (what it gets were every other model at
// its floor), and no more than its own share.
static u64 one_model_most(const RendererModelState *ms, u64 cap, bool *by_floors)
{
    // A share of 0 means no limit, expressed as the largest u64 so that later comparisons pass.
    const u64 own = ms->file_model_share ? cap * ms->file_model_share / 100 : ~0ull;
    *by_floors = false;
    if (!ms->file_models_share) return own;
    const u64 all_cap = cap * ms->file_models_share / 100;
    const u64 floor = cap * ms->file_model_floor_permille / 1000;
    const u64 floors = (u64)ms->file_model_floors * floor;
    // With cap 1,000, an own share of 50 percent, 80 percent together and 10 floors of 50 each,
    // 800 - 500 leaves 300 above the floors. One model may then hold 50 + 300 = 350, less than its
    // own 500, so by_floors becomes true. Floors that add up to more than the joint share leave
    // just the floor.
    const u64 most = floor + (all_cap > floors ? all_cap - floors : 0);
    *by_floors = most < own;
    return most < own ? most : own;
}

// Whether one model may hold `would` of a room; false with the rule in why (what said before
// the number tells what the model would hold it with).
static bool one_model_fits(const RendererModelState *ms, u32 room, u64 would, const char *with, char *why,
                           u32 capacity)
{
    const u64 cap = room_capacity(ms, room);
    bool by_floors;
    const u64 most = one_model_most(ms, cap, &by_floors);
    // Holding exactly the limit still fits, and why is left untouched in that case.
    if (would <= most) return true;
    if (by_floors) {
        // Worked out again for the message, as one_model_most returns just the total.
        const u64 floor = cap * ms->file_model_floor_permille / 1000;
        fmt_buf(why, capacity, "%it would hold % % of the % one model may (its floor of % and the % above the "
                "floors of the % percent of % the models from files may together)", with, would, k_room_names[room],
                most, floor, most - floor, ms->file_models_share, cap);
    } else {
        fmt_buf(why, capacity, "%it would hold % % of the % one model may (% percent of %)", with, would,
                k_room_names[room], most, ms->file_model_share, cap);
    }
    return false;
}

// Judges a request for more room against the limit for one model and the limit for all file models
// together. A null model stands for one not in the table yet; otherwise add comes on top of what
// that model already holds.
static u32 share_verdict(RendererModelState *ms, const RendererModel *model, const u64 add[RENDERER_ROOMS], char *why,
                         u32 capacity)
{
    // Models the program builds itself are not bound by the file shares.
    if (model && !model->from_file) return SHARE_FITS;
    u32 live = 0;
    for (u32 i = 0; i < ms->models.count; i++) live += ms->models.items[i].from_file ? 1 : 0;
    // Counts a new model as present already, so that it uses up one of the kept floors.
    const u32 after = live + (model ? 0 : 1);
    for (u32 room = 0; room < RENDERER_ROOMS; room++) {
        // A room the request does not touch cannot refuse it, even if that room is over its share.
        if (!add[room]) continue;
        const u64 cap = room_capacity(ms, room);
        const u64 held = model ? model->held[room] : 0;
        // Tested before the joint limit because waiting cannot help a model that exceeds what one
        // may hold.
        if (!one_model_fits(ms, room, held + add[room], "", why, capacity)) return SHARE_NEVER;
        if (!ms->file_models_share) continue;
        // Each model counts as holding at least its floor, and the floors no model has taken yet
        // stay kept, so what one model takes above its floor comes from the room above them all.
        const u64 all_cap = cap * ms->file_models_share / 100;
        const u64 floor = cap * ms->file_model_floor_permille / 1000;
        u64 all = 0;
        for (u32 i = 0; i < ms->models.count; i++) {
            const RendererModel *m = &ms->models.items[i];
            if (!m->from_file) continue;
            const u64 h = m->held[room] + (m == model ? add[room] : 0);
            all += h > floor ? h : floor;
        }
        // A model not in the table was not met in the loop, so it is added here by the same floor
        // rule.
        if (!model) all += add[room] > floor ? add[room] : floor;
        // The stand-ins' account has no floor: all it holds is above the floors.
        all += ms->stand_ins.held[room] + (model == &ms->stand_ins ? add[room] : 0);
        if (after < ms->file_model_floors) all += (u64)(ms->file_model_floors - after) * floor;
        if (all <= all_cap) continue;
        if (!floor) {
            fmt_buf(why, capacity, "the models from files would hold % % of the % they may together (% percent "
                    "of %; the rest is kept for what the program builds)", all, k_room_names[room], all_cap,
                    ms->file_models_share, cap);
        } else {
            fmt_buf(why, capacity, "the models from files would hold % % of the % they may together, each counted "
                    "at its floor of % at least (% percent of %; the rest is kept for what the program builds)",
                    all, k_room_names[room], all_cap, floor, ms->file_models_share, cap);
        }
        // Within what one model may hold, it fits once the others are back at their floors.
        return SHARE_WAITS;
    }
    return SHARE_FITS;
}

// Gives the same false for a request that could fit later and for one that never can. The reason
// is written to why when it fails.
bool renderer_model_share_fits(RendererState *r, const RendererModel *model, const u64 add[RENDERER_ROOMS],
                               char *why, u32 capacity)
{
    return share_verdict(state(r), model, add, why, capacity) == SHARE_FITS;
}

// Tells whether the last refused upload may succeed once others give room back. Read it right
// after renderer_upload_model_asset returned 0: a call that finds an existing model does not reset
// it.
b32 renderer_model_refusal_waits(RendererState *r) { return state(r)->refusal_waits; }

// One index payload that submeshes share: decoded once, its largest index kept.
struct CheckedPayload {
    // Null marks an empty table slot, which is why submeshes without payload data are skipped
    // before the lookup.
    const void *data;
    u64 bytes;
    // Part of the key, because the same bytes read for a different number of indices are a
    // separate decode.
    u32 index_count;
    // 0xFFFFFFFE marks a payload entered in the first pass and not decoded yet. Neither mark can
    // be mistaken for an index, since decoded indices are u16.
    u32 largest; // 0xFFFFFFFF: the decode refused it
};

// The payload's slot in an open-addressed table of a power-of-two size.
static CheckedPayload *payload_slot(CheckedPayload *table, u32 mask, const void *data, u64 bytes, u32 index_count)
{
    u64 h = ((u64)(uintptr_t)data * 0x9E3779B97F4A7C15ull) ^ (bytes * 0xC2B2AE3D27D4EB4Full) ^ index_count;
    // Has no end condition of its own: it relies on the table having at least twice as many slots
    // as there are submeshes, so an empty one is always reached.
    for (u32 i = (u32)(h >> 32) & mask;; i = (i + 1) & mask) {
        CheckedPayload *e = &table[i];
        if (!e->data || (e->data == data && e->bytes == bytes && e->index_count == index_count)) return e;
    }
}

// Whether every index of every submesh names one of its vertices: the decode drops a submesh
// with one that does not, which would be uploaded and never drawn. A payload that breaks off
// decodes as zeros and is left to the decode. A payload codes at most three indices a byte
// and the payloads of a sound file do not overlap, so its checks decode at most three indices
// for each of its bytes: submeshes that share a payload have it decoded once, and a file whose
// submeshes claim more of their payloads (overlapping ones) is refused when they pass that.
static bool indices_sound(RendererModelState *ms, const ModelBlobAsset *m, u64 submeshes, char *why, u32 capacity)
{
    BlobView meshes = blob_ptr_get(&m->meshes, "MeshBlobAsset", sizeof(MeshBlobAsset));
    TempScope scope = temp_scope_begin(scratch_arena(nullptr));
    // Doubles up to the first power of two that is at least twice the submesh count: 20 submeshes
    // need 40 and get 64.
    u32 size = 16;
    while (size < 2 * submeshes) size *= 2;
    CheckedPayload *table = (CheckedPayload *)arena_alloc(scope.arena, (u64)size * sizeof(CheckedPayload), 16, 1);
    // The payloads are told apart first and what they claim summed, so a file whose claims
    // pass what its bytes can code is refused before anything is decoded.
    const u64 most = 3 * m->header.asset_size;
    u64 claimed = 0;
    // The first pass enters each distinct payload and sums the claims, and the second decodes and
    // compares. The lookup finds the same slots in both, because the table does not change size
    // between them.
    for (u32 pass = 0; pass < 2; pass++) {
        for (u32 i = 0; i < meshes.count; i++) {
            BlobView v = blob_ptr_get(&((const MeshBlobAsset *)meshes.data)[i].submeshes, "SubMeshBlobAsset",
                                      sizeof(SubMeshBlobAsset));
            for (u32 k = 0; k < v.count; k++) {
                const SubMeshBlobAsset *s = &((const SubMeshBlobAsset *)v.data)[k];
                u32 vc, ic;
                mesh_codec_blob_counts(s, &vc, &ic);
                // Fewer than three indices make no triangle, so there is nothing to check.
                if (ic < 3) continue;
                BlobView payload = blob_ptr_get(&s->compressed_indices, "u8", 1);
                if (!payload.data) continue;
                CheckedPayload *e = payload_slot(table, size - 1, payload.data, payload.count, ic);
                if (!pass) {
                    // A payload met again adds nothing to the sum, so sharing one among many
                    // submeshes is not counted as overlap.
                    if (!e->data) claimed += ic;
                    *e = CheckedPayload{payload.data, payload.count, ic, 0xFFFFFFFEu};
                    continue;
                }
                if (e->largest == 0xFFFFFFFEu) {
                    // The inner scope gives the decoded indices back after each payload, so
                    // scratch use follows the largest payload and not their sum.
                    TempScope inner = temp_scope_begin(scope.arena);
                    u16 *out = (u16 *)arena_alloc(inner.arena, (u64)ic * 2, 16, 0);
                    // Marked as refused before the decode runs, so a failed payload keeps this
                    // mark and is not tried again for the next submesh that shares it.
                    e->largest = 0xFFFFFFFFu;
                    ms->checked_indices += ic;
                    if (mesh_codec_decode_indices((const u8 *)payload.data, payload.count, ic, out)) {
                        e->largest = 0;
                        // Looks at whole triangles: of 10 indices the first 9 count.
                        for (u32 j = 0; j < ic / 3 * 3; j++)
                            if (out[j] > e->largest) e->largest = out[j];
                    }
                    temp_scope_end(inner);
                }
                // Done for each submesh and not once a payload, since sharers may differ in vertex
                // count. A largest index of 99 passes with 100 vertices and fails with 80.
                if (e->largest != 0xFFFFFFFFu && e->largest >= vc) {
                    fmt_buf(why, capacity, "mesh % submesh % has index % past its % vertices", i, k, e->largest, vc);
                    temp_scope_end(scope);
                    return false;
                }
            }
        }
        // Placed after the first pass, before any decode: a file of 1,000 bytes may claim 3,000
        // indices at most. The sum no longer changes in the second pass.
        if (claimed > most) {
            fmt_buf(why, capacity, "its submeshes claim % indices of their payloads, more than the file's % bytes "
                    "can code (% at most: its payloads overlap)", claimed, m->header.asset_size, most);
            temp_scope_end(scope);
            return false;
        }
    }
    temp_scope_end(scope);
    return true;
}

// Whether the model fits every table and pool its upload takes from: models, submeshes, one
// bone palette, geometry vertices and indices, material handles and blend-shape data. False
// with what ran out in why, and with refusal_waits set when that is room others hold. Only
// counts are read here: nothing is decoded.
static bool model_fits(RendererState *r, AssetSystem *assets, const ModelBlobAsset *m, u64 take[RENDERER_ROOMS],
                       char *why, u32 capacity)
{
    RendererModelState *ms = state(r);
    // Starts out as a refusal that may pass later, and the checks below clear it where waiting
    // cannot help. It is still set when the model fits, so the caller clears it then.
    ms->refusal_waits = 1;
    if (ms->models.count >= ms->max_models) {
        fmt_buf(why, capacity, "model count exceeds max_models (%)", ms->max_models);
        return false;
    }
    BlobView meshes = blob_ptr_get(&m->meshes, "MeshBlobAsset", sizeof(MeshBlobAsset));
    const MeshBlobAsset *rows = (const MeshBlobAsset *)meshes.data;
    u64 subs = 0, vertex_words = 0, indices = 0, shape_words = 0;
    for (u32 i = 0; i < meshes.count; i++) {
        BlobView v = blob_ptr_get(&rows[i].submeshes, "SubMeshBlobAsset", sizeof(SubMeshBlobAsset));
        subs += v.count;
        for (u32 k = 0; k < v.count; k++) {
            const SubMeshBlobAsset *s = &((const SubMeshBlobAsset *)v.data)[k];
            u32 vc, ic;
            mesh_codec_blob_counts(s, &vc, &ic);
            // Widened before the multiplication, so a large vertex count in the file cannot wrap
            // the product.
            vertex_words += (u64)mesh_codec_blob_stride(s->flags) * vc;
            indices += ic;
        }
        BlobView targets = blob_ptr_get(&rows[i].blendshape_targets, "BlendshapeTarget", sizeof(BlendshapeTarget));
        if (targets.count && ms->blendshapes) {
            // A limit on a single mesh, which freed room does not change, so this refusal does not
            // wait.
            if (targets.count > ms->blendshapes->max_targets) {
                fmt_buf(why, capacity, "mesh % has % blend-shape targets, more than max_targets (%)", i, targets.count,
                        ms->blendshapes->max_targets);
                ms->refusal_waits = 0;
                return false;
            }
            // An upper bound and not the exact need, so a model may be refused although its shapes
            // would pack smaller.
            shape_words += blendshapes_mesh_words_bound(&rows[i]);
        }
    }
    // Joints and skin binds share one palette: 60 joints and 50 binds need 110 entries.
    const u64 bones = (u64)blob_ptr_get(&m->joints, "JointBlobAsset", sizeof(JointBlobAsset)).count +
                      blob_ptr_get(&m->skin_binds, "SkinBindBlobAsset", sizeof(SkinBindBlobAsset)).count;
    if (bones > ms->max_bones) {
        fmt_buf(why, capacity, "its % bones do not fit one palette (max_bones %)", bones, ms->max_bones);
        ms->refusal_waits = 0;
        return false;
    }
    // Rooms not set below stay 0, because the upload takes nothing from them. Instances,
    // transforms and bones are counted in placed further down.
    memset(take, 0, sizeof(u64) * RENDERER_ROOMS);
    take[ROOM_SUBMESHES] = subs;
    take[ROOM_VERTEX_WORDS] = vertex_words;
    take[ROOM_INDICES] = indices;
    take[ROOM_SHAPE_WORDS] = shape_words;
    // Past what is left a model may fit once others give theirs back; past what a room holds
    // at all, never.
    for (u32 room = 0; room < RENDERER_ROOMS; room++)
        if (take[room] > room_capacity(ms, room)) ms->refusal_waits = 0;
    // Compares against what is free now, while the loop above compared against the whole room;
    // that difference decides whether the refusal waits.
    if (ms->submeshes.count + subs > ms->max_submeshes) {
        fmt_buf(why, capacity, "its % submeshes do not fit max_submeshes (% of % live)", subs, ms->submeshes.count,
                ms->max_submeshes);
        return false;
    }
    const GpuStagedBuffer *vb = &ms->geometry->vertices, *ib = &ms->geometry->indices;
    if (vertex_words > room_of(vb)) {
        fmt_buf(why, capacity, "its % vertex words do not fit the geometry vertices (% of % words left)",
                vertex_words, room_of(vb), vb->ceiling);
        return false;
    }
    if (indices > room_of(ib)) {
        fmt_buf(why, capacity, "its % indices do not fit the geometry indices (% of % left)", indices, room_of(ib),
                ib->ceiling);
        return false;
    }
    if (shape_words > blendshapes_data_room(ms->blendshapes)) {
        fmt_buf(why, capacity, "its blend shapes need up to % words, more than the % left in the blend-shape data",
                shape_words, blendshapes_data_room(ms->blendshapes));
        return false;
    }
    // A waiting verdict is not returned at once, because the placement check below may still find
    // that the model can never fit. That check then replaces the reason in why.
    const u32 verdict = share_verdict(ms, nullptr, take, why, capacity);
    if (verdict == SHARE_NEVER) {
        ms->refusal_waits = 0;
        return false;
    }
    // A model none of whose placements could ever fit is refused here, once, rather than made
    // and given back at every build that tries to place it.
    u64 placed[RENDERER_ROOMS];
    // Counts what one placement of the model would take, mesh by mesh, to be added to what the
    // upload itself takes.
    renderer_row_room_begin(ms, meshes.count, true, placed);
    for (u32 i = 0; i < meshes.count; i++)
        renderer_row_room_mesh(placed, blob_ptr_get(&rows[i].submeshes, "SubMeshBlobAsset", sizeof(SubMeshBlobAsset)).count,
                               rows[i].attach_joint_plus_one != 0);
    // A model without joints is counted as taking no palette entries when placed, even if it has
    // skin binds.
    placed[ROOM_BONES] = blob_ptr_get(&m->joints, "JointBlobAsset", sizeof(JointBlobAsset)).count ? bones : 0;
    for (u32 room = 0; room < RENDERER_ROOMS; room++)
        if (placed[room] && !one_model_fits(ms, room, take[room] + placed[room], "with one placement ", why, capacity)) {
            ms->refusal_waits = 0;
            return false;
        }
    if (verdict == SHARE_WAITS) {
        ms->refusal_waits = 1;
        return false;
    }
    // Comes last as it walks every submesh reference and looks up assets, which the cheaper counts
    // above may make needless.
    return materials_fit(r, assets, rows, meshes.count, why, capacity);
}

// Grows the box to take in a submesh's stored bounds.
static void widen(aabb *b, const GeometryRange &g)
{
    b->min = v3{fminf(b->min.x, g.aabb_min.x), fminf(b->min.y, g.aabb_min.y), fminf(b->min.z, g.aabb_min.z)};
    b->max = v3{fmaxf(b->max.x, g.aabb_max.x), fmaxf(b->max.y, g.aabb_max.y), fmaxf(b->max.z, g.aabb_max.z)};
}

// Returns the handle of the model made from the asset, or 0 when it is refused, with the reason
// logged. An asset that is not loaded is a fatal assertion, so the caller must have it resident.
u64 renderer_upload_model_asset(RendererState *r, AssetSystem *assets, AssetHandle asset, u32 defer_decode)
{
    RendererModelState *ms = state(r);
    // A live model made from this very asset is returned as it is, without a new check or upload.
    // Another asset generation in the same slot does not match and gets a model of its own.
    if (const RendererAssetPair *known = pair_for_asset(ms, asset))
        return handle_make(known->model_slot, known->model_generation);
    // Cleared first, so a refusal for the wrong asset type does not inherit the waiting mark of an
    // earlier upload.
    ms->refusal_waits = 0;
    const ModelBlobAsset *m = (const ModelBlobAsset *)asset_get_data(assets, asset);
    const char *path = asset_get_path(assets, asset);
    JX_ASSERTF(m,
               "assert triggered: renderer: upload_model_asset '%' is not loaded — a model asset must be resident "
               "before it is uploaded",
               path ? path : "<unknown model asset>");
    // The handle may name any ready asset: read the blob as a model only when it is one.
    if (m->header.asset_type_hash != fnv1a32("ModelBlobAsset")) {
        JX_LOG_ERROR("rendering", "renderer: upload_model_asset '%' is not a ModelBlobAsset", path);
        return 0;
    }
    BlobView meshes = blob_ptr_get(&m->meshes, "MeshBlobAsset", sizeof(MeshBlobAsset));
    const u32 joints = blob_ptr_get(&m->joints, "JointBlobAsset", sizeof(JointBlobAsset)).count;
    const u32 binds = blob_ptr_get(&m->skin_binds, "SkinBindBlobAsset", sizeof(SkinBindBlobAsset)).count;
    // Every fault the file or the tables' room could cause is found before anything is made, so
    // a refused model leaves nothing behind. The counts are checked before any payload is
    // decoded: a file that claims more than it may costs no more than reading its records.
    char why[RENDERER_REFUSAL_BYTES];
    u64 take[RENDERER_ROOMS];
    // The order matters: model_fits walks the blob's arrays, so model_blob_sound has to accept
    // them first. take is filled once both have passed.
    bool fits = model_blob_sound(m, why, sizeof why) && model_fits(r, assets, m, take, why, sizeof why);
    if (fits) {
        // model_fits leaves the mark set on success too. Clearing it here makes a refusal for bad
        // indices final.
        ms->refusal_waits = 0;
        fits = indices_sound(ms, m, take[ROOM_SUBMESHES], why, sizeof why);
    }
    if (!fits) {
        JX_LOG_ERROR("rendering", "renderer: model '%' refused: %; it is not drawn", path, why);
        return 0;
    }

    // Each submesh needs one free range of each geometry buffer, and each mesh's blend shapes
    // one of the data, which totals cannot show: they are taken first and given back if one is
    // missing.
    const MeshBlobAsset *rows = (const MeshBlobAsset *)meshes.data;
    TempScope scope = temp_scope_begin(scratch_arena(nullptr));
    // Filled in mesh order and, within a mesh, in submesh order, and the loop that makes the
    // records reads it in that same order. After a first mesh of 2 submeshes, the second mesh
    // starts at ranges[2].
    GeometryRange *ranges =
        (GeometryRange *)arena_alloc(scope.arena, (take[ROOM_SUBMESHES] + 1) * sizeof(GeometryRange), 16, 0);
    // Must start at zero: the clean-up below walks all meshes and takes a non-zero entry as a set
    // to destroy, including those the loop never reached.
    u64 *sets = (u64 *)arena_alloc(scope.arena, ((u64)meshes.count + 1) * 8, 16, 1);
    u32 **bases = (u32 **)arena_alloc(scope.arena, ((u64)meshes.count + 1) * sizeof(u32 *), 16, 1);
    u32 taken = 0;
    bool whole = true;
    for (u32 i = 0; i < meshes.count && whole; i++) {
        BlobView subs = blob_ptr_get(&rows[i].submeshes, "SubMeshBlobAsset", sizeof(SubMeshBlobAsset));
        const SubMeshBlobAsset *sub = (const SubMeshBlobAsset *)subs.data;
        for (u32 k = 0; k < subs.count && whole; k++) {
            const u32 got = geometry_pool_try_add_blob(ms->geometry, &sub[k], defer_decode, &ranges[taken]);
            if (got == GEOMETRY_ADDED) {
                // Moves on after a success alone, so it is also the number of ranges to give back
                // if a later one is missing.
                taken++;
                continue;
            }
            const GpuStagedBuffer *full =
                got == GEOMETRY_FULL_VERTICES ? &ms->geometry->vertices : &ms->geometry->indices;
            fmt_buf(why, sizeof why, "mesh % submesh % finds no free range that large in '%' (% of % in use)", i, k,
                    full->label, full->in_use, full->ceiling);
            whole = false;
        }
        if (!whole || rows[i].blendshape_targets.size == 0 || !ms->blendshapes) continue;
        bases[i] = (u32 *)arena_alloc(scope.arena, (u64)(subs.count ? subs.count : 1) * 4, 16, 1);
        sets[i] = blendshapes_upload_submesh(ms->blendshapes, &rows[i], bases[i]);
        // No set is a failure just for a mesh that has targets; otherwise there was nothing to
        // upload.
        if (!sets[i] && blob_ptr_get(&rows[i].blendshape_targets, "BlendshapeTarget", sizeof(BlendshapeTarget)).count) {
            fmt_buf(why, sizeof why,
                    "the blend shapes of mesh % find no free range that large in the blend-shape data", i);
            whole = false;
        }
    }
    if (!whole) {
        // The totals fitted and a single free range was missing, which can change when other
        // models go, so the caller may try again.
        ms->refusal_waits = 1;
        for (u32 i = 0; i < taken; i++) geometry_pool_give_back(ms->geometry, &ranges[i]);
        for (u32 i = 0; i < meshes.count; i++)
            if (sets[i]) blendshapes_destroy_set(ms->blendshapes, sets[i]);
        temp_scope_end(scope);
        JX_LOG_ERROR("rendering", "renderer: model '%' refused: %; it is not drawn", path, why);
        return 0;
    }

    // Everything that could refuse the model has passed, so from here on records are made without
    // a way back.
    RendererModel model{};
    model.meshes.owner = &r->allocator;
    model.bone_count = joints + binds;
    model.has_skeleton = joints > 0;
    model.from_file = 1;
    // The model's account starts with what the upload took, and share_verdict reads it when this
    // model or another asks for more.
    memcpy(model.held, take, sizeof take);
    model.bounds = aabb{{FLT_BIG, FLT_BIG, FLT_BIG}, {-FLT_BIG, -FLT_BIG, -FLT_BIG}};
    if (meshes.count)
        model.meshes.items = (RendererModelMesh *)renderer_grow_array(&r->allocator, nullptr, &model.meshes.capacity,
                                                                      meshes.count, meshes.count, sizeof(RendererModelMesh));
    u32 next = 0;
    for (u32 i = 0; i < meshes.count; i++) {
        const MeshBlobAsset *mesh = &rows[i];
        BlobView subs = blob_ptr_get(&mesh->submeshes, "SubMeshBlobAsset", sizeof(SubMeshBlobAsset));
        const SubMeshBlobAsset *sub = (const SubMeshBlobAsset *)subs.data;
        RendererModelMesh row{};
        row.submeshes.owner = &r->allocator;
        if (subs.count)
            row.submeshes.items = (u64 *)renderer_grow_array(&r->allocator, nullptr, &row.submeshes.capacity, subs.count,
                                                             subs.count, sizeof(u64));
        for (u32 k = 0; k < subs.count; k++) {
            // The range taken earlier passes to the submesh record, which gives it back when
            // renderer_destroy_submesh runs.
            u64 h = submesh_from_range(r, ranges[next++], &sub[k], assets);
            *renderer_list_push(&row.submeshes) = h;
            widen(&model.bounds, renderer_get_submesh(r, h)->range);
        }
        // The first submesh speaks for the whole mesh; a mesh without submeshes counts as not
        // skinned.
        row.skinned = subs.count && (sub[0].flags & SUBMESH_FLAG_SKINNED) ? 1 : 0;
        row.attach_joint = -1;
        row.attach_local = identity4();
        // The blob stores the joint plus one so that 0 can mean no joint: 5 becomes joint 4, and 0
        // keeps -1 and the identity matrix.
        if (mesh->attach_joint_plus_one != 0) {
            row.attach_joint = (i32)(mesh->attach_joint_plus_one - 1);
            memcpy(&row.attach_local, &mesh->attach_local, sizeof(mat4));
            model.attached_mesh_count++;
        }
        // The set now belongs to this row, and renderer_destroy_mesh_record destroys it with the
        // model.
        if (sets[i]) {
            row.blendshape_set = sets[i];
            const BlendshapeSet *set = handle_array_get(&ms->blendshapes->sets, row.blendshape_set);
            row.blendshape_target_count = set ? set->target_count : 0;
            for (u32 k = 0; k < row.submeshes.count; k++) {
                RendererSubMesh *s = renderer_get_submesh(r, row.submeshes.items[k]);
                s->blendshape_target_count = row.blendshape_target_count;
                // Each submesh gets its own vertex base, which the upload wrote to bases[i] in
                // submesh order.
                s->blendshape_vertex_base = bases[i][k];
            }
        }
        *renderer_list_push(&model.meshes) = row;
    }
    // ranges, sets and bases are read up to the last mesh, so the scope cannot end sooner.
    temp_scope_end(scope);

    JX_ASSERTF(ms->models.count < ms->max_models, "assert triggered: renderer: model count exceeds max_models (%)",
               ms->max_models);
    const u64 h = handle_array_insert(&ms->models, model);
    const u32 slot = handle_slot(asset);
    // The table is indexed by asset slot and grows on demand: slot 1,500 in a table of 1,024 rows
    // asks for at least 1,501.
    if (slot >= ms->model_by_asset_count) {
        u32 cap = ms->model_by_asset_count;
        ms->model_by_asset = (RendererAssetPair *)renderer_grow_array(&r->allocator, ms->model_by_asset, &cap, slot + 1,
                                                                      0, sizeof(RendererAssetPair));
        // The new rows must be zero, because pair_for_asset and the release hook take a zero
        // model_generation as no model.
        memset(ms->model_by_asset + ms->model_by_asset_count, 0,
               (u64)(cap - ms->model_by_asset_count) * sizeof(RendererAssetPair));
        // Records the full capacity and not slot + 1, since all the rows up to it have been
        // cleared.
        ms->model_by_asset_count = cap;
    }
    // The same pair is stored under the asset slot and under the model slot, so either side can
    // find and clear the other.
    const RendererAssetPair pair{slot, handle_generation(asset), handle_slot(h), handle_generation(h)};
    ms->model_by_asset[slot] = pair;
    ms->asset_by_model[handle_slot(h)] = pair;
    return h;
}

// Uploads with defer_decode set to 1.
u64 renderer_upload_model(RendererState *r, AssetSystem *assets, AssetHandle asset)
{
    return renderer_upload_model_asset(r, assets, asset, 1);
}

RendererModel *renderer_get_mesh(RendererState *r, u64 model) { return handle_array_get(&state(r)->models, model); }

RendererSubMesh *renderer_get_submesh(RendererState *r, u64 submesh)
{
    return handle_array_get(&state(r)->submeshes, submesh);
}

// ---- Destruction. ----

void renderer_destroy_submesh(RendererState *r, u64 submesh)
{
    // A handle that no longer names a submesh is ignored. The range is freed first because it is
    // stored in the record that the removal ends.
    RendererModelState *ms = state(r);
    RendererSubMesh *s = handle_array_get(&ms->submeshes, submesh);
    if (!s) return;
    geometry_pool_free(ms->geometry, &s->range);
    handle_array_remove(&ms->submeshes, submesh);
}

void renderer_destroy_mesh_record(RendererState *r, u64 model)
{
    RendererModelState *ms = state(r);
    // This lookup just tests the handle. The pointer used below is fetched after
    // renderer_model_charges_return, so none is held across that call.
    if (!handle_array_get(&ms->models, model)) return;
    renderer_model_charges_return(r, model);
    RendererModel *m = handle_array_get(&ms->models, model);
    for (u32 i = 0; i < m->meshes.count; i++) {
        RendererModelMesh *row = &m->meshes.items[i];
        // Borrowed submeshes belong to someone else, so just the list of their handles is freed.
        if (!m->submeshes_borrowed)
            for (u32 k = 0; k < row->submeshes.count; k++) renderer_destroy_submesh(r, row->submeshes.items[k]);
        if (row->blendshape_set && ms->blendshapes) blendshapes_destroy_set(ms->blendshapes, row->blendshape_set);
        list_free(&row->submeshes);
    }
    list_free(&m->meshes);
    handle_array_remove(&ms->models, model);
    const u32 slot = handle_slot(model);
    RendererAssetPair owner = ms->asset_by_model[slot];
    // The row is compared with the full handle, so a model that did not come from an asset leaves
    // the pair tables alone.
    if (owner.model_slot == slot && owner.model_generation == handle_generation(model)) {
        if (owner.asset_slot < ms->model_by_asset_count) {
            RendererAssetPair *p = &ms->model_by_asset[owner.asset_slot];
            // By now the asset slot may have been given to a newer model, whose row must stay, so
            // it is cleared only while it still names this one.
            if (p->model_slot == slot && p->model_generation == handle_generation(model)) *p = RendererAssetPair{};
        }
        ms->asset_by_model[slot] = RendererAssetPair{};
    }
}

// ---- Release hooks. ----

void renderer_release_model_asset(AssetSystem *, AssetHandle handle, void *user)
{
    RendererState *r = (RendererState *)user;
    RendererModelState *ms = state(r);
    const u32 slot = handle_slot(handle);
    // A slot past the table was never uploaded, so there is no model to destroy.
    if (slot >= ms->model_by_asset_count) return;
    // Copied by value, because the destroy call clears this row.
    const RendererAssetPair p = ms->model_by_asset[slot];
    if (p.asset_slot != slot || p.asset_generation != handle_generation(handle) || !p.model_generation) return;
    renderer_destroy_mesh_record(r, handle_make(p.model_slot, p.model_generation));
}

// Gives up the list's hold on the material made from an asset and removes its row. An asset that
// never became a material is ignored.
void renderer_drop_material_asset(RendererState *r, AssetHandle handle)
{
    RendererModelState *ms = state(r);
    RendererMaterialAsset *e = find_material_asset(ms, handle);
    if (!e) return;
    MaterialHandleRecord *h = renderer_material_handle_record(r, e->material);
    if (h) {
        // With two or more references others still use the material, so one is taken off and it
        // lives on; the last reference goes through the full release.
        if (h->ref_count >= 2) h->ref_count--;
        else renderer_release_material(r, e->material);
    }
    *e = ms->material_assets.items[--ms->material_assets.count];
}

void renderer_release_material_asset(AssetSystem *, AssetHandle handle, void *user)
{
    renderer_drop_material_asset((RendererState *)user, handle);
}

void renderer_release_texture_asset(AssetSystem *, AssetHandle handle, void *user)
{
    RendererMaterialState *mats = ((RendererState *)user)->materials;
    if (!mats) return;
    for (u32 i = 0; i < mats->texture_asset_count; i++) {
        if (mats->texture_assets[i].asset != handle) continue;
        gpu_destroy_texture(mats->texture_assets[i].texture);
        // The last row fills the gap, and the function returns at once because i and the count no
        // longer match the walk.
        mats->texture_assets[i] = mats->texture_assets[--mats->texture_asset_count];
        return;
    }
}

void renderer_release_environment_asset(AssetSystem *, AssetHandle handle, void *user)
{
    RendererState *r = (RendererState *)user;
    RendererEnvironmentSlot *env = &state(r)->environment;
    // Acts only while the sky feature is present, the environment in use came from this asset and
    // a clear callback is set.
    if (!renderer_find_feature(r, "jx_sky") || env->asset != handle || !env->clear) return;
    env->clear(r, env->user);
    // Forgotten after the callback has run, so releasing the same asset again finds no match.
    env->asset = 0;
}

// ---- Creation. ----

static void *zeroed(RendererState *r, u64 bytes)
{
    // Asks for at least 8 bytes, so that a null result means lack of memory and not an empty
    // request.
    void *p = r->allocator.alloc(r->allocator.user, bytes ? bytes : 8, 16, 1);
    JX_ASSERTF(p, "assert triggered: renderer: out of memory for % bytes of model tables", bytes);
    return p;
}

// Fills in the limits left at 0, builds the tables and hooks into asset release. A null desc gives
// the defaults throughout.
void renderer_models_init(RendererState *r, AssetSystem *assets, const RendererModelsDesc *desc)
{
    RendererModelsDesc d = desc ? *desc : RendererModelsDesc{};
    if (!d.max_submeshes) d.max_submeshes = 4096;
    if (!d.max_models) d.max_models = 256;
    if (!d.max_submesh_instances) d.max_submesh_instances = 8192;
    if (!d.max_model_instances) d.max_model_instances = 1024;
    // These defaults copy limits settled above, so they must come after them: with
    // max_submesh_instances at 2,000, the transform records default to 2,000 as well.
    if (!d.max_transform_records) d.max_transform_records = d.max_submesh_instances;
    if (!d.max_bones) d.max_bones = 1024;
    if (!d.max_bone_palettes) d.max_bone_palettes = d.max_model_instances;
    if (!d.rows_per_model_instance) d.rows_per_model_instance = 8;

    RendererModelState *ms = (RendererModelState *)zeroed(r, sizeof(RendererModelState));
    // Published before renderer_init_instances runs, since state stops the program while r->models
    // is null.
    r->models = ms;
    ms->assets = assets;
    ms->geometry = d.geometry;
    // A pool passed in stays the caller's. One made here is marked as owned, and the shutdown
    // destroys it.
    if (!ms->geometry) {
        ms->geometry = geometry_pool_create(nullptr, &r->allocator);
        ms->owns_geometry = 1;
    }
    ms->blendshapes = d.blendshapes;
    if (!ms->blendshapes) {
        ms->blendshapes = blendshapes_create(&r->allocator, nullptr);
        ms->owns_blendshapes = 1;
    }
    ms->max_submeshes = d.max_submeshes;
    // Starts at 64 places or fewer, with max_submeshes as the limit.
    handle_array_init(&ms->submeshes, &r->allocator, d.max_submeshes < 64 ? d.max_submeshes : 64, d.max_submeshes);
    ms->max_models = d.max_models;
    handle_array_init(&ms->models, &r->allocator, d.max_models < 16 ? d.max_models : 16, d.max_models);
    // Never grown afterwards: it has one row for each model slot, and model slots stay below
    // max_models.
    ms->asset_by_model = (RendererAssetPair *)zeroed(r, (u64)d.max_models * sizeof(RendererAssetPair));
    ms->model_by_asset_count = 1024;
    ms->model_by_asset = (RendererAssetPair *)zeroed(r, 1024 * sizeof(RendererAssetPair));
    ms->material_assets.owner = &r->allocator;
    ms->max_material_assets = d.max_material_assets;
    // Zero in either share switches that limit off in one_model_most and share_verdict.
    ms->file_model_share = d.file_model_share;
    ms->file_models_share = d.file_models_share;
    ms->file_model_floor_permille = d.file_model_floor_permille;
    ms->file_model_floors = d.file_model_floors;
    ms->stand_ins.from_file = 1;

    renderer_init_instances(r, &d);

    if (assets) {
        // Each hook gets r back as its user pointer and is called for assets of its own type.
        asset_add_release_hook(assets, fnv1a32("ModelBlobAsset"), renderer_release_model_asset, r);
        asset_add_release_hook(assets, fnv1a32("MaterialBlobAsset"), renderer_release_material_asset, r);
        asset_add_release_hook(assets, fnv1a32("TextureBlobAsset"), renderer_release_texture_asset, r);
        asset_add_release_hook(assets, fnv1a32("HdrEnvironmentBlobAsset"), renderer_release_environment_asset, r);
    }
}

void renderer_models_shutdown(RendererState *r)
{
    RendererModelState *ms = r->models;
    // A renderer whose models were never set up, or are already shut down, has nothing to do here.
    if (!ms) return;
    // Runs first, while the model state, geometry and blend shapes still exist.
    renderer_shutdown_instances(r);
    if (ms->owns_blendshapes) blendshapes_destroy(ms->blendshapes);
    if (ms->owns_geometry) geometry_pool_destroy(ms->geometry);
    // Cleared last, so that a later call through state stops at its assertion instead of using the
    // old tables.
    r->models = nullptr;
}
