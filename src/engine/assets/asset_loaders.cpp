// The type registry and the built-in types' callbacks: what each cooked type needs loaded
// before it is ready (its dependency list) and how the loaded handles go back into the blob
// (its finish). Dependency callbacks run on any lane in the tick and touch only their own blob
// and scratch; the blobs they read were checked whole when they loaded.
#include "engine/assets/asset_internal.h"

#include "engine/assets/asset_gpu.h"
#include "engine/assets/asset_types.h"
#include "lib/blob_asset.h"
#include "lib/fmt.h"
#include "lib/string.h"
#include "os/os_file.h"
#include "os/os_log.h"
#include "os/os_thread.h"

#include <string.h>

// ---- registry -----------------------------------------------------------------------------

void asset_register_type(AssetSystem *s, const char *name, AssetFinishFn finish, AssetDepsFn deps)
{
    // A row that exists takes the new callbacks: the renderer gives the material rows theirs.
    for (u32 i = 0; i < s->types.count; i++) {
        AssetTypeEntry *t = &s->types.items[i];
        // Rows are matched by the hash alone, so two names with the same hash would share one row.
        if (t->type_id != fnv1a32(name)) continue;
        // The compressed flag is left as it is, so a type marked by asset_register_builtin_types
        // stays compressed when new callbacks arrive later.
        t->finish = finish;
        t->deps = deps;
        return;
    }
    *asset_list_push(&s->types, &s->alloc) = AssetTypeEntry{fnv1a32(name), finish, deps, 0};
}

// Hands the blob itself back as the finished data. asset_process_blob also compares a row's finish
// against this function's address: a match means the finish reads nothing from the blob, so a type
// with no reflected record may still load as long as it has no dependency callback.
void *asset_finish_in_place(AssetFinishContext *ctx) { return ctx->bytes; }

// One row of the start-up table. A null deps means the blob waits for nothing, so its finish runs
// in the load task, right after the checks.
struct BuiltinType {
    const char *name;
    AssetFinishFn finish;
    AssetDepsFn deps;
};

// Materials (rows 2 and 21) finish in place until the renderer gives them their callbacks
// (renderer_register_material_asset_types).
static const BuiltinType BUILTIN_TYPES[] = {
    {"ModelBlobAsset", asset_model_finish, asset_model_deps},
    {"MaterialBlobAsset", asset_finish_in_place, nullptr},
    {"TextureBlobAsset", asset_first_dependency_finish, asset_texture_deps},
    {"AnimationBlobAsset", asset_finish_in_place, nullptr},
    {"AssetCatalogBlob", asset_finish_in_place, nullptr},
    {"ClothAuthoringBlobAsset", asset_finish_in_place, nullptr},
    {"ExpressionSetBlobAsset", asset_finish_in_place, nullptr},
    {"IkRigBlobAsset", asset_finish_in_place, nullptr},
    {"LipSyncProfileBlobAsset", asset_finish_in_place, nullptr},
    {"UIFontBlobAsset", asset_finish_in_place, nullptr},
    {"UIFontPageBlobAsset", asset_finish_in_place, nullptr},
    {"UIFontFamilyBlobAsset", asset_font_family_finish, asset_font_family_deps},
    {"AudioClipBlobAsset", asset_first_dependency_finish, asset_audio_clip_deps},
    {"SplatSceneBlobAsset", asset_first_dependency_finish, asset_splat_scene_deps},
    {"SceneBlobAsset", asset_scene_finish, asset_scene_deps},
    {"EntityChunkBlobAsset", asset_finish_in_place, asset_entity_chunk_deps},
    {"PrefabBlobAsset", asset_finish_in_place, asset_entity_chunk_deps},
    {"MaterialShaderBlobAsset", asset_finish_in_place, nullptr},
    {"NnGraphBlobAsset", asset_finish_in_place, nullptr},
    {"ParticleMaterialShaderBlobAsset", asset_finish_in_place, nullptr},
    {"ParticleMaterialBlobAsset", asset_finish_in_place, nullptr},
    {"TerrainBlobAsset", asset_terrain_finish, asset_terrain_deps},
    {"HdrEnvironmentBlobAsset", asset_first_dependency_finish, asset_environment_deps},
    {"VfxBlobAsset", asset_vfx_finish, asset_vfx_deps},
};

// Types whose rows get the compressed flag, so a dependency listed with one of these type ids can
// be requested as a ".zst" file. A name here also needs a row in BUILTIN_TYPES, because the loop
// that sets the flag skips names it cannot find.
static const char *const COMPRESSED_TYPES[] = {"AnimationBlobAsset", "UIFontPageBlobAsset",
                                               "EntityChunkBlobAsset", "PrefabBlobAsset"};

void asset_register_builtin_types(AssetSystem *s)
{
    // The rows have to exist before the second loop looks them up; in the other order no flag
    // would be set.
    for (const BuiltinType &t : BUILTIN_TYPES) asset_register_type(s, t.name, t.finish, t.deps);
    for (const char *name : COMPRESSED_TYPES)
        if (AssetTypeEntry *t = (AssetTypeEntry *)asset_type_find(s, fnv1a32(name))) t->compressed = 1;
}

// ---- references inside blobs --------------------------------------------------------------

// The reference's path text (NUL-terminated in a cooked blob), "" when empty.
static const char *ref_text(const BlobAssetRef4 *r)
{
    // The offset counts from the path field itself, not from the start of the blob. A
    // BlobAssetRef4 copied elsewhere would therefore point at the wrong text, which is why the
    // walks pass references by pointer. The text returned lives inside the blob and lasts no
    // longer than it does.
    return r->path.len ? (const char *)&r->path + r->path.offset : "";
}

// Presence is judged by the path, not by the handle. ref_set_handle leaves the path alone, so a
// reference gives the same answer when the list is built and when the handles are written back.
static bool ref_present(const BlobAssetRef4 *r) { return r->path.len != 0; }

static void ref_set_handle(BlobAssetRef4 *r, AssetHandle h)
{
    // The 64-bit handle is stored as two 32-bit halves: 0x0000000500000007 puts 7 in handle_lo and
    // 5 in handle_hi.
    r->handle_lo = (u32)h;
    r->handle_hi = (u32)(h >> 32);
}

// Typed access to an array in a blob. The name and T must describe the same record, since
// blob_ptr_get receives the name together with sizeof(T). Callers bound their loops by the count
// written here.
template <typename T> static T *view(const BlobPtr *p, const char *name, u32 *count)
{
    BlobView v = blob_ptr_get(p, name, (u32)sizeof(T));
    *count = v.count;
    return (T *)v.data;
}

static AssetDependencyList *empty_list(AssetDependencyList *out)
{
    // An empty list is a valid answer, not an error: asset_process_blob then runs the type's
    // finish at once, with no dependency handles.
    out->items = nullptr;
    out->count = 0;
    return out;
}

// One item per reference the walk visits, in its order; walk(visit) calls visit(ref) for each.
template <typename Walk>
static AssetDependencyList *list_refs(AssetDependencyList *out, Allocator *scratch, u64 type_id, Walk walk)
{
    // Two passes over the same references: the first counts them so that one allocation fits
    // exactly, the second fills the items. The walk must visit the same references both times, or
    // the second pass would write past the array or leave items unfilled.
    u32 n = 0;
    walk([&](BlobAssetRef4 *) { n++; });
    empty_list(out);
    if (n == 0) return out;
    out->items = (AssetDependency *)scratch->alloc(scratch->user, (u64)n * sizeof(AssetDependency), 16, 1);
    walk([&](BlobAssetRef4 *r) {
        // The count climbs from 0 back to n and serves as the write index, so the items keep the
        // order of the walk.
        AssetDependency *d = &out->items[out->count++];
        // The item points at the text inside the blob, with no copy made, so the blob has to stay
        // in memory while the list is in use.
        d->path = ref_text(r);
        d->type_id = type_id;
    });
    return out;
}

// The same walk writes the dependency handles back in list order; fewer handles than
// references leave the later ones as they are.
template <typename Walk> static void *fill_refs(AssetFinishContext *ctx, Walk walk)
{
    // The i-th reference visited takes deps[i], which is correct only if finish uses the very walk
    // that built the list. This is why each type has one walk function shared by its two
    // callbacks.
    u32 i = 0;
    walk([&](BlobAssetRef4 *r) {
        if (i < ctx->dep_count) ref_set_handle(r, ctx->deps[i++]);
    });
    // Returning the blob, which is not null, is what marks the asset as ready.
    return ctx->bytes;
}

// ---- models -------------------------------------------------------------------------------

template <typename Visit> static void walk_model(u8 *blob, Visit &&visit)
{
    // Visits mesh by mesh and submesh by submesh, leaving out submeshes without a material. If
    // mesh 0 has two submeshes and only the first names a material, and mesh 1 has one that does,
    // two references are visited and deps[1] belongs to mesh 1.
    ModelBlobAsset *m = (ModelBlobAsset *)blob;
    u32 mesh_count;
    MeshBlobAsset *meshes = view<MeshBlobAsset>(&m->meshes, "MeshBlobAsset", &mesh_count);
    for (u32 i = 0; i < mesh_count; i++) {
        u32 sub_count;
        SubMeshBlobAsset *subs = view<SubMeshBlobAsset>(&meshes[i].submeshes, "SubMeshBlobAsset", &sub_count);
        for (u32 k = 0; k < sub_count; k++)
            if (ref_present(&subs[k].material)) visit(&subs[k].material);
    }
}

AssetDependencyList *asset_model_deps(AssetDependencyList *out, u8 *blob, u32, u32, Allocator *scratch)
{
    // Type id 0 leaves the material's type open in the request; only the path says what to load.
    return list_refs(out, scratch, 0, [&](auto &&visit) { walk_model(blob, visit); });
}

// A submesh's counts size what the renderer reserves before anything is decoded, so they must
// agree with its payload: one code byte per triangle after the header byte and before the
// 16-byte table. Vertices may outnumber the triangles' corners (a vertex no triangle uses still
// decodes), and the entropy-coded vertex payload bounds no count, so a vertex count is held to
// what 16-bit indices address here and to the geometry room at the upload.
static bool submesh_counts_sound(const SubMeshBlobAsset *s, u32 mesh, u32 sub, char *why, u32 capacity)
{
    u32 bytes;
    // Only the payload's byte count is wanted here, so the returned pointer is dropped.
    view<const u8>(&s->compressed_indices, "u8", &bytes);
    // The 17 bytes are the header byte plus the 16-byte table. A payload of 317 bytes codes at
    // most 300 triangles, so 900 indices pass and 903 (301 triangles) fail. A payload of 17 bytes
    // or fewer codes none, and the test before the subtraction keeps it from wrapping round.
    const u64 triangles = s->index_count / 3, coded = bytes > 17 ? bytes - 17u : 0;
    // 65535 vertices are accepted and use the indices 0 to 65534.
    if (s->vertex_count > 65535) {
        fmt_buf(why, capacity, "mesh % submesh % claims % vertices, past the 16-bit index limit", mesh, sub,
                s->vertex_count);
        return false;
    }
    if (triangles > coded) {
        fmt_buf(why, capacity, "mesh % submesh % claims % indices but its payload codes at most % triangles", mesh,
                sub, s->index_count, coded);
        return false;
    }
    return true;
}

// Checks the counts and flags the renderer relies on, mesh by mesh, and stops at the first
// problem. The reason goes into why, which is left unwritten when the model passes, so callers may
// read it only after a false result.
bool model_blob_sound(const ModelBlobAsset *m, char *why, u32 capacity)
{
    u32 mesh_count, joints;
    const MeshBlobAsset *meshes = view<const MeshBlobAsset>(&m->meshes, "MeshBlobAsset", &mesh_count);
    // The joint count belongs to the whole model; each mesh below is held against this one number.
    view<const JointBlobAsset>(&m->joints, "JointBlobAsset", &joints);
    for (u32 i = 0; i < mesh_count; i++) {
        u32 sub_count;
        const SubMeshBlobAsset *subs = view<const SubMeshBlobAsset>(&meshes[i].submeshes, "SubMeshBlobAsset", &sub_count);
        // The first submesh decides for the mesh. Testing sub_count first avoids reading subs[0]
        // of an empty mesh, which counts as static.
        const bool skinned = sub_count && (subs[0].flags & SUBMESH_FLAG_SKINNED);
        for (u32 k = 0; k < sub_count; k++)
            if (!submesh_counts_sound(&subs[k], i, k, why, capacity)) return false;
        // Starts at 1 because submesh 0 set the value the others are compared with.
        for (u32 k = 1; k < sub_count; k++)
            if (((subs[k].flags & SUBMESH_FLAG_SKINNED) != 0) != skinned) {
                fmt_buf(why, capacity, "mesh % mixes skinned and static submeshes", i);
                return false;
            }
        if (skinned && joints == 0) {
            fmt_buf(why, capacity, "mesh % is skinned but the model has no skeleton", i);
            return false;
        }
        // The field stores the joint index plus one so that 0 can mean "not attached". With 20
        // joints, 20 is accepted as joint 19 and 21 is refused. In a model without joints, any
        // value other than 0 is refused.
        const u32 plus_one = meshes[i].attach_joint_plus_one;
        if (plus_one != 0 && plus_one - 1 >= joints) {
            fmt_buf(why, capacity, "mesh % attach joint % out of range (% joints)", i, plus_one - 1, joints);
            return false;
        }
        // A mesh follows the skeleton either through its skinned vertices or as a rigid whole on
        // one joint; the two are not allowed together.
        if (plus_one != 0 && skinned) {
            fmt_buf(why, capacity, "mesh % is both skinned and joint-attached", i);
            return false;
        }
    }
    return true;
}

void *asset_model_finish(AssetFinishContext *ctx)
{
    // The renderer would have to refuse such a model at every upload: it fails here, once.
    char why[128];
    if (!model_blob_sound((const ModelBlobAsset *)ctx->bytes, why, sizeof why)) {
        JX_LOG_ERROR("assets", "invalid asset: %. %; the model is not used", ctx->path, why);
        // Null is the failure signal. For a model without material references it leaves ok at 0 in
        // asset_process_blob; for one with references it makes asset_finish_entry set the entry to
        // failed.
        return nullptr;
    }
    return fill_refs(ctx, [&](auto &&visit) { walk_model(ctx->bytes, visit); });
}

// ---- textures, clips, environments, splat scenes ------------------------------------------

const char *asset_compressed_format_name(u32 code)
{
    static const char *const NAMES[] = {"bc1", "bc2", "bc3", "bc5", "bc7", "etc2", "astc"};
    // Codes start at 1, so 0 gives "unknown" just as a code past the table does.
    return code >= 1 && code <= 7 ? NAMES[code - 1] : "unknown";
}

// 1 when the candidate exists under cooked or assets (the candidate carries its own '/').
static u32 candidate_exists(const char *candidate, Allocator *scratch)
{
    // The candidate's leading '/' joins it to the root: "/ui/icon_bc7.ktx" is looked for as
    // "cooked/ui/icon_bc7.ktx", then under assets. The answer does not say which root matched;
    // asset_map_path settles that when the dependency is requested.
    return os_file_exists(fmt_alloc(scratch, "cooked%", candidate).value) ||
           os_file_exists(fmt_alloc(scratch, "assets%", candidate).value);
}

// Builds the one-item list of a type whose payload is a plain file. Raw means that
// asset_process_blob hands the bytes over without looking for a blob header and that no source
// mapping is applied, so a ".png" path stays a ".png". The path is stored as given and must live
// as long as the list.
static AssetDependencyList *one_raw_item(AssetDependencyList *out, Allocator *scratch,
                                         const char *path, u32 compressed)
{
    out->items = (AssetDependency *)scratch->alloc(scratch->user, sizeof(AssetDependency), 16, 1);
    out->items[0].path = path;
    out->items[0].raw = 1;
    out->items[0].compressed = compressed;
    out->count = 1;
    return out;
}

// Picks the single image file behind a texture. Locally it probes for files in order of
// preference; with a remote source there is nothing to probe, so it names the one file it expects.
AssetDependencyList *asset_texture_deps(AssetDependencyList *out, u8 *blob, u32, u32 remote, Allocator *scratch)
{
    TextureBlobAsset *t = (TextureBlobAsset *)blob;
    const char *p = ref_text(&t->image);
    u32 f = t->format;
    const char *bc = asset_compressed_format_name(gpu_get_native_bc_format(f));
    // RGBA8 takes this branch locally too, because it has a single possible name: "/t/a" becomes
    // "/t/a_rgba8.ktx". A raw 16-bit texture from a remote source becomes "/t/a.r16".
    if (remote || f == TEX_FORMAT_RGBA8) {
        const char *path = f == TEX_FORMAT_RAW_R16
                               ? fmt_alloc(scratch, "%.r16", p).value
                               : fmt_alloc(scratch, "%_%.ktx", p, f == TEX_FORMAT_RGBA8 ? "rgba8" : bc).value;
        return one_raw_item(out, scratch, path, 1);
    }
    // Unused places stay null and the probe loop skips them; the raw 16-bit case fills only two.
    const char *candidates[3] = {};
    if (f == TEX_FORMAT_RAW_R16) {
        candidates[0] = fmt_alloc(scratch, "%%", p, ".r16").value;
        candidates[1] = fmt_alloc(scratch, "%%", p, ".raw").value;
    } else {
        // The block-compressed file comes first, so the source images are used only when it is not
        // there.
        candidates[0] = fmt_alloc(scratch, "%_%.ktx", p, bc).value;
        candidates[1] = fmt_alloc(scratch, "%%", p, ".png").value;
        candidates[2] = fmt_alloc(scratch, "%%", p, ".jpg").value;
    }
    for (const char *c : candidates)
        if (c && candidate_exists(c, scratch)) return one_raw_item(out, scratch, c, 1);
    JX_LOG_WARN("assets", "texture dep: no image found for %", p);
    // With an empty list the texture still finishes, but no image handle is written into it.
    return empty_list(out);
}

AssetDependencyList *asset_audio_clip_deps(AssetDependencyList *out, u8 *blob, u32, u32 remote, Allocator *scratch)
{
    AudioClipBlobAsset *c = (AudioClipBlobAsset *)blob;
    const char *p = ref_text(&c->audio);
    // Any format other than QOA is looked up as ".wav".
    u32 qoa = c->file_format == AUDIO_FORMAT_QOA;
    const char *candidate = fmt_alloc(scratch, "%%", p, qoa ? ".qoa" : ".wav").value;
    // The probe applies to local files only; a remote clip that does not exist fails when its
    // download does.
    if (!remote && !candidate_exists(candidate, scratch)) {
        JX_LOG_WARN("assets", "audio clip dep: no audio file found for %", p);
        return empty_list(out);
    }
    // The ".wav" file is requested compressed and the ".qoa" file as it is.
    return one_raw_item(out, scratch, candidate, qoa ? 0 : 1);
}

AssetDependencyList *asset_environment_deps(AssetDependencyList *out, u8 *blob, u32, u32, Allocator *scratch)
{
    HdrEnvironmentBlobAsset *e = (HdrEnvironmentBlobAsset *)blob;
    // An environment may have no cubemap; it then becomes ready without waiting for anything.
    if (!ref_present(&e->cubemap)) return empty_list(out);
    // There is no probe here: a cubemap that is named but cannot be read fails the environment
    // with it.
    return one_raw_item(out, scratch, fmt_alloc(scratch, "%.ktx", ref_text(&e->cubemap)).value, 0);
}

AssetDependencyList *asset_splat_scene_deps(AssetDependencyList *out, u8 *blob, u32, u32, Allocator *scratch)
{
    SplatSceneBlobAsset *s = (SplatSceneBlobAsset *)blob;
    // The payload is requested without a presence test, and the scene fails if it cannot be
    // loaded.
    return one_raw_item(out, scratch, fmt_alloc(scratch, "%.splatbin", ref_text(&s->payload)).value, 0);
}

void *asset_first_dependency_finish(AssetFinishContext *ctx)
{
    // The four types keep their one reference right after the header.
    if (ctx->dep_count) ref_set_handle((BlobAssetRef4 *)(ctx->bytes + sizeof(BlobAssetHeader)), ctx->deps[0]);
    // The blob is returned even when there was no dependency; the handle then keeps the value it
    // had.
    return ctx->bytes;
}

// ---- font families, scenes, entity chunks -------------------------------------------------

template <typename Visit> static void walk_font_family(u8 *blob, Visit &&visit)
{
    // Every style is visited, with no presence test, so dependency i is the font of style i.
    u32 n;
    FontStyleEntry *styles = view<FontStyleEntry>(&((UIFontFamilyBlobAsset *)blob)->styles, "FontStyleEntry", &n);
    for (u32 i = 0; i < n; i++) visit(&styles[i].font);
}

AssetDependencyList *asset_font_family_deps(AssetDependencyList *out, u8 *blob, u32, u32, Allocator *scratch)
{
    return list_refs(out, scratch, 0, [&](auto &&visit) { walk_font_family(blob, visit); });
}

void *asset_font_family_finish(AssetFinishContext *ctx)
{
    return fill_refs(ctx, [&](auto &&visit) { walk_font_family(ctx->bytes, visit); });
}

template <typename Visit> static void walk_scene(u8 *blob, Visit &&visit)
{
    // As with font styles, every chunk is visited and dependency i is chunk i.
    u32 n;
    SceneChunkRef *chunks = view<SceneChunkRef>(&((SceneBlobAsset *)blob)->chunks, "SceneChunkRef", &n);
    for (u32 i = 0; i < n; i++) visit(&chunks[i].chunk);
}

AssetDependencyList *asset_scene_deps(AssetDependencyList *out, u8 *blob, u32, u32, Allocator *scratch)
{
    // Naming the type matters here: EntityChunkBlobAsset is among the compressed types, and the
    // request takes its compressed setting from this id.
    return list_refs(out, scratch, fnv1a32("EntityChunkBlobAsset"),
                     [&](auto &&visit) { walk_scene(blob, visit); });
}

void *asset_scene_finish(AssetFinishContext *ctx)
{
    return fill_refs(ctx, [&](auto &&visit) { walk_scene(ctx->bytes, visit); });
}

// Serves entity chunks and prefabs. Their dependencies are a list of path strings in the common
// header rather than references in the body, so there are no handles to write back and both types
// finish in place. The asset still waits for everything listed.
AssetDependencyList *asset_entity_chunk_deps(AssetDependencyList *out, u8 *blob, u32, u32, Allocator *scratch)
{
    u32 n;
    // A blob begins with its header, so the same pointer can be read as a BlobAssetHeader.
    StringBlob *strings = view<StringBlob>(&((BlobAssetHeader *)blob)->dependencies, "StringBlob", &n);
    empty_list(out);
    if (n == 0) return out;
    out->items = (AssetDependency *)scratch->alloc(scratch->user, (u64)n * sizeof(AssetDependency), 16, 1);
    // As with references, a string's offset counts from the StringBlob itself, so the address is
    // taken from the array element and not from a copy.
    for (u32 i = 0; i < n; i++)
        out->items[i].path = strings[i].len ? (const char *)&strings[i] + strings[i].offset : "";
    out->count = n;
    return out;
}

// ---- terrains and effects -----------------------------------------------------------------

template <typename Visit> static void walk_terrain(u8 *blob, Visit &&visit)
{
    // The order is heightmap, splatmaps, the albedos of all layers, then all normals, then all
    // masks, then the grass types. With a heightmap, one splatmap and two full layers, the normal
    // of layer 1 is dependency 5. Absent references take no place in the list.
    TerrainBlobAsset *t = (TerrainBlobAsset *)blob;
    if (ref_present(&t->heightmap)) visit(&t->heightmap);
    u32 n;
    TerrainSplatmapBlob *splats = view<TerrainSplatmapBlob>(&t->splatmaps, "TerrainSplatmapBlob", &n);
    for (u32 i = 0; i < n; i++)
        if (ref_present(&splats[i].texture)) visit(&splats[i].texture);
    // The view call overwrites n, so the three loops that follow run over the layers; the grass
    // view further down changes it again.
    TerrainLayerBlob *layers = view<TerrainLayerBlob>(&t->layers, "TerrainLayerBlob", &n);
    for (u32 i = 0; i < n; i++)
        if (ref_present(&layers[i].albedo)) visit(&layers[i].albedo);
    for (u32 i = 0; i < n; i++)
        if (ref_present(&layers[i].normal)) visit(&layers[i].normal);
    for (u32 i = 0; i < n; i++)
        if (ref_present(&layers[i].mask)) visit(&layers[i].mask);
    TerrainGrassTypeBlob *grass = view<TerrainGrassTypeBlob>(&t->grass_types, "TerrainGrassTypeBlob", &n);
    for (u32 i = 0; i < n; i++) {
        if (ref_present(&grass[i].albedo)) visit(&grass[i].albedo);
        if (ref_present(&grass[i].density_map)) visit(&grass[i].density_map);
        u32 lod_count;
        TerrainGrassLodBlob *lods = view<TerrainGrassLodBlob>(&grass[i].lods, "TerrainGrassLodBlob", &lod_count);
        // A level that generates a billboard does not request its model, even when a path is set.
        for (u32 k = 0; k < lod_count; k++)
            if (!lods[k].generate_billboard && ref_present(&lods[k].model)) visit(&lods[k].model);
    }
}

AssetDependencyList *asset_terrain_deps(AssetDependencyList *out, u8 *blob, u32, u32, Allocator *scratch)
{
    return list_refs(out, scratch, 0, [&](auto &&visit) { walk_terrain(blob, visit); });
}

void *asset_terrain_finish(AssetFinishContext *ctx)
{
    return fill_refs(ctx, [&](auto &&visit) { walk_terrain(ctx->bytes, visit); });
}

template <typename Visit> static void walk_vfx(u8 *blob, Visit &&visit)
{
    // Each element gives its texture, then its material, and either may be absent. If element 0
    // has only a material and element 1 has both, the dependencies are material 0, texture 1,
    // material 1.
    u32 n;
    VfxElemBlob *elems = view<VfxElemBlob>(&((VfxBlobAsset *)blob)->elements, "VfxElemBlob", &n);
    for (u32 i = 0; i < n; i++) {
        if (ref_present(&elems[i].texture)) visit(&elems[i].texture);
        if (ref_present(&elems[i].material)) visit(&elems[i].material);
    }
}

AssetDependencyList *asset_vfx_deps(AssetDependencyList *out, u8 *blob, u32, u32, Allocator *scratch)
{
    return list_refs(out, scratch, 0, [&](auto &&visit) { walk_vfx(blob, visit); });
}

void *asset_vfx_finish(AssetFinishContext *ctx)
{
    return fill_refs(ctx, [&](auto &&visit) { walk_vfx(ctx->bytes, visit); });
}

// ---- loader start-up and shutdown ---------------------------------------------------------

struct AssetLoaders {
    // Guards both functions below: a second init creates no second pair of mutexes, and a shutdown
    // without an init does nothing. It is read and written without a lock, so the two must not run
    // at the same time.
    u32 initialized;
    OsMutex *texture_lock;
    OsMutex *material_lock;
    u64 compute_pipelines[4]; // nothing here makes them; kept so shutdown frees any that exist
};

static AssetLoaders g_loaders;

void asset_loaders_init(void)
{
    if (g_loaders.initialized) return;
    g_loaders.texture_lock = os_mutex_create();
    g_loaders.material_lock = os_mutex_create();
    g_loaders.initialized = 1;
}

void asset_loaders_shutdown(void)
{
    if (!g_loaders.initialized) return;
    // Each slot is cleared after its pipeline is destroyed, so a later init and shutdown cannot
    // destroy the same one twice.
    for (u64 &p : g_loaders.compute_pipelines) {
        if (p) gpu_destroy_compute_pipeline(GpuComputePipeline{p});
        p = 0;
    }
    os_mutex_destroy(g_loaders.texture_lock);
    os_mutex_destroy(g_loaders.material_lock);
    g_loaders.texture_lock = g_loaders.material_lock = nullptr;
    // Clearing the flag lets asset_loaders_init run again and create new mutexes.
    g_loaders.initialized = 0;
}
